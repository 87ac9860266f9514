// The requests the wrappers send: a recording library in place of the image library keeps
// each NIDATA and extra argument it is called with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NorvexGlobals.h"
#include "NorvexPmWrappers.h"

namespace {

// The record is held by value: the tests reuse one NIDATA for several calls, and a pointer would
// show only its latest state.
struct WrapCall {
  std::string name;
  NIDATA ni;
  std::vector<unsigned char> extra;  // six bytes when given
  void *src, *des;
};
std::vector<WrapCall> g_wrapCalls;

// Always reads six bytes from a non-null extra, so each test must pass at least that many. The
// result 0 lets a test tell a made call from PM_MISSING_EXPORT.
long recordWrap(const char *name, void *src, void **des, pLNIDATA ni, void *extra) {
  WrapCall c{name, *ni, {}, src, des};
  if (extra) c.extra.assign(static_cast<unsigned char *>(extra), static_cast<unsigned char *>(extra) + 6);
  g_wrapCalls.push_back(c);
  return 0;
}

// Fits exports whose fourth argument is an untyped pointer; those with another signature get a
// function of their own below.
#define RECORDER(name) \
  long wrap_##name(void *s, void **d, pLNIDATA n, void *x, long *) { return recordWrap(#name, s, d, n, x); }
RECORDER(DeskewCrop)
RECORDER(AdvColorDrop2)
RECORDER(AutoColorDetection)
RECORDER(BlankPageDetection)
RECORDER(PatchCode)
RECORDER(Merge2Side)
RECORDER(EdgeCleanup)
#undef RECORDER
long wrap_lThreshold(void *s, void **d, pLNIDATA n, void *x, long *) { return recordWrap("lThreshold", s, d, n, x); }
// Written out because the fourth argument is a long pointer here, which the table's type requires.
long wrap_GrayQuality(void *s, void **d, pLNIDATA n, long *x, long *) { return recordWrap("GrayQuality", s, d, n, x); }
long wrap_BackgroundProcess(void *s, void **d, pLNIDATA n, void *x, long *) {
  return recordWrap("BackgroundProcess", s, d, n, x);
}

// The fourth argument is the place for the JPEG size, not extra data, so null is recorded and no
// six bytes are read from it.
long wrap_JpegCrop(void *s, void **d, pLNIDATA n, unsigned long *, long *, unsigned long, long *) {
  return recordWrap("JpegCrop", s, d, n, nullptr);
}
std::string g_deviceId;
// Keeps the id text and marks it when either reserved argument is not null, so one string
// comparison checks all three.
long wrap_InitializeLibEx2(const char *, const char *device, void *r2, void *r3, unsigned int *word) {
  g_deviceId = device ? device : "(null)";
  if (r2 || r3) g_deviceId += " reserved set";
  *word = 0xFFFFFFFFu;
  return 0;
}

// Swaps the global function table for the recorders and puts it back after each test, so later
// tests in the same process find the table they expect.
class PmWrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = g_Pm;
    // Starts from an empty table: exports without a recorder, such as AutoOrientation, count as
    // missing instead of reaching a real library.
    g_Pm = PixmendFns{};
    g_Pm.g_DeskewCrop = wrap_DeskewCrop;
    g_Pm.g_AdvColorDrop2 = wrap_AdvColorDrop2;
    g_Pm.g_AutoColorDetection = wrap_AutoColorDetection;
    g_Pm.g_BlankPageDetection = wrap_BlankPageDetection;
    g_Pm.g_PatchCode = wrap_PatchCode;
    g_Pm.g_Merge2Side = wrap_Merge2Side;
    g_Pm.g_EdgeCleanup = wrap_EdgeCleanup;
    g_Pm.g_lThreshold = wrap_lThreshold;
    g_Pm.g_GrayQuality = wrap_GrayQuality;
    g_Pm.g_BackgroundProcess = wrap_BackgroundProcess;
    g_Pm.g_JpegCrop = wrap_JpegCrop;
    g_Pm.g_InitializeLibEx2 = wrap_InitializeLibEx2;
    g_wrapCalls.clear();
    std::memset(&ni, 0, sizeof ni);
    std::strcpy(ni.Model, "1A2B0C3D");
    ni.InImage.ScanMode = 4;
    // Not a multiple of 8, so a stride that rounds down would be noticed.
    ni.InImage.Pixel = 1001;
    // The two resolutions differ so that swapped edges would show in the crop test.
    ni.InImage.XRes = 300;
    ni.InImage.YRes = 200;
    // Neither 0 nor 255, so a background taken from the page can be told from one set by a mode.
    ni.InImage.BackgroundColor = 77;
  }
  void TearDown() override { g_Pm = saved; }
  // Needs at least one recorded call. The reference may dangle after the next call, because the
  // vector can move its elements.
  const NIOUTIMAGE &lastOut() { return g_wrapCalls.back().ni.OutImage; }
  PixmendFns saved;
  NIDATA ni;
  long status = 0;
  void *des = nullptr;
  char page[16] = {};
};

// Covers each scan type with the multi flag where it matters; type 1 with the flag set must still
// give the plain 0x01.
TEST_F(PmWrappers, DeskewCropAutoCropByScanType) {
  struct Case { uint8_t scanType; int multi; uint8_t autoCrop; };
  for (const Case c : {Case{0, 0, 0x21}, Case{0, 1, 0x81}, Case{1, 1, 0x01}, Case{2, 0, 0x41}, Case{3, 0, 0x01}}) {
    ni.InImage.ScanType = c.scanType;
    // The adjustments have mixed signs, which shows that they are passed on signed and to the
    // right edge. Background mode 9 is unknown on purpose and takes the default branch.
    ASSERT_EQ(PM_DeskewCrop(page, &des, &ni, 1, 2, AdjCrop{-3, 4, -5, 6}, 1, c.multi, 9, &status), 0);
    const WrapCall &call = g_wrapCalls.back();
    EXPECT_EQ(call.name, "DeskewCrop");
    EXPECT_EQ(call.src, page);
    EXPECT_EQ(call.des, &des);
    EXPECT_STREQ(call.ni.Model, "1A2B0C3D") << "input part kept";
    const NIOUTIMAGE &out = call.ni.OutImage;
    // The plus turns the byte into an int, so a failure prints a number and not a character.
    EXPECT_EQ(+out.AutoCrop, c.autoCrop) << int(c.scanType) << " multi " << c.multi;
    EXPECT_EQ(+out.OutMode, 4);
    EXPECT_EQ(+out.AdjCrop.Left, -3);
    EXPECT_EQ(+out.AdjCrop.Top, 4);
    EXPECT_EQ(+out.AdjCrop.Right, -5);
    EXPECT_EQ(+out.AdjCrop.Bottom, 6);
    EXPECT_EQ(+out.Rotate, 1);
    EXPECT_EQ(+out.AO.AOMode, 2);
    EXPECT_EQ(+out.BadPixelRemoval, 1);
    EXPECT_EQ(+out.Gray.BackgroundColor, 77) << "unknown background mode keeps the page's";
    EXPECT_EQ(+out.Color.BackgroundColorB, 77);
  }
}

TEST_F(PmWrappers, DeskewCropBackgroundModes) {
  ni.OutImage.Despeckle = 9;  // an earlier request does not survive
  PM_DeskewCrop(page, &des, &ni, 0, 0, AdjCrop{}, 0, 0, 2, &status);
  // A copy, not a reference, since a further call follows in this test.
  const NIOUTIMAGE out = lastOut();
  EXPECT_EQ(+out.Despeckle, 0);
  EXPECT_EQ(+out.EdgeCleanup, 0x02);
  EXPECT_EQ(+out.Edge.Left, 30);
  EXPECT_EQ(+out.Edge.Right, 30);
  EXPECT_EQ(+out.Edge.Top, 20);
  EXPECT_EQ(+out.Edge.Bottom, 20);
  EXPECT_EQ(+out.BW.BackgroundColor, 255);
  EXPECT_EQ(+out.Color.BackgroundColorR, 255);
  EXPECT_EQ(+out.BadPixelRemoval, 0);
  // Same record, now mode 1: the edge flag of the mode 2 call must be gone.
  PM_DeskewCrop(page, &des, &ni, 0, 0, AdjCrop{}, 0, 0, 1, &status);
  EXPECT_EQ(+lastOut().BW.BackgroundColor, 0);
  EXPECT_EQ(+lastOut().Gray.BackgroundColor, 0);
  EXPECT_EQ(+lastOut().Color.BackgroundColorG, 0);
  EXPECT_EQ(+lastOut().EdgeCleanup, 0);
}

TEST_F(PmWrappers, AutoColorThresholdLimitedAndMode) {
  struct Case { int sensitivity, mode; uint8_t threshold; uint16_t outMode; };
  // One value below the range, one above and one inside, the last also with the second mode.
  for (const Case c : {Case{0, 0, 1, 0x8000}, Case{150, 0, 99, 0x8000}, Case{50, 1, 50, 0xC000}}) {
    PM_AutoColorDetection(page, nullptr, &ni, c.sensitivity, c.mode, &status);
    EXPECT_EQ(+lastOut().ACThreshold, c.threshold) << c.sensitivity;
    EXPECT_EQ(+lastOut().OutMode, c.outMode) << c.mode;
  }
}

TEST_F(PmWrappers, BackgroundProcessTypeZeroMakesNoCall) {
  // The export is present here, so the answer comes from type 0 alone. The empty list proves that
  // no call went out.
  EXPECT_EQ(PM_BackgroundProcess(page, &des, &ni, 0, 5, 0, 0, 1, 2, 3, 4, &status), -4005);
  EXPECT_TRUE(g_wrapCalls.empty());
  ASSERT_EQ(PM_BackgroundProcess(page, &des, &ni, 2, 5, 0, 0, 1, 2, 3, 4, &status), 0);
  EXPECT_EQ(+lastOut().BackgroundSmooth, 0xF1);
  EXPECT_EQ(+lastOut().Mask, 5);
  EXPECT_EQ(+lastOut().Gray.BackgroundColor, 1);
  EXPECT_EQ(+lastOut().Color.BackgroundColorB, 4);
  EXPECT_EQ(+g_wrapCalls.back().ni.InImage.BackgroundColor, 255);
  // Only the fill mode changes: the given colours 1 to 4 must now be ignored in favour of 255.
  PM_BackgroundProcess(page, &des, &ni, 2, 5, 0, 1, 1, 2, 3, 4, &status);
  EXPECT_EQ(+lastOut().BackgroundSmooth, 0xF3);
  EXPECT_EQ(+lastOut().Gray.BackgroundColor, 255);
  PM_BackgroundProcess(page, &des, &ni, 1, 5, 1, 0, 1, 2, 3, 4, &status);
  EXPECT_EQ(+lastOut().BackgroundSmooth, 0x31);
}

TEST_F(PmWrappers, AdvColorDropCustomColourOnlyForCustomMode) {
  // Runs through every filter value, so the custom colour is checked both where it must be sent
  // and where it must be left out.
  for (int mode = 0; mode <= 5; ++mode) {
    PM_AdvColorDrop2(page, &des, &ni, 8, mode, 1, 40, 10, 20, 30, &status);
    const WrapCall &call = g_wrapCalls.back();
    if (mode == QV_DROPOUT_CUSTOM)
      EXPECT_EQ(call.extra, (std::vector<unsigned char>{10, 20, 30, 255, 255, 255}));
    else
      EXPECT_TRUE(call.extra.empty()) << mode;
    EXPECT_EQ(+call.ni.OutImage.OutMode, 2);
    EXPECT_EQ(+call.ni.OutImage.Gray.ColorFilter, mode);
    EXPECT_EQ(+call.ni.OutImage.Gray.AdvDrop, 0x81);
    EXPECT_EQ(+call.ni.OutImage.Gray.BackgroundLevel, 247);
    EXPECT_EQ(+call.ni.OutImage.Gray.DropThreshold, 40);
  }
}

TEST_F(PmWrappers, BilevelStridesRoundUp) {
  PM_AdvColorDrop2(page, &des, &ni, 1, 1, 0, 40, 0, 0, 0, &status);
  EXPECT_EQ(+lastOut().OutMode, 1);
  EXPECT_EQ(+lastOut().BW.AdvDrop, 0x41);
  // 1001 + 7 = 1008, and 1008 / 8 = 126.
  EXPECT_EQ(+lastOut().BW.BytesPerLine, 126) << "1001 pixels";
  ni.OutImage.Rotate = 3;  // kept: the threshold request is added to the caller's
  // Runs on the record left by the colour-drop call, so the checks also show that the threshold
  // request overwrites the bilevel fields it owns.
  PM_lThreshold(page, &des, &ni, 7, &status);
  EXPECT_EQ(+lastOut().BW.BytesPerLine, 126);
  EXPECT_EQ(+lastOut().BW.Mode, 1);
  EXPECT_EQ(+lastOut().BW.DyThreshold, 7);
  EXPECT_EQ(+lastOut().BW.BWThreshold, 128);
  EXPECT_EQ(+lastOut().Rotate, 3);
}

TEST_F(PmWrappers, GrayQualityThresholdZeroSendsOne) {
  // The level 0 passed here must arrive as 1, while the mode 2 goes through unchanged.
  PM_GrayQuality(page, &des, &ni, 2, 0, &status);
  EXPECT_EQ(+lastOut().Gray.BackgroundLevel, 1);
  EXPECT_EQ(+lastOut().Gray.Mode, 2);
  EXPECT_EQ(+lastOut().OutMode, 2);
}

TEST_F(PmWrappers, MergeModesAndQueries) {
  const uint8_t expect[4] = {0x01, 0xC1, 0x07, 0x81};
  for (int m = 0; m < 4; ++m) {
    // The rear pointer lands in the extra slot. From page + 8 the recorder reads six bytes, which
    // stay inside the 16 of page.
    PM_Merge2Side(page, page + 8, &des, &ni, m, 0, 0, AdjCrop{}, 0, &status);
    EXPECT_EQ(lastOut().Merge2Side, expect[m]);
    EXPECT_EQ(g_wrapCalls.back().src, page);
  }
  // The threshold 9 is given to show that mode 1 ignores it and sends 50.
  PM_BlankPageDetection(page, &ni, 1, 9, 1234, &status);
  EXPECT_EQ(+lastOut().RefBlankSize, 1234u);
  EXPECT_EQ(+lastOut().BlankThreshold, 50);
  EXPECT_EQ(+lastOut().OutMode, 0);
  EXPECT_EQ(g_wrapCalls.back().des, nullptr);
  // Three different fill values show which channel feeds the gray and bilevel fields.
  PM_EdgeCleanup(page, &des, &ni, 1, 2, 3, 17, &status);
  EXPECT_EQ(+lastOut().EdgeCleanup, 1);
  EXPECT_EQ(+lastOut().Edge.Bottom, 17);
  EXPECT_EQ(+lastOut().BW.BackgroundColor, 1);
  EXPECT_EQ(+lastOut().Color.BackgroundColorG, 2);
}

TEST_F(PmWrappers, JpegCropAddsToThePageRecord) {
  ni.OutImage.Jpeg.JPEGDecodeLines = 64;  // built once per page, kept across strips
  unsigned long size = 0;
  long lines = 0;
  // JPEG output and cropping are both on. ScanType is 0 from the fixture's memset, so the crop is
  // the flatbed one, 0x21, and mode 4 becomes 0x84 on both sides.
  PM_JpegCrop(page, &des, &ni, 85, 100, &size, 1, 1, 0, 0, AdjCrop{1, 2, 3, 4}, 0, &lines, &status);
  const WrapCall &call = g_wrapCalls.back();
  EXPECT_EQ(+call.ni.OutImage.Jpeg.JPEGDecodeLines, 64);
  EXPECT_EQ(+call.ni.InImage.ScanMode, 0x84);
  EXPECT_EQ(+call.ni.OutImage.OutMode, 0x84);
  EXPECT_EQ(+call.ni.OutImage.Color.JPEGQuality, 85);
  EXPECT_EQ(+call.ni.OutImage.Gray.Compression, 2);
  EXPECT_EQ(+call.ni.OutImage.AutoCrop, 0x21);
  EXPECT_EQ(+call.ni.OutImage.AdjCrop.Bottom, 4);
}

TEST_F(PmWrappers, DeviceIdText) {
  unsigned int word = 0;
  // Given in lower case and with a leading zero: the text must be upper case and padded to four
  // digits.
  ASSERT_EQ(PM_InitializeLibEx2(&word, 0x0c3d, 0x1a2b), 0);
  EXPECT_EQ(g_deviceId, "vid_0C3D&pid_1A2B");
  EXPECT_EQ(word, 0xFFFFFFFFu);
}

TEST_F(PmWrappers, MissingExportsAnswerWithoutCall) {
  // Takes the recorders out as well; TearDown still restores the table saved before the test.
  g_Pm = PixmendFns{};
  EXPECT_EQ(PM_DeskewCrop(page, &des, &ni, 0, 0, AdjCrop{}, 0, 0, 0, &status), -4005);
  EXPECT_EQ(PM_AutoOrientation(page, &des, &ni, 1, &status), -4005);
  // The null size pointer does no harm, because the missing export is noticed before any argument
  // is used.
  EXPECT_EQ(PM_JpegDecoder(page, nullptr, &des, JpegInfo{24, 1, 1, 3, 300}, &status), -4005);
  EXPECT_EQ(PM_GetMultipleImage(&des, &ni, &status), -4005);
  EXPECT_EQ(PM_TerminateLib(), -4005);
  EXPECT_TRUE(g_wrapCalls.empty());
}

}  // namespace
