// Two-side merge export against a recording double of the merge module (all
// 87 arguments, orientation and flag rules, refusals, resets, pending marks,
// settings) and once through the real module, compared with ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "PnmImage.h"
#include "api/PMCropInterface.h"
#include "core/PMMemory.h"
#include "api/testing/GuardedBytes.h"
#include "api/testing/LibraryFixture.h"

namespace {

// Record shared by the doubles and the test bodies. The doubles append to calls, args and the
// lists; a test sets msg, status, the out sizes and the detector fields beforehand to steer what
// the doubles answer. calls holds the names in the order they arrived, which is how the tests
// check sequence.
struct Merge {
  std::vector<std::string> calls;
  // Replaced as a whole by each merge that reaches the double. A call refused earlier leaves the
  // old values in place, so tests that expect no merge empty it first.
  std::vector<int64_t> args;  // the 87 arguments of the last merge
  long msg = 0, status = 0;
  // Size the double reports for the merged sheet. The row length is 120 * 3 = 360 bytes, and the
  // double allocates 360 * 50 = 18000 bytes for it.
  long outW = 120, outH = 50, outBpl = 360;
  // Angles are in units of 1/128 degree, so a quarter turn is 90 * 128 = 11520. The value -1 with
  // result 0 makes the library treat the page as undecided.
  long detectorAngle = -1, detectorResult = 0;
  int detectorCalls = 0;
  bool detector = false;
  std::vector<unsigned> sheetTypes;
  std::vector<int> badThr, badAdaptive;
};
// The doubles are plain functions and lambdas without captures, so they reach the current test's
// record through this pointer. SetUp must set it before any double can run.
Merge *gM;

void NoteMerge(const std::string &s) { gM->calls.push_back(s); }

// Brings each argument to one type so that all 87 fit in one vector. Pointers become their address
// as a number, which lets a test compare them with the address of its own buffer; flags, bytes and
// longs are widened by value.
template <class T>
int64_t V(T v) {
  if constexpr (std::is_pointer_v<T>)
    return int64_t(reinterpret_cast<intptr_t>(v));
  else
    return int64_t(v);
}

// Stands in for the merge. It copies the argument block into args in the fixed order the tests
// index, then reports the outcome set in the record. The order of this list is the contract:
// Arg(39) is nFrontRotateAngle because it is the 39th entry, so inserting or moving an entry
// shifts the numbers used in the tests below.
long FakeMerge(const M2SMergeTwoSidesArgs *r) {
  const M2SMergeTwoSidesArgs &a = *r;
  NoteMerge("merge");
  // Must run before the out-values are written below, since plDstWidth and plDstHeight are read
  // here for the sizes the caller preset (77 and 66 in the first test). Pointers that need only be
  // present are stored as 0 or 1.
  gM->args = {V(a.wVID), V(a.wPID), V(a.pSrcA), V(a.pSrcB), V(a.pDst), V(a.nAdaptiveMode), V(a.nIsFirstScan), V(a.nDoCrop),
              V(a.nDoCropReferFront), V(a.nDoCropWithinImage), V(a.nDisableCropWithCornersT_F),
              V(a.nDisableCropWithCornersB_F), V(a.nDisableCropWithCornersT_R), V(a.nDisableCropWithCornersB_R),
              V(a.nDoDeskew), V(a.nDoDeskewReferFront), V(a.nCheckCarrierSheet), V(a.nIsA5Sheet), V(a.nDoVerticalMerge),
              V(a.nDisableSideRecognize), V(a.nDoSideInvert), V(a.nIsNotTopAlignedDoc), V(a.nDoSwitchBackground),
              V(a.nDoSetPaddedColor), V(a.nDoFillBadPixels), V(a.nDoErodeDarkBorder), V(a.nDetectDocType), V(a.nIsPageMode),
              V(a.nDoUseIREdgeOnly), V(a.nIsDummyImage), V(a.nEnableBGColor), V(a.nBGColorA), V(a.nBGColorB),
              V(a.nUserDefinedBGColor), V(a.nNonuniformBlackBG), V(a.nDoUseBgLum), V(a.nDoDetectBGOnBottomOnly),
              V(a.nKeepShadow), V(a.nFrontRotateAngle), V(a.nRearRotateAngle), V(a.nFrontVerticalNoFlip),
              V(a.nGetRotateAngle), V(a.nRotateAngle), V(a.lShadow_F_Top), V(a.lShadow_F_Bottom), V(a.lShadow_F_Left),
              V(a.lShadow_F_Right), V(a.lShadow_R_Top), V(a.lShadow_R_Bottom), V(a.lShadow_R_Left), V(a.lShadow_R_Right),
              V(a.lDetectSideRange_F), V(a.lDetectSideRange_R), V(a.lBitsPerPixel), V(a.lSrcChannelSeq), V(a.lDstChannelSeq),
              V(a.lWidth), V(a.lHeight), V(a.lBytesPerLine), V(a.lXResolution), V(a.lYResolution), V(a.pIRSrcA), V(a.pIRSrcB),
              V(a.pIRDst), V(a.lIRSrcBytesPerLine), V(a.plIRDstBytesPerLine), V(a.lResolutionUnit), V(a.lExtraCrop_Top),
              V(a.lExtraCrop_Bottom), V(a.lExtraCrop_Left), V(a.lExtraCrop_Right), V(a.lExtraCropCompensationDocMax),
              V(a.lExtraCropCompensation), V(a.lEdgeFill_Top), V(a.lEdgeFill_Bottom), V(a.lEdgeFill_Left),
              V(a.lEdgeFill_Right), V(a.byFillR), V(a.byFillG), V(a.byFillB), V(a.nDoFixedSizeCrop), V(a.plBadPixelsCountA != nullptr),
              V(a.plBadPixelsCountB != nullptr), V(*a.plDstWidth), V(*a.plDstHeight), V(a.plDstBytesPerLine != nullptr),
              V(a.plStatus != nullptr)};
  *a.plStatus = gM->status;
  // On failure the status has been handed over already, but no buffer is allocated and the sizes
  // stay as the caller set them.
  if (gM->msg < 0) return gM->msg;
  // Allocates only when the caller's pointer is empty, so a test that runs many rows with the same
  // des keeps using one buffer. The memory comes from the library's allocator because the tests
  // release it with FreeMemory.
  if (!*a.pDst) *a.pDst = static_cast<uint8_t *>(AllocateMemory64(nullptr, uint64_t(gM->outBpl) * gM->outH, PM_ALLOC_ZERO));
  *a.plDstWidth = gM->outW, *a.plDstHeight = gM->outH, *a.plDstBytesPerLine = gM->outBpl;
  return gM->msg;
}

// Answers with the angle and result in the record and counts its calls, so a test can tell one
// detection for the sheet from one for each side.
long FakeMergeDetect(const AODetectRequest *, long *pAngle, long *, long *) {
  gM->detectorCalls++;
  *pAngle = gM->detectorAngle;
  return gM->detectorResult;
}

// Fixture that runs Merge2Side with the engine and merge entries replaced. SetUp builds a valid
// duplex colour page that merges, and each test changes only the fields it is about. The record
// starts fresh for every test, as GoogleTest builds a new fixture object each time.
class Merge2SideTest : public pmtest::LibraryTest {
 protected:
  PMDoubleScope doubles;  // the entries this fixture replaces, put back at its end
  void SetUp() override {
    pmtest::LibraryTest::SetUp();
    gM = &rec;
    // This state outlives a call, so without the reset, settings or first-sheet knowledge from an
    // earlier test would leak into this one.
    PMMerge2SideState() = PMMergeState{};
    // Both start switched on here so that a test can show a settings file or a record turning them
    // off: the first test expects adaptive mode 0 after its file says 0.
    PMMerge2SideState().settings.adaptiveMode = 1;
    PMMerge2SideState().settings.fillBadPixels = 1;
    doubles.set(cdcRunDouble(), [] { NoteMerge("run"); });
    doubles.set(cdcStopDouble(), [] { NoteMerge("stop"); });
    doubles.set(cdcResetCDCDouble(), [] { NoteMerge("reset"); });
    doubles.set(m2sResetM2SDouble(), [] { NoteMerge("m2sreset"); });
    doubles.set(cdcSetImagePendingDouble(), [](int s) { NoteMerge("pending" + std::to_string(s)); });
    doubles.set(cdcClearImagePendingDouble(), [](int s) { NoteMerge("clear" + std::to_string(s)); });
    doubles.set(cdcAdjustBgSettingsDouble(),
                [](int s, int, int, int, int, int) { NoteMerge("bgsteps" + std::to_string(s)); });
    // The threshold arrives as a byte, so a setting above 255 has to be dealt with before this
    // call; the settings test looks at badThr for that.
    doubles.set(cdcSetBadPixelsSettingsDouble(), [](int side, int adaptive, uint8_t thr) {
      NoteMerge("badpixels" + std::to_string(side));
      gM->badAdaptive.push_back(adaptive);
      gM->badThr.push_back(thr);
    });
    doubles.set(m2sSetCarrierSheetTypeDouble(), [](int, unsigned type) {
      gM->sheetTypes.push_back(type);
      return type;
    });
    // The choice is made when the library asks, not when the double is installed, so a table row
    // can switch the detector on or off between runs. A null function means there is no detector.
    doubles.set(PMGetOrientationDetectorDouble(),
                [] { return gM->detector ? &FakeMergeDetect : static_cast<PMDetectAngleFunc>(nullptr); });
    doubles.set(m2sMergeTwoSidesDouble(), &FakeMerge);
    // 64 by 48 pixels at 24 bits gives rows of 64 * 3 = 192 bytes, which matches the 9216 bytes
    // given to each side below.
    ni = pmtest::Page(64, 48, NI_MODE_RGB, 24, 200);
    ni.InImage.ScanType = 2;
    ni.InImage.CurPages = 1;
    ni.InImage.BackgroundColor = 128;
    ni.OutImage.Merge2Side = 0x01;
    ni.OutImage.AutoCrop = 0x01;
    ni.OutImage.Rotate = 1;
    front.assign(64 * 48 * 3, 10);
    rear.assign(64 * 48 * 3, 20);
  }
  // The buffer goes back while the library is still up, then the real entries return and the
  // persistent state is cleared before the base fixture closes down.
  void TearDown() override {
    if (des) FreeMemory(des);
    doubles.restore();
    PMMerge2SideState() = PMMergeState{};
    pmtest::LibraryTest::TearDown();
  }
  // Clears only the call list, so the list afterwards describes this one call. des, ni and args
  // carry over from the run before, which matters to tests that loop over rows.
  long Run() {
    rec.calls.clear();
    return Merge2Side(front.data(), &des, &ni, rear.data(), &status);
  }
  // Positions count from 1, as in the tables below. at() throws if no merge has been recorded, so
  // a missing merge shows up as a failed test instead of a stray read.
  int64_t Arg(int position) const { return rec.args.at(size_t(position - 1)); }

  Merge rec;
  NIDATA ni{};
  std::vector<uint8_t> front, rear;
  void *des = nullptr;
  long status = 99;
};

// Every position of the argument list for one record and one settings file.
TEST_F(Merge2SideTest, AllArgumentPositions) {
  // The numbers 5 to 24 are all different so that two swapped settings cannot cancel out. The file
  // lists top, left, right, bottom while the argument block takes top, bottom, left, right, so the
  // shadows 11, 12, 13, 14 are expected as 11, 14, 12, 13.
  writeIni(
      "[Pixmend]\nDocumentAnalysisAdaptiveMode=0\nDisableCropWithCornersTop=1\nDisableCropWithCornersBottom_R=1\n"
      "SwitchBackground=1\nIsDummyImage=1\nUseBackgroundLum=1\nExtraAdjCrop_Top=5\nExtraAdjCrop_Left=6\n"
      "ExtraAdjCrop_Right=7\nExtraAdjCrop_Bottom=8\nExtraAdjCropCompensationDocMax=9\nExtraAdjCropCompensation=10\n"
      "ShadowAdjCropFront_Top=11\nShadowAdjCropFront_Left=12\nShadowAdjCropFront_Right=13\n"
      "ShadowAdjCropFront_Bottom=14\nShadowAdjCropRear_Top=15\nShadowAdjCropRear_Left=16\n"
      "ShadowAdjCropRear_Right=17\nShadowAdjCropRear_Bottom=18\nDetectSideRange_F=19\nDetectSideRange_R=20\n"
      "EdgeCleanup_Top=21\nEdgeCleanup_Left=22\nEdgeCleanup_Right=23\nEdgeCleanup_Bottom=24\n");
  // The last four digits are expected as the first argument (0x3C4D) and the first four as the
  // second (0x1A2B), both read as hexadecimal.
  std::memcpy(ni.Model, "1A2B3C4D", 8);
  ni.InImage.BytesPerLine = 200;
  // Makes the vertical resolution differ from the horizontal 200, which shows how the crop is
  // scaled to the unit of 300. The left side is expected as 6 + 10 * 300 / 200 = 21, the top as 5
  // + 20 = 25 and the bottom as 8 - 3 = 5.
  ni.InImage.YRes = 300;
  ni.InImage.BackgroundColor = 20;
  ni.InImage.BackgroundType = 0x06;
  ni.OutImage.Merge2Side = 0x03;
  ni.OutImage.Rotate = 4;
  ni.OutImage.EdgeCleanup = 0x06;
  ni.OutImage.AdjCrop.Top = 20, ni.OutImage.AdjCrop.Left = 10, ni.OutImage.AdjCrop.Bottom = -3;
  ni.OutImage.Color.BackgroundColorR = 1, ni.OutImage.Color.BackgroundColorG = 2;
  ni.OutImage.Color.BackgroundColorB = 3;
  ni.OutImage.BadPixelRemoval = 0x03;
  // Preset sizes that must reach the merge as its starting values and then be replaced by the 120
  // by 50 it reports.
  ni.OutImage.ImageWidth = 77, ni.OutImage.ImageHeight = 66;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(status, 0);
  const int64_t src = V(front.data()), src2 = V(rear.data()), dst = V(&des);
  const std::vector<int64_t> want = {
      0x3C4D, 0x1A2B, src, src2, dst,  // ids, buffers
      0, 1, 1, 1, 0,                   // adaptive, first scan, crop, crop refers to front, within
      1, 0, 1, 1,                      // corners: top both sides, bottom of the rear
      1, 1, 1, 1,                      // deskew, deskew refers to front, carrier sheet, A5
      0, 0, 0, 0, 1,                   // vertical, side recognition off, invert, not top-aligned, switch
      2, 1, 1, 1,                      // padded colour, bad pixels, erosion, ID card
      1, 1, 1,                         // page mode, IR edge only, dummy image
      1, 20, 20,                       // background colour
      0, 1, 1, 1, 0,                   // user-defined, non-uniform, background lum, bottom only, shadow
      0, 90, 0, 1, 270,                // front, rear, no flip, angle found, rotation
      11, 14, 12, 13, 15, 18, 16, 17,  // shadows
      19, 20,                          // side ranges
      24, 1, 1, 64, 48, 200, 200, 300,  // format
      0, 0, 0, 0, 0,                   // no infrared
      300, 25, 5, 21, 7, 9, 10,        // unit, extra crop (with AdjCrop), compensation
      21, 24, 22, 23,                  // edge fill from the settings
      1, 2, 3, 0,                      // fill colour, fixed size
      1, 1, 77, 66, 1, 1};             // out-values (sizes preset)
  ASSERT_EQ(rec.args.size(), 87u);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rec.args[i], want[i]) << "argument " << i + 1;
  // Full order for a first sheet: background and bad-pixel settings are applied to both sides and
  // old pending marks cleared before the merge, and new marks are set only after it succeeds. A
  // later sheet skips the steps between run and merge.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"run", "bgsteps0", "bgsteps1", "badpixels0", "badpixels1",
                                                 "clear0", "clear1", "merge", "pending0", "pending1", "stop"}));
  // Stays 1 for both sides although argument 6, the adaptive mode from the settings file, is 0:
  // the two values are independent.
  EXPECT_EQ(rec.badAdaptive, (std::vector<int>{1, 1}));
  EXPECT_EQ(pmtest::field(ni.OutImage.OutMode), NI_MODE_RGB);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), 120u);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageHeight), 50u);
  EXPECT_EQ(rec.sheetTypes, (std::vector<unsigned>{0}));
}

// Orientation and vertical-merge rules: front angle (39), rear (40), no flip
// (41), angle found (42), rotation (43), deskew (15), switch (23).
TEST_F(Merge2SideTest, OrientationRows) {
  // One row holds the inputs (merge, rotate, autoCrop, detector and its angle) and the expected
  // arguments. Vertical rows add a half turn to the requested one without reducing it: 90 + 180 =
  // 270, and 270 + 180 = 450. A detected 180 * 128 + 5 gives -180, so the remainder below one
  // degree is dropped and the sign turns the page back.
  struct Case {
    const char *name;
    int merge, rotate, autoCrop;
    bool detector;
    long detected;
    int front, rear, noFlip, found, rotation, deskew, detections;
  } cases[] = {
      {"vertical, turn 90", 0x81, 3, 0x01, false, 0, 180, 180, 0, 1, 270, 1, 0},
      {"vertical unflipped", 0xC1, 3, 0x01, false, 0, 0, 0, 1, 1, 270, 1, 0},
      {"vertical, turn 270: unreduced", 0x81, 4, 0x01, false, 0, 180, 180, 0, 1, 450, 1, 0},
      {"rear 180 only", 0x07, 1, 0x01, false, 0, 0, 180, 0, 0, 0, 1, 0},
      {"own angles, vertical, sheet", 0xA1, 3, 0x01, false, 0, 90, 0, 1, 1, 0, 1, 0},
      {"own angles, vertical, plain", 0xA1, 3, 0x11, false, 0, 90, 0, 1, 1, 180, 1, 0},
      {"own angles detected", 0x23, 2, 0x01, true, 90 * 128, -90, -90, 0, 1, 0, 1, 2},
      {"detected, no deskew", 0x01, 6, 0x01, true, 180 * 128 + 5, 0, 0, 0, 1, -180, 0, 1},
      {"undecided", 0x01, 2, 0x01, true, -1, 0, 0, 0, 0, 0, 1, 1},
      {"no detector", 0x01, 2, 0x01, false, 0, 0, 0, 0, 0, 0, 1, 0},
      {"keep nothing", 0x01, 0, 0x01, false, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    ni.OutImage.Merge2Side = uint8_t(c.merge), ni.OutImage.Rotate = uint8_t(c.rotate);
    ni.OutImage.AutoCrop = uint8_t(c.autoCrop);
    // The count is zeroed for each row, because the rows with own angles expect two detections and
    // the others one or none.
    rec.detector = c.detector, rec.detectorAngle = c.detected, rec.detectorCalls = 0;
    ASSERT_EQ(Run(), 0) << c.name;
    EXPECT_EQ(Arg(39), c.front) << c.name;
    EXPECT_EQ(Arg(40), c.rear) << c.name;
    EXPECT_EQ(Arg(41), c.noFlip) << c.name;
    EXPECT_EQ(Arg(42), c.found) << c.name;
    EXPECT_EQ(Arg(43), c.rotation) << c.name;
    EXPECT_EQ(Arg(15), c.deskew) << c.name;
    // Background switching is expected to be the opposite of deskew in these rows, as no settings
    // file turns it on.
    EXPECT_EQ(Arg(23), c.deskew ? 0 : 1) << c.name << ": switch without deskew";
    EXPECT_EQ(Arg(16), c.deskew) << c.name << ": rear deskew follows the front";
    EXPECT_EQ(rec.detectorCalls, c.detections) << c.name;
  }
}

// Flags from AutoCrop, Merge2Side, EdgeCleanup and the formats.
TEST_F(Merge2SideTest, FlagRows) {
  // Each row lists only the argument positions it is about, as pairs of position and value, so
  // that a row stays readable while 87 arguments are recorded. Bits are combined in the inputs:
  // merge 0x09 turns side recognition off, and 0x19 also inverts the sides. A fixed size needs
  // both dimensions: 50 by 0 is passed on but leaves argument 81 at 0.
  struct Case {
    const char *name;
    int autoCrop, merge, rotate, edge, mode, bits, outMode;
    uint32_t width, height;
    std::vector<std::pair<int, int64_t>> expect;  // position, value
  } cases[] = {
      {"auto and fix edge", 0x01, 0x01, 1, 0x03, NI_MODE_RGB, 24, 0, 0, 0, {{24, 1}, {26, 0}, {27, 0}}},
      {"auto tear", 0x01, 0x01, 1, 0x82, NI_MODE_RGB, 24, 0, 0, 0, {{24, 2}, {26, 5}}},
      {"ID card border", 0x01, 0x01, 1, 0x0C, NI_MODE_RGB, 24, 0, 0, 0, {{27, 3}}},
      {"fixed size without a height", 0x05, 0x01, 1, 0, NI_MODE_RGB, 24, 0, 50, 0, {{81, 0}, {84, 50}, {85, 0}}},
      {"fixed size", 0x05, 0x01, 1, 0, NI_MODE_RGB, 24, 0, 40, 50, {{81, 1}, {84, 40}, {85, 50}}},
      {"within, no deskew", 0x03, 0x01, 0, 0, NI_MODE_RGB, 24, 0, 0, 0, {{10, 1}, {9, 0}, {16, 0}, {23, 1}}},
      {"rear on its own, no A5, plain", 0x59, 0x01, 1, 0, NI_MODE_RGB, 24, 0, 0, 0, {{9, 0}, {18, 0}, {17, 0}}},
      {"not top-aligned", 0x81, 0x01, 1, 0, NI_MODE_RGB, 24, 0, 0, 0, {{22, 1}}},
      {"sides swapped", 0x01, 0x19, 1, 0, NI_MODE_RGB, 24, 0, 0, 0, {{20, 1}, {21, 1}}},
      {"side recognition off", 0x01, 0x09, 1, 0, NI_MODE_RGB, 24, 0, 0, 0, {{20, 1}, {21, 0}}},
      {"gray keeps its order", 0x01, 0x01, 1, 0, NI_MODE_GRAY, 8, NI_MODE_RGB, 0, 0, {{55, 0}, {56, 0}, {78, 9}}},
      {"colour into BGR", 0x01, 0x01, 1, 0, NI_MODE_RGB, 24, 8, 0, 0, {{55, 1}, {56, 2}, {78, 1}}},
      {"four bytes, fill white", 0x01, 0x01, 1, 0, 16, 32, 0, 0, 0, {{55, 5}, {56, 5}, {78, 255}, {80, 255}}},
  };
  // Gray and colour fills get different values so that argument 78 tells which was used: 9 for the
  // gray row, 1 for the colour row, and 255 for the four-byte row, which takes neither.
  ni.OutImage.Gray.BackgroundColor = 9;
  ni.OutImage.Color.BackgroundColorR = 1;
  for (const Case &c : cases) {
    // Every field that varies is set again for each row, since ni is shared and a successful call
    // writes the merged size back into it. Without this, the 120 by 50 of one row would look like
    // a requested size in the next.
    ni.OutImage.AutoCrop = uint8_t(c.autoCrop), ni.OutImage.Merge2Side = uint8_t(c.merge);
    ni.OutImage.Rotate = uint8_t(c.rotate), ni.OutImage.EdgeCleanup = uint8_t(c.edge);
    ni.InImage.ScanMode = uint8_t(c.mode), ni.InImage.BitsPerPixel = uint8_t(c.bits);
    // Keeps the record consistent with its depth: 8 bits give 1 sample, 24 give 3 and 32 give 4.
    ni.InImage.SamplePerPixel = uint8_t(c.bits >= 24 ? c.bits / 8 : 1);
    ni.InImage.BytesPerLine = uint32_t(64 * c.bits / 8);
    ni.OutImage.OutMode = uint16_t(c.outMode);
    ni.OutImage.ImageWidth = c.width, ni.OutImage.ImageHeight = c.height;
    // The sides are resized with the depth so that they cover the rows the record describes. At 32
    // bits a row takes 64 * 4 = 256 bytes and a side 12288.
    front.assign(size_t(ni.InImage.BytesPerLine) * 48, 10);
    rear = front;
    ASSERT_EQ(Run(), 0) << c.name;
    for (auto [position, value] : c.expect) EXPECT_EQ(Arg(position), value) << c.name << ", argument " << position;
  }
}

// Each row spoils one thing in a valid call and checks the returned code, the status and that the
// merge was not reached. It also checks the clean-up order that every refusal here shares: reset,
// m2sreset, stop.
TEST_F(Merge2SideTest, Refusals) {
  struct Case {
    const char *name;
    // Takes the rear pointer by address as well, so a row can remove the rear buffer, which is not
    // part of the record.
    void (*change)(NIDATA *, void **src2);
    long msg, status;
    // Tells the late refusal from the early ones. The scan type is checked after the orientation
    // step, so only that row expects the detector to have run.
    bool detectorRan;
  } cases[] = {
      {"offset", [](NIDATA *n, void **) { n->InImage.x = 1; }, ERR_NOTSUPPORT, SS_ILLEGALDATA, false},
      {"no rear", [](NIDATA *, void **s) { *s = nullptr; }, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, false},
      {"bilevel", [](NIDATA *n, void **) { n->InImage.ScanMode = NI_MODE_BW; }, ERR_BADVALUE, SS_BADMODE, false},
      {"gray mode on colour pixels", [](NIDATA *n, void **) { n->InImage.ScanMode = NI_MODE_GRAY; }, ERR_BADVALUE,
       SS_BITSUNSUPPORTED, false},
      {"no lines", [](NIDATA *n, void **) { n->InImage.Line = 0; }, ERR_BADVALUE, SS_ILLEGALDATA, false},
      {"rows 2 GB apart", [](NIDATA *n, void **) { n->InImage.BytesPerLine = 0x7FFFFFFF; }, ERR_BADVALUE,
       SS_ILLEGALDATA, false},
      {"merge bit clear", [](NIDATA *n, void **) { n->OutImage.Merge2Side = 0x80; }, ERR_BADVALUE, SS_FAIL, false},
      {"front only, after the orientation", [](NIDATA *n, void **) { n->InImage.ScanType = 1; }, ERR_NOTSUPPORT,
       SS_ILLEGALDATA, true},
  };
  rec.detector = true;
  for (const Case &c : cases) {
    // Works on a copy, so the damage done by one row does not reach the next.
    NIDATA n = ni;
    n.OutImage.Merge2Side = 0x01, n.OutImage.Rotate = 2;
    void *src2 = rear.data();
    c.change(&n, &src2);
    rec.calls.clear(), rec.detectorCalls = 0, rec.args.clear();
    EXPECT_EQ(Merge2Side(front.data(), &des, &n, src2, &status), c.msg) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_TRUE(rec.args.empty()) << c.name;
    EXPECT_EQ(rec.detectorCalls > 0, c.detectorRan) << c.name;
    EXPECT_EQ(rec.calls.front(), "run") << c.name;
    EXPECT_EQ(rec.calls.back(), "stop") << c.name;
    // The size is tested first because size() - 3 on a shorter list would wrap to a huge index.
    EXPECT_EQ(rec.calls.size() >= 3 && rec.calls[rec.calls.size() - 3] == "reset", true) << c.name;
  }
  rec.calls.clear();
  // With no record and no status pointer the call must still return its code and go through the
  // same run, reset and stop steps.
  EXPECT_EQ(Merge2Side(front.data(), &des, nullptr, rear.data(), nullptr), ERR_BADVALUE);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"run", "reset", "m2sreset", "stop"}));
  // A failing merge clears the marks and resets.
  rec.msg = ERR_PROCESSFAIL, rec.status = SS_BUFFEROVERWRITE;
  EXPECT_EQ(Run(), ERR_PROCESSFAIL);
  EXPECT_EQ(status, SS_BUFFEROVERWRITE);
  // Takes the last six calls, leaving out the first-sheet settings before the merge. The marks are
  // cleared and both resets follow, where a successful merge would set pending marks.
  const std::vector<std::string> tail(rec.calls.end() - 6, rec.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"merge", "clear0", "clear1", "reset", "m2sreset", "stop"}));
}

// Sides whose work through the engine (each side and the merged sheet)
// passes the library's working memory are refused before the engine or the
// merge takes any.
TEST_F(Merge2SideTest, SidesPastTheWorkingMemoryAreRefused) {
  // The first row is 2^30 pixels and the second almost 2^32 in a single column, so both the area
  // and the line count are pushed. The third, 2^26 lines, must be let through, which keeps the
  // limit from being drawn too tightly.
  const pmtest::GrayWorkCase cases[] = {
      {"gray 32768 x 32768 at 50 dpi", 32768, 32768, 50, true},
      {"gray 1 x (2^32 - 1) at 300 dpi", 1, 0xFFFFFFFFu, 300, true},
      {"gray 1 x 2^26 at 300 dpi", 1, 1u << 26, 300, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pmtest::ReservedPage side(uint64_t(c.width) * c.lines);
    // A 32-bit process has no room for the largest pages: no caller can hand them over there.
    if (!side.data() && sizeof(void *) < 8) continue;
    ASSERT_NE(side.data(), nullptr);
    NIDATA n = ni;
    n.InImage.ScanMode = NI_MODE_GRAY, n.InImage.BitsPerPixel = 8, n.InImage.SamplePerPixel = 1;
    n.InImage.Pixel = c.width, n.InImage.Line = c.lines, n.InImage.BytesPerLine = c.width;
    n.InImage.XRes = n.InImage.YRes = c.dpi;
    rec.calls.clear(), rec.args.clear();
    status = 99;
    // The same block serves as front and rear, so one allocation is enough for a large duplex
    // page.
    const long msg = Merge2Side(side.data(), &des, &n, side.data(), &status);
    if (c.refused) {
      EXPECT_EQ(msg, ERR_LOWMEMORY);
      EXPECT_EQ(status, SS_LOWMEMORY);
      EXPECT_TRUE(rec.args.empty());
      EXPECT_EQ(des, nullptr);
    } else {
      // Only the memory refusal is ruled out here, together with proof that the merge was reached;
      // the merge itself is the double and does not process the page.
      EXPECT_NE(msg, ERR_LOWMEMORY);
      EXPECT_FALSE(rec.args.empty());
    }
    // Emptied after each row so that the check for a null des in a refused row cannot see a buffer
    // left by an earlier one.
    if (des) FreeMemory(des), des = nullptr;
  }
}

// Where faults meet, the first answered wins: the record, the reset of a call
// with no buffers, the page's offset, the buffers, the mode, the page, the
// merge bit, the scan type.
TEST_F(Merge2SideTest, RefusalsInTheirOrderWhereFaultsMeet) {
  // Each row carries at least two faults, and the expected code belongs to the one checked first.
  // The row without buffers shows that the reset comes before the page checks: it also has an
  // offset, a bilevel mode, a clear merge bit and a simplex scan, yet returns 0.
  struct Case {
    const char *name;
    bool record, front, rear, output;
    int x, mode, lines, merge, scanType;
    long msg, status;
  } cases[] = {
      {"no record, no buffers", false, false, false, false, 0, NI_MODE_RGB, 48, 1, 2, ERR_BADVALUE, SS_BADVALUE},
      {"no buffers on an offset page", true, false, false, false, 1, NI_MODE_BW, 48, 0, 1, 0, 0},
      {"offset without a rear", true, true, false, true, 1, NI_MODE_RGB, 48, 1, 2, ERR_NOTSUPPORT, SS_ILLEGALDATA},
      {"no output on a bilevel page", true, true, true, false, 0, NI_MODE_BW, 48, 1, 2, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"bilevel without lines", true, true, true, true, 0, NI_MODE_BW, 0, 1, 2, ERR_BADVALUE, SS_BADMODE},
      {"no lines, merge bit clear", true, true, true, true, 0, NI_MODE_RGB, 0, 0, 2, ERR_BADVALUE, SS_ILLEGALDATA},
      {"merge bit clear on a simplex scan", true, true, true, true, 0, NI_MODE_RGB, 48, 0, 1, ERR_BADVALUE, SS_FAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NIDATA n = ni;
    n.InImage.x = c.x, n.InImage.ScanMode = uint8_t(c.mode), n.InImage.Line = uint32_t(c.lines);
    // Gives bilevel rows a matching depth, so the refusal comes from the mode and not from a
    // mismatch between mode and bits.
    if (c.mode == NI_MODE_BW) n.InImage.BitsPerPixel = 1;
    n.OutImage.Merge2Side = uint8_t(c.merge), n.InImage.ScanType = uint8_t(c.scanType);
    rec.args.clear();
    // 99 is none of the expected values, so the comparison below also proves that the call wrote a
    // status.
    status = 99;
    EXPECT_EQ(Merge2Side(c.front ? front.data() : nullptr, c.output ? &des : nullptr, c.record ? &n : nullptr,
                         c.rear ? rear.data() : nullptr, &status),
              c.msg);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(rec.args.empty());
  }
}

// At high debug levels both sides' last bytes are read (a memory self-test):
// a record that misstates its depth is refused before either read.
TEST_F(Merge2SideTest, MisstatedDepthIsRefusedBeforeTheSelfTestReads) {
  // 96 bits claim 64 * 12 = 768 bytes a row where BytesPerLine says 192.
  ni.InImage.BitsPerPixel = 96;  // colour rows of 192 bytes claiming four times that
  ni.InImage.BytesPerLine = 64 * 3;
  uint8_t *side = pmtest::guardedBytes(size_t(64) * 3 * 48);
  ASSERT_NE(side, nullptr);
  // One side at a time gets the block that is exactly as long as the true image, so a read based
  // on the false depth is looked for on both the front and the rear.
  for (bool rearGuarded : {false, true}) {
    SCOPED_TRACE(rearGuarded ? "rear side guarded" : "front side guarded");
    void *frontSide = rearGuarded ? static_cast<void *>(front.data()) : side;
    void *rearSide = rearGuarded ? side : static_cast<void *>(rear.data());
    // The call runs in a child process, which keeps the raised debug level and any crash away from
    // the other tests. Exit code 0 requires a return of ERR_BADVALUE; a child that dies or gets
    // another result fails the test.
    EXPECT_EXIT(
        {
          nDebugLevel = 9;  // the self-test's level
          exit(Merge2Side(frontSide, &des, &ni, rearSide, &status) == ERR_BADVALUE ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A call with no buffers is a request to reset, not an error. Unlike the refusals it also clears
// the pending marks of both sides, and it reports success.
TEST_F(Merge2SideTest, AllBuffersNullResets) {
  EXPECT_EQ(Merge2Side(nullptr, nullptr, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"run", "reset", "m2sreset", "clear0", "clear1", "stop"}));
  EXPECT_TRUE(rec.args.empty());
}

// The settings file is read before the first sheet's flags, so that the first
// sheet of the process sees them too; thresholds above 255 are held as 0; a
// later page of a started library is not a first sheet unless the reset key says so.
TEST_F(Merge2SideTest, SettingsAndFirstSheet) {
  // 300 does not fit the byte that carries a threshold; cut to its low byte it would become 44,
  // and the test expects 0 instead. 40 fits and passes unchanged.
  writeIni("[Pixmend]\nSwitchBackground=1\nBadPixelsSetRegionThr_F=300\nBadPixelsSetRegionThr_R=40\n"
           "CarrierSheetType=5\nFillBadPixels=0\n");
  ASSERT_EQ(InitializeLib(nullptr), 0);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Arg(23), 1) << "first sheet";
  EXPECT_EQ(Arg(25), 0);
  EXPECT_EQ(Arg(7), 1);
  EXPECT_EQ(rec.badThr, (std::vector<int>{0, 40}));
  // Type 0 is set first and the 5 from the file after it, so the file's value is the one that
  // remains.
  EXPECT_EQ(rec.sheetTypes, (std::vector<unsigned>{0, 5}));
  ni.InImage.CurPages = 3;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Arg(7), 0);
  // Page 3 goes from run straight to the merge: the side settings are not applied again and the
  // old marks are not cleared.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"run", "merge", "pending0", "pending1", "stop"}));
  // A new job: the record's bad-pixel bits again.
  ni.InImage.CurPages = 1;
  // The file still says FillBadPixels=0, yet argument 25 is expected to be 1, so on a new first
  // sheet the bit in the record decides.
  ni.OutImage.BadPixelRemoval = 0x01;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Arg(7), 1);
  EXPECT_EQ(Arg(25), 1);

  // Clears the loaded settings along with the rest of the state, so that the next call takes up
  // the second file.
  PMMerge2SideState() = PMMergeState{};
  writeIni("[Pixmend]\nM2SResetSettings=1\n");
  ni.InImage.CurPages = 5;
  ASSERT_EQ(Run(), 0);
  // The second run is the telling one, because the first follows a cleared state. Page 5 must
  // count as a first sheet both times.
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Arg(7), 1) << "every sheet a first sheet";
  const std::vector<std::string> tail(rec.calls.end() - 4, rec.calls.end());
  // With this key the marks are cleared after the merge and not set, so no sheet is left pending
  // for the next call.
  EXPECT_EQ(tail, (std::vector<std::string>{"merge", "clear0", "clear1", "stop"}));
}

// The real merge module on two plain sides without crop or deskew: the output
// is the front beside the rear turned by 180 degrees, as ImageMagick makes it.
TEST(Merge2SideReal, SidesBesideEachOther) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  qvtest::TempDir dir("qv_m2s_export");
  const int w = 60, h = 40;
  qvpnm::Image a = qvpnm::Make(w, h, 3), b = qvpnm::Make(w, h, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) {
        // The two patterns differ and neither is symmetric, so swapped sides, a missing turn or
        // exchanged channels would all show. The first pixel of the front is 0, 40, 80 and that of
        // the rear 255, 69, 139, the last two after wrapping at 256.
        a.row(y)[x * 3 + k] = uint8_t((x * 4 + y * 2 + k * 40) & 0xFF);
        b.row(y)[x * 3 + k] = uint8_t((255 - x * 3 + y * 5 + k * 70) & 0xFF);
      }
  const std::string fa = dir.path() + "/a.ppm", fb = dir.path() + "/b.ppm", ref = dir.path() + "/ref.ppm";
  ASSERT_TRUE(qvpnm::Write(fa, a));
  ASSERT_TRUE(qvpnm::Write(fb, b));
  // Builds the reference: the rear is turned inside the parentheses only, then +append puts it to
  // the right of the front, giving 120 by 40 pixels.
  ASSERT_EQ(qvtest::runTool({"convert", fa, "(", fb, "-rotate", "180", ")", "+append", ref}).status, 0);
  qvpnm::Image want;
  ASSERT_TRUE(qvpnm::Read(ref, &want));

  NIDATA ni = pmtest::Page(w, h, NI_MODE_RGB, 24, 200);
  ni.InImage.ScanType = 2;
  ni.InImage.CurPages = 1;
  ni.InImage.BackgroundColor = 128;
  ni.OutImage.Merge2Side = 0x07;  // rear turned by 180
  ni.OutImage.AutoCrop = 0x10;    // no crop, no carrier sheet
  ni.OutImage.Rotate = 0;
  void *des = nullptr;
  long status = -1;
  ASSERT_EQ(Merge2Side(a.data.data(), &des, &ni, b.data.data(), &status), 0) << status;
  ASSERT_NE(des, nullptr);
  // The sizes have to match before the bytes are compared, because the loop below reads as many
  // bytes from the result as the reference holds.
  ASSERT_EQ(int(ni.OutImage.ImageWidth), want.width);
  ASSERT_EQ(int(ni.OutImage.ImageHeight), want.height);
  const auto *got = static_cast<const uint8_t *>(des);
  size_t differ = 0;
  // Compares the result as one run of bytes, which needs rows of 120 * 3 = 360 bytes with no
  // padding between them. Counting the differences gives one clear failure instead of thousands.
  for (size_t i = 0; i < want.data.size(); ++i) differ += got[i] != want.data[i];
  EXPECT_EQ(differ, 0u);
  FreeMemory(des);
  // Resets the real modules, since a successful merge leaves pending marks that would otherwise
  // carry over to later tests in this process. It also shows that a reset accepts a null status
  // pointer.
  EXPECT_EQ(Merge2Side(nullptr, nullptr, &ni, nullptr, nullptr), 0);
}

}  // namespace
