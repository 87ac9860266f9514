// Multi-crop frames on a dark bed and a gray lid grown over what of their
// documents they cut, on a small drawn glass with frames set by hand.
#include "multicrop/MCDGlassAroundDocuments.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/PMMemory.h"

namespace {
namespace bedgrow {

constexpr int kDpi = 100;
constexpr double kPxPerMm = kDpi / 25.4;

// A detection of `found` documents at angle 0 with crop boxes in mm.
void SetBoxes(MCDDetection *d, const std::vector<std::vector<double>> &boxesMm) {
  d->found = int(boxesMm.size());
  const uint32_t n = uint32_t(boxesMm.size());
  for (int **a : {&d->str_x, &d->str_y, &d->end_x, &d->end_y, &d->min_x, &d->min_y, &d->max_x, &d->max_y})
    *a = static_cast<int *>(AllocateMemory(nullptr, n * sizeof(int), 0));
  for (double **a : {&d->theta, &d->point_x, &d->point_y})
    *a = static_cast<double *>(AllocateMemory(nullptr, 4 * n * sizeof(double), 0));
  for (size_t i = 0; i < boxesMm.size(); ++i) {
    d->theta[i] = 0;
    d->str_x[i] = int(boxesMm[i][0] * kPxPerMm), d->str_y[i] = int(boxesMm[i][1] * kPxPerMm);
    d->end_x[i] = int(boxesMm[i][2] * kPxPerMm), d->end_y[i] = int(boxesMm[i][3] * kPxPerMm);
  }
}

}  // namespace bedgrow
}  // namespace

// Two cards of 235, at 20..80 x 20..70 mm and 110..180 x 40..120 mm: a frame
// that cuts its card grows to the card's edge and its neighbour's stays; a
// card no frame holds sends the whole glass.
TEST(MultiCropGlassOnTheBed, FramesGrowOverWhatTheyCut) {
  using bedgrow::kDpi;
  using bedgrow::kPxPerMm;
  struct Case {
    const char *what;
    int bed;
    std::vector<std::vector<double>> frames;  // mm
    MCDGlassGrowth::Verdict verdict;
    double firstRightMm;  // the first frame's right side afterwards, mm
    std::vector<std::vector<double>> marks = {};  // more on the bed at 200, mm
  };
  const Case cases[] = {
      {"frames hold both", 28, {{20, 20, 80, 70}, {110, 40, 180, 120}}, MCDGlassGrowth::Holds, 80},
      {"first frame cuts its card", 28, {{20, 20, 70, 70}, {110, 40, 180, 120}}, MCDGlassGrowth::Grown, 81},
      {"first frame cuts its card on the gray lid",
       128,
       {{20, 20, 70, 70}, {110, 40, 180, 120}},
       MCDGlassGrowth::Grown,
       81},
      {"no frame holds the second card", 28, {{20, 20, 80, 70}}, MCDGlassGrowth::WholeGlass, 80},
      {"lint on the bed", 28, {{20, 20, 80, 70}, {110, 40, 180, 120}}, MCDGlassGrowth::Holds, 80,
       {{100, 100, 100.3, 101.5}}},
      {"a 5 mm chip no frame holds", 28, {{20, 20, 80, 70}, {110, 40, 180, 120}}, MCDGlassGrowth::WholeGlass, 80,
       {{90, 100, 95, 105}}},
      {"lint beside a frame that cuts its card", 128, {{20, 20, 70, 70}, {110, 40, 180, 120}},
       MCDGlassGrowth::Grown, 81, {{95, 130, 96.5, 130.3}}},
  };
  for (const Case &c : cases) {
    const uint64_t w = uint64_t(200 * kPxPerMm), h = uint64_t(150 * kPxPerMm);
    std::vector<uint8_t> px(w * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(c.bed + int((i * 2654435761u) >> 29) % 7 - 3);
    auto draw = [&](const std::vector<double> &box, uint8_t level) {
      for (uint64_t y = uint64_t(box[1] * kPxPerMm); y < uint64_t(box[3] * kPxPerMm); ++y)
        for (uint64_t x = uint64_t(box[0] * kPxPerMm); x < uint64_t(box[2] * kPxPerMm); ++x) px[y * w + x] = level;
    };
    draw({20, 20, 80, 70}, 235), draw({110, 40, 180, 120}, 235);
    for (const std::vector<double> &mark : c.marks) draw(mark, 200);
    MCDDetection d;
    bedgrow::SetBoxes(&d, c.frames);
    const MCDDetectRequest req{.work = {.gray = px.data(), .width = w, .height = h, .resX = kDpi, .resY = kDpi},
                               .caller = {.resX = kDpi, .resY = kDpi, .isScale = 0, .f300X = 0, .f300Y = 0},
                               .distances = {.upMm = 1, .downMm = 1, .leftMm = 1, .rightMm = 1, .betweenMm = 0},
                               .adjust = {},
                               .mode = {},
                               .context = {}};
    const MCDGlassGrowth g = MCDGrowFramesOverGlass(req, &d, w, h);
    EXPECT_EQ(g.verdict, c.verdict) << c.what;
    EXPECT_NEAR(g.lid.level, c.bed, 3) << c.what;
    EXPECT_NEAR(d.end_x[0] / kPxPerMm, c.firstRightMm, 0.6) << c.what;
    EXPECT_NEAR(d.str_x[0] / kPxPerMm, 20, 0.5) << c.what;
    if (c.frames.size() > 1) {
      EXPECT_NEAR(d.end_x[1] / kPxPerMm, 180, 0.5) << c.what;
    }
  }
}
