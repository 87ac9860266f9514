// Multi-document detection: background marking, closing of a mark image and
// the edge partition of one labelled document, on PNM pages.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "multicrop/MCDDetect.h"
#include "multicrop/MCDDetectDocuments.h"

namespace {

using pmtool::Option;

// Offers the stages of multi-document detection as separate commands: marking the background,
// closing a mark image, finding the edges of one labelled region, and detecting the documents of a
// whole page. Input pages are first reduced to one gray channel. Images are written as PNM and
// measurements are printed as key=value lines, failed library results included. A mark image is
// two pixels larger each way than its page, and the closing step works on that framed size.
double Real(const std::string &key, const std::vector<std::string> &args, double fallback) {
  const std::string k = key + "=";
  for (const std::string &a : args)
    if (a.compare(0, k.size(), k) == 0) return std::strtod(a.c_str() + k.size(), nullptr);
  return fallback;
}

// An 8-bit page reduced to gray (green sample of a colour page).
bool LoadGray(const std::string &path, qvpnm::Image *img) {
  std::string err;
  // A page that reads well but is not 8 bits deep is refused too. The fixed text covers the case
  // where the reader gave no reason in err.
  if (!qvpnm::Read(path, img, &err) || img->bits != 8) {
    std::fprintf(stderr, "qv-pmtool: %s: %s\n", path.c_str(), err.empty() ? "not a gray or colour page" : err.c_str());
    return false;
  }
  // Samples are interleaved, so the green one of pixel x lies at 3 * x + 1: byte 7 for pixel 2.
  // The result replaces the caller's image, so later code sees a single channel whatever was
  // loaded.
  if (img->channels == 3) {
    qvpnm::Image g = qvpnm::Make(img->width, img->height, 1, 8);
    for (int y = 0; y < img->height; ++y)
      for (int x = 0; x < img->width; ++x) g.row(y)[x] = img->row(y)[3 * x + 1];
    *img = g;
  }
  return true;
}

// Zeroes the whole record, then sets just its size and the background. The background is narrowed
// to one byte, so it should lie in 0 to 255.
NIDATA CropRecord(int background) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.BackgroundColor = uint8_t(background);
  return ni;
}

const char kMarkUsage[] = "mcmark IN.pgm|IN.ppm OUT.pgm [background=0 markmode=0 close=0]";

int MarkCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  // The comma expression prints the usage text and then yields 2 as the exit code.
  if (args.size() < 2) return std::fprintf(stderr, "usage: %s\n", kMarkUsage), 2;
  if (!LoadGray(args[0], &img)) return 2;
  NIDATA ni = CropRecord(int(Option(args, "background", 0)));
  // Leaves room for a one-pixel frame on each side: a page of 100 by 80 gets a mark image of 102
  // by 82.
  qvpnm::Image mark = qvpnm::Make(img.width + 2, img.height + 2, 1, 8);
  std::fill(mark.data.begin(), mark.data.end(), 0);
  // The two -1 values are what gets printed if the call leaves upper and lower alone.
  MCDMarkLevels levels{0, -1, -1};
  const int r = MCDMarkBackground(img.data.data(), img.width, img.height, mark.data.data(),
                                  int(Option(args, "markmode", 0)), &ni, &levels, nullptr);
  std::printf("result=%d\nlevel=%d\nupper=%d\nlower=%d\n", r, levels.threshold, levels.upper, levels.lower);
  if (r != 0) return 1;
  if (Option(args, "close", 0)) {
    // Dilation writes to a second buffer and erosion reads from there back into mark, so neither
    // step reads pixels it has already overwritten. The order matters: erosion first would open
    // the marks instead of closing gaps between them.
    std::vector<uint8_t> work(mark.data.size(), 0);
    MCDDilation(mark.data.data(), mark.width, mark.height, work.data());
    MCDErosion(work.data(), mark.width, mark.height, mark.data.data());
  }
  return qvpnm::Write(args[1], mark) ? 0 : 1;
}

const char kCloseUsage[] = "mcclose IN.pgm OUT.pgm (dilation, then erosion of a framed mark image)";

// Runs the same two steps as the close option of mcmark, but on an image from a file. No frame is
// added here, so the input must already carry it.
int CloseCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (args.size() < 2) return std::fprintf(stderr, "usage: %s\n", kCloseUsage), 2;
  if (!LoadGray(args[0], &img)) return 2;
  std::vector<uint8_t> work(img.data.size(), 0);
  // Starts as a copy of the input, which gives it the right size; a byte the erosion does not
  // write keeps its input value.
  qvpnm::Image out = img;
  MCDDilation(img.data.data(), img.width, img.height, work.data());
  MCDErosion(work.data(), img.width, img.height, out.data.data());
  return qvpnm::Write(args[1], out) ? 0 : 1;
}

const char kMcEdgeUsage[] =
    "mcedge LABEL.pgm RAW.pgm|RAW.ppm [label=1 docmode=0 ratio=1 dpi=100 background=0 level=10 option=0 "
    "idcard=0 markmode=0 left=0 up=0 right=0 down=0 upper=0 lower=0 bgin=0]";

int EdgeCmd(const std::vector<std::string> &args) {
  qvpnm::Image label, raw;
  if (args.size() < 2) return std::fprintf(stderr, "usage: %s\n", kMcEdgeUsage), 2;
  if (!LoadGray(args[0], &label) || !LoadGray(args[1], &raw)) return 2;
  int color = int(Option(args, "label", 1));
  const uint8_t docMode = uint8_t(Option(args, "docmode", 0));
  // The box starts inside out, so the first matching pixel sets all four limits. If maxX is still
  // -1 after the scan, no pixel matched. A single match at 5,7 gives minX = maxX = 5 and minY =
  // maxY = 7.
  int minX = label.width, minY = label.height, maxX = -1, maxY = -1;
  for (int y = 0; y < label.height; ++y)
    for (int x = 0; x < label.width; ++x) {
      const uint8_t v = label.row(y)[x];
      // In document mode each pixel other than 255 belongs to the document; otherwise only pixels
      // equal to the label count.
      if (docMode ? v != 255 : v == color)
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  if (maxX < 0) return std::fprintf(stderr, "qv-pmtool: no pixel of label %d\n", color), 1;
  const int background = int(Option(args, "background", 0));
  NIDATA ni = CropRecord(background);
  // One ratio serves both axes, just as one dpi value serves both resolutions of the raw page.
  const double ratio = Real("ratio", args, 1);
  const uint16_t dpi = uint16_t(Option(args, "dpi", 100));
  // Zeroed because they are printed whatever the result, so values the call does not set show as
  // 0.
  double theta = 0, px[4] = {}, py[4] = {}, slope[4] = {}, icpt[4] = {};
  int sx = 0, sy = 0, ex = 0, ey = 0;
  // The request holds addresses of the locals above, which must stay alive until the call returns.
  // The box is passed this way as well, so the box printed later is the one the call leaves
  // behind, not necessarily the one scanned here.
  const MCDEdgeRequest edge{
      .labels = {.image = label.data.data(), .width = label.width, .height = label.height, .area_color = &color},
      .area = {.ScaleRatio_X = ratio,
               .ScaleRatio_Y = ratio,
               .left_reduce = Real("left", args, 0),
               .up_reduce = Real("up", args, 0),
               .right_reduce = Real("right", args, 0),
               .down_reduce = Real("down", args, 0)},
      .raw = {.image = raw.data.data(),
              .width = raw.width,
              .height = raw.height,
              .resolution_X = dpi,
              .resolution_Y = dpi},
      .serial_num = 0,
      .box = {.max_x = &maxX, .max_y = &maxY, .min_x = &minX, .min_y = &minY},
      .crop = {.str_x = &sx, .str_y = &sy, .end_x = &ex, .end_y = &ey},
      .shape = {.theta_final = &theta, .point_x = px, .point_y = py, .slope = slope, .intercept = icpt},
      .run = {.option = int(Option(args, "option", 0)),
              .background_in = uint8_t(Option(args, "bgin", 0)),
              .flag_doc_mode = docMode,
              .IsIDCard = int(Option(args, "idcard", 0)),
              .flag_min_contour = 0},
      .marking = {.mark_mode = int(Option(args, "markmode", 0)),
                  .background_level = int(Option(args, "level", 10)),
                  .backgroundColor = ni.InImage.BackgroundColor,
                  .Diff_gradient_upper = int(Option(args, "upper", 0)),
                  .Diff_gradient = int(Option(args, "lower", 0))}};
  const int r = MCDDetectEdgePartition(edge);
  std::printf("result=%d\nangle=%.9f\nbox=%d,%d,%d,%d\ncrop=%d,%d,%d,%d\n", r, theta, minX, minY, maxX, maxY, sx, sy,
              ex, ey);
  for (int k = 0; k < 4; ++k) std::printf("corner%d=%.3f,%.3f\n", k, px[k], py[k]);
  return r == 0 ? 0 : 1;
}

const char kDetectUsage[] =
    "mcdetect PAGE.pgm|PAGE.ppm [dpi=100 bed=black|gray|white level=110 between=0 single=0 idcard=0 margin=2 "
    "adjtop=0 adjbottom=0 adjleft=0 adjright=0 contrast=0 lid=0] (a white lid's level and the levels under it a document pixel lies; 0 the defaults)";

// Every document of a scanned flatbed page: the test area at 100 dpi, marking,
// closing and boundary following as the multi-crop pipeline runs them.
int DetectCmd(const std::vector<std::string> &args) {
  qvpnm::Image page;
  if (args.empty()) return std::fprintf(stderr, "usage: %s\n", kDetectUsage), 2;
  if (!LoadGray(args[0], &page)) return 2;
  std::string bed = "black";
  for (const std::string &a : args)
    if (a.compare(0, 4, "bed=") == 0) bed = a.substr(4);
  if (bed != "black" && bed != "gray" && bed != "white")
    return std::fprintf(stderr, "qv-pmtool: bed is black, gray or white\n"), 2;
  const int dpi = int(Option(args, "dpi", 100));
  // The bounds also keep the later conversion to 16 bits from changing the value.
  if (dpi < 25 || dpi > 1200) return std::fprintf(stderr, "qv-pmtool: dpi 25..1200\n"), 2;
  // Black keeps 0 for both values, gray takes its level, and white uses 255 together with option
  // 20. The gray level is masked to one byte, so 300 would become 44.
  int background = 0, option = 0;
  if (bed == "gray") background = int(Option(args, "level", 110)) & 255;
  if (bed == "white") background = 255, option = 20;
  const double margin = Real("margin", args, 2);
  // The page is its own working image: no 300-dpi step.
  const MCDPageSettings settings{.gray = page.data.data(),
                                 .width = uint64_t(page.width),
                                 .height = uint64_t(page.height),
                                 .dpi = uint16_t(dpi),
                                 .bed = {.backgroundColor = background, .option = option},
                                 .search = {.marginMm = margin,
                                            .betweenMm = Real("between", args, 0),
                                            .singleDoc = uint8_t(Option(args, "single", 0)),
                                            .isIDCard = int(Option(args, "idcard", 0))},
                                 .adjust = {.top = int(Option(args, "adjtop", 0)),
                                            .bottom = int(Option(args, "adjbottom", 0)),
                                            .left = int(Option(args, "adjleft", 0)),
                                            .right = int(Option(args, "adjright", 0))}};
  // Built from the settings first; the contrast and lid values are not part of those and are put
  // into the finished request. The page buffer is referred to by pointer and has to outlive the
  // detection.
  MCDPageRequest request(settings);
  request.request.mode.lightBedContrast = int(Option(args, "contrast", 0));
  request.request.mode.lightBedLid = int(Option(args, "lid", 0));
  MCDDetection d;
  // The boundary result is used only when the status is Traced; other outcomes become -1. The
  // document count is in turn read only when the code is 0, so a failure prints no documents.
  const int code = MCDDetectDocuments(request.request, &d) == MCDDetectStatus::Traced ? d.boundaryResult : -1;
  const int count = code == 0 ? d.found : 0;
  std::printf("result=%d\ndocuments=%d\n", code, count);
  for (int i = 0; i < count; ++i) {
    // The angle is held in radians and printed in degrees, so 0.1 shows as 5.730.
    std::printf("doc%d box=%d,%d,%d,%d crop=%d,%d,%d,%d angle=%.3f corners=", i, d.min_x[i], d.min_y[i], d.max_x[i],
                d.max_y[i], d.str_x[i], d.str_y[i], d.end_x[i], d.end_y[i], d.theta[i] * 180 / 3.14159265358979323846);
    // The corners of all documents lie in one flat array, four per document: document 2 owns
    // entries 8 to 11.
    for (int k = 0; k < 4; ++k) std::printf("%s%.1f,%.1f", k ? ";" : "", d.point_x[4 * i + k], d.point_y[4 * i + k]);
    std::printf("\n");
  }
  return code == 0 ? 0 : 1;
}

}  // namespace

QV_PMTOOL_COMMAND("mcmark", kMarkUsage, MarkCmd);
QV_PMTOOL_COMMAND("mcclose", kCloseUsage, CloseCmd);
QV_PMTOOL_COMMAND("mcedge", kMcEdgeUsage, EdgeCmd);
QV_PMTOOL_COMMAND("mcdetect", kDetectUsage, DetectCmd);
