// Paper table, engine paper codes and the per-page scaling ratio.
#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

#include "qvtypes.h"

struct PAPERFORMAT {
  short w;  // points
  short h;
  short paper_type;
  char paper_name[64];
  short enable;
};

constexpr int kPaperRows = 16;
extern PAPERFORMAT gPaperFormat[kPaperRows];

constexpr int ENG_ISO_A4 = 2;
constexpr int ENG_PAPER_CUSTOMER = 96;
// Long-edge feed on A3 printers: the code plus this mark.
constexpr int ENG_LEF_MARK = 128;

// Default paper limits of the PPD, and the size a too large custom page is fitted to.
constexpr float kA4WidthPoints = 595.0f;
constexpr float kA4HeightPoints = 842.0f;

void ResetPaperList();
void BuildPaperList(ppd_file_t* ppd);
int GetPaperSizeCode(const cups_page_header2_t* inheader, int PrinterA3);

// Paper limits of the job; a too large custom page lowers them to A4 for the rest of the job.
struct MediaLimits {
  float MaxMediaWidth = kA4WidthPoints;
  float MaxMediaHeight = kA4HeightPoints;
};

// Scaling ratio of a page in percent: fits custom pages that are too large,
// pages of another size than the first (non-A3 printers) and fit-to-paper,
// then applies the user's scaling. Stores it in cupsInteger[7]; fit to paper
// also replaces PageSize.
int ComputePageRatio(cups_page_header2_t* inheader, const cups_page_header2_t* reference,
                     BOOL firstPage, DWORD DriverFeature, MediaLimits* limits);
