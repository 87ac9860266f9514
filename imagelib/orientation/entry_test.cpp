// The entry: argument checks, the angle unit, modes and rectangles, tiling.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/PMMemory.h"
#include "orientation/Orientation.h"
#include "orientation/AOModule.h"

namespace {

long detectOn(const AODetectRequest &req, long *pAngle) { return DetectAngle(&req, pAngle, nullptr, nullptr); }

TEST(Entry, DegreeToAngleUnit) {
  const struct {
    double degree;
    long type, angle;
  } cases[] = {{44, 0, 0},        {45, 0, 11520}, {314, 0, 34560}, {315, 0, 0}, {-1, 0, -1},
               {134, 0, 11520},   {135, 0, 23040}, {225, 0, 34560}, {0, 1, -1}, {90, 1, 11520},
               {271, 1, 34688},   {-1, 1, -1}};
  for (const auto &c : cases) EXPECT_EQ(AODegreeToAngle(c.degree, c.type), c.angle) << c.degree << " " << c.type;
}

TEST(Entry, BadArgumentsLeaveTheAngleAlone) {
  std::vector<uint8_t> page(100 * 100, 255);
  const struct {
    const uint8_t *src;
    bool angle;
    long bpp, w, h, bpl;
  } cases[] = {
      {page.data(), true, 16, 100, 100, 100},  {page.data(), true, 0, 100, 100, 100},
      {nullptr, true, 8, 100, 100, 100},       {page.data(), false, 8, 100, 100, 100},
      {page.data(), true, 8, 0, 100, 100},     {page.data(), true, 8, 100, 0, 100},
      {page.data(), true, 8, -5, 100, 100},    {page.data(), true, 8, 100, 100, 99},
      {page.data(), true, 24, 100, 33, 299},   {page.data(), true, 1, 100, 100, 12},
  };
  for (const auto &c : cases) {
    long angle = 777;
    EXPECT_EQ(detectOn({c.src, c.bpp, c.w, c.h, c.bpl, 300, 0, 0, 0, 0, 0, 0}, c.angle ? &angle : nullptr), -4003)
        << c.bpp << " " << c.w << " " << c.h << " " << c.bpl;
    EXPECT_EQ(angle, 777);
  }
}

TEST(Entry, OnlyTheLowBitsOfDepthAndResolutionCount) {
  std::vector<uint8_t> page(64 * 48 * 3, 255);
  long angle = 777;
  // 0x118 is taken as 24 bits; 300 + 65536 dpi as 300; modes 0 and 7 as the whole page.
  EXPECT_EQ(detectOn({page.data(), 0x118, 64, 48, 64 * 3, 300 + 65536, 0, 7, 0, 0, 0, 0}, &angle), 0);
  EXPECT_EQ(angle, -1);
  // Padded gray rows are accepted.
  std::vector<uint8_t> padded(70 * 48, 255);
  angle = 777;
  EXPECT_EQ(detectOn({padded.data(), 8, 64, 48, 70, 300, 1, 0, 0, 0, 0, 0}, &angle), 0);
  EXPECT_EQ(angle, -1);
}

// A page 1 pixel wide still has a block every 300 rows in the sweeping modes:
// one whose block table would pass the working memory (and a 32-bit size) is
// refused before anything is taken. The page is mapped, never touched.
TEST(Entry, PagesWhoseBlocksPassTheWorkingMemoryAreRefused) {
  const size_t rows = 0x7FFFFC00;  // 2^31 - 1024: the block count itself stays within 32 bits
  void *page = mmap(nullptr, rows, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // A 32-bit process may have no room for the page: no caller can hand it over there.
  if (page == MAP_FAILED && sizeof(void *) < 8) GTEST_SKIP() << "a 32-bit process has no room for a page this large";
  ASSERT_NE(page, MAP_FAILED);
  long angle = 777;
  const AODetectRequest req{.pixels = static_cast<const uint8_t *>(page),
                            .bitsPerPixel = 1,
                            .width = 1,
                            .height = long(rows),
                            .bytesPerLine = 1,
                            .xResolution = 300,
                            .angleType = 0,
                            .aoMode = 6,  // the sweeping mode: overlapped blocks
                            .areaLeft = 0,
                            .areaTop = 0,
                            .areaRight = 0,
                            .areaBottom = 0};
  EXPECT_EQ(detectOn(req, &angle), -4001);
  EXPECT_EQ(angle, 777);
  munmap(page, rows);
}

TEST(Driver, RectanglesAreClipped) {
  const struct {
    int32_t mode;
    int32_t in[4], out[4], inclWant[4], exclWant[4];
  } cases[] = {
      {2, {500, 100, 200, 900}, {0, 0, 0, 0}, {0, 100, 999, 799}, {0, 0, 0, 0}},
      {4, {0, 0, 0, 0}, {300, 300, 200, 400}, {0, 0, 999, 799}, {0, 300, 0, 400}},
      {4, {0, 0, 0, 0}, {100, 100, 50, 50}, {0, 0, 999, 799}, {0, 0, 0, 0}},
      {0, {10, 10, 20, 20}, {1, 2, 3, 4}, {0, 0, 999, 799}, {0, 0, 0, 0}},
      {2, {-5, 10, 2000, 20}, {0, 0, 0, 0}, {0, 10, 999, 20}, {0, 0, 0, 0}},
      {4, {0, 0, 0, 0}, {-50, 10, 5000, 20}, {0, 0, 999, 799}, {-50, 10, 5000, 20}},
  };
  for (const auto &c : cases) {
    int32_t incl[4], excl[4];
    std::copy(c.in, c.in + 4, incl);
    std::copy(c.out, c.out + 4, excl);
    AOPClipRectangles(1000, 800, c.mode, incl, excl);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(incl[i], c.inclWant[i]) << c.mode << " incl " << i;
      EXPECT_EQ(excl[i], c.exclWant[i]) << c.mode << " excl " << i;
    }
  }
}

TEST(Driver, SweepCounts) {
  int32_t dark = 0, light = 0;
  AOPSweepCounts(299, &dark, &light);
  EXPECT_EQ(dark, 51);
  EXPECT_EQ(light, 50);
  AOPSweepCounts(300, &dark, &light);
  EXPECT_EQ(dark, 26);
  EXPECT_EQ(light, 26);
}

TEST(Tiling, CountsFactorsAndFirstTile) {
  const struct {
    int32_t w, h, dpi, factor, plain, overlapped;
  } cases[] = {{2480, 3508, 300, 1, 30, 99}, {4960, 7016, 600, 2, 30, 99}, {1000, 1000, 150, 1, 4, 9},
               {1000, 1000, 599, 1, 4, 9},   {1000, 1000, 600, 2, 1, 1}};
  for (const auto &c : cases) {
    for (bool over : {false, true}) {
      int32_t factor = 0, count = 0;
      AOPBlock *blocks = nullptr;
      ASSERT_EQ((over ? AOPTileBlocksOverlapped : AOPTileBlocks)(
                    c.w, c.h, c.dpi, {{0, 0, c.w - 1, c.h - 1}, {0, 0, 0, 0}}, &factor, &blocks, &count),
                0);
      EXPECT_EQ(factor, c.factor);
      EXPECT_EQ(count, over ? c.overlapped : c.plain) << c.w << " " << c.dpi << " " << over;
      EXPECT_EQ(AOPTileCount(uint32_t(c.w), uint32_t(c.h), c.dpi, over), uint64_t(count));
      FreeMemory(blocks);
    }
  }
  // 1200 x 1200 at 300 dpi: four tiles equally far from the centre; the first in row order wins.
  int32_t factor = 0, count = 0;
  AOPBlock *blocks = nullptr;
  // A side within a window of 2^31 is rounded up to whole tiles past int32.
  ASSERT_EQ(AOPTileBlocks(INT32_MAX, 1, 65535, {{0, 0, INT32_MAX - 1, 0}, {0, 0, 0, 0}}, &factor, &blocks, &count), 0);
  EXPECT_EQ(factor, 218);
  EXPECT_EQ(count, 16419);
  EXPECT_EQ(uint64_t(count), AOPTileCount(INT32_MAX, 1, 65535, false));
  FreeMemory(blocks);
  ASSERT_EQ(AOPTileBlocks(1200, 1200, 300, {{0, 0, 1199, 1199}, {0, 0, 0, 0}}, &factor, &blocks, &count), 0);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(blocks[0].left, 0);
  EXPECT_EQ(blocks[0].top, 0);
  // The empty exclusion rectangle (0, 0, 0, 0) touches the corner tile, which
  // is therefore only partly usable; the frame keeps every contour off (0, 0).
  EXPECT_EQ(blocks[0].status, 1);
  EXPECT_EQ(blocks[1].status, 0);
  FreeMemory(blocks);
  // A tile reaching past the page edge is only partly inside the inclusion rectangle.
  ASSERT_EQ(AOPTileBlocks(1000, 600, 300, {{0, 0, 999, 599}, {5000, 5000, 5000, 5000}}, &factor, &blocks, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(blocks[0].status, 0);
  EXPECT_EQ(blocks[1].status, 1);
  EXPECT_EQ(blocks[1].right, 1199);
  FreeMemory(blocks);
  // Tiles inside the exclusion rectangle are skipped.
  ASSERT_EQ(AOPTileBlocks(1200, 600, 300, {{0, 0, 1199, 599}, {600, 0, 1199, 599}}, &factor, &blocks, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(blocks[0].status, 0);
  EXPECT_EQ(blocks[1].status, 2);
  FreeMemory(blocks);
}

TEST(Thresholds, BilevelPairsAndDarkGrayTile) {
  int32_t low = 0, high = 0;
  // 16 x 2 bilevel: equal set and clear bits give (-1, 128).
  const uint8_t half[4] = {0xFF, 0x00, 0xFF, 0x00};
  int32_t hist[256] = {};
  ASSERT_EQ(AOPBlockThresholds({half, 16, 2, 2, 1}, 1, {0, 0, 599, 599}, hist, &low, &high), 0);
  EXPECT_EQ(hist[0], 16);
  EXPECT_EQ(hist[255], 16);
  EXPECT_EQ(low, -1);
  EXPECT_EQ(high, 128);
  const uint8_t mostlyClear[4] = {0x80, 0x00, 0x00, 0x00};
  int32_t h2[256] = {};
  ASSERT_EQ(AOPBlockThresholds({mostlyClear, 16, 2, 2, 1}, 1, {0, 0, 599, 599}, h2, &low, &high), 0);
  EXPECT_EQ(low, 128);
  EXPECT_EQ(high, 256);
  int32_t h3[256] = {};
  EXPECT_EQ(AOPBlockThresholds({half, 16, 2, 2, 3}, 1, {0, 0, 599, 599}, h3, &low, &high), -1);
  // A dark gray tile with a little light writing: the foreground lies above the dark peak.
  std::vector<uint8_t> gray(300 * 300, 20);
  for (int y = 0; y < 300; y += 10)
    for (int x = 0; x < 300; ++x) gray[y * 300 + x] = 230;
  int32_t h4[256] = {};
  ASSERT_EQ(AOPBlockThresholds({gray.data(), 300, 300, 300, 2}, 1, {0, 0, 599, 599}, h4, &low, &high), 0);
  EXPECT_EQ(high, 256);
  EXPECT_GT(low, 20);
  EXPECT_LT(low, 230);
}

}  // namespace

namespace {

// The library's stop releases the templates; a release during a detection
// waits for it instead of freeing the table under the matcher.
TEST(Entry, TemplateReleaseWaitsForARunningDetection) {
  std::vector<uint8_t> page(1200 * 1200, 255);
  for (int y = 100; y < 1100; y += 40)
    for (int x = 100; x < 1100; x += 30)
      for (int k = 0; k < 20; ++k) page[size_t(y + k) * 1200 + x + k % 15] = 0;
  std::atomic<bool> stop{false};
  std::thread releaser([&] {
    while (!stop.load()) AOGetTemplates(1);
  });
  for (int i = 0; i < 5; ++i) {
    long angle = 0;
    EXPECT_EQ(detectOn({page.data(), 8, 1200, 1200, 1200, 300, 0, 1, 0, 0, 0, 0}, &angle), 0);
  }
  stop = true;
  releaser.join();
  AOGetTemplates(1);
}

}  // namespace
