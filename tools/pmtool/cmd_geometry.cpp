// Page geometry entries on PNM pages: document type and automatic resolution.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "core/PMMemory.h"
#include "geometry/ARAutoResolution.h"
#include "geometry/DOCType.h"

namespace {

bool readEightBitPage(const std::string &path, qvpnm::Image *img) {
  std::string err;
  // A failed read leaves its reason in err. A page that was read but is not 8 bits deep leaves err
  // empty, and the message below then names the needed format.
  if (qvpnm::Read(path, img, &err) && img->bits == 8) return true;
  std::fprintf(stderr, "%s: %s\n", path.c_str(), err.empty() ? "a PGM or PPM page is needed" : err.c_str());
  return false;
}

// doctype IN.pnm [dpi=200] [firm=1 threshold=68]: type=0 none, 1 text, 2 photo, 3 mixed, 4 card.
int docType(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (args.empty() || !readEightBitPage(args[0], &img)) return 2;
  // A gray page counts as 8 bits and a colour page as 24, and both document type entries get the
  // same value.
  const long dpi = pmtool::Option(args, "dpi", 200), bits = 8L * img.channels;
  long type = 0, status = 0, msg;
  // Any nonzero firm selects this entry, and threshold is read only here. Both branches describe
  // the same page, once as a struct and once as separate arguments.
  if (pmtool::Option(args, "firm", 0)) {
    const DocTypePage page{img.data.data(),
                           bits,
                           img.channels == 3 ? 1 : 0,
                           img.width,
                           img.height,
                           static_cast<long>(img.stride()),
                           dpi,
                           dpi};
    msg = dtDTDocumentType_Halvern(&page, pmtool::Option(args, "threshold", 68), &type, &status);
  } else {
    msg = dtDTDocumentType(img.data.data(), bits, img.channels == 3 ? 1 : 0, img.width, img.height,
                           static_cast<long>(img.stride()), dpi, dpi, &type, &status);
  }
  std::printf("result=%ld\nstatus=%ld\ntype=%ld\n", msg, status, type);
  return msg == 0 ? 0 : 1;
}

// autores IN.pnm OUT.pnm [mode=2]: a 300 dpi page at 200 dpi when it is 157 mm long or more.
int autoRes(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (args.size() < 2 || !readEightBitPage(args[0], &img)) return 2;
  // Without mode= a colour page uses 4 and a gray page 2.
  const long mode = pmtool::Option(args, "mode", img.channels == 3 ? 4 : 2);
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  uint8_t *out = nullptr;
  uint32_t w = 0, h = 0;
  int64_t dpi = 0;
  // The input resolution is fixed at 300 dpi, whatever the page was scanned at.
  const ARRequest request{
      img.data.data(), img.width, img.height, 300, 8L * img.channels, 1, static_cast<uint16_t>(mode)};
  const long msg = ARAutoResolution(&request, &out, &w, &h, &ni, &dpi);
  std::printf("result=%ld\ndpi=%lld\nwidth=%u\nheight=%u\n", msg, static_cast<long long>(dpi), w, h);
  // Without a buffer there is nothing to write. If a buffer comes back together with a nonzero
  // result, the page is still written, but the exit code is 1.
  if (!out) return 1;
  // Three channels are used only for mode 4 on a colour page, and one bit per pixel only for mode
  // 1. This must agree with the layout of out, because the loop below copies it byte by byte.
  qvpnm::Image o = qvpnm::Make(static_cast<int>(w), static_cast<int>(h), mode == 4 && img.channels == 3 ? 3 : 1,
                               mode == 1 ? 1 : 8);
  // Mode 1 results have white as 1, so they are flipped for PBM, where a set bit is black.
  for (size_t i = 0; i < o.data.size(); ++i) o.data[i] = mode == 1 ? static_cast<uint8_t>(~out[i]) : out[i];
  FreeMemory(out);
  return qvpnm::Write(args[1], o) && msg == 0 ? 0 : 1;
}

}  // namespace

QV_PMTOOL_COMMAND("doctype", "IN.pnm [dpi=200] [firm=1 threshold=68]: document type (0..4)", docType);
QV_PMTOOL_COMMAND("autores", "IN.pnm OUT.pnm [mode=1|2|4]: 200 dpi for 300 dpi pages of 157 mm or more", autoRes);
