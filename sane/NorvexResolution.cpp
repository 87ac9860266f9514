// Resolution change: reduction by line and pixel weights in millionths, enlargement by
// bilinear interpolation.
#include <cmath>
#include <cstdint>
#include <new>
#include <cstring>
#include <vector>

#include "NorvexDebug.h"
#include "NorvexFrameFormat.h"
#include "NorvexImageOps.h"

namespace {

// One whole source line or pixel; the reduction keeps its weights as integers in this unit, so
// blending divides by it at the end.
constexpr int64_t kWhole = 1000000;

// Writes `target` lines to dest; false when the scratch memory is not there (the page is
// then left as it was). The scratch state is local to the call.
bool reduce(const unsigned char *src, unsigned char *dest, uint64_t w, uint64_t h, uint64_t stride, unsigned bits,
            uint64_t target, uint64_t w2) {
  std::vector<int64_t> table;
  std::vector<unsigned char> cur, prev;
  try {
    table.assign(size_t(h + 10), kWhole);
    cur.assign(size_t(stride), 0);
    prev.assign(size_t(stride), 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  const int64_t step = h > 1 ? int64_t(double(int64_t(target) - 1) * double(kWhole) / double(h - 1)) : 0;
  for (uint64_t i = 1; i + 1 < h; ++i) {
    int64_t e = table[size_t(i - 1)] + step;
    // The entry before has already paid for an output line, so just its remainder is carried on.
    if (e > kWhole) e = step + table[size_t(i - 1)] % kWhole;
    table[size_t(i)] = e;
  }
  // Vertical pass.
  uint64_t emitted = 0;
  std::memcpy(cur.data(), src, size_t(stride));
  prev = cur;
  for (uint64_t y = 0; y < h; ++y) {
    int64_t e = table[size_t(y)];
    while (e >= kWhole && emitted < target) {
      // What is left above one whole is the share of the previous line in the blend; 1333332 gives
      // about a third to prev and two thirds to cur.
      e -= kWhole;
      unsigned char *out = dest + emitted * stride;
      // Packed bits cannot be averaged as bytes, so the current line is taken whole.
      if (bits == 1) {
        std::memcpy(out, cur.data(), size_t(stride));
      } else {
        for (uint64_t i = 0; i < stride; ++i)
          out[i] = static_cast<unsigned char>((cur[size_t(i)] * (kWhole - e) + prev[size_t(i)] * e) / kWhole);
      }
      ++emitted;
    }
    prev.swap(cur);
    if (y + 1 < h) std::memcpy(cur.data(), src + (y + 1) * stride, size_t(stride));
  }
  if (emitted == 0 && target > 0) std::memcpy(dest, prev.data(), size_t(stride)), emitted = 1;
  // Lines the weights fell short of repeat the last one, so the page fills its description.
  for (; emitted < target; ++emitted) std::memcpy(dest + emitted * stride, dest + (emitted - 1) * stride, size_t(stride));
  // Horizontal pass, packing the lines in place.
  const uint64_t outStride = PackedRowBytes(w2, bits);
  std::vector<unsigned char> line(static_cast<size_t>(stride));
  for (uint64_t y = 0; y < target; ++y) {
    // Packed output overlaps the line being read (at y = 0 both start at the same byte), so the
    // line is copied out first.
    std::memcpy(line.data(), dest + y * stride, size_t(stride));
    unsigned char *out = dest + y * outStride;
    if (bits == 1) {
      std::memset(out, 0, size_t(outStride));
      for (uint64_t i = 0; i < w2; ++i) {
        // Nearest pixel to the left: w = 5 and w2 = 3 take source pixels 0, 1 and 3.
        const uint64_t sx = uint64_t(double(i) * double(w) / double(w2));
        if (PackedBitAt(line.data(), sx < w ? sx : w - 1)) out[i >> 3] |= static_cast<unsigned char>(0x80u >> (i & 7));
      }
      // Sets the padding bits after the last pixel; w2 = 11 leaves five, mask 0x1F.
      if (w2 & 7) out[w2 >> 3] |= static_cast<unsigned char>(0xFFu >> (w2 & 7));
      continue;
    }
    const unsigned s = bits / 8;
    const int64_t wstep = int64_t(float(w2) * float(kWhole) / float(w));
    for (unsigned c = 0; c < s; ++c) out[c] = line[c];
    // The accumulator gains wstep per source pixel and pays one whole per output pixel. With w = 4
    // and w2 = 3, wstep is 750000: pixel 1 is half of source 2 and half of source 1, pixel 2 is
    // three quarters of source 3 and a quarter of source 2.
    int64_t a = wstep;
    uint64_t r = 1, done = 1;
    while (done < w2) {
      if (a > kWhole - 1) {
        // Rounding in wstep can ask for a pixel beyond the row; the last one is used instead.
        const uint64_t rr = r < w ? r : w - 1;
        for (unsigned c = 0; c < s; ++c)
          out[done * s + c] = static_cast<unsigned char>(
              ((2 * kWhole - a) * line[size_t(rr * s + c)] + (a - kWhole) * line[size_t((rr - 1) * s + c)]) / kWhole);
        a -= kWhole;
        ++done;
      } else {
        a += wstep;
        ++r;
      }
    }
  }
  return true;
}

// Maps the first and last output lines onto the first and last source lines and mixes the four
// surrounding pixels. Source lines are still read after output is written, so src and dest must
// not overlap.
void enlarge(const unsigned char *src, unsigned char *dest, uint64_t w, uint64_t h, uint64_t stride, unsigned bits,
             uint64_t w2, uint64_t h2) {
  auto frac = [](double v, uint64_t &whole) {
    whole = uint64_t(std::floor(v));
    const double f = v - double(whole);
    return f < 0 ? 0.0 : f > 1 ? 1.0 : f;
  };
  if (bits == 1) {
    // Bilevel rows are worked in whole bytes: w = 20 and w2 = 41 stretch 16 source columns over 48
    // output bits.
    const uint64_t w8 = w - w % 8, u = (w2 + 7) / 8;
    for (uint64_t y = 0; y < h2; ++y) {
      uint64_t r;
      const double fy = frac(h2 > 1 ? double(y) / double(h2 - 1) * double(h - 1) : 0.0, r);
      unsigned char *out = dest + y * u;
      std::memset(out, 0, size_t(u));
      if (w8 == 0) continue;
      for (uint64_t i = 0; i < 8 * u; ++i) {
        uint64_t j;
        const double fx = frac(double(i) / double(8 * u - 1) * double(w8 - 1), j);
        auto P = [&](uint64_t yy, uint64_t xx) { return PackedBitAt(src + yy * stride, xx) ? 1.0 : 0.0; };
        double v = (1 - fx) * (1 - fy) * P(r, j);
        if (j + 1 < w8) v += (1 - fy) * fx * P(r, j + 1);
        if (r + 1 < h) v += (1 - fx) * fy * P(r + 1, j);
        if (j + 1 < w8 && r + 1 < h) v += fx * fy * P(r + 1, j + 1);
        // A bit is set when set neighbours hold more than half the weight; an exact half stays
        // clear.
        if (v > 0.5) out[i >> 3] |= static_cast<unsigned char>(0x80u >> (i & 7));
      }
    }
    return;
  }
  const unsigned s = bits / 8;
  for (uint64_t y = 0; y < h2; ++y) {
    uint64_t r;
    const double fy = frac(h2 > 1 ? double(y) / double(h2 - 1) * double(h - 1) : 0.0, r);
    unsigned char *out = dest + y * w2 * s;
    for (uint64_t x = 0; x < w2; ++x) {
      uint64_t c;
      const double fx = frac(w2 > 1 ? double(x) / double(w2 - 1) * double(w - 1) : 0.0, c);
      for (unsigned ch = 0; ch < s; ++ch) {
        auto P = [&](uint64_t yy, uint64_t xx) { return double(src[yy * stride + xx * s + ch]); };
        double v = (1 - fx) * (1 - fy) * P(r, c);
        // On the last column or line the neighbour would lie outside the page, and its weight
        // there is zero.
        if (c + 1 < w) v += (1 - fy) * fx * P(r, c + 1);
        if (r + 1 < h) v += (1 - fx) * fy * P(r + 1, c);
        if (c + 1 < w && r + 1 < h) v += fx * fy * P(r + 1, c + 1);
        // Values are cut down, not rounded, except near the ends, where a sum just under 255 would
        // otherwise drop to 254.
        out[x * s + ch] = v >= 254.5 ? 255 : v <= 0.5 ? 0 : static_cast<unsigned char>(std::floor(v));
      }
    }
  }
}

}  // namespace

void AlterImageResolution(const unsigned char *pSrc, unsigned char *pDest, Image_Info *info, int nDestRes) {
  DBG(5, "=>AlterImageResolution(), Src : %u, Dest : %d", unsigned(info->Resolution), nDestRes);
  if (nDestRes <= 0 || info->Resolution == 0 || uint64_t(nDestRes) == info->Resolution || (info->BitsPerPixel != 1 && info->BitsPerPixel != 8 && info->BitsPerPixel != 24)) {
    // Nothing to convert: the page and its line length stay as they are.
    if (nDestRes > 0) info->Resolution = WORD(nDestRes);
    return;
  }
  const uint64_t D = uint64_t(nDestRes);
  // Sizes round down: 2551 px from 300 to 200 dpi gives 1700. The 64-bit product cannot overflow.
  const uint64_t w2 = D * info->Width / info->Resolution, h2 = D * info->Height / info->Resolution;
  if (info->Width == 0 || info->Height == 0) return;
  if (D < info->Resolution) {
    if (!reduce(pSrc, pDest, info->Width, info->Height, info->BytesPerLine, info->BitsPerPixel, h2, w2)) return;  // unconverted, description kept
  } else {
    enlarge(pSrc, pDest, info->Width, info->Height, info->BytesPerLine, info->BitsPerPixel, w2, h2);
  }
  info->Width = DWORD(w2);
  info->Height = DWORD(h2);
  // The new rows are packed, so the source's line length no longer applies.
  info->BytesPerLine = DWORD(PackedRowBytes(w2, info->BitsPerPixel));
  info->Resolution = WORD(D);
}
