// What the gray and the colour measure share: pixel tests by page kind, the
// base and top line checks and the quadrant measure. Every read is kept
// inside the page; pairs whose partner falls outside the row do not count.
#pragma once
#include <cstdint>

#include "blankpage/BPMeasure.h"
#include "core/PMArray2D.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"

namespace bpmeasure {

// One byte a pixel, compared as a level.
struct GrayPx {
  static constexpr int kBytes = 1;  // bytes a pixel
  // The count step's name in the log.
  static constexpr const char *kCount = "GrayCountTransitionNumber";
  // The pixel kind's name in the log.
  static constexpr const char *kName = "gray";
  // Log line: the page view released.
  static constexpr const char *kReleased = "<--[%s:%d] %s out(Not to do GrayCountTransitionNumber)\n";
  // Log line: no page view (out of memory).
  static constexpr const char *kNoView = "<--[%s:%d] %s out(out of memory)\n";
  // Log line: not blank.
  static constexpr const char *kFound = "<--[%s:%d] %s out(Not blank page)\n";
  // Log line: blank.
  static constexpr const char *kNothing = "<--[%s:%d] %s out(Blank page)\n";
  // Log line of a blank result.
  static constexpr const char *kBlankLine = "[%s:%d] Gray result is blank page.\n";
  static bool light(const uint8_t *p, int lim) { return p[0] > lim; }
  static bool inked(const uint8_t *p, int ink) { return p[0] < ink; }
  static bool offBg(const uint8_t *p, int lo, int hi) { return p[0] < lo || p[0] > hi; }
  static bool below(const uint8_t *p, int back) { return p[0] < back; }
  static int value(const uint8_t *p) { return p[0]; }
};

// Three channels: the tests pass when one channel passes, pairs compare sums.
struct ColorPx {
  static constexpr int kBytes = 3;  // bytes a pixel
  // The count step's name in the log.
  static constexpr const char *kCount = "ColorCountTransitionNumber";
  // The pixel kind's name in the log.
  static constexpr const char *kName = "color";
  // Log line: the page view released.
  static constexpr const char *kReleased = "<--[%s:%d] %s out\n";
  // Log line: no page view (out of memory).
  static constexpr const char *kNoView = "<--[%s:%d] %s out(OutofMemory)\n";
  // Log line: not blank.
  static constexpr const char *kFound = "<--[%s:%d] %s out(false)\n";
  // Log line: blank.
  static constexpr const char *kNothing = "<--[%s:%d] %s out\n";
  // Log line of a blank result.
  static constexpr const char *kBlankLine = "[%s:%d] Color result is blank page.\n";
  static bool light(const uint8_t *p, int lim) { return p[0] > lim || p[1] > lim || p[2] > lim; }
  static bool inked(const uint8_t *p, int ink) { return p[0] < ink || p[1] < ink || p[2] < ink; }
  static bool offBg(const uint8_t *p, int lo, int hi) {
    return p[0] < lo || p[0] > hi || p[1] < lo || p[1] > hi || p[2] < lo || p[2] > hi;
  }
  static bool below(const uint8_t *p, int back) { return p[0] < back || p[1] < back || p[2] < back; }
  static int value(const uint8_t *p) { return p[0] + p[1] + p[2]; }
};

// Saturating conversions of the caller's unsigned sizes.
inline int64_t s64(uint64_t v) { return v > static_cast<uint64_t>(INT64_MAX / 4) ? INT64_MAX / 4 : static_cast<int64_t>(v); }

// Column sums of the transition pairs of one band: right[x + 1] - right[x]
// counts the band rows in which x and x + jump form a pair, left[] the same
// with x - jump. A window's count is then a difference of two sums.
template <class Px>
class BandPairs {
 public:
  explicit BandPairs(uint64_t width) : width_(s64(width)) {
    block_ = static_cast<int64_t *>(AllocateMemory64(nullptr, 2 * (width + 1) * sizeof(int64_t), PM_ALLOC_ZERO));
  }
  ~BandPairs() {
    if (block_) FreeMemory(block_);
  }
  BandPairs(const BandPairs &) = delete;
  BandPairs &operator=(const BandPairs &) = delete;
  bool ok() const { return block_ != nullptr; }

  void Load(uint8_t *const *band, uint64_t rows, int64_t jump, int point) {
    int64_t *right = block_, *left = block_ + width_ + 1;
    right[0] = left[0] = 0;
    for (int64_t x = 0; x < width_; ++x) {
      int64_t r = 0, l = 0;
      for (uint64_t k = 0; k < rows; ++k) {
        const uint8_t *row = band[k];
        const int v = Px::value(row + x * Px::kBytes);
        if (x + jump < width_ && v > Px::value(row + (x + jump) * Px::kBytes) + point) ++r;
        if (x - jump >= 0 && v > Px::value(row + (x - jump) * Px::kBytes) + point) ++l;
      }
      right[x + 1] = right[x] + r;
      left[x + 1] = left[x] + l;
    }
  }
  // Pairs of the columns first to last (clipped to the row), partners to the right or left.
  int64_t Right(int64_t first, int64_t last) const { return sum(block_, first, last); }
  int64_t Left(int64_t first, int64_t last) const { return sum(block_ + width_ + 1, first, last); }

 private:
  int64_t sum(const int64_t *p, int64_t first, int64_t last) const {
    if (first < 0) first = 0;
    if (last > width_ - 1) last = width_ - 1;
    return last < first ? 0 : p[last + 1] - p[first];
  }
  int64_t width_;             // band width, pixels
  int64_t *block_ = nullptr;  // right sums, then left sums, width_ + 1 each
};

// How the two measures differ in their line checks.
struct BandRules {
  bool carryEdges;        // colour: an edge lives for the whole measure; a row without one is skipped
  const char *edgeName;   // "j_str"/"j_end" or "j_str_byte"/"j_end_byte"
  int edgeScale;          // 1, or 3 for byte offsets
};

struct BandArgs {
  int64_t width, half;    // page width and half of it, pixels
  int64_t jstr, jend;     // content area: first and last column
  int64_t wref;           // reference block width, pixels
  int64_t jump;           // columns from a pixel to its transition partner (1 or 2)
  uint64_t area;          // reference block area, pixels
  uint32_t Intline2;      // line2 of the measure's parameters, 16.16 fixed point
  int limit, ink, point;  // limit_point, ink_point and point of the measure's parameters, levels 0-255
};

// Edges and the last tr_var of one measure's line checks.
struct BandState {
  int64_t left = -1, right = -1;  // -1: none
  uint64_t trVar = 0;             // the last window's pairs per area, 1/65536
};

// Left check of one band: true when it finds the page not blank.
template <class Px>
bool LeftCheck(uint8_t *const *band, uint64_t rows, const BandArgs &a, const BandPairs<Px> &pairs, bool base,
               const BandRules &rules, BandState *st) {
  int64_t e = rules.carryEdges ? st->left : -1;
  for (uint64_t k = 0; k < rows; ++k) {
    const uint8_t *row = band[k];
    if (a.jstr < a.half)
      for (int64_t x = a.jstr < 0 ? 0 : a.jstr; x < a.half; ++x)
        if (Px::light(row + x * Px::kBytes, a.limit)) {
          e = x;
          break;
        }
    if (e < 0) {
      if (rules.carryEdges) continue;
      e = base ? 0 : a.jstr;
    }
    int64_t n = 0;
    for (int64_t b = e; b < a.half; b += a.wref + 1)
      if (b >= 0 && b < a.width && Px::inked(row + b * Px::kBytes, a.ink)) n += pairs.Right(b, b + a.wref - 1);
    st->trVar = static_cast<uint64_t>(n) * 65536 / a.area;
    if (st->trVar >= a.Intline2) {
      st->left = e;
      return true;
    }
  }
  st->left = e;
  return false;
}

// Right check: the mirror, windows one column narrower, partners to the left.
template <class Px>
bool RightCheck(uint8_t *const *band, uint64_t rows, const BandArgs &a, const BandPairs<Px> &pairs, bool base,
                const BandRules &rules, BandState *st) {
  int64_t e = rules.carryEdges ? st->right : -1;
  for (uint64_t k = 0; k < rows; ++k) {
    const uint8_t *row = band[k];
    if (a.jend > a.half)
      for (int64_t x = a.jend < a.width ? a.jend : a.width - 1; x > a.half; --x)
        if (Px::light(row + x * Px::kBytes, a.limit)) {
          e = x;
          break;
        }
    if (e < 0) {
      if (rules.carryEdges) continue;
      e = a.jend;
    }
    int64_t n = 0;
    const int64_t s = !rules.carryEdges && base ? e - 1 : e;
    for (int64_t b = s; b > a.half; b -= a.wref + 1) {
      if (b < a.width && Px::inked(row + b * Px::kBytes, a.ink)) n += pairs.Left(b - a.wref + 1, b - 1);
      if (rules.carryEdges ? b < a.wref : b <= a.wref) break;
    }
    st->trVar = static_cast<uint64_t>(n) * 65536 / a.area;
    if (st->trVar >= a.Intline2) {
      st->right = e;
      return true;
    }
  }
  st->right = e;
  return false;
}

// The page a quadrant pass reads.
struct QuadPage {
  const uint8_t *vec;    // packed rows
  uint64_t width, high;  // pixels, rows
};

// The levels a quadrant pass compares with.
struct QuadLevels {
  int32_t background;  // background level, 0-255
  int limit, point;    // limit_point and gray_point / color_point of the measure's parameters
  int32_t back;        // back of the measure's parameters
  double line;         // line of the measure's parameters, a fraction
};

// The reference block a quadrant pass slides over the page.
struct QuadBlock {
  uint64_t href, wref;  // rows, pixels
  uint64_t area;        // pixels
  int32_t jump;         // columns from a pixel to its transition partner (1 or 2)
};

// Arguments of one quadrant call.
struct QuadArgs {
  QuadPage page;          // the page
  QuadLevels levels;      // what its pixels are compared with
  QuadBlock block;        // the reference block
  int32_t cordMode;       // 1 4Q (makes the page view), 2 3Q, 3 2Q, 4 1Q (releases it)
  int32_t userDefine;     // user_define of the user sensitivity
  int32_t noCheck;        // no_check1: rows left out at the band ends
  BPContentArea content;  // content area: first and last row, first and last column
};

template <class Px>
class Quadrant {
 public:
  explicit Quadrant(const QuadArgs &a)
      : a_(a),
        width_(s64(a.page.width)),
        high_(s64(a.page.high)),
        href_(s64(a.block.href)),
        wref_(s64(a.block.wref)),
        area_(a.block.area ? a.block.area : 1) {
    bpBackgroundBand(a.levels.background, &lo_, &hi_);
    ih_ = high_ - wref_;
    iw_ = width_ - 2 * wref_;
    hh_ = href_ / 2;
    intline_ = bpTruncate32(a.levels.line * 65536);
  }

  // 1 nothing found, 0 not blank.
  int32_t Run() {
    const int cm = a_.cordMode;
    if (cm < 1 || cm > 4) return 1;
    int64_t Y, X;
    switch (cm) {
      case 1: Y = ih_ >> 1, X = iw_ >> 1; break;
      case 2: Y = (3 * ih_) >> 2, X = iw_ >> 2; break;
      case 3: Y = ih_ >> 2, X = iw_ >> 2; break;
      default: Y = ih_ >> 2, X = (3 * iw_) >> 2; break;
    }
    const bool right = cm == 1 || cm == 4;  // quadrant on the right half
    const bool bottom = cm == 1 || cm == 2;
    // The corner region halves each level; past 62 levels no shift leaves anything.
    for (int n = cm == 1 ? 0 : 1; n < 62; ++n) {
      const bool stop = (bottom ? ih_ - Y <= href_ : Y <= href_) || (right ? iw_ - X <= wref_ : X <= wref_);
      if (stop) break;
      // Vertical lines.
      int64_t count = 1;
      // More lines than columns only repeat columns: past width + 1 the same
      // columns come in the same order, ending on the same last column.
      int64_t N = static_cast<int64_t>(a_.userDefine) + 1;
      if (N > width_ + 1) N = width_ + 1;
      if (n == 1) count = N >= 2 ? N - 1 : N == 1 ? 1 : 0;
      for (int64_t i = 1; i <= count; ++i) {
        int64_t x;
        if (n == 1)
          x = right ? ((i * iw_) / N + iw_) >> 1 : ((i * iw_) / N) >> 1;
        else
          x = right ? iw_ - (iw_ >> (n + 1)) : iw_ >> (n + 1);
        const bool repeat = i > 1 && x == X;  // a scan of the same column finds the same
        X = x;
        if (x >= iw_) break;
        if (repeat) continue;
        int64_t top, bot;
        if (bottom) {
          top = cm == 1 && n == 0 ? topSearch(x) : ih_ - (ih_ >> n);
          bot = bottomSearch(x);
        } else {
          top = topSearch(x);
          bot = ih_ >> n;
        }
        if (top < bot && scanVertical(x, top, bot)) return 0;
      }
      // Horizontal line.
      Y = bottom ? ih_ - (ih_ >> (n + 1)) : ih_ >> (n + 1);
      int64_t left, rightEnd;
      if (right) {
        left = cm == 1 && n == 0 ? leftSearch(Y) : iw_ - (iw_ >> n);
        rightEnd = rightSearch(Y);
      } else {
        left = leftSearch(Y);
        rightEnd = iw_ >> n;
      }
      if (left < rightEnd && scanHorizontal(Y, left, rightEnd)) return 0;
    }
    return 1;
  }

  // Last window: pairs, pixels below back (counts); pairs per area, 1/65536.
  int64_t trCount = 0, trCount2 = 0, trVar = 0;
  const char *where = "";  // which line found the page not blank
  bool horizontal = false;  // the last window was a horizontal line check
  int32_t Intline() const { return intline_; }

 private:
  const uint8_t *px(int64_t y, int64_t x) const {
    return a_.page.vec + (static_cast<uint64_t>(y) * a_.page.width + static_cast<uint64_t>(x)) * Px::kBytes;
  }
  bool inPage(int64_t y, int64_t x) const { return y >= 0 && y < high_ && x >= 0 && x < width_; }
  bool light(int64_t y, int64_t x) const { return inPage(y, x) && Px::light(px(y, x), a_.levels.limit); }
  bool offBg(int64_t y, int64_t x) const { return inPage(y, x) && Px::offBg(px(y, x), lo_, hi_); }
  bool counts(int64_t y, int64_t x) const {
    const int64_t nc = a_.noCheck;
    return inPage(y, x) && nc <= y && y + nc <= high_ && a_.content.istr <= y && y <= a_.content.iend && nc <= x &&
           x + nc <= width_ && a_.content.jstr <= x && x <= a_.content.jend;
  }

  int64_t topSearch(int64_t x) const {
    for (int64_t r = 0; r < href_; ++r)
      if (light(r, x)) return r;
    return href_;
  }
  int64_t bottomSearch(int64_t x) const {
    for (int64_t r = ih_; r > ih_ - href_; --r)
      if (light(r, x)) return r;
    return ih_ - href_;
  }
  int64_t leftSearch(int64_t y) const {
    for (int64_t c = 0; c < wref_; ++c)
      if (light(y, c)) return c;
    return wref_;
  }
  int64_t rightSearch(int64_t y) const {
    for (int64_t c = iw_; c > iw_ - wref_; --c)
      if (light(y, c)) return c;
    return iw_ - wref_;
  }

  // Pairs of the window rows y0.., columns x0..x1 (clipped by colLo..colHi),
  // partner step apart; true when they reach Intline.
  bool window(int64_t y0, int64_t x0, int64_t x1, int64_t step, int64_t colLo, int64_t colHi, bool countBack) {
    int64_t n = 0, n2 = 0;
    if (x0 < colLo) x0 = colLo;
    if (x1 > colHi) x1 = colHi;
    for (int64_t y = y0; y < y0 + href_; ++y)
      for (int64_t x = x0; x <= x1; ++x) {
        if (!inPage(y, x)) continue;
        const uint8_t *p = px(y, x);
        if (countBack && Px::below(p, a_.levels.back)) ++n2;
        if (!counts(y, x) || !inPage(y, x + step)) continue;
        const uint8_t *q = px(y, x + step);
        if (Px::offBg(q, lo_, hi_) && Px::value(p) > Px::value(q) + a_.levels.point) ++n;
      }
    trCount = n;
    trCount2 = n2;
    trVar = static_cast<int64_t>(static_cast<uint64_t>(n) * 65536 / area_);
    return trVar >= intline_;
  }

  bool verticalWindow(int64_t r, int64_t X) {
    const int cm = a_.cordMode;
    const bool down = cm == 1 || cm == 2;
    if (href_ == 0 || (down ? r + href_ > ih_ : r < href_)) return false;
    if ((cm == 2 || cm == 3) && X < href_) return false;
    if ((cm == 1 || cm == 4) && X + href_ > iw_) return false;
    const int64_t y0 = down ? r : r - href_ + 1;
    const int64_t x0 = X - href_;
    return window(y0, x0, x0 + wref_ - 1, a_.block.jump, INT64_MIN / 4, INT64_MAX / 4, true);
  }

  bool horizontalWindow(int64_t c, int64_t Y, int64_t left, int64_t right) {
    const int cm = a_.cordMode;
    if (href_ == 0) return false;
    if ((cm == 1 || cm == 2) && Y + hh_ > ih_) return false;
    if ((cm == 3 || cm == 4) && Y < hh_) return false;
    if ((cm == 1 || cm == 4) && c + wref_ > iw_) return false;
    if ((cm == 2 || cm == 3) && c < wref_ + 1) return false;
    if (cm == 1 || cm == 4) return window(Y - hh_, c, c + wref_ - 1, a_.block.jump, left, right, false);
    return window(Y - hh_, c - wref_ + 1, c, -static_cast<int64_t>(a_.block.jump), left, right, false);
  }

  bool scanVertical(int64_t X, int64_t top, int64_t bot) {
    const int cm = a_.cordMode;
    where = cm <= 2 ? "1&2" : "3&4";
    horizontal = false;
    if (cm <= 2) {
      for (int64_t r = top; r < bot;) {
        if (!offBg(r, X)) {
          ++r;
          continue;
        }
        if (verticalWindow(r, X)) return true;
        r += href_ + 1;
      }
    } else {
      for (int64_t r = bot; r > top;) {
        if (!offBg(r, X)) {
          --r;
          continue;
        }
        if (verticalWindow(r, X)) return true;
        if (r <= href_) break;
        r -= href_ + 1;
      }
    }
    return false;
  }

  bool scanHorizontal(int64_t Y, int64_t left, int64_t right) {
    const int cm = a_.cordMode;
    where = cm == 1 || cm == 4 ? "1&4" : "2&3";
    horizontal = true;
    if (cm == 1 || cm == 4) {
      for (int64_t c = left; c < right;) {
        if (!offBg(Y, c)) {
          ++c;
          continue;
        }
        if (horizontalWindow(c, Y, left, right)) return true;
        c += wref_ + 1;
      }
    } else {
      for (int64_t c = right; c > left;) {
        if (!offBg(Y, c)) {
          --c;
          continue;
        }
        if (horizontalWindow(c, Y, left, right)) return true;
        if (c <= wref_) break;
        c -= wref_ + 1;
      }
    }
    return false;
  }

  QuadArgs a_;                          // the call's arguments
  int64_t width_, high_, href_, wref_;  // page pixels and rows; reference block rows and pixels
  uint64_t area_;                       // reference block area, pixels (1 when none given)
  int lo_ = 0, hi_ = 255;               // background band, levels 0-255
  int64_t ih_ = 0, iw_ = 0, hh_ = 0;    // rows less wref_, pixels less two wref_, half of href_
  int32_t intline_ = 0;                 // line share in 1/65536, compared with a window's tr_var
};

// One quadrant call with its view lifecycle and log lines.
template <class Px>
int32_t CountTransitionNumber(BPMeasureContext *ctx, const QuadArgs &a, int32_t free) {
  static constexpr const char *kPrefix = "        ";
  const char *name = Px::kCount;
  uint64_t t0 = 0;
  MGetTickCount(&t0);
  auto timeLine = [&](uint64_t since) {
    uint64_t now = 0;
    MGetTickCount(&now);
    MDBG(0x80000000, "", kPrefix, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__,
         static_cast<long>(now - since));
  };
  MDBG(4, "", kPrefix, "-->[%s:%d] %s in\n", PM_SOURCE_FILE, __LINE__, name);
  if (free == 1) {
    if (ctx) ctx->releaseView();
    MDBG(4, "", kPrefix, Px::kReleased, PM_SOURCE_FILE, __LINE__, name);
    timeLine(t0);
    return 1;
  }
  if (!a.page.vec || a.page.width == 0 || a.page.high == 0) return 1;
  if (a.cordMode == 1 && ctx) {
    ctx->releaseView();
    const uint64_t rowBytes = a.page.width * Px::kBytes;
    if (!CreateByteArray2DView(const_cast<uint8_t *>(a.page.vec), a.page.high, rowBytes, &ctx->pageView, a.page.high,
                               rowBytes, Px::kBytes, 0, 0)) {
      ctx->pageView = nullptr;
      MDBG(4, "", kPrefix, Px::kNoView, PM_SOURCE_FILE, __LINE__, name);
      timeLine(t0);
      return BP_LOWMEMORY;
    }
  }
  uint64_t loop = 0;
  MGetTickCount(&loop);
  Quadrant<Px> q(a);
  if (q.Run() == 0) {
    const bool horizontal = q.horizontal;
    const bool rightHalf = a.cordMode == 1 || a.cordMode == 4;
    // The colour measure's exit after the 4Q/1Q horizontal line has no arrow.
    MDBG(4, "", kPrefix, Px::kBytes == 3 && horizontal && rightHalf ? "[%s:%d] %s out(false)\n" : Px::kFound,
         PM_SOURCE_FILE, __LINE__, name);
    timeLine(t0);
    if (horizontal)
      MDBG(10, "", kPrefix, "[%s:%d] %s: tr_count=%d,tr_var=%d,Intline=%d\n", PM_SOURCE_FILE, __LINE__, q.where,
           static_cast<int>(q.trCount), static_cast<int>(q.trVar), q.Intline());
    else
      MDBG(10, "", kPrefix, "[%s:%d] %s: tr_count=%d,tr_count2=%d,tr_var=%d,Intline=%d\n", PM_SOURCE_FILE, __LINE__,
           q.where, static_cast<int>(q.trCount), static_cast<int>(q.trCount2), static_cast<int>(q.trVar),
           q.Intline());
    return 0;
  }
  timeLine(loop);
  if (a.cordMode == 4 && ctx) ctx->releaseView();
  MDBG(4, "", kPrefix, Px::kNothing, PM_SOURCE_FILE, __LINE__, name);
  timeLine(t0);
  return 1;
}

// The whole measure: background level, line checks, quadrants.
template <class Px>
int32_t Measure(BPMeasureContext *ctx, const char *name, const BPMeasurePage &page, const BPMeasureSettings &settings);

}  // namespace bpmeasure
