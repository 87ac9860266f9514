// Crop engine entries on PNM pages: bad pixel columns, the calibration line,
// working images, the scan area, the model series and a page's strip analysis
// (background, skew, side points and dark-border cut).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PnmImage.h"
#include "cdc/CDCCont.h"
#include "cdc/CDCCrop.h"
#include "cdc/CDCCropDeskew.h"
#include "cdc/CDCEdges.h"
#include "cdc/CDCEngine.h"
#include "cdc/CDCFixedSize.h"
#include "cdc/CDCRead.h"
#include "core/PMMemory.h"

namespace {

// Positional words first, then key=value words.
struct Words {
  std::vector<std::string> pos;
  std::map<std::string, std::string> kv;
  // Base 0 lets the prefix choose the radix: 0x10 is 16, and 0300 is octal, so 192. The fallback
  // serves only a missing key; a value that does not start with a number gives 0.
  long Int(const std::string &k, long fallback) const {
    auto it = kv.find(k);
    return it == kv.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 0);
  }
  // The same rule as Int: "factor=" with nothing after it gives 0.0, not the fallback.
  double Real(const std::string &k, double fallback) const {
    auto it = kv.find(k);
    return it == kv.end() ? fallback : std::strtod(it->second.c_str(), nullptr);
  }
};

// Sorts each word by whether it holds '=', so keys may stand before, between or after the paths.
// Only the first '=' splits: a=b=c stores "b=c" under a. When a key is repeated the last value
// wins, and a path containing '=' is taken for a key.
Words Split(const std::vector<std::string> &args) {
  Words w;
  for (const auto &a : args) {
    size_t eq = a.find('=');
    if (eq == std::string::npos)
      w.pos.push_back(a);
    else
      w.kv[a.substr(0, eq)] = a.substr(eq + 1);
  }
  return w;
}

// Prints the reason itself, so callers just return 2. An empty err is taken to mean that the file
// was read but its samples are not 8 bits wide.
bool LoadCdcPage(const std::string &path, qvpnm::Image *img) {
  std::string err;
  if (!qvpnm::Read(path, img, &err) || img->bits != 8) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), err.empty() ? "not an 8-bit page" : err.c_str());
    return false;
  }
  return true;
}

// The table points into img's own pixels and owns nothing. img must outlive it, and its pixel
// buffer must not be reallocated while an engine call still uses the rows.
std::vector<uint8_t *> Rows(qvpnm::Image &img) {
  std::vector<uint8_t *> rows;
  for (int y = 0; y < img.height; y++) rows.push_back(img.row(y));
  return rows;
}

// A zero in the mask marks a column to list. With 255,0,255,0 the line reads key=1,3; with no zero
// it is the bare key and '=', so the line is there for a script in either case.
void PrintColumns(const char *key, const std::vector<uint8_t> &mask) {
  std::printf("%s=", key);
  bool first = true;
  for (size_t x = 0; x < mask.size(); x++)
    if (!mask[x]) {
      std::printf("%s%zu", first ? "" : ",", x);
      first = false;
    }
  std::printf("\n");
}

// Gray pages are order 0, colour pages RGB (order 1).
long Order(const qvpnm::Image &img) { return img.channels == 1 ? 0 : 1; }

int FillBadPixels(const std::vector<std::string> &args) {
  Words w = Split(args);
  qvpnm::Image img;
  // The count is tested first, so pos[0] exists by the time the page is loaded. The other commands
  // rely on the same order.
  if (w.pos.size() != 2 || !LoadCdcPage(w.pos[0], &img)) return 2;
  const long res = w.Int("res", 300);
  uint8_t *dst = nullptr;
  long count = 0, status = 0;
  const long bits = img.channels * 8;
  CdcFillBadPixelRequest req{};
  req.adaptiveMode = w.Int("adaptive", 0), req.regionMask = uint8_t(w.Int("region", 0));
  // Source and destination share one channel order, so the result can take the place of the page's
  // pixels without conversion.
  req.srcBitsPerPixel = bits, req.srcChannelSeq = req.dstChannelSeq = Order(img);
  req.width = img.width, req.height = img.height, req.srcBytesPerLine = long(img.stride());
  req.xResolution = req.yResolution = res;
  long m = cdcFillBadPixel(&req, img.data.data(), &dst, &count, &status);
  std::printf("message=%ld\nstatus=%ld\ncount=%ld\n", m, status, count);
  // A failing message leaves before dst is touched and before any output page is written.
  if (m < 0) return 1;
  // The filled page is copied over the source byte for byte, which relies on both having the same
  // layout. The buffer was handed out by the engine, so it goes back through FreeMemory rather
  // than delete or free.
  std::copy(dst, dst + img.data.size(), img.data.begin());
  FreeMemory(dst);
  return qvpnm::Write(w.pos[1], img) ? 0 : 1;
}

int BadPixels(const std::vector<std::string> &args) {
  Words w = Split(args);
  qvpnm::Image img;
  if (w.pos.size() != 1 || !LoadCdcPage(w.pos[0], &img)) return 2;
  const int res = int(w.Int("res", 300));
  // All columns start as usable (255) and each maps to itself, so a column the search leaves alone
  // keeps a sensible entry in both tables.
  std::vector<uint8_t> mask(size_t(img.width), 255);
  std::vector<uint16_t> map(size_t(img.width));
  for (int i = 0; i < img.width; i++) map[size_t(i)] = uint16_t(i);
  auto rows = Rows(img);
  int count = 0;
  CdcBadPixelSearch search{};
  search.adaptive = int(w.Int("adaptive", 0)), search.regionMask = uint8_t(w.Int("region", 0));
  search.pageMode = int(w.Int("page", 1)), search.sideFlag = int(w.Int("side_flag", 1));
  search.sideRange = int(w.Int("side_range", 0));
  search.leftSkip = int(w.Int("left_skip", 0)), search.rightSkip = int(w.Int("right_skip", 0));
  // The limit is the resolution itself, which is the number of pixels in one inch: 300 by default.
  search.diffThreshold = int(w.Int("threshold", 12)), search.searchLimit = res;
  // bytesPerPixel can be the channel count because LoadCdcPage accepts 8-bit samples only: 1 for
  // gray, 3 for RGB.
  const CdcScanView view{.layout = {.bits = 8,
                                    .bytesPerPixel = img.channels,
                                    .channelSeq = int(Order(img)),
                                    .width = img.width,
                                    .height = img.height,
                                    .stride = int(img.stride())},
                         .xResolution = res,
                         .yResolution = res};
  cdcGetBadPixels_8u(&search, rows.data(), &view, mask.data(), map.data(), &count);
  std::printf("count=%d\n", count);
  PrintColumns("unusable", mask);
  return 0;
}

int CalibrationLine(const std::vector<std::string> &args) {
  Words w = Split(args);
  qvpnm::Image img;
  if (w.pos.size() != 1 || !LoadCdcPage(w.pos[0], &img)) return 2;
  const int res = int(w.Int("res", 300));
  // The same starting state as in BadPixels: nothing masked and an identity map, so the zeros
  // printed at the end come from the detection.
  std::vector<uint8_t> mask(size_t(img.width), 255);
  std::vector<uint16_t> map(size_t(img.width));
  for (int i = 0; i < img.width; i++) map[size_t(i)] = uint16_t(i);
  auto rows = Rows(img);
  int found = 0;
  CdcCalibrationSearch search{};
  search.firstLines = int(w.Int("first", 1)), search.backgroundLevel = int(w.Int("bg", 20));
  search.lumStep = int(w.Int("step", 8));
  const CdcScanView view{.layout = {.bits = 8,
                                    .bytesPerPixel = img.channels,
                                    .channelSeq = int(Order(img)),
                                    .width = img.width,
                                    .height = img.height,
                                    .stride = int(img.stride())},
                         .xResolution = res,
                         .yResolution = res};
  // Only the mask and the map are collected; the last two outputs are passed as null because
  // nothing here prints them.
  const CdcCalibrationOut out{mask.data(), map.data(), nullptr, nullptr};
  cdcDetectBGCalibrationLine(&search, rows.data(), &view, &out, &found);
  std::printf("found=%d\n", found);
  PrintColumns("unusable", mask);
  return 0;
}

int Resize(const std::vector<std::string> &args) {
  Words w = Split(args);
  qvpnm::Image img;
  if (w.pos.size() != 2 || !LoadCdcPage(w.pos[0], &img)) return 2;
  const float f = float(w.Real("factor", 3.0));
  // count is asked first because operator[] would insert an empty kind. A word other than rgb or
  // chr ends in the luminance branch below.
  const std::string kind = w.kv.count("kind") ? w.kv["kind"] : "lum";
  int ow = 0, oh = 0;
  // Settles the output size before anything is allocated; any answer but 1 ends the command with
  // nothing written.
  if (cdcGetResizeInfo(img.width, img.height, img.height, 0, &ow, &oh, f, f, nullptr, nullptr) != 1) {
    std::fprintf(stderr, "page too small for factor %g\n", double(f));
    return 1;
  }
  // The channel count has to agree with the resizer picked below, which writes straight into this
  // buffer: three for rgb, one for lum and chr.
  qvpnm::Image out = qvpnm::Make(ow, oh, kind == "rgb" ? 3 : 1);
  int r;
  const CdcStripLayout page{.bits = 8,
                            .bytesPerPixel = img.channels,
                            .channelSeq = int(Order(img)),
                            .width = img.width,
                            .height = img.height,
                            .stride = int(img.stride())};
  // The stride comes from the allocated image, so rows land where Write expects them. The sample
  // resolution stays 100 whatever the factor; that fits a 300-dpi page at the default factor 3,
  // since 300 / 3 = 100.
  const CdcReduction toWorking{.columnMap = nullptr,
                               .fX = f,
                               .fY = f,
                               .outWidth = ow,
                               .outHeight = oh,
                               .outStride = int(out.stride()),
                               .sampleResolution = 100};
  // cb and cr are read only for chr; with the other kinds they are ignored.
  if (kind == "rgb") r = cdcResizeRGB(img.data.data(), &page, &toWorking, out.data.data());
  else if (kind == "chr")
    r = cdcResizeChrominance(img.data.data(), &page, &toWorking, int(w.Int("cb", 0)), int(w.Int("cr", 0)),
                             out.data.data());
  else r = cdcResize(img.data.data(), &page, &toWorking, out.data.data());
  std::printf("result=%d\nwidth=%d\nheight=%d\n", r, ow, oh);
  if (r != 1) return 1;
  return qvpnm::Write(w.pos[1], out) ? 0 : 1;
}

int ScanArea(const std::vector<std::string> &args) {
  Words w = Split(args);
  qvpnm::Image img;
  if (w.pos.size() != 1 || !LoadCdcPage(w.pos[0], &img)) return 2;
  auto rows = Rows(img);
  int h = 0;
  // Two inches of rows, so 600 at 300 dpi. The product is already whole, and adding 0.5 before the
  // cut to int does not change it.
  const int minHeight = int(2 * w.Int("res", 300) + 0.5);
  int r = cdcDetectScanAreaVertical(rows.data(), 8, img.channels, int(Order(img)), img.width, img.height,
                                    int(w.Int("from_bottom", 0)), int(w.Int("first_line", 0)), minHeight, &h);
  std::printf("result=%d\nscan_height=%d\n", r, h);
  // Here 1 is the success code, so 0 and negative results alike give exit code 1.
  return r == 1 ? 0 : 1;
}

int ModelSeries(const std::vector<std::string> &args) {
  Words w = Split(args);
  int series = 0;
  // The keys are cut to 16 bits, so 0x12345 is looked up as 0x2345. series starts at 0, which is
  // what gets printed if the lookup stores nothing.
  cdcCheckSeries(uint16_t(w.Int("vid", QV_USB_VENDOR_ID)), uint16_t(w.Int("pid", QV_USB_PRODUCT_ID)), &series);
  std::printf("series=%d\n", series);
  return 0;
}

// The four side croppings with the light-plate thresholds at the working
// resolution, and the dark-border cut inside the points they find.
void PrintCrop(CDCInfo *I, double angle) {
  const int W = I->SampleWidth, H = I->SampleHeight;
  // The factor turns degrees into radians, and the sign is reversed for the searches. An angle of
  // 1 gives a tangent of about -0.01746 and a cosine of about 0.99985.
  const double tan = std::tan(-0.01745329 * angle), cos = std::cos(-0.01745329 * angle);
  // Top and bottom evidence has one entry per column, left and right one per row. The search
  // settings below keep raw pointers to these vectors, so they must live until the last cropping
  // has run.
  std::vector<int> compT(static_cast<size_t>(W)), compB(static_cast<size_t>(W));
  std::vector<int> compL(static_cast<size_t>(H)), compR(static_cast<size_t>(H));
  const int R = I->SampleResolution;
  const CdcBorderEvidence evidence{compT.data(), compL.data(), compR.data(), compB.data()};
  // Has to run before the croppings, which take its evidence through pnCompBorder. At a sample
  // resolution of 100 the last two lengths are 10 and 60 pixels.
  cdcCompensateRotatedBorder(angle, I->pEdgeOrigin, W, H, I->nEdgeStep, &evidence, 3, int(0.1 * R), int(0.6 * R));
  int found[4] = {0, 0, 0, 0}, shadow[4] = {0, 0, 0, 0};
  const double gap = 1.0 / 30.0;
  // A whole page at 100 dpi on a found light plate: the strip crop's searches.
  const cdccrop::DeskewLengths L = cdccrop::MakeDeskewLengths(
      {.image = {.dpi = 100, .heightPx = 1200, .docTopRow = 50, .docBottomRow = 1100},
       .backing = {.measured = 1, .level = 200},
       .mode = {.carrierSheet = 0, .detectHorizontal = 1, .pageMode = 0, .firstStrip = 1}});
  // L is built from fixed page figures, so these settings do not vary with the page's real height
  // or measured level; only the angle, gap and evidence below come from this run.
  CdcSideSearch left = cdccrop::MakeSideSearch(L);
  left.dAngle = angle;
  left.dTan = tan;
  left.dEOPGap = gap;
  // Copied after angle, tangent and gap are set, so both sides share them. The evidence pointer is
  // set after the copy because each side needs its own; a shared field set on left below this line
  // would not reach right.
  CdcSideSearch right = left;
  left.pnCompBorder = compL.data();
  right.pnCompBorder = compR.data();
  CdcCornerSearch corners = cdccrop::MakeCornerSearch(L);
  corners.nTrackCorners = 1;
  corners.nDoDetectHorizontal = 1;
  corners.nDoDetectSide = 1;
  corners.dCos = cos;
  // Top and bottom use the same lengths but different minimum hit counts, and of these two only
  // the bottom search is given the gap.
  CdcEdgeSearch top = cdccrop::MakeEdgeSearch(L, L.topMinHits);
  top.dTan = tan;
  top.pnCompBorder = compT.data();
  CdcEdgeSearch bottom = cdccrop::MakeEdgeSearch(L, L.tbMinHits);
  bottom.dTan = tan;
  bottom.dEOPGap = gap;
  bottom.pnCompBorder = compB.data();
  // A braced list is evaluated left to right, so left and right have run, and filled their slots
  // of found and shadow, before top and bottom receive the whole arrays. Keep this order. res
  // therefore holds left, right, top, bottom, while found and shadow are printed as top, left,
  // right, bottom; that is why the print below picks res[2], res[0], res[1], res[3].
  const int res[4] = {
      cdcCroppingLeft(I, &found[1], &shadow[1], &left), cdcCroppingRight(I, &found[2], &shadow[2], &right),
      cdcCroppingTop(I, found, shadow, &top, &corners), cdcCroppingBottom(I, found, shadow, &bottom, &corners)};
  // May still change the right side's found and shadow values, so it comes after the four
  // croppings and before they are printed.
  cdcCheckRightCloseness(I, &found[2], &shadow[2]);
  std::printf("crop_results=%d,%d,%d,%d\ncrop_found=%d,%d,%d,%d\nshadow=%d,%d,%d,%d\n", res[2], res[0], res[1],
              res[3], found[0], found[1], found[2], found[3], shadow[0], shadow[1], shadow[2], shadow[3]);
  std::printf("top=%d,%d\nleft=%d,%d\nright=%d,%d\nbottom=%d,%d\n", I->nBorderPos_T_X, I->nBorderPos_T_Y,
              I->nBorderPos_L_X, I->nBorderPos_L_Y, I->nBorderPos_R_X, I->nBorderPos_R_Y, I->nBorderPos_B_X,
              I->nBorderPos_B_Y);
  // The cut starts at zero for all sides and reads the border points left in I, so it must follow
  // the croppings.
  int cut[4] = {0, 0, 0, 0};
  const int c = cdcCutDarkBorder(0, I, nullptr, cut, 12, angle);
  std::printf("dark_cut_result=%d\ndark_cut=%d,%d,%d,%d\n", c, cut[0], cut[1], cut[2], cut[3]);
}

// The first rows of a page as the feed measures its background, then the
// page as one strip: background values, first rectangle, skew angle and crop.
// With OUT.pgm the visible edge plane is written too.
int Strip(const std::vector<std::string> &args) {
  Words w = Split(args);
  qvpnm::Image img;
  if (w.pos.empty() || w.pos.size() > 2 || !LoadCdcPage(w.pos[0], &img)) return 2;
  const int res = int(w.Int("res", 300));
  // By default 0.4 inch of rows: 120 at 300 dpi. The minimum keeps the view built from it inside a
  // page that is shorter than that.
  const int bgRows = std::min(img.height, int(w.Int("bg_rows", long(0.4 * res))));
  // The engine's state outlives a single call, so it is selected and reset before the pointers are
  // fetched and the settings below are written; a later reset could undo them.
  cdcSelectCSInfo(0);
  cdcResetCDC();
  CDCBackgroundInfo *pBg = cdcGetBackgroundInfo();
  CDCInputInfo *pIn = cdcGetInputInfo();
  CDCInfo *pInfo = cdcGetCDCInfo();
  pBg->nDoUseBackgroundLum = 1;
  // A gray page has no chrominance to measure, so that half of the background search is switched
  // on for colour pages only.
  pBg->nDoUseBackgroundChr = img.channels > 1;
  auto rows = Rows(img);
  const int seq = int(Order(img));
  int lp = 0;
  // The line-pair answer is an input of cdcFindBackgroundColor below, so it has to be worked out
  // first, on the same rows.
  cdcIsLinePairsBGImage(rows.data(), 8, img.channels, seq, img.width, bgRows, int(img.stride()), res, res, &lp);
  const CdcPadColour pad{};
  // The height is bgRows rather than the page height, which limits the background search to the
  // first rows although it is given the whole pixel buffer.
  const CdcScanView view{.layout = {.bits = 8,
                                    .bytesPerPixel = img.channels,
                                    .channelSeq = seq,
                                    .width = img.width,
                                    .height = bgRows,
                                    .stride = int(img.stride())},
                         .xResolution = res,
                         .yResolution = res};
  const CdcBackgroundSearch search{1, img.channels > 1, 1};
  // The page and its view are passed in both places. The side argument is 0, which is why index 0
  // of the per-side results is printed.
  const int bg = cdcFindBackgroundColor(pBg, pIn, 0, &search, lp, img.data.data(), img.data.data(), &view, &view, &pad);
  std::printf("background=%d\nline_pairs=%d\nlevel=%d\nlevel_left=%d\nlevel_right=%d\nlum_diff=%d\n"
              "wb_cb_step=%d\nwb_cr_step=%d\nchr_diff=%d\n",
              bg, pBg->IsLinePair[0], pBg->backgroundVal[0], pBg->backgroundValL[0], pBg->backgroundValR[0],
              pBg->backgroundLumDiff[0], pBg->backgroundWBCbStep[0], pBg->backgroundWBCrStep[0],
              pBg->backgroundChrDiff[0]);
  // These fields, like the background values found above, belong to structures handed to
  // cdcPreprocessing, so they must be set before that call.
  pIn->nXResolution = pIn->nYResolution = res;
  pIn->nIsFirstStrip = 1;
  long long bad = 0;
  CdcPreprocessSettings preSettings{};
  preSettings.dSideRange = w.Real("side_range", 0.06);
  CdcStripRows preRows{};
  preRows.rows = rows.data();
  preRows.nDepth = 8;
  preRows.nChannels = img.channels;
  preRows.nChannelSeq = seq;
  preRows.nWidth = img.width;
  // End line and height are equal, so this one strip reaches the last row and no further strip has
  // to follow.
  preRows.nEndLine = img.height;
  preRows.nHeight = img.height;
  preRows.nStride = int(img.stride());
  const int r = cdcPreprocessing(&bad, pBg, pIn, pInfo, &preSettings, &preRows);
  std::printf("preprocessing=%d\nbad_columns=%lld\nrect=%d,%d,%d,%d\n", r, bad, pInfo->nDocPos_Left,
              pInfo->nDocPos_Top, pInfo->nDocPos_Right, pInfo->nDocPos_Bottom);
  double angle = 0;
  int got = 0;
  // The skew search needs the sample that preprocessing leaves in pInfo; without it angle stays 0
  // and got stays 0. The mask 0xF0 is 0xC0 with two more bits, added when horizontal detection is
  // on for side 0. The length of 0.05 inch is 5 pixels at a sample resolution of 100.
  if (r == CDC_OK)
    got = cdcGetSkewedAngle(pBg->nDoDetectHorizontal[0] ? 0xF0 : 0xC0, pInfo, int(pInfo->SampleResolution * 0.05),
                            &angle, 2, 3, 0.1f, int(w.Int("min_vote_length", 108)));
  std::printf("angle_found=%d\nangle=%.1f\n", got, angle);
  if (r == CDC_OK) PrintCrop(pInfo, angle);
  // Only a negative result counts as failure. Any other result than CDC_OK leaves out the skew
  // search and the crop lines but does not by itself change the exit code.
  int rc = r < 0 ? 1 : 0;
  if (w.pos.size() == 2 && pInfo->pEdgeOrigin) {
    qvpnm::Image edge = qvpnm::Make(pInfo->SampleWidth, pInfo->SampleHeight, 1);
    // Copied row by row because the plane's step may differ from its width. The 64-bit product
    // keeps the row offset from overflowing an int.
    for (int y = 0; y < edge.height; y++)
      std::copy(pInfo->pEdgeOrigin + int64_t(y) * pInfo->nEdgeStep,
                pInfo->pEdgeOrigin + int64_t(y) * pInfo->nEdgeStep + edge.width, edge.row(y));
    if (!qvpnm::Write(w.pos[1], edge)) rc = 1;
  }
  // Comes after the edge plane has been written, since that plane is reached through the engine's
  // own structure.
  cdcResetCDC();
  return rc;
}

// One feed of the page through the module entry, with the command's settings.
long FeedPage(const Words &w, const qvpnm::Image &img, std::vector<uint8_t *> &rows, long *request, long *width,
              long *height, long *status, float *angle) {
  // One res value serves both axes.
  const long res = w.Int("res", 300);
  // The request gets a place for the bad pixel count, but the count is dropped when this function
  // returns.
  long bad = 0;
  const int page = int(w.Int("page", 1)), rear = int(w.Int("rear", 0));
  // A single shadow key sets all four margins.
  const long shadow = w.Int("shadow", 0);
  // Bits per pixel cover all channels, 8 for gray and 24 for RGB. The result pointers lead
  // straight to the caller's variables, so Feed and Crop can print them after the call; on failure
  // they still hold the caller's starting values unless the engine wrote to them.
  CDCContArgs a{CDCCropRequest{
      .wVID = uint16_t(w.Int("vid", 0)),
      .wPID = uint16_t(w.Int("pid", 0)),
      .nIsRearSide = rear,
      .nIsFirstDoc = 1,
      .nDoCropping = int(w.Int("crop", 1)),
      .nDoDeskewing = int(w.Int("deskew", 1)),
      .nDoKeepShadow = int(w.Int("keep_shadow", 0)),
      .nDoErodeDarkBorder = int(w.Int("erode", 0)),
      .nIsPageMode = page,
      .nBGColor = 255,
      .nDoUseBackgroundLum = 1,
      .nDoUseBackgroundChr = 1,
      .lSrcBitsPerPixel = 8L * img.channels,
      .lSrcChannelSeq = long(Order(img)),
      .lSrcWidth = img.width,
      .lSrcHeight = img.height,
      .lSrcBytesPerLine = long(img.stride()),
      .lXResolution = res,
      .lYResolution = res,
      .lResolutionUnit = 300,
      .lShadow_Top = shadow,
      .lShadow_Bottom = shadow,
      .lShadow_Left = shadow,
      .lShadow_Right = shadow,
      .lOrientationAngle = w.Int("rotation", 0),
      .plBadPixelsCount = &bad,
      .pfSkewedAngle = angle,
      .plSrcRequestLines = request,
      .plDstWidth = width,
      .plDstHeight = height,
      .plStatus = status,
  }};
  a.lEOPGap = 10;  // lines between pages: only logged
  return cdcCropDeskewCont_2D(rows.data(), &a);
}

int Feed(const std::vector<std::string> &args) {
  Words w = Split(args);
  qvpnm::Image img;
  if (w.pos.size() != 1 || !LoadCdcPage(w.pos[0], &img)) return 2;
  auto rows = Rows(img);
  cdcSelectCSInfo(0);
  cdcResetCDC();
  long request = 0, width = 0, height = 0, status = 0;
  float angle = 0;
  const long message = FeedPage(w, img, rows, &request, &width, &height, &status, &angle);
  std::printf("message=%ld\nstatus=%ld\nangle=%.1f\nrequest_lines=%ld\nwidth=%ld\nheight=%ld\n", message, status,
              double(angle), request, width, height);
  // Ends the page's state, as nothing reads the fed page here; Crop does the same only after its
  // read.
  cdcResetCDC();
  return message < 0 ? 1 : 0;
}

// Feed and read of one page: the cropped, deskewed page.
int Crop(const std::vector<std::string> &args) {
  Words w = Split(args);
  qvpnm::Image img;
  if (w.pos.size() != 2 || !LoadCdcPage(w.pos[0], &img)) return 2;
  auto rows = Rows(img);
  cdcSelectCSInfo(0);
  cdcResetCDC();
  long request = 0, width = 0, height = 0, status = 0;
  float angle = 0;
  // No reset may come between this feed and the read below: the read works from what the engine
  // kept of the feed.
  long message = FeedPage(w, img, rows, &request, &width, &height, &status, &angle);
  uint8_t *dst = nullptr;
  if (message >= 0) {
    const long res = w.Int("res", 300);
    // Bits, channel order, size and resolution repeat what FeedPage sent, so feed and read
    // describe the same page. The read writes its own width and height over those of the feed.
    const CDCReadRequest readReq = {.bitsPerPixel = 8L * img.channels,
                                    .srcChannelSeq = long(Order(img)),
                                    .dstChannelSeq = long(Order(img)),
                                    .width = img.width,
                                    .height = img.height,
                                    .heightReq = 0,
                                    .srcBytesPerLine = long(img.stride()),
                                    .xResolution = res,
                                    .yResolution = res,
                                    .irSrc = nullptr,
                                    .irSrcReq = nullptr,
                                    .irDst = nullptr,
                                    .irSrcBytesPerLine = 0,
                                    .doFixedSizeCrop = 0,
                                    .detectedDocType = nullptr,
                                    .dstWidth = &width,
                                    .dstHeight = &height,
                                    .status = &status};
    // The read's message replaces the feed's, so the printed code belongs to the last step that
    // ran. After a failed feed this step is skipped and dst stays null.
    message = cdcReadImage_2D(rows.data(), nullptr, &dst, &readReq);
  }
  std::printf("message=%ld\nstatus=%ld\nangle=%.2f\nwidth=%ld\nheight=%ld\n", message, status, double(angle),
              width, height);
  // Starts as failure, and only a page that was read and written clears it.
  int rc = 1;
  if (message >= 0 && dst) {
    qvpnm::Image out = qvpnm::Make(int(width), int(height), img.channels);
    // The byte count comes from the new image, so dst must hold at least that many bytes, in rows
    // laid out as Make lays them out.
    std::memcpy(out.data.data(), dst, out.data.size());
    rc = qvpnm::Write(w.pos[1], out) ? 0 : 1;
  }
  // Tested apart from the message, so a buffer handed out by a failing read is released too.
  if (dst) FreeMemory(dst);
  cdcResetCDC();
  return rc;
}

// Fixed-size crop of a page: mode 0 a document of given size, 1 the ID card,
// 3 the ID card with its border; the box (and the cut page when asked).
int FixedSize(const std::vector<std::string> &args) {
  Words w = Split(args);
  qvpnm::Image img;
  if (w.pos.empty() || w.pos.size() > 2 || !LoadCdcPage(w.pos[0], &img)) return 2;
  const long res = w.Int("res", 300), mode = w.Int("mode", 0);
  uint8_t *dst = nullptr;
  long width = 0, height = 0, status = 0;
  const CdcFixedSizeSource page{
      img.data.data(), 8L * img.channels, long(Order(img)), img.width, img.height, long(img.stride()), res, res};
  // One border key fills both border fields, so they cannot be set apart from here. The default
  // sides, 3.37 by 2.13, are those of an ID card in inches.
  const CdcFixedSizeDoc doc{w.Real("long", 3.37), w.Real("short", 2.13), w.Real("border", 0.3), w.Real("border", 0.3)};
  CdcFixedSizeOutput how{};
  how.dstChannelSeq = long(Order(img));
  // Yields the cut page and its size. The box itself is not among its outputs, which is why the
  // search runs once more below with the same document and mode.
  const long message = cdcLaminatorFixedSize(&page, &doc, mode, &how, &dst, &width, &height, &status);
  const CdcScanView view{.layout = {.bits = 8,
                                    .bytesPerPixel = img.channels,
                                    .channelSeq = int(Order(img)),
                                    .width = img.width,
                                    .height = img.height,
                                    .stride = int(img.stride())},
                         .xResolution = int(res),
                         .yResolution = int(res)};
  CdcFixedSizeFound box{};
  // Supplies only the printed result, found, type, x and y; the width and height printed beside
  // them come from the first call.
  const int r = PMLaminatorFixedSize(img.data.data(), &view, &doc, int(mode), nullptr, &box);
  std::printf("message=%ld\nstatus=%ld\nresult=%d\nfound=%d\ntype=%d\nx=%d\ny=%d\nwidth=%ld\nheight=%ld\n", message,
              status, r, box.doGetDoc, box.docType, box.x, box.y, width, height);
  // The exit code follows the first call's message and, if a page is written, the write; a poor
  // result from the second call shows only in the output.
  int rc = message < 0 ? 1 : 0;
  // Without an output path the command is a pure report, and the cut page is simply released
  // below.
  if (rc == 0 && dst && w.pos.size() == 2) {
    qvpnm::Image out = qvpnm::Make(int(width), int(height), img.channels);
    std::memcpy(out.data.data(), dst, out.data.size());
    rc = qvpnm::Write(w.pos[1], out) ? 0 : 1;
  }
  if (dst) FreeMemory(dst);
  return rc;
}

}  // namespace

QV_PMTOOL_COMMAND("cdc-fixed-size",
                  "IN.pnm [OUT.pnm] [res=300 mode=0|1|3 long=3.37 short=2.13 border=0.3]: box of a document of "
                  "known size (mode 0) or of the ID card (1, 3 with border), type and the cut page",
                  FixedSize);
QV_PMTOOL_COMMAND("cdc-feed",
                  "IN.pnm [res=300 page=1 rear=0 crop=1 deskew=1 keep_shadow=0 shadow=0 erode=0 rotation=0 vid pid]: "
                  "one feed of the continuous crop: codes, angle, lines asked for, output size",
                  Feed);
// FeedPage reads the keys for both commands, so each cdc-feed key works here as well, and a key
// added there reaches both.
QV_PMTOOL_COMMAND("cdc-crop",
                  "IN.pnm OUT.pnm [res=300 crop=1 deskew=1 rotation=0 ...as cdc-feed]: the page cropped and deskewed",
                  Crop);
QV_PMTOOL_COMMAND("cdc-fill-bad-pixels", "IN.pnm OUT.pnm [res=300 adaptive=0 region=0]: repair stuck columns",
                  FillBadPixels);
QV_PMTOOL_COMMAND("cdc-bad-pixels",
                  "IN.pnm [res=300 page=1 adaptive=0 region=0 side_flag=1 side_range=0 left_skip right_skip "
                  "threshold=12]: stuck column groups and unusable columns",
                  BadPixels);
QV_PMTOOL_COMMAND("cdc-calibration-line", "IN.pnm [res=300 bg=20 step=8 first=1]: calibration line columns",
                  CalibrationLine);
QV_PMTOOL_COMMAND("cdc-resize", "IN.pnm OUT.pgm [factor=3 kind=lum|rgb|chr cb=0 cr=0]: working image", Resize);
QV_PMTOOL_COMMAND("cdc-scan-area", "IN.pnm [res=300 from_bottom=0 first_line=0]: scan height of page mode",
                  ScanArea);
// Int accepts the 0x form, so the keys can be typed in hexadecimal or decimal.
QV_PMTOOL_COMMAND("cdc-model-series", "[vid=0x.. pid=0x..]: model series of a scanner key", ModelSeries);
// The 0.4in shown for bg_rows describes the default only. The key itself is a count of rows:
// bg_rows=120 is right for 0.4 inch at 300 dpi, while the text 0.4in would be read as 0.
QV_PMTOOL_COMMAND("cdc-strip",
                  "IN.pnm [EDGES.pgm] [res=300 bg_rows=0.4in side_range=0.06 min_vote_length=108]: background, "
                  "first rectangle, skew angle, side points and dark-border cut of a page",
                  Strip);
