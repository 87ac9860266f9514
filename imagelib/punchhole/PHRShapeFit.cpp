// Shape fits of the punch-hole detection: template circles, squares, double
// punches and stadium-shaped ovals scored against the edge mask, and the
// checks that a fitted hole's inside is smooth background.
#include <algorithm>
#include <cstdlib>

#include "punchhole/PHRModule.h"
#include "toolkit/IMGAlloc.h"

namespace {

// Circle score limits and weights, 1/1024. A single circle is held to the
// strict limits, the two circles of a pair to the loose ones.
constexpr int32_t kRimShareStrict = 512;        // rim pixels on an edge at least, 1/1024 of the rim
constexpr int32_t kRimShareLoose = 256;         // the same for a pair's circles
constexpr int32_t kRimOverInsideStrict = 1024;  // rim edges at least, 1/1024 of the inside's edges
constexpr int32_t kRimOverInsideLoose = 512;    // the same for a pair's circles
constexpr int32_t kShareWeight = 1024;          // weight of the rim's and the inside's edge share, 1/1024

// The values index the second dimension of start_ and count_, so they must stay within 0 to 9, the
// range Build loops over and Set accepts.
enum { kRing, kRingTop, kRingBottom, kRingLeft, kRingRight, kDisk, kDiskTop, kDiskBottom, kDiskLeft, kDiskRight };

// Whether point (x, y) of a d x d square belongs to set `which`.
bool member(int32_t d, int which, int32_t x, int32_t y) {
  // Doubling puts the centre on whole numbers for even and odd d alike: u and v are twice the
  // distances from it. With d = 40, point (0, 20) gives u = -39, v = 1 and r2 = 1522, which is on
  // the ring because 34 * 34 = 1156 < 1522 <= 1600; point (3, 20) gives 1090 and lies inside the
  // ring.
  const int64_t u = 2 * x - (d - 1), v = 2 * y - (d - 1), r2 = u * u + v * v;
  // The ring is about three pixels thick and ends exactly where the disk of diameter d - 6, placed
  // 3 pixels further in, begins. The scores rely on this to count rim and inside without overlap.
  const bool ring = int64_t(d - 6) * (d - 6) < r2 && r2 <= int64_t(d) * d;
  const bool disk = r2 <= int64_t(d) * d;
  // With odd d the middle row or column belongs to both halves (d = 21: y = 10 is top and bottom);
  // with even d opposite halves share nothing.
  const bool top = 2 * y <= d - 1, bottom = 2 * y >= d - 1, left = 2 * x <= d - 1, right = 2 * x >= d - 1;
  switch (which) {
    case kRing: return ring;
    case kRingTop: return ring && top;
    case kRingBottom: return ring && bottom;
    case kRingLeft: return ring && left;
    case kRingRight: return ring && right;
    case kDisk: return disk;
    case kDiskTop: return disk && top;
    case kDiskBottom: return disk && bottom;
    case kDiskLeft: return disk && left;
    default: return disk && right;
  }
}

// Bottom and right halves are stored relative to the far corner of their square, so a cap can be
// placed directly at the bottom-right corner of a box.
bool anchoredBottomRight(int which) {
  return which == kRingBottom || which == kRingRight || which == kDiskBottom || which == kDiskRight;
}

// Truncated share of count in size, scaled by weight: 300 of 400 at weight 1024 gives 768. An
// empty set yields 0 instead of a division by zero.
inline int32_t ratio(int32_t weight, int64_t count, int64_t size) {
  return size > 0 ? int32_t(int64_t(weight) * count / size) : 0;
}

struct Count {
  int64_t size = 0, edges = 0;  // points counted, and those on an edge pixel
};

// Edge pixels of a set placed at (ax, ay); points outside the image are not counted.
Count countSet(const PHRPointSet &s, int32_t ax, int32_t ay, const PHRImage &im) {
  Count c;
  // The offsets hold for one image width and would run into a neighbouring row past a side border,
  // hence the test of the whole coordinate range. A bottom-right set of d = 40 has lo = -39 and so
  // needs ax and ay of at least 39.
  if (s.off && s.width == im.w && ax + s.lo >= 0 && ay + s.lo >= 0 && ax + s.hi < im.w && ay + s.hi < im.h) {
    // Wholly inside: the linear offsets, without per-point tests.
    const uint8_t *base = im.mask + int64_t(ay) * im.w + ax;
    int64_t e = 0;
    // The mask byte has room for the detection's mark bits too, so the edge bit is singled out
    // before adding.
    for (int32_t i = 0; i < s.count; ++i) e += base[s.off[i]] & PHR_EDGE;
    c.size = s.count;
    c.edges = e;
    return c;
  }
  // Clipped points are left out of size as well, so a set reaching over the image border is judged
  // by its visible part.
  for (int32_t i = 0; i < s.count; ++i) {
    const int32_t x = ax + s.xy[2 * i], y = ay + s.xy[2 * i + 1];
    if (x < 0 || y < 0 || x >= im.w || y >= im.h) continue;
    ++c.size;
    c.edges += im.mask[int64_t(y) * im.w + x] & PHR_EDGE;
  }
  return c;
}

// The rectangle is clipped to the image, and one with its sides reversed counts 0. Callers that
// divide by an area must clip their box themselves.
int64_t edgesIn(const PHRImage &im, int32_t l, int32_t t, int32_t r, int32_t b) {
  int64_t e = 0;
  for (int32_t y = std::max(t, 0); y <= std::min(b, im.h - 1); ++y) {
    const uint8_t *row = im.mask + int64_t(y) * im.w;
    for (int32_t x = std::max(l, 0); x <= std::min(r, im.w - 1); ++x) e += row[x] & PHR_EDGE;
  }
  return e;
}

// The 64-bit arguments let callers widen a box without overflow. A box wholly outside the image
// comes back empty, with right < left or bottom < top.
PHRBox clampBox(int64_t l, int64_t t, int64_t r, int64_t b, const PHRImage &im) {
  PHRBox w;
  w.left = int32_t(std::max<int64_t>(l, 0));
  w.top = int32_t(std::max<int64_t>(t, 0));
  w.right = int32_t(std::min<int64_t>(r, im.w - 1));
  w.bottom = int32_t(std::min<int64_t>(b, im.h - 1));
  return w;
}

// Same circle equation as member, for a d x d square whose top-left corner is (ax, ay). A diameter
// of 0 or less contains nothing.
inline bool inDiskAt(int32_t x, int32_t y, int32_t ax, int32_t ay, int32_t d) {
  if (d <= 0 || x < ax || y < ay || x >= ax + d || y >= ay + d) return false;
  const int64_t u = 2 * (x - ax) - (d - 1), v = 2 * (y - ay) - (d - 1);
  return u * u + v * v <= int64_t(d) * d;
}

// Roughness and background counts of the interior checks.
struct Interior {
  int64_t n = 0, rough = 0, bg = 0, color = 0;  // pixels seen; rough, background, coloured among them
};

// A pixel is rough when its gray differs by more than 50 from the right neighbour. The last column
// has no such neighbour and counts as smooth; roughV does the same downward with the last row.
bool roughH(const PHRImage &im, int32_t x, int32_t y) {
  if (x + 1 >= im.w) return false;
  const uint8_t *g = im.gray + int64_t(y) * im.w + x;
  return std::abs(int(g[0]) - int(g[1])) > 50;
}
bool roughV(const PHRImage &im, int32_t x, int32_t y) {
  if (y + 1 >= im.h) return false;
  const uint8_t *g = im.gray + int64_t(y) * im.w + x;
  return std::abs(int(g[0]) - int(g[im.w])) > 50;
}

void examine(Interior *in, const PHRImage &im, const PHRPlaneSet &ps, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= im.w || y >= im.h) return;
  ++in->n;
  // A pixel rough to the right is counted once and then left, so it adds nothing to the background
  // and colour counts, while one rough only downward still does.
  if (roughH(im, x, y)) {
    ++in->rough;
    return;
  }
  if (roughV(im, x, y)) ++in->rough;
  const int64_t o = int64_t(y) * im.w + x;
  in->bg += ps.planes.bg[o] == 255;
  in->color += ps.planes.color[o] == 255;
}

void examineSet(Interior *in, const PHRPointSet &s, int32_t ax, int32_t ay, const PHRImage &im,
                const PHRPlaneSet &ps) {
  for (int32_t i = 0; i < s.count; ++i) examine(in, im, ps, ax + s.xy[2 * i], ay + s.xy[2 * i + 1]);
}

void examineRect(Interior *in, int32_t l, int32_t t, int32_t r, int32_t b, const PHRImage &im,
                 const PHRPlaneSet &ps) {
  for (int32_t y = t; y <= b; ++y)
    for (int32_t x = l; x <= r; ++x) examine(in, im, ps, x, y);
}

// Nothing seen means no hole. With a given background, at most 768/1024 of the pixels may be
// coloured and at least 256/1024 must match the background; without one, smoothness alone decides.
int verdict(const Interior &in, const PHRPlaneSet &ps) {
  if (in.n == 0) return 0;
  if (ps.background.given && !(in.color * 1024 <= in.n * 768 && in.bg * 1024 >= in.n * 256)) return 0;
  // Rough pixels must stay below 28/1024, about 2.7 percent: of 1000 pixels, 27 pass (27648 <
  // 28000) and 28 fail (28672).
  return in.rough * 1024 < in.n * 28 ? 1 : 0;
}

}  // namespace

// ---- templates

CircleTemplate::~CircleTemplate() {
  // The template owns both arrays; copying is deleted in the class so that they are not freed
  // twice.
  toolkit::freeBytes(store_);
  toolkit::freeBytes(offsets_);
}

// Works in two passes: the first counts the points of each set and lays the sets end to end, the
// second writes them. Building again replaces the old tables, so point sets handed out earlier
// become invalid.
int32_t CircleTemplate::Build(int32_t width) {
  toolkit::freeBytes(store_);
  toolkit::freeBytes(offsets_);
  store_ = nullptr;
  // A width of 0 allocates no offsets below, so without this reset the pointer would keep
  // addressing freed memory.
  offsets_ = nullptr;
  // Offsets must fit 32 bits; wider images take the per-point path.
  width_ = int64_t(width) * kMax > INT32_MAX ? 0 : width;
  // The local width follows the stored one, so a width that was too large also skips the offset
  // table from here on.
  width = width_;
  int64_t total = 0;
  for (int32_t d = kMin; d <= kMax; ++d)
    for (int s = 0; s < 10; ++s) {
      int32_t n = 0;
      for (int32_t y = 0; y < d; ++y)
        for (int32_t x = 0; x < d; ++x) n += member(d, s, x, y);
      // The running total is the start of the next set. Diameters below kMin are not visited and
      // keep their count of 0.
      start_[d][s] = total;
      count_[d][s] = n;
      total += n;
    }
  store_ = toolkit::allocArray<int16_t>(uint64_t(total) * 2, 0);
  if (width > 0) offsets_ = toolkit::allocArray<int32_t>(uint64_t(total), 0);
  if (!store_ || (width > 0 && !offsets_)) return ERR_LOWMEMORY;
  for (int32_t d = kMin; d <= kMax; ++d)
    for (int s = 0; s < 10; ++s) {
      int16_t *p = store_ + start_[d][s] * 2;
      int32_t *o = offsets_ ? offsets_ + start_[d][s] : nullptr;
      // Moves the origin to the far corner for bottom and right sets: with d = 40, x = 39 is
      // stored as 0 and x = 0 as -39. The loops must use the same member test as the counting
      // pass, or a set would spill into the next one.
      const int32_t shift = anchoredBottomRight(s) ? d - 1 : 0;
      for (int32_t y = 0; y < d; ++y)
        for (int32_t x = 0; x < d; ++x)
          if (member(d, s, x, y)) {
            *p++ = int16_t(x - shift), *p++ = int16_t(y - shift);
            // For width 1000 the point (-3, -2) becomes -3 - 2000 = -2003, which is added to the
            // address of the anchor pixel.
            if (o) *o++ = (x - shift) + (y - shift) * width;
          }
    }
  return PHR_OK;
}

PHRPointSet CircleTemplate::Set(int32_t d, int which) const {
  // Out-of-range requests give a set with count 0 rather than an error; the scores turn that into
  // a share of 0 or a rejection.
  if (!store_ || d < kMin || d > kMax || which < 0 || which > 9) return {};
  const bool br = anchoredBottomRight(which);
  // The returned pointers look into the template's own arrays and stay valid until the next Build
  // or the destructor.
  return {.xy = store_ + start_[d][which] * 2,
          .off = offsets_ ? offsets_ + start_[d][which] : nullptr,
          .count = count_[d][which],
          .lo = br ? -(d - 1) : 0,
          .hi = br ? 0 : d - 1,
          .width = offsets_ ? width_ : 0};
}

// ---- squares

int32_t PHRSquareScore(int32_t l, int32_t t, int32_t r, int32_t b, const PHRImage &im, int32_t rimW, int32_t inW) {
  // The rim is a frame three pixels thick. A 30 x 30 box has area 900, inner 24 * 24 = 576 and rim
  // 324. The box must lie inside the image, since these areas are not clipped while the edge
  // counts are, and both sides must exceed 6 pixels for inner to be meaningful.
  const int64_t area = int64_t(b - t + 1) * (r - l + 1), inner = int64_t(r - l - 5) * (b - t - 5);
  const int64_t rim = area - inner;
  // The top and bottom strips take the corners and the side strips start three rows in, so no rim
  // pixel counts twice: 90 + 90 + 72 + 72 = 324 in the 30 x 30 case.
  const int64_t e = edgesIn(im, l, t, r, t + 2) + edgesIn(im, l, b - 2, r, b) + edgesIn(im, l, t + 3, l + 2, b - 3) +
                    edgesIn(im, r - 2, t + 3, r, b - 3);
  // Less than half the rim on edges is no square, whatever the weights; the 30 x 30 box needs 162
  // edge pixels.
  if (e * 1024 < rim * 512) return 0;
  const int64_t i = edgesIn(im, l + 3, t + 3, r - 3, b - 3);
  // Edges on the rim raise the score and edges inside lower it, so the result can be negative.
  return ratio(rimW, e, rim) - ratio(inW, i, inner);
}

// Locates the four sides one by one from edge-filled bands, then refines them together by trying
// each side one pixel either way. The search uses equal weights; the caller's weights affect just
// the returned score, which can be 0 or less even though out has been set.
int32_t PHRFitSquare(const PHRBox &cand, const PHRImage &im, int32_t rimW, int32_t inW, PHRBox *out) {
  const PHRBox win = clampBox(int64_t(cand.left) - 10, int64_t(cand.top) - 10, int64_t(cand.right) + 10,
                              int64_t(cand.bottom) + 10, im);
  // A band is three lines thick, so count * 1024 > length * 1536 means more than half of its
  // pixels are edges: over 90 of 180 for a length of 60.
  const int64_t rowFull = int64_t(win.right - win.left + 1) * 1536, colFull = int64_t(win.bottom - win.top + 1) * 1536;
  auto rows = [&](int32_t k) { return edgesIn(im, win.left, k, win.right, k + 2); };
  auto cols = [&](int32_t k) { return edgesIn(im, k, win.top, k + 2, win.bottom); };
  // The fullest full band found walking inward; fallback when the outermost band is full or none is.
  auto side = [](auto count, int64_t full, int32_t first, int32_t from, int32_t to, int step, int32_t at,
                 int32_t fallback) {
    // An outermost band that is already full gives no usable side, because the edges may go on
    // beyond the window; the candidate's own side is kept.
    if (count(first) * 1024 > full) return fallback;
    int64_t best = -1;
    int32_t pos = fallback;
    for (int32_t k = from; step > 0 ? k <= to : k >= to; k += step) {
      const int64_t c = count(k);
      // The strict comparison keeps the outermost of equally full bands. A band is named by its
      // first line, so at = 2 moves the result to the last line for the bottom and right sides.
      if (c * 1024 > full && c > best) best = c, pos = k + at;
    }
    return pos;
  };
  // Opposite searches stop short of the middle so that they cannot meet: for rows 100 to 159 midY
  // is 129, the top bands end at row 128 and the bottom ones begin at row 130 or later.
  const int32_t midY = (win.top + win.bottom) >> 1, midX = (win.left + win.right) >> 1;
  const int32_t top = side(rows, rowFull, win.top, win.top + 1, midY - 3, 1, 0, cand.top);
  const int32_t bottom = side(rows, rowFull, win.bottom - 2, win.bottom - 3, midY + 1, -1, 2, cand.bottom);
  const int32_t left = side(cols, colFull, win.left, win.left + 1, midX - 3, 1, 0, cand.left);
  const int32_t right = side(cols, colFull, win.right - 2, win.right - 3, midX + 1, -1, 2, cand.right);
  int32_t best = 0;
  PHRBox bestBox;
  for (int32_t l = left - 1; l <= left + 1; ++l)
    for (int32_t r = right - 1; r <= right + 1; ++r)
      for (int32_t t = top - 1; t <= top + 1; ++t)
        for (int32_t b = bottom - 1; b <= bottom + 1; ++b) {
          // Clipping comes before scoring because PHRSquareScore expects a box inside the image.
          const PHRBox c = clampBox(l, t, r, b, im);
          const int32_t w = c.right - c.left + 1, h = c.bottom - c.top + 1;
          // Each side must be 18 to 80, but not both at most 29 nor both above 50: 28 x 30 and 51
          // x 50 are tried, 28 x 28 and 51 x 51 are not.
          if (w < 18 || w > 80 || h < 18 || h > 80 || (w <= 29 && h <= 29) || (w > 50 && h > 50)) continue;
          const int32_t s = PHRSquareScore(c.left, c.top, c.right, c.bottom, im, 1024, 1024);
          if (s > best) best = s, bestBox = c;
        }
  // On failure out is left untouched.
  if (best <= 0) return 0;
  *out = bestBox;
  return PHRSquareScore(bestBox.left, bestBox.top, bestBox.right, bestBox.bottom, im, rimW, inW);
}

// ---- circles

int32_t PHRCircleScore(int32_t x, int32_t y, int32_t d, const CircleTemplate &tpl, const PHRImage &im,
                       int32_t minRimShare, int32_t rimVsInside, int32_t rimW, int32_t inW) {
  // (x, y) is the top-left corner of the circle's d x d square, not its centre.
  const Count rim = countSet(tpl.Set(d, kRing), x, y, im);
  if (rim.edges * 1024 < int64_t(minRimShare) * rim.size || rim.size == 0) return 0;
  // The inside is the concentric disk within the ring. Below d = 26 the template has no such disk,
  // so the inside counts 0 and the rim alone sets the score.
  const Count in = countSet(tpl.Set(d - 6, kDisk), x + 3, y + 3, im);
  // Compares edge counts, not shares: 200 rim edges against 300 inside fail at 1024 but pass at
  // the looser 512, which asks for 150.
  if (rim.edges * 1024 < int64_t(rimVsInside) * in.edges) return 0;
  return ratio(rimW, rim.edges, rim.size) - ratio(inW, in.edges, in.size);
}

int32_t PHRFitCircle(const PHRBox &cand, const CircleTemplate &tpl, int32_t dmin, int32_t dmax, const PHRImage &im,
                     int32_t rimW, int32_t inW, PHRBox *out) {
  const PHRBox win = clampBox(int64_t(cand.left) - 10, int64_t(cand.top) - 10, int64_t(cand.right) + 10,
                              int64_t(cand.bottom) + 10, im);
  const int32_t w = cand.right - cand.left + 1, h = cand.bottom - cand.top + 1;
  // Diameters run from the longer side plus 5 down to the shorter side minus 5, within dmin and
  // dmax. A 40 x 46 candidate is tried from 51 to 35 if those limits allow.
  const int32_t from = w < h ? std::min(dmax, h + 5) : std::min(dmax, w + 5);
  const int32_t to = w < h ? std::max(dmin, w - 5) : std::max(dmin, h - 5);
  const int32_t ww = win.right - win.left + 1, wh = win.bottom - win.top + 1;
  int32_t best = 0, bx = 0, by = 0, bd = 0;
  for (int32_t d = from; d >= to; --d) {
    if (d > ww || d > wh) continue;
    for (int32_t y = win.top; y + d - 1 <= win.bottom; ++y)
      for (int32_t x = win.left; x + d - 1 <= win.right; ++x) {
        const int32_t s =
            PHRCircleScore(x, y, d, tpl, im, kRimShareStrict, kRimOverInsideStrict, kShareWeight, kShareWeight);
        // Because diameters shrink, a tie keeps the larger circle, then the upper and then the
        // left one.
        if (s > best) best = s, bx = x, by = y, bd = d;
      }
  }
  if (best <= 0) return 0;
  *out = {bx, by, bx + bd - 1, by + bd - 1};
  // The limits equal the strict ones used in the search, so the chosen circle passes them again
  // and just the weights change.
  return PHRCircleScore(bx, by, bd, tpl, im, 512, 1024, rimW, inW);
}

// ---- double punches

int32_t PHRDoubleScore(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t d, const CircleTemplate &tpl,
                       const PHRImage &im, int32_t rimW, int32_t inW) {
  const int32_t di = d - 6;
  const PHRPointSet ring = tpl.Set(d, kRing), inner = tpl.Set(di, kDisk);
  int64_t rimSize = 0, rimEdges = 0;
  auto rimPart = [&](int32_t ax, int32_t ay, int32_t ox, int32_t oy, int32_t od) {
    // Rim of one circle less its pixels inside the other circle's disk (od x od at ox, oy).
    for (int32_t i = 0; i < ring.count; ++i) {
      const int32_t x = ax + ring.xy[2 * i], y = ay + ring.xy[2 * i + 1];
      if (x < 0 || y < 0 || x >= im.w || y >= im.h || inDiskAt(x, y, ox, oy, od)) continue;
      ++rimSize;
      rimEdges += im.mask[int64_t(y) * im.w + x] & PHR_EDGE;
    }
  };
  // The first rim drops what lies in the second circle's inside, the second rim drops what lies
  // anywhere in the first disk. Where both rims cross, a pixel is therefore counted once, with the
  // first circle.
  rimPart(x1, y1, x2 + 3, y2 + 3, di);
  rimPart(x2, y2, x1, y1, d);
  if (rimEdges * 1024 < rimSize * 512 || rimSize == 0) return 0;
  int64_t inSize = 0, inEdges = 0;
  auto inPart = [&](int32_t ax, int32_t ay, bool skipFirst) {
    for (int32_t i = 0; i < inner.count; ++i) {
      const int32_t x = ax + inner.xy[2 * i], y = ay + inner.xy[2 * i + 1];
      if (x < 0 || y < 0 || x >= im.w || y >= im.h) continue;
      // The overlap of the two insides was already counted with the first circle.
      if (skipFirst && inDiskAt(x, y, x1 + 3, y1 + 3, di)) continue;
      ++inSize;
      inEdges += im.mask[int64_t(y) * im.w + x] & PHR_EDGE;
    }
  };
  inPart(x1 + 3, y1 + 3, false);
  inPart(x2 + 3, y2 + 3, true);
  return ratio(rimW, rimEdges, rimSize) - ratio(inW, inEdges, inSize);
}

// For each diameter, finds the best first circle near the start of the long side, then the best
// overlapping partner of the same diameter, and scores the two as one outline. The pair with the
// highest joint score wins; first and second stay untouched when none is found.
int32_t PHRFitDoublePunch(const PHRBox &cand, const CircleTemplate &tpl, const PHRImage &im, int32_t rimW,
                          int32_t inW, PHRBox *first, PHRBox *second) {
  const PHRBox win = clampBox(int64_t(cand.left) - 5, int64_t(cand.top) - 5, int64_t(cand.right) + 5,
                              int64_t(cand.bottom) + 5, im);
  const int32_t ww = win.right - win.left + 1, wh = win.bottom - win.top + 1;
  // Two overlapping circles span less than twice their diameter, so d must be about half the long
  // side or more, with 5 pixels of slack and a floor of 40: a 60 x 100 window starts at 45.
  const int32_t dmin = std::max(40, (std::max(ww, wh) >> 1) - 5);
  if (dmin > ww || dmin > wh) return 0;
  const int32_t dmax = std::min(std::min(ww, wh) + 5, 60);
  int32_t best = 0;
  bool found = false;
  for (int32_t d = dmax; d >= dmin; --d) {
    if (d > ww || d > wh) continue;
    // First circle: in the window's first part along its long side.
    const int32_t endRow = ww < wh ? std::min(cand.top + d + 5, im.h - 1) : win.bottom;
    const int32_t endCol = ww < wh ? win.right : std::min(cand.left + d + 5, im.w - 1);
    int32_t s1 = 0, x1 = 0, y1 = 0;
    for (int32_t y = win.top; y + d - 1 <= std::min(endRow, win.bottom); ++y)
      for (int32_t x = win.left; x + d - 1 <= std::min(endCol, win.right); ++x) {
        const int32_t s =
            PHRCircleScore(x, y, d, tpl, im, kRimShareLoose, kRimOverInsideLoose, kShareWeight, kShareWeight);
        if (s > s1) s1 = s, x1 = x, y1 = y;
      }
    // Either circle below a quarter of the full 1024 rules out this diameter.
    if (s1 < 256) continue;
    int32_t s2 = 0, x2 = 0, y2 = 0;
    const int64_t far2 = int64_t(d - 1) * (d - 1);
    for (int32_t y = win.top; y + d - 1 <= win.bottom; ++y) {
      if (std::abs(y - y1) > d) continue;
      for (int32_t x = win.left; x + d - 1 <= win.right; ++x) {
        const int64_t dist2 = int64_t(x - x1) * (x - x1) + int64_t(y - y1) * (y - y1);
        // The corners must be at least 10 apart, or the same circle would be found again, and less
        // than d - 1, so that the circles overlap. For d = 50 the squared distance runs from 100
        // to 2400.
        if (dist2 <= 99 || dist2 >= far2) continue;
        const int32_t s =
            PHRCircleScore(x, y, d, tpl, im, kRimShareLoose, kRimOverInsideLoose, kShareWeight, kShareWeight);
        if (s > s2) s2 = s, x2 = x, y2 = y;
      }
    }
    if (s2 < 256) continue;
    const int32_t s = PHRDoubleScore(x1, y1, x2, y2, d, tpl, im, rimW, inW);
    // The flag is needed because a joint score may be negative; comparing with best = 0 alone
    // would lose such a pair.
    if (!found || s > best) {
      found = true;
      best = s;
      *first = {x1, y1, x1 + d - 1, y1 + d - 1};
      *second = {x2, y2, x2 + d - 1, y2 + d - 1};
    }
  }
  return found ? best : 0;
}

// ---- ovals

int32_t PHRHalfCircleScore(int32_t ax, int32_t ay, int32_t d, const CircleTemplate &tpl, int side,
                           const PHRImage &im, int32_t rimW, int32_t inW) {
  // side is 1 top, 2 bottom, 3 left, 4 right; entry 0 is a filler that the range test below keeps
  // from being used.
  static const int rimSet[5] = {0, kRingTop, kRingBottom, kRingLeft, kRingRight};
  static const int inSet[5] = {0, kDiskTop, kDiskBottom, kDiskLeft, kDiskRight};
  if (side < 1 || side > 4) return 0;
  // The inner half disk moves 3 pixels from the anchor toward the centre: forward from a top-left
  // anchor, back from a bottom-right one. A bottom cap of d = 40 anchored at 99 covers 60 to 99,
  // its inner disk 63 to 96.
  const int32_t off = (side == 1 || side == 3) ? 3 : -3;
  const Count rim = countSet(tpl.Set(d, rimSet[side]), ax, ay, im);
  if (rim.size == 0 || rim.edges * 1024 < rim.size * 512) return 0;
  const Count in = countSet(tpl.Set(d - 6, inSet[side]), ax + off, ay + off, im);
  return ratio(rimW, rim.edges, rim.size) - ratio(inW, in.edges, in.size);
}

int32_t PHRStadiumScore(const PHRBox &bx, const CircleTemplate &tpl, const PHRImage &im, int32_t rimW,
                        int32_t inW) {
  const int32_t f = bx.right - bx.left + 1, g = bx.bottom - bx.top + 1;
  const bool wide = f >= g;
  // The short side is the cap diameter and r its half, rounded up. In an 80 x 40 box c = 40 and r
  // = 20: the caps fill columns 0 to 19 and 60 to 79, the straight part 20 to 59.
  const int32_t c = wide ? g : f, r = (c + 1) >> 1;
  Count caps = countSet(tpl.Set(c, wide ? kRingLeft : kRingTop), bx.left, bx.top, im);
  const Count cap2 = countSet(tpl.Set(c, wide ? kRingRight : kRingBottom), bx.right, bx.bottom, im);
  caps.size += cap2.size, caps.edges += cap2.edges;
  // The caps alone need just a quarter of their rim on edges; the half is demanded further down,
  // once the straight sides are included.
  if (caps.size == 0 || caps.edges * 1024 < caps.size * 256) return 0;
  int64_t rimEdges = caps.edges, rimSize = caps.size;
  // Reads without a bounds test, so the loops replace rows or columns outside the image by the
  // box's own line. The box itself must lie inside the image.
  auto edgeAt = [&](int32_t x, int32_t y) { return (im.mask[int64_t(y) * im.w + x] & PHR_EDGE) != 0; };
  if (wide) {
    for (int32_t x = bx.left + r; x <= bx.right - r; ++x) {
      bool upper = false, lower = false;
      // An edge anywhere in these six rows counts as a full three-pixel rim at this column, which
      // tolerates a side that is slightly wavy or shifted.
      for (int32_t y = bx.top - 2; y <= bx.top + 3; ++y) upper |= edgeAt(x, (y < 0 || y >= im.h) ? bx.top : y);
      for (int32_t y = bx.bottom - 3; y <= bx.bottom + 2; ++y) lower |= edgeAt(x, (y < 0 || y >= im.h) ? bx.bottom : y);
      rimEdges += 3 * (int(upper) + int(lower));
      rimSize += 6;
    }
  } else {
    for (int32_t y = bx.top + r; y <= bx.bottom - r; ++y) {
      bool leftSide = false, rightSide = false;
      for (int32_t x = bx.left - 2; x <= bx.left + 3; ++x) leftSide |= edgeAt((x < 0 || x >= im.w) ? bx.left : x, y);
      for (int32_t x = bx.right - 3; x <= bx.right + 2; ++x)
        rightSide |= edgeAt((x < 0 || x >= im.w) ? bx.right : x, y);
      rimEdges += 3 * (int(leftSide) + int(rightSide));
      rimSize += 6;
    }
  }
  if (rimEdges * 1024 < rimSize * 512) return 0;
  Count in = countSet(tpl.Set(c - 6, wide ? kDiskLeft : kDiskTop), bx.left + 3, bx.top + 3, im);
  const Count in2 = countSet(tpl.Set(c - 6, wide ? kDiskRight : kDiskBottom), bx.right - 3, bx.bottom - 3, im);
  in.size += in2.size, in.edges += in2.edges;
  const int32_t rl = wide ? bx.left + r : bx.left + 3, rr = wide ? bx.right - r : bx.right - 3;
  const int32_t rt = wide ? bx.top + 3 : bx.top + r, rb = wide ? bx.bottom - 3 : bx.bottom - r;
  // A box that is round or nearly so has no middle part: at 40 x 40, rl is 20 and rr is 19.
  // Without the test the reversed limits could add a false size.
  if (rl <= rr && rt <= rb) {
    in.size += int64_t(rr - rl + 1) * (rb - rt + 1);
    in.edges += edgesIn(im, rl, rt, rr, rb);
  }
  return ratio(rimW, rimEdges, rimSize) - ratio(inW, in.edges, in.size);
}

int32_t PHRFitEllipse(const PHRBox &cand, const CircleTemplate &tpl, const PHRImage &im, int32_t rimW,
                      int32_t inW, PHRBox *out) {
  const PHRBox win = clampBox(int64_t(cand.left) - 5, int64_t(cand.top) - 5, int64_t(cand.right) + 5,
                              int64_t(cand.bottom) + 5, im);
  const int32_t ww = win.right - win.left + 1, wh = win.bottom - win.top + 1;
  const bool vertical = ww < wh;
  const int32_t shortSide = vertical ? ww : wh;
  const int32_t across = vertical ? cand.right - cand.left + 1 : cand.bottom - cand.top + 1;
  // The cap diameter stays within 5 of the candidate's short side and within 40 to 60: a side of
  // 48 gives 43 to 53 if the window is wide enough. A side above 65 leaves no diameter to try, and
  // the result is 0.
  const int32_t dHigh = std::min(std::min(60, across + 5), shortSide), dLow = std::max(40, across - 5);
  if (dLow > shortSide) return 0;
  // Best first cap (top or left, anchored top-left) and best second cap
  // (bottom or right, anchored bottom-right) over all diameters.
  int32_t s1 = 0, x1 = 0, y1 = 0, d1 = 0, s2 = 0, x2 = 0, y2 = 0, d2 = 0;
  for (int32_t d = dHigh; d >= dLow; --d) {
    if (vertical) {
      for (int32_t y = win.top; y + d - 1 <= win.top + ww - 1; ++y)
        for (int32_t x = win.left; x + d - 1 <= win.right; ++x) {
          const int32_t s = PHRHalfCircleScore(x, y, d, tpl, 1, im, 1024, 1024);
          if (s > s1) s1 = s, x1 = x, y1 = y, d1 = d;
        }
      // y is the cap's bottom row. Starting at win.bottom - ww + d keeps the cap's square in the
      // last ww rows, mirroring the search at the top.
      for (int32_t y = win.bottom - ww + d; y <= win.bottom; ++y)
        for (int32_t x = win.left + d - 1; x <= win.right; ++x) {
          const int32_t s = PHRHalfCircleScore(x, y, d, tpl, 2, im, 1024, 1024);
          if (s > s2) s2 = s, x2 = x, y2 = y, d2 = d;
        }
    } else {
      for (int32_t x = win.left; x + d - 1 <= win.left + wh - 1; ++x)
        for (int32_t y = win.top; y + d - 1 <= win.bottom; ++y) {
          const int32_t s = PHRHalfCircleScore(x, y, d, tpl, 3, im, 1024, 1024);
          if (s > s1) s1 = s, x1 = x, y1 = y, d1 = d;
        }
      for (int32_t x = win.right - wh + d; x <= win.right; ++x)
        for (int32_t y = win.top + d - 1; y <= win.bottom; ++y) {
          const int32_t s = PHRHalfCircleScore(x, y, d, tpl, 4, im, 1024, 1024);
          if (s > s2) s2 = s, x2 = x, y2 = y, d2 = d;
        }
    }
  }
  int32_t best = 0;
  bool found = false;
  auto tryBox = [&](PHRBox b) {
    const int32_t s = PHRStadiumScore(b, tpl, im, rimW, inW);
    if (!found || s > best) found = true, best = s, *out = b;
  };
  // The better cap fixes the diameter, the position across and one end of the oval; the other end
  // is then moved through the window and scored as a whole. A tie goes to the first cap.
  if (s1 >= s2 && s1 >= 1) {
    if (vertical) {
      // The oval must be at least 10 longer than its diameter, or it would be a circle. With y1 =
      // 100 and d1 = 45 the bottom is at least row 154, a height of 55.
      const int32_t limit = std::max(cand.bottom - 5, y1 + d1 - 1 + 10);
      for (int32_t b = win.bottom; b >= limit; --b) tryBox({x1, y1, x1 + d1 - 1, b});
    } else {
      const int32_t limit = std::max(cand.right - 5, x1 + d1 - 1 + 10);
      for (int32_t r = win.right; r >= limit; --r) tryBox({x1, y1, r, y1 + d1 - 1});
    }
  } else if (s2 > 0 && s2 >= s1) {
    if (vertical) {
      // Mirror case: the bottom cap is fixed and the top edge moves down from the window's top,
      // under the same minimum length.
      const int32_t limit = std::min(cand.top + 5, y2 - d2 + 1 - 10);
      for (int32_t t = win.top; t <= limit; ++t) tryBox({x2 - d2 + 1, t, x2, y2});
    } else {
      const int32_t limit = std::min(cand.left + 5, x2 - d2 + 1 - 10);
      for (int32_t l = win.left; l <= limit; ++l) tryBox({l, y2 - d2 + 1, x2, y2});
    }
  }
  return found ? best : 0;
}

// ---- interior checks

int PHRVerifySquare(const PHRBox &b, const PHRImage &im, const PHRPlaneSet &ps) {
  Interior in;
  // Leaving out 6 pixels on each side skips the three rim pixels and three more, so the hole's own
  // edge does not count as roughness.
  examineRect(&in, b.left + 6, b.top + 6, b.right - 6, b.bottom - 6, im, ps);
  return verdict(in, ps);
}

int PHRVerifyCircle(const PHRBox &b, const CircleTemplate &tpl, const PHRImage &im, const PHRPlaneSet &ps) {
  Interior in;
  // The disk is 12 smaller and set 6 further in, hence concentric. A circle narrower than 32
  // leaves a diameter below 20, an empty set, and so a verdict of 0.
  examineSet(&in, tpl.Set(b.right - b.left + 1 - 12, kDisk), b.left + 6, b.top + 6, im, ps);
  return verdict(in, ps);
}

int PHRVerifyDoublePunch(const PHRBox &b1, const PHRBox &b2, const CircleTemplate &tpl, const PHRImage &im,
                         const PHRPlaneSet &ps) {
  // The first box sets the diameter for both disks, so the two boxes must be the same size, as
  // PHRFitDoublePunch delivers them.
  const int32_t d = b1.right - b1.left + 1 - 12;
  const PHRPointSet disk = tpl.Set(d, kDisk);
  Interior in;
  for (int32_t i = 0; i < disk.count; ++i) {
    const int32_t x = b1.left + 6 + disk.xy[2 * i], y = b1.top + 6 + disk.xy[2 * i + 1];
    if (x < 0 || y < 0 || x >= im.w || y >= im.h) continue;
    ++in.n;
    // In this disk a pixel rough toward both neighbours adds 2, and rough pixels still enter the
    // background and colour counts.
    in.rough += int(roughH(im, x, y)) + int(roughV(im, x, y));
    const int64_t o = int64_t(y) * im.w + x;
    in.bg += ps.planes.bg[o] == 255;
    in.color += ps.planes.color[o] == 255;
  }
  for (int32_t i = 0; i < disk.count; ++i) {
    const int32_t x = b2.left + 6 + disk.xy[2 * i], y = b2.top + 6 + disk.xy[2 * i + 1];
    // Pixels in the overlap were already examined with the first disk.
    if (inDiskAt(x, y, b1.left + 6, b1.top + 6, d)) continue;
    examine(&in, im, ps, x, y);
  }
  return verdict(in, ps);
}

int PHRVerifyEllipse(const PHRBox &b, const CircleTemplate &tpl, const PHRImage &im, const PHRPlaneSet &ps) {
  Interior in;
  if (b.right - b.left < b.bottom - b.top) {
    // t is where the straight part begins. A 40 x 80 box has d = 28 and t = 20: the half disks
    // cover rows 6 to 19 and 60 to 73, the rectangle rows 20 to 59, so nothing is examined twice.
    const int32_t d = b.right - b.left + 1 - 12, t = (b.right - b.left + 2) >> 1;
    examineSet(&in, tpl.Set(d, kDiskTop), b.left + 6, b.top + 6, im, ps);
    examineSet(&in, tpl.Set(d, kDiskBottom), b.right - 6, b.bottom - 6, im, ps);
    examineRect(&in, b.left + 6, b.top + t, b.right - 6, b.bottom - t, im, ps);
  } else {
    const int32_t d = b.bottom - b.top + 1 - 12, t = (b.bottom - b.top + 2) >> 1;
    examineSet(&in, tpl.Set(d, kDiskLeft), b.left + 6, b.top + 6, im, ps);
    examineSet(&in, tpl.Set(d, kDiskRight), b.right - 6, b.bottom - 6, im, ps);
    examineRect(&in, b.left + t, b.top + 6, b.right - t, b.bottom - 6, im, ps);
  }
  return verdict(in, ps);
}
