// Gray tone corrections on PNM pages: the gray document correction, the photo
// gray correction and the photo gray steps (working size, histogram peaks,
// word, edge and corner checks).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PnmImage.h"
#include "color/GDGrayDocument.h"
#include "color/PGPhotoGray.h"
#include "frame/PMDebug.h"
#include "frame/PMLibrary.h"

namespace {

long Option(const std::vector<std::string> &args, const char *key, long fallback) {
  const std::string k = std::string(key) + "=";
  for (const std::string &a : args)
    if (a.compare(0, k.size(), k) == 0) return std::strtol(a.c_str() + k.size(), nullptr, 10);
  return fallback;
}

std::string Text(const std::vector<std::string> &args, const char *key) {
  const std::string k = std::string(key) + "=";
  for (const std::string &a : args)
    if (a.compare(0, k.size(), k) == 0) return a.substr(k.size());
  return "";
}

bool Load(const std::vector<std::string> &args, size_t need, const char *usage, qvpnm::Image *img, bool grayOnly) {
  if (args.size() < need) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return false;
  }
  std::string err;
  if (!qvpnm::Read(args[0], img, &err) || img->bits != 8 || (grayOnly && img->channels != 1)) {
    std::fprintf(stderr, "qv-pmtool: %s: %s\n", args[0].c_str(),
                 err.empty() ? (grayOnly ? "not a gray page" : "not a gray or colour page") : err.c_str());
    return false;
  }
  return true;
}

// log=DIR/ writes the correction's log lines (debug level 9) into DIR.
void Logging(const std::vector<std::string> &args) {
  const std::string dir = Text(args, "log");
  if (!dir.empty()) DebugVarInitilize(9, (dir.back() == '/' ? dir : dir + "/").c_str());
  PMSetFirmVariant(int(Option(args, "halvern", 0)));
}

const char kGrayDocUsage[] =
    "graydocument IN.pgm|IN.ppm OUT.pgm [percent=100 gamma=100 autocontrast=0 filter=0 background=0 log=DIR]";

int GrayDocumentCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 2, kGrayDocUsage, &img, false)) return 2;
  Logging(args);
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = img.channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = uint8_t(8 * img.channels);
  ni.InImage.Pixel = uint32_t(img.width);
  ni.InImage.Line = uint32_t(img.height);
  ni.OutImage.Gray.ColorFilter = uint8_t(Option(args, "filter", 0));
  ni.OutImage.Gray.BackgroundLevel = uint8_t(Option(args, "background", 0));
  qvpnm::Image out = qvpnm::Make(img.width, img.height, 1);
  const long r = GrayDocument(img.data.data(), out.data.data(), &ni, Option(args, "percent", 100), 100, 100,
                              Option(args, "gamma", 100), Option(args, "autocontrast", 0));
  std::printf("result=%ld\n", r);
  return r == 0 && qvpnm::Write(args[1], out) ? 0 : 1;
}

const char kPhotoUsage[] = "photogray IN.pgm OUT.pgm [halvern=0 log=DIR]";

int PhotoGrayCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 2, kPhotoUsage, &img, true)) return 2;
  Logging(args);
  qvpnm::Image out = qvpnm::Make(img.width, img.height, 1);
  const long r = PhotoGray(out.data.data(), img.data.data(), img.width, img.height);
  std::printf("result=%ld\n", r);
  return r == 0 && qvpnm::Write(args[1], out) ? 0 : 1;
}

const char kStepsUsage[] = "pgsteps IN.pgm [halvern=0 level=-1]";

// The working copy's size and the page checks and peaks on it.
int PhotoStepsCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 1, kStepsUsage, &img, true)) return 2;
  PMSetFirmVariant(int(Option(args, "halvern", 0)));
  const PGWorkSize ws = PGWorkingSize(uint64_t(img.width), uint64_t(img.height));
  std::printf("times=%ld\nnew_w=%lu\nnew_h=%lu\nr=%d\nresolution_option=%d\n", long(ws.times),
              (unsigned long)ws.newW, (unsigned long)ws.newH, ws.r, ws.resolutionOption);
  if (ws.newW == 0 || ws.newH == 0) return 0;
  std::vector<uint8_t> work(ws.newW * ws.newH);
  ReduceEnlarge(img.data.data(), work.data(), uint64_t(img.width), uint64_t(img.height), ws.newW, ws.newH, ws.times);
  uint64_t corner[8];
  std::printf("cutcorner=%d\ncutcornerblack=%d\n", CutCorner(work.data(), corner, ws.newH, ws.newW),
              CutCornerBlack(work.data(), corner, ws.newH, ws.newW));
  PGEdges e;
  CheckEdge(work.data(), ws.newH, ws.newW, &e);
  std::printf("shift_top=%lu\nshift_down=%lu\nshift_left=%lu\nshift_right=%lu\nmain_color=%d\nmarked_color=%d\n",
              (unsigned long)e.top, (unsigned long)e.down, (unsigned long)e.left, (unsigned long)e.right,
              e.mainColor, e.markedColor);
  uint8_t table[256];
  PGHist H;
  PGPeaks pk;
  Initial(table, H, work.data(), ws.newW, ws.newH, &pk, 0);
  std::printf("top=%d\ntop_highlight=%d\nlevel_beg=%d\nlevel_end=%d\ninsert_h=%lu\n", pk.top, pk.topHighlight,
              pk.levelBeg, pk.levelEnd, (unsigned long)pk.insertH);
  const long level = Option(args, "level", -1);
  std::printf("checkword=%d\n", CheckWord(work.data(), ws.newW, ws.newH, pk.insertH,
                                          int(level < 0 ? pk.topHighlight : level), ws.resolutionOption));
  return 0;
}

QV_PMTOOL_COMMAND("graydocument", kGrayDocUsage, GrayDocumentCmd);
QV_PMTOOL_COMMAND("photogray", kPhotoUsage, PhotoGrayCmd);
QV_PMTOOL_COMMAND("pgsteps", kStepsUsage, PhotoStepsCmd);

}  // namespace
