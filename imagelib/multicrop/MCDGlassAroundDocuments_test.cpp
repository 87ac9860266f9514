// Multi-crop frames on a dark bed and a gray lid grown over what of their
// documents they cut, on a small drawn glass with frames set by hand.
#include "multicrop/MCDGlassAroundDocuments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/PMMemory.h"

namespace {
namespace bedgrow {

constexpr int kDpi = 100;
constexpr double kPxPerMm = kDpi / 25.4;
// The caller's merge distance: marks nearer each other than this are one group.
constexpr double kMergeMm = 12.7;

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

// A drawn glass of 200 x 150 mm: a lid of one level with +-3 levels of noise.
struct Glass {
  uint64_t w = uint64_t(200 * kPxPerMm), h = uint64_t(150 * kPxPerMm);
  std::vector<uint8_t> px;
  explicit Glass(int lid) : px(w * h) {
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(lid + int((i * 2654435761u) >> 29) % 7 - 3);
  }
  // A box (left, top, right, bottom, mm) of one level.
  void Draw(const std::vector<double> &box, uint8_t level) {
    for (uint64_t y = uint64_t(box[1] * kPxPerMm); y < uint64_t(box[3] * kPxPerMm); ++y)
      for (uint64_t x = uint64_t(box[0] * kPxPerMm); x < uint64_t(box[2] * kPxPerMm); ++x) px[y * w + x] = level;
  }
  // The request the checks read: 1 mm margins, the merge distance, and the
  // white lid's level where the glass is one (else 0).
  MCDDetectRequest Request(int whiteLid = 0) const {
    return MCDDetectRequest{
        .work = {.gray = px.data(), .width = w, .height = h, .resX = kDpi, .resY = kDpi},
        .caller = {.resX = kDpi, .resY = kDpi, .isScale = 0, .f300X = 0, .f300Y = 0},
        .distances = {.upMm = 1, .downMm = 1, .leftMm = 1, .rightMm = 1, .betweenMm = kMergeMm},
        .adjust = {},
        .mode = {.option = 0,
                 .backgroundIn = 0,
                 .isFlatbed = 0,
                 .idCardMode = 0,
                 .isIDCard = 0,
                 .lightBedContrast = 0,
                 .lightBedLid = whiteLid,
                 .lid = nullptr},
        .context = {}};
  }
};

}  // namespace bedgrow
}  // namespace

// Two cards of 235, at 20..80 x 20..70 mm and 110..180 x 40..120 mm: a frame
// that cuts its card grows to the card's edge and its neighbour's stays; a
// card or a chip no frame reaches gets a frame of its own, lint is dust.
TEST(MultiCropGlassOnTheBed, FramesGrowOverWhatTheyCut) {
  using bedgrow::kPxPerMm;
  struct Case {
    const char *what;
    int bed;
    std::vector<std::vector<double>> frames;  // mm
    MCDGlassGrowth::Verdict verdict;
    double firstRightMm;  // the first frame's right side afterwards, mm
    std::vector<std::vector<double>> marks = {};  // more on the bed at 200, mm
    double secondRightMm = 180;                   // the second frame's right side afterwards, mm
  };
  const Case cases[] = {
      {"frames hold both", 28, {{20, 20, 80, 70}, {110, 40, 180, 120}}, MCDGlassGrowth::Holds, 80},
      {"first frame cuts its card", 28, {{20, 20, 70, 70}, {110, 40, 180, 120}}, MCDGlassGrowth::Grown, 81},
      {"first frame cuts its card on the gray lid",
       128,
       {{20, 20, 70, 70}, {110, 40, 180, 120}},
       MCDGlassGrowth::Grown,
       81},
      // A card the detection missed is marks no frame reaches: a frame of its own.
      {"no frame holds the second card", 28, {{20, 20, 80, 70}}, MCDGlassGrowth::Grown, 80},
      {"lint on the bed", 28, {{20, 20, 80, 70}, {110, 40, 180, 120}}, MCDGlassGrowth::Holds, 80,
       {{95, 135, 95.3, 136.5}}},
      // A chip 15 mm from the second card, in reach of it alone, is its
      // document's: the frame holds it, and its sides take the margin.
      {"a 5 mm chip near the second card", 28, {{20, 20, 80, 70}, {110, 40, 180, 120}}, MCDGlassGrowth::Grown, 80,
       {{90, 100, 95, 105}}, 183},
      {"a 5 mm chip no frame reaches", 28, {{20, 20, 80, 70}, {110, 40, 180, 120}}, MCDGlassGrowth::Grown, 80,
       {{20, 128, 25, 133}}},
      {"lint beside a frame that cuts its card", 128, {{20, 20, 70, 70}, {110, 40, 180, 120}},
       MCDGlassGrowth::Grown, 81, {{95, 130, 96.5, 130.3}}},
      // Specks strewn among the cards, each alone: dust however many.
      {"seven specks around the cards", 28, {{20, 20, 80, 70}, {110, 40, 180, 120}}, MCDGlassGrowth::Holds, 80,
       {{6, 6, 7, 7}, {95, 8, 96, 9}, {190, 8, 191, 9}, {6, 140, 7, 141}, {95, 140, 96, 141}, {190, 140, 191, 141},
        {60, 135, 61, 136}}},
  };
  for (const Case &c : cases) {
    bedgrow::Glass glass(c.bed);
    glass.Draw({20, 20, 80, 70}, 235), glass.Draw({110, 40, 180, 120}, 235);
    for (const std::vector<double> &mark : c.marks) glass.Draw(mark, 200);
    MCDDetection d;
    bedgrow::SetBoxes(&d, c.frames);
    const MCDDetectRequest req = glass.Request();
    const MCDGlassGrowth g = MCDGrowFramesOverGlass(req, MCDGlassOf(req), &d, glass.w, glass.h);
    EXPECT_EQ(g.verdict, c.verdict) << c.what;
    EXPECT_NEAR(g.lid.level, c.bed, 3) << c.what;
    EXPECT_NEAR(d.end_x[0] / kPxPerMm, c.firstRightMm, 0.6) << c.what;
    EXPECT_NEAR(d.str_x[0] / kPxPerMm, 20, 0.5) << c.what;
    if (c.frames.size() > 1) {
      EXPECT_NEAR(d.end_x[1] / kPxPerMm, c.secondRightMm, 0.5) << c.what;
    }
  }
}

// A card in the glass's corner (0..60 x 0..40 mm) runs on under the test
// area's 1 mm margins: its frame, cut where the detection stopped looking,
// runs on to the glass's edges; one on a card clear of the margins keeps its
// sides.
TEST(MultiCropGlassOnTheBed, FramesTheMarginsCutRunToTheGlassEdges) {
  using bedgrow::kPxPerMm;
  struct Case {
    const char *what;
    int bed;
    std::vector<double> card, frame;  // mm
    double left, top;                 // the frame's sides afterwards, mm
  };
  const Case cases[] = {
      {"in the corner, gray lid", 128, {0, 0, 60, 40}, {1.2, 1.2, 60, 40}, 0, 0},
      {"in the corner, dark bed", 28, {0, 0, 60, 40}, {1.2, 1.2, 60, 40}, 0, 0},
      {"clear of the margins", 128, {5, 5, 60, 40}, {5, 5, 60, 40}, 5, 5},
  };
  for (const Case &c : cases) {
    bedgrow::Glass glass(c.bed);
    glass.Draw(c.card, 235);
    MCDDetection d;
    bedgrow::SetBoxes(&d, {c.frame});
    const MCDDetectRequest req = glass.Request();
    MCDGrowFramesOverGlass(req, MCDGlassOf(req), &d, glass.w, glass.h);
    EXPECT_NEAR(d.str_x[0] / kPxPerMm, c.left, 0.3) << c.what;
    EXPECT_NEAR(d.str_y[0] / kPxPerMm, c.top, 0.3) << c.what;
    EXPECT_NEAR(d.end_x[0] / kPxPerMm, 60, 0.3) << c.what;
    EXPECT_NEAR(d.end_y[0] / kPxPerMm, 40, 0.3) << c.what;
  }
}

namespace {
namespace bedgrow {

// A night photo's lights: 1 mm squares about every 8 mm over 20..120 x
// 20..100 mm (nudged off a plain grid), none under its lit front where it has one.
std::vector<std::vector<double>> NightLights(bool front) {
  std::vector<std::vector<double>> lights;
  int k = 0;
  for (double y = 22; y < 99; y += 8)
    for (double x = 22; x < 119; x += 8, ++k) {
      const double lx = x + (k * 37 % 5) * 0.5, ly = y + (k * 53 % 5) * 0.5;
      if (front && lx > 50 && lx < 80 && ly > 45 && ly < 70) continue;
      lights.push_back({lx, ly, lx + 1, ly + 1});
    }
  return lights;
}

// The frames of d on the page's axes, mm (frames at angle 0).
std::vector<std::vector<double>> FramesMm(const MCDDetection &d) {
  std::vector<std::vector<double>> out;
  for (int i = 0; i < d.found; ++i)
    out.push_back({d.str_x[i] / kPxPerMm, d.str_y[i] / kPxPerMm, d.end_x[i] / kPxPerMm, d.end_y[i] / kPxPerMm});
  return out;
}

// The first frame holding every box of boxes (mm) with at least `inside` mm
// around it; -1 when none.
int FrameHoldingAll(const MCDDetection &d, const std::vector<std::vector<double>> &boxes, double inside) {
  const std::vector<std::vector<double>> frames = FramesMm(d);
  for (size_t k = 0; k < frames.size(); ++k) {
    const std::vector<double> &f = frames[k];
    if (std::all_of(boxes.begin(), boxes.end(), [&](const std::vector<double> &b) {
          return b[0] - f[0] >= inside && b[1] - f[1] >= inside && f[2] - b[2] >= inside && f[3] - b[3] >= inside;
        }))
      return int(k);
  }
  return -1;
}

// The frame holding box (mm) with at least `inside` mm around it; -1 when none.
int HoldingFrame(const MCDDetection &d, const std::vector<double> &box, double inside) {
  const std::vector<std::vector<double>> frames = FramesMm(d);
  for (size_t k = 0; k < frames.size(); ++k) {
    const std::vector<double> &f = frames[k];
    if (box[0] - f[0] >= inside && box[1] - f[1] >= inside && f[2] - box[2] >= inside && f[3] - box[3] >= inside)
      return int(k);
  }
  return -1;
}

}  // namespace bedgrow
}  // namespace

// A night photo on the dark bed (28 +-3): its ground at 25, as dark as the
// bed, 20..120 x 20..100 mm, with lights of 1 mm at 200 about every 8 mm; a
// card of 235 at 140..190 x 30..80 mm in its own frame. Every light ends in
// one frame with the 3 mm margin around it (2.5 mm counting the frame's whole
// pixels), one frame holding them all: a frame the detection placed through
// the outermost lights (its sides show no paper), one on a few of them, two
// on parts of the photo, one on its lit front (52..78 x 47..68 mm at 200,
// its sides seen), or none (the lights, one group, get a frame of their own).
// The card's frame stays.
TEST(MultiCropGlassOnTheBed, FrameOnPaperAtTheBedsLevelHoldsEveryMark) {
  using bedgrow::kPxPerMm;
  struct Case {
    const char *what;
    std::vector<std::vector<double>> frames;  // mm; the card's first
    int found;           // frames afterwards
    bool front = false;  // the photo has a lit front
  };
  const std::vector<double> card = {140, 30, 190, 80};
  const Case cases[] = {
      {"lights past the photo's frame", {card, {30, 30, 111, 91}}, 2},
      {"lights inside the photo's frame, at its sides", {card, {22, 22, 120, 100}}, 2},
      {"a frame on a few lights", {card, {60, 60, 80, 80}}, 2},
      {"no frame on the photo", {card}, 2},
      // The lights in reach of both frames are neither's: a frame of their own.
      {"two frames on the photo", {card, {30, 30, 61, 61}, {69, 59, 111, 91}}, 4},
      {"a frame on the photo's lit front", {card, {52, 47, 78, 68}}, 2, true},
  };
  for (const Case &c : cases) {
    bedgrow::Glass glass(28);
    glass.Draw({20, 20, 120, 100}, 25), glass.Draw(card, 235);
    if (c.front) glass.Draw({52, 47, 78, 68}, 200);
    const std::vector<std::vector<double>> lights = bedgrow::NightLights(c.front);
    for (const std::vector<double> &light : lights) glass.Draw(light, 200);
    MCDDetection d;
    bedgrow::SetBoxes(&d, c.frames);
    const MCDDetectRequest req = glass.Request();
    const MCDGlassGrowth g = MCDGrowFramesOverGlass(req, MCDGlassOf(req), &d, glass.w, glass.h);
    EXPECT_EQ(g.verdict, MCDGlassGrowth::Grown) << c.what;
    EXPECT_EQ(g.specks, 0) << c.what;
    EXPECT_EQ(d.found, c.found) << c.what;
    EXPECT_GT(bedgrow::FrameHoldingAll(d, lights, 2.5), 0) << c.what;
    EXPECT_NEAR(d.str_x[0] / kPxPerMm, 140, 0.5) << c.what;
    EXPECT_NEAR(d.end_x[0] / kPxPerMm, 190, 0.5) << c.what;
  }
}

// What the detection missed on the dark bed beside two cards of 235
// (20..80 x 20..70 and 110..180 x 40..120 mm, each in its frame): every mark
// ends in a frame with the 3 mm margin: the one frame that, grown by the
// margin, lies nearer than the merge distance (12.7 mm), or one of its own;
// but a speck (under 3 mm) alone, farther from every frame and mark, is
// dust. Marks at 200, mm.
TEST(MultiCropGlassOnTheBed, MarksTheDetectionMissedKeptOrDust) {
  using bedgrow::kPxPerMm;
  struct Case {
    const char *what;
    std::vector<std::vector<double>> marks;
    int found;   // frames afterwards
    int specks;  // dust
    std::vector<int> holder;  // the frame holding each mark with the margin (-1: dust)
  };
  const Case cases[] = {
      {"a stamp of 25 mm", {{20, 90, 45, 115}}, 3, 0, {2}},
      {"a lone speck far from everything", {{190, 140, 191.5, 141.5}}, 2, 1, {-1}},
      {"two specks together", {{40, 120, 41.5, 121.5}, {46, 122, 47.5, 123.5}}, 3, 0, {2, 2}},
      {"a speck 8 mm from a card", {{50, 78, 51.5, 79.5}}, 2, 0, {0}},
      {"a speck 2.5 mm past a card", {{50, 72.5, 52, 74}}, 2, 0, {0}},
      // A night photo's lights between the two cards, 2.5 mm from each (their
      // box with the margin reaching both), within the merge distance of both:
      // no one card's, a group of their own.
      {"lights between the cards",
       {{82.5, 30, 83.5, 31}, {90, 36, 91, 37}, {86, 44, 87, 45}, {95, 52, 96, 53}, {100, 60, 101, 61},
        {103, 68, 104, 69}, {106.5, 76, 107.5, 77}},
       3,
       0,
       {2, 2, 2, 2, 2, 2, 2}},
  };
  for (const Case &c : cases) {
    bedgrow::Glass glass(28);
    glass.Draw({20, 20, 80, 70}, 235), glass.Draw({110, 40, 180, 120}, 235);
    for (const std::vector<double> &mark : c.marks) glass.Draw(mark, 200);
    MCDDetection d;
    bedgrow::SetBoxes(&d, {{20, 20, 80, 70}, {110, 40, 180, 120}});
    const MCDDetectRequest req = glass.Request();
    const MCDGlassGrowth g = MCDGrowFramesOverGlass(req, MCDGlassOf(req), &d, glass.w, glass.h);
    EXPECT_NE(g.verdict, MCDGlassGrowth::WholeGlass) << c.what;
    EXPECT_EQ(d.found, c.found) << c.what;
    EXPECT_EQ(g.specks, c.specks) << c.what;
    for (size_t k = 0; k < c.marks.size(); ++k)
      EXPECT_EQ(bedgrow::HoldingFrame(d, c.marks[k], c.holder[k] < 0 ? 0 : 2.5), c.holder[k]) << c.what << ", mark " << k;
    // The second card's frame stays on its edge.
    EXPECT_NEAR(d.str_x[1] / kPxPerMm, 110, 0.5) << c.what;
    EXPECT_NEAR(d.end_y[1] / kPxPerMm, 120, 0.5) << c.what;
  }
}

// A white page of text on the white lid (242 +-3): its paper (244) hides its
// edge, its lines of glyphs (2 x 2.5 mm, 0.5 mm apart, at 60) lie 3.5 mm
// apart over 30..90 x 30..120 mm; a gray card (150) at 120..180 x 20..70 mm
// shows its edge. Whatever the detection framed (the card alone, the card and
// the top lines, nothing), the lines end in one frame with the margin, and
// the card keeps its frame (or gets one of its own; the single crop's one
// frame holds both).
TEST(MultiCropGlassOnTheLid, TextOnAHiddenPageStaysOneFrame) {
  using bedgrow::kPxPerMm;
  struct Case {
    const char *what;
    std::vector<std::vector<double>> frames;  // mm
    bool oneFrame;                            // the single crop
    int found;                                // frames afterwards
  };
  const std::vector<double> card = {120, 20, 180, 70};
  const Case cases[] = {
      {"the card framed", {card}, false, 2},
      {"the card and the top lines framed", {card, {30, 30, 90, 42}}, false, 2},
      {"nothing framed", {}, false, 2},
      {"nothing framed, single crop", {}, true, 1},
  };
  std::vector<std::vector<double>> glyphs;
  for (double top = 30; top + 2.5 <= 120; top += 6)
    for (double left = 30; left + 2 <= 90; left += 2.5) glyphs.push_back({left, top, left + 2, top + 2.5});
  for (const Case &c : cases) {
    bedgrow::Glass glass(242);
    glass.Draw({20, 20, 100, 130}, 244), glass.Draw(card, 150);
    for (const std::vector<double> &glyph : glyphs) glass.Draw(glyph, 60);
    MCDDetection d;
    bedgrow::SetBoxes(&d, c.frames);
    d.markLevel = 202;
    const MCDDetectRequest req = glass.Request(242);
    const MCDGlassImage image = MCDGlassOf(req);
    const MCDLid lid = MCDWhiteLidOfGlass(image, 0, 242);
    const MCDGlassGrowth g = c.frames.empty()
                                 ? MCDFrameMarksOnEmptyGlass(req, image, &lid, c.oneFrame, &d, glass.w, glass.h)
                                 : MCDHandOutOnTheLid(req, image, lid, &d, glass.w, glass.h);
    EXPECT_EQ(g.verdict, MCDGlassGrowth::Grown) << c.what;
    EXPECT_EQ(d.found, c.found) << c.what;
    EXPECT_GE(bedgrow::FrameHoldingAll(d, glyphs, 2.5), 0) << c.what;
    if (!c.frames.empty()) {
      EXPECT_NEAR(d.str_x[0] / kPxPerMm, 120, 0.5) << c.what;
      EXPECT_NEAR(d.end_y[0] / kPxPerMm, 70, 0.5) << c.what;
    }
  }
  // A glass of lid alone, or of lid and one speck, has nothing to frame.
  for (const bool speck : {false, true}) {
    bedgrow::Glass glass(242);
    if (speck) glass.Draw({90, 70, 91.5, 71.5}, 100);
    MCDDetection d;
    const MCDDetectRequest req = glass.Request(242);
    const MCDGlassImage image = MCDGlassOf(req);
    const MCDLid lid = MCDWhiteLidOfGlass(image, 0, 242);
    const MCDGlassGrowth g = MCDFrameMarksOnEmptyGlass(req, image, &lid, false, &d, glass.w, glass.h);
    EXPECT_EQ(g.verdict, MCDGlassGrowth::Holds) << (speck ? "a speck" : "lid alone");
    EXPECT_EQ(g.specks, speck ? 1 : 0);
    EXPECT_EQ(d.found, 0);
  }
}
