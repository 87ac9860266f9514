// Connected-component labelling (8-connected) into a reusable workspace: a
// label map with one 32-bit region number per pixel and the regions' records.
#pragma once
#include <cstdint>

// One region of a label map.
struct imgRegionRecord {
  int32_t label;                      // region number in the map
  int32_t left, top, right, bottom;   // bounding box, pixels, inclusive
  int32_t regionWidth, regionHeight;  // box size, pixels
  int32_t area;                       // pixels of the region
  int32_t firstX, firstY;             // its first pixel in row order (-1: none)
};

// Owned by the caller; all fields zero before the first use.
struct imgRegionLabels {
  imgRegionRecord *maskRecords;  // mask regions of imgLabelMaskRuns
  int32_t maskCount, maskCapacity;  // mask records used and room, counts
  imgRegionRecord *records;  // regions of imgLabelRegions; background regions of imgLabelMaskRuns
  int32_t count, capacity;   // records used and room, counts
  int32_t *labelMap;  // one label per pixel, rows `width` of the labelled image apart
  int32_t width, height;  // size the label map was made for
};

constexpr uint32_t IMG_LABEL_MASK_REGIONS = 0x1;
constexpr uint32_t IMG_LABEL_BACKGROUND = 0x50000000;  // any of these bits; also the base of background labels

long imgInitRegionLabels(imgRegionLabels *ws, int width, int height);
void imgFreeRegionLabels(imgRegionLabels *ws);
// Regions of pixels equal to value, numbered 1..count in raster order of
// their first pixels; records[k] describes region k.
long imgLabelRegions(const uint8_t *pixels, int width, int height, uint8_t value, imgRegionLabels *ws);
// Run-based labelling of mask pixels ((pixel & mask) != 0) into maskRecords
// (labels index + 1) and, on request, of background pixels into records
// (labels index + IMG_LABEL_BACKGROUND). After the call each region has one
// record, found by its label, which is the value its pixels hold.
long imgLabelMaskRuns(const uint8_t *pixels, int width, int height, uint32_t flags, uint8_t mask,
                      imgRegionLabels *ws);
