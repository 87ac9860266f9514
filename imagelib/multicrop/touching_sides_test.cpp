// Two documents laid side by side on a lid at different angles, the
// second's left side over the first's right side: the marks join them and the
// notch cut parts them. Each must come back with its own sides, the touching
// one included, not the cut's line: angle within 0.15 degree, every corner
// within 1.5 mm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testing/MultiCropSupport.h"

namespace {
namespace touching {

constexpr double kAngleToleranceDeg = 0.15;
constexpr double kCornerToleranceMm = 1.5;
constexpr double kOverlapMm = 0.3;  // how far the second document lies over the first's side

// A document of the pair: size (mm), angle (degrees), kind as the page generator names it.
struct Doc {
  double w, h;       // mm
  double deg;        // degrees
  const char *kind;  // generator kind
};

// Corner q (0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left) of d centred at (cx, cy), mm.
void Corner(const Doc &d, double cx, double cy, int q, double *x, double *y) {
  const double a = d.deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double u = (q == 1 || q == 2) ? d.w / 2 : -d.w / 2, v = q >= 2 ? d.h / 2 : -d.h / 2;
  *x = cx + u * c - v * s, *y = cy + u * s + v * c;
}

// The x of the second document's centre (at height y2, mm) that lays its left
// side kOverlapMm over the first's right side at their deepest point.
double TouchingCentreX(const Doc &first, double cx, double cy, const Doc &second, double y2) {
  double ax0, ay0, ax1, ay1, bx0, by0, bx1, by1;
  Corner(first, cx, cy, 1, &ax0, &ay0);
  Corner(first, cx, cy, 2, &ax1, &ay1);
  Corner(second, 0, y2, 0, &bx0, &by0);
  Corner(second, 0, y2, 3, &bx1, &by1);
  double shift = -1e9;
  for (int i = 0; i <= 200; ++i) {
    const double t = i / 200.0, y = by0 + t * (by1 - by0), x = bx0 + t * (bx1 - bx0);
    if (y < std::min(ay0, ay1) || y > std::max(ay0, ay1)) continue;
    shift = std::max(shift, ax0 + (y - ay0) / (ay1 - ay0) * (ax1 - ax0) - x);
  }
  return shift - kOverlapMm;
}

std::string DocWord(int i, const Doc &d, double cx, double cy) {
  std::ostringstream o;
  o.precision(6);
  o << std::fixed << "doc" << i << "=" << cx << "," << cy << "," << d.w << "," << d.h << "," << d.deg << "," << d.kind;
  return o.str();
}

}  // namespace touching
}  // namespace

TEST(MultiCropTouchingSides, EachDocumentKeepsItsOwnSides) {
  using touching::Doc;
  const Doc photo{.w = 90, .h = 60, .deg = 0, .kind = "darkphoto"}, card{.w = 85.6, .h = 54, .deg = 0, .kind = "card"};
  auto at = [](Doc d, double deg) { return d.deg = deg, d; };
  // The lid as the page generator draws it and the bed setting that names it.
  struct Lid {
    const char *bed;  // generator bed name
    int level;        // lid level, 0..255
    int setting;      // bed setting handed to the crop: 255 white, 0 black
  };
  const Lid white{.bed = "white", .level = 243, .setting = 255}, dark{.bed = "black", .level = 12, .setting = 0};
  const Doc lightPhoto{.w = 90, .h = 60, .deg = 0, .kind = "photo"};
  struct Case {
    const char *what;   // the pair, for messages
    Lid lid;            // the lid behind the pair
    int dpi;            // page resolution, dpi
    Doc first, second;  // the left and right document
    double along;       // the second's centre below the first's, mm
  };
  // Before the sides were walked on the page the straight one kept the cut's
  // line (1.5 to 1.7 mm off) and a turned card its short bottom (up to 2 mm).
  // On a dark lid the last phase read the neighbour's edge: a card at 1.5
  // degrees came back at 1.09 and up to 5 mm off, a straight card at 0.12.
  const Case cases[] = {
      {.what = "photo 0, card 1.5", .lid = white, .dpi = 150, .first = photo, .second = at(card, 1.5), .along = -8},
      {.what = "photo 0, card -3", .lid = white, .dpi = 150, .first = photo, .second = at(card, -3), .along = 8},
      {.what = "card 0, card 5", .lid = white, .dpi = 150, .first = card, .second = at(card, 5), .along = -10},
      {.what = "photo 0, card 1.5", .lid = white, .dpi = 100, .first = photo, .second = at(card, 1.5), .along = -8},
      {.what = "card 0, card 5", .lid = white, .dpi = 100, .first = card, .second = at(card, 5), .along = -10},
      {.what = "photo 0, card 1.5", .lid = dark, .dpi = 150, .first = lightPhoto, .second = at(card, 1.5), .along = -8},
      {.what = "card 0, card 5", .lid = dark, .dpi = 150, .first = card, .second = at(card, 5), .along = -10},
      {.what = "photo 0, card 1.5", .lid = dark, .dpi = 100, .first = lightPhoto, .second = at(card, 1.5), .along = -8},
  };
  for (const Case &c : cases) {
    const double cx = 70, cy = 90, y2 = cy + c.along;
    const double x2 = touching::TouchingCentreX(c.first, cx, cy, c.second, y2);
    std::vector<std::string> words{"page_w=230", "page_h=200", "seed=5", "color=0"};
    words.push_back(std::string("bed=") + c.lid.bed);
    words.push_back("bed_level=" + std::to_string(c.lid.level));
    words.push_back("dpi=" + std::to_string(c.dpi));
    words.push_back(touching::DocWord(0, c.first, cx, cy));
    words.push_back(touching::DocWord(1, c.second, x2, y2));
    const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
    const std::string what = std::string(c.what) + ", " + std::to_string(c.dpi) + " dpi, " + c.lid.bed + " lid";
    mcdtest::SizesResult r(page, c.dpi, c.lid.setting);
    ASSERT_EQ(r.rc, 0) << what;
    ASSERT_EQ(r.count, 2) << what;
    for (int i = 0; i < 2; ++i) {
      double off = 0;
      const int k = mcdtest::Nearest(r, page, i, &off);
      ASSERT_GE(k, 0) << what;
      const std::vector<double> t = mcdtest::DocTruth(page, i);
      const double deg = t[4] * 180 / M_PI, worst = mcdtest::WorstCornerMm(r, k, t, c.dpi);
      if (getenv("MCD_SHOW"))
        printf("%s doc %d: angle %.3f (truth %.3f) worst corner %.2f mm\n", what.c_str(), i, double(r.angles[k]), deg,
               worst);
      EXPECT_NEAR(r.angles[k], deg, touching::kAngleToleranceDeg) << what << " doc " << i;
      EXPECT_LE(worst, touching::kCornerToleranceMm) << what << " doc " << i;
    }
  }
}
