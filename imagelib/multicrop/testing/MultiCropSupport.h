// Shared helpers of the multi-document detection tests.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PageGen.h"
#include "core/Pixmend.h"
#include "multicrop/MCDPipeline.h"

namespace mcdtest {

inline NIDATA Record(int backgroundColor) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.BackgroundColor = uint8_t(backgroundColor);
  return ni;
}

// A generated page as 8-bit gray (RGB pages are reduced by their green sample, which holds the level).
inline std::vector<uint8_t> Gray(const pagegen::Page &p) {
  const auto &img = p.image;
  std::vector<uint8_t> g(size_t(img.width) * img.height);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      g[size_t(y) * img.width + x] = img.channels == 3 ? img.row(y)[3 * x + 1] : img.row(y)[x];
  return g;
}

inline pagegen::Page Generate(const std::string &name, const std::vector<std::string> &words) {
  pagegen::Args args;
  std::string err;
  args.Parse(words, &err);
  pagegen::Page p;
  pagegen::Generate(name, args, &p, &err);
  return p;
}

// Truth numbers of document i: cx, cy, w, h, angle, x0, y0, x1, y1.
inline std::vector<double> DocTruth(const pagegen::Page &p, int i) {
  std::vector<double> v;
  const std::string s = p.truth.at("doc" + std::to_string(i));
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find(',', pos);
    if (end == std::string::npos) end = s.size();
    v.push_back(std::stod(s.substr(pos, end - pos)));
    pos = end + 1;
  }
  return v;
}

// A sizes-and-angles run (option 20) as the angle-detection export asks it:
// 2 mm margins, 12.7 mm between documents, white fill; results into the given places.
inline MultiCropDeskewArgs SizesRun(uint64_t w, uint64_t h, uint8_t *pixels, int mode, int dpi, uint8_t background,
                                    NIDATA *ni, uint8_t ***images, uint64_t **widths, uint64_t **heights, int *count,
                                    float **angles, int64_t **xs, int64_t **ys) {
  MultiCropDeskewArgs run;
  run.xsize = w, run.ysize = h, run.pInImage = pixels, run.mode = mode;
  run.resolution_X = run.resolution_Y = uint16_t(dpi);
  run.option = 20, run.back_R = run.back_G = run.back_B = run.back_gray_out = 255;
  run.IsAutoCrop = 0x80, run.background_in = background, run.pNi = ni;
  run.pOutImage = run.pOutImageMirror = images;
  run.pOutWidth = run.pOutWidthMirror = widths;
  run.pOutHeight = run.pOutHeightMirror = heights;
  run.DocOutNumber = count, run.pAngle = angles, run.pInXpoint = xs, run.pInYpoint = ys;
  return run;
}


// One option-20 run on a generated page, with the export's arguments, on a
// bed of the given colour (0 black, 255 white); or a run of another option
// and auto-crop word (0x21: the flatbed single crop) with the same arguments,
// cut-outs filled with fill.
struct SizesResult {
  int rc = -1, count = 0, index = 0;
  uint8_t **images = nullptr;
  uint64_t *widths = nullptr, *heights = nullptr;
  float *angles = nullptr;
  int64_t *xs = nullptr, *ys = nullptr;
  uint64_t pageW = 0, pageH = 0;

  SizesResult(const pagegen::Page &page, int dpi, int bed, int option = 20, uint32_t autoCrop = 0x80,
              uint8_t fill = 255) {
    const auto &img = page.image;
    std::vector<uint8_t> pixels(img.data.begin(), img.data.end());
    const int mode = img.channels == 3 ? 4 : 2;
    NIDATA ni = Record(bed);
    ni.InImage.ScanMode = uint8_t(mode);
    ni.OutImage.OutMode = uint16_t(mode);
    ni.InImage.XRes = ni.InImage.YRes = uint16_t(dpi);
    ni.OutImage.AutoCrop = autoCrop;
    pageW = uint64_t(img.width), pageH = uint64_t(img.height);
    MultiCropDeskewArgs run = SizesRun(pageW, pageH, pixels.data(), mode, dpi, uint8_t(bed), &ni, &images, &widths,
                                                &heights, &count, &angles, &xs, &ys);
    run.option = option, run.IsAutoCrop = autoCrop;
    run.back_R = run.back_G = run.back_B = run.back_gray_out = fill;
    rc = MultiCropDeskew(&run);
  }
  ~SizesResult() {
    MCDFreeImageArray(&images, count);
    MCDFreeSizeArray(&widths);
    MCDFreeSizeArray(&heights);
    MCDFreeAngleArray(&angles);
    MCDFreePointArray(&xs);
    MCDFreePointArray(&ys);
  }
  SizesResult(const SizesResult &) = delete;
  SizesResult &operator=(const SizesResult &) = delete;
};

inline int TruthCount(const pagegen::Page &p) {
  int n = 0;
  while (p.truth.count("doc" + std::to_string(n))) ++n;
  return n;
}

// The result whose box centre lies nearest to the centre of truth document i
// (off: that distance in page pixels).
inline int Nearest(const SizesResult &r, const pagegen::Page &p, int i, double *off) {
  const std::vector<double> t = mcdtest::DocTruth(p, i);
  int best = -1;
  *off = 1e18;
  for (int k = 0; k < r.count; ++k) {
    const double a = double(r.angles[k]) * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double w = double(r.widths[k]), h = double(r.heights[k]);
    const double cx = double(r.xs[k]) + w / 2 * c - h / 2 * s, cy = double(r.ys[k]) + w / 2 * s + h / 2 * c;
    const double d = std::hypot(cx - t[0], cy - t[1]);
    if (d < *off) *off = d, best = k;
  }
  return best;
}

// Largest distance (mm) between a drawn corner of truth t and the same corner
// of handed-out box k: its origin is the top-left corner, its sides run at its angle.
inline double WorstCornerMm(const mcdtest::SizesResult &r, int k, const std::vector<double> &t, int dpi) {
  const double tc = std::cos(t[4]), ts = std::sin(t[4]);
  const double a = double(r.angles[k]) * M_PI / 180, rc = std::cos(a), rs = std::sin(a);
  const double w = double(r.widths[k]), h = double(r.heights[k]);
  double worst = 0;
  for (int q = 0; q < 4; ++q) {
    const double u = (q == 1 || q == 2) ? 1 : 0, v = q >= 2 ? 1 : 0;
    const double tx = t[0] + (u - 0.5) * t[2] * tc - (v - 0.5) * t[3] * ts;
    const double ty = t[1] + (u - 0.5) * t[2] * ts + (v - 0.5) * t[3] * tc;
    const double ox = double(r.xs[k]) + u * w * rc - v * h * rs;
    const double oy = double(r.ys[k]) + u * w * rs + v * h * rc;
    worst = std::max(worst, std::hypot(ox - tx, oy - ty));
  }
  return worst * 25.4 / dpi;
}

// The farthest pixel of truth document i (its label drawn at the page's
// resolution) outside handed-out box k, page pixels; 0 when all lie inside.
inline double FarthestOutside(const std::vector<std::string> &words, int dpi, int i, const SizesResult &r, int k) {
  std::vector<std::string> w = words;
  w.push_back("label_dpi=" + std::to_string(dpi));
  w.push_back("only=" + std::to_string(i));
  const pagegen::Page label = Generate("multicrop_label", w);
  const double a = double(r.angles[k]) * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double bw = double(r.widths[k]), bh = double(r.heights[k]);
  double beyond = 0;
  for (int y = 0; y < label.image.height; ++y)
    for (int x = 0; x < label.image.width; ++x) {
      if (label.image.row(y)[x] != uint8_t(i + 1)) continue;
      const double px = x + 0.5 - double(r.xs[k]), py = y + 0.5 - double(r.ys[k]);
      const double u = px * c + py * s, v = -px * s + py * c;
      beyond = std::max({beyond, -u, u - bw, -v, v - bh});
    }
  return beyond;
}

}  // namespace mcdtest
