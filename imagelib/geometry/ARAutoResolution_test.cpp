// Automatic resolution: the 157 mm limit, output sizes, modes and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/PMMemory.h"
#include "geometry/ARAutoResolution.h"

namespace {

// What one call gave back. The image is copied into a vector, so the library's buffer can be freed
// before the checks run.
struct Result {
  long msg = 0;
  int64_t dpi = 0;
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> out;
  NIDATA ni;
};

// Runs one page at a fixed 300 dpi with no output buffer, so the library has to allocate. A
// refusal that allocates nothing shows as an empty out.
Result Resolve(const std::vector<uint8_t> &src, long w, long h, long bits, uint16_t mode, uint8_t filter = 0) {
  Result r;
  std::memset(&r.ni, 0, sizeof r.ni);
  // Any value but 0 would do: the first test checks that the call clears it.
  r.ni.OutImage.Option = 5;
  r.ni.OutImage.Gray.ColorFilter = filter;
  uint8_t *out = nullptr;
  const ARRequest request{src.data(), w, h, 300, bits, 1, mode};
  r.msg = ARAutoResolution(&request, &out, &r.w, &r.h, &r.ni, &r.dpi);
  if (out) {
    // A gray page asked for colour comes back as the gray copy.
    const size_t bytes = mode == 4 && bits == 24 ? 3 : 1;
    const size_t row = mode == 1 ? (r.w + 7) / 8 : static_cast<size_t>(r.w) * bytes;
    r.out.assign(out, out + row * r.h);
  }
  FreeMemory(out);
  return r;
}

}  // namespace

// One line of height decides: both calls read the same buffer, the first leaving out its last
// line.
TEST(AutoResolution, LongPagesBecome200Dpi) {
  const long w = 30;
  std::vector<uint8_t> page(static_cast<size_t>(w) * 1855, 200);
  Result r = Resolve(page, w, 1854, 8, 2);  // 156.96 mm
  EXPECT_EQ(r.msg, 0);
  EXPECT_EQ(r.dpi, 300);
  EXPECT_EQ(r.h, 1854u);
  EXPECT_EQ(r.w, 30u);
  EXPECT_EQ(static_cast<int>(r.ni.OutImage.Option), 0);
  r = Resolve(page, w, 1855, 8, 2);  // 157.06 mm
  EXPECT_EQ(r.msg, 0);
  EXPECT_EQ(r.dpi, 200);
  // 1855 * 200 / 300 is 1236.67, rounded down; the width 30 becomes exactly 20.
  EXPECT_EQ(r.h, 1236u);
  EXPECT_EQ(r.w, 20u);
  EXPECT_EQ(r.out.size(), 20u * 1236);
  // Interpolating a uniform page gives the same value everywhere, so any pixel can be checked.
  EXPECT_EQ(r.out[500], 200);
  std::vector<uint8_t> colour(static_cast<size_t>(w) * 1855 * 3, 90);
  r = Resolve(colour, w, 1855, 24, 4);
  EXPECT_EQ(r.msg, 0);
  EXPECT_EQ(r.out.size(), 20u * 1236 * 3);
  r = Resolve(colour, w, 1855, 24, 2);
  EXPECT_EQ(r.msg, 0);
  EXPECT_EQ(r.out.size(), 20u * 1236);
  // Equal channels stay equal in gray: (3 * 90 + 6 * 90 + 90) / 10 = 90.
  EXPECT_EQ(r.out[0], 90);
}

TEST(AutoResolution, BilevelRowsThresholdedAt128) {
  // A short page keeps its size: each pixel is compared with 128 itself.
  const long w = 13, h = 3;
  std::vector<uint8_t> page(w * h);
  // Values run from 120 to 130 and so fall on both sides of the threshold. The cycle of 11 does
  // not fit the width of 13, so the rows differ.
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(120 + i % 11);
  Result r = Resolve(page, w, h, 8, 1);
  ASSERT_EQ(r.msg, 0);
  EXPECT_EQ(static_cast<uint32_t>(r.ni.OutImage.BW.BytesPerLine), 2u);
  ASSERT_EQ(r.out.size(), 6u);
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x) {
      // The leftmost pixel sits in the top bit of its byte and a set bit is white; y * 2 is the
      // row offset for 2-byte rows.
      const bool white = (r.out[static_cast<size_t>(y * 2 + x / 8)] >> (7 - x % 8)) & 1;
      EXPECT_EQ(white, page[static_cast<size_t>(y * w + x)] >= 128) << x << "," << y;
    }
  // Colour to bilevel goes through the colour filter: green (2) of (0, 200, 0) is white.
  std::vector<uint8_t> green(w * h * 3);
  for (size_t i = 0; i < green.size(); i += 3) green[i + 1] = 200;
  r = Resolve(green, w, h, 24, 1, 2);
  ASSERT_EQ(r.msg, 0);
  EXPECT_EQ(r.out[0], 0xFF);
  r = Resolve(green, w, h, 24, 1, 0);  // (3 * 0 + 6 * 200 + 0) / 10 = 120: black
  EXPECT_EQ(r.out[0], 0x00);
}

TEST(AutoResolution, RefusedModes) {
  std::vector<uint8_t> page(40 * 1900, 77);
  // A gray page asked for colour: an unchanged copy at 300 dpi, -4002.
  Result r = Resolve(page, 40, 1900, 8, 4);
  EXPECT_EQ(r.msg, ERR_NOTSUPPORT);
  // At 1900 lines, about 160.9 mm, the page would count as long; 300 shows that the copy overrides
  // the chosen 200.
  EXPECT_EQ(r.dpi, 300);
  EXPECT_EQ(r.w, 40u);
  EXPECT_EQ(r.h, 1900u);
  EXPECT_EQ(r.out, page);
  for (uint16_t mode : {0, 3, 8}) {
    r = Resolve(page, 40, 1900, 8, mode);
    EXPECT_EQ(r.msg, ERR_NOTSUPPORT) << mode;
    EXPECT_TRUE(r.out.empty()) << mode;
  }
  // Half the width at 16 bits needs 20 * 1900 * 2 bytes, exactly the size of the page buffer.
  r = Resolve(page, 20, 1900, 16, 2);
  EXPECT_EQ(r.msg, ERR_NOTSUPPORT);
  EXPECT_TRUE(r.out.empty());
}
