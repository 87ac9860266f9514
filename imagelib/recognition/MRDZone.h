// Zone location in the 200-row strip: row profile and its peaks, line
// templates of the three zone formats, pitch estimation and template matching.
#pragma once
#include <cstdint>

#include "recognition/MRDWork.h"

#define MRD_MARK 128
#define MRD_FAMILY_44 88
#define MRD_FAMILY_36 72
#define MRD_FAMILY_30 60
#define MRD_TEMPLATES (MRD_FAMILY_44 + MRD_FAMILY_36 + MRD_FAMILY_30)

struct MRDEdge {
  int32_t position;  // pixels from the template's start
  int32_t unused;    // always 0
};

struct MRDLineTemplate {
  int32_t *edges;  // edgeCount positions
  MRDEdge *edgeRecords;  // the edges again as records; filled, read only by the tests
  int32_t edgeCount;  // cells + 21
  int32_t *centres;   // cellCount positions
  MRDEdge *centreRecords;  // the centres again as records; filled, not read
  int32_t cellCount;       // character cells of the line
  int32_t span;   // line width + 20
  int32_t pitch;  // line width / cells
};

struct MRDTemplateSet {
  int32_t familyCount[3];  // 88, 72, 60
  MRDLineTemplate templates[MRD_TEMPLATES];  // the three families one after another
};

// Document kinds read from the first cell of line 1.
#define MRD_KIND_PASSPORT 1
#define MRD_KIND_VISA 2
#define MRD_KIND_CARD 3

void MRDSmoothProfile(uint32_t *profile, uint32_t *scratch, int32_t passes, int32_t length);
// peaks holds length entries; returns through count.
void MRDFindProfilePeaks(const uint32_t *profile, int32_t length, uint32_t *peaks, int32_t *count);
// 0 or ERR_LOWMEMORY (what was allocated is released).
int MRDBuildTemplates(MRDTemplateSet *set);
void MRDFreeTemplates(MRDTemplateSet *set);
// Rows below 0 are skipped. Always 0.
int MRDEstimatePitch(const uint8_t *marker, int32_t width, int32_t height, int32_t row1, int32_t row2,
                     int32_t row3, int32_t *pitch);
// Reads the cell with the letter networks; P, V and A/C/I set the kind, anything
// else leaves it. Nothing is read while the database is not loaded.
void MRDReadDocumentCode(const uint8_t *gray, int32_t width, int32_t height, int32_t left, int32_t top,
                         int32_t right, int32_t bottom, uint8_t *kind);
// 0 or ERR_NOTSUPPORT. Lines in use get their boxes in work.
// The zone's images, one byte a pixel, width x height: the column marks
// (MRD_MARK on an empty column of a line) and the gray strip.
struct MRDZoneImages {
  const uint8_t *marker;  // column marks
  const uint8_t *gray;    // gray strip, levels 0-255
  int32_t width, height;  // pixels
};
// Rows of the (up to) three text lines: their centres and their ink bands, inclusive.
struct MRDZoneLines {
  int32_t centre[3];  // rows, pixels
  int32_t top[3];     // rows, pixels
  int32_t bottom[3];  // rows, pixels
};
// knownKind: the document code read earlier (0 none); hint: column where the
// first cell was seen, -1 when unknown.
int MRDMatchTemplates(const MRDZoneImages &images, const MRDZoneLines &lines, const MRDTemplateSet &set, MRDWork *work,
                      uint8_t threeLines, uint8_t knownKind, int32_t hint);
