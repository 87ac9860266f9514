// The blur colour detection runs on its 100 dpi planes (Gaussian 3 x 3,
// strength 80, in place), and the colour filters' wider Gaussian, one thread.
// The 3 x 3 convolution alone beside ImageMagick's (MagickCore in process,
// edges replicated as ours), whose result is checked first.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdlib>
#include <vector>

#include "PMScalingPage.h"
#include "toolkit/FFilter.h"

#ifdef QV_HAVE_MAGICKCORE
#include <magick/MagickCore.h>
#endif

namespace {

using toolkitbench::kHeight;
using toolkitbench::kOutHeight;
using toolkitbench::kOutWidth;
using toolkitbench::kWidth;

// Every third pixel of the 300 dpi page: a 100 dpi plane of the same picture.
std::vector<uint8_t> PlaneAt100() {
  const auto page = toolkitbench::MakePage(1);
  std::vector<uint8_t> plane(static_cast<size_t>(kOutWidth) * kOutHeight);
  // Output pixel (100, 50) is read from page column 300, row 150; nothing is averaged.
  for (int y = 0; y < kOutHeight; ++y)
    for (int x = 0; x < kOutWidth; ++x)
      plane[static_cast<size_t>(y) * kOutWidth + x] = page[static_cast<size_t>(3 * y) * kWidth + 3 * x];
  return plane;
}

// radius 1 gives the 3 x 3 kernel and 3 the 7 x 7, that is 2 * radius + 1 a side.
void BlurPlane(benchmark::State &state, int radius) {
  omp_set_num_threads(1);
  const auto plane = PlaneAt100();
  std::vector<uint8_t> work(plane.size());
  for (auto _ : state) {
    // The blur overwrites its input, so each iteration starts from a fresh copy; otherwise later
    // iterations would blur an already blurred plane. The copy is made with the clock stopped.
    state.PauseTiming();
    work = plane;
    state.ResumeTiming();
    // Source and destination are the same buffer, and both strides equal the width because the
    // plane has no row padding. A return of 1 means success.
    const int rc =
        PMFBlur_8u_C1(work.data(), work.data(), 0, 8, 1, kOutWidth, kOutHeight, kOutWidth, kOutWidth, 2, radius, 80);
    if (rc != 1) state.SkipWithError("PMFBlur_8u_C1 failed");
    // These two calls make the compiler treat the written pixels as used, so the work cannot be
    // dropped.
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
}

void BM_PMFBlur_Plane100_Gauss3x3(benchmark::State &state) { BlurPlane(state, 1); }
void BM_PMFBlur_Plane100_Gauss7x7(benchmark::State &state) { BlurPlane(state, 3); }
BENCHMARK(BM_PMFBlur_Plane100_Gauss3x3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PMFBlur_Plane100_Gauss7x7)->Unit(benchmark::kMicrosecond);

// The fixed 3 x 3 Gaussian (1 2 1 / 2 4 2 / 1 2 1, 12 fraction bits).
struct Gauss3x3 {
  int32_t weights[225];
  int width = 0, height = 0, count = 0;
  // The 12 fraction bits requested here must match the 12 that kernel() reports, or the weights
  // would be scaled wrongly.
  Gauss3x3() { fGetFixedFilter(weights, &width, &height, &count, 2, 1, 12); }
  // Hands over the address of this object's weights, so keep the Gauss3x3 alive while the kernel
  // is in use.
  fKernel kernel() const { return {weights, width, height, count, 12}; }
};

// Writes to a separate buffer, which the caller must already have sized like the plane. The kernel
// is built on each call, so its small cost is part of the timing.
bool Convolve(const std::vector<uint8_t> &plane, std::vector<uint8_t> *out) {
  const Gauss3x3 g;
  return fConvolveAtCenter_8u(plane.data(), out->data(), g.kernel(), 8, 1, kOutWidth, kOutHeight, kOutWidth,
                              kOutWidth) == 1;
}

void BM_fConvolve_Plane100_Gauss3x3(benchmark::State &state) {
  omp_set_num_threads(1);
  const auto plane = PlaneAt100();
  std::vector<uint8_t> out(plane.size());
  for (auto _ : state) {
    if (!Convolve(plane, &out)) state.SkipWithError("fConvolveAtCenter_8u failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_fConvolve_Plane100_Gauss3x3)->Unit(benchmark::kMicrosecond);

#ifdef QV_HAVE_MAGICKCORE
// The same kernel, normalised, through ConvolveImage; the 8-bit result exported.
bool MagickConvolve(const Image *image, std::vector<uint8_t> *out) {
  // The weights add up to 16 / 16 = 1, so flat areas keep their level.
  static const double kKernel[9] = {1 / 16.0, 2 / 16.0, 1 / 16.0, 2 / 16.0, 4 / 16.0,
                                    2 / 16.0, 1 / 16.0, 2 / 16.0, 1 / 16.0};
  ExceptionInfo *e = AcquireExceptionInfo();
  // ConvolveImage allocates a new image, which is destroyed after the export. The timed work
  // therefore includes that allocation and the conversion to 8 bits.
  Image *blurred = ConvolveImage(image, 3, kKernel, e);
  bool ok = blurred != nullptr;
  if (ok) {
    // out must already hold kOutWidth * kOutHeight bytes, since the export writes one byte a pixel
    // and does not grow it.
    ok = ExportImagePixels(blurred, 0, 0, kOutWidth, kOutHeight, "I", CharPixel, out->data(), e) != MagickFalse;
    DestroyImage(blurred);
  }
  DestroyExceptionInfo(e);
  return ok;
}

void BM_MagickConvolve_Plane100_Gauss3x3(benchmark::State &state) {
  SetMagickResourceLimit(ThreadResource, 1);
  const auto plane = PlaneAt100();
  ExceptionInfo *e = AcquireExceptionInfo();
  // Built once before the loop, so importing the plane is not timed.
  Image *image = ConstituteImage(kOutWidth, kOutHeight, "I", CharPixel, plane.data(), e);
  DestroyExceptionInfo(e);
  if (!image) {
    state.SkipWithError("ConstituteImage failed");
    return;
  }
  SetImageColorspace(image, GRAYColorspace);
  std::vector<uint8_t> theirs(plane.size()), ours(plane.size());
  // Rounding apart, the two must agree before either is timed.
  bool agree = MagickConvolve(image, &theirs) && Convolve(plane, &ours);
  // Compares as int so that the difference can go negative: 100 against 101 passes, 100 against
  // 102 stops the scan and fails the check.
  for (size_t i = 0; agree && i < ours.size(); ++i) agree = std::abs(int(ours[i]) - int(theirs[i])) <= 1;
  if (!agree) state.SkipWithError("ImageMagick's convolution differs from fConvolveAtCenter_8u by more than 1");
  for (auto _ : state) {
    // After a mismatch the loop ends before anything is convolved, and control still reaches
    // DestroyImage.
    if (!agree || !MagickConvolve(image, &theirs)) break;
    benchmark::DoNotOptimize(theirs.data());
    benchmark::ClobberMemory();
  }
  DestroyImage(image);
}
BENCHMARK(BM_MagickConvolve_Plane100_Gauss3x3)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
