// Multi-document detection: background marking and closing of the reduced
// page, least-squares side fits and the per-document edge partition. All
// functions work on caller buffers and keep no state between calls.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"
#include "multicrop/MCDLidModel.h"

// A dark bed's noise reaches this far above its mean level, gray levels: the
// marking takes the bed's level this far above the mean the edges' dark side
// gives (a mark at the mean joins half the bed to the documents), and the last
// edge phase tests at least this far above the marking's level.
constexpr int kMCDDarkBedNoiseLevels = 6;

// A gray bed's marking takes the bed's level from the dark side of document
// edges darker than this, gray level: it finds no lid above it.
constexpr int kMCDGrayBedTop = 130;
// The middle gray: mark mode 1 moves the bed's level toward it, and a pale
// lid, which the gray bed's marking cannot find, is worked at it.
constexpr int kMCDMidGray = 128;

// Levels the marking found: the threshold handed to the boundary following
// and, on a gray bed, the background band the raw-page edge tests use.
struct MCDMarkLevels {
  int threshold;     // gray level
  int upper, lower;  // band around the gray bed's level (written on a gray bed only)
};
// Mark image: (width + 2) x (height + 2) bytes with a zero frame; 0 background,
// 255 document. Returns 0, or 1 when no background level is found (nothing written).
// lid: the page's lid model (the run's, measured once on the working page);
// NULL for a test area that is its own page (its edge band measured here).
int MCDMarkBackground(const uint8_t *gray_image, long width, long height, uint8_t *Mark_background_image, int mark_mode,
                      const NIDATA *pNi, MCDMarkLevels *levels, const MCDLidModel *lid);

// Four-neighbour dilation and horizontal-pair erosion of a framed mark image
// (src and dst distinct, width x height each). Both return 0.
int MCDDilation(const uint8_t *src, long width, long height, uint8_t *dst);
int MCDErosion(const uint8_t *src, long width, long height, uint8_t *dst);

// Splits documents that touch in a framed mark image (width x height, 0 lid,
// 255 document): an area with two or more cores (8-connected stretches over
// neckRadiusPx pixels from the lid around it, each of minCorePixels pixels or
// more) is cut where the cores' nearest shares meet. Returns the pixels cleared.
int MCDSplitTouching(uint8_t *mark, long width, long height, int neckRadiusPx, long minCorePixels);

// Splits documents that lie side by side in a framed mark image: an area whose
// outline has two pockets at least minDepthPx deep (the concave corners where
// two rectangles meet) is cut along the line between their deepest points when
// both parts then fill their convex hulls (each of minPartPixels or more).
// A few cuts an area are tried, deepest pockets first; an area not parted by
// them stays whole. Returns the areas cut; work, when given, what it took.
struct MCDSplitJoinedWork {
  long trials = 0;              // cuts tried, all areas
  uint64_t pixelsWalked = 0;    // area pixels the tried cuts walked, pixels
};
int MCDSplitJoined(uint8_t *mark, long width, long height, int minDepthPx, long minPartPixels,
                   MCDSplitJoinedWork *work = nullptr);

// Line y = m x + b through the sampled points of one side (n is clamped to
// 0..30); slope 1000 marks the vertical line x = b. May move the end points.
double MCDLeastSquare(const int *vec_x, const int *vec_y, int n, double *b, double *error, int *pt_start_x,
                      int *pt_start_y, int *pt_end_x, int *pt_end_y);

// Label plane of the traced documents (the closed test area).
struct MCDEdgeLabels {
  const uint8_t *image;   // one byte a pixel, the label value of the document under it
  long width, height;     // pixels
  const int *area_color;  // per-document label value
};

// Where the label plane lies in the raw page.
struct MCDEdgeTestArea {
  double ScaleRatio_X, ScaleRatio_Y;                         // raw-page pixels per label pixel
  double left_reduce, up_reduce, right_reduce, down_reduce;  // margins cut off the test area, label pixels
};

// The raw gray page the edges are measured on.
struct MCDEdgeRawPage {
  const uint8_t *image;                 // one byte a pixel
  long width, height;                   // pixels
  uint16_t resolution_X, resolution_Y;  // dpi
};

// Per-document box lists, read and written at the document's slot.
struct MCDEdgeBoxLists {
  int *max_x, *max_y, *min_x, *min_y;  // box of the document, raw-page pixels
};

// Per-document crop box lists, written at the document's slot.
struct MCDEdgeCropLists {
  int *str_x, *str_y, *end_x, *end_y;  // crop box in the straightened frame, pixels
};

// Per-document angle, corner and side-line lists, written at the document's slot.
struct MCDEdgeShapeLists {
  double *theta_final;        // angle a document, radians
  double *point_x, *point_y;  // four corners a document, raw-page pixels
  double *slope, *intercept;  // four side lines a document (slope 1000 a vertical line), pixels
};

// The run's settings the partition branches on.
struct MCDEdgeRunSettings {
  int option;             // the run's option (20 selects the bed-aware roads)
  uint8_t background_in;  // the caller's background setting, gray level
  uint8_t flag_doc_mode;  // 0 several documents, 1 or 2 one document
  int IsIDCard;           // 1 for an ID card
  int flag_min_contour;   // 1 when the document was the smallest contour kept
};

// What the background marking found about the bed.
struct MCDEdgeMarking {
  int mark_mode;                           // the marking's bed kind
  int background_level;                    // the marking's threshold, gray level
  int backgroundColor;                     // the record's input background level: 200 or more a white lid
  int Diff_gradient_upper, Diff_gradient;  // the marking's background band, gray levels
};

// One edge-partition call: the label image of the traced documents, the raw
// page, document serial_num's slots in the per-document lists (read and
// written) and the run's settings.
struct MCDEdgeRequest {
  MCDEdgeLabels labels;     // label plane and label values
  MCDEdgeTestArea area;     // test area within the raw page
  MCDEdgeRawPage raw;       // the raw page
  int serial_num;           // the document's index into the lists
  MCDEdgeBoxLists box;      // box lists
  MCDEdgeCropLists crop;    // crop box lists
  MCDEdgeShapeLists shape;  // angle, corner and line lists
  MCDEdgeRunSettings run;   // the run's settings
  MCDEdgeMarking marking;   // the marking's findings
};

// The crop box of a document whose edge points cannot be found: this start
// and end on both axes, an empty box off the page.
constexpr int kMCDNoBoxStart = -1000;  // pixels
constexpr int kMCDNoBoxEnd = -10000;   // pixels
// Whether the crop box that starts at str_x was measured (is not that box).
inline bool MCDCropBoxMeasured(int str_x) { return str_x != kMCDNoBoxStart; }

// One traced document to angle, corners and crop box. Returns 0, or -1 when an
// edge point cannot be found (the crop box kMCDNoBoxStart..kMCDNoBoxEnd).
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

// One boundary-following call: the closed mark image and its label plane,
// the working and the 100-dpi page, the run's settings, and the
// per-document lists the call fills.
// The closed mark image the tracing follows and the label plane it writes.
struct MCDBoundaryLabels {
  const uint8_t *Erosion_image;   // closed mark image, label_width x label_height
  int label_width, label_height;  // pixels
  uint8_t *label_image;           // label plane the tracing writes, same size
};

// The working gray page the documents are measured on.
struct MCDBoundaryRaw {
  const uint8_t *raw_image;        // one byte a pixel
  long raw_width, raw_height;      // pixels
  int resolution_X, resolution_Y;  // dpi
};

// The 100-dpi page the border-strip test reads (may be absent).
struct MCDBoundaryScaled {
  const uint8_t *scale_image;      // one byte a pixel, or NULL
  long scale_Width, scale_Height;  // pixels
};

// What the run is for and how it decides.
struct MCDBoundaryRun {
  int option;                      // the run's option (20 selects the bed-aware roads)
  int background_in;               // the caller's background setting, gray level
  uint8_t IsSingleDoc;             // 1: the page holds one document
  int IsIDCard;                    // 1 for an ID card
  int flag_min_contour;            // 1: the smallest contour length is kept
  double between_two_doc_dist_mm;  // least gap between two documents, mm; 0 turns the merge of halves off
  const NIDATA *pNi;               // the run's record (input background level)
};

// A white-lid page scaled down to 300 dpi.
struct MCDBoundaryScaling {
  int IsWhiteBackground;  // 1: the white-lid page was scaled down
};

// The caller's crop adjustments.
struct MCDBoundaryAdjust {
  int AdjCrop_Top, AdjCrop_Bottom, AdjCrop_Left, AdjCrop_Right;  // working pixels added at each side
};

// What the background marking found about the bed.
struct MCDBoundaryMarking {
  int mark_mode;                           // the marking's bed kind
  int background_level;                    // the marking's threshold, gray level
  int Diff_gradient_upper, Diff_gradient;  // the marking's background band, gray levels
};

// Working memory counters (may be NULL).
struct MCDBoundaryMemory {
  uint64_t *memory_size, *max_memory_size;  // bytes
};

// Per-document lists, allocated here when the caller's pointer is empty, and their count.
struct MCDBoundaryLists {
  int **max_x, **max_y, **min_x, **min_y;  // box of each document, working-page pixels
  int **area_color;                        // label value of each document
  int **str_x, **str_y, **end_x, **end_y;  // crop box in the straightened frame, pixels
  double **point_x, **point_y;             // four corners a document, pixels
  double **theta;                          // angle a document, radians
  double **slope, **intercept;             // four side lines a document, pixels
  int *area_num;                           // documents found
};

// One boundary-following call, by concern.
struct MCDBoundaryRequest {
  MCDBoundaryLabels labels;    // marks and label plane
  MCDBoundaryRaw raw;          // the working page
  MCDBoundaryScaled scaled;    // the 100-dpi page
  MCDEdgeTestArea area;        // the test area within the working page
  MCDBoundaryRun run;          // the run's settings
  MCDBoundaryScaling scaling;  // a scaled white-lid page
  MCDBoundaryAdjust adjust;    // crop adjustments
  MCDBoundaryMarking marking;  // the marking's findings
  MCDBoundaryMemory memory;    // working memory counters
  MCDBoundaryLists lists;      // per-document lists
};

// Every document of a closed mark image, traced, filtered and measured by the
// edge partition. Returns 0 with documents, 1 without (lists empty), 2 when
// memory runs out.
int MCDBoundaryFollowingAlgorithm(const MCDBoundaryRequest &r);
int MCDBoundaryFollowingAlgorithm_ForWhiteBackground(const MCDBoundaryRequest &r);
