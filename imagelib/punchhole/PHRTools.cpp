// Preprocessing of the punch-hole detection on the 200-dpi working planes:
// background marks, colour plane, edge mask, gap bridging and the candidate
// outlines of the margin bands.
#include <cstdlib>
#include <cstring>

#include "core/PMDebug.h"
#include "punchhole/PHRModule.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/IMGNeighbourhood.h"

namespace {
// Marks background, colour and edges on a page plane and traces contours that may be punch holes,
// concentrating on the margins outside ps.band. Background marks come first, because the colour
// plane and the gap bridging both read planes.bg. The gray plane feeds the edge mask, which guides
// the bridging; contours are traced on that mask and, for mid-gray backgrounds, on the bridged
// plane too. Marks in planes.bg and mask are set but not cleared here, so both must arrive zeroed.
constexpr int32_t kEdgeStrength = 5000;  // above the strength mode
// A Sobel component is at most 4 * 255 = 1020 in size, so no strength exceeds 2 * 1020 * 1020 =
// 2080800. That is below 1 << 21 = 2097152, which keeps the histogram index in range.
constexpr int32_t kStrengthBins = 1 << 21;
constexpr int32_t kNeutral = 55;
constexpr int32_t kBridgeReach = 10;
}  // namespace

int32_t PHRMarkBackground(const uint8_t *image, int32_t w, int32_t h, uint8_t mode, const PHRPlaneSet &ps) {
  // The limits are signed and may leave 0..255: a background gray of 20 gives -79..39, where bytes
  // would wrap.
  const int32_t lowG = int32_t(ps.background.gray) - 99, highG = int32_t(ps.background.gray) + 19;
  const int32_t lowR = int32_t(ps.background.r) - 99, highR = int32_t(ps.background.r) + 19;
  const int32_t lowGr = int32_t(ps.background.g) - 99, highGr = int32_t(ps.background.g) + 19;
  const int32_t lowB = int32_t(ps.background.b) - 114, highB = int32_t(ps.background.b) + 19;
  for (int32_t y = 0; y < h; ++y) {
    const bool rowInBand = y <= ps.band.top || y >= ps.band.bottom;
    for (int32_t x = 0; x < w; ++x) {
      if (!rowInBand && x > ps.band.left && x < ps.band.right) {
        // The loop's ++x then lands on band.right, the first column of the right margin, which is
        // tested normally.
        x = ps.band.right - 1;  // skip the inner rectangle
        continue;
      }
      const int64_t o = int64_t(y) * w + x;
      bool near;
      if (mode == 2) {
        const int32_t g = image[o];
        near = g >= lowG && g <= highG;
      } else {
        const uint8_t *p = image + o * 3;
        near = p[0] >= lowR && p[0] <= highR && p[1] >= lowGr && p[1] <= highGr && p[2] >= lowB && p[2] <= highB;
      }
      if (near) ps.planes.bg[o] = 255;
    }
  }
  const imgInnerBox inner = {ps.band.top, ps.band.bottom, ps.band.left, ps.band.right};
  // Eroding first removes small specks, and dilating gives the surviving areas their extent back.
  // The reverse order would close gaps instead.
  imgErodeMargins(ps.planes.bg, w, h, 1, 1, 255, nullptr, inner);
  imgDilateMargins(ps.planes.bg, w, h, 1, 1, 255, nullptr, inner);
  return PHR_OK;
}

int32_t PHRMakeGrayAndColorPlane(const uint8_t *rgb, int32_t w, int32_t h, uint8_t **pGray, const PHRPlaneSet &ps) {
  if (!*pGray) {
    *pGray = toolkit::allocArray<uint8_t>(uint64_t(w) * uint64_t(h), 0);
    if (!*pGray) {
      PMLOG(PHR_LOG, "Error! Allocate memory fail.\n");
      return ERR_LOWMEMORY;
    }
  }
  uint8_t *gray = *pGray;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int64_t o = int64_t(y) * w + x;
      const uint8_t *p = rgb + o * 3;
      gray[o] = phrGrayOf(p[0], p[1], p[2]);
      if (!phrInBand(x, y, ps)) continue;
      const int32_t rb = std::abs(p[0] - p[2]), rg = std::abs(p[0] - p[1]), gb = std::abs(p[1] - p[2]);
      // The sums are stricter than the single limits: (100, 70, 100) has differences 0, 30 and 30,
      // each within 55, but rg + gb = 60 makes it coloured.
      const bool neutral = rb <= kNeutral && rg <= kNeutral && gb <= kNeutral && rb + rg <= kNeutral &&
                           rb + gb <= kNeutral && rg + gb <= kNeutral;
      ps.planes.color[o] = (neutral || ps.planes.bg[o] == 255) ? 0 : 255;
    }
  return PHR_OK;
}

int32_t PHRMakeEdgeMask(const uint8_t *gray, int32_t w, int32_t h, uint8_t bgGray, uint8_t *mask) {
  const uint64_t n = uint64_t(w) * uint64_t(h);
  int32_t *strength = toolkit::allocArray<int32_t>(n, PM_ALLOC_ZERO);
  uint32_t *hist = toolkit::allocArray<uint32_t>(kStrengthBins, PM_ALLOC_ZERO);
  if (!strength || !hist) {
    toolkit::freeBytes(strength);
    toolkit::freeBytes(hist);
    PMLOG(PHR_LOG, "Error! Allocate memory fail.\n");
    return ERR_LOWMEMORY;
  }
  for (int32_t y = 1; y + 1 < h; ++y) {
    const uint8_t *a = gray + int64_t(y - 1) * w, *m = a + w, *b = m + w;
    int32_t *s = strength + int64_t(y) * w;
    for (int32_t x = 1; x + 1 < w; ++x) {
      const int32_t gx = (a[x + 1] + 2 * m[x + 1] + b[x + 1]) - (a[x - 1] + 2 * m[x - 1] + b[x - 1]);
      const int32_t gy = (b[x - 1] + 2 * b[x] + b[x + 1]) - (a[x - 1] + 2 * a[x] + a[x + 1]);
      s[x] = gx * gx + gy * gy;
    }
  }
  for (uint64_t i = 0; i < n; ++i) ++hist[strength[i]];
  int32_t mode = 0;
  for (int32_t i = 1; i < kStrengthBins; ++i)
    if (hist[i] > hist[mode]) mode = i;
  for (uint64_t i = 0; i < n; ++i) {
    // With a mode of 0, a straight vertical step of 18 gray levels gives 72 * 72 = 5184 and is
    // marked; a step of 17 gives 4624 and is not.
    if (strength[i] - mode > kEdgeStrength) mask[i] = PHR_EDGE;
    if (bgGray <= 70 && gray[i] > 70) mask[i] = PHR_EDGE;
  }
  toolkit::freeBytes(strength);
  toolkit::freeBytes(hist);
  return PHR_OK;
}

int32_t PHRBridgeGaps(const uint8_t *mask, int32_t w, int32_t h, const PHRPlaneSet &ps) {
  const uint8_t *bg = ps.planes.bg;
  uint8_t *out = ps.planes.bridged;
  std::memcpy(out, bg, size_t(uint64_t(w) * uint64_t(h)));
  static const int32_t dx[4] = {0, 0, -1, 1}, dy[4] = {-1, 1, 0, 0};
  for (int32_t y = 1; y + 1 < h; ++y)
    for (int32_t x = 1; x + 1 < w; ++x) {
      const int64_t o = int64_t(y) * w + x;
      // The tests read bg while the fill writes out, so a filled pixel starts no further bridge.
      if (bg[o] != 255 || (mask[o] & PHR_EDGE)) continue;
      for (int k = 0; k < 4; ++k) {
        if (bg[o + dy[k] * int64_t(w) + dx[k]] == 255) continue;
        for (int32_t s = 1; s <= kBridgeReach; ++s) {
          const int32_t px = x + dx[k] * s, py = y + dy[k] * s;
          if (px < 0 || py < 0 || px >= w || py >= h) break;
          if (mask[int64_t(py) * w + px] & PHR_EDGE) {
            // Both ends are included: background at x = 5 and an edge at x = 9 meet at s = 4, and
            // columns 5 to 9 are filled.
            for (int32_t f = 0; f <= s; ++f) out[int64_t(y + dy[k] * f) * w + x + dx[k] * f] = 255;
            break;
          }
        }
      }
    }
  return PHR_OK;
}

int PHRRejectContour(const SketchContourItem &c) {
  if (c.width > 4 * c.height || c.height > 4 * c.width) return 1;
  int64_t folds = 0;
  for (intptr_t i = 4; i < c.pointCount; ++i) {
    const ContourPoint &p = c.points[i], &q = c.points[i - 4];
    if (std::abs(p.x - q.x) <= 2 && std::abs(p.y - q.y) <= 2) ++folds;
  }
  // The limit is about 9.3 % folds: of 100 points, 10 folds give 110000 > 102400 and reject, 9
  // give 99000 and pass.
  return folds * 11000 > int64_t(c.pointCount) * 1024 ? 1 : 0;
}

int32_t PHRTraceCandidates(uint8_t *mask, int32_t w, int32_t h, const PHRPlaneSet &ps, SketchContour *ws) {
  // A hole candidate: 70 to 600 contour points, 20 to 120 pixels wide and high,
  // not wholly inside the inner band, where no hole is punched.
  SketchContourFilter holeLimits;
  holeLimits.points = {70, 600};
  holeLimits.outerWidth = holeLimits.outerHeight = {20, 120};
  holeLimits.innerWidth = holeLimits.innerHeight = {20, 120};
  holeLimits.within = {0, h - 1, 0, w - 1};
  holeLimits.exclude = {ps.band.top, ps.band.bottom, ps.band.left, ps.band.right};
  auto trace = [&](uint8_t *plane) {
    return int32_t(scSketchContourFiltered(plane, w, h, 0, ws, holeLimits));
  };
  int32_t rc = trace(mask);
  if (rc == 0 && ps.background.gray >= 71 && ps.background.gray <= 179) rc = trace(ps.planes.bridged);
  if (rc != 0) return rc;
  auto overlapsInner = [&](const SketchContourItem &c) {
    // A box that only touches a band limit is kept: with band.left = 50, right = 50 is no overlap,
    // while 51 is one if the other three tests hold.
    return c.left < ps.band.right && c.right > ps.band.left && c.top < ps.band.bottom && c.bottom > ps.band.top;
  };
  // i advances only past a contour that stays; after a removal the same slot is checked again, so
  // the loop relies on outerCount having dropped.
  for (intptr_t i = 0; i < ws->outerCount;) {
    if (overlapsInner(ws->outer[i]) || PHRRejectContour(ws->outer[i])) scRemoveContour(1, i, nullptr, ws);
    else ++i;
  }
  for (intptr_t i = 0; i < ws->innerCount;) {
    if (overlapsInner(ws->inner[i]) || PHRRejectContour(ws->inner[i])) scRemoveContour(5, i, nullptr, ws);
    else ++i;
  }
  return PHR_OK;
}
