// Colour detection by repeated peak analysis of the LCC histograms of a
// reduced page: each pass picks the most clearly separated peak, refines its
// ranges in LCC and on 2-D histograms, labels its pixels and writes a record.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bgp/BGPCommon.h"
#include "core/PMMemory.h"

namespace {

constexpr int32_t kBorder = 8;
constexpr int32_t k2DCells = kBgpHistSlot * kBgpHistSlot;
constexpr uint64_t k2DBytes = uint64_t(3) * k2DCells * sizeof(int32_t);  // 887,808

int32_t RoundedArea(double factor, int32_t res) { return int32_t(factor * double(res) * double(res) + 0.5); }

// Distance from neutral of one chroma value, in percent of 128.
int32_t Saturation(int32_t v) { return 100 * v <= 12799 ? 100 - (100 * v) / 128 : ((100 * v) >> 7) - 100; }

struct Slots {
  int32_t bins[3][kBgpHistSlot];
  int32_t *h[3];
  Slots() {
    std::memset(bins, 0, sizeof(bins));
    for (int c = 0; c < 3; ++c) h[c] = bins[c] + kBgpHistGuard;
  }
  Slots(const Slots &o) {
    std::memcpy(bins, o.bins, sizeof(bins));
    for (int c = 0; c < 3; ++c) h[c] = bins[c] + kBgpHistGuard;
  }
  Slots &operator=(const Slots &) = delete;
};

// Outputs of one peak analysis, cleared before each call.
struct Peak {
  int32_t found = 0, peaks = 0, linked = 0, position = 0, left = 0, right = 0, valley = 0, link = 0;
  int32_t second = 0, secondPos = 0, secondPct = 0;
};

int32_t Analyse(const int32_t *hist, int32_t peakThr, int32_t baseThr, int32_t minArea, int32_t targetMode,
                int32_t target, int32_t *first, int32_t *last, Peak *p) {
  *p = Peak();
  return bgpGetCOIInfo(hist, 256, peakThr, baseThr, minArea, 15, targetMode, target, first ? 1 : 0, first, last,
                       &p->found, &p->peaks, &p->linked, &p->position, &p->left, &p->right, &p->valley, &p->link,
                       &p->second, &p->secondPos, &p->secondPct);
}

}  // namespace

int32_t bgpColorDetect(const uint8_t *const *rgbPlanes, const uint8_t *const *lccPlanes, uint8_t *mask,
                       int32_t channels, int32_t width, int32_t height, int32_t planeBpl, int32_t maskBpl, int32_t res,
                       int32_t minGroupShare, double peakFactor, double baseFactor, int32_t minArea,
                       int32_t rangeScale, int32_t maxGroups, int32_t maxRecords, int32_t initialLinkBound,
                       int32_t stopLinkBound, float reserved, int32_t rgbCap, const int32_t *lccCaps,
                       const int32_t *lccMinHalf, int32_t rangeExtension, int32_t ratioTolerance, int32_t chromaLimit,
                       int32_t ratioLimit, int32_t *colorCount, BGPColorInfo *info, int32_t *bgTotal) {
  (void)reserved;
  BGP_LOG_IN(BGP_LOG_STEP);
  const int32_t total = bgTotal ? *bgTotal : 0;
  int32_t remaining = total;
  int32_t records = 0;
  int32_t rc = BGP_OK;
  uint8_t *work = nullptr;
  int32_t *h2d = nullptr;
  int32_t workBpl = 0;
  uint8_t *workOrigin = nullptr;

  auto finish = [&](int32_t result) {
    FreeMemoryInternal(work);
    FreeMemoryInternal(h2d);
    if (colorCount) {
      PMLOG(BGP_LOG_STEP, "pnBGPColorCount[0]=%d\n", records);
      *colorCount = records;
    }
    if (bgTotal) {
      PMLOG(BGP_LOG_STEP, "pnBGTotalAmount[0]=%d\n", remaining);
      *bgTotal = remaining;
    }
    BGP_LOG_RESULT(BGP_LOG_STEP, result);
    return result;
  };

  if (minArea < 1) {
    PMLOG(BGP_LOG_ERROR, "No detected color!!\n");
    return finish(BGP_OK);
  }
  // The record array holds 17 slots; record numbers index it.
  if (!lccPlanes || !rgbPlanes || !colorCount || !mask || !bgTotal || !info || (channels != 1 && channels != 3) ||
      height < 1 || width < 1 || maskBpl < width || planeBpl < width || rangeScale < 1 || !lccCaps || !lccMinHalf ||
      maxGroups > kBgpMaxColors || maxRecords > kBgpMaxColors || maxRecords < 1 || !lccPlanes[0] || !lccPlanes[1] ||
      !lccPlanes[2] || !rgbPlanes[0] || !rgbPlanes[1] || !rgbPlanes[2]) {
    BGP_LOG_BADPARAM();
    return finish(BGP_BADPARAM);
  }
  // The work map keeps spare bytes around every row for the border test.
  workBpl = std::max(maskBpl, width + 2 * kBorder);
  const uint64_t workBytes = (uint64_t(height) + 2 * kBorder) * uint64_t(workBpl);
  work = static_cast<uint8_t *>(bgpAllocateRetry(nullptr, workBytes));
  if (!work) {
    BGP_LOG_NOMEM(workBytes);
    return finish(BGP_NOMEMORY);
  }
  workOrigin = work + kBorder * int64_t(workBpl) + kBorder;
  h2d = static_cast<int32_t *>(bgpAllocateRetry(nullptr, k2DBytes));
  if (!h2d) {
    BGP_LOG_NOMEM(k2DBytes);
    return finish(BGP_NOMEMORY);
  }
  static const int32_t kCol[3] = {0, 1, 2}, kRow[3] = {1, 2, 0};
  for (int32_t k = 0; k < channels; ++k) {
    rc = bgpGetHistogram_2D(lccPlanes, mask, planeBpl, maskBpl, width, height, kCol[k], kRow[k], h2d + k * k2DCells);
    if (rc < 1) return finish(rc);
  }

  const int32_t peakThr = RoundedArea(peakFactor, res);
  const int32_t baseThr = RoundedArea(baseFactor, res);
  const int32_t smallRemainder = RoundedArea(5.0, res);
  int32_t remainderFloor = RoundedArea(1.5, res);
  bool floorRaised = false;
  const int32_t neutralLimit = (chromaLimit + ratioLimit) >> 1;
  int32_t firstPeak[3] = {-1, -1, -1}, lastPeak[3] = {256, 256, 256};
  int32_t joined = 0;
  Slots rgbH, lccH;
  const int32_t cap3 = channels == 3 ? 3 : 0;
  // Raw LCC histograms of each record's pixels: a record's label stays on its
  // pixels once marked, so each is counted once for all later groupings.
  std::vector<Slots> labelHist(size_t(kBgpMaxColors) + 1);
  std::vector<uint8_t> counted(size_t(kBgpMaxColors) + 1, 0);

  for (int32_t pass = 1;; ++pass) {
    const int32_t r = records + 1;
    // 6. Blur levels.
    int32_t k = remaining < smallRemainder ? 1 : 0;
    if (records >= 3) ++k;
    if (records == 2 && !floorRaised) {
      remainderFloor += RoundedArea(2.0, res);
      floorRaised = true;
    }
    const int32_t lccLevels[3] = {k + 4, k + 3, k + 3};
    const int32_t rgbLevels[3] = {k + 4, k + 4, k + 4};
    // 7. Histograms of the pixels without a colour.
    rc = bgpGetImageHistogram(1, rgbPlanes, lccPlanes, mask, 255, rgbH.h, lccH.h, channels, width, height, planeBpl,
                              maskBpl, rgbLevels, lccLevels, 1, 0);
    if (rc < 1) return finish(rc);

    // 8. Colour of interest: the most clearly separated peak of any channel.
    BGPCOIInfo rgbCoi{}, lccCoi{};
    rgbCoi.SelectChannel = lccCoi.SelectChannel = cap3;
    rgbCoi.SecondCh[0] = rgbCoi.SecondCh[1] = lccCoi.SecondCh[0] = lccCoi.SecondCh[1] = -1;
    int32_t isRGB = 1, bestCount = 0, bestSep = 0, bestValley = 0;
    int32_t rgbLink = initialLinkBound, lccLink = initialLinkBound;
    int32_t rgbValley[3] = {0, 0, 0};
    bool nothing = false;
    for (int32_t c = 0; c < channels && !nothing; ++c) {
      Peak p;
      rc = Analyse(rgbH.h[c], peakThr, baseThr, minArea, 0, 0, nullptr, nullptr, &p);
      if (rc < 0) return finish(rc);
      if (!p.found || p.peaks < 1) {
        nothing = true;
        break;
      }
      rgbCoi.SelectChannel = c;
      rgbCoi.Val[c] = p.position;
      rgbCoi.RangeL[c] = std::min(p.left, rgbCap);
      rgbCoi.RangeH[c] = std::min(p.right, rgbCap);
      rgbValley[c] = p.valley;
      if (p.peaks >= bestCount && (p.peaks - p.linked > bestSep || p.valley <= bestValley)) {
        isRGB = 1;
        bestCount = p.peaks;
        bestSep = p.peaks - p.linked;
        bestValley = p.valley;
        rgbLink = std::min(rgbLink, p.linked);
      }
      rc = Analyse(lccH.h[c], peakThr, baseThr, minArea, 0, 0, pass == 1 ? &firstPeak[c] : nullptr,
                   pass == 1 ? &lastPeak[c] : nullptr, &p);
      if (rc < 0) return finish(rc);
      if (!p.found || p.peaks < 1) {
        nothing = true;
        break;
      }
      lccCoi.SelectChannel = c;
      lccCoi.Val[c] = p.position;
      lccCoi.RangeL[c] = std::min(p.left, lccCaps[c]);
      lccCoi.RangeH[c] = std::min(p.right, lccCaps[c]);
      if (p.peaks >= bestCount && (p.peaks - p.linked > bestSep || p.valley <= bestValley)) {
        isRGB = 0;
        bestCount = p.peaks;
        bestSep = p.peaks - p.linked;
        bestValley = p.valley;
        lccLink = std::min(lccLink, p.linked);
      }
    }
    if (nothing) break;

    // 9. Mode and fallback.
    int32_t fallback = -1;
    if (isRGB) {
      const int32_t limit = bestValley * 60 / 100;
      if (!(rgbValley[0] < limit || rgbValley[1] < limit || rgbValley[2] < limit)) {
        fallback = rgbCoi.SelectChannel;
        rgbCoi.SelectChannel = 3;
      }
    }
    const int32_t linkBound = std::max(0, isRGB ? rgbLink : lccLink);
    if (channels == 1) {
      lccCoi.Val[1] = lccCoi.Val[2] = 128;
      rgbCoi.Val[1] = rgbCoi.Val[2] = rgbCoi.Val[0];
    }
    {
      const BGPCOIInfo &w = isRGB ? rgbCoi : lccCoi;
      const int32_t s = w.SelectChannel;
      PMLOG(BGP_LOG_DETAIL, "C-2.Get COI Info: IsRGB=%d, MaxCount=%d\n", isRGB, bestCount);
      PMLOG(BGP_LOG_DETAIL, "C-2.Get COI Info: %s - SelectChannel=%d\n", isRGB ? "RGB" : "LCC", s);
      PMLOG(BGP_LOG_DETAIL, "C-2.Get COI Info: %s - Val=%d, RangeL=%d, RangeH=%d\n", isRGB ? "RGB" : "LCC", w.Val[s],
            w.RangeL[s], w.RangeH[s]);
    }

    // 10. First marking into the work map.
    std::memset(work, 0, size_t(workBytes));
    BGPCOIInfo &winner = isRGB ? rgbCoi : lccCoi;
    const uint8_t *const *winPlanes = isRGB ? rgbPlanes : lccPlanes;
    int32_t marked = 0;
    rc = bgpMarkTargetColor(1, winPlanes, mask, workOrigin, 255, &winner, 0, 0, 0, 254, width, height, planeBpl,
                            maskBpl, workBpl, minArea, &marked);
    if (rc < 1) return finish(rc);
    if (marked < minArea && fallback >= 0) {
      winner.SelectChannel = fallback;
      rc = bgpMarkTargetColor(1, winPlanes, mask, workOrigin, 255, &winner, 0, 0, 0, 254, width, height, planeBpl,
                              maskBpl, workBpl, minArea, &marked);
      if (rc < 1) return finish(rc);
    }
    if (marked < minArea) break;

    // 11. LCC histograms of the marked pixels.
    rc = bgpGetImageHistogram(1, nullptr, lccPlanes, workOrigin, 254, nullptr, lccH.h, channels, width, height,
                              planeBpl, workBpl, nullptr, lccLevels, 1, 0);
    if (rc < 1) return finish(rc);

    // 12. Refined LCC colour with up to two second candidates.
    BGPCOIInfo &coi = lccCoi;
    coi.SelectChannel = cap3;
    coi.SecondCh[0] = coi.SecondCh[1] = -1;
    int32_t slotScore[2] = {0, 0};
    auto extend = [&](int32_t c, int32_t pos, int32_t left, int32_t right, int32_t *outL, int32_t *outH) {
      *outL = std::min(left, rangeExtension) * rangeScale / 100;
      *outH = std::min(right, rangeExtension) * rangeScale / 100;
      if (pos <= firstPeak[c]) *outL += rangeExtension;
      if (pos >= lastPeak[c]) *outH += rangeExtension;
    };
    for (int32_t c = 0; c < channels && !nothing; ++c) {
      Peak p;
      rc = Analyse(lccH.h[c], peakThr, baseThr, minArea, 0, 0, nullptr, nullptr, &p);
      if (rc < 0) return finish(rc);
      if (!p.found || p.peaks < 1) {
        nothing = true;
        break;
      }
      coi.Val[c] = p.position;
      extend(c, p.position, p.left, p.right, &coi.RangeL[c], &coi.RangeH[c]);
      PMLOG(BGP_LOG_DETAIL, "C-5.Get COI Info: LCC - ChNo=%d, MaxCount=%d\n", c, p.peaks);
      PMLOG(BGP_LOG_DETAIL, "C-5.Get COI Info: LCC - Value=%d, RangeL=%d, RangeH=%d\n", p.position,
            std::min(p.left, rangeExtension), std::min(p.right, rangeExtension));
      if (!p.second) continue;
      auto dist = [](int32_t s) { return std::abs(100 - s); };
      auto put = [&](int slot) {
        coi.SecondCh[slot] = c;
        coi.SecondVal[slot] = p.secondPos;
        slotScore[slot] = p.secondPct;
      };
      if (coi.SecondCh[0] < 0) {
        put(0);
      } else if (dist(p.secondPct) <= dist(slotScore[0])) {
        coi.SecondCh[1] = coi.SecondCh[0];
        coi.SecondVal[1] = coi.SecondVal[0];
        slotScore[1] = slotScore[0];
        put(0);
      } else if (coi.SecondCh[1] < 0 || dist(p.secondPct) < dist(slotScore[1])) {
        put(1);
      }
    }
    // 13. Second candidates measured as peaks of their own.
    if (channels == 3) {
      for (int slot = 0; slot < 2; ++slot) {
        const int32_t ch = coi.SecondCh[slot];
        if (ch < 0 || ch > 2) continue;
        Peak p;
        rc = Analyse(lccH.h[ch], peakThr, baseThr, minArea, 1, coi.SecondVal[slot], nullptr, nullptr, &p);
        if (rc < 0) return finish(rc);
        if (p.found && p.peaks >= 1) {
          coi.SecondVal[slot] = p.position;
          extend(ch, p.position, p.left, p.right, &coi.SecondRangeL[slot], &coi.SecondRangeH[slot]);
          PMLOG(BGP_LOG_DETAIL, "C-5.Get COI Second Info: LCC - ChNo=%d, MaxCount=%d\n", ch, p.peaks);
          PMLOG(BGP_LOG_DETAIL, "C-5.Get COI Second Info: LCC - Value=%d, RangeL=%d, RangeH=%d\n", p.position,
                std::min(p.left, rangeExtension), std::min(p.right, rangeExtension));
        } else {
          coi.SecondCh[slot] = -1;
        }
      }
    }
    if (nothing) break;

    // 14. Ranges confirmed on the 2-D histograms.
    struct Refine {
      int32_t x, partner, hist, axis, level;
    };
    static const Refine kRefine[3] = {{0, 1, 0, 1, 5}, {1, 2, 1, 1, 2}, {2, 1, 1, 0, 2}};
    for (int32_t i = 0; i < channels;) {
      const Refine &f = kRefine[i];
      int32_t found = 0, below = 0, above = 0, link = 0;
      for (int32_t half = 1; half <= 2 && !found; ++half) {
        rc = bgpGetCOIInfo2D(h2d + f.hist * k2DCells, f.axis, coi.Val[f.x], coi.Val[f.partner], half, f.level,
                             lccCaps[f.x], 0, peakThr, baseThr, minArea, &found, &below, &above, &link);
        if (rc < 0) return finish(rc);
      }
      if (found) {
        coi.RangeL[f.x] = below * rangeScale / 100;
        coi.RangeH[f.x] = above * rangeScale / 100;
        if (i >= 1 && link > 0) ++coi.lLinkCount;
        ++i;
        continue;
      }
      const int32_t order[4][2] = {{0, f.x}, {0, f.partner}, {1, f.x}, {1, f.partner}};
      bool restarted = false;
      for (const auto &o : order) {
        const int slot = o[0];
        if (coi.SecondCh[slot] != o[1]) continue;
        const int32_t ch = o[1];
        coi.Val[ch] = coi.SecondVal[slot];
        coi.RangeL[ch] = coi.SecondRangeL[slot];
        coi.RangeH[ch] = coi.SecondRangeH[slot];
        coi.SecondCh[slot] = -1;
        coi.lLinkCount = 0;
        restarted = true;
        break;
      }
      i = restarted ? 0 : i + 1;
    }

    // 15. Final marking with the record number.
    coi.SelectChannel = cap3;
    int32_t count = 0;
    rc = bgpMarkTargetColor(0, lccPlanes, mask, mask, 255, &coi, 0, 0, 0, uint8_t(r), width, height, planeBpl, maskBpl,
                            maskBpl, minArea, &count);
    if (rc < 1) return finish(rc);
    if (count < minArea) break;

    // 16. The record.
    BGPColorInfo &rec = info[r];
    std::memset(&rec, 0, sizeof(rec));
    rec.lInUse = 1;
    rec.lIndex = rec.lColorIndex = r;
    rec.lRegionSizeRatio = total != 0 ? int32_t(int64_t(count) * 100 / total) : 9999;
    for (int c = 0; c < 3; ++c) {
      rec.LCC[c] = coi.Val[c];
      rec.lLCCRangeL[c] = std::max(0, coi.Val[c] - std::max(coi.RangeL[c], lccMinHalf[c]));
      rec.lLCCRangeH[c] = std::min(256, coi.Val[c] + std::max(coi.RangeH[c], lccMinHalf[c]) + 1);
    }
    bgpLCCToRGBInt(rec.LCC, rec.RGB);
    for (int c = 0; c < 4; ++c) rec.RGB[c] = std::clamp(rec.RGB[c], 0, 255);
    rec.lC1C2Ratio = rec.LCC[2] != 0 ? rec.LCC[1] * 100 / rec.LCC[2] : 9999;

    // 17. Chromatic, neutral or neither.
    {
      const int32_t sat1 = Saturation(rec.LCC[1]), sat2 = Saturation(rec.LCC[2]);
      const int32_t dR = std::abs(rec.lC1C2Ratio - 100);
      const bool neutral = sat1 < neutralLimit && sat2 < neutralLimit;
      const bool linked = coi.lLinkCount > 1;
      if (!linked && ((!neutral && dR >= chromaLimit) || (sat1 >= chromaLimit && sat2 >= chromaLimit)))
        rec.lFeatureType = 1;
      else
        rec.lFeatureType = (neutral && dR <= ratioLimit) ? 2 : 0;
    }
    // 18.
    remaining -= count;
    records = r;

    // 19. Grouping with an earlier record.
    if (r >= 2) {
      Slots own;
      const int32_t zero[3] = {0, 0, 0};
      rc = bgpGetImageHistogram(1, nullptr, lccPlanes, mask, r, nullptr, own.h, channels, width, height, planeBpl,
                                maskBpl, nullptr, zero, 1, 0);
      if (rc < 1) return finish(rc);
      if (r <= kBgpMaxColors) {
        std::memcpy(labelHist[size_t(r)].bins, own.bins, sizeof(own.bins));
        counted[size_t(r)] = 1;
      }
      int32_t best = 0, bestScore = 6, bestExtra = 4;
      bool agreed = false;
      const float fc = float(count);
      const int32_t blurThr = int32_t(0.02f * fc);
      const int32_t groupPeak = int32_t(0.05f * fc), groupBase = int32_t(0.02f * fc);
      static const int32_t kGroupLevels[3] = {3, 2, 2};
      for (int32_t j = 1; j < r; ++j) {
        const BGPColorInfo &prev = info[j];
        Slots both(own);
        if (!counted[size_t(j)]) {
          rc = bgpGetImageHistogram(1, nullptr, lccPlanes, mask, j, nullptr, labelHist[size_t(j)].h, channels, width,
                                    height, planeBpl, maskBpl, nullptr, zero, 1, 0);
          if (rc < 1) return finish(rc);
          counted[size_t(j)] = 1;
        }
        // Both records' counts, blurred per channel.
        for (int32_t c = 0; c < channels && rc >= 1; ++c) {
          for (int32_t v = 0; v < 256; ++v) both.h[c][v] += labelHist[size_t(j)].h[c][v];
          rc = bgpGaussianBlur(both.h[c], both.h[c], 256, kBgpHistGuard, std::min(kGroupLevels[c], 8), 0, blurThr);
        }
        if (rc < 1) return finish(rc);
        Peak pk[3];
        bool skip = false;
        for (int32_t c = 0; c < channels; ++c) {
          rc = Analyse(both.h[c], groupPeak, groupBase, minArea, 0, 0, nullptr, nullptr, &pk[c]);
          if (rc < 0) return finish(rc);
          if (!pk[c].found) {
            skip = true;
            break;
          }
        }
        if (skip) continue;
        const int32_t jL = prev.LCC[0], rL = rec.LCC[0];
        int32_t agree;
        if (pk[0].link < 1) {
          agree = pk[0].peaks > 1 ? -1 : 0;
        } else if (jL < rL) {
          agree = prev.lLCCRangeH[0] >= rec.lLCCRangeL[0] - lccCaps[0] ? 1 : -1;
        } else {
          agree = prev.lLCCRangeL[0] <= rec.lLCCRangeH[0] + lccCaps[0] ? 1 : -1;
        }
        int32_t P = 0, K = 0, Kc = 0, E = 0;
        for (int32_t c = 0; c < channels; ++c) {
          P += pk[c].peaks;
          K += pk[c].linked;
          if (c >= 1) {
            Kc += pk[c].linked;
            E += pk[c].peaks - 1 - pk[c].linked;
          }
        }
        const int32_t s = P + E - K, u = P + E - channels;
        const int32_t ratioDiff = std::abs(prev.lC1C2Ratio - rec.lC1C2Ratio);
        if (s > channels + 1) {
          if (agree == 1 && P <= channels + 2 && prev.lFeatureType == 2 && rec.lFeatureType == 2 &&
              rec.lLCCRangeL[0] - rangeExtension <= jL && jL <= rec.lLCCRangeH[0] + rangeExtension &&
              std::abs(jL - rL) <= 48)
            best = j;
        } else if (u > bestExtra) {
          if (u < bestScore && E == 0 && ratioDiff <= ratioTolerance) {
            best = j;
            bestScore = u;
            agreed = true;
          }
        } else if (Kc <= 0) {
          if (agree != -1) {
            bestExtra = u;
            best = j;
          }
        } else if ((ratioDiff <= ratioTolerance && prev.lFeatureType == rec.lFeatureType) ||
                   (E == 0 && agree != 0 && jL > 227 && rL > 227)) {
          best = j;
          bestScore = u;
          if (agree == 1) agreed = true;
        }
      }
      bool join = false;
      if (best > 0 && (agreed || bestExtra <= 1)) {
        join = true;
      } else if (best > 0) {
        int32_t list[kBgpMaxColors + 1];
        int32_t n = 0;
        list[n++] = info[best].lIndex;
        for (int32_t j = 1; j < r; ++j)
          if (j != best && info[j].lColorIndex == info[best].lColorIndex) list[n++] = info[j].lIndex;
        for (int32_t y = 0; y < height; ++y)
          std::memcpy(workOrigin + int64_t(y) * workBpl, mask + int64_t(y) * maskBpl, size_t(width));
        int32_t touching = 0, border = 0;
        rc = bgpColorMergeAreaRatio(r, n, list, workOrigin, width, height, workBpl, &touching, &border);
        if (rc < 0) return finish(rc);
        join = border > 0 && count > 0 && float(touching) / float(border) >= 0.35f &&
               float(border) / float(count) >= 0.08f;
      }
      if (join) {
        rec.lColorIndex = info[best].lColorIndex;
        for (int c = 0; c < 3; ++c) rec.RGB[c] = info[best].RGB[c];
        ++joined;
      }
    }

    // 20. Stop rules.
    if (joined >= 1 && records - joined >= maxGroups) break;
    if (records >= maxRecords) break;
    if (remaining < remainderFloor && total != 0) {
      const int32_t share = int32_t(int64_t(remaining) * 100 / total);
      const int32_t S = (minGroupShare > 5 ? 10 : 5) + (linkBound >= stopLinkBound && minGroupShare > 5 ? 10 : 0);
      if (share < S) break;
    }
  }

  if (records >= 2) {
    // 21. Groups below the minimum share go; later records move down.
    int32_t groupShare[kBgpMaxColors + 1] = {};
    for (int32_t i = 1; i <= records; ++i) {
      const int32_t g = info[i].lColorIndex;
      if (g >= 1 && g <= kBgpMaxColors) groupShare[g] += info[i].lRegionSizeRatio;
    }
    int32_t kept = 0;
    for (int32_t i = 1; i <= records; ++i) {
      const int32_t g = info[i].lColorIndex;
      if (g >= 1 && g <= kBgpMaxColors && groupShare[g] < minGroupShare) continue;
      ++kept;
      if (kept != i) info[kept] = info[i];
    }
    for (int32_t i = kept + 1; i <= records; ++i) std::memset(&info[i], 0, sizeof(info[i]));
    records = kept;
    // 22. Two or more neutral groups: none is called neutral.
    int32_t neutralGroups = 0;
    for (int32_t i = 1; i <= records; ++i)
      if (info[i].lFeatureType == 2 && info[i].lIndex == info[i].lColorIndex) ++neutralGroups;
    if (neutralGroups >= 2)
      for (int32_t i = 1; i <= records; ++i)
        if (info[i].lFeatureType == 2) info[i].lFeatureType = 0;
  }
  return finish(BGP_OK);
}
