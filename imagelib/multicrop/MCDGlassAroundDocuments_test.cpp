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
      // More specks than dust, strewn among the cards: no paper's marks, no frame of their own.
      {"seven specks around the cards", 28, {{20, 20, 80, 70}, {110, 40, 180, 120}}, MCDGlassGrowth::Holds, 80,
       {{6, 6, 7, 7}, {95, 8, 96, 9}, {190, 8, 191, 9}, {6, 140, 7, 141}, {95, 140, 96, 141}, {190, 140, 191, 141},
        {95, 80, 96, 81}}},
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
    const MCDGlassGrowth g = MCDGrowFramesOverGlass(req, MCDGlassOf(req), &d, w, h);
    EXPECT_EQ(g.verdict, c.verdict) << c.what;
    EXPECT_NEAR(g.lid.level, c.bed, 3) << c.what;
    EXPECT_NEAR(d.end_x[0] / kPxPerMm, c.firstRightMm, 0.6) << c.what;
    EXPECT_NEAR(d.str_x[0] / kPxPerMm, 20, 0.5) << c.what;
    if (c.frames.size() > 1) {
      EXPECT_NEAR(d.end_x[1] / kPxPerMm, 180, 0.5) << c.what;
    }
  }
}

// A night photo on the dark bed (28 +-3): its ground at 25, as dark as the
// bed, 20..120 x 20..100 mm, with nine lights of 1 mm at 200; a card of 235
// at 140..190 x 30..80 mm in its own frame. A frame the detection placed by
// the lights it found has sides running through them that show no paper: it
// grows to every light no other frame holds (loose ones no bigger than dust
// too), with the 3 mm margin on every side; the card's frame stays. Where no
// frame found the photo, its lights, more than dust, get a frame of their
// own. Two frames on the photo would each claim the loose lights: the whole
// glass. A frame the detection placed on a lit front (a block of windows,
// 52..78 x 47..68 mm at 200) shows an edge on every side, yet the lights
// around it, more than dust and reaching no other frame, are its paper's: it
// holds them all with the margin.
TEST(MultiCropGlassOnTheBed, FrameOnPaperAtTheBedsLevelHoldsEveryMark) {
  using bedgrow::kDpi;
  using bedgrow::kPxPerMm;
  struct Case {
    const char *what;
    std::vector<std::vector<double>> frames;  // mm; the card's first
    MCDGlassGrowth::Verdict verdict;
    int photo;           // the photo's frame afterwards
    bool front = false;  // the photo has a lit front
  };
  const std::vector<std::vector<double>> lights = {{30, 30}, {60, 60},  {110, 90}, {22, 50}, {117, 25},
                                                   {70, 97}, {45, 80}, {90, 40},  {100, 70}};
  const std::vector<double> card = {140, 30, 190, 80};
  // Where the photo's frame must reach at least: 3 mm past its outermost lights.
  const double photoMm[4] = {22 - 3, 25 - 3, 118 + 3, 98 + 3};
  const Case cases[] = {
      {"lights past the photo's frame", {card, {30, 30, 111, 91}}, MCDGlassGrowth::Grown, 1},
      {"lights inside the photo's frame, at its sides", {card, {22, 25, 118, 98}}, MCDGlassGrowth::Grown, 1},
      {"no frame on the photo", {card}, MCDGlassGrowth::Grown, 1},
      {"two frames on the photo", {card, {30, 30, 61, 61}, {69, 59, 111, 91}}, MCDGlassGrowth::WholeGlass, -1},
      {"a frame on the photo's lit front", {card, {52, 47, 78, 68}}, MCDGlassGrowth::Grown, 1, true},
  };
  for (const Case &c : cases) {
    const uint64_t w = uint64_t(200 * kPxPerMm), h = uint64_t(150 * kPxPerMm);
    std::vector<uint8_t> px(w * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(28 + int((i * 2654435761u) >> 29) % 7 - 3);
    auto draw = [&](const std::vector<double> &box, uint8_t level) {
      for (uint64_t y = uint64_t(box[1] * kPxPerMm); y < uint64_t(box[3] * kPxPerMm); ++y)
        for (uint64_t x = uint64_t(box[0] * kPxPerMm); x < uint64_t(box[2] * kPxPerMm); ++x) px[y * w + x] = level;
    };
    draw({20, 20, 120, 100}, 25), draw(card, 235);
    if (c.front) draw({52, 47, 78, 68}, 200);
    for (const std::vector<double> &at : lights) draw({at[0], at[1], at[0] + 1, at[1] + 1}, 200);
    MCDDetection d;
    bedgrow::SetBoxes(&d, c.frames);
    const MCDDetectRequest req{.work = {.gray = px.data(), .width = w, .height = h, .resX = kDpi, .resY = kDpi},
                               .caller = {.resX = kDpi, .resY = kDpi, .isScale = 0, .f300X = 0, .f300Y = 0},
                               .distances = {.upMm = 1, .downMm = 1, .leftMm = 1, .rightMm = 1, .betweenMm = 0},
                               .adjust = {},
                               .mode = {},
                               .context = {}};
    const MCDGlassGrowth g = MCDGrowFramesOverGlass(req, MCDGlassOf(req), &d, w, h);
    EXPECT_EQ(g.verdict, c.verdict) << c.what;
    if (c.verdict != MCDGlassGrowth::Grown) continue;
    ASSERT_EQ(d.found, 2) << c.what;
    const int p = c.photo;
    const double slack = 1 / kPxPerMm;  // a frame's box holds whole pixels
    EXPECT_LE(d.str_x[p] / kPxPerMm, photoMm[0] + slack) << c.what;
    EXPECT_LE(d.str_y[p] / kPxPerMm, photoMm[1] + slack) << c.what;
    EXPECT_GE(d.end_x[p] / kPxPerMm, photoMm[2] - slack) << c.what;
    EXPECT_GE(d.end_y[p] / kPxPerMm, photoMm[3] - slack) << c.what;
    EXPECT_NEAR(d.str_x[0] / kPxPerMm, 140, 0.5) << c.what;
    EXPECT_NEAR(d.end_x[0] / kPxPerMm, 190, 0.5) << c.what;
  }
}
