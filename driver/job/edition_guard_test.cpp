// The edition's exports answer a failed allocation anywhere beneath them with a
// message code: nothing thrown reaches the caller's C code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "jpeg/JPGCodec.h"
#include "jpeg/JPGJpeg.h"
#include "job/PMJpegEdition.h"
#include "support/FailingNew.h"

namespace edition_guard_test {

constexpr long kWidth = 96, kHeight = 64;

NIDATA EncodeRecord() {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.SamplePerPixel = 3;
  ni.InImage.Pixel = kWidth;
  ni.InImage.Line = kHeight;
  ni.InImage.BytesPerLine = kWidth * 3;
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = 2;
  ni.OutImage.Gray.JPEGQuality = ni.OutImage.Color.JPEGQuality = 10;
  return ni;
}

NIDATA DecodeRecord() {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = 0x80 | NI_MODE_RGB;
  ni.OutImage.OutMode = NI_MODE_RGB;
  return ni;
}

std::vector<uint8_t> Pixels() {
  std::vector<uint8_t> px(size_t(kWidth * kHeight * 3));
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + i / 301);
  return px;
}

// Made before the failures are armed: the test's own blocks never fail.
struct Inputs {
  std::vector<uint8_t> pixels = Pixels();
  std::vector<uint8_t> jpeg;
};

struct EditionCase {
  const char *name;
  long (*call)(Inputs &in);
};

const EditionCase kEditionExports[] = {
    {"InitializeLib", [](Inputs &) { return InitializeLib(nullptr) | TerminateLib(); }},
    {"JpegEncoder",
     [](Inputs &in) {
       NIDATA ni = EncodeRecord();
       void *des = nullptr;
       unsigned long size = 0;
       long status = 0;
       const long result = JpegEncoder(in.pixels.data(), &des, &ni, &size, &status);
       FreeMemory(des);
       return result;
     }},
    {"JpegDecoder",
     [](Inputs &in) {
       NIDATA ni = DecodeRecord();
       void *des = nullptr;
       unsigned long size = in.jpeg.size();
       long status = 0;
       const long result = JpegDecoder(in.jpeg.data(), &des, &ni, &size, &status);
       FreeMemory(des);
       return result;
     }},
};

}  // namespace edition_guard_test

using namespace edition_guard_test;

// Each allocation of each call fails in turn, until a call runs through
// without reaching the failing one; the edition's own codec (libjpeg marked
// failed) is the one that allocates with new.
TEST(EditionGuard, EveryAllocationFailureOfAnExportGivesACode) {
  ASSERT_EQ(InitializeLib(nullptr), 0);
  jpgDoRunLibJPEG(1);
  std::vector<uint8_t> jpeg;
  {
    std::vector<uint8_t> px = Pixels();
    NIDATA ni = EncodeRecord();
    void *des = nullptr;
    unsigned long size = 0;
    long status = 0;
    ASSERT_EQ(JpegEncoder(px.data(), &des, &ni, &size, &status), 0) << status;
    jpeg.assign(static_cast<uint8_t *>(des), static_cast<uint8_t *>(des) + size);
    FreeMemory(des);
  }
  long fired = 0;
  for (const EditionCase &c : kEditionExports) {
    for (long n = 0;; ++n) {
      ASSERT_LT(n, 100000) << c.name;
      Inputs in;
      in.jpeg = jpeg;
      long result = 0;
      bool failed = false;
      {
        qvtest::FailingNew failing(n);
        result = c.call(in);
        failed = failing.fired();
      }
      if (!failed) break;
      ++fired;
      EXPECT_LE(result, 0) << c.name << " allocation " << n;
    }
  }
  EXPECT_GT(fired, 0);
  jpgLibJPEGRestoreUseMark();
  TerminateLib();
}
