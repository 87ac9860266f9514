/*
 * Checks how the settings of one scanned strip turn into engine state, how lines kept from one
 * strip reach the next, and which default levels, steps and scan areas come back. ScanInfo fills a
 * settings struct and passes it on with the records of the selected set, and the tests then read
 * those records directly. The settings table resets the front before each row, while the page and
 * kept-line tests depend on calls that follow each other within a page. The scan-area tests use no
 * records and work on generated pages packed into row pointers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cdc/CDCEngine.h"
#include "cdc/CDCEdges.h"
#include "testing/CdcSupport.h"

namespace {

using cdctest::EngineTest;

// cdcSetScanInfo's settings with neutral defaults.
struct ScanInfo {
  // A test changes just the fields it is about. With these defaults a row is 16 pixels in 16
  // bytes, and the infrared rows have a stride of their own.
  int rear = 0, doDeskew = 0, cropWithin = 0, switchBg = 0, pageMode = 0, hasIR = 0, useLum = 1;
  int disableBad = 0, fillBad = 1;
  int width = 16, widthStep = 16, irStep = 16;
  double eopGap = 0.05, compensation = 0.0;

  // Starts from a zeroed struct, so a setting not assigned here is 0, and writes to whichever
  // record set is selected at that moment. The tests see 1 for an accepted strip and -2 for a
  // refused one.
  int Call() const {
    // The array ends with this call, so the record has to hold its own copy; the settings table
    // reads element 3 back after the return.
    const int erode[4] = {1, 2, 3, 4};
    CdcScanSettings scan{};
    scan.IsRearSide = rear;
    scan.DoCrop = 1;
    scan.nDoCropWithinImage = cropWithin;
    scan.DoDeskew = doDeskew;
    scan.DoSwitchBackground = switchBg;
    scan.IsPageMode = pageMode;
    scan.HasIRImage = hasIR;
    scan.DoUseBackgroundLum = useLum;
    scan.DoUseBackgroundChr = 1;
    scan.DisableDetectBadPixels = disableBad;
    scan.DoFillBadPixels = fillBad;
    scan.DoFillCalibrationLine = 1;
    scan.pErodeDarkBorderParam = erode;
    scan.Width = width;
    scan.WidthStep = widthStep;
    scan.XResolution = scan.YResolution = 300;
    scan.IRWidthStep = irStep;
    scan.SzEOPGap = eopGap;
    scan.dExtraCropCompensation = compensation;
    return cdcSetScanInfo(&scan, cdcGetBackgroundInfo(), cdcGetInputInfo(), cdcGetCDCInfo());
  }
};

// Adds nothing to EngineTest; the separate name groups the settings tests apart from the tests
// that use EngineTest directly.
class ScanInfoTest : public EngineTest {};

TEST_F(ScanInfoTest, SwitchesGapsAndCompensation) {
  CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
  CDCInfo *info = cdcGetCDCInfo();
  CDCInputInfo *in = cdcGetInputInfo();
  // The four values after s go into the front's background record before the call, the rest is
  // expected after it. Known level 64 switches the background and 65 does not, an unknown 10 does
  // not either, and with infrared even 200 does. Left and right levels 100 and 70 differ by 30 and
  // turn luminance use off, 100 and 71 differ by 29 and keep it, and line pairs keep it even at
  // 30.
  struct Case {
    const char *what;
    ScanInfo s;
    int bgValid, bgVal, bgValL, linePair;
    int switchBackground, useLum, cropWithin, fillBad;
    double gap, compensation;
  } cases[] = {
      {"gap outside page mode", {}, 0, 0, 0, 0, 0, 1, 0, 1, 0.08, 0.0},
      {"page mode gap", [] { ScanInfo s; s.pageMode = 1; s.eopGap = 0.3; return s; }(), 0, 0, 0, 0, 0, 1, 0, 1, 0.0, 0.0},
      {"compensation 0.5", [] { ScanInfo s; s.compensation = 0.5; return s; }(), 0, 0, 0, 0, 0, 1, 0, 1, 0.08, 0.5},
      {"compensation -0.7", [] { ScanInfo s; s.compensation = -0.7; return s; }(), 0, 0, 0, 0, 0, 1, 0, 1, 0.08, -0.5},
      {"compensation 0.49", [] { ScanInfo s; s.compensation = 0.49; return s; }(), 0, 0, 0, 0, 0, 1, 0, 1, 0.08, 0.49},
      {"deskew clears crop within", [] { ScanInfo s; s.doDeskew = 1; s.cropWithin = 1; return s; }(), 0, 0, 0, 0, 0, 1, 0, 1, 0.08, 0.0},
      {"crop within kept", [] { ScanInfo s; s.cropWithin = 1; return s; }(), 0, 0, 0, 0, 0, 1, 1, 1, 0.08, 0.0},
      {"disable 1 clears fill", [] { ScanInfo s; s.disableBad = 1; return s; }(), 0, 0, 0, 0, 0, 1, 0, 0, 0.08, 0.0},
      {"disable 2 keeps fill", [] { ScanInfo s; s.disableBad = 2; return s; }(), 0, 0, 0, 0, 0, 1, 0, 1, 0.08, 0.0},
      {"switch on background 64", [] { ScanInfo s; s.switchBg = 1; return s; }(), 1, 64, 64, 0, 1, 1, 0, 1, 0.08, 0.0},
      {"no switch on background 65", [] { ScanInfo s; s.switchBg = 1; return s; }(), 1, 65, 65, 0, 0, 1, 0, 1, 0.08, 0.0},
      {"no switch without background", [] { ScanInfo s; s.switchBg = 1; return s; }(), 0, 10, 10, 0, 0, 1, 0, 1, 0.08, 0.0},
      {"switch with infrared", [] { ScanInfo s; s.switchBg = 1; s.hasIR = 1; return s; }(), 1, 200, 200, 0, 1, 1, 0, 1, 0.08, 0.0},
      {"non-uniform background", {}, 1, 100, 70, 0, 0, 0, 0, 1, 0.08, 0.0},
      {"non-uniform but line pairs", {}, 1, 100, 70, 1, 0, 1, 0, 1, 0.08, 0.0},
      {"within tolerance", {}, 1, 100, 71, 0, 0, 1, 0, 1, 0.08, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The reset begins a new page, without which the infrared row would be refused for changing
    // hasIR within a page. The background values must go in after it, because the reset clears
    // them.
    cdcResetInfo(0, bg, in, info, cdcGetDocInfo(), cdcGetOutputInfo());
    bg->nDoGetBackground[0] = c.bgValid;
    bg->backgroundVal[0] = c.bgVal;
    bg->backgroundValL[0] = c.bgValL;
    // The right level repeats bgVal, so the spread across the backing is bgVal minus bgValL.
    bg->backgroundValR[0] = c.bgVal;
    bg->IsLinePair[0] = c.linePair;
    ASSERT_EQ(c.s.Call(), 1);
    EXPECT_EQ(info->nSwitchBackground, c.switchBackground);
    EXPECT_EQ(bg->nDoUseBackgroundLum, c.useLum);
    EXPECT_EQ(info->nDoCropWithinImage, c.cropWithin);
    EXPECT_EQ(info->DoFillBadPixels, c.fillBad);
    // A gap of 0.05 is stored as 0.08 outside page mode, and 0.3 as 0 within it. For the
    // compensation below, -0.7 is held to -0.5, while 0.49 and 0.5 pass unchanged.
    EXPECT_DOUBLE_EQ(in->dSzEOPGap, c.gap);
    EXPECT_DOUBLE_EQ(info->dExtraCropCompensation, c.compensation);
    EXPECT_EQ(info->nErodeDarkBorderParam[3], 4);
    ASSERT_NE(bg->pBgPixelCompA, nullptr);
    // Index 15 is the last of the 16 pixels, so the line must cover the full width.
    EXPECT_EQ(bg->pBgPixelCompA[15], 0);
  }
}

// The first strip fixes whether the page has infrared. A strip that disagrees is refused and marks
// the page for restart; the next strip that agrees again is accepted as a later strip and takes
// the mark away.
TEST_F(ScanInfoTest, InfraredMustStayTheSameWithinAPage) {
  ScanInfo s;
  ASSERT_EQ(s.Call(), 1);
  EXPECT_EQ(cdcGetInputInfo()->nIsFirstStrip, 1);
  s.hasIR = 1;
  EXPECT_EQ(s.Call(), -2);
  EXPECT_EQ(cdcGetCDCInfo()->nRestartPage[0], 1);
  s.hasIR = 0;
  EXPECT_EQ(s.Call(), 1);
  EXPECT_EQ(cdcGetInputInfo()->nIsFirstStrip, 0);
  EXPECT_EQ(cdcGetCDCInfo()->nRestartPage[0], 0);
}

// The pointers refer into buf, which must outlive the vector; nothing is copied.
std::vector<uint8_t *> Rows(uint8_t *buf, int n, int step) {
  std::vector<uint8_t *> r;
  for (int i = 0; i < n; i++) r.push_back(buf + i * step);
  return r;
}

// Row i is filled with first + i, so a byte tells which row it came from. The block comes from the
// engine's allocator because the tests hand it over to the record.
uint8_t *Lines(int n, int step, uint8_t first) {
  auto *p = static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(n * step)));
  for (int i = 0; i < n; i++) memset(p + i * step, first + i, size_t(step));
  return p;
}

// The second call must put the 5 extended lines first and the 10 kept lines after them, 15 in all,
// for the image and the infrared alike, and leave the Next fields empty so that the lines are not
// used twice.
TEST_F(ScanInfoTest, KeptLinesJoinBehindTheExtendedLines) {
  for (int rear = 0; rear < 2; rear++) {
    SCOPED_TRACE(rear ? "rear" : "front");
    ScanInfo s;
    s.rear = rear;
    s.hasIR = 1;
    s.widthStep = 16;
    s.irStep = 8;
    ASSERT_EQ(s.Call(), 1);  // first strip of the page
    CDCInputInfo *in = cdcGetInputInfo();
    // These are references, so the null checks after the second call see the record's own fields
    // and not old copies.
    uint8_t *&exNext = rear ? in->pTopExImageBNext : in->pTopExImageANext;
    uint8_t *&exIRNext = rear ? in->pTopExIRImageBNext : in->pTopExIRImageANext;
    uint8_t *&topNext = rear ? in->pTopImageBNext : in->pTopImageANext;
    uint8_t *&topIRNext = rear ? in->pTopIRImageBNext : in->pTopIRImageANext;
    exNext = Lines(5, 16, 100);
    exIRNext = Lines(5, 8, 150);
    in->nTopExImageNextLines[rear] = 5;
    topNext = Lines(10, 16, 0);
    topIRNext = Lines(10, 8, 50);
    in->nTopImageNextLines[rear] = 10;
    ASSERT_EQ(s.Call(), 1);
    // Read only after the second call, since that call builds the joined block.
    uint8_t *ex = rear ? in->pTopExImageB : in->pTopExImageA;
    uint8_t *exIR = rear ? in->pTopExIRImageB : in->pTopExIRImageA;
    EXPECT_EQ(in->nTopExImageLines[rear], 15);
    EXPECT_EQ(in->nTopKeptLines, 10);
    EXPECT_EQ(topNext, nullptr);
    EXPECT_EQ(topIRNext, nullptr);
    EXPECT_EQ(exNext, nullptr);
    EXPECT_EQ(in->nTopImageNextLines[rear], 0);
    ASSERT_NE(ex, nullptr);
    ASSERT_NE(exIR, nullptr);
    for (int r = 0; r < 15; r++) {
      // The last byte of a row is compared, which a copy that stops short would miss. Row 4 is the
      // last extended line with 104, row 5 the first kept one with 0, and row 14 ends with 9; the
      // infrared has 154, 50 and 59 there.
      EXPECT_EQ(ex[r * 16 + 15], r < 5 ? 100 + r : r - 5) << r;
      EXPECT_EQ(exIR[r * 8 + 7], r < 5 ? 150 + r : 50 + r - 5) << r;
    }
  }
}

// Kept lines are stored at the stride of the strip that kept them; a next
// strip of another stride gets them repacked, each row's bytes kept and the
// rest zero, never read or written at the new stride.
TEST_F(ScanInfoTest, KeptLinesFollowTheNextStripsStride) {
  // The second strip goes from 16 bytes a row to 24 or 12, and its infrared from 8 to 12 or 6, so
  // both padding and cutting are covered.
  for (int wider : {1, 0}) {
    SCOPED_TRACE(wider ? "wider" : "narrower");
    ScanInfo s;
    s.hasIR = 1;
    s.widthStep = 16;
    s.irStep = 8;
    ASSERT_EQ(s.Call(), 1);
    CDCInputInfo *in = cdcGetInputInfo();
    std::vector<uint8_t> strip(size_t(40) * 16), ir(size_t(40) * 8);
    for (int r = 0; r < 40; r++) {
      memset(strip.data() + r * 16, r, 16);
      memset(ir.data() + r * 8, 100 + r, 8);
    }
    auto rows = Rows(strip.data(), 40, 16);
    ASSERT_EQ(cdcSetTopExImageNext(in, rows.data(), 16, 40, 16, ir.data(), 8), 1);  // the last 4 lines
    // Keeps rows 0 to 2 of the same strip, which must land behind the 4 extended lines.
    ASSERT_EQ(cdcSetTopImageNext(in, rows.data(), 3, 16, ir.data(), 8), 1);
    s.widthStep = wider ? 24 : 12;
    s.irStep = wider ? 12 : 6;
    ASSERT_EQ(s.Call(), 1);
    ASSERT_EQ(in->nTopExImageLines[0], 7);
    for (int r = 0; r < 7; r++) {
      // Rows 0 to 3 came from strip rows 36 to 39 and rows 4 to 6 from strip rows 0 to 2, so r = 5
      // gives 1, and 101 in the infrared.
      const int v = r < 4 ? 36 + r : r - 4;
      for (int x = 0; x < s.widthStep; x++)
        EXPECT_EQ(in->pTopExImageA[r * s.widthStep + x], x < 16 ? v : 0) << r << " " << x;
      for (int x = 0; x < s.irStep; x++)
        EXPECT_EQ(in->pTopExIRImageA[r * s.irStep + x], x < 8 ? 100 + v : 0) << r << " " << x;
    }
  }
}

// With nothing to join to, the kept block itself is moved over: the pointer stays the same and the
// Next field gives it up, so the block has one owner.
TEST_F(ScanInfoTest, KeptLinesWithoutExtendedLinesBecomeTheExtendedSet) {
  ScanInfo s;
  ASSERT_EQ(s.Call(), 1);
  CDCInputInfo *in = cdcGetInputInfo();
  uint8_t *kept = Lines(10, 16, 7);
  in->pTopImageANext = kept;
  in->nTopImageNextLines[0] = 10;
  ASSERT_EQ(s.Call(), 1);
  EXPECT_EQ(in->pTopExImageA, kept);
  EXPECT_EQ(in->nTopExImageLines[0], 10);
  EXPECT_EQ(in->nTopKeptLines, 10);
  EXPECT_EQ(in->pTopImageANext, nullptr);
  // A count without lines is dropped.
  in->nTopImageNextLines[0] = 4;
  ASSERT_EQ(s.Call(), 1);
  EXPECT_EQ(in->nTopImageNextLines[0], 0);
  EXPECT_EQ(in->nTopKeptLines, 0);
}

TEST_F(EngineTest, DefaultsAndStepLimits) {
  // The rows run in order on one stored value. 5 is raised to 8 and 300 cut to 255, while a
  // disabled or negative value gives 18. After 30 is stored, a depth of 0 and a call with set at 0
  // both give back 30 and ignore their own value.
  struct Lum {
    int set, depth, enable, value, stored;
  } lum[] = {{1, 8, 1, 5, 8}, {1, 8, 1, 300, 255}, {1, 8, 0, 30, 18}, {1, 8, 1, 30, 30}, {1, 0, 1, 40, 30},
             {0, 8, 1, 99, 30}, {1, 8, 1, -3, 18}};
  for (const Lum &c : lum) EXPECT_EQ(cdcDefaultBackgroundLumDiff(c.set, c.depth, c.enable, c.value), c.stored);

  int enable = -1, user = -1, nonuni = -1;
  // A level of -1 gives 255, and the three flags come back through the pointers, which may be null
  // as the next calls show.
  EXPECT_EQ(cdcDefaultBackgroundColor(1, 8, 1, -1, 1, 1, &enable, &user, &nonuni), 255);
  EXPECT_EQ(enable, 1);
  EXPECT_EQ(user, 1);
  EXPECT_EQ(nonuni, 1);
  EXPECT_EQ(cdcDefaultBackgroundColor(1, 8, 1, 300, 0, 0, nullptr, nullptr, nullptr), 255);
  EXPECT_EQ(cdcDefaultBackgroundColor(1, 8, 1, 40, 0, 0, nullptr, nullptr, nullptr), 40);
  // A depth of 0 stores nothing, so the 40 from the call before comes back and not 90.
  EXPECT_EQ(cdcDefaultBackgroundColor(1, 0, 1, 90, 0, 0, nullptr, nullptr, nullptr), 40);
  // Disabling returns the level to 255 and clears the user and nonuniform flags too, although both
  // are passed as 1.
  EXPECT_EQ(cdcDefaultBackgroundColor(1, 8, 0, 40, 1, 1, &enable, &user, &nonuni), 255);
  EXPECT_EQ(enable, 0);
  EXPECT_EQ(user, 0);
  EXPECT_EQ(nonuni, 0);

  // The five values follow the argument order of PMCDCAdjustBgSettings. In the first row -30 is
  // held to -24, -49 to -48 and 17 to 16, while 24 and 48 sit on their limits and pass.
  struct Steps {
    int in[5];
    int stored[5];
  } steps[] = {
      {{-30, 24, 48, -49, 17}, {-24, 24, 48, -48, 16}},
      {{3, -3, 12, 16, -16}, {3, -3, 12, 16, -16}},
  };
  for (const Steps &c : steps) {
    PMCDCAdjustBgSettings(1, c.in[0], c.in[1], c.in[2], c.in[3], c.in[4]);
    int got[5];
    cdcGetBgAdjustSteps(1, got);
    for (int i = 0; i < 5; i++) EXPECT_EQ(got[i], c.stored[i]) << i;
  }
}

TEST_F(EngineTest, PaddingAndCarrierSheetTerminateState) {
  cdcSetPaddingInfo(cdcGetBackgroundInfo(), 2, 10, 300, 30);
  EXPECT_EQ(cdcGetBackgroundInfo()->DoPadColor, 2);
  // Only the low eight bits are kept, so 300 becomes 44.
  EXPECT_EQ(cdcGetBackgroundInfo()->PaddedColorG, 300 & 255);
  cdcSetCSTerminateState(5);
  EXPECT_EQ(cdcGetCDCInfo()->nCSTerminateState, 1);
  cdcGetCDCInfo()->DoDeskewReferFront = 1;
  // The same call now stores 5, because the state is taken over only with DoDeskewReferFront set;
  // before that the field reads 1.
  cdcSetCSTerminateState(5);
  EXPECT_EQ(cdcGetCDCInfo()->nCSTerminateState, 5);
}

// Scan area on generated strips: a noisy document with uniform background rows
// at one end.
TEST(CDCScanArea, FindsTheUniformRunAtEitherEnd) {
  // The result lies one row to the document's side of the run's edge: 3000 - 200 - 1 = 2799 for a
  // run at the end, 200 + 1 = 201 for one at the start. A run of 2400 leaves 600 rows, the same
  // number as the argument before the result pointer, and the full 3000 come back.
  struct Case {
    const char *what;
    int channels, bpp, seq, flatTop, flatBottom, fromBottom, expect;
  } cases[] = {
      {"last 200 rows, top-down", 1, 1, 0, 0, 200, 0, 2799},
      {"first 200 rows, from the bottom", 1, 1, 0, 200, 0, 1, 201},
      {"colour BGRA, last 200 rows", 3, 4, 4, 0, 200, 0, 2799},
      {"colour ARGB, first 200 rows", 3, 4, 5, 200, 0, 1, 201},
      {"no uniform run", 1, 1, 0, 0, 0, 0, 3000},
      // A scan area of 2 inches or less keeps the whole strip.
      {"run leaves 2 inches", 1, 1, 0, 0, 2400, 0, 3000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto page = cdctest::Scan({{"width", "64"}, {"height", "3000"}, {"channels", std::to_string(c.channels)},
                               {"plate", "gray"}, {"noise", "20"}, {"flat_top", std::to_string(c.flatTop)},
                               {"flat_bottom", std::to_string(c.flatBottom)}});
    auto packed = cdctest::Pack(page.image, c.bpp, c.seq);
    int h = -1;
    EXPECT_EQ(cdcDetectScanAreaVertical(packed.rows.data(), 8, c.bpp, c.seq, 64, 3000, c.fromBottom, 0, 600, &h), 1);
    EXPECT_EQ(h, c.expect);
  }
}

// A zero width gives 2 and height 0. A depth of 16 or two bytes per pixel gives -4, with the full
// height still written in the first case, and a null result pointer gives -2.
TEST(CDCScanArea, RefusalsAndFirstLineCheck) {
  auto page = cdctest::Scan({{"width", "32"}, {"height", "100"}, {"plate", "gray"}, {"noise", "20"}, {"flat_top", "1"}});
  auto packed = cdctest::Pack(page.image, 1, 0);
  int h = -1;
  EXPECT_EQ(cdcDetectScanAreaVertical(packed.rows.data(), 8, 1, 0, 0, 100, 1, 0, 0, &h), 2);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(cdcDetectScanAreaVertical(packed.rows.data(), 16, 1, 0, 32, 100, 0, 0, 0, &h), -4);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(cdcDetectScanAreaVertical(packed.rows.data(), 8, 2, 0, 32, 100, 0, 0, 0, &h), -4);
  EXPECT_EQ(cdcDetectScanAreaVertical(packed.rows.data(), 8, 1, 0, 32, 100, 0, 0, 0, nullptr), -2);
  // A uniform first row takes the whole height.
  EXPECT_EQ(cdcDetectScanAreaVertical(packed.rows.data(), 8, 1, 0, 32, 100, 0, 1, 0, &h), 1);
  EXPECT_EQ(h, 100);
}

TEST(CDCScanArea, HorizontalFindsUniformColumns) {
  // 20 uniform columns at the left: a plate strip beside a noisy page.
  auto page = cdctest::Scan({{"width", "200"}, {"height", "50"}, {"plate", "gray"}, {"noise", "20"}});
  // Written over the finished page, so these columns lose their noise; one byte is one pixel here.
  for (int y = 0; y < 50; y++) memset(page.image.row(y), 128, 20);
  auto packed = cdctest::Pack(page.image, 1, 0);
  int w = -1;
  EXPECT_EQ(cdcDetectScanAreaHorizontal(packed.rows.data(), 8, 1, 0, 200, 50, 0, 10, &w), 1);
  EXPECT_GE(w, 20);
  EXPECT_LE(w, 21);
}

}  // namespace
