// The export frame's entry: at high debug levels its memory self-test reads
// the last byte of the page the record describes, which must wait until the
// record is known to describe the caller's buffer.
#include "api/PMExportFrame.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "api/testing/LibraryFixture.h"
#include "core/PMDebug.h"

namespace {

// `bytes` ending just before an inaccessible page: a read past them faults.
uint8_t *guardedBytes(size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t span = (bytes + page - 1) / page * page;
  void *base = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  uint8_t *b = static_cast<uint8_t *>(base);
  if (mprotect(b + span, page, PROT_NONE) != 0) return nullptr;
  return b + span - bytes;
}

using FrameSelfTest = pmtest::LibraryTest;

TEST_F(FrameSelfTest, MisstatedDepthIsRefusedBeforeAnyRead) {
  // A bilevel page of 125-byte rows whose depth claims 32 bits: the region
  // the depth implies is 4000 bytes, past the caller's 125.
  NIDATA ni = pmtest::Page(1000, 1, NI_MODE_BW, 1, 300);
  ni.InImage.BitsPerPixel = 32;
  uint8_t *src = guardedBytes(ni.InImage.BytesPerLine);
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
  uint8_t *src = guardedBytes(size_t(64) * 16);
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
