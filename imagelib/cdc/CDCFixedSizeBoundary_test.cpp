// Boundary search for a laminated document of known size.
#include <gtest/gtest.h>

#include <cmath>

#include "cdc/CDCFixedSize.h"
#include "testing/CdcSupport.h"

namespace {

using cdctest::EngineTest;

// Checks the size record, the patterns, the histogram search and the boundary search against pages
// with known card positions. Laminated generates a page, cdctest::Pack lays it out in the wanted
// sample format, and Remove runs the search and gathers result and box in this record. Some tests
// expect exact numbers traced through the 100-dpi reduction, others compare with the generator's
// own truth values. The failure cases also check that the box falls back to the whole image.
struct BoundaryBox {
  int r = 0, found = -1, x = -1, y = -1, w = -1, h = -1;
};

// A generator failure is recorded as a test failure but does not stop the test, so the page
// returned may be empty.
pagegen::Page Laminated(std::map<std::string, std::string> keys) {
  pagegen::Page p;
  std::string err;
  EXPECT_TRUE(pagegen::Generate("cdc_laminated", pagegen::Args(std::move(keys)), &p, &err)) << err;
  return p;
}

// One border serves both directions, and the type is 0, so the size passed in is the one searched.
// The default size becomes 337 × 213 working pixels.
BoundaryBox Remove(const cdctest::Packed &pk, double border, int xRes, int yRes, double dLong = 3.37, double dShort = 2.13) {
  BoundaryBox b;
  // The channel order must agree with the one the page was packed with: 2 for four samples, 1 for
  // three. Gray pages use 0.
  const int seq = pk.bpp == 4 ? 2 : (pk.bpp == 3 ? 1 : 0);
  const CdcScanView view{.layout = {.bits = 8,
                                    .bytesPerPixel = pk.bpp,
                                    .channelSeq = seq,
                                    .width = pk.width,
                                    .height = pk.height,
                                    .stride = pk.stride},
                         .xResolution = xRes,
                         .yResolution = yRes};
  const CdcFixedSizeDoc doc{dLong, dShort, border, border};
  CdcFixedSizeFound box{};
  b.r = cdcBoundaryRemoveFixedSize(0, pk.data.data(), &view, &doc, &box);
  b.found = box.doGetDoc, b.x = box.x, b.y = box.y, b.w = box.sizeX, b.h = box.sizeY;
  return b;
}

using FixedSizeBoundaryTest = EngineTest;

TEST_F(FixedSizeBoundaryTest, DocSizeRecord) {
  double l, s, bl, bs;
  int n = 0;
  // The sizes of 0 would be refused for type 0; type 1 does not look at them.
  EXPECT_EQ(cdcGetLFSDocSize(1, &n, &l, &s, &bl, &bs, 0, 0, 0, 0), 1);
  EXPECT_EQ(n, 1);
  EXPECT_DOUBLE_EQ(l, 3.14);
  EXPECT_DOUBLE_EQ(s, 1.89);
  EXPECT_DOUBLE_EQ(bl, 0.32);
  EXPECT_DOUBLE_EQ(bs, 0.32);
  // The two borders straddle the 0.04 inch limit: 0.03 is dropped to 0 and 0.3 is kept.
  EXPECT_EQ(cdcGetLFSDocSize(0, nullptr, &l, &s, &bl, &bs, 3.37, 2.13, 0.03, 0.3), 1);
  EXPECT_DOUBLE_EQ(bl, 0);
  EXPECT_DOUBLE_EQ(bs, 0.3);
  // The long side of 0.9 inch is below the one-inch minimum, while the short side alone would
  // pass.
  EXPECT_EQ(cdcGetLFSDocSize(2, nullptr, &l, &s, &bl, &bs, 0.9, 2.13, 0.3, 0.3), -4);
  EXPECT_EQ(cdcGetLFSDocSize(4, nullptr, &l, &s, &bl, &bs, 3.37, 2.13, 0.3, 0.3), -2);
  EXPECT_EQ(cdcGetLFSDocSize(0, nullptr, nullptr, &s, &bl, &bs, 3.37, 2.13, 0.3, 0.3), -2);
}

TEST_F(FixedSizeBoundaryTest, PatternsAndHistogramSearch) {
  int px[337], py[213];
  // Both computed values exceed the minimum of 100, so this checks the ratio and that each axis
  // takes the other's length.
  ASSERT_EQ(cdcSetLFSDocPattern(0, 0, px, 337, py, 213, 0.7, 100), 1);
  EXPECT_EQ(px[0], 149);
  EXPECT_EQ(px[336], 149);
  EXPECT_EQ(px[1], 0);
  EXPECT_EQ(py[0], 236);
  EXPECT_EQ(py[212], 236);
  // A histogram with two peaks 50 apart finds a 51-entry pattern at the first.
  std::vector<int> hist(200, 3);
  // The peaks lie 50 entries apart, as do the first and last entries of a 51-entry pattern. The
  // background of 3 stays under the required 100 and adds nothing to a score.
  hist[40] = hist[90] = 150;
  std::vector<int> pat(51, 0);
  pat.front() = pat.back() = 100;
  int found = 0, seq = -1, pos = -1, size = 0;
  ASSERT_EQ(cdcDetectHistPosition(hist.data(), 200, pat.data(), 51, 100, &found, &seq, &pos, &size), 1);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(seq, 0);
  EXPECT_NEAR(pos, 40, 1);  // ends scored within ±1 entry at 100 dpi
  EXPECT_EQ(size, 51);
}

// A card in a 4 × 3 inch area at 300 dpi: the height is outside the size test.
TEST_F(FixedSizeBoundaryTest, AreaTooTallGives106AndWholeImage) {
  auto p = Laminated({{"dpi", "300"}, {"area_w_in", "4"}, {"area_h_in", "3"}});
  auto pk = cdctest::Pack(p.image, 3, 1);
  // The reduction is about 400 × 300. The height limit is 213 + 2 × 30 + 8 = 281, so 300 is
  // refused, although the width of 400 is under its limit of 405.
  BoundaryBox b = Remove(pk, 0.3, 300, 300);
  EXPECT_EQ(b.r, 106);
  EXPECT_EQ(b.found, 0);
  EXPECT_EQ(b.x, 0);
  EXPECT_EQ(b.y, 0);
  EXPECT_EQ(b.w, 1200);
  EXPECT_EQ(b.h, 900);
}

// Edges at columns 20 and 356 and rows 25 and 237 of the 100-dpi reduction
// (the strong edge lies on the background pixel beside the card's side).
TEST_F(FixedSizeBoundaryTest, KnownEdgesGiveKnownBox) {
  // With no noise the edges are exact: the card starts at working column 21 and row 26, and its
  // marks fall one pixel before. At 300 dpi, column 20 gives x 60, and columns 20 to 356 are 337
  // wide, giving 1011.
  auto p = Laminated({{"dpi", "300"},
                      {"x_in", "0.21"},
                      {"y_in", "0.26"},
                      {"card_w_in", "3.35"},
                      {"card_h_in", "2.11"},
                      {"noise", "0"}});
  auto pk = cdctest::Pack(p.image, 3, 1);
  BoundaryBox b = Remove(pk, 0.3, 300, 300);
  EXPECT_EQ(b.r, 1);
  EXPECT_EQ(b.found, 1);
  EXPECT_EQ(b.x, 60);
  EXPECT_EQ(b.w, 1011);
  EXPECT_EQ(b.y, 75);
  EXPECT_EQ(b.h, 639);
}

TEST_F(FixedSizeBoundaryTest, NarrowBorderRangesFindNothing) {
  auto p = Laminated({{"dpi", "300"}, {"x_in", "0.2"}, {"y_in", "0.25"}});
  auto pk = cdctest::Pack(p.image, 3, 1);
  // A border of 0.03 inch is treated as 0, which turns the side search off. The call still
  // succeeds and reports the whole image.
  BoundaryBox b = Remove(pk, 0.03, 300, 300);
  EXPECT_EQ(b.r, 1);
  EXPECT_EQ(b.found, 0);
  EXPECT_EQ(b.w, pk.width);
  EXPECT_EQ(b.h, pk.height);
}

TEST_F(FixedSizeBoundaryTest, Failures) {
  auto p = Laminated({{"dpi", "100"}});
  auto pk = cdctest::Pack(p.image, 3, 1);
  // Each row spoils one input and leaves the others valid: the type, the channel order, the
  // samples a pixel, the resolution, then the image pointer.
  struct Case {
    int type, samples, seq, xRes;
    bool image;
    int want;
  } cases[] = {
      {4, 3, 1, 100, true, -4}, {0, 3, 6, 100, true, -4}, {0, 2, 1, 100, true, -4},
      {0, 3, 1, 49, true, -4},  {0, 3, 1, 100, false, -2},
  };
  const CdcFixedSizeDoc card{3.37, 2.13, 0.3, 0.3};
  for (const Case &c : cases) {
    // The box starts with sevens, so a failure path that forgot to write it would show up in the
    // checks below.
    CdcFixedSizeFound box{7, 7, 7, 7, 7, 7};
    const CdcScanView view{.layout = {.bits = 8,
                                      .bytesPerPixel = c.samples,
                                      .channelSeq = c.seq,
                                      .width = pk.width,
                                      .height = pk.height,
                                      .stride = pk.stride},
                           .xResolution = c.xRes,
                           .yResolution = 100};
    EXPECT_EQ(cdcBoundaryRemoveFixedSize(c.type, c.image ? pk.data.data() : nullptr, &view, &card, &box), c.want);
    EXPECT_EQ(box.doGetDoc, 0);
    EXPECT_EQ(box.sizeX, pk.width);
    EXPECT_EQ(box.sizeY, pk.height);
  }
  const CdcScanView view{
      .layout =
          {.bits = 8, .bytesPerPixel = 3, .channelSeq = 1, .width = pk.width, .height = pk.height, .stride = pk.stride},
      .xResolution = 100,
      .yResolution = 100};
  CdcFixedSizeFound box{};
  // A missing box, view or document each gives -2; the last two cannot yield a whole-image box
  // that depends on both being present.
  EXPECT_EQ(cdcBoundaryRemoveFixedSize(0, pk.data.data(), &view, &card, nullptr), -2);
  EXPECT_EQ(cdcBoundaryRemoveFixedSize(0, pk.data.data(), nullptr, &card, &box), -2);
  EXPECT_EQ(cdcBoundaryRemoveFixedSize(0, pk.data.data(), &view, nullptr, &box), -2);
  // The half-inch side passes the boundary search's own checks and is refused by the size record,
  // whose -4 is handed on.
  const CdcFixedSizeDoc narrow{0.5, 2.13, 0.3, 0.3};
  EXPECT_EQ(cdcBoundaryRemoveFixedSize(0, pk.data.data(), &view, &narrow, &box), -4);
}

// Generated cards, dark on light and light on dark, gray and colour, at three
// resolutions: the box lies within one working pixel of the truth.
TEST_F(FixedSizeBoundaryTest, GeneratedCardsWithinOneWorkingPixel) {
  struct Case {
    const char *dpi, *card, *area, *x, *y;
    int bpp;
  } cases[] = {
      {"200", "60,60,70", "225,225,225", "0.17", "0.21", 3}, {"300", "230,228,220", "30,30,30", "0.23", "0.19", 3},
      {"300", "50,90,160", "230,230,230", "0.2", "0.25", 1},  {"600", "200,200,200", "20,20,20", "0.21", "0.22", 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.dpi) + " dpi, card " + c.card);
    auto p = Laminated({{"dpi", c.dpi}, {"card_rgb", c.card}, {"area_rgb", c.area}, {"x_in", c.x}, {"y_in", c.y}});
    auto pk = cdctest::Pack(p.image, c.bpp, c.bpp == 4 ? 2 : 1);
    // One working pixel is dpi / 100 image pixels, so the tolerance is 2, 3 or 6.
    const int dpi = std::stoi(c.dpi), tol = dpi / 100;
    BoundaryBox b = Remove(pk, 0.3, dpi, dpi);
    // A failed assertion ends the whole test, so the cases after it do not run.
    ASSERT_EQ(b.r, 1);
    ASSERT_EQ(b.found, 1);
    EXPECT_NEAR(b.x, std::stoi(p.truth["card_x"]), tol);
    EXPECT_NEAR(b.y, std::stoi(p.truth["card_y"]), tol);
    // The far sides are compared as sums, so an error in the origin cannot hide behind a size that
    // is right by itself.
    EXPECT_NEAR(b.x + b.w, std::stoi(p.truth["card_x"]) + std::stoi(p.truth["card_w"]), tol);
    EXPECT_NEAR(b.y + b.h, std::stoi(p.truth["card_y"]) + std::stoi(p.truth["card_h"]), tol);
  }
}

}  // namespace
