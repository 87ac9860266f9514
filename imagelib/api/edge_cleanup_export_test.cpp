#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/testing/LibraryFixture.h"
#include "api/PMDocOps.h"

namespace edge_cleanup_export_test {
namespace {

NIDATA edgePage(uint32_t width, uint32_t lines, uint8_t mode, uint8_t bits) {
  return pmtest::Page(width, lines, mode, bits, 300);
}

class EdgeCleanupExport : public pmtest::LibraryTest {};

// One call's answer: its code, its status word and the output width it leaves.
struct Answer {
  const char *name;
  void *src;
  void **des;
  const NIDATA *ni;
  bool withStatus;
  long msg, status;  // status 1: left alone
  uint32_t width;    // the record's output width afterwards
};

using EdgeEntry = long (*)(void *, void **, NIDATA *, void *, long *);

void expectAnswer(EdgeEntry entry, const Answer &c) {
  SCOPED_TRACE(c.name);
  NIDATA ni = c.ni ? *c.ni : NIDATA{};
  long status = 1;
  EXPECT_EQ(entry(c.src, c.des, c.ni ? &ni : nullptr, nullptr, c.withStatus ? &status : nullptr), c.msg);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), c.width);
}

// Records whose mode, depth or size disagree are refused before any step:
// the record's output size stays unwritten and the output pointer as it was.
TEST_F(EdgeCleanupExport, PagesThatMisstateThemselvesAreRefused) {
  std::vector<uint8_t> buf(64 * 8 * 4);
  const pmtest::MisstatedPage cases[] = {
      {"bilevel mode on gray pixels", NI_MODE_BW, 8, 64, 8, 64, SS_BITSUNSUPPORTED},
      {"gray mode on bilevel pixels", NI_MODE_GRAY, 1, 64, 8, 8, SS_BITSUNSUPPORTED},
      {"gray mode on colour pixels", NI_MODE_GRAY, 24, 64, 8, 192, SS_BITSUNSUPPORTED},
      {"colour mode on four bytes", NI_MODE_RGB, 32, 64, 8, 256, SS_BITSUNSUPPORTED},
      {"no mode", 0, 8, 64, 8, 64, SS_BITSUNSUPPORTED},
      {"no pixels", NI_MODE_GRAY, 8, 0, 8, 64, SS_ILLEGALDATA},
      {"no lines", NI_MODE_RGB, 24, 64, 0, 192, SS_ILLEGALDATA},
      {"rows past the limit", NI_MODE_GRAY, 8, 64, 8, 0x7FFFFFFF, SS_ILLEGALDATA},
      {"pixels past the limit", NI_MODE_GRAY, 8, 4, 0x80000001u, 4, SS_ILLEGALDATA},
  };
  for (const pmtest::MisstatedPage &c : cases) {
    for (uint8_t flags : {0x00, 0x01, 0x02}) {
      SCOPED_TRACE(std::string(c.name) + ", flags " + std::to_string(flags));
      NIDATA ni = edgePage(c.width, c.lines, c.mode, c.bits);
      ni.InImage.BytesPerLine = c.bytesPerLine;
      ni.OutImage.EdgeCleanup = flags;
      void *des = buf.data();
      long status = 1;
      EXPECT_EQ(EdgeCleanup(buf.data(), &des, &ni, nullptr, &status), ERR_BADVALUE);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(des, buf.data());
      EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 0u);
    }
  }
}

// Where faults meet, the first check in the export's order gives the codes:
// status word and record, the page (unless a buffer is missing or the source
// is JPEG data), the buffers (after the output size is written), JPEG data in
// or out, then a bilevel page's steps.
TEST_F(EdgeCleanupExport, RefusalsInTheirOrderWhereFaultsMeet) {
  std::vector<uint8_t> buf(64 * 8 * 4);
  const NIDATA gray = edgePage(64, 8, NI_MODE_GRAY, 8);
  NIDATA bilevelOnGray = edgePage(64, 8, NI_MODE_BW, 8), bilevel = edgePage(64, 8, NI_MODE_BW, 1);
  bilevelOnGray.OutImage.EdgeCleanup = 0x02;
  bilevel.OutImage.EdgeCleanup = 0x02;
  NIDATA jpegIn = bilevelOnGray, jpegOut = bilevelOnGray, bilevelJpegOut = bilevel;
  jpegIn.InImage.ScanMode |= JPEGACCESS;
  jpegOut.OutImage.OutMode = NI_MODE_GRAY | JPEGACCESS;
  bilevelJpegOut.OutImage.OutMode = NI_MODE_GRAY | JPEGACCESS;
  void *des = buf.data();
  const Answer cases[] = {
      {"no status word, no buffers", nullptr, nullptr, &gray, false, ERR_BADVALUE, 1, 0},
      {"no record, no buffers", nullptr, nullptr, nullptr, true, ERR_BADVALUE, SS_BADVALUE, 0},
      {"no source, misstated page", nullptr, &des, &bilevelOnGray, true, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER,
       64},
      {"no output, misstated page", buf.data(), nullptr, &bilevelOnGray, true, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER, 64},
      {"no output, JPEG source", buf.data(), nullptr, &jpegIn, true, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, 64},
      {"misstated page, JPEG output", buf.data(), &des, &jpegOut, true, ERR_BADVALUE, SS_BITSUNSUPPORTED, 0},
      {"misstated page, bilevel steps", buf.data(), &des, &bilevelOnGray, true, ERR_BADVALUE, SS_BITSUNSUPPORTED, 0},
      {"JPEG source, misstated page", buf.data(), &des, &jpegIn, true, ERR_BADVALUE, SS_NOTSUPPORT, 64},
      {"JPEG output, bilevel steps", buf.data(), &des, &bilevelJpegOut, true, ERR_BADVALUE, SS_NOTSUPPORT, 64},
      {"bilevel steps", buf.data(), &des, &bilevel, true, ERR_BADVALUE, SS_BADMODE, 64},
  };
  for (const Answer &c : cases) expectAnswer(EdgeCleanup, c);
  EXPECT_EQ(des, buf.data());
}

// The crop roads call the work without the export's page check, on pages they
// built: the same order otherwise, and the same codes.
TEST_F(EdgeCleanupExport, CropRoadsEntryAnswersInTheSameOrder) {
  std::vector<uint8_t> buf(64 * 8 * 4);
  const NIDATA gray = edgePage(64, 8, NI_MODE_GRAY, 8);
  NIDATA bilevel = edgePage(64, 8, NI_MODE_BW, 1);
  bilevel.OutImage.EdgeCleanup = 0x02;
  NIDATA jpegIn = bilevel, jpegOut = bilevel;
  jpegIn.InImage.ScanMode |= JPEGACCESS;
  jpegOut.OutImage.OutMode = NI_MODE_GRAY | JPEGACCESS;
  void *des = buf.data();
  const Answer cases[] = {
      {"no status word, no buffers", nullptr, nullptr, &gray, false, ERR_BADVALUE, 1, 0},
      {"no record, no buffers", nullptr, nullptr, nullptr, true, ERR_BADVALUE, SS_BADVALUE, 0},
      {"no source, JPEG source", nullptr, &des, &jpegIn, true, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, 64},
      {"no output, bilevel steps", buf.data(), nullptr, &bilevel, true, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER,
       64},
      {"JPEG source, bilevel steps", buf.data(), &des, &jpegIn, true, ERR_BADVALUE, SS_NOTSUPPORT, 64},
      {"JPEG output, bilevel steps", buf.data(), &des, &jpegOut, true, ERR_BADVALUE, SS_NOTSUPPORT, 64},
      {"bilevel steps", buf.data(), &des, &bilevel, true, ERR_BADVALUE, SS_BADMODE, 64},
      {"no steps", buf.data(), &des, &gray, true, ERR_SUCCESS, SS_SUCCESS, 64},
  };
  for (const Answer &c : cases) expectAnswer(INT_EdgeCleanup, c);
  EXPECT_EQ(des, buf.data());
}

// Rows are read at the larger of BytesPerLine and the packed row: a short
// BytesPerLine is taken; JPEG data keeps its own refusal.
TEST_F(EdgeCleanupExport, ShortRowLengthIsTakenAndJpegDataKeepsItsCode) {
  std::vector<uint8_t> buf(64 * 8);
  NIDATA ni = edgePage(64, 8, NI_MODE_GRAY, 8);
  ni.InImage.BytesPerLine = 0;
  void *des = nullptr;
  long status = 1;
  EXPECT_EQ(EdgeCleanup(buf.data(), &des, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pmtest::field(ni.OutImage.ImageWidth), 64u);
  NIDATA jpeg = edgePage(0, 0, NI_MODE_GRAY | 0x80, 8);
  EXPECT_EQ(EdgeCleanup(buf.data(), &des, &jpeg, nullptr, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_NOTSUPPORT);
}

}  // namespace
}  // namespace edge_cleanup_export_test
