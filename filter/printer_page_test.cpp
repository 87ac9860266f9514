// The largest page the printers print is the PPD's largest paper at its
// highest resolution, and pages past it are refused.
#include "printer_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "settings.h"

namespace {

// Dots a second of the PPD's Resolution choice code ("<</HWResolution[1200 1200]...").
unsigned ChoiceDpi(const char* code) {
  // A choice without code, or whose code sets no HWResolution, gives 0, which the caller reports
  // as a failure. For "[1200 1200]" sscanf stops at the space and yields the first number, 1200.
  const char* at = code ? strstr(code, "/HWResolution[") : nullptr;
  unsigned dpi = 0;
  if (!at || sscanf(at, "/HWResolution[%u", &dpi) != 1) return 0;
  return dpi;
}

TEST(PrinterPage, IsThePpdsLargestPaperAtItsHighestResolution) {
  ppd_file_t* ppd = ppdOpenFile(QV_FILTER_PPD);
  ASSERT_TRUE(ppd);
  PpdSettings settings;
  ReadPpdSettings(ppd, &settings);
  // Exact float comparison works here because whole numbers of this size have exact float values.
  EXPECT_EQ(settings.MaxMediaWidth, static_cast<float>(kLargestPaperWidthPoints));
  EXPECT_EQ(settings.MaxMediaHeight, static_cast<float>(kLargestPaperHeightPoints));
  // Every listed paper fits the largest one.
  ASSERT_GT(ppd->num_sizes, 0);
  // The count check above keeps this loop from passing on a PPD that lists no papers.
  for (int i = 0; i < ppd->num_sizes; ++i) {
    EXPECT_LE(ppd->sizes[i].width, settings.MaxMediaWidth) << ppd->sizes[i].name;
    EXPECT_LE(ppd->sizes[i].length, settings.MaxMediaHeight) << ppd->sizes[i].name;
  }
  ppd_option_t* resolution = ppdFindOption(ppd, "Resolution");
  ASSERT_TRUE(resolution);
  unsigned highest = 0;
  for (int i = 0; i < resolution->num_choices; ++i) {
    const unsigned dpi = ChoiceDpi(resolution->choices[i].code);
    EXPECT_GT(dpi, 0u) << resolution->choices[i].choice;
    if (dpi > highest) highest = dpi;
  }
  // Frees the options and choices too, so resolution must not be used from here on; highest is a
  // plain number and stays valid.
  ppdClose(ppd);
  EXPECT_EQ(highest, kHighestResolutionDpi);
  // 842 * 1200 / 72 is 14033.33, rounded up to 14034; 1224 * 1200 / 72 is exactly 20400, so
  // rounding adds nothing there.
  EXPECT_EQ(kMaxPageWidthDots, 14034u);  // 842 pt at 1200 dpi, the part dot counted
  EXPECT_EQ(kMaxPlaneRows, 20400u);      // 1224 pt at 1200 dpi
}

TEST(PrinterPage, PagesPastTheLargestAreRefused) {
  struct Case {
    const char* name;
    // 64 bits wide for the last case: a width of 4294967296 would turn into 0 in 32 bits and pass
    // as a fitting page.
    uint64_t width, rows;
    unsigned planes;
    bool fits;
  } const cases[] = {
      {"the largest page", kMaxPageWidthDots, kMaxPlaneRows, 1, true},
      {"one dot wider", kMaxPageWidthDots + 1, kMaxPlaneRows, 1, false},
      {"one row longer", kMaxPageWidthDots, kMaxPlaneRows + 1, 1, false},
      {"the largest black and red page", kMaxPageWidthDots, kMaxPageRows, 2, true},
      {"a black and red page one row longer", kMaxPageWidthDots, kMaxPageRows + 1, 2, false},
      {"both planes' rows in one plane", 1, kMaxPageRows, 1, false},
      {"no plane counts as one", 1, kMaxPlaneRows + 1, 0, false},
      {"three planes count as two", 1, kMaxPageRows + 1, 3, false},
      {"past 32 bits", uint64_t{1} << 32, 1, 1, false},
  };
  for (const Case& c : cases) {
    const std::string refusal = PrinterPageRefusal(c.width, c.rows, c.planes);
    EXPECT_EQ(refusal.empty(), c.fits) << c.name << ": " << refusal;
    if (c.fits) continue;
    // The limits are spelled out as text so that a changed constant shows here. The message gives
    // the rows of one plane, 20400, even for a two-plane page that may have 40800.
    EXPECT_EQ(refusal, "page of " + std::to_string(c.width) + " x " + std::to_string(c.rows) +
                           " dots is larger than the printers print (14034 x 20400 dots a colour plane at "
                           "1200 dpi)")
        << c.name;
  }
}

}  // namespace
