// bench_formlines: FLRmain (one thread) on an A4 300 dpi form page (framed
// fields, a table, rules, text-sized blobs, some touching the lines) against
// leptonica: horizontal and vertical 8 mm brick openings, OR, subtracted from
// the page. Prints milliseconds per page and the ratio (goal: at most 4).
#include <allheaders.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "formlines/FLRMain.h"
#include "core/PMMemory.h"

namespace {

constexpr int kW = 2480, kH = 3508, kDpi = 300;

// The page with one byte per pixel, 1 for black, so that drawing needs no bit masks. main packs it
// for each library in that library's own polarity.
struct Bits {
  std::vector<uint8_t> black = std::vector<uint8_t>(size_t(kW) * kH, 0);
  // Both corners are included and clipped to the page: box(200, y, 2280, y + 2) blackens 3 rows of
  // 2081 pixels.
  void box(int x0, int y0, int x1, int y1) {
    for (int y = std::max(y0, 0); y <= std::min(y1, kH - 1); ++y)
      for (int x = std::max(x0, 0); x <= std::min(x1, kW - 1); ++x) black[size_t(y) * kW + x] = 1;
  }
};

Bits formPage() {
  Bits b;
  // The fixed seed gives the same page in every run, so times can be compared between runs.
  std::mt19937 rng(7);
  auto text = [&](int x0, int y0, int x1) {  // a line of letter-sized blobs
    // Each blob is 17 pixels wide and the step is 26 to 31, which leaves gaps of 9 to 14 white
    // pixels.
    for (int x = x0; x + 20 < x1; x += 26 + int(rng() % 6)) {
      const int h = 20 + int(rng() % 14);
      b.box(x, y0 + 34 - h, x + 3, y0 + 34);
      b.box(x, y0 + 34 - h, x + 16, y0 + 37 - h);
      b.box(x + 13, y0 + 18, x + 16, y0 + 34);
    }
  };
  for (int f = 0; f < 8; ++f) {  // framed fields
    const int y = 200 + f * 220;
    b.box(200, y, 2280, y + 2);
    b.box(200, y + 150, 2280, y + 152);
    b.box(200, y, 202, y + 152);
    b.box(2278, y, 2280, y + 152);
    text(240, y + 60, 1800);
  }
  for (int r = 0; r <= 8; ++r) b.box(200, 2000 + r * 120, 2280, 2001 + r * 120);  // a table
  for (int c = 0; c <= 4; ++c) b.box(200 + c * 520, 2000, 201 + c * 520, 2960);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 4; ++c) text(230 + c * 520, 2030 + r * 120, 200 + (c + 1) * 520 - 30);
  for (int u = 0; u < 4; ++u) {  // underlined text
    // The blobs end 34 rows below their start, at row 3048 for u = 0, and the rule begins at row
    // 3050.
    text(300, 3050 + u * 100 - 36, 1500);
    b.box(280, 3050 + u * 100, 1600, 3051 + u * 100);
  }
  return b;
}

double ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main() {
  const Bits page = formPage();
  const int bpl = (kW + 7) / 8;
  std::vector<uint8_t> lib(size_t(bpl) * kH, 0xFF);  // 1 = white
  PIX *pix = pixCreate(kW, kH, 1);                   // 1 = black
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (page.black[size_t(y) * kW + x]) {
        // White is 1 here, so a black pixel clears its bit, leftmost pixel in the highest bit: x =
        // 10 clears 0x20 in byte 1.
        lib[size_t(y) * bpl + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
        pixSetPixel(pix, x, y, 1);
      }
  // 8 mm is 80 tenths of a millimetre and an inch is 254 of them, so 80 * 300 / 254 gives 94
  // pixels.
  const int brick = 80 * kDpi / 254;
  // The fastest of five rounds counts on each side, which keeps passing load on the machine out of
  // the ratio.
  double ours = 1e9, theirs = 1e9;
  std::vector<uint8_t> out(lib.size());
  for (int round = 0; round < 5; ++round) {
    uint8_t *dst = out.data();
    uint16_t stride = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int r = FLRmain(lib.data(), kW, kH, bpl, kDpi, &dst, &stride, 3, -1);
    const auto t1 = std::chrono::steady_clock::now();
    if (r != 0) {
      std::fprintf(stderr, "FLRmain failed: %d\n", r);
      return 1;
    }
    ours = std::min(ours, ms(t0, t1));
    const auto t2 = std::chrono::steady_clock::now();
    // Opening with a 94 x 1 brick keeps only horizontal runs of at least 94 pixels, and the 1 x 94
    // brick does the same for columns. Blobs 17 wide and at most 34 tall therefore drop out of the
    // line mask unless they join something longer.
    PIX *h = pixOpenBrick(nullptr, pix, brick, 1);
    PIX *v = pixOpenBrick(nullptr, pix, 1, brick);
    PIX *lines = pixOr(nullptr, h, v);
    PIX *rest = pixSubtract(nullptr, pix, lines);
    const auto t3 = std::chrono::steady_clock::now();
    theirs = std::min(theirs, ms(t2, t3));
    pixDestroy(&h);
    pixDestroy(&v);
    pixDestroy(&lines);
    pixDestroy(&rest);
  }
  pixDestroy(&pix);
  // Counts clear bits, as black is 0 in these buffers.
  auto blackBits = [&](const std::vector<uint8_t> &v) {
    long n = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) n += !(v[size_t(y) * bpl + x / 8] & (0x80 >> (x % 8)));
    return n;
  };
  std::printf("black pixels: page %ld, after removal %ld\n", blackBits(lib), blackBits(out));
  std::printf("FLRmain: %.1f ms per page\nleptonica: %.1f ms per page\nratio: %.2f\n", ours, theirs, ours / theirs);
  return 0;
}
