// Where a gray bed stops working, run the way the angle-detection export runs
// the pipeline (option 20, several documents): the bed levels the marking
// finds, and the low-resolution edge sampling of a single document.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/PMMemory.h"
#include "multicrop/MCDPipeline.h"
#include "testing/MultiCropSupport.h"

namespace {
namespace graylimits {

struct Result {
  int rc = -1, count = 0;
  std::vector<uint64_t> widths, heights;
  std::vector<float> angles;
};

// How far a document's paper may reach past its frame on the gray lid, mm:
// a side moved out to its document's edge leaves a pixel and a half at
// 150 dpi (0.45 mm measured), and the corners given by the exact turn lie
// up to a pixel from the cut's fixed-point one. Before sides reached out, a
// page's side at 300 dpi lay 0.65 mm outside.
constexpr double kOutsideMm = 0.5;

Result RunPage(const pagegen::Page &page, int dpi, int bed) {
  const mcdtest::SizesResult run(page, dpi, bed);
  Result r;
  r.rc = run.rc, r.count = run.count;
  for (int i = 0; r.rc == 0 && i < run.count; ++i) {
    r.widths.push_back(run.widths[i]), r.heights.push_back(run.heights[i]);
    r.angles.push_back(run.angles ? run.angles[i] : -99.0f);
  }
  return r;
}

// The words of a 216 x 297 mm page on a gray lid of 128 at dpi holding docs.
std::vector<std::string> GrayLidPage(int dpi, const std::vector<std::string> &docs) {
  std::vector<std::string> words = {"dpi=" + std::to_string(dpi),
                                    "page_w=216",
                                    "page_h=297",
                                    "bed=gray",
                                    "bed_level=128",
                                    "text_margin=10",
                                    "seed=3"};
  words.insert(words.end(), docs.begin(), docs.end());
  return words;
}

// A multi-crop run (option 20, crop word 0x81) on a gray lid of 128: every
// drawn document comes back in a frame of its own, within 1.5 mm of its size
// and 0.15 degree of its angle, its paper inside the frame.
void ExpectEachFramed(const std::vector<std::string> &words, const pagegen::Page &page, int dpi,
                      const std::string &at) {
  const mcdtest::SizesResult r(page, dpi, 128, 20, 0x81);
  const int docs = mcdtest::TruthCount(page);
  ASSERT_EQ(r.rc, 0) << at;
  ASSERT_EQ(r.count, docs) << at;
  ASSERT_TRUE(r.angles && r.xs && r.ys) << at;
  const double mm = dpi / 25.4;
  for (int i = 0; i < docs; ++i) {
    double off = 0;
    const int k = mcdtest::Nearest(r, page, i, &off);
    ASSERT_GE(k, 0) << at << " doc " << i;
    const std::vector<double> t = mcdtest::DocTruth(page, i);
    EXPECT_NEAR(double(r.widths[k]) / mm, t[2] / mm, 1.5) << at << " doc " << i;
    EXPECT_NEAR(double(r.heights[k]) / mm, t[3] / mm, 1.5) << at << " doc " << i;
    EXPECT_NEAR(double(r.angles[k]), t[4] * 180 / M_PI, 0.15) << at << " doc " << i;
    EXPECT_LE(mcdtest::FarthestOutside(words, dpi, i, r, k) / mm, kOutsideMm) << at << " doc " << i;
  }
}

// Two dark cards of 85.6 x 54 mm turned by degrees, gapMm apart side by side
// (stacked: one above the other), and a passport page below them, on a gray
// lid: each document in its own frame.
void ExpectCardPairFramed(int dpi, double degrees, bool stacked, double gapMm) {
  const std::string card = ",85.6,54," + std::to_string(degrees) + ",card";
  const std::string second = stacked ? "doc1=60," + std::to_string(70 + 54 + gapMm) + card
                                     : "doc1=" + std::to_string(60 + 85.6 + gapMm) + ",70" + card;
  const std::vector<std::string> words = GrayLidPage(
      dpi, {"doc0=60,70" + card, second,
            stacked ? "doc2=100,220,125,88,-2,passport,228" : "doc2=100,200,125,88,-2,passport,228"});
  const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
  ExpectEachFramed(words, page, dpi,
                   std::to_string(dpi) + " dpi, " + std::to_string(degrees) + " degrees, " +
                       (stacked ? "stacked" : "side by side") + ", gap " + std::to_string(gapMm) + " mm");
}

struct CardPair {
  int dpi;
  double degrees;
  bool stacked;  // one above the other, else side by side
  double gapMm;  // between the cards' facing sides
};

}  // namespace graylimits
}  // namespace

// The marking samples the bed beside document edges and takes only samples
// darker than 130 and lighter than 80; a level found among the bins 71 to 127
// below those samples, or the bed's histogram peak when no sample is taken,
// becomes the band. Between the two roads lies a gap (65 to 70 on this page):
// a dark gray lid from 64 to 72 is worked at 90 (as a pale lid above 130,
// where the marking would find nothing, up to 199 is worked at 128), every
// level moved by the same step, and its documents are found.
TEST(MultiCropGrayBed, BedLevelsTheMarkingFinds) {
  struct Case {
    int level;
    bool found;
  } cases[] = {{45, true},  {62, true},  {64, true},  {66, true},  {68, true},  {70, true},  {72, true},
               {75, true},  {110, true}, {130, true}, {136, true}, {150, true}, {175, true}, {190, true}};
  for (const Case &c : cases) {
    const pagegen::Page page = mcdtest::Generate(
        "multicrop_page", {"dpi=200", "page_w=250", "page_h=200", "bed=gray", "bed_level=" + std::to_string(c.level),
                           "content=flat", "seed=5", "doc0=60,50,80,55,4", "doc1=170,130,70,60,-9"});
    const graylimits::Result r = graylimits::RunPage(page, 200, c.level);
    ASSERT_EQ(r.rc, 0) << c.level;
    if (!c.found) {
      // The whole page comes back as the only result.
      ASSERT_EQ(r.count, 1) << c.level;
      EXPECT_EQ(r.widths[0], uint64_t(page.image.width)) << c.level;
      EXPECT_EQ(r.angles[0], 0.0f) << c.level;
      continue;
    }
    ASSERT_EQ(r.count, 2) << c.level;
    for (int i = 0; i < 2; ++i) {
      // Documents in truth order: the upper one first.
      const auto t = mcdtest::DocTruth(page, i);
      EXPECT_NEAR(r.angles[size_t(i)], t[4] * 180 / 3.14159265358979323846, 0.25) << c.level << " doc " << i;
      EXPECT_NEAR(double(r.widths[size_t(i)]), t[2], 2.5 * 200 / 25.4) << c.level << " doc " << i;
    }
  }
}

// One document on a gray bed is framed at its size at 100 dpi and below as
// above it: such a page is worked scaled up (worked at its own resolution the
// partition sampled its window at the first pixel inside the bed's band, the
// window's own edge, and voted sides several millimetres out).
TEST(MultiCropGrayBed, SingleDocumentAtOneHundredDpiAndBelow) {
  for (int dpi : {75, 100, 101, 150}) {
    const pagegen::Page page =
        mcdtest::Generate("multicrop_page", {"dpi=" + std::to_string(dpi), "page_w=200", "page_h=180", "bed=gray",
                                             "bed_level=110", "content=flat", "seed=5", "doc0=100,90,80,55,4"});
    const graylimits::Result r = graylimits::RunPage(page, dpi, 110);
    ASSERT_EQ(r.rc, 0) << dpi;
    ASSERT_EQ(r.count, 1) << dpi;
    const auto t = mcdtest::DocTruth(page, 0);
    const double mm = dpi / 25.4;
    EXPECT_NEAR((double(r.widths[0]) - t[2]) / mm, 0, 1.5) << dpi;
    EXPECT_NEAR((double(r.heights[0]) - t[3]) / mm, 0, 1.5) << dpi;
  }
}

// A pale passport page, a photo and a dark card (80) on a gray lid of 128:
// the card's level must not pass for the lid's (every document comes back,
// not the whole glass), and the card's rounded corners must not lean its
// angle (each document within 1.5 mm of its size and 0.15 degree of its
// angle, its paper inside its frame).
TEST(MultiCropGrayBed, DarkCardBesidePalePages) {
  for (const int dpi : {150, 300}) {
    const std::vector<std::string> words = graylimits::GrayLidPage(
        dpi, {"doc0=80,65,125,88,-2,passport,228", "doc1=75,175,100,70,3,photo,225", "doc2=160,250,85.6,54,-6,card"});
    const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
    graylimits::ExpectEachFramed(words, page, dpi, std::to_string(dpi) + " dpi");
  }
}

// Two dark cards side by side on a gray lid, a few millimetres apart, with a
// passport page: each card's sampling window reaches its neighbour's edge,
// so the search's scores mix both cards and must not move the card's angle
// (the cards came back as one frame twice a card's width, or one card framed
// several millimetres too wide and 0.15 degree off). Each document in its
// own frame: the count, sizes, angles, and its paper inside the frame.
TEST(MultiCropGrayBed, CloseCardsKeepTheirOwnFrames) {
  const graylimits::CardPair cases[] = {{150, -3, false, 1.5}, {150, -3, false, 2.5}, {150, -3, false, 4},
                                        {300, -3, false, 1.5}, {300, -3, false, 2.5}, {300, -3, false, 4}};
  for (const auto &c : cases) graylimits::ExpectCardPairFramed(c.dpi, c.degrees, c.stacked, c.gapMm);
}

// Close cards whose boxes line up (upright either way, or turned one above
// the other) looked like pieces of one document to the same-document merge,
// which joins aligned boxes nearer than the merge distance less 1.1 mm (they
// came back as one frame up to 11.5 mm apart); the lid shows between them,
// so each keeps its own frame. An upright card 4.5 mm above another at 150
// dpi also met a lone spike of the angle search's scores (framed at 0.57
// degree).
TEST(MultiCropGrayBed, CloseAlignedCardsKeepTheirOwnFrames) {
  const graylimits::CardPair cases[] = {
      {150, 0, false, 1.5}, {150, 0, false, 4.5}, {150, 0, false, 6}, {150, 0, true, 1.5},  {150, 0, true, 4.5},
      {150, 0, true, 6},    {300, 0, false, 1.5}, {300, 0, false, 4.5}, {300, 0, true, 1.5}, {300, 0, true, 4.5},
      {150, -3, true, 1.5}, {150, -3, true, 4.5}, {300, -3, true, 1.5}, {300, -3, true, 4.5}};
  for (const auto &c : cases) graylimits::ExpectCardPairFramed(c.dpi, c.degrees, c.stacked, c.gapMm);
}

// One page whose middle band, from top to bottom, is paper at the lid's level
// with print across it: the marking parts the page at the band, and its two
// halves must join again as one page (the print shows the band is no lid).
TEST(MultiCropGrayBed, PrintedBandAtTheLidsLevelKeepsOnePage) {
  constexpr double kHalfMm = 60, kBandMm = 10, kHighMm = 100;
  for (const int dpi : {150, 300}) {
    const std::vector<std::string> words = {
        "dpi=" + std::to_string(dpi), "page_w=216", "page_h=297", "bed=gray", "bed_level=128", "text_margin=1",
        "seed=3", "doc0=50,90,60,100,0,flat,220", "doc1=85,90,10,100,0,text,128", "doc2=120,90,60,100,0,flat,220"};
    const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
    const mcdtest::SizesResult r(page, dpi, 128, 20, 0x81);
    ASSERT_EQ(r.rc, 0) << dpi;
    ASSERT_EQ(r.count, 1) << dpi;
    const double mm = dpi / 25.4;
    EXPECT_NEAR(double(r.widths[0]) / mm, 2 * kHalfMm + kBandMm, 1.5) << dpi;
    EXPECT_NEAR(double(r.heights[0]) / mm, kHighMm, 1.5) << dpi;
  }
}
