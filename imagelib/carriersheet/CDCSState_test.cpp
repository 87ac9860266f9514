// Stored sides: copy, infrared plane, refusals and reset.
#include <cstring>

#include "testing/CarrierSheetSupport.h"
#include "core/PMMemory.h"

using namespace cdcstest;

using RecordsTest = LayerTest;

// Checks how a side is stored, refused and reset, how background values are copied, and that a
// full reset clears the state. The tests work on the shared record from cdcsState(), storing a
// side through the Store helper or calling cdcsSetCSImage_2D directly where the arguments must be
// odd. They compare pointers as well as bytes, which fixes the layout of one buffer with the
// infrared plane behind the image.
TEST_F(RecordsTest, StoresRowsWithAndWithoutInfrared) {
  for (bool withIR : {false, true}) {
    const Side s = MakeSide(7, 5, 3, 11, 5, withIR);
    CDCSImage &rec = cdcsState().image[0];
    ASSERT_EQ(Store(0, s), 1);
    EXPECT_EQ(rec.nIsReady, 1);
    EXPECT_EQ(rec.nWidth, 7);
    EXPECT_EQ(rec.nHeight, 5);
    EXPECT_EQ(rec.nBytesPerLine, s.stride);
    EXPECT_EQ(rec.nIRBytesPerLine, withIR ? 7 : 0);
    EXPECT_EQ(rec.pImage, rec.pBuffer);
    // 21 bytes are 7 pixels of 3 bytes; the rest of the line is left out because the copy does not
    // fill it.
    for (int y = 0; y < 5; y++) EXPECT_EQ(0, std::memcmp(rec.pImage + y * s.stride, s.rows[y], 21)) << y;
    if (withIR) {
      ASSERT_EQ(rec.pIRImage, rec.pBuffer + 5 * s.stride);
      EXPECT_EQ(0, std::memcmp(rec.pIRImage, s.ir.data(), s.ir.size()));
    } else {
      EXPECT_EQ(rec.pIRImage, nullptr);
    }
    EXPECT_EQ(rec.nDoPadDocBGColor, 0);
    EXPECT_EQ(rec.nPadR + rec.nPadG + rec.nPadB, 0);
  }
}

TEST_F(RecordsTest, InfraredLineSizeIgnoredWithoutPlane) {
  const Side s = MakeSide(4, 3, 1, 2);
  // The line size 99 comes with a null plane, so it must be neither refused nor stored.
  ASSERT_EQ(cdcsSetCSImage_2D(&cdcsState().image[1], const_cast<uint8_t *const *>(s.rows.data()), 1, 4, 3,
                              s.stride, nullptr, 99),
            1);
  EXPECT_EQ(cdcsState().image[1].nIRBytesPerLine, 0);
}

TEST_F(RecordsTest, RefusalsLeaveTheRecordEmpty) {
  const Side s = MakeSide(4, 3, 1, 2, 0, true);
  uint8_t *const *rows = const_cast<uint8_t *const *>(s.rows.data());
  // An empty width or height gives -102 before the line sizes are looked at. The others give -2:
  // no line size, no infrared line size, and lines of 3 bytes for 4 pixels in either plane.
  struct Case {
    int w, h, bpl;
    const uint8_t *ir;
    int irBpl;
    int expect;
  } cases[] = {
      {0, 3, 4, nullptr, 0, -102},      {4, 0, 4, nullptr, 0, -102},    {4, 3, 0, nullptr, 0, -2},
      {4, 3, 4, s.ir.data(), 0, -2},    {4, 3, 3, nullptr, 0, -2},      {4, 3, 4, s.ir.data(), 3, -2},
  };
  for (const Case &c : cases) {
    CDCSImage &rec = cdcsState().image[0];
    // Filling the record anew for each case shows that a refusal also drops the side stored
    // before.
    ASSERT_EQ(Store(0, s), 1);  // a stored side goes first
    EXPECT_EQ(cdcsSetCSImage_2D(&rec, rows, 1, c.w, c.h, c.bpl, c.ir, c.irBpl), c.expect);
    EXPECT_EQ(rec.nIsReady, 0);
    EXPECT_EQ(rec.pBuffer, nullptr);
    EXPECT_EQ(rec.nWidth, 0);
  }
}

TEST_F(RecordsTest, ResetOfAnEmptyRecordChangesNothing) {
  CDCSImage rec{};
  cdcsResetCSImage(&rec);
  cdcsResetCSImage(nullptr);
  CDCSImage zero{};
  EXPECT_EQ(0, std::memcmp(&rec, &zero, sizeof rec));
}

TEST_F(RecordsTest, ParametersCopyOneSidesBackground) {
  cdcSelectCSInfo(1);
  CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
  bg->nDoGetBackground[0] = 1, bg->backgroundVal[0] = 17;
  bg->nDoGetBackground[1] = 1, bg->backgroundVal[1] = 230;
  CDCSInfo info{};
  // A marker that the call for the front must leave alone; the call for the rear then replaces it
  // with 230.
  info.nRearBgValue = 5;
  cdcsGetCSParameters(0, &info);
  EXPECT_EQ(info.nFrontBgValid, 1);
  EXPECT_EQ(info.nFrontBgValue, 17);
  EXPECT_EQ(info.nRearBgValid, 0);
  EXPECT_EQ(info.nRearBgValue, 5);
  cdcsGetCSParameters(1, &info);
  EXPECT_EQ(info.nRearBgValid, 1);
  EXPECT_EQ(info.nRearBgValue, 230);
}

TEST_F(RecordsTest, ResetClearsEverythingAndTheSheetType) {
  const Side s = MakeSide(5, 5, 1, 9);
  CDCSState &st = cdcsState();
  ASSERT_EQ(Store(0, s), 1);
  ASSERT_EQ(Store(1, s), 1);
  // Sets fields to values other than their defaults, as the checks after the reset would otherwise
  // pass without any clearing.
  st.info.IsCarrierSheet = 17;
  st.info.nDoMerge = 1;
  st.merge.nWidth = 10;
  EXPECT_EQ(cdcsGetCSType(), 17);
  EXPECT_GE(PMResetCDCS(), 1);
  EXPECT_EQ(cdcsGetCSType(), 0);
  EXPECT_EQ(st.info.nDoMerge, 0);
  EXPECT_EQ(st.image[0].pBuffer, nullptr);
  EXPECT_EQ(st.image[1].nIsReady, 0);
  EXPECT_EQ(st.merge.nWidth, 0);
  EXPECT_EQ(cdcGetSelectedCSInfo(), 0);
}
