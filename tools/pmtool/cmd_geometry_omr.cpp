// Mark-sheet correction on PNM pages, and the template writer.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "core/PMMemory.h"
#include "geometry/OMR.h"

namespace {

// omr IN.pnm OUT.pnm TEMPLATE [dpi=200]: the sheet redrawn in template coordinates.
int omr(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!pmtool::Load(args, 3, "omr IN.pnm OUT.pnm TEMPLATE [dpi=200]", &img)) return 2;
  uint8_t *out = nullptr;
  uint32_t w = 0, h = 0;
  long status = 0;
  // The library reads templates by absolute path only.
  char *tpl = realpath(args[2].c_str(), nullptr);
  const OmrScan scan{img.data.data(),    pmtool::Option(args, "dpi", 200), 0, img.width, img.height,
                     long(img.stride()), tpl ? tpl : args[2].c_str()};
  const long r = OMRCorrect(&scan, &out, &w, &h, &status);
  std::free(tpl);
  std::printf("result=%ld\nstatus=%ld\nwidth=%u\nheight=%u\n", r, status, w, h);
  if (r != 0 || !out) return 1;
  qvpnm::Image o = qvpnm::Make(int(w), int(h), img.channels);
  std::copy(out, out + o.data.size(), o.data.begin());
  FreeMemory(out);
  return qvpnm::Write(args[1], o) ? 0 : 1;
}

// omr-template OUT WIDTH HEIGHT X,Y...: a template whose sort points are the
// given mark centres (corners first: TL, TR, BL, BR), one mark group over them.
int omrTemplate(const std::vector<std::string> &args) {
  if (args.size() < 7) {
    std::fprintf(stderr, "usage: omr-template OUT WIDTH HEIGHT X,Y X,Y X,Y X,Y [X,Y ...]\n");
    return 2;
  }
  std::vector<OmrPoint> pts;
  std::vector<OmrMarkPos> pos(args.size() - 3);
  for (size_t i = 3; i < args.size(); ++i) {
    char *end = nullptr;
    const long x = std::strtol(args[i].c_str(), &end, 10);
    const long y = *end == ',' ? std::strtol(end + 1, nullptr, 10) : 0;
    pts.push_back({int32_t(x), int32_t(y)});
    pos[i - 3] = {int32_t(x - 8), int32_t(y - 8), int32_t(x + 8), int32_t(y + 8), int32_t(x), int32_t(y), nullptr};
    if (i > 3) pos[i - 4].next = &pos[i - 3];
  }
  OmrMark mark{0, 0, std::atoi(args[1].c_str()), std::atoi(args[2].c_str()), nullptr, pos.data()};
  const long r = omrWriteTemplate(args[0].c_str(), std::atoi(args[1].c_str()), std::atoi(args[2].c_str()), &mark,
                                  nullptr, pts.data(), int32_t(pts.size()));
  std::printf("result=%ld\n", r);
  return r == 0 ? 0 : 1;
}

}  // namespace

QV_PMTOOL_COMMAND("omr", "IN.pnm OUT.pnm TEMPLATE [dpi=200]: mark sheet in template coordinates", omr);
QV_PMTOOL_COMMAND("omr-template", "OUT WIDTH HEIGHT X,Y...: template with these mark centres (corners first)",
                  omrTemplate);
