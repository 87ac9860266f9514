// CJK driver of the stroke path: word images from contour candidates, their
// statistics, the vote additions, and rendered characters end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "PnmImage.h"
#include "orientation/AOModule.h"
#include "orientation/AOStroke.h"
#include "orientation/testing/TracedPage.h"

namespace {

// Every candidate allocates the stroke procedure's four sets (28 MB, zeroed):
// the sanitizer tree and the emulated i386 tree check a sample of the
// rendered characters; the plain tree runs all of them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
int renderedSample(int all) { return kSanitized || std::strlen(QV_TEST_EMULATOR) != 0 ? 20 : all; }

// A rectangle's boundary as a candidate contour.
struct Candidate {
  std::vector<ContourPoint> points;
  AOPContour contour{};
  Candidate(int x0, int y0, int x1, int y1) {
    for (int x = x0; x <= x1; ++x) points.push_back({x, y0});
    for (int y = y0 + 1; y <= y1; ++y) points.push_back({x1, y});
    for (int x = x1 - 1; x >= x0; --x) points.push_back({x, y1});
    for (int y = y1 - 1; y > y0; --y) points.push_back({x0, y});
    contour = AOPContour{points.data(), int32_t(points.size()), x0, x1, y0, y1, 0, 0, x1 - x0 + 1, y1 - y0 + 1};
  }
};

struct Page {
  int width, height;
  std::vector<uint8_t> gray;
  Page(int w, int h) : width(w), height(h), gray(size_t(w) * h, 255) {}
  uint8_t &at(int x, int y) { return gray[size_t(y) * width + x]; }
};

struct Buffers {
  AOChineseBuffers b{};
  int32_t rc;
  Buffers(const Page &p, std::vector<AOPContour> &list, double angle) {
    AOPContourList l{list.data(), int32_t(list.size()), int32_t(list.size())};
    rc = PrepareChineseBuffers(p.width, p.height, p.width, 2, 0, 0, angle, &l, p.gray.data(), &b);
  }
  ~Buffers() { FreeChineseBuffers(&b); }
  uint8_t word(int32_t row, int32_t col) const { return b.wordArea[int64_t(row) * b.J + col]; }
};

int32_t rotate(Buffers &bufs, const Page &p, std::vector<AOPContour> &list, double angle, int32_t num, int32_t *w,
               int32_t *h) {
  AOPContourList l{list.data(), int32_t(list.size()), int32_t(list.size())};
  return RotateWordImage(&bufs.b, angle, 0, 0, &l, p.width, p.height, w, h, num);
}

TEST(ChineseDriver, EmptyListRunsNothingAndKeepsTheHistogram) {
  Page page(32, 32);
  AOPContourList empty{nullptr, 0, 0};
  int32_t hist[360] = {};
  hist[0] = 7, hist[90] = 1, hist[180] = 2, hist[270] = 3;
  EXPECT_EQ(AOChineseProc(page.gray.data(), 0, 0, &empty, 32, 0, 32, 32, 2, hist), 0);
  EXPECT_EQ(hist[0] + hist[90] + hist[180] + hist[270], 13);
}

TEST(ChineseDriver, ElongationUpToFourToOne) {
  Page page(120, 60);
  Candidate ok(10, 10, 50, 20), thin(10, 30, 51, 40), last(70, 10, 80, 20);
  std::vector<AOPContour> list = {ok.contour, thin.contour, last.contour};
  Buffers bufs(page, list, 0);
  ASSERT_EQ(bufs.rc, 0);
  int32_t w = 0, h = 0;
  EXPECT_EQ(rotate(bufs, page, list, 0, 0, &w, &h), 1);  // 40 x 10: accepted, more follow
  EXPECT_EQ(w, 43);
  EXPECT_EQ(h, 13);
  EXPECT_EQ(rotate(bufs, page, list, 0, 1, &w, &h), -1);  // 41 x 10
  EXPECT_EQ(rotate(bufs, page, list, 0, 2, &w, &h), 0);   // the last candidate
}

TEST(ChineseDriver, ThresholdFromTheAngle) {
  // Interior 140, boundary 200: at angle 0 the threshold is 128 (paper); at
  // 270 it comes from the lightest boundary pixel, (200 + 384) >> 2 = 146 (ink).
  Page page(40, 40);
  Candidate c(10, 10, 20, 20);
  for (int y = 10; y <= 20; ++y)
    for (int x = 10; x <= 20; ++x) page.at(x, y) = 140;
  for (const ContourPoint &p : c.points) page.at(p.x, p.y) = 200;
  std::vector<AOPContour> list = {c.contour};
  for (double angle : {0.0, 270.0}) {
    Buffers bufs(page, list, angle);
    ASSERT_EQ(bufs.rc, 0);
    int32_t w = 0, h = 0;
    ASSERT_EQ(rotate(bufs, page, list, angle, 0, &w, &h), 0);
    EXPECT_EQ(w, 13);
    EXPECT_EQ(bufs.word(6, 6), angle == 0 ? 255 : 0) << angle;  // page (15, 15)
    EXPECT_EQ(bufs.word(1, 1), 255) << angle;                   // boundary 200
    EXPECT_EQ(bufs.word(0, 0), 255) << angle;                   // paper outside
  }
}

TEST(ChineseDriver, SamplesPastThePageAre128) {
  Page page(30, 30);
  for (uint8_t &v : page.gray) v = 0;
  Candidate c(20, 20, 29, 29);  // touches the last row and column
  std::vector<AOPContour> list = {c.contour};
  Buffers bufs(page, list, 0);
  ASSERT_EQ(bufs.rc, 0);
  int32_t w = 0, h = 0;
  ASSERT_EQ(rotate(bufs, page, list, 0, 0, &w, &h), 0);
  EXPECT_EQ(bufs.word(5, 5), 0);           // page (24, 24)
  EXPECT_EQ(bufs.word(5, w - 2), 128);     // page column 29: no right neighbour to blend
  EXPECT_EQ(bufs.word(5, w - 1), 128);     // column 30: off the page
  EXPECT_EQ(bufs.word(h - 1, 5), 128);     // row 30
  // The statistics read 128 as paper.
  AOWord word{};
  std::vector<uint8_t> img(16 * 16, 128);
  EXPECT_EQ(EstimateStrokeWidth(img.data(), 16, 16, 16, &word), 30);
}

TEST(ChineseDriver, InklessWordStatistics) {
  std::vector<uint8_t> img(40 * 30, 255);
  AOWord word{};
  EXPECT_EQ(EstimateStrokeWidth(img.data(), 40, 30, 40, &word), 30);
  EXPECT_EQ(word.rowTertile[0], 0);
  EXPECT_EQ(word.rowTertile[1], 1);
  EXPECT_EQ(word.colTertile[0], 0);
  EXPECT_EQ(word.colTertile[1], 1);
}

TEST(ChineseDriver, StrokeWidthFromRunMedians) {
  // Three vertical bars 4 wide and 20 tall: horizontal runs of 4, vertical
  // runs of 20; they differ by more than 4, so the smaller counts.
  std::vector<uint8_t> img(40 * 30, 255);
  for (int y = 5; y < 25; ++y)
    for (int x : {5, 6, 7, 8, 18, 19, 20, 21, 31, 32, 33, 34}) img[y * 40 + x] = 0;
  AOWord word{};
  EXPECT_EQ(EstimateStrokeWidth(img.data(), 40, 30, 40, &word), 4);
  EXPECT_EQ(word.colTertile[0], 8);  // a third of the ink lies in columns 5..8
  EXPECT_EQ(word.colTertile[1], 21);
}

TEST(ChineseDriver, AnglesTheStepTablesCannotTurnAddNothing) {
  Page page(40, 40);
  Candidate c(10, 10, 20, 20);
  std::vector<AOPContour> list = {c.contour};
  AOPContourList l{list.data(), 1, 1};
  int32_t hist[360] = {};
  for (double angle : {91.0, 180.0, 269.5, 360.0, -1.0})
    EXPECT_EQ(AOChineseProc(page.gray.data(), 0, 0, &l, 40, angle, 40, 40, 2, hist), 0);
  for (int32_t v : hist) EXPECT_EQ(v, 0);
}

TEST(ChineseDriver, BilevelPagesAreReadAtTheirWholeBytes) {
  // 21 pixels a row, 3 bytes a line: the gray copy holds 16 columns a row, and
  // the word images are sampled within it (the sanitizer tree checks the reads).
  std::vector<uint8_t> bits(3 * 24, 0xFF);  // 1 is paper for the module
  for (int y = 4; y < 20; ++y) bits[y * 3 + 1] = 0x00;  // ink in columns 8..15
  Candidate c(8, 4, 15, 19);
  std::vector<AOPContour> list = {c.contour};
  AOPContourList l{list.data(), 1, 1};
  int32_t hist[360] = {};
  for (double angle : {0.0, 30.0, 300.0}) EXPECT_GE(AOChineseProc(bits.data(), 0, 0, &l, 21, angle, 24, 3, 1, hist), 0);
}

TEST(ChineseDriver, WordImagesBeyond256AreSkipped) {
  Page page(600, 300);
  Candidate big(10, 10, 300, 200), small(400, 10, 420, 30);
  std::vector<AOPContour> list = {big.contour, small.contour};
  Buffers bufs(page, list, 0);
  ASSERT_EQ(bufs.rc, 0);
  EXPECT_LE(bufs.b.J, 256);  // the skipped candidate sizes nothing
  int32_t w = 0, h = 0;
  EXPECT_EQ(rotate(bufs, page, list, 0, 0, &w, &h), -1);
  EXPECT_EQ(rotate(bufs, page, list, 0, 1, &w, &h), 0);
}

TEST(ChineseDriver, NarrowCandidatesFitTheirWords) {
  // A 1-pixel-wide candidate turned by 45 degrees: its window is wider than
  // twice its box side; J and the step tables follow the window.
  Page page(100, 100);
  Candidate c(50, 40, 51, 44);
  std::vector<AOPContour> list = {c.contour};
  Buffers bufs(page, list, 45);
  ASSERT_EQ(bufs.rc, 0);
  int32_t w = 0, h = 0;
  ASSERT_GE(rotate(bufs, page, list, 45, 0, &w, &h), 0);
  EXPECT_GE(bufs.b.J, w + 2);
  EXPECT_GE(bufs.b.J, h + 2);
  EXPECT_GE(bufs.b.D, std::max(w, h));
}

// Rendered characters: the page's outer contours are the candidates.
class Rendered : public ::testing::Test {
 protected:
  static constexpr int kCell = 72, kCount = 300;
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/ao-cjk-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    const qvtest::ToolResult r = qvtest::runTool(
        {"/usr/bin/python3", std::string(QV_SOURCE_DIR) + "/tests/orientation/make_cjk_glyphs.py", dir_,
         std::to_string(kCount)},
        300);
    if (r.status != 0) why_ = "glyph script failed: " + r.err;
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) qvtest::runTool({"rm", "-rf", dir_});
  }
  void SetUp() override {
    if (dir_.empty() || !why_.empty()) GTEST_SKIP() << why_;
  }
  static std::string dir_, why_;
};
std::string Rendered::dir_, Rendered::why_;

TEST_F(Rendered, QuarterTurnsVoteOnlyAtQuarters) {
  const int kTurns[4] = {0, 90, 180, 270};
  int top[4][5] = {};  // turn x (0, 90, 180, 270, none)
  const int count = renderedSample(kCount);
  TracedPage t;
  for (int ti = 0; ti < 4; ++ti) {
    qvpnm::Image sheet;
    ASSERT_TRUE(qvpnm::Read(dir_ + "/turn" + std::to_string(kTurns[ti]) + ".pgm", &sheet));
    ASSERT_EQ(sheet.height, kCell * kCount);
    for (int i = 0; i < count; ++i) {
      const uint8_t *cell = sheet.row(i * kCell);
      t.trace(cell, kCell, kCell);
      int32_t hist[360] = {}, again[360] = {};
      AOChineseProc(cell, 0, 0, &t.outer, kCell, 0, kCell, kCell, 2, hist);
      if (i % 10 == 0) {  // a second run gives the same votes
        AOChineseProc(cell, 0, 0, &t.outer, kCell, 0, kCell, kCell, 2, again);
        EXPECT_EQ(std::vector<int32_t>(hist, hist + 360), std::vector<int32_t>(again, again + 360)) << i;
      }
      int best = 4, bestVotes = 0;
      for (int a = 0; a < 360; ++a) {
        if (a % 90 != 0) {
          EXPECT_EQ(hist[a], 0) << "turn " << kTurns[ti] << " char " << i << " angle " << a;
          continue;
        }
        if (hist[a] > bestVotes) bestVotes = hist[a], best = a / 90;
      }
      ++top[ti][best];
    }
  }
  // No threshold: the stroke path has no caller yet. The table shows where
  // the top vote lands for each true clockwise turn.
  std::printf("stroke path, %d characters: true turn -> top vote at 0/90/180/270/none\n", count);
  for (int ti = 0; ti < 4; ++ti)
    std::printf("  %3d: %3d %3d %3d %3d %3d\n", kTurns[ti], top[ti][0], top[ti][1], top[ti][2], top[ti][3],
                top[ti][4]);
}

TEST_F(Rendered, AnEntryPast95EndsTheAdditions) {
  // The first candidate whose own votes reach entry 0 and another entry: on
  // a histogram already at 94 its entry 0 passes 95, so its other entries and
  // every later candidate (here the same contour again) add nothing.
  qvpnm::Image sheet;
  ASSERT_TRUE(qvpnm::Read(dir_ + "/turn0.pgm", &sheet));
  TracedPage t;
  for (int i = 0; i < kCount; ++i) {
    const uint8_t *cell = sheet.row(i * kCell);
    t.trace(cell, kCell, kCell);
    for (int32_t k = 0; k < t.outer.count; ++k) {
      AOPContour twice[2] = {t.outer.items[k], t.outer.items[k]};
      AOPContourList one{twice, 1, 1}, two{twice, 2, 2};
      int32_t fresh[360] = {};
      AOChineseProc(cell, 0, 0, &one, kCell, 0, kCell, kCell, 2, fresh);
      if (fresh[0] == 0 || fresh[90] + fresh[180] + fresh[270] == 0) continue;
      int32_t cut[360] = {};
      cut[0] = 94;
      AOChineseProc(cell, 0, 0, &two, kCell, 0, kCell, kCell, 2, cut);
      EXPECT_EQ(cut[0], 94 + fresh[0]);
      EXPECT_EQ(cut[90] + cut[180] + cut[270], 0);
      int32_t both[360] = {};
      AOChineseProc(cell, 0, 0, &two, kCell, 0, kCell, kCell, 2, both);
      EXPECT_EQ(both[0], 2 * fresh[0]);  // without the cut both candidates vote
      return;
    }
  }
  GTEST_SKIP() << "no rendered candidate voted for 0 and another quarter";
}

// An angle the stroke path cannot turn is refused, not answered with no votes.
TEST(StrokesTool, RefusesAnglesThePathCannotTurn) {
  const std::string pmtool = std::string(QV_BINARY_DIR) + "/tools/pmtool/qv-pmtool";
  if (std::strlen(QV_TEST_EMULATOR) != 0 || access(pmtool.c_str(), X_OK) != 0) GTEST_SKIP() << "qv-pmtool not built";
  char dir[] = "/tmp/ao-strokes-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/page.pgm";
  ASSERT_TRUE(qvpnm::Write(path, qvpnm::Make(16, 16, 1)));
  const struct {
    const char *angle;
    int status;
  } cases[] = {{"90", 0}, {"359.5", 0}, {"120", 2}, {"-1", 2}, {"360", 2}, {"nan", 2}};
  for (const auto &c : cases) {
    const qvtest::ToolResult r = qvtest::runTool({pmtool, "strokes", path, "--angle", c.angle});
    EXPECT_EQ(r.status, c.status) << c.angle << ": " << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.out, "") << c.angle;
    }
  }
  std::remove(path.c_str());
  rmdir(dir);
}

TEST_F(Rendered, ToolPrintsTheDriversVotes) {
  const std::string pmtool = std::string(QV_BINARY_DIR) + "/tools/pmtool/qv-pmtool";
  // The plain tree compares; sanitized tool runs take too long for what they add.
  if (kSanitized || std::strlen(QV_TEST_EMULATOR) != 0 || access(pmtool.c_str(), X_OK) != 0)
    GTEST_SKIP() << "checked in the plain build tree";
  qvpnm::Image sheet;
  ASSERT_TRUE(qvpnm::Read(dir_ + "/turn90.pgm", &sheet));
  TracedPage t;
  int checked = 0;
  for (int i = 0; i < 6; ++i) {
    qvpnm::Image cell = qvpnm::Make(kCell, kCell, 1);
    std::copy(sheet.row(i * kCell), sheet.row((i + 1) * kCell), cell.data.begin());
    const std::string path = dir_ + "/cell.pgm";
    ASSERT_TRUE(qvpnm::Write(path, cell));
    t.trace(cell.data.data(), kCell, kCell);
    int32_t hist[360] = {};
    const int32_t result = AOChineseProc(cell.data.data(), 0, 0, &t.outer, kCell, 0, kCell, kCell, 2, hist);
    const qvtest::ToolResult r = qvtest::runTool({pmtool, "strokes", path});
    ASSERT_EQ(r.status, 0) << r.err;
    char want[160];
    std::snprintf(want, sizeof want, "candidates=%d\nresult=%d\n0=%d\n90=%d\n180=%d\n270=%d\n", t.outer.count, result,
                  hist[0], hist[90], hist[180], hist[270]);
    EXPECT_EQ(r.out, want) << i;
    checked += hist[0] + hist[90] + hist[180] + hist[270] > 0;
  }
  EXPECT_GT(checked, 0);  // some of the six characters vote
}

}  // namespace
