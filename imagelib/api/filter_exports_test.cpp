/*
 * Checks how DoFilter, DoDespeckle and the blank-page exports behave at their boundary: which
 * input they refuse, with which codes, and what they pass on to their workers. The tests build a
 * page record with filterPage, call an export, then compare the returned message, the status and
 * the record's output fields. Rec() is the state they share: worker calls are recorded there, so
 * an empty list shows that a refusal came before the worker, and the results a worker is to give
 * back are set there beforehand. Entries pile up from call to call, so a test that expects one
 * call per row resets the recorder inside its loop.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <vector>

#include "core/PMMemory.h"
#include "api/testing/LibraryFixture.h"

namespace {

using pmtest::Rec;

NIDATA filterPage(uint32_t width, uint32_t lines, uint8_t mode, uint8_t bits) {
  return pmtest::Page(width, lines, mode, bits, 300);
}

class FilterExports : public pmtest::LibraryTest {};

TEST_F(FilterExports, FilterRefusesBadInputWithItsCodes) {
  std::vector<uint8_t> buf(64 * 8 * 3);
  void *des = nullptr;
  NIDATA gray = filterPage(64, 8, NI_MODE_GRAY, 8), bw = filterPage(64, 8, NI_MODE_BW, 1);
  struct Case {
    void *src;
    void **des;
    NIDATA *ni;
    // msg is the export's return value, status the finer code written through the pointer: the
    // null record and the bilevel page share ERR_BADVALUE and differ only in status.
    long msg, status;
  } cases[] = {
      {buf.data(), &des, nullptr, ERR_BADVALUE, SS_BADVALUE},
      {nullptr, &des, &gray, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {buf.data(), nullptr, &gray, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {buf.data(), &des, &bw, ERR_BADVALUE, SS_BADMODE},
  };
  for (const Case &c : cases) {
    long status = 1;
    EXPECT_EQ(DoFilter(c.src, c.des, c.ni, nullptr, &status), c.msg);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(DoFilter(c.src, c.des, c.ni, nullptr, nullptr), c.msg);  // no status written through NULL
  }
  // One check after the loop covers all eight calls, since a worker reached by any of them would
  // have left an entry.
  EXPECT_TRUE(Rec().filter.empty());
}

// Records whose mode, depth or size disagree never reach a worker; a row
// length short of the pixels is not one of them (the packed row counts).
TEST_F(FilterExports, FilterRefusesPagesThatMisstateThemselves) {
  std::vector<uint8_t> buf(64 * 8 * 4);
  // Columns run name, mode, bits, width, lines, row length, status. In the last row 0x80000001
  // pixels of three bytes make 6442450947 bytes, more than 32 bits can hold, so a 32-bit product
  // would wrap to 2147483651.
  const pmtest::MisstatedPage cases[] = {
      {"gray mode on colour pixels", NI_MODE_GRAY, 24, 64, 8, 192, SS_BITSUNSUPPORTED},
      {"colour mode on gray pixels", NI_MODE_RGB, 8, 64, 8, 64, SS_BITSUNSUPPORTED},
      {"four-channel mode on three bytes", NI_MODE_RGBA, 24, 64, 8, 192, SS_BITSUNSUPPORTED},
      {"colour mode on bilevel pixels", NI_MODE_RGB, 1, 64, 8, 8, SS_BITSUNSUPPORTED},
      {"no pixels", NI_MODE_GRAY, 8, 0, 8, 64, SS_ILLEGALDATA},
      {"no lines", NI_MODE_GRAY, 8, 64, 0, 64, SS_ILLEGALDATA},
      {"rows past the limit", NI_MODE_GRAY, 8, 64, 8, 0x7FFFFFFF, SS_ILLEGALDATA},
      {"pixels past the limit", NI_MODE_RGB, 24, 0x80000001u, 2, 0, SS_ILLEGALDATA},
  };
  for (const pmtest::MisstatedPage &c : cases) {
    SCOPED_TRACE(c.name);
    NIDATA ni = filterPage(c.width, c.lines, c.mode, c.bits);
    // Set after the page is built, so that the case's row length is the one the export sees.
    ni.InImage.BytesPerLine = c.bytesPerLine;
    // Filter 1 selects a real worker; with 0 no worker is called even for a good page, and the
    // empty record at the end would prove nothing.
    ni.OutImage.Filter = 1;
    void *des = nullptr;
    long status = 1;
    EXPECT_EQ(DoFilter(buf.data(), &des, &ni, nullptr, &status), ERR_BADVALUE);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(des, nullptr);
    // A refused page keeps an output width of 0, unlike a worker's failure, after which the size
    // is still written. The field is packed, so it goes through field() rather than straight into
    // EXPECT_EQ, which takes references.
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 0u);
  }
  EXPECT_TRUE(Rec().filter.empty());
}

TEST_F(FilterExports, FilterPicksTheEntryAndCapsTheStrength) {
  std::vector<uint8_t> buf(64 * 8);
  // The mask becomes the strength, capped at 15: 3 stays 3, 15 stays 15 and 200 becomes 15.
  // Filters 0 and 4 name no worker, yet the call succeeds and reports the page's size.
  const struct {
    uint8_t filter, mask;
    const char *entry;  // NULL: nothing called
    uint8_t strength;
  } rows[] = {{1, 3, "fBlur", 3}, {2, 15, "fSharpen", 15}, {3, 200, "fUnsharpMask", 15}, {0, 5, nullptr, 0},
              {4, 5, nullptr, 0}};
  for (const auto &r : rows) {
    // Without this, the size check and index 0 below would see entries from earlier rows.
    Rec().filter.clear();
    NIDATA ni = filterPage(64, 8, NI_MODE_GRAY, 8);
    ni.OutImage.Filter = r.filter;
    ni.OutImage.Mask = r.mask;
    void *des = nullptr;
    // Starts nonzero so that the 0 expected below must have been written by the export.
    long status = 1;
    EXPECT_EQ(DoFilter(buf.data(), &des, &ni, nullptr, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 64u);
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageHeight), 8u);
    EXPECT_EQ(des, nullptr);
    // Leaves before the checks on entry 0, which does not exist when no worker ran.
    if (!r.entry) {
      EXPECT_TRUE(Rec().filter.empty());
      continue;
    }
    ASSERT_EQ(Rec().filter.size(), 1u);
    EXPECT_EQ(Rec().filter[0].name, r.entry);
    EXPECT_EQ(Rec().filter[0].strength, r.strength);
    // The worker gets the address of the caller's own pointer, not of a copy, so an output it
    // stores there reaches the caller directly.
    EXPECT_EQ(Rec().filter[0].dst, reinterpret_cast<uint8_t **>(&des));
  }
}

TEST_F(FilterExports, FilterStartsAtTheRegionOffsetWithThePackedRowLength) {
  // 24-bit page, image at x 16, y 8: 8 rows and 48 bytes into the buffer.
  NIDATA ni = filterPage(40, 10, NI_MODE_RGB, 24);
  ni.InImage.x = 16;
  ni.InImage.y = 8;
  // With 0 given, the row length has to come from the pixels: 40 of three bytes make 120. The
  // source then starts at 8 * 120 + 16 * 3 = 1008 bytes.
  ni.InImage.BytesPerLine = 0;  // the packed row length
  ni.OutImage.Filter = 1;
  std::vector<uint8_t> buf(120 * 18);
  void *des = nullptr;
  EXPECT_EQ(DoFilter(buf.data(), &des, &ni, nullptr, nullptr), 0);
  ASSERT_EQ(Rec().filter.size(), 1u);
  const pmtest::FilterCall &c = Rec().filter[0];
  EXPECT_EQ(c.bytesPerLine, 120);
  EXPECT_EQ(c.src, buf.data() + 8 * 120 + 48);
  EXPECT_EQ(c.channelSeq, CS_RGB);
  EXPECT_EQ(c.bits, 24);
  EXPECT_EQ(c.width, 40);
  EXPECT_EQ(c.height, 10);
}

TEST_F(FilterExports, FilterPassesTheWorkersFailureAndNotAvailable) {
  std::vector<uint8_t> buf(64 * 8 * 4);
  NIDATA ni = filterPage(64, 8, NI_MODE_RGBA, 32);
  ni.OutImage.Filter = 2;
  void *des = nullptr;
  long status = 0;
  // The first call checks that the worker's message and status both come through unchanged.
  Rec().filterResult = ERR_LOWMEMORY;
  Rec().filterStatus = SS_LOWMEMORY;
  EXPECT_EQ(DoFilter(buf.data(), &des, &ni, nullptr, &status), ERR_LOWMEMORY);
  EXPECT_EQ(status, SS_LOWMEMORY);
  EXPECT_EQ(Rec().filter[0].channelSeq, CS_RGBA);
  EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 64u);  // written after a failure too
  // Here the worker fails but leaves its status at 0; the export must not report that as success
  // and gives SS_FAIL instead.
  Rec().filterResult = ERR_NOTAVAILABLE;
  Rec().filterStatus = 0;
  EXPECT_EQ(DoFilter(buf.data(), &des, &ni, nullptr, &status), ERR_NOTAVAILABLE);
  EXPECT_EQ(status, SS_FAIL);
}

TEST_F(FilterExports, DespeckleRefusesBadInput) {
  std::vector<uint8_t> buf(16 * 8);
  NIDATA color = filterPage(16, 8, NI_MODE_RGB, 24);
  void *des = nullptr;
  long status = 1;
  // The record is a colour page, itself refused further down, so this also shows that the source
  // pointer is checked before the page.
  EXPECT_EQ(DoDespeckle(nullptr, &des, &color, nullptr, &status), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(status, SS_ILLEGALINPUTBUFFER);
  EXPECT_EQ(DoDespeckle(buf.data(), &des, nullptr, nullptr, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_BADVALUE);
  EXPECT_EQ(DoDespeckle(buf.data(), &des, &color, nullptr, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_BITSUNSUPPORTED);
  EXPECT_EQ(pmtest::field(color.OutImage.ImageWidth), 0u);
  EXPECT_EQ(DoDespeckle(buf.data(), &des, &color, nullptr, nullptr), ERR_BADVALUE);
  EXPECT_TRUE(Rec().despeckle.empty());
}

// Where faults meet, the first check in the export's order gives the codes:
// buffers, record, mode, then the page.
TEST_F(FilterExports, DespeckleRefusalsInTheirOrderWhereFaultsMeet) {
  std::vector<uint8_t> buf(16 * 8 * 3);
  // emptyColour has two faults, an unsupported depth and no lines. SS_BITSUNSUPPORTED is expected,
  // so the depth is judged before the size; a bilevel page without lines gives SS_ILLEGALDATA.
  const NIDATA emptyColour = filterPage(16, 0, NI_MODE_RGB, 24), bilevelOnGray = filterPage(16, 8, NI_MODE_BW, 8);
  void *des = nullptr;
  const struct {
    const char *name;
    void *src;
    void **des;
    const NIDATA *ni;
    long msg, status;
  } rows[] = {
      {"no source, no record", nullptr, &des, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"no output, no record", buf.data(), nullptr, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"no source, bilevel mode on gray pixels", nullptr, &des, &bilevelOnGray, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"no record", buf.data(), &des, nullptr, ERR_BADVALUE, SS_BADVALUE},
      {"colour page without lines", buf.data(), &des, &emptyColour, ERR_BADVALUE, SS_BITSUNSUPPORTED},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    for (bool withStatus : {true, false}) {
      // A fresh copy for each call keeps anything the export writes into the record out of the
      // next one. For rows without a record the copy is only a placeholder and NULL is passed.
      NIDATA ni = r.ni ? *r.ni : NIDATA{};
      long status = 1;
      EXPECT_EQ(DoDespeckle(r.src, r.des, r.ni ? &ni : nullptr, nullptr, withStatus ? &status : nullptr), r.msg);
      // Without a status pointer the local must still hold its initial 1.
      EXPECT_EQ(status, withStatus ? r.status : 1);
    }
  }
  EXPECT_EQ(des, nullptr);
  EXPECT_TRUE(Rec().despeckle.empty());
}

// The worker reads packed rows of one bit a pixel: other depths and empty
// pages never reach it; BytesPerLine is not read.
TEST_F(FilterExports, DespeckleRefusesPagesThatMisstateThemselves) {
  std::vector<uint8_t> buf(16 * 8 * 4);
  struct Case {
    const char *name;
    uint8_t mode, bits;
    uint32_t width, lines, bytesPerLine;
    long msg, status;
  } cases[] = {
      {"bilevel mode on gray pixels", NI_MODE_BW, 8, 16, 8, 16, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"bilevel mode on colour pixels", NI_MODE_BW, 24, 16, 8, 48, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"no mode on gray pixels", 0, 8, 16, 8, 16, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"no pixels", NI_MODE_BW, 1, 0, 8, 2, ERR_BADVALUE, SS_ILLEGALDATA},
      {"no lines", NI_MODE_BW, 1, 16, 0, 2, ERR_BADVALUE, SS_ILLEGALDATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NIDATA ni = filterPage(c.width, c.lines, c.mode, c.bits);
    ni.InImage.BytesPerLine = c.bytesPerLine;
    void *des = nullptr;
    long status = 1;
    EXPECT_EQ(DoDespeckle(buf.data(), &des, &ni, nullptr, &status), c.msg);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(des, nullptr);
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 0u);
  }
  EXPECT_TRUE(Rec().despeckle.empty());
  // Mode 0 counts as bilevel, and a row length of 0 is not read.
  NIDATA ni = filterPage(16, 8, 0, 1);
  // Unlike the refused pages above, this one must get through, which shows that those refusals
  // came from depth or size and not from the mode or row length.
  ni.InImage.BytesPerLine = 0;
  void *des = buf.data();
  long status = 1;
  EXPECT_EQ(DoDespeckle(buf.data(), &des, &ni, nullptr, &status), 0);
  EXPECT_EQ(Rec().despeckle.size(), 1u);
}

// Bilevel pages within the page limit whose width and height alone would ask
// an export's byte-a-pixel planes for more than the library's working memory
// are refused before its module runs; the source is mapped, never touched but
// its last byte.
long despeckle(void *src, NIDATA *ni, long *status) {
  void *des = nullptr;
  // The output pointer starts at NULL and is dropped on return; the table's cases look only at
  // message, status and run count.
  return DoDespeckle(src, &des, ni, nullptr, status);
}
long blank(void *src, NIDATA *ni, long *status) { return BlankPageDetection(src, nullptr, ni, nullptr, status); }
// The infrared plane, a byte a pixel, is the source itself: a refused call
// reads neither, and the small page's mapping holds the plane.
long blankIR(void *src, NIDATA *ni, long *status) {
  return BlankPageDetectionIR(src, src, nullptr, ni, nullptr, nullptr, status);
}
// Plain functions, so that the table can pair each export with the record list of its own worker.
size_t despeckleRuns() { return Rec().despeckle.size(); }
size_t blankRuns() { return Rec().blank.size(); }

TEST_F(FilterExports, BilevelPagesPastTheWorkingMemoryAreRefused) {
  // The pairs close in on the limits by pixel count. Blank detection refuses 65536 x 32768, which
  // is 2^31, and accepts one line fewer, 2147418112; despeckle accepts 2^30 and refuses 2^32.
  const struct {
    const char *name;
    long (*run)(void *src, NIDATA *ni, long *status);
    size_t (*runs)();
    uint32_t width, lines;
    bool refused;
  } cases[] = {
      {"despeckle 1 x (2^32 - 1)", despeckle, despeckleRuns, 1, 0xFFFFFFFFu, true},
      {"despeckle (2^32 - 1) x 1", despeckle, despeckleRuns, 0xFFFFFFFFu, 1, true},
      {"despeckle 65536 x 65536", despeckle, despeckleRuns, 65536, 65536, true},
      {"despeckle 32768 x 32768", despeckle, despeckleRuns, 32768, 32768, false},
      {"blank 1 x (2^32 - 1)", blank, blankRuns, 1, 0xFFFFFFFFu, true},
      {"blank 65536 x 32768", blank, blankRuns, 65536, 32768, true},
      {"blank 65536 x 32767", blank, blankRuns, 65536, 32767, false},
      {"blank infrared (2^32 - 1) x 1", blankIR, blankRuns, 0xFFFFFFFFu, 1, true},
      {"blank infrared 16 x 16", blankIR, blankRuns, 16, 16, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A full reset, so that the run count checked below is 0 or 1 for this case alone.
    Rec() = pmtest::Recorder();
    // The width is widened before 7 is added: in 32 bits 0xFFFFFFFF + 7 wraps to 6 and gives a row
    // of 0 bytes, where the right length is 536870912.
    const size_t bytes = size_t((uint64_t(c.width) + 7) / 8 * c.lines);
    // The largest case maps nearly 4 GiB. Anonymous pages take memory only once touched, and
    // MAP_NORESERVE asks for no swap to be set aside, so the mapping costs little more than
    // address space.
    void *src = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // A 32-bit process has no room for the largest pages: no caller can hand them over there.
    if (src == MAP_FAILED && sizeof(void *) < 8) continue;
    ASSERT_NE(src, MAP_FAILED);
    NIDATA ni = filterPage(c.width, c.lines, NI_MODE_BW, 1);
    ni.InImage.BytesPerLine = uint32_t((uint64_t(c.width) + 7) / 8);
    long status = 1;
    EXPECT_EQ(c.run(src, &ni, &status), c.refused ? ERR_LOWMEMORY : 0);
    EXPECT_EQ(status, c.refused ? SS_LOWMEMORY : 0);
    EXPECT_EQ(c.runs(), c.refused ? 0u : 1u);
    // Released on every pass, so the large mappings do not add up over the table.
    munmap(src, bytes);
  }
}

TEST_F(FilterExports, DespeckleMapsTheWorkersResults) {
  // Worker codes -2, -3 and -4 each have their own message and status, and ERR_NOTAVAILABLE keeps
  // its message with SS_FAIL. A positive result such as 7 counts as success, just like 0.
  const struct {
    int worker;
    long msg, status;
  } rows[] = {{-2, ERR_LOWMEMORY, SS_LOWMEMORY},
              {-3, ERR_NOTSUPPORT, SS_NOTSUPPORT},
              {-4, ERR_NOTAVAILABLE, SS_ILLEGALDATA},
              {ERR_NOTAVAILABLE, ERR_NOTAVAILABLE, SS_FAIL},
              {0, 0, 0},
              {7, 0, 0}};
  // 1001 pixels of one bit round up to (1001 + 7) / 8 = 126 bytes a row, for 4 rows.
  std::vector<uint8_t> buf(126 * 4);
  for (const auto &r : rows) {
    Rec().despeckleResult = r.worker;
    NIDATA ni = filterPage(1001, 4, NI_MODE_BW, 1);
    // The values differ so that a swap would show: 3 must arrive as the window and 9 as the dots.
    ni.OutImage.Noise = NINOISE{-1, 3, 9};
    void *des = buf.data();  // in place
    long status = 1;
    EXPECT_EQ(DoDespeckle(buf.data(), &des, &ni, nullptr, &status), r.msg) << r.worker;
    EXPECT_EQ(status, r.status) << r.worker;
    // Checked for failing rows too: the output layout is filled in whatever the worker returns.
    EXPECT_EQ(pmtest::field(ni.OutImage.BW.BytesPerLine), 126);
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 1001u);
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageHeight), 4u);
  }
  // Only the worker's result changes from row to row, so the last call stands for them all.
  const pmtest::DespeckleCall &c = Rec().despeckle.back();
  EXPECT_EQ(c.out, buf.data());
  EXPECT_EQ(c.window, 3u);
  EXPECT_EQ(c.dots, 9);
  EXPECT_EQ(c.mode, 'b');
  EXPECT_EQ(c.zeroBlack, 1);
}

TEST_F(FilterExports, DespeckleGrowsOnlyLibraryBlocks) {
  std::vector<uint8_t> src(2 * 4), own(8);
  // It has to come from AllocateMemory: the second call below relies on the export recognising it
  // as a library block.
  uint8_t *fresh = static_cast<uint8_t *>(AllocateMemory(nullptr, 8, 0));
  Rec().despeckleNewBlock = fresh;
  NIDATA ni = filterPage(16, 4, NI_MODE_BW, 1);
  // A buffer of the caller's own: the worker gets NULL and the new block comes back.
  void *des = own.data();
  EXPECT_EQ(DoDespeckle(src.data(), &des, &ni, nullptr, nullptr), 0);
  // The vector's memory is not the library's to grow, so the worker must not see it; the vector
  // still owns and frees it.
  EXPECT_EQ(Rec().despeckle.back().out, nullptr);
  EXPECT_EQ(des, fresh);
  // A library block is handed to the worker to grow.
  EXPECT_EQ(DoDespeckle(src.data(), &des, &ni, nullptr, nullptr), 0);
  // This depends on the first call having left des pointing at fresh.
  EXPECT_EQ(Rec().despeckle.back().out, fresh);
  EXPECT_EQ(Rec().despeckle.back().zeroBlack, 0);
  // One release is enough, since des refers to this same block and own belongs to its vector.
  FreeMemory(fresh);
}

}  // namespace
