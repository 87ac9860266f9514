/*
 * Runs the whole line removal on drawn A6 forms and measures it pixel by pixel. Form keeps a class
 * for each pixel, so the test knows which black pixels are line and which are text. The page is
 * drawn first, packed to one bit a pixel and passed to FLRmain, and the output is then compared
 * with the classes. Each Case sets resolution, line thickness and skew.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "formlines/FLRMain.h"

namespace {

// An A6 form drawn with ground truth: lines (frame, rules, a table) at a skew,
// and letter-like blobs inside the cells, kept 1 mm away from the lines.
struct Form {
  // Truncated page size in pixels: 1240 x 1748 at 300 dpi.
  int32_t w, h, dpi;
  std::vector<uint8_t> kind;  // 0 white, 1 line, 2 text
  Form(int32_t dpi_) : w(int32_t(105 * dpi_ / 25.4)), h(int32_t(148 * dpi_ / 25.4)), dpi(dpi_) {
    kind.assign(size_t(w) * h, 0);
  }
  int32_t mm(double v) const { return int32_t(v * dpi / 25.4 + 0.5); }
  // Pixels off the page are dropped, so skewed shapes may run over the edge. A later shape takes
  // over the class of an earlier one.
  void set(int32_t x, int32_t y, uint8_t k) {
    if (x >= 0 && y >= 0 && x < w && y < h) kind[size_t(y) * w + x] = k;
  }
  // Horizontal rule from (x0, y0) of length len and thickness t at slope s.
  void hline(int32_t x0, int32_t y0, int32_t len, int32_t t, double s) {
    // The rule is a staircase of whole pixels: at 1.5 degrees and 300 dpi the 1004 pixel frame
    // edge ends 26 rows lower than it starts.
    for (int32_t x = x0; x < x0 + len; ++x) {
      const int32_t y = y0 + int32_t(std::lround((x - x0) * s));
      for (int32_t k = 0; k < t; ++k) set(x, y + k, 1);
    }
  }
  // x moves against the slope as y grows, which keeps the line at right angles to hline for the
  // same s.
  void vline(int32_t x0, int32_t y0, int32_t len, int32_t t, double s) {
    for (int32_t y = y0; y < y0 + len; ++y) {
      const int32_t x = x0 - int32_t(std::lround((y - y0) * s));
      for (int32_t k = 0; k < t; ++k) set(x + k, y, 1);
    }
  }
  // A word of letter-like blobs (3 mm high) starting at (x, y) in straight page coordinates.
  void word(int32_t x, int32_t y, int32_t letters, double s, int32_t ox) {
    // The stroke is at least one pixel, so letters can't vanish at a low resolution.
    const int32_t lh = mm(3), lw = mm(1.8), stroke = std::max(1, mm(0.3));
    for (int32_t i = 0; i < letters; ++i) {
      const int32_t lx = x + i * (lw + mm(0.8));
      // Each letter moves down as a whole by the skew at its left edge, measured from ox; its own
      // strokes stay upright.
      const int32_t dy = int32_t(std::lround((lx - ox) * s));
      // Letters alternate between two open shapes: even ones have left, top and right strokes, odd
      // ones left, top and bottom.
      for (int32_t yy = 0; yy < lh; ++yy)
        for (int32_t xx = 0; xx < lw; ++xx)
          if (xx < stroke || yy < stroke || (i % 2 ? yy >= lh - stroke : xx >= lw - stroke))
            set(lx + xx, y + yy + dy, 2);
    }
  }
  void draw(int32_t t, double degrees) {
    const double s = std::tan(degrees * 3.14159265358979 / 180);
    const int32_t x0 = mm(8), y0 = mm(10), fw = mm(85), fh = mm(40);
    // A frame of two fields.
    hline(x0, y0, fw, t, s);
    // The lower edge starts where the skewed left side ends: 472 rows down at 1.5 degrees is 12
    // pixels to the left. Without this shift the corners would not meet.
    hline(x0 - int32_t(std::lround(fh * s)), y0 + fh, fw, t, s);
    // The extra t rows carry the side through the thickness of the lower edge and close the
    // corner.
    vline(x0, y0, fh + t, t, s);
    // The right side starts at the height the top edge has reached at that column.
    vline(x0 + fw - t, y0 + int32_t(std::lround((fw - t) * s)), fh + t, t, s);
    hline(x0 - int32_t(std::lround(fh / 2 * s)), y0 + fh / 2, fw, t, s);
    word(x0 + mm(4), y0 + mm(6), 10, s, x0);
    word(x0 + mm(4), y0 + fh / 2 + mm(6), 7, s, x0);
    // Rules of 30 and 60 mm with a word above each.
    hline(x0, mm(70), mm(60), t, s);
    word(x0 + mm(2), mm(70) - mm(5), 8, s, x0);
    hline(x0, mm(85), mm(30), t, s);
    // A 3 x 2 table.
    const int32_t ty = mm(95), cw = mm(28), ch = mm(12);
    for (int32_t r = 0; r <= 3; ++r) hline(x0 - int32_t(std::lround(r * ch * s)), ty + r * ch, 3 * cw + t, t, s);
    for (int32_t c = 0; c <= 3; ++c)
      vline(x0 + c * cw, ty + int32_t(std::lround(c * cw * s)), 3 * ch + t, t, s);
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 3; ++c) word(x0 + c * cw + mm(3), ty + r * ch + mm(4), 4, s, x0);
  }
  // Rows are padded to whole bytes, the leftmost pixel is the high bit and 1 is white. Pixel 10 of
  // a row is bit 0x20 of byte 1; padding bits stay white.
  std::vector<uint8_t> bits() const {
    const int32_t bpl = (w + 7) / 8;
    std::vector<uint8_t> b(size_t(bpl) * h, 0xFF);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (kind[size_t(y) * w + x]) b[size_t(y) * bpl + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
    return b;
  }
};

struct Case {
  int32_t dpi, thickness;
  double degrees;
};

class SyntheticForm : public ::testing::TestWithParam<Case> {};

TEST_P(SyntheticForm, LinesGoTextStays) {
  const Case k = GetParam();
  Form f(k.dpi);
  f.draw(k.thickness, k.degrees);
  const std::vector<uint8_t> src = f.bits();
  const int32_t bpl = (f.w + 7) / 8;
  std::vector<uint8_t> out(src.size());
  // FLRmain gets the test's own buffer, and the loop below reads it with the row length of the
  // source.
  uint8_t *dst = out.data();
  uint16_t stride = 0;
  ASSERT_EQ(FLRmain(src.data(), f.w, f.h, bpl, uint16_t(k.dpi), &dst, &stride, 3, -1), 0);
  int64_t lines = 0, gone = 0, text = 0, kept = 0;
  for (int32_t y = 0; y < f.h; ++y)
    for (int32_t x = 0; x < f.w; ++x) {
      const uint8_t kd = f.kind[size_t(y) * f.w + x];
      const bool black = !(out[size_t(y) * bpl + x / 8] & (0x80 >> (x % 8)));
      if (kd == 1) {
        ++lines;
        gone += !black;
      } else if (kd == 2) {
        ++text;
        kept += black;
      }
    }
  // Without line or text pixels the percentage checks would hold as 0 >= 0 and prove nothing.
  ASSERT_GT(lines, 0);
  ASSERT_GT(text, 0);
  // Whole-number form of a percentage: of 1000 line pixels at least 950 must be gone, while text
  // may lose 1 in 100.
  EXPECT_GE(gone * 100, lines * 95) << gone << " of " << lines << " line pixels erased";
  EXPECT_GE(kept * 100, text * 99) << kept << " of " << text << " text pixels kept";
}

// Covers straight pages with lines of 1 to 8 pixels, and skews in both directions up to 2 degrees,
// at three resolutions.
INSTANTIATE_TEST_SUITE_P(Pages, SyntheticForm,
                         ::testing::Values(Case{300, 1, 0}, Case{300, 3, 0}, Case{300, 8, 0}, Case{300, 3, 1.5},
                                           Case{300, 2, -2}, Case{200, 2, 0}, Case{200, 4, 1}, Case{600, 3, 0},
                                           Case{600, 6, -1}));

}  // namespace
