/*
 * Times seven toolkit calls, one benchmark each, on rasters the size of a 300 dpi A4 page.
 * Labelling, contours, blur and erosion work on a synthetic mask that is built once and shared,
 * while rotation and resizing take a flat RGB page. Workspaces and output pointers live across the
 * passes of a benchmark and are released after its loop.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "toolkit/IMGContourPool.h"
#include "toolkit/IMGConvert.h"
#include "toolkit/IMGNeighbourhood.h"
#include "toolkit/IMGRegionLabel.h"
#include "toolkit/SCSketchContour.h"

namespace {

constexpr int kW = 2480, kH = 3508;  // A4 at 300 dpi

// A page-like mask: text-sized blobs on a clear background.
const std::vector<uint8_t> &pageMask() {
  // Built on the first call and kept for the whole run, so the benchmarks start from the same
  // pixels.
  static std::vector<uint8_t> m = [] {
    std::vector<uint8_t> v(size_t(kW) * kH, 0);
    // The fixed seed makes the page identical from run to run, which keeps timings comparable.
    std::mt19937 rng(1);
    for (int i = 0; i < 40000; ++i) {
      // The margin of 40 keeps blobs inside the page without clipping: s is 3 to 22, so the last
      // column is at most 2441 + 11 = 2452 and the last row 3469 + 21 = 3490.
      int x0 = 2 + int(rng() % (kW - 40)), y0 = 2 + int(rng() % (kH - 40)), s = 3 + int(rng() % 20);
      for (int y = y0; y < y0 + s; ++y)
        for (int x = x0; x < x0 + s / 2 + 1; ++x) v[size_t(y) * kW + x] = 255;
    }
    return v;
  }();
  return m;
}

void BM_LabelRegions(benchmark::State &st) {
  imgRegionLabels ws{};
  for (auto _ : st) imgLabelRegions(pageMask().data(), kW, kH, 255, &ws);
  imgFreeRegionLabels(&ws);
}

void BM_SketchContour(benchmark::State &st) {
  // A copy of its own, since the call gets a writable pointer and the mask is shared.
  std::vector<uint8_t> img = pageMask();
  SketchContour ws;
  scInitSketchContour(&ws, 1 << 20, 1024, 1024);
  for (auto _ : st) {
    // The workspace is allocated once but reset before each pass, so the reset counts in the time.
    scResetSketchContour(&ws);
    scSketchContour(img.data(), kW, kH, 1, &ws);
  }
  scFreeSketchContour(&ws);
}

void BM_ExtractContours(benchmark::State &st) {
  imgContourSet set;
  imgInitContourSet(&set, 0, 0, 0);
  for (auto _ : st) imgExtractContours(pageMask().data(), kW, kH, 0x80, &set);
  imgFreeContourSet(&set);
}

void BM_Rotate90RGB(benchmark::State &st) {
  std::vector<uint8_t> rgb(size_t(kW) * kH * 3, 100);
  uint8_t *out = nullptr;
  for (auto _ : st) imgRotate90CW(rgb.data(), kW, kH, NI_MODE_RGB, NI_MODE_RGB, &out);
  FreeMemory(out);
}

void BM_ResizeBilinearRGB(benchmark::State &st) {
  std::vector<uint8_t> rgb(size_t(kW) * kH * 3, 100);
  uint8_t *out = nullptr;
  for (auto _ : st) imgResizeBilinear(rgb.data(), kW, kH, NI_MODE_RGB, kW / 2, kH / 2, NI_MODE_RGB, &out);
  FreeMemory(out);
}

void BM_Blur3x3Bytes(benchmark::State &st) {
  // Copied once, not per pass: anything a pass writes here is what the next one reads.
  std::vector<uint8_t> g = pageMask();
  for (auto _ : st) imgBlur3x3Typed(g.data(), kW, kH, 2, IMG_ELEM_S8 | IMG_ELEM_UNSIGNED, nullptr);
}

void BM_ErodeMask(benchmark::State &st) {
  std::vector<uint8_t> g = pageMask();
  for (auto _ : st) imgErodeMask(g.data(), kW, kH, 1, 1, 0x80, nullptr);
}

}  // namespace

BENCHMARK(BM_LabelRegions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SketchContour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractContours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate90RGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBilinearRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur3x3Bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErodeMask)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
