// The filter entries: weights from the strength, radius from the resolution,
// validation order and codes, output provision and result mapping.
#include <gtest/gtest.h>

#include <vector>

#include "color/Color.h"
#include "toolkit/FFilter.h"
#include "testing/ColorSupport.h"
#include "core/PMMemory.h"

namespace {

// A call's page record, alive to the end of the call's full expression.
struct PageOf {
  FilterPage page;
  PageOf(const uint8_t *src, long bpp, long seq, long w, long h, long bpl, long xRes, long yRes)
      : page{src, bpp, seq, w, h, bpl, xRes, yRes} {}
  // The pointer leads into the temporary itself, so it has to be used in the call that creates it;
  // kept in a variable, it would dangle after the semicolon.
  operator const FilterPage *() const { return &page; }
};

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Bits 16 to 23 of the state, halved, give at most 127 and the sawtooth at most 16 * 7 = 112,
    // so the sum stays within 239 and the cast does not wrap.
    v[i] = uint8_t(((seed >> 16) & 0xFF) / 2 + (i % 17) * 7);
  }
  return v;
}

TEST(FilterEntry, RadiusFromResolution) {
  struct Case {
    long x, y;
    int radius;
  };
  // 200 still gives 3 and 201 gives 4, so that limit is inclusive. 400 by 800 gives 5 where 800 by
  // 800 gives 6, so the larger axis alone does not decide.
  const Case cases[] = {{0, 0, 3},     {200, 200, 3}, {201, 201, 4},   {300, 300, 4}, {600, 600, 5},
                        {400, 800, 5}, {800, 800, 6}, {1200, 1200, 7}, {-50, 0, 3}};
  for (const Case &c : cases) EXPECT_EQ(fFilterRadius(c.x, c.y), c.radius) << c.x << ' ' << c.y;
}

// Every strength gives the kernel call of the table: the entry's output is
// the kernel's with the amount, threshold and radius of that strength.
TEST(FilterEntry, StrengthTableMatchesTheKernels) {
  colortest::OmpTeam team(2);
  const int w = 21, h = 13, stride = 23;
  const std::vector<uint8_t> src = Noise(size_t(stride) * h, 7);
  for (int s = 0; s <= 15; ++s)
    for (int dpi : {200, 300, 1200}) {
      const int radius = fFilterRadius(dpi, dpi);
      // Both buffers start at the same value, so the whole-buffer comparisons below also hold the
      // entry to the kernel's treatment of the two padding bytes per line.
      std::vector<uint8_t> want(src.size(), 1), out(src.size(), 1);
      long status = 99;
      uint8_t *p = out.data();
      // Sharpen: amount 25 s; strength 0 copies the whole buffer.
      ASSERT_EQ(fSharpen(PageOf(src.data(), 8, 0, w, h, stride, dpi, dpi), &p, uint8_t(s), &status), 0);
      EXPECT_EQ(status, 0);
      if (s == 0) {
        want = src;
      } else {
        ASSERT_EQ(PMFSharpen_8u_C1(src.data(), want.data(), 0, 8, 1, w, h, stride, stride, 2, radius, 25 * s), 1);
      }
      EXPECT_EQ(out, want) << "sharpen " << s << " at " << dpi;
      // Blur: amount 6 s + 10.
      ASSERT_EQ(fBlur(PageOf(src.data(), 8, 0, w, h, stride, dpi, dpi), &p, uint8_t(s), &status), 0);
      // The formula would give 10 at strength 0, so the plain copy is a case of its own and not
      // the low end of the table.
      if (s == 0) {
        want = src;
      } else {
        // Strength 15 gives 100, the largest amount the blur kernel accepts.
        ASSERT_EQ(PMFBlur_8u_C1(src.data(), want.data(), 0, 8, 1, w, h, stride, stride, 2, radius, 6 * s + 10), 1);
      }
      EXPECT_EQ(out, want) << "blur " << s << " at " << dpi;
      // Unsharp mask: amount 80 with threshold 28 - 5 s / 3 (27, 25, 23, 22 ... 3).
      std::fill(out.begin(), out.end(), 1);
      std::fill(want.begin(), want.end(), 1);
      ASSERT_EQ(fUnsharpMask(PageOf(src.data(), 24, 1, 7, h, stride, dpi, dpi), &p, uint8_t(s), &status), 0);
      // The product is formed before the integer division: strength 2 gives 10 / 3 = 3 and
      // threshold 25. Strength 0 runs the kernel with amount 0, so want is not replaced by the
      // source and its padding.
      ASSERT_EQ(PMFUnsharpMask_8u_C3(src.data(), want.data(), 1, 8, 3, 7, h, stride, stride, 2, radius, 28 - 5 * s / 3,
                                     s ? 80 : 0),
                1);
      EXPECT_EQ(out, want) << "unsharp " << s << " at " << dpi;
    }
  EXPECT_EQ(28 - 5 * 15 / 3, 3);
}

TEST(FilterEntry, ValidationOrderAndCodes) {
  std::vector<uint8_t> buf(64 * 8, 100);
  uint8_t *same = buf.data();
  uint8_t *null = nullptr;
  struct Case {
    int entry;  // 0 unsharp, 1 sharpen, 2 blur
    bool srcNull, dstNull;
    long bpp, seq, w, h, bpl;
    int strength;
    long status, message;
  };
  // Rows with several faults show the order of the checks. A null buffer gives -1013 even with 16
  // bits per pixel; 16 bits gives -1006 ahead of the zero sizes and strength 16; for unsharp,
  // strength 16 gives -1007 ahead of sequence 9, while a bad sequence alone gives -1006. Sequences
  // 2 and 5 on 24-bit pages give -1007.
  const Case cases[] = {
      {1, true, false, 8, 0, 8, 8, 8, 3, -1013, -4003},     {1, false, true, 8, 0, 8, 8, 8, 3, -1013, -4003},
      {1, true, false, 16, 9, 0, 0, 0, 16, -1013, -4003},   {1, false, false, 16, 9, 0, 0, 0, 16, -1006, -4002},
      {2, false, false, 8, 9, 0, 8, 8, 16, -1007, -4003},   {2, false, false, 8, 9, 8, 0, 8, 16, -1007, -4003},
      {0, false, false, 24, 9, 8, 8, 23, 16, -1007, -4003}, {0, false, false, 24, 9, 8, 8, 24, 16, -1007, -4003},
      {0, false, false, 24, 6, 8, 8, 24, 15, -1006, -4002}, {0, false, false, 24, -1, 8, 8, 24, 15, -1006, -4002},
      {1, false, false, 24, 2, 8, 8, 24, 4, -1007, -4003},  {2, false, false, 24, 5, 8, 8, 24, 4, -1007, -4003},
      {2, false, false, 32, 5, 8, 8, 32, 4, 0, 0},          {0, false, false, 8, 0, 8, 8, 8, 0, 0, 0},
  };
  for (const Case &c : cases) {
    long status = 42;
    // Here the address of the output pointer is missing; a null pointer behind a valid address is
    // instead a request for a new block.
    uint8_t **pDst = c.dstNull ? nullptr : &same;
    const uint8_t *src = c.srcNull ? nullptr : buf.data();
    long rc = 0;
    const uint8_t s = uint8_t(c.strength);
    if (c.entry == 0) rc = fUnsharpMask(PageOf(src, c.bpp, c.seq, c.w, c.h, c.bpl, 300, 300), pDst, s, &status);
    if (c.entry == 1) rc = fSharpen(PageOf(src, c.bpp, c.seq, c.w, c.h, c.bpl, 300, 300), pDst, s, &status);
    if (c.entry == 2) rc = fBlur(PageOf(src, c.bpp, c.seq, c.w, c.h, c.bpl, 300, 300), pDst, s, &status);
    EXPECT_EQ(rc, c.message) << "entry " << c.entry << " bpp " << c.bpp << " seq " << c.seq;
    EXPECT_EQ(status, c.status) << "entry " << c.entry << " bpp " << c.bpp << " seq " << c.seq;
    EXPECT_EQ(same, buf.data());
  }
  // No status word: -4003 and the output pointer untouched.
  EXPECT_EQ(fBlur(PageOf(buf.data(), 8, 0, 8, 8, 8, 300, 300), &null, 3, nullptr), -4003);
  EXPECT_EQ(null, nullptr);
}

TEST(FilterEntry, OutputProvision) {
  colortest::OmpTeam team(2);
  const int w = 10, h = 6, stride = 12;
  const std::vector<uint8_t> src = Noise(size_t(stride) * h, 3);
  long status = 1;
  // A NULL output gets a new library block; an equal one filters in place.
  uint8_t *out = nullptr;
  ASSERT_EQ(fSharpen(PageOf(src.data(), 8, 0, w, h, stride, 300, 300), &out, 6, &status), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(PMIsLibraryBlock(out));
  std::vector<uint8_t> inPlace = src;
  uint8_t *p = inPlace.data();
  ASSERT_EQ(fSharpen(PageOf(inPlace.data(), 8, 0, w, h, stride, 300, 300), &p, 6, &status), 0);
  EXPECT_EQ(p, inPlace.data());
  // Only the w pixel bytes are compared, because in place the padding holds source bytes, which a
  // new block need not have.
  for (int y = 0; y < h; ++y)
    EXPECT_TRUE(std::equal(out + y * stride, out + y * stride + w, inPlace.begin() + y * stride)) << y;
  // Strength 0 copies every byte, the padding included.
  std::fill(out, out + src.size(), 0);
  ASSERT_EQ(fBlur(PageOf(src.data(), 8, 0, w, h, stride, 300, 300), &out, 0, &status), 0);
  EXPECT_TRUE(std::equal(src.begin(), src.end(), out));
  FreeMemory(out);
  // A kernel refusal releases the block the entry allocated.
  out = nullptr;
  // Three 3-byte pixels fit the 12-byte stride, but sequence 4 needs four bytes per pixel, so the
  // kernel refuses the call and the entry reports that as -1007 and -4003.
  EXPECT_EQ(fBlur(PageOf(src.data(), 24, 4, 3, h, stride, 300, 300), &out, 3, &status), -4003);
  EXPECT_EQ(status, -1007);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
