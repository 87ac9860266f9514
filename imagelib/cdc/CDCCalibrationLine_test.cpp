#include <gtest/gtest.h>

#include <vector>

#include "cdc/CDCEngine.h"
#include "testing/CdcSupport.h"

namespace {

// A search with the backing at level 20 and an edge step of 8.
CdcCalibrationSearch Search(int firstLines, int markFlag) {
  CdcCalibrationSearch s{};
  s.firstLines = firstLines, s.markFlag = markFlag, s.backgroundLevel = 20, s.lumStep = 8;
  return s;
}

struct CalibrationColumns {
  std::vector<uint8_t> mask;
  std::vector<uint16_t> map;
  explicit CalibrationColumns(int w) : mask(size_t(w), 255), map(size_t(w)) {
    for (int i = 0; i < w; i++) map[size_t(i)] = uint16_t(i);
  }
};

int Detect(const cdctest::Packed &p, CalibrationColumns *c, int first, int seq = 0, int *mapOut = nullptr) {
  int found = -1;
  const CdcCalibrationSearch search = Search(first, 0);
  const CdcScanView view{.layout = {.bits = 8,
                                    .bytesPerPixel = p.bpp,
                                    .channelSeq = seq,
                                    .width = p.width,
                                    .height = p.height,
                                    .stride = p.stride},
                         .xResolution = 300,
                         .yResolution = 300};
  const CdcCalibrationOut out{c->mask.data(), c->map.data(), nullptr, nullptr};
  cdcDetectBGCalibrationLine(&search, p.rows.data(), &view, &out, &found);
  (void)mapOut;
  return found;
}

// A 20-column line 40 levels above a black background of 20 at 300 dpi, in
// gray and colour: found, columns left - 3 .. right + 3 out of use and mapped
// to the nearest usable column.
TEST(CDCCalibrationLine, TwentyColumnLineAt300Dpi) {
  for (int bpp : {1, 3, 4}) {
    SCOPED_TRACE(bpp);
    auto page = cdctest::Scan({{"width", "600"}, {"height", "300"}, {"plate", "black"}, {"noise", "2"},
                               {"channels", bpp == 1 ? "1" : "3"}, {"calline_width", "20"}, {"calline_level", "60"}});
    // Background 14 ± 2 from the plate; use its own level as the side's background.
    const int left = std::stoi(page.truth["calline_left"]), right = std::stoi(page.truth["calline_right"]);
    ASSERT_EQ(right - left + 1, 20);
    auto p = cdctest::Pack(page.image, bpp, bpp == 4 ? 5 : 3);
    CalibrationColumns c(600);
    EXPECT_EQ(Detect(p, &c, 1, bpp == 4 ? 5 : 3), 1);
    for (int x = 0; x < 600; x++) {
      const bool out = x >= left - 3 && x <= right + 3;
      ASSERT_EQ(c.mask[size_t(x)], out ? 0 : 255) << x;
      if (!out) {
        ASSERT_EQ(c.map[size_t(x)], x);
        continue;
      }
      // Nearest usable column, the right one on a tie.
      const int toLeft = x - (left - 4), toRight = (right + 4) - x;
      ASSERT_EQ(c.map[size_t(x)], toRight <= toLeft ? right + 4 : left - 4) << x;
    }
  }
}

TEST(CDCCalibrationLine, WideLinesAndShortStripsAreLeftAlone) {
  struct Case {
    const char *what;
    int width, height, lineWidth, lineX;
  } cases[] = {
      {"72-column line", 600, 300, 72, 264},
      {"strip under 240 rows", 600, 239, 20, 290},
      {"left edge more than 60 columns left of the middle", 600, 300, 20, 225},
      {"no line", 600, 300, 0, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    auto page = cdctest::Scan({{"width", std::to_string(k.width)}, {"height", std::to_string(k.height)},
                               {"plate", "black"}, {"noise", "2"}, {"calline_width", std::to_string(k.lineWidth)},
                               {"calline_x", std::to_string(k.lineX)}, {"calline_level", "60"}});
    auto p = cdctest::Pack(page.image, 1, 0);
    CalibrationColumns c(k.width);
    EXPECT_EQ(Detect(p, &c, 1), 0);
    for (uint8_t m : c.mask) ASSERT_EQ(m, 255);
    // The output may be left out.
    const CdcCalibrationSearch search = Search(1, 0);
    const CdcScanView view{
        .layout =
            {.bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = k.width, .height = k.height, .stride = k.width},
        .xResolution = 300,
        .yResolution = 300};
    const CdcCalibrationOut out{c.mask.data(), c.map.data(), nullptr, nullptr};
    cdcDetectBGCalibrationLine(&search, p.rows.data(), &view, &out, nullptr);
  }
}

// A page lying over the line: the rows of interest grade the line and the
// columns around it; when they are 80 % of the rows every row is marked.
TEST(CDCCalibrationLine, GradesLineUnderAPage) {
  struct Case {
    int height, docY;
    bool allMarked;
  } cases[] = {{900, 300, false}, {600, 100, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.height);
    // Paper (170) with a brighter line (200), line 20 columns wide.
    auto page = cdctest::Scan({{"width", "600"}, {"height", std::to_string(k.height)}, {"plate", "black"},
                               {"noise", "1"}, {"doc_x", "0"}, {"doc_y", std::to_string(k.docY)}, {"doc_w", "600"},
                               {"doc_h", "2000"}, {"doc_level", "170"}, {"calline_width", "20"},
                               {"calline_level", "200"}});
    auto p = cdctest::Pack(page.image, 1, 0);
    CalibrationColumns c(600);
    std::vector<uint8_t> lineLevels(size_t(k.height), 0xEE), colLevels(600, 0xEE);
    int found = 0;
    const CdcCalibrationSearch search = Search(1, 1);
    const CdcScanView view{
        .layout = {.bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = 600, .height = k.height, .stride = 600},
        .xResolution = 300,
        .yResolution = 300};
    const CdcCalibrationOut out{c.mask.data(), c.map.data(), lineLevels.data(), colLevels.data()};
    cdcDetectBGCalibrationLine(&search, p.rows.data(), &view, &out, &found);
    ASSERT_EQ(found, 1);
    int marked = 0;
    for (int y = k.docY; y < k.height; y++) marked += (lineLevels[size_t(y)] & 0x80) != 0;
    EXPECT_GT(marked, (k.height - k.docY) * 8 / 10);
    EXPECT_EQ(lineLevels[10], k.allMarked ? 0x80 : 0);  // black plate rows
    const int left = std::stoi(page.truth["calline_left"]);
    EXPECT_LT(colLevels[size_t(left + 5)], 8);
    EXPECT_EQ(colLevels[size_t(left + 5)] + 1, colLevels[size_t(left + 1)]);
    EXPECT_EQ(colLevels[0], 0xEE);
  }
}

}  // namespace
