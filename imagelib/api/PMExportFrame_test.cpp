// The export frame's entry: at high debug levels its memory self-test reads
// the last byte of the page the record describes, which must wait until the
// record is known to describe the caller's buffer.
#include "api/PMExportFrame.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "api/testing/GuardedBytes.h"
#include "api/testing/LibraryFixture.h"
#include "core/PMDebug.h"

namespace {

using FrameSelfTest = pmtest::LibraryTest;

TEST_F(FrameSelfTest, MisstatedDepthIsRefusedBeforeAnyRead) {
  // A bilevel page of 125-byte rows whose depth claims 32 bits: the region
  // the depth implies is 4000 bytes, past the caller's 125.
  NIDATA ni = pmtest::Page(1000, 1, NI_MODE_BW, 1, 300);
  ni.InImage.BitsPerPixel = 32;
  uint8_t *src = pmtest::guardedBytes(ni.InImage.BytesPerLine);
  ASSERT_NE(src, nullptr);
  debugInto(9);  // the self-test's level
  EXPECT_EXIT(
      {
        void *noOutput = nullptr;
        PMFrame f = PMFrameOf("FrameTest", nullptr, src, &noOutput, &ni);
        exit(PMFrameEnter(f) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// An export whose page starts at pSrc dumps that page only: a window offset
// left in the record must not have the dump read past the caller's rows.
TEST_F(FrameSelfTest, APageAtTheSourcesStartIsDumpedWithoutItsWindowOffset) {
  NIDATA ni = pmtest::Page(64, 16, NI_MODE_GRAY, 8, 300);
  ni.InImage.x = 40;
  ni.InImage.y = 8;
  uint8_t *src = pmtest::guardedBytes(size_t(64) * 16);
  ASSERT_NE(src, nullptr);
  debugInto(PM_DBG_IMAGES | 3);
  EXPECT_EXIT(
      {
        void *noOutput = nullptr;
        PMFrame f = PMFrameOf("FrameTest", "FRM", src, &noOutput, &ni);
        f.window = false;
        exit(PMFrameEnter(f) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
