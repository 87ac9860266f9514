// The continuous crop's feed through its module entry: argument checks and
// codes, the mode word's quirks, and generated pages in page mode.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>

#include "cdc/CDCCont.h"
#include "cdc/CDCCrop.h"
#include "testing/CdcFeedSupport.h"

namespace {
using namespace cdctest;

class FeedTest : public EngineTest {};

TEST_F(FeedTest, ArgumentChecks) {
  pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "white"}});
  Packed s = Pack(p.image, 1, 0);
  struct Case {
    const char *name;
    void (*edit)(FeedCall &);
    long message, status;
  } cases[] = {
      {"no request-lines output", [](FeedCall &f) { f.noRequest = true; }, -4003, -1013},
      {"no source", [](FeedCall &f) { f.src = nullptr; }, -4003, -1013},
      {"no width output", [](FeedCall &f) { f.noWidth = true; }, -4003, -1013},
      {"rear side 2", [](FeedCall &f) { f.nIsRearSide = 2; }, -4003, -1007},
      {"cropping -1", [](FeedCall &f) { f.nDoCropping = -1; }, -4003, -1007},
      {"padded colour 3", [](FeedCall &f) { f.nDoSetPaddedColor = 3; }, -4003, -1007},
      {"first doc 2", [](FeedCall &f) { f.nIsFirstDoc = 2; }, -4003, -1007},
      {"16 bits", [](FeedCall &f) { f.lSrcBitsPerPixel = 16; }, -4002, -1006},
      {"no height", [](FeedCall &f) { f.lSrcHeight = 0; }, -4003, -1007},
      {"zero resolution", [](FeedCall &f) { f.lYResolution = 0; }, -4003, -1007},
      {"short lines", [](FeedCall &f) { f.lSrcBytesPerLine = f.lSrcWidth - 1; }, -4003, -1007},
      {"infrared stride without plane", [](FeedCall &f) { f.lIRBytesPerLine = 10; }, -4003, -1007},
      {"channel order 6", [](FeedCall &f) { f.lSrcChannelSeq = 6; }, -4002, -1006},
      {"49 dpi", [](FeedCall &f) { f.lXResolution = 49; }, -4002, -1014},
      // The contiguous twin checks what it needs for the row table first.
      {"contiguous, no height", [](FeedCall &f) { f.contiguous = true, f.lSrcHeight = 0; }, -4003, -1013},
      {"contiguous, no source", [](FeedCall &f) { f.contiguous = true, f.src = nullptr; }, -4003, -1013},
      {"contiguous, 49 dpi", [](FeedCall &f) { f.contiguous = true, f.lYResolution = 49; }, -4002, -1014},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FeedCall f(s, 200);
    c.edit(f);
    CDCInfo *I = cdcGetCDCInfo();
    I->dAngleLast[0] = 7;  // a reset clears it
    cdcSetDstSize(5, 5);
    const long m = f.Call();
    EXPECT_EQ(m, c.message);
    EXPECT_EQ(f.status, c.status);
    long w = -1, h = -1;
    cdcGetDstSize(&w, &h);
    const bool reset = c.status == -1014;
    EXPECT_EQ(I->dAngleLast[0], reset ? 0.0 : 7.0);
    if (f.contiguous && c.status == -1013) {
      // Refused before the entry proper: nothing but the status is written.
      EXPECT_EQ(w, 5);
      EXPECT_EQ(f.width, -1);
    } else if (!reset) {
      EXPECT_EQ(w, 0);
      EXPECT_EQ(h, 0);
      if (!f.noWidth) {
        EXPECT_EQ(f.width, 0);
      }
    } else {
      // A failure inside the library reports the source size.
      EXPECT_EQ(f.width, s.width);
      EXPECT_EQ(f.height, s.height);
    }
  }
}

TEST_F(FeedTest, MissingStatusLeavesTheModesSet) {
  pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "white"}});
  Packed s = Pack(p.image, 1, 0);
  FeedCall f(s, 200);
  f.noStatus = true;
  cdcSetPageMode(1);
  cdcSetSwitchBgMode(1);
  EXPECT_EQ(f.Call(), -4003);
  EXPECT_EQ(cdcGetPageMode(), 1);
  EXPECT_EQ(cdcGetSwitchBgMode(), 1);
  f.noStatus = false;
  EXPECT_EQ(f.Call(), 0);
  EXPECT_EQ(cdcGetPageMode(), 0);
  EXPECT_EQ(cdcGetSwitchBgMode(), 0);
}

TEST_F(FeedTest, PageStartWhileTheSideIsPending) {
  pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "white"}});
  Packed s = Pack(p.image, 1, 0);
  FeedCall f(s, 200);
  f.nIsFirstDoc = 1;
  cdcSetImagePending(0);
  EXPECT_EQ(f.Call(), -4000);
  EXPECT_EQ(f.status, -1007);
  EXPECT_EQ(f.width, s.width);
  EXPECT_EQ(f.height, s.height);
  cdcClearImagePending(0);
  EXPECT_EQ(f.Call(), 0);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(cdcGetDstSide(), 0);
}

TEST(FeedRotation, Quantised) {
  const struct {
    long in;
    int out;
  } cases[] = {{0, 0},   {44, 0},   {45, 90},   {-45, 0}, {-90, 270},
               {315, 0}, {720, 0},  {134, 90},  {135, 180}, {-1, 0}};
  // -45 is 315, which turns back to 0 like 315 itself.
  for (const auto &c : cases) EXPECT_EQ(cdcQuantizeRotation(c.in), c.out) << c.in;
  // The extreme longs: no overflow, and the same answer as their remainder.
  for (long v : {LONG_MAX, LONG_MIN, LONG_MIN + 1}) {
    long r = v % 360;
    if (r < 0) r += 360;
    EXPECT_EQ(cdcQuantizeRotation(v), cdcQuantizeRotation(r)) << v;
  }
}

// One real page, varied one setting at a time: what the feed stored.
TEST_F(FeedTest, SettingsReachTheEngine) {
  pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "white"}, {"angle", "2.0"}});
  Packed s = Pack(p.image, 1, 0);
  CDCInfo *I = cdcGetCDCInfo();
  CDCInputInfo *pIn = cdcGetInputInfo();

  // The end-of-page gap is a thirtieth of an inch whatever the argument says.
  long w0 = 0, h0 = 0;
  for (long gap : {0L, 10L, 300L, -5L}) {
    FeedCall f(s, 200);
    f.nIsPageMode = 0;
    f.nIsFirstDoc = 1;
    f.lEOPGap = gap;
    ASSERT_EQ(f.Call(), 0) << gap;
    EXPECT_DOUBLE_EQ(pIn->dSzEOPGap, std::max(10.0 / 300, 0.08)) << gap;
    if (gap == 0) w0 = f.width, h0 = f.height;
    EXPECT_EQ(f.width, w0);
    EXPECT_EQ(f.height, h0);
    cdcClearImagePending(0);
  }

  // Dark-border modes: 2 sets nothing; any mode needs cropping and deskewing.
  const struct {
    int mode, crop, deskew, stored;
  } erode[] = {{1, 1, 1, 1}, {2, 1, 1, 0}, {3, 1, 1, 3}, {4, 1, 1, 4}, {5, 1, 1, 5}, {3, 0, 1, 0}, {4, 1, 0, 0}};
  for (const auto &e : erode) {
    FeedCall f(s, 200);
    f.nDoErodeDarkBorder = e.mode;
    f.nDoCropping = e.crop;
    f.nDoDeskewing = e.deskew;
    EXPECT_GE(f.Call(), 0);
    EXPECT_EQ(I->DoErodeDarkBorder, e.stored) << e.mode << e.crop << e.deskew;
  }

  // Edge fills narrow where extra crop and shadow cut inward by more than
  // 0.06 inch (top, bottom) or 0.04 inch (left, right).
  const struct {
    long extra, shadow, fill;
    double top, left;
  } fills[] = {{-20, 0, 30, 24 / 300.0, 24 / 300.0},
               {-10, 0, 30, 0.1, 0.1},
               {-12, 0, 30, 0.1, 24 / 300.0},
               {-10, -8, 30, 24 / 300.0, 24 / 300.0},
               {-5, 0, 30, 0.1, 0.1},
               {-20, 0, 6, 0.02, 0.02},
               {-20, 0, 10, 0.02, 0.02}};
  for (const auto &c : fills) {
    FeedCall f(s, 200);
    f.lExtraCrop_Top = f.lExtraCrop_Left = c.extra;
    f.lShadow_Top = f.lShadow_Left = c.shadow;
    f.lEdgeFill_Top = f.lEdgeFill_Left = c.fill;
    EXPECT_GE(f.Call(), 0);
    EXPECT_NEAR(I->dEdgeFillT, c.top, 1e-9) << c.extra << " " << c.shadow << " " << c.fill;
    EXPECT_NEAR(I->dEdgeFillL, c.left, 1e-9) << c.extra << " " << c.shadow << " " << c.fill;
  }
}

TEST_F(FeedTest, PageModeAsksForNoLines) {
  // Turned enough that its lowest corner lies below a strip cut above it.
  pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "white"}, {"angle", "6"}});
  Packed s = Pack(p.image, 1, 0);
  for (int page : {1, 0}) {
    FeedCall f(s, 200);
    f.nIsPageMode = page;
    f.lSrcHeight = s.height * 3 / 4;
    f.nIsFirstDoc = 1;
    ASSERT_EQ(f.Call(), 0);
    if (page)
      EXPECT_EQ(f.request, 0);
    else
      EXPECT_GT(f.request, 0);
    cdcClearImagePending(0);
  }
}

}  // namespace
