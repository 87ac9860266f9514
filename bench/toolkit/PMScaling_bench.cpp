// Scaling a 300 dpi A4 page to 100 dpi, one thread; with MagickCore present,
// ImageMagick's resize of the same page beside it (MagickResize_ref.cpp).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/PMMemory.h"
#include "PMScalingPage.h"
#include "toolkit/PMScaling.h"

#ifdef QV_HAVE_MAGICKCORE
#include <magick/MagickCore.h>
#endif

namespace {

using toolkitbench::kHeight;
using toolkitbench::kOutHeight;
using toolkitbench::kOutWidth;
using toolkitbench::kWidth;
using toolkitbench::MakePage;

// The page and the output buffer are made before the loop, so the time measured is that of the
// PMScaling calls and not of the allocations.
void ScalePage(benchmark::State &state, int channels) {
  omp_set_num_threads(1);
  const auto page = MakePage(channels);
  std::vector<uint8_t> out(static_cast<size_t>(kOutWidth) * kOutHeight * channels);
  PMScalePlane at300{}, at100{};
  at300.width = kWidth;
  at300.height = kHeight;
  // Strides are in bytes with no padding, matching the packed rows MakePage writes: 2480 * 3 =
  // 7440 for colour, 2480 for gray.
  at300.stride = kWidth * channels;
  at300.mode = channels == 3 ? 4 : 2;
  at100.width = kOutWidth;
  at100.height = kOutHeight;
  at100.stride = kOutWidth * channels;
  at100.mode = channels == 3 ? 4 : 2;
  for (auto _ : state) {
    // PMScaling gets the address of this pointer, so it is set anew for each pass and out keeps
    // ownership of the buffer.
    uint8_t *p = out.data();
    int rc = PMScaling(page.data(), &at300, &p, &at100, channels * 8, PM_SCALE_BILINEAR);
    // SkipWithError does not leave the body: the rest of this pass still runs, then the loop ends.
    if (rc != 0) state.SkipWithError("PMScaling failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_PMScaling_A4_300to100_RGB(benchmark::State &state) { ScalePage(state, 3); }
void BM_PMScaling_A4_300to100_Gray(benchmark::State &state) { ScalePage(state, 1); }
BENCHMARK(BM_PMScaling_A4_300to100_RGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PMScaling_A4_300to100_Gray)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
#ifdef QV_HAVE_MAGICKCORE
  MagickCoreGenesis(*argv, MagickFalse);
#endif
  benchmark::Initialize(&argc, argv);
  // Initialize has taken the flags it knows out of argv, so whatever remains is a mistyped option
  // and ends the run before anything is timed.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#ifdef QV_HAVE_MAGICKCORE
  MagickCoreTerminus();
#endif
  return 0;
}
