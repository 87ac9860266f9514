/*
 * Tests the job stream by sending it to a temporary file and reading that file back, either byte
 * for byte or through the stream parser. The fixture resets the shared job state and the paper
 * list before each test, because the functions under test keep their byte counts and the reference
 * page header in globals. Parameterised cases start from one plain A4 header or page, change a few
 * fields and compare the start block lines or the page header bytes. Tests that parse a stream
 * send the close block first, so that the parser is given a finished job.
 */
#include "job_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>

#include "driver_feature.h"
#include "filter_support/filter_run.h"
#include "job_state.h"
#include "paper.h"
#include "port_output.h"
#include "qvgdi_stream.h"

namespace {

// A4 in points at 600 dpi, one copy, all other fields zero. The cases below rely on those zeros:
// no duplex, tray 0, media type 0 and no chosen timeout.
cups_page_header2_t BaseHeader() {
  cups_page_header2_t h;
  memset(&h, 0, sizeof h);
  h.PageSize[0] = 595;
  h.PageSize[1] = 842;
  h.HWResolution[0] = h.HWResolution[1] = 600;
  h.NumCopies = 1;
  return h;
}

// Collects what the job stream functions send to the printer.
class JobStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetJobState();
    ResetPaperList();
    // Enables each paper row, so that the expected paper codes do not depend on which rows a reset
    // leaves enabled.
    for (PAPERFORMAT& row : gPaperFormat) row.enable = 1;
    // Mode w+ empties an existing file, which lets a test call SetUp again for a fresh stream.
    out_ = fopen(dir_.File("printer").c_str(), "w+b");
    ASSERT_TRUE(out_);
    SetPrinterOutput(out_);
  }
  void TearDown() override {
    // The output is detached before the file is closed, so the global never refers to a closed
    // stream. out_ is null when SetUp could not open the file.
    SetPrinterOutput(nullptr);
    if (out_) fclose(out_);
  }
  std::vector<uint8_t> Sent() {
    // The file is read back by its path, so bytes still in the stdio buffer would be missing
    // without this flush.
    fflush(out_);
    return ReadFileBytes(dir_.File("printer"));
  }
  // The header is taken by value: the start call may clear Duplex in it, and that change stays in
  // this copy.
  void Start(cups_page_header2_t h, const BYTE feature[2], DWORD driverFeature,
             const StartJobText* text = nullptr, BOOL collate = FALSE) {
    // Both account texts are empty here, so the default job has no USERNAME or ACCTPASS line.
    StartJobText t{"queue", "alice", "report.pdf", "", "2nd floor", "1.2.3", "", "",
                   "usb://Norvex/QZ58"};
    PJL_WriteStartJobCmd(&h, 1, text ? *text : t, collate, feature, driverFeature);
  }
  QvgdiJob Parse() {
    QvgdiJob job;
    std::string error;
    // A parse error is recorded but does not end the test, so the checks after it still run on
    // whatever the parser filled in.
    EXPECT_TRUE(ParseQvgdiStream(Sent(), &job, &error)) << error;
    return job;
  }
  TempDir dir_;
  FILE* out_ = nullptr;
  const BYTE noFeature_[2] = {0, 0};
};

TEST_F(JobStream, StartBlockLinesInOrder) {
  Start(BaseHeader(), noFeature_, 0);
  PJL_WriteCloseJobCmd(&ginheader_bak, 0);
  QvgdiJob job = Parse();
  ASSERT_TRUE(job.hasStartBlock);
  // Regular expressions, because the tick, the host name, the date and the time differ from run to
  // run. The zero header fields show up as their defaults: timeout 300 and density 0 + 1 = 1.
  const char* expect[] = {
      "@PJL", R"(@PJL JOB NAME="\d+")", "@PJL SET TIMEOUT=300",
      "@PJL COMMENT Filter Version,1.2.3", "@PJL COMMENT report.pdf", "@PJL COMMENT alice",
      "@PJL COMMENT .*", "@PJL COMMENT queue", "@PJL COMMENT usb://Norvex/QZ58", "@PJL COMMENT ",
      R"(@PJL COMMENT \d{4}/\d\d/\d\d)", R"(@PJL COMMENT \d\d:\d\d:\d\d:00)",
      "@PJL COMMENT JBIG,00, 8", "@PJL COMMENT Copies,1", "@PJL COMMENT 2nd floor",
      R"(@PJL SET JOBNAME="alice:report.pdf")", "@PJL SET ECONOMODE=OFF", "@PJL SET DENSITY=1",
      "@PJL SET AUTOSELECT=OFF", "@PJL SET DUPLEX=OFF", "@PJL SET DUPLEXTYPE=BOOKLET",
      "@PJL SET RESOLUTION=600", "@PJL SET RET=OFF", "@PJL SET BITSPERPIXEL=1",
      "@PJL SET COPIES=1", "@PJL SET MEDIASOURCE=TRAY1", "@PJL SET JUSTIFIED=LEFT",
      "@PJL SET MIRROR=OFF", "@PJL SET MARGINS=NORMAL", "@PJL SET BIDICOMM=OFF",
      "@PJL SET ORIENTATION=PORTRAIT", "@PJL ENTER LANGUAGE=QVGDI"};
  // Must stop the test on a mismatch, since the loop below indexes expect by the number of lines
  // received.
  ASSERT_EQ(job.pjlLines.size(), sizeof expect / sizeof expect[0]);
  for (size_t i = 0; i < job.pjlLines.size(); ++i)
    EXPECT_TRUE(std::regex_match(job.pjlLines[i], std::regex(expect[i])))
        << i << ": " << job.pjlLines[i];
  // All bytes went through the counting helper, so the counter has to equal the file size.
  EXPECT_EQ(count_bytes.load(), Sent().size());
}

// One change to the plain job and its effect on the start block. A null setup leaves the header as
// it is. The entries of present are whole lines; those of absent are line beginnings, so they rule
// out a setting with any value.
struct LineCase {
  const char* name;
  void (*setup)(cups_page_header2_t*);
  BYTE feature0, feature1;
  DWORD driverFeature;
  BOOL collate;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// GoogleTest finds this by argument type and shows the case name in messages instead of the raw
// bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class StartBlockLines : public JobStream, public ::testing::WithParamInterface<LineCase> {};

TEST_P(StartBlockLines, FollowHeaderCapabilityAndFeatures) {
  const LineCase& c = GetParam();
  cups_page_header2_t h = BaseHeader();
  if (c.setup) c.setup(&h);
  const BYTE feature[2] = {c.feature0, c.feature1};
  Start(h, feature, c.driverFeature, nullptr, c.collate);
  PJL_WriteCloseJobCmd(&ginheader_bak, 0);
  QvgdiJob job = Parse();
  for (const std::string& line : c.present) EXPECT_TRUE(job.HasLine(line)) << line;
  // rfind with position 0 can match only at the start of the line, so a result of 0 means the line
  // begins with the prefix.
  for (const std::string& prefix : c.absent)
    for (const std::string& line : job.pjlLines) EXPECT_NE(line.rfind(prefix, 0), 0u) << line;
}

// Cases that share an input show which condition decides. The two toner cases set the same header
// field and differ only in CAP1_SW_TONERSAVE; the two copies cases send 3 or 1 depending on who
// makes the copies; and the RET cases show CAP1_1200 turning RET off although cupsInteger[8] is 2
// in both.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartBlockLines,
    ::testing::Values(
        LineCase{"Timeout", [](cups_page_header2_t* h) { h->cupsInteger[6] = 60; }, 0, 0, 0, FALSE,
                 {"@PJL SET TIMEOUT=60"}, {}},
        LineCase{"TonerSave", [](cups_page_header2_t* h) { h->cupsInteger[0] = 1; }, 0, 0, 0, FALSE,
                 {"@PJL SET ECONOMODE=ON"}, {}},
        LineCase{"SoftwareTonerSave", [](cups_page_header2_t* h) { h->cupsInteger[0] = 1; }, 0,
                 CAP1_SW_TONERSAVE, 0, FALSE, {"@PJL SET ECONOMODE=OFF"}, {}},
        LineCase{"DensityTrayDuplex",
                 [](cups_page_header2_t* h) {
                   // Density is sent one higher than the field, so 3 must give 4.
                   h->cupsInteger[11] = 3;
                   // 250 is the position that stands for automatic tray choice, here and in the
                   // page header cases.
                   h->MediaPosition = 250;
                   h->Duplex = CUPS_TRUE;
                   h->Tumble = CUPS_TRUE;
                   h->Orientation = CUPS_ORIENT_90;
                 },
                 0, 0, 0, FALSE,
                 {"@PJL SET DENSITY=4", "@PJL SET AUTOSELECT=ON", "@PJL SET DUPLEX=ON",
                  "@PJL SET DUPLEXTYPE=CALENDAR", "@PJL SET ORIENTATION=LANDSCAPE"},
                 {}},
        LineCase{"TrueHighResolution", [](cups_page_header2_t* h) { h->HWResolution[0] = 1200; }, 0,
                 CAP1_1200, 0, FALSE, {"@PJL SET RESOLUTION=1200"}, {}},
        LineCase{"LowResolutionStays600", [](cups_page_header2_t* h) { h->HWResolution[0] = 300; },
                 0, CAP1_1200, 0, FALSE, {"@PJL SET RESOLUTION=600"}, {}},
        LineCase{"RetAndTwoBit", [](cups_page_header2_t* h) { h->cupsInteger[8] = 2; },
                 CAP0_TWO_BIT_600, CAP1_600_RET, 0, FALSE,
                 {"@PJL SET RET=ON", "@PJL SET BITSPERPIXEL=2"}, {}},
        LineCase{"RetNotWithTrue1200", [](cups_page_header2_t* h) { h->cupsInteger[8] = 2; }, 0,
                 CAP1_600_RET | CAP1_1200, 0, FALSE, {"@PJL SET RET=OFF"}, {}},
        LineCase{"EncryptionAndImpr", nullptr, CAP0_IMPR, CAP1_SSL, 0, FALSE,
                 {"@PJL SET ENCRYPTION = SSL", "@PJL SET IMPR=1"}, {}},
        LineCase{"ChipVariantJbigOptions", nullptr, 0, 0, DF_CHIP_VARIANT, FALSE,
                 {"@PJL COMMENT JBIG,00,64"}, {}},
        LineCase{"UncollatedCopies", [](cups_page_header2_t* h) { h->NumCopies = 3; }, 0, 0, 0,
                 FALSE, {"@PJL SET COPIES=3", "@PJL COMMENT Copies,3"}, {}},
        LineCase{"CopiesMadeByTheFilter", [](cups_page_header2_t* h) { h->NumCopies = 3; }, 0, 0,
                 0, TRUE, {"@PJL SET COPIES=1"}, {}},
        // The header's Collate without copies made by the filter: the
        // printer makes them all.
        LineCase{"HeaderCollateLeavesCopiesToThePrinter",
                 [](cups_page_header2_t* h) {
                   h->NumCopies = 3;
                   h->Collate = CUPS_TRUE;
                 },
                 0, 0, 0, FALSE, {"@PJL SET COPIES=3"}, {}},
        LineCase{"NoAccountingLines", nullptr, 0, 0, 0, FALSE, {},
                 {"@PJL SET FAUTHCODE", "@PJL SET ORDERNO", "@PJL SET NOTIFYURL",
                  "@PJL SET USERNAME", "@PJL SET ACCTPASS", "@PJL SET ENCRYPTION",
                  "@PJL SET IMPR"}},
        LineCase{"AccountingCodes", nullptr, 0, 0, DF_ACCOUNTING_CODES, FALSE,
                 {"@PJL SET FAUTHCODE=QVAUTH00000000000000", "@PJL SET ORDERNO=QVORDER0000000000000",
                  "@PJL SET USERNAME=\"QVAUTH00000000000000\"",
                  "@PJL SET ACCTPASS=\"QVORDER0000000000000\""},
                 {}},
        // Without a job file the tool's five lines are empty and duplex is off.
        LineCase{"AccountingToolWithoutJobFile", [](cups_page_header2_t* h) { h->Duplex = CUPS_TRUE; },
                 0, 0, DF_ACCOUNTING_TOOL, FALSE,
                 {"@PJL SET FAUTHCODE=\"\"", "@PJL SET USERNAME=\"\"", "@PJL SET ACCTPASS=\"\"",
                  "@PJL SET NOTIFYURL=\"\"", "@PJL SET CHECKAUTHCODEURL=\"\"",
                  "@PJL SET DUPLEX=ON"},
                 {}}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

TEST_F(JobStream, AccountFromTheDialogIsSent) {
  // The driver features are 0, so the two expected lines can come only from AccountName and
  // AccountPwd. The quote inside the password must disappear, or it would end the quoted value
  // early.
  StartJobText t{"q", "u", "d", "", "", "", "acc01", "pw\"x", ""};
  Start(BaseHeader(), noFeature_, 0, &t);
  PJL_WriteCloseJobCmd(&ginheader_bak, 0);
  QvgdiJob job = Parse();
  EXPECT_TRUE(job.HasLine("@PJL SET USERNAME=\"acc01\""));
  EXPECT_TRUE(job.HasLine("@PJL SET ACCTPASS=\"pwx\""));
}

// Job texts cannot add PJL lines, close a quoted value or leave the buffer.
TEST_F(JobStream, JobTextsCannotInjectCommands) {
  // Each text tries a line end, a quote or an escape byte in front of a command of its own.
  StartJobText t{"q\r\n@PJL SET A=1", "bob\n@PJL SET B=2", "x\"\r\n@PJL SET COPIES=99\x1b", "",
                 "loc\r@PJL EOJ", "v\n", "name\"\n@PJL X", "", "usb://x\r\n@PJL RDYMSG"};
  cups_page_header2_t h = BaseHeader();
  Start(h, noFeature_, 0, &t);
  PJL_WriteCloseJobCmd(&ginheader_bak, 0);
  QvgdiJob job = Parse();
  // The command words stay in the texts, but with the line ends gone they are glued to what stands
  // before them. Only a line that begins with one of them would be a command, so only beginnings
  // are checked.
  for (const std::string& line : job.pjlLines) {
    for (const char* bad : {"@PJL SET A=", "@PJL SET B=", "@PJL SET COPIES=99", "@PJL EOJ",
                            "@PJL RDYMSG", "@PJL X"})
      EXPECT_NE(line.rfind(bad, 0), 0u) << line;
  }
  // The user text loses its line feed and the document name its quote, line end and escape byte,
  // which leaves both on one line inside one pair of quotes.
  EXPECT_TRUE(job.HasLine("@PJL SET JOBNAME=\"bob@PJL SET B=2:x@PJL SET COPIES=99\""));
  EXPECT_TRUE(job.HasLine("@PJL SET USERNAME=\"name@PJL X\""));
}

TEST_F(JobStream, LongTextsAreShortenedToTheBuffer) {
  std::string big(5000, 'w');
  StartJobText t{big.c_str(), big.c_str(), big.c_str(), "", big.c_str(), big.c_str(),
                 big.c_str(), big.c_str(), big.c_str()};
  // All capability bits and the accounting features are on, so the optional lines take up room as
  // well and the texts have to shrink more.
  const BYTE all[2] = {0xFF, 0xFF};
  Start(BaseHeader(), all, DF_ACCOUNTING_CODES | DF_ACCOUNTING_TOOL | DF_CHIP_VARIANT, &t);
  // Nothing but the preamble, its padding and the start block has been sent yet, so taking off the
  // first two leaves the size of the block.
  uint64_t startBlock = count_bytes.load() - DrvCancelStrLen - kPreamblePadding;
  EXPECT_LE(startBlock, kStartBlockSize);
  PJL_WriteCloseJobCmd(&ginheader_bak, 0);
  QvgdiJob job = Parse();
  // The last line and a late optional one must still be there, which shows that the texts were
  // shortened and the block was not cut at its end.
  EXPECT_EQ(job.pjlLines.back(), "@PJL ENTER LANGUAGE=QVGDI");
  EXPECT_TRUE(job.HasLine("@PJL SET ENCRYPTION = SSL"));
}

TEST_F(JobStream, JobWithoutPagesGetsTheCloseBlockOnly) {
  // No start call is made, so the stream is 17 bytes of end-of-job string and 39 bytes of close
  // text. These 56 bytes are far from a 512-byte boundary, and no alignment line is expected.
  PJL_WriteCloseJobCmd(&ginheader_bak, 0);
  std::vector<uint8_t> sent = Sent();
  std::string expect = std::string(EndOfJobStr, EndOfJobStrLen) + "@PJL SET TIMEOUT=5\r\n@PJL EOJ\r\n" +
                       UELStr;
  EXPECT_EQ(std::string(sent.begin(), sent.end()), expect);
  QvgdiJob job = Parse();
  EXPECT_FALSE(job.hasStartBlock);
  EXPECT_EQ(count_bytes.load(), sent.size());
}

TEST_F(JobStream, CancelledCloseBlock) {
  PJL_WriteCloseJobCmd(&ginheader_bak, 1);
  std::vector<uint8_t> sent = Sent();
  // Cancelling shows up twice: as a HOST_CANCEL line before EOJ, and as the complete second cancel
  // string after the closing UEL.
  std::string expect = std::string(EndOfJobStr, EndOfJobStrLen) +
                       "@PJL SET TIMEOUT=5\r\n@PJL HOST_CANCEL\r\n@PJL EOJ\r\n" + UELStr +
                       std::string(DrvCancelStr2, DrvCancelStr2Len);
  EXPECT_EQ(std::string(sent.begin(), sent.end()), expect);
  EXPECT_TRUE(Parse().hostCancel);
}

// A raw page of `rows` one-byte rows is sized so that the job before the
// close text ends `offset` bytes short of a 512-byte boundary.
TEST_F(JobStream, CloseBlockNeverEndsOnA512ByteBoundary) {
  for (int cancel : {0, 1}) {
    // Offset 0 would end the job exactly on a boundary, 1 ends it just past one, and 511 one byte
    // before the next.
    for (int offset : {0, 1, 511}) {
      SCOPED_TRACE(testing::Message() << "cancel " << cancel << " offset " << offset);
      // The fixture is set up once per test, so each round renews it by hand to get an empty file
      // and zero counters.
      TearDown();
      SetUp();
      const BYTE raw[2] = {CAP0_RAW_DATA, 0};
      Start(BaseHeader(), raw, 0);
      // 39 is the timeout line (20 bytes), the EOJ line (10) and the closing UEL (9). A cancelled
      // job adds the 18-byte HOST_CANCEL line and the second cancel string.
      const uint64_t closeText = cancel ? 39 + 18 + DrvCancelStr2Len : 39;
      // Taken from the counter, because the start block's length changes with the tick and the
      // host name.
      uint64_t before = count_bytes.load() + kPageRecordPrefix + EndOfJobStrLen + closeText;
      // The first term fills up to the next boundary, and its outer remainder turns a full 512
      // into 0. With before = 1000 it gives 24, so 536 rows end the job at 1536. The added 512
      // keeps the boundary and ensures that the page is never empty.
      uint64_t rows = (512 - before % 512) % 512 + 512 + static_cast<uint64_t>(offset);
      auto page = std::make_unique<JobInfo>();
      page->inheader = BaseHeader();
      // Eight pixels make one byte per row, so the row count is also the data size and, for raw
      // data, the size passed as compressed.
      page->page_width = 8;
      page->page_height = static_cast<DWORD>(rows);
      page->linebyte = 1;
      page->Feature[0] = CAP0_RAW_DATA;
      std::vector<char> record(kPageRecordPrefix + rows, 0);
      record[0] = 0x1B;
      record[1] = 'E';
      // The page header follows the two bytes ESC E, which together make up the 34 bytes of
      // kPageRecordPrefix.
      PJL_WritePageHeader(page.get(), record.data() + 2, static_cast<DWORD>(rows), 0);
      WritePort(record.data(), 1, record.size(), PrinterOutput());
      // The record bypasses the counting helper, so it is counted here; otherwise the close call
      // would test the wrong job length.
      count_bytes += record.size();
      PJL_WriteCloseJobCmd(&ginheader_bak, cancel);
      QvgdiJob job = Parse();
      // Only offset 0 may bring the extra comment line. Its 33 bytes then move the end off the
      // boundary, which the next check confirms on the file itself.
      EXPECT_EQ(job.alignmentComment, offset == 0);
      EXPECT_NE(Sent().size() % 512, 0u);
      ASSERT_EQ(job.pages.size(), 1u);
      EXPECT_EQ(job.pages[0].header.height, rows);
    }
  }
}

// One change to the plain page slot and the complete header expected from it, so a case also fails
// when a field it did not mean to touch changes.
struct HeaderCase {
  const char* name;
  void (*setup)(JobInfo*);
  QvgdiPageHeader expect;
};

// Sets only the header and the size fields, so the slot must come in zeroed. The numbers agree
// with each other: 4992 pixels at one bit each are 624 bytes per line.
JobInfo* BasePage(JobInfo* p) {
  p->inheader = BaseHeader();
  p->page_width = 4992;
  p->page_height = 7040;
  p->linebyte = 624;
  return p;
}

// The header for an unchanged BasePage. 1234 and 99 are simply the two sizes the test passes in,
// and media type 8 is the code for cupsMediaType 0.
QvgdiPageHeader ExpectBase() {
  QvgdiPageHeader h;
  h.width = 4992;
  h.height = 7040;
  h.datasize = 624 * 7040;
  h.compsize = 1234;
  h.blackDots = 99;
  h.paperType = 2;
  h.mediaType = 8;
  h.bits = 1;
  h.colors = 1;
  h.compMethod = 1;
  return h;
}

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class PageHeaderFields : public JobStream, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(PageHeaderFields, FollowTheSlot) {
  const HeaderCase& c = GetParam();
  // make_unique value-initialises the slot, so the capability and driver feature bits start at
  // zero.
  auto page = std::make_unique<JobInfo>();
  BasePage(page.get());
  // Copied before setup runs, so that ginheader_bak keeps A4 while a case changes the page's own
  // size. This is how the paper cases tell the two sources apart.
  ginheader_bak = page->inheader;
  if (c.setup) c.setup(page.get());
  uint8_t buf[kPageHeaderSize + 4];
  // The filler shows up any header byte that was not written, even one that should be zero, and
  // the extra bytes behind the header reveal a write past its end.
  memset(buf, 0xCC, sizeof buf);
  PJL_WritePageHeader(page.get(), reinterpret_cast<char*>(buf), 1234, 99);
  EXPECT_EQ(memcmp(buf, "GDI", 4), 0);
  EXPECT_EQ(buf[kPageHeaderSize], 0xCC) << "wrote past the header";
  const QvgdiPageHeader& e = c.expect;
  EXPECT_EQ(ReadLE32(buf + 4), e.width);
  EXPECT_EQ(ReadLE32(buf + 8), e.height);
  EXPECT_EQ(ReadLE32(buf + 12), e.datasize);
  EXPECT_EQ(ReadLE32(buf + 16), e.compsize);
  EXPECT_EQ(ReadLE32(buf + 20), e.blackDots);
  // The single-byte fields in stream order, from byte 24 to byte 31.
  const uint8_t bytes[8] = {e.paperType, e.mediaType, e.mediaPosition, e.outBin,
                            e.bits,      e.colors,    e.colorMode,     e.compMethod};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[24 + i], bytes[i]) << "byte " << 24 + i;
}

// Starts from the plain header and changes what f names. A lambda without captures converts to
// this function pointer type.
QvgdiPageHeader With(void (*f)(QvgdiPageHeader*)) {
  QvgdiPageHeader h = ExpectBase();
  f(&h);
  return h;
}

// The five method cases cover raw, which wins over a checksum, and the four mixes of chip variant
// and checksum. Media type 6 checks a table entry, while 10 is the first index past the table and
// must give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageHeaderFields,
    ::testing::Values(
        HeaderCase{"Plain", nullptr, ExpectBase()},
        HeaderCase{"Raw", [](JobInfo* p) { p->Feature[0] = CAP0_RAW_DATA | CAP0_CHECKSUM; },
                   With([](QvgdiPageHeader* h) { h->compMethod = 0; })},
        HeaderCase{"Checksum", [](JobInfo* p) { p->Feature[0] = CAP0_CHECKSUM; },
                   With([](QvgdiPageHeader* h) { h->compMethod = 3; })},
        HeaderCase{"Chip", [](JobInfo* p) { p->DriverFeature = DF_CHIP_VARIANT; },
                   With([](QvgdiPageHeader* h) { h->compMethod = 2; })},
        HeaderCase{"ChipChecksum",
                   [](JobInfo* p) {
                     p->DriverFeature = DF_CHIP_VARIANT;
                     p->Feature[0] = CAP0_CHECKSUM;
                   },
                   With([](QvgdiPageHeader* h) { h->compMethod = 4; })},
        HeaderCase{"MediaType", [](JobInfo* p) { p->inheader.cupsMediaType = 6; },
                   With([](QvgdiPageHeader* h) { h->mediaType = 19; })},
        HeaderCase{"UnknownMediaType", [](JobInfo* p) { p->inheader.cupsMediaType = 10; },
                   With([](QvgdiPageHeader* h) { h->mediaType = 0; })},
        HeaderCase{"Tray", [](JobInfo* p) { p->inheader.MediaPosition = 2; },
                   With([](QvgdiPageHeader* h) { h->mediaPosition = 2; })},
        HeaderCase{"AutoTray", [](JobInfo* p) { p->inheader.MediaPosition = 250; },
                   With([](QvgdiPageHeader* h) { h->mediaPosition = 0; })},
        HeaderCase{"AutoTrayOnA3",
                   [](JobInfo* p) {
                     // Automatic tray choice is sent as 1 on A3 printers and as 0 on others. The
                     // paper code changes too, because the A3 lookup gives 130 for the same A4
                     // page that is 2 otherwise.
                     p->inheader.MediaPosition = 250;
                     p->DriverFeature = DF_A3;
                   },
                   With([](QvgdiPageHeader* h) {
                     h->mediaPosition = 1;
                     h->paperType = 130;
                   })},
        HeaderCase{"PaperOfTheFirstPage",
                   [](JobInfo* p) {
                     // The page is now Letter, but without DF_A3 the code must still be that of
                     // the A4 reference header.
                     p->inheader.PageSize[0] = 612;
                     p->inheader.PageSize[1] = 792;
                   },
                   ExpectBase()},
        HeaderCase{"PaperOfThisPageOnA3",
                   [](JobInfo* p) {
                     // With DF_A3 the page's own size counts, so the expected code differs from
                     // that of the reference header.
                     p->inheader.PageSize[0] = 612;
                     p->inheader.PageSize[1] = 1008;
                     p->DriverFeature = DF_A3;
                   },
                   With([](QvgdiPageHeader* h) { h->paperType = 16; })},
        HeaderCase{"BlackAndRed", [](JobInfo* p) { p->inheader.cupsInteger[4] = 1; },
                   With([](QvgdiPageHeader* h) { h->colors = 2; })},
        HeaderCase{"ColorModeTwo", [](JobInfo* p) { p->inheader.cupsInteger[4] = 2; },
                   With([](QvgdiPageHeader* h) { h->colorMode = 1; })},
        HeaderCase{"TwoBitHalvesTheWidth",
                   [](JobInfo* p) {
                     p->Feature[0] = CAP0_TWO_BIT_600;
                     p->inheader.cupsInteger[8] = 2;
                     // 9984 is halved to the 4992 of the base header, so width needs no change in
                     // the expectation. The line length is not halved, and the data size doubles
                     // to 1248 * 7040 = 8785920.
                     p->page_width = 9984;
                     p->linebyte = 1248;
                   },
                   With([](QvgdiPageHeader* h) {
                     h->bits = 2;
                     h->datasize = 1248 * 7040;
                   })}),
    [](const ::testing::TestParamInfo<HeaderCase>& i) { return std::string(i.param.name); });

TEST(PjlText, DropsControlBytesAndQuotes) {
  // The literal is split before the d because it would otherwise be read as part of the hex
  // escape.
  EXPECT_EQ(PjlText("a\"b\r\nc\x1b\x7f" "d\t", 100), "abcd");
  EXPECT_EQ(PjlText("abcdef", 3), "abc");
  EXPECT_EQ(PjlText(nullptr, 3), "");
  // Bytes from 0x80 up must pass unchanged, so that UTF-8 names survive.
  EXPECT_EQ(PjlText("\xc3\xa9t\xc3\xa9", 10), "\xc3\xa9t\xc3\xa9");
}

}  // namespace
