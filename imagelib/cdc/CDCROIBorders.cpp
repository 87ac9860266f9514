// Region-of-interest mask after the crop lines are known: cleared beyond each
// line up to the document's own edge, then grown through the margins and over
// a detected shadow band.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cdc/CDCBuffer.h"
#include "cdc/CDCRound.h"
#include "cdc/CDCCrop.h"

namespace {

// The edge plane with reads outside the image counting as no edge.
struct RoiEdgePlane {
  const uint8_t *p;  // the edge plane
  int step, w, h;    // its bytes a line, pixels a line, lines
  uint8_t mask;      // edge bits that count
  int n;  // neighbourhood: with n >= 2, n - 1 pixels each side count
  bool At(int x, int y) const {
    return x >= 0 && y >= 0 && x < w && y < h && (p[int64_t(y) * step + x] & mask);
  }
  bool NearAlongRow(int x, int y) const {
    if (At(x, y)) return true;
    for (int k = 1; n >= 2 && k < n; k++)
      if (At(x - k, y) || At(x + k, y)) return true;
    return false;
  }
  bool NearAlongColumn(int x, int y) const {
    if (At(x, y)) return true;
    for (int k = 1; n >= 2 && k < n; k++)
      if (At(x, y - k) || At(x, y + k)) return true;
    return false;
  }
};

bool WrongPlanes(const CdcRoiPlanes *planes) {
  if (planes) return false;
  CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Error!! Wrong parameters.", __FILE__, __LINE__, "cdcROIBorders");
  return true;
}

bool Skip(const CdcRoiPlanes *p) {
  if (!p->pROIOrigin || p->nROIStep < p->nWidth || p->nWidth <= 0 || p->nHeight <= 0 || p->nResolution < 50) {
    CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Warning!! - Too small image. Disable function. Msg=%d", __FILE__, __LINE__,
           "cdcROIBorders", 2);
    return true;
  }
  return false;
}

// Edge pixels reach dMargin inches to each side, 16 pixels at most.
RoiEdgePlane EdgesOf(const CdcRoiPlanes *p) {
  return RoiEdgePlane{.p = p->pEdgeOrigin,
                   .step = p->nEdgeStep,
                   .w = p->nWidth,
                   .h = p->nHeight,
                   .mask = p->edgeMask,
                   .n = std::min(16, cdcRoundHalfUp(p->dMargin * p->nResolution))};
}

}  // namespace

extern "C" {

int cdcSetROIBorders(const CdcRoiPlanes *planes, double dTan, const int *pnFound, const int *pnBorderPosX,
                     const int *pnBorderPosY) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  if (WrongPlanes(planes)) return -2;
  if (Skip(planes)) return 2;
  if (!pnFound || !pnBorderPosX || !pnBorderPosY) {
    CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Error!! Wrong parameters.", __FILE__, __LINE__, __func__);
    return -2;
  }
  const int W = planes->nWidth, H = planes->nHeight;
  const bool hasEdges = planes->pEdgeOrigin && planes->nEdgeStep >= W;
  const RoiEdgePlane e = EdgesOf(planes);
  const int64_t stepFx = cdcRoundHalfUp(dTan * 4096.0);
  const auto offset = [&](int64_t d) { return int64_t((d * stepFx + 2048) >> 12); };
  // locals: the mask's bytes may alias the record, so it is read once
  uint8_t *const roi = planes->pROIOrigin;
  const int64_t roiStep = planes->nROIStep;
  const uint8_t outside = planes->fill;
  const auto clear = [&](int x, int y) { roi[int64_t(y) * roiStep + x] = outside; };
  const auto cleared = [&](int x, int y) { return roi[int64_t(y) * roiStep + x] == outside; };

  // One side: per lane (column for top and bottom, row for left and right)
  // the line's position, the outward direction, and the pixel at (lane, pos).
  const auto side = [&](bool vertical, int lanes, int extent, int out, auto linePos) {
    for (int lane = 0; lane < lanes; lane++) {
      const int64_t pos = linePos(lane);
      const auto px = [&](int p, int *x, int *y) {
        *x = vertical ? lane : p;
        *y = vertical ? p : lane;
      };
      const auto edgeNear = [&](int p) {
        int x, y;
        px(p, &x, &y);
        return vertical ? e.NearAlongRow(x, y) : e.NearAlongColumn(x, y);
      };
      int b;
      if (!hasEdges) {
        b = int(std::clamp<int64_t>(pos, -1, extent));
      } else {
        b = int(std::clamp<int64_t>(pos, 0, extent - 1));
        while (b >= 0 && b < extent && edgeNear(b)) b += out;
      }
      // Everything beyond the boundary.
      for (int p = b + out; p >= 0 && p < extent; p += out) {
        int x, y;
        px(p, &x, &y);
        clear(x, y);
      }
      if (!hasEdges || b < 0 || b >= extent) continue;
      // Inward from the boundary up to and including the document's edge.
      for (int p = b; p >= 0 && p < extent; p -= out) {
        int x, y;
        px(p, &x, &y);
        if (!cleared(x, y)) clear(x, y);
        if (edgeNear(p)) break;
      }
    }
  };
  const int *X = pnBorderPosX, *Y = pnBorderPosY;
  if (pnFound[0]) side(true, W, H, -1, [&](int x) { return Y[0] + offset(int64_t(x) - X[0]); });
  if (pnFound[1]) side(false, H, W, -1, [&](int y) { return X[1] + offset(int64_t(Y[1]) - y); });
  if (pnFound[2]) side(false, H, W, +1, [&](int y) { return X[2] + offset(int64_t(Y[2]) - y); });
  if (pnFound[3]) side(true, W, H, +1, [&](int x) { return Y[3] + offset(int64_t(x) - X[3]); });
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s MsgOut: %d", __FILE__, __LINE__, __func__, 1);
  return 1;
}

int cdcFillROIBorders(const CdcRoiPlanes *planes, const CdcRoiShadows *shadows) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  if (WrongPlanes(planes) || !shadows) return -2;
  if (Skip(planes)) return 2;
  if (!planes->pEdgeOrigin || planes->nEdgeStep < planes->nWidth) {
    CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Warning!! - No input image. Disable function.", __FILE__, __LINE__, __func__);
    return 1;
  }
  const int W = planes->nWidth, H = planes->nHeight;
  const RoiEdgePlane e = EdgesOf(planes);
  // locals: read once, as the mask's bytes may alias the record.
  uint8_t *m = planes->pROIOrigin;
  const int64_t roiStep = planes->nROIStep;
  const uint8_t outside = planes->fill;
  const auto idx = [&](int x, int y) { return int64_t(y) * roiStep + x; };

  // Flood fill with a bounded explicit stack; positions beyond its size are
  // cleared but not pushed.
  const int64_t cap =
      std::max<int64_t>(1, int64_t(4.0 * double(planes->nResolution) * planes->nResolution + 0.5));
  CDCBuffer<int32_t> pnPosRecorded;
  if (!pnPosRecorded.Allocate(uint64_t(cap) * 2)) return -9;
  int32_t *stack = pnPosRecorded.get();
  int64_t top = 0;
  const auto open = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= W || y >= H || m[idx(x, y)] == outside) return false;
    return !(e.NearAlongRow(x, y) || e.NearAlongColumn(x, y));
  };
  for (int y = 0; y < H; y++) {
    for (int x = 0; x < W; x++) {
      if (m[idx(x, y)] != outside || e.At(x, y)) continue;
      stack[0] = x;
      stack[1] = y;
      top = 1;
      while (top > 0) {
        top--;
        const int cx = stack[top * 2], cy = stack[top * 2 + 1];
        const int nx[4] = {cx - 1, cx + 1, cx, cx};
        const int ny[4] = {cy, cy, cy - 1, cy + 1};
        for (int k = 0; k < 4; k++) {
          if (!open(nx[k], ny[k])) continue;
          m[idx(nx[k], ny[k])] = outside;
          if (top < cap) {
            stack[top * 2] = nx[k];
            stack[top * 2 + 1] = ny[k];
            top++;
          }
        }
      }
    }
  }
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pnPosRecorded=%p", (void *)pnPosRecorded.get());
  pnPosRecorded.Release();

  if (shadows->nDarkLimit > 23 && shadows->nNoIR && shadows->pLum && shadows->nLumStep >= W &&
      (shadows->nShadowT < 0 || shadows->nShadowL < 0 || shadows->nShadowR < 0 || shadows->nShadowB < 0)) {
    CDCBuffer<uint8_t> pROITmpMem;
    const uint64_t bytes = uint64_t(roiStep) * uint64_t(H);
    if (!pROITmpMem.Allocate(bytes)) {
      CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Warning!! Memory allocation failed. Skip shadow filling.", __FILE__,
             __LINE__, __func__);
    } else {
      uint8_t *copy = pROITmpMem.get();
      std::memcpy(copy, m, size_t(bytes));
      const auto dark = [&](int x, int y) {
        return shadows->pLum[int64_t(y) * shadows->nLumStep + x] < shadows->nDarkLimit;
      };
      // From each dark cleared pixel, down its uncleared dark neighbours in
      // direction (dx, dy), at most len pixels.
      const auto band = [&](int shadow, int dx, int dy) {
        if (shadow >= 0) return;
        const int len = -shadow;
        for (int y = 0; y < H; y++)
          for (int x = 0; x < W; x++) {
            if (m[idx(x, y)] != outside || !dark(x, y)) continue;
            int px = x + dx, py = y + dy;
            for (int k = 0; k < len; k++, px += dx, py += dy) {
              if (px < 0 || py < 0 || px >= W || py >= H || m[idx(px, py)] == outside || !dark(px, py)) break;
              copy[idx(px, py)] = outside;
            }
          }
      };
      band(shadows->nShadowT, 0, 1);
      band(shadows->nShadowB, 0, -1);
      band(shadows->nShadowL, 1, 0);
      band(shadows->nShadowR, -1, 0);
      std::memcpy(m, copy, size_t(bytes));
      CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pROITmpMem=%p", (void *)copy);
    }
  }
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s MsgOut: %d", __FILE__, __LINE__, __func__, 1);
  return 1;
}
}
