// The continuous crop interface: NIDATA and the per-model settings turned into
// the crop engine's flat argument lists (feed and read), and the whole-page
// crop that runs one feed and one read (their declarations: api/PMDocOps.h).
// The library's own callers (JPEG crop pipelines, background switch, ID cards)
// call the INT_ functions directly.
#pragma once
#include <cstdint>

#include "carriersheet/CarrierSheet.h"
#include "cdc/CDCCont.h"
#include "cdc/CDCCropDeskewInfo.h"
#include "api/PMLibrary.h"
#include "api/PMDocOps.h"
#include "core/Pixmend.h"

// The whole-page feed and read with the engine's background-switch mode set
// as switchBackground says.
long INT_DeskewCropContMode(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus,
                            long *plSrcRequestLines, bool wholePage, bool switchBackground);
long INT_GetDeskewCropContImageMode(void *pSrc, void **pDes, NIDATA *pNi, void *pSrcRequest, long *pStatus,
                                    long lSrcRequestLines, bool wholePage, bool switchBackground);
// The page the crop engine reads: the mode, depth and samples agree and rows
// lie at the larger of BytesPerLine (0: packed) and the packed row from (x, y)
// within the caller's buffer and the library's limit. An empty page is left to
// the engine's own answer. False with *status set (SS_BADMODE for a mode of
// no known depth, SS_BITSUNSUPPORTED for a depth or sample count,
// SS_ILLEGALDATA otherwise).
bool PMCropPageFits(const NIINIMAGE &in, long *status);
// PMCropPageFits as an entry check of the export frame: ERR_BADVALUE with its status.
struct PMFrame;
bool PMCropFrameNeedsPage(PMFrame &f);
// The engine's working memory for the page (CDCWorkBytes) within the
// library's limit, else ERR_LOWMEMORY / SS_LOWMEMORY before anything is taken.
bool PMCropFrameNeedsEngineWork(PMFrame &f);
// The engine, the merge's two sides and both pending pages start over.
void PMCropStartOver();
// The background switch's sheet-fed road: feed and read with the engine's
// background-switch mode, then the small-document orientation; *pStatus set.
long PMSwitchBackgroundSheetFed(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus);

// The interface's process-wide state: the settings read once from Pixmend.ini,
// the page counter and the marks. Touched only while the engine is held.
struct PMCropSettings {
  int resetSettings;  // CDCResetSettings
  // Flags: DocumentAnalysisAdaptiveMode, KeepShadow, SwitchBackground, PageMode, IsDummyImage
  int adaptiveMode, keepShadow, switchBackground, pageMode, isDummyImage;
  // Flags: CDCUserDefinedBGColor, CDCNonuniformBlackBG, CDCDetectBGOnBottomOnly, UseBackgroundLum/Chr
  int userDefinedBGColor, nonuniformBlackBG, detectBGOnBottomOnly, useBackgroundLum, useBackgroundChr;
  int fillBadPixels, enableAutoTear;    // flags: FillBadPixels (the page's own bit wins), EdgeCleanup_EnableAutoTear
  // ExtraAdjCrop keys, 300-dpi units; the compensation values as the engine takes them
  long extraTop, extraLeft, extraRight, extraBottom, extraCompensationDocMax, extraCompensation;
  long shadow[2][4];  // side, then top, left, right, bottom
  long edgeFill[4];   // top, left, right, bottom
  int detectIDCardBorder, supportCropIDCardBorder;  // flags: Taiwan ID-card border detection and its crop
  int bgSteps[5];                       // background step keys, in kSteps order
  int notTopAligned;                    // flag: CSNotTopAlignedDoc
  int badAdaptive[2];                   // per side (front, rear): flag, BadPixelsAdaptiveMode
  uint8_t badRegionThr[2];              // per side: bad-pixel region threshold, 0-255
  long detectSideRange[2];              // per side: DetectSideRange as the engine takes it
  int disableCornersT[2], disableCornersB[2];  // per side: flags, no crop by the top or bottom corners
};

struct PMCropState {
  long imageNum = 1;                    // page of the job, counted from 1
  bool settingsRead = false;            // flag: settings holds Pixmend.ini's keys
  bool sheetTypeGiven = false;          // flag: the carrier-sheet type was handed on
  PMCropSettings settings{};            // the keys read
};
PMCropState &PMCropInterfaceState();
// Reads the keys (once per process; the caller holds the engine).
void PMCropReadSettings(PMCropSettings &s, const char *model);

// Helpers the crop exports share (feed, two-side merge).
// Four hexadecimal digits of text from position from (other characters count 0).
int PMHexField(const char *text, int from);
// AutoCrop bit 0x04 with both output sizes given; without a size both warnings are logged.
bool PMFixedSizeRequested(const NIDATA &ni);
struct PMEdgeModes {
  // Engine modes: padded colour (2), dark-border erosion (1, 5), document type (0, 1, 3)
  int setPadded, erodeDark, detectDocType;
};
// Padded colour, dark-border erosion and ID-card modes of OutImage.EdgeCleanup and the settings.
PMEdgeModes PMEdgeModesOf(uint8_t edgeCleanup, const PMCropSettings &s);
struct PMMargins {
  long edgeT, edgeB, edgeL, edgeR;      // edge fill in 300-dpi units
  long extraT, extraB, extraL, extraR;  // extra crop in 300-dpi units
};
PMMargins PMMarginsOf(const NIDATA &ni, const PMCropSettings &s);

// Fixed inputs of the crop and merge engines as the library calls them.
constexpr int kEngineInternalSettings = 1;   // the maker's own tuning of each model applies
constexpr int kEngineIREdgeOnly = 1;         // edges found on the infrared image when one is given
constexpr long kEngineNoIRBytesPerLine = 0;  // bytes a line of the infrared image: none given
constexpr long kEngineMarginUnitDpi = 300;   // margins, shadows and edge fills are 1/300 inch

// Holds the crop engine from construction to every way out; reset() is the
// failure path (engine and merge module reset, the engine released after),
// taken by itself when an exception leaves the holder.
class PMEngineHold {
 public:
  explicit PMEngineHold(const char *func);
  ~PMEngineHold();
  PMEngineHold(const PMEngineHold &) = delete;
  PMEngineHold &operator=(const PMEngineHold &) = delete;
  void reset() const;

 private:
  const char *func_;                    // the export's name, for the log
  int unwinding_;  // exceptions in flight when the hold began
};

// The two-side merge export's settings, read once per process, and its
// carrier-sheet type given once.
struct PMMergeState {
  bool settingsRead = false;            // flag: settings holds Pixmend.ini's keys
  bool sheetTypeGiven = false;          // flag: the carrier-sheet type was handed on
  int resetSettings = 0;  // M2SResetSettings
  PMCropSettings settings{};            // the keys read
};
PMMergeState &PMMerge2SideState();
// The detection exports read their settings again on the next sheet-fed call (tests).
void PMDetectAngleForgetSettings();
