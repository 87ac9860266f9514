#include "core/PMWorkers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/ProcessCounts.h"

// Every item once, on members numbered below the team, whatever the team and chunk.
TEST(PMWorkers, EveryItemOnceOnAnyTeam) {
  struct Case {
    int64_t count, chunk;
    int team;
  } cases[] = {{0, 1, 4}, {1, 1, 4}, {5, 16, 4}, {1000, 1, 1}, {1000, 7, 3}, {1000, 64, 8}, {-3, 1, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items, chunk " << c.chunk << ", team " << c.team);
    std::vector<std::atomic<int>> seen(size_t(c.count > 0 ? c.count : 0));
    std::atomic<int> badMember{0};
    pmParallelFor(c.count, c.team, c.chunk, [&](int64_t i, int member) {
      seen[size_t(i)].fetch_add(1);
      if (member < 0 || member >= std::max(1, c.team)) badMember.store(1);
    });
    for (const auto &s : seen) EXPECT_EQ(s.load(), 1);
    EXPECT_EQ(badMember.load(), 0);
  }
}

// A loop inside a member runs on that member's thread: no team within a team.
TEST(PMWorkers, NoTeamInsideAMember) {
  EXPECT_FALSE(pmInsideMembers());
  std::atomic<int> inside{0}, teams{0};
  pmParallelFor(8, 4, 1, [&](int64_t) {
    inside.fetch_add(pmInsideMembers() ? 1 : 0);
    teams.fetch_add(pmTeam(int64_t(1) << 40) + pmMembers(int64_t(1) << 40));
  });
  EXPECT_EQ(inside.load(), 8);
  EXPECT_EQ(teams.load(), 16);
  EXPECT_FALSE(pmInsideMembers());
  // A team named inside a member runs there too, every item once.
  std::atomic<int> nested{0};
  pmParallelFor(4, 4, 1, [&](int64_t) { pmParallelFor(16, 4, 1, [&](int64_t) { nested.fetch_add(1); }); });
  EXPECT_EQ(nested.load(), 64);
}

namespace {

void RunTeamOf(int team) {
  std::atomic<int> items{0};
  pmParallelFor(64, team, 1, [&](int64_t) { items.fetch_add(1); });
  ASSERT_EQ(items.load(), 64);
}

}  // namespace

// Workers are kept from loop to loop (not started again), sleep while no loop
// runs, and a stop leaves none.
TEST(PMWorkersPool, KeptAsleepBetweenLoopsAndJoinedByAStop) {
  pmStopWorkers();
  pmSetWorkerIdleLife(60000);  // a slow machine must not see them end mid-test
  const int before = qvtest::SettledThreadCount(qvtest::SteadyThreadCount());
  const std::set<pid_t> others = qvtest::ThreadIds();
  EXPECT_EQ(pmWorkerThreads(), 0);
  RunTeamOf(4);
  EXPECT_EQ(pmWorkerThreads(), 3);
  RunTeamOf(4);
  RunTeamOf(2);
  EXPECT_EQ(pmWorkerThreads(), 3);  // the same workers served every loop
  EXPECT_EQ(qvtest::ThreadCount(), before + 3);
  // Asleep between loops: no worker runs or wakes while none is given work (a
  // spinning one shows running, a polling one is switched out again and again;
  // one switch is a worker that was just going to sleep).
  std::vector<pid_t> workers;
  for (pid_t tid : qvtest::ThreadIds())
    if (!others.count(tid)) workers.push_back(tid);
  ASSERT_EQ(workers.size(), 3u);
  const auto until = std::chrono::steady_clock::now() + qvtest::kThreadEndLimit;
  auto asleep = [&] {
    for (pid_t tid : workers)
      if (qvtest::ActivityOf(tid).state != 'S') return false;
    return true;
  };
  while (!asleep() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  std::vector<long> switches;
  for (pid_t tid : workers) switches.push_back(qvtest::ActivityOf(tid).switches);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (size_t i = 0; i < workers.size(); ++i) {
    const qvtest::ThreadActivity now = qvtest::ActivityOf(workers[i]);
    EXPECT_EQ(now.state, 'S') << "worker " << workers[i];
    EXPECT_LE(now.switches - switches[i], 1) << "worker " << workers[i] << " woke while idle";
  }
  pmStopWorkers();
  EXPECT_EQ(pmWorkerThreads(), 0);
  EXPECT_EQ(qvtest::SettledThreadCount(before), before);
  RunTeamOf(3);  // a loop after a stop starts them again
  EXPECT_EQ(pmWorkerThreads(), 2);
  pmStopWorkers();
  pmSetWorkerIdleLife(0);
}

// A worker with no loop to run for a while ends by itself: a job's end
// leaves no thread of the library behind.
TEST(PMWorkersPool, IdleWorkersEndByThemselves) {
  pmStopWorkers();
  const int before = qvtest::SteadyThreadCount();
  RunTeamOf(4);
  EXPECT_EQ(qvtest::SettledThreadCount(before), before);
  EXPECT_EQ(pmWorkerThreads(), 0);
  RunTeamOf(4);  // and the next loop has its team again
  EXPECT_EQ(pmWorkerThreads(), 3);
  pmStopWorkers();
}

// Loops started on several threads at once each run every item once: one
// holds the workers, the others run on their callers' threads.
TEST(PMWorkersPool, LoopsFromSeveralThreadsAtOnce) {
  constexpr int kCallers = 4, kLoops = 20, kItems = 300;
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&] {
      for (int l = 0; l < kLoops; ++l) {
        std::vector<int> seen(kItems, 0);
        pmParallelFor(kItems, 4, 8, [&](int64_t i) { ++seen[size_t(i)]; });
        for (int s : seen) wrong.fetch_add(s == 1 ? 0 : 1);
      }
    });
  for (std::thread &t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  pmStopWorkers();
}

// A member's exception reaches the caller after every member has ended (they
// use the caller's frame), and the workers serve the next loop.
TEST(PMWorkersPool, AMembersExceptionReachesTheCaller) {
  for (int64_t thrower : {0, 5, 63}) {
    SCOPED_TRACE(thrower);
    std::atomic<int> items{0};
    EXPECT_THROW(pmParallelFor(64, 4, 1,
                               [&](int64_t i) {
                                 if (i == thrower) throw std::runtime_error("item");
                                 items.fetch_add(1);
                               }),
                 std::runtime_error);
    EXPECT_EQ(items.load(), 63);
    RunTeamOf(4);
  }
  pmStopWorkers();
}

namespace {

// Runs loops of a team of four on a thread of its own until destroyed.
class LoopingThread {
 public:
  LoopingThread()
      : thread_([this] {
          while (looping_.load()) {
            RunTeamOf(4);
            loops_.fetch_add(1);
          }
        }) {}
  ~LoopingThread() {
    looping_ = false;
    thread_.join();
  }
  LoopingThread(const LoopingThread &) = delete;
  LoopingThread &operator=(const LoopingThread &) = delete;

  int Loops() const { return loops_.load(); }

 private:
  std::atomic<bool> looping_{true};
  std::atomic<int> loops_{0};
  std::thread thread_;
};

// Forks a child that runs a loop of its own, stops its workers and exits; a
// child not ended within 5 s is killed and counts as hung.
testing::AssertionResult ChildRunsALoopAndStops() {
  const pid_t child = fork();
  if (child < 0) return testing::AssertionFailure() << "fork failed";
  if (child == 0) {
    std::atomic<int> items{0};
    pmParallelFor(64, 3, 1, [&](int64_t) { items.fetch_add(1); });
    pmStopWorkers();
    _exit(items.load() == 64 ? 0 : 1);
  }
  int status = 0;
  pid_t ended = 0;
  for (int waited = 0; waited < 500 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return testing::AssertionFailure() << "the child hung";
  }
  if (ended != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return testing::AssertionFailure() << "the child failed (status " << status << ")";
  return testing::AssertionSuccess();
}

// Twenty forks while another thread runs loops, the first once loops run: a
// fork while the host's own thread is still starting could leave the child's
// allocator locked by that thread.
void ForkWhileLooping() {
  LoopingThread looping;
  for (int waited = 0; waited < 500 && looping.Loops() == 0; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(looping.Loops(), 0);
  for (int round = 0; round < 20; ++round) {
    const testing::AssertionResult child = ChildRunsALoopAndStops();
    if (!child) {
      ADD_FAILURE() << "round " << round << ": " << child.message();
      return;
    }
  }
}

}  // namespace

// A host that forks while another of its threads runs loops: the child finds
// the pool free (the fork waited for the loop) and can run and stop its own.
// Workers that end when idle for a millisecond start and end between loops,
// so that forks meet them starting and ending too: the fork waits for them,
// or the child would find the allocator locked under AddressSanitizer.
TEST(PMWorkersPool, AChildForkedDuringALoopStopsItsWorkers) {
  // qemu's user mode (the i386 tree) and ThreadSanitizer cannot run a threaded
  // process's child that starts threads of its own.
  if (sizeof(void *) == 4) GTEST_SKIP() << "the i386 tree runs under an emulator";
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not follow a threaded fork";
#endif
  for (int idleLifeMs : {0, 1}) {  // 0: the default second, workers kept
    SCOPED_TRACE(testing::Message() << "idle life " << idleLifeMs << " ms");
    pmSetWorkerIdleLife(idleLifeMs);
    ForkWhileLooping();
    pmStopWorkers();
  }
  pmSetWorkerIdleLife(0);
}
