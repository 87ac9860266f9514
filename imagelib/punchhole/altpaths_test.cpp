// The flood-fill and the quick dark-blob removal paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "testing/PunchHoleSupport.h"

namespace {

// Checks two ways of removing holes without the box lists of the main detection: a flood fill
// steered by a candidate plane, and a quick path that takes only the page. Small synthetic pages
// with dark blobs are repaired, then single pixels inside and outside the blobs are compared.
// Refused input and side effects on the process are covered as well.
TEST(PunchFloodFill, RepairsInnerRegionsAndSkipsThoseAtTheBorder) {
  const uint32_t w = 300, h = 300;
  std::vector<uint8_t> page(size_t(w) * h, 200), cand(size_t(w) * h, 0);
  auto blob = [&](int x0, int y0, int s) {
    for (int y = y0; y < y0 + s; ++y)
      for (int x = x0; x < x0 + s; ++x) page[size_t(y) * w + x] = 20, cand[size_t(y) * w + x] = 255;
  };
  blob(40, 100, 20);  // inside
  blob(0, 200, 20);   // touches the left border
  uint8_t *out = nullptr;
  ASSERT_EQ(0, PHRPunchHoleRemovalFloodFill({page.data(), w, h, 200, 2}, cand.data(), {20, 20, 20}, 50, &out));
  EXPECT_EQ(200, out[size_t(110) * w + 50]);
  EXPECT_EQ(20, out[size_t(210) * w + 10]);
  EXPECT_EQ(page[size_t(5) * w + 5], out[size_t(5) * w + 5]);
  FreeMemory(out);
  out = nullptr;
  EXPECT_EQ(-4003, PHRPunchHoleRemovalFloodFill({page.data(), w, h, 200, 32}, cand.data(), {20, 20, 20}, 50, &out));
  EXPECT_EQ(nullptr, out);
}

// A 24-bit page at 100 dpi with one dark round hole (radius 12) in the left margin.
std::vector<uint8_t> darkHolePage(int w, int h) {
  // Paper is 230 and the hole 15 in all three channels; 144 is the radius 12 squared, so the rim
  // pixel at x = 42, y = 150 still belongs to the hole.
  std::vector<uint8_t> p(size_t(w) * h * 3, 230);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x - 30) * (x - 30) + (y - 150) * (y - 150) <= 144)
        for (int c = 0; c < 3; ++c) p[(size_t(y) * w + x) * 3 + size_t(c)] = 15;
  return p;
}

TEST(PunchQuick, FillsADarkHoleAndLeavesBilevelPagesAlone) {
  const int w = 400, h = 400;
  const std::vector<uint8_t> page = darkHolePage(w, h);
  uint8_t *out = nullptr;
  ASSERT_EQ(0, FPHRMain(page.data(), w, h, 100, 100, 4, 0, &out));
  const uint8_t *c = out + (size_t(150) * w + 30) * 3;
  EXPECT_NEAR(230, c[0], 5);
  EXPECT_EQ(page[0], out[0]);
  FreeMemory(out);

  std::vector<uint8_t> bits(size_t(w / 8) * h, 0);
  // Every third byte is set, so the page is not uniform and the comparison below would notice
  // altered or shifted data.
  for (size_t i = 0; i < bits.size(); i += 3) bits[i] = 0xFF;
  out = nullptr;
  ASSERT_EQ(0, FPHRMain(bits.data(), w, h, 100, 100, 1, 0, &out));
  EXPECT_EQ(0, std::memcmp(out, bits.data(), bits.size()));
  FreeMemory(out);
  EXPECT_EQ(-1, FPHRMain(page.data(), w, h, 0, 100, 4, 0, &out));
}

TEST(PunchQuick, HostRandomSequenceIsUntouched) {
  std::vector<uint8_t> page = darkHolePage(200, 300);
  std::srand(1);
  const int a1 = std::rand(), a2 = std::rand();
  std::srand(1);
  // The same seed must replay a1 and a2; a draw or reseed inside the repair would change b2.
  const int b1 = std::rand();
  // The box is the hole's own extent: 30 -/+ 12 across and 150 -/+ 12 down.
  EXPECT_EQ(0, FPHRHoleRepair(18, 138, 42, 162, page.data(), 200, 300, 24));
  const int b2 = std::rand();
  EXPECT_EQ(a1, b1);
  EXPECT_EQ(a2, b2);
  // Ring outside the image: nothing to take the colour from.
  EXPECT_EQ(-1, FPHRHoleRepair(500, 500, 510, 510, page.data(), 200, 300, 24));
  EXPECT_EQ(-1, FPHRHoleRepair(10, 10, 20, 20, page.data(), 200, 300, 1));
}

}  // namespace
