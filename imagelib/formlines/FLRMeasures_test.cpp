/*
 * Checks the projection, run, width, border and grid measures on small inputs whose results can be
 * counted by hand. The fixture holds one object that a test fills directly: setBitmap writes
 * candidate bits and a projection for one axis, then the test sets extents, bounds or line counts
 * before it calls the measure. Image tests draw into a local pixel vector over a background of 128
 * and wrap it in a QLImage, so the vector has to outlive that record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "formlines/FLRMeasures.h"
#include "formlines/FLRTypes.h"
#include "structure/QLMemory.h"
#include "structure/QLRecords.h"

namespace {

QL_OWNER_KEY(kMeas);

class Measures : public ::testing::Test {
 protected:
  void SetUp() override { FLRInitObject(&o, kMeas, QL_MODE_TRACKED); }
  // The object's buffers belong to one owner key, so a single call can free them even when an
  // ASSERT ends a test early.
  void TearDown() override { QLFreeOwner(1, kMeas); }
  // A bitmap from '1'/'0' characters, and a projection of the same length.
  void setBitmap(int32_t axis, const std::string &bits, const std::vector<int32_t> &proj = {}) {
    QLBuffer &b = axis == 1 ? o.s_BitmapOfCandidateLinePixLocation_Hor : o.s_BitmapOfCandidateLinePixLocation_Ver;
    // Capacity is asked for in bytes while count is kept in entries. A failing ASSERT leaves this
    // helper but not the test that called it.
    ASSERT_EQ(QLEnsureCapacity(1, &b, bits.size()), 0);
    b.count = int32_t(bits.size());
    for (size_t i = 0; i < bits.size(); ++i) static_cast<uint8_t *>(b.data)[i] = bits[i] == '1';
    QLBuffer &p = axis == 1 ? o.s_ProjectToHorAxis : o.s_ProjectToVerAxis;
    ASSERT_EQ(QLEnsureCapacity(1, &p, bits.size() * 4), 0);
    p.count = int32_t(bits.size());
    for (size_t i = 0; i < bits.size(); ++i) static_cast<int32_t *>(p.data)[i] = i < proj.size() ? proj[i] : 0;
  }
  FLRObject o;
};

TEST_F(Measures, ScaleLengthByAngle) {
  // 100 x cos 30 degrees is 86.6 and may land on either side: 30000 and 60000 expect 87, -30000
  // and 150000 expect 86. At 45000 the product is 70.7, giving 71.
  const int32_t cases[][3] = {{100, 30000, 87}, {100, 150000, 86}, {100, 60000, 87}, {100, 0, 100},
                              {100, 90000, 100}, {100, -30000, 86}, {100, 45000, 71}};
  for (const auto &c : cases) EXPECT_EQ(FLRScaleLengthByAngle(c[0], c[1]), c[2]) << c[1];
}

TEST_F(Measures, NextCandidateRun) {
  struct Case {
    const char *bits;
    int32_t from, start, end;
  } cases[] = {{"0000", 0, -1, -1}, {"0110", 0, 1, 2}, {"0110111", 3, 4, 6}, {"1", 0, 0, 0}, {"0110", 3, -1, -1}};
  for (const Case &c : cases) {
    setBitmap(2, c.bits);
    int32_t s = 9, e = 9;
    ASSERT_EQ(FLRNextCandidateRun(&o, c.from, &s, &e, 2), 0);
    EXPECT_EQ(s, c.start) << c.bits;
    EXPECT_EQ(e, c.end) << c.bits;
  }
  int32_t s, e;
  EXPECT_EQ(FLRNextCandidateRun(&o, 0, &s, &e, 3), QL_PARAERROR);
}

TEST_F(Measures, CountsGapsAndRunStatistics) {
  // Vertical lines are measured against the vertical extent, and the highest projection value
  // within a run decides. The runs are 1..2 (peak 95), 6..8 (peak 90) and 13 (peak 89), so two of
  // three count as full.
  o.iExtentOnVerAxis = 100;
  setBitmap(1, "0110001110000100", {0, 95, 80, 0, 0, 0, 10, 90, 20, 0, 0, 0, 0, 89, 0, 0});
  ASSERT_EQ(FLRCountCandidateLines(&o, 1), 0);
  EXPECT_EQ(o.iNumOfCandidateLines_ProjectToHorAxis, 3);
  EXPECT_EQ(o.iNumOfFullLines_ProjectToHorAxis, 2);  // 95 and 90 reach 9/10 of 100, 89 does not
  ASSERT_EQ(FLRCandidateGaps(&o, 1), 0);
  // The gaps that follow a run are 3, 4 and 2 long; the single zero ahead of the first run is left
  // out, or the minimum would be 1.
  EXPECT_EQ(o.iMaxCandidateGap_Hor, 4);
  EXPECT_EQ(o.iMinCandidateGap_Hor, 2);  // the trailing zeros count
  FLRRunStats runs, gaps;
  ASSERT_EQ(FLRRunStatistics(&o.s_BitmapOfCandidateLinePixLocation_Hor, &runs, &gaps), 0);
  EXPECT_EQ(runs.min, 1);
  EXPECT_EQ(runs.mean, 2);
  EXPECT_EQ(runs.max, 3);
  EXPECT_EQ(gaps.min, 3);
  EXPECT_EQ(gaps.mean, 4);  // 3.5 rounded half up
  EXPECT_EQ(gaps.max, 4);
  // Without a run the two functions differ: the candidate gap is 0, while the run statistics
  // report the whole length of 5 as a gap.
  setBitmap(1, "00000");
  ASSERT_EQ(FLRCandidateGaps(&o, 1), 0);
  EXPECT_EQ(o.iMaxCandidateGap_Hor, 0);
  ASSERT_EQ(FLRRunStatistics(&o.s_BitmapOfCandidateLinePixLocation_Hor, &runs, &gaps), 0);
  EXPECT_EQ(gaps.max, 5);
  EXPECT_EQ(runs.max, 0);
}

TEST_F(Measures, ProjectionExtentBridgesSingleZeros) {
  // The lone zero at index 2 is bridged, so 1..4 is one stretch of 4; the two zeros at 5 and 6 end
  // it, and the value at 7 stays apart.
  setBitmap(2, "0000000000", {0, 3, 0, 4, 5, 0, 0, 7, 0, 0});
  EXPECT_EQ(FLRProjectionExtent(&o, 2, 0), 4);
  EXPECT_EQ(FLRProjectionExtent(&o, 2, 60000), 5);     // 4 / cos 30
  EXPECT_EQ(FLRProjectionExtent(&o, 2, -177000), 4);   // 3 degrees: 4.005
  EXPECT_EQ(FLRProjectionExtent(&o, 0, 0), QL_PARAERROR);
}

TEST_F(Measures, BorderFlagsAndRemark) {
  std::vector<uint8_t> px(20 * 10, 128);
  QLImage im{px.data(), 20, 10, 300, 300, 8, 20, nullptr, 0};
  o.iLeft = 2, o.iRight = 17, o.iTop = 1, o.iBottom = 8;
  ASSERT_EQ(FLRSetBorderFlags(&im, &o), 0);
  EXPECT_EQ(o.iBorderFlags, 1 | 4 | 16 | 64);
  ASSERT_EQ(QLEnsureCapacity(1, &o.s_VerAxisShift, 8), 0);
  o.s_VerAxisShift.count = 2;
  static_cast<int32_t *>(o.s_VerAxisShift.data)[0] = 2;  // top row 1 less 2 leaves the image
  ASSERT_EQ(FLRSetBorderFlags(&im, &o), 0);
  EXPECT_EQ(o.iBorderFlags, 2 | 8 | 16 | 64);  // and the bottom 8 + 2 reaches the height
  // 17 has bit 1 set, so mask 1 selects it and it becomes 16; 2 shares no bit with the mask and
  // must survive.
  px[5 * 20 + 5] = 17;
  px[5 * 20 + 6] = 2;
  const QLRect r{0, 19, 0, 9};
  ASSERT_EQ(FLRRemarkBox(&im, &r, 1, 16), 0);
  EXPECT_EQ(px[5 * 20 + 5], 16);
  EXPECT_EQ(px[5 * 20 + 6], 2);
  const QLRect outside{0, 20, 0, 9}, empty{3, 2, 0, 9};
  EXPECT_EQ(FLRRemarkBox(&im, &outside, 1, 16), QL_PARAERROR);
  EXPECT_EQ(FLRRemarkBox(&im, &empty, 1, 16), QL_PARAERROR);
}

TEST_F(Measures, WidthPeaks) {
  FLRParameters p;
  FLRInitParameters(&p, 300);
  FLRCandidateLines c{};
  c.bandHistogram[3] = 5;
  c.bandHistogram[4] = 6;
  c.bandHistogram[9] = 50;
  c.bandHistogram[10] = 40;
  ASSERT_EQ(FLRWidthPeaks(100, &c, &p), 0);  // end 8: the window at 9 is out of reach
  EXPECT_EQ(p.iWidthRangeLow, 3);
  EXPECT_EQ(p.iWidthRangeHigh, 4);
  EXPECT_EQ(p.iWidthRange2Low, -1);
  ASSERT_EQ(FLRWidthPeaks(300, &c, &p), 0);
  EXPECT_EQ(p.iWidthRangeLow, 9);
  EXPECT_EQ(p.iWidthRangeHigh, 10);
  EXPECT_EQ(p.iWidthRange2Low, 3);  // the empty bins between make a second range
  EXPECT_EQ(p.iWidthRange2High, 4);
  EXPECT_EQ(p.iWidthMinLow, 3);
  EXPECT_EQ(p.iWidthMaxHigh, 10);
  // 38 is refused and 39 accepted. A refusal also puts the low bound back to -1, so the 9 of the
  // previous call does not linger.
  EXPECT_EQ(FLRWidthPeaks(38, &c, &p), -10);
  EXPECT_EQ(p.iWidthRangeLow, -1);
  EXPECT_EQ(FLRWidthPeaks(39, &c, &p), 0);
}

TEST_F(Measures, ClassifyAgainstTheRanges) {
  FLRParameters p;
  FLRInitParameters(&p, 300);
  p.iWidthRangeLow = 4, p.iWidthRangeHigh = 6, p.iWidthRange2Low = 10, p.iWidthRange2High = 12;
  const int32_t thickness[] = {0, 2, 5, 8, 11, 20, 85};
  const uint8_t want[] = {1, 16, 4, 32, 8, 64, 128};
  int32_t starts[7], ends[7];
  uint8_t classes[7] = {};
  // Bounds are inclusive, so thickness 0 becomes start 10 and end 9, an empty run.
  for (int i = 0; i < 7; ++i) starts[i] = 10, ends[i] = 10 + thickness[i] - 1;
  FLRCandidateLines c{};
  c.classBytes = classes;
  c.runStarts = starts;
  c.runEnds = ends;
  c.positionCount = 7;
  o.iLeft = 0, o.iRight = 6;
  ASSERT_EQ(FLRClassifyBandPositions(&o, &c, &p, 1), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(classes[i], want[i]) << thickness[i];
}

TEST_F(Measures, ThicknessStable) {
  // At angle 0 agreement with the commonest thickness decides. At 30000 a spread of 3..7 still
  // passes, while 3 and 9 in turn differ by 6 and fail.
  struct Case {
    int32_t angle;
    std::vector<int32_t> thickness;
    int32_t want;
  } cases[] = {
      {0, {3, 3, 3, 3, 3, 3, 3, 3, 3, 20}, 1},      // repetition: 9 of 10 within 4 of the mode
      {0, {3, 3, 3, 3, 3, 20, 20, 20, 20, 20}, 0},  // 5 of 10 only
      {30000, {3, 4, 5, 6, 7, 3, 4, 5, 6, 7}, 1},  // no repetition, all within 4 of 3
      {30000, {3, 9, 3, 9, 3, 9, 3, 9, 3, 9}, 0},
  };
  for (const Case &c : cases) {
    std::vector<int32_t> s(c.thickness.size(), 0), e;
    for (int32_t t : c.thickness) e.push_back(t - 1);
    EXPECT_EQ(FLRThicknessStable(c.angle, s.data(), e.data(), int32_t(s.size())), c.want);
  }
}

// The dense-grid test on drawn projections: each refusal rule and the gap rule
// with a case on either side.
TEST_F(Measures, DenseGrid) {
  FLRParameters p;
  FLRInitParameters(&p, 300);  // iLen3mm 35
  // The line counts are passed in rather than derived from bits, so a case can upset one rule
  // while the others still hold. Set positions get the full length l.
  auto grid = [&](const std::string &bits, int32_t full, int32_t cand, int32_t s, int32_t l) {
    std::vector<int32_t> proj(bits.size());
    for (size_t i = 0; i < bits.size(); ++i) proj[i] = bits[i] == '1' ? l : 0;
    setBitmap(1, bits, proj);
    o.iExtentOnHorAxis = s;
    o.iExtentOnVerAxis = l;
    o.iNumOfFullLines_ProjectToHorAxis = full;
    o.iNumOfCandidateLines_ProjectToHorAxis = cand;
    return FLRDenseGrid(&o, &p);
  };
  // Runs of 2 with gaps of 30: the longest run allows s up to 24.
  const std::string lines = "11" + std::string(30, '0') + "11" + std::string(30, '0') + "11";
  EXPECT_EQ(grid(lines, 0, 3, 24, 200), 0);  // no full-length line
  EXPECT_EQ(grid(lines, 3, 8, 24, 200), 0);  // five candidates more than full lines
  EXPECT_EQ(grid(lines, 3, 7, 24, 200), 1);  // four more
  EXPECT_EQ(grid(lines, 3, 3, 25, 200), 0);  // 12 x 2 below s
  EXPECT_EQ(grid(lines, 3, 3, 24, 200), 1);
  const std::string wide = "11" + std::string(35, '0') + "11", near = "11" + std::string(34, '0') + "11";
  EXPECT_EQ(grid(wide, 2, 2, 24, 200), 0);  // gap 35 is not below iLen3mm
  EXPECT_EQ(grid(near, 2, 2, 24, 200), 1);
  // Runs of 30 allow s up to 12 x 30 = 360, so the run rule is out of play and the gap rule
  // decides.
  const std::string thick = std::string(30, '1') + std::string(20, '0') + std::string(30, '1');
  EXPECT_EQ(grid(thick, 2, 2, 200, 400), 0);  // 10 x 20 does not exceed s
  EXPECT_EQ(grid(thick, 2, 2, 199, 400), 1);
  EXPECT_EQ(grid(wide, 1, 2, 24, 200), 0);  // one full line: the candidate gap decides
  EXPECT_EQ(grid(near, 1, 2, 24, 200), 1);
}

TEST_F(Measures, ThickStraightLine) {
  FLRParameters p;
  FLRInitParameters(&p, 300);  // iMaxLineWidth 18
  std::vector<uint8_t> px(700 * 60, 128);
  // The bar is 14 thick and 600 long, the numbers the first call passes as raw maxima. The second
  // call raises the horizontal one to 30, above iMaxLineWidth, and expects a refusal.
  for (int32_t y = 20; y < 34; ++y)
    for (int32_t x = 40; x < 640; ++x) px[size_t(y) * 700 + x] = 1;
  QLImage im{px.data(), 700, 60, 300, 300, 8, 700, nullptr, 0};
  o.iLeft = 40, o.iRight = 639, o.iTop = 20, o.iBottom = 33;
  EXPECT_EQ(FLRThickStraightLine(&im, &o, 1, &p, 14, 600), 1);
  EXPECT_EQ(FLRThickStraightLine(&im, &o, 1, &p, 30, 600), 0);
}

TEST_F(Measures, BandHoldsLine) {
  FLRParameters p;
  FLRInitParameters(&p, 300);  // iDefaultMinLineLength 94
  std::vector<uint8_t> px(400 * 100, 128);
  QLImage im{px.data(), 400, 100, 300, 300, 8, 400, nullptr, 0};
  // Bands are counted from iTop, so row 50 is position 40 and row 70 is position 60.
  o.iLeft = 50, o.iRight = 349, o.iTop = 10, o.iBottom = 89;
  for (int32_t x = 60; x < 260; ++x) px[size_t(50) * 400 + x] = 1;        // 200 long at row 50
  // This draws two dashes, 120..169 and 240..289; both are shorter than the minimum of 94, so
  // their row must not pass as a line.
  for (int32_t x = 60; x < 340; ++x)                                       // dashes of 50 at row 70
    if ((x / 60) % 2 == 0 && x % 60 < 50) px[size_t(70) * 400 + x] = 1;
  QLBuffer shifts{};
  QLBufferSetOwner(&shifts, kMeas, QL_MODE_TRACKED);
  ASSERT_EQ(QLEnsureCapacity(1, &shifts, 300 * 4), 0);
  shifts.count = 300;
  EXPECT_EQ(FLRBandHoldsLine(&im, &o, FLRBand{39, 41}, 0, 1, &shifts, 2, &p), 1);
  EXPECT_EQ(FLRBandHoldsLine(&im, &o, FLRBand{59, 61}, 0, 1, &shifts, 2, &p), 0);
  EXPECT_EQ(FLRBandHoldsLine(&im, &o, FLRBand{10, 20}, 0, 1, &shifts, 2, &p), 0);
  // Shifted by one row from column 150 on: the band still follows the line.
  for (int32_t x = 150; x < 260; ++x) std::swap(px[size_t(50) * 400 + x], px[size_t(51) * 400 + x]);
  // Entry 100 belongs to column 150. There row 51 less iTop, plus the shift of -1, gives position
  // 40 again; without the shift that position holds columns 60..149, 90 pixels and short of 94.
  for (int32_t i = 100; i < 300; ++i) static_cast<int32_t *>(shifts.data)[i] = -1;
  EXPECT_EQ(FLRBandHoldsLine(&im, &o, FLRBand{40, 40}, 0, 1, &shifts, 2, &p), 1);
}

}  // namespace

namespace {

// Vertical strokes between two horizontal bands: the two cuts of the gap
// (rows 15..25 and 34..44) see the same columns; a solid block in the lower
// cut, or strokes in one cut only over most columns, make them differ.
TEST_F(Measures, BandsAlike) {
  std::vector<uint8_t> px(100 * 60, 128);
  QLImage im{px.data(), 100, 60, 300, 300, 8, 100, nullptr, 0};
  for (int32_t x = 0; x < 100; ++x) px[size_t(5) * 100 + x] = px[size_t(55) * 100 + x] = 1;
  for (int32_t x = 10; x < 100; x += 20)
    for (int32_t y = 6; y < 55; ++y) px[size_t(y) * 100 + x] = 1;
  const QLRect r{0, 99, 0, 59};
  const FLRBand bands[2] = {{5, 5}, {55, 55}};
  const FLRBand gaps[3] = {{0, 4}, {6, 54}, {56, 59}};
  int32_t status = 1;
  EXPECT_EQ(FLRBandsAlike(1, &im, &o, &r, {bands, 2, gaps, 3}, 1, 1, &status), 0);
  EXPECT_EQ(status, 0);
  std::vector<uint8_t> saved = px;
  for (int32_t x = 0; x < 100; ++x)
    for (int32_t y = 36; y < 40; ++y) px[size_t(y) * 100 + x] = 1;
  EXPECT_EQ(FLRBandsAlike(1, &im, &o, &r, {bands, 2, gaps, 3}, 1, 1, &status), 1);  // no zeros below
  px = saved;
  for (int32_t x = 0; x < 100; x += 2)  // short strokes on every other column, upper cut only
    for (int32_t y = 16; y < 24; ++y) px[size_t(y) * 100 + x] = 1;
  // Even columns now have pixels in the upper cut and odd ones in the lower, so the cuts disagree
  // on 95 of 100 columns although neither is full.
  for (int32_t x = 1; x < 100; x += 2) px[size_t(40) * 100 + x] = 1;
  EXPECT_EQ(FLRBandsAlike(1, &im, &o, &r, {bands, 2, gaps, 3}, 1, 1, &status), 1);
  px = saved;
  // These column ranges miss the strokes and cross just the two horizontal lines, so their
  // profiles match.
  EXPECT_EQ(FLRBandsAlike(1, &im, &o, &r, {bands, 2, gaps, 3}, 1, 2, &status), 0);  // columns 15..25 and 34..44
  // A result of 0 also means alike, so the status has to tell the two apart.
  EXPECT_EQ(FLRBandsAlike(1, &im, &o, &r, {bands, 2, gaps, 1}, 1, 1, &status), 0);  // no gap between two bands
  EXPECT_EQ(status, QL_NODATA);
}

}  // namespace
