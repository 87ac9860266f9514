// Documents a little over the smallest the multi-crop keeps (cards of 22 and
// 30 mm, as small as a stamp) among larger ones, on the dark bed and the gray
// lid: each is traced, found and framed at its own size and angle. Specks of
// dust and the lid's noise beside them are still no documents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "multicrop/MCDPipeline.h"
#include "testing/DrawnGlass.h"
#include "testing/MCDChainSupport.h"
#include "testing/MultiCropSupport.h"

namespace {
namespace smalldocs {

constexpr double kSizeToleranceMm = 1.5;
constexpr double kAngleToleranceDeg = 0.15;
constexpr int kCutOuts = 0;  // the flatbed multi-crop's deskewed cut-outs

struct Lid {
  const char *name;
  int level;   // the lid drawn
  int report;  // the bed colour the scanner reports
  int paper;   // the cards' paper: apart from the lid
};

// The lids whose edges the detection sees around a paper. (On the white lid, which hides a
// light paper, outlines this short are left to the glass rule: a stamp's picture there is
// no paper's edge.)
const Lid kLids[] = {{"dark bed", 28, 0, 230}, {"gray lid", 128, 128, 232}};

// A plain card of paper (no print: its edge is all there is to find).
drawnglass::Sheet Card(double cx, double cy, double w, double h, double deg, int paper) {
  return drawnglass::Sheet{.cx = cx, .cy = cy, .w = w, .h = h, .deg = deg, .paper = paper, .ink = {}};
}

// Each sheet of the glass in a frame of its own, at its size and angle (the
// cut-outs carry no corners: a frame is matched to a sheet by those alone).
void ExpectFramed(const std::vector<drawnglass::Sheet> &sheets, int dpi, const mcdtest::SizesResult &r,
                  const std::string &what) {
  ASSERT_EQ(r.rc, 0) << what;
  ASSERT_EQ(r.count, int(sheets.size())) << what;
  const double mm = dpi / 25.4;
  std::vector<bool> taken(size_t(r.count), false);
  for (const drawnglass::Sheet &s : sheets) {
    std::string seen;
    bool found = false;
    for (int k = 0; k < r.count && !found; ++k) {
      const double w = double(r.widths[k]) / mm, h = double(r.heights[k]) / mm, deg = double(r.angles[k]);
      seen += " " + std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(deg);
      found = !taken[size_t(k)] && std::fabs(w - s.w) <= kSizeToleranceMm && std::fabs(h - s.h) <= kSizeToleranceMm &&
              std::fabs(deg - s.deg) <= kAngleToleranceDeg;
      if (found) taken[size_t(k)] = true;
    }
    EXPECT_TRUE(found) << what << ": no frame of " << s.w << "x" << s.h << " mm at " << s.deg
                       << " degrees; frames (mm, degrees):" << seen;
  }
}

// How far the paper of truth document i (its label drawn at the page's
// resolution) reaches past a detected frame: the largest distance of a label
// pixel's centre outside it, page pixels; 0 when all lie inside. The frame is
// the crop box in the document's straightened frame (u = x cos + y sin along
// its top side, v = y cos - x sin down its left); the page box is the
// document's bounds on the page (what the crop alone cuts), whole pixels.
struct Past {
  double frame = 0, pageBox = 0;
};
Past PaperPast(const std::vector<std::string> &words, int dpi, int i, const mcdchain::Document &d) {
  std::vector<std::string> w = words;
  w.push_back("label_dpi=" + std::to_string(dpi));
  w.push_back("only=" + std::to_string(i));
  const pagegen::Page label = mcdtest::Generate("multicrop_label", w);
  const double c = std::cos(d.theta), s = std::sin(d.theta);
  Past past;
  for (int y = 0; y < label.image.height; ++y)
    for (int x = 0; x < label.image.width; ++x) {
      if (label.image.row(y)[x] != uint8_t(i + 1)) continue;
      const double u = (x + 0.5) * c + (y + 0.5) * s, v = (y + 0.5) * c - (x + 0.5) * s;
      past.frame = std::max({past.frame, d.str_x - u, u - d.end_x, d.str_y - v, v - d.end_y});
      past.pageBox = std::max({past.pageBox, double(d.min_x - x), double(x - d.max_x), double(d.min_y - y),
                               double(y - d.max_y)});
    }
  return past;
}

}  // namespace smalldocs
}  // namespace

using smalldocs::Card;
using smalldocs::ExpectFramed;
using smalldocs::kCutOuts;
using smalldocs::kLids;
using smalldocs::kSizeToleranceMm;
using smalldocs::Lid;
using smalldocs::PaperPast;

// Cards of 22 and 30 mm beside an ID card and a photo, turned and straight:
// their outlines are far shorter than the larger documents', yet each is a
// document of its own.
TEST(MultiCropSmallDocuments, CardsAmongLargerDocumentsAreFramed) {
  for (const Lid &lid : kLids)
    for (const int dpi : {150, 300}) {
      const std::vector<drawnglass::Sheet> sheets = {
          Card(45, 45, 22, 26.4, 2, lid.paper),    Card(150, 50, 30, 36, -3, lid.paper),
          Card(60, 140, 85.6, 54, 1.5, lid.paper), Card(155, 150, 60, 80, 0, lid.paper),
          Card(50, 240, 30, 36, 4, lid.paper),     Card(160, 250, 24, 28.8, 0, lid.paper)};
      const drawnglass::Glass glass = drawnglass::Draw(216, 297, dpi, lid.level, 3, 40, sheets);
      const mcdtest::SizesResult r(glass.page, dpi, lid.report, kCutOuts);
      ExpectFramed(sheets, dpi, r, std::string(lid.name) + ", " + std::to_string(dpi) + " dpi");
    }
}

// Specks of dust (1 to 2.5 mm) strewn on the glass and a noisy lid are no
// documents: the detection finds the two cards beside them, each with a box
// of its own size, and nothing else, whichever of its filters (the tracing's
// shortest outline, the smallest document's size) drops them. (What the
// glass checks after it make of the specks is theirs.)
TEST(MultiCropSmallDocuments, SpecksAndLidNoiseAreNoDocuments) {
  struct Case {
    int noise;  // the lid's noise, +- levels
    std::vector<double> specksMm;
  };
  const Case cases[] = {{3, {1.0, 1.5, 2.0, 2.5, 2.5, 2.0}}, {8, {}}, {8, {2.5, 1.0, 2.5}}};
  constexpr int kDpi = 150;
  for (const Lid &lid : kLids)
    for (const Case &c : cases) {
      std::vector<drawnglass::Sheet> sheets = {Card(60, 60, 22, 26.4, -2, lid.paper),
                                               Card(150, 150, 85.6, 54, 3, lid.paper)};
      const size_t cards = sheets.size();
      for (size_t k = 0; k < c.specksMm.size(); ++k) {
        const double d = c.specksMm[k];
        sheets.push_back(Card(30 + 25 * double(k), 230 + 8 * double(k % 2), d, d, 0, lid.paper));
      }
      const drawnglass::Glass glass = drawnglass::Draw(216, 297, kDpi, lid.level, c.noise, 40, sheets);
      mcdchain::Options o;
      o.resolution = kDpi, o.betweenMm = 12.7;
      o.bed = {lid.report, lid.report >= 200 ? 20 : 0};
      const std::vector<uint8_t> gray = mcdtest::Gray(glass.page);
      const mcdchain::Result r = mcdchain::Detect(gray.data(), glass.page.image.width, glass.page.image.height, o);
      const std::string what = std::string(lid.name) + ", noise " + std::to_string(c.noise) + ", " +
                               std::to_string(c.specksMm.size()) + " specks";
      ASSERT_EQ(r.code, 0) << what;
      ASSERT_EQ(r.docs.size(), cards) << what;
      const double mm = kDpi / 25.4;
      for (size_t i = 0; i < cards; ++i) {
        const drawnglass::Sheet &s = sheets[i];
        bool found = false;
        for (const mcdchain::Document &d : r.docs)
          found = found || (std::fabs((d.end_x - d.str_x) / mm - s.w) <= kSizeToleranceMm &&
                            std::fabs((d.end_y - d.str_y) / mm - s.h) <= kSizeToleranceMm);
        EXPECT_TRUE(found) << what << ": the " << s.w << " mm card";
      }
    }
}

// Stamps (pagegen's: a picture inside 2 mm of white paper, straight-edged or
// perforated with round bites 1 mm across, 1.8 mm apart) beside an ID card on
// the dark bed and the gray lid.
std::vector<std::string> StampWords(const char *bed, int level, int dpi, bool colour) {
  std::vector<std::string> words{"dpi=" + std::to_string(dpi),
                                 "page_w=216",
                                 "page_h=200",
                                 std::string("bed=") + bed,
                                 "bed_level=" + std::to_string(level),
                                 colour ? "color=1" : "color=0",
                                 "seed=7",
                                 "doc0=50,60,20,24,-3,perfstamp,245",
                                 "doc1=60,150,26,31.2,0,perfstamp,245",
                                 "doc2=120,170,22,26.4,2,stamp,245",
                                 "doc3=180,170,30,36,4,stamp,245",
                                 "doc4=150,100,85.6,54,2,card,230"};
  return words;
}

struct StampBed {
  const char *bed;
  int level, report, dpi;
};
const StampBed kStampBeds[] = {
    {"black", 28, 0, 150}, {"black", 28, 0, 300}, {"gray", 128, 128, 150}, {"gray", 128, 128, 300}};

// A short side on the 100-dpi label image reads its lean a few tenths of a
// degree off, and a perforation's bites waver the sides' votes by a degree:
// each stamp comes back at its size and angle all the same.
TEST(MultiCropSmallDocuments, StampsKeepTheirSizeAndAngle) {
  for (const StampBed &c : kStampBeds) {
    const pagegen::Page page = mcdtest::Generate("multicrop_page", StampWords(c.bed, c.level, c.dpi, true));
    const double mm = c.dpi / 25.4;
    std::vector<drawnglass::Sheet> truth;
    for (int i = 0; i < mcdtest::TruthCount(page); ++i) {
      const std::vector<double> t = mcdtest::DocTruth(page, i);
      truth.push_back(Card(t[0] / mm, t[1] / mm, t[2] / mm, t[3] / mm, t[4] * 180 / M_PI, 0));
    }
    const mcdtest::SizesResult r(page, c.dpi, c.report, kCutOuts);
    ExpectFramed(truth, c.dpi, r, std::string(c.bed) + ", " + std::to_string(c.dpi) + " dpi");
  }
}

// The document whose box centre lies nearest (x, y), page pixels.
const mcdchain::Document &NearestTo(const mcdchain::Result &r, double x, double y) {
  const auto off = [&](const mcdchain::Document &e) {
    return std::hypot((e.min_x + e.max_x) / 2.0 - x, (e.min_y + e.max_y) / 2.0 - y);
  };
  const mcdchain::Document *d = &r.docs[0];
  for (const mcdchain::Document &e : r.docs)
    if (off(e) < off(*d)) d = &e;
  return *d;
}

// A perforated side's frame runs along its tips, not through its bites: the
// detection's frame holds every tip (a paper pixel's centre a pixel out at
// most) and keeps the stamp's angle; its page box (the crop's cut) holds
// every tip and its corners span its width and height. With the ID card's
// search (its angle its own, not the sides' lines) the frame still holds
// every tip: the sides are never moved by a turn the angle did not take.
TEST(MultiCropSmallDocuments, PerforatedTipsLieInsideTheirFrames) {
  constexpr int kPerforated = 2;  // doc0 and doc1
  for (const int idCard : {0, 1})
    for (const StampBed &c : kStampBeds) {
      const std::vector<std::string> words = StampWords(c.bed, c.level, c.dpi, false);
      const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
      mcdchain::Options o;
      o.resolution = c.dpi, o.betweenMm = 12.7, o.bed = {c.report, 0}, o.idCard = idCard;
      const std::vector<uint8_t> gray = mcdtest::Gray(page);
      const mcdchain::Result r = mcdchain::Detect(gray.data(), page.image.width, page.image.height, o);
      const std::string what =
          std::string(c.bed) + ", " + std::to_string(c.dpi) + " dpi" + (idCard ? ", ID card's search" : "");
      ASSERT_EQ(r.code, 0) << what;
      ASSERT_EQ(r.docs.size(), size_t(mcdtest::TruthCount(page))) << what;
      for (int i = 0; i < kPerforated; ++i) {
        const std::vector<double> t = mcdtest::DocTruth(page, i);
        const mcdchain::Document &d = NearestTo(r, t[0], t[1]);
        if (!idCard) {
          EXPECT_NEAR(d.theta * 180 / M_PI, t[4] * 180 / M_PI, smalldocs::kAngleToleranceDeg)
              << what << ", stamp " << i;
        }
        const smalldocs::Past past = PaperPast(words, c.dpi, i, d);
        EXPECT_LE(past.frame, 1.0) << what << ", stamp " << i;
        // The page box and the corners hold the frame's sides too.
        EXPECT_LE(past.pageBox, 0.0) << what << ", stamp " << i;
        if (idCard) continue;  // an ID card's corners do not span its box yet (docs/status.md)
        const double wide = std::hypot(d.px[2] - d.px[0], d.py[2] - d.py[0]);
        const double high = std::hypot(d.px[1] - d.px[0], d.py[1] - d.py[0]);
        EXPECT_NEAR(wide, d.end_x - d.str_x, 1.5) << what << ", stamp " << i;
        EXPECT_NEAR(high, d.end_y - d.str_y, 1.5) << what << ", stamp " << i;
      }
    }
}

// A perforated stamp beside a card 1.5 to 4 mm away, the two at different
// angles: the card's edge lies in the stamp's search window, where it scores
// and would pass for a side's tips (the stamp's frame took the card's edge,
// 30 mm wide and a degree off). The stamp keeps its size and angle. Where the
// window's scan meets the card before the stamp's side (the card on its left,
// the window reaching twice the margin there), that side has no points of its
// own and keeps the estimate's line: its tips within two pixels (the sides'
// reach holds them in the run).
TEST(MultiCropSmallDocuments, StampBesideACardKeepsItsFrame) {
  constexpr double kTipsPastPx = 2.0;
  for (const StampBed &c : kStampBeds)
    for (const double gapMm : {1.5, 2.0, 3.0, 4.0})
      for (const int side : {-1, 1}) {
        // The stamp (24 x 28.8 mm at 3 degrees) reaches 12.73 mm either side of its centre.
        const double cardX = 90 + side * (12.73 + gapMm + 30);
        char card[64];
        std::snprintf(card, sizeof card, "doc1=%.2f,60,60,40,-1,card,230", cardX);
        const std::vector<std::string> words{"dpi=" + std::to_string(c.dpi),
                                             "page_w=216",
                                             "page_h=140",
                                             std::string("bed=") + c.bed,
                                             "bed_level=" + std::to_string(c.level),
                                             "color=0",
                                             "seed=5",
                                             "doc0=90,60,24,28.8,3,perfstamp,245",
                                             card,
                                             "doc2=110,115,40,30,0,card,230"};
        const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
        mcdchain::Options o;
        // No merge: the two lie nearer than the default merge distance, at other angles.
        o.resolution = c.dpi, o.betweenMm = 0.5, o.bed = {c.report, 0};
        const std::vector<uint8_t> gray = mcdtest::Gray(page);
        const mcdchain::Result r = mcdchain::Detect(gray.data(), page.image.width, page.image.height, o);
        const std::string what = std::string(c.bed) + ", " + std::to_string(c.dpi) + " dpi, " +
                                 std::to_string(gapMm).substr(0, 3) + " mm apart, the card " +
                                 (side < 0 ? "left" : "right");
        ASSERT_EQ(r.code, 0) << what;
        ASSERT_EQ(r.docs.size(), size_t(mcdtest::TruthCount(page))) << what;
        const double mm = c.dpi / 25.4;
        const std::vector<double> t = mcdtest::DocTruth(page, 0);
        const mcdchain::Document &d = NearestTo(r, t[0], t[1]);
        EXPECT_NEAR((d.end_x - d.str_x) / mm, t[2] / mm, kSizeToleranceMm) << what;
        EXPECT_NEAR((d.end_y - d.str_y) / mm, t[3] / mm, kSizeToleranceMm) << what;
        EXPECT_NEAR(d.theta * 180 / M_PI, t[4] * 180 / M_PI, smalldocs::kAngleToleranceDeg) << what;
        EXPECT_LE(PaperPast(words, c.dpi, 0, d).frame, kTipsPastPx) << what;
      }
}
