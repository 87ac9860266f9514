// Dark-border erosion of a page: page class, background threshold and mixed
// document test, out-of-image depths, dark-colour strips, then the sides.
#include <algorithm>
#include <cmath>
#include <vector>

#include "bgp/BGPModule.h"
#include "cdc/CDCRound.h"
#include "cdc/CDCBuffer.h"
#include "cdc/CDCDarkBorder.h"
#include "cdc/CDCEngine.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCOutMask.h"
#include "core/PMDebugImage.h"
#include "toolkit/COMCommon.h"
#include "toolkit/COMImageProcess.h"
#include "core/PMLuma.h"
#include "core/PMWorkers.h"

namespace {

constexpr int kFixedThreshold = 104;  // background threshold (luminance) when nothing settles one

// Inches beyond the edge fill that the margin strips and the corner depths reach.
constexpr double kDarkStripExtra = 0.16;

// Sizes are in inches. A page is small when either side is under 6 or the area is under 40: 8.5 x
// 11 is not, 5 x 7 fails on its side, and 6 x 6 passes both sides but has an area of only 36.
bool SmallPage(double wi, double hi) { return wi < 6 || hi < 6 || wi * hi < 40; }

int Luma(int r, int g, int b) { return kLumaFixed10.Trunc(r, g, b); }

// Threshold from the largest colour: 0 when it gives none.
int ThresholdOfColour(const BGPColorInfo &c) {
  // The colour's brightness is taken twice, from RGB as y1 and from the L, C1, C2 triple as y2.
  // Each is clamped to 0..255 because the conversions may leave that range.
  const int y1 = std::clamp(Luma(c.RGB[0], c.RGB[1], c.RGB[2]), 0, 255);
  const int L = c.lLCCRangeL[0], C1 = c.lLCCRangeL[1], C2 = c.lLCCRangeL[2];
  const int q4 = 4 * (C2 - 128) / 3, q2 = 2 * (C2 - 128) / 3;
  // Fixed-point conversion scaled by 1024. With C1 and C2 both at the neutral 128 the other terms
  // vanish and y2 is simply L.
  const int y2 = std::clamp((1024 * L + 189 * (C1 - 128) + 601 * q4 - 423 * q2) >> 10, 0, 255);
  const bool hasA = y1 > 96, hasB = y2 > 64;
  if (!hasA && !hasB) return 0;
  // The lower candidate wins when both values are bright enough, so y1=200 and y2=160 give 130 and
  // 152, hence 130. A result other than 0 lies in 62..160: the smallest accepted inputs, 97 and
  // 65, give 63 and 62, and the cap below sets the top. The caller can therefore read 0 as "no
  // threshold".
  const int a = cdcRoundHalfUp(0.65 * y1), b = cdcRoundHalfUp(0.95 * y2);
  int T = hasA && hasB ? std::min(a, b) : (hasA ? a : b);
  if (T > 159) T = 160;
  return T;
}

// Returns 1 when the colour list looks mixed, else 0. The sums add region size ratios, which the
// last test treats as percent of the page, and the n counters count the colours behind them. One
// colour may enter several sums, for instance a dark saturated one both Sd and Sc.
int MixedDoc(const BGPColorInfo *c, int count, bool small) {
  int Sd = 0, nd = 0, Sg = 0, ng = 0, Sb = 0, nb = 0, Sc = 0, nc = 0;
  for (int i = 0; i < count; i++) {
    const int y = Luma(c[i].RGB[0], c[i].RGB[1], c[i].RGB[2]), r = c[i].lC1C2Ratio, w = c[i].lRegionSizeRatio;
    if (y < 96) Sd += w, nd++;
    // A ratio of 89 to 111 is close to neutral, so Sg collects near-black without a tint. The
    // ranges of Sg and Sb cannot overlap, which lets the last test subtract both from 100.
    if (y < 64 && r >= 89 && r <= 111) Sg += w, ng++;
    if (y >= 192) Sb += w, nb++;
    if (r <= 88 || r >= 112) Sc += w, nc++;
  }
  // Near-black needs 60 percent on its own, but 30 is enough when at least four dark colours cover
  // 60 percent together.
  if ((Sd >= 60 && nd >= 4) ? Sg >= 30 : Sg >= 60) return 1;
  // Tinted colours must reach both a count and a share. A normal page needs 6 colours with 25
  // percent, or 4 with dark and tinted shares adding up to 60; a small page needs 3 with 15, or 2
  // with 25.
  const int c1 = small ? 3 : 6, s1 = small ? 15 : 25, c2 = small ? 2 : 4, s2 = small ? 25 : 60;
  if ((nc >= c1 && Sc >= s1) || (nc >= c2 && Sd + Sc >= s2)) return 1;
  // What is neither bright nor near-black also counts when it spans more than four colours and
  // over 34 percent. With Sb=50 and Sg=10 the remainder is 40, so five such colours make the page
  // mixed.
  if (count - nb - ng > 4 && 100 - Sb - Sg > 34) return 1;
  return 0;
}

// Automatic threshold: true when it settled T.
bool AutoThreshold(const CdcErodePage &p, int base, int baseValue, int *T, bool *failed) {
  int32_t found = 0, v = 0;
  const int rc = PMBGPAutoThreshold(BGPPageIn{.pixels = p.pImage,
                                              .bitsPerSample = 8,
                                              .samplesPerPixel = p.nSamples,
                                              .channelSeq = uint32_t(p.nChannelSeq),
                                              .width = p.nWidth,
                                              .height = p.nHeight,
                                              .bytesPerLine = p.nBytesPerLine,
                                              .xRes = p.nResolutionX,
                                              .yRes = p.nResolutionY},
                                    base, baseValue, &found, &v);
  // A call that fails is reported through failed, while a call that finds nothing only returns
  // false. The caller tries other parameters in the second case but not in the first. *T is left
  // alone in both.
  if (rc != 1) {
    CDCLOG(CDC_LOG_STEP, "Warning!! PMBGPAutoThreshold failed!! Using the fixed threshold, Msg=%d.", rc);
    *failed = true;
    return false;
  }
  // Values below 92 are too dark to use. From 92 to 139 the threshold climbs from 73 to 103, and
  // at 140 it meets kFixedThreshold, 104, without a jump.
  if (!found || v < 92) return false;
  *T = v < 140 ? cdcRoundHalfUp(0.65 * (v + 20)) : kFixedThreshold;
  CDCLOG(CDC_LOG_STEP, "PMBGPAutoThreshold. Set background threshold of cdcErodeDarkBorder, BGThreshold=%d.", *T);
  return true;
}

// The depth arrays kept within the erosion margins (wider near the corners).
void ClampOutDepths(int *const lines[4], int W, int H, int nResolutionX, int nResolutionY, const double margins[4]) {
  for (int i = 0; i < 4; i++) {
    // Rd is the resolution in the direction of the depth and Ra the one along the side. Top and
    // bottom depths run vertically, so they take the Y resolution for Rd; left and right are the
    // other way round.
    const int Rd = i < 2 ? nResolutionY : nResolutionX, Ra = i < 2 ? nResolutionX : nResolutionY;
    const int N = i < 2 ? W : H, e = cdcRoundHalfUp(0.12 * Ra);
    // At 200 dpi with a margin of 0.2 inch, the first and last 24 positions may reach 72 pixels
    // deep and those between them 40. Depths are only ever lowered here.
    const int inner = cdcRoundHalfUp(Rd * margins[i]), outer = cdcRoundHalfUp((margins[i] + kDarkStripExtra) * Rd);
    for (int p = 0; p < N; p++) lines[i][p] = std::min(lines[i][p], (p < e || p > N - e - 1) ? outer : inner);
  }
}

// cdcDetectOutOfImage's outside runs (0) then background-like runs (1) from
// each edge of a packed output mask.
int PackedOutDepths(const uint8_t *mask, int64_t step, int W, int H, int *outTop, int *outBottom, int *outLeft,
                    int *outRight) {
  // A row step too short for W packed pixels would make the reads below run into the next row, so
  // it is refused before any depth is written.
  if (step < cdcPackedMaskStep(W)) return CDC_ERR_PARAM;
  // The four sides can run at the same time because each item writes only its own depth array and
  // the mask is just read.
  pmParallelFor(4, pmMembers(int64_t(W) * H), 1, [&](int64_t item) {
    const int side = int(item);
    int *depth = side == 0 ? outTop : side == 1 ? outBottom : side == 2 ? outLeft : outRight;
    const int count = side < 2 ? W : H, maxRun = side < 2 ? H : W;
    // Maps position i along the side and depth k to a mask pixel, so the run loop below is the
    // same for all four sides. For bottom and right, k counts back from the far edge.
    auto at = [&](int i, int k) {
      switch (side) {
        case 0: return cdcPackedMaskAt(mask, step, i, k);
        case 1: return cdcPackedMaskAt(mask, step, i, H - 1 - k);
        case 2: return cdcPackedMaskAt(mask, step, k, i);
        default: return cdcPackedMaskAt(mask, step, W - 1 - k, i);
      }
    };
    // Both runs start at the edge and the longer one is kept; they are not added. A line that
    // begins 0,0,0,1,1 gives 3, since its run of ones has length zero.
    for (uint8_t value : {uint8_t(0), uint8_t(1)})
      for (int i = 0; i < count && maxRun > 0; i++) {
        int run = 0;
        while (run < maxRun && at(i, run) == value) run++;
        // Taking the maximum keeps the second pass, for value 1, from wiping out the depth found
        // by the first.
        depth[i] = std::max(depth[i], run);
      }
  });
  return CDC_OK;
}

// Dark colours in the four margin strips (top, bottom, left, right: the edge
// fill plus kDarkStripExtra inches, clipped to the image); a failed test counts as none.
void DetectDarkStrips(const uint8_t *pImage, int W, int H, int bpl, int nSamples, int nChannelSeq, int nResolutionX,
                      int nResolutionY, const double margins[4], int *const dark[4]) {
  // At 200 dpi a margin of 0.2 inch gives a strip of 72 lines. The clip also keeps the starting
  // addresses of the bottom and right strips inside the image.
  const int ht = std::min(H, cdcRoundHalfUp((margins[0] + kDarkStripExtra) * nResolutionY));
  const int hb = std::min(H, cdcRoundHalfUp((margins[1] + kDarkStripExtra) * nResolutionY));
  const int wl = std::min(W, cdcRoundHalfUp((margins[2] + kDarkStripExtra) * nResolutionX));
  const int wr = std::min(W, cdcRoundHalfUp((margins[3] + kDarkStripExtra) * nResolutionX));
  // Top and bottom strips span the full width and left and right ones the full height, so the
  // corners are tested twice. All four use the page's own line step, so no pixels are copied.
  struct Strip {
    const char *name;      // for the log
    const uint8_t *first;  // the strip's first pixel
    int w, h;              // pixels, lines
    int *flag;             // where the dark flag goes
  } strips[4] = {{.name = "Top", .first = pImage, .w = W, .h = ht, .flag = dark[0]},
                 {.name = "Bottom", .first = pImage + int64_t(H - hb) * bpl, .w = W, .h = hb, .flag = dark[1]},
                 {.name = "Left", .first = pImage, .w = wl, .h = H, .flag = dark[2]},
                 {.name = "Right", .first = pImage + int64_t(W - wr) * nSamples, .w = wr, .h = H, .flag = dark[3]}};
  for (const Strip &s : strips) {
    const int rc =
        cdcDetectDarkBorder(s.flag, s.first, 8, nSamples, nChannelSeq, s.w, s.h, bpl, nResolutionX, nResolutionY);
    // The flag is written again after a failure so that ErodeSides gets a defined 0, whatever the
    // failed call left there. One failed strip does not stop the others.
    if (rc < 1) {
      CDCLOG(CDC_LOG_STEP, "Warning!! %s: cdcDetectDarkBorder failed!! Continue. Msg=%d.", s.name, rc);
      *s.flag = 0;
    }
  }
  CDCLOG(CDC_LOG_STEP, "Top: cdcDetectDarkBorder detected, nDisableBorderDetectT=%d.", *dark[0]);
  CDCLOG(CDC_LOG_STEP, "Bottom: cdcDetectDarkBorder detected, nDisableBorderDetectB=%d.", *dark[1]);
  CDCLOG(CDC_LOG_STEP, "Left: cdcDetectDarkBorder detected, nDisableBorderDetectL=%d.", *dark[2]);
  CDCLOG(CDC_LOG_STEP, "Right: cdcDetectDarkBorder detected, nDisableBorderDetectR=%d.", *dark[3]);
}

// Cleans the IR mask of noise at 100 dpi (blur, close, dilate) and scales it back
// into *mem, which *mask and *mbpl then point at. Without the memory the original
// mask stays. Returns 1, or the code of the step that failed.
int SmoothIRMask(const CdcErodeMask &K, const CdcErodePage &page, uint8_t **mem, const uint8_t **mask, long *mbpl) {
  // Page size at 100 dpi, rounded to the nearest pixel: 1700 x 2200 at 200 dpi becomes 850 x 1100.
  const int w100 = int(float(page.nWidth) * 100 / float(page.nResolutionX) + 0.5f),
            h100 = int(float(page.nHeight) * 100 / float(page.nResolutionY) + 0.5f);
  // One block holds the full-size result followed by the 100 dpi work plane, 3,740,000 + 935,000
  // bytes for that page. The sum is made in 64 bits so that cdcFits32 sees the true size before it
  // is narrowed for the allocation.
  const uint64_t bytes = uint64_t(w100) * h100 + uint64_t(page.nWidth) * page.nHeight;
  *mem = cdcFits32(bytes) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
  // Running out of memory is not an error here: *mask and *mbpl keep the caller's values and the
  // function still returns 1.
  if (!*mem) {
    CDCLOG(CDC_LOG_STEP,
           "Warning!! - Memory allocated failed, use the original IR mask, disable noises removal. AllocatedSize=%u",
           unsigned(bytes));
  } else {
    uint8_t *full = *mem, *small100 = *mem + uint64_t(page.nWidth) * page.nHeight;
    int rc = comScaleRGB(
        K.pMask,
        {.channels = 1,
         .channelSeq = 0,
         .width = page.nWidth,
         .height = page.nHeight,
         .stride = K.nMaskBytesPerLine,
         .resX = page.nResolutionX,
         .resY = page.nResolutionY},
        small100,
        {.channels = 1, .channelSeq = 0, .width = w100, .height = h100, .stride = w100, .resX = 100, .resY = 100});
    // The three filters work in place on the 100 dpi plane. Each step runs only if the one before
    // returned 1, so rc ends up holding the first code that was not 1.
    if (rc == 1) rc = comGaussianFilter3x3_C1M(small100, small100, nullptr, w100, h100, w100, w100, 0);
    if (rc == 1) rc = comClose3x3_C1M(small100, small100, nullptr, w100, h100, w100, w100, 0, 1);
    if (rc == 1) rc = comDilate3x3_C1M(small100, small100, nullptr, w100, h100, w100, w100, 0, 1);
    if (rc == 1)
      rc = comScaleRGB(
          small100,
          {.channels = 1, .channelSeq = 0, .width = w100, .height = h100, .stride = w100, .resX = 100, .resY = 100},
          full,
          {.channels = 1,
           .channelSeq = 0,
           .width = page.nWidth,
           .height = page.nHeight,
           .stride = page.nWidth,
           .resX = page.nResolutionX,
           .resY = page.nResolutionY});
    if (rc != 1) {
      // On failure the block is released here, so the caller can return at once. On success the
      // caller owns *mem and must keep it for as long as it reads through *mask.
      CDC_FREE(*mem);
      return rc;
    }
    MDBG_IMG(8, full, page.nWidth, page.nHeight, page.nWidth, 2, page.nResolutionX, page.nResolutionY,
             "PMCDC_EC_IRImagePreprocess.tif");
    *mask = full, *mbpl = page.nWidth;
  }
  return 1;
}

// Erodes the sides asked for: top then bottom, left then right, so no pixel has
// two writers. depths and dark are per side (top, bottom, left, right).
// Returns 1, or the code of the side that failed.
int ErodeSides(const CdcErodeRequest &Q, const CdcErodePage &page, int *const depths[4], const int dark[4],
               const CDCErodeCommon &common) {
  // Bottom and right start on the last row and last column and step inwards with a negative in
  // value, so one routine can serve every side. The 64-bit products avoid overflow on large pages.
  uint8_t *lastRow = page.pImage + int64_t(page.nHeight - 1) * page.nBytesPerLine,
          *lastCol = page.pImage + int64_t(page.nWidth - 1) * page.nSamples;
  // The array order is top, bottom, left, right, matching depths and dark. The side field uses
  // another numbering, 0 top, 1 left, 2 right, 3 bottom, so the two must not be mixed up.
  const CDCErodeSide sides[4] = {
      {.first = page.pImage,
       .N = page.nWidth,
       .along = page.nSamples,
       .in = page.nBytesPerLine,
       .G = page.nHeight,
       .Rd = page.nResolutionY,
       .Ra = page.nResolutionX,
       .margin = Q.dEdgeFill_Top,
       .horizontal = 1,
       .O = depths[0],
       .darkFlag = dark[0],
       .side = 0},
      {.first = lastRow,
       .N = page.nWidth,
       .along = page.nSamples,
       .in = -page.nBytesPerLine,
       .G = page.nHeight,
       .Rd = page.nResolutionY,
       .Ra = page.nResolutionX,
       .margin = Q.dEdgeFill_Bottom,
       .horizontal = 1,
       .O = depths[1],
       .darkFlag = dark[1],
       .side = 3},
      {.first = page.pImage,
       .N = page.nHeight,
       .along = page.nBytesPerLine,
       .in = page.nSamples,
       .G = page.nWidth,
       .Rd = page.nResolutionX,
       .Ra = page.nResolutionY,
       .margin = Q.dEdgeFill_Left,
       .horizontal = 0,
       .O = depths[2],
       .darkFlag = dark[2],
       .side = 1},
      {.first = lastCol,
       .N = page.nHeight,
       .along = page.nBytesPerLine,
       .in = -page.nSamples,
       .G = page.nWidth,
       .Rd = page.nResolutionX,
       .Ra = page.nResolutionY,
       .margin = Q.dEdgeFill_Right,
       .horizontal = 0,
       .O = depths[3],
       .darkFlag = dark[3],
       .side = 2},
  };
  const int *side = Q.pnDoErodeSide;
  // pnDoErodeSide is indexed by the side numbers 0 top, 1 left, 2 right, 3 bottom; this puts its
  // flags into the order of the sides array.
  const int flags[4] = {side[0], side[3], side[1], side[2]};
  int result = 1;
  // Left and right start only after top and bottom have succeeded, and they work on the page as
  // those left it. Within a pair the second side still runs when the first fails.
  for (int pair = 0; pair < 2 && result >= 1; pair++) {
    int rc[2] = {1, 1};
    for (int i = 0; i < 2; i++)
      if (flags[2 * pair + i]) rc[i] = cdcErodeDarkBorderIndep(sides[2 * pair + i], common);
    // If both sides of a pair fail, the code of the second one, bottom or right, is returned.
    if (rc[1] < 1) result = rc[1];
    else if (rc[0] < 1) result = rc[0];
    if (result >= 1 && pair == 0 && page.nSamples != 4)
      MDBG_IMG(7, page.pImage, page.nWidth, page.nHeight, page.nBytesPerLine, page.nSamples == 1 ? 2 : 4,
               page.nResolutionX, page.nResolutionY, "PMCDC_cdcErodeDarkBorder-TB.tif");
  }
  return result;
}

// Step 4: how far the outside of the document reaches in at each position of
// each side, from the output mask (packed or by bytes) or the infrared plane;
// margins clamp the output mask's depths. The result code of the read.
int OutDepths(const CdcErodeMask &K, const CdcErodePage &page, int *const depths[4], const double margins[4]) {
  int *outTop = depths[0], *outBottom = depths[1], *outLeft = depths[2], *outRight = depths[3];
  uint8_t *pIRMaskMem = nullptr;
  int result = CDC_OK;
  // A packed mask takes this path only as an output mask without an infrared plane. If no branch
  // applies, the depth arrays stay as the caller passed them and the result is CDC_OK.
  if (K.pMask && K.nMaskPacked && !K.nHasIRImage && K.nUseOutMask) {
    result =
        PackedOutDepths(K.pMask, K.nMaskBytesPerLine, page.nWidth, page.nHeight, outTop, outBottom, outLeft, outRight);
    if (result < 1) return result;
    ClampOutDepths(depths, page.nWidth, page.nHeight, page.nResolutionX, page.nResolutionY, margins);
  } else if (K.pMask && (K.nHasIRImage || K.nUseOutMask)) {
    const uint8_t *mask = K.pMask;
    long mbpl = K.nMaskBytesPerLine;
    if (K.nHasIRImage) {
      const int rc = SmoothIRMask(K, page, &pIRMaskMem, &mask, &mbpl);
      // Nothing to free here, as SmoothIRMask has already released its block when it returns a
      // code other than 1.
      if (rc != 1) return rc;
    }
    // Must follow the smoothing, which may have switched both the mask and its line step to the
    // new plane.
    const uint8_t *last = mask + int64_t(page.nHeight - 1) * mbpl;
    // Describes a side as a start byte and two steps, so the detectors need not know which side
    // they read. Bottom and right go inwards with a negative runStep.
    struct Section {
      int *line;               // out-of-image depth a position
      const uint8_t *data;     // the mask's first byte
      int count, maxRun;       // positions; depth read at most
      long lineStep, runStep;  // mask bytes to the next position, one deeper
    } sections[4] = {
        {.line = outTop, .data = mask, .count = page.nWidth, .maxRun = page.nHeight, .lineStep = 1, .runStep = mbpl},
        {.line = outBottom,
         .data = last,
         .count = page.nWidth,
         .maxRun = page.nHeight,
         .lineStep = 1,
         .runStep = -mbpl},
        {.line = outLeft, .data = mask, .count = page.nHeight, .maxRun = page.nWidth, .lineStep = mbpl, .runStep = 1},
        {.line = outRight,
         .data = mask + (page.nWidth - 1),
         .count = page.nHeight,
         .maxRun = page.nWidth,
         .lineStep = mbpl,
         .runStep = -1}};
    // One result per side, so the parallel items share no variable they write to.
    int rcs[4] = {1, 1, 1, 1};
    pmParallelFor(4, pmMembers(int64_t(page.nWidth) * page.nHeight), 1, [&](int64_t i) {
      const Section &s = sections[i];
      if (K.nHasIRImage) {
        rcs[i] = cdcDetectOutOfIRImage(s.line, s.data, s.count, s.maxRun, s.lineStep, s.runStep);
      } else {
        rcs[i] = cdcDetectOutOfImage(s.line, s.data, s.count, s.maxRun, s.lineStep, s.runStep, 0);
        // Background-like codes count as outside too: the output mask marks them.
        if (rcs[i] >= 1 && K.nUseOutMask)
          rcs[i] = cdcDetectOutOfImage(s.line, s.data, s.count, s.maxRun, s.lineStep, s.runStep, 1);
      }
    });
    // When several sides fail, the last one in the order top, bottom, left, right gives the code.
    for (int rc : rcs)
      if (rc < 1) result = rc;
    if (result < 1) {
      CDC_FREE(pIRMaskMem);
      return result;
    }
    // The clamp depends on nUseOutMask alone. Depths from an infrared plane are limited too when
    // that flag is set, and keep their full reach when it is not.
    if (K.nUseOutMask) ClampOutDepths(depths, page.nWidth, page.nHeight, page.nResolutionX, page.nResolutionY, margins);
  }
  CDC_FREE(pIRMaskMem);
  return result;
}

}  // namespace

// Picks the threshold by the first source that settles it: the request's own value, the largest
// detected colour, AutoThreshold with 1 and 64, AutoThreshold with 0 and 0, and last
// kFixedThreshold. *pnIsMixedDoc can become 1 only if colour detection ran, that is, in adaptive
// mode or on a small page.
int cdcErodeBackgroundThreshold(const CdcErodeRequest &request, const CdcErodePage &page, int *pnIsMixedDoc) {
  // locals: W, H are the size formulas' pixels; bx, by the resolutions the small-page loop lowers.
  const int W = page.nWidth, H = page.nHeight;
  int nAdaptiveMode = request.nAdaptiveMode;
  const double wi = double(W) / page.nResolutionX, hi = double(H) / page.nResolutionY;
  const bool small = SmallPage(wi, hi);
  int T = request.nHasBGThreshold ? request.byBGThreshold : kFixedThreshold, mixed = 0;
  bool settled = request.nHasBGThreshold != 0;
  // A small page gets colour detection even if the request left adaptive mode off. A threshold
  // given by the request still stands, and detection then only decides about the mixed document.
  if (small && !nAdaptiveMode) {
    CDCLOG(CDC_LOG_STEP, "Warning!!Enable adaptive mode on the small doc, nIsSmallDoc=%d. Set nAdaptiveMode=%d", 1, 1);
    nAdaptiveMode = 1;
  }
  if (nAdaptiveMode) {
    int bx = page.nResolutionX, by = page.nResolutionY, region = 40;
    if (small) {
      region = 10;
      // Lowering the stated resolution makes the same pixels count as a larger page. A 1000 x 1400
      // page at 200 dpi is 5 x 7 inches; at 150 it is 6.7 x 9.3, no longer small, and the loop
      // ends.
      while (SmallPage(double(W) / bx, double(H) / by)) {
        const int nx = cdcRoundHalfUp(0.75 * bx), ny = cdcRoundHalfUp(0.75 * by);
        // Stops before either resolution falls below 50, keeping the last pair: from 60 the next
        // step would be 45, so 60 stays.
        if (nx <= 49 || ny <= 49) break;
        bx = nx, by = ny;
      }
    } else if (wi >= 8.6 && hi >= 8.6) {
      // The reverse for pages of at least 8.6 inches both ways: the stated resolution rises until
      // one side is below that. 2200 x 3400 at 200 dpi goes to 250, still 8.8 inches wide, then to
      // 313, which makes it 7.0.
      do {
        bx = cdcRoundHalfUp(1.25 * bx), by = cdcRoundHalfUp(1.25 * by);
      } while (double(W) / bx >= 8.6 && double(H) / by >= 8.6);
    }
    CDCLOG(CDC_LOG_STEP, "nAdaptiveMode=%d. Run PMBGPColorDetection with nBGPResolutionX=%d, nBGPResolutionY=%d.",
           nAdaptiveMode, bx, by);
    BGPSettings settings{};
    settings.lMode = 3;
    settings.lPerformanceMode = 2;
    settings.lRegionSize100In2 = region;
    BGPColorInfo colours[10] = {};
    int32_t count = 0;
    const int rc = PMBGPColorDetection(&settings,
                                       BGPPageIn{.pixels = page.pImage,
                                                 .bitsPerSample = 8,
                                                 .samplesPerPixel = page.nSamples,
                                                 .channelSeq = uint32_t(page.nChannelSeq),
                                                 .width = W,
                                                 .height = H,
                                                 .bytesPerLine = page.nBytesPerLine,
                                                 .xRes = bx,
                                                 .yRes = by},
                                       BGPDetectScope{.detectRes = 50,
                                                      .givenMaskFlag = 0,
                                                      .givenMask = nullptr,
                                                      .givenMaskBpl = 0,
                                                      .foregroundFlag = 0,
                                                      .roiMask = nullptr,
                                                      .roiBpl = 0},
                                       10, &count, colours);
    // Code 2 is treated as a failure as well. The page then counts as not mixed, and AutoThreshold
    // below still gets its turn if no threshold was given.
    if (rc < 1 || rc == 2) {
      CDCLOG(CDC_LOG_STEP, "Warning!! PMBGPColorDetection failed!! Using the fixed threshold, Msg=%d.", rc);
    } else if (count > 0) {
      // Keeps MixedDoc within the ten entries of colours, whatever count comes back.
      count = std::min(count, 10);
      mixed = MixedDoc(colours, count, small);
      CDCLOG(CDC_LOG_STEP, "nAdaptiveMode=%d. Check if it is mixed doc. nIsMixedDoc=%d.", nAdaptiveMode, mixed);
      if (!settled) {
        const int t = ThresholdOfColour(colours[0]);
        // 0 means the colour was too dark to give a threshold, so settled stays false and
        // AutoThreshold is asked.
        if (t > 0) {
          T = t, settled = true;
          CDCLOG(CDC_LOG_STEP, "nAdaptiveMode=%d. Set background threshold of cdcErodeDarkBorder, BGThreshold=%d.",
                 nAdaptiveMode, T);
        }
      }
    }
  }
  if (!settled) {
    bool failed = false;
    // The second attempt is made only when the first ran properly but settled nothing. If neither
    // settles T, it still holds kFixedThreshold.
    if (!AutoThreshold(page, 1, 64, &T, &failed) && !failed) AutoThreshold(page, 0, 0, &T, &failed);
  }
  *pnIsMixedDoc = mixed;
  return T;
}

// Erodes in place, in the page's own pixel buffer. The steps depend on each other: the depths need
// the mask, while threshold and dark strips must be measured on the page before ErodeSides changes
// it.
extern "C" int cdcErodeDarkBorder(const CdcErodeRequest *pRequest, const CdcErodePage *pPage,
                                  const CdcErodeMask *pMaskIn) {
  CDCLOG(CDC_LOG_STEP, "In");
  auto done = [](int rc) {
    CDCLOG(CDC_LOG_STEP, "MSGOut: %d", rc);
    return rc;
  };
  // 1. Checks.
  if (!pRequest || !pPage || !pMaskIn) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    return done(CDC_ERR_PARAM);
  }
  const CdcErodeRequest &Q = *pRequest;
  const CdcErodeMask &K = *pMaskIn;
  // A copy, because the resolution may be replaced below without changing the caller's struct. The
  // pixel pointer in it still refers to the caller's image.
  CdcErodePage page = *pPage;
  // A 1-bit page is left as it is and reported as success, whereas other depths than 8 are a
  // format error.
  if (page.nBitsPerPixel == 1) {
    CDCLOG(CDC_LOG_STEP, "Warning!! Don't support BW image.");
    return done(CDC_OK);
  }
  if (page.nBitsPerPixel != 8) {
    CDCLOG(CDC_LOG_STEP, "Warning!! Not support mode.");
    return done(CDC_ERR_FORMAT);
  }
  // ErodeSides reads pnDoErodeSide without testing it again, and a fill colour is required only
  // when its use is asked for.
  if (!Q.pnDoErodeSide || (Q.nUseFillColor && !Q.pnFillColor)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    return done(CDC_ERR_PARAM);
  }
  if (page.nResolutionX < 50 || page.nResolutionY < 50) {
    CDCLOG(CDC_LOG_STEP,
           "Warning!! Wrong resolution, nResolutionX=%d, nResolutionY=%d, set into the default value: 200",
           page.nResolutionX, page.nResolutionY);
    // One resolution below 50 replaces both. This comes before the size checks, which divide by or
    // scale with these values.
    page.nResolutionX = page.nResolutionY = 200;
  }
  // Each side must measure at least 0.8 inch, which is 160 pixels at 200 dpi.
  if (!page.pImage || page.nWidth < int(0.8f * float(page.nResolutionX) + 0.5f) ||
      page.nHeight < int(0.8f * float(page.nResolutionY) + 0.5f)) {
    CDCLOG(CDC_LOG_STEP, "Warning!! Too small document.");
    return done(CDC_NOT_PROCESSED);
  }
  const double margins[4] = {Q.dEdgeFill_Top, Q.dEdgeFill_Bottom, Q.dEdgeFill_Left, Q.dEdgeFill_Right};
  // 2.
  const int colourMode = page.nSamples == 1 ? 2 : 4;
  if (page.nSamples != 4)
    MDBG_IMG(7, page.pImage, page.nWidth, page.nHeight, page.nBytesPerLine, colourMode, page.nResolutionX,
             page.nResolutionY, "PMCDC_cdcErodeDarkBorder-In.tif");
  CDCErodeCommon common{};
  common.samples = page.nSamples;
  common.off[0] = 0, common.off[1] = 1, common.off[2] = 2, common.off[3] = 3;
  CDCErodeTables tables;
  // Only colour pages need the channel offsets and the tables. For one sample common.tables stays
  // null and the offsets keep their defaults.
  if (page.nSamples != 1) {
    const int rc = cdcGetRGBChannelSequence(page.nSamples, page.nChannelSeq, common.off);
    if (rc < 1) return done(rc);
    tables.Build();
    // common only points at tables, so tables must live until ErodeSides has returned.
    common.tables = &tables;
  } else if (page.nChannelSeq < 0 || page.nChannelSeq > 5) {
    return done(CDC_ERR_PARAM);
  }
  // 3. Page class.
  const double wi = double(page.nWidth) / page.nResolutionX, hi = double(page.nHeight) / page.nResolutionY;
  // Card size means both sides under 4 inches and an area under 12: 3.4 x 2.1 is skipped, but 3.9
  // x 3.9, with an area of 15.2, is processed.
  if (wi < 4 && hi < 4 && wi * hi < 12) {
    CDCLOG(CDC_LOG_STEP, "Warning!!Don't process card size docs, finish. nIsCardDoc=%d", 1);
    CDCLOG(CDC_LOG_STEP, "Warning!! Too small document.");
    return done(CDC_NOT_PROCESSED);
  }
  // 4. Out-of-image depths: top, bottom (one per column), left, right (per row).
  const int P = cdcRoundHalfUp(0.02 * std::max(page.nResolutionX, page.nResolutionY));
  CDCBuffer<int> pnBoderMem;
  // One block holds all four arrays, each with P spare entries in front. For 1700 x 2200 at 200
  // dpi P is 4 and the block has 7816 entries; outRight starts at 5616 and its 2200 rows end
  // exactly at the block's end.
  if (!pnBoderMem.Allocate(uint64_t(2) * (uint64_t(page.nWidth) + P) + uint64_t(2) * (uint64_t(page.nHeight) + P)))
    return done(CDC_ERR_MEMORY);
  int *outTop = pnBoderMem.get() + P, *outBottom = outTop + page.nWidth + P, *outLeft = outBottom + page.nWidth + P,
      *outRight = outLeft + page.nHeight + P;
  int *const depths[4] = {outTop, outBottom, outLeft, outRight};
  int result = OutDepths(K, page, depths, margins);
  if (result < 1) return done(result);
  const bool irMask = K.nHasIRImage && K.pMask;
  // Tells the caller that the mask has been read. Nothing below looks at its bytes; irMask was
  // taken from the pointer and flag alone. The call is not made when OutDepths fails, as the
  // function has returned by then.
  if (K.pfnMaskRead) K.pfnMaskRead(K.pMaskReadArg);
  // 5. Threshold and mixed document: after the depths, so that the masks they read
  // are gone before its page-sized planes come.
  int mixed = 0;
  const int T = cdcErodeBackgroundThreshold(Q, page, &mixed);
  // 6. Dark colours in the margin strips (clipped to the image).
  int darkT = 0, darkB = 0, darkL = 0, darkR = 0;
  int *const dark[4] = {&darkT, &darkB, &darkL, &darkR};
  DetectDarkStrips(page.pImage, page.nWidth, page.nHeight, page.nBytesPerLine, page.nSamples, page.nChannelSeq,
                   page.nResolutionX, page.nResolutionY, margins, dark);
  // 7. The sides.
  common.strong = Q.lDoStrongDetect ? 1 : 0;
  common.useFill = Q.nUseFillColor ? 1 : 0;
  common.fill = Q.pnFillColor;
  common.irMask = irMask ? 1 : 0;
  common.mixed = mixed;
  common.T = T;
  const int darkFlags[4] = {darkT, darkB, darkL, darkR};
  const int sidesRc = ErodeSides(Q, page, depths, darkFlags, common);
  // A side's failure replaces the result; otherwise the code from OutDepths is what the caller
  // gets.
  if (sidesRc < 1) result = sidesRc;
  if (result >= 1 && page.nSamples != 4)
    MDBG_IMG(7, page.pImage, page.nWidth, page.nHeight, page.nBytesPerLine, colourMode, page.nResolutionX,
             page.nResolutionY, "PMCDC_cdcErodeDarkBorder-Out.tif");
  // 8.
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pnBoderMem=%p", (void *)pnBoderMem.get());
  pnBoderMem.Release();
  return done(result);
}
