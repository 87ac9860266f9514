/*
 * Checks the library's counted start and stop together with the state they own: recorded resets,
 * the run-time JPEG library, debug settings, orientation hooks, memory accounting and worker
 * threads. The Lifecycle tests start and stop the library through its exports and read Rec(),
 * whose call list is cleared between steps so that an assertion covers one step. Debug settings
 * are globals that outlast a stop, so the tables that vary them stop the library, reset the
 * globals and write the settings file before the next start. The Version and ProductSettings tests
 * need no start and check what is written into the caller's buffers, down to the neighbouring
 * bytes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "api/testing/LibraryFixture.h"
#include "core/PMWorkers.h"
#include "support/ProcessCounts.h"

namespace {

using pmtest::Rec;

// Order and arguments both count, because resetRuns() compares these 13 strings one by one with
// the recorded calls. A reset added to the library or moved within it has to be changed here too.
const std::vector<std::string> kResets = {
    "bgpClearRunning", "cdcResetCDC",    "m2sResetM2S",     "cdcClearImagePending(0)", "cdcClearImagePending(1)",
    "cdcStop",         "jpgEncoderStop", "jpgDecoderStop",  "pcrClearRunning",         "jpgPMReset(all)",
    "jpgReset(all)",   "cfpReset(0)",    "cfpReset(1)"};

// Number of times the whole reset sequence appears, in order, in the calls.
int resetRuns(const std::vector<std::string> &calls) {
  int runs = 0;
  // The sequence must be unbroken: a foreign call between two resets spoils the match. Adding the
  // size to i, rather than subtracting it from calls.size(), keeps a short list from wrapping:
  // with 12 calls, 0 + 13 <= 12 is false and the result is 0.
  for (size_t i = 0; i + kResets.size() <= calls.size(); ++i)
    if (std::equal(kResets.begin(), kResets.end(), calls.begin() + static_cast<long>(i))) ++runs;
  return runs;
}

// Callers append a file name directly, so the path has to end in a slash. It is empty when
// GetCurrentPath() writes nothing.
std::string libraryDir() {
  char dir[300] = "";
  GetCurrentPath(sizeof dir, dir);
  return dir;
}

class Lifecycle : public pmtest::LibraryTest {};

TEST_F(Lifecycle, CountedStartsAndStops) {
  Rec().loadablePath = libraryDir() + "libjpeg-turbo.so";
  // 77 is a value no successful start reports, so reading 0 afterwards proves that the start wrote
  // the status.
  unsigned int status = 77;
  EXPECT_EQ(InitializeLibEx2(nullptr, "vid_3A5C&pid_2ECD", nullptr, nullptr, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(GetInitializeStatus(), 1);
  EXPECT_EQ(resetRuns(Rec().calls), 1);
  EXPECT_TRUE(Rec().libJpegLoaded);

  status = 77;
  EXPECT_EQ(InitializeLibEx(nullptr, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(GetInitializeStatus(), 2);
  // The call list has not been cleared since the first start, so a total of one reset run and one
  // load shows that the second start merely raised the count.
  EXPECT_EQ(resetRuns(Rec().calls), 1);
  EXPECT_EQ(Rec().count("jpgLibJPEGLoadLibrary"), 1);

  Rec().calls.clear();
  EXPECT_EQ(TerminateLib(), 0);
  EXPECT_EQ(GetInitializeStatus(), 1);
  // With another client still counted, a stop makes this single call and leaves libjpeg loaded.
  EXPECT_EQ(Rec().calls, std::vector<std::string>{"AOGetTemplates(1)"});
  EXPECT_TRUE(Rec().libJpegLoaded);

  Rec().calls.clear();
  EXPECT_EQ(TerminateLib(), 0);
  EXPECT_EQ(GetInitializeStatus(), 0);
  EXPECT_EQ(resetRuns(Rec().calls), 1);
  EXPECT_EQ(Rec().calls.front(), "AOGetTemplates(1)");
  EXPECT_EQ(Rec().count("jpgLibJPEGFreeLibrary"), 1);
  EXPECT_EQ(Rec().calls.back(), "MRTDReaderTerminal");  // the last stop releases the zone reader's database
  EXPECT_FALSE(Rec().libJpegLoaded);

  // A stop without a start does the last stop's work again; the count stays 0.
  Rec().calls.clear();
  EXPECT_EQ(TerminateLib(), 0);
  EXPECT_EQ(GetInitializeStatus(), 0);
  EXPECT_EQ(resetRuns(Rec().calls), 1);
}

TEST_F(Lifecycle, NegativeCountStartsAfresh) {
  // A plain increment would give -2; the start must instead count as the first, reach 1 and run
  // the resets.
  nPMInitializeCount = -3;
  EXPECT_EQ(InitializeLib(nullptr), 0);
  EXPECT_EQ(GetInitializeStatus(), 1);
  EXPECT_EQ(resetRuns(Rec().calls), 1);
}

TEST_F(Lifecycle, RunTimeJpegLibrary) {
  const std::string own = libraryDir();
  ASSERT_FALSE(own.empty());
  struct Case {
    const char *ini;
    const char *device;
    bool alreadyLoaded;
    // The exact paths a start tries, in order. An empty list means that no load is attempted,
    // either because the settings disable libjpeg or because it is already loaded.
    std::vector<std::string> tries;
    // Tells whether the start records jpgDoRunLibJPEG(1) once, as it does when it ends without a
    // loaded libjpeg. The disabling key wins over the default-name key, and a device section
    // counts just for the device named at the start: with vid_1111&pid_2222 the other device's
    // section is ignored and the usual path is tried.
    bool markedUnusable;
  } cases[] = {
      {"", nullptr, false, {own + "libjpeg-turbo.so"}, true},
      {"[Pixmend]\nPMLoadLibJpegWithDefaultName=1\n",
       nullptr,
       false,
       {own + "libjpeg-turbo.so", own + "libjpeg.so.62", "libjpeg.so.62"},
       true},
      {"[Pixmend]\nPMDisableLibJpeg=1\nPMLoadLibJpegWithDefaultName=1\n", nullptr, false, {}, true},
      {"[vid_3A5C&pid_2ECD]\nPMDisableLibJpeg=1\n", "vid_3A5C&pid_2ECD", false, {}, true},
      {"[vid_3A5C&pid_2ECD]\nPMDisableLibJpeg=1\n", "vid_1111&pid_2222", false, {own + "libjpeg-turbo.so"}, true},
      {"[Pixmend]\nPMDisableLibJpeg=0\n", nullptr, true, {}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ini);
    // Each case needs a count of 0, since a start on a running library does not try to load
    // libjpeg again.
    stopAll();
    writeIni(c.ini);
    pmtest::Install();
    Rec().libJpegLoaded = c.alreadyLoaded;
    InitializeLibEx2(nullptr, c.device, nullptr, nullptr, nullptr);
    EXPECT_EQ(Rec().loadPaths, c.tries);
    EXPECT_EQ(Rec().count("jpgDoRunLibJPEG(1)"), c.markedUnusable ? 1 : 0);
    // rfind() with position 0 tests the prefix alone. The bare name "libjpeg.so.62" passes, as it
    // is left to the system loader's search.
    for (const auto &p : Rec().loadPaths) EXPECT_NE(p.rfind("./", 0), 0u) << "working directory: " << p;
  }
}

TEST_F(Lifecycle, DebugSettingsOfFirstStart) {
  char home[256];
  ASSERT_GT(GetDefaultDebugFolder(home, sizeof home), 0);
  const std::string logs = dir + "/logs";
  // A DEBUGPATH line longer than a line of the reader: its first piece would
  // be a cut folder and its second piece a line of its own.
  const std::string head = "DEBUGPATH=" + dir + "/";
  // The padding brings the first part to exactly 259 characters: a head of 30 gets 229 letters. A
  // reader taking 259 characters at a time would then find "DEBUGPATH=" at the start of its second
  // piece and accept the logs folder. The head must not exceed 259 characters, or the unsigned
  // subtraction wraps.
  const std::string overLong = head + std::string(259 - head.size(), 'a') + "DEBUGPATH=" + logs;
  struct Case {
    std::string ini;
    // The debug word expected after the start, which can differ from the level in the file: 1
    // becomes 3 and 0x12 becomes 0x13, while 0x15 stays. DEBUGIMAGE=1 adds 0x40000000, giving
    // 0x40000013 for 0x12, but a level of 0 stays 0 even with it.
    uint32_t word;
    // The expected folder ends in a separator: a slash is added unless the setting already ends in
    // a slash or a backslash.
    std::string folder;
  } cases[] = {
      {"", 0, home},
      {"[Pixmend]\nDEBUGLEVEL=1\nDEBUGPATH=" + logs + "\n", 3, logs + "/"},
      {"[Pixmend]\nDEBUGLEVEL=0x12\nDEBUGIMAGE=1\nDEBUGPATH=" + logs + "\n", 0x40000013, logs + "/"},
      {"[Pixmend]\nDEBUGLEVEL=0x15\nDEBUGIMAGE=0\nDEBUGPATH=" + logs + "\n", 0x15, logs + "/"},
      {"[Pixmend]\nDEBUGLEVEL=0\nDEBUGIMAGE=1\n", 0, home},
      {"[Pixmend]\nDEBUGLEVEL=0x3\nDEBUGPATH=" + logs + "\n", 3, logs + "/"},
      {"[Pixmend]\nDEBUGPATH=" + logs + "/\n", 0, logs + "/"},
      {"[Pixmend]\nDEBUGPATH=" + logs + "\\\n", 0, logs + "\\"},
      {"[Pixmend]\n" + overLong + "\n", 0, home},  // refused whole
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ini);
    stopAll();
    // Settings made before a first start are kept, so values left by the previous case would hide
    // those in the file.
    nPMSetDebugMode = 0;
    nDebugLevel = 0;
    writeIni(c.ini);
    InitializeLib(nullptr);
    EXPECT_EQ(nDebugLevel, c.word);
    EXPECT_EQ(std::string(DebugPath), c.folder);
    EXPECT_EQ(nPMSetDebugMode, 1);
    // The folder and log are checked just for cases that switch logging on. The mask drops the
    // file type bits, leaving 0700: access for the owner alone.
    if (c.word != 0 && c.folder == logs + "/") {
      struct stat st;
      ASSERT_EQ(stat(logs.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_TRUE(pmtest::exists(logs + "/DebugLog.Log"));
    }
    nDebugLevel = 0;  // the next case starts quiet
  }
}

TEST_F(Lifecycle, SetDebugMode) {
  char home[256];
  ASSERT_GT(GetDefaultDebugFolder(home, sizeof home), 0);
  EXPECT_EQ(SetDebugMode(0x12, nullptr), 0);
  EXPECT_EQ(nDebugLevel, 0x13u);
  EXPECT_EQ(nPMSetDebugMode, 1);

  const std::string sub = dir + "/dbg";
  EXPECT_EQ(SetDebugMode(0x80000001, sub.c_str()), 0);
  EXPECT_EQ(nDebugLevel, 0x80000003u);
  EXPECT_EQ(std::string(DebugPath), sub + "/");
  EXPECT_TRUE(pmtest::exists(sub));

  // Settings made before the first start stay.
  InitializeLib(nullptr);
  EXPECT_EQ(nDebugLevel, 0x80000003u);
  EXPECT_EQ(std::string(DebugPath), sub + "/");

  // An empty folder is the private default folder, never the library's directory.
  EXPECT_EQ(SetDebugMode(0, ""), 0);
  EXPECT_EQ(std::string(DebugPath), home);
  EXPECT_NE(std::string(DebugPath), libraryDir());

  // A folder that does not fit is refused rather than cut.
  EXPECT_EQ(SetDebugMode(0, std::string(400, 'x').c_str()), 0);
  EXPECT_EQ(std::string(DebugPath), home);
}

TEST_F(Lifecycle, DefaultDebugFolderIsPrivate) {
  char folder[256];
  // A positive result is required first, because strlen(folder) - 1 below would wrap on an empty
  // string.
  ASSERT_GT(GetDefaultDebugFolder(folder, sizeof folder), 0);
  EXPECT_EQ(folder[0], '/');
  EXPECT_EQ(folder[strlen(folder) - 1], '/');
  EXPECT_NE(std::string(folder).rfind("/tmp", 0), 0u);
}

TEST_F(Lifecycle, DeviceHooksAndFirmSwitch) {
  // The zeroed record has an empty Model, so the section falls back to the device given at the
  // start. Once Model holds text, it takes precedence.
  NIDATA ni{};
  char section[32];
  InitializeLibEx2(nullptr, "vid_3A5C&pid_2ECD", nullptr, nullptr, nullptr);
  PMSettingsSection(&ni, section, sizeof section);
  EXPECT_STREQ(section, "vid_3A5C&pid_2ECD");
  memcpy(ni.Model, "0ABC1234", 9);
  PMSettingsSection(&ni, section, sizeof section);
  EXPECT_STREQ(section, "0ABC1234");
  memset(ni.Model, 'A', sizeof ni.Model);  // no terminator in the record
  PMSettingsSection(&ni, section, sizeof section);
  // Copying must stop after 24 characters even though Model has no terminator, and the result must
  // still be terminated within the 32 bytes of section.
  EXPECT_EQ(std::string(section), std::string(24, 'A'));

  EXPECT_EQ(PMGetOrientationDetector(), &DetectAngle);
  ASSERT_NE(PMGetOrientationCompanion(), nullptr);
  EXPECT_EQ(PMGetOrientationCompanion()(), 0);

  // Two starts are counted by the time of the stops below, so the first stop is an inner one and
  // keeps the switch at 1, while the second is the last and sets it back to 0.
  PMSetFirmVariant(1);
  InitializeLib(nullptr);  // a start without a device leaves the library without one
  // The "x" shows that an empty device name is really written and the buffer not just left alone.
  char device[32] = "x";
  PMGetLibraryDevice(device, sizeof device);
  EXPECT_STREQ(device, "");
  TerminateLib();
  EXPECT_EQ(PMFirmVariant(), 1);
  TerminateLib();
  EXPECT_EQ(PMFirmVariant(), 0);
  // The last stop removes the hooks: a stopped library finds no detector, as one never started.
  EXPECT_EQ(PMGetOrientationDetector(), nullptr);
  EXPECT_EQ(PMGetOrientationCompanion(), nullptr);
}

// A program starts and stops the library many times: each round finds it as
// never started, whatever the previous round read or counted.
TEST_F(Lifecycle, EveryRoundStartsAsTheFirst) {
  const std::string logs = dir + "/logs";
  struct Case {
    const char *name;
    std::string ini;
    bool callerSetsBefore;  // SetDebugMode before the first start
    bool callerSetsDuring;  // SetDebugMode while the library runs
    // The word while running and after the last stop. A word read from the file goes with the stop
    // (0x15 to 0), whereas one set by the caller outlives it: 0x12 is held as 0x13 both times.
    uint32_t wordRunning, wordAfter;
    // Stays 1 after the last stop when the caller chose the settings and returns to 0 otherwise,
    // so that the next start reads the file afresh.
    int setModeAfter;
  } cases[] = {
      {"defaults", "", false, false, 0, 0, 0},
      {"settings file", "[Pixmend]\nDEBUGLEVEL=0x15\nDEBUGPATH=" + logs + "\n", false, false, 0x15, 0, 0},
      {"caller before start", "", true, false, 0x13, 0x13, 1},
      {"caller while running", "", false, true, 0x17, 0x17, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    stopAll();
    nPMSetDebugMode = 0;
    nDebugLevel = 0;
    DebugPath[0] = '\0';
    writeIni(c.ini);
    if (c.callerSetsBefore) SetDebugMode(0x12, dir.c_str());
    // Taken after the optional SetDebugMode(), so it is the caller's folder in that case and empty
    // in the others.
    const std::string folderBefore = DebugPath;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      EXPECT_EQ(PMGetOrientationDetector(), nullptr);
      ASSERT_EQ(InitializeLib(nullptr), 0);
      EXPECT_EQ(PMGetOrientationDetector(), &DetectAngle);
      // Called in the first round alone; rounds two and three pass just because 0x17 survives the
      // stops and later starts.
      if (c.callerSetsDuring && round == 0) SetDebugMode(0x17, dir.c_str());
      EXPECT_EQ(nDebugLevel, c.wordRunning);
      ASSERT_EQ(TerminateLib(), 0);
      EXPECT_EQ(PMGetOrientationDetector(), nullptr);
      EXPECT_EQ(nDebugLevel, c.wordAfter);
      EXPECT_EQ(nPMSetDebugMode, c.setModeAfter);
      // A caller who sets a folder while the library runs replaces the one noted before the
      // rounds, so the comparison does not apply there.
      if (!c.callerSetsDuring) {
        EXPECT_EQ(std::string(DebugPath), folderBefore);
      }
    }
  }
}

TEST_F(Lifecycle, LastStopReleasesAccounting) {
  // Accounting is switched on before the first start, which keeps the caller's word, so the
  // allocation below is counted.
  SetDebugMode(PM_DBG_MEMORY | 3, dir.c_str());
  InitializeLib(nullptr);
  void *block = AllocateMemory(nullptr, 1000, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_GT(MemoryUsage_Current(), 0u);
  // The block is still held here on purpose: the last stop has to zero both counters even with
  // memory outstanding, and the block is freed after it.
  TerminateLib();
  EXPECT_EQ(MemoryUsage_Current(), 0u);
  EXPECT_EQ(MemoryUsage_Max(), 0u);
  FreeMemory(block);
}

// The workers of the crop's loops go with the last stop (a host unloads the
// library after it); an inner stop keeps them for the other client.
TEST_F(Lifecycle, LastStopJoinsTheWorkers) {
  // Measured before the first loop, as the baseline that the process must return to once the
  // workers are joined.
  const int before = qvtest::SteadyThreadCount();
  pmSetWorkerIdleLife(60000);  // only the stops may end them here
  auto loop = [] {
    std::atomic<int> items{0};
    pmParallelFor(64, 4, 1, [&](int64_t) { items.fetch_add(1); });
    EXPECT_EQ(items.load(), 64);
  };
  InitializeLib(nullptr);
  InitializeLib(nullptr);
  loop();
  EXPECT_EQ(pmWorkerThreads(), 3);
  TerminateLib();
  EXPECT_EQ(pmWorkerThreads(), 3);
  // Running the loop again after the inner stop shows that the library still serves the remaining
  // client.
  loop();
  TerminateLib();
  EXPECT_EQ(pmWorkerThreads(), 0);
  // Counts the threads of the process itself, so the test does not rest on the library's own
  // worker counter alone.
  EXPECT_EQ(qvtest::SettledThreadCount(before), before);
  pmSetWorkerIdleLife(0);
}

TEST(Version, Text) {
  struct Case {
    long len;
    // The result is the number of characters written without the terminator, at most 9. A length
    // of 4 gives "1.2." and 9 gives the full text, both unterminated; from 10 on the terminator
    // fits. The explicit size of 10 keeps that terminator in the expected string.
    long result;
    std::string text;  // what the buffer holds, terminator included when written
  } cases[] = {
      {4, 4, "1.2."}, {9, 9, "1.2.202.0"}, {10, 9, std::string("1.2.202.0\0", 10)},
      {64, 9, std::string("1.2.202.0\0", 10)}, {1, 1, "1"},
  };
  for (const auto &c : cases) {
    char buf[80];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetPixmendVersion(c.len, buf), c.result) << c.len;
    EXPECT_EQ(std::string(buf, c.text.size()), c.text) << c.len;
    // The buffer is larger than the longest length, 64, so this index is always inside it.
    EXPECT_EQ(buf[c.len], 'x') << "written past len " << c.len;
  }
  char buf[4] = "abc";
  EXPECT_EQ(GetPixmendVersion(4, nullptr), ERR_BADVALUE);
  EXPECT_EQ(GetPixmendVersion(0, buf), ERR_BADVALUE);
  EXPECT_EQ(GetPixmendVersion(-5, buf), ERR_BADVALUE);
  // Refused calls must leave the buffer as it was, without even an empty string written.
  EXPECT_STREQ(buf, "abc");
}

TEST(Version, Comparison) {
  struct Case {
    int a, b, c, d, result;
  } cases[] = {{1, 2, 66, 0, 1}, {1, 2, 202, 0, 1}, {1, 2, 203, 0, 0}, {1, 3, 0, 0, 0},
               {0, 9, 9, 9, 1},  {2, 0, 0, 0, 0},   {1, 2, 202, 1, 0}, {1, 1, 999, 9, 1}};
  for (const auto &c : cases)
    EXPECT_EQ(CheckLibraryVersion(c.a, c.b, c.c, c.d), c.result) << c.a << "." << c.b << "." << c.c << "." << c.d;
}

TEST(ProductSettings, WritesOnlyTheSlot) {
  NIDATA ni;
  memset(&ni, 0xAA, sizeof ni);
  NIDATA before = ni;
  EXPECT_EQ(GetProductSetting(nullptr, nullptr, PM_PS_DYTHRESHOLD, &ni.OutImage.BW.DyThreshold), 0);
  EXPECT_EQ(ni.OutImage.BW.DyThreshold, 20);
  // Patching the expected value into the untouched copy lets one memcmp() cover the whole record:
  // any other changed byte fails.
  before.OutImage.BW.DyThreshold = 20;
  EXPECT_EQ(memcmp(&ni, &before, sizeof ni), 0) << "a neighbour of the slot was written";

  struct ByteCase {
    int id;
    int value;
  } bytes[] = {{1, 20}, {2, 25}, {3, 0}, {4, 0}, {5, 50}, {6, 50}, {8, 37}, {40, 20}, {41, 0}};
  for (const auto &c : bytes) {
    // The slot sits between two guard bytes, because these settings are one byte wide; storing an
    // int would change slot[2].
    uint8_t slot[3] = {0xAA, 0xAA, 0xAA};
    GetProductSetting(nullptr, nullptr, c.id, &slot[1]);
    EXPECT_EQ(slot[1], c.value) << c.id;
    EXPECT_EQ(slot[0], 0xAA);
    EXPECT_EQ(slot[2], 0xAA) << c.id;
  }
  const double geometry[] = {2.0, 2.0, 2.0, 2.0, 12.7};
  // These settings are doubles, indexed from 35, so id 39 expects geometry[4], which is 12.7. The
  // second element catches a write beyond one double.
  for (int id = 35; id <= 39; ++id) {
    double slot[2] = {-1, -1};
    GetProductSetting(nullptr, nullptr, id, &slot[0]);
    EXPECT_EQ(slot[0], geometry[id - 35]) << id;
    EXPECT_EQ(slot[1], -1) << id;
  }
  // Ids without a setting also return 0, so a caller cannot tell them by the result and has to
  // preset the slot. 34 and 42 lie just outside the known run of 35 to 41.
  for (int id : {7, 9, 34, 42, -1, 1000}) {
    uint8_t slot[8];
    memset(slot, 0x55, sizeof slot);
    EXPECT_EQ(GetProductSetting(nullptr, nullptr, id, slot), 0);
    for (uint8_t b : slot) EXPECT_EQ(b, 0x55) << id;
  }
  EXPECT_EQ(GetProductSetting(nullptr, nullptr, 40, nullptr), 0);

  // Starting from 5 proves that the status is written; the call below shows that a null status is
  // accepted too.
  long status = 5;
  EXPECT_EQ(IdentifyProductSetting("3A5C2ECD", "data.bin", &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(IdentifyProductSetting(nullptr, nullptr, nullptr), 0);
}

}  // namespace
