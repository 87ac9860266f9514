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

// A pixel whose label names a record is held to 0.8 (52429 / 65536) of the
// usual distance and ratio tolerance.
constexpr int32_t kLabelNarrowQ16 = 52429;
// Top of the padding step's snap threshold; each 3 below it widen the ratio
// tolerance by one percent.
constexpr int32_t kSnapThresholdTop = 17;

struct SnapContext {
  int32_t count;             // records in info, a count
  const BGPColorInfo *info;  // the colour records, 1..count
  int32_t slotOfLabel[256];  // 0: no record carries the label
  int32_t spp, off[3];       // page samples a pixel; byte offsets of R, G, B in a pixel
  int32_t workSpp;           // work image samples a pixel (1 or 3)
  // Chroma shares strong, weak and between, percent; ratio tolerance, percent; farthest LCC distance.
  int32_t strong, weak, mid, rTol, base;
  int32_t inner[3], border[3];  // range widening inside the page and in the border band, L C1 C2 levels
};

bool InRange(int32_t v, int32_t lo, int32_t hi, int32_t tol) { return lo - tol <= v && v <= hi + tol; }

// Record to paint a gray work value with, or 0.
int32_t DecideGray(const SnapContext &c, int32_t v, bool band, int32_t labelSlot) {
  const int32_t t0 = band ? c.border[0] : c.inner[0];
  int32_t best = 0, bestDist = c.base;
  if (labelSlot > 0) best = labelSlot, bestDist = (c.base * kLabelNarrowQ16) >> 16;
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
    w = ((c.base + c.border[1] + c.border[2]) * kLabelNarrowQ16) >> 16;
    qBest = (c.rTol * kLabelNarrowQ16 + 4 * kLabelNarrowQ16) >> 16;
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
  uint32_t *keys_;  // cache keys (slot, band, work pixel) with the validity bit
  uint8_t *picks_;  // the record picked for each key, 0 none
};

// Fixed-point shift of the page-to-map position tables.
constexpr int32_t kPositionShift = 12;
// Labels 1..127 name records; the rest name nothing.
constexpr int32_t kLastLabel = 127;

// Rows of one thread: snap flags, the sampled mask row and the run outcomes.
struct ThreadRows {
  uint8_t *flags, *sampled, *runValue, *runPaints;  // one page row each, bytes
};

// One snap: the page, its maps and tuning, and the tables the rows share.
class ColourSnap {
 public:
  ColourSnap(int32_t count, const BGPColorInfo *info, const BGPSnapPage &page, const BGPSnapWork &work,
             const BGPSnapMap &fg, const BGPSnapMap &labels, const BGPSnapTuning &tuning, bool sourceUnpainted)
      : count_(count), info_(info), p_(page), w_(work), fg_(fg), lab_(labels), t_(tuning),
        sourceUnpainted_(sourceUnpainted) {}
  ~ColourSnap() {
    FreeMemoryInternal(flagBlock_);
    FreeMemoryInternal(block_);
  }
  ColourSnap(const ColourSnap &) = delete;
  ColourSnap &operator=(const ColourSnap &) = delete;

  bool argumentsValid() const;
  int32_t setUpDecisions();
  int32_t mapPositions();
  void groupRowsAndRuns();
  bool channelsFitSourceUnpainted() const { return !(sourceUnpainted_ && (p_.samplesPerPixel == 4 || !inside_)); }
  int32_t allocateThreadRows();
  void buildColumnTables();
  void paintGroups();

 private:
  const uint8_t *maskRow(int32_t y, uint8_t *sampled) const {
    const uint8_t *m = fg_.bytes + int64_t(fgRow_[y]) * fg_.bpl;
    if (fgIdentity_) return m;
    for (int32_t x = 0; x < p_.width; ++x) sampled[x] = m[fgCol_[x]];
    return sampled;
  }
  bool rowInBand(int32_t y) const { return y < by_ || p_.height - y <= by_; }
  int32_t slotOfLabel(uint8_t lab) const { return lab >= 1 && lab <= kLastLabel ? c_.slotOfLabel[lab] : 0; }
  void copyPixel(uint8_t *to, const uint8_t *from) const {
    if (gray_)
      to[0] = from[0];
    else
      for (int k = 0; k < 3; ++k) to[c_.off[k]] = from[c_.off[k]];
  }
  // Pixels [a, b) of a row from another row; a fourth byte stays.
  void copyRun(uint8_t *to, const uint8_t *from, int32_t a, int32_t b) const {
    const int32_t spp = p_.samplesPerPixel;
    if (spp != 4) {
      std::memcpy(to + int64_t(a) * spp, from + int64_t(a) * spp, size_t(b - a) * spp);
    } else {
      for (int64_t p = int64_t(a) * 4; p < int64_t(b) * 4; p += 4)
        for (int k = 0; k < 3; ++k) to[p + c_.off[k]] = from[p + c_.off[k]];
    }
  }
  void paint(uint8_t *px, int32_t slot) const {
    const BGPColorInfo &r = info_[slot];
    if (gray_)
      px[0] = uint8_t(r.RGB[0]);
    else
      for (int k = 0; k < 3; ++k) px[c_.off[k]] = uint8_t(r.RGB[k]);
  }
  void decideRowScattered(int32_t y, uint8_t *flags) const;
  void decideRowGray(int32_t y, const ThreadRows &t) const;
  template <bool FromSource>
  void blendGrayRow(const uint8_t *s, uint8_t *d, const uint8_t *m, const ThreadRows &t) const;
  void decideRowThree(int32_t y, const ThreadRows &t, DecisionCache &cache) const;
  void decideRowByRuns(int32_t y, const ThreadRows &t, DecisionCache &cache) const;
  void repeatRow(int32_t y, const ThreadRows &t) const;

  const int32_t count_;          // records in info_, a count
  const BGPColorInfo *info_;     // the colour records, 1..count_
  const BGPSnapPage &p_;         // the page painted
  const BGPSnapWork &w_;         // the work image decided on
  const BGPSnapMap &fg_, &lab_;  // foreground mask and label map
  const BGPSnapTuning &t_;       // the tuning
  const bool sourceUnpainted_;   // unpainted pixels take src's bytes

  SnapContext c_;             // the decision rules' table and tolerances
  int32_t *block_ = nullptr;  // the six position tables
  // Page column and row onto the work image and the mask, pixels.
  int32_t *workCol_ = nullptr, *workRow_ = nullptr, *fgCol_ = nullptr, *fgRow_ = nullptr;
  int32_t *labCol_ = nullptr, *labRow_ = nullptr;  // page column and row onto the label map, pixels
  int32_t bx_ = 0, by_ = 0;  // border band, pixels
  // First row of each row group and first column of each run (end appended), pixels.
  std::vector<int32_t> starts_, runs_;
  // One sample a pixel; channels inside the pixel; mask columns are page columns.
  bool gray_ = false, inside_ = false, fgIdentity_ = false;
  int32_t threads_ = 1;           // worker threads, a count
  uint8_t *flagBlock_ = nullptr;  // every thread's rows and decision cache
  uint64_t rowsBytes_ = 0, perThread_ = 0;  // a thread's rows and its whole share of flagBlock_, bytes
  // Gray decisions by band, slot and value; column kind bits; record slot of each label; record gray; run-start mask;
  // record pixels.
  std::vector<uint8_t> grayPick_, colKind_, slotOf_, grayOf_, startMask_, pixelOf_;
  std::vector<int32_t> deepCols_;  // columns past a run's first two, pixels
};

bool ColourSnap::argumentsValid() const {
  const int32_t spp = p_.samplesPerPixel;
  return !(p_.bitsPerSample != 8 || (spp != 1 && spp != 3 && spp != 4) || p_.channelSeq > 5 ||
           (w_.samplesPerPixel != 1 && w_.samplesPerPixel != 3) || w_.channelSeq > 1 || !info_ || !p_.dst ||
           !p_.src || p_.height < 1 || p_.width < 1 || p_.dstBpl < 1 || p_.srcBpl < 1 || w_.width < 1 ||
           !w_.pixels || w_.bpl < 1 || w_.height < 1 || w_.res < 1 || lab_.width < 1 || !lab_.bytes ||
           lab_.bpl < 1 || lab_.height < 1 || lab_.xRes < 1 || lab_.yRes < 1 || fg_.width < 1 || !fg_.bytes ||
           fg_.bpl < 1 || fg_.height < 1 || fg_.xRes < 1 || fg_.yRes < 1 || p_.xRes < 1 || p_.yRes < 1 ||
           count_ > kBgpMaxColors || (spp == 1) != (w_.samplesPerPixel == 1) ||
           int64_t(p_.srcBpl) < int64_t(p_.width) * spp || int64_t(p_.dstBpl) < int64_t(p_.width) * spp ||
           int64_t(w_.bpl) < int64_t(w_.width) * w_.samplesPerPixel || fg_.bpl < fg_.width ||
           lab_.bpl < lab_.width);
}

// The decision rules' record table, channel offsets and tolerances.
int32_t ColourSnap::setUpDecisions() {
  c_.count = count_;
  c_.info = info_;
  std::fill(c_.slotOfLabel, c_.slotOfLabel + 256, 0);
  // A label names the record carrying it as lIndex; records removed or moved
  // since the mask was labelled leave labels that name nothing.
  for (int32_t i = count_; i >= 1; --i)
    if (info_[i].lIndex >= 1 && info_[i].lIndex <= kLastLabel) c_.slotOfLabel[info_[i].lIndex] = i;
  int32_t off[4] = {0, 0, 0, 0};
  const int32_t rc = bgpGetRGBChannelSequence(p_.samplesPerPixel, p_.channelSeq, off);
  if (rc < 1) return rc;
  std::copy(off, off + 3, c_.off);
  c_.spp = p_.samplesPerPixel;
  c_.workSpp = w_.samplesPerPixel;
  c_.strong = t_.strongPct, c_.weak = t_.weakPct, c_.mid = (t_.strongPct + t_.weakPct) >> 1;
  c_.rTol = std::max(0, (kSnapThresholdTop - t_.snapThreshold) / 3 + t_.ratioBasePct);
  c_.base = t_.baseDistance;
  std::copy(t_.innerTolLevels, t_.innerTolLevels + 3, c_.inner);
  std::copy(t_.borderTolLevels, t_.borderTolLevels + 3, c_.border);
  gray_ = p_.samplesPerPixel == 1;
  return BGP_OK;
}

// Page columns and rows onto the work image, the labels and the mask; rows
// map with the vertical resolutions, columns with the horizontal ones.
int32_t ColourSnap::mapPositions() {
  const uint64_t tableInts = 6 * (uint64_t(p_.width) + uint64_t(p_.height) + 32);
  block_ = static_cast<int32_t *>(bgpAllocateRetry(nullptr, tableInts * 4));
  if (!block_) {
    BGP_LOG_NOMEM(tableInts * 4);
    return BGP_NOMEMORY;
  }
  workCol_ = block_ + kBgpPositionPad, workRow_ = workCol_ + p_.width + 2 * kBgpPositionPad;
  fgCol_ = workRow_ + p_.height + 2 * kBgpPositionPad, fgRow_ = fgCol_ + p_.width + 2 * kBgpPositionPad;
  labCol_ = fgRow_ + p_.height + 2 * kBgpPositionPad, labRow_ = labCol_ + p_.width + 2 * kBgpPositionPad;
  const int32_t sh = kPositionShift;
  int32_t rc = bgpGetPosition(workCol_, p_.xRes, w_.res, p_.width, w_.width, kBgpPositionPad, sh);
  if (rc >= 1) rc = bgpGetPosition(workRow_, p_.yRes, w_.res, p_.height, w_.height, kBgpPositionPad, sh);
  if (rc >= 1) rc = bgpGetPosition(labCol_, p_.xRes, lab_.xRes, p_.width, lab_.width, kBgpPositionPad, sh);
  if (rc >= 1) rc = bgpGetPosition(labRow_, p_.yRes, lab_.yRes, p_.height, lab_.height, kBgpPositionPad, sh);
  if (rc >= 1) rc = bgpGetPosition(fgCol_, p_.xRes, fg_.xRes, p_.width, fg_.width, kBgpPositionPad, sh);
  if (rc >= 1) rc = bgpGetPosition(fgRow_, p_.yRes, fg_.yRes, p_.height, fg_.height, kBgpPositionPad, sh);
  if (rc < 1) return rc;
  bx_ = int32_t(float(p_.xRes) * t_.borderInches + 0.5f), by_ = int32_t(float(p_.yRes) * t_.borderInches + 0.5f);
  return BGP_OK;
}

// Rows that share a work row form a group: its first row is decided, the
// others repeat it. Groups are independent, so they run in parallel, each
// with its own snap flags; the result is the sequential rule's.
void ColourSnap::groupRowsAndRuns() {
  for (int32_t y = 0; y < p_.height; ++y)
    if (y == 0 || workRow_[y] != workRow_[y - 1]) starts_.push_back(y);
  starts_.push_back(p_.height);
  // Columns that share a work column form a run, decided at its first column.
  for (int32_t x = 0; x < p_.width; ++x)
    if (x == 0 || workCol_[x] != workCol_[x - 1]) runs_.push_back(x);
  runs_.push_back(p_.width);
  // A pixel's channels stay inside it except for three samples in order 5;
  // there the rows are walked pixel by pixel as written.
  inside_ = gray_ || p_.samplesPerPixel == 4 || std::max({c_.off[0], c_.off[1], c_.off[2]}) < 3;
}

int32_t ColourSnap::allocateThreadRows() {
  const int32_t width = p_.width;
  fgIdentity_ = fg_.width >= width;
  for (int32_t x = 0; fgIdentity_ && x < width; ++x) fgIdentity_ = fgCol_[x] == x;
  threads_ = pmTeam(int64_t(width) * p_.height);
  // Per thread: snap flags, the sampled mask row, two rows of run outcomes
  // and the decision cache (its keys 64-byte aligned).
  rowsBytes_ = (uint64_t(width) * 4 + 63) & ~uint64_t(63);
  perThread_ = rowsBytes_ + kCacheSize * 5 + 64;
  const uint64_t flagBytes = uint64_t(threads_) * perThread_;
  flagBlock_ = static_cast<uint8_t *>(bgpAllocateRetry(nullptr, flagBytes));
  if (!flagBlock_) {
    BGP_LOG_NOMEM(flagBytes);
    return BGP_NOMEMORY;
  }
  return BGP_OK;
}

void ColourSnap::buildColumnTables() {
  const int32_t width = p_.width, count = count_;
  // A gray decision depends on the value, the band and the label's record only.
  // Per column: bit 0 starts a work-column run, bit 1 lies in the side bands.
  colKind_.assign(static_cast<size_t>(width), 0);
  slotOf_.assign(256, 0);
  grayOf_.assign(size_t(count) + 1, 0);
  for (int32_t x = 0; x < width; ++x)
    colKind_[size_t(x)] =
        uint8_t((x == 0 || workCol_[x] != workCol_[x - 1] ? 1 : 0) | (x < bx_ || width - x <= bx_ ? 2 : 0));
  for (int32_t lab = 1; lab <= kLastLabel; ++lab) slotOf_[size_t(lab)] = uint8_t(c_.slotOfLabel[lab]);
  // The first two columns of a run are painted when the run's outcome paints,
  // the column is background and it starts the run or follows background; a
  // later column (runs of three and more: work resolution under half the
  // page's, or the clamped last run) when it is background and the column
  // before was painted.
  startMask_.assign(static_cast<size_t>(width), 0);
  for (int32_t x = 0; x < width; ++x) startMask_[size_t(x)] = uint8_t((colKind_[size_t(x)] & 1) ? 255 : 0);
  for (size_t k = 0; k + 1 < runs_.size(); ++k)
    for (int32_t x = runs_[k] + 2; x < runs_[k + 1]; ++x) deepCols_.push_back(x);
  for (int32_t i = 1; i <= count; ++i) grayOf_[size_t(i)] = uint8_t(info_[i].RGB[0]);
  // A record's colour as the three bytes of a page pixel.
  pixelOf_.assign(size_t(count + 1) * 3, 0);
  if (p_.samplesPerPixel == 3 && inside_)
    for (int32_t i = 1; i <= count; ++i)
      for (int k = 0; k < 3; ++k) pixelOf_[size_t(i) * 3 + size_t(c_.off[k])] = uint8_t(info_[i].RGB[k]);
  if (gray_ && inside_) {
    grayPick_.resize(size_t(2) * (count + 1) * 256);
    for (int32_t band = 0; band < 2; ++band)
      for (int32_t slot = 0; slot <= count; ++slot)
        for (int32_t v = 0; v < 256; ++v)
          grayPick_[(size_t(band) * (count + 1) + slot) * 256 + v] = uint8_t(DecideGray(c_, v, band != 0, slot));
  }
}

// Decided row where a pixel's channels straddle it (three samples, order 5).
void ColourSnap::decideRowScattered(int32_t y, uint8_t *flags) const {
  const int32_t width = p_.width, spp = p_.samplesPerPixel;
  const uint8_t *s = p_.src + int64_t(y) * p_.srcBpl;
  uint8_t *d = p_.dst + int64_t(y) * p_.dstBpl;
  const uint8_t *wrow = w_.pixels + int64_t(workRow_[y]) * w_.bpl;
  const uint8_t *lrow = lab_.bytes + int64_t(labRow_[y]) * lab_.bpl;
  const bool rowBand = rowInBand(y);
  const uint8_t *m = fg_.bytes + int64_t(fgRow_[y]) * fg_.bpl;
  for (int32_t x = 0; x < width; ++x) {
    const int64_t p = int64_t(x) * spp;
    if (m[fgCol_[x]] == 0) {
      copyPixel(d + p, s + p);
      continue;
    }
    if (x > 0 && workCol_[x] == workCol_[x - 1]) continue;
    const bool band = rowBand || x < bx_ || width - x <= bx_;
    const int32_t slot = slotOfLabel(lrow[labCol_[x]]);
    const int32_t pick = DecideColour(c_, wrow + int64_t(workCol_[x]) * w_.samplesPerPixel, band, slot);
    if (pick > 0) {
      flags[x] = 255;
      paint(d + p, pick);
    }
  }
  // Runs of columns sharing a work column take their first column's outcome.
  for (int32_t x = 1; x < width; ++x) {
    const int64_t p = int64_t(x) * spp;
    if (m[fgCol_[x]] == 0) {
      copyPixel(d + p, s + p);
    } else if (workCol_[x] == workCol_[x - 1] && flags[x - 1] == 255) {
      flags[x] = 255;
      copyPixel(d + p, d + p - spp);
    }
  }
}

template <bool FromSource>
void ColourSnap::blendGrayRow(const uint8_t *s, uint8_t *d, const uint8_t *m, const ThreadRows &t) const {
  // locals: the vectorised loop stores bytes that may alias t, so its rows are read once
  const int32_t width = p_.width;
  const uint8_t *st = startMask_.data();
  const uint8_t *runPaints = t.runPaints, *runValue = t.runValue;
  uint8_t *flags = t.flags;
  const bool fromSource = FromSource;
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
}

// Decided gray row, free of data-dependent branches (paper grain makes the
// decisions flicker): a run is decided at its first column and paints its
// columns until the first foreground one. Outcomes per run, then one
// byte-wise (vectorised) pass, then the later columns of long runs.
void ColourSnap::decideRowGray(int32_t y, const ThreadRows &t) const {
  const uint8_t *s = p_.src + int64_t(y) * p_.srcBpl;
  uint8_t *d = p_.dst + int64_t(y) * p_.dstBpl;
  const uint8_t *wrow = w_.pixels + int64_t(workRow_[y]) * w_.bpl;
  const uint8_t *lrow = lab_.bytes + int64_t(labRow_[y]) * lab_.bpl;
  const bool rowBand = rowInBand(y);
  const uint8_t *m = maskRow(y, t.sampled);
  const size_t stride = size_t(count_) + 1;
  for (size_t k = 0; k + 1 < runs_.size(); ++k) {
    const int32_t a = runs_[k], b = runs_[k + 1];
    const size_t band = size_t(rowBand || (colKind_[size_t(a)] & 2) != 0);
    const size_t slot = slotOf_[lrow[labCol_[a]]];
    const int32_t pick = grayPick_[(band * stride + slot) * 256 + wrow[workCol_[a]]];
    const uint8_t v = grayOf_[size_t(pick)], paints = uint8_t(pick > 0 ? 255 : 0);
    t.runValue[a] = v, t.runPaints[a] = paints;
    if (b - a >= 2) t.runValue[a + 1] = v, t.runPaints[a + 1] = paints;
    for (int32_t x = a + 2; x < b; ++x) t.runValue[x] = v, t.runPaints[x] = 0;
  }
  if (sourceUnpainted_)
    blendGrayRow<true>(s, d, m, t);
  else
    blendGrayRow<false>(s, d, m, t);
  for (const int32_t x : deepCols_)
    if (m[x] != 0 && t.flags[x - 1] == 255) t.flags[x] = 255, d[x] = t.runValue[x];
}

// Decided row of three samples, decided through the cache.
void ColourSnap::decideRowThree(int32_t y, const ThreadRows &t, DecisionCache &cache) const {
  const int32_t width = p_.width;
  const uint8_t *s = p_.src + int64_t(y) * p_.srcBpl;
  uint8_t *d = p_.dst + int64_t(y) * p_.dstBpl;
  const uint8_t *wrow = w_.pixels + int64_t(workRow_[y]) * w_.bpl;
  const uint8_t *lrow = lab_.bytes + int64_t(labRow_[y]) * lab_.bpl;
  const bool rowBand = rowInBand(y);
  const uint8_t *m = maskRow(y, t.sampled);
  int32_t pick = 0, alive = 0;
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t kind = colKind_[size_t(x)], mx = m[x];
    if (kind & 1) {
      pick = 0;
      if (mx != 0) {
        const bool band = rowBand || (kind & 2) != 0;
        pick = cache.decide(c_, wrow + int64_t(workCol_[x]) * 3, band, slotOf_[lrow[labCol_[x]]]);
      }
      alive = 1;
    }
    alive &= mx != 0;
    const int32_t painted = alive & (pick > 0);
    t.flags[x] = uint8_t(-painted);
    const uint8_t *keep = (sourceUnpainted_ || mx == 0) ? s + int64_t(x) * 3 : d + int64_t(x) * 3;
    const uint8_t *from = painted ? &pixelOf_[size_t(pick) * 3] : keep;
    uint8_t *px = d + int64_t(x) * 3;
    const uint8_t b0 = from[0], b1 = from[1], b2 = from[2];
    px[0] = b0, px[1] = b1, px[2] = b2;
  }
}

// Decided row of four samples: foreground takes the source; a run whose first
// column is background is decided there, and its background columns up to the
// first foreground one take the decision.
void ColourSnap::decideRowByRuns(int32_t y, const ThreadRows &t, DecisionCache &cache) const {
  const int32_t width = p_.width, spp = p_.samplesPerPixel, count = count_;
  const uint8_t *s = p_.src + int64_t(y) * p_.srcBpl;
  uint8_t *d = p_.dst + int64_t(y) * p_.dstBpl;
  const uint8_t *wrow = w_.pixels + int64_t(workRow_[y]) * w_.bpl;
  const uint8_t *lrow = lab_.bytes + int64_t(labRow_[y]) * lab_.bpl;
  const bool rowBand = rowInBand(y);
  const uint8_t *m = maskRow(y, t.sampled);
  uint8_t *flags = t.flags;
  for (size_t k = 0; k + 1 < runs_.size(); ++k) {
    const int32_t a = runs_[k], b = runs_[k + 1];
    if (m[a] == 0) continue;
    const bool band = rowBand || a < bx_ || width - a <= bx_;
    const int32_t slot = slotOfLabel(lrow[labCol_[a]]);
    const uint8_t *wpx = wrow + int64_t(workCol_[a]) * w_.samplesPerPixel;
    const int32_t pick = gray_ ? grayPick_[(size_t(band) * (count + 1) + slot) * 256 + wpx[0]]
                               : cache.decide(c_, wpx, band, slot);
    if (pick <= 0) continue;
    // Runs are short (a few columns): plain loops, no calls.
    if (gray_) {
      const uint8_t v = uint8_t(info_[pick].RGB[0]);
      for (int32_t x = a; x < b && m[x] != 0; ++x) flags[x] = 255, d[x] = v;
    } else {
      const uint8_t r = uint8_t(info_[pick].RGB[0]), g = uint8_t(info_[pick].RGB[1]),
                    bl = uint8_t(info_[pick].RGB[2]);
      for (int32_t x = a; x < b && m[x] != 0; ++x) {
        uint8_t *px = d + int64_t(x) * spp;
        flags[x] = 255;
        px[c_.off[0]] = r, px[c_.off[1]] = g, px[c_.off[2]] = bl;
      }
    }
  }
  // Foreground (and with sourceUnpainted every unpainted pixel) takes the source.
  const uint8_t *take = sourceUnpainted_ ? flags : m;
  for (int32_t x = bgpNextZero(take, 0, width); x < width;) {
    const int32_t e = bgpNextNonZero(take, x, width);
    copyRun(d, s, x, e);
    x = bgpNextZero(take, e, width);
  }
}

// A repeated row reuses the decided row's flags: foreground takes the source,
// flagged background the row above.
void ColourSnap::repeatRow(int32_t y, const ThreadRows &t) const {
  const int32_t width = p_.width, spp = p_.samplesPerPixel;
  const uint8_t *flags = t.flags;
  const uint8_t *s = p_.src + int64_t(y) * p_.srcBpl;
  uint8_t *d = p_.dst + int64_t(y) * p_.dstBpl;
  const uint8_t *up = p_.dst + int64_t(y - 1) * p_.dstBpl;
  if (!inside_) {
    const uint8_t *m = fg_.bytes + int64_t(fgRow_[y]) * fg_.bpl;
    for (int32_t x = 0; x < width; ++x) {
      const int64_t p = int64_t(x) * spp;
      if (m[fgCol_[x]] == 0)
        copyPixel(d + p, s + p);
      else if (flags[x] == 255)
        copyPixel(d + p, up + p);
    }
    return;
  }
  const uint8_t *m = maskRow(y, t.sampled);
  if (sourceUnpainted_) {
    // Flagged background repeats the row above, every other pixel the source.
    for (int32_t x = 0; x < width;) {
      const bool repeat = m[x] != 0 && flags[x] == 255;
      const int32_t e = repeat ? NextNotFlagged(m, flags, x, width) : NextFlaggedBackground(m, flags, x, width);
      copyRun(d, repeat ? up : s, x, e);
      x = e;
    }
    return;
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

// Every row group: its first row decided, the others repeating it.
void ColourSnap::paintGroups() {
  const int32_t threads = threads_;
  const int32_t groups = int32_t(starts_.size()) - 1;
  const int32_t width = p_.width;
#pragma omp parallel num_threads(threads)
  {
    int32_t me = 0;
#if defined(_OPENMP)
    me = omp_get_thread_num();
#endif
    uint8_t *flags = flagBlock_ + int64_t(me) * perThread_;
    const ThreadRows rows{flags, flags + width, flags + 2 * width, flags + 3 * width};
    DecisionCache cache(reinterpret_cast<uint32_t *>(flags + rowsBytes_));
#pragma omp for schedule(static)
    for (int32_t gi = 0; gi < groups; ++gi) {
      const int32_t y0 = starts_[size_t(gi)], y1 = starts_[size_t(gi) + 1];
      std::memset(flags, 0, size_t(width));
      if (!inside_)
        decideRowScattered(y0, flags);
      else if (gray_)
        decideRowGray(y0, rows);
      else if (p_.samplesPerPixel == 3)
        decideRowThree(y0, rows, cache);
      else
        decideRowByRuns(y0, rows, cache);
      for (int32_t y = y0 + 1; y < y1; ++y) repeatRow(y, rows);
    }
  }
}

}  // namespace

int32_t bgpColorSnap(int32_t count, const BGPColorInfo *info, const BGPSnapPage &page, const BGPSnapWork &work,
                     const BGPSnapMap &foreground, const BGPSnapMap &labels, const BGPSnapTuning &tuning,
                     bool sourceUnpainted) {
  BGP_LOG_IN(BGP_LOG_STEP);
  if (count < 1) {
    BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
    return BGP_OK;
  }
  ColourSnap snap(count, info, page, work, foreground, labels, tuning, sourceUnpainted);
  if (!snap.argumentsValid()) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  int32_t rc = snap.setUpDecisions();
  if (rc < 1) return rc;
  rc = snap.mapPositions();
  if (rc < 1) return rc;
  snap.groupRowsAndRuns();
  if (!snap.channelsFitSourceUnpainted()) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  rc = snap.allocateThreadRows();
  if (rc < 1) return rc;
  snap.buildColumnTables();
  snap.paintGroups();
  const int32_t spp = page.samplesPerPixel;
  MDBG_IMG(6, page.dst, page.dstBpl / spp, page.height, page.dstBpl, spp == 1 ? 2 : 4, page.xRes, page.yRes,
           "PMBGP_E_SnapImage.tif");
  BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
  return BGP_OK;
}
