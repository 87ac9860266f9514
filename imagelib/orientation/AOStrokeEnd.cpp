// End check of a falling stroke: grows the ink around the tip, finds the
// longest crossing runs there and the earlier straight strokes that carry them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "orientation/AOStroke.h"

namespace {

// Outside the image Get gives 0 and Ink gives false, so the code below can ask for neighbours
// without range checks.
struct Img {
  const uint8_t *image;          // word image
  int32_t stride, width, rows;   // bytes a row, pixels, pixels
  bool Inside(int32_t r, int32_t c) const { return r >= 0 && r < rows && c >= 0 && c < width; }
  int32_t Get(const uint8_t *p, int32_t r, int32_t c) const {
    return Inside(r, c) ? p[size_t(r) * size_t(stride) + size_t(c)] : 0;
  }
  bool Ink(int32_t r, int32_t c) const { return Inside(r, c) && image[size_t(r) * size_t(stride) + size_t(c)] == 0; }
};

// Keeps an index between 0 and the stroke's last point, so fractions of count can be used
// directly.
int32_t At(const AOStroke &s, int32_t i) { return std::max(0, std::min(i, AOStrokeLastPoint(s))); }

}  // namespace

// Works in four steps: grow the ink joined to the tip inside the window, find the longest
// horizontal and vertical runs in it, choose the earlier straight strokes that fit those runs, and
// set a flag for each side that holds. k is the number of earlier strokes to look at. The return
// value is always 0; the result is in *flags.
int32_t StrokeEndCheck(const AOWordRuns &word, const AOStroke *strokes, int32_t k, const AOStroke *T,
                       const AOEndWindow &end, uint8_t *flags) {
  *flags = 0;
  // height and width are offsets to the last row and column, so the window has height + 1 rows. A
  // tip outside it would index beyond the mask, so the check ends with no flags.
  if (end.height < 0 || end.width < 0 || end.tipRow < end.top || end.tipRow > end.top + end.height ||
      end.tipCol < end.left || end.tipCol > end.left + end.width)
    return 0;
  const Img im{word.image, word.stride, word.width, word.rows};
  // Scratch mask of the window, our own: the caller's row padding is not ours.
  std::vector<uint8_t> mask(size_t(end.height + 1) * size_t(end.width + 1), 0);
  // Takes image coordinates, which must lie inside the window because nothing is checked here.
  auto M_ = [&](int32_t r, int32_t c) -> uint8_t & {
    return mask[size_t(r - end.top) * size_t(end.width + 1) + size_t(c - end.left)];
  };
  M_(end.tipRow, end.tipCol) = 120;
  const int32_t M = end.tipRow - end.top, B = end.top + end.height - end.tipRow, Lc = end.tipCol - end.left,
                Rc = end.left + end.width - end.tipCol;

  // One sweep away from the tip; returns the largest row and column offsets that joined.
  auto sweep = [&](int sr, int sc, int32_t rowsOut, int32_t colsOut, int32_t &jMax, int32_t &iMax) {
    // Covers one quarter of the window, with the tip as its corner. An ink pixel joins when it is
    // already joined or when its neighbour towards the tip is, so ink reached only by turning back
    // towards the tip stays out.
    jMax = iMax = 0;
    for (int32_t j = 0; j <= rowsOut; ++j)
      for (int32_t i = 0; i <= colsOut; ++i) {
        const int32_t r = end.tipRow + sr * j, c = end.tipCol + sc * i;
        if (!im.Ink(r, c)) continue;
        if (M_(r, c) == 120 || (i > 0 && M_(r, c - sc) == 120) || (j > 0 && M_(r - sr, c) == 120)) {
          M_(r, c) = 120;
          jMax = std::max(jMax, j);
          iMax = std::max(iMax, i);
        }
      }
  };
  int32_t j1, i1, j2, i2, j3, i3, j4, i4;
  sweep(-1, 1, M, Rc, j1, i1);
  sweep(-1, -1, M, Lc, j2, i2);
  sweep(1, -1, B, Lc, j3, i3);
  sweep(1, 1, B, Rc, j4, i4);
  // Growth that reaches the window's side may continue beyond it, so that limit opens to the image
  // border. With the tip in row 30 and the window top at 24, an offset of 6 gives 0, while offsets
  // of 2 and 4 give row 26.
  const int32_t top = (j1 == M || j2 == M) ? 0 : std::min(end.tipRow - j1, end.tipRow - j2);
  const int32_t bottom = (j3 == B || j4 == B) ? word.rows - 1 : std::max(end.tipRow + j3, end.tipRow + j4);
  const int32_t left = (i2 == Lc || i3 == Lc) ? 0 : std::min(end.tipCol - i2, end.tipCol - i3);
  const int32_t right = (i1 == Rc || i4 == Rc) ? word.width - 1 : std::max(end.tipCol + i1, end.tipCol + i4);

  // The run along T's own direction, which a straight run has to beat below.
  const uint8_t *diag = T->ori == AO_ORI_RIGHT_FALL ? word.backslashRun : word.slashRun;
  // Without a qualifying pixel the runs are 0 and Y, Xc stay at the tip.
  int32_t A = 0, Y = end.tipRow, X = 0, Xc = end.tipCol;
  for (int32_t r = end.top; r <= end.top + end.height; ++r)
    for (int32_t c = end.left; c <= end.left + end.width; ++c) {
      if (M_(r, c) != 120) continue;
      const int32_t D = im.Get(diag, r, c), hr = im.Get(word.hRun, r, c), vr = im.Get(word.vRun, r, c);
      // A row counts only where its horizontal run is longer than the run along the falling
      // stroke. Equal runs keep the first row found.
      if (std::abs(r - end.tipRow) <= end.height && hr > D && hr > A) {
        A = hr;
        Y = r;
      }
      // The column distance is limited by the window's height, so in a wide window the far columns
      // give no vertical run.
      if (std::abs(c - end.tipCol) <= end.height && vr > D && vr > X) {
        X = vr;
        Xc = c;
      }
    }

  const int32_t L = std::max(end.width, end.height), L2 = L / 2;
  int32_t HL = 0, RL = 0, HR = word.width - 1, RR = word.rows - 1, I = -1, J = -1;
  // For the vertical stroke below the tip: row, run length, column and first column; the second
  // group holds the same for the one above.
  int32_t VD = word.rows - 1, vD = 0, cD = word.width - 1, aD = -1, VU = 0, vU = 0, cU = 0, aU = -1;
  const int32_t tFirstRow = T->list_x[0], tLastRow = T->list_x[AOStrokeLastPoint(*T)];
  const int32_t tFirstCol = T->list_y[0], tLastCol = T->list_y[AOStrokeLastPoint(*T)];
  const int32_t tQuarterRow = T->list_x[At(*T, T->count / 4)], tMidRow = T->list_x[At(*T, T->count / 2)];
  // Tells which end of T the tip belongs to; a tie goes to the last point.
  const bool nearLast = std::abs(end.tipRow - tLastRow) <= std::abs(end.tipRow - tFirstRow);
  k = std::max(0, std::min(k, int32_t(AO_STROKE_SET)));
  for (int32_t n = 0; n < k; ++n) {
    const AOStroke &S = strokes[n];
    if (S.count < 1) continue;
    const int32_t m = At(S, S.count / 2);
    const int32_t mr = S.list_x[m], mc = S.list_y[m];
    const double s = std::fabs(S.slant);
    // A stroke is judged by its middle point, which must lie in the box of the grown ink.
    if (mr < top || mr > bottom || mc < left || mc > right) continue;
    const int32_t sFirstRow = S.list_x[0], sLastRow = S.list_x[AOStrokeLastPoint(S)];
    if ((s < 0.6 || Y == mr || S.slant >= 4 || Y == mr + 1) && S.ori == AO_ORI_HORIZONTAL && std::abs(Y - mr) <= L2 &&
        std::abs(end.tipRow - mr) <= end.height) {
      // The stroke must start strictly nearer in rows to the end of T being checked than to its
      // other end.
      const bool near = nearLast ? std::abs(tLastRow - sFirstRow) < std::abs(tFirstRow - sFirstRow)
                                 : std::abs(tFirstRow - sFirstRow) < std::abs(tLastRow - sFirstRow);
      if (!near) continue;
      const int32_t dist = std::abs(end.tipCol - mc) + std::abs(end.tipRow - mr);
      bool cand = false;
      if (mc > end.tipCol) {
        // The smallest sum of row and column distance wins. On the left, with the tip at row 20
        // and column 30, the start value is 50 away, so a stroke at row 22 and column 18, 14 away,
        // replaces it.
        if (dist < std::abs(end.tipCol - HR) + std::abs(end.tipRow - RR) && std::abs(mr - end.tipRow) < L) {
          HR = mc;
          RR = mr;
          cand = true;
        }
      } else if (dist < std::abs(end.tipCol - HL) + std::abs(end.tipRow - RL) && std::abs(mr - end.tipRow) < L) {
        HL = mc;
        RL = mr;
        cand = true;
      }
      if (cand) {
        const int32_t c0 = S.list_y[0], c1 = S.list_y[AOStrokeLastPoint(S)];
        J = std::max(J < 0 ? c0 : J, std::max(c0, c1));
        I = std::min(I < 0 ? c0 : I, std::min(c0, c1));
      }
      continue;
    }
    if (S.ori != AO_ORI_VERTICAL || std::abs(Xc - mc) > L2 || std::abs(end.tipCol - mc) > end.height) continue;
    const int32_t t0 = std::abs(tFirstRow - end.tipRow), tL = std::abs(tLastRow - end.tipRow);
    // Vertical strokes are traced along their left edge, so the run is also read in the two
    // columns to the right, inside the stroke.
    const int32_t vmax =
        std::max({im.Get(word.vRun, mr, mc), im.Get(word.vRun, mr, mc + 1), im.Get(word.vRun, mr, mc + 2)});
    // At the upper end of a left-falling stroke the vertical must be at or right of the tip, at
    // the lower end at or left of it; for the other direction this is mirrored. A tip equally far
    // from both ends accepts none.
    const bool side = T->ori == AO_ORI_LEFT_FALL ? ((tL > t0 && mc >= end.tipCol) || (t0 > tL && mc <= end.tipCol))
                                                 : ((t0 < tL && mc <= end.tipCol) || (tL < t0 && mc >= end.tipCol));
    if (!side) continue;
    if (mr > Y) {
      // Among upright strokes, or ones whose run exceeds the rows left below the tip, a later one
      // wins if its run is closer to X and its column is no further from Xc.
      if ((s < 0.3 || word.rows - end.tipRow < vmax) && mr - end.tipRow < vmax && tQuarterRow <= sLastRow &&
          std::abs(mc - Xc) <= std::abs(cD - Xc) && std::abs(X - vmax) < std::abs(X - vD) &&
          std::abs(mc - end.tipCol) < L) {
        vD = vmax;
        aD = S.list_y[0];
        VD = mr;
        cD = mc;
        // Ink directly left of the vertical, at T's middle and last rows, means T runs into its
        // side. The position goes back to the border value, which rules out the lower flag, but vD
        // stays, so a later stroke must still match X better.
        if (T->ori == AO_ORI_LEFT_FALL && mc >= tLastCol && im.Ink(tMidRow, S.min_y - 1) &&
            im.Ink(tLastRow, S.min_y - 1)) {
          VD = word.rows - 1;
          cD = word.width - 1;
        }
      }
    } else if (mr < Y) {
      if ((vmax > end.tipRow || s < 0.3) && vmax > end.tipRow - mr && sFirstRow <= tQuarterRow &&
          std::abs(mc - Xc) <= std::abs(cU - Xc) && std::abs(X - vmax) < std::abs(X - vU) &&
          std::abs(mc - end.tipCol) < L) {
        vU = vmax;
        cU = mc;
        aU = S.list_y[0];
        VU = mr;
      }
    }
  }

  // With a stroke on the right only, a left column is mirrored across the tip if it is close
  // enough. With tip column 40, HR 52, L2 5 and A 40, q is 7, 14 is below 20, and HL becomes 33.
  if (HL == 0) {
    if (HR != word.width - 1) {
      const int32_t q = std::abs(HR - end.tipCol - L2);
      if (2 * q < A / 2) {
        RL = RR;
        HL = end.tipCol - std::max(q, L2);
        if (HL <= tFirstCol - tLastCol) HL = RL = 0;
      }
    }
  } else if (HR == word.width - 1) {
    // The same towards the right: with tip column 40, HL 30, L2 5 and A 50, q is 10, 20 is below
    // 25, and HR becomes 55.
    const int32_t q = std::abs(HL - end.tipCol);
    if (2 * q < A / 2) {
      RR = RL;
      HR = q > L2 ? end.tipCol + q + L2 : end.tipCol + 2 * L2;
    }
  }

  uint8_t out = 0;
  // The horizontal run must exceed the number of rows T spans. A side is then flagged if its
  // column lies on that longest run and the run in the chosen stroke's own row is under three
  // times as long.
  if (A > 0 && A > tLastRow - tFirstRow) {
    if (HL >= 1 && im.Get(word.hRun, Y, HL) == A && im.Get(word.hRun, RL, HL) < 3 * A) out |= AO_END_LEFT;
    if (HR < word.width - 1 && im.Get(word.hRun, Y, HR) == A && im.Get(word.hRun, RR, HR) < 3 * A) out |= AO_END_RIGHT;
  }
  if (X > 0) {
    if (VD < word.rows - 1 && im.Get(word.vRun, VD, Xc) == X && ((I < aD && aD < J) || out != 17)) out |= AO_END_DOWN;
    if (VU != 0 && im.Get(word.vRun, VU, Xc) == X && ((I < aU && aU < J) || out != 17)) out |= AO_END_UP;
  }
  *flags = out;
  return 0;
}
