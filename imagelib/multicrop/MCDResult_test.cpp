// Result record, release functions and the fixed-size stage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/FailingHeap.h"
#include "core/PMMemory.h"
#include "multicrop/MCDPipeline.h"

namespace {

// Checks the angle lookup, the release functions and the fixed-size stage on small images whose
// pixel values are computed from their position, so that a shifted or miscut copy shows as a wrong
// value. Images and arrays come from AllocateMemory64, as the release functions under test give
// them back. The fixed-size tests keep them in a set that frees whatever its pointers hold at the
// end of the test, be it the input arrays or those the stage put in their place.
uint8_t *MakeImage(uint64_t w, uint64_t h, int b, uint8_t (*f)(uint64_t x, uint64_t y, int c)) {
  auto *p = static_cast<uint8_t *>(AllocateMemory64(nullptr, w * h * b, PM_ALLOC_ZERO));
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x)
      for (int c = 0; c < b; ++c) p[(y * w + x) * b + c] = f(x, y, c);
  return p;
}

// Copies the values into a heap array that the release functions can take; the memory needs no
// zeroing because the copy fills all of it.
template <class T>
T *Array(std::initializer_list<T> v) {
  auto *p = static_cast<T *>(AllocateMemory64(nullptr, v.size() * sizeof(T), 0));
  std::copy(v.begin(), v.end(), p);
  return p;
}

// Set count along with images: the destructor frees that many entries, and a count left at 0 would
// free the pointer array but not the images.
struct Set {
  uint8_t **images = nullptr;
  uint64_t *widths = nullptr, *heights = nullptr;
  int count = 0;
  ~Set() {
    MCDFreeImageArray(&images, count);
    MCDFreeSizeArray(&widths);
    MCDFreeSizeArray(&heights);
  }
};

// Zeroed first, so each field a test does not set reads 0, such as the green and blue background
// levels.
NIDATA Record(int scanMode, uint32_t W, uint32_t H) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = uint8_t(scanMode);
  ni.OutImage.ImageWidth = W;
  ni.OutImage.ImageHeight = H;
  return ni;
}

}  // namespace

TEST(MultiCropResult, GetAngleChecksTheIndex) {
  float angles[2] = {1.5f, -2.25f};
  g_MultiCropResult.MCD_pAngle = angles;
  g_MultiCropResult.MCD_OutNumber = 2;
  float out = 9.0f;
  EXPECT_EQ(MCDGetAngle(&out, 1), 0);
  EXPECT_EQ(out, -2.25f);
  // 2 equals MCD_OutNumber and so is the first index past the end.
  for (int bad : {-1, 2, 100}) {
    out = 9.0f;
    EXPECT_EQ(MCDGetAngle(&out, bad), -1);
    EXPECT_EQ(out, 9.0f);
  }
  // The record points at this test's local array, so it must be cleared before the test ends; the
  // cleared record also covers the null array.
  g_MultiCropResult = MultiCropResult{};
  EXPECT_EQ(MCDGetAngle(&out, 0), -1);
}

TEST(MultiCropResult, FreeFunctionsClearThePointers) {
  uint8_t **none = nullptr;
  EXPECT_EQ(MCDFreeImageArray(&none, 3), 0);
  uint8_t **imgs = Array<uint8_t *>({Array<uint8_t>({1}), Array<uint8_t>({2}), Array<uint8_t>({3})});
  EXPECT_EQ(MCDFreeImageArray(&imgs, 3), 0);  // ASan reports a leak otherwise
  EXPECT_EQ(imgs, nullptr);
  // A count of 0 still frees the outer array; its one entry is null, so nothing is left behind.
  uint8_t **empty = Array<uint8_t *>({nullptr});
  EXPECT_EQ(MCDFreeImageArray(&empty, 0), 0);
  EXPECT_EQ(empty, nullptr);
  uint64_t *s = Array<uint64_t>({1});
  int64_t *p = Array<int64_t>({-1});
  float *a = Array<float>({1.0f});
  EXPECT_EQ(MCDFreeSizeArray(&s) + MCDFreePointArray(&p) + MCDFreeAngleArray(&a), 0);
  EXPECT_TRUE(!s && !p && !a);
}

TEST(MultiCropFixSize, AlreadyTheSizeIsKept) {
  Set s;
  s.count = 1;
  s.images = Array<uint8_t *>({MakeImage(6, 4, 1, [](uint64_t x, uint64_t, int) { return uint8_t(x); })});
  s.widths = Array<uint64_t>({6});
  s.heights = Array<uint64_t>({4});
  uint8_t **before = s.images;
  NIDATA ni = Record(2, 6, 4);
  EXPECT_EQ(MCDFixSize(&s.images, &s.widths, &s.heights, 1, 1, &ni, nullptr), 0);
  // The same pointer shows that the stage returned before building a new set.
  EXPECT_EQ(s.images, before);
}

TEST(MultiCropFixSize, GrayNarrowsCentredAndPadsBelow) {
  Set s;
  s.count = 1;
  s.images = Array<uint8_t *>({MakeImage(100, 50, 1, [](uint64_t x, uint64_t y, int) { return uint8_t(x + y); })});
  s.widths = Array<uint64_t>({100});
  s.heights = Array<uint64_t>({50});
  NIDATA ni = Record(2, 60, 80);
  ni.OutImage.Gray.BackgroundColor = 200;
  ASSERT_EQ(MCDFixSize(&s.images, &s.widths, &s.heights, 1, 1, &ni, nullptr), 0);
  ASSERT_EQ(s.widths[0], 60u);
  ASSERT_EQ(s.heights[0], 80u);
  const uint8_t *c = s.images[0];
  // Column x reads source column x + 20, from (100 - 60) / 2. Copied values reach at most 59 + 20
  // + 49 = 128, so the background's 200 cannot be mistaken for them.
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 60; ++x)
      ASSERT_EQ(c[y * 60 + x], y < 50 ? uint8_t(x + 20 + y) : 200) << x << "," << y;
}

TEST(MultiCropFixSize, ColourWidensCentredOnRed) {
  Set s;
  s.count = 2;
  auto f = [](uint64_t x, uint64_t y, int c) { return uint8_t(x * 3 + y * 5 + c); };
  s.images = Array<uint8_t *>({MakeImage(40, 30, 3, f), MakeImage(60, 20, 3, f)});
  s.widths = Array<uint64_t>({40, 60});
  s.heights = Array<uint64_t>({30, 20});
  NIDATA ni = Record(4, 60, 20);
  // Red alone makes the channels unequal, which takes the pixel-by-pixel fill.
  ni.OutImage.Color.BackgroundColorR = 255;
  const uint8_t red[3] = {255, 0, 0};
  ASSERT_EQ(MCDFixSize(&s.images, &s.widths, &s.heights, 2, 3, &ni, nullptr), 0);
  for (int j = 0; j < 2; ++j) {
    const uint8_t *c = s.images[j];
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 60; ++x)
        for (int k = 0; k < 3; ++k) {
          // The first document is 40 wide and lands on columns 10 to 49, its 30 rows cut to 20.
          // The second already has the size but is copied too, since the first has not.
          const bool inside = j == 1 || (x >= 10 && x < 50);
          const uint8_t want = inside ? f(uint64_t(j == 1 ? x : x - 10), uint64_t(y), k) : red[k];
          ASSERT_EQ(c[(y * 60 + x) * 3 + k], want) << j << ":" << x << "," << y;
        }
  }
}

TEST(MultiCropFixSize, BoxOfTheFirstDocumentIsInclusive) {
  Set s;
  s.count = 1;
  s.images = Array<uint8_t *>({MakeImage(10, 10, 1, [](uint64_t x, uint64_t y, int) { return uint8_t(y * 10 + x); })});
  s.widths = Array<uint64_t>({10});
  s.heights = Array<uint64_t>({10});
  NIDATA ni = Record(2, 3, 2);
  // The copy starts at 5 * 10 + 4 = 54 and steps by the full image's 10 columns, so the second row
  // starts at 64.
  const MCDFixSizeBox box{4, 5, 3, 2};  // columns 4..6, rows 5..6
  ASSERT_EQ(MCDFixSize(&s.images, &s.widths, &s.heights, 1, 1, &ni, &box), 0);
  EXPECT_EQ(std::vector<uint8_t>(s.images[0], s.images[0] + 6), (std::vector<uint8_t>{54, 55, 56, 64, 65, 66}));
}

TEST(MultiCropFixSize, EachFailedAllocationGivesTwoAndLeaksNothing) {
  // The five allocations in turn: the images, widths and heights arrays, then one canvas for each
  // of the two documents.
  for (int failAt = 0; failAt < 5; ++failAt) {
    qvtest::FailingHeap heap;
    ASSERT_TRUE(heap.installed());
    {
      // The inner scope frees the set before the live count is read, so whatever remains was
      // leaked by the stage.
      Set s;
      s.count = 2;
      s.images = Array<uint8_t *>({Array<uint8_t>({1, 2}), Array<uint8_t>({3, 4})});
      s.widths = Array<uint64_t>({2, 1});
      s.heights = Array<uint64_t>({1, 2});
      uint8_t **before = s.images;
      // Counted from here, after the set's own allocations, so that 0 is the stage's first.
      heap.failAt(heap.allocs() + failAt);
      NIDATA ni = Record(2, 3, 3);
      EXPECT_EQ(MCDFixSize(&s.images, &s.widths, &s.heights, 2, 1, &ni, nullptr), 2) << failAt;
      EXPECT_EQ(s.images, before);  // the caller's set is kept for its own failure release
    }
    EXPECT_EQ(heap.live(), 0) << failAt;
  }
}
