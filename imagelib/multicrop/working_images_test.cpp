// Working images: scalers, gray rule, banded conversion and the test-area cut.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/PMMemory.h"
#include "multicrop/MCDDetect.h"
#include "multicrop/MCDPipeline.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Owned {
  uint8_t *p = nullptr;
  ~Owned() { MCDFreeAndClear(&p); }
};

Bytes StripPattern(uint64_t w, uint64_t h) {
  Bytes p(w * h);
  for (uint64_t i = 0; i < p.size(); ++i) p[i] = uint8_t((i * 2654435761u) >> 13);
  return p;
}

// The scaler's rule with 64-bit positions, written out per case.
Bytes Reference(const Bytes &src, int64_t W, int64_t H, double rx, double ry, int64_t ow, int64_t oh) {
  const int64_t fx = int64_t(rx * 65536), fy = int64_t(ry * 65536);
  Bytes out(uint64_t(ow * oh));
  auto s = [&](int64_t c, int64_t r) { return unsigned(src[uint64_t(r * W + c)]); };
  for (int64_t y = 0; y < oh; ++y)
    for (int64_t x = 0; x < ow; ++x) {
      const int64_t sx = (fx * x) >> 16, sy = (fy * y) >> 16;
      unsigned v;
      if (sx <= W - 2 && sy <= H - 2)
        v = (((s(sx, sy) + s(sx + 1, sy)) >> 1) + ((s(sx, sy + 1) + s(sx + 1, sy + 1)) >> 1)) >> 1;
      else if (sx <= W - 2)
        v = (((s(sx, sy - 1) + s(sx + 1, sy - 1)) >> 1) + ((s(sx, sy) + s(sx + 1, sy)) >> 1)) >> 1;
      else if (sy <= H - 2)
        v = (((s(sx - 1, sy) + s(sx, sy)) >> 1) + ((s(sx - 1, sy + 1) + s(sx, sy + 1)) >> 1)) >> 1;
      else
        v = s(sx, sy);
      out[uint64_t(y * ow + x)] = uint8_t(v);
    }
  return out;
}

NIDATA Record(int scanMode, int bed) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = uint8_t(scanMode);
  ni.InImage.BackgroundColor = uint8_t(bed);
  return ni;
}

}  // namespace

TEST(MCDWorkingImages, ScaleRatiosAndSizes) {
  struct Case {
    uint16_t res;
    uint64_t w;
    double ratio;
    uint64_t out;
  } cases[] = {{100, 850, 1.0, 850}, {75, 850, 1.0, 850}, {101, 850, 1.01, 842}, {300, 2551, 3.0, 851},
               {600, 10, 6.0, 2}};
  for (const Case &c : cases) {
    const Bytes src = StripPattern(c.w, 7);
    Owned o;
    uint64_t mem = 5;
    MCDScaledSize size{};
    ASSERT_EQ(MCDScaleImage(MCDGrayPage{src.data(), c.w, 7}, c.res, 100, &o.p, &size, &mem), 0);
    const uint64_t ow = size.width, oh = size.height;
    EXPECT_DOUBLE_EQ(size.ratioX, c.ratio);
    EXPECT_EQ(size.ratioY, 1.0);
    EXPECT_EQ(ow, c.out) << c.res;
    EXPECT_EQ(oh, 7u);
    EXPECT_EQ(mem, 5 + ow * oh);
    if (c.ratio == 1.0)
      EXPECT_EQ(Bytes(o.p, o.p + ow * oh), src);  // byte-for-byte copy
    else
      EXPECT_EQ(Bytes(o.p, o.p + ow * oh), Reference(src, int64_t(c.w), 7, size.ratioX, 1.0, int64_t(ow), 7)) << c.res;
  }
}

TEST(MCDWorkingImages, LastRowAndColumnStayInside) {
  // 3.0 on 8 x 7: position 6 is the last row/column pair start; 9 x 7 reaches the last column.
  for (uint64_t w : {7u, 8u, 9u}) {
    const Bytes src = StripPattern(w, 7);
    Owned o;
    const uint64_t ow = uint64_t(ceil(w / 3.0)), oh = 3;
    ASSERT_EQ(MCDScaleImage_300dpi(MCDGrayPage{src.data(), w, 7}, MCDScaledSize{ow, oh, 3.0, 3.0}, &o.p, nullptr), 0);
    EXPECT_EQ(Bytes(o.p, o.p + ow * oh), Reference(src, int64_t(w), 7, 3.0, 3.0, int64_t(ow), 3)) << w;
  }
  const Bytes one = {10, 20, 30, 40, 50, 60};  // one column, six rows: paired with itself
  Owned o;
  ASSERT_EQ(MCDScaleImage_300dpi(MCDGrayPage{one.data(), 1, 6}, MCDScaledSize{1, 3, 1.0, 2.0}, &o.p, nullptr), 0);
  EXPECT_EQ(Bytes(o.p, o.p + 3), (Bytes{15, 35, 55}));
}

TEST(MCDWorkingImages, LongPageAt600DpiMatchesTheWideReference) {
  // Rows past 32767 overflow 32-bit 16.16 positions; the width does not matter to that.
  const uint64_t w = 256, h = 40000;
  Bytes src(w * h);
  for (uint64_t y = 0; y < h; ++y) memset(&src[y * w], int(y * 7 % 251), w);
  Owned o;
  ASSERT_EQ(MCDScaleImage_300dpi(MCDGrayPage{src.data(), w, h}, MCDScaledSize{128, 20000, 2.0, 2.0}, &o.p, nullptr), 0);
  for (uint64_t y = 0; y < 20000; y += 1) {
    const uint64_t sy = y * 2;
    const unsigned want = sy <= h - 2 ? ((src[sy * w] + src[(sy + 1) * w]) >> 1) : src[sy * w];
    ASSERT_EQ(o.p[y * 128 + 127], want) << y;
  }
}

TEST(MCDWorkingImages, GrayRule) {
  struct Case {
    uint8_t c[3];
    int bed;
    uint8_t want;
  } cases[] = {{{30, 0, 0}, 0, 50},   {{39, 13, 13}, 0, 59}, {{39, 14, 14}, 0, 39}, {{40, 0, 0}, 0, 40},
               {{20, 20, 20}, 0, 20}, {{255, 0, 0}, 0, 255}, {{30, 0, 0}, 200, 30}, {{30, 0, 0}, 199, 50},
               {{0, 0, 30}, 0, 50}};
  for (const Case &c : cases) {
    NIDATA ni = Record(4, c.bed);
    uint8_t out = 0;
    MCDRGBToGray(c.c, 1, 1, &out, &ni, nullptr, 0);
    EXPECT_EQ(out, c.want) << int(c.c[0]) << "," << int(c.c[1]) << " bed " << c.bed;
  }
  // Four-byte layouts: RGBA ignores its fourth byte, ARGB its first.
  const uint8_t rgba[4] = {30, 0, 0, 255}, argb[4] = {255, 30, 0, 0};
  uint8_t out = 0;
  NIDATA a = Record(8, 0), b = Record(16, 0);
  MCDRGBToGray(rgba, 1, 1, &out, &a, nullptr, 0);
  EXPECT_EQ(out, 50);
  MCDRGBToGray(argb, 1, 1, &out, &b, nullptr, 0);
  EXPECT_EQ(out, 50);
}

TEST(MCDWorkingImages, BandsFillConsecutiveRows) {
  const uint64_t w = 9;
  const uint32_t lines[3] = {100, 120, 80};
  std::vector<Bytes> data;
  MULTIBANDIMAGE bands[3];
  Bytes whole;
  for (int k = 0; k < 3; ++k) {
    Bytes b(w * lines[k] * 3);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 13 + k * 71);
    whole.insert(whole.end(), b.begin(), b.end());
    data.push_back(b);
  }
  for (int k = 0; k < 3; ++k) {
    memset(&bands[k], 0, sizeof bands[k]);
    bands[k].pData = data[size_t(k)].data();
    bands[k].unLines = lines[k];
  }
  NIDATA ni = Record(4, 0);
  Bytes banded(w * 300, 0), single(w * 300, 1);
  MCDRGBToGray(nullptr, w, 0, banded.data(), &ni, bands, 3);
  MCDRGBToGray(whole.data(), w, 300, single.data(), &ni, nullptr, 0);
  EXPECT_EQ(banded, single);
  // Band 1 starts at row 100, band 2 at row 220.
  uint8_t first[2] = {0, 0};
  MCDRGBToGray(data[1].data(), 1, 1, &first[0], &ni, nullptr, 0);
  MCDRGBToGray(data[2].data(), 1, 1, &first[1], &ni, nullptr, 0);
  EXPECT_EQ(banded[100 * w], first[0]);
  EXPECT_EQ(banded[220 * w], first[1]);
}

TEST(MCDWorkingImages, TestAreaCut) {
  const uint64_t w = 850, h = 1169;
  const Bytes src = StripPattern(w, h);
  Owned o;
  MCDTestArea area{};
  ASSERT_EQ(MCDReduceTestArea(MCDGrayPage{src.data(), w, h}, MCDMarginsMm{2, 2, 2, 2}, 100, 100, &o.p, &area), 0);
  const uint64_t nw = area.width, nh = area.height;
  EXPECT_EQ(nw, 834u);
  EXPECT_EQ(nh, 1153u);
  EXPECT_EQ(area.cutLeft + area.cutTop + area.cutRight + area.cutBottom, 32.0);
  for (uint64_t y = 0; y < nh; y += 97) ASSERT_EQ(0, memcmp(o.p + y * nw, &src[(y + 8) * w + 8], nw));

  // Fit limit on 20 x 10 at 254 dpi (0.1 mm a pixel); the table is in pixels.
  struct Case {
    double t, b, l, r;
    int rc;
  } cases[] = {{4, 5, 0, 0, 0},       {5, 5, 0, 0, -1},   {4.4, 4.4, 0, 0, 0}, {4.6, 4.6, 0, 0, -1},
               {0, 0, 10, 9, 0},      {0, 0, 10, 10, -1}, {0, 0, 0, 0, 0},     {-1, 0, 0, 0, -1}};
  const Bytes small = StripPattern(20, 10);
  for (const Case &c : cases) {
    Owned s;
    MCDTestArea area{77, 77, 0, 0, 0, 0};
    const MCDMarginsMm margins{c.t / 10, c.b / 10, c.l / 10, c.r / 10};
    const int rc = MCDReduceTestArea(MCDGrayPage{small.data(), 20, 10}, margins, 254, 254, &s.p, &area);
    EXPECT_EQ(rc, c.rc) << c.t << " " << c.b << " " << c.l << " " << c.r;
    if (rc == -1) {
      EXPECT_TRUE(s.p == nullptr && area.width == 77 && area.height == 77);
    }
    if (rc == 0) {
      EXPECT_EQ(area.width * area.height, uint64_t(20 - c.l - c.r) * uint64_t(10 - int(c.t + 0.5) - int(c.b + 0.5)));
    }
  }
}
