// The lid "Automatic" crops against: the scanner's report unless the glass's edges
// plainly show another.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "NorvexGlassLid.h"

namespace {

constexpr int kDpi = 100;
constexpr uint32_t kWidth = 600, kHeight = 800;  // 6 x 8 inches of glass

struct Glass {
  std::vector<uint8_t> pixels;
  NIINIMAGE in{};
};

// A gray (or colour) glass of the lid level with a sensor's ripple of +-3 levels.
Glass glassOf(int lid, unsigned channels = 1) {
  Glass g;
  g.in.ScanMode = uint8_t(channels == 1 ? 2 : 4);
  g.in.BitsPerPixel = uint8_t(8 * channels);
  g.in.SamplePerPixel = uint8_t(channels);
  g.in.Pixel = kWidth, g.in.Line = kHeight;
  g.in.XRes = g.in.YRes = kDpi;
  g.in.BytesPerLine = kWidth * channels;
  g.pixels.resize(size_t(kWidth) * kHeight * channels);
  for (size_t i = 0; i < g.pixels.size(); ++i) g.pixels[i] = uint8_t(lid + int(i * 7919 % 7) - 3);
  return g;
}

// A document of one level over [x0, x1) x [y0, y1), in pixels.
void lay(Glass *g, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, int level) {
  const unsigned channels = g->in.SamplePerPixel;
  for (uint32_t y = y0; y < y1; ++y)
    std::memset(g->pixels.data() + uint64_t(y) * g->in.BytesPerLine + uint64_t(x0) * channels, level,
                size_t(x1 - x0) * channels);
}

TEST(GlassLid, TheEdgesShowTheLid) {
  struct Case {
    const char *what;
    Glass glass;
    int level;  // -1: no lid stands out
  };
  Glass cornered = glassOf(28);  // white paper pushed into the top-left corner
  lay(&cornered, 0, 0, 350, 500, 245);
  Glass cards = glassOf(28);  // two dark cards well inside
  lay(&cards, 100, 100, 300, 230, 70), lay(&cards, 100, 400, 300, 530, 60);
  Glass filled = glassOf(28);  // a page that covers the scan area
  lay(&filled, 0, 0, kWidth, kHeight, 240);
  lay(&filled, 0, 0, kWidth / 2, kHeight, 90);
  Glass tiny = glassOf(28);
  tiny.in.Pixel = 60;  // narrower than four bands
  Glass bilevel = glassOf(28);
  bilevel.in.BitsPerPixel = 1;
  Glass jpeg = glassOf(28);
  jpeg.in.ScanMode |= 0x80;  // compressed data in the buffer
  Glass strided = glassOf(28);
  strided.in.Pixel = kWidth + 1;  // more pixels than the row holds
  const Case cases[] = {
      {"dark bed", glassOf(28), 28},
      {"white lid", glassOf(242), 242},
      {"gray lid", glassOf(128), 128},
      {"dark bed in colour", glassOf(28, 3), 28},
      {"white paper in the corner of a dark bed", cornered, 28},
      {"dark cards on a dark bed", cards, 28},
      {"a page over the whole scan area, two tones", filled, -1},
      {"a page too narrow for the band", tiny, -1},
      {"a bilevel page", bilevel, -1},
      {"JPEG data", jpeg, -1},
      {"a row shorter than its pixels", strided, -1},
  };
  for (const Case &c : cases) {
    const int got = GlassEdgeLevel(c.glass.pixels.data(), c.glass.in);
    if (c.level < 0)
      EXPECT_EQ(got, -1) << c.what;
    else
      EXPECT_NEAR(got, c.level, 1) << c.what;
  }
  EXPECT_EQ(GlassEdgeLevel(nullptr, glassOf(28).in), -1);
}

// A colour document over [x0, x1) x [y0, y1) of a colour glass, in pixels.
void layColour(Glass *g, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, const uint8_t (&rgb)[3]) {
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) g->pixels[uint64_t(y) * g->in.BytesPerLine + uint64_t(x) * 3 + uint64_t(c)] = rgb[c];
}

// In colour the band is the lid's only where most of it lies near one colour in every
// channel: colours that share a luma are no lid.
TEST(GlassLid, TheEdgesShowTheLidInColour) {
  struct Case {
    const char *what;
    Glass glass;
    int level;  // -1: no lid stands out
  };
  // An orange and a light-blue photo of one luma (187 and 190) laid over the glass's
  // edges, each over half of the band, on a dark bed.
  Glass twoPhotos = glassOf(28, 3);
  layColour(&twoPhotos, 0, 0, kWidth, kHeight / 2, {230, 190, 60});
  layColour(&twoPhotos, 0, kHeight / 2, kWidth, kHeight, {150, 200, 240});
  // Green strips of the gray lid's luma (128) along the glass's top and left edges,
  // over half of the band.
  constexpr uint32_t kStrip = 20;  // 5 mm, the band's depth
  Glass greenOnGray = glassOf(128, 3);
  layColour(&greenOnGray, 0, 0, kWidth, kStrip, {60, 170, 90});
  layColour(&greenOnGray, 0, 0, kStrip, kHeight, {60, 170, 90});
  Glass tintedLid = glassOf(240, 3);  // a cream lid, (250, 238, 215) with the sensor's ripple
  for (size_t i = 0; i < tintedLid.pixels.size(); ++i)
    tintedLid.pixels[i] = uint8_t(int(tintedLid.pixels[i]) + (i % 3 == 0 ? 10 : i % 3 == 1 ? -2 : -25));
  Glass blueMat = glassOf(110, 3);  // a blue mat, (90, 110, 170) with the sensor's ripple, two white cards on it
  for (size_t i = 0; i < blueMat.pixels.size(); ++i)
    blueMat.pixels[i] = uint8_t(int(blueMat.pixels[i]) + (i % 3 == 0 ? -20 : i % 3 == 1 ? 0 : 60));
  lay(&blueMat, 100, 100, 300, 230, 238), lay(&blueMat, 100, 400, 300, 530, 238);
  Glass cards = glassOf(28, 3);  // a dark-blue card in the top left corner, over some of the band
  layColour(&cards, 0, 0, 200, 130, {20, 30, 120});
  const Case cases[] = {
      {"white lid", glassOf(242, 3), 242},
      {"gray lid", glassOf(128, 3), 128},
      {"a cream lid: its luma", tintedLid, 239},
      {"a blue mat: its luma", blueMat, 111},
      {"a dark-blue card in the corner of a dark bed", cards, 28},
      {"two photos of one luma across the band", twoPhotos, -1},
      {"green strips of the gray lid's luma over half of the band", greenOnGray, -1},
  };
  for (const Case &c : cases) {
    const int got = GlassEdgeLevel(c.glass.pixels.data(), c.glass.in);
    if (c.level < 0)
      EXPECT_EQ(got, -1) << c.what;
    else
      EXPECT_NEAR(got, c.level, 1) << c.what;
  }
}

TEST(GlassLid, TheGlassOverrulesAReportOfAnotherLid) {
  struct Case {
    int device, glass;  // the glass -1: no lid stands out
    uint8_t lid;
  };
  const Case cases[] = {
      {243, 28, 0},     // lid open or a black mat: the dark bed
      {243, 240, 243},  // they agree: the report stands
      {243, 200, 243},  // a dimmer lid, still the white one
      {243, 128, 128},  // a gray mat
      {28, 242, 242},   // a white lid on a scanner that reports a dark one
      {0, 242, 242},    // a scanner that reports no lid
      {28, 40, 0},      // both dark
      {243, -1, 243},   // nothing clear on the glass: the report
      {28, -1, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(+AutomaticLidLevel(c.device, c.glass), c.lid) << "device " << c.device << ", glass " << c.glass;
}

}  // namespace
