// Repeated 3 x 3 binomial smoothing (weights 1 2 1 / 2 4 2 / 1 2 1) over
// planes of any numeric element type. Sums are formed wide enough for the
// element's whole value: 64-bit integers for elements up to 32 bits, 128-bit
// for 64-bit elements, double for floating point. Interior pixels divide by
// 16 rounding toward minus infinity, edge and corner pixels by the sum of the
// weights that exist (12 and 9), truncating toward zero.
#include <cstring>
#include <type_traits>

#include "core/Pixmend.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/IMGNeighbourhood.h"

namespace {

#if defined(__SIZEOF_INT128__)
using Wide = __int128;
#else
using Wide = int64_t;  // builds without 128-bit integers have no element wider than 32 bits
#endif

template <class T>
using Acc = std::conditional_t<std::is_floating_point_v<T>, double,
                               std::conditional_t<(sizeof(T) > 4), Wide, int64_t>>;

template <class T>
inline T finish(Acc<T> sum, int weight) {
  if constexpr (std::is_floating_point_v<T>) {
    return T(sum / weight);
  } else {
    if (weight == 16) return T(sum >> 4);  // arithmetic shift: floor for negative sums
    return T(sum / weight);                // truncation toward zero
  }
}

template <class T>
void blurPass(const T *s, T *d, int64_t w, int64_t h) {
  using A = Acc<T>;
#pragma omp parallel for schedule(static) if (w * h > 65536)
  for (int64_t y = 0; y < h; ++y) {
    const T *up = y > 0 ? s + (y - 1) * w : nullptr;
    const T *row = s + y * w;
    const T *down = y + 1 < h ? s + (y + 1) * w : nullptr;
    T *o = d + y * w;
    // General pixel: weights over the neighbours that exist.
    auto general = [&](int64_t x) {
      A sum = 0;
      int weight = 0;
      const T *rows[3] = {up, row, down};
      for (int r = 0; r < 3; ++r) {
        if (!rows[r]) continue;
        const int rw = r == 1 ? 2 : 1;
        for (int64_t dx = -1; dx <= 1; ++dx) {
          const int64_t xx = x + dx;
          if (xx < 0 || xx >= w) continue;
          const int cw = rw * (dx == 0 ? 2 : 1);
          sum += A(rows[r][xx]) * cw;
          weight += cw;
        }
      }
      o[x] = finish<T>(sum, weight);
    };
    if (up && down && w >= 3) {
      general(0);
      for (int64_t x = 1; x + 1 < w; ++x) {
        A sum = A(row[x]) * 4 + (A(row[x - 1]) + A(row[x + 1]) + A(up[x]) + A(down[x])) * 2 + A(up[x - 1]) +
                A(up[x + 1]) + A(down[x - 1]) + A(down[x + 1]);
        o[x] = finish<T>(sum, 16);
      }
      general(w - 1);
    } else {
      for (int64_t x = 0; x < w; ++x) general(x);
    }
  }
}

template <class T>
long blurTyped(T *src, int64_t w, int64_t h, int passes, T **out) {
  const uint64_t n = uint64_t(w) * uint64_t(h);
  T *work = toolkit::allocArray<T>(n, 0);
  if (!work) return ERR_LOWMEMORY;
  const size_t bytes = size_t(n) * sizeof(T);
  if (passes < 0) passes = 0;

  T *plane = src;  // the plane the in-place scheme runs on
  if (out && *out && *out != src) {
    T *target = *out;
    if (passes % 2 == 0) {
      std::memcpy(target, src, bytes);
      for (int p = 0; p < passes; p += 2) {
        blurPass(target, work, w, h);
        blurPass(work, target, w, h);
      }
    } else {
      std::memcpy(work, src, bytes);
      for (int p = 0; p + 1 < passes; p += 2) {
        blurPass(work, target, w, h);
        blurPass(target, work, w, h);
      }
      blurPass(work, target, w, h);
    }
    FreeMemory(work);
    return ERR_SUCCESS;
  }
  if (out && !*out) {
    // A new output: smooth a copy so that the caller's plane stays as it was.
    plane = toolkit::allocArray<T>(n, 0);
    if (!plane) {
      FreeMemory(work);
      return ERR_LOWMEMORY;
    }
    std::memcpy(plane, src, bytes);
  }
  for (int p = 0; p + 1 < passes; p += 2) {
    blurPass(plane, work, w, h);
    blurPass(work, plane, w, h);
  }
  if (passes % 2) {
    blurPass(plane, work, w, h);
    std::memcpy(plane, work, bytes);
  }
  FreeMemory(work);
  if (out && !*out) *out = plane;
  return ERR_SUCCESS;
}

template <class T>
long run(void *plane, int width, int height, int passes, void **out) {
  return blurTyped(static_cast<T *>(plane), width, height, passes, reinterpret_cast<T **>(out));
}

}  // namespace

long imgBlur3x3Typed(void *plane, int width, int height, int passes, int32_t type, void **out) {
  long (*fn)(void *, int, int, int, void **) = nullptr;
  switch (type) {
    case IMG_ELEM_S8: fn = run<int8_t>; break;
    case IMG_ELEM_S8 | IMG_ELEM_UNSIGNED: fn = run<uint8_t>; break;
    case IMG_ELEM_S16: fn = run<int16_t>; break;
    case IMG_ELEM_S16 | IMG_ELEM_UNSIGNED: fn = run<uint16_t>; break;
    case IMG_ELEM_S32: fn = run<int32_t>; break;
    case IMG_ELEM_S32 | IMG_ELEM_UNSIGNED: fn = run<uint32_t>; break;
    case IMG_ELEM_SLONG: fn = run<long>; break;
    case IMG_ELEM_SLONG | IMG_ELEM_UNSIGNED: fn = run<unsigned long>; break;
    case IMG_ELEM_F32: fn = run<float>; break;
    case IMG_ELEM_F64: fn = run<double>; break;
    default: return ERR_BADVALUE;
  }
  if (width <= 0 || height <= 0) return ERR_BADVALUE;
  return fn(plane, width, height, passes, out);
}
