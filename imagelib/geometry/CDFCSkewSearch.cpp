// Camera crop skew searches: the work mask is rotated to each trial angle
// around the page orientation, the row profile scored, and the document's
// bounds taken from the best angle's row and column profiles.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "geometry/CDFCCamera.h"
#include "toolkit/IMGAlloc.h"

namespace {

// A work buffer that grows to what each angle needs.
template <class T>
struct Grow {
  T *p = nullptr;    // the buffer, or NULL
  uint64_t cap = 0;  // room in p, elements
  ~Grow() { toolkit::freeBytes(p); }
  bool fit(uint64_t n) {
    if (n > cap) {
      T *q = toolkit::allocArray<T>(n, PM_ALLOC_ZERO);
      if (!q) return false;
      toolkit::freeBytes(p);
      p = q, cap = n;
    } else if (n) {
      std::memset(p, 0, size_t(n) * sizeof(T));
    }
    return true;
  }
};

long skewLowMemory(int line) {
  MDBG(0x80000001, "", "", "\n<=Out %s <CropDeskewForCamera>(Low memory!)\n[%s:%d]  \n", "CropDeskewForCamera",
       PM_SOURCE_FILE, line);
  return ERR_LOWMEMORY;
}

double radiansOf(double deg) {
  if (deg < 0) deg += 360;
  else if (deg >= 360) deg -= 360;
  return deg * 0.017453292519943295;
}

struct RotatedFrame {
  int32_t offX, offY, w, h;  // smallest rotated corner and the frame's size, pixels
};

// Rotated frame of the corners (x0, y0)..(x1, y1).
RotatedFrame frameOf(double rad, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int plus) {
  const double c = std::cos(rad), s = std::sin(rad);
  int32_t xs[4], ys[4];
  const int32_t cx[4] = {x0, x1, x0, x1}, cy[4] = {y0, y0, y1, y1};
  for (int i = 0; i < 4; ++i) {
    xs[i] = int32_t(cx[i] * c + cy[i] * s);
    ys[i] = int32_t(-cx[i] * s + cy[i] * c);
  }
  int32_t mx = xs[0], my = ys[0];
  for (int i = 1; i < 4; ++i) mx = xs[i] > mx ? xs[i] : mx, my = ys[i] > my ? ys[i] : my;
  CDFCMinFirst(xs);
  CDFCMinFirst(ys);
  return {xs[0], ys[0], mx - xs[0] + plus, my - ys[0] + plus};
}

struct Profiles {
  Grow<int32_t> rowDark, rowWhite, colDark, colWhite;  // dark and white pixels of each row and column, counts
  bool fit(int32_t w, int32_t h) { return rowDark.fit(h) && rowWhite.fit(h) && colDark.fit(w) && colWhite.fit(w); }
  void take(const uint8_t *img, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *p = img + int64_t(y) * w;
      for (int32_t x = 0; x < w; ++x) {
        if (p[x] < 129) ++rowDark.p[y], ++colDark.p[x];
        if (p[x] == 255) ++rowWhite.p[y], ++colWhite.p[x];
      }
    }
  }
};

// Highest count strictly between n / 4 and 3 * (n / 4).
int32_t bandMax(const int32_t *v, int32_t n) {
  int32_t m = 0;
  for (int32_t i = n / 4 + 1; i < 3 * (n / 4); ++i) m = v[i] > m ? v[i] : m;
  return m;
}

// Rotates the mask at rad into a zeroed buffer of the frame's size.
bool rotateMask(const uint8_t *mask, int32_t w, int32_t h, double rad, const RotatedFrame &f, Grow<uint8_t> *buf,
                NIDATA *ni) {
  if (!buf->fit(uint64_t(f.w) * f.h)) return false;
  const CDFCRotation turn{.x0 = 0, .y0 = 0, .x1 = f.w, .y1 = f.h, .offX = f.offX, .offY = f.offY, .angle = rad};
  CDFCDeskewOnly({mask, w, h}, turn, buf->p, 1, ni);
  return true;
}

// Bounds of one profile: scanning from start towards the edge (dir -1) or the
// far end (dir +1). firstGap: the second generation takes the first row that
// has the gap; the first keeps every row above the threshold as candidate.
int32_t boundOf(const int32_t *v, int32_t n, int32_t start, int dir, int32_t th, bool firstGap) {
  int32_t cand = dir < 0 ? 0 : n - 1;
  for (int32_t r = start; r >= 0 && r < n; r += dir) {
    if (v[r] <= th) continue;
    if (!firstGap) cand = r;
    const bool room = dir < 0 ? r >= 10 : r < n - 11;
    if (!room) continue;
    bool gap = true;
    for (int k = 1; k <= 9 && gap; ++k) gap = v[r + dir * k] < th;
    if (gap) return r;
  }
  return cand;
}

void bounds(const Profiles &pr, int32_t w, int32_t h, double factor, NIDATA *ni, bool second,
            CDFCSearchResult *r) {
  r->left = 0, r->right = w - 1, r->top = 0, r->bottom = h - 1;
  if (ni->OutImage.AutoCrop == 0 && ni->OutImage.Rotate != 0) return;
  const int32_t tr = int32_t(factor * bandMax(pr.rowWhite.p, h)), tc = int32_t(factor * bandMax(pr.colWhite.p, w));
  r->top = boundOf(pr.rowWhite.p, h, (h / 8) * 3, -1, tr, second);
  r->bottom = boundOf(pr.rowWhite.p, h, (h / 8) * 5, 1, tr, second);
  r->left = boundOf(pr.colWhite.p, w, (w / 8) * 3, -1, tc, second);
  r->right = boundOf(pr.colWhite.p, w, (w / 8) * 5, 1, tc, second);
  if (r->top >= r->bottom) r->top = 0, r->bottom = h - 1;
  if (r->left >= r->right) r->left = 0, r->right = w - 1;
}

}  // namespace

long CDFCSearchFirst(const uint8_t *mask, int32_t width, int32_t height, double aoDegree, NIDATA *ni,
                     CDFCSearchResult *r) {
  Grow<uint8_t> rot;
  Profiles pr;
  int bestScore = 0, bestM = 0, bestP[5] = {};
  for (int m = -10; m <= 10; ++m) {
    const double rad = radiansOf(aoDegree + m);
    const RotatedFrame f = frameOf(rad, 0, 0, width - 1, height - 1, 0);
    MDBG(0x80000004, "", "", "[%s:%d] i50dpi_deskew_W=%d\n i50dpi_deskew_H=%d\n", PM_SOURCE_FILE, __LINE__, f.w, f.h);
    if (f.w <= 0 || f.h <= 0) continue;
    if (!rotateMask(mask, width, height, rad, f, &rot, ni) || !pr.fit(f.w, f.h)) return skewLowMemory(__LINE__);
    MDBG_IMG(0, rot.p, f.w, f.h, f.w, 2, 0, 0, "CropDeskewForCamera_ucp50dpiBWImg_Deskew.tif");
    pr.take(rot.p, f.w, f.h);
    const int32_t D = bandMax(pr.rowDark.p, f.h);
    int64_t classes[5] = {};
    for (int32_t y = 0; y < f.h; ++y) {
      const int32_t c = pr.rowDark.p[y];
      ++classes[c >= 3 * (D / 4) ? 0 : c >= D / 2 ? 1 : c >= D / 4 ? 2 : c > 0 ? 3 : 4];
    }
    int p[5];
    for (int k = 0; k < 5; ++k) p[k] = int(100 * classes[k] / f.h);
    MDBG(0x80000004, "", "",
         "[%s:%d] m=%d :\n percentage[0]=%d\n percentage[1]=%d\n percentage[2]=%d\n percentage[3]=%d\n "
         "percentage[4]=%d\n ProjectToVer_Hist_max_Black=%d\n",
         PM_SOURCE_FILE, __LINE__, m, p[0], p[1], p[2], p[3], p[4], D);
    const int s = p[2] + p[3];
    bool better = s > bestScore;
    if (!better && s == bestScore && s != 0)
      better = std::abs(p[1] - p[2]) < std::abs(bestP[1] - bestP[2]) && p[3] != 0;
    if (better) {
      bestScore = s, bestM = m;
      std::memcpy(bestP, p, sizeof p);
    }
  }
  MDBG(0x80000004, "", "", "[%s:%d] tempMax=%d :\n temp_m=%d\n", PM_SOURCE_FILE, __LINE__, bestScore, bestM);
  // The chosen angle (offset 0 when no score was above 0) once more for its profiles.
  const double rad = radiansOf(aoDegree + bestM);
  const RotatedFrame f = frameOf(rad, 0, 0, width - 1, height - 1, 0);
  r->offsetDeg = bestM, r->width = f.w, r->height = f.h, r->offX = f.offX, r->offY = f.offY;
  if (f.w <= 0 || f.h <= 0) {
    r->left = r->top = 0, r->right = f.w - 1, r->bottom = f.h - 1;
    return 0;
  }
  if (!rotateMask(mask, width, height, rad, f, &rot, ni) || !pr.fit(f.w, f.h)) return skewLowMemory(__LINE__);
  pr.take(rot.p, f.w, f.h);
  bounds(pr, f.w, f.h, 0.1, ni, false, r);
  return 0;
}

long CDFCSearchSecond(const uint8_t *boxMask, int32_t boxWidth, int32_t boxHeight, int32_t boxLeft, int32_t boxTop,
                      double aoDegree, NIDATA *ni, CDFCSearchResult *r) {
  Grow<uint8_t> rot;
  Profiles pr;
  int32_t band[6] = {};
  int64_t bestScore = 1000000;
  double bestD = 0;
  double step = 0;
  for (int i = 0; i < 49; ++i) {
    if (i % 2 == 1) step += 0.2;
    double d = i == 0 ? 0 : (i % 2 == 1 ? step : -step);
    if (std::fabs(d) < 1e-10) d = 0;
    const double rad = radiansOf(aoDegree + d);
    const RotatedFrame f = frameOf(rad, 0, 0, boxWidth - 1, boxHeight - 1, 1);
    MDBG(0x80000004, "", "", "[%s:%d] i50dpi_deskew_W=%d\n i50dpi_deskew_H=%d\n", PM_SOURCE_FILE, __LINE__, f.w, f.h);
    if (!rotateMask(boxMask, boxWidth, boxHeight, rad, f, &rot, ni) || !pr.fit(f.w, f.h)) return skewLowMemory(__LINE__);
    MDBG_IMG(0, rot.p, f.w, f.h, f.w, 2, 0, 0, "CropDeskewForCamera_ucp50dpiBWImg_Deskew.tif");
    pr.take(rot.p, f.w, f.h);
    const int32_t *dark = pr.rowDark.p;
    const int32_t h = f.h, lo = (h / 8) * 3, hi = (h / 8) * 5;
    int32_t dmax = 0, V = lo + 1 < h ? lo + 1 : h - 1;
    for (int32_t k = lo + 1; k < hi; ++k)
      if (dark[k] > dmax) dmax = dark[k], V = k;
    // Widths of the densest text band at five levels under its peak.
    for (int l = 0; l < 5; ++l) {
      const int32_t level = dmax - (l + 1) * (dmax / 8);
      int32_t run = 0;
      for (int32_t k = lo; k <= h - lo - 1; ++k) {
        if (dark[k] > level) {
          ++run;
          continue;
        }
        if (k >= lo && k <= hi && run > band[l]) band[l] = run;
        run = 0;
      }
    }
    band[5] = 0;
    for (int l = 1; l <= 4; ++l)
      if (band[l] >= 11 && band[l] < 3 * lo && std::abs(band[l] - band[l - 1]) <= 9) {
        band[5] = band[l];
        break;
      }
    // Score: rows of the peak at V between half its height and 80 above; fewer is sharper.
    const int32_t Y = dark[V], l0 = Y / 2, l1 = l0 + 40, l2 = l0 + 80;
    int64_t nAll = 0, nMid = 0, nHigh = 0;
    auto count = [&](int32_t k) {
      if (dark[k] < l0) return false;
      ++nAll, nMid += dark[k] >= l1, nHigh += dark[k] >= l2;
      return true;
    };
    for (int32_t k = V; k >= 0 && count(k); --k) {
    }
    for (int32_t k = V + 1; k < h && count(k); ++k) {
    }
    int64_t score = std::llabs(nMid - nHigh) + std::llabs(nAll - nMid) + std::llabs(nAll - nHigh);
    MDBG(0x80000004, "", "",
         "[%s:%d]\n d=%f : \n limit=%d \n band_width[0]=%d\n band_width[1]=%d\n band_width[2]=%d\n "
         "band_width[3]=%d\n band_width[4]=%d\n band_width[5]=%d\n ProjectToVer_Hist_max_Black=%d\n",
         PM_SOURCE_FILE, __LINE__, d, int(score), band[0], band[1], band[2], band[3], band[4], band[5], dmax);
    // Bands too thin to score (all equal, under 10 rows): this angle is taken as it is.
    if (dmax > 0 && band[0] < 10 && band[0] == band[1] && band[1] == band[2] && band[2] == band[3]) {
      bestScore = 0, bestD = d;
      break;
    }
    if (score < bestScore || (score == bestScore && std::fabs(d) < std::fabs(bestD))) bestScore = score, bestD = d;
  }
  MDBG(0x80000004, "", "", "[%s:%d] \n tempMax=%d :\n temp_d=%f\n", PM_SOURCE_FILE, __LINE__, int(bestScore), bestD);
  const double rad = radiansOf(aoDegree + bestD);
  const RotatedFrame f = frameOf(rad, 0, 0, boxWidth - 1, boxHeight - 1, 1);
  const RotatedFrame fw = frameOf(rad, boxLeft, boxTop, boxLeft + boxWidth - 1, boxTop + boxHeight - 1, 1);
  if (!rotateMask(boxMask, boxWidth, boxHeight, rad, f, &rot, ni) || !pr.fit(f.w, f.h)) return skewLowMemory(__LINE__);
  MDBG_IMG(0, rot.p, f.w, f.h, f.w, 2, 0, 0, "CropDeskewForCamera_ucpTempImage_Deskew.tif");
  pr.take(rot.p, f.w, f.h);
  r->offsetDeg = bestD, r->width = f.w, r->height = f.h, r->offX = fw.offX, r->offY = fw.offY;
  bounds(pr, f.w, f.h, 0.06, ni, true, r);
  return 0;
}
