// Slopes of the histogram, and a significant peak or valley in its highlight
// half.
#include "color/PGLog.h"
#include "color/PGPhotoGray.h"

namespace {

// Level with the largest count in lo..hi; the centre wins a tie, else the lowest tied level.
int refinePeak(const PGHist H, int centre, int lo, int hi) {
  int best = centre;
  for (int i = lo; i <= hi; ++i)
    if (H[i] > H[best] || (H[i] == H[best] && best != centre && i < best)) best = i;
  return best;
}

// Clips to the map, so a caller can pass a run that reaches past either end.
void setRun(int m[256], int from, int to, int v) {
  for (int i = from; i <= to; ++i)
    if (i >= 0 && i < 256) m[i] = v;
}

// Cleaning of isolated peak and valley marks inside slopes.
void clean(int m[256]) {
  // The bounds keep k - 3 and k + 3 inside the map. Marks are rewritten in place, so a run set
  // here is what the following levels see as neighbours.
  for (int k = 3; k <= 252; ++k) {
    if (m[k] != 2 && m[k] != -2) continue;
    const int a = m[k - 3], b2 = m[k - 2], c = m[k - 1], d = m[k + 1], e = m[k + 2], f = m[k + 3];
    if (m[k] == 2) {
      // A rise directly before and a fall directly after make a real peak, which stays.
      if (c == 1 && d == -1) continue;
      if (c == 1 && e == 1) {
        setRun(m, k, k + 1, 1);
        continue;
      }
      if (d == -1 && b2 == -1) {
        setRun(m, k - 1, k, -1);
        continue;
      }
    } else {
      if (c == -1 && b2 == 1) continue;
      if (c == 1 && e == 1) {
        setRun(m, k, k + 1, 1);
        continue;
      }
      if (d == -1 && b2 == -1) {
        setRun(m, k - 1, k, -1);
        continue;
      }
    }
    // r7 postpones the last rule: a fall three levels before and two levels after turns k - 2 to k
    // + 1 into one fall.
    bool r7 = false;
    if (b2 == 1) {
      if (e == 1)
        setRun(m, k - 1, k + 1, 1);
      else if (f == 1)
        setRun(m, k - 1, k + 2, 1);
      else
        r7 = true;
    } else if (b2 == -1) {
      if (e == -1)
        setRun(m, k - 1, k + 1, -1);
      else if (f == -1)
        setRun(m, k - 1, k + 2, -1);
      else if (e == 1 && a == 1)  // R6
        setRun(m, k - 2, k + 1, 1);
    } else if (e == 1) {  // R6: stops in any case
      if (a == 1) setRun(m, k - 2, k + 1, 1);
    } else {
      r7 = true;
    }
    if (r7 && e == -1 && a == -1) setRun(m, k - 2, k + 1, -1);
  }
}

}  // namespace

// Marks the levels as rise 1, fall or flat -1, peak 2, valley -2 or too low 0, measures the runs
// beside peaks and valleys, and returns the qualifying one nearest to white. The search ends above
// level 0, so 0 can stand for none found.
int MarkOnIt(const PGHist H, int *markLow, int *markTop, int *whiteMark, uint8_t topHighlight, uint8_t top) {
  const int T = PGHighlightFloor();
  const int t = top, th = topHighlight;
  PGLOG(6, "->%s in(top_highlight=%d,top=%d)\n", __func__, th, t);
  const int tp = refinePeak(H, t, t - 2 < 0 ? 0 : t - 2, t + 2 > 255 ? 255 : t + 2);
  // The window must not reach down to the floor: with T = 173 and th = 174 it is 174 to 176. A
  // highlight peak too far below the floor is kept as it is.
  const int thp = th + 2 < T + 1 ? th : refinePeak(H, th, th - 2 > T + 1 ? th - 2 : T + 1, th + 2 > 255 ? 255 : th + 2);
  const uint64_t b = H[thp];
  *markLow = *markTop = 0;
  int m[256];
  int countUp = 0, countDown = 0;
  for (int k = 0; k < 256; ++k) {
    // At both ends the level is its own neighbour, so 0 and 255 cannot become a strict peak or
    // valley.
    const uint64_t l = H[k == 0 ? 0 : k - 1], r = H[k == 255 ? 255 : k + 1];
    if (H[k] < b / 16)
      m[k] = 0;
    else if (H[k] < r)
      m[k] = H[k] < l ? -2 : 1;
    else
      m[k] = (H[k] > l && H[k] > r) ? 2 : -1;
  }
  // Must run before the widths are measured, because the loops below follow these marks.
  clean(m);
  int left[256] = {}, right[256] = {}, countTops = 0;
  for (int k = 0; k < 256; ++k) {
    if (m[k] == 1) ++countUp;
    if (m[k] == -1) ++countDown;
    if (m[k] == 2) {
      ++countTops;
      int n = 0;
      // The main peak may reach left down to level 0, a brighter peak only to the main peak.
      // Darker peaks keep a left width of 0.
      if (k == tp) {
        for (int i = k - 1; i >= 0 && (m[i] == 1 || H[i] < H[tp]); --i) ++n;
      } else if (k > tp) {
        for (int i = k - 1; i >= tp && (m[i] == 1 || H[i] < H[k]); --i) ++n;
      }
      left[k] = n;
      n = 0;
      for (int i = k + 1; i <= 255 && (m[i] == -1 || H[i] > H[k]); ++i) ++n;
      right[k] = n;
    } else if (m[k] == -2) {
      int n = 0;
      for (int i = k - 1; i >= 0 && (m[i] == -1 || H[i] > H[k]); --i) ++n;
      left[k] = n;
      n = 0;
      for (int i = k + 1; i <= 255 && (m[i] == 1 || H[i] < H[k]); ++i) ++n;
      right[k] = n;
    }
  }
  PGLOG(6, "CountUp=%d,CountDown=%d,CountTops=%d\n", countUp, countDown, countTops);
  int point = 0;
  if (!(tp == thp && tp == 255)) {
    // With two separate peaks only the upper half between the highlight peak and white is
    // searched: thp = 201 gives 228.
    const int low = tp != thp ? (thp + 255) / 2 : tp + 1;
    for (int j = 255; j >= low; --j) {
      const int sum = left[j] + right[j];
      // A peak needs 20 levels in total and 3 on each side. From 252 up the side rule is waived,
      // as there is hardly room on the right.
      if (m[j] == 2 && sum > 19 && ((left[j] > 2 && right[j] > 2) || j >= 252)) {
        *markTop = 1;
        point = j;
        break;
      }
      if (m[j] == -2 && sum > 7 && left[j] > 2 && right[j] > 2) {
        *markLow = 1;
        point = j;
        break;
      }
    }
  }
  // The two other flags were cleared on entry; this one is only ever raised here, so its start
  // value is the caller's.
  if (*markTop == 0 && *markLow == 0 && countTops == 2) *whiteMark = 1;
  PGLOG(6, "MarkLow=%d,MarkTop=%d,WhiteMark=%d,Point=%d\n", *markLow, *markTop, *whiteMark, point);
  return point;
}
