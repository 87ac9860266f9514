/*
 * Checks the settings code at four points: PPD attributes, option text, the capability cache and
 * the monitor query. The PPD tests write a small PPD to a temporary folder and read it back
 * through CUPS, while the option tests pass plain strings and no PPD. The cache tests share a
 * fixture that points TMPDIR at a folder of their own, so paths, saved files and planted links
 * stay inside it. The settling tests chain the steps as a job does: a good query fills the cache,
 * and a later failed one reads it back.
 */
#include "settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "driver_feature.h"
#include "filter_support/filter_run.h"
#include "monitor_binding.h"

namespace {

// Each attribute passed in has to end with its own newline, because the text is appended to the
// fixed PPD header as it stands.
std::string PpdText(const std::string& attributes) {
  return "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
         "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"T.PPD\"\n"
         "*Manufacturer: \"Norvex\"\n*Product: \"(T)\"\n*ModelName: \"T\"\n*NickName: \"T\"\n"
         "*ShortNickName: \"T\"\n*PSVersion: \"(3010.000) 0\"\n" +
         attributes;
}

TEST(PpdSettings, DefaultsWhenAttributesAreMissing) {
  TempDir dir;
  WriteFileText(dir.File("t.ppd"), PpdText(""));
  ppd_file_t* ppd = ppdOpenFile(dir.File("t.ppd").c_str());
  ASSERT_TRUE(ppd);
  PpdSettings s;
  ReadPpdSettings(ppd, &s);
  ppdClose(ppd);
  EXPECT_EQ(s.MaxMediaWidth, 595.0f);
  EXPECT_EQ(s.MaxMediaHeight, 842.0f);
  EXPECT_STREQ(s.DriverVersion, "");
  EXPECT_STREQ(s.Toolfd, "");
  EXPECT_EQ(s.DriverFeature, 0u);
  ReadPpdSettings(nullptr, &s);
  EXPECT_EQ(s.MaxMediaWidth, 595.0f);
}

TEST(PpdSettings, ReadsTheAttributes) {
  TempDir dir;
  // Longer than the 128-byte DriverVersion array, so the value has to be cut to 127 characters and
  // a terminating null.
  std::string longVersion(200, 'v');
  WriteFileText(dir.File("t.ppd"),
                PpdText("*MaxMediaWidth: \"842\"\n*MaxMediaHeight: \"1224.5\"\n*DriverVersion: \"" +
                        longVersion + "\"\n*Toolfd: \"/opt/x\"\n*DriverFeature: \"50331649\"\n"));
  ppd_file_t* ppd = ppdOpenFile(dir.File("t.ppd").c_str());
  ASSERT_TRUE(ppd);
  PpdSettings s;
  ReadPpdSettings(ppd, &s);
  ppdClose(ppd);
  EXPECT_EQ(s.MaxMediaWidth, 842.0f);
  EXPECT_EQ(s.MaxMediaHeight, 1224.5f);
  EXPECT_EQ(strlen(s.DriverVersion), 127u);
  EXPECT_STREQ(s.Toolfd, "/opt/x");
  // 50331649 is 0x03000001, the value these three flags make when combined.
  EXPECT_EQ(s.DriverFeature, DF_CHIP_VARIANT | DF_A3 | DF_DISABLE_COMPRESS);
}

// The cases fix the parsing rules: names and the value TRUE match in either case, "4up" counts as
// 4 because text after the digits is ignored, a negative number-up becomes 0, and "yes" does not
// switch collation on.
TEST(JobOptionsTest, NumberUpAndCollate) {
  struct Case {
    const char* text;
    int numUP;
    BOOL collate;
  } cases[] = {{"", 1, FALSE},
               {"number-up=4up Collate=TRUE", 4, TRUE},
               {"NUMBER-UP=2 collate=false", 2, FALSE},
               {"number-up=-2 Collate=yes", 0, FALSE}};
  for (const Case& c : cases) {
    JobOptions o;
    ReadJobOptions(c.text, nullptr, &o);
    EXPECT_EQ(o.numUP, c.numUP) << c.text;
    EXPECT_EQ(o.bCollate, c.collate) << c.text;
    FreeJobOptions(&o);
  }
}

TEST(JobOptionsTest, SecretValuesAreHiddenInTheLog) {
  EXPECT_TRUE(IsSecretOption("AccountPassword"));
  EXPECT_TRUE(IsSecretOption("job-pwd"));
  EXPECT_FALSE(IsSecretOption("Collate"));
  // The options come back ordered by name, not in the order given, and only the value is masked,
  // so the log still shows that a password option was present.
  EXPECT_EQ(OptionsForLog("Collate=true AccountPassword=hunter2"),
            "AccountPassword=**** Collate=true");
}

class CapabilityCache : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv. hadTmp_ keeps an
    // unset variable apart from an empty one, so TearDown restores exactly what was there.
    oldTmp_ = old ? old : "";
    hadTmp_ = old != nullptr;
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  static PrinterCapability Cap(BYTE b0, BYTE b1) {
    PrinterCapability c;
    // Clears the reserved bytes too, so that comparing whole structures with memcmp gives a
    // defined result.
    memset(&c, 0, sizeof c);
    c.Feature[0] = b0;
    c.Feature[1] = b1;
    return c;
  }
  TempDir dir_;
  std::string oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(CapabilityCache, PathUnderTheJobsTemporaryFolder) {
  EXPECT_EQ(CapabilityCachePath("q1", PSM_USED), dir_.File("q1.dat"));
  // Only PSM_USED names the file after the queue; the other two modes share PRN.dat whatever the
  // queue is called.
  EXPECT_EQ(CapabilityCachePath("q1", PSM_FILE_BACKEND), dir_.File("PRN.dat"));
  EXPECT_EQ(CapabilityCachePath("q1", PSM_DISABLED), dir_.File("PRN.dat"));
  for (const char* bad : {"", "a/b", "..", "."}) EXPECT_EQ(CapabilityCachePath(bad, PSM_USED), "") << bad;
  unsetenv("TMPDIR");
  EXPECT_EQ(CapabilityCachePath("q1", PSM_USED), "/tmp/q1.dat");
}

TEST_F(CapabilityCache, RoundTripInAPrivateFile) {
  std::string path = CapabilityCachePath("q", PSM_USED);
  PrinterCapability saved = Cap(0x51, 0x22);
  // Marks the last reserved byte, so a save or load that stopped early would show up in the
  // comparison. The file size of 1026 is two feature bytes plus 1024 reserved ones.
  saved.Reserved[1023] = 7;
  ASSERT_TRUE(SaveCapabilityCache(path, saved));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 1026);
  PrinterCapability read = Cap(0, 0);
  ASSERT_TRUE(LoadCapabilityCache(path, &read));
  EXPECT_EQ(memcmp(&read, &saved, sizeof read), 0);
}

TEST_F(CapabilityCache, UntrustedFilesAreNotRead) {
  std::string path = dir_.File("q.dat");
  PrinterCapability good = Cap(0x40, 0x01);
  std::string bytes(reinterpret_cast<const char*>(&good), sizeof good);

  WriteFileText(path, bytes.substr(0, 1000));  // short
  PrinterCapability cap = Cap(0x11, 0x22);
  EXPECT_FALSE(LoadCapabilityCache(path, &cap));
  // A rejected file must leave the caller's capability as it was.
  EXPECT_EQ(cap.Feature[0], 0x11);

  WriteFileText(path, bytes + "x");  // long
  EXPECT_FALSE(LoadCapabilityCache(path, &cap));

  // The content is valid from here on, so the mode alone decides between the refusal and the
  // success that follow.
  WriteFileText(path, bytes);
  chmod(path.c_str(), 0666);  // writable by others
  EXPECT_FALSE(LoadCapabilityCache(path, &cap));
  chmod(path.c_str(), 0600);
  EXPECT_TRUE(LoadCapabilityCache(path, &cap));
  EXPECT_EQ(cap.Feature[0], 0x40);

  std::string link = dir_.File("l.dat");
  // The link leads to the file that has just loaded, so the refusal can only come from the link
  // itself.
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(LoadCapabilityCache(link, &cap));
  EXPECT_FALSE(LoadCapabilityCache(dir_.File("none.dat"), &cap));
  EXPECT_FALSE(LoadCapabilityCache("", &cap));
}

// Writing replaces a link instead of writing through it.
TEST_F(CapabilityCache, SavingDoesNotFollowALink) {
  std::string victim = dir_.File("victim");
  WriteFileText(victim, "keep");
  std::string path = dir_.File("q.dat");
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  ASSERT_TRUE(SaveCapabilityCache(path, Cap(1, 2)));
  EXPECT_EQ(ReadFileText(victim), "keep");
  struct stat st;
  // lstat looks at the entry itself; stat would follow a remaining link and report a regular file
  // either way.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(CapabilityCache, SettleWritesAfterSuccessAndReadsAfterFailure) {
  std::string path = CapabilityCachePath("q", PSM_USED);
  PrinterCapability cap = Cap(CAP0_CHECKSUM, CAP1_SSL);
  SettleCapability(0, path, PSM_USED, 0, &cap);
  // The cached bytes replace the whole feature array, so the raw-data bit set here must be gone
  // after settling.
  PrinterCapability later = Cap(CAP0_RAW_DATA, 0);  // a failed query with the raw-data bit
  SettleCapability(-1, path, PSM_USED, 0, &later);
  EXPECT_EQ(later.Feature[0], CAP0_CHECKSUM);
  EXPECT_EQ(later.Feature[1], CAP1_SSL);
}

TEST_F(CapabilityCache, OverridesSetImpr) {
  struct Case {
    DWORD feature;
    bool impr;
  } cases[] = {{0, false}, {DF_CHIP_VARIANT, false}, {DF_A3, false},
               {DF_CHIP_VARIANT | DF_A3, true}, {DF_IMPR, true}};
  for (const Case& c : cases) {
    PrinterCapability cap = Cap(0, 0);
    // With a failed query and an empty path nothing comes from a printer or a cache, so the bit
    // can only come from the feature flags. DF_CHIP_VARIANT and DF_A3 set it only together,
    // DF_IMPR on its own.
    SettleCapability(-1, "", PSM_USED, c.feature, &cap);
    EXPECT_EQ((cap.Feature[0] & CAP0_IMPR) != 0, c.impr) << c.feature;
  }
}

TEST(Capability, WithoutMonitorTheQueryFails) {
  UnloadStatusMonitor();
  PrinterAttribute printer = {};
  PrinterCapability cap;
  EXPECT_NE(QueryCapability(&printer, PSM_USED, 0, &cap), 0);
  EXPECT_EQ(cap.Feature[0], 0);
  // Even a failed query fills in the capability: with compression disabled it reports the raw-data
  // bit, otherwise zero.
  EXPECT_EQ(QueryCapability(&printer, PSM_USED, DF_DISABLE_COMPRESS, &cap), -1);
  EXPECT_EQ(cap.Feature[0], CAP0_RAW_DATA);
  EXPECT_EQ(cap.Feature[1], 0);
}

}  // namespace
