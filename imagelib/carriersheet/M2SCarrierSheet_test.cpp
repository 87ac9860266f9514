// The continuous crop's carrier-sheet road: feed, single read, merged read.
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "carriersheet/M2S.h"
#include "core/PMMemory.h"
#include "testing/MergeSupport.h"

using namespace cdcstest;

namespace {

class RoadTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    m2s::state().lCSWidth = m2s::state().lCSHeight = 0;
  }
  void TearDown() override {
    m2s::state().lCSWidth = m2s::state().lCSHeight = 0;
    LayerTest::TearDown();
  }
};

// One side through the feed with crop and deskew off (the side passes whole).
long FeedOneSide(const Side &s, int duplex, int rear, int merge, long seq, long *w, long *h, long *status,
                 int first = 0) {
  long bad = -1, req = -1;
  float angle = -1;
  M2SCarrierSheetArgs feed;
  feed.pSrc = s.data.data(), feed.nIsDuplex = duplex, feed.nIsRearSide = rear, feed.nIsFirstDoc = first;
  feed.nDoUseBackgroundChr = 1, feed.nIsMergeMode = merge, feed.nDisableSideRecognize = 1;
  feed.lSrcBitsPerPixel = s.bpp * 8, feed.lSrcChannelSeq = seq, feed.lSrcWidth = s.width, feed.lSrcHeight = s.height;
  feed.lSrcBytesPerLine = s.stride, feed.lXResolution = 200, feed.lYResolution = 200, feed.plBadPixelsCount = &bad;
  feed.pfSkewedAngle = &angle, feed.plSrcRequestLines = &req, feed.plDstWidth = w, feed.plDstHeight = h;
  feed.plStatus = status;
  return m2sCarrierSheet(&feed);
}

long Read(const Side &s, uint8_t **dst, long dstSeq, long *w, long *h, long *status, int fixed = 0,
          const uint8_t *req = nullptr, long reqLines = 0, long lines = -1) {
  long type = -1;
  M2SReadImageArgs read;
  read.pDst = dst, read.lSrcBitsPerPixel = s.bpp * 8, read.lSrcChannelSeq = s.bpp == 1 ? 0 : 1;
  read.lDstChannelSeq = dstSeq, read.lSrcWidth = s.width, read.lSrcHeight = lines < 0 ? s.height : lines;
  read.lSrcHeightReq = reqLines, read.lSrcBytesPerLine = s.stride, read.lXResolution = 200, read.lYResolution = 200;
  read.nDoFixedSizeCrop = fixed, read.plDetectedDocType = &type, read.plDstWidth = w, read.plDstHeight = h;
  read.plStatus = status;
  return m2sCSReadImage(s.data.data(), req, &read);
}

// A new output block holds the next side's crop when that is a few pixels larger (the
// rear of a sheet at its own skew): the crop lands in the kept block, not a fresh one.
TEST(M2SPlacement, TheNextSidesSlightlyLargerCropLandsInTheKeptBlock) {
  struct Case {
    const char *name;
    int64_t width, height;  // the next crop, pixels and lines
    bool sameBlock;         // it lands in the first crop's block
  } cases[] = {
      {.name = "two pixels larger each way", .width = 242, .height = 342, .sameBlock = true},
      {.name = "a tenth larger", .width = 264, .height = 374, .sameBlock = false},
  };
  for (const Case &c : cases) {
    uint8_t *dst = nullptr;
    m2s::Target t;
    ASSERT_EQ(m2s::PrepareTarget(&dst, 240, 340, 240, 340, 3, &t), 0) << c.name;
    ASSERT_TRUE(t.allocated) << c.name;
    m2s::ReleaseTarget(&dst, &t, false, "pDst");
    uint8_t *const kept = dst;
    ASSERT_EQ(m2s::PrepareTarget(&dst, c.width, c.height, c.width, c.height, 3, &t), 0) << c.name;
    EXPECT_EQ(dst == kept, c.sameBlock) << c.name;
    EXPECT_EQ(t.allocated, !c.sameBlock) << c.name;
    m2s::ReleaseTarget(&dst, &t, false, "pDst");
    FreeMemory(dst);
  }
}

TEST_F(RoadTest, FeedThenReadOneSide) {
  const Side s = MakeSide(30, 20, 3, 7);
  long w = 0, h = 0, status = 1;
  ASSERT_EQ(FeedOneSide(s, 0, 0, 0, 1, &w, &h, &status, 1), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);
  uint8_t *dst = nullptr;
  // A request image without lines is dropped.
  ASSERT_EQ(Read(s, &dst, 1, &w, &h, &status, 0, s.data.data(), 0), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(w, 30);
  ASSERT_NE(dst, nullptr);
  for (int y = 0; y < 20; y++) ASSERT_EQ(0, std::memcmp(dst + y * 90, s.rows[y], 90)) << y;
  FreeMemory(dst);
}

TEST_F(RoadTest, FixedSizeLargerThanTheImage) {
  const Side s = MakeSide(10, 4, 1, 8);
  long w = 0, h = 0, status = 1;
  ASSERT_EQ(FeedOneSide(s, 0, 0, 0, 0, &w, &h, &status, 1), 0);
  uint8_t *dst = nullptr;
  w = 14, h = 6;
  ASSERT_EQ(Read(s, &dst, 0, &w, &h, &status, 1), 0);
  ASSERT_EQ(w, 14);
  ASSERT_EQ(h, 6);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 14; x++) {
      const bool inside = y < 4 && x >= 2 && x < 12;
      ASSERT_EQ(dst[y * 14 + x], inside ? s.rows[y][x - 2] : 255) << x << "," << y;
    }
  FreeMemory(dst);
}

// Allocation hooks whose growth always moves the block and spoils the old one,
// as a heap may do.
struct MovingHooks {
  static void *alloc(uint32_t size) { return malloc(size ? size : 1); }
  static void free_(void *p) { free(p); }
  static void *realloc_(void *p, uint32_t size) {
    const size_t old = malloc_usable_size(p);
    void *n = malloc(size ? size : 1);
    if (!n) return nullptr;
    std::memcpy(n, p, std::min<size_t>(old, size));
    std::memset(p, 0x5A, old);
    free(p);
    return n;
  }
  static uint32_t size(void *p) { return uint32_t(malloc_usable_size(p)); }
};

// The scanned side lies in the library block handed in for the output (the
// in-place road); an output larger than the block must not read the side from
// the block the growth released.
TEST_F(RoadTest, SourceInTheOutputBlockOutlivesItsGrowth) {
  const Side s = MakeSide(10, 4, 1, 12, 0);
  long w = 0, h = 0, status = 1, type = -1;
  ASSERT_EQ(FeedOneSide(s, 0, 0, 0, 0, &w, &h, &status, 1), 0);
  SetAllocFunctions(MovingHooks::alloc, MovingHooks::free_, MovingHooks::realloc_, MovingHooks::size);
  auto *blk = static_cast<uint8_t *>(AllocateMemory(nullptr, 40, 0));
  ASSERT_NE(blk, nullptr);
  std::memcpy(blk, s.data.data(), 40);
  const uint8_t *src = blk;
  w = 40, h = 6;
  M2SReadImageArgs read;
  read.pDst = &blk, read.lSrcBitsPerPixel = 8, read.lSrcWidth = 10, read.lSrcHeight = 4, read.lSrcBytesPerLine = 10;
  read.lXResolution = 200, read.lYResolution = 200, read.nDoFixedSizeCrop = 1, read.plDetectedDocType = &type;
  read.plDstWidth = &w, read.plDstHeight = &h, read.plStatus = &status;
  const long msg = m2sCSReadImage(src, nullptr, &read);
  EXPECT_EQ(msg, 0);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(w, 40);
  ASSERT_EQ(h, 6);
  EXPECT_TRUE(PMIsLibraryBlock(blk));
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 10; x++) EXPECT_EQ(blk[y * 40 + 15 + x], s.rows[y][x]) << x << "," << y;
  FreeMemory(blk);
  SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(RoadTest, Refusals) {
  const Side s = MakeSide(10, 4, 1, 9), c = MakeSide(10, 4, 3, 9);
  long w = 5, h = 5, status = 1;
  uint8_t *dst = nullptr;
  // Read before any feed: no image, and the layer is reset.
  cdcsState().info.IsCarrierSheet = 5;
  EXPECT_EQ(Read(s, &dst, 0, &w, &h, &status), -4000);
  EXPECT_EQ(status, -1015);
  EXPECT_EQ(cdcsGetCSType(), 0);
  EXPECT_EQ(dst, nullptr);
  // Feed with order 6: no image held afterwards.
  EXPECT_EQ(FeedOneSide(c, 0, 0, 0, 6, &w, &h, &status), -4002);
  EXPECT_EQ(status, -1006);
  EXPECT_EQ(m2s::state().lCSWidth, 0);
  // A held image: 0 lines end the read at once, without a reset.
  ASSERT_EQ(FeedOneSide(s, 0, 0, 0, 0, &w, &h, &status), 0);
  cdcsState().info.IsCarrierSheet = 5;
  long type = -1;
  M2SReadImageArgs noLines{};
  noLines.pSrc = const_cast<uint8_t *const *>(s.rows.data()), noLines.pDst = &dst;
  noLines.lSrcBitsPerPixel = 8, noLines.lSrcWidth = 10, noLines.lSrcBytesPerLine = s.stride;
  noLines.lXResolution = noLines.lYResolution = 200;
  noLines.plDetectedDocType = &type, noLines.plDstWidth = &w, noLines.plDstHeight = &h, noLines.plStatus = &status;
  EXPECT_EQ(m2sCSReadImage_2D(&noLines), 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(dst, nullptr);
  // The contiguous form needs lines.
  EXPECT_EQ(Read(s, &dst, 0, &w, &h, &status, 0, nullptr, 0, 0), -4003);
  EXPECT_EQ(status, -1013);
  status = 1;
  EXPECT_EQ(m2sCSReadImage_2D(&noLines), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(w + h, 0);
  EXPECT_EQ(cdcsGetCSType(), 5);
  EXPECT_EQ(m2s::state().lCSWidth, 10);
  cdcsState().info.IsCarrierSheet = 0;
  // An 8-bit source with order 3.
  EXPECT_EQ(Read(s, &dst, 3, &w, &h, &status), -4002);
  EXPECT_EQ(status, -1006);
  // Merged read with 16 bits.
  ASSERT_EQ(FeedOneSide(s, 0, 0, 0, 0, &w, &h, &status), 0);
  EXPECT_EQ(m2sCSReadMergedImage(&dst, 16, 0, nullptr, 0, &w, &h, &status), -4002);
  EXPECT_EQ(status, -1006);
  EXPECT_EQ(dst, nullptr);
}

TEST_F(RoadTest, MergedSheet) {
  const Side a = MakeSide(12, 5, 3, 10), b = MakeSide(12, 5, 3, 11);
  long w = -1, h = -1, status = 1;
  ASSERT_EQ(FeedOneSide(a, 1, 0, 1, 1, &w, &h, &status, 1), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(w, 0);  // the front comes back with the rear
  ASSERT_EQ(FeedOneSide(b, 1, 1, 1, 1, &w, &h, &status), 0);
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 5);
  uint8_t *dst = nullptr, *ir = nullptr;
  ASSERT_EQ(m2sCSReadMergedImage(&dst, 24, 1, &ir, 0, &w, &h, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ir, nullptr);  // no IR planes were fed
  ASSERT_EQ(w, 24);
  EXPECT_EQ(0, std::memcmp(dst, a.rows[0], 36));
  EXPECT_EQ(0, std::memcmp(dst + 36, b.rows[0], 36));
  FreeMemory(dst);
}

}  // namespace
