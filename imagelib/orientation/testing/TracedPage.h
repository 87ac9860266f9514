// Tests: a small gray page traced as the detector traces a block (threshold
// 128, one block buffer), giving its outer and inner contours.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "orientation/AOModule.h"

struct TracedPage {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(AO_BUF * AO_BUF), marks = buffer;
  std::vector<ContourPoint> pool = std::vector<ContourPoint>(AO_POOL_POINTS);
  std::vector<AOPContour> outerItems = std::vector<AOPContour>(AO_LIST_CAP), innerItems = outerItems;
  AOPPointPool points{};
  AOPContourList outer{}, inner{};

  // gray: w x h bytes, rows of w; at most AO_BUF x AO_BUF.
  void trace(const uint8_t *gray, int w, int h) {
    int32_t hist[256] = {};
    for (int i = 0; i < w * h; ++i) ++hist[gray[i]];
    points = AOPPointPool{pool.data(), 0, AO_POOL_POINTS};
    outer = AOPContourList{outerItems.data(), 0, AO_LIST_CAP};
    inner = AOPContourList{innerItems.data(), 0, AO_LIST_CAP};
    std::fill(marks.begin(), marks.end(), 0);
    if (AOPBinarizeBlock({gray, w, h, w, 2}, 1, {0, 0, AO_BUF - 1, AO_BUF - 1}, {-1, 128, 0}, hist, buffer.data()) == 0)
      AOPExtractContours(buffer.data(), kAONeighbourOffsets, marks.data(), &points, &outer, &inner);
  }
};
