// Peak analysis of a smoothed histogram: alternating valleys and peaks, each
// peak measured between its valleys (plus a triangle below each valley).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bgp/BGPCommon.h"
#include "core/PMMemory.h"

namespace {

enum : int32_t { kValley = -1, kPeak = 1 };

// The three working arrays share one block of 3 * (n + 64) ints. D is addressed
// from -1 to n + 1; every entry read is defined.
struct Extremes {
  // D[k] is h[k] - h[k - 1], so a positive value means the histogram rises into bin k.
  int32_t *D;         // bin-to-bin differences of the histogram, bins -1..n+1
  int32_t *T;         // kind of each listed extreme: kPeak or kValley
  int32_t *Pos;       // bin of each listed extreme
  int32_t count = 0;  // extremes listed, a count
  void Add(int32_t kind, int32_t bin) {
    T[count] = kind;
    Pos[count] = bin;
    ++count;
  }
  // Asked before a later peak is listed, so that two peaks never stand side by side. With a valley
  // put first and last, the evaluation can read the entries before and after any peak. Two valleys
  // in a row are possible; a peak then uses the nearer one.
  bool EndsWithPeak() const { return count > 0 && T[count - 1] == kPeak; }
};

// First local minimum in [from, to], or -1.
int32_t LocalMinimum(const int32_t *D, int32_t from, int32_t to) {
  // Takes the last bin of a flat bottom: counts 5, 3, 3, 6 give the second 3. There is no height
  // test, so it also finds dips below the base threshold, which classify ignores. An empty range
  // gives -1.
  for (int32_t l = from; l <= to; ++l)
    if (D[l] <= 0 && D[l + 1] > 0) return l;
  return -1;
}

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

// Left valley of a peak with no valley listed before it: the first bin of the
// run of bins reaching the base threshold that leads up to the peak (bins from
// lo). Counts further left, across empty bins, belong to other content.
int32_t RunStart(const int32_t *h, int32_t lo, int32_t below, int32_t base) {
  // With base 10 and counts 0, 12, 15, 30, starting from the 15 it steps to the 12 and stops,
  // because the 0 misses the base. If the starting bin misses it too, that bin is returned.
  int32_t l = below;
  while (l > lo && h[l] >= base && h[l - 1] >= base) --l;
  return l;
}

// The band of a 2-D histogram is searched with this share of the 1-D
// thresholds: it holds only part of a colour's pixels.
constexpr float kBandShare = 0.6f;

}  // namespace

// Lists the extremes in one scan, then measures each peak between its neighbouring valleys. Apart
// from the first and last peak, outputs are written only when a peak was listed, and secondFlag is
// only ever set, so the caller must preset them.
int32_t bgpGetCOIInfo(const int32_t *hist, int32_t n, const BGPPeakQuery &query, const BGPPeakOutputs &out) {
  PMLOG(BGP_LOG_DETAIL, "In\n");
  // The pair -1 and n stands for no peak; the error returns report it as well.
  auto writeFirstLast = [&](int32_t first, int32_t last) {
    if (!query.firstLast) return;
    if (query.firstPeak) *query.firstPeak = first;
    if (query.lastPeak) *query.lastPeak = last;
  };
  if (!hist || !out.found || !out.peakCount || !out.linkedCount || !out.position || !out.leftWidth || !out.rightWidth ||
      n < 1 || (query.firstLast && (!query.firstPeak || !query.lastPeak))) {
    BGP_LOG_BADPARAM();
    writeFirstLast(-1, n);
    return BGP_BADPARAM;
  }
  const uint64_t entries = uint64_t(n) + 64;
  int32_t *block = static_cast<int32_t *>(bgpAllocateRetry(nullptr, entries * 12));
  if (!block) {
    BGP_LOG_NOMEM(entries * 12);
    writeFirstLast(-1, n);
    return BGP_NOMEMORY;
  }
  std::memset(block, 0, size_t(entries) * 12);
  // D starts two ints into the block, which makes D[-1] valid. D[n + 1] keeps the zero from the
  // memset and is read by classify when k is n - 1.
  Extremes ex{block + 2, block + entries, block + 2 * entries};
  int32_t *D = ex.D;
  const int32_t *h = hist;

  for (int32_t k = 1; k < n; ++k) D[k] = h[k] - h[k - 1];
  // The ends repeat the neighbouring slope, so a histogram still rising into its last bin shows no
  // fall there; that case is handled after the scan.
  D[0] = D[-1] = D[1];
  D[n] = D[n - 1];

  // 1 peak candidate, -1 valley candidate, 0 neither.
  auto classify = [&](int32_t k) -> int32_t {
    // The inside of a flat stretch is neither kind. A longer flat top is reported at its last bin,
    // where the fall follows.
    if (h[k] < query.baseThreshold || (D[k] == 0 && D[k + 1] == 0)) return 0;
    if (h[k] >= query.peakThreshold && D[k] >= 0 && (D[k + 1] < 0 || (D[k + 1] == 0 && D[k + 2] < 0))) return kPeak;
    if (D[k] <= 0 && (D[k + 1] > 0 || (D[k + 1] == 0 && D[k + 2] > 0))) return kValley;
    return 0;
  };
  // Moves one bin right when the step into k is at least as large as the step out of it: 10, 50,
  // 40 gives the bin of the 40. The last bin never moves, so the result stays below n.
  auto peakBin = [&](int32_t k) { return (k < n - 1 && Abs(D[k]) >= Abs(D[k + 1])) ? k + 1 : k; };

  int32_t k = 1;
  for (; k < n; ++k) {
    const int32_t c = classify(k);
    if (c == kValley) {
      ex.Add(kValley, k);
      break;
    }
    if (c == kPeak) {
      // A peak met before any valley still needs a left border, so one is listed for it first.
      ex.Add(kValley, RunStart(h, 0, k - 1, query.baseThreshold));
      ex.Add(kPeak, peakBin(k));
      break;
    }
  }
  // Goes on after the bin that ended the first loop. If that loop found nothing, k is already past
  // n and this one does not run.
  for (++k; k < n; ++k) {
    const int32_t c = classify(k);
    if (c == kValley) {
      ex.Add(kValley, k);
    } else if (c == kPeak) {
      const int32_t p = peakBin(k);
      if (!ex.EndsWithPeak()) {
        ex.Add(kPeak, p);
      } else {
        int32_t &earlier = ex.Pos[ex.count - 1];
        // Two peaks without a listed valley are split at any dip between them, however low, and
        // otherwise merged at their midpoint. A two-bin top arrives here twice: in 0, 10, 50, 50,
        // 10 both bins of 50 give peak bin 3, and the midpoint is 3 again.
        const int32_t l = LocalMinimum(D, earlier + 1, p - 1);
        if (l >= 0) {
          ex.Add(kValley, l);
          ex.Add(kPeak, p);
        } else {
          earlier = (earlier + p) >> 1;
        }
      }
    }
  }
  // Still rising into the last bin: that bin is a peak.
  if (n >= 2 && h[n - 1] >= query.peakThreshold && D[n - 2] > 0 && D[n - 1] > 0) {
    if (ex.EndsWithPeak()) {
      int32_t &earlier = ex.Pos[ex.count - 1];
      const int32_t l = LocalMinimum(D, earlier + 1, n - 2);
      if (l >= 0) {
        ex.Add(kValley, l);
        ex.Add(kPeak, n - 1);
      } else {
        earlier = (earlier + n - 1) >> 1;
      }
    } else {
      // The left border may not reach back over the last listed valley, so the run search starts
      // one bin after it.
      const int32_t start = ex.count > 0 ? ex.Pos[ex.count - 1] + 1 : 0;
      ex.Add(kValley, start <= n - 2 ? RunStart(h, start, n - 2, query.baseThreshold) : start);
      ex.Add(kPeak, n - 1);
    }
  }
  if (ex.EndsWithPeak()) {
    // The closing valley is the first bin under the base threshold, or else the last bin. A peak
    // in bin n - 1 shares that bin with its valley; dr is then 0 and no right triangle is added.
    int32_t v = ex.Pos[ex.count - 1] + 1;
    while (v < n && h[v] >= query.baseThreshold) ++v;
    ex.Add(kValley, v < n ? v : n - 1);
  }

  // Evaluate the peaks in list order.
  int32_t peaks = 0, linked = 0, large = 0;
  // Both areas start at minArea, so a smaller peak cannot become best or second. The first best
  // pushes a placeholder with bin 0 into second place, which is why second place is reported only
  // when large is at least 2.
  int64_t bestArea = query.minArea, secondArea = query.minArea;
  int32_t bestBin = 0, secondBin = 0;
  int32_t bestL = 0, bestR = 0, bestSum = 0, bestLinks = 0;
  bool targetFound = false;
  int32_t tgtBin = 0, tgtL = 0, tgtR = 0, tgtSum = 0, tgtLinks = 0;
  int32_t firstBin = -1, lastBin = n, prevPeak = -1;
  bool prevLinkedRight = false;
  for (int32_t i = 0; i < ex.count; ++i) {
    if (ex.T[i] != kPeak) continue;
    const int32_t p = ex.Pos[i], vl = ex.Pos[i - 1], vr = ex.Pos[i + 1];
    int32_t nextPeak = -1;
    for (int32_t j = i + 1; j < ex.count; ++j)
      if (ex.T[j] == kPeak) {
        nextPeak = ex.Pos[j];
        break;
      }
    const int64_t hp = h[p], hl = h[vl], hr = h[vr];
    int64_t eL = 0, tL = 0, eR = 0, tR = 0;
    const int64_t dl = Abs(hp - hl), dr = Abs(hp - hr);
    // The flank is carried on below the valley until it meets zero. With p - vl = 10, hp = 100 and
    // hl = 20 that takes 10 * 20 / 80 = 2 bins, and tL is (2 * 20) >> 2 = 10. The test against 1
    // prevents division by zero when baseThreshold is 0.
    if (dl >= query.baseThreshold && dl >= 1) {
      eL = std::max<int64_t>(0, int64_t(p - vl) * hl / dl);
      // The extension stops halfway between the valley and the previous peak, so it cannot run
      // into that peak.
      if (prevPeak >= 0) eL = std::min<int64_t>(eL, (vl - prevPeak) >> 1);
      tL = (eL * hl) >> 2;
    }
    if (dr >= query.baseThreshold && dr >= 1) {
      eR = std::max<int64_t>(0, hr * int64_t(vr - p) / dr);
      if (nextPeak >= 0) eR = std::min<int64_t>(eR, (nextPeak - vr) >> 1);
      tR = (hr * eR) >> 2;
    }
    int64_t area = tL + tR;
    // Both valley bins are included, so a valley shared by two peaks counts towards both areas.
    for (int32_t b = vl; b <= vr; ++b) area += h[b];
    const int64_t ratio = hp == 0 ? 9999 : hr * 100 / hp;
    // A link is judged once, at the right valley and against the height of the left peak, then
    // carried over as the next peak's left link. With linkPercent 50, a valley of 60 beside a peak
    // of 100 links the two.
    const bool linkedRight = nextPeak >= 0 && (hr >= query.peakThreshold || ratio >= query.linkPercent);
    if (linkedRight) ++linked;
    const int32_t links = int32_t(linkedRight) + int32_t(prevLinkedRight);
    const int32_t lw = int32_t(eL + (p - vl)), rw = int32_t(eR + (vr - p));
    const int32_t vsum = int32_t(hl + hr);
    // Both valleys belong to the range, so a target exactly on a shared valley goes to the later
    // peak.
    if (query.targetMode && vl <= query.target && query.target <= vr) {
      targetFound = true;
      tgtBin = p, tgtL = lw, tgtR = rw, tgtSum = vsum, tgtLinks = links;
    }
    // On equal areas the later peak becomes best and the earlier one second.
    if (area >= bestArea) {
      secondArea = bestArea, secondBin = bestBin;
      bestArea = area, bestBin = p, bestL = lw, bestR = rw, bestSum = vsum, bestLinks = links;
    } else if (area >= secondArea) {
      secondArea = area, secondBin = p;
    }
    if (area >= query.minArea) ++large;
    if (firstBin < 0) firstBin = p;
    lastBin = p;
    prevPeak = p;
    prevLinkedRight = linkedRight;
    ++peaks;
  }

  if (peaks > 0) {
    *out.found = query.targetMode ? int32_t(targetFound) : int32_t(large > 0);
    *out.peakCount = peaks;
    *out.linkedCount = linked;
    // If no peak encloses the target, found is 0 and the position and widths are written as 0.
    if (query.targetMode) {
      *out.position = tgtBin, *out.leftWidth = tgtL, *out.rightWidth = tgtR;
      if (out.valleySum) *out.valleySum = tgtSum;
      if (out.linkCount) *out.linkCount = tgtLinks;
    } else {
      *out.position = bestBin, *out.leftWidth = bestL, *out.rightWidth = bestR;
      if (out.valleySum) *out.valleySum = bestSum;
      if (out.linkCount) *out.linkCount = bestLinks;
      if (large >= 2 && out.secondFlag && out.secondPosition && out.secondPercent) {
        *out.secondFlag = 1;
        *out.secondPosition = secondBin;
        *out.secondPercent = bestArea == 0 ? 9999 : int32_t(secondArea * 100 / bestArea);
      }
    }
  }
  writeFirstLast(peaks > 0 ? firstBin : -1, peaks > 0 ? lastBin : n);
  FreeMemoryInternal(block);
  BGP_LOG_RESULT(BGP_LOG_DETAIL, BGP_OK);
  return BGP_OK;
}

// Projects a band of the 2-D histogram onto one axis, blurs the profile and looks for the peak
// around the target. The fields below, above and linkCount are set only when a peak is found, so
// the caller must test found first.
int32_t bgpGetCOIInfo2D(const int32_t *hist2d, const BGPBandQuery &query, BGPBandPeak *peak) {
  PMLOG(BGP_LOG_DETAIL, "In\n");
  int32_t coiFound = 0, peaks = 0, linked = 0, pos = 0, lw = 0, rw = 0, links = 0;
  // The target indexes the projection: outside 0..255 it would read past it.
  if (!peak || !hist2d || query.target < 0 || query.target > 255) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  int32_t *slot = static_cast<int32_t *>(bgpAllocateRetry(nullptr, kBgpHistSlot * sizeof(int32_t)));
  if (!slot) {
    BGP_LOG_NOMEM(kBgpHistSlot * sizeof(int32_t));
    return BGP_NOMEMORY;
  }
  std::memset(slot, 0, kBgpHistSlot * sizeof(int32_t));
  int32_t *h = slot + kBgpHistGuard;
  // A non-zero axis adds up the rows around the centre into a profile over u; zero adds up the
  // columns into one over v. Band parts outside 0..255 are left out.
  if (query.axis != 0) {
    for (int32_t v = query.centre - query.half; v <= query.centre + query.half; ++v) {
      if (v < 0 || v > 255) continue;
      for (int u = 0; u < 256; ++u) h[u] += BgpCell2D(hist2d, v, u);
    }
  } else {
    const int32_t lo = std::max(0, query.centre - query.half), hi = std::min(255, query.centre + query.half);
    for (int v = 0; v < 256; ++v)
      for (int32_t u = lo; u <= hi; ++u) h[v] += BgpCell2D(hist2d, v, u);
  }
  int32_t rc = bgpGaussianBlur(h, h, kBgpHistBins, kBgpHistGuard, query.level, kBgpBlurEveryBin, kBgpNoBlurThreshold);
  if (rc >= 1) {
    // Adding 0.5 rounds to nearest: a base of 13 gives int(8.3) = 8.
    const int32_t low = int32_t(float(query.baseThreshold) * kBandShare + 0.5f);
    // A target bin under the reduced base ends the search with found = 0 and rc still a success.
    if (h[query.target] >= low) {
      const BGPPeakQuery bandQuery{.peakThreshold = int32_t(float(query.peakThreshold) * kBandShare + 0.5f),
                                   .baseThreshold = low,
                                   .minArea = int32_t(float(query.minArea) * kBandShare + 0.5f),
                                   .linkPercent = kBgpPeakLinkPct,
                                   .targetMode = 1,
                                   .target = query.target,
                                   .firstLast = 0,
                                   .firstPeak = nullptr,
                                   .lastPeak = nullptr};
      const BGPPeakOutputs bandOut{.found = &coiFound,
                                   .peakCount = &peaks,
                                   .linkedCount = &linked,
                                   .position = &pos,
                                   .leftWidth = &lw,
                                   .rightWidth = &rw,
                                   .valleySum = nullptr,
                                   .linkCount = &links,
                                   .secondFlag = nullptr,
                                   .secondPosition = nullptr,
                                   .secondPercent = nullptr};
      rc = bgpGetCOIInfo(h, 256, bandQuery, bandOut);
      if (rc >= 1 && coiFound) {
        // The widths are measured from the peak and are turned into distances from the target.
        // With target 100, pos 104, lw 10 and rw 12, b is 6 and a is 16; a cap of 12 then cuts a
        // to 12.
        int32_t b = query.target + lw - pos, a = pos + rw - query.target;
        if (b >= query.cap) b = query.cap;
        if (a >= query.cap) a = query.cap;
        peak->below = b;
        peak->above = a;
        peak->linkCount = links;
      }
    }
  }
  FreeMemoryInternal(slot);
  peak->found = (rc >= 1 && coiFound) ? 1 : 0;
  BGP_LOG_RESULT(BGP_LOG_DETAIL, rc);
  return rc;
}
