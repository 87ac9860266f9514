// blank_page, the Halvern-side decision: small pages, the G4 size test, the
// measure test with its confirming statistics, on generated scans.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "blankpage/BPMeasure.h"
#include "blankpage/testing/BlankPageSupport.h"

namespace {

struct Page {
  uint64_t w = 0, h = 0;
  int bits = 8;
  std::vector<uint8_t> data;
  uint64_t stride() const { return bits == 1 ? (w + 7) / 8 : w * uint64_t(bits) / 8; }
};

// Generated scans (3.5 x 4 inches unless sized), bilevel with set bits white.
const Page &halvernScan(const std::string &kind, int dpi, int bits, int w = 0, int h = 0) {
  static std::map<std::tuple<std::string, int, int, int, int>, Page> cache;
  const auto key = std::make_tuple(kind, dpi, bits, w, h);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  pagegen::Page p;
  std::string err;
  pagegen::Args args({{"kind", kind}, {"dpi", std::to_string(dpi)}, {"bits", std::to_string(bits)}});
  if (w) args.Set("width", std::to_string(w)), args.Set("height", std::to_string(h));
  EXPECT_TRUE(pagegen::Generate("bp_scan", args, &p, &err)) << err;
  Page t;
  t.w = uint64_t(p.image.width), t.h = uint64_t(p.image.height), t.bits = bits;
  t.data = p.image.data;
  if (bits == 1)
    for (auto &b : t.data) b = uint8_t(~b);
  return cache[key] = t;
}

Page halvernPlain(uint64_t w, uint64_t h, int bits, uint8_t value) {
  Page p;
  p.w = w, p.h = h, p.bits = bits;
  p.data.assign(p.stride() * h, value);
  return p;
}

// As the firm-variant exports call it: 0.5 - BlankThreshold / 200 and gamma 1.0.
int32_t decide(const Page &p, int dpi, double blankThreshold, uint32_t ref, int mode = 0) {
  NIDATA ni{};
  ni.OutImage.RefBlankSize = ref;
  return blank_page(p.data.data(), p.stride(), p.w, p.h, uint16_t(dpi), uint8_t(mode ? mode : p.bits),
                    0.5 - blankThreshold / 200, 1.0, &ni);
}

// Module values a test changes are put back.
struct ModuleValues {
  ~ModuleValues() {
    BackgroundColor(255);
    ChangeThreshold(0.01);
  }
};

// White paper with noise, the same on a black border, three lines of text:
// gray, colour and bilevel, through the measure test.
TEST(BPHalvern, GeneratedScansMeasureTest) {
  ModuleValues restore;
  for (int dpi : {200, 300, 600})
    for (int bits : {8, 24, 1})
      for (const char *kind : {"a", "b", "c"}) {
        const Page &p = halvernScan(kind, dpi, bits);
        const int32_t expected = kind[0] == 'c' ? BP_NOT_BLANK : BP_BLANK;
        BackgroundColor(kind[0] == 'b' ? 0 : 255);
        for (double t : {10.0, 50.0})
          EXPECT_EQ(decide(p, dpi, t, 0), expected) << "kind " << kind << " dpi " << dpi << " bits " << bits << " T " << t;
      }
}

// The same through the G4 size test, with a reference size between what the
// bordered blank page and the text page take at each resolution.
TEST(BPHalvern, GeneratedScansG4SizeTest) {
  ModuleValues restore;
  for (const auto &dr : {std::pair<int, uint32_t>{200, 700}, {300, 1000}, {600, 1500}})
    for (int bits : {8, 24, 1})
      for (const char *kind : {"a", "b", "c"}) {
        const Page &p = halvernScan(kind, dr.first, bits);
        BackgroundColor(kind[0] == 'b' ? 0 : 255);
        EXPECT_EQ(decide(p, dr.first, 10, dr.second), kind[0] == 'c' ? BP_NOT_BLANK : BP_BLANK)
            << "kind " << kind << " dpi " << dr.first << " bits " << bits;
      }
}

TEST(BPHalvern, SmallPages) {
  // 100 x 50 gray page, BlankThreshold 0 (user 0.5): 50 differing pixels may be.
  for (int bits : {8, 24})
    for (int n : {50, 51}) {
      Page light = halvernPlain(100, 50, bits, 200), dark = halvernPlain(100, 50, bits, 20);
      for (size_t i = 0; i < size_t(n) * (bits / 8); ++i) light.data[i] = 20, dark.data[i] = 200;
      const int32_t expected = n == 50 ? BP_BLANK : BP_NOT_BLANK;
      EXPECT_EQ(decide(light, 300, 0, 0), expected) << bits << " " << n;
      EXPECT_EQ(decide(dark, 300, 0, 5000), expected) << bits << " " << n;
    }
  // Equal halves are not blank.
  Page half = halvernPlain(100, 50, 8, 255);
  std::fill(half.data.begin(), half.data.begin() + 2500, 0);
  EXPECT_EQ(decide(half, 300, 0, 0), BP_NOT_BLANK);
  // A BlankThreshold above 100 allows nothing: one differing pixel is content.
  Page one = halvernPlain(199, 5000, 1, 0xFF);
  EXPECT_EQ(decide(one, 300, 150, 0), BP_BLANK);
  one.data[7] = 0x7F;
  EXPECT_EQ(decide(one, 300, 150, 0), BP_NOT_BLANK);
  EXPECT_EQ(decide(one, 300, 0, 0), BP_BLANK);
  // 5000 x 99 is small as well; 200 x 100 is not.
  const Page wide = halvernPlain(5000, 99, 8, 255);
  EXPECT_EQ(decide(wide, 300, 0, 0, 16), BP_MODE_ERR);
  const Page edge = halvernPlain(200, 100, 8, 255);
  EXPECT_EQ(decide(edge, 300, 0, 0), BP_BLANK);
}

// Modes other than 1, 8 and 24 are refused by every test.
TEST(BPHalvern, ModeRefused) {
  const Page p = halvernPlain(800, 600, 8, 255);
  for (uint32_t ref : {0u, 5000u}) EXPECT_EQ(decide(p, 300, 50, ref, 16), BP_MODE_ERR) << ref;
  const Page small = halvernPlain(100, 50, 8, 255);
  EXPECT_EQ(decide(small, 300, 50, 0, 16), BP_MODE_ERR);
  NIDATA ni{};
  EXPECT_EQ(blank_page(nullptr, 0, 800, 600, 300, 8, 0.25, 1.0, &ni), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(blank_page(p.data.data(), 800, 800, 600, 300, 8, 0.25, 1.0, nullptr), ERR_ILLEGALINPUTBUFFER);
}

TEST(BPHalvern, MeasureGammaAndReduction) {
  EXPECT_EQ(bpMeasureGamma(0.5 - 100 / 200.0, 1.0), 2.2);
  EXPECT_EQ(bpMeasureGamma(0.5 - 99 / 200.0, 1.0), 1.0);
  const struct {
    uint32_t dpi;
    int32_t time;
  } cases[] = {{100, 0}, {200, 0}, {201, 2}, {400, 2}, {401, 3}, {600, 3}, {800, 4}, {1000, 5}, {1200, 6}, {1201, 1}};
  for (const auto &c : cases) EXPECT_EQ(bpReductionFactor(c.dpi), c.time) << c.dpi;
}

// A page of 400 small specks is content under the default threshold and
// blank under 0.05.
TEST(BPHalvern, ChangeThreshold) {
  ModuleValues restore;
  pagegen::Page p;
  ASSERT_TRUE(pagegen::Generate("bp_blank",
                                pagegen::Args({{"width", "1000"}, {"height", "1200"}, {"bits", "8"},
                                               {"specks", "400"}, {"speck_size", "10"}}),
                                &p));
  Page page;
  page.w = 1000, page.h = 1200, page.bits = 8, page.data = p.image.data;
  EXPECT_EQ(DefThreshold.load(), 0.01);
  EXPECT_EQ(decide(page, 300, 50, 0), BP_NOT_BLANK);
  ChangeThreshold(0.05);
  EXPECT_EQ(decide(page, 300, 50, 0), BP_BLANK);
}

// Rows bytes_per_line apart give the verdict of the packed page; a stride
// shorter than a row is refused.
TEST(BPHalvern, PaddedBilevelRows) {
  const Page &p = halvernScan("c", 200, 1);
  Page padded = p;
  const uint64_t stride = p.stride() + 5;
  padded.data.assign(stride * p.h, 0xA5);
  for (uint64_t y = 0; y < p.h; ++y)
    std::copy_n(p.data.begin() + long(y * p.stride()), p.stride(), padded.data.begin() + long(y * stride));
  NIDATA ni{};
  for (uint32_t ref : {0u, 5000u}) {
    ni.OutImage.RefBlankSize = ref;
    EXPECT_EQ(blank_page(padded.data.data(), stride, p.w, p.h, 200, 1, 0.25, 1.0, &ni), decide(p, 200, 50, ref));
  }
  EXPECT_EQ(blank_page(p.data.data(), p.stride() - 1, p.w, p.h, 200, 1, 0.25, 1.0, &ni), ERR_ILLEGALINPUTBUFFER);
}

// Short and narrow pages read nothing outside themselves (ASan): 200 pixels
// wide (windows longer than half the row), 100 to 300 rows (the base line
// needs 158 rows at 300 dpi).
TEST(BPHalvern, ShortAndNarrowPages) {
  for (int bits : {8, 24})
    for (uint64_t h : {100u, 157u, 158u, 159u, 200u, 300u})
      for (uint64_t w : {200u, 257u, 300u})
        for (const char *kind : {"a", "c", "d"}) {
          const Page &p = halvernScan(kind, 300, bits, int(w), int(h));
          const int32_t r = decide(p, 300, 50, 0);
          EXPECT_TRUE(r == BP_BLANK || r == BP_NOT_BLANK) << w << "x" << h << " " << kind << " " << r;
          const int32_t g = decide(p, 300, 100, 0);
          EXPECT_TRUE(g == BP_BLANK || g == BP_NOT_BLANK) << w << "x" << h << " " << kind << " " << g;
        }
}

// Decisions on two threads keep their page views, background levels and
// content areas apart: the results are those of running them one by one.
TEST(BPHalvern, TwoThreads) {
  const Page &a = halvernScan("a", 200, 24), &c = halvernScan("c", 200, 8), &d = halvernScan("c", 200, 24), &e = halvernScan("a", 200, 8);
  const int32_t ra = decide(a, 200, 50, 0), rc = decide(c, 200, 50, 0), rd = decide(d, 200, 50, 0),
                re = decide(e, 200, 50, 0);
  int32_t ta[3] = {}, tc[3] = {};
  std::thread t1([&] {
    for (int i = 0; i < 3; ++i) ta[i] = decide(i % 2 ? e : a, 200, 50, 0);
  });
  std::thread t2([&] {
    for (int i = 0; i < 3; ++i) tc[i] = decide(i % 2 ? d : c, 200, 50, 0);
  });
  t1.join();
  t2.join();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ta[i], i % 2 ? re : ra) << i;
    EXPECT_EQ(tc[i], i % 2 ? rd : rc) << i;
  }
  EXPECT_EQ(ra, BP_BLANK);
  EXPECT_EQ(rc, BP_NOT_BLANK);
}

// With every log level and debug images on, the verdicts stay and the log
// and dumps are written.
class BPHalvernDebug : public bptest::TempDirTest {};

TEST_F(BPHalvernDebug, VerdictsWithLogsAndDumps) {
  ModuleValues restore;
  for (int bits : {1, 8, 24})
    for (const char *kind : {"a", "c"}) {
      const Page &p = halvernScan(kind, 200, bits);
      const int32_t quiet = decide(p, 200, 50, 0), quietG4 = decide(p, 200, 50, 700);
      debugInto(0xCFFFFFFF, dir);
      EXPECT_EQ(decide(p, 200, 50, 0), quiet) << kind << " " << bits;
      EXPECT_EQ(decide(p, 200, 50, 700), quietG4) << kind << " " << bits;
      nDebugLevel = 0;
    }
  EXPECT_TRUE(bptest::exists(dir + "/DebugLog.Log"));
  EXPECT_GT(bptest::listDir(dir).size(), 6u);
}

// Every failed allocation ends in 2 and leaves nothing allocated.
TEST(BPHalvern, AllocationFailures) {
  for (int bits : {1, 8, 24})
    for (uint32_t ref : {0u, 5000u}) {
      const Page &p = halvernScan("a", 300, bits);
      const int32_t normal = decide(p, 300, 50, ref);
      for (int n = 1; n < 40; ++n) {
        bptest::Hooks::install();
        bptest::Hooks::failAt = n;
        const int32_t r = decide(p, 300, 50, ref);
        const bool failed = bptest::Hooks::allocations >= n;
        bptest::Hooks::remove();
        if (!failed) {
          EXPECT_EQ(r, normal);
          break;
        }
        EXPECT_EQ(r, BP_LOWMEMORY) << "bits " << bits << " ref " << ref << " allocation " << n;
      }
    }
}

}  // namespace
