#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "multicrop/MCDDetect.h"
#include "multicrop/MCDEdgeInternal.h"
#include "multicrop/mcd_test_support.h"

namespace {

// Per-document arrays of one call (document 0).
struct Result {
  int ret = 0;
  int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  int str_x = 0, str_y = 0, end_x = 0, end_y = 0;
  double theta = 0;
  double px[4] = {}, py[4] = {}, slope[4] = {}, intercept[4] = {};
};

struct Call {
  std::vector<uint8_t> label, raw;
  long lw = 0, lh = 0, rw = 0, rh = 0;
  double ratio = 1, left = 0, up = 0, right = 0, down = 0;
  int option = 0, resolution = 100, color = 1;
  uint8_t backgroundIn = 0, docMode = 0;
  int markMode = 0, level = 10, idCard = 0, bedColor = 0, upper = 0, lower = 0, minContour = 0;

  // Box of the label pixels that are not 255.
  void BoxFromLabel(Result *r) const {
    r->min_x = r->min_y = 1 << 30, r->max_x = r->max_y = -1;
    for (long y = 0; y < lh; ++y)
      for (long x = 0; x < lw; ++x)
        if (label[y * lw + x] != 255)
          r->min_x = std::min(r->min_x, int(x)), r->max_x = std::max(r->max_x, int(x)),
          r->min_y = std::min(r->min_y, int(y)), r->max_y = std::max(r->max_y, int(y));
  }
  Result Run(Result r) const {
    NIDATA ni = mcdtest::Record(bedColor);
    r.ret = MCDDetectEdgePartition(label.data(), lw, lh, &r.max_x, &r.max_y, &r.min_x, ratio, ratio, left, up, right,
                                   down, &r.min_y, 0, &color, &r.theta, r.px, r.py, &r.str_x, &r.str_y, &r.end_x,
                                   &r.end_y, r.slope, r.intercept, option, uint16_t(resolution), uint16_t(resolution),
                                   raw.data(), rw, rh, 0, backgroundIn, docMode, markMode, level, idCard, &ni, upper,
                                   lower, minContour);
    return r;
  }
  Result Run() const {
    Result r;
    BoxFromLabel(&r);
    return Run(r);
  }
};

// A single generated document: label image at 100 dpi, raw page at 100 x ratio dpi.
Call Generated(const std::string &doc, int ratio, const std::string &bed = "black", int bedLevel = 10) {
  const std::vector<std::string> words{"doc0=" + doc, "dpi=" + std::to_string(100 * ratio), "page_w=140",
                                       "page_h=110", "bed=" + bed, "bed_level=" + std::to_string(bedLevel),
                                       "content=flat", "seed=3"};
  const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
  const pagegen::Page label = mcdtest::Generate("multicrop_label", words);
  Call c;
  c.raw = mcdtest::Gray(page);
  c.rw = page.image.width, c.rh = page.image.height;
  c.label = label.image.data;
  c.lw = label.image.width, c.lh = label.image.height;
  c.ratio = ratio;
  c.resolution = 100 * ratio;
  c.level = bedLevel;
  return c;
}

}  // namespace

TEST(McdEdgePartition, GeneratedDocumentsGiveAngleCornersAndCropBox) {
  for (int ratio : {1, 3, 6}) {
    for (double deg : {-10.0, -4.0, -1.0, 0.0, 0.5, 3.0, 7.0, 10.0}) {
      if (ratio == 6 && deg != 0 && deg != -4 && deg != 7) continue;  // a few whole 600-dpi pages
      char doc[64];
      std::snprintf(doc, sizeof doc, "70,55,80,55,%g", deg);
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << " angle " << deg);
      const std::vector<std::string> words{"doc0=" + std::string(doc), "dpi=" + std::to_string(100 * ratio)};
      const Call c = Generated(doc, ratio);
      const Result r = c.Run();
      ASSERT_EQ(r.ret, 0);
      const double mm = 100 * ratio / 25.4;
      const double truthAngle = deg * M_PI / 180;
      // Until the raw-image angle search and side refinement run, the angle
      // comes from the label-image fits, whose stairs at half a degree are
      // ~115 px long, and each side goes through its innermost edge point.
      const bool stairs = std::fabs(deg) > 0 && std::fabs(deg) < 1;
      EXPECT_NEAR(r.theta, truthAngle, stairs ? 0.004 : 0.002);
      const double sizeTol = std::fabs(deg) >= 10 ? 1.5 : 1;
      EXPECT_NEAR(r.end_x - r.str_x, 80 * mm, sizeTol * mm);
      EXPECT_NEAR(r.end_y - r.str_y, 55 * mm, sizeTol * mm);
      // Truth corners; the partition numbers its corners from the sides it
      // fitted, so each corner is matched to the nearest true one.
      const double cx = 70 * mm, cy = 55 * mm, hw = 40 * mm, hh = 27.5 * mm;
      const double us[4] = {-hw, hw, hw, -hw}, vs[4] = {-hh, -hh, hh, hh};
      for (int k = 0; k < 4; ++k) {
        double best = 1e9;
        for (int t = 0; t < 4; ++t) {
          const double tx = cx + us[t] * std::cos(truthAngle) - vs[t] * std::sin(truthAngle);
          const double ty = cy + us[t] * std::sin(truthAngle) + vs[t] * std::cos(truthAngle);
          best = std::min(best, std::hypot(r.px[k] - tx, r.py[k] - ty));
        }
        EXPECT_LE(best, 1.5 * mm) << "corner " << k;
      }
      if (getenv("MCD_SHOW"))
        printf("ratio %d deg %g theta err %f w %d h %d\n", ratio, deg, r.theta - truthAngle, r.end_x - r.str_x,
               r.end_y - r.str_y);
    }
  }
}

TEST(McdEdgePartition, DISABLED_Debug) {
  const char *deg = getenv("DEG");
  const Call c = Generated(std::string("70,55,80,55,") + (deg ? deg : "3"), 1);
  Result r;
  c.BoxFromLabel(&r);
  McdEdgeArgs a{c.label.data(), c.lw, c.lh, &r.max_x, &r.max_y, &r.min_x, &r.min_y, 1, 1, 0, 0, 0, 0, 0, &c.color,
                &r.theta, r.px, r.py, &r.str_x, &r.str_y, &r.end_x, &r.end_y, r.slope, r.intercept, 0, 100, 100,
                c.raw.data(), c.rw, c.rh, 0, 0, 0, 10, 0, 0, 0, 0, 0};
  McdEdge e;
  ASSERT_EQ(mcdFindEdgePoints(a, &e), 0);
  mcdCorrectBox(a, &e);
  mcdEdgeWidths(&e);
  mcdFitSides(a, &e);
  for (int k = 0; k < 4; ++k)
    printf("pt%d (%d,%d) pt2 (%d,%d) flag %d slope %f b %f err %f\n", k, e.pt_x[k], e.pt_y[k], e.pt2_x[k], e.pt2_y[k],
           e.flag_pt[k], e.slope[k], e.intercept[k], e.error[k]);
  for (int i = 0; i < 12; ++i) printf("w%d=%d ", i, e.edge_width[i]);
  printf("\n");
  mcdPointsToRaw(a, &e);
  mcdSideAngles(&e);
  for (int k = 0; k < 4; ++k) printf("theta %f multi %f\n", e.theta[k], e.multi[k]);
  mcdAnglePhase(a, &e);
  printf("decision %d angle %f flags %d%d%d%d\n", e.decision, e.angle, e.flag_theta_is_right[0],
         e.flag_theta_is_right[1], e.flag_theta_is_right[2], e.flag_theta_is_right[3]);
  for (int k = 0; k < 4; ++k) printf("slope %f b %f\n", e.slope[k], e.intercept[k]);
  mcdCropPhase(a, &e);
  for (int k = 0; k < 4; ++k) printf("corner %f %f\n", r.px[k], r.py[k]);
}
