// Level of one text region from the histogram of its gray values: up to ten
// peaks with a valley after each, then a fixed decision tree.
#include <algorithm>

#include "threshold/DTVistrel2.h"

namespace dt {

namespace {

// Peaks and the valley after each, as bins of the smoothed histogram.
struct PeakValleys {
  int P[10] = {0}, V[10] = {0};  // bins of the peaks and of the valleys after them
  int np = 0;                    // peaks found
  int d = 0;  // last bin before the region's dark share ran out (0: never)
};

// What the decision reads: the histogram, its peaks and the region.
struct LevelCase {
  const uint32_t *h;      // the region's histogram, 256 bins
  const PeakValleys &pv;  // its peaks and valleys
  int bt;          // index of the highest peak
  int L, hole;     // the region's level and hole count
  int32_t minH;    // least peak height, pixels
  int32_t s100;    // one hundredth of the pixels in bins 1..163
  int CS, HS, DS;  // contrast step, its half and its double
};

// 1. Three-bin smoothing in place; bins 0 and 255 count twice.
void SmoothHistogram(uint32_t *h) {
  uint32_t prev = h[0];
  h[0] = 2 * h[0] + h[1];
  for (int k = 1; k <= 254; k++) {
    const uint32_t cur = h[k];
    h[k] = prev + cur + h[k + 1];
    prev = cur;
  }
  h[255] = h[254] + 2 * h[255];
}

// 4. Peak and valley search over bins 1..163; B is the dark share whose end
// sets d.
PeakValleys FindPeaksAndValleys(const uint32_t *h, int32_t B, int32_t minH) {
  PeakValleys pv;
  int32_t minDrop = 0;
  auto H = [&](int k) -> uint32_t { return k >= 0 && k < 256 ? h[k] : 0; };
  auto spend = [&](int k) {
    if (pv.d == 0) {
      B -= int32_t(h[k]);
      if (B < 0) pv.d = k - 1;
    }
  };
  int k = 1;
  bool stop = false;
  while (!stop && k <= 163) {
    // Phase A.
    bool found = false;
    for (; k <= 163; k++) {
      spend(k);
      const bool cand = int32_t(h[k]) >= minH && h[k] > H(k + 1) && h[k] > H(k + 2);
      if (cand && (pv.np == 0 || int64_t(h[k]) >= int64_t(minH) + int64_t(h[pv.V[pv.np - 1]]))) {
        pv.P[pv.np] = uint8_t(k);
        minDrop = std::min<int32_t>(minH, int32_t(h[k] / 4));
        found = true;
        k++;
        break;
      }
      if (!cand && pv.np > 0 && h[k] < h[pv.V[pv.np - 1]]) pv.V[pv.np - 1] = uint8_t(k);
    }
    if (!found) break;
    // Phase B.
    const int p = pv.P[pv.np];
    for (; k <= 163; k++) {
      spend(k);
      const bool cand = pv.d > 0 && H(k + 1) <= H(k + 2) && (h[k] == 0 || (h[k] < H(k + 1) && h[k] < H(k + 2)));
      if (!cand) {
        if (h[k] > h[p]) break;
        continue;
      }
      if (h[k] > h[p]) break;
      if (int64_t(h[p]) <= int64_t(h[k]) + minDrop && H(k + 1) > h[p]) break;
      if (k > p + 3 && int64_t(h[p]) >= int64_t(h[k]) + minH - 1) {
        if (pv.np > 0 && pv.V[pv.np - 1] + 2 >= p && H(pv.V[pv.np - 1] + 1) < H(pv.V[pv.np - 1] - 1)) {
          pv.V[pv.np - 1] = uint8_t(k);
          pv.P[pv.np] = 0;
        } else {
          pv.V[pv.np] = uint8_t(k);
          pv.np++;
        }
        break;
      }
    }
    if (pv.np > 9) stop = true;
    k++;
  }
  if (pv.np < 10 && pv.P[pv.np] != 0 && pv.V[pv.np] == 0) {
    pv.P[pv.np] = 0;
    pv.np--;
  }
  return pv;
}

// True when c reaches 0 within bins 0..upto-1.
bool Drains(const uint32_t *h, int32_t c, int upto) {
  for (int i = 0; i < upto; i++) {
    c -= int32_t(h[i]);
    if (c <= 0) return true;
  }
  return false;
}

// 6a. One peak.
int OnePeakLevel(const LevelCase &x) {
  if (x.pv.V[0] == 0) {
    if (x.hole > 1) return 16;
    return x.pv.P[0] > x.L + x.DS ? x.L : std::min(x.CS, std::max(x.pv.P[0] + x.HS, x.L));
  }
  if (x.L == 127) {
    if (x.pv.d + x.CS < x.pv.P[0]) return x.pv.d;
    if (x.hole <= 1) return std::min(x.pv.V[0] + x.HS, 126);
    if (x.pv.d + 30 >= x.pv.V[0]) return std::min(x.pv.V[0] + x.CS, 126);
    return x.pv.V[0];
  }
  if (x.pv.P[0] <= 16) return x.pv.P[0] + x.HS;
  if (x.pv.d + x.CS >= x.pv.P[0] && x.pv.d > 16) {
    if (x.hole <= 1) return x.pv.P[0] <= x.pv.d + x.HS ? x.pv.V[0] : std::min(x.L, x.pv.V[0]);
    if (x.pv.P[0] < x.pv.d + x.HS)
      return x.pv.np == 1 ? x.pv.P[0] + x.CS : std::max(x.pv.V[0], std::min(x.L, x.pv.V[0] + x.DS));
    return Drains(x.h, 8 * x.minH, x.pv.P[0]) ? std::min(x.L, x.pv.V[0]) : x.pv.V[0];
  }
  if (x.pv.P[0] >= x.pv.d + x.DS) return x.pv.d;
  if (x.pv.d <= 16 && x.L < x.pv.P[0] && x.pv.d + x.CS < x.L)
    return x.pv.P[0] < x.pv.d + x.HS ? std::min(x.pv.V[0], x.pv.P[0] + x.CS) : x.pv.d + x.CS;
  if (x.L >= x.pv.d + x.DS && x.L > x.pv.P[0] && x.pv.V[0] > x.L) return x.pv.d + x.CS;
  return std::min({x.pv.V[0], x.L, x.pv.P[0] + x.CS});
}

// 6b. Several peaks, the first well above the dark end.
int SeveralPeaksLevel(const LevelCase &x) {
  const int mid = (x.pv.P[0] + x.pv.P[1]) / 2;
  if (x.L < mid && (x.minH < x.hole || x.L < x.pv.P[0])) {
    if (Drains(x.h, 4 * x.s100, x.L)) return std::min({x.pv.V[0], x.pv.P[0] + x.DS, x.L});
    if (x.pv.P[0] < x.pv.d + x.CS || x.pv.P[0] < x.L + x.CS) return std::min(x.pv.V[0], x.pv.P[0] + x.DS);
    return std::min({x.pv.V[0], x.pv.P[0] + x.DS, x.L});
  }
  if (x.L < mid) {
    if (x.h[x.pv.V[0]] == 0 && x.L <= 19) return x.pv.V[1];
    if (x.pv.d + x.CS < x.pv.P[0]) return x.pv.d;
    return x.pv.V[0];
  }
  if (x.hole < x.minH || x.L >= x.pv.V[0] + x.CS || x.L == 127) {
    if (x.L == 127) return (x.bt == 0 && x.pv.np > 2) ? (x.pv.P[0] + x.pv.P[1]) / 2 : std::min(x.pv.V[0], 127);
    if (x.pv.np > 2) return x.pv.V[0];
    if (x.pv.V[0] <= x.pv.d) return x.pv.d + x.CS;
    if (x.pv.V[0] < x.pv.d + x.DS || x.pv.d + x.CS >= x.pv.P[0])
      return (x.CS + 45 < x.L || x.pv.P[1] >= x.L || x.pv.P[1] >= x.pv.P[0] + x.HS + x.HS / 2)
                 ? x.pv.V[0]
                 : std::min(x.L, x.pv.P[1] + x.CS);
    return x.pv.d + x.CS;
  }
  if (x.pv.P[1] + x.DS < x.L) return x.pv.P[1] + x.CS;
  return Drains(x.h, 8 * x.s100, x.pv.P[0]) ? std::min({x.pv.V[0], x.L, x.pv.P[0] + x.DS})
                                            : std::min(x.pv.V[0], x.pv.P[0] + x.DS);
}

// 6c. The remaining cases, as a walk through the rule steps J, M, N and O.
int RuleWalkLevel(const LevelCase &x) {
  const int cq = x.CS - (x.CS >> 2);
  enum { J, M, N, O, Done } at = J;
  int b = 0;
  while (at != Done) switch (at) {
      case J:
        if (x.pv.d > 16 && x.pv.P[0] > 16) {
          at = M;
        } else if (x.bt == 0 && x.pv.d > 16) {
          at = M;
        } else if (x.bt == 0 && x.pv.P[0] > 16 && x.L > 16) {
          at = N;
        } else {
          b = (x.h[x.pv.P[0]] > 2 * x.h[x.pv.P[1]] && x.pv.np == 2 && x.pv.P[1] < x.pv.P[0] + x.CS &&
               x.pv.V[1] < x.pv.P[1] + x.CS && x.pv.V[0] < x.pv.P[0] + x.HS)
                  ? std::max(x.pv.V[1], x.pv.d + x.CS)
                  : std::min(x.pv.V[0], x.pv.d + x.CS);
          at = Done;
        }
        break;
      case M: at = (x.bt != 0 && x.pv.P[1] - x.pv.P[0] >= cq) ? O : N; break;
      case N:
        if (x.pv.d + x.CS >= x.pv.P[0] && x.pv.V[0] - x.pv.P[0] < cq) {
          b = std::min({std::max(x.pv.V[0], x.L), x.pv.V[1], x.pv.V[0] + x.CS});
          at = Done;
        } else {
          at = O;
        }
        break;
      default:  // O
        b = (x.pv.d > 16 || x.L >= x.pv.P[0] || x.bt != 0) ? x.pv.V[0] : std::min(x.L, x.pv.d + x.CS);
        at = Done;
        break;
    }
  return b;
}

}  // namespace

int RegionLevel(uint32_t *h, int L, int hole, int32_t count, const Context &ctx) {
  // 1. Smoothing and statistics.
  SmoothHistogram(h);
  int32_t sum = 0, nz = 0;
  int pk = 0;
  for (int k = 1; k <= 163; k++)
    if (h[k]) {
      sum += int32_t(h[k]);
      nz++;
    }
  for (int k = 1; k <= 254; k++)
    if (h[k] > h[pk]) pk = k;
  // 2.
  const int32_t avg = nz > 0 ? sum / nz + 1 : 2;
  if (avg <= 3 && count > 144) return L;
  // 3.
  const int32_t s100 = sum / 100;
  const int32_t B = s100 > avg ? s100 : avg + 1;
  int32_t minH = std::min<int32_t>({s100 / 2, 36, int32_t(h[pk] / 14), avg});
  if (minH < 1) minH = 1;
  // 4. Peak and valley search.
  const PeakValleys pv = FindPeaksAndValleys(h, B, minH);
  // 5. Best peak.
  int bt = 0;
  for (int i = 1; i < pv.np; i++)
    if (h[pv.P[i]] > h[pv.P[bt]]) bt = i;
  // 6. Decision.
  const LevelCase x{.h = h,
                    .pv = pv,
                    .bt = bt,
                    .L = L,
                    .hole = hole,
                    .minH = minH,
                    .s100 = s100,
                    .CS = ctx.ContrastStep,
                    .HS = ctx.HalfContrastStep,
                    .DS = ctx.DoubleContrastStep};
  int b;
  if (pv.P[1] == 0) b = OnePeakLevel(x);
  else if ((bt != 0 || pv.np > 2) && pv.P[0] >= pv.d + x.HS && pv.d > 16) b = SeveralPeaksLevel(x);
  else b = RuleWalkLevel(x);
  // 7. As a byte, limited to 16 .. 116.
  const int v = b & 255;
  return v < 16 ? 16 : v > 116 ? 116 : v;
}

}  // namespace dt
