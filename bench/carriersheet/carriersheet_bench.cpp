// Composition of two stored A4 300-dpi colour sides (rear turned 90 degrees,
// orientation 180) on one thread, beside memcpy of the same number of bytes.
// Prints the median times and the speed ratio; the goal is at least 0.3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "carriersheet/CDCSModule.h"

namespace {

double Median(std::vector<double> v) {
  // Sorts its own copy, so the caller's times keep their run order.
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
#ifdef _OPENMP
  omp_set_num_threads(1);
#endif
  const int W = 2480, H = 3508, bpl = W * 3;
  std::vector<uint8_t> page(size_t(bpl) * H);
  // A varying pattern, reduced modulo 256: byte 2 is 262, stored as 6. The second term shifts it
  // by one every 7777 bytes.
  for (size_t i = 0; i < page.size(); i++) page[i] = uint8_t(i * 131 + i / 7777);
  // Both sides are set from this one row table, so front and rear hold the same pixels.
  std::vector<uint8_t *> rows(H);
  for (int y = 0; y < H; y++) rows[y] = page.data() + size_t(y) * bpl;
  cdcRun();
  CDCSState &st = cdcsState();
  st.info = CDCSInfo{};
  st.info.nDoMerge = 1, st.info.nSamplesPerPixel = 3, st.info.nBitsPerSample = 8;
  st.info.nRearAngle = 90, st.info.nOrientationAngle = 180, st.info.nDoSetPaddedColor = 1;
  // The order matters: both sides are set before cdcsGetCSSize lays them out, and st.merge then
  // gives the output size. Each call returns 1 on success.
  if (cdcsSetCSImage_2D(&st.image[0], rows.data(), 3, W, H, bpl, nullptr, 0) != 1 ||
      cdcsSetCSImage_2D(&st.image[1], rows.data(), 3, W, H, bpl, nullptr, 0) != 1 ||
      cdcsGetCSSize(&st.info, &st.image[0], &st.image[1], &st.merge, 0) != 1) {
    std::fprintf(stderr, "carriersheet_bench: layout failed\n");
    return 1;
  }
  const long dstBpl = long(st.merge.nWidth) * 3;
  const size_t bytes = size_t(dstBpl) * st.merge.nHeight;
  // Filling both buffers touches their memory before the clock starts, so the first run doesn't
  // pay for page faults.
  std::vector<uint8_t> out(bytes, 1), src(bytes, 2);
  std::vector<double> tMerge, tCopy;
  for (int run = 0; run < 7; run++) {
    auto a = std::chrono::steady_clock::now();
    if (cdcsGetCSMergeImage(out.data(), 3, 1, dstBpl, nullptr, 0, &st.info, &st.image[0], &st.image[1], &st.merge) != 1)
      return 1;
    auto b = std::chrono::steady_clock::now();
    // Copies exactly as many bytes as the merged page holds, into the same destination.
    std::memcpy(out.data(), src.data(), bytes);
    auto c = std::chrono::steady_clock::now();
    tMerge.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    tCopy.push_back(std::chrono::duration<double, std::milli>(c - b).count());
  }
  // The sides are reset before cdcStop, while page and rows still exist.
  cdcsResetCSImage(&st.image[0]);
  cdcsResetCSImage(&st.image[1]);
  cdcStop();
  const double m = Median(tMerge), k = Median(tCopy);
  // Speed ratio is copy time over compose time: 10 ms against 25 ms gives 0.40, which meets the
  // goal.
  std::printf("merged %dx%d: compose %.1f ms, memcpy %.1f ms, speed ratio %.2f (goal >= 0.30)\n", st.merge.nWidth,
              st.merge.nHeight, m, k, k / m);
  return 0;
}
