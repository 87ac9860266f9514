#include "core/PMWorkers.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

thread_local bool tInsideMembers = false;

// Marks the thread as a member while it runs one, restoring the caller's state.
class MemberMark {
 public:
  MemberMark() : saved_(tInsideMembers) { tInsideMembers = true; }
  ~MemberMark() { tInsideMembers = saved_; }
  MemberMark(const MemberMark &) = delete;
  MemberMark &operator=(const MemberMark &) = delete;

 private:
  bool saved_;                          // the thread's member flag before
};

// The loop being run: members below `team` not yet taken start at `next`.
struct Loop {
  void (*member)(void *context, int index) = nullptr;  // the work of one member
  void *context = nullptr;                              // the caller's data, passed to every member
  int team = 0;                                         // members in the loop, the caller included
  int next = 0;                                         // index of the next member not yet taken
  int running = 0;                                      // members taken and not yet ended
  std::exception_ptr failure;                           // the first exception a member threw
};

// A kept thread; under the pool's lock, `serving` once it has started its
// loop and `ended` once it has left it.
struct Worker {
  std::thread thread;                   // the kept thread
  bool serving = false;                 // flag: it started its loop
  bool ended = false;                   // flag: it left its loop
};

// How long a worker waits for the next loop before it ends: longer than the
// gap between the pages of a feeder job, short enough that no thread outlives
// the job by much.
constexpr int kWorkerIdleLifeMs = 1000;
std::atomic<int> gIdleLifeMs{kWorkerIdleLifeMs};

// How long a fork waits for workers still starting (a start takes
// microseconds): past it the fork goes on rather than hang the host.
constexpr int kForkWaitForStartsMs = 1000;

// Threads kept between loops. An idle worker waits on `work` (no spinning);
// the caller of a loop runs member 0 and takes every member no worker has
// taken yet, so a worker the kernel starts late never holds the loop up.
// One loop at a time: a caller finding the pool busy runs its members itself.
class WorkerPool {
 public:
  WorkerPool() { pthread_atfork(&PrepareFork, &ParentAfterFork, &ChildAfterFork); }
  ~WorkerPool() { Stop(); }

  // False when the pool is busy (another loop, or a stop): the caller runs alone.
  bool Run(int team, void (*member)(void *, int), void *context) {
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    ForgetAfterFork();
    Grow(team - 1);
    loop_ = Loop{.member = member, .context = context, .team = team, .next = 1, .running = 0, .failure = nullptr};
    for (int i = 1; i < team; ++i) work_.notify_one();
    RunMember(0, lock);
    while (loop_.next < loop_.team) RunMember(loop_.next++, lock);
    done_.wait(lock, [this] { return loop_.running == 0; });
    const std::exception_ptr failure = loop_.failure;
    loop_ = Loop{};
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
    return true;
  }

  // Joins every worker; the next loop starts them again.
  void Stop() {
    std::lock_guard<std::mutex> busy(busy_);
    std::list<Worker> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ForgetAfterFork();
      stop_ = true;
      workers.swap(workers_);
    }
    work_.notify_all();
    for (Worker &w : workers) w.thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }

  int Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    ForgetAfterFork();
    int live = 0;
    for (const Worker &w : workers_) live += w.ended ? 0 : 1;
    return live;
  }

 private:
  // Runs member `index` of the current loop with the lock (held on entry and
  // on return) released meanwhile. A failure is kept for the caller.
  void RunMember(int index, std::unique_lock<std::mutex> &lock) {
    ++loop_.running;
    void (*const member)(void *, int) = loop_.member;
    void *const context = loop_.context;
    lock.unlock();
    std::exception_ptr failure;
    try {
      MemberMark mark;
      member(context, index);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !loop_.failure) loop_.failure = failure;
    if (--loop_.running == 0) done_.notify_all();
  }

  // A worker idle for kWorkerIdleLifeMs ends by itself: a job's end leaves no
  // thread waiting, and the record is joined by the next Grow or Stop.
  void Serve(Worker *self) {
    std::unique_lock<std::mutex> lock(mutex_);
    self->serving = true;
    settled_.notify_all();
    for (;;) {
      const bool called = work_.wait_for(lock, std::chrono::milliseconds(gIdleLifeMs.load()),
                                         [this] { return stop_ || loop_.next < loop_.team; });
      if (stop_ || !called) break;
      RunMember(loop_.next++, lock);
    }
    self->ended = true;
  }

  // Joins the workers that have left Serve (they want no lock of ours) and
  // returns how many are left.
  int JoinEnded() {
    int live = 0;
    for (auto w = workers_.begin(); w != workers_.end();) {
      if (w->ended) {
        w->thread.join();
        w = workers_.erase(w);
      } else {
        ++live, ++w;
      }
    }
    return live;
  }

  // Starts workers until `wanted` are live; fewer when no thread is to be had.
  void Grow(int wanted) {
    int live = JoinEnded();
    for (; live < wanted; ++live) {
      workers_.emplace_back();
      Worker *w = &workers_.back();
      try {
        w->thread = std::thread([this, w] { Serve(w); });
      } catch (const std::system_error &) {
        workers_.pop_back();
        return;  // the caller takes the members no worker takes
      }
    }
  }

  // A fork waits for a running loop to end and for the lock, so that the child
  // never inherits them held by a thread it does not have. It waits as well
  // for workers still starting and joins those ending: a thread starting or
  // ending allocates and frees, and an allocator that does not guard itself
  // across fork (AddressSanitizer's) would come to the child locked.
  static void PrepareFork();
  void SettleForFork(std::unique_lock<std::mutex> &lock);
  static void ParentAfterFork();
  static void ChildAfterFork();

  // A child of fork has none of its parent's workers: their records are left
  // behind unjoined (joining or destroying them would wait or abort).
  void ForgetAfterFork() {
    const pid_t pid = getpid();
    if (pid == owner_) return;
    owner_ = pid;
    if (workers_.empty()) return;
    // Kept where a leak check still finds them, never destroyed.
    static std::list<Worker> *orphans = new std::list<Worker>();
    orphans->splice(orphans->end(), workers_);
  }

  std::mutex busy_;   // held for a whole loop or stop
  std::mutex mutex_;  // guards everything below
  std::condition_variable work_, done_, settled_;  // settled_: a worker started
  std::list<Worker> workers_;  // a list: a worker keeps the address of its record
  Loop loop_;                           // the loop being run
  bool stop_ = false;                   // flag: workers leave their loop
  pid_t owner_ = getpid();
};

// Built when the library loads, before a host thread can call it: built on
// first use instead, a fork during the building left the child waiting on the
// half-built object for ever. Joined when the library is unloaded or the
// process ends.
WorkerPool gPool;

WorkerPool &Pool() { return gPool; }

void WorkerPool::PrepareFork() {
  WorkerPool &p = Pool();
  p.busy_.lock();
  std::unique_lock<std::mutex> lock(p.mutex_);
  p.SettleForFork(lock);
  lock.release();  // held across the fork, unlocked by the handlers after it
}

// Waits (the lock released meanwhile) until every worker has started serving
// or has ended, then joins those ended. Workers of a process this one was
// forked from are forgotten first: they never start.
void WorkerPool::SettleForFork(std::unique_lock<std::mutex> &lock) {
  ForgetAfterFork();
  settled_.wait_for(lock, std::chrono::milliseconds(kForkWaitForStartsMs), [this] {
    for (const Worker &w : workers_)
      if (!w.serving && !w.ended) return false;
    return true;
  });
  JoinEnded();
}

void WorkerPool::ParentAfterFork() {
  WorkerPool &p = Pool();
  p.mutex_.unlock();
  p.busy_.unlock();
}

// The parent's workers may have waited on the condition variables: the child
// starts them afresh (the old ones are left as they are, never destroyed).
void WorkerPool::ChildAfterFork() {
  WorkerPool &p = Pool();
  new (&p.work_) std::condition_variable();
  new (&p.done_) std::condition_variable();
  new (&p.settled_) std::condition_variable();
  p.ForgetAfterFork();
  p.mutex_.unlock();
  p.busy_.unlock();
}

}  // namespace

bool pmInsideMembers() { return tInsideMembers; }

void pmRunMembers(int team, void (*member)(void *context, int index), void *context) {
  // A loop inside a member runs on that member's thread (the pool is held).
  if (team > 1 && !tInsideMembers && Pool().Run(team, member, context)) return;
  MemberMark mark;
  for (int index = 0; index < team; ++index) member(context, index);
}

void pmStopWorkers() { Pool().Stop(); }

int pmWorkerThreads() { return Pool().Threads(); }

void pmSetWorkerIdleLife(int milliseconds) { gIdleLifeMs = milliseconds > 0 ? milliseconds : kWorkerIdleLifeMs; }
