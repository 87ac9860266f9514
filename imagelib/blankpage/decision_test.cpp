// blank_page2 and blank_page_IR: the small-page test, the G4 size stage, the
// gray-level test on generated scans with known truth, and the infrared mask.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "blankpage/BPGrayTest.h"
#include "blankpage/BPModule.h"
#include "blankpage/bp_test_support.h"

namespace {

// A page in the library's layout: gray and colour packed as generated, a
// bilevel page with set bits white.
struct TestPage {
  int w = 0, h = 0, bits = 8;
  std::vector<uint8_t> data;
  int32_t stride() const { return bits == 1 ? (w + 7) / 8 : w * bits / 8; }
};

// Pages of 3.5 x 4 inches unless a width and height are given.
TestPage scan(const std::string &kind, int dpi, int bits, int w = 0, int h = 0) {
  static std::map<std::tuple<std::string, int, int, int>, TestPage> cache;
  auto key = std::make_tuple(kind, dpi, bits, w);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  pagegen::Page p;
  std::string err;
  pagegen::Args args({{"kind", kind}, {"dpi", std::to_string(dpi)}, {"bits", std::to_string(bits)}});
  if (w) args.Set("width", std::to_string(w)), args.Set("height", std::to_string(h));
  EXPECT_TRUE(pagegen::Generate("bp_scan", args, &p, &err)) << err;
  TestPage t;
  t.w = p.image.width, t.h = p.image.height, t.bits = bits;
  t.data = p.image.data;
  if (bits == 1)
    for (auto &b : t.data) b = uint8_t(~b);
  return cache[key] = t;
}

NIDATA record(int bits, int dpi, uint8_t background, uint32_t ref) {
  NIDATA ni{};
  ni.InImage.ScanMode = bits == 1 ? 1 : bits == 8 ? 2 : 4;
  ni.InImage.XRes = uint16_t(dpi);
  ni.InImage.YRes = uint16_t(dpi);
  ni.InImage.BackgroundColor = background;
  ni.OutImage.RefBlankSize = ref;
  return ni;
}

int32_t decide(const TestPage &p, int dpi, double threshold, uint8_t background, uint32_t ref) {
  NIDATA ni = record(p.bits, dpi, background, ref);
  ni.InImage.Pixel = uint32_t(p.w), ni.InImage.Line = uint32_t(p.h);
  ni.InImage.BytesPerLine = uint32_t(p.stride());
  return blank_page2(p.data.data(), p.stride(), p.w, p.h, dpi, p.bits, threshold, 1.0, &ni);
}

// The four scans at three resolutions in three kinds, gray-level test and G4 size stage.
TEST(BPDecision, GeneratedScansGiveTheirTruth) {
  for (int dpi : {200, 300, 600})
    for (int bits : {8, 24, 1})
      for (const char *kind : {"a", "b", "c", "d"}) {
        const TestPage p = scan(kind, dpi, bits);
        const int expected = (kind[0] == 'a' || kind[0] == 'b') ? BP_BLANK : BP_NOT_BLANK;
        const uint8_t background = kind[0] == 'b' ? 0 : 255;
        for (double t : {10.0, 50.0}) {
          // A bilevel page is reduced by sampling one pixel in six at 300 dpi:
          // most 2-pixel strokes of three text lines fall between the samples,
          // the levels are pure, and 84 points stay within the 100 that T 10
          // allows on such a page.
          const bool sampledAway = bits == 1 && dpi == 300 && kind[0] == 'c' && t == 10.0;
          EXPECT_EQ(decide(p, dpi, t, background, 0), sampledAway ? BP_BLANK : expected)
              << "kind " << kind << " dpi " << dpi << " bits " << bits << " T " << t;
        }
      }
}

// G4 size stage with RefBlankSize 5000: whole-width pages (8.27 x 6 inches).
TEST(BPDecision, G4SizeStageOnGeneratedScans) {
  for (int dpi : {200, 300})
    for (int bits : {8, 24, 1})
      for (const char *kind : {"a", "d"}) {
        const TestPage p = scan(kind, dpi, bits, dpi * 827 / 100, dpi * 6);
        EXPECT_EQ(decide(p, dpi, 10, 255, 5000), kind[0] == 'a' ? BP_BLANK : BP_NOT_BLANK)
            << "kind " << kind << " dpi " << dpi << " bits " << bits;
      }
}

}  // namespace
