// Background separation on the half-resolution planes: the gray plane from
// the reduced page (background marks 128 kept) and the level plane: 128
// background, 255 white, or the class level of the gray value.
#include <algorithm>
#include <cstring>

#include "threshold/DTVistrel2.h"

namespace dt {

// Turns the marked half-resolution plane B into grays and derives the level plane A from them; the
// later functions clean up such planes. SeparateBackground first replaces unmarked and isolated
// marked cells of B by gray values, then prepares the level list and classifies row by row.
// RefineLevelPlane and MarkEdgeNeighbours each work through a scratch plane S of the same size and
// copy it back at the end.
void SeparateBackground(uint8_t *B, uint8_t *A, const ReducedPage &reduced, const NIDATA *ni, const int *PL,
                        const int *LL, uint8_t absBlack, const Context &ctx) {
  const int64_t NC = (int64_t(ni->InImage.Pixel) - 2 * reduced.e) / (2 * reduced.k);
  const int64_t NR = (int64_t(ni->InImage.Line) - 2 * reduced.e) / (2 * reduced.k);
  if (NC <= 0 || NR <= 0) return;
  memcpy(A, B, size_t(NC * NR));
  const int64_t total = NC * NR;
  for (int64_t y = 0; y < NR; y++)
    for (int64_t x = 0; x < NC; x++) {
      const int64_t i = y * NC + x;
      if (B[i] == 128) {
        if (y == 0 || y == NR - 1) continue;
        int n = 0;
        for (int64_t q : NeighbourIndices(i, NC))
          if (q >= 0 && q <= total && B[q] == 128) n++;
        // A mark inside the plane survives only with at least two marked neighbours; a stray one
        // gets a gray value like its surroundings. B changes as the loop runs, so marks already
        // dropped no longer count.
        if (n >= 2) continue;
      }
      const uint8_t *t = reduced.thumbnail + (reduced.e + 2 * y) * reduced.b + reduced.e + 2 * x;
      // The darker pixel of each row is taken and the two are averaged, which keeps thin dark
      // strokes: 100, 140 over 60, 90 gives (100 + 60) / 2 = 80. A true 128 moves to 129 because
      // 128 is the background mark.
      int v = (std::min(t[0], t[1]) + std::min(t[reduced.b], t[reduced.b + 1])) / 2;
      if (v == 128) v = 129;
      B[i] = uint8_t(v);
    }

  // i counts the leading levels up to 127. It can reach 10, and the two spare zero entries keep
  // the reads at index 10 below inside the arrays.
  int L[12] = {0}, Q[12] = {0}, i = 0;
  for (int j = 0; j < 10; j++) {
    Q[j] = PL[j];
    L[j] = LL[j];
    if (LL[j] > 127) {
      L[8] = LL[8];
      L[9] = LL[9];
      break;
    }
    i++;
  }
  const int T = ctx.ContrastStep, T2 = ctx.HalfContrastStep;
  if (L[0] <= 15) L[0] = 15;
  if (i == 0) {
    if (L[0] > 127) L[0] = Q[0] > 63 ? absBlack : 127;
  } else {
    if (Q[0] <= 128) {
      int m = i;
      for (int j = 1; j < i; j++)
        if (Q[j] > 128) {
          m = j;
          break;
        }
      // An extra level is put in before a light peak when the level ahead of it is low. With
      // levels 60, 200, a second peak at 180 and T = 20, the list becomes 60, 96, 200.
      if (L[m] <= 255 && L[m - 1] <= 95 && Q[m] > 163) {
        L[std::min(m + 1, 9)] = L[m];
        L[m] = 116 - T;
        i++;
      }
    }
    // From here on i is the index of the last usable level, not a count.
    i--;
  }
  const bool strict = (L[9] != 128 && L[9] > L[8]) || Q[0] > 128 || Q[0] < 15;
  const int c = strict ? 254 : 127;
  const int bg = ni->InImage.BackgroundColor;
  const bool darkBg = Q[0] < bg && bg < 128;

  for (int64_t y = 0; y < NR; y++) {
    const uint8_t *v = B + y * NC;
    uint8_t *a = A + y * NC;
    const int D = (y == 0 || y == NR - 1) ? T2 : 5;
    int64_t l = 0;
    while (l < NC && v[l] == 128) a[l++] = 128;
    if (l >= NC) continue;
    // On a dark background, up to two pixels at each end of the row also become background. With
    // Q[0] = 40, bg = 100 and D = 5, the first must lie in 41..94 and the second in 41..127.
    if (darkBg && Q[0] < v[l] && v[l] + D < bg) {
      a[l++] = 128;
      if (l < NC && v[l] > Q[0] && v[l] < 128) a[l++] = 128;
    }
    int64_t r = NC - 1;
    while (r >= l && v[r] == 128) a[r--] = 128;
    if (r >= l && darkBg && Q[0] < v[r] && v[r] + D < bg) {
      a[r--] = 128;
      if (r >= l && v[r] > Q[0] && v[r] < 128) a[r--] = 128;
    }
    for (int64_t x = l; x <= r; x++) {
      const int g = v[x];
      if (g == 128) {
        a[x] = 128;
        continue;
      }
      uint8_t out = 255;
      if (g < L[std::max(i, 0)] && g < 128)
        for (int kk = 0; kk <= std::min(i, 4); kk++)
          if (g <= L[kk] && (Q[kk + 1] <= c || (strict && kk == 0))) {
            out = uint8_t(L[kk]);
            break;
          }
      a[x] = out;
    }
  }
}

// White pixels whose dark neighbourhood has one of these codes stay white.
namespace {
struct WhiteTable {
  uint8_t t[256];  // by neighbourhood code: 0 the white pixel stays white, 1 it becomes 254
  WhiteTable() {
    static const uint8_t zero[36] = {31,  90,  91,  93,  94,  95,  107, 115, 119, 122, 123, 125,
                                     126, 127, 186, 187, 190, 191, 206, 207, 214, 218, 219, 221,
                                     222, 223, 238, 239, 243, 247, 248, 250, 251, 253, 254, 255};
    memset(t, 1, sizeof t);
    for (uint8_t z : zero) t[z] = 0;
  }
};
const WhiteTable kWhite;
}  // namespace

// Neighbour codes are read from A, while fills go to S and only onto cells still 255 there, so a
// fill never alters a later code. The outer rows and columns end up as 128.
void RefineLevelPlane(uint8_t *A, uint8_t *S, int64_t n, int64_t rows) {
  if (n <= 0 || rows <= 0) return;
  memcpy(S, A, size_t(n * rows));
  memset(S, 128, size_t(n));
  for (int64_t y = 1; y <= rows - 2; y++) {
    uint8_t *s = S + y * n;
    const uint8_t *a = A + y * n, *up = a - n, *dn = a + n;
    s[0] = 128;
    s[n - 1] = 128;
    for (int64_t x = 1; x <= n - 2; x++) {
      const int v = a[x];
      const int c = (up[x - 1] != 255) << 7 | (up[x] != 255) << 6 | (up[x + 1] != 255) << 5 | (a[x - 1] != 255) << 4 |
                    (a[x + 1] != 255) << 3 | (dn[x - 1] != 255) << 2 | (dn[x] != 255) << 1 | (dn[x + 1] != 255);
      if (v == 255 && kWhite.t[c]) {
        s[x] = 254;
        continue;
      }
      if (s[x] == 255) continue;
      uint8_t *sd = s + n, *su = s - n;
      const uint8_t b = uint8_t(v);
      // Where two non-white cells touch only at a corner, the white cells between them take this
      // cell's level, which joins the diagonal step.
      if (sd[x] == 255 && dn[x + 1] != 255) sd[x] = b;
      if (sd[x] == 255 && dn[x - 1] != 255) sd[x] = b;
      if (s[x + 1] == 255 && dn[x + 1] != 255) s[x + 1] = b;
      if (s[x - 1] == 255 && dn[x - 1] != 255) s[x - 1] = b;
      if (su[x] == 255 && up[x + 1] != 255) su[x] = b;
      if (up[x - 1] != 255) {
        if (su[x] == 255) su[x] = b;
        if (s[x - 1] == 255) s[x - 1] = b;
      }
      if (s[x + 1] == 255 && up[x + 1] != 255) s[x + 1] = b;
      // A code up to 7 means that the cells above and on both sides are white, so this is an upper
      // tip and becomes 254.
      if (c <= 7) s[x] = 254;
    }
  }
  memset(S + (rows <= 2 ? std::min<int64_t>(1, rows - 1) : rows - 1) * n, 128, size_t(n));
  memcpy(A, S, size_t(n * rows));
}

// A 254 cell next to a 129 or 77 gets the code of the first such neighbour, with sides tested
// before corners: matches at right and below give 64, not a sum. Border cells stay as they are.
void MarkEdgeNeighbours(uint8_t *E, uint8_t *S, int64_t b, int64_t d) {
  if (b <= 0 || d <= 0) return;
  memcpy(S, E, size_t(b * d));
  const int64_t off[8] = {-1, 1, -b, b, -b - 1, -b + 1, b - 1, b + 1};
  const uint8_t code[8] = {128, 64, 32, 16, 8, 4, 2, 1};
  for (int64_t y = 1; y <= d - 2; y++)
    for (int64_t x = 1; x <= b - 2; x++) {
      const int64_t p = y * b + x;
      if (E[p] != 254) continue;
      for (int j = 0; j < 8; j++) {
        const uint8_t v = E[p + off[j]];
        if (v == 129 || v == 77) {
          S[p] = code[j];
          break;
        }
      }
    }
  memcpy(E, S, size_t(b * d));
}

}  // namespace dt
