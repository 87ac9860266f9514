/*
 * Writes lines through DbgMessage and reads them back, from printer.log in a temporary folder or
 * from captured standard error. SetLogFolder comes first in a test because the folder is state of
 * the whole process. The cases cover the line format, the file's mode, the cutting of long lines,
 * control characters in job texts, and links in place of the file or its folder.
 */
#include "filter_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "filter_support/filter_run.h"
#include "job_state.h"
#include "platform.h"

namespace {

class FilterLog : public ::testing::Test {
 protected:
  // The folder outlives the fixture, so it is put back before dir_ goes away.
  void TearDown() override { SetLogFolder("/tmp/cups"); }
  TempDir dir_;
};

// The log file is a file users read: its line format is checked.
TEST_F(FilterLog, AppendsStampedLinesToPrivateFile) {
  SetLogFolder(dir_.path().c_str());
  gJobID = 77;
  DbgMessage("SomeFunc", "value %d", 5);
  DbgMessage("Other", "second");
  std::string text = ReadFileText(dir_.File("printer.log"));
  // regex_match must cover the whole text, and "." matches no line feed, so an extra line would
  // fail here.
  std::regex line(
      R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\] \[Job 77\] \[---filter---\]\[--SomeFunc--\] value 5\n)"
      R"(.*\[---filter---\]\[--Other--\] second\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  struct stat st;
  ASSERT_EQ(stat(dir_.File("printer.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilterLog, JobTextsCannotStartLines) {
  SetLogFolder(dir_.path().c_str());
  DbgMessage("F", "title %s", "a\r\n[2026/01/01 00:00:00] [Job 1] forged");
  std::string text = ReadFileText(dir_.File("printer.log"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(FilterLog, LongLinesAreCut) {
  SetLogFolder(dir_.path().c_str());
  std::string big(5000, 'x');
  DbgMessage("F", "%s", big.c_str());
  std::string text = ReadFileText(dir_.File("printer.log"));
  // The limit counts the stamp too: 2047 characters plus the line feed make 2048 bytes, however
  // long the message.
  EXPECT_EQ(text.size(), static_cast<size_t>(kMaxLogLine) + 1);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(FilterLog, LinkedLogFileIsNotFollowed) {
  std::string target = dir_.File("target");
  WriteFileText(target, "keep");
  std::string logs = dir_.File("logs");
  ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
  ASSERT_EQ(symlink(target.c_str(), (logs + "/printer.log").c_str()), 0);
  SetLogFolder(logs.c_str());
  DbgMessage("F", "secret");
  EXPECT_EQ(ReadFileText(target), "keep");
}

// Without a usable folder (missing, or a link to one) lines go to CUPS on
// standard error.
TEST_F(FilterLog, FallsBackToStandardError) {
  std::string real = dir_.File("real");
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  std::string link = dir_.File("link");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  for (const std::string& folder : {dir_.File("missing"), link}) {
    SetLogFolder(folder.c_str());
    testing::internal::CaptureStderr();
    DbgMessage("Fn", "hello %s", "there");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "DEBUG: [---filter---][--Fn--] hello there\n") << folder;
  }
  // The link case must not have written through to the folder it points to.
  EXPECT_NE(access((real + "/printer.log").c_str(), F_OK), 0);
}

}  // namespace
