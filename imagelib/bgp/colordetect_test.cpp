// Colour detection of whole pages: generator pages with known patches, a gray
// page, the entry's argument table and thread-count independence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PageGen.h"
#include "bgp/BGPCommon.h"
#include "bgp/BGPModule.h"
#include "testing/BgpSupport.h"
#include "core/Pixmend.h"

namespace {

struct Patch {
  int r, g, b;
};
// In the order of the constructor's default patches string, which is also the label order of the
// truth mask: kPatches[l - 1] is label l, and 0 is paper.
const Patch kPatches[3] = {{255, 0, 0}, {0, 0, 255}, {128, 128, 128}};

// A 3 x 2 inch page of paper 245 with a red, a blue and a gray square, and its truth.
struct PatchPage {
  pagegen::Page page, truth;
  int dpi;
  explicit PatchPage(int res, int channels = 3, const std::string &patches = "255,0,0;0,0,255;128,128,128")
      : dpi(res) {
    // Sizes follow the resolution: 300 x 200 pixels at 100 dpi, 900 x 600 at 300. Page and truth
    // come from the same arguments, seed included, so the labels fit the page pixel by pixel.
    // Failures are reported with EXPECT_TRUE because the fatal ASSERT macros cannot be used in a
    // constructor.
    pagegen::Args args({{"width", std::to_string(3 * res)},
                        {"height", std::to_string(2 * res)},
                        {"channels", std::to_string(channels)},
                        {"paper", "245"},
                        {"noise", "4"},
                        {"patches", patches},
                        {"seed", std::to_string(res)}});
    EXPECT_TRUE(pagegen::Generate("colour_patches", args, &page));
    args.Set("output", "mask");
    EXPECT_TRUE(pagegen::Generate("colour_patches", args, &truth));
  }
  int w() const { return page.image.width; }
  int h() const { return page.image.height; }
  int channels() const { return page.image.channels; }
  // Share of label l in percent of the page.
  double Share(int l) const {
    long n = 0;
    for (uint8_t v : truth.image.data) n += v == l;
    return 100.0 * double(n) / double(truth.image.data.size());
  }
  // A team of two keeps the whole-page cases fast on a loaded machine; the
  // results do not depend on the team (SameResultsForOneAndFourThreads).
  long Detect(std::vector<BGPColorRecord> *records, long *count, long *status, long maxCount = 16,
              long foreground = 0, long perfMode = 2, uint8_t threshold = 0, uint8_t *roi = nullptr,
              long roiBpl = 0, int threads = 2) const {
    // The vector is sized to maxCount and zeroed first, so the entry gets exactly the room it is
    // told of and no earlier result can slip into a comparison.
    records->assign(size_t(maxCount), BGPColorRecord{});
    long msg = 0;
    bgptest::WithThreads(threads, [&] { msg = DetectWithTeam(records, count, status, maxCount, foreground, perfMode,
                                                              threshold, roi, roiBpl); });
    return msg;
  }
  long DetectWithTeam(std::vector<BGPColorRecord> *records, long *count, long *status, long maxCount,
                      long foreground, long perfMode, uint8_t threshold, uint8_t *roi, long roiBpl) const {
    BGPEntryPage in;
    // Fields not set here, such as the channel order and the mode, keep the defaults of their
    // types. For foreground detection maskROI and roiBytesPerLine go together: ArgumentTable
    // expects one without the other to be refused.
    in.src = page.image.data.data(), in.bitsPerPixel = 8 * channels(), in.width = w(), in.height = h();
    in.bytesPerLine = w() * channels(), in.xResolution = dpi, in.yResolution = dpi;
    BGPDetectSettings detect;
    detect.detectResolution = 50, detect.detectForegroundOnly = foreground, detect.performanceMode = perfMode;
    detect.threshold = threshold, detect.maskROI = roi, detect.roiBytesPerLine = roiBpl;
    return bgpColorDetection(count, maxCount, records->data(), &in, &detect, status);
  }
};

// The record nearest a colour.
const BGPColorRecord *Nearest(const std::vector<BGPColorRecord> &recs, long n, const Patch &p) {
  // Distance is the sum of the three channel differences; on a tie the earlier record stays. The
  // result points into recs, so a caller can turn it back into an index by subtraction, and it is
  // null when n is 0.
  const BGPColorRecord *best = nullptr;
  int bestD = 1 << 30;
  for (long i = 0; i < n; ++i) {
    const BGPColorRecord &r = recs[size_t(i)];
    const int d = std::abs(r.RGB[0] - p.r) + std::abs(r.RGB[1] - p.g) + std::abs(r.RGB[2] - p.b);
    if (d < bestD) bestD = d, best = &r;
  }
  return best;
}

class BgpColorDetectionPages : public ::testing::TestWithParam<int> {};

TEST_P(BgpColorDetectionPages, FindsEveryPatchWithItsShare) {
  const PatchPage pp(GetParam());
  std::vector<BGPColorRecord> recs;
  long n = -1, status = 1;
  ASSERT_EQ(pp.Detect(&recs, &n, &status), ERR_SUCCESS);
  EXPECT_EQ(status, SS_SUCCESS);
  ASSERT_GE(n, 4);
  // Marks the records matched to the paper or a patch. Those left over must each be under 2
  // percent at the end, so a colour split into two sizeable records fails.
  std::vector<bool> claimed(size_t(n), false);
  const Patch paper{245, 245, 245};
  for (int l = 0; l <= 3; ++l) {
    const Patch &want = l == 0 ? paper : kPatches[l - 1];
    const BGPColorRecord *r = Nearest(recs, n, want);
    ASSERT_NE(r, nullptr);
    claimed[size_t(r - recs.data())] = true;
    EXPECT_NEAR(r->RGB[0], want.r, 12) << "label " << l;
    EXPECT_NEAR(r->RGB[1], want.g, 12) << "label " << l;
    EXPECT_NEAR(r->RGB[2], want.b, 12) << "label " << l;
    // The paper loses its noise tails and the patch edges; the patches keep their share.
    if (l > 0) {
      // The tolerance is in percentage points of the page: a patch with a true share of 10 passes
      // with a ratio from 7 to 13.
      EXPECT_NEAR(double(r->lRegionSizeRatio), pp.Share(l), 3.0) << "label " << l;
    }
    if (l == 1 || l == 2) {
      EXPECT_EQ(r->lFeatureType, 1) << "label " << l;
    }
  }
  for (long i = 0; i < n; ++i)
    if (!claimed[size_t(i)]) {
      EXPECT_LT(recs[size_t(i)].lRegionSizeRatio, 2) << "record " << i;
    }
  // Largest first, and the records past the count are zero.
  for (long i = 1; i < n; ++i) EXPECT_LE(recs[size_t(i)].lRegionSizeRatio, recs[size_t(i - 1)].lRegionSizeRatio);
  for (size_t i = size_t(n); i < recs.size(); ++i) EXPECT_EQ(recs[i].lIndex, 0);
}

TEST_P(BgpColorDetectionPages, ForegroundLabelsInTheRoiMask) {
  const PatchPage pp(GetParam());
  std::vector<BGPColorRecord> recs;
  // 77 stands for not written: the paper check at the end wants 0, so a paper pixel the detection
  // skips counts as wrong.
  std::vector<uint8_t> roi(size_t(pp.w()) * pp.h(), 77);
  long n = -1, status = 1;
  // Threshold 160 lies between the gray patch at 128 and the paper at 245. The paper is expected
  // as background, so three records are enough here where the test above asks for four.
  ASSERT_EQ(pp.Detect(&recs, &n, &status, 16, 1, 1, 160, roi.data(), pp.w()), ERR_SUCCESS);
  ASSERT_GE(n, 3);
  // This makes 6 page pixels at 100 dpi and 18 at 300. Detection works at 50 dpi, where a pixel
  // near a patch edge can cover both sides, so those pixels are not judged.
  const int margin = 3 * pp.dpi / 50;  // three detection pixels
  const int side = std::atoi(pp.truth.truth.at("side").c_str());
  for (int l = 1; l <= 3; ++l) {
    const BGPColorRecord *r = Nearest(recs, n, kPatches[l - 1]);
    ASSERT_NE(r, nullptr);
    long inside = 0, labelled = 0;
    // Starting margin pixels in keeps the probes at y + d and x + d inside the page.
    for (int y = margin; y < pp.h() - margin; ++y)
      for (int x = margin; x < pp.w() - margin; ++x) {
        bool interior = true;
        // The centre and the four points margin away must carry the label; for a square aligned
        // with the page this means the pixel lies at least margin inside it.
        for (int d : {-margin, margin})
          interior = interior && pp.truth.image.row(y)[x] == l && pp.truth.image.row(y + d)[x] == l &&
                     pp.truth.image.row(y)[x + d] == l;
        if (!interior) continue;
        ++inside;
        // The mask holds the lIndex of the record and not the truth label, so the nearest record
        // supplies the value to look for.
        labelled += roi[size_t(y) * pp.w() + x] == r->lIndex;
      }
    // Without this floor a patch with few or no interior pixels could pass the 98 percent check.
    // More than half of the square that remains after taking margin off each side must have been
    // counted.
    ASSERT_GT(inside, long(side - 2 * margin) * (side - 2 * margin) / 2);
    EXPECT_GE(double(labelled), 0.98 * double(inside)) << "patch " << l;
  }
  long paperWrong = 0, paperCount = 0;
  for (size_t i = 0; i < roi.size(); ++i)
    if (pp.truth.image.data[i] == 0) ++paperCount, paperWrong += roi[i] != 0;
  EXPECT_EQ(paperWrong, 0) << "of " << paperCount;
}

INSTANTIATE_TEST_SUITE_P(Resolutions, BgpColorDetectionPages, ::testing::Values(100, 200, 300));

TEST(BgpColorDetection, GrayPageOfThreeLevels) {
  const PatchPage pp(100, 1, "60,60,60;140,140,140;200,200,200");
  std::vector<BGPColorRecord> recs;
  long n = -1, status = 1;
  ASSERT_EQ(pp.Detect(&recs, &n, &status), ERR_SUCCESS);
  ASSERT_GE(n, 3);
  // A gray page has no colour, so the second and third components are expected at 128, with ranges
  // from 6 below to 7 above, in each record.
  for (long i = 0; i < n; ++i) {
    const BGPColorRecord &r = recs[size_t(i)];
    EXPECT_EQ(r.LCC[1], 128);
    EXPECT_EQ(r.LCC[2], 128);
    EXPECT_EQ(r.lLCCRangeL[1], 122);
    EXPECT_EQ(r.lLCCRangeH[1], 135);
    EXPECT_EQ(r.lLCCRangeL[2], 122);
    EXPECT_EQ(r.lLCCRangeH[2], 135);
    EXPECT_EQ(r.RGB[0], r.RGB[1]);
  }
  // The count of records is not enough: each patch level and the paper need a record within 6, so
  // 60 is met by 54 to 66.
  for (int level : {60, 140, 200, 245}) {
    bool seen = false;
    for (long i = 0; i < n; ++i) seen = seen || std::abs(int(recs[size_t(i)].LCC[0]) - level) <= 6;
    EXPECT_TRUE(seen) << level;
  }
}

TEST(BgpColorDetection, SameResultsForOneAndFourThreads) {
  const PatchPage pp(200);
  std::vector<BGPColorRecord> recs1, recs4;
  std::vector<uint8_t> roi1(size_t(pp.w()) * pp.h()), roi4(roi1.size());
  long n1 = 0, n4 = 0, s1 = 0, s4 = 0;
  pp.Detect(&recs1, &n1, &s1, 16, 1, 1, 160, roi1.data(), pp.w(), 1);
  pp.Detect(&recs4, &n4, &s4, 16, 1, 1, 160, roi4.data(), pp.w(), 4);
  ASSERT_EQ(n1, n4);
  ASSERT_GE(n1, 1);
  // Whole arrays are compared, the zeroed records past the count included. The check for at least
  // one record keeps two empty results from passing as equal.
  EXPECT_EQ(std::memcmp(recs1.data(), recs4.data(), recs1.size() * sizeof(BGPColorRecord)), 0);
  EXPECT_EQ(roi1, roi4);
}

// Without a mask, erosion or colour check the detection reads one all-foreground
// row for every row: the same records as a given all-foreground mask of the page.
TEST(BgpColorDetection, AllForegroundRowAsAGivenMask) {
  for (int channels : {1, 3}) {
    const PatchPage pp(100, channels, channels == 1 ? "60,60,60;140,140,140" : "255,0,0;0,0,255");
    const std::vector<uint8_t> all(size_t(pp.w()) * pp.h(), 255);
    BGPSettings settings{};
    settings.lMode = 3;
    settings.lPerformanceMode = 2;
    BGPColorInfo own[10] = {}, given[10] = {};
    int32_t nOwn = 0, nGiven = 0;
    const uint8_t *page = pp.page.image.data.data();
    const int bpl = pp.w() * channels;
    const BGPPageIn in{.pixels = page,
                       .bitsPerSample = 8,
                       .samplesPerPixel = channels,
                       .channelSeq = channels == 1 ? 0u : 1u,
                       .width = pp.w(),
                       .height = pp.h(),
                       .bytesPerLine = bpl,
                       .xRes = 100,
                       .yRes = 100};
    // The two calls differ in the given mask alone: flag, pointer and stride. Their return codes
    // are compared with each other and not with success; the count of at least 2 below shows that
    // something was detected.
    ASSERT_EQ(PMBGPColorDetection(&settings, in,
                                  BGPDetectScope{.detectRes = 50,
                                                 .givenMaskFlag = 0,
                                                 .givenMask = nullptr,
                                                 .givenMaskBpl = 0,
                                                 .foregroundFlag = 0,
                                                 .roiMask = nullptr,
                                                 .roiBpl = 0},
                                  10, &nOwn, own),
              PMBGPColorDetection(&settings, in,
                                  BGPDetectScope{.detectRes = 50,
                                                 .givenMaskFlag = 1,
                                                 .givenMask = all.data(),
                                                 .givenMaskBpl = pp.w(),
                                                 .foregroundFlag = 0,
                                                 .roiMask = nullptr,
                                                 .roiBpl = 0},
                                  10, &nGiven, given))
        << channels;
    ASSERT_EQ(nOwn, nGiven) << channels;
    ASSERT_GE(nOwn, 2) << channels;
    EXPECT_EQ(std::memcmp(own, given, sizeof own), 0) << channels;
  }
}

// Every argument check of the entry with its message and status.
TEST(BgpColorDetection, ArgumentTable) {
  // 90000 bytes serve gray rows of 300 pixels and 24-bit rows of 100 alike, both 300 bytes by 300
  // rows.
  std::vector<uint8_t> page(300 * 300, 200), roi(300 * 300);
  BGPColorRecord recs[20];
  long count = 0, status = 0;
  struct Case {
    const char *what;
    long maxCount;
    bool nullColor, nullCount, nullSrc;
    long bits, seq, w, h, bpl, erosion, mode, fgOnly, perf;
    uint8_t fgSens;
    bool roiGiven;
    long roiBpl;
    int detectRes;
    long message, st;
  };
  // With maxCount 0 all three pointers may be null, so that case is settled before the pointer
  // checks. Foreground detection without a mask is accepted as long as the stride is 0 too. The
  // two channel order rows share the message -4002 but differ in status: -1006 for order 6, -1014
  // for order 5 with three samples.
  const Case cases[] = {
      {"null colour", 1, true, false, false, 8, 0, 300, 300, 300, 0, 0, 0, 0, 0, false, 0, 50, -4003, -1013},
      {"null count", 1, false, true, false, 8, 0, 300, 300, 300, 0, 0, 0, 0, 0, false, 0, 50, -4003, -1013},
      {"null source", 1, false, false, true, 8, 0, 300, 300, 300, 0, 0, 0, 0, 0, false, 0, 50, -4003, -1013},
      {"16 bits", 1, false, false, false, 16, 0, 300, 300, 300, 0, 0, 0, 0, 0, false, 0, 50, -4002, -1006},
      {"height 0", 1, false, false, false, 8, 0, 300, 0, 300, 0, 0, 0, 0, 0, false, 0, 50, -4003, -1007},
      {"width 0", 1, false, false, false, 8, 0, 0, 300, 300, 0, 0, 0, 0, 0, false, 0, 50, -4003, -1007},
      {"short rows", 1, false, false, false, 24, 0, 100, 300, 299, 0, 0, 0, 0, 0, false, 0, 50, -4003, -1007},
      {"erosion -1", 1, false, false, false, 8, 0, 300, 300, 300, -1, 0, 0, 0, 0, false, 0, 50, -4003, -1007},
      {"mode 6", 1, false, false, false, 8, 0, 300, 300, 300, 0, 6, 0, 0, 0, false, 0, 50, -4003, -1007},
      {"mode -1", 1, false, false, false, 8, 0, 300, 300, 300, 0, -1, 0, 0, 0, false, 0, 50, -4003, -1007},
      {"sensitivity 21", 1, false, false, false, 8, 0, 300, 300, 300, 0, 0, 0, 0, 21, false, 0, 50, -4003, -1007},
      {"mask without stride", 1, false, false, false, 8, 0, 300, 300, 300, 0, 0, 1, 0, 0, true, 0, 50, -4003, -1007},
      {"stride without mask", 1, false, false, false, 8, 0, 300, 300, 300, 0, 0, 1, 0, 0, false, 300, 50, -4003,
       -1007},
      {"sequence 6", 1, false, false, false, 8, 6, 300, 300, 300, 0, 0, 0, 0, 0, false, 0, 50, -4002, -1006},
      // Order 5 with three samples puts blue in the next pixel.
      {"24 bits in order 5", 1, false, false, false, 24, 5, 100, 300, 300, 0, 0, 0, 0, 0, false, 0, 50, -4002, -1014},
      {"performance 3", 1, false, false, false, 8, 0, 300, 300, 300, 0, 0, 0, 3, 0, false, 0, 50, -4003, -1007},
      {"detection 49 dpi", 1, false, false, false, 8, 0, 300, 300, 300, 0, 0, 0, 0, 0, false, 0, 49, -4003, -1007},
      {"no mask, no stride", 1, false, false, false, 8, 0, 300, 300, 300, 0, 0, 1, 1, 0, false, 0, 50, 0, 0},
      {"max count 0", 0, true, true, true, 8, 0, 300, 300, 300, 0, 0, 0, 0, 0, false, 0, 50, 0, 0},
      {"max count 20", 20, false, false, false, 8, 0, 300, 300, 300, 0, 0, 0, 0, 0, false, 0, 50, 0, 0},
  };
  for (const Case &c : cases) {
    // Preset values that differ from the results expected below, so the checks can tell written
    // output from untouched.
    for (BGPColorRecord &r : recs) r.lIndex = 99;
    count = 55;
    status = 1;
    BGPEntryPage in;
    in.src = c.nullSrc ? nullptr : page.data(), in.bitsPerPixel = c.bits, in.channelSeq = c.seq;
    in.width = c.w, in.height = c.h, in.bytesPerLine = c.bpl, in.xResolution = 100, in.yResolution = 100;
    BGPDetectSettings detect;
    detect.detectResolution = c.detectRes, detect.mode = c.mode, detect.detectForegroundOnly = c.fgOnly;
    detect.performanceMode = c.perf, detect.threshold = 128, detect.foregroundSensitivity = c.fgSens;
    detect.erosionIterations = c.erosion;
    detect.maskROI = c.roiGiven ? roi.data() : nullptr, detect.roiBytesPerLine = c.roiBpl;
    const long msg = bgpColorDetection(c.nullCount ? nullptr : &count, c.maxCount, c.nullColor ? nullptr : recs, &in,
                                       &detect, &status);
    EXPECT_EQ(msg, c.message) << c.what;
    EXPECT_EQ(status, c.st) << c.what;
    // A refusal still clears the count where there is one, so a caller that ignores the message
    // sees no records.
    if (!c.nullCount && c.message != 0) {
      EXPECT_EQ(count, 0) << c.what;
    }
    if (c.maxCount == 0) {
      EXPECT_EQ(recs[0].lIndex, 99) << c.what;
    }
    // Room for 20 does not yield 20: at most 16 records come back, and the slots from the count up
    // to maxCount are zeroed.
    if (c.maxCount == 20) {
      EXPECT_LE(count, 16);
      for (long i = count; i < 20; ++i) EXPECT_EQ(recs[i].lIndex, 0) << c.what << ' ' << i;
    }
  }
  // A plain 300 x 300 gray page at 200 dpi, measured at 50 dpi.
  BGPEntryPage plain;
  plain.src = page.data(), plain.bitsPerPixel = 8, plain.width = 300, plain.height = 300, plain.bytesPerLine = 300;
  plain.xResolution = 200, plain.yResolution = 200;
  BGPDetectSettings detect;
  detect.detectResolution = 50;
  // Under one inch: message 0, status -1024, records zeroed, count 0.
  for (BGPColorRecord &r : recs) r.lIndex = 99;
  // 199 pixels at 200 dpi are one short of an inch. The row length stays 300, so the width is the
  // one thing that changes the result.
  BGPEntryPage narrow = plain;
  narrow.width = 199;
  EXPECT_EQ(bgpColorDetection(&count, 4, recs, &narrow, &detect, &status), 0);
  EXPECT_EQ(status, SS_NOTFOUND);
  EXPECT_EQ(count, 0);
  // The four records offered are cleared, and record 4, just past maxCount, keeps its mark.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(recs[i].lIndex, 0);
  EXPECT_EQ(recs[4].lIndex, 99);
  // A resolution of 0 means 200 dpi: 300 pixels are more than an inch.
  BGPEntryPage noResolution = plain;
  noResolution.xResolution = noResolution.yResolution = 0;
  EXPECT_EQ(bgpColorDetection(&count, 4, recs, &noResolution, &detect, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count, 1);
  // Null status: -4003, nothing else but the count.
  count = 5;
  // 300 pixels at 100 dpi are three inches, a valid page, so the null status is the one thing
  // wrong.
  BGPEntryPage at100 = plain;
  at100.xResolution = at100.yResolution = 100;
  EXPECT_EQ(bgpColorDetection(&count, 4, recs, &at100, &detect, nullptr), ERR_BADVALUE);
  EXPECT_EQ(count, 0);
  // A null page or settings record is refused as a null page.
  for (const bool nullPage : {true, false}) {
    // The first pass has a null page with valid settings, the second a valid page with null
    // settings; count and status are preset again so each pass proves its own writes.
    count = 5, status = 1;
    EXPECT_EQ(bgpColorDetection(&count, 4, recs, nullPage ? nullptr : &at100, nullPage ? &detect : nullptr, &status),
              ERR_BADVALUE);
    EXPECT_EQ(status, SS_BADVALUE);
    EXPECT_EQ(count, 0);
  }
}

}  // namespace
