// The detection chain as the multi-crop pipeline runs it, for the test tool
// and the tests: a gray page is scaled to the 100-dpi test area, its margins
// are cut, the background is marked, the mark image closed and the documents
// traced and measured. Header only: qv-pmtool and the module tests share it.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/PMMemory.h"
#include "multicrop/MCDDetect.h"
#include "multicrop/MCDPipeline.h"
#include "toolkit/PMScaling.h"

namespace mcdchain {

struct Bed {
  int backgroundColor = 0;  // the record's input background level: 0 black, 200 or more white
  int option = 0;           // 20 with a white bed selects the white-bed boundary following
};

struct Document {
  int min_x, min_y, max_x, max_y;  // raw page pixels
  int str_x, str_y, end_x, end_y;  // crop box in the document frame
  double theta;                    // radians
  double px[4], py[4];             // corners
};

struct Result {
  int code = -1;  // boundary following: 0 found, 1 none, 2 no memory; -1 scaling or marking failed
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
  double betweenMm = 0, ratio300X = 0, ratio300Y = 0;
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
    const int r = fn(erosion, lw, lh, &l->max_x, &l->max_y, &l->min_x, ratioX, ratioY, left, up, right, down,
                     betweenMm, ratio300X, &l->min_y, label, nullptr, nullptr, &l->point_x, &l->point_y, &l->count,
                     &l->str_x, &l->str_y, &l->end_x, &l->end_y, &l->theta, &l->slope, &l->intercept, &l->area_color,
                     0, option, resX, resY, raw, rawW, rawH, &memory, &memoryPeak, 0, backgroundIn, singleDoc, scale,
                     scaleW, scaleH, adjTop, adjBottom, adjLeft, adjRight, markMode, level, idCard, &ni, upper, lower,
                     white, minContour, ratio300Y);
    return r;
  }
};

inline Result Detect(const uint8_t *gray, long width, long height, const Options &o) {
  Result res;
  Call c;
  c.ratioX = c.ratioY = o.resolution <= 100 ? 1.0 : o.resolution / 100.0;
  const long sw = long(std::ceil(width / c.ratioX)), sh = long(std::ceil(height / c.ratioY));
  uint8_t *scaled = nullptr;
  if (PMScaling(gray, int32_t(width), int32_t(height), int32_t(width), 8, &scaled, int32_t(sw), int32_t(sh),
                int32_t(sw), 8, 8, PM_SCALE_BILINEAR) != 0)
    return res;
  std::vector<uint8_t> scale(scaled, scaled + sw * sh);
  FreeMemory(scaled);
  // Margins measured on the test area (100 dpi, or the page's own below that).
  const int cut = int(std::lround(o.marginMm * std::min(o.resolution, 100) / 25.4));
  const long rw = sw - 2 * cut, rh = sh - 2 * cut;
  if (rw < 8 || rh < 8) return res;
  std::vector<uint8_t> reduced(size_t(rw * rh));
  for (long y = 0; y < rh; ++y)
    for (long x = 0; x < rw; ++x) reduced[size_t(y * rw + x)] = scale[size_t((y + cut) * sw + x + cut)];
  const long lw = rw + 2, lh = rh + 2;
  std::vector<uint8_t> mark(size_t(lw * lh), 0), work(size_t(lw * lh), 0), label(size_t(lw * lh), 255);
  c.ni.Size = sizeof c.ni;
  c.ni.InImage.BackgroundColor = uint8_t(o.bed.backgroundColor);
  int upper = -1, lower = -1;
  if (o.bed.option == 20 && o.bed.backgroundColor >= 200) {
    // A light bed is not measured: the pipeline marks what is darker than a fixed level.
    MCDMarkLightBed(reduced.data(), uint64_t(rw), uint64_t(rh), mark.data());
    c.level = kMCDLightBedLevel, upper = lower = 0;
  } else if (MCDMarkBackground(reduced.data(), rw, rh, mark.data(), 0, 0, &c.level, &c.ni, &upper, &lower, 0) != 0) {
    return res;
  }
  res.markLevel = c.level;
  MCDDilation(mark.data(), lw, lh, work.data());
  MCDErosion(work.data(), lw, lh, mark.data());
  c.left = c.up = c.right = c.down = cut;
  c.betweenMm = o.betweenMm;
  c.option = o.bed.option;
  c.resX = c.resY = o.resolution;
  c.raw = gray, c.rawW = width, c.rawH = height;
  c.singleDoc = o.singleDoc;
  c.scale = scale.data(), c.scaleW = sw, c.scaleH = sh;
  c.adjTop = o.adjTop, c.adjBottom = o.adjBottom, c.adjLeft = o.adjLeft, c.adjRight = o.adjRight;
  c.idCard = o.idCard;
  c.upper = upper, c.lower = lower;
  Lists l;
  res.code = c.Run(mark.data(), int(lw), int(lh), label.data(), &l);
  for (int i = 0; res.code == 0 && i < l.count; ++i) {
    Document d{l.min_x[i], l.min_y[i], l.max_x[i], l.max_y[i], l.str_x[i], l.str_y[i], l.end_x[i], l.end_y[i],
               l.theta[i], {}, {}};
    for (int k = 0; k < 4; ++k) d.px[k] = l.point_x[4 * i + k], d.py[k] = l.point_y[4 * i + k];
    res.docs.push_back(d);
  }
  return res;
}

}  // namespace mcdchain
