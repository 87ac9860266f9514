/*
 * Drives the library's page exports through tables of records and checks what the caller gets
 * back: return code, status word, buffers and the record itself. Many tests run against recording
 * doubles: pmtest::Install starts a fresh recording, the export runs, and Rec() then shows which
 * modules were called and with what arguments. Tests that need the real modules call
 * pmtest::Restore first. Cases start from a consistent record and change a few fields, so an
 * answer can be traced to that change. Since the recording is shared, it has to be renewed before
 * a case counts calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/PMInterfaceINT.h"
#include "api/testing/GuardedBytes.h"
#include "api/testing/LibraryFixture.h"
#include "api/testing/MappedPage.h"
#include "core/PMPixel.h"
#include "geometry/Geometry.h"
#include "support/RunTool.h"

namespace {

using pmtest::Rec;

// Builds a record whose fields agree with each other, so a case breaks only what it sets
// afterwards. Rows are packed and rounded up to whole bytes: 24 pixels of 24 bits give 72. Samples
// follow the depth: 3 for 24 bits, 4 for 32, otherwise 1. CurPages 12 is what shows up as 0012 in
// the dump names checked further down.
NIDATA record(uint32_t width, uint32_t lines, uint8_t mode, uint8_t bits) {
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = mode;
  ni.InImage.BitsPerPixel = bits;
  ni.InImage.SamplePerPixel = bits >= 24 ? bits / 8 : 1;
  ni.InImage.Pixel = width;
  ni.InImage.Line = lines;
  ni.InImage.BytesPerLine = (width * bits + 7) / 8;
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.InImage.CurPages = 12;
  return ni;
}

// The four arguments the table-driven tests vary. Wrappers pass NULL for the export's optional
// parameter, so exports of different signatures fit one table.
typedef long (*Export)(void *, void **, NIDATA *, long *);
long callThreshold(void *s, void **d, NIDATA *n, long *st) { return lThreshold(s, d, n, nullptr, st); }
long callBackground(void *s, void **d, NIDATA *n, long *st) { return BackgroundProcess(s, d, n, nullptr, st); }
long callGray(void *s, void **d, NIDATA *n, long *st) { return GrayQuality(s, d, n, nullptr, st); }
long callAutoContrast(void *s, void **d, NIDATA *n, long *st) { return AutoContrast(s, d, n, nullptr, st); }

const struct {
  const char *name;
  Export call;
} kExports[] = {{"lThreshold", callThreshold},
                {"BackgroundProcess", callBackground},
                {"GrayQuality", callGray},
                {"AutoContrast", callAutoContrast}};

// Ignores the two calls that set and clear the background running flag, since they do no work on a
// page. Tests that care about the flag check bgpRunning on its own.
bool moduleCalled() {
  for (const auto &c : Rec().calls)
    if (c != "bgpSetRunning" && c != "bgpClearRunning") return true;
  return false;
}

class Exports : public pmtest::LibraryTest {};

// Each case puts one fault into an otherwise valid 16 by 4 gray page. The refusal must leave the
// buffer, the pointer and the record untouched and reach no module.
TEST_F(Exports, BadInputIsRefusedWithItsCodes) {
  enum Fault { NoRecord, NoSource, NoDestination, NoDestinationBuffer, Mode0, Mode1, Mode64, Bits32 };
  struct Case {
    Fault fault;
    long msg, status;
    // Names the one export that a case applies to, where the others take the input or answer it
    // differently.
    const char *only;  // NULL: every export
  } cases[] = {
      {NoRecord, ERR_BADVALUE, SS_BADVALUE, nullptr},
      {NoSource, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, nullptr},
      {NoDestination, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, nullptr},
      {Mode0, ERR_BADVALUE, SS_BADMODE, nullptr},
      {Mode1, ERR_BADVALUE, SS_BADMODE, nullptr},
      {NoDestinationBuffer, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, "lThreshold"},
      {NoDestinationBuffer, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, "GrayQuality"},
      {Mode64, ERR_BADVALUE, SS_BITSUNSUPPORTED, "lThreshold"},
      {Bits32, ERR_BADVALUE, SS_BITSUNSUPPORTED, "GrayQuality"},
      {Bits32, ERR_BADVALUE, SS_BITSUNSUPPORTED, "AutoContrast"},
  };
  for (const auto &e : kExports) {
    for (const auto &c : cases) {
      if (c.only && strcmp(c.only, e.name) != 0) continue;
      // The status pointer is optional. With NULL the return code must be the same, and the local
      // 12345 stays as it was.
      for (bool withStatus : {true, false}) {
        SCOPED_TRACE(std::string(e.name) + " fault " + std::to_string(c.fault));
        pmtest::Install();
        NIDATA ni = record(16, 4, NI_MODE_GRAY, 8);
        if (c.fault == Mode0) ni.InImage.ScanMode = 0;
        // Carries the JPEG bit as well, so a bilevel page is shown to be refused with that flag
        // set too.
        if (c.fault == Mode1) ni.InImage.ScanMode = NI_MODE_BW | JPEGACCESS;
        if (c.fault == Mode64) ni.InImage.ScanMode = 64;
        if (c.fault == Bits32) {
          ni.InImage.ScanMode = NI_MODE_RGBA;
          ni.InImage.BitsPerPixel = 32;
        }
        const NIDATA before = ni;
        std::vector<uint8_t> src(256, 7), out(256, 9);
        void *des = c.fault == NoDestinationBuffer ? nullptr : out.data();
        long status = 12345;
        const long msg = e.call(c.fault == NoSource ? nullptr : src.data(), c.fault == NoDestination ? nullptr : &des,
                                c.fault == NoRecord ? nullptr : &ni, withStatus ? &status : nullptr);
        EXPECT_EQ(msg, c.msg);
        EXPECT_EQ(status, withStatus ? c.status : 12345);
        EXPECT_EQ(des, c.fault == NoDestinationBuffer ? nullptr : out.data());
        EXPECT_EQ(out, std::vector<uint8_t>(256, 9));
        // Compared byte by byte, so a change to any field of the record is noticed, not just to
        // those a case sets.
        EXPECT_EQ(memcmp(&ni, &before, sizeof ni), 0);
        EXPECT_FALSE(moduleCalled());
        EXPECT_FALSE(Rec().bgpRunning);
      }
    }
  }
}

// Records whose mode, depth, samples, size or row length disagree reach no
// module and leave the caller's buffer and record as they were. Background
// processing and the gray corrections read rows at the larger of BytesPerLine
// and the packed row, so BytesPerLine 0 stands for packed rows there (any
// other short row length is refused: the caller's buffer is no larger); the
// gray photo and plain modes read packed rows only.
TEST_F(Exports, PagesThatMisstateThemselvesAreRefused) {
  // Selects the exports a case is run for: all four, the binarization alone, or the two gray
  // corrections in photo mode.
  enum Which { All, Threshold, GrayPhoto };
  // Each row holds one disagreement. A 16 pixel gray row needs 16 bytes, so 15 is too short and 20
  // is padded; a colour row needs 48, so gray mode with 24 bits contradicts itself.
  struct Case {
    const char *name;
    uint8_t mode, bits, samples;
    uint32_t width, lines, bytesPerLine;
    long status;
    Which which;
  } cases[] = {
      {"gray mode on colour pixels", NI_MODE_GRAY, 24, 3, 16, 4, 48, SS_BITSUNSUPPORTED, All},
      {"colour mode on gray pixels", NI_MODE_RGB, 8, 1, 16, 4, 16, SS_BITSUNSUPPORTED, All},
      {"four-channel mode on three bytes", NI_MODE_RGBA, 24, 3, 16, 4, 48, SS_BITSUNSUPPORTED, All},
      {"colour mode on four bytes", NI_MODE_RGB, 32, 4, 16, 4, 64, SS_BITSUNSUPPORTED, All},
      {"gray of three samples", NI_MODE_GRAY, 8, 3, 16, 4, 16, SS_BITSUNSUPPORTED, All},
      {"colour of one sample", NI_MODE_RGB, 24, 1, 16, 4, 48, SS_BITSUNSUPPORTED, All},
      {"colour of four samples", NI_MODE_RGB, 24, 4, 16, 4, 48, SS_BITSUNSUPPORTED, All},
      {"no pixels", NI_MODE_GRAY, 8, 1, 0, 4, 16, SS_ILLEGALDATA, All},
      {"no lines", NI_MODE_GRAY, 8, 1, 16, 0, 16, SS_ILLEGALDATA, All},
      {"rows past the limit", NI_MODE_GRAY, 8, 1, 16, 4, 0x7FFFFFFF, SS_ILLEGALDATA, All},
      {"row length short of the pixels", NI_MODE_GRAY, 8, 1, 16, 4, 15, SS_ILLEGALDATA, All},
      {"row length 0", NI_MODE_RGB, 24, 3, 16, 4, 0, SS_ILLEGALDATA, Threshold},
      {"padded rows", NI_MODE_GRAY, 8, 1, 16, 4, 20, SS_ILLEGALDATA, GrayPhoto},
  };
  for (const auto &e : kExports) {
    for (const Case &c : cases) {
      // AutoContrast belongs here because it shares the gray photo mode with GrayQuality.
      const bool gray = e.call == callGray || e.call == callAutoContrast;
      if ((c.which == Threshold && e.call != callThreshold) || (c.which == GrayPhoto && !gray)) continue;
      SCOPED_TRACE(std::string(e.name) + ": " + c.name);
      pmtest::Install();
      NIDATA ni = record(c.width, c.lines, c.mode, c.bits);
      // Samples and row length are set after record(), which would otherwise have made them agree
      // with the depth and width.
      ni.InImage.SamplePerPixel = c.samples;
      ni.InImage.BytesPerLine = c.bytesPerLine;
      // Photo mode is the one that reads packed rows only, so the padded row is refused just
      // there.
      if (c.which == GrayPhoto) ni.OutImage.Gray.Mode = 1;
      const NIDATA before = ni;
      std::vector<uint8_t> src(256, 7), out(256, 9);
      void *des = out.data();
      long status = 12345;
      // The binarization answers a depth it does not take as its worker does.
      const bool ownDepthCode = e.call == callThreshold && c.status == SS_BITSUNSUPPORTED;
      EXPECT_EQ(e.call(src.data(), &des, &ni, &status), ownDepthCode ? ERR_NOTSUPPORT : ERR_BADVALUE);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(des, out.data());
      EXPECT_EQ(out, std::vector<uint8_t>(256, 9));
      EXPECT_EQ(memcmp(&ni, &before, sizeof ni), 0);
      EXPECT_FALSE(moduleCalled());
      EXPECT_FALSE(Rec().bgpRunning);
    }
  }
  // Taken: row length 0 (packed rows) where the larger row length counts,
  // padded rows in the gray document mode.
  for (const auto &e : kExports) {
    // The binarization is left out because it refuses row length 0, as the table above expects.
    if (e.call == callThreshold) continue;
    for (uint32_t bytesPerLine : {0u, 20u}) {
      SCOPED_TRACE(std::string(e.name) + ": row length " + std::to_string(bytesPerLine));
      pmtest::Install();
      NIDATA ni = record(16, 4, NI_MODE_GRAY, 8);
      ni.InImage.BytesPerLine = bytesPerLine;
      // 256 bytes cover the larger of the two layouts, 4 rows of 20 bytes, so accepting the page
      // never reads outside the buffer.
      std::vector<uint8_t> src(256, 7), out(256, 9);
      void *des = out.data();
      long status = 12345;
      EXPECT_GE(e.call(src.data(), &des, &ni, &status), 0);
      EXPECT_TRUE(moduleCalled());
    }
  }
}

// The gray corrections dump their input only once the record is checked: a
// record that misstates its page would have the dump read past it.
TEST_F(Exports, RefusedPagesAreNotDumped) {
  // Image dumps are switched on, so a dump taken before the record check would leave a file in the
  // test's folder.
  debugInto(PM_DBG_IMAGES | 3);
  // Neither lambda captures anything, so both convert to the plain Export pointer the table holds.
  const auto filter = [](void *s, void **d, NIDATA *n, long *st) { return DoFilter(s, d, n, nullptr, st); };
  const auto docType = [](void *s, void **d, NIDATA *n, long *st) { return DocumentType(s, d, n, nullptr, st); };
  struct Case {
    const char *name;
    uint8_t mode, bits;
    uint32_t bytesPerLine;
    Export call;
  } cases[] = {
      {"gray mode on colour pixels", NI_MODE_GRAY, 24, 48, callGray},
      {"colour mode on gray pixels", NI_MODE_RGB, 8, 16, callGray},
      {"padded rows in the photo mode", NI_MODE_GRAY, 8, 20, callGray},
      {"background, gray mode on colour pixels", NI_MODE_GRAY, 24, 48, callBackground},
      {"filter, gray mode on colour pixels", NI_MODE_GRAY, 24, 48, filter},
      {"document type, gray mode on colour pixels", NI_MODE_GRAY, 24, 48, docType},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NIDATA ni = record(16, 4, c.mode, c.bits);
    ni.InImage.BytesPerLine = c.bytesPerLine;
    ni.OutImage.Gray.Mode = 1;
    // Holds 64 bytes, the true size of a gray page. A record claiming 24 bits describes 4 rows of
    // 48, 192 bytes, so a dump that believed it would run past the end.
    std::vector<uint8_t> src(16 * 4, 7), out(256, 9);
    void *des = out.data();
    long status = 0;
    EXPECT_EQ(c.call(src.data(), &des, &ni, &status), ERR_BADVALUE);
    // The folder must hold no TIFF at all, which also covers a dump under an unexpected name.
    EXPECT_EQ(pmtest::tiffFiles(dir), std::vector<std::string>{});
  }
}

// The real modules behind the exports: background processing hands a page
// under one inch back unchanged with status SS_NOTFOUND; the gray quality
// mode 2 copies.
TEST_F(Exports, RealModulesBehindTheExports) {
  // Swaps the recording doubles for the library's own modules, so the pixels really pass through
  // them.
  pmtest::Restore();
  struct Case {
    Export call;
    uint8_t grayMode;
    long msg, status;
  } cases[] = {
      {callBackground, 0, 0, SS_NOTFOUND},
      {callGray, 2, 0, 0},
  };
  for (const auto &c : cases) {
    NIDATA ni = record(8, 2, NI_MODE_GRAY, 8);
    ni.OutImage.Gray.Mode = c.grayMode;
    // Sixteen distinct values fill the 8 by 2 page exactly, so a shifted, swapped or dropped pixel
    // shows in the comparison.
    std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, out(16, 0);
    void *des = out.data();
    long status = 1;
    EXPECT_EQ(c.call(src.data(), &des, &ni, &status), c.msg) << int(c.grayMode);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out, src);
  }
  // A null destination: the module allocates the page, FreeMemory releases it.
  NIDATA ni = record(8, 2, NI_MODE_GRAY, 8);
  std::vector<uint8_t> src(16, 7);
  void *des = nullptr;
  long status = 0;
  EXPECT_EQ(BackgroundProcess(src.data(), &des, &ni, nullptr, &status), 0);
  ASSERT_NE(des, nullptr);
  // Reads 16 bytes back from the library's block, one for each pixel of the page, before the block
  // is released.
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(des), static_cast<uint8_t *>(des) + 16), src);
  EXPECT_EQ(FreeMemory(des), 0);
}

// The first two fields go into the record; the rest are the arguments the background module is
// expected to receive for them.
struct BgpRow {
  uint8_t smooth, mask;
  long mode, removeAll, pad, hatchOff;
  int foreground, background;
  long performance;
};

TEST_F(Exports, BackgroundArgumentTables) {
  // The mask counts as much as the smoothing byte. With 0x10, mask 3 gives mode 0, while mask 1
  // gives mode 1 with remove-all and padding set. The lowest bit matters too: 0x10 and 0x11 with
  // mask 3 differ only in the hatch argument, 1 against 0. Any change to the translation has to be
  // checked against the pair, not one value.
  const BgpRow rows[] = {
      // Smoothing.
      {0x10, 3, 0, 0, 0, 1, 16, 12, 0},
      {0x11, 3, 0, 0, 0, 0, 16, 12, 0},
      {0x20, 3, 0, 0, 0, 1, 12, 16, 0},
      {0x30, 6, 0, 0, 0, 1, 14, 20, 0},
      {0x31, 4, 0, 0, 0, 0, 14, 17, 0},
      {0x00, 2, 0, 0, 0, 1, 14, 9, 2},
      {0x42, 3, 0, 0, 0, 1, 14, 13, 2},
      {0x10, 1, 1, 1, 1, 0, 12, 0, 0},
      {0x20, 1, 1, 1, 1, 0, 8, 3, 0},
      {0x31, 1, 1, 1, 1, 0, 10, 0, 0},
      {0x00, 1, 1, 1, 1, 0, 10, 0, 2},
      {0x30, 0, 1, 1, 1, 0, 10, 0, 2},
      {0x11, 0, 1, 1, 1, 0, 10, 0, 2},
      // Removal.
      {0x50, 3, 1, 0, 0, 0, 16, 7, 0},
      {0xF1, 3, 1, 1, 0, 0, 14, 8, 0},
      {0xF3, 4, 1, 2, 1, 0, 16, 12, 0},
      {0xE3, 4, 1, 2, 1, 0, 14, 15, 0},
      {0xD3, 4, 1, 2, 1, 0, 18, 11, 0},
      {0xC3, 4, 1, 2, 1, 0, 16, 12, 2},
      {0x70, 4, 1, 0, 0, 0, 14, 12, 0},
      {0xD0, 6, 1, 1, 0, 0, 16, 19, 0},
      {0xF0, 10, 1, 1, 0, 0, 14, 20, 0},
      {0xE0, 2, 1, 1, 0, 0, 12, 7, 0},
      {0x40, 1, 1, 0, 0, 0, 14, 0, 2},
      {0xE0, 1, 1, 1, 0, 0, 12, 3, 0},
      {0xD2, 1, 1, 1, 1, 0, 16, 0, 0},
      {0xC2, 0, 1, 1, 1, 0, 14, 0, 2},
      {0xF1, 0, 1, 1, 0, 0, 14, 0, 2},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE("S=" + std::to_string(r.smooth) + " M=" + std::to_string(r.mask));
    pmtest::Install();
    NIDATA ni = record(16, 4, NI_MODE_GRAY, 8);
    ni.OutImage.BackgroundSmooth = r.smooth;
    ni.OutImage.Mask = r.mask;
    std::vector<uint8_t> src(64), out(64);
    void *des = out.data();
    long status = 1;
    EXPECT_EQ(BackgroundProcess(src.data(), &des, &ni, nullptr, &status), 0);
    EXPECT_EQ(status, 0);
    // An assertion, not an expectation, because the next line takes element 0 of the recording.
    ASSERT_EQ(Rec().bgp.size(), 1u);
    const pmtest::BgpCall &c = Rec().bgp[0];
    EXPECT_EQ(c.mode, r.mode);
    EXPECT_EQ(c.doRemoveAll, r.removeAll);
    EXPECT_EQ(c.padWithBG, r.pad);
    EXPECT_EQ(c.disableHatchRemoval, r.hatchOff);
    EXPECT_EQ(c.foreground, r.foreground);
    EXPECT_EQ(c.background, r.background);
    EXPECT_EQ(c.performanceMode, r.performance);
    EXPECT_EQ(c.hasColorCorrection, (r.smooth & 0x04) ? 1 : 0);
    // Bit 0x04 of the smoothing byte moves both values. With it clear, as in 0x10 or 0xF3, no
    // colour correction is asked for and the threshold is 80.
    EXPECT_EQ(c.threshold, (r.smooth & 0x04) ? 92 : 80);
    EXPECT_EQ(c.regionSize, 100);
  }
}

// Checks how a region inside a larger page is handed over: start address, stride, size, channel
// order and fill colour.
TEST_F(Exports, BackgroundImageArguments) {
  struct Case {
    uint8_t mode, bits;
    long channelSeq;
  } cases[] = {{NI_MODE_GRAY, 8, 0}, {NI_MODE_RGB, 24, 1}, {NI_MODE_RGBA, 32, 2}, {NI_MODE_ARGB, 32, 5}};
  for (const auto &k : cases) {
    pmtest::Install();
    NIDATA ni = record(10, 5, k.mode, k.bits);
    ni.InImage.x = 2;
    ni.InImage.y = 3;
    ni.InImage.BytesPerLine = 200;  // wider than a row: the stride
    ni.OutImage.Gray.BackgroundColor = 11;
    ni.OutImage.Color.BackgroundColorR = 21;
    ni.OutImage.Color.BackgroundColorG = 22;
    ni.OutImage.Color.BackgroundColorB = 23;
    // Eight rows of 200 bytes: the region starts at row 3 and is 5 rows high.
    std::vector<uint8_t> src(200 * 8);
    void *des = nullptr;
    EXPECT_EQ(BackgroundProcess(src.data(), &des, &ni, nullptr, nullptr), 0);
    ASSERT_EQ(Rec().bgp.size(), 1u);
    const pmtest::BgpCall &c = Rec().bgp[0];
    // The region starts y strides down and x pixels in. For gray that is 600 + 2 = 602 bytes, for
    // 24 bits 600 + 6 = 606, for 32 bits 600 + 8 = 608.
    EXPECT_EQ(c.src, src.data() + 3 * 200 + (2 * k.bits + 7) / 8);
    // The module gets the address of the caller's own pointer, so a page it allocates for a NULL
    // destination reaches the caller directly.
    EXPECT_EQ(c.dst, reinterpret_cast<uint8_t **>(&des));
    EXPECT_EQ(c.bits, k.bits);
    EXPECT_EQ(c.channelSeq, k.channelSeq);
    EXPECT_EQ(c.width, 10);
    EXPECT_EQ(c.height, 5);
    EXPECT_EQ(c.bytesPerLine, 200);
    EXPECT_EQ(c.xRes, 300);
    // A gray page has one background value, which fills all three channels; a colour page takes
    // one value for each.
    const bool gray = k.bits == 8;
    EXPECT_EQ(c.fillR, gray ? 11 : 21);
    EXPECT_EQ(c.fillG, gray ? 11 : 22);
    EXPECT_EQ(c.fillB, gray ? 11 : 23);
    // The running flag must be up while the module works and down again once the export returns.
    EXPECT_TRUE(c.runningDuringCall);
    EXPECT_FALSE(Rec().bgpRunning);
    EXPECT_EQ(uint32_t{ni.OutImage.ImageWidth}, 10u);
    EXPECT_EQ(uint32_t{ni.OutImage.ImageHeight}, 5u);
  }
  // Row length 0 is the packed row.
  pmtest::Install();
  NIDATA ni = record(10, 5, NI_MODE_RGB, 24);
  ni.InImage.BytesPerLine = 0;
  std::vector<uint8_t> src(30 * 5);
  void *des = nullptr;
  BackgroundProcess(src.data(), &des, &ni, nullptr, nullptr);
  ASSERT_EQ(Rec().bgp.size(), 1u);
  EXPECT_EQ(Rec().bgp[0].bytesPerLine, 30);
}

// Follows the binarization and the G4 coder behind it. Compression 1 and 2 call the coder, 0 and 3
// do not, and a failed binarization skips it.
TEST_F(Exports, ThresholdCallsBinarizationAndCoder) {
  struct Case {
    uint8_t mode;
    uint8_t compression;
    // Results the doubles are told to return. A failing coder passes its code to the caller while
    // the status stays 0; a failing binarization passes on both its code and its status.
    long vistrelResult, vistrelStatus, g4Result;
    long msg, status;
    int vistrelCalls, g4Calls;
  } cases[] = {
      {NI_MODE_GRAY, 0, 0, 0, 0, 0, 0, 1, 0},
      {NI_MODE_RGB, 0, 0, 0, 0, 0, 0, 1, 0},
      {NI_MODE_RGBA, 0, 0, 0, 0, 0, 0, 1, 0},
      {NI_MODE_ARGB | JPEGACCESS, 0, 0, 0, 0, 0, 0, 1, 0},
      {NI_MODE_GRAY, 1, 0, 0, 0, 0, 0, 1, 1},
      {NI_MODE_GRAY, 2, 0, 0, ERR_LOWMEMORY, ERR_LOWMEMORY, 0, 1, 1},
      {NI_MODE_GRAY, 3, 0, 0, 0, 0, 0, 1, 0},
      {NI_MODE_GRAY, 2, ERR_LOWMEMORY, SS_LOWMEMORY, 0, ERR_LOWMEMORY, SS_LOWMEMORY, 1, 0},
      {NI_MODE_RGBA, 0, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED, 0, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED, 1, 0},
      {3, 0, 0, 0, 0, ERR_BADVALUE, SS_BITSUNSUPPORTED, 0, 0},
      {32, 0, 0, 0, 0, ERR_BADVALUE, SS_BITSUNSUPPORTED, 0, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE("mode " + std::to_string(k.mode) + " compression " + std::to_string(k.compression));
    pmtest::Install();
    Rec().vistrelResult = k.vistrelResult;
    Rec().vistrelStatus = k.vistrelStatus;
    Rec().g4Result = k.g4Result;
    // The JPEG bit is masked off before the depth is chosen. Modes 3 and 32 fall to 32 bits here,
    // yet are refused for the mode before any module runs.
    const int mode = k.mode & NI_MODE_MASK;
    NIDATA ni = record(16, 6, k.mode, static_cast<uint8_t>(mode == NI_MODE_GRAY ? 8 : mode == NI_MODE_RGB ? 24 : 32));
    ni.OutImage.BW.Compression = k.compression;
    // Sized for the widest case, four bytes a pixel: 16 * 6 * 4 = 384.
    std::vector<uint8_t> src(16 * 6 * 4), out(16 * 6);
    void *des = out.data();
    long status = 1;
    EXPECT_EQ(lThreshold(src.data(), &des, &ni, nullptr, &status), k.msg);
    EXPECT_EQ(status, k.status);
    ASSERT_EQ(static_cast<int>(Rec().vistrel.size()), k.vistrelCalls);
    EXPECT_EQ(Rec().g4Calls, k.g4Calls);
    if (k.vistrelCalls) {
      const pmtest::VistrelCall &c = Rec().vistrel[0];
      EXPECT_EQ(c.des, out.data());
      EXPECT_EQ(c.src, src.data());
      // The worker receives the caller's record itself, not a copy, so what it writes there is
      // visible to the caller.
      EXPECT_EQ(c.ni, &ni);
      EXPECT_EQ(c.lines, 6);
      EXPECT_EQ(c.reserved, 0);
    }
  }
}

// Shows which INI section supplies AutoPercent. The section named by the record's Model wins over
// Pixmend (80 over 70), and a ModelSeries entry leads on to another section, here S1 with 90. With
// neither a model nor an entry the percentage is 100.
TEST_F(Exports, GrayDocumentModeSettings) {
  struct Case {
    std::string ini;
    const char *model;
    const char *device;
    long percent;
  } cases[] = {
      {"", "", nullptr, 100},
      {"[Pixmend]\nAutoPercent=70\n", "", nullptr, 70},
      // An empty Model reads section Pixmend only, not the started device's.
      {"[Pixmend]\nAutoPercent=70\n[vid_3A5C&pid_2ECD]\nAutoPercent=55\n", "", "vid_3A5C&pid_2ECD", 70},
      {"[Pixmend]\nAutoPercent=70\n[0ABC1234]\nAutoPercent=80\n", "0ABC1234", nullptr, 80},
      {"[0ABC1234]\nModelSeries=S1\n[S1]\nAutoPercent=90\n", "0ABC1234", nullptr, 90},
      {"[Pixmend]\nAutoPercent=65636\n", "", nullptr, 100},  // low 16 bits
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ini);
    // A device started by one case would still be known in the next, so the library is stopped
    // before the new INI file is written.
    stopAll();
    writeIni(c.ini);
    pmtest::Install();
    if (c.device) InitializeLibEx2(nullptr, c.device, nullptr, nullptr, nullptr);
    NIDATA ni = record(4, 2, NI_MODE_GRAY, 8);
    // Copies no terminator. The record was zeroed when built, so the name still ends in a zero.
    memcpy(ni.Model, c.model, strlen(c.model));
    std::vector<uint8_t> src(8), out(8);
    void *des = out.data();
    EXPECT_EQ(GrayQuality(src.data(), &des, &ni, nullptr, nullptr), 0);
    ASSERT_EQ(Rec().grayDocument.size(), 1u);
    const pmtest::GrayDocumentCall &g = Rec().grayDocument[0];
    EXPECT_EQ(g.percent, c.percent);
    EXPECT_EQ(g.src, src.data());
    EXPECT_EQ(g.dst, out.data());
    EXPECT_EQ(g.a, 100);
    EXPECT_EQ(g.b, 100);
    EXPECT_EQ(g.c, 100);
  }
}

// Only the value 51 switches the contrast step on. GrayQuality turns NULL and 50 into 0, while
// AutoContrast supplies 51 itself although its caller passed NULL.
TEST_F(Exports, AutoContrastOnlyWith51) {
  struct Case {
    bool viaAutoContrast;
    long *value;
    long expected;
  };
  long v51 = 51, v50 = 50;
  const Case cases[] = {{false, nullptr, 0}, {false, &v50, 0}, {false, &v51, 51}, {true, nullptr, 51}};
  for (const auto &c : cases) {
    pmtest::Install();
    NIDATA ni = record(4, 2, NI_MODE_GRAY, 8);
    std::vector<uint8_t> src(8), out(8);
    void *des = out.data();
    if (c.viaAutoContrast)
      AutoContrast(src.data(), &des, &ni, nullptr, nullptr);
    else
      GrayQuality(src.data(), &des, &ni, c.value, nullptr);
    ASSERT_EQ(Rec().grayDocument.size(), 1u);
    EXPECT_EQ(Rec().grayDocument[0].autoContrast, c.expected);
  }
  // Outside document mode the switch changes nothing.
  pmtest::Install();
  NIDATA ni = record(4, 2, NI_MODE_GRAY, 8);
  // Mode 1 leads to the photo module, so the switch has no document call to travel in.
  ni.OutImage.Gray.Mode = 1;
  std::vector<uint8_t> src(8), out(8);
  void *des = out.data();
  EXPECT_EQ(AutoContrast(src.data(), &des, &ni, nullptr, nullptr), 0);
  EXPECT_EQ(Rec().photoGray.size(), 1u);
  EXPECT_TRUE(Rec().grayDocument.empty());
}

// Covers the path to the photo module and the translation of its result: 1 becomes low memory with
// status 0, and 7 becomes not available with a failure status. Colour filter 4 is refused before
// the module is called.
TEST_F(Exports, GrayPhotoMode) {
  // Six RGB pixels, 18 bytes, for a 3 by 2 page. The 8 bit case uses just the first six bytes as
  // gray pixels.
  const std::vector<uint8_t> rgb = {10, 20, 30, 255, 255, 255, 0, 0, 0, 90, 60, 30, 1, 2, 3, 200, 100, 50};
  struct Case {
    uint8_t bits;
    uint8_t filter;
    long photoResult;
    long msg, status;
    bool photoCalled;
  } cases[] = {
      {24, 0, 0, 0, 0, true},     {24, 2, 0, 0, 0, true},          {8, 0, 0, 0, 0, true},
      {24, 0, 1, ERR_LOWMEMORY, 0, true}, {24, 0, 7, ERR_NOTAVAILABLE, SS_FAIL, true},
      {24, 4, 0, ERR_NOTSUPPORT, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("bits " + std::to_string(c.bits) + " filter " + std::to_string(c.filter));
    pmtest::Install();
    Rec().photoGrayResult = c.photoResult;
    // Packed rows: the photo mode reads no other (padded rows are refused).
    NIDATA ni = record(3, 2, c.bits == 24 ? NI_MODE_RGB | JPEGACCESS : NI_MODE_GRAY | JPEGACCESS, c.bits);
    ni.OutImage.Gray.Mode = 1;
    ni.OutImage.Gray.ColorFilter = c.filter;
    // Becomes the expected record. The lines below apply the changes a run may make; for the
    // refused filter none are applied, so even the JPEG bit must still be there.
    NIDATA before = ni;
    std::vector<uint8_t> src = rgb, out(6, 0);
    void *des = out.data();
    long status = 1;
    EXPECT_EQ(GrayQuality(src.data(), &des, &ni, nullptr, &status), c.msg);
    EXPECT_EQ(status, c.status);
    ASSERT_EQ(Rec().photoGray.size(), c.photoCalled ? 1u : 0u);
    if (c.photoCalled) {
      before.InImage.ScanMode &= NI_MODE_MASK;  // the JPEG bit is dropped
      before.OutImage.ImageWidth = 3;
      before.OutImage.ImageHeight = 2;
      const pmtest::PhotoGrayCall &p = Rec().photoGray[0];
      EXPECT_EQ(p.dst, out.data());
      EXPECT_EQ(p.width, 3);
      EXPECT_EQ(p.height, 2);
      if (c.bits == 24) {
        // Converts the same pixels separately, with the same filter, to get the gray page the
        // module should have been given.
        NIDATA g = record(3, 2, NI_MODE_RGB, 24);
        g.OutImage.Gray.ColorFilter = c.filter;
        std::vector<uint8_t> gray(6);
        Color2Gray(gray.data(), rgb.data(), &g);
        // A colour page is first converted into the caller's output buffer, so the module's source
        // and destination are the same memory.
        EXPECT_EQ(p.src, out.data());
        // Compared with the copy the double took, because the output buffer itself serves as both
        // input and result of the module.
        EXPECT_EQ(p.srcCopy, gray);
      } else {
        // A gray page needs no conversion and goes to the module straight from the caller's
        // buffer.
        EXPECT_EQ(p.src, src.data());
      }
    }
    EXPECT_EQ(memcmp(&ni, &before, sizeof ni), 0) << "the record is not as the caller set it";
  }
}

// Mode 2 converts without a module. The expected 18 agrees with the common luma weights: 0.299 *
// 10 + 0.587 * 20 + 0.114 * 30 = 18.15, cut to a whole number; white stays 255.
TEST_F(Exports, GrayNormalModeConverts) {
  NIDATA ni = record(2, 1, NI_MODE_RGB, 24);
  ni.OutImage.Gray.Mode = 2;
  std::vector<uint8_t> src = {10, 20, 30, 255, 255, 255}, out(2, 0);
  void *des = out.data();
  long status = 1;
  EXPECT_EQ(GrayQuality(src.data(), &des, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{18, 255}));
  EXPECT_EQ(uint32_t{ni.OutImage.ImageWidth}, 2u);
  EXPECT_FALSE(moduleCalled());
}

TEST_F(Exports, DebugDumpsOpenInTiffTools) {
  debugInto(PM_DBG_IMAGES | 3);
  struct Case {
    uint16_t page;
    long bgpResult;
    // The page number takes four digits: 12 is padded to 0012, and 12345 keeps its last four,
    // 2345. A NULL output means the module failed, so the input dump exists without a result
    // beside it.
    const char *input, *output;
  } cases[] = {{12, 0, "PMBGP_0012_pSrc.tif", "PMBGP_0012_pDes.tif"},
               {12345, ERR_LOWMEMORY, "PMBGP_2345_pSrc.tif", nullptr}};
  for (const auto &c : cases) {
    pmtest::Install();
    Rec().bgpResult = c.bgpResult;
    NIDATA ni = record(24, 5, NI_MODE_RGB, 24);
    ni.InImage.CurPages = c.page;
    std::vector<uint8_t> src(24 * 3 * 5, 100), out(24 * 3 * 5, 50);
    void *des = out.data();
    BackgroundProcess(src.data(), &des, &ni, nullptr, nullptr);
    EXPECT_TRUE(pmtest::exists(dir + "/" + c.input)) << c.input;
    // For the failed run the name is spelled out, so the check looks for exactly the file that
    // must be missing.
    const std::string output = c.output ? c.output : "PMBGP_2345_pDes.tif";
    EXPECT_EQ(pmtest::exists(dir + "/" + output), c.output != nullptr) << output;
  }
  NIDATA ni = record(8, 3, NI_MODE_GRAY, 8);
  std::vector<uint8_t> src(24, 30), out(24, 0);
  void *des = out.data();
  GrayQuality(src.data(), &des, &ni, nullptr, nullptr);
  EXPECT_TRUE(pmtest::exists(dir + "/gray_in.tif"));
  // The skip comes after the checks for the files' existence, so those run even where the tool is
  // not installed.
  if (!qvtest::haveTool("tiffinfo")) GTEST_SKIP() << "tiffinfo not installed";
  for (const char *name : {"PMBGP_0012_pSrc.tif", "PMBGP_0012_pDes.tif", "gray_in.tif"}) {
    auto r = qvtest::runTool({"tiffinfo", dir + "/" + name});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  }
  auto r = qvtest::runTool({"tiffinfo", dir + "/PMBGP_0012_pSrc.tif"});
  // Reads the size back through an independent reader. Width and length come out as 24 and 5, as
  // in the record, which shows the header was written in the right order.
  EXPECT_NE(r.out.find("Image Width: 24 Image Length: 5"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// At high debug levels the self-test reads (and rewrites) the last byte of the
// input region: a buffer that ends exactly there must do.
TEST_F(Exports, SelfTestStaysInsideTheRegion) {
  // A high level is needed to make the self-test run at all.
  debugInto(9);
  NIDATA ni = record(5, 3, NI_MODE_GRAY, 8);
  ni.InImage.x = 2;
  ni.InImage.y = 1;
  ni.InImage.BytesPerLine = 8;
  // The last row ends with the region, not with its stride: 2 + 5 = 7 bytes in the final row after
  // 3 full rows of 8, so 31. Four full rows would be 32.
  const size_t regionEnd = (2 + 5) + (1 + 3 - 1) * 8;  // bytes up to the region's last pixel
  // An array of exactly 31 zeroed bytes, so a memory checker can see a touch of byte 31. A vector
  // rounded up to whole rows would hide it.
  std::unique_ptr<uint8_t[]> src(new uint8_t[regionEnd]());
  std::vector<uint8_t> out(64);
  void *des = out.data();
  long status = 1;
  EXPECT_EQ(lThreshold(src.get(), &des, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  // One call shows that the self-test let the normal run go on.
  EXPECT_EQ(Rec().vistrel.size(), 1u);
}

}  // namespace

namespace {

// On i386 long is 32 bits: a page side past INT_MAX, which the page check lets
// through for a one-row or one-column gray page under 4 GiB, reaches the
// modules' requests negative. Each module must refuse it before reading: the
// page's buffer ends at an inaccessible page a few bytes in.
TEST_F(Exports, SidesPastLongAreRefusedUnread) {
  // Where long has 64 bits the value 0x80000000 stays positive, so there is nothing to show.
  if (sizeof(long) > sizeof(uint32_t)) GTEST_SKIP() << "long holds every 32-bit side here";
  pmtest::Restore();
  ASSERT_GE(InitializeLib(nullptr), 0);  // installs the orientation detector
  // Static, so that the lambdas in the table can use it without a capture and still convert to
  // plain function pointers. The JPEG size below is static for the same reason.
  static MAGNIFICATIONPARAM magnification{};
  magnification.AlgorithmID = 1;
  magnification.Resolution = 300;
  static unsigned long jfifSize = 0;
  using Call = long (*)(void *, void **, NIDATA *, long *);
  const struct {
    const char *name;
    Call call;
    long msg, status;
  } exports[] = {
      // A side past 2^31 asks the detector for more tiles than the working memory holds: refused first by that.
      {"AutoOrientation", [](void *s, void **d, NIDATA *n, long *st) { return AutoOrientation(s, d, n, nullptr, st); },
       ERR_LOWMEMORY, SS_LOWMEMORY},
      {"DoFilter", [](void *s, void **d, NIDATA *n, long *st) { return DoFilter(s, d, n, nullptr, st); }, ERR_BADVALUE,
       SS_ILLEGALDATA},
      {"AutoResolution", [](void *s, void **d, NIDATA *n, long *st) { return AutoResolution(s, d, n, nullptr, st); },
       ERR_BADVALUE, 0},
      {"ImageMagnification",
       [](void *s, void **d, NIDATA *n, long *st) { return ImageMagnification(s, d, n, &magnification, nullptr, st); },
       ERR_BADVALUE, SS_FAIL},
      {"OMRCorrection",
       [](void *s, void **d, NIDATA *n, long *st) { return OMRCorrection(s, d, n, "/nonexistent/omr.tpl", st); },
       ERR_BADVALUE, SS_BADVALUE},
      {"JpegEncoder", [](void *s, void **d, NIDATA *n, long *st) { return JpegEncoder(s, d, n, &jfifSize, st); },
       ERR_BADVALUE, SS_ILLEGALDATA},
  };
  // 0x80000000 is 2^31, which a 32-bit long holds as a negative number. With the other side 1, the
  // gray page is 2 GiB and so passes the check on the whole size.
  const struct {
    const char *name;
    uint32_t width, lines;
  } sides[] = {{"width", 0x80000000u, 1}, {"lines", 1, 0x80000000u}};
  const size_t pageBytes = 64;
  // Only these 64 bytes can be read. A module that started on the page would soon fault, so
  // finishing the loop is part of the proof.
  uint8_t *page = pmtest::guardedBytes(pageBytes);
  ASSERT_NE(page, nullptr);
  for (const auto &e : exports) {
    for (const auto &s : sides) {
      SCOPED_TRACE(std::string(e.name) + ", " + s.name + " past INT_MAX");
      NIDATA ni = pmtest::Page(s.width, s.lines, NI_MODE_GRAY, 8, 300);
      // Keeps the row length in step with the width, so the refusal comes from the side and not
      // from a row that is too short.
      ni.InImage.BytesPerLine = s.width;  // one byte a pixel
      ni.OutImage.OutMode = NI_MODE_GRAY;
      ni.OutImage.Rotate = 6;
      ni.OutImage.Filter = 1;
      ni.OutImage.Gray.Compression = 2;
      ni.OutImage.Gray.JPEGQuality = 0x0F;
      std::vector<uint8_t> out(pageBytes, 0xEE);
      void *des = out.data();
      long status = 1;
      EXPECT_EQ(e.call(page, &des, &ni, &status), e.msg);
      EXPECT_EQ(status, e.status);
      EXPECT_EQ(des, out.data());
      // The marker bytes must all survive, since a refused page may not leave a partial result.
      EXPECT_EQ(out, std::vector<uint8_t>(pageBytes, 0xEE));
    }
  }
}

}  // namespace

namespace {

// The frame's exports whose planes a page's size alone could push past the
// library's working memory refuse such a page before their module runs; the
// others hold no more than the page. The source is mapped, never touched.
int g_resolutionRuns = 0;
// Counts the call and writes no output, so a page of several gigabytes is never read or built. It
// keeps a counter of its own because it is set here and does not record into Rec().
long resolutionD(const ARRequest *, uint8_t **, uint32_t *, uint32_t *, NIDATA *, int64_t *) {
  ++g_resolutionRuns;
  return 0;
}

long callFilter(void *s, void **d, NIDATA *n, long *st) { return DoFilter(s, d, n, nullptr, st); }
long callResolution(void *s, void **d, NIDATA *n, long *st) { return AutoResolution(s, d, n, nullptr, st); }
int resolutionRuns() { return g_resolutionRuns; }
// Each of these counts one module's entries under the name the recorder uses, so a row can pair an
// export with the module it should or should not reach.
int thresholdRuns() { return Rec().count("DoVistrel"); }
int backgroundRuns() { return Rec().count("bgpBackgroundProcess"); }
int grayRuns() { return Rec().count("GrayDocument"); }
int filterRuns() { return Rec().count("fBlur"); }

// Sets pages just past the working memory beside ones that fit. For the threshold, 65536 x 32768
// is 2 GiB and refused while 65536 x 24576, 1.5 GiB, is taken; with BW mode 10 that same page is
// refused too. The need therefore depends on the settings, not on the page size alone.
TEST_F(Exports, PagesPastTheWorkingMemoryAreRefused) {
  PMDoubleScope doubles;
  doubles.set(ARAutoResolutionDouble(), resolutionD);
  const struct {
    const char *name;
    Export call;
    int (*runs)();  // the module's entry runs so far
    uint8_t mode, bits;
    uint32_t width, lines;
    uint16_t res;
    uint16_t outMode;  // OutImage.OutMode
    uint8_t bwMode;    // OutImage.BW.Mode
    // Makes the output pointer the page itself. The background case of 46000 x 46000 is taken with
    // a separate output and refused in place, so the two rows must stay a pair.
    bool inPlace;      // the output is the page itself
    bool refused;
  } rows[] = {
      {"threshold gray 1 x (2^32 - 1)", callThreshold, thresholdRuns, NI_MODE_GRAY, 8, 1, 0xFFFFFFFFu, 300, 1, 1, false,
       true},
      {"threshold gray 65536 x 32768", callThreshold, thresholdRuns, NI_MODE_GRAY, 8, 65536, 32768, 300, 1, 1, false,
       true},
      {"threshold gray 65536 x 24576", callThreshold, thresholdRuns, NI_MODE_GRAY, 8, 65536, 24576, 300, 1, 1, false,
       false},
      {"threshold second mode gray 65536 x 24576", callThreshold, thresholdRuns, NI_MODE_GRAY, 8, 65536, 24576, 300, 1,
       10, false, true},
      {"background gray 65535 x 65535", callBackground, backgroundRuns, NI_MODE_GRAY, 8, 65535, 65535, 300, 0, 0, false,
       true},
      {"background gray 46000 x 46000 in place", callBackground, backgroundRuns, NI_MODE_GRAY, 8, 46000, 46000, 300, 0,
       0, true, true},
      {"background gray 46000 x 46000", callBackground, backgroundRuns, NI_MODE_GRAY, 8, 46000, 46000, 300, 0, 0, false,
       false},
      {"background colour 36000 x 36000 at 150 dpi", callBackground, backgroundRuns, NI_MODE_RGB, 24, 36000, 36000, 150,
       0, 0, false, true},
      // Sides past the removal's: answered by it unread.
      {"background gray 1 x (2^32 - 1)", callBackground, backgroundRuns, NI_MODE_GRAY, 8, 1, 0xFFFFFFFFu, 300, 0, 0,
       false, false},
      {"filter colour 32768 x 24000", callFilter, filterRuns, NI_MODE_RGB, 24, 32768, 24000, 300, 0, 0, false, true},
      {"filter gray 65535 x 65535", callFilter, filterRuns, NI_MODE_GRAY, 8, 65535, 65535, 300, 0, 0, false, false},
      {"resolution bilevel of gray 65535 x 65535", callResolution, resolutionRuns, NI_MODE_GRAY, 8, 65535, 65535, 300,
       NI_MODE_BW, 0, false, true},
      {"resolution gray of colour 37837 x 37837", callResolution, resolutionRuns, NI_MODE_RGB, 24, 37837, 37837, 300,
       NI_MODE_GRAY, 0, false, false},
      {"gray quality gray 65535 x 65535", callGray, grayRuns, NI_MODE_GRAY, 8, 65535, 65535, 300, 0, 0, false, false},
      {"auto contrast gray 65535 x 65535", callAutoContrast, grayRuns, NI_MODE_GRAY, 8, 65535, 65535, 300, 0, 0, false,
       false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // Both counters are cleared for each row, so the number of runs below can be compared with
    // exactly 0 or 1.
    Rec().calls.clear();
    g_resolutionRuns = 0;
    NIDATA ni = record(r.width, r.lines, r.mode, r.bits);
    ni.InImage.XRes = ni.InImage.YRes = r.res;
    ni.OutImage.OutMode = r.outMode;
    ni.OutImage.BW.Mode = r.bwMode;
    ni.OutImage.Filter = 1;
    ni.OutImage.Mask = 5;
    // Multiplied in 64 bits, because the pages come close to 4 GiB: 37837 x 37837 in colour is
    // 4,294,915,707 bytes.
    pmtest::MappedPage mapped(uint64_t(ni.InImage.BytesPerLine) * r.lines);
    // A 32-bit process has no room for these pages: no caller can hand them over there.
    if (!mapped.data() && sizeof(void *) < 8) continue;
    ASSERT_NE(mapped.data(), nullptr);
    // Far smaller than the pages, which works because a refused export writes nothing and the
    // doubles leave the output alone. The check at the end of the loop holds them to that.
    std::vector<uint8_t> out(64, 0xEE);
    void *des = r.inPlace ? mapped.data() : out.data();
    long status = 1;
    const long msg = r.call(mapped.data(), &des, &ni, &status);
    // A refusal must come before the module's entry, so the code alone is not enough: the run
    // count has to be 0.
    EXPECT_EQ(r.runs(), r.refused ? 0 : 1);
    if (r.refused) {
      EXPECT_EQ(msg, ERR_LOWMEMORY);
      EXPECT_EQ(status, SS_LOWMEMORY);
    } else {
      // Accepted pages may end in any other code, since the row is about the memory check and not
      // about the module's answer.
      EXPECT_NE(msg, ERR_LOWMEMORY);
    }
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
  }
}

}  // namespace
