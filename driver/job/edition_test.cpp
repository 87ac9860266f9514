/*
 * Tests the library edition's start count, version text and debug folder, the CPixmend adapter
 * that drives them, and the records a CScanner stores. The start count, DebugPath and nDebugLevel
 * are shared by the whole process. Tests that change them therefore end with the count at 0 and
 * the debug mode at level 0 in /tmp/, because others begin by expecting a count of 0.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/PMDebug.h"
#include "frame/PMMemory.h"
#include "io/QvDbg.h"
#include "job/CPixmend.h"
#include "job/CScanner.h"
#include "job/PMJpegEdition.h"
#include "../../tests/support/TestFiles.h"

namespace {

TEST(Edition, StartsAndStopsAreCounted) {
  ASSERT_EQ(GetInitializeStatus(), 0);
  EXPECT_EQ(InitializeLib(nullptr), 0);
  unsigned int functions = 0;
  EXPECT_EQ(InitializeLibEx(nullptr, &functions), 0);
  EXPECT_EQ(functions, 0x60000u);
  // Cleared so that the next check cannot pass on the value left by InitializeLibEx.
  functions = 0;
  EXPECT_EQ(InitializeLibEx2(nullptr, nullptr, nullptr, nullptr, &functions), 0);
  EXPECT_EQ(functions, 0x60000u);
  EXPECT_EQ(GetInitializeStatus(), 3);
  EXPECT_TRUE(PMEditionDebugModeSet());
  EXPECT_FALSE(PMEditionUsesLibJpeg());  // the own codec serves this edition
  // Three starts need three stops; the fourth still returns 0 and the count stays at 0 instead of
  // going negative.
  for (int left : {2, 1, 0, 0}) {
    EXPECT_EQ(TerminateLib(), 0);
    EXPECT_EQ(GetInitializeStatus(), left);
  }
}

TEST(Edition, VersionText) {
  const struct {
    long len;
    const char *text;
    long ret;
  } cases[] = {{4, "1.2.", 4}, {16, "1.2.174.2", 9}, {9, "1.2.174.2", 9}, {1, "1", 1}};
  // The text is cut to len and gets no terminator when it fills the buffer: len 4 gives "1.2." and
  // returns 4, while len 16 returns 9 and zeroes the other 7 bytes. The string is therefore built
  // from the returned length, and the 'x' just past len shows that nothing is written beyond it.
  for (const auto &c : cases) {
    char buf[32];
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(GetPixmendVersion(c.len, buf), c.ret) << c.len;
    EXPECT_EQ(std::string(buf, size_t(c.ret)), c.text);
    for (long i = c.ret; i < c.len; ++i) EXPECT_EQ(buf[i], 0);  // zero-filled to len
    EXPECT_EQ(buf[c.len], 'x');
  }
  char one;
  EXPECT_EQ(GetPixmendVersion(0, &one), 0);
  EXPECT_EQ(GetPixmendVersion(8, nullptr), 0);
}

TEST(Edition, DebugModeFolder) {
  // A writable array, since mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/qvdrv-edition-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = std::string(dir) + "/debug";
  EXPECT_EQ(SetDebugMode(0, folder.c_str()), 0);
  EXPECT_EQ(std::string(DebugPath), folder + "/");
  struct stat st;
  EXPECT_NE(stat(folder.c_str(), &st), 0);  // level 0 creates nothing
  EXPECT_EQ(SetDebugMode(1, (folder + "/").c_str()), 0);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(nDebugLevel, 1u);
  EXPECT_EQ(SetDebugMode(0, ""), 0);
  EXPECT_EQ(std::string(DebugPath), "/tmp/");  // never the working directory
  SetDebugMode(0, "/tmp/");
  // rmdir removes only empty directories, so a log file that level 1 may have left goes first.
  unlink((folder + "/PMJPGDebugLog.Log").c_str());
  rmdir(folder.c_str());
  rmdir(dir);
}

TEST(Edition, AdapterStartsAndStopsTheLibrary) {
  {
    CPixmend adapter;
    ASSERT_TRUE(adapter.Initialize());
    EXPECT_EQ(GetInitializeStatus(), 1);
    adapter.Terminate();
    EXPECT_EQ(GetInitializeStatus(), 0);
  }  // the destructor's extra stop is absorbed
  EXPECT_EQ(GetInitializeStatus(), 0);
  // Starts nonzero, so the 0 checked below must have been written by the call.
  long status = 5;
  EXPECT_EQ(IdentifyProductSetting(nullptr, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
}

// The library writes files into the driver's save directory; one the driver's
// checks refuse (here writable by others) must not reach it.
TEST(Edition, AdapterHandsOnlyASafeSaveDirectory) {
  char dir[] = "/tmp/qvdrv-savedir-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = dir, conf = root + "/Debug.conf";
  struct Case {
    const char *name;
    mode_t mode;
    bool handed;
  } const cases[] = {{"owner only", 0700, true}, {"writable by others", 0777, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string save = root + "/save/";
    ASSERT_EQ(mkdir(save.c_str(), 0700), 0);
    // mkdir's mode is reduced by the umask: under 022, 0777 would become 0755 and others could not
    // write. chmod sets the exact bits.
    ASSERT_EQ(chmod(save.c_str(), c.mode), 0);
    FILE *f = fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "DebugLevel 3\nSavePath %s\n", save.c_str());
    fclose(f);
    ASSERT_EQ(chmod(conf.c_str(), 0600), 0);
    // Both cases use the same path text, so a DebugPath left from the first would look like a
    // directory handed over in the second.
    SetDebugMode(0, "/tmp/");
    TerminateDbg();
    // Must come before the adapter's Initialize, which passes the directory and level on to the
    // library.
    InitializeDbgFrom(conf.c_str(), save.c_str());
    {
      CPixmend adapter;
      ASSERT_TRUE(adapter.Initialize());
      EXPECT_EQ(std::string(DebugPath) == save, c.handed);
      EXPECT_EQ(nDebugLevel != 0, c.handed);
      adapter.Terminate();
    }
    TerminateDbg();
    SetDebugMode(0, "/tmp/");
    // Takes along whatever was written inside; the next case's mkdir of the same path would fail
    // if it still existed.
    qvtest::RemoveTree(save);
  }
  unlink(conf.c_str());
  rmdir(dir);
}

TEST(ScannerModel, FeaturesInquiryAndStoredRecords) {
  const Device_Features list[] = {8, 10, 71, 0};
  CScanner model(list);
  EXPECT_TRUE(model.GetFeature(8));
  EXPECT_TRUE(model.GetFeature(10));
  EXPECT_TRUE(model.GetFeature(71));
  // The 0 ends the list and does not count as a feature.
  EXPECT_FALSE(model.GetFeature(0));
  EXPECT_FALSE(model.GetFeature(9));
  EXPECT_FALSE(model.GetFeature(72));
  CScanner bare(nullptr);
  EXPECT_FALSE(bare.GetFeature(8));

  std::vector<BYTE> inquiry(2000, 0xAB);
  inquiry[2] = 3;
  EXPECT_FALSE(model.SetInquiryData(inquiry.data(), nullptr));
  inquiry[2] = 2;
  inquiry[3] = 0x07;
  // Bytes 3 and 4 hold the length, high byte first: 0x07D0 is 2000, the size of the buffer.
  inquiry[4] = 0xD0;  // claims 2000 bytes
  const BYTE eat[7] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(model.SetInquiryData(inquiry.data(), eat));
  QV_InquiryData_UNION copy;
  model.GetInquiryData(&copy);
  EXPECT_EQ(+copy.abyData[1156], 0xAB);
  QV_InquiryData_VER2_EAT e;
  model.GetInquiryDataEAT(&e);
  EXPECT_EQ(+e.abyData[6], 7);

  BYTE nvm[262] = {};
  EXPECT_TRUE(model.SetNVMData(nvm, 150, 262));
  EXPECT_EQ(model.GetNVMVersion(), 1);
  // A refused record also clears the version that the accepted one had set.
  EXPECT_FALSE(model.SetNVMData(nvm, 30, 262));
  EXPECT_EQ(model.GetNVMVersion(), 0);

  HWIMAGEPROCPARAMETER_UNION p = {}, q = {};
  p.Ver200.Rotate = 3;
  model.SetAPHWImageProcParm(&p, 0);
  // Stored with 0 and read with 1 as the second argument, yet the same record comes back; q began
  // as zeros, so the 3 comes from the model.
  model.GetAPHWImageProcParm(&q, 1);
  EXPECT_EQ(+q.Ver200.Rotate, 3);

  CScanner *juniper = CJuniper::Create();
  EXPECT_TRUE(juniper->GetFeature(60));
  EXPECT_FALSE(juniper->GetFeature(65));
  delete juniper;
}

}  // namespace
