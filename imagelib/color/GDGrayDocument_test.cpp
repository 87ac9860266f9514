// Gray document correction: the S-curve, the percentile count, the level rules
// on small histograms, and whole generated pages through the exported
// GrayQuality against an independent numpy reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "support/RunTool.h"
#include "color/GDGrayDocument.h"
#include "color/testing/ColorSupport.h"

namespace {

using colortest::GrayRecord;

TEST(GrayDocumentCurve, MatchesEverySixteenthLevelAndRises) {
  const uint8_t every16[16] = {0, 2, 7, 13, 24, 41, 64, 94, 128, 162, 192, 214, 230, 241, 248, 252};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(kGDDocumentCurve[16 * i], every16[i]) << "level " << 16 * i;
  EXPECT_EQ(kGDDocumentCurve[0], 0);
  EXPECT_EQ(kGDDocumentCurve[255], 255);
  for (int i = 1; i < 256; ++i) EXPECT_GE(kGDDocumentCurve[i], kGDDocumentCurve[i - 1]) << i;
}

TEST(GrayDocumentLevels, PercentileCount) {
  struct Case {
    uint32_t w, h, percent, n;
  } cases[] = {{2480, 3508, 100, 86998}, {2480, 3508, 0, 86998}, {2480, 3508, 10000, 86998},
               {2480, 3508, 9999, 8698970}, {100, 100, 600, 600}, {1, 1, 100, 0}};
  for (const Case &c : cases) EXPECT_EQ(GDPercentileCount(c.w, c.h, c.percent), c.n) << c.percent;
}

// Histogram of a 10000-pixel page: paper around 220, ink around 40.
void DocumentHistogram(uint32_t h[256]) {
  std::fill(h, h + 256, 0u);
  for (int k = 210; k <= 230; ++k) h[k] = 400;
  for (int k = 30; k <= 50; ++k) h[k] = 76;
  h[0] = 10000 - 21 * 400 - 21 * 76;
}

TEST(GrayDocumentLevels, SpikeAtTheTopIsSkipped) {
  uint32_t h[256];
  DocumentHistogram(h);
  const GDLevels plain = GDDocumentLevels(h, 100, 180, 100);
  EXPECT_EQ(plain.highlight, 230u);
  h[245] = 150;  // 1.5% of the page in one level, nothing beside it
  h[0] -= 150;
  const GDLevels spiked = GDDocumentLevels(h, 100, 180, 100);
  EXPECT_EQ(spiked.highlight, 230u);
  EXPECT_FALSE(spiked.dark);
  EXPECT_FALSE(spiked.white);
}

// A paper of one flat level (a colour match clips it to 255, a rendered page has
// no noise) holds most of the page: it is the white level, never a spike, so the
// ink does not become the highlight and the page does not wash out.
TEST(GrayDocumentLevels, FlatPaperIsTheHighlight) {
  struct Case {
    const char *name;
    int paper;
    uint32_t paperCount, inkCount;  // of 10000 pixels, ink at level 39
    uint32_t highlight;
  } cases[] = {
      {"white paper, ink above the percentile", 255, 9000, 1000, 254},
      {"white paper, ink below the percentile", 255, 9950, 50, 254},
      {"tinted paper", 235, 9000, 1000, 235},
      {"paper on exactly half the pixels", 235, 5000, 5000, 235},
  };
  for (const Case &c : cases) {
    uint32_t h[256] = {};
    h[c.paper] = c.paperCount;
    h[39] = c.inkCount;
    const int mean = int((uint64_t(c.paper) * c.paperCount + 39u * c.inkCount) / 10000u);
    const GDLevels lv = GDDocumentLevels(h, 100, mean, 100);
    EXPECT_EQ(lv.highlight, c.highlight) << c.name;
    EXPECT_FALSE(lv.dark) << c.name;
    EXPECT_FALSE(lv.white) << c.name;
  }
}

TEST(GrayDocumentLevels, AutomaticContrastOffsets) {
  uint32_t h[256] = {};
  for (int d = -3; d <= 3; ++d) {
    h[220 + d] = 1000 - 100 * uint32_t(std::abs(d));
    h[40 + d] = 500 - 50 * uint32_t(std::abs(d));
  }
  struct Case {
    uint32_t percent, highlight, shadow;
  } cases[] = {{100, 205, 45}, {600, 160, 80}, {560, 160, 80}, {460, 169, 80}};
  for (const Case &c : cases) {
    const GDLevels lv = GDAutoContrastLevels(h, c.percent);
    EXPECT_EQ(lv.highlight, c.highlight) << c.percent;
    EXPECT_EQ(lv.shadow, c.shadow) << c.percent;
  }
  // No peaks: both levels from 128.
  uint32_t flat[256] = {};
  const GDLevels none = GDAutoContrastLevels(flat, 100);
  EXPECT_EQ(none.highlight, 113u);
  EXPECT_EQ(none.shadow, 133u);
}

TEST(GrayDocumentLevels, DarkPageRule) {
  // Never rising from level 1 to 165: no peak finds its valley.
  uint32_t h[256] = {};
  for (int k = 1; k <= 170; ++k) h[k] = k <= 14 ? 6000 : std::max(1u, k - 13 < 16 ? 6000u >> (k - 13) : 0u);
  EXPECT_TRUE(GDDarkPage(h, 1000));
  // An empty valley after the run of equal levels: a pair, not dark.
  for (int k = 15; k <= 20; ++k) h[k] = 0;
  EXPECT_FALSE(GDDarkPage(h, 1000));
}

// Direct call on a gray page; returns the result and fills out.
long Correct(const qvpnm::Image &page, std::vector<uint8_t> *out, long percent = 100, long gamma = 100,
             long autoContrast = 0, uint8_t background = 0) {
  NIDATA ni = GrayRecord(uint32_t(page.width), uint32_t(page.height));
  ni.OutImage.Gray.BackgroundLevel = background;
  out->assign(page.data.size(), 0xA5);
  const long r = GrayDocument(page.data.data(), out->data(), &ni, percent, 100, 100, gamma, autoContrast);
  const uint32_t w = ni.OutImage.ImageWidth, h = ni.OutImage.ImageHeight;  // packed fields: copied first
  EXPECT_EQ(w, uint32_t(page.width));
  EXPECT_EQ(h, uint32_t(page.height));
  return r;
}

TEST(GrayDocumentPages, PercentZeroAndTenThousandActAsHundred) {
  const qvpnm::Image page = colortest::Page("graydoc", {{"width", "300"}, {"height", "200"}, {"seed", "3"}});
  std::vector<uint8_t> a, b, c;
  ASSERT_EQ(Correct(page, &a, 100), 0);
  ASSERT_EQ(Correct(page, &b, 0), 0);
  ASSERT_EQ(Correct(page, &c, 10000), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
}

TEST(GrayDocumentPages, DarkAndWhitePages) {
  std::vector<uint8_t> out;
  const qvpnm::Image dark = colortest::Page("graydoc", {{"kind", "dark"}, {"width", "200"}, {"height", "150"}});
  ASSERT_EQ(Correct(dark, &out), 0);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0; }));
  // Paper at 230 with noise: half lies near the mean, above 196.
  const qvpnm::Image white = colortest::Page(
      "graydoc", {{"kind", "white"}, {"paper", "230"}, {"noise", "12"}, {"width", "200"}, {"height", "150"}});
  ASSERT_EQ(Correct(white, &out, 100, 220), 0);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 255; }));
  ASSERT_EQ(Correct(white, &out, 100, 100), 0);
  EXPECT_FALSE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 255; }));
}

TEST(GrayDocumentPages, BackgroundLevelCapsTheHighlight) {
  const qvpnm::Image page =
      colortest::Page("graydoc", {{"paper", "215"}, {"noise", "3"}, {"width", "200"}, {"height", "150"}});
  std::vector<uint8_t> capped;
  ASSERT_EQ(Correct(page, &capped, 100, 100, 0, 200), 0);
  // Highlight 200: every paper level maps to white.
  for (size_t i = 0; i < page.data.size(); ++i)
    if (page.data[i] >= 200) {
      ASSERT_EQ(capped[i], 255) << i;
    }
  std::vector<uint8_t> free;
  ASSERT_EQ(Correct(page, &free), 0);
  EXPECT_NE(free, capped);
}

TEST(GrayDocumentPages, ColourSourcesReadThroughTheFilter) {
  // ARGB pixels: the last three bytes are R, G, B.
  const uint32_t w = 64, h = 32;
  std::vector<uint8_t> argb(size_t(w) * h * 4), gray(size_t(w) * h);
  pagegen::Rng rng(7);
  for (size_t j = 0; j < gray.size(); ++j) {
    const uint8_t r = uint8_t(rng.Range(0, 255)), g = uint8_t(rng.Range(0, 255)), b = uint8_t(rng.Range(0, 255));
    argb[4 * j] = 0x11;
    argb[4 * j + 1] = r;
    argb[4 * j + 2] = g;
    argb[4 * j + 3] = b;
    gray[j] = uint8_t((3 * r + 6 * g + b) / 10);
  }
  NIDATA ni = GrayRecord(w, h, 4);
  std::vector<uint8_t> fromColour(gray.size()), fromGray(gray.size());
  ASSERT_EQ(GrayDocument(argb.data(), fromColour.data(), &ni, 100, 100, 100, 100, 0), 0);
  NIDATA gi = GrayRecord(w, h);
  ASSERT_EQ(GrayDocument(gray.data(), fromGray.data(), &gi, 100, 100, 100, 100, 0), 0);
  EXPECT_EQ(fromColour, fromGray);
  // RGB with filter 2 reads green.
  std::vector<uint8_t> rgb(size_t(w) * h * 3), green(gray.size());
  for (size_t j = 0; j < gray.size(); ++j) {
    for (int c = 0; c < 3; ++c) rgb[3 * j + c] = argb[4 * j + 1 + c];
    green[j] = argb[4 * j + 2];
  }
  NIDATA ci = GrayRecord(w, h, 3);
  ci.OutImage.Gray.ColorFilter = 2;
  ASSERT_EQ(GrayDocument(rgb.data(), fromColour.data(), &ci, 100, 100, 100, 100, 0), 0);
  ASSERT_EQ(GrayDocument(green.data(), fromGray.data(), &gi, 100, 100, 100, 100, 0), 0);
  EXPECT_EQ(fromColour, fromGray);
  // 24-bit pixels whose mode word says RGBA: the depth decides the pixel size,
  // so the page is read as three bytes a pixel and never past its end.
  NIDATA mi = GrayRecord(w, h, 3);
  mi.OutImage.Gray.ColorFilter = 2;
  mi.InImage.ScanMode = NI_MODE_RGBA;
  std::vector<uint8_t> fromMismatch(gray.size());
  ASSERT_EQ(GrayDocument(rgb.data(), fromMismatch.data(), &mi, 100, 100, 100, 100, 0), 0);
  EXPECT_EQ(fromMismatch, fromColour);
}

TEST(GrayDocumentPages, PaddedRowsGiveThePackedResult) {
  // Rows a few bytes longer than their pixels: the padding is skipped, never read
  // as pixels of the next row; the output stays packed, also in place.
  const qvpnm::Image page = colortest::Page("graydoc", {{"width", "101"}, {"height", "60"}, {"seed", "5"}});
  std::vector<uint8_t> packed;
  ASSERT_EQ(Correct(page, &packed), 0);
  const uint32_t w = 101, h = 60;
  for (const int channels : {1, 3, 4}) {
    for (const uint32_t pad : {1u, 7u}) {
      SCOPED_TRACE(std::to_string(channels) + " channels, pad " + std::to_string(pad));
      const uint32_t stride = w * uint32_t(channels) + pad;
      std::vector<uint8_t> src(size_t(stride) * h, 0);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
          for (int c = 0; c < channels; ++c) src[size_t(y) * stride + size_t(x) * channels + c] = page.row(int(y))[x];
      NIDATA ni = GrayRecord(w, h, channels);
      ni.InImage.BytesPerLine = stride;
      std::vector<uint8_t> out(size_t(w) * h, 0x5A);
      ASSERT_EQ(GrayDocument(src.data(), out.data(), &ni, 100, 100, 100, 100, 0), 0);
      EXPECT_EQ(out, packed);
      if (channels == 1) {
        ASSERT_EQ(GrayDocument(src.data(), src.data(), &ni, 100, 100, 100, 100, 0), 0);
        EXPECT_TRUE(std::equal(packed.begin(), packed.end(), src.begin()));
      }
    }
  }
}

// Whole pages through the exported GrayQuality (Gray.Mode 0) of the built
// library, compared byte for byte with the numpy reference.
struct ReferenceCase {
  const char *name;
  std::map<std::string, std::string> args;
};

TEST(GrayDocumentPages, ExportMatchesNumpyReference) {
  colortest::Library &lib = colortest::SharedLibrary();
  ASSERT_TRUE(lib.grayQuality) << dlerror();
  const ReferenceCase cases[] = {
      {"paper215ink20", {{"paper", "215"}, {"ink", "20"}, {"seed", "1"}}},
      {"paper225ink40", {{"paper", "225"}, {"ink", "40"}, {"seed", "2"}}},
      {"paper235ink60", {{"paper", "235"}, {"ink", "60"}, {"noise", "10"}, {"seed", "3"}}},
      {"spike", {{"kind", "spike"}, {"seed", "4"}}},
      {"dark", {{"kind", "dark"}, {"seed", "5"}}},
      {"white", {{"kind", "white"}, {"paper", "230"}, {"noise", "12"}, {"seed", "6"}}},
      {"bright", {{"paper", "250"}, {"ink", "30"}, {"noise", "3"}, {"seed", "8"}}},
      {"flatwhite", {{"paper", "255"}, {"ink", "40"}, {"noise", "0"}, {"seed", "9"}}},
      {"flattinted", {{"paper", "232"}, {"ink", "60"}, {"noise", "0"}, {"seed", "10"}}},
      {"a4", {{"width", "2480"}, {"height", "3508"}, {"seed", "7"}}},
  };
  colortest::ScratchDir dir;
  for (const ReferenceCase &c : cases) {
    SCOPED_TRACE(c.name);
    const qvpnm::Image page = colortest::Page("graydoc", c.args);
    std::vector<uint8_t> out;
    long status = -1;
    ASSERT_EQ(lib.Gray(page, 0, &out, &status), 0);
    EXPECT_EQ(status, 0);
    const std::string in = dir.File(std::string(c.name) + "_in.pgm"), res = dir.File(std::string(c.name) + "_out.pgm");
    ASSERT_TRUE(qvpnm::Write(in, page));
    ASSERT_TRUE(qvpnm::Write(res, colortest::GrayImage(page.width, page.height, out)));
    const qvtest::ToolResult r = qvtest::runTool(
        {"/usr/bin/python3", QV_SOURCE_DIR "/imagelib/color/graydoc_reference.py", in, res}, 120);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    if (std::string(c.name) == "dark") {
      EXPECT_EQ(r.out, "dark\n");
    }
  }
}

}  // namespace
