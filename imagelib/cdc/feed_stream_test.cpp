// Strips fed in order, not in page mode: a skewed document whose strip ends
// across its bottom edge asks for the lines down to its lowest corner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "testing/CdcFeedSupport.h"
#include "testing/CdcStripSupport.h"

namespace {
using namespace cdctest;

class FeedStreamTest : public EngineTest {};

TEST_F(FeedStreamTest, SkewedDocumentAsksForTheLinesToItsCorner) {
  // An A5 document whose window ends across its bottom edge.
  const struct {
    double angle;
    bool asks;
  } cases[] = {{2.5, true}, {-4.0, true}, {1.8, true}, {-1.2, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.angle);
    char a[32];
    std::snprintf(a, sizeof a, "%.2f", c.angle);
    pagegen::Page whole = Doc({{"paper", "A5"}, {"dpi", "300"}, {"plate", "white"}, {"angle", a}});
    double ybr, ybl, x;
    ASSERT_EQ(std::sscanf(whole.truth.at("corner_br").c_str(), "%lf,%lf", &x, &ybr), 2);
    ASSERT_EQ(std::sscanf(whole.truth.at("corner_bl").c_str(), "%lf,%lf", &x, &ybl), 2);
    // The window ends across the turned bottom edge, half way up its slope
    // (at least 4 lines above the lowest corner).
    const double lowest = std::max(ybr, ybl);
    const long end = long(std::ceil(lowest)) - std::max(4L, long(std::fabs(ybr - ybl) / 2));
    const long below = long(std::ceil(lowest)) - end;
    ASSERT_GT(below, 0);
    // The strip is the page's first rows.
    Packed s = Pack(whole.image, 1, 0);
    s.height = int(end);
    s.rows.resize(size_t(end));
    FeedCall f(s, 300);
    f.nIsPageMode = 0;
    f.nIsFirstDoc = 1;
    ASSERT_EQ(f.Call(), 0);
    EXPECT_NEAR(f.angle, c.angle, 0.1001);
    if (c.asks) {
      // The corner is worked out from lines 25 pixels further out.
      EXPECT_GE(f.request, below);
      EXPECT_LE(f.request, below + long(0.1 * 300) + 3);
    } else {
      EXPECT_EQ(f.request, 0);
    }
    cdcResetCDC();
  }
}

}  // namespace
