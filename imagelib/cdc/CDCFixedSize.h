// Documents of known size: the boundary search for a laminated document of
// given size, and the fixed-size crop entries built on it.
#pragma once
#include <cstdint>

#include "cdc/CDCEngine.h"

extern "C" {

// Document size record of a size type (1 and 3: the card; 0 and 2: the four
// sizes given). Results: 1; -2 missing output or type above 3; -4 size below
// one inch.
int cdcGetLFSDocSize(int nType, int *pnPatterns, double *pdDocLong, double *pdDocShort, double *pdBorderL,
                     double *pdBorderS, double dDocLong, double dDocShort, double dDetectBorderL,
                     double dDetectBorderS);

// Edge-count patterns of the x and y extent: zeroed, their end entries
// max(round(ratio × other length), minimum).
int cdcSetLFSDocPattern(int nType, int nIndex, int *pnPatternX, int nLengthX, int *pnPatternY, int nLengthY,
                        double dRatio, int nMinimum);

// Slides a pattern over a count histogram (forward, then from the far end);
// kept for the pattern search, nothing in the engine calls it.
int cdcDetectHistPosition(const int *pnHist, int nHistLength, const int *pnPattern, int nPatternLength,
                          int nResolution, int *pnDoFind, int *pnSeq, int *pnPos, int *pnSize);

// The document of known size a fixed-size crop looks for, inches.
struct CdcFixedSizeDoc {
  double docLong, docShort;        // the document's long and short sides
  double borderLong, borderShort;  // border searched beyond them along each side
};
// Where the document lies (the whole image when it was not found), pixels.
struct CdcFixedSizeFound {
  int doGetDoc;      // 1: found
  int docType;       // ID card: 1 front, 2 rear; 0 otherwise
  int x, y;          // top-left corner
  int sizeX, sizeY;  // size
};

// Box of a document of known size on the 100-dpi reduction. Results: 1 (box
// or whole image, box->doGetDoc says which), 106 the image does not fit the
// size, negative on failure; every path with a box writes it.
int cdcBoundaryRemoveFixedSize(int nType, const uint8_t *pImage, const CdcScanView *view, const CdcFixedSizeDoc *doc,
                               CdcFixedSizeFound *box);

// The ID card of known print: box->docType 1 front, 2 rear, 0 none; 106 when
// the page is no card-sized colour page. nWithBorder 1: the card may lie
// within its own border.
int cdcTaiwanIDCard(const uint8_t *pImage, const CdcScanView *view, int nWithBorder, CdcFixedSizeFound *box);

// Library layer of the fixed-size crop. Modes: 0 size given, 1 ID card, 2
// nothing, 3 ID card with its border. pnClip NULL: no clipping in modes 1-3.
int PMLaminatorFixedSize(const uint8_t *pImage, const CdcScanView *view, const CdcFixedSizeDoc *doc, int nMode,
                         const int *pnClip, CdcFixedSizeFound *box);

// A caller's page, as the module entries take it.
struct CdcFixedSizeSource {
  const uint8_t *pixels;  // the first line
  long bitsPerPixel;   // 8, 24 or 32
  long channelSeq;     // channel order (cdcGetRGBChannelSequence)
  long width, height;  // pixels a line, lines
  long bytesPerLine;   // bytes a line
  long xResolution, yResolution;  // dots per inch
};
// The output cdcLaminatorFixedSize writes.
struct CdcFixedSizeOutput {
  long dstChannelSeq;                             // channel order of the output
  long doSetDstBytesPerLine, setDstBytesPerLine;  // 1: output lines of that many bytes
  long doSetSize, setWidth, setHeight;            // 1: this size (pixels) centred on the box, when it fits
};

// Module entries: the box copied into an output (allocated when *pDst is
// NULL), and the box alone. lType: 0 size given, 1 ID card, 2 nothing, 3 ID card with its border.
long cdcLaminatorFixedSize(const CdcFixedSizeSource *src, const CdcFixedSizeDoc *doc, long lType,
                           const CdcFixedSizeOutput *how, uint8_t **pDst, long *plDstWidth, long *plDstHeight,
                           long *plStatus);
long cdcGetLaminatorFixedSize(const CdcFixedSizeSource *src, const CdcFixedSizeDoc *doc, long lType, const int *pnClip,
                              CdcFixedSizeFound *box, long *plStatus);
}

extern "C" {
// The fixed-size entries' reading of a detection result (not below 0): the
// box to use (whole image for not-processed or 106, else clipped) and the
// status. 0 for a failure the caller maps.
int cdcTakeFixedSizeBox(int nResult, int nWidth, int nHeight, int *pnX, int *pnY, int *pnSizeX, int *pnSizeY,
                        long *plStatus);

// The 100-dpi working planes the ID card's two tests read (origin of each
// plane = first page pixel; rows of stride bytes with margins around the page).
struct CdcCardPlanes {
  int width, height;                 // working pixels a line, lines
  int stride;                        // bytes a mask line
  int resolution;                    // working pixels an inch
  const uint8_t *mask;               // the tested colour's mask
  uint8_t bit;                       // its bit in the mask
  const int *colEdge, *rowEdge;      // edge pixels a column, a row
  const int *colColour, *rowColour;  // mask pixels a column, a row
  int margin;                        // pixels the profile search reaches past its band
};
// The card sought, in working pixels.
struct CdcCardShape {
  int landscape;         // 1: the long side runs across
  int width, height;     // the card's size as it lies
  int borderX, borderY;  // border the page may hold beside it, across and down
};
// Where a test found the card (the whole plane when it did not).
struct CdcCardFound {
  int isCard;        // 1: found
  int x, y;          // top-left corner, working pixels
  int sizeX, sizeY;  // size, working pixels
};
int cdcCheckTaiwanIDCardFront(const CdcCardPlanes *planes, const CdcCardShape *shape, CdcCardFound *found);
int cdcCheckTaiwanIDCardRear(const CdcCardPlanes *planes, const CdcCardShape *shape, CdcCardFound *found);
}
