// Multi-document detection: background marking and closing of the reduced
// page, least-squares side fits and the per-document edge partition. All
// functions work on caller buffers and keep no state between calls.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

// Levels the marking found: the threshold handed to the boundary following
// and, on a gray bed, the background band the raw-page edge tests use.
struct MCDMarkLevels {
  int threshold;     // gray level
  int upper, lower;  // band around the gray bed's level (written on a gray bed only)
};
// Mark image: (width + 2) x (height + 2) bytes with a zero frame; 0 background,
// 255 document. Returns 0, or 1 when no background level is found (nothing written).
int MCDMarkBackground(const uint8_t *gray_image, long width, long height, uint8_t *Mark_background_image, int mark_mode,
                      const NIDATA *pNi, MCDMarkLevels *levels);

// Four-neighbour dilation and horizontal-pair erosion of a framed mark image
// (src and dst distinct, width x height each). Both return 0.
int MCDDilation(const uint8_t *src, long width, long height, uint8_t *dst);
int MCDErosion(const uint8_t *src, long width, long height, uint8_t *dst);

// Line y = m x + b through the sampled points of one side (n is clamped to
// 0..30); slope 1000 marks the vertical line x = b. May move the end points.
double MCDLeastSquare(const int *vec_x, const int *vec_y, int n, double *b, double *error, int *pt_start_x,
                      int *pt_start_y, int *pt_end_x, int *pt_end_y);

// One edge-partition call: the label image of the traced documents, the raw
// page, document serial_num's slots in the per-document lists (read and
// written) and the run's settings.
struct MCDEdgeRequest {
  const uint8_t *label_image;                                // label plane of the test area, one byte a pixel
  long label_width, label_height;                            // pixels
  int *max_x, *max_y, *min_x, *min_y;                        // per-document box, raw-page pixels
  double ScaleRatio_X, ScaleRatio_Y;                         // raw-page pixels per label pixel
  double left_reduce, up_reduce, right_reduce, down_reduce;  // test-area margins cut off, label pixels
  int serial_num;                                            // the document's index into the lists
  const int *area_color;                                     // per-document label value
  double *theta_final;                                       // per-document angle, radians
  double *point_x, *point_y;                                 // four corners a document, raw-page pixels
  int *str_x, *str_y, *end_x, *end_y;                        // per-document crop box in the straightened frame, pixels
  double *slope, *intercept;                                 // four side lines of the document
  int option;                                                // the run's option
  uint16_t resolution_X, resolution_Y;                       // of the raw page, dpi
  const uint8_t *raw_image;                                  // the raw gray page
  long raw_width, raw_height;                                // pixels
  uint8_t background_in;                                     // the caller's background setting
  uint8_t flag_doc_mode;                                     // 0 several documents, 1 or 2 one document
  int mark_mode;                                             // the marking's bed kind
  int background_level;                                      // the marking's threshold, gray level
  int IsIDCard;                                              // 1 for an ID card
  int backgroundColor;                     // the record's input background level: 200 or more a white lid
  int Diff_gradient_upper, Diff_gradient;  // the marking's background band, gray levels
  int flag_min_contour;                    // 1 when the document was the smallest contour kept
};

// One traced document to angle, corners and crop box. Returns 0, or -1 when an
// edge point cannot be found (crop box -1000/-1000/-10000/-10000).
int MCDDetectEdgePartition(const MCDEdgeRequest &a);

// Selectors of the angle decision.
int MCDSelectOfThree(int a, int b, int c, int d);
int MCDExtremeOfThree(int a, int b, int c, int ignored, int mode);

// Release a library buffer and clear the pointer; both return 0.
int MCDFreeAndClear(void *ppBuffer);
int MCDReleaseBuffer(void *ppBuffer);
// qsort comparators: doubles ascending, 32-bit ints descending.
int MCDCompareDouble(const void *a, const void *b);
int MCDCompareIntDescending(const void *a, const void *b);

// Every document of a closed mark image, traced, filtered and measured by the
// edge partition. Lists are allocated here when the caller's pointer is empty.
// Returns 0 with documents, 1 without (lists empty), 2 when memory runs out.
#define MCD_BOUNDARY_PARAMS                                                                                         \
  const uint8_t *Erosion_image, int label_width, int label_height, int **max_x, int **max_y, int **min_x,           \
      double ScaleRatio_X, double ScaleRatio_Y, double left_reduce, double up_reduce, double right_reduce,          \
      double down_reduce, double between_two_doc_dist_mm, double Ratio300_X, int **min_y, uint8_t *label_image,     \
      void *unused17, void *unused18, double **point_x, double **point_y, int *area_num, int **str_x, int **str_y, \
      int **end_x, int **end_y, double **theta, double **slope, double **intercept, int **area_color,              \
      int IsAutoCrop, int option, int resolution_X, int resolution_Y, const uint8_t *raw_image, long raw_width,    \
      long raw_height, uint64_t *memory_size, uint64_t *max_memory_size, int64_t reserved, int background_in,     \
      uint8_t IsSingleDoc, const uint8_t *scale_image, long scale_Width, long scale_Height, int AdjCrop_Top,        \
      int AdjCrop_Bottom, int AdjCrop_Left, int AdjCrop_Right, int mark_mode, int background_level, int IsIDCard, \
      const NIDATA *pNi, int Diff_gradient_upper, int Diff_gradient, int IsWhiteBackground, int flag_min_contour,  \
      double Ratio300_Y
int MCDBoundaryFollowingAlgorithm(MCD_BOUNDARY_PARAMS);
int MCDBoundaryFollowingAlgorithm_ForWhiteBackground(MCD_BOUNDARY_PARAMS);
