// Angle-only analysis: argument table, side choice and the reset after it.
#include <gtest/gtest.h>

#include <vector>

#include "cdc/CDCCropDeskewInfo.h"
#include "cdc/cdc_test_support.h"

namespace {

class CropDeskewInfo : public cdctest::EngineTest {
 protected:
  long Run(long channels, long seq, long *haveCorners, long detectCorners, long *status) {
    return cdcCropDeskewInfo(0, 0, 0, 255, 0, 18, 0, 0, 0, detectCorners, 0, page.data(), 8, channels, seq, 40, 30,
                             40 * channels, 100, 100, nullptr, 0, nullptr, nullptr, &angle, &ox, &oy, &w, &h,
                             haveCorners, status);
  }
  std::vector<uint8_t> page = std::vector<uint8_t>(40 * 30 * 4, 200);
  float angle = 0;
  long ox = 0, oy = 0, w = 0, h = 0;
};

TEST_F(CropDeskewInfo, ArgumentTable) {
  long status = 1, corners = 77;
  EXPECT_EQ(cdcCropDeskewInfo_2D(0, 0, 0, 255, 0, 18, 0, 0, 0, 0, 0, nullptr, 8, 1, 0, 40, 30, 40, 100, 100, nullptr,
                                 0, nullptr, nullptr, &angle, &ox, &oy, &w, &h, nullptr, nullptr),
            -4003);
  // Order 0 is for one channel only.
  EXPECT_EQ(Run(3, 0, &corners, 0, &status), -4002);
  EXPECT_EQ(status, -1008);
  EXPECT_EQ(Run(3, 6, &corners, 0, &status), -4002);
  EXPECT_EQ(cdcCropDeskewInfo(0, 0, 2, 255, 0, 18, 0, 0, 0, 0, 0, page.data(), 8, 1, 0, 40, 30, 40, 100, 100, nullptr,
                              0, nullptr, nullptr, &angle, &ox, &oy, &w, &h, nullptr, &status),
            -4003);
  EXPECT_EQ(status, -1007);
  // An infrared plane without its row length.
  EXPECT_EQ(cdcCropDeskewInfo(0, 0, 0, 255, 0, 18, 0, 0, 0, 0, 0, page.data(), 8, 1, 0, 40, 30, 40, 100, 100,
                              page.data(), 0, nullptr, nullptr, &angle, &ox, &oy, &w, &h, nullptr, &status),
            -4003);
  EXPECT_EQ(status, -1007);
  // Cut corners not asked: the flag is left alone whatever the analysis says.
  Run(1, 0, &corners, 0, &status);
  EXPECT_EQ(corners, 77);
}

TEST_F(CropDeskewInfo, BothSidesPendingFailsWithoutReset) {
  cdcSetImagePending(0);
  cdcSetImagePending(1);
  PMCDCSetDefaultBackgroundColor(8, 1, 40, 0, 0);
  long status = 0;
  EXPECT_EQ(Run(1, 0, nullptr, 0, &status), -4000);
  EXPECT_EQ(status, -1007);
  int enable = 0, user = 0, nonuniform = 0;
  EXPECT_EQ(cdcDefaultBackgroundColor(0, 8, 0, 0, 0, 0, &enable, &user, &nonuniform), 40);
  EXPECT_EQ(enable, 1);
  EXPECT_EQ(cdcGetImagePending(0), 1);
  // Only the front pending: the analysis runs (on the rear) and resets the defaults.
  cdcClearImagePending(1);
  Run(1, 0, nullptr, 0, &status);
  EXPECT_EQ(cdcDefaultBackgroundColor(0, 8, 0, 0, 0, 0, &enable, &user, &nonuniform), 255);
  EXPECT_EQ(enable, 0);
}

}  // namespace
