/*
 * Logs through MDBG into real files in a temporary folder and reads them back to check what was
 * written, where and with which permissions. The folder, the level word, the name table and the
 * restart size are global state, so the fixture sets up the first three and clears what a test may
 * leave behind. Tests that start a log over in mid-run also call MDBGResetNames. The threaded
 * tests join their writers before reading, and the last few cover the clock and folder helpers.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PrivateFile.h"
#include "core/PMDebug.h"
#include "core/Pixmend.h"

namespace {

// A file that cannot be opened gives an empty string, so a test may search a log that was never
// created; LevelGate relies on this for its refused levels.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// stat follows symbolic links, so a link whose target is missing counts as absent.
bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A private debug folder and a fresh name table for every test.
class Logger : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    // mkdtemp fills in the X's in place, hence a writable array, and makes the folder with mode
    // 0700, which the folder rule tested below accepts.
    char tmpl[] = "/tmp/pmlogXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    snprintf(DebugPath, sizeof DebugPath, "%s", dir.c_str());
    MDBGResetNames();
  }
  void TearDown() override {
    // 0 brings back the normal 32 MiB bound that RestartsOnlyAbove32MiB expects.
    MDBGSetRestartSize(0);
    nDebugLevel = 0;
    DebugPath[0] = '\0';
    // Some tests make "sub" and "other.log" as folders, so each name is tried both ways and the
    // call that does not apply just fails. The last rmdir needs an empty folder: a test that makes
    // files under other names must remove them itself.
    for (const char *n : {"DebugLog.Log", "other.log", "watch.txt", "sub"}) {
      std::string p = dir + "/" + n;
      unlink(p.c_str());
      rmdir(p.c_str());
    }
    rmdir(dir.c_str());
  }
  // MDBG calls with an empty name end up in this file.
  std::string log() const { return readFile(dir + "/DebugLog.Log"); }
};

TEST_F(Logger, LevelGate) {
  // The rows fix the gate. A level up to the word's low part passes, as 3 against 3. A level with
  // bit 31 passes when the word has that bit too, even if its low part is larger, as 0x80000004
  // against 0x80000003, while a plain 4 is refused there. A word of 0 stops even level 0.
  struct Case {
    uint32_t word, level;
    bool written;
  } cases[] = {
      {0x00000003, 1, true},          {0x00000003, 3, true},
      {0x00000003, 0x80000004, false}, {0x80000003, 0x80000004, true},
      {0x80000003, 4, false},          {0x00000000, 0, false},
      {0x40000000, 0, true},           {0x80000000, 0x80000000, true},
  };
  for (const auto &c : cases) {
    unlink((dir + "/DebugLog.Log").c_str());
    MDBGResetNames();
    nDebugLevel = c.word;
    MDBG(c.level, "", "", "line %u\n", c.level);
    EXPECT_EQ(log().find("line ") != std::string::npos, c.written) << std::hex << c.word << " " << c.level;
  }
}

TEST_F(Logger, TimeStampOnlyWithBit31) {
  nDebugLevel = 3;
  MDBG(0x80000001, "", "", "stamped\n");
  MDBG(1, "", "\t", "plain\n");
  std::string text = log();
  size_t s = text.find("stamped");
  ASSERT_NE(s, std::string::npos);
  // s is unsigned, so without this check s - 4 and s - 15 could wrap round to huge indexes.
  ASSERT_GE(s, 15u);
  EXPECT_EQ(text.substr(s - 4, 4), " => ");
  EXPECT_NE(text[s - 15], '\n');
  // Level 1 has no bit 31, so the line holds just the prefix, here a tab, and the text.
  EXPECT_NE(text.find("\n\tplain\n"), std::string::npos);
}

TEST_F(Logger, HeaderOncePerName) {
  nDebugLevel = 1;
  MDBG(1, "", "", "a\n");
  MDBG(1, "", "", "b\n");
  MDBG(1, "other.log", "", "c\n");
  std::string text = log();
  // The first and last match coincide when there is one header, but also when there is none; the
  // next check, at offset 0, rules that out.
  EXPECT_EQ(text.find("Start time:\t"), text.rfind("Start time:\t"));
  EXPECT_EQ(text.find("\nStart time:\t"), 0u);
  EXPECT_NE(readFile(dir + "/other.log").find("Start time:\t"), std::string::npos);
}

TEST_F(Logger, RestartsOnlyAbove32MiB) {
  // 33554432 is 32 * 1024 * 1024: a log of exactly that size is appended to, and one byte more
  // starts it over.
  for (off_t size : {off_t{33554432}, off_t{33554433}}) {
    std::string path = dir + "/DebugLog.Log";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Growing the file with ftruncate sets its size without writing 32 MiB of data.
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    MDBGResetNames();
    nDebugLevel = 1;
    MDBG(1, "", "", "after\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (size == 33554432) {
      EXPECT_GT(st.st_size, size);
    } else {
      EXPECT_LT(st.st_size, 200);
      EXPECT_EQ(log().rfind("Delete the previous log data.\n\nStart time:\t", 0), 0u);
    }
  }
}

// A process that keeps logging restarts its log each time it passes the bound,
// not only at its first line; lines from several threads stay whole.
TEST_F(Logger, RestartsEachTimeItGrowsPastTheBound) {
  constexpr long kBound = 4096;
  constexpr int kThreads = 4, kLinesEach = 400;
  const std::string text = "thread %d line %04d of a log that keeps growing end\n";
  // With no buffer snprintf just returns the length. It is 51 for every line, since thread numbers
  // have one digit and %04d pads 0 to 399; 1600 lines make 81600 bytes against the 32768 asked for
  // below.
  const size_t lineSize = static_cast<size_t>(snprintf(nullptr, 0, text.c_str(), 0, 0));  // every line's
  ASSERT_GT(kThreads * kLinesEach * lineSize, 8u * kBound);  // passes the bound several times
  MDBGSetRestartSize(kBound);
  nDebugLevel = 1;
  const std::string path = dir + "/DebugLog.Log";
  std::atomic<long long> largest{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLinesEach; ++i) {
        MDBG(1, "", "", text.c_str(), t, i);
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        long long seen = largest.load();
        // Keeps the maximum without a lock: a failed exchange reloads seen, and the loop ends once
        // another thread has stored a size at least as large.
        while (st.st_size > seen && !largest.compare_exchange_weak(seen, st.st_size)) {
        }
      }
    });
  for (auto &th : threads) th.join();
  MDBGSetRestartSize(0);
  // A log at or under the bound still takes one more line, so the size may reach 4096 + 51 = 4147
  // before the next line restarts it.
  EXPECT_LE(largest.load(), static_cast<long long>(kBound + lineSize));
  const std::string log = this->log();
  EXPECT_EQ(log.rfind("Delete the previous log data.\n\nStart time:\t", 0), 0u) << log.substr(0, 200);
  std::istringstream in(log);
  std::string line;
  int heads = 0, lines = 0;
  while (std::getline(in, line)) {
    if (line.rfind("thread ", 0) == 0) {
      EXPECT_EQ(line.size() + 1, lineSize) << line;
      ++lines;
    } else {
      heads += line.rfind("Start time:\t", 0) == 0;
    }
  }
  // A restart discards the older text along with its header, so just the newest header is left
  // however often the log started over.
  EXPECT_EQ(heads, 1);
  EXPECT_GT(lines, 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Logger, RefusedNamesAndDisabledWord) {
  nDebugLevel = 0;
  MDBG(0, "", "", "x\n");
  EXPECT_FALSE(exists(dir + "/DebugLog.Log"));
  nDebugLevel = 1;
  std::string longName(51, 'n');
  MDBG(1, longName.c_str(), "", "x\n");
  EXPECT_FALSE(exists(dir + "/" + longName));
  // The 51st distinct name is dropped, earlier names keep working.
  std::vector<std::string> made;
  for (int i = 0; i < 51; ++i) {
    std::string n = "n" + std::to_string(i) + ".log";
    MDBG(1, n.c_str(), "", "x\n");
    made.push_back(dir + "/" + n);
  }
  // n0 to n49 are the 50 names that fit. That n49 is written also shows that the two refused calls
  // above took no place in the table.
  EXPECT_TRUE(exists(made[49]));
  EXPECT_FALSE(exists(made[50]));
  // TearDown does not know these names, and its rmdir would fail with them still in the folder.
  for (auto &p : made) unlink(p.c_str());
}

TEST_F(Logger, FilesArePrivateAndSymlinksRefused) {
  nDebugLevel = 1;
  std::string target = dir + "/other.log";
  // The target does not exist yet, so following the link would create it, which the check below
  // would see.
  ASSERT_EQ(symlink(target.c_str(), (dir + "/DebugLog.Log").c_str()), 0);
  MDBG(1, "", "", "x\n");
  EXPECT_FALSE(exists(target));
  unlink((dir + "/DebugLog.Log").c_str());
  // The names are not reset here: a refused open must not keep the same name from being logged
  // once the link is gone.
  MDBG(1, "", "", "x\n");
  struct stat st;
  ASSERT_EQ(stat((dir + "/DebugLog.Log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The log is a hard link to another file of the user's. Another process may
// drop that link once the log is open, so that the file's link count reads 1.
struct LinkRace {
  const char *name;
  void (*act)(const std::string &log);  // after the open; null: nothing happens
};

const LinkRace kLinkRaces[] = {
    {"a hard link left in place", nullptr},
    {"the link removed after the open", [](const std::string &log) { EXPECT_EQ(unlink(log.c_str()), 0); }},
    {"a new file renamed over the link after the open",
     [](const std::string &log) {
       // rename swaps the new file in as one step, so the path exists throughout but no longer
       // names the file that was opened, whose link count is back to 1.
       const std::string made = log + ".new";
       const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
       EXPECT_GE(fd, 0);
       if (fd >= 0) close(fd);
       EXPECT_EQ(rename(made.c_str(), log.c_str()), 0);
     }},
};

// The hook is a plain function pointer with no argument for a test's data, so the path and the
// action are passed through these globals.
std::string g_raceLog;
void (*g_raceAct)(const std::string &) = nullptr;

void raceOnce(int, const char *name) {
  if (!g_raceAct || strcmp(name, "DebugLog.Log") != 0) return;
  auto act = g_raceAct;
  // Cleared before acting so that the action runs once, at the first open of the log; the test
  // reads the null as proof that it ran.
  g_raceAct = nullptr;
  act(g_raceLog);
}

TEST_F(Logger, NoLineReachesAFileTheLogIsAHardLinkTo) {
  const std::string kOld = "the user's notes\n";
  for (const LinkRace &race : kLinkRaces) {
    SCOPED_TRACE(race.name);
    char tmpl[] = "/tmp/pmlogotherXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string other = std::string(tmpl) + "/notes.txt", logFile = dir + "/DebugLog.Log";
    std::ofstream(other) << kOld;
    // Mode 0600 matches what the logger gives its own files, which leaves the second link as the
    // difference that matters.
    ASSERT_EQ(chmod(other.c_str(), 0600), 0);
    unlink(logFile.c_str());
    ASSERT_EQ(link(other.c_str(), logFile.c_str()), 0);
    MDBGResetNames();
    nDebugLevel = 1;
    g_raceLog = logFile;
    g_raceAct = race.act;
    SetPrivateFileOpenedHook(raceOnce);
    // The action strikes during the first line's open; the later lines show whether logging
    // recovers.
    for (int i = 0; i < 3; ++i) MDBG(1, "", "", "line %d\n", i);
    SetPrivateFileOpenedHook(nullptr);
    EXPECT_EQ(g_raceAct, nullptr) << "the race did not run";
    g_raceAct = nullptr;
    EXPECT_EQ(readFile(other), kOld);
    if (race.act) {
      // The line of the raced open is lost; the next ones start a log of its own.
      EXPECT_EQ(log().find("line 0"), std::string::npos);
      EXPECT_NE(log().find("line 2"), std::string::npos);
    }
    unlink(logFile.c_str());
    unlink(other.c_str());
    rmdir(tmpl);
  }
}

// The folder rule: the user's or root's folder, not writable by its group or
// others unless sticky.
TEST_F(Logger, OnlyIntoAFolderNoOneElseMayWriteUnlessSticky) {
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char *name;
    mode_t mode;
    bool otherOwner;  // given to nobody (needs root)
    bool logged;
  } cases[] = {
      {"own 0700", 0700, false, true},
      {"own 0755", 0755, false, true},
      {"own 0770, the group may write", 0770, false, false},
      {"own 0730, the group may write", 0730, false, false},
      {"own 0777", 0777, false, false},
      {"own 0703, others may write", 0703, false, false},
      {"own sticky 01770", 01770, false, true},
      {"own sticky 01777", 01777, false, true},
      {"nobody's 0700", 0700, true, false},
      {"nobody's sticky 01777", 01777, true, false},
  };
  const std::string sub = dir + "/sub";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherOwner && geteuid() != 0) continue;  // cannot give a folder away
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // mkdir's mode is reduced by the umask, so chmod sets the exact bits the row is about.
    ASSERT_EQ(chmod(sub.c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(chown(sub.c_str(), kNobody, kNobody), 0);
    }
    snprintf(DebugPath, sizeof DebugPath, "%s", sub.c_str());
    MDBGResetNames();
    nDebugLevel = 1;
    MDBG(1, "", "", "probe\n");
    EXPECT_EQ(exists(sub + "/DebugLog.Log"), c.logged);
    unlink((sub + "/DebugLog.Log").c_str());
    // Asserted because a folder left behind would make the next row's mkdir fail.
    ASSERT_EQ(rmdir(sub.c_str()), 0);
  }
}

TEST_F(Logger, LinesFromThreadsStayWhole) {
  nDebugLevel = 1;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) MDBG(1, "", "", "thread %d line %d end\n", t, i);
    });
  for (auto &th : threads) th.join();
  std::istringstream in(log());
  std::string line;
  int whole = 0;
  while (std::getline(in, line))
    if (line.rfind("thread ", 0) == 0 && line.size() > 4 && line.substr(line.size() - 4) == " end") ++whole;
  EXPECT_EQ(whole, 800);
}

// The debug folder and word change while other threads log: every line
// lands whole in one of the folders (the sanitizer tree also checks that the
// folder and word are never read while written).
TEST_F(Logger, FolderAndWordChangeWhileThreadsLog) {
  // A folder despite its name, which is on TearDown's list and so gets removed there.
  const std::string a = dir + "/sub", b = dir + "/other.log";
  ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(b.c_str(), 0700), 0);
  SetDebugMode(1, a.c_str());
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([t, &stop] {
      // Each thread writes at least 100 lines even if stop is set early, which gives the 3 * 100 =
      // 300 expected at the end.
      for (int i = 0; !stop || i < 100; ++i) MDBG(1, "watch.txt", "", "thread %d line %d end\n", t, i);
    });
  // Four steps make a cycle: SetFixedFolder with b, SetDebugMode with a, SetFixedFolder with a,
  // SetDebugMode with b. Each setter thus switches to each folder while the threads log.
  for (int i = 0; i < 200; ++i) {
    if (i % 2) SetDebugMode(1, (i % 4 == 1) ? a.c_str() : b.c_str());
    else SetFixedFolder(((i % 4 == 0) ? b : a).c_str());
  }
  stop = true;
  for (auto &th : threads) th.join();
  size_t whole = 0;
  for (const std::string &folder : {a, b}) {
    std::istringstream in(readFile(folder + "/watch.txt"));
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("thread ", 0) == 0) {
        EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
        ++whole;
      }
    // Both files must go, or TearDown could not remove the two folders.
    unlink((folder + "/watch.txt").c_str());
    unlink((folder + "/DebugLog.Log").c_str());
  }
  EXPECT_GE(whole, 300u);
}

TEST_F(Logger, TickCountOnlyWhileLogging) {
  uint64_t ms = 12345;
  nDebugLevel = 0;
  MGetTickCount(&ms);
  EXPECT_EQ(ms, 12345u);
  nDebugLevel = 1;
  MGetTickCount(&ms);
  EXPECT_NE(ms, 12345u);
}

TEST_F(Logger, FixedFolder) {
  std::string sub = dir + "/sub";
  nDebugLevel = 0;
  // SetFixedFolder stores the path without making the folder; DebugVarInitilize below creates it,
  // with mode 0700.
  SetFixedFolder(sub.c_str());
  EXPECT_EQ(std::string(DebugPath), sub);
  EXPECT_FALSE(exists(sub));
  DebugVarInitilize(1, sub.c_str());
  struct stat st;
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A path that is too long must be refused whole rather than cut, so the folder set before stays.
  std::string tooLong(300, 'x');
  SetFixedFolder(tooLong.c_str());
  EXPECT_EQ(std::string(DebugPath), sub);
}

TEST_F(Logger, Timers) {
  // This call gives the next one a start to measure from; its own result is not checked.
  ClockIntervalElapsed(1, 5000);
  EXPECT_EQ(ClockIntervalElapsed(1, 5000), 0);  // within 5 s of processor time
  // At 1000000 clocks a second, the POSIX value, the difference of 1250000 is the 1.250 read back
  // below.
  long clocks[2] = {0, 1250000};
  std::string path = dir + "/watch.txt";
  EXPECT_EQ(StopwatchLog(0, clocks, 4, path.c_str(), "x"), -5);
  EXPECT_EQ(StopwatchLog(1, clocks, 3, path.c_str(), "x"), -4);
  EXPECT_EQ(StopwatchLog(1, clocks, 4, path.c_str(), "crop"), 0);
  EXPECT_EQ(StopwatchLog(1, clocks, 4, path.c_str(), nullptr), 0);
  // Two lines from four calls: the refused ones wrote nothing, and a null label drops the space
  // after it as well.
  EXPECT_EQ(readFile(path), "crop 1.250\n1.250\n");
}

TEST_F(Logger, HomeDirectory) {
  // The buffer starts non-empty so that the empty string expected for root must have been written
  // by the call.
  char home[256] = "junk";
  GetUserHomeDirectory(home);
  if (getuid() == 0)
    EXPECT_STREQ(home, "");
  else
    EXPECT_EQ(home[0], '/');
}

}  // namespace
