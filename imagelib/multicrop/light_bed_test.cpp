// Flatbed multi-crop on a white lid, called the way the angle-detection export
// calls it (option 20, 2 mm margins, 12.7 mm merge distance, several
// documents, bed colour 255): dark photos and plastic cards are found and
// handed out with their measured angle and the box of their side lines
// (top-left corner, size); a straight one with angle 0 and its page-axis box.
// White paper found by its print alone keeps a margin around that print.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/PMMemory.h"
#include "multicrop/MCDPipeline.h"
#include "testing/DrawnGlass.h"
#include "testing/MultiCropSupport.h"

namespace {
namespace lightbed {

// Page-axis box of truth document i (x0, y0, x1, y1; page pixels, continuous).
std::vector<double> TruthBox(const pagegen::Page &p, int i) {
  std::vector<double> v;
  const std::string s = p.truth.at("doc" + std::to_string(i) + "_box");
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find(',', pos);
    if (end == std::string::npos) end = s.size();
    v.push_back(std::stod(s.substr(pos, end - pos)));
    pos = end + 1;
  }
  return v;
}

// A handed-out box: its top-left corner (the origin), its size and angle.
// Frame coordinates of page point (x, y) against it: u along the top side,
// v down the left side.
struct Box {
  double x, y, w, h, c, s;
  Box(const mcdtest::SizesResult &r, int k)
      : x(double(r.xs[k])), y(double(r.ys[k])), w(double(r.widths[k])), h(double(r.heights[k])),
        c(std::cos(double(r.angles[k]) * M_PI / 180)), s(std::sin(double(r.angles[k]) * M_PI / 180)) {}
  double u(double px, double py) const { return (px - x) * c + (py - y) * s; }
  double v(double px, double py) const { return -(px - x) * s + (py - y) * c; }
  double centreX() const { return x + w / 2 * c - h / 2 * s; }
  double centreY() const { return y + w / 2 * s + h / 2 * c; }
};

std::vector<std::string> PageWords(int dpi, const std::vector<std::string> &docs, bool color = false) {
  std::vector<std::string> w{"dpi=" + std::to_string(dpi), "page_w=250", "page_h=200", "bed=white", "bed_level=243",
                             "seed=5", color ? "color=1" : "color=0"};
  w.insert(w.end(), docs.begin(), docs.end());
  return w;
}

}  // namespace lightbed
}  // namespace

// Documents against the lid on the light-bed road: every separate one is handed
// out, marked to its light parts; aligned neighbours still merge.
TEST(MultiCropLightBed, SeparateDocumentsAgainstTheLid) {
  struct Case {
    const char *what;
    std::vector<std::string> docs;
    int found;       // documents handed out
    int lost;        // truth document with no box of its own (-1: none)
    int mergedWith;  // truth document whose box swallowed the lost one (-1: none)
  };
  const Case cases[] = {
      // The fourth of a 2 x 2 layout, and a card in the bay between two photos,
      // lie inside the extent of the documents traced before them.
      {"2 x 2",
       {"doc0=60,50,80,60,-11,darkphoto", "doc1=180,60,85.6,54,5,card", "doc2=70,150,90,60,9,darkphoto",
        "doc3=180,150,85.6,54,-3,card"},
       4, -1, -1},
      {"card in the bay",
       {"doc0=55,55,80,60,4,darkphoto", "doc1=195,55,80,60,-3,darkphoto", "doc2=125,120,85.6,54,6,card"}, 3, -1, -1},
      // A card whose rounded corner lies on the right side of a photo: the
      // marking joins them into one area.
      {"photo and card touching", {"doc0=70,100,90,60,2,darkphoto", "doc1=162.4,113.8,85.6,54,-20,card"}, 2, -1, -1},
      // Side by side, edges within 0.5 mm of each other over 14 to 19 mm: one
      // wide area whose outline turns in at both ends of the junction.
      {"photo and card side by side", {"doc0=70,100,90,60,0,darkphoto", "doc1=158.19,92,85.6,54,1.5,card"}, 2, -1, -1},
      {"card above card", {"doc0=80,60,85.6,54,-1,card", "doc1=100,114.83,85.6,54,1,card"}, 2, -1, -1},
      // Two neighbours at one angle (within 1.26 degrees) with tops and bottoms
      // within 4 mm and less than 11.6 mm apart pass the same-document merge;
      // turned apart they stay two.
      {"aligned neighbours", {"doc0=60,100,85.6,54,0,card", "doc1=155,100,85.6,54,0,card"}, 1, 1, 0},
      {"aligned neighbours turned apart", {"doc0=60,100,85.6,54,5,card", "doc1=155,100,85.6,54,-5,card"}, 2, -1, -1},
      // Marks are test-area pixels more than 40 below the lid: cards of level
      // 100, 120 and 190 are found.
      {"card at 100", {"doc0=60,60,85.6,54,4,card", "card_level=100"}, 1, -1, -1},
      {"card at 120", {"doc0=60,60,85.6,54,4,card", "card_level=120"}, 1, -1, -1},
      {"card at 190", {"doc0=60,60,85.6,54,4,card", "card_level=190"}, 1, -1, -1},
  };
  for (const Case &c : cases) {
    const pagegen::Page page = mcdtest::Generate("multicrop_page", lightbed::PageWords(200, c.docs));
    mcdtest::SizesResult r(page, 200, 255);
    ASSERT_EQ(r.rc, 0) << c.what;
    ASSERT_EQ(r.count, c.found) << c.what;
    const int n = mcdtest::TruthCount(page);
    const double mm = 200 / 25.4;
    for (int i = 0; i < n; ++i) {
      double off = 0;
      const int k = mcdtest::Nearest(r, page, i, &off);
      ASSERT_GE(k, 0) << c.what;
      if (i != c.lost && i != c.mergedWith) {
        EXPECT_LT(off, 2 * mm) << c.what << " doc " << i;
        continue;
      }
      EXPECT_GT(off, 2 * mm) << c.what << " doc " << i;
      if (i == c.mergedWith) {
        // One box spans both documents.
        const auto b = lightbed::TruthBox(page, i), o = lightbed::TruthBox(page, c.lost);
        EXPECT_NEAR(double(r.xs[k]), std::min(b[0], o[0]), 4.0 * mm) << c.what;
        EXPECT_NEAR(double(r.xs[k] + int64_t(r.widths[k])), std::max(b[2], o[2]), 4.0 * mm) << c.what;
      }
    }
  }
}

// A caller's cut along a handed-out box (turned by its angle), checked pixel by
// pixel against the drawn documents: no document pixel lies more than 1.5 mm
// outside the cut, and the document reaches every side of it.
TEST(MultiCropLightBed, CutAtTheBoxHoldsTheDrawnDocument) {
  const int dpi = 200;
  const std::vector<std::string> docs = {"doc0=60,50,80,60,-11,darkphoto", "doc1=180,60,85.6,54,5,card",
                                         "doc2=70,150,90,60,9,darkphoto"};
  const std::vector<std::string> words = lightbed::PageWords(dpi, docs);
  const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
  mcdtest::SizesResult r(page, dpi, 255);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.count, 3);
  const double slack = 2 * dpi / 100;  // two label pixels
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> w = words;
    w.push_back("label_dpi=" + std::to_string(dpi));
    w.push_back("only=" + std::to_string(i));
    const pagegen::Page label = mcdtest::Generate("multicrop_label", w);
    ASSERT_EQ(label.image.width, page.image.width);
    double off = 0;
    const int k = mcdtest::Nearest(r, page, i, &off);
    ASSERT_GE(k, 0);
    const lightbed::Box box(r, k);
    long inside = 0, outside = 0;
    double beyond = 0;                                        // farthest document pixel outside the cut
    double top = box.h, bottom = 0, left = box.w, right = 0;  // document extent within the cut
    for (long y = 0; y < label.image.height; ++y)
      for (long x = 0; x < label.image.width; ++x) {
        if (label.image.row(int(y))[x] != uint8_t(i + 1)) continue;
        const double u = box.u(x + 0.5, y + 0.5), v = box.v(x + 0.5, y + 0.5);
        if (u < 0 || u >= box.w || v < 0 || v >= box.h) {
          ++outside;
          beyond = std::max({beyond, -u, u - box.w, -v, v - box.h});
          continue;
        }
        ++inside;
        top = std::min(top, v), bottom = std::max(bottom, v), left = std::min(left, u), right = std::max(right, u);
      }
    if (getenv("MCD_SHOW"))
      printf("doc %d: %ld in, %ld out (up to %.1f px); sides %.1f %.1f %.1f %.1f\n", i, inside, outside, beyond, left,
             top, box.w - right, box.h - bottom);
    EXPECT_LT(outside * 20, inside) << "doc " << i;
    EXPECT_LE(beyond, 1.5 * dpi / 25.4) << "doc " << i;
    EXPECT_LE(left, slack) << "doc " << i;
    EXPECT_LE(top, slack) << "doc " << i;
    EXPECT_LE(box.w - right, slack) << "doc " << i;
    EXPECT_LE(box.h - bottom, slack) << "doc " << i;
  }
}

// Turned documents on a white lid come back with their measured angle and the
// box of their side lines: angle within 0.05 degree, every corner of the
// handed-out box within 1.5 mm of the drawn one. Receipts are drawn as long
// slips of dark paper (light paper leaves no mark on a white lid).
TEST(MultiCropLightBed, TurnedDocumentsKeepTheirAngle) {
  struct Case {
    int dpi;
    bool color;
    std::vector<std::string> words;  // documents and page keys
  };
  const double boxMm = 1.5;  // corner tolerance
  const std::vector<Case> cases = {
      {150, false, {"doc0=60,50,80,60,-11,darkphoto", "doc1=180,60,85.6,54,5,card", "doc2=70,150,90,60,9,darkphoto"}},
      {200, false, {"doc0=60,50,80,60,-11,darkphoto", "doc1=180,60,85.6,54,5,card", "doc2=70,150,90,60,9,darkphoto"}},
      {300, true, {"doc0=60,50,80,60,-11,darkphoto", "doc1=180,60,85.6,54,5,card", "doc2=70,150,90,60,9,darkphoto"}},
      {200, true, {"doc0=60,55,100,70,1,darkphoto", "doc1=185,60,85.6,54,-1,card", "doc2=75,150,85.6,54,-15,card"}},
      {150, false, {"doc0=65,60,102,76,15,darkphoto", "doc1=185,60,54,85.6,-3,card", "doc2=180,155,85.6,54,3,card"}},
      {300, false, {"doc0=60,60,90,60,-7,darkphoto", "doc1=185,65,54,85.6,12,card", "doc2=75,150,85.6,54,-2,card"}},
      {200, false, {"doc0=55,100,80,190,2,flat", "doc1=150,100,58,170,-6,flat", "paper=70", "page_h=220"}},
      {300, true, {"doc0=75,115,80,180,-13,flat", "doc1=185,100,80,60,8,darkphoto", "paper=70", "page_h=230"}},
      // Straight documents keep angle 0 and the box sharpened on the page.
      // Here a corner point of each turned document lies on its right side,
      // 18 and 21 pixels inside its top side.
      {300, true, {"doc0=60,50,100,70,3,darkphoto", "doc1=185,60,85.6,54,-11,card", "doc2=90,155,85.6,54,0,card"}},
      {150, true, {"doc0=50,60,85.6,54,-7,card", "doc1=130,100,54,85.6,2,card", "doc2=205,140,70,50,0,darkphoto"}},
  };
  for (const Case &c : cases) {
    const pagegen::Page page = mcdtest::Generate("multicrop_page", lightbed::PageWords(c.dpi, c.words, c.color));
    const std::string what = std::to_string(c.dpi) + " dpi " + c.words[0];
    mcdtest::SizesResult r(page, c.dpi, 255);
    ASSERT_EQ(r.rc, 0) << what;
    const int n = mcdtest::TruthCount(page);
    ASSERT_EQ(r.count, n) << what;
    const double mm = c.dpi / 25.4;
    for (int i = 0; i < n; ++i) {
      const std::vector<double> t = mcdtest::DocTruth(page, i);
      double off = 0;
      const int k = mcdtest::Nearest(r, page, i, &off);
      ASSERT_GE(k, 0) << what;
      const double deg = t[4] * 180 / M_PI;
      const double worst = mcdtest::WorstCornerMm(r, k, t, c.dpi);
      const double a = double(r.angles[k]) * M_PI / 180, rc = std::cos(a), rs = std::sin(a);
      const double w = double(r.widths[k]), h = double(r.heights[k]);
      if (getenv("MCD_SHOW")) {
        const double fx = double(r.xs[k]) * rc + double(r.ys[k]) * rs, fy = -double(r.xs[k]) * rs + double(r.ys[k]) * rc;
        printf("%s doc %d: angle %.3f (truth %.3f) worst corner %.2f mm sides %.2f %.2f %.2f %.2f\n", what.c_str(), i,
               double(r.angles[k]), deg, worst, (fx - t[5]) / mm, (fy - t[6]) / mm, (fx + w - t[7]) / mm,
               (fy + h - t[8]) / mm);
      }
      EXPECT_NEAR(r.angles[k], deg, 0.05) << what << " doc " << i;
      EXPECT_LE(worst, boxMm) << what << " doc " << i;
    }
  }
}

// A paper as light as the lid shows no edge, and the marking finds it by its
// print alone: a note of dense text and a receipt's code, their print reaching
// within 1.5 mm of the paper's edge, come back with their print and 3 mm on
// every side (at least 2.5 mm past the outermost ink: the glass check reads
// print in cells of half a millimetre). A dark and a gray card beside them,
// whose edges show, keep their frames on their edges.
TEST(MultiCropLightBed, PaperTheLidHidesKeepsAMarginOnEverySide) {
  using drawnglass::Sheet;
  constexpr int kLid = 242, kWhite = 246, kInk = 40;
  constexpr double kLeastMarginMm = 2.5, kSizeMm = 1.5;
  double codeW = 0;
  const std::vector<drawnglass::InkBox> code = drawnglass::Bars(86, 1.5, 20, 12, &codeW);
  // Lines 3 mm apart: the marking's closing joins them into one document.
  const Sheet note{.cx = 80,
                   .cy = 70,
                   .w = 60,
                   .h = 45,
                   .deg = 4,
                   .paper = kWhite,
                   .ink = drawnglass::Glyphs(1.5, 1.5, 58.5, 43.5, 3)};
  const Sheet receipt{.cx = 80, .cy = 150, .w = codeW + 3, .h = 33.5, .deg = -3, .paper = kWhite, .ink = code};
  const Sheet darkCard{.cx = 160, .cy = 230, .w = 85.6, .h = 54, .deg = 3, .paper = 80, .ink = {}};
  const Sheet grayCard{.cx = 60,
                       .cy = 240,
                       .w = 85.6,
                       .h = 54,
                       .deg = -5,
                       .paper = 190,
                       .ink = drawnglass::Glyphs(4, 4, 81.6, 50, 4.5)};
  struct Case {
    int dpi;
    std::vector<Sheet> sheets;
    std::vector<bool> hidden;  // each sheet's edge hidden by the lid
  };
  const Case cases[] = {
      {150, {note, darkCard}, {true, false}},
      {300, {note, grayCard}, {true, false}},
      {150, {receipt, darkCard, grayCard}, {true, false, false}},
      {300, {receipt}, {true}},
  };
  for (const Case &c : cases) {
    const drawnglass::Glass glass = drawnglass::Draw(216, 297, c.dpi, kLid, 3, kInk, c.sheets);
    const mcdtest::SizesResult r(glass.page, c.dpi, 255);
    const std::string what = std::to_string(c.dpi) + " dpi, " + std::to_string(c.sheets.size()) + " sheets";
    ASSERT_EQ(r.rc, 0) << what;
    ASSERT_EQ(r.count, int(c.sheets.size())) << what;
    const double mm = c.dpi / 25.4;
    for (size_t i = 0; i < c.sheets.size(); ++i) {
      const int k = drawnglass::NearestFrame(glass, c.sheets[i], r);
      ASSERT_GE(k, 0) << what;
      if (!c.hidden[i]) {
        EXPECT_NEAR(double(r.widths[k]) / mm, c.sheets[i].w, kSizeMm) << what << " sheet " << i;
        EXPECT_NEAR(double(r.heights[k]) / mm, c.sheets[i].h, kSizeMm) << what << " sheet " << i;
        continue;
      }
      const drawnglass::InkMargins in = drawnglass::MarginsOf(glass, int(i), r, k);
      EXPECT_GE(in.left, kLeastMarginMm) << what << " sheet " << i << ": left";
      EXPECT_GE(in.top, kLeastMarginMm) << what << " sheet " << i << ": top";
      EXPECT_GE(in.right, kLeastMarginMm) << what << " sheet " << i << ": right";
      EXPECT_GE(in.bottom, kLeastMarginMm) << what << " sheet " << i << ": bottom";
    }
  }
}
