// Start-point scan, clockwise 8-neighbour boundary following and the box of
// every accepted area.
#include <algorithm>
#include <cstring>
#include <vector>

#include "multicrop/MCDBoundaryInternal.h"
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
  } else {
    // A document spans more than the smallest document's side both ways, and
    // a trace steps at most one pixel across and one down at a time: around
    // anything that wide it takes twice that side or more. Shorter outlines
    // are specks and the lid's noise; longer ones that are no document (a
    // hole's edge, a line of print) leave by the containment and size filters.
    const double labelDpi = double(resolution_X) / (ScaleRatio_X > 0 ? ScaleRatio_X : 1.0);
    L = int(2 * kMCDSmallestDocumentMm / kMCDMmPerInch * labelDpi);
  }
  if (!white && flag_min_contour == 1) L = 700;
  return L;
}

void mcdTraceAreas(const uint8_t *erosion, long w, long h, int minLength, bool white, uint8_t *label_image,
                   int32_t *contour, McdAreas *areas) {
  const long maxSteps = (w + h) * 12;
  std::memset(label_image, 255, size_t(w) * size_t(h));
  std::memset(contour, 0, sizeof(int32_t) * size_t(maxSteps + 10));
  *areas = McdAreas();
  // Positions outside the image count as background.
  auto doc = [&](long x, long y) { return x >= 0 && y >= 0 && x < w && y < h && erosion[y * w + x] == 255; };
  // On a white lid a trace inside the box of one accepted before it is a light
  // part of that document, not a document: the hole's own edge traced again.
  std::vector<Extent> accepted;
  int label = 1;
  for (long y = 0; y < h; ++y) {
    for (long x = 1; x <= w - 4; ++x) {
      const long start = y * w + x;
      if (erosion[start] != 255 || erosion[start - 1] != 0 || areas->count >= 254 || label_image[start] != 255)
        continue;
      Extent traced{int(x), int(x), int(y), int(y)};
      label_image[start] = uint8_t(label);
      contour[0] = int32_t(start);
      long cx = x, cy = y;
      int back = 0;  // backtrack position as a direction from the current pixel
      long steps = 0;
      bool closed = false;
      while (steps < maxSteps) {
        for (int j = 0; j < 8; ++j) {
          const int k = (back + j) & 7;
          if (!doc(cx + kDx[k], cy + kDy[k])) continue;
          const int prev = (k + 7) & 7;
          const long nx = cx + kDx[k], ny = cy + kDy[k];
          back = directionOf(int(cx + kDx[prev] - nx), int(cy + kDy[prev] - ny));
          cx = nx, cy = ny;
          break;
        }
        ++steps;
        const long idx = cy * w + cx;
        // Entries hold index + 1, so that pixel 0 is told from "already labelled".
        if (label_image[idx] == 255) label_image[idx] = uint8_t(label), contour[steps] = int32_t(idx + 1);
        traced.widen(int(cx), int(cy));
        if (cx == x && cy == y) {
          closed = true;
          break;
        }
      }
      const bool inner =
          white && std::any_of(accepted.begin(), accepted.end(), [&](const Extent &e) { return e.holds(traced); });
      if (closed && steps > minLength && steps < maxSteps && !inner) {
        areas->label[areas->count] = label;
        areas->start_x[areas->count] = int(x);
        areas->start_y[areas->count] = int(y);
        ++areas->count;
        ++label;
        if (white) accepted.push_back(traced);
      } else {
        label_image[start] = 255;
        for (long s = 1; s <= steps; ++s)
          if (contour[s] != 0) label_image[contour[s] - 1] = 255;
      }
      std::memset(contour, 0, sizeof(int32_t) * size_t(steps + 1));
    }
  }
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
