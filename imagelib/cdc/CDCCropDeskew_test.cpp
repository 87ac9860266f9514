// Per-strip crop and deskew: the derived lengths, whole generated pages
// through the preprocessing and the crop, the front-to-rear hand-over, the
// failure defaults and the bottom-corner request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cdc/CDCCrop.h"
#include "cdc/CDCCropDeskew.h"
#include "core/PMAngle.h"
#include "testing/CdcStripSupport.h"

namespace {
using namespace cdctest;
using cdccrop::DeskewLengths;
using cdccrop::DeskewSwitches;

// Pins the derived lengths at 100 dpi, where a wrong factor or a lost switch shows as another
// whole number. The table also records which switch drives which length: a strip that is not the
// first lowers scanAbove from 100 to 30, and page mode lowers topMinHits from 128 to 102 while
// tbMinHits stays at 128.
TEST(CropDeskewLengths, TableAtHundredDpi) {
  // The lengths (pixels at 100 dpi) that follow the switches; the rest are fixed.
  struct Want {
    // The rows below fill these fields by position, so a field inserted or moved here silently
    // shifts the expected numbers unless the rows change with it.
    int sideMinHits, topMinHits, tbMinHits, rowHits, rawHits, borderMinHits, minVoteLength, scanAbove, cornerMargin,
        cornerRun, minKeptShadow;
  };
  struct Case {
    const char *name;
    DeskewSwitches s;
    Want want;
  };
  // The first row is the base; later rows change what their name says and keep the rest. The short
  // document spans 500 rows instead of 1050, which raises topMinHits to 256 and rawHits to 461 but
  // lowers minVoteLength to 72. The dark plate reaches the same 256 with rawHits at 768, and is
  // the one row that keeps a shadow of at least 1.
  const Case cases[] = {
      {"whole page, light",
       {.image = {.dpi = 100, .heightPx = 1200, .docTopRow = 50, .docBottomRow = 1100},
        .backing = {.measured = 0, .level = 0},
        .mode = {.carrierSheet = 0, .detectHorizontal = 1, .pageMode = 0, .firstStrip = 1}},
       {256, 128, 128, 15, 230, 288, 108, 100, 4, 16, 0}},
      {"no horizontal detection",
       {.image = {.dpi = 100, .heightPx = 1200, .docTopRow = 50, .docBottomRow = 1100},
        .backing = {.measured = 0, .level = 0},
        .mode = {.carrierSheet = 0, .detectHorizontal = 0, .pageMode = 0, .firstStrip = 1}},
       {160, 128, 128, 15, 230, 288, 108, 100, 4, 16, 0}},
      {"later strip",
       {.image = {.dpi = 100, .heightPx = 1200, .docTopRow = 50, .docBottomRow = 1100},
        .backing = {.measured = 0, .level = 0},
        .mode = {.carrierSheet = 0, .detectHorizontal = 1, .pageMode = 0, .firstStrip = 0}},
       {256, 128, 128, 15, 230, 288, 108, 30, 4, 16, 0}},
      {"page mode first strip",
       {.image = {.dpi = 100, .heightPx = 1200, .docTopRow = 50, .docBottomRow = 1100},
        .backing = {.measured = 0, .level = 0},
        .mode = {.carrierSheet = 0, .detectHorizontal = 1, .pageMode = 1, .firstStrip = 1}},
       {256, 102, 128, 15, 230, 288, 108, 100, 4, 16, 0}},
      {"short document",
       {.image = {.dpi = 100, .heightPx = 1200, .docTopRow = 50, .docBottomRow = 550},
        .backing = {.measured = 0, .level = 0},
        .mode = {.carrierSheet = 0, .detectHorizontal = 1, .pageMode = 0, .firstStrip = 1}},
       {256, 256, 256, 31, 461, 288, 72, 100, 4, 16, 0}},
      {"short strip",
       {.image = {.dpi = 100, .heightPx = 500, .docTopRow = 50, .docBottomRow = 450},
        .backing = {.measured = 0, .level = 0},
        .mode = {.carrierSheet = 0, .detectHorizontal = 1, .pageMode = 0, .firstStrip = 1}},
       {102, 256, 256, 31, 461, 288, 72, 100, 4, 16, 0}},
      {"dark plate",
       {.image = {.dpi = 100, .heightPx = 1200, .docTopRow = 50, .docBottomRow = 1100},
        .backing = {.measured = 1, .level = 30},
        .mode = {.carrierSheet = 0, .detectHorizontal = 1, .pageMode = 0, .firstStrip = 1}},
       {256, 256, 256, 31, 768, 288, 108, 100, 4, 16, 1}},
      {"light plate found",
       {.image = {.dpi = 100, .heightPx = 1200, .docTopRow = 50, .docBottomRow = 1100},
        .backing = {.measured = 1, .level = 200},
        .mode = {.carrierSheet = 0, .detectHorizontal = 1, .pageMode = 0, .firstStrip = 1}},
       {256, 128, 128, 15, 230, 288, 108, 100, 12, 16, 0}},
      // 0.9 in single precision: 4 x 0.9 x 0.9f x 100 is just below 324.
      {"carrier sheet",
       {.image = {.dpi = 100, .heightPx = 1200, .docTopRow = 50, .docBottomRow = 1100},
        .backing = {.measured = 0, .level = 0},
        .mode = {.carrierSheet = 1, .detectHorizontal = 1, .pageMode = 0, .firstStrip = 1}},
       {288, 128, 128, 15, 230, 323, 130, 100, 4, 20, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const DeskewLengths L = cdccrop::MakeDeskewLengths(c.s);
    // These twelve lengths must not follow the switches: the same values are expected of every
    // row, the carrier sheet and the short strip included.
    EXPECT_EQ(L.edgeWindow, 8);
    EXPECT_EQ(L.shadowLines, 24);
    EXPECT_EQ(L.rowWindow, 24);
    EXPECT_EQ(L.centreHalf, 4);
    EXPECT_EQ(L.shadowRun, 4);
    EXPECT_EQ(L.cornerGap, 4);
    EXPECT_EQ(L.bottomCornerMinRun, 4);
    EXPECT_EQ(L.minCornerShadow, 5);
    EXPECT_EQ(L.longRise, 6);
    EXPECT_EQ(L.maxCornerShadow, 15);
    EXPECT_EQ(L.junctionHalfBand, 5);
    EXPECT_EQ(L.borderCols, 4);
    EXPECT_EQ(L.sideMinHits, c.want.sideMinHits);
    EXPECT_EQ(L.topMinHits, c.want.topMinHits);
    EXPECT_EQ(L.tbMinHits, c.want.tbMinHits);
    EXPECT_EQ(L.rowHits, c.want.rowHits);
    EXPECT_EQ(L.rawHits, c.want.rawHits);
    EXPECT_EQ(L.borderMinHits, c.want.borderMinHits);
    EXPECT_EQ(L.minVoteLength, c.want.minVoteLength);
    EXPECT_EQ(L.scanAbove, c.want.scanAbove);
    EXPECT_EQ(L.cornerMargin, c.want.cornerMargin);
    EXPECT_EQ(L.cornerRun, c.want.cornerRun);
    EXPECT_EQ(L.minKeptShadow, c.want.minKeptShadow);
  }
}

// Checks how many more lines are asked for when a tilted document's lower corner falls below the
// strip. Angles under 1.5 degrees either way ask for none, and the limit itself already counts as
// tilted.
TEST(CropDeskewBottomCorner, RequestOnlyFromOneAndAHalfDegrees) {
  CDCInfo I{};
  // A document whose lower corner leans past the strip's end at 1000 lines.
  I.nBorderPos_L_X = 100, I.nBorderPos_L_Y = 500;
  I.nBorderPos_R_X = 1500, I.nBorderPos_R_Y = 520;
  I.nBorderPos_B_X = 800, I.nBorderPos_B_Y = 990;
  struct Case {
    double angle;
    int lo, hi;
  } cases[] = {{1.4, 0, 0}, {-1.49, 0, 0}, {1.5, 3, 40}, {-1.5, 3, 40}, {5.0, 40, 120}, {-5.0, 40, 120}};
  for (const Case &c : cases) {
    // Starting at -1 exposes a call that leaves the request unwritten, since the lowest bound in
    // the table is 0.
    int req = -1;
    cdcFindBottomCorner(c.angle, &I, &req, 1700, 1000);
    EXPECT_GE(req, c.lo) << c.angle;
    EXPECT_LE(req, c.hi) << c.angle;
  }
  // The crossing worked by hand for +5 degrees: missing lines plus 2.
  const double t = std::tan(5.0 * -kTruncatedRadiansPerDegree), m = -1 / t;
  // The bottom line runs through (825, 999), 25 right of the bottom point on the last of 1000
  // lines, and the side line through (90, 500), 10 left of the left point.
  const double bx = 825, by = 999, sx = 90, sy = 500;
  const int y = int(((sy - sx * m) * t - (by - bx * t) * m) / (t - m));
  int req = -1;
  cdcFindBottomCorner(5.0, &I, &req, 1700, 1000);
  EXPECT_EQ(req, y > 1000 ? y - 1000 + 2 : 0);
  // Neighbouring values are clamped at the source's sides and end.
  I.nBorderPos_L_X = 5;
  cdcFindBottomCorner(5.0, &I, &req, 1700, 1000);
  EXPECT_GE(req, 0);
  // Without an info record the request must still be written, as 0, so the caller never reads an
  // old value.
  cdcFindBottomCorner(5.0, nullptr, &req, 1700, 1000);
  EXPECT_EQ(req, 0);
}

// A generated page through the background, the preprocessing and the crop.
struct Fed {
  // The starting request of -1 is no valid answer, so a crop that forgets to write it fails the
  // tests that expect 0.
  int result = 0, request = -1;
  double angle = 0;
  // Index 0 is x and index 1 is y. The arrays have no initial value; Feed fills them whatever the
  // crop returns.
  int T[2], L[2], R[2], B[2];
};

// Sizes and widths are in inches, but pivotX is in pixels. A negative pivotX or a zero heightIn
// means that the key is not passed to the generator at all, whereas docW and docH are passed even
// when 0.
struct PageSpec {
  const char *paper = "A5";
  double angle = 0, docW = 0, docH = 0, pivotX = -1, darkBorder = 0, shadow = 0;
  double heightIn = 0;
  int dpi = 200, channels = 1;
};

// Turns the numbers into the text settings that the generator takes. The plate is always white
// here, so a test that needs a dark one has to extend PageSpec.
pagegen::Page MakePage(const PageSpec &ps) {
  char a[32], w[32], h[32], db[32], sh[32];
  std::snprintf(a, sizeof a, "%.3f", ps.angle);
  std::snprintf(w, sizeof w, "%.3f", ps.docW);
  std::snprintf(h, sizeof h, "%.3f", ps.docH);
  std::snprintf(db, sizeof db, "%.3f", ps.darkBorder);
  std::snprintf(sh, sizeof sh, "%.3f", ps.shadow);
  std::map<std::string, std::string> k{{"paper", ps.paper},      {"dpi", std::to_string(ps.dpi)},
                                       {"channels", std::to_string(ps.channels)},
                                       {"plate", "white"},       {"angle", a},
                                       {"doc_w_in", w},          {"doc_h_in", h},
                                       {"dark_border_in", db},   {"shadow_in", sh}};
  // Inches become whole lines by truncation: 1.25 inches at 200 dpi are 250 lines.
  if (ps.heightIn > 0) k["height"] = std::to_string(int(ps.heightIn * ps.dpi));
  if (ps.pivotX >= 0) {
    char px[32];
    std::snprintf(px, sizeof px, "%.2f", ps.pivotX);
    k["pivot_x"] = px;
    // A page with a given pivot gets a fixed width, 1600 pixels at 200 dpi. Pages that differ in
    // pivot alone are then equally wide, which the rear test needs to mirror x values against one
    // width.
    k["width"] = std::to_string(int(8.0 * ps.dpi));
  }
  return Doc(k);
}

// Runs a page through the stages in feed order: Prepare, the preprocessing, then the crop. The
// stages talk through the engine's shared records, so a second Feed in one test starts from what
// the first left there; the front-to-rear tests depend on that, and others reset the engine in
// between.
class CropDeskewTest : public EngineTest {
 protected:
  // Settings a feed would have stored before the crop.
  void Prepare(int side, const Packed &s, int dpi) {
    CDCBackgroundInfo *pBg = cdcGetBackgroundInfo();
    CDCInputInfo *pIn = cdcGetInputInfo();
    CDCInfo *I = cdcGetCDCInfo();
    // The delete calls come before any setting is written, so they cannot undo the settings made
    // below.
    cdcDeleteCDCInfo(I);
    cdcDeleteInputInfo(pIn);
    pIn->nIsRearSide = side;
    pIn->nNewPage[side] = 1;
    pBg->nDoUseBackgroundLum = 1;
    pBg->nDoUseBackgroundChr = s.bpp > 1;
    int isLP = 0;
    // The top 0.4 inch, 80 rows at 200 dpi, serves for both the line-pair check and the background
    // search. A document starting higher than that would be taken into the measured background.
    const int bgRows = int(0.4 * dpi);
    cdcIsLinePairsBGImage(s.rows.data(), 8, s.bpp, 0, s.width, bgRows, s.stride, dpi, dpi, &isLP);
    const CdcPadColour pad{};
    const CdcScanView view{.layout = {.bits = 8,
                                      .bytesPerPixel = s.bpp,
                                      .channelSeq = 0,
                                      .width = s.width,
                                      .height = bgRows,
                                      .stride = s.stride},
                           .xResolution = dpi,
                           .yResolution = dpi};
    const CdcBackgroundSearch search{1, s.bpp > 1, 1};
    // Needs the line-pair answer from above. The same strip and view are passed for both pairs of
    // arguments. Feed copies the per-side background fields from pBg into the crop's strip
    // afterwards.
    cdcFindBackgroundColor(pBg, pIn, side, &search, isLP, s.data.data(), s.data.data(), &view, &view, &pad);
    pIn->nXResolution = pIn->nYResolution = dpi;
    pIn->nIsFirstStrip = 1;
    pIn->nIsPageMode = 1;
    pIn->nHasIRImage[side] = 0;
    // The switches come from the fixture's members, so a test sets those before Feed; writing to
    // the info record directly would be overwritten here.
    I->DoCrop = I->DoDeskew = 1;
    I->DoKeepShadow = keepShadow;
    I->DoCropReferFront = cropRefer;
    I->DoDeskewReferFront = deskewRefer;
    I->DoErodeDarkBorder = erode;
    I->dShadowT = shadowT;
  }

  Fed Feed(int side, const pagegen::Page &p, int dpi, const int *darkFlags = nullptr) {
    Packed s = Pack(p.image, p.image.channels, 0);
    Prepare(side, s, dpi);
    CDCBackgroundInfo *pBg = cdcGetBackgroundInfo();
    CDCInfo *I = cdcGetCDCInfo();
    Fed r;
    const int pre = Preprocess(s);
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one. The crop therefore still runs after a failed preprocessing.
    EXPECT_EQ(pre, CDC_OK);
    CdcCropStrip strip{};
    strip.nDoGetBackground = pBg->nDoGetBackground[side];
    strip.backgroundVal = pBg->backgroundVal[side];
    strip.nCropWithCornersT = strip.nCropWithCornersB = 1;
    strip.nIsFirstStrip = 1;
    strip.dSzEOPGap = 1.0 / 30;
    strip.nIsRearSide = side;
    strip.nIsPageMode = 1;
    strip.nDoDetectHorizontal = pBg->nDoDetectHorizontal[side];
    strip.nDoDetectSide = pBg->nDoDetectSide[side];
    // Null unless the test passes flags; with erode set to 4 a null here makes the crop fail,
    // which the failure test uses.
    strip.pDarkBorderInfo = darkFlags;
    strip.lSrcWidth = s.width;
    strip.lSrcLines = s.height;
    r.result = cdcCropDeskew(&strip, I, &r.request);
    r.angle = I->dAngleLast[side];
    // The angle is stored per side but the border points are not: the next feed of either side
    // replaces them, so they are copied out now.
    r.T[0] = I->nBorderPos_T_X, r.T[1] = I->nBorderPos_T_Y;
    r.L[0] = I->nBorderPos_L_X, r.L[1] = I->nBorderPos_L_Y;
    r.R[0] = I->nBorderPos_R_X, r.R[1] = I->nBorderPos_R_Y;
    r.B[0] = I->nBorderPos_B_X, r.B[1] = I->nBorderPos_B_Y;
    // What the feed records after each side.
    if (I->DoCropReferFront || I->DoDeskewReferFront) I->nNoFrontReference = side;
    return r;
  }

  // All off by default, and gtest builds a new fixture for each test, so a value set in one test
  // does not reach another. Within a test it holds for all later feeds, front and rear.
  int keepShadow = 0, cropRefer = 0, deskewRefer = 0, erode = 0;
  double shadowT = 0;
};

// Reads one coordinate of a true corner from the generator's "x,y" text: k 0 gives x, anything
// else y. An unknown key throws from at().
double Coord(const pagegen::Page &p, const char *key, int k) {
  double x, y;
  EXPECT_EQ(std::sscanf(p.truth.at(key).c_str(), "%lf,%lf", &x, &y), 2);
  return k == 0 ? x : y;
}

TEST_F(CropDeskewTest, StraightPagePointsStepInwardFromTheEdges) {
  PageSpec ps;
  pagegen::Page p = MakePage(ps);
  Fed r = Feed(0, p, 200);
  ASSERT_EQ(r.result, CDC_OK);
  EXPECT_EQ(r.angle, 0.0);
  EXPECT_EQ(r.request, 0);
  // 0.02 inch at 200 dpi is 4 source pixels, or two working pixels of 2 source pixels each. The
  // tolerance is also 4, so a point may lie from on the true edge to 8 pixels inside it.
  const double inward = 0.02 * 200, tol = 2 * 2.0;  // two working pixels
  EXPECT_NEAR(r.T[1], Coord(p, "corner_tl", 1) + inward, tol);
  EXPECT_NEAR(r.B[1], Coord(p, "corner_bl", 1) - inward, tol);
  EXPECT_NEAR(r.L[0], Coord(p, "corner_tl", 0) + inward, tol);
  EXPECT_NEAR(r.R[0], Coord(p, "corner_tr", 0) - inward, tol);
}

TEST_F(CropDeskewTest, ConfiguredTopShadowMovesTheTopOutward) {
  PageSpec ps;
  pagegen::Page p = MakePage(ps);
  Fed plain = Feed(0, p, 200);
  // Clears the engine so that the second feed differs from the first in shadowT alone. The
  // fixture's members are not touched by this.
  cdcResetCDC();
  shadowT = 0.03;
  Fed wide = Feed(0, p, 200);
  ASSERT_EQ(wide.result, CDC_OK);
  // Three working pixels outward instead of two inward: one above the edge.
  EXPECT_EQ(plain.T[1] - wide.T[1], 3 * 2);
  // The setting belongs to the top; the bottom must come out identical, not just close.
  EXPECT_EQ(plain.B[1], wide.B[1]);
}

// A document of 0.7 inch, 140 lines, on a page of 250 lines is too short to be processed. The left
// and right points are still measured, while the top and bottom fall back to the coarse document
// rows at mid-width, and the page is marked for a restart.
TEST_F(CropDeskewTest, TooShortDocumentKeepsItsSidesOnly) {
  PageSpec ps;
  ps.paper = "custom";
  ps.docW = 3.0;
  ps.docH = 0.7;
  ps.heightIn = 1.25;  // the bottom edge lies in the end-of-page gap
  pagegen::Page p = MakePage(ps);
  Fed r = Feed(0, p, 200);
  EXPECT_EQ(r.result, CDC_NOT_PROCESSED);
  CDCInfo *I = cdcGetCDCInfo();
  EXPECT_EQ(I->nRestartPage[0], 1);
  EXPECT_EQ(r.angle, 0.0);
  EXPECT_EQ(r.request, 0);
  EXPECT_EQ(r.T[0], p.image.width / 2);
  EXPECT_EQ(r.B[0], p.image.width / 2);
  // Repeats the conversion in single precision with truncation, so that the comparison can be
  // exact.
  EXPECT_EQ(r.T[1], int(float(I->nDocPos_Top) * I->fScaleY));
  EXPECT_EQ(r.B[1], int(float(I->nDocPos_Bottom) * I->fScaleY));
  EXPECT_NEAR(r.L[0], Coord(p, "corner_tl", 0) + 4, 4);
  EXPECT_NEAR(r.R[0], Coord(p, "corner_tr", 0) - 4, 4);
}

// The page is tilted by 3 degrees so that an angle of 0 can come from the failure path alone and
// not from a measurement.
TEST_F(CropDeskewTest, FailureLeavesAngleZeroAndDefaults) {
  PageSpec ps;
  ps.angle = 3.0;
  pagegen::Page p = MakePage(ps);
  erode = 4;  // the side-flag cut without its flags fails
  Fed r = Feed(0, p, 200, nullptr);
  EXPECT_EQ(r.result, -2);
  CDCInfo *I = cdcGetCDCInfo();
  EXPECT_EQ(I->nRestartPage[0], 1);
  EXPECT_EQ(r.angle, 0.0);
  EXPECT_EQ(r.request, 0);
  // Unlike the too-short document, a failure also gives up the measured sides: the left and right
  // are the coarse document columns scaled to source pixels, placed at mid-height.
  EXPECT_EQ(r.L[0], int(float(I->nDocPos_Left) * I->fScaleX));
  EXPECT_EQ(r.R[0], int(float(I->nDocPos_Right) * I->fScaleX));
  EXPECT_EQ(r.L[1], p.image.height / 2);
  EXPECT_EQ(r.R[1], p.image.height / 2);
  EXPECT_EQ(r.T[0], p.image.width / 2);
  EXPECT_EQ(r.T[1], int(float(I->nDocPos_Top) * I->fScaleY));
  EXPECT_EQ(r.B[1], int(float(I->nDocPos_Bottom) * I->fScaleY));
  // The region buffer must be gone after the early exit too, or the next strip would find an old
  // one.
  EXPECT_EQ(I->pROI, nullptr);
}

// Calls the crop without the preprocessing, so the working values it would have left are set by
// hand. The four document positions differ from one another, so a default taken from the wrong
// side shows.
TEST_F(CropDeskewTest, CarrierSheetBackupFailureGivesWorkingDefaults) {
  PageSpec ps;
  pagegen::Page p = MakePage(ps);
  Packed s = Pack(p.image, 1, 0);
  Prepare(0, s, 200);
  CDCInfo *I = cdcGetCDCInfo();
  I->fScaleX = I->fScaleY = 2.0f;
  I->SampleResolution = 100;
  I->nDocPos_Left = 10, I->nDocPos_Right = 500, I->nDocPos_Top = 20, I->nDocPos_Bottom = 700;
  int req = -1;
  // No edge plane to copy: the backup cannot be made.
  CdcCropStrip strip{};
  strip.nUseCSInfo = 1;
  strip.nCropWithCornersT = strip.nCropWithCornersB = 1;
  strip.nIsFirstStrip = 1;
  strip.dSzEOPGap = 0.04;
  strip.nIsPageMode = 1;
  strip.nDoDetectHorizontal = 1;
  strip.lSrcWidth = 1200;
  strip.lSrcLines = 1600;
  EXPECT_EQ(cdcCropDeskew(&strip, I, &req), CDC_ERR_MEMORY);
  EXPECT_EQ(I->nRestartPage[0], 1);
  EXPECT_EQ(req, 0);
  // This early exit leaves the defaults in working pixels: the left stays 10, where the failure
  // test above expects the position multiplied by the scale.
  EXPECT_EQ(I->nBorderPos_L_X, 10);
  EXPECT_EQ(I->nTopCropPos_L_X, 10);
  EXPECT_EQ(I->nBottomCropPos_R_X, 500);
  // 1600 source lines at scale 2 are 800 working lines, half of which is 400.
  EXPECT_EQ(I->nBorderPos_L_Y, 400);
  EXPECT_EQ(I->nBorderPos_T_Y, 20);
  EXPECT_EQ(I->nBorderPos_B_Y, 700);
  // 1200 source pixels at scale 2 are 600 working pixels, half of which is 300.
  EXPECT_EQ(I->nBorderPos_T_X, 300);
}

// With cropRefer set, the rear takes its points from the front, mirrored across the page width. A
// small sideways offset between the sides is followed; a large one is not, and the mirrored front
// points then stand unshifted.
TEST_F(CropDeskewTest, RearPageTakesTheMirroredFrontPoints) {
  cropRefer = 1;
  PageSpec ps;
  ps.angle = 0;
  ps.pivotX = 3.6 * 200;
  pagegen::Page front = MakePage(ps);
  Fed f = Feed(0, front, 200);
  ASSERT_EQ(f.result, CDC_OK);
  const int W = front.image.width;
  struct Case {
    double shiftIn;
    bool kept;
  } cases[] = {{0.0, true}, {0.1, true}, {0.5, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shiftIn);
    // The rear of the same sheet, read mirrored, lying shiftIn further right
    // on the front (so further left on the rear).
    PageSpec moved = ps;
    moved.pivotX = ps.pivotX + c.shiftIn * 200;
    pagegen::Page rear = MakePage(moved);
    // Reversing bytes mirrors the row because these pages have one channel; with more it would
    // also reverse the samples inside each pixel.
    for (int y = 0; y < rear.image.height; y++) {
      uint8_t *row = rear.image.row(y);
      std::reverse(row, row + rear.image.width);
    }
    Fed r = Feed(1, rear, 200);
    ASSERT_EQ(r.result, CDC_OK);
    // A shift to the right on the front is one to the left after mirroring: 0.1 inch gives -20
    // pixels. The 0.5 inch case, 100 pixels, is expected to be dropped, so dx is 0.
    const int dx = c.kept ? -int(c.shiftIn * 200) : 0;
    // The right cropping did not run: the right point is the front's left, mirrored.
    EXPECT_NEAR(r.R[0], W - f.L[0] + dx, 2);
    // Mirroring swaps the sides, so the rear's left is compared with the front's right.
    EXPECT_NEAR(r.L[0], W - f.R[0] + dx, 2);
    EXPECT_NEAR(r.T[0], W - f.T[0] + dx, 2);
    // All points must move down or up by the same number of lines, so the differences are compared
    // exactly with that of the top point.
    EXPECT_EQ(r.R[1] - f.L[1], r.T[1] - f.T[1]);
    EXPECT_EQ(r.B[1] - f.B[1], r.T[1] - f.T[1]);
    // Next round starts from the front again.
    f = Feed(0, front, 200);
  }
}

TEST_F(CropDeskewTest, RearDeskewTakesTheFrontAngleOnce) {
  deskewRefer = 1;
  PageSpec ps;
  ps.angle = 1.2;
  Fed f = Feed(0, MakePage(ps), 200);
  ASSERT_EQ(f.result, CDC_OK);
  EXPECT_NEAR(f.angle, 1.2, 0.1001);
  PageSpec rs;
  rs.angle = 3.0;  // not what the rear measures
  Fed r1 = Feed(1, MakePage(rs), 200);
  // The sign turns because the rear sees the sheet mirrored. Exact equality proves that the angle
  // was taken over; the rear page itself is tilted by 3 degrees.
  EXPECT_EQ(r1.angle, -f.angle);
  // Feed set nNoFrontReference to 1 after the first rear page, so with no new front in between
  // this page has no front to refer to and measures its own 3 degrees.
  Fed r2 = Feed(1, MakePage(rs), 200);
  EXPECT_NEAR(r2.angle, 3.0, 0.1001);
}

}  // namespace
