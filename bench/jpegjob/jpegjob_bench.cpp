// Prints, in one run, pages per second of a JPEG-transfer scan job with raw
// delivery (twenty A4 300 dpi colour pages from the emulated scanner, its
// test libusb in-process) beside djpeg -pnm decoding the same served streams
// one process each; ratio = ours / djpeg, goal at least 0.8. The emulator
// keeps the page it coded for the job's first (untimed) sheet and serves the
// twenty timed sheets from it, so the figure is the driver's: transfer,
// decoding and delivery.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device/CScannerManagerScannerItem.h"
#include "device/DeviceDescription.h"
#include "api/QvDriver.h"
#include "job/CScanner.h"
#include "job/ScannerModels.h"
#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "../support/ScratchDir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kAPID = 0x4A420000;
constexpr int kPages = 20;
constexpr DWORD kWidth = 2480, kLines = 3508;  // A4 at 300 dpi

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::mutex gLock;
std::condition_variable gCv;
uint64_t gBytes = 0;
bool gEnded = false;

long Callback(DWORD, void *, void *ptr, DWORD size, long, long, void *list) {
  std::lock_guard<std::mutex> g(gLock);
  if (ptr && size != DWORD(-1)) gBytes += size;
  for (long s : static_cast<const STATUSLIST_VER200 *>(list)->Status)
    if (s == -2022 || s == -2038 || s == -2045 || (s < -2000 && s != -2039)) gEnded = true;
  gCv.notify_all();
  return 0;
}

CScanner *Oak() { return new COak(); }

// One job of 1 + `count` pages: the first fills the emulator's page cache and
// is not timed; the pages delivered after it.
int RunJob(HDevice h, SCANPARAMETER_VER200 p, int count, double *seconds) {
  if (QVSetParameter(kAPID, &h, &p) != 0 || QVStartJob(kAPID, &h) != 0) return 0;
  int pages = 0;
  Clock::time_point start;
  for (; pages <= count; ++pages) {
    if (pages == 1) {
      std::lock_guard<std::mutex> g(gLock);
      gBytes = 0;
      start = Clock::now();
    }
    {
      std::lock_guard<std::mutex> g(gLock);
      gEnded = false;
    }
    if (QVStartScan(kAPID, &h, Callback, 0) != 0) break;
    {
      std::unique_lock<std::mutex> g(gLock);
      if (!gCv.wait_for(g, std::chrono::seconds(120), [] { return gEnded; })) break;
    }
    if (QVStopScan(kAPID, &h, 0) != 0) break;
  }
  *seconds = Seconds(start);
  QVStopJob(kAPID, &h);
  return pages - 1;
}

// In the child with the test libusb: the job; prints its timed seconds.
int Child(const std::string &log) {
  const CDeviceDescription table[] = {
      CDeviceDescription(QV_LINK_USB, "COak", Oak, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID), CDeviceDescription()};
  SetDeviceTable(table);
  if (QVInitializeDriver(kAPID) != 0) return 1;
  char id[96];
  snprintf(id, sizeof(id), "usb:0x%04X:0x%04X:BENCH", unsigned(QV_USB_VENDOR_ID), unsigned(QV_USB_PRODUCT_ID));
  HDevice h = 0;
  if (QVInitializeDevice(kAPID, id, &h) != 0) return 1;
  SCANPARAMETER_VER200 p;
  memset(&p, 0, sizeof(p));
  p.Version = QV_RECORD_VERSION;
  p.Size = sizeof(p);
  p.XRes = p.YRes = 300;
  p.PixelNum = p.Width = kWidth;
  p.LineNum = p.Length = kLines;
  p.BytesPerLine = kWidth * 3;
  p.ScanMode = 4;
  p.ScanMethod = 1;
  p.BitsPerPixel = 24;
  double ours = 0;
  const int pages = RunJob(h, p, kPages, &ours);
  QVTerminateDevice(kAPID, &h);
  QVTerminateDriver(kAPID);
  if (pages != kPages || gBytes != uint64_t(kPages) * kWidth * 3 * kLines) {
    fprintf(stderr, "jpegjob_bench: %d pages, %llu bytes\n", pages, (unsigned long long)gBytes);
    return 1;
  }
  printf("%.9f\n", ours);
  return 0;
}

// djpeg on the streams the timed pages were served from, one process each,
// started from this small process rather than from the job's.
int DjpegSeconds(const std::string &log, double *seconds) {
  const auto tool = Clock::now();
  for (int i = 2; i <= kPages + 1; ++i) {
    const auto r = qvtest::runTool({"djpeg", "-pnm", "-outfile", "/dev/null", log + ".sheet" + std::to_string(i) + "-front.jpg"});
    if (r.status != 0) {
      fprintf(stderr, "jpegjob_bench: djpeg failed: %s\n", r.err.c_str());
      return 1;
    }
  }
  *seconds = Seconds(tool);
  return 0;
}

}  // namespace

int main() {
  if (const char *log = getenv("QV_JPEGJOB_BENCH_LOG")) return Child(log);
  benchsupport::ScratchDir dir("qv_jpegjob_bench");
  const std::string scn = dir.file("bench.scn"), log = dir.file("bench.log");
  FILE *f = fopen(scn.c_str(), "w");
  if (!f) return 1;
  fprintf(f, "serial BENCH\nvendor Norvex\nmodel QZ58\njpeg-cache 1\nsheet front=skew:3 repeat=%d\n", kPages + 1);
  fclose(f);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  // The test libusb is chosen when a program starts: run again with it.
  const auto r = qvtest::runTool({"env", std::string("LD_LIBRARY_PATH=") + QV_EMULATOR_STANDIN_DIR,
                                  "QV_EMU_SCENARIO=" + scn, "QV_EMU_LOG=" + log, "QV_JPEGJOB_BENCH_LOG=" + log, self},
                                 600);
  fputs(r.err.c_str(), stderr);
  double ours = 0, djpeg = 0;
  if (r.status != 0 || sscanf(r.out.c_str(), "%lf", &ours) != 1 || !(ours > 0)) return 1;
  if (DjpegSeconds(log, &djpeg) != 0) return 1;
  printf("JPEG job, %d A4 300 dpi colour pages to raw: %.2f pages/s; djpeg -pnm: %.2f pages/s; ratio %.2f (goal >= 0.8)\n",
         kPages, kPages / ours, kPages / djpeg, djpeg / ours);
  return 0;
}
