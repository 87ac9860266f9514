// A frame's box grown to hold an extent with a margin: sides only move out,
// and a margin stops where the glass ends beside the extent, straight or turned.
// A caller's trim moves its sides in.
#include <gtest/gtest.h>

#include <cmath>

#include "core/PMMemory.h"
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

// A caller's trim moves each side in by its own amount, the corners and the
// page box with it; a trim that leaves no more than the least size keeps the
// frame as it was.
TEST(McdFrameBox, TrimMovesEachSideInUnlessTooLittleIsLeft) {
  struct Case {
    const char *what;
    MCDFrameTrim trim;
    bool trimmed;
    int u0, v0, u1, v1;
  };
  const Case cases[] = {
      {"each side by its own", {.top = 5, .bottom = 2, .left = 3, .right = 4}, true, 103, 55, 296, 248},
      {"leaves the least size across", {.top = 0, .bottom = 0, .left = 95, .right = 95}, false, 100, 50, 300, 250},
      {"leaves a little more than the least", {.top = 94, .bottom = 95, .left = 0, .right = 0}, true, 100, 144, 300,
       155},
  };
  for (const Case &c : cases) {
    MCDDetection d;
    d.found = 1;
    for (int **a : {&d.str_x, &d.str_y, &d.end_x, &d.end_y, &d.min_x, &d.min_y, &d.max_x, &d.max_y})
      *a = static_cast<int *>(AllocateMemory(nullptr, sizeof(int), 0));
    for (double **a : {&d.theta, &d.point_x, &d.point_y})
      *a = static_cast<double *>(AllocateMemory(nullptr, 4 * sizeof(double), 0));
    d.theta[0] = 0;
    d.str_x[0] = 100, d.str_y[0] = 50, d.end_x[0] = 300, d.end_y[0] = 250;
    EXPECT_EQ(MCDTrimFrameBox(&d, 0, c.trim, 10, 10, 1000, 1000), c.trimmed) << c.what;
    EXPECT_EQ(d.str_x[0], c.u0) << c.what;
    EXPECT_EQ(d.str_y[0], c.v0) << c.what;
    EXPECT_EQ(d.end_x[0], c.u1) << c.what;
    EXPECT_EQ(d.end_y[0], c.v1) << c.what;
    if (!c.trimmed) continue;
    EXPECT_EQ(d.point_x[0], double(c.u0)) << c.what;
    EXPECT_EQ(d.point_y[0], double(c.v0)) << c.what;
    EXPECT_EQ(d.min_x[0], c.u0) << c.what;
    EXPECT_EQ(d.max_y[0], c.v1) << c.what;
  }
}
