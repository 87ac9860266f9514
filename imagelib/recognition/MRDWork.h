// Records of the zone reader shared by its stages: character boxes, zone lines
// and the working record of one detection.
#pragma once
#include <cstdint>

#define MRD_ERR_NOT_FOUND (-4002)
#define MRD_LINE_CHARS 44

struct MRDCharBox {
  int32_t left, right, top, bottom;  // inclusive, strip coordinates
  double centreX, centreY;
  int32_t width, height;
  uint8_t narrow;  // kind byte of the two-line segmentation; 1 also marks a narrow box
  int32_t firstPartner, lastPartner;
  double regular;
  int32_t topOffset, bottomOffset;
};

struct MRDLine {
  MRDCharBox *boxes;  // one per strip column
  int32_t boxCount;   // cells of the matched template
  int32_t first, last;  // -1 while the line is not found
  char text[MRD_LINE_CHARS];
  MRDCharBox *ordered[MRD_LINE_CHARS];
};

struct MRDWork {
  MRDLine lines[3];
  int32_t formCode;
};

// Box fields that follow from the four edges.
inline void MRDSetBoxGeometry(MRDCharBox *b) {
  b->width = b->right - b->left + 1;
  b->height = b->bottom - b->top + 1;
  b->centreX = (b->left + b->right) * 0.5;
  b->centreY = (b->top + b->bottom) * 0.5;
}
