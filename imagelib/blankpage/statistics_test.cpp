// G4 size test: the histogram threshold, the count against the encoder, the
// allowance, the early stop and unsigned comparisons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blankpage/BPModule.h"
#include "blankpage/testing/BlankPageSupport.h"

namespace {

using bptest::BwPage;

struct Histogram {
  const char *name;
  std::vector<std::pair<int, int>> levels;  // level, count, appended in order
  int th;
};

std::vector<uint8_t> pixels(const Histogram &h) {
  std::vector<uint8_t> v;
  for (auto [level, count] : h.levels) v.insert(v.end(), size_t(count), uint8_t(level));
  return v;
}

TEST(BPStatistics, HistogramThreshold) {
  std::vector<Histogram> cases = {
      {"levels 0 and 255 only", {{0, 500}, {255, 500}}, 128},
      {"peak 45 with a few at 200", {{45, 800}, {200, 5}, {255, 100}}, 44},
      {"peak 61, empty neighbours", {{61, 1000}, {255, 10}}, 60},
      {"ties: the level reached first from the end", {{100, 5}, {50, 5}}, 40},
      {"ties the other way round", {{50, 5}, {100, 5}}, 128},
      {"nothing", {}, 128},
  };
  Histogram dark{"dark page", {}, 35};
  for (int l = 21; l <= 69; ++l) dark.levels.push_back({l, 1000 - 40 * std::abs(l - 45)});
  cases.push_back(dark);
  Histogram light{"light page: valley above 127", {{20, 3000}}, 128};
  for (int l = 150; l <= 250; ++l) light.levels.push_back({l, 1000 - 18 * std::abs(l - 200)});
  light.levels.push_back({255, 5000});
  cases.push_back(light);
  for (const Histogram &h : cases) {
    const std::vector<uint8_t> v = pixels(h);
    EXPECT_EQ(bpHistogramThreshold(v.data(), v.size()), h.th) << h.name;
  }
}

class BPSizeTest : public bptest::TempDirTest {
 protected:
  NIDATA ni{};
  int32_t run(const uint8_t *page, long w, long h, int16_t mode, uint32_t ref, uint32_t bpl = 0) {
    ni.InImage.BytesPerLine = bpl ? bpl : uint32_t((w + 7) / 8);
    ni.OutImage.RefBlankSize = ref;
    return statistics2(page, &w, &h, 300, mode, &ni);
  }
  int32_t run(const BwPage &p, uint32_t ref) { return run(p.data.data(), p.w, p.h, 1, ref, uint32_t(p.bpl)); }
  // The line the size test leaves in the user's size log.
  std::string sizeLog() { return bptest::readFile(dir + "/BlankPage_G4Size.log"); }
};

TEST_F(BPSizeTest, WhitePagesAndTheAllowance) {
  const std::vector<uint8_t> gray(size_t(200) * 2000, 255);
  const BwPage bw(200, 2000);
  struct Case {
    uint32_t ref;
    int32_t blank;
  } cases[] = {{0, 0},   {186, 0},         {187, 0},          {440, 0},         {441, 1},
               {10000, 1}, {0x7FFFFFFFu, 1}, {0x80000000u, 1}, {0xFFFFFFFFu, 1}};
  for (const Case &c : cases) {
    EXPECT_EQ(run(gray.data(), 200, 2000, 8, c.ref), c.blank) << c.ref;
    EXPECT_EQ(run(gray.data(), 200, 2000, 2, c.ref), c.blank) << c.ref;
    EXPECT_EQ(run(bw, c.ref), c.blank) << c.ref;
  }
  debugInto(1, dir);
  run(bw, 441);
  run(bw, 100);
  EXPECT_EQ(sizeLog().substr(sizeLog().find("G4Size")),
            "G4Size =\t440\tpNi->OutImage.RefBlankSize =\t441\t(It is Blank)\t\n"
            "G4Size =\t190\tpNi->OutImage.RefBlankSize =\t100\t(It is NOT Blank)\t\n");
}

// Row 0 of 64 pixels coding in 56 bits: (white 5, black 10) three times, white 7, black 12.
BwPage earlyStopPage() {
  BwPage p(64, 10);
  for (int y = 0; y < 10; ++y) {
    int x = 0;
    for (int k = 0; k < 3; ++k, x += 15) p.run(y, x + 5, 10, true);
    p.run(y, x + 7, 12, true);
  }
  return p;
}

TEST_F(BPSizeTest, EarlyStop) {
  const BwPage p = earlyStopPage();
  BwPage row0(64, 1);
  row0.data.assign(p.data.begin(), p.data.begin() + 8);
  uint8_t *code = nullptr;
  uint64_t bytes = 0, bits = 0;
  ASSERT_EQ(bpG4EncodePage(row0.data.data(), 64, 1, 8, &code, &bytes, &bits), 0);
  FreeMemory(code);
  ASSERT_EQ(bits, 56u + 24u);
  debugInto(1, dir);
  EXPECT_EQ(run(p, 187), 0);  // stops after row 0: g4Code 80, G4Size 197
  // With 200 the count goes on while bits / 8 stays at 13 or less: rows 1 to 7
  // cost 9 bits each, 119 bits after row 7, g4Code 143.
  EXPECT_EQ(run(p, 200), 0);
  const std::string log = sizeLog();
  EXPECT_NE(log.find("G4Size =\t197\tpNi->OutImage.RefBlankSize =\t187\t(It is NOT Blank)"), std::string::npos) << log;
  EXPECT_NE(log.find("G4Size =\t204\tpNi->OutImage.RefBlankSize =\t200\t(It is NOT Blank)"), std::string::npos) << log;
}

// Without an early stop, floor(g4Code / 8) is pinned by the first reference
// that makes the page blank; it is the encoder's N for the same bits.
TEST_F(BPSizeTest, CountEqualsTheEncoder) {
  const BwPage pages[] = {
      bptest::generated("bp_text", {{"width", "620"}, {"height", "877"}, {"glyph", "12"}, {"seed", "2"}}),
      bptest::generated("bp_runs", {{"width", "301"}, {"height", "200"}, {"max_run", "90"}, {"seed", "9"}}),
      bptest::generated("bp_dither", {{"width", "211"}, {"height", "90"}, {"percent", "30"}}),
  };
  for (const BwPage &p : pages) {
    uint8_t *code = nullptr;
    uint64_t bytes = 0, bits = 0;
    ASSERT_EQ(bpG4EncodePage(p.data.data(), p.w, p.h, p.bpl, &code, &bytes, &bits), 0);
    FreeMemory(code);
    const uint32_t size = uint32_t(bits / 8 + 187);
    EXPECT_EQ(run(p, size + 1), 1);
    EXPECT_EQ(run(p, size), 0);
    // The same page as levels 0 and 255 (threshold 128).
    std::vector<uint8_t> gray(size_t(p.w) * p.h);
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) gray[size_t(y) * p.w + x] = p.black(x, y) ? 0 : 255;
    EXPECT_EQ(run(gray.data(), p.w, p.h, 8, size + 1), 1);
    EXPECT_EQ(run(gray.data(), p.w, p.h, 8, size), 0);
  }
}

TEST_F(BPSizeTest, RefusalsAndMemory) {
  const BwPage p(64, 10);
  EXPECT_EQ(run(p.data.data(), 64, 10, 1, 1000, 7), ERR_BADVALUE);  // rows shorter than the width
  EXPECT_EQ(run(nullptr, 64, 10, 8, 1000), ERR_BADVALUE);
  EXPECT_EQ(run(p.data.data(), 0, 10, 1, 1000), ERR_BADVALUE);
  // A padded bilevel page is read BytesPerLine apart.
  BwPage padded(64, 10, 12);
  EXPECT_EQ(run(padded, 24 / 8 + 187 + 1), 0);
  EXPECT_EQ(run(padded, (10 + 24) / 8 + 187 + 1), 1);
  bptest::Hooks::install();
  bptest::Hooks::failAt = bptest::Hooks::allocations + 1;
  EXPECT_EQ(run(p, 1000), BP_LOWMEMORY);
  bptest::Hooks::remove();
}

}  // namespace
