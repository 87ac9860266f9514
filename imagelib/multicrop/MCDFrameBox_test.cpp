// A frame's box grown to hold an extent with a margin: sides only move out,
// and a margin stops where the glass ends beside the extent, straight or turned.
#include <gtest/gtest.h>

#include <cmath>

#include "multicrop/MCDFrameBox.h"

TEST(McdFrameBox, GrowsToTheExtentWithItsMarginHeldToTheGlass) {
  // The glass's top edge turned 5 degrees: over the extent's span (u 100 to
  // 300) it lies as high as v = -300 tan 5 degrees.
  const double turnedTop = -300 * std::tan(5 * M_PI / 180);
  struct Case {
    const char *what;
    MCDGlassExtent box, extent;
    double degrees, margin;
    MCDGlassExtent want;
  };
  const Case cases[] = {
      {"straight, in the glass's corner", {10, 10, 50, 40}, {5, 6, 52, 42}, 0, 8, {0, 0, 60, 50}},
      {"straight, a side already past the glass stays", {-5, 10, 50, 40}, {5, 20, 30, 30}, 0, 3, {-5, 10, 50, 40}},
      {"turned, near the glass's top edge", {120, 20, 280, 50}, {100, 10, 300, 60}, 5, 50, {50, turnedTop, 350, 110}},
  };
  for (const Case &c : cases) {
    const MCDGlassExtent got = MCDGrowFrameBox(c.box, c.degrees * M_PI / 180, c.extent, c.margin, 1000, 1000);
    EXPECT_NEAR(got.u0, c.want.u0, 1e-6) << c.what;
    EXPECT_NEAR(got.v0, c.want.v0, 1e-6) << c.what;
    EXPECT_NEAR(got.u1, c.want.u1, 1e-6) << c.what;
    EXPECT_NEAR(got.v1, c.want.v1, 1e-6) << c.what;
  }
}
