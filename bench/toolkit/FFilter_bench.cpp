// The blur colour detection runs on its 100 dpi planes (Gaussian 3 x 3,
// strength 80, in place), and the colour filters' wider Gaussian, one thread.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <vector>

#include "PMScalingPage.h"
#include "toolkit/FFilter.h"

namespace {

using toolkitbench::kHeight;
using toolkitbench::kOutHeight;
using toolkitbench::kOutWidth;
using toolkitbench::kWidth;

// Every third pixel of the 300 dpi page: a 100 dpi plane of the same picture.
std::vector<uint8_t> PlaneAt100() {
  const auto page = toolkitbench::MakePage(1);
  std::vector<uint8_t> plane(static_cast<size_t>(kOutWidth) * kOutHeight);
  for (int y = 0; y < kOutHeight; ++y)
    for (int x = 0; x < kOutWidth; ++x)
      plane[static_cast<size_t>(y) * kOutWidth + x] = page[static_cast<size_t>(3 * y) * kWidth + 3 * x];
  return plane;
}

void BlurPlane(benchmark::State &state, int radius) {
  omp_set_num_threads(1);
  const auto plane = PlaneAt100();
  std::vector<uint8_t> work(plane.size());
  for (auto _ : state) {
    state.PauseTiming();
    work = plane;
    state.ResumeTiming();
    const int rc = PMFBlur_8u_C1(work.data(), work.data(), 0, 8, 1, kOutWidth, kOutHeight, kOutWidth, kOutWidth, 2,
                                 radius, 80);
    if (rc != 1) state.SkipWithError("PMFBlur_8u_C1 failed");
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
}

void BM_PMFBlur_Plane100_Gauss3x3(benchmark::State &state) { BlurPlane(state, 1); }
void BM_PMFBlur_Plane100_Gauss7x7(benchmark::State &state) { BlurPlane(state, 3); }
BENCHMARK(BM_PMFBlur_Plane100_Gauss3x3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PMFBlur_Plane100_Gauss7x7)->Unit(benchmark::kMicrosecond);

}  // namespace
