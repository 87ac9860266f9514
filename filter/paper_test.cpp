/*
 * Checks the size lookup and the ratio formulas against numbers worked out by hand. The tests
 * share the global gPaperFormat, so the fixture rebuilds it with every size enabled before each
 * one, and tests about enabling reset it again themselves. The ratio cases run through one
 * parameterised body, while a separate test carries the same limits across two pages.
 */
#include "paper.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver_feature.h"

namespace {

cups_page_header2_t Page(unsigned w, unsigned h) {
  cups_page_header2_t hd;
  // Zeroed fields mean no fit to paper and no user scaling, so a test sets only what it needs.
  memset(&hd, 0, sizeof hd);
  hd.PageSize[0] = w;
  hd.PageSize[1] = h;
  return hd;
}

class Paper : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPaperList();
    // A reset table has every row disabled, and no size would match.
    for (PAPERFORMAT& row : gPaperFormat) row.enable = 1;
  }
};

// Where the two codes differ, the second is the first plus 128. 596 x 842 is one point off A4 and
// must come out as custom.
TEST_F(Paper, CodesOfTheTableWithLongEdgeFeedOnA3Printers) {
  struct Case {
    unsigned w, h;
    int code, codeA3;
  } cases[] = {
      {595, 842, 2, 130},  {612, 792, 15, 143}, {612, 1008, 16, 16}, {842, 1191, 1, 1},
      {420, 595, 3, 131},  {516, 729, 12, 140}, {396, 612, 14, 142}, {284, 419, 28, 156},
      {553, 757, 32, 160}, {757, 1106, 31, 31}, {612, 965, 45, 45},  {596, 842, 96, 96},
      {1000, 1000, 96, 96}, {0, 0, 96, 96},
  };
  for (const Case& c : cases) {
    cups_page_header2_t h = Page(c.w, c.h);
    EXPECT_EQ(GetPaperSizeCode(&h, 0), c.code) << c.w << "x" << c.h;
    EXPECT_EQ(GetPaperSizeCode(&h, 1), c.codeA3) << c.w << "x" << c.h;
  }
}

TEST_F(Paper, SizesThePpdDoesNotOfferAreCustom) {
  ResetPaperList();
  cups_page_header2_t h = Page(595, 842);
  EXPECT_EQ(GetPaperSizeCode(&h, 0), ENG_PAPER_CUSTOMER);
}

TEST_F(Paper, BuildPaperListEnablesTheSizesOfThePpd) {
  // The project's PPD offers every size of the table.
  ppd_file_t* ppd = ppdOpenFile(QV_FILTER_PPD);
  // Stops here on null, which BuildPaperList would accept as a PPD without sizes.
  ASSERT_TRUE(ppd);
  BuildPaperList(ppd);
  ppdClose(ppd);
  for (const PAPERFORMAT& row : gPaperFormat) EXPECT_EQ(row.enable, 1) << row.paper_name;
  BuildPaperList(nullptr);
  for (const PAPERFORMAT& row : gPaperFormat) EXPECT_EQ(row.enable, 0) << row.paper_name;
}

struct RatioCase {
  const char* name;
  unsigned w, h;          // this page
  unsigned w0, h0;        // first page (when not first)
  bool first;
  DWORD feature;
  unsigned fit, scale;    // cupsInteger[13], cupsInteger[7]
  int ratio;
  unsigned outW, outH;    // PageSize afterwards
};

// GoogleTest finds this by its name and argument type, and shows the case name in messages instead
// of raw bytes.
void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.name; }

class PageRatio : public Paper, public ::testing::WithParamInterface<RatioCase> {};

TEST_P(PageRatio, FollowsTheFormulas) {
  const RatioCase& c = GetParam();
  cups_page_header2_t page = Page(c.w, c.h);
  page.cupsInteger[13] = c.fit;
  page.cupsInteger[7] = c.scale;
  cups_page_header2_t ref = Page(c.w0, c.h0);
  // Fresh A4 limits for each case. Letter is wider than 595 but has a code of its own, so the
  // custom fit leaves it alone.
  MediaLimits limits;
  EXPECT_EQ(ComputePageRatio(&page, &ref, c.first, c.feature, &limits), c.ratio);
  EXPECT_EQ(page.cupsInteger[7], static_cast<unsigned>(c.ratio));
  EXPECT_EQ(page.PageSize[0], c.outW);
  EXPECT_EQ(page.PageSize[1], c.outH);
}

// CustomTooLarge takes the smaller of 59 and 84 and keeps its PageSize; FitToA5 gets 70 from both
// edges and changes it. UserScalingAfterFit is 50 percent of 97, cut to 48. Index 17 is past the
// 16 rows, and HugeScale stops at INT_MAX.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageRatio,
    ::testing::Values(
        RatioCase{"A4First", 595, 842, 0, 0, true, 0, 0, 0, 100, 595, 842},
        RatioCase{"LetterAfterA4", 612, 792, 595, 842, false, 0, 0, 0, 97, 612, 792},
        RatioCase{"LetterAfterA4OnA3", 612, 792, 595, 842, false, DF_A3, 0, 0, 100, 612, 792},
        RatioCase{"CustomTooLarge", 1000, 1000, 0, 0, true, 0, 0, 0, 59, 1000, 1000},
        RatioCase{"UserScalingAfterFit", 612, 792, 595, 842, false, 0, 0, 50, 48, 612, 792},
        RatioCase{"FitToA5", 595, 842, 0, 0, true, 0, 6, 0, 70, 420, 595},
        RatioCase{"FitIndexBeyondTable", 595, 842, 0, 0, true, 0, 17, 0, 100, 595, 842},
        RatioCase{"NoPageSize", 0, 0, 595, 842, false, 0, 5, 0, 100, 0, 0},
        RatioCase{"HugeScale", 595, 842, 0, 0, true, 0, 0, 0xFFFFFFFFu, 0x7FFFFFFF, 595, 842}),
    [](const ::testing::TestParamInfo<RatioCase>& i) { return std::string(i.param.name); });

// A too large custom page lowers the limits for the rest of the job.
TEST_F(Paper, CustomPageLimitsStayForTheJob) {
  MediaLimits limits;
  limits.MaxMediaWidth = 842;
  limits.MaxMediaHeight = 1224;
  cups_page_header2_t page = Page(900, 1300);
  cups_page_header2_t ref = page;
  // 595 / 900 gives 66 and 842 / 1300 gives 64; the smaller counts.
  EXPECT_EQ(ComputePageRatio(&page, &ref, TRUE, 0, &limits), 64);
  EXPECT_EQ(limits.MaxMediaWidth, 595.0f);
  EXPECT_EQ(limits.MaxMediaHeight, 842.0f);
  // A page after it of a custom size between A4 and the old limit is fitted
  // to the first page's fitted size.
  cups_page_header2_t next = Page(700, 900);
  // The first page is fitted at 64 again, to 576 x 832. Against 700 x 900 that gives 82 and 92, so
  // 82. With the old limits it would not have been shrunk first.
  EXPECT_EQ(ComputePageRatio(&next, &ref, FALSE, 0, &limits), 82);
}

}  // namespace
