// Fuzzes the TIFF reader: the input is the file.
#include <cstdint>
#include <cstring>

#include "fuzz/FuzzInputFile.h"
#include "core/PMMemory.h"
#include "core/PMTiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzz::WriteInputFile(data, size);
  if (!path) return 0;
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  uint8_t *image = nullptr;
  if (ReadTiffFile(path, &ni, &image) == 0) {
    // Every byte the record promises must be readable.
    volatile uint8_t sum = 0;
    const uint64_t n = static_cast<uint64_t>(ni.InImage.BytesPerLine) * ni.InImage.Line;
    for (uint64_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + image[i]);
    FreeMemory(image);
  }
  return 0;
}
