// Background processing: results, log lines and the routines its steps share.
#pragma once
#include <cstdint>

#include "bgp/BGPModule.h"
#include "frame/PMDebug.h"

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

// ---- Running flag and shared routines --------------------------------------
extern "C" {
void bgpSetRunning(void);
void bgpClearRunning(void);
}
int32_t bgpIsRunning();  // for tests; nothing in the library reads the flag

// Byte offsets of R, G, B and the fourth byte for channel code 0..5.
int32_t bgpGetRGBChannelSequence(int32_t samplesPerPixel, uint32_t channelSeq, int32_t *offsets);
// table points pad entries into a block of n + 2 * pad ints.
int32_t bgpGetPosition(int32_t *table, int32_t resA, int32_t resB, int32_t n, int32_t srcSize, int32_t pad,
                       int32_t shift);
// Not zero-filled; released with FreeMemory (Ext) or FreeMemoryInternal. Sizes
// beyond 32 bits are refused (null).
void *bgpAllocateRetryExt(void *old, uint64_t size);
void *bgpAllocateRetry(void *old, uint64_t size);

// ---- Histograms --------------------------------------------------------------
int32_t bgpGetHistogram(const uint8_t *plane, const uint8_t *mask, int32_t *hist, int32_t maskValue, int32_t width,
                        int32_t height, int32_t planeBpl, int32_t maskBpl);
int32_t bgpGetImageHistogram(int32_t clear, const uint8_t *const *rgbPlanes, const uint8_t *const *lccPlanes,
                             const uint8_t *mask, int32_t maskValue, int32_t *const *rgbHists, int32_t *const *lccHists,
                             int32_t channels, int32_t width, int32_t height, int32_t planeBpl, int32_t maskBpl,
                             const int32_t *rgbLevels, const int32_t *lccLevels, int32_t blurAll,
                             int32_t blurThreshold);
// Source and destination address value bin 0 of histogram slots with at least
// margin guard bins; the source's guards are cleared.
int32_t bgpGaussianBlur(int32_t *src, int32_t *dst, int32_t binCount, int32_t margin, int32_t level, int32_t blurAll,
                        int32_t blurThreshold);
// Q14 row of a blur level (1..8) and its length.
const int32_t *bgpBlurKernel(int32_t level, int32_t *length);
int32_t bgpGetHistogram_2D(const uint8_t *const *lccPlanes, const uint8_t *mask, int32_t planeBpl, int32_t maskBpl,
                           int32_t width, int32_t height, int32_t colChannel, int32_t rowChannel, int32_t *hist2d);

// ---- Peak analysis -----------------------------------------------------------
int32_t bgpGetCOIInfo(const int32_t *hist, int32_t n, int32_t peakThreshold, int32_t baseThreshold, int32_t minArea,
                      int32_t linkPercent, int32_t targetMode, int32_t target, int32_t firstLast, int32_t *firstPeak,
                      int32_t *lastPeak, int32_t *found, int32_t *peakCount, int32_t *linkedCount, int32_t *position,
                      int32_t *leftWidth, int32_t *rightWidth, int32_t *valleySum, int32_t *linkCount,
                      int32_t *secondFlag, int32_t *secondPosition, int32_t *secondPercent);
int32_t bgpGetCOIInfo2D(const int32_t *hist2d, int32_t axis, int32_t target, int32_t centre, int32_t half,
                        int32_t level, int32_t cap, int32_t reserved, int32_t peakThreshold, int32_t baseThreshold,
                        int32_t minArea, int32_t *found, int32_t *below, int32_t *above, int32_t *linkCount);

// ---- Foreground masks --------------------------------------------------------
// Mask of light and dark pixels; the row table maps mask rows at maskYRes onto
// page rows at yRes (maskYRes = yRes for a mask of the page's size).
int32_t bgpThreshold(const uint8_t *page, uint8_t *mask, int32_t bitsPerSample, int32_t samplesPerPixel,
                     uint32_t channelSeq, int32_t width, int32_t height, int32_t bytesPerLine, int32_t xRes,
                     int32_t yRes, int32_t maskWidth, int32_t maskHeight, int32_t maskBpl, int32_t maskRes,
                     int32_t maskYRes, uint8_t lightValue, uint8_t darkValue, uint8_t threshold);
int32_t bgpExtractForegroundDT(const uint8_t *page, uint8_t *mask, int32_t bitsPerSample, int32_t samplesPerPixel,
                               uint32_t channelSeq, int32_t width, int32_t height, int32_t bytesPerLine, int32_t xRes,
                               int32_t yRes, int32_t maskWidth, int32_t maskHeight, int32_t maskBpl, int32_t maskRes,
                               uint8_t lightValue, uint8_t darkValue, uint8_t dyThreshold, uint8_t threshold);

// ---- Automatic threshold -----------------------------------------------------
int32_t bgpDetectDocThreshold(int32_t lowerBoundTest, int32_t lowerBound, const uint8_t *page, int32_t bitsPerSample,
                              int32_t samplesPerPixel, uint32_t channelSeq, int32_t width, int32_t height,
                              int32_t bytesPerLine, int32_t xRes, int32_t yRes, int32_t workRes, double ratio,
                              uint8_t fallback, int32_t peakLimit, int32_t lowestPeak, int32_t lowestThreshold1,
                              int32_t lowestThreshold2, int32_t *found, uint8_t *threshold);
