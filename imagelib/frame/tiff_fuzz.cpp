// Fuzzes the TIFF reader: the input is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/PMMemory.h"
#include "frame/PMTiff.h"

namespace {
// Created on the first input, reused by later ones and unlinked at exit.
std::string g_path;
void removeFile() { unlink(g_path.c_str()); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (g_path.empty()) {
    char tmpl[] = "/tmp/pm_tiff_fuzzXXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return 0;
    close(fd);
    g_path = tmpl;
    atexit(removeFile);
  }
  FILE *f = fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  NIDATA ni;
  // Fields the reader does not set are then 0 and not stack leftovers.
  memset(&ni, 0, sizeof ni);
  uint8_t *image = nullptr;
  if (ReadTiffFile(g_path.c_str(), &ni, &image) == 0) {
    // Every byte the record promises must be readable.
    volatile uint8_t sum = 0;
    // Widened before multiplying: 70000 bytes by 70000 lines is 4,900,000,000, which would wrap in
    // 32 bits.
    const uint64_t n = static_cast<uint64_t>(ni.InImage.BytesPerLine) * ni.InImage.Line;
    // The volatile sum keeps the compiler from dropping the reads.
    for (uint64_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + image[i]);
    FreeMemory(image);
  }
  return 0;
}
