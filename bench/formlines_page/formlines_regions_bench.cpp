// bench_formlines_regions: QLExtractRegions on an A4 300 dpi page of text-sized
// blobs with holes, against cv2.findContours(RETR_CCOMP, CHAIN_APPROX_NONE)
// (python3-opencv) on the same page. Prints milliseconds per page and the ratio.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../support/ScratchDir.h"
#include "imagelib/structure/QLRegions.h"
#include "support/RunTool.h"

namespace {

constexpr int kW = 2480, kH = 3508;

// Draws 40000 filled blobs, 1 for foreground, from a fixed seed. Blobs may overlap, so a later one
// can merge with an earlier one or fill its hole.
std::vector<uint8_t> page() {
  std::vector<uint8_t> v(size_t(kW) * kH, 0);
  std::mt19937 rng(1);
  for (int i = 0; i < 40000; ++i) {
    // The ranges keep blobs off the page edge without clipping: x0 is at most 2441 and the widest
    // blob has 13 columns, so it ends at column 2453 of 2480.
    const int x0 = 2 + int(rng() % (kW - 40)), y0 = 2 + int(rng() % (kH - 40)), s = 4 + int(rng() % 20);
    for (int y = y0; y < y0 + s; ++y)
      for (int x = x0; x < x0 + s / 2 + 2; ++x) v[size_t(y) * kW + x] = 1;
    // The cleared pixel lies strictly inside even the smallest blob: s = 4 covers 4 x 4 pixels and
    // the hole is at offset 2, 2.
    v[size_t(y0 + s / 2) * kW + x0 + s / 4 + 1] = 0;  // a hole
  }
  return v;
}

}  // namespace

int main() {
  const std::vector<uint8_t> px = page();
  const int bpl = (kW + 7) / 8;
  std::vector<uint8_t> bits(size_t(bpl) * kH, 0);
  // Packs the page with 1 as foreground, leftmost pixel in the highest bit.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (px[size_t(y) * kW + x]) bits[size_t(y) * bpl + x / 8] |= uint8_t(0x80 >> (x % 8));
  double best = 1e9;
  int32_t outerCount = 0, holeCount = 0;
  for (int round = 0; round < 5; ++round) {
    QLRegion *outer = nullptr, *holes = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    QLExtractRegions(bits.data(), bpl, kH, &outer, &outerCount, nullptr, &holes, &holeCount, nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    // Each round gets new arrays, so they are freed here, after t1, and freeing stays out of the
    // time.
    QLFreeRegionArray(outer, outerCount);
    QLFreeRegionArray(holes, holeCount);
  }
  std::printf("QLExtractRegions: %.1f ms per page (%d outer, %d holes)\n", best, outerCount, holeCount);

  // Removed however the benchmark ends.
  const benchsupport::ScratchDir scratch("qvbench");
  if (scratch.path().empty()) return 1;
  const char *dir = scratch.path().c_str();
  const std::string pgm = std::string(dir) + "/page.pgm";
  // O_EXCL makes the open fail if the name already exists, instead of overwriting it.
  const int fd = open(pgm.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) return 1;
  std::fprintf(f, "P5\n%d %d\n255\n", kW, kH);
  for (uint8_t v : px) std::fputc(v ? 255 : 0, f);
  // Closing flushes the buffered pixels before Python opens the file.
  std::fclose(f);
  // Only findContours is timed, not starting Python or reading the image. The > 0 turns 255 back
  // into 1.
  const char *script =
      "import sys, time, cv2\n"
      "img = (cv2.imread(sys.argv[1], cv2.IMREAD_GRAYSCALE) > 0).astype('uint8')\n"
      "best = 1e9\n"
      "for _ in range(5):\n"
      "    t = time.perf_counter(); cs, h = cv2.findContours(img, cv2.RETR_CCOMP, cv2.CHAIN_APPROX_NONE)\n"
      "    best = min(best, time.perf_counter() - t)\n"
      "print(best * 1000, len(cs))\n";
  qvtest::ToolResult r = qvtest::runTool({"/usr/bin/python3", "-c", script, pgm}, 300);
  unlink(pgm.c_str());
  rmdir(dir);
  double cvMs = 0;
  int contours = 0;
  // Without a usable cv2 the result above still stands, so this ends with success.
  if (r.status != 0 || std::sscanf(r.out.c_str(), "%lf %d", &cvMs, &contours) != 2) {
    std::printf("cv2.findContours: not available (%s)\n", r.err.c_str());
    return 0;
  }
  // RETR_CCOMP returns outer borders and holes in one list, so this count compares with the sum of
  // the two printed above.
  std::printf("cv2.findContours: %.1f ms per page (%d contours)\n", cvMs, contours);
  std::printf("ratio (ours / OpenCV): %.2f\n", best / cvMs);
  return 0;
}
