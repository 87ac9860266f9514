// Fuzz target: a QVGDI job stream read as the printer side reads it
// (qvgditopbm): the stream's page records, the JBIG image header rebuilt for
// the filter's entities or taken from the page, and the filter's JBIG decoder.
// Every page goes in: the decoder refuses a page larger than the printers print
// before allocating anything for it, and the largest page fits the fuzzer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "page_bitmap.h"
#include "qvgdi_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QvgdiJob job;
  std::string error;
  // Pages in front of a fault in the stream are decoded as qvgditopbm does.
  ParseQvgdiStream(std::vector<uint8_t>(data, data + size), &job, &error);
  for (const QvgdiPage &page : job.pages) {
    PageBitmap bitmap;
    DecodeQvgdiPage(page, job.encrypted, &bitmap, &error);
  }
  return 0;
}
