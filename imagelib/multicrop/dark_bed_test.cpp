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
                                     int heightMm = 120, int bedLevel = 12) {
  std::vector<std::string> w{"dpi=" + std::to_string(dpi), "page_w=" + std::to_string(widthMm),
                             "page_h=" + std::to_string(heightMm), "bed=black",
                             "bed_level=" + std::to_string(bedLevel), "seed=3"};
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

// Documents laid side by side, edges within 0.5 mm over 14 to 19 mm: no bed
// shows between them there, yet each is a document of its own.
TEST(MultiCropDarkBed, DocumentsSideBySideComeBackApart) {
  const std::vector<std::vector<std::string>> pages = {
      {"doc0=70,100,90,60,0,photo", "doc1=158.19,92,85.6,54,1.5,card"},
      {"doc0=80,60,85.6,54,-1,card", "doc1=100,114.83,85.6,54,1,card"},
  };
  for (const auto &docs : pages) {
    const pagegen::Page page = mcdtest::Generate("multicrop_page", DarkBedPage(150, docs, 220, 160));
    mcdtest::SizesResult r(page, 150, 0);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.count, 2) << docs[0];
    double off0 = 0, off1 = 0;
    EXPECT_NE(mcdtest::Nearest(r, page, 0, &off0), mcdtest::Nearest(r, page, 1, &off1)) << docs[0];
  }
}

// A bed whose noise reaches above level 25 (28 +- 3, or 40 +- 3): a text page near the
// glass's left edge and a long receipt near its right edge (beside two shorter
// ones) come back at their size, without a strip of bed beside them.
TEST(MultiCropDarkBed, ANoisyBedIsNotTakenForTheDocumentsEdge) {
  const struct {
    std::vector<std::string> docs;
    int widthMm, heightMm, bedLevel;
  } pages[] = {
      {{"doc0=90,140,148,210,0,text,246"}, 216, 297, 28},
      {{"doc0=178,135,60,230,0.5,text,246", "doc1=40,70,60,100,1,text,246", "doc2=110,100,60,160,-2,text,246"},
       216, 297, 28},
      // A lighter mat: its noise reaches past level 40.
      {{"doc0=90,140,148,210,0,text,246"}, 216, 297, 40},
  };
  for (const auto &pg : pages) {
    std::vector<std::string> words = DarkBedPage(150, pg.docs, pg.widthMm, pg.heightMm, pg.bedLevel);
    words.insert(words.end(), {"text_margin=10", "seed=153"});
    const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
    const std::vector<double> t = mcdtest::DocTruth(page, 0);
    const double tolerancePx = kCornerToleranceMm * 150 / 25.4;
    for (const int option : {20, 0}) {
      for (const uint32_t autoCrop : {0x21u, 0x80u}) {
        const std::string what = pg.docs[0] + " bed " + std::to_string(pg.bedLevel) + " option " + std::to_string(option) + " autocrop " +
                                 std::to_string(autoCrop);
        mcdtest::SizesResult r(page, 150, 0, option, autoCrop);
        ASSERT_EQ(r.rc, 0) << what;
        ASSERT_GE(r.count, 1) << what;
        if (autoCrop == 0x21u && pg.docs.size() > 1) continue;  // one frame for all: held to the page only
        // Without positions the document is the one of its length (the receipts' lengths differ).
        double off = 0;
        int k = 0;
        if (r.xs)
          k = mcdtest::Nearest(r, page, 0, &off);
        else
          for (int j = 1; j < r.count; ++j)
            if (std::fabs(double(r.heights[j]) - t[3]) < std::fabs(double(r.heights[k]) - t[3])) k = j;
        ASSERT_GE(k, 0) << what;
        EXPECT_NEAR(double(r.widths[k]), t[2], tolerancePx) << what;
        EXPECT_NEAR(double(r.heights[k]), t[3], tolerancePx) << what;
        if (r.xs) {
          EXPECT_LE(mcdtest::WorstCornerMm(r, k, t, 150), kCornerToleranceMm) << what;
        }
      }
    }
  }
}

// A photo and a card on the glass of a 150-dpi scan, cut out as the backend's
// multi-crop asks (option 0, crop word 0x81). The card's short ends rise by
// whole label pixels at 6 degrees and their fits read 1 in 9 (6.34 degrees);
// averaged with its long sides they turned the card 0.16 degree too far, while
// the search on the raw page had measured it within 0.01 degree.
TEST(MultiCropDarkBed, CardBesideAnotherDocumentKeepsItsFrame) {
  struct Case {
    const char *what;
    int dpi;
    double pageMm[2];
    std::vector<std::string> docs;
    int option;           // 0 cut-outs, 20 sizes and corners
    double angleMostDeg;  // how far a frame's angle may lie off
  };
  // Two light cards side by side: the second's search window holds the
  // first's edge, and its box took a strip of the first (10 mm too wide).
  const Case cases[] = {
      {.what = "a card beside a photo",
       .dpi = 150,
       .pageMm = {1275.5 * 25.4 / 150, 1754.5 * 25.4 / 150},
       .docs = {"seed=153", "text_margin=10", "doc0=75,175,100,70,3,photo,225", "doc1=160,250,85.6,54,-6,card"},
       .option = 0,
       .angleMostDeg = kAngleToleranceDeg},
      {.what = "two light cards side by side",
       .dpi = 300,
       .pageMm = {216, 150},
       .docs = {"seed=3", "doc0=60,70,85.6,54,-6,flat,220", "doc1=154.1,70,85.6,54,-6,flat,220"},
       // Close cards at 6 degrees still come back 0.24 degree off (docs/status.md).
       .option = 20,
       .angleMostDeg = 0.25},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> words{"dpi=" + std::to_string(c.dpi), "page_w=" + std::to_string(c.pageMm[0]),
                                   "page_h=" + std::to_string(c.pageMm[1]), "bed=black", "bed_level=28"};
    words.insert(words.end(), c.docs.begin(), c.docs.end());
    const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
    mcdtest::SizesResult r(page, c.dpi, 0, c.option, 0x81);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.count, 2);
    const double tolerancePx = kCornerToleranceMm * c.dpi / 25.4;
    // Cut-outs carry no place on the page: each frame is held to the
    // document of its size.
    for (int k = 0; k < r.count; ++k) {
      int best = 0;
      double bestOff = 1e300;
      for (int i = 0; i < 2; ++i) {
        const std::vector<double> t = mcdtest::DocTruth(page, i);
        const double off = std::fabs(double(r.widths[k]) - t[2]) + std::fabs(double(r.heights[k]) - t[3]);
        if (off < bestOff) best = i, bestOff = off;
      }
      const std::vector<double> t = mcdtest::DocTruth(page, best);
      SCOPED_TRACE(testing::Message() << "frame " << k << ", document " << best);
      EXPECT_NEAR(double(r.angles[k]), t[4] * 180 / M_PI, c.angleMostDeg);
      EXPECT_NEAR(double(r.widths[k]), t[2], tolerancePx);
      EXPECT_NEAR(double(r.heights[k]), t[3], tolerancePx);
    }
  }
}
