// The resampling kernel's choice of path, and its scalar and SSE2 builds.
#include "cdc/CDCResample.h"

#include <atomic>

#include "cdc/CDCResampleKernel.h"

namespace {

// Process-wide override that Chosen() reads on every call, so a new value takes effect from the
// next run; kAuto means no override. Relaxed order is enough because the value guards no other
// data.
std::atomic<int> gForced{int(CDCResamplePath::kAuto)};

void ScalarRun(const CDCResampleRun &r, uint8_t *out) {
  int64_t xf = r.xf, yf = r.yf;
  // The steps add up as exact integers, so pixel t sits at xf + t * Kc without drift.
  for (int t = 0; t < r.count; t++, xf += r.Kc, yf += r.Ks) ScalarPixel(r, xf, yf, out + int64_t(t) * r.channels);
}

#ifdef CDC_RESAMPLE_X86

// Gray takes sixteen pixels a group (two vectors), colour eight; gray falls back to eight.
void RunSse2(const CDCResampleRun &r, uint8_t *out) { RunByChannels<Lanes8, 16, 8>(r, out); }

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#endif  // CDC_RESAMPLE_X86

bool Available(CDCResamplePath path) {
  switch (path) {
#ifdef CDC_RESAMPLE_X86
    case CDCResamplePath::kAvx2: return HasAvx2();
    case CDCResamplePath::kSse2: return true;
#else
    case CDCResamplePath::kAvx2:
    case CDCResamplePath::kSse2: return false;
#endif
    // kAuto and kScalar need no special instructions.
    default: return true;
  }
}

CDCResamplePath Chosen() {
  const auto forced = CDCResamplePath(gForced.load(std::memory_order_relaxed));
  // A forced path the processor lacks falls through to the automatic choice, so cdcResamplePath()
  // can report a different path from the one forced.
  if (forced != CDCResamplePath::kAuto && Available(forced)) return forced;
#ifdef CDC_RESAMPLE_X86
  // Detected once, on the first automatic choice.
  static const bool avx2 = HasAvx2();
  return avx2 ? CDCResamplePath::kAvx2 : CDCResamplePath::kSse2;
#else
  return CDCResamplePath::kScalar;
#endif
}

}  // namespace

void cdcResample(const CDCResampleRun &run, uint8_t *out) {
  switch (Chosen()) {
#ifdef CDC_RESAMPLE_X86
    case CDCResamplePath::kAvx2: cdcResampleAvx2(run, out); return;
    case CDCResamplePath::kSse2: RunSse2(run, out); return;
#endif
    // Only kScalar lands here: Chosen() never returns kAuto.
    default: ScalarRun(run, out); return;
  }
}

void cdcResampleForcePath(CDCResamplePath path) { gForced.store(int(path), std::memory_order_relaxed); }

CDCResamplePath cdcResamplePath() { return Chosen(); }

bool cdcResamplePathAvailable(CDCResamplePath path) { return Available(path); }
