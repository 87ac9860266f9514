// Test helpers of the libjpeg binding: the system library loaded for a test
// and the quantisation tables of a stream.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "jpeg/JPGJpeg.h"
#include "jpeg/testing/JpegSupport.h"

namespace jpgtest {

// Loads the system libjpeg for the test and forgets every slot afterwards.
class LibJpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jpgLibJPEGFreeLibrary();
    jpgLibJPEGRestoreUseMark();
    jpgReset(nullptr, 1);
    jpgLibJPEGLoadLibrary(PM_LIBJPEG62, nullptr);
    ASSERT_EQ(jpgPMIsLibJPEGLoaded(), 1);
  }
  void TearDown() override {
    jpgReset(nullptr, 1);
    jpgLibJPEGFreeLibrary();
    jpgLibJPEGRestoreUseMark();
  }
};

// What plain djpeg makes of a stream.
inline Pnm djpeg(const std::vector<uint8_t> &jpeg) {
  Pnm img;
  ToolResult r = runTool({"djpeg", "-pnm"}, jpeg);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(parsePnm(r.out, &img));
  return img;
}

// Quantisation tables of a stream by table number (empty when absent).
inline std::array<std::vector<int>, 4> quantTables(const std::vector<uint8_t> &j) {
  std::array<std::vector<int>, 4> tables;
  size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    const int marker = j[p + 1];
    const size_t len = (size_t)j[p + 2] << 8 | j[p + 3];
    if (marker == 0xDA) break;
    if (marker == 0xDB) {
      size_t q = p + 4;
      while (q < p + 2 + len) {
        const int pq = j[q] >> 4, tq = j[q] & 3;
        ++q;
        std::vector<int> t;
        for (int i = 0; i < 64; ++i, q += pq ? 2 : 1) t.push_back(pq ? (j[q] << 8 | j[q + 1]) : j[q]);
        tables[tq] = t;
      }
    }
    p += 2 + len;
  }
  return tables;
}

// Sampling factors of the first component (horizontal, vertical).
inline std::pair<int, int> lumaSampling(const std::vector<uint8_t> &j) {
  size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    const size_t len = (size_t)j[p + 2] << 8 | j[p + 3];
    if (j[p + 1] == 0xC0) return {j[p + 11] >> 4, j[p + 11] & 15};
    p += 2 + len;
  }
  return {0, 0};
}

}  // namespace jpgtest
