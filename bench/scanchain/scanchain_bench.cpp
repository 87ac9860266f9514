// The backend's default page chain (crop and deskew with its settings, then its
// tone steps) on A4 300 dpi colour duplex sheets fed from memory, so that no
// scanner or emulator drawing is timed; the image library is loaded the way the
// backend loads it and the process is pinned to two cores. Prints pages (sides)
// per second and CPU seconds per page against the device's 120 pages a minute
// (2 pages a second, the goal), and a digest of the pages to compare runs.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PageChain.h"

namespace {

constexpr double kDevicePagesPerSecond = 120.0 / 60.0;

// The first two cores this process may use; false when fewer are allowed.
bool PinToTwoCores() {
  cpu_set_t allowed, two;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  CPU_ZERO(&two);
  int n = 0;
  for (int c = 0; c < CPU_SETSIZE && n < 2; ++c)
    if (CPU_ISSET(c, &allowed)) CPU_SET(c, &two), ++n;
  return n == 2 && sched_setaffinity(0, sizeof two, &two) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  // [sheets] [library file, to compare another build]
  const int sheets = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const char *library = argc > 2 ? argv[2] : PIXMEND_LIBRARY;
  // Before the library (and its OpenMP run-time) starts: the team follows the two cores.
  if (!PinToTwoCores()) {
    std::fprintf(stderr, "scanchain_bench: cannot pin to two cores\n");
    return 1;
  }
  unsetenv("OMP_NUM_THREADS");
  std::string err;
  scanchain::Side front, rear;
  if (!scanchain::LoadLibrary(library, &err) || !scanchain::MakeSheet(&front, &rear, &err)) {
    std::fprintf(stderr, "scanchain_bench: %s\n", err.c_str());
    return 1;
  }
  std::vector<unsigned char> page;
  Image_Info info{};
  uint64_t digest = scanchain::kFnvStart;
  for (const scanchain::Side *s : {&front, &rear}) {  // warm-up; the digest of both sides
    if (scanchain::Crop(*s, &page, &info) != 0) return 1;
    scanchain::Tone(&page, info);
    digest = scanchain::Fnv(page, digest);
  }
  const double w0 = scanchain::WallSeconds(), c0 = scanchain::CpuSeconds();
  for (int i = 0; i < 2 * sheets; ++i) {
    if (scanchain::Crop(i % 2 ? rear : front, &page, &info) != 0) {
      std::fprintf(stderr, "scanchain_bench: crop failed\n");
      return 1;
    }
    scanchain::Tone(&page, info);
  }
  const double wall = scanchain::WallSeconds() - w0, cpu = scanchain::CpuSeconds() - c0;
  const int pages = 2 * sheets;
  const double pps = pages / wall;
  std::printf("scan chain, A4 300 dpi colour duplex, %d sheets (%d pages), 2 cores, output %ux%u\n", sheets, pages,
              unsigned(info.Width), unsigned(info.Height));
  std::printf("pages per second %.2f (device %.1f, ratio %.2f, goal >= 1.0); CPU seconds per page %.3f\n", pps,
              kDevicePagesPerSecond, pps / kDevicePagesPerSecond, cpu / pages);
  std::printf("digest %016llx\n", (unsigned long long)digest);
  return 0;
}
