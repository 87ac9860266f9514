#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cdc/CDCOutMask.h"
#include "cdc/CDCOutput.h"
#include "cdc/CDCResample.h"
#include "testing/CdcForcedPath.h"
#include "testing/CdcSupport.h"

namespace {

// A small strip with a value per position, the records around it, and one call.
struct OutputStrip {
  int W = 12, H = 8, ch = 1;
  std::vector<uint8_t> data;
  std::vector<uint8_t *> rows;
  int stride() const { return W * ch; }
  uint8_t &at(int y, int x, int k = 0) { return data[size_t(y * stride() + x * ch + k)]; }
  void Fill(int chs) {
    ch = chs;
    data.assign(size_t(stride() * H), 0);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        for (int k = 0; k < ch; k++) at(y, x, k) = uint8_t(100 + 10 * y + x + 3 * k);
    rows.clear();
    for (int y = 0; y < H; y++) rows.push_back(data.data() + size_t(y * stride()));
  }
};

struct Call {
  CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
  CDCInputInfo *in = cdcGetInputInfo();
  CDCInfo *info = cdcGetCDCInfo();
  CDCDocInfo *doc = cdcGetDocInfo();
  CDCOutputInfo *out = cdcGetOutputInfo();
  int dstCh = 1, dstStride = 0;
  int rowSlack = 3;  // bytes behind each output row
  int dstSeq = 0;    // the output's channel order
  std::vector<uint8_t> dst;
  uint8_t pad[3] = {9, 9, 9}, irPad = 9;
  int padDoc = 7;

  Call() {
    in->nXResolution = in->nYResolution = 100;
    bg->DoPadColor = 1;
    bg->PaddedColorR = bg->PaddedColorG = bg->PaddedColorB = 250;
  }
  void Crop(int x0, int y0, int w, int h, int rot = 0) {
    out->CropPosX_Beg = x0, out->CropPosY_Beg = y0;
    const bool t = rot == 90 || rot == 270;
    out->CropPosX_End = x0 + (t ? h : w), out->CropPosY_End = y0 + (t ? w : h);
    out->OutWidth = w, out->OutHeight = h, out->nRotateAngle = rot;
  }
  int Run(OutputStrip &s, uint8_t *target = nullptr, const uint8_t *irSrc = nullptr, uint8_t *irDst = nullptr,
          int irSrcBpl = 0, int irDstBpl = 0) {
    dstStride = out->OutWidth * dstCh + rowSlack;
    dst.assign(size_t(std::max(1, dstStride * out->OutHeight)), 0xEE);
    CdcOutputPlanes planes{};
    planes.ppSrc = s.rows.data();
    planes.lSrcWidth = s.W;
    planes.lSrcHeight = s.H;
    planes.lSrcBytesPerLine = s.stride();
    planes.lSrcChannels = s.ch;
    planes.lSrcChannelSeq = 0;
    planes.pDst = target ? target : dst.data();
    planes.lDstBytesPerLine = dstStride;
    planes.lDstChannels = dstCh;
    planes.lDstChannelSeq = dstSeq;
    planes.lBits = 8;
    planes.pIRSrc = irSrc;
    planes.lIRSrcBytesPerLine = irSrcBpl;
    planes.pIRDst = irDst;
    planes.lIRDstBytesPerLine = irDstBpl;
    CdcOutputFill fill{};
    fill.pbyDstImagePadVal = pad;
    fill.pnDoPadDocBGColor = &padDoc;
    fill.pbyIRDstImagePadVal = &irPad;
    return cdcGetOutputImage(bg, in, info, doc, out, &planes, &fill);
  }
  uint8_t px(int y, int x, int k = 0) const { return dst[size_t(y * dstStride + x * dstCh + k)]; }
};

class OutputImage : public cdctest::EngineTest {};

TEST_F(OutputImage, UprightCopiesTheCropRectangle) {
  for (int ch : {1, 3, 4}) {
    SCOPED_TRACE(ch);
    OutputStrip s;
    s.Fill(ch);
    Call c;
    c.dstCh = ch;
    c.Crop(2, 1, 7, 5);
    ASSERT_EQ(c.Run(s), CDC_OK);
    for (int y = 0; y < 5; y++) {
      for (int x = 0; x < 7; x++) {
        for (int k = 0; k < std::min(ch, 3); k++) {
          ASSERT_EQ(c.px(y, x, k), s.at(y + 1, x + 2, k)) << y << "," << x;
        }
        if (ch == 4) {
          ASSERT_EQ(c.px(y, x, 3), 0);
        }
      }
      for (int b = 7 * ch; b < c.dstStride; b++) ASSERT_EQ(c.dst[size_t(y * c.dstStride + b)], 0) << "row padding";
    }
    EXPECT_EQ(c.padDoc, 0);
    EXPECT_EQ(c.pad[0], 250);
    EXPECT_EQ(c.irPad, 255);
  }
}

TEST_F(OutputImage, LinesAboveComeFromTheKeptLinesAndBeyondArePadded) {
  OutputStrip s;
  s.Fill(1);
  std::vector<uint8_t> kept(size_t(2 * s.W));
  for (int x = 0; x < s.W; x++) kept[size_t(x)] = uint8_t(10 + x), kept[size_t(s.W + x)] = uint8_t(40 + x);
  Call c;
  c.in->pTopExImageA = kept.data();
  c.in->nTopExImageLines[0] = 2;
  c.Crop(0, -3, 4, 5);
  ASSERT_EQ(c.Run(s), CDC_OK);
  c.in->pTopExImageA = nullptr;  // borrowed: the reset must not free it
  for (int x = 0; x < 4; x++) {
    EXPECT_EQ(c.px(0, x), 250) << "above the kept lines";
    EXPECT_EQ(c.px(1, x), 10 + x);
    EXPECT_EQ(c.px(2, x), 40 + x);
    EXPECT_EQ(c.px(3, x), s.at(0, x));
  }
}

// The kept lines are rows of the feed's stride; a read whose rows are longer
// (or a strip wider than the kept rows) must not read past the kept block.
TEST_F(OutputImage, KeptLinesAreReadAtTheFeedsStride) {
  OutputStrip s;
  s.Fill(1);
  const int wide = s.W + 16;  // the read's rows
  std::vector<uint8_t> data(size_t(wide * s.H), 0);
  std::vector<uint8_t *> rows;
  for (int y = 0; y < s.H; y++) {
    std::memcpy(data.data() + size_t(y * wide), s.rows[size_t(y)], size_t(s.W));
    rows.push_back(data.data() + size_t(y * wide));
  }
  struct Case {
    const char *name;
    int keptStride;
    bool fromKept;
  } cases[] = {{"feed's stride", 12, true}, {"rows shorter than the width", 6, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    cdctest::EngineTest::ResetAll();
    // Exactly two kept rows on the heap, so that a read past them is seen.
    std::vector<uint8_t> kept(size_t(2 * k.keptStride));
    for (int x = 0; x < k.keptStride; x++)
      kept[size_t(x)] = uint8_t(10 + x), kept[size_t(k.keptStride + x)] = uint8_t(40 + x);
    Call c;
    c.in->pTopExImageA = kept.data();
    c.in->nTopExImageLines[0] = 2;
    c.in->nTopExImageStride[0] = k.keptStride;
    c.Crop(0, -2, 4, 3);
    c.dstStride = 4;
    c.dst.assign(size_t(4 * 3), 0xEE);
    CdcOutputPlanes planes{};
    planes.ppSrc = rows.data();
    planes.lSrcWidth = s.W;
    planes.lSrcHeight = s.H;
    planes.lSrcBytesPerLine = wide;
    planes.lSrcChannels = 1;
    planes.lSrcChannelSeq = 0;
    planes.pDst = c.dst.data();
    planes.lDstBytesPerLine = c.dstStride;
    planes.lDstChannels = 1;
    planes.lDstChannelSeq = 0;
    planes.lBits = 8;
    CdcOutputFill fill{};
    fill.pbyDstImagePadVal = c.pad;
    fill.pnDoPadDocBGColor = &c.padDoc;
    fill.pbyIRDstImagePadVal = &c.irPad;
    const int r = cdcGetOutputImage(c.bg, c.in, c.info, c.doc, c.out, &planes, &fill);
    c.in->pTopExImageA = nullptr;  // borrowed: the reset must not free it
    ASSERT_EQ(r, CDC_OK);
    for (int x = 0; x < 4; x++) {
      EXPECT_EQ(c.px(0, x), k.fromKept ? 10 + x : s.at(0, x));
      EXPECT_EQ(c.px(1, x), k.fromKept ? 40 + x : s.at(0, x));
      EXPECT_EQ(c.px(2, x), s.at(0, x));
    }
  }
}

TEST_F(OutputImage, PaddingColourByMode) {
  struct Case {
    int mode, getBg, expect;
  } cases[] = {{0, 1, 37}, {0, 0, 250}, {1, 1, 250}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mode * 10 + k.getBg);
    cdctest::EngineTest::ResetAll();
    OutputStrip s;
    s.Fill(1);
    Call c;
    c.bg->DoPadColor = k.mode;
    c.bg->nDoGetBackground[0] = k.getBg;
    c.bg->backgroundVal[0] = 256 + 37;  // the low byte counts
    c.Crop(s.W - 2, 0, 4, 2);
    ASSERT_EQ(c.Run(s), CDC_OK);
    EXPECT_EQ(c.px(0, 1), s.at(0, s.W - 1));
    EXPECT_EQ(c.px(0, 2), k.expect);
    EXPECT_EQ(c.pad[0], k.expect);
  }
}

TEST_F(OutputImage, TurnedOutputsPlaceTheTopLeftPixel) {
  struct Case {
    int rot, line, col;
  } cases[] = {{90, 0, 2}, {180, 4, 2}, {270, 4, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.rot);
    OutputStrip s;
    s.Fill(1);
    Call c;
    c.Crop(1, 2, 3, 5, k.rot);
    ASSERT_EQ(c.Run(s), CDC_OK);
    EXPECT_EQ(c.px(k.line, k.col), s.at(2, 1));
  }
}

TEST_F(OutputImage, MaskOnABlackBackground) {
  OutputStrip s;
  s.Fill(1);
  s.at(0, 0) = 25;   // within the background's reach
  s.at(0, 1) = 200;  // document
  Call c;
  c.bg->nDoGetBackground[0] = 1;
  c.bg->backgroundVal[0] = 20;
  c.bg->backgroundLumDiff[0] = 10;
  c.info->doDetectDocCutCorners = 1;
  c.Crop(-1, 0, 3, 1);
  ASSERT_EQ(c.Run(s), CDC_OK);
  ASSERT_NE(c.out->pbyOutMaskROI, nullptr);
  EXPECT_EQ(c.out->nOutMaskROIStep, 3);
  EXPECT_EQ(c.out->pbyOutMaskROI[0], 0);
  EXPECT_EQ(c.out->pbyOutMaskROI[1], 1);
  EXPECT_EQ(c.out->pbyOutMaskROI[2], 255);
}

TEST_F(OutputImage, ModeTwoWithErosionMakesAMaskButDetectsNothing) {
  OutputStrip s;
  s.Fill(3);
  Call c;
  c.dstCh = 3;
  c.bg->DoPadColor = 2;
  c.info->DoErodeDarkBorder = 1;
  c.Crop(-2, 0, 6, 3);
  ASSERT_EQ(c.Run(s), CDC_OK);
  EXPECT_NE(c.out->pbyOutMaskROI, nullptr);
  EXPECT_EQ(c.out->nOutMaskROIPacked, 1);
  EXPECT_EQ(c.padDoc, 0);
  EXPECT_EQ(c.bg->nDocBGColorValid, 0);
  EXPECT_EQ(c.px(0, 0), 250);
}

TEST_F(OutputImage, InfraredPlane) {
  OutputStrip s;
  s.Fill(1);
  std::vector<uint8_t> ir(size_t(s.W * s.H));
  for (size_t i = 0; i < ir.size(); i++) ir[i] = uint8_t(i);
  Call c;
  c.in->nHasIRImage[0] = 1;
  c.Crop(-1, 0, 3, 2);
  std::vector<uint8_t> irOut(2 * 5, 0xEE);
  ASSERT_EQ(c.Run(s, nullptr, ir.data(), irOut.data(), s.W, 5), CDC_OK);
  EXPECT_EQ(irOut[0], 255) << "outside stays white";
  EXPECT_EQ(irOut[1], ir[0]);
  EXPECT_EQ(irOut[5 + 2], ir[size_t(s.W + 1)]);
  EXPECT_EQ(irOut[3], 0) << "row padding";
  // The source plane as destination gives no infrared output at all.
  const std::vector<uint8_t> before = ir;
  ASSERT_EQ(c.Run(s, nullptr, ir.data(), ir.data(), s.W, s.W), CDC_OK);
  EXPECT_EQ(ir, before);
}

TEST_F(OutputImage, FailedChecksStillWriteTheOutputs) {
  struct Case {
    const char *name;
    int result;
    void (*set)(Call &);
  } cases[] = {
      {"no output", CDC_ERR_NO_OUTPUT, [](Call &c) { c.info->IsNoOutput = 1; }},
      {"empty", CDC_ERR_EMPTY, [](Call &c) { c.out->OutWidth = 0; }},
      {"ir missing", CDC_ERR_PARAM, [](Call &c) { c.in->nHasIRImage[0] = 1; }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    cdctest::EngineTest::ResetAll();
    OutputStrip s;
    s.Fill(1);
    Call c;
    c.Crop(0, 0, 3, 3);
    k.set(c);
    c.padDoc = 7;
    EXPECT_EQ(c.Run(s), k.result);
    EXPECT_EQ(c.padDoc, 0);
    EXPECT_EQ(c.pad[0], 250);
    EXPECT_EQ(c.irPad, 255);
    EXPECT_EQ(c.info->nRestartPage[0], 1);
  }
}

TEST_F(OutputImage, OutputOverlappingTheStripIsMadeAside) {
  OutputStrip s;
  s.Fill(1);
  Call c;
  c.out->dOutAngle[0] = 3.0;
  c.Crop(1, 1, 6, 4);
  ASSERT_EQ(c.Run(s), CDC_OK);
  const std::vector<uint8_t> apart = c.dst;
  const int stride = c.dstStride;
  // Into the strip's own second row: overlaps without being its first row.
  uint8_t *target = s.data.data() + s.stride();
  ASSERT_EQ(c.Run(s, target), CDC_OK);
  for (int y = 0; y < 4; y++)
    EXPECT_EQ(0, std::memcmp(target + y * stride, apart.data() + y * stride, size_t(stride))) << y;
}

TEST_F(OutputImage, PaddingNoiseIsKeyedByPosition) {
  int seen[13] = {};
  for (int i = 0; i < 2000; i++) {
    const int r = cdcPadNoise(i / 50, i % 50, i % 3, 6);
    ASSERT_GE(r, -6);
    ASSERT_LE(r, 6);
    seen[r + 6]++;
    ASSERT_EQ(r, cdcPadNoise(i / 50, i % 50, i % 3, 6));
  }
  for (int n : seen) EXPECT_GT(n, 50);
}

// How one strip's mask is asked for: the backing's level and tolerance, the
// output's channels, turn and skew, and the crop rectangle.
struct MaskSetup {
  int ch, rot;
  double angle;
  int bgVal, bgDiff;
  int x0, y0, w, h;
  int rowSlack = 3;  // 0: rows end where the last pixel does, so a read past it is seen
  int dstSeq = 0;
};

// The output and its mask made twice from one strip: a byte a pixel by the
// per-pixel loop (a cut-corner test asks for it) and packed after the
// resampling (read only by the erosion). Both must say the same, pixel by pixel.
void ExpectPackedMaskMatchesTheByteMask(OutputStrip &s, const MaskSetup &m, int seen[3]) {
  std::vector<uint8_t> bytes, outA;
  for (bool packed : {false, true}) {
    Call c;
    c.dstCh = m.ch;
    c.rowSlack = m.rowSlack;
    c.dstSeq = m.dstSeq;
    c.bg->nDoGetBackground[0] = 1;
    c.bg->backgroundVal[0] = m.bgVal;
    c.bg->backgroundLumDiff[0] = m.bgDiff;
    c.info->doDetectDocCutCorners = packed ? 0 : 1;
    c.bg->DoPadColor = packed ? 2 : 1;
    c.info->DoErodeDarkBorder = packed ? 1 : 0;
    c.out->dOutAngle[0] = m.angle;
    c.Crop(m.x0, m.y0, m.w, m.h, m.rot);
    ASSERT_EQ(c.Run(s), CDC_OK);
    const CDCOutputInfo *o = c.out;
    ASSERT_NE(o->pbyOutMaskROI, nullptr);
    ASSERT_EQ(o->nOutMaskROIPacked, packed ? 1 : 0);
    const int w = o->OutWidth, h = o->OutHeight;
    if (!packed) {
      bytes.assign(o->pbyOutMaskROI, o->pbyOutMaskROI + size_t(w * h));
      outA = c.dst;
      continue;
    }
    EXPECT_EQ(c.dst, outA);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const uint8_t mv = cdcPackedMaskAt(o->pbyOutMaskROI, o->nOutMaskROIStep, x, y);
        ASSERT_EQ(mv, bytes[size_t(y * w + x)]) << y << "," << x;
        seen[mv == 255 ? 2 : mv]++;
      }
  }
}

// Levels that change from pixel to pixel, so that codes change within a mask byte.
void Speckle(OutputStrip &s) {
  for (size_t i = 0; i < s.data.size(); i++) s.data[i] = uint8_t(i * 67 % 251);
}

// The packed mask must say what the byte mask says, turned, skewed and past the
// strip's edges; on a tall strip the resampling's row groups each pack their own
// lines (the last group short).
TEST_F(OutputImage, PackedMaskMatchesTheByteMask) {
  struct Case {
    int ch, rot;
    double angle;
    bool black;  // black background: the mask tests levels; otherwise every inside pixel is document
    bool speckled = false;  // a wide strip whose neighbours differ: codes change within a mask byte
    bool tall = false;      // more lines than several row groups of the resampling
  } cases[] = {{1, 0, 0, true},    {1, 90, 0, true},   {1, 180, 7, true},  {1, 270, -7, true},
               {3, 0, 7, true},    {3, 90, -7, true},  {4, 270, 0, true},  {1, 0, 7, false},
               {3, 180, -7, false}, {4, 90, 7, false}, {1, 180, 0, false}, {1, 0, 0, true, true},
               {3, 0, 3, true, true}, {4, 180, -3, true, true}, {3, 90, 0, true, true},
               {3, 0, 2, true, true, true}, {3, 180, -1, true, true, true}, {1, 0, 0, false, false, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.ch << " " << k.rot << " " << k.angle << (k.black ? " black" : "")
                                    << (k.speckled ? " speckled" : "") << (k.tall ? " tall" : ""));
    OutputStrip s;
    if (k.speckled) s.W = 45;
    if (k.tall) s.H = 53;
    s.Fill(k.ch);
    if (k.speckled) Speckle(s);
    // black: levels near 130 are background-like
    const MaskSetup m{k.ch, k.rot, k.angle, k.black ? 50 : 200, 90, -2, -1, k.speckled ? 46 : 11, k.tall ? 50 : 7};
    int seen[3] = {};
    ExpectPackedMaskMatchesTheByteMask(s, m, seen);
    EXPECT_GT(seen[0], 0);
    EXPECT_EQ(seen[1] > 0, k.black);
    EXPECT_GT(seen[2], 0);
  }
}

// On a dark backing (its level at most 64) the packed mask is written four
// pixels a byte: runs that start and end at every place in a byte, widths of
// one to a few bytes, the last column of a line; tolerances that take no level
// or every level, and bounds swept over the levels so that every pixel's level
// is checked exactly. Colour lines are tested four pixels a vector (SSE2) or
// eight (AVX2) as the processor has them; each way is taken in turn.
TEST_F(OutputImage, PackedBackingMaskAtRunEdgesAndTails) {
  struct Geometry {
    int ch, stripW, x0, outW;
    double angle;
  } geometries[] = {
      {3, 9, 0, 9, 0},   {3, 9, -1, 11, 0}, {3, 13, -3, 13, 0}, {3, 13, 1, 12, 0}, {3, 17, 2, 15, 0},
      {3, 21, -2, 23, 2}, {3, 6, 0, 1, 0},  {3, 6, 3, 3, 0},    {3, 6, -2, 5, 0},  {4, 13, -3, 13, 0},
      {4, 17, 1, 15, 0}, {4, 21, -2, 23, -2}, {1, 37, -3, 37, 0}, {1, 35, 1, 33, 0}, {3, 33, 0, 33, 0},
      {1, 29, -1, 31, 0}, {1, 41, -2, 43, 3}, {1, 7, 0, 7, 0},
      // Colour runs of several sixteen-pixel groups, starting inside a byte and leaving tails.
      {3, 45, -2, 47, 0}, {3, 50, 1, 49, 1}, {4, 41, 1, 39, 0}, {4, 52, -3, 50, 0},
  };
  struct Tolerance {
    int bgVal, bgDiff;
  };
  std::vector<Tolerance> tolerances = {{50, 90}, {40, 0}, {40, -5}, {-1000, 2000}, {64, 1000}};
  // Background up to each level in turn (the upper bound), and a range about
  // the backing's level widened a level at a time (both bounds).
  std::vector<Tolerance> sweep;
  for (int level = -1; level < 256; level++) sweep.push_back({0, level + 1});
  for (int diff = 1; diff <= 66; diff++) sweep.push_back({64, diff});
  for (const CDCResamplePath path : {CDCResamplePath::kSse2, CDCResamplePath::kAvx2}) {
    if (!cdcResamplePathAvailable(path)) continue;
    const cdctest::ForcedPath forced(path);
    for (const Geometry &k : geometries) {
      if (k.ch == 1 && path == CDCResamplePath::kAvx2) continue;  // gray lines take one way
      SCOPED_TRACE(testing::Message() << (path == CDCResamplePath::kAvx2 ? "AVX2" : "SSE2") << " ch " << k.ch
                                      << " strip " << k.stripW << " x0 " << k.x0 << " width " << k.outW << " angle "
                                      << k.angle);
      OutputStrip s;
      s.W = k.stripW;
      s.Fill(k.ch);
      Speckle(s);
      int seen[3] = {};
      // Rows padded, and rows that end at their last pixel in the channel order
      // turned round (a vector read past a row's end, or weights on the wrong
      // channels, then show).
      const int turnedSeq = k.ch == 1 ? 0 : CS_BGR;
      for (const Tolerance &t : tolerances)
        for (int rot : {0, 180, 90})
          for (int slack : {3, 0}) {
            SCOPED_TRACE(testing::Message()
                         << "turn " << rot << " level " << t.bgVal << " +- " << t.bgDiff << " row slack " << slack);
            ExpectPackedMaskMatchesTheByteMask(
                s, MaskSetup{k.ch, rot, k.angle, t.bgVal, t.bgDiff, k.x0, 0, k.outW, 5, slack, slack ? 0 : turnedSeq},
                seen);
          }
      for (const Tolerance &t : sweep) {
        SCOPED_TRACE(testing::Message() << "level " << t.bgVal << " +- " << t.bgDiff);
        ExpectPackedMaskMatchesTheByteMask(s, MaskSetup{k.ch, 0, k.angle, t.bgVal, t.bgDiff, k.x0, 0, k.outW, 5}, seen);
      }
      EXPECT_GT(seen[1], 0);
      EXPECT_GT(seen[2], 0);
    }
  }
}

}  // namespace
