/*
 * Checks thinning, dot counting and widening against fixed expected bytes. The thinning maps are
 * tested byte by byte first, then through a whole page in a slot, where the resolution fields
 * decide which map applies.
 */
#include "toner_save.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/PageSupport.h"

namespace {

using pagetest::Slot;

// 0x7E and 0x66 tell the maps apart: one map replaces 0x7E as a whole and keeps 0x66, while the
// other thins each half and gives 0x48 and 0x44.
TEST(TonerSave, BytePatterns) {
  struct Case {
    BYTE in, at1200, at600;
  } cases[] = {
      {0xFF, 0xC3, 0x99}, {0x0F, 0x09, 0x09}, {0xE7, 0x84, 0x84}, {0x66, 0x66, 0x44},
      {0x33, 0x33, 0x32}, {0x5A, 0x5A, 0x5A}, {0x00, 0x00, 0x00}, {0x55, 0x55, 0x55},
      {0xF0, 0x90, 0x90}, {0x7E, 0x60, 0x48},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TonerSave1200(c.in), c.at1200) << std::hex << int(c.in);
    EXPECT_EQ(TonerSave600(c.in), c.at600) << std::hex << int(c.in);
  }
  // Toner saving never adds a dot.
  for (int b = 0; b < 256; ++b) {
    // Masking with ~b leaves just the output bits that the input lacks, so the result must be 0.
    EXPECT_EQ(TonerSave1200(static_cast<BYTE>(b)) & ~b, 0) << b;
    EXPECT_EQ(TonerSave600(static_cast<BYTE>(b)) & ~b, 0) << b;
  }
}

TEST(TonerSave, PatternFollowsResolution) {
  // The second case shows SCALE1200 overriding a resolution of 1200, the last one a resolution
  // below 600 being treated as 600.
  struct Case {
    unsigned res;
    int scale1200;
    BYTE expect;
  } cases[] = {{1200, 0, 0xC3}, {1200, 1, 0x99}, {600, 0, 0x99}, {300, 0, 0x99}};
  for (const Case& c : cases) {
    Slot s;
    s.SetPage(std::vector<BYTE>(4 * 3, 0xFF), 32, 3, 4);
    s.job.inheader.HWResolution[0] = c.res;
    s.job.SCALE1200 = c.scale1200;
    Prnt_SimulateTonerSaving(&s.job);
    for (BYTE b : s.Page()) ASSERT_EQ(b, c.expect) << c.res;
  }
}

// 1001 bytes are 125 words of eight and one byte over, so both counting loops run. The dots are 8
// + 2 + 1 = 11, and 10 without the last byte.
TEST(BlackDots, CountsSetBits) {
  std::vector<BYTE> v(1001, 0);
  EXPECT_EQ(Prnt_CountBlackDots(v.data(), 1001), 0u);
  EXPECT_EQ(Prnt_CountBlackDots(nullptr, 10), 0u);
  EXPECT_EQ(Prnt_CountBlackDots(v.data(), 0), 0u);
  v[0] = 0xFF;
  v[999] = 0x81;
  v[1000] = 0x01;
  EXPECT_EQ(Prnt_CountBlackDots(v.data(), 1001), 11u);
  EXPECT_EQ(Prnt_CountBlackDots(v.data(), 1000), 10u);
  BYTE* t = Prnt_CreateBkDotsTbl();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[0xFF], 8);
  EXPECT_EQ(t[0xA5], 4);
  free(t);
}

TEST(TwoBit, EachPixelBecomesTwoBits) {
  const BYTE in[] = {0x80, 0x00, 0xFF, 0x01};
  BYTE* out = Prnt_AdjustData(in, 4);
  ASSERT_NE(out, nullptr);
  // Two output bytes belong to each input byte, high half first: 0xFF becomes 0xAA 0xAA.
  const BYTE expect[] = {0x80, 0x00, 0x00, 0x00, 0xAA, 0xAA, 0x00, 0x02};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expect[i]) << i;
  free(out);
  EXPECT_EQ(Prnt_AdjustData(nullptr, 4), nullptr);
}

}  // namespace
