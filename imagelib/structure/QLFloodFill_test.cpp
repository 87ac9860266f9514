/*
 * Checks the flood fill on small drawn pages, on refused calls and against an independent
 * labelling. The fixture holds one result box and two tracked seed lists that the tests of a case
 * share, and it frees the blocks of their owner afterwards. Expected boxes are compared whole,
 * along with the painted pixels and the capacities that show when a list grew. The last test has a
 * Python script generate random pages with their components and is skipped when the script cannot
 * run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "structure/QLFloodFill.h"
#include "structure/QLMemory.h"
#include "structure/QLRecords.h"
#include "core/PMMemory.h"

namespace {

// Owner of the blocks grown in these tests except the heap lists and the raw fill's temporaries,
// so one call in TearDown releases them.
QL_OWNER_KEY(kFill);

// Pixels are stored row after row without padding, which is why image() passes w as the stride
// too. The image points into px, so it must be taken again if px is resized.
struct Page {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  QLImage image() { return QLImage{px.data(), w, h, 300, 300, 8, w, nullptr, 0}; }
  uint8_t &at(int32_t x, int32_t y) { return px[size_t(y) * w + x]; }
};

// Rows of '#' (0, black) and '.' (128).
Page pageOf(const std::vector<std::string> &rows) {
  // Needs at least one row, and rows of equal length, since the width comes from the first.
  Page p;
  p.h = int32_t(rows.size());
  p.w = int32_t(rows[0].size());
  for (const auto &r : rows)
    for (char c : r) p.px.push_back(c == '#' ? 0 : 128);
  return p;
}

class FloodFill : public ::testing::Test {
 protected:
  // The records start without data; the first fill grows them to two points per column.
  void SetUp() override {
    QLBufferSetOwner(&cur, kFill, QL_MODE_TRACKED);
    QLBufferSetOwner(&nxt, kFill, QL_MODE_TRACKED);
  }
  // Uses pool 1 like the fills, so it reaches the blocks they allocated.
  void TearDown() override { QLFreeOwner(1, kFill); }
  int32_t fillEqual(Page &p, int32_t x, int32_t y, uint8_t v) {
    QLImage im = p.image();
    return QLFloodFillEqual(1, &im, x, y, v, &box, &cur, &nxt);
  }
  QLBuffer cur{}, nxt{};
  QLRegionBox box{};
};

// The expected numbers are in field order: left, right, top, bottom, pixel count, width, height.
// For "one row", columns 2 to 4 in row 0 give 3 pixels, width 4 - 2 + 1 = 3 and height 1.
TEST_F(FloodFill, SmallShapes) {
  struct Case {
    const char *name;
    std::vector<std::string> rows;
    int32_t sx, sy;
    QLRegionBox want;
  } cases[] = {
      {"single pixel", {"....", ".#..", "...."}, 1, 1, {1, 1, 1, 1, 1, 1, 1}},
      {"corner touching", {"#...", ".#..", "..#.", "...#"}, 3, 3, {0, 3, 0, 3, 4, 4, 4}},
      {"anti-diagonal", {"...#", "..#.", ".#..", "#..."}, 0, 3, {0, 3, 0, 3, 4, 4, 4}},
      {"run at both edges", {"......", "######", "......"}, 2, 1, {0, 5, 1, 1, 6, 6, 1}},
      {"one row", {"..###"}, 3, 0, {2, 4, 0, 0, 3, 3, 1}},
      {"one column", {"#", "#", "#"}, 0, 0, {0, 0, 0, 2, 3, 1, 3}},
      {"spiral", {"#####", "....#", "###.#", "#...#", "#####"}, 0, 2, {0, 4, 0, 4, 17, 5, 5}},
  };
  for (auto &c : cases) {
    Page p = pageOf(c.rows);
    // Fill value 1 differs from both page values, 0 and 128, so painted pixels can be told from
    // the rest.
    ASSERT_EQ(fillEqual(p, c.sx, c.sy, 1), QL_SUCCESS) << c.name;
    // Comparing bytes works because the box is seven int32 fields without padding.
    EXPECT_EQ(memcmp(&box, &c.want, sizeof box), 0)
        << c.name << ": " << box.left << " " << box.right << " " << box.top << " " << box.bottom << " "
        << box.pixelCount;
    // Each drawing is a single 8-connected shape, so no black pixel may be left after one fill.
    for (uint8_t v : p.px) EXPECT_NE(v, 0) << c.name;
    EXPECT_EQ(cur.count, 0);
    EXPECT_EQ(nxt.count, 0);
  }
}

TEST_F(FloodFill, RefusalsChangeNothing) {
  Page p = pageOf({"##.", "..#"});
  const std::vector<uint8_t> before = p.px;
  QLImage im = p.image();
  // Values no fill of this page would give, so that any write to the box shows.
  box = QLRegionBox{9, 9, 9, 9, 9, 9, 9};
  const QLRegionBox boxBefore = box;
  EXPECT_EQ(QLFloodFillEqual(1, &im, 0, 0, 0, &box, &cur, &nxt), QL_SEEDREFUSED);
  EXPECT_EQ(QLFloodFillMasked(1, &im, 0, 0, 128, 0, &box, &cur, &nxt), QL_SEEDREFUSED);  // 0 has no bit of 128
  // The seed is 128 and has a bit of 0x81, so it is the fill value 0x01, which shares bit 0 with
  // the mask, that causes the refusal.
  EXPECT_EQ(QLFloodFillMasked(1, &im, 2, 0, 0x81, 0x01, &box, &cur, &nxt), QL_NODATA);
  // The page is 3 wide, so column 3 is the first one outside.
  EXPECT_EQ(QLFloodFillEqual(1, &im, 3, 0, 1, &box, &cur, &nxt), QL_PARAERROR);
  EXPECT_EQ(QLFloodFillEqual(1, &im, 0, -1, 1, &box, &cur, &nxt), QL_PARAERROR);
  QLBuffer odd{};
  // Mode 3 is neither tracked nor heap. It is passed as the second list, so the first has been
  // accepted by then and still no pixel may change.
  QLBufferSetOwner(&odd, kFill, 3);
  EXPECT_EQ(QLFloodFillEqual(1, &im, 0, 0, 1, &box, &cur, &odd), QL_NODATA);
  EXPECT_EQ(p.px, before);
  EXPECT_EQ(memcmp(&box, &boxBefore, sizeof box), 0);
}

TEST_F(FloodFill, MaskedFillMatchesAnyBit) {
  Page p;
  p.w = 4;
  p.h = 1;
  // With mask 1, the values 1 and 17 match and 2 does not. The 2 separates the last pixel from the
  // seed, so only the first two are painted.
  p.px = {1, 17, 2, 1};
  QLImage im = p.image();
  EXPECT_EQ(QLFloodFillMasked(1, &im, 0, 0, 1, 17, &box, &cur, &nxt), QL_NODATA);
  ASSERT_EQ(QLFloodFillMasked(1, &im, 0, 0, 1, 16, &box, &cur, &nxt), QL_SUCCESS);
  EXPECT_EQ(p.px, (std::vector<uint8_t>{16, 16, 2, 1}));
  EXPECT_EQ(box.pixelCount, 2);
  EXPECT_EQ(box.right, 1);
}

TEST_F(FloodFill, ListsGrowByTwoPointsPerColumnAndKeepTheirPoints) {
  // The second pass appends 26 points (the run ends add diagonal duplicates)
  // into a list of 2 x 9: it grows once by 18 points.
  const std::vector<std::string> rows = {"#########", "#.#.#.#.#", "#########", "#.#.#.#.#", "#########"};
  Page p = pageOf(rows);
  ASSERT_EQ(fillEqual(p, 4, 2, 1), QL_SUCCESS);
  // Three full rows of 9 and two rows of 5 make 37 pixels.
  const QLRegionBox want{0, 8, 0, 4, 37, 9, 5};
  EXPECT_EQ(memcmp(&box, &want, sizeof box), 0);
  // A point takes 8 bytes, so 36 points are 288 bytes. The larger and the smaller capacity are
  // compared because the lists swap roles, and which record grew does not matter.
  EXPECT_EQ(std::max(cur.capacity, nxt.capacity), 36 * 8);
  EXPECT_EQ(std::min(cur.capacity, nxt.capacity), 18 * 8);
  // Large lists from the start give the same fill.
  Page q = pageOf(rows);
  QLBuffer bigCur{}, bigNxt{};
  QLBufferSetOwner(&bigCur, kFill, QL_MODE_TRACKED);
  QLBufferSetOwner(&bigNxt, kFill, QL_MODE_TRACKED);
  // 4096 bytes hold 512 points, more than this fill needs; the unchanged capacity below shows that
  // no growth happened.
  ASSERT_EQ(QLEnsureCapacity(1, &bigCur, 4096), QL_SUCCESS);
  ASSERT_EQ(QLEnsureCapacity(1, &bigNxt, 4096), QL_SUCCESS);
  QLImage im = q.image();
  QLRegionBox other{};
  ASSERT_EQ(QLFloodFillEqual(1, &im, 4, 2, 1, &other, &bigCur, &bigNxt), QL_SUCCESS);
  EXPECT_EQ(memcmp(&box, &other, sizeof box), 0);
  EXPECT_EQ(p.px, q.px);
  EXPECT_EQ(bigCur.capacity, 4096);
}

TEST_F(FloodFill, RawTwin) {
  Page p = pageOf({"#..#", ".##.", "...."});
  void *a = nullptr, *b = nullptr;
  int32_t sa = 0, sb = 0;
  ASSERT_EQ(QLFloodFillEqualRaw(1, p.px.data(), 4, 3, 0, 0, 1, &box, {&a, &sa, &b, &sb, 1}, kFill), QL_SUCCESS);
  EXPECT_EQ(box.pixelCount, 4);
  EXPECT_EQ(box.width, 4);
  // The first fill left the seed at 1, which now equals the fill value.
  EXPECT_EQ(QLFloodFillEqualRaw(1, p.px.data(), 4, 3, 0, 0, 1, &box, {&a, &sa, &b, &sb, 1}, kFill), QL_NOTHING);
  EXPECT_EQ(QLFloodFillEqualRaw(1, p.px.data(), 4, 3, 1, 0, 3, &box, {&a, &sa, &b, &sb, 2}, kFill), QL_PARAERROR);
  // The seed is a background pixel: 12 pixels less the 4 of the shape leave 8, joined through
  // diagonals.
  ASSERT_EQ(QLFloodFillEqualRaw(1, p.px.data(), 4, 3, 1, 0, 3, &box, {nullptr, nullptr, nullptr, nullptr, 8}, kFill),
            QL_SUCCESS);
  EXPECT_EQ(box.pixelCount, 8);
  // The two blocks are a and b, kept under the caller's key; mode 8 must add none there.
  EXPECT_EQ(QLOwnerBlockCount(1, kFill), 2);
}

// Every component of 200 random pages against scipy's 8-connected labelling;
// even pages start with empty lists, odd ones with large heap lists.
TEST_F(FloodFill, ComponentsMatchScipyLabels) {
  // The 3 x 3 structure of ones asks for 8-connected labels. Slice ends are exclusive, hence the -
  // 1, and the count takes just the pixels with the component's own label, since boxes can
  // overlap. "end" closes each page's list.
  const char *script =
      "import numpy as np\n"
      "from scipy import ndimage\n"
      "rng = np.random.default_rng(54)\n"
      "for i in range(200):\n"
      "  h, w = rng.integers(1, 41, 2)\n"
      "  img = rng.random((h, w)) < rng.uniform(0.1, 0.7)\n"
      "  lab, n = ndimage.label(img, structure=np.ones((3, 3)))\n"
      "  print(w, h)\n"
      "  print(''.join('#' if v else '.' for v in img.ravel()))\n"
      "  for k, sl in enumerate(ndimage.find_objects(lab)):\n"
      "    c = int((lab[sl] == k + 1).sum())\n"
      "    print(sl[1].start, sl[1].stop - 1, sl[0].start, sl[0].stop - 1, c)\n"
      "  print('end')\n";
  const qvtest::ToolResult r = qvtest::runTool({"/usr/bin/python3", "-c", script});
  if (r.status != 0) GTEST_SKIP() << "python3-scipy is not usable: " << r.err;
  std::istringstream in(r.out);
  QLBuffer heapCur{}, heapNxt{};
  QLBufferSetOwner(&heapCur, nullptr, QL_MODE_HEAP);
  QLBufferSetOwner(&heapNxt, nullptr, QL_MODE_HEAP);
  // 65536 bytes are 8192 points. The final capacity check shows that these lists never had to
  // grow.
  heapCur.data = AllocateMemory(nullptr, 1 << 16, 0);
  heapNxt.data = AllocateMemory(nullptr, 1 << 16, 0);
  heapCur.capacity = heapNxt.capacity = 1 << 16;
  for (int page = 0; page < 200; ++page) {
    Page p;
    std::string bits;
    ASSERT_TRUE(in >> p.w >> p.h >> bits) << page;
    for (char c : bits) p.px.push_back(c == '#' ? 0 : 128);
    std::vector<std::vector<int32_t>> want, got;
    for (std::string word; in >> word && word != "end";) {
      std::vector<int32_t> row{std::stoi(word), 0, 0, 0, 0};
      in >> row[1] >> row[2] >> row[3] >> row[4];
      want.push_back(row);
    }
    // The lists are kept from page to page, so later fills also run on lists that earlier ones
    // have grown or used.
    QLBuffer *lists[2] = {page % 2 ? &heapCur : &cur, page % 2 ? &heapNxt : &nxt};
    // A component is met at its first pixel in row order and then turns to 1, so it is filled
    // once. The order agrees with that of the labels, which lets the two lists be compared without
    // sorting.
    for (int32_t y = 0; y < p.h; ++y)
      for (int32_t x = 0; x < p.w; ++x)
        if (p.at(x, y) == 0) {
          QLImage im = p.image();
          ASSERT_EQ(QLFloodFillEqual(1, &im, x, y, 1, &box, lists[0], lists[1]), QL_SUCCESS);
          ASSERT_EQ(box.width, box.right - box.left + 1);
          ASSERT_EQ(box.height, box.bottom - box.top + 1);
          got.push_back({box.left, box.right, box.top, box.bottom, box.pixelCount});
        }
    EXPECT_EQ(got, want) << "page " << page;
  }
  EXPECT_EQ(heapCur.capacity, 1 << 16);
  // Heap blocks have no owner, so TearDown would not release them.
  FreeMemory(heapCur.data);
  FreeMemory(heapNxt.data);
}

}  // namespace
