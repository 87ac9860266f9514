// Test helpers of the background-processing module: histogram slots and
// small pages.
#pragma once
#include <omp.h>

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

// Runs fn with a team of n threads, restoring the default afterwards.
template <class Fn>
void WithThreads(int n, Fn fn) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(n);
  fn();
  omp_set_num_threads(before);
}

}  // namespace bgptest
