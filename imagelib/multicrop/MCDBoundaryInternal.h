// Steps of the boundary following that tests drive one by one.
#pragma once
#include <cstdint>

// Accepted areas of one trace run: labels 1..count in order, with start points.
struct McdAreas {
  int count = 0;                                              // areas accepted, a count (at most 256)
  int label[256] = {}, start_x[256] = {}, start_y[256] = {};  // label value and trace start point, label pixels
};

// Minimum boundary length in tracing steps.
int mcdMinContourLength(int IsSingleDoc, int option, int backgroundColor, uint16_t resolution_X,
                        double ScaleRatio_X, int flag_min_contour, bool white);

// Start-point scan and clockwise 8-neighbour traces into label_image (filled
// with 255 first). contour: (w + h) x 12 + 10 entries. A trace inside the box
// of one accepted before it is no area; of more areas than labels (254) the
// longest are kept, in their order. Returns the steps traced in all (the
// scan's work).
long mcdTraceAreas(const uint8_t *erosion, long w, long h, int minLength, uint8_t *label_image, int32_t *contour,
                   McdAreas *areas);

// Box of every accepted area (bounds inclusive, label coordinates); clears
// label pixels of no area. flag2 has areas.count entries, zero at entry.
void mcdAreaBoxes(uint8_t *label_image, long w, long h, const McdAreas &areas, int *min_x, int *min_y, int *max_x,
                  int *max_y, int *flag2);

// Box a lies in box b with one pixel of slack (bounds inclusive).
inline bool mcdBoxInside(int ax0, int ay0, int ax1, int ay1, int bx0, int by0, int bx1, int by1) {
  return ax1 <= bx1 + 1 && ay1 <= by1 + 1 && ax0 >= bx0 - 1 && ay0 >= by0 - 1;
}

// The per-document lists of one call, owned by the caller's pointers.
struct McdLists {
  int **max_x, **max_y, **min_x, **min_y;  // per-document box, pixels
  int **area_color;                        // per-document label value
  double **theta;                          // per-document angle, radians
  double **slope, **intercept;             // four side lines a document, pixels
  double **point_x, **point_y;             // four corners a document, pixels
  int **str_x, **str_y, **end_x, **end_y;  // per-document crop box in the straightened frame, pixels
  int *flag2 = nullptr;                    // per-box mark of the tracing
  int n = 0;                               // documents in the lists

  void releaseAll();
  // Before the edge partition: boxes and labels move.
  void removeBox(int i);
  // From the edge partition on: crop boxes, boxes, corners and angles move;
  // slope, intercept and labels keep their order.
  void removeDoc(int i);
};

// First containment pass (label boxes), before the edge partition.
void mcdDropContainedBoxes(McdLists &l);
// Documents the edge partition could not measure (end before start).
void mcdDropFailedDocs(McdLists &l);
// Second containment pass (crop boxes).
void mcdDropContainedCropBoxes(McdLists &l);
