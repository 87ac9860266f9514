// Background removal of whole pages through BackgroundProcess: generator
// pages with text, a red stamp and a light-blue box on cream paper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PageGen.h"
#include "bgp/BGPCommon.h"
#include "testing/BgpSupport.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "bgp/BGP.h"
#include "core/Pixmend.h"

namespace {

// Removal of the whole background, fill white, sensitivities 16 and 12.
BGPRemovalSettings RemoveAll() {
  BGPRemovalSettings removal;
  // ArgumentTable below expects mode 2, remove-all 3 (in mode 1) and performance 3 to be refused,
  // so these three values must not go above 1, 2 and 2.
  removal.mode = 1, removal.doRemoveAll = 2, removal.performanceMode = 2;
  removal.threshold = 80, removal.regionSize100In2 = 100;
  // A sensitivity of 21 is refused in ArgumentTable, so both values have to stay below that.
  removal.foregroundSensitivity = 16, removal.backgroundSensitivity = 12;
  removal.fillR = removal.fillG = removal.fillB = 255;
  return removal;
}

// A generated page of three by three inches together with a label for each pixel. Both come from
// the same arguments and seed, so a pixel in page and its label in truth share x and y. The tests
// read label 0 as paper, 1 as text, 2 as the stamp and 3 as the box.
struct DocPage {
  pagegen::Page page, truth;
  int dpi, ydpi;
  // A yres of 0 means equal resolutions: DocPage(200) is 600 x 600 pixels, DocPage(300, 150) is
  // 900 x 450.
  DocPage(int res, int yres = 0) : dpi(res), ydpi(yres ? yres : res) {
    pagegen::Args args({{"dpi", std::to_string(dpi)},
                        {"ydpi", std::to_string(ydpi)},
                        {"width", std::to_string(3 * dpi)},
                        {"height", std::to_string(3 * ydpi)},
                        {"seed", std::to_string(dpi + ydpi)}});
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and gtest
    // does not allow that in a constructor.
    EXPECT_TRUE(pagegen::Generate("bgp_document", args, &page));
    // Only the output kind changes between the two calls; a different seed or size here could move
    // the labels off the content they describe.
    args.Set("output", "mask");
    EXPECT_TRUE(pagegen::Generate("bgp_document", args, &truth));
  }
  int w() const { return page.image.width; }
  int h() const { return page.image.height; }
  // truth holds one byte a pixel where page holds three, so the offset has no factor of 3.
  uint8_t label(int x, int y) const { return truth.image.data[size_t(y) * w() + x]; }
  // Paper farther than 4 pixels from any other label (the window is built once).
  bool FarPaper(int x, int y, int d) const {
    // The window below has a fixed radius of 4 whatever d says, so a call with another distance
    // must fail the test instead of getting an answer for the wrong radius.
    EXPECT_EQ(d, 4);
    // The first call builds the window for the whole page and later calls just look it up; an
    // empty vector means it is not built yet.
    if (nearContent.empty()) {
      // Separable box test: rows, then columns.
      std::vector<uint8_t> rows(size_t(w()) * h(), 0);
      nearContent.assign(rows.size(), 0);
      // The first pass marks a pixel when its row has content at most 4 columns away: a single
      // text pixel at x = 10 marks x = 6 to 14. The inner loop stops at the first hit, and the
      // window is clamped at the page edge.
      for (int yy = 0; yy < h(); ++yy)
        for (int xx = 0; xx < w(); ++xx)
          for (int k = std::max(0, xx - 4); k <= std::min(w() - 1, xx + 4) && !rows[size_t(yy) * w() + xx]; ++k)
            rows[size_t(yy) * w() + xx] = label(k, yy) != 0;
      // The second pass spreads those marks 4 rows up and down, so one text pixel at (10, 10) ends
      // as a 9 x 9 square from 6 to 14 both ways. Each pass reads at most 9 cells a pixel, where a
      // direct square test would read up to 81.
      for (int yy = 0; yy < h(); ++yy)
        for (int xx = 0; xx < w(); ++xx)
          for (int k = std::max(0, yy - 4); k <= std::min(h() - 1, yy + 4) && !nearContent[size_t(yy) * w() + xx];
               ++k)
            nearContent[size_t(yy) * w() + xx] = rows[size_t(k) * w() + xx];
    }
    // Content exactly 4 pixels away still rules a pixel out; 5 pixels away in either direction
    // does not.
    return label(x, y) == 0 && !nearContent[size_t(y) * w() + x];
  }
  // One byte a pixel, 1 near content. It is mutable because FarPaper fills it on DocPage objects
  // that the tests hold as const.
  mutable std::vector<uint8_t> nearContent;
  // Label l and nothing else within d pixels (core pixels).
  bool Core(int x, int y, uint8_t l, int d) const {
    // A window that leaves the page fails, so pixels within d of the edge are not core. FarPaper
    // differs here: it clamps its window and accepts paper at the edge. With d = 1 the window is 3
    // x 3, with d = 4 it is 9 x 9.
    for (int yy = y - d; yy <= y + d; ++yy)
      for (int xx = x - d; xx <= x + d; ++xx)
        if (xx < 0 || yy < 0 || xx >= w() || yy >= h() || label(xx, yy) != l) return false;
    return true;
  }
};

// Runs BackgroundProcess on a copy of the page (or in place) with a team of n.
long Process(const DocPage &d, uint8_t smooth, uint8_t mask, std::vector<uint8_t> *out, bool inPlace = false,
             int threads = 2, long *statusOut = nullptr) {
  // Braces zero the record, so whatever is not set below goes to the call as 0.
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.SamplePerPixel = 3;
  ni.InImage.Pixel = uint32_t(d.w());
  ni.InImage.Line = uint32_t(d.h());
  // Rows are packed without padding, which matches the w * 3 offsets the tests use to read the
  // result.
  ni.InImage.BytesPerLine = uint32_t(d.w() * 3);
  ni.InImage.XRes = uint16_t(d.dpi);
  ni.InImage.YRes = uint16_t(d.ydpi);
  // smooth and mask together choose the kind of run. The tests pair 0xC0 and 0xD0 with mask 4, and
  // 0x40 and 0x00 with mask 2.
  ni.OutImage.BackgroundSmooth = smooth;
  ni.OutImage.Mask = mask;
  ni.OutImage.Color.BackgroundColorR = 255;
  ni.OutImage.Color.BackgroundColorG = 255;
  ni.OutImage.Color.BackgroundColorB = 255;
  // The call gets a copy because an in-place run overwrites its source, and the tests still need
  // the untouched page to compare with.
  std::vector<uint8_t> src = d.page.image.data;
  // Starting from zeros makes a pixel that was not written show up as black, which counts neither
  // as white nor as kept cream.
  out->assign(src.size(), 0);
  // For an in-place run the destination pointer is simply the source pointer.
  void *des = inPlace ? static_cast<void *>(src.data()) : static_cast<void *>(out->data());
  // status starts at 1 so that a 0 seen by the caller must have been written by the call.
  long status = 1, msg = 0;
  bgptest::WithThreads(threads, [&] { msg = BackgroundProcess(src.data(), &des, &ni, nullptr, &status); });
  // After an in-place run the result lies in src, so it is copied out and callers read *out in
  // both cases.
  if (inPlace) *out = src;
  if (statusOut) *statusOut = status;
  return msg;
}

// The parameter is the resolution in dpi, used for both directions of the page.
class RemovalPages : public ::testing::TestWithParam<int> {};

// Remove-all with the automatic threshold (0xC0) and with the dynamic
// threshold of text pages (0xD0). The automatic threshold of these pages falls
// between the text and the stamp, so only the dynamic threshold keeps the stamp.
TEST_P(RemovalPages, RemoveAllPaintsTheBackgroundAndKeepsTheContent) {
  const DocPage d(GetParam());
  // stamp says whether this threshold is expected to keep the stamp; where it is false the stamp
  // is counted but not judged.
  struct Case {
    uint8_t smooth;
    bool stamp;
  };
  for (const Case &c : {Case{0xC0, false}, Case{0xD0, true}}) {
    SCOPED_TRACE(int(c.smooth));
    std::vector<uint8_t> out;
    long status = 1;
    ASSERT_EQ(Process(d, c.smooth, 4, &out, false, 2, &status), 0);
    EXPECT_EQ(status, 0);
    // core and kept are indexed by label, so element 1 is text, element 2 the stamp, and element 0
    // stays 0.
    long far = 0, white = 0, core[3] = {}, kept[3] = {};
    for (int y = 0; y < d.h(); ++y)
      for (int x = 0; x < d.w(); ++x) {
        const uint8_t *o = &out[(size_t(y) * d.w() + x) * 3];
        const uint8_t *s = &d.page.image.data[(size_t(y) * d.w() + x) * 3];
        const uint8_t l = d.label(x, y);
        // Pixels between the two groups are left out on purpose: paper within 4 pixels of content,
        // the outer edge of letters and stamp, and the whole box. Blended edge colours would
        // otherwise blur the counts.
        if (l == 0 && d.FarPaper(x, y, 4)) {
          ++far;
          white += o[0] == 255 && o[1] == 255 && o[2] == 255;
        } else if ((l == 1 || l == 2) && d.Core(x, y, l, 1)) {
          ++core[l];
          // Kept means that all three bytes are identical to the source, not just close.
          kept[l] += std::memcmp(o, s, 3) == 0;
        }
      }
    // Without these checks an empty group would pass below, since 0 >= 0.99 * 0 holds.
    ASSERT_GT(far, 0);
    ASSERT_GT(core[1], 0);
    ASSERT_GT(core[2], 0);
    // One pixel in a hundred may miss: of 200000 paper pixels at least 198000 must be pure white.
    EXPECT_GE(double(white), 0.99 * double(far));
    EXPECT_GE(double(kept[1]), 0.99 * double(core[1]));
    if (c.stamp) {
      EXPECT_GE(double(kept[2]), 0.99 * double(core[2]));
    }
    // In place gives the same page.
    if (c.smooth == 0xC0) {
      std::vector<uint8_t> inPlace;
      // The in-place result is compared byte for byte with the result of the separate buffer, so
      // reading pixels already painted would show up here.
      ASSERT_EQ(Process(d, c.smooth, 4, &inPlace, true), 0);
      EXPECT_TRUE(inPlace == out);
    }
  }
}

TEST_P(RemovalPages, SmoothingEvensOutTheBackground) {
  const DocPage d(GetParam());
  std::vector<uint8_t> out;
  ASSERT_EQ(Process(d, 0x00, 2, &out), 0);
  // Per channel, the sum and the sum of squares over far paper, before and after, are all that the
  // mean and the deviation need.
  double sumIn[3] = {}, sumOut[3] = {}, sqIn[3] = {}, sqOut[3] = {};
  long n = 0, text = 0, textKept = 0;
  for (int y = 0; y < d.h(); ++y)
    for (int x = 0; x < d.w(); ++x) {
      const uint8_t *o = &out[(size_t(y) * d.w() + x) * 3];
      const uint8_t *s = &d.page.image.data[(size_t(y) * d.w() + x) * 3];
      if (d.label(x, y) == 0 && d.FarPaper(x, y, 4)) {
        ++n;
        for (int c = 0; c < 3; ++c) {
          sumIn[c] += s[c], sqIn[c] += double(s[c]) * s[c];
          sumOut[c] += o[c], sqOut[c] += double(o[c]) * o[c];
        }
      } else if (d.label(x, y) == 1 && d.Core(x, y, 1, 1)) {
        ++text;
        // Text is compared with the source exactly, since smoothing may touch the background but
        // not the letters.
        textKept += std::memcmp(o, s, 3) == 0;
      }
    }
  ASSERT_GT(n, 0);
  // Centre colour of the paper in R, G, B; the smoothed mean must stay within 8 of it, so red
  // between 238 and 254.
  const double cream[3] = {246, 236, 199};
  for (int c = 0; c < 3; ++c) {
    const double meanIn = sumIn[c] / n, meanOut = sumOut[c] / n;
    // The deviation is the root of the mean square minus the squared mean. For values 10 and 14
    // the mean is 12 and the mean square 148, so the deviation is sqrt(148 - 144) = 2.
    const double sdIn = std::sqrt(sqIn[c] / n - meanIn * meanIn), sdOut = std::sqrt(sqOut[c] / n - meanOut * meanOut);
    // Noise must drop to a third or less: a deviation of 6 in the source allows at most 2 in the
    // result. The mean check that follows stops a flat but wrong colour from passing.
    EXPECT_LE(sdOut, sdIn / 3) << "channel " << c;
    EXPECT_NEAR(meanOut, cream[c], 8.0) << "channel " << c;
  }
  EXPECT_EQ(textKept, text);
}

TEST_P(RemovalPages, RemovalWithoutRemoveAllKeepsTheBox) {
  const DocPage d(GetParam());
  std::vector<uint8_t> out;
  // 0x40 is 0xC0 without its top bit; with it the paper must still turn white, but the coloured
  // box has to survive.
  ASSERT_EQ(Process(d, 0x40, 2, &out), 0);
  long far = 0, white = 0, box = 0, boxKept = 0;
  for (int y = 0; y < d.h(); ++y)
    for (int x = 0; x < d.w(); ++x) {
      const uint8_t *o = &out[(size_t(y) * d.w() + x) * 3];
      if (d.label(x, y) == 0 && d.FarPaper(x, y, 4)) {
        ++far;
        white += o[0] == 255 && o[1] == 255 && o[2] == 255;
      } else if (d.label(x, y) == 3 && d.Core(x, y, 3, 4)) {
        // Box pixels count only when the 9 x 9 square around them is all box, which keeps the rim
        // next to the paper out of the measure.
        ++box;
        // Light blue 180, 210, 240 with noise of 5: within four deviations.
        boxKept += std::abs(o[0] - 180) <= 20 && std::abs(o[1] - 210) <= 20 && std::abs(o[2] - 240) <= 20;
      }
    }
  EXPECT_GE(double(white), 0.99 * double(far));
  EXPECT_GE(double(boxKept), 0.99 * double(box));
}

// Each TEST_P above runs on a page of 600 x 600 pixels at 200 dpi and one of 900 x 900 at 300 dpi.
INSTANTIATE_TEST_SUITE_P(Resolutions, RemovalPages, ::testing::Values(200, 300));

// The text of a 300 x 150 dpi page stays where it is (rows map with the
// vertical resolution).
TEST(RemovalPage, RemoveAllOnUnequalResolutionsKeepsEveryContentPixel) {
  // 900 pixels wide but 450 rows high: mapping rows with the horizontal resolution would be off by
  // a factor of two.
  const DocPage d(300, 150);
  std::vector<uint8_t> out;
  ASSERT_EQ(Process(d, 0xC0, 4, &out), 0);
  long content = 0, kept = 0;
  for (int y = 0; y < d.h(); ++y)
    for (int x = 0; x < d.w(); ++x)
      if (d.label(x, y) == 1) {
        // Every text pixel counts here, including the edges of letters that the Core test drops
        // elsewhere, and no loss is tolerated.
        ++content;
        kept += std::memcmp(&out[(size_t(y) * d.w() + x) * 3], &d.page.image.data[(size_t(y) * d.w() + x) * 3], 3) == 0;
      }
  EXPECT_EQ(kept, content);
}

TEST(RemovalPage, SameResultForOneAndFourThreads) {
  const DocPage d(200);
  // Covers both paths, smoothing (0x00 with mask 2) and remove-all (0xC0 with mask 4); the output
  // must not depend on how the rows are shared among threads.
  for (uint8_t smooth : {uint8_t(0x00), uint8_t(0xC0)}) {
    std::vector<uint8_t> one, four;
    ASSERT_EQ(Process(d, smooth, smooth ? 4 : 2, &one, false, 1), 0);
    ASSERT_EQ(Process(d, smooth, smooth ? 4 : 2, &four, false, 4), 0);
    EXPECT_TRUE(one == four) << int(smooth);
  }
}

TEST(RemovalPage, FourSamplePagesKeepTheirFourthBytes) {
  const DocPage d(200);
  const int w = d.w(), h = d.h();
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    std::memcpy(&rgba[i * 4], &d.page.image.data[i * 3], 3);
    // The fourth byte follows the pixel index modulo 256, so pixel 20 gets 260 - 256 = 4. As 13 is
    // odd, 256 neighbouring pixels all have different values and a shifted or constant byte is
    // noticed.
    rgba[i * 4 + 3] = uint8_t(i * 13);
  }
  for (bool inPlace : {false, true}) {
    std::vector<uint8_t> src = rgba, out(rgba.size(), 0);
    // The separate buffer already holds the expected fourth bytes, so the test accepts a call that
    // leaves them alone as well as one that copies them.
    for (size_t i = 0; i < size_t(w) * h; ++i) out[i * 4 + 3] = rgba[i * 4 + 3];
    uint8_t *dst = inPlace ? src.data() : out.data();
    long status = 1;
    BGPEntryPage in;
    in.src = src.data(), in.bitsPerPixel = 32, in.channelSeq = 2, in.width = w, in.height = h, in.bytesPerLine = w * 4;
    in.xResolution = in.yResolution = 200;
    const BGPRemovalSettings removal = RemoveAll();
    // Calls the pipeline directly with its own page record, not through the NIDATA export that
    // Process uses.
    ASSERT_EQ(bgpBackgroundProcess(&in, &dst, &removal, &status), 0);
    const std::vector<uint8_t> &res = inPlace ? src : out;
    long changed = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      // A fatal check, so a wrong byte stops at the first pixel instead of reporting hundreds of
      // thousands.
      ASSERT_EQ(res[i * 4 + 3], uint8_t(i * 13)) << i;
      changed += std::memcmp(&res[i * 4], &rgba[i * 4], 3) != 0;
    }
    EXPECT_GT(changed, long(w) * h / 2);  // the paper was painted
  }
}

// A record of ARGB mode with 24 bits a pixel gives three samples in order 5,
// whose blue lies in the next pixel: refused before any pixel is read or
// written (an exact-size page would be read and painted past its end).
TEST(RemovalEntry, ArgbOrderWithThreeSamplesIsRefused) {
  const int w = 300, h = 300;
  // The destination is filled with 7, a value the page does not hold, so the comparison after both
  // refused calls shows any write.
  std::vector<uint8_t> page(size_t(w) * h * 3, 200), out(page.size(), 7);
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_ARGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.SamplePerPixel = 3;
  ni.InImage.Pixel = w;
  ni.InImage.Line = h;
  ni.InImage.BytesPerLine = w * 3;
  ni.InImage.XRes = ni.InImage.YRes = 100;
  ni.OutImage.BackgroundSmooth = 0xC0;
  ni.OutImage.Mask = 4;
  void *des = out.data();
  long status = 0;
  // The export's page check refuses the mode and depth first; the pipeline
  // itself refuses the pair for its other callers.
  EXPECT_EQ(BackgroundProcess(page.data(), &des, &ni, nullptr, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_BITSUNSUPPORTED);
  uint8_t *dst = out.data();
  // Reset, so that the code of the first call cannot stand in for that of the second.
  status = 0;
  BGPEntryPage in;
  in.src = page.data(), in.bitsPerPixel = 24, in.channelSeq = 5, in.width = w, in.height = h, in.bytesPerLine = w * 3;
  in.xResolution = in.yResolution = 100;
  const BGPRemovalSettings removal = RemoveAll();
  EXPECT_EQ(bgpBackgroundProcess(&in, &dst, &removal, &status), ERR_NOTSUPPORT);
  EXPECT_EQ(status, SS_NOTSUPPORT);
  EXPECT_EQ(out, std::vector<uint8_t>(page.size(), 7));
  // The same pixels as RGBA (32 bits) are processed.
  std::vector<uint8_t> rgba(size_t(w) * h * 4, 200), out4(rgba.size(), 0);
  // Depth, samples and row length change together while ScanMode stays NI_MODE_ARGB, so the
  // refusal above is tied to the 24-bit layout and not to the mode alone.
  ni.InImage.BitsPerPixel = 32;
  ni.InImage.SamplePerPixel = 4;
  ni.InImage.BytesPerLine = w * 4;
  // The 32-bit result needs 360000 bytes and out has 270000, so the destination must move to out4
  // before the call.
  des = out4.data();
  EXPECT_EQ(BackgroundProcess(rgba.data(), &des, &ni, nullptr, &status), 0);
}

// Every wrong argument of the entry with its codes; a buffer the call
// allocated is released and the accounting is back to zero.
TEST(RemovalEntry, ArgumentTable) {
  std::vector<uint8_t> page(300 * 300, 200), out(300 * 300);
  // One call and its expected message and status. With callerBuffer false the destination pointer
  // starts as null and the call has to allocate the result.
  struct Case {
    const char *what;
    bool nullSrc, nullDst, callerBuffer;
    long bits, seq, w, h, bpl, mode, removeAll, perf, region;
    uint8_t fg, bg;
    long msg, st;
  };
  // The rows are variations of a 300 x 300 gray page at 300 dpi. In "short rows" 100 pixels of 24
  // bits need 300 bytes and the stride gives 299; in "under one inch" 299 rows fall just short of
  // 300, which succeeds with a status of its own.
  const Case cases[] = {
      {"null source", true, false, true, 8, 0, 300, 300, 300, 0, 0, 0, 100, 0, 0, -4003, -1013},
      {"null destination", false, true, true, 8, 0, 300, 300, 300, 0, 0, 0, 100, 0, 0, -4003, -1013},
      {"16 bits", false, false, false, 16, 0, 300, 300, 300, 0, 0, 0, 100, 0, 0, -4002, -1006},
      {"height 0", false, false, false, 8, 0, 300, 0, 300, 0, 0, 0, 100, 0, 0, -4003, -1007},
      {"width 0", false, false, false, 8, 0, 0, 300, 300, 0, 0, 0, 100, 0, 0, -4003, -1007},
      {"short rows", false, false, false, 24, 0, 100, 300, 299, 0, 0, 0, 100, 0, 0, -4003, -1007},
      {"region 49", false, false, false, 8, 0, 300, 300, 300, 1, 0, 0, 49, 0, 0, -4003, -1007},
      {"remove-all 3", false, false, false, 8, 0, 300, 300, 300, 1, 3, 0, 100, 0, 0, -4003, -1007},
      {"background 21", false, false, false, 8, 0, 300, 300, 300, 0, 0, 0, 100, 0, 21, -4003, -1007},
      {"foreground 21", false, false, false, 8, 0, 300, 300, 300, 0, 0, 0, 100, 21, 0, -4003, -1007},
      {"sequence 6", false, false, false, 8, 6, 300, 300, 300, 0, 0, 0, 100, 0, 0, -4002, -1006},
      {"performance 3", false, false, false, 8, 0, 300, 300, 300, 0, 0, 3, 100, 0, 0, -4003, -1007},
      {"mode 2", false, false, false, 8, 0, 300, 300, 300, 2, 0, 0, 100, 0, 0, -4003, -1007},
      {"mode 0 ignores remove-all", false, false, false, 8, 0, 300, 300, 300, 0, 1, 1, 100, 0, 0, 0, 0},
      {"under one inch", false, false, false, 8, 0, 300, 299, 300, 0, 0, 0, 100, 0, 0, 0, -1024},
      {"a page", false, false, false, 8, 0, 300, 300, 300, 0, 0, 1, 100, 0, 0, 0, 0},
  };
  // The debug level is global, so it is saved here and put back at the end for the tests that
  // follow.
  const uint32_t before = nDebugLevel;
  nDebugLevel = PM_DBG_MEMORY;
  MemoryUsage_Reset();
  for (const Case &c : cases) {
    uint8_t *dst = c.nullDst ? nullptr : (c.callerBuffer ? out.data() : nullptr);
    // No row expects a status of 1, so a call that leaves it unwritten fails its row.
    long status = 1;
    BGPEntryPage in;
    in.src = c.nullSrc ? nullptr : page.data(), in.bitsPerPixel = c.bits, in.channelSeq = c.seq;
    in.width = c.w, in.height = c.h, in.bytesPerLine = c.bpl, in.xResolution = in.yResolution = 300;
    BGPRemovalSettings removal;
    removal.mode = c.mode, removal.doRemoveAll = c.removeAll, removal.performanceMode = c.perf;
    removal.threshold = 128, removal.regionSize100In2 = c.region;
    removal.foregroundSensitivity = c.fg, removal.backgroundSensitivity = c.bg;
    removal.fillR = removal.fillG = removal.fillB = 255;
    // The null-destination row passes no pointer at all, which differs from passing a pointer that
    // holds null: the latter asks for an allocation.
    const long msg = bgpBackgroundProcess(&in, c.nullDst ? nullptr : &dst, &removal, &status);
    EXPECT_EQ(msg, c.msg) << c.what;
    EXPECT_EQ(status, c.st) << c.what;
    if (c.msg != 0) {
      // With a caller's buffer dst still points to out, so the null check applies just to rows
      // where the call would have allocated.
      if (!c.callerBuffer) {
        EXPECT_EQ(dst, nullptr) << c.what;
      }
      EXPECT_EQ(MemoryUsage_Current(), 0u) << c.what;
    } else {
      // Fatal, because the lines below read through dst.
      ASSERT_NE(dst, nullptr) << c.what;
      // A flat page stays flat: under one inch unchanged, else its detected
      // colour (a spike at 200 peaks at bin 201) boosted by 5 %.
      const size_t n = size_t(c.h) * size_t(c.bpl);
      EXPECT_EQ(std::vector<uint8_t>(dst, dst + n), std::vector<uint8_t>(n, dst[0])) << c.what;
      // 201 * 1.05 = 211.05, stored as 211.
      EXPECT_EQ(dst[0], c.st == -1024 ? 200 : 211) << c.what;
      // A buffer the call allocated belongs to the caller; releasing it must bring the accounting
      // back to zero.
      FreeMemory(dst);
      EXPECT_EQ(MemoryUsage_Current(), 0u) << c.what;
    }
  }
  // A null status: -4003 and nothing else.
  uint8_t *dst = nullptr;
  // This page and the settings below are valid, so the missing status is the one reason for
  // refusal; both are used again for the null-record calls.
  BGPEntryPage in;
  in.src = page.data(), in.bitsPerPixel = 8, in.width = 300, in.height = 300, in.bytesPerLine = 300;
  in.xResolution = in.yResolution = 300;
  BGPRemovalSettings removal;
  removal.threshold = 128, removal.regionSize100In2 = 100;
  removal.fillR = removal.fillG = removal.fillB = 255;
  EXPECT_EQ(bgpBackgroundProcess(&in, &dst, &removal, nullptr), -4003);
  EXPECT_EQ(dst, nullptr);
  // A null page or settings record is refused as a null page, nothing allocated.
  for (const bool nullPage : {true, false}) {
    long status = 1;
    // One record is null in each round while the other stays valid, so each check is exercised by
    // itself.
    EXPECT_EQ(bgpBackgroundProcess(nullPage ? nullptr : &in, &dst, nullPage ? &removal : nullptr, &status), -4003);
    EXPECT_EQ(status, -1013);
    EXPECT_EQ(dst, nullptr);
  }
  nDebugLevel = before;
  MemoryUsage_Reset();
}

}  // namespace
