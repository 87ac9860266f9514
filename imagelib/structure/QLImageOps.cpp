// Small image and point operations of the structure toolkit.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "structure/QLImageProcess.h"
#include "structure/QLMemory.h"
#include "core/PMMemory.h"
#include "toolkit/COMNumeric.h"

namespace {

// *out allocated (zeroed) when NULL; -4 for a size beyond 32 bits, -2.
int32_t obtainOutput(int32_t pool, uint8_t **out, uint64_t size, QLOwnerKey key) {
  // A buffer supplied by the caller is taken as it is: not cleared, and its size not checked. It
  // must be large enough, and what it holds stays wherever an operation writes nothing.
  if (*out) return QL_SUCCESS;
  if (size > UINT32_MAX) return QL_PARAERROR;
  // Asks for at least one byte, so that an empty size still gives a real block.
  const uint32_t n = uint32_t(size ? size : 1);
  // The key chooses the allocator, and the block has to be released the same way.
  void *p = key == QL_KEY_UNTRACKED ? AllocateMemory(nullptr, n, QL_ALLOC_ZERO)
                                    : QLAllocate(pool, nullptr, n, QL_ALLOC_ZERO, key, __LINE__, __FILE__);
  if (!p) return QL_LOWMEMORY;
  *out = static_cast<uint8_t *>(p);
  return QL_SUCCESS;
}

// out is the address of the caller's pointer; the pointer itself may be NULL, which asks for an
// allocation.
bool badImage(const uint8_t *image, uint8_t **out, int32_t width, int32_t height) {
  return !image || !out || width < 1 || height < 1;
}

// The range operations: a pixel counts when hit(v) holds.
template <class Hit>
int32_t markRange(int32_t pool, const uint8_t *img, uint8_t **out, int32_t w, int32_t h, uint8_t mark,
                  const int32_t *mask, int32_t size, QLOwnerKey key, Hit hit) {
  // Two rows and two columns are the least the corner rules below can read.
  if (badImage(img, out, w, h) || w < 2 || h < 2 || !mask || size < 1) return QL_PARAERROR;
  const int32_t r0 = obtainOutput(pool, out, uint64_t(w) * h, key);
  if (r0 != QL_SUCCESS) return r0;
  // Only marks are written and img is read throughout, so the two must be separate buffers: a mark
  // written into img would be seen by later windows.
  uint8_t *o = *out;
  auto at = [&](int32_t r, int32_t c) { return hit(img[int64_t(r) * w + c]); };
  // The window starts t above and left of the pixel. Size 3 gives t = 1 and offsets -1 to 1; size
  // 4 gives t = 2 and offsets -2 to 1. When the mask is larger than the image, this loop has no
  // pixels and just the border rules apply.
  const int32_t t = size / 2;
  for (int32_t r = t; r < h - t; ++r)
    for (int32_t c = t; c < w - t; ++c) {
      bool found = false;
      // One hit under a non-zero mask entry decides the pixel, so both loops stop there.
      for (int32_t i = 0; i < size && !found; ++i)
        for (int32_t j = 0; j < size; ++j) {
          const int32_t rr = r - t + i, cc = c - t + j;
          if (mask[i * size + j] && rr < h && cc < w && at(rr, cc)) {
            found = true;
            break;
          }
        }
      if (found) o[int64_t(r) * w + c] = mark;
    }
  auto put = [&](int32_t r, int32_t c, bool on) {
    if (on) o[int64_t(r) * w + c] = mark;
  };
  // Corners ignore the mask. They look at their three neighbours and not at the corner pixel
  // itself.
  put(0, 0, at(0, 1) || at(1, 0) || at(1, 1));
  put(0, w - 1, at(0, w - 2) || at(1, w - 2) || at(1, w - 1));
  put(h - 1, 0, at(h - 2, 0) || at(h - 2, 1) || at(h - 1, 1));
  put(h - 1, w - 1, at(h - 2, w - 2) || at(h - 2, w - 1) || at(h - 1, w - 2));
  // Both ends of the row and column ranges are included.
  auto any = [&](int32_t r0_, int32_t r1, int32_t c0, int32_t c1) {
    for (int32_t r = r0_; r <= r1; ++r)
      for (int32_t c = c0; c <= c1; ++c)
        if (at(r, c)) return true;
    return false;
  };
  // Pixels on the top and bottom edges ignore the mask as well: any hit in the 2 x 3 block around
  // them, their own value included, marks them. The corners are left out.
  for (int32_t c = 1; c + 1 < w; ++c) {
    put(0, c, any(0, 1, c - 1, c + 1));
    put(h - 1, c, any(h - 2, h - 1, c - 1, c + 1));
  }
  // The same for the left and right edges, with blocks of 3 rows and 2 columns.
  for (int32_t r = 1; r + 1 < h; ++r) {
    put(r, 0, any(r - 1, r + 1, 0, 1));
    put(r, w - 1, any(r - 1, r + 1, w - 2, w - 1));
  }
  return QL_SUCCESS;
}

}  // namespace

int32_t QLRotatePoints(int32_t pool, const ContourPoint *points, int32_t count, double **rotated, QLOwnerKey key,
                       double degrees) {
  if (!rotated || count < 0) return QL_PARAERROR;
  // An empty set is answered before points is checked, so NULL points are allowed with count 0.
  if (count == 0) return QL_NOTHING;
  if (!points) return QL_PARAERROR;
  if (!*rotated) {
    // Two doubles for each point. A buffer supplied by the caller must have room for 2 x count
    // doubles.
    const uint64_t bytes = uint64_t(count) * 16;
    if (bytes > UINT32_MAX) return QL_PARAERROR;
    *rotated = static_cast<double *>(
        key == QL_KEY_UNTRACKED ? AllocateMemory(nullptr, uint32_t(bytes), QL_ALLOC_ZERO)
                                : QLAllocate(pool, nullptr, uint32_t(bytes), QL_ALLOC_ZERO, key, __LINE__, __FILE__));
    if (!*rotated) return QL_LOWMEMORY;
  }
  const double c = CosDegree(degrees), s = SinDegree(degrees);
  double *o = *rotated;
  for (int32_t i = 0; i < count; ++i) {
    const double x = points[i].x, y = points[i].y;
    // Rotates about the origin and stores x and y in turn, unrounded. With c = 0 and s = 1, the
    // point (3, 1) becomes (-1, 3).
    o[2 * i] = x * c - y * s;
    o[2 * i + 1] = x * s + y * c;
  }
  return QL_SUCCESS;
}

// A pixel is marked when a value within low..high, both included, lies under the mask. mark is cut
// to its low 8 bits.
int32_t QLDilateRange(int32_t pool, const uint8_t *image, uint8_t **out, int32_t width, int32_t height,
                      QLValueRange range, int32_t mark, const int32_t *mask, int32_t maskSize, QLOwnerKey key) {
  return markRange(pool, image, out, width, height, uint8_t(mark), mask, maskSize, key,
                   [=](uint8_t v) { return v >= range.low && v <= range.high; });
}

// Erosion by marking: a pixel becomes 255 as soon as a value outside low..high lies under the
// mask, so what stays unmarked in a fresh output is the eroded range.
int32_t QLErodeRange(int32_t pool, const uint8_t *image, uint8_t **out, int32_t width, int32_t height, uint8_t low,
                     uint8_t high, const int32_t *mask, int32_t maskSize, QLOwnerKey key) {
  return markRange(pool, image, out, width, height, 255, mask, maskSize, key,
                   [=](uint8_t v) { return v < low || v > high; });
}

int32_t QLGrayRangeToBW(int32_t pool, uint8_t **out, int32_t *bytesPerLine, const uint8_t *image, int32_t width,
                        int32_t height, int32_t low, int32_t high, QLOwnerKey key) {
  // Rows are rounded up to whole bytes: width 10 gives 2. The sum is made in 64 bits so that a
  // width near the int32 limit does not overflow.
  const int32_t bpl = width > 0 ? int32_t((int64_t(width) + 7) / 8) : 0;
  // Stored before the arguments are checked, so the caller gets the row size even when the call is
  // refused; it is 0 for a width below 1.
  if (bytesPerLine) *bytesPerLine = bpl;
  if (!out || !image || width < 1 || height < 1) return QL_PARAERROR;
  const int32_t r = obtainOutput(pool, out, uint64_t(bpl) * height, key);
  if (r != QL_SUCCESS) return r;
  bool in[256];
  // Built once for the 256 byte values, so each pixel needs a lookup only. low and high may lie
  // outside 0..255.
  for (int v = 0; v < 256; ++v) in[v] = v >= low && v <= high;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *src = image + int64_t(y) * width;
    uint8_t *row = *out + int64_t(y) * bpl;
    for (int32_t i = 0; i < bpl; ++i) {
      // The last byte may be partly used. Width 10: byte 0 takes 8 pixels, byte 1 takes 10 % 8 = 2
      // and leaves its low six bits 0.
      const int32_t n = (i + 1) * 8 <= width ? 8 : width % 8;
      unsigned byte = 0;
      // The leftmost pixel goes to the highest bit, and a pixel in the range becomes 1.
      for (int32_t b = 0; b < n; ++b) byte |= unsigned(in[src[8 * i + b]]) << (7 - b);
      // Each byte is assigned whole, so old contents of a supplied buffer do not show through.
      row[i] = uint8_t(byte);
    }
  }
  return QL_SUCCESS;
}

namespace {

// Shared by the two cross gradients, which differ in their test alone.
template <class Test>
int32_t crossMarks(int32_t pool, const uint8_t *img, uint8_t **out, int32_t w, int32_t h, QLOwnerKey key, Test test) {
  if (badImage(img, out, w, h)) return QL_PARAERROR;
  const int32_t r = obtainOutput(pool, out, uint64_t(w) * h, key);
  if (r != QL_SUCCESS) return r;
  // The 2 x 2 window reaches one pixel right and down, so the last row and column are never
  // marked; an image of one row or column gets no marks.
  for (int32_t y = 0; y + 1 < h; ++y)
    for (int32_t x = 0; x + 1 < w; ++x) {
      const int64_t i = int64_t(y) * w + x;
      const int p = img[i], right = img[i + 1], lower = img[i + w], diag = img[i + w + 1];
      // Three differences of pixel pairs: upper against lower, left against right, and one
      // diagonal against the other; one that passes is enough. With 200 200 above 50 50 they are
      // 300, 0 and 0. The largest possible value is 510.
      if (test(std::abs(p + right - diag - lower)) || test(std::abs(p + lower - right - diag)) ||
          test(std::abs(p + diag - right - lower)))
        (*out)[i] = 255;
    }
  return QL_SUCCESS;
}

// Marks inner pixels whose response(window) exceeds the threshold.
template <class Response>
int32_t innerMarks(int32_t pool, const uint8_t *img, uint8_t **out, int32_t w, int32_t h, QLOwnerKey key,
                   int32_t border, Response response) {
  // border is the distance the response reads around its pixel. Pixels closer to an edge than that
  // are not visited, and an image too small to have inner pixels still succeeds.
  if (badImage(img, out, w, h)) return QL_PARAERROR;
  const int32_t r = obtainOutput(pool, out, uint64_t(w) * h, key);
  if (r != QL_SUCCESS) return r;
  for (int32_t y = border; y + border < h; ++y)
    for (int32_t x = border; x + border < w; ++x)
      if (response(img + int64_t(y) * w + x)) (*out)[int64_t(y) * w + x] = 255;
  return QL_SUCCESS;
}

}  // namespace

// Both limits are included, so strong edges above high can be left out.
int32_t QLCrossGradientRange(int32_t pool, const uint8_t *image, uint8_t **out, int32_t width, int32_t height,
                             int32_t low, int32_t high, QLOwnerKey key) {
  return crossMarks(pool, image, out, width, height, key, [=](int v) { return v >= low && v <= high; });
}

// A threshold of 0 or less marks every pixel that has a full window.
int32_t QLCrossGradient(int32_t pool, const uint8_t *image, uint8_t **out, int32_t width, int32_t height,
                        int32_t threshold, QLOwnerKey key) {
  return crossMarks(pool, image, out, width, height, key, [=](int v) { return v >= threshold; });
}

int32_t QLSobelEdges(int32_t pool, const uint8_t *image, uint8_t **out, int32_t width, int32_t height,
                     int16_t threshold, QLOwnerKey key) {
  // Signed and 64 bits wide, so that -w is a valid negative offset to the row above.
  const int64_t w = width;
  return innerMarks(pool, image, out, width, height, key, 1, [=](const uint8_t *p) {
    // Upper row minus lower row with weights 1 2 1. The result lies within -1020..1020 and fits 16
    // bits.
    const int16_t gy = int16_t((p[-w - 1] + 2 * p[-w] + p[-w + 1]) - (p[w - 1] + 2 * p[w] + p[w + 1]));
    // Left column minus right column. With 0 on the left and 100 on the right it is -400 while gy
    // is 0, so the pixel is marked for a threshold of 399 but not for 400.
    const int16_t gx = int16_t((p[-w - 1] + 2 * p[-1] + p[w - 1]) - (p[-w + 1] + 2 * p[1] + p[w + 1]));
    return std::abs(gx) + std::abs(gy) > threshold;
  });
}

// Applies the kernel and its transpose to the same window and compares the sum of both magnitudes
// with the limit. One set of nine coefficients therefore covers both directions.
int32_t QLKernelEdges3x3(int32_t pool, const uint8_t *image, uint8_t **out, int32_t width, int32_t height,
                         const int16_t k[9], int16_t threshold, int32_t factor, QLOwnerKey key) {
  if (!k) return QL_PARAERROR;
  const int64_t w = width;
  // Multiplied in 64 bits, as a threshold times a large factor can exceed 32.
  const int64_t limit = factor != 1 ? int64_t(threshold) * factor : threshold;
  return innerMarks(pool, image, out, width, height, key, 1, [=](const uint8_t *p) {
    int a = 0, b = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const int v = p[(i - 1) * w + (j - 1)];
        a += k[i * 3 + j] * v;
        // Swapping i and j reads the kernel by columns, which gives its transpose.
        b += k[j * 3 + i] * v;
      }
    // The responses are compared as 16-bit values. Coefficients whose magnitudes add up to at most
    // 128 stay in range, since 128 x 255 = 32640.
    return std::abs(int16_t(a)) + std::abs(int16_t(b)) > limit;
  });
}

// Uses one response without a transpose, so a kernel that looks in one direction finds edges of
// that direction.
int32_t QLKernelEdges2x2(int32_t pool, const uint8_t *image, uint8_t **out, int32_t width, int32_t height,
                         const int16_t k[4], int16_t threshold, int32_t factor, QLOwnerKey key) {
  if (!k || height < 2 || width < 2) return QL_PARAERROR;
  const int64_t w = width;
  const int64_t limit = factor != 1 ? int64_t(threshold) * factor : threshold;
  // The 2 x 2 window reaches right and down: every pixel but the last row and column.
  if (badImage(image, out, width, height)) return QL_PARAERROR;
  const int32_t r = obtainOutput(pool, out, uint64_t(width) * height, key);
  if (r != QL_SUCCESS) return r;
  for (int32_t y = 0; y + 1 < height; ++y)
    for (int32_t x = 0; x + 1 < width; ++x) {
      const uint8_t *p = image + y * w + x;
      // The coefficients are in reading order: pixel, right, below, diagonal.
      const int16_t v = int16_t(k[0] * p[0] + k[1] * p[1] + k[2] * p[w] + k[3] * p[w + 1]);
      if (std::abs(v) > limit) (*out)[y * w + x] = 255;
    }
  return QL_SUCCESS;
}

int32_t QLBWToRGB(int32_t pool, QLImage *src, QLImage *dst, int32_t dstBytesPerLine, int32_t flag) {
  // Rows of dst need 3 bytes a pixel and may be longer; rows of src must hold at least one bit a
  // pixel.
  if (!src || !dst || !src->data || src->width < 1 || src->height < 1 || dstBytesPerLine < 3 * int64_t(src->width) ||
      src->bytesPerLine < (int64_t(src->width) + 7) / 8)
    return QL_PARAERROR;
  const uint64_t size = uint64_t(dstBytesPerLine) * src->height;
  if (size > UINT32_MAX) return QL_PARAERROR;
  void *p;
  // The record's mode decides how its present block is resized. Modes other than these two are
  // refused with dst unchanged.
  if (dst->mode == QL_MODE_TRACKED)
    p = QLAllocate(pool, dst->data, uint32_t(size), 0, dst->owner, __LINE__, __FILE__);
  else if (dst->mode == QL_MODE_HEAP)
    p = AllocateMemory(dst->data, uint32_t(size), 0);
  else
    return QL_NODATA;
  // The fields of dst are written after this point, so a failed allocation leaves the record's
  // description as it was.
  if (!p) return QL_LOWMEMORY;
  dst->data = static_cast<uint8_t *>(p);
  dst->width = src->width;
  dst->height = src->height;
  dst->xResolution = src->xResolution;
  dst->yResolution = src->yResolution;
  dst->bitsPerPixel = 24;
  dst->bytesPerLine = dstBytesPerLine;
  // The block was not requested zeroed and may hold old data. Pixels whose bit is 0 and the
  // padding of each row rely on this for their 0.
  memset(p, 0, size);
  const int32_t used = (src->width + 7) / 8;
  for (int32_t y = 0; y < src->height; ++y) {
    uint8_t *in = src->data + int64_t(y) * src->bytesPerLine;
    // Inverts the source image itself, and it stays inverted after the call. The bits that were 0
    // are then the ones drawn, and a second call with flag 0 would turn the source back.
    if (flag == 0)
      for (int32_t i = 0; i < used; ++i) in[i] = uint8_t(~in[i]);
    uint8_t *o = dst->data + int64_t(y) * dstBytesPerLine;
    for (int32_t x = 0; x < src->width; ++x)
      if (in[x / 8] & (0x80 >> (x % 8))) memset(o + 3 * x, 128, 3);
  }
  return QL_SUCCESS;
}

// Works in place. A value equal to the threshold counts as low, so 255 makes everything low, and a
// negative threshold makes everything high.
int32_t QLThresholdToValues(uint8_t *buffer, int32_t count, int16_t threshold, uint8_t lowValue, uint8_t highValue) {
  if (!buffer || count < 0) return QL_PARAERROR;
  for (int32_t i = 0; i < count; ++i) buffer[i] = buffer[i] > threshold ? highValue : lowValue;
  return QL_SUCCESS;
}

int32_t QLHistogram256(int32_t pool, const uint8_t *block, int32_t count, int32_t **counts, int32_t countsBytes,
                       int32_t kind, QLOwnerKey key) {
  if (!block || !counts || count < 0) return QL_PARAERROR;
  // Kind 1 allocates the 256 counters of 4 bytes if *counts is NULL. An array that is already
  // there is not cleared, so the new counts are added to it.
  if (kind == 1) {
    auto **slot = reinterpret_cast<uint8_t **>(counts);
    const int32_t r = obtainOutput(pool, slot, 1024, key);
    if (r != QL_SUCCESS) return r;
  } else if (kind == 2 || kind == 4) {
    // Kinds 2 and 4 work in the caller's array, which must have room for all 256 counters and
    // starts from 0.
    if (!*counts) return QL_PARAERROR;
    if (countsBytes < 1024) return QL_TOOSMALL;
    memset(*counts, 0, 1024);
  } else {
    return QL_PARAERROR;
  }
  for (int32_t i = 0; i < count; ++i) ++(*counts)[block[i]];
  return QL_SUCCESS;
}

int32_t QLRGBToGrayWeighted(int32_t pool, const uint8_t *rgb, int32_t width, int32_t height, QLRGBWeights weights,
                            uint8_t **out, int32_t *outSize, int32_t kind, QLOwnerKey key) {
  // With no negative weight and a sum above 0, the division is defined and the result stays within
  // 0..255.
  if (!rgb || !out || width < 1 || height < 1 || weights.first < 0 || weights.second < 0 || weights.third < 0 ||
      weights.first + int64_t(weights.second) + weights.third == 0)
    return QL_PARAERROR;
  const uint64_t size = uint64_t(width) * height;
  // The size is reported through an int32.
  if (size > INT32_MAX) return QL_PARAERROR;
  // For kind 1 outSize is optional and receives the size. For kinds 2 and 4 it is required and
  // gives the room in *out, which must cover one byte a pixel.
  if (kind == 1) {
    const int32_t r = obtainOutput(pool, out, size, key);
    if (r != QL_SUCCESS) return r;
    if (outSize) *outSize = int32_t(size);
  } else if (kind == 2 || kind == 4) {
    if (!*out) return QL_PARAERROR;
    if (!outSize || *outSize < int64_t(size)) return QL_TOOSMALL;
    memset(*out, 0, size);
  } else {
    return QL_PARAERROR;
  }
  // Adding half the sum before dividing rounds to nearest. Weights 1, 1, 1 and the pixel 10, 10,
  // 12 give (32 + 1) / 3 = 11, where plain division gives 10.
  const int64_t sum = int64_t(weights.first) + weights.second + weights.third;
  for (uint64_t i = 0; i < size; ++i) {
    const uint8_t *p = rgb + 3 * i;
    (*out)[i] = uint8_t(
        (weights.first * int64_t(p[0]) + weights.second * int64_t(p[1]) + weights.third * int64_t(p[2]) + sum / 2) /
        sum);
  }
  return QL_SUCCESS;
}

// Two sub-passes per iteration (Zhang-Suen) on a copy with a white border.
int32_t QLThin(const uint8_t *image, int32_t width, int32_t height, uint8_t **out) {
  if (!image || !out || width < 1 || height < 1) return QL_PARAERROR;
  const int64_t W = int64_t(width) + 2, H = int64_t(height) + 2;
  if (uint64_t(width) * height > UINT32_MAX) return QL_PARAERROR;
  // The border of 255 gives each image pixel eight neighbours, so the loops need no edge tests,
  // and black pixels at the page edge see white outside.
  std::vector<uint8_t> g(size_t(W * H), 255);
  for (int32_t y = 0; y < height; ++y) memcpy(&g[size_t((y + 1) * W + 1)], image + int64_t(y) * width, size_t(width));
  // Pixels are collected and erased after the scan, so that every decision in a sub-pass sees the
  // same picture. Erasing at once would make the result depend on the scan order.
  std::vector<int64_t> erase;
  for (bool changed = true; changed;) {
    changed = false;
    for (int pass = 0; pass < 2; ++pass) {
      erase.clear();
      for (int64_t y = 1; y < H - 1; ++y)
        for (int64_t x = 1; x < W - 1; ++x) {
          const int64_t i = y * W + x;
          // Only the value 0 counts as black. Other values act as white and reach the output
          // unchanged.
          if (g[size_t(i)] != 0) continue;
          // Neighbours p2..p9 clockwise from the top; 1 = black.
          const int p[8] = {g[size_t(i - W)] == 0,     g[size_t(i - W + 1)] == 0, g[size_t(i + 1)] == 0,
                            g[size_t(i + W + 1)] == 0, g[size_t(i + W)] == 0,     g[size_t(i + W - 1)] == 0,
                            g[size_t(i - 1)] == 0,     g[size_t(i - W - 1)] == 0};
          int b = 0, a = 0;
          for (int k = 0; k < 8; ++k) {
            // b counts the black neighbours; a counts the changes from white to black on the way
            // round, the last neighbour being followed by the first.
            b += p[k];
            a += !p[k] && p[(k + 1) % 8];
          }
          // Fewer than 2 neighbours means a line end or a lone pixel, more than 6 the inside of a
          // shape. With a other than 1, erasing could split the line.
          if (b < 2 || b > 6 || a != 1) continue;
          // p[0], p[2], p[4] and p[6] are top, right, bottom and left. The first sub-pass keeps
          // pixels with right and bottom black together with top or left; the second does so for
          // top and left together with right or bottom. Taking opposite sides in turn keeps the
          // line near the middle.
          const bool keep = pass == 0 ? (p[0] && p[2] && p[4]) || (p[2] && p[4] && p[6])
                                      : (p[0] && p[2] && p[6]) || (p[0] && p[4] && p[6]);
          if (!keep) erase.push_back(i);
        }
      for (int64_t i : erase) g[size_t(i)] = 255;
      // Thinning ends when neither sub-pass erased a pixel.
      changed = changed || !erase.empty();
    }
  }
  // A new output comes from the plain heap, not under an owner. A supplied one must hold width x
  // height bytes, and may be the input image, which is no longer read here.
  if (!*out) {
    *out = static_cast<uint8_t *>(AllocateMemory64(nullptr, uint64_t(width) * height, 0));
    if (!*out) return QL_LOWMEMORY;
    memset(*out, 255, uint64_t(width) * height);
  }
  for (int32_t y = 0; y < height; ++y) memcpy(*out + int64_t(y) * width, &g[size_t((y + 1) * W + 1)], size_t(width));
  return QL_SUCCESS;
}

int32_t QLProjectRange(int32_t pool, const uint8_t *image, int32_t width, int32_t height, int32_t low, int32_t high,
                       int32_t kind, int32_t **columns, int32_t **rows, QLOwnerKey key) {
  if (!image || width < 1 || height < 1 || high < 0 || high < low || low > 255) return QL_PARAERROR;
  // Bit 1 of kind asks for column counts and bit 2 for row counts; 3 gives both. An array that was
  // not asked for may be missing.
  if (((kind & 1) && !columns) || ((kind & 2) && !rows)) return QL_PARAERROR;
  bool madeColumns = false;
  // Arrays supplied by the caller are not cleared, so counts add up over several calls.
  if ((kind & 1) && !*columns) {
    const int32_t r = obtainOutput(pool, reinterpret_cast<uint8_t **>(columns), uint64_t(width) * 4, key);
    if (r != QL_SUCCESS) return r;
    madeColumns = true;
  }
  if ((kind & 2) && !*rows) {
    const int32_t r = obtainOutput(pool, reinterpret_cast<uint8_t **>(rows), uint64_t(height) * 4, key);
    if (r != QL_SUCCESS) {
      // If the rows cannot be allocated, the columns are given back only when this call made them;
      // an array from the caller stays.
      if (madeColumns) {
        // The release has to match the allocator obtainOutput() chose for this key.
        if (key == QL_KEY_UNTRACKED)
          FreeMemory(*columns);
        else
          QLFreeBlock(pool, *columns);
        *columns = nullptr;
      }
      return r;
    }
  }
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int v = image[int64_t(y) * width + x];
      // A low below 0 or a high of 256 and more leaves that side open; otherwise both limits are
      // included.
      const bool in = (low < 0 || v >= low) && (high >= 256 || v <= high);
      if (!in) continue;
      if (kind & 1) ++(*columns)[x];
      if (kind & 2) ++(*rows)[y];
    }
  return QL_SUCCESS;
}
