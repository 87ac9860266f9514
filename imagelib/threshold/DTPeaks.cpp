// Peaks and valleys of a 256-level histogram (the peak walk), and the page
// levels the second mode classifies gray values by.
#include <algorithm>
#include <cstring>

#include "threshold/DTThreshold.h"

namespace dt {

// Slot i receives a peak in PL[i] and the valley after it in LL[i]; the return value counts the
// finished slots. LL[0] is read before it is written, so the caller must set it, and LL needs
// slots + 1 entries.
int PeakWalk(const uint32_t *Hin, int *PL, int *LL, const PeakWalkParams &P) {
  // The walk reads a few bins past 257; those are 0.
  uint32_t H[272];
  memcpy(H, Hin, 258 * sizeof(uint32_t));
  memset(H + 258, 0, sizeof H - 258 * sizeof(uint32_t));
  auto h = [&](long i) -> uint32_t { return (i >= 0 && i < 272) ? H[i] : 0; };

  const uint32_t f = P.f, g = P.g;
  // These starting values make a page walk begin at level 1; the other mode begins at 0.
  long u = -2, v = 0;
  int i = 0;
  bool first = true;
  long guard = 0;
  while (i < P.slots) {
    if (++guard > 100000) break;  // the walk always moves on; this only bounds it
    // 1. Start.
    long w = first && !P.page ? 0 : std::max(u + 2, v + 1);
    first = false;
    // Nothing is left to search: 256 marks the slot as empty, and it is not counted.
    if (w > 255) {
      PL[i] = 256;
      LL[i] = 256;
      return i;
    }
    PL[i] = int(w);
    long p = w, k = w, l = 0, s = 0, j = 0;
    uint32_t I = h(w);
    uint32_t Hi = P.page ? std::max(h(LL[i]), f) : h(LL[i]);
    uint32_t G = 0, D = 0, K = 0;
  climb : {
    // Unsigned on purpose of the comparisons below: if h(v) is less than 2f, Lo wraps to a huge
    // value and bins under Hi are taken as new valleys at once. A signed type would change the
    // peaks found.
    uint32_t Lo = h(v) - 2 * f;
    G = h(w);
    while (w <= 255) {
      if (G >= Hi) {
        if (h(w + 1) < G && h(w + 2) < G && h(w + 1) != 0) break;
      } else if (G < Lo) {
        v = w;
        // From a new valley the climb must gain 2f to reach a peak: with f = 50, a valley of 300
        // asks for 400.
        Hi = h(w) + 2 * f;
        if (h(w) > 2 * f && Lo < h(w) - 2 * f) Lo = h(w) - 2 * f;
      }
      w++;
      G = h(w);
    }
  }
    // 3. Pick.
    if (w > 255 || G > I) {
      p = w;
      I = h(w);
    }
    PL[i] = int(p);
    // The drop a valley must show below its peak: I = 80 and g = 25 give 20.
    D = std::min(g, I / 4);
    // 4. Valley start.
    if (w == 256 && h(k) < h(k + 1)) {
      k += 2;
      w = k;
      l = k + 1;
      s = w;
      if (l > 255) goto record;
    } else {
      l = w + 1;
      s = w;
      if (w >= 255) goto record;
    }
    // 5. Descend.
    K = h(l);
    if (K == 0) goto judge;
    if (K < h(l + 1)) {
      j = l;
      goto rise;
    }
    j = l + 1;
    goto flat;
  rise:
    if (K < h(j + 2)) goto judge;
    j++;
  flat:
    while (h(s) >= K) {
      l++;
      if (l == 256) goto record;
      K = h(j);
      if (K == 0) goto judge;
      if (K < h(j + 1)) goto rise;
      j++;
    }
    w = l;
    goto climb;
  judge:
    // Too shallow a valley sends the walk climbing again in the same slot, where a higher peak may
    // replace this one. An empty bin passes, as D is at most I / 4.
    if (I >= D + K) goto record;
    w = l;
    goto climb;
  record:
    // 6. Record.
    LL[i] = int(l);
    p = PL[i];
    // A valley at most 2 levels past the peak, with the next bin nearly as high, is taken as a
    // ripple and the climb resumes.
    if (!(s > 255 || l - p > 2 || h(p) >= D + h(l + 1))) {
      Hi = h(l);
      w = l + 1;
      G = h(w);
      if (f < Hi)
        Hi = Hi / 2;
      else
        Hi = std::max(std::min(2 * Hi, (Hi + G) / 2), f);
      goto climb;
    }
    // 7. End of slot.
    if (PL[i] > 254) return i;
    bool merge = false;
    if (i > 0) {
      if (P.page)
        merge = (h(p) < g + h(LL[i - 1]) && LL[i - 1] + 15 >= p) || (h(p) < h(PL[i - 1]) && LL[i - 1] + 4 >= p);
      else
        merge = h(p) < f + h(LL[i - 1]);
    }
    // A merged peak does not use up its slot: i stays, and u and v decide where the next search
    // starts. Outside page mode, with f = 50 and a previous valley of 200, a peak of 240 is
    // merged.
    if (merge) {
      if (!P.page) {
        u = LL[i];
      } else if (h(LL[i]) < h(LL[i - 1]) && LL[i] <= 255) {
        LL[i - 1] = LL[i];
        u = LL[i];
      } else {
        u = p;
      }
      v = LL[i - 1];
      continue;
    }
    u = v = LL[i];
    LL[i + 1] = LL[i];
    i++;
  }
  return i;
}

// LL needs cnt + 1 entries: after the walk, LL[cnt - 1] and LL[cnt] are reused for two class
// limits instead of valleys.
uint32_t FindGrayLevels(const uint32_t *H, uint32_t N, int *PL, int *LL, int cnt, uint8_t *grayThreshold, const Rect *,
                        uint8_t backgroundColor, uint8_t *absBlack, const Context &ctx) {
  auto h = [&](long i) -> uint32_t { return (i >= 0 && i < 258) ? H[i] : 0; };
  LL[0] = 1;
  for (int i = 0; i < cnt; i++) PL[i] = 0;
  PeakWalkParams wp;
  wp.f = N / 1000;
  wp.g = N / 2000;
  wp.slots = cnt - 1;
  wp.page = true;
  const int m = PeakWalk(H, PL, LL, wp);
  int ab = LL[0] & 0xFF;
  LL[cnt - 1] = LL[1];
  int o = 0, t = 1;
  for (t = 1; t < m && PL[t] <= 255; t++)
    if (h(PL[o]) < h(PL[t])) o = t;
  int E = std::min<int>(*grayThreshold, 128);
  const int bg = backgroundColor;
  bool retry = false;
  uint32_t d0 = 0;
  if ((o == 0 && LL[1] > 255) || ab >= 128 || (o == 1 && PL[1] > 128)) {
    retry = true;
    goto walkDown;
  }
final:
  // t is 15 when the walk down met no valley. It is repeated once with a tolerance d0, 50 for N =
  // 50000, so that nearly flat stretches count too.
  if (t == 15 && retry) {
    retry = false;
    d0 = N < 1000 ? 1 : N / 1000;
    goto walkDown;
  }
  if (o > 0) {
    // Halfway between the valley before the strongest peak and that peak: 100 and 220 give 160.
    LL[cnt] = (LL[o - 1] + PL[o]) / 2;
    if (o == 1 && LL[2] > 255) {
      LL[cnt - 1] = LL[cnt - 1] < E ? ab : E;
      goto step4;
    }
  } else {
    int q = PL[1];
    if (m > 2) {
      for (int x = 1; x < m; x++)
        if (x == 1 || h(PL[x]) > h(q)) q = PL[x];
    }
    if (q >= 129)
      LL[cnt] = 128;
    else
      LL[cnt] = PL[1] == 256 ? ab : (PL[1] + ab) / 2;
  }
  if (bg >= 128 && o == 0 && PL[0] > 127) {
    // The cut at 158 keeps the result continuous, since 157 - 30 is 127 as well.
    ab = LL[cnt - 1] = PL[0] < 158 ? PL[0] - 30 : 127;
    if (LL[0] < E + ctx.HalfContrastStep) *grayThreshold = uint8_t(ab);
  }
step4:
  if (ab <= 126 && LL[cnt - 1] > 255) LL[cnt - 1] = 127;
  if (bg >= 128 && LL[cnt - 1] > 127 && bg < LL[cnt - 1] + ctx.ContrastStep)
    LL[cnt - 1] = std::max(ab, LL[cnt - 1] - ctx.ContrastStep);
  // A black level far above the first peak is pulled halfway back: PL[0] = 40 and ab = 100 give
  // 70.
  if (ab > 2 * PL[0] && ab - PL[0] > 30) ab = (ab + PL[0]) / 2;
  *absBlack = uint8_t(ab);
  return 0x80000000u;

walkDown:
  t = PL[0];
  while (t > 15) {
    if (h(t) < h(t - 1) + d0 && h(t) < h(t - 2) + d0) {
      LL[cnt - 1] = t;
      ab = t;
      // If the second peak is at most 29 levels away, the level is taken where the running count
      // passes 5% of N instead: 2000 for N = 40000.
      if (PL[0] >= 128 && PL[1] - PL[0] <= 29) {
        N = N / 20;
        uint64_t sum = 0;
        for (int k = 0; k < t; k++) {
          sum += h(k);
          if (sum > N) {
            ab = t = k;
            break;
          }
        }
      }
      // With two peaks or fewer and a level of 128 or more, the level is moved into the dark half,
      // to 127 at most.
      if (m <= 2 && ab >= 128) {
        uint64_t sum = 0;
        int at = 127;
        for (int k = 0; k < 127; k++) {
          sum += h(k);
          if (sum > N / 16) {
            at = k;
            break;
          }
        }
        ab = E = t = at;
      }
      break;
    }
    t--;
  }
  goto final;
}

}  // namespace dt
