// PMFBlur_8u_C1 with radius 4 (9 x 9 Gaussian-like kernel, amount 100) on an
// A4 300 dpi gray page, one thread and all threads, beside leptonica's
// pixConvolve with the same 9 x 9 kernel (one thread, in this program).
// Prints the median times and the ratio ours / leptonica (goal: at most 1.0
// with one thread).
#include <leptonica/allheaders.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "toolkit/FFilter.h"
#include "support/MedianTime.h"

using qvtest::MedianMs;

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const int w = 2480, h = 3508;
  std::vector<uint8_t> page(size_t(w) * h);
  uint32_t s = 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      page[size_t(y) * w + x] = uint8_t(((x / 40 + y / 60) % 2 ? 230 : 40) + int(s >> 28) - 8);
    }
  int32_t k[225];
  int kw = 0, kh = 0, kn = 0;
  fGetFixedFilter(k, &kw, &kh, &kn, 2, 4, 12);

  std::vector<uint8_t> work(page.size());
  auto ours = [&] {
    work = page;
    PMFBlur_8u_C1(work.data(), work.data(), 0, 8, 1, w, h, w, w, 2, 4, 100);
  };
#ifdef _OPENMP
  const int all = omp_get_max_threads();
  omp_set_num_threads(1);
#endif
  const double one = MedianMs(runs, ours);
#ifdef _OPENMP
  omp_set_num_threads(all);
#endif
  const double many = MedianMs(runs, ours);

  PIX *pix = pixCreate(w, h, 8);
  for (int y = 0; y < h; ++y) {
    l_uint32 *line = pixGetData(pix) + size_t(y) * pixGetWpl(pix);
    for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, page[size_t(y) * w + x]);
  }
  L_KERNEL *kel = kernelCreate(kh, kw);
  for (int i = 0; i < kh; ++i)
    for (int j = 0; j < kw; ++j) kernelSetElement(kel, i, j, float(k[i * kw + j]) / 4096.0f);
  kernelSetOrigin(kel, kh / 2, kw / 2);
  const double lept = MedianMs(runs, [&] {
    PIX *out = pixConvolve(pix, kel, 8, 0);
    pixDestroy(&out);
  });
  kernelDestroy(&kel);
  pixDestroy(&pix);
  std::printf("PMFBlur_8u_C1 9x9: 1 thread %.1f ms, all threads %.1f ms; leptonica pixConvolve %.1f ms; "
              "ratio (1 thread / leptonica) %.2f\n",
              one, many, lept, lept > 0 ? one / lept : 0.0);
  return 0;
}
