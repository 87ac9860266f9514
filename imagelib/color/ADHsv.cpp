/*
 * Converts RGB to HSV in two integer scales, degrees with percent and 1536 hue steps with 0-255,
 * and derives the dropout's tables and windows from them. GetDropHSVRange calls RGB2HSV on the
 * drop colour, so HsvRange::Contains must be given values from RGB2HSV, not from DegreePercent.
 * Nothing is shared between calls.
 */
#include "color/ADHsv.h"

namespace adrop {

HsvPercent DegreePercent(int r, int g, int b) {
  HsvPercent o;
  const int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
  if (mx == 0) return o;
  o.v = 100 * mx / 255;
  o.s = 100 * (mx - mn) / mx;
  // The order of the tests keeps each divisor from being zero. Some are negative and so subtract:
  // (255, 0, 1) gives 360 + 60 / -255 = 360.
  if (r > g) {
    if (g >= b)
      o.h = 60 * (g - b) / (r - b);
    else if (r < b)
      o.h = 240 + 60 * (r - g) / (b - g);
    else
      o.h = 360 + 60 * (b - g) / (g - r);
  } else {
    if (r > b)
      o.h = 120 + 60 * (r - b) / (b - g);
    else if (g > b)
      o.h = 120 + 60 * (b - r) / (g - r);
    else if (r == b)
      o.h = 0, o.s = 0;
    else
      o.h = 240 + 60 * (g - r) / (r - b);
  }
  return o;
}

void BuildLevelTable(uint8_t table[256], int level) {
  for (int i = 0; i < 256; ++i) table[i] = i < level ? static_cast<uint8_t>(255 * i / level) : 255;
}

int PureChannel(const HsvPercent &drop, int tolerance) {
  if (drop.s != 100 || drop.v != 100 || tolerance != 0) return -1;
  switch (drop.h) {
    case 0:
    case 360: return 0;
    case 120: return 1;
    case 240: return 2;
    default: return -1;
  }
}

PixelWalk::PixelWalk(const NIINIMAGE &in) {
  // Any depth other than 24 is walked as 4 bytes a pixel.
  bpp = in.BitsPerPixel == 24 ? 3 : 4;
  offset = (bpp == 4 && (in.ScanMode & NI_MODE_ARGB)) ? 1 : 0;
  perLine = in.BytesPerLine / bpp;
  stride = perLine * bpp;
}

void RGB2HSV(int r, int g, int b, int *h, int *s, int *v) {
  const int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
  const int d = mx - mn;
  *s = ((d * 1000) / (mx ? mx : 1)) * 255 / 1000;
  *v = ((mx * 1000) / 255) * 255 / 1000;
  int h10 = 0;
  if (d != 0) {
    if (r == mx)
      h10 = 600 * (g - b) / d;
    else if (g == mx)
      h10 = 1200 + 600 * (b - r) / d;
    else
      h10 = 2400 + 600 * (r - g) / d;
    // Only a red maximum with B above G gets here: (200, 0, 50) gives -150, wrapped to 3450, which
    // is step 1472.
    if (h10 < 0) h10 += 3600;
  }
  *h = h10 * 1536 / 3600;
}

void GetDropHSVRange(int r, int g, int b, int t, HsvRange *range) {
  int h, s, v;
  RGB2HSV(r, g, b, &h, &s, &v);
  const int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
  const int v1000 = mx * 1000 / 255;
  const bool gray = r == g && g == b;
  const int valueTol = gray ? t * 333 / 100 : t * 500 / 100;
  // Hue tolerance in tenths of a degree. A gray has no hue of its own, so it takes 179 degrees to
  // each side, nearly the whole circle.
  const int hueTol = mx == mn ? 1790 : t * 540 / 100;
  range->byValueStart = static_cast<uint8_t>(v1000 - valueTol >= 0 ? (v1000 - valueTol) * 255 / 1000 : 0);
  const int top = v1000 + valueTol < 1000 ? v1000 + valueTol : 1000;
  range->byValueEnd = static_cast<uint8_t>(top * 255 / 1000);
  const int d = mx - mn;
  const int floor = d <= 30 ? (d / 10) * 10 : 100;
  int satStart = floor * 255 / 1000;
  if (s < satStart) satStart = s;
  range->bySatStart = static_cast<uint8_t>(satStart);
  range->bySatEnd = 255;
  const int h10 = h * 3600 / 1536;
  // For (230, 40, 40) with tolerance 20, hueTol is 108: start wraps from -108 to 3492 and end is
  // 108, giving the window 1489 to 46 across zero.
  int start = h10 - hueTol;
  if (start < 0) start += 3600;
  int end = h10 + hueTol;
  if (end > 3600) end -= 3600;
  if (start != end) {
    range->wHueStart = static_cast<uint16_t>(start * 1536 / 3600);
    range->wHueEnd = static_cast<uint16_t>(end * 1536 / 3600);
  } else {
    range->wHueEnd = static_cast<uint16_t>(end * 1536 / 3600);
    range->wHueStart = static_cast<uint16_t>(end <= 3599 ? (end + 1) * 1536 / 3600 : 0);
  }
}

bool HsvRange::Contains(int h, int s, int v) const {
  bool hue;
  // A plain window includes both ends and is empty when they are equal; one that wraps past zero
  // leaves both ends out.
  if (wHueEnd >= wHueStart)
    hue = wHueStart != wHueEnd && h >= wHueStart && h <= wHueEnd;
  else
    hue = h < wHueEnd || h > wHueStart;
  const bool value = v >= byValueStart && v <= byValueEnd;
  const bool sat = bySatStart != bySatEnd && s >= bySatStart && s <= bySatEnd;
  return hue && value && sat;
}

}  // namespace adrop

extern "C" void RGB2HSVPercent(long r, long g, long b, long *h, long *s, long *v) {
  if (!h || !s || !v) return;
  if (r == g && g == b) {
    *h = *s = 0;
    *v = 100 * b / 255;
    return;
  }
  const adrop::HsvPercent p = adrop::DegreePercent(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b));
  *h = p.h, *s = p.s, *v = p.v;
}
