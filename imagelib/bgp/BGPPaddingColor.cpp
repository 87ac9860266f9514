// Which detected colours are repainted, and with what: dark colours without a
// lighter partner go, the dominant group is found, and the records get their
// padding colour, the fill colour or a slight tone boost.
#include <algorithm>
#include <cstring>

#include "bgp/BGPCommon.h"

namespace {
// Group totals indexed by lColorIndex; indices outside 0..16 are ignored.
bool GroupOk(int32_t g) { return g >= 0 && g <= kBgpMaxColors; }
}  // namespace

// Records are 1-based: info[1] to info[n] are used and info[0] is left alone. Pruning comes before
// the totals, so a dropped record carries no weight in choosing the dominant group G.
int32_t bgpSetPaddingColor(const BGPPaddingRules &rules, int32_t *count, BGPColorInfo *info, int32_t *threshold,
                           uint8_t *mask, int32_t width, int32_t height, int32_t bpl) {
  BGP_LOG_IN(BGP_LOG_STEP);
  int32_t n = count ? *count : 0;
  int32_t thr = threshold ? *threshold : 0;
  int32_t rc = BGP_OK;
  // Every return goes through here, so the caller's count and threshold match the records even
  // when a mask fill fails halfway.
  auto finish = [&](int32_t result) {
    if (count) *count = n;
    if (threshold) *threshold = thr;
    BGP_LOG_RESULT(BGP_LOG_STEP, result);
    return result;
  };
  if (!count || !rules.fill || !info || width <= 0 || !mask || bpl <= 0 || height <= 0 || bpl < width ||
      !rules.sizeThresholds || !rules.adjustments || n > kBgpMaxColors) {
    BGP_LOG_BADPARAM();
    return finish(BGP_BADPARAM);
  }
  if (n <= 0) return finish(BGP_OK);

  // Dark pruning.
  if (rules.darkPruning && rules.mode == 1) {
    for (int32_t j = 1; j <= n; ++j) {
      if (info[j].LCC[0] > 63) continue;
      bool partner = false;
      for (int32_t k = 1; k <= n && !partner; ++k)
        partner = k != j && info[k].lColorIndex == info[j].lColorIndex && info[k].LCC[0] >= 64;
      if (partner) continue;
      // The label is saved before the shift overwrites info[j]; the mask pixels carrying it are
      // then set to 255.
      const uint8_t label = uint8_t(info[j].lIndex);
      for (int32_t k = j; k < n; ++k) info[k] = info[k + 1];
      std::memset(&info[n], 0, sizeof(info[n]));
      --n;
      rc = bgpMaskFillValue(mask, mask, width, height, bpl, bpl, label, 255);
      if (rc < 1) {
        PMLOG(BGP_LOG_ERROR, "Error!! bgpMaskFillValue() failed!!\n");
        return finish(rc);
      }
    }
  }
  // Group totals and the dominant group.
  int32_t total[kBgpMaxColors + 1] = {};
  for (int32_t i = 1; i <= n; ++i)
    if (GroupOk(info[i].lColorIndex)) total[info[i].lColorIndex] += info[i].lRegionSizeRatio;
  int32_t G = 0, best = 0;
  // A total must beat the best so far, so ties keep the lower index and empty groups cannot win:
  // totals of 30, 45 and 45 for groups 1 to 3 give G = 2.
  for (int32_t g = 1; g <= kBgpMaxColors; ++g) {
    if (total[g] <= best) continue;
    // In mode 2 a group qualifies only with darkPruning set and a record of L 64 or more in it,
    // however large its total is.
    if (rules.mode == 2) {
      bool light = false;
      for (int32_t i = 1; i <= n && !light; ++i) light = info[i].lColorIndex == g && info[i].LCC[0] >= 64;
      if (!rules.darkPruning || !light) continue;
    }
    G = g;
    best = total[g];
  }
  // Remove-all: one padding colour for every record.
  if (rules.removeAll && rules.mode == 1) {
    // pad is a copy because the loop below overwrites every record, the one it was taken from
    // included. Without a record in group G it stays the fill colour.
    int32_t pad[3] = {rules.fill[0], rules.fill[1], rules.fill[2]};
    if (rules.padWithBG)
      for (int32_t i = 1; i <= n; ++i)
        if (info[i].lColorIndex == G) {
          std::copy(info[i].RGB, info[i].RGB + 3, pad);
          break;
        }
    for (int32_t i = 1; i <= n; ++i) std::copy(pad, pad + 3, info[i].RGB);
    return finish(BGP_OK);
  }
  if (rules.toneBoost) {
    for (int32_t i = 1; i <= n; ++i) {
      if (info[i].lRegionSizeRatio < 0) continue;
      const int32_t L = info[i].LCC[0];
      for (int c = 0; c < 3; ++c) {
        // With L 200 a channel of 210 becomes int(220.5) = 220 and one of 250 stops at 255. With L
        // 60 a channel of 50 becomes int(47.5) = 47. L from 80 to 168 changes nothing.
        if (L > 168) info[i].RGB[c] = std::min(255, int32_t(double(info[i].RGB[c]) * 1.05));
        else if (L <= 79) info[i].RGB[c] = std::max(0, int32_t(double(info[i].RGB[c]) * 0.95));
      }
    }
  }
  if (threshold) {
    int32_t groups = 0, sum = 0;
    for (int32_t g = 1; g <= n && g <= kBgpMaxColors; ++g)
      if (total[g] > 0) ++groups, sum += total[g];
    // Only the first size exceeded applies: with sizes 80, 50 and 20, a sum of 60 adds
    // adjustments[1]. Too many groups or a sum of 20 leaves thr as it was.
    if (groups <= rules.groupLimit) {
      if (sum > rules.sizeThresholds[0])
        thr += rules.adjustments[0];
      else if (sum > rules.sizeThresholds[1])
        thr += rules.adjustments[1];
      else if (sum > rules.sizeThresholds[2])
        thr += rules.adjustments[2];
    }
  }
  if (rules.mode == 1) {
    const int32_t before = n;
    int32_t m = 1;
    // Compacts the kept group in place: m never passes k, so no unread record is overwritten.
    // While labels rise with record order, the new label m cannot equal that of a later record, so
    // relabelling the mask in place merges nothing.
    for (int32_t k = 1; k <= before; ++k) {
      const uint8_t label = uint8_t(info[k].lIndex);
      if (info[k].lColorIndex == G) {
        if (m != k) info[m] = info[k];
        info[m].lColorIndex = 1;
        info[m].lIndex = m;
        std::copy(rules.fill, rules.fill + 3, info[m].RGB);
        rc = bgpMaskFillValue(mask, mask, width, height, bpl, bpl, label, uint8_t(m));
        ++m;
      } else {
        rc = bgpMaskFillValue(mask, mask, width, height, bpl, bpl, label, 255);
      }
      if (rc < 1) {
        PMLOG(BGP_LOG_ERROR, "Error!! bgpMaskFillValue() failed!!\n");
        n = before;
        return finish(rc);
      }
    }
    for (int32_t k = m; k <= before; ++k) std::memset(&info[k], 0, sizeof(info[k]));
    n = m - 1;
  } else if (rules.mode == 2) {
    // Mode 2 changes colours only; the records, their labels and the mask stay.
    for (int32_t i = 1; i <= n; ++i)
      if (info[i].lColorIndex == G) std::copy(rules.fill, rules.fill + 3, info[i].RGB);
  }
  return finish(BGP_OK);
}
