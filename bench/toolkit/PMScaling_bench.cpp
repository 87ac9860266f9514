// Scaling a 300 dpi A4 page to 100 dpi, one thread. With --write-pages DIR the
// program instead writes the same pages as PPM/PGM for the ImageMagick comparison.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/PMMemory.h"
#include "toolkit/PMScaling.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi
constexpr int kOutWidth = 827, kOutHeight = 1169;  // what convert -resize 33.333% makes of it

// A page-like picture: paper white, text-like strokes, a photo gradient.
std::vector<uint8_t> MakePage(int channels) {
  std::vector<uint8_t> page(static_cast<size_t>(kWidth) * kHeight * channels);
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const bool photo = x > 1200 && x < 2200 && y > 2000 && y < 3000;
      const bool ink = !photo && ((y / 12) % 5 == 0) && ((x / 7) % 3 != 0) && ((seed >> 28) != 0);
      for (int c = 0; c < channels; ++c) {
        int v = photo ? (x * (c + 1) + y * (3 - c)) & 0xFF : ink ? 30 + c * 10 : 240 + static_cast<int>((seed >> (8 + c)) & 7);
        page[(static_cast<size_t>(y) * kWidth + x) * channels + c] = static_cast<uint8_t>(v);
      }
    }
  }
  return page;
}

void ScalePage(benchmark::State &state, int channels) {
  omp_set_num_threads(1);
  const auto page = MakePage(channels);
  std::vector<uint8_t> out(static_cast<size_t>(kOutWidth) * kOutHeight * channels);
  for (auto _ : state) {
    uint8_t *p = out.data();
    int rc = PMScaling(page.data(), kWidth, kHeight, kWidth * channels, channels == 3 ? 4 : 2, &p, kOutWidth,
                       kOutHeight, kOutWidth * channels, channels == 3 ? 4 : 2, channels * 8, PM_SCALE_BILINEAR);
    if (rc != 0) state.SkipWithError("PMScaling failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_PMScaling_A4_300to100_RGB(benchmark::State &state) { ScalePage(state, 3); }
void BM_PMScaling_A4_300to100_Gray(benchmark::State &state) { ScalePage(state, 1); }
BENCHMARK(BM_PMScaling_A4_300to100_RGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PMScaling_A4_300to100_Gray)->Unit(benchmark::kMillisecond);

bool WritePage(const char *dir, const char *name, int channels) {
  std::string path = std::string(dir) + "/" + name;
  FILE *f = std::fopen(path.c_str(), "wbx");  // the script hands us a fresh private folder
  if (!f) return false;
  const auto page = MakePage(channels);
  std::fprintf(f, "P%d\n%d %d\n255\n", channels == 3 ? 6 : 5, kWidth, kHeight);
  bool ok = std::fwrite(page.data(), 1, page.size(), f) == page.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-pages") == 0) {
    if (!WritePage(argv[2], "page_rgb.ppm", 3) || !WritePage(argv[2], "page_gray.pgm", 1)) {
      std::fprintf(stderr, "cannot write the pages into %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
