// FlatColor: every connected region of the half-resolution level plane gets
// one level chosen from its gray statistics; the plane, enlarged twice, becomes
// the region level map. The floods keep their pending cells on an explicit
// stack so that deep regions need no deep call stack.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/PMMemory.h"
#include "threshold/DTLog.h"
#include "threshold/DTVistrel2.h"

namespace dt {

// Settles the level of each region in stages that share the level plane A, the gray plane B and
// the scratch plane P. FlatColor first corrects cells near the area's rim, smooths the levels
// through P, then scans for cells not yet flooded. From such a cell MeasureFlatRegion floods the
// region, sets a provisional level and gathers sums; FlatRegionLevel and FlatNewLevel turn these
// into a new level, and RelevelFlatRegion floods again if it differs enough. During the floods,
// 255 in P means done or white, and 128 is a barrier.
void MeasureFlatRegion(const FlatPlanes &planes, int64_t x, int64_t y, int G, const FlatRect &rc, FlatStats *st) {
  const int64_t total = planes.cellsPerRow * planes.rows;
  size_t top = 0;
  // A cell is counted and marked when it is pushed, so each enters once.
  auto visit = [&](int64_t cx, int64_t cy) {
    if (cx < rc.x0 || cx >= rc.x1 || cy < rc.y0 || cy >= rc.y1) return;
    const int64_t i = cy * planes.cellsPerRow + cx;
    const uint8_t sv = planes.scratch[i];
    if (sv == 128 || sv == 255) return;
    // Cells next to a white level count towards Sb whatever the edge map says, and do not lower
    // Lmin.
    bool border = false;
    for (int64_t q : NeighbourIndices(i, planes.cellsPerRow))
      if (q >= 0 && q < total && planes.level[q] == 255) border = true;
    const uint8_t g = planes.gray[i];
    if (border) {
      st->Sb += g;
      st->Nb++;
    } else {
      if (planes.edge[(planes.edgeMarginPx + 2 * cy) * planes.edgePitch + planes.edgeMarginPx + 2 * cx] == 77) {
        st->Se += g;
        st->Ne++;
        st->H[g]++;
      } else {
        st->Sb += g;
        st->Nb++;
      }
      st->Lmin = std::min<int>(st->Lmin, sv);
    }
    planes.scratch[i] = 255;
    planes.level[i] = uint8_t(G);
    planes.stack[top++] = uint32_t(i);
  };
  visit(x, y);
  while (top) {
    const int64_t i = planes.stack[--top], cx = i % planes.cellsPerRow, cy = i / planes.cellsPerRow;
    visit(cx, cy + 1);
    visit(cx + 1, cy);
    visit(cx, cy - 1);
    visit(cx - 1, cy);
  }
}

void RelevelFlatRegion(uint8_t *level, int64_t n, int64_t x, int64_t y, int L, int G, const FlatRect &rc,
                       uint32_t *stack) {
  size_t top = 0;
  auto visit = [&](int64_t cx, int64_t cy) {
    if (cx < rc.x0 || cx >= rc.x1 || cy < rc.y0 || cy >= rc.y1) return;
    const int64_t i = cy * n + cx;
    if (level[i] != G) return;
    level[i] = uint8_t(L);
    stack[top++] = uint32_t(i);
  };
  // With equal levels the test in visit would keep passing, and cells would be pushed without end.
  if (L == G) return;
  visit(x, y);
  while (top) {
    const int64_t i = stack[--top], cx = i % n, cy = i / n;
    visit(cx, cy + 1);
    visit(cx + 1, cy);
    visit(cx, cy - 1);
    visit(cx - 1, cy);
  }
}

namespace {

// Valley after k in H below last.
int ValleyAfter(const uint32_t *H, int k, int last) {
  // Climbs to the next peak and then down to the dip behind it: counts 2, 5, 9, 7, 4, 6 from k =
  // 10 give 14 if last is far off.
  if (H[k] >= H[k + 1]) return k;
  int j = k + 2;
  if (k + 1 < last) {
    while (j < 256 && H[j] >= H[j - 1]) {
      const int old = j++;
      if (old >= last) break;
    }
  }
  for (;;) {
    if (j >= last || j >= 256 || H[j] < H[j + 1]) return j;
    j++;
  }
}

// The smoothing turns every inner white cell into 254 or a neighbour's
// level, but never visits the plane's outer rows and columns: a white cell
// left there would mark its pixels white whatever their gray (a dark area
// reaching the page's side lost its outer pixels). It takes the final level
// of the cell one step inwards, so its pixels are decided as theirs are.
template <typename Enlarge>
void LevelWhiteFrame(uint8_t *A, int64_t n, int64_t rows, const Enlarge &enlarge) {
  if (n <= 2 || rows <= 2) return;  // no smoothing ran
  auto inwards = [&](int64_t x, int64_t y) {
    uint8_t &v = A[y * n + x];
    if (v != 255) return;
    // The clamped cell is an inner one, so the order in which frame cells are handled does not
    // matter.
    v = A[std::clamp<int64_t>(y, 1, rows - 2) * n + std::clamp<int64_t>(x, 1, n - 2)];
    enlarge(x, y, v);
  };
  for (int64_t x = 0; x < n; x++) {
    inwards(x, 0);
    inwards(x, rows - 1);
  }
  for (int64_t y = 1; y < rows - 1; y++) {
    inwards(0, y);
    inwards(n - 1, y);
  }
}

}  // namespace

// Ne and Nb must not be zero, as both means divide by them; FlatColor checks this. With many edge
// cells their histogram decides, with few the two means do.
int FlatRegionLevel(const FlatStats &st, int T, int L0) {
  // locals: Ne, Nb, Me, Mb and H are the level rule's own names
  const int Me = int(st.Se / st.Ne), Mb = int(st.Sb / st.Nb);
  const uint32_t Ne = st.Ne, Nb = st.Nb;
  const uint32_t *H = st.H;
  const int T2 = T / 2;
  if (Ne > 500) {
    // k is the first bin where the running count of edge cells exceeds an eighth of Ne, or Me - 3
    // if none does. With Ne = 800, Me = 70, a count passing 100 at bin 40 and Lmin = 60, the level
    // is (40 + 60) / 2 = 50.
    int k;
    if (Me - 3 <= 0 || H[0] > Ne / 8) {
      k = 0;
    } else {
      k = Me - 3;
      uint32_t cum = H[0];
      for (int j = 1; j < Me - 3; j++) {
        cum += H[j];
        if (cum > Ne / 8) {
          k = j;
          break;
        }
      }
    }
    if (st.Lmin > k) return st.Lmin == 127 ? (k + Me) / 2 : (k + st.Lmin) / 2;
    return ValleyAfter(H, k, Me - 3);
  }
  if (Ne >= 151) return (Me < st.Lmin && st.Lmin < Mb) ? (Me + st.Lmin) / 2 : Me;
  if (Nb <= 150) return (Me > Mb + T && Ne > 9) ? Me : (std::min(Me, L0) + st.Lmin) / 2;
  // Too few edge cells to go by Me alone. With T = 20 and Me = 90, Mb = 100 gives 110, while Mb =
  // 140 is returned as it is.
  if (Ne <= 8 || (Ne < Nb / 8 && Nb < 400)) return (Me <= Mb && Mb <= Me + T) ? Me + T : Mb;
  const int last = Me - 3;
  if (last < 0 || H[0] > Nb / 8) return Me;
  uint32_t cum = 0;
  for (int j = 0; j < last; j++) {
    cum += H[j];
    if (cum > Nb / 8) return Me;
  }
  // With T2 = 10, means of 80 and 120 give 100; 95 and 100 are too close to split, so the level
  // goes above both, to 110.
  return std::abs(Mb - Me) > T2 ? (Mb + Me) / 2 : std::max(Mb, Me) + T2;
}

// Levels from 128 up are kept only up to 198 and while Nb is below three fifths of Q. With Q =
// 10000, K = 150 stays 150 for Nb = 2000 but becomes 127 for Nb = 6000.
int FlatNewLevel(int K, int G, uint32_t Nb, uint32_t Q) {
  int v = std::max(std::min(K, 255), 15);
  if (v == G) v++;
  if (v >= 128 && (v > 198 || 5u * Nb >= 3u * Q)) v = 127;
  return v;
}

long FlatColor(uint8_t *pFlat, uint8_t *pGrayOut, uint8_t *pRegion, const uint8_t *pEdge33, uint8_t background,
               FlatRect rc, const FlatGrid &grid, const int *LL, const Context &ctx) {
  DTLOG("%s in - backgroundcolor:%d\n", "FlatColor", background);
  const int64_t n = (grid.b - 2 * grid.e) / 2, rows = ((grid.d - 2 * grid.e) >> 1) + 1;
  if (n <= 0 || rows <= 0) return 0;
  // pFlat holds two planes of n * rows cells back to back, levels first and grays after them;
  // pGrayOut serves as the scratch plane.
  uint8_t *A = pFlat, *B = pFlat + n * rows, *P = pGrayOut;
  const int T = ctx.ContrastStep, T2 = ctx.HalfContrastStep;
  const int L0 = std::min(LL[0], 128);
  const uint32_t Q = uint32_t(grid.b * grid.d) / 4;
  // Must be asked before the clipping below, which lowers rc.y1 to at most rows - 1 and would make
  // it false for a full-height area.
  const bool wholeRows = rc.y0 == 0 && rc.y1 == rows;
  rc.x1 = std::min(rc.x1, n - 1);
  rc.y1 = std::min(rc.y1, rows - 1);
  rc.x0 = std::max<int64_t>(rc.x0, 0);
  rc.y0 = std::max<int64_t>(rc.y0, 0);
  auto inPlane = [&](int64_t x, int64_t y) { return x >= 0 && x < n && y >= 0 && y < rows; };
  // Cells outside the plane read as 0, so a test for white (255) fails there.
  auto a = [&](int64_t x, int64_t y) -> int { return inPlane(x, y) ? A[y * n + x] : 0; };
  auto g = [&](int64_t x, int64_t y) -> int { return inPlane(x, y) ? B[y * n + x] : 0; };
  auto mark = [&](int64_t x, int64_t y) {
    if (inPlane(x, y)) A[y * n + x] = 128;
  };

  if (background >= 128) {
    if (!wholeRows) {
      // A run fills cells of level 0 whose gray lies strictly between t and f, and ends at the
      // first other cell. Background 200 and LL[9] = 100 give t = 150, f = 215 and the level 100.
      const int f = std::min(background + 15, 255), t = (LL[9] + background) / 2, u = std::min(LL[9], 128);
      auto run = [&](int64_t x, int64_t y, int dx, int dy) {
        while (x < rc.x1 + (dx == 0) && y < rc.y1 + (dy == 0) && inPlane(x, y)) {
          const int v = B[y * n + x];
          if (!(v > t && v < f && A[y * n + x] == 0)) break;
          A[y * n + x] = uint8_t(u);
          x += dx;
          y += dy;
        }
      };
      run(rc.x0, rc.y0, 1, 0);
      run(rc.x0, rc.y1 - 1, 1, 0);
      run(rc.x0, rc.y0, 0, 1);
      run(rc.x1, rc.y0, 0, 1);
    }
  } else {
    // Each of the four passes steps inwards over cells at 128 and tests the first other one. Cells
    // it sets to 128 are seen by the passes after it.
    for (int64_t x = rc.x0; x < rc.x1; x++) {  // top-down
      int64_t y = rc.y0;
      while (y < rc.y1 && a(x, y) == 128) y++;
      if (y >= rc.y1) continue;
      // Joins the cell to the 128 area if the second cell further on is white and more than T
      // lighter, or if it is hardly lighter than the 128 cell behind it while the fourth cell
      // further on clearly is. With T = 20, gray 90 before a white 120 passes, as 110 < 120.
      if ((y + 2 < rows && a(x, y + 2) == 255 && g(x, y) + T < g(x, y + 2)) ||
          (y + 4 < rows && y >= 1 && g(x, y) < g(x, y - 1) + T2 && a(x, y - 1) == 128 && g(x, y) + T2 < g(x, y + 4))) {
        mark(x, y);
        if (a(x, y + 1) != 255 && ((a(x, y + 2) == 255 && g(x, y + 1) + T < g(x, y + 2)) ||
                                   (a(x, y + 3) == 255 && g(x, y + 1) + T < g(x, y + 3))))
          mark(x, y + 1);
        if (a(x, y + 2) != 255 && a(x, y + 3) == 255 && g(x, y + 2) + T < g(x, y + 3)) mark(x, y + 2);
      }
    }
    for (int64_t x = rc.x0; x < rc.x1; x++) {  // bottom-up
      int64_t y = rc.y1;
      while (y > rc.y0 && a(x, y) == 128) y--;
      if (y <= rc.y0 || !(y > 2 && y < rows - 1)) continue;
      if ((a(x, y - 2) == 255 && g(x, y) + T < g(x, y - 2)) ||
          (y > 4 && g(x, y) < g(x, y + 1) + T2 && a(x, y + 1) == 128 && g(x, y) + T2 < g(x, y - 4))) {
        mark(x, y);
        if (a(x, y - 1) != 255 && ((a(x, y - 2) == 255 && g(x, y - 1) + T < g(x, y - 2)) ||
                                   (a(x, y - 3) == 255 && g(x, y - 1) + T < g(x, y - 3))))
          mark(x, y - 1);
        if (a(x, y - 2) != 255 && a(x, y - 3) == 255 && g(x, y - 2) + T < g(x, y - 3)) mark(x, y - 2);
      }
    }
    for (int64_t y = rc.y0; y < rc.y1; y++) {  // left to right
      int64_t x = rc.x0;
      while (x < rc.x1 && a(x, y) == 128) x++;
      if (x >= rc.x1) continue;
      if ((x + 2 < n && a(x + 2, y) == 255 && g(x, y) + T < g(x + 2, y)) ||
          (x > 1 && x + 4 < n && g(x, y) < g(x - 1, y) && a(x - 1, y) == 128 && g(x, y) + T2 < g(x + 4, y))) {
        mark(x, y);
        if (a(x + 1, y) == 0 && g(x + 1, y) < g(x - 1, y)) mark(x + 1, y);
      }
    }
    for (int64_t y = rc.y0; y < rc.y1; y++) {  // right to left
      int64_t x = rc.x1;
      while (x > rc.x0 && a(x, y) == 128) x--;
      if (x <= rc.x0) continue;
      if ((x > 2 && a(x - 2, y) == 255 && g(x, y) + T < g(x - 2, y)) ||
          (x + 1 < n && x > 4 && g(x, y) < g(x + 1, y) && a(x + 1, y) == 128 && g(x, y) + T2 < g(x - 4, y))) {
        mark(x, y);
        if (a(x - 1, y) == 0 && g(x - 1, y) < g(x + 1, y)) mark(x - 1, y);
      }
    }
  }
  DTLOG("%s - confirmed area\n", "FlatColor");

  // Smoothing on the scratch copy, deciding from the unchanged plane.
  memcpy(P, A, size_t(n * rows));
  if (rows - 1 > 1 && n > 2) {
    for (int64_t y = 1; y <= rows - 2; y++)
      for (int64_t x = 1; x <= n - 2; x++) {
        uint8_t *p = P + y * n + x;
        const uint8_t *q = A + y * n + x;
        // The cells to the left and above are already smoothed here. A lone white cell takes the
        // level to its left, while one with white beside or above it becomes 254.
        if (*p == 255) {
          if (p[-1] == 255 || p[1] == 255 || p[-n - 1] == 255 || p[-n] == 255 || p[-n + 1] == 255)
            *p = 254;
          else
            *p = p[-1];
          continue;
        }
        // j = 0 means white on all four sides. Passing its level to a white cell above or below,
        // next to a diagonal cell that is not white, spares the cell; otherwise it becomes 254.
        int j = (q[-1] == 255 && q[1] == 255 && p[n] == 255 && p[-n] == 255) ? 0 : 1;
        if (q[n + 1] != 255 && p[n] == 255) {
          p[n] = *q;
          j++;
        }
        if (q[n - 1] != 255 && p[n] == 255) {
          p[n] = *q;
          j++;
        }
        if (q[-n + 1] != 255 && p[-n] == 255) {
          p[-n] = *q;
          j++;
        }
        if (q[-n - 1] != 255 && p[-n] == 255)
          p[-n] = *q;
        else if (j == 0)
          *p = 254;
      }
    memcpy(A, P, size_t(n * rows));
  }

  auto enlarge = [&](int64_t x, int64_t y, uint8_t v) {
    uint8_t *r = pRegion + (grid.e + 2 * y) * grid.b + grid.e + 2 * x;
    r[0] = r[1] = r[grid.b] = r[grid.b + 1] = v;
  };
  for (int64_t y = 0; y < std::min(rc.y0, rows); y++)
    for (int64_t x = 0; x < n; x++) enlarge(x, y, A[y * n + x]);

  // One entry per cell is enough, because both floods change a cell as they push it and so do not
  // push it twice.
  uint32_t *stack = static_cast<uint32_t *>(AllocateMemory64(nullptr, uint64_t(n) * uint64_t(rows) * 4, 0));
  if (!stack) return ERR_LOWMEMORY;
  const FlatPlanes planes{.scratch = P,
                          .gray = B,
                          .edge = pEdge33,
                          .level = A,
                          .cellsPerRow = n,
                          .rows = rows,
                          .edgePitch = grid.b,
                          .edgeMarginPx = grid.e,
                          .stack = stack};
  FlatStats st;
  int64_t yEnd = rc.y0;
  // The scan includes rc.x1 and rc.y1, which the floods exclude; cells there collect no statistics
  // and keep their level.
  for (int64_t y = rc.y0; y <= rc.y1; y++) {
    yEnd = y + 1;
    for (int64_t x = 0; x < std::min(rc.x0, n); x++) enlarge(x, y, A[y * n + x]);
    int64_t x = rc.x0;
    for (; x <= rc.x1 && x < n; x++) {
      const int64_t i = y * n + x;
      if (P[i] == 255 || A[i] == 128) {
        enlarge(x, y, A[i]);
        continue;
      }
      // G cannot be 128 or 255 here, which the floods and the border test read as barrier and
      // white; the smoothing's 254 is treated as 127.
      int G = A[i];
      if (G <= 15) G = 15;
      if (G == 254) G = 127;
      st = FlatStats();
      MeasureFlatRegion(planes, x, y, G, rc, &st);
      if (st.Nb != 0 && st.Ne != 0) {
        const int K = FlatRegionLevel(st, T, L0);
        const int L = FlatNewLevel(K, G, st.Nb, Q);
        // Small shifts are dropped: G = 100 and L = 104 leave the region at 100.
        if (std::abs(L - G) > 5) RelevelFlatRegion(A, n, x, y, L, G, rc, stack);
      }
      // This is the first cell of its region in scan order, so no cell enlarged earlier can still
      // change.
      enlarge(x, y, A[i]);
    }
    if (x < n)
      for (int64_t c = x; c < n; c++) enlarge(c, y, A[y * n + x]);
  }
  FreeMemory(stack);
  for (int64_t y = yEnd; y < rows; y++)
    for (int64_t x = 0; x < n; x++) enlarge(x, y, A[y * n + x]);
  // Has to follow the region scan, as it copies levels that must be final.
  LevelWhiteFrame(A, n, rows, enlarge);
  DTLOG("%s out\n", "FlatColor");
  return 0;
}

}  // namespace dt
