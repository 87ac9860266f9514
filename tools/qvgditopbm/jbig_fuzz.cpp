// Fuzz target: a QVGDI job stream read as the printer side reads it
// (qvgditopbm): the stream's page records, the JBIG image header rebuilt for
// the filter's entities or taken from the page, and the filter's JBIG decoder.
// Pages whose bitmap would be larger than the fuzzer can afford, yet within the
// decoder's own limit, are left out; pages over that limit go in, since the decoder
// refuses them before allocating anything.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "page_bitmap.h"
#include "qvgdi_stream.h"

namespace {

// Dots a side of a decoded page the fuzzer decodes.
constexpr uint64_t kBudgetSide = 8192;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QvgdiJob job;
  std::string error;
  // Pages in front of a fault in the stream are decoded as qvgditopbm does.
  ParseQvgdiStream(std::vector<uint8_t>(data, data + size), &job, &error);
  for (const QvgdiPage &page : job.pages) {
    const uint64_t width = uint64_t(page.header.width) * page.header.bits;
    const uint64_t side = width > page.header.height ? width : page.header.height;
    if (side > kBudgetSide && side <= kQvgdiMaxPageSide) continue;
    PageBitmap bitmap;
    DecodeQvgdiPage(page, job.encrypted, &bitmap, &error);
  }
  return 0;
}
