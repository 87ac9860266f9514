// Working images: scalers, gray rule, banded conversion and the test-area cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// A coarse page scaled up keeps its pixels' centres in place: a step between
// page columns 9 and 10 crosses halfway at working column 20 (twice as fine)
// or 40 (four times), symmetric about it; rows alike; 32-bit ARGB pages give
// their colours. The old 2 x 2 averaging, read at k * ratio, moved it by a
// working pixel and a half at four times.
TEST(MCDWorkingImages, ScaleUpKeepsPixelCentres) {
  constexpr uint64_t kW = 20, kH = 6;
  Bytes page(kW * kH);
  for (uint64_t y = 0; y < kH; ++y)
    for (uint64_t x = 0; x < kW; ++x) page[y * kW + x] = x < 10 ? 40 : 200;
  for (const int times : {2, 4}) {
    const MCDScaledSize size{.width = kW * times, .height = kH * times, .ratioX = 1.0 / times, .ratioY = 1.0 / times};
    Bytes out(size.width * size.height);
    MCDScaleUp(
        MCDUpscaleSource{.pixels = page.data(), .width = kW, .height = kH, .bytesPerPixel = 1, .firstChannel = 0}, 1,
        size, out.data());
    const uint64_t edge = 10 * times, row = 2 * times * size.width;
    for (uint64_t k = 0; k < uint64_t(times); ++k)
      EXPECT_EQ(out[row + edge - 1 - k] + out[row + edge + k], 240) << times << " times, " << k;
    EXPECT_LT(out[row + edge - 1], 120) << times;
    EXPECT_GT(out[row + edge], 120) << times;
    EXPECT_EQ(out[row], 40) << times;  // held to the page at its edges
    EXPECT_EQ(out[row + size.width - 1], 200) << times;
    for (uint64_t y = 0; y < size.height; ++y) EXPECT_EQ(out[y * size.width + 3], 40) << times;  // rows alike
  }
  // ARGB: the colours from the second byte on.
  const Bytes argb = {255, 10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30};
  Bytes rgb(4 * 4 * 3);
  MCDScaleUp(MCDUpscaleSource{.pixels = argb.data(), .width = 2, .height = 2, .bytesPerPixel = 4, .firstChannel = 1}, 3,
             MCDScaledSize{.width = 4, .height = 4, .ratioX = 0.5, .ratioY = 0.5}, rgb.data());
  for (uint64_t i = 0; i < 16; ++i)
    EXPECT_EQ(Bytes(rgb.begin() + long(3 * i), rgb.begin() + long(3 * i + 3)), Bytes({10, 20, 30}));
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

// On a dark bed the largest channel, dark pixels with a cast lifted by 20.
TEST(MCDWorkingImages, GrayRuleOnTheDarkBed) {
  struct Case {
    uint8_t c[3];
    uint8_t want;
  } cases[] = {{{30, 0, 0}, 50},   {{39, 13, 13}, 59}, {{39, 14, 14}, 39}, {{40, 0, 0}, 40},
               {{20, 20, 20}, 20}, {{255, 0, 0}, 255}, {{0, 0, 30}, 50}};
  NIDATA ni = Record(4, 0);
  const MCDColourRows page{.pixels = cases[0].c, .rows = 1};
  const MCDColourRule rule = MCDColourRuleOf(ni, 1, &page, 1);
  EXPECT_FALSE(rule.fromLid);
  for (const Case &c : cases) {
    uint8_t out = 0;
    MCDRGBToGray(c.c, 1, 1, &out, &ni, nullptr, 0, rule);
    EXPECT_EQ(out, c.want) << int(c.c[0]) << "," << int(c.c[1]) << "," << int(c.c[2]);
  }
  // Four-byte layouts: RGBA ignores its fourth byte, ARGB its first.
  const uint8_t rgba[4] = {30, 0, 0, 255}, argb[4] = {255, 30, 0, 0};
  uint8_t out = 0;
  NIDATA a = Record(8, 0), b = Record(16, 0);
  MCDRGBToGray(rgba, 1, 1, &out, &a, nullptr, 0, rule);
  EXPECT_EQ(out, 50);
  MCDRGBToGray(argb, 1, 1, &out, &b, nullptr, 0, rule);
  EXPECT_EQ(out, 50);
}

// On a gray or white lid the channel farthest from the lid's colour, moved
// from the lid's largest channel: a colour near the lid in one channel but
// far in another reads far from it; a pixel as neutral as the lid keeps its
// largest channel.
TEST(MCDWorkingImages, GrayRuleAgainstTheLidsColour) {
  const MCDColourRule white{.fromLid = true, .lid = {242, 242, 242}, .level = 0, .onEdges = false, .onPage = false, .hueOnWhite = false};
  const MCDColourRule gray{.fromLid = true, .lid = {128, 128, 128}, .level = 0, .onEdges = false, .onPage = false, .hueOnWhite = false};
  const MCDColourRule tinted{
      .fromLid = true, .lid = {246, 242, 238}, .level = 0, .onEdges = false, .onPage = false, .hueOnWhite = false};  // its level 246
  struct Case {
    const char *what;
    const MCDColourRule *rule;
    uint8_t c[3];
    uint8_t want;
  } cases[] = {
      {"neutral paper", &white, {235, 235, 235}, 235},
      {"the lid", &white, {242, 242, 242}, 242},
      {"light-blue sky: its red", &white, {150, 190, 235}, 150},
      {"saturated red as bright as the lid", &white, {240, 30, 30}, 30},
      {"whiter than the lid", &white, {250, 245, 244}, 250},
      {"above and below: the farther", &white, {252, 225, 242}, 225},
      {"dark blue band: its red", &gray, {40, 60, 140}, 40},
      {"orange: its red above the lid", &gray, {200, 100, 128}, 200},
      {"neutral gray", &gray, {63, 63, 63}, 63},
      {"equally above and below: above", &gray, {138, 118, 128}, 138},
      {"tinted lid: a pixel of its tint", &tinted, {104, 100, 96}, 104},
      {"tinted lid: its own colour", &tinted, {246, 242, 238}, 246},
      {"tinted lid: neutral paper", &tinted, {230, 230, 230}, 230},
      {"clamped above", &tinted, {255, 255, 255}, 255},
      {"clamped below", &white, {0, 0, 0}, 0},
  };
  NIDATA ni = Record(4, 242);
  for (const Case &c : cases) {
    uint8_t out = 0;
    MCDRGBToGray(c.c, 1, 1, &out, &ni, nullptr, 0, *c.rule);
    EXPECT_EQ(out, c.want) << c.what;
  }
}

// The lid's colour from the page: its largest channel near the report, each
// channel's peak among those pixels, then the mean of the pixels near the
// peaks in every channel, sampled one a half millimetre.
TEST(MCDWorkingImages, LidColourOfThePage) {
  constexpr uint64_t kW = 200, kH = 150;
  // A lid of the given colour with +-3 levels on each channel, and a box of
  // another colour over the rows and columns below `boxTo`.
  const auto page = [&](const int (&lid)[3], const int (&box)[3], uint64_t boxTo) {
    Bytes p(kW * kH * 3);
    for (uint64_t y = 0; y < kH; ++y)
      for (uint64_t x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint64_t i = (y * kW + x) * 3 + uint64_t(c);
          const int level = x < boxTo && y < boxTo ? box[c] : lid[c] + int((i * 2654435761u >> 7) % 7) - 3;
          p[i] = uint8_t(std::min(255, std::max(0, level)));
        }
    return p;
  };
  struct Case {
    const char *what;
    int reported;
    int lid[3], box[3];
    uint64_t boxTo;
    bool fromLid;
    int want[3];
  } cases[] = {
      {"white lid", 242, {242, 242, 242}, {0, 0, 0}, 0, true, {242, 242, 242}},
      {"a tinted white lid", 240, {246, 242, 238}, {0, 0, 0}, 0, true, {246, 242, 238}},
      {"a cream lid reported by its luma", 239, {250, 238, 215}, {0, 0, 0}, 0, true, {250, 238, 215}},
      {"a white lid under a large light-blue sky", 242, {242, 242, 242}, {200, 225, 240}, 120, true,
       {242, 242, 242}},
      {"a gray lid under a large blue card: its blue near the lid", 128, {128, 128, 128}, {40, 60, 136}, 120, true,
       {128, 128, 128}},
      {"a lid far from the report: the report's neutral lid", 128, {240, 240, 240}, {0, 0, 0}, 0, true,
       {128, 128, 128}},
      {"a dark bed: the largest channel", 0, {20, 20, 20}, {0, 0, 0}, 0, false, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    const Bytes p = page(c.lid, c.box, c.boxTo);
    NIDATA ni = Record(4, c.reported);
    ni.InImage.XRes = ni.InImage.YRes = 150;
    // As bands of 60 and 90 rows: the same as the page in one.
    const MCDColourRows whole{.pixels = p.data(), .rows = kH};
    const MCDColourRows bands[2] = {{.pixels = p.data(), .rows = 60}, {.pixels = p.data() + 60 * kW * 3, .rows = 90}};
    for (const MCDColourRule &rule : {MCDColourRuleOf(ni, kW, &whole, 1), MCDColourRuleOf(ni, kW, bands, 2)}) {
      EXPECT_EQ(rule.fromLid, c.fromLid) << c.what;
      for (int ch = 0; ch < 3 && c.fromLid; ++ch) EXPECT_NEAR(rule.lid[ch], c.want[ch], 1) << c.what << " " << ch;
    }
  }
}

// The lid's colour where the lid lies, the glass's edge band, not the page's
// commonest colour: a form larger than the lid around it, white paper on an
// aged lid, a coloured mat reported by its luma; and the level each is worked
// at (a pale lid at the gray lid's level, a mat at its report).
TEST(MCDWorkingImages, LidColourOfTheEdgeBand) {
  constexpr uint64_t kW = 600, kH = 450;  // 150 dpi: the band 6 to 30 pixels deep
  constexpr uint64_t kFrom = 40;          // a document from here to kFrom off the far edges
  const auto page = [&](const int (&lid)[3], const int (&doc)[3]) {
    Bytes p(kW * kH * 3);
    for (uint64_t y = 0; y < kH; ++y)
      for (uint64_t x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint64_t i = (y * kW + x) * 3 + uint64_t(c);
          const bool onDoc = x >= kFrom && x < kW - kFrom && y >= kFrom && y < kH - kFrom;
          const int level = (onDoc ? doc[c] : lid[c]) + int((i * 2654435761u >> 7) % 7) - 3;
          p[i] = uint8_t(std::min(255, std::max(0, level)));
        }
    return p;
  };
  struct Case {
    const char *what;
    int reported;
    int lid[3], doc[3];
    int want[3];
    int level;
    bool hueOnWhite;  // a hue against the lid reads farther: a neutral white lid only
  } cases[] = {
      {"a light-blue form larger than the white lid around it", 242, {242, 242, 242}, {200, 220, 240},
       {242, 242, 242}, 242, true},
      {"white paper on an aged lid reported as white", 240, {240, 232, 205}, {250, 246, 242}, {240, 232, 205}, 240, false},
      {"white paper on an aged lid reported by its luma", 231, {240, 232, 205}, {250, 246, 242}, {240, 232, 205}, 240, false},
      {"white cards on a blue mat reported by its luma", 111, {90, 110, 170}, {238, 238, 238}, {90, 110, 170}, 111, false},
      {"white cards on a pale gray mat", 175, {175, 175, 175}, {238, 238, 238}, {175, 175, 175}, kMCDMidGray, false},
      {"a gray lid", 128, {132, 128, 124}, {238, 238, 238}, {132, 128, 124}, 132, false},
      {"a pink paper on the white lid", 242, {246, 242, 238}, {250, 214, 228}, {246, 242, 238}, 246, true},
  };
  for (const Case &c : cases) {
    const Bytes p = page(c.lid, c.doc);
    NIDATA ni = Record(4, c.reported);
    ni.InImage.XRes = ni.InImage.YRes = 150;
    const MCDColourRows whole{.pixels = p.data(), .rows = kH};
    const MCDColourRows bands[2] = {{.pixels = p.data(), .rows = 100},
                                    {.pixels = p.data() + 100 * kW * 3, .rows = kH - 100}};
    for (const MCDColourRule &rule : {MCDColourRuleOf(ni, kW, &whole, 1), MCDColourRuleOf(ni, kW, bands, 2)}) {
      ASSERT_TRUE(rule.fromLid) << c.what;
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(rule.lid[ch], c.want[ch], 1) << c.what << " " << ch;
      EXPECT_EQ(rule.level, c.level) << c.what;
      EXPECT_EQ(rule.hueOnWhite, c.hueOnWhite) << c.what;
      // The lid reads at its level, the document away from it.
      uint8_t lidLevel = 0, docLevel = 0;
      MCDRGBToGray(p.data() + (10 * kW + 300) * 3, 1, 1, &lidLevel, &ni, nullptr, 0, rule);
      MCDRGBToGray(p.data() + (200 * kW + 300) * 3, 1, 1, &docLevel, &ni, nullptr, 0, rule);
      EXPECT_NEAR(lidLevel, c.level, 4) << c.what;
      EXPECT_GE(std::abs(int(docLevel) - int(lidLevel)), 14) << c.what;
    }
  }
}

// On a neutral white lid a pixel whose channels differ from the lid's by
// unequal amounts (a hue: the lid's shading moves them alike) reads farther
// from the lid, up to twice its distance and twice the white lid's marking
// contrast: a pastel paper 28 levels off in one channel reads past that
// contrast, light gray paper as far off in every channel as it did.
TEST(MCDWorkingImages, GrayRuleOfAHueOnAWhiteLid) {
  const MCDColourRule hue{
      .fromLid = true, .lid = {246, 242, 238}, .level = 0, .onEdges = true, .onPage = false, .hueOnWhite = true};  // its level 246
  MCDColourRule plain = hue;
  plain.hueOnWhite = false;
  struct Case {
    const char *what;
    const MCDColourRule *rule;
    uint8_t c[3];
    uint8_t want;
  } cases[] = {
      {"pink pastel: 28 off, hue 32, read twice", &hue, {250, 214, 228}, 246 - 56},
      {"pink pastel without the hue rule", &plain, {250, 214, 228}, 246 - 28},
      {"green pastel: 32 off, hue 35, read twice", &hue, {214, 245, 222}, 246 - 64},
      {"light gray paper: no hue", &hue, {219, 215, 211}, 246 - 27},
      {"within the lid's noise", &hue, {250, 240, 236}, 250},
      {"a hue just past the noise: 2 levels a level", &hue, {246, 228, 238}, 246 - 18},
      {"at most twice the marking's contrast", &hue, {200, 242, 238}, 246 - 2 * kMCDLightBedContrast},
      {"far from the lid: as it was", &hue, {240, 30, 30}, 246 - 212},
      {"a hue above the lid: clamped", &hue, {255, 255, 238}, 255},
  };
  NIDATA ni = Record(4, 242);
  for (const Case &c : cases) {
    uint8_t out = 0;
    MCDRGBToGray(c.c, 1, 1, &out, &ni, nullptr, 0, *c.rule);
    EXPECT_EQ(out, c.want) << c.what;
  }
  // The distance never shrinks and grows with the hue, the distance and nothing else.
  for (int distance = 0; distance <= 255; ++distance)
    for (int hue = 0; hue <= 510; hue += 3) {
      const int d = MCDHueDistance(distance, hue);
      ASSERT_GE(d, distance);
      ASSERT_LE(d, std::max(distance, std::min(2 * distance, 2 * kMCDLightBedContrast)));
      if (hue > 0) {
        ASSERT_GE(d, MCDHueDistance(distance, hue - 3));
      }
      if (distance > 0) {
        ASSERT_GE(d, MCDHueDistance(distance - 1, hue));
      }
    }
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
  NIDATA ni = Record(4, 128);
  const MCDColourRule rule{.fromLid = true, .lid = {120, 128, 136}, .level = 0, .onEdges = false, .onPage = false, .hueOnWhite = false};
  Bytes banded(w * 300, 0), single(w * 300, 1);
  MCDRGBToGray(nullptr, w, 0, banded.data(), &ni, bands, 3, rule);
  MCDRGBToGray(whole.data(), w, 300, single.data(), &ni, nullptr, 0, rule);
  EXPECT_EQ(banded, single);
  // Band 1 starts at row 100, band 2 at row 220.
  uint8_t first[2] = {0, 0};
  MCDRGBToGray(data[1].data(), 1, 1, &first[0], &ni, nullptr, 0, rule);
  MCDRGBToGray(data[2].data(), 1, 1, &first[1], &ni, nullptr, 0, rule);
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
