// Dark scanner backing on the sample plane: the backing grows inwards from the
// borders (rows bottom-up, rows top-down, then columns) and every backing
// sample becomes 128 in plane 2. Neighbours left of column 0 or right of the
// last column are the neighbouring row's end or start; the sample buffer holds
// plane 1 before plane 2 and one spare row after it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "threshold/DTThreshold.h"

namespace dt {
namespace {

class Marker {
 public:
  Marker(uint8_t *p, int64_t w2, int64_t h2, int d, uint8_t hi, uint8_t lo, uint32_t *hist, int *n)
      : P_(p), w2_(w2), h2_(h2), d_(d), hi_(hi), lo_(lo), hi5_(hi + 5), lo5_(lo - 5), hist_(hist), n_(n) {
    half_ = w2 / 2;
    L_ = half_ - d;
    M_ = half_ + d;
  }

  void Run(Rect *rc) {
    rc->left = w2_;
    rc->top = h2_;
    rc->right = 0;
    rc->bottom = 0;
    MarkRow(h2_ - 1);
    const int64_t lastRow = BottomUp(rc);
    if (rc->bottom == h2_ - 1) rc->bottom = h2_;
    TopDown(rc, lastRow);
    Columns(rc);
  }

 private:
  uint8_t *row(int64_t y) const { return P_ + y * w2_; }
  uint8_t &at(int64_t y, int64_t x) const { return P_[y * w2_ + x]; }
  bool inBand(int v) const { return v >= lo_ && v <= hi_; }
  bool out(int v) const { return !inBand(v); }

  void Mark(int64_t y, int64_t x) {
    if (x < 0 || x >= w2_) return;
    uint8_t &v = at(y, x);
    if (v == 128) return;
    hist_[v]--;
    (*n_)--;
    v = 128;
  }
  void MarkRow(int64_t y) {
    if (y < 0 || y >= h2_) return;
    for (int64_t x = 0; x < w2_; x++) Mark(y, x);
  }

  // True when sample x of row y (not 128) stops a row scan; dir is the scan's step.
  bool Stops(int64_t y, int64_t x, const uint8_t *R, const uint8_t *F, int dir, bool zeroCounts) const {
    const int v = at(y, x);
    const int next = P_[y * w2_ + x + dir];
    if (!(R[x] != 128 || F[x] != 128)) return false;
    if (!(v > hi_ || (v < lo_ && (zeroCounts || v != 0)) || (R[x] != 128 && std::abs(v - R[x + dir]) <= 10)))
      return false;
    return v > hi5_ || v < lo5_ || next > hi_ || next < lo_ || R[x] != 128;
  }

  int64_t LeftScan(int64_t y, const uint8_t *R, const uint8_t *F, bool zeroCounts) {
    Mark(y, 0);
    if (L_ <= 1) return 1;
    for (int64_t x = 1; x < L_; x++) {
      if (at(y, x) == 128) continue;
      if (Stops(y, x, R, F, 1, zeroCounts)) return x;
      Mark(y, x);
    }
    return L_;
  }
  int64_t RightScan(int64_t y, const uint8_t *R, const uint8_t *F, bool zeroCounts) {
    Mark(y, w2_ - 1);
    if (M_ >= w2_ - 1) return w2_ - 1;
    for (int64_t x = w2_ - 2; x >= M_; x--) {
      if (at(y, x) == 128) continue;
      if (Stops(y, x, R, F, -1, zeroCounts)) return x + 1;
      Mark(y, x);
    }
    return M_;
  }

  void LeftExtension(int64_t y, const uint8_t *R) {
    for (int64_t x = xl_; x < xl_ + 2 * d_; x++) Mark(y, x);
    int64_t x = xl_ + 2 * d_;
    while (x < xr_ && x < w2_ && inBand(at(y, x)) && (R[x] == 128 || std::abs(at(y, x) - R[x + 1]) > 10)) {
      Mark(y, x);
      x++;
    }
    xl_ = x;
    e_ = 1;
  }
  void RightExtension(int64_t y, const uint8_t *R) {
    for (int64_t x = M_ - 2 * d_; x < M_; x++) Mark(y, x);
    int64_t x = M_ - 2 * d_;
    while (xl_ < x && x - 1 < w2_ && inBand(at(y, x - 1)) &&
           (R[x - 1] == 128 || std::abs(at(y, x - 1) - R[x - 2]) > 10)) {
      Mark(y, x - 1);
      x--;
    }
    xr_ = x;
    e_ = 2;
  }

  int64_t BottomUp(Rect *rc) {
    int64_t prevL = w2_, prevR = 0;
    e_ = 0;
    for (int64_t y = h2_ - 2; y >= 1; y--) {
      const uint8_t *R = row(y + 1), *F = row(y - 1);
      xl_ = LeftScan(y, R, F, false);
      rc->left = std::min(rc->left, xl_);
      rc->right = std::max(rc->right, xl_);
      xr_ = RightScan(y, R, F, false);
      rc->left = std::min(rc->left, xr_);
      rc->right = std::max(rc->right, xr_);
      if (xl_ == L_ && xr_ == M_) {
        LeftExtension(y, R);
      } else {
        if (y < rc->top) rc->top = y - 1;
        if (y > rc->bottom) rc->bottom = y + 1;
        if (xl_ == L_) LeftExtension(y, R);
      }
      if (xr_ == M_) {
        RightExtension(y, R);
        if (xr_ < prevR && prevR > L_) return y;
      } else if (xl_ <= prevL || e_ != 1) {
        if (e_ == 2 && xr_ < prevR && prevR > L_) return y;
      } else if (prevL < M_) {
        return y;
      }
      prevL = xl_;
      prevR = xr_;
    }
    return h2_ - 1;
  }

  void TopDown(Rect *rc, int64_t lastRow) {
    MarkRow(0);
    int64_t prevL = w2_, prevR = 0;
    for (int64_t r = 1; r + 1 < lastRow; r++) {
      const uint8_t *R = row(r - 1), *F = row(r + 1);
      xl_ = LeftScan(r, R, F, true);
      rc->left = std::min(rc->left, xl_);
      rc->right = std::max(rc->right, xl_);
      xr_ = RightScan(r, R, F, true);
      rc->left = std::min(rc->left, xr_);
      rc->right = std::max(rc->right, xr_);
      if (xl_ == L_ && xr_ == M_) {
        LeftExtension(r, R);
      } else {
        if (r + 1 < rc->top) rc->top = r;
        if (r + 1 > rc->bottom) rc->bottom = r + 1;
        if (xl_ == L_) LeftExtension(r, R);
      }
      if (xr_ == M_) {
        RightExtension(r, R);
        if (xr_ < prevR && prevR > M_ && xr_ > M_) return;
      } else if (xl_ <= prevL || e_ != 1) {
        if (e_ == 2 && xr_ < prevR && prevR > M_ && xr_ > M_) return;
      } else if (prevL < L_ && xl_ < L_) {
        return;
      }
      prevL = xl_;
      prevR = xr_;
    }
  }

  int P(int64_t r, int64_t x) const { return P_[r * w2_ + x]; }

  void Columns(Rect *rc) {
    if (rc->top == 1) rc->top = 0;
    const int64_t top = std::max<int64_t>(rc->top, 0), bottom = std::min(rc->bottom, h2_);
    for (int64_t r = top; r < bottom; r++) {
      Mark(r, 0);
      Mark(r, w2_ - 1);
    }
    for (int64_t c = 1; c < w2_ - 1 && top < bottom; c++) {
      const int64_t l = c, k = w2_ - 1 - c;
      int64_t dl = bottom, ul = top, dr = bottom, ur = top;
      for (int64_t r = top; r < bottom; r++) {
        if (P(r, l) == 128) continue;
        if (P(r, l - 1) != 128 || (out(P(r, l)) && out(P(r, l + 1)) && out(P(r + 1, l)))) {
          dl = r;
          break;
        }
        Mark(r, l);
      }
      for (int64_t r = bottom - 1; r >= top; r--) {
        if (P(r, l) == 128) continue;
        if ((P(r, l - 1) != 128 || P(r, l + 1) != 128) &&
            (out(P(r, l)) || (P(r, l - 1) != 128 && P(r, l - 2) != 128 && std::abs(P(r, l) - P(r - 1, l - 1)) <= 10))) {
          ul = r + 1;
          break;
        }
        Mark(r, l);
      }
      for (int64_t r = top; r < bottom; r++) {
        if (P(r, k) == 128) continue;
        if (P(r, k + 1) != 128 || (out(P(r, k)) && out(P(r, k - 1)) && out(P(r + 1, k)))) {
          dr = r;
          break;
        }
        Mark(r, k);
      }
      for (int64_t r = bottom - 1; r >= top; r--) {
        if (P(r, k) == 128) continue;
        if (out(P(r, k)) || (P(r, k + 1) != 128 && P(r, k + 2) != 128 && std::abs(P(r, k) - P(r - 1, k + 1)) <= 10)) {
          ur = r + 1;
          break;
        }
        Mark(r, k);
      }
      if (dl == top && ul == bottom && dr == top && ur == bottom) break;
    }
  }

  uint8_t *P_;                        // the sample plane; backing samples become 128
  int64_t w2_, h2_;                   // plane size, samples
  int d_;                             // the step a growth moves by, samples
  int hi_, lo_, hi5_, lo5_;           // backing band, levels; the band widened by 5
  uint32_t *hist_;                    // the plane's histogram, kept in step with the marks
  int *n_;                            // samples left unmarked, a count
  int64_t half_ = 0, L_ = 0, M_ = 0;  // middle column and the columns d_ either side of it
  int64_t xl_ = 0, xr_ = 0;           // inner ends of the left and right backing on the row, samples
  int e_ = 0;                         // side the last row grew: 1 left, 2 right, 0 none
};

}  // namespace

void MarkDarkBacking(uint8_t *plane1, uint8_t *plane2, int64_t w2, int64_t h2, int d, uint8_t hi, uint8_t lo,
                     uint32_t *hist, int *n, Rect *rc) {
  if (w2 > 0 && h2 > 0) memcpy(plane2, plane1, size_t(w2 * h2));
  Marker(plane2, w2, h2, d, hi, lo, hist, n).Run(rc);
}

}  // namespace dt
