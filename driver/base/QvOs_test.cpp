/*
 * Tests the byte-order helpers, the life cycle of the wrapper records, a thread handoff and the
 * lock files. The lock tests need a second process, because lockf locks belong to a process and
 * never conflict within one. The fixture therefore forks a child that takes the lock, reports
 * through one pipe and waits for its release word on another. Each lock test works in its own
 * temporary directory, which is removed after the child has been reaped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/QvOs.h"

namespace {

TEST(ByteOrder, DeviceValuesAreBigEndian) {
  EXPECT_EQ(DeviceToHostWORD(0x1234), 0x3412);
  EXPECT_EQ(DeviceToHostDWORD(0x12345678UL), 0x78563412UL);
  unsigned long v = 0x12345678UL;
  EXPECT_EQ(DeviceToHostDWORDPtr(&v), 0x78563412UL);
  EXPECT_EQ(v, 0x78563412UL);
  const BYTE bytes[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(QvReadBE32(bytes), 0x12345678u);
  EXPECT_EQ(QvReadBE16(bytes), 0x1234);
  BYTE out[4];
  QvWriteBE32(out, 0x12345678u);
  EXPECT_EQ(0, memcmp(out, bytes, 4));
  QvWriteBE16(out, 0xABCD);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0xCD);
}

// Destroys records that were only marked invalid, then takes the same records through create, use
// and a double destroy.
TEST(Wrappers, InvalidRecordsAreDestroyedSafely) {
  crit_Info cs;
  mutex_Info m;
  cond_Info c;
  lockf_Info lf;
  InitialInvalidQvCriticalSection(&cs);
  InitialInvalidQvMutex(&m);
  InitialInvalidQvCondition(&c);
  InitialInvalidQvLockf(&lf);
  DestroyQvCriticalSection(&cs);
  DestroyQvMutex(&m);
  DestroyQvCondition(&c);
  EXPECT_FALSE(IsValidQvLockf(&lf));
  EXPECT_TRUE(DestroyQvLockf(&lf));

  ASSERT_TRUE(CreateQvCriticalSection(&cs));
  ASSERT_TRUE(CreateQvMutex(&m));
  ASSERT_TRUE(CreateQvCondition(&c));
  EXPECT_EQ(EnterQvCriticalSection(&cs), 0);
  EXPECT_EQ(LeaveQvCriticalSection(&cs), 0);
  EXPECT_EQ(LockQvMutex(&m), 0);
  // Nobody signals, so the wait runs out after 1 ms; the mutex is held again on return, which the
  // unlock below relies on.
  EXPECT_EQ(TimedWaitQvCondition(&c, &m, 1), ETIMEDOUT);
  EXPECT_EQ(UnlockQvMutex(&m), 0);
  for (int i = 0; i < 2; ++i) {  // a second destroy finds the record invalid
    DestroyQvCriticalSection(&cs);
    DestroyQvMutex(&m);
    DestroyQvCondition(&c);
  }
  EXPECT_FALSE(cs.blValid || m.blValid || c.blValid);
}

// Shared by the test and its worker thread: m guards ready and seenId, and c announces that ready
// has changed.
struct Handoff {
  mutex_Info m;
  cond_Info c;
  bool ready = false;
  unsigned long seenId = 0;
};

void *Worker(void *arg) {
  auto *h = static_cast<Handoff *>(arg);
  LockQvMutex(&h->m);
  h->seenId = GetCurrentQvThreadId();
  // Set under the mutex before the signal, so the test either sees ready already true or is
  // waiting when the signal comes.
  h->ready = true;
  SignalQvCondition(&h->c);
  UnlockQvMutex(&h->m);
  return nullptr;
}

TEST(Wrappers, ThreadRunsAndSignals) {
  Handoff h;
  ASSERT_TRUE(CreateQvMutex(&h.m));
  ASSERT_TRUE(CreateQvCondition(&h.c));
  // The 77 makes the later check for 0 meaningful: creation must have overwritten it.
  unsigned long handle = 0, id = 77;
  ASSERT_TRUE(CreateQvThread(&handle, Worker, &h, &id));
  EXPECT_EQ(id, 0u);  // the identifier is not handed out
  EXPECT_TRUE(IsValidQvThread(&handle));
  LockQvMutex(&h.m);
  // Rechecks ready after every wakeup and gives up after 100 waits of up to 100 ms, about 10 s, so
  // a silent worker cannot keep this loop going.
  for (int i = 0; i < 100 && !h.ready; ++i) TimedWaitQvCondition(&h.c, &h.m, 100);
  UnlockQvMutex(&h.m);
  EXPECT_TRUE(h.ready);
  EXPECT_TRUE(WaitQvThread(&handle));
  // Needs no lock, as the join has ended the worker; the handle still has its value until
  // DestroyQvThread.
  EXPECT_EQ(h.seenId, handle);
  EXPECT_NE(h.seenId, GetCurrentQvThreadId());
  EXPECT_TRUE(DestroyQvThread(&handle));
  EXPECT_FALSE(IsValidQvThread(&handle));
  EXPECT_EQ(GetCurrentQvProcessId(), static_cast<unsigned long>(getpid()));
  DestroyQvCondition(&h.c);
  DestroyQvMutex(&h.m);
}

// A lock file held by another process for as long as the test asks.
class LockfTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvlockfXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/lock";
  }
  void TearDown() override {
    // The child must be gone before the files are removed. Only one test creates the link, so a
    // failing unlink is ignored, but rmdir needs an empty directory.
    StopHolder();
    unlink(path.c_str());
    unlink((dir + "/link").c_str());
    rmdir(dir.c_str());
  }
  // Starts a child that holds the lock until told to let go; it lets go
  // releaseAfterMs after the word, or when this process goes away.
  void StartHolder(long releaseAfterMs = 0) {
    // The child reports on up and is told to let go on down.
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(up[0]);
      // With the child's own copy of the write end closed, the parent's exit shows up as end of
      // file; read then returns 0 and the child goes on to release.
      close(down[1]);
      int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
      char ok = (fd >= 0 && lockf(fd, F_LOCK, 0) == 0) ? 'L' : 'E';
      if (write(up[1], &ok, 1) != 1) _exit(1);
      char c;
      if (read(down[0], &c, 1) < 0) _exit(1);
      // Splits the delay for timespec: 300 ms becomes 0 s and 300000000 ns.
      timespec ts{releaseAfterMs / 1000, (releaseAfterMs % 1000) * 1000000L};
      nanosleep(&ts, nullptr);
      // Process exit drops the lock, and _exit skips the exit handlers and buffered output copied
      // from the test process.
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    toChild = down[1];
    char c = 0;
    // Blocks until the child reports, so the lock is held when StartHolder returns. With the
    // parent's write end closed, a child that died yields 0 bytes instead of a hang.
    ASSERT_EQ(read(up[0], &c, 1), 1);
    close(up[0]);
    ASSERT_EQ(c, 'L');
  }
  void Release() {
    if (toChild >= 0) {
      char c = 'x';
      EXPECT_EQ(write(toChild, &c, 1), 1);
      close(toChild);
      toChild = -1;
    }
  }
  void StopHolder() {
    // Must precede waitpid, since the child otherwise keeps waiting for its word. Both steps reset
    // their field, so a second call does nothing.
    Release();
    if (child > 0) {
      int st;
      waitpid(child, &st, 0);
      child = -1;
    }
  }
  std::string dir, path;
  pid_t child = -1;
  int toChild = -1;
};

double SecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST_F(LockfTest, TimedLockGivesUpWithoutTouchingTheAlarm) {
  // An ASSERT inside the helper only leaves the helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(StartHolder());
  lockf_Info lf;
  ASSERT_TRUE(CreateQvLockf(&lf, path.c_str()));
  EXPECT_TRUE(IsValidQvLockf(&lf));
  EXPECT_STREQ(lf.szPath, path.c_str());

  // The host's own alarm handler and pending alarm.
  struct sigaction mine {}, before {}, after {};
  mine.sa_handler = [](int) {};
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &mine, &before), 0);
  // Far longer than the two tries of about 1 s each, so roughly 98 s should remain when alarm(0)
  // cancels it and returns the rest.
  alarm(100);

  for (bool useAlarm : {false, true}) {
    SCOPED_TRACE(useAlarm);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(LockQvLockf(&lf, 1, useAlarm));
    EXPECT_GE(SecondsSince(t0), 0.9);  // ten attempts, 100 ms apart
  }
  ASSERT_EQ(sigaction(SIGALRM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
  unsigned left = alarm(0);
  EXPECT_GT(left, 90u);
  EXPECT_LE(left, 100u);
  sigaction(SIGALRM, &before, nullptr);

  EXPECT_FALSE(LockQvLockf(&lf, -1, false));
  EXPECT_TRUE(DestroyQvLockf(&lf));
  EXPECT_FALSE(IsValidQvLockf(&lf));
  EXPECT_STREQ(lf.szPath, "");
}

TEST_F(LockfTest, TimedLockIsTakenOnceTheOtherProcessLetsGo) {
  // The lock stays held for 300 ms after Release, so the first attempts normally fail and polling
  // succeeds well within the 10 s.
  ASSERT_NO_FATAL_FAILURE(StartHolder(300));
  lockf_Info lf;
  ASSERT_TRUE(CreateQvLockf(&lf, path.c_str()));
  Release();
  EXPECT_TRUE(LockQvLockf(&lf, 10, false));
  EXPECT_EQ(UnlockQvLockf(&lf), 0);
  // The lock is free again, so the unlimited wait returns at once.
  EXPECT_TRUE(LockQvLockf(&lf, 0, false));
  EXPECT_EQ(UnlockQvLockf(&lf), 0);
  DestroyQvLockf(&lf);
}

TEST_F(LockfTest, LockFileIsPlainAndPrivate) {
  lockf_Info lf;
  ASSERT_TRUE(CreateQvLockf(&lf, path.c_str()));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  DestroyQvLockf(&lf);

  // A link planted in place of the lock file is not followed.
  std::string link = dir + "/link";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(CreateQvLockf(&lf, link.c_str()));
  EXPECT_FALSE(IsValidQvLockf(&lf));
  // The open itself fails here, because a directory cannot be opened for writing.
  EXPECT_FALSE(CreateQvLockf(&lf, dir.c_str()));  // not a plain file
  // 300 characters do not fit szPath, so the path is refused before any open.
  EXPECT_FALSE(CreateQvLockf(&lf, std::string(300, 'a').c_str()));
}

}  // namespace
