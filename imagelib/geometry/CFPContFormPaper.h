// Continuous form paper: a fan-fold band delivered in strips, per scan side,
// cut into sheets at the perforation (tractor holes, paper bottom, quiet row).
#pragma once
#include <cstdint>

// Page parameters of the worker, lengths in lines of the vertical resolution.
struct CFPInfo {
  int32_t nSide;            // 0 front, 1 rear
  int32_t nIsFinished;      // 1 at the band's last strip
  int32_t nPaperLength;     // sheet length, lines
  int32_t nHolesNum;        // tractor holes a sheet, a count (5..50 turns hole detection on)
  int32_t nOverlappedT;     // lines kept above a sheet (0..one inch)
  int32_t nOverlappedB;     // lines kept below a sheet (0..one inch)
  int32_t nDoCrop;          // 1: sheets cropped to the paper's width
  int32_t nDisableCutting;  // 1: cutting disabled in the cut-row search
};
static_assert(sizeof(CFPInfo) == 32, "CFPInfo layout");

// One strip of the form as the scanner delivers it.
struct CFPStrip {
  const uint8_t *src;  // first line of the strip
  long depth;     // bits a channel: 8
  long channels;  // bytes a pixel: 1, 3 or 4
  long seq;       // channel sequence code
  long width;     // pixels
  long height;    // lines; 0 with nIsFinished ends the form
  long stride;    // bytes a line
  long resX;      // dpi
  long resY;      // dpi
};

extern "C" {

// Worker results: 1 no error (with or without a page), -2 bad value, -4 unsupported mode, -9 no memory.
// pDes must hold desCapacity bytes (a page that would not fit is cut at its height).
long PMCFPContFormPaper(const CFPInfo *pInfo, const CFPStrip *strip, long nColorSeqDes, long *pnDoGetDesImage,
                        uint8_t **pDes, uint64_t desCapacity, long *pnDesWidth, long *pnDesHeight,
                        long *pnDesWidthStep);
long PMCFPReset(long side);
long PMCFPCheckImage(long side);

// Measurements on 8-bit bands (1 or -2; -9 when a work profile cannot be allocated).
long cfpPositionHistogram(const uint8_t *img, long depth, long channels, long seq, long width, long rows,
                          long stride, int32_t *colProfile, int32_t *rowProfile);
long cfpGetPosition(const int32_t *profile, long n, long w, long threshold, long minExtent, long *found, long *start,
                    long *end);
long cfpSeekHolePos(const int32_t *profile, long n, long holes, long threshold, long minHeight, long maxHeight,
                    long *found, long *position, long *size);
}  // extern "C"

// A part of a band that a histogram reads.
struct CFPImageView {
  const uint8_t *data;  // first pixel
  long depth;     // bits a channel (8)
  long channels;  // bytes a pixel: 1, 3 or 4
  long seq;       // channel sequence code
  long width;     // pixels
  long rows;      // lines
  long stride;    // bytes a line
};

// Tractor-hole runs of a strip beside the paper edge.
struct CFPHoleScan {
  long direction;       // 1 from the left edge inwards, -1 from the right
  long scanLength;      // pixels scanned past the paper edge
  long paperThreshold;  // luminance at or above which a pixel is paper
  long holeThreshold;   // luminance below which a pixel may be a hole
  long tolerance;       // largest channel distance from the luminance of a hole pixel
  long minRun;          // shortest hole run, pixels
  long maxRun;          // run length (pixels) from which a run is no hole
};

// Edge pixels of a band inside the paper.
struct CFPEdgeScan {
  long paperThreshold;  // luminance at or above which a pixel is paper
  long margin;          // pixels kept clear inside each paper edge
  long distance;        // pixels between a pixel and the neighbours it is compared with
  long lumThreshold;    // luminance step that makes an edge
  long chThreshold;     // channel step that makes an edge
};

// Adds each row's longest hole run to rowProfile (1 or -2).
long cfpHolesHistogram(const CFPImageView &strip, const CFPHoleScan &scan, int32_t *rowProfile);
// Adds each row's count of edge pixels to rowProfile (1 or -2).
long cfpEdgeHistogram(const CFPImageView &band, const CFPEdgeScan &scan, int32_t *rowProfile);

// Luminance of a pixel: the byte, or (R + 2 G + B) / 4 through the channel offsets.
struct CFPPixels {
  int channels = 1;               // bytes a pixel
  int32_t off[4] = {0, 0, 0, 0};  // byte offsets of R, G, B in a pixel
  bool init(long ch, long seq);
  int lum(const uint8_t *p) const {
    return channels == 1 ? p[0] : (p[off[0]] + p[off[2]] + 2 * p[off[1]]) / 4;
  }
};

namespace cfp {

// The buffered band from the data start.
struct Band {
  const uint8_t *data;  // first line of the band
  long channels;        // bytes a pixel: 1, 3 or 4
  long seq;             // channel sequence code
  long width;           // pixels
  long stride;          // bytes a line
  long lines;           // lines in the band
  long resY, resX;      // dpi
};

// trunc(inches x resolution + 0.5)
inline long Dist(double inches, long res) { return static_cast<long>(inches * res + 0.5); }

// Paper rows over the full width: start and end of the paper (top and bottom).
long PaperRows(const Band &b, long *found, long *start, long *end);
// Left edge and width of the paper; found 0 keeps the full width.
long PaperColumns(const Band &b, long paperLength, long *found, long *cropStart, long *cropWidth);
// Cut position from the tractor holes between the crop edges; found 0 when none.
long HolePosition(const Band &b, long paperLength, long holes, long cropStart, long cropEnd, long *found,
                  long *position, long *size, bool *holesOff);
// Quiet row of the window [s, e) between the crop edges.
long CutRow(const Band &b, long s, long e, long paperEnd, long cropStart, long cropEnd, bool disableCutting,
            long *cut);

}  // namespace cfp
