// Continuous form paper on a PNM band, streamed in strips of the given heights.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "geometry/CFPContFormPaper.h"
#include "geometry/Geometry.h"
#include "toolkit/COMCommon.h"

namespace {

// Cuts a band of continuous form paper into page files by feeding it to cfpContFormPaper strip by
// strip. The band is first repacked into the requested channel layout. The call lambda then hands
// over consecutive row ranges, writes each page it gets back and releases the buffer. Once the
// rows are used up, calls without rows but with the finish flag set collect the remaining pages.
// The lambda and the loops share the row position and the result code, and a nonzero code ends
// both loops.
std::string text(const std::vector<std::string> &args, const char *key, const char *fallback) {
  const std::string k = std::string(key) + "=";
  for (const std::string &a : args)
    if (a.compare(0, k.size(), k) == 0) return a.substr(k.size());
  return fallback;
}

// Bytes per pixel of a sequence: 0 is one gray byte, 1 and 3 take three bytes, other values take
// four. A row of 100 pixels is thus 100, 300 or 400 bytes.
int bytesOf(long seq) { return seq == 0 ? 1 : (seq == 1 || seq == 3 ? 3 : 4); }

// contform IN.pnm OUT_PREFIX [dpi=200] [paper=11] [holes=22] [ot=0] [ob=0] [crop=0] [nocut=0] [seq=0|1..5]
//   [dseq=seq] [strips=300,170] [side=0]: pages OUT_PREFIX<n>.pnm; one line per page.
int contForm(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!pmtool::Load(args, 2, "contform IN.pnm OUT_PREFIX [dpi=200] [paper=11] [holes=22] [ot=0] [ob=0] [crop=0] "
                             "[nocut=0] [seq=0..5] [dseq=seq] [strips=300,170] [side=0]",
                    &img))
    return 2;
  const long dpi = pmtool::Option(args, "dpi", 200), side = pmtool::Option(args, "side", 0);
  // The source sequence defaults to what the page holds, and the output sequence defaults to the
  // source, so pages keep the band's layout unless dseq is given.
  const long seq = pmtool::Option(args, "seq", img.channels == 3 ? 1 : 0), dseq = pmtool::Option(args, "dseq", seq);
  const float paper = std::strtof(text(args, "paper", "11").c_str(), nullptr);
  const float ot = std::strtof(text(args, "ot", "0").c_str(), nullptr);
  const float ob = std::strtof(text(args, "ob", "0").c_str(), nullptr);
  std::vector<long> strips;
  const std::string list = text(args, "strips", "300,170");
  // Reads numbers separated by any single character. Zero and negative heights are dropped, and
  // the first piece that is not a number ends the scan but keeps the heights already read.
  for (const char *p = list.c_str(); *p;) {
    char *end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p) break;
    if (v > 0) strips.push_back(v);
    p = *end ? end + 1 : end;
  }
  // The strip loop indexes this list modulo its size and has to advance on each pass, so the list
  // must hold at least one positive height.
  if (strips.empty()) strips.push_back(200);
  // The band in the asked layout.
  const int sb = bytesOf(seq), db = bytesOf(dseq);
  if ((img.channels == 1) != (seq == 0)) {
    std::fprintf(stderr, "qv-pmtool: seq=0 needs a PGM band, other sequences a PPM band\n");
    return 2;
  }
  // Byte offsets of the colour samples inside a source pixel and an output pixel. They stay zero
  // for gray.
  int32_t so[4] = {0, 0, 0, 0}, dof[4] = {0, 0, 0, 0};
  if (seq) comGetRGBChannelSequence(sb, static_cast<uint32_t>(seq), so);
  if (dseq) comGetRGBChannelSequence(db, static_cast<uint32_t>(dseq), dof);
  const long w = img.width, h = img.height, bpl = w * sb;
  // Zero filled, so the byte of a four-byte pixel that receives no colour sample stays 0.
  std::vector<uint8_t> band(static_cast<size_t>(bpl) * static_cast<size_t>(h), 0);
  for (long i = 0; i < w * h; ++i)
    for (int c = 0; c < img.channels; ++c)
      band[static_cast<size_t>(i * sb + (seq ? so[c] : 0))] = img.data[static_cast<size_t>(i * img.channels + c)];
  long status = 0, pages = 0, y = 0, k = 0, rc = 0;
  auto call = [&](long rows, long finished) {
    uint8_t *out = nullptr;
    long get = 0, ow = 0, oh = 0, obpl = 0;
    CFPStripRequest strip;
    strip.side = side, strip.doFinished = finished;
    strip.doCrop = pmtool::Option(args, "crop", 0), strip.disableCutting = pmtool::Option(args, "nocut", 0);
    strip.src = band.data() + static_cast<size_t>(y) * static_cast<size_t>(bpl), strip.bitsPerPixel = 8L * sb;
    strip.channelSeq = seq, strip.dstChannelSeq = dseq;
    strip.width = w, strip.height = rows, strip.bytesPerLine = bpl, strip.xResolution = strip.yResolution = dpi;
    strip.paperLength = paper, strip.holesNum = pmtool::Option(args, "holes", 22);
    strip.overlappedT = ot, strip.overlappedB = ob;
    rc = cfpContFormPaper(&strip, &out, &get, &ow, &oh, &obpl, &status);
    if (rc != 0) std::printf("result=%ld status=%ld\n", rc, status);
    if (get && out) {
      // The page is repacked from rows of obpl bytes and pixels of db bytes into plain PNM order.
      // The offsets in dof pick the samples, so a fourth byte is left behind.
      qvpnm::Image page = qvpnm::Make(static_cast<int>(ow), static_cast<int>(oh), dseq ? 3 : 1, 8);
      for (long yy = 0; yy < oh; ++yy)
        for (long x = 0; x < ow; ++x)
          for (int c = 0; c < page.channels; ++c)
            page.data[static_cast<size_t>((yy * ow + x) * page.channels + c)] =
                out[yy * obpl + x * db + (dseq ? dof[c] : 0)];
      const std::string name = args[1] + std::to_string(pages) + (dseq ? ".ppm" : ".pgm");
      qvpnm::Write(name, page);
      std::printf("page=%ld width=%ld height=%ld stride=%ld at=%ld\n", pages, ow, oh, obpl, y + rows);
      ++pages;
    }
    // Kept outside the page test, so a buffer returned without a page is released as well.
    if (out) FreeMemory(out);
    return get;
  };
  while (y < h && rc == 0) {
    // The heights repeat in a cycle and the last strip is clipped to the band: 300,170 on 700 rows
    // gives strips of 300, 170 and 230.
    const long rows = std::min(strips[static_cast<size_t>(k++) % strips.size()], h - y);
    call(rows, 0);
    y += rows;
  }
  // Each call can return one page, so this repeats until a call yields none. The limit of 64 keeps
  // the loop finite.
  for (int i = 0; i < 64 && rc == 0 && call(0, 1); ++i) {
  }
  std::printf("pages=%ld active=%ld\n", pages, PMCFPCheckImage(side));
  return rc == 0 ? 0 : 1;
}

}  // namespace

QV_PMTOOL_COMMAND("contform", "IN.pnm OUT_PREFIX [dpi=] [paper=] [holes=] [ot=] [ob=] [crop=] [nocut=] [seq=] "
                  "[dseq=] [strips=a,b,..] [side=]: continuous form paper cut into pages",
                  contForm);
