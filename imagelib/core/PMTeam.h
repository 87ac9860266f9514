// Team size of a parallel loop. A team is woken only when the loop has enough
// work to pay for waking it, and never has more threads than the work can keep
// busy: small regions (histogram bins, 50-dpi planes) run on the caller's
// thread. Use as `#pragma omp parallel for num_threads(pmTeam(work))`, where
// work counts the samples (or bytes) the loop touches. Results never depend on
// the team size: the loops write disjoint rows and combine exact counts.
// Within a member of pmRunMembers (core/PMWorkers.h) the team is the member.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

// Samples one thread of a team should get at least.
constexpr int64_t kPMTeamGrain = int64_t(1) << 17;

// True on a thread running a member of pmRunMembers (core/PMWorkers.h).
bool pmInsideMembers();

inline int pmTeam(int64_t work) {
  if (work < 2 * kPMTeamGrain || pmInsideMembers()) return 1;
  return int(std::min<int64_t>(omp_get_max_threads(), work / kPMTeamGrain));
}

// Zero fill of a large block, in 1 MiB pieces shared by the team: the first
// touch of fresh pages is spread over the threads as well.
inline void pmZero(void *block, uint64_t bytes) {
  constexpr uint64_t kPiece = uint64_t(1) << 20;
  uint8_t *b = static_cast<uint8_t *>(block);
  const int64_t pieces = int64_t((bytes + kPiece - 1) / kPiece);
#pragma omp parallel for schedule(dynamic, 1) num_threads(pmTeam(int64_t(bytes / 8)))
  for (int64_t i = 0; i < pieces; ++i) {
    const uint64_t at = uint64_t(i) * kPiece;
    std::memset(b + at, 0, size_t(std::min(kPiece, bytes - at)));
  }
}
