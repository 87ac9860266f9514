// Merge layout and read-out: sizes, padding, refusals, infrared, consumption.
#include <cstring>

#include "testing/CarrierSheetSupport.h"

using namespace cdcstest;

namespace {

// The defaults describe a colour sheet merged side by side with no turns. The three fill values
// differ so that a swapped channel in the padding shows.
struct MergeSheet {
  int spp = 3, seq = 0;
  int front = 0, rear = 0, orient = 0;
  bool vertical = false, noFlip = false, swap = false;
  int fill[3] = {10, 20, 30};
};

// Stores the front as image 0 and the rear as image 1, then has cdcsGetCSSize work out the merge
// layout in the state, which the read-out uses later. Returns that call's code, or -1000 when a
// side could not be stored, so a failed store is not taken for a layout refusal.
int Lay(const MergeSheet &sh, const Side &front, const Side &rear) {
  CDCSState &st = cdcsState();
  CDCSInfo &i = st.info;
  i.nDoMerge = 1;
  i.nSamplesPerPixel = sh.spp, i.nChannelSeq = sh.seq, i.nBitsPerSample = 8;
  i.nXResolution = i.nYResolution = 100;
  i.nFrontAngle = sh.front, i.nRearAngle = sh.rear, i.nOrientationAngle = sh.orient;
  i.nFrontVerticalNoFlip = sh.noFlip;
  i.IsCSInvert = sh.swap;
  i.nDoSetPaddedColor = 1;
  i.byFillR = sh.fill[0], i.byFillG = sh.fill[1], i.byFillB = sh.fill[2];
  if (Store(0, front) != 1 || Store(1, rear) != 1) return -1000;
  // A swap leaves the stored images where they are and only changes the order in which they are
  // passed: with swap on, image 1 goes first and image 0 second.
  const int first = sh.swap ? 1 : 0;
  return cdcsGetCSSize(&i, &st.image[first], &st.image[1 - first], &st.merge, sh.vertical);
}

}  // namespace

using MergeTest = LayerTest;

// The widths add up, 100 + 120 = 220, and the height is the larger of 200 and 150. The rear band
// therefore has 50 rows of padding, 150 to 199.
TEST_F(MergeTest, HorizontalPadsTheShorterBand) {
  const Side f = MakeSide(100, 200, 3, 1), r = MakeSide(120, 150, 3, 2);
  MergeSheet sh;
  ASSERT_EQ(Lay(sh, f, r), 1);
  EXPECT_EQ(cdcsState().merge.nWidth, 220);
  EXPECT_EQ(cdcsState().merge.nHeight, 200);
  std::vector<uint8_t> out(220 * 3 * 200);
  long w = 0, h = 0;
  ASSERT_EQ(PMReadCDCSMergeImage(out.data(), nullptr, 1, 660, nullptr, nullptr, 0, nullptr, &w, &h), 1);
  EXPECT_EQ(w, 220);
  EXPECT_EQ(h, 200);
  for (int y = 0; y < 200; y++)
    for (int x = 100; x < 220; x++) {
      const uint8_t *p = out.data() + y * 660 + x * 3;
      if (y < 150) {
        // Merged column 100 is column 0 of the rear, hence x - 100.
        ASSERT_EQ(0, std::memcmp(p, r.rows[y] + (x - 100) * 3, 3)) << x << "," << y;
      } else {
        ASSERT_EQ(p[0], 10);
        ASSERT_EQ(p[1], 20);
        ASSERT_EQ(p[2], 30);
      }
    }
}

// A quarter turn exchanges each side's width and height: the merged width is the larger of 200 and
// 150, the height 100 + 120 = 220, and the rear begins at row 100 where the front ends.
TEST_F(MergeTest, OrientationNinetyPutsTheFrontOnTop) {
  const Side f = MakeSide(100, 200, 1, 1), r = MakeSide(120, 150, 1, 2);
  MergeSheet sh;
  sh.spp = 1, sh.orient = 90;
  ASSERT_EQ(Lay(sh, f, r), 1);
  const CDCSMergeInfo &m = cdcsState().merge;
  EXPECT_EQ(m.nWidth, 200);
  EXPECT_EQ(m.nHeight, 220);
  EXPECT_EQ(m.side[0].nRegionY, 0);
  EXPECT_EQ(m.side[0].nRegionH, 100);
  EXPECT_EQ(m.side[1].nRegionY, 100);
}

TEST_F(MergeTest, OneSideMissingWaits) {
  const Side f = MakeSide(10, 10, 1, 1);
  CDCSState &st = cdcsState();
  st.info.nDoMerge = 1;
  st.info.nSamplesPerPixel = 1;
  ASSERT_EQ(Store(0, f), 1);
  // With only the front stored, the layout answers 104 and leaves the merged size at zero. A read
  // in that state gives -102, although its buffer would hold the 10 by 10 side.
  EXPECT_EQ(cdcsGetCSSize(&st.info, &st.image[0], &st.image[1], &st.merge, 0), 104);
  EXPECT_EQ(st.merge.nWidth, 0);
  EXPECT_EQ(st.merge.nHeight, 0);
  uint8_t out[100];
  EXPECT_EQ(PMReadCDCSMergeImage(out, nullptr, 0, 10, nullptr, nullptr, 0, nullptr, nullptr, nullptr), -102);
}

TEST_F(MergeTest, WrongOrientationRefused) {
  const Side f = MakeSide(10, 10, 1, 1), r = MakeSide(10, 10, 1, 2);
  MergeSheet sh;
  sh.spp = 1, sh.orient = 45;
  EXPECT_EQ(Lay(sh, f, r), -7);
  EXPECT_EQ(cdcsState().merge.nWidth, 0);
}

// Argument checks come before the sides are consumed; a refused read can be
// repeated with good arguments.
TEST_F(MergeTest, ReadRefusalsKeepTheSides) {
  // The merged image is 9 + 5 = 14 wide and 8 high, the larger of 7 and 8. The output buffer
  // allows four bytes a pixel, enough for order 4 as well.
  const Side f = MakeSide(9, 7, 3, 1), r = MakeSide(5, 8, 3, 2);
  MergeSheet sh;
  ASSERT_EQ(Lay(sh, f, r), 1);
  std::vector<uint8_t> out(14 * 4 * 8), ir(14 * 8);
  // The short line sizes each miss by one byte: 41 against 14 * 3 = 42, 55 against 14 * 4 = 56,
  // and 13 against 14 for the infrared plane.
  struct Case {
    uint8_t *dst;
    long seq, bpl;
    uint8_t *ir;
    long irBpl;
    int expect;
  } cases[] = {
      {out.data(), 0, 42, nullptr, 0, -4},      // colour needs an order
      {out.data(), 6, 42, nullptr, 0, -4},
      {nullptr, 1, 42, nullptr, 0, -2},
      {out.data(), 1, 0, nullptr, 0, -2},
      {out.data(), 1, 41, nullptr, 0, -2},      // a line shorter than the merged width
      {out.data(), 4, 55, nullptr, 0, -2},
      {out.data(), 1, 42, nullptr, 14, -2},     // infrared line size without a plane
      {out.data(), 1, 42, ir.data(), 0, -2},
      {out.data(), 1, 42, ir.data(), 13, -2},
  };
  for (const Case &c : cases) {
    // Starting at -1 shows that the merged width is written even when the read is refused.
    long w = -1;
    EXPECT_EQ(PMReadCDCSMergeImage(c.dst, nullptr, c.seq, c.bpl, c.ir, nullptr, c.irBpl, nullptr, &w, nullptr),
              c.expect);
    EXPECT_EQ(w, 14);
    EXPECT_EQ(cdcsState().image[0].nIsReady, 1);
    EXPECT_EQ(cdcsState().image[1].nIsReady, 1);
  }
  // The good read succeeds on the sides that all the refused ones left in place. It then releases
  // them, so repeating it finds nothing to merge and gives -102.
  EXPECT_EQ(PMReadCDCSMergeImage(out.data(), nullptr, 1, 42, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(cdcsState().image[0].nIsReady, 0);
  EXPECT_EQ(cdcsState().image[0].pBuffer, nullptr);
  EXPECT_EQ(PMReadCDCSMergeImage(out.data(), nullptr, 1, 42, nullptr, nullptr, 0, nullptr, nullptr, nullptr), -102);
}

// Order 1, valid for colour, is refused for one sample per pixel. The refusal leaves the sides
// stored, so the second read needs no new layout.
TEST_F(MergeTest, GrayReadNeedsOrderZero) {
  const Side f = MakeSide(9, 7, 1, 1), r = MakeSide(5, 8, 1, 2);
  MergeSheet sh;
  sh.spp = 1;
  ASSERT_EQ(Lay(sh, f, r), 1);
  std::vector<uint8_t> out(14 * 8 * 4);
  EXPECT_EQ(PMReadCDCSMergeImage(out.data(), nullptr, 1, 14, nullptr, nullptr, 0, nullptr, nullptr, nullptr), -4);
  EXPECT_EQ(PMReadCDCSMergeImage(out.data(), nullptr, 0, 14, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 1);
}

TEST_F(MergeTest, MergeModeOffIsACallingSequenceError) {
  uint8_t out[16];
  EXPECT_EQ(PMReadCDCSMergeImage(out, nullptr, 0, 4, nullptr, nullptr, 0, nullptr, nullptr, nullptr), -6);
  EXPECT_EQ(cdcGetSelectedCSInfo(), 0);
}

// When only the front has infrared, the check reports no merged plane and the read fills all of it
// with 255, even where the front has data of its own.
TEST_F(MergeTest, InfraredPlane) {
  for (bool both : {true, false}) {
    const Side f = MakeSide(6, 4, 3, 1, 0, true), r = MakeSide(5, 3, 3, 2, 0, both);
    MergeSheet sh;
    ASSERT_EQ(Lay(sh, f, r), 1);
    EXPECT_EQ(PMCheckHasCDCSMergeIRImage(), both ? 1 : 0);
    // The infrared line is 12 bytes for a merged width of 11, and the plane starts at 7, so a byte
    // left unwritten at the line end would show.
    std::vector<uint8_t> out(11 * 3 * 4), ir(12 * 4, 7);
    uint8_t irPad = 0;
    ASSERT_EQ(PMReadCDCSMergeImage(out.data(), nullptr, 1, 33, ir.data(), &irPad, 12, nullptr, nullptr, nullptr), 1);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 12; x++) {
        int expect = 255;
        if (both && x < 6) expect = f.ir[y * 6 + x];
        // Merged column 6 is rear column 0. Row 3 lies below the three rear rows and keeps the
        // expected 255.
        if (both && x >= 6 && x < 11 && y < 3) expect = r.ir[y * 5 + x - 6];
        if (x == 11) expect = 255;  // the whole line is filled
        ASSERT_EQ(ir[y * 12 + x], expect) << both << " " << x << "," << y;
      }
  }
}

TEST_F(MergeTest, PaddingTakesTheSidesBackgroundWithoutAFillColour) {
  const Side f = MakeSide(4, 6, 3, 1), r = MakeSide(4, 3, 3, 2);
  MergeSheet sh;
  ASSERT_EQ(Lay(sh, f, r), 1);
  CDCSInfo &i = cdcsState().info;
  // The fill colour is switched off after the layout is made, so the read must take the padding
  // choice from the info as it stands at that moment.
  i.nDoSetPaddedColor = 0;
  i.nRearBgValid = 1, i.nRearBgValue = 200;
  std::vector<uint8_t> out(8 * 4 * 6);
  ASSERT_EQ(PMReadCDCSMergeImage(out.data(), nullptr, 4, 32, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 1);
  const uint8_t *p = out.data() + 5 * 32 + 6 * 4;  // rear band, below the rear image (BGRA)
  EXPECT_EQ(p[0], 200);
  EXPECT_EQ(p[1], 200);
  EXPECT_EQ(p[2], 200);
  EXPECT_EQ(p[3], 0);
}

TEST_F(MergeTest, ReportsTheFirstSidesPadding) {
  const Side f = MakeSide(4, 4, 3, 1), r = MakeSide(4, 4, 3, 2);
  MergeSheet sh;
  sh.swap = true;
  ASSERT_EQ(Lay(sh, f, r), 1);
  CDCSState &st = cdcsState();
  // The swap makes image 1 the first side, so its values are the ones reported. The stored 5 comes
  // back as a flag of 1.
  st.image[1].nDoPadDocBGColor = 5, st.image[1].nPadR = 1, st.image[1].nPadG = 2, st.image[1].nPadB = 3;
  st.image[1].byIRPadVal = 9;
  std::vector<uint8_t> out(8 * 3 * 4);
  long pad[3] = {}, flag = 0;
  uint8_t irPad = 0;
  // The infrared padding value is returned even though no infrared plane is asked for.
  ASSERT_EQ(PMReadCDCSMergeImage(out.data(), pad, 1, 24, nullptr, &irPad, 0, &flag, nullptr, nullptr), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(pad[0], 1);
  EXPECT_EQ(pad[2], 3);
  EXPECT_EQ(irPad, 9);
}

// The infrared plane walks as the image does: gray sides whose infrared plane
// equals the image, padded with 255, give the same merged bytes in both.
TEST_F(MergeTest, InfraredFollowsEveryTurn) {
  // Covers 2 * 4 * 4 * 4 = 128 layouts: both merge directions with each quarter turn of front,
  // rear and whole page.
  for (int vertical = 0; vertical < 2; vertical++)
    for (int a1 = 0; a1 < 360; a1 += 90)
      for (int a2 = 0; a2 < 360; a2 += 90)
        for (int o = 0; o < 360; o += 90) {
          Side f = MakeSide(7, 4, 1, 3, 0, true), r = MakeSide(5, 9, 1, 4, 0, true);
          f.ir = f.data, r.ir = r.data;
          MergeSheet sh;
          sh.spp = 1, sh.front = a1, sh.rear = a2, sh.orient = o, sh.vertical = vertical == 1;
          // Swaps the sides when the angles add up to an odd number of quarter turns, for example
          // 90 + 0 + 0 but not 90 + 90 + 0. Half the layouts thus run swapped.
          sh.swap = (a1 + a2 + o) % 180 == 90;
          sh.fill[0] = sh.fill[1] = sh.fill[2] = 255;
          ASSERT_EQ(Lay(sh, f, r), 1);
          const int W = cdcsState().merge.nWidth, H = cdcsState().merge.nHeight;
          // The two buffers start with different values, so a byte that neither plane writes makes
          // the comparison fail.
          std::vector<uint8_t> out(size_t(W) * H, 1), ir(size_t(W) * H, 2);
          ASSERT_EQ(PMReadCDCSMergeImage(out.data(), nullptr, 0, W, ir.data(), nullptr, W, nullptr, nullptr, nullptr), 1);
          ASSERT_EQ(out, ir) << a1 << " " << a2 << " " << o << " " << vertical;
        }
}
