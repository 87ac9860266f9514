// DoVistrel (both modes) on the generator's A4 300 dpi gray and colour pages, and
// leptonica's Sauvola binarization (half-width 8, factor 0.34, 4 x 4 tiles) on
// the gray page, one thread each. Prints the time ratio and both F-measures
// against the page's ink truth.
#include <allheaders.h>
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "PageGen.h"
#include "core/Pixmend.h"
#include "threshold/Threshold.h"

namespace {

// Times two modes of one binarizer against leptonica's Sauvola on a generated text page, then
// scores the black pixels of each against the ink mask. GetPages supplies the same pages to both
// halves of the program: the registered benchmarks, which main runs first, and main's own
// comparison, which takes the best of five runs a side. Vistrel and Sauvola return opposite bit
// meanings, so FMeasure takes a callback that says whether a pixel is black.
constexpr int kWidth = 2480, kHeight = 3508;

struct Pages {
  qvpnm::Image gray, colour, mask;
};

// The function-local static builds the pages on the first call. Callers make that call before
// their timed loops, so page generation stays out of the figures.
const Pages &GetPages() {
  static const Pages pages = [] {
    Pages p;
    std::map<std::string, std::string> args = {{"width", std::to_string(kWidth)},
                                               {"height", std::to_string(kHeight)},
                                               {"dpi", "300"},
                                               {"paper", "gradient"},
                                               {"ink", "80"}};
    pagegen::Page page;
    pagegen::Generate("text", pagegen::Args(args), &page);
    p.gray = page.image;
    // args accumulates: the colour page and the mask keep the size, paper and ink of the gray
    // page, so the mask's ink lines up with both.
    args["channels"] = "3";
    pagegen::Generate("text", pagegen::Args(args), &page);
    p.colour = page.image;
    args["output"] = "mask";
    pagegen::Generate("text", pagegen::Args(args), &page);
    p.mask = page.image;
    return p;
  }();
  return pages;
}

// Fields not set here stay zero from the memset. BitsPerPixel counts the whole pixel, 8 for gray
// and 24 for three channels.
NIDATA Record(const qvpnm::Image &img) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = img.channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = uint8_t(8 * img.channels);
  ni.InImage.SamplePerPixel = uint8_t(img.channels);
  ni.InImage.Pixel = uint32_t(img.width);
  ni.InImage.Line = uint32_t(img.height);
  ni.InImage.BytesPerLine = uint32_t(img.stride());
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.OutMode = NI_MODE_BW;
  // Rounds up to whole bytes: 2480 pixels give 310. main computes the same stride as bpl when it
  // reads the bits back, so the two must agree.
  ni.OutImage.BW.BytesPerLine = uint16_t((img.width + 7) / 8);
  return ni;
}

// Library bits: 1 = white.
std::vector<uint8_t> Vistrel(const qvpnm::Image &img, int mode = 0) {
  NIDATA ni = Record(img);
  ni.OutImage.BW.Mode = decltype(ni.OutImage.BW.Mode)(mode);
  std::vector<uint8_t> out(size_t(ni.OutImage.BW.BytesPerLine) * img.height);
  long status = 0;
  // A non-zero return empties the result, which main's fOf scores as 0.0 instead of reading past
  // the end.
  if (DoVistrel(out.data(), img.data.data(), &ni, img.height, &status, 0) != 0) out.clear();
  return out;
}

// Copies through pixSetPixel because leptonica packs pixels into 32-bit words, so rows cannot be
// copied bytewise on a little-endian host. The slow copy runs outside the timed code; the caller
// destroys the PIX.
PIX *GrayPix(const qvpnm::Image &img) {
  PIX *pix = pixCreate(img.width, img.height, 8);
  for (int y = 0; y < img.height; y++)
    for (int x = 0; x < img.width; x++) pixSetPixel(pix, x, y, img.row(y)[x]);
  return pix;
}

// Passes nullptr for the threshold map, asking for the binary image alone. The caller owns the
// result.
PIX *Sauvola(PIX *gray) {
  PIX *bw = nullptr;
  pixSauvolaBinarizeTiled(gray, 8, 0.34f, 4, 4, nullptr, &bw);
  return bw;
}

// F-measure of black pixels (black(x, y)) against the ink mask.
template <typename Black>
double FMeasure(const qvpnm::Image &mask, Black black) {
  // True negatives are not counted, so the large white area cannot lift the score.
  long tp = 0, fp = 0, fn = 0;
  for (int y = 0; y < mask.height; y++)
    for (int x = 0; x < mask.width; x++) {
      // Mask bits are packed with the leftmost pixel highest: x = 10 is byte 1, bit 0x20.
      const bool m = mask.row(y)[x / 8] & (0x80 >> (x % 8)), b = black(x, y);
      tp += b && m;
      fp += b && !m;
      fn += !b && m;
    }
  // With tp 80, fp 10 and fn 30 this is 160 / 200 = 0.8. Without a hit it is 0, which also avoids
  // 0 / 0.
  return tp ? 2.0 * tp / double(2 * tp + fp + fn) : 0.0;
}

void BM_DoVistrel_A4_300_Gray(benchmark::State &state) {
  omp_set_num_threads(1);
  const Pages &p = GetPages();
  for (auto _ : state) benchmark::DoNotOptimize(Vistrel(p.gray));
}
void BM_DoVistrel_A4_300_Colour(benchmark::State &state) {
  omp_set_num_threads(1);
  const Pages &p = GetPages();
  for (auto _ : state) benchmark::DoNotOptimize(Vistrel(p.colour));
}
void BM_DoVistrel2_A4_300_Gray(benchmark::State &state) {
  omp_set_num_threads(1);
  const Pages &p = GetPages();
  for (auto _ : state) benchmark::DoNotOptimize(Vistrel(p.gray, 10));
}
void BM_Sauvola_A4_300_Gray(benchmark::State &state) {
  omp_set_num_threads(1);
  PIX *gray = GrayPix(GetPages().gray);
  for (auto _ : state) {
    // Creating and destroying the result are both timed, as Vistrel's output buffer is on the
    // other side.
    PIX *bw = Sauvola(gray);
    benchmark::DoNotOptimize(bw);
    pixDestroy(&bw);
  }
  pixDestroy(&gray);
}

BENCHMARK(BM_DoVistrel_A4_300_Gray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoVistrel_A4_300_Colour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoVistrel2_A4_300_Gray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sauvola_A4_300_Gray)->Unit(benchmark::kMillisecond);

// Keeps the fastest run, the one least disturbed by other load. fn is a plain function pointer, so
// the lambdas passed in cannot capture.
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Set again because a benchmark filter may have skipped every function that sets it.
  omp_set_num_threads(1);
  setLeptDebugOK(0);
  const Pages &p = GetPages();
  // Static so that the captureless lambda below can use it.
  static PIX *gray = GrayPix(p.gray);
  const double ours = Seconds([] { Vistrel(GetPages().gray); }, 5);
  const double theirs = Seconds(
      [] {
        PIX *bw = Sauvola(gray);
        pixDestroy(&bw);
      },
      5);
  const double ours2 = Seconds([] { Vistrel(GetPages().gray, 10); }, 5);
  const size_t bpl = size_t(kWidth + 7) / 8;
  auto fOf = [&](const std::vector<uint8_t> &bits) {
    if (bits.empty()) return 0.0;
    // A clear bit is black in this output, hence the negation.
    return FMeasure(p.mask, [&](int x, int y) { return !(bits[size_t(y) * bpl + size_t(x / 8)] & (0x80 >> (x % 8))); });
  };
  const double fOurs = fOf(Vistrel(p.gray)), fOurs2 = fOf(Vistrel(p.gray, 10));
  PIX *bw = Sauvola(gray);
  const double fTheirs = FMeasure(p.mask, [&](int x, int y) {
    l_uint32 v = 0;
    pixGetPixel(bw, x, y, &v);
    return v != 0;  // leptonica's 1 bit is black
  });
  pixDestroy(&bw);
  pixDestroy(&gray);
  std::printf("DoVistrel / Sauvola time ratio (A4 300 dpi gray, one thread): %.2f (%.1f ms / %.1f ms)\n", ours / theirs,
              ours * 1e3, theirs * 1e3);
  std::printf("DoVistrel2 / Sauvola time ratio (A4 300 dpi gray, one thread): %.2f (%.1f ms / %.1f ms)\n",
              ours2 / theirs, ours2 * 1e3, theirs * 1e3);
  std::printf("F-measure against the ink truth: DoVistrel %.4f, DoVistrel2 %.4f, Sauvola %.4f\n", fOurs, fOurs2,
              fTheirs);
  return 0;
}
