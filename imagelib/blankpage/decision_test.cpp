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
#include "blankpage/testing/BlankPageSupport.h"
#include "core/PMTiff.h"
#include "support/RunTool.h"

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
          EXPECT_EQ(decide(p, dpi, t, background, 0), expected)
              << "kind " << kind << " dpi " << dpi << " bits " << bits << " T " << t;
        }
      }
}

// G4 size stage with RefBlankSize 5000: whole-width pages (8.27 x 6 inches).
TEST(BPDecision, G4SizeStageOnGeneratedScans) {
  for (int dpi : {200, 300})
    for (int bits : {8, 24, 1})
      for (const char *kind : {"a", "d"}) {
        if (dpi == 300 && bits != 8) continue;
        const TestPage p = scan(kind, dpi, bits, dpi * 827 / 100, dpi * 6);
        EXPECT_EQ(decide(p, dpi, 10, 255, 5000), kind[0] == 'a' ? BP_BLANK : BP_NOT_BLANK)
            << "kind " << kind << " dpi " << dpi << " bits " << bits;
      }
}

// libtiff's G4 coding of the same bilevel scans decides alike: its strip
// plus the allowance of 187 bytes against RefBlankSize 5000.
class BPDecisionLibtiff : public bptest::TempDirTest {};

TEST_F(BPDecisionLibtiff, G4SizeVerdictsAgreeWithTiffcp) {
  if (!qvtest::haveTool("tiffcp")) GTEST_SKIP() << "libtiff-tools missing";
  for (const char *kind : {"a", "d"}) {
    const TestPage p = scan(kind, 200, 1, 1654, 1200);
    std::vector<uint8_t> pbm(p.data);
    for (auto &b : pbm) b = uint8_t(~b);
    const std::string in = dir + "/in.tif", out = dir + "/g4.tif";
    ASSERT_EQ(SaveTiffFile(pbm.data(), p.w, p.h, p.stride(), 1, 1, 200, 200, in.c_str()), 0);
    const auto r = qvtest::runTool({"tiffcp", "-c", "g4", "-r", std::to_string(p.h), in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const bptest::TiffFile t = bptest::parseTiff(bptest::readFile(out));
    ASSERT_TRUE(t.ok);
    const bool libtiffBlank = t.strip.size() + 187 < 5000;
    EXPECT_EQ(decide(p, 200, 10, 255, 5000), libtiffBlank ? BP_BLANK : BP_NOT_BLANK) << kind;
    EXPECT_EQ(libtiffBlank, kind[0] == 'a');
  }
}

// A packed page of one value (gray or colour), or of one bit value.
TestPage plain(int w, int h, int bits, uint8_t value) {
  TestPage t;
  t.w = w, t.h = h, t.bits = bits;
  t.data.assign(size_t(t.stride()) * size_t(h), value);
  return t;
}

int32_t decideAt(const TestPage &p, double threshold, uint32_t ref, int dpi = 300) {
  return decide(p, dpi, threshold, 255, ref);
}

TEST(BPDecision, SmallPageOrG4Stage) {
  // A 32-bit page is refused by the small-page test only.
  const struct {
    int w, h;
    int32_t result;
  } cases[] = {{199, 100, BP_MODE_ERR}, {200, 99, BP_MODE_ERR}, {1, 1, BP_MODE_ERR}, {200, 100, BP_BLANK}};
  for (const auto &c : cases)
    EXPECT_EQ(decideAt(plain(c.w, c.h, 32, 240), 10, 5000), c.result) << c.w << " x " << c.h;
}

TEST(BPDecision, SmallPageShares) {
  // 100 x 50 gray: the left half dark, the right half light (a tie: the ones
  // are compared), then pages of one value.
  TestPage half = plain(100, 50, 8, 250);
  for (int y = 0; y < 50; ++y) memset(&half.data[size_t(y) * 100], 10, 50);
  TestPage one = plain(100, 50, 8, 128);  // 128 is not above 128: all zeros
  TestPage speck = one;
  speck.data[777] = 129;
  TestPage bw = plain(150, 40, 1, 0xFF);
  bw.data[0] = 0x7F;  // one black pixel of 6000
  const struct {
    const TestPage *page;
    double threshold;
    int32_t result;
  } cases[] = {
      {&half, 1.0, BP_BLANK},       // the whole area
      {&half, 25.0, BP_BLANK},      // 2500 ones against 2500
      {&half, 24.99, BP_NOT_BLANK}, // against 2499
      {&half, 0.0, BP_NOT_BLANK},  {&one, 0.0, BP_BLANK},   {&speck, 0.0, BP_NOT_BLANK},
      {&speck, 0.02, BP_BLANK},    {&bw, 0.0, BP_NOT_BLANK}, {&bw, 0.01, BP_BLANK},
  };
  for (const auto &c : cases) EXPECT_EQ(decideAt(*c.page, c.threshold, 5000), c.result) << c.threshold;
  TestPage colour = plain(100, 50, 24, 200);
  EXPECT_EQ(decideAt(colour, 0.0, 5000), BP_BLANK);
  colour.data[30] = 0;  // one pixel whose mean falls to 133: still light
  EXPECT_EQ(decideAt(colour, 0.0, 5000), BP_BLANK);
  colour.data[31] = colour.data[32] = 0;
  EXPECT_EQ(decideAt(colour, 0.0, 5000), BP_NOT_BLANK);
}

TEST(BPDecision, RefusedSizesAndStrides) {
  const TestPage p = plain(64, 64, 8, 255);
  NIDATA ni = record(8, 300, 255, 0);
  EXPECT_EQ(blank_page2(p.data.data(), 64, 64, 0, 300, 8, 10, 1, &ni), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(blank_page2(p.data.data(), 64, 0, 64, 300, 8, 10, 1, &ni), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(blank_page2(p.data.data(), 64, 64, 64, 49, 8, 10, 1, &ni), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(blank_page2(p.data.data(), 63, 64, 64, 300, 8, 10, 1, &ni), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(blank_page2(p.data.data(), 64, -5, 64, 300, 8, 10, 1, &ni), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(blank_page2(nullptr, 64, 64, 64, 300, 8, 10, 1, &ni), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(blank_page2(p.data.data(), 64, 64, 64, 300, 8, 10, 1, nullptr), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(blank_page2(p.data.data(), 64, 64, 64, 300, 8, 10, 1, &ni), BP_BLANK);
}

// Rows BytesPerLine apart give the verdict of the packed page.
TEST(BPDecision, PaddedRowsReadWithTheirStride) {
  for (int bits : {8, 24, 1})
    for (uint32_t ref : {0u, 5000u})
      for (const char *kind : {"a", "c"}) {
        const TestPage p = scan(kind, 200, bits);
        const int32_t packed = decideAt(p, 10, ref, 200);
        const int32_t stride = p.stride() + 13;
        std::vector<uint8_t> padded(size_t(stride) * p.h, 0x55);
        for (int y = 0; y < p.h; ++y) memcpy(&padded[size_t(y) * stride], &p.data[size_t(y) * p.stride()], p.stride());
        NIDATA ni = record(bits, 200, 255, ref);
        ni.InImage.BytesPerLine = uint32_t(stride);
        EXPECT_EQ(blank_page2(padded.data(), stride, p.w, p.h, 200, bits, 10, 1, &ni), packed)
            << kind << " bits " << bits << " ref " << ref;
      }
}

class BPDecisionDumps : public bptest::TempDirTest {};

// 599 x 599 keeps its size; 600 pixels in either direction reduce by XRes / 50.
TEST_F(BPDecisionDumps, ReductionStartsAt600) {
  const struct {
    int w, h, rw, rh;
  } cases[] = {{599, 599, 599, 599}, {600, 599, 100, 99}, {599, 600, 99, 100}};
  for (const auto &c : cases) {
    debugInto(0x40000001, dir);
    EXPECT_EQ(decideAt(plain(c.w, c.h, 8, 240), 10, 0), BP_BLANK);
    const bptest::TiffFile t = bptest::parseTiff(bptest::readFile(dir + "/blank_scale.tif"));
    ASSERT_TRUE(t.ok) << c.w;
    EXPECT_EQ(t.fields.at(256), uint32_t(c.rw));
    EXPECT_EQ(t.fields.at(257), uint32_t(c.rh));
  }
}

// Odd shapes through the gray-level test: a result from the table, nothing
// read outside the page (ASan).
TEST(BPDecision, TinyAndThinPagesInTheGrayTest) {
  for (int bits : {1, 8, 24, 32})
    for (auto wh : {std::pair<int, int>{1, 1}, {2, 3}, {5, 5}, {9, 700}, {700, 6}, {700, 11}, {61, 61}})
      for (uint8_t v : {uint8_t(0), uint8_t(128), uint8_t(255)}) {
        TestPage p = plain(wh.first, wh.second, bits, v);
        for (size_t i = 0; i < p.data.size(); i += 7) p.data[i] = uint8_t(i * 37);
        const int32_t r = decideAt(p, 50, 0);
        EXPECT_TRUE(r == BP_BLANK || r == BP_NOT_BLANK || r == ERR_UNKNOWN) << r;
      }
  // A white page takes the pure-level route and is blank for every threshold.
  for (double t : {0.0, 1.0, 10.0, 50.0, 100.0, 100.5})
    EXPECT_EQ(decideAt(plain(1240, 1754, 8, 255), t, 0, 150), BP_BLANK) << t;
}

// Infrared.
int32_t decideIR(const TestPage &p, const std::vector<uint8_t> &ir, int irW, int irH, uint32_t ref, bool noneCropped,
                 int dpi = 200, uint8_t background = 255) {
  NIDATA ni = record(p.bits, dpi, background, ref);
  ni.InImage.BytesPerLine = uint32_t(p.stride());
  ni.OutImage.BlankPageDetect = noneCropped ? 0x80 : 0;
  BPInfraredPage in;
  in.src = p.data.data(), in.bytesPerLine = p.stride(), in.pixel = p.w, in.line = p.h, in.xRes = dpi, in.bits = p.bits;
  in.threshold = 10, in.unused = 1;
  in.ir = ir.data(), in.irBytesPerLine = p.stride(), in.irPixel = irW, in.irLine = irH;
  return blank_page_IR(in, &ni);
}

TEST(BPDecisionIR, InfraredMask) {
  for (int bits : {8, 24, 1}) {
    const TestPage c = scan("c", 200, bits), a = scan("a", 200, bits);
    const std::vector<uint8_t> bright(size_t(c.w) * c.h, 255), dim(size_t(c.w) * c.h, 128);
    EXPECT_EQ(decideIR(c, bright, c.w, c.h, 0, false), BP_BLANK) << bits;
    EXPECT_EQ(decideIR(c, dim, c.w, c.h, 0, false), decide(c, 200, 10, 255, 0)) << bits;
    EXPECT_EQ(decideIR(a, dim, c.w, c.h, 0, false), decide(a, 200, 10, 255, 0)) << bits;
    // The G4 size stage never reads the infrared image.
    const TestPage d = scan("d", 200, bits, 1654, 1200);
    EXPECT_EQ(decideIR(d, std::vector<uint8_t>(size_t(d.w) * d.h, 255), d.w, d.h, 5000, false),
              decide(d, 200, 10, 255, 5000));
    // With IsIRNoneCropped: a text page keeps its peaks; a page whitened by
    // the infrared mask has none.
    EXPECT_EQ(decideIR(c, dim, c.w, c.h, 0, true), BP_NOT_BLANK) << bits;
    EXPECT_EQ(decideIR(c, bright, c.w, c.h, 0, true), ERR_UNKNOWN) << bits;
  }
}

// Edge bands are looked at only on a background above 170: three text lines
// 0.3 inch below the top edge of a light page then count as a dark band at
// the top, are painted white, and the page is judged blank.
TEST(BPDecisionIR, EdgeBandsFrom171) {
  pagegen::Page g;
  ASSERT_TRUE(pagegen::Generate("bp_scan", pagegen::Args({{"kind", "c"}, {"dpi", "300"}, {"top", "90"}}), &g));
  TestPage p;
  p.w = g.image.width, p.h = g.image.height, p.bits = 8, p.data = g.image.data;
  EXPECT_EQ(decide(p, 300, 10, 170, 0), BP_NOT_BLANK);
  EXPECT_EQ(decide(p, 300, 10, 171, 0), BP_BLANK);
  const std::vector<uint8_t> dim(size_t(p.w) * p.h, 100);
  EXPECT_EQ(decideIR(p, dim, p.w, p.h, 0, false, 300, 170), BP_NOT_BLANK);
}

// An infrared image of another size masks where it covers the page.
TEST(BPDecisionIR, InfraredImageOfAnotherSize) {
  const TestPage c = scan("c", 200, 8);
  for (auto wh : {std::pair<int, int>{c.w / 2, c.h / 2}, {c.w * 2, c.h + 7}, {1, 1}, {3, c.h}, {c.w, 2}}) {
    const std::vector<uint8_t> bright(size_t(wh.first) * wh.second, 255);
    const int32_t r = decideIR(c, bright, wh.first, wh.second, 0, false);
    EXPECT_TRUE(r == BP_BLANK || r == BP_NOT_BLANK) << wh.first << " x " << wh.second;
  }
  const std::vector<uint8_t> big(size_t(c.w) * 2 * (c.h + 7), 255);
  EXPECT_EQ(decideIR(c, big, c.w * 2, c.h + 7, 0, false), decideIR(c, std::vector<uint8_t>(size_t(c.w) * c.h, 255),
                                                                    c.w, c.h, 0, false));
}

TEST(BPDecisionIR, LimitWalk) {
  auto limitOf = [](std::map<int, int> bins) {
    int32_t h[256] = {};
    for (auto &b : bins) h[b.first] = b.second;
    return bpInfraredLimit(h);
  };
  EXPECT_EQ(limitOf({{128, 9}, {129, 5000}}), 128);
  std::map<int, int> full;
  for (int i = 128; i < 256; ++i) full[i] = 20;
  EXPECT_EQ(limitOf(full), 0);
  // Bin 128 crowded, then sparse bins 129 ... 138: the tenth sparse bin ends the walk.
  EXPECT_EQ(limitOf({{128, 50}}), 138);
  // Nine sparse bins, one of 10, nine more sparse, then the walk goes on to a run of ten.
  std::map<int, int> broken = {{128, 50}, {138, 10}};
  EXPECT_EQ(limitOf(broken), 148);
  // A first bin of 19 or fewer is remembered even when the run breaks.
  std::map<int, int> firstLow = full;
  firstLow[140] = 15;
  EXPECT_EQ(limitOf(firstLow), 140);
}

TEST(BPDecision, GrayTestThresholds) {
  const struct {
    double T;
    int32_t gradation, areaFlag, edgeTH, infoTH;
    int64_t areaTH;
  } cases[] = {
      {0.5, 70, 1, 30, 35, 1000},  {1.0, 70, 1, 30, 35, 1000},   {100, 180, 0, 8, 1, 0},
      {100.5, 180, 0, 8, 9, 0},    {10, 70, 1, 30, 35, 751},     {30, 100, 1, 30, 35, 199},
      {31, 130, 0, 30, 35, 0},     {50, 160, 0, 25, 35, 0},      {80, 180, 0, 10, 20, 0},
  };
  for (const auto &c : cases) {
    const BPGrayThresholds t = bpGrayThresholds(c.T, 1000, 900);
    EXPECT_EQ(t.gradation, c.gradation) << c.T;
    EXPECT_EQ(t.areaFlag, c.areaFlag) << c.T;
    EXPECT_EQ(t.edgeTH, c.edgeTH) << c.T;
    EXPECT_EQ(t.infoTH, c.infoTH) << c.T;
    EXPECT_EQ(t.areaTH, c.areaTH) << c.T;
  }
}

// Two decisions on two threads give the results of running them one after the other.
TEST(BPDecision, TwoThreads) {
  const TestPage a = scan("a", 200, 8), c = scan("c", 200, 24);
  const int32_t ra = decide(a, 200, 10, 255, 0), rc = decide(c, 200, 10, 255, 0);
  const int32_t rg = decide(c, 200, 10, 255, 5000);
  int32_t ta = -1, tc = -1, tg = -1;
  std::thread t1([&] { ta = decide(a, 200, 10, 255, 0); });
  std::thread t2([&] {
    tc = decide(c, 200, 10, 255, 0);
    tg = decide(c, 200, 10, 255, 5000);
  });
  t1.join();
  t2.join();
  EXPECT_EQ(ta, ra);
  EXPECT_EQ(tc, rc);
  EXPECT_EQ(tg, rg);
}

// Every failed allocation gives 2 or ERR_LOWMEMORY and leaves nothing allocated.
TEST(BPDecision, AllocationFailures) {
  const TestPage c = scan("c", 200, 1);
  for (uint32_t ref : {0u, 5000u}) {
    const int32_t normal = decideAt(c, 10, ref, 200);
    for (int n = 1; n < 40; ++n) {
      bptest::Hooks::install();
      bptest::Hooks::failAt = n;
      const int32_t r = decideAt(c, 10, ref, 200);
      const bool failed = bptest::Hooks::allocations >= n;
      bptest::Hooks::remove();
      if (!failed) {
        EXPECT_EQ(r, normal);
        break;
      }
      EXPECT_EQ(r, ref ? BP_LOWMEMORY : ERR_LOWMEMORY) << "allocation " << n;
    }
  }
}

}  // namespace
