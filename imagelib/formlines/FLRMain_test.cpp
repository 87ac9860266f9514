/*
 * Checks the line removal from end to end: pages are built as packed bits, sent through FLRmain
 * and judged by the pixels that come back. Small synthetic pages cover blank input, rejected
 * arguments, the scaling of the minimum length, the direction request and failing allocations. A
 * larger form is drawn twice, once with its lines and once with its text, so that each output
 * pixel can be compared with a known truth. The last fixture changes the process-wide debug
 * settings and puts them back afterwards. Tests that need external tools skip themselves when
 * these are not installed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "PnmImage.h"
#include "formlines/FLRMain.h"
#include "structure/QLMemory.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"

namespace {

// Library bilevel rows (1 = white) of a page given as black flags.
struct FlrPage {
  int32_t width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bits;
  // A stride of 0 selects the tightest one: 13 pixels take (13 + 7) / 8 = 2 bytes.
  FlrPage(int32_t w, int32_t h, int32_t s = 0) : width(w), height(h), stride(s ? s : (w + 7) / 8) {
    // Padding bits start white too, which lets whole buffers be compared byte by byte.
    bits.assign(size_t(stride) * h, 0xFF);
  }
  // Clears one bit, the leftmost pixel being the high bit: x = 10 falls in byte 1 with mask 0x20.
  // Coordinates are not checked against the page.
  void black(int32_t x, int32_t y) { bits[size_t(y) * stride + x / 8] &= uint8_t(~(0x80 >> (x % 8))); }
  // Both corners belong to the box, so 10 to 129 is 120 pixels wide.
  void box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) black(x, y);
  }
  static bool isBlack(const uint8_t *b, int32_t stride, int32_t x, int32_t y) {
    return !(b[size_t(y) * stride + x / 8] & (0x80 >> (x % 8)));
  }
};

// Runs FLRmain into a supplied buffer of the page's size. The 0x55 fill is neither all black nor
// all white, so bytes left unwritten show up in the comparisons.
int run(const FlrPage &p, uint16_t dpi, std::vector<uint8_t> *out, uint8_t type, int16_t minimum) {
  out->assign(p.bits.size(), 0x55);
  uint8_t *dst = out->data();
  uint16_t stride = 0;
  const int r = FLRmain(p.bits.data(), p.width, p.height, p.stride, dpi, &dst, &stride, type, minimum);
  EXPECT_EQ(dst, out->data());  // the caller's buffer, nothing allocated
  EXPECT_EQ(stride, p.stride);
  return r;
}

TEST(FLRmain, BlankPageIsAllWhitePaddingIncluded) {
  // A stride of 4 bytes leaves 32 - 13 = 19 padding bits in each row.
  FlrPage p(13, 9, 4);
  std::vector<uint8_t> out;
  ASSERT_EQ(run(p, 300, &out, 3, -1), 0);
  for (uint8_t b : out) EXPECT_EQ(b, 0xFF);
  // The second call passes a null destination, which makes FLRmain allocate; the result must match
  // the supplied-buffer run.
  uint8_t *alloc = nullptr;
  uint16_t stride = 0;
  ASSERT_EQ(FLRmain(p.bits.data(), 13, 9, 4, 300, &alloc, &stride, 3, -1), 0);
  ASSERT_NE(alloc, nullptr);
  EXPECT_EQ(memcmp(alloc, out.data(), out.size()), 0);
  FreeMemory(alloc);
}

TEST(FLRmain, BadInputGivesParaErrorWithTheStrideSet) {
  FlrPage p(16, 4);
  std::vector<uint8_t> out(64, 0x55);
  // Each case breaks one rule. The width of 70000 comes with a sufficient stride of 8750 bytes, so
  // it is the width limit that rejects it, while 16 pixels with a stride of 1 fail the stride
  // check.
  struct Case {
    const uint8_t *src;
    int32_t w, h, bpl;
    uint16_t dpi;
  } cases[] = {{p.bits.data(), 0, 4, 2, 300},     {p.bits.data(), 16, 4, 1, 300}, {p.bits.data(), 70000, 1, 8750, 300},
               {p.bits.data(), 16, 4, 2, 0},      {nullptr, 16, 4, 2, 300},       {p.bits.data(), 16, 0, 2, 300},
               {p.bits.data(), 16, 4, 70000, 300}};
  for (const Case &c : cases) {
    uint8_t *dst = out.data();
    uint16_t stride = 7;
    EXPECT_EQ(FLRmain(c.src, c.w, c.h, c.bpl, c.dpi, &dst, &stride, 3, -1), -4) << c.w << " " << c.bpl;
    // The stride is reported even on rejection and wraps to 16 bits, hence the cast for the case
    // of 70000.
    EXPECT_EQ(stride, uint16_t(c.bpl));
    EXPECT_EQ(out[0], 0x55);
  }
  uint16_t stride = 0;
  // A null ppDes leaves nowhere to put the result and is refused like the other bad arguments.
  EXPECT_EQ(FLRmain(p.bits.data(), 16, 4, 2, 300, nullptr, &stride, 3, -1), -4);
}

TEST(FLRmain, MinimumLengthScalesFromThreeHundredDpi) {
  // 600 at 300 dpi is 400 pixels at 200 dpi; a 1-pixel rule of 398 stays, one of 402 goes.
  for (int32_t length : {398, 402}) {
    FlrPage p(500, 40);
    p.box(10, 20, 10 + length - 1, 20);
    std::vector<uint8_t> out;
    ASSERT_EQ(run(p, 200, &out, 3, 600), 0);
    // Column 200 lies inside both rules, so one pixel tells whether the rule was kept.
    EXPECT_EQ(FlrPage::isBlack(out.data(), p.stride, 200, 20), length < 400) << length;
  }
  FlrPage p(500, 40);  // -1: 8 mm, far below this rule
  // The rule is 120 pixels long; 8 mm at 200 dpi is about 63.
  p.box(10, 20, 129, 20);
  std::vector<uint8_t> out;
  ASSERT_EQ(run(p, 200, &out, 3, -1), 0);
  EXPECT_FALSE(FlrPage::isBlack(out.data(), p.stride, 60, 20));
}

TEST(FLRmain, ThinRuleFollowsTheRequestedDirection) {
  // A 1 x 590 rule at 300 dpi: removed with request 1, kept with request 2.
  for (uint8_t type : {1, 2, 3}) {
    FlrPage p(700, 30);
    p.box(50, 10, 639, 10);
    std::vector<uint8_t> out;
    ASSERT_EQ(run(p, 300, &out, type, -1), 0);
    // Bit 1 of the request selects horizontal rules and bit 2 vertical ones, so type 3 removes
    // this rule as well.
    EXPECT_EQ(FlrPage::isBlack(out.data(), p.stride, 300, 10), type == 2) << int(type);
  }
  for (uint8_t type : {1, 2}) {  // a vertical rule of 200 pixels
    FlrPage p(30, 260);
    p.box(12, 20, 13, 219);
    std::vector<uint8_t> out;
    ASSERT_EQ(run(p, 300, &out, type, 30), 0);
    EXPECT_EQ(FlrPage::isBlack(out.data(), p.stride, 12, 100), type == 1) << int(type);
  }
}

// Heap hooks failing the n-th allocation (reallocations included) of a run.
long g_allocLeft = -1;
bool g_allocFailed = false;
void *countedAlloc(uint32_t n) {
  // The counter stays at zero once it gets there, so later requests in the same run fail too. A
  // negative counter means no limit.
  if (g_allocLeft == 0) {
    g_allocFailed = true;
    return nullptr;
  }
  if (g_allocLeft > 0) --g_allocLeft;
  return malloc(n);
}
// Shares the counter with countedAlloc, so growing a buffer is a failure point of its own.
void *countedRealloc(void *p, uint32_t n) {
  if (g_allocLeft == 0) {
    g_allocFailed = true;
    return nullptr;
  }
  if (g_allocLeft > 0) --g_allocLeft;
  return realloc(p, n);
}
void countedFree(void *p) { free(p); }
// The usable size may exceed the size asked for, since malloc rounds up.
uint32_t countedSize(void *p) { return uint32_t(malloc_usable_size(p)); }

TEST(FLRmain, FailedAllocationIsNeverReportedAsSuccess) {
  // A solid block, too wide for a line, goes through the object's angle projection.
  FlrPage p(260, 240);
  p.box(20, 20, 219, 219);
  std::vector<uint8_t> out(p.bits.size());
  // Moves the failure one allocation further on each pass and stops at the first run that needs no
  // more than n allocations; that run must succeed.
  for (long n = 0;; ++n) {
    g_allocLeft = n;
    g_allocFailed = false;
    ASSERT_EQ(SetAllocFunctions(countedAlloc, countedFree, countedRealloc, countedSize), 1);
    // The destination is supplied, so the output buffer is not among the allocations counted here.
    uint8_t *dst = out.data();
    uint16_t stride = 0;
    const int r = FLRmain(p.bits.data(), p.width, p.height, p.stride, 300, &dst, &stride, 3, -1);
    // The hooks come off right after the call, before any check can leave the loop.
    SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
    // The pool has to be empty after a failed run as well as after a complete one.
    EXPECT_EQ(QLPoolCount(1).blocks, 0) << n;
    if (!g_allocFailed) {
      EXPECT_EQ(r, 0);
      break;
    }
    EXPECT_EQ(r, QL_LOWMEMORY) << "allocation " << n << " failed";
  }
}

// Form pages drawn by ImageMagick: the lines and the text drawn apart give the truth.
class DrawnForm : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    ASSERT_FALSE(dir.path().empty());
  }
  bool draw(const std::string &name, const std::vector<std::string> &ops, qvpnm::Image *img) {
    // The canvas has to precede the drawing operations, and the threshold has to follow them to
    // turn antialiased edges into pure black or white.
    std::vector<std::string> argv{"convert", "-size", "1240x1748", "xc:white"};
    argv.insert(argv.end(), ops.begin(), ops.end());
    argv.insert(argv.end(), {"-threshold", "50%", dir.file(name)});
    const qvtest::ToolResult r = qvtest::runTool(argv);
    if (r.status != 0) {
      ADD_FAILURE() << r.err;
      return false;
    }
    return qvpnm::Read(dir.file(name), img);
  }
  qvtest::TempDir dir{"qv_flr"};
};

TEST_F(DrawnForm, LinesGoTextStays) {
  // Framed boxes, a crossed table, a single vertical and a slanted rule. The slanted one drops 12
  // pixels over 750, a little under one degree.
  const std::vector<std::string> lines{
      "-fill", "none", "-stroke", "black", "-strokewidth", "3", "-draw", "rectangle 100,150 1100,400",
      "-strokewidth", "2", "-draw", "line 100,600 1100,600", "-draw", "rectangle 100,800 1100,1300",
      "-draw", "line 600,800 600,1300", "-draw", "line 100,1050 1100,1050", "-strokewidth", "5",
      "-draw", "line 150,1500 900,1512", "-strokewidth", "1", "-draw", "line 1150,900 1150,1600"};
  // The address has its baseline at 597, right above the rule at 600, to test text that nearly
  // touches a line.
  const std::vector<std::string> text{"-fill", "black", "-font", "DejaVu-Sans", "-pointsize", "40",
                                      "-draw", "text 150,300 'Name Surname 12345'",
                                      "-draw", "text 150,597 'Address: 12 High Street'",
                                      "-draw", "text 150,950 'Cell text'", "-draw", "text 650,1200 'Total 99'"};
  qvpnm::Image l, t;
  ASSERT_TRUE(draw("lines.pbm", lines, &l));
  ASSERT_TRUE(draw("text.pbm", text, &t));
  const int32_t w = l.width, h = l.height, s = int32_t(l.stride());
  // A set bit is black in these PBM rows, the opposite of FlrPage.
  auto black = [&](const qvpnm::Image &img, int32_t x, int32_t y) {
    return (img.row(y)[x / 8] & (0x80 >> (x % 8))) != 0;
  };
  FlrPage page(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (black(l, x, y) || black(t, x, y)) page.black(x, y);
  // Line pixels widened by 3 (text there may go with the line), and the
  // direction of each line pixel: part of a horizontal run of 30 or more.
  std::vector<uint8_t> wide(size_t(w) * h, 0), across(size_t(w) * h, 0), horiz(size_t(w) * h, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w;) {
      if (!black(l, x, y)) {
        ++x;
        continue;
      }
      int32_t b = x;
      while (b + 1 < w && black(l, b + 1, y)) ++b;
      // A 3-pixel vertical gives runs of 3 and counts as vertical. The slanted rule shifts by one
      // row in about 62 columns, so a row inside it runs well over 30 pixels.
      for (int32_t k = x; k <= b; ++k) horiz[size_t(y) * w + k] = b - x + 1 >= 30;
      for (int32_t k = std::max(x - 3, 0); k <= std::min(b + 3, w - 1); ++k) across[size_t(y) * w + k] = 1;
      x = b + 1;
    }
  // Spreads the already widened rows up and down by 3, which together gives a 7 x 7 square around
  // each line pixel.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (across[size_t(y) * w + x])
        for (int32_t yy = std::max(y - 3, 0); yy <= std::min(y + 3, h - 1); ++yy) wide[size_t(yy) * w + x] = 1;
  auto nearLine = [&](int32_t x, int32_t y) { return wide[size_t(y) * w + x] != 0; };
  auto horizontal = [&](int32_t x, int32_t y) { return horiz[size_t(y) * w + x] != 0; };
  for (uint8_t type : {3, 1, 2}) {
    std::vector<uint8_t> out;
    ASSERT_EQ(run(page, 300, &out, type, -1), 0);
    int64_t lineAll = 0, lineGone = 0, keptAll = 0, keptBlack = 0, textAll = 0, textBlack = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool outBlack = FlrPage::isBlack(out.data(), s, x, y);
        // Pixels shared by line and text are counted in neither group, and text close to a line is
        // left out because either outcome is acceptable there.
        if (black(l, x, y) && !black(t, x, y)) {
          const bool requested = horizontal(x, y) ? (type & 1) : (type & 2);
          if (requested) {
            ++lineAll;
            lineGone += !outBlack;
          } else {
            ++keptAll;
            keptBlack += outBlack;
          }
        } else if (black(t, x, y) && !nearLine(x, y)) {
          ++textAll;
          textBlack += outBlack;
        }
      }
    ASSERT_GT(lineAll, 0);
    EXPECT_GE(lineGone * 100, lineAll * 95) << "type " << int(type) << ": " << lineGone << " of " << lineAll;
    // With type 3 both directions are requested, so there are no lines to keep.
    if (keptAll) {
      EXPECT_GE(keptBlack * 100, keptAll * 99) << "type " << int(type) << ": " << keptBlack << " of " << keptAll;
    }
    EXPECT_GE(textBlack * 100, textAll * 99) << "type " << int(type) << ": " << textBlack << " of " << textAll;
  }
  // Text alone comes back unchanged.
  FlrPage only(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (black(t, x, y)) only.black(x, y);
  std::vector<uint8_t> out;
  ASSERT_EQ(run(only, 300, &out, 3, -1), 0);
  // Exact equality: without lines on the page not a single text pixel may change.
  EXPECT_EQ(out, only.bits);
}

// DebugPath and nDebugLevel are shared by the whole process. TearDown restores them even when an
// assertion ends the test early.
class DumpGate : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(saved, sizeof saved, "%s", DebugPath);
    // The trailing slash is needed because the file name is expected directly inside this
    // directory.
    snprintf(DebugPath, sizeof DebugPath, "%s/", dir.path().c_str());
    word = nDebugLevel.load();
  }
  void TearDown() override {
    snprintf(DebugPath, sizeof DebugPath, "%s", saved);
    nDebugLevel = word;
  }
  qvtest::TempDir dir{"qv_flrdump"};
  char saved[256];
  uint32_t word = 0;
};

TEST_F(DumpGate, ResultDumpOnlyWithTheImageBit) {
  FlrPage p(700, 30);
  p.box(50, 10, 639, 10);
  // A small 5 x 5 block that is no line, giving the dump one kept object beside the erased rule.
  p.box(5, 5, 9, 9);
  std::vector<uint8_t> out;
  const std::string file = dir.file("0000__Result.tif");
  nDebugLevel = word & ~PM_DBG_IMAGES;
  ASSERT_EQ(run(p, 300, &out, 3, -1), 0);
  struct stat st;
  EXPECT_NE(stat(file.c_str(), &st), 0);
  // Also looks in the working directory, in case a dump was written without the path.
  EXPECT_NE(stat("0000__Result.tif", &st), 0);
  nDebugLevel = word | PM_DBG_IMAGES;
  ASSERT_EQ(run(p, 300, &out, 3, -1), 0);
  nDebugLevel = word;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  if (!qvtest::haveTool("tiffinfo") || !qvtest::haveTool("convert")) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
  const qvtest::ToolResult info = qvtest::runTool({"tiffinfo", file});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Bits/Sample: 8"), std::string::npos) << info.out;
  const qvtest::ToolResult px = qvtest::runTool({"convert", file + "[0]", "-format", "%[pixel:p{300,10}] %[pixel:p{7,7}]", "info:"});
  ASSERT_EQ(px.status, 0) << px.err;
  EXPECT_EQ(px.out, "gray(255) gray(8)") << px.out;  // erased 64 shows as 255; kept 16 as 8
}

}  // namespace
