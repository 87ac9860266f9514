// Radix-2 Fourier transform on caller-kept tables, and the block band filter
// of projection profiles built on it.
#include <cmath>
#include <cstring>

#include "structure/QLMemory.h"
#include "structure/QLProjection.h"
#include "structure/QLRecords.h"
#include "core/PMMemory.h"

namespace {

// Runs integer profiles block by block through a Fourier transform, clears the bins outside a
// middle band and transforms back in place. QLFFTWithTables is the transform, filterBlock does one
// round trip with it, and filterAll orders the blocks of a profile. The two entry points differ in
// where the five work blocks come from: growable records or raw blocks with a mode. All blocks of
// a run share these work blocks, so a run handles one block at a time.
QL_OWNER_KEY(kFFT);
QL_OWNER_KEY(kBandFilter);
QL_OWNER_KEY(kBandFilterRaw);

constexpr int32_t kMaxExponent = 26;  // 2^26 complex pairs stay below 2 GiB

// *slot (allocated zero-filled under key when it holds NULL), or a temporary for a NULL slot.
double *obtain(int32_t pool, double **slot, uint64_t bytes, QLOwnerKey key) {
  // A block already in the slot is used without a size check, so the caller must provide one that
  // holds the transform's N.
  if (slot && *slot) return *slot;
  void *p = QLAllocate(pool, nullptr, uint32_t(bytes), QL_ALLOC_ZERO, slot ? key : kFFT, __LINE__, __FILE__);
  if (slot) *slot = static_cast<double *>(p);
  return static_cast<double *>(p);
}

// Mirrors the low n bits: with n = 3, 1 (001) becomes 4 (100) and 6 (110) becomes 3 (011).
uint32_t reverseBits(uint32_t v, int32_t n) {
  uint32_t r = 0;
  for (int32_t i = 0; i < n; ++i, v >>= 1) r = (r << 1) | (v & 1);
  return r;
}

// Work blocks of one filter run: signal and spectrum of N pairs, the two
// tables of N values, the transform's work of N pairs.
struct BandBuffers {
  double *signal, *spectrum;    // complex samples, 2 N doubles each
  double *cosTable, *sinTable;  // N doubles each
  double *work;                 // 2 N doubles
};

// One block of N samples through forward transform, band mask and inverse.
int32_t filterBlock(int32_t pool, int32_t *samples, int32_t available, int32_t writeFrom, int32_t n, int32_t keep,
                    BandBuffers b) {
  const int32_t N = 1 << n;
  for (int32_t i = 0; i < N; ++i) {
    // Samples past the available ones are padded with zero, which happens when the whole profile
    // is shorter than one block.
    b.signal[2 * i] = i < available ? samples[i] : 0;
    b.signal[2 * i + 1] = 0;
  }
  // All work pointers are set here, so the transform allocates nothing and writes into these
  // blocks.
  int32_t rc = QLFFTWithTables(pool, b.signal, &b.spectrum, n, 1, 2, &b.cosTable, &b.sinTable, &b.work, kBandFilter);
  if (rc != QL_SUCCESS) return rc;
  if (keep < N) {
    // Keeps the bins g to g + keep - 1 and clears the rest. With N = 8 and keep = 4, g is 2, so
    // bins 2 to 5 stay and 0, 1, 6 and 7 go. Whenever keep < N, g is at least 1, so bin 0, the
    // block's mean, is cleared; keep = 0 clears everything.
    const int32_t g = (N - keep + 1) / 2;
    for (int32_t k = 0; k < N; ++k)
      if (k < g || k >= keep + g) b.spectrum[2 * k] = b.spectrum[2 * k + 1] = 0;
  }
  // Direction 2 refills the sine table with the opposite sign. Both passes scale by 1/sqrt(N), so
  // together they give the 1/N that restores the original amplitude.
  rc = QLFFTWithTables(pool, b.spectrum, &b.signal, n, 2, 2, &b.cosTable, &b.sinTable, &b.work, kBandFilter);
  if (rc != QL_SUCCESS) return rc;
  // Writes back the real part only, and the cast cuts toward zero: 2.9 becomes 2 and -2.9 becomes
  // -2. Samples before writeFrom served as context and stay unchanged.
  for (int32_t i = writeFrom; i < available; ++i) samples[i] = int32_t(b.signal[2 * i]);
  return QL_SUCCESS;
}

// Tail block first (from unfiltered samples), then the whole blocks.
int32_t filterAll(int32_t pool, int32_t *s, int32_t count, int32_t n, int32_t keep, double *const bufs[5]) {
  const int32_t N = 1 << n;
  const int32_t r = count % N;
  const BandBuffers b{
      .signal = bufs[0], .spectrum = bufs[1], .cosTable = bufs[2], .sinTable = bufs[3], .work = bufs[4]};
  int32_t rc = QL_SUCCESS;
  // With count = 10 and N = 4, the tail block reads samples 6 to 9 and writes 8 and 9. It must run
  // first, because the whole block 4 to 7 later overwrites samples 6 and 7 with filtered values.
  if (r != 0) {
    if (count < N) rc = filterBlock(pool, s, count, 0, n, keep, b);
    else rc = filterBlock(pool, s + count - N, N, N - r, n, keep, b);
    if (rc != QL_SUCCESS) return rc;
  }
  for (int32_t k = 0; k < count / N; ++k)
    if ((rc = filterBlock(pool, s + int64_t(k) * N, N, 0, n, keep, b)) != QL_SUCCESS) return rc;
  return QL_SUCCESS;
}

}  // namespace

// Decimation-in-frequency transform of N = 2^n samples. The input is copied to the work block
// before the output is written, so input and output may be the same block, but the work block must
// be separate from the output and the tables. Input kind 1 is real samples, kind 2 is complex
// pairs.
int32_t QLFFTWithTables(int32_t pool, const double *input, double **output, int32_t n, int32_t direction,
                        int32_t inputKind, double **cosTable, double **sinTable, double **work, QLOwnerKey ownerKey) {
  if (n < 0 || n > kMaxExponent || !output || !input || (inputKind != 1 && inputKind != 2)) return QL_PARAERROR;
  const int32_t N = 1 << n;
  const uint64_t tableBytes = uint64_t(N) * 8, pairBytes = uint64_t(N) * 16;
  double *c = obtain(pool, cosTable, tableBytes, ownerKey);
  // Each request depends on the one before, so testing the last pointer covers a failure of any of
  // the four.
  double *s = c ? obtain(pool, sinTable, tableBytes, ownerKey) : nullptr;
  double *w = s ? obtain(pool, work, pairBytes, ownerKey) : nullptr;
  double *out = w ? obtain(pool, output, pairBytes, ownerKey) : nullptr;
  if (!out) return QLFreeOwnerAndReturn(pool, QL_LOWMEMORY, kFFT);
  for (int32_t j = 0; j < N; ++j) {
    w[2 * j] = inputKind == 1 ? input[j] : input[2 * j];
    w[2 * j + 1] = inputKind == 1 ? 0 : input[2 * j + 1];
  }
  // Any other direction uses the tables as they stand, so an earlier call with the same n must
  // have filled them.
  if (direction == 1 || direction == 2) {
    double theta = 0;
    for (int32_t j = 0; j < N; ++j) {
      c[j] = std::cos(theta);
      s[j] = direction == 1 ? -std::sin(theta) : std::sin(theta);
      theta += 6.283185307179586 / N;
    }
  }
  for (int32_t stage = 0; stage < n; ++stage) {
    // For N = 8 the stages use one group with h = 4, two with h = 2 and four with h = 1. A group
    // spans 2h pairs, which is 4h doubles.
    const int32_t h = N >> (stage + 1), groups = 1 << stage;
    for (int32_t gi = 0; gi < groups; ++gi) {
      double *g = w + int64_t(gi) * 4 * h;
      for (int32_t m = 0; m < h; ++m) {
        double *a = g + 2 * m, *b = g + 2 * (m + h);
        // The differences must be taken before the sums overwrite a.
        const double dr = a[0] - b[0], di = a[1] - b[1];
        a[0] += b[0];
        a[1] += b[1];
        // The table step doubles with each stage; m << stage stays below N / 2.
        const double tc = c[int64_t(m) << stage], ts = s[int64_t(m) << stage];
        b[0] = dr * tc - di * ts;
        b[1] = dr * ts + di * tc;
      }
    }
  }
  const double scale = 1 / std::sqrt(double(N));
  for (int32_t j = 0; j < N; ++j) {
    // The stages leave the results in bit-reversed order, so output j is fetched from the mirrored
    // index.
    const uint32_t k = reverseBits(uint32_t(j), n);
    out[2 * j] = w[2 * k] * scale;
    out[2 * j + 1] = w[2 * k + 1] * scale;
  }
  return QLFreeOwnerAndReturn(pool, QL_SUCCESS, kFFT);
}

// Filters the int32_t samples of a profile record in place. Each work record may be NULL, in which
// case a temporary block under kBandFilter takes its place.
int32_t QLFFTBandFilter(int32_t pool, QLBuffer *profile, int32_t n, int32_t keep, QLBuffer *signal,
                        QLBuffer *spectrum, QLBuffer *cosTable, QLBuffer *sinTable, QLBuffer *work) {
  if (n < 0 || !profile || keep < 0) return QL_PARAERROR;
  // Tested before the upper limit of n, so an empty profile gives QL_NODATA even when n is too
  // large.
  if (profile->count < 1 || !profile->data) return QL_NODATA;
  if (n > kMaxExponent) return QL_PARAERROR;
  const int32_t N = 1 << n;
  QLBuffer *records[5] = {signal, spectrum, sinTable, cosTable, work};
  const int64_t doubles[5] = {2 * int64_t(N), 2 * int64_t(N), N, N, 2 * int64_t(N)};
  double *bufs[5];
  for (int i = 0; i < 5; ++i) {
    QLBuffer *b = records[i];
    if (!b) {
      bufs[i] = static_cast<double *>(
          QLAllocate(pool, nullptr, uint32_t(doubles[i] * 8), 0, kBandFilter, __LINE__, __FILE__));
      if (!bufs[i]) return QLFreeOwnerAndReturn(pool, QL_LOWMEMORY, kBandFilter);
      continue;
    }
    // The count is in doubles, not in complex pairs: 2N for signal, spectrum and work, N for the
    // tables.
    b->count = int32_t(doubles[i]);
    const int32_t rc = QLGrowRecord(pool, b, uint64_t(doubles[i]) * 8, 0);
    if (rc != QL_SUCCESS) return QLFreeOwnerAndReturn(pool, rc, kBandFilter);
    bufs[i] = static_cast<double *>(b->data);
  }
  // bufs: signal, spectrum, sine, cosine, work; filterAll takes cosine before sine.
  double *const ordered[5] = {bufs[0], bufs[1], bufs[3], bufs[2], bufs[4]};
  const int32_t rc = filterAll(pool, static_cast<int32_t *>(profile->data), profile->count, n, keep, ordered);
  return QLFreeOwnerAndReturn(pool, rc, kBandFilter);
}

// Same filter on a plain array, but it needs n of at least 1, while the record form accepts 0. All
// five work blocks must come with a block pointer and a size pointer.
int32_t QLFFTBandFilterRaw(int32_t pool, int32_t *samples, int32_t count, int32_t n, int32_t keep,
                           const QLRawBandWork &work, QLOwnerKey key) {
  if (!samples || count < 1 || n < 1 || n > kMaxExponent || keep < 0) return QL_PARAERROR;
  const int32_t N = 1 << n;
  QLRawBlock blocks[5] = {work.signal, work.spectrum, work.cosTable, work.sinTable, work.work};
  // At the largest exponent a pair block takes 2^30 bytes, which still fits the int32_t sizes.
  const uint64_t bytes[5] = {uint64_t(N) * 16, uint64_t(N) * 16, uint64_t(N) * 8, uint64_t(N) * 8, uint64_t(N) * 16};
  double *bufs[5];
  for (int i = 0; i < 5; ++i) {
    QLRawBlock b = blocks[i];
    if (!b.block || !b.size) return QLFreeOwnerAndReturn(pool, QL_PARAERROR, kBandFilterRaw);
    switch (b.mode) {
      case 1:
        // Mode 1 allocates only when the block is missing or too small, and leaves the caller's
        // pointer and size alone if that fails.
        if (!*b.block || *b.size < 0 || uint64_t(*b.size) < bytes[i]) {
          void *p = key == QL_KEY_UNTRACKED
                        ? AllocateMemory(*b.block, uint32_t(bytes[i]), QL_ALLOC_ZERO)
                        : QLAllocate(pool, *b.block, uint32_t(bytes[i]), QL_ALLOC_ZERO, key, __LINE__, __FILE__);
          if (!p) return QLFreeOwnerAndReturn(pool, QL_LOWMEMORY, kBandFilterRaw);
          *b.block = p;
          *b.size = int32_t(bytes[i]);
        }
        break;
      case 2:
      case 4:
        if (!*b.block || *b.size < 0 || uint64_t(*b.size) < bytes[i])
          return QLFreeOwnerAndReturn(pool, QL_TOOSMALL, kBandFilterRaw);
        break;
      // Mode 8 ignores what the slot held and stores a temporary there; the slot is reset after
      // the filter, whether or not it succeeded.
      case 8:
        *b.block = QLAllocate(pool, nullptr, uint32_t(bytes[i]), QL_ALLOC_ZERO, kBandFilterRaw, __LINE__, __FILE__);
        if (!*b.block) return QLFreeOwnerAndReturn(pool, QL_LOWMEMORY, kBandFilterRaw);
        *b.size = int32_t(bytes[i]);
        break;
      default:
        return QLFreeOwnerAndReturn(pool, QL_PARAERROR, kBandFilterRaw);
    }
    bufs[i] = static_cast<double *>(*b.block);
  }
  // The blocks already stand in the order filterAll expects, cosine before sine.
  const int32_t rc = filterAll(pool, samples, count, n, keep, bufs);
  for (QLRawBlock b : blocks)
    if (b.mode == 8) {
      *b.block = nullptr;
      *b.size = 0;
    }
  return QLFreeOwnerAndReturn(pool, rc, kBandFilterRaw);
}
