// Automatic gray threshold: the left foot of the lowest suitable peak of a
// smoothed page histogram sampled at a low working resolution.
#include <algorithm>
#include <cstring>

#include "bgp/BGPCommon.h"
#include "core/PMMemory.h"

namespace {

// Zeroed bins on both sides of the 256 levels, which give the blur room past levels 0 and 255.
// Each histogram thus takes 320 entries.
constexpr int32_t kHistMargin = 32;
constexpr int32_t kHistSpan = 256 + 2 * kHistMargin;

}  // namespace

// Samples the page at tuning.workRes into a histogram, blurs it, then takes off one peak after
// another. The answer is the lowest left foot among the peaks the tuning accepts: a peak at 200
// with left width 30 gives 170. If none is accepted, found is 0 and threshold is the fallback. A
// result below 1 is a failure and leaves both outputs unwritten.
int32_t bgpDetectDocThreshold(const BGPPageIn &pageIn, const BGPDocThresholdTuning &tuning, int32_t *found,
                              uint8_t *threshold) {
  const uint8_t *page = pageIn.pixels;
  const double ratio = tuning.minPeakAreaIn2;
  const int32_t lowestThreshold1 = tuning.lowestFoot[0], lowestThreshold2 = tuning.lowestFoot[1];
  BGP_LOG_IN(BGP_LOG_STEP);
  if (!found || !page || !threshold || pageIn.bitsPerSample != 8 ||
      (pageIn.samplesPerPixel != 1 && pageIn.samplesPerPixel != 3 && pageIn.samplesPerPixel != 4) ||
      pageIn.channelSeq > 5 || pageIn.height < 1 || pageIn.width < 1 || pageIn.xRes < 50 || pageIn.bytesPerLine < 1 ||
      tuning.workRes < 50 || pageIn.yRes < 50 ||
      int64_t(pageIn.bytesPerLine) < int64_t(pageIn.width) * pageIn.samplesPerPixel) {  // short rows would be read past
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  int32_t off[4] = {0, 0, 0, 0};
  int32_t rc = bgpGetRGBChannelSequence(pageIn.samplesPerPixel, pageIn.channelSeq, off);
  if (rc < 1) return rc;
  const double g = tuning.workRes;
  // Samples across and down, rounded down: 1700 pixels at 200 dpi and a working resolution of 100
  // give 850.
  const int32_t nx = int32_t(g * pageIn.width / pageIn.xRes);
  const int32_t ny = int32_t(g * pageIn.height / pageIn.yRes);
  if (nx < 1 || ny < 1) {
    // No sample at the working resolution: no threshold.
    *found = 0;
    *threshold = tuning.fallback;
    BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
    return BGP_OK;
  }
  // One block holds four tables: columns and rows, each with padding at both ends, then the raw
  // and the smoothed histogram with their margins. The size must change together with the pointer
  // steps below.
  const uint64_t bytes = (uint64_t(nx) + uint64_t(ny) + 4 * kBgpPositionPad + 2 * kHistSpan) * sizeof(int32_t);
  BGPIntBlock block;
  block.p = static_cast<int32_t *>(bgpAllocateRetry(nullptr, bytes));
  if (!block.p) {
    BGP_LOG_NOMEM(bytes);
    return BGP_NOMEMORY;
  }
  // The counts are added to hist, and the margins must read as 0.
  std::memset(block.p, 0, size_t(bytes));
  int32_t *cols = block.p + kBgpPositionPad;
  int32_t *rows = cols + nx + 2 * kBgpPositionPad;
  int32_t *hist = rows + ny + kBgpPositionPad + kHistMargin;
  int32_t *smooth = hist + kHistSpan;

  rc = bgpGetPosition(cols, tuning.workRes, pageIn.xRes, nx, pageIn.width, kBgpPositionPad, kBgpPositionShift);
  if (rc >= 1) rc = bgpGetPosition(rows, tuning.workRes, pageIn.yRes, ny, pageIn.height, kBgpPositionPad, kBgpPositionShift);
  if (rc < 1) {
    BGP_LOG_RESULT(BGP_LOG_STEP, rc);
    return rc;
  }

  // Levels up to and including the bound are left out: with 40, level 40 is skipped and 41
  // counted. At -1 every level passes.
  const int32_t bound = tuning.skipDarkSamples ? tuning.darkBound : -1;
  const int32_t spp = pageIn.samplesPerPixel;
  // Paper puts most samples in a few bins: four partial counts, by column
  // modulo four, keep successive increments off the same counter.
  int32_t part[4][256];
  std::memset(part, 0, sizeof(part));
  for (int32_t y = 0; y < ny; ++y) {
    const uint8_t *src = page + int64_t(rows[y]) * pageIn.bytesPerLine;
    if (spp == 1) {
      for (int32_t x = 0; x < nx; ++x) {
        const int32_t v = src[cols[x]];
        if (v > bound) ++part[x & 3][v];
      }
      continue;
    }
    for (int32_t x = 0; x < nx; ++x) {
      const uint8_t *px = src + int64_t(cols[x]) * spp;
      // The second colour counts double; the weights add up to 4, so the result stays within
      // 0..255. Levels 200, 100 and 40 give 110.
      const int32_t v = (px[off[0]] + 2 * px[off[1]] + px[off[2]]) >> 2;
      if (v > bound) ++part[x & 3][v];
    }
  }
  for (int32_t v = 0; v < 256; ++v) hist[v] += part[0][v] + part[1][v] + part[2][v] + part[3][v];
  rc = bgpGaussianBlur(hist, smooth, kBgpHistBins, kHistMargin, kBgpWidestBlur, kBgpBlurEveryBin, kBgpNoBlurThreshold);
  if (rc < 1) {
    BGP_LOG_RESULT(BGP_LOG_STEP, rc);
    return rc;
  }

  // The limits grow with the samples in a square inch, g * g. At 100 dpi that is 10000, so the
  // peak limit is 300, the base limit 50, and a minimum area of 0.2 square inch is 2000 samples.
  const BGPPeakQuery query{.peakThreshold = int32_t(0.03 * g * g + 0.5),
                           .baseThreshold = int32_t(0.005 * g * g + 0.5),
                           .minArea = int32_t(ratio * g * g + 0.5),
                           .linkPercent = kBgpPeakLinkPct,
                           .targetMode = 0,
                           .target = 0,
                           .firstLast = 0,
                           .firstPeak = nullptr,
                           .lastPeak = nullptr};
  // Counts the whole sampling grid, skipped dark samples included, so the shares below are shares
  // of the page.
  const int64_t samples = int64_t(nx) * ny;
  int32_t isFound = 0, best = tuning.fallback, k = 1;
  int64_t removed = 0, share = 0;
  // Each pass removes one peak and analyses what is left, until 60 percent of the samples are gone
  // or no peak remains.
  do {
    int32_t f = 0, peaks = 0, linked = 0, p = 0, l = 0, r = 0;
    const BGPPeakOutputs out{.found = &f,
                             .peakCount = &peaks,
                             .linkedCount = &linked,
                             .position = &p,
                             .leftWidth = &l,
                             .rightWidth = &r,
                             .valleySum = nullptr,
                             .linkCount = nullptr,
                             .secondFlag = nullptr,
                             .secondPosition = nullptr,
                             .secondPercent = nullptr};
    rc = bgpGetCOIInfo(smooth, 256, query, out);
    if (rc < 1) {
      BGP_LOG_RESULT(BGP_LOG_STEP, rc);
      return rc;
    }
    if (!f) break;
    // The peak's own bin always goes, also for a peak in the last bin (no right width).
    const int32_t lo = std::max(p - l, 0), hi = std::min(std::max(p + r, p + 1), 256);
    int64_t taken = 0, sampled = 0;
    for (int32_t b = lo; b < hi; ++b) {
      taken += smooth[b];
      sampled += hist[b];
      // Cleared in smooth so that the next analysis finds another peak, and in hist so that a
      // later range over the same bins does not count them twice.
      smooth[b] = hist[b] = 0;
    }
    // The blur drops what it spreads past an end bin: a flat paper at 255 would count
    // for about half its samples. A peak reaching an end is counted by its samples.
    if (lo == 0 || hi == 256) taken = std::max(taken, sampled);
    if (taken == 0) break;  // nothing left to take: the next analysis would repeat this one
    removed += taken;
    share = removed * 100 / samples;
    // k stays 1 until a peak is accepted. After that, a peak that brings the share to 90 percent
    // or more cannot lower the threshold; a page with one dominant peak still gets its foot.
    if (share >= 90 && k != 1) break;
    const int32_t t = p - l;
    if (p < tuning.peakBelow && p >= tuning.lowestPeak && t >= lowestThreshold1 && t >= lowestThreshold2) {
      const int32_t tc = std::min(std::max(t, 0), 255);
      // The first accepted foot replaces the fallback even when it is higher, such as 180 over
      // 127; later ones must be lower.
      if (k == 1 || tc < best) {
        best = tc;
        isFound = 1;
      }
      ++k;
    }
  } while (share < 60);

  *found = isFound;
  *threshold = uint8_t(best);
  PMLOG(BGP_LOG_DETAIL, "Do get threshold: %d\n", isFound);
  PMLOG(BGP_LOG_DETAIL, "Threshold: %d\n", best);
  BGP_LOG_RESULT(BGP_LOG_STEP, rc);
  return rc;
}

// Checks the page, then runs the detection with fixed tuning. The order of the checks decides the
// code: a resolution of 0 is a bad parameter, while 49 is an unsupported mode.
int32_t PMBGPAutoThreshold(const BGPPageIn &page, int32_t lowerBoundTest, int32_t lowerBound, int32_t *found,
                           int32_t *threshold) {
  BGP_LOG_IN(BGP_LOG_ENTRY);
  if (!threshold || !found || page.xRes < 1 || !page.pixels || page.yRes < 1) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  if (page.bitsPerSample != 8 ||
      (page.samplesPerPixel != 1 && page.samplesPerPixel != 3 && page.samplesPerPixel != 4) || page.xRes < 50 ||
      page.channelSeq > 5 || page.yRes < 50 || !bgpColoursInsidePixel(page.samplesPerPixel, page.channelSeq)) {
    PMLOG(BGP_LOG_ERROR, "Error!! Not support mode.\n");
    return BGP_NOTSUPPORT;
  }
  // The lower bound is checked when its test is on; otherwise its value does not matter.
  if (page.height < 1 || page.width < 1 || int64_t(page.bytesPerLine) < int64_t(page.samplesPerPixel) * page.width ||
      (lowerBoundTest && (lowerBound < 0 || lowerBound > 255))) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  if (!bgpSidesTaken(page.width, page.height, page.xRes, page.yRes)) {
    PMLOG(BGP_LOG_ERROR, "Too small document.\n");
    return BGP_TOOSMALL;
  }
  // Local results, so that a failed detection leaves the caller's values as they were.
  int32_t f = 0;
  uint8_t t = 127;
  BGPDocThresholdTuning tuning{};
  tuning.skipDarkSamples = lowerBoundTest;
  tuning.darkBound = lowerBound;
  tuning.workRes = 100;
  tuning.minPeakAreaIn2 = 0.2;
  tuning.fallback = 127;
  tuning.peakBelow = 256;  // any peak, any foot
  const int32_t rc = bgpDetectDocThreshold(page, tuning, &f, &t);
  if (rc == BGP_OK) {
    *found = f != 0;
    *threshold = t;
    PMLOG(BGP_LOG_STEP, "Do get threshold: %d\n", *found);
    PMLOG(BGP_LOG_STEP, "Threshold: %d\n", *threshold);
  }
  BGP_LOG_RESULT(BGP_LOG_STEP, rc);
  return rc;
}
