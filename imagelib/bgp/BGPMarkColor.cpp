// Marking the pixels of one colour of interest (all or nothing) and the share
// of a label's outline that touches other labels.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bgp/BGPCommon.h"
#include "core/PMTeam.h"

namespace {

// The row test of a rule: each tested channel's accepted range clamped to
// sample values; the row pointers come per row.
BGPMarkRowTest RowTest(const BGPMarkRule &rule) {
  const BGPCOIInfo &coi = *rule.coi;
  const int32_t sel = coi.SelectChannel;
  BGPMarkRowTest t{};
  for (int c = 0; c < 3; ++c) {
    // SelectChannel 0, 1 or 2 tests that channel alone; 3 tests all three.
    if (sel != 3 && sel != c) continue;
    t.tested[c] = true;
    // Computed in 64 bits so that large offsets cannot overflow. Val 20 with RangeL 30 and RangeH
    // 10 gives -10..30, stored as 0..30 with both ends accepted.
    const int64_t lo = int64_t(coi.Val[c]) - coi.RangeL[c], hi = int64_t(coi.Val[c]) + coi.RangeH[c];
    if (lo > 255 || hi < 0) t.noneInBand = true;  // clamped, it would hold an end value (a reversed one holds none)
    t.lo[c] = uint8_t(std::clamp<int64_t>(lo, 0, 255));
    t.hi[c] = uint8_t(std::clamp<int64_t>(hi, 0, 255));
  }
  t.srcValue = rule.srcValue;
  t.mark = rule.mark;
  // The ratio needs channels 1 and 2 together, so selecting a single channel switches it off.
  t.ratioTest = rule.ratioTest && sel == 3;
  t.ratioTarget = rule.ratioTarget;
  t.ratioTolerance = rule.ratioTolerance;
  return t;
}

// Hits of row y; with write, the row is marked as well.
int32_t MarkRow(const BGPMarkMaps &maps, const BGPMarkRule &rule, BGPMarkRowTest test, int32_t y, bool write) {
  const uint8_t *s = maps.srcMap + int64_t(y) * maps.srcBpl;
  uint8_t *d = maps.dstMap + int64_t(y) * maps.dstBpl;
  // A copying rule builds the row from the source; otherwise it builds on what the destination
  // already holds, so marks set earlier survive and count as hits.
  const uint8_t *start = rule.copy ? s : d;
  for (int c = 0; c < 3; ++c) test.planes[c] = maps.planes[c] + int64_t(y) * maps.planeBpl;
#if defined(__SSE2__)
  // The vector row has no ratio test, so rules that need one must take the plain row.
  if (!test.ratioTest) return bgpMarkRowVector(test, s, start, write ? d : nullptr, 0, maps.width);
#endif
  return bgpMarkRowPlain(test, s, start, write ? d : nullptr, 0, maps.width);
}

}  // namespace

// Counts the hits in columns [begin, end) and, when dst is given, writes the mark on hits and the
// start value elsewhere. A null dst makes it a pure count. dst may be the same row as start, since
// start[x] is read before dst[x] is written. bgpMarkRowVector finishes its rows here, so a change
// to the hit rule has to be made in both.
int32_t bgpMarkRowPlain(const BGPMarkRowTest &t, const uint8_t *src, const uint8_t *start, uint8_t *dst, int32_t begin,
                        int32_t end) {
  int32_t hits = 0;
  for (int32_t x = begin; x < end; ++x) {
    bool hit = false;
    if (src[x] == t.srcValue) {
      bool ok = !t.noneInBand;
      for (int c = 0; c < 3 && ok; ++c)
        if (t.tested[c]) ok = t.lo[c] <= t.planes[c][x] && t.planes[c][x] <= t.hi[c];
      if (ok && t.ratioTest) {
        const int32_t c1 = t.planes[1][x], c2 = t.planes[2][x];
        // Integer percentage: c1 60 and c2 80 give 75, which passes a target of 70 with tolerance
        // 5 but not with 4. A zero c2 takes 9999 instead of dividing.
        const int32_t q = c2 ? c1 * 100 / c2 : 9999;
        const int32_t diff = t.ratioTarget - q;
        ok = (diff < 0 ? -diff : diff) <= t.ratioTolerance;
      }
      // A pixel that already carries the mark counts even when its colour is out of range, so
      // noneInBand alone does not mean zero hits.
      hit = start[x] == t.mark || ok;
    }
    hits += hit;
    if (dst) dst[x] = hit ? t.mark : start[x];
  }
  return hits;
}

#if defined(__SSE2__)
// Same result as bgpMarkRowPlain for rules without a ratio test, which it ignores. It takes
// sixteen pixels at a time with unaligned loads and leaves the last end - x columns, fewer than
// sixteen, to the plain row.
int32_t bgpMarkRowVector(const BGPMarkRowTest &t, const uint8_t *src, const uint8_t *start, uint8_t *dst, int32_t begin,
                         int32_t end) {
  // Compare-and-mask on sixteen pixels; hits are summed in byte lanes, which
  // are emptied before they could wrap.
  constexpr int kLaneRounds = 255;
  const __m128i srcValue = _mm_set1_epi8(char(t.srcValue)), mark = _mm_set1_epi8(char(t.mark));
  const __m128i inBand = t.noneInBand ? _mm_setzero_si128() : _mm_set1_epi8(-1);
  __m128i lo[3], hi[3];
  for (int c = 0; c < 3; ++c) lo[c] = _mm_set1_epi8(char(t.lo[c])), hi[c] = _mm_set1_epi8(char(t.hi[c]));
  __m128i lanes = _mm_setzero_si128(), total = _mm_setzero_si128();
  int rounds = 0;
  int32_t x = begin;
  for (; x + 16 <= end; x += 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x));
    const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i *>(start + x));
    __m128i ok = inBand;
    for (int c = 0; c < 3; ++c) {
      if (!t.tested[c]) continue;
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.planes[c] + x));
      // SSE2 has no unsigned byte comparison, so p >= lo is tested as max(p, lo) == p and p <= hi
      // as min(p, hi) == p.
      const __m128i in =
          _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(p, lo[c]), p), _mm_cmpeq_epi8(_mm_min_epu8(p, hi[c]), p));
      ok = _mm_and_si128(ok, in);
    }
    const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(s, srcValue), _mm_or_si128(_mm_cmpeq_epi8(from, mark), ok));
    lanes = _mm_sub_epi8(lanes, hit);  // a hit is -1
    // Each round adds at most 1 to a lane, so after 255 rounds (4080 pixels) a lane may hold 255
    // and one more hit would wrap it to 0. The sum of absolute differences against zero adds the
    // lanes into two 64-bit halves.
    if (++rounds == kLaneRounds) {
      total = _mm_add_epi64(total, _mm_sad_epu8(lanes, _mm_setzero_si128()));
      lanes = _mm_setzero_si128();
      rounds = 0;
    }
    if (dst)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x),
                       _mm_or_si128(_mm_and_si128(hit, mark), _mm_andnot_si128(hit, from)));
  }
  total = _mm_add_epi64(total, _mm_sad_epu8(lanes, _mm_setzero_si128()));
  const int32_t hits = _mm_cvtsi128_si32(total) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(total, total));
  return hits + bgpMarkRowPlain(t, src, start, dst, x, end);
}
#endif

// Counts the hits in a pass that writes nothing, then marks in a second pass over the same
// unchanged input, so the count delivered equals the pixels carrying out the rule. *countOut is
// cleared before the parameters are checked and stays 0 on failure or when fewer than minCount
// pixels hit.
int32_t bgpMarkTargetColor(const BGPMarkMaps &maps, const BGPMarkRule &rule, int32_t *countOut) {
  BGP_LOG_IN(BGP_LOG_DETAIL);
  if (countOut) *countOut = 0;
  if (!maps.srcMap || !maps.planes || !rule.coi || !maps.dstMap || maps.height < 1 || maps.width < 1 ||
      maps.srcBpl < 1 || maps.planeBpl < 1 || !countOut || rule.minCount < 1 || !maps.planes[0] || !maps.planes[1] ||
      !maps.planes[2] || rule.coi->SelectChannel < 0 || rule.coi->SelectChannel > 3) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  if (maps.dstBpl < maps.width) {  // destination rows overlap
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  // All or nothing: the hits are counted first, and the map is marked only
  // when there are enough of them (a copying marking still leaves the copy).
  const BGPMarkRowTest test = RowTest(rule);
  const int team = pmTeam(int64_t(maps.width) * maps.height);
  int64_t n = 0;
#pragma omp parallel for schedule(static) reduction(+ : n) num_threads(team)
  for (int32_t y = 0; y < maps.height; ++y) n += MarkRow(maps, rule, test, y, false);
  if (n >= rule.minCount) {
#pragma omp parallel for schedule(static) num_threads(team)
    for (int32_t y = 0; y < maps.height; ++y) MarkRow(maps, rule, test, y, true);
  } else {
    // Without copy the destination is left exactly as it was. With copy it still has to receive
    // the source rows; memmove allows a row to be copied onto itself.
    if (rule.copy) {
#pragma omp parallel for schedule(static) num_threads(team)
      for (int32_t y = 0; y < maps.height; ++y)
        std::memmove(maps.dstMap + int64_t(y) * maps.dstBpl, maps.srcMap + int64_t(y) * maps.srcBpl,
                     size_t(maps.width));
    }
    n = 0;
  }
  *countOut = int32_t(n);
  BGP_LOG_RESULT(BGP_LOG_DETAIL, BGP_OK);
  return BGP_OK;
}

// For the pixels of label, counts in *border those with a 4-neighbour of another nonzero label,
// and in *touching those with a neighbour from the list. A missing or empty list is a success with
// both counts 0. The mask must have a writable row above and below and a writable byte on either
// side of each row, because the outermost pixels are repeated there.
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
  // Labels are compared as bytes, so only their low eight bits matter: 259 and 3 are the same
  // entry.
  for (int32_t i = 0; i < listLength; ++i) inList[uint8_t(labels[i])] = true;
  const uint8_t me = uint8_t(label);
  // Repeating the edge rows lets an edge pixel see its own label outside the mask, so the page
  // edge by itself does not make it a border pixel.
  std::memcpy(mask - bpl, mask, size_t(width));
  std::memcpy(mask + int64_t(height) * bpl, mask + int64_t(height - 1) * bpl, size_t(width));
  int64_t touchTotal = 0, borderTotal = 0;
#pragma omp parallel num_threads(pmTeam(int64_t(width) * height))
  {
    int64_t t = 0, b = 0;
#pragma omp for schedule(static)
    // The guard columns of neighbouring rows are distinct bytes because bpl is at least width + 2.
    // The loop's closing barrier completes them before counting starts.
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
          // A pixel is counted once however many neighbours match. With list {7}, neighbours 5, 7,
          // 7, 0 add one to b and one to t; neighbours 5, 0, 0, 0 add one to b only.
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
