// The blank-page decisions (blank_page2, blank_page_IR and the Halvern-side
// blank_page) over small pages of any geometry: width, height,
// bits, stride, threshold, RefBlankSize, IsIRNoneCropped, the infrared size
// and the page bytes all come from the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "blankpage/BPMeasure.h"
#include "blankpage/BPModule.h"
#include "core/PMDebug.h"

// Decodes 13 header bytes into one call's geometry and settings, fills the pages from the rest,
// and runs one of the three decisions. Only an unlisted result or a memory fault counts as a
// failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Leaves the body at least one byte, so the modulo by n below never divides by zero.
  if (size < 14) return 0;
  nDebugLevel = 0;
  // Small sizes mostly; a large flag lets a page cross the reduction bound.
  const bool large = data[0] & 0x80;
  // Small pages are 1 to 96 a side; the large flag adds three high bits, for up to 2048.
  const int32_t w = 1 + (large ? (data[1] | (data[0] & 0x07) << 8) : data[1] % 96);
  const int32_t h = 1 + (large ? (data[2] | (data[0] & 0x38) << 5) : data[2] % 96);
  static const long kBits[] = {1, 8, 24, 32, 16, 0};
  const long bits = kBits[data[3] % 6];
  const int32_t pad = data[4] % 9;
  // Odd data[5] gives whole values 0 to 255, past the percent range; even gives fractions up to
  // 2.55.
  const double threshold = data[5] % 2 ? data[6] : data[6] / 100.0;
  static const uint32_t kRef[] = {0, 0, 0, 1, 187, 300, 5000, 100000};
  const uint32_t ref = kRef[data[7] % 8];
  const bool noneCropped = data[8] & 1, useIR = data[8] & 2, halvern = data[8] & 4;
  const int32_t xRes = 50 + data[9] * 3;
  const int32_t irW = data[10] % 4 == 0 ? w : 1 + data[10] % 128, irH = data[11] % 4 == 0 ? h : 1 + data[11] % 128;
  const uint8_t background = data[12];
  // Depths 16 and 0 are sized at 4 bytes a pixel too, so their buffers are ample.
  const int64_t bpp = bits == 1 ? 0 : bits == 8 ? 1 : bits == 24 ? 3 : 4;
  const int64_t rowBytes = bits == 1 ? (w + 7) / 8 : w * bpp;
  const int64_t stride = rowBytes + pad;
  std::vector<uint8_t> page(size_t(stride * h) + 1), ir(size_t(irW) * irH + 1);
  const uint8_t *body = data + 13;
  const size_t n = size - 13;
  // The body repeats to fill the page, so a short input still covers a large one.
  for (size_t i = 0; i < page.size(); ++i) page[i] = body[i % n];
  // A different step through the same bytes keeps the infrared image from simply copying the page.
  for (size_t i = 0; i < ir.size(); ++i) ir[i] = body[(i * 7 + 3) % n];
  NIDATA ni{};
  ni.InImage.ScanMode = bits == 1 ? 1 : bits == 8 ? 2 : bits == 24 ? 4 : bits == 32 ? 8 : 0;
  ni.InImage.Pixel = uint32_t(w), ni.InImage.Line = uint32_t(h), ni.InImage.BytesPerLine = uint32_t(stride);
  ni.InImage.XRes = ni.InImage.YRes = uint16_t(xRes);
  ni.InImage.BackgroundColor = background;
  ni.OutImage.RefBlankSize = ref;
  ni.OutImage.BlankPageDetect = noneCropped ? 0x80 : 0;
  int32_t r;
  if (halvern) {
    BackgroundColor(background < 128 ? 0 : 255);
    // Same formula as bpFirmShare, but that takes whole percents; here fractions pass, and
    // thresholds above 100 give a negative share.
    r = blank_page(page.data(), uint64_t(stride), uint64_t(w), uint64_t(h), uint16_t(xRes), uint8_t(bits),
                   0.5 - threshold / 200, 1.0, &ni);
    // Put back to a fixed level so one input's setting does not carry into the next.
    BackgroundColor(255);
  } else if (useIR) {
    BPInfraredPage in;
    in.src = page.data(), in.bytesPerLine = int32_t(stride), in.pixel = w, in.line = h, in.xRes = xRes;
    in.bits = bits, in.threshold = threshold, in.unused = 1.0;
    in.ir = ir.data(), in.irBytesPerLine = int32_t(stride), in.irPixel = irW, in.irLine = irH;
    r = blank_page_IR(in, &ni);
  } else {
    r = blank_page2(page.data(), int32_t(stride), w, h, xRes, bits, threshold, 1.0, &ni);
  }
  const bool tabled = r == 0 || r == 1 || r == 2 || r == 3 || r == ERR_ILLEGALINPUTBUFFER || r == ERR_LOWMEMORY ||
                      r == ERR_UNKNOWN;
  if (!tabled) __builtin_trap();
  return 0;
}
