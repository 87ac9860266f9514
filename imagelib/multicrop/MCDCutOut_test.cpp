// Cut-out primitives: exact fixed-point behaviour, layouts, threads, and a
// comparison of the deskew with ImageMagick's bilinear rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "PnmImage.h"
#include "multicrop/MCDPipeline.h"
#include "support/RunTool.h"
#include "support/TestFiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The memset leaves everything but the two modes zero. The deskews take this by pointer and write
// OutMode back when it is 0, so a test that depends on the mode passed in needs a fresh one.
NIDATA Modes(int scanMode, int outMode) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = uint8_t(scanMode);
  ni.OutImage.OutMode = uint16_t(outMode);
  return ni;
}

// Neighbouring bytes differ by 37, or 38 at each multiple of 7, before wrapping to a byte (222 at
// index 6, then 260, stored as 4). A read that is off by one byte therefore gives a different
// value.
Bytes CutOutPattern(int w, int h, int b) {
  Bytes p(size_t(w) * h * b);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 37 + i / 7);
  return p;
}

// Straightforward model of the fixed-point mapping, gray only.
Bytes Model(const Bytes &src, int w, int h, long x0, long y0, long x1, long y1, double angle, uint8_t bg) {
  // The conversion truncates toward zero, as the cut's own does; rounding here would give a
  // different turn and break the exact comparison.
  const int32_t c = angle == 0.0 ? 2048 : int32_t(2048.0 * cos(angle));
  const int32_t s = angle == 0.0 ? 0 : int32_t(2048.0 * sin(angle));
  Bytes out;
  for (long y = y0; y < y1; ++y)
    for (long x = x0; x < x1; ++x) {
      const long X = x * c - y * s, Y = x * s + y * c;
      const long xi = long(floor(X / 2048.0)), yi = long(floor(Y / 2048.0));
      // The blend reads column xi + 1 and row yi + 1, so the last column and row count as outside
      // even where the fraction is 0.
      if (X < 0 || Y < 0 || xi > w - 2 || yi > h - 2) {
        out.push_back(bg);
        continue;
      }
      const long fx = X - xi * 2048, fy = Y - yi * 2048;
      auto at = [&](long xx, long yy) { return long(src[size_t(yy * w + xx)]); };
      // The four weights add up to 2048 * 2048 = 2^22, so the shift by 22 brings the sum back to
      // 0..255. The largest sum, 255 * 2^22, still fits in 32 signed bits.
      long v = (2048 - fx) * (2048 - fy) * at(xi, yi) + fx * (2048 - fy) * at(xi + 1, yi);
      if (fy) v += (2048 - fx) * fy * at(xi, yi + 1) + fx * fy * at(xi + 1, yi + 1);
      out.push_back(uint8_t(v >> 22));
    }
  return out;
}

}  // namespace

TEST(MCDCutOut, CropOnlyCopiesTheRectangle) {
  const Bytes src = CutOutPattern(9, 7, 3);
  // The 3-byte pattern serves both sizes: with b = 1 its first 63 bytes are read as a 9 x 7 gray
  // page. The box's ends are exclusive, so 2..6 by 3..6 is 4 x 3 pixels, packed in the destination
  // without row padding.
  for (int b : {1, 3}) {
    Bytes dst(4 * 3 * b, 0xee);
    EXPECT_EQ(MCDCropOnly(MCDSourcePage{src.data(), 9, 7, b}, MCDCutBox{2, 3, 6, 6}, dst.data()), 0);
    for (int y = 0; y < 3; ++y)
      for (int k = 0; k < 4 * b; ++k) ASSERT_EQ(dst[size_t(y * 4 * b + k)], src[size_t(((y + 3) * 9 + 2) * b + k)]);
  }
  // 48 bytes hold more than the 4 * 3 * 2 = 24 that a copy at this size would write, so any write
  // shows against the 0xee filling.
  Bytes dst(48, 0xee);
  EXPECT_EQ(MCDCropOnly(MCDSourcePage{src.data(), 9, 7, 2}, MCDCutBox{2, 3, 6, 6}, dst.data()),
            0);  // unknown size: nothing
  EXPECT_EQ(dst, Bytes(48, 0xee));
}

// The three functions treat the last column and row differently: the deskew writes the fill there,
// the deskew without background leaves the destination as it was, and the background change copies
// them.
TEST(MCDCutOut, ZeroAngleCopiesAllButTheLastColumnAndRow) {
  const int w = 8, h = 6;
  for (int b : {1, 3}) {
    const Bytes src = CutOutPattern(w, h, b);
    // Scan mode 2 has no colour layout in the cut and so takes the gray path; mode 4 is three
    // bytes a pixel.
    NIDATA ni = Modes(b == 1 ? 2 : 4, b == 1 ? 2 : 4);
    // The deskew writes each pixel of its box, so only the other two need a marker value to show
    // what they left alone.
    Bytes deskew(size_t(w) * h * b), only(size_t(w) * h * b, 0x5a), change(size_t(w) * h * b, 0x5a);
    ASSERT_EQ(MCDDeskew(MCDSourcePage{src.data(), w, h, b}, MCDCutBox{0, 0, w, h}, 0.0, MCDFill{1, 2, 3, 4},
                        deskew.data(), &ni),
              0);
    ASSERT_EQ(MCDDeskewOnly(MCDSourcePage{src.data(), w, h, b}, MCDCutBox{0, 0, w, h}, 0.0, 0, 0, only.data(), &ni), 0);
    // This one writes at the page position, not relative to the box, so its destination is a whole
    // page. Its loops stop one short of the box's ends: the last point here is (6, 4), whose 2 x 2
    // block reaches (7, 5).
    ASSERT_EQ(MCDChangeBackground(MCDSourcePage{src.data(), w, h, b}, MCDCutBox{0, 0, w, h}, 0.0, change.data()), 0);
    const uint8_t bg[3] = {1, 2, 3};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < b; ++k) {
          const size_t i = size_t((y * w + x) * b + k);
          const bool edge = x == w - 1 || y == h - 1;
          // A gray pixel outside takes the fill's fourth value, a colour pixel its first three.
          ASSERT_EQ(deskew[i], edge ? (b == 1 ? 4 : bg[k]) : src[i]) << b << ":" << x << "," << y;
          ASSERT_EQ(only[i], edge ? 0x5a : src[i]);
          ASSERT_EQ(change[i], src[i]);  // the block of the preceding point covers the edge
        }
  }
}

TEST(MCDCutOut, GrayDeskewMatchesTheFixedPointModel) {
  const int w = 23, h = 19;
  const Bytes src = CutOutPattern(w, h, 1);
  NIDATA ni = Modes(2, 2);
  // 0.0004 rad gives cosFx 2047 and sinFx 0; asin(-20.48/2048) gives sinFx -20.
  for (double angle : {0.0004, asin(-20.48 / 2048), 0.1, -0.3, 1.2}) {
    ASSERT_EQ(int32_t(2048.0 * cos(0.0004)), 2047);
    // -20.48 truncates to -20, where rounding down would give -21: this angle tells the two apart
    // for a negative sine.
    ASSERT_EQ(int32_t(2048.0 * sin(asin(-20.48 / 2048))), -20);
    // The second offset starts the box away from the frame's origin, so the mapping must use frame
    // coordinates and not positions within the cut-out.
    for (long off : {0L, 3L}) {
      Bytes dst(size_t(15 * 12), 0);
      ASSERT_EQ(MCDDeskew(MCDSourcePage{src.data(), w, h, 1}, MCDCutBox{off, off, off + 15, off + 12}, angle,
                          MCDFill{0, 0, 0, 77}, dst.data(), &ni),
                0);
      EXPECT_EQ(dst, Model(src, w, h, off, off, off + 15, off + 12, angle, 77)) << angle << " " << off;
    }
  }
}

// The corners reported for a cut-out place it on the page where its pixels
// came from: a lone bright page pixel turns up in the cut-out at the spot
// the corners give it (its centre of brightness, within a third of a pixel:
// the cut samples its neighbours bilinearly), at every angle either way and
// on a crop (angle 0). The corners span the box scaled by the cut's own
// fixed-point turn.
TEST(MCDCutOut, CornersPlaceTheCutOutWhereItsPixelsCameFrom) {
  const int w = 200, h = 160;
  const int spotX = 118, spotY = 71;  // the bright page pixel
  constexpr double kSpotPx = 0.3;
  Bytes src(size_t(w) * h, 0);
  src[size_t(spotY) * w + spotX] = 250;
  NIDATA ni = Modes(2, 2);
  // The box is in the turned frame, where coordinates may be negative. At 30 degrees the spot lies
  // at about (118 cos + 71 sin, 71 cos - 118 sin) = (137.7, 2.5), inside the last box.
  struct Case {
    double degrees;
    MCDCutBox box;
  };
  // Boxes in the straightened frame that hold the spot at these angles.
  const Case cases[] = {{0.0, {90, 50, 150, 100}}, {5.0, {90, 40, 150, 100}}, {-12.0, {90, 80, 150, 120}},
                        {30.0, {100, -10, 160, 40}}};
  for (const Case &c : cases) {
    const double angle = c.degrees * M_PI / 180;
    const long cw = c.box.x1 - c.box.x0, ch = c.box.y1 - c.box.y0;
    Bytes dst(size_t(cw) * ch, 0);
    ASSERT_EQ(MCDDeskew(MCDSourcePage{src.data(), w, h, 1}, c.box, angle, MCDFill{0, 0, 0, 0}, dst.data(), &ni), 0);
    // Brightness-weighted sums of pixel centres: the half pixel puts the result in the same
    // edge-based coordinates as the corners.
    double sum = 0, sx = 0, sy = 0;
    for (long y = 0; y < ch; ++y)
      for (long x = 0; x < cw; ++x) {
        const double v = dst[size_t(y * cw + x)];
        sum += v, sx += v * (x + 0.5), sy += v * (y + 0.5);
      }
    // The divisions by sum below need this to hold, hence an assertion that ends the test.
    ASSERT_GT(sum, 0) << c.degrees << ": the spot lies outside the box";
    double k[8];
    MCDCutCorners(c.box, angle, k);
    // The spot's place in the cut-out (pixel edges) laid on the page by the corners.
    const double u = sx / sum / double(cw), v = sy / sum / double(ch);
    // Corners are x, y pairs going round from the top left: k[0] to k[2] runs along the top edge,
    // k[0] to k[6] down the left one. The spot's fractions u and v are laid along these two edges.
    const double px = k[0] + u * (k[2] - k[0]) + v * (k[6] - k[0]);
    const double py = k[1] + u * (k[3] - k[1]) + v * (k[7] - k[1]);
    EXPECT_NEAR(px, spotX + 0.5, kSpotPx) << c.degrees;
    EXPECT_NEAR(py, spotY + 0.5, kSpotPx) << c.degrees;
    // The corners make the cut-out's rectangle: opposite corners agree.
    EXPECT_NEAR(k[4] - k[6], k[2] - k[0], 1e-9) << c.degrees;
    EXPECT_NEAR(k[5] - k[7], k[3] - k[1], 1e-9) << c.degrees;
    const MCDCutTurn turn = MCDCutTurnOf(angle);
    // The truncated cosine and sine are slightly shorter than a unit vector. At 5 degrees they are
    // 2040 and 178, of length about 2047.75 / 2048, so the 60-pixel top edge measures about 59.993
    // on the page; a plain 60 would fail.
    EXPECT_NEAR(std::hypot(k[2] - k[0], k[3] - k[1]), double(cw) * std::hypot(turn.c, turn.s), 1e-9) << c.degrees;
  }
}

TEST(MCDCutOut, JustLeftOfTheInputIsOutside) {
  // sinFx 1, cosFx 2047: frame point (0, 1) maps to X = -1, (0, 0) to X = 0 with fx 0.
  const double angle = asin(1.5 / 2048);
  const Bytes src = CutOutPattern(5, 5, 1);
  NIDATA ni = Modes(2, 2);
  Bytes dst(2);
  ASSERT_EQ(MCDDeskew(MCDSourcePage{src.data(), 5, 5, 1}, MCDCutBox{0, 0, 1, 2}, angle, MCDFill{0, 0, 0, 99},
                      dst.data(), &ni),
            0);
  EXPECT_EQ(dst[0], src[0]);
  // X = -1 is only 1/2048 of a pixel off the page, yet the pixel takes the whole fill and no blend
  // with the page's edge.
  EXPECT_EQ(dst[1], 99);
}

TEST(MCDCutOut, OutModeDecidesThePlacement) {
  const Bytes src = CutOutPattern(6, 6, 3);
  struct Case {
    int outMode, dstPixel;
  } cases[] = {{4, 3}, {8, 4}, {16, 4}, {0x84, 3}, {0, 3}};
  for (const Case &c : cases) {
    // Made anew for each case, since the mode 0 case has its OutMode overwritten.
    NIDATA ni = Modes(4, c.outMode);
    Bytes dst(size_t(6 * 6 * c.dstPixel), 0);
    ASSERT_EQ(MCDDeskew(MCDSourcePage{src.data(), 6, 6, 3}, MCDCutBox{0, 0, 6, 6}, 0.0, MCDFill{10, 20, 30, 0},
                        dst.data(), &ni),
              0);
    if (c.outMode == 0) {
      EXPECT_EQ(ni.OutImage.OutMode, 4);  // replaced before any pixel is written
    }
    // The pixel size is chosen with the top bit masked off, giving 3 bytes, but the channel writer
    // compares the whole value. 0x84 matches none of its layouts, so neither page pixels nor fill
    // are written.
    if (c.outMode == 0x84) {
      EXPECT_EQ(dst, Bytes(dst.size(), 0));
      continue;
    }
    // Mode 16 puts the zero pad byte before the channels, mode 8 after them.
    const int lead = c.outMode == 16 ? 1 : 0;
    const uint8_t *in = &dst[size_t(7 * c.dstPixel)];  // pixel (1, 1)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(in[lead + k], src[size_t(7 * 3 + k)]) << c.outMode;
    const uint8_t *out = &dst[size_t(35 * c.dstPixel)];  // (5, 5) lies outside
    EXPECT_EQ(out[lead], 10);
    EXPECT_EQ(out[lead + 2], 30);
    if (c.dstPixel == 4) {
      EXPECT_EQ(out[c.outMode == 16 ? 0 : 3], 0);
    }
  }
  // A 4-byte source with its pad first: channels start at byte 1.
  Bytes argb(6 * 6 * 4);
  // The pad bytes are 0xff, so a channel read from byte 0 would stand out.
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = uint8_t(i % 4 == 0 ? 0xff : i);
  NIDATA ni = Modes(16, 4);
  Bytes dst(6 * 6 * 3);
  // The page is passed with pixel size 3, but scan mode 16 overrides it with 4-byte pixels.
  ASSERT_EQ(
      MCDDeskew(MCDSourcePage{argb.data(), 6, 6, 3}, MCDCutBox{0, 0, 6, 6}, 0.0, MCDFill{0, 0, 0, 0}, dst.data(), &ni),
      0);
  EXPECT_EQ(dst[0], argb[1]);
  EXPECT_EQ(dst[2], argb[3]);
}

TEST(MCDCutOut, EmptyRectanglesAndNullSource) {
  NIDATA ni = Modes(2, 2);
  Bytes src = CutOutPattern(4, 4, 1), dst(4, 0x11);
  EXPECT_EQ(
      MCDDeskew(MCDSourcePage{nullptr, 4, 4, 1}, MCDCutBox{0, 0, 2, 2}, 0.0, MCDFill{0, 0, 0, 0}, dst.data(), &ni),
      ERR_NOTSUPPORT);
  // No columns here, and an end row above the start row in the next call: both succeed without
  // writing, while the null source is an error.
  EXPECT_EQ(
      MCDDeskew(MCDSourcePage{src.data(), 4, 4, 1}, MCDCutBox{2, 0, 2, 2}, 0.1, MCDFill{0, 0, 0, 0}, dst.data(), &ni),
      0);
  EXPECT_EQ(
      MCDDeskew(MCDSourcePage{src.data(), 4, 4, 1}, MCDCutBox{0, 3, 2, 1}, 0.1, MCDFill{0, 0, 0, 0}, dst.data(), &ni),
      0);
  EXPECT_EQ(dst, Bytes(4, 0x11));
}

TEST(MCDCutOut, DeskewOnlyOffsetsMoveTheRectangle) {
  const int w = 30, h = 30;
  const Bytes src = CutOutPattern(w, h, 1);
  NIDATA ni = Modes(2, 2);
  Bytes a(10 * 8, 0), b(10 * 8, 0);
  // The offsets move only where the page is read: {2, 3, 12, 11} moved by (4, 5) is {6, 8, 16,
  // 16}, the second call's box. Destination indices still count from the box's own corner.
  MCDDeskewOnly(MCDSourcePage{src.data(), w, h, 1}, MCDCutBox{2, 3, 12, 11}, 0.05, 4, 5, a.data(), &ni);
  MCDDeskewOnly(MCDSourcePage{src.data(), w, h, 1}, MCDCutBox{6, 8, 16, 16}, 0.05, 0, 0, b.data(), &ni);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, Model(src, w, h, 6, 8, 16, 16, 0.05, 0));  // all inside
}

TEST(MCDCutOut, ThreadCountDoesNotChangeTheResult) {
#if defined(_OPENMP)
  // The box cut below is 340 x 290 = 98600 pixels, over the 65536 at which the deskew goes
  // parallel. Eight threads get slices of 37 rows, the last one 31.
  const int w = 401, h = 357;  // large enough for the parallel region
  const Bytes src = CutOutPattern(w, h, 3);
  NIDATA ni = Modes(4, 4);
  Bytes one(size_t(340 * 290 * 3)), eight(one.size());
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  MCDDeskew(MCDSourcePage{src.data(), w, h, 3}, MCDCutBox{30, 10, 370, 300}, 0.07, MCDFill{1, 2, 3, 0}, one.data(),
            &ni);
  omp_set_num_threads(8);
  MCDDeskew(MCDSourcePage{src.data(), w, h, 3}, MCDCutBox{30, 10, 370, 300}, 0.07, MCDFill{1, 2, 3, 0}, eight.data(),
            &ni);
  // Put back before the comparison, so that later tests run with the thread count they would have
  // had.
  omp_set_num_threads(saved);
  EXPECT_EQ(one, eight);
#else
  GTEST_SKIP() << "built without OpenMP";
#endif
}

TEST(MCDCutOut, DeskewAgreesWithImageMagick) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  const int w = 200, h = 180;
  qvpnm::Image in = qvpnm::Make(w, h, 1);
  // A smooth picture, so small differences in sampling position change a level only a little. Its
  // values stay within about 5 to 226 and never wrap in the byte.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) in.row(y)[x] = uint8_t(20 + x * 0.6 + y * 0.4 + 15 * sin(x / 17.0) * cos(y / 23.0));
  qvtest::TempDir dir;
  ASSERT_TRUE(qvpnm::Write(dir.file("in.pgm"), in));
  NIDATA ni = Modes(2, 2);
  for (double deg : {4.0, -7.5}) {
    const double th = deg * M_PI / 180;
    const long x0 = 40, y0 = 30, x1 = 150, y1 = 140;  // inside the input for both angles
    Bytes ours(size_t((x1 - x0) * (y1 - y0)));
    ASSERT_EQ(MCDDeskew(MCDSourcePage{in.data.data(), w, h, 1}, MCDCutBox{x0, y0, x1, y1}, th, MCDFill{0, 0, 0, 0},
                        ours.data(), &ni),
              0);
    // The frame maps to the input by R(th); ImageMagick's SRT maps input to output, so it takes -th.
    char srt[64], view[64];
    snprintf(srt, sizeof srt, "0,0 1 %.6f 0,0", -deg);
    // The viewport cuts the same rectangle of the turned frame as our box, so the two results
    // compare pixel by pixel.
    snprintf(view, sizeof view, "distort:viewport=%ldx%ld+%ld+%ld", x1 - x0, y1 - y0, x0, y0);
    qvtest::ToolResult r = qvtest::runTool({"convert", dir.file("in.pgm"), "-interpolate", "bilinear", "-define", view,
                                            "-distort", "SRT", srt, "-depth", "8", "pgm:-"});
    ASSERT_EQ(r.status, 0) << r.err;
    qvpnm::Image im;
    ASSERT_TRUE(qvpnm::Parse(Bytes(r.out.begin(), r.out.end()), &im));
    ASSERT_EQ(im.width, x1 - x0);
    ASSERT_EQ(im.height, y1 - y0);
    double sum = 0;
    int worst = 0, n = 0;
    // Two pixels along each border are left out of the comparison.
    for (long y = 2; y < y1 - y0 - 2; ++y)
      for (long x = 2; x < x1 - x0 - 2; ++x) {
        const int d = std::abs(int(ours[size_t(y * (x1 - x0) + x)]) - int(im.row(int(y))[x]));
        sum += d;
        worst = std::max(worst, d);
        ++n;
      }
    // Exact equality cannot be expected: the cut truncates its result to a whole level, and its
    // truncated cosine and sine can each shift a position by up to 150 / 2048, about 0.07 pixel,
    // at the box's far side.
    EXPECT_LE(sum / n, 1.0) << deg;
    EXPECT_LE(worst, 3) << deg;
  }
}
