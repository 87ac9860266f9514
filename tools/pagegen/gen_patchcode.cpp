// Pages for the patch-code reader: a scanned separator sheet drawn from the
// bar geometry alone (bars 1/16 and 1/8 inch on a 3/16 inch pitch, the first
// 0.725 inch below the leading edge, twins at the bottom), on slightly noisy
// off-white paper, optionally below a dark scanner-lid band and with a few
// text lines. The truth "code" is the patch code (0 for a page without bars).
#include <string>

#include "PageGen.h"

namespace pagegen {
namespace {

// Patterns of patch codes 1 to 10 (bit 3 the outermost bar, set = wide).
constexpr int kPatterns[10] = {12, 9, 10, 6, 5, 3, 14, 13, 11, 7};

int Px(double inches, int dpi) { return int(inches * dpi + 0.5); }

bool PatchSheet(const Args &a, Page *p, std::string *err) {
  const int dpi = int(a.Int("dpi", 300));
  const int w = int(a.Int("width", Px(8.5, dpi))), h = int(a.Int("height", Px(11, dpi)));
  const int channels = int(a.Int("channels", 1));
  const int code = int(a.Int("code", 1));
  const int lid = int(a.Int("lid", 0));  // rows of dark scanner background above the paper
  const int paper = int(a.Int("paper", 242)), ink = int(a.Int("ink", 35)), noise = int(a.Int("noise", 6));
  if (dpi < 50 || dpi > 1200 || w <= 0 || h <= 0 || w > 20000 || h > 30000 || (channels != 1 && channels != 3) ||
      code < 0 || code > 10 || lid < 0 || lid >= h) {
    if (err) *err = "dpi 50..1200, width/height, channels 1 or 3, code 0..10, lid below the height";
    return false;
  }
  Rng rng(uint64_t(a.Int("seed", 7)));
  p->image = qvpnm::Make(w, h, channels);
  auto put = [&](int x, int y, int v) {
    v += noise ? int(rng.Range(-noise, noise)) : 0;
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    uint8_t *px = p->image.row(y) + size_t(x) * size_t(channels);
    for (int c = 0; c < channels; ++c) px[c] = uint8_t(channels == 3 && c == 2 ? (v * 15) / 16 : v);  // warm paper
  };
  auto inBar = [&](int x, int y) {
    if (code == 0) return false;
    const int pattern = kPatterns[code - 1];
    const int left = Px(0.725, dpi);
    if (x < left || x >= w - left) return false;
    const int yy = y - lid, span = h - lid;
    const int d = yy < span / 2 ? yy : span - 1 - yy;  // distance from the nearer edge
    for (int k = 0; k < 4; ++k) {
      const int top = Px(0.725, dpi) + k * Px(3.0 / 16, dpi);
      const int t = (pattern >> (3 - k)) & 1 ? Px(1.0 / 8, dpi) : Px(1.0 / 16, dpi);
      if (d >= top && d < top + t) return true;
    }
    return false;
  };
  // A few text-like lines in the middle of the sheet.
  auto inText = [&](int x, int y) {
    const int top = lid + Px(3, dpi), lineH = Px(0.12, dpi), pitch = Px(0.3, dpi);
    if (y < top || y >= top + 6 * pitch || x < Px(1.5, dpi) || x >= w - Px(1.5, dpi)) return false;
    if ((y - top) % pitch >= lineH) return false;
    return ((x / Px(0.06, dpi)) * 7 + (y - top) / pitch) % 5 != 0;  // letters with gaps
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put(x, y, y < lid ? 20 : inBar(x, y) || inText(x, y) ? ink : paper);
  p->truth["code"] = std::to_string(code);
  p->truth["status"] = std::to_string(code ? -1024 - code : 0);
  return true;
}

QV_PAGEGEN("patch_sheet",
           "scanned patch-code sheet from the bar geometry: dpi width height channels code(0..10) lid paper ink "
           "noise seed",
           PatchSheet);

}  // namespace
}  // namespace pagegen
