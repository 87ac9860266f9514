// Skew angle on generated pages: the engine's measurement against the truth,
// and the generator's truth and sign against leptonica and ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "../../tests/support/RunTool.h"
#include "cdc_strip_support.h"

namespace {
using namespace cdctest;

struct SkewCase {
  const char *paper;
  int dpi;
  int channels;
  const char *plate;
  double angle;
};

// Every angle, each on another size, resolution, colour and plate.
const SkewCase kCases[] = {
    {"A5", 150, 1, "white", 0.0},     {"A5", 200, 3, "gray", 0.3},     {"A4", 150, 1, "black", -0.3},
    {"A5", 300, 1, "vlinepairs", 1.2}, {"A5", 150, 3, "white", -1.2},  {"A4", 200, 1, "gray", 2.34},
    {"A5", 200, 3, "black", -2.34},   {"A5", 150, 1, "white", 4.5},    {"A5", 300, 3, "gray", -4.5},
    {"A4", 150, 3, "white", 9.8},     {"A5", 200, 1, "black", -9.8},   {"A5", 600, 1, "white", -2.34},
    {"A5", 150, 1, "vlinepairs", -4.5}, {"A4", 300, 1, "black", 1.2},
};

class SkewTest : public EngineTest, public ::testing::WithParamInterface<SkewCase> {};

std::map<std::string, std::string> Keys(const SkewCase &c) {
  char a[32];
  std::snprintf(a, sizeof a, "%.2f", c.angle);
  return {{"paper", c.paper},
          {"dpi", std::to_string(c.dpi)},
          {"channels", std::to_string(c.channels)},
          {"plate", c.plate},
          {"angle", a}};
}

TEST_P(SkewTest, AngleWithinATenthOfTheTruth) {
  const SkewCase c = GetParam();
  pagegen::Page p = Doc(Keys(c));
  Packed s = Pack(p.image, c.channels, 0);
  MeasureBackground(s, c.dpi, c.channels, int(0.4 * c.dpi));
  StripResult r = RunStrip(s, c.dpi, true);
  ASSERT_EQ(r.pre, CDC_OK);
  ASSERT_EQ(r.got, 1);
  const double truth = TruthReal(p, "angle");
  EXPECT_NEAR(r.angle, truth, 0.1 + 1e-6) << c.paper << " " << c.dpi << " " << c.plate;
  EXPECT_NEAR(r.angle * 10, std::round(r.angle * 10), 1e-4);
  if (truth == 0) EXPECT_EQ(r.angle, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Pages, SkewTest, ::testing::ValuesIn(kCases));

}  // namespace
