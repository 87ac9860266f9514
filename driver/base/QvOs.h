// Thin wrappers over threads, locks, lock files and byte order. Every record can
// be marked invalid before creation and destroyed safely whether or not its
// creation succeeded.
#pragma once
#include <csignal>
#include <pthread.h>
#include <sys/types.h>

#include "base/QvTypes.h"

struct crit_Info {
  pthread_mutex_t mutex;  // the mutex (default attributes)
  BYTE blValid;           // flag: created and not yet destroyed
};

struct mutex_Info {
  pthread_mutex_t mutex;  // the mutex
  BYTE blValid;           // flag: created and not yet destroyed
};

struct cond_Info {
  pthread_cond_t cond;  // the condition variable
  BYTE blValid;         // flag: created and not yet destroyed
};

struct lockf_Info {
  int fd;            // the open lock file; -1: none
  char szPath[256];  // its path, NUL-terminated
};

// Base of the transport and model classes: the last status (0 or a negative
// VORL_ code) and a second status word.
class QVObj {
public:
  QVObj() = default;
  virtual ~QVObj() = default;
  long GetLastStatus() const { return lLastStatus; }
  void SetLastStatus(long status) { lLastStatus = static_cast<int32_t>(status); }

protected:
  int32_t lLastStatus = 0;  // 0 or a negative VORL_ code
  int32_t lStatus2 = 0;     // not used
};

// Byte order: the device is big-endian.
unsigned long DeviceToHostDWORD(unsigned long value);
unsigned short DeviceToHostWORD(unsigned short value);
unsigned long DeviceToHostDWORDPtr(unsigned long *value);
// Reads big-endian fields out of device data.
DWORD QvReadBE32(const BYTE *p);
WORD QvReadBE16(const BYTE *p);
void QvWriteBE32(BYTE *p, DWORD value);
void QvWriteBE16(BYTE *p, WORD value);

// The new thread starts with the asynchronous signals blocked (the application's
// handlers run on its own threads, never on a driver thread, not even at its start).
bool CreateQvThread(unsigned long *handle, void *(*entry)(void *), void *arg, unsigned long *id);
// Blocks every signal but the faults (which stay with the thread causing them) on
// the calling thread; the mask before goes to *old when old is not null.
void BlockQvAsyncSignals(sigset_t *old);
bool WaitQvThread(unsigned long *handle);
bool IsValidQvThread(const unsigned long *handle);
bool DestroyQvThread(unsigned long *handle);
[[noreturn]] void ExitQvThread();
unsigned long GetCurrentQvThreadId();
unsigned long GetCurrentQvProcessId();

void InitialInvalidQvCriticalSection(crit_Info *cs);
bool CreateQvCriticalSection(crit_Info *cs);
void DestroyQvCriticalSection(crit_Info *cs);
int EnterQvCriticalSection(crit_Info *cs);
int LeaveQvCriticalSection(crit_Info *cs);

void InitialInvalidQvMutex(mutex_Info *m);
bool CreateQvMutex(mutex_Info *m);
void DestroyQvMutex(mutex_Info *m);
int LockQvMutex(mutex_Info *m);
int UnlockQvMutex(mutex_Info *m);

// Conditions wait on the monotonic clock, so timed waits ignore clock changes.
void InitialInvalidQvCondition(cond_Info *c);
bool CreateQvCondition(cond_Info *c);
void DestroyQvCondition(cond_Info *c);
int SignalQvCondition(cond_Info *c);
int BroadcastQvCondition(cond_Info *c);
int WaitQvCondition(cond_Info *c, mutex_Info *m);
// Waits at most the given milliseconds; ETIMEDOUT when the time ran out.
int TimedWaitQvCondition(cond_Info *c, mutex_Info *m, unsigned long milliseconds);

void InitialInvalidQvLockf(lockf_Info *lf);
bool IsValidQvLockf(const lockf_Info *lf);
bool CreateQvLockf(lockf_Info *lf, const char *path);
bool DestroyQvLockf(lockf_Info *lf);
// Exclusive lock of the whole file. seconds 0 waits without limit; otherwise the
// lock is polled every 100 ms for the given seconds. The driver lives inside
// other programs, so the alarm signal is never used: useAlarm only selects the
// same polling wait.
bool LockQvLockf(lockf_Info *lf, int seconds, bool useAlarm);
int UnlockQvLockf(lockf_Info *lf);
