// Line-image tracing on random line images: the decomposition on images up to
// 200 x 200 with random labels, and single-stroke traces on images up to
// 50 x 50 from every untraced pixel. Size and label count come from the input,
// then one bit per pixel (repeated).
#include <cstdint>
#include <memory>
#include <vector>

#include "core/PMDebug.h"
#include "orientation/AOStrokeOps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  nDebugLevel = 0;
  const int32_t width = 1 + data[0] % AO_LINE_MAX, height = 1 + data[1] % AO_LINE_MAX;
  const int32_t stride = width + data[2] % 4, labelCount = data[3];
  const uint8_t *bits = data + 4;
  const size_t nbits = (size - 4) * 8;
  std::vector<uint8_t> line(size_t(height) * size_t(stride)), labels(line.size());
  size_t b = 0;
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c, b = (b + 1) % nbits) {
      const size_t o = size_t(r) * size_t(stride) + size_t(c);
      line[o] = (bits[b / 8] >> (b % 8)) & 1 ? AO_LINE_UNTRACED : 0;
      // Labels change every few columns; 0 now and then.
      labels[o] = labelCount ? uint8_t((c / 3 + r / 5) % (labelCount + 1)) : 1;
    }
  const std::vector<uint8_t> original = line;

  // One set for all inputs: the decomposition writes every field it reads
  // except length, which stays 0.
  static const std::unique_ptr<AOStroke[]> strokes(new AOStroke[AO_STROKE_SET]());
  AOWord word{};
  int32_t count = -1;
  StrokeDecomposeMaxDist(labels.data(), line.data(), strokes.get(), &count, &word, width, height, stride);
  if (count < 0 || count > AO_STROKE_SET) __builtin_trap();
  for (int32_t i = 0; i < count; ++i)
    if (strokes[i].count < 2 || strokes[i].count > AO_STROKE_POINTS) __builtin_trap();
  // Background stays; with one label every line pixel below row 0 is reached
  // (a label stop, or a start moved along row 0, leaves the scan pixel).
  const bool oneLabel = labelCount == 0;
  for (size_t o = 0; o < line.size(); ++o)
    if (original[o] == 0 ? line[o] != 0
                         : (oneLabel && o >= size_t(stride) && count < AO_STROKE_SET && line[o] == AO_LINE_UNTRACED))
      __builtin_trap();

  // Single-stroke traces on the top-left 50 x 50 corner.
  const int32_t w = width < AO_TRACE_MAX ? width : AO_TRACE_MAX, h = height < AO_TRACE_MAX ? height : AO_TRACE_MAX;
  line = original;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      uint8_t *p = &line[size_t(r) * size_t(stride) + size_t(c)];
      if (*p != AO_LINE_UNTRACED) continue;
      AOStroke s{};
      const int32_t result = strokeConnectByUnClock(p, r, c, w, h, stride, &s);
      if (result < 0 || result > 2) __builtin_trap();
      if (result > 0 && (s.count < 1 || s.count > AO_STROKE_POINTS)) __builtin_trap();  // a cut may keep one point
      // Kept points stay traced; only the cut-off rest is given back.
      for (int32_t k = 0; result > 0 && k < s.count; ++k)
        if (line[size_t(s.list_x[k]) * size_t(stride) + s.list_y[k]] == AO_LINE_UNTRACED) __builtin_trap();
    }
  return 0;
}
