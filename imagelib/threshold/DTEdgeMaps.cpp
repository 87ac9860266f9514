// Edge maps of the reduced page (3 x 3 and 5 x 5), their thresholds, the
// direct-path switch and the class map: 254 background, 129 weak, 77 strong.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "threshold/DTLog.h"
#include "threshold/DTVistrel2.h"

namespace dt {

// Turns the reduced page into one class byte per pixel from gradients of two neighbourhood sizes.
// EdgeStage gathers 16-bit sums in the E and F buffers, rescales them to bytes in the same memory
// and builds a histogram of each. EdgeThresholdBase reduces a histogram to a base threshold and
// smooths it in place, so the counts are spent afterwards. ClassMap has to run last, because it
// overwrites the E bytes with classes, while F keeps its scaled strengths.
int EdgeThresholdBase(uint32_t *H, uint32_t N, uint32_t S, bool five) {
  const uint32_t u = uint32_t(long(double(N) * 0.007));
  int m = 0;
  for (int i = 1; i <= 127; i++)
    if (H[i] > u && H[i + 1] > u) {
      m = i;
      break;
    }
  // One smoothing pass per local peak or dip from m up to the first pair of bins below u, held
  // between 1 and 9, so a ragged histogram is flattened harder.
  int passes = 1;
  if (m != 0) {
    int count = 0;
    for (int k = m; k <= 127; k++) {
      if (H[k] < u && H[k + 1] < u) break;
      if ((H[k] < H[k - 1] && H[k] < H[k + 1]) || (H[k] > H[k - 1] && H[k] > H[k + 1])) count++;
    }
    passes = count == 0 ? 1 : std::min(count, 9);
  }
  // H[i - 2] and H[i - 1] already hold this pass's results; writing to a separate array would give
  // other thresholds.
  for (int p = 0; p < passes; p++)
    for (int i = 3; i <= 124; i++) H[i] = (H[i - 2] + H[i - 1] + H[i] + H[i + 1] + H[i + 2]) / 5;
  int peak = 3;
  for (int i = 4; i <= 127; i++)
    if (H[i] > H[peak]) peak = i;
  uint32_t lim, slack;
  if (five) {
    lim = uint32_t(long(0.1 * H[peak]));
    slack = uint32_t(long(0.005 * H[peak]));
  } else {
    lim = uint32_t(long(double(N) * 0.006));
    slack = uint32_t(long(double(N) * 0.0003));
  }
  int l = 254;
  for (int i = peak + 1; i <= 253; i++)
    if (H[i] < lim && H[i] < H[i + 1] + slack) {
      l = i;
      break;
    }
  // The mean can only raise the result: with l = 30, a = 20 gives 30 and a = 50 gives 40.
  const int a = int((S / N + 1) % 256);
  return a < l ? l : (l + a) / 2;
}

namespace {

// Darkest of p, p+v, p+v+h (or p, p+h, p+v+h): the smaller outer one (the
// diagonal on a tie), then p only when strictly darker.
int64_t Darkest(const uint8_t *P, int64_t p, int64_t outer, int64_t diag) {
  int64_t q = P[outer] < P[diag] ? outer : diag;
  return P[p] < P[q] ? p : q;
}

}  // namespace

void ClassMap(uint8_t *C, const uint8_t *F8, const uint8_t *P, int64_t tw, int64_t L, int64_t T, int64_t R, int64_t B,
              uint8_t t33, uint8_t t55) {
  // Bit 0 separates the classes: 129 and 77 are odd and count as edges, 254 is even.
  auto edge = [&](int64_t x, int64_t y) { return x >= L && x < R && y >= T && y < B && (C[y * tw + x] & 1); };
  for (int64_t y = T; y < B; y++)
    for (int64_t x = L; x < R; x++) {
      const int64_t p = y * tw + x;
      const int e = C[p], f = F8[p], g = P[p];
      uint8_t cls;
      if (e < t33)
        cls = f < t55 ? 254 : 129;
      else if (g >= 128 && e <= t33 + 4)
        cls = 254;
      else
        cls = 77;
      C[p] = cls;
      // Isolated edge pixel: the centre two rows up and two columns left.
      const int64_t cx = x - 2, cy = y - 2;
      // The centre trails by two so that its whole 5 x 5 window already holds classes instead of
      // strengths. It stays an edge only with at least two other edge pixels there.
      if (cx < 0 || cy < 0) continue;
      if (!edge(cx, cy)) {
        C[cy * tw + cx] = 254;
        continue;
      }
      int n = 0;
      for (int64_t wy = y - 4; wy <= y && n < 2; wy++)
        for (int64_t wx = x - 4; wx <= x; wx++)
          if ((wx != cx || wy != cy) && edge(wx, wy)) n++;
      if (n <= 1) C[cy * tw + cx] = 254;
    }
}

bool DirectMethod(int t33base, const int *levelList) {
  return uint8_t(t33base) > 39 && levelList[9] <= 63 && levelList[1] > 127;
}

EdgeStageOut EdgeStage(const EdgeStageIn &in) {
  EdgeStageOut out;
  uint16_t *E = reinterpret_cast<uint16_t *>(in.E);
  uint16_t *F = reinterpret_cast<uint16_t *>(in.F);
  memset(in.E, 0, size_t(2 * in.tw * in.th));
  memset(in.F, 0, size_t(2 * in.tw * in.th));
  const int64_t y1 = std::min(in.B, in.th - 1);
  // Starting at 255 rules out a division by zero and keeps faint pages from being stretched.
  uint32_t maxE = 255, maxF = 255;
  for (int64_t y = in.T; y <= y1; y++)
    for (int64_t x = in.L; x < in.R; x++) {
      const int64_t p = y * in.tw + x;
      auto at = [&](int dy, int dx) { return int(in.P[p + dy * in.tw + dx]); };
      const int L3 = at(-1, -1) + 2 * at(0, -1) + at(1, -1), C3 = at(-1, 0) + 2 * at(0, 0) + at(1, 0);
      const int R3 = at(-1, 1) + 2 * at(0, 1) + at(1, 1), T3 = at(-1, -1) + 2 * at(-1, 0) + at(-1, 1);
      const int M3 = at(0, -1) + 2 * at(0, 0) + at(0, 1), B3 = at(1, -1) + 2 * at(1, 0) + at(1, 1);
      const int gx = R3 - L3, gy = B3 - T3;
      // gy < 0 means the row below is darker, so v points down; h follows the same rule sideways.
      const int64_t v = gy < 0 ? p + in.tw : p - in.tw, h = gx < 0 ? p + 1 : p - 1;
      E[v] = uint16_t(E[v] + std::abs(gy));
      E[h] = uint16_t(E[h] + std::abs(gx));
      // Plain assignment drops what the pixels above and to the left added here. The centre
      // differences catch thin lines: columns of 200, 100, 200 give gx = 0 but |C3 - L3| = 400.
      E[p] = uint16_t(std::abs(gx) + std::abs(gy) + std::abs(C3 - L3) + std::abs(M3 - T3));
      maxE = std::max<uint32_t>({maxE, E[v], E[h], E[p]});

      const int L5 = at(-2, -2) + 2 * at(0, -2) + at(2, -2), R5 = at(-2, 2) + 2 * at(0, 2) + at(2, 2);
      const int T5 = at(-2, -2) + 2 * at(-2, 0) + at(-2, 2), B5 = at(2, -2) + 2 * at(2, 0) + at(2, 2);
      const int gx5 = R5 - L5, gy5 = B5 - T5;
      const int64_t v5 = gy5 < 0 ? 2 * in.tw : -2 * in.tw, h5 = gx5 < 0 ? 2 : -2;
      const int64_t dv = Darkest(in.P, p, p + v5, p + v5 + h5);
      F[dv] = uint16_t(F[dv] + std::abs(gy5));
      const int64_t dh = Darkest(in.P, p, p + h5, p + v5 + h5);
      F[dh] = uint16_t(F[dh] + std::abs(gx5));
      maxF = std::max<uint32_t>({maxF, F[p], F[p + v5], F[p + h5], F[p + v5 + h5]});
    }

  uint32_t H3[258] = {0}, H5[258] = {0}, S3 = 1, S5 = 1;
  for (int64_t y = in.T; y <= y1; y++)
    for (int64_t x = in.L; x < in.R; x++) {
      const int64_t p = y * in.tw + x;
      const uint32_t e = E[p], f = F[p];
      // Clearing must precede the byte writes, since for p = 0 both hit the same cell. For larger
      // p the byte lies in cell p / 2, which the ascending scan has already passed.
      E[p] = 0;
      F[p] = 0;
      const uint8_t e8 = uint8_t(e * 255 / maxE), f8 = uint8_t(f * 255 / maxF);
      in.E[p] = e8;
      in.F[p] = f8;
      H3[e8]++;
      H5[f8]++;
      S3 += e8;
      S5 += f8;
    }
  // Sums left on the neighbours outside the area would read as classes.
  for (int64_t q = 0; q < 2 * in.tw * in.th; q++) {
    const int64_t y = (q / in.tw), x = q % in.tw;
    if (y < in.T || y > y1 || x < in.L || x >= in.R) in.E[q] = 0;
  }

  uint32_t N = uint32_t(in.R) * uint32_t(std::min(in.th, in.B + 1));
  if (N == 0) N = 1;
  out.t33base = EdgeThresholdBase(H3, N, S3, false);
  out.t55base = EdgeThresholdBase(H5, N, S5, true);
  if (DirectMethod(out.t33base, in.levelList)) {
    MDBG(1, "", "",
         "####################################### processmethod = 0x0x80000001 "
         "#######################################\n");
    out.direct = true;
  }
  // c0 = 20 leaves the base as it is, and low sums stop at 0: base 35 with c0 = 12 gives 27. This
  // also runs when the direct flag is set.
  out.t33 = out.t33base + in.c0 > 19 ? uint8_t(out.t33base + in.c0 - 20) : 0;
  out.t55 = out.t55base + in.c0 > 19 ? uint8_t(out.t55base + in.c0 - 20) : 0;

  ClassMap(in.E, in.F, in.P, in.tw, in.L, in.T, in.R, in.B, out.t33, out.t55);
  DTLOG("edge thresholds t33=%d, t55=%d\n", out.t33, out.t55);
  return out;
}

}  // namespace dt
