#include "cdc/CDCResample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cdc/CDCOutput.h"
#include "testing/CdcForcedPath.h"
#include "testing/CdcSupport.h"

namespace {
using cdctest::ForcedPath;

constexpr CDCResamplePath kVectorPaths[] = {CDCResamplePath::kSse2, CDCResamplePath::kAvx2};

const char *Name(CDCResamplePath p) {
  switch (p) {
    case CDCResamplePath::kScalar: return "scalar";
    case CDCResamplePath::kSse2: return "SSE2";
    case CDCResamplePath::kAvx2: return "AVX2";
    default: return "auto";
  }
}

// QV_TEST_RESAMPLE_PATH=scalar|sse2|avx2 runs the whole test program on that
// path (the cases below still force each in turn): no output may depend on it.
class PathFromEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    const char *name = std::getenv("QV_TEST_RESAMPLE_PATH");
    if (!name) return;
    const std::string n = name;
    const CDCResamplePath p = n == "scalar" ? CDCResamplePath::kScalar
                              : n == "sse2" ? CDCResamplePath::kSse2
                              : n == "avx2" ? CDCResamplePath::kAvx2
                                            : CDCResamplePath::kAuto;
    ASSERT_NE(p, CDCResamplePath::kAuto) << "QV_TEST_RESAMPLE_PATH: scalar, sse2 or avx2, not " << n;
    ASSERT_TRUE(cdcResamplePathAvailable(p)) << n << " is not available on this processor";
    cdctest::StartingPath() = p;
    cdcResampleForcePath(p);
  }
};
testing::Environment *const kPathFromEnvironment = testing::AddGlobalTestEnvironment(new PathFromEnvironment);

// Source lines of random bytes, each its own allocation of exactly one line,
// so that a read past a line's end is a sanitizer error; the table repeats
// the last line once, as the crop's does, and ends there (no spare capacity).
struct RandomStrip {
  int W, H, ch;
  std::vector<std::vector<uint8_t>> data;
  std::vector<const uint8_t *> lines;
  std::vector<uint16_t> posTable;
  static constexpr int kPosPad = 8;
  RandomStrip(int w, int h, int channels, bool badPixelIndex, std::mt19937 &rng) : W(w), H(h), ch(channels) {
    data.resize(size_t(H));
    lines.reserve(size_t(H) + 1);
    for (auto &line : data) {
      line.resize(size_t(W * ch));
      for (auto &b : line) b = uint8_t(rng());
      lines.push_back(line.data());
    }
    lines.push_back(data.back().data());
    posTable.resize(size_t(W + 2 * kPosPad));
    for (int c = -kPosPad; c < W + kPosPad; c++) {
      int v = std::clamp(c, 0, W - 1);
      // A bad-pixel map sends columns anywhere, the last one included.
      if (badPixelIndex && c >= 0 && c < W && rng() % 4 == 0) v = int(rng() % uint32_t(W));
      posTable[size_t(c + kPosPad)] = uint16_t(v);
    }
  }
  const uint16_t *pos() const { return posTable.data() + kPosPad; }
};

// The longest run from (xf, yf) along (Kc, Ks) whose every position lies inside the strip.
int RunInside(const RandomStrip &s, int64_t xf, int64_t yf, int64_t Kc, int64_t Ks, int most) {
  int n = 0;
  for (; n < most; n++, xf += Kc, yf += Ks)
    if (xf < 0 || (xf >> 11) >= s.W || yf < 0 || (yf >> 11) >= s.H) break;
  return n;
}

// How the column table reads: plain and said so, plain but not said so (the
// kernel tests it), or a bad-pixel map.
struct ColumnCase {
  const char *name;
  bool badPixelIndex, plainColumns;
};

TEST(ResampleKernel, EveryPathGivesTheScalarBytes) {
  std::mt19937 rng(91);
  const ColumnCase columns[] = {{"plain", false, true}, {"plain, tested", false, false}, {"bad-pixel map", true, false}};
  for (int ch : {1, 3, 4}) {
    for (const ColumnCase &c : columns) {
      SCOPED_TRACE(testing::Message() << ch << " channels, columns " << c.name);
      const RandomStrip s(97, 61, ch, c.badPixelIndex, rng);
      for (int trial = 0; trial < 300; trial++) {
        int ks, kc;
        cdcRotationCoef(std::uniform_real_distribution<double>(-20, 20)(rng) * (trial % 5 != 0), &ks, &kc);
        // Starts anywhere, the last column and line included; runs of every length up to the most.
        const int64_t xf = int64_t(rng() % uint32_t(s.W << 11)), yf = int64_t(rng() % uint32_t(s.H << 11));
        const int n = RunInside(s, xf, yf, kc, ks, 1 + int(rng() % kCdcResampleMaxRun));
        if (n == 0) continue;
        const CDCResampleRun run{s.lines.data(), s.pos(), s.W, ch, xf, yf, kc, ks, n, s.H, c.plainColumns};
        std::vector<uint8_t> want(4 * kCdcResampleMaxRun, 0xEE);
        {
          ForcedPath scalar(CDCResamplePath::kScalar);
          cdcResample(run, want.data());
        }
        for (CDCResamplePath p : kVectorPaths) {
          if (!cdcResamplePathAvailable(p)) continue;
          ForcedPath forced(p);
          std::vector<uint8_t> got(want.size(), 0xEE);
          cdcResample(run, got.data());
          ASSERT_EQ(got, want) << Name(p) << ", trial " << trial << ", run of " << n;
        }
      }
    }
  }
}

// A path the processor lacks is never taken, even when forced.
TEST(ResampleKernel, ForcedPathsAreTakenOnlyWhereAvailable) {
  EXPECT_TRUE(cdcResamplePathAvailable(CDCResamplePath::kScalar));
  for (CDCResamplePath p : kVectorPaths) {
    ForcedPath forced(p);
    if (cdcResamplePathAvailable(p))
      EXPECT_EQ(cdcResamplePath(), p) << Name(p);
    else
      EXPECT_NE(cdcResamplePath(), p) << Name(p);
  }
}

struct Layout {
  int srcCh, srcSeq, dstCh, dstSeq;
};

// What the crop asks besides the image: a bad-pixel map for the column table,
// or the packed mask made from the finished output (black backing).
struct Variant {
  const char *name;
  bool badPixelMap, packedMask;
};

// The output image and, when made, the packed mask's bytes.
struct Made {
  std::vector<uint8_t> image, mask;
};

class ResampleOutput : public cdctest::EngineTest {
 protected:
  // One call of the output step on a clean engine.
  static Made OutputOf(const RandomStrip &s, const Layout &l, const Variant &v, int rot, double angle, int x0, int y0,
                       int w, int h) {
    ResetAll();
    CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
    CDCInputInfo *in = cdcGetInputInfo();
    CDCOutputInfo *out = cdcGetOutputInfo();
    in->nXResolution = in->nYResolution = 100;
    bg->DoPadColor = 1;
    bg->PaddedColorR = 250, bg->PaddedColorG = 20, bg->PaddedColorB = 140;
    std::vector<uint16_t> badPixelMap(size_t(s.W));
    if (v.badPixelMap) {
      // Columns sent to their neighbours, the last one among them; the crop
      // uses the map on a clearly skewed page only.
      for (int c = 0; c < s.W; c++) badPixelMap[size_t(c)] = uint16_t(c % 5 == 2 ? c + 1 : c % 7 == 3 ? c - 1 : c);
      badPixelMap[size_t(s.W - 2)] = uint16_t(s.W - 1);
      in->pPOIIndex = badPixelMap.data();
      in->nPOIWidth = s.W;
      cdcGetCDCInfo()->DoFillBadPixels = 1;
      cdcGetDocInfo()->dDocAngle = angle;
    }
    if (v.packedMask) {
      bg->DoPadColor = 2;
      cdcGetCDCInfo()->DoErodeDarkBorder = 1;
      bg->nDoGetBackground[0] = 1;
      bg->backgroundVal[0] = 50;  // black backing: levels near 50 are background-like
      bg->backgroundLumDiff[0] = 90;
    }
    const bool turned = rot == 90 || rot == 270;
    out->CropPosX_Beg = x0, out->CropPosY_Beg = y0;
    out->CropPosX_End = x0 + (turned ? h : w), out->CropPosY_End = y0 + (turned ? w : h);
    out->OutWidth = w, out->OutHeight = h, out->nRotateAngle = rot;
    out->dOutAngle[0] = angle;
    const int stride = w * l.dstCh + 5;
    Made made;
    made.image.assign(size_t(stride * h), 0xEE);
    uint8_t pad[3];
    int padDoc = 0;
    CdcOutputPlanes planes{};
    planes.ppSrc = const_cast<uint8_t *const *>(s.lines.data());
    planes.lSrcWidth = s.W;
    planes.lSrcHeight = s.H;
    planes.lSrcBytesPerLine = s.W * s.ch;
    planes.lSrcChannels = l.srcCh;
    planes.lSrcChannelSeq = l.srcSeq;
    planes.pDst = made.image.data();
    planes.lDstBytesPerLine = stride;
    planes.lDstChannels = l.dstCh;
    planes.lDstChannelSeq = l.dstSeq;
    planes.lBits = 8;
    CdcOutputFill fill{};
    fill.pbyDstImagePadVal = pad;
    fill.pnDoPadDocBGColor = &padDoc;
    EXPECT_EQ(cdcGetOutputImage(bg, in, cdcGetCDCInfo(), cdcGetDocInfo(), out, &planes, &fill), CDC_OK);
    in->pPOIIndex = nullptr;
    if (v.packedMask && out->pbyOutMaskROI) {
      EXPECT_EQ(out->nOutMaskROIPacked, 1);
      made.mask.assign(out->pbyOutMaskROI, out->pbyOutMaskROI + size_t(out->nOutMaskROIStep) * size_t(h));
    }
    return made;
  }
};

// Whole output images, with the crop's per-pixel loop as the reference: turns,
// angles, channel orders, windows reaching past the strip, a bad-pixel map and
// the packed mask read from the output.
TEST_F(ResampleOutput, EveryPathGivesThePerPixelLoopsBytes) {
  std::mt19937 rng(4);
  const Layout layouts[] = {{1, 0, 1, 0}, {3, 0, 3, 0}, {3, 3, 3, 0}, {3, 0, 4, 2},
                            {4, 2, 3, 0}, {4, 5, 4, 5}, {4, 2, 4, 3}};
  const Variant variants[] = {{"plain", false, false}, {"bad-pixel map", true, false}, {"packed mask", false, true}};
  for (const Layout &l : layouts) {
    const RandomStrip s(83, 71, l.srcCh, false, rng);
    for (const Variant &v : variants) {
      for (int rot : {0, 90, 180, 270}) {
        for (double angle : {0.0, 0.7, -3.0, 5.0, 11.0}) {
          SCOPED_TRACE(testing::Message() << l.srcCh << "/" << l.srcSeq << " to " << l.dstCh << "/" << l.dstSeq
                                          << ", " << v.name << ", turned " << rot << ", " << angle << " degrees");
          // Inside the strip, and reaching past each of its sides.
          const int x0 = int(rng() % 30) - 10, y0 = int(rng() % 30) - 10;
          const int w = 20 + int(rng() % 70), h = 20 + int(rng() % 70);
          Made want;
          {
            ForcedPath scalar(CDCResamplePath::kScalar);
            want = OutputOf(s, l, v, rot, angle, x0, y0, w, h);
          }
          ASSERT_EQ(want.mask.empty(), !v.packedMask);
          for (CDCResamplePath p : kVectorPaths) {
            if (!cdcResamplePathAvailable(p)) continue;
            ForcedPath forced(p);
            const Made got = OutputOf(s, l, v, rot, angle, x0, y0, w, h);
            ASSERT_EQ(got.image, want.image) << Name(p);
            ASSERT_EQ(got.mask, want.mask) << Name(p);
          }
        }
      }
    }
  }
}

// A strip wider than the 16-bit column table holds: the columns past its range
// read as the per-pixel loop reads them on every path.
TEST_F(ResampleOutput, ColumnsPastTheTablesRangeGiveTheLoopsBytes) {
  std::mt19937 rng(8);
  constexpr int kWiderThanTheTable = 65536 + 64;
  for (const Layout &l : {Layout{1, 0, 1, 0}, Layout{3, 0, 3, 0}}) {
    SCOPED_TRACE(testing::Message() << l.srcCh << " channels");
    const RandomStrip s(kWiderThanTheTable, 6, l.srcCh, false, rng);
    const Variant plain{"plain", false, false};
    Made want;
    {
      ForcedPath scalar(CDCResamplePath::kScalar);
      want = OutputOf(s, l, plain, 0, 0.0, kWiderThanTheTable - 40, 1, 32, 4);
    }
    for (CDCResamplePath p : kVectorPaths) {
      if (!cdcResamplePathAvailable(p)) continue;
      ForcedPath forced(p);
      ASSERT_EQ(OutputOf(s, l, plain, 0, 0.0, kWiderThanTheTable - 40, 1, 32, 4).image, want.image) << Name(p);
    }
  }
}

}  // namespace
