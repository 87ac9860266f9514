// Team size of a parallel loop. A team is woken only when the loop has enough
// work to pay for waking it, and never has more threads than the work can keep
// busy: small regions (histogram bins, 50-dpi planes) run on the caller's
// thread. Use as `#pragma omp parallel for num_threads(pmTeam(work))`, where
// work counts the samples (or bytes) the loop touches. Results never depend on
// the team size: the loops write disjoint rows and combine exact counts.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>

// Samples one thread of a team should get at least.
constexpr int64_t kPMTeamGrain = int64_t(1) << 17;

inline int pmTeam(int64_t work) {
  if (work < 2 * kPMTeamGrain) return 1;
  return int(std::min<int64_t>(omp_get_max_threads(), work / kPMTeamGrain));
}
