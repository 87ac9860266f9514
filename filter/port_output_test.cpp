/*
 * Sends blocks through the port functions to files in a temporary folder and compares the
 * printer's file with the save copy. WritePort feeds both: the stream it is given and, while
 * OpenSaveCopy holds a copy open, job<id>.prn in the chosen folder. The open copy and a write
 * failure outlast the call that made them, so the tests close the copy and reset job and printer
 * state around a failure.
 */
#include "port_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "filter_support/filter_run.h"
#include "job_state.h"

namespace {

TEST(SaveCopy, HoldsTheSameBytesAsThePrinter) {
  TempDir dir;
  std::string printerPath = dir.File("printer");
  FILE* printer = fopen(printerPath.c_str(), "wb");
  ASSERT_TRUE(printer);
  ASSERT_TRUE(OpenSaveCopy(dir.path().c_str(), "42"));
  // Six bytes with the terminator, a zero among them, so a write that stopped at a string's end
  // would show; "tail" makes it 10.
  const char a[] = "\x1b" "E\0\1\2";
  EXPECT_EQ(WritePort(a, 1, sizeof a, printer), sizeof a);
  // Two items of two bytes: the result counts items, as fwrite does, not bytes.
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

// A printer stream that does not take a block fails the job; nothing more
// goes to the printer or the save copy in that job, which keeps the bytes
// before the failure.
TEST(SaveCopy, StopsWithThePrinterStreamsFirstFailedWrite) {
  TempDir dir;
  // /dev/full opens normally and fails writes with ENOSPC, which gives the failure message its
  // text.
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_TRUE(full);
  ResetJobState();
  ResetPrinterOutput();
  ASSERT_TRUE(OpenSaveCopy(dir.path().c_str(), "43"));
  FILE* printer = fopen(dir.File("printer").c_str(), "wb");
  ASSERT_TRUE(printer);
  EXPECT_EQ(WritePort("ok", 1, 2, printer), 2u);
  EXPECT_EQ(JobFailure(), nullptr);
  EXPECT_EQ(WritePort("lost", 1, 4, full), 0u);
  ASSERT_NE(JobFailure(), nullptr);
  EXPECT_STREQ(JobFailure(), "Unable to write the print data (No space left on device)");
  // This stream is sound, so the 0 comes from the remembered failure.
  EXPECT_EQ(WritePort("more", 1, 4, printer), 0u);
  EXPECT_FALSE(WritePrinterOnly("x", 1, printer));
  EXPECT_FALSE(FlushPrinterOutput(printer));
  CloseSaveCopy();
  fclose(printer);
  EXPECT_EQ(ReadFileText(dir.File("printer")), "ok");
  EXPECT_EQ(ReadFileText(dir.File("job43.prn")), "ok");
  fclose(full);
  // The next job writes again.
  ResetJobState();
  ResetPrinterOutput();
  // Appending keeps the "ok" of the failed job, so "ok!" shows that only the new byte was added.
  printer = fopen(dir.File("printer").c_str(), "ab");
  ASSERT_TRUE(printer);
  EXPECT_TRUE(WritePrinterOnly("!", 1, printer));
  EXPECT_TRUE(FlushPrinterOutput(printer));
  fclose(printer);
  EXPECT_EQ(ReadFileText(dir.File("printer")), "ok!");
  EXPECT_EQ(JobFailure(), nullptr);
}

TEST(SaveCopy, RefusesLinksMissingFoldersAndPathsInTheJobId) {
  TempDir dir;
  std::string target = dir.File("victim");
  WriteFileText(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), dir.File("job7.prn").c_str()), 0);
  EXPECT_FALSE(OpenSaveCopy(dir.path().c_str(), "7"));
  // The link was not followed: its target is neither emptied nor overwritten.
  EXPECT_EQ(ReadFileText(target), "keep");

  std::string linkedFolder = dir.File("linked");
  ASSERT_EQ(symlink(dir.path().c_str(), linkedFolder.c_str()), 0);
  EXPECT_FALSE(OpenSaveCopy(linkedFolder.c_str(), "8"));
  EXPECT_FALSE(OpenSaveCopy(dir.File("missing").c_str(), "9"));
  EXPECT_FALSE(OpenSaveCopy(dir.path().c_str(), "../x"));
  EXPECT_EQ(SaveCopy(), nullptr);
}

}  // namespace
