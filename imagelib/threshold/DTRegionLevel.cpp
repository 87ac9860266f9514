// Level of one text region from the histogram of its gray values: up to ten
// peaks with a valley after each, then a fixed decision tree.
#include <algorithm>

#include "threshold/DTVistrel2.h"

namespace dt {

int RegionLevel(uint32_t *h, int L, int hole, int32_t count, const Context &ctx) {
  const int CS = ctx.ContrastStep, HS = ctx.HalfContrastStep, DS = ctx.DoubleContrastStep;
  // 1. Smoothing and statistics.
  uint32_t prev = h[0];
  h[0] = 2 * h[0] + h[1];
  int32_t sum = 0, nz = 0;
  int pk = 0;
  for (int k = 1; k <= 254; k++) {
    const uint32_t cur = h[k];
    h[k] = prev + cur + h[k + 1];
    prev = cur;
  }
  h[255] = h[254] + 2 * h[255];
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
  int32_t B = s100 > avg ? s100 : avg + 1;
  int32_t minH = std::min<int32_t>({s100 / 2, 36, int32_t(h[pk] / 14), avg});
  if (minH < 1) minH = 1;
  // 4. Peak and valley search.
  uint8_t P[10] = {0}, V[10] = {0};
  int np = 0, d = 0;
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
  // 5. Best peak.
  int bt = 0;
  for (int i = 1; i < np; i++)
    if (h[P[i]] > h[P[bt]]) bt = i;
  // 6. Decision.
  const int P0 = P[0], P1 = P[1], V0 = V[0], V1 = V[1];
  auto drain = [&](int32_t c, int upto) {  // true when c reaches 0 within bins 0..upto-1
    for (int i = 0; i < upto; i++) {
      c -= int32_t(h[i]);
      if (c <= 0) return true;
    }
    return false;
  };
  int b;
  if (P1 == 0 && V0 == 0) {
    if (hole > 1) return 16;
    b = P0 > L + DS ? L : std::min(CS, std::max(P0 + HS, L));
  } else if (P1 == 0 && L == 127) {
    if (d + CS < P0)
      b = d;
    else if (hole <= 1)
      b = std::min(V0 + HS, 126);
    else if (d + 30 >= V0)
      b = std::min(V0 + CS, 126);
    else
      b = V0;
  } else if (P1 == 0 && P0 <= 16) {
    b = P0 + HS;
  } else if (P1 == 0 && d + CS >= P0 && d > 16) {
    if (hole <= 1)
      b = P0 <= d + HS ? V0 : std::min(L, V0);
    else if (P0 < d + HS)
      b = np == 1 ? P0 + CS : std::max(V0, std::min(L, V0 + DS));
    else
      b = drain(8 * minH, P0) ? std::min(L, V0) : V0;
  } else if (P1 == 0) {
    if (P0 >= d + DS)
      b = d;
    else if (d <= 16 && L < P0 && d + CS < L)
      b = P0 < d + HS ? std::min(V0, P0 + CS) : d + CS;
    else if (L >= d + DS && L > P0 && V0 > L)
      b = d + CS;
    else
      b = std::min({V0, L, P0 + CS});
  } else if ((bt != 0 || np > 2) && P0 >= d + HS && d > 16) {
    const int mid = (P0 + P1) / 2;
    if (L < mid && (minH < hole || L < P0)) {
      if (drain(4 * s100, L))
        b = std::min({V0, P0 + DS, L});
      else if (P0 < d + CS || P0 < L + CS)
        b = std::min(V0, P0 + DS);
      else
        b = std::min({V0, P0 + DS, L});
    } else if (L < mid) {
      if (h[V0] == 0 && L <= 19)
        b = V1;
      else if (d + CS < P0)
        b = d;
      else
        b = V0;
    } else if (hole < minH || L >= V0 + CS || L == 127) {
      if (L == 127)
        b = (bt == 0 && np > 2) ? (P0 + P1) / 2 : std::min(V0, 127);
      else if (np > 2)
        b = V0;
      else if (V0 <= d)
        b = d + CS;
      else if (V0 < d + DS || d + CS >= P0)
        b = (CS + 45 < L || P1 >= L || P1 >= P0 + HS + HS / 2) ? V0 : std::min(L, P1 + CS);
      else
        b = d + CS;
    } else if (P1 + DS < L) {
      b = P1 + CS;
    } else {
      b = drain(8 * s100, P0) ? std::min({V0, L, P0 + DS}) : std::min(V0, P0 + DS);
    }
  } else {
    const int cq = CS - (CS >> 2);
    enum { J, M, N, O, Done } at = J;
    b = 0;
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
        case M:
          at = (bt != 0 && P1 - P0 >= cq) ? O : N;
          break;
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
  }
  // 7. As a byte, limited to 16 .. 116.
  const int v = b & 255;
  return v < 16 ? 16 : v > 116 ? 116 : v;
}

}  // namespace dt
