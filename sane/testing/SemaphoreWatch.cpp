/*
 * Counts posts that reach an already destroyed semaphore, and can delay one thread's post so that
 * a destroy overtakes it. The destroy wrapper records addresses in a shared table, the init
 * wrapper takes them out and the post wrapper looks them up before passing the call on. A reset
 * comes before arming a hold, since it also disarms one.
 */
#include "SemaphoreWatch.h"

#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int kSlots = 8;  // the backend has three semaphores
std::atomic<sem_t *> gDestroyed[kSlots];
std::atomic<int> gDestroys{0}, gPostsAfterDestroy{0}, gHoldMs{0};
std::atomic<pid_t> gHeldThread{0};
std::atomic<bool> gHeld{false};

bool IsDestroyed(sem_t *s) {
  for (auto &slot : gDestroyed)
    if (slot.load() == s) return true;
  return false;
}

void Forget(sem_t *s) {
  for (auto &slot : gDestroyed) {
    sem_t *expected = s;
    slot.compare_exchange_strong(expected, nullptr);
  }
}

}  // namespace

extern "C" {
int __real_sem_post(sem_t *s);
int __real_sem_destroy(sem_t *s);
int __real_sem_init(sem_t *s, int shared, unsigned value);

int __wrap_sem_post(sem_t *s) {
  if (gHeldThread.load() != 0 && gHeldThread.load() == pid_t(syscall(SYS_gettid))) {
    // Disarmed before the wait, so one arming delays one post.
    gHeldThread = 0;
    const int destroys = gDestroys.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(gHoldMs.load());
    gHeld = true;
    while (gDestroys.load() == destroys && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gHeld = false;
  }
  if (IsDestroyed(s)) ++gPostsAfterDestroy;
  return __real_sem_post(s);
}

int __wrap_sem_destroy(sem_t *s) {
  for (auto &slot : gDestroyed) {
    sem_t *expected = nullptr;
    if (slot.compare_exchange_strong(expected, s)) break;
  }
  // Counted after the address is recorded, so a held post released by this count already finds it
  // in the table.
  ++gDestroys;
  return __real_sem_destroy(s);
}

int __wrap_sem_init(sem_t *s, int shared, unsigned value) {
  // A new semaphore may reuse an old address and must not count as destroyed.
  Forget(s);
  return __real_sem_init(s, shared, value);
}
}

namespace sanetest {

void SemaphoreWatchReset() {
  for (auto &slot : gDestroyed) slot = nullptr;
  gPostsAfterDestroy = 0;
  gHeldThread = 0;
  gHeld = false;
}

void HoldNextPostOf(pid_t thread, int holdMs) {
  gHoldMs = holdMs;
  // Set last, because the thread id arms the hold and the time must be in place by then.
  gHeldThread = thread;
}

bool PostHeld() { return gHeld.load(); }

int PostsAfterDestroy() { return gPostsAfterDestroy.load(); }

}  // namespace sanetest
