// Background processing: results, log lines and the routines its steps share.
#pragma once
#include <cstdint>
#include <cstring>

#include "bgp/BGPModule.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "bgp/BGP.h"

enum : int32_t {
  BGP_OK = 1,
  BGP_TOOSMALL = 2,
  BGP_BADPARAM = -2,
  BGP_NOTSUPPORT = -4,
  BGP_DTFAILED = -7,
  BGP_NOMEMORY = -9,
};

// Log level words of the module's steps.
enum : uint32_t {
  BGP_LOG_ERROR = 0x80000001u,
  BGP_LOG_ENTRY = 0x80000003u,
  BGP_LOG_STEP = 0x80000004u,
  BGP_LOG_DETAIL = 0x80000005u,
  BGP_LOG_TABLE = 0x80000006u,
};

#define BGP_LOG_IN(level) PMLOG((level), "In\n")
#define BGP_LOG_RESULT(level, result) PMLOG((level), "MSGOut: %d\n", (int)(result))
#define BGP_LOG_BADPARAM() PMLOG(BGP_LOG_ERROR, "Error!! Wrong parameters.\n")
#define BGP_LOG_NOMEM(bytes) PMLOG(BGP_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u\n", (unsigned)(bytes))

// Histogram slot: 8 guard bins, 256 value bins, 8 guard bins; pointers address value bin 0.
constexpr int kBgpHistGuard = 8;
constexpr int kBgpHistSlot = 256 + 2 * kBgpHistGuard;
// 2-D histogram: kBgpHistSlot rows of kBgpHistSlot bins; cell (v, u) of the value area.
inline int32_t &BgpCell2D(int32_t *h2d, int v, int u) {
  return h2d[(v + kBgpHistGuard) * kBgpHistSlot + (u + kBgpHistGuard)];
}
inline int32_t BgpCell2D(const int32_t *h2d, int v, int u) {
  return h2d[(v + kBgpHistGuard) * kBgpHistSlot + (u + kBgpHistGuard)];
}

// Largest side of a page the steps take, pixels.
constexpr int64_t kBgpMaxSide = 65535;
// The steps take a page of at least an inch a side and at most kBgpMaxSide
// pixels; another is answered as too small, unread.
inline bool bgpSidesTaken(int64_t width, int64_t height, int64_t xRes, int64_t yRes) {
  return width >= xRes && height >= yRes && width <= kBgpMaxSide && height <= kBgpMaxSide;
}

// ---- Running flag and shared routines --------------------------------------
int32_t bgpIsRunning();  // for tests; nothing in the library reads the flag

// Byte offsets of R, G, B and the fourth byte for channel code 0..5.
int32_t bgpGetRGBChannelSequence(int32_t samplesPerPixel, uint32_t channelSeq, int32_t *offsets);
// Spare entries at each end of a position table, and the table's fixed-point
// shift (bits).
constexpr int32_t kBgpPositionPad = 8;
constexpr int32_t kBgpPositionShift = 12;
// table points pad entries into a block of n + 2 * pad ints.
int32_t bgpGetPosition(int32_t *table, int32_t resA, int32_t resB, int32_t n, int32_t srcSize, int32_t pad,
                       int32_t shift);
// Not zero-filled; released with FreeMemory (Ext) or FreeMemoryInternal. Sizes
// beyond 32 bits are refused (null).
void *bgpAllocateRetryExt(void *old, uint64_t size);
void *bgpAllocateRetry(void *old, uint64_t size);
// Owns a block of ints from bgpAllocateRetry.
struct BGPIntBlock {
  int32_t *p = nullptr;
  ~BGPIntBlock() { FreeMemoryInternal(p); }
};

// ---- Histograms --------------------------------------------------------------
int32_t bgpGetHistogram(const uint8_t *plane, const uint8_t *mask, int32_t *hist, int32_t maskValue, int32_t width,
                        int32_t height, int32_t planeBpl, int32_t maskBpl);
// Pixels a histogram counts: those whose mask byte is maskValue.
struct BGPHistogramSource {
  const uint8_t *const *rgbPlanes;  // null: no RGB histograms
  const uint8_t *const *lccPlanes;  // null: no LCC histograms
  const uint8_t *mask;              // one byte a pixel
  int32_t maskValue;                // mask byte of the pixels counted
  int32_t channels;                 // 1 or 3
  int32_t width, height;            // pixels
  int32_t planeBpl, maskBpl;        // bytes a row
};
// Where the counts go and how they are blurred (levels 1..8 per channel, 0 none).
struct BGPHistogramTargets {
  int32_t clear;                               // 1: the histograms start from zero
  int32_t *const *rgbHists, *const *lccHists;  // value bin 0 of each slot
  const int32_t *rgbLevels, *lccLevels;        // blur level of each channel
  int32_t blurAll;                             // 1: every bin is blurred, 0: only bins over blurThreshold
  int32_t blurThreshold;                       // count up to which a bin keeps its value (blurAll 0)
};
int32_t bgpGetImageHistogram(const BGPHistogramSource &source, const BGPHistogramTargets &targets);
// Source and destination address value bin 0 of histogram slots with at least
// margin guard bins; the source's guards are cleared.
constexpr int32_t kBgpHistBins = 256;       // value bins of a histogram, one per 8-bit level
constexpr int32_t kBgpWidestBlur = 8;       // the widest blur level
constexpr int32_t kBgpBlurEveryBin = 1;     // blurAll: every bin, whatever its count
constexpr int32_t kBgpNoBlurThreshold = 0;  // blurThreshold with every bin blurred, counts
int32_t bgpGaussianBlur(int32_t *src, int32_t *dst, int32_t binCount, int32_t margin, int32_t level, int32_t blurAll,
                        int32_t blurThreshold);
// Q14 row of a blur level (1..8) and its length.
const int32_t *bgpBlurKernel(int32_t level, int32_t *length);
int32_t bgpGetHistogram_2D(const uint8_t *const *lccPlanes, const uint8_t *mask, int32_t planeBpl, int32_t maskBpl,
                           int32_t width, int32_t height, int32_t colChannel, int32_t rowChannel, int32_t *hist2d);
// The three 2-D histograms bgpGetHistogram_2D gives for the channel pairs
// (0, 1), (1, 2) and (2, 0), one after another in hist2d, in one walk over the mask.
int32_t bgpGetHistograms2DOfPairs(const uint8_t *const *lccPlanes, const uint8_t *mask, int32_t planeBpl,
                                  int32_t maskBpl, int32_t width, int32_t height, int32_t *hist2d);

// ---- Peak analysis -----------------------------------------------------------
// A valley at least this share (percent) of its peak's height links the peak
// to its right neighbour.
constexpr int32_t kBgpPeakLinkPct = 15;
// What a peak analysis looks for; heights and areas are histogram counts.
struct BGPPeakQuery {
  int32_t peakThreshold;  // least height of a peak
  int32_t baseThreshold;  // height where a peak's sides are measured
  int32_t minArea;        // least area of a peak
  int32_t linkPercent;    // valley share that links two peaks (kBgpPeakLinkPct)
  int32_t targetMode;     // 1: the peak whose run holds target, else the largest
  int32_t target;         // bin
  int32_t firstLast;      // 1: write the first and last peak bins
  int32_t *firstPeak;     // receives the first peak's bin (-1: none)
  int32_t *lastPeak;      // receives the last peak's bin (n: none)
};
// Where a peak analysis writes; the fields after rightWidth may be null.
struct BGPPeakOutputs {
  int32_t *found;           // 1: the wanted peak was found
  int32_t *peakCount;       // peaks of the histogram
  int32_t *linkedCount;     // peaks linked to their right neighbour
  int32_t *position;        // bin of the wanted peak
  int32_t *leftWidth;       // bins from the peak to its left foot
  int32_t *rightWidth;      // bins from the peak to its right foot
  int32_t *valleySum;       // counts of its two valleys, summed
  int32_t *linkCount;       // its links to neighbours (0..2)
  int32_t *secondFlag;      // 1: a second large peak exists
  int32_t *secondPosition;  // bin of the second largest peak
  int32_t *secondPercent;   // its area, percent of the largest's
};
int32_t bgpGetCOIInfo(const int32_t *hist, int32_t n, const BGPPeakQuery &query, const BGPPeakOutputs &out);
// Peak search in a band of the 2-D histogram, projected onto one axis.
struct BGPBandQuery {
  int32_t axis;    // 1: rows centre - half .. centre + half onto columns; 0: those columns onto rows
  int32_t target;  // bin 0..255 whose peak is wanted
  int32_t centre;  // bin of the band's middle on the other axis
  int32_t half;    // half-width of the band, bins
  int32_t level;          // blur level of the projection
  int32_t cap;            // largest extent reported, bins
  int32_t peakThreshold;  // least peak height, counts of the whole histogram (scaled down to the band)
  int32_t baseThreshold;  // height where a peak's sides are measured, counts (scaled likewise)
  int32_t minArea;        // least area of a peak, counts (scaled likewise)
};
// found is always written; the others only when a peak holds the target.
struct BGPBandPeak {
  int32_t found;         // 1: a peak holds the target
  int32_t below, above;  // bins from the target to the peak's edges, at most cap
  int32_t linkCount;     // peaks linked to it
};
int32_t bgpGetCOIInfo2D(const int32_t *hist2d, const BGPBandQuery &query, BGPBandPeak *peak);

// ---- Foreground masks --------------------------------------------------------
// Size and resolution of a byte map laid over a page.
struct BGPMapGrid {
  int32_t width, height;  // bytes, rows
  int32_t bpl;            // bytes a row
  int32_t xRes, yRes;     // dpi of columns and rows
};
// Mask of light and dark pixels; the row table maps mask rows at the grid's
// yRes onto page rows (grid yRes = page yRes for a mask of the page's size).
int32_t bgpThreshold(const BGPPageIn &page, uint8_t *mask, const BGPMapGrid &grid, uint8_t lightValue,
                     uint8_t darkValue, uint8_t threshold);
// Foreground by dynamic threshold; the mask's rows map with the grid's xRes.
int32_t bgpExtractForegroundDT(const BGPPageIn &page, uint8_t *mask, const BGPMapGrid &grid, uint8_t lightValue,
                               uint8_t darkValue, uint8_t dyThreshold, uint8_t threshold);

// ---- Colour detection -------------------------------------------------------
// One colour of interest: a pixel matches when every tested channel c has
// Val[c] - RangeL[c] <= sample <= Val[c] + RangeH[c].
struct BGPCOIInfo {
  int32_t SelectChannel;    // 0..2 that channel, 3 all three
  int32_t Val[4];           // centre sample value of each channel
  int32_t RangeL[4];        // levels below Val a match reaches
  int32_t RangeH[4];        // levels above Val a match reaches
  int32_t lLinkCount;       // peaks linked to the colour's peak
  int32_t SecondCh[2];      // channel of a second candidate, -1 empty
  int32_t SecondVal[2];     // its centre sample value
  int32_t SecondRangeL[2];  // levels below it
  int32_t SecondRangeH[2];  // levels above it
};
static_assert(sizeof(BGPCOIInfo) == 88, "BGPCOIInfo holds 22 ints");

// Records and groups of one detection (slots 1..16 of a 17-slot array).
constexpr int32_t kBgpMaxColors = 16;

// Order 5 places the colours at bytes 1..3 of a four-byte pixel: with three
// samples its blue would be the next pixel's first byte, past the row at the
// last column.
inline bool bgpColoursInsidePixel(int32_t samplesPerPixel, uint32_t channelSeq) {
  return !(samplesPerPixel == 3 && channelSeq == 5);
}

// Row scans eight bytes at a time, for masks that come in long runs.
inline bool bgpHasZeroByte(uint64_t v) {
  return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}
// 0xFF in each byte of v that is zero, 0 elsewhere.
inline uint64_t bgpZeroBytesHigh(uint64_t v) {
  const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t nonZero = (((v & low7) + low7) | v) & 0x8080808080808080ull;  // high bit set where v's byte != 0
  return ((nonZero >> 7) ^ 0x0101010101010101ull) * 0xFF;
}
// First x in [x, end) with m[x] == 0, or end.
inline int32_t bgpNextZero(const uint8_t *m, int32_t x, int32_t end) {
  uint64_t v;
  while (x + 8 <= end && (std::memcpy(&v, m + x, 8), !bgpHasZeroByte(v))) x += 8;
  while (x < end && m[x] != 0) ++x;
  return x;
}
// First x in [x, end) with m[x] != 0, or end.
inline int32_t bgpNextNonZero(const uint8_t *m, int32_t x, int32_t end) {
  uint64_t v;
  while (x + 8 <= end && (std::memcpy(&v, m + x, 8), v == 0)) x += 8;
  while (x < end && m[x] == 0) ++x;
  return x;
}

// Inline: the colour snap converts a colour per work pixel.
inline void bgpRGBToLCCInt(const int32_t *rgb, int32_t *lcc) {
  const int32_t r = rgb[0], g = rgb[1], b = rgb[2];
  lcc[0] = (r + g + b) / 3;
  lcc[1] = ((r - b) >> 1) + 128;
  lcc[2] = ((2 * g - r - b) >> 2) + 128;
}
inline void bgpRGBToLCC(const uint8_t *rgb, uint8_t *lcc) {
  const int32_t in[3] = {rgb[0], rgb[1], rgb[2]};
  int32_t out[3];
  bgpRGBToLCCInt(in, out);
  lcc[0] = uint8_t(out[0]);
  lcc[1] = uint8_t(out[1]);
  lcc[2] = uint8_t(out[2]);
}
void bgpLCCToRGBInt(const int32_t *lcc, int32_t *rgb);
// LCC rows of [begin, end) of RGB rows, each pixel as bgpRGBToLCC; the vector
// form (SSE2 builds) gives the plain form's bytes.
void bgpLCCRowPlain(const uint8_t *const *rgb, uint8_t *const *lcc, int32_t begin, int32_t end);
#if defined(__SSE2__)
void bgpLCCRowVector(const uint8_t *const *rgb, uint8_t *const *lcc, int32_t begin, int32_t end);
#endif
// Reduced planes a reduction writes, all of one size.
struct BGPReducedPlanes {
  uint8_t *const *rgb;  // R, G, B
  uint8_t *const *lcc;  // L, C1, C2
  uint8_t *mask;        // the page mask sampled onto the planes
  int32_t width, height;      // pixels
  int32_t planeBpl, maskBpl;  // bytes a row
  int32_t res;  // dpi both ways, at least 50
};
// How a reduction fills and smooths.
struct BGPReduceOptions {
  int32_t fillFromBackground;                // a sample off the mask takes the nearest masked (255) one
  int32_t searchPixels;                      // how far that search goes, reduced pixels (at most 8)
  int32_t blurKind;                          // smoothing filter kind of the planes
  int32_t blurSize;                          // its radius, pixels
  int32_t blurStrength;                      // its amount, percent; 0 none
};
// The reduction both pipelines use: a one-pixel search for a masked sample
// (when filling) and the blur of kind 2, size 1, strength 80.
inline BGPReduceOptions bgpReduceOptions(bool fillFromBackground) {
  BGPReduceOptions o{};
  o.fillFromBackground = fillFromBackground ? 1 : 0;
  o.searchPixels = 1;
  o.blurKind = 2;
  o.blurSize = 1;
  o.blurStrength = 80;
  return o;
}
// Reduced RGB and LCC planes of a page with the mask sampled onto them;
// *count receives the number of masked (255) reduced pixels.
int32_t bgpScaleToRGBLCC(const BGPPageIn &page, const uint8_t *mask, const BGPMapGrid &maskGrid,
                         const BGPReducedPlanes &out, const BGPReduceOptions &options, int32_t *count);
// Planes and maps of a marking, all width x height.
struct BGPMarkMaps {
  const uint8_t *const *planes;  // three planes the colour is tested on
  const uint8_t *srcMap;         // pixels holding srcValue are candidates
  uint8_t *dstMap;               // matches get the mark
  int32_t width, height;         // pixels
  int32_t planeBpl, srcBpl, dstBpl;  // bytes a row
};
// What a marking marks.
struct BGPMarkRule {
  int32_t copy;      // 1: dstMap starts as a copy of srcMap
  uint8_t srcValue;  // the candidates' value in srcMap
  const BGPCOIInfo *coi;                // the colour tested
  int32_t ratioTest;                    // 1: also test the C1/C2 ratio
  int32_t ratioTarget, ratioTolerance;  // percent
  uint8_t mark;                         // value written at matches
  int32_t minCount;                     // least matches wanted, at least 1
};
int32_t bgpMarkTargetColor(const BGPMarkMaps &maps, const BGPMarkRule &rule, int32_t *countOut);
// What one row of a marking tests. A candidate (srcValue in the source row)
// is a hit when its starting byte already holds the mark or every tested
// channel's sample lies in that channel's band (and, with the ratio test, its
// C1/C2 ratio is near the target).
struct BGPMarkRowTest {
  const uint8_t *planes[3];  // rows of the three channels
  bool tested[3];            // channels whose band is tested
  uint8_t lo[3], hi[3];      // band of each tested channel, sample values
  bool noneInBand;           // a tested channel's band holds no sample value
  uint8_t srcValue;          // the candidates' value in the source row
  uint8_t mark;              // value written at hits
  bool ratioTest;  // planes[1] and planes[2] are the C1 and C2 rows
  int32_t ratioTarget, ratioTolerance;  // percent
};
// Hits of [begin, end) of a row; with dst, the row written there: hits get
// the mark, other pixels their starting byte (start: the destination row, or
// the source row a copying marking starts from). The vector form (SSE2 builds,
// without the ratio test) gives the plain form's bytes and count.
int32_t bgpMarkRowPlain(const BGPMarkRowTest &test, const uint8_t *src, const uint8_t *start, uint8_t *dst,
                        int32_t begin, int32_t end);
#if defined(__SSE2__)
int32_t bgpMarkRowVector(const BGPMarkRowTest &test, const uint8_t *src, const uint8_t *start, uint8_t *dst,
                         int32_t begin, int32_t end);
#endif
// mask needs one spare row above and below and one spare byte on each side of
// every row; those are overwritten.
int32_t bgpColorMergeAreaRatio(int32_t label, int32_t listLength, const int32_t *labels, uint8_t *mask, int32_t width,
                               int32_t height, int32_t bpl, int32_t *touching, int32_t *border);
// Reduced page a colour detection reads: planes and mask of one size.
struct BGPDetectImage {
  const uint8_t *const *rgbPlanes;  // R, G, B
  const uint8_t *const *lccPlanes;  // L, C1, C2
  uint8_t *mask;                    // in: 255 where a colour may lie; out: record numbers
  int32_t channels;                 // 1 gray, 3 colour
  int32_t width, height;            // pixels
  int32_t planeBpl, maskBpl;        // bytes a row
  int32_t res;                      // dpi of planes and mask
};
// Tuning of a colour detection. Areas in square inches become pixel counts at
// the image's resolution; levels are 0..255 sample values.
struct BGPDetectTuning {
  int32_t minGroupSharePct;     // a group under this share of the counted pixels is dropped
  double peakAreaIn2;           // least height of a histogram peak
  double baseAreaIn2;           // height where a peak's base (its width) is measured
  int32_t minAreaPixels;        // least pixels of a colour; under 1 nothing is detected
  int32_t rangeScalePct;        // measured LCC half-ranges are scaled by this
  int32_t maxGroups;            // once a record joined a group, stop at this many groups
  int32_t maxRecords;           // at most this many records (<= kBgpMaxColors)
  int32_t initialLinkBound;     // linked-peak count a pass starts from
  int32_t stopLinkBound;        // from this many linked peaks the stop share doubles
  int32_t rgbHalfCapLevels;     // widest RGB half-range of a first marking
  int32_t lccHalfCapLevels[3];  // widest LCC half-range of a first marking, per channel
  int32_t lccMinHalfLevels[3];  // narrowest half-range of a record, per channel
  int32_t rangeExtensionLevels; // cap of a peak's side; added at the outermost peaks
  int32_t ratioTolerancePct;    // C1/C2 ratios this close may group
  int32_t chromaLimitPct;       // saturation or ratio offset from which a colour is chromatic
  int32_t ratioLimitPct;        // ratio offset up to which a weak colour is neutral
};
// The tuning both detections share; callers set the area, share and count fields.
BGPDetectTuning bgpDetectTuningDefaults();
int32_t bgpColorDetect(const BGPDetectImage &image, const BGPDetectTuning &tuning, int32_t *colorCount,
                       BGPColorInfo *info, int32_t *bgTotal);
int32_t bgpPatternErosion(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t srcBpl,
                          int32_t dstBpl, uint8_t background, uint8_t foreground, int32_t count);
// Clears (to clearValue) the mask pixels whose page colour fails check code
// 4..8 within tolerance levels; code 3 checks nothing. The mask lies on the
// page's pixel grid (its resolutions are not read).
int32_t bgpCheckImageCOI(const BGPPageIn &page, uint8_t *mask, const BGPMapGrid &maskGrid, uint32_t checkCode,
                         uint8_t clearValue, uint32_t tolerance);
// Carries the labels of the reduced map onto the non-zero pixels of the full
// one; each map's xRes serves both axes.
int32_t bgpMarkROIColor(int32_t colorCount, const uint8_t *reduced, const BGPMapGrid &reducedGrid, uint8_t *full,
                        const BGPMapGrid &fullGrid);
int32_t bgpSetColor(int32_t detected, int32_t *outCount, int32_t maxCount, const BGPColorInfo *detection,
                    BGPColorInfo *result);

// ---- Background removal -------------------------------------------------------
// With rowsWanted, only the output rows y with rowsWanted[y] != 0 are made.
// Layout of the image a scaling writes.
struct BGPImageLayout {
  int32_t samplesPerPixel;  // 1 or 3
  uint32_t channelSeq;      // channel code 0..5
  int32_t width, height;  // pixels
  int32_t bpl;            // bytes a row
  int32_t res;            // dpi both ways
};
int32_t bgpScaleRGB(const BGPPageIn &page, uint8_t *dst, const BGPImageLayout &out, int32_t nearest,
                    const uint8_t *rowsWanted = nullptr);
// Marks (1) the source rows bgpScaleToRGBLCC reads with these arguments, in
// wanted[0..height); the others are left as they are.
int32_t bgpScaleToRGBLCCRows(uint8_t *wanted, int32_t height, int32_t yRes, int32_t scaledHeight, int32_t targetRes,
                             int32_t fill, int32_t searchDistance);
int32_t bgpMaskFillValue(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t srcBpl,
                         int32_t dstBpl, uint8_t oldValue, uint8_t newValue);
int32_t bgpMaskDilation(uint8_t *mask, int32_t width, int32_t height, int32_t bpl, uint8_t value);
// What bgpSetPaddingColor does to the detected colours (records 1..*count)
// and their labels in the mask.
struct BGPPaddingRules {
  int32_t mode;                   // 1 removal, 2 smoothing, else the tone steps only
  int32_t removeAll;              // with mode 1: one padding colour for every record
  int32_t darkPruning;            // with mode 1: drop dark colours without a light partner
  int32_t toneBoost;              // light colours 5 % lighter, dark ones 5 % darker
  int32_t padWithBG;              // remove-all pads with the dominant group's colour, not fill
  const int32_t *fill;            // RGB of the dominant group
  int32_t groupLimit;             // *threshold moves only with this many groups or fewer
  const int32_t *sizeThresholds;  // three summed size shares, descending, percent
  const int32_t *adjustments;     // the change of *threshold above each of them
};
int32_t bgpSetPaddingColor(const BGPPaddingRules &rules, int32_t *count, BGPColorInfo *info, int32_t *threshold,
                           uint8_t *mask, int32_t width, int32_t height, int32_t bpl);
// Page a repainting step (colour snap, remove-all) reads and writes: 8-bit
// samples, dst of the src's format.
struct BGPSnapPage {
  int32_t bitsPerSample;    // 8
  int32_t samplesPerPixel;  // 1, 3 or 4
  uint32_t channelSeq;      // channel code 0..5
  const uint8_t *src;       // first pixel read
  uint8_t *dst;             // first pixel written
  int32_t width, height;  // pixels
  int32_t srcBpl, dstBpl;  // bytes a row
  int32_t xRes, yRes;      // dpi
};
// Reduced work image whose colours decide the snap.
struct BGPSnapWork {
  const uint8_t *pixels;    // first pixel
  int32_t samplesPerPixel;  // 1 or 3
  uint32_t channelSeq;      // 0 or 1
  int32_t width, height;    // pixels
  int32_t bpl;              // bytes a row
  int32_t res;              // dpi both ways
};
// Byte map sampled onto the page: the foreground mask (0 foreground) or the
// labels of the detected colours.
struct BGPSnapMap {
  const uint8_t *bytes;   // one byte a pixel
  int32_t width, height;  // pixels
  int32_t bpl;            // bytes a row
  int32_t xRes, yRes;     // dpi
};
// Tuning of a colour snap. Strengths are a chroma's distance from neutral in
// percent of 128; tolerances and distances are LCC levels.
struct BGPSnapTuning {
  float borderInches;        // band along the page's edges that uses borderTolLevels
  int32_t strongPct;         // both chromas this strong: a chromatic pixel
  int32_t weakPct;           // chromas and ratio offset this weak: a neutral pixel
  int32_t snapThreshold;     // the padding step's threshold (0..17); lower widens the ratio tolerance
  int32_t innerTolLevels[3]; // range widening of a record inside the page, L C1 C2
  int32_t borderTolLevels[3];// range widening in the border band
  int32_t baseDistance;      // farthest LCC distance (L+C1+C2) a record is matched at
  int32_t ratioBasePct;      // C1/C2 ratio tolerance added to the threshold's share
};
// The foreground map's rows map with its yRes; a label names the record whose
// lIndex carries it. Pixels it does not paint keep dst's bytes, or with
// sourceUnpainted (one or three samples a pixel, channels inside it) take
// src's: the caller then need not copy the page first.
int32_t bgpColorSnap(int32_t count, const BGPColorInfo *info, const BGPSnapPage &page, const BGPSnapWork &work,
                     const BGPSnapMap &foreground, const BGPSnapMap &labels, const BGPSnapTuning &tuning,
                     bool sourceUnpainted = false);
// src and dst must differ; the mask's rows map with maskYRes.
int32_t bgpRemoveAllRegion(const int32_t *fill, const BGPSnapPage &page, const uint8_t *mask,
                           const BGPMapGrid &maskGrid);
int32_t PMBGPBackgroundProcessing(const BGPSettings *settings, const BGPSnapPage &page);
// Dynamic-threshold value of a foreground sensitivity (0..20).
int32_t bgpDynamicThreshold(int32_t sensitivity);

// Library-layer result to the library's message code (returned) and status.
long bgpTranslateResult(int32_t result, long *status);

// ---- Automatic threshold -----------------------------------------------------
// Tuning of the automatic gray threshold; levels are 0..255.
struct BGPDocThresholdTuning {
  int32_t skipDarkSamples;  // with it, samples at or below darkBound are not counted
  int32_t darkBound;        // level
  int32_t workRes;        // dpi the page is sampled at, at least 50
  double minPeakAreaIn2;  // least area of a peak
  uint8_t fallback;       // threshold when none is found, level
  int32_t peakBelow;      // a peak counts only below this level ...
  int32_t lowestPeak;     // ... and at or above this one,
  int32_t lowestFoot[2];  // with its left foot at or above both
};
// The tuning of the two pipelines; a colour-corrected page allows lighter and
// higher peaks.
inline BGPDocThresholdTuning bgpPipelineThresholdTuning(bool colourCorrected, uint8_t fallback) {
  BGPDocThresholdTuning t{};
  t.workRes = 100;
  t.minPeakAreaIn2 = 0.2;
  t.fallback = fallback;
  t.peakBelow = colourCorrected ? 256 : 224;
  t.lowestPeak = colourCorrected ? 64 : 48;
  t.lowestFoot[0] = colourCorrected ? 56 : 32;
  t.lowestFoot[1] = 16;
  return t;
}
int32_t bgpDetectDocThreshold(const BGPPageIn &page, const BGPDocThresholdTuning &tuning, int32_t *found,
                              uint8_t *threshold);
