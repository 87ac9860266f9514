// Erosion of one side: scan the band depth position by position, clean the
// depth profile, sample the document's colour just inside the band and paint.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "cdc/CDCRound.h"
#include "cdc/CDCDarkBorder.h"
#include "cdc/CDCEngine.h"
#include "cdc/CDCLog.h"
#include "core/PMWorkers.h"
#include "cdc/CDCOutput.h"

namespace {

// Where the band's colour ends: chroma distances from neutral (|Cb - 128|,
// |Cr - 128|, levels 0-128; a sum adds both), first for a dark pixel (luma
// below 64), then for the others.
struct Limits {
  int darkChromaSum;       // a dark pixel's summed chroma, with darkCbDistance or darkCrDistance
  int darkCbDistance;      // a dark pixel's blue difference
  int darkCrDistance;      // a dark pixel's red difference
  int darkSampleDistance;  // any one sample's difference beside a dark pixel
  int chromaSum;           // summed chroma, with cbDistance or crDistance
  int cbDistance;          // blue difference
  int crDistance;          // red difference
  int vividChromaSum;      // summed chroma that ends the band on its own
  int vividDistance;       // one difference that ends the band on its own
};
constexpr Limits kNormal{.darkChromaSum = 31,
                         .darkCbDistance = 20,
                         .darkCrDistance = 26,
                         .darkSampleDistance = 40,
                         .chromaSum = 47,
                         .cbDistance = 28,
                         .crDistance = 36,
                         .vividChromaSum = 72,
                         .vividDistance = 56};
constexpr Limits kStrongLimits{.darkChromaSum = 42,
                         .darkCbDistance = 24,
                         .darkCrDistance = 31,
                         .darkSampleDistance = 48,
                         .chromaSum = 52,
                         .cbDistance = 32,
                         .crDistance = 42,
                         .vividChromaSum = 80,
                         .vividDistance = 64};

// Print in the band marks it as the document's own rim (a book's gutter
// shadow), not the bed: the bed is flat, while a rim with print rises from
// the edge and then dips dark again where a mark lies. Levels of luminance.
constexpr int kRimRiseLevels = 48;      // the band's rise from its edge pixel
constexpr int kPrintDipLevels = 48;     // a mark below the band's highest level before it
constexpr int kPrintedSidePercent = 5;  // positions with print that make a side the document's

// A line of N entries read with the nearest end value outside 0 .. N - 1.
struct Line {
  std::vector<int> v;  // the entries
  int N = 0;           // their count
  void Init(int n) { N = n, v.assign(size_t(n), 0); }
  int at(int p) const { return v[size_t(std::clamp(p, 0, N - 1))]; }
  int &operator[](int p) { return v[size_t(p)]; }
  int operator[](int p) const { return v[size_t(p)]; }
};

struct SidePixel {
  int c[3];       // gray in c[0], else R, G, B, levels 0-255
  int y, cb, cr;  // luminance and chrominance, levels (chrominance 128 neutral)
};

class SideWork {
 public:
  SideWork(const CDCErodeSide &s, const CDCErodeCommon &c) : s_(s), c_(c) {
    const double m = std::clamp(s.margin, 0.02, 0.5);
    h = cdcRoundHalfUp(s.Rd * m), o = cdcRoundHalfUp(s.Ra * m), t = cdcRoundHalfUp(0.01 * s.Rd), e = cdcRoundHalfUp(0.12 * s.Ra), u = cdcRoundHalfUp(0.12 * s.Rd);
    n = cdcRoundHalfUp(0.14 * s.Rd), sx = std::max(1, cdcRoundHalfUp(0.008 * s.Ra)), b = cdcRoundHalfUp(0.04 * s.Ra), d = cdcRoundHalfUp(0.03 * s.Rd);
    f = cdcRoundHalfUp(0.02 * s.Ra), v = cdcRoundHalfUp(0.6 * s.Ra), q = cdcRoundHalfUp(double(s.Ra)), k = cdcRoundHalfUp(0.04 * s.Rd);
    lim_ = c.strong ? kStrongLimits : kNormal;
  }

  int Run();

 private:
  SidePixel At(int p, int j) const {
    p = std::clamp(p, 0, s_.N - 1);
    j = std::clamp(j, 0, s_.G - 1);
    const uint8_t *px = s_.first + int64_t(p) * s_.along + int64_t(j) * s_.in;
    SidePixel r{};
    if (c_.samples == 1) {
      r.c[0] = px[0], r.y = px[0], r.cb = r.cr = 128;
    } else {
      r.c[0] = px[c_.off[0]], r.c[1] = px[c_.off[1]], r.c[2] = px[c_.off[2]];
      const CDCErodeTables &tb = *c_.tables;
      r.y = tb.Y(r.c[0], r.c[1], r.c[2]);
      r.cb = tb.Cb(r.c[2], r.y), r.cr = tb.Cr(r.c[0], r.y);
    }
    return r;
  }
  int Scan(int p) const;
  bool PrintInBand(int p, int depth) const;
  bool SideIsPrintedRim() const;
  bool ColourEnds(int p, int j, const SidePixel &px) const;
  void Clean();
  bool Dark(const SidePixel &px) const;
  // Sampled colour without the previous-position fallback; false: none.
  int Sample(int p, int *colour, int *kind) const;

  const CDCErodeSide &s_;    // the side
  const CDCErodeCommon &c_;  // what all sides share
  Limits lim_;               // chroma limits, normal or strong
  // Lengths in pixels: h and o the margin at Rd and at Ra; at Rd t 0.01, u 0.12,
  // n 0.14, d 0.03, k 0.04 inch; at Ra e 0.12, sx 0.008 (at least 1), b 0.04,
  // f 0.02, v 0.6, q 1 inch.
  int h, o, t, e, u, n, sx, b, d, f, v, q, k;
  // Depths a position: L the scan's limit, A the scanned band, B the band joined
  // to the ends, W a working copy, F the depth painted.
  Line L, A, B, W, F;
  std::vector<uint8_t> considered_;  // a position, flag: still taken into account
};

bool SideWork::ColourEnds(int p, int j, const SidePixel &px) const {
  const SidePixel prev = At(p - 1, j), next = At(p + 1, j);
  const int mCb = (prev.cb + 2 * px.cb + next.cb) >> 2, mCr = (prev.cr + 2 * px.cr + next.cr) >> 2;
  const int dCb = std::abs(mCb - 128), dCr = std::abs(mCr - 128);
  const int M = ((std::abs(2 * px.cb - 256) + std::abs(prev.cb - 128) + std::abs(next.cb - 128)) >> 2) +
                ((std::abs(2 * px.cr - 256) + std::abs(prev.cr - 128) + std::abs(next.cr - 128)) >> 2);
  const Limits &l = lim_;
  if (px.y < 64) {
    if (M < l.darkChromaSum && dCb + dCr >= l.darkChromaSum && (dCb >= l.darkCbDistance || dCr >= l.darkCrDistance))
      return true;
    if (M >= l.darkChromaSum && (dCb >= l.darkCbDistance || dCr >= l.darkCrDistance)) return true;
    for (int w : {px.cb, prev.cb, next.cb, px.cr, prev.cr, next.cr})
      if (std::abs(w - 128) >= l.darkSampleDistance) return true;
    return false;
  }
  if ((M >= l.chromaSum || dCb + dCr >= l.chromaSum) && (dCb >= l.cbDistance || dCr >= l.crDistance)) return true;
  return M >= l.vividChromaSum || dCb + dCr >= l.vividChromaSum || dCb >= l.vividDistance || dCr >= l.vividDistance;
}

// Depth of the band at one position (A before cleaning).
int SideWork::Scan(int p) const {
  const int Lim = L[p] + u;
  if (Lim < 1) return 0;
  const int T = c_.T;
  const bool gray = c_.samples == 1;
  int end = -1;
  bool prevBright = false;
  int afterDark = 0, runStart = -1;
  for (int j = 0; j < Lim; j++) {
    if (j >= s_.G - t) continue;  // too close to the far side to judge
    const SidePixel px = At(p, j);
    const int yj = px.y, yt = At(p, j + t).y;
    const bool bright = yj > 191 || (yj >= T + 8 && yt >= T + 8);
    if (bright) {
      bool stop = false;
      if (gray) {
        if (!prevBright) {
          runStart = j == 0 ? 1 : j;
          if (j > 0 && ++afterDark >= 2) stop = true;
        }
        if (j - runStart > t) stop = true;
        if (!stop) {
          bool all = t > 0;
          for (int i = 1; i <= t && all; i++) all = At(p, j + i).y >= T;
          stop = all;
        }
      } else {
        if (j >= 2 && prevBright) stop = true;
        if (At(p, j + 2 * t).y >= T) stop = true;
      }
      if (stop) {
        end = j;
        break;
      }
    }
    prevBright = bright;
    if (!gray && ColourEnds(p, j, px)) {
      end = j;
      break;
    }
  }
  int a;
  if (end < 0)
    a = Lim + t;
  else
    a = end == 0 ? 0 : end + t;
  return std::min(a, s_.G);
}

// Whether the band scanned at a position rises off its edge pixel and then
// holds a mark well below what it rose to.
bool SideWork::PrintInBand(int p, int depth) const {
  const int D = std::min(depth, s_.G);
  if (D < 2) return false;
  const int edge = At(p, 0).y;
  int highest = edge;
  for (int j = 1; j < D; j++) {
    const int y = At(p, j).y;
    if (highest - edge >= kRimRiseLevels && highest - y >= kPrintDipLevels) return true;
    highest = std::max(highest, y);
  }
  return false;
}

// A side whose scanned band holds print along enough of its length is the
// document's own dark rim: painting it would lose the print in it.
bool SideWork::SideIsPrintedRim() const {
  const int N = s_.N;
  int printed = 0;
  for (int p = 0; p < N; p++) printed += PrintInBand(p, A[p]) ? 1 : 0;
  return int64_t(printed) * 100 >= int64_t(kPrintedSidePercent) * N;
}

bool SideWork::Dark(const SidePixel &px) const {
  if (px.y >= c_.T) return false;
  if (c_.samples == 1) return true;
  const int lim = px.y < 64 ? (c_.strong ? 48 : 40) : (c_.strong ? 64 : 56);
  return std::abs(px.cb - 128) < lim && std::abs(px.cr - 128) < lim;
}

// kind: 1 cluster, 2 this position's dark samples, 0 none.
int SideWork::Sample(int p, int *colour, int *kind) const {
  const int N = s_.N, G = s_.G;
  const int D = std::min(G, F[p] + 1), D0 = std::min(t + D, G - 1);
  const int ch = c_.samples == 1 ? 1 : 3;
  long ls = 0;
  long darkSum[3] = {0, 0, 0}, darkN = 0;
  struct Cluster {
    int ref[3];   // the last colour joined, levels
    long sum[3];  // the colours joined, summed
    long count;   // pixels joined
  } cl[2] = {};
  int clusters = 0;
  const int chromaLimit = c_.strong ? 80 : 72;
  auto take = [&](int pp, int from) {
    for (int j = from; j <= D0 + k; j++) {
      if (j < 0 || j >= G) continue;
      const SidePixel px = At(pp, j);
      ls++;
      if (Dark(px)) {
        if (pp == p) {
          for (int i = 0; i < ch; i++) darkSum[i] += px.c[i];
          darkN++;
        }
        continue;
      }
      auto near = [&](const Cluster &c) {
        for (int i = 0; i < ch; i++)
          if (std::abs(px.c[i] - c.ref[i]) > 48) return false;
        return true;
      };
      auto join = [&](Cluster &c) {
        for (int i = 0; i < ch; i++) c.sum[i] += px.c[i], c.ref[i] = px.c[i];
        c.count++;
      };
      if (clusters == 0) {
        join(cl[0]);
        clusters = 1;
      } else if (near(cl[0])) {
        join(cl[0]);
      } else if (clusters == 1) {
        if (ch == 1 || std::abs(px.cb - 128) + std::abs(px.cr - 128) < chromaLimit) {
          join(cl[1]);
          clusters = 2;
        }
      } else if (near(cl[1])) {
        join(cl[1]);
      }
    }
  };
  take(p, D0);
  for (int pp = std::max(0, p - b + 1); pp <= std::min(N - 1, p + b - 1); pp++)
    if (pp != p) take(pp, D0 + std::max(0, F[pp] - D));
  const long P = std::max(1L, 20 * ls / 100);
  *kind = 0;
  const Cluster *best = nullptr;
  if (cl[0].count >= P || cl[1].count >= P) best = cl[1].count > cl[0].count ? &cl[1] : &cl[0];
  if (best) {
    for (int i = 0; i < ch; i++) colour[i] = int((best->sum[i] + best->count / 2) / best->count);
    *kind = 1;
  } else if (darkN > 0 && (p == 0 || s_.O[p] > 0)) {
    for (int i = 0; i < ch; i++) colour[i] = int((darkSum[i] + darkN / 2) / darkN);
    *kind = 2;
  }
  return *kind;
}

void SideWork::Clean() {
  const int N = s_.N;
  const bool normal = !c_.strong;
  auto copyW = [&]() { W.v = A.v, W.N = A.N; };
  copyW();
  // a. Flat ends of the horizontal sides.
  if (s_.horizontal) {
    const int o2 = std::min({o, e, N});
    if (A[0] > h && o2 > 1 && N > 1 && A[1] <= A[0]) {
      int j = 1;
      while (j + 1 <= o2 - 1 && j + 1 < N && A[j + 1] <= A[j]) j++;
      for (int i = 0; i < j; i++) A[i] = A[j];
    }
    if (N > 1 && A[N - 1] > h && o2 > 1 && A[N - 2] <= A[N - 1]) {
      int j = N - 2;
      while (j - 1 >= N - o2 && j - 1 >= 0 && A[j - 1] <= A[j]) j--;
      for (int i = j + 1; i < N; i++) A[i] = A[j];
    }
    copyW();
  }
  // b. The band connected to the ends.
  B.Init(N);
  if (A[0] > 0) {
    B[0] = A[0];
    int p = 1;
    for (; p < N; p++) {
      if (A[p] <= B[p - 1])
        B[p] = A[p];
      else if (A[p] <= B[p - 1] + k)
        B[p] = s_.O[p - 1];
      if (B[p] <= 0) break;
    }
    if (s_.horizontal && p < N)
      for (int i = 0; i <= p - 2; i++) B[i] = B[p - 1];
  }
  if (A[N - 1] > 0) {
    Line far;
    far.Init(N);
    far[N - 1] = A[N - 1];
    int p = N - 2;
    for (; p >= 0; p--) {
      if (A[p] <= far[p + 1])
        far[p] = A[p];
      else if (A[p] <= far[p + 1] + k)
        far[p] = s_.O[p + 1];
      if (far[p] <= 0) break;
    }
    if (s_.horizontal && p >= 0)
      for (int i = p + 2; i < N; i++) far[i] = far[p + 1];
    for (int i = 0; i < N; i++)
      if (far[i] > 0) B[i] = far[i];
  }
  // c. Unstable stretches.
  if (normal && b >= 1) {
    for (int p = 0; p < N; p++) {
      if (!considered_[size_t(p)]) {
        W[p] = 0;
        continue;
      }
      int mx = A.at(p), mn = A.at(p);
      for (int i = p - b + 1; i <= p + b - 1; i++) mx = std::max(mx, A.at(i)), mn = std::min(mn, A.at(i));
      W[p] = mx - mn;
    }
    Line out = A;
    for (int p = 0; p < N;) {
      if (!considered_[size_t(p)] || W[p] < b) {
        p++;
        continue;
      }
      int r1 = p;
      while (r1 + 1 < N && considered_[size_t(r1 + 1)] && W[r1 + 1] >= b) r1++;
      if (r1 - p + 1 >= n) {
        int mn = A.at(p - sx + 1);
        for (int i = p - sx + 1; i <= r1 + sx; i++) mn = std::min(mn, A.at(i));
        for (int i = p; i <= r1; i++) out[i] = mn, considered_[size_t(i)] = 0;
      }
      p = r1 + 1;
    }
    A = out;
    copyW();
  }
  // d. Bumps.
  if (normal && b >= 1) {
    const int dd = std::max(1, d);
    for (int p = 0; p < N;) {
      if (A[p] - A.at(p - sx) < b) {
        p++;
        continue;
      }
      int r1 = -1;
      for (int i = p; i < N; i++)
        if (A[i] >= b && A[i] - A.at(i + sx) >= b) {
          r1 = i;
          break;
        }
      if (r1 < 0) break;
      const int r0 = p, len = r1 - r0 + 1;
      if (r0 >= e && r1 < N - e) {
        if (len < n) {
          long sum = 0, sb = 0, sa = 0;
          for (int i = r0; i <= r1; i++) sum += A[i];
          for (int i = 1; i <= dd; i++) sb += A.at(r0 - i), sa += A.at(r1 + i);
          const long mb = (sum + len / 2) / len, before = (sb + dd / 2) / dd, after = (sa + dd / 2) / dd;
          if (before <= mb - b && after <= mb - b) {
            const int a0 = A.at(r0 - sx), a1 = A.at(r1 + sx);
            for (int j = std::max(0, r0 - sx + 1); j <= std::min(N - 1, r1 + sx - 1); j++)
              W[j] = a0 + ((j - r0 + 1) * (a1 - a0)) / (len + 1);
          }
        } else {
          bool tall = true;
          for (int j = r0 + sx; j <= r1 - sx && tall; j++) tall = A[j] >= b + h + u;
          if (tall)
            for (int j = r0; j <= r1; j++) W[j] = 0, considered_[size_t(j)] = 0;
        }
      }
      p = r1 + 1;
    }
    A = W;
  }
  // e. Cap.
  for (int p = 0; p < N; p++)
    if (W[p] > L[p] + u) A[p] = W[p] = L[p] + u;
  // f. Smoothing.
  if (normal && f >= 1) {
    std::vector<int> vals;
    for (int p = 0; p < N; p++) {
      if (!considered_[size_t(p)]) continue;
      vals.clear();
      long sum = 0;
      for (int i = std::max(0, p - f); i <= std::min(N - 1, p + f); i++)
        if (considered_[size_t(i)]) vals.push_back(A[i]), sum += A[i];
      const int cnt = int(vals.size());
      const int mean = int((sum + cnt / 2) / cnt);
      std::sort(vals.begin(), vals.end(), std::greater<int>());
      const int median = vals[size_t(cnt / 2)];
      if (A[p] > 0 && (median > 0 || mean > 0)) W[p] = std::max(median, mean);
    }
  }
  // g. Over-limit stretches.
  if (normal) {
    for (int p = 0; p < N;) {
      if (W[p] <= L[p]) {
        p++;
        continue;
      }
      int r1 = p;
      while (r1 + 1 < N && W[r1 + 1] > L[r1 + 1]) r1++;
      const int len = r1 - p + 1;
      const int w0 = W.at(p - 1);
      if (r1 == N - 1) {
        for (int j = p; j <= r1; j++) W[j] = std::min(L[j], w0);
      } else if (len < v) {
        const int w1 = W.at(r1 + 1);
        for (int j = p; j <= r1; j++) W[j] = std::min(L[j], w0 + (len / 2 + (j - p) * (w1 - w0)) / len);
      }
      p = r1 + 1;
    }
  }
  // h. Short stretches inside the side.
  if (normal) {
    for (int p = 0; p < N;) {
      if (!(W[p] > 0 && W[p] <= L[p])) {
        p++;
        continue;
      }
      int r1 = p;
      while (r1 + 1 < N && W[r1 + 1] > 0 && W[r1 + 1] <= L[r1 + 1]) r1++;
      if (p > 0 && r1 < N - 1 && r1 - p + 1 < q)
        for (int j = p; j <= r1; j++) W[j] = 0;
      p = r1 + 1;
    }
  }
  // i. Final line.
  F.Init(N);
  for (int p = 0; p < N; p++) {
    F[p] = considered_[size_t(p)] ? W[p] : A[p];
    if (B[p] >= 1)
      F[p] = std::max(W[p], B[p] + 1);
    else if (W[p] > L[p] + u)
      F[p] = 0;
  }
  // j. Out-of-image depths.
  for (int p = 0; p < N; p++) {
    if (c_.irMask)
      F[p] = s_.O[p] > 0 ? s_.O[p] + 1 : 0;
    else if (s_.O[p] > 0)
      F[p] = std::max(F[p], s_.O[p] + 1);
  }
}

int SideWork::Run() {
  const int N = s_.N, G = s_.G;
  if (h < 1 || N < 1 || G < h + t + u + b) return CDC_OK;
  // 2. Limits.
  L.Init(N);
  for (int p = 0; p < N; p++) {
    int l = h;
    if (!s_.horizontal) {
      if (p < e && u - p > 0)
        l = h + (u - p);
      else if (p >= N - e && u - N + p > 0)
        l = h + (u - N + p);
    }
    L[p] = std::min(l, G);
  }
  considered_.assign(size_t(N), 1);
  // 3. Scan.
  A.Init(N);
  if ((!c_.mixed || c_.strong) && !s_.darkFlag) {
    pmParallelFor(N, pmMembers(int64_t(N) * (h + u + t) * 8), 64, [&](int64_t p) { A[int(p)] = Scan(int(p)); });
    if (SideIsPrintedRim()) std::fill(A.v.begin(), A.v.end(), 0);
  }
  // 4.
  Clean();
  // 5. Colours: sampled in parallel, fallbacks in position order, painted in parallel.
  const int ch = c_.samples == 1 ? 1 : 3;
  std::vector<int> colour(size_t(N) * 3, 0), kind(size_t(N), 0), depth(size_t(N), 0);
  if (!c_.useFill) {
    pmParallelFor(N, pmMembers(int64_t(N) * (2 * b + 1) * (k + 1)), 64, [&](int64_t p) {
      if (F[int(p)] > 0) Sample(int(p), &colour[size_t(p) * 3], &kind[size_t(p)]);
    });
  }
  const int T = c_.T;
  std::vector<uint8_t> painted(size_t(N), 0);
  for (int p = 0; p < N; p++) {
    if (F[p] <= 0) continue;
    int D = std::min(G, F[p] + 1);
    int *col = &colour[size_t(p) * 3];
    if (c_.useFill) {
      if (ch == 1)
        col[0] = c_.fill[0];
      else
        col[0] = c_.fill[0], col[1] = c_.fill[1], col[2] = c_.fill[2];
      depth[size_t(p)] = D;
      painted[size_t(p)] = 2;  // no noise
      continue;
    }
    if (!kind[size_t(p)] && p > 0 && F[p - 1] >= 1) {
      if (ch == 1) {
        int best = 0;
        for (int i = p - 1; i >= p - std::min(f, p); i--) best = std::max(best, painted[size_t(i)] ? colour[size_t(i) * 3] : 0);
        if (best >= T) col[0] = best, kind[size_t(p)] = 3;
      } else if (painted[size_t(p - 1)]) {
        const int *pc = &colour[size_t(p - 1) * 3];
        const int y = c_.tables->Y(pc[0], pc[1], pc[2]);
        const int lim = y < 64 ? (c_.strong ? 48 : 40) : (c_.strong ? 64 : 56);
        const bool dark = y < T && std::abs(c_.tables->Cb(pc[2], y) - 128) < lim &&
                          std::abs(c_.tables->Cr(pc[0], y) - 128) < lim;
        if (!dark) col[0] = pc[0], col[1] = pc[1], col[2] = pc[2], kind[size_t(p)] = 3;
      }
    }
    if (!kind[size_t(p)]) continue;
    const int y = ch == 1 ? col[0] : c_.tables->Y(col[0], col[1], col[2]);
    if (y < T) D = std::min(G, s_.O[p]);
    if (D <= 0) continue;
    depth[size_t(p)] = D;
    painted[size_t(p)] = 1;
  }
  // Clamp table: colour + noise without a range test.
  int clampT[256 + 64];
  for (int i = 0; i < 256 + 64; i++) clampT[i] = std::clamp(i - 32, 0, 255);
  const int *cl = clampT + 32;
  pmParallelFor(N, pmMembers(int64_t(N) * (h + u) * ch), 64, [&](int64_t item) {
    const int p = int(item);
    const int D = depth[size_t(p)];
    if (D <= 0) return;
    const int *col = &colour[size_t(p) * 3];
    const bool noise = painted[size_t(p)] == 1;
    uint8_t *px = s_.first + int64_t(p) * s_.along;
    for (int j = 0; j < D; j++, px += s_.in) {
      const int r = noise ? cdcPadNoise(s_.side * 65536 + p, j, 0, 6) : 0;
      if (ch == 1) {
        px[0] = uint8_t(cl[col[0] + r]);
      } else {
        px[c_.off[0]] = uint8_t(cl[col[0] + r]);
        px[c_.off[1]] = uint8_t(cl[col[1] + r]);
        px[c_.off[2]] = uint8_t(cl[col[2] + r]);
      }
    }
  });
  return CDC_OK;
}

}  // namespace

int cdcErodeDarkBorderIndep(const CDCErodeSide &s, const CDCErodeCommon &c) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!s.first || (c.samples != 1 && !c.tables) || !s.O) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_ERR_PARAM);
    return CDC_ERR_PARAM;
  }
  int rc;
  try {
    SideWork w(s, c);
    rc = w.Run();
  } catch (const std::bad_alloc &) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(uint64_t(s.N) * 5 * sizeof(int)));
    rc = CDC_ERR_MEMORY;
  }
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", rc);
  return rc;
}
