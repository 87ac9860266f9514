// Dark colours of a margin strip, and the out-of-image depths of a mask.
#include <algorithm>
#include <cmath>
#include <vector>

#include "bgp/BGPModule.h"
#include "cdc/CDCRound.h"
#include "cdc/CDCDarkBorder.h"
#include "cdc/CDCEngine.h"
#include "cdc/CDCLog.h"
#include "toolkit/COMCommon.h"
#include "core/PMLuma.h"

namespace {
}  // namespace

// Decides whether a margin strip has dark colours of its own, measures how far the out-of-image
// area reaches into each line of a mask, and builds the colour tables of the erosion. For the
// strip, a small scaled copy goes through the colour detection, and the shares of the colours
// found are summed by luminance. Both mask functions hand their own byte test to one scan,
// OutRuns, which raises the depths already in the caller's array. The tables are independent of
// both and must be built before their lookups are used.
extern "C" int cdcDetectDarkBorder(int *pnIsDarkBorder, const uint8_t *pImage, int nBitsPerPixel, int nSamples,
                                   int nChannelSeq, int nWidth, int nHeight, int nBytesPerLine, int nResolutionX,
                                   int nResolutionY) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  int flag = 0;
  // Every exit goes through here, so the caller's flag is written whenever its pointer is valid.
  // It stays 0 on errors and early returns, since flag is set only at the very end.
  auto done = [&](int rc) {
    if (pnIsDarkBorder) *pnIsDarkBorder = flag;
    CDCLOG(CDC_LOG_DETAIL, "pnIsDarkBorder[0]=%d", flag);
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", rc);
    return rc;
  };
  if (!pnIsDarkBorder || (nSamples != 1 && nSamples != 3 && nSamples != 4)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    return done(CDC_ERR_PARAM);
  }
  if (nBitsPerPixel == 1) {
    CDCLOG(CDC_LOG_STEP, "Warning!! Don't support BW image.");
    return done(CDC_OK);
  }
  if (nBitsPerPixel != 8) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Not support mode.");
    return done(CDC_ERR_FORMAT);
  }
  if (nResolutionX < 50 || nResolutionY < 50) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong resolution, RGBDetectResolution=%d. Continue.", 50);
    return done(CDC_ERR_FORMAT);
  }
  // The limit is 0.16 inch each way, which is 48 pixels at 300 dpi.
  if (!pImage || nWidth < cdcRoundHalfUp(0.16 * nResolutionX) || nHeight < cdcRoundHalfUp(0.16 * nResolutionY)) {
    CDCLOG(CDC_LOG_STEP, "Warning!! Too small document.");
    return done(CDC_NOT_PROCESSED);
  }
  // 2. A copy of a few hundred pixels: its nominal 50 dpi along the strip.
  double dx = 50, dy = 50;
  // The shorter dimension keeps its full resolution, because at 50 dpi a thin strip would shrink
  // to a few pixels.
  if (nWidth < nHeight)
    dx = nResolutionX;
  else if (nWidth > nHeight)
    dy = nResolutionY;
  // Sizes in inches, then adjusted to bound the copy. A strip of 2400 x 48 pixels at 300 dpi
  // starts at a = 48 and b = 0.16; a shrinks to 4.81, b grows to 0.39, and the area loop below
  // lifts b to 0.95, giving a copy of 240 x 286.
  double a = nWidth / dx, b = nHeight / dy;
  while (a >= 6) a *= 0.75;
  while (b >= 6) b *= 0.75;
  while (a < 1 && a * dx / 50 < 2) a *= 1.25;
  while (b < 1 && b * dy / 50 < 2) b *= 1.25;
  // Growing the smaller value each time brings the area up to 4 while evening out the two sides.
  while (a * b < 4) {
    if (b > a)
      a *= 1.25;
    else
      b *= 1.25;
  }
  const int sw = std::max(1, cdcRoundHalfUp(a * dx)), sh = std::max(1, cdcRoundHalfUp(b * dy));
  CDCLOG(CDC_LOG_STEP, "Run PMBGPColorDetection with nScaledWidth=%d, nScaledHeight=%d.", sw, sh);
  // 3.
  const int ch = nSamples == 1 ? 1 : 3;
  // Computed in 64 bits and checked before the allocator's 32-bit size, so a large product cannot
  // wrap to a small block.
  const uint64_t bytes = uint64_t(sh) * uint64_t(ch) * uint64_t(sw);
  uint8_t *copy = cdcFits32(bytes) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
  if (!copy) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. Continue. AllocatedSize=%u", unsigned(bytes));
    return done(CDC_ERR_MEMORY);
  }
  int rc = comScaleRGB(pImage,
                       {.channels = nSamples,
                        .channelSeq = uint32_t(nChannelSeq),
                        .width = nWidth,
                        .height = nHeight,
                        .stride = nBytesPerLine,
                        .resX = 0,
                        .resY = 0},
                       copy,
                       {.channels = ch,
                        .channelSeq = ch == 1 ? 0u : 1u,
                        .width = sw,
                        .height = sh,
                        .stride = ch * sw,
                        .resX = 0,
                        .resY = 0});
  // 4.
  BGPColorInfo colours[10] = {};
  int32_t count = 0;
  // A failed scaling skips the detection but still reaches the release of the copy; its code is
  // returned after that.
  if (rc >= 1) {
    BGPSettings settings{};
    settings.lMode = 3;
    settings.lPerformanceMode = 2;
    settings.lRegionSize100In2 = 10;
    rc = PMBGPColorDetection(&settings,
                             BGPPageIn{.pixels = copy,
                                       .bitsPerSample = 8,
                                       .samplesPerPixel = ch,
                                       .channelSeq = ch == 1 ? 0u : 1u,
                                       .width = sw,
                                       .height = sh,
                                       .bytesPerLine = ch * sw,
                                       .xRes = 50,
                                       .yRes = 50},
                             BGPDetectScope{.detectRes = 50,
                                            .givenMaskFlag = 0,
                                            .givenMask = nullptr,
                                            .givenMaskBpl = 0,
                                            .foregroundFlag = 0,
                                            .roiMask = nullptr,
                                            .roiBpl = 0},
                             10, &count, colours);
  }
  // 5.
  CDC_FREE(copy);
  if (rc < 1) return done(rc);
  if (count < 1) {
    CDCLOG(CDC_LOG_STEP, "Detect no color. Continue.");
    return done(CDC_OK);
  }
  // 6.
  int s64 = 0, s96 = 0, k96 = 0;
  // The second bound keeps the loop within the array whatever count the detection reports.
  for (int i = 0; i < count && i < 10; i++) {
    const int y = kLumaFixed10.Trunc(colours[i].RGB[0], colours[i].RGB[1], colours[i].RGB[2]);
    const int w = colours[i].lRegionSizeRatio;
    // The sums are nested: a colour below 64 adds its share to s96 as well.
    if (y < 64) s64 += w;
    if (y < 96) s96 += w, k96++;
  }
  // Either several dark colours together or one very dark mass is enough. Four colours below 96
  // with shares 20, 15, 15 and 10, the first and last below 64, give 60, 4 and 30 and set the
  // flag; a single colour below 64 needs a share of 70.
  flag = ((s96 > 59 && k96 > 3 && s64 > 29) || s64 > 69) ? 1 : 0;
  return done(CDC_OK);
}

namespace {

// pnDepth must hold valid values on entry, as each is compared with the new run: a stored 3
// becomes 5 after a run of 5 but stays 3 after a run of 2. Successive scans thus keep the deepest
// result.
template <typename Qualifies>
int OutRuns(int *pnDepth, const uint8_t *pData, int nCount, int nMaxRun, long lLineStep, long lRunStep,
            Qualifies qualifies) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!pnDepth || !pData) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    return CDC_ERR_PARAM;
  }
  for (int i = 0; i < nCount && nMaxRun > 0; i++) {
    const uint8_t *p = pData + int64_t(i) * lLineStep;
    // The limit is tested before the byte is read, so nothing beyond nMaxRun steps is touched.
    int run = 0;
    while (run < nMaxRun && qualifies(p[int64_t(run) * lRunStep])) run++;
    pnDepth[i] = std::max(pnDepth[i], run);
  }
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

}  // namespace

extern "C" int cdcDetectOutOfImage(int *pnDepth, const uint8_t *pData, int nCount, int nMaxRun, long lLineStep,
                                   long lRunStep, uint8_t byValue) {
  // These two values need an exact match: masking with 0 would accept almost every byte, and the
  // test below rejects 255.
  if (byValue == 0 || byValue == 255)
    return OutRuns(pnDepth, pData, nCount, nMaxRun, lLineStep, lRunStep, [byValue](uint8_t v) { return v == byValue; });
  // All bits of byValue must be set. With byValue 1, the bytes 1 and 3 qualify, while 2 and the
  // document value 255 do not.
  return OutRuns(pnDepth, pData, nCount, nMaxRun, lLineStep, lRunStep,
                 [byValue](uint8_t v) { return v != 255 && (v & byValue) == byValue; });
}

extern "C" int cdcDetectOutOfIRImage(int *pnDepth, const uint8_t *pData, int nCount, int nMaxRun, long lLineStep,
                                     long lRunStep) {
  return OutRuns(pnDepth, pData, nCount, nMaxRun, lLineStep, lRunStep, [](uint8_t v) { return v > 175; });
}

void CDCErodeTables::Build() {
  // The weights add up to 2047, so with the rounding in Y() a gray level maps to itself and white
  // gives 255, never more.
  for (int i = 0; i < 256; i++) yR[i] = 612 * i, yG[i] = 1202 * i, yB[i] = 233 * i;
  for (int k = 0; k < 511 + 6; k++) {
    // Index 258 stands for a difference of 0. The real differences use indexes 3 to 513, and the
    // spare entries repeat the end values.
    const int d = std::clamp(k - 258, -255, 255);
    // 262144 is 128 times 2048, so a difference of 0 gives 128. Results are not limited to a byte:
    // pure red has luminance 76 and difference 179, and its cr entry is 256.
    cb[k] = (1024 + 262144 + 1155 * d) >> 11;
    cr[k] = (1024 + 262144 + 1460 * d) >> 11;
  }
}
