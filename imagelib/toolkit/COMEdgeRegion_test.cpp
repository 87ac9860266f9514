/*
 * Runs comGetROIFromEdge_C1M on synthetic edge images whose rectangles can be worked out by hand.
 * Tests draw filled blocks with FillRect, call Find, which supplies one fixed set of limits, and
 * compare the returned copy of the rectangles. At the 100 dpi used here one pixel is 0.01 inch.
 * The last test also switches on image dumps through process-wide debug settings and puts them
 * back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/PMDebug.h"
#include "toolkit/COMImageProcess.h"
#include "toolkit/testing/MagickCheck.h"

namespace {

using Image = std::vector<uint8_t>;

// The stride is 3 bytes wider than a row, so code that mixes up width and stride lands on the
// wrong pixels.
constexpr int kW = 200, kH = 160, kStride = 203;

// Does no clipping: the block must lie inside the image.
void FillRect(Image &img, int x, int y, int w, int h) {
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx) img[yy * kStride + xx] = 255;
}

struct Found {
  int32_t rc;
  std::vector<COMRect> rects;
};

// 100 dpi: merge distance 0.05" (5 px), sizes 0.1" to 1.5", area below 2 sq in.
Found Find(const Image &edge, float margin = 0, int32_t maxCount = 0, uint8_t *copy = nullptr,
           int32_t resolution = 100) {
  // Starts at -1 so that a call which leaves the count unset fails the size check below, on
  // refused calls too.
  int32_t count = -1;
  // Null makes the call allocate the array; the rectangles are copied out before it is released.
  COMRect *rects = nullptr;
  Found f;
  f.rc = comGetROIFromEdge_C1M(&count, &rects, maxCount, edge.data(), copy, kW, kH, kStride, kStride,
                               {resolution, 0.05f, margin, 0.1f, 1.5f, 2.0f, 50});
  if (rects) f.rects.assign(rects, rects + count);
  EXPECT_EQ(count, static_cast<int32_t>(f.rects.size()));
  PMCOMFreeMemory(rects);
  return f;
}

// Sits in the unnamed namespace, where EXPECT_EQ would not find it for the global COMRect; hence
// EXPECT_TRUE(a == b) in the tests.
bool operator==(const COMRect &a, const COMRect &b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(ComROIFromEdge, OneBlockIsItsBox) {
  Image edge(kH * kStride, 0);
  FillRect(edge, 50, 60, 60, 40);
  Found f = Find(edge);
  ASSERT_EQ(f.rc, COM_OK);
  ASSERT_EQ(f.rects.size(), 1u);
  EXPECT_TRUE(f.rects[0] == (COMRect{50, 60, 60, 40}));

  // With a 0.1" margin (10 px), clipped where it leaves the image.
  Image corner(kH * kStride, 0);
  FillRect(corner, 4, 70, 30, 30);
  f = Find(corner, 0.1f);
  ASSERT_EQ(f.rects.size(), 1u);
  // Left 4 - 10 is clipped to 0 and right is 34 + 10 = 44; vertically 70 - 10 = 60 to 100 + 10 =
  // 110.
  EXPECT_TRUE(f.rects[0] == (COMRect{0, 60, 44, 50}));
}

TEST(ComROIFromEdge, CloseGroupsMergeFarOnesDoNot) {
  Image edge(kH * kStride, 0);
  FillRect(edge, 20, 20, 30, 30);
  FillRect(edge, 53, 20, 30, 30);  // 3 px gap: one region after merging
  FillRect(edge, 140, 100, 30, 30);
  Found f = Find(edge);
  ASSERT_EQ(f.rc, COM_OK);
  ASSERT_EQ(f.rects.size(), 2u);
  bool merged = false, alone = false;
  // The order of the rectangles is left open.
  for (auto &r : f.rects) {
    // The union runs from 20 to 53 + 30 = 83, so it is 63 wide.
    merged |= r == COMRect{20, 20, 63, 30};
    alone |= r == COMRect{140, 100, 30, 30};
  }
  EXPECT_TRUE(merged && alone);

  f = Find(edge, 0, 1);
  EXPECT_EQ(f.rects.size(), 1u) << "at most maxCount rectangles";
}

TEST(ComROIFromEdge, SizeLimitsAndCopy) {
  Image edge(kH * kStride, 0);
  FillRect(edge, 10, 10, 5, 5);      // below 0.1"
  FillRect(edge, 30, 5, 160, 20);    // 1.6" wide: too large
  FillRect(edge, 60, 90, 40, 40);
  // 7 is neither background nor edge level, so bytes the call leaves alone stay recognisable.
  Image copy(kH * kStride, 7);
  Found f = Find(edge, 0, 0, copy.data());
  ASSERT_EQ(f.rects.size(), 1u);
  EXPECT_TRUE(f.rects[0] == (COMRect{60, 90, 40, 40}));
  EXPECT_EQ(copy[95 * kStride + 70], 255);
  EXPECT_EQ(copy[12 * kStride + 12], 7) << "only kept rectangles are copied";
}

TEST(ComROIFromEdge, EmptyAndRefused) {
  Image edge(kH * kStride, 0);
  Found f = Find(edge);
  EXPECT_EQ(f.rc, COM_OK);
  EXPECT_TRUE(f.rects.empty());
  // 49 dpi is just below the lowest accepted resolution, 50.
  f = Find(edge, 0, 0, nullptr, 49);
  EXPECT_EQ(f.rc, COM_BADPARAM);
  // A non-zero start shows that a refused call resets the count.
  int32_t count = 5;
  COMRect *rects = nullptr;
  EXPECT_EQ(comGetROIFromEdge_C1M(&count, &rects, 0, nullptr, nullptr, kW, kH, kStride, 0, {100, 0, 0, 0, 1, 1, 0}),
            COM_BADPARAM);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(comGetROIFromEdge_C1M(&count, &rects, 0, edge.data(), nullptr, kW, kH, kW - 1, 0, {100, 0, 0, 0, 1, 1, 0}),
            COM_BADPARAM)
      << "rows overlap";
}

TEST(ComROIFromEdge, DumpsTheOutlineMaskWhenAsked) {
  if (!qvtest::haveTool("tiffinfo")) GTEST_SKIP() << "tiffinfo is missing";
  magick_check::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string dump = dir.File("PMCOM_GetROI_pEdge.tif");
  dir.File("DebugLog.Log");
  const uint32_t oldLevel = nDebugLevel;
  char oldPath[sizeof DebugPath];
  std::memcpy(oldPath, DebugPath, sizeof DebugPath);
  std::snprintf(DebugPath, sizeof DebugPath, "%s", dir.path().c_str());
  nDebugLevel = PM_DBG_IMAGES | 10;
  Image edge(kH * kStride, 0);
  FillRect(edge, 50, 60, 60, 40);
  Found f = Find(edge);
  // Restored ahead of the checks, so later tests run with the former level and path.
  nDebugLevel = oldLevel;
  std::memcpy(DebugPath, oldPath, sizeof DebugPath);
  EXPECT_EQ(f.rc, COM_OK);
  auto info = qvtest::runTool({"tiffinfo", dump});
  EXPECT_EQ(info.status, 0) << info.err;
  // The dump has the image width, 200, not the stride of 203.
  EXPECT_NE(info.out.find("Image Width: 200 Image Length: 160"), std::string::npos) << info.out;
}

}  // namespace
