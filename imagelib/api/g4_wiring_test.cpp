// The binarization export's G4 output: the encoder takes the bilevel page.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/PMInterfaceINT.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "threshold/Threshold.h"

// The frame's binarization export hands its bilevel page to the encoder when
// BW.Compression asks for G4; its page buffer is the caller's own.
namespace g4wiring_test {

// The G4 code of a 16 x 2 white page.
const std::vector<uint8_t> kWhite16x2 = {0xC0, 0x04, 0x00, 0x40};

long fakeBinarize(uint8_t *pDes, const uint8_t *, NIDATA *pNi, long, long *pStatus, long) {
  // 16 x 2 white page.
  memset(pDes, 0xFF, 4);
  pNi->OutImage.ImageWidth = 16;
  pNi->OutImage.ImageHeight = 2;
  pNi->OutImage.BW.BytesPerLine = 2;
  *pStatus = 0;
  return 0;
}
}  // namespace g4wiring_test

using g4wiring_test::kWhite16x2;
using g4wiring_test::fakeBinarize;

TEST(G4Wiring, ThresholdExportReturnsTheG4Stream) {
  PMDoubleScope doubles;
  doubles.set(DTVistrelDouble(), fakeBinarize);
  NIDATA ni{};
  ni.InImage.ScanMode = NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.SamplePerPixel = 1;
  ni.InImage.Pixel = ni.InImage.BytesPerLine = 32;
  ni.InImage.Line = 2;
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.BW.Compression = 2;
  std::vector<uint8_t> src(32 * 2, 255), callerPage(4, 0);
  void *des = callerPage.data();
  long status = -1;
  EXPECT_EQ(INT_lThreshold(src.data(), &des, &ni, nullptr, &status), 0);
  doubles.restore();
  EXPECT_EQ(status, 0);
  ASSERT_NE(des, callerPage.data());
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(des), static_cast<uint8_t *>(des) + 4), kWhite16x2);
  EXPECT_EQ(ni.OutImage.BW.G4SizeLowByte, 4);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), 16u);  // packed field: read by value
  FreeMemory(des);
}
