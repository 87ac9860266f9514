// Steps of the boundary following that tests drive one by one.
#pragma once
#include <cstdint>

// Accepted areas of one trace run: labels 1..count in order, with start points.
struct McdAreas {
  int count = 0;
  int label[256] = {}, start_x[256] = {}, start_y[256] = {};
};

// Minimum boundary length in tracing steps.
int mcdMinContourLength(int IsSingleDoc, int option, int backgroundColor, uint16_t resolution_X,
                        double ScaleRatio_X, int flag_min_contour, bool white);

// Start-point scan and clockwise 8-neighbour traces into label_image (filled
// with 255 first). contour: (w + h) x 12 + 10 entries. white: the extent rule
// of light beds.
void mcdTraceAreas(const uint8_t *erosion, long w, long h, int minLength, bool white, uint8_t *label_image,
                   int32_t *contour, McdAreas *areas);

// Box of every accepted area (bounds inclusive, label coordinates); clears
// label pixels of no area. flag2 has areas.count entries, zero at entry.
void mcdAreaBoxes(uint8_t *label_image, long w, long h, const McdAreas &areas, int *min_x, int *min_y, int *max_x,
                  int *max_y, int *flag2);
