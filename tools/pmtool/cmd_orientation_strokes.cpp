// The orientation detector's CJK stroke path on a small page: the page's
// outer contours, traced as the detector traces a block, are the candidates
// of the stroke driver, whose quarter-turn votes are printed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PnmImage.h"
#include "orientation/AOModule.h"
#include "orientation/AOStroke.h"

namespace {

const char kStrokesUsage[] = "strokes IN.pbm|IN.pgm [--angle A]";

int Strokes(const std::vector<std::string> &args) {
  if (args.empty()) {
    std::fprintf(stderr, "usage: %s\n", kStrokesUsage);
    return 2;
  }
  double angle = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--angle" && i + 1 < args.size()) {
      char *end = nullptr;
      angle = std::strtod(args[++i].c_str(), &end);
      if (!end || *end) return std::fprintf(stderr, "usage: %s\n", kStrokesUsage), 2;
      // The driver turns only these (its step tables hold magnitudes); any
      // other angle would print no votes as if the page had none.
      if (!(angle >= 0 && angle < 360 && (angle <= 90 || angle >= 270))) {
        std::fprintf(stderr, "qv-pmtool: strokes: angle %s not in [0, 90] or [270, 360)\n", args[i].c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: %s\n", kStrokesUsage);
      return 2;
    }
  }
  qvpnm::Image img;
  std::string err;
  if (!qvpnm::Read(args[0], &img, &err) || img.channels != 1) {
    std::fprintf(stderr, "qv-pmtool: %s: %s\n", args[0].c_str(), err.empty() ? "not a bilevel or gray page" : err.c_str());
    return 1;
  }
  if (img.width > AO_BUF || img.height > AO_BUF) {
    std::fprintf(stderr, "qv-pmtool: %s: larger than %d x %d\n", args[0].c_str(), AO_BUF, AO_BUF);
    return 1;
  }
  // The page as 8-bit gray (PBM: 1 is ink).
  std::vector<uint8_t> gray(size_t(img.width) * img.height);
  int32_t histogram[256] = {};
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t *row = img.row(y);
      const uint8_t v = img.bits == 1 ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255) : row[x];
      gray[size_t(y) * img.width + x] = v;
      ++histogram[v];
    }
  std::vector<uint8_t> buffer(AO_BUF * AO_BUF), marks(AO_BUF * AO_BUF);
  std::vector<ContourPoint> pool(AO_POOL_POINTS);
  std::vector<AOPContour> outerItems(AO_LIST_CAP), innerItems(AO_LIST_CAP);
  AOPPointPool points{pool.data(), 0, AO_POOL_POINTS};
  AOPContourList outer{outerItems.data(), 0, AO_LIST_CAP}, inner{innerItems.data(), 0, AO_LIST_CAP};
  if (AOPBinarizeBlock({gray.data(), img.width, img.height, img.width, 2}, 1, {0, 0, AO_BUF - 1, AO_BUF - 1},
                       {-1, 128, 0}, histogram, buffer.data()) == 0)
    AOPExtractContours(buffer.data(), kAONeighbourOffsets, marks.data(), &points, &outer, &inner);
  int32_t votes[360] = {};
  const int32_t result = AOChineseProc(gray.data(), 0, 0, &outer, img.width, angle, img.height, img.width, 2, votes);
  std::printf("candidates=%d\nresult=%d\n0=%d\n90=%d\n180=%d\n270=%d\n", outer.count, result, votes[0], votes[90],
              votes[180], votes[270]);
  return 0;
}

}  // namespace

QV_PMTOOL_COMMAND("strokes", kStrokesUsage, Strokes);
