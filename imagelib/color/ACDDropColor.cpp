/*
 * Turns a colour page into one where the drop colours fade to white and the keep colour stays
 * dark. Each drop colour gives a plane through the paper colour; a pixel's distance to the nearest
 * plane is stored and counted in a histogram. Two limits read from that histogram then map near
 * distances to 255 and far ones to 0. The result is written as gray, or goes through an 8-bit work
 * page to DoVistrel, for which pNi->InImage is rewritten and left describing that page.
 */
#include "color/ACDDropColor.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "core/PMPixel.h"
#include "color/Color.h"
#include "threshold/Threshold.h"

#define ACDLOG(fmt, ...) MDBG(1, "AutoColorDropout", "", fmt, ##__VA_ARGS__)

namespace acd {
namespace {

// Fixed point keeps the pixel loop in integers: the dot product less o, shifted right by 10, is
// the signed distance in levels.
struct Plane {
  int64_t n[3];                         // unit normal, times 1024
  int64_t o;                            // normal . paper colour, times 1024
};

inline int64_t Shift10(int64_t v) { return v >> 10; }  // arithmetic

}  // namespace

long DoDropColor(const uint8_t *src, int32_t pixels, int32_t lines, uint16_t resolution, const DropRequest &req,
                 uint8_t **pOut, NIDATA *pNi, long *pStatus, DropLimits *limits) {
  ACDLOG("[%s:%d] %s in: \n", PM_SOURCE_FILE, __LINE__, "DoDropColor");
  ACDLOG("[%s:%d] %s in: Keep_R=%d , Keep_G=%d, Keep_B=%d \n", PM_SOURCE_FILE, __LINE__, "DoDropColor", req.keep[0],
         req.keep[1], req.keep[2]);
  ACDLOG("[%s:%d] %s in: BackGround_R=%d , BackGround_G=%d, BackGround_B=%d \n", PM_SOURCE_FILE, __LINE__,
         "DoDropColor", req.paper[0], req.paper[1], req.paper[2]);
  if (req.count <= 0 || req.count > kEngineColours) return ERR_NOTSUPPORT;
  if (pixels <= 0 || lines <= 0 || !src || !pOut || !*pOut || !pNi) return ERR_BADVALUE;
  const uint64_t total = uint64_t(pixels) * uint64_t(lines);
  std::unique_ptr<int32_t, ColorFreeBlock> dist(static_cast<int32_t *>(AllocateMemory64(nullptr, total * 4, PM_ALLOC_ZERO)));
  if (!dist) return ERR_LOWMEMORY;

  // The list without the paper colour, in its order; empty slots stand for
  // black when one lies before a colour.
  int rgb[kEngineColours][3] = {};
  int left = 0;
  for (int k = 0; k < req.count; ++k) {
    const DropColorEntry &e = req.list[k];
    if (e.R == req.paper[0] && e.G == req.paper[1] && e.B == req.paper[2]) continue;
    rgb[left][0] = e.R, rgb[left][1] = e.G, rgb[left][2] = e.B;
    ++left;
  }
  // An empty slot before a colour: all six slots, empties black.
  int lastColour = -1;
  bool emptySeen = false, gapBefore = false;
  for (int k = 0; k < left; ++k) {
    if (!rgb[k][0] && !rgb[k][1] && !rgb[k][2]) {
      emptySeen = true;
    } else {
      gapBefore = gapBefore || emptySeen;
      lastColour = k;
    }
  }
  // Black and empty look alike here: {0,0,0}, {200,0,0} sets gapBefore and uses all six slots,
  // while {200,0,0}, {0,0,0} uses one and leaves the trailing black out.
  const int used = gapBefore ? kEngineColours : lastColour + 1;

  const double p[3] = {double(req.paper[0]), double(req.paper[1]), double(req.paper[2])};
  const double K[3] = {req.keep[0] - p[0], req.keep[1] - p[1], req.keep[2] - p[2]};
  Plane planes[kEngineColours];
  int nPlanes = 0;
  for (int j = 0; j < used; ++j) {
    const double d[3] = {rgb[j][0] - p[0], rgb[j][1] - p[1], rgb[j][2] - p[2]};
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (dd == 0) continue;  // the paper colour itself (an empty slot on black paper)
    // Taking from K its part along d leaves a normal perpendicular to the line from paper to drop
    // colour. With white paper, red (255,0,0) and black as keep, t is 1 and n is (-255,0,0), so
    // every (255,x,x) lies on the plane and black is 255 away.
    const double t = (K[0] * d[0] + K[1] * d[1] + K[2] * d[2]) / dd;
    double n[3] = {K[0] - t * d[0], K[1] - t * d[1], K[2] - t * d[2]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // The keep colour on the line through paper and drop colour: no plane.
    if (!(len > 0)) continue;
    Plane &pl = planes[nPlanes++];
    for (int c = 0; c < 3; ++c) pl.n[c] = int64_t(1024.0 * (n[c] / len));
    // Built from the truncated normal, not the exact one, so the paper colour itself gets distance
    // 0.
    pl.o = pl.n[0] * req.paper[0] + pl.n[1] * req.paper[1] + pl.n[2] * req.paper[2];
  }
  if (nPlanes == 0) {
    ACDLOG("[%s:%d] %s no drop colour apart from the paper\n", PM_SOURCE_FILE, __LINE__, "DoDropColor");
    return 1;
  }
  // The cap is black's distance to the plane closest to it, at most 499 so that a distance always
  // fits hist.
  int64_t cap = 499;
  for (int j = 0; j < nPlanes; ++j) {
    const int64_t a = std::llabs(Shift10(planes[j].o));
    if (a < cap) cap = a;
  }

  // Distances and their histogram.
  const NIINIMAGE &in = pNi->InImage;
  const int mode = in.ScanMode & NI_MODE_MASK;
  const uint64_t bpp = mode == NI_MODE_RGB ? 3 : 4;
  const uint64_t skip = mode == NI_MODE_ARGB ? 1 : 0;
  uint32_t hist[500] = {};
  int32_t *dp = dist.get();
  const uint8_t *sp = src + skip;
  for (uint64_t i = 0; i < total; ++i, sp += bpp) {
    int64_t best = cap;
    for (int j = 0; j < nPlanes; ++j) {
      const Plane &pl = planes[j];
      const int64_t v = std::llabs(Shift10(pl.n[0] * sp[0] + pl.n[1] * sp[1] + pl.n[2] * sp[2] - pl.o));
      if (v < best) best = v;
    }
    dp[i] = int32_t(best);
    ++hist[best];
  }

  // Limits: the top level, the 60 % mark and the valley.
  const int64_t start = cap > 255 ? cap - 1 : 255, valleyBound = cap > 255 ? cap - 4 : 252,
                stepBound = cap > 255 ? cap : 256;
  const uint64_t topNeed = uint64_t(0.001 * double(total)), sixty = uint64_t(0.6 * double(total));
  uint64_t top = 0, bottom = 0;
  int64_t L = -1, valley = -1;
  bool passed60 = false;
  auto h = [&](int64_t i) -> int64_t { return i >= 0 && i < 500 ? hist[i] : 0; };
  // One loop walks both ends, top down from start and bottom up from 0. With a cap above 255 start
  // is cap - 1, which leaves the pixels clipped to the cap out of the top count.
  for (int64_t i = 0; i < stepBound; ++i) {
    top += h(start - i);
    bottom += h(i);
    if (L < 0 && top > topNeed) L = start - i;
    if (!passed60 && bottom > sixty) passed60 = true;
    // A valley needs three falling steps before it. Counts 900, 700, 500, 300, 350 give level 3
    // once 60 % of the pixels are passed; a fall that goes on for three more steps of at most 999
    // each also counts, without the 60 %.
    if (valley < 0 && i > 2 && i < valleyBound && h(i - 3) > h(i - 2) && h(i - 2) > h(i - 1) && h(i - 1) > h(i)) {
      if (passed60 && h(i + 1) >= h(i)) valley = i;
      if (h(i) > h(i + 1) && h(i + 1) > h(i + 2) && h(i + 2) > h(i + 3) && h(i) - h(i + 1) <= 999 &&
          h(i + 1) - h(i + 2) <= 999 && h(i + 2) - h(i + 3) <= 999)
        valley = i;
    }
    if (L >= 0 && passed60 && valley >= 0) break;
  }
  if (L < 0) L = cap;
  // A valley above three quarters of L is refused: with L 200 the bound is 150, so 160 gives way
  // to 11.
  const int64_t mn = (valley < 0 || valley > (L >> 2) * 3) ? 11 : valley;
  const int64_t mx = L == cap ? cap - 4 : L;
  if (limits) *limits = DropLimits{int(cap), int(mn), int(mx), nPlanes};
  pNi->OutImage.Gray.Mode = 2;
  if (req.channel == 5)
    ACDLOG("[%s:%d] %s in: Max=%d , min=%d\n", PM_SOURCE_FILE, __LINE__, "DoDropColor", int(mx), int(mn));
  // Limits 11 and 215 give k = 1280, so distance 113 becomes 255 - 127 = 128. When mx is not above
  // mn, the mapping is a plain step at mx and k is unused.
  const int64_t k = mx > mn ? int64_t(255.0 / double(mx - mn) * 1024.0) : 0;
  auto ramp = [&](int64_t d) -> int {
    if (d >= mx) return 0;
    if (d <= mn) return 255;
    const int64_t v = 255 - ((k * (d - mn)) >> 10);
    return v < 0 ? 0 : int(v);
  };
  const int N = int(2 * req.s + 1);
  const uint8_t *green = src + skip + 1;
  auto isMarker = [&](uint64_t i) { return req.map && req.map[i] == req.marker; };

  if (pNi->OutImage.OutMode == NI_MODE_GRAY) {
    uint8_t *out = *pOut;
    if (pNi->OutImage.Gray.AdvDrop & 0x20) {
      for (uint64_t i = 0; i < total; ++i) {
        const int64_t v = mx + mn - dp[i];
        out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    } else {
      // With s = 10, N is 21: 128 becomes 107, while 20 and the white 255 stay as they are.
      const bool darken = pNi->OutImage.Gray.DropThreshold != 10;
      for (uint64_t i = 0; i < total; ++i) {
        int v = isMarker(i) ? green[i * bpp] : ramp(dp[i]);
        if (darken && v > N && v < 255) v -= N;
        out[i] = uint8_t(v);
      }
    }
  } else {
    std::unique_ptr<uint8_t, ColorFreeBlock> gray(static_cast<uint8_t *>(AllocateMemory64(nullptr, total, PM_ALLOC_ZERO)));
    if (!gray) return ERR_LOWMEMORY;
    uint8_t *g = gray.get();
    if (req.channel == 5) {
      for (uint64_t i = 0; i < total; ++i) {
        const int64_t d = dp[i];
        uint8_t v;
        if (isMarker(i) || d >= mx) {
          v = 0;
        } else if (d <= mn) {
          v = 255;
        } else {
          const int64_t r = (k * (d - mn)) >> 10;
          // r is the loss from white: above 55 is black, 0 is white, and between them the map
          // decides, black where it is not 0 and white where it is 0 or the map is null.
          v = r > 55 ? 0 : r == 0 ? 255 : ((req.map && req.map[i] != 0) ? 0 : 255);
        }
        g[i] = v;
      }
    } else {
      for (uint64_t i = 0; i < total; ++i) g[i] = uint8_t(isMarker(i) ? green[i * bpp] : ramp(dp[i]));
      MDBG_IMG(0, g, pixels, lines, pixels, 2, resolution, resolution, "ACD_test.tif");
    }
    NIINIMAGE &inw = pNi->InImage;
    inw.BitsPerPixel = 8;
    inw.ScanMode = NI_MODE_GRAY;
    inw.SamplePerPixel = 1;
    pNi->OutImage.BW.Mode = 1;
    inw.BytesPerLine = uint32_t(pixels);
    pNi->OutImage.BW.BytesPerLine = uint16_t(BilevelRowBytes(uint32_t(pixels)));
    const long r = DoVistrel(*pOut, g, pNi, inw.Line, pStatus, 0);
    // The fixed threshold serves when the dynamic one fails.
    if (r != 0) Gray2BW(*pOut, g, uint32_t(lines), uint32_t(pixels), BilevelRowBytes(uint32_t(pixels)), 128, 255);
  }
  ACDLOG("[%s:%d] %s <== Out: \n", PM_SOURCE_FILE, __LINE__, "DoDropColor");
  return 0;
}

}  // namespace acd

#undef ACDLOG
