#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cdc/CDCEngine.h"
#include "testing/CdcSupport.h"

namespace {

TEST(CDCResizeInfo, Sizes) {
  struct Case {
    int w, h, h2, kept;
    float fx, fy;
    int result, ow, oh, oh2, okept;
  } cases[] = {
      {2550, 3300, 3300, 10, 3, 3, 1, 850, 1100, 1100, 4},
      {1000, 1000, 500, 0, 1, 1, 1, 999, 999, 499, 0},
      // 1.5: steps of 6144/4096; the last sample's right neighbour stays inside.
      {300, 301, 301, 3, 1.5f, 1.5f, 1, 200, 200, 200, 3},
      {2, 2, 2, 0, 3, 3, -7, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    int ow = -1, oh = -1, oh2 = -1, ok = -1;
    EXPECT_EQ(cdcGetResizeInfo(c.w, c.h, c.h2, c.kept, &ow, &oh, c.fx, c.fy, &oh2, &ok), c.result) << c.w;
    EXPECT_EQ(ow, c.ow) << c.w;
    EXPECT_EQ(oh, c.oh) << c.w;
    EXPECT_EQ(oh2, c.oh2) << c.w;
    EXPECT_EQ(ok, c.okept) << c.w;
  }
  int ow, oh;
  EXPECT_EQ(cdcGetResizeInfo(100, 100, 100, 0, &ow, &oh, 0.009f, 1, nullptr, nullptr), -2);
}

// Reduces a packed page to its working size; the working image of a flat
// page keeps the page's value in every pixel order.
TEST(CDCResize, FlatPageKeepsItsValueInEveryOrder) {
  auto gray = cdctest::Scan({{"width", "90"}, {"height", "60"}, {"plate", "gray"}});
  auto tinted = cdctest::Scan({{"width", "90"}, {"height", "60"}, {"plate", "tinted"}, {"channels", "3"}});
  const int lumTinted = (306 * 200 + 601 * 222 + 116 * 176) >> 10;
  struct Case {
    const qvpnm::Image *img;
    int bpp, seq, lum;
  } cases[] = {{&gray.image, 1, 0, 128},    {&tinted.image, 3, 0, lumTinted}, {&tinted.image, 3, 3, lumTinted},
               {&tinted.image, 4, 2, lumTinted}, {&tinted.image, 4, 4, lumTinted}, {&tinted.image, 4, 5, lumTinted}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bpp) + "/" + std::to_string(c.seq));
    auto p = cdctest::Pack(*c.img, c.bpp, c.seq, 3);
    int ow, oh;
    ASSERT_EQ(cdcGetResizeInfo(90, 60, 60, 0, &ow, &oh, 3, 3, nullptr, nullptr), 1);
    std::vector<uint8_t> lum(size_t(ow * oh), 0), rgb(size_t(ow * oh * 3), 0), chr(size_t(ow * oh), 0);
    ASSERT_EQ(cdcResize(p.data.data(), nullptr, lum.data(), 8, c.bpp, c.seq, 3, 3, 90, 60, p.stride, ow, oh, ow, 100), 1);
    ASSERT_EQ(cdcResizeRGB(p.data.data(), nullptr, rgb.data(), 8, c.bpp, c.seq, 3, 3, 90, 60, p.stride, ow, oh, ow * 3,
                           100),
              1);
    for (uint8_t v : lum) ASSERT_EQ(v, c.lum);
    const uint8_t want[3] = {uint8_t(c.bpp == 1 ? 128 : 200), uint8_t(c.bpp == 1 ? 128 : 222),
                             uint8_t(c.bpp == 1 ? 128 : 176)};
    for (size_t i = 0; i < rgb.size(); i++) ASSERT_EQ(rgb[i], want[i % 3]) << i;
    if (c.bpp > 1) {
      ASSERT_EQ(cdcResizeChrominance(p.data.data(), nullptr, chr.data(), 0, 0, 8, 3, 3, c.bpp, c.seq, 90, 60, p.stride,
                                     ow, oh, ow, 100),
                1);
      const int cb = (-172 * 200 - 338 * 222 + 510 * 176) >> 10, cr = (512 * 200 - 429 * 222 - 82 * 176) >> 10;
      int k = cb * cb + cr * cr, root = 0;
      while ((root + 1) * (root + 1) <= k) root++;
      for (uint8_t v : chr) ASSERT_EQ(v, root);
    }
  }
}

TEST(CDCResize, ChrominanceOfGrayLeavesTheOutputAlone) {
  std::vector<uint8_t> src(30 * 30, 9), dst(10 * 10, 77);
  EXPECT_EQ(cdcResizeChrominance(src.data(), nullptr, dst.data(), 0, 0, 8, 3, 3, 1, 0, 30, 30, 30, 9, 9, 10, 100), 1);
  for (uint8_t v : dst) EXPECT_EQ(v, 77);
  EXPECT_EQ(cdcResizeChrominance(src.data(), nullptr, nullptr, 0, 0, 8, 3, 3, 3, 0, 10, 30, 30, 9, 9, 10, 100), -2);
  EXPECT_EQ(cdcResize(src.data(), nullptr, dst.data(), 16, 1, 0, 3, 3, 30, 30, 30, 9, 9, 10, 100), -4);
  EXPECT_EQ(cdcResize(src.data(), nullptr, dst.data(), 8, 1, 0, 3, 3, 30, 30, 30, 9, 0, 10, 100), -2);
  EXPECT_EQ(cdcResize(src.data(), nullptr, dst.data(), 8, 2, 0, 3, 3, 30, 30, 30, 9, 9, 10, 100), -2);
}

// Saturated colours against the largest white-balance offsets: the sum of
// squares runs past the square-root table, which reads its last entry.
TEST(CDCResize, SaturatedColoursStayInsideTheRootTable) {
  const uint8_t colours[][3] = {{0, 0, 255}, {255, 0, 0}, {0, 255, 0}, {255, 0, 255}};
  for (const auto &c : colours) {
    std::vector<uint8_t> src;
    for (int i = 0; i < 12 * 12; i++) src.insert(src.end(), c, c + 3);
    for (int off : {128, -127}) {
      std::vector<uint8_t> chr(16, 0), lum(16, 0), chr2(16, 0);
      ASSERT_EQ(cdcResizeChrominance(src.data(), nullptr, chr.data(), off, off, 8, 3, 3, 3, 0, 12, 12, 36, 4, 4, 4, 100),
                1);
      std::vector<uint8_t *> rows;
      for (int y = 0; y < 12; y++) rows.push_back(src.data() + y * 36);
      ASSERT_EQ(cdcResizeFromTwoInputs_2D(1, nullptr, rows.data(), nullptr, lum.data(), nullptr, chr2.data(), nullptr, 0,
                                          nullptr, nullptr, nullptr, nullptr, off, off, 8, 3, 0, 12, 0, 12, 36, 3, 3,
                                          4, 100, 3, 3),
                1);
      for (uint8_t v : chr) EXPECT_LE(v, 182);
      EXPECT_LE(chr2[0], 182);
    }
  }
}

// Joining kept lines to a strip gives the working images of the same lines
// reduced as one image.
TEST(CDCResize, JoinedKeptLinesEqualOneImage) {
  auto page = cdctest::Scan({{"width", "300"}, {"height", "240"}, {"plate", "tinted"}, {"noise", "30"},
                             {"channels", "3"}, {"doc_x", "40"}, {"doc_y", "30"}, {"doc_w", "200"}, {"doc_h", "150"}});
  for (int bpp : {1, 3, 4}) {
    SCOPED_TRACE(bpp);
    const int seq = bpp == 4 ? 4 : 3;
    auto p = cdctest::Pack(page.image, bpp, bpp == 1 ? 0 : seq);
    const int kept = 30, strip = 210;
    int ow, oh;
    ASSERT_EQ(cdcGetResizeInfo(300, 240, 240, 0, &ow, &oh, 3, 3, nullptr, nullptr), 1);
    std::vector<uint8_t> whole(size_t(ow * oh)), joined(size_t(ow * oh)), comp(size_t(ow * oh)),
        chrWhole(size_t(ow * oh)), chrJoined(size_t(ow * oh));
    std::vector<int> zero(300, 0);
    ASSERT_EQ(cdcResize(p.data.data(), nullptr, whole.data(), 8, bpp, bpp == 1 ? 0 : seq, 3, 3, 300, 240, p.stride,
                        ow, oh, ow, 100),
              1);
    std::vector<uint8_t> scratch(size_t(ow * oh));
    ASSERT_EQ(cdcResizeFromTwoInputs(1, nullptr, p.data.data(), nullptr, scratch.data(), nullptr, chrWhole.data(),
                                     nullptr, 0, nullptr, nullptr, nullptr, nullptr, 3, -2, 8, bpp,
                                     bpp == 1 ? 0 : seq, 300, 0, 240, p.stride, ow, oh, ow, 100, 3, 3),
              1);
    std::vector<uint8_t> lumTwo(size_t(ow * oh));
    ASSERT_EQ(cdcResizeFromTwoInputs(1, nullptr, p.data.data(), nullptr, lumTwo.data(), nullptr, chrWhole.data(),
                                     nullptr, 0, nullptr, nullptr, nullptr, nullptr, 3, -2, 8, bpp,
                                     bpp == 1 ? 0 : seq, 300, 0, 240, p.stride, ow, oh, ow, 100, 3, 3),
              1);
    ASSERT_EQ(cdcResizeFromTwoInputs_2D(1, p.data.data(), p.rows.data() + kept, nullptr, joined.data(), comp.data(),
                                        chrJoined.data(), zero.data(), 0, nullptr, nullptr, nullptr, nullptr, 3, -2, 8,
                                        bpp, bpp == 1 ? 0 : seq, 300, kept, strip, p.stride, ow, oh, ow, 100, 3, 3),
              1);
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(lumTwo, whole);
    EXPECT_EQ(comp, whole);  // no compensation
    if (bpp > 1) {
      EXPECT_EQ(chrJoined, chrWhole);
    }
  }
}

TEST(CDCResize, CompensationVerticalPairAndMissingFirstInput) {
  // Gray strip, rows of value 10·row; the second input only.
  std::vector<uint8_t> src(8 * 10);
  for (int y = 0; y < 10; y++) memset(src.data() + y * 8, 10 * y + 10, 8);
  std::vector<uint8_t *> rows;
  for (int y = 0; y < 10; y++) rows.push_back(src.data() + y * 8);
  std::vector<int> comp(8, -100);
  comp[2] = 200;
  std::vector<uint8_t> lum(8 * 15, 0), cmp(8 * 15, 0);
  // No first input but five first lines: the joined image starts with five copies of the strip's first row.
  ASSERT_EQ(cdcResizeFromTwoInputs_2D(0, nullptr, rows.data(), nullptr, lum.data(), cmp.data(), nullptr, comp.data(),
                                      1, nullptr, nullptr, nullptr, nullptr, 0, 0, 8, 1, 0, 8, 5, 10, 8, 8, 14, 8, 100,
                                      1, 1),
            1);
  for (int y = 0; y < 5; y++) EXPECT_EQ(lum[size_t(y * 8)], 10) << y;
  EXPECT_EQ(lum[5 * 8], 15);  // joined rows 5 and 6: the strip's 10 and 20
  EXPECT_EQ(cmp[0], 0);       // (10 + 10 - 200) >> 1 clamps at 0
  EXPECT_EQ(cmp[2], 210);     // (10 + 10 + 400) >> 1
  // Column arrays are reduced with the vertical pair.
  std::vector<int> a(8), b(8), ar(8, -1), br(8, -1);
  for (int i = 0; i < 8; i++) {
    a[size_t(i)] = i;
    b[size_t(i)] = 100 + i;
  }
  std::vector<uint8_t> lum2(4 * 5);
  ASSERT_EQ(cdcResizeFromTwoInputs(0, nullptr, src.data(), nullptr, lum2.data(), nullptr, nullptr, nullptr, 1,
                                   a.data(), ar.data(), b.data(), br.data(), 0, 0, 8, 1, 0, 8, 0, 10, 8, 4, 4, 4, 100, 2,
                                   2),
            1);
  EXPECT_EQ(ar[3], 6);
  EXPECT_EQ(br[1], 102);
}

TEST(CDCResize, SubstituteInfrared) {
  std::vector<uint8_t> lum = {10, 200, 30, 40, 50, 60}, chr = {0, 90, 0, 0, 0, 0}, out(6, 7);
  EXPECT_EQ(cdcConvertImageIntoIRImage(1, lum.data(), chr.data(), out.data(), 8, 2, 2, 1, 2, 100, 80), 1);
  EXPECT_EQ(out, (std::vector<uint8_t>{245, 0, 225, 215, 205, 195}));
  EXPECT_EQ(cdcConvertImageIntoIRImage(0, lum.data(), nullptr, out.data(), 16, 2, 2, 0, 2, 100, 80), -4);
  EXPECT_EQ(cdcConvertImageIntoIRImage(1, lum.data(), nullptr, out.data(), 8, 2, 2, 0, 2, 100, 80), -2);
  EXPECT_EQ(cdcConvertImageIntoIRImage(0, lum.data(), nullptr, out.data(), 8, 0, 2, 0, 2, 100, 80), -2);
}

}  // namespace
