// BackgroundProcess (remove-all and smoothing) on the generator's A4 300 dpi
// colour page and on its gray version, and leptonica's pixBackgroundNormSimple
// on the same pages (32 and 8 bits), all in this process and timed alike (best
// of runs). Prints the time ratios with the default OpenMP team and with one
// thread, and the share of colour detection (its 50 dpi planes of the page) in
// a colour smoothing run. "--only=MODE [runs]" runs one mode alone (for a
// profiler): remove-all, smoothing, gray-remove-all, gray-smoothing, leptonica,
// gray-leptonica, crop-detection; it prints a hash of the result page (to
// compare builds). "--steps [runs]" times the colour detection's steps alone.
#include <allheaders.h>
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "PageGen.h"
#include "bgp/BGPCommon.h"
#include "core/Pixmend.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508;

const qvpnm::Image &Page() {
  static const qvpnm::Image page = [] {
    pagegen::Page p;
    pagegen::Generate(
        "bgp_document",
        pagegen::Args({{"dpi", "300"}, {"width", std::to_string(kWidth)}, {"height", std::to_string(kHeight)}}), &p);
    return p.image;
  }();
  return page;
}

// The colour page's gray version (BT.601 weights).
const std::vector<uint8_t> &GrayPage() {
  static const std::vector<uint8_t> gray = [] {
    const qvpnm::Image &img = Page();
    std::vector<uint8_t> g(size_t(img.width) * img.height);
    for (size_t i = 0; i < g.size(); ++i) {
      const uint8_t *p = &img.data[i * 3];
      g[i] = uint8_t((p[0] * 77 + p[1] * 150 + p[2] * 29 + 128) >> 8);
    }
    return g;
  }();
  return gray;
}

// Set for a run whose result page is kept (hashed) in Out().
bool g_keep = false;
std::vector<uint8_t> &Out() {
  static std::vector<uint8_t> out(Page().data.size());
  return out;
}

void Background(bool gray, uint8_t smooth, uint8_t mask) {
  const qvpnm::Image &img = Page();
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = gray ? NI_MODE_GRAY : NI_MODE_RGB;
  ni.InImage.BitsPerPixel = gray ? 8 : 24;
  ni.InImage.SamplePerPixel = gray ? 1 : 3;
  ni.InImage.Pixel = uint32_t(img.width);
  ni.InImage.Line = uint32_t(img.height);
  ni.InImage.BytesPerLine = uint32_t(gray ? img.width : img.stride());
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.BackgroundSmooth = smooth;
  ni.OutImage.Mask = mask;
  ni.OutImage.Color.BackgroundColorR = ni.OutImage.Color.BackgroundColorG = ni.OutImage.Color.BackgroundColorB = 255;
  ni.OutImage.Gray.BackgroundColor = 255;
  // A fresh result page each call, as leptonica makes one.
  void *des = nullptr;
  long status = 0;
  uint8_t *src = const_cast<uint8_t *>(gray ? GrayPage().data() : img.data.data());
  if (BackgroundProcess(src, &des, &ni, nullptr, &status) != 0 || status != 0 || !des) {
    std::fprintf(stderr, "BackgroundProcess failed (status %ld)\n", status);
    return;
  }
  if (g_keep) std::memcpy(Out().data(), des, size_t(ni.InImage.BytesPerLine) * img.height);
  FreeMemory(des);
}
void RemoveAll() { Background(false, 0xC0, 4); }
void Smoothing() { Background(false, 0x00, 2); }
void GrayRemoveAll() { Background(true, 0xC0, 4); }
void GraySmoothing() { Background(true, 0x00, 2); }

PIX *ColourPix() {
  const qvpnm::Image &img = Page();
  PIX *pix = pixCreate(img.width, img.height, 32);
  for (int y = 0; y < img.height; y++) {
    l_uint32 *line = pixGetData(pix) + size_t(y) * pixGetWpl(pix);
    for (int x = 0; x < img.width; x++) {
      const uint8_t *p = img.row(y) + size_t(x) * 3;
      composeRGBPixel(p[0], p[1], p[2], line + x);
    }
  }
  return pix;
}
PIX *GrayPix() {
  const qvpnm::Image &img = Page();
  PIX *pix = pixCreate(img.width, img.height, 8);
  for (int y = 0; y < img.height; y++) {
    l_uint32 *line = pixGetData(pix) + size_t(y) * pixGetWpl(pix);
    for (int x = 0; x < img.width; x++) SET_DATA_BYTE(line, x, GrayPage()[size_t(y) * img.width + x]);
  }
  return pix;
}
PIX *g_pix = nullptr, *g_grayPix = nullptr;
void Leptonica() {
  PIX *out = pixBackgroundNormSimple(g_pix, nullptr, nullptr);
  pixDestroy(&out);
}
void GrayLeptonica() {
  PIX *out = pixBackgroundNormSimple(g_grayPix, nullptr, nullptr);
  pixDestroy(&out);
}

// Colour detection on the page's 50 dpi planes, as the pipeline runs it.
struct Planes {
  int w = kWidth * 50 / 300, h = kHeight * 50 / 300, bpl = w + 16;
  std::vector<uint8_t> rgb, lcc, mask;
  uint8_t *r[3], *l[3];
  Planes() : rgb(size_t(3) * bpl * (h + 16)), lcc(rgb.size()), mask(size_t(bpl) * (h + 16)) {
    const size_t plane = size_t(bpl) * (h + 16), origin = size_t(8) * bpl + 8;
    for (int c = 0; c < 3; ++c) r[c] = rgb.data() + c * plane + origin, l[c] = lcc.data() + c * plane + origin;
    const std::vector<uint8_t> full(size_t(kWidth) * kHeight, 255);  // all background
    int32_t count = 0;
    bgpScaleToRGBLCC(BGPPageIn{Page().data.data(), 8, 3, 1, kWidth, kHeight, kWidth * 3, 300, 300}, full.data(),
                     BGPMapGrid{kWidth, kHeight, kWidth, 300, 300},
                     BGPReducedPlanes{r, l, mask.data() + origin, w, h, bpl, bpl, 50}, bgpReduceOptions(true), &count);
  }
};
// The steps of a colour detection the crop runs twice a page, each on the
// page's 50 dpi planes (uncoloured pixels all 255) as its first pass runs it.
const Planes &BasePlanes() {
  static const Planes base;
  return base;
}
void Detect() {
  Planes p = BasePlanes();
  const size_t plane = size_t(p.bpl) * (p.h + 16), origin = size_t(8) * p.bpl + 8;
  for (int c = 0; c < 3; ++c) p.r[c] = p.rgb.data() + c * plane + origin, p.l[c] = p.lcc.data() + c * plane + origin;
  BGPColorInfo info[17] = {};
  int32_t n = 0, total = p.w * p.h;
  const BGPDetectImage image{p.r, p.l, p.mask.data() + origin, 3, p.w, p.h, p.bpl, p.bpl, 50};
  BGPDetectTuning tuning = bgpDetectTuningDefaults();
  tuning.minGroupSharePct = 5;
  tuning.peakAreaIn2 = 0.05;
  tuning.baseAreaIn2 = 0.01;
  tuning.minAreaPixels = 220;
  tuning.rangeScalePct = 101;
  tuning.maxGroups = 4;
  tuning.maxRecords = 6;
  bgpColorDetect(image, tuning, &n, info, &total);
}

void ImageHistograms() {
  const Planes &p = BasePlanes();
  static std::vector<int32_t> bins(size_t(6) * kBgpHistSlot);
  int32_t *h[6];
  for (int k = 0; k < 6; ++k) h[k] = bins.data() + k * kBgpHistSlot + kBgpHistGuard;
  const int32_t rgbLevels[3] = {4, 4, 4}, lccLevels[3] = {4, 3, 3};
  bgpGetImageHistogram(BGPHistogramSource{p.r, p.l, p.mask.data() + 8 * p.bpl + 8, 255, 3, p.w, p.h, p.bpl, p.bpl},
                       BGPHistogramTargets{1, h, h + 3, rgbLevels, lccLevels, 1, 0});
}
void Histograms2D() {
  const Planes &p = BasePlanes();
  static std::vector<int32_t> cells(size_t(3) * kBgpHistSlot * kBgpHistSlot);
  static const int32_t kCol[3] = {0, 1, 2}, kRow[3] = {1, 2, 0};
  for (int k = 0; k < 3; ++k)
    bgpGetHistogram_2D(p.l, p.mask.data() + 8 * p.bpl + 8, p.bpl, p.bpl, p.w, p.h, kCol[k], kRow[k],
                       cells.data() + size_t(k) * kBgpHistSlot * kBgpHistSlot);
}
void Histograms2DJoined() {
  const Planes &p = BasePlanes();
  static std::vector<int32_t> cells(size_t(3) * kBgpHistSlot * kBgpHistSlot);
  bgpGetHistograms2DOfPairs(p.l, p.mask.data() + 8 * p.bpl + 8, p.bpl, p.bpl, p.w, p.h, cells.data());
}
// The paper's colour (each LCC channel's most frequent value, +-16) marked
// into a work map that starts as a copy of the mask.
void MarkColour() {
  const Planes &p = BasePlanes();
  static const BGPCOIInfo coi = [&] {
    BGPCOIInfo c{};
    c.SelectChannel = 3;
    for (int k = 0; k < 3; ++k) {
      int32_t count[256] = {};
      for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) ++count[p.l[k][size_t(y) * p.bpl + x]];
      c.Val[k] = int32_t(std::max_element(count, count + 256) - count);
      c.RangeL[k] = c.RangeH[k] = 16;
    }
    return c;
  }();
  static std::vector<uint8_t> work(p.mask.size());
  int32_t marked = 0;
  bgpMarkTargetColor(
      BGPMarkMaps{p.l, p.mask.data() + 8 * p.bpl + 8, work.data() + 8 * p.bpl + 8, p.w, p.h, p.bpl, p.bpl, p.bpl},
      BGPMarkRule{1, 255, &coi, 0, 0, 0, 254, 1}, &marked);
}
// The 300 dpi page reduced to the 50 dpi planes under an all-255 one-row mask
// (as a detection without a foreground mask runs it), without the blur.
void ReducePlanes() {
  static Planes p;
  static const std::vector<uint8_t> row(size_t(kWidth), 255);
  BGPReduceOptions plain = bgpReduceOptions(false);
  plain.blurStrength = 0;
  int32_t count = 0;
  bgpScaleToRGBLCC(BGPPageIn{Page().data.data(), 8, 3, 1, kWidth, kHeight, kWidth * 3, 300, 300}, row.data(),
                   BGPMapGrid{kWidth, 1, kWidth, 300, 300},
                   BGPReducedPlanes{p.r, p.l, p.mask.data() + 8 * p.bpl + 8, p.w, p.h, p.bpl, p.bpl, 50}, plain,
                   &count);
}
// The crop's call: the whole page's colours at 50 dpi, no foreground mask.
void CropDetection() {
  BGPSettings settings{};
  settings.lMode = 3;
  settings.lPerformanceMode = 2;
  settings.lRegionSize100In2 = 10;
  BGPColorInfo colours[10] = {};
  int32_t count = 0;
  PMBGPColorDetection(&settings, BGPPageIn{Page().data.data(), 8, 3, 1, kWidth, kHeight, kWidth * 3, 300, 300},
                      BGPDetectScope{50, 0, nullptr, 0, 0, nullptr, 0}, 10, &count, colours);
}

void BM_RemoveAll(benchmark::State &state) {
  for (auto _ : state) RemoveAll();
}
void BM_Smoothing(benchmark::State &state) {
  for (auto _ : state) Smoothing();
}
void BM_LeptonicaBackgroundNorm(benchmark::State &state) {
  for (auto _ : state) Leptonica();
}
void BM_GrayRemoveAll(benchmark::State &state) {
  for (auto _ : state) GrayRemoveAll();
}
void BM_GraySmoothing(benchmark::State &state) {
  for (auto _ : state) GraySmoothing();
}
void BM_LeptonicaGrayBackgroundNorm(benchmark::State &state) {
  for (auto _ : state) GrayLeptonica();
}
BENCHMARK(BM_RemoveAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smoothing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeptonicaBackgroundNorm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrayRemoveAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraySmoothing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeptonicaGrayBackgroundNorm)->Unit(benchmark::kMillisecond);

double Seconds(void (*fn)(), int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  setLeptDebugOK(0);
  g_pix = ColourPix();
  g_grayPix = GrayPix();
  if (argc >= 2 && std::strncmp(argv[1], "--only=", 7) == 0) {
    const std::map<std::string, void (*)()> modes = {
        {"remove-all", RemoveAll},         {"smoothing", Smoothing}, {"gray-remove-all", GrayRemoveAll},
        {"gray-smoothing", GraySmoothing}, {"leptonica", Leptonica}, {"gray-leptonica", GrayLeptonica},
        {"crop-detection", CropDetection}};
    const auto it = modes.find(argv[1] + 7);
    if (it == modes.end()) {
      std::fprintf(stderr, "unknown mode %s\n", argv[1] + 7);
      return 2;
    }
    const int runs = argc >= 3 ? std::clamp(std::atoi(argv[2]), 1, 1000) : 20;
    for (int i = 0; i < runs; ++i) {
      g_keep = i == runs - 1;
      it->second();
    }
    // A hash of the result page, to compare builds.
    uint64_t h = 1469598103934665603ull;
    for (uint8_t v : Out()) h = (h ^ v) * 1099511628211ull;
    std::fprintf(stderr, "%s output hash %016llx\n", argv[1] + 7, static_cast<unsigned long long>(h));
  } else if (argc >= 2 && std::strcmp(argv[1], "--steps") == 0) {
    // The colour detection's steps on one thread, best of runs in ms.
    const int runs = argc >= 3 ? std::clamp(std::atoi(argv[2]), 1, 10000) : 200;
    omp_set_num_threads(1);
    BasePlanes();
    std::printf(
        "1 thread, best of %d (ms): histograms of 6 planes %.3f, 2-D histograms %.3f (in one walk %.3f), marking %.3f, "
        "reduction without blur %.3f, detection on the planes %.3f, crop's detection %.3f\n",
        runs, Seconds(ImageHistograms, runs) * 1e3, Seconds(Histograms2D, runs) * 1e3,
        Seconds(Histograms2DJoined, runs) * 1e3, Seconds(MarkColour, runs) * 1e3,
        Seconds(ReducePlanes, runs) * 1e3, Seconds(Detect, std::max(1, runs / 10)) * 1e3,
        Seconds(CropDetection, std::max(1, runs / 10)) * 1e3);
  } else {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const int team = omp_get_max_threads();
    for (int threads : {team, 1}) {
      omp_set_num_threads(threads);
      const double lept = Seconds(Leptonica, 5), grayLept = Seconds(GrayLeptonica, 5);
      const double removeAll = Seconds(RemoveAll, 5), smoothing = Seconds(Smoothing, 5);
      const double grayRemoveAll = Seconds(GrayRemoveAll, 5), graySmoothing = Seconds(GraySmoothing, 5);
      const double detect = Seconds(Detect, 5);
      std::printf(
          "%d thread(s): colour: remove-all / leptonica %.2f (%.1f ms / %.1f ms), smoothing / leptonica %.2f "
          "(%.1f ms), colour detection %.0f %% of smoothing; gray: remove-all / leptonica %.2f (%.1f ms / "
          "%.1f ms), smoothing / leptonica %.2f (%.1f ms)\n",
          threads, removeAll / lept, removeAll * 1e3, lept * 1e3, smoothing / lept, smoothing * 1e3,
          100.0 * detect / smoothing, grayRemoveAll / grayLept, grayRemoveAll * 1e3, grayLept * 1e3,
          graySmoothing / grayLept, graySmoothing * 1e3);
    }
  }
  pixDestroy(&g_pix);
  pixDestroy(&g_grayPix);
  return 0;
}
