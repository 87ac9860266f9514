// Threads of the scan path's large loops. libgomp's idle threads spin between
// regions unless the process chose a passive wait policy before libgomp
// started, which a host (or a library loaded before this one) may not have
// done. These workers are started on the first loop that wants them and kept;
// between loops they sleep on a condition variable, so no core burns while the
// page's serial steps run, whatever the host did. A worker idle for a second
// ends; the library's last stop (TerminateLib) and its unload join them all.
// The team comes from pmMembers (OMP_NUM_THREADS caps it). Items are taken
// in chunks as members come free; each item's result depends only on the item,
// so the output never depends on the team.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "core/PMTeam.h"  // pmInsideMembers

// Samples a member should get at least: starting and joining a thread costs
// tens of microseconds, a million samples of a simple loop about a millisecond.
constexpr int64_t kPMMemberGrain = int64_t(1) << 20;

// Runs member(0) .. member(team - 1) at once, member 0 on the caller's thread;
// returns when all have ended. Members no worker has taken run on the caller's
// thread after member 0, and all of them do while another thread's loop holds
// the workers. Inside, pmTeam answers 1: a loop within a member runs on that
// member's thread. A member's exception reaches the caller once all have ended.
void pmRunMembers(int team, void (*member)(void *context, int index), void *context);

// Joins the kept workers (none is left); a later loop starts them again.
void pmStopWorkers();

// Workers kept now, for tests.
int pmWorkerThreads();
// Tests: how long an idle worker waits for a loop before it ends (0: the
// default second), so that a slow machine does not see workers end mid-test.
void pmSetWorkerIdleLife(int milliseconds);

// Team of a loop over `work` samples: one thread per kPMMemberGrain, at most
// OpenMP's thread limit (OMP_NUM_THREADS), one inside a member.
inline int pmMembers(int64_t work) {
  if (work < 2 * kPMMemberGrain || pmInsideMembers()) return 1;
  return int(std::min<int64_t>(omp_get_max_threads(), work / kPMMemberGrain));
}

// body(i) (or body(i, member), member in [0, team)) for every i in [0, count),
// in chunks of `chunk` items, on up to `team` threads.
template <class Body>
void pmParallelFor(int64_t count, int team, int64_t chunk, Body &&body) {
  chunk = std::max<int64_t>(chunk, 1);
  team = int(std::min<int64_t>(team, (count + chunk - 1) / chunk));
  constexpr bool kWithMember = std::is_invocable_v<Body &, int64_t, int>;
  if (team <= 1) {
    for (int64_t i = 0; i < count; ++i) {
      if constexpr (kWithMember)
        body(i, 0);
      else
        body(i);
    }
    return;
  }
  struct Shared {
    std::atomic<int64_t> next{0};       // first index not yet taken
    int64_t count, chunk;               // indices in the loop, indices a member takes at a time
    std::remove_reference_t<Body> *body;  // the caller's body
  } shared;
  shared.count = count, shared.chunk = chunk, shared.body = &body;
  pmRunMembers(
      team,
      [](void *context, int member) {
        Shared &s = *static_cast<Shared *>(context);
        for (;;) {
          const int64_t begin = s.next.fetch_add(s.chunk, std::memory_order_relaxed);
          if (begin >= s.count) return;
          const int64_t end = std::min(s.count, begin + s.chunk);
          for (int64_t i = begin; i < end; ++i) {
            if constexpr (kWithMember)
              (*s.body)(i, member);
            else
              (*s.body)(i);
          }
        }
      },
      &shared);
}
