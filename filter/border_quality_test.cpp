// Border quality: the 3x3 filters and the edge mask over the halftone.
#include "border_quality.h"

#include <gtest/gtest.h>

#include <vector>

#include "halftone.h"
#include "job_state.h"
#include "testing/PageSupport.h"

namespace {

using pagetest::Slot;

constexpr DWORD kW = 64, kH = 16;

// White page with a one-pixel black vertical line at column x.
std::vector<BYTE> LinePage(DWORD x) {
  std::vector<BYTE> page(kW * kH, 255);
  for (DWORD y = 0; y < kH; ++y) page[y * kW + x] = 0;
  return page;
}

bool BandBit(const std::vector<BYTE>& page, DWORD stride, DWORD x, DWORD y) {
  return (page[y * stride + x / 8] >> (7 - x % 8)) & 1;
}

void Prepare(Slot* s, const std::vector<BYTE>& page, unsigned mode) {
  s->SetPage(page, kW, kH, kW);
  s->job.DriverFeature = DF_BORDER_FILTER;
  s->job.inheader.cupsInteger[10] = mode;
  s->job.inheader.HWResolution[0] = s->job.inheader.HWResolution[1] = 600;
}

TEST(ApplyFilter3x3, ResponsesOfBothKernels) {
  const int border[9] = {2, 1, 2, 1, -12, 1, 2, 1, 2};
  const int text[9] = {-2, -1, -2, -1, 12, -1, -2, -1, -2};
  struct Case {
    const char* name;
    const int* kernel;
    BYTE line, left, far;
  } cases[] = {
      {"border: the line responds", border, 255, 0, 0},
      {"text enhance: its neighbours respond", text, 0, 255, 0},
  };
  for (const Case& c : cases) {
    Slot s;
    Prepare(&s, LinePage(10), 0);
    std::vector<BYTE> buf = LinePage(10);
    ASSERT_EQ(ApplyFilter3x3(&s.job, buf.data(), 8, c.kernel, 3), 1) << c.name;
    for (DWORD y : {0u, 7u, kH - 1}) {
      EXPECT_EQ(buf[y * kW + 10], c.line) << c.name << " row " << y;
      EXPECT_EQ(buf[y * kW + 9], c.left) << c.name << " row " << y;
      EXPECT_EQ(buf[y * kW + 30], c.far) << c.name << " row " << y;
    }
  }
  // A uniform page gives no response, up to its borders.
  Slot s;
  Prepare(&s, std::vector<BYTE>(kW * kH, 77), 0);
  std::vector<BYTE> flat(kW * kH, 77);
  ASSERT_EQ(ApplyFilter3x3(&s.job, flat.data(), 8, border, 3), 1);
  EXPECT_EQ(flat, std::vector<BYTE>(kW * kH, 0));
  // Other sample sizes and kernel widths are refused.
  EXPECT_EQ(ApplyFilter3x3(&s.job, flat.data(), 16, border, 3), 0);
  EXPECT_EQ(ApplyFilter3x3(&s.job, flat.data(), 8, border, 5), 0);
}

TEST(DoBorderQuality, MaskOverTheHalftone) {
  ResetJobState();
  const std::vector<BYTE> gray = [] {
    std::vector<BYTE> p = LinePage(10);
    for (DWORD y = 0; y < kH; ++y)
      for (DWORD x = 32; x < kW; ++x) p[y * kW + x] = 128;  // a gray field to screen
    return p;
  }();
  // The plain halftone for comparison.
  Slot plain;
  Prepare(&plain, gray, 0);
  plain.job.DriverFeature = 0;
  ASSERT_TRUE(ApplyHalftone(&plain.job));
  const std::vector<BYTE> halftone(plain.job.lpbuf, plain.job.lpbuf + kW / 8 * kH);

  for (unsigned mode : {0u, 1u, 2u, 9u}) {
    Slot s;
    Prepare(&s, gray, mode);
    ASSERT_TRUE(DoBorderQuality(&s.job)) << mode;
    EXPECT_EQ(s.job.linebyte, kW / 8);
    EXPECT_EQ(s.job.pagesize, kW / 8 * kH);
    const std::vector<BYTE> out(s.job.lpbuf, s.job.lpbuf + kW / 8 * kH);
    for (DWORD y = 0; y < kH; ++y) {
      // Set bits are white: the line itself is never white.
      EXPECT_FALSE(BandBit(out, kW / 8, 10, y));
      // Text enhance prints the white pixels beside the line.
      EXPECT_EQ(BandBit(out, kW / 8, 9, y), mode != 2) << mode;
      EXPECT_EQ(BandBit(out, kW / 8, 11, y), mode != 2) << mode;
    }
    if (mode == 0 || mode == 9) {
      EXPECT_EQ(out, halftone) << "mode " << mode << ": halftone only";
    }
    if (mode == 1) {
      // The dark side of the gray field's edge is printed solid; the rest is the halftone.
      for (DWORD y = 0; y < kH; ++y) {
        EXPECT_FALSE(BandBit(out, kW / 8, 32, y));
        for (DWORD x = 0; x < kW; ++x)
          if (x != 32) {
            EXPECT_EQ(BandBit(out, kW / 8, x, y), BandBit(halftone, kW / 8, x, y)) << x << "," << y;
          }
      }
    }
  }
}

TEST(DoBorderQuality, CancelledJobFails) {
  ResetJobState();
  Slot s;
  Prepare(&s, LinePage(3), 1);
  gCancelJob = 1;
  EXPECT_FALSE(DoBorderQuality(&s.job));
  gCancelJob = 0;
}

}  // namespace
