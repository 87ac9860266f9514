/*
 * Checks the debug output helpers: text formatting, dumps of marked images, log files and charts.
 * The Dump fixture points the global DebugPath at a temporary folder, so a test calls a helper and
 * then looks in that folder for the file it should or should not have produced. Copies handed back
 * by the dumps are held under kDump and released in TearDown. Some tests also change process-wide
 * state (working directory, chart callback, allocation functions) and must put it back before they
 * end, because the tests that follow run in the same process.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "structure/QLDebug.h"
#include "structure/QLMemory.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "toolkit/testing/MagickCheck.h"

namespace {

QL_OWNER_KEY(kDump);

// A percent sign in the argument comes out doubled, so the result can itself serve as a format
// string. The size includes the terminator: with 4 bytes "a%b" fills up as "a%%", while "ab%" has
// one character left and the pair is dropped whole instead of being split. A size of 0 leaves no
// room even for the terminator and gives nullptr.
TEST(FormatEscaped, Vectors) {
  char buf[256];
  EXPECT_STREQ(QLFormatEscaped(buf, 256, "%s_Result.tif", ""), "_Result.tif");
  EXPECT_STREQ(QLFormatEscaped(buf, 256, "%s_Result.tif", "a%b"), "a%%b_Result.tif");
  char small[4];
  EXPECT_STREQ(QLFormatEscaped(small, 4, "%s", "ab%"), "ab");  // the percent sign does not fit twice
  EXPECT_STREQ(QLFormatEscaped(small, 4, "%s", "a%b"), "a%%");
  EXPECT_STREQ(QLFormatEscaped(small, 4, "%s", "abcdef"), "abc");
  EXPECT_EQ(QLFormatEscaped(small, 0, "%s", "x"), nullptr);
  wchar_t wbuf[8];
  EXPECT_STREQ(QLFormatEscapedW(wbuf, 8, L"%ls!", L"5%"), L"5%%!");
}

// Counts directory entries apart from "." and "..", so subfolders and hidden files count too. A
// folder that cannot be opened gives 0, the same as an empty one.
int countFiles(const std::string &dir) {
  int n = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) ++n;
    closedir(d);
  }
  return n;
}

class Dump : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    // The old path must be saved before the next line overwrites it. The new one ends in a slash,
    // so that a file name can follow directly.
    snprintf(saved, sizeof saved, "%s", DebugPath);
    snprintf(DebugPath, sizeof DebugPath, "%s/", dir.path().c_str());
  }
  void TearDown() override {
    snprintf(DebugPath, sizeof DebugPath, "%s", saved);
    QLFreeOwner(1, kDump);
  }
  magick_check::TempDir dir;
  char saved[256];
};

TEST_F(Dump, MarkedImageReadsBackWithTifftopnm) {
  const uint8_t pix[3] = {64, 100, 255};
  uint8_t *copy = nullptr;
  const std::string file = dir.File("0000__Result.tif");
  // The pixel 64 comes back as 255, while the other two are halved with the fraction dropped: 100
  // gives 50 and 255 gives 127. The copy in memory and the file must agree on these values.
  ASSERT_EQ(QLDumpMarkedImage(1, 1, {pix, 3, 1, 200}, &copy, {64, 255, 500}, 2, "_Result.tif", kDump), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(QLOwnerBlockCount(1, kDump), 1);
  EXPECT_EQ(copy[0], 255);
  EXPECT_EQ(copy[1], 50);
  EXPECT_EQ(copy[2], 127);
  // The skip comes after the checks on the copy, so those still run on a machine without netpbm.
  if (!qvtest::haveTool("tifftopnm")) GTEST_SKIP() << "tifftopnm (netpbm) missing";
  const std::string pgm = dir.File("back.pgm");
  qvtest::ToolResult r = qvtest::runTool({"tifftopnm", file});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_GE(r.out.size(), 3u);
  // The length of the PGM header varies, but the pixels come last. At one byte per pixel a 3 x 1
  // image is the final three bytes.
  const std::string tail = r.out.substr(r.out.size() - 3);
  EXPECT_EQ(uint8_t(tail[0]), 255);
  EXPECT_EQ(uint8_t(tail[1]), 50);
  EXPECT_EQ(uint8_t(tail[2]), 127);
  // "P5" is the magic number of a binary gray PGM; a plain text one would make the byte comparison
  // above meaningless.
  EXPECT_EQ(r.out.substr(0, 2), "P5");
}

TEST_F(Dump, NothingWrittenWhenDisabledOrWithoutFolder) {
  const uint8_t pix[3] = {64, 100, 255};
  uint8_t *copy = nullptr;
  // With the first switch at 0 the call answers QL_NOTHING and leaves the caller's pointer as it
  // was.
  EXPECT_EQ(QLDumpMarkedImage(0, 1, {pix, 3, 1, 200}, &copy, {64, 255, 500}, 2, "_Result.tif", kDump), QL_NOTHING);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(countFiles(dir.path()), 0);

  // An empty debug folder: nothing in the working directory either.
  magick_check::TempDir cwd;
  // The working directory belongs to the whole process, so it is kept here and restored at the
  // end. After the chdir the checks are EXPECTs: a failing ASSERT would return early and leave
  // later tests in the temporary folder.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  DebugPath[0] = '\0';
  // The dump still reports 0 with no folder set, whereas the log call below reports QL_LOGOPEN.
  // That is why the files are counted as well.
  EXPECT_EQ(QLDumpMarkedImage(1, 1, {pix, 3, 1, 200}, &copy, {64, 255, 500}, 2, "_Result.tif", kDump), 0);
  EXPECT_EQ(QLLogLineToFile("ql.log", "t", 1, "x"), QL_LOGOPEN);
  // The image structure wants a writable pointer, but pix is const, so the save must not modify
  // the pixels.
  QLImage img{const_cast<uint8_t *>(pix), 3, 1, 100, 100, 8, 3, nullptr, 0};
  EXPECT_EQ(QLSaveImageRecord(&img, 1, 0, "rec.tif"), 0);
  EXPECT_EQ(countFiles(cwd.path()), 0);
  EXPECT_EQ(chdir(here), 0);
  EXPECT_EQ(countFiles(dir.path()), 0);
}

TEST_F(Dump, LogFilesAppendPrivately) {
  const std::string file = dir.File("ql.log");
  // A third argument of 1 adds the "[tag_y] " prefix and 0 leaves it out. QLLogToFile adds no line
  // break and QLLogLineToFile does, so the two calls join into the single line "[tag_y] n=5end".
  EXPECT_EQ(QLLogToFile("ql.log", "tag", 1, "n=%d", 5), 0);
  EXPECT_EQ(QLLogLineToFile("ql.log", "tag", 0, "%s", "end"), 0);
  FILE *f = fopen(file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char text[64] = {};
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(text, n), "[tag_y] n=5end\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Read and write for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A link planted under the log's name is not followed.
  const std::string target = dir.File("target");
  const std::string link = dir.File("linked.log");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(QLLogToFile("linked.log", "", 0, "x"), QL_LOGOPEN);
  // The target did not exist beforehand, so an open that followed the link and created the file
  // would have left it here.
  EXPECT_NE(access(target.c_str(), F_OK), 0);
}

// The callback is a plain function pointer and cannot capture, so its findings go into globals.
// Nothing resets the count, so another test that uses this writer has to allow for earlier calls.
long g_chartCalls = 0;
int g_chartW = 0, g_chartH = 0;
std::string g_chartName;
uint8_t g_chartBottom[4];
// Stands in for the image writer and records what the chart code passes. The first four pixels of
// the last row are copied out during the call: for 4 x 8 they start at offset 7 * 4 = 28. This
// relies on rows without padding and a width of at least 4.
long chartWriter(const void *data, int w, int h, int res, int bits, int kind, int number, const char *name) {
  ++g_chartCalls;
  g_chartW = w;
  g_chartH = h;
  g_chartName = name;
  EXPECT_EQ(res, 100);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(kind, 4);
  EXPECT_EQ(number, 0);
  memcpy(g_chartBottom, static_cast<const uint8_t *>(data) + (h - 1) * w, 4);
  return 0;
}

TEST_F(Dump, ChartGoesThroughTheNamedWriter) {
  const int32_t values[4] = {3, 0, 7, 1};
  QLChartRequest c{};
  c.height = 8;
  c.sizeMode = 4;  // one column per value
  c.values = values;
  c.count = 4;
  c.last = 3;
  c.columnMode = 1;
  c.rangeMode = 0x28;
  c.gridValue = 128;
  c.name = "chart.tif";
  // The disabled call runs before the writer is installed and must not add to the call count
  // checked below.
  EXPECT_EQ(QLDrawChart(0, 1, &c), QL_NOCHART);
  QLSetSaveImageExCallback(chartWriter);
  EXPECT_EQ(QLDrawChart(1, 1, &c), 0);
  // Without this reset, later charts would also go to chartWriter, and the Big5 test would find no
  // file on disk.
  QLSetSaveImageExCallback(nullptr);
  EXPECT_EQ(g_chartCalls, 1);
  EXPECT_EQ(g_chartW, 4);
  EXPECT_EQ(g_chartH, 8);
  EXPECT_EQ(g_chartName, "chart.tif");
  EXPECT_EQ(g_chartBottom[0], 0);    // bar
  EXPECT_EQ(g_chartBottom[1], 255);  // value 0: no bar
  // The bitmap built for the chart must have been given back once the writer returned.
  EXPECT_EQ(QLPoolCount(1).blocks, 0);
  // With neither a height nor a size mode there is no chart area to fill, which is reported as
  // missing data.
  c.height = 0;
  c.sizeMode = 0;
  EXPECT_EQ(QLDrawChart(1, 1, &c), QL_NODATA);
}

}  // namespace

namespace {

// Allocation functions that fail every request, used to reach the low-memory path.
void *failAlloc(uint32_t) { return nullptr; }
void failFree(void *) {}
void *failRealloc(void *, uint32_t) { return nullptr; }
uint32_t failSize(void *) { return 0; }

TEST_F(Dump, WithoutItsCopyNothingIsWritten) {
  const uint8_t pix[3] = {64, 100, 255};
  uint8_t *copy = nullptr;
  SetAllocFunctions(failAlloc, failFree, failRealloc, failSize);
  // The result is kept in a variable so that the failing functions are withdrawn before anything
  // is checked; later tests allocate again.
  const int32_t r = QLDumpMarkedImage(1, 1, {pix, 3, 1, 200}, &copy, {64, 255, 500}, 1, "_Result.tif", kDump);
  SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(r, QL_LOWMEMORY);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(countFiles(dir.path()), 0);
}

TEST_F(Dump, RefusedCopyKindLeavesTheCallersBlock) {
  std::vector<uint8_t> page(64 * 64, 100);
  uint8_t mine[16];
  std::memset(mine, 7, sizeof mine);
  uint8_t *copy = mine;
  // Copy kind 3 is refused. A 64 x 64 copy would take 4096 bytes while the caller's block has 16,
  // so both the pointer and the contents must stay untouched.
  EXPECT_NE(QLDumpMarkedImage(1, 1, {page.data(), 64, 64, 200}, &copy, {64, 255, 500}, 3, "_Result.tif", kDump),
            QL_SUCCESS);
  EXPECT_EQ(copy, mine);
  EXPECT_EQ(std::count(mine, mine + sizeof mine, 7), 16);
  EXPECT_EQ(countFiles(dir.path()), 0);
}

TEST_F(Dump, WideLogsAndBig5ChartNames) {
  const std::string file = dir.File("wide.log");
  // Wide name, tag and text end up as plain bytes in the file, with the same prefix and line break
  // as the narrow version.
  EXPECT_EQ(QLLogLineToFileW(L"wide.log", L"w", 1, L"v=%d", 7), 0);
  FILE *f = fopen(file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char text[64] = {};
  const size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(text, n), "[w_y] v=7\n");
  QLChartRequest c{};
  const int32_t v[2] = {1, 2};
  c.width = 2;
  c.height = 2;
  c.values = v;
  c.count = 2;
  c.columnMode = 1;
  c.name = "big5.tif";
  EXPECT_EQ(QLDrawChartBig5(0, 1, &c), QL_NOCHART);
  // With no writer installed the chart goes to the debug folder, and its name gains the prefix
  // "0000_".
  const std::string chart = dir.File("0000_big5.tif");
  EXPECT_EQ(QLDrawChartBig5(1, 1, &c), 0);
  EXPECT_EQ(access(chart.c_str(), F_OK), 0);
  c.name = "\xff\xff";  // not BIG5
  EXPECT_EQ(QLDrawChartBig5(1, 1, &c), QL_ICONVFAIL);
}

}  // namespace
