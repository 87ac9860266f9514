// Quarter and half turns and the two resizers, each with an optional change
// of pixel layout. Layout pairs are resolved once per call into a template
// instance so that the pixel loops carry no per-pixel dispatch.
#include <cstring>

#include "core/Pixmend.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/IMGConvert.h"

namespace {

// Bytes per pixel, or 0 for an unknown mode, which rotate and resize use to refuse it. Being
// constexpr, it can size pixels inside the templates.
constexpr int bppOf(int mode) {
  return mode == NI_MODE_GRAY ? 1 : mode == NI_MODE_RGB ? 3 : (mode == NI_MODE_RGBA || mode == NI_MODE_ARGB) ? 4 : 0;
}

// Offsets of R (G and B follow) and of the x byte (-1: none) in each layout.
constexpr int redAt(int mode) { return mode == NI_MODE_ARGB ? 1 : 0; }
constexpr int xAt(int mode) { return mode == NI_MODE_RGBA ? 3 : mode == NI_MODE_ARGB ? 0 : -1; }

// Moves one pixel between layouts; a gray source writes only a gray target.
template <int SM, int DM>
inline void movePixel(const uint8_t *s, uint8_t *d) {
  if constexpr (SM == DM) {
    for (int c = 0; c < bppOf(SM); ++c) d[c] = s[c];
  } else if constexpr (SM == NI_MODE_GRAY) {
    (void)s;
    (void)d;
  } else if constexpr (DM == NI_MODE_GRAY) {
    // Green and blue follow red in each colour layout, so one offset is enough to find all three.
    d[0] = imgGrayOf(s[redAt(SM)], s[redAt(SM) + 1], s[redAt(SM) + 2]);
  } else {
    d[redAt(DM)] = s[redAt(SM)];
    d[redAt(DM) + 1] = s[redAt(SM) + 1];
    d[redAt(DM) + 2] = s[redAt(SM) + 2];
    // The x byte changes place with the layout: RGBA 10 20 30 40 becomes ARGB 40 10 20 30. A
    // source without one gives 0; the inner test only keeps the index from being negative in that
    // instance.
    if constexpr (xAt(DM) >= 0) d[xAt(DM)] = xAt(SM) >= 0 ? s[xAt(SM) < 0 ? 0 : xAt(SM)] : 0;
  }
}

enum class Turn { CCW, Half, CW };

template <int SM, int DM>
void rotatePixels(const uint8_t *src, int width, int height, Turn turn, uint8_t *dst) {
  constexpr int sb = bppOf(SM), db = bppOf(DM);
  // 64-bit sizes keep the offset products from overflowing int on large images.
  const int64_t w = width, h = height;
  const int64_t tw = turn == Turn::Half ? w : h, th = turn == Turn::Half ? h : w;
  // A quarter turn reads the source down its columns. Working in 64x64 squares limits how many
  // source rows are in use at once, which is kinder to the cache.
  constexpr int64_t kTile = 64;
#pragma omp parallel for schedule(static) if (w * h > 262144)
  // Each pass writes its own band of target rows, so threads never share output. This relies on
  // src and dst not overlapping. Images up to 512x512 pixels stay on one thread.
  for (int64_t ty0 = 0; ty0 < th; ty0 += kTile) {
    for (int64_t tx0 = 0; tx0 < tw; tx0 += kTile) {
      const int64_t ty1 = ty0 + kTile < th ? ty0 + kTile : th, tx1 = tx0 + kTile < tw ? tx0 + kTile : tw;
      for (int64_t ty = ty0; ty < ty1; ++ty) {
        uint8_t *o = dst + (ty * tw + tx0) * db;
        for (int64_t tx = tx0; tx < tx1; ++tx, o += db) {
          int64_t sx, sy;
          if (turn == Turn::CCW) {
            // A 3x2 image becomes 2x3. Counter-clockwise, target (0,0) reads source (2,0), the top
            // right; clockwise it reads (0,1), the bottom left.
            sx = w - 1 - ty;
            sy = tx;
          } else if (turn == Turn::CW) {
            sx = ty;
            sy = h - 1 - tx;
          } else {
            sx = w - 1 - tx;
            sy = h - 1 - ty;
          }
          movePixel<SM, DM>(src + (sy * w + sx) * sb, o);
        }
      }
    }
  }
}

// Calls fn.template operator()<SM, DM>() for a valid mode pair.
template <class Fn>
bool dispatchModes(int sm, int dm, Fn &&fn) {
// Each branch returns from dispatchModes itself, so the cases of the outer switch need no break.
#define PM_DM(S)                                              \
  switch (dm) {                                               \
    case NI_MODE_GRAY: fn.template operator()<S, NI_MODE_GRAY>(); return true; \
    case NI_MODE_RGB: fn.template operator()<S, NI_MODE_RGB>(); return true;   \
    case NI_MODE_RGBA: fn.template operator()<S, NI_MODE_RGBA>(); return true; \
    case NI_MODE_ARGB: fn.template operator()<S, NI_MODE_ARGB>(); return true; \
    default: return false;                                    \
  }
  switch (sm) {
    case NI_MODE_GRAY: PM_DM(NI_MODE_GRAY)
    case NI_MODE_RGB: PM_DM(NI_MODE_RGB)
    case NI_MODE_RGBA: PM_DM(NI_MODE_RGBA)
    case NI_MODE_ARGB: PM_DM(NI_MODE_ARGB)
    default: return false;
  }
#undef PM_DM
}

// Holds the run-time arguments, because dispatchModes passes only the two modes, as template
// arguments.
struct RotateJob {
  const uint8_t *src;  // first source pixel
  int w, h;            // source size, pixels
  Turn turn;           // the quarter turns
  uint8_t *dst;        // first target pixel
  template <int S, int D>
  void operator()() { rotatePixels<S, D>(src, w, h, turn, dst); }
};

// With out null, or *out equal to src, the turn happens in place through a temporary. With *out
// null a buffer is allocated and handed to the caller. Otherwise *out must already hold width *
// height target pixels.
long rotate(uint8_t *src, int width, int height, int sm, int dm, uint8_t **out, Turn turn) {
  if (bppOf(sm) == 0 || bppOf(dm) == 0) return ERR_BADVALUE;
  if (width <= 0 || height <= 0) return ERR_BADVALUE;
  // A target that is the source itself is turned in place as well.
  if (out && *out == src) out = nullptr;
  // The result is copied back over the source, so both layouts must have the same pixel size and
  // order.
  if (!out && sm != dm) return ERR_BADVALUE;
  const uint64_t bytes = toolkit::byteSize(uint64_t(width) * uint64_t(height), bppOf(dm));
  const bool grayToColour = sm == NI_MODE_GRAY && dm != NI_MODE_GRAY;
  uint8_t *dst;
  if (out) {
    if (!*out) {
      // A gray source leaves a colour target unwritten, so hand out zeros rather than stale memory.
      *out = static_cast<uint8_t *>(toolkit::allocBytes(bytes, grayToColour ? PM_ALLOC_ZERO : 0));
      if (!*out) return ERR_LOWMEMORY;
    }
    dst = *out;
  } else {
    dst = static_cast<uint8_t *>(toolkit::allocBytes(bytes, 0));
    if (!dst) return ERR_LOWMEMORY;
  }
  // When a gray source meets a colour target, a buffer supplied by the caller keeps its contents
  // and the call still succeeds.
  if (!grayToColour) {
    RotateJob run{.src = src, .w = width, .h = height, .turn = turn, .dst = dst};
    dispatchModes(sm, dm, run);
  }
  if (!out) {
    // Copied only after the whole turn, since writing directly would destroy pixels still to be
    // read. After a quarter turn the rows in src are height pixels long.
    std::memcpy(src, dst, bytes);
    FreeMemory(dst);
  }
  return ERR_SUCCESS;
}

}  // namespace

long imgRotate90CCW(uint8_t *src, int width, int height, int srcMode, int dstMode, uint8_t **out) {
  return rotate(src, width, height, srcMode, dstMode, out, Turn::CCW);
}

long imgRotate180(uint8_t *src, int width, int height, int srcMode, int dstMode, uint8_t **out) {
  return rotate(src, width, height, srcMode, dstMode, out, Turn::Half);
}

long imgRotate90CW(uint8_t *src, int width, int height, int srcMode, int dstMode, uint8_t **out) {
  return rotate(src, width, height, srcMode, dstMode, out, Turn::CW);
}

namespace {

// Stores sampled R, G, B (or one gray value) into a target pixel; the x byte
// of a four-byte target is never written.
template <int SM, int DM>
inline void storeSample(const uint32_t *v, uint8_t *d) {
  // A gray source with a colour target stores nothing, so the target keeps what it held.
  if constexpr (SM == NI_MODE_GRAY) {
    if constexpr (DM == NI_MODE_GRAY) d[0] = uint8_t(v[0]);
  } else if constexpr (DM == NI_MODE_GRAY) {
    d[0] = imgGrayOf(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]));
  } else {
    d[redAt(DM)] = uint8_t(v[0]);
    d[redAt(DM) + 1] = uint8_t(v[1]);
    d[redAt(DM) + 2] = uint8_t(v[2]);
  }
}

// Row positions are worked out per row, while the column tables are filled once by resize and only
// read here, so threads can share them.
struct ResizeJob {
  const uint8_t *src;           // first source pixel
  int64_t sw, sh;               // source size, pixels
  int64_t tw, th;               // target size, pixels
  uint8_t *dst;                 // first target pixel
  const int32_t *x0, *x1, *fx;  // per target column: byte offsets and weight (nearest: x0 only)
  bool bilinear;                // bilinear, else nearest sample

  template <int SM, int DM>
  void operator()() {
    // Colour sources give three channels even at four bytes a pixel; r0 skips to red so that c
    // counts R, G, B in any layout.
    constexpr int sb = bppOf(SM), db = bppOf(DM), ch = SM == NI_MODE_GRAY ? 1 : 3, r0 = redAt(SM);
    const int64_t srcRow = sw * sb;
#pragma omp parallel for schedule(static) if (tw * th > 65536)
    for (int64_t j = 0; j < th; ++j) {
      uint8_t *o = dst + j * tw * db;
      uint32_t v[3];
      if (bilinear) {
        // Source position in 1/128 pixel. With sh 4, th 8 and j 3, q is 192: row 1, weight 64,
        // halfway to row 2.
        const int64_t q = (j * sh * 128) / th;
        // j < th keeps y0 below sh; y1 stops at the last row, so the bottom edge is repeated
        // rather than read past.
        const int64_t y0 = q >> 7, y1 = y0 + 1 < sh ? y0 + 1 : sh - 1;
        const uint32_t fy = uint32_t(q & 127);
        const uint8_t *row0 = src + y0 * srcRow + r0, *row1 = src + y1 * srcRow + r0;
        for (int64_t i = 0; i < tw; ++i, o += db) {
          const uint32_t fxi = uint32_t(fx[i]);
          // The four weights sum to 128 * 128 = 1 << 14, which the shift below divides out. The
          // largest sum, 255 * 16384, fits easily in 32 bits.
          const uint32_t w00 = (128 - fy) * (128 - fxi), w10 = (128 - fy) * fxi, w11 = fy * fxi, w01 = fy * (128 - fxi);
          for (int c = 0; c < ch; ++c) {
            v[c] = ((w00 * row0[x0[i] + c] + w10 * row0[x1[i] + c] + w11 * row1[x1[i] + c] + w01 * row1[x0[i] + c]) >> 14) & 0xFF;
          }
          storeSample<SM, DM>(v, o);
        }
      } else {
        const int64_t sy = (j * sh) / th;
        const uint8_t *row = src + sy * srcRow + r0;
        for (int64_t i = 0; i < tw; ++i, o += db) {
          for (int c = 0; c < ch; ++c) v[c] = row[x0[i] + c];
          storeSample<SM, DM>(v, o);
        }
      }
    }
  }
};

long resize(const uint8_t *src, int sw, int sh, int sm, int tw, int th, int dm, uint8_t **out, bool bilinear) {
  if (!out) return ERR_BADVALUE;
  if (bppOf(sm) == 0 || bppOf(dm) == 0) return ERR_BADVALUE;
  if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0) return ERR_BADVALUE;
  const int sb = bppOf(sm);
  // One block holds all the tables, so a single FreeMemory(tables) releases them. Nearest sampling
  // needs only x0.
  int32_t *tables = toolkit::allocArray<int32_t>(uint64_t(tw) * (bilinear ? 3 : 1), 0);
  if (!tables) return ERR_LOWMEMORY;
  int32_t *x0 = tables, *x1 = bilinear ? tables + tw : nullptr, *fx = bilinear ? tables + 2 * int64_t(tw) : nullptr;
  for (int64_t i = 0; i < tw; ++i) {
    if (bilinear) {
      const int64_t p = (i * sw * 128) / tw;
      // With sw 3, tw 6 and i 5, p is 320 and a is 2. b is held at 2 as well, so the weight of 64
      // blends the last column with itself.
      const int64_t a = p >> 7, b = a + 1 < sw ? a + 1 : sw - 1;
      x0[i] = int32_t(a * sb);
      x1[i] = int32_t(b * sb);
      fx[i] = int32_t(p & 127);
    } else {
      // Division comes before the scaling to bytes, so offsets fall on whole pixels: sw 5, tw 2, i
      // 1 and sb 3 give 2 * 3 = 6, not 15 / 2 = 7.
      x0[i] = int32_t((i * sw) / tw * sb);
    }
  }
  // A new buffer is zeroed because storeSample leaves x bytes, and colour targets of gray sources,
  // unwritten. A supplied one must hold tw * th pixels.
  if (!*out) {
    *out = static_cast<uint8_t *>(
        toolkit::allocBytes(toolkit::byteSize(uint64_t(tw) * uint64_t(th), bppOf(dm)), PM_ALLOC_ZERO));
    if (!*out) {
      FreeMemory(tables);
      return ERR_LOWMEMORY;
    }
  }
  ResizeJob job{.src = src,
                .sw = sw,
                .sh = sh,
                .tw = tw,
                .th = th,
                .dst = *out,
                .x0 = x0,
                .x1 = x1,
                .fx = fx,
                .bilinear = bilinear};
  // Both modes were checked on entry, so the dispatch finds an instance and its result can be
  // ignored.
  dispatchModes(sm, dm, job);
  FreeMemory(tables);
  return ERR_SUCCESS;
}

}  // namespace

long imgResizeBilinear(const uint8_t *src, int srcWidth, int srcHeight, int srcMode, int dstWidth, int dstHeight,
                       int dstMode, uint8_t **out) {
  return resize(src, srcWidth, srcHeight, srcMode, dstWidth, dstHeight, dstMode, out, true);
}

long imgResizeNearest(const uint8_t *src, int srcWidth, int srcHeight, int srcMode, int dstWidth, int dstHeight,
                      int dstMode, uint8_t **out) {
  return resize(src, srcWidth, srcHeight, srcMode, dstWidth, dstHeight, dstMode, out, false);
}
