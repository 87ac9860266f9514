// Book-scan correction: binding line, shadow gains and the whole correction on
// synthetic spreads with a known shading.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/FailingHeap.h"
#include "PageGen.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "geometry/BookScan.h"
#include "toolkit/IMGConvert.h"

namespace {

pagegen::Page Spread(std::map<std::string, std::string> keys) {
  pagegen::Page p;
  EXPECT_TRUE(pagegen::Generate("book_spread", pagegen::Args(std::move(keys)), &p));
  return p;
}

void ParsePair(const std::string &s, double *x, double *y) { std::sscanf(s.c_str(), "%lf,%lf", x, y); }

struct Corrected {
  long result = 0;
  std::vector<uint8_t> out;
  uint32_t w = 0, h = 0;
};

Corrected Correct(const qvpnm::Image &img, long dpi, long mode, long des = 0, uint8_t *given = nullptr) {
  const long src = img.channels == 3 ? 4 : 2;
  if (!des) des = src;
  Corrected r;
  uint8_t *out = given;
  r.result = BSCBookScanCorrection(img.data.data(), img.width, img.height, src, des, dpi, mode, &out, &r.w, &r.h);
  if (out) {
    r.out.assign(out, out + uint64_t(r.w) * r.h * bscBytesPerPixel(des));
    if (out != given) FreeMemory(out);
  }
  return r;
}

// The work image of the correction (at most 100 dpi, gray).
std::vector<uint8_t> WorkImage(const qvpnm::Image &img, long dpi, int *ww, int *wh) {
  const int mode = img.channels == 3 ? 4 : 2;
  *ww = dpi > 100 ? int(img.width * 100L / dpi) : img.width;
  *wh = dpi > 100 ? int(img.height * 100L / dpi) : img.height;
  uint8_t *out = nullptr;
  EXPECT_EQ(imgResizeBilinear(img.data.data(), img.width, img.height, mode, *ww, *wh, 2, &out), 0);
  std::vector<uint8_t> work(out, out + size_t(*ww) * *wh);
  FreeMemory(out);
  return work;
}

TEST(BookScanBinding, FamilyFromTheTwoSupports) {
  const struct {
    int horizontal, vertical, family;
  } rows[] = {{7, 7, -1}, {8, 7, 0}, {7, 8, 1}, {0, 0, -1}, {20, 20, 1}, {21, 20, 0}, {3, 40, 1}};
  for (const auto &r : rows)
    EXPECT_EQ(bscChooseFamily(r.horizontal, r.vertical), r.family) << r.horizontal << " " << r.vertical;
}

TEST(BookScanBinding, SupportCountsSamplesWithinThreePixels) {
  // The line x = 50 (a = 1, b = 0, c = -50, norm 1): within 3 means at most 2 away.
  const BscLine line{1, 0, -50, 1};
  const struct {
    int near, offset, support;
  } rows[] = {{7, 2, 7}, {8, 2, 8}, {8, 3, 0}, {8, -2, 8}, {8, -3, 0}};
  for (const auto &r : rows) {
    int32_t xs[128], ys[128];
    for (int i = 0; i < 128; ++i) xs[i] = i < r.near ? 50 + r.offset : -1, ys[i] = i;
    EXPECT_EQ(bscLineSupport(line, xs, ys), r.support) << r.near << " at " << r.offset;
  }
}

// A dark vertical gutter band: darkening runs from both sides end on it.
std::vector<uint8_t> GutterImage(int w, int h, int gutter) {
  std::vector<uint8_t> img(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[size_t(y) * w + x] = uint8_t(std::min(230, 20 + 4 * std::abs(x - gutter)));
  return img;
}

TEST(BookScanBinding, ShortWorkImageFindsOnlyAVerticalLine) {
  for (int h : {16, 40}) {
    std::vector<uint8_t> img = GutterImage(160, h, 70);
    BscLine line{};
    int hs = -1, vs = -1;
    ASSERT_EQ(bscDetectBindingLineSupport(img.data(), 160, h, &line, &hs, &vs), 0);
    EXPECT_EQ(line.steep, 1);
    if (h == 16) {
      EXPECT_EQ(hs, 0);  // every column walk is empty
    }
    EXPECT_EQ((-line.b * (h / 2) - line.c) / line.a, 70);
  }
  // Nothing non-zero and nothing darkening: no line.
  std::vector<uint8_t> black(160 * 60, 0);
  BscLine line{};
  EXPECT_EQ(bscDetectBindingLine(black.data(), 160, 60, &line), -1);
}

TEST(BookScanBinding, EdgeMapAndSideBit) {
  const int w = 160, h = 40;
  std::vector<uint8_t> img = GutterImage(w, h, 30), edges(size_t(w) * h, 0);
  bscBuildEdgeMap(img.data(), w, h, edges.data());
  for (int x = 0; x < w; ++x) EXPECT_EQ(edges[x] | edges[size_t(h - 1) * w + x], 0);
  for (int y = 0; y < h; ++y) EXPECT_EQ(edges[size_t(y) * w] | edges[size_t(y) * w + w - 1], 0);
  EXPECT_EQ(edges[20 * w + 32], BSC_EDGE);  // the gutter's steep flank
  EXPECT_EQ(edges[20 * w + 30], 0);         // its symmetric bottom
  EXPECT_EQ(edges[20 * w + 100], 0);        // flat paper
  const BscLine vertical{1, 0, -30, 1};
  bscMarkSide(edges.data(), w, h, vertical);
  EXPECT_EQ(edges[10 * w + 30] & BSC_SIDE, 0);
  EXPECT_EQ(edges[10 * w + 31] & BSC_SIDE, BSC_SIDE);
  // A horizontal line y = 10: rows 11 on carry the bit.
  std::vector<uint8_t> side(size_t(w) * h, 0);
  bscMarkSide(side.data(), w, h, BscLine{0, 1, -10, 0});
  EXPECT_EQ(side[10 * w + 3], 0);
  EXPECT_EQ(side[11 * w + 3], BSC_SIDE);
}

// A 64 x 64 work image under a vertical line at x = 62: the mask is all
// "not paper" except one block, whose size and gray decide its gain.
struct RegionCase {
  int size;  // pixels of the block (a run of rows of 8)
  uint8_t gray;
  bool used;
  int32_t gain;
};

TEST(BookScanShadow, RegionSizeAndPaperLevel) {
  const int w = 64, h = 64;  // (w x h) / 64 = 64 pixels make a region
  const RegionCase rows[] = {
      {64, 100, true, 100 * 1024 / 101}, {63, 100, false, 1024}, {400, 64, true, 1024}, {400, 65, true, 65 * 1024 / 66}};
  const BscLine line{1, 0, -62, 1};
  for (const auto &r : rows) {
    std::vector<uint8_t> work(size_t(w) * h, 30), mask(size_t(w) * h, BSC_EDGE);
    for (int i = 0; i < r.size; ++i) {
      const size_t p = size_t(10 + i / 20) * w + 10 + i % 20;
      work[p] = r.gray, mask[p] = 0;
    }
    int32_t *gain = nullptr;
    ASSERT_EQ(bscComputeShadowGain(work.data(), w, h, mask.data(), line, &gain), 0);
    const size_t inside = size_t(10) * w + 12;
    EXPECT_EQ(gain[inside], r.gain) << r.size << " pixels of " << int(r.gray);
    EXPECT_EQ((mask[inside] & BSC_EDGE) == 0, r.used) << r.size;
    // Border and binding line keep 1024 whatever was bridged around them.
    for (int k = 0; k < w; ++k) {
      EXPECT_EQ(gain[k], 1024);
      EXPECT_EQ(gain[size_t(h - 1) * w + k], 1024);
    }
    for (int y = 0; y < h; ++y) {
      EXPECT_EQ(gain[size_t(y) * w], 1024);
      EXPECT_EQ(gain[size_t(y) * w + 62], 1024);
      EXPECT_EQ(gain[size_t(y) * w + 63], 1024);
    }
    FreeMemory(gain);
  }
}

TEST(BookScanShadow, ForegroundTakesTheMeansAroundIt) {
  // Vertical line: a text pixel between paper of gain 2048 above and 1024
  // below, 1 and 3 rows away, takes (1 x 1024 + 3 x 2048) / 4.
  const int w = 40, h = 40;
  std::vector<uint8_t> work(size_t(w) * h, 100), mask(size_t(w) * h, 0);
  const BscLine line{1, 0, -39, 1};
  int32_t *gain = nullptr;
  // Upper half paper at 100, lower half at 200: each a region with its own level.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) work[size_t(y) * w + x] = y < 20 ? 50 : 100;
  for (int y = 18; y <= 21; ++y) mask[size_t(y) * w + 10] = BSC_EDGE, work[size_t(y) * w + 10] = 30;
  ASSERT_EQ(bscComputeShadowGain(work.data(), w, h, mask.data(), line, &gain), 0);
  // Both halves touch at row 19/20 and form one region: its level is the
  // higher of the two peaks, 100; paper at 50 gets 100 x 1024 / 51.
  const int32_t up = 100 * 1024 / 51, down = 100 * 1024 / 101;
  EXPECT_EQ(gain[size_t(5) * w + 5], up);
  EXPECT_EQ(gain[size_t(30) * w + 5], down);
  // Row 18: upper background at row 17 (distance 1), lower at row 22 (distance 4).
  const size_t p = size_t(18) * w + 10;
  const int32_t upperMean = up;  // rows 1..17, all of gain up
  int64_t s = 0, n = 0;
  for (int y = 22; y <= 38; ++y)
    for (int x = 2; x <= 18; ++x)
      if (!(mask[size_t(y) * w + x] & BSC_EDGE)) s += gain[size_t(y) * w + x], ++n;
  const int32_t lowerMean = int32_t(s / n);
  EXPECT_EQ(gain[p], (1 * lowerMean + 4 * upperMean) / 5);
  FreeMemory(gain);
}

TEST(BookScanShadow, ColourGainFitsTheBrightestChannel) {
  EXPECT_EQ(bscFitGain(1100, 250), 1044);
  uint8_t px[3] = {250, 120, 10};
  const int32_t g = 1100;
  bscApplyShadowGainRow(px, 1, 4, &g);
  EXPECT_EQ(px[0], 254);
  EXPECT_EQ(px[1], 122);
  EXPECT_EQ(px[2], 10);
  // Same in the two 32-bit layouts; the fourth byte untouched.
  uint8_t rgbx[4] = {250, 120, 10, 77}, xrgb[4] = {77, 250, 120, 10};
  bscApplyShadowGainRow(rgbx, 1, 8, &g);
  bscApplyShadowGainRow(xrgb, 1, 16, &g);
  EXPECT_EQ(std::vector<uint8_t>(rgbx, rgbx + 4), (std::vector<uint8_t>{254, 122, 10, 77}));
  EXPECT_EQ(std::vector<uint8_t>(xrgb, xrgb + 4), (std::vector<uint8_t>{77, 254, 122, 10}));
  // Gray saturates instead of wrapping.
  uint8_t gray[3] = {255, 200, 100};
  const int32_t gains[3] = {1100, 1400, 1024};
  bscApplyShadowGainRow(gray, 3, 2, gains);
  EXPECT_EQ(gray[0], 255);
  EXPECT_EQ(gray[1], 255);
  EXPECT_EQ(gray[2], 100);
}

TEST(BookScanShadow, ClosedFormGainEqualsStepping) {
  for (int m = 1; m <= 255; ++m)
    for (int32_t g = 0; g <= 40000; g += (g < 1400 ? 1 : 97)) {
      int32_t s = g;
      while ((int64_t(m) * s) >> 10 > 255) s -= 8;
      ASSERT_EQ(bscFitGain(g, uint8_t(m)), s) << m << " " << g;
    }
}

TEST(BookScanShadow, ScalingAndSmoothing) {
  // A 4 x 2 work table: bilinear in 1/128 to 8 x 4, then the 17 taps along a
  // horizontal line (rows) leave columns closer than 8 to an end alone.
  const int32_t work[8] = {1024, 2048, 1024, 2048, 1024, 1024, 1024, 1024};
  int32_t *t = nullptr;
  ASSERT_EQ(bscScaleSmoothGain(work, 4, 2, 1, BscLine{0, 1, -1, 0}, 8, 4, &t), 0);
  // Column 1: xs = 64, left 0, right 1, fx 64; row 0 ys 0.
  EXPECT_EQ(t[1], (128 * (64 * 2048 + 64 * 1024)) >> 14);
  // Row 2: ys = 2 x 2 x 128 / 4 = 128: top row 1 (the last: bottom = top).
  EXPECT_EQ(t[2 * 8 + 1], 1024);
  FreeMemory(t);
  // A vertical line smooths a step along the columns: 1024 over 2048.
  std::vector<int32_t> step(30 * 4);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 4; ++x) step[size_t(y) * 4 + x] = y < 15 ? 1024 : 2048;
  ASSERT_EQ(bscScaleSmoothGain(step.data(), 4, 30, 0, BscLine{1, 0, -2, 1}, 4, 30, &t), 0);
  EXPECT_EQ(t[7 * 4], 1024);  // row 7: too close to the top, unsmoothed
  // Row 14: taps +1..+8 reach 2048 (weights 8 6 4 2 2 2 1 1 = 26).
  EXPECT_EQ(t[14 * 4], (38 * 1024 + 26 * 2048) >> 6);
  EXPECT_EQ(t[22 * 4], 2048);  // row 22 = 30 - 8: unsmoothed
  FreeMemory(t);
}

struct SpreadCase {
  const char *binding;
  double tilt;
  int channels, dpi;
};

class BookScanSpreads : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(BookScanSpreads, FindsTheBindingAndLiftsTheShadow) {
  const SpreadCase c = GetParam();
  std::map<std::string, std::string> keys{{"dpi", std::to_string(c.dpi)},       {"channels", std::to_string(c.channels)},
                                          {"binding", c.binding},                {"tilt", std::to_string(c.tilt)},
                                          {"inch_width", "3.2"},                 {"inch_height", "2.4"}};
  const pagegen::Page shaded = Spread(keys);
  keys["shade"] = "0";
  const pagegen::Page flat = Spread(keys);
  const qvpnm::Image &img = shaded.image;
  const bool vertical = std::string(c.binding) == "vertical";

  // Binding line within 2 work pixels of the truth, in the right family.
  int ww = 0, wh = 0;
  const std::vector<uint8_t> work = WorkImage(img, c.dpi, &ww, &wh);
  BscLine line{};
  ASSERT_EQ(bscDetectBindingLine(work.data(), ww, wh, &line), 0);
  EXPECT_EQ(line.steep, vertical ? 1 : 0);
  double x0, y0, x1, y1;
  ParsePair(shaded.truth.at("line0"), &x0, &y0);
  ParsePair(shaded.truth.at("line1"), &x1, &y1);
  const double f = c.dpi > 100 ? 100.0 / c.dpi : 1.0;
  const int n = vertical ? wh : ww;
  // Two samples fix the line and the first line within 3 pixels of the most
  // samples wins, so its slope may differ a little: 2 pixels at the centre, 3
  // (the support distance) over the central half.
  for (int t : {n / 4, n / 2, 3 * n / 4}) {
    const double limit = t == n / 2 ? 2.0 : 3.0;
    // Truth and detection at the same row (vertical) or column (horizontal).
    if (vertical) {
      const double tx = (x0 + (x1 - x0) * ((t / f - y0) / (y1 - y0))) * f;
      EXPECT_NEAR(double(-int64_t(line.b) * t - line.c) / line.a, tx, limit) << "row " << t;
    } else {
      const double ty = (y0 + (y1 - y0) * ((t / f - x0) / (x1 - x0))) * f;
      EXPECT_NEAR(double(-int64_t(line.a) * t - line.c) / line.b, ty, limit) << "column " << t;
    }
  }

  const Corrected r = Correct(img, c.dpi, BSC_SHADOW_REMOVAL);
  ASSERT_EQ(r.result, 0);
  ASSERT_EQ(r.w, uint32_t(img.width));
  ASSERT_EQ(r.h, uint32_t(img.height));
  double before = 0, after = 0;
  for (size_t i = 0; i < r.out.size(); ++i) {
    before += std::abs(int(img.data[i]) - int(flat.image.data[i]));
    after += std::abs(int(r.out[i]) - int(flat.image.data[i]));
  }
  EXPECT_LE(after, 0.4 * before) << "error " << after / r.out.size() << " from " << before / r.out.size();

  // Paper means along the binding line's direction stay within 6 levels,
  // away from the line itself and the outermost work pixel.
  const double band = 4.0 / f, edge = 2.0 / f;
  const int lines = vertical ? img.width : img.height, along = vertical ? img.height : img.width;
  std::vector<double> sum(lines, 0), count(lines, 0);
  const int ch = img.channels;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const size_t i = (size_t(y) * img.width + x) * ch;
      if (flat.image.data[i + (ch == 3 ? 1 : 0)] < 200) continue;  // text
      if (x < edge || y < edge || x >= img.width - edge || y >= img.height - edge) continue;
      // Distance to the truth line.
      const double d = std::fabs((x1 - x0) * (y0 - y) - (x0 - x) * (y1 - y0)) / std::hypot(x1 - x0, y1 - y0);
      if (d < band) continue;
      const int k = vertical ? x : y;
      sum[k] += r.out[i + (ch == 3 ? 1 : 0)], ++count[k];
    }
  double lo = 255, hi = 0;
  for (int k = 0; k < lines; ++k)
    if (count[k] > along / 4) lo = std::min(lo, sum[k] / count[k]), hi = std::max(hi, sum[k] / count[k]);
  EXPECT_LE(hi - lo, 6.0) << "paper means from " << lo << " to " << hi;
}

std::string SpreadName(const ::testing::TestParamInfo<SpreadCase> &i) {
  const SpreadCase &c = i.param;
  return std::string(c.binding) + (c.tilt < 0 ? "Minus" : "") + std::to_string(int(std::fabs(c.tilt))) + "Deg" +
         (c.channels == 3 ? "Rgb" : "Gray") + std::to_string(c.dpi);
}

INSTANTIATE_TEST_SUITE_P(BookScan, BookScanSpreads,
                         ::testing::Values(SpreadCase{"vertical", 0, 1, 100}, SpreadCase{"vertical", 3, 3, 101},
                                           SpreadCase{"horizontal", 0, 3, 200}, SpreadCase{"horizontal", -3, 1, 300},
                                           SpreadCase{"vertical", -2, 3, 300}, SpreadCase{"horizontal", 2, 1, 101},
                                           SpreadCase{"vertical", 2, 1, 200}, SpreadCase{"horizontal", 0, 3, 100}),
                         SpreadName);

}  // namespace

namespace {

TEST(BookScanEntry, RefusesModesBeforeAnyWork) {
  std::vector<uint8_t> img(40 * 30 * 4, 200);
  const struct {
    long src, des, mode, result;
  } rows[] = {{2, 2, 0, ERR_BADVALUE},  {2, 2, 4, ERR_BADVALUE}, {3, 2, 1, ERR_BADVALUE}, {2, 24, 1, ERR_BADVALUE},
              {2, 4, 2, ERR_BADVALUE},  {2, 8, 2, ERR_BADVALUE}, {1, 1, 1, ERR_BADVALUE}};
  for (const auto &r : rows) {
    uint8_t *out = nullptr;
    uint32_t w = 7, h = 7;
    EXPECT_EQ(BSCBookScanCorrection(img.data(), 40, 30, r.src, r.des, 300, r.mode, &out, &w, &h), r.result)
        << r.src << " " << r.des << " " << r.mode;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(w, 7u);
  }
}

// Without a binding line (nothing to find on a black bed) the source comes back
// converted to the destination mode, whatever the mode bits ask for.
TEST(BookScanEntry, NoBindingLineGivesTheSourceInTheDestinationMode) {
  const int w = 50, h = 40;
  std::vector<uint8_t> rgb(size_t(w) * h * 3, 0);
  rgb[3 * 7 + 0] = 30;  // one pixel on row 0: never sampled
  const struct {
    long des, mode;
    std::vector<uint8_t> first;
  } rows[] = {{4, 1, {30, 0, 0}}, {2, 3, {9}}, {8, 2, {30, 0, 0, 0}}, {16, 1, {0, 30, 0, 0}}};
  for (const auto &r : rows) {
    uint8_t *out = nullptr;
    uint32_t ow = 0, oh = 0;
    ASSERT_EQ(BSCBookScanCorrection(rgb.data(), w, h, 4, r.des, 100, r.mode, &out, &ow, &oh), 0) << r.des;
    EXPECT_EQ(ow, uint32_t(w));
    EXPECT_EQ(oh, uint32_t(h));
    ASSERT_NE(out, nullptr);
    const int bpp = bscBytesPerPixel(r.des);
    EXPECT_EQ(std::vector<uint8_t>(out + 7 * bpp, out + 8 * bpp), r.first) << r.des;
    FreeMemory(out);
  }
  // A gray source is never made colour.
  std::vector<uint8_t> gray(size_t(w) * h, 0);
  uint8_t *out = nullptr;
  uint32_t ow = 0, oh = 0;
  EXPECT_EQ(BSCBookScanCorrection(gray.data(), w, h, 2, 4, 100, 1, &out, &ow, &oh), ERR_BADVALUE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ow, uint32_t(w));  // the size is set before the copy is tried
  // In place: the copy onto the source is skipped.
  out = gray.data();
  EXPECT_EQ(BSCBookScanCorrection(gray.data(), w, h, 2, 2, 300, 1, &out, &ow, &oh), 0);
  EXPECT_EQ(out, gray.data());
}

TEST(BookScanEntry, ShadowRemovalInPlaceAndIntoTheCallersBuffer) {
  const pagegen::Page p =
      Spread({{"dpi", "150"}, {"channels", "3"}, {"inch_width", "3"}, {"inch_height", "2"}});
  const Corrected fresh = Correct(p.image, 150, BSC_SHADOW_REMOVAL);
  ASSERT_EQ(fresh.result, 0);
  EXPECT_NE(fresh.out, p.image.data);
  // The caller's buffer.
  std::vector<uint8_t> mine(p.image.data.size(), 1);
  const Corrected given = Correct(p.image, 150, BSC_SHADOW_REMOVAL, 4, mine.data());
  EXPECT_EQ(given.out, fresh.out);
  // In place, as the backend calls it.
  qvpnm::Image inPlace = p.image;
  uint8_t *out = inPlace.data.data();
  uint32_t w = 0, h = 0;
  ASSERT_EQ(BSCBookScanCorrection(inPlace.data.data(), inPlace.width, inPlace.height, 4, 4, 150, 1, &out, &w, &h), 0);
  EXPECT_EQ(out, inPlace.data.data());
  EXPECT_EQ(inPlace.data, fresh.out);
  // 32-bit destinations carry the same channels, the fourth byte 0.
  const Corrected rgbx = Correct(p.image, 150, BSC_SHADOW_REMOVAL, 8);
  ASSERT_EQ(rgbx.result, 0);
  for (size_t i = 0; i < fresh.out.size() / 3; i += 97) {
    EXPECT_EQ(rgbx.out[4 * i + 1], fresh.out[3 * i + 1]);
    EXPECT_EQ(rgbx.out[4 * i + 3], 0);
  }
}

// A resolution no page can carry leaves no work image: the page comes back as it is.
TEST(BookScanEntry, ResolutionBeyondAnyPageGivesTheCopy) {
  const pagegen::Page p = Spread({{"dpi", "100"}, {"channels", "1"}, {"inch_width", "2"}, {"inch_height", "1"}});
  const Corrected r = Correct(p.image, std::numeric_limits<long>::max(), BSC_SHADOW_REMOVAL | BSC_DEWARP);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, p.image.data);
}

// Pages of a few pixels go through every step without a fault.
TEST(BookScanEntry, TinyPages) {
  const int sizes[][2] = {{1, 1}, {2, 60}, {60, 2}, {3, 3}, {200, 2}, {2, 200}, {40, 17}};
  for (const auto &s : sizes) {
    std::vector<uint8_t> img(size_t(s[0]) * s[1]);
    for (int y = 0; y < s[1]; ++y)
      for (int x = 0; x < s[0]; ++x) img[size_t(y) * s[0] + x] = uint8_t(std::min(230, 20 + 4 * std::abs(x - s[0] / 2) + y % 3));
    for (long dpi : {100L, 300L}) {
      uint8_t *out = nullptr;
      uint32_t w = 0, h = 0;
      EXPECT_EQ(BSCBookScanCorrection(img.data(), s[0], s[1], 2, 2, dpi, 3, &out, &w, &h), 0) << s[0] << "x" << s[1];
      EXPECT_NE(out, nullptr);
      FreeMemory(out);
    }
  }
}

// The export hands the page to the worker in place and reports its size.
TEST(BookScanEntry, ExportCorrectsThePage) {
  const pagegen::Page p = Spread({{"dpi", "200"}, {"channels", "1"}, {"inch_width", "3"}, {"inch_height", "2"}});
  const Corrected fresh = Correct(p.image, 200, BSC_SHADOW_REMOVAL);
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.SamplePerPixel = 1;
  ni.InImage.Pixel = uint32_t(p.image.width);
  ni.InImage.Line = uint32_t(p.image.height);
  ni.InImage.BytesPerLine = uint32_t(p.image.width);
  ni.InImage.XRes = ni.InImage.YRes = 200;
  qvpnm::Image page = p.image;
  void *des = page.data.data();
  long status = 1;
  ASSERT_EQ(BookScanCorrection(page.data.data(), &des, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(des, page.data.data());
  EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), uint32_t(p.image.width));
  EXPECT_EQ(page.data, fresh.out);
  // A colour mode with 8-bit pixels describes a buffer a third of what an RGB page needs.
  ni.InImage.ScanMode = NI_MODE_RGB;
  des = nullptr;
  EXPECT_EQ(BookScanCorrection(page.data.data(), &des, &ni, nullptr, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_BITSUNSUPPORTED);
  EXPECT_EQ(des, nullptr);
}

// Every allocation failing in turn: a message code, the output pointer as it
// stood, and no block left behind.
TEST(BookScanEntry, EachFailedAllocationLeavesNothingBehind) {
  const pagegen::Page p =
      Spread({{"dpi", "150"}, {"channels", "3"}, {"inch_width", "3"}, {"inch_height", "2"}});
  const struct {
    long mode, des;
  } cases[] = {{BSC_SHADOW_REMOVAL, 4}, {BSC_SHADOW_REMOVAL, 8}, {BSC_DEWARP, 4}, {BSC_SHADOW_REMOVAL | BSC_DEWARP, 16}};
  for (const auto &c : cases) {
    bool finished = false;
    for (int failAt = 0; failAt < 64 && !finished; ++failAt) {
      qvtest::FailingHeap heap(failAt);
      ASSERT_TRUE(heap.installed());
      uint8_t *out = nullptr;
      uint32_t w = 0, h = 0;
      const long r = BSCBookScanCorrection(p.image.data.data(), p.image.width, p.image.height, 4, c.des, 150, c.mode,
                                           &out, &w, &h);
      finished = heap.allocs() <= failAt;
      if (r == 0) {
        EXPECT_NE(out, nullptr);
        FreeMemory(out);
      } else {
        EXPECT_EQ(r, ERR_LOWMEMORY) << c.mode << " " << failAt;
        EXPECT_EQ(out, nullptr) << c.mode << " " << failAt;
      }
      EXPECT_EQ(heap.live(), 0) << c.mode << " " << c.des << " " << failAt;
    }
    EXPECT_TRUE(finished) << c.mode;
  }
}

}  // namespace
