// JPEG crop pipelines: the page store behind the JpegCrop exports (ids 1 to 8,
// one record of joined JFIF streams or raw lines per id), the strip-wise and
// whole-page crop, and the hand-out of a stored page.
#pragma once
#include <cstdint>

#include "jpeg/Jpeg.h"
#include "core/Pixmend.h"

// The numbers in which the driver's edition differs from the library's.
struct JpgCropEdition {
  int32_t nRecordLinesMax;    // a strip record closes past this many lines
  int32_t nJpegStripCut;      // the strip crop cuts JFIF output strips here
  int32_t nJpegOutStripMax;   // the hand-out's largest JPEG output strip
  uint64_t ulRawStripBelow;   // a raw output strip is allocated whole below this size
  uint32_t ulJfifOutExtra;    // room behind a JFIF output or handed-out record
  uint32_t ulCopyExtra;         // room behind a JFIF page copied unchanged
  double dLongPageInches;       // a page this long is cropped strip-wise
};
constexpr JpgCropEdition kJpgCropLibrary{.nRecordLinesMax = 65408,
                                         .nJpegStripCut = 65408,
                                         .nJpegOutStripMax = 65408,
                                         .ulRawStripBelow = 0x2000001ull,
                                         .ulJfifOutExtra = 0x400400u,
                                         .ulCopyExtra = 0x400000u,
                                         .dLongPageInches = 42.0};
constexpr JpgCropEdition kJpgCropDriver{.nRecordLinesMax = 65520,
                                        .nJpegStripCut = 64000,
                                        .nJpegOutStripMax = 65520,
                                        .ulRawStripBelow = 0x4000001ull,
                                        .ulJfifOutExtra = 4001024u,
                                        .ulCopyExtra = 4000000u,
                                        .dLongPageInches = 42.0};
// The sizes the crops use: a test's edition if set, else the deliverable's.
const JpgCropEdition &jpgCropEdition();
// The deliverable's edition (nullptr: the library's). The driver's JPEG
// edition sets its own before it crops; each deliverable has its own copy.
void jpgCropSetDefaultEdition(const JpgCropEdition *e);
// Tests only: run under another edition (nullptr restores the deliverable's).
void jpgCropSetEdition(const JpgCropEdition *e);

constexpr int JPG_CROP_MAX_ID = 8;

// One stretch of a stored page: raw lines, or one JFIF stream joined from segments.
struct jpgCropImage {
  int32_t nStripCount;  // JFIF segments joined (0 for raw lines)
  int32_t nIsClosed;                    // flag: no more data joins this stretch
  uint8_t *pMemory;     // nMemorySize + 1024 bytes
  int64_t nMemorySize;                  // capacity of pMemory, bytes (without the 1024 spare)
  int64_t nImageSize;                   // bytes used in pMemory
  int32_t nLines;                       // page lines stored here
  int32_t nFirstLines;                  // lines of the first input; stored, never read
  int64_t nSofHeightPos;                // offset of the SOF height field in pMemory, bytes
  // Joining state: the restart interval of the stream, the next restart
  // marker's number, and the table segments a joining segment must repeat.
  int32_t nDRI;                         // MCUs
  int32_t nRstNext;                     // 0 to 7, taken modulo 8
  uint8_t *pHeaderKey;                  // table segments, compared byte for byte
  uint32_t nHeaderKeySize;              // bytes
  jpgCropImage *pNext;                  // next stretch of the page; null at the end
};

struct jpgCropRecord {
  jpgCropImage *pFirst;                 // first stretch of the stored page
  int32_t nIsJpeg;                      // flag: the input is JFIF
  int32_t nDoDirectJpegOut;             // flag: a JFIF page may be handed out as stored
  int32_t nChannels;                    // samples per pixel (1, 3 or 4)
  int32_t nDepth;                       // bits per sample (8)
  int32_t nChannelSeq;                  // order of R, G, B in a pixel, 0 to 5
  int32_t nResolutionX, nResolutionY;   // dots per inch
  int32_t nImageWidth;                  // px
  int32_t nImageHeight;                 // lines stored so far
  int32_t nImageWidthStep;              // bytes per stored raw line
  int32_t nImageStripNum;               // stretches stored
  int32_t nTop, nLeft, nRight, nBottom;  // content window on the page, px (right, bottom past its end)
  int32_t nDesImageTop, nDesImageLeft, nDesImageRight, nDesImageBottom;  // where the window lands on the output, px
  int32_t nDesWidth, nDesHeight, nDesBytesPerLine;  // the output's size, px, and row length, bytes
  int32_t nNowPosOfImage;               // next stored page line to hand out
  int32_t nNowPosOfPage;                // output lines handed out so far (strip output)
  uint8_t *pTailBuffer;                 // raw lines waiting to be coded as JFIF
  int32_t nTailHeight;                  // lines in pTailBuffer
  int32_t nTailHeightMax;               // capacity of pTailBuffer, lines
  // Kind of the caller's input so far (0 none, 1 JFIF, 2 raw lines) and the
  // raw layout the tail keeps: bits, channel sequence and pitch of the page's
  // first raw input.
  int32_t nInputKind;                   // 0 none, 1 JFIF, 2 raw lines
  int32_t nTailBits;                    // bits per pixel
  int32_t nTailChannelSeq;              // channel order, 0 to 5
  int32_t nTailPitch;                   // bytes per tail line
};

// The record of an id (0 to 8), or null.
jpgCropRecord *jpgPMRecord(int id);
// Busy flag of an id (tests).
int jpgPMIsBusy(int id);
// Tail capacity in lines for a width: whole 8x8 blocks of one segment fit a
// 16-bit restart interval, in a multiple of 16 lines so that segments of
// two-line chroma sampling join on MCU rows.
int32_t jpgPMTailHeightMax(int32_t width);

// How a crop runs and what it hands out.
struct JpgCropRun {
  long lNumThreads;              // worker threads, 1 or more
  long lDoCrop;                  // 1: cut the page to its content
  long lDoFixedSizeCrop;         // 1: place it on the size given in the answers' width and height
  long lDoInputJpeg;             // 1: the source is JFIF
  long lDoOutputJpeg;            // 1: hand out JFIF, 0: raw lines
  long lQuality;                 // JPEG quality of a JFIF output (bit 0x40 is refused)
  long lDesRGBChannelSeq;        // channel order of a colour output, 0 to 5
  const long *plDesImagePadVal;  // fill colour of a fixed-size output (three samples)
};

// The crop's answers, through the caller's pointers.
struct JpgCropAnswers {
  uint8_t **pDes;                  // the output, grown or handed back as a block of the library
  unsigned long *pulJpegSizeDes;   // bytes of a JFIF output
  long *plDesWidth, *plDesHeight;  // pixels; going in, the fixed size
  long *plDesBytesPerLine;         // of a raw output; going in, the fixed size's
  long *pStatus;                   // the status word
};

// A whole page in one buffer: JFIF, or raw lines of the given layout.
struct JpgCropPage {
  const uint8_t *pSrc;              // the page: JFIF bytes or raw lines
  unsigned long ulJpegSizeSrc;      // bytes of a JFIF page
  long lBitsPerPixel, lChannelSeq;  // of raw lines
  long lSrcWidth, lSrcHeight;       // pixels
  long lSrcBytesPerLine;            // bytes from one raw line to the next
  long lXResolution, lYResolution;  // dots per inch
};

// One input of a page to the crop store.
struct JpgCropInput {
  long isJpeg;      // JFIF bytes (else raw lines)
  long direct;      // an unchanged JFIF page may be handed out as it came
  long compact;     // keep the page as JFIF while it is stored
  long jpegOut;     // the page is handed out as JFIF
  uint8_t quality;  // quality byte of a JFIF the store encodes
  const uint8_t *src;  // the strip's JFIF bytes or raw lines
  unsigned long size;  // bytes of JFIF input
  long bits;           // bits per pixel of raw lines
  long seq;            // channel sequence of raw lines
  long width, height;  // pixels per line, lines
  long pitch;          // bytes from one raw line to the next
  long xres, yres;     // dots per inch
};

extern "C" {
long jpgPMAssignedImageId(uint8_t *pbyJPGImageId, long *pStatus);
// jpgPMReset is declared in jpeg/Jpeg.h.
jpgCropImage *jpgPMCreateImage(uint8_t byJPGImageId, int64_t nImageSize, jpgCropImage *pImage);
int jpgPMDoJpegResize(jpgCropImage *pImage, int64_t nAddSize);
// Stores one input of the page under *pbyId (JFIF bytes or raw lines); a
// failure resets the id. lIsRearSide only names the side in the log.
long jpgPMSetInput(uint8_t *pbyId, long lIsRearSide, const JpgCropInput *pIn, long *pStatus);
long jpgPMFinishInput(uint8_t *pbyId, long lIsRearSide, long lIsJpegOut, uint8_t byJpegQuality, long *pStatus);

// One strip of a stored page per call, at most lMaxStripHeight lines (raw
// output: 0 for as many as fit; JFIF: 1 to 65520); the strip's lines go to
// *plDesStripHeight.
long JPGZIZuziCropStrip(const JpgCropRun *pRun, jpgCropRecord *pJPGCrop, long lMaxStripHeight,
                        const JpgCropAnswers *pOut, long *plDesStripHeight);
long JPGZIZuziCrop(const JpgCropRun *pRun, const JpgCropPage *pPage, const JpgCropAnswers *pOut);
}

// What the crop routes call outside the JPEG module: the host above (the
// library's exports, the driver's edition) registers its own as it loads, so
// that no route names a function of a higher layer; tests stand in for them.
struct JpgCropCalls {
  long (*deskewCrop)(void *, void **, NIDATA *, DOCUMENTINFO *, long *);
  long (*deskewCropCont)(void *, void **, NIDATA *, DOCUMENTINFO *, long *, long *, bool);
  long (*getDeskewCropContImage)(void *, void **, NIDATA *, void *, long *, long, bool);
  long (*edgeCleanup)(void *, void **, NIDATA *, void *, long *);
  long (*decoder)(void *, void **, pLNIDATA, unsigned long *, long *);
  long (*encoder)(void *, void **, pLNIDATA, unsigned long *, long *);
  // The crop engine's working memory for a page (width px, height px, dpi),
  // bytes; NULL where the host sets no bound.
  uint64_t (*cropWorkBytes)(uint32_t, uint32_t, uint16_t);
};
// Until a host registers, every call answers ERR_NOTSUPPORT. Registered before
// any crop runs (while the host loads); nullptr takes the registration back.
void jpgCropSetHostCalls(const JpgCropCalls *calls);
JpgCropCalls &jpgCropCalls();
// Tests only: back to the registered host's calls.
void jpgCropRestoreCalls();

// Lines of the next page the last document of a side took (tests).
long jpgPMRequestLines(int id, int rear);

// What the exports ask of a crop route.
struct JpgCropRequest {
  long lDoSetLongPage;                 // 1: crop the page strip-wise
  long lIsContScan;                    // 1: a continuous scan
  long lDoDirectJpegOutput;            // 1: an unchanged JFIF page may be handed out as it came
  void *pSrc;                          // the page (the whole-image route only)
  unsigned long ulSrcJFIFSize;         // its bytes when it is JFIF
  void *pSrcRequest;                   // lines of the next page the crop asked for, or null
  unsigned long ulSrcRequestJFIFSize;  // their bytes when they are JFIF
  long lSrcRequestLines;               // their lines
  pLNIDATA pNi;                        // the export's page and output records
  pLDOCUMENTINFO pDocInfo;             // the document facts the crop writes
};

extern "C" {
// The crop of an image whole in memory.
long jpgPMJpegCrop(const JpgCropRequest *pReq, void **pDes, unsigned long *pulDesJFIFSize, long *pStatus);
// The crop and hand-out of the stored page, a strip of *plDesStripHeight
// lines per call.
long jpgPMJpegCropStrip(const JpgCropRequest *pReq, void **pDes, unsigned long *pulDesJFIFSize, long *plDesStripHeight,
                        long *pStatus);
}

// Edge clean-up of a raw output page described by ni.OutImage (its size and
// mode), in place, with the EdgeCleanup bits of `mask`; the new size goes to ni.
long jpgPMEdgeCleanup(NIDATA &ni, int outBits, void **pDes, uint8_t mask, long *pStatus);
