// Colour snap: background pixels are repainted with the detected colour whose
// LCC range holds their work-image colour.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "bgp/BGPCommon.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"

namespace {

constexpr int32_t kPad = 8;

struct SnapContext {
  int32_t count;
  const BGPColorInfo *info;
  int32_t slotOfLabel[256];  // 0: no record carries the label
  int32_t spp, off[3];
  int32_t workSpp;
  int32_t strong, weak, mid, rTol, base;
  int32_t inner[3], border[3];
};

bool InRange(int32_t v, int32_t lo, int32_t hi, int32_t tol) { return lo - tol <= v && v <= hi + tol; }

// Record to paint a gray work value with, or 0.
int32_t DecideGray(const SnapContext &c, int32_t v, bool band, int32_t labelSlot) {
  const int32_t t0 = band ? c.border[0] : c.inner[0];
  int32_t best = 0, bestDist = c.base;
  if (labelSlot > 0) best = labelSlot, bestDist = (c.base * 52429) >> 16;
  for (int32_t i = 1; i <= c.count; ++i) {
    const int32_t d = std::abs(v - c.info[i].LCC[0]);
    if (d < bestDist) best = i, bestDist = d;
  }
  if (best > 0 && InRange(v, c.info[best].lLCCRangeL[0], c.info[best].lLCCRangeH[0], t0)) return best;
  return 0;
}

int32_t Strength(int32_t v) { return v >= 128 ? ((v * 100) >> 7) - 100 : 100 - (v * 100) / 128; }

int32_t DecideColour(const SnapContext &c, const uint8_t *wpx, bool band, int32_t labelSlot) {
  const int32_t rgb[3] = {wpx[0], wpx[1], wpx[2]};
  int32_t lcc[3];
  bgpRGBToLCCInt(rgb, lcc);
  const int32_t L = lcc[0], C1 = lcc[1], C2 = lcc[2];
  int32_t q, g;
  if (C2 != 0) {
    q = (C1 * 100) / C2;
    g = std::abs(100 - q);
  } else {
    q = 9999;
    g = 9899;
  }
  const int32_t s1 = Strength(C1), s2 = Strength(C2);
  int32_t cls = 0;
  if (((s2 >= c.mid || s1 >= c.mid) && g >= c.mid) || (s2 >= c.strong && s1 >= c.strong))
    cls = 1;
  else if (s2 <= c.weak && s1 <= c.weak && g <= c.weak)
    cls = 2;
  const int32_t *T = band ? c.border : c.inner;
  static const int32_t Z[3] = {0, 0, 0};
  int32_t best, w, qBest;
  if (labelSlot > 0) {
    best = labelSlot;
    w = ((c.base + c.border[1] + c.border[2]) * 52429) >> 16;
    qBest = (c.rTol * 52429 + 209716) >> 16;
  } else {
    best = 0;
    w = c.base + c.border[1] + c.border[2];
    qBest = c.rTol + 4;
  }
  const int32_t *bestTol = T;
  bool found = false;
  for (int32_t i = 1; i <= c.count; ++i) {
    const BGPColorInfo &r = c.info[i];
    const int32_t dist = std::abs(L - r.LCC[0]) + std::abs(C1 - r.LCC[1]) + std::abs(C2 - r.LCC[2]);
    const int32_t dq = std::abs(q - r.lC1C2Ratio);
    const int32_t F = r.lFeatureType;
    if (cls == 1 && F == 1) {
      if (dq <= c.rTol && InRange(C1, r.lLCCRangeL[1], r.lLCCRangeH[1], 0) &&
          InRange(C2, r.lLCCRangeL[2], r.lLCCRangeH[2], 0) && dist < w + c.inner[1]) {
        best = i, found = true, bestTol = T, w = std::min(w, dist), qBest = std::min(qBest, dq);
      }
    } else if (cls == 2 && F == 2) {
      if (dist < w + T[0] && InRange(L, r.lLCCRangeL[0], r.lLCCRangeH[0], T[0])) {
        best = i, found = true, bestTol = c.border, w = std::min(w, dist), qBest = std::min(qBest, dq);
      }
    } else if (found) {
      continue;
    } else if (dist < w && cls + F == 0 && dq <= c.rTol) {
      best = i, w = dist, bestTol = T, qBest = std::min(qBest, dq);
    } else if (dist < w + c.inner[0] && (labelSlot <= 0 || cls == 0 || F == 0)) {
      if (cls + F == 2 && dq <= c.weak) {
        best = i, bestTol = Z, w = std::min(w, dist), qBest = std::min(qBest, dq);
      } else if ((cls == 1 || cls == F) && dq <= qBest) {
        best = i, qBest = dq, bestTol = cls == F ? T : Z;
        if (dist < w) w = dist;
      }
    }
  }
  if (best <= 0) return 0;
  const BGPColorInfo &r = c.info[best];
  if (InRange(L, r.lLCCRangeL[0], r.lLCCRangeH[0], bestTol[0]) &&
      InRange(C1, r.lLCCRangeL[1], r.lLCCRangeH[1], bestTol[1]) &&
      InRange(C2, r.lLCCRangeL[2], r.lLCCRangeH[2], bestTol[2]) && std::abs(q - r.lC1C2Ratio) <= c.rTol)
    return best;
  return 0;
}

}  // namespace

int32_t bgpColorSnap(int32_t count, const BGPColorInfo *info, int32_t bitsPerSample, int32_t samplesPerPixel,
                     uint32_t channelSeq, const uint8_t *src, uint8_t *dst, int32_t width, int32_t height,
                     int32_t srcBpl, int32_t dstBpl, int32_t xRes, int32_t yRes, const uint8_t *work, int32_t workSpp,
                     uint32_t workSeq, int32_t workW, int32_t workH, int32_t workBpl, int32_t workRes,
                     const uint8_t *fgMask, int32_t fgW, int32_t fgH, int32_t fgBpl, int32_t fgRes, int32_t fgYRes,
                     const uint8_t *labels, int32_t labelW, int32_t labelH, int32_t labelBpl, int32_t labelRes,
                     float borderInches, int32_t strong, int32_t weak, int32_t snapThreshold, const int32_t *inner,
                     const int32_t *borderTol, int32_t base, int32_t ratioBase, const int32_t *unused1,
                     const int32_t *unused2, int32_t unused3) {
  (void)unused1, (void)unused2, (void)unused3;
  BGP_LOG_IN(BGP_LOG_STEP);
  if (count < 1) {
    BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
    return BGP_OK;
  }
  if (bitsPerSample != 8 || (samplesPerPixel != 1 && samplesPerPixel != 3 && samplesPerPixel != 4) ||
      channelSeq > 5 || (workSpp != 1 && workSpp != 3) || workSeq > 1 || !info || !dst || !src || height < 1 ||
      width < 1 || dstBpl < 1 || srcBpl < 1 || workW < 1 || !work || workBpl < 1 || workH < 1 || workRes < 1 ||
      labelW < 1 || !labels || labelBpl < 1 || labelH < 1 || labelRes < 1 || fgW < 1 || !fgMask || fgBpl < 1 ||
      fgH < 1 || fgRes < 1 || fgYRes < 1 || xRes < 1 || yRes < 1 || !inner || !borderTol ||
      count > kBgpMaxColors || (samplesPerPixel == 1) != (workSpp == 1) ||
      int64_t(srcBpl) < int64_t(width) * samplesPerPixel || int64_t(dstBpl) < int64_t(width) * samplesPerPixel ||
      int64_t(workBpl) < int64_t(workW) * workSpp || fgBpl < fgW || labelBpl < labelW) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  SnapContext c;
  c.count = count;
  c.info = info;
  std::fill(c.slotOfLabel, c.slotOfLabel + 256, 0);
  // A label names the record carrying it as lIndex; records removed or moved
  // since the mask was labelled leave labels that name nothing.
  for (int32_t i = count; i >= 1; --i)
    if (info[i].lIndex >= 1 && info[i].lIndex <= 127) c.slotOfLabel[info[i].lIndex] = i;
  int32_t off[4] = {0, 0, 0, 0};
  int32_t rc = bgpGetRGBChannelSequence(samplesPerPixel, channelSeq, off);
  if (rc < 1) return rc;
  std::copy(off, off + 3, c.off);
  c.spp = samplesPerPixel;
  c.workSpp = workSpp;
  c.strong = strong, c.weak = weak, c.mid = (strong + weak) >> 1;
  c.rTol = std::max(0, (17 - snapThreshold) / 3 + ratioBase);
  c.base = base;
  std::copy(inner, inner + 3, c.inner);
  std::copy(borderTol, borderTol + 3, c.border);

  const uint64_t tableInts = 6 * (uint64_t(width) + uint64_t(height) + 32);
  int32_t *block = static_cast<int32_t *>(bgpAllocateRetry(nullptr, tableInts * 4));
  if (!block) {
    BGP_LOG_NOMEM(tableInts * 4);
    return BGP_NOMEMORY;
  }
  int32_t *workCol = block + kPad, *workRow = workCol + width + 2 * kPad;
  int32_t *fgCol = workRow + height + 2 * kPad, *fgRow = fgCol + width + 2 * kPad;
  int32_t *labCol = fgRow + height + 2 * kPad, *labRow = labCol + width + 2 * kPad;
  // Rows map with the vertical resolutions, columns with the horizontal ones.
  rc = bgpGetPosition(workCol, xRes, workRes, width, workW, kPad, 12);
  if (rc >= 1) rc = bgpGetPosition(workRow, yRes, workRes, height, workH, kPad, 12);
  if (rc >= 1) rc = bgpGetPosition(labCol, xRes, labelRes, width, labelW, kPad, 12);
  if (rc >= 1) rc = bgpGetPosition(labRow, yRes, labelRes, height, labelH, kPad, 12);
  if (rc >= 1) rc = bgpGetPosition(fgCol, xRes, fgRes, width, fgW, kPad, 12);
  if (rc >= 1) rc = bgpGetPosition(fgRow, yRes, fgYRes, height, fgH, kPad, 12);
  if (rc < 1) {
    FreeMemoryInternal(block);
    return rc;
  }
  const int32_t bx = int32_t(float(xRes) * borderInches + 0.5f), by = int32_t(float(yRes) * borderInches + 0.5f);

  // Rows that share a work row form a group: its first row is decided, the
  // others repeat it. Groups are independent, so they run in parallel, each
  // with its own snap flags; the result is the sequential rule's.
  std::vector<int32_t> starts;
  for (int32_t y = 0; y < height; ++y)
    if (y == 0 || workRow[y] != workRow[y - 1]) starts.push_back(y);
  starts.push_back(height);
  const int32_t groups = int32_t(starts.size()) - 1;
  int32_t threads = 1;
#if defined(_OPENMP)
  threads = omp_get_max_threads();
#endif
  const uint64_t flagBytes = uint64_t(threads) * uint64_t(width);
  uint8_t *flagBlock = static_cast<uint8_t *>(bgpAllocateRetry(nullptr, flagBytes));
  if (!flagBlock) {
    FreeMemoryInternal(block);
    BGP_LOG_NOMEM(flagBytes);
    return BGP_NOMEMORY;
  }
  const int32_t spp = samplesPerPixel;
  const bool gray = spp == 1;
  auto copyPixel = [&](uint8_t *to, const uint8_t *from) {
    if (gray)
      to[0] = from[0];
    else
      for (int k = 0; k < 3; ++k) to[c.off[k]] = from[c.off[k]];
  };
  auto paint = [&](uint8_t *px, int32_t slot) {
    const BGPColorInfo &r = info[slot];
    if (gray)
      px[0] = uint8_t(r.RGB[0]);
    else
      for (int k = 0; k < 3; ++k) px[c.off[k]] = uint8_t(r.RGB[k]);
  };
#pragma omp parallel num_threads(threads)
  {
    int32_t me = 0;
#if defined(_OPENMP)
    me = omp_get_thread_num();
#endif
    uint8_t *flags = flagBlock + int64_t(me) * width;
#pragma omp for schedule(static)
    for (int32_t gi = 0; gi < groups; ++gi) {
      const int32_t y0 = starts[size_t(gi)], y1 = starts[size_t(gi) + 1];
      // Decided row.
      {
        const int32_t y = y0;
        const uint8_t *s = src + int64_t(y) * srcBpl;
        uint8_t *d = dst + int64_t(y) * dstBpl;
        const uint8_t *m = fgMask + int64_t(fgRow[y]) * fgBpl;
        const uint8_t *wrow = work + int64_t(workRow[y]) * workBpl;
        const uint8_t *lrow = labels + int64_t(labRow[y]) * labelBpl;
        const bool rowBand = y < by || height - y <= by;
        std::memset(flags, 0, size_t(width));
        for (int32_t x = 0; x < width; ++x) {
          const int64_t p = int64_t(x) * spp;
          if (m[fgCol[x]] == 0) {
            copyPixel(d + p, s + p);
            continue;
          }
          if (x > 0 && workCol[x] == workCol[x - 1]) continue;
          const bool band = rowBand || x < bx || width - x <= bx;
          const uint8_t lab = lrow[labCol[x]];
          const int32_t slot = lab >= 1 && lab <= 127 ? c.slotOfLabel[lab] : 0;
          const uint8_t *wpx = wrow + int64_t(workCol[x]) * workSpp;
          const int32_t pick = gray ? DecideGray(c, wpx[0], band, slot) : DecideColour(c, wpx, band, slot);
          if (pick > 0) {
            flags[x] = 255;
            paint(d + p, pick);
          }
        }
        // Runs of columns sharing a work column take their first column's outcome.
        for (int32_t x = 1; x < width; ++x) {
          const int64_t p = int64_t(x) * spp;
          if (m[fgCol[x]] == 0) {
            copyPixel(d + p, s + p);
          } else if (workCol[x] == workCol[x - 1] && flags[x - 1] == 255) {
            flags[x] = 255;
            copyPixel(d + p, d + p - spp);
          }
        }
      }
      // Repeated rows reuse the decided row's flags.
      for (int32_t y = y0 + 1; y < y1; ++y) {
        const uint8_t *s = src + int64_t(y) * srcBpl;
        uint8_t *d = dst + int64_t(y) * dstBpl;
        const uint8_t *up = dst + int64_t(y - 1) * dstBpl;
        const uint8_t *m = fgMask + int64_t(fgRow[y]) * fgBpl;
        for (int32_t x = 0; x < width; ++x) {
          const int64_t p = int64_t(x) * spp;
          if (m[fgCol[x]] == 0)
            copyPixel(d + p, s + p);
          else if (flags[x] == 255)
            copyPixel(d + p, up + p);
        }
      }
    }
  }
  MDBG_IMG(6, dst, dstBpl / spp, height, dstBpl, gray ? 2 : 4, xRes, yRes, "PMBGP_E_SnapImage.tif");
  FreeMemoryInternal(flagBlock);
  FreeMemoryInternal(block);
  BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
  return BGP_OK;
}
