// The module's detection chain seen by the tests: settings of a gray page in,
// the traced documents out; and one boundary-following call with its lists.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/PMMemory.h"
#include "multicrop/MCDDetect.h"
#include "multicrop/MCDDetectDocuments.h"
#include "multicrop/MCDPipeline.h"

namespace mcdchain {

struct Bed {
  int backgroundColor = 0;  // the record's input background level: 0 black, 200 or more white
  int option = 0;           // 20 with a white bed selects the white-bed boundary following
};

struct Document {
  int min_x, min_y, max_x, max_y;  // raw page pixels
  int str_x, str_y, end_x, end_y;  // crop box in the document frame
  double theta;                    // radians
  double px[4], py[4];             // corners, raw page pixels
};

struct Result {
  int code = -1;  // boundary following: 0 found, 1 none, 2 no memory; -1 the chain stopped before it
  int markLevel = 0;
  std::vector<Document> docs;
};

struct Options {
  int resolution = 100;
  Bed bed;
  double marginMm = 2;
  double betweenMm = 0;
  uint8_t singleDoc = 0;
  int idCard = 0;
  int adjTop = 0, adjBottom = 0, adjLeft = 0, adjRight = 0;
};

// Owns the per-document lists of one boundary-following call.
struct Lists {
  int *max_x = nullptr, *max_y = nullptr, *min_x = nullptr, *min_y = nullptr, *area_color = nullptr;
  int *str_x = nullptr, *str_y = nullptr, *end_x = nullptr, *end_y = nullptr;
  double *point_x = nullptr, *point_y = nullptr, *theta = nullptr, *slope = nullptr, *intercept = nullptr;
  int count = 0;
  Lists() = default;
  Lists(const Lists &) = delete;
  Lists &operator=(const Lists &) = delete;
  ~Lists() {
    for (void *p : {(void *)max_x, (void *)max_y, (void *)min_x, (void *)min_y, (void *)area_color, (void *)str_x,
                    (void *)str_y, (void *)end_x, (void *)end_y, (void *)point_x, (void *)point_y, (void *)theta,
                    (void *)slope, (void *)intercept})
      if (p) FreeMemory(p);
  }
  bool allEmpty() const {
    return !max_x && !max_y && !min_x && !min_y && !area_color && !str_x && !str_y && !end_x && !end_y &&
           !point_x && !point_y && !theta && !slope && !intercept;
  }
};

// The arguments of one boundary-following call beyond the images.
struct Call {
  double ratioX = 1, ratioY = 1, left = 0, up = 0, right = 0, down = 0;
  double betweenMm = 0;
  int option = 0, resX = 100, resY = 100;
  const uint8_t *raw = nullptr;
  long rawW = 0, rawH = 0;
  uint64_t memory = 0, memoryPeak = 0;
  int backgroundIn = 0;
  uint8_t singleDoc = 0;
  const uint8_t *scale = nullptr;
  long scaleW = 0, scaleH = 0;
  int adjTop = 0, adjBottom = 0, adjLeft = 0, adjRight = 0;
  int markMode = 0, level = 0, idCard = 0, upper = 0, lower = 0, white = 0, minContour = 0;
  NIDATA ni{};

  // The variant the pipeline chooses: option 20 on a light bed is the white-bed one.
  int Run(const uint8_t *erosion, int lw, int lh, uint8_t *label, Lists *l) {
    auto fn = (option == 20 && ni.InImage.BackgroundColor >= 200) ? MCDBoundaryFollowingAlgorithm_ForWhiteBackground
                                                                   : MCDBoundaryFollowingAlgorithm;
    MCDBoundaryRequest r{};
    r.labels.Erosion_image = erosion, r.labels.label_width = lw, r.labels.label_height = lh, r.labels.label_image = label;
    r.raw.raw_image = raw, r.raw.raw_width = rawW, r.raw.raw_height = rawH;
    r.scaled.scale_image = scale, r.scaled.scale_Width = scaleW, r.scaled.scale_Height = scaleH;
    r.area.ScaleRatio_X = ratioX, r.area.ScaleRatio_Y = ratioY;
    r.area.left_reduce = left, r.area.up_reduce = up, r.area.right_reduce = right, r.area.down_reduce = down;
    r.run.between_two_doc_dist_mm = betweenMm;
    r.raw.resolution_X = resX, r.raw.resolution_Y = resY, r.run.option = option, r.run.background_in = backgroundIn;
    r.run.IsSingleDoc = singleDoc;
    r.adjust.AdjCrop_Top = adjTop, r.adjust.AdjCrop_Bottom = adjBottom, r.adjust.AdjCrop_Left = adjLeft, r.adjust.AdjCrop_Right = adjRight;
    r.marking.mark_mode = markMode, r.marking.background_level = level, r.run.IsIDCard = idCard, r.run.pNi = &ni;
    r.marking.Diff_gradient_upper = upper, r.marking.Diff_gradient = lower, r.scaling.IsWhiteBackground = white;
    r.run.flag_min_contour = minContour, r.memory.memory_size = &memory, r.memory.max_memory_size = &memoryPeak;
    r.lists.max_x = &l->max_x, r.lists.max_y = &l->max_y, r.lists.min_x = &l->min_x, r.lists.min_y = &l->min_y, r.lists.area_color = &l->area_color;
    r.lists.str_x = &l->str_x, r.lists.str_y = &l->str_y, r.lists.end_x = &l->end_x, r.lists.end_y = &l->end_y;
    r.lists.point_x = &l->point_x, r.lists.point_y = &l->point_y, r.lists.theta = &l->theta, r.lists.slope = &l->slope;
    r.lists.intercept = &l->intercept, r.lists.area_num = &l->count;
    return fn(r);
  }
};

// The page is its own working image (no 300-dpi step), margins on every side.
inline Result Detect(const uint8_t *gray, long width, long height, const Options &o) {
  Result res;
  MCDPageRequest page(MCDPageSettings{
      .gray = gray,
      .width = uint64_t(width),
      .height = uint64_t(height),
      .dpi = uint16_t(o.resolution),
      .bed = {.backgroundColor = o.bed.backgroundColor, .option = o.bed.option},
      .search = {.marginMm = o.marginMm, .betweenMm = o.betweenMm, .singleDoc = o.singleDoc, .isIDCard = o.idCard},
      .adjust = {.top = o.adjTop, .bottom = o.adjBottom, .left = o.adjLeft, .right = o.adjRight}});
  MCDDetection d;
  const MCDDetectStatus status = MCDDetectDocuments(page.request, &d);
  res.markLevel = d.markLevel;
  if (status != MCDDetectStatus::Traced) return res;
  res.code = d.boundaryResult;
  for (int i = 0; res.code == 0 && i < d.found; ++i) {
    Document doc{.min_x = d.min_x[i],
                 .min_y = d.min_y[i],
                 .max_x = d.max_x[i],
                 .max_y = d.max_y[i],
                 .str_x = d.str_x[i],
                 .str_y = d.str_y[i],
                 .end_x = d.end_x[i],
                 .end_y = d.end_y[i],
                 .theta = d.theta[i],
                 .px = {},
                 .py = {}};
    for (int k = 0; k < 4; ++k) doc.px[k] = d.point_x[4 * i + k], doc.py[k] = d.point_y[4 * i + k];
    res.docs.push_back(doc);
  }
  return res;
}

}  // namespace mcdchain
