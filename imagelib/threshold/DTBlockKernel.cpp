// Kernels of the block threshold: a marked block is decided with the cross
// mean of the reduced image (strong mark) or, when its neighbourhood
// qualifies, with a two-class threshold of a 6 x 6 work window (weak mark).
#include <cstddef>

#include "threshold/DTThreshold.h"

namespace dt {
namespace {

// Cross mean of the reduced pixel and its four neighbours.
int CrossSeed(const uint8_t *q, int64_t w) { return (q[0] + q[-1] + q[1] + q[-w] + q[w]) / 5; }

void SetSlots(uint8_t slots[5], uint8_t t) {
  for (int i = 0; i < 5; i++) slots[i] = t;
}

// Marks every pixel of the k x k block at block offset (dy, dx) whose work
// value is at most t.
inline void MarkBlock(const uint8_t *g, uint8_t *o, int64_t pixel, int k, int dy, int dx, uint8_t t) {
  const ptrdiff_t base = ptrdiff_t(dy) * k * pixel + ptrdiff_t(dx) * k;
  for (int r = 0; r < k; r++) {
    const uint8_t *gr = g + base + ptrdiff_t(r) * pixel;
    uint8_t *orow = o + base + ptrdiff_t(r) * pixel;
    for (int c = 0; c < k; c++)
      if (gr[c] <= t) orow[c] = 0;
  }
}

void MarkPlus(const uint8_t *g, uint8_t *o, int64_t pixel, int k, uint8_t t) {
  MarkBlock(g, o, pixel, k, 0, 0, t);
  MarkBlock(g, o, pixel, k, 0, -1, t);
  MarkBlock(g, o, pixel, k, 0, 1, t);
  MarkBlock(g, o, pixel, k, -1, 0, t);
  MarkBlock(g, o, pixel, k, 1, 0, t);
}

void Mark3x3(const uint8_t *g, uint8_t *o, int64_t pixel, int k, uint8_t t) {
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++) MarkBlock(g, o, pixel, k, dy, dx, t);
}

bool IsTestCell(RuleSet rules, Position pos, int dy, int dx) {
  if (dy == 0 && dx == 0) return false;
  if (rules == RuleSet::Class30 && dx == 0 && (dy == -3 || dy == 3)) return false;
  if (pos == Position::Left && dy == -3 && dx < 0) return false;
  if (pos == Position::Right && dy == 3 && dx > 0) return false;
  return true;
}

// True when a weak block's neighbourhood qualifies it for the window threshold.
bool Qualifies(const uint8_t *e, int64_t w, RuleSet rules, Position pos) {
  int weak = 0;
  for (int dy = -3; dy <= 3; dy++)
    for (int dx = -3; dx <= 3; dx++) {
      if (!IsTestCell(rules, pos, dy, dx)) continue;
      const uint8_t v = e[ptrdiff_t(dy) * w + dx];
      if (v & kStrongBits) return true;
      if (v) weak++;
    }
  switch (rules) {
    case RuleSet::Class1:
      return 1 + weak >= 3;
    case RuleSet::Class30:
      return 1 + weak >= 6;
    default:
      return false;
  }
}

}  // namespace

RuleSet RuleSetOf(int edgeClass) {
  if (edgeClass < 6) return RuleSet::Class1;
  if (edgeClass <= 36) return RuleSet::Class30;
  return RuleSet::Class40;
}

int CrossWindowThreshold(const uint8_t *p, const uint8_t *q, int64_t w, int64_t pixel, uint8_t slots[5]) {
  int t = CrossSeed(q, w);
  uint8_t win[36];
  int S = 0, n = 0;
  for (int dy = -2; dy <= 3; dy++)
    for (int dx = -2; dx <= 3; dx++) {
      const uint8_t v = p[ptrdiff_t(dy) * pixel + dx];
      win[n++] = v;
      S += v;
    }
  auto below = [&](int level, int *count, int *sum) {
    int c = 0, s = 0;
    for (int i = 0; i < 36; i++)
      if (win[i] <= level) {
        c++;
        s += win[i];
      }
    *count = c;
    *sum = s;
  };
  int cnt, sum;
  below(t, &cnt, &sum);
  if (cnt == 0 || cnt == 36) return 0;
  int m = t;
  for (int iter = 0; iter < 3; iter++) {
    if (iter > 0) below(t, &cnt, &sum);
    const int lo = sum / cnt, hi = (S - sum) / (36 - cnt);
    if (hi - lo <= 5 || lo == 0) return 0;
    m = (lo + hi) / 2;
    SetSlots(slots, uint8_t(m));
    if (m - t <= 4 && t - m <= 4) return 1;
    t = m;
  }
  return 1;
}

int EdgeBlockKernel(const uint8_t *g, uint8_t *o, const uint8_t *r, const uint8_t *e, int64_t w, int64_t pixel,
                    RuleSet rules, Position pos, int k, uint8_t slots[5]) {
  if (e[0] & kStrongBits) {
    SetSlots(slots, uint8_t(CrossSeed(r, w)));
    MarkPlus(g, o, pixel, k, slots[4]);
    return 1;
  }
  if (!Qualifies(e, w, rules, pos)) return 0;
  if (!CrossWindowThreshold(g, r, w, pixel, slots)) return 1;
  if (rules == RuleSet::Class1)
    Mark3x3(g, o, pixel, k, slots[4]);
  else
    MarkPlus(g, o, pixel, k, slots[4]);
  return 1;
}

uint8_t BandThreshold(int bmax, int wmin) {
  if (wmin != 255 && bmax + 14 < wmin - 20) return uint8_t(wmin - 20);
  return uint8_t((bmax + 15) & 0xFF);
}

}  // namespace dt
