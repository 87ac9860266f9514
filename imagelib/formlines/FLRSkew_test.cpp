/*
 * Runs the skew measurement of form line objects on small gray pages built in memory. A page is
 * drawn, its first black component is flood filled into an object, the edges of that object yield
 * angles in degrees, and a vote turns these into candidates in thousandths of a degree. The merge,
 * the robust fit and the vote are also called directly with hand-made input. Buffers stay
 * allocated under one owner key until the fixture frees them after each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "formlines/FLRSkew.h"
#include "formlines/FLRTypes.h"
#include "structure/QLFloodFill.h"
#include "structure/QLMemory.h"
#include "structure/QLRecords.h"

namespace {

QL_OWNER_KEY(kSkew);

// Rows are stored without padding, so px holds w * h bytes and w doubles as the bytes per line in
// every call.
struct Work {
  int32_t w, h;
  std::vector<uint8_t> px;  // 0 black, 128 white
};

// Fills the first black component with 1 and returns it as an object.
FLRObject fillFirst(Work &page) {
  FLRObject o;
  FLRInitObject(&o, kSkew, QL_MODE_TRACKED);
  // The image borrows page.px instead of copying it, so the fill marks the caller's page and
  // measure later sees those marks.
  QLImage im{page.px.data(), page.w, page.h, 300, 300, 8, page.w, nullptr, 0};
  QLBuffer cur{}, nxt{};
  QLBufferSetOwner(&cur, kSkew, QL_MODE_TRACKED);
  QLBufferSetOwner(&nxt, kSkew, QL_MODE_TRACKED);
  // The scan goes row by row, so the seed is the leftmost black pixel of the topmost black row. On
  // the 850 wide page, index 17030 gives x = 30 and y = 20. A page without black returns the
  // object as initialised.
  for (size_t i = 0; i < page.px.size(); ++i)
    if (page.px[i] == 0) {
      QLRegionBox box{};
      EXPECT_EQ(QLFloodFillEqual(1, &im, int32_t(i % page.w), int32_t(i / page.w), 1, &box, &cur, &nxt), 0);
      // Works because the object begins with the same seven fields as the region box; moving them
      // would break this copy.
      memcpy(&o, &box, sizeof box);
      break;
    }
  return o;
}

// Hands over the full capacity the measurement demands, then cuts the vector to the reported count
// so that callers see just the angles found.
int32_t measure(Work &page, FLRObject &o, std::vector<double> *angles) {
  angles->assign(FLR_SKEW_CAPACITY, 0);
  int32_t n = -1;
  EXPECT_EQ(FLRMeasureObjectSkew(page.px.data(), page.w, 300, &o, 1, angles->data(), FLR_SKEW_CAPACITY, &n), 0);
  angles->resize(size_t(n));
  return n;
}

// Places the black block with its top left corner at (30, 20). Nothing clips it, so 30 + bw must
// stay within w and 20 + bh within h.
Work rectangle(int32_t w, int32_t h, int32_t bw, int32_t bh) {
  Work p{w, h, std::vector<uint8_t>(size_t(w) * h, 128)};
  for (int32_t y = 20; y < 20 + bh; ++y)
    for (int32_t x = 30; x < 30 + bw; ++x) p.px[size_t(y) * w + x] = 0;
  return p;
}

class Skew : public ::testing::Test {
 protected:
  void TearDown() override { QLFreeOwner(1, kSkew); }
};

TEST_F(Skew, BandCountsFollowTheObjectSize) {
  Work page = rectangle(850, 360, 750, 300);  // 2.5 x 1 inch
  FLRObject o = fillFirst(page);
  std::vector<double> angles;
  EXPECT_EQ(measure(page, o, &angles), 6);  // two bottom, two top, one right, one left
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(angles[i], 0, 1e-9) << i;
  // The sign of a vertical edge is left open, since +90 and -90 are the same direction.
  for (size_t i = 4; i < 6; ++i) EXPECT_EQ(std::fabs(angles[i]), 90) << i;
  Work thin = rectangle(700, 100, 600, 35);  // 3 mm high: no vertical-edge angles
  FLRObject t = fillFirst(thin);
  EXPECT_EQ(measure(thin, t, &angles), 2);
  std::vector<double> small(95);
  int32_t n = 7;
  // 95 entries would easily hold the six angles of this object, yet the call refuses: the capacity
  // is checked against a fixed need, not the actual count.
  EXPECT_EQ(FLRMeasureObjectSkew(page.px.data(), page.w, 300, &o, 1, small.data(), 95, &n), QL_TOOSMALL);
}

TEST_F(Skew, MergeKeepsDisagreeingAngles) {
  const ContourPoint a[2] = {{0, 0}, {10, 0}}, b[2] = {{20, 0}, {30, 1}}, c[2] = {{40, 0}, {50, 2}};
  const double band[3] = {0.1, 0.3, 2.0};
  double out[3] = {};
  int32_t index = 0;
  int64_t score = 0;
  const ContourPoint *const sets[3] = {a, b, c};
  const int32_t counts[3] = {2, 2, 2};
  ASSERT_EQ(FLRMergeEdgeAngles(sets, counts, band, 0, 2, out, &index, 2, &score), 0);
  // The index is both input and output: it starts as the next free slot of out and ends past the
  // three angles stored.
  EXPECT_EQ(index, 3);
  EXPECT_EQ(out[0], 0.1);
  EXPECT_EQ(out[1], 0.3);
  EXPECT_EQ(out[2], 2.0);
  EXPECT_EQ(score, -1);
  const double four[4] = {0, 0, 0, 0};
  // Bands 0 to 3 are one more than the merge accepts. The refusal has to come before any point is
  // read, as sets and counts hold three entries.
  EXPECT_EQ(FLRMergeEdgeAngles(sets, counts, four, 0, 3, out, &index, 2, &score), QL_NODATA);
}

TEST_F(Skew, RobustFitLeavesOutAnOutlierQuarter) {
  std::vector<ContourPoint> pts;
  for (int32_t i = 0; i < 16; ++i) pts.push_back({i * 10, 100 + i});  // slope 0.1
  // With 16 points a quarter is four, so index 2 spoils the first quarter and leaves the other
  // twelve points exactly on the line.
  pts[2].y += 30;  // an outlier in the first quarter
  double angle = 0;
  int64_t score = 0;
  ASSERT_EQ(FLRRobustLineFit(pts.data(), 16, &angle, 2, &score), 0);
  // About 5.71 degrees. The tolerance is so tight that the outlier must be dropped entirely, not
  // just weighted down.
  EXPECT_NEAR(angle, std::atan(0.1) * 180 / M_PI, 1e-9);
  EXPECT_EQ(score, 100);
  EXPECT_EQ(FLRRobustLineFit(pts.data(), 1, &angle, 2, &score), -10);
  std::vector<ContourPoint> many(65, ContourPoint{1, 1});
  EXPECT_EQ(FLRRobustLineFit(many.data(), 65, &angle, 2, &score), QL_PARAERROR);
}

TEST_F(Skew, ConsensusOrdersByCountThenSpread) {
  // The 7 shows that the empty call really writes its single default angle 0.
  int32_t out[12] = {7};
  int32_t n = 0;
  ASSERT_EQ(FLRAngleConsensus(nullptr, 0, out, 12, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(out[0], 0);
  const double samples[] = {1.0, 3.0, 1.2, 3.0, 1.0, 1.2, -87.0};
  ASSERT_EQ(FLRAngleConsensus(samples, 7, out, 12, &n), 0);
  ASSERT_EQ(n, 4);
  // Three angles seen twice; -86999 lies 1 from 3000 modulo 90, so 3000 has
  // the smallest spread (1801) before 1200 (2000) and 1000 (2200).
  EXPECT_EQ(out[0], 3000);
  // The spreads quoted above fit the sum of the distances to the two nearest other angles: 1 +
  // 1800 for 3000, 200 + 1800 for 1200 and 200 + 2000 for 1000.
  EXPECT_EQ(out[1], 1200);
  EXPECT_EQ(out[2], 1000);
  EXPECT_EQ(out[3], -86999);  // -87000 + 0.5, truncated toward zero
  // A short output array is no error; the list is cut after the best two.
  ASSERT_EQ(FLRAngleConsensus(samples, 7, out, 2, &n), 0);
  EXPECT_EQ(n, 2);
}

// Rectangles, frames and tables drawn by ImageMagick and turned by -3..+3
// degrees (clockwise: y = x tan(angle), y down).
TEST_F(Skew, DrawnObjectsGiveTheirAngle) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  const int32_t W = 1100, H = 700;
  const char *shapes[] = {
      "rectangle 100,150 850,450",
      "fill none stroke black stroke-width 5 rectangle 100,150 850,450",
      "fill none stroke black stroke-width 4 rectangle 100,150 850,450 line 100,250 850,250 line 100,350 850,350 "
      "line 400,150 400,450 line 600,150 600,450",
  };
  const double degrees[] = {-3.0, -0.9, 2.4};
  // One convert run renders every case, stacked top to bottom.
  std::vector<std::string> argv = {"convert"};
  // Rotation enlarges the canvas by an amount that depends on the angle. The centred extent brings
  // each case back to W x H, so the stacked cases have equal size and can be found by offset.
  for (const char *shape : shapes)
    for (double deg : degrees)
      for (const std::string &a : {std::string("("), std::string("-size"), std::string("950x600"),
                                   std::string("xc:white"), std::string("-fill"), std::string("black"),
                                   std::string("-draw"), std::string(shape), std::string("-background"),
                                   std::string("white"), std::string("-rotate"), std::to_string(deg),
                                   std::string("-gravity"), std::string("center"), std::string("-extent"),
                                   std::to_string(W) + "x" + std::to_string(H), std::string(")")})
        argv.push_back(a);
  for (const char *a : {"-append", "-colorspace", "gray", "-threshold", "50%", "-depth", "8", "gray:-"})
    argv.push_back(a);
  const qvtest::ToolResult r = qvtest::runTool(argv, 120);
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t cases = sizeof shapes / sizeof shapes[0] * sizeof degrees / sizeof degrees[0];
  // The loop below indexes the raw bytes directly, so the size must match exactly: 9 cases of 1100
  // x 700 give 6930000 bytes.
  ASSERT_EQ(r.out.size(), cases * W * H);
  size_t k = 0;
  for (const char *shape : shapes)
    for (double deg : degrees) {
      Work page{W, H, {}};
      // The loops nest as in the argument list, shape outside and angle inside, so k picks the
      // matching case.
      for (size_t i = 0; i < size_t(W) * H; ++i) page.px.push_back(uint8_t(r.out[k * W * H + i]) < 128 ? 0 : 128);
      ++k;
      FLRObject o = fillFirst(page);
      std::vector<double> angles;
      measure(page, o, &angles);
      ASSERT_EQ(FLRAngleConsensus(angles.data(), int32_t(angles.size()), o.iAngle, FLR_MAX_ANGLES, &o.iNumOfAngles),
                0);
      int32_t got = o.iAngle[0] % 90000;  // vertical edges give the same skew less 90 degrees
      // Folds the angle into -45000..45000. For a turn of 2.4 degrees a vertical edge may give
      // -87600, and adding 90000 brings back 2400.
      if (got > 45000) got -= 90000;
      if (got < -45000) got += 90000;
      EXPECT_NEAR(got, deg * 1000, 150) << shape << " at " << deg;
    }
}

}  // namespace
