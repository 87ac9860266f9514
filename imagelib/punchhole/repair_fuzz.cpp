// The box-buffer repair over small pages: page size, mode, resolution, the
// four counts (some beyond the list size) and every box come from the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "punchhole/PHRModule.h"

// Turns one fuzz input into one call of the repair and releases what the call leaves behind. A
// header of ten bytes gives page size, mode, resolution, counts and fill, and the bytes after it
// are read in pairs as box coordinates. The lists are filled to their full length whatever the
// counts say, so the repair never meets an unset box.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 10) return 0;
  nDebugLevel = 0;
  const uint32_t w = 1 + data[0] % 80, h = 1 + data[1] % 80;
  static const uint8_t kModes[] = {2, 4, 8, 16, 1, 32};
  const uint8_t mode = kModes[data[2] % 6];
  const uint16_t res = uint16_t(data[3] | (data[4] & 0x03) << 8);
  int32_t counts[4];
  // A byte with its top bit set gives a negative count, 0x85 becoming -123 x 4 = -492; other bytes
  // give 0..7.
  for (int i = 0; i < 4; ++i) counts[i] = (data[5 + i] & 0x80) ? int32_t(int8_t(data[5 + i])) * 4 : data[5 + i] % 8;
  const uint8_t fill = data[9];
  size_t at = 10;
  auto next = [&]() -> int32_t {
    // An exhausted input goes on yielding 0, so a short one still fills the lists.
    if (at + 2 > size) return 0;
    const int32_t v = int16_t(data[at] | data[at + 1] << 8);
    at += 2;
    // The remainder keeps its sign, so coordinates run from -199 to 199 and can lie outside a page
    // of at most 80 pixels a side.
    return v % 200;
  };
  PunchHoleBoxBuffer boxes{};
  boxes.square = static_cast<PunchHoleBox *>(AllocateMemory(nullptr, PHR_MAX_HOLES * sizeof(PunchHoleBox), 0));
  boxes.circle = static_cast<PunchHoleBox *>(AllocateMemory(nullptr, PHR_MAX_HOLES * sizeof(PunchHoleBox), 0));
  boxes.ellipse = static_cast<PunchHoleBox *>(AllocateMemory(nullptr, PHR_MAX_HOLES * sizeof(PunchHoleBox), 0));
  boxes.doublePunch =
      static_cast<DoublePunchBox *>(AllocateMemory(nullptr, PHR_MAX_HOLES * sizeof(DoublePunchBox), 0));
  PunchHoleBox *lists[3] = {boxes.square, boxes.circle, boxes.ellipse};
  for (int l = 0; l < 3; ++l)
    for (int32_t i = 0; i < PHR_MAX_HOLES; ++i) lists[l][i] = {next(), next(), next(), next()};
  for (int32_t i = 0; i < PHR_MAX_HOLES; ++i)
    boxes.doublePunch[i] = {{next(), next(), next(), next()}, {next(), next(), next(), next()}};
  boxes.squareCount = counts[0], boxes.circleCount = counts[1], boxes.ellipseCount = counts[2];
  boxes.doubleCount = counts[3];
  const int bpp = mode == 2 ? 1 : mode == 4 ? 3 : 4;
  std::vector<uint8_t> page(size_t(w) * h * size_t(bpp));
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(fill + i * 37);
  uint8_t *out = nullptr;
  const int32_t rc = PHRPunchHoleRepair(page.data(), w, h, res, mode, PHRFillColor{255, 255, 255}, 50, &boxes, &out);
  if (rc != 0) {  // early failures leave the arrays with the caller
    FreeMemory(boxes.square);
    FreeMemory(boxes.circle);
    FreeMemory(boxes.ellipse);
    FreeMemory(boxes.doublePunch);
  }
  if (out) FreeMemory(out);
  return 0;
}
