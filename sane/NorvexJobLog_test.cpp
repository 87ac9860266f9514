// The per-job log files: their lines as a user reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "NorvexJobLog.h"
#include "testing/SaneSupport.h"

namespace {

using sanetest::readFile;

class JobLog : public sanetest::BackendTest {};

// Five pages; page 2 carried patch code 3, page 4 was blank and dropped.
TEST_F(JobLog, SummaryOfAJobWithAPatchCodeAndABlankPage) {
  norvexlog::JobLogStart(false, true);
  norvexlog::JobLogPatchCode(2, "Patch code 3");
  norvexlog::JobLogBlankPage(4);
  norvexlog::JobLogSummary({.patchCodes = 1, .blankPages = 1, .pages = 4});
  EXPECT_EQ(readFile(home_ + "/Additional_Scan_Result.log"),
            "PatchCodePageNumber : 2\n"
            "PatchCodeType : \"Patch code 3\"\n"
            "BlankPagePageNumber : 4\n"
            "PatchCodeTotalCount : 1\n"
            "BlankPageTotalCount : 1\n"
            "JobScanPages : 4\n");
  EXPECT_EQ(readFile(home_ + "/PatchCode_norvex_qz58.log"),
            "Patch code Page Number: [ 2 ], Type: [ Patch code 3 ]\nPatch code Count: 1\n");
  EXPECT_EQ(readFile(home_ + "/BlankPage_norvex_qz58.log"),
            "Blank Page Number: [ 4 ]\nBlankPageCount: 1\nJobScanPages: 4\n");
  EXPECT_FALSE(sanetest::fs::exists(home_ + "/MultiFeed_norvex_qz58.log"));
  struct stat st{};
  ASSERT_EQ(stat((home_ + "/Additional_Scan_Result.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A new job starts the files empty; a plain job writes only its page count.
TEST_F(JobLog, NextJobStartsEmpty) {
  norvexlog::JobLogStart(true, false);
  norvexlog::JobLogMultiFeed(3);
  norvexlog::JobLogSummary({.multiFeedSheets = 1, .pages = 2});
  norvexlog::JobLogStart(true, false);
  norvexlog::JobLogSummary({.pages = 6});
  EXPECT_EQ(readFile(home_ + "/MultiFeed_norvex_qz58.log"), "");
  EXPECT_EQ(readFile(home_ + "/Additional_Scan_Result.log"), "JobScanPages : 6\n");
  EXPECT_EQ(readFile(home_ + "/BlankPage_norvex_qz58.log"), "JobScanPages: 6\n");
}

// A feeder job says how many sheets the scanner fed and how many reached the front-end.
TEST_F(JobLog, FeederJobCountsFedAndDeliveredSheets) {
  norvexlog::JobLogStart(false, false);
  norvexlog::JobLogSummary({.pages = 1, .fedSheets = 2, .deliveredSheets = 1});
  EXPECT_EQ(readFile(home_ + "/Additional_Scan_Result.log"),
            "JobScanPages : 1\nFedSheets : 2\nDeliveredSheets : 1\n");
  EXPECT_EQ(readFile(home_ + "/BlankPage_norvex_qz58.log"), "JobScanPages: 1\n");
}

// A log that is a link is not followed; a home folder that cannot be written loses
// only the lines.
TEST_F(JobLog, LinksAreNotFollowedAndUnwritableHomesLoseLines) {
  const std::string target = root_ + "/elsewhere";
  sanetest::writeFile(target, "kept\n");
  sanetest::fs::create_symlink(target, home_ + "/Additional_Scan_Result.log");
  norvexlog::JobLogStart(false, false);
  norvexlog::JobLogSummary({.pages = 1});
  EXPECT_EQ(readFile(target), "kept\n");
  setenv("HOME", (root_ + "/missing").c_str(), 1);
  norvexlog::JobLogStart(true, true);
  norvexlog::JobLogMultiFeed(1);
  norvexlog::JobLogSummary({.multiFeedSheets = 1, .pages = 1});
  EXPECT_FALSE(sanetest::fs::exists(root_ + "/missing"));
}

}  // namespace
