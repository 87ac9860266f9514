// Correction of one 8-bit plane: every source block is placed on the standard
// grid and brought to the standard size by dropping or inserting whole rows
// and columns, spread evenly over the block; inserted lines are averages of
// their source neighbours.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "geometry/IMMagnification.h"

namespace {

// One output line of a block: source lines a and b (equal for a copied line,
// neighbours for an inserted one), as offsets from the block's source origin.
struct Line {
  int64_t a, b;  // source lines, offsets from the block's origin
};

// Lines of one axis. variation > 0 drops that many of the size source lines
// (every period-th one); < 0 makes target lines with an averaged line after
// every period - 1 copied ones; 0 copies target lines. Each output line is
// worked out on its own, so only the lines inside the page are visited.
struct LineMap {
  int64_t k = 0, period = 0, count = 0;  // lines dropped or inserted; their spacing, lines; output lines
  bool insert = false;                   // lines are inserted rather than dropped

  LineMap(int64_t size, int64_t target, int64_t variation, int64_t base) {
    k = variation < 0 ? -variation : variation;
    period = k > 0 && base > 0 ? (base + k) / (k + 1) : 0;
    if (k == 0 || period <= 1) {
      // A period of 1 leaves no line between two changes: the block is copied as it is.
      k = 0;
      count = target;
    } else if (variation > 0) {
      count = size - std::min(k, size / period);
    } else {
      insert = true;
      count = target;
    }
  }

  Line at(int64_t o) const {
    if (k == 0) return {o, o};
    if (!insert) {
      const int64_t s = o + std::min(k, o / (period - 1));
      return {s, s};
    }
    const int64_t s = o - std::min(k, o / period);
    if ((o + 1) % period == 0 && (o + 1) / period <= k) return {s - 1, s};
    return {s, s};
  }
};

struct Plane {
  const uint8_t *src;     // source page, one byte a pixel
  uint8_t *out;           // output page of the same size
  int64_t width, height;  // page size, pixels
};

int64_t clampTo(int64_t v, int64_t n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

// One block's move from the source to the output plane.
struct BlockMove {
  int64_t sx, sy;        // block corner in the source, pixels
  int64_t ox, oy;        // block corner in the output, pixels
  int64_t bw, bh;        // block size in the source, pixels
  int64_t wt, ht;        // block size in the output, pixels
  int64_t hvd, vvd;      // columns and rows gained (negative: lost)
  int64_t baseH, baseV;  // lengths the gains are spread over, pixels
};

void copyBlock(const Plane &p, BlockMove m) {
  if (m.bw <= 0 || m.bh <= 0 || m.wt <= 0 || m.ht <= 0) return;
  // A period of 1 on either axis copies the whole block unchanged.
  const int64_t kh = m.hvd < 0 ? -m.hvd : m.hvd, kv = m.vvd < 0 ? -m.vvd : m.vvd;
  if ((kh > 0 && (m.baseH <= 0 || (m.baseH + kh) / (kh + 1) <= 1)) ||
      (kv > 0 && (m.baseV <= 0 || (m.baseV + kv) / (kv + 1) <= 1)))
    m.hvd = m.vvd = 0;
  const LineMap cols(m.bw, m.wt, m.hvd, m.baseH), rows(m.bh, m.ht, m.vvd, m.baseV);
  // Columns whose output and source lie inside the page.
  std::vector<int64_t> ox0, xa, xb;
  const int64_t i0 = std::max<int64_t>(0, -m.ox), i1 = std::min(cols.count, p.width - m.ox);
  for (int64_t i = i0; i < i1; ++i) {
    const Line l = cols.at(i);
    const int64_t o = m.ox + i, a = m.sx + l.a, b = m.sx + l.b;
    if (a < 0 || a >= p.width) continue;
    ox0.push_back(o);
    xa.push_back(a);
    xb.push_back(clampTo(b, p.width));
  }
  const int64_t j0 = std::max<int64_t>(0, -m.oy), j1 = std::min(rows.count, p.height - m.oy);
  for (int64_t j = j0; j < j1; ++j) {
    const Line l = rows.at(j);
    const int64_t o = m.oy + j, a = m.sy + l.a;
    if (a < 0 || a >= p.height) continue;
    const int64_t b = clampTo(m.sy + l.b, p.height);
    const uint8_t *ra = p.src + a * p.width, *rb = p.src + b * p.width;
    uint8_t *dst = p.out + o * p.width;
    if (a == b) {
      for (size_t i = 0; i < ox0.size(); ++i)
        dst[ox0[i]] = xa[i] == xb[i] ? ra[xa[i]] : static_cast<uint8_t>((ra[xa[i]] + ra[xb[i]]) >> 1);
    } else {
      for (size_t i = 0; i < ox0.size(); ++i)
        dst[ox0[i]] = xa[i] == xb[i]
                          ? static_cast<uint8_t>((ra[xa[i]] + rb[xa[i]]) >> 1)
                          : static_cast<uint8_t>((ra[xa[i]] + ra[xb[i]] + rb[xa[i]] + rb[xb[i]]) >> 2);
    }
  }
}

int64_t ceilRatio(double v) { return static_cast<int64_t>(std::ceil(v)); }

// The plane with the measured block corners (green lines, red crosses) and the
// output grid (red lines), while debug images are on.
void dumpPoints(const uint8_t *src, int64_t w, int64_t h, long resolution, const int32_t *bix, const int32_t *biy,
                const int64_t *outX, const int64_t *outY, long n, long xCnt) {
  if (!(nDebugLevel.load() & PM_DBG_IMAGES) || w > INT32_MAX / 3) return;
  std::vector<uint8_t> rgb;
  try {
    rgb.resize(static_cast<size_t>(w * h * 3));
  } catch (const std::bad_alloc &) {
    return;
  }
  for (int64_t i = 0; i < w * h; ++i) rgb[static_cast<size_t>(i * 3)] = rgb[static_cast<size_t>(i * 3 + 1)] =
      rgb[static_cast<size_t>(i * 3 + 2)] = src[i];
  auto put = [&](int64_t x, int64_t y, uint8_t r, uint8_t g) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t *p = &rgb[static_cast<size_t>((y * w + x) * 3)];
    p[0] = r, p[1] = g, p[2] = 0;
  };
  for (long i = 0; i < n; ++i) {
    for (int64_t y = 0; y < h; ++y) put(bix[i], y, 0, 255), put(outX[i], y, 255, 0);
    if (xCnt > 0 && i % xCnt == 0)
      for (int64_t x = 0; x < w; ++x) put(x, biy[i], 0, 255), put(x, outY[i], 255, 0);
  }
  for (long i = 0; i < n; ++i)
    for (int k = -5; k <= 5; ++k) put(bix[i] + k, biy[i], 255, 0), put(bix[i], biy[i] + k, 255, 0);
  MDBG_IMG(0, rgb.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 3), 4,
           static_cast<int>(resolution), static_cast<int>(resolution), "IMPointImage.tif");
}

}  // namespace

extern "C" void IM_PrintSCPointData(uint8_t *plane, long width, long height, const int64_t *outX,
                                    const int64_t *outY, long count) {
  for (long i = 0; i < count; ++i)
    if (outX[i] >= 0 && outX[i] < width && outY[i] >= 0 && outY[i] < height)
      plane[static_cast<uint64_t>(outY[i]) * static_cast<uint64_t>(width) + static_cast<uint64_t>(outX[i])] = 0;
}

extern "C" long IM_Revision_OriImage(const uint8_t *src, uint8_t *out, long resolution, const im::CountData *counts,
                                     long width, long height, long adf, long calculationLimitMode,
                                     const im::BlockData *file, long imgSide) {
  const long xCnt = counts->xCnt, yCnt = counts->yCnt;
  std::vector<int32_t> t[im::kTables];
  std::vector<int64_t> outX, outY;
  try {
    for (auto &v : t) v.resize(static_cast<size_t>(counts->varCnt));
    outX.resize(static_cast<size_t>(counts->varCnt));
    outY.resize(static_cast<size_t>(counts->varCnt));
  } catch (const std::bad_alloc &) {
    PMLOG(0x80000001, "image magnification allocate error\n");
    PMLOG(0x80000001, "IM_Revision_OriImage failed\n");
    return ERR_LOWMEMORY;
  }
  int32_t *bix = t[im::kBIX].data(), *biy = t[im::kBIY].data(), *bwx = t[im::kBWX].data(),
          *bhy = t[im::kBHY].data(), *hvd = t[im::kHVD].data(), *vvd = t[im::kVVD].data();
  IM_ReadIMPandVData(file, {.bix = bix, .biy = biy, .bwx = bwx, .bhy = bhy, .hvd = hvd, .vvd = vvd}, xCnt, yCnt,
                     width, height);
  const Plane plane{src, out, width, height};

  if (adf && calculationLimitMode == 1) {
    const int limit = imgSide == 0 ? 110 : 120;
    PMLOG(0x80000002, "CalculationLimit : %d\n", limit);
    const int64_t band = ceilRatio(static_cast<double>(resolution) / 25.4 * limit);
    bix[0] = biy[0] = bwx[0] = bhy[0] = 0;
    bix[3] = biy[3] = bwx[3] = bhy[3] = 0;
    const int64_t upper = height - band;
    biy[1] = 0;
    bhy[1] = static_cast<int32_t>(upper);
    vvd[1] = static_cast<int32_t>(ceilRatio(vvd[1] / 100000.0 * static_cast<double>(upper)));
    biy[2] = static_cast<int32_t>(upper);
    bhy[2] = static_cast<int32_t>(band);
    vvd[2] = static_cast<int32_t>(ceilRatio(vvd[2] / 100000.0 * static_cast<double>(band)));
    outX[0] = 0, outY[0] = 0;
    outX[1] = bix[1], outY[1] = 0;
    outX[2] = bix[2], outY[2] = static_cast<int64_t>(biy[2]) - vvd[1];
    outX[3] = 0, outY[3] = bhy[2] + outY[2] - vvd[2];
    dumpPoints(src, width, height, resolution, bix, biy, outX.data(), outY.data(), counts->varCnt, xCnt);
    IM_PrintSCPointData(out, width, height, outX.data(), outY.data(), counts->varCnt);
    for (int i = 1; i <= 2; ++i) {
      const int64_t ht = vvd[i] < 0 ? outY[i + 1] - outY[i] : bhy[i];
      copyBlock(plane, {.sx = bix[i],
                        .sy = biy[i],
                        .ox = outX[i],
                        .oy = outY[i],
                        .bw = bwx[i],
                        .bh = bhy[i],
                        .wt = bwx[i],
                        .ht = ht,
                        .hvd = hvd[i],
                        .vvd = vvd[i],
                        .baseH = bwx[i],
                        .baseV = bhy[i]});
    }
  } else {
    for (long r = 0; r < yCnt; ++r)
      for (long c = 0; c < xCnt; ++c) {
        const long i = r * xCnt + c;
        outX[i] = c < 2 ? bix[i] : outX[i - 1] + counts->sbcw;
        outY[i] = r < 2 ? biy[r * xCnt] : outY[(r - 1) * xCnt] + counts->sbch;
      }
    dumpPoints(src, width, height, resolution, bix, biy, outX.data(), outY.data(), counts->varCnt, xCnt);
    IM_PrintSCPointData(out, width, height, outX.data(), outY.data(), counts->varCnt);
    for (long r = 0; r < yCnt; ++r)
      for (long c = 0; c < xCnt; ++c) {
        const long i = r * xCnt + c;
        const int64_t wt = c == 0 ? bwx[i] : counts->sbcw;
        const int64_t ht = (r == 0 || r == yCnt - 1) ? bhy[i] : counts->sbch;
        copyBlock(plane, {.sx = bix[i],
                          .sy = biy[i],
                          .ox = outX[i],
                          .oy = outY[i],
                          .bw = bwx[i],
                          .bh = bhy[i],
                          .wt = wt,
                          .ht = ht,
                          .hvd = hvd[i],
                          .vvd = vvd[i],
                          .baseH = counts->sbcw,
                          .baseV = counts->sbch});
      }
  }
  PMLOG(0x80000002, "IM_Revision_OriImage end\n");
  return 0;
}
