// Second dynamic-threshold mode (OutImage.BW.Mode 10) and its steps. The page
// is handled at three resolutions inside one work block: the work page with
// margins, the reduced page (factor s) and a half-resolution grid of it.
#pragma once
#include <array>
#include <cstdint>

#include "core/Pixmend.h"
#include "threshold/DTThreshold.h"

namespace dt {

// Indices of the eight neighbours of cell i in a plane `stride` cells wide,
// the row above first.
inline std::array<int64_t, 8> NeighbourIndices(int64_t i, int64_t stride) {
  static constexpr int64_t kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  static constexpr int64_t kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  std::array<int64_t, 8> nb{};
  for (int k = 0; k < 8; ++k) nb[k] = i + kDy[k] * stride + kDx[k];
  return nb;
}

long DoVistrel2(uint8_t *pDes, const uint8_t *pSrc, NIDATA *pNi, long lines, long *pStatus, long mode);

// Test hooks: the running-sum area of the large-page plan on any page, and a
// cap on the rows of one strip (0: none).
struct Vistrel2Hooks {
  bool smallSums = false;    // flag: the large-page plan's running-sum area on any page
  int64_t maxStripRows = 0;  // rows a strip at most (0: none)
  bool noLabelling = false;  // withdraw the labelling grant
  int *labelled = nullptr;   // set to 1 when the labelling made the region map
};
long DoVistrel2Hooked(uint8_t *pDes, const uint8_t *pSrc, NIDATA *pNi, long *pStatus, long mode,
                      const Vistrel2Hooks &hooks);

// Resolution row: window N, margin m, reduction s.
struct V2Geometry {
  int N, m, s;  // window, pixels; margin, pixels; reduction factor
};
V2Geometry Vistrel2Geometry(uint16_t xres);

// ---- Reduction: pBuffer rows (stride InImage.Pixel) and pThumbnail rows (b) --
// Both start at their row e; rem is W - k (b - 2e). Channel c 0..3.
void ReduceGray2(uint8_t *buf, const uint8_t *src, uint8_t *thumb, int64_t b, int64_t hgt, int64_t W, int e,
                 const NIDATA *ni, int c, int64_t rem);
void ReduceGray3(uint8_t *buf, const uint8_t *src, uint8_t *thumb, int64_t b, int64_t hgt, int64_t W, int e,
                 const NIDATA *ni, int c, int64_t rem);
void ReduceGray4(uint8_t *buf, const uint8_t *src, uint8_t *thumb, int64_t b, int64_t hgt, int64_t W, int e,
                 const NIDATA *ni, int c, int64_t rem);
void ReduceGray6(uint8_t *buf, const uint8_t *src, uint8_t *thumb, int64_t b, int64_t hgt, int64_t W, int e,
                 const NIDATA *ni, int c, int64_t rem);
// Factor 1: identical rows in both (b = InImage.Pixel).
void ReduceGray1(uint8_t *buf, const uint8_t *src, uint8_t *thumb, int64_t hgt, int64_t W, int e, const NIDATA *ni,
                 int c);

// Gray copies, page histogram and levels; returns 0x80000000. May raise
// ctx.ContrastStep by 5 (colour page read through one channel).
struct ThumbnailPages {
  uint8_t *buffer;     // work page, InImage.Pixel bytes a row, margin e
  uint8_t *thumbnail;  // reduced page, margin e
  int e;               // margin, pixels
  int k;               // reduction factor
};
// What the page histogram gave besides the level lists.
struct ThumbnailLevels {
  uint8_t grayThreshold = 0;  // mean of the counted samples, then the levels' threshold
  uint32_t counted = 0;       // samples counted
  uint8_t absBlack = 0;       // darkest level taken as black
};
// cnt slots of peakList and levelList are filled.
uint32_t BuildThumbnail(const ThumbnailPages &pages, const uint8_t *src, NIDATA *ni, int *peakList, int *levelList,
                        int cnt, const Rect *rc, ThumbnailLevels *levels, Context &ctx);

// ---- Edge maps and class map ------------------------------------------------
struct EdgeStageIn {
  const uint8_t *P;  // pThumbnail
  uint8_t *E;        // pEdge33, 2 * T1 bytes
  uint8_t *F;        // pGrayOut, at least 2 * tw * th bytes
  int64_t tw, th;    // reduced page with its margins: pixels, rows
  int64_t L, T, R, B;  // reduced paper rectangle
  int c0;              // ContrastStep of the entry
  const int *levelList;  // the gray levels the histogram walk found
};
struct EdgeStageOut {
  uint8_t t33 = 0, t55 = 0;      // 3 x 3 and 5 x 5 edge thresholds, levels
  int t33base = 0, t55base = 0;  // their bases from the histograms, levels
  bool direct = false;  // method switched to 0x80000001
};
EdgeStageOut EdgeStage(const EdgeStageIn &in);
// Class map over E8 in C (rows T..B-1, columns L..R-1) with the isolated edge
// pixel cleanup.
void ClassMap(uint8_t *C, const uint8_t *F8, const uint8_t *P, int64_t tw, int64_t L, int64_t T, int64_t R, int64_t B,
              uint8_t t33, uint8_t t55);
// The page goes the direct way (method 0x80000001) with these levels.
bool DirectMethod(int t33base, const int *levelList);
// Threshold base from a 256-bin histogram (3 x 3: ratio 0.006 / 0.0003 of N;
// 5 x 5: 0.1 / 0.005 of the peak). H is smoothed in place.
int EdgeThresholdBase(uint32_t *H, uint32_t N, uint32_t S, bool fiveByFive);

// ---- Half-resolution planes ---------------------------------------------------
// The reduced page as the half-resolution steps read it.
struct ReducedPage {
  const uint8_t *thumbnail;  // the reduced page, one byte a pixel
  int64_t b;  // bytes a row
  int k;      // reduction factor
  int e;      // margin, pixels
};
void SeparateBackground(uint8_t *gray, uint8_t *level, const ReducedPage &reduced, const NIDATA *ni,
                        const int *peakList, const int *levelList, uint8_t absBlack, const Context &ctx);
void RefineLevelPlane(uint8_t *A, uint8_t *S, int64_t n, int64_t rows);
void MarkEdgeNeighbours(uint8_t *E, uint8_t *S, int64_t b, int64_t d);

// FlatColor: 0, or ERR_LOWMEMORY when the flood stack cannot be had.
struct FlatRect {
  int64_t x0, y0;  // first column and row, half-resolution cells
  int64_t x1, y1;  // right column and bottom row, half-resolution cells
};
// Layout of the reduced page's edge map, which the region map shares.
struct FlatGrid {
  int64_t b;  // bytes a row
  int64_t d;  // rows
  int e;      // margin, pixels
};
long FlatColor(uint8_t *pFlat, uint8_t *pGrayOut, uint8_t *pRegion, const uint8_t *pEdge33, uint8_t background,
               FlatRect rc, const FlatGrid &grid, const int *levelList, const Context &ctx);

// One flat region's statistics, as the measuring flood collects them.
struct FlatStats {
  uint32_t Nb = 0, Sb = 0, Ne = 0, Se = 0;  // cells off an edge and on one: counts and gray sums
  uint32_t H[258] = {0};                    // gray histogram of the edge cells, counts
  int Lmin = 255;                           // least scratch value of the inner cells, a level
};
// Level K chosen from a region's statistics (before the clamp to a new level).
int FlatRegionLevel(const FlatStats &st, int T, int L0);
// Final level L from K, the seed level G, Nb and the quarter area Q.
int FlatNewLevel(int K, int G, uint32_t Nb, uint32_t Q);
// The planes a flat-region flood walks: cellsPerRow x rows cells of the half-resolution
// planes and the edge map of the reduced page.
struct FlatPlanes {
  uint8_t *scratch;     // visit marks; cells of 128 and 255 stop a flood
  const uint8_t *gray;  // gray plane
  const uint8_t *edge;  // 3 x 3 edge map of the reduced page; 77 marks an edge
  uint8_t *level;       // level plane, written with the seed level
  int64_t cellsPerRow;  // cells a row of the planes
  int64_t rows;         // rows of the planes
  int64_t edgePitch;    // bytes a row of the edge map
  int edgeMarginPx;     // margin of the edge map, pixels
  uint32_t *stack;      // room for cellsPerRow * rows cell indices
};
// The floods from cell (x, y) inside rc: statistics into *st, seed level G.
void MeasureFlatRegion(const FlatPlanes &planes, int64_t x, int64_t y, int G, const FlatRect &rc, FlatStats *st);
void RelevelFlatRegion(uint8_t *level, int64_t n, int64_t x, int64_t y, int L, int G, const FlatRect &rc,
                       uint32_t *stack);

// ---- Region labelling (labelling memory granted) -----------------------------
struct LabelAreas {
  int32_t *blood = nullptr;  // two labels a cell: text, blank
  uint8_t *text = nullptr, *blank = nullptr;      // text and blank record areas
  int32_t *line = nullptr, *blankLine = nullptr;  // labels of the cells above: text, blank
  uint8_t *hist = nullptr, *histEnd = nullptr;  // region histograms, 1024 bytes each
  int64_t capacity = 0;                         // labels per class
  bool ok = false;                              // the histograms fit before the end
};
// The labelling areas from start on (8-byte aligned); histograms up to end.
LabelAreas LayOutLabelAreas(uint8_t *start, uint8_t *end, int64_t hw, int64_t G);
struct LabelStats {
  int32_t textLabels = 0, blankLabels = 0;  // next free labels
};
// Labels the level plane and writes pRegion. false: the page
// needs the flat-region road (more than n - 1 text labels, records or
// histogram blocks used up); pRegion is then untouched.
// The half-resolution planes the labelling reads, hw x hh cells each.
struct LabelPlanes {
  const uint8_t *level;  // level plane (A), one byte a cell
  const uint8_t *gray;   // gray plane
  int64_t hw, hh;        // cells a row, rows
};
bool LabelRegions(const LabelAreas &areas, const LabelPlanes &planes, int64_t n, uint8_t *pRegion, int64_t tw, int m,
                  const Context &ctx, LabelStats *stats);
// Level of a text region (16..116, or L / 16 unclamped); h is smoothed in place.
int RegionLevel(uint32_t *h, int L, int hole, int32_t count, const Context &ctx);

// ---- Local mean and pixel decision --------------------------------------------
void BuildDecisionTables(int c, int32_t t299[256], int32_t t287[256]);
// Means of page rows y0 .. y0 + rows - 1; src is work-page row y0; W' = wp.
void AroundPixelValue(const uint8_t *src, uint32_t *pLong, int64_t wp, int m, int64_t rows);
struct DecideIn {
  const uint8_t *work;  // pBuffer
  const uint32_t *means;  // the pixels' neighbourhood sums, work page rows
  uint8_t *gray;  // pGrayOut, W bytes a row
  const uint8_t *classMap, *regionMap;  // per reduced pixel: edge class, region
  const int32_t *t299, *t287;           // threshold by mean level for the two edge classes, 256 entries
  int64_t left, right;                  // columns of the paper, pixels
  int64_t W, wp, tw;                    // page, work page and reduced page widths, pixels
  int m, s;                             // margin (pixels), reduction factor
};
void ProcessThresholdFast(const DecideIn &in, int64_t y0, int64_t rows);
// One pixel's coded result.
uint8_t DecidePixel(int g, int M, int E, int V, const int32_t *t299, const int32_t *t287);

// ---- Packing --------------------------------------------------------------------
long GraySubArea2BW(uint8_t *out, const uint8_t *in, int64_t lines, int64_t width, int64_t outbytes, uint8_t threshold,
                    uint8_t background, const Rect *rc, int m);

}  // namespace dt
