/*
 * Drives AutoColorDetection, DocumentType, MultiStream and ColorRegistration with good and bad
 * page records and checks the returned code, the status and what reached the worker behind the
 * export. A test builds a record with colorPage, presets the worker's answer in Rec(), calls the
 * export and then reads from Rec() the arguments the worker was given. Refusal tests also check
 * that the run counts stay at zero. The firm variant and the photo threshold outlive a single
 * call, so the fixture puts both back between tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/PMColorExports.h"
#include "api/testing/LibraryFixture.h"
#include "api/testing/MappedPage.h"

namespace {

using pmtest::Rec;

// Builds the record for the tests here. Tests that need an odd row length overwrite
// InImage.BytesPerLine afterwards, so the row can disagree with width and depth.
NIDATA colorPage(uint32_t width, uint32_t lines, uint8_t mode, uint8_t bits) {
  return pmtest::Page(width, lines, mode, bits, 300);
}

// The four exports share this signature, which lets one table hold them all. The return value
// carries the message code, and the last argument receives the status and may be NULL.
typedef long (*ColorExport)(void *, void **, NIDATA *, void *, long *);

// Keeps the document type's process-wide settings from leaking between tests: without the resets a
// threshold read in one test would still hold in the next.
class ColorExports : public pmtest::LibraryTest {
 protected:
  // The base fixture is set up first, then the threshold is forgotten, so the first firm-variant
  // call of a test reads the settings afresh.
  void SetUp() override {
    pmtest::LibraryTest::SetUp();
    PMResetDocumentTypeSettings();
  }
  // Undoes things in the reverse order of SetUp. The variant goes back to 0 here because
  // DocumentTypeStatusPerType and PhotoThresholdIsReadOnce both end with it set to 1.
  void TearDown() override {
    PMSetFirmVariant(0);
    PMResetDocumentTypeSettings();
    pmtest::LibraryTest::TearDown();
  }
};

// One fault at a time for each export. The same fault gets different codes: a NULL record is
// SS_ILLEGALDATA from AutoColorDetection and ColorRegistration, but SS_BADVALUE from DocumentType
// and MultiStream.
TEST_F(ColorExports, BadInputIsRefusedWithItsCodes) {
  // 192 bytes, the size of the 24-bit page. The 32-bit page would need 256, but its rows in the
  // table expect a refusal from the record alone.
  std::vector<uint8_t> buf(16 * 4 * 3);
  void *des = nullptr;
  NIDATA bw = colorPage(16, 4, NI_MODE_BW, 1), gray = colorPage(16, 4, NI_MODE_GRAY, 8), color = colorPage(16, 4, NI_MODE_RGB, 24),
         color32 = colorPage(16, 4, NI_MODE_RGBA, 32), gray16 = colorPage(16, 4, NI_MODE_GRAY, 16);
  struct Case {
    const char *name;
    ColorExport call;
    void *src;
    NIDATA *ni;
    long msg, status;
  } cases[] = {
      {"AutoColorDetection", AutoColorDetection, nullptr, &color, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"AutoColorDetection", AutoColorDetection, buf.data(), nullptr, ERR_BADVALUE, SS_ILLEGALDATA},
      {"AutoColorDetection", AutoColorDetection, buf.data(), &gray, ERR_BADVALUE, SS_COLORONLY},
      {"AutoColorDetection", AutoColorDetection, buf.data(), &color32, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"DocumentType", DocumentType, nullptr, &color, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"DocumentType", DocumentType, buf.data(), nullptr, ERR_BADVALUE, SS_BADVALUE},
      {"DocumentType", DocumentType, buf.data(), &bw, ERR_BADVALUE, SS_BADMODE},
      {"MultiStream", MultiStream, nullptr, &color, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"MultiStream", MultiStream, buf.data(), nullptr, ERR_BADVALUE, SS_BADVALUE},
      {"MultiStream", MultiStream, buf.data(), &bw, ERR_BADVALUE, SS_ILLEGALPARAM},
      {"MultiStream", MultiStream, buf.data(), &color32, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"MultiStream", MultiStream, buf.data(), &gray16, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"ColorRegistration", ColorRegistration, nullptr, &color, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"ColorRegistration", ColorRegistration, buf.data(), nullptr, ERR_BADVALUE, SS_ILLEGALDATA},
      {"ColorRegistration", ColorRegistration, buf.data(), &gray, ERR_BADVALUE, SS_COLORONLY},
  };
  for (const Case &c : cases) {
    long status = 1;
    EXPECT_EQ(c.call(c.src, &des, c.ni, nullptr, &status), c.msg) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(c.call(c.src, &des, c.ni, nullptr, nullptr), c.msg) << c.name;  // never written through NULL
  }
  long status = 1;
  // The table passes a valid pDes throughout, so this case stands apart: ColorRegistration needs
  // an output pointer and answers a NULL one as it does a missing source. AutoColorDetection
  // accepts NULL there and only decides.
  EXPECT_EQ(ColorRegistration(buf.data(), nullptr, &color, nullptr, &status), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(status, SS_ILLEGALINPUTBUFFER);
  // The sum covers the workers of all four exports, so a single run behind a refused call fails
  // the test.
  EXPECT_EQ(Rec().count("AutoColor") + Rec().count("dtDTDocumentType") + Rec().count("DoMultiStream") +
                Rec().count("DoColorRegistration"),
            0);
}

// Where faults meet, the first check in each export's order gives the codes:
// buffers, record, mode, depth, then the page.
TEST_F(ColorExports, RefusalsInTheirOrderWhereFaultsMeet) {
  // 256 bytes hold even the 32-bit page of 16 x 4, whose packed row is 64 bytes.
  std::vector<uint8_t> buf(16 * 4 * 4);
  // Sets the row length last, so a page can carry a wrong mode, depth and row at once.
  const auto page = [](uint8_t mode, uint8_t bits, uint32_t bytesPerLine) {
    NIDATA ni = colorPage(16, 4, mode, bits);
    ni.InImage.BytesPerLine = bytesPerLine;
    return ni;
  };
  // The packed row of the 16-pixel page is 16 bytes in 8-bit gray and 48 in 24-bit colour. So 47
  // is one byte short, while 20 and 52 carry four bytes of padding. grayShort combines gray mode,
  // 16 bits and a 2-byte row: ColorRegistration names the mode, MultiStream the depth, and neither
  // gets as far as the row.
  const NIDATA grayShort = page(NI_MODE_GRAY, 16, 2), bwOnColour = page(NI_MODE_BW, 24, 48),
               colour32Short = page(NI_MODE_RGB, 32, 2), colourShort = page(NI_MODE_RGB, 24, 47),
               fourOnColourShort = page(NI_MODE_RGBA, 24, 47), grayOnColourPadded = page(NI_MODE_GRAY, 24, 52),
               grayPadded = page(NI_MODE_GRAY, 8, 20);
  void *des = nullptr;
  // Has its own des column, because a missing output pointer is one of the faults combined here.
  // ColorRegistration reports it ahead of a bad record, whereas for MultiStream bwOnColour still
  // gets its mode code with a NULL pDes.
  struct Case {
    const char *name;
    ColorExport call;
    void *src;
    void **des;
    const NIDATA *ni;
    long msg, status;
  } cases[] = {
      {"AutoColorDetection", AutoColorDetection, nullptr, &des, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"AutoColorDetection", AutoColorDetection, buf.data(), nullptr, nullptr, ERR_BADVALUE, SS_ILLEGALDATA},
      {"AutoColorDetection", AutoColorDetection, buf.data(), &des, &grayShort, ERR_BADVALUE, SS_COLORONLY},
      {"AutoColorDetection", AutoColorDetection, buf.data(), &des, &colour32Short, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"AutoColorDetection", AutoColorDetection, buf.data(), nullptr, &colourShort, ERR_BADVALUE, SS_ILLEGALDATA},
      {"MultiStream", MultiStream, nullptr, &des, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"MultiStream", MultiStream, buf.data(), nullptr, nullptr, ERR_BADVALUE, SS_BADVALUE},
      {"MultiStream", MultiStream, buf.data(), nullptr, &bwOnColour, ERR_BADVALUE, SS_ILLEGALPARAM},
      {"MultiStream", MultiStream, buf.data(), &des, &grayShort, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"MultiStream", MultiStream, buf.data(), &des, &grayOnColourPadded, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"MultiStream", MultiStream, buf.data(), &des, &grayPadded, ERR_BADVALUE, SS_ILLEGALDATA},
      {"ColorRegistration", ColorRegistration, nullptr, nullptr, nullptr, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"ColorRegistration", ColorRegistration, buf.data(), nullptr, &grayShort, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"ColorRegistration", ColorRegistration, buf.data(), &des, nullptr, ERR_BADVALUE, SS_ILLEGALDATA},
      {"ColorRegistration", ColorRegistration, buf.data(), &des, &grayShort, ERR_BADVALUE, SS_COLORONLY},
      {"ColorRegistration", ColorRegistration, buf.data(), &des, &fourOnColourShort, ERR_BADVALUE, SS_BITSUNSUPPORTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The return code must not depend on whether the caller asked for a status.
    for (bool withStatus : {true, false}) {
      // Each call gets a fresh copy, so nothing an export writes into the record can reach the
      // next call or the shared const pages.
      NIDATA ni = c.ni ? *c.ni : NIDATA{};
      long status = 1;
      EXPECT_EQ(c.call(c.src, c.des, c.ni ? &ni : nullptr, nullptr, withStatus ? &status : nullptr), c.msg);
      // Without a status pointer the local variable is not handed over and keeps its 1.
      EXPECT_EQ(status, withStatus ? c.status : 1);
    }
  }
  // des is shared by all the rows and starts NULL, so this shows that no refusal handed out a
  // buffer.
  EXPECT_EQ(des, nullptr);
  EXPECT_EQ(Rec().count("AutoColor") + Rec().count("DoMultiStream") + Rec().count("DoColorRegistration"), 0);
}

// Records whose mode, depth, size or row length disagree never reach a worker.
TEST_F(ColorExports, PagesThatMisstateThemselvesAreRefused) {
  // Sized for the widest honest row in the table, 64 bytes over 4 lines. The huge sizes exist only
  // in the records, so a worker run on one of them would read far outside this buffer.
  std::vector<uint8_t> buf(16 * 4 * 4);
  // In the largest colour case 0x40000000 pixels at 3 bytes make a row of 0xC0000000, which agrees
  // with the width but is past the signed 32-bit range. MultiStream wants the packed row exactly:
  // for 8-bit gray of width 16 both 15 and 20 are refused.
  struct Case {
    const char *name;
    ColorExport call;
    uint8_t mode, bits;
    uint32_t width, lines, bytesPerLine;
    long status;
  } cases[] = {
      {"AutoColorDetection", AutoColorDetection, NI_MODE_RGBA, 24, 16, 4, 48, SS_BITSUNSUPPORTED},
      {"AutoColorDetection", AutoColorDetection, NI_MODE_ARGB, 24, 16, 4, 48, SS_BITSUNSUPPORTED},
      {"AutoColorDetection", AutoColorDetection, NI_MODE_RGB, 24, 16, 4, 47, SS_ILLEGALDATA},
      {"AutoColorDetection", AutoColorDetection, NI_MODE_RGB, 24, 0, 4, 48, SS_ILLEGALDATA},
      {"AutoColorDetection", AutoColorDetection, NI_MODE_RGB, 24, 0x40000000, 2, 0xC0000000u, SS_ILLEGALDATA},
      {"MultiStream", MultiStream, NI_MODE_GRAY, 24, 16, 4, 48, SS_BITSUNSUPPORTED},
      {"MultiStream", MultiStream, NI_MODE_RGB, 8, 16, 4, 16, SS_BITSUNSUPPORTED},
      {"MultiStream", MultiStream, NI_MODE_RGBA, 24, 16, 4, 48, SS_BITSUNSUPPORTED},
      {"MultiStream", MultiStream, NI_MODE_GRAY, 8, 16, 4, 15, SS_ILLEGALDATA},
      {"MultiStream", MultiStream, NI_MODE_GRAY, 8, 16, 4, 20, SS_ILLEGALDATA},
      {"MultiStream", MultiStream, NI_MODE_RGB, 24, 16, 4, 52, SS_ILLEGALDATA},
      {"MultiStream", MultiStream, NI_MODE_GRAY, 8, 16, 0, 16, SS_ILLEGALDATA},
      {"MultiStream", MultiStream, NI_MODE_GRAY, 8, 16, 0x80000000u, 16, SS_ILLEGALDATA},
      {"ColorRegistration", ColorRegistration, NI_MODE_RGB, 32, 16, 4, 64, SS_BITSUNSUPPORTED},
      {"ColorRegistration", ColorRegistration, NI_MODE_RGBA, 24, 16, 4, 48, SS_BITSUNSUPPORTED},
      {"ColorRegistration", ColorRegistration, NI_MODE_RGB, 24, 16, 4, 47, SS_ILLEGALDATA},
      {"ColorRegistration", ColorRegistration, NI_MODE_ARGB, 32, 16, 0, 64, SS_ILLEGALDATA},
  };
  for (const Case &c : cases) {
    // Export names repeat in the table, so a failure is identified by the whole record.
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode) + ", " + std::to_string(c.bits) +
                 " bits, " + std::to_string(c.width) + " x " + std::to_string(c.lines) + ", row " +
                 std::to_string(c.bytesPerLine));
    NIDATA ni = colorPage(c.width, c.lines, c.mode, c.bits);
    ni.InImage.BytesPerLine = c.bytesPerLine;
    void *des = nullptr;
    long status = 1;
    EXPECT_EQ(c.call(buf.data(), &des, &ni, nullptr, &status), ERR_BADVALUE);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(des, nullptr);
    // A refused call must leave the output size in the caller's record unfilled as well.
    EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 0u);
  }
  EXPECT_EQ(Rec().count("AutoColor") + Rec().count("DoMultiStream") + Rec().count("DoColorRegistration"), 0);
  // Padded rows are the worker's to read.
  NIDATA padded = colorPage(16, 4, NI_MODE_RGB, 24);
  // The packed row is 48 bytes, so each line ends in 4 bytes of padding. ColorRegistration accepts
  // the same 52 that MultiStream refuses above.
  padded.InImage.BytesPerLine = 52;
  std::vector<uint8_t> page(52 * 4);
  void *des = nullptr;
  long status = 1;
  EXPECT_EQ(ColorRegistration(page.data(), &des, &padded, nullptr, &status), 0);
  // The count was zero just before, so this one run belongs to the padded page.
  EXPECT_EQ(Rec().count("DoColorRegistration"), 1);
}

TEST_F(ColorExports, AutoColorCopiesAColourPageAndDecidesWithoutABuffer) {
  NIDATA ni = colorPage(10, 3, NI_MODE_RGB, 24);
  // Ten pixels take 30 bytes, so each row has 2 bytes of padding. The copy is compared over all 96
  // bytes, padding included.
  ni.InImage.BytesPerLine = 32;
  ni.OutImage.ACThreshold = 40;
  std::vector<uint8_t> src(32 * 3);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
  // The 4 extra bytes of 0xEE lie behind the page and reveal a copy that runs too far.
  std::vector<uint8_t> out(src.size() + 4, 0xEE);
  void *des = out.data();
  long status = 0;
  EXPECT_EQ(AutoColorDetection(src.data(), &des, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, SS_ISCOLOR);
  EXPECT_EQ(0, memcmp(out.data(), src.data(), src.size()));
  EXPECT_EQ(out[src.size()], 0xEE);  // Line x BytesPerLine bytes, no more
  EXPECT_EQ(Rec().autoColor.at(0).threshold, 40);
  EXPECT_EQ(Rec().autoColor.at(0).dst, out.data());
  // Decision only: pDes NULL and *pDes NULL.
  EXPECT_EQ(AutoColorDetection(src.data(), nullptr, &ni, nullptr, nullptr), 0);
  void *none = nullptr;
  EXPECT_EQ(AutoColorDetection(src.data(), &none, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, SS_ISCOLOR);
  // Deciding without a buffer must not allocate one for the caller.
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(Rec().autoColor.at(1).dst, nullptr);
  EXPECT_EQ(Rec().autoColor.at(2).dst, nullptr);
}

// Asks for compressed black-and-white output with a worker set to run its G4 step. The export has
// to pass the worker a record with compression off, and still leave the caller's own setting at 1.
TEST_F(ColorExports, AutoColorNeverHandsTheCallersBufferToTheG4Step) {
  NIDATA ni = colorPage(20, 4, NI_MODE_RGB, 24);
  ni.OutImage.OutMode = NI_MODE_BW;
  ni.OutImage.BW.Compression = 1;
  std::vector<uint8_t> src(60 * 4, 0x80);
  // A heap block of its own: if the call released it, the read of buffer[0] and the final free
  // would both be errors ASan reports.
  uint8_t *buffer = static_cast<uint8_t *>(malloc(60 * 4));
  void *des = buffer;
  // The page must count as not colour, and the worker must be willing to run the G4 step, or its
  // absence below would prove nothing.
  Rec().autoColorStatus = SS_NOTCOLOR;
  Rec().autoColorRunsG4 = true;
  long status = 0;
  EXPECT_EQ(AutoColorDetection(src.data(), &des, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, SS_NOTCOLOR);
  EXPECT_EQ(Rec().count("G4 step"), 0);
  EXPECT_EQ(pmtest::field(Rec().autoColor.at(0).record.OutImage.BW.Compression), 0);
  // The output is written into the caller's buffer, and the pointer is not exchanged for another
  // block.
  EXPECT_EQ(des, buffer);
  EXPECT_EQ(buffer[0], 0);  // the uncompressed conversion is there (ASan: the buffer is alive)
  EXPECT_EQ(pmtest::field(ni.OutImage.BW.Compression), 1);  // the caller's record keeps its request
  // 20 pixels at one bit round up to 3 bytes, and the reported width is that of the full bytes: 3
  // x 8 = 24.
  EXPECT_EQ(pmtest::field(ni.OutImage.BW.BytesPerLine), 3);
  EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 24u);
  EXPECT_EQ(pmtest::field(ni.OutImage.ImageHeight), 4u);
  free(buffer);
}

TEST_F(ColorExports, AutoColorReportsAFailedWorkerAsNotAvailable) {
  NIDATA ni = colorPage(8, 2, NI_MODE_RGB, 24);
  std::vector<uint8_t> src(24 * 2);
  // The first row's worker names its own status, which is passed on. The second fails with status
  // 0, which becomes SS_FAIL so that a failure does not look like success. Both return
  // ERR_NOTAVAILABLE, even where the worker said ERR_LOWMEMORY.
  const struct {
    long result, workerStatus, status;
  } rows[] = {{ERR_LOWMEMORY, SS_LOWMEMORY, SS_LOWMEMORY}, {ERR_NOTAVAILABLE, 0, SS_FAIL}};
  for (const auto &r : rows) {
    Rec().autoColorResult = r.result;
    Rec().autoColorStatus = r.workerStatus;
    long status = 0;
    EXPECT_EQ(AutoColorDetection(src.data(), nullptr, &ni, nullptr, &status), ERR_NOTAVAILABLE);
    EXPECT_EQ(status, r.status);
  }
}

// The colour decision holds hue, saturation and value of every pixel (6 bytes
// a pixel): a 24-bit page past about 2 GB is refused before the detector
// runs. The document type measures the page at about 50 dpi beside a mask of
// a byte a pixel, never more than the page. The source is mapped, never touched.
long colourDecision(void *src, NIDATA *ni, long *status) {
  // pDes is NULL, so only the decision's own memory matters and no output page is needed.
  return AutoColorDetection(src, nullptr, ni, nullptr, status);
}
long documentType(void *src, NIDATA *ni, long *status) { return DocumentType(src, nullptr, ni, nullptr, status); }
size_t colourDecisions() { return Rec().autoColor.size(); }
size_t documentTypes() { return Rec().docType.size(); }

// At 6 bytes a pixel, 32768 x 32768 is 2^30 pixels and needs 6 GB, which is refused. 16384 x 32768
// is half of that, 3 GB, and runs. The gray page has almost 2^32 pixels, yet the document type
// still accepts it.
TEST_F(ColorExports, PagesPastTheWorkingMemoryAreRefused) {
  const struct {
    const char *name;
    long (*run)(void *src, NIDATA *ni, long *status);
    // Counts the recorded runs of the row's own export, so one loop can check both.
    size_t (*runs)();
    uint8_t mode, bits;
    uint32_t width, lines;
    bool refused;
  } rows[] = {
      {"colour decision 1 x 2^30", colourDecision, colourDecisions, NI_MODE_RGB, 24, 1, 1u << 30, true},
      {"colour decision 32768 x 32768", colourDecision, colourDecisions, NI_MODE_RGB, 24, 32768, 32768, true},
      {"colour decision 16384 x 32768", colourDecision, colourDecisions, NI_MODE_RGB, 24, 16384, 32768, false},
      {"document type gray 65535 x 65535", documentType, documentTypes, NI_MODE_GRAY, 8, 65535, 65535, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // Cleared for each row, so the expected count is exactly 0 or 1.
    Rec().autoColor.clear();
    Rec().docType.clear();
    NIDATA ni = colorPage(r.width, r.lines, r.mode, r.bits);
    // Multiplied in 64 bits, because the gray page alone comes close to 4 GB and a larger row
    // would wrap in 32.
    pmtest::MappedPage mapped(uint64_t(ni.InImage.BytesPerLine) * r.lines);
    // A 32-bit process has no room for these pages: no caller can hand them over there.
    if (!mapped.data() && sizeof(void *) < 8) continue;
    ASSERT_NE(mapped.data(), nullptr);
    long status = 1;
    const long msg = r.run(mapped.data(), &ni, &status);
    EXPECT_EQ(r.runs(), r.refused ? 0u : 1u);
    if (r.refused) {
      EXPECT_EQ(msg, ERR_LOWMEMORY);
      EXPECT_EQ(status, SS_LOWMEMORY);
    } else {
      // Shows only that the memory check let the page through; the detector's other answers are
      // left open.
      EXPECT_NE(msg, ERR_LOWMEMORY);
    }
  }
}

TEST_F(ColorExports, DocumentTypeWorksInsideTheEdgeMargins) {
  // 24-bit page, image at x 16, y 8, margins left 4, top 2, right 6, bottom 3.
  NIDATA ni = colorPage(40, 20, NI_MODE_RGB, 24);
  ni.InImage.x = 16;
  ni.InImage.y = 8;
  ni.InImage.BytesPerLine = 200;
  ni.OutImage.Edge = NIEDGE{4, 2, 6, 3};
  // 28 lines: the 8 above the image plus its own 20.
  std::vector<uint8_t> buf(200 * 28);
  Rec().docTypeType = 1;
  long status = 0;
  EXPECT_EQ(DocumentType(buf.data(), nullptr, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, SS_DOCTYPE_TEXT);
  ASSERT_EQ(Rec().docType.size(), 1u);
  const pmtest::DocTypeCall &c = Rec().docType[0];
  // The start skips 8 + 2 lines of 200 bytes, then 16 pixels of offset (48 bytes) and 4 of left
  // margin (12 bytes). The size left is 40 - 4 - 6 = 30 by 20 - 2 - 3 = 15.
  EXPECT_EQ(c.src, buf.data() + (8 + 2) * 200 + 48 + 12);
  EXPECT_EQ(c.width, 30);
  EXPECT_EQ(c.height, 15);
  EXPECT_EQ(c.bytesPerLine, 200);
  EXPECT_EQ(c.channelSeq, CS_RGB);
  // Margins covering the width: no detection, status unchanged.
  ni.OutImage.Edge = NIEDGE{20, 0, 20, 0};
  // Margins of 20 + 20 use up the whole width of 40. Starting from 5 shows that the export itself
  // writes the 0.
  status = 5;
  EXPECT_EQ(DocumentType(buf.data(), nullptr, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Rec().docType.size(), 1u);
}

// Types 3 and 4 both count as mixed. The firm variant reports only photo, so types 1 and 3 end
// with status 0 there. A failed detector's status is kept, or replaced by SS_FAIL if it is 0.
TEST_F(ColorExports, DocumentTypeStatusPerType) {
  NIDATA ni = colorPage(16, 8, NI_MODE_GRAY, 8);
  std::vector<uint8_t> buf(16 * 8);
  const struct {
    bool firm;
    long type, result, workerStatus, msg, status;
  } rows[] = {{false, 0, 0, 0, 0, 0},
              {false, 1, 0, 0, 0, SS_DOCTYPE_TEXT},
              {false, 2, 0, 0, 0, SS_DOCTYPE_PHOTO},
              {false, 3, 0, 0, 0, SS_DOCTYPE_MIXED},
              {false, 4, 0, 0, 0, SS_DOCTYPE_MIXED},
              {false, 1, ERR_BADVALUE, SS_ILLEGALDATA, ERR_BADVALUE, SS_ILLEGALDATA},
              {false, 0, ERR_NOTAVAILABLE, 0, ERR_NOTAVAILABLE, SS_FAIL},
              {true, 2, 0, 0, 0, SS_DOCTYPE_PHOTO},
              {true, 1, 0, 0, 0, 0},
              {true, 3, 0, 0, 0, 0}};
  for (const auto &r : rows) {
    PMSetFirmVariant(r.firm ? 1 : 0);
    Rec().docTypeType = r.type;
    Rec().docTypeResult = r.result;
    Rec().docTypeStatus = r.workerStatus;
    long status = 9;
    EXPECT_EQ(DocumentType(buf.data(), nullptr, &ni, nullptr, &status), r.msg) << r.type;
    EXPECT_EQ(status, r.status) << r.firm << " " << r.type;
    EXPECT_EQ(Rec().docType.back().name, r.firm ? "dtDTDocumentType_Halvern" : "dtDTDocumentType");
  }
  // The last row ran the firm variant with no settings written by this test, so the default
  // threshold reached the detector.
  EXPECT_EQ(Rec().docType.back().photoThreshold, 68);
}

// Records whose depth, size or row length misstate the page are refused
// before the detector; row length 0 stands for the packed row.
TEST_F(ColorExports, DocumentTypeRefusesPagesThatMisstateThemselves) {
  std::vector<uint8_t> buf(16 * 8 * 4);
  const struct {
    const char *name;
    uint8_t mode, bits;
    uint32_t width, bytesPerLine;
    long msg, status;  // status 9: the detector ran
  } rows[] = {{"gray mode on colour pixels", NI_MODE_GRAY, 24, 16, 48, ERR_BADVALUE, SS_BITSUNSUPPORTED},
              {"colour mode on 32 bits", NI_MODE_RGB, 32, 16, 64, ERR_BADVALUE, SS_BITSUNSUPPORTED},
              {"four-channel mode on 24 bits", NI_MODE_RGBA, 24, 16, 48, ERR_BADVALUE, SS_BITSUNSUPPORTED},
              {"no pixels", NI_MODE_GRAY, 8, 0, 16, ERR_BADVALUE, SS_ILLEGALDATA},
              {"rows 2 GB apart", NI_MODE_GRAY, 8, 16, 0x7FFFFFFF, ERR_BADVALUE, SS_ILLEGALDATA},
              {"row length short of the pixels", NI_MODE_GRAY, 8, 16, 15, ERR_BADVALUE, SS_ILLEGALDATA},
              {"row length 0", NI_MODE_GRAY, 8, 16, 0, 0, 9}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    NIDATA ni = colorPage(r.width, 8, r.mode, r.bits);
    ni.InImage.BytesPerLine = r.bytesPerLine;
    // Runs add up over the rows, so each row is compared with the count before its own call.
    const size_t runs = Rec().docType.size();
    // Type 0 has no status of its own, so the detector's 9 comes through to the caller and marks
    // the row where it ran.
    Rec().docTypeType = 0;
    Rec().docTypeResult = 0;
    Rec().docTypeStatus = 9;
    long status = 1;
    EXPECT_EQ(DocumentType(buf.data(), nullptr, &ni, nullptr, &status), r.msg);
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(Rec().docType.size(), runs + (r.msg == 0 ? 1 : 0));
  }
}

// The threshold is taken from the settings at the first firm-variant call and then held until
// PMResetDocumentTypeSettings.
TEST_F(ColorExports, PhotoThresholdIsReadOnce) {
  NIDATA ni = colorPage(16, 8, NI_MODE_GRAY, 8);
  std::vector<uint8_t> buf(16 * 8);
  PMSetFirmVariant(1);
  // 300 is not accepted and the threshold stays at 68, but the settings still count as read.
  writeIni("[Pixmend]\nDTHALVERNPhotoThreshold=300\n");
  EXPECT_EQ(DocumentType(buf.data(), nullptr, &ni, nullptr, nullptr), 0);
  EXPECT_EQ(PMDocumentTypePhotoThreshold(), 68);
  writeIni("[Pixmend]\nDTHALVERNPhotoThreshold=90\n");
  EXPECT_EQ(DocumentType(buf.data(), nullptr, &ni, nullptr, nullptr), 0);
  EXPECT_EQ(PMDocumentTypePhotoThreshold(), 68);  // not read again
  // Without this reset the 90 already in the file would go unnoticed.
  PMResetDocumentTypeSettings();
  EXPECT_EQ(DocumentType(buf.data(), nullptr, &ni, nullptr, nullptr), 0);
  EXPECT_EQ(PMDocumentTypePhotoThreshold(), 90);
  EXPECT_EQ(Rec().docType.back().photoThreshold, 90);
}

// On success the status carries the number of streams: a colour page gives 2 with OutMode 3 and 1
// with OutMode 2.
TEST_F(ColorExports, MultiStreamCountsTheStreams) {
  std::vector<uint8_t> buf(16 * 4 * 3);
  const struct {
    uint8_t mode, bits;
    uint16_t outMode;
    long status;
  } rows[] = {{NI_MODE_RGB, 24, 3, 2}, {NI_MODE_RGB, 24, 2, 1}, {NI_MODE_GRAY, 8, 1, 1}};
  for (const auto &r : rows) {
    NIDATA ni = colorPage(16, 4, r.mode, r.bits);
    ni.OutImage.OutMode = r.outMode;
    long status = 0;
    EXPECT_EQ(MultiStream(buf.data(), nullptr, &ni, nullptr, &status), 0);
    EXPECT_EQ(status, r.status);
    // The worker gets the caller's own record, not a copy, so what it writes there reaches the
    // caller.
    EXPECT_EQ(Rec().multiStreamNi, &ni);
  }
  NIDATA ni = colorPage(16, 4, NI_MODE_RGB, 24);
  // A failing worker's code and status both come back unchanged, unlike AutoColorDetection, which
  // replaces the code.
  Rec().multiStreamResult = ERR_BADVALUE;
  Rec().multiStreamStatus = SS_BUFFEROVERWRITE;
  long status = 0;
  EXPECT_EQ(MultiStream(buf.data(), nullptr, &ni, nullptr, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_BUFFEROVERWRITE);
}

TEST_F(ColorExports, ColorRegistrationHandsOnTheOutputPointer) {
  NIDATA ni = colorPage(16, 4, NI_MODE_RGB, 24);
  std::vector<uint8_t> buf(16 * 4 * 3);
  void *des = nullptr;
  long status = 1;
  EXPECT_EQ(ColorRegistration(buf.data(), &des, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  // The address of the caller's pointer goes to the worker, which can therefore set the pointer
  // itself.
  EXPECT_EQ(Rec().registrationDes, reinterpret_cast<uint8_t **>(&des));
  EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 16u);
  Rec().registrationResult = ERR_LOWMEMORY;
  Rec().registrationStatus = SS_LOWMEMORY;
  EXPECT_EQ(ColorRegistration(buf.data(), &des, &ni, nullptr, &status), ERR_LOWMEMORY);
  EXPECT_EQ(status, SS_LOWMEMORY);
}

}  // namespace
