// Test support: a clean engine per test, generated scans packed in any pixel
// size and channel order, and row tables over them.
#pragma once
#include <gtest/gtest.h>

#include "../CDCState.h"

#include <cstring>
#include <string>
#include <vector>

#include "PageGen.h"
#include "core/PMBlockCache.h"
#include "core/PMMemory.h"
#include "cdc/CDCEngine.h"
#include "cdc/CDCPixelCopy.h"

namespace cdctest {

// The sanitizer trees run slower and the i386 tree under an emulator: tables
// of whole pages run a sample of their cases there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSampledTree = true;
#else
constexpr bool kSampledTree = sizeof(void *) == 4;
#endif

// Resets the whole engine before and after a test, so record buffers never
// leak from one test into the next.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override { ResetAll(); }
  static void ResetAll() {
    cdcSelectCSInfo(1);
    PMResetCDC();
    cdcResetCDC();
    // The resets release every buffer but keep the strip's scan settings
    // (side, page mode, resolutions ...): start both sets from zero, then
    // give them the reset values again.
    CDCEngineState &e = cdcEngine();
    e.sets[0] = CDCRecordSet{};
    e.sets[1] = CDCRecordSet{};
    cdcSelectCSInfo(1);
    PMResetCDC();
    cdcResetCDC();
    // The caller's settings survive a reset by design; tests start from none.
    e.nCDCPageMode = 0;
    e.nSwitchBgMode = 0;
    e.nBadPixelsAdaptiveMode[0] = e.nBadPixelsAdaptiveMode[1] = 0;
    e.byBadPixelsSetRegionThr[0] = e.byBadPixelsSetRegionThr[1] = 0;
    e.nImagePending[0] = e.nImagePending[1] = 0;
    e.lCDCDstWidth = e.lCDCDstHeight = 0;
    e.nCDCDstSide = 0;
    e.nLastBgValid = e.nLastBgVal = e.nLastBgWBCbStep = e.nLastBgWBCrStep = 0;
    e.defaults = CDCDefaults{};
    PMCDCSetDefaultBackgroundColor(8, 0, 255, 0, 0);
    PMCDCSetDefaultBackgroundLumDiff(8, 0, 18);
  }
};

// The working planes come as the allocator hands them out, and a page's
// planes are often an earlier page's kept blocks. The fixture keeps blocks of
// the planes' sizes (100-dpi planes of an A4 page: about 1.9 MB, the edge
// planes about 3.9 MB) filled with one byte, and lets none of them outlive
// the test.
class UsedBlocksTest : public EngineTest {
 protected:
  void TearDown() override {
    pmblocks::ReleaseAll();
    EngineTest::TearDown();
  }
  static void KeepBlocksFilledWith(uint8_t fill) {
    pmblocks::ReleaseAll();
    std::vector<void *> blocks;
    for (uint32_t bytes : {2000000u, 2000000u, 2000000u, 2000000u, 2000000u, 4000000u, 4000000u}) {
      blocks.push_back(AllocateMemoryInternal(nullptr, bytes, 0));
      ASSERT_NE(blocks.back(), nullptr);
      std::memset(blocks.back(), fill, bytes);
    }
    for (void *p : blocks) FreeMemoryInternal(p);
    ASSERT_EQ(pmblocks::KeptBlocks(), 7);
  }
};

inline pagegen::Page Scan(std::map<std::string, std::string> keys) {
  pagegen::Page p;
  std::string err;
  EXPECT_TRUE(pagegen::Generate("cdc_scan", pagegen::Args(std::move(keys)), &p, &err)) << err;
  return p;
}

// A pixel buffer of the page with bytesPerPixel 1, 3 or 4 in channel order seq;
// the fourth sample is 0xA5 so that a test notices it being read as colour.
struct Packed {
  std::vector<uint8_t> data;
  std::vector<uint8_t *> rows;
  int width = 0, height = 0, stride = 0, bpp = 1;
};

inline Packed Pack(const qvpnm::Image &img, int bpp, int seq, int padding = 0) {
  Packed p;
  p.width = img.width;
  p.height = img.height;
  p.bpp = bpp;
  p.stride = img.width * bpp + padding;
  p.data.assign(size_t(p.stride) * size_t(p.height), 0);
  int off[4] = {0, 1, 2, 3};
  if (bpp > 1) cdcGetRGBChannelSequence(bpp, seq, off);
  for (int y = 0; y < img.height; y++) {
    const uint8_t *s = img.row(y);
    uint8_t *d = p.data.data() + size_t(y) * size_t(p.stride);
    for (int x = 0; x < img.width; x++) {
      uint8_t r, g, b;
      if (img.channels == 1) {
        r = g = b = s[x];
      } else {
        r = s[3 * x];
        g = s[3 * x + 1];
        b = s[3 * x + 2];
      }
      uint8_t *px = d + size_t(x) * size_t(bpp);
      if (bpp == 1) {
        px[0] = uint8_t((306 * r + 601 * g + 116 * b) >> 10);
        if (img.channels == 1) px[0] = r;
      } else {
        if (bpp == 4) px[off[3]] = 0xA5;
        px[off[0]] = r;
        px[off[1]] = g;
        px[off[2]] = b;
      }
    }
  }
  for (int y = 0; y < p.height; y++) p.rows.push_back(p.data.data() + size_t(y) * size_t(p.stride));
  return p;
}

// The record of an entry call, alive until the end of the call's statement.
inline const CDCPageEntry *Entry(const CDCPageEntry &page) { return &page; }

}  // namespace cdctest
