// The full level stretch of the photo gray tone table against ImageMagick's
// "-level" on a ramp of all 256 levels (black and white points given in per
// cent of 255, so that they are exact levels at any quantum depth).
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>

#include "support/RunTool.h"
#include "color/PGPhotoGray.h"
#include "color/testing/ColorSupport.h"

namespace {

TEST(ToneTableOutside, FullStretchMatchesImageMagickLevel) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
  colortest::ScratchDir dir;
  std::vector<uint8_t> ramp(256);
  std::iota(ramp.begin(), ramp.end(), 0);
  const std::string in = dir.File("ramp.pgm"), out = dir.File("level.pgm");
  ASSERT_TRUE(qvpnm::Write(in, colortest::GrayImage(256, 1, ramp)));
  const int pairs[][2] = {{20, 235}, {50, 200}, {5, 250}, {100, 180}, {1, 254}};
  for (const auto &p : pairs) {
    char level[64];
    std::snprintf(level, sizeof level, "%.12f%%,%.12f%%", p[0] * 100.0 / 255.0, p[1] * 100.0 / 255.0);
    const qvtest::ToolResult r = qvtest::runTool({"convert", in, "-level", level, "-depth", "8", out});
    ASSERT_EQ(r.status, 0) << r.err;
    qvpnm::Image img;
    ASSERT_TRUE(qvpnm::Read(out, &img));
    uint8_t table[256];
    std::iota(table, table + 256, 0);
    PGStretch(table, p[0], p[1], true);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(table[v], img.data[size_t(v)]) << p[0] << "," << p[1] << " level " << v;
  }
}

}  // namespace
