// Region labelling of the half-resolution level plane: text-class and
// blank-class regions in one raster pass, then one level per text region
// written into the region level map.
#include <algorithm>
#include <cstring>

#include "threshold/DTLog.h"
#include "threshold/DTVistrel2.h"

namespace dt {
namespace {

// Groups the cells of the level plane into connected regions and gives each text region one level.
// The raster pass stamps provisional labels into blood, two integers a cell (text, blank), and
// links labels that meet through parent, a smaller label. Ascending passes then fold linked
// records into their roots, the histograms of the larger regions go through RegionLevel, and the
// levels are written to pRegion. On a false return pRegion is still untouched.
struct TextRec {
  int32_t parent, count, hole;  // parent label (smaller); cells, a count; blank region inside it, 0 none
  uint32_t *hist;               // level histogram once the region is large, or NULL
  uint8_t level;                // the region's level, 0-255
};
struct BlankRec {
  int32_t parent, count, above;  // parent label; cells, a count; text label above it
};
static_assert(sizeof(TextRec) <= 32, "text records fit their area");
static_assert(sizeof(BlankRec) == 12, "blank records fit their area");

template <typename Rec>
int32_t Root(Rec *r, int32_t l) {
  while (r[l].parent != l) l = r[l].parent;  // parents are always smaller labels
  return l;
}

}  // namespace

// Only computes addresses; nothing is cleared here. G is the number of cells, at 8 bytes each in
// blood, with one text and one blank record for every 8 cells: G = 8000 gives 1000 of each.
// Histogram blocks take what remains up to end. LabelRegions does not test ok, so the caller has
// to.
LabelAreas LayOutLabelAreas(uint8_t *start, uint8_t *end, int64_t hw, int64_t G) {
  LabelAreas a;
  auto align = [](uint8_t *p) {
    return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t(7));
  };
  uint8_t *p = align(start);
  a.blood = reinterpret_cast<int32_t *>(p);
  p += 8 * G;
  a.text = align(p);
  p = a.text + 32 * (G / 8);
  a.blank = p;
  p += 12 * (G / 8);
  a.line = reinterpret_cast<int32_t *>(align(p));
  p = reinterpret_cast<uint8_t *>(a.line) + 4 * (hw + 2);
  a.blankLine = reinterpret_cast<int32_t *>(p);
  p += 4 * (hw + 2);
  a.hist = align(p);
  a.histEnd = end;
  a.capacity = G / 8;
  a.ok = a.hist <= end;
  return a;
}

bool LabelRegions(const LabelAreas &ar, const LabelPlanes &planes, int64_t n, uint8_t *pRegion, int64_t tw, int m,
                  const Context &ctx, LabelStats *stats) {
  TextRec *T = reinterpret_cast<TextRec *>(ar.text);
  BlankRec *Bk = reinterpret_cast<BlankRec *>(ar.blank);
  // Label 0 means "none" in both record arrays, so a usable area needs at least two records.
  if (ar.capacity < 2) return false;
  memset(T, 0, size_t(ar.capacity) * sizeof(TextRec));
  memset(Bk, 0, size_t(ar.capacity) * sizeof(BlankRec));
  // The two extra entries stand for columns left and right of the plane. They stay 0, so the
  // neighbour reads at x and x + 2 need no bounds test.
  memset(ar.line, 0, size_t(planes.hw + 2) * 4);
  memset(ar.blankLine, 0, size_t(planes.hw + 2) * 4);
  int32_t nt = 1, nb = 1;
  auto lower = [&](int32_t r, int32_t o) { T[r].level = std::min(T[r].level, T[o].level); };
  for (int64_t y = 0; y < planes.hh; y++) {
    int32_t u = 0;
    for (int64_t x = 0; x < planes.hw; x++) {
      const int64_t i = y * planes.hw + x;
      const uint8_t v = planes.level[i];
      int32_t *cell = ar.blood + 2 * i;
      if (v == 128 || v == 254) {
        const int32_t oldText = ar.line[x + 1];
        ar.line[x + 1] = 0;
        // The text label above this blank cell is kept before its line entry is lost. If the next
        // cell is text, u is its upper left neighbour, which the line buffer no longer holds.
        u = oldText;
        cell[0] = 0;
        const int32_t left = ar.blankLine[x], up = ar.blankLine[x + 1], ur = ar.blankLine[x + 2];
        int32_t q;
        if (left != 0) {
          if (up == 0)
            q = left;
          else if (left < up)
            Bk[up].parent = Bk[left].parent, q = Bk[left].parent;
          else
            Bk[left].parent = Bk[up].parent, q = Bk[up].parent;
          if (ur != 0) {
            if (q < ur)
              Bk[ur].parent = Bk[q].parent, q = Bk[q].parent;
            else
              Bk[q].parent = Bk[ur].parent, q = Bk[ur].parent;
          }
        } else if (up != 0) {
          if (up < ur)
            Bk[ur].parent = Bk[up].parent, q = Bk[up].parent;
          else if (ur != 0)
            Bk[up].parent = Bk[ur].parent, q = Bk[ur].parent;
          else
            q = up;
        } else if (ur != 0) {
          q = Bk[ur].parent;
        } else {
          if (nb >= ar.capacity) return false;  // records full: the flat-region road
          const int32_t k = nb++;
          // The text label above the region's first cell is remembered, so that the blank region
          // can later be booked as a hole of that text region. It is 0 in the first row.
          Bk[k] = {k, 1, oldText};
          ar.blankLine[x + 1] = k;
          cell[1] = k;
          continue;
        }
        ar.blankLine[x + 1] = q;
        cell[1] = Bk[q].parent;
        Bk[q].count++;
        continue;
      }
      ar.blankLine[x + 1] = 0;
      cell[1] = 0;
      const int32_t left = ar.line[x], up = ar.line[x + 1], ur = ar.line[x + 2];
      int32_t q;
      if (left != 0) {
        q = left;
        if (up != 0 && left < up) {
          T[up].parent = left;
          lower(left, up);
          q = T[left].parent;
        } else if (up != 0 && up < left) {
          T[left].parent = up;
          lower(up, left);
          // The entries of the line buffer are relabelled along with the merge, so later cells
          // that read them already see the smaller label. Counts are not moved here; they are
          // added up after the pass.
          ar.line[x] = T[up].parent;
          q = up;
        }
        if (ur != 0 && q < ur) {
          T[ur].parent = q;
          lower(q, ur);
          ar.line[x + 2] = T[q].parent;
        } else if (ur != 0 && ur < q) {
          T[q].parent = ur;
          lower(ur, q);
          q = T[ur].parent;
        }
      } else if (up != 0) {
        q = up;
        if (up < ur) {
          T[ur].parent = up;
          lower(up, ur);
          ar.line[x + 2] = T[up].parent;
        }
      } else if (ur != 0) {
        if (u != 0 && u < ur) {
          T[ur].parent = u;
          lower(u, ur);
          ar.line[x + 2] = T[u].parent;
          q = T[ar.line[x + 2]].parent;
        } else if (u != 0 && ur < u) {
          lower(ur, u);
          T[u].parent = ur;
          q = T[ur].parent;
        } else {
          q = T[ur].parent;
        }
      } else if (u != 0) {
        q = u;
      } else {
        if (nt >= ar.capacity) return false;
        const int32_t k = nt++;
        T[k].parent = k;
        T[k].count = 1;
        T[k].level = v;
        T[k].hole = 0;
        T[k].hist = nullptr;
        ar.line[x + 1] = k;
        cell[0] = k;
        continue;
      }
      ar.line[x + 1] = q;
      cell[0] = T[q].parent;
      T[q].count++;
      if (v < T[q].level) T[q].level = v;
    }
  }
  stats->textLabels = nt;
  stats->blankLabels = nb;
  // nt includes the reserved label 0, so at most n - 1 text labels are accepted.
  if (nt > n) return false;

  // Blank resolution.
  int32_t largest = 0, largestCount = 0;
  for (int32_t l = 0; l < nb; l++) {
    if (Bk[l].parent == l) {
      if (Bk[l].count > largestCount) largest = l, largestCount = Bk[l].count;
      continue;
    }
    // Labels are visited in ascending order and parents are smaller, so earlier labels already
    // point straight at their roots. Zeroing the child's count keeps its cells from being counted
    // twice.
    const int32_t r = Root(Bk, l);
    Bk[l].parent = r;
    Bk[r].count += Bk[l].count;
    Bk[l].count = 0;
  }
  // Text resolution, holes and histogram blocks.
  uint8_t *nextHist = ar.hist;
  auto give = [&](int32_t r) {
    if (nextHist + 1024 > ar.histEnd) return false;
    T[r].hist = reinterpret_cast<uint32_t *>(nextHist);
    memset(nextHist, 0, 1024);
    nextHist += 1024;
    return true;
  };
  for (int32_t l = 1; l < nt; l++) {
    if (T[l].parent == l && T[l].count > 36) {
      if (!give(l)) return false;
    } else if (T[l].parent != l && T[l].count != 0) {
      const int32_t r = Root(T, l);
      T[l].parent = r;
      T[r].count += T[l].count;
      // A root too small on its own gets its block once its children lift it over 36 cells: 20
      // cells of its own plus 20 of a child make 40. The block is handed out once.
      if (T[r].count > 36 && !T[r].hist && !give(r)) return false;
      T[l].count = 0;
    }
    if (l < nb && Bk[l].parent != Bk[largest].parent) {
      const int32_t t = Bk[l].above, Tr = T[t].parent;
      // Holes of one text region are chained by carrying the running count into the newest one: a
      // hole of 12 cells followed by one of 5 leaves a count of 17. The region of the largest
      // blank record is left out.
      if (T[Tr].hole != 0) Bk[l].count += Bk[T[Tr].hole].count;
      T[Tr].hole = Bk[l].parent;
    }
  }
  for (int64_t i = 0; i < planes.hw * planes.hh; i++) {
    const int32_t c = ar.blood[2 * i];
    // Labels merged into another have count 0 by now, so only cells stamped with the root label
    // itself enter the histogram.
    if (c != 0 && T[c].count > 36 && T[c].hist) T[c].hist[planes.gray[i]]++;
  }
  for (int32_t l = 1; l < nt; l++)
    if (T[l].hist) {
      const int hole = T[l].hole ? Bk[T[l].hole].count : 0;
      // RegionLevel smooths the histogram in place, so the block is spent afterwards. Regions
      // without a block keep the lowest level of their cells.
      T[l].level = uint8_t(RegionLevel(T[l].hist, T[l].level, hole, T[l].count, ctx));
    }
  for (int64_t y = 0; y < planes.hh; y++)
    for (int64_t x = 0; x < planes.hw; x++) {
      const int64_t i = y * planes.hw + x;
      const int32_t c = ar.blood[2 * i];
      const uint8_t v = c != 0 ? T[T[c].parent].level : planes.level[i] == 128 ? 128 : 255;
      // Each cell covers 2 x 2 pixels inside the margin m: with m = 4, cell x = 5, y = 3 fills
      // columns 14 and 15 of rows 10 and 11.
      uint8_t *r = pRegion + (m + 2 * y) * tw + m + 2 * x;
      r[0] = r[1] = r[tw] = r[tw + 1] = v;
    }
  return true;
}

}  // namespace dt
