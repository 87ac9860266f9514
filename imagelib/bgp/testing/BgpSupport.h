// Test helpers of the background-processing module: histogram slots and
// small pages.
#pragma once
#if defined(_OPENMP)
#include <omp.h>
#endif

#include <cstdint>
#include <vector>

#include "bgp/BGPCommon.h"

namespace bgptest {

// One histogram slot with guards; h() addresses value bin 0.
struct Slot {
  std::vector<int32_t> bins;
  explicit Slot(int guard = kBgpHistGuard) : bins(size_t(256 + 2 * guard), 0), guard_(guard) {}
  int32_t *h() { return bins.data() + guard_; }

 private:
  int guard_;
};

// Runs fn with a team of n threads, restoring the default afterwards (a build
// without OpenMP runs it as it is).
template <class Fn>
void WithThreads(int n, Fn fn) {
#if defined(_OPENMP)
  const int before = omp_get_max_threads();
  omp_set_num_threads(n);
  fn();
  omp_set_num_threads(before);
#else
  (void)n;
  fn();
#endif
}

}  // namespace bgptest
