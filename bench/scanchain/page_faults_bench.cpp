// Page-sized buffers across pages: DeskewCrop with the backend's settings on
// A4 and A3 300 dpi colour sides in one long-lived process, the image library
// loaded as the backend loads it. Prints the minor faults per side after the
// first sheet of each size and the time per megapixel of A3 against A4.
// Goals: fewer than 500 faults per side; A3 within 1.1 x A4 per megapixel.
// Usage: page_faults_bench [SIDES [LIBRARY]]
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PageChain.h"

namespace {

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

struct Figures {
  double faultsPerSide = 0, secondsPerMegapixel = 0;
};

// Crops the sheet's sides in turn; the first two sides are not counted.
bool Measure(const char *paper, int sides, Figures *f) {
  std::string err;
  scanchain::Side front, rear;
  if (!scanchain::MakeSheet(&front, &rear, &err, paper)) {
    std::fprintf(stderr, "page_faults_bench: %s\n", err.c_str());
    return false;
  }
  std::vector<unsigned char> out, work;
  Image_Info info{};
  for (const scanchain::Side *s : {&front, &rear})
    if (scanchain::Crop(*s, &out, &info, &work) != 0) return false;
  const long faults = MinorFaults();
  const double w0 = scanchain::WallSeconds();
  for (int i = 0; i < sides; ++i)
    if (scanchain::Crop(i % 2 ? rear : front, &out, &info, &work) != 0) return false;
  const double megapixels = double(front.info.Width) * front.info.Height / 1e6;
  f->faultsPerSide = double(MinorFaults() - faults) / sides;
  f->secondsPerMegapixel = (scanchain::WallSeconds() - w0) / sides / megapixels;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const int sides = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  const std::string library = argc > 2 ? argv[2] : PIXMEND_LIBRARY;
  std::string err;
  if (!scanchain::LoadLibrary(library, &err)) {
    std::fprintf(stderr, "page_faults_bench: %s\n", err.c_str());
    return 1;
  }
  Figures a4, a3;
  if (!Measure("A4", sides, &a4) || !Measure("A3", sides, &a3)) return 1;
  std::printf("DeskewCrop, backend settings, 300 dpi colour, %d sides a size, one process\n", sides);
  std::printf("A4: %.0f minor faults a side, %.1f ms a megapixel\n", a4.faultsPerSide, a4.secondsPerMegapixel * 1e3);
  std::printf("A3: %.0f minor faults a side, %.1f ms a megapixel\n", a3.faultsPerSide, a3.secondsPerMegapixel * 1e3);
  std::printf("A3 / A4 time a megapixel: %.2f (goal <= 1.1); faults a side goal < 500\n",
              a3.secondsPerMegapixel / a4.secondsPerMegapixel);
  return 0;
}
