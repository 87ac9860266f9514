// BuildThumbnail: which gray a colour page is read as, the two gray copies,
// and the page histogram with the background trimmed off each row.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "threshold/DTLog.h"
#include "threshold/DTVistrel2.h"

namespace dt {
namespace {

struct Channel {
  int peaks[12] = {0};  // peak levels the walk found
  int t = 0;            // the channel's level: its first peak
  int slots = 0;        // peaks found, a count
};

// Automatic channel: 0 (luminance) or 1..3 (colour byte c - 1).
int AutoChannel(const uint8_t *src, const NIDATA *ni, const Rect &rc, int *levelList) {
  // The pixel size comes from the depth, as everywhere in this module; the
  // mode word only places the channels of a 32-bit pixel.
  const int bytes = ni->InImage.BitsPerPixel == 24 ? 3 : 4;
  const int first = (bytes == 4 && (ni->InImage.ScanMode & 0x10)) ? 1 : 0;
  // Rows are read at their real stride: the page's rows may be padded.
  const size_t stride = ni->InImage.BytesPerLine;
  static_assert(sizeof(uint32_t) == 4, "bins");
  uint32_t H[3][258] = {};
  for (int64_t y = rc.top; y < rc.bottom; y += 4)
    for (int64_t x = rc.left; x < rc.right; x += 2) {
      const uint8_t *p = src + size_t(y) * stride + size_t(x) * bytes + first;
      for (int j = 0; j < 3; j++) H[j][p[j]]++;
    }
  Channel ch[3];
  PeakWalkParams wp;
  wp.f = uint32_t(std::max<int64_t>(0, (rc.right - rc.left) / 2));
  wp.g = wp.f / 2;
  wp.slots = 9;
  wp.page = false;
  for (int j = 0; j < 3; j++) {
    levelList[0] = 0;
    ch[j].slots = PeakWalk(H[j], ch[j].peaks, levelList, wp);
    if (ch[j].slots > 2) return 0;
    ch[j].t = ch[j].peaks[0];
    for (int s = 0; s < ch[j].slots; s++)
      if (ch[j].peaks[s] >= ch[j].t && levelList[s] >= ch[j].peaks[s] + 16) ch[j].t = ch[j].peaks[s];
  }
  auto agree = [&](int a, int b) {
    return std::abs(ch[a].peaks[0] - ch[b].peaks[0]) <= 15 && std::abs(ch[a].peaks[1] - ch[b].peaks[1]) <= 15;
  };
  const int t0 = ch[0].t, t1 = ch[1].t, t2 = ch[2].t;
  if ((t0 > t1 + 20 || t0 > t2 + 20) && agree(1, 2)) return 1;
  if ((t1 > t0 + 20 || t1 > t2 + 20) && agree(0, 2)) return 2;
  if ((t2 > t0 + 20 || t2 > t1 + 20) && agree(1, 0)) return 3;
  return 0;
}

}  // namespace

uint32_t BuildThumbnail(const ThumbnailPages &pages, const uint8_t *src, NIDATA *ni, int *peakList, int *levelList,
                        int cnt, const Rect *rc, ThumbnailLevels *levels, Context &ctx) {
  NIINIMAGE &in = ni->InImage;
  const int64_t P = in.Pixel, W = P - 2 * pages.e, Hgt = int64_t(in.Line) - 2 * pages.e, b = W / pages.k + 2 * pages.e;
  int c = std::min<int>(ni->OutImage.BW.ColorFilter, 3);
  if ((in.BitsPerPixel == 24 || in.BitsPerPixel == 32) && c == 0) {
    c = AutoChannel(src, ni, *rc, levelList);
    if (c != 0) ctx.ContrastStep += 5;
  }
  uint8_t *buf = pages.buffer + pages.e * P, *thumb = pages.thumbnail + pages.e * b;
  switch (pages.k) {
    case 1: ReduceGray1(buf, src, thumb, Hgt, W, pages.e, ni, c); break;
    case 2: ReduceGray2(buf, src, thumb, b, Hgt, W, pages.e, ni, c, W - 2 * (b - 2 * pages.e)); break;
    case 3: ReduceGray3(buf, src, thumb, b, Hgt, W, pages.e, ni, c, W - 3 * (b - 2 * pages.e)); break;
    case 4: ReduceGray4(buf, src, thumb, b, Hgt, W, pages.e, ni, c, W - 4 * (b - 2 * pages.e)); break;
    default: ReduceGray6(buf, src, thumb, b, Hgt, W, pages.e, ni, c, W - 6 * (b - 2 * pages.e)); break;
  }

  int lo, hi;
  if (ctx.bkmax != 0) {
    lo = std::max(ctx.bkmin - 10, 0);
    hi = std::min(ctx.bkmax + 10, 255);
  } else {
    lo = std::max(in.BackgroundColor - 10, 0);
    hi = std::min(in.BackgroundColor + 10, 255);
  }
  uint32_t H[258] = {0};
  uint32_t N = 0;
  uint64_t sum = 0;
  // Rows top .. bottom are counted, but the paper's bottom is exclusive: at the
  // page's end it names the margin row below, which is not filled yet.
  const int64_t top = std::max<int64_t>(rc->top, 0), bottom = std::min<int64_t>(rc->bottom, Hgt - 1);
  const int64_t left = std::max<int64_t>(rc->left, 0), right = std::min<int64_t>(rc->right, W);
  for (int64_t y = top; y <= bottom; y++) {
    const uint8_t *row = pages.buffer + (y + pages.e) * P + pages.e;
    int64_t a = left, z = right - 1;
    while (a < right && row[a] >= lo && row[a] <= hi) a++;
    if (a >= right) continue;
    while (z > a && row[z] >= lo && row[z] <= hi) z--;
    for (int64_t x = a; x <= z; x++) {
      H[row[x]]++;
      sum += row[x];
    }
    N += uint32_t(z - a + 1);
  }
  levels->grayThreshold = N ? uint8_t(sum / N) : 0;
  levels->counted = N;
  return FindGrayLevels(H, N, peakList, levelList, cnt, &levels->grayThreshold, rc, in.BackgroundColor,
                        &levels->absBlack, ctx);
}

}  // namespace dt
