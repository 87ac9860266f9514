// The flatbed single crop (auto-crop word 0x21, one frame a page) on every
// lid: text pages of white, light gray and gray paper with text 4 mm from the
// paper's edge, straight and turned, and several documents on the glass. From
// the drawn truth: no ink of any document lies outside the frame, and a paper
// whose edge stands off the lid comes back at its size and angle. White paper
// on the white lid, its print within 1.5 mm of its edge, comes back with that
// print and a margin on every side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/PMMemory.h"
#include "multicrop/MCDPipeline.h"
#include "multicrop/MCDSingleFrame.h"
#include "testing/DrawnGlass.h"
#include "testing/MultiCropSupport.h"

namespace {
namespace singlecrop {

// Ink is drawn at kInk; a document's pixel from kDarkBedTop to kInk +
// kInkBand is ink (a dark photo and a card's body count as ink too). Every
// bed (a dark one's noise reaches 31) and paper lies outside that band.
constexpr int kInk = 40, kInkBand = 50, kDarkBedTop = 31;
// A turned cut-out's resampling blends a stroke's edge with the paper: there
// ink reaches this level (still darker than a gray lid of 150).
constexpr int kBlendedInkLevel = 120;

// The flatbed backend's single crop: deskewed cut-outs under the crop word 0x21;
// the same frame's place on the glass comes from the sizes and corners export.
constexpr int kDeskewedCutOuts = 0, kSizesAndCorners = 20;
constexpr uint32_t kFlatbedSingleCrop = 0x21;

bool IsInk(int level) { return level > kDarkBedTop && level <= kInk + kInkBand; }

uint64_t InkPixels(const uint8_t *p, uint64_t n) {
  uint64_t ink = 0;
  for (uint64_t i = 0; i < n; ++i) ink += p[i] > kDarkBedTop && p[i] <= kBlendedInkLevel;
  return ink;
}

// The farthest pixel of the page that counts (counts(level)) outside
// handed-out box k (its corner at xs, ys, turned by its angle), page pixels;
// 0 when all lies inside. With a label image of the page's size only a
// document's own pixels count.
template <class Counts>
double FarthestOutside(const pagegen::Page &page, const pagegen::Page *labels, const mcdtest::SizesResult &r, int k,
                       Counts counts) {
  const double a = double(r.angles[k]) * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double bw = double(r.widths[k]), bh = double(r.heights[k]);
  double beyond = 0;
  for (int y = 0; y < page.image.height; ++y)
    for (int x = 0; x < page.image.width; ++x) {
      if (!counts(page.image.row(y)[x])) continue;
      if (labels && labels->image.row(y)[x] == 255) continue;
      const double px = x + 0.5 - double(r.xs[k]), py = y + 0.5 - double(r.ys[k]);
      const double u = px * c + py * s, v = -px * s + py * c;
      beyond = std::max({beyond, -u, u - bw, -v, v - bh});
    }
  return beyond;
}

struct Lid {
  const char *name;
  const char *bed;  // pagegen's bed
  int level, reported;
};

// A detection of one document whose crop box the test sets, as the chain
// leaves it (lists allocated the way the chain's are).
struct OneFrame {
  MCDDetection d;
  OneFrame() {
    d.found = 1;
    for (int **a : {&d.str_x, &d.str_y, &d.end_x, &d.end_y, &d.min_x, &d.min_y, &d.max_x, &d.max_y})
      *a = static_cast<int *>(AllocateMemory(nullptr, sizeof(int), 0));
    for (double **a : {&d.theta, &d.point_x, &d.point_y})
      *a = static_cast<double *>(AllocateMemory(nullptr, 4 * sizeof(double), 0));
    d.theta[0] = 0;
  }
};

// What the glass check sees of print: cells of half a millimetre. A frame's
// margin of 3 mm around print keeps at least this much past its outermost ink.
constexpr double kLeastMarginMm = 2.5;

// A square glass mm across at pxPerMm, its lid at `lid` with a fixed noise of
// +-3 levels, and boxes (mm) drawn on it at a level of their own.
struct NoisyGlass {
  double pxPerMm;
  uint64_t side;
  std::vector<uint8_t> px;
  NoisyGlass(double mm, double pxPerMm, int lid) : pxPerMm(pxPerMm), side(uint64_t(mm * pxPerMm)), px(side * side) {
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(lid + int((i * 2654435761u) >> 29) % 7 - 3);
  }
  void Draw(double x0, double y0, double x1, double y1, uint8_t level) {
    for (uint64_t y = uint64_t(y0 * pxPerMm); y < uint64_t(y1 * pxPerMm); ++y)
      for (uint64_t x = uint64_t(x0 * pxPerMm); x < uint64_t(x1 * pxPerMm); ++x) px[y * side + x] = level;
  }
  MCDGlassImage Image() const {
    return MCDGlassImage{.gray = px.data(), .width = side, .height = side, .pxPerMm = pxPerMm};
  }
};

}  // namespace singlecrop
}  // namespace

// Every case on every lid: the frame holds all the ink on the glass (no ink
// of a document more than 0.5 mm past it, on a dark or gray bed no paper
// more than 0.75 mm); a paper
// a white lid shows the edge of comes back within 1.5 mm of its size and 0.15
// degree of its angle.
TEST(FlatbedSingleCrop, FrameHoldsEveryDocument) {
  using singlecrop::Lid;
  // How far a document's ink, and on a dark or gray bed its paper, may lie
  // past the frame, mm.
  constexpr double kInkRimMm = 0.5, kPaperRimMm = 0.75;
  const Lid lids[] = {{"white lid 242", "white", 242, 240},
                      {"white lid 240", "white", 240, 240},
                      {"gray lid", "gray", 150, 150},
                      {"dark bed", "black", 28, 0}};
  struct Page {
    const char *what;
    std::vector<std::string> docs;
    int paper;
  };
  const Page pages[] = {
      {"A5 white", {"doc0=90,120,148,210,0,text"}, 246},
      {"A5 light gray", {"doc0=90,120,148,210,0,text"}, 215},
      {"A5 gray", {"doc0=90,120,148,210,0,text"}, 190},
      {"A5 white at 4 degrees", {"doc0=100,140,148,210,4,text"}, 246},
      {"A5 gray at 4 degrees", {"doc0=100,140,148,210,4,text"}, 190},
      {"three receipts",
       {"doc0=40,70,60,100,2,text", "doc1=108,100,60,160,-1,text", "doc2=176,135,60,230,1,text"},
       215},
      {"card and page", {"doc0=55,45,85.6,54,3,card", "doc1=120,180,120,160,-2,text"}, 190},
      {"photo and white page apart", {"doc0=60,50,90,60,2,darkphoto", "doc1=130,200,120,150,-3,text"}, 246},
  };
  // Every lid and page at 150 dpi; at 300 dpi (four times the pixels) the
  // white lid's own cases and the dark photo on the dark bed, whose corner's
  // rim lies a few levels above the bed.
  struct Run {
    int dpi;
    const Lid *lid;
    const Page *page;
  };
  std::vector<Run> runs;
  for (const Lid &lid : lids)
    for (const Page &p : pages) runs.push_back(Run{150, &lid, &p});
  for (const int page : {0, 2, 3, 5}) runs.push_back(Run{300, &lids[0], &pages[page]});
  runs.push_back(Run{300, &lids[3], &pages[7]});
  for (const Run &run : runs) {
    const int dpi = run.dpi;
    const double pxPerMm = dpi / 25.4;
    const Lid &lid = *run.lid;
    const Page &p = *run.page;
    std::vector<std::string> words{"dpi=" + std::to_string(dpi),
                                   "page_w=216",
                                   "page_h=297",
                                   std::string("bed=") + lid.bed,
                                   "bed_level=" + std::to_string(lid.level),
                                   "paper=" + std::to_string(p.paper),
                                   "ink=" + std::to_string(singlecrop::kInk),
                                   "noise=3",
                                   "seed=3"};
    words.insert(words.end(), p.docs.begin(), p.docs.end());
    const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
    words.push_back("label_dpi=" + std::to_string(dpi));
    const pagegen::Page labels = mcdtest::Generate("multicrop_label", words);
    const std::string what = std::string(p.what) + " on the " + lid.name + " at " + std::to_string(dpi) + " dpi";
    const uint64_t w = uint64_t(page.image.width), h = uint64_t(page.image.height);
    const uint64_t inkOnGlass = singlecrop::InkPixels(page.image.data.data(), w * h);
    const mcdtest::SizesResult crop(page, dpi, lid.reported, singlecrop::kDeskewedCutOuts,
                                    singlecrop::kFlatbedSingleCrop);
    ASSERT_EQ(crop.rc, 0) << what;
    ASSERT_EQ(crop.count, 1) << what;
    const uint64_t ow = crop.widths[0], oh = crop.heights[0];
    // Resampling a turned page moves a few pixels of each stroke across the ink level.
    EXPECT_GE(double(singlecrop::InkPixels(crop.images[0], ow * oh)), 0.97 * double(inkOnGlass)) << what;
    // The same frame on the glass: no document's ink beyond it, but for the
    // half pixel a turned side's resampling takes.
    const mcdtest::SizesResult frame(page, dpi, lid.reported, singlecrop::kSizesAndCorners,
                                     singlecrop::kFlatbedSingleCrop);
    ASSERT_EQ(frame.rc, 0) << what;
    ASSERT_EQ(frame.count, 1) << what;
    EXPECT_EQ(frame.widths[0], ow) << what;
    EXPECT_EQ(frame.heights[0], oh) << what;
    if (frame.xs) {
      EXPECT_LE(singlecrop::FarthestOutside(page, &labels, frame, 0, singlecrop::IsInk) / pxPerMm, kInkRimMm) << what;
      // A dark or gray bed shows every paper's edge: no paper past the frame
      // either, but for the glass check's half millimetre and half its cell.
      if (lid.level < 200) {
        EXPECT_LE(singlecrop::FarthestOutside(page, &labels, frame, 0, [](int) { return true; }) / pxPerMm,
                  kPaperRimMm)
            << what;
      }
    } else {
      EXPECT_EQ(ow * oh, w * h) << what << ": a frame without a place is the whole glass";
    }
    const int docs = mcdtest::TruthCount(page);
    // On a white lid a paper 40 levels or more off the lid shows its edge.
    // The dark and gray beds find their documents by their own marking,
    // held here to the ink only.
    const bool edgeSeen = docs == 1 && lid.level >= 200 && std::abs(p.paper - lid.level) >= 40;
    if (!edgeSeen) continue;
    const std::vector<double> t = mcdtest::DocTruth(page, 0);
    EXPECT_NEAR(double(ow) / pxPerMm, t[2] / pxPerMm, 1.5) << what;
    EXPECT_NEAR(double(oh) / pxPerMm, t[3] / pxPerMm, 1.5) << what;
    EXPECT_NEAR(crop.angles ? double(crop.angles[0]) : 0.0, t[4] * 180 / M_PI, 0.15) << what;
  }
}

// The guard on a dark bed and a gray lid: a frame that cuts a card's right
// side grows over it to the card's edge (plus its slack), a frame that holds
// the card is left alone. The bed's level is the glass's, not the scanner's
// report (a dark bed reports 0). A page scanned finer down than across (600 x
// 1200 dpi, worked at 300) has two page rows a glass row: its frame lies on
// the glass by both factors.
TEST(FlatbedSingleCrop, GuardGrowsOverACutSide) {
  constexpr int kDpi = 100;
  constexpr double kPxPerMm = kDpi / 25.4;
  struct Case {
    const char *what;
    int bed, reported;
    double frameRightMm;
    double pageY;  // page rows a glass row
    MCDSingleFrameVerdict verdict;
  };
  const Case cases[] = {
      {"dark bed, frame cuts the card", 28, 0, 80, 1, MCDSingleFrameVerdict::Grown},
      {"dark bed, frame holds the card", 28, 0, 90, 1, MCDSingleFrameVerdict::Holds},
      {"gray lid, frame cuts the card", 128, 128, 80, 1, MCDSingleFrameVerdict::Grown},
      {"dark bed, rows twice as fine, frame cuts the card", 28, 0, 80, 2, MCDSingleFrameVerdict::Grown},
      {"dark bed, rows twice as fine, frame holds the card", 28, 0, 90, 2, MCDSingleFrameVerdict::Holds},
  };
  for (const Case &c : cases) {
    // A 120 x 120 mm glass with +-3 levels of noise, a card of 235 at 20..90 x 30..80 mm.
    const uint64_t side = uint64_t(120 * kPxPerMm);
    std::vector<uint8_t> px(side * side);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(c.bed + int((i * 2654435761u) >> 29) % 7 - 3);
    for (uint64_t y = uint64_t(30 * kPxPerMm); y < uint64_t(80 * kPxPerMm); ++y)
      for (uint64_t x = uint64_t(20 * kPxPerMm); x < uint64_t(90 * kPxPerMm); ++x) px[y * side + x] = 235;
    singlecrop::OneFrame one;
    MCDDetection &d = one.d;
    const double rowsPerMm = kPxPerMm * c.pageY;
    d.str_x[0] = int(20 * kPxPerMm), d.str_y[0] = int(30 * rowsPerMm);
    d.end_x[0] = int(c.frameRightMm * kPxPerMm), d.end_y[0] = int(80 * rowsPerMm);
    const MCDGlassImage image{.gray = px.data(), .width = side, .height = side, .pxPerMm = kPxPerMm};
    const MCDSingleFrameRequest req{.glass = image,
                                    .scale = MCDPageScaleOf(1.0, c.pageY),
                                    .pageW = side,
                                    .pageH = uint64_t(double(side) * c.pageY),
                                    .reportedLid = c.reported,
                                    .whiteLidCells = MCDWhiteLidOfGlass(image, 0, c.reported),
                                    .lightBedMark = 0,
                                    .outward = {},
                                    .groupGapMm = 12.7};
    EXPECT_EQ(MCDGuardSingleFrame(req, &d), c.verdict) << c.what;
    EXPECT_NEAR(d.end_x[0] / kPxPerMm, c.verdict == MCDSingleFrameVerdict::Grown ? 91.0 : c.frameRightMm, 1.0)
        << c.what;
    // Only the side something lay beyond moves.
    EXPECT_NEAR(d.str_x[0] / kPxPerMm, 20.0, 0.5) << c.what;
    // Across the cut side the frame keeps to the card's rows (within the slack and a cell).
    EXPECT_NEAR(d.str_y[0] / rowsPerMm, 30.0, 1.5) << c.what;
    EXPECT_NEAR(d.end_y[0] / rowsPerMm, 80.0, 1.5) << c.what;
  }
}

// The guard and dust on a dark bed (28 +-3), a card of 235 at 20..90 x 30..80
// mm in its frame: a speck (1.5 mm at 200) alone, no nearer than the merge
// distance (12.7 mm) to the frame grown by the 3 mm margin or to any other
// mark, is dust and the frame stays; two specks together, or one nearer the
// frame, are marks the frame grows to hold.
TEST(FlatbedSingleCrop, OnlyALoneSpeckIsDust) {
  constexpr int kDpi = 100;
  constexpr double kPxPerMm = kDpi / 25.4;
  struct Case {
    const char *what;
    std::vector<std::vector<double>> specks;  // top-left corners, mm
    MCDSingleFrameVerdict verdict;
  };
  const Case cases[] = {
      {"a lone speck far off", {{105, 100}}, MCDSingleFrameVerdict::Holds},
      {"two specks together far off", {{100, 100}, {104, 101}}, MCDSingleFrameVerdict::Grown},
      {"a speck 6 mm from the frame", {{96, 50}}, MCDSingleFrameVerdict::Grown},
  };
  for (const Case &c : cases) {
    singlecrop::NoisyGlass glass(120, kPxPerMm, 28);
    glass.Draw(20, 30, 90, 80, 235);
    for (const std::vector<double> &at : c.specks) glass.Draw(at[0], at[1], at[0] + 1.5, at[1] + 1.5, 200);
    singlecrop::OneFrame one;
    MCDDetection &d = one.d;
    d.str_x[0] = int(20 * kPxPerMm), d.str_y[0] = int(30 * kPxPerMm);
    d.end_x[0] = int(90 * kPxPerMm), d.end_y[0] = int(80 * kPxPerMm);
    const MCDSingleFrameRequest req{.glass = glass.Image(),
                                    .scale = kMCDSameScale,
                                    .pageW = glass.side,
                                    .pageH = glass.side,
                                    .reportedLid = 0,
                                    .whiteLidCells = {},
                                    .lightBedMark = 0,
                                    .outward = {},
                                    .groupGapMm = 12.7};
    EXPECT_EQ(MCDGuardSingleFrame(req, &d), c.verdict) << c.what;
    for (const std::vector<double> &at : c.specks) {
      const bool inside = d.end_x[0] / kPxPerMm >= at[0] + 1.5 && d.end_y[0] / kPxPerMm >= at[1] + 1.5;
      EXPECT_EQ(inside, c.verdict == MCDSingleFrameVerdict::Grown) << c.what << ": the speck at " << at[0];
    }
    if (c.verdict == MCDSingleFrameVerdict::Holds) {
      EXPECT_NEAR(d.end_x[0] / kPxPerMm, 90, 0.5) << c.what;
      EXPECT_NEAR(d.end_y[0] / kPxPerMm, 80, 0.5) << c.what;
    }
  }
}

// A night photo on the dark bed (28 +-3): its ground at 25, as dark as the
// bed, 15..105 mm both ways, lights of 1 mm at 200 by its sides. The frame
// placed through the outermost lights shows no paper along its sides: it
// grows to hold every light with the 3 mm margin (at least kLeastMarginMm
// past each), where before it kept to them.
TEST(FlatbedSingleCrop, FrameThroughMarksOnPaperAtTheBedsLevel) {
  constexpr int kDpi = 100;
  constexpr double kPxPerMm = kDpi / 25.4;
  singlecrop::NoisyGlass glass(120, kPxPerMm, 28);
  const uint64_t side = glass.side;
  glass.Draw(15, 15, 105, 105, 25);
  // Lights: the leftmost, topmost, rightmost and lowest.
  const double lights[][2] = {{20, 40}, {60, 18}, {95, 30}, {50, 100}};
  for (const auto &at : lights) glass.Draw(at[0], at[1], at[0] + 1, at[1] + 1, 200);
  singlecrop::OneFrame one;
  MCDDetection &d = one.d;
  d.str_x[0] = int(20 * kPxPerMm), d.str_y[0] = int(18 * kPxPerMm);
  d.end_x[0] = int(96 * kPxPerMm), d.end_y[0] = int(101 * kPxPerMm);
  const MCDSingleFrameRequest req{.glass = glass.Image(),
                                  .scale = kMCDSameScale,
                                  .pageW = side,
                                  .pageH = side,
                                  .reportedLid = 0,
                                  .whiteLidCells = {},
                                  .lightBedMark = 0,
                                  .outward = {},
                                    .groupGapMm = 12.7};
  EXPECT_EQ(MCDGuardSingleFrame(req, &d), MCDSingleFrameVerdict::Grown);
  using singlecrop::kLeastMarginMm;
  EXPECT_LE(d.str_x[0] / kPxPerMm, 20 - kLeastMarginMm);
  EXPECT_LE(d.str_y[0] / kPxPerMm, 18 - kLeastMarginMm);
  EXPECT_GE(d.end_x[0] / kPxPerMm, 96 + kLeastMarginMm);
  EXPECT_GE(d.end_y[0] / kPxPerMm, 101 + kLeastMarginMm);
}

// A picture on a paper as white as the lid (an instant photo): the marking
// took the picture, 30..90 x 40..80 mm at 60 on the white lid (242 +-3),
// but not its light sky, a strip 30..90 x 34..40 mm at 222 (lighter than the
// marking's 202) above it. The frame on the picture left that content of its
// own out: it keeps to the picture, not to the paper's edge, and holds all
// its content with the 3 mm margin on every side (at least kLeastMarginMm),
// the bottom too, where before only the sides the strip passed grew.
TEST(FlatbedSingleCrop, FrameThatLeftLightContentOutKeepsToAPicture) {
  constexpr int kDpi = 100, kWhiteLid = 242, kMark = 202;
  constexpr double kPxPerMm = kDpi / 25.4;
  singlecrop::NoisyGlass glass(120, kPxPerMm, kWhiteLid);
  const uint64_t side = glass.side;
  glass.Draw(30, 40, 90, 80, 60);
  glass.Draw(30, 34, 90, 40, 222);
  singlecrop::OneFrame one;
  MCDDetection &d = one.d;
  d.str_x[0] = int(30 * kPxPerMm), d.str_y[0] = int(40 * kPxPerMm);
  d.end_x[0] = int(90 * kPxPerMm), d.end_y[0] = int(80 * kPxPerMm);
  const MCDSingleFrameRequest req{.glass = glass.Image(),
                                  .scale = kMCDSameScale,
                                  .pageW = side,
                                  .pageH = side,
                                  .reportedLid = kWhiteLid,
                                  .whiteLidCells = MCDWhiteLidOfGlass(glass.Image(), 0, kWhiteLid),
                                  .lightBedMark = kMark,
                                  .outward = {},
                                    .groupGapMm = 12.7};
  EXPECT_EQ(MCDGuardSingleFrame(req, &d), MCDSingleFrameVerdict::Grown);
  using singlecrop::kLeastMarginMm;
  EXPECT_LE(d.str_x[0] / kPxPerMm, 30 - kLeastMarginMm);
  EXPECT_LE(d.str_y[0] / kPxPerMm, 34 - kLeastMarginMm);
  EXPECT_GE(d.end_x[0] / kPxPerMm, 90 + kLeastMarginMm);
  EXPECT_GE(d.end_y[0] / kPxPerMm, 80 + kLeastMarginMm);
}

// The single frame also guards the hand-outs that do not cut: the page
// filled around its documents (option 1) and the sizes and corners export
// (option 20). A white text page on the white lid, whose frame the guard
// grows from the text block to all the ink: the fill keeps that ink, and the
// exported frame holds all the ink (or is the whole glass).
TEST(FlatbedSingleCrop, FillAndExportKeepEveryDocument) {
  constexpr int kDpi = 150;
  constexpr double kPxPerMm = kDpi / 25.4;
  constexpr int kFillAround = 1;
  // The frame's slack beyond the outermost ink pixel, mm.
  constexpr double kRimMm = 1.0;
  const std::vector<std::string> words{"dpi=150",        "page_w=216",     "page_h=297",
                                       "bed=white",      "bed_level=242",  "paper=246",
                                       "ink=" + std::to_string(singlecrop::kInk), "noise=3", "seed=3",
                                       "doc0=90,120,148,210,0,text"};
  const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
  const uint64_t w = uint64_t(page.image.width), h = uint64_t(page.image.height);
  const uint64_t inkOnGlass = singlecrop::InkPixels(page.image.data.data(), w * h);
  {
    const mcdtest::SizesResult fill(page, kDpi, 240, kFillAround, singlecrop::kFlatbedSingleCrop);
    ASSERT_EQ(fill.rc, 0);
    ASSERT_EQ(fill.count, 1);
    ASSERT_EQ(fill.widths[0] * fill.heights[0], w * h);
    EXPECT_GE(double(singlecrop::InkPixels(fill.images[0], w * h)), 0.97 * double(inkOnGlass)) << "page filled around";
  }
  const mcdtest::SizesResult sizes(page, kDpi, 240, singlecrop::kSizesAndCorners, singlecrop::kFlatbedSingleCrop);
  ASSERT_EQ(sizes.rc, 0);
  ASSERT_EQ(sizes.count, 1);
  if (sizes.widths[0] == w && sizes.heights[0] == h) return;  // the whole glass holds it
  ASSERT_TRUE(sizes.angles && sizes.xs && sizes.ys);
  EXPECT_LE(singlecrop::FarthestOutside(page, nullptr, sizes, 0, singlecrop::IsInk) / kPxPerMm, kRimMm) << "exported frame";
}

// White paper on the white lid shows no edge, and the marking finds it by its
// print alone: its frame holds all the print with 3 mm on every side, held
// only to the glass; a gray or dark card, whose edge the lid shows, keeps its
// frame on its edge. Text and a receipt's code reach within 1.5 mm of the
// paper's edge. From the drawing: every sheet's ink lies kLeastMarginMm or
// more inside each side of the frame (or as far as the glass lets it).
TEST(FlatbedSingleCrop, PaperTheLidHidesKeepsAMarginOnEverySide) {
  using drawnglass::Sheet;
  constexpr int kLid = 242, kReported = 240, kWhite = 246, kGray = 190, kDark = 80, kInk = 40;
  constexpr double kSizeMm = 1.5;  // a seen card's frame against its size
  double codeW = 0;
  const std::vector<drawnglass::InkBox> code = drawnglass::Bars(86, 1.5, 20, 12, &codeW);
  // A5 text, and a card's, from 1.5 mm inside the paper's edge; a gray card's from 4 mm.
  const std::vector<drawnglass::InkBox> a5Text = drawnglass::Glyphs(1.5, 1.5, 146.5, 208.5, 4.5);
  const std::vector<drawnglass::InkBox> cardText = drawnglass::Glyphs(1.5, 1.5, 84.1, 52.5, 4.5);
  const std::vector<drawnglass::InkBox> grayCardText = drawnglass::Glyphs(4, 4, 81.6, 50, 4.5);
  const auto a5 = [&](double cx, double cy, double deg) {
    return Sheet{.cx = cx, .cy = cy, .w = 148, .h = 210, .deg = deg, .paper = kWhite, .ink = a5Text};
  };
  const auto card = [](double cx, double cy, double deg, int paper, const std::vector<drawnglass::InkBox> &ink) {
    return Sheet{.cx = cx, .cy = cy, .w = 85.6, .h = 54, .deg = deg, .paper = paper, .ink = ink};
  };
  struct Case {
    const char *what;
    int dpi;
    std::vector<Sheet> sheets;
    bool hidden;  // the paper's edge hidden by the lid
  };
  const Case cases[] = {
      {"A5 text page at 4 degrees", 150, {a5(100, 140, 4)}, true},
      {"A5 text page at 4 degrees", 300, {a5(100, 140, 4)}, true},
      {"two stapled A5 pages at 2 and 7 degrees", 150, {a5(90, 130, 2), a5(112, 146, 7)}, true},
      {"a card in the glass's corner", 150, {card(43.8, 28, 0, kWhite, cardText)}, true},
      {"a receipt's code at -3 degrees",
       300,
       {Sheet{.cx = 80, .cy = 90, .w = codeW + 3, .h = 33.5, .deg = -3, .paper = kWhite, .ink = code}},
       true},
      {"gray card at 4 degrees", 150, {card(100, 140, 4, kGray, grayCardText)}, false},
      {"dark card at -3 degrees", 150, {card(100, 140, -3, kDark, {})}, false},
  };
  for (const Case &c : cases) {
    const std::string what = std::string(c.what) + " at " + std::to_string(c.dpi) + " dpi";
    const drawnglass::Glass glass = drawnglass::Draw(216, 297, c.dpi, kLid, 3, kInk, c.sheets);
    const mcdtest::SizesResult frame(glass.page, c.dpi, kReported, singlecrop::kSizesAndCorners,
                                     singlecrop::kFlatbedSingleCrop);
    ASSERT_EQ(frame.rc, 0) << what;
    ASSERT_EQ(frame.count, 1) << what;
    ASSERT_TRUE(frame.xs && frame.ys && frame.angles) << what << ": the whole glass";
    const double mm = c.dpi / 25.4;
    for (int i = 0; i < int(c.sheets.size()); ++i) {
      const drawnglass::InkMargins in = drawnglass::MarginsOf(glass, i, frame, 0);
      if (!c.hidden) {
        EXPECT_NEAR(double(frame.widths[0]) / mm, c.sheets[size_t(i)].w, kSizeMm) << what;
        EXPECT_NEAR(double(frame.heights[0]) / mm, c.sheets[size_t(i)].h, kSizeMm) << what;
        continue;
      }
      // The margin reaches as far as the glass does.
      const drawnglass::InkMargins glassIn = drawnglass::GlassMarginsOf(glass, i);
      const auto least = [](double glassSide) { return std::min(singlecrop::kLeastMarginMm, glassSide - 0.5); };
      EXPECT_GE(in.left, least(glassIn.left)) << what << " sheet " << i << ": left";
      EXPECT_GE(in.top, least(glassIn.top)) << what << " sheet " << i << ": top";
      EXPECT_GE(in.right, least(glassIn.right)) << what << " sheet " << i << ": right";
      EXPECT_GE(in.bottom, least(glassIn.bottom)) << what << " sheet " << i << ": bottom";
    }
  }
}

// The guard itself on a white lid, the frame placed on a white card's print
// as the marking leaves it and nothing on the glass outside it: the frame
// grows to the print with 3 mm on every side (the top too), up to the glass's
// edge where that lies nearer. So does a frame on a dark picture whose border
// is as white as the lid (a photo's), cutting 0.42 mm off the picture: the
// frame check's slack hides the cut. A gray card's frame on its own edge stays.
TEST(FlatbedSingleCrop, GuardKeepsAMarginAroundPrintOnHiddenPaper) {
  constexpr int kLid = 242, kInk = 40;
  // The light-bed marking's level: 40 under the lid.
  constexpr int kMarkLevel = kLid - kMCDLightBedContrast;
  // The print's extent is read in whole cells of half a millimetre.
  constexpr double kCellMm = 0.51;
  // A box on the glass, mm.
  struct Box {
    double left, top, right, bottom;
  };
  // A 60 x 40 mm card, its text from 1.5 mm inside its edge (to 35.5 mm down).
  const auto card = [](double cx, double cy, int paper) {
    return drawnglass::Sheet{.cx = cx,
                             .cy = cy,
                             .w = 60,
                             .h = 40,
                             .deg = 0,
                             .paper = paper,
                             .ink = drawnglass::Glyphs(1.5, 1.5, 58.5, 38.5, 4.5)};
  };
  // The photo: 60 x 40 mm, a picture framed by 4 mm of paper at the lid's
  // level, its top 6 mm a light sky (lighter than the marking's level, off
  // the lid's noise, too little of the picture for a paper the lid hides),
  // dark below.
  const std::vector<drawnglass::Sheet> photo{
      drawnglass::Sheet{.cx = 60,
                        .cy = 60,
                        .w = 60,
                        .h = 40,
                        .deg = 0,
                        .paper = kLid,
                        .ink = {drawnglass::InkBox{.u0 = 4, .v0 = 10, .u1 = 56, .v1 = 36}}},
      drawnglass::Sheet{.cx = 60, .cy = 47, .w = 52, .h = 6, .deg = 0, .paper = 215, .ink = {}}};
  struct Case {
    const char *what;
    int dpi;
    std::vector<drawnglass::Sheet> sheets;  // on a 120 x 120 mm glass
    Box frame;               // as the marking leaves it: on the text, the picture, or a gray card's edge
    MCDSingleFrameVerdict verdict;
    Box want;                // the frame after the guard (within a cell)
  };
  const Case cases[] = {
      {"white card mid-glass",
       100,
       {card(60, 60, 246)},
       {.left = 31.5, .top = 41.5, .right = 88.5, .bottom = 75.5},
       MCDSingleFrameVerdict::Grown,
       {.left = 28.5, .top = 38.5, .right = 91.5, .bottom = 78.5}},
      {"white card in the glass's corner",
       100,
       {card(30, 20, 246)},
       {.left = 1.5, .top = 1.5, .right = 58.5, .bottom = 35.5},
       MCDSingleFrameVerdict::Grown,
       {.left = 0, .top = 0, .right = 61.5, .bottom = 38.5}},
      {"photo, its picture's bottom cut by 0.42 mm",
       300,
       photo,
       {.left = 34, .top = 44, .right = 86, .bottom = 75.58},
       MCDSingleFrameVerdict::Grown,
       {.left = 31, .top = 41, .right = 89, .bottom = 79}},
      // Cuts finer than the glass check's cells, and none: the picture's edge is
      // still no paper's.
      {"photo, its picture's bottom cut by 0.1 mm",
       300,
       photo,
       {.left = 34, .top = 44, .right = 86, .bottom = 75.9},
       MCDSingleFrameVerdict::Grown,
       {.left = 31, .top = 41, .right = 89, .bottom = 79}},
      {"photo framed on its picture's edge",
       300,
       photo,
       {.left = 34, .top = 44, .right = 86, .bottom = 76},
       MCDSingleFrameVerdict::Grown,
       {.left = 31, .top = 41, .right = 89, .bottom = 79}},
      {"gray card mid-glass",
       100,
       {card(60, 60, 190)},
       {.left = 30, .top = 40, .right = 90, .bottom = 80},
       MCDSingleFrameVerdict::Holds,
       {.left = 30, .top = 40, .right = 90, .bottom = 80}},
      {"gray card mid-glass",
       300,
       {card(60, 60, 190)},
       {.left = 30, .top = 40, .right = 90, .bottom = 80},
       MCDSingleFrameVerdict::Holds,
       {.left = 30, .top = 40, .right = 90, .bottom = 80}},
  };
  for (const Case &c : cases) {
    const double pxPerMm = c.dpi / 25.4;
    const std::string what = std::string(c.what) + " at " + std::to_string(c.dpi) + " dpi";
    const drawnglass::Glass glass = drawnglass::Draw(120, 120, c.dpi, kLid, 3, kInk, c.sheets);
    const uint64_t side = uint64_t(glass.page.image.width);
    singlecrop::OneFrame one;
    MCDDetection &d = one.d;
    d.str_x[0] = int(std::lround(c.frame.left * pxPerMm)), d.str_y[0] = int(std::lround(c.frame.top * pxPerMm));
    d.end_x[0] = int(std::lround(c.frame.right * pxPerMm)), d.end_y[0] = int(std::lround(c.frame.bottom * pxPerMm));
    const MCDGlassImage image{.gray = glass.page.image.data.data(), .width = side, .height = side, .pxPerMm = pxPerMm};
    const MCDSingleFrameRequest req{
        .glass = image,
        .scale = kMCDSameScale,
        .pageW = side,
        .pageH = side,
        .reportedLid = kLid,
        .whiteLidCells = MCDWhiteLidOfGlass(image, 0, kLid),
        .lightBedMark = kMarkLevel,
        .outward = {},
                                    .groupGapMm = 12.7};
    EXPECT_EQ(MCDGuardSingleFrame(req, &d), c.verdict) << what;
    // A side grown out lies up to a cell farther than the print and its
    // margin; one stopped at the glass's edge lies on it.
    const auto expectSide = [&](const char *which, int got, double wantMm, int outwards) {
      const double want = wantMm * pxPerMm, cell = wantMm > 0 ? kCellMm * pxPerMm + 1 : 0;
      const double lo = outwards < 0 ? want - cell : want, hi = outwards < 0 ? want : want + cell;
      EXPECT_GE(got, int(std::floor(lo - 0.5))) << what << ": " << which;
      EXPECT_LE(got, int(std::ceil(hi + 0.5))) << what << ": " << which;
    };
    expectSide("left", d.str_x[0], c.want.left, -1);
    expectSide("top", d.str_y[0], c.want.top, -1);
    expectSide("right", d.end_x[0], c.want.right, 1);
    expectSide("bottom", d.end_y[0], c.want.bottom, 1);
  }
}

// Text on a paper the white lid hides turns the frame by the print's own box:
// an A5 page at 2 degrees, plain or with a stroke over its top-left corner
// reaching the paper's edge, comes back at 2 degrees at every resolution (the
// piece of its text the marking traced gave 0 at 150 dpi and 2 at 300).
TEST(FlatbedSingleCrop, PrintOnHiddenPaperTurnsItAtEveryResolution) {
  constexpr int kLid = 242, kReported = 240, kWhite = 246, kInk = 40;
  constexpr double kDeg = 2, kAngleDeg = 0.15;
  std::vector<drawnglass::InkBox> text = drawnglass::Glyphs(10, 10, 138, 200, 4.5);
  std::vector<drawnglass::InkBox> corner = text;
  corner.push_back(drawnglass::InkBox{.u0 = 0, .v0 = 0, .u1 = 25, .v1 = 6});
  struct Case {
    const char *what;
    const std::vector<drawnglass::InkBox> &ink;
    int dpi;
  };
  const Case cases[] = {{"plain", text, 150}, {"plain", text, 300}, {"corner", corner, 75}, {"corner", corner, 150}};
  for (const Case &c : cases) {
    const std::vector<drawnglass::InkBox> &ink = c.ink;
    const int dpi = c.dpi;
    const std::string what = std::string(c.what) + " page at " + std::to_string(dpi) + " dpi";
    const drawnglass::Sheet page{.cx = 100, .cy = 140, .w = 148, .h = 210, .deg = kDeg, .paper = kWhite, .ink = ink};
    const drawnglass::Glass glass = drawnglass::Draw(216, 297, dpi, kLid, 3, kInk, {page});
    const mcdtest::SizesResult frame(glass.page, dpi, kReported, singlecrop::kSizesAndCorners,
                                     singlecrop::kFlatbedSingleCrop);
    ASSERT_EQ(frame.rc, 0) << what;
    ASSERT_EQ(frame.count, 1) << what;
    ASSERT_TRUE(frame.angles && frame.xs) << what << ": the whole glass";
    EXPECT_NEAR(double(frame.angles[0]), kDeg, kAngleDeg) << what;
    EXPECT_GE(drawnglass::MarginsOf(glass, 0, frame, 0).Least(), singlecrop::kLeastMarginMm) << what;
  }
}

// A coarse page (100 dpi and below) is worked scaled up, its pixels' centres
// in place: a card turned 3 degrees on the gray lid is framed at its size and
// angle as at 150 dpi (at 80-99 dpi it came back 10 mm too large and turned
// 1.3 degrees, at 75 dpi as most of the glass).
TEST(FlatbedSingleCrop, CoarsePageFramedAsAFineOne) {
  constexpr int kLid = 128, kCard = 238, kInk = 40;
  constexpr double kDeg = 3, kSizeMm = 1.5, kAngleDeg = 0.15;
  const drawnglass::Sheet card{.cx = 108,
                               .cy = 150,
                               .w = 90,
                               .h = 55,
                               .deg = kDeg,
                               .paper = kCard,
                               .ink = drawnglass::Glyphs(6, 30, 60, 33, 4.5)};
  for (const int dpi : {75, 90, 100, 150}) {
    const std::string what = "card at " + std::to_string(dpi) + " dpi";
    const drawnglass::Glass glass = drawnglass::Draw(216, 297, dpi, kLid, 3, kInk, {card});
    const mcdtest::SizesResult frame(glass.page, dpi, kLid, singlecrop::kSizesAndCorners,
                                     singlecrop::kFlatbedSingleCrop);
    ASSERT_EQ(frame.rc, 0) << what;
    ASSERT_EQ(frame.count, 1) << what;
    ASSERT_TRUE(frame.angles && frame.xs) << what << ": the whole glass";
    const double mm = dpi / 25.4;
    EXPECT_NEAR(double(frame.widths[0]) / mm, card.w, kSizeMm) << what;
    EXPECT_NEAR(double(frame.heights[0]) / mm, card.h, kSizeMm) << what;
    EXPECT_NEAR(double(frame.angles[0]), kDeg, kAngleDeg) << what;
  }
}

// A borderless photo whose sky at its top edge is the lid's own colour (a
// bluish lid, in colour): its paper's edge lies past where the sky leaves the
// lid's noise, the farther the more gradually it fades, so the single crop's
// frame holds the whole photo and a margin past its top edge (the margin less
// what the fade's reading of the sky's end may miss), where the frame grown
// from where the sky leaves the noise cut 1.6 mm off it.
TEST(FlatbedSingleCrop, SkyFadingIntoTheLidKeptToThePhotosEdge) {
  constexpr int kDpi = 150;
  constexpr double kPxPerMm = kDpi / 25.4;
  std::vector<std::string> words{"dpi=150",
                                 "page_w=216",
                                 "page_h=297",
                                 "bed=white",
                                 "bed_rgb=230,238,250",
                                 "color=1",
                                 "noise=3",
                                 "seed=3",
                                 "doc0=105,140,152.4,101.6,0,borderless",
                                 "doc0_sky=232,240,252,120,165,230"};
  const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
  words.push_back("label_dpi=150");
  const pagegen::Page labels = mcdtest::Generate("multicrop_label", words);
  const mcdtest::SizesResult frame(page, kDpi, 242, singlecrop::kSizesAndCorners, singlecrop::kFlatbedSingleCrop);
  ASSERT_EQ(frame.rc, 0);
  ASSERT_EQ(frame.count, 1);
  if (frame.widths[0] == frame.pageW && frame.heights[0] == frame.pageH) return;  // the whole glass holds it
  ASSERT_TRUE(frame.xs && frame.ys && frame.angles);
  constexpr double kPastTopMm = 1.5;
  EXPECT_LE(singlecrop::FarthestOutside(page, &labels, frame, 0, [](int) { return true; }) / kPxPerMm, 0.0);
  const std::vector<double> t = mcdtest::DocTruth(page, 0);
  const double photoTop = t[1] - t[3] / 2;  // page pixels; the photo lies straight
  EXPECT_GE((photoTop - double(frame.ys[0])) / kPxPerMm, kPastTopMm);
}
