// Single-side read-out: calling sequence, formats, the uncropped side passed
// through with the fill colour as padding.
#include <cstring>
#include <vector>

#include "testing/CarrierSheetSupport.h"

using namespace cdcstest;

using ReadSideTest = LayerTest;

namespace {

// The record of a read of s with the given format; only the pad answers are asked for.
CDCStripRead ReadOf(const Side &s, long depth, long channels, long srcSeq, long dstSeq, long dstBpl, long *pad,
                    uint8_t *irPad, long *padFlag) {
  // Zeroing the record leaves the infrared buffers and the remaining answer pointers null and
  // heightReq at 0, which agrees with the null second image that Read passes.
  CDCStripRead r{};
  r.depth = depth, r.channels = channels, r.srcChannelSeq = srcSeq, r.dstChannelSeq = dstSeq;
  r.width = s.width, r.height = s.height, r.srcBytesPerLine = s.stride, r.dstBytesPerLine = dstBpl;
  r.dstPadValue = pad, r.irDstPadValue = irPad, r.doPadDocBGColor = padFlag;
  return r;
}

// Goes through the contiguous entry, so each call also exercises the row table built in front of
// the 2D read.
int Read(const Side &s, uint8_t *dst, long depth, long channels, long srcSeq, long dstSeq, long dstBpl, long *pad,
         uint8_t *irPad, long *padFlag) {
  const CDCStripRead r = ReadOf(s, depth, channels, srcSeq, dstSeq, dstBpl, pad, irPad, padFlag);
  return PMReadCDCSImage(s.data.data(), nullptr, dst, &r);
}

}  // namespace

// The first case is a valid format refused only for the merge flag; the others each spoil one
// field: depth 16, 2 channels, source order 6, destination order 6.
TEST_F(ReadSideTest, RefusalsAndSequence) {
  const Side s = MakeSide(6, 4, 3, 3);
  std::vector<uint8_t> out(6 * 3 * 4);
  struct Case {
    int merge;
    long depth, channels, srcSeq, dstSeq;
    int expect;
  } cases[] = {
      {1, 8, 3, 0, 1, -6}, {0, 16, 3, 0, 1, -4}, {0, 8, 2, 0, 1, -4}, {0, 8, 3, 6, 1, -4}, {0, 8, 3, 0, 6, -4},
  };
  for (const Case &c : cases) {
    cdcsState().info.nDoMerge = c.merge;
    EXPECT_EQ(Read(s, out.data(), c.depth, c.channels, c.srcSeq, c.dstSeq, 18, nullptr, nullptr, nullptr), c.expect);
    // The engine's set must be deselected again after a refusal too, which checks the guard on the
    // early ways out.
    EXPECT_EQ(cdcGetSelectedCSInfo(), 0);
  }
  cdcsState().info.nDoMerge = 0;
  // A record that would pass the format check, so that the null pointer alone causes the refusal
  // below.
  const CDCStripRead sound = ReadOf(s, 8, 3, 0, 1, 18, nullptr, nullptr, nullptr);
  EXPECT_EQ(PMReadCDCSImage(nullptr, nullptr, out.data(), &sound), -2);
  EXPECT_EQ(PMReadCDCSImage(s.data.data(), nullptr, out.data(), nullptr), -2);
  EXPECT_EQ(PMReadCDCSImage_2D(nullptr, nullptr, out.data(), nullptr), -2);
  // An output is expected but none given: nothing to do.
  EXPECT_EQ(Read(s, nullptr, 8, 3, 0, 1, 18, nullptr, nullptr, nullptr), 1);
}

TEST_F(ReadSideTest, UncroppedSidePassesThroughWithTheFillColour) {
  for (int channels : {1, 3}) {
    ResetLayer();
    const Side s = MakeSide(6, 4, channels, 3);
    CDCSInfo &i = cdcsState().info;
    i.nNoCrop = 1;
    i.byFillR = 200, i.byFillG = 100, i.byFillB = 50;
    std::vector<uint8_t> out(size_t(6 * channels * 4), 0);
    // Start values that differ from the expected answers, so an answer left unwritten fails the
    // test.
    long pad[3] = {-1, -1, -1}, flag = -1;
    uint8_t irPad = 0;
    ASSERT_EQ(Read(s, out.data(), 8, channels, 0, channels == 1 ? 0 : 1, 6 * channels, pad, &irPad, &flag), 1);
    // Compares the 6 pixels of each row and reaches the source through its row pointers, so the
    // two buffers may have different strides.
    for (int y = 0; y < 4; y++) EXPECT_EQ(0, std::memcmp(out.data() + y * 6 * channels, s.rows[y], 6 * channels)) << y;
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(irPad, 255);
    if (channels == 1) {
      EXPECT_EQ(pad[0], 124);  // 0.299·200 + 0.587·100 + 0.114·50 + 0.5
    } else {
      EXPECT_EQ(pad[0], 200);
      EXPECT_EQ(pad[1], 100);
      EXPECT_EQ(pad[2], 50);
    }
  }
}
