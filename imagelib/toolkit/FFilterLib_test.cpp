// The blur's blend of a plain channel: the SSE2 row against the plain loop
// on the widths around its 16-pixel step and the weights at the ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "toolkit/FFilter.h"

namespace {

TEST(BlendRow, VectorAndPlainGiveTheSameBytes) {
  std::mt19937 rng(91);
  std::uniform_int_distribution<int> byte(0, 255);
  // Strength 0, 1 %, 50 % (sums at the rounding's half way), colour
  // detection's 80 %, 99 % and 100 % as the blur scales them, and the
  // weights next to the ends.
  const int32_t weights[] = {0, 1, 40, 2048, 3276, 4055, 4095, 4096};
  const int widths[] = {0, 1, 7, 15, 16, 17, 31, 32, 33, 100};
  for (int32_t weight : weights)
    for (int width : widths) {
      std::vector<uint8_t> sharp(size_t(width) + 1), blurred(sharp.size());
      for (auto &b : sharp) b = uint8_t(byte(rng));
      for (auto &b : blurred) b = uint8_t(byte(rng));
      // The extremes side by side: 0 against 255 and back.
      for (int x = 0; x + 1 < width; x += 5) {
        sharp[size_t(x)] = 0, blurred[size_t(x)] = 255;
        sharp[size_t(x) + 1] = 255, blurred[size_t(x) + 1] = 0;
      }
      std::vector<uint8_t> plain(sharp.size(), 0x5A), vector = plain, inPlace = sharp;
      fBlendRow_8u(sharp.data(), blurred.data(), plain.data(), width, weight, false);
      fBlendRow_8u(sharp.data(), blurred.data(), vector.data(), width, weight, true);
      fBlendRow_8u(inPlace.data(), blurred.data(), inPlace.data(), width, weight, true);
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(plain[size_t(x)], (sharp[size_t(x)] * (4096 - weight) + blurred[size_t(x)] * weight + 2048) >> 12)
            << "weight " << weight << " width " << width << " at " << x;
      EXPECT_EQ(vector, plain) << "weight " << weight << " width " << width;
      EXPECT_EQ(std::vector<uint8_t>(inPlace.begin(), inPlace.end() - 1),
                std::vector<uint8_t>(plain.begin(), plain.end() - 1))
          << "in place, weight " << weight << " width " << width;
      EXPECT_EQ(plain.back(), 0x5A) << "written past the row, width " << width;
    }
}

}  // namespace
