/*
 * Maps page sizes in points to engine paper codes and works out the percentage a page is printed
 * at. Size lookups read gPaperFormat, a writable copy of the constant table whose enable flags
 * come from the PPD, so BuildPaperList has to run before a size can match. ComputePageRatio looks
 * up the page and the first page, then tries three fits in a fixed order, a later one replacing
 * the ratio of an earlier one, and multiplies in the user's scaling last.
 */
#include "paper.h"

#include <climits>
#include <cstring>

#include "driver_feature.h"
#include "filter_log.h"

namespace {

// Row order matters: cupsInteger[13] picks a row by its position counted from 1, so 6 means A5.
const PAPERFORMAT kPaperTable[kPaperRows] = {
    {612, 792, 15, "Letter", 0},     {612, 1008, 16, "Legal", 0},  {792, 1224, 30, "Tabloid", 0},
    {842, 1191, 1, "A3", 0},         {595, 842, 2, "A4", 0},       {420, 595, 3, "A5", 0},
    {729, 1032, 11, "B4", 0},        {516, 729, 12, "B5", 0},      {363, 516, 13, "B6", 0},
    {297, 420, 4, "A6", 0},          {612, 936, 17, "Legal13", 0}, {284, 419, 28, "Postcard", 0},
    {396, 612, 14, "Statement", 0},  {757, 1106, 31, "8K", 0},     {553, 757, 32, "16K", 0},
    {612, 965, 45, "Oficio", 0},
};

// Sizes an A3 printer takes long edge first.
bool HasLongEdgeFeed(int code) {
  switch (code) {
    case 2: case 3: case 12: case 14: case 15: case 28: case 32:
      return true;
    default:
      return false;
  }
}

// Percent ratio of two lengths, truncated toward zero.
int Percent(double num, double den) {
  double r = num / den * 100.0;
  // The negated test also catches NaN, which 0 / 0 gives.
  if (!(r >= 0.0)) return 0;
  if (r > INT_MAX) return INT_MAX;
  return static_cast<int>(r);
}

int Min(int a, int b) { return a < b ? a : b; }

}  // namespace

PAPERFORMAT gPaperFormat[kPaperRows];

void ResetPaperList() { memcpy(gPaperFormat, kPaperTable, sizeof gPaperFormat); }

void BuildPaperList(ppd_file_t* ppd) {
  // Clears the flags an earlier PPD set; with a null ppd every size then stays disabled and counts
  // as custom.
  ResetPaperList();
  if (!ppd) return;
  for (PAPERFORMAT& row : gPaperFormat) {
    if (ppdPageSize(ppd, row.paper_name)) {
      row.enable = 1;
      LOG("support = %s", row.paper_name);
    }
  }
}

int GetPaperSizeCode(const cups_page_header2_t* inheader, int PrinterA3) {
  LOG("In");
  LOG("w = %d", inheader->PageSize[0]);
  LOG("h = %d", inheader->PageSize[1]);
  int rc = ENG_PAPER_CUSTOMER;
  for (int i = 0; i < kPaperRows; ++i) {
    const PAPERFORMAT& row = gPaperFormat[i];
    LOG("enable = %d", row.enable);
    LOG("w = %d", row.w);
    LOG("h = %d", row.h);
    // Both edges must match to the point and in this orientation: neither 596 x 842 nor 842 x 595
    // is A4.
    if (row.enable && inheader->PageSize[0] == static_cast<unsigned>(row.w) &&
        inheader->PageSize[1] == static_cast<unsigned>(row.h)) {
      LOG("found");
      LOG("i = %d", i);
      rc = row.paper_type;
      break;
    }
  }
  // A4 becomes 2 + 128 = 130. The custom code is not in the set, so callers can still compare with
  // ENG_PAPER_CUSTOMER.
  if (PrinterA3 && HasLongEdgeFeed(rc)) rc += ENG_LEF_MARK;
  LOG("Out, rc = %d", rc);
  return rc;
}

int ComputePageRatio(cups_page_header2_t* inheader, const cups_page_header2_t* reference,
                     BOOL firstPage, DWORD DriverFeature, MediaLimits* limits) {
  const int a3 = (DriverFeature & DF_A3) ? 1 : 0;
  int paper_type = GetPaperSizeCode(inheader, a3);
  int paper_type_p1 = ENG_PAPER_CUSTOMER;
  if (!firstPage) paper_type_p1 = GetPaperSizeCode(reference, a3);
  int ratio = 100;
  const double W = inheader->PageSize[0];
  const double H = inheader->PageSize[1];
  // A page without a size cannot be fitted: it keeps 100 percent.
  const bool sized = W > 0 && H > 0;

  if (sized && paper_type == ENG_PAPER_CUSTOMER &&
      (W > limits->MaxMediaWidth || H > limits->MaxMediaHeight)) {
    LOG("custom width fit to A4!");
    int wr = Percent(kA4WidthPoints, W);
    LOG("width ratio %d!", wr);
    ratio = Min(wr, Percent(kA4HeightPoints, H));
    LOG("ratio %d!", ratio);
    // Lowered before the first-page step below, which then measures a custom first page against A4
    // as well.
    limits->MaxMediaWidth = kA4WidthPoints;
    limits->MaxMediaHeight = kA4HeightPoints;
  }

  const double W0 = reference->PageSize[0];
  const double H0 = reference->PageSize[1];
  if (sized && !a3 && !firstPage && (W != W0 || H != H0) && W0 > 0 && H0 > 0) {
    // Drops the ratio found above: the page is matched to the first page's size after that page's
    // own fit. Letter after A4 gives 97 for the width and 106 for the height, so 97.
    ratio = 100;
    if (paper_type_p1 == ENG_PAPER_CUSTOMER &&
        (W0 > limits->MaxMediaWidth || H0 > limits->MaxMediaHeight)) {
      int wr = Percent(kA4WidthPoints, W0);
      LOG("custom width ratio %d!", wr);
      ratio = Min(wr, Percent(kA4HeightPoints, H0));
      LOG("custom ratio %d!", ratio);
    }
    int wr = Percent(W0 * ratio / 100.0, W);
    LOG("page 1 width ratio %d!", wr);
    ratio = Min(wr, Percent(H0 * ratio / 100.0, H));
    LOG("ratio %d!", ratio);
  }

  const unsigned fit = inheader->cupsInteger[13];
  if (fit != 0) {
    if (fit <= static_cast<unsigned>(kPaperRows) && sized) {
      const PAPERFORMAT& row = gPaperFormat[fit - 1];
      // W and H still hold the size from before PageSize is replaced. The row is used whether or
      // not it is enabled.
      int wr = Percent(row.w, W);
      LOG("page 1 width ratio %d!", wr);
      ratio = Min(wr, Percent(row.h, H));
      LOG("fit to paper %d ratio %d!", fit, ratio);
      inheader->PageSize[0] = static_cast<unsigned>(row.w);
      inheader->PageSize[1] = static_cast<unsigned>(row.h);
    } else {
      LOG("fit to paper %u ignored", fit);
    }
  }

  const unsigned scale = inheader->cupsInteger[7];
  if (scale != 0) {
    double r = static_cast<double>(scale) * ratio / 100.0;
    ratio = r > INT_MAX ? INT_MAX : static_cast<int>(r);
  }
  // The slot is both input and result, so a second call on the same header would take this ratio
  // for the user's scaling.
  inheader->cupsInteger[7] = static_cast<unsigned>(ratio);
  LOG("final ratio %d!", ratio);
  return ratio;
}
