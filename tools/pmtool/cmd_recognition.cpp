// Zone reader entries on PGM pages: binarisation, rotation, object labelling.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PnmImage.h"
#include "core/PMMemory.h"
#include "core/PMSettings.h"
#include "recognition/MRDBlock.h"
#include "recognition/MRDClassify.h"
#include "recognition/MRDDatabase.h"
#include "recognition/MRDFloodFill.h"
#include "recognition/MRDForms.h"
#include "recognition/MRDPreprocess.h"

namespace {

// Exposes the steps of a zone reader, and its whole run, as separate commands on pages from disk.
// binarize, rotate and label each wrap one stage; zone runs the page stage and then classifies the
// boxes of the found lines itself; read leaves the entire page to one detection call and prints
// the entries. zone and read set the settings path before initializing the reader, and once that
// succeeds they release their results and then shut the reader down. readGray reports its own
// errors, so its callers just return 2.
bool readGray(const std::string &path, qvpnm::Image *img) {
  std::string err;
  if (!qvpnm::Read(path, img, &err)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), err.c_str());
    return false;
  }
  if (img->bits != 8 || img->channels != 1) {
    std::fprintf(stderr, "%s: a PGM page is needed\n", path.c_str());
    return false;
  }
  return true;
}

// mrz-binarize IN.pgm OUT.pgm: ink 255, background 0.
int binarize(const std::vector<std::string> &args) {
  qvpnm::Image in;
  // The count is tested first, so args[0] is touched only when it exists. Code 2 covers bad
  // arguments and unusable input, 1 a failure after that.
  if (args.size() != 2 || !readGray(args[0], &in)) return 2;
  qvpnm::Image out = qvpnm::Make(in.width, in.height, 1);
  if (MRDAdaptiveBinarize(in.data.data(), out.data.data(), in.width, in.height) != 0) return 1;
  return qvpnm::Write(args[1], out) ? 0 : 1;
}

// mrz-rotate IN.pgm OUT.pgm DEGREES
int rotate(const std::vector<std::string> &args) {
  qvpnm::Image in;
  if (args.size() != 3 || !readGray(args[0], &in)) return 2;
  uint8_t *px = nullptr;
  int32_t w = 0, h = 0;
  if (MRDRotateImage(in.data.data(), &px, in.width, in.height, &w, &h, std::strtod(args[2].c_str(), nullptr)) != 0)
    return 1;
  // The rotated size is known only after the call, so the output page is made here from w and h
  // rather than from the input's size.
  qvpnm::Image out = qvpnm::Make(w, h, 1);
  std::copy(px, px + static_cast<size_t>(w) * h, out.data.begin());
  FreeMemory(px);
  return qvpnm::Write(args[1], out) ? 0 : 1;
}

// mrz-label IN.pgm: 8-connected objects of the non-zero pixels.
int label(const std::vector<std::string> &args) {
  qvpnm::Image in;
  if (args.size() != 1 || !readGray(args[0], &in)) return 2;
  MRDFloodFillContext ctx{};
  if (MRDFloodFillCreate(&ctx, in.width, in.height) != 0) return 1;
  MRDFloodFillLabel(&ctx, in.data.data(), in.width, in.height, 255);
  std::printf("objects=%d\n", ctx.objectCount);
  // The objects are reached through the context's linked list, so they must be printed before the
  // release.
  for (const MRDObject *o = ctx.usedHead; o; o = o->next)
    std::printf("object=%d,%d,%d,%d,%d,%d\n", o->label, o->left, o->top, o->right, o->bottom, o->pixelCount);
  MRDFloodFillRelease(&ctx);
  return 0;
}

// mrz-zone IN.pgm DBDIR [three] [STRIP.pgm]: the page stage on a 200-dpi page:
// zone side, skew, character size, then every found line with its boxes read
// by the alphanumeric networks.
int zone(const std::vector<std::string> &args) {
  qvpnm::Image in;
  if (args.size() < 2 || args.size() > 4 || !readGray(args[0], &in)) return 2;
  const uint8_t three = args.size() >= 3 && args[2] == "three" ? 1 : 0;
  // Must precede the initialization, which depends on this directory for its classifier database.
  SetPixmendINIPath(args[1].c_str());
  if (MRTDReaderInitialize() != 0) {
    std::fprintf(stderr, "%s: no classifier database\n", args[1].c_str());
    return 1;
  }
  std::vector<uint8_t> bw(in.data.size());
  MRDZoneSide side{};
  // This search is only for the printout: side is not handed to the page stage below, and a
  // failure merely leaves these three lines out.
  if (MRDFindZoneSide(in.data.data(), bw.data(), in.width, in.height, three, &side) == 0)
    std::printf("side=%d\nskew=%.3f\nchar=%dx%d\n", side.band, side.skew, side.charWidth, side.charHeight);
  MRDWork work{};
  uint8_t *strip = nullptr, *grayStrip = nullptr, *page = nullptr;
  int32_t sw = 0, sh = 0, pw = 0, ph = 0, boxes[12] = {};
  const int rc = MRDPreprocessImage({in.data.data(), in.width, in.height, 200, 2}, three, &work,
                                    {&strip, &grayStrip, &sw, &sh, &page, &pw, &ph, boxes});
  std::printf("result=%d\n", rc);
  // The class number is the index: 1 to 10 are the digits, 11 to 36 the letters and 37 the filler,
  // so class 11 reads as A. Index 0 doubles as the mark for an unusable class.
  static const char kAlnum[] = "?0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<";
  MRDBank &bank = MRDGetBank();
  // The condition is the strip, not rc: lines are still printed after a non-zero result if a gray
  // strip came back.
  for (int l = 0; l < 3 && grayStrip; ++l) {
    const MRDLine &line = work.lines[l];
    // A negative first marks a slot without a line. Otherwise first and last are both inclusive
    // box indices.
    if (line.first < 0) continue;
    std::string text;
    // The bank is shared, so its mutex is held while its networks are in use; the lock ends with
    // each line's iteration.
    std::lock_guard lock(bank.mutex);
    for (int32_t i = line.first; i <= line.last; ++i) {
      const MRDCharBox &b = line.boxes[i];
      uint32_t cls = 0, cc[MRD_CANDIDATES_MAX];
      double score = 0, cs[MRD_CANDIDATES_MAX];
      int32_t cv[MRD_CANDIDATES_MAX], n = 0;
      MRDClassifyCell({grayStrip, sw, sh, b.left, b.top, b.right, b.bottom}, {&bank.lead[0], bank.entries}, 3, &cls,
                      &score, {cc, cs, cv, &n});
      // There are 38 characters, so class 38 or above prints "?" instead of reading past the
      // table.
      text += kAlnum[cls < 38 ? cls : 0];
    }
    std::printf("line%d=%s\n", l + 1, text.c_str());
    for (int32_t i = line.first; i <= line.last; ++i)
      std::printf("box%d=%d,%d,%d,%d\n", l + 1, line.boxes[i].left, line.boxes[i].top, line.boxes[i].right,
                  line.boxes[i].bottom);
  }
  if (args.size() == 4 && args[3] != "three" && grayStrip) {
    qvpnm::Image out = qvpnm::Make(sw, sh, 1);
    std::copy(grayStrip, grayStrip + static_cast<size_t>(sw) * sh, out.data.begin());
    qvpnm::Write(args[3], out);
  }
  // Runs whatever rc was, since a failed stage may still have handed back some of the buffers. It
  // has to follow the last use of grayStrip above.
  for (uint8_t *p : {strip, grayStrip, page})
    if (p) FreeMemory(p);
  MRDReleaseLines(&work);
  MRTDReaderTerminal();
  return rc == 0 ? 0 : 1;
}

// mrz-read IN.pgm|IN.ppm DBDIR DPI: the whole reading, one entry a line.
int read(const std::vector<std::string> &args) {
  qvpnm::Image in;
  std::string err;
  if (args.size() != 3) return 2;
  // An empty err here means the file was read but has the wrong format, which selects the message
  // below.
  if (!qvpnm::Read(args[0], &in, &err) || in.bits != 8 || (in.channels != 1 && in.channels != 3)) {
    std::fprintf(stderr, "%s: %s\n", args[0].c_str(), err.empty() ? "an 8-bit PGM or PPM page is needed" : err.c_str());
    return 2;
  }
  SetPixmendINIPath(args[1].c_str());
  if (MRTDReaderInitialize() != 0) {
    std::fprintf(stderr, "%s: no classifier database\n", args[1].c_str());
    return 1;
  }
  MRDResult r{};
  const int rc = MRDDetect(in.data.data(), in.width, in.height, std::atoi(args[2].c_str()), in.channels == 3 ? 4 : 2, &r);
  std::printf("result=%d\nform=%d\n", rc, static_cast<int>(r.formCode));
  const MRDResultEntry *entries = r.entries;
  // Slot 0 counts name parts, not entries. It is therefore left out of the sum, and the count of
  // each part is added instead: 2 parts of 2 and 1 entries plus 8 in the other slots give a total
  // of 11.
  const int32_t parts = r.slots[0].count;
  int32_t total = 0;
  for (int32_t s = 0; s < MRD_RESULT_SLOTS; ++s)
    if (s > 0) total += r.slots[s].count;
  for (int32_t p = 0; p < parts; ++p) total += r.nameParts[p].count;
  // Each text is printed by its stored length, so it need not end in a zero byte.
  for (int32_t i = 0; i < total && entries; ++i)
    std::printf("%d=%.*s\n", static_cast<int>(entries[i].type), static_cast<int>(entries[i].length), entries[i].text);
  // entries points to memory held by r, so the release comes after the printing.
  MRDFreeMemory(&r);
  MRTDReaderTerminal();
  return rc == 0 ? 0 : 1;
}

}  // namespace

QV_PMTOOL_COMMAND("mrz-read", "IN.pgm|IN.ppm DBDIR DPI: the zone's readings, one entry (type=text) a line", read);
QV_PMTOOL_COMMAND("mrz-zone", "IN.pgm DBDIR [three] [STRIP.pgm]: zone side, lines and boxes of a 200-dpi page",
                  zone);
QV_PMTOOL_COMMAND("mrz-binarize", "IN.pgm OUT.pgm: local-mean binarisation (ink 255)", binarize);
QV_PMTOOL_COMMAND("mrz-rotate", "IN.pgm OUT.pgm DEGREES: bilinear rotation into a larger page", rotate);
QV_PMTOOL_COMMAND("mrz-label", "IN.pgm: 8-connected objects of the non-zero pixels", label);
