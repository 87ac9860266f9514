/*
 * Writes small INI files into a temporary folder, reads keys back and compares the result code
 * and, on success, the value. ReadIniFile gets the file's path from the test, while
 * ReadScannerSettings finds the file through the folder that SetPixmendINIPath sets for the whole
 * process, so the fixture clears that setting after each of its tests. Larger sets of cases sit in
 * tables, one row a lookup. Failed allocations, files that could block and cached section
 * positions have tests of their own. The last two tests stand outside the fixture and check the
 * library's folder and number parsing.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <climits>
#include <new>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/PMSettings.h"
#include "core/Pixmend.h"
#include "support/FailingNew.h"
#include "support/TestFiles.h"


namespace {

// Far above a read's cost: only a read that blocks reaches it.
constexpr std::chrono::seconds kHangLimit{30};

class Settings : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pminiXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // Cleared before the folder goes, so that the next test does not start with a path that no
    // longer exists.
    SetPixmendINIPath(nullptr);
    // The order matters: rmdir removes only an empty folder, so "other" comes after the file
    // inside it. Each name is tried as a file and as a folder, and the failures are ignored
    // because a test creates just some of them.
    for (const char *n : {"a.ini", "Pixmend.ini", "other/Pixmend.ini", "other"}) {
      std::string p = dir + "/" + n;
      unlink(p.c_str());
      rmdir(p.c_str());
    }
    rmdir(dir.c_str());
  }
  // Binary mode keeps "\r\n" and zero bytes as given. The unnamed stream closes at the end of its
  // statement, so the text is in the file before the path is returned.
  std::string write(const std::string &name, const std::string &text) {
    std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // The size stays 0 here: reads of type 'i' are expected to succeed without being told the room.
  long readInt(const std::string &file, const char *section, const char *key, int *value) {
    int size = 0;
    return ReadIniFile(file.c_str(), section, key, value, &size, 'i');
  }
};

TEST_F(Settings, ReaderCases) {
  // With "long=" in front the line has 305 characters, more than one 259-character piece. The
  // first piece still holds 254 digits, far beyond an int.
  std::string longValue(300, '7');
  // One file for all rows, with both line endings mixed. "top" stands before any header, so no
  // section name reaches it, and "nodigits" appears twice so that the search has to go on past
  // "abc" to find 8.
  std::string file = write("a.ini",
                           "; comment = 1\n"
                           "   ;indented=2\n"
                           "top=5\n"
                           "[Main]\r\n"
                           "Spaced =3\n"
                           "MiXed=4\r\n"
                           "a=b=9\n"
                           "neg=-12\n"
                           "signs=x-+7\n"
                           "nodigits=abc\n"
                           "nodigits=8\n"
                           "empty=\n"
                           "\n"
                           "  indentedKey=11\n"
                           "long=" + longValue + "\n"
                           "[Next]\n"
                           "after=1\n"
                           "  [ Odd ]  \n"
                           "odd=2\n");
  struct Case {
    const char *section, *key;
    long result;
    int value;
  } cases[] = {
      {"Main", "Spaced", SS_ILLEGALPARAM, 0},   // blank before "=" never matches
      {"Main", "mixed", 0, 4},                   // key case does not matter
      {"main", "MIXED", 0, 4},                   // nor the section's
      {"Main", "a=b", 0, 9},                     // the last "=" splits
      {"Main", "neg", 0, -12},
      {"Main", "signs", 0, 7},                   // the last sign counts
      {"Main", "nodigits", 0, 8},                // an unreadable line does not end the search
      {"Main", "empty", SS_ILLEGALPARAM, 0},
      {"Main", "indentedKey", 0, 11},
      {"Main", "long", 0, INT32_MAX},            // 259-character pieces; the value saturates
      {"Main", "after", SS_ILLEGALPARAM, 0},     // past the next header
      {"Main", "comment", SS_ILLEGALPARAM, 0},
      {"Missing", "top", SS_ILLEGALPARAM, 0},
      {"", "top", 0, 5},                         // no section: from the top
      {"", "after", 0, 1},                       // headers are skipped without a section
      {" Odd ", "odd", 0, 2},                    // header text between the brackets as written
  };
  for (const auto &c : cases) {
    int v = 0;
    EXPECT_EQ(readInt(file, c.section, c.key, &v), c.result) << c.section << "/" << c.key;
    // The value is compared on success only; after a failure the result code is all that is
    // promised here.
    if (c.result == 0) {
      EXPECT_EQ(v, c.value) << c.section << "/" << c.key;
    }
  }
  // A null key asks whether the section exists, and then the value and size may be null as well.
  EXPECT_EQ(ReadIniFile(file.c_str(), "Next", nullptr, nullptr, nullptr, 'i'), 0);
  EXPECT_EQ(ReadIniFile(file.c_str(), "Nope", nullptr, nullptr, nullptr, 'i'), SS_ILLEGALPARAM);
}

TEST_F(Settings, NoMemoryIsAnAnswerNotAnException) {
  // Settings are read inside the library's C entries: a failed allocation at
  // any step answers not enough memory and never throws out of them.
  SetPixmendINIPath((dir + "/a/longer/folder/name/than/a/short/string/holds").c_str());
  const std::string file = write("a.ini", "[One]\nKey=5\n[Two]\nKey=7\n");
  // Fails one allocation a round, counted from zero, until a round ends without reaching the one
  // to fail. If a read made three allocations, rounds 0 to 2 would fail and round 3 would have to
  // succeed with 7, which also shows that the earlier failures left nothing broken behind.
  for (long n = 0;; ++n) {
    int v = 0;
    long r = 0;
    bool threw = false, fired = false;
    {
      // The inner scope confines the failures to the read. The checks below may allocate
      // themselves, so they run after it, and fired() has to be copied out while the object still
      // lives.
      qvtest::FailingNew failing(n);
      try {
        r = readInt(file, "Two", "Key", &v);
      } catch (...) {
        threw = true;
      }
      fired = failing.fired();
    }
    EXPECT_FALSE(threw) << "allocation " << n;
    if (!fired) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(v, 7);
      break;
    }
    EXPECT_EQ(r, ERR_LOWMEMORY) << "allocation " << n;
  }
  // Longer than any folder set before, so the setting must allocate.
  const std::string folder = dir + "/" + std::string(120, 'f');
  bool threw = false, fired = false;
  {
    // The folder string is built before this scope, so the first allocation to fail is one made by
    // the setter. No result is checked, just that an allocation was tried and no exception came
    // out.
    qvtest::FailingNew failing(0);
    try {
      SetPixmendINIPath(folder.c_str());
    } catch (...) {
      threw = true;
    }
    fired = failing.fired();
  }
  EXPECT_FALSE(threw);
  EXPECT_TRUE(fired);
}

TEST_F(Settings, ValueTypes) {
  std::string file = write("a.ini",
                           "[T]\n"
                           "hex=0xFFFFFFFF12345678\n"
                           "dec=1F\n"
                           "text=hello world  \r\n"
                           "long=abcdefghij\n");
  uint64_t x = 0;
  // The size goes in as the room in bytes; for text it also comes back as the length.
  int size = 8;
  EXPECT_EQ(ReadIniFile(file.c_str(), "T", "hex", &x, &size, 'x'), 0);
  EXPECT_EQ(x, 0xFFFFFFFF12345678ull);
  // Without "0x" the digits are read as decimal, so "1F" stops at the F and gives 1.
  EXPECT_EQ(ReadIniFile(file.c_str(), "T", "dec", &x, &size, 'X'), 0);
  EXPECT_EQ(x, 1u);
  // The same key that was read into 8 bytes is refused when the room is 4, not cut to its low
  // half.
  size = 4;
  EXPECT_EQ(ReadIniFile(file.c_str(), "T", "hex", &x, &size, 'x'), ERR_BADVALUE);
  // The key is looked up before the type is judged: with the unknown type 'q' a missing key
  // answers SS_ILLEGALPARAM, and a key that exists answers ERR_BADVALUE.
  EXPECT_EQ(ReadIniFile(file.c_str(), "T", "missing", &x, &size, 'q'), SS_ILLEGALPARAM);
  EXPECT_EQ(ReadIniFile(file.c_str(), "T", "hex", &x, &size, 'q'), ERR_BADVALUE);

  char text[64];
  size = sizeof text;
  // The carriage return goes but the blanks before it stay: 11 characters and 2 blanks make the 13
  // reported, the terminator not counted.
  EXPECT_EQ(ReadIniFile(file.c_str(), "T", "text", text, &size, 's'), 0);
  EXPECT_STREQ(text, "hello world  ");
  EXPECT_EQ(size, 13);
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  char guard = 'G';
  size = sizeof small;
  EXPECT_EQ(ReadIniFile(file.c_str(), "T", "long", small, &size, 's'), 0);
  EXPECT_STREQ(small, "abcd");  // cut to the room, terminated
  EXPECT_EQ(guard, 'G');
}

TEST_F(Settings, BadArgumentsAndMissingFiles) {
  int v = 0, size = 0;
  // Bad arguments answer ERR_BADVALUE, a code apart from the ERR_NOTAVAILABLE of a file that
  // cannot be read. A null section is refused when the key is null too, as nothing is left to look
  // for.
  EXPECT_EQ(ReadIniFile(nullptr, "S", "k", &v, &size, 'i'), ERR_BADVALUE);
  EXPECT_EQ(ReadIniFile("/x.ini", "S", "k", nullptr, &size, 'i'), ERR_BADVALUE);
  EXPECT_EQ(ReadIniFile("/x.ini", nullptr, nullptr, nullptr, nullptr, 'i'), ERR_BADVALUE);
  EXPECT_EQ(ReadIniFile((dir + "/none.ini").c_str(), "S", "k", &v, &size, 'i'), ERR_NOTAVAILABLE);
  // A bare name is not looked up in the working directory.
  write("a.ini", "[S]\nk=1\n");
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working directory belongs to the whole process, so the result is kept and checked after
  // changing back. A fatal check in between would leave later tests in a folder that gets deleted.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  long r = ReadIniFile("a.ini", "S", "k", &v, &size, 'i');
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(r, ERR_NOTAVAILABLE);
  // Here a null key is an error and not a question about the section, unlike in ReadIniFile, and a
  // null value has a different code as well.
  EXPECT_EQ(ReadScannerSettings("", "dev", "k", nullptr, &size, 'i'), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(ReadScannerSettings("", "dev", nullptr, &v, &size, 'i'), ERR_ILLEGALINPUTBUFFER);
}

TEST_F(Settings, NotTextAndOthersWritable) {
  // The length is given because the text starts with a zero byte and would otherwise be empty. 14
  // counts the 13 bytes written and the literal's own terminator.
  std::string binary("\0\xff\xfe[S]\0k=1\n\x01\x02", 14);
  // A run of zeros longer than one piece of a line. The first "[S]" has other bytes before it on
  // its line, so it must not count as a header: the answer is 3, not 1.
  binary += std::string(5000, '\0');
  std::string file = write("a.ini", binary + "\n[S]\nk=3\n");
  int v = 0;
  EXPECT_EQ(readInt(file, "S", "k", &v), 0);
  EXPECT_EQ(v, 3);
  // chmod is not subject to the umask, so others really can write. The text is unchanged; the mode
  // alone turns the answer into ERR_NOTAVAILABLE.
  chmod(file.c_str(), 0666);
  EXPECT_EQ(readInt(file, "S", "k", &v), ERR_NOTAVAILABLE);
}

// What may stand where a settings file is looked for: only a regular file within the
// size cap is read, the rest refused at once (a pipe must not block the reader), by a
// full path and in the folder SetPixmendINIPath names alike.
TEST_F(Settings, OnlySmallRegularFilesAreRead) {
  const std::string good = "[S]\nk=7\n";
  // Exactly the cap, the key on the last line.
  const std::string atCap = "[S]\n;" + std::string(kSettingsFileMaxBytes - 10, 'x') + "\nk=7\n";
  // 5 bytes before the filler, the cap less 10 of filler and 5 bytes after it. A reader that
  // stopped short of the cap would lose the key.
  ASSERT_EQ(atCap.size(), kSettingsFileMaxBytes);
  struct Case {
    const char *name;
    // Builds what stands at the path. A failed ASSERT inside ends just this function, and the case
    // then goes on to the read.
    std::function<void(const std::string &path)> make;
    long result;
  } const cases[] = {
      {"regular file", [&](const std::string &p) { std::ofstream(p) << good; }, 0},
      {"exactly the cap", [&](const std::string &p) { std::ofstream(p) << atCap; }, 0},
      {"one byte over the cap", [&](const std::string &p) { std::ofstream(p) << atCap << ' '; }, ERR_NOTAVAILABLE},
      {"a pipe", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, ERR_NOTAVAILABLE},
      {"a folder", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, ERR_NOTAVAILABLE},
      {"a link to a regular file",
       [&](const std::string &p) {
         // A link is judged by what it leads to: this one reads like its target, those to a pipe
         // or a device are refused.
         std::ofstream(p + ".target") << good;
         ASSERT_EQ(symlink((p + ".target").c_str(), p.c_str()), 0);
       },
       0},
      {"a link to a pipe",
       [](const std::string &p) {
         ASSERT_EQ(mkfifo((p + ".target").c_str(), 0600), 0);
         ASSERT_EQ(symlink((p + ".target").c_str(), p.c_str()), 0);
       },
       ERR_NOTAVAILABLE},
      {"a link to /dev/zero", [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       ERR_NOTAVAILABLE},
  };
  for (const bool inFolder : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (inFolder ? ", in the settings folder" : ", by full path"));
      qvtest::TempDir folder("pmini");
      const std::string path = folder.file(PM_INI_DEFAULT_NAME);
      c.make(path);
      SetPixmendINIPath(inFolder ? folder.path().c_str() : nullptr);
      // On another thread, so that a read which blocks fails the case, not the program.
      auto read = std::async(std::launch::async, [&] {
        int v = 0, size = 4;
        // "S" is passed as the device here, so the key is found in the device's own section
        // without the later levels.
        const long r = inFolder ? ReadScannerSettings("", "S", "k", &v, &size, 'i')
                                : ReadIniFile(path.c_str(), "S", "k", &v, &size, 'i');
        return std::make_pair(r, v);
      });
      if (read.wait_for(kHangLimit) != std::future_status::ready) {
        ADD_FAILURE() << "the read still blocks after " << kHangLimit.count() << " s";
        for (const std::string &pipe : {path, path + ".target"}) {
          // Opening and closing the write end releases a reader stuck on the pipe; without it,
          // get() below would wait forever. O_NONBLOCK makes the open fail at once when nobody is
          // reading. Both names are tried, as the pipe may be the link's target.
          const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (writer >= 0) close(writer);
        }
      }
      // Waits for the thread to end. It uses the path by reference, so this has to come before the
      // setting is cleared and the folder goes away.
      const auto got = read.get();
      EXPECT_EQ(got.first, c.result);
      if (c.result == 0) {
        EXPECT_EQ(got.second, 7);
      }
      SetPixmendINIPath(nullptr);
    }
  }
}

// A key is sought in the device's section, then in the one its ModelSeries names, then in
// [Pixmend]. For the first device "Everywhere" gives 10 and not 20 or 1, "SeriesKey" falls through
// to 21 and "OnlyMain" to 2. Without a device the search starts at [Pixmend].
TEST_F(Settings, ThreeLevelLookup) {
  SetPixmendINIPath(dir.c_str());  // no trailing "/": one is added
  write("Pixmend.ini",
        "[Pixmend]\n"
        "Everywhere=1\n"
        "OnlyMain=2\n"
        "[vid_3A5C&pid_2ECD]\n"
        "ModelSeries=QZ\n"
        "Everywhere=10\n"
        "[QZ]\n"
        "Everywhere=20\n"
        "SeriesKey=21\n"
        "[NoSeries]\n"
        "Own=5\n");
  struct Case {
    const char *device, *key;
    long result;
    int value;
  } cases[] = {
      {"vid_3A5C&pid_2ECD", "Everywhere", 0, 10},
      {"vid_3A5C&pid_2ECD", "SeriesKey", 0, 21},
      {"vid_3A5C&pid_2ECD", "OnlyMain", 0, 2},
      {"vid_3A5C&pid_2ECD", "Nowhere", SS_ILLEGALPARAM, 0},
      {"NoSeries", "SeriesKey", SS_ILLEGALPARAM, 0},
      {"NoSeries", "Own", 0, 5},
      {"", "Everywhere", 0, 1},
      {nullptr, "SeriesKey", SS_ILLEGALPARAM, 0},
  };
  for (int round = 0; round < 2; ++round) {  // the second round goes through the section cache
    for (const auto &c : cases) {
      int v = 0, size = 4;
      EXPECT_EQ(ReadScannerSettings("", c.device, c.key, &v, &size, 'i'), c.result) << c.key;
      if (c.result == 0) {
        EXPECT_EQ(v, c.value) << c.key;
      }
    }
  }
  // Another folder with the sections elsewhere: cached offsets of the first file must not be used.
  mkdir((dir + "/other").c_str(), 0700);
  // The same section names in reverse order, so each starts at a different offset than in the
  // first file.
  write("other/Pixmend.ini", "[QZ]\nSeriesKey=31\n[vid_3A5C&pid_2ECD]\nModelSeries=QZ\n[Pixmend]\nOnlyMain=32\n");
  SetPixmendINIPath((dir + "/other/").c_str());
  int v = 0, size = 4;
  EXPECT_EQ(ReadScannerSettings("", "vid_3A5C&pid_2ECD", "SeriesKey", &v, &size, 'i'), 0);
  EXPECT_EQ(v, 31);
  EXPECT_EQ(ReadScannerSettings("", "vid_3A5C&pid_2ECD", "OnlyMain", &v, &size, 'i'), 0);
  EXPECT_EQ(v, 32);
  // Another name is not looked for in the INI folder.
  write("other/a.ini", "[S]\nk=1\n");
  EXPECT_EQ(ReadIniFile("a.ini", "S", "k", &v, &size, 'i'), ERR_NOTAVAILABLE);
  // TearDown does not know this name, and the folder can be removed only once it is empty.
  unlink((dir + "/other/a.ini").c_str());
}

TEST(LibraryPath, DirectoryOfTheLoadedFile) {
  char exe[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", exe), nullptr);
  std::string want(exe);
  // Keeps the last slash: "/a/b/test" becomes "/a/b/".
  want.erase(want.rfind('/') + 1);
  char buf[PATH_MAX];
  ASSERT_EQ(GetCurrentPath(sizeof buf, buf), static_cast<int>(want.size()));
  EXPECT_EQ(std::string(buf), want);
  char small[5] = "zzzz";
  // Room for 5 holds 4 characters and the terminator. The return value counts what was written,
  // not the full length.
  EXPECT_EQ(GetCurrentPath(5, small), 4);
  EXPECT_EQ(std::string(small), want.substr(0, 4));
  EXPECT_EQ(GetCurrentPath(0, small), 0);
  EXPECT_EQ(GetCurrentPath(5, nullptr), 0);
}

// Zero doubles as the answer for text that is not a number. Unlike the INI reader, the parser
// wants the whole text to be digits, so "12a" gives 0 and not 12, and a value past 32 bits gives 0
// instead of wrapping or saturating.
TEST(Numbers, ParseUnsigned) {
  struct Case {
    const char *text;
    uint32_t value;
  } cases[] = {
      {"0x1A", 26},          {"0XfF", 255},  {"4294967295", 4294967295u}, {"4294967296", 0},
      {"0x", 0},             {"12a", 0},     {"", 0},                     {"0x123456789", 0},
      {"0xFFFFFFFF", 0xFFFFFFFFu}, {"007", 7}, {"99999999999", 0},         {"0x1G", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(ParseUnsignedNumber(c.text), c.value) << c.text;
  EXPECT_EQ(ParseUnsignedNumber(nullptr), 0u);
  uint8_t dev[6] = {1, 2, 3, 4, 5, 6};
  // With a size of 4 the fourth byte is expected to be cleared and the fifth to keep its 5.
  EXPECT_EQ(ReadDeviceValue("x", "M2SSHEETTYPE", dev, 0, 4), 0);
  EXPECT_EQ(dev[3], 0);
  EXPECT_EQ(dev[4], 5);
}

}  // namespace
