// Generated documents through the continuous feed in page mode: the angle,
// the output size and the crop origin against the generator's truth, with
// shadows and dark borders; the same results on one thread and on eight.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "core/PMAngle.h"
#include "testing/CdcFeedSupport.h"

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace {
using namespace cdctest;

constexpr double kPi = 3.14159265358979323846;

struct GeoCase {
  const char *paper;
  int dpi, channels;
  const char *plate;
  double angle;
};

struct GeoResult {
  long message = 0, width = 0, height = 0, originX = 0, originY = 0;
  float angle = 0;
};

std::string FmtGeometry(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", v);
  return b;
}

pagegen::Page Page(const GeoCase &c, std::map<std::string, std::string> more = {}) {
  // The page ends a little below the document, as a scanner's page end does.
  std::map<std::string, std::string> k{{"paper", c.paper},  {"dpi", std::to_string(c.dpi)},
                                       {"channels", std::to_string(c.channels)},
                                       {"plate", c.plate},  {"angle", FmtGeometry(c.angle)},
                                       {"margin_in", "0.3"}, {"top_in", "0.4"}};
  for (auto &kv : more) k[kv.first] = kv.second;
  pagegen::Page p = Doc(k);
  // One odd pixel in the first and the last row: the plate around the
  // document is scanned area, not a uniform run for page mode to skip.
  for (int c = 0; c < p.image.channels; c++) {
    p.image.row(0)[c] = uint8_t(p.image.row(0)[c] ^ 0x80);
    p.image.row(p.image.height - 1)[c] = uint8_t(p.image.row(p.image.height - 1)[c] ^ 0x80);
  }
  return p;
}

GeoResult FeedPage(const pagegen::Page &p, int dpi, FeedCall *tune = nullptr) {
  Packed s = Pack(p.image, p.image.channels, 0);
  FeedCall f(s, dpi);
  if (tune) {
    FeedCall t = *tune;
    t.src = f.src, t.rows = f.rows, t.lSrcBitsPerPixel = f.lSrcBitsPerPixel, t.lSrcWidth = f.lSrcWidth;
    t.lSrcHeight = f.lSrcHeight, t.lSrcBytesPerLine = f.lSrcBytesPerLine, t.lXResolution = t.lYResolution = dpi;
    f = t;
  }
  f.nIsFirstDoc = 1;
  f.nIsPageMode = 1;
  GeoResult r;
  r.message = f.Call();
  r.width = f.width;
  r.height = f.height;
  r.angle = f.angle;
  const CDCOutputInfo *o = cdcGetOutputInfo();
  const double a = double(f.angle) * kTruncatedRadiansPerDegree, c = std::cos(-a), sn = std::sin(-a);
  r.originX = std::lround(o->CropPosX_Beg * c - o->CropPosY_Beg * sn);
  r.originY = std::lround(o->CropPosX_Beg * sn + o->CropPosY_Beg * c);
  cdcClearImagePending(0);
  return r;
}

void Corner(const pagegen::Page &p, const char *key, double *x, double *y) {
  ASSERT_EQ(std::sscanf(p.truth.at(key).c_str(), "%lf,%lf", x, y), 2);
}

// The sanitizer trees run unoptimised and the i386 tree under an emulator:
// there the 600-dpi page is left out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGeometrySampled = true;
#else
constexpr bool kGeometrySampled = sizeof(void *) == 4;
#endif

class FeedGeometryTest : public EngineTest, public ::testing::WithParamInterface<GeoCase> {};

TEST_P(FeedGeometryTest, AngleSizeAndOriginFollowTheTruth) {
  const GeoCase c = GetParam();
  if (kGeometrySampled && c.dpi == 600 && std::string(c.paper) != "card") GTEST_SKIP() << "sampled in this tree";
  pagegen::Page p = Page(c);
  const GeoResult r = FeedPage(p, c.dpi);
  ASSERT_EQ(r.message, 0);
  EXPECT_NEAR(r.angle, c.angle, 0.1001);
  double tlx, tly, trx, try_, blx, bly;
  Corner(p, "corner_tl", &tlx, &tly);
  Corner(p, "corner_tr", &trx, &try_);
  Corner(p, "corner_bl", &blx, &bly);
  // The found edges lie up to a working pixel outside the true ones (the
  // edge plane marks the first pixel that differs), so sizes and corners
  // are held to two working pixels; the top and bottom points of a turned
  // page, placed along its edges, half a working pixel more.
  const double wp = 2 * c.dpi / 100.0, step = 0.02 * c.dpi;
  const double trueW = std::hypot(trx - tlx, try_ - tly), trueH = std::hypot(blx - tlx, bly - tly);
  EXPECT_NEAR(r.width, trueW - 2 * step, wp);
  EXPECT_NEAR(r.height, trueH - 2 * step, wp + (c.angle != 0 ? c.dpi / 200.0 : 0));
  // The crop's top-left corner, back in the source: the true corner moved
  // 0.02 inch inward along both document axes (half a working pixel more
  // for the angle's 0.1-degree steps along the turned edges).
  const double phi = -c.angle * kPi / 180, cs = std::cos(phi), sn = std::sin(phi);
  EXPECT_NEAR(r.originX, tlx + step * (cs - sn), wp + c.dpi / 200.0);
  EXPECT_NEAR(r.originY, tly + step * (sn + cs), wp + c.dpi / 200.0);
}

INSTANTIATE_TEST_SUITE_P(Pages, FeedGeometryTest,
                         ::testing::Values(GeoCase{"A5", 200, 1, "white", 0.0}, GeoCase{"A5", 200, 3, "gray", 4.5},
                                           GeoCase{"A5", 200, 1, "black", -10.0},
                                           GeoCase{"A4", 300, 1, "white", 2.0},
                                           GeoCase{"A5", 300, 3, "white", -6.3},
                                           GeoCase{"card", 600, 1, "gray", 3.2},
                                           GeoCase{"A5", 600, 3, "black", 7.0}));

class FeedShadowTest : public EngineTest {};

// A shadow band outside the edges of a document on a light plate: the found
// background keeps the shadow detection off, so the band stays in the crop
// unless the configured shadow margins take it off.
TEST_F(FeedShadowTest, CropFollowsTheShadowRule) {
  const GeoCase c{"A5", 200, 1, "white", 1.5};
  const double band = 0.05;
  pagegen::Page p = Page(c, {{"shadow_in", FmtGeometry(band)}});
  double tlx, tly, trx, try_;
  Corner(p, "corner_tl", &tlx, &tly);
  Corner(p, "corner_tr", &trx, &try_);
  // The band's outer edge is found up to one and a half working pixels out.
  const double wp = 3 * 2.0 + 1, step = 0.02 * 200, trueW = std::hypot(trx - tlx, try_ - tly);
  Packed s = Pack(p.image, 1, 0);
  for (int keepShadow : {0, 1}) {
    FeedCall plain(s, 200);
    plain.nDoKeepShadow = keepShadow;
    const GeoResult kept = FeedPage(p, 200, &plain);
    ASSERT_EQ(kept.message, 0);
    EXPECT_NEAR(kept.width, trueW + 2 * band * 200 - 2 * step, wp) << keepShadow;
    FeedCall configured(s, 200);
    configured.nDoKeepShadow = keepShadow;
    configured.lShadow_Left = configured.lShadow_Right = -long(band * 300);
    const GeoResult cut = FeedPage(p, 200, &configured);
    ASSERT_EQ(cut.message, 0);
    EXPECT_NEAR(kept.width - cut.width, 2 * band * 200, 1) << keepShadow;
  }
}

class FeedDarkBorderTest : public EngineTest {};

TEST_F(FeedDarkBorderTest, ModesThreeAndFourCutTheBorder) {
  const GeoCase c{"A5", 200, 1, "white", -2.0};
  const double depth = 0.06;
  pagegen::Page p = Page(c, {{"dark_border_in", FmtGeometry(depth)}});
  const GeoResult plain = FeedPage(p, 200);
  ASSERT_EQ(plain.message, 0);
  for (int mode : {3, 4}) {
    FeedCall t(Pack(p.image, 1, 0), 200);
    t.nDoErodeDarkBorder = mode;
    const GeoResult r = FeedPage(p, 200, &t);
    ASSERT_EQ(r.message, 0) << mode;
    // Both sides lose the border's depth; the cut counts from the found
    // edge, up to three working pixels further out.
    const double lost = 2 * depth * 200;
    EXPECT_GE(plain.width - r.width, lost) << mode;
    EXPECT_LE(plain.width - r.width, lost + 2 * 3 * 2.0) << mode;
    EXPECT_GE(plain.height - r.height, lost) << mode;
    EXPECT_LE(plain.height - r.height, lost + 2 * 3 * 2.0) << mode;
  }
}

#if defined(_OPENMP)
class FeedThreadsTest : public EngineTest {};

TEST_F(FeedThreadsTest, SameResultsOnOneAndEightThreads) {
  const GeoCase c{"A5", 200, 3, "gray", -3.7};
  pagegen::Page p = Page(c, {{"shadow_in", "0.03"}});
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const GeoResult one = FeedPage(p, 200);
  const CDCInfo a = *cdcGetCDCInfo();
  omp_set_num_threads(8);
  const GeoResult eight = FeedPage(p, 200);
  const CDCInfo b = *cdcGetCDCInfo();
  omp_set_num_threads(saved);
  EXPECT_EQ(one.message, eight.message);
  EXPECT_EQ(one.angle, eight.angle);
  EXPECT_EQ(one.width, eight.width);
  EXPECT_EQ(one.height, eight.height);
  EXPECT_EQ(one.originX, eight.originX);
  EXPECT_EQ(one.originY, eight.originY);
  const int pa[8] = {a.nBorderPos_T_X, a.nBorderPos_T_Y, a.nBorderPos_L_X, a.nBorderPos_L_Y,
                     a.nBorderPos_R_X, a.nBorderPos_R_Y, a.nBorderPos_B_X, a.nBorderPos_B_Y};
  const int pb[8] = {b.nBorderPos_T_X, b.nBorderPos_T_Y, b.nBorderPos_L_X, b.nBorderPos_L_Y,
                     b.nBorderPos_R_X, b.nBorderPos_R_Y, b.nBorderPos_B_X, b.nBorderPos_B_Y};
  for (int k = 0; k < 8; k++) EXPECT_EQ(pa[k], pb[k]) << k;
}
#endif

}  // namespace
