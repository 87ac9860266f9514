// Dark-border erosion on generated cropped pages, its page classes and side
// flags, the dark-colour strip test and the out-of-image runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "PageGen.h"
#include "cdc/CDCDarkBorder.h"
#include "cdc/CDCEdgeClean.h"
#include "cdc/CDCOutMask.h"
#include "cdc/testing/CdcSupport.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

using cdctest::Entry;

namespace {

const int kAllSides[4] = {1, 1, 1, 1};  // every side eroded: top, left, right, bottom
const int kBlackFill[3] = {0, 0, 0};    // fill levels, unused without the fill colour

// One erosion as a case states it: a case names what differs from an adaptive
// erosion of an 8-bit colour page at 200 dpi, every side searched 0.2 inch,
// no mask, the document's own colour painted.
struct ErodeCall {
  uint8_t *image = nullptr;            // the page, eroded in place
  int width = 0;                       // pixels
  int height = 0;                      // rows
  int bytesPerLine = 0;                // bytes a row
  int bits = 8;                        // bits a sample
  int samples = 3;                     // samples a pixel
  int channelSeq = 1;                  // order of the colour samples
  int dpi = 200;                       // resolution across and down
  int adaptive = 1;                    // 1: the threshold follows the page's colours
  int strong = 0;                      // 1: the stronger dark-border test
  const int *sides = kAllSides;        // four flags: top, left, right, bottom
  double marginInches = 0.2;           // band searched at each side, inches
  int useOutMask = 0;                  // 1: mask is the output mask
  int hasIR = 0;                       // 1: mask is the infrared plane
  const uint8_t *mask = nullptr;       // null: no mask
  int maskBytesPerLine = 0;            // bytes a mask row
  int packed = 0;                      // 1: the output mask two bits a pixel
  void (*maskRead)(void *) = nullptr;  // called once the mask was read for the last time
  void *maskReadArg = nullptr;         // its argument
};

int Erode(const ErodeCall &c) {
  const CdcErodeRequest request{.nAdaptiveMode = c.adaptive,
                                .lDoStrongDetect = c.strong,
                                .pnDoErodeSide = c.sides,
                                .nUseFillColor = 0,
                                .pnFillColor = kBlackFill,
                                .dEdgeFill_Top = c.marginInches,
                                .dEdgeFill_Left = c.marginInches,
                                .dEdgeFill_Right = c.marginInches,
                                .dEdgeFill_Bottom = c.marginInches,
                                .nHasBGThreshold = 0,
                                .byBGThreshold = 0};
  const CdcErodePage page{.pImage = c.image,
                          .nBitsPerPixel = c.bits,
                          .nSamples = c.samples,
                          .nChannelSeq = c.channelSeq,
                          .nWidth = c.width,
                          .nHeight = c.height,
                          .nBytesPerLine = c.bytesPerLine,
                          .nResolutionX = c.dpi,
                          .nResolutionY = c.dpi};
  const CdcErodeMask mask{.nUseOutMask = c.useOutMask,
                          .nHasIRImage = c.hasIR,
                          .pMask = c.mask,
                          .nMaskBytesPerLine = c.maskBytesPerLine,
                          .nMaskPacked = c.packed,
                          .pfnMaskRead = c.maskRead,
                          .pMaskReadArg = c.maskReadArg};
  return cdcErodeDarkBorder(&request, &page, &mask);
}

// The background threshold of a gray page at 100 dpi as a case states it.
struct ThresholdCall {
  const uint8_t *image = nullptr;  // the page
  int width = 0;                   // pixels
  int height = 0;                  // rows
  int bytesPerLine = 0;            // bytes a row
  int adaptive = 0;                // 1: the threshold follows the page's colours
  int hasThreshold = 0;            // 1: threshold is given
  uint8_t threshold = 0;           // the given threshold, luminance level
};

int Threshold(const ThresholdCall &c, int *mixed) {
  const CdcErodeRequest request{.nAdaptiveMode = c.adaptive,
                                .lDoStrongDetect = 0,
                                .pnDoErodeSide = nullptr,
                                .nUseFillColor = 0,
                                .pnFillColor = nullptr,
                                .dEdgeFill_Top = 0,
                                .dEdgeFill_Left = 0,
                                .dEdgeFill_Right = 0,
                                .dEdgeFill_Bottom = 0,
                                .nHasBGThreshold = c.hasThreshold,
                                .byBGThreshold = c.threshold};
  const CdcErodePage page{.pImage = const_cast<uint8_t *>(c.image),
                          .nBitsPerPixel = 8,
                          .nSamples = 1,
                          .nChannelSeq = 0,
                          .nWidth = c.width,
                          .nHeight = c.height,
                          .nBytesPerLine = c.bytesPerLine,
                          .nResolutionX = 100,
                          .nResolutionY = 100};
  return cdcErodeBackgroundThreshold(request, page, mixed);
}

struct BandPage {
  qvpnm::Image page, truth;
};

BandPage Bands(std::map<std::string, std::string> keys) {
  BandPage b;
  std::string err;
  pagegen::Page pg;
  EXPECT_TRUE(pagegen::Generate("cdc_darkband", pagegen::Args(keys), &pg, &err)) << err;
  b.page = pg.image;
  keys["mask"] = "1";
  pagegen::Page t;
  EXPECT_TRUE(pagegen::Generate("cdc_darkband", pagegen::Args(keys), &t, &err)) << err;
  b.truth = t.image;
  return b;
}

// Depth of the truth band from each side at a position (top/bottom per
// column, left/right per row).
int Depth(const qvpnm::Image &t, int side, int pos) {
  const int W = t.width, H = t.height;
  int d = 0;
  auto at = [&](int x, int y) { return t.row(y)[x] != 0; };
  switch (side) {
    case 0: while (d < H && at(pos, d)) d++; break;
    case 1: while (d < H && at(pos, H - 1 - d)) d++; break;
    case 2: while (d < W && at(d, pos)) d++; break;
    default: while (d < W && at(W - 1 - d, pos)) d++; break;
  }
  return d;
}

struct Check {
  long darkBand = 0, changedFar = 0;
};

// Band pixels still darker than 104; pixels beyond band + slack that changed.
Check Judge(const BandPage &b, const std::vector<uint8_t> &out, int dpi, double slackIn = 0.02) {
  const qvpnm::Image &in = b.page, &t = b.truth;
  const int W = in.width, H = in.height, ch = in.channels, slack = int(slackIn * dpi + 0.5);
  std::vector<int> top(W), bottom(W), left(H), right(H);
  for (int x = 0; x < W; x++) top[x] = Depth(t, 0, x), bottom[x] = Depth(t, 1, x);
  for (int y = 0; y < H; y++) left[y] = Depth(t, 2, y), right[y] = Depth(t, 3, y);
  Check c;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const uint8_t *o = out.data() + (size_t(y) * W + x) * ch;
      const int lum = ch == 1 ? o[0] : (306 * o[0] + 601 * o[1] + 117 * o[2]) >> 10;
      if (t.row(y)[x] && lum < 104) c.darkBand++;
      const bool near = y < top[x] + slack || H - 1 - y < bottom[x] + slack || x < left[y] + slack ||
                        W - 1 - x < right[y] + slack;
      if (!near && !std::equal(o, o + ch, in.row(y) + size_t(x) * ch)) c.changedFar++;
    }
  return c;
}

int Erode(std::vector<uint8_t> &img, const qvpnm::Image &page, int dpi, const uint8_t *mask, int useOutMask, int ir,
          const int sides[4] = nullptr, double margin = 0.2) {
  return Erode({.image = img.data(),
                .width = page.width,
                .height = page.height,
                .bytesPerLine = page.width * page.channels,
                .samples = page.channels,
                .channelSeq = page.channels == 3 ? 1 : 0,
                .dpi = dpi,
                .sides = sides ? sides : kAllSides,
                .marginInches = margin,
                .useOutMask = useOutMask,
                .hasIR = ir,
                .mask = mask,
                .maskBytesPerLine = mask ? page.width : 0});
}

TEST(CDCErodeDarkBorder, GeneratedPagesLoseTheirBandsAndNothingElse) {
  struct Case {
    const char *name;
    int channels;
    bool shadow;
    int maskKind;  // 0 none, 1 output mask, 2 infrared plane
  } cases[] = {{"gray sharp", 1, false, 0},        {"colour shadow", 3, true, 0},
               {"colour out mask", 3, false, 1},   {"gray infrared", 1, true, 2},
               {"colour sharp", 3, false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BandPage b = Bands({{"channels", std::to_string(c.channels)}, {"shadow", c.shadow ? "1" : "0"}, {"dpi", "200"},
                        {"w_in", "5"}, {"h_in", "5"}});
    std::vector<uint8_t> mask;
    if (c.maskKind == 1)
      for (uint8_t v : b.truth.data) mask.push_back(v ? 0 : 255);
    if (c.maskKind == 2)
      for (uint8_t v : b.truth.data) mask.push_back(v ? 230 : 40);
    std::vector<uint8_t> img = b.page.data;
    ASSERT_EQ(Erode(img, b.page, 200, mask.empty() ? nullptr : mask.data(), c.maskKind == 1, c.maskKind == 2), 1);
    // The infrared plane is cleaned at 100 dpi with a dilation: its band
    // grows by one 100-dpi pixel before the erosion reads it.
    const Check k = Judge(b, img, 200, c.maskKind == 2 ? 0.04 : 0.02);
    EXPECT_EQ(k.darkBand, 0);
    EXPECT_EQ(k.changedFar, 0);
  }
}

// The caller may free the mask once told it has been read: spoiling it then
// changes nothing, and the call comes once.
TEST(CDCErodeDarkBorder, MaskIsNotReadAfterItsCall) {
  for (int maskKind : {1, 2}) {  // output mask, infrared plane
    SCOPED_TRACE(maskKind);
    BandPage b = Bands({{"channels", "3"}, {"shadow", "1"}, {"dpi", "200"}, {"w_in", "5"}, {"h_in", "5"}});
    std::vector<uint8_t> mask;
    for (uint8_t v : b.truth.data) mask.push_back(maskKind == 1 ? (v ? 0 : 255) : (v ? 230 : 40));
    std::vector<uint8_t> plain = b.page.data, told = b.page.data;
    ASSERT_EQ(Erode(plain, b.page, 200, mask.data(), maskKind == 1, maskKind == 2), 1);
    struct Spoil {
      std::vector<uint8_t> *mask;
      int calls;
    } spoil{&mask, 0};
    auto spoilMask = [](void *arg) {
      Spoil *s = static_cast<Spoil *>(arg);
      s->calls++;
      std::fill(s->mask->begin(), s->mask->end(), uint8_t(0x55));
    };
    ASSERT_EQ(Erode({.image = told.data(),
                     .width = b.page.width,
                     .height = b.page.height,
                     .bytesPerLine = b.page.width * 3,
                     .useOutMask = maskKind == 1,
                     .hasIR = maskKind == 2,
                     .mask = mask.data(),
                     .maskBytesPerLine = b.page.width,
                     .maskRead = spoilMask,
                     .maskReadArg = &spoil}),
              1);
    EXPECT_EQ(spoil.calls, 1);
    EXPECT_EQ(plain, told);
  }
}

// An output mask packed two bits a pixel erodes as its byte form does: outside
// runs and background-like runs from every edge.
TEST(CDCErodeDarkBorder, PackedMaskErodesAsTheByteMask) {
  BandPage b = Bands({{"channels", "3"}, {"shadow", "1"}, {"dpi", "200"}, {"w_in", "5"}, {"h_in", "5"}});
  const int W = b.page.width, H = b.page.height;
  const int64_t step = cdcPackedMaskStep(W);
  std::vector<uint8_t> bytes(size_t(W) * H), packed(size_t(step) * H, 0xFF);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      // The band outside, its every third row background-like; the page document.
      const uint8_t v = b.truth.data[size_t(y) * W + x] ? (y % 3 == 0 ? 1 : 0) : 255;
      bytes[size_t(y) * W + x] = v;
      cdcPackedMaskPut(packed.data(), step, x, y, v);
    }
  std::vector<uint8_t> fromBytes = b.page.data, fromPacked = b.page.data, without = b.page.data;
  ASSERT_EQ(Erode({.image = fromBytes.data(),
                   .width = W,
                   .height = H,
                   .bytesPerLine = W * 3,
                   .useOutMask = 1,
                   .mask = bytes.data(),
                   .maskBytesPerLine = W}),
            1);
  ASSERT_EQ(Erode({.image = fromPacked.data(),
                   .width = W,
                   .height = H,
                   .bytesPerLine = W * 3,
                   .useOutMask = 1,
                   .mask = packed.data(),
                   .maskBytesPerLine = int(step),
                   .packed = 1}),
            1);
  ASSERT_EQ(Erode({.image = without.data(), .width = W, .height = H, .bytesPerLine = W * 3}), 1);
  EXPECT_EQ(fromPacked, fromBytes);
  EXPECT_NE(fromBytes, without);  // the mask's depths had their say
}

TEST(CDCErodeDarkBorder, ResultsAreTheSameForAnyThreadCount) {
#ifdef _OPENMP
  // Large enough that the scan, the sampling and the painting run on a team.
  BandPage b = Bands({{"channels", "3"}, {"shadow", "1"}, {"dpi", "200"}, {"w_in", "6.5"}, {"h_in", "6.5"}});
  std::vector<uint8_t> one = b.page.data, many = b.page.data;
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  ASSERT_EQ(Erode(one, b.page, 200, nullptr, 0, 0), 1);
  omp_set_num_threads(3);
  ASSERT_EQ(Erode(many, b.page, 200, nullptr, 0, 0), 1);
  omp_set_num_threads(threads);
  EXPECT_EQ(one, many);
#else
  GTEST_SKIP() << "built without OpenMP";
#endif
}

TEST(CDCErodeDarkBorder, PageClassesAndSideFlags) {
  BandPage b = Bands({{"channels", "1"}});
  const qvpnm::Image &p = b.page;
  std::vector<uint8_t> img = p.data;
  // 1-bit: done, untouched; 16 bits: not supported; no side flags: refused.
  const struct {
    int bits;
    const int *sides;
    int result;
  } classes[] = {{1, kAllSides, 1}, {16, kAllSides, -4}, {8, nullptr, -2}};
  for (const auto &c : classes)
    EXPECT_EQ(Erode({.image = img.data(),
                     .width = p.width,
                     .height = p.height,
                     .bytesPerLine = p.width,
                     .bits = c.bits,
                     .samples = 1,
                     .channelSeq = 0,
                     .dpi = 100,
                     .adaptive = 0,
                     .sides = c.sides}),
              c.result)
        << c.bits;
  // 40 dpi is read as 200 dpi: the same result as at 200 dpi.
  std::vector<uint8_t> at40 = p.data, at200 = p.data;
  EXPECT_EQ(Erode(at40, p, 40, nullptr, 0, 0), 1);
  EXPECT_EQ(Erode(at200, p, 200, nullptr, 0, 0), 1);
  EXPECT_EQ(at40, at200);
  // At 250 dpi: 2.8 inches, card-sized; at 1000 dpi under 0.8 inch.
  EXPECT_EQ(Erode(img, p, 250, nullptr, 0, 0), 2);
  EXPECT_EQ(Erode(img, p, 1000, nullptr, 0, 0), 2);
  EXPECT_EQ(img, p.data);
  // The left side's flag off: its band stays as it was.
  const int noLeft[4] = {1, 0, 1, 1};
  ASSERT_EQ(Erode(img, p, 100, nullptr, 0, 0, noLeft), 1);
  const int y = p.height / 2;
  EXPECT_EQ(img[size_t(y) * p.width], p.data[size_t(y) * p.width]);
  EXPECT_NE(img[size_t(y) * p.width + p.width - 1], p.data[size_t(y) * p.width + p.width - 1]);
}

TEST(CDCErodeDarkBorder, AStripOfDarkColoursPaintsOnlyOutOfImageDepths) {
  // A top margin printed dark: no scan there; with an output mask only the
  // out-of-image pixels (the first 4 rows) are painted; without one nothing.
  BandPage b = Bands({{"channels", "1"}, {"top_in", "0"}});
  qvpnm::Image p = b.page;
  const int W = p.width;
  for (int y = 0; y < 36; y++)
    for (int x = 0; x < W; x++) p.row(y)[x] = uint8_t(y < 4 ? 15 : 30 + (x / 7) % 20);
  std::vector<uint8_t> mask(p.data.size(), 255);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < W; x++) mask[size_t(y) * W + x] = 0;
  std::vector<uint8_t> img = p.data;
  ASSERT_EQ(Erode(img, p, 100, mask.data(), 1, 0), 1);
  for (int x = 30; x < W - 30; x += 50) {
    EXPECT_NE(img[size_t(2) * W + x], p.data[size_t(2) * W + x]) << x;
    EXPECT_EQ(img[size_t(20) * W + x], p.data[size_t(20) * W + x]) << x;
  }
  img = p.data;
  ASSERT_EQ(Erode(img, p, 100, nullptr, 0, 0), 1);
  for (int x = 30; x < W - 30; x += 50) EXPECT_EQ(img[size_t(2) * W + x], p.data[size_t(2) * W + x]) << x;
}

TEST(CDCErodeDarkBorder, AMixedDocumentPaintsOnlyOutOfImageDepthsUnlessStrong) {
  // 7 x 7 inches at 100 dpi: a dark neutral area over the left part of the
  // page, white on the right; along the right edge a plate band 10 columns
  // deep, the last 4 of them outside the source image (mask 0).
  const int W = 700, H = 700, band = 10, outside = 4;
  struct Case {
    int darkColumns, strong;
    bool mixed, bandPainted;
  } cases[] = {{490, 0, true, false}, {490, 1, true, true}, {140, 0, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.darkColumns << " dark columns, strong " << c.strong);
    std::vector<uint8_t> page(size_t(W) * H), mask(size_t(W) * H, 255);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        const size_t at = size_t(y) * W + x;
        page[at] = uint8_t(x >= W - band ? 15 + (x + y) % 3 : (x < c.darkColumns ? 30 + (x * 7 + y) % 5 : 222));
        if (x >= W - outside) mask[at] = 0;
      }
    int mixed = -1;
    Threshold({.image = page.data(), .width = W, .height = H, .bytesPerLine = W, .adaptive = 1}, &mixed);
    EXPECT_EQ(mixed, c.mixed ? 1 : 0);
    std::vector<uint8_t> img = page;
    const int rightOnly[4] = {0, 0, 1, 0};
    ASSERT_EQ(Erode({.image = img.data(),
                     .width = W,
                     .height = H,
                     .bytesPerLine = W,
                     .samples = 1,
                     .channelSeq = 0,
                     .dpi = 100,
                     .strong = c.strong,
                     .sides = rightOnly,
                     .useOutMask = 1,
                     .mask = mask.data(),
                     .maskBytesPerLine = W}),
              1);
    long outsideDark = 0, bandDark = 0;
    for (int y = 100; y < H - 100; y++) {
      for (int x = W - outside; x < W; x++) outsideDark += img[size_t(y) * W + x] < 104;
      for (int x = W - band; x < W - outside - 2; x++) bandDark += img[size_t(y) * W + x] < 104;
    }
    EXPECT_EQ(outsideDark, 0);
    if (c.bandPainted)
      EXPECT_EQ(bandDark, 0);
    else
      EXPECT_EQ(bandDark, long(H - 200) * (band - outside - 2));
  }
}

// A book page cut to its edges: the gutter's shadow runs from level 45 at the
// left edge to the paper's level, with lines of print from 4 mm in; a strip of
// the dark bed (level 28) is left along the right edge. The shadow and its
// print are the page's and stay (judged clear of the top and bottom sides'
// bands, whose corners follow their own side); the bed is painted.
TEST(CDCErodeDarkBorder, AGutterShadowWithPrintStaysAndTheBedGoes) {
  const int dpi = 150, W = 600, H = 900, bed = 8;
  const int shadowEnd = 24, paperFrom = 60;  // columns: where the shadow reaches 150, the paper 210
  const int corner = 38;                      // rows of the top and bottom sides' reach (0.25 inch)
  std::vector<uint8_t> page(size_t(W) * H * 3);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      int level = x < shadowEnd    ? 45 + (x * 105) / shadowEnd
                  : x < paperFrom ? 150 + ((x - shadowEnd) * 60) / (paperFrom - shadowEnd)
                                  : 210;
      const bool printLine = y % 30 >= 9 && y % 30 < 21;  // lines of print 12 rows high
      if (printLine && x >= shadowEnd && x < paperFrom + 30 && x % 6 < 2) level = 75;  // strokes
      if (x >= W - bed) level = 28 + (x + y) % 3;
      uint8_t *px = &page[(size_t(y) * W + x) * 3];
      px[0] = px[1] = px[2] = uint8_t(level);
    }
  std::vector<uint8_t> img = page;
  ASSERT_EQ(Erode({.image = img.data(),
                   .width = W,
                   .height = H,
                   .bytesPerLine = W * 3,
                   .dpi = dpi,
                   .marginInches = 0.1}),
            1);
  long shadowChanged = 0, bedDark = 0;
  for (int y = 0; y < H; y++) {
    for (int x = 0; x < paperFrom && y >= corner && y < H - corner; x++)
      shadowChanged += std::memcmp(&img[(size_t(y) * W + x) * 3], &page[(size_t(y) * W + x) * 3], 3) != 0;
    for (int x = W - bed; x < W; x++) bedDark += img[(size_t(y) * W + x) * 3 + 1] < 104;
  }
  EXPECT_EQ(shadowChanged, 0);
  EXPECT_EQ(bedDark, 0);
}

TEST(CDCDetectDarkBorder, StripFlags) {
  const int W = 600, H = 40;
  std::vector<uint8_t> strip(size_t(W) * H, 20);
  int flag = 7;
  EXPECT_EQ(cdcDetectDarkBorder(&flag, strip.data(), 8, 1, 0, W, H, W, 100, 100), 1);
  EXPECT_EQ(flag, 1);
  std::fill(strip.begin(), strip.end(), 220);
  EXPECT_EQ(cdcDetectDarkBorder(&flag, strip.data(), 8, 1, 0, W, H, W, 100, 100), 1);
  EXPECT_EQ(flag, 0);
  flag = 7;
  EXPECT_EQ(cdcDetectDarkBorder(&flag, strip.data(), 1, 1, 0, W, H, W, 100, 100), 1);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(cdcDetectDarkBorder(&flag, strip.data(), 8, 1, 0, W, 10, W, 100, 100), 2);
  EXPECT_EQ(cdcDetectDarkBorder(&flag, strip.data(), 8, 1, 0, W, H, W, 40, 100), -4);
  EXPECT_EQ(cdcDetectDarkBorder(nullptr, strip.data(), 8, 1, 0, W, H, W, 100, 100), -2);
}

TEST(CDCDetectDarkBorder, ShareRulesOfTheDarkColours) {
  // Vertical stripes of gray levels over a strip of 6 x 0.4 inches, each
  // level covering the given percentage; the rest is paper (230).
  struct Stripe {
    int level, percent;
  };
  struct Case {
    std::vector<Stripe> stripes;
    int expect;
  } cases[] = {
      // Four colours below 96 over 61 %, 35 % of them below 64.
      {{{20, 20}, {50, 15}, {75, 13}, {92, 13}}, 1},
      // The same four, 25 % below 64: not enough.
      {{{20, 10}, {50, 15}, {75, 18}, {92, 18}}, 0},
      // One dark colour: more than 69 % needed.
      {{{25, 75}}, 1},
      {{{25, 65}}, 0},
  };
  const int W = 600, H = 40;
  for (const Case &c : cases) {
    std::vector<uint8_t> strip(size_t(W) * H, 230);
    int x0 = 0;
    for (const Stripe &st : c.stripes) {
      const int x1 = x0 + W * st.percent / 100;
      for (int y = 0; y < H; y++)
        for (int x = x0; x < x1; x++) strip[size_t(y) * W + x] = uint8_t(st.level);
      x0 = x1;
    }
    int flag = 7;
    ASSERT_EQ(cdcDetectDarkBorder(&flag, strip.data(), 8, 1, 0, W, H, W, 100, 100), 1);
    EXPECT_EQ(flag, c.expect) << c.stripes.size() << " dark colours, first " << c.stripes[0].percent << " %";
  }
}

TEST(CDCDetectOutOfImage, RunsFromTheLineStart) {
  // Four lines of five bytes.
  const uint8_t data[4][5] = {{0, 0, 0, 9, 0}, {3, 5, 255, 0, 0}, {255, 0, 0, 0, 0}, {1, 2, 0, 0, 0}};
  struct Case {
    uint8_t value;
    int expect[4];
  } cases[] = {{0, {3, 0, 0, 0}}, {1, {0, 2, 0, 1}}, {255, {0, 0, 1, 0}}};
  for (const Case &c : cases) {
    int depth[4] = {0, 0, 0, 0};
    ASSERT_EQ(cdcDetectOutOfImage(depth, &data[0][0], 4, 5, 5, 1, c.value), 1);
    for (int i = 0; i < 4; i++) EXPECT_EQ(depth[i], c.expect[i]) << int(c.value) << " line " << i;
  }
  int depth[4] = {4, 4, 4, 4};
  ASSERT_EQ(cdcDetectOutOfImage(depth, &data[0][0], 4, 5, 5, 1, 0), 1);
  EXPECT_EQ(depth[0], 4);  // entries only grow
  EXPECT_EQ(cdcDetectOutOfImage(nullptr, &data[0][0], 4, 5, 5, 1, 0), -2);
  const uint8_t ir[2][3] = {{200, 176, 175}, {10, 255, 255}};
  int d2[2] = {0, 0};
  ASSERT_EQ(cdcDetectOutOfIRImage(d2, &ir[0][0], 2, 3, 3, 1), 1);
  EXPECT_EQ(d2[0], 2);
  EXPECT_EQ(d2[1], 0);
}

TEST(CDCErodeBackgroundThreshold, FixedWhenNothingUsableIsFound) {
  // A flat mid-gray page: no colour of use, no automatic threshold: 104.
  std::vector<uint8_t> page(size_t(900) * 900, 60);
  int mixed = 5;
  EXPECT_EQ(Threshold({.image = page.data(), .width = 900, .height = 900, .bytesPerLine = 900}, &mixed), 104);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(
      Threshold(
          {.image = page.data(), .width = 900, .height = 900, .bytesPerLine = 900, .hasThreshold = 1, .threshold = 77},
          &mixed),
      77);
}

// --- The edge-clean entry ---------------------------------------------------

TEST(CDCEdgeCleanEntry, RangesResolutionsAndInfrared) {
  BandPage b = Bands({{"channels", "3"}, {"top_in", "0.3"}});
  const qvpnm::Image &p = b.page;
  long status = 1;
  uint8_t *dst = nullptr;
  // Ranges of 2 inches are held to 0.5: the 0.3-inch band goes.
  ASSERT_EQ(
      cdcEdgeClean(1, 0,
                   Entry({p.data.data(), 24, 1, 2.0, 2.0, 2.0, 2.0, 1, p.width, p.height, p.width * 3, 0, 0, 100, 100}),
                   &dst, nullptr, 0, &status),
      0);
  EXPECT_EQ(status, 0);
  ASSERT_NE(dst, nullptr);
  std::vector<uint8_t> out(dst, dst + p.data.size());
  FreeMemory(dst);
  dst = nullptr;
  EXPECT_EQ(Judge(b, out, 100).darkBand, 0);
  // Ranges of 0 are raised to 0.02 inch (2 pixels): most of the band stays.
  ASSERT_EQ(
      cdcEdgeClean(1, 0, Entry({p.data.data(), 24, 1, 0, 0, 0, 0, 1, p.width, p.height, p.width * 3, 0, 0, 100, 100}),
                   &dst, nullptr, 0, &status),
      0);
  std::vector<uint8_t> thin(dst, dst + p.data.size());
  FreeMemory(dst);
  dst = nullptr;
  EXPECT_GT(Judge(b, thin, 100).darkBand, 0);
  EXPECT_NE(thin, p.data);
  // 40 dpi: refused by the library layer, the allocated output released.
  EXPECT_EQ(
      cdcEdgeClean(1, 0,
                   Entry({p.data.data(), 24, 1, 0.2, 0.2, 0.2, 0.2, 1, p.width, p.height, p.width * 3, 0, 0, 40, 40}),
                   &dst, nullptr, 0, &status),
      -4002);
  EXPECT_EQ(status, -1014);
  EXPECT_EQ(dst, nullptr);
  // An infrared plane without its row length: refused before any allocation.
  EXPECT_EQ(
      cdcEdgeClean(1, 0,
                   Entry({p.data.data(), 24, 1, 0.2, 0.2, 0.2, 0.2, 1, p.width, p.height, p.width * 3, 0, 0, 100, 100}),
                   &dst, b.truth.data.data(), 0, &status),
      -4003);
  EXPECT_EQ(status, -1007);
  EXPECT_EQ(dst, nullptr);
  EXPECT_EQ(
      cdcEdgeClean(1, 0,
                   Entry({p.data.data(), 24, 1, 0.2, 0.2, 0.2, 0.2, 1, p.width, p.height, p.width * 3, 0, 0, 100, 100}),
                   &dst, nullptr, 0, nullptr),
      -4003);
  // Infrared rows shorter than the page's: the erosion would read the plane
  // past its end. Refused by the entry before any allocation, and by the
  // library layer with the image untouched; full rows are taken.
  std::vector<uint8_t> ir;
  for (uint8_t v : b.truth.data) ir.push_back(v ? 230 : 40);
  const long half = p.width / 2;
  std::vector<uint8_t> shortIR(ir.begin(), ir.begin() + half * p.height);
  EXPECT_EQ(
      cdcEdgeClean(1, 0,
                   Entry({p.data.data(), 24, 1, 0.2, 0.2, 0.2, 0.2, 1, p.width, p.height, p.width * 3, 0, 0, 100, 100}),
                   &dst, shortIR.data(), half, &status),
      -4003);
  EXPECT_EQ(status, -1007);
  EXPECT_EQ(dst, nullptr);
  std::vector<uint8_t> img = p.data;
  const CDCInPlacePage inPlace{img.data(), 8, 3, 1, p.width, p.height, p.width * 3, 100, 100};
  const CDCEdgeCleanRanges ranges{0.2, 0.2, 0.2, 0.2};
  EXPECT_EQ(PMEdgeClean(1, 0, &inPlace, &ranges, shortIR.data(), half), -2);
  EXPECT_EQ(img, p.data);
  ASSERT_EQ(
      cdcEdgeClean(1, 0,
                   Entry({p.data.data(), 24, 1, 0.3, 0.3, 0.3, 0.3, 1, p.width, p.height, p.width * 3, 0, 0, 100, 100}),
                   &dst, ir.data(), p.width, &status),
      0);
  EXPECT_EQ(status, 0);
  ASSERT_NE(dst, nullptr);
  std::vector<uint8_t> withIR(dst, dst + p.data.size());
  FreeMemory(dst);
  EXPECT_EQ(Judge(b, withIR, 100, 0.04).darkBand, 0);
}

}  // namespace
