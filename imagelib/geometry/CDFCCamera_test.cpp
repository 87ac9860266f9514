// Camera-document crop: refusals, work-copy reduction, the rotation and its
// helpers, edge trimming and the second generation's keep-the-size rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "PageGen.h"
#include "core/PMMemory.h"
#include "geometry/CDFCCamera.h"

namespace {

int gOrientCalls = 0;
double gOrientAnswer = 0;
int32_t gOrientResult = 0;

int32_t orientDouble(const AOPRequest *, double *degree) {
  ++gOrientCalls;
  *degree = gOrientAnswer;
  return gOrientResult;
}

NIDATA record(int bits, int scanMode) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.InImage.BitsPerPixel = uint8_t(bits);
  ni.InImage.ScanMode = uint8_t(scanMode);
  ni.OutImage.AutoCrop = 1;
  return ni;
}

// A text page filling the whole picture (no margins).
qvpnm::Image textPage(int w, int h, int channels) {
  pagegen::Page p;
  std::string err;
  EXPECT_TRUE(pagegen::Generate("camera_page",
                                pagegen::Args({{"width", std::to_string(w)},
                                               {"height", std::to_string(h)},
                                               {"channels", std::to_string(channels)},
                                               {"dpi", "200"},
                                               {"margin", "0"}}),
                                &p, &err))
      << err;
  return p.image;
}

TEST(CameraCrop, Refusals) {
  struct Row {
    int32_t w, h;
    int bits, mode;
    int32_t orientResult;
    long want;
    bool orientCalled;
  } rows[] = {
      {0, 400, 8, NI_MODE_GRAY, 0, ERR_BADVALUE, false},    // no width: before the orientation analysis
      {400, 0, 24, NI_MODE_RGB, 0, ERR_BADVALUE, false},
      {400, 400, 32, NI_MODE_RGBA, 0, ERR_NOTSUPPORT, false},
      {400, 400, 24, NI_MODE_RGBA, 0, ERR_NOTSUPPORT, false},  // 3-byte pixels read as 4
      {400, 400, 8, NI_MODE_RGB, 0, ERR_NOTSUPPORT, false},    // 1-byte pixels read as 3
      {400, 400, 8, NI_MODE_GRAY, ERR_LOWMEMORY, ERR_LOWMEMORY, true},  // the analysis' failure is passed on
  };
  std::vector<uint8_t> src(400 * 400 * 4, 200);
  for (int gen = 1; gen <= 2; ++gen)
    for (const Row &r : rows) {
      NIDATA ni = record(r.bits, r.mode);
      gOrientCalls = 0, gOrientResult = r.orientResult;
      uint8_t *out = nullptr;
      int32_t ow = -1, oh = -1;
      EXPECT_EQ(CDFCFindArea(gen, {src.data(), r.w, r.h}, 300, &out, &ow, &oh, &ni, orientDouble, nullptr), r.want)
          << "gen " << gen << " " << r.w << "x" << r.h << " bits " << r.bits << " mode " << r.mode;
      EXPECT_EQ(gOrientCalls, r.orientCalled ? 1 : 0);
      EXPECT_EQ(out, nullptr);
    }
  gOrientResult = 0;
}

TEST(CameraCrop, ScaleRatio) {
  struct Row {
    int32_t w, h, divisor, want;
  } rows[] = {{6300, 7000, 300, 10}, {6000, 6500, 300, 20}, {299, 5000, 300, 1}, {599, 800, 600, 1},
              {1200, 900, 300, 3},   {2000, 1500, 600, 2}};
  for (const Row &r : rows) EXPECT_EQ(CDFCScaleRatio(r.w, r.h, r.divisor), r.want) << r.w << "x" << r.h;
}

TEST(CameraCrop, MinFirst) {
  struct Row {
    int32_t in[4], want[4];
  } rows[] = {{{5, 3, 9, 1}, {1, 5, 3, 9}}, {{1, 2, 3, 4}, {1, 2, 3, 4}}, {{4, 4, -1, -1}, {-1, 4, 4, -1}}};
  for (Row &r : rows) {
    CDFCMinFirst(r.in);
    EXPECT_EQ(std::vector<int32_t>(r.in, r.in + 4), std::vector<int32_t>(r.want, r.want + 4));
  }
}

TEST(CameraCrop, DeskewOnlyByZeroCopiesByteForByte) {
  for (int channels : {1, 3}) {
    const int w = 37, h = 23;
    std::vector<uint8_t> src(size_t(w) * h * channels), dst(src.size(), 7);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 31 + 5);
    NIDATA ni = record(channels * 8, channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY);
    EXPECT_EQ(CDFCDeskewOnly({src.data(), w, h}, {0, 0, w, h, 0, 0, 0.0}, dst.data(), channels == 3 ? 3 : 1, &ni), 0);
    EXPECT_EQ(src, dst) << channels;
  }
}

// A quarter turn: destination (x, y) samples the source at (x cos a - y sin a, x sin a + y cos a),
// the same turn as the rotated frame of the search; points on the last row or column keep their value.
TEST(CameraCrop, DeskewOnlyTurnsAndLeavesTheBorder) {
  const int w = 6, h = 4;
  std::vector<uint8_t> src(w * h);
  for (int i = 0; i < w * h; ++i) src[i] = uint8_t(10 * i);
  std::vector<uint8_t> dst(h * w, 255);
  NIDATA ni = record(8, NI_MODE_GRAY);
  // Destination h x w; rows offset by -(w - 1) so that the turned points are not negative.
  CDFCDeskewOnly({src.data(), w, h}, {0, 0, h, w, 0, -(w - 1), M_PI / 2}, dst.data(), 1, &ni);
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < h; ++x) {
      const int sx = w - 1 - y, sy = x;  // cos = 0, sin = 1
      const bool inside = sx <= w - 2 && sy <= h - 2;
      EXPECT_EQ(dst[y * h + x], inside ? src[sy * w + sx] : 255) << x << "," << y;
    }
}

TEST(CameraCrop, Color2Gray) {
  const uint8_t px[6] = {10, 200, 40, 90, 30, 250};
  struct Row {
    int bits, filter, w0, w1, w2;
    uint8_t want[2];
  } rows[] = {
      {24, 2, 1, 0, 0, {200, 30}},  // the second byte whatever the weights
      {24, 3, 3, 6, 1, {40, 250}},
      {24, 0, 1, 0, 0, {10, 90}},
      {24, 0, 3, 6, 1, {(3 * 10 + 6 * 200 + 40) / 10, (3 * 90 + 6 * 30 + 250) / 10}},
      {8, 2, 3, 6, 1, {10, 200}},  // 8-bit: copied
  };
  for (const Row &r : rows) {
    NIDATA ni = record(r.bits, r.bits == 8 ? NI_MODE_GRAY : NI_MODE_RGB);
    ni.InImage.Pixel = 2, ni.InImage.Line = 1;
    ni.OutImage.Gray.ColorFilter = uint8_t(r.filter);
    uint8_t out[2] = {};
    EXPECT_EQ(CDFCColor2Gray(out, px, r.w0, r.w1, r.w2, &ni), 0);
    EXPECT_EQ(out[0], r.want[0]) << r.filter;
    EXPECT_EQ(out[1], r.want[1]) << r.filter;
    EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), 2u);
  }
}

// Paper at 230 with dark strips (level 20) in the given columns.
TEST(CameraCrop, FillEdgeStrips) {
  struct Row {
    int from, to;  // dark columns, inclusive (-1: none)
    int32_t left, width;
  } rows[] = {
      {-1, -1, 0, 300},  // paper on every side: the whole image
      {0, 12, 13, 287},  // a strip at the edge is cut up to the first paper column
      {3, 10, 10, 290},  // six or more blank columns further in: the last becomes the bound
      {3, 7, 0, 300},    // five or fewer further in are kept
  };
  const int w = 300, h = 280;
  for (const Row &r : rows) {
    std::vector<uint8_t> img(w * h, 230);
    for (int y = 0; y < h; ++y)
      for (int x = r.from; x >= 0 && x <= r.to; ++x) img[y * w + x] = 20;
    NIDATA ni = record(8, NI_MODE_GRAY);
    uint8_t *out = nullptr;
    int32_t ow = 0, oh = 0;
    ASSERT_EQ(CDFCFillEdge(img.data(), w, h, 300, &out, &ow, &oh, &ni), 0);
    EXPECT_EQ(ow, r.width) << r.from << ".." << r.to;
    EXPECT_EQ(oh, h);
    if (out && ow > 0) {
      EXPECT_EQ(out[0], img[w - ow]);
    }
    FreeMemory(out);
  }
}

// A straight page that fills the picture keeps exactly the source size (second
// generation), and an undecided orientation is taken as 0 there, as -1 by the first.
TEST(CameraCrop, StraightPageKeepsItsSize) {
  const qvpnm::Image page = textPage(1205, 1403, 1);
  for (int gen = 1; gen <= 2; ++gen) {
    NIDATA ni = record(8, NI_MODE_GRAY);
    gOrientAnswer = -1;
    uint8_t *out = nullptr;
    int32_t ow = 0, oh = 0;
    CDFCCropGeometry g;
    ASSERT_EQ(CDFCFindArea(gen, {page.data.data(), 1205, 1403}, 200, &out, &ow, &oh, &ni, orientDouble, &g), 0);
    EXPECT_EQ(g.orientationDeg, gen == 1 ? -1.0 : 0.0);
    EXPECT_EQ(int(ni.OutImage.OutMode), NI_MODE_GRAY);  // gray from gray in both generations
    if (gen == 2) {
      EXPECT_EQ(g.skewDeg, 0.0);
      EXPECT_EQ(ow, 1205);
      EXPECT_EQ(oh, 1403);
      // Unturned and uncut: the page itself but for the rotation's last row and column.
      long differ = 0;
      for (int y = 0; y < oh - 1; ++y)
        for (int x = 0; x < ow - 1; ++x) differ += out[size_t(y) * ow + x] != page.row(y)[x];
      EXPECT_EQ(differ, 0);
    } else {
      // Gray results carry the page's ink, not a white frame.
      long dark = 0;
      for (int32_t i = 0; i < ow * oh; ++i) dark += out[i] < 128;
      EXPECT_GT(dark, ow * oh / 50);
    }
    FreeMemory(out);
  }
  gOrientAnswer = 0;
}

}  // namespace

namespace {

// Searches whose later angles turn the mask into larger frames than the first
// (orientation 10: the first generation tries 0 to 20 degrees) fit every angle.
TEST(CameraCrop, LaterAnglesWithLargerFramesFit) {
  const qvpnm::Image page = textPage(700, 500, 3);
  for (int gen = 1; gen <= 2; ++gen) {
    NIDATA ni = record(24, NI_MODE_RGB);
    gOrientAnswer = 10;
    uint8_t *out = nullptr;
    int32_t ow = 0, oh = 0;
    ASSERT_EQ(CDFCFindArea(gen, {page.data.data(), 700, 500}, 200, &out, &ow, &oh, &ni, orientDouble, nullptr), 0);
    EXPECT_GT(ow, 0);
    EXPECT_GT(oh, 0);
    EXPECT_EQ(int(ni.OutImage.OutMode), NI_MODE_RGB);
    FreeMemory(out);
  }
  gOrientAnswer = 0;
}

}  // namespace

namespace {

// The block the caller leaves at *out is released only when it is one of the
// library's own; any other block stays the caller's, untouched.
TEST(CameraCrop, CallerOutputBlock) {
  const qvpnm::Image page = textPage(700, 500, 1);
  for (int gen = 1; gen <= 2; ++gen)
    for (bool library : {false, true}) {
      std::vector<uint8_t> mine(16, 1);
      uint8_t *before = library ? static_cast<uint8_t *>(AllocateMemory(nullptr, 16, 0)) : mine.data();
      ASSERT_NE(before, nullptr);
      uint8_t *out = before;
      NIDATA ni = record(8, NI_MODE_GRAY);
      int32_t ow = 0, oh = 0;
      gOrientAnswer = 0;
      ASSERT_EQ(CDFCFindArea(gen, {page.data.data(), 700, 500}, 200, &out, &ow, &oh, &ni, orientDouble, nullptr), 0);
      EXPECT_NE(out, before);
      EXPECT_TRUE(PMIsLibraryBlock(out));
      if (library) EXPECT_FALSE(PMIsLibraryBlock(before)) << "gen " << gen;
      else EXPECT_EQ(mine, std::vector<uint8_t>(16, 1)) << "gen " << gen;
      FreeMemory(out);
    }
}

}  // namespace

namespace {

// The camera page is always an 8-bit page: a text body asked for as its 1-bit
// ground truth (output=mask) would be copied as if it had whole bytes per pixel.
TEST(CameraPage, AlwaysAWholeBytePage) {
  for (int channels : {1, 3}) {
    const pagegen::Args base({{"width", "300"}, {"height", "260"}, {"channels", std::to_string(channels)},
                              {"dpi", "100"}, {"margin", "0.2"}});
    pagegen::Args masked = base;
    masked.Set("output", "mask");
    pagegen::Page plain, asked;
    std::string err;
    ASSERT_TRUE(pagegen::Generate("camera_page", base, &plain, &err)) << err;
    if (!pagegen::Generate("camera_page", masked, &asked, &err)) continue;  // a refusal is sound too
    EXPECT_EQ(asked.image.bits, 8);
    EXPECT_EQ(asked.image.data, plain.image.data) << channels;
  }
}

}  // namespace
