// Automatic colour detection: generated pages (gray text, a red stamp, black
// text with colour fringes, tinted paper), the sensitivity and count table,
// the run counters, small pages, the not-colour conversions and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/FailingHeap.h"
#include "PageGen.h"
#include "PnmImage.h"
#include "color/ACAutoColor.h"
#include "color/ADHsv.h"
#include "color/testing/ColorSupport.h"
#include "core/PMMemory.h"
#include "color/Color.h"
#include "core/PMPixel.h"

namespace {

NIDATA PageRecord(const qvpnm::Image &page, uint16_t outMode = 0) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.SamplePerPixel = 3;
  ni.InImage.Pixel = uint32_t(page.width);
  ni.InImage.Line = uint32_t(page.height);
  ni.InImage.BytesPerLine = uint32_t(3 * page.width);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.OutMode = outMode;
  ni.OutImage.BW.BytesPerLine = uint16_t((page.width + 7) / 8);
  ni.OutImage.BW.BWThreshold = 128;
  ni.OutImage.BW.BackgroundColor = 255;
  return ni;
}

long Detect(const qvpnm::Image &page, uint16_t outMode = 0, long threshold = 0) {
  NIDATA ni = PageRecord(page, outMode);
  long status = 0;
  EXPECT_EQ(AutoColor(page.data.data(), nullptr, &ni, threshold, &status), 0);
  return status;
}

TEST(AutoColor, GeneratedPages) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> args;
    uint16_t outMode;
    long expect;
  } cases[] = {
      {"gray text", {{"rule", "0"}}, 0, SS_NOTCOLOR},
      {"gray ruling and text", {{"form", "120,120,120"}}, 0, SS_NOTCOLOR},
      {"1 cm red stamp at 300 dpi", {{"rule", "0"}, {"stamp", "118"}}, 0, SS_ISCOLOR},
      {"red form printing", {{"form", "230,40,40"}, {"thick", "3"}}, 0, SS_ISCOLOR},
      // Strokes of 3 pixels keep a black core between the red and blue fringes;
      // a 2-pixel stroke shifted so has no black left and is colour.
      {"black text, red and blue planes shifted one pixel",
       {{"rule", "0"}, {"fringe", "1"}, {"stroke", "3"}},
       0,
       SS_NOTCOLOR},
      {"2-pixel strokes, planes shifted", {{"rule", "0"}, {"fringe", "1"}, {"stroke", "2"}}, 0, SS_ISCOLOR},
      {"pink paper", {{"rule", "0"}, {"paper", "250,170,190"}}, 0, SS_ISCOLOR},
      {"pink paper, paper colour ignored", {{"rule", "0"}, {"paper", "250,170,190"}}, 0x4000, SS_NOTCOLOR},
      {"pink paper with a blue stamp, paper colour ignored",
       {{"rule", "0"}, {"paper", "250,170,190"}, {"stamp", "118"}, {"stamp_color", "30,40,220"}},
       0x4000,
       SS_ISCOLOR},
  };
  for (const Case &c : cases) {
    std::map<std::string, std::string> args = c.args;
    args["width"] = "400";
    args["height"] = "300";
    const qvpnm::Image page = colortest::Page("colour_form", args);
    EXPECT_EQ(Detect(page, c.outMode), c.expect) << c.name;
  }
}

TEST(AutoColor, SensitivityAndCount) {
  struct Case {
    long colorThreshold;
    int setting;
    int ct;
    uint64_t width, lines, need;
  } cases[] = {
      {0, 37, 37, 2000, 3000, 2368},   {100, 37, 37, 2000, 3000, 2368}, {50, 37, 50, 2000, 3000, 3200},
      {99, 37, 99, 2000, 3000, 6336},  {1, 37, 1, 2000, 3000, 64},      {0, 200, 117, 2000, 3000, 7488},
      {0, 118, 117, 2000, 3000, 7488}, {0, 0, 0, 2000, 3000, 0},        {37, 37, 37, 40, 30, 300},
  };
  for (const Case &c : cases) {
    const int ct = acolor::Sensitivity(c.colorThreshold, c.setting);
    EXPECT_EQ(ct, c.ct) << c.colorThreshold << "/" << c.setting;
    EXPECT_EQ(acolor::CountThreshold(ct, c.width, c.lines), c.need) << c.colorThreshold << "/" << c.setting;
  }
}

TEST(AutoColor, Thresholds) {
  // White paper: the normal set.
  acolor::Thresholds t = acolor::ChooseThresholds(37, false, 1, 1);
  EXPECT_EQ(t.t, 0);
  EXPECT_EQ(t.v, 25);
  EXPECT_EQ(t.valHigh, 50);
  EXPECT_EQ(t.satLow, 20);
  t = acolor::ChooseThresholds(37, false, 3, 90);
  EXPECT_EQ(t.satLow, 15);
  // Tinted paper with its colour ignored: around the paper.
  t = acolor::ChooseThresholds(37, true, 32, 98);
  EXPECT_EQ(t.t, 20);
  EXPECT_EQ(t.v, 25);
  EXPECT_EQ(t.satHigh, 50);
  EXPECT_EQ(t.valHigh, 100);
  EXPECT_EQ(t.satLow, 15);
  EXPECT_EQ(t.valLow, 80);
}

// An HSV page of white paper with some red pixels.
struct HsvPage {
  uint64_t w, h;
  std::vector<uint16_t> hsv;
  HsvPage(uint64_t w_, uint64_t h_) : w(w_), h(h_), hsv(3 * w_ * h_) {
    for (uint64_t i = 0; i < w * h; ++i) hsv[3 * i + 2] = 100;
  }
  void Red(uint64_t x, uint64_t y) {
    uint16_t *p = &hsv[3 * (y * w + x)];
    p[0] = 0, p[1] = 100, p[2] = 100;
  }
  acolor::ScanResult Scan(uint64_t need = ~0ull) {
    std::vector<uint16_t> counters(w);
    return acolor::ScanColour(hsv.data(), w, h, 1, acolor::ChooseThresholds(37, false, 1, 1), need,
                              counters.data(), nullptr, 0);
  }
};

TEST(AutoColor, RunCounters) {
  HsvPage one(12, 9);
  one.Red(5, 4);
  EXPECT_EQ(one.Scan().sum, 0u);  // an isolated pixel counts 1 and adds nothing
  HsvPage two(12, 9);
  two.Red(5, 4), two.Red(6, 4);
  EXPECT_EQ(two.Scan().sum, 2u);
  HsvPage column(12, 9);
  for (uint64_t y = 2; y < 7; ++y) column.Red(5, y);
  EXPECT_EQ(column.Scan().sum, 0u);  // a one-pixel column never adds
  // A dark neighbour that is not itself coloured stops a pixel.
  HsvPage dark(12, 9);
  dark.Red(5, 4), dark.Red(6, 4);
  dark.hsv[3 * (4 * 12 + 7) + 2] = 10;
  EXPECT_EQ(dark.Scan().sum, 0u);
  // Pages of four rows or two columns scan nothing, even when nothing is needed.
  EXPECT_FALSE(HsvPage(12, 4).Scan(0).colour);
  EXPECT_FALSE(HsvPage(2, 9).Scan(0).colour);
  EXPECT_TRUE(HsvPage(3, 5).Scan(0).colour);
}

TEST(AutoColor, SmallRedPages) {
  for (int rows : {4, 5}) {
    qvpnm::Image page = qvpnm::Make(8, rows, 3);
    for (size_t i = 0; i < page.data.size(); i += 3) page.data[i + 1] = page.data[i + 2] = 30;
    EXPECT_EQ(Detect(page), rows == 4 ? SS_NOTCOLOR : SS_ISCOLOR) << rows;
  }
}

TEST(AutoColor, PaperStatistics) {
  const qvpnm::Image page = colortest::Page(
      "colour_form", {{"width", "120"}, {"height", "80"}, {"rule", "0"}, {"paper", "240,220,180"}});
  NIDATA ni = PageRecord(page);
  std::vector<uint16_t> hsv(3 * 120 * 80);
  int32_t h = 0, s = 0, v = 0;
  acolor::AutoColorStatistics(page.data.data(), hsv.data(), &ni, &h, &s, &v, 3);
  // A flat paper is a one-bin spike: its three-bin sums tie over the bin
  // before, the spike and the bin after, and the first wins; no run of the
  // peaks' hue and saturation exists, so the value peak is smoothed too.
  const adrop::HsvPercent paper = adrop::DegreePercent(240, 220, 180);
  EXPECT_EQ(h, paper.h - 1);
  EXPECT_EQ(s, paper.s - 1);
  EXPECT_EQ(v, paper.v - 1);
  // Paper of three neighbouring tints, (40, 25) the most common: a run of four
  // such pixels takes the raw value bin, 93, not the smoothed tie's 92.
  const uint8_t tints[6][3] = {{238, 218, 177}, {238, 218, 177}, {238, 218, 177},
                               {238, 218, 177}, {238, 218, 179}, {238, 218, 174}};
  qvpnm::Image three = qvpnm::Make(120, 80, 3);
  for (size_t i = 0; i < size_t(120 * 80); ++i) memcpy(&three.data[3 * i], tints[i % 6], 3);
  acolor::AutoColorStatistics(three.data.data(), hsv.data(), &ni, &h, &s, &v, 3);
  EXPECT_EQ(h, 40);
  EXPECT_EQ(s, 25);
  EXPECT_EQ(v, 93);
  // White paper: saturation peak at most 5, value peak 1.
  const qvpnm::Image white = colortest::Page("colour_form", {{"width", "60"}, {"height", "40"}, {"rule", "0"}});
  NIDATA wi = PageRecord(white);
  std::vector<uint16_t> whsv(3 * 60 * 40);
  acolor::AutoColorStatistics(white.data.data(), whsv.data(), &wi, &h, &s, &v, 3);
  EXPECT_LE(s, 5);
  EXPECT_EQ(v, 1);
}

TEST(AutoColor, NotColourConversions) {
  const qvpnm::Image page = colortest::Page("colour_form", {{"width", "64"}, {"height", "24"}, {"rule", "0"}});
  // No output kind: nothing converted.
  {
    NIDATA ni = PageRecord(page, 0);
    std::vector<uint8_t> out(64 * 24, 0xEE);
    long status = 0;
    EXPECT_EQ(AutoColor(page.data.data(), out.data(), &ni, 0, &status), 0);
    EXPECT_EQ(status, SS_NOTCOLOR);
    EXPECT_EQ(out[0], 0xEE);
  }
  // Bilevel, fixed or dynamic threshold, G4 asked: the caller's library block
  // is kept and holds the uncompressed page.
  for (uint8_t mode : {0, 1}) {
    NIDATA ni = PageRecord(page, NI_MODE_BW);
    ni.OutImage.BW.Mode = mode;
    ni.OutImage.BW.Compression = 1;
    const size_t bytes = size_t(ni.OutImage.BW.BytesPerLine) * 24;
    uint8_t *out = static_cast<uint8_t *>(AllocateMemory(nullptr, uint32_t(bytes), PM_ALLOC_ZERO));
    ASSERT_NE(out, nullptr);
    long status = 0;
    EXPECT_EQ(AutoColor(page.data.data(), out, &ni, 0, &status), 0) << int(mode);
    if (mode == 0) {
      EXPECT_EQ(status, SS_NOTCOLOR);
    }
    EXPECT_EQ(PMIsLibraryBlock(out), 1) << int(mode);
    EXPECT_EQ(ni.OutImage.BW.Compression, 1);
    std::vector<uint8_t> expect(bytes);
    if (mode == 0) {
      Color2BW(expect.data(), page.data.data(), 24, 64 * 3, ni.OutImage.BW.BytesPerLine, 128, 255, 0);
    } else {
      NIDATA plain = PageRecord(page, NI_MODE_BW);
      plain.OutImage.BW.Mode = 1;
      void *e = expect.data();
      long st = 0;
      ASSERT_EQ(lThreshold(const_cast<uint8_t *>(page.data.data()), &e, &plain, nullptr, &st), 0);
    }
    EXPECT_EQ(memcmp(out, expect.data(), bytes), 0) << int(mode);
    EXPECT_EQ(+ni.OutImage.ImageWidth, 64u);
    EXPECT_EQ(+ni.OutImage.ImageHeight, 24u);
    FreeMemory(out);
  }
}

TEST(AutoColor, Failures) {
  const qvpnm::Image page = colortest::Page("colour_form", {{"width", "32"}, {"height", "16"}});
  NIDATA ni = PageRecord(page);
  long status = 0;
  {
    qvtest::FailingHeap heap(-1, 0);  // every allocation fails
    ASSERT_TRUE(heap.installed());
    EXPECT_EQ(AutoColor(page.data.data(), nullptr, &ni, 0, &status), ERR_LOWMEMORY);
    EXPECT_EQ(status, SS_LOWMEMORY);
  }
  // Rows shorter than their pixels are refused, not read past.
  ni.InImage.BytesPerLine = 3 * 32 - 1;
  EXPECT_EQ(AutoColor(page.data.data(), nullptr, &ni, 0, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_BADVALUE);
}

}  // namespace
