// Entries of the algorithm modules that the frame calls: the resets the library
// start and stop run, the orientation detector it installs, and the modules
// behind the frame's own exports. Each module defines its entries.
#pragma once
#include <cstdint>

#include "api/PMJpegEntries.h"
#include "core/Pixmend.h"

extern "C" {

// Background processing.
void bgpSetRunning(void);
void bgpClearRunning(void);
long bgpBackgroundProcess(const uint8_t *pSrc, uint8_t **pDst, long lBitsPerPixel, long lChannelSeq, long lWidth,
                          long lHeight, long lBytesPerLine, long lXResolution, long lYResolution,
                          long lHasColorCorrection, long lMode, long lDoRemoveAll, long lPadWithBG,
                          long lDisableHatchRemoval, long lPerformanceMode, uint8_t byThreshold,
                          long lRegionSize100In2, uint8_t byForegroundSensitivity, uint8_t byBackgroundSensitivity,
                          uint8_t byFillR, uint8_t byFillG, uint8_t byFillB, long *pStatus);

// Edge clean-up of a cropped raw page (the edge clean-up module defines it).
long INT_EdgeCleanup(void *pSrc, void **pDes, NIDATA *pNi, void *pReserved, long *pStatus);

// Crop and deskew engine (imagelib/cdc), two-side merge.
void cdcResetCDC(void);
void cdcClearImagePending(int nIsRearSide);
void cdcStop(void);
void m2sResetM2S(void);

// Patch code, continuous form paper.
void pcrClearRunning(void);
long cfpReset(long lSide, long *pStatus);

// Zone reader: releases the classifier database.
long MRTDReaderTerminal(void);

// Auto orientation: the glyph template table; mode 0 builds it when absent,
// mode 1 frees it, other modes only return it.
struct AOGlyphTemplate;
struct AOGlyphTemplate *AOGetTemplates(int mode);
// Orientation of a page in 1/128 degree into *pAngle (-1 when undecided).
long DetectAngle(const uint8_t *pSrc, long *pAngle, long bitsPerPixel, long width, long height, long bytesPerLine,
                 long xRes, long *pResultWidth, long *pResultHeight, long angleType, long aoMode, long areaLeft,
                 long areaTop, long areaRight, long areaBottom);

// Binarization: dynamic threshold of pSrc into pDes.
long DoVistrel(uint8_t *pDes, const uint8_t *pSrc, NIDATA *pNi, long lines, long *pStatus, long reserved);
// Colour regions of a page (background processing); records of BGPColorRecord.
struct BGPColorRecord;
long bgpColorDetection(long *plColorCount, long MaxColorCount, BGPColorRecord *pColor, const uint8_t *pSrc,
                       long lBitsPerPixel, long lChannelSeq, long lWidth, long lHeight, long lBytesPerLine,
                       long lXResolution, long lYResolution, long lHasColorCorrection, int DetectResolution,
                       long lMode, long lDetectForegroundOnly, long lPerformanceMode, uint8_t byThreshold,
                       uint8_t byForegroundSensitivity, long lColorDetectRange, long lErosionIterations,
                       uint8_t *pMaskROI, long lROIBytesPerLine, long *pStatus);
// Blank-page module: values the Halvern side of the blank-page exports hands in.
void BackgroundColor(int value);
void DoG4Processing(uint64_t size);
// G4 coding of a bilevel image; replaces *pDes with the coded data.
long SaveBWToG4Tiff(const uint8_t *image, uint32_t *pWidth, uint32_t *pHeight, long bytesPerLine, long xRes,
                    long yRes, NIDATA *pNi, uint8_t **pDes);

// Colour module filters: *pDst allocated when NULL; strength 0 to 15.
long fBlur(const uint8_t *pSrc, uint8_t **pDst, long lBitsPerPixel, long lChannelSeq, long lWidth, long lHeight,
           long lBytesPerLine, long lXResolution, long lYResolution, uint8_t byFilter, long *pStatus);
long fSharpen(const uint8_t *pSrc, uint8_t **pDst, long lBitsPerPixel, long lChannelSeq, long lWidth, long lHeight,
              long lBytesPerLine, long lXResolution, long lYResolution, uint8_t byFilter, long *pStatus);
long fUnsharpMask(const uint8_t *pSrc, uint8_t **pDst, long lBitsPerPixel, long lChannelSeq, long lWidth,
                  long lHeight, long lBytesPerLine, long lXResolution, long lYResolution, uint8_t bySensitivity,
                  long *pStatus);
// Dot removal of a bilevel page: 0, -2 no memory, -4 mode not 'b'. *pOut is
// the source (in place), NULL (allocated) or a library block (grown).
int DoDespeckleBW(uint8_t *src, uint8_t **pOut, uint32_t width, uint32_t height, uint32_t window, uint8_t dotLimit,
                  char mode, int zeroBlack);

// Colour decision of a 24- or 32-bit page (status -1002 colour, -1001 not);
// a page without colour is converted into pDst when it is given.
long AutoColor(const uint8_t *pSrc, uint8_t *pDst, NIDATA *pNi, long colorThreshold, long *pStatus);
// Builds the multi-stream chain from one page; the status counts the streams.
long DoMultiStream(const uint8_t *pSrc, void *unused, NIDATA *pNi, long *pStatus);
// Hands out the next multi-stream image into *pDes (a library block is reused)
// as GetMultipleImage does; *pServed 0 when the chain is empty (nothing done).
long MultiStreamFetch(void **pDes, NIDATA *pNi, long *pStatus, int *pServed);
// Releases images never fetched (library stop).
void MultiStreamReset(void);
// Colour fringes removed; *pDes receives the result (copied, or a new block when NULL).
long DoColorRegistration(const uint8_t *pSrc, uint8_t **pDes, NIDATA *pNi, long reserved, long *pStatus);
// Document type of a region: 0 undecided, 1 text, 2 photo, 3 mixed, 4 card.
long dtDTDocumentType(const uint8_t *pSrc, long lBitsPerPixel, long lChannelSeq, long lWidth, long lHeight,
                      long lBytesPerLine, long lXResolution, long lYResolution, long *plDocType, long *plStatus);
long dtDTDocumentType_Halvern(const uint8_t *pSrc, long lBitsPerPixel, long lChannelSeq, long lWidth, long lHeight,
                              long lBytesPerLine, long lXResolution, long lYResolution, long photoThreshold,
                              long *plDocType, long *plStatus);

// Colour dropout and keep workers (colour module).
long DoAdvColorKeep(const uint8_t *pSrc, uint8_t *pDst, NIDATA *pNi, long *pStatus);
long DoAdvColorDrop(const uint8_t *pSrc, uint8_t *pDst, NIDATA *pNi, long *pStatus);
long DoAdvColorDrop_CustomMode(const uint8_t *pSrc, uint8_t **pDes, CustomColorStructure *pCustom, NIDATA *pNi,
                               long *pStatus);
// speed 2 fast, 0 quality; colorList R, G, B triples ended by (255, 255, 255).
long AutoColorDropout(const uint8_t *pSrc, long width, long height, const uint8_t *pIR, long bytesPerLine,
                      long irWidth, long irHeight, long xRes, long colorFilter, long speed, const uint8_t *colorList,
                      uint8_t **pDes, uint32_t *pOutWidth, uint32_t *pOutHeight, NIDATA *pNi, long *pStatus);

// Gray tone correction.
long GrayDocument(const uint8_t *pSrc, uint8_t *pDst, NIDATA *pNi, long percent, long a, long b, long c,
                  long autoContrast);
// 0 success, 1 out of memory, other values other failures.
long PhotoGray(uint8_t *pDst, const uint8_t *pSrc, long width, long height);
}

// Blank-page decisions (blank-page module): 0 not blank, 1 blank, 2 out of
// memory, other values other failures. Infrared rows are irBytesPerLine apart.
int32_t blank_page2(const uint8_t *src, int32_t BytesPerLine, int32_t Pixel, int32_t Line, int32_t XRes, long bits,
                    double threshold, double unused, NIDATA *pNi);
int32_t blank_page_IR(const uint8_t *src, int32_t BytesPerLine, int32_t Pixel, int32_t Line, const uint8_t *ir,
                      int32_t irBytesPerLine, double threshold, double unused, int32_t irPixel, int32_t irLine,
                      int32_t XRes, long bits, NIDATA *pNi);
int32_t blank_page(const uint8_t *vec, uint64_t bytes_per_line, uint64_t width, uint64_t high, uint16_t resolution,
                   uint8_t mode, double user, double gamma, NIDATA *pNi);

// Structure workers of the form-line, punch-hole, resolution and flatbed
// exports (their modules' own declarations).
int FLRmain(const uint8_t *pSrc, int32_t iWidth, int32_t iHeight, int32_t iBytesPerLine, uint16_t usResolution,
            uint8_t **ppDes, uint16_t *psOutBytesPerLine, uint8_t byLineType, int16_t sLinePixelLengthIn300Dpi);
struct PunchHoleBoxBuffer;
int32_t PHRPunchHoleDetection(const uint8_t *src, uint32_t width, uint32_t height, uint16_t resolution,
                              uint8_t mode, uint8_t bgR, uint8_t bgG, uint8_t bgB, int32_t level,
                              PunchHoleBoxBuffer *boxes);
int32_t PHRPunchHoleRepair(const uint8_t *src, uint32_t width, uint32_t height, uint16_t resolution, uint8_t mode,
                           uint8_t bgR, uint8_t bgG, uint8_t bgB, int32_t level, PunchHoleBoxBuffer *boxes,
                           uint8_t **pDes);
int32_t PHRPunchHoleRemoval(const uint8_t *src, uint32_t width, uint32_t height, uint16_t resolution, uint8_t mode,
                            uint8_t bgR, uint8_t bgG, uint8_t bgB, int32_t level, uint8_t **pDes);
extern "C" long ARAutoResolution(const uint8_t *pSrc, long lWidth, long lHeight, uint16_t wResolution,
                                 long lBitsPerPixel, long lPage, uint8_t **pOut, uint32_t *pOutWidth,
                                 uint32_t *pOutHeight, uint16_t wOutMode, NIDATA *pNi, int64_t *pChosen);
int MultiCropDeskew(uint64_t xsize, uint64_t ysize, uint8_t *pInImage, int mode, uint16_t resolution_X,
                    uint16_t resolution_Y, double up_reduce_mm, double down_reduce_mm, double left_reduce_mm,
                    double right_reduce_mm, double between_two_doc_dist_mm, int option, uint8_t back_R,
                    uint8_t back_G, uint8_t back_B, uint8_t back_gray_out, uint8_t ***pOutImageMirror,
                    uint64_t **pOutWidthMirror, uint64_t **pOutHeightMirror, uint32_t IsAutoCrop,
                    uint8_t background_in, int64_t nDebugWord, uint8_t ***pOutImage, uint64_t **pOutWidth,
                    uint64_t **pOutHeight, int *DocOutNumber, void *unused, float **pAngle, int AdjCrop_Top,
                    int AdjCrop_Bottom, int AdjCrop_Left, int AdjCrop_Right, NIDATA *pNi, int64_t **pInXpoint,
                    int64_t **pInYpoint, int IsIDCard, const MULTIBANDIMAGE *pBand, int64_t BandNum);

// The frame reaches the modules through this table so that tests can put
// recording doubles in place; it holds the entries above.
struct PMModuleCalls {
  decltype(&::bgpSetRunning) bgpSetRunning;
  decltype(&::bgpClearRunning) bgpClearRunning;
  decltype(&::bgpBackgroundProcess) bgpBackgroundProcess;
  decltype(&::bgpColorDetection) bgpColorDetection;
  decltype(&::cdcResetCDC) cdcResetCDC;
  decltype(&::cdcClearImagePending) cdcClearImagePending;
  decltype(&::cdcStop) cdcStop;
  decltype(&::m2sResetM2S) m2sResetM2S;
  decltype(&::pcrClearRunning) pcrClearRunning;
  decltype(&::cfpReset) cfpReset;
  decltype(&::AOGetTemplates) AOGetTemplates;
  decltype(&::MRTDReaderTerminal) MRTDReaderTerminal;
  decltype(&::DetectAngle) DetectAngle;
  decltype(&::DoVistrel) DoVistrel;
  decltype(&::SaveBWToG4Tiff) SaveBWToG4Tiff;
  decltype(&::GrayDocument) GrayDocument;
  decltype(&::PhotoGray) PhotoGray;
  decltype(&::fBlur) fBlur;
  decltype(&::fSharpen) fSharpen;
  decltype(&::fUnsharpMask) fUnsharpMask;
  decltype(&::DoDespeckleBW) DoDespeckleBW;
  decltype(&::DoAdvColorKeep) DoAdvColorKeep;
  decltype(&::DoAdvColorDrop) DoAdvColorDrop;
  decltype(&::DoAdvColorDrop_CustomMode) DoAdvColorDrop_CustomMode;
  decltype(&::AutoColorDropout) AutoColorDropout;
  decltype(&::AutoColor) AutoColor;
  decltype(&::DoMultiStream) DoMultiStream;
  decltype(&::MultiStreamFetch) MultiStreamFetch;
  decltype(&::MultiStreamReset) MultiStreamReset;
  decltype(&::DoColorRegistration) DoColorRegistration;
  decltype(&::dtDTDocumentType) dtDTDocumentType;
  decltype(&::dtDTDocumentType_Halvern) dtDTDocumentType_Halvern;
  decltype(&::BackgroundColor) BackgroundColor;
  decltype(&::DoG4Processing) DoG4Processing;
  decltype(&::blank_page2) blank_page2;
  decltype(&::blank_page_IR) blank_page_IR;
  decltype(&::blank_page) blank_page;
  // JPEG module (PMJpegEntries.h).
  decltype(&::jpgDoRunLibJPEG) jpgDoRunLibJPEG;
  decltype(&::jpgPMIsLibJPEGLoaded) jpgPMIsLibJPEGLoaded;
  decltype(&::jpgLibJPEGLoadLibrary) jpgLibJPEGLoadLibrary;
  decltype(&::jpgLibJPEGGetLibraryFileName) jpgLibJPEGGetLibraryFileName;
  decltype(&::jpgLibJPEGFreeLibrary) jpgLibJPEGFreeLibrary;
  decltype(&::jpgEncoderStop) jpgEncoderStop;
  decltype(&::jpgDecoderStop) jpgDecoderStop;
  decltype(&::jpgPMReset) jpgPMReset;
  decltype(&::jpgReset) jpgReset;
  // Structure workers.
  decltype(&::FLRmain) FLRmain;
  decltype(&::PHRPunchHoleDetection) PHRPunchHoleDetection;
  decltype(&::PHRPunchHoleRepair) PHRPunchHoleRepair;
  decltype(&::PHRPunchHoleRemoval) PHRPunchHoleRemoval;
  decltype(&::ARAutoResolution) ARAutoResolution;
  decltype(&::MultiCropDeskew) MultiCropDeskew;
  decltype(&::INT_EdgeCleanup) INT_EdgeCleanup;
};

PMModuleCalls &PMModules();
// The table as the library fills it.
PMModuleCalls PMDefaultModules();
