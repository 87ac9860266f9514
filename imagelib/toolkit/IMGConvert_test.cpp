/*
 * Tests the layout conversions, range masks, bilevel packing, rotations and resizers on small
 * fixed values and on random images from fixed seeds. Most routines are run through the output
 * forms they accept: a null pointer to be allocated, a caller's buffer, the source itself, or no
 * output pointer at all. Results are compared with values worked out by hand, with a round trip
 * back to the input, with ImageMagick for rotations, or with a plain reference version for the
 * resizers. Error cases also check that the output pointer stays null.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "toolkit/IMGConvert.h"
#include "toolkit/testing/ToolkitSupport.h"

namespace {

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// run and a failure can be repeated.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = uint8_t(rng());
  return v;
}

// Owns a library-allocated buffer.
struct Owned {
  // Null asks the routine under test to allocate. The destructor then frees the buffer even when a
  // failed ASSERT leaves the test early.
  uint8_t *p = nullptr;
  ~Owned() {
    if (p) FreeMemory(p);
  }
};

}  // namespace

TEST(Convert, GrayRule) {
  struct Case { uint8_t r, g, b, gray; };
  // The weights 10, 19 and 3 add up to 32, so white stays 255. Pure red gives 2550 >> 5 = 79,
  // green 4845 >> 5 = 151 and blue 765 >> 5 = 23, with fractions cut off.
  for (Case c : {Case{255, 255, 255, 255}, Case{255, 0, 0, 79}, Case{0, 255, 0, 151}, Case{0, 0, 255, 23}}) {
    uint8_t rgb[3] = {c.r, c.g, c.b};
    Owned o;
    ASSERT_EQ(imgRGBToGray(rgb, 1, 1, &o.p), ERR_SUCCESS);
    EXPECT_EQ(o.p[0], c.gray);
    // The x byte is 9 so that a routine reading it as a colour would give a different gray for
    // most of these cases.
    uint8_t xrgb[4] = {9, c.r, c.g, c.b}, rgbx[4] = {c.r, c.g, c.b, 9};
    uint8_t g1 = 0, g2 = 0;
    uint8_t *p1 = &g1, *p2 = &g2;
    imgXRGBToGray(xrgb, 1, 1, &p1);
    imgRGBXToGray(rgbx, 1, 1, &p2);
    EXPECT_EQ(g1, c.gray);
    EXPECT_EQ(g2, c.gray);
  }
}

TEST(Convert, BilevelPacking) {
  uint8_t row[10];
  std::fill(row, row + 10, 0xFF);
  for (int pol : {1, 0}) {
    Owned o;
    ASSERT_EQ(imgMaskToBilevel(row, 10, 1, pol, &o.p), ERR_SUCCESS);
    EXPECT_EQ(o.p[0], pol ? 0xFF : 0x00);
    // Ten pixels fill one byte and the top two bits of the next, 0xC0. Polarity 0 flips the whole
    // byte, padding included, which gives 0x3F.
    EXPECT_EQ(o.p[1], pol ? 0xC0 : 0x3F);
  }
  // 0xA0 is 1010 0000, so the first three pixels, read from the high bit down, are on, off, on.
  uint8_t byte = 0xA0;
  Owned m;
  ASSERT_EQ(imgBilevelToMask(&byte, 3, 1, 1, 1, &m.p), ERR_SUCCESS);
  EXPECT_EQ(m.p[0], 0xFF);
  EXPECT_EQ(m.p[1], 0x00);
  EXPECT_EQ(m.p[2], 0xFF);

  // Round trips for several widths, both polarities, separate and in place.
  for (int w : {1, 7, 8, 9, 16, 31}) {
    const int h = 5;
    std::vector<uint8_t> mask = randomBytes(size_t(w) * h, w);
    // Packing takes a different bit from each column of a group, so pixels must be 0x00 or 0xFF to
    // survive the round trip.
    for (auto &b : mask) b = (b & 1) ? 0xFF : 0x00;
    for (int pol : {0, 1}) {
      Owned bits, back;
      ASSERT_EQ(imgMaskToBilevel(mask.data(), w, h, pol, &bits.p), ERR_SUCCESS);
      ASSERT_EQ(imgBilevelToMask(bits.p, w, h, (w + 7) / 8, pol, &back.p), ERR_SUCCESS);
      EXPECT_EQ(std::vector<uint8_t>(back.p, back.p + mask.size()), mask) << w;

      // In place, with the packed stride and with one spare byte per row.
      for (int stride : {(w + 7) / 8, w / 8 + 1}) {
        if (stride > w) continue;
        // The buffer has the size of the expanded mask, as expansion in place needs. The 0xEE
        // filler also lands in the spare row bytes, which must not show up as pixels.
        std::vector<uint8_t> buf(mask.size(), 0xEE);
        // Spreads the packed rows out to the stride under test.
        for (int y = 0; y < h; ++y)
          std::copy(bits.p + y * ((w + 7) / 8), bits.p + (y + 1) * ((w + 7) / 8), buf.begin() + y * stride);
        ASSERT_EQ(imgBilevelToMask(buf.data(), w, h, stride, pol, nullptr), ERR_SUCCESS);
        EXPECT_EQ(buf, mask) << "in place, width " << w << ", stride " << stride;
      }
      std::vector<uint8_t> inPlace = mask;
      ASSERT_EQ(imgMaskToBilevel(inPlace.data(), w, h, pol, nullptr), ERR_SUCCESS);
      // Packing in place fills the front of the buffer; what follows is left over from the mask
      // and is not compared.
      EXPECT_TRUE(std::equal(bits.p, bits.p + ((w + 7) / 8) * h, inPlace.begin()));
    }
  }
  // Nine pixels need two bytes per row. The call is refused before m, which still holds the
  // earlier result, is written.
  EXPECT_EQ(imgBilevelToMask(&byte, 9, 1, 1, 1, &m.p), ERR_BADVALUE);  // stride too short for the width
}

TEST(Convert, RangeMasks) {
  const int w = 4, h = 1;
  uint8_t rgb[12] = {10, 20, 30, 200, 20, 30, 10, 250, 30, 255, 255, 255};
  Owned m;
  ASSERT_EQ(imgMaskRGBRange(rgb, w, h, {0, 50, 0, 50, 0, 50}, 4, &m.p), ERR_SUCCESS);
  // The first pixel alone has its three channels within 0 to 50; the next two each fail in one
  // channel.
  EXPECT_EQ(std::vector<uint8_t>(m.p, m.p + 4), (std::vector<uint8_t>{4, 0, 0, 0}));
  // An existing mask is ORed into, not cleared.
  ASSERT_EQ(imgMaskRGBGrayRange(rgb, w, h, 100, 255, 1, &m.p), ERR_SUCCESS);
  std::vector<uint8_t> want(4);
  // The grays are 17, 77, 154 and 255, so the last two pixels gain bit 1 while the first keeps its
  // 4: the result is 4, 0, 1, 1.
  for (int i = 0; i < 4; ++i) {
    uint8_t g = imgGrayOf(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
    want[i] = uint8_t((i == 0 ? 4 : 0) | (g >= 100 ? 1 : 0));
  }
  EXPECT_EQ(std::vector<uint8_t>(m.p, m.p + 4), want);
  // The values sit on both sides of each limit: 9 and 21 fail, 10 and 20 pass. In place, passing
  // pixels become 0x80 and the others 0.
  uint8_t gray[5] = {0, 9, 10, 20, 21};
  ASSERT_EQ(imgMaskGrayRange(gray, 5, 1, 10, 20, 0x80, nullptr), ERR_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(gray, gray + 5), (std::vector<uint8_t>{0, 0, 0x80, 0x80, 0}));
}

TEST(Convert, LayoutRoundTrips) {
  const int w = 13, h = 7, n = w * h;
  const std::vector<uint8_t> rgb = randomBytes(n * 3, 1), four = randomBytes(n * 4, 2);
  using Fn = long (*)(uint8_t *, int, int, uint8_t **);
  // RGB -> four bytes -> RGB is the identity, through a new buffer and in place.
  for (auto pair : {std::pair<Fn, Fn>{imgRGBToXRGB, imgXRGBToRGB}, std::pair<Fn, Fn>{imgRGBToRGBX, imgRGBXToRGB}}) {
    std::vector<uint8_t> src = rgb;
    Owned a, b;
    ASSERT_EQ(pair.first(src.data(), w, h, &a.p), ERR_SUCCESS);
    ASSERT_EQ(pair.second(a.p, w, h, &b.p), ERR_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(b.p, b.p + n * 3), rgb);
    // The buffer is sized for four bytes per pixel although just the first n * 3 hold data, since
    // expansion in place grows into the rest.
    std::vector<uint8_t> buf(n * 4, 0x5A);
    std::copy(rgb.begin(), rgb.end(), buf.begin());
    // Passing the source as its own target must count as in place; otherwise the forward walk
    // would overwrite pixels still to be read.
    uint8_t *self = buf.data();
    ASSERT_EQ(pair.first(buf.data(), w, h, &self), ERR_SUCCESS);
    ASSERT_EQ(pair.second(buf.data(), w, h, nullptr), ERR_SUCCESS);
    EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), buf.begin()));
  }
  // Four-byte layouts swap into each other and back, the x byte travelling along.
  std::vector<uint8_t> src = four;
  Owned a, b;
  ASSERT_EQ(imgXRGBToRGBX(src.data(), w, h, &a.p), ERR_SUCCESS);
  for (int i = 0; i < n; ++i) ASSERT_EQ(a.p[i * 4 + 3], four[i * 4]);
  ASSERT_EQ(imgRGBXToXRGB(a.p, w, h, &b.p), ERR_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(b.p, b.p + n * 4), four);
  // Run in the opposite order, the pair is still the identity, because both just rotate the four
  // bytes of a pixel in opposite directions.
  ASSERT_EQ(imgRGBXToXRGB(src.data(), w, h, nullptr), ERR_SUCCESS);
  ASSERT_EQ(imgXRGBToRGBX(src.data(), w, h, nullptr), ERR_SUCCESS);
  EXPECT_EQ(src, four);
}

TEST(Convert, ExpansionXByte) {
  const int w = 5, h = 3, n = w * h;
  // The filler and the old colour bytes are nonzero for the most part, so an x byte that was not
  // cleared would be noticed.
  std::vector<uint8_t> buf(n * 4, 0x77);
  const std::vector<uint8_t> rgb = randomBytes(n * 3, 3);
  std::copy(rgb.begin(), rgb.end(), buf.begin());
  ASSERT_EQ(imgRGBToXRGB(buf.data(), w, h, nullptr), ERR_SUCCESS);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(buf[i * 4], 0);
    EXPECT_EQ(buf[i * 4 + 1], rgb[i * 3]);
    EXPECT_EQ(buf[i * 4 + 3], rgb[i * 3 + 2]);
  }
  // A caller's separate target keeps its x bytes; an allocated one has zeros.
  std::vector<uint8_t> target(n * 4, 0x33), src = rgb;
  uint8_t *t = target.data();
  ASSERT_EQ(imgRGBToRGBX(src.data(), w, h, &t), ERR_SUCCESS);
  for (int i = 0; i < n; ++i) EXPECT_EQ(target[i * 4 + 3], 0x33);
  Owned o;
  ASSERT_EQ(imgRGBToRGBX(src.data(), w, h, &o.p), ERR_SUCCESS);
  for (int i = 0; i < n; ++i) EXPECT_EQ(o.p[i * 4 + 3], 0);
}

namespace {

// Rotates an image with ImageMagick and returns its pixels, with the turned size in ow and oh. It
// uses EXPECT because ASSERT cannot be used in a function that returns a value. Angle and channel
// count are part of the file names, so the cases do not share files.
std::vector<uint8_t> viaConvert(tktest::TempDir &dir, const std::vector<uint8_t> &img, int w, int h, int ch,
                                const char *angle, int &ow, int &oh) {
  std::string in = dir.File(std::string("in") + angle + std::to_string(ch) + (ch == 1 ? ".pgm" : ".ppm"));
  std::string out = dir.File(std::string("out") + angle + std::to_string(ch) + (ch == 1 ? ".pgm" : ".ppm"));
  EXPECT_TRUE(tktest::writePnm(in, w, h, ch, img.data()));
  EXPECT_EQ(tktest::runTool({"convert", in, "-rotate", angle, out}), 0);
  std::vector<uint8_t> data;
  int c = 0;
  EXPECT_TRUE(tktest::readPnm(out, ow, oh, c, data));
  EXPECT_EQ(c, ch);
  return data;
}

}  // namespace

TEST(Convert, RotationsMatchImageMagick) {
  if (!tktest::haveTool("convert")) GTEST_SKIP() << "ImageMagick convert not installed";
  tktest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Different width and height make a mix-up of the two visible after a quarter turn.
  const int w = 37, h = 23;
  using Fn = long (*)(uint8_t *, int, int, int, int, uint8_t **);
  struct Case { Fn fn; const char *angle; };
  for (int ch : {1, 3}) {
    const int mode = ch == 1 ? NI_MODE_GRAY : NI_MODE_RGB;
    std::vector<uint8_t> img = randomBytes(size_t(w) * h * ch, 40 + ch);
    // ImageMagick turns clockwise, so the counter-clockwise routine is matched with 270 degrees.
    for (Case c : {Case{imgRotate90CW, "90"}, Case{imgRotate180, "180"}, Case{imgRotate90CCW, "270"}}) {
      int ow = 0, oh = 0;
      std::vector<uint8_t> want = viaConvert(dir, img, w, h, ch, c.angle, ow, oh);
      Owned o;
      ASSERT_EQ(c.fn(img.data(), w, h, mode, mode, &o.p), ERR_SUCCESS);
      const bool quarter = c.fn != imgRotate180;
      EXPECT_EQ(ow, quarter ? h : w);
      EXPECT_EQ(oh, quarter ? w : h);
      EXPECT_EQ(std::vector<uint8_t>(o.p, o.p + want.size()), want) << c.angle << " degrees, " << ch << " channels";
      // In place gives the same bytes.
      std::vector<uint8_t> buf = img;
      ASSERT_EQ(c.fn(buf.data(), w, h, mode, mode, nullptr), ERR_SUCCESS);
      EXPECT_EQ(buf, want);
      buf = img;
      // The source as its own target must give the same bytes as a null out.
      uint8_t *self = buf.data();
      ASSERT_EQ(c.fn(buf.data(), w, h, mode, mode, &self), ERR_SUCCESS);
      EXPECT_EQ(buf, want);
    }
  }
}

TEST(Convert, RotationLayoutsAndErrors) {
  const int w = 9, h = 4, n = w * h;
  const std::vector<uint8_t> rgb = randomBytes(n * 3, 5);
  std::vector<uint8_t> src = rgb;
  // Turning into another layout equals turning and then converting.
  Owned turned, xrgb, direct, back;
  ASSERT_EQ(imgRotate90CW(src.data(), w, h, NI_MODE_RGB, NI_MODE_RGB, &turned.p), ERR_SUCCESS);
  // The turned image is h wide and w high, so the sizes are passed swapped here and in the turn
  // back below.
  ASSERT_EQ(imgRGBToXRGB(turned.p, h, w, &xrgb.p), ERR_SUCCESS);
  ASSERT_EQ(imgRotate90CW(src.data(), w, h, NI_MODE_RGB, NI_MODE_ARGB, &direct.p), ERR_SUCCESS);
  EXPECT_TRUE(std::equal(xrgb.p, xrgb.p + n * 4, direct.p));
  ASSERT_EQ(imgRotate90CCW(direct.p, h, w, NI_MODE_ARGB, NI_MODE_RGB, &back.p), ERR_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(back.p, back.p + n * 3), rgb);
  Owned g1, g2;
  ASSERT_EQ(imgRotate180(src.data(), w, h, NI_MODE_RGB, NI_MODE_GRAY, &g1.p), ERR_SUCCESS);
  for (int k = 0; k < n; ++k) {
    // A half turn reverses the pixel order: with 36 pixels, target pixel 0 comes from source pixel
    // 35.
    int s = n - 1 - k;
    ASSERT_EQ(g1.p[k], imgGrayOf(rgb[s * 3], rgb[s * 3 + 1], rgb[s * 3 + 2]));
  }
  // 180 twice is the identity; a gray source leaves a colour target zero.
  ASSERT_EQ(imgRotate180(src.data(), w, h, NI_MODE_RGB, NI_MODE_RGB, nullptr), ERR_SUCCESS);
  ASSERT_EQ(imgRotate180(src.data(), w, h, NI_MODE_RGB, NI_MODE_RGB, nullptr), ERR_SUCCESS);
  EXPECT_EQ(src, rgb);
  // 200 rather than 0, so that gray levels copied into the colour target would be noticed.
  std::vector<uint8_t> gray(n, 200);
  ASSERT_EQ(imgRotate90CW(gray.data(), w, h, NI_MODE_GRAY, NI_MODE_RGB, &g2.p), ERR_SUCCESS);
  for (int i = 0; i < n * 3; ++i) ASSERT_EQ(g2.p[i], 0);

  uint8_t *none = nullptr;
  // Without an output pointer the turn is done in place, which requires equal modes.
  EXPECT_EQ(imgRotate90CW(src.data(), w, h, NI_MODE_RGB, NI_MODE_GRAY, nullptr), ERR_BADVALUE);
  // 3 and 32 are not among the layout codes 2, 4, 8 and 16, so both calls must fail without
  // allocating.
  EXPECT_EQ(imgRotate90CW(src.data(), w, h, 3, NI_MODE_RGB, &none), ERR_BADVALUE);
  EXPECT_EQ(imgRotate90CW(src.data(), w, h, NI_MODE_RGB, 32, &none), ERR_BADVALUE);
  EXPECT_EQ(none, nullptr);
}

namespace {

// The resizers' formulas, written plainly.
std::vector<uint8_t> referenceResize(const std::vector<uint8_t> &src, int sw, int sh, int ch, int tw, int th,
                                     bool bilinear) {
  std::vector<uint8_t> out(size_t(tw) * th * ch);
  for (int j = 0; j < th; ++j)
    for (int i = 0; i < tw; ++i)
      for (int c = 0; c < ch; ++c) {
        auto S = [&](int x, int y) { return int(src[(size_t(y) * sw + x) * ch + c]); };
        int v;
        if (bilinear) {
          // Source positions are in 128ths of a pixel. From 10 to 23 columns, i = 5 gives 6400 /
          // 23 = 278, which is column 2 with a fraction of 22.
          long long p = (long long)i * sw * 128 / tw, q = (long long)j * sh * 128 / th;
          int x0 = int(p >> 7), y0 = int(q >> 7), fx = int(p % 128), fy = int(q % 128);
          // The right and lower neighbours are clamped, so at the last column or row the edge
          // pixel is blended with itself.
          int x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
          // The four weights add up to 128 * 128 = 16384, which the shift by 14 divides out again,
          // dropping the remainder.
          v = ((128 - fy) * (128 - fx) * S(x0, y0) + (128 - fy) * fx * S(x1, y0) + fy * fx * S(x1, y1) +
               fy * (128 - fx) * S(x0, y1)) >> 14;
        } else {
          // Nearest rounds down instead of to the closest centre: from 10 to 23 columns, i = 5
          // takes column 50 / 23 = 2.
          v = S(int((long long)i * sw / tw), int((long long)j * sh / th));
        }
        out[(size_t(j) * tw + i) * ch + c] = uint8_t(v);
      }
  return out;
}

}  // namespace

TEST(Convert, ResizersFollowTheirFormulas) {
  struct Size { int sw, sh, tw, th; };
  // Covers equal size, growing on one axis while shrinking on the other, a single pixel where both
  // neighbours are clamped, and a step just off one to one.
  for (Size s : {Size{10, 8, 10, 8}, Size{10, 8, 23, 5}, Size{31, 17, 7, 40}, Size{1, 1, 4, 3}, Size{64, 48, 63, 49}}) {
    for (int ch : {1, 3}) {
      const int mode = ch == 1 ? NI_MODE_GRAY : NI_MODE_RGB;
      const std::vector<uint8_t> src = randomBytes(size_t(s.sw) * s.sh * ch, s.tw * 31 + ch);
      for (bool bilinear : {true, false}) {
        Owned o;
        auto fn = bilinear ? imgResizeBilinear : imgResizeNearest;
        ASSERT_EQ(fn(src.data(), s.sw, s.sh, mode, s.tw, s.th, mode, &o.p), ERR_SUCCESS);
        std::vector<uint8_t> want = referenceResize(src, s.sw, s.sh, ch, s.tw, s.th, bilinear);
        EXPECT_EQ(std::vector<uint8_t>(o.p, o.p + want.size()), want)
            << s.sw << "x" << s.sh << " -> " << s.tw << "x" << s.th << (bilinear ? " bilinear" : " nearest");
        // At equal size the fractions are zero and the first weight is the full 16384, so both
        // methods must copy the source exactly.
        if (s.sw == s.tw && s.sh == s.th) {
          EXPECT_EQ(want, src);
        }
      }
    }
  }
}

TEST(Convert, ResizerLayoutsAndErrors) {
  const int w = 6, h = 4, n = w * h;
  const std::vector<uint8_t> rgb = randomBytes(n * 3, 9);
  Owned x, g, z;
  // Equal sizes keep the levels unchanged, so this call and the nearest one below test the layout
  // change by itself.
  ASSERT_EQ(imgResizeBilinear(rgb.data(), w, h, NI_MODE_RGB, w, h, NI_MODE_RGBA, &x.p), ERR_SUCCESS);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(x.p[i * 4], rgb[i * 3]);
    EXPECT_EQ(x.p[i * 4 + 2], rgb[i * 3 + 2]);
    EXPECT_EQ(x.p[i * 4 + 3], 0);
  }
  ASSERT_EQ(imgResizeNearest(rgb.data(), w, h, NI_MODE_RGB, w, h, NI_MODE_GRAY, &g.p), ERR_SUCCESS);
  for (int i = 0; i < n; ++i) EXPECT_EQ(g.p[i], imgGrayOf(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]));
  std::vector<uint8_t> gray(n, 99);
  // As with the rotations, a gray source leaves a colour target zero.
  ASSERT_EQ(imgResizeBilinear(gray.data(), w, h, NI_MODE_GRAY, 8, 8, NI_MODE_RGB, &z.p), ERR_SUCCESS);
  for (int i = 0; i < 8 * 8 * 3; ++i) ASSERT_EQ(z.p[i], 0);
  uint8_t *none = nullptr;
  // The resizers have no in-place form, so a null out is an error, as are the unknown mode 1 and
  // the target width 0 below.
  EXPECT_EQ(imgResizeBilinear(gray.data(), w, h, NI_MODE_GRAY, 8, 8, NI_MODE_GRAY, nullptr), ERR_BADVALUE);
  EXPECT_EQ(imgResizeNearest(gray.data(), w, h, 1, 8, 8, NI_MODE_GRAY, &none), ERR_BADVALUE);
  EXPECT_EQ(imgResizeNearest(gray.data(), w, h, NI_MODE_GRAY, 0, 8, NI_MODE_GRAY, &none), ERR_BADVALUE);
  EXPECT_EQ(none, nullptr);
}
