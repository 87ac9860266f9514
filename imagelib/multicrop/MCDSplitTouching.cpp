// Documents that touch on a white lid: the marking joins them into one area
// through a narrow neck (a corner on a side, a short stretch of side). The
// area's cores, what lies farther than the neck radius from the lid, are the
// documents; every marked pixel goes to its nearest core through the area,
// and the pixels where two cores' shares meet are cleared, so the tracing
// finds each document apart.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <vector>

#include "multicrop/MCDDetect.h"

namespace {

constexpr int kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// The lid: unmarked pixels 4-connected to the frame. Unmarked pixels enclosed
// by a document (a light patch in a photo) are no lid.
std::vector<uint8_t> OuterLid(const uint8_t *mark, long width, long height) {
  std::vector<uint8_t> lid(uint64_t(width) * uint64_t(height), 0);
  std::vector<uint64_t> stack;
  auto push = [&](long x, long y) {
    const uint64_t i = uint64_t(y) * uint64_t(width) + uint64_t(x);
    if (!mark[i] && !lid[i]) lid[i] = 1, stack.push_back(i);
  };
  for (long x = 0; x < width; ++x) push(x, 0), push(x, height - 1);
  for (long y = 0; y < height; ++y) push(0, y), push(width - 1, y);
  while (!stack.empty()) {
    const uint64_t i = stack.back();
    stack.pop_back();
    const long x = long(i % uint64_t(width)), y = long(i / uint64_t(width));
    if (x > 0) push(x - 1, y);
    if (x < width - 1) push(x + 1, y);
    if (y > 0) push(x, y - 1);
    if (y < height - 1) push(x, y + 1);
  }
  return lid;
}

// Chessboard distance of every pixel off the lid to the nearest lid pixel (the
// frame is lid), in pixels, saturating at 255.
std::vector<uint8_t> DistanceToLid(const std::vector<uint8_t> &lid, long width, long height) {
  std::vector<uint8_t> d(uint64_t(width) * uint64_t(height), 0);
  auto at = [&](long x, long y) -> uint8_t & { return d[uint64_t(y) * uint64_t(width) + uint64_t(x)]; };
  for (long y = 1; y < height - 1; ++y)
    for (long x = 1; x < width - 1; ++x) {
      if (lid[uint64_t(y) * uint64_t(width) + uint64_t(x)]) continue;
      const int m = std::min({at(x - 1, y), at(x - 1, y - 1), at(x, y - 1), at(x + 1, y - 1)});
      at(x, y) = uint8_t(std::min(m + 1, 255));
    }
  for (long y = height - 2; y >= 1; --y)
    for (long x = width - 2; x >= 1; --x) {
      if (!at(x, y)) continue;
      const int m = std::min({at(x + 1, y), at(x + 1, y + 1), at(x, y + 1), at(x - 1, y + 1)});
      if (m + 1 < at(x, y)) at(x, y) = uint8_t(m + 1);
    }
  return d;
}

}  // namespace

int MCDSplitTouching(uint8_t *mark, long width, long height, int neckRadiusPx, long minCorePixels) {
  if (width < 3 || height < 3 || neckRadiusPx < 1) return 0;
  const std::vector<uint8_t> dist = DistanceToLid(OuterLid(mark, width, height), width, height);
  const uint64_t n = uint64_t(width) * uint64_t(height);
  // Cores: 8-connected stretches farther than the radius from the lid; small
  // ones (a wide stroke, a corner) are no document of their own.
  std::vector<int32_t> owner(n, 0);
  std::vector<uint8_t> seen(n, 0);
  std::deque<uint64_t> queue;
  std::vector<uint64_t> core;
  int cores = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (dist[i] <= neckRadiusPx || seen[i]) continue;
    core.assign(1, i);
    seen[i] = 1;
    for (size_t k = 0; k < core.size(); ++k) {
      const long x = long(core[k] % uint64_t(width)), y = long(core[k] / uint64_t(width));
      for (const auto &o : kNeighbours) {
        const uint64_t j = uint64_t(y + o[1]) * uint64_t(width) + uint64_t(x + o[0]);
        if (dist[j] > neckRadiusPx && !seen[j]) seen[j] = 1, core.push_back(j);
      }
    }
    if (long(core.size()) < minCorePixels) continue;
    ++cores;
    for (uint64_t j : core) owner[j] = cores, queue.push_back(j);
  }
  if (cores < 2) return 0;
  // Every marked pixel to the core nearest through the marks.
  while (!queue.empty()) {
    const uint64_t i = queue.front();
    queue.pop_front();
    const long x = long(i % uint64_t(width)), y = long(i / uint64_t(width));
    for (const auto &o : kNeighbours) {
      const uint64_t j = uint64_t(y + o[1]) * uint64_t(width) + uint64_t(x + o[0]);
      if (mark[j] && !owner[j]) owner[j] = owner[i], queue.push_back(j);
    }
  }
  // Where two shares meet, the later core's pixels go: no 8-neighbour link stays.
  long cleared = 0;
  for (long y = 1; y < height - 1; ++y)
    for (long x = 1; x < width - 1; ++x) {
      const uint64_t i = uint64_t(y) * uint64_t(width) + uint64_t(x);
      if (owner[i] <= 0) continue;
      for (const auto &o : kNeighbours) {
        const int32_t other = owner[uint64_t(y + o[1]) * uint64_t(width) + uint64_t(x + o[0])];
        if (other > 0 && other < owner[i]) {
          mark[i] = 0, ++cleared;
          break;
        }
      }
    }
  return int(std::min(cleared, long(INT32_MAX)));
}
