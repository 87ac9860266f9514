// Frame parameters before and during a scan.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "NorvexEntry.h"
#include "NorvexGlobals.h"
#include "NorvexScanJob.h"

namespace {

struct ScannerFree {
  void operator()(Norvex_Scanner *s) const { free(s); }
};
using ScannerPtr = std::unique_ptr<Norvex_Scanner, ScannerFree>;

// Asks for the parameters of a scanner made the open one for the call.
SANE_Status getParams(Norvex_Scanner *s, SANE_Parameters *p) {
  g_pCurrentScanner = s;
  const SANE_Status st = NorvexGetParameters(s, p);
  g_pCurrentScanner = nullptr;
  return st;
}

ScannerPtr makeScanner(color_mode mode, int dpi, double widthMm, double heightMm, int bound) {
  ScannerPtr s(static_cast<Norvex_Scanner *>(calloc(1, sizeof(Norvex_Scanner))));
  s->c_mode = mode;
  s->val[OPT_RESOLUTION].w = dpi;
  s->val[OPT_TL_X].w = SANE_FIX(0.0);
  s->val[OPT_TL_Y].w = SANE_FIX(0.0);
  s->val[OPT_BR_X].w = SANE_FIX(widthMm);
  s->val[OPT_BR_Y].w = SANE_FIX(heightMm);
  s->newAbility.LineartPixelBound = s->newAbility.GrayPixelBound = s->newAbility.ColorPixelBound = BYTE(bound);
  s->ability_ex.LineartPixelBound = s->ability_ex.GrayPixelBound = s->ability_ex.ColorPixelBound = BYTE(bound);
  return s;
}

class SaneParameters : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = BoundGeneration();
    SelectDriverGeneration(DriverGeneration::Qv);
  }
  void TearDown() override { SelectDriverGeneration(saved_); }
  DriverGeneration saved_ = DriverGeneration::Legacy;
};

TEST_F(SaneParameters, ModesResolutionsAreasAndBounds) {
  struct Case {
    color_mode mode;
    int dpi;
    double w, h;
    int bound;
    SANE_Frame format;
    int depth, pixels, bytes, lines;
  } cases[] = {
      // 215.9 mm at 300 dpi: 2550 pixels
      {QV_GRAYSCALE, 300, 215.9, 279.4, 1, SANE_FRAME_GRAY, 8, 2550, 2550, 3300},
      {QV_GRAYSCALE, 300, 215.9, 279.4, 8, SANE_FRAME_GRAY, 8, 2544, 2544, 3300},
      {QV_TRUECOLOR, 200, 215.9, 279.4, 4, SANE_FRAME_RGB, 8, 1700, 5100, 2200},
      {QV_AUTO_DETECTION, 600, 100.0, 50.0, 16, SANE_FRAME_RGB, 8, 2352, 7056, 1181},
      {QV_THRESHOLDED, 300, 215.9, 279.4, 32, SANE_FRAME_GRAY, 1, 2528, 316, 3300},
      // bilevel lines that end inside a byte still get that byte
      {QV_THRESHOLDED, 300, 1.0, 1.0, 1, SANE_FRAME_GRAY, 1, 11, 2, 11},
      {QV_THRESHOLDED, 75, 10.0, 10.0, 0, SANE_FRAME_GRAY, 1, 29, 4, 29},
      // a bound of 0 counts as 1
      {QV_GRAYSCALE, 150, 33.3, 20.0, 0, SANE_FRAME_GRAY, 8, 196, 196, 118},
      {QV_TRUECOLOR, 150, 33.3, 20.0, 0, SANE_FRAME_RGB, 8, 196, 588, 118},
      // an empty area
      {QV_TRUECOLOR, 300, 0.0, 0.0, 8, SANE_FRAME_RGB, 8, 0, 0, 0},
  };
  for (const Case &c : cases) {
    ScannerPtr s = makeScanner(c.mode, c.dpi, c.w, c.h, c.bound);
    SANE_Parameters p{};
    ASSERT_EQ(getParams(s.get(), &p), SANE_STATUS_GOOD);
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " dpi " << c.dpi << " w " << c.w << " bound " << c.bound);
    EXPECT_EQ(p.format, c.format);
    EXPECT_EQ(p.depth, c.depth);
    EXPECT_EQ(p.pixels_per_line, c.pixels);
    EXPECT_EQ(p.bytes_per_line, c.bytes);
    EXPECT_EQ(p.lines, c.lines);
    EXPECT_EQ(p.last_frame, SANE_TRUE);
    EXPECT_EQ(s->qvdimen.xres, c.dpi);
  }
}

TEST_F(SaneParameters, LineartA4WidthIsCutToTheLineartBound) {
  ScannerPtr s = makeScanner(QV_THRESHOLDED, 300, 210.0, 297.0, 64);
  s->newAbility.GrayPixelBound = 1;  // only the lineart bound counts in this mode
  SANE_Parameters p{};
  ASSERT_EQ(getParams(s.get(), &p), SANE_STATUS_GOOD);
  EXPECT_EQ(s->qvdimen.brx, 2480);
  EXPECT_EQ(p.pixels_per_line, 2432);  // 2480 cut to a multiple of 64
  EXPECT_EQ(p.bytes_per_line, 2432 / 8);
}

TEST_F(SaneParameters, OlderInterfaceTakesItsAbilityRecord) {
  SelectDriverGeneration(DriverGeneration::Legacy);
  ScannerPtr s = makeScanner(QV_GRAYSCALE, 300, 215.9, 10.0, 1);
  s->ability_ex.GrayPixelBound = 100;
  SANE_Parameters p{};
  ASSERT_EQ(getParams(s.get(), &p), SANE_STATUS_GOOD);
  EXPECT_EQ(p.pixels_per_line, 2500);
}

TEST_F(SaneParameters, MultiStreamTakesTheColourBoundForColourOutputs) {
  ScannerPtr s = makeScanner(QV_THRESHOLDED, 300, 215.9, 10.0, 1);
  s->newAbility.ColorPixelBound = 100;
  s->newAbility.GrayPixelBound = 7;
  s->page_settings.MultistreamInternal = 0x20;
  SANE_Parameters p{};
  ASSERT_EQ(getParams(s.get(), &p), SANE_STATUS_GOOD);
  EXPECT_EQ(p.pixels_per_line, 2500);
  s->page_settings.MultistreamInternal = 0x06;
  ASSERT_EQ(getParams(s.get(), &p), SANE_STATUS_GOOD);
  EXPECT_EQ(p.pixels_per_line, 2548);
}

// Front-ends set one corner at a time: an area inverted on the way reports an empty
// frame, never a negative or wrapped size.
TEST_F(SaneParameters, InvertedAreaReportsAnEmptyFrame) {
  struct Case {
    color_mode mode;
    double tlx, tly, brx, bry;
    int lineDifference;
    int pixels, bytes, lines;
  } cases[] = {
      {QV_TRUECOLOR, 190.0, 0.0, 0.0, 279.4, 0, 0, 0, 3300},   // tl-x right of br-x
      {QV_GRAYSCALE, 0.0, 280.0, 215.9, 0.0, 0, 2550, 2550, 0},  // tl-y below br-y
      {QV_THRESHOLDED, 100.0, 100.0, 50.0, 50.0, 0, 0, 0, 0},   // both
      {QV_GRAYSCALE, 10.0, 10.0, 10.0, 10.0, 0, 0, 0, 0},       // a point
      {QV_GRAYSCALE, 0.0, 0.0, 215.9, 0.5, 8, 2550, 2550, 0},   // fewer lines than the sensor gap
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.tlx << "," << c.tly << " to " << c.brx << "," << c.bry);
    ScannerPtr s = makeScanner(c.mode, 300, c.brx, c.bry, 1);
    s->val[OPT_TL_X].w = SANE_FIX(c.tlx);
    s->val[OPT_TL_Y].w = SANE_FIX(c.tly);
    s->qvdimen.line_difference = c.lineDifference;
    SANE_Parameters p{};
    ASSERT_EQ(getParams(s.get(), &p), SANE_STATUS_GOOD);
    EXPECT_EQ(p.pixels_per_line, c.pixels);
    EXPECT_EQ(p.bytes_per_line, c.bytes);
    EXPECT_EQ(p.lines, c.lines);
  }
}

// A started frame's parameters stand while it is read and after its last byte (a
// front-end, saned among them, may ask then); a cancelled job's options answer again.
TEST_F(SaneParameters, AStartedFrameIsReportedUntilItsJobIsCancelled) {
  struct Case {
    const char *name;
    bool reading, cancelled;
    int pixels;  // 616 the frame's, 2550 the options'
  } cases[] = {
      {"while it is read", true, false, 616},
      {"read to its end", false, false, 616},
      {"cancelled", false, true, 2550},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScannerPtr s = makeScanner(QV_TRUECOLOR, 300, 215.9, 279.4, 1);
    s->frame_started = SANE_TRUE;
    s->scanning = c.reading;
    s->params_after_ip = SANE_Parameters{SANE_FRAME_GRAY, SANE_FALSE, 77, 616, 1, 8};
    // A job's flags as they stand while it runs (an earlier job's end leaves its own set).
    const int cancelScan = g_bCancelScan;
    g_bCancelScan = 0;
    norvexscan::g_CancelAsked = c.cancelled;
    SANE_Parameters p{};
    ASSERT_EQ(getParams(s.get(), &p), SANE_STATUS_GOOD);
    norvexscan::g_CancelAsked = 0;
    g_bCancelScan = cancelScan;
    EXPECT_EQ(p.pixels_per_line, c.pixels);
    if (c.pixels == 616) {
      EXPECT_EQ(p.format, SANE_FRAME_GRAY);
      EXPECT_EQ(p.bytes_per_line, 77);
      EXPECT_EQ(p.lines, 1);
      EXPECT_EQ(p.last_frame, SANE_FALSE);
    }
  }
}

TEST_F(SaneParameters, InvalidModeLeavesTheCallersRecordAndNullRecordIsAllowed) {
  ScannerPtr s = makeScanner(color_mode(7), 300, 215.9, 279.4, 1);
  SANE_Parameters p{};
  p.lines = 12345;
  EXPECT_EQ(getParams(s.get(), &p), SANE_STATUS_INVAL);
  EXPECT_EQ(p.lines, 12345);
  ScannerPtr g = makeScanner(QV_GRAYSCALE, 300, 215.9, 279.4, 1);
  EXPECT_EQ(getParams(g.get(), nullptr), SANE_STATUS_GOOD);
  EXPECT_EQ(g->params_after_ip.pixels_per_line, 2550);
  EXPECT_EQ(NorvexGetParameters(nullptr, &p), SANE_STATUS_INVAL);
}

// Only the open handle is answered: a closed or foreign one could point at freed memory.
TEST_F(SaneParameters, HandleThatIsNotTheOpenOneIsRefused) {
  ScannerPtr s = makeScanner(QV_GRAYSCALE, 300, 215.9, 279.4, 1);
  ScannerPtr other = makeScanner(QV_GRAYSCALE, 300, 215.9, 279.4, 1);
  SANE_Parameters p{};
  p.lines = 12345;
  EXPECT_EQ(NorvexGetParameters(s.get(), &p), SANE_STATUS_INVAL);  // nothing open
  g_pCurrentScanner = other.get();
  EXPECT_EQ(NorvexGetParameters(s.get(), &p), SANE_STATUS_INVAL);
  g_pCurrentScanner = nullptr;
  EXPECT_EQ(p.lines, 12345);
}

}  // namespace
