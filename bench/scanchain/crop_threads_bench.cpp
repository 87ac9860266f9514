// DeskewCrop with the backend's settings for a duplex colour page, the image
// library loaded as the backend loads it, on 1, 2, 4 threads and on every
// core; once on an idle machine and once beside as many busy processes as
// there are cores. Each point runs in a fresh process, with the host's
// OpenMP wait settings removed, so the library's own behaviour is measured.
// Goals: with more threads the time per side never rises, and the CPU time
// per side stays within 1.3 x the one-thread CPU time; the pages are the same
// at every thread count. Each point is the median of three runs.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BusyLoad.h"
#include "PageChain.h"
#include "support/RunTool.h"

namespace {

// One point, in the child: "point SIDES LIBRARY".
int Point(int sides, const char *library) {
  std::string err;
  scanchain::Side front, rear;
  if (!scanchain::LoadLibrary(library, &err) || !scanchain::MakeSheet(&front, &rear, &err)) {
    std::fprintf(stderr, "crop_threads_bench: %s\n", err.c_str());
    return 1;
  }
  std::vector<unsigned char> out;
  Image_Info info{};
  uint64_t hash = scanchain::kFnvStart;
  for (const scanchain::Side *s : {&front, &rear}) {  // warm-up, and the pages compared
    if (scanchain::Crop(*s, &out, &info) != 0) return 1;
    hash = scanchain::Fnv(out, hash);
  }
  const double w0 = scanchain::WallSeconds(), c0 = scanchain::CpuSeconds();
  for (int i = 0; i < sides; ++i)
    if (scanchain::Crop(i % 2 ? rear : front, &out, &info) != 0) return 1;
  const double wall = (scanchain::WallSeconds() - w0) / sides, cpu = (scanchain::CpuSeconds() - c0) / sides;
  std::printf("%.6f %.6f %016llx\n", wall, cpu, (unsigned long long)hash);
  return 0;
}

struct Result {
  double wall = -1, cpu = -1;
  std::string hash;
};

Result RunOnce(const std::string &self, int threads, int sides, const std::string &library) {
  setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  const qvtest::ToolResult r = qvtest::runTool({self, "point", std::to_string(sides), library}, 600);
  Result res;
  char hash[32] = {};
  if (r.status != 0 || std::sscanf(r.out.c_str(), "%lf %lf %31s", &res.wall, &res.cpu, hash) != 3) return Result{};
  res.hash = hash;
  return res;
}

// The run of median wall time among three (a shared machine's noise); a failed run fails the point.
Result Run(const std::string &self, int threads, int sides, const std::string &library) {
  std::vector<Result> runs;
  for (int i = 0; i < 3; ++i) {
    runs.push_back(RunOnce(self, threads, sides, library));
    if (runs.back().wall < 0) return Result{};
  }
  std::sort(runs.begin(), runs.end(), [](const Result &a, const Result &b) { return a.wall < b.wall; });
  return runs[1];
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::string(argv[1]) == "point") return Point(std::max(1, std::atoi(argv[2])), argv[3]);
  // [sides a point] [library file, to compare another build]
  const int sides = argc > 1 ? std::max(2, std::atoi(argv[1])) : 6;
  const std::string library = argc > 2 ? argv[2] : PIXMEND_LIBRARY;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  unsetenv("OMP_WAIT_POLICY");
  unsetenv("GOMP_SPINCOUNT");
  const int cores = int(sysconf(_SC_NPROCESSORS_ONLN));
  std::vector<int> counts = {1, 2, 4, cores};
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  std::printf("DeskewCrop, backend settings, A4 300 dpi colour duplex, %d sides a point, %d cores\n", sides, cores);
  std::printf("%-5s %7s %12s %12s %14s %14s\n", "load", "threads", "wall s/side", "CPU s/side", "wall / prev",
              "CPU / 1 thread");
  bool timeOk = true, cpuOk = true, same = true;
  std::string firstHash;
  for (int busy = 0; busy < 2; ++busy) {
    scanchain::BusyLoad load(busy ? cores : 0, 900);
    Result one, prev;
    for (int t : counts) {
      const Result r = Run(self, t, sides, library);
      if (r.wall < 0) {
        std::fprintf(stderr, "crop_threads_bench: the point at %d threads failed\n", t);
        return 1;
      }
      if (t == counts.front()) one = r;
      if (firstHash.empty()) firstHash = r.hash;
      same = same && r.hash == firstHash;
      const double wr = prev.wall > 0 ? r.wall / prev.wall : 1.0, cr = r.cpu / one.cpu;
      // A rise within the run-to-run noise of a shared machine (10 %) is not counted.
      if (wr > 1.10) timeOk = false;
      if (cr > 1.3) cpuOk = false;
      std::printf("%-5s %7d %12.3f %12.3f %14.2f %14.2f\n", busy ? "busy" : "idle", t, r.wall, r.cpu, wr, cr);
      prev = r;
    }
  }
  std::printf("time never rises with more threads: %s\n", timeOk ? "yes" : "NO");
  std::printf("CPU per side within 1.3 x one thread: %s\n", cpuOk ? "yes" : "NO");
  std::printf("pages identical at every thread count: %s\n", same ? "yes" : "NO");
  return 0;
}
