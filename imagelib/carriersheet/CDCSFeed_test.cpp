// Carrier-sheet feed and the crop inside the sleeve: argument answers, angle
// mapping, the whole-source roads, the merge protocol and the minimum sizes.
#include <cstring>
#include <vector>

#include "carriersheet/CDCSCrop.h"
#include "testing/CarrierSheetSupport.h"

using namespace cdcstest;

namespace {

struct Feed {
  CDCSSettings cs{};
  CDCFeedSettings set{};
  CDCSideSettings side{};
  CDCBadPixelInfo bad{};
  long has = -1, req = -1, ox = -1, oy = -1, w = -1, h = -1;
  float angle = -1;
  Feed() {
    cs.nIsDuplex = 1;
    set.mode.unitDpi = 300;
    set.mode.bits = 0x10000000;
  }
  // A strip of s with every answer going to this feed's fields.
  CDCFeedStrip Strip(const Side &s, long xres, long yres) {
    CDCFeedStrip st{};
    st.depth = 8, st.channels = s.bpp, st.channelSeq = s.bpp == 1 ? 0 : 1;
    st.width = s.width, st.height = s.height, st.bytesPerLine = s.stride;
    st.xResolution = xres, st.yResolution = yres;
    st.hasOutput = &has, st.badPixels = &bad, st.skewedAngle = &angle, st.srcRequestLines = &req;
    st.originX = &ox, st.originY = &oy, st.dstWidth = &w, st.dstHeight = &h;
    return st;
  }
  // A 40 × 30 colour strip that answers its output size only.
  CDCFeedStrip SizeOnly(long bytesPerLine, long depth) {
    CDCFeedStrip st{};
    st.depth = depth, st.channels = 3, st.channelSeq = 1;
    st.width = 40, st.height = 30, st.bytesPerLine = bytesPerLine;
    st.xResolution = 200, st.yResolution = 200, st.dstWidth = &w, st.dstHeight = &h;
    return st;
  }
  int Run(const Side &s, long xres = 200, long yres = 200) {
    const CDCFeedStrip st = Strip(s, xres, yres);
    return PMCarrierSheet_2D(&cs, &set, &side, const_cast<uint8_t *const *>(s.rows.data()), &st);
  }
};

using FeedTest = LayerTest;

TEST_F(FeedTest, ArgumentAnswers) {
  const Side s = MakeSide(40, 30, 3, 1);
  struct Case {
    const char *name;
    void (*edit)(Feed &);
    long xres;
    int expect;
  } cases[] = {
      {"49 dpi", [](Feed &) {}, 49, -4},
      {"merge simplex", [](Feed &f) { f.set.mode.bits |= 0x400, f.cs.nIsDuplex = 0; }, 200, -2},
      {"merge with no-output bit", [](Feed &f) { f.set.mode.bits |= 0x400 | 0x80; }, 200, -4},
      {"resolution unit 0", [](Feed &f) { f.set.mode.unitDpi = 0; }, 200, -2},
  };
  for (const Case &c : cases) {
    Feed f;
    c.edit(f);
    EXPECT_EQ(f.Run(s, c.xres), c.expect) << c.name;
    EXPECT_EQ(f.w, 0) << c.name;
    EXPECT_EQ(f.h, 0) << c.name;
    EXPECT_EQ(cdcGetSelectedCSInfo(), 0) << c.name;
  }
  Feed f;
  auto *const rows = const_cast<uint8_t *const *>(s.rows.data());
  const CDCFeedStrip sound = f.SizeOnly(120, 8), deep = f.SizeOnly(s.stride, 16);
  EXPECT_EQ(PMCarrierSheet_2D(&f.cs, &f.set, &f.side, nullptr, &sound), -2);
  EXPECT_EQ(PMCarrierSheet_2D(&f.cs, &f.set, &f.side, rows, nullptr), -2);
  EXPECT_EQ(PMCarrierSheet_2D(&f.cs, &f.set, &f.side, rows, &deep), -4);
  // A line shorter than its pixels would be read past its end.
  const CDCFeedStrip shortLines = f.SizeOnly(100, 8);
  EXPECT_EQ(PMCarrierSheet_2D(&f.cs, &f.set, &f.side, rows, &shortLines), -4);
}

TEST_F(FeedTest, QuarterTurns) {
  const int cases[][2] = {{-90, 270}, {-45, 0}, {44, 0}, {45, 90}, {134, 90}, {135, 180}, {225, 270},
                          {314, 270}, {315, 0}, {359, 0}, {360, 0}, {-360, 0}, {450, 90}};
  for (const auto &c : cases) EXPECT_EQ(cdcsQuarterTurn(c[0]), c[1]) << c[0];
}

TEST_F(FeedTest, EverythingOffGivesTheWholeSource) {
  const Side s = MakeSide(40, 30, 3, 2);
  Feed f;
  f.cs.nIsDuplex = 0;
  f.set.mode.bits |= 0x200 | 0x10;
  f.cs.CarrierSheetType = 64;  // counts as no type
  EXPECT_EQ(f.Run(s, 50, 50), 1);  // 50 dpi is accepted
  EXPECT_EQ(f.w, 40);
  EXPECT_EQ(f.h, 30);
  EXPECT_EQ(f.has, 1);
  EXPECT_EQ(f.req, 0);
  EXPECT_EQ(cdcsGetCSType(), 0);
  EXPECT_EQ(cdcsState().image[0].nIsReady, 0);
}

TEST_F(FeedTest, MergeFrontWaitsAndRearGivesTheMergedSize) {
  const Side front = MakeSide(40, 30, 3, 3), rear = MakeSide(40, 30, 3, 4);
  Feed f;
  f.set.mode.bits |= 0x400 | 0x200;
  f.cs.nRearRotateAngle = -180;
  EXPECT_EQ(f.Run(front), 104);
  EXPECT_EQ(f.w, 0);
  EXPECT_EQ(f.has, -1);  // no "No output image." on the front of a duplex merge
  ASSERT_EQ(cdcsState().image[0].nIsReady, 1);
  f.side.nIsRearSide = 1;
  EXPECT_EQ(f.Run(rear), 1);
  EXPECT_EQ(f.has, 1);
  EXPECT_EQ(f.w, 80);
  EXPECT_EQ(f.h, 30);
  EXPECT_EQ(cdcsState().info.nRearAngle, 180);
  // The stored rear is the whole source, pad colour from the fill colour.
  EXPECT_EQ(0, std::memcmp(cdcsState().image[1].pImage, rear.rows[0], 120));
}

TEST_F(FeedTest, VerticalMergeStacksTheSides) {
  const Side front = MakeSide(40, 30, 1, 5), rear = MakeSide(40, 20, 1, 6);
  Feed f;
  f.set.mode.bits |= 0x400 | 0x800;
  f.set.padding.red = 255, f.set.padding.green = 255, f.set.padding.blue = 255;
  EXPECT_EQ(f.Run(front), 104);
  f.side.nIsRearSide = 1;
  EXPECT_EQ(f.Run(rear), 1);
  EXPECT_EQ(f.w, 40);
  EXPECT_EQ(f.h, 50);
  EXPECT_EQ(cdcsState().image[1].nPadR, 255);
}

// Sides stored whole keep no trimmed margin: evening out their sizes must not
// reach past their lines.
TEST_F(FeedTest, WholeSidesOfDifferentSizesAreNotEvenedOutPastTheirLines) {
  for (const bool vertical : {false, true}) {
    // Horizontal: the rear is shorter; vertical: the front is narrower.
    const Side front = MakeSide(vertical ? 24 : 40, 30, 1, 7), rear = MakeSide(40, vertical ? 30 : 20, 1, 8);
    Feed f;
    f.set.mode.bits |= 0x400 | (vertical ? 0x800 : 0);
    f.set.padding.red = f.set.padding.green = f.set.padding.blue = 200;
    ASSERT_EQ(f.Run(front), 104) << vertical;
    f.side.nIsRearSide = 1;
    ASSERT_EQ(f.Run(rear), 1) << vertical;
    const CDCSImage &a = cdcsState().image[0], &b = cdcsState().image[1];
    EXPECT_EQ(a.nWidth, front.width) << vertical;
    EXPECT_EQ(a.nHeight, front.height) << vertical;
    EXPECT_EQ(a.pImage, a.pBuffer) << vertical;
    EXPECT_EQ(b.nWidth, rear.width) << vertical;
    EXPECT_EQ(b.nHeight, rear.height) << vertical;
    std::vector<uint8_t> out(size_t(f.w) * size_t(f.h));
    long pad[3] = {0, 0, 0}, w = 0, h = 0;
    EXPECT_EQ(PMReadCDCSMergeImage(out.data(), pad, 0, f.w, nullptr, nullptr, 0, nullptr, &w, &h), 1) << vertical;
  }
}

// The merge reads both stored sides with one pixel size: a rear of another
// kind than the stored front is refused, not read past the front's lines.
TEST_F(FeedTest, MergedRearOfAnotherPixelSizeIsRefused) {
  const Side front = MakeSide(40, 30, 1, 9), colour = MakeSide(40, 30, 3, 10), gray = MakeSide(40, 30, 1, 11);
  Feed f;
  f.set.mode.bits |= 0x400;
  ASSERT_EQ(f.Run(front), 104);
  f.side.nIsRearSide = 1;
  EXPECT_EQ(f.Run(colour), -4);
  EXPECT_EQ(f.w, 0);
  EXPECT_EQ(cdcsState().info.nSamplesPerPixel, 1);
  EXPECT_EQ(cdcsState().image[1].nIsReady, 0);
  // The stored front still waits for a rear of its kind.
  EXPECT_EQ(f.Run(gray), 1);
  EXPECT_EQ(f.w, 80);
}

// The minimum sizes and the extra crop on sample borders at 100 dpi, angle 0.
struct FeedBox {
  int tx, ty, lx, ly, rx, ry, bx, by;
};

void SetBorders(const FeedBox &b, double extraT = 0, double extraB = 0, double extraL = 0, double extraR = 0) {
  CDCInfo &I = cdcEngine().sets[1].info;
  I = CDCInfo{};
  I.SampleResolution = 100, I.SampleWidth = 400, I.SampleHeight = 600;
  I.fScaleX = 2, I.fScaleY = 2;
  I.nBorderPos_T_X = b.tx, I.nBorderPos_T_Y = b.ty, I.nBorderPos_L_X = b.lx, I.nBorderPos_L_Y = b.ly;
  I.nBorderPos_R_X = b.rx, I.nBorderPos_R_Y = b.ry, I.nBorderPos_B_X = b.bx, I.nBorderPos_B_Y = b.by;
  I.dExtraCropT = extraT, I.dExtraCropB = extraB, I.dExtraCropL = extraL, I.dExtraCropR = extraR;
}

FeedBox Doc(int x, int y, int w, int h) { return {x + w / 2, y, x, y + h / 2, x + w, y + h / 2, x + w / 2, y + h}; }

TEST_F(FeedTest, MinimumSizesWithAndWithoutAType) {
  struct Case {
    int type, w, h, expect;
  } cases[] = {
      {0, 80, 80, 1},  {0, 79, 80, 2},  {0, 80, 79, 2},  {1, 80, 80, 2},
      {1, 100, 90, 1}, {1, 99, 90, 2},  {1, 100, 88, 2}, {32, 100, 90, 1},
      {1, 100, 89, 1},  // 0.9 as a float is just below 0.9: 89 lines pass
  };
  cdcSelectCSInfo(1);
  for (const Case &c : cases) {
    SetBorders(Doc(50, 60, c.w, c.h));
    int req = -1;
    EXPECT_EQ(cdcsSetCSParameters(0, c.type, 0, 0, 0, nullptr, 0, 800, 1200, &req), c.expect)
        << c.type << " " << c.w << "x" << c.h;
    EXPECT_EQ(cdcGetCDCInfo()->nRestartPage[0], c.expect == 2 ? 1 : 0);
    // Borders become image pixels either way.
    EXPECT_EQ(cdcGetCDCInfo()->nBorderPos_L_X, 100);
  }
}

TEST_F(FeedTest, WidthOnlyTooSmallKeepsTheLengthsExtraCrop) {
  cdcSelectCSInfo(1);
  SetBorders(Doc(50, 60, 70, 200), 0.1, 0.1, 0.1, 0.1);
  EXPECT_EQ(cdcsSetCSParameters(0, 0, 0, 0, 0, nullptr, 0, 800, 1200, nullptr), 2);
  const CDCInfo &I = *cdcGetCDCInfo();
  EXPECT_EQ(I.nBorderPos_T_Y, (60 - 10) * 2);
  EXPECT_EQ(I.nBorderPos_B_Y, (260 + 10) * 2);
  EXPECT_EQ(I.nBorderPos_L_X, 50 * 2);
  EXPECT_EQ(I.nBorderPos_R_X, 120 * 2);
}

TEST_F(FeedTest, ExtraCropBelowTheMinimumIsRefusedButTheClampStays) {
  cdcSelectCSInfo(1);
  // 100 lines long; -0.15 inch at both ends would leave 70 (< 90).
  SetBorders(Doc(50, 0, 150, 100), -0.15, -0.15);
  cdcGetCDCInfo()->nBorderPos_T_Y = -5;  // above the image: clamped to row 0
  EXPECT_EQ(cdcsSetCSParameters(0, 1, 0, 0, 0, nullptr, 0, 800, 1200, nullptr), 1);
  EXPECT_EQ(cdcGetCDCInfo()->nBorderPos_T_Y, 0);
  EXPECT_EQ(cdcGetCDCInfo()->nBorderPos_B_Y, 200);
}

TEST_F(FeedTest, RearReferringToTheFrontTakesItsMirroredBorders) {
  cdcSelectCSInfo(1);
  SetBorders(Doc(50, 60, 150, 200));
  CDCInfo &I = *cdcGetCDCInfo();
  I.DoCropReferFront = 1;
  EXPECT_EQ(cdcsSetCSParameters(0, 1, 0, 0, 0, nullptr, 0, 800, 1200, nullptr), 1);
  const int frontL = I.nBorderPos_L_X, frontR = I.nBorderPos_R_X;
  I.nRestartPage[0] = 0;
  SetBorders(Doc(10, 10, 100, 100));
  I.DoCropReferFront = 1;
  I.nFrontBorderPos_L_X = frontL, I.nFrontBorderPos_R_X = frontR;
  EXPECT_EQ(cdcsSetCSParameters(1, 1, 0, 0, 0, nullptr, 0, 800, 1200, nullptr), 1);
  EXPECT_EQ(I.nBorderPos_L_X, 800 - frontR);
  EXPECT_EQ(I.nBorderPos_R_X, 800 - frontL);
}

// A type-1 sleeve with its band from (100, 10) to (300, 10), front side.
static CDCSCropRequest SleeveOfType1(int ir, int notTopAligned) {
  CDCSCropRequest q{};
  q.nHasIRImage = ir;
  q.dDetectSideRange = 0.06, q.dPatternHeight = 0.835;
  q.nCSType = 1;
  q.nIsNotTopAlignedDoc = notTopAligned;
  q.nCSLeftX = 100, q.nCSLeftY = 10, q.nCSRightX = 300, q.nCSRightY = 10;
  return q;
}

// 1.19 inch below the band is too small a document; 1.2 inch goes on to the
// measuring (which finds nothing on an empty map, but is not "too small").
TEST_F(FeedTest, LengthBelowTheBand) {
  cdcSelectCSInfo(1);
  for (const int below : {119, 120}) {
    SetBorders({200, 10, 100, 150, 300, 150, 200, 10 + 84 + below});
    CDCInfo &I = *cdcGetCDCInfo();
    std::vector<uint8_t> edge(400 * 600, 0), lum(400 * 600, 200);
    I.pEdge = I.pEdgeOrigin = edge.data(), I.nEdgeStep = 400, I.nEdgeSize = int(edge.size());
    I.pSmpImageLum = lum.data(), I.nSmpStep = 400;
    double extra = -1;
    const CDCSCropRequest req = SleeveOfType1(/*ir=*/0, /*notTopAligned=*/0);
    const int r = cdcsCSCropDeskew(&req, &extra);
    if (below == 119) {
      EXPECT_EQ(r, 2);
      EXPECT_EQ(I.nRestartPage[0], 1);
      EXPECT_EQ(I.nBorderPos_T_Y, 10);  // borders restored
    } else {
      EXPECT_NE(r, 2);
    }
    EXPECT_EQ(edge, std::vector<uint8_t>(400 * 600, 0));  // the map comes back as it was
    I = CDCInfo{};  // the maps are the test's own
  }
}

// With an infrared plane the region of interest keeps the document's edge
// line only; the visible image keeps the 0.02-inch margin either side of it.
TEST_F(FeedTest, NoRegionMarginWithAnInfraredPlane) {
  cdcSelectCSInfo(1);
  for (const int ir : {0, 1}) {
    SCOPED_TRACE(ir);
    SetBorders({200, 10, 100, 250, 300, 250, 200, 10 + 84 + 300});
    CDCInfo &I = *cdcGetCDCInfo();
    // A document outlined in every edge bit, so both edge sources see it.
    std::vector<uint8_t> edge(400 * 600, 0), lum(400 * 600, 30), roi(400 * 600, 255);
    for (int y = 94; y <= 394; y++)
      for (int x = 100; x <= 300; x++) {
        lum[size_t(y) * 400 + x] = 220;
        if (y == 94 || y == 394 || x == 100 || x == 300) edge[size_t(y) * 400 + x] = 0xF0;
      }
    I.pEdge = I.pEdgeOrigin = edge.data(), I.nEdgeStep = 400, I.nEdgeSize = int(edge.size());
    I.pSmpImageLum = lum.data(), I.nSmpStep = 400;
    I.pROIOrigin = roi.data(), I.nROIStep = 400;
    I.nSwitchBackground = 1;
    I.nSideCropPos_L_X = 100, I.nSideCropPos_R_X = 300;
    double extra = -1;
    // Not top-aligned: the top is measured, so the region's borders are set.
    const CDCSCropRequest req = SleeveOfType1(ir, /*notTopAligned=*/1);
    EXPECT_EQ(cdcsCSCropDeskew(&req, &extra), 1);
    EXPECT_EQ(I.nRestartPage[0], 0);
    const auto kept = [&](int x) { return roi[size_t(200) * 400 + x] != 0; };
    EXPECT_TRUE(kept(100));
    EXPECT_EQ(kept(99), ir == 0);
    EXPECT_EQ(kept(101), ir == 0);
    EXPECT_FALSE(kept(97));
    EXPECT_FALSE(kept(103));
    I = CDCInfo{};  // the maps are the test's own
  }
}

TEST_F(FeedTest, RemoveEdgeClearsOutsideTheDocument) {
  const int W = 300, H = 400, R = 100;
  std::vector<uint8_t> edge(size_t(W) * H, 0x40), lum(size_t(W) * H, 200);
  // Band ends at (50, 0) and (250, 0); edges near level 200 kept.
  CDCSEdgeClear clear{lum.data(),          edge.data(),          W,  H, W,   W, 0.0, R,   1, 1, 1,
                      {150, 50, 250, 150}, {100, 200, 200, 300}, 50, 0, 250, 0, 0,   200, 10};
  cdcsCSRemoveEdge(&clear);
  const auto at = [&](int x, int y) { return int(edge[size_t(y) * W + x]); };
  EXPECT_EQ(at(150, 103), 0);     // above top + 0.04 inch
  EXPECT_EQ(at(150, 104), 0x40);  // on the line
  EXPECT_EQ(at(150, 296), 0x40);
  EXPECT_EQ(at(150, 297), 0);     // below bottom - 0.04 inch
  EXPECT_EQ(at(58, 200), 0);      // left line at 50 + 0.08 inch
  EXPECT_EQ(at(59, 200), 0x40);
  EXPECT_EQ(at(242, 200), 0);     // right line at 250 - 0.08 inch
  EXPECT_EQ(at(241, 200), 0x40);
  // Not cropped: the line lies 0.2 inch outside.
  std::vector<uint8_t> e2(size_t(W) * H, 0x70);
  clear.pEdgeMap = e2.data();
  clear.nCropLeft = clear.nCropRight = clear.nCropBottom = 0;
  clear.nLumCheck = 1, clear.nBgLevel = 205;
  cdcsCSRemoveEdge(&clear);
  EXPECT_EQ(e2[size_t(200) * W + 30], 0);
  EXPECT_EQ(e2[size_t(200) * W + 31], 0x40);     // bits 0x30 fade near the level
  EXPECT_EQ(e2[size_t(399) * W + 150], 0x40);    // no bottom clearing
}

TEST_F(FeedTest, BackgroundCheckClearsASideUnlikeTheLevel) {
  cdcSelectCSInfo(1);
  CDCInfo &I = *cdcGetCDCInfo();
  I = CDCInfo{};
  const int W = 100, H = 50;
  std::vector<uint8_t> lum(size_t(W) * H, 30);
  for (int y = 0; y < H; y++)
    for (int x = 40; x < 60; x++) lum[size_t(y) * W + x] = 220;  // document in the middle
  I.pSmpImageLum = lum.data(), I.nSmpStep = W, I.SampleWidth = W, I.SampleHeight = H;
  I.nBorderPos_L_X = 40, I.nBorderPos_L_Y = 20, I.nBorderPos_R_X = 59, I.nBorderPos_R_Y = 20;
  int l = 1, r = 1, ol = 1, orr = 1;
  cdcsCheckCSBackground(&I, 1, 30, 20, &l, &r, &ol, &orr, 2, 5);
  EXPECT_EQ(l, 0);  // the inside is bright
  EXPECT_EQ(r, 0);
  EXPECT_EQ(ol, 1);  // the outside is the level
  EXPECT_EQ(orr, 1);
  l = r = 1;
  cdcsCheckCSBackground(&I, 0, 30, 20, &l, &r, nullptr, nullptr, 2, 5);
  EXPECT_EQ(l + r, 2);
  I = CDCInfo{};  // the image is the test's own
}

}  // namespace
