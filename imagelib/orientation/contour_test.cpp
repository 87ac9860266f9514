// Block binarization and boundary tracing on small drawn blocks.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "orientation/AOModule.h"

namespace {

// A synthetic block with the working storage the tracer needs: 0 is background, 255 foreground.
// The pool and both lists hold raw pointers into the vectors of the same object, so a copied Block
// would still write into the original's storage. Each test builds its own.
struct Block {
  std::vector<uint8_t> buf = std::vector<uint8_t>(AO_BUF * AO_BUF, 0);
  std::vector<uint8_t> marks = std::vector<uint8_t>(AO_BUF * AO_BUF, 0);
  std::vector<ContourPoint> points = std::vector<ContourPoint>(AO_POOL_POINTS);
  std::vector<AOPContour> outerItems = std::vector<AOPContour>(AO_LIST_CAP);
  std::vector<AOPContour> innerItems = std::vector<AOPContour>(AO_LIST_CAP);
  AOPPointPool pool{points.data(), 0, AO_POOL_POINTS};
  AOPContourList outer{outerItems.data(), 0, AO_LIST_CAP}, inner{innerItems.data(), 0, AO_LIST_CAP};

  void fill(int x0, int y0, int w, int h, uint8_t v) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) buf[y * AO_BUF + x] = v;
  }
  void extract() { AOPExtractContours(buf.data(), kAONeighbourOffsets, marks.data(), &pool, &outer, &inner); }
  // Traces one boundary from a given start and returns its number of points. The lists are not
  // passed, so the length limits that extract() applies to them do not show here.
  int trace(int x, int y) { return AOPTraceContour(x, y, buf.data(), 0, kAONeighbourOffsets, marks.data(), &pool); }
};

// A square of side n gives one point more than its 4(n - 1) boundary pixels: side 7 gives 4 * 6 +
// 1 = 25, a single pixel 1.
TEST(Trace, SquaresGiveTheirBoundaryLengths) {
  const struct {
    int side, points;
  } cases[] = {{1, 1}, {2, 5}, {3, 9}, {7, 25}};
  for (const auto &c : cases) {
    Block b;
    b.fill(10, 10, c.side, c.side, 255);
    EXPECT_EQ(b.trace(10, 10), c.points) << c.side;
    // The direct trace has used the marks; extract() has to start from clean ones to find the same
    // square again.
    std::fill(b.marks.begin(), b.marks.end(), 0);
    b.extract();
    // The 5 points of the 2 x 2 square are too few for the list, the 9 of the 3 x 3 square are
    // enough.
    EXPECT_EQ(b.outer.count, c.points >= 6 ? 1 : 0) << c.side;
  }
}

TEST(Trace, HolesBecomeInnerContoursWhenLongEnough) {
  Block b;
  b.fill(10, 10, 7, 7, 255);
  b.fill(12, 12, 3, 3, 0);
  b.extract();
  ASSERT_EQ(b.outer.count, 1);
  EXPECT_EQ(b.outer.items[0].count, 25);
  ASSERT_EQ(b.inner.count, 1);
  // The inner contour is longer than the hole's own rim of 8 pixels: 12 foreground pixels share an
  // edge with the 3 x 3 hole, and one more point makes 13.
  EXPECT_EQ(b.inner.items[0].count, 13);

  // A 1 x 1 hole leaves the outer boundary as it is (25 points) and no inner one.
  Block one;
  one.fill(10, 10, 7, 7, 255);
  one.fill(13, 13, 1, 1, 0);
  one.extract();
  ASSERT_EQ(one.outer.count, 1);
  EXPECT_EQ(one.outer.items[0].count, 25);
  EXPECT_EQ(one.inner.count, 0);
}

// Bounds are inclusive, so columns 20 to 24 give width 5. The centre is rounded down: (30 + 33) /
// 2 is 31.
TEST(Trace, OuterContourRunsClockwiseWithBounds) {
  Block b;
  b.fill(20, 30, 5, 4, 255);
  b.extract();
  ASSERT_EQ(b.outer.count, 1);
  const AOPContour &c = b.outer.items[0];
  EXPECT_EQ(c.points[1].x, 21);  // rightwards along the top first
  EXPECT_EQ(c.points[1].y, 30);
  EXPECT_EQ(c.minX, 20);
  EXPECT_EQ(c.maxX, 24);
  EXPECT_EQ(c.minY, 30);
  EXPECT_EQ(c.maxY, 33);
  EXPECT_EQ(c.width, 5);
  EXPECT_EQ(c.height, 4);
  EXPECT_EQ(c.centreX, 22);
  EXPECT_EQ(c.centreY, 31);
}

// The pool vector is exactly the pool's size, so ASan sees any write past it.
TEST(Trace, NothingIsStoredPastAFullPool) {
  Block b;
  b.fill(10, 10, 3, 3, 255);
  // A contour that does not fit is dropped whole: it enters no list, and the pool count returns to
  // where it was instead of keeping the 4 points that had room.
  b.pool.count = AO_POOL_POINTS - 4;  // room for 4 of the 9 points
  b.extract();
  EXPECT_EQ(b.outer.count, 0);
  EXPECT_EQ(b.pool.count, AO_POOL_POINTS - 4);
}

// The outline has 2 * (597 + 299) = 1792 pixels. A dropped boundary must also give its points
// back, hence the check for an empty pool.
TEST(Trace, LongBoundariesAreDropped) {
  Block b;
  b.fill(1, 1, 598, 300, 255);  // boundary far above 999 points
  b.extract();
  EXPECT_EQ(b.outer.count, 0);
  EXPECT_EQ(b.pool.count, 0);
}

TEST(Trace, NoiseAndCombBlocksStayInBounds) {
  std::mt19937 rng(5);
  Block noise;
  for (int y = 1; y < AO_BUF - 1; ++y)
    for (int x = 1; x < AO_BUF - 1; ++x) noise.buf[y * AO_BUF + x] = (rng() & 1) ? 255 : 0;
  noise.extract();
  EXPECT_LE(noise.outer.count, AO_LIST_CAP);
  EXPECT_LE(noise.inner.count, AO_LIST_CAP);
  EXPECT_LE(noise.pool.count, AO_POOL_POINTS);
  Block comb;
  // One-pixel teeth joined by the top row form a single shape, whose outline runs along every
  // tooth and is far too long to be kept.
  for (int x = 1; x < AO_BUF - 1; x += 2) comb.fill(x, 1, 1, 598, 255);
  comb.fill(1, 1, 598, 1, 255);
  comb.extract();
  EXPECT_EQ(comb.outer.count, 0);
}

// The counts come from the histogram passed in, not from the page: this page is all white, yet ten
// claimed dark samples are accepted. Nine on either side give 3.
TEST(Binarize, NeedsTenSamplesOfEachKind) {
  std::vector<uint8_t> page(20 * 20, 255);
  // 7 is neither background nor foreground, so it shows whether the buffer was written.
  std::vector<uint8_t> buf(AO_BUF * AO_BUF, 7);
  int32_t hist[256] = {};
  hist[0] = 10;
  hist[255] = 10;
  EXPECT_EQ(AOPBinarizeBlock({page.data(), 20, 20, 20, 2}, 1, {0, 0, 599, 599}, {-1, 128, 0}, hist, buf.data()), 0);
  hist[0] = 9;
  std::fill(buf.begin(), buf.end(), 7);
  EXPECT_EQ(AOPBinarizeBlock({page.data(), 20, 20, 20, 2}, 1, {0, 0, 599, 599}, {-1, 128, 0}, hist, buf.data()), 3);
  EXPECT_EQ(buf[0], 7);  // left as it was
  hist[0] = 10;
  hist[255] = 9;
  EXPECT_EQ(AOPBinarizeBlock({page.data(), 20, 20, 20, 2}, 1, {0, 0, 599, 599}, {-1, 128, 0}, hist, buf.data()), 3);
}

TEST(Binarize, BilevelNormalPassMarksClearBitsInvertedSetBits) {
  // 16 x 4 page: left byte all set, right byte all clear.
  std::vector<uint8_t> page = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  int32_t hist[256] = {};
  // Enough samples of both kinds to get past the minimum count; the bits themselves decide the
  // result.
  hist[0] = hist[255] = 100;
  std::vector<uint8_t> buf(AO_BUF * AO_BUF);
  ASSERT_EQ(AOPBinarizeBlock({page.data(), 16, 4, 2, 1}, 1, {0, 0, 599, 599}, {-1, 128, 0}, hist, buf.data()), 0);
  EXPECT_EQ(buf[1 * AO_BUF + 2], 0);
  EXPECT_EQ(buf[1 * AO_BUF + 10], 255);
  ASSERT_EQ(AOPBinarizeBlock({page.data(), 16, 4, 2, 1}, 1, {0, 0, 599, 599}, {-1, 128, 1}, hist, buf.data()), 0);
  EXPECT_EQ(buf[1 * AO_BUF + 2], 255);
  EXPECT_EQ(buf[1 * AO_BUF + 10], 0);
  EXPECT_EQ(buf[1 * AO_BUF + 100], 255);  // beyond the page stays foreground when inverting
  EXPECT_EQ(buf[0 * AO_BUF + 2], 0);      // the frame is background
}

TEST(Binarize, GrayRowsAreReadBytesPerLineApart) {
  // Padded rows: a dark pixel at (1, 1) of a 3-wide page with 8 bytes a line.
  std::vector<uint8_t> page(8 * 3, 255);
  // The dark pixel is byte 9. Rows taken 3 bytes apart would read byte 4 for (1, 1) and find
  // paper.
  page[8 * 1 + 1] = 0;
  int32_t hist[256] = {};
  hist[0] = hist[255] = 100;
  std::vector<uint8_t> buf(AO_BUF * AO_BUF);
  ASSERT_EQ(AOPBinarizeBlock({page.data(), 3, 3, 8, 2}, 1, {0, 0, 599, 599}, {-1, 128, 0}, hist, buf.data()), 0);
  EXPECT_EQ(buf[1 * AO_BUF + 1], 255);
  EXPECT_EQ(buf[1 * AO_BUF + 2], 0);
  EXPECT_EQ(buf[2 * AO_BUF + 1], 0);
}

TEST(Area, RectanglesAreTakenInBlockCoordinates) {
  Block b;
  b.fill(140, 10, 5, 5, 255);  // page x 1480..1488 at factor 2, left 1200: outside x >= 1500
  b.fill(160, 10, 5, 5, 255);  // page x 1520..: inside
  // The rectangles are in page pixels: a block column x lies at 1200 + 2 * x, so 160 becomes 1520.
  const int32_t incl[4] = {1500, 0, 5000, 5000}, excl[4] = {0, 0, 0, 0};
  AOPExtractContoursInArea(b.buf.data(), kAONeighbourOffsets, b.marks.data(), 1200, 0, 2,
                           {{incl[0], incl[1], incl[2], incl[3]}, {excl[0], excl[1], excl[2], excl[3]}}, &b.pool,
                           &b.outer, &b.inner);
  ASSERT_EQ(b.outer.count, 1);
  // The stored bounds stay in block coordinates, 160 and not 1520.
  EXPECT_EQ(b.outer.items[0].minX, 160);
}

}  // namespace
