/*
 * Runs the log against a temporary directory tree and checks what ends up on disk. Most tests
 * write a configuration file, call Start, print, then call TerminateDbg before reading the log,
 * because buffered lines are sure to be in the file only after the writer has ended. They cover
 * which configuration files and directories are accepted, the line format, levels, thread columns,
 * a full ring, cut lines and raw dumps. The module state is process-wide, so each start needs a
 * stop before the next one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <limits.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/QvDbg.h"
#include "base/QvDbgConfig.h"
#include "PrivateFile.h"
#include "base/QvOs.h"

namespace {

// lstat looks at the name itself, so a link counts as existing even when its target does not.
bool Exists(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

std::string ReadDebugFile(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The mode is set with chmod because open applies the umask: with umask 022, a requested 0620
// would become 0600 and the group-writable case would test nothing. The ASSERT macros require a
// void return type, and a failure in here leaves only this helper.
void WriteFile(const std::string &p, const std::string &text, mode_t mode) {
  unlink(p.c_str());
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  ASSERT_EQ(chmod(p.c_str(), mode), 0);
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string l;
  while (std::getline(ss, l)) out.push_back(l);
  return out;
}

// A private directory standing in for /tmp/DrvLog, with save directories of
// every kind beside it.
class DbgTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/qvdbgXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    conf = root + "/Debug.conf";
    MakeDir("default", 0700);
    MakeDir("save", 0700);
    MakeDir("open", 0777);
    MakeDir("group", 0770);
    MakeDir("sticky", 01777);
    ASSERT_EQ(symlink((root + "/save").c_str(), (root + "/link").c_str()), 0);
    WriteFile(root + "/plain", "", 0600);
  }
  void TearDown() override {
    // Ends the writer before its directory is removed, also when a failed assertion left a test
    // early. After an earlier stop it finds no writer and does nothing more.
    TerminateDbg();
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // chmod follows mkdir so that the umask cannot weaken the mode the test depends on.
  void MakeDir(const char *name, mode_t mode) {
    std::string p = root + "/" + name;
    ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
  }
  // Has an effect only while the module is stopped. The default directory is passed in too, so
  // that the fallback also stays inside the test tree.
  void Start() { InitializeDbgFrom(conf.c_str(), (root + "/default/").c_str()); }
  std::string Log(const char *dir = "save") { return root + "/" + dir + "/QVDrv.txt"; }

public:
  // Public because the setup functions in the case table reach these through a DbgTest reference,
  // from outside the class.
  std::string root, conf;
};

// Each case prepares one configuration and states the level read and the directory that must get
// the log. A refused file gives level 0 and no log at all, whereas a refused SavePath only sends
// the log to the default directory.
TEST_F(DbgTest, ConfigurationFileIsTrustedOnlyWhenSafe) {
  struct Case {
    const char *name;
    std::function<void(DbgTest &)> setup;
    uint32_t level;
    const char *logDir;  // where the log appears; null: nowhere
  };
  // Builds a setup function that writes the text with each "@" replaced by the test root, which is
  // not known until the test runs.
  auto file = [](std::string text, mode_t mode = 0600) {
    return [text, mode](DbgTest &t) {
      std::string body = std::regex_replace(text, std::regex("@"), t.root);
      WriteFile(t.conf, body, mode);
    };
  };
  // The too long path has 250 characters after a root of 16, which leaves no room for the log name
  // in 256 bytes, so the default directory stays. Of the three shared directories only the sticky
  // one is accepted.
  const Case cases[] = {
      {"good", file("DebugLevel 1\nSavePath @/save\n"), 1, "save"},
      {"good, read by root", file("DebugLevel 1\nSavePath @/save/\nBufferedLog 0\n", 0644), 1, "save"},
      {"only a level", file("DebugLevel 1\n"), 1, "default"},
      {"group-writable file", file("DebugLevel 1\nSavePath @/save\n", 0620), 0, nullptr},
      {"others-writable file", file("DebugLevel 1\nSavePath @/save\n", 0602), 0, nullptr},
      {"link to a good file",
       [](DbgTest &t) {
         WriteFile(t.root + "/real.conf", "DebugLevel 1\nSavePath " + t.root + "/save\n", 0600);
         ASSERT_EQ(symlink((t.root + "/real.conf").c_str(), t.conf.c_str()), 0);
       },
       0, nullptr},
      {"no file", [](DbgTest &) {}, 0, nullptr},
      {"SavePath writable by others", file("DebugLevel 1\nSavePath @/open\n"), 1, "default"},
      {"SavePath writable by the group", file("DebugLevel 1\nSavePath @/group\n"), 1, "default"},
      {"SavePath writable by all, sticky", file("DebugLevel 1\nSavePath @/sticky\n"), 1, "sticky"},
      {"SavePath is a link", file("DebugLevel 1\nSavePath @/link\n"), 1, "default"},
      {"SavePath missing", file("DebugLevel 1\nSavePath @/missing\n"), 1, "default"},
      {"SavePath is a file", file("DebugLevel 1\nSavePath @/plain\n"), 1, "default"},
      {"SavePath too long", file("DebugLevel 1\nSavePath @/" + std::string(250, 'x') + "\n"), 1, "default"},
      {"keys in other case", file("debuglevel 1\nSAVEPATH @/save\n"), 0, nullptr},
      {"over-long line", file("DebugLevel 1\n" + std::string(1500, 'y') + " SavePath @/open\n"), 1, "default"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the case before, so that "no file" really has none and symlink finds the
    // name free. For a link only the link goes, not its target.
    unlink(conf.c_str());
    c.setup(*this);
    Start();
    EXPECT_EQ(gdwDebugLevel.load(), c.level);
    DbgPrintf(1, "probe");
    TerminateDbg();
    // All the directories are searched, not just the expected one, so a log in the wrong place
    // fails the test too.
    for (const char *dir : {"save", "default", "open", "group", "sticky"}) {
      bool expected = c.logDir && strcmp(dir, c.logDir) == 0;
      EXPECT_EQ(Exists(Log(dir)), expected) << dir;
      if (expected) {
        EXPECT_NE(ReadDebugFile(Log(dir)).find("probe\r\n"), std::string::npos);
        struct stat st;
        ASSERT_EQ(stat(Log(dir).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      }
      // Clears the log so that the next case does not take it for its own.
      unlink(Log(dir).c_str());
    }
  }
}

// Only root can give files away, so other users skip this test. First the save directory belongs
// to someone else and the log falls back to the default one; then the configuration file does, and
// the level drops to 0.
TEST_F(DbgTest, FilesOfOtherUsersAreIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const uid_t other = 65534;
  ASSERT_EQ(chown((root + "/save").c_str(), other, other), 0);
  WriteFile(conf, "DebugLevel 1\nSavePath " + root + "/save\n", 0600);
  Start();
  EXPECT_EQ(gdwDebugLevel.load(), 1u);  // root's own file counts
  TerminateDbg();
  EXPECT_FALSE(Exists(Log("save")));  // but not another user's directory
  EXPECT_TRUE(Exists(Log("default")));

  ASSERT_EQ(chown(conf.c_str(), other, other), 0);
  Start();
  EXPECT_EQ(gdwDebugLevel.load(), 0u);
}

// Calls the two rules with made-up stat data, so owners such as root or a stranger can be tested
// without privileges. A file must fail the directory rule and a directory the file rule, whatever
// its owner and mode.
TEST(DbgPolicy, OwnershipAndModes) {
  const uid_t me = 1000;
  struct Case {
    const char *name;
    mode_t mode;
    uid_t owner;
    bool confOk, dirOk;
  } cases[] = {
      {"own file", S_IFREG | 0644, me, true, false},
      {"root's file", S_IFREG | 0644, 0, true, false},
      {"another user's file", S_IFREG | 0600, 1001, false, false},
      {"group-writable file", S_IFREG | 0664, me, false, false},
      {"others-writable file", S_IFREG | 0646, me, false, false},
      {"fifo", S_IFIFO | 0600, me, false, false},
      {"own directory", S_IFDIR | 0700, me, false, true},
      {"root's directory", S_IFDIR | 0755, 0, false, true},
      {"group-writable directory", S_IFDIR | 0775, me, false, false},
      {"others-writable directory", S_IFDIR | 0777, me, false, false},
      {"sticky group-writable directory", S_IFDIR | 01775, me, false, true},
      {"sticky shared directory", S_IFDIR | 01777, 0, false, true},
      {"another user's sticky shared directory", S_IFDIR | 01777, 1001, false, false},
      {"another user's directory", S_IFDIR | 0700, 1001, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The braces zero the structure; only mode and owner are then set.
    struct stat st {};
    st.st_mode = c.mode;
    st.st_uid = c.owner;
    EXPECT_EQ(DbgConfFileUsable(st, me), c.confOk);
    EXPECT_EQ(PrivateFolderUsable(st, me), c.dirOk);
  }
}

TEST_F(DbgTest, LinesCarryPrefixAndTimeStamp) {
  // Lines splits at "\n" and leaves the "\r", which is why the pattern ends with it. The hours,
  // minutes and seconds have no leading zeros, but the microseconds have six digits.
  const std::regex line(R"(^[0-9a-f]+-[0-9a-f]+:\[\d+:\d+:\d+\.\d{6}\] : probe \d+\r$)");
  for (int buffered : {1, 0}) {
    SCOPED_TRACE(buffered);
    WriteFile(conf, "DebugLevel 1\nSavePath " + root + "/save\nBufferedLog " +
                        std::to_string(buffered) + "\n", 0600);
    Start();
    DbgPrintf(1, "probe %d", 42);
    TerminateDbg();
    auto lines = Lines(ReadDebugFile(Log()));
    int found = 0;
    // The environment lines written at start do not match, so exactly one match is expected in
    // both modes.
    for (const auto &l : lines) found += std::regex_match(l, line);
    EXPECT_EQ(found, 1);
    unlink(Log().c_str());
  }
}

// At level 1 the second message must be missing, at level 2 both must be there. The return value
// and the file are checked against each other's expectation.
TEST_F(DbgTest, LevelsAndDumps) {
  for (uint32_t level : {1u, 2u}) {
    SCOPED_TRACE(level);
    WriteFile(conf, "DebugLevel " + std::to_string(level) + "\nSavePath " + root + "/save\n", 0600);
    Start();
    EXPECT_GT(DbgPrintf(1, "level one"), 0u);
    EXPECT_EQ(DbgPrintf(2, "level two") > 0, level >= 2);
    BYTE bytes[20];
    // Twenty bytes fill one row of 16 and leave 4 for a second row at offset 0010.
    for (int i = 0; i < 20; ++i) bytes[i] = BYTE(i);
    DbgDump(1, bytes, 20);
    DbgDump(3, bytes, 20);  // above the level
    DbgDump(1, bytes, 0);
    TerminateDbg();
    std::string text = ReadDebugFile(Log());
    EXPECT_NE(text.find("level one\r\n"), std::string::npos);
    EXPECT_EQ(text.find("level two\r\n") != std::string::npos, level >= 2);
    size_t a = text.find("0000 : 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \r\n");
    size_t b = text.find("0010 : 10 11 12 13 \r\n");
    EXPECT_NE(a, std::string::npos);
    EXPECT_NE(b, std::string::npos);
    // A second row 0000 would come from the dump at level 3 or from the empty one, and both must
    // write nothing.
    EXPECT_EQ(text.find("0000 :", a + 1), std::string::npos);
    unlink(Log().c_str());
  }
}

// The main thread created the writer and holds column 0, so the two registered threads get columns
// 1 and 2 and are indented by 4 and 8 spaces. The expected texts have one more space, which
// belongs to the time stamp's "] : ".
TEST_F(DbgTest, RegisteredThreadsAreIndented) {
  WriteFile(conf, "DebugLevel 1\nSavePath " + root + "/save\n", 0600);
  Start();
  // The threads stay alive together, so that none reuses another's identifier.
  std::promise<void> second, third, done;
  std::shared_future<void> allDone = done.get_future().share();
  std::thread t1([&] {
    DbgNewThread(GetCurrentQvThreadId());
    DbgPrintf(1, "second thread");
    second.set_value();
    allDone.wait();
  });
  // The second thread must be registered before the third starts, otherwise their columns could be
  // swapped.
  second.get_future().wait();
  std::thread t2([&] {
    DbgNewThread(GetCurrentQvThreadId());
    DbgPrintf(1, "third thread");
    // Giving up the column puts the thread's next line back at column 0.
    DbgDelThread(GetCurrentQvThreadId());
    DbgPrintf(1, "third thread released");
    third.set_value();
    allDone.wait();
  });
  third.get_future().wait();
  std::thread t3([&] { DbgPrintf(1, "unregistered thread"); });
  t3.join();
  done.set_value();
  t1.join();
  t2.join();
  TerminateDbg();
  std::string text = ReadDebugFile(Log());
  EXPECT_NE(text.find("] :     second thread\r\n"), std::string::npos);
  EXPECT_NE(text.find("] :         third thread\r\n"), std::string::npos);
  EXPECT_NE(text.find("] : third thread released\r\n"), std::string::npos);
  EXPECT_NE(text.find("] : unregistered thread\r\n"), std::string::npos);
}

// Four threads write 24000 lines, several times what the ring holds, so they may have to wait for
// the writer. Lines of different threads may mix, but each thread's own lines must all arrive
// whole and in order.
TEST_F(DbgTest, EveryLineReachesTheFileThroughAFullRing) {
  WriteFile(conf, "DebugLevel 1\nSavePath " + root + "/save\n", 0600);
  Start();
  const int kThreads = 4, kLines = 6000;  // about 2.5 MB through a 512 KiB ring
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        DbgPrintf(1, "thread %d line %05d %s", t, i, "..................................");
    });
  for (auto &th : threads) th.join();
  TerminateDbg();  // lines still in the ring are written before the writer ends
  const std::regex line(R"(^.*\] : thread (\d) line (\d{5}) \.{34}\r$)");
  std::vector<int> next(kThreads, 0);
  int bad = 0;
  for (const auto &l : Lines(ReadDebugFile(Log()))) {
    std::smatch m;
    if (l.find("thread ") == std::string::npos) continue;
    // A line that holds "thread " but does not match was torn or mixed with another.
    if (!std::regex_match(l, m, line)) {
      ++bad;
      continue;
    }
    int t = std::stoi(m[1]), i = std::stoi(m[2]);
    if (i != next[size_t(t)]) ++bad;
    // Counting goes on from the number found, so one gap counts once: if 17 is expected and 19
    // comes, bad rises by one and 20 is next. Lines lost at the very end show in the last check
    // instead.
    next[size_t(t)] = i + 1;
  }
  EXPECT_EQ(bad, 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[size_t(t)], kLines);
}

TEST_F(DbgTest, LongLinesAreCut) {
  for (int buffered : {1, 0}) {
    WriteFile(conf, "DebugLevel 1\nSavePath " + root + "/save\nBufferedLog " +
                        std::to_string(buffered) + "\n", 0600);
    Start();
    DbgPrintf(1, "%s", std::string(400, 'L').c_str());
    TerminateDbg();
    for (const auto &l : Lines(ReadDebugFile(Log())))
      if (l.find("LLLL") != std::string::npos) {
        // Lines has removed the "\n", hence the added one: 254 bytes of text, "\r" and "\n" make
        // 256.
        EXPECT_EQ(l.size() + 1, 256u);  // "\r\n" included
        EXPECT_EQ(l.back(), '\r');
      }
    unlink(Log().c_str());
  }
}

// TerminateDbg keeps the level and the log path, so the message takes the direct way. It then has
// no prefix and ends in "\n" alone, which the search for a bare line between two newlines shows.
TEST_F(DbgTest, AfterStopLinesGoStraightToTheFile) {
  WriteFile(conf, "DebugLevel 1\nSavePath " + root + "/save\n", 0600);
  Start();
  TerminateDbg();
  DbgPrintf(1, "after stop %d", 7);
  EXPECT_NE(ReadDebugFile(Log()).find("\nafter stop 7\n"), std::string::npos);
}

// Two appends must join into one file of mode 0600, and the delete must remove it. Then links
// under a dump's name and under the log's name both point to a file that must keep its content.
TEST_F(DbgTest, RawDumpsStayInTheSaveDirectory) {
  WriteFile(conf, "DebugLevel 1\nSavePath " + root + "/save\n", 0600);
  Start();
  const unsigned char a[] = {1, 2, 3}, b[] = {4, 5};
  EXPECT_TRUE(AppendDebugRawFile("front.raw", a, 3));
  EXPECT_TRUE(AppendDebugRawFile("front.raw", b, 2));
  std::string raw = root + "/save/front.raw";
  // The length is given because the expected bytes are binary data, not text.
  EXPECT_EQ(ReadDebugFile(raw), std::string("\1\2\3\4\5", 5));
  struct stat st;
  ASSERT_EQ(stat(raw.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(DeleteDebugRawFile("front.raw"));
  EXPECT_FALSE(Exists(raw));

  // A link planted under a dump's name is not followed.
  WriteFile(root + "/victim", "keep", 0600);
  ASSERT_EQ(symlink((root + "/victim").c_str(), (root + "/save/rear.raw").c_str()), 0);
  EXPECT_FALSE(AppendDebugRawFile("rear.raw", a, 3));
  EXPECT_EQ(ReadDebugFile(root + "/victim"), "keep");
  TerminateDbg();

  // Nor under the log's name.
  unlink(Log().c_str());
  // The log is opened through the same function as the dumps, so the link is refused there as
  // well.
  ASSERT_EQ(symlink((root + "/victim").c_str(), Log().c_str()), 0);
  Start();
  DbgPrintf(1, "into the link?");
  TerminateDbg();
  EXPECT_EQ(ReadDebugFile(root + "/victim"), "keep");
}

TEST_F(DbgTest, NoDumpsWithoutAUsableSaveDirectory) {
  // Mode 0777 without the sticky bit makes the default directory unusable, and the configuration
  // names no other. The level is still read as 1, so it is the directory check, not the level,
  // that stops the dump and the log.
  ASSERT_EQ(chmod((root + "/default").c_str(), 0777), 0);
  WriteFile(conf, "DebugLevel 1\n", 0600);
  Start();
  EXPECT_EQ(gdwDebugLevel.load(), 1u);
  const unsigned char a[] = {1};
  EXPECT_FALSE(AppendDebugRawFile("x.raw", a, 1));
  DbgPrintf(1, "nowhere");
  TerminateDbg();
  EXPECT_FALSE(Exists(root + "/default/x.raw"));
  EXPECT_FALSE(Exists(Log("default")));
}

TEST(DbgEnvironment, LibraryPathIsTheFileOfThisCode) {
  // The tests link the driver statically, so its code lies in this program.
  char exe[PATH_MAX] = {};
  // readlink adds no ending null; the zeroed array, read one byte short, supplies it.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  std::string dir(exe);
  // The trailing "/" is kept because the function returns the directory with it and counts it.
  dir = dir.substr(0, dir.rfind('/') + 1);
  char buf[PATH_MAX] = "unchanged";
  EXPECT_EQ(GetLLDFilePathLinux(buf, sizeof(buf)), dir.size());
  EXPECT_EQ(std::string(buf), dir);
  // Four bytes hold three characters and the null, so the path is cut and the result is 3.
  char small[4];
  EXPECT_EQ(GetLLDFilePathLinux(small, sizeof(small)), 3u);
  EXPECT_EQ(std::string(small), dir.substr(0, 3));
}

}  // namespace
