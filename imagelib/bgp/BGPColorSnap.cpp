// Colour snap: background pixels are repainted with the detected colour whose
// LCC range holds their work-image colour.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "bgp/BGPCommon.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "core/PMTeam.h"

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

// Row scans eight bytes at a time: masks and flags come in long runs.
uint64_t Load8(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
bool HasZeroByte(uint64_t v) { return bgpHasZeroByte(v); }

// First x in [x, end) that is foreground (m 0) or not flagged, or end.
int32_t NextNotFlagged(const uint8_t *m, const uint8_t *f, int32_t x, int32_t end) {
  while (x + 8 <= end && Load8(f + x) == ~uint64_t(0) && !HasZeroByte(Load8(m + x))) x += 8;
  while (x < end && m[x] != 0 && f[x] == 255) ++x;
  return x;
}
// First x in [x, end) that is foreground or flagged, or end.
int32_t NextFlaggedOrZero(const uint8_t *m, const uint8_t *f, int32_t x, int32_t end) {
  while (x + 8 <= end && !HasZeroByte(~Load8(f + x)) && !HasZeroByte(Load8(m + x))) x += 8;
  while (x < end && m[x] != 0 && f[x] != 255) ++x;
  return x;
}

// First x in [x, end) that is flagged background, or end.
int32_t NextFlaggedBackground(const uint8_t *m, const uint8_t *f, int32_t x, int32_t end) {
  while (x + 8 <= end && !HasZeroByte(~Load8(f + x) | bgpZeroBytesHigh(Load8(m + x)))) x += 8;
  while (x < end && !(m[x] != 0 && f[x] == 255)) ++x;
  return x;
}

// Decisions of the colours a thread has met: the work colours of a page
// repeat, and a decision depends only on the colour, the band and the label's
// record. Direct-mapped; a key holds the colour, band and record with a
// validity bit.
constexpr uint32_t kCacheBits = 12;
constexpr uint64_t kCacheSize = uint64_t(1) << kCacheBits;

class DecisionCache {
 public:
  explicit DecisionCache(uint32_t *keys) : keys_(keys), picks_(reinterpret_cast<uint8_t *>(keys + kCacheSize)) {
    std::memset(keys_, 0, kCacheSize * sizeof(uint32_t));
  }
  int32_t decide(const SnapContext &c, const uint8_t *wpx, bool band, int32_t slot) {
    const uint32_t key = 0x80000000u | uint32_t(slot) << 25 | uint32_t(band) << 24 | uint32_t(wpx[0]) << 16 |
                         uint32_t(wpx[1]) << 8 | wpx[2];
    const uint32_t i = (key * 2654435761u) >> (32 - kCacheBits);
    if (keys_[i] != key) {
      keys_[i] = key;
      picks_[i] = uint8_t(DecideColour(c, wpx, band, slot));
    }
    return picks_[i];
  }

 private:
  uint32_t *keys_;
  uint8_t *picks_;
};

}  // namespace

int32_t bgpColorSnap(int32_t count, const BGPColorInfo *info, int32_t bitsPerSample, int32_t samplesPerPixel,
                     uint32_t channelSeq, const uint8_t *src, uint8_t *dst, int32_t width, int32_t height,
                     int32_t srcBpl, int32_t dstBpl, int32_t xRes, int32_t yRes, const uint8_t *work, int32_t workSpp,
                     uint32_t workSeq, int32_t workW, int32_t workH, int32_t workBpl, int32_t workRes,
                     const uint8_t *fgMask, int32_t fgW, int32_t fgH, int32_t fgBpl, int32_t fgRes, int32_t fgYRes,
                     const uint8_t *labels, int32_t labelW, int32_t labelH, int32_t labelBpl, int32_t labelRes,
                     float borderInches, int32_t strong, int32_t weak, int32_t snapThreshold, const int32_t *inner,
                     const int32_t *borderTol, int32_t base, int32_t ratioBase, const int32_t *unused1,
                     const int32_t *unused2, int32_t unused3, bool sourceUnpainted) {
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
  std::vector<int32_t> starts, runs;
  for (int32_t y = 0; y < height; ++y)
    if (y == 0 || workRow[y] != workRow[y - 1]) starts.push_back(y);
  starts.push_back(height);
  // Columns that share a work column form a run, decided at its first column.
  for (int32_t x = 0; x < width; ++x)
    if (x == 0 || workCol[x] != workCol[x - 1]) runs.push_back(x);
  runs.push_back(width);
  const int32_t groups = int32_t(starts.size()) - 1;
  const int32_t spp = samplesPerPixel;
  const bool gray = spp == 1;
  // A pixel's channels stay inside it except for three samples in order 5;
  // there the rows are walked pixel by pixel as written.
  const bool inside = gray || spp == 4 || std::max({c.off[0], c.off[1], c.off[2]}) < 3;
  if (sourceUnpainted && (spp == 4 || !inside)) {
    FreeMemoryInternal(block);
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  bool fgIdentity = fgW >= width;
  for (int32_t x = 0; fgIdentity && x < width; ++x) fgIdentity = fgCol[x] == x;
  const int32_t threads = pmTeam(int64_t(width) * height);
  // Per thread: snap flags, the sampled mask row, two rows of run outcomes
  // and the decision cache (its keys 64-byte aligned).
  const uint64_t rowsBytes = (uint64_t(width) * 4 + 63) & ~uint64_t(63);
  const uint64_t perThread = rowsBytes + kCacheSize * 5 + 64;
  const uint64_t flagBytes = uint64_t(threads) * perThread;
  uint8_t *flagBlock = static_cast<uint8_t *>(bgpAllocateRetry(nullptr, flagBytes));
  if (!flagBlock) {
    FreeMemoryInternal(block);
    BGP_LOG_NOMEM(flagBytes);
    return BGP_NOMEMORY;
  }
  // A gray decision depends on the value, the band and the label's record only.
  // Per column: bit 0 starts a work-column run, bit 1 lies in the side bands.
  std::vector<uint8_t> grayPick, colKind(static_cast<size_t>(width)), slotOf(256, 0), grayOf(size_t(count) + 1, 0);
  for (int32_t x = 0; x < width; ++x)
    colKind[size_t(x)] = uint8_t((x == 0 || workCol[x] != workCol[x - 1] ? 1 : 0) | (x < bx || width - x <= bx ? 2 : 0));
  for (int32_t lab = 1; lab <= 127; ++lab) slotOf[size_t(lab)] = uint8_t(c.slotOfLabel[lab]);
  // The first two columns of a run are painted when the run's outcome paints,
  // the column is background and it starts the run or follows background; a
  // later column (runs of three and more: work resolution under half the
  // page's, or the clamped last run) when it is background and the column
  // before was painted.
  std::vector<uint8_t> startMask(static_cast<size_t>(width));
  std::vector<int32_t> deepCols;
  for (int32_t x = 0; x < width; ++x) startMask[size_t(x)] = uint8_t((colKind[size_t(x)] & 1) ? 255 : 0);
  for (size_t k = 0; k + 1 < runs.size(); ++k)
    for (int32_t x = runs[k] + 2; x < runs[k + 1]; ++x) deepCols.push_back(x);
  for (int32_t i = 1; i <= count; ++i) grayOf[size_t(i)] = uint8_t(info[i].RGB[0]);
  // A record's colour as the three bytes of a page pixel.
  std::vector<uint8_t> pixelOf(size_t(count + 1) * 3, 0);
  if (spp == 3 && inside)
    for (int32_t i = 1; i <= count; ++i)
      for (int k = 0; k < 3; ++k) pixelOf[size_t(i) * 3 + size_t(c.off[k])] = uint8_t(info[i].RGB[k]);
  if (gray && inside) {
    grayPick.resize(size_t(2) * (count + 1) * 256);
    for (int32_t band = 0; band < 2; ++band)
      for (int32_t slot = 0; slot <= count; ++slot)
        for (int32_t v = 0; v < 256; ++v)
          grayPick[(size_t(band) * (count + 1) + slot) * 256 + v] = uint8_t(DecideGray(c, v, band != 0, slot));
  }
  auto copyPixel = [&](uint8_t *to, const uint8_t *from) {
    if (gray)
      to[0] = from[0];
    else
      for (int k = 0; k < 3; ++k) to[c.off[k]] = from[c.off[k]];
  };
  // Pixels [a, b) of a row from another row; a fourth byte stays.
  auto copyRun = [&](uint8_t *to, const uint8_t *from, int32_t a, int32_t b) {
    if (spp != 4) {
      std::memcpy(to + int64_t(a) * spp, from + int64_t(a) * spp, size_t(b - a) * spp);
    } else {
      for (int64_t p = int64_t(a) * 4; p < int64_t(b) * 4; p += 4)
        for (int k = 0; k < 3; ++k) to[p + c.off[k]] = from[p + c.off[k]];
    }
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
    uint8_t *flags = flagBlock + int64_t(me) * perThread;
    uint8_t *sampled = flags + width, *runValue = sampled + width, *runPaints = runValue + width;
    DecisionCache cache(reinterpret_cast<uint32_t *>(flags + rowsBytes));
    // The mask row of page row y, as a row of page columns.
    auto maskRow = [&](int32_t y) -> const uint8_t * {
      const uint8_t *m = fgMask + int64_t(fgRow[y]) * fgBpl;
      if (fgIdentity) return m;
      for (int32_t x = 0; x < width; ++x) sampled[x] = m[fgCol[x]];
      return sampled;
    };
#pragma omp for schedule(static)
    for (int32_t gi = 0; gi < groups; ++gi) {
      const int32_t y0 = starts[size_t(gi)], y1 = starts[size_t(gi) + 1];
      // Decided row.
      {
        const int32_t y = y0;
        const uint8_t *s = src + int64_t(y) * srcBpl;
        uint8_t *d = dst + int64_t(y) * dstBpl;
        const uint8_t *wrow = work + int64_t(workRow[y]) * workBpl;
        const uint8_t *lrow = labels + int64_t(labRow[y]) * labelBpl;
        const bool rowBand = y < by || height - y <= by;
        std::memset(flags, 0, size_t(width));
        if (!inside) {
          const uint8_t *m = fgMask + int64_t(fgRow[y]) * fgBpl;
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
            const int32_t pick = DecideColour(c, wrow + int64_t(workCol[x]) * workSpp, band, slot);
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
        } else if (gray) {
          // Free of data-dependent branches (paper grain makes the decisions
          // flicker): a run is decided at its first column and paints its
          // columns until the first foreground one. Outcomes per run, then one
          // byte-wise (vectorised) pass, then the later columns of long runs.
          const uint8_t *m = maskRow(y);
          const size_t stride = size_t(count) + 1;
          {
            for (size_t k = 0; k + 1 < runs.size(); ++k) {
              const int32_t a = runs[k], b = runs[k + 1];
              const size_t band = size_t(rowBand || (colKind[size_t(a)] & 2) != 0);
              const size_t slot = slotOf[lrow[labCol[a]]];
              const int32_t pick = grayPick[(band * stride + slot) * 256 + wrow[workCol[a]]];
              const uint8_t v = grayOf[size_t(pick)], paints = uint8_t(pick > 0 ? 255 : 0);
              runValue[a] = v, runPaints[a] = paints;
              if (b - a >= 2) runValue[a + 1] = v, runPaints[a + 1] = paints;
              for (int32_t x = a + 2; x < b; ++x) runValue[x] = v, runPaints[x] = 0;
            }
            const uint8_t *st = startMask.data();
            auto blend = [&](auto fromSource) {
              {
                const uint8_t painted = uint8_t(m[0] != 0 ? runPaints[0] : 0);
                flags[0] = painted;
                const uint8_t keep = fromSource || m[0] == 0 ? s[0] : d[0];
                d[0] = uint8_t((runValue[0] & painted) | (keep & ~painted));
              }
#pragma omp simd
              for (int32_t x = 1; x < width; ++x) {
                const uint8_t here = uint8_t(m[x] != 0 ? 255 : 0), before = uint8_t(m[x - 1] != 0 ? 255 : 0);
                const uint8_t painted = uint8_t(here & (st[x] | before) & runPaints[x]);
                flags[x] = painted;
                const uint8_t keep = fromSource ? s[x] : uint8_t((s[x] & ~here) | (d[x] & here));
                d[x] = uint8_t((runValue[x] & painted) | (keep & ~painted));
              }
            };
            if (sourceUnpainted)
              blend(std::true_type());
            else
              blend(std::false_type());
            for (const int32_t x : deepCols)
              if (m[x] != 0 && flags[x - 1] == 255) flags[x] = 255, d[x] = runValue[x];
          }
        } else if (spp == 3) {
          // The same for three samples, decided through the cache.
          const uint8_t *m = maskRow(y);
          int32_t pick = 0, alive = 0;
          for (int32_t x = 0; x < width; ++x) {
            const uint8_t kind = colKind[size_t(x)], mx = m[x];
            if (kind & 1) {
              pick = 0;
              if (mx != 0) {
                const bool band = rowBand || (kind & 2) != 0;
                pick = cache.decide(c, wrow + int64_t(workCol[x]) * 3, band, slotOf[lrow[labCol[x]]]);
              }
              alive = 1;
            }
            alive &= mx != 0;
            const int32_t painted = alive & (pick > 0);
            flags[x] = uint8_t(-painted);
            const uint8_t *keep = (sourceUnpainted || mx == 0) ? s + int64_t(x) * 3 : d + int64_t(x) * 3;
            const uint8_t *from = painted ? &pixelOf[size_t(pick) * 3] : keep;
            uint8_t *px = d + int64_t(x) * 3;
            const uint8_t b0 = from[0], b1 = from[1], b2 = from[2];
            px[0] = b0, px[1] = b1, px[2] = b2;
          }
        } else {
          const uint8_t *m = maskRow(y);
          // Foreground takes the source; a run whose first column is
          // background is decided there, and its background columns up to
          // the first foreground one take the decision.
          for (size_t k = 0; k + 1 < runs.size(); ++k) {
            const int32_t a = runs[k], b = runs[k + 1];
            if (m[a] == 0) continue;
            const bool band = rowBand || a < bx || width - a <= bx;
            const uint8_t lab = lrow[labCol[a]];
            const int32_t slot = lab >= 1 && lab <= 127 ? c.slotOfLabel[lab] : 0;
            const uint8_t *wpx = wrow + int64_t(workCol[a]) * workSpp;
            const int32_t pick = gray ? grayPick[(size_t(band) * (count + 1) + slot) * 256 + wpx[0]]
                                      : cache.decide(c, wpx, band, slot);
            if (pick <= 0) continue;
            // Runs are short (a few columns): plain loops, no calls.
            if (gray) {
              const uint8_t v = uint8_t(info[pick].RGB[0]);
              for (int32_t x = a; x < b && m[x] != 0; ++x) flags[x] = 255, d[x] = v;
            } else {
              const uint8_t r = uint8_t(info[pick].RGB[0]), g = uint8_t(info[pick].RGB[1]),
                            bl = uint8_t(info[pick].RGB[2]);
              for (int32_t x = a; x < b && m[x] != 0; ++x) {
                uint8_t *px = d + int64_t(x) * spp;
                flags[x] = 255;
                px[c.off[0]] = r, px[c.off[1]] = g, px[c.off[2]] = bl;
              }
            }
          }
          // Foreground (and with sourceUnpainted every unpainted pixel) takes the source.
          const uint8_t *take = sourceUnpainted ? flags : m;
          for (int32_t x = bgpNextZero(take, 0, width); x < width;) {
            const int32_t e = bgpNextNonZero(take, x, width);
            copyRun(d, s, x, e);
            x = bgpNextZero(take, e, width);
          }
        }
      }
      // Repeated rows reuse the decided row's flags: foreground takes the
      // source, flagged background the row above.
      for (int32_t y = y0 + 1; y < y1; ++y) {
        const uint8_t *s = src + int64_t(y) * srcBpl;
        uint8_t *d = dst + int64_t(y) * dstBpl;
        const uint8_t *up = dst + int64_t(y - 1) * dstBpl;
        if (!inside) {
          const uint8_t *m = fgMask + int64_t(fgRow[y]) * fgBpl;
          for (int32_t x = 0; x < width; ++x) {
            const int64_t p = int64_t(x) * spp;
            if (m[fgCol[x]] == 0)
              copyPixel(d + p, s + p);
            else if (flags[x] == 255)
              copyPixel(d + p, up + p);
          }
          continue;
        }
        const uint8_t *m = maskRow(y);
        if (sourceUnpainted) {
          // Flagged background repeats the row above, every other pixel the source.
          for (int32_t x = 0; x < width;) {
            const bool repeat = m[x] != 0 && flags[x] == 255;
            const int32_t e = repeat ? NextNotFlagged(m, flags, x, width) : NextFlaggedBackground(m, flags, x, width);
            copyRun(d, repeat ? up : s, x, e);
            x = e;
          }
          continue;
        }
        for (int32_t x = 0; x < width;) {
          int32_t e;
          if (m[x] == 0) {
            e = bgpNextNonZero(m, x, width);
            copyRun(d, s, x, e);
          } else if (flags[x] == 255) {
            e = NextNotFlagged(m, flags, x, width);
            copyRun(d, up, x, e);
          } else {
            e = NextFlaggedOrZero(m, flags, x, width);
          }
          x = e;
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
