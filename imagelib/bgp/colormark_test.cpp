// Marking of one colour, the border share of a label, mask erosion, the colour
// check and the transfer of labels to full size.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "bgp/BGPCommon.h"
#include "testing/BgpSupport.h"

namespace {

// Three planes of one size, row stride = width.
struct Planes3 {
  // p holds raw pointers into the buffers of data, so tests may change pixels through data and the
  // tool sees them through p. Resizing a plane could move its buffer and leave p stale, and a
  // copied Planes3 would still point at the planes of the one it was copied from.
  int w, h;
  std::vector<uint8_t> data[3];
  const uint8_t *p[3];
  Planes3(int width, int height, uint8_t v0, uint8_t v1, uint8_t v2) : w(width), h(height) {
    const uint8_t v[3] = {v0, v1, v2};
    for (int c = 0; c < 3; ++c) {
      // The size_t cast comes before the multiplication, so the area is computed in size_t and not
      // in int.
      data[c].assign(size_t(w) * h, v[c]);
      p[c] = data[c].data();
    }
  }
};

// Builds a colour of interest with the same tolerance below and above each value. With value 100
// and range 5 the accepted span is 95 to 105. Both SecondCh entries are set to -1 by hand because
// the zero initialisation would leave them at 0, which could be read as channel 0.
BGPCOIInfo MarkCoi(int select, int v0, int v1, int v2, int range) {
  BGPCOIInfo c{};
  c.SelectChannel = select;
  c.Val[0] = v0, c.Val[1] = v1, c.Val[2] = v2;
  for (int i = 0; i < 3; ++i) c.RangeL[i] = c.RangeH[i] = range;
  c.SecondCh[0] = c.SecondCh[1] = -1;
  return c;
}

// The mark is applied only when at least minCount pixels qualify; otherwise the reported count is
// 0 and no mark is written. The table runs this rule with and without the initial copy, and the
// calls after it cover marks already in place, a single tested channel and refused parameters.
TEST(BgpMarkTargetColor, MarksAllOrNothing) {
  Planes3 pl(4, 2, 100, 128, 128);
  // Pixels 1 and 5 are the only ones whose first plane leaves 95 to 105. Both carry the source
  // value 255, so the colour test alone keeps them out.
  pl.data[0][1] = 140;  // outside the L range
  pl.data[0][5] = 140;
  // Six pixels hold 255: 0, 1, 2, 4, 5 and 7. Without 1 and 5, four remain to be marked, which is
  // why minCount 1 succeeds and minCount 5 fails in the table. The values 0 and 7 check that
  // pixels outside the source value stay as they are.
  const std::vector<uint8_t> src = {255, 255, 255, 0, 255, 255, 7, 255};
  const BGPCOIInfo coi = MarkCoi(3, 100, 128, 128, 5);
  struct Case {
    int copy, minCount;
    std::vector<uint8_t> dstBefore, dstAfter;
    int count;
  };
  // In the last case pixels 0 and 1 already hold 254. Pixel 1 is counted although its plane value
  // 140 is out of range, and pixels 2, 4 and 7 are newly marked, giving 5. Pixel 5 is neither
  // marked before nor in range, so it stays 0.
  const std::vector<Case> cases = {
      // copy on: the source is copied first, then marked
      {1, 1, std::vector<uint8_t>(8, 9), {254, 255, 254, 0, 254, 255, 7, 254}, 4},
      // copy on, too few: the destination equals the source map
      {1, 5, std::vector<uint8_t>(8, 9), {255, 255, 255, 0, 255, 255, 7, 255}, 0},
      // copy off, too few: the destination keeps what it held
      {0, 5, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
      // copy off: pixels already carrying the mark are counted, not tested
      {0, 1, {254, 254, 0, 0, 0, 0, 0, 0}, {254, 254, 254, 0, 254, 0, 0, 254}, 5},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> dst = c.dstBefore;
    // Starts at -1 so that an expected count of 0 proves the call wrote the result.
    int32_t count = -1;
    ASSERT_EQ(bgpMarkTargetColor(BGPMarkMaps{.planes = pl.p,
                                             .srcMap = src.data(),
                                             .dstMap = dst.data(),
                                             .width = 4,
                                             .height = 2,
                                             .planeBpl = 4,
                                             .srcBpl = 4,
                                             .dstBpl = 4},
                                 BGPMarkRule{.copy = c.copy,
                                             .srcValue = 255,
                                             .coi = &coi,
                                             .ratioTest = 0,
                                             .ratioTarget = 0,
                                             .ratioTolerance = 0,
                                             .mark = 254,
                                             .minCount = c.minCount},
                                 &count),
              BGP_OK);
    EXPECT_EQ(dst, c.dstAfter) << "copy " << c.copy << " min " << c.minCount;
    EXPECT_EQ(count, c.count);
  }
  // Every candidate already marked: all counted, nothing changes.
  std::vector<uint8_t> same(8, 3), marked(8, 3);
  int32_t count = 0;
  // Source value and mark are both 3 here, and the destination is full of 3, so pixels 1 and 5 are
  // counted too despite their colour. That gives 8 and not 6.
  ASSERT_EQ(bgpMarkTargetColor(BGPMarkMaps{.planes = pl.p,
                                           .srcMap = same.data(),
                                           .dstMap = marked.data(),
                                           .width = 4,
                                           .height = 2,
                                           .planeBpl = 4,
                                           .srcBpl = 4,
                                           .dstBpl = 4},
                               BGPMarkRule{.copy = 0,
                                           .srcValue = 3,
                                           .coi = &coi,
                                           .ratioTest = 0,
                                           .ratioTarget = 0,
                                           .ratioTolerance = 0,
                                           .mark = 3,
                                           .minCount = 1},
                               &count),
            BGP_OK);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(marked, same);
  // One channel only: channel 0 is tested, the others are not.
  const BGPCOIInfo only0 = MarkCoi(0, 140, 0, 0, 0);
  std::vector<uint8_t> dst(8, 0);
  // Channel 0 must equal 140 exactly, which holds for pixels 1 and 5, hence a count of 2. The
  // other two planes hold 128 while the colour asks for 0 with range 0, so testing them as well
  // would bring the count to 0.
  ASSERT_EQ(bgpMarkTargetColor(BGPMarkMaps{.planes = pl.p,
                                           .srcMap = src.data(),
                                           .dstMap = dst.data(),
                                           .width = 4,
                                           .height = 2,
                                           .planeBpl = 4,
                                           .srcBpl = 4,
                                           .dstBpl = 4},
                               BGPMarkRule{.copy = 1,
                                           .srcValue = 255,
                                           .coi = &only0,
                                           .ratioTest = 0,
                                           .ratioTarget = 0,
                                           .ratioTolerance = 0,
                                           .mark = 1,
                                           .minCount = 1},
                               &count),
            BGP_OK);
  EXPECT_EQ(count, 2);
  BGPCOIInfo wrong = coi;
  wrong.SelectChannel = 4;
  // SelectChannel 4 is refused; the calls above use 0 for one channel and 3 for all three.
  EXPECT_EQ(bgpMarkTargetColor(BGPMarkMaps{.planes = pl.p,
                                           .srcMap = src.data(),
                                           .dstMap = dst.data(),
                                           .width = 4,
                                           .height = 2,
                                           .planeBpl = 4,
                                           .srcBpl = 4,
                                           .dstBpl = 4},
                               BGPMarkRule{.copy = 1,
                                           .srcValue = 255,
                                           .coi = &wrong,
                                           .ratioTest = 0,
                                           .ratioTarget = 0,
                                           .ratioTolerance = 0,
                                           .mark = 1,
                                           .minCount = 1},
                               &count),
            BGP_BADPARAM);
  // The valid colour is back, so a minCount of 0 is the only reason left for the refusal.
  EXPECT_EQ(bgpMarkTargetColor(BGPMarkMaps{.planes = pl.p,
                                           .srcMap = src.data(),
                                           .dstMap = dst.data(),
                                           .width = 4,
                                           .height = 2,
                                           .planeBpl = 4,
                                           .srcBpl = 4,
                                           .dstBpl = 4},
                               BGPMarkRule{.copy = 1,
                                           .srcValue = 255,
                                           .coi = &coi,
                                           .ratioTest = 0,
                                           .ratioTarget = 0,
                                           .ratioTolerance = 0,
                                           .mark = 1,
                                           .minCount = 0},
                               &count),
            BGP_BADPARAM);
}

// Checks the ratio limit at its exact edge when the divisor plane is 0. The planes match the
// colour values, so the colour test passes for both pixels and the ratio test alone decides
// between a count of 2 and 0.
TEST(BgpMarkTargetColor, RatioTestWithZeroPlaneTwo) {
  // Plane 1 = 50, plane 2 = 0: q = 9999.
  Planes3 pl(2, 1, 100, 50, 0);
  const std::vector<uint8_t> src = {255, 255};
  BGPCOIInfo coi = MarkCoi(3, 100, 50, 0, 10);
  struct Case {
    int target, tolerance, count;
  };
  // The distance from 9999 to the target 100 is 9899. A tolerance of 9899 accepts it, so the limit
  // is inclusive, and 9898 rejects it. With target 9999 the distance is 0, so a tolerance of 0 is
  // enough.
  const Case cases[] = {{100, 9899, 2}, {100, 9898, 0}, {9999, 0, 2}};
  for (const Case &c : cases) {
    std::vector<uint8_t> dst(2, 0);
    int32_t count = -1;
    ASSERT_EQ(bgpMarkTargetColor(BGPMarkMaps{.planes = pl.p,
                                             .srcMap = src.data(),
                                             .dstMap = dst.data(),
                                             .width = 2,
                                             .height = 1,
                                             .planeBpl = 2,
                                             .srcBpl = 2,
                                             .dstBpl = 2},
                                 BGPMarkRule{.copy = 1,
                                             .srcValue = 255,
                                             .coi = &coi,
                                             .ratioTest = 1,
                                             .ratioTarget = c.target,
                                             .ratioTolerance = c.tolerance,
                                             .mark = 1,
                                             .minCount = 1},
                                 &count),
              BGP_OK);
    EXPECT_EQ(count, c.count) << c.target << ' ' << c.tolerance;
  }
}

// A label map with one spare row above and below and spare bytes on each side.
struct LabelMap {
  // The declaration order matters: members are initialised in this order, bpl is computed from w,
  // and block is sized from bpl and h.
  int w, h, bpl;
  std::vector<uint8_t> block;
  uint8_t *origin;
  // Each character is one label digit, so labels run from 0 to 9. There must be at least one row,
  // and every row must be as long as the first, which sets the width.
  LabelMap(const std::vector<std::string> &rows)
      : w(int(rows[0].size())), h(int(rows.size())), bpl(w + 2), block(size_t(bpl) * (h + 2), 0) {
    // Skips the spare row and one spare byte, so origin[-1] and origin[-bpl] still lie inside
    // block. A copied LabelMap would keep pointing into the block of the one it was copied from.
    origin = block.data() + bpl + 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) origin[y * bpl + x] = uint8_t(rows[size_t(y)][size_t(x)] - '0');
  }
};

// For label 1, border counts its pixels next to another non-zero label, and touching counts those
// next to a label in the list. The calls after the table check the list length limit and what
// happens with an empty list or no map.
TEST(BgpColorMergeAreaRatio, CountsTouchingAndBorderPixels) {
  struct Case {
    std::vector<std::string> rows;
    std::vector<int32_t> list;
    int touching, border;
  };
  // Pixels are counted, not contacts: in the second case the single pixel of label 1 has 3 above
  // it and 2 to its right, yet border is 1. In the fourth case each of the two rows has one pixel
  // of 1 beside a 2, which gives 2 and 2.
  const std::vector<Case> cases = {
      {{"000", "010", "000"}, {2}, 0, 0},            // only 0 around it
      {{"030", "012", "000"}, {2}, 1, 1},            // right neighbour in the list, upper one outside
      {{"030", "013", "000"}, {2}, 0, 1},            // other labels only: border, not touching
      {{"1122", "1122"}, {2}, 2, 2},                 // two columns of 1, the right one touches 2
      {{"11"}, {2}, 0, 0},                           // edges replicate the label itself
      {{"21"}, {2, 3, 4}, 1, 1},                     // edge column replicated: the left neighbour is 2
  };
  for (const Case &c : cases) {
    LabelMap m(c.rows);
    int32_t touching = -1, border = -1;
    ASSERT_EQ(bgpColorMergeAreaRatio(1, int32_t(c.list.size()), c.list.data(), m.origin, m.w, m.h, m.bpl, &touching,
                                     &border),
              BGP_OK);
    EXPECT_EQ(touching, c.touching) << c.rows[0];
    EXPECT_EQ(border, c.border) << c.rows[0];
  }
  LabelMap m({"12"});
  int32_t touching = -1, border = -1;
  // The list repeats label 2, so the same buffer serves for a length of 33, 32, 1 or 0.
  std::vector<int32_t> list33(33, 2);
  EXPECT_EQ(bgpColorMergeAreaRatio(1, 33, list33.data(), m.origin, 2, 1, m.bpl, &touching, &border), BGP_BADPARAM);
  // touching went in as -1, so 0 shows that the result is cleared even when the call is refused.
  EXPECT_EQ(touching, 0);
  EXPECT_EQ(bgpColorMergeAreaRatio(1, 32, list33.data(), m.origin, 2, 1, m.bpl, &touching, &border), BGP_OK);
  EXPECT_EQ(touching, 1);
  // An empty list is answered with zeros before the map is needed, so the null map is accepted
  // here. With one entry in the list, the next null map is refused.
  EXPECT_EQ(bgpColorMergeAreaRatio(1, 0, list33.data(), nullptr, 2, 1, m.bpl, &touching, &border), BGP_OK);
  EXPECT_EQ(border, 0);
  EXPECT_EQ(bgpColorMergeAreaRatio(1, 1, list33.data(), nullptr, 2, 1, m.bpl, &touching, &border), BGP_BADPARAM);
}

// Compares repeated erosion with an independent implementation on nine pseudo-random masks. The
// masks are eroded in place first, then written to a text file for the Python script, and its
// answers are read back in the same order and compared pixel by pixel.
TEST(BgpPatternErosion, MatchesScipyWithTheCross) {
  const std::string py = "/usr/bin/python3";
  // The access check comes first, so the import is tried only when the interpreter exists. Without
  // either one the test is skipped, not failed.
  if (access(py.c_str(), X_OK) != 0 || qvtest::runTool({py, "-c", "import scipy.ndimage"}).status != 0)
    GTEST_SKIP() << "python3-scipy is not installed";
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/pm_bgp_erode_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/in.txt", out = std::string(dir) + "/out.txt";
  struct Case {
    int w, h, count;
    std::vector<uint8_t> mask, got;
  };
  std::vector<Case> cases;
  // A fixed seed gives the same masks on every run, so a failing pixel can be reproduced. It must
  // not be 0: the shifts and XORs below would then return 0 for ever.
  uint64_t state = 777;
  auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  for (int count : {1, 2, 3})
    for (int variant = 0; variant < 3; ++variant) {
      // The three variants measure 31 x 23, 38 x 28 and 45 x 33, and each is run with 1, 2 and 3
      // passes.
      Case c{31 + variant * 7, 23 + variant * 5, count, {}, {}};
      c.mask.assign(size_t(c.w) * c.h, 0);
      // Blobs: random rectangles of foreground.
      for (int r = 0; r < 12; ++r) {
        // Declarators are evaluated from left to right, so x0 takes its number before y0. Moving
        // these calls into the arguments of one function would leave their order, and so the
        // masks, up to the compiler.
        const int x0 = int(next() % uint64_t(c.w)), y0 = int(next() % uint64_t(c.h));
        const int bw = 1 + int(next() % 9), bh = 1 + int(next() % 9);
        // Rectangles may start close to the right or bottom edge, so they are clipped to the mask.
        // Some foreground can therefore lie on the edge, which also tests how erosion treats
        // pixels beyond it.
        for (int y = y0; y < std::min(c.h, y0 + bh); ++y)
          for (int x = x0; x < std::min(c.w, x0 + bw); ++x) c.mask[size_t(y) * c.w + x] = 255;
      }
      // Three spare bytes per row make the stride differ from the width, so code that mixes up the
      // two gives wrong pixels.
      const int bpl = c.w + 3;
      std::vector<uint8_t> m(size_t(bpl) * c.h, 0);
      for (int y = 0; y < c.h; ++y) std::copy_n(&c.mask[size_t(y) * c.w], c.w, &m[size_t(y) * bpl]);
      // Source and destination are the same buffer, so the comparison also covers working in place
      // with several passes.
      ASSERT_EQ(bgpPatternErosion(m.data(), m.data(), c.w, c.h, bpl, bpl, 0, 255, c.count), BGP_OK);
      // Copies only the first w bytes of each row, leaving out the spare ones, so got has the same
      // layout as mask.
      for (int y = 0; y < c.h; ++y) c.got.insert(c.got.end(), &m[size_t(y) * bpl], &m[size_t(y) * bpl] + c.w);
      cases.push_back(std::move(c));
    }
  {
    // The inner block closes the stream, and so flushes the file, before the script reads it. Each
    // mask takes two lines: width, height and count, then all pixels as 0 or 1.
    std::ofstream f(in);
    for (const Case &c : cases) {
      f << c.w << ' ' << c.h << ' ' << c.count << '\n';
      for (uint8_t v : c.mask) f << (v ? 1 : 0) << ' ';
      f << '\n';
    }
  }
  const qvtest::ToolResult t =
      qvtest::runTool({py, std::string(QV_SOURCE_DIR) + "/imagelib/bgp/tools/erosion_oracle.py", in, out});
  ASSERT_EQ(t.status, 0) << t.err;
  std::ifstream f(out);
  std::string line;
  for (const Case &c : cases) {
    // The script's output is read as one line per mask, in the order they were written, with the
    // pixels row by row.
    ASSERT_TRUE(std::getline(f, line));
    std::istringstream ls(line);
    for (size_t i = 0; i < c.got.size(); ++i) {
      int want = -1;
      ls >> want;
      ASSERT_EQ(c.got[i], want ? 255 : 0) << "count " << c.count << " pixel " << i;
    }
  }
  // rmdir removes only an empty directory, so both files have to go first.
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
}

// Small masks with results that can be worked out by hand, so these checks run without Python.
// They cover the number of passes, the exact foreground value, working in place and refused
// parameters.
TEST(BgpPatternErosion, BlocksValuesAndCounts) {
  // 3 x 3 block in a 7 x 7 background.
  std::vector<uint8_t> block(49, 0);
  for (int y = 2; y <= 4; ++y)
    for (int x = 2; x <= 4; ++x) block[size_t(y) * 7 + x] = 255;
  // The fill value 9 is neither background nor foreground, so any pixel the call fails to write
  // shows up in the comparison.
  std::vector<uint8_t> once(49, 9), twice(49, 9);
  ASSERT_EQ(bgpPatternErosion(block.data(), once.data(), 7, 7, 7, 7, 0, 255, 1), BGP_OK);
  // Index 24 is row 3, column 3, the centre of the block. It is the only pixel whose four direct
  // neighbours are all foreground; after the first pass it has none left, so a second pass clears
  // it too.
  for (int i = 0; i < 49; ++i) EXPECT_EQ(once[size_t(i)], i == 24 ? 255 : 0) << i;
  ASSERT_EQ(bgpPatternErosion(block.data(), twice.data(), 7, 7, 7, 7, 0, 255, 2), BGP_OK);
  EXPECT_EQ(twice, std::vector<uint8_t>(49, 0));
  // Foreground pixels of 254: nothing survives.
  std::vector<uint8_t> soft(49, 254), out(49, 9);
  // Foreground is matched exactly: 254 is not 255, so even a uniform mask ends up as background.
  ASSERT_EQ(bgpPatternErosion(soft.data(), out.data(), 7, 7, 7, 7, 0, 255, 1), BGP_OK);
  EXPECT_EQ(out, std::vector<uint8_t>(49, 0));
  // Count 0 in place changes nothing; into another mask it copies.
  std::vector<uint8_t> same = block;
  ASSERT_EQ(bgpPatternErosion(same.data(), same.data(), 7, 7, 7, 7, 0, 255, 0), BGP_OK);
  EXPECT_EQ(same, block);
  std::vector<uint8_t> copy(49, 1);
  ASSERT_EQ(bgpPatternErosion(block.data(), copy.data(), 7, 7, 7, 7, 0, 255, 0), BGP_OK);
  EXPECT_EQ(copy, block);
  // In place, once: the same as into another mask.
  std::vector<uint8_t> inPlace = block;
  ASSERT_EQ(bgpPatternErosion(inPlace.data(), inPlace.data(), 7, 7, 7, 7, 0, 255, 1), BGP_OK);
  EXPECT_EQ(inPlace, once);
  EXPECT_EQ(bgpPatternErosion(block.data(), nullptr, 7, 7, 7, 7, 0, 255, 1), BGP_BADPARAM);
  EXPECT_EQ(bgpPatternErosion(block.data(), copy.data(), 7, 0, 7, 7, 0, 255, 1), BGP_BADPARAM);
}

// Checks which foreground pixels each code clears, first on single colour pixels and then on a
// gray row, followed by the early returns and the refused parameters.
TEST(BgpCheckImageCOI, ClearsByCode) {
  // One pixel per case, RGB order code 3 (B G R in memory) to check the offsets.
  struct Case {
    uint32_t code;
    uint8_t r, g, b;
    uint32_t tolerance;
    bool cleared;
  };
  // Codes 4, 5 and 6 come in pairs where one other channel rises to within 20 of the strongest:
  // 200 against 190 is cleared, 200 against 60 is kept. For code 7 a spread of 10 at tolerance 10
  // is cleared and 20 is kept. For code 8 a largest channel of 30 is cleared at tolerance 30 and
  // 31 is kept, so both limits are inclusive.
  const Case cases[] = {
      {4, 200, 50, 60, 20, false}, {4, 200, 190, 60, 20, true},  {5, 50, 200, 60, 20, false},
      {5, 50, 200, 190, 20, true}, {6, 50, 60, 200, 20, false},  {6, 190, 60, 200, 20, true},
      {7, 100, 110, 105, 10, true}, {7, 100, 120, 105, 10, false}, {8, 20, 30, 25, 30, true},
      {8, 20, 31, 25, 30, false},  {3, 10, 10, 10, 0, false},
  };
  for (const Case &c : cases) {
    // Stored as blue, green, red to match order code 3. Reading it in the opposite order would
    // turn the red pixel of the first case into a blue one.
    const uint8_t px[3] = {c.b, c.g, c.r};
    uint8_t mask = 255;
    ASSERT_EQ(bgpCheckImageCOI({px, 8, 3, 3, 1, 1, 3, 0, 0}, &mask, {1, 1, 1, 0, 0}, c.code, 0, c.tolerance), BGP_OK);
    EXPECT_EQ(mask, c.cleared ? 0 : 255) << "code " << c.code << " rgb " << int(c.r) << ',' << int(c.g) << ','
                                         << int(c.b);
  }
  // Gray: code 4 clears every foreground pixel; code 8 compares the sample.
  const uint8_t gray[4] = {10, 100, 200, 40};
  std::vector<uint8_t> mask = {255, 255, 0, 255};
  ASSERT_EQ(bgpCheckImageCOI({gray, 8, 1, 0, 4, 1, 4, 0, 0}, mask.data(), {4, 1, 4, 0, 0}, 4, 0, 0), BGP_OK);
  EXPECT_EQ(mask, std::vector<uint8_t>(4, 0));
  // The call before cleared the whole mask, so it is refilled. With tolerance 40 the samples 10
  // and 40 are cleared, the second exactly at the limit, while 100 and 200 stay.
  mask = {255, 255, 255, 255};
  ASSERT_EQ(bgpCheckImageCOI({gray, 8, 1, 0, 4, 1, 4, 0, 0}, mask.data(), {4, 1, 4, 0, 0}, 8, 0, 40), BGP_OK);
  EXPECT_EQ(mask, (std::vector<uint8_t>{0, 255, 255, 0}));
  // Code 3 returns at once, even with no mask; code 9 and tolerance 256 are refused.
  EXPECT_EQ(bgpCheckImageCOI({gray, 8, 1, 0, 4, 1, 4, 0, 0}, nullptr, {0, 0, 0, 0, 0}, 3, 0, 0), BGP_OK);
  EXPECT_EQ(bgpCheckImageCOI({gray, 8, 1, 0, 4, 1, 4, 0, 0}, mask.data(), {4, 1, 4, 0, 0}, 9, 0, 0), BGP_BADPARAM);
  EXPECT_EQ(bgpCheckImageCOI({gray, 8, 1, 0, 4, 1, 4, 0, 0}, mask.data(), {4, 1, 4, 0, 0}, 4, 0, 256), BGP_BADPARAM);
  // Without a usable mask nothing happens.
  EXPECT_EQ(bgpCheckImageCOI({gray, 8, 1, 0, 4, 1, 4, 0, 0}, nullptr, {4, 1, 4, 0, 0}, 4, 0, 0), BGP_OK);
  // A mask larger than the image is refused.
  EXPECT_EQ(bgpCheckImageCOI({gray, 8, 1, 0, 4, 1, 4, 0, 0}, mask.data(), {4, 2, 4, 0, 0}, 4, 0, 0), BGP_BADPARAM);
}

// Labels from a reduced map are written into a full-size mask, with positions scaled by the ratio
// of the two resolutions. Background pixels of the full mask stay 0, and a reduced value of 0
// leaves the full pixel unchanged.
TEST(BgpMarkROIColor, CarriesLabelsToFullSize) {
  // Same size and resolution: a pixel-for-pixel copy onto non-zero pixels.
  const std::vector<uint8_t> reduced = {1, 0, 2, 255};
  std::vector<uint8_t> full = {255, 255, 0, 255};
  ASSERT_EQ(bgpMarkROIColor(2, reduced.data(), {2, 2, 2, 100, 100}, full.data(), {2, 2, 2, 100, 100}), BGP_OK);
  // Pixel 1 keeps 255 because its reduced value is 0. Pixel 2 stays 0 although the reduced map
  // holds label 2 there, because the full mask has background at that place.
  EXPECT_EQ(full, (std::vector<uint8_t>{1, 255, 0, 255}));
  // Double resolution: rounded positions 0, 1, 1, 1 on both axes.
  std::vector<uint8_t> big(16, 255);
  // Row 3, column 0 maps to label 2, like the two rows above it. Making it background checks that
  // the label is held back there.
  big[12] = 0;
  ASSERT_EQ(bgpMarkROIColor(2, reduced.data(), {2, 2, 2, 50, 50}, big.data(), {4, 4, 4, 100, 100}), BGP_OK);
  // The scale is 50 / 100, so position 1 becomes 0.5 and rounds to 1, while position 3 becomes 1.5
  // and still ends at 1, the last index of the reduced map. Only column 0 reaches a label: 1 in
  // the first row and 2 in the rows below.
  EXPECT_EQ(big, (std::vector<uint8_t>{1, 255, 255, 255, 2, 255, 255, 255, 2, 255, 255, 255, 0, 255, 255, 255}));
  // Count 0: nothing changes, even without masks.
  EXPECT_EQ(bgpMarkROIColor(0, nullptr, {2, 2, 2, 50, 50}, nullptr, {4, 4, 4, 100, 100}), BGP_OK);
  // Resolutions of 0 give no scale, so the call is refused once there is a label to carry over.
  EXPECT_EQ(bgpMarkROIColor(1, reduced.data(), {2, 2, 2, 0, 0}, big.data(), {4, 4, 4, 100, 100}), BGP_BADPARAM);
}

// Picks detected colours by falling share up to a given limit and reports how many were taken.
// Entries are filled from index 1, and lIndex repeats the index so that the output shows which
// entry was chosen.
TEST(BgpSetColor, LargestSharesFirst) {
  BGPColorInfo det[17] = {};
  const int shares[6] = {0, 10, 40, 40, 5, 5};
  for (int i = 1; i <= 5; ++i) {
    det[i].lIndex = i;
    det[i].lRegionSizeRatio = shares[i];
    det[i].LCC[0] = 85, det[i].LCC[1] = 255, det[i].LCC[2] = 64;
  }
  BGPColorInfo out[2] = {};
  int32_t n = -1;
  ASSERT_EQ(bgpSetColor(5, &n, 2, det, out), BGP_OK);
  ASSERT_EQ(n, 2);
  // Entries 2 and 3 share the top value 40, and the lower index comes first. Entry 1 with 10 would
  // be next, but the limit is 2.
  EXPECT_EQ(out[0].lIndex, 2);
  EXPECT_EQ(out[1].lIndex, 3);
  EXPECT_EQ(out[0].RGB[0], 254);  // recomputed from the LCC
  EXPECT_EQ(out[0].RGB[1], 0);
  EXPECT_EQ(out[0].RGB[2], 0);  // -0 + 42 - 127 + 85 = 0
  det[3].lRegionSizeRatio = -1;  // never taken
  // Entries 1 and 2 are the only ones left to take, so the count is 2 although the limit is 5.
  ASSERT_EQ(bgpSetColor(3, &n, 5, det, out), BGP_OK);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(bgpSetColor(0, &n, 5, det, out), BGP_OK);
  EXPECT_EQ(n, 0);
  n = 9;
  EXPECT_EQ(bgpSetColor(3, &n, 5, det, nullptr), BGP_BADPARAM);
  // n was set to 9 before the call, so 0 shows that the count is reset even when the missing
  // output is refused.
  EXPECT_EQ(n, 0);
}

}  // namespace
