// Crop and deskew engine: the records that carry a page from strip to strip,
// the feed's settings records and mode word, the bad-pixel record, the engine
// scalars and the operations on them. One engine per process; its state lives
// in CDCState.cpp.
#pragma once
#include <cstdint>

#include "core/PMDouble.h"
#include "core/Pixmend.h"

// Results inside the engine.
enum : int {
  CDC_OK = 1,
  CDC_NOT_PROCESSED = 2,   // not processed or too small
  CDC_NO_EDGE = 102,       // no document edge
  CDC_NO_BACKGROUND = 103,
  CDC_NO_FIT = 106,        // the page does not fit the expected card or size
  CDC_ERR_PARAM = -2,
  CDC_ERR_FAIL = -3,
  CDC_ERR_FORMAT = -4,
  CDC_ERR_SEQUENCE = -6,
  CDC_ERR_EMPTY = -7,
  CDC_ERR_MEMORY = -9,
  CDC_ERR_VALUE = -10,
  CDC_ERR_NO_OUTPUT = -102,
};

// Mode word of the feed (CDCFeedSettings::lCDCMode).
enum : uint32_t {
  CDC_MODE_CROP = 0x1,
  CDC_MODE_DESKEW = 0x2,
  CDC_MODE_KEEP_SHADOW = 0x4,
  CDC_MODE_SWITCH_BACKGROUND = 0x8,
  CDC_MODE_PAGE = 0x10,
  CDC_MODE_USE_BG_LUM = 0x20,
  CDC_MODE_USE_BG_CHR = 0x40,
  CDC_MODE_NO_OUTPUT = 0x80,
  CDC_MODE_DESKEW_REFER_FRONT = 0x100,
  CDC_MODE_CARRIER_SHEET = 0x200,
  // Carrier-sheet module only; the engine ignores them.
  CDC_MODE_CS_MERGE = 0x400,
  CDC_MODE_CS_VERTICAL_MERGE = 0x800,
  CDC_MODE_CS_A5_SHEET = 0x2000,
  CDC_MODE_CS_DROP_MERGE_NO_SLEEVE = 0x20000,
  CDC_MODE_CS_NO_SIDE_RECOGNITION = 0x40000,
  CDC_MODE_CS_SIDE_INVERT = 0x80000,
  CDC_MODE_CS_NOT_TOP_ALIGNED = 0x2000000,
  // Dark-border erosion: 0x1000 alone mode 1, with 0x8000 mode 3, with 0x400000
  // mode 4, with 0x20000000 mode 5.
  CDC_MODE_ERODE_DARK_BORDER = 0x1000,
  CDC_MODE_ERODE_MODE3 = 0x8000,
  CDC_MODE_FILL_BAD_PIXELS = 0x4000,
  CDC_MODE_CROP_REFER_FRONT = 0x10000,
  CDC_MODE_NO_CORNER_CROP_TOP = 0x100000,
  CDC_MODE_NO_CORNER_CROP_BOTTOM = 0x200000,
  CDC_MODE_ERODE_MODE4 = 0x400000,
  CDC_MODE_CROP_WITHIN_IMAGE = 0x800000,
  CDC_MODE_BG_REGION_EDGE = 0x4000000,
  CDC_MODE_DETECT_CUT_CORNERS = 0x8000000,
  CDC_MODE_FILL_CALIBRATION_LINE = 0x10000000,
  CDC_MODE_ERODE_MODE5 = 0x20000000,
  CDC_MODE_IR_EDGE_ONLY = 0x40000000,
  CDC_MODE_BG_BOTTOM_ONLY = 0x80000000u,
};

// The scanner and the run a feed belongs to.
struct CDCFeedCaller {
  uint16_t vendorId;      // the scanner's USB vendor id
  uint16_t productId;     // its USB product id
  long internalSettings;  // 1: the model's own tuning applies
  long adaptiveMode;      // 1: the adaptive detection
  long firstDoc;          // 1 for the first document of a run
  long bgFromLinePairs;   // bit 0: the backing is measured from line pairs
};

// What the feed does and the unit of its lengths.
struct CDCFeedMode {
  long bits;            // CDC_MODE_* switches
  long unitDpi;         // dots per inch the lengths of the settings count in
  long eopGap;          // end-of-page gap, in that unit; below 1 the default
  long orientationDeg;  // degrees the output turns
};

// The colour of padding beyond the image.
struct CDCFeedPadding {
  long setColour;  // 0: the backing's level, 1: the colour below, 2: the document's own colour
  long red;        // 0 .. 255
  long green;      // 0 .. 255
  long blue;       // 0 .. 255
};

// Crop beyond the found document, in the unit of the mode.
struct CDCFeedExtraCrop {
  long top, left, right, bottom;  // on each side
  long compensationDocMax;        // longest document the compensation applies to
  long compensation;              // added to each side of such a document
};

// Rough crop of the model tables.
struct CDCFeedRoughCrop {
  long page;          // 1: rough crop of a plain page
  long carrierSheet;  // 1: rough crop of a carrier sheet
};

// Margin filled with the padding colour, in the unit of the mode.
struct CDCFeedEdgeFill {
  long top, left, right, bottom;  // on each side
};

// Fixed-size document detection.
struct CDCFeedDocType {
  long detect;         // 0 none, 1 card, 3 card and its rear
  double longSide;     // inches of the document's long side, 0: by type
  double shortSide;    // inches of its short side, 0: by type
  double borderLong;   // inches searched beyond the long side
  double borderShort;  // inches searched beyond the short side
};

// Settings of one feed, built by the module entry (zero-filled first).
struct CDCFeedSettings {
  CDCFeedCaller caller;        // who calls: the scanner and its tuning
  CDCFeedMode mode;            // switches and the length unit
  CDCFeedPadding padding;      // padding colour
  CDCFeedExtraCrop extraCrop;  // crop beyond the found borders
  CDCFeedRoughCrop roughCrop;  // rough-crop switches
  CDCFeedEdgeFill edgeFill;    // margins filled with the padding
  CDCFeedDocType docType;      // fixed-size document detection
};

struct CDCSideSettings {
  long nIsRearSide;  // the rear side is exactly 1
  // Shadow kept at each edge, in the feed's length unit (CDCFeedMode::unitDpi).
  long lShadow_Top;       // top
  long lShadow_Left;      // left
  long lShadow_Right;     // right
  long lShadow_Bottom;    // bottom
  long lDetectSideRange;  // band beside the scan area the side edges read, same unit
  long nIsDummyImage;     // flag: a stand-in image, no scan-area detection
};

// Bad-pixel record of a feed: lInitialized 1 once set up, lBadPixelsCount the
// count the strip preprocessing found; the rest stays zero.
#pragma pack(push, 1)
struct CDCBadPixelInfo {
  long lInitialized;                           // flag: set up
  long lBadPixelsCount;                        // count of bad pixels found
  uint8_t byReserved[264 - 2 * sizeof(long)];  // zero, pads the record to 264 bytes
};
#pragma pack(pop)
static_assert(sizeof(CDCBadPixelInfo) == 264, "bad-pixel record is 264 bytes on both widths");

struct CDCBackgroundInfo {
  // Per side (0 front, 1 rear; A front, B rear) unless said otherwise.
  int nDoGetBackground[2];     // flag: the backing level was measured
  int nDoDetectSide[2];        // flag: side detection
  int nDoDetectHorizontal[2];  // flag: horizontal (top and bottom) edges detected
  int *pBgPixelCompA;          // owned: luminance compensation a strip column, front
  int *pBgPixelCompB;          // owned: the same, rear
  int IsLinePair[2];           // flag: a line-pair backing
  int *pBgLineA;               // owned: the line pair's background a column, front (two lines)
  int *pBgLineB;               // owned: the same, rear
  int *pBgLineA2;  // borrowed: inside pBgLineA
  int *pBgLineB2;  // borrowed: inside pBgLineB
  int backgroundVal[2];           // backing luminance 0-255
  int backgroundLumDiff[2];       // luminance step that makes an edge across, levels
  int backgroundLumVDiff[2];      // luminance step that makes an edge down, levels
  int backgroundWBCbStep[2];      // white-balance step added to Cb, levels
  int backgroundWBCrStep[2];      // white-balance step added to Cr, levels
  int backgroundChrDiff[2];       // chrominance step that makes an edge, levels
  int nDoDetectSideDiff[2];       // flag: the line ends are backings of their own
  int backgroundValL[2];          // backing luminance of the left line end, 0-255
  int backgroundValR[2];          // backing luminance of the right line end, 0-255
  int DoPadColor;                 // padding: 0 the backing's level, 2 the document's colour, else the colour below
  int nDoUseBackgroundLum;        // flag: the backing's luminance separates the document
  int nDoUseBackgroundChr;        // flag: the backing's chrominance separates the document
  int doGetBackgroundRegionEdge;  // flag: edges of the backing's region also marked
  uint8_t PaddedColorR;           // padding colour, levels 0-255
  uint8_t PaddedColorG;           // padding colour, levels 0-255
  uint8_t PaddedColorB;           // padding colour, levels 0-255
  int nDocBGColorValid;           // flag: the document's background colour below was measured
  uint8_t byDocBGColorR;          // document background colour, levels 0-255
  uint8_t byDocBGColorG;          // document background colour, levels 0-255
  uint8_t byDocBGColorB;          // document background colour, levels 0-255
};

struct CDCInputInfo {
  double dSzEOPGap;    // inches of end-of-page gap below the document (0 in page mode)
  int nIsPageMode;     // flag: page mode (the whole page in one strip)
  int nIsRearSide;     // 1: the rear side
  int nIsFirstStrip;   // flag: the page's first strip
  int nNewPage[2];     // per side, flag: the next strip starts a page
  int nHasIRImage[2];  // per side, flag: an infrared plane comes with the image
  // Lines kept for the next strip (A front, B rear; IR: their infrared), owned.
  uint8_t *pTopImageANext;      // this strip's lines for the next one's top, front
  uint8_t *pTopImageBNext;      // the same, rear
  uint8_t *pTopIRImageANext;    // their infrared, front
  uint8_t *pTopIRImageBNext;    // their infrared, rear
  uint8_t *pTopExImageA;        // extended top lines this strip reads, front
  uint8_t *pTopExImageB;        // the same, rear
  uint8_t *pTopExImageANext;    // this strip's last lines, the next one's extended top, front
  uint8_t *pTopExImageBNext;    // the same, rear
  uint8_t *pTopExIRImageA;      // infrared of pTopExImageA
  uint8_t *pTopExIRImageB;      // infrared of pTopExImageB
  uint8_t *pTopExIRImageANext;  // infrared of pTopExImageANext
  uint8_t *pTopExIRImageBNext;  // infrared of pTopExImageBNext
  int nScannedHeight;           // lines of the scan area
  int nTopKeptLines;            // lines of the kept top in this strip
  int nTopImageNextLines[2];    // per side: lines of pTopImage?Next
  int nTopExImageLines[2];      // per side: lines of pTopExImage?
  int nTopExImageNextLines[2];  // per side: lines of pTopExImage?Next
  int nTopLinesUsed;            // lines of the extended top this strip uses
  // Bytes a row of the kept lines as the strip that kept them had it (0: not
  // recorded, taken as the next strip's).
  int nTopImageNextStride[2];      // of pTopImage?Next
  int nTopIRImageNextStride[2];    // of pTopIRImage?Next
  int nTopExImageNextStride[2];    // of pTopExImage?Next
  int nTopExIRImageNextStride[2];  // of pTopExIRImage?Next
  // Bytes a row of the extended top lines (the feed's strides); the read
  // that follows may give other strides for its own rows.
  int nTopExImageStride[2];    // of pTopExImage?
  int nTopExIRImageStride[2];  // of pTopExIRImage?
  int nXResolution;            // dpi across
  int nYResolution;            // dpi along the feed
  uint8_t *pCalLLOI;     // owned: calibration-line working block
  uint8_t *pCalLLOIRef;  // borrowed: per-line levels inside pCalLLOI
  uint8_t *pCalLLOICur;  // borrowed: per-column levels inside pCalLLOI
  int nCalLLOILines;     // lines the per-line levels cover from pCalLLOIRef on
  uint8_t *pPOI;         // owned: column mask and column map
  uint8_t *pPOIMask;     // borrowed: inside pPOI
  uint16_t *pPOIIndex;   // borrowed: inside pPOI
  int nPOIWidth;         // strip pixels the column mask and map cover
};

struct CDCInfo {
  // Settings group, written by each feed (cdcSetScanInfo).
  int AdaptiveMode;              // flag: adaptive tuning
  int nDoUseIREdgeOnly;          // flag: edges from the infrared plane only
  int DoCrop;                    // flag: crop to the document
  int nDoCropWithinImage;        // flag: crop inside the image (0 when deskewing)
  int DoDeskew;                  // flag: deskew
  int DoSwitchBackground;        // flag: background switch as the caller asked
  int DoKeepShadow;              // flag: keep the document's shadow
  int IsNoOutput;                // flag: no image is written
  int DoCropReferFront;          // flag: the rear takes the front's crop
  int DoDeskewReferFront;        // flag: the rear takes the front's skew
  int DisableDetectBadPixels;    // flag: no bad-pixel detection
  int DoFillBadPixels;           // flag: bad pixels filled
  int DoFillCalibrationLine;     // flag: calibration lines filled
  int DoErodeDarkBorder;         // dark-border erosion mode (0 none)
  int nErodeDarkBorderParam[4];  // erosion flags of top, left, right, bottom
  int nSwitchBackground;         // flag: background switch in effect for this strip
  float fScaleX;                 // strip pixels per sample pixel across
  float fScaleY;                 // strip lines per sample row
  int *pnSmpLineBg;              // owned: the line pair's first line at the sample columns
  int *pnSmpLineComBg;           // owned: its second line at the sample columns
  uint8_t *pSmpImageOrg;         // owned: luminance sample plane
  uint8_t *pSmpImageLum;         // owned: compensated luminance sample plane
  uint8_t *pEdge;                // owned: colour edge plane then infrared edge plane, nEdgeSize bytes each
  uint8_t *pEdgeOrigin;          // borrowed: the colour edge plane's first sample pixel
  uint8_t *pIREdgeOrigin;        // borrowed: the infrared edge plane's first sample pixel
  int SampleWidth;               // sample pixels
  int SampleHeight;              // sample rows
  int SampleResolution;          // dpi of the sample planes
  int SmpHeightMemDiff;          // rows the sample planes hold below SampleHeight
  int SmpHeightExtra;            // rows left for the background switch's next lines
  int nScaleOriginPos;           // sample row of the strip's first line
  int nSmpSkipLeft;              // sample columns left out at the left
  int nSmpSkipRight;             // sample columns left out at the right
  int nSmpStep;                  // bytes a row of the sample planes
  int nEdgeStep;                 // bytes a row of the edge planes (with their margin)
  int nEdgeOriginOffset;         // bytes from pEdge to pEdgeOrigin
  int nEdgeSize;                 // bytes of one edge plane
  uint8_t *pROI;                 // owned: region-of-interest plane
  uint8_t *pROIOrigin;           // borrowed: pROI's first sample pixel
  int nROIStep;                  // bytes a row of pROI
  int nHasKeptLines;             // flag: the strip begins with lines kept from the last
  int nKeptLines;                // sample rows of those kept lines
  // The document's border points: sample pixels, image pixels once converted.
  int nBorderPos_T_X, nBorderPos_L_X, nBorderPos_R_X, nBorderPos_B_X;  // columns of top, left, right, bottom
  int nBorderPos_T_Y, nBorderPos_L_Y, nBorderPos_R_Y, nBorderPos_B_Y;  // their rows
  int nSideCropPos_L_X, nSideCropPos_R_X;                              // side columns of the side search, sample pixels
  int nTopCropPos_L_X, nTopCropPos_R_X, nTopCropPos_L_Y, nTopCropPos_R_Y;  // side points of the top pass, sample pixels
  // Side points of the bottom pass, sample pixels.
  int nBottomCropPos_L_X, nBottomCropPos_R_X, nBottomCropPos_L_Y, nBottomCropPos_R_Y;
  // Rough box of the document, sample pixels.
  int nDocPos_Top;                                            // top row
  int nDocPos_Left;                                           // left column
  int nDocPos_Right;                                          // right column
  int nDocPos_Bottom;                                         // bottom row
  double dBottomShift;                                        // inches the bottom border was moved
  double dExtraCropT, dExtraCropL, dExtraCropR, dExtraCropB;  // inches cropped beyond each border
  double dShadowT, dShadowL, dShadowR, dShadowB;              // inches of shadow taken at each border
  double dEdgeFillT, dEdgeFillL, dEdgeFillR, dEdgeFillB;      // inches filled at each edge
  double dExtraCropCompensationDocMax;                        // inches: longer documents get no compensation
  double dExtraCropCompensation;                              // inches, -0.5 .. 0.5
  int DetectDocType;  // fixed-size detection: 0 none, 1 card, 3 card and its rear
  // Inches: the fixed-size document's sides, the search beyond them.
  double DetectDocLong, DetectDocShort, DetectDocBorderL, DetectDocBorderS;
  int doDetectDocCutCorners;  // flag: cut corners detected
  // Working fields of the strip analysis go here; cdcDeleteCDCInfo zeroes them.

  // Kept across cdcDeleteCDCInfo: per-side values and the front's copies for the
  // rear side; cdcResetInfo handles them (cdcKeepAcrossDelete lists them).
  int nFrontRequestHeightLast;     // lines the front last asked for
  int nNoFrontReference;           // 0: the page has a front the rear may refer to (1 after a reset)
  int nCSTerminateState;           // side the carrier-sheet feed last ended on, 0 front, 1 rear (1 after a reset)
  int nFrontAngleValid;            // 1: the front's skew may be taken by the rear
  double dAngleLast[2];            // last skew per side, degrees
  int nLastImageBottomLeftPos[2];  // per side: last image's bottom at its left end, lines past the kept ones
  int nLastImageBottomPos[2];      // per side: last image's bottom, lines past the kept ones
  // The front's border points, image pixels: columns, then rows.
  int nFrontBorderPos_T_X, nFrontBorderPos_L_X, nFrontBorderPos_R_X, nFrontBorderPos_B_X;  // columns
  int nFrontBorderPos_T_Y, nFrontBorderPos_L_Y, nFrontBorderPos_R_Y, nFrontBorderPos_B_Y;  // rows
  double dFrontBottomShift;  // the front's dBottomShift, inches
  double dExtraMargin[2];    // per side: inches of extra margin for a card
  int nRestartPage[2];       // per side, flag: the crop failed and the page starts again
};

struct CDCDocInfo {
  int nDocWidth;     // the document's width after deskew, image pixels
  int nDocHeight;    // its height, image lines
  double dDocAngle;  // its skew, degrees
  int nDocOriginX;   // its top-left corner turned back, image column
  int nDocOriginY;   // the same, image row
};

struct CDCOutputInfo {
  int nRotateAngle;   // output rotation, degrees (0, 90, 180, 270)
  int nFrontRotEven;  // flag: the front's rotation was 0 or 180
  int nRefFrontUnrotated;  // unused: nothing reads or writes it
  int OutWidth;        // output pixels a line
  int nFrontOutWidth;  // the front's OutWidth
  int nRefFrontWidth;  // unused: nothing reads or writes it
  int OutHeight;        // output lines
  int nFrontOutHeight;  // the front's OutHeight
  int nRefFrontHeight;  // unused: nothing reads or writes it
  double dOutAngle[2];  // per side: the skew turned back, degrees
  // The crop box in the deskewed image, pixels (Beg inclusive).
  int CropPosY_Beg;        // top row
  int CropPosY_End;        // bottom row
  int CropPosX_Beg;        // left column
  int CropPosX_End;        // right column
  uint8_t *pbyOutMaskROI;  // owned: the output's document mask, or null
  int nOutMaskROIStep;     // bytes a row of pbyOutMaskROI
  int nOutMaskROIPacked;  // two bits a pixel (cdcPackedMaskAt), nOutMaskROIStep bytes a row
  int nFrontFixedCropValid;  // flag: the front's fixed-size crop below may be taken by the rear
  int nFrontCropWidth;       // the front's fixed-size crop width, output pixels
  int nFrontCropHeight;      // its height, output lines
};

extern "C" {

// Common helpers.
int cdcGetRGBChannelSequence(int count, long lChannelSeq, int *offsets);
// 1 when R, G and B of those offsets lie inside a pixel of count bytes (a
// four-byte order on three-byte pixels puts some past it).
int cdcRGBOffsetsInPixel(int count, const int *offsets);
void *cdcAllocateRetryExt(void *ptr, uint32_t size);  // caller's output images (FreeMemory)
void *cdcAllocateRetry(void *ptr, uint32_t size);     // working buffers (FreeMemoryInternal)
// Engine result → message code and status code of a module entry; with
// notFoundIncludes102, 102 and -102 report "not found" like 2.
void cdcResultToMessage(int result, int notFoundIncludes102, long *message, long *status);

// Record accessors: the copy the set selector names.
CDCBackgroundInfo *cdcGetBackgroundInfo(void);
CDCInputInfo *cdcGetInputInfo(void);
CDCInfo *cdcGetCDCInfo(void);
CDCDocInfo *cdcGetDocInfo(void);
CDCOutputInfo *cdcGetOutputInfo(void);
void cdcSelectCSInfo(int flag);
int cdcGetSelectedCSInfo(void);

// Engine scalars.
void cdcRun(void);
void cdcStop(void);
void cdcSetPageMode(int flag);
int cdcGetPageMode(void);
void cdcSetSwitchBgMode(int flag);
int cdcGetSwitchBgMode(void);
void cdcSetBadPixelsSettings(int side, int adaptive, uint8_t threshold);
void cdcGetBadPixelsSettings(int side, int *adaptive, uint8_t *threshold);
void cdcSetImagePending(int side);
void cdcClearImagePending(int side);
int cdcGetImagePending(int side);
void cdcAdjustBgSettings(int nIsRearSide, int nLumDiffStep, int nLumVDiffStep, int nBlackLumDiffStep,
                         int nBlackLumVDiffStep, int nChrDiffStep);
int cdcGetLastBackgroundVal(int *out);
void cdcSetLastBackgroundVal(int valid, int value);
void cdcClearLastBackgroundVal(void);
void cdcGetLastBackgroundWBStep(int *outCb, int *outCr);
void cdcSetLastBackgroundWBStep(int cb, int cr);
void cdcClearLastBackgroundWBStep(void);
void cdcSetDstSize(long width, long height);
void cdcGetDstSize(long *width, long *height);

// Delete and reset.
void cdcDeleteInputInfo(CDCInputInfo *pIn);
void cdcDeleteCDCInfo(CDCInfo *pInfo);
// The strip analysis' sample, edge and region planes; the records stay.
void cdcReleaseSamplePlanes(CDCInfo *pInfo);
void cdcDeleteDocInfo(CDCDocInfo *pDoc);
void cdcDeleteOutputInfo(CDCOutputInfo *pOut);
void cdcResetInfo(int nIsRearSide, CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo, CDCDocInfo *pDoc,
                  CDCOutputInfo *pOut);
int PMResetCDC(void);
void cdcResetCDC(void);

// Scan information and defaults.
// One feed's settings for cdcSetScanInfo; they land in the CDCInfo and
// CDCInputInfo fields of the same names. Switches are 0 or 1.
struct CdcScanSettings {
  int IsRearSide;          // 1: the rear side
  int AdaptiveMode;        // adaptive tuning
  int nDoUseIREdgeOnly;    // edges from the infrared plane only
  int DoCrop;              // crop to the document
  int nDoCropWithinImage;  // ignored when deskewing
  int DoDeskew;            // deskew
  int DoSwitchBackground;  // background switch
  int DoKeepShadow;        // keep the document's shadow
  int IsPageMode;          // the whole page is one strip
  int HasIRImage;  // must stay the same over the strips of a page
  int DoUseBackgroundLum;         // the backing's luminance separates the document
  int DoUseBackgroundChr;         // the backing's chrominance separates the document
  int doGetBackgroundRegionEdge;  // edges of the backing's region also marked
  int doDetectDocCutCorners;      // cut corners detected
  int IsNoOutput;                 // no image is written
  int DoCropReferFront;           // the rear takes the front's crop
  int DoDeskewReferFront;         // the rear takes the front's skew
  int DisableDetectBadPixels;     // no bad-pixel detection
  int DoFillBadPixels;  // ignored when detection is disabled
  int DoFillCalibrationLine;         // calibration lines filled
  int DoErodeDarkBorder;             // dark-border erosion mode
  const int *pErodeDarkBorderParam;  // its four side flags, or NULL
  int Width;                         // strip pixels per line
  int WidthStep, IRWidthStep;        // bytes per line of the image and the infrared plane
  int XResolution, YResolution;      // dots per inch
  double SzEOPGap;                   // inches of end-of-page gap (at least 0.08; 0 in page mode)
  double ExtraCropT, ExtraCropB, ExtraCropL, ExtraCropR;  // inches cut beyond each border
  double dExtraCropCompensationDocMax;                    // inches: longer documents get no compensation
  double dExtraCropCompensation;  // kept within -0.5 .. 0.5
  double ShadowT, ShadowB, ShadowL, ShadowR;          // inches of shadow at each border
  double EdgeFillT, EdgeFillB, EdgeFillL, EdgeFillR;  // inches filled at each edge
  int DetectDocType;                                  // fixed-size detection: 0 none, 1 card, 3 card and its rear
  // Inches: the fixed-size document's sides, the search beyond them.
  double DetectDocLong, DetectDocShort, DetectDocBorderL, DetectDocBorderS;
};

int cdcSetScanInfo(const CdcScanSettings *pSettings, CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo);
int cdcDefaultBackgroundLumDiff(int nDoSetVal, int nDepth, int nEnableBGLumDiff, int nBGLumDiff);
int cdcDefaultBackgroundColor(int nDoSetVal, int nDepth, int nEnableBGColor, int nBGColor, int nUserDefinedBGColor,
                              int nNonuniformBlackBG, int *pEnable, int *pUserDefined, int *pNonuniform);
void PMCDCSetDefaultBackgroundColor(int nDepth, int nEnableBGColor, int nBGColor, int nUserDefinedBGColor,
                                    int nNonuniformBlackBG);
void PMCDCSetDefaultBackgroundLumDiff(int nDepth, int nEnableBGLumDiff, int nBGLumDiff);
void PMCDCAdjustBgSettings(int nIsRearSide, int nLumDiffStep, int nLumVDiffStep, int nBlackLumDiffStep,
                           int nBlackLumVDiffStep, int nChrDiffStep);
// The five steps of a side, in the argument order of PMCDCAdjustBgSettings.
void cdcGetBgAdjustSteps(int nIsRearSide, int steps[5]);
int cdcDetectScanAreaVertical(uint8_t **rows, int nDepth, int nChannels, int nChannelSeq, int nWidth, int nHeight,
                              int nFromBottom, int nCheckFirstLine, int nMinHeight, int *ScanHeight);
int cdcDetectScanAreaHorizontal(uint8_t **rows, int nDepth, int nChannels, int nChannelSeq, int nWidth, int nHeight,
                                int nFromRight, int nMinWidth, int *ScanWidth);
void cdcSetPaddingInfo(CDCBackgroundInfo *pBg, int DoPadColor, int PaddedColorR, int PaddedColorG,
                       int PaddedColorB);
void cdcSetCSTerminateState(int state);

// Model series and model checks.
void cdcCheckSeries(uint16_t wVID, uint16_t wPID, int *CheckSeries);
// The scanner and strip a model check reads.
struct CdcModelKey {
  int nDoInternalSettings;  // 1: the maker's own tuning applies
  uint16_t wVID, wPID;      // USB vendor and product
  int ModelSeries;          // from cdcCheckSeries
  int IsFirstDoc;           // 1: the job's first document
  int IsRearSide;           // 1: the rear side
  int Depth;                // bits a sample
  int nChannels;            // samples a pixel
  int ResolutionX;          // dots an inch across
  int ResolutionY;          // dots an inch along the feed
  int DoRoughCrop;          // rough-crop switch of the feed
  int DoRoughCropForCS;     // rough-crop switch of the carrier-sheet road
};

// The feed's switches and ranges a model check may change. Switches are 0/1;
// ranges, extra crops and shadows are inches.
struct CdcModelSwitches {
  int DoCrop, DoDeskew, DoKeepShadow, DoSwitchBackground;  // crop, deskew, keep shadow, background switch
  int DisableDetectBadPixels, DoFillBadPixels;             // no bad-pixel detection; bad pixels filled
  int IsPageMode;                                          // the whole page is one strip
  int DoUseBackgroundLum, DoUseBackgroundChr;              // the backing's luminance, chrominance separate the document
  int DoDetectCornerTop, DoDetectCornerBottom;             // corners searched at the top, at the bottom
  int DoDetectScanArea;                                    // the scan area is detected first
  double DetectSideRange;                                 // inches beside the scan area the side edges read
  double ExtraCropT, ExtraCropB, ExtraCropL, ExtraCropR;  // inches cut beyond each found edge
  double ShadowT, ShadowB, ShadowL, ShadowR;              // inches of shadow kept at each edge
};

void cdcCheckModel(const CdcModelKey *pKey, CDCBackgroundInfo *pBg, CdcModelSwitches *pSwitches);
void cdcCheckModelBg(int nDoInternalSettings, uint16_t wVID, uint16_t wPID, int ModelSeries,
                     int *DoUseBackgroundLum, int *DoUseBackgroundChr);
void cdcCheckModelBgAdjust(int IsRearSide, int nDoInternalSettings, uint16_t wVID, uint16_t wPID, int ModelSeries,
                           int nDoRoughCrop, int DoRoughCropForCS, CDCBackgroundInfo *pBg);
void cdcCheckModelCS(int unused, uint16_t wVID, uint16_t wPID, int ModelSeries, int *CSType,
                     double *CSBlackBgGapMin, double *CSBlackBgGapMax, int *DoBlackBGPassCrop);

// Working images.
int cdcGetResizeInfo(int srcWidth, int srcHeight, int srcHeight2, int keptLines, int *outWidth, int *outHeight,
                     float fX, float fY, int *outHeight2, int *outKeptLines);
// How a strip's pixels lie in memory.
struct CdcStripLayout {
  int bits;           // bits a sample; only 8 is handled
  int bytesPerPixel;  // 1 gray, 3 or 4 colour
  int channelSeq;     // where R, G and B lie in a pixel (cdcGetRGBChannelSequence)
  int width;          // pixels a line
  int height;         // lines (the two-input forms take theirs from CdcJoinedStrip)
  int stride;         // bytes a line
};

// How a scanned view's pixels lie, and the scan's resolution.
struct CdcScanView {
  CdcStripLayout layout;         // sample bits, bytes a pixel, channel order, pixels a line, lines, bytes a line
  int xResolution, yResolution;  // dots per inch
};

// One reduction of a strip to the working resolution.
struct CdcReduction {
  const uint16_t *columnMap;  // source column read for each column (bad columns skipped), or NULL: each its own
  float fX, fY;               // source pixels an output pixel, across and down
  int outWidth, outHeight;    // output pixels a line, lines
  int outStride;              // output bytes a line
  int sampleResolution;       // working resolution, pixels an inch (must be positive)
};

// The joined strip the two-input reductions read: firstLines kept lines, then
// secondLines of the strip, both stride bytes a line.
struct CdcJoinedStrip {
  const uint8_t *first;    // kept lines, or NULL: the strip's first line stands for each
  int firstLines;          // lines of first (below 0 counts as 0)
  int secondLines;         // lines of the strip
  const int *pixelComp;    // per source column, luminance added into the compensated plane, or NULL: none
  int verticalPair;        // 1: a line-pair backing; one column and two lines a sample
  const int *colA, *colB;  // per source column values reduced with the vertical pair, or NULL
  int doChrominance;       // 1: also the chrominance plane (colour strips only)
  int cbOffset, crOffset;  // white-balance steps added to Cb and Cr, levels
};

// The planes a two-input reduction writes, each CdcReduction::outStride bytes a line.
struct CdcReducedPlanes {
  uint8_t *lum;                    // luminance (required)
  uint8_t *comp;                   // compensated luminance, or NULL
  uint8_t *chr;                    // chrominance; required with doChrominance on a colour strip
  int *colAReduced, *colBReduced;  // colA and colB at the output columns, or NULL
};

// The working planes a substitute infrared image is made from.
struct CdcWorkingPlanes {
  int width, height;     // pixels a line, lines
  int extraLines;        // lines below height the luminance plane also holds (not masked)
  int stride;            // bytes a line
  int sampleResolution;  // pixels an inch (must be positive)
};

int cdcResize(const uint8_t *src, const CdcStripLayout *layout, const CdcReduction *reduction, uint8_t *dst);
int cdcResizeRGB(const uint8_t *src, const CdcStripLayout *layout, const CdcReduction *reduction, uint8_t *dst);
int cdcResizeChrominance(const uint8_t *src, const CdcStripLayout *layout, const CdcReduction *reduction, int cbOffset,
                         int crOffset, uint8_t *dst);
int cdcResizeFromTwoInputs(const CdcJoinedStrip *join, const uint8_t *second, const CdcStripLayout *layout,
                           const CdcReduction *reduction, const CdcReducedPlanes *out);
int cdcResizeFromTwoInputs_2D(const CdcJoinedStrip *join, uint8_t *const *second, const CdcStripLayout *layout,
                              const CdcReduction *reduction, const CdcReducedPlanes *out);
// 255 - luminance; with maskFlag, 0 where the chrominance reaches chrThreshold.
int cdcConvertImageIntoIRImage(int maskFlag, const uint8_t *lum, const uint8_t *chr, uint8_t *out, int bits,
                               const CdcWorkingPlanes *planes, int chrThreshold);

// Background calibration line.
// A search for the backing's calibration line (a bright vertical band near
// the middle) over a strip and the lines kept before it.
struct CdcCalibrationSearch {
  int firstLines;       // 1: the backing level is read from the strip's first lines, 0: its last
  int markFlag;         // 1: also grade the line, row by row and column by column
  const uint8_t *kept;  // lines kept from the strip before (the view's stride apart), or NULL
  int keptLines;        // lines of kept
  int backgroundLevel;  // luminance of the backing, 0..255
  int lumStep;          // luminance step of an edge on this backing
};
// What the search writes: the column mask and map, and with markFlag the grades.
struct CdcCalibrationOut {
  uint8_t *mask;          // 0 where a column lies in the line
  uint16_t *map;          // the column read for each column
  uint8_t *lineLevels;    // a grade a line (kept lines first), or NULL
  uint8_t *columnLevels;  // a grade a column, or NULL
};
void cdcDetectBGCalibrationLine(const CdcCalibrationSearch *search, uint8_t *const *rows, const CdcScanView *view,
                                const CdcCalibrationOut *out, int *nDoGetCalibrationLine);

// Bad pixel columns.
// A bad-column search over the first lines of a strip.
struct CdcBadPixelSearch {
  int adaptive;             // 1: the adaptive count of uniform lines a column needs
  uint8_t regionMask;       // bit k: zone k of eight across the width needs more uniform lines
  int pageMode;             // 1: the strip is a whole page
  int sideFlag;             // 0: the sideRange columns inside each skip are marked good
  int sideRange;            // columns marked good inside each skip, pixels
  int leftSkip, rightSkip;  // columns left out at the line ends, pixels
  int diffThreshold;        // levels a column may differ from a neighbour and still be like it
  int searchLimit;          // farthest neighbour compared, pixels
};
// mask: 255 a good column; map: the column read for each column.
void cdcGetBadPixels_8u(const CdcBadPixelSearch *search, uint8_t *const *rows, const CdcScanView *view, uint8_t *mask,
                        uint16_t *map, int *pnBadPixelsCount);
// view: the source's layout and resolution; dst: dstBytesPerLine bytes a line in the same layout.
int PMFillBadPixel_2D(int adaptive, uint8_t regionMask, uint8_t *const *src, const CdcScanView *view, uint8_t *dst,
                      int dstBytesPerLine, long *plBadPixelsCount);
int PMFillBadPixel(int adaptive, uint8_t regionMask, const uint8_t *src, const CdcScanView *view, uint8_t *dst,
                   int dstBytesPerLine, long *plBadPixelsCount);
// A caller's image to fill, as the module entry takes it.
struct CdcFillBadPixelRequest {
  long adaptiveMode;              // 1: the adaptive count of uniform lines
  uint8_t regionMask;             // bit k: zone k of eight across the width needs more uniform lines
  long srcBitsPerPixel;           // 8, 24 or 32
  long srcChannelSeq;             // channel order of the source (cdcGetRGBChannelSequence)
  long dstChannelSeq;             // channel order of the output; 1 and 3 three bytes a pixel, 2, 4, 5 four
  long width, height;             // pixels a line, lines
  long srcBytesPerLine;           // bytes a source line
  long doSetDstBytesPerLine;      // 1: the output's lines are setDstBytesPerLine bytes
  long setDstBytesPerLine;        // bytes an output line with doSetDstBytesPerLine
  long xResolution, yResolution;  // dots per inch
};
long cdcFillBadPixel_2D(const CdcFillBadPixelRequest *req, uint8_t *const *pSrc2D, uint8_t **pDst,
                        long *plBadPixelsCount, long *plStatus);
long cdcFillBadPixel(const CdcFillBadPixelRequest *req, const uint8_t *pSrc, uint8_t **pDst, long *plBadPixelsCount,
                     long *plStatus);
}

// The engine-wide background defaults are set and read through one entry each;
// a read passes "do not set" and leaves the values it would set unused.
constexpr int kCdcDefaultsRead = 0;     // nDoSetVal: read the default, change nothing
constexpr int kCdcDefaultsUnused = 0;   // a value a read does not look at
constexpr int kCdcSampleDepthBits = 8;  // bits a sample of the engine's images
constexpr int kCdcNoBgAdjustStep = 0;   // a background threshold left as measured (luminance levels)

inline int cdcReadDefaultBackgroundLumDiff() {
  return cdcDefaultBackgroundLumDiff(kCdcDefaultsRead, kCdcDefaultsUnused, kCdcDefaultsUnused, kCdcDefaultsUnused);
}

// The default background level (0..255); the switches go to the pointers that are set.
inline int cdcReadDefaultBackgroundColor(int *pEnable, int *pUserDefined, int *pNonuniform) {
  return cdcDefaultBackgroundColor(kCdcDefaultsRead, kCdcSampleDepthBits, kCdcDefaultsUnused, kCdcDefaultsUnused,
                                   kCdcDefaultsUnused, kCdcDefaultsUnused, pEnable, pUserDefined, pNonuniform);
}

// A side's background thresholds left as measured.
inline void cdcClearBgAdjustSteps(int nIsRearSide) {
  cdcAdjustBgSettings(nIsRearSide, kCdcNoBgAdjustStep, kCdcNoBgAdjustStep, kCdcNoBgAdjustStep, kCdcNoBgAdjustStep,
                      kCdcNoBgAdjustStep);
}

// Holds the busy flag for one entry: cdcRun on construction, cdcStop on every way out.
class CDCRunGuard {
 public:
  CDCRunGuard() { cdcRun(); }
  ~CDCRunGuard() { cdcStop(); }
  CDCRunGuard(const CDCRunGuard &) = delete;
  CDCRunGuard &operator=(const CDCRunGuard &) = delete;
};

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&cdcRun)> &cdcRunDouble();
PMDouble<decltype(&cdcStop)> &cdcStopDouble();
PMDouble<decltype(&cdcResetCDC)> &cdcResetCDCDouble();
PMDouble<decltype(&cdcSetPageMode)> &cdcSetPageModeDouble();
PMDouble<decltype(&cdcSetSwitchBgMode)> &cdcSetSwitchBgModeDouble();
PMDouble<decltype(&cdcSetImagePending)> &cdcSetImagePendingDouble();
PMDouble<decltype(&cdcClearImagePending)> &cdcClearImagePendingDouble();
PMDouble<decltype(&cdcAdjustBgSettings)> &cdcAdjustBgSettingsDouble();
PMDouble<decltype(&cdcSetBadPixelsSettings)> &cdcSetBadPixelsSettingsDouble();
PMDouble<decltype(&cdcGetDstSize)> &cdcGetDstSizeDouble();
