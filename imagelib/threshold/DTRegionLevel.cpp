// Level of one text region from the histogram of its gray values: up to ten
// peaks with a valley after each, then a fixed decision tree.
#include <algorithm>

#include "threshold/DTVistrel2.h"

namespace dt {

namespace {

// Peaks and the valley after each, as bins of the smoothed histogram.
struct PeakValleys {
  uint8_t P[10] = {0}, V[10] = {0};
  int np = 0;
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
  uint8_t *P = pv.P, *V = pv.V;
  int &np = pv.np, &d = pv.d;
  int32_t minDrop = 0;
  auto H = [&](int k) -> uint32_t { return k >= 0 && k < 256 ? h[k] : 0; };
  auto spend = [&](int k) {
    if (d == 0) {
      B -= int32_t(h[k]);
      if (B < 0) d = k - 1;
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
      if (cand && (np == 0 || int64_t(h[k]) >= int64_t(minH) + int64_t(h[V[np - 1]]))) {
        P[np] = uint8_t(k);
        minDrop = std::min<int32_t>(minH, int32_t(h[k] / 4));
        found = true;
        k++;
        break;
      }
      if (!cand && np > 0 && h[k] < h[V[np - 1]]) V[np - 1] = uint8_t(k);
    }
    if (!found) break;
    // Phase B.
    const int p = P[np];
    for (; k <= 163; k++) {
      spend(k);
      const bool cand = d > 0 && H(k + 1) <= H(k + 2) && (h[k] == 0 || (h[k] < H(k + 1) && h[k] < H(k + 2)));
      if (!cand) {
        if (h[k] > h[p]) break;
        continue;
      }
      if (h[k] > h[p]) break;
      if (int64_t(h[p]) <= int64_t(h[k]) + minDrop && H(k + 1) > h[p]) break;
      if (k > p + 3 && int64_t(h[p]) >= int64_t(h[k]) + minH - 1) {
        if (np > 0 && V[np - 1] + 2 >= p && H(V[np - 1] + 1) < H(V[np - 1] - 1)) {
          V[np - 1] = uint8_t(k);
          P[np] = 0;
        } else {
          V[np] = uint8_t(k);
          np++;
        }
        break;
      }
    }
    if (np > 9) stop = true;
    k++;
  }
  if (np < 10 && P[np] != 0 && V[np] == 0) {
    P[np] = 0;
    np--;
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
  const int P0 = x.pv.P[0], V0 = x.pv.V[0], d = x.pv.d, L = x.L, hole = x.hole;
  const int CS = x.CS, HS = x.HS, DS = x.DS;
  if (V0 == 0) {
    if (hole > 1) return 16;
    return P0 > L + DS ? L : std::min(CS, std::max(P0 + HS, L));
  }
  if (L == 127) {
    if (d + CS < P0) return d;
    if (hole <= 1) return std::min(V0 + HS, 126);
    if (d + 30 >= V0) return std::min(V0 + CS, 126);
    return V0;
  }
  if (P0 <= 16) return P0 + HS;
  if (d + CS >= P0 && d > 16) {
    if (hole <= 1) return P0 <= d + HS ? V0 : std::min(L, V0);
    if (P0 < d + HS) return x.pv.np == 1 ? P0 + CS : std::max(V0, std::min(L, V0 + DS));
    return Drains(x.h, 8 * x.minH, P0) ? std::min(L, V0) : V0;
  }
  if (P0 >= d + DS) return d;
  if (d <= 16 && L < P0 && d + CS < L) return P0 < d + HS ? std::min(V0, P0 + CS) : d + CS;
  if (L >= d + DS && L > P0 && V0 > L) return d + CS;
  return std::min({V0, L, P0 + CS});
}

// 6b. Several peaks, the first well above the dark end.
int SeveralPeaksLevel(const LevelCase &x) {
  const int P0 = x.pv.P[0], P1 = x.pv.P[1], V0 = x.pv.V[0], V1 = x.pv.V[1], d = x.pv.d, L = x.L;
  const int CS = x.CS, HS = x.HS, DS = x.DS, np = x.pv.np, bt = x.bt;
  const int mid = (P0 + P1) / 2;
  if (L < mid && (x.minH < x.hole || L < P0)) {
    if (Drains(x.h, 4 * x.s100, L)) return std::min({V0, P0 + DS, L});
    if (P0 < d + CS || P0 < L + CS) return std::min(V0, P0 + DS);
    return std::min({V0, P0 + DS, L});
  }
  if (L < mid) {
    if (x.h[V0] == 0 && L <= 19) return V1;
    if (d + CS < P0) return d;
    return V0;
  }
  if (x.hole < x.minH || L >= V0 + CS || L == 127) {
    if (L == 127) return (bt == 0 && np > 2) ? (P0 + P1) / 2 : std::min(V0, 127);
    if (np > 2) return V0;
    if (V0 <= d) return d + CS;
    if (V0 < d + DS || d + CS >= P0)
      return (CS + 45 < L || P1 >= L || P1 >= P0 + HS + HS / 2) ? V0 : std::min(L, P1 + CS);
    return d + CS;
  }
  if (P1 + DS < L) return P1 + CS;
  return Drains(x.h, 8 * x.s100, P0) ? std::min({V0, L, P0 + DS}) : std::min(V0, P0 + DS);
}

// 6c. The remaining cases, as a walk through the rule steps J, M, N and O.
int RuleWalkLevel(const LevelCase &x) {
  const int P0 = x.pv.P[0], P1 = x.pv.P[1], V0 = x.pv.V[0], V1 = x.pv.V[1], d = x.pv.d, L = x.L;
  const int CS = x.CS, HS = x.HS, np = x.pv.np, bt = x.bt;
  const uint32_t *h = x.h;
  const int cq = CS - (CS >> 2);
  enum { J, M, N, O, Done } at = J;
  int b = 0;
  while (at != Done) switch (at) {
      case J:
        if (d > 16 && P0 > 16) {
          at = M;
        } else if (bt == 0 && d > 16) {
          at = M;
        } else if (bt == 0 && P0 > 16 && L > 16) {
          at = N;
        } else {
          b = (h[P0] > 2 * h[P1] && np == 2 && P1 < P0 + CS && V1 < P1 + CS && V0 < P0 + HS) ? std::max(V1, d + CS)
                                                                                             : std::min(V0, d + CS);
          at = Done;
        }
        break;
      case M: at = (bt != 0 && P1 - P0 >= cq) ? O : N; break;
      case N:
        if (d + CS >= P0 && V0 - P0 < cq) {
          b = std::min({std::max(V0, L), V1, V0 + CS});
          at = Done;
        } else {
          at = O;
        }
        break;
      default:  // O
        b = (d > 16 || L >= P0 || bt != 0) ? V0 : std::min(L, d + CS);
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
