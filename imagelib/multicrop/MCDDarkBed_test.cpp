// Flatbed multi-crop on a black bed, called the way the angle-detection export
// calls it (option 20): documents turned by small angles come back with the
// drawn angle and a box around the drawn corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/MultiCropSupport.h"

namespace {

constexpr double kAngleToleranceDeg = 0.15;
constexpr double kCornerToleranceMm = 1.5;

std::vector<std::string> DarkBedPage(int dpi, const std::vector<std::string> &docs, int widthMm = 150,
                                     int heightMm = 120) {
  std::vector<std::string> w{"dpi=" + std::to_string(dpi), "page_w=" + std::to_string(widthMm),
                             "page_h=" + std::to_string(heightMm), "bed=black", "bed_level=12", "seed=3"};
  w.insert(w.end(), docs.begin(), docs.end());
  return w;
}

}  // namespace

// One document on the page, so the last phase's box and angle are taken.
// Small angles: every point within two pixels of a side scores alike, so a
// stretch of angles ties for the best score; the angle handed out is the
// middle of that stretch, and a first estimate off the peak is not kept.
TEST(MultiCropDarkBed, SmallAnglesComeBackWithinAFractionOfADegree) {
  const std::vector<std::string> docs = {
      "doc0=75,60,85.6,54,0.6,card", "doc0=75,60,85.6,54,-0.6,card", "doc0=75,60,85.6,54,0.3,card",
      "doc0=75,60,54,85.6,-0.3,card", "doc0=75,60,85.6,54,3,card",   "doc0=75,60,90,60,-1.5,photo",
      "doc0=75,60,90,60,0.6,photo",   "doc0=75,60,80,60,-3,flat",    "doc0=75,60,80,60,1,flat",
  };
  for (const int dpi : {150, 200, 300}) {
    for (const std::string &doc : docs) {
      const pagegen::Page page = mcdtest::Generate("multicrop_page", DarkBedPage(dpi, {doc}));
      const std::string what = std::to_string(dpi) + " dpi " + doc;
      mcdtest::SizesResult r(page, dpi, 0);
      ASSERT_EQ(r.rc, 0) << what;
      ASSERT_EQ(r.count, 1) << what;
      const std::vector<double> t = mcdtest::DocTruth(page, 0);
      const double deg = t[4] * 180 / M_PI, worst = mcdtest::WorstCornerMm(r, 0, t, dpi);
      if (getenv("MCD_SHOW"))
        printf("%s: angle %.3f (truth %.3f) worst corner %.2f mm\n", what.c_str(), double(r.angles[0]), deg, worst);
      EXPECT_NEAR(r.angles[0], deg, kAngleToleranceDeg) << what;
      EXPECT_LE(worst, kCornerToleranceMm) << what;
    }
  }
}

// Several documents on a page: the angle phase's side fits on the label
// image read a small turn as straight or up to 0.5 degree off; the last
// phase's angle and box are taken where its search moved that estimate.
// Straight documents stay at exactly 0.
TEST(MultiCropDarkBed, SeveralDocumentsAtSmallAnglesKeepTheirAngle) {
  const std::vector<std::vector<std::string>> pages = {
      {"doc0=40,60,54,85.6,0.3,card", "doc1=130,40,85.6,54,-0.3,card", "doc2=130,120,85.6,54,0.6,card"},
      {"doc0=60,80,80,60,-0.6,photo", "doc1=160,80,54,85.6,1,card"},
      {"doc0=40,80,54,85.6,-1,card", "doc1=125,45,60,40,0.3,photo", "doc2=140,115,85.6,54,-0.3,card"},
      {"doc0=60,80,70,90,0.6,photo", "doc1=150,80,54,85.6,-0.6,card"},
      {"doc0=40,60,54,85.6,0,card", "doc1=130,40,85.6,54,0.3,card", "doc2=130,120,85.6,54,0,photo"},
  };
  for (const int dpi : {150, 200, 300}) {
    for (const auto &docs : pages) {
      const pagegen::Page page = mcdtest::Generate("multicrop_page", DarkBedPage(dpi, docs, 220, 160));
      mcdtest::SizesResult r(page, dpi, 0);
      ASSERT_EQ(r.rc, 0);
      ASSERT_EQ(r.count, int(docs.size())) << dpi << " dpi " << docs[0];
      for (int i = 0; i < int(docs.size()); ++i) {
        const std::string what = std::to_string(dpi) + " dpi " + docs[i];
        double off;
        const int k = mcdtest::Nearest(r, page, i, &off);
        ASSERT_GE(k, 0) << what;
        const std::vector<double> t = mcdtest::DocTruth(page, i);
        const double deg = t[4] * 180 / M_PI, worst = mcdtest::WorstCornerMm(r, k, t, dpi);
        if (getenv("MCD_SHOW"))
          printf("%s: angle %.3f (truth %.3f) worst corner %.2f mm\n", what.c_str(), double(r.angles[k]), deg, worst);
        if (deg == 0)
          EXPECT_EQ(r.angles[k], 0.0f) << what;
        else
          EXPECT_NEAR(r.angles[k], deg, kAngleToleranceDeg) << what;
        EXPECT_LE(worst, kCornerToleranceMm) << what;
      }
    }
  }
}

// Receipts, cards and photos turned up to 15 degrees either way, several on a
// black or gray bed: each comes back with every corner within 1.5 mm of the
// drawn one (no side trimmed) and its angle within 0.15 degree.
TEST(MultiCropDarkBed, TurnedDocumentsKeepTheirWholeBox) {
  struct Case {
    int dpi;
    const char *bed;
    int level;
    std::vector<std::string> docs;
  };
  const std::vector<std::string> table = {"doc0=42,100,40,130,15,flat", "doc1=155,50,85.6,54,-8,card",
                                          "doc2=160,142,90,60,-15,photo"};
  const std::vector<std::string> mirrored = {"doc0=42,100,40,130,-15,flat", "doc1=155,50,85.6,54,8,card",
                                             "doc2=160,142,90,60,15,photo"};
  const std::vector<std::string> glass = {"doc0=63.5,58.4,101.6,76.2,-5,flat", "doc1=152.4,132.1,88.9,63.5,8,flat",
                                          "doc2=76.2,221,85.6,54.1,-2,flat"};
  const std::vector<Case> cases = {
      {150, "black", 28, glass}, {150, "gray", 128, glass},
      {150, "black", 12, table}, {150, "black", 12, mirrored}, {100, "black", 12, table},
      {150, "gray", 128, table}, {150, "gray", 128, mirrored},
  };
  for (const Case &c : cases) {
    std::vector<std::string> words{"dpi=" + std::to_string(c.dpi), "page_w=230", "page_h=300",
                                   std::string("bed=") + c.bed, "bed_level=" + std::to_string(c.level), "seed=3"};
    words.insert(words.end(), c.docs.begin(), c.docs.end());
    const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
    const std::string what = std::to_string(c.dpi) + " dpi " + c.bed + " " + c.docs[0];
    // The backend gives a gray lid's level and a dark one as 0.
    mcdtest::SizesResult r(page, c.dpi, c.level < 100 ? 0 : c.level);
    ASSERT_EQ(r.rc, 0) << what;
    ASSERT_EQ(r.count, int(c.docs.size())) << what;
    for (int i = 0; i < int(c.docs.size()); ++i) {
      double off;
      const int k = mcdtest::Nearest(r, page, i, &off);
      ASSERT_GE(k, 0) << what;
      const std::vector<double> t = mcdtest::DocTruth(page, i);
      const double deg = t[4] * 180 / M_PI, worst = mcdtest::WorstCornerMm(r, k, t, c.dpi);
      if (getenv("MCD_SHOW"))
        printf("%s doc %d: angle %.3f (truth %.3f) size %llux%llu worst corner %.2f mm\n", what.c_str(), i,
               double(r.angles[k]), deg, (unsigned long long)r.widths[k], (unsigned long long)r.heights[k], worst);
      EXPECT_NEAR(r.angles[k], deg, kAngleToleranceDeg) << what << " doc " << i;
      EXPECT_LE(worst, kCornerToleranceMm) << what << " doc " << i;
    }
  }
}
