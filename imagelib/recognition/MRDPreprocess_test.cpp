#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "core/PMMemory.h"
#include "recognition/MRDPreprocess.h"

namespace {

std::vector<uint8_t> StrokedGrayPage(int w, int h, uint32_t seed) {
  std::vector<uint8_t> g(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // A light gradient with dark strokes and noise.
      int v = 200 - y / 4 + x / 8 + static_cast<int>(seed >> 28);
      if ((x / 7) % 3 == 0 && (y / 11) % 2 == 0) v -= 120;
      g[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  return g;
}

// Against a numpy integral-image reference of the same window rule.
TEST(MRDBinarize, MatchesNumpyReference) {
  char tmpl[] = "/tmp/pmbinXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string in = std::string(tmpl) + "/in.pgm", ref = std::string(tmpl) + "/ref.pgm";
  const int w = 257, h = 131;  // windows cut on every side, and whole ones inside
  const std::vector<uint8_t> gray = StrokedGrayPage(w, h, 5);
  std::vector<uint8_t> ours(gray.size(), 7);
  ASSERT_EQ(0, MRDAdaptiveBinarize(gray.data(), ours.data(), w, h));
  {
    FILE *f = fopen(in.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fprintf(f, "P5\n%d %d\n255\n", w, h);
    fwrite(gray.data(), 1, gray.size(), f);
    fclose(f);
  }
  const qvtest::ToolResult r =
      qvtest::runTool({"/usr/bin/python3", std::string(QV_SOURCE_DIR) + "/imagelib/recognition/binarize_reference.py", in, ref});
  ASSERT_EQ(0, r.status) << r.err;
  std::ifstream f(ref, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  ASSERT_EQ(header.size() + gray.size(), bytes.size());
  EXPECT_EQ(0, std::memcmp(bytes.data() + header.size(), ours.data(), ours.size()));
  size_t ink = 0;
  for (uint8_t v : ours) ink += v == 255;
  EXPECT_GT(ink, ours.size() / 20);
  unlink(in.c_str());
  unlink(ref.c_str());
  rmdir(tmpl);
}

TEST(MRDBinarize, SinglePixelAndFlatPages) {
  uint8_t g = 10, b = 1;
  ASSERT_EQ(0, MRDAdaptiveBinarize(&g, &b, 1, 1));
  EXPECT_EQ(0, b);  // its own mean: never 25 above itself
  std::vector<uint8_t> flat(40 * 3, 128), out(flat.size(), 9);
  ASSERT_EQ(0, MRDAdaptiveBinarize(flat.data(), out.data(), 40, 3));
  for (uint8_t v : out) EXPECT_EQ(0, v);
}

struct Rotated {
  uint8_t *px = nullptr;
  int32_t w = 0, h = 0;
  ~Rotated() {
    if (px) FreeMemory(px);
  }
  uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

TEST(MRDRotate, ZeroAndHalfTurn) {
  const int w = 23, h = 17;
  std::vector<uint8_t> src = StrokedGrayPage(w, h, 3);
  Rotated r;
  ASSERT_EQ(0, MRDRotateImage(src.data(), &r.px, w, h, &r.w, &r.h, 0));
  ASSERT_EQ(w, r.w);
  ASSERT_EQ(h, r.h);
  for (int y = 1; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_NEAR(src[y * w + x], r.at(x, y), 1) << x << "," << y;
  Rotated half;
  ASSERT_EQ(0, MRDRotateImage(src.data(), &half.px, w, h, &half.w, &half.h, 180));
  ASSERT_EQ(w, half.w);
  ASSERT_EQ(h, half.h);
  // The centre offsets truncate a hair below their values: the turned page
  // lies one row higher and its last row is empty.
  for (int y = 0; y < h - 1; ++y)
    for (int x = 1; x < w; ++x) EXPECT_NEAR(src[y * w + x], half.at(w - 1 - x, h - 2 - y), 1) << x << "," << y;
  for (int x = 0; x < w; ++x) EXPECT_EQ(0, half.at(x, h - 1));
}

TEST(MRDRotate, QuarterTurnSwapsSidesAndEdgesStayInside) {
  // Exactly sized source: the last row and column are sampled without a
  // neighbour past the buffer (the sanitizer tree checks the reads).
  for (double angle : {90.0, 270.0, 1.5, -2.0, 45.0}) {
    const int w = 31, h = 12;
    std::vector<uint8_t> src(static_cast<size_t>(w) * h, 255);
    Rotated r;
    ASSERT_EQ(0, MRDRotateImage(src.data(), &r.px, w, h, &r.w, &r.h, angle));
    if (angle == 90.0 || angle == 270.0) {
      EXPECT_NEAR(h, r.w, 1);
      EXPECT_NEAR(w, r.h, 1);
    }
    // A white page stays white wherever it is sampled (no foreign neighbour).
    int white = 0;
    for (int i = 0; i < r.w * r.h; ++i) {
      EXPECT_TRUE(r.px[i] == 0 || r.px[i] >= 254) << angle;
      white += r.px[i] != 0;
    }
    EXPECT_GT(white, w * h * 8 / 10);
  }
}

}  // namespace
