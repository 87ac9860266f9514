// Marking the pixels of one colour of interest (all or nothing) and the share
// of a label's outline that touches other labels.
#include <atomic>
#include <cstring>

#include "bgp/BGPCommon.h"
#include "core/PMMemory.h"
#include "core/PMTeam.h"

namespace {
inline bool Accepts(const BGPCOIInfo &coi, int c, int32_t s) {
  return coi.Val[c] - coi.RangeL[c] <= s && s <= coi.Val[c] + coi.RangeH[c];
}
}  // namespace

int32_t bgpMarkTargetColor(const BGPMarkMaps &maps, const BGPMarkRule &rule, int32_t *countOut) {
  const uint8_t *const *planes = maps.planes;
  const uint8_t *srcMap = maps.srcMap;
  uint8_t *dstMap = maps.dstMap;
  const BGPCOIInfo *coi = rule.coi;
  BGP_LOG_IN(BGP_LOG_DETAIL);
  if (countOut) *countOut = 0;
  if (!srcMap || !planes || !coi || !dstMap || maps.height < 1 || maps.width < 1 || maps.srcBpl < 1 ||
      maps.planeBpl < 1 || !countOut || rule.minCount < 1 || !planes[0] || !planes[1] || !planes[2] ||
      coi->SelectChannel < 0 || coi->SelectChannel > 3) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  if (maps.dstBpl < maps.width) {  // the backup holds rows of the destination's stride
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  const uint64_t bytes = uint64_t(maps.height) * uint64_t(maps.dstBpl);
  uint8_t *backup = static_cast<uint8_t *>(bgpAllocateRetry(nullptr, bytes));
  if (!backup) {
    BGP_LOG_NOMEM(bytes);
    return BGP_NOMEMORY;
  }
  const int32_t sel = coi->SelectChannel;
  std::atomic<int64_t> count{0};
#pragma omp parallel num_threads(pmTeam(int64_t(maps.width) * maps.height))
  {
    int64_t mine = 0;
#pragma omp for schedule(static)
    for (int32_t y = 0; y < maps.height; ++y) {
      const uint8_t *s = srcMap + int64_t(y) * maps.srcBpl;
      uint8_t *d = dstMap + int64_t(y) * maps.dstBpl;
      if (rule.copy) std::memmove(d, s, size_t(maps.width));
      std::memcpy(backup + int64_t(y) * maps.dstBpl, d, size_t(maps.width));
      const int64_t o = int64_t(y) * maps.planeBpl;
      const uint8_t *p0 = planes[0] + o, *p1 = planes[1] + o, *p2 = planes[2] + o;
      for (int32_t x = 0; x < maps.width; ++x) {
        if (s[x] != rule.srcValue) continue;
        if (d[x] == rule.mark) {
          ++mine;
          continue;
        }
        bool ok;
        if (sel == 3) {
          ok = Accepts(*coi, 0, p0[x]) && Accepts(*coi, 1, p1[x]) && Accepts(*coi, 2, p2[x]);
          if (ok && rule.ratioTest) {
            const int32_t q = p2[x] ? int32_t(p1[x]) * 100 / p2[x] : 9999;
            const int32_t diff = rule.ratioTarget - q;
            ok = (diff < 0 ? -diff : diff) <= rule.ratioTolerance;
          }
        } else {
          const uint8_t *p = sel == 0 ? p0 : sel == 1 ? p1 : p2;
          ok = Accepts(*coi, sel, p[x]);
        }
        if (ok) {
          d[x] = rule.mark;
          ++mine;
        }
      }
    }
    count.fetch_add(mine);
  }
  int64_t n = count.load();
  if (n < rule.minCount) {
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(maps.width) * maps.height))
    for (int32_t y = 0; y < maps.height; ++y)
      std::memcpy(dstMap + int64_t(y) * maps.dstBpl, backup + int64_t(y) * maps.dstBpl, size_t(maps.width));
    n = 0;
  }
  FreeMemoryInternal(backup);
  *countOut = int32_t(n);
  BGP_LOG_RESULT(BGP_LOG_DETAIL, BGP_OK);
  return BGP_OK;
}

int32_t bgpColorMergeAreaRatio(int32_t label, int32_t listLength, const int32_t *labels, uint8_t *mask, int32_t width,
                               int32_t height, int32_t bpl, int32_t *touching, int32_t *border) {
  BGP_LOG_IN(BGP_LOG_DETAIL);
  if (!labels || listLength < 1) {
    if (touching) *touching = 0;
    if (border) *border = 0;
    return BGP_OK;
  }
  if (touching) *touching = 0;
  if (border) *border = 0;
  // The local list holds 32 labels.
  if (!touching || !mask || !border || width < 1 || bpl < 1 || height < 1 || listLength > 32 || bpl < width + 2) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  bool inList[256] = {};
  for (int32_t i = 0; i < listLength; ++i) inList[uint8_t(labels[i])] = true;
  const uint8_t me = uint8_t(label);
  std::memcpy(mask - bpl, mask, size_t(width));
  std::memcpy(mask + int64_t(height) * bpl, mask + int64_t(height - 1) * bpl, size_t(width));
  int64_t touchTotal = 0, borderTotal = 0;
#pragma omp parallel num_threads(pmTeam(int64_t(width) * height))
  {
    int64_t t = 0, b = 0;
#pragma omp for schedule(static)
    for (int32_t y = 0; y < height; ++y) {
      uint8_t *row = mask + int64_t(y) * bpl;
      row[-1] = row[0];
      row[width] = row[width - 1];
    }
#pragma omp for schedule(static)
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t *row = mask + int64_t(y) * bpl;
      for (int32_t x = 0; x < width; ++x) {
        if (row[x] != me) continue;
        const uint8_t nb[4] = {row[x - bpl], row[x + bpl], row[x - 1], row[x + 1]};
        bool isBorder = false;
        for (uint8_t v : nb) {
          if (inList[v]) {
            isBorder = true;
            ++t;
            break;
          }
          if (v != 0 && v != me) isBorder = true;
        }
        if (isBorder) ++b;
      }
    }
#pragma omp critical
    {
      touchTotal += t;
      borderTotal += b;
    }
  }
  *touching = int32_t(touchTotal);
  *border = int32_t(borderTotal);
  BGP_LOG_RESULT(BGP_LOG_DETAIL, BGP_OK);
  return BGP_OK;
}
