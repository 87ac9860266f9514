// Binarization module, first mode: the dynamic threshold behind DoVistrel and
// the steps the second mode and background processing reuse. Everything a
// page needs lives in the call or in the per-call Context, so two threads may
// binarize two pages at once.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

namespace dt {

// Page values the steps share: the dynamic step and the backing band.
struct Context {
  int ContrastStep = 0;        // the dynamic step, a level difference
  int HalfContrastStep = 0;    // half of it
  int DoubleContrastStep = 0;  // twice it
  int bkmax = 0;               // top of the backing band, a level 0-255
  int bkmin = 0;               // bottom of the backing band, a level 0-255
};

// Sets the three steps from the dynamic step d.
void SetContrastStep(Context &ctx, int d);

// Edge-map byte kinds: bits 0x44 flag a strong horizontal or vertical mark.
constexpr uint8_t kStrongBits = 0x44;

enum class RuleSet { Class1, Class30, Class40 };
enum class Position { Left, Middle, Right };

// Rule set of an edge class: below 6 class-1, 6 to 36 class-30, else class-40.
RuleSet RuleSetOf(int edgeClass);

// ---- Block kernels -------------------------------------------------------
// Two-class threshold of the 6 x 6 work window around the block at p (block
// means q). 1 with T in all five slots, else 0.
int CrossWindowThreshold(const uint8_t *p, const uint8_t *q, int64_t w, int64_t pixel, uint8_t slots[5]);
// Decides one marked block; pointers at the block's first pixel / reduced byte.
int EdgeBlockKernel(const uint8_t *g, uint8_t *o, const uint8_t *r, const uint8_t *e, int64_t w, int64_t pixel,
                    RuleSet rules, Position pos, int k, uint8_t slots[5]);
// Band threshold from the reference pixels' marked maximum and unmarked minimum.
uint8_t BandThreshold(int bmax, int wmin);

// ---- Block threshold: result O (255 = undecided, 0 = dark) -----------------
struct BlockImages {
  const uint8_t *reduced;  // block means, w x h (and a spare row)
  const uint8_t *edges;    // edge marks of the blocks, w x h
  uint8_t *result;         // Pixel x Line
  const uint8_t *work;     // gamma work image, Pixel x Line
  int64_t w, h;            // blocks per row, block rows
};
// T the global threshold, c the edge class, k the block size, mode < 0 leaves
// unmarked blocks to the bands.
void Threshold200dpiBlocks(const BlockImages &img, const NIDATA *ni, int64_t T, int c, int mode);
void Threshold300dpiBlocks(const BlockImages &img, const NIDATA *ni, int64_t T, int c, int mode);
void Threshold600dpiBlocks(const BlockImages &img, const NIDATA *ni, int64_t T, int c, int mode);
void ThresholdNdpiBlocks(const BlockImages &img, const NIDATA *ni, int64_t T, int c, int k, int mode);

// ---- Gamma pre-processing: work image, block means, dark level -------------
// Curve table for level L (0: all 255; 255: 0 below 255).
void BuildGammaTable(uint8_t L, uint8_t table[256]);
void Convert200dpiGamma(uint8_t *work, const uint8_t *src, uint8_t *reduced, const NIDATA *ni, uint8_t *level,
                        int darkShare, uint8_t force);
void Convert300dpiGamma(uint8_t *work, const uint8_t *src, uint8_t *reduced, const NIDATA *ni, uint8_t *level,
                        int darkShare, uint8_t force);
void Convert600dpiGamma(uint8_t *work, const uint8_t *src, uint8_t *reduced, const NIDATA *ni, uint8_t *level,
                        int darkShare, uint8_t force);
void ConvertNdpiGamma(uint8_t *work, const uint8_t *src, uint8_t *reduced, const NIDATA *ni, uint8_t *level,
                      int darkShare, int blockSize, uint8_t force);
// Workers: curve of the sample, or the plain sample (colour pages).
void GammaReduceBlocks(uint8_t *work, const uint8_t *src, uint8_t *reduced, const NIDATA *ni, uint32_t width,
                       uint8_t levelValue, uint8_t *level, int darkShare, int blockSize);
void ColorReduceBlocks(uint8_t *work, const uint8_t *src, uint8_t *reduced, const NIDATA *ni, uint32_t width,
                       uint8_t levelValue, uint8_t *level, int darkShare, int blockSize);
// Dark level: (first mean whose running block count exceeds limit) + 1, low byte.
uint8_t DarkLevel(const uint32_t hist[256], uint64_t limit);

// ---- Page mean, paper edge, backing ----------------------------------------
// Backing band and InImage.BackgroundColor from plane 1 (w2 x h2).
void DetectBackgroundColor(const uint8_t *src, const uint8_t *plane1, NIDATA *ni, int64_t w2, int64_t h2, int factor,
                           int d, Context &ctx);

// Paper rectangle, in this order.
struct Rect {
  int64_t left, top, right, bottom;  // edges: columns and rows
};
// Marks the dark backing of plane 2 (plane 1 copied first) with 128; takes marked
// samples off hist and *n; leaves the paper rows' bounds (sample units) in *rc.
void MarkDarkBacking(uint8_t *plane1, uint8_t *plane2, int64_t w2, int64_t h2, int d, uint8_t hi, uint8_t lo,
                     uint32_t *hist, int *n, Rect *rc);
// Samples the page every 2k pixels into the sample buffer (planes 1 and 2),
// finds the backing, the paper and the histogram peaks. 0, ERR_NOTSUPPORT or
// SS_BLANKPAGE. The sample buffer holds (2 h2 + 1) w2 bytes.
struct SampledPage {
  const uint8_t *src;     // the page
  int64_t width, height;  // pixels, lines of the page without margins
  int k;                  // half the sampling step, pixels
};
int64_t DetectPaperEdge(const SampledPage &page, uint8_t *samples, NIDATA *ni, Rect *rc, int d, int *peakList,
                        int *levelList, Context &ctx);
// Sampling factor of the page mean by XRes.
int MeanFactor(uint16_t xres);
// Mean of the paper and the few-dark-pixels flag. 0 or ERR_LOWMEMORY.
long GetMean(const uint8_t *src, int width, int height, int bytesPerLine, uint8_t *mean, uint8_t *flag, NIDATA *ni,
             Context &ctx);
// Mean and flag of the area inside rc (sample units) of plane 2.
void MeanOfArea(const uint8_t *plane2, int64_t w2, const Rect &rc, uint8_t *mean, uint8_t *flag);

// ---- Histogram peaks ---------------------------------------------------------
struct PeakWalkParams {
  uint32_t f = 0, g = 0;  // height steps of the walk, counts: N / 1000 and half of it
  int slots = 0;      // slots walked: i < slots
  bool page = false;  // page walk (FindGrayLevels) or channel walk
};
// Peak walk over H (258 bins); returns the number of slots completed.
int PeakWalk(const uint32_t *H, int *peakList, int *levelList, const PeakWalkParams &p);
// Levels of the page histogram; always 0x80000000.
uint32_t FindGrayLevels(const uint32_t *H, uint32_t N, int *peakList, int *levelList, int cnt, uint8_t *grayThreshold,
                        const Rect *rc, uint8_t backgroundColor, uint8_t *absBlack, const Context &ctx);

// ---- Entry helpers -------------------------------------------------------------
// Block size of the resolution class: 2, 3, 4 or 8.
int ResolutionFactor(uint16_t xres);
// Width of a bilevel result of a page `width` pixels wide in rows of
// bytesPerLine bytes: the page's pixels the rows hold, never their pad bits.
uint32_t BilevelWidth(uint32_t width, uint32_t bytesPerLine);
// Pad bits and bytes after a bilevel row's last pixel are white (set bits).
constexpr uint8_t kBilevelPadWhite = 255;
// Edge marks of the reduced image R (w x h) into E.
void MarkEdges(const uint8_t *R, uint8_t *E, int64_t w, int64_t h, const Context &ctx);
// 1, 30 or 40.
void GetEdgeClass(const uint8_t *E, int *result, int64_t w, int64_t h);
// Global threshold from the page mean m and the dark level m2.
int GlobalThreshold(uint8_t m, uint8_t m2);

}  // namespace dt
