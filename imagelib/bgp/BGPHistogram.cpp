// Channel histograms over a mask value, their Gaussian blur and the 2-D
// histograms of LCC channel pairs.
#include <algorithm>
#include <cstring>

#include "bgp/BGPCommon.h"
#include "core/PMMemory.h"
#include "core/PMTeam.h"

namespace {

constexpr int kBlurLevels = 8;
constexpr int kBlurTaps = 9;
// Q14 rows, centre first. Rows 1 and 3..8 are Gaussians of sigma level / 2;
// row 2 is kept as the colour thresholds were tuned with it.
const int32_t kBlurKernel[kBlurLevels][kBlurTaps] = {
    {13073, 1769, 4, 0, 0, 0, 0, 0, 0},
    {6536, 3964, 73, 2, 0, 0, 0, 0, 0},
    {4358, 3489, 1791, 590, 124, 17, 1, 0, 0},
    {3268, 2884, 1982, 1061, 442, 144, 36, 7, 1},
    {2615, 2413, 1899, 1273, 727, 354, 147, 52, 16},
    {2179, 2061, 1745, 1321, 896, 543, 295, 143, 62},
    {1868, 1793, 1586, 1293, 972, 673, 430, 253, 137},
    {1634, 1584, 1442, 1233, 991, 748, 531, 353, 221},
};
const int32_t kBlurLength[kBlurLevels] = {2, 3, 6, 7, 9, 9, 9, 9};

// A row's stretch [begin, end) of eight-byte mask groups all of the counted
// value.
struct Stretch {
  int32_t begin, end;  // pixel columns
};
// Stretches gathered before the planes are counted over them.
constexpr int kStretchesAtOnce = 256;
// Partial tables a plane's counts rotate through: a run of one value (paper)
// then waits on four counters in turn instead of one.
constexpr int kPartialTables = 4;
constexpr int kMaxPlanes = 6;

struct PartialCounts {
  int32_t table[kMaxPlanes][kPartialTables][256];  // counts by plane, table and level
};

// One row: the n planes' rows.
struct CountedRow {
  const uint8_t *planes[kMaxPlanes];  // the planes' rows
  int n;                              // planes in use, a count
};

void CountStretches(const CountedRow &row, const Stretch *stretches, int count, PartialCounts *part) {
  for (int k = 0; k < row.n; ++k) {
    const uint8_t *p = row.planes[k];
    int32_t(*t)[256] = part->table[k];
    for (int i = 0; i < count; ++i) {
      int32_t x = stretches[i].begin;
      const int32_t end = stretches[i].end;
      for (; x + kPartialTables <= end; x += kPartialTables) {
        ++t[0][p[x]];
        ++t[1][p[x + 1]];
        ++t[2][p[x + 2]];
        ++t[3][p[x + 3]];
      }
      for (; x < end; ++x) ++t[0][p[x]];
    }
  }
}

// Appends [begin, end) to the stretches, joining the last one when it ends at
// begin; a full list is counted first.
void AddStretch(const CountedRow &row, int32_t begin, int32_t end, Stretch *stretches, int *found,
                PartialCounts *part) {
  if (*found > 0 && stretches[*found - 1].end == begin) {
    stretches[*found - 1].end = end;
    return;
  }
  if (*found == kStretchesAtOnce) {
    CountStretches(row, stretches, *found, part);
    *found = 0;
  }
  stretches[(*found)++] = Stretch{begin, end};
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a mask group's bit pattern is read in memory order");

inline void CountPixel(const CountedRow &row, int32_t x, PartialCounts *part) {
  for (int k = 0; k < row.n; ++k) ++part->table[k][x & 3][row.planes[k][x]];
}

// Histograms of n (1..6) planes over the pixels whose mask byte is value, in
// one walk over the mask: eight mask bytes without the value are passed over
// with one test (colour detection counts one region of many at a time), groups
// all of it gathered into stretches each plane is then counted over, and in a
// mixed group only its pixels of the value are visited (one by one from the
// group's bit pattern, without a test a byte).
void CountChannels(const uint8_t *const *planes, int32_t *const *hists, int n, const uint8_t *mask, uint8_t value,
                   int32_t width, int32_t height, int32_t planeBpl, int32_t maskBpl) {
  const uint64_t pattern = 0x0101010101010101ull * value;
  PartialCounts part;
  std::memset(part.table, 0, sizeof(part.table[0]) * size_t(n));
  Stretch stretches[kStretchesAtOnce];
  CountedRow row{{}, n};
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *m = mask + int64_t(y) * maskBpl;
    for (int k = 0; k < n; ++k) row.planes[k] = planes[k] + int64_t(y) * planeBpl;
    int found = 0;
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
      uint64_t v;
      std::memcpy(&v, m + x, 8);
      if (v == pattern) {
        AddStretch(row, x, x + 8, stretches, &found, &part);
        continue;
      }
      // One bit a byte of the value, in memory order on a little-endian host.
      for (uint64_t hits = bgpZeroBytesHigh(v ^ pattern) & 0x0101010101010101ull; hits; hits &= hits - 1)
        CountPixel(row, x + (__builtin_ctzll(hits) >> 3), &part);
    }
    for (; x < width; ++x)
      if (m[x] == value) CountPixel(row, x, &part);
    CountStretches(row, stretches, found, &part);
  }
  for (int k = 0; k < n; ++k)
    for (int32_t v = 0; v < 256; ++v) {
      int32_t sum = 0;
      for (int t = 0; t < kPartialTables; ++t) sum += part.table[k][t][v];
      hists[k][v] += sum;
    }
}

}  // namespace

const int32_t *bgpBlurKernel(int32_t level, int32_t *length) {
  if (level < 1 || level > kBlurLevels) return nullptr;
  if (length) *length = kBlurLength[level - 1];
  return kBlurKernel[level - 1];
}

int32_t bgpGetHistogram(const uint8_t *plane, const uint8_t *mask, int32_t *hist, int32_t maskValue, int32_t width,
                        int32_t height, int32_t planeBpl, int32_t maskBpl) {
  if (!plane || !mask || !hist || width < 1 || height < 1 || planeBpl < 1 || maskBpl < 1) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  if (maskValue < 0 || maskValue > 255) return BGP_OK;  // no mask byte holds it
  CountChannels(&plane, &hist, 1, mask, uint8_t(maskValue), width, height, planeBpl, maskBpl);
  return BGP_OK;
}

int32_t bgpGaussianBlur(int32_t *src, int32_t *dst, int32_t binCount, int32_t margin, int32_t level, int32_t blurAll,
                        int32_t blurThreshold) {
  PMLOG(BGP_LOG_DETAIL, "In\n");
  if (!dst || !src || level > kBlurLevels || binCount < 1) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  if (level <= 0) {
    if (src != dst) std::memmove(dst, src, size_t(binCount) * sizeof(int32_t));
    BGP_LOG_RESULT(BGP_LOG_DETAIL, BGP_OK);
    return BGP_OK;
  }
  const int32_t length = kBlurLength[level - 1];
  const int32_t *w = kBlurKernel[level - 1];
  if (margin < length - 1) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  // The loop always covers 256 bins, so guards sit around those.
  std::fill(src - margin, src, 0);
  std::fill(src + 256, src + 256 + margin, 0);
  const int32_t *h = src;
  int32_t *copy = nullptr;
  if (src == dst) {
    const uint64_t count = uint64_t(std::max(binCount, 256)) + 2 * uint64_t(margin);
    copy = static_cast<int32_t *>(bgpAllocateRetry(nullptr, count * sizeof(int32_t)));
    if (!copy) {
      BGP_LOG_NOMEM(count * sizeof(int32_t));
      return BGP_NOMEMORY;
    }
    std::memcpy(copy, src - margin, size_t(count) * sizeof(int32_t));
    h = copy + margin;
  }
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(256) * length))
  for (int32_t i = 0; i < 256; ++i) {
    if (!blurAll && h[i] <= blurThreshold) {
      dst[i] = h[i];
      continue;
    }
    int64_t sum = int64_t(h[i]) * w[0];
    for (int32_t j = 1; j < length; ++j) sum += (int64_t(h[i + j]) + h[i - j]) * w[j];
    dst[i] = int32_t((sum + 8192) >> 14);
  }
  FreeMemoryInternal(copy);
  BGP_LOG_RESULT(BGP_LOG_DETAIL, BGP_OK);
  return BGP_OK;
}

int32_t bgpGetImageHistogram(const BGPHistogramSource &source, const BGPHistogramTargets &targets) {
  PMLOG(BGP_LOG_DETAIL, "In\n");
  if ((source.channels != 1 && source.channels != 3) || source.height < 1 || source.width < 1 || source.maskBpl < 1 ||
      source.planeBpl < 1) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  struct Kind {
    const uint8_t *const *planes;  // the kind's planes, or null: not asked
    int32_t *const *hists;         // value bin 0 of each channel's slot
    const int32_t *levels;         // blur level of each channel
  };
  const Kind kinds[2] = {{.planes = source.rgbPlanes, .hists = targets.rgbHists, .levels = targets.rgbLevels},
                         {.planes = source.lccPlanes, .hists = targets.lccHists, .levels = targets.lccLevels}};
  // Every asked channel counted in one walk over the mask, then each blurred.
  {
    const uint8_t *planes[6];
    int32_t *hists[6];
    int n = 0;
    bool plain = source.maskValue >= 0 && source.maskValue <= 255 && source.mask != nullptr;
    for (const Kind &k : kinds) {
      if (!k.planes || !k.hists || !k.levels) continue;
      for (int32_t i = 0; i < source.channels; ++i) {
        plain = plain && k.planes[i] && k.hists[i];
        planes[n] = k.planes[i], hists[n] = k.hists[i], ++n;
      }
    }
    if (plain) {
      for (int i = 0; i < n; ++i)
        if (targets.clear) std::memset(hists[i] - kBgpHistGuard, 0, kBgpHistSlot * sizeof(int32_t));
      CountChannels(planes, hists, n, source.mask, uint8_t(source.maskValue), source.width, source.height,
                    source.planeBpl, source.maskBpl);
      int32_t rc = BGP_OK;
      for (const Kind &k : kinds) {
        if (!k.planes || !k.hists || !k.levels) continue;
        for (int32_t i = 0; i < source.channels && rc >= 1; ++i)
          rc = bgpGaussianBlur(k.hists[i], k.hists[i], 256, kBgpHistGuard, std::min(k.levels[i], 8), targets.blurAll,
                               targets.blurThreshold);
        if (rc < 1) break;
      }
      BGP_LOG_RESULT(BGP_LOG_DETAIL, rc);
      return rc;
    }
  }
  int32_t rc = BGP_OK;
  for (const Kind &k : kinds) {
    if (!k.planes || !k.hists || !k.levels) continue;
    for (int32_t i = 0; i < source.channels && rc >= 1; ++i) {
      int32_t *h = k.hists[i];
      if (targets.clear && h) std::memset(h - kBgpHistGuard, 0, kBgpHistSlot * sizeof(int32_t));
      rc = bgpGetHistogram(k.planes[i], source.mask, h, source.maskValue, source.width, source.height, source.planeBpl,
                           source.maskBpl);
      if (rc >= 1)
        rc =
            bgpGaussianBlur(h, h, 256, kBgpHistGuard, std::min(k.levels[i], 8), targets.blurAll, targets.blurThreshold);
    }
    if (rc < 1) break;
  }
  BGP_LOG_RESULT(BGP_LOG_DETAIL, rc);
  return rc;
}

int32_t bgpGetHistogram_2D(const uint8_t *const *lccPlanes, const uint8_t *mask, int32_t planeBpl, int32_t maskBpl,
                           int32_t width, int32_t height, int32_t colChannel, int32_t rowChannel, int32_t *hist2d) {
  MDBG(BGP_LOG_DETAIL, "bgpGetHistogram_2D", "", "[%s:%d] %s In\n", PM_SOURCE_FILE, __LINE__, __func__);
  if (colChannel == rowChannel || colChannel < 0 || colChannel > 2 || rowChannel < 0 || rowChannel > 2 || !hist2d ||
      !lccPlanes || !lccPlanes[0] || !lccPlanes[1] || !lccPlanes[2] || !mask) {
    MDBG(BGP_LOG_ERROR, "bgpGetHistogram_2D", "", "[%s:%d] %s Error!! Wrong parameters.\n", PM_SOURCE_FILE, __LINE__,
         __func__);
    return BGP_BADPARAM;
  }
  std::memset(hist2d, 0, size_t(kBgpHistSlot) * kBgpHistSlot * sizeof(int32_t));
  int32_t **rows = static_cast<int32_t **>(bgpAllocateRetry(nullptr, 256 * sizeof(int32_t *)));
  if (!rows) {
    MDBG(BGP_LOG_ERROR, "bgpGetHistogram_2D", "", "[%s:%d] %s Error!! - Memory allocated. AllocatedSize=%u\n",
         PM_SOURCE_FILE, __LINE__, __func__, unsigned(256 * sizeof(int32_t *)));
    return BGP_NOMEMORY;
  }
  for (int v = 0; v < 256; ++v) rows[v] = &BgpCell2D(hist2d, v, 0);
  const uint8_t *colPlane = lccPlanes[colChannel];
  const uint8_t *rowPlane = lccPlanes[rowChannel];
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *m = mask + int64_t(y) * maskBpl;
    const uint8_t *c = colPlane + int64_t(y) * planeBpl;
    const uint8_t *r = rowPlane + int64_t(y) * planeBpl;
    for (int32_t x = 0; x < width; ++x)
      if (m[x] == 255) ++rows[r[x]][c[x]];
  }
  FreeMemoryInternal(rows);
  MDBG(BGP_LOG_DETAIL, "bgpGetHistogram_2D", "", "[%s:%d] %s MSGOut: %d\n", PM_SOURCE_FILE, __LINE__, __func__,
       int(BGP_OK));
  return BGP_OK;
}

int32_t bgpGetHistograms2DOfPairs(const uint8_t *const *lccPlanes, const uint8_t *mask, int32_t planeBpl,
                                  int32_t maskBpl, int32_t width, int32_t height, int32_t *hist2d) {
  if (!hist2d || !lccPlanes || !lccPlanes[0] || !lccPlanes[1] || !lccPlanes[2] || !mask) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  constexpr int64_t kCells = int64_t(kBgpHistSlot) * kBgpHistSlot;
  std::memset(hist2d, 0, size_t(3 * kCells) * sizeof(int32_t));
  // Cell (v, u) of each table from its bin 0: (C1, L), (C2, C1) and (L, C2).
  int32_t *const lc1 = &BgpCell2D(hist2d, 0, 0), *const c1c2 = &BgpCell2D(hist2d + kCells, 0, 0),
                 *const c2l = &BgpCell2D(hist2d + 2 * kCells, 0, 0);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *m = mask + int64_t(y) * maskBpl;
    const uint8_t *l = lccPlanes[0] + int64_t(y) * planeBpl, *c1 = lccPlanes[1] + int64_t(y) * planeBpl,
                  *c2 = lccPlanes[2] + int64_t(y) * planeBpl;
    for (int32_t x = 0; x < width; ++x) {
      if (m[x] != 255) continue;
      const int32_t a = l[x], b = c1[x], c = c2[x];
      ++lc1[b * kBgpHistSlot + a];
      ++c1c2[c * kBgpHistSlot + b];
      ++c2l[a * kBgpHistSlot + c];
    }
  }
  return BGP_OK;
}
