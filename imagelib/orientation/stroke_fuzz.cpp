// The stroke builder and the end check on word images up to 256 x 256: size,
// stroke width, an end-check window and the pixels (one bit each, repeated)
// come from the input.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/PMDebug.h"
#include "orientation/AOStroke.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 9) return 0;
  nDebugLevel = 0;
  const int32_t width = 1 + data[0], rows = 1 + data[1], n = data[2] % 16;
  const int32_t stride = (width > rows ? width : rows) + 2;
  const uint8_t *bits = data + 8;
  const size_t nbits = (size - 8) * 8;
  std::vector<uint8_t> image(size_t(rows) * size_t(stride), 255), work(9 * image.size());
  size_t b = 0;
  for (int32_t x = 0; x < rows; ++x)
    for (int32_t y = 0; y < width; ++y, b = (b + 1) % nbits)
      image[size_t(x) * size_t(stride) + size_t(y)] = (bits[b / 8] >> (b % 8)) & 1 ? 0 : 255;
  std::unique_ptr<AOStroke[]> strokes(new AOStroke[AO_STROKE_SET]());
  AOWord word{};
  InitialAOWord(&word);
  word.rowTertile[0] = rows / 3;
  word.rowTertile[1] = 2 * rows / 3;
  word.colTertile[0] = width / 3;
  word.colTertile[1] = 2 * width / 3;
  int32_t count = 0;
  StrokeExtract(image.data(), work.data(), strokes.get(), &count, &word, width, rows, stride, n);
  if (count < 0 || count > AO_STROKE_SET) __builtin_trap();
  // An end check of the last stroke (or an empty one) at a window inside the word.
  AOStroke &T = count > 0 ? strokes[count - 1] : strokes[0];
  if (count == 0) {
    T.ori = AO_ORI_LEFT_FALL;
    T.count = 1;
  }
  const int32_t f = data[3] % rows, g = data[4] % width;
  const int32_t h = data[5] % (rows - f), w = data[6] % (width - g);
  const int32_t d = f + data[7] % (h + 1), e = g + data[7] % (w + 1);
  const size_t plane = image.size();
  uint8_t flags = 0;
  const AOWordRuns runs{.image = image.data(),
                        .hRun = &work[5 * plane],
                        .vRun = &work[6 * plane],
                        .slashRun = &work[7 * plane],
                        .backslashRun = &work[8 * plane],
                        .stride = stride,
                        .width = width,
                        .rows = rows};
  StrokeEndCheck(runs, strokes.get(), count > 0 ? count - 1 : 0, &T, {d, e, f, g, h, w}, &flags);
  if (flags & ~0x55) __builtin_trap();
  return 0;
}
