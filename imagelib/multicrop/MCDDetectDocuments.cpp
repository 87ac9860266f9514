// The detection chain of the multi-crop run, from the working gray page to the
// traced documents.
#include "multicrop/MCDDetectDocuments.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "multicrop/MCDDetect.h"
#include "multicrop/MCDPipeline.h"
#include "multicrop/MCDUnits.h"

void MCDDetection::ReleaseImages() {
  MCDFreeAndClear(&scale);
  MCDFreeAndClear(&mark);
  MCDFreeAndClear(&erosion);
}

void MCDDetection::Swap(MCDDetection &o) {
  std::swap(boundaryResult, o.boundaryResult), std::swap(found, o.found), std::swap(markLevel, o.markLevel);
  std::swap(message, o.message);
  for (auto p : {&MCDDetection::max_x, &MCDDetection::max_y, &MCDDetection::min_x, &MCDDetection::min_y,
                 &MCDDetection::area_color, &MCDDetection::str_x, &MCDDetection::str_y, &MCDDetection::end_x,
                 &MCDDetection::end_y})
    std::swap(this->*p, o.*p);
  for (auto p : {&MCDDetection::point_x, &MCDDetection::point_y, &MCDDetection::theta, &MCDDetection::slope,
                 &MCDDetection::intercept})
    std::swap(this->*p, o.*p);
  for (auto p : {&MCDDetection::scale, &MCDDetection::reduce, &MCDDetection::mark, &MCDDetection::erosion})
    std::swap(this->*p, o.*p);
}

MCDDetection::~MCDDetection() {
  ReleaseImages();
  MCDFreeAndClear(&reduce);
  for (int **p : {&max_x, &max_y, &min_x, &min_y, &area_color, &str_x, &str_y, &end_x, &end_y}) MCDReleaseBuffer(p);
  for (double **p : {&point_x, &point_y, &theta, &slope, &intercept}) MCDFreeAndClear(p);
}

namespace {

// Touching documents on a white lid: a neck narrower than twice this radius
// parts two areas whose cores (what lies farther from the lid) are squares of
// this side or more; a document is at least 10 mm across.
constexpr double kNeckRadiusMm = 4.0;
constexpr double kMinCoreSideMm = 4.0;
// Documents side by side on any lid: the pockets at both ends of their
// junction are this deep or more; each part is a document 10 mm across or more.
constexpr double kMinPocketDepthMm = 2.0;
constexpr double kMinPartSideMm = 10.0;

// Marks along all four edges of the test area: a document fills the page.
bool PageFilled(const uint8_t *mark, uint64_t rw, uint64_t rh) {
  const uint64_t lw = rw + 2;
  uint64_t s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  for (uint64_t y = 1; y <= rh; ++y) s1 += mark[y * lw + 1], s2 += mark[y * lw + rw];
  for (uint64_t x = 1; x <= rw; ++x) s3 += mark[lw + x], s4 += mark[rh * lw + x];
  const int m1 = int(s1 / rh), m2 = int(s2 / rh), m3 = int(s3 / rw), m4 = int(s4 / rw);
  MDBG(1, "", "", "\n[%s:%d] \nsum1: %d\nsum2: %d\nsum3: %d\nsum4: %d\n", PM_SOURCE_FILE, __LINE__, m1, m2, m3, m4);
  return m1 > 250 && m2 > 250 && m3 > 250 && m4 > 250;
}

// Working coordinates of a page scaled up back to page pixels: its working
// pixels' centres lie where the page's do, so corners stay exact, a crop box,
// as on any page, holds the whole page pixels inside its sides (start and end
// rounded inward; a side short of its document's edge reaches it later) and
// the page-axis box holds the corners.
void ScaleUpBack(const MCDDetectRequest &req, MCDDetection *d) {
  const double fx = req.caller.f300X, fy = req.caller.f300Y;
  for (int i = 0; i < d->found; ++i) {
    d->str_x[i] = int(std::ceil(d->str_x[i] * fx)), d->end_x[i] = int(std::floor(d->end_x[i] * fx));
    d->str_y[i] = int(std::ceil(d->str_y[i] * fy)), d->end_y[i] = int(std::floor(d->end_y[i] * fy));
    d->min_x[i] = int(std::floor(d->min_x[i] * fx)), d->max_x[i] = int(std::ceil(d->max_x[i] * fx));
    d->min_y[i] = int(std::floor(d->min_y[i] * fy)), d->max_y[i] = int(std::ceil(d->max_y[i] * fy));
    for (int k = 0; k < 4; ++k) d->point_x[4 * i + k] *= fx, d->point_y[4 * i + k] *= fy;
  }
}

// Working coordinates of a scaled page back to page pixels.
void ScaleBack(const MCDDetectRequest &req, MCDDetection *d) {
  if (req.caller.f300X < 1 || req.caller.f300Y < 1) return ScaleUpBack(req, d);
  for (int i = 0; i < d->found; ++i) {
    for (int *v : {&d->str_x[i], &d->end_x[i], &d->min_x[i], &d->max_x[i]}) *v = int(*v * req.caller.f300X);
    for (int *v : {&d->str_y[i], &d->end_y[i], &d->min_y[i], &d->max_y[i]}) *v = int(*v * req.caller.f300Y);
    for (int k = 0; k < 4; ++k) {
      d->point_x[4 * i + k] = std::trunc(req.caller.f300X * d->point_x[4 * i + k]);
      d->point_y[4 * i + k] = std::trunc(req.caller.f300Y * d->point_y[4 * i + k]);
    }
  }
}

void LogDocuments(const MCDDetection &d) {
  for (int i = 0; i < d.found; ++i) {
    MDBG(1, "", "",
         "\n[%s:%d] \nBoundary_parameter: min_x[%d] =  %d\nBoundary_parameter: max_x[%d] =  %d\nBoundary_parameter: "
         "min_y[%d] =  %d\nBoundary_parameter: max_y[%d] =  %d\n",
         PM_SOURCE_FILE, __LINE__, i, d.min_x[i], i, d.max_x[i], i, d.min_y[i], i, d.max_y[i]);
    for (int k = 0; k < 4; ++k)
      MDBG(1, "", "", "\n[%s:%d] \nBoundary_parameter: point_x[%d] =  %f\nBoundary_parameter: point_y[%d] =  %f\n",
           PM_SOURCE_FILE, __LINE__, 4 * i + k, d.point_x[4 * i + k], 4 * i + k, d.point_y[4 * i + k]);
    MDBG(1, "", "",
         "\n[%s:%d] \nBoundary_parameter: str_x[%d] =  %d\nBoundary_parameter: str_y[%d] =  %d\nBoundary_parameter: "
         "end_x[%d] =  %d\nBoundary_parameter: end_y[%d] =  %d\n",
         PM_SOURCE_FILE, __LINE__, i, d.str_x[i], i, d.str_y[i], i, d.end_x[i], i, d.end_y[i]);
    MDBG(1, "", "",
         "\n[%s:%d] \nBoundary_parameter: angle[%d] =  %f\nBoundary_parameter: slope[%d] =  %f\nBoundary_parameter: "
         "intercept[%d] =  %f\n",
         PM_SOURCE_FILE, __LINE__, i, d.theta[i], i, d.slope[i], i, d.intercept[i]);
  }
}

// On a white lid nothing lies between documents that touch (on a dark bed
// their shadows part them): cut each such area at its neck.
void SplitTouching(const MCDDetectRequest &req, uint8_t *mark, uint64_t lw, uint64_t lh) {
  const double labelDpi = std::min(100.0, double(req.work.resX));  // the test area's
  const int neck = std::max(1, int(std::lround(kNeckRadiusMm * labelDpi / kMCDMmPerInch)));
  const long core = std::lround(kMinCoreSideMm * labelDpi / kMCDMmPerInch);
  const int cleared = MCDSplitTouching(mark, long(lw), long(lh), neck, core * core);
  MDBG(1, "", "", "\n[%s:%d] \ntouching documents parted: %d pixels cleared\n", PM_SOURCE_FILE, __LINE__, cleared);
}

// Documents laid side by side join along a stretch of side on every lid (a
// dark bed's shadow is gone where their edges meet): cut such an area between
// the pockets at the ends of the junction.
void SplitJoined(const MCDDetectRequest &req, uint8_t *mark, uint64_t lw, uint64_t lh) {
  const double labelDpi = std::min(100.0, double(req.work.resX));  // the test area's
  const int depth = std::max(1, int(std::lround(kMinPocketDepthMm * labelDpi / kMCDMmPerInch)));
  const long side = std::lround(kMinPartSideMm * labelDpi / kMCDMmPerInch);
  const int cuts = MCDSplitJoined(mark, long(lw), long(lh), depth, side * side);
  MDBG(1, "", "", "\n[%s:%d] \ndocuments side by side parted: %d cuts\n", PM_SOURCE_FILE, __LINE__, cuts);
}

MCDDetectStatus Fail(MCDDetection *d, MCDDetectStatus s, const char *text) {
  d->message = text;
  return s;
}

}  // namespace

MCDDetectStatus MCDDetectDocuments(const MCDDetectRequest &req, MCDDetection *d) {
  // Test area at 100 dpi.
  MCDScaledSize scaled{};
  MCDTestArea area{};
  if (MCDScaleImage(MCDGrayPage{req.work.gray, req.work.width, req.work.height}, req.work.resX, req.work.resY,
                    &d->scale, &scaled, req.context.memory) != 0)
    return Fail(d, MCDDetectStatus::NoMemory, "Memory allocate fail (scale_image) !");
  MDBG(1, "", "", "\n[%s:%d] \nscale_Width:  %d\nscale_Height: %d\nScaleRatio_X: %f\nScaleRatio_Y: %f\n",
       PM_SOURCE_FILE, __LINE__, int(scaled.width), int(scaled.height), scaled.ratioX, scaled.ratioY);
  // All four margins 0 (settings of a caller) keep the whole 100-dpi image, framed the same way.
  const MCDMarginsMm margins{req.distances.upMm / scaled.ratioY, req.distances.downMm / scaled.ratioY,
                             req.distances.leftMm / scaled.ratioX, req.distances.rightMm / scaled.ratioX};
  const int rr = MCDReduceTestArea(MCDGrayPage{d->scale, scaled.width, scaled.height}, margins, req.work.resX,
                                   req.work.resY, &d->reduce, &area);
  if (rr == 2) return Fail(d, MCDDetectStatus::NoMemory, "Memory allocate fail (reduce_image) !");
  if (rr != 0) return Fail(d, MCDDetectStatus::InputError, "Input variable error!");
  MDBG(1, "", "", "\n[%s:%d] \nReduce_width: %d\nReduce_height: %d\n", PM_SOURCE_FILE, __LINE__, int(area.width),
       int(area.height));
  const uint64_t lw = area.width + 2, lh = area.height + 2;

  // Marking.
  d->mark = static_cast<uint8_t *>(AllocateMemory64(nullptr, lw * lh, PM_ALLOC_ZERO));
  if (!d->mark) return Fail(d, MCDDetectStatus::NoMemory, "Memory allocate fail (Mark_background_image) ! ");
  MCDMarkLevels levels{kMCDLightBedLevel, 0, 0};
  int markResult = 0;
  // A white lid takes the light-bed road under every option: its marking, and the
  // boundary following and edge partition as for option 20 (the run hands out by
  // its own option from the boxes and angles found).
  const bool whiteBed = MCDIsLightBed(req.context.ni->InImage.BackgroundColor);
  if (whiteBed) {
    levels.threshold = MCDMarkLightBed(d->reduce, area.width, area.height, d->mark, req.mode.backgroundIn,
                                       req.mode.lightBedContrast, req.mode.lightBedLid);
  } else {
    markResult = MCDMarkBackground(d->reduce, long(area.width), long(area.height), d->mark, req.mode.idCardMode,
                                   req.context.ni, &levels, req.mode.lid);
  }
  d->markLevel = levels.threshold;
  MDBG(1, "", "", "\n[%s:%d] \nMarkBackReturn_value: %d\n", PM_SOURCE_FILE, __LINE__, markResult);
  if (markResult != 0) return Fail(d, MCDDetectStatus::MarkFailed, "Return original image(may be not black background)!");
  MDBG(1, "", "", "\n[%s:%d] \nMarkBack_W: %d\nMarkBack_H: %d\n", PM_SOURCE_FILE, __LINE__, int(lw), int(lh));
  if (PageFilled(d->mark, area.width, area.height))
    return Fail(d, MCDDetectStatus::PageFilled, "Return original image(document may be filled all image)! ");

  // Morphology; the test-area buffer becomes the dilation output, then the label plane.
  memset(d->reduce, 0, lw * lh);
  MCDDilation(d->mark, long(lw), long(lh), d->reduce);
  d->erosion = static_cast<uint8_t *>(AllocateMemory64(nullptr, lw * lh, PM_ALLOC_ZERO));
  if (!d->erosion) return Fail(d, MCDDetectStatus::NoMemory, "Memory allocate fail (Erosion_image) ! ");
  MCDErosion(d->reduce, long(lw), long(lh), d->erosion);
  if (whiteBed) SplitTouching(req, d->erosion, lw, lh);
  SplitJoined(req, d->erosion, lw, lh);
  memset(d->reduce, 0, lw * lh);
  uint8_t *label = d->reduce;

  auto boundary = whiteBed ? MCDBoundaryFollowingAlgorithm_ForWhiteBackground : MCDBoundaryFollowingAlgorithm;
  MCDBoundaryRequest r{};
  r.labels.Erosion_image = d->erosion, r.labels.label_width = int(lw), r.labels.label_height = int(lh), r.labels.label_image = label;
  r.raw.raw_image = req.work.gray, r.raw.raw_width = long(req.work.width), r.raw.raw_height = long(req.work.height);
  r.scaled.scale_image = d->scale, r.scaled.scale_Width = long(scaled.width), r.scaled.scale_Height = long(scaled.height);
  r.area.ScaleRatio_X = scaled.ratioX, r.area.ScaleRatio_Y = scaled.ratioY;
  r.area.left_reduce = area.cutLeft, r.area.up_reduce = area.cutTop, r.area.right_reduce = area.cutRight,
  r.area.down_reduce = area.cutBottom;
  r.run.between_two_doc_dist_mm = req.distances.betweenMm;
  r.raw.resolution_X = req.work.resX, r.raw.resolution_Y = req.work.resY;
  r.run.option = whiteBed ? 20 : req.mode.option, r.run.background_in = req.mode.backgroundIn,
  r.run.IsSingleDoc = req.mode.isFlatbed;
  r.adjust.AdjCrop_Top = req.adjust.top, r.adjust.AdjCrop_Bottom = req.adjust.bottom, r.adjust.AdjCrop_Left = req.adjust.left;
  r.adjust.AdjCrop_Right = req.adjust.right;
  r.marking.mark_mode = req.mode.idCardMode, r.marking.background_level = levels.threshold, r.run.IsIDCard = req.mode.isIDCard,
  r.run.pNi = req.context.ni;
  r.marking.Diff_gradient_upper = levels.upper, r.marking.Diff_gradient = levels.lower;
  // The white lid's own road for a page scaled down from a fine scan (not one scaled up).
  r.scaling.IsWhiteBackground = whiteBed && req.caller.isScale && req.caller.f300X > 1 ? 1 : 0;
  r.run.flag_min_contour = 0;
  r.memory.memory_size = req.context.memory, r.memory.max_memory_size = req.context.maxMemory;
  r.lists.max_x = &d->max_x, r.lists.max_y = &d->max_y, r.lists.min_x = &d->min_x, r.lists.min_y = &d->min_y, r.lists.area_color = &d->area_color;
  r.lists.str_x = &d->str_x, r.lists.str_y = &d->str_y, r.lists.end_x = &d->end_x, r.lists.end_y = &d->end_y;
  r.lists.point_x = &d->point_x, r.lists.point_y = &d->point_y, r.lists.theta = &d->theta, r.lists.slope = &d->slope;
  r.lists.intercept = &d->intercept, r.lists.area_num = &d->found;
  const int br = boundary(r);
  d->boundaryResult = br;
  if (br == 0 && req.caller.isScale) ScaleBack(req, d);
  MDBG(1, "", "",
       "\n[%s:%d] \nBoundary_return_value: %d\nBoundary_parameter: DocOutNumber =  %d\nlabel_width =  %d\nlabel_height "
       "=  %d\n",
       PM_SOURCE_FILE, __LINE__, br, d->found, int(lw), int(lh));
  if (req.context.debugWord != 0 && br == 0) LogDocuments(*d);
  const int labelRes = req.caller.resX >= 100 ? 100 : req.caller.resX;
  MDBG_IMG(0, label, int(lw), int(lh), int(lw), 2, labelRes, req.caller.resX >= 100 ? 100 : req.caller.resY,
           "MCD_label_image.tif");
  d->ReleaseImages();
  return MCDDetectStatus::Traced;
}

MCDPageRequest::MCDPageRequest(const MCDPageSettings &s) {
  std::memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.BackgroundColor = uint8_t(s.bed.backgroundColor);
  request =
      MCDDetectRequest{.work = {.gray = s.gray, .width = s.width, .height = s.height, .resX = s.dpi, .resY = s.dpi},
                       .caller = {.resX = s.dpi, .resY = s.dpi, .isScale = 0, .f300X = 0, .f300Y = 0},
                       .distances = {.upMm = s.search.marginMm,
                                     .downMm = s.search.marginMm,
                                     .leftMm = s.search.marginMm,
                                     .rightMm = s.search.marginMm,
                                     .betweenMm = s.search.betweenMm},
                       .adjust = s.adjust,
                       .mode = {.option = s.bed.option,
                                .backgroundIn = 0,
                                .isFlatbed = s.search.singleDoc,
                                .idCardMode = 0,
                                .isIDCard = s.search.isIDCard,
                                .lightBedContrast = 0,
                                .lightBedLid = 0,
                                .lid = nullptr},
                       .context = {.ni = &ni, .debugWord = 0, .memory = &memory, .maxMemory = &maxMemory}};
}
