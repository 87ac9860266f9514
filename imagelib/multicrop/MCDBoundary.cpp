// Boundary following on black and white beds: trace the documents of a closed
// mark image, filter their boxes, have each measured by the edge partition,
// merge halves of one document and hand the lists to the pipeline. One
// implementation serves both beds through the switches in Bed.
#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdlib>

#include "core/PMMemory.h"
#include "multicrop/MCDBoundaryInternal.h"
#include "multicrop/MCDDetect.h"
#include "multicrop/MCDGapLid.h"
#include "multicrop/MCDLog.h"
#include "multicrop/MCDPipeline.h"
#include "multicrop/MCDUnits.h"

namespace {

struct Bed {
  bool white;        // white-lid boundary following
  const char *name;  // the function's name in the log
};

// mm as pixels at res dpi, truncated where whole numbers are compared.
inline int mmPx(int res, double mm) { return int(res * mm / kMCDMmPerInch); }
inline double mmPxD(int res, double mm) { return res * mm / kMCDMmPerInch; }


using Lists = McdLists;

template <typename T>
bool allocList(T **p, long count) {
  if (*p) return true;  // the caller's list is used as it is
  *p = static_cast<T *>(AllocateMemory64(nullptr, uint64_t(std::max(count, 1L)) * sizeof(T), PM_ALLOC_ZERO));
  return *p != nullptr;
}

void logLists(const Lists &l) {
  if ((nDebugLevel & PM_DBG_LEVEL_MASK) <= 1) return;
  for (int i = 0; i < l.n; ++i)
    MDBG(2, "", "\t",
         "\n [%s:%d] \n *(*str_x+%d): %d\n *(*str_y+%d): %d\n *(*end_x+%d): %d\n *(*end_y+%d): %d\n *(*min_x+%d): "
         "%d\n *(*min_y+%d): %d\n *(*max_x+%d): %d\n *(*max_y+%d): %d\n *(*theta+%d): %f\n",
         PM_SOURCE_FILE, __LINE__, i, (*l.str_x)[i], i, (*l.str_y)[i], i, (*l.end_x)[i], i, (*l.end_y)[i], i,
         (*l.min_x)[i], i, (*l.min_y)[i], i, (*l.max_x)[i], i, (*l.max_y)[i], i, (*l.theta)[i]);
}

// Two aligned documents a and b: their start and end along the axis in which
// they lie one after the other (x side by side, y stacked) and across it, pixels.
struct AlignedPair {
  int alongStartA, alongEndA, alongStartB, alongEndB;      // along the axis, pixels
  int acrossStartA, acrossEndA, acrossStartB, acrossEndB;  // across it, pixels
};

// Rules of two aligned documents. Resolutions in dpi along and across; gap
// in pixels along. lidBetween: the strip between them shows the lid all along
// (two documents laid close), so nearness alone does not join them.
bool belongTogether(const AlignedPair &p, int res0, int res1, int gap0, bool lidBetween) {
  const int ha = std::abs(p.acrossEndA - p.acrossStartA), hb = std::abs(p.acrossEndB - p.acrossStartB);
  const int wa = std::abs(p.alongEndA - p.alongStartA), wb = std::abs(p.alongEndB - p.alongStartB);
  const bool bFirst = p.alongStartB < p.alongStartA;
  const int sL = bFirst ? p.alongStartB : p.alongStartA, eL = bFirst ? p.alongEndB : p.alongEndA,
            sR = bFirst ? p.alongStartA : p.alongStartB, eR = bFirst ? p.alongEndA : p.alongEndB;
  const double W = std::abs(eR - sL), gap = std::abs(sR - eL), H = std::max(ha, hb);
  const double ratio = std::max(W, H) / std::min(W, H);
  if (!lidBetween && (std::abs(p.alongEndA - p.alongStartB) < gap0 || std::abs(p.alongEndB - p.alongStartA) < gap0))
    return true;
  auto within = [](double v, int res, double lo, double hi) { return v > mmPxD(res, lo) && v < mmPxD(res, hi); };
  // Two halves of an ID card cut apart by marking (a stripe and the rest).
  if (within(ha, res1, 82, 88) && within(hb, res1, 82, 88) && within(gap, res0, 9.5, 15.5) &&
      ((within(wa, res0, 2, 8) && within(wb, res0, 33.5, 39.5)) ||
       (within(wb, res0, 2, 8) && within(wa, res0, 33.5, 39.5))))
    return true;
  return ratio > 1.3 && ratio < 1.75 &&
         ((within(W, res0, 78, 102) && within(H, res1, 46, 65)) ||
          (within(W, res0, 46, 65) && within(H, res1, 78, 102)));
}

void rotatePoint(int *x, int *y, double d) {
  const double c = std::cos(d), s = std::sin(d);
  const double px = *x, py = *y;
  *x = int(px * c + py * s), *y = int(-px * s + py * c);
}

int smallestCorner(const double *px, const double *py, int first, int count) {
  int best = first;
  for (int k = first + 1; k < first + count; ++k)
    if (int(px[k] + py[k]) < int(px[best] + py[best])) best = k;
  return best;
}

void mergeInto(Lists &l, int a, int b) {
  int *sx = *l.str_x, *sy = *l.str_y, *ex = *l.end_x, *ey = *l.end_y;
  int *nx = *l.min_x, *ny = *l.min_y, *xx = *l.max_x, *xy = *l.max_y;
  double *th = *l.theta, *px = *l.point_x, *py = *l.point_y;
  const double d = th[a] - th[b];
  if (th[a] != 0) {
    rotatePoint(&sx[b], &sy[b], d), rotatePoint(&ex[b], &ey[b], d);
    rotatePoint(&nx[a], &ny[a], d), rotatePoint(&xx[a], &xy[a], d);
  } else {
    rotatePoint(&sx[a], &sy[a], -d), rotatePoint(&ex[a], &ey[a], -d);
    rotatePoint(&nx[a], &ny[a], -d), rotatePoint(&xx[a], &xy[a], -d);
    th[a] = th[b];
  }
  sx[a] = std::min(sx[a], sx[b]), sy[a] = std::min(sy[a], sy[b]);
  nx[a] = std::min(nx[a], nx[b]), ny[a] = std::min(ny[a], ny[b]);
  ex[a] = std::max(ex[a], ex[b]), ey[a] = std::max(ey[a], ey[b]);
  xx[a] = std::max(xx[a], xx[b]), xy[a] = std::max(xy[a], xy[b]);
  double cx[8], cy[8];
  for (int k = 0; k < 4; ++k) cx[k] = px[4 * b + k], cy[k] = py[4 * b + k];
  for (int k = 0; k < 4; ++k) cx[4 + k] = px[4 * a + k], cy[4 + k] = py[4 * a + k];
  const int best = smallestCorner(cx, cy, 0, 8);
  px[4 * a] = cx[best], py[4 * a] = cy[best];
  l.removeDoc(b);
}

// Whether the strip between aligned documents a and b shows the lid all
// along their facing sides; always false without a gray lid's page.
// stacked: b above or below a, else beside it.
bool lidBetween(const Lists &l, const MCDGapPage *page, int a, int b, bool stacked) {
  if (!page) return false;
  const int *sx = *l.str_x, *sy = *l.str_y, *ex = *l.end_x, *ey = *l.end_y;
  const int *s0 = stacked ? sy : sx, *e0 = stacked ? ey : ex;  // across the facing sides
  const int *s1 = stacked ? sx : sy, *e1 = stacked ? ex : ey;  // along them
  const int first = s0[a] <= s0[b] ? a : b, second = first == a ? b : a;
  const MCDGapStrip strip{.alongU = !stacked,
                          .sideA = double(e0[first]),
                          .sideB = double(s0[second]),
                          .along0 = double(std::max(s1[a], s1[b])),
                          .along1 = double(std::min(e1[a], e1[b])),
                          .angle = ((*l.theta)[a] + (*l.theta)[b]) / 2};
  return MCDGapShowsLid(*page, strip);
}

void sameDocumentMerge(Lists &l, double between_mm, int resX, int resY, const MCDGapPage *page) {
  const double G = between_mm >= 1.1 ? between_mm - 1.1 : between_mm;
  const int tX = mmPx(resX, 4) + 1, tY = mmPx(resY, 4) + 1;
  const int gX = mmPx(resX, G), gY = mmPx(resY, G);
  int before;
  do {
    before = l.n;
    for (int b = 1; b < l.n; ++b)
      for (int a = 0; a < b; ++a) {
        const int *sx = *l.str_x, *sy = *l.str_y, *ex = *l.end_x, *ey = *l.end_y;
        const bool sameAngle = std::fabs((*l.theta)[a] - (*l.theta)[b]) < 0.022;
        bool merge = false;
        if (std::abs(sx[a] - sx[b]) <= tX && std::abs(ex[a] - ex[b]) <= tX && sameAngle)
          merge = belongTogether(AlignedPair{.alongStartA = sy[a],
                                             .alongEndA = ey[a],
                                             .alongStartB = sy[b],
                                             .alongEndB = ey[b],
                                             .acrossStartA = sx[a],
                                             .acrossEndA = ex[a],
                                             .acrossStartB = sx[b],
                                             .acrossEndB = ex[b]},
                                 resY, resX, gY, lidBetween(l, page, a, b, true));
        else if (std::abs(sy[a] - sy[b]) <= tY && std::abs(ey[a] - ey[b]) <= tY && sameAngle)
          merge = belongTogether(AlignedPair{.alongStartA = sx[a],
                                             .alongEndA = ex[a],
                                             .alongStartB = sx[b],
                                             .alongEndB = ex[b],
                                             .acrossStartA = sy[a],
                                             .acrossEndA = ey[a],
                                             .acrossStartB = sy[b],
                                             .acrossEndB = ey[b]},
                                 resX, resY, gX, lidBetween(l, page, a, b, false));
        if (merge) mergeInto(l, a, b), --b;
      }
  } while (l.n != before && l.n >= 2);
}

// Card-shaped box of the ID-card speck filter; k = 2 doubles the upper limits on white beds.
bool cardShaped(int dx, int dy, int k) {
  const int P = 2 * (std::abs(dx) + std::abs(dy)), lim = k == 1 ? 432 : 865;
  const int adx = std::abs(dx), ady = std::abs(dy);
  return P < 1614 * k && dx >= -lim && dx <= lim && dy >= -lim && dy <= lim && P > 976 && adx > 181 &&
         (ady > 307 || (adx > 307 && ady > 181));
}

// Containment pass over boxes read through box(i) = {x0, y0, x1, y1}: of a box
// inside another (one pixel of slack) the inner one goes, of two equal ones
// the later; after a removal index i is compared again from j = 0.
template <class Box, class Remove>
void dropContained(McdLists &l, Box box, Remove remove) {
  for (int i = 1; i < l.n;) {
    bool removed = false;
    for (int j = 0; j < i; ++j) {
      const auto bi = box(i), bj = box(j);
      if (mcdBoxInside(bi[0], bi[1], bi[2], bi[3], bj[0], bj[1], bj[2], bj[3])) {
        remove(i), removed = true;
        break;
      }
      if (mcdBoxInside(bj[0], bj[1], bj[2], bj[3], bi[0], bi[1], bi[2], bi[3])) {
        remove(j), removed = true;
        break;
      }
    }
    if (!removed) ++i;
  }
}

// Specks of 26 pixels or less go when a card-shaped box is among the boxes;
// a white bed doubles the card's upper limits.
void dropSpecksBesideCard(Lists &l, bool white) {
  bool card = false;
  for (int i = 0; i < l.n && !card; ++i)
    card = cardShaped((*l.max_x)[i] - (*l.min_x)[i], (*l.max_y)[i] - (*l.min_y)[i], white ? 2 : 1);
  if (card)
    for (int i = 0; i < l.n;) {
      if (std::abs((*l.max_x)[i] - (*l.min_x)[i]) <= 26 && std::abs((*l.max_y)[i] - (*l.min_y)[i]) <= 26)
        l.removeBox(i);
      else ++i;
    }
}

// One document a page: the union of every box, or on an ID card the card's
// box from the boxes that stay card-sized.
void keepOneDocument(Lists &l, int IsIDCard, bool white) {
  int *nx = *l.min_x, *ny = *l.min_y, *xx = *l.max_x, *xy = *l.max_y;
  if (IsIDCard == 0) {
    for (int i = 1; i < l.n; ++i)
      nx[0] = std::min(nx[0], nx[i]), ny[0] = std::min(ny[0], ny[i]), xx[0] = std::max(xx[0], xx[i]),
      xy[0] = std::max(xy[0], xy[i]);
    l.n = std::min(l.n, 1);
  } else if (l.n > 1) {
    const int lim = white ? 866 : 433;
    for (int i = 0; i < l.n;) {
      if (std::abs(xx[i] - nx[i]) > lim || std::abs(xy[i] - ny[i]) > lim) l.removeBox(i);
      else ++i;
    }
    if (l.n > 1) {
      auto P = [](int x0, int y0, int x1, int y1) { return 2 * (std::abs(x1 - x0) + std::abs(y1 - y0)); };
      const int kFirst = P(nx[0], ny[0], xx[0], xy[0]) > 1614 * (white ? 2 : 1) ? 1 : 0;
      int K[4] = {nx[kFirst], ny[kFirst], xx[kFirst], xy[kFirst]};
      const int Pk = P(K[0], K[1], K[2], K[3]);
      for (int k = kFirst; k < l.n; ++k) {
        const int U[4] = {std::min(K[0], nx[k]), std::min(K[1], ny[k]), std::max(K[2], xx[k]), std::max(K[3], xy[k])};
        if (P(U[0], U[1], U[2], U[3]) < (white ? 3229 : 1615)) std::copy(U, U + 4, K);
        else if (P(nx[k], ny[k], xx[k], xy[k]) > Pk) K[0] = nx[k], K[1] = ny[k], K[2] = xx[k], K[3] = xy[k];
      }
      nx[0] = K[0], ny[0] = K[1], xx[0] = K[2], xy[0] = K[3];
      l.n = 1;
    }
  }
}

// The edge partition's call for document i of the boundary's lists; at600 when
// the raw page is the white lid's 600-dpi page.
MCDEdgeRequest edgeRequestOf(const MCDBoundaryRequest &r, int i, uint8_t docMode, bool at600) {
  const uint16_t resX = uint16_t(r.raw.resolution_X), resY = uint16_t(r.raw.resolution_Y);
  return MCDEdgeRequest{
      .labels = {.image = r.labels.label_image,
                 .width = r.labels.label_width,
                 .height = r.labels.label_height,
                 .area_color = *r.lists.area_color},
      .area = r.area,
      .raw = {.image = r.raw.raw_image,
              .width = r.raw.raw_width,
              .height = r.raw.raw_height,
              .resolution_X = uint16_t(at600 ? 600 : resX),
              .resolution_Y = uint16_t(at600 ? 600 : resY)},
      .serial_num = i,
      .box = {.max_x = *r.lists.max_x, .max_y = *r.lists.max_y, .min_x = *r.lists.min_x, .min_y = *r.lists.min_y},
      .crop = {.str_x = *r.lists.str_x, .str_y = *r.lists.str_y, .end_x = *r.lists.end_x, .end_y = *r.lists.end_y},
      .shape = {.theta_final = *r.lists.theta,
                .point_x = *r.lists.point_x,
                .point_y = *r.lists.point_y,
                .slope = *r.lists.slope,
                .intercept = *r.lists.intercept},
      .run = {.option = r.run.option,
              .background_in = uint8_t(r.run.background_in),
              .flag_doc_mode = docMode,
              .IsIDCard = r.run.IsIDCard,
              .flag_min_contour = r.run.flag_min_contour},
      .marking = {.mark_mode = r.marking.mark_mode,
                  .background_level = r.marking.background_level,
                  .backgroundColor = r.run.pNi ? r.run.pNi->InImage.BackgroundColor : 0,
                  .Diff_gradient_upper = r.marking.Diff_gradient_upper,
                  .Diff_gradient = r.marking.Diff_gradient}};
}

// Objects lying wholly in the 7 mm border strip whose middle row and column
// are dark on the scaled page are the bed's, not documents.
void dropDarkStripObjects(Lists &l, const MCDBoundaryRequest &r, uint16_t resX, uint16_t resY) {
  const int mX = int(resX * 7 / kMCDMmPerInch / r.area.ScaleRatio_X);
  const int mY = int(resY * 7 / kMCDMmPerInch / r.area.ScaleRatio_Y);
  // Positions outside the scaled page count as not dark.
  auto dark = [&](long x, long y) {
    const long sx = x - 1 + long(r.area.left_reduce), sy = y - 1 + long(r.area.up_reduce);
    if (!r.scaled.scale_image || sx < 0 || sy < 0 || sx >= r.scaled.scale_Width ||
        (r.scaled.scale_Height > 0 && sy >= r.scaled.scale_Height))
      return false;
    return r.scaled.scale_image[sy * r.scaled.scale_Width + sx] <= 40;
  };
  for (int i = 0; i < l.n;) {
    const int x0 = (*r.lists.min_x)[i], x1 = (*r.lists.max_x)[i], y0 = (*r.lists.min_y)[i], y1 = (*r.lists.max_y)[i];
    const bool inStrip =
        (x0 < mX && x1 < mX) || (x0 > r.labels.label_width - 1 - mX && x1 > r.labels.label_width - 1 - mX) ||
        (y0 < mY && y1 < mY) || (y0 > r.labels.label_height - 1 - mY && y1 > r.labels.label_height - 1 - mY);
    bool remove = false;
    if (inStrip) {
      const int row = (y0 + y1) / 2, c = (x0 + x1) / 2;
      bool rowDark = true, colDark = true;
      for (int x = x0; x < x1 && rowDark; ++x) rowDark = dark(x, row);
      for (int y = y0; y < y1 && colDark; ++y) colDark = dark(c, y);
      remove = rowDark && colDark;
    }
    if (remove) l.removeBox(i);
    else ++i;
  }
}

// The caller's crop adjustments (working pixels, on every lid), held inside
// the rotated raw page.
void adjustCrops(Lists &l, const MCDBoundaryRequest &r, uint16_t resX, uint16_t resY) {
  if (!r.adjust.AdjCrop_Top && !r.adjust.AdjCrop_Bottom && !r.adjust.AdjCrop_Left && !r.adjust.AdjCrop_Right) return;
  for (int i = 0; i < l.n; ++i) {
    const int x0 = (*r.lists.str_x)[i] - r.adjust.AdjCrop_Left, x1 = (*r.lists.end_x)[i] + r.adjust.AdjCrop_Right;
    if (x1 - x0 <= mmPx(resX, kMCDSmallestDocumentMm)) continue;
    const int y0 = (*r.lists.str_y)[i] - r.adjust.AdjCrop_Top, y1 = (*r.lists.end_y)[i] + r.adjust.AdjCrop_Bottom;
    if (y1 - y0 <= mmPx(resY, kMCDSmallestDocumentMm)) continue;
    const double c = std::cos((*r.lists.theta)[i]), s = std::sin((*r.lists.theta)[i]);
    const double W = double(r.raw.raw_width), H = double(r.raw.raw_height);
    const int xs[4] = {0, int(W * c), int(W * c + H * s), int(H * s)};
    const int ys[4] = {0, int(-W * s), int(H * c - W * s), int(H * c)};
    const int xlo = *std::min_element(xs, xs + 4), xhi = *std::max_element(xs, xs + 4);
    const int ylo = *std::min_element(ys, ys + 4), yhi = *std::max_element(ys, ys + 4);
    (*r.lists.str_x)[i] = std::clamp(x0, xlo, std::max(xlo, xhi)),
    (*r.lists.end_x)[i] = std::clamp(x1, xlo, std::max(xlo, xhi));
    (*r.lists.str_y)[i] = std::clamp(y0, ylo, std::max(ylo, yhi)),
    (*r.lists.end_y)[i] = std::clamp(y1, ylo, std::max(ylo, yhi));
  }
}

// A change of the caller's memory count raises its peak with it.
void notePeakMemory(const MCDBoundaryRequest &r) {
  if (r.memory.max_memory_size && *r.memory.max_memory_size < *r.memory.memory_size)
    *r.memory.max_memory_size = *r.memory.memory_size;
}

// Steps 1-5: the documents' boundaries traced in the closed mark image and
// labelled; 0, or the code to fail with.
int traceDocuments(const Bed &bed, const MCDBoundaryRequest &r, McdAreas *areas) {
  const int bgColor = r.run.pNi ? r.run.pNi->InImage.BackgroundColor : 0;
  const int minLength = mcdMinContourLength(r.run.IsSingleDoc, r.run.option, bgColor, uint16_t(r.raw.resolution_X),
                                            r.area.ScaleRatio_X, r.run.flag_min_contour, bed.white);
  const uint64_t contourBytes = (uint64_t(r.labels.label_width) + uint64_t(r.labels.label_height)) * 12 * 4 + 40;
  int32_t *contour = static_cast<int32_t *>(AllocateMemory64(nullptr, contourBytes, PM_ALLOC_ZERO));
  if (!contour) return 2;
  if (r.memory.memory_size) {
    *r.memory.memory_size += contourBytes;
    notePeakMemory(r);
  }
  mcdTraceAreas(r.labels.Erosion_image, r.labels.label_width, r.labels.label_height, minLength, r.labels.label_image,
                contour, areas);
  MCDReleaseBuffer(&contour);
  MDBG(2, "", "\t", "\n [%s:%d] \n (*r.lists.area_num): %d\n", PM_SOURCE_FILE, __LINE__, areas->count);
  if ((nDebugLevel & PM_DBG_LEVEL_MASK) > 1)
    for (int i = 0; i < areas->count; ++i)
      MDBG(2, "", "\t", "\n [%s:%d] \n start_point_x: %d\n start_point_y: %d\n", PM_SOURCE_FILE, __LINE__,
           areas->start_x[i], areas->start_y[i]);
  if (areas->count == 0) {
    MDBG(2, "", "\t", "\n [%s:%d] \n %s \n ", PM_SOURCE_FILE, __LINE__, "Didn't find out any doc!:");
    return 1;
  }
  return 0;
}

// Steps 6-7: each area's colour and box; false when memory runs out.
bool boxDocuments(Lists &l, const MCDBoundaryRequest &r, const McdAreas &areas) {
  if (!allocList(r.lists.area_color, l.n) || !allocList(r.lists.max_x, l.n) || !allocList(r.lists.max_y, l.n) ||
      !allocList(r.lists.min_x, l.n) || !allocList(r.lists.min_y, l.n) || !allocList(&l.flag2, l.n))
    return false;
  std::copy(areas.label, areas.label + l.n, *r.lists.area_color);
  for (int *p : {*r.lists.max_x, *r.lists.max_y, *r.lists.min_x, *r.lists.min_y, l.flag2}) std::fill(p, p + l.n, 0);
  mcdAreaBoxes(r.labels.label_image, r.labels.label_width, r.labels.label_height, areas, *r.lists.min_x, *r.lists.min_y,
               *r.lists.max_x, *r.lists.max_y, l.flag2);
  if ((nDebugLevel & PM_DBG_LEVEL_MASK) > 1)
    for (int i = 0; i < l.n; ++i)
      MDBG(2, "", "\t",
           "\n [%s:%d] \n flag2: %d\n r.lists.min_x: %d\n r.lists.min_y: %d\n r.lists.max_x: %d\n r.lists.max_y: %d\n",
           PM_SOURCE_FILE, __LINE__, l.flag2[i], (*r.lists.min_x)[i], (*r.lists.min_y)[i], (*r.lists.max_x)[i],
           (*r.lists.max_y)[i]);
  return true;
}

// Step 9: the lists the edge partition fills, four entries a document for
// the sides and corners.
bool allocResultLists(const Lists &l, const MCDBoundaryRequest &r) {
  return allocList(r.lists.theta, l.n) && allocList(r.lists.slope, 4L * l.n) &&
         allocList(r.lists.intercept, 4L * l.n) && allocList(r.lists.point_x, 4L * l.n) &&
         allocList(r.lists.point_y, 4L * l.n) && allocList(r.lists.str_x, l.n) && allocList(r.lists.str_y, l.n) &&
         allocList(r.lists.end_x, l.n) && allocList(r.lists.end_y, l.n);
}

// Step 13: every document measured on the raw page; its corner nearest the
// origin first, on whole pixels.
void measureDocuments(const Lists &l, const Bed &bed, const MCDBoundaryRequest &r, uint8_t docMode) {
  const bool at600 = bed.white && r.scaling.IsWhiteBackground == 1;
  for (int i = 0; i < l.n; ++i) {
    MCDDetectEdgePartition(edgeRequestOf(r, i, docMode, at600));
    double *px = *r.lists.point_x + 4 * i, *py = *r.lists.point_y + 4 * i;
    const int c = smallestCorner(px, py, 0, 4);
    std::swap(px[0], px[c]), std::swap(py[0], py[c]);
    px[0] = std::trunc(px[0]), py[0] = std::trunc(py[0]);
  }
}

// Step 18: nothing of 10 mm or less.
void dropSmallCrops(Lists &l, const MCDBoundaryRequest &r, uint16_t resX, uint16_t resY) {
  for (int i = 0; i < l.n;) {
    if ((*r.lists.end_x)[i] - (*r.lists.str_x)[i] <= mmPx(resX, kMCDSmallestDocumentMm) ||
        (*r.lists.end_y)[i] - (*r.lists.str_y)[i] <= mmPx(resY, kMCDSmallestDocumentMm))
      l.removeDoc(i);
    else ++i;
  }
}

// Step 19: boxes inside the raw page.
void clampBoxesToPage(const Lists &l, const MCDBoundaryRequest &r) {
  int *nx = *r.lists.min_x, *ny = *r.lists.min_y, *xx = *r.lists.max_x, *xy = *r.lists.max_y;
  const int n = l.n;
#pragma omp parallel for schedule(static) if (n > 64)
  for (int i = 0; i < n; ++i) {
    if (nx[i] < 0) nx[i] = 0;
    if (ny[i] < 0) ny[i] = 0;
    if (xx[i] >= r.raw.raw_width) xx[i] = int(r.raw.raw_width - 1);
    if (xy[i] >= r.raw.raw_height) xy[i] = int(r.raw.raw_height - 1);
  }
}

// Steps 10-19 on the boxed documents: filters, measurement, merges and the
// caller's adjustments.
void filterAndMeasure(Lists &l, const Bed &bed, const MCDBoundaryRequest &r) {
  const int bgColor = r.run.pNi ? r.run.pNi->InImage.BackgroundColor : 0;
  const uint16_t resX = uint16_t(r.raw.resolution_X), resY = uint16_t(r.raw.resolution_Y);
  // 10: dark objects in the 7 mm border strip.
  dropDarkStripObjects(l, r, resX, resY);
  // 11: specks beside an ID card on a dark bed.
  if (r.run.option == 20 && bgColor < 200) dropSpecksBesideCard(l, bed.white);
  // 12: one document per page.
  if (r.run.IsSingleDoc != 0) keepOneDocument(l, r.run.IsIDCard, bed.white);
  const uint8_t docMode = r.run.IsSingleDoc == 0 ? (l.n == 1 ? 2 : 0) : r.run.IsSingleDoc;
  measureDocuments(l, bed, r, docMode);
  // 14: failed measurements.
  mcdDropFailedDocs(l);
  // 15: pieces of one document.
  if (r.run.between_two_doc_dist_mm != 0 && l.n > 1) {
    // On a gray lid the strip between two close documents can be read: where
    // it is lid all along, they stay two. The strip is read in millimetres
    // one way only, so a page finer down than across merges as before.
    const bool grayLid = bgColor != 0 && !MCDIsLightBed(bgColor) && !bed.white && resX == resY;
    const MCDGapPage page{.gray = r.raw.raw_image,
                          .width = r.raw.raw_width,
                          .height = r.raw.raw_height,
                          .resolution = resX,
                          .lidLevel = r.marking.background_level};
    sameDocumentMerge(l, r.run.between_two_doc_dist_mm, resX, resY, grayLid ? &page : nullptr);
  }
  // 16: crop boxes inside others.
  MDBG(2, "", "\t", "\n [%s:%d] \n %s \n", PM_SOURCE_FILE, __LINE__, "Find doc. that may be the same one! :");
  logLists(l);
  mcdDropContainedCropBoxes(l);
  MDBG(2, "", "\t", "\n [%s:%d] \n %s \n", PM_SOURCE_FILE, __LINE__, "Find doc cantain to another 2 :");
  logLists(l);
  // 17: crop adjustments, held inside the rotated raw page.
  adjustCrops(l, r, resX, resY);
  dropSmallCrops(l, r, resX, resY);
  clampBoxesToPage(l, r);
}

int boundaryFollowing(const Bed &bed, const MCDBoundaryRequest &r) {
  const char *fn = bed.name;
  uint64_t t0 = 0, t1 = 0;
  // Progress marks go to the log: front-ends write image data to standard output.
  MDBG(2, "", "\t", "\n[%s]\n", "Boundary in");
  MGetTickCount(&t0);
  MDBG(2, "", "\t", "\n =>In %s <MCDBFA> \n [%s:%d]  \n", fn, PM_SOURCE_FILE, __LINE__);
  Lists l{.max_x = r.lists.max_x,
          .max_y = r.lists.max_y,
          .min_x = r.lists.min_x,
          .min_y = r.lists.min_y,
          .area_color = r.lists.area_color,
          .theta = r.lists.theta,
          .slope = r.lists.slope,
          .intercept = r.lists.intercept,
          .point_x = r.lists.point_x,
          .point_y = r.lists.point_y,
          .str_x = r.lists.str_x,
          .str_y = r.lists.str_y,
          .end_x = r.lists.end_x,
          .end_y = r.lists.end_y};
  assert(!*r.lists.max_x && !*r.lists.max_y && !*r.lists.min_x && !*r.lists.min_y && !*r.lists.area_color &&
         !*r.lists.theta && !*r.lists.slope && !*r.lists.intercept && !*r.lists.point_x && !*r.lists.point_y &&
         !*r.lists.str_x && !*r.lists.str_y && !*r.lists.end_x && !*r.lists.end_y);
  *r.lists.area_num = 0;
  auto fail = [&](int code) {
    l.releaseAll();
    return code;
  };
  if (!r.labels.Erosion_image || !r.labels.label_image || r.labels.label_width < 5 || r.labels.label_height < 1)
    return fail(1);

  McdAreas areas;
  if (const int traced = traceDocuments(bed, r, &areas); traced != 0) return fail(traced);
  l.n = areas.count;
  if (!boxDocuments(l, r, areas)) return fail(2);
  // 8: boxes inside others.
  mcdDropContainedBoxes(l);
  MDBG(2, "", "\t", "\n [%s:%d] \n %s \n (*r.lists.area_num): %d\n", PM_SOURCE_FILE, __LINE__,
       "Find doc cantain to another 1 :", l.n);
  if (!allocResultLists(l, r)) return fail(2);
  filterAndMeasure(l, bed, r);

  // 20: exit.
  if (l.n == 0) {
    MDBG(2, "", "\t", "\n [%s:%d] \n %s \n", PM_SOURCE_FILE, __LINE__, "Didn't find out any doc!:");
    return fail(1);
  }
  MCDFreeAndClear(&l.flag2);
  *r.lists.area_num = l.n;
  if (r.memory.memory_size) {
    *r.memory.memory_size -= 4 * uint64_t(l.n);
    notePeakMemory(r);
  }
  MDBG(2, "", "\t", "\n <=Out %s <MCDBFA> \n [%s:%d]  \n", fn, PM_SOURCE_FILE, __LINE__);
  MGetTickCount(&t1);
  MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] Time=%ld ms\n", PM_SOURCE_FILE, __LINE__, long(t1 - t0));
  MDBG(2, "", "\t", "\n[%s]\n", "Boundary out");
  return 0;
}

}  // namespace

void McdLists::releaseAll() {
  for (int **p : {max_x, max_y, min_x, min_y, area_color, str_x, str_y, end_x, end_y}) MCDFreeAndClear(p);
  for (double **p : {theta, slope, intercept, point_x, point_y}) MCDFreeAndClear(p);
  MCDFreeAndClear(&flag2);
}

void McdLists::removeBox(int i) {
  for (int *l : {*max_x, *max_y, *min_x, *min_y, *area_color}) std::copy(l + i + 1, l + n, l + i);
  --n;
}

void McdLists::removeDoc(int i) {
  for (int *l : {*str_x, *str_y, *end_x, *end_y, *min_x, *min_y, *max_x, *max_y}) std::copy(l + i + 1, l + n, l + i);
  for (double *l : {*point_x, *point_y}) std::copy(l + 4 * (i + 1), l + 4 * n, l + 4 * i);
  std::copy(*theta + i + 1, *theta + n, *theta + i);
  --n;
}

void mcdDropContainedBoxes(McdLists &l) {
  dropContained(
      l,
      [&](int i) {
        return std::array<int, 4>{(*l.min_x)[i], (*l.min_y)[i], (*l.max_x)[i], (*l.max_y)[i]};
      },
      [&](int i) { l.removeBox(i); });
}

void mcdDropFailedDocs(McdLists &l) {
  for (int i = 0; i < l.n;) {
    if ((*l.end_x)[i] < (*l.str_x)[i] || (*l.end_y)[i] < (*l.str_y)[i]) l.removeDoc(i);
    else ++i;
  }
}

void mcdDropContainedCropBoxes(McdLists &l) {
  dropContained(
      l,
      [&](int i) {
        return std::array<int, 4>{(*l.str_x)[i], (*l.str_y)[i], (*l.end_x)[i], (*l.end_y)[i]};
      },
      [&](int i) { l.removeDoc(i); });
}

int MCDBoundaryFollowingAlgorithm(const MCDBoundaryRequest &r) {
  return boundaryFollowing(Bed{false, "MCDBoundaryFollowingAlgorithm"}, r);
}

int MCDBoundaryFollowingAlgorithm_ForWhiteBackground(const MCDBoundaryRequest &r) {
  return boundaryFollowing(Bed{true, "MCDBoundaryFollowingAlgorithm_ForWhiteBackground"}, r);
}
