// The spool file in this process: its layout, record access and removal.
#include "spool.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "filter_support/filter_run.h"
#include "job_state.h"
#include "port_output.h"

namespace {

class Spool : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    if (old) oldTmp_ = old;
    hadTmp_ = old != nullptr;
    setenv("TMPDIR", dir_.path().c_str(), 1);
    ResetJobState();
    gJobID = 7;
    out_ = tmpfile();
    SetPrinterOutput(out_);
  }
  void TearDown() override {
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
    for (int c; (c = fgetc(out_)) != EOF;) s += static_cast<char>(c);
    return s;
  }
  static std::string Record(char tag, size_t size) { return std::string(size, tag); }
  void Append(const std::string& r) {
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
  ASSERT_EQ(path.rfind(dir_.path() + "/qvspool7-", 0), 0u) << path;
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Append(Record('a', 5));
  Append(Record('b', 3));
  const std::vector<uint8_t> file = ReadFileBytes(path);
  const std::vector<uint8_t> expect = {2, 0, 0, 0, 8, 0, 0, 0, 5, 0, 0, 0, 'a', 'a', 'a', 'a', 'a',
                                       3, 0, 0, 0, 'b', 'b', 'b'};
  EXPECT_EQ(file, expect);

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
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(Written(), "");
  Append(Record('2', 2));
  Append(Record('3', 2));
  PJL_FlushPage(&sent, 1, 0, nullptr);
  EXPECT_EQ(sent, 2u);
  EXPECT_EQ(Written(), "2211");
  Append(Record('4', 2));
  PJL_FlushPage(&sent, 1, 0, nullptr);
  EXPECT_EQ(Written(), "22114433");
  SpoolReplayCopies(2, TRUE, 1, 0, nullptr);
  EXPECT_EQ(Written(), "2211443322114433");
  EXPECT_EQ(count_bytes.load(), 16u);
}

TEST_F(Spool, CloseOverwritesAndRemoves) {
  ASSERT_TRUE(SpoolOpen());
  Append(Record('x', 100));
  const std::string path = SpoolFileName();
  // A hard link keeps the bytes visible after removal.
  const std::string keep = dir_.File("kept");
  ASSERT_EQ(link(path.c_str(), keep.c_str()), 0);
  SpoolClose();
  EXPECT_FALSE(gSaveToFile);
  struct stat st;
  EXPECT_NE(lstat(path.c_str(), &st), 0);
  const std::vector<uint8_t> bytes = ReadFileBytes(keep);
  EXPECT_EQ(bytes.size(), 112u);
  EXPECT_EQ(bytes, std::vector<uint8_t>(112, 0));
  EXPECT_FALSE(CleanFileContent(dir_.File("missing").c_str()));
}

TEST_F(Spool, NoSpoolWithoutAUsableFolder) {
  setenv("TMPDIR", dir_.File("missing").c_str(), 1);
  EXPECT_FALSE(SpoolOpen());
  EXPECT_FALSE(gSaveToFile);
}

}  // namespace
