// Start-point scan, clockwise 8-neighbour boundary following and the box of
// every accepted area.
#include <algorithm>
#include <cstring>
#include <vector>

#include "multicrop/MCDBoundaryInternal.h"
#include "multicrop/MCDLog.h"
#include "multicrop/MCDPipeline.h"
#include "multicrop/MCDUnits.h"

namespace {

// Neighbours clockwise from the left one (y grows downward).
constexpr int kDx[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

int directionOf(int dx, int dy) {
  for (int k = 0; k < 8; ++k)
    if (kDx[k] == dx && kDy[k] == dy) return k;
  return 0;
}

struct Extent {
  int left = 0, right = 0, top = 0, bottom = 0;  // inclusive box of an area, label pixels
  void widen(int x, int y) {
    left = std::min(left, x), right = std::max(right, x);
    top = std::min(top, y), bottom = std::max(bottom, y);
  }
  bool holds(const Extent &e) const { return e.left >= left && e.right <= right && e.top >= top && e.bottom <= bottom; }
};

}  // namespace

int mcdMinContourLength(int IsSingleDoc, int option, int backgroundColor, uint16_t resolution_X,
                        double ScaleRatio_X, int flag_min_contour, bool white) {
  int L;
  if (IsSingleDoc == 1) {
    L = (option == 20 && backgroundColor >= 200) ? 15 : 30;
  } else if (white) {
    // The white lid hides a light paper: a short outline there is its print
    // or its picture as often as a dark paper's edge (a stamp's picture inside
    // its white rim). The glass rule frames such marks with the margin; traced,
    // their frame would keep to the picture and cut the rim.
    L = ScaleRatio_X == 1.0 ? 5 * int(resolution_X) : 500;
  } else {
    // A document spans more than the smallest document's side both ways, and
    // a trace steps at most one pixel across and one down at a time: around
    // anything that wide it takes twice that side or more. Shorter outlines
    // are specks and the lid's noise; longer ones that are no document (a
    // line of print) leave by the containment and size filters.
    const double labelDpi = double(resolution_X) / (ScaleRatio_X > 0 ? ScaleRatio_X : 1.0);
    L = int(2 * kMCDSmallestDocumentMm / kMCDMmPerInch * labelDpi);
  }
  if (!white && flag_min_contour == 1) L = 700;
  return L;
}

namespace {

// One clockwise 8-neighbour trace from a start point back to it: its steps,
// whether it closed within maxSteps, and its extent. visit(idx) sees every
// pixel stepped on after the start.
struct Outline {
  int x = 0, y = 0;  // start point, label pixels
  long steps = 0;
  bool closed = false;
  Extent extent;
};

template <class Visit>
Outline traceOutline(const uint8_t *erosion, long w, long h, long x, long y, long maxSteps, Visit visit) {
  // Positions outside the image count as background.
  auto doc = [&](long px, long py) { return px >= 0 && py >= 0 && px < w && py < h && erosion[py * w + px] == 255; };
  Outline o{.x = int(x), .y = int(y), .steps = 0, .closed = false, .extent = {int(x), int(x), int(y), int(y)}};
  long cx = x, cy = y;
  int back = 0;  // backtrack position as a direction from the current pixel
  while (o.steps < maxSteps) {
    for (int j = 0; j < 8; ++j) {
      const int k = (back + j) & 7;
      if (!doc(cx + kDx[k], cy + kDy[k])) continue;
      const int prev = (k + 7) & 7;
      const long nx = cx + kDx[k], ny = cy + kDy[k];
      back = directionOf(int(cx + kDx[prev] - nx), int(cy + kDy[prev] - ny));
      cx = nx, cy = ny;
      break;
    }
    ++o.steps;
    visit(cy * w + cx, o.steps);
    o.extent.widen(int(cx), int(cy));
    if (cx == x && cy == y) {
      o.closed = true;
      break;
    }
  }
  return o;
}

// Labels of accepted outlines run from 1 to this; 255 marks no outline.
constexpr int kMostAreas = 254;
// Marks, while the scan runs, an outline found inside an accepted box: its
// other start points (one on every row of a hole) are not traced again.
constexpr uint8_t kInnerOutline = 0;

}  // namespace

long mcdTraceAreas(const uint8_t *erosion, long w, long h, int minLength, uint8_t *label_image, int32_t *contour,
                   McdAreas *areas) {
  const long maxSteps = (w + h) * 12;
  std::memset(label_image, 255, size_t(w) * size_t(h));
  std::memset(contour, 0, sizeof(int32_t) * size_t(maxSteps + 10));
  *areas = McdAreas();
  // A trace inside the box of one accepted before it is a part of that
  // document, not a document: a hole's own edge, print on a paper, traced
  // again (the containment pass would drop it, and its label would read as a
  // neighbour beside the document's sides). Every accepted outline is kept
  // here; past kMostAreas they share the last label until the longest are
  // chosen below.
  std::vector<Outline> accepted;
  long stepsTraced = 0;
  bool innerMarked = false;
  for (long y = 0; y < h; ++y) {
    for (long x = 1; x <= w - 4; ++x) {
      const long start = y * w + x;
      if (erosion[start] != 255 || erosion[start - 1] != 0 || label_image[start] != 255) continue;
      const uint8_t label = uint8_t(std::min(int(accepted.size()) + 1, kMostAreas));
      label_image[start] = label;
      contour[0] = int32_t(start);
      // Entries hold index + 1, so that pixel 0 is told from "already labelled".
      const Outline o = traceOutline(erosion, w, h, x, y, maxSteps, [&](long idx, long step) {
        if (label_image[idx] == 255) label_image[idx] = label, contour[step] = int32_t(idx + 1);
      });
      stepsTraced += o.steps;
      const auto inner = [&] {
        return std::any_of(accepted.begin(), accepted.end(),
                           [&](const Outline &e) { return e.extent.holds(o.extent); });
      };
      const bool kept = o.closed && o.steps > minLength && o.steps < maxSteps;
      if (kept && !inner()) {
        accepted.push_back(o);
      } else {
        const uint8_t mark = kept ? kInnerOutline : 255;
        innerMarked = innerMarked || kept;
        label_image[start] = mark;
        for (long s = 1; s <= o.steps; ++s)
          if (contour[s] != 0) label_image[contour[s] - 1] = mark;
      }
      std::memset(contour, 0, sizeof(int32_t) * size_t(o.steps + 1));
    }
  }
  if (innerMarked) std::replace(label_image, label_image + w * h, kInnerOutline, uint8_t(255));
  if (int(accepted.size()) > kMostAreas) {
    // More outlines than labels (print on a paper the lid hides):
    // the longest are kept, so that no document is lost to a line of print
    // traced before it; they are traced again in their order, labelled anew.
    MDBG(1, "", "", "\n[%s:%d] %d outlines traced, the %d longest kept as documents\n", PM_SOURCE_FILE, __LINE__,
         int(accepted.size()), kMostAreas);
    std::vector<size_t> order(accepted.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return accepted[a].steps > accepted[b].steps; });
    order.resize(size_t(kMostAreas));
    std::sort(order.begin(), order.end());
    std::vector<Outline> kept;
    for (size_t i : order) kept.push_back(accepted[i]);
    accepted.swap(kept);
    std::memset(label_image, 255, size_t(w) * size_t(h));
    for (size_t i = 0; i < accepted.size(); ++i) {
      const uint8_t label = uint8_t(i + 1);
      const Outline &o = accepted[i];
      label_image[long(o.y) * w + o.x] = label;
      traceOutline(erosion, w, h, o.x, o.y, maxSteps, [&](long idx, long) {
        if (label_image[idx] == 255) label_image[idx] = label;
      });
    }
  }
  for (const Outline &o : accepted) {
    areas->label[areas->count] = areas->count + 1;
    areas->start_x[areas->count] = o.x;
    areas->start_y[areas->count] = o.y;
    ++areas->count;
  }
  return stepsTraced;
}

void mcdAreaBoxes(uint8_t *label_image, long w, long h, const McdAreas &areas, int *min_x, int *min_y, int *max_x,
                  int *max_y, int *flag2) {
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x) {
      uint8_t &v = label_image[y * w + x];
      if (v == 255) continue;
      int k = 0;
      while (k < areas.count && areas.label[k] != v) ++k;
      if (k == areas.count) {
        v = 255;
        continue;
      }
      if (flag2[k] == 0 && (k == 0 || flag2[k - 1] == 1)) {
        min_x[k] = max_x[k] = areas.start_x[k];
        min_y[k] = max_y[k] = areas.start_y[k];
        flag2[k] = 1;
      } else {
        max_x[k] = std::max(max_x[k], int(x)), max_y[k] = std::max(max_y[k], int(y));
        min_x[k] = std::min(min_x[k], int(x)), min_y[k] = std::min(min_y[k], int(y));
      }
    }
}
