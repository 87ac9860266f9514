/*
 * Checks the module's shared routines through their public results: the running flag, position
 * tables, channel offsets, allocation limits and record layouts. Valid calls are compared with
 * exact expected values, and refused ones with BGP_BADPARAM or null. The running flag is
 * process-wide, so its test ends by clearing it.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "bgp/BGPCommon.h"
#include "core/PMMemory.h"

namespace {

TEST(BgpCommon, RunningFlagFollowsSetAndClear) {
  bgpSetRunning();
  EXPECT_EQ(bgpIsRunning(), 1);
  bgpClearRunning();
  EXPECT_EQ(bgpIsRunning(), 0);
}

TEST(BgpCommon, PositionTables) {
  struct Case {
    int32_t a, b, n, src;
    std::vector<int32_t> want;
  };
  // An entry is i * b / a plus half a source pixel, rounded down and clamped to src - 1. For
  // 200/100, entry 5 gives 2.5 + 0.5 = 3, clamped to 2.
  const Case cases[] = {
      {100, 300, 4, 12, {0, 3, 6, 9}},
      {100, 300, 4, 8, {0, 3, 6, 7}},        // clamped to the source
      {200, 100, 6, 3, {0, 1, 1, 2, 2, 2}},  // half a source pixel in
      {300, 300, 5, 5, {0, 1, 2, 3, 4}},     // identity
  };
  for (const Case &c : cases) {
    // Eight spare entries at each end; the -1 fill exposes any entry left unwritten.
    std::vector<int32_t> block(size_t(c.n) + 16, -1);
    ASSERT_EQ(bgpGetPosition(block.data() + 8, c.a, c.b, c.n, c.src, 8, 12), BGP_OK);
    for (int32_t i = 0; i < c.n; ++i) EXPECT_EQ(block[size_t(i) + 8], c.want[size_t(i)]) << c.a << "/" << c.b;
    // The spare entries repeat the nearest end value, so reading slightly outside the table still
    // yields a valid source index.
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(block[size_t(k)], c.want.front());
      EXPECT_EQ(block[size_t(c.n) + 8 + size_t(k)], c.want.back());
    }
  }
  // 20 ints hold 8 + 4 + 8, enough for n = 4.
  int32_t t[20];
  EXPECT_EQ(bgpGetPosition(t + 8, 0, 300, 4, 12, 8, 12), BGP_BADPARAM);
  EXPECT_EQ(bgpGetPosition(t + 8, 100, 0, 4, 12, 8, 12), BGP_BADPARAM);
  EXPECT_EQ(bgpGetPosition(t + 8, 100, 300, 0, 12, 8, 12), BGP_BADPARAM);
  EXPECT_EQ(bgpGetPosition(t + 8, 100, 300, 4, 0, 8, 12), BGP_BADPARAM);
  EXPECT_EQ(bgpGetPosition(t + 8, 100, 300, 4, 12, -1, 12), BGP_BADPARAM);
  EXPECT_EQ(bgpGetPosition(nullptr, 100, 300, 4, 12, 8, 12), BGP_BADPARAM);
}

TEST(BgpCommon, ChannelSequence) {
  int32_t off[4] = {-1, -1, -1, -1};
  ASSERT_EQ(bgpGetRGBChannelSequence(3, 3, off), BGP_OK);
  EXPECT_EQ(std::vector<int32_t>(off, off + 4), (std::vector<int32_t>{2, 1, 0, 0}));
  // With one sample only the first offset is written; the -1 values prove the rest stay untouched.
  int32_t one[4] = {-1, -1, -1, -1};
  ASSERT_EQ(bgpGetRGBChannelSequence(1, 4, one), BGP_OK);
  EXPECT_EQ(std::vector<int32_t>(one, one + 4), (std::vector<int32_t>{0, -1, -1, -1}));
  int32_t argb[4];
  ASSERT_EQ(bgpGetRGBChannelSequence(4, 5, argb), BGP_OK);
  EXPECT_EQ(std::vector<int32_t>(argb, argb + 4), (std::vector<int32_t>{1, 2, 3, 0}));
  EXPECT_EQ(bgpGetRGBChannelSequence(3, 6, off), BGP_BADPARAM);
  EXPECT_EQ(bgpGetRGBChannelSequence(2, 0, off), BGP_BADPARAM);
  EXPECT_EQ(bgpGetRGBChannelSequence(3, 0, nullptr), BGP_BADPARAM);
}

TEST(BgpCommon, AllocationRefusesSizesBeyond32Bits) {
  // Cut to 32 bits, both sizes would become 0.
  EXPECT_EQ(bgpAllocateRetry(nullptr, uint64_t(1) << 32), nullptr);
  EXPECT_EQ(bgpAllocateRetryExt(nullptr, uint64_t(1) << 33), nullptr);
  void *p = bgpAllocateRetry(nullptr, 64);
  ASSERT_NE(p, nullptr);
  FreeMemoryInternal(p);
}

TEST(BgpCommon, RecordLayouts) {
  EXPECT_EQ(sizeof(BGPSettings), 64u);
  // Resizing or reordering earlier fields, or changing the packing, shifts these offsets.
  EXPECT_EQ(offsetof(BGPSettings, byThreshold), 16u);
  EXPECT_EQ(offsetof(BGPSettings, lFillR), 25u);
  EXPECT_EQ(offsetof(BGPSettings, byForegroundSensitivity), 41u);
  EXPECT_EQ(offsetof(BGPSettings, lErosionIterations), 47u);
  // Counted in longs because the size of long differs between platforms.
  EXPECT_EQ(offsetof(BGPColorRecord, RGB), 5 * sizeof(long));
  EXPECT_EQ(offsetof(BGPColorRecord, LCC), 6 * sizeof(long));
}

}  // namespace
