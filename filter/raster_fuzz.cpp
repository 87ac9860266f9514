// One print job from an arbitrary raster stream, run in process as CUPS runs
// the filter: page headers, the page reader, the page path, the spool (duplex
// and collated copies) and the job stream must stay within their buffers and
// end the job, whatever the raster says.
//
// Input: two bytes choosing PPD feature bits, one byte choosing the job
// options, then the raster file. Rasters whose pages would print larger than
// the fuzzer can afford are left out (the filter's own limits are far above).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <cups/raster.h>

#include "driver_feature.h"
#include "filter_job.h"
#include "filter_log.h"
#include "fuzz/FuzzInputFile.h"
#include "port_output.h"

namespace {

// Feature bits a job may carry here: the others start tools, wait for dialogs
// or wait for a status monitor.
const DWORD kFeatureBits[] = {DF_DISABLE_COMPRESS, DF_BORDER_FILTER, DF_NO_STATUS_MONITOR,
                              DF_HIDDEN_WATERMARK, DF_HALFTONE_RED,  DF_IMPR,
                              DF_CHIP_VARIANT,     DF_A3,            DF_HOLSTIG};
const char *const kJobOptions[] = {
    "",
    "Collate=True",
    "multiple-document-handling=separate-documents-collated-copies",
    "number-up=2 Duplex=DuplexNoTumble",
    "job-password=1234 PageSize=A4",
};

// The fuzzer's budget: pages, copies, bytes of one raster page, and pixels a
// side of the printed page.
constexpr unsigned kBudgetPages = 4;
constexpr unsigned kBudgetCopies = 3;
constexpr uint64_t kBudgetRasterPageBytes = 8u << 20;
constexpr uint64_t kBudgetPrintedSide = 4096;

std::string gFolder;

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(gFolder, ignored);
}

bool SetUp() {
  char tmpl[] = "/tmp/qv_raster_fuzzXXXXXX";
  if (!mkdtemp(tmpl)) return false;
  gFolder = tmpl;
  atexit(RemoveFolder);
  setenv("TMPDIR", gFolder.c_str(), 1);
  setenv("HOME", gFolder.c_str(), 1);
  // No print server: the job's queries fail at once.
  setenv("CUPS_SERVER", (gFolder + "/no-cupsd.sock").c_str(), 1);
  setenv("PPD", (gFolder + "/job.ppd").c_str(), 1);
  SetLogFolder("");
  SetPrinterOutput(fopen("/dev/null", "wb"));
  return true;
}

std::string ReadText(const char *path) {
  std::string text;
  if (FILE *f = fopen(path, "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
  }
  return text;
}

// The shipped PPD with the chosen feature word.
bool WritePpd(DWORD feature) {
  static const std::string shipped = ReadText(QV_FILTER_PPD);
  const std::string key = "*DriverFeature: \"";
  std::string text = shipped;
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  text.replace(at + key.size(), text.find('"', at + key.size()) - at - key.size(), std::to_string(feature));
  FILE *f = fopen((gFolder + "/job.ppd").c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

uint64_t PrintedSide(unsigned points, unsigned dpi) { return uint64_t(points) * dpi / 72; }

// Whether every page the filter would read fits the budget.
bool Affordable(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
  bool ok = ras != nullptr;
  cups_page_header2_t h;
  std::vector<unsigned char> row;
  for (unsigned pages = 0; ok && cupsRasterReadHeader2(ras, &h); ++pages) {
    const uint64_t bytes = uint64_t(h.cupsBytesPerLine) * h.cupsHeight;
    ok = pages < kBudgetPages && h.NumCopies <= kBudgetCopies && bytes <= kBudgetRasterPageBytes &&
         PrintedSide(h.PageSize[0], h.HWResolution[0]) <= kBudgetPrintedSide &&
         PrintedSide(h.PageSize[1], h.HWResolution[1]) <= kBudgetPrintedSide &&
         PrintedSide(h.PageSize[1], h.HWResolution[0]) <= kBudgetPrintedSide &&
         PrintedSide(h.PageSize[0], h.HWResolution[1]) <= kBudgetPrintedSide &&
         h.cupsWidth <= kBudgetPrintedSide && h.cupsHeight <= kBudgetPrintedSide;
    if (!ok) break;  // a row of a page past the budget is never read, nor its buffer made
    row.resize(h.cupsBytesPerLine ? h.cupsBytesPerLine : 1);
    for (unsigned y = 0; y < h.cupsHeight; ++y)
      if (cupsRasterReadPixels(ras, row.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) break;
  }
  if (ras) cupsRasterClose(ras);
  close(fd);
  return ok;
}

}  // namespace

// libcups reserves a row buffer of the header's bytes per line (up to 4 GiB)
// before the filter sees the header; under AddressSanitizer each such block
// costs seconds. Blocks past a quarter GiB fail instead, as on a small machine.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = SetUp();
  if (!ready || size < 3) return 0;
  const unsigned choice = data[0] | data[1] << 8;
  DWORD feature = 0;
  for (size_t i = 0; i < sizeof kFeatureBits / sizeof kFeatureBits[0]; ++i)
    if (choice & (1u << i)) feature |= kFeatureBits[i];
  const char *options = kJobOptions[data[2] % (sizeof kJobOptions / sizeof kJobOptions[0])];

  const char *raster = fuzz::WriteInputFile(data + 3, size - 3);
  if (!raster || !Affordable(raster) || !WritePpd(feature)) return 0;
  std::string args[] = {"q", "42", "alice", "report", "1", options, raster};
  char *argv[] = {&args[0][0], &args[1][0], &args[2][0], &args[3][0], &args[4][0], &args[5][0], &args[6][0], nullptr};
  const int status = RunFilter(7, argv);
  if (status != kExitDone && status != kExitFailure) abort();
  return 0;
}
