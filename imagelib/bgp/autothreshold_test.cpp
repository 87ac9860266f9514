/*
 * Checks document threshold detection at two levels. The first tests build flat gray pages with a
 * known share of pixels per level, pass them to bgpDetectDocThreshold through Detect, and compare
 * the result with Foot, the threshold the same routine gives for one level alone. The later tests
 * call PMBGPAutoThreshold, first with arguments it has to refuse, then on generated noisy pages
 * whose truth mask tells ink from paper. Refusal cases preload the outputs with -1 or -3, so an
 * unwanted write shows.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/RunTool.h"
#include "PageGen.h"
#include "bgp/BGPCommon.h"

namespace {

constexpr int kSide = 200;  // at 100 dpi every pixel is a sample

// A 200 x 200 gray page at 100 dpi of flat populations {value, percent}.
std::vector<uint8_t> Populations(const std::vector<std::pair<int, int>> &pops) {
  // The levels lie one after another in list order. One percent is 400 of the 40000 pixels, so
  // {170, 50} becomes 20000 bytes of 170. The resize pads a short list with its last level and
  // cuts a long one; the list must not be empty, because pops.back() is read.
  std::vector<uint8_t> page;
  for (const auto &p : pops) page.insert(page.end(), size_t(kSide * kSide * p.second / 100), uint8_t(p.first));
  page.resize(size_t(kSide * kSide), uint8_t(pops.back().first));
  return page;
}

// found starts at -1, which is neither answer, so a call that leaves it alone can be told from one
// that reports 0.
struct Doc {
  int32_t rc = 0, found = -1;
  uint8_t threshold = 0;
};

// The page is described as 200 x 200 whatever its real size, so it must hold 40000 bytes. A bound
// of 0 or more also switches the bound test on; -1 leaves it off. The fallback is 99, which the
// tests expect where nothing is found.
Doc Detect(const std::vector<uint8_t> &page, int32_t peakLimit = 256, int32_t bound = -1, int32_t lowestPeak = 0) {
  Doc d;
  d.rc = bgpDetectDocThreshold(BGPPageIn{.pixels = page.data(),
                                         .bitsPerSample = 8,
                                         .samplesPerPixel = 1,
                                         .channelSeq = 0,
                                         .width = kSide,
                                         .height = kSide,
                                         .bytesPerLine = kSide,
                                         .xRes = 100,
                                         .yRes = 100},
                               BGPDocThresholdTuning{bound >= 0, bound, 100, 0.2, 99, peakLimit, lowestPeak, {0, 0}},
                               &d.found, &d.threshold);
  return d;
}

// Left foot of a lone population at v.
int Foot(int v) {
  // Tests take this result as the expected threshold of the same level in a mixed page, so they
  // need not know how far the foot lies below v.
  const Doc d = Detect(Populations({{v, 100}}));
  EXPECT_EQ(d.rc, BGP_OK);
  EXPECT_EQ(d.found, 1);
  return d.threshold;
}

TEST(BgpDocThreshold, OnlyPeakAt240AndThePeakLimit) {
  const std::vector<uint8_t> page = Populations({{240, 100}});
  const Doc pipelines = Detect(page, 224);
  EXPECT_EQ(pipelines.rc, BGP_OK);
  EXPECT_EQ(pipelines.found, 0);
  EXPECT_EQ(pipelines.threshold, 99);  // the fallback
  const Doc autoT = Detect(page, 256);
  EXPECT_EQ(autoT.found, 1);
  EXPECT_LT(autoT.threshold, 240);
  EXPECT_GT(autoT.threshold, 220);
  const Doc low = Detect(page, 256, -1, 242);  // the peak is recorded at 241  // below the lowest peak position
  EXPECT_EQ(low.found, 0);
}

TEST(BgpDocThreshold, LowestFootWinsOnlyWhenLower) {
  const int f170 = Foot(170), f140 = Foot(140), f200 = Foot(200), f230 = Foot(230);
  // The premise of both pages below: without this order of the feet the expected values would not
  // show which peak won.
  ASSERT_LT(f140, f170);
  ASSERT_LT(f200, f230);
  // Largest first at 170, then 140: the lower foot replaces the first.
  EXPECT_EQ(Detect(Populations({{170, 50}, {140, 30}, {40, 20}})).threshold, f140);
  // First 200, then 230: the higher foot does not.
  EXPECT_EQ(Detect(Populations({{200, 50}, {230, 30}, {40, 20}})).threshold, f200);
}

TEST(BgpDocThreshold, StopsAt90PercentBeforeTheRemovedPeak) {
  // Removing 200 takes away 50 percent; removing 120 as well makes 95, over the limit, and the
  // search ends before the foot of 120 is compared. In the test above the first two peaks add up
  // to 80, so there the second one still counts.
  const int f200 = Foot(200), f120 = Foot(120);
  ASSERT_LT(f120, f200);
  const Doc d = Detect(Populations({{200, 50}, {120, 45}, {40, 5}}));
  EXPECT_EQ(d.found, 1);
  EXPECT_EQ(d.threshold, f200);  // over 90 % removed with a threshold found: 120 is not looked at
}

// Paper covering 85 % of the page stops the search at its own peak, wherever the paper
// lies: also one flat level in the last bin (no right width, half its blur past the end).
TEST(BgpDocThreshold, FlatPaperAtTheLastBinCountsInFull) {
  // All four lie above the peak limit of 224, so the paper cannot supply a threshold itself, while
  // 135 and 100 lie below it and could. If part of the 85 percent were lost at the end of the
  // histogram, the search could go on to them.
  const int levels[] = {240, 250, 254, 255};
  for (int paper : levels) {
    const Doc d = Detect(Populations({{135, 10}, {100, 5}, {paper, 85}}), 224);
    EXPECT_EQ(d.rc, BGP_OK) << paper;
    EXPECT_EQ(d.found, 0) << paper;
    EXPECT_EQ(d.threshold, 99) << paper;  // the fallback, not a content peak's foot
  }
}

TEST(BgpDocThreshold, LowerBoundKeepsDarkContentOut) {
  const std::vector<uint8_t> page = Populations({{200, 45}, {40, 30}, {150, 25}});
  const int f40 = Foot(40), f150 = Foot(150);
  // Unbounded, the darkest level has the lowest foot and wins. A bound of 64 leaves out the 12000
  // pixels of 40, and of 200 and 150 the latter has the lower foot.
  EXPECT_EQ(Detect(page).threshold, f40);
  EXPECT_EQ(Detect(page, 256, 64).threshold, f150);
  // Samples at the bound itself are not counted either.
  const Doc atBound = Detect(Populations({{64, 100}}), 256, 64);
  EXPECT_EQ(atBound.found, 0);
}

TEST(BgpDocThreshold, ShortRowsAreRefused) {
  const std::vector<uint8_t> page = Populations({{200, 100}});
  Doc d;
  // One pixel more than fits: the width is 200 / 3 + 1 = 67 pixels, or 201 bytes, while a row has
  // 66 * 3 = 198.
  EXPECT_EQ(bgpDetectDocThreshold(BGPPageIn{.pixels = page.data(),
                                            .bitsPerSample = 8,
                                            .samplesPerPixel = 3,
                                            .channelSeq = 1,
                                            .width = kSide / 3 + 1,
                                            .height = kSide,
                                            .bytesPerLine = kSide / 3 * 3,
                                            .xRes = 100,
                                            .yRes = 100},
                                  BGPDocThresholdTuning{0, 0, 100, 0.2, 99, 256, 0, {0, 0}}, &d.found, &d.threshold),
            BGP_BADPARAM);
  EXPECT_EQ(d.found, -1);
}

TEST(BgpDocThreshold, EmptySampleGridReportsNoThreshold) {
  // A single pixel at 300 dpi leaves no sample to count. That is a normal result and not an error:
  // BGP_OK, found 0 and the fallback of the tuning, 77 here so that it differs from the initial 0.
  const uint8_t page[1] = {200};
  int32_t found = -1;
  uint8_t t = 0;
  ASSERT_EQ(bgpDetectDocThreshold(BGPPageIn{.pixels = page,
                                            .bitsPerSample = 8,
                                            .samplesPerPixel = 1,
                                            .channelSeq = 0,
                                            .width = 1,
                                            .height = 1,
                                            .bytesPerLine = 1,
                                            .xRes = 300,
                                            .yRes = 300},
                                  BGPDocThresholdTuning{0, 0, 100, 0.2, 77, 256, 0, {0, 0}}, &found, &t),
            BGP_OK);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(t, 77);
}

TEST(BgpAutoThreshold, TooSmallAndWrongParameters) {
  std::vector<uint8_t> page(400 * 400 * 3, 200);
  int32_t found = -3, t = -3;
  // 180 pixels at 200 dpi are 0.9 inch. The second call is wide enough but 199 pixels high, so one
  // short side is enough to refuse a page.
  EXPECT_EQ(PMBGPAutoThreshold(BGPPageIn{.pixels = page.data(),
                                         .bitsPerSample = 8,
                                         .samplesPerPixel = 1,
                                         .channelSeq = 0,
                                         .width = 180,
                                         .height = 300,
                                         .bytesPerLine = 180,
                                         .xRes = 200,
                                         .yRes = 200},
                               0, 0, &found, &t),
            BGP_TOOSMALL);
  EXPECT_EQ(PMBGPAutoThreshold(BGPPageIn{.pixels = page.data(),
                                         .bitsPerSample = 8,
                                         .samplesPerPixel = 1,
                                         .channelSeq = 0,
                                         .width = 300,
                                         .height = 199,
                                         .bytesPerLine = 300,
                                         .xRes = 200,
                                         .yRes = 200},
                               0, 0, &found, &t),
            BGP_TOOSMALL);
  EXPECT_EQ(found, -3);
  EXPECT_EQ(t, -3);
  struct Case {
    const char *what;
    int32_t bits, spp, seq, w, h, bpl, x, y, test, bound, want;
  };
  // The code depends on the kind of fault: a resolution below 1 is BGP_BADPARAM, but 49 is
  // BGP_NOTSUPPORT. The bound is checked just when test is set, so 256 is refused with test 1
  // while 999 passes with test 0.
  const Case cases[] = {
      {"x below 1", 8, 1, 0, 300, 300, 300, 0, 200, 0, 0, BGP_BADPARAM},
      {"y below 1", 8, 1, 0, 300, 300, 300, 200, 0, 0, 0, BGP_BADPARAM},
      {"bits", 16, 1, 0, 300, 300, 300, 200, 200, 0, 0, BGP_NOTSUPPORT},
      {"samples", 8, 2, 0, 300, 300, 600, 200, 200, 0, 0, BGP_NOTSUPPORT},
      {"x below 50", 8, 1, 0, 300, 300, 300, 49, 200, 0, 0, BGP_NOTSUPPORT},
      {"code", 8, 3, 6, 300, 300, 900, 200, 200, 0, 0, BGP_NOTSUPPORT},
      // Order 5 with three samples puts blue in the next pixel.
      {"three samples in order 5", 8, 3, 5, 300, 300, 900, 200, 200, 0, 0, BGP_NOTSUPPORT},
      {"y below 50", 8, 1, 0, 300, 300, 300, 200, 49, 0, 0, BGP_NOTSUPPORT},
      {"height", 8, 1, 0, 300, 0, 300, 200, 200, 0, 0, BGP_BADPARAM},
      {"short rows", 8, 3, 1, 300, 300, 899, 200, 200, 0, 0, BGP_BADPARAM},
      {"bound above 255", 8, 1, 0, 300, 300, 300, 200, 200, 1, 256, BGP_BADPARAM},
      {"bound below 0", 8, 1, 0, 300, 300, 300, 200, 200, 1, -1, BGP_BADPARAM},
      {"bound unused", 8, 1, 0, 300, 300, 300, 200, 200, 0, 999, BGP_OK},
  };
  for (const Case &c : cases) {
    int32_t f = -3, th = -3;
    EXPECT_EQ(PMBGPAutoThreshold(BGPPageIn{.pixels = page.data(),
                                           .bitsPerSample = c.bits,
                                           .samplesPerPixel = c.spp,
                                           .channelSeq = uint32_t(c.seq),
                                           .width = c.w,
                                           .height = c.h,
                                           .bytesPerLine = c.bpl,
                                           .xRes = c.x,
                                           .yRes = c.y},
                                 c.test, c.bound, &f, &th),
              c.want)
        << c.what;
    if (c.want != BGP_OK) {
      EXPECT_EQ(f, -3) << c.what;
    }
  }
  EXPECT_EQ(PMBGPAutoThreshold(BGPPageIn{.pixels = nullptr,
                                         .bitsPerSample = 8,
                                         .samplesPerPixel = 1,
                                         .channelSeq = 0,
                                         .width = 300,
                                         .height = 300,
                                         .bytesPerLine = 300,
                                         .xRes = 200,
                                         .yRes = 200},
                               0, 0, &found, &t),
            BGP_BADPARAM);
  EXPECT_EQ(PMBGPAutoThreshold(BGPPageIn{.pixels = page.data(),
                                         .bitsPerSample = 8,
                                         .samplesPerPixel = 1,
                                         .channelSeq = 0,
                                         .width = 300,
                                         .height = 300,
                                         .bytesPerLine = 300,
                                         .xRes = 200,
                                         .yRes = 200},
                               0, 0, nullptr, &t),
            BGP_BADPARAM);
}

// Generator pages: paper 230 with noise 6, ink at 40. The threshold separates
// ink from paper, and numpy's Otsu threshold of the same page agrees the page
// is separable.
TEST(BgpAutoThreshold, SeparatesInkFromPaperOnGeneratorPages) {
  // access is tried first, so no process starts where the interpreter is absent. Without numpy
  // each case still runs and skips the script part.
  const bool oracle =
      access("/usr/bin/python3", X_OK) == 0 && qvtest::runTool({"/usr/bin/python3", "-c", "import numpy"}).status == 0;
  // mkdtemp writes the final name over the XXXXXX, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/bgp-auto-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  struct Case {
    int dpi, channels;
    const char *coverage;
    int32_t boundTest;  // 1: bound 64, as the crop engine asks
  };
  const Case cases[] = {{200, 1, "0.05", 0}, {300, 3, "0.3", 0}, {600, 1, "0.15", 1}, {200, 3, "0.2", 1}};
  for (const Case &c : cases) {
    // 1.2 by 1.1 inches, just over the inch the entry asks of each side: 240 x 220 pixels at 200
    // dpi.
    const int w = c.dpi * 6 / 5, h = c.dpi * 11 / 10;
    pagegen::Args args({{"width", std::to_string(w)},
                        {"height", std::to_string(h)},
                        {"channels", std::to_string(c.channels)},
                        {"coverage", c.coverage},
                        {"paper", "230"},
                        {"ink", "40"},
                        {"noise", "6"},
                        {"seed", std::to_string(c.dpi)}});
    pagegen::Page page, truth;
    ASSERT_TRUE(pagegen::Generate("background", args, &page));
    // Same arguments, seed included, with just the output kind changed, so the mask describes the
    // page above pixel for pixel.
    args.Set("output", "mask");
    ASSERT_TRUE(pagegen::Generate("background", args, &truth));
    int32_t found = -1, t = -1;
    ASSERT_EQ(PMBGPAutoThreshold(BGPPageIn{.pixels = page.image.data.data(),
                                           .bitsPerSample = 8,
                                           .samplesPerPixel = c.channels,
                                           .channelSeq = 1,
                                           .width = w,
                                           .height = h,
                                           .bytesPerLine = w * c.channels,
                                           .xRes = c.dpi,
                                           .yRes = c.dpi},
                                 c.boundTest, 64 * c.boundTest, &found, &t),
              BGP_OK);
    EXPECT_EQ(found, 1) << c.dpi;
    long inkCore = 0, inkBelow = 0, paperFar = 0, paperAbove = 0;
    const uint8_t *lab = truth.image.data.data();
    // The two outermost rows and columns are skipped so that the 5 x 5 window stays inside the
    // mask.
    for (int y = 2; y < h - 2; ++y)
      for (int x = 2; x < w - 2; ++x) {
        const uint8_t *px = page.image.row(y) + size_t(x) * c.channels;
        // Colour is reduced with weights 1, 2, 1 over 4: paper of 230 in each channel gives 920 >>
        // 2 = 230, the same scale as a gray page.
        const int g = c.channels == 1 ? px[0] : (px[0] + 2 * px[1] + px[2]) >> 2;
        int inkNear = 0, paperNear = 0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            const uint8_t l = lab[size_t(y + dy) * w + x + dx];
            inkNear += l == 1, paperNear += l == 0;
          }
        // Label 1 is ink, 0 is paper. A pixel counts when none of the other kind lies within two
        // rows and columns of it, which keeps edges out of the statistics. A value equal to t
        // belongs to the paper: g < t is ink, g >= t is paper.
        if (lab[size_t(y) * w + x] == 1 && paperNear == 0) ++inkCore, inkBelow += g < t;
        if (lab[size_t(y) * w + x] == 0 && inkNear == 0) ++paperFar, paperAbove += g >= t;
      }
    // With no core pixels the 99 percent check below would pass as 0 >= 0.
    ASSERT_GT(inkCore, 100);
    EXPECT_GE(inkBelow * 100, inkCore * 99) << c.dpi << " threshold " << t;
    EXPECT_GE(paperAbove * 100, paperFar * 99) << c.dpi << " threshold " << t;
    if (!oracle) continue;
    const std::string pagePath = std::string(dir) + "/page.pnm", truthPath = std::string(dir) + "/truth.pgm";
    ASSERT_TRUE(qvpnm::Write(pagePath, page.image));
    ASSERT_TRUE(qvpnm::Write(truthPath, truth.image));
    const qvtest::ToolResult r = qvtest::runTool(
        {"/usr/bin/python3", std::string(QV_SOURCE_DIR) + "/imagelib/bgp/tools/otsu_check.py", pagePath, truthPath});
    ASSERT_EQ(r.status, 0) << r.err;
    double inkShare = 0, paperShare = 0;
    int otsu = 0;
    // The script has to print all three values in this form; sscanf returns how many it converted,
    // so fewer than 3 fails with the output shown.
    ASSERT_EQ(std::sscanf(r.out.c_str(), "threshold=%d ink_below=%lf paper_above=%lf", &otsu, &inkShare, &paperShare),
              3)
        << r.out;
    // t is not passed to the script, so a failure here points at the generated page and not at
    // PMBGPAutoThreshold.
    EXPECT_GE(inkShare, 0.99) << c.dpi;
    EXPECT_GE(paperShare, 0.99) << c.dpi;
    // rmdir removes just an empty directory, so the files of each case go first.
    std::remove(pagePath.c_str());
    std::remove(truthPath.c_str());
  }
  rmdir(dir);
}

}  // namespace
