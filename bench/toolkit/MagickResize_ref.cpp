// ImageMagick's resize (MagickCore in process, Triangle filter, one thread) on
// the same pages as PMScaling, so compare-imagemagick times both sides alike:
// the page already in memory, the 8-bit result exported.
#include <benchmark/benchmark.h>
#include <magick/MagickCore.h>

#include <cstdint>
#include <vector>

#include "PMScalingPage.h"

namespace {

// Shrinks a generated page with ImageMagick and exports the result as 8-bit samples, for one or
// three channels. MagickResize builds one MagickPage before its loop, so importing the page is not
// timed, while each iteration pays for the resize, the export and the release of the small image.
// The page owns its image and cannot be copied, so the image is destroyed once.
class MagickPage {
 public:
  explicit MagickPage(int channels) : channels_(channels) {
    const auto page = toolkitbench::MakePage(channels);
    ExceptionInfo *e = AcquireExceptionInfo();
    image_ = ConstituteImage(toolkitbench::kWidth, toolkitbench::kHeight, channels == 3 ? "RGB" : "I", CharPixel,
                             page.data(), e);
    if (image_ && channels == 1) SetImageColorspace(image_, GRAYColorspace);  // as its PGM reader leaves it
    DestroyExceptionInfo(e);
  }
  ~MagickPage() {
    if (image_) DestroyImage(image_);
  }
  MagickPage(const MagickPage &) = delete;
  MagickPage &operator=(const MagickPage &) = delete;

  // out must already hold width * height * channels bytes, as the export does not resize it.
  bool Resize(std::vector<uint8_t> *out) const {
    ExceptionInfo *e = AcquireExceptionInfo();
    Image *small = ResizeImage(image_, toolkitbench::kOutWidth, toolkitbench::kOutHeight, TriangleFilter, 1.0, e);
    bool ok = small != nullptr;
    if (ok) {
      // The channel map must match the one the constructor used: three bytes a pixel for RGB, one
      // for gray.
      ok = ExportImagePixels(small, 0, 0, toolkitbench::kOutWidth, toolkitbench::kOutHeight,
                             channels_ == 3 ? "RGB" : "I", CharPixel, out->data(), e) != MagickFalse;
      DestroyImage(small);
    }
    DestroyExceptionInfo(e);
    return ok;
  }
  bool valid() const { return image_ != nullptr; }

 private:
  int channels_;
  Image *image_ = nullptr;
};

void MagickResize(benchmark::State &state, int channels) {
  // Set before the page is created, so ImageMagick works on one thread throughout.
  SetMagickResourceLimit(ThreadResource, 1);
  const MagickPage page(channels);
  std::vector<uint8_t> out(size_t(toolkitbench::kOutWidth) * toolkitbench::kOutHeight * channels);
  // An image that could not be built is reported here, and the skipped state keeps the loop from
  // passing null to ResizeImage.
  if (!page.valid()) state.SkipWithError("ConstituteImage failed");
  for (auto _ : state) {
    if (!page.Resize(&out)) state.SkipWithError("ResizeImage failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_MagickResize_A4_300to100_RGB(benchmark::State &state) { MagickResize(state, 3); }
void BM_MagickResize_A4_300to100_Gray(benchmark::State &state) { MagickResize(state, 1); }
BENCHMARK(BM_MagickResize_A4_300to100_RGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MagickResize_A4_300to100_Gray)->Unit(benchmark::kMillisecond);

}  // namespace
