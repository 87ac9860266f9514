// First phase of the edge partition on the label image: eight edge points on
// the document's box, corrections for documents cut by the image border, the
// twelve border segments between the points and one line fit per side.
#include <algorithm>

#include "multicrop/MCDEdgeInternal.h"
#include "multicrop/MCDLog.h"

namespace {

// Document pixel of the label image; outside the image is never document.
bool isDoc(const MCDEdgeRequest &a, long x, long y) {
  // This test has to come before the index below is formed, since a negative coordinate cast to
  // uint64_t would become a huge offset. It also lets callers walk past the image without clipping
  // first.
  if (x < 0 || y < 0 || x >= a.labels.width || y >= a.labels.height) return false;
  const uint8_t v = a.labels.image[uint64_t(y) * uint64_t(a.labels.width) + uint64_t(x)];
  // In mode 0 only this document's own label counts, so a touching neighbour is not hit. In the
  // other modes 255 is background and any other value counts as document, whichever label it
  // carries.
  return a.run.flag_doc_mode == 0 ? v == a.labels.area_color[a.serial_num] : v != 255;
}

// First hit along lines l0..l1 (step dl), each walked p0..p1 (step dp);
// byRow: lines are rows (x = p). False when the range is empty or has no hit.
bool search(const MCDEdgeRequest &a, bool byRow, int l0, int l1, int dl, int p0, int p1, int dp, int *x, int *y) {
  // The product is negative when l1 lies behind l0 in the direction of dl. With l0 == l1 it is
  // zero, so a single line is still searched.
  if ((l1 - l0) * dl < 0) return false;
  // The loop ends on equality with l1, tested after the line is walked, so both ends are included.
  // The step must therefore land exactly on l1, which steps of +1 and -1 do.
  for (int l = l0;; l += dl) {
    // An empty walk must be skipped here, because the inner loop also stops only on equality and
    // would run past p1 without ever meeting it.
    if ((p1 - p0) * dp >= 0)
      for (int p = p0;; p += dp) {
        const int px = byRow ? p : l, py = byRow ? l : p;
        if (isDoc(a, px, py)) {
          *x = px, *y = py;
          return true;
        }
        if (p == p1) break;
      }
    if (l == l1) break;
  }
  return false;
}

// An edge point of the document, label pixels.
struct EdgePoint {
  // These point into the McdEdge rather than hold copies, so a write through them changes the
  // stored edge point, and the McdEdge must outlive them.
  int *x, *y;
};

// The first of side k's two edge points (sides 0 top, 1 right, 2 bottom, 3 left).
EdgePoint firstPoint(McdEdge *e, int k) { return EdgePoint{.x = &e->pt_x[k], .y = &e->pt_y[k]}; }
// The second of side k's two edge points.
EdgePoint secondPoint(McdEdge *e, int k) { return EdgePoint{.x = &e->pt2_x[k], .y = &e->pt2_y[k]}; }

// Describes how to sample one stretch: take lines from first up to but not including limit, and on
// each walk from fromEdge in direction dir until the document is met.
struct FitPlan {
  int flag;                // the stretch's number in the log (flag_pt)
  bool rows;               // true: the lines scanned are rows
  int first, limit;        // first and last line scanned, label pixels
  int width;               // the stretch's edge width, label pixels
  int fromEdge;            // the box edge the lines are scanned from, label pixels
  int dir;                 // +1 rightwards/downwards, -1 leftwards/upwards
  EdgePoint start, end;    // the stretch's end points (x NULL: no stretch)
};

// Each stretch is sampled inside its ends, 5 % of the edge width (at least a pixel) from them.
constexpr double kStretchInset = 0.05;

// The stretch of one fit variant, from end to end: the edge segment between
// two edge points (or an edge point and the box) and how its lines are scanned.
FitPlan stretch(McdEdge *e, McdFitVariant v) {
  const int *w = e->edge_width;
  // One stretch a case, its fields in the same places.
  // clang-format off
  switch (v) {
    // The top-left corner has two variants over the same pair of points. This one takes a sample
    // per row between T and pt2_y[3]; the next takes one per column between L and pt_x[0], with
    // start and end swapped.
    case kFitTopLeftRows:
      return FitPlan{.flag = 0, .rows = true, .first = e->T, .limit = e->pt2_y[3], .width = w[0], .fromEdge = e->L,
                     .dir = 1, .start = firstPoint(e, 0), .end = secondPoint(e, 3)};
    case kFitTopLeftCols:
      return FitPlan{.flag = 1, .rows = false, .first = e->L, .limit = e->pt_x[0], .width = w[1], .fromEdge = e->T,
                     .dir = 1, .start = secondPoint(e, 3), .end = firstPoint(e, 0)};
    case kFitTop:
      return FitPlan{.flag = 2, .rows = false, .first = e->pt_x[0], .limit = e->pt2_x[0], .width = w[2],
                     .fromEdge = e->T, .dir = 1, .start = firstPoint(e, 0), .end = secondPoint(e, 0)};
    // Both top-right variants carry flag 3, and both bottom-left ones carry flag 8, so the flag
    // alone does not tell rows from columns there.
    case kFitTopRightRows:
      return FitPlan{.flag = 3, .rows = true, .first = e->T, .limit = e->pt_y[1], .width = w[4], .fromEdge = e->R,
                     .dir = -1, .start = secondPoint(e, 0), .end = firstPoint(e, 1)};
    case kFitTopRightCols:
      return FitPlan{.flag = 3, .rows = false, .first = e->pt2_x[0], .limit = e->R, .width = w[3], .fromEdge = e->T,
                     .dir = 1, .start = secondPoint(e, 0), .end = firstPoint(e, 1)};
    case kFitRight:
      return FitPlan{.flag = 4, .rows = true, .first = e->pt_y[1], .limit = e->pt2_y[1], .width = w[5],
                     .fromEdge = e->R, .dir = -1, .start = firstPoint(e, 1), .end = secondPoint(e, 1)};
    case kFitBottomRightRows:
      return FitPlan{.flag = 5, .rows = true, .first = e->pt2_y[1], .limit = e->B, .width = w[6], .fromEdge = e->R,
                     .dir = -1, .start = secondPoint(e, 1), .end = firstPoint(e, 2)};
    case kFitBottomRightCols:
      return FitPlan{.flag = 6, .rows = false, .first = e->pt_x[2], .limit = e->R, .width = w[7], .fromEdge = e->B,
                     .dir = -1, .start = firstPoint(e, 2), .end = secondPoint(e, 1)};
    case kFitBottom:
      return FitPlan{.flag = 7, .rows = false, .first = e->pt2_x[2], .limit = e->pt_x[2], .width = w[8],
                     .fromEdge = e->B, .dir = -1, .start = secondPoint(e, 2), .end = firstPoint(e, 2)};
    case kFitBottomLeftCols:
      return FitPlan{.flag = 8, .rows = false, .first = e->L, .limit = e->pt2_x[2], .width = w[9], .fromEdge = e->B,
                     .dir = -1, .start = firstPoint(e, 3), .end = secondPoint(e, 2)};
    case kFitBottomLeftRows:
      return FitPlan{.flag = 8, .rows = true, .first = e->pt_y[3], .limit = e->B, .width = w[10], .fromEdge = e->L,
                     .dir = 1, .start = firstPoint(e, 3), .end = secondPoint(e, 2)};
    case kFitLeft:
      return FitPlan{.flag = 9, .rows = true, .first = e->pt2_y[3], .limit = e->pt_y[3], .width = w[11],
                     .fromEdge = e->L, .dir = 1, .start = secondPoint(e, 3), .end = firstPoint(e, 3)};
    // kFitNone ends up here. The null start.x is the mark that plan() and mcdFitSides test, and
    // first == limit leaves no line to scan.
    default:
      return FitPlan{.flag = 0, .rows = true, .first = 0, .limit = 0, .width = 0, .fromEdge = 0, .dir = 1,
                     .start = EdgePoint{.x = nullptr, .y = nullptr}, .end = EdgePoint{.x = nullptr, .y = nullptr}};
  }
  // clang-format on
}

// Pulls both ends of the stretch inwards, so that samples stay clear of the corners, where the
// neighbouring side begins to bend the outline away from the line.
FitPlan plan(McdEdge *e, McdFitVariant v) {
  FitPlan p = stretch(e, v);
  if (!p.start.x) return p;
  // A width of 59 gives int(2.95) = 2, so a stretch from 100 to 159 is scanned from 102 up to, but
  // not including, 157. The minimum of one pixel matters for widths below 20.
  const int inset = std::max(int(kStretchInset * p.width), 1);
  p.first += inset, p.limit -= inset;
  return p;
}

// Indexed by flag_pt, so the order must follow the flag numbers 0 to 9 given in stretch().
const char *const kStretchNames[10] = {
    "LST : pt_x[0] -> pt2_x[3]", "LST : pt2_x[3] -> pt_x[0]", "LST : pt_x[0] -> pt2_x[0]",
    "LST : pt2_x[0] -> pt_x[1]", "LST : pt_x[1] -> pt2_x[1]", "LST : pt2_x[1] -> pt_x[2]",
    "LST : pt_x[2] -> pt2_x[1]", "LST : pt2_x[2] -> pt_x[2]", "LST : pt_x[3] -> pt2_x[2]",
    "LST : pt2_x[3] -> pt_x[3]"};

// The comparison is strict and in label pixels: 40 is short, 41 is long. A short stretch gets no
// fit of its own.
inline bool isLong(int w) { return w > 40; }

}  // namespace

// Copies the document's box into e, then looks for two points per side by scanning from that side
// towards the middle. Returns 0 when all are found and -1 at the first miss; the points found
// before the miss remain written in e.
int mcdFindEdgePoints(const MCDEdgeRequest &a, McdEdge *e) {
  const int s = a.serial_num;
  e->L = a.box.min_x[s], e->R = a.box.max_x[s], e->T = a.box.min_y[s], e->B = a.box.max_y[s];
  // The half rounds down for page coordinates: L = 10 and R = 21 give 15. Each search stops one
  // line short of the middle, so a box needs at least three rows and three columns; with T = 10
  // and B = 11 the top search would run from 10 to 9 and fail.
  const int midX = int((e->R - e->L) * 0.5 + e->L), midY = int((e->B - e->T) * 0.5 + e->T);
  // The two searches of a side scan the same lines but walk them in opposite directions. They
  // therefore stop on the same row or column and return its two outermost document pixels, in
  // clockwise order around the box.
  struct Step {
    bool rows;         // true: the lines searched are rows
    int l0, l1, dl;    // first and last line and the step between lines, label pixels
    int p0, p1, dp;    // first and last position on a line and the step, label pixels
    int *x, *y;        // the point found
    const char *name;  // the point's name in the log
  } steps[8] = {
      {.rows = true,
       .l0 = e->T,
       .l1 = midY - 1,
       .dl = 1,
       .p0 = e->L,
       .p1 = e->R,
       .dp = 1,
       .x = &e->pt_x[0],
       .y = &e->pt_y[0],
       .name = "pt_x[0]"},
      {.rows = true,
       .l0 = e->T,
       .l1 = midY - 1,
       .dl = 1,
       .p0 = e->R,
       .p1 = e->L,
       .dp = -1,
       .x = &e->pt2_x[0],
       .y = &e->pt2_y[0],
       .name = "pt2_x[0]"},
      {.rows = false,
       .l0 = e->R,
       .l1 = midX + 1,
       .dl = -1,
       .p0 = e->T,
       .p1 = e->B,
       .dp = 1,
       .x = &e->pt_x[1],
       .y = &e->pt_y[1],
       .name = "pt_x[1]"},
      {.rows = false,
       .l0 = e->R,
       .l1 = midX + 1,
       .dl = -1,
       .p0 = e->B,
       .p1 = e->T,
       .dp = -1,
       .x = &e->pt2_x[1],
       .y = &e->pt2_y[1],
       .name = "pt2_x[1]"},
      {.rows = true,
       .l0 = e->B,
       .l1 = midY + 1,
       .dl = -1,
       .p0 = e->R,
       .p1 = e->L,
       .dp = -1,
       .x = &e->pt_x[2],
       .y = &e->pt_y[2],
       .name = "pt_x[2]"},
      {.rows = true,
       .l0 = e->B,
       .l1 = midY + 1,
       .dl = -1,
       .p0 = e->L,
       .p1 = e->R,
       .dp = 1,
       .x = &e->pt2_x[2],
       .y = &e->pt2_y[2],
       .name = "pt2_x[2]"},
      {.rows = false,
       .l0 = e->L,
       .l1 = midX - 1,
       .dl = 1,
       .p0 = e->B,
       .p1 = e->T,
       .dp = -1,
       .x = &e->pt_x[3],
       .y = &e->pt_y[3],
       .name = "pt_x[3]"},
      {.rows = false,
       .l0 = e->L,
       .l1 = midX - 1,
       .dl = 1,
       .p0 = e->T,
       .p1 = e->B,
       .dp = 1,
       .x = &e->pt2_x[3],
       .y = &e->pt2_y[3],
       .name = "pt2_x[3]"},
  };
  for (const Step &st : steps)
    if (!search(a, st.rows, st.l0, st.l1, st.dl, st.p0, st.p1, st.dp, st.x, st.y)) {
      MDBG(3, "", "", "[%s:%d] Didn't find out %s point!\n", PM_SOURCE_FILE, __LINE__, st.name);
      return -1;
    }
  return 0;
}

// Belongs after the point search and before the widths are measured, because it rewrites both
// points and box edges. The request is const but its box arrays are not: a moved edge goes to e
// and to a.box together, so the two stay equal. The corrections run in sequence, each reading the
// points as the earlier ones left them.
void mcdCorrectBox(const MCDEdgeRequest &a, McdEdge *e) {
  const int W = int(a.labels.width), H = int(a.labels.height), s = a.serial_num;
  if (e->pt_y[1] == 1 && e->pt2_y[0] == 2 && e->pt_x[1] - e->pt2_x[0] > 10 && e->pt2_y[1] < 3) {
    e->pt_x[1] = e->pt2_x[0], e->pt_y[1] = 2;
    e->pt2_x[1] = e->pt_x[2], e->pt2_y[1] = e->pt_y[2];
    e->R = a.box.max_x[s] = e->pt2_x[0];
  }
  if (e->pt2_y[1] == H - 2 && e->pt_y[2] == H - 3 && e->pt2_x[1] - e->pt_x[2] > 10 && e->pt2_y[1] - e->pt_y[1] < 2) {
    e->pt2_x[1] = e->pt_x[2], e->pt2_y[1] = H - 3;
    e->pt_x[1] = e->pt2_x[0], e->pt_y[1] = e->pt2_y[0];
    e->R = a.box.max_x[s] = e->pt_x[2];
  }
  if (e->pt2_y[3] == 1 && e->pt_y[0] == 2 && e->pt_x[0] - e->pt2_x[3] > 10 && e->pt_y[3] < 3) {
    e->pt2_x[3] = e->pt_x[0], e->pt2_y[3] = 2;
    e->pt_x[3] = e->pt2_x[2], e->pt_y[3] = e->pt2_y[2];
    e->L = a.box.min_x[s] = e->pt_x[0];
  }
  if (e->pt_y[3] == H - 2 && e->pt2_y[2] == H - 3 && e->pt2_x[2] - e->pt_x[3] > 10 && (H - 2) - e->pt2_y[3] < 2) {
    e->pt_x[3] = e->pt2_x[2], e->pt_y[3] = H - 3;
    e->pt2_x[3] = e->pt_x[0], e->pt2_y[3] = e->pt_y[0];
    e->L = a.box.min_x[s] = e->pt2_x[2];
  }
  if (e->pt2_x[0] == W - 2 && e->pt_x[1] == W - 3 && e->pt_y[1] - e->pt2_y[0] > 10 && (W - 2) - e->pt_x[0] < 2) {
    e->pt2_x[0] = e->pt_x[1], e->pt2_y[0] = e->pt_y[1];
    e->pt_x[0] = e->pt2_x[3], e->pt_y[0] = e->pt2_y[3];
    e->T = a.box.min_y[s] = e->pt_y[1];
  }
  if (e->pt_x[2] == W - 2 && e->pt2_x[1] == W - 3 && e->pt_y[2] - e->pt2_y[1] > 10 && (W - 2) - e->pt2_x[2] < 2) {
    e->pt_x[2] = e->pt2_x[1], e->pt_y[2] = e->pt2_y[1];
    e->pt2_x[2] = e->pt_x[3], e->pt2_y[2] = e->pt_y[3];
    e->B = a.box.max_y[s] = e->pt2_y[1];
  }
  if (e->pt_x[0] == 1 && e->pt2_x[3] == 2 && e->pt2_y[3] - e->pt_y[0] > 10 && e->pt2_x[0] < 3) {
    e->pt_x[0] = 2, e->pt_y[0] = e->pt2_y[3];
    e->pt2_x[0] = e->pt_x[1], e->pt2_y[0] = e->pt_y[1];
    e->T = a.box.min_y[s] = e->pt2_y[3];
  }
  if (e->pt2_x[2] == 1 && e->pt_x[3] == 2 && e->pt2_y[2] - e->pt_y[3] > 10 && e->pt_x[2] < 3) {
    e->pt2_x[2] = 2, e->pt2_y[2] = e->pt_y[3];
    e->pt_x[2] = e->pt2_x[1], e->pt_y[2] = e->pt2_y[1];
    e->pt_x[3] = 2;
    e->B = a.box.max_y[s] = e->pt_y[3];
  }
  MDBG(3, "", "",
       "\n  [%s:%d]  \n  ( pt_x[0]  , pt_y[0]  ) : ( %d , %d )\n  ( pt2_x[0] , pt2_y[0] ) : ( %d , %d )\n"
       "  ( pt_x[1]  , pt_y[1]  ) : ( %d , %d )\n  ( pt2_x[1] , pt2_y[1] ) : ( %d , %d )\n"
       "  ( pt_x[2]  , pt_y[2]  ) : ( %d , %d )\n  ( pt2_x[2] , pt2_y[2] ) : ( %d , %d )\n"
       "  ( pt_x[3]  , pt_y[3]  ) : ( %d , %d )\n  ( pt2_x[3] , pt2_y[3] ) : ( %d , %d )\n",
       PM_SOURCE_FILE, __LINE__, e->pt_x[0], e->pt_y[0], e->pt2_x[0], e->pt2_y[0], e->pt_x[1], e->pt_y[1], e->pt2_x[1],
       e->pt2_y[1], e->pt_x[2], e->pt_y[2], e->pt2_x[2], e->pt2_y[2], e->pt_x[3], e->pt_y[3], e->pt2_x[3], e->pt2_y[3]);
}

// Splits each side of the box at its points, so three widths add up to one side: w[1] + w[2] +
// w[3] and w[7] + w[8] + w[9] give R - L, while w[4] + w[5] + w[6] and w[0] + w[11] + w[10] give B
// - T. Needs the final points and box, and must run before mcdFitSides.
void mcdEdgeWidths(McdEdge *e) {
  int *w = e->edge_width;
  w[0] = e->pt2_y[3] - e->T;
  w[1] = e->pt_x[0] - e->L;
  w[2] = e->pt2_x[0] - e->pt_x[0];
  w[3] = e->R - e->pt2_x[0];
  w[4] = e->pt_y[1] - e->T;
  w[5] = e->pt2_y[1] - e->pt_y[1];
  w[6] = e->B - e->pt2_y[1];
  w[7] = e->R - e->pt_x[2];
  w[8] = e->pt_x[2] - e->pt2_x[2];
  w[9] = e->pt2_x[2] - e->L;
  w[10] = e->B - e->pt_y[3];
  w[11] = e->pt_y[3] - e->pt2_y[3];
  for (int i = 0; i < 12; ++i)
    MDBG(3, "", "", "\n  [%s:%d]  \n  edge_width[%d]  : %d\n", PM_SOURCE_FILE, __LINE__, i, w[i]);
}

// Picks a stretch for each fit, samples the document's outline along it and fits a line. On a
// straight sheet the middle stretches are long (w[2], w[5], w[8], w[11]) and give top, right,
// bottom and left. On a clearly turned sheet the corner stretches are long instead, and the fits
// become top-left, top-right, bottom-right and bottom-left.
void mcdFitSides(const MCDEdgeRequest &a, McdEdge *e) {
  const int *w = e->edge_width;
  McdFitVariant v[4];
  // Fit 0.
  if (isLong(w[0]) && w[1] < w[0])
    v[0] = kFitTopLeftRows;
  else if (isLong(w[0]) || isLong(w[1]))
    v[0] = kFitTopLeftCols;
  else if (isLong(w[2]))
    v[0] = kFitTop;
  else if (isLong(w[3]) || isLong(w[4]))
    v[0] = w[3] <= w[4] ? kFitTopRightRows : kFitTopRightCols;
  else
    v[0] = kFitNone;
  // Fit 1.
  const bool tookTopRight = v[0] == kFitTopRightRows || v[0] == kFitTopRightCols;
  // The flag keeps fit 1 from repeating the corner that fit 0 has just used; it then moves on
  // clockwise. Of the two widths the larger decides the scan, which yields more lines: w[3] = 30
  // and w[4] = 80 select rows. A tie selects columns here, but rows in fit 0.
  if (!tookTopRight && (isLong(w[3]) || isLong(w[4])))
    v[1] = w[3] < w[4] ? kFitTopRightRows : kFitTopRightCols;
  else if (isLong(w[5]))
    v[1] = kFitRight;
  else if (isLong(w[6]) && w[6] > w[7])
    v[1] = kFitBottomRightRows;
  else if (isLong(w[6]) || isLong(w[7]))
    v[1] = kFitBottomRightCols;
  else
    v[1] = kFitNone;
  // Fit 2.
  const bool tookBottomRight = v[1] == kFitBottomRightRows || v[1] == kFitBottomRightCols;
  // Same rule one corner further on: the bottom-right stretch is open to fit 2 only if fit 1 left
  // it. A tie selects rows.
  if (!tookBottomRight && (isLong(w[6]) || isLong(w[7])))
    v[2] = w[6] < w[7] ? kFitBottomRightCols : kFitBottomRightRows;
  else if (isLong(w[8]))
    v[2] = kFitBottom;
  else if (isLong(w[9]) && w[9] > w[10])
    v[2] = kFitBottomLeftCols;
  else if (isLong(w[9]) || isLong(w[10]))
    v[2] = kFitBottomLeftRows;
  else
    v[2] = kFitNone;
  // Fit 3.
  const bool tookBottomLeft = v[2] == kFitBottomLeftCols || v[2] == kFitBottomLeftRows;
  // Fit 3 takes the bottom-left corner unless fit 2 did, and otherwise goes on to the left side
  // and then round to the top-left corner.
  if (!tookBottomLeft && (isLong(w[9]) || isLong(w[10])))
    v[3] = w[9] < w[10] ? kFitBottomLeftRows : kFitBottomLeftCols;
  else if (isLong(w[11]))
    v[3] = kFitLeft;
  else if (isLong(w[0]) && w[1] < w[0])
    v[3] = kFitTopLeftRows;
  else if (isLong(w[1]))
    v[3] = kFitTopLeftCols;
  else
    v[3] = kFitNone;

  for (int k = 0; k < 4; ++k) {
    e->fit[k] = v[k];
    int xs[35], ys[35], n = 0;
    int dummy[4] = {};
    // Planned inside the loop, so the stretch is built from the points as they stand after the
    // earlier fits, which were handed pointers to them.
    FitPlan p = plan(e, v[k]);
    if (v[k] != kFitNone) {
      // The cap counts samples, not lines. A width of 59 has step 2 and offers 28 lines, so the
      // top-left rows can use them all, while another variant stops after 22 hits and leaves the
      // far end unsampled.
      const int cap = (k == 0 && v[k] == kFitTopLeftRows) ? 35 : 22;
      const int step = std::max(int(0.05 * p.width), 1);
      const int lo = std::min(e->L, e->R), hi = std::max(e->L, e->R);
      const int top = std::min(e->T, e->B), bottom = std::max(e->T, e->B);
      // A line that meets no document pixel adds nothing and does not advance n, so xs and ys stay
      // filled without gaps.
      for (int l = p.first; l < p.limit && n < cap; l += step) {
        if (p.rows) {
          // Walking inwards from the box edge and stopping at the first document pixel gives the
          // outer outline; holes or print further inside play no part.
          for (int x = p.fromEdge; x >= lo && x <= hi; x += p.dir)
            if (isDoc(a, x, l)) {
              xs[n] = x, ys[n] = l, ++n;
              break;
            }
        } else {
          for (int y = p.fromEdge; y >= top && y <= bottom; y += p.dir)
            if (isDoc(a, l, y)) {
              xs[n] = l, ys[n] = y, ++n;
              break;
            }
        }
      }
    } else if (k == 0 || k == 3) {
      // Without a stretch, fits 0 and 3 still pass the two top-left points on, with n = 0. Fits 1
      // and 2 fall through to the dummies.
      p.start = firstPoint(e, 0), p.end = secondPoint(e, 3);
    }
    // Gives the fit valid addresses when there is no stretch. Whatever is written to the dummies
    // is dropped at the end of the pass.
    if (!p.start.x)
      p.start = EdgePoint{.x = &dummy[0], .y = &dummy[1]}, p.end = EdgePoint{.x = &dummy[2], .y = &dummy[3]};
    // The 35-sample cap of the top-left rows never fills: at most 28 lines fit.
    n = std::min(n, 30);
    // Zero stands both for no fit and for the top-left rows; e->fit[k] tells them apart.
    e->flag_pt[k] = v[k] == kFitNone ? 0 : p.flag;
    MDBG(3, "", "", "\n  [%s:%d]  \n  flag_pt : %d\n", PM_SOURCE_FILE, __LINE__, e->flag_pt[k]);
    if ((nDebugLevel & 3) && (v[k] != kFitNone || k == 0 || k == 3))
      MDBG(3, "", "", "[%s:%d] %s\n", PM_SOURCE_FILE, __LINE__, kStretchNames[e->flag_pt[k]]);
    // Called even when no stretch was chosen, so slope[k] is assigned on each pass and holds no
    // value from an earlier document.
    e->slope[k] = MCDLeastSquare(xs, ys, n, &e->intercept[k], &e->error[k], p.start.x, p.start.y, p.end.x, p.end.y);
  }
}
