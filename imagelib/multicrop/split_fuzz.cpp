// The two splits of the detection chain over small framed mark images: the
// image's size, the pocket depth, the least part and the marks (one bit a
// pixel) come from the input. A split only clears marks, cuts a glass at most
// 16 times, and tries a few cuts an area in each pass.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "multicrop/MCDDetect.h"

namespace {

// The split's own bounds: cuts a run, cuts tried an area in one pass.
constexpr int kMostCuts = 16;
constexpr long kMostTrialsAnArea = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5) return 0;
  const long w = 3 + data[0] % 125, h = 3 + data[1] % 125;
  const int depth = 1 + data[2] % 12;
  const long minPart = 1 + long(data[3]) * 4;
  const int neck = 1 + data[4] % 6;
  std::vector<uint8_t> mark(size_t(w * h), 0);
  size_t bit = 0;
  for (long y = 1; y < h - 1; ++y)
    for (long x = 1; x < w - 1; ++x, ++bit) {
      const size_t at = 5 + bit / 8;
      if (at < size && (data[at] >> (bit % 8) & 1)) mark[size_t(y * w + x)] = 255;
    }
  const std::vector<uint8_t> drawn = mark;
  MCDSplitTouching(mark.data(), w, h, neck, minPart);
  MCDSplitJoinedWork work;
  const int cuts = MCDSplitJoined(mark.data(), w, h, depth, minPart, &work);
  for (size_t i = 0; i < mark.size(); ++i)
    if (mark[i] && !drawn[i]) std::abort();  // a mark added
  // Areas big enough to be cut, each looked at once a pass; a pass after every cut.
  const long areas = w * h / (2 * minPart) + 1;
  if (cuts > kMostCuts || work.trials > kMostTrialsAnArea * areas * (cuts + 1)) std::abort();
  return 0;
}
