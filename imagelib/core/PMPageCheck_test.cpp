// The one page check every export runs: which record faults it finds, in
// its order, for rows read BytesPerLine apart and for strided rows.
#include <gtest/gtest.h>

#include "core/PMPageCheck.h"

namespace {

// The record is zeroed first, so x and y stay 0 and a window check measures the same extent as a
// whole page. The resolution of 200 plays no part in the table below, whose rule leaves it
// unchecked.
NIINIMAGE checkedPage(uint8_t mode, uint8_t bits, uint8_t samples, uint32_t width, uint32_t lines, uint32_t bytesPerLine) {
  NIINIMAGE in{};
  in.ScanMode = mode;
  in.BitsPerPixel = bits;
  in.SamplePerPixel = samples;
  in.Pixel = width;
  in.Line = lines;
  in.BytesPerLine = bytesPerLine;
  in.XRes = in.YRes = 200;
  return in;
}

// Each record goes through both checks, with one expected fault for each. Where several fields
// disagree, the first fault in the order of PMPageFault is expected: a colour mode on 8-bit pixels
// of one sample is Depth, not Samples. The bilevel row of 65 pixels needs (65 + 7) / 8 = 9 bytes.
// 65536 x 65537 bytes is 4295032832, just past the 32-bit limit, so the strided check gets beyond
// the row length of 0 and stops at Size.
TEST(PageCheck, FaultsOfExactAndStridedRows) {
  const struct {
    const char *name;
    NIINIMAGE in;
    PMPageFault exact, strided;
  } cases[] = {
      {"gray", checkedPage(NI_MODE_GRAY, 8, 1, 64, 48, 64), PMPageFault::None, PMPageFault::None},
      {"bilevel", checkedPage(NI_MODE_BW, 1, 1, 65, 2, 9), PMPageFault::None, PMPageFault::None},
      {"ARGB", checkedPage(NI_MODE_ARGB, 32, 4, 64, 48, 256), PMPageFault::None, PMPageFault::None},
      {"padded colour", checkedPage(NI_MODE_RGB, 24, 3, 64, 48, 200), PMPageFault::None, PMPageFault::None},
      {"mode of no known depth", checkedPage(0x7F, 8, 1, 64, 48, 64), PMPageFault::Mode, PMPageFault::Mode},
      {"colour mode on gray pixels", checkedPage(NI_MODE_RGB, 8, 1, 64, 48, 64), PMPageFault::Depth, PMPageFault::Depth},
      {"gray of three samples", checkedPage(NI_MODE_GRAY, 8, 3, 64, 48, 64), PMPageFault::Samples, PMPageFault::Samples},
      {"gray of no samples", checkedPage(NI_MODE_GRAY, 8, 0, 64, 48, 64), PMPageFault::Samples, PMPageFault::Samples},
      {"colour of one sample", checkedPage(NI_MODE_RGB, 24, 1, 64, 48, 192), PMPageFault::Samples, PMPageFault::Samples},
      {"colour of four samples", checkedPage(NI_MODE_RGB, 24, 4, 64, 48, 192), PMPageFault::Samples,
       PMPageFault::Samples},
      {"ARGB of three samples", checkedPage(NI_MODE_ARGB, 32, 3, 64, 48, 256), PMPageFault::Samples,
       PMPageFault::Samples},
      {"no lines", checkedPage(NI_MODE_GRAY, 8, 1, 64, 0, 64), PMPageFault::Empty, PMPageFault::Empty},
      // The caller's buffer is no larger than its rows: short rows are refused
      // either way, and only strided rows read 0 as the packed row.
      {"rows of half their pixels", checkedPage(NI_MODE_GRAY, 8, 1, 64, 48, 32), PMPageFault::Stride,
       PMPageFault::Stride},
      {"letter page one byte short", checkedPage(NI_MODE_GRAY, 8, 1, 1700, 2200, 1699), PMPageFault::Stride,
       PMPageFault::Stride},
      {"row length 0", checkedPage(NI_MODE_GRAY, 8, 1, 64, 48, 0), PMPageFault::Stride, PMPageFault::None},
      {"row length 0 past the limit", checkedPage(NI_MODE_GRAY, 8, 1, 65536, 65537, 0), PMPageFault::Stride,
       PMPageFault::Size},
      {"rows 2 GB apart", checkedPage(NI_MODE_GRAY, 8, 1, 64, 48, 0x7FFFFFFF), PMPageFault::Size, PMPageFault::Size},
  };
  // maxRes 0 turns the resolution check off. Bilevel is added by hand because the colour set does
  // not hold it.
  const PMPageRule rule{PM_PAGE_ANY_COLOUR | NI_MODE_BW, 0, 0};
  for (const auto &c : cases) {
    EXPECT_EQ(PMCheckPage(c.in, rule), c.exact) << c.name;
    EXPECT_EQ(PMCheckStridedPage(c.in, rule, true), c.strided) << c.name;
  }
}

// Samples and Depth stand for the layout faults, Stride for the faults of size; None must stay 0
// so that an accepted page reports no error.
TEST(PageCheck, LayoutFaultsAreUnsupportedDepths) {
  EXPECT_EQ(PMPageFaultStatus(PMPageFault::Samples), SS_BITSUNSUPPORTED);
  EXPECT_EQ(PMPageFaultStatus(PMPageFault::Depth), SS_BITSUNSUPPORTED);
  EXPECT_EQ(PMPageFaultStatus(PMPageFault::Stride), SS_ILLEGALDATA);
  EXPECT_EQ(PMPageFaultStatus(PMPageFault::None), 0);
}

}  // namespace
