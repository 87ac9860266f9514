// Blur and sharpening: flat pages stay flat, the worked edge values, in-order rows.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "NorvexImageOps.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The tests run DoBlur, which reads one page and writes another, and DoImageSharpen, which changes
// its page in place, on small pages whose results can be worked out by hand. DoBlur is expected to
// return 0; DoImageSharpen returns 1 at power 4 and 0 at power 0.
TEST(ImageFilters, FlatPagesStayFlat) {
  for (const WORD bits : {WORD(8), WORD(24)}) {
    const DWORD w = 9, h = 6, stride = w * bits / 8;
    const Bytes flat(stride * h, 123);
    for (int s = 1; s <= 9; ++s) {
      // Starts at 0, so a pixel that DoBlur failed to write would differ from 123.
      Bytes out(flat.size(), 0);
      const Image_Info info{w, h, stride, bits, 300};
      ASSERT_EQ(DoBlur(out.data(), flat.data(), static_cast<unsigned char>(s), &info), 0);
      EXPECT_EQ(out, flat) << "strength " << s << " bits " << bits;
    }
    Bytes page = flat;
    const Image_Info info{w, h, stride, bits, 300};
    EXPECT_EQ(DoImageSharpen(page.data(), 4, &info), 1);
    EXPECT_EQ(page, flat);
  }
}

TEST(ImageFilters, BlurEdgesAndNothingToDo) {
  Bytes src{30, 60, 90, 120};
  Bytes out(4, 0);
  const Image_Info info{4, 1, 4, 8, 300};
  DoBlur(out.data(), src.data(), 1, &info);
  // The three checks expect 40, 60 and 100.
  EXPECT_EQ(out[0], (30 + 30 + 60) / 3) << "first pixel counted twice";
  EXPECT_EQ(out[1], (30 + 60 + 90) / 3);
  EXPECT_EQ(out[3], (90 + 120 + 90) / 3) << "past the end: the second-last pixel";
  // Filled with 7 to show that strength 0, and later a 1-bit page, write nothing to the output.
  Bytes untouched(4, 7);
  DoBlur(untouched.data(), src.data(), 0, &info);
  EXPECT_EQ(untouched, Bytes(4, 7));
  const Image_Info bw{32, 1, 4, 1, 300};
  DoBlur(untouched.data(), src.data(), 3, &bw);
  EXPECT_EQ(untouched, Bytes(4, 7));
}

TEST(ImageFilters, BlurRowDependsOnlyOnRowsAbove) {
  std::mt19937 gen(5);
  Bytes src(11 * 3 * 8);
  for (auto &b : src) b = static_cast<unsigned char>(gen());
  const Image_Info info{11, 8, 33, 24, 300};
  for (int s = 1; s <= 7; ++s) {
    Bytes a(src.size()), b(src.size());
    DoBlur(a.data(), src.data(), static_cast<unsigned char>(s), &info);
    Bytes changed = src;
    // XOR with a nonzero value changes every byte of these rows. If output row 4 took anything
    // from row 5, the comparison of the first five rows could fail.
    for (size_t i = 5 * 33; i < changed.size(); ++i) changed[i] ^= 0x5A;  // rows 5 to 7
    DoBlur(b.data(), changed.data(), static_cast<unsigned char>(s), &info);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 5 * 33, b.begin())) << "strength " << s;
  }
}

TEST(ImageFilters, SharpenWorkedValue) {
  // 3 x 3 gray page, centre 100 among 50s: (15 * 100 - 8 * 50) / 7 = 157 at power 4.
  Bytes page{50, 50, 50, 50, 100, 50, 50, 50, 50};
  const Image_Info info{3, 3, 3, 8, 300};
  ASSERT_EQ(DoImageSharpen(page.data(), 4, &info), 1);
  EXPECT_EQ(page[4], 157);
  EXPECT_EQ(page[7], 50) << "the last row keeps its values";
  // Top-left: the row above is row 0 and the left edge repeats pixel 0, so seven 50s and the 100.
  EXPECT_EQ(page[0], (15 * 50 - (7 * 50 + 100)) / 7);
  Bytes same{1, 2, 3};
  const Image_Info one{3, 1, 3, 8, 300};
  EXPECT_EQ(DoImageSharpen(same.data(), 0, &one), 0);
}

}  // namespace
