// The stream reader must reject what a printer would reject; streams here are
// written by hand from the printer language, not by the filter.
#include "qvgdi_stream.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

const std::string UEL = "\x1b%-12345X";

// Low byte first, as ReadLE32 reads it: 16 becomes 10 00 00 00.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// A raw page of 16 x 2 pixels: 2 bytes a row.
std::string RawPage() {
  // Width, height, datasize, compsize and black dots, in that order. Together with the 8 bytes
  // below and ESC E this makes the 34-byte prefix; datasize and compsize are both 4, as a raw page
  // requires.
  std::string h = std::string("GDI\0", 4) + Le32(16) + Le32(2) + Le32(4) + Le32(4) + Le32(3);
  h += std::string("\x02\x08\x00\x00\x01\x01\x00\x00", 8);
  return "\x1b" "E" + h + std::string("\x01\x02\x03\x04", 4);
}

// The extra line must bring its own CR LF. It goes in before the language switch, because the
// reader takes no PJL settings after that.
std::string StartBlock(const std::string& extraLine = "") {
  return "\x1b" "E" + UEL + "@PJL CANCEL\r\n@PJL EOJ\r\n" + UEL + std::string(512, '\0') + UEL +
         "@PJL\r\n@PJL JOB NAME=\"1\"\r\n" + extraLine + "@PJL ENTER LANGUAGE=QVGDI\r\n";
}

// The alignment comment is the caller's choice and is not worked out from the length, so a test
// can build a close block that breaks the rule.
std::string Close(bool cancel, bool align) {
  std::string s = "\x1b" "E" + UEL + "@PJL\r\n";
  if (align) s += "@PJL COMMENT DATA ALIGNMENT 512\r\n";
  s += "@PJL SET TIMEOUT=5\r\n";
  if (cancel) s += "@PJL HOST_CANCEL\r\n";
  s += "@PJL EOJ\r\n" + UEL;
  if (cancel) s += "\x1b" "E" + UEL + "@PJL HOST_CANCEL\r\n@PJL CANCEL\r\n@PJL EOJ\r\n" + UEL;
  return s;
}

// Gives only the verdict; the error text is dropped.
bool Parse(const std::string& s, QvgdiJob* job = nullptr) {
  QvgdiJob local;
  std::string error;
  return ParseQvgdiStream(std::vector<uint8_t>(s.begin(), s.end()), job ? job : &local, &error);
}

TEST(QvgdiStream, ReadsAWholeJob) {
  QvgdiJob job;
  ASSERT_TRUE(Parse(StartBlock("@PJL SET COPIES=2\r\n") + RawPage() + RawPage() + Close(true, false), &job));
  EXPECT_TRUE(job.hasStartBlock);
  EXPECT_TRUE(job.hostCancel);
  ASSERT_EQ(job.pages.size(), 2u);
  EXPECT_EQ(job.pages[1].header.width, 16u);
  EXPECT_EQ(job.pages[1].header.blackDots, 3u);
  EXPECT_EQ(job.pages[1].header.paperType, 2);
  std::string copies;
  EXPECT_TRUE(job.Setting("COPIES", &copies));
  EXPECT_EQ(copies, "2");
  // A close block alone is a valid stream, without start block or pages.
  EXPECT_TRUE(Parse(Close(false, false)));
}

TEST(QvgdiStream, RejectsBrokenStreams) {
  const std::string good = StartBlock() + RawPage() + Close(false, false);
  // The case without a language switch cuts the last 27 bytes of the start block, which is the
  // ENTER LANGUAGE line with its CR LF.
  struct Case {
    const char* name;
    std::string stream;
  } cases[] = {
      {"empty", ""},
      {"no close block", StartBlock() + RawPage()},
      {"cut page", StartBlock() + RawPage().substr(0, 30) + Close(false, false)},
      {"bytes after close", good + "x"},
      {"no language switch", StartBlock().substr(0, StartBlock().size() - 27) + Close(false, false)},
      {"control byte in PJL", StartBlock("@PJL COMMENT a\x1b" "b\r\n") + Close(false, false)},
      {"cancel without sequence", StartBlock() + Close(false, false).replace(
                                                       Close(false, false).find("@PJL EOJ"), 0,
                                                       "@PJL HOST_CANCEL\r\n")},
      {"bad CompMethod", [] {
         std::string p = RawPage();
         // 2 skips ESC E and 31 is the method's offset; the highest method accepted is 4.
         p[2 + 31] = 9;
         return StartBlock() + p + Close(false, false);
       }()},
      {"bad datasize", [] {
         std::string p = RawPage();
         // Changes the low byte of datasize from 4 to 5, while 2 rows of 2 bytes make 4.
         p[2 + 12] = 5;
         return StartBlock() + p + Close(false, false);
       }()},
      {"non-zero padding", [] {
         std::string s = StartBlock();
         // The text before the padding is 43 bytes long, so byte 100 lies within the 512 zeros.
         s[100] = 1;
         return s + Close(false, false);
       }()},
  };
  for (const Case& c : cases) EXPECT_FALSE(Parse(c.stream)) << c.name;
}

// The close text never lets the job end on a 512-byte boundary, and the
// alignment comment appears only when it would.
TEST(QvgdiStream, ChecksTheAlignmentRule) {
  std::string close = Close(false, false);
  std::string closeAligned = Close(false, true);
  // Pad the start block with a comment line (15 bytes plus its text) so
  // that the plain close block ends on 512.
  std::string base = StartBlock() + RawPage();
  // The 15 bytes are "@PJL COMMENT " and CR LF. If everything else leaves a remainder of 500, n is
  // 12.
  size_t n = (512 - (base.size() + close.size() + 15) % 512) % 512;
  // At least one x is needed, since the shorter stream below uses n - 1, which would wrap at 0.
  if (n == 0) n = 512;
  std::string start = StartBlock("@PJL COMMENT " + std::string(n, 'x') + "\r\n") + RawPage();
  ASSERT_EQ((start.size() + close.size()) % 512, 0u);
  EXPECT_FALSE(Parse(start + close));
  EXPECT_TRUE(Parse(start + closeAligned));
  // One x fewer ends the plain job one byte before the boundary, so the verdicts swap: the comment
  // is now the fault.
  std::string shorter = StartBlock("@PJL COMMENT " + std::string(n - 1, 'x') + "\r\n") + RawPage();
  EXPECT_TRUE(Parse(shorter + close));
  EXPECT_FALSE(Parse(shorter + closeAligned));
}

}  // namespace
