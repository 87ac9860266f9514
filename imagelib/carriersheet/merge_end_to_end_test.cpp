// Two plain duplex sides (a card on a black bed, +-5 degrees) cropped,
// deskewed and merged: the merged size is the two documents laid out, each
// half is upright (leptonica's pixFindSkew) and matches the generator's
// upright document turned by ImageMagick's -rotate.
#include <algorithm>
#include <cmath>
#include <string>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "PageGen.h"
#include "testing/MergeSupport.h"
#ifdef CDCS_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

using namespace cdcstest;

namespace {

constexpr int kDpi = 200;
constexpr double kTolPx = 1.5 / 25.4 * kDpi;  // 1.5 mm

Side FromImage(const qvpnm::Image &img) {
  Side s;
  s.width = img.width, s.height = img.height, s.bpp = 1, s.stride = img.width;
  s.data = img.data;
  for (int y = 0; y < s.height; y++) s.rows.push_back(s.data.data() + size_t(y) * s.stride);
  return s;
}

qvpnm::Image Card(double angle, int seed, bool upright) {
  pagegen::Page p;
  pagegen::Args a({{"paper", "card"}, {"dpi", std::to_string(kDpi)}, {"plate", "black"}, {"noise", "2"},
                   {"angle", std::to_string(angle)}, {"seed", std::to_string(seed)}});
  if (upright) a = pagegen::Args({{"paper", "card"}, {"dpi", std::to_string(kDpi)}, {"plate", "black"}, {"noise", "0"},
                                  {"seed", std::to_string(seed)}, {"top_in", "0"}, {"margin_in", "0"}});
  EXPECT_TRUE(pagegen::Generate("cdc_doc", a, &p));
  return p.image;
}

// Rectangle of a merged image as its own gray page.
qvpnm::Image Part(const uint8_t *data, long bpl, long x0, long y0, long w, long h) {
  qvpnm::Image img = qvpnm::Make(int(w), int(h), 1);
  for (long y = 0; y < h; y++)
    for (long x = 0; x < w; x++) img.row(int(y))[x] = data[(y0 + y) * bpl + x0 + x];
  return img;
}

// RMSE over the centred overlap (a 6-pixel band at the cut edges left out,
// every second pixel), at the best shift of up to 4 pixels: the crop may sit
// a pixel or two off.
double Rmse(const qvpnm::Image &a, const qvpnm::Image &b) {
  const int w = std::min(a.width, b.width) - 12, h = std::min(a.height, b.height) - 12;
  const int ax = (a.width - w) / 2, ay = (a.height - h) / 2, bx = (b.width - w) / 2, by = (b.height - h) / 2;
  double best = 1e9;
  for (int sy = -4; sy <= 4; sy++)
    for (int sx = -4; sx <= 4; sx++) {
      double sum = 0;
      for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
          const int u = std::clamp(bx + x + sx, 0, b.width - 1), v = std::clamp(by + y + sy, 0, b.height - 1);
          const double d = double(a.row(ay + y)[ax + x]) - double(b.row(v)[u]);
          sum += d * d;
        }
      best = std::min(best, std::sqrt(sum / (double((w + 1) / 2) * double((h + 1) / 2))));
    }
  return best;
}

using EndToEndTest = EngineTest;

TEST_F(EndToEndTest, PlainDuplexSidesMerged) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  qvtest::TempDir dir("qv_m2s");
  const Side front = FromImage(Card(5, 1, false)), rear = FromImage(Card(-5, 2, false));
  const qvpnm::Image upright[2] = {Card(0, 1, true), Card(0, 2, true)};
  const int docW = upright[0].width, docH = upright[0].height;
  // The rear's upright document turned by ImageMagick, once per angle.
  qvpnm::Image turned[4];
  for (int q = 0; q < 4; q++) {
    const std::string in = dir.file("up.pgm"), ref = dir.file("ref.pgm");
    ASSERT_TRUE(qvpnm::Write(in, upright[1]));
    ASSERT_EQ(qvtest::runTool({"convert", in, "-rotate", std::to_string(90 * q), ref}).status, 0);
    ASSERT_TRUE(qvpnm::Read(ref, &turned[q]));
  }
  for (int vertical : {0, 1}) {
    for (int angle : {0, 90, 180, 270}) {
      SCOPED_TRACE("vertical " + std::to_string(vertical) + " rear " + std::to_string(angle));
      m2stest::MergeArgs m;
      m.Sides(front, rear);
      m.lXResolution = m.lYResolution = kDpi;
      m.nDoCrop = 1, m.nDoDeskew = 1;
      m.lDstChannelSeq = 0;
      m.nDoVerticalMerge = vertical, m.nFrontVerticalNoFlip = 1;
      m.nRearRotateAngle = angle;
      ASSERT_EQ(m.Call(), 0);
      ASSERT_EQ(m.status, 0);
      const bool quarter = angle == 90 || angle == 270;
      const int rw = quarter ? docH : docW, rh = quarter ? docW : docH;
      const int expW = vertical ? std::max(docW, rw) : docW + rw, expH = vertical ? docH + rh : std::max(docH, rh);
      EXPECT_NEAR(m.w, expW, 2 * kTolPx);
      EXPECT_NEAR(m.h, expH, 2 * kTolPx);
      // The halves where the layout put them.
      const CDCSMergeInfo &lay = cdcsState().merge;
      qvpnm::Image halves[2];
      for (int k = 0; k < 2; k++) {
        const CDCSMergeSide &sd = lay.side[k];
        halves[k] = Part(m.dst, m.bpl, sd.nImageL, sd.nImageT, sd.nImageR - sd.nImageL, sd.nImageB - sd.nImageT);
        const bool q = k == 1 && quarter;
        EXPECT_NEAR(halves[k].width, q ? docH : docW, 2 * kTolPx) << "side " << k;
        EXPECT_NEAR(halves[k].height, q ? docW : docH, 2 * kTolPx) << "side " << k;
      }
      for (int k = 0; k < 2; k++) {
        const qvpnm::Image &expect = k ? turned[angle / 90] : upright[0];
        EXPECT_LT(Rmse(halves[k], expect), 25.0) << "side " << k;
#ifdef CDCS_HAVE_LEPTONICA
        PIX *pix = pixCreate(halves[k].width, halves[k].height, 8);
        for (int y = 0; y < halves[k].height; y++) {
          l_uint32 *line = pixGetData(pix) + size_t(y) * size_t(pixGetWpl(pix));
          for (int x = 0; x < halves[k].width; x++) SET_DATA_BYTE(line, x, halves[k].row(y)[x]);
        }
        // Text rows run across again before the measure.
        const int quads = k ? (4 - angle / 90) % 4 : 0;
        if (quads) {
          PIX *turned = pixRotateOrth(pix, quads);
          pixDestroy(&pix);
          pix = turned;
        }
        PIX *bin = pixThresholdToBinary(pix, 128);
        l_float32 skew = 99, conf = 0;
        ASSERT_EQ(pixFindSkew(bin, &skew, &conf), 0);
        EXPECT_LE(std::fabs(skew), 0.2) << "side " << k << " confidence " << conf;
        pixDestroy(&bin);
        pixDestroy(&pix);
#endif
      }
      FreeMemory(m.dst);
    }
  }
}

}  // namespace
