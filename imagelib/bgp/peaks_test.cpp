/*
 * Checks bgpGetCOIInfo, which finds peaks in a 256-bin histogram, and bgpGetCOIInfo2D, which looks
 * for a peak at a target within a band of a two-dimensional histogram. Tests build small
 * histograms by hand or with AddSpike, query them through Coi or directly, and compare positions,
 * widths, valleys and links with values derived from the bins. Outputs start at values that no
 * result takes, so a test can tell a result from a field that was not written. Positions come back
 * one bin above the true top, except at the last bin, and many expected numbers depend on this.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bgp/BGPCommon.h"
#include "testing/BgpSupport.h"

namespace {

using bgptest::Slot;

// Holds the output variables of one query. The start value -5 is neither a bin, a flag nor one of
// the markers -1 and 256, so a field still at -5 was not written. Values would carry over from one
// Run to the next, hence a fresh Coi for each query in the tests.
struct Coi {
  int32_t first = -5, last = -5, found = -5, peaks = -5, linked = -5, pos = -5, lw = -5, rw = -5, vsum = -5, links = -5,
          second = -5, secondPos = -5, secondPct = -5;
  // Reads 256 bins from h and always asks for the first and last peak markers. With the default
  // targetMode the largest peak is selected; mode 1 selects the peak that holds the target bin.
  int32_t Run(const int32_t *h, int32_t peakThr, int32_t baseThr, int32_t minArea, int32_t targetMode = 0,
              int32_t target = 0) {
    return bgpGetCOIInfo(h, 256,
                         BGPPeakQuery{.peakThreshold = peakThr,
                                      .baseThreshold = baseThr,
                                      .minArea = minArea,
                                      .linkPercent = kBgpPeakLinkPct,
                                      .targetMode = targetMode,
                                      .target = target,
                                      .firstLast = 1,
                                      .firstPeak = &first,
                                      .lastPeak = &last},
                         BGPPeakOutputs{.found = &found,
                                        .peakCount = &peaks,
                                        .linkedCount = &linked,
                                        .position = &pos,
                                        .leftWidth = &lw,
                                        .rightWidth = &rw,
                                        .valleySum = &vsum,
                                        .linkCount = &links,
                                        .secondFlag = &second,
                                        .secondPosition = &secondPos,
                                        .secondPercent = &secondPct});
  }
};

// A spike of count c at v, blurred at level.
void AddSpike(Slot &s, int v, int32_t c, int level) {
  // The spike is blurred in a slot of its own and then added, so spikes already in s are not
  // blurred a second time. ASSERT_EQ needs a void function, and a failure leaves this helper but
  // not the calling test.
  Slot t;
  t.h()[v] = c;
  ASSERT_EQ(bgpGaussianBlur(t.h(), t.h(), 256, 8, level, 1, 0), BGP_OK);
  for (int i = 0; i < 256; ++i) s.h()[i] += t.h()[i];
}

// An empty histogram is not an error. The call succeeds, leaves the count and the found flag
// alone, and sets the markers one step outside the bins 0 to 255 on either side.
TEST(BgpPeaks, ZerosGiveNoPeakAndFirstLastMarkers) {
  Slot s;
  Coi c;
  ASSERT_EQ(c.Run(s.h(), 10, 5, 1), BGP_OK);
  EXPECT_EQ(c.peaks, -5);  // not written
  EXPECT_EQ(c.found, -5);
  EXPECT_EQ(c.first, -1);
  EXPECT_EQ(c.last, 256);
}

TEST(BgpPeaks, SymmetricSpikeIsRecordedOneBinHigh) {
  Slot s;
  AddSpike(s, 100, 20000, 4);
  Coi c;
  ASSERT_EQ(c.Run(s.h(), 300, 50, 2000), BGP_OK);
  EXPECT_EQ(c.peaks, 1);
  EXPECT_EQ(c.found, 1);
  EXPECT_EQ(c.pos, 101);
  EXPECT_EQ(c.first, 101);
  EXPECT_EQ(c.last, 101);
  // Valleys: the first bin reaching the base threshold, the first after the peak below it.
  int vl = 0;
  while (s.h()[vl] < 50) ++vl;
  // The search starts right after the reported position and stops at the first bin under the base
  // threshold. The left valley is instead the first bin that has reached it, so the two ends are
  // not mirror images.
  int vr = 102;
  while (s.h()[vr] >= 50) ++vr;
  const int64_t hp = s.h()[101];
  // The flank is extended beyond the valley down to zero, along the straight line from peak to
  // valley. With a distance of 10, a peak of 1000 and a valley of 200 this adds 10 * 200 / 800 =
  // 2, for a width of 12. The division rounds down, so a low valley under a tall peak may add
  // nothing.
  const int64_t eL = (101 - vl) * int64_t(s.h()[vl]) / (hp - s.h()[vl]);
  const int64_t eR = int64_t(s.h()[vr]) * (vr - 101) / (hp - s.h()[vr]);
  EXPECT_EQ(c.lw, eL + 101 - vl);
  EXPECT_EQ(c.rw, eR + vr - 101);
  EXPECT_EQ(c.vsum, s.h()[vl] + s.h()[vr]);
  EXPECT_EQ(c.second, -5);  // one large peak only
  // The minimum area now exceeds the 20000 counts that went in. The peak is still counted but not
  // selected, and the position is set to 0 rather than left at its start value.
  Coi big;
  ASSERT_EQ(big.Run(s.h(), 300, 50, 30000), BGP_OK);
  EXPECT_EQ(big.peaks, 1);
  EXPECT_EQ(big.found, 0);  // area below the minimum
  EXPECT_EQ(big.pos, 0);
}

// Dark content too small to be a peak, then empty bins, then the paper peak:
// the peak's left valley is the start of its own run, not the dark content.
TEST(BgpPeaks, LeftValleyStaysInThePeaksOwnRun) {
  Slot s;
  AddSpike(s, 40, 2000, 8);  // reaches the base, not the peak threshold
  AddSpike(s, 200, 20000, 8);
  Coi c;
  ASSERT_EQ(c.Run(s.h(), 300, 50, 2000), BGP_OK);
  EXPECT_EQ(c.peaks, 1);
  EXPECT_EQ(c.pos, 201);
  // 201 - 192 is 9, which leaves at most 3 for the extension. A valley taken from the hump around
  // bin 40 would give a width of more than 150.
  EXPECT_LE(c.lw, 12);  // valley at 192 plus a small extension
  // The same at the right edge: a hump, empty bins, then bins rising into 255.
  Slot e;
  AddSpike(e, 40, 2000, 8);
  // These bins are assigned, not added, so e and plain hold the same ramp and differ just in the
  // hump. Equal widths and valley sums then show that the hump has no influence.
  for (int k = 200; k < 256; ++k) e.h()[k] = 4 * k;
  Slot plain;
  for (int k = 200; k < 256; ++k) plain.h()[k] = 4 * k;
  Coi r, alone;
  ASSERT_EQ(r.Run(e.h(), 300, 50, 1), BGP_OK);
  ASSERT_EQ(alone.Run(plain.h(), 300, 50, 1), BGP_OK);
  EXPECT_EQ(r.pos, 255);
  EXPECT_EQ(r.lw, alone.lw);
  EXPECT_EQ(r.vsum, alone.vsum);  // the same valley at 200
}

TEST(BgpPeaks, CloseSpikesWithoutMinimumMerge) {
  Slot s;
  s.h()[10] = 100, s.h()[11] = 50, s.h()[12] = 100;  // bin 11 below the base: no valley between
  Coi c;
  ASSERT_EQ(c.Run(s.h(), 80, 60, 1), BGP_OK);
  // The first spike tops out at bin 10 and is reported at 11 by the usual offset. The spike at 12
  // also exceeds the peak threshold of 80, yet it does not count as a peak of its own.
  EXPECT_EQ(c.peaks, 1);
  EXPECT_EQ(c.pos, 11);
}

TEST(BgpPeaks, HistogramRisingIntoLastBin) {
  Slot s;
  // The ramp jumps from 0 at bin 199 to 800 at bin 200 and climbs to 1020 at bin 255, so the peak
  // has no falling side.
  for (int k = 200; k < 256; ++k) s.h()[k] = 4 * k;
  Coi c;
  ASSERT_EQ(c.Run(s.h(), 300, 50, 1), BGP_OK);
  EXPECT_EQ(c.peaks, 1);
  // No bin follows 255, so the position stays inside the histogram. An offset to 256 would collide
  // with the marker for no peak.
  EXPECT_EQ(c.pos, 255);
  EXPECT_EQ(c.last, 255);
  EXPECT_EQ(c.rw, 0);
  EXPECT_GE(c.lw, 55);  // valley at 200, plus its extension
}

TEST(BgpPeaks, LargestSecondAndTargetOnSharedValley) {
  Slot s;
  // Two triangles: slopes 200 and 100, so the sum falls from 81 to a valley at 95.
  for (int i = 0; i < 256; ++i)
    s.h()[i] = std::max(0, 3000 - 200 * std::abs(i - 80)) + std::max(0, 2000 - 100 * std::abs(i - 96));
  // Bins 94, 95 and 96 hold 200 + 1800 = 2000, 0 + 1900 = 1900 and 0 + 2000 = 2000, so 95 is a
  // true minimum. The asserts stop the test if that shape is lost, since the later expectations
  // rest on it.
  const int valley = 95;
  ASSERT_LT(s.h()[valley], s.h()[valley - 1]);
  ASSERT_LT(s.h()[valley], s.h()[valley + 1]);
  Coi c;
  ASSERT_EQ(c.Run(s.h(), 300, 50, 2000), BGP_OK);
  EXPECT_EQ(c.peaks, 2);
  EXPECT_EQ(c.found, 1);
  // The tops are 3400 at bin 80 and 2000 at bin 96, both reported one bin higher. The valley of
  // 1900 between them is well above the peak threshold of 300, which is what links the two.
  EXPECT_EQ(c.pos, 81);
  EXPECT_EQ(c.second, 1);
  EXPECT_EQ(c.secondPos, 97);
  EXPECT_GT(c.secondPct, 0);
  EXPECT_LT(c.secondPct, 100);
  EXPECT_EQ(c.linked, 1);  // the shared valley reaches the peak threshold
  EXPECT_EQ(c.links, 1);
  // With a target the choice goes by position, not by size: bin 95 borders both peaks, and the
  // smaller one is taken. The second-peak outputs stay unwritten in this query.
  Coi t;
  ASSERT_EQ(t.Run(s.h(), 300, 50, 2000, 1, valley), BGP_OK);
  EXPECT_EQ(t.found, 1);
  EXPECT_EQ(t.pos, 97);  // the later peak holding the target
  EXPECT_EQ(t.second, -5);
  // The second triangle ends at bin 116, so bin 200 is empty and no peak holds it. That is a
  // normal outcome with BGP_OK and found set to 0.
  Coi miss;
  ASSERT_EQ(miss.Run(s.h(), 300, 50, 2000, 1, 200), BGP_OK);
  EXPECT_EQ(miss.found, 0);
}

TEST(BgpPeaks, Refusals) {
  Slot s;
  // The markers start at 3 so that a reset is visible. The other variables need no start value,
  // because they just supply addresses and are not read afterwards.
  int32_t f, p, l, pos, lw, rw, first = 3, last = 3;
  EXPECT_EQ(bgpGetCOIInfo(s.h(), 256,
                          BGPPeakQuery{.peakThreshold = 1,
                                       .baseThreshold = 1,
                                       .minArea = 1,
                                       .linkPercent = kBgpPeakLinkPct,
                                       .targetMode = 0,
                                       .target = 0,
                                       .firstLast = 1,
                                       .firstPeak = &first,
                                       .lastPeak = &last},
                          BGPPeakOutputs{.found = nullptr,
                                         .peakCount = &p,
                                         .linkedCount = &l,
                                         .position = &pos,
                                         .leftWidth = &lw,
                                         .rightWidth = &rw,
                                         .valleySum = nullptr,
                                         .linkCount = nullptr,
                                         .secondFlag = nullptr,
                                         .secondPosition = nullptr,
                                         .secondPercent = nullptr}),
            BGP_BADPARAM);
  // The call was refused for its null found pointer, yet the markers were reset first. Their old
  // values do not survive such a refusal.
  EXPECT_EQ(first, -1);
  EXPECT_EQ(last, 256);
  EXPECT_EQ(bgpGetCOIInfo(s.h(), 0,
                          BGPPeakQuery{.peakThreshold = 1,
                                       .baseThreshold = 1,
                                       .minArea = 1,
                                       .linkPercent = kBgpPeakLinkPct,
                                       .targetMode = 0,
                                       .target = 0,
                                       .firstLast = 0,
                                       .firstPeak = nullptr,
                                       .lastPeak = nullptr},
                          BGPPeakOutputs{.found = &f,
                                         .peakCount = &p,
                                         .linkedCount = &l,
                                         .position = &pos,
                                         .leftWidth = &lw,
                                         .rightWidth = &rw,
                                         .valleySum = nullptr,
                                         .linkCount = nullptr,
                                         .secondFlag = nullptr,
                                         .secondPosition = nullptr,
                                         .secondPercent = nullptr}),
            BGP_BADPARAM);
  // Markers are requested through firstLast, so a null firstPeak is refused even though lastPeak
  // is given.
  EXPECT_EQ(bgpGetCOIInfo(s.h(), 256,
                          BGPPeakQuery{.peakThreshold = 1,
                                       .baseThreshold = 1,
                                       .minArea = 1,
                                       .linkPercent = kBgpPeakLinkPct,
                                       .targetMode = 0,
                                       .target = 0,
                                       .firstLast = 1,
                                       .firstPeak = nullptr,
                                       .lastPeak = &last},
                          BGPPeakOutputs{.found = &f,
                                         .peakCount = &p,
                                         .linkedCount = &l,
                                         .position = &pos,
                                         .leftWidth = &lw,
                                         .rightWidth = &rw,
                                         .valleySum = nullptr,
                                         .linkCount = nullptr,
                                         .secondFlag = nullptr,
                                         .secondPosition = nullptr,
                                         .secondPercent = nullptr}),
            BGP_BADPARAM);
}

TEST(BgpPeaks, TwoDimensionalBandAroundTarget) {
  std::vector<int32_t> h2(size_t(kBgpHistSlot) * kBgpHistSlot, 0);
  // A blob around column 120, rows 60..64.
  for (int v = 60; v <= 64; ++v)
    for (int u = 110; u <= 130; ++u) BgpCell2D(h2.data(), v, u) = 400 - 30 * std::abs(u - 120);
  // axis, target, centre, half, level, cap, peak, base and area thresholds.
  const BGPBandQuery columns = {.axis = 1,
                                .target = 120,
                                .centre = 62,
                                .half = 2,
                                .level = 2,
                                .cap = 40,
                                .peakThreshold = 300,
                                .baseThreshold = 100,
                                .minArea = 1000};
  // The blob falls from 400 at column 120 to 100 at columns 110 and 130, and the band 62 - 2 to 62
  // + 2 takes in its five rows. The start values -1 and 77 reveal which members a call writes.
  BGPBandPeak peak = {-1, 77, 77, 77};
  ASSERT_EQ(bgpGetCOIInfo2D(h2.data(), columns, &peak), BGP_OK);
  EXPECT_EQ(peak.found, 1);
  // The blob reaches 10 columns to either side of the target, so both widths must pass 5 and stay
  // short of the cap of 40.
  EXPECT_GT(peak.below, 5);
  EXPECT_LT(peak.below, 40);
  EXPECT_GT(peak.above, 5);
  EXPECT_LT(peak.above, 40);
  // Both widths were above 5 before, so a cap of 4 has to cut each to exactly 4.
  BGPBandQuery capped = columns;
  capped.cap = 4;
  ASSERT_EQ(bgpGetCOIInfo2D(h2.data(), capped, &peak), BGP_OK);
  EXPECT_EQ(peak.below, 4);
  EXPECT_EQ(peak.above, 4);
  // Rows projection: the band of columns 115..125 over rows.
  peak = {-1, 0, 0, 0};
  // Axis 0 swaps the roles: the target 62 is now a row, and centre 120 with half 5 selects the
  // columns.
  ASSERT_EQ(bgpGetCOIInfo2D(h2.data(), {0, 62, 120, 5, 1, 40, 300, 100, 1000}, &peak), BGP_OK);
  EXPECT_EQ(peak.found, 1);
  // Target bin below the scaled base threshold: not found, outputs untouched.
  BGPBandQuery faint = columns;
  // Column 200 is far outside the blob, so its bin is empty. The status is still BGP_OK, so a
  // caller must check found before using the widths, which keep their old contents.
  faint.target = 200;
  peak = {-1, 77, 77, 77};
  ASSERT_EQ(bgpGetCOIInfo2D(h2.data(), faint, &peak), BGP_OK);
  EXPECT_EQ(peak.found, 0);
  EXPECT_EQ(peak.below, 77);
  EXPECT_EQ(peak.above, 77);
  EXPECT_EQ(peak.linkCount, 77);
  // Bins end at 255, so 256 is the first target out of range, and it is refused by status, unlike
  // the empty bin at 200.
  BGPBandQuery outside = columns;
  outside.target = 256;
  EXPECT_EQ(bgpGetCOIInfo2D(h2.data(), outside, &peak), BGP_BADPARAM);
  EXPECT_EQ(bgpGetCOIInfo2D(nullptr, {1, 20, 62, 2, 2, 40, 300, 100, 1000}, &peak), BGP_BADPARAM);
}

}  // namespace
