// Shape signature, resampling and the radix-2 Fourier transform.
#include "structure/QLShape.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "structure/QLMemory.h"
#include "structure/QLRecords.h"

namespace {

// Scratch blocks are tagged with an owner key, so one QLFreeOwnerAndReturn call gives back what a
// routine took, on failure as on success, while results allocated under a caller's key stay.
QL_OWNER_KEY(kFFTKey);
QL_OWNER_KEY(kDFTKey);
QL_OWNER_KEY(kListDistancesKey);

// Both point types must keep the same member order and types; the assert below compares only their
// sizes.
const PMPoint *asPoints(const ContourPoint *p) { return reinterpret_cast<const PMPoint *>(p); }
static_assert(sizeof(PMPoint) == sizeof(ContourPoint), "same point layout");

template <class T>
T *dataOf(const QLBuffer &b) {
  return static_cast<T *>(b.data);
}

// A negative count is refused before the cast to unsigned could turn it into a huge one, and null
// data fails even for zero elements.
bool holds(const QLBuffer &b, int64_t elements, size_t size) {
  return elements >= 0 && b.data && b.capacity >= 0 && uint64_t(elements) * size <= uint64_t(b.capacity);
}

// Cyclic interpolation: value i = (n - r) p[e] + r p[(e + 1) mod m], not divided by n.
template <class T, class Acc>
void interpolate(const T *p, int32_t m, Acc *out, int32_t n) {
  // Equal lengths give plain values, not n times too large ones, so callers that need true values
  // must treat m == n apart.
  if (m == n) {
    for (int32_t i = 0; i < n; ++i) out[i] = Acc(p[i]);
    return;
  }
  // With m = 4, n = 8, item 7 sits at 28 / 8, so e = 3, r = 4 and the value is 4 p[3] + 4 p[0].
  // While i < n, e stays below m, so only e + 1 needs the wrap.
  int64_t e = 0, r = 0;  // position i * m / n as e + r / n, advanced by a running sum
  for (int32_t i = 0; i < n; ++i) {
    // At r = 0 the neighbour has no weight; using 0 keeps an infinite or NaN neighbour from
    // spoiling the value.
    const Acc next = r ? Acc(p[(e + 1) % m]) : Acc(0);
    out[i] = Acc(n - r) * Acc(p[e]) + Acc(r) * next;
    r += m;
    e += r / n;
    r %= n;
  }
}

// Kind checks shared by both resamplers: -4 for kind 0 or two of bits 0-2.
bool badKind(int32_t kind) {
  // Bits above 2 are not looked at: kind 9 passes and is then handled as bit 0.
  const int bits = (kind & 1) + ((kind >> 1) & 1) + ((kind >> 2) & 1);
  return kind == 0 || bits > 1;
}
// A target needs bit 0 plus bit 1 or 2, so 3, 5 and 7 pass. The resamplers leave 1, 2 or 4 in
// flags, which are all refused, so flags must be set again before the same target is reused.
bool refuses(int32_t flags) { return !(flags & 1) || !(flags & 6); }

}  // namespace

void QLInitMathConstants() {}

int32_t QLGetCentroid(const ContourPoint *points, int32_t count, QLCentroid *c) {
  if (!c) return QL_PARAERROR;
  // Cleared first, so a failed call leaves the centroid marked as unusable.
  c->valid = 0;
  if (GetPointArrayCentroid(asPoints(points), count, &c->x, &c->y) < 0) return QL_PARAERROR;
  // The fixed-point copies drop the fraction: x = 1.3 at scale 128 is 166.4 and is stored as 166.
  c->scaledX = int32_t(c->x * c->scale);
  c->scaledY = int32_t(c->y * c->scale);
  c->valid = 1;
  return QL_SUCCESS;
}

int32_t QLCentroidDistances(int32_t pool, const ContourPoint *points, int32_t count, QLCentroid *c,
                            QLDoubleVector *d) {
  if (!d || count < 0) return QL_PARAERROR;
  if (count == 0) return QL_NOTHING;
  if (!points || !c) return QL_PARAERROR;
  // A centroid already marked valid is taken as it is. After the points change, the caller must
  // clear valid or the distances refer to the old centre.
  if (!c->valid) QLGetCentroid(points, count, c);
  // Grown by mode: a heap buffer is reallocated, so the old one is not lost.
  const int32_t r = QLEnsureCapacity(pool, &d->buffer, uint64_t(count) * 8);
  if (r != QL_SUCCESS) return r;
  d->buffer.count = count;
  double *out = dataOf<double>(d->buffer);
  const double s = d->scale;
  for (int32_t i = 0; i < count; ++i) {
    double dx = points[i].x - c->x, dy = points[i].y - c->y;
    if (s != 1.0) dx *= s, dy *= s;
    out[i] = std::sqrt(dx * dx + dy * dy);
  }
  return QL_SUCCESS;
}

int32_t QLResampleVector(int32_t pool, QLDoubleVector *dst, const QLDoubleVector *src, int32_t kind) {
  if (!dst || !src || badKind(kind)) return QL_PARAERROR;
  // dst's count is an input here: it is the wanted length and must be set before the call.
  const int32_t m = src->buffer.count, n = dst->buffer.count;
  if (m <= 0 || n <= 0 || refuses(dst->flags)) return QL_NODATA;
  if (!holds(src->buffer, m, 8)) return QL_PARAERROR;
  // Of the three scalings only the bit 0 one divides by src->scale, so a zero scale does not stop
  // kinds 2 and 4.
  if (!(kind & 6) && (kind & 1) && src->scale == 0) return QL_PARAERROR;
  const int32_t r = QLEnsureCapacity(pool, &dst->buffer, uint64_t(n) * 8);
  if (r != QL_SUCCESS) return r;
  const double *p = dataOf<double>(src->buffer);
  double *out = dataOf<double>(dst->buffer);
  interpolate(p, m, out, n);
  // Kinds 4 and 2 form ratios of interpolated values, so the factor n cancels: 1, 2, 3, 4
  // stretched to 8 gives 8, 12, ... with top 32, and with high = 1 the first item is 8 / 32 =
  // 0.25.
  if (kind == 4) {
    double top = out[0];
    for (int32_t i = 1; i < n; ++i) top = std::fmax(top, out[i]);
    if (top != 0)
      for (int32_t i = 0; i < n; ++i) out[i] = out[i] * dst->high / top;
    dst->flags = 4;
  } else if (kind == 2) {
    double lo = out[0], hi = out[0];
    for (int32_t i = 1; i < n; ++i) lo = std::fmin(lo, out[i]), hi = std::fmax(hi, out[i]);
    dst->flags = 2;
    // A flat sequence has no range to divide by. The target is still filled, with low, and its
    // flags are set, so QL_CONSTANT comes with a usable result.
    if (hi == lo) {
      for (int32_t i = 0; i < n; ++i) out[i] = dst->low;
      return QL_CONSTANT;
    }
    for (int32_t i = 0; i < n; ++i) out[i] = dst->low + (out[i] - lo) * (dst->high - dst->low) / (hi - lo);
  } else if (kind & 1) {
    // Interpolated values are n times too large; a plain copy (m = n) is not.
    const double div = (m == n ? 1.0 : double(n)) * src->scale;
    // The cast cuts the fraction before scaling. With m = n a source value 2.7 counts as 2;
    // otherwise the cut falls on the n-fold value and costs less than 1 / n.
    for (int32_t i = 0; i < n; ++i) out[i] = double(int64_t(out[i])) * dst->scale / div;
    dst->flags = 1;
  }
  return QL_SUCCESS;
}

int32_t QLFFT(int32_t pool, const QLDoubleVector *input, QLBuffer *output, int32_t m, int32_t direction,
              int32_t form, QLBuffer *cosTable, QLBuffer *sinTable, QLBuffer *work) {
  // At m = 26 the complex buffers take 2^26 * 16 = 2^30 bytes; m = 27 would need 2^31, one more
  // than a signed 32-bit size can hold.
  if (m < 0 || m > 26 || !input || !output || (form != 1 && form != 2)) return QL_PARAERROR;
  const int32_t n = 1 << m;
  if (!holds(input->buffer, form == 1 ? n : 2 * int64_t(n), 8) || input->buffer.count < (form == 1 ? n : 2 * n))
    return QL_PARAERROR;
  const bool allGiven = cosTable && sinTable && work;
  double *tables[3] = {};
  QLBuffer *given[3] = {cosTable, sinTable, work};
  const int64_t counts[3] = {n, n, 2 * int64_t(n)};
  // Each table is handled on its own, so a caller may pass some and leave others null. A failure
  // part way releases the ones already made under kFFTKey.
  for (int t = 0; t < 3; ++t) {
    if (given[t]) {
      if (QLEnsureCapacity(pool, given[t], uint64_t(counts[t]) * 8) != QL_SUCCESS)
        return QLFreeOwnerAndReturn(pool, QL_LOWMEMORY, kFFTKey);
      given[t]->count = int32_t(counts[t]);
      tables[t] = dataOf<double>(*given[t]);
    } else {
      tables[t] = static_cast<double *>(
          QLAllocate(pool, nullptr, uint32_t(counts[t] * 8), QL_ALLOC_ZERO, kFFTKey, __LINE__, __FILE__));
      if (!tables[t]) return QLFreeOwnerAndReturn(pool, QL_LOWMEMORY, kFFTKey);
    }
  }
  if (QLEnsureCapacity(pool, output, uint64_t(n) * 16) != QL_SUCCESS)
    return QLFreeOwnerAndReturn(pool, QL_LOWMEMORY, kFFTKey);
  output->count = 2 * n;
  double *cs = tables[0], *sn = tables[1], *w = tables[2];
  // The stages work in place on w, so real samples are widened to pairs and complex ones copied
  // there first.
  const double *in = dataOf<double>(input->buffer);
  if (form == 1) {
    for (int32_t i = 0; i < n; ++i) w[2 * i] = in[i], w[2 * i + 1] = 0;
  } else {
    memcpy(w, in, size_t(n) * 16);
  }
  // The direction lives entirely in the sign of the sine table. Other direction values skip the
  // fill, and the stages then use whatever the tables hold.
  if (direction == 1 || direction == 2) {
    const double step = 6.283185307179586 / n, sign = direction == 1 ? -1.0 : 1.0;
    double theta = 0;
    // The table covers the full circle, but the stages read only its first half: k << s stays
    // below h << s = n / 2.
    for (int32_t k = 0; k < n; ++k, theta += step) {
      cs[k] = std::cos(theta);
      sn[k] = sign * std::sin(theta);
    }
  }
  // Decimation in frequency, in place.
  for (int32_t s = 0; s < m; ++s) {
    // A group is 2h complex values. For n = 8 the stages run with h = 4, 2, 1 over 1, 2, 4 groups.
    const int32_t h = n >> (s + 1), groups = 1 << s;
    for (int32_t g = 0; g < groups; ++g) {
      double *base = w + 2 * int64_t(g) * 2 * h;
      for (int32_t k = 0; k < h; ++k) {
        double *a = base + 2 * k, *b = base + 2 * (k + h);
        // Both differences must be taken before a is overwritten with the sums.
        const double dr = a[0] - b[0], di = a[1] - b[1];
        a[0] += b[0];
        a[1] += b[1];
        // Later stages cover shorter groups, so they step through the same table in strides of
        // 2^s.
        const double c = cs[int64_t(k) << s], si = sn[int64_t(k) << s];
        b[0] = dr * c - di * si;
        b[1] = dr * si + di * c;
      }
    }
  }
  double *out = dataOf<double>(*output);
  const double norm = 1.0 / std::sqrt(double(n));
  // The stages leave the results in bit-reversed order. For n = 8, output 1 (001) is read from
  // slot 4 (100) and output 3 (011) from slot 6 (110). Scaling both directions by 1 / sqrt(n)
  // makes forward followed by inverse return the input.
  for (int32_t i = 0; i < n; ++i) {
    uint32_t rev = 0;
    for (int32_t bit = 0; bit < m; ++bit) rev |= ((uint32_t(i) >> bit) & 1u) << (m - 1 - bit);
    out[2 * i] = w[2 * rev] * norm;
    out[2 * i + 1] = w[2 * rev + 1] * norm;
  }
  if (allGiven) return QL_SUCCESS;
  return QLFreeOwnerAndReturn(pool, QL_SUCCESS, kFFTKey);
}

int32_t QLMagnitudes(int32_t pool, const QLBuffer *spectrum, QLBuffer *out) {
  if (!spectrum || !out || spectrum->count < 0) return QL_PARAERROR;
  // count is in doubles, two per value; an odd last one is dropped.
  const int32_t n = spectrum->count / 2;
  // An empty spectrum may have null data, so the capacity check matters only when there is
  // something to read.
  if (!holds(*spectrum, 2 * int64_t(n), 8) && n > 0) return QL_PARAERROR;
  const int32_t r = QLEnsureCapacity(pool, out, uint64_t(n) * 8);
  if (r != QL_SUCCESS) return r;
  out->count = n;
  const double *c = dataOf<double>(*spectrum);
  double *o = dataOf<double>(*out);
  for (int32_t i = 0; i < n; ++i) o[i] = std::hypot(c[2 * i], c[2 * i + 1]);
  return QL_SUCCESS;
}

int32_t QLNormalizeMagnitudes(int32_t pool, const QLBuffer *spectrum, QLBuffer *out, double scale) {
  const int32_t r = QLMagnitudes(pool, spectrum, out);
  if (r != QL_SUCCESS) return r;
  double *o = dataOf<double>(*out);
  // The negated test also catches NaN. On this exit out already holds the unscaled magnitudes.
  if (out->count < 1 || !(o[0] > 0)) return QL_ZEROREFERENCE;
  // Saved first because o[0] is overwritten. With magnitudes 2, 5, 1 and scale 10000 the result is
  // 10000, 25000, 5000.
  const double ref = o[0];
  o[0] = scale;
  for (int32_t i = 1; i < out->count; ++i) o[i] = scale / ref * o[i];
  return QL_SUCCESS;
}

int32_t QLResampleIntVector(int32_t pool, QLIntVector *dst, const QLIntVector *src, int32_t kind) {
  if (!dst || !src || badKind(kind)) return QL_PARAERROR;
  const int32_t m = src->buffer.count, n = dst->buffer.count;
  if (m <= 0 || n <= 0 || refuses(dst->flags)) return QL_NODATA;
  if (!holds(src->buffer, m, 4)) return QL_PARAERROR;
  if (!(kind & 6) && (kind & 1) && src->scale == 0) return QL_PARAERROR;
  const int32_t r = QLEnsureCapacity(pool, &dst->buffer, uint64_t(n) * 4);
  if (r != QL_SUCCESS) return r;
  // The n-fold sums need 64 bits: a 32-bit value times a 32-bit length stays within 2^62. They are
  // narrowed only after scaling.
  std::vector<int64_t> v(static_cast<size_t>(n));
  interpolate(dataOf<int32_t>(src->buffer), m, v.data(), n);
  int32_t *out = dataOf<int32_t>(dst->buffer);
  int64_t lo = v[0], hi = v[0];
  for (int64_t x : v) lo = std::min(lo, x), hi = std::max(hi, x);
  int32_t code = QL_SUCCESS;
  // The product comes before the division, which truncates. For 1, 2, 3, 4 stretched to 8 with
  // kind 4 and high = 100, item 1 is 12 * 100 / 32 = 37.
  for (int32_t i = 0; i < n; ++i) {
    int64_t x = v[size_t(i)];
    if (kind == 4)
      x = hi != 0 ? x * dst->high / hi : x;
    else if (kind == 2)
      x = hi == lo ? dst->low : dst->low + (int64_t(dst->high) - dst->low) * (x - lo) / (hi - lo);
    else if (kind & 1)
      x = int64_t(dst->scale) * x / ((m == n ? 1 : int64_t(n)) * src->scale);
    out[i] = int32_t(x);
  }
  if (kind == 2 && hi == lo) code = QL_CONSTANT;
  if (kind == 4 || kind == 2 || (kind & 1)) dst->flags = kind == 4 ? 4 : kind == 2 ? 2 : 1;
  return code;
}

int32_t QLResampleArray(const double *src, int32_t m, double *dst, int32_t n, double largest) {
  // Bare arrays carry no capacity, so dst must have room for n doubles.
  if (!src || !dst || m <= 0 || n <= 0) return QL_PARAERROR;
  interpolate(src, m, dst, n);
  // If the largest value is 0 the last scaling is skipped, and this division is what leaves true
  // interpolated values.
  if (m != n)
    for (int32_t i = 0; i < n; ++i) dst[i] /= n;
  double top = dst[0];
  for (int32_t i = 1; i < n; ++i) top = std::fmax(top, dst[i]);
  if (top != 0)
    for (int32_t i = 0; i < n; ++i) dst[i] = dst[i] * largest / top;
  return QL_SUCCESS;
}

void QLRGBToHSI(double r, double g, double b, double *hue, double *saturation, double *intensity) {
  const double den = std::sqrt((r - g) * (r - g) + (r - b) * (g - b));
  // Greys give den = 0 and get hue 0. The clamp stops rounding from pushing the quotient outside
  // acos's range, which would yield NaN.
  double h = den > 0 ? std::acos(std::fmax(-1.0, std::fmin(1.0, (r - (g + b) / 2) / den))) * 180 / QL_PI : 0;
  // acos reaches only 0 to 180, so colours with more blue than green are mirrored: pure blue has
  // quotient -0.5, 120 degrees, and becomes 240.
  if (g < b) h = 360 - h;
  const double sum = r + g + b;
  if (hue) *hue = h;
  if (saturation) *saturation = sum > 0 ? 1 - 3 * std::fmin(r, std::fmin(g, b)) / sum : 0;
  if (intensity) *intensity = sum / 3;
}

int32_t QLGetListCentroid(const PMPointNode *list, QLCentroid *c) {
  if (!c) return QL_PARAERROR;
  c->valid = 0;
  const int32_t n = GetPointListCentroid(list, &c->x, &c->y);
  // The helper's own negative code is passed on, where QLGetCentroid turns it into QL_PARAERROR.
  if (n < 0) return n;
  c->scaledX = int32_t(c->x * c->scale);
  c->scaledY = int32_t(c->y * c->scale);
  c->valid = 1;
  return QL_SUCCESS;
}

int32_t QLListCentroidDistances(int32_t pool, const PMPointNode *list, double *cx, double *cy, int32_t *count,
                                double **out, QLOwnerKey key) {
  if (!out || !count || !cx || !cy) return QL_PARAERROR;
  int64_t n = 0;
  // Counting stops one past the limit, so even a list that loops back on itself ends here and is
  // refused below. The limit keeps n * 8 within 32 bits.
  for (const PMPointNode *p = list; p && n <= INT32_MAX / 8; p = p->next) ++n;
  if (n == 0) return QL_NOTHING;
  if (n > INT32_MAX / 8) return QL_PARAERROR;
  // *count is written only in this branch; with a given centre it keeps the caller's value.
  if (*cx == -1 && *cy == -1) {
    GetPointListCentroid(list, cx, cy);
    *count = int32_t(n);
  }
  // A caller's own array must hold one double per node; a new one belongs to key and outlives this
  // call.
  if (!*out) {
    *out = static_cast<double *>(QLAllocate(pool, nullptr, uint32_t(n) * 8, QL_ALLOC_ZERO, key, __LINE__, __FILE__));
    if (!*out) return QLFreeOwnerAndReturn(pool, QL_LOWMEMORY, kListDistancesKey);
  }
  int32_t i = 0;
  for (const PMPointNode *p = list; p; p = p->next, ++i) (*out)[i] = std::hypot(p->x - *cx, p->y - *cy);
  return QLFreeOwnerAndReturn(pool, QL_SUCCESS, kListDistancesKey);
}

int32_t QLSecondMoments(const ContourPoint *points, int32_t count, const double *centre, QLMatrix2x2 *m) {
  if (!points || count < 1 || !m) return QL_PARAERROR;
  double cx, cy;
  if (centre) {
    cx = centre[0], cy = centre[1];
  } else {
    GetPointArrayCentroid(asPoints(points), count, &cx, &cy);
  }
  // These are plain sums, not divided by count, so they grow with the number of points.
  double xx = 0, xy = 0, yy = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double dx = points[i].x - cx, dy = points[i].y - cy;
    xx += dx * dx, xy += dx * dy, yy += dy * dy;
  }
  *m = {xx, xy, xy, yy};
  return QL_SUCCESS;
}

int32_t QLDFT(int32_t pool, const double *in, int32_t n, int32_t form, int32_t direction, double **out,
              QLOwnerKey key) {
  if (!out || !in || n < 1 || (form != 1 && form != 2) || (direction != 1 && direction != 2)) return QL_PARAERROR;
  // The byte counts below are passed as 32-bit values.
  if (uint64_t(n) * 16 > UINT32_MAX) return QL_PARAERROR;
  auto *cs = static_cast<double *>(QLAllocate(pool, nullptr, uint32_t(n) * 8, 0, kDFTKey, __LINE__, __FILE__));
  auto *sn = static_cast<double *>(QLAllocate(pool, nullptr, uint32_t(n) * 8, 0, kDFTKey, __LINE__, __FILE__));
  if (!cs || !sn) return QLFreeOwnerAndReturn(pool, QL_LOWMEMORY, kDFTKey);
  // A supplied array needs 2n doubles and must not overlap in, which is read again for every k
  // after earlier results are stored.
  if (!*out) {
    *out = static_cast<double *>(QLAllocate(pool, nullptr, uint32_t(n) * 16, QL_ALLOC_ZERO, key, __LINE__, __FILE__));
    if (!*out) return QLFreeOwnerAndReturn(pool, QL_LOWMEMORY, kDFTKey);
  }
  for (int32_t k = 0; k < n; ++k) {
    cs[k] = std::cos(6.283185307179586 * k / n);
    sn[k] = std::sin(6.283185307179586 * k / n);
  }
  // The sign is opposite to QLFFT: direction 1 here uses +sin, there -sin. The scaling differs
  // too.
  const double sign = direction == 1 ? 1.0 : -1.0, scale = direction == 1 ? 1.0 / n : 1.0;
  for (int32_t k = 0; k < n; ++k) {
    double re = 0, im = 0;
    for (int32_t j = 0; j < n; ++j) {
      // The angle repeats every n steps, so one circle of table entries is enough: n = 8, j = 3, k
      // = 5 uses entry 15 % 8 = 7. The product needs 64 bits.
      const int64_t idx = int64_t(j) * k % n;
      const double xr = form == 1 ? in[j] : in[2 * j], xi = form == 1 ? 0 : in[2 * j + 1];
      const double c = cs[idx], s = sign * sn[idx];
      re += xr * c - xi * s;
      im += xr * s + xi * c;
    }
    (*out)[2 * k] = re * scale;
    (*out)[2 * k + 1] = im * scale;
  }
  return QLFreeOwnerAndReturn(pool, QL_SUCCESS, kDFTKey);
}

int32_t QLCentroidDistancesInt(int32_t pool, const ContourPoint *points, int32_t count, QLCentroid *c,
                               QLIntVector *d) {
  if (!d || count < 0) return QL_PARAERROR;
  if (count == 0) return QL_NOTHING;
  if (!points || !c) return QL_PARAERROR;
  if (!c->valid) QLGetCentroid(points, count, c);
  const int32_t r = QLEnsureCapacity(pool, &d->buffer, uint64_t(count) * 4);
  if (r != QL_SUCCESS) return r;
  d->buffer.count = count;
  const double s = d->scale;
  // With a nonzero scale the centre comes from the truncated fixed-point copy, otherwise from the
  // exact one. For x = 2 at scale 128 and s = 100 this is 256 * 100 / 128 = 200.
  const double cx = c->scale ? double(c->scaledX) * s / c->scale : c->x * s;
  const double cy = c->scale ? double(c->scaledY) * s / c->scale : c->y * s;
  int32_t *out = dataOf<int32_t>(d->buffer);
  for (int32_t i = 0; i < count; ++i) out[i] = int32_t(std::hypot(s * points[i].x - cx, s * points[i].y - cy));
  return QL_SUCCESS;
}

int32_t QLPointDistances(int32_t pool, const ContourPoint *points, int32_t count, double cx, double cy, double **out,
                         QLOwnerKey key) {
  if (!points || !out || count < 0 || count > INT32_MAX / 8) return QL_PARAERROR;
  if (count == 0) return QL_NOTHING;
  // The centre was passed by value, so unlike in QLListCentroidDistances the computed one does not
  // reach the caller.
  if (cx == -1 && cy == -1) GetPointArrayCentroid(asPoints(points), count, &cx, &cy);
  if (!*out) {
    *out = static_cast<double *>(
        QLAllocate(pool, nullptr, uint32_t(count) * 8, QL_ALLOC_ZERO, key, __LINE__, __FILE__));
    if (!*out) return QL_LOWMEMORY;
  }
  for (int32_t i = 0; i < count; ++i) (*out)[i] = std::hypot(points[i].x - cx, points[i].y - cy);
  return QL_SUCCESS;
}
