// A colour page at 100 dpi on a tinted lid with strong noise: nothing averages
// the noise away at the test area's resolution, so the lid measured against
// its noise marks a good part of the glass. Every document still lies in a
// frame. The cost of the step that grew with the noise is bounded in
// MCDSplitTouching_test.cpp; here the whole run on such a page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "multicrop/MCDPipeline.h"
#include "testing/MultiCropSupport.h"

namespace {
namespace noisylid {

constexpr double kPi = 3.14159265358979323846;
constexpr int kDpi = 100;
// A yellowish lid as a scan shows it, the level the scanner reports, and the
// noise of every channel, levels either way.
constexpr int kLidRgb[3] = {250, 250, 58};
constexpr int kLidReported = 250;
constexpr int kNoise = 24;
// The glass: 501 x 651 pixels at 100 dpi.
constexpr double kGlassWMm = 127.3, kGlassHMm = 165.4;
// Paper, a photo over the top of the sheet and lines of text below it.
constexpr int kPaper = 235, kPhotoRgb[3] = {90, 110, 70}, kInk = 40;
constexpr double kPhotoBorderMm = 5, kPhotoShare = 0.6, kLinePitchMm = 4;

struct Sheet {
  double cx, cy, w, h, deg;  // mm; the top side falls to the right for positive angles
};

uint32_t Hash(uint32_t x) {
  x ^= x >> 16, x *= 0x7feb352d, x ^= x >> 15, x *= 0x846ca68b, x ^= x >> 16;
  return x;
}

// The channel c of the sheet at frame point (u, v), mm from its top-left corner.
int SheetChannel(const Sheet &s, double u, double v, int c) {
  const bool inBorder = u > kPhotoBorderMm && u < s.w - kPhotoBorderMm;
  if (inBorder && v > kPhotoBorderMm && v < s.h * kPhotoShare) return kPhotoRgb[c];
  const bool textRow = std::fmod(v, 2 * kLinePitchMm) < kLinePitchMm;
  if (inBorder && v > s.h * kPhotoShare + kPhotoBorderMm && v < s.h - kPhotoBorderMm && textRow) return kInk;
  return kPaper;
}

pagegen::Page Draw(const std::vector<Sheet> &sheets) {
  const double ppm = kDpi / 25.4;
  pagegen::Page page;
  page.image = qvpnm::Make(int(kGlassWMm * ppm), int(kGlassHMm * ppm), 3, 8);
  for (int y = 0; y < page.image.height; ++y) {
    uint8_t *row = page.image.row(y);
    for (int x = 0; x < page.image.width; ++x) {
      const double px = (x + 0.5) / ppm, py = (y + 0.5) / ppm;
      for (int c = 0; c < 3; ++c) {
        int level = kLidRgb[c];
        for (const Sheet &s : sheets) {
          const double co = std::cos(s.deg * kPi / 180), si = std::sin(s.deg * kPi / 180);
          const double u = (px - s.cx) * co + (py - s.cy) * si + s.w / 2;
          const double v = -(px - s.cx) * si + (py - s.cy) * co + s.h / 2;
          if (u >= 0 && u < s.w && v >= 0 && v < s.h) level = SheetChannel(s, u, v, c);
        }
        const uint32_t i = uint32_t((y * page.image.width + x) * 3 + c);
        level += int(Hash(i) % uint32_t(2 * kNoise + 1)) - kNoise;
        row[3 * x + c] = uint8_t(std::clamp(level, 0, 255));
      }
    }
  }
  return page;
}

// How far (mm) the sheet's farthest corner lies outside the frame that holds
// it best; below zero when all four lie inside.
double CornersBeyondMm(const Sheet &s, const mcdtest::SizesResult &r) {
  const double ppm = kDpi / 25.4, co = std::cos(s.deg * kPi / 180), si = std::sin(s.deg * kPi / 180);
  double best = 1e300;
  for (int k = 0; k < r.count; ++k) {
    const double fa = double(r.angles[k]) * kPi / 180, fc = std::cos(fa), fs = std::sin(fa);
    double beyond = -1e300;
    for (const double du : {-s.w / 2, s.w / 2})
      for (const double dv : {-s.h / 2, s.h / 2}) {
        const double x = (s.cx + du * co - dv * si) * ppm - double(r.xs[k]);
        const double y = (s.cy + du * si + dv * co) * ppm - double(r.ys[k]);
        const double fu = x * fc + y * fs, fv = -x * fs + y * fc;
        beyond = std::max({beyond, -fu, fu - double(r.widths[k]), -fv, fv - double(r.heights[k])});
      }
    best = std::min(best, beyond);
  }
  return best / ppm;
}

}  // namespace noisylid
}  // namespace

// Two sheets, slightly turned, on a (250, 250, 58) lid with noise of 24
// levels in every channel: each lies inside a frame of the sizes-and-corners run.
TEST(NoisyLid, EveryDocumentFramedOnATintedLidAt100Dpi) {
  // Named in full: in a batch with other tests, their own kDpi and Sheet are in sight too.
  const std::vector<noisylid::Sheet> sheets{{.cx = 50, .cy = 45, .w = 80, .h = 55, .deg = 3},
                                  {.cx = 65, .cy = 118, .w = 95, .h = 70, .deg = -2}};
  const pagegen::Page page = noisylid::Draw(sheets);
  const mcdtest::SizesResult r(page, noisylid::kDpi, noisylid::kLidReported);
  ASSERT_EQ(r.rc, 0);
  ASSERT_GE(r.count, 1);
  ASSERT_NE(r.xs, nullptr);
  for (size_t i = 0; i < sheets.size(); ++i) EXPECT_LE(noisylid::CornersBeyondMm(sheets[i], r), 0.0) << "sheet " << i;
}
