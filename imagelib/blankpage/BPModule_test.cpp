// Module values, the decision entry steps and the blank-result dump, and the
// content area of crop and crop2D.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "blankpage/BPModule.h"
#include "blankpage/testing/BlankPageSupport.h"

namespace {

// The module values are process-wide, so the two default checks hold only while no earlier test
// has left a value behind. For the same reason each value is put back to 255, 0.01 or 0 after its
// setter has been tried.
TEST(BPModuleValues, SettersAndDefaults) {
  EXPECT_EQ(BackgroundValue.load(), 255);
  EXPECT_DOUBLE_EQ(DefThreshold.load(), 0.01);
  BackgroundColor(40);
  EXPECT_EQ(BackgroundValue.load(), 40);
  BackgroundColor(255);
  ChangeThreshold(0.05);
  EXPECT_DOUBLE_EQ(DefThreshold.load(), 0.05);
  ChangeThreshold(0.01);
  // The number is above 4294967295, so the check fails if the size is narrowed to 32 bits on its
  // way into RefG4Size.
  DoG4Processing(123456789012ull);
  EXPECT_EQ(RefG4Size.load(), 123456789012ull);
  DoG4Processing(0);
}

// Calls the shared entry with PageCount2, a counter that outlives each test. The buffer holds 64 x
// 40 bytes, so a call that is meant to pass must not ask for a larger page; a test that changes
// the sizes upwards has to enlarge it too.
class BPEntry : public bptest::TempDirTest {
 protected:
  NIDATA ni{};
  std::vector<uint8_t> page = std::vector<uint8_t>(size_t(64) * 40, 200);
  long enter(uint32_t pixel, uint32_t line, uint16_t xRes, int32_t *no) {
    return bpDecisionEntry(PageCount2, {.src = page.data(), .pixel = pixel, .line = line, .xRes = xRes, .bits = 8}, &ni,
                           no);
  }
};

TEST_F(BPEntry, BackgroundColourAsTheCallerSeesIt) {
  // The pairs sit on both sides of each limit: 60 and below become 0, 180 and above become 255,
  // and 61 to 179 stay as they are.
  const struct {
    uint8_t in, out;
  } cases[] = {{0, 0}, {60, 0}, {61, 61}, {179, 179}, {180, 255}, {255, 255}};
  for (auto c : cases) {
    // The entry writes its result into this same field, so the input is set afresh for each pair.
    ni.InImage.BackgroundColor = c.in;
    int32_t no = 0;
    EXPECT_EQ(enter(64, 40, 300, &no), 0);
    EXPECT_EQ(ni.InImage.BackgroundColor, c.out) << int(c.in);
  }
}

TEST_F(BPEntry, RefusalsAndDumpNumbering) {
  debugInto(0x40000000 | 1, dir);
  int32_t a = 0, b = 0, c = 0, d = 0;
  EXPECT_EQ(enter(64, 40, 300, &a), 0);
  EXPECT_EQ(enter(64, 40, 300, &b), 0);
  // Numbers are compared with each other, not with fixed values, because the counter keeps
  // whatever earlier calls in the process have added.
  EXPECT_EQ(b, a + 1);
  EXPECT_TRUE(bptest::exists(dir + "/BPInput_" + std::to_string(a) + ".tif"));
  EXPECT_TRUE(bptest::exists(dir + "/BPInput_" + std::to_string(b) + ".tif"));
  // A refused call still advances the counter but dumps nothing.
  EXPECT_EQ(enter(64, 0, 300, &c), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(enter(0, 40, 300, &c), ERR_ILLEGALINPUTBUFFER);
  // 49 dpi is the highest refused resolution and 50, in the next call, the lowest accepted one.
  EXPECT_EQ(enter(64, 40, 49, &c), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(enter(64, 40, 50, &d), 0);
  // The three refused calls took b + 1 to b + 3, which leaves b + 4 for this one.
  EXPECT_EQ(d, b + 4);
  EXPECT_FALSE(bptest::exists(dir + "/BPInput_" + std::to_string(b + 1) + ".tif"));
  EXPECT_FALSE(bptest::exists(dir + "/BPInput_" + std::to_string(b + 2) + ".tif"));
  EXPECT_TRUE(bptest::exists(dir + "/BPInput_" + std::to_string(d) + ".tif"));
}

TEST_F(BPEntry, BlankDumpLeavesTheDebugWordAlone) {
  // Debug word 0: nothing at all.
  bpBlankResultDump(page.data(), 64, 40, 300, 8, 77);
  EXPECT_TRUE(bptest::listDir(dir).empty());
  // Any other word forces the dump and its line, without images or levels.
  debugInto(0x2, dir);
  // The dump has to get its file written without raising the debug word even for a moment, since
  // other threads read that word. A second thread therefore compares it all the time the dumps
  // run; a check after the calls alone would miss a value that was changed and put back.
  std::atomic<bool> stop{false};
  std::atomic<bool> changed{false};
  std::thread watcher([&] {
    while (!stop.load())
      if (nDebugLevel != 0x2) changed = true;
  });
  // Twenty dumps under one number write the same file again and again, which gives the watcher
  // more time to catch a short change.
  for (int i = 0; i < 20; ++i) bpBlankResultDump(page.data(), 64, 40, 300, 8, 78);
  // Must come before the join, as the watcher loops until it sees the flag.
  stop = true;
  watcher.join();
  EXPECT_FALSE(changed.load());
  EXPECT_EQ(nDebugLevel, 0x2u);
  EXPECT_TRUE(bptest::exists(dir + "/BPInput_blank_78.tif"));
  EXPECT_NE(bptest::readFile(dir + "/DebugLog.Log").find("blank_page out BPInput_blank_78.tif"), std::string::npos);
}

// --- crop ----------------------------------------------------------------------

struct Gray {
  // Test page with packed rows and interleaved channels, filled with one level at the start. The
  // fill methods take half-open ranges, cut them at the page edge and write all channels, so
  // fillRows(100, 101, v) sets row 100 alone.
  uint64_t w, h;
  int channels;
  std::vector<uint8_t> px;
  Gray(uint64_t width, uint64_t height, int ch = 1, uint8_t level = 0)
      : w(width), h(height), channels(ch), px(width * height * ch, level) {}
  void fillRows(uint64_t y0, uint64_t y1, uint8_t v) {
    for (uint64_t y = y0; y < y1 && y < h; ++y)
      for (uint64_t i = 0; i < w * channels; ++i) px[y * w * channels + i] = v;
  }
  void fillCols(uint64_t x0, uint64_t x1, uint8_t v) {
    for (uint64_t y = 0; y < h; ++y)
      for (uint64_t x = x0; x < x1 && x < w; ++x)
        for (int c = 0; c < channels; ++c) px[(y * w + x) * channels + c] = v;
  }
};

// The entry bounds matter as much as the pixels: a search that finds nothing leaves them in place,
// so odd values such as 5, 6, 7, 8 show which bounds were written.
struct CropCase {
  const char *name;
  Gray page;
  int16_t mode;
  BPContentArea entry, expect;
};

BPContentArea area(long istr, long iend, long jstr, long jend) {
  BPContentArea a;
  a.istr = istr, a.iend = iend, a.jstr = jstr, a.jend = jend;
  return a;
}

TEST(BPCrop, EdgeCases) {
  std::vector<CropCase> cases;
  {  // content in exactly one sample row (row step 10): rows take the whole
     // height, the columns stay as found although they are equal too
    Gray g(300, 300);
    // Row 100 is sample 10 and the only one found, so both row bounds become 100 and widen to 0 to
    // 299. One row of 200 leaves the column means far below 36, and the rule widens only one
    // direction.
    g.fillRows(100, 101, 200);
    cases.push_back({"one sample row", g, 8, area(0, 0, 0, 0), area(0, 299, 0, 0)});
  }
  {  // content in one sample column, rows differ
    Gray g(300, 300);
    g.fillCols(50, 51, 255);
    g.fillRows(0, 300, 0);
    g.fillCols(50, 51, 255);
    g.fillRows(20, 21, 100);
    g.fillRows(250, 251, 100);
    // Rows 20 and 250 have a mean of 100 and become the row bounds. Column 50 is the only column
    // above 36, so its equal bounds widen to the whole width; this second half of the rule is
    // reached only because the row bounds differ.
    cases.push_back({"one sample column", g, 8, area(0, 0, 0, 0), area(20, 250, 0, 299)});
  }
  {  // content only in rows 0 to 109 of 3300 lines
    Gray g(60, 3300);
    // The row step is 3300 / 30 = 110, so only sample row 0 meets the band and the equal bounds
    // widen to 0 to 3299. The column means are about 255 / 30 = 8, so 7 and 8 stay.
    g.fillRows(0, 110, 255);
    cases.push_back({"top band", g, 8, area(5, 6, 7, 8), area(0, 3299, 7, 8)});
  }
  {  // mean exactly 36 is background, 37 content
    Gray g(30, 30, 1, 36);
    g.fillRows(12, 13, 37);
    g.fillRows(17, 18, 37);
    // The two brighter rows lift a column to 1082 / 30 = 36.07. Columns 3 and 4 are expected to
    // stay, so the mean has to be cut to a whole number before it is compared with 36.
    cases.push_back({"36 and 37", g, 8, area(1, 2, 3, 4), area(12, 17, 3, 4)});
  }
  {  // mode 24: columns compare the channel sum, rows the per-channel mean
    Gray g(90, 90, 3, 13);
    // Three channels of 13 add up to 39, which passes for columns, while a row mean of 13 does
    // not. The last of the 30 sample columns is 29 * 3 = 87.
    cases.push_back({"channel sums", g, 24, area(4, 9, 0, 0), area(4, 9, 0, 87)});
  }
  {  // nothing passes: the entry values stay, then the equal-bounds rule
    Gray g(100, 100);
    // Both pairs are equal here, yet only the rows widen; the next case has unequal rows and lets
    // the columns widen.
    cases.push_back({"all dark", g, 8, area(3, 3, 5, 5), area(0, 99, 5, 5)});
    cases.push_back({"all dark, columns equal", g, 8, area(3, 4, 5, 5), area(3, 4, 0, 99)});
  }
  {  // other modes compute no profile
    Gray g(100, 100, 1, 255);
    cases.push_back({"mode 32", g, 32, area(0, 0, 0, 0), area(0, 99, 0, 0)});
    cases.push_back({"mode 1", g, 1, area(1, 2, 3, 4), area(1, 2, 3, 4)});
  }
  for (CropCase &c : cases) {
    BPContentArea a = c.entry;
    EXPECT_EQ(crop(c.page.px.data(), c.page.w, c.page.h, 300, c.mode, 30, &a), 1) << c.name;
    EXPECT_EQ(a.istr, c.expect.istr) << c.name;
    EXPECT_EQ(a.iend, c.expect.iend) << c.name;
    EXPECT_EQ(a.jstr, c.expect.jstr) << c.name;
    EXPECT_EQ(a.jend, c.expect.jend) << c.name;
  }
}

TEST(BPCrop, A4GridAndUnsampledMargins) {
  Gray g(2480, 3508, 1, 0);
  g.fillRows(0, 3508, 255);
  BPContentArea a;
  ASSERT_EQ(crop(g.px.data(), g.w, g.h, 300, 8, 30, &a), 1);
  EXPECT_EQ(a.istr, 0);
  // 3508 / 30 is cut to 116 and the last sample is number 29, so the bound is 29 * 116 = 3364
  // although content reaches row 3507.
  EXPECT_EQ(a.iend, 3364);  // row step 116
  EXPECT_EQ(a.jstr, 0);
  EXPECT_EQ(a.jend, 2378);  // column step 82
  // Content only below the last sample row is never seen.
  Gray bottom(2480, 3508, 1, 0);
  bottom.fillRows(3365, 3508, 255);
  BPContentArea b = area(1, 2, 3, 4);
  ASSERT_EQ(crop(bottom.px.data(), bottom.w, bottom.h, 300, 8, 30, &b), 1);
  EXPECT_EQ(b.istr, 1);
  EXPECT_EQ(b.iend, 2);
}

TEST(BPCrop, OutOfMemoryKeepsTheBounds) {
  Gray g(100, 100, 1, 255);
  // Each pass makes a different allocation fail. The page is all 255 and would move the bounds, so
  // unchanged values show that none is written before both allocations have succeeded.
  for (int failAt : {1, 2}) {
    bptest::Hooks::install();
    bptest::Hooks::failAt = failAt;
    BPContentArea a = area(1, 2, 3, 4);
    EXPECT_EQ(crop(g.px.data(), g.w, g.h, 300, 8, 30, &a), 2);
    bptest::Hooks::remove();
    EXPECT_EQ(a.istr, 1);
    EXPECT_EQ(a.jend, 4);
  }
}

TEST(BPCrop, RowPointerVariantSums) {
  // Mean level 2: no content for crop, but the sums pass.
  Gray g(60, 60, 1, 2);
  std::vector<uint8_t *> rows(60);
  // The row pointers lead into g.px, so the pixel vector must not be resized while they are in
  // use.
  for (int y = 0; y < 60; ++y) rows[y] = g.px.data() + y * 60;
  BPContentArea a = area(1, 2, 3, 4);
  EXPECT_EQ(crop(g.px.data(), 60, 60, 300, 8, 30, &a), 1);
  EXPECT_EQ(a.iend, 2);
  BPContentArea b = area(1, 2, 3, 4);
  // A row of sixty pixels of level 2 sums to 120, well above 36, where its mean of 2 is not. The
  // step is 60 / 30 = 2, hence the last sample at 58.
  EXPECT_EQ(crop2D(rows.data(), 60, 60, 300, 8, 30, &b), 1);
  EXPECT_EQ(b.istr, 0);
  EXPECT_EQ(b.iend, 58);
  EXPECT_EQ(b.jstr, 0);
  EXPECT_EQ(b.jend, 58);
  BPContentArea c = area(5, 5, 5, 5);  // other modes: untouched, no equal-bounds rule
  EXPECT_EQ(crop2D(rows.data(), 60, 60, 300, 24, 30, &c), 1);
  EXPECT_EQ(c.iend, 5);
}

// The generator's truth: dark pixels and their box, as the pages hold them.
TEST(BPPages, GeneratorTruth) {
  for (const char *name : {"bp_blank", "bp_text", "bp_runs", "bp_dither"})
    for (const char *bits : {"1", "8"}) {
      pagegen::Page page;
      std::string err;
      ASSERT_TRUE(pagegen::Generate(name,
                                    pagegen::Args({{"width", "301"}, {"height", "207"}, {"bits", bits},
                                                   {"specks", "4"}, {"glyph", "10"}, {"seed", "3"}}),
                                    &page, &err))
          << err;
      long dark = 0;
      int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
      const qvpnm::Image &img = page.image;
      for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
          // In these generated bilevel images a set bit is dark, the reverse of the packed pages
          // the module codes. The leftmost pixel is the top bit, and a width of 301 leaves the
          // last byte only partly used.
          const bool d = img.bits == 1 ? (img.row(y)[x / 8] >> (7 - x % 8)) & 1 : img.row(y)[x] < 128;
          if (!d) continue;
          ++dark;
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
      EXPECT_EQ(page.truth["dark"], std::to_string(dark)) << name << bits;
      // Without a dark pixel the box would still hold its start values, so the comparison below
      // means something only for a count above 0.
      EXPECT_GT(dark, 0) << name << bits;
      EXPECT_EQ(page.truth["box"], std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1) +
                                       "," + std::to_string(y1))
          << name << bits;
    }
}

}  // namespace
