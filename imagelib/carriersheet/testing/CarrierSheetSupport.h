// Test support: a clean carrier-sheet layer per test, with the engine held.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "carriersheet/CDCSModule.h"
#include "cdc/CDCState.h"

namespace cdcstest {

inline void ResetLayer() {
  CDCSState &st = cdcsState();
  cdcsResetCSImage(&st.image[0]);
  cdcsResetCSImage(&st.image[1]);
  st.info = CDCSInfo{};
  st.merge = CDCSMergeInfo{};
  cdcEngine().sets[1].info = CDCInfo{};
  cdcEngine().sets[1].bg = CDCBackgroundInfo{};
  cdcSelectCSInfo(0);
}

// Holds the engine's busy flag, as every caller of the layer does.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cdcRun();
    ResetLayer();
  }
  void TearDown() override {
    ResetLayer();
    cdcStop();
  }
};

// For tests that run the engine's feed on the carrier-sheet set: its working
// buffers are released at the end.
class EngineTest : public LayerTest {
 protected:
  void TearDown() override {
    PMResetCDCS();
    LayerTest::TearDown();
  }
};

// A side image with rows of width × bpp bytes (plus padding), deterministic content.
struct Side {
  int width = 0, height = 0, bpp = 1, stride = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t *> rows;
  std::vector<uint8_t> ir;
};

inline Side MakeSide(int w, int h, int bpp, uint32_t seed, int padding = 3, bool withIR = false) {
  Side s;
  s.width = w, s.height = h, s.bpp = bpp, s.stride = w * bpp + padding;
  s.data.assign(size_t(s.stride) * h, 0xEE);
  uint32_t x = seed * 2654435761u + 1;
  for (int y = 0; y < h; y++)
    for (int i = 0; i < w * bpp; i++) {
      x = x * 1103515245u + 12345u;
      s.data[size_t(y) * s.stride + i] = uint8_t(x >> 16);
    }
  for (int y = 0; y < h; y++) s.rows.push_back(s.data.data() + size_t(y) * s.stride);
  if (withIR) {
    s.ir.resize(size_t(w) * h);
    for (size_t i = 0; i < s.ir.size(); i++) s.ir[i] = uint8_t(i * 7 + seed);
  }
  return s;
}

inline int Store(int record, const Side &s) {
  return cdcsSetCSImage_2D(&cdcsState().image[record], const_cast<uint8_t *const *>(s.rows.data()), s.bpp,
                           s.width, s.height, s.stride, s.ir.empty() ? nullptr : s.ir.data(),
                           s.ir.empty() ? 0 : s.width);
}

}  // namespace cdcstest
