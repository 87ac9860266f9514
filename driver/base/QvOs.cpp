/*
 * Implements the wrappers on POSIX threads, mutexes, condition variables and lockf. Mutex and
 * condition records share one life cycle: the flag is cleared, a successful create sets it, and
 * destroy acts only while it is set. Locking, waiting and signalling do not look at the flag, so
 * the record must have been created first. Lock files follow the same pattern with the descriptor,
 * where -1 means none.
 */
#include "base/QvOs.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Only the low 32 bits take part, even where unsigned long has 64: 0x12345678 becomes 0x78563412
// and the upper half of the result is zero.
unsigned long DeviceToHostDWORD(unsigned long value) {
  return __builtin_bswap32(static_cast<uint32_t>(value));
}

unsigned short DeviceToHostWORD(unsigned short value) {
  return __builtin_bswap16(value);
}

unsigned long DeviceToHostDWORDPtr(unsigned long *value) {
  *value = DeviceToHostDWORD(*value);
  return *value;
}

DWORD QvReadBE32(const BYTE *p) {
  // Building the value byte by byte works at any alignment; widening to DWORD before the shift
  // keeps a top byte of 0x80 or more out of the sign bit of an int.
  return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | DWORD(p[3]);
}

WORD QvReadBE16(const BYTE *p) { return WORD((p[0] << 8) | p[1]); }

void QvWriteBE32(BYTE *p, DWORD value) {
  p[0] = BYTE(value >> 24);
  p[1] = BYTE(value >> 16);
  p[2] = BYTE(value >> 8);
  p[3] = BYTE(value);
}

void QvWriteBE16(BYTE *p, WORD value) {
  p[0] = BYTE(value >> 8);
  p[1] = BYTE(value);
}

// ---- threads

void BlockQvAsyncSignals(sigset_t *old) {
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGSEGV);
  sigdelset(&all, SIGBUS);
  sigdelset(&all, SIGFPE);
  sigdelset(&all, SIGILL);
  pthread_sigmask(SIG_BLOCK, &all, old);
}

bool CreateQvThread(unsigned long *handle, void *(*entry)(void *), void *arg, unsigned long *id) {
  if (id) *id = 0;
  sigset_t old;
  BlockQvAsyncSignals(&old);  // inherited by the new thread
  pthread_t t;
  const bool ok = pthread_create(&t, nullptr, entry, arg) == 0;
  // Runs whether or not creation succeeded, so the caller gets its own signal mask back either
  // way.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // On failure *handle keeps its old value, so a caller that tests it with IsValidQvThread must
  // set it to 0 beforehand.
  if (!ok) return false;
  *handle = static_cast<unsigned long>(t);
  return true;
}

// Joins the thread, which may be done once per thread; the handle keeps its value until
// DestroyQvThread.
bool WaitQvThread(unsigned long *handle) {
  return pthread_join(static_cast<pthread_t>(*handle), nullptr) == 0;
}

bool IsValidQvThread(const unsigned long *handle) { return *handle != 0; }

// Only forgets the handle: it neither stops nor joins the thread, so WaitQvThread has to come
// first.
bool DestroyQvThread(unsigned long *handle) {
  *handle = 0;
  return true;
}

void ExitQvThread() { pthread_exit(nullptr); }

unsigned long GetCurrentQvThreadId() { return static_cast<unsigned long>(pthread_self()); }

unsigned long GetCurrentQvProcessId() { return static_cast<unsigned long>(getpid()); }

// ---- critical sections and mutexes

void InitialInvalidQvCriticalSection(crit_Info *cs) { cs->blValid = 0; }

bool CreateQvCriticalSection(crit_Info *cs) {
  cs->blValid = pthread_mutex_init(&cs->mutex, nullptr) == 0;
  return cs->blValid;
}

void DestroyQvCriticalSection(crit_Info *cs) {
  if (cs->blValid) pthread_mutex_destroy(&cs->mutex);
  cs->blValid = 0;
}

int EnterQvCriticalSection(crit_Info *cs) { return pthread_mutex_lock(&cs->mutex); }
int LeaveQvCriticalSection(crit_Info *cs) { return pthread_mutex_unlock(&cs->mutex); }

void InitialInvalidQvMutex(mutex_Info *m) { m->blValid = 0; }

bool CreateQvMutex(mutex_Info *m) {
  m->blValid = pthread_mutex_init(&m->mutex, nullptr) == 0;
  return m->blValid;
}

void DestroyQvMutex(mutex_Info *m) {
  if (m->blValid) pthread_mutex_destroy(&m->mutex);
  m->blValid = 0;
}

int LockQvMutex(mutex_Info *m) { return pthread_mutex_lock(&m->mutex); }
int UnlockQvMutex(mutex_Info *m) { return pthread_mutex_unlock(&m->mutex); }

// ---- conditions

void InitialInvalidQvCondition(cond_Info *c) { c->blValid = 0; }

bool CreateQvCondition(cond_Info *c) {
  pthread_condattr_t attr;
  c->blValid = 0;
  if (pthread_condattr_init(&attr) != 0) return false;
  // The clock must be the one TimedWaitQvCondition builds its deadline from; if it cannot be set,
  // the condition stays invalid.
  if (pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
      pthread_cond_init(&c->cond, &attr) == 0)
    c->blValid = 1;
  pthread_condattr_destroy(&attr);
  return c->blValid;
}

void DestroyQvCondition(cond_Info *c) {
  if (c->blValid) pthread_cond_destroy(&c->cond);
  c->blValid = 0;
}

int SignalQvCondition(cond_Info *c) { return pthread_cond_signal(&c->cond); }
int BroadcastQvCondition(cond_Info *c) { return pthread_cond_broadcast(&c->cond); }
// The caller holds m, and holds it again on return. Wakeups can be spurious, so the awaited state
// has to be checked in a loop.
int WaitQvCondition(cond_Info *c, mutex_Info *m) { return pthread_cond_wait(&c->cond, &m->mutex); }

int TimedWaitQvCondition(cond_Info *c, mutex_Info *m, unsigned long milliseconds) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += static_cast<time_t>(milliseconds / 1000);
  ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  // pthread_cond_timedwait takes an absolute time and rejects nanoseconds of a full second or
  // more. At 10.7 s, 1500 ms gives 11 s and 1200000000 ns, carried to 12.2 s. Both parts are below
  // one second, so one carry is enough.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return pthread_cond_timedwait(&c->cond, &m->mutex, &ts);
}

// ---- lock files

void InitialInvalidQvLockf(lockf_Info *lf) {
  lf->fd = -1;
  lf->szPath[0] = '\0';
}

bool IsValidQvLockf(const lockf_Info *lf) { return lf->fd != -1; }

bool CreateQvLockf(lockf_Info *lf, const char *path) {
  InitialInvalidQvLockf(lf);
  // Leaves room for the terminator, so the longest path accepted has 255 characters and the strcpy
  // below fits.
  if (!path || strlen(path) >= sizeof(lf->szPath)) return false;
  // Lock files sit in shared directories: never follow a planted link, and
  // lock only a plain file.
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  struct stat st;
  // Checks the opened descriptor rather than the path, so the file examined is the one that will
  // be locked.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  lf->fd = fd;
  strcpy(lf->szPath, path);
  return true;
}

bool DestroyQvLockf(lockf_Info *lf) {
  // Closing also gives up the lock this process holds on the file; the file itself stays on disk.
  if (lf->fd != -1) close(lf->fd);
  InitialInvalidQvLockf(lf);
  return true;
}

bool LockQvLockf(lockf_Info *lf, int seconds, bool /*useAlarm*/) {
  if (lf->fd == -1 || seconds < 0) return false;
  if (seconds == 0) {
    int r;
    do {
      // Length 0 reaches from the file offset to the end of the file; nothing here moves the
      // offset from 0, so the whole file is covered. A signal that interrupts the wait restarts
      // it.
      r = lockf(lf->fd, F_LOCK, 0);
    } while (r != 0 && errno == EINTR);
    return r == 0;
  }
  // One attempt per 100 ms of the budget: 1 second gives 10 attempts.
  const long kStepUs = 100000;
  long budgetUs = static_cast<long>(seconds) * 1000000L;
  for (;;) {
    if (lockf(lf->fd, F_TLOCK, 0) == 0) return true;
    // lockf reports a lock held elsewhere as EACCES or EAGAIN.
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    timespec ts{0, kStepUs * 1000L};
    // nanosleep writes the unslept rest back to ts, so an interrupted pause resumes instead of
    // starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    // The budget counts pauses, not clock time. For 1 second it falls from 1000000 to 0 after the
    // tenth pause, and the call fails without another attempt.
    budgetUs -= kStepUs;
    if (budgetUs <= 0) return false;
  }
}

int UnlockQvLockf(lockf_Info *lf) { return lockf(lf->fd, F_ULOCK, 0); }
