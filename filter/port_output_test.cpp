#include "port_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "filter_support/filter_run.h"

namespace {

TEST(SaveCopy, HoldsTheSameBytesAsThePrinter) {
  TempDir dir;
  std::string printerPath = dir.File("printer");
  FILE* printer = fopen(printerPath.c_str(), "wb");
  ASSERT_TRUE(printer);
  ASSERT_TRUE(OpenSaveCopy(dir.path().c_str(), "42"));
  const char a[] = "\x1b" "E\0\1\2";
  EXPECT_EQ(WritePort(a, 1, sizeof a, printer), sizeof a);
  EXPECT_EQ(WritePort("tail", 2, 2, printer), 2u);
  CloseSaveCopy();
  fclose(printer);
  EXPECT_EQ(ReadFileBytes(printerPath), ReadFileBytes(dir.File("job42.prn")));
  EXPECT_EQ(ReadFileBytes(printerPath).size(), sizeof a + 4);
  struct stat st;
  ASSERT_EQ(stat(dir.File("job42.prn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Without a save copy the result is 0.
  printer = fopen(printerPath.c_str(), "wb");
  EXPECT_EQ(WritePort("x", 1, 1, printer), 0u);
  fclose(printer);
}

TEST(SaveCopy, RefusesLinksMissingFoldersAndPathsInTheJobId) {
  TempDir dir;
  std::string target = dir.File("victim");
  WriteFileText(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), dir.File("job7.prn").c_str()), 0);
  EXPECT_FALSE(OpenSaveCopy(dir.path().c_str(), "7"));
  EXPECT_EQ(ReadFileText(target), "keep");

  std::string linkedFolder = dir.File("linked");
  ASSERT_EQ(symlink(dir.path().c_str(), linkedFolder.c_str()), 0);
  EXPECT_FALSE(OpenSaveCopy(linkedFolder.c_str(), "8"));
  EXPECT_FALSE(OpenSaveCopy(dir.File("missing").c_str(), "9"));
  EXPECT_FALSE(OpenSaveCopy(dir.path().c_str(), "../x"));
  EXPECT_EQ(SaveCopy(), nullptr);
}

}  // namespace
