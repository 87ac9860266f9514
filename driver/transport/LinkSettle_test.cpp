// The scan-link endpoint's pause between links, on a clock and a sleep of the test's
// own: what each connect is asked to wait, in this process and in the next one
// (through the note in the runtime folder), and the notes a careless or hostile
// user may leave there.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/QvDbg.h"
#include "support/TestFiles.h"
#include "transport/CXRClient_DIRECTLINK.h"
#include "transport/LinkSettle.h"
#include "transport/testing/LinkPeer.h"

namespace {

constexpr uint64_t kSettleMs = 1000;
const std::string kEndpoint = "192.0.2.7-5000";
const std::string kOtherEndpoint = "192.0.2.7-5001";
const std::string kNoteName = "qvdrv-link-" + kEndpoint;

// The test's clocks: every sleep moves both on by what was asked.
std::atomic<uint64_t> gMonotonic{0};
std::atomic<int64_t> gWall{0};
std::mutex gSleepsMutex;
std::vector<uint64_t> gSleeps;  // each sleep's length, in order

uint64_t FakeMonotonic() { return gMonotonic.load(); }
int64_t FakeWall() { return gWall.load(); }
void FakeSleep(uint64_t ms) {
  std::lock_guard<std::mutex> lock(gSleepsMutex);
  gSleeps.push_back(ms);
  gMonotonic += ms;
  gWall += int64_t(ms);
}

void Advance(int64_t ms) {
  gMonotonic += uint64_t(ms);
  gWall += ms;
}

std::vector<uint64_t> Sleeps() {
  std::lock_guard<std::mutex> lock(gSleepsMutex);
  return gSleeps;
}

void WriteText(const std::string &path, const std::string &text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

class LinkSettleTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char *old = getenv("XDG_RUNTIME_DIR");
    hadRuntime = old != nullptr;
    if (old) oldRuntime = old;
    runtime = dir.file("run");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    gMonotonic = 5000000;
    gWall = 1700000000000;
    {
      std::lock_guard<std::mutex> lock(gSleepsMutex);
      gSleeps.clear();
    }
    SetLinkSettleClockForTest({FakeMonotonic, FakeWall, FakeSleep});
    SetLinkSettleMs(kSettleMs);
    ForgetLinkClosesForTest();
  }
  void TearDown() override {
    ForgetLinkClosesForTest();
    SetLinkSettleClockForTest({nullptr, nullptr, nullptr});
    SetLinkSettleMs(kSettleMs);
    if (hadRuntime) setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
  std::string note() const { return runtime + "/" + kNoteName; }
  // A new process: only the note in the runtime folder remembers the close.
  void NextProcess() { ForgetLinkClosesForTest(); }

  qvtest::TempDir dir{"qv_settle"};
  std::string runtime;
  bool hadRuntime = false;
  std::string oldRuntime;
};

TEST(LinkSettleRemainder, IsTheSettleLessTheElapsedTimeClampedToIt) {
  struct Case {
    uint64_t settle;
    int64_t elapsed;
    uint64_t left;
  } cases[] = {
      {1000, 0, 1000},     {1000, 1, 999},         {1000, 400, 600},         {1000, 999, 1},
      {1000, 1000, 0},     {1000, 86400000, 0},    {1000, INT64_MAX, 0},
      // A clock that went back: the whole pause, never more.
      {1000, -1, 1000},    {1000, -3600000, 1000}, {1000, INT64_MIN, 1000},
      {0, 0, 0},           {0, -5, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(SettleRemainderMs(c.settle, c.elapsed), c.left) << c.settle << " after " << c.elapsed;
}

TEST(LinkSettleEndpoint, IsTheAddressAndThePort) {
  EXPECT_EQ(LinkEndpointKey(htonl(0xC0000207), 5000), "192.0.2.7-5000");
  EXPECT_EQ(LinkEndpointKey(htonl(0x7F000001), 65535), "127.0.0.1-65535");
}

// Within one process: a connect waits what is left of the pause after the last close
// of the same endpoint, and a close itself waits nothing.
TEST_F(LinkSettleTest, AConnectWaitsWhatIsLeftOfThePause) {
  struct Case {
    const char *name;
    bool closed;            // a link to kEndpoint closed first
    int64_t after;          // milliseconds from that close to the connect
    const std::string *to;  // the endpoint connected to
    uint64_t settle;
    uint64_t wait;
  } cases[] = {
      {"no link before", false, 0, &kEndpoint, kSettleMs, 0},
      {"right after a close", true, 0, &kEndpoint, kSettleMs, 1000},
      {"300 ms after a close", true, 300, &kEndpoint, kSettleMs, 700},
      {"a second after a close", true, 1000, &kEndpoint, kSettleMs, 0},
      {"long after a close", true, 60000, &kEndpoint, kSettleMs, 0},
      {"another endpoint", true, 0, &kOtherEndpoint, kSettleMs, 0},
      {"settling off", true, 0, &kEndpoint, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ForgetLinkClosesForTest();
    unlink(note().c_str());
    SetLinkSettleMs(c.settle);
    {
      std::lock_guard<std::mutex> lock(gSleepsMutex);
      gSleeps.clear();
    }
    if (c.closed) NoteLinkClosed(kEndpoint, gMonotonic.load());
    EXPECT_EQ(Sleeps(), std::vector<uint64_t>{});  // closing waits nothing
    Advance(c.after);
    EXPECT_EQ(WaitForLinkSettle(*c.to), c.wait);
    EXPECT_EQ(Sleeps(), c.wait ? std::vector<uint64_t>{c.wait} : std::vector<uint64_t>{});
    // The pause is spent: the next connect goes at once.
    EXPECT_EQ(WaitForLinkSettle(*c.to), 0u);
  }
}

// A close noted late (the link dropped earlier, Disconnect came after) counts from the drop.
TEST_F(LinkSettleTest, ALateNoteCountsFromTheClose) {
  const uint64_t dropped = gMonotonic.load();
  Advance(600);
  NoteLinkClosed(kEndpoint, dropped);
  EXPECT_EQ(WaitForLinkSettle(kEndpoint), 400u);
  ForgetLinkClosesForTest();
  unlink(note().c_str());
  const uint64_t longAgo = gMonotonic.load();
  Advance(1500);
  NoteLinkClosed(kEndpoint, longAgo);
  EXPECT_EQ(WaitForLinkSettle(kEndpoint), 0u);
  EXPECT_NE(access(note().c_str(), F_OK), 0) << "a pause already over needs no note";
}

// The next process learns of the close from the note: a private file in the runtime folder.
TEST_F(LinkSettleTest, TheNextProcessWaitsByTheNote) {
  NoteLinkClosed(kEndpoint, gMonotonic.load());
  struct stat st;
  ASSERT_EQ(lstat(note().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(qvtest::ReadFile(note()), std::to_string(gWall.load()) + "\n");
  NextProcess();
  Advance(250);
  EXPECT_EQ(WaitForLinkSettle(kEndpoint), 750u);
  EXPECT_EQ(WaitForLinkSettle(kOtherEndpoint), 0u);
  NextProcess();
  EXPECT_EQ(WaitForLinkSettle(kEndpoint), 0u);  // the pause is over
}

// The wall clock of the note may jump between two processes: the wait stays within the pause.
TEST_F(LinkSettleTest, AWallClockJumpKeepsTheWaitWithinThePause) {
  struct Case {
    const char *name;
    int64_t jump;  // wall-clock jump after the close, milliseconds
    uint64_t wait;
  } cases[] = {
      {"an hour back", -3600000, 1000},
      {"a day back", -86400000, 1000},
      {"a second forward", 1000, 0},
      {"a year forward", int64_t(365) * 86400000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NoteLinkClosed(kEndpoint, gMonotonic.load());
    NextProcess();
    gWall += c.jump;
    EXPECT_EQ(WaitForLinkSettle(kEndpoint), c.wait);
    Advance(kSettleMs);
  }
  // In the process the monotonic clock decides, whatever the wall clock does.
  NoteLinkClosed(kEndpoint, gMonotonic.load());
  gWall += 3600000;
  EXPECT_EQ(WaitForLinkSettle(kEndpoint), 1000u);
}

// Notes the user did not leave as the driver writes them are refused at once, with the
// file and the reason in the driver's log, and wait nothing.
TEST_F(LinkSettleTest, ForeignNotesAreRefusedWithTheirReason) {
  const std::string logDir = dir.file("log"), conf = dir.file("Debug.conf");
  ASSERT_EQ(mkdir(logDir.c_str(), 0700), 0);
  WriteText(conf, "DebugLevel 1\nSavePath " + logDir + "\nBufferedLog 0\n");
  const std::string closedNow = std::to_string(gWall.load()) + "\n";
  const std::string elsewhere = dir.file("elsewhere");
  WriteText(elsewhere, closedNow);
  struct Case {
    const char *name;
    void (*plant)(const std::string &note, const std::string &text, const std::string &elsewhere);
    const char *reason;
  } cases[] = {
      {"a symbolic link", [](const std::string &n, const std::string &, const std::string &e) {
         ASSERT_EQ(symlink(e.c_str(), n.c_str()), 0);
       }, "it is a symbolic link"},
      {"a FIFO", [](const std::string &n, const std::string &, const std::string &) {
         ASSERT_EQ(mkfifo(n.c_str(), 0600), 0);
       }, "it is not a regular file"},
      {"others may write it", [](const std::string &n, const std::string &t, const std::string &) {
         WriteText(n, t, 0666);
       }, "others may write it"},
      {"too large", [](const std::string &n, const std::string &t, const std::string &) {
         WriteText(n, std::string(4096, '0') + t);
       }, "it is larger than"},
      {"no number", [](const std::string &n, const std::string &, const std::string &) {
         WriteText(n, "soon\n");
       }, "it holds no close time"},
      {"a folder", [](const std::string &n, const std::string &, const std::string &) {
         ASSERT_EQ(mkdir(n.c_str(), 0700), 0);
       }, "it is not a regular file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::RemoveTree(note());
    c.plant(note(), closedNow, elsewhere);
    unlink((logDir + "/QVDrv.txt").c_str());
    InitializeDbgFrom(conf.c_str(), (logDir + "/").c_str());
    EXPECT_EQ(WaitForLinkSettle(kEndpoint), 0u);
    TerminateDbg();
    const std::string log = qvtest::ReadFile(logDir + "/QVDrv.txt");
    EXPECT_NE(log.find("scan link: " + note() + " refused: " + c.reason), std::string::npos) << log;
  }
  // A close replaces what was planted with the driver's own file; the link's target is left alone.
  qvtest::RemoveTree(note());
  ASSERT_EQ(symlink(elsewhere.c_str(), note().c_str()), 0);
  NoteLinkClosed(kEndpoint, gMonotonic.load());
  struct stat st;
  ASSERT_EQ(lstat(note().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(qvtest::ReadFile(elsewhere), closedNow);
}

// A runtime folder that others may write to, or a link in its place, holds no note:
// the close then waits out the pause itself, as the next process cannot know of it.
TEST_F(LinkSettleTest, ARuntimeFolderNotTheUsersAloneIsNotUsed) {
  struct Case {
    const char *name;
    void (*make)(const std::string &folder, const std::string &elsewhere);
  } cases[] = {
      {"others may write", [](const std::string &f, const std::string &) {
         ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
         ASSERT_EQ(chmod(f.c_str(), 0777), 0);
       }},
      {"open to the group, sticky", [](const std::string &f, const std::string &) {
         ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
         ASSERT_EQ(chmod(f.c_str(), 01770), 0);
       }},
      {"a symbolic link", [](const std::string &f, const std::string &e) {
         ASSERT_EQ(mkdir(e.c_str(), 0700), 0);
         ASSERT_EQ(symlink(e.c_str(), f.c_str()), 0);
       }},
  };
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.file("run" + std::to_string(i)), elsewhere = dir.file("else" + std::to_string(i));
    ++i;
    c.make(folder, elsewhere);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    {
      std::lock_guard<std::mutex> lock(gSleepsMutex);
      gSleeps.clear();
    }
    const uint64_t closed = gMonotonic.load();
    Advance(100);
    NoteLinkClosed(kEndpoint, closed);
    EXPECT_EQ(Sleeps(), std::vector<uint64_t>{900});
    EXPECT_NE(access((folder + "/" + kNoteName).c_str(), F_OK), 0);
    EXPECT_NE(access((elsewhere + "/" + kNoteName).c_str(), F_OK), 0);
    NextProcess();
    EXPECT_EQ(WaitForLinkSettle(kEndpoint), 0u);
  }
}

// Threads closing and opening links to the same endpoints at once: the noted closes
// and the notes stay whole, and no wait is ever longer than the pause.
TEST_F(LinkSettleTest, ThreadsShareTheNotedCloses) {
  constexpr int kThreads = 4, kRounds = 100;
  const std::string endpoints[] = {kEndpoint, kOtherEndpoint};
  std::atomic<uint64_t> longest{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        NoteLinkClosed(endpoints[(t + i) % 2], gMonotonic.load());
        const uint64_t waited = WaitForLinkSettle(endpoints[(t + i + 1) % 2]);
        uint64_t seen = longest.load();
        while (waited > seen && !longest.compare_exchange_weak(seen, waited)) {
        }
      }
    });
  for (std::thread &t : threads) t.join();
  EXPECT_LE(longest.load(), kSettleMs);
  const std::string text = qvtest::ReadFile(note());
  EXPECT_TRUE(text.size() > 1 && text.back() == '\n' &&
              text.find_first_not_of("0123456789") == text.size() - 1) << text;
}

// The client spends the pause where a link follows: on the next connect, never on the
// close; only greeted links count, and a link the peer dropped counts from the drop.
TEST_F(LinkSettleTest, TheClientWaitsBeforeTheNextLinkOnly) {
  qvtest::LinkPeer peer;
  auto greet = [](const char *text) {
    return [text](qvtest::LinkPeer &, int fd) {
      qvtest::LinkPeer::Greet(fd, text);
      char byte;
      while (recv(fd, &byte, 1, 0) > 0) {  // until the client closes
      }
    };
  };
  const char *kDevice = "a1b2&c3d4&SN001";
  auto connect = [&](CXRClient_DIRECTLINK &c) { return c.Connect("127.0.0.1", peer.port(), 0xA1B2, 0xC3D4, "sn001", 3); };
  struct Step {
    const char *name;
    const char *greeting;  // what the peer answers the connect
    bool greeted;
    int64_t before;        // milliseconds of the test's clock before the connect
    std::vector<uint64_t> waits;  // what the connect was asked to wait
  } steps[] = {
      {"first link", kDevice, true, 0, {}},
      {"right after the first closed", kDevice, true, 0, {kSettleMs}},
      {"400 ms after", kDevice, true, 400, {600}},
      {"busy: not a link", "BUSY", false, 5000, {}},
      {"after a busy answer", kDevice, true, 0, {}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    {
      std::lock_guard<std::mutex> lock(gSleepsMutex);
      gSleeps.clear();
    }
    peer.Serve({greet(s.greeting)});
    Advance(s.before);
    CXRClient_DIRECTLINK client;
    EXPECT_EQ(connect(client), s.greeted);
    EXPECT_EQ(Sleeps(), s.waits);
    client.Disconnect();
    EXPECT_EQ(Sleeps(), s.waits) << "the close waited";
    peer.Join();
  }
  // A link the peer dropped counts from the drop, whether a Disconnect notes it or
  // the next Connect does (a cancel's reconnect).
  for (const bool disconnectBetween : {true, false}) {
    SCOPED_TRACE(disconnectBetween ? "Disconnect after the drop" : "Connect right after the drop");
    {
      std::lock_guard<std::mutex> lock(gSleepsMutex);
      gSleeps.clear();
    }
    Advance(kSettleMs);
    peer.Serve({[&](qvtest::LinkPeer &, int fd) { qvtest::LinkPeer::Greet(fd, kDevice); }, greet(kDevice)});
    CXRClient_DIRECTLINK client;
    ASSERT_TRUE(connect(client));
    BYTE block[12] = {};
    EXPECT_FALSE(client.Io(XRIO_COMMAND, block, sizeof block));  // the peer has gone
    EXPECT_FALSE(client.IsConnected());
    Advance(300);
    if (disconnectBetween) client.Disconnect();
    EXPECT_TRUE(connect(client));
    EXPECT_EQ(Sleeps(), std::vector<uint64_t>{700});
    client.Disconnect();
    peer.Join();
  }
}

}  // namespace
