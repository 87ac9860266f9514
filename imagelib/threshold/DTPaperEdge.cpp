// Coarse look at a page before it is thresholded: a sample plane every 2k
// pixels, the scanner backing, the paper rectangle and the histogram peaks
// (DetectPaperEdge), and from them the paper's mean gray level (GetMean).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/PMMemory.h"
#include "threshold/DTLog.h"
#include "threshold/DTThreshold.h"

namespace dt {
namespace {

// Plane 1 from the source; 128 is sampled as 127 (plane 2 marks backing with 128).
void Sample(const uint8_t *src, const NIDATA *ni, int bytes, int64_t Z, int64_t w2, int64_t h2, uint8_t *plane1,
            uint32_t *hist) {
  const size_t stride = ni->InImage.BytesPerLine;
  const int skip = (bytes == 4 && (ni->InImage.ScanMode & 0x10)) ? 1 : 0;
  for (int64_t j = 0; j < h2; j++) {
    const uint8_t *row = src + size_t(j * Z) * stride;
    uint8_t *out = plane1 + j * w2;
    for (int64_t i = 0; i < w2; i++) {
      const uint8_t *p = row + size_t(i * Z) * size_t(bytes) + skip;
      // The green-position byte counts double; the weights add up to 4, so the shift keeps v
      // within 0 to 255.
      int v = bytes == 1 ? p[0] : (p[0] + 2 * p[1] + p[2]) >> 2;
      if (v == 128) v = 127;
      out[i] = uint8_t(v);
      hist[v]++;
    }
  }
}

// True when neighbouring samples of p[from..to] differ by at most 5.
bool Flat(const uint8_t *p, int64_t from, int64_t to) {
  // Reads p[to] as well; an empty or reversed range counts as flat.
  for (int64_t i = from; i < to; i++)
    if (std::abs(p[i + 1] - p[i]) > 5) return false;
  return true;
}

// Paper of a bright backing: the first off-band pairs from each border.
void BrightEdges(const uint8_t *plane1, int64_t w2, int64_t h2, int d, int t, const Context &ctx, int64_t Z, Rect *rc) {
  // f2 to g2 is the range of levels taken as backing. For t = 200 it is 185 to 215 without a
  // measured range, or 185 to 240 when bkmin is 195 and bkmax 230.
  int f2, g2;
  if (t == 128 || t == 255) {
    f2 = 128;
    g2 = 250;
  } else if (ctx.bkmax == 0) {
    f2 = t - 15;
    g2 = t > 240 ? 255 : t + 15;
  } else {
    f2 = ctx.bkmin < 10 ? 0 : ctx.bkmin - 10;
    g2 = ctx.bkmax > 245 ? 255 : ctx.bkmax + 10;
  }
  auto off = [&](int64_t y, int64_t x) {
    const int v = plane1[y * w2 + x];
    return v < f2 || v > g2;
  };
  // Rows and columns are searched in two stretches, one per half, leaving out the outer d samples
  // and a strip around the middle. If n is not positive, rc keeps the full area set by the caller.
  const int64_t n = w2 / 2 - 4 * d, m = h2 / 2 - 4 * d;
  if (n <= 0) return;
  auto rowHit = [&](int64_t y) {
    for (int64_t c = 0; c < n; c++) {
      // Two neighbouring samples must both be off the band, so a single speck does not count as
      // paper.
      if (off(y, d + c) && off(y, d + c + 1)) return true;
      const int64_t x = 3 * d + w2 / 2 + c;
      if (off(y, x) && off(y, x + 1)) return true;
    }
    return false;
  };
  auto colHit = [&](int64_t x) {
    for (int64_t r = 0; r < m; r++) {
      if (off(d + r, x) && off(d + r + 1, x)) return true;
      const int64_t y = 3 * d + h2 / 2 + r;
      if (off(y, x) && off(y + 1, x)) return true;
    }
    return false;
  };
  // Each side is searched from its border inwards; a side without a hit keeps the caller's value.
  for (int64_t y = 0; y < h2; y++)
    if (rowHit(y)) {
      rc->top = y * Z;
      break;
    }
  for (int64_t y = h2 - 1; y >= 1; y--)
    if (rowHit(y)) {
      rc->bottom = y * Z;
      break;
    }
  for (int64_t x = 0; x < w2 / 2; x++)
    if (colHit(x)) {
      rc->left = x * Z;
      break;
    }
  for (int64_t x = w2 - 1; x >= w2 / 2 + 1; x--)
    if (colHit(x)) {
      rc->right = x * Z;
      break;
    }
}

}  // namespace

// Finds the paper rectangle in source pixels and leaves two sample planes behind: plane 1 holds
// the raw samples, plane 2 the samples with backing marked as 128. samples must have room for
// both, w2 * h2 bytes each.
int64_t DetectPaperEdge(const SampledPage &page, uint8_t *samples, NIDATA *ni, Rect *rc, int d, int *peakList,
                        int *levelList, Context &ctx) {
  DTLOG("DetectPaperEdge in\n");
  const int bits = ni->InImage.BitsPerPixel;
  if (bits != 8 && bits != 24 && bits != 32) {
    DTLOG("DetectPaperEdge out: %d\n", ERR_NOTSUPPORT);
    return ERR_NOTSUPPORT;
  }
  const int bytes = bits / 8;
  // One sample stands for Z x Z pixels: k = 3 takes every 6th pixel of every 6th row.
  const int64_t Z = 2 * int64_t(page.k);
  const int64_t Wp = uint32_t(ni->InImage.Pixel - 2u * uint32_t(d)), Hp = uint32_t(ni->InImage.Line - 2u * uint32_t(d));
  const int64_t w2 = Wp / Z, h2 = Hp / Z;
  // Plane 2 follows plane 1 without a gap; GetMean finds it by the same offset.
  uint8_t *plane1 = samples, *plane2 = samples + w2 * h2;

  // 258 bins, because PeakWalk copies that many and its end mark 256 is used as an index below.
  uint32_t H[258] = {0};
  Sample(page.src, ni, bytes, Z, w2, h2, plane1, H);
  int N = int(w2 * h2);

  // t and the ctx range are read after this call; moving those reads up would miss what it stores
  // there.
  DetectBackgroundColor(page.src, plane1, ni, w2, h2, page.k, d, ctx);
  const int t = ni->InImage.BackgroundColor;
  int hi;
  // Upper backing limit: t = 100 gives 125 when bkmax is 120, and 110 when bkmax is 100. Near
  // white it opens up to 255.
  if ((t + 5 < ctx.bkmax && ctx.bkmax > 250) || (t + 5 >= ctx.bkmax && t > 245))
    hi = 255;
  else
    hi = t + 5 < ctx.bkmax ? ctx.bkmax + 5 : t + 10;
  // The lower of the two margins wins: t = 100 and bkmin = 80 give min(90, 75) = 75.
  const int lo = std::min(std::max(t - 10, 0), std::max(ctx.bkmin - 5, 0));

  Rect marked = {0, 0, 0, 0};
  // Has to come before the smoothing and the peak limits, since it is handed the raw counts and N.
  // marked is used only in the last branch below, which the same range of t leads to.
  if (t >= 1 && t <= 127) MarkDarkBacking(plane1, plane2, w2, h2, d, uint8_t(hi), uint8_t(lo), H, &N, &marked);

  // Smoothing works in place, so each bin uses two neighbours already smoothed. A lone 500 at bin
  // 10 gives 100, 120 and 144 at bins 8, 9 and 10 after the first pass; a separate output array
  // would change the peaks.
  for (int pass = 0; pass < 2; pass++)
    for (int i = 2; i <= 252; i++) H[i] = (H[i - 2] + H[i - 1] + H[i] + H[i + 1] + H[i + 2]) / 5;

  for (int i = 0; i < 10; i++) peakList[i] = 0;
  levelList[0] = 0;
  PeakWalkParams wp;
  wp.f = uint32_t(N) / 1000;
  wp.g = wp.f / 2;
  wp.slots = 10;
  const int s = PeakWalk(H, peakList, levelList, wp);
  int b = 0;
  // b becomes the strongest peak, the earlier one on a tie.
  for (int l = 1; l < s; l++)
    if (H[std::min(peakList[l], 257)] > H[std::min(peakList[b], 257)]) b = l;

  const size_t planeBytes = size_t(w2 * h2);
  if (t >= 128) {
    *rc = {0, 0, Wp, Hp};
    BrightEdges(plane1, w2, h2, d, t, ctx, Z, rc);
    if (planeBytes) memcpy(plane2, plane1, planeBytes);
  } else if (std::abs(peakList[b] - t) < 10 || t == 0) {
    // The main peak is within 10 levels of the backing, or t is 0, so paper and backing cannot be
    // told apart and the whole area is kept.
    if (planeBytes) memcpy(plane2, plane1, planeBytes);
    *rc = {0, 0, Wp, Hp};
  } else {
    int q = 128;
    // q is halfway between the strongest peak and the one before it, at most 128: peaks 40 and 180
    // give 110, peaks 40 and 220 give 128.
    if (b != 0) q = std::min((peakList[b] + peakList[b - 1]) / 2, 128);
    // The box of the pixels darker than q, grown from an empty one.
    Rect content{.left = marked.right, .top = marked.bottom, .right = marked.left, .bottom = marked.top};
    for (int64_t y = marked.top + d; y < marked.bottom - d; y++) {
      const uint8_t *P1 = plane1 + y * w2, *P2 = plane2 + y * w2;
      // Both row ends first skip the marked backing in plane 2, then samples of q or brighter in
      // plane 1.
      int64_t s1 = marked.left + d;
      while (s1 < marked.right && P2[s1] == 128) s1++;
      int64_t e1 = marked.right - d;
      if (e1 > 2)
        while (e1 > 2 && P2[e1] == 128) e1--;
      if (!(s1 < e1)) continue;
      int64_t a = s1;
      while (P1[a] >= q && a < e1) a++;
      if (a >= e1) continue;
      int64_t c = e1;
      while (c > a && P1[c] >= q) c--;
      if (!(a + 2 < c)) continue;
      // Within 24 samples of the marked top or bottom, a short even run beside the left or right
      // end is not counted as content. Setting a = c makes the row fail the a != c test.
      if (y <= marked.top + 24 || y >= marked.bottom - 24) {
        if (c <= s1 + 24 && Flat(P2, s1, c - 1)) a = c;
        if (e1 <= a + 24 && Flat(P2, a + 1, c - 1)) continue;
      }
      if (a != c) {
        content.left = std::min(content.left, a);
        content.right = std::max(content.right, c);
        content.top = std::min(content.top, y);
        content.bottom = std::max(content.bottom, y);
      }
    }
    // The content box replaces the marked one only if it is less than half as wide and less than
    // half as high. In a marked area of 400 x 500, 150 x 200 qualifies but 220 x 200 does not.
    if (content.left < content.right && content.top < content.bottom &&
        2 * (content.right - content.left) < marked.right - marked.left &&
        2 * (content.bottom - content.top) < marked.bottom - marked.top) {
      // Plane 2 is rebuilt so that everything outside the content box reads as backing.
      if (planeBytes) memset(plane2, 128, planeBytes);
      for (int64_t y = content.top; y < content.bottom; y++)
        for (int64_t x = content.left; x < content.right; x++) {
          const uint8_t v = plane1[y * w2 + x];
          plane2[y * w2 + x] = v == 255 ? 128 : v;
        }
      // Back in pixels, the top moves up to just after the previous sampled row: content.top = 10
      // with Z = 6 gives 55, as sample row 9 lies at 54.
      rc->top = content.top != 0 ? std::max<int64_t>(0, content.top * Z - Z + 1) : 0;
      rc->left = content.left * Z;
      rc->right = std::min(content.right * Z, Wp);
      rc->bottom = std::min(content.bottom * Z - Z + 1, Hp);
      if (rc->bottom < rc->top && rc->right < rc->left) {
        DTLOG("DetectPaperEdge out: %d\n", SS_BLANKPAGE);
        return SS_BLANKPAGE;
      }
    } else {
      rc->top = marked.top != 0 ? std::max<int64_t>(0, marked.top * Z - Z + 1) : 0;
      rc->left = marked.left * Z;
      rc->right = std::min(marked.right * Z, Wp);
      // When the marking reaches the last sample row there is no later row to stop before, so the
      // bottom is the end of the sampled area.
      rc->bottom = marked.bottom == h2 ? std::min(Z * h2, Hp) : std::min(marked.bottom * Z - Z + 1, Hp);
    }
  }
  // A rectangle narrower or lower than 2d cannot survive a margin of d on each side, so the full
  // page is returned.
  if (rc->right < rc->left + 2 * d || rc->bottom < rc->top + 2 * d) *rc = {0, 0, page.width, page.height};
  DTLOG("Image area: (%d, %d), (%d, %d), area define by(W/B):%d\n", int(rc->left), int(rc->top), int(rc->right),
        int(rc->bottom), t < 128 ? 255 : 0);
  DTLOG("DetectPaperEdge out: %d\n", 0);
  return 0;
}

int MeanFactor(uint16_t xres) {
  if (xres < 200) return 1;
  if (xres < 250) return 2;
  if (xres < 450) return 3;
  return 4;
}

// rc is in samples, not pixels. flag stays 1 when at most 1% of the counted samples are 95 or
// darker: of 20000 samples, up to 200. With nothing counted, mean is 0 and flag is 1.
void MeanOfArea(const uint8_t *plane2, int64_t w2, const Rect &rc, uint8_t *mean, uint8_t *flag) {
  uint32_t hist[256] = {0};
  uint32_t count = 0;
  double sum = 0;
  for (int64_t y = rc.top; y < rc.bottom; y++) {
    const uint8_t *P = plane2 + y * w2;
    // Backing is trimmed only at the row ends; a 128 between other samples still counts.
    int64_t a = rc.left;
    while (a < rc.right && P[a] == 128) a++;
    if (a >= rc.right) continue;
    int64_t e = rc.right;
    while (e > a && P[e] == 128) e--;
    for (int64_t x = a; x < e; x++) {
      hist[P[x]]++;
      count++;
      sum += P[x];
    }
  }
  *mean = count ? uint8_t(int(sum / count)) : 0;
  const uint32_t t2 = count / 100;
  uint32_t total = 0;
  *flag = 1;
  for (int v = 0; v <= 95; v++) {
    total += hist[v];
    if (total > t2) {
      *flag = 0;
      break;
    }
  }
}

long GetMean(const uint8_t *src, int width, int height, int, uint8_t *mean, uint8_t *flag, NIDATA *ni, Context &ctx) {
  DTLOG("GetMean in\n");
  const int k = MeanFactor(ni->InImage.XRes);
  const int64_t Z = 2 * k;
  // DetectPaperEdge derives its plane size from ni, so width and height must match the image size
  // there, or plane 2 would be looked for at the wrong offset.
  const int64_t w2 = width / Z, h2 = height / Z;
  // The spare row and a little slack for the marking's neighbour reads.
  const uint64_t size = uint64_t(height / k + 1) * uint64_t(width / k + 1) + uint64_t(w2) + 16;
  uint8_t *buf = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, PM_ALLOC_ZERO));
  if (!buf) {
    DTLOG("GetMean out: %d\n", ERR_LOWMEMORY);
    return ERR_LOWMEMORY;
  }
  Rect rc = {0, 0, 0, 0};
  // PeakWalk fills up to 10 slots and carries the last valley one entry further, hence 11 levels.
  int peaks[10], levels[11];
  DetectPaperEdge({src, width, height, k}, buf, ni, &rc, 0, peaks, levels, ctx);
  // Pixels become sample indices again, clamped to the plane: 55 with Z = 6 gives 9.
  rc.left = std::min(std::max<int64_t>(rc.left / Z, 0), w2);
  rc.right = std::min(std::max<int64_t>(rc.right / Z, 0), w2);
  rc.top = std::min(std::max<int64_t>(rc.top / Z, 0), h2);
  rc.bottom = std::min(std::max<int64_t>(rc.bottom / Z, 0), h2);
  MeanOfArea(buf + w2 * h2, w2, rc, mean, flag);
  FreeMemory(buf);
  DTLOG("GetMean out: %d\n", 0);
  return 0;
}

}  // namespace dt
