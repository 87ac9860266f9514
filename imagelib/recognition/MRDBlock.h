// The zone strip: line search, line preparation, template matching and the
// refinement of the character boxes; and the page stage that cuts the strip.
#pragma once
#include <cstdint>

#include "recognition/MRDWork.h"

#define MRD_STRIP_ROWS 200

// Pixel coordinate of a computed position, cut toward zero.
inline int32_t MRDTrunc(double v) { return static_cast<int32_t>(v); }

// Fills ink (255) into background runs shorter than twice charWidth between two
// ink pixels of a row; profile (height entries, may be null) counts ink per row.
void MRDBridgeRows(const uint8_t *bilevel, uint8_t *out, int32_t width, int32_t height, int32_t charWidth,
                   uint32_t *profile);

// Both strips are rewritten (straightened); the bank's mutex is not held by the caller. lineBoxes: left, right, top, bottom of lines 1 to 3.
// 0, ERR_LOWMEMORY or ERR_NOTSUPPORT.
int MRDBlockPreprocess(uint8_t *bilevel, uint8_t *gray, int32_t width, int32_t height, int32_t charWidth,
                       int32_t charHeight, MRDWork *work, int32_t lineBoxes[12], uint8_t threeLines);

// Evens the slant and spacing of the characters of two lines; 0 or ERR_LOWMEMORY (nothing changed).
int MRDCorrectShear(uint8_t *marker, uint8_t *gray, uint8_t *bilevel, int32_t width, int32_t height, int32_t top1,
                    int32_t bottom1, int32_t top2, int32_t bottom2);

// Pixel rows of the straightening: output row y of column x samples source row
// y - shift, or between two baselines; see MRDStraightenLines.
void MRDStraightenLines(uint8_t *bilevel, uint8_t *gray, int32_t width, int32_t height, const double *const *bases,
                        const double *centres, int32_t lineCount, bool inclusiveLast);

// Side of the page that holds the zone (0 top, 1 left, 2 bottom, 3 right), its
// skew in degrees and the character size, all as seen after turning the zone to
// the bottom.
struct MRDZoneSide {
  int32_t band;                   // 0 top, 1 left, 2 bottom, 3 right
  double skew;                    // degrees
  int32_t charWidth, charHeight;  // pixels
};
// Binarises gray into bilevel (ink 255), clears the page's centre unless
// threeLines, opens, erases specks and scores the four margin bands.
// 0, 1 when the page holds no object, or ERR_LOWMEMORY.
int MRDFindZoneSide(const uint8_t *gray, uint8_t *bilevel, int32_t width, int32_t height, uint8_t threeLines,
                    MRDZoneSide *side);

// The page stage (callers do not hold the bank's mutex: the document code is
// read with the networks): gray (mode 2) or colour (mode 4) page at 200 dpi. Hands out the
// strips, the straightened page and the boxes; 0 (also when nothing was found),
// ERR_LOWMEMORY or ERR_NOTSUPPORT. Handed-out images are released with FreeMemory.
struct MRDSourcePage {
  const uint8_t *image;   // first pixel
  int32_t width, height;  // pixels
  int32_t resolution;     // dpi (the page arrives at 200)
  int32_t mode;           // 2 gray, 4 RGB
};
// Where the page stage hands out its images and boxes.
struct MRDPreprocessOutput {
  uint8_t **bilevelStrip, **grayStrip;      // the zone strip, ink 255 / gray
  int32_t *stripWidth, *stripHeight;        // pixels
  uint8_t **straightened;                   // the straightened page
  int32_t *straightWidth, *straightHeight;  // pixels
  int32_t *lineBoxes;                       // 12 values: left, right, top, bottom of each line
};
int MRDPreprocessImage(const MRDSourcePage &page, uint8_t threeLines, MRDWork *work, const MRDPreprocessOutput &out);
// Releases the three line arrays of work.
void MRDReleaseLines(MRDWork *work);
