// The spool file in this process: its layout, record access and removal.
#include "spool.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "driver_feature.h"
#include "filter_support/filter_run.h"
#include "jbig_header.h"
#include "job_info.h"
#include "job_state.h"
#include "port_output.h"
#include "printer_page.h"

namespace {

// Each test runs with TMPDIR set to its own temporary folder and with the printer output going to
// an anonymous file, so what the spool writes and what it sends can both be read back. Tests call
// SpoolOpen themselves, which lets one of them change TMPDIR first.
class Spool : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    if (old) oldTmp_ = old;
    hadTmp_ = old != nullptr;
    setenv("TMPDIR", dir_.path().c_str(), 1);
    ResetJobState();
    // The layout test expects this number in the spool file's name, after "qvspool".
    gJobID = 7;
    out_ = tmpfile();
    SetPrinterOutput(out_);
  }
  void TearDown() override {
    // This also runs after tests that have closed the spool already or never got it open, so
    // SpoolClose has to accept both. The output is detached before fclose, so the filter keeps no
    // pointer to a closed stream.
    SpoolClose();
    SetPrinterOutput(nullptr);
    fclose(out_);
    if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  std::string Written() {
    fflush(out_);
    std::string s;
    rewind(out_);
    // Reading up to EOF leaves the position at the end, so later output is appended and each call
    // returns everything sent since SetUp.
    for (int c; (c = fgetc(out_)) != EOF;) s += static_cast<char>(c);
    return s;
  }
  static std::string Record(char tag, size_t size) { return std::string(size, tag); }
  void Append(const std::string& r) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(SpoolAppend(reinterpret_cast<const BYTE*>(r.data()), static_cast<DWORD>(r.size())));
  }

  TempDir dir_;
  FILE* out_ = nullptr;
  std::string oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(Spool, LayoutAndRecordAccess) {
  ASSERT_TRUE(SpoolOpen());
  EXPECT_TRUE(gSaveToFile);
  const std::string path = SpoolFileName();
  // Searching backwards from index 0 can match only at the start, so this is a prefix test; the
  // rest of the name is left open.
  ASSERT_EQ(path.rfind(dir_.path() + "/qvspool7-", 0), 0u) << path;
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Append(Record('a', 5));
  Append(Record('b', 3));
  const std::vector<uint8_t> file = ReadFileBytes(path);
  // Two 32-bit little-endian numbers come first, then each record as its 32-bit length and its
  // bytes: 8 + (4 + 5) + (4 + 3) = 24 bytes.
  const std::vector<uint8_t> expect = {2, 0, 0, 0, 8, 0, 0, 0, 5, 0, 0, 0, 'a', 'a', 'a', 'a', 'a',
                                       3, 0, 0, 0, 'b', 'b', 'b'};
  EXPECT_EQ(file, expect);

  // Records are numbered from 0, so 1 is the three-byte record and 2 is past the end, which gives
  // size 0.
  EXPECT_EQ(GetPageDataSize(1), 3u);
  EXPECT_EQ(GetPageDataSize(2), 0u);
  char buf[8] = {};
  EXPECT_FALSE(GetPageData(0, 4, buf)) << "buffer too small";
  EXPECT_FALSE(GetPageData(2, sizeof buf, buf)) << "no such record";
  ASSERT_TRUE(GetPageData(0, sizeof buf, buf));
  EXPECT_EQ(std::string(buf, 5), "aaaaa");
}

TEST_F(Spool, DuplexFlushWaitsForWholePairs) {
  ASSERT_TRUE(SpoolOpen());
  DWORD sent = 0;
  Append(Record('1', 2));
  PJL_FlushPage(&sent, 1, 0, nullptr);
  // A lone page is held back, since the second page of its pair has to go out before it.
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(Written(), "");
  Append(Record('2', 2));
  Append(Record('3', 2));
  PJL_FlushPage(&sent, 1, 0, nullptr);
  EXPECT_EQ(sent, 2u);
  // Of three pages only the first pair goes, its second page first; page 3 waits for page 4. The
  // counter passed in carries on from call to call, so the next flush starts after page 2.
  EXPECT_EQ(Written(), "2211");
  Append(Record('4', 2));
  PJL_FlushPage(&sent, 1, 0, nullptr);
  EXPECT_EQ(Written(), "22114433");
  SpoolReplayCopies(2, TRUE, 1, 0, nullptr);
  // The flushes already sent the first of the two copies, so the replay adds one more, in the same
  // pair order. The byte count covers both: 8 + 8 = 16.
  EXPECT_EQ(Written(), "2211443322114433");
  EXPECT_EQ(count_bytes.load(), 16u);
}

TEST_F(Spool, CloseOverwritesAndRemoves) {
  ASSERT_TRUE(SpoolOpen());
  Append(Record('x', 100));
  const std::string path = SpoolFileName();
  // A hard link keeps the bytes visible after removal.
  const std::string keep = dir_.File("kept");
  // Both names refer to the same file data, so overwriting through the spool's name shows up under
  // this one.
  ASSERT_EQ(link(path.c_str(), keep.c_str()), 0);
  SpoolClose();
  EXPECT_FALSE(gSaveToFile);
  struct stat st;
  EXPECT_NE(lstat(path.c_str(), &st), 0);
  const std::vector<uint8_t> bytes = ReadFileBytes(keep);
  // The length stays 8 + 4 + 100 = 112, so the header and the record's length are zeroed along
  // with its data.
  EXPECT_EQ(bytes.size(), 112u);
  EXPECT_EQ(bytes, std::vector<uint8_t>(112, 0));
  EXPECT_FALSE(CleanFileContent(dir_.File("missing").c_str()));
}

// A raw-data printer gets each spooled page decoded. A page larger than the
// printers print is not decoded: the job fails there, not leaving the page out
// and ending as if printed.
TEST_F(Spool, RawDataPageLargerThanThePrintersFailsTheJob) {
  struct Case {
    const char* what;
    uint32_t widthDots, rows;
  };
  // Each case exceeds one limit by one and keeps the other dimension within its limit, so each
  // check is tested by itself.
  const Case cases[] = {{.what = "a dot too wide", .widthDots = kMaxPageWidthDots + 1, .rows = 8},
                        {.what = "a row too long", .widthDots = kMaxPageWidthDots, .rows = kMaxPageRows + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetJobState();
    ASSERT_TRUE(SpoolOpen());
    // The record ends right after the image header, with no coded data, so the failure has to come
    // from the dimensions given there.
    std::string page(kPageRecordPrefix + kBihSize, '\0');
    page[kPageRecordPrefix + kBihPlanesAt] = 1;
    for (int k = 0; k < 4; ++k) {
      // The header holds both numbers with the high byte first: k = 0 stores bits 24 to 31 and k =
      // 3 the lowest eight.
      page[kPageRecordPrefix + kBihWidthAt + k] = static_cast<char>(c.widthDots >> (24 - 8 * k));
      page[kPageRecordPrefix + kBihHeightAt + k] = static_cast<char>(c.rows >> (24 - 8 * k));
    }
    Append(page);
    Append(Record('2', 2));
    BYTE rawData[1] = {CAP0_RAW_DATA};
    DWORD sent = 0;
    PJL_FlushPage(&sent, 0, 0, rawData);
    EXPECT_STREQ(JobFailure(), "A page is larger than the printer can print");
    // The failed page itself is counted, hence 1 and not 0; the valid page behind it stays unsent.
    EXPECT_EQ(sent, 1u) << "the pages after it are not sent";
    EXPECT_EQ(Written(), "");
    SpoolClose();
  }
}

TEST_F(Spool, NoSpoolWithoutAUsableFolder) {
  setenv("TMPDIR", dir_.File("missing").c_str(), 1);
  EXPECT_FALSE(SpoolOpen());
  EXPECT_FALSE(gSaveToFile);
}

}  // namespace
