// Prints, in one run, how the job engine's byte pipe and two line stages
// compare with outside tools on the same work (ratio = tool time / our time;
// the goal is at least 1; "job_bench pipe" runs the pipe's lines alone):
//   4 GiB through CExtPipe in 256 KiB writes  vs  dd bs=256k count=16384 | dd bs=256k
//   (and the pipe's CPU seconds, writer and reader, with no tool beside it)
//   256 KiB copies into and out of a pipe block  vs  the same with a block on 2 MiB
//   (two block layouts of ours compared, no outside tool and no goal)
//   G8ToErrorDiffusion on an A4 300 dpi page   vs  pamditherbw -fs
//   BiLinearScale 300 -> 200 dpi colour        vs  convert -limit thread 1 -filter Triangle -resize 66.667%
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../support/ScratchDir.h"
#include "PnmImage.h"
#include "HugePages.h"
#include "job/CExtPipe.h"
#include "job/CImageProcess.h"
#include "job/PipeBlockPool.h"
#include "support/RunTool.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// dd if=/dev/zero bs=256k count=16384 | dd of=/dev/null bs=256k, without a shell.
double DdPipeSeconds() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const auto start = Clock::now();
  pid_t writer = fork();
  if (writer == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execlp("dd", "dd", "if=/dev/zero", "bs=256k", "count=16384", static_cast<char *>(nullptr));
    _exit(127);
  }
  pid_t reader = fork();
  if (reader == 0) {
    dup2(fds[0], 0);
    close(fds[0]);
    close(fds[1]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execlp("dd", "dd", "of=/dev/null", "bs=256k", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[0]);
  close(fds[1]);
  int status = 0;
  waitpid(writer, &status, 0);
  waitpid(reader, &status, 0);
  return Seconds(start);
}

// The process's CPU seconds so far, all threads: on a loaded machine the copies'
// own cost shows here, apart from the time the two threads wait for a core.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Wall seconds of the pipe's run; *cpu: the CPU seconds of both its threads.
double PipeSeconds(double *cpu) {
  CExtPipeLimits limits;
  limits.PipeDiskModeHardLimit = INT64_MAX;
  CExtPipe pipe(limits, 0x1000000, 0x4000000);
  const unsigned long chunk = 256 * 1024;
  const uint64_t total = uint64_t(4) << 30;
  std::vector<unsigned char> in(chunk, 0), out(chunk);
  const double cpuStart = CpuSeconds();
  const auto start = Clock::now();
  std::thread writer([&] {
    for (uint64_t n = 0; n < total; n += chunk) pipe.Write(chunk, in.data());
  });
  for (uint64_t n = 0; n < total; n += chunk) pipe.Read(chunk, out.data());
  writer.join();
  const double wall = Seconds(start);
  *cpu = CpuSeconds() - cpuStart;
  return wall;
}

qvpnm::Image A4Page(int channels) {
  const int w = 2480, h = 3508;
  qvpnm::Image img = qvpnm::Make(w, h, channels);
  uint32_t state = 12345;
  for (int y = 0; y < h; ++y) {
    unsigned char *row = img.row(y);
    for (int x = 0; x < w * channels; ++x) {
      state = state * 1664525u + 1013904223u;
      row[x] = static_cast<unsigned char>(((x / channels) * 255 / w + y * 64 / h) % 256 ^ ((state >> 24) & 15));
    }
  }
  return img;
}

// Best of three runs of the stage over the page in blocks of 64 lines.
double StageSeconds(DWORD type, void *param, const qvpnm::Image &page, uint64_t expectedBytes) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    CImageProcess chain;
    CImageProcess_InitializeParameter list = {type, param};
    if (!chain.Initialize(1, &list)) return -1;
    const size_t block = page.stride() * 64;
    std::vector<unsigned char> data = page.data;
    uint64_t produced = 0;
    const auto start = Clock::now();
    for (size_t pos = 0; pos < data.size(); pos += block) {
      unsigned char *out;
      unsigned long n;
      if (!chain.Process(data.data() + pos, static_cast<unsigned long>(std::min(block, data.size() - pos)), &out, &n))
        return -1;
      produced += n;
    }
    best = std::min(best, Seconds(start));
    if (produced != expectedBytes) return -1;
  }
  return best;
}

double ToolSeconds(const std::vector<std::string> &argv) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    if (qvtest::runTool(argv, 600).status != 0) return -1;
    best = std::min(best, Seconds(start));
  }
  return best;
}

void Report(const char *what, double ours, double tool) {
  if (ours <= 0 || tool <= 0) {
    std::printf("%-46s not measured (tool missing or failed)\n", what);
    return;
  }
  std::printf("%-46s ours %7.3f s  tool %7.3f s  ratio %5.2f\n", what, ours, tool, tool / ours);
}

// Seconds of 256 KiB copies between a pipe block and a heap buffer 16 bytes into
// its page (as malloc's large blocks are): into the block as the pipe's writer
// copies, or out of it as its reader does; 8 GiB, best of five, one thread. A
// copy whose destination lies just ahead of its source within the 4 KiB pages
// stalls on 4K aliasing; the pool's blocks against blocks on the 2 MiB boundary.
double BlockCopySeconds(uint8_t *block, bool intoBlock) {
  constexpr size_t kChunk = 256 * 1024;  // bytes a copy, as the pipe line's writes
  constexpr size_t kPageBytes = 4096;
  constexpr size_t kHeapOffsetBytes = 16;  // where malloc's large blocks start in their page
  constexpr int kCopies = 32768;           // 8 GiB
  void *page = std::aligned_alloc(kPageBytes, kChunk + kPageBytes);
  if (!block || !page) {
    std::free(page);
    return -1;
  }
  uint8_t *heap = static_cast<uint8_t *>(page) + kHeapOffsetBytes;
  std::memset(heap, 1, kChunk);
  std::memset(block, 2, size_t(qvpipe::kBlockBytes));
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    for (int i = 0; i < kCopies; ++i) {
      uint8_t *at = block + size_t(i % 8) * kChunk;
      if (intoBlock) {
        std::memcpy(at, heap, kChunk);
      } else {
        std::memcpy(heap, at, kChunk);
      }
    }
    best = std::min(best, Seconds(start));
  }
  std::free(page);
  return best;
}

// These two lines compare two layouts of our own block (its data half a page past
// the 2 MiB boundary against on it) and have no goal. Both blocks are advised onto
// huge pages, as the pool's are, so only the data's offset differs.
void ReportBlockCopies() {
  uint8_t *pooled = qvpipe::TakeBlock();
  uint8_t *onBoundary =
      static_cast<uint8_t *>(std::aligned_alloc(size_t(qvmem::kHugePageBytes), size_t(qvpipe::kBlockBytes)));
  qvmem::AdviseHugePages(onBoundary, uint64_t(qvpipe::kBlockBytes));
  Report("pipe block copies in vs a block on 2 MiB", BlockCopySeconds(pooled, true),
         BlockCopySeconds(onBoundary, true));
  Report("pipe block copies out vs a block on 2 MiB", BlockCopySeconds(pooled, false),
         BlockCopySeconds(onBoundary, false));
  std::free(onBoundary);
  qvpipe::GiveBlock(pooled);
  qvpipe::ReleaseKeptBlocks();
}

}  // namespace

int main(int argc, char **argv) {
  // "pipe": the pipe's lines alone (rounds of them beside another build's).
  const bool pipeOnly = argc > 1 && std::string(argv[1]) == "pipe";
  // Removed however the benchmark ends.
  const benchsupport::ScratchDir scratch("qv_job_bench");
  if (scratch.path().empty()) return 1;
  const char *dir = scratch.path().c_str();
  const std::string pgm = std::string(dir) + "/a4.pgm", ppm = std::string(dir) + "/a4.ppm";

  double pipeCpu = 0;
  Report("CExtPipe 4 GiB in 256 KiB writes vs dd | dd", PipeSeconds(&pipeCpu), DdPipeSeconds());
  std::printf("%-46s CPU %7.3f s (writer and reader)\n", "CExtPipe 4 GiB in 256 KiB writes", pipeCpu);
  ReportBlockCopies();
  if (pipeOnly) return 0;

  const qvpnm::Image gray = A4Page(1);
  qvpnm::Write(pgm, gray);
  CImageProcess_PixelParameter diffusion{2480};
  Report("G8ToErrorDiffusion A4 300 dpi vs pamditherbw",
         StageSeconds(IP_G8ToErrorDiffusion, &diffusion, gray, 2480ull * 3508 / 8),
         ToolSeconds({"pamditherbw", "-fs", "-quiet", pgm}));

  const qvpnm::Image color = A4Page(3);
  qvpnm::Write(ppm, color);
  CImageProcess_ScaleParameter scale{};
  scale.dwSrcWidth = 2480;
  scale.dwSrcLength = 3508;
  scale.dwDestWidth = 1653;
  scale.dwDestLength = 2339;
  scale.dwBitsPerPixel = 24;
  Report("BiLinearScale 300 -> 200 dpi colour vs convert",
         StageSeconds(IP_BiLinearScale, &scale, color, 1653ull * 2339 * 3),
         ToolSeconds({"convert", "-limit", "thread", "1", ppm, "-filter", "Triangle", "-resize", "66.667%",
                      std::string(dir) + "/out.ppm"}));
  unlink(pgm.c_str());
  unlink(ppm.c_str());
  unlink((std::string(dir) + "/out.ppm").c_str());
  rmdir(dir);
  return 0;
}
