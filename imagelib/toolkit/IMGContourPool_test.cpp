/*
 * Checks the memory pool and the contour extraction built on it, from tiny shapes with known
 * points up to random masks. The pool test drives the allocator directly, while most contour tests
 * go through a set that is initialised once and handed to successive extractions, so they also
 * show that a new extraction replaces the earlier result. Boxes must be computed after an
 * extraction before they are read. Larger masks are checked by walking the point chains and by
 * comparing bounding boxes with the components ImageMagick reports, which is skipped when the tool
 * is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/Pixmend.h"
#include "toolkit/IMGContourPool.h"
#include "toolkit/testing/ToolkitSupport.h"

TEST(MemoryPool, BumpReuseAndStrictFit) {
  imgMemoryPool pool;
  imgPoolInit(&pool, 0);
  EXPECT_EQ(pool.blockSize, IMG_POOL_DEFAULT_BLOCK);
  // Size 0 chose the default; 256 now applies to blocks made on demand, while the block added
  // explicitly below has 128 bytes.
  imgPoolInit(&pool, 256);
  ASSERT_EQ(imgPoolAddBlock(&pool, 128), ERR_SUCCESS);
  uint8_t *a = static_cast<uint8_t *>(imgPoolAlloc(&pool, 64));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, pool.firstBlock->data);
  // Exactly the free room (64 of 128) does not fit: the test is strict, so a new block is made.
  uint8_t *b = static_cast<uint8_t *>(imgPoolAlloc(&pool, 64));
  ASSERT_NE(b, nullptr);
  EXPECT_NE(pool.firstBlock, pool.lastBlock);
  EXPECT_EQ(b, pool.lastBlock->data);
  EXPECT_EQ(pool.lastBlock->capacity, 256);
  // The last block has 64 of 256 bytes used, so 192 are free and 190 passes the strict test,
  // leaving 2.
  EXPECT_EQ(imgPoolAlloc(&pool, 190), b + 64);  // the last block is tried first
  // 63 bytes do not fit in those 2, but the first block still has 64 free and 63 < 64.
  uint8_t *c = static_cast<uint8_t *>(imgPoolAlloc(&pool, 63));  // then the earlier blocks
  EXPECT_EQ(c, a + 64);
  EXPECT_EQ(pool.firstBlock->live, 2);
  // Releasing every allocation of a block makes it whole again.
  imgPoolRelease(&pool, a);
  // Releasing a lowers the live count but gives no bytes back while c still lives: 64 + 63 = 127.
  EXPECT_EQ(pool.firstBlock->used, 127);
  imgPoolRelease(&pool, c);
  EXPECT_EQ(pool.firstBlock->used, 0);
  EXPECT_EQ(pool.firstBlock->live, 0);
  // A large request gets a block of its own size.
  void *big = imgPoolAlloc(&pool, 1000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(pool.lastBlock->capacity, 1000);
  EXPECT_EQ(imgPoolAlloc(&pool, -1), nullptr);
  // A reset empties the blocks without releasing the remaining allocations one by one, and the
  // blocks stay in the list.
  imgPoolReset(&pool);
  for (imgPoolBlock *blk = pool.firstBlock; blk; blk = blk->next) {
    EXPECT_EQ(blk->used, 0);
    EXPECT_EQ(blk->live, 0);
  }
  imgPoolFree(&pool);
  EXPECT_EQ(pool.firstBlock, nullptr);
}

// Codes run clockwise from the upper left with y pointing down, and the offsets use the same
// order: code 4 is (1, 1), which at stride 10 is 10 + 1 = 11.
TEST(ContourPool, DirectionsAndOffsets) {
  EXPECT_EQ(imgDirectionCode(1, 1), 4);
  EXPECT_EQ(imgDirectionCode(0, 0), 8);
  EXPECT_EQ(imgDirectionCode(-1, -1), 0);
  EXPECT_EQ(imgDirectionCode(-1, 0), 7);
  int32_t off[8];
  imgNeighbourOffsets(10, off);
  const int32_t want[8] = {-11, -10, -9, 1, 11, 10, 9, -1};
  for (int d = 0; d < 8; ++d) EXPECT_EQ(off[d], want[d]);
}

namespace {

struct Set {
  imgContourSet s;
  // The set starts with no point room and an empty mark grid, so extraction has to provide both.
  Set() { EXPECT_EQ(imgInitContourSet(&s, 0, 0, 0), ERR_SUCCESS); }
  ~Set() { imgFreeContourSet(&s); }
};

std::vector<std::pair<int, int>> pointsOf(const imgContour *c) {
  std::vector<std::pair<int, int>> v;
  for (int i = 0; i < c->pointCount; ++i) v.push_back({c->points[i].x, c->points[i].y});
  return v;
}

using P = std::vector<std::pair<int, int>>;

}  // namespace

TEST(ContourPool, SmallShapes) {
  // One set serves the five extractions below, so the counts also prove that earlier contours are
  // dropped.
  Set set;
  uint8_t one[1] = {1};
  ASSERT_EQ(imgExtractContours(one, 1, 1, 1, &set.s), ERR_SUCCESS);
  EXPECT_EQ(set.s.outerCount, 1);
  EXPECT_EQ(set.s.innerCount, 0);
  EXPECT_EQ(set.s.outerFirst->pointCount, 1);
  EXPECT_EQ(pointsOf(set.s.outerFirst), (P{{0, 0}}));

  // A hole's contour lies on the mask pixels around it, not on the hole itself. The trace steps
  // diagonally between the four edge neighbours and leaves out the corners, so 4 points suffice
  // where the outer contour has 8.
  uint8_t ring[9] = {1, 1, 1, 1, 0, 1, 1, 1, 1};
  ASSERT_EQ(imgExtractContours(ring, 3, 3, 1, &set.s), ERR_SUCCESS);
  ASSERT_EQ(set.s.outerCount, 1);
  ASSERT_EQ(set.s.innerCount, 1);
  EXPECT_EQ(set.s.outerFirst->pointCount, 8);
  EXPECT_EQ(set.s.outerFirst->kind, IMG_CONTOUR_OUTER);
  EXPECT_EQ(set.s.innerFirst->kind, IMG_CONTOUR_HOLE);
  EXPECT_EQ(pointsOf(set.s.innerFirst), (P{{1, 0}, {0, 1}, {1, 2}, {2, 1}}));

  // Both bytes have bit 7 set and so pass selector 0x80, though their values differ.
  uint8_t line[2] = {0x80, 0x81};
  ASSERT_EQ(imgExtractContours(line, 2, 1, 0x80, &set.s), ERR_SUCCESS);
  ASSERT_EQ(set.s.outerCount, 1);
  EXPECT_EQ(pointsOf(set.s.outerFirst), (P{{0, 0}, {1, 0}}));
  // Selector 0 selects the zero pixels.
  uint8_t inv[3] = {5, 0, 5};
  ASSERT_EQ(imgExtractContours(inv, 3, 1, 0, &set.s), ERR_SUCCESS);
  ASSERT_EQ(set.s.outerCount, 1);
  EXPECT_EQ(pointsOf(set.s.outerFirst), (P{{1, 0}}));

  // Boxes, painting and removal.
  uint8_t img[4 * 6] = {0, 0, 0, 0, 0, 0,  //
                        1, 1, 1, 0, 0, 0,  //
                        1, 1, 1, 0, 0, 0,  //
                        0, 0, 0, 0, 0, 1};
  ASSERT_EQ(imgExtractContours(img, 6, 4, 1, &set.s), ERR_SUCCESS);
  ASSERT_EQ(set.s.outerCount, 2);
  imgContourBoxes(&set.s);
  const imgContour *blk = set.s.outerFirst;
  // Right and bottom are inclusive: rows 1 to 2 give height 2, and the middle, 1.5, comes out as
  // 1.
  EXPECT_EQ(std::make_tuple(blk->left, blk->top, blk->right, blk->bottom), std::make_tuple(0, 1, 2, 2));
  EXPECT_EQ(std::make_tuple(blk->centerX, blk->centerY, blk->width, blk->height), std::make_tuple(1, 1, 3, 2));
  std::vector<uint8_t> rgb(6 * 4 * 3, 0);
  imgPaintContours(rgb.data(), 6, 4, 1, 2, 4, 8, 16, 32, &set.s);
  EXPECT_EQ(rgb[(1 * 6 + 0) * 3 + 2], 4);
  EXPECT_EQ(rgb[(3 * 6 + 5) * 3 + 1], 2);
  // Removing the head must move outerFirst to the lone pixel at (5, 3) and clear its prev link.
  imgRemoveContour(set.s.outerFirst, &set.s);
  EXPECT_EQ(set.s.outerCount, 1);
  EXPECT_EQ(set.s.outerFirst, set.s.outerLast);
  EXPECT_EQ(set.s.outerFirst->points[0].x, 5);
  EXPECT_EQ(set.s.outerFirst->prev, nullptr);
}

TEST(ContourPool, TraceStopsAtCapacity) {
  // 3 x 3 block inside a bordered 5 x 5 mark grid: 8 points plus the repeat.
  std::vector<uint8_t> marks(25, 0);
  // The zero border keeps neighbour lookups inside the array: from (3, 3), index 18, the largest
  // offset 6 reaches index 24, the last one.
  for (int y = 1; y <= 3; ++y)
    for (int x = 1; x <= 3; ++x) marks[y * 5 + x] = IMG_MARK_MASK;
  int32_t off[8];
  imgNeighbourOffsets(5, off);
  ContourPoint pts[9];
  // The repeated start needs room too, so 8 points require capacity 9. The second call runs on the
  // marks the first one left behind.
  EXPECT_EQ(imgTraceContour(1, 1, 1, marks.data(), 5, off, pts, 8), -1);
  EXPECT_EQ(imgTraceContour(1, 1, 1, marks.data(), 5, off, pts, 9), 8);
  EXPECT_EQ(pts[8].x, 1);  // the repeat of the start, beyond the count
  EXPECT_EQ(pts[8].y, 1);
}

namespace {

struct Box {
  int x, y, w, h;
  bool operator<(const Box &o) const { return std::tie(x, y, w, h) < std::tie(o.x, o.y, o.w, o.h); }
  bool operator==(const Box &o) const { return !(*this < o) && !(o < *this); }
};

// Walks each contour as a closed chain: points must lie on the mask, and successive points,
// including last to first, must be distinct 8-neighbours. A failed ASSERT leaves this helper but
// not the calling test.
void checkChains(const std::vector<uint8_t> &img, int w, imgContour *list) {
  for (imgContour *c = list; c; c = c->next) {
    ASSERT_GE(c->pointCount, 1);
    for (int k = 0; k < c->pointCount; ++k) {
      const ContourPoint &p = c->points[k], &q = c->points[(k + 1) % c->pointCount];
      ASSERT_NE(img[p.y * w + p.x], 0);
      // A single point is its own successor, so the step test would fail for it.
      if (c->pointCount > 1) {
        int dx = std::abs(p.x - q.x), dy = std::abs(p.y - q.y);
        ASSERT_TRUE(dx <= 1 && dy <= 1 && dx + dy > 0);
      }
    }
  }
}

}  // namespace

TEST(ContourPool, CheckerboardHoles) {
  // Every background pixel is a hole bounded by four marked pixels.
  const int W = 40, H = 40;
  std::vector<uint8_t> img(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) img[y * W + x] = (x + y) % 2 == 0;
  Set set;
  ASSERT_EQ(imgExtractContours(img.data(), W, H, 1, &set.s), ERR_SUCCESS);
  EXPECT_EQ(set.s.outerCount, 1);
  // Diagonal contact joins the mask into one component, while background pixels do not join
  // diagonally. Those on the image edge are open to the outside, which leaves 38 * 38 / 2 = 722
  // holes.
  EXPECT_EQ(set.s.innerCount, (W - 2) * (H - 2) / 2);
  // The holes alone need 722 * 4 = 2888 points, more than the 1600 pixels of the image.
  EXPECT_LE(set.s.pointCount, set.s.pointCapacity);
  checkChains(img, W, set.s.outerFirst);
  checkChains(img, W, set.s.innerFirst);
  // Reuse of the set keeps the pool blocks.
  imgPoolBlock *first = set.s.pool.firstBlock;
  ASSERT_EQ(imgExtractContours(img.data(), W, H, 1, &set.s), ERR_SUCCESS);
  EXPECT_EQ(set.s.pool.firstBlock, first);
}

TEST(ContourPool, OuterContoursMatchImageMagickComponents) {
  if (!tktest::haveTool("convert")) GTEST_SKIP() << "ImageMagick convert not installed";
  tktest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  Set set;
  for (uint32_t seed = 0; seed < 4; ++seed) {
    const int w = 57, h = 43;
    std::mt19937 rng(seed + 900);
    std::vector<uint8_t> img(w * h), pgm(w * h);
    for (int i = 0; i < w * h; ++i) {
      // Mask density rises with the seed: 25, 37, 49 and 61 percent.
      img[i] = int(rng() % 100) < 25 + int(seed) * 12;
      pgm[i] = img[i] ? 255 : 0;
    }
    std::string path = dir.File("p" + std::to_string(seed) + ".pgm");
    ASSERT_TRUE(tktest::writePnm(path, w, h, 1, pgm.data()));
    std::string listing;
    ASSERT_EQ(tktest::runTool({"convert", path, "-define", "connected-components:verbose=true", "-connected-components",
                               "8", "null:"}, &listing), 0);
    std::vector<Box> want;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
      int id, area;
      Box b;
      double cx, cy;
      char colour[64];
      // Lines that do not yield nine fields, such as a heading, are passed over, as are the black
      // components. White may be listed under either name.
      if (sscanf(line.c_str(), " %d: %dx%d+%d+%d %lf,%lf %d %63s", &id, &b.w, &b.h, &b.x, &b.y, &cx, &cy, &area, colour) == 9 &&
          (std::string(colour) == "gray(255)" || std::string(colour) == "white"))
        want.push_back(b);
    }
    std::sort(want.begin(), want.end());
    // Without this check, a listing that failed to parse would show up merely as a box mismatch.
    ASSERT_FALSE(want.empty());

    ASSERT_EQ(imgExtractContours(img.data(), w, h, 1, &set.s), ERR_SUCCESS);
    imgContourBoxes(&set.s);
    std::vector<Box> got;
    for (imgContour *c = set.s.outerFirst; c; c = c->next) got.push_back({c->left, c->top, c->width, c->height});
    // The two sides may list components in different orders, so both are sorted before comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "seed " << seed;
    checkChains(img, w, set.s.outerFirst);
    checkChains(img, w, set.s.innerFirst);
  }
}
