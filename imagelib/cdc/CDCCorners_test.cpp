// Corner detection, templates, shape check and fill; the corner-fill entry on
// generated cards.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "PageGen.h"
#include "cdc/CDCCorners.h"
#include "cdc/CDCFillCorner.h"
#include "cdc/testing/CdcSupport.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "toolkit/testing/MagickCheck.h"

namespace {

using cdctest::Entry;

// Profile storage with m entries before index 0 and after r - 1.
struct Profile {
  Profile(int r, int m) : m_(m), v(size_t(r) + 2 * size_t(m), -7) {}
  int *at0() { return v.data() + m_; }
  int m_;
  std::vector<int> v;
};

TEST(CDCCorners, ADarkQuarterOfTheCornerIsNoCorner) {
  // 300 dpi, r 60, m 16: 20 of the 60 columns stay dark to the depth limit.
  const int W = 200, H = 200, r = 60, m = 16;
  std::vector<uint8_t> img(size_t(W) * H, 220);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < 20; x++) img[size_t(y) * W + x] = 10;
  Profile p(r, m);
  int detected = 7;
  const CdcCornerImage corner1{img.data(), 1, nullptr, W, H, 1, W, 300, 300};
  ASSERT_EQ(cdcDetectCornerOfImage(&detected, 0, p.at0(), &corner1, r, m, r, m), 1);
  EXPECT_EQ(detected, 0);
  for (int v : p.v) EXPECT_EQ(v, 0);
  // 10 dark columns (17 %) are a corner.
  for (int y = 0; y < H; y++)
    for (int x = 10; x < 20; x++) img[size_t(y) * W + x] = 220;
  const CdcCornerImage corner2{img.data(), 1, nullptr, W, H, 1, W, 300, 300};
  ASSERT_EQ(cdcDetectCornerOfImage(&detected, 0, p.at0(), &corner2, r, m, r, m), 1);
  EXPECT_EQ(detected, 1);
}

TEST(CDCCorners, ABrightFirstRowGivesProfileZero) {
  const int W = 200, H = 200, r = 60, m = 16;
  std::vector<uint8_t> img(size_t(W) * H * 3, 230);
  Profile p(r, m);
  int detected = 0;
  const int off[4] = {0, 1, 2, 3};
  const CdcCornerImage corner3{img.data(), 3, off, W, H, 3, W * 3, 300, 300};
  ASSERT_EQ(cdcDetectCornerOfImage(&detected, 1, p.at0(), &corner3, r, m, r, m), 1);
  EXPECT_EQ(detected, 1);
  for (int i = 0; i < r; i++) EXPECT_EQ(p.at0()[i], 0) << i;
  // A dark run of 12 rows above the document: the profile says 12.
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < W * 3; x++) img[size_t(y) * W * 3 + x] = 20;
  const CdcCornerImage corner4{img.data(), 3, off, W, H, 3, W * 3, 300, 300};
  ASSERT_EQ(cdcDetectCornerOfImage(&detected, 0, p.at0(), &corner4, r, m, r, m), 1);
  EXPECT_EQ(p.at0()[30], 12);
  // Too small an image for the corner area.
  const CdcCornerImage corner5{img.data(), 3, off, 80, H, 3, W * 3, 300, 300};
  EXPECT_EQ(cdcDetectCornerOfImage(&detected, 0, p.at0(), &corner5, r, m, r, m), -2);
}

TEST(CDCCorners, ADarkBorderStripSwitchesBothCornersOff) {
  // 20 lines along a side of 100 pixels; the first k lines dark.
  struct Case {
    int darkLines;
    int expectOn;
  } cases[] = {{18, 0}, {20, 0}, {17, 1}, {0, 1}};
  for (const Case &c : cases) {
    std::vector<uint8_t> img(100 * 40, 200);
    for (int y = 0; y < c.darkLines; y++)
      for (int x = 0; x < 100; x++) img[size_t(y) * 100 + x] = 30;
    int a = 1, b = 1;
    const CdcBorderBand band{img.data(), 1, nullptr, 20, 100, 100, 1};
    ASSERT_EQ(cdcCheckBorderColor(&a, &b, &band, 0.8, 18, 85), 1);
    EXPECT_EQ(a, c.expectOn) << c.darkLines;
    EXPECT_EQ(b, c.expectOn) << c.darkLines;
  }
}

TEST(CDCCorners, AStraightCutMatchesTheCutTemplateARisingProfileDoesNot) {
  const int r = 48, m = 20, R = 300;
  Profile prof(r, m), tmpl(r, m);
  for (int i = -m; i < r + m; i++) prof.at0()[i] = 0;
  for (int i = 0; i < r; i++) prof.at0()[i] = std::max(0, 40 - (40 * i) / 36);
  ASSERT_EQ(cdcCreateCornerFilter(2, tmpl.at0(), prof.at0(), r, m, r, 12, 12), 1);
  int mark = 0;
  const CdcCornerMatch near{1.0, 3, 3, std::min(18, m), std::min(18, m), 3, 3, 70, 80};
  ASSERT_EQ(cdcCheckCorner(&mark, 2, prof.at0(), r, r, tmpl.at0(), &near), 1);
  EXPECT_EQ(mark, 1);
  // Rising towards the middle: refused by the falling-profile test.
  for (int i = 0; i < r; i++) prof.at0()[i] = i < r / 2 ? 5 + i : 5 + r - i;
  ASSERT_EQ(cdcCreateCornerFilter(2, tmpl.at0(), prof.at0(), r, m, r, 12, 12), 1);
  const CdcCornerMatch wide{1.0, 3, 3, 18, 18, 3, 3, 70, 80};
  ASSERT_EQ(cdcCheckCorner(&mark, 2, prof.at0(), r, r, tmpl.at0(), &wide), 1);
  EXPECT_EQ(mark, 0);
  (void)R;
  EXPECT_EQ(cdcCreateCornerFilter(3, tmpl.at0(), prof.at0(), r, m, r, 12, 12), -2);
}

TEST(CDCCorners, OutOfDocumentCornersOfTheMask) {
  const int W = 400, H = 300;
  std::vector<uint8_t> mask(size_t(W) * H, 255);
  int flag = 5;
  // Legs below one pixel.
  EXPECT_EQ(cdcDetectOutOfDocumentCorners(&flag, mask.data(), W, H, W, 0, 0.8, 57), 1);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(cdcDetectOutOfDocumentCorners(&flag, nullptr, W, H, W, 57, 0.8, 57), -2);
  // Bottom-right cut with legs of 0.7 inch at 100 dpi; a = b = 57.
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      if ((W - 1 - x) + (H - 1 - y) < 70) mask[size_t(y) * W + x] = y % 2;
  EXPECT_EQ(cdcDetectOutOfDocumentCorners(&flag, mask.data(), W, H, W, 57, 0.8, 57), 1);
  EXPECT_EQ(flag, 1);
  // A background-like code (3) is document for this test.
  for (auto &v : mask)
    if (v < 2) v = 3;
  EXPECT_EQ(cdcDetectOutOfDocumentCorners(&flag, mask.data(), W, H, W, 57, 0.8, 57), 1);
  EXPECT_EQ(flag, 0);
}

// --- The corner-fill entry -------------------------------------------------

qvpnm::Image Card(const std::string &corners, int channels, long dpi = 300, bool mask = false, double hIn = 2.13) {
  pagegen::Page p;
  std::string err;
  EXPECT_TRUE(pagegen::Generate("cdc_cornercard",
                                pagegen::Args({{"corners", corners},
                                               {"channels", std::to_string(channels)},
                                               {"dpi", std::to_string(dpi)},
                                               {"h_in", std::to_string(hIn)},
                                               {"mask", mask ? "1" : "0"}}),
                                &p, &err))
      << err;
  return p.image;
}

struct FillResult {
  long message = 0, status = 0;
  std::vector<uint8_t> out;
};

FillResult RunFill(const qvpnm::Image &img, long type, long fixed = 0, double range = 0.16) {
  FillResult r;
  const long bits = img.channels * 8;
  uint8_t *dst = nullptr;
  r.message =
      cdcFillCorner(type, fixed,
                    Entry({img.data.data(), bits, img.channels == 3 ? 1 : 0, range, range, range, range,
                           img.channels == 3 ? 1 : 0, img.width, img.height, long(img.stride()), 0, 0, 300, 300}),
                    &dst, 250, 10, 10, &r.status);
  if (dst) r.out.assign(dst, dst + img.stride() * size_t(img.height));
  FreeMemory(dst);
  return r;
}

// Share of the plate pixels of each corner that took the fill colour.
std::vector<double> FilledShare(const qvpnm::Image &truth, const std::vector<uint8_t> &out, int channels) {
  std::vector<long> miss(4, 0), hit(4, 0);
  const int W = truth.width, H = truth.height;
  const uint8_t gray = uint8_t(std::lround(0.299 * 250 + 0.587 * 10 + 0.114 * 10));
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      if (!truth.row(y)[x]) continue;
      const int c = (x >= W / 2) + 2 * (y >= H / 2);
      miss[c]++;
      const uint8_t *p = out.data() + (size_t(y) * W + x) * channels;
      if (channels == 1 ? p[0] == gray : (p[0] == 250 && p[1] == 10 && p[2] == 10)) hit[c]++;
    }
  std::vector<double> share(4, -1);
  for (int c = 0; c < 4; c++)
    if (miss[c]) share[c] = double(hit[c]) / miss[c];
  return share;
}

// Outside the four corner squares (0.16 inch at 300 dpi, 48 pixels) nothing
// changes: ImageMagick counts no differing pixel.
void ExpectRestUnchanged(const qvpnm::Image &in, const std::vector<uint8_t> &out) {
  qvpnm::Image a = in, b = in;
  b.data = out;
  const int s = 48 + 2;
  for (qvpnm::Image *im : {&a, &b})
    for (int y = 0; y < im->height; y++)
      for (int x = 0; x < im->width; x++)
        if ((x < s || x >= im->width - s) && (y < s || y >= im->height - s))
          for (int c = 0; c < im->channels; c++) im->row(y)[x * im->channels + c] = 0;
  magick_check::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string fa = dir.File("a.pnm"), fb = dir.File("b.pnm");
  ASSERT_TRUE(qvpnm::Write(fa, a));
  ASSERT_TRUE(qvpnm::Write(fb, b));
  auto r = qvtest::runTool({"compare", "-metric", "AE", fa, fb, "null:"});
  EXPECT_EQ(r.err, "0");
}

TEST(CDCFillCornerCards, EachTypeFillsTheCornersItAccepts) {
  if (!qvtest::haveTool("compare")) GTEST_SKIP() << "ImageMagick compare missing";
  // At the 0.16-inch corner range the round and the straight-cut templates
  // both accept round corners and cuts alike (their shift search is wide), so
  // the types differ in the two-mark rule: marks on one side fill those
  // corners, marks on a diagonal (a skewed page) fill nothing.
  struct Case {
    const char *corners;
    long type;
    bool filled[4];
  } cases[] = {
      {"round:0.12,round:0.12,square,square", 1, {true, true, false, false}},
      {"square,cut:0.13x0.1,square,cut:0.1x0.13", 2, {false, true, false, true}},
      {"round:0.12,square,square,round:0.12", 1, {false, false, false, false}},
      {"cut:0.1,square,square,cut:0.1", 2, {false, false, false, false}},
      {"round:0.12,cut:0.13x0.1,square,cut:0.1", 0, {true, true, false, true}},
      {"round:0.12,round:0.1,cut:0.13x0.1,cut:0.1", 1, {true, true, true, true}},
  };
  for (int channels : {3, 1}) {
    for (const Case &c : cases) {
      if (channels == 1 && c.type != 0) continue;  // gray takes the same road
      SCOPED_TRACE(std::string(c.corners) + " type " + std::to_string(c.type) + " channels " +
                   std::to_string(channels));
      const qvpnm::Image card = Card(c.corners, channels), truth = Card(c.corners, channels, 300, true);
      FillResult r = RunFill(card, c.type);
      ASSERT_EQ(r.message, 0);
      ASSERT_EQ(r.status, 0);
      const auto share = FilledShare(truth, r.out, channels);
      for (int k = 0; k < 4; k++) {
        if (share[k] < 0) continue;  // a square corner: nothing to fill
        if (c.filled[k])
          EXPECT_GE(share[k], 0.95) << "corner " << k;
        else
          EXPECT_EQ(share[k], 0.0) << "corner " << k;
      }
      ExpectRestUnchanged(card, r.out);
    }
  }
}

TEST(CDCFillCornerCards, TornCornersAreFilledByTypeZero) {
  const std::string torn = "torn:0.14x0.11,square,square,torn:0.12x0.12";
  const qvpnm::Image card = Card(torn, 3), truth = Card(torn, 3, 300, true);
  FillResult r = RunFill(card, 0);
  ASSERT_EQ(r.status, 0);
  const auto share = FilledShare(truth, r.out, 3);
  EXPECT_GE(share[0], 0.95);
  EXPECT_GE(share[3], 0.95);
  // The fixed shape detects but paints nothing.
  FillResult fixed = RunFill(card, 0, 1);
  EXPECT_EQ(fixed.message, 0);
  EXPECT_EQ(fixed.status, 0);
  EXPECT_EQ(fixed.out, card.data);
}

// --- The entry's table -----------------------------------------------------

// The page record counts in long; the corner search counts in int, so a
// larger page is refused before any byte is touched.
TEST(CDCFillCornerCards, PagesBeyondIntAreRefused) {
  if (sizeof(long) <= sizeof(int)) GTEST_SKIP() << "long holds no more than int here";
  std::vector<uint8_t> pixels(64 * 3, 90);
  const std::vector<uint8_t> before = pixels;
  const long tooLarge = static_cast<long>(int64_t{INT_MAX} + 1);
  const CDCCornerRanges ranges{0.16, 0.16, 0.16, 0.16};
  const CDCFillColor fill{255, 255, 255, 0};
  for (const bool wide : {true, false}) {
    CDCInPlacePage page{};
    page.pImage = pixels.data();
    page.nBitsPerSample = 8;
    page.nSamples = 3;
    page.lChannelSeq = 1;
    page.lWidth = wide ? tooLarge : 8;
    page.lHeight = wide ? 8 : tooLarge;
    page.lBytesPerLine = 24;
    page.lResolutionX = page.lResolutionY = 300;
    EXPECT_EQ(PMFillCorner(0, 0, &page, &ranges, &fill), CDC_ERR_PARAM) << (wide ? "width" : "height");
  }
  EXPECT_EQ(pixels, before);
}

TEST(CDCFillCornerEntry, FormatsRangesAndCards) {
  const qvpnm::Image card = Card("cut:0.15,square,square,square", 3);
  const qvpnm::Image card200 = Card("square,square,square,square", 3, 300, false, 1.42);
  const qvpnm::Image card290 = Card("square,square,square,square", 3, 300, false, 2.06);
  const long W = card.width, H = card.height, bpl = long(card.stride());
  long status = 1;
  uint8_t *dst = nullptr;
  // All ranges 0: a converted copy (RGB to BGR).
  ASSERT_EQ(cdcFillCorner(0, 0, Entry({card.data.data(), 24, 1, 0, 0, -1, 0, 3, W, H, bpl, 0, 0, 300, 300}), &dst, 0, 0,
                          0, &status),
            0);
  EXPECT_EQ(status, 0);
  ASSERT_NE(dst, nullptr);
  bool swapped = true;
  for (long i = 0; i < W * H && swapped; i++)
    swapped = dst[3 * i] == card.data[3 * i + 2] && dst[3 * i + 2] == card.data[3 * i];
  EXPECT_TRUE(swapped);
  FreeMemory(dst);
  dst = nullptr;
  // 24 bits with order 0 refused; order 2 gives 32-bit pixels.
  EXPECT_EQ(cdcFillCorner(0, 0, Entry({card.data.data(), 24, 1, 0.16, 0.16, 0.16, 0.16, 0, W, H, bpl, 0, 0, 300, 300}),
                          &dst, 0, 0, 0, &status),
            -4002);
  EXPECT_EQ(status, -1006);
  EXPECT_EQ(dst, nullptr);
  ASSERT_EQ(cdcFillCorner(0, 0, Entry({card.data.data(), 24, 1, 0.16, 0.16, 0.16, 0.16, 2, W, H, bpl, 0, 0, 300, 300}),
                          &dst, 0, 0, 0, &status),
            0);
  ASSERT_NE(dst, nullptr);
  EXPECT_EQ(dst[4 * (H / 2 * W + W / 2) + 1], card.data[3 * (H / 2 * W + W / 2) + 1]);
  FreeMemory(dst);
  dst = nullptr;
  // A set row length that holds the source's but not the output's pixels.
  EXPECT_EQ(
      cdcFillCorner(0, 0, Entry({card.data.data(), 24, 1, 0.16, 0.16, 0.16, 0.16, 2, W, H, bpl, 1, bpl, 300, 300}),
                    &dst, 0, 0, 0, &status),
      -4003);
  EXPECT_EQ(dst, nullptr);
  // 300 x 200 dpi: refused, nothing left allocated; 300 x 290 is a card.
  EXPECT_EQ(
      cdcFillCorner(
          0, 0, Entry({card200.data.data(), 24, 1, 0.16, 0.16, 0.16, 0.16, 1, W, card200.height, bpl, 0, 0, 300, 200}),
          &dst, 0, 0, 0, &status),
      -4002);
  EXPECT_EQ(status, -1014);
  EXPECT_EQ(dst, nullptr);
  EXPECT_EQ(
      cdcFillCorner(
          0, 0, Entry({card290.data.data(), 24, 1, 0.16, 0.16, 0.16, 0.16, 1, W, card290.height, bpl, 0, 0, 300, 290}),
          &dst, 0, 0, 0, &status),
      0);
  EXPECT_EQ(status, 0);
  FreeMemory(dst);
  dst = nullptr;
  EXPECT_EQ(cdcFillCorner(0, 0, Entry({card.data.data(), 24, 1, 0.16, 0.16, 0.16, 0.16, 1, W, H, bpl, 0, 0, 300, 300}),
                          nullptr, 0, 0, 0, &status),
            -4003);
  EXPECT_EQ(status, -1013);
}

TEST(CDCFillCornerEntry, CardAspectPagesAndTheirWorkingResolution) {
  // 5 x 3 inches at 300 dpi is no card size but has the aspect: R = 436, so a
  // cut of 60-pixel legs lies inside the 70-pixel corner (at R 300: 48).
  pagegen::Page p, t;
  const pagegen::Args args({{"w_in", "5"}, {"h_in", "3"}, {"channels", "1"}, {"corners", "cut:0.2,square,square,square"}});
  pagegen::Args margs = args;
  margs.Set("mask", "1");
  ASSERT_TRUE(pagegen::Generate("cdc_cornercard", args, &p));
  ASSERT_TRUE(pagegen::Generate("cdc_cornercard", margs, &t));
  FillResult r = RunFill(p.image, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_GE(FilledShare(t.image, r.out, 1)[0], 0.95);
  // A4 at 100 dpi passes the aspect test; letter does not and stays as it was.
  struct Case {
    const char *w, *h;
    long status;
  } cases[] = {{"8.27", "11.69", 0}, {"8.5", "11", -1024}};
  for (const Case &c : cases) {
    pagegen::Page page;
    ASSERT_TRUE(pagegen::Generate("cdc_cornercard",
                                  pagegen::Args({{"w_in", c.w}, {"h_in", c.h}, {"dpi", "100"}, {"channels", "1"}}),
                                  &page));
    uint8_t *dst = nullptr;
    long status = 1;
    EXPECT_EQ(cdcFillCorner(0, 0,
                            Entry({page.image.data.data(), 8, 0, 0.16, 0.16, 0.16, 0.16, 0, page.image.width,
                                   page.image.height, page.image.width, 0, 0, 100, 100}),
                            &dst, 0, 0, 0, &status),
              0);
    EXPECT_EQ(status, c.status) << c.w;
    ASSERT_NE(dst, nullptr);
    if (c.status) {
      EXPECT_TRUE(std::equal(page.image.data.begin(), page.image.data.end(), dst));
    }
    FreeMemory(dst);
  }
}

TEST(CDCFillCornerEntry, InPlaceShrinkConvertsThroughASeparateBuffer) {
  // 32-bit RGBA in place to 24-bit RGB: rows shrink and overlap their source.
  const qvpnm::Image card = Card("square,square,square,square", 3);
  auto p = cdctest::Pack(card, 4, 2);
  uint8_t *dst = p.data.data();
  long status = 1;
  ASSERT_EQ(cdcFillCorner(
                0, 0, Entry({p.data.data(), 32, 2, 0, 0, 0, 0, 1, card.width, card.height, p.stride, 0, 0, 300, 300}),
                &dst, 0, 0, 0, &status),
            0);
  EXPECT_EQ(dst, p.data.data());
  EXPECT_TRUE(std::equal(card.data.begin(), card.data.end(), p.data.begin()));
  // Growing in place is refused.
  auto q = cdctest::Pack(card, 3, 1);
  dst = q.data.data();
  EXPECT_EQ(cdcFillCorner(
                0, 0, Entry({q.data.data(), 24, 1, 0, 0, 0, 0, 2, card.width, card.height, q.stride, 0, 0, 300, 300}),
                &dst, 0, 0, 0, &status),
            -4003);
}

}  // namespace
