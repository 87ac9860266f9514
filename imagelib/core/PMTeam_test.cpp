#include "core/PMTeam.h"

#include <gtest/gtest.h>
#include <omp.h>

namespace {

// Runs with a given OpenMP thread limit, restoring the caller's afterwards.
struct ThreadLimit {
  explicit ThreadLimit(int n) : saved(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~ThreadLimit() { omp_set_num_threads(saved); }
  int saved;
};

}  // namespace

TEST(PMTeam, WakesOnlyAsManyThreadsAsTheWorkKeepsBusy) {
  const int64_t g = kPMTeamGrain;
  struct Case {
    int64_t work;
    int limit;
    int team;
  } cases[] = {
      {-1, 8, 1},                 // nothing to do
      {0, 8, 1},
      {256 * 9, 8, 1},            // a histogram's bins
      {298 * 247, 8, 1},          // a 50-dpi plane
      {2 * g - 1, 8, 1},          // just below two threads' worth
      {2 * g, 8, 2},
      {5 * g + g / 2, 8, 5},      // whole shares only
      {int64_t(2480) * 3508, 8, 8},  // a 300-dpi A4 plane: every thread
      {int64_t(2480) * 3508, 2, 2},  // never past the limit
      {int64_t(1) << 40, 3, 3},   // sizes past 32 bits
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.work);
#if defined(_OPENMP)
    ThreadLimit limit(c.limit);
    EXPECT_EQ(pmTeam(c.work), c.team);
#else
    EXPECT_EQ(pmTeam(c.work), 1);
#endif
  }
}
