// Nothing on the glass is left outside every frame: a pale passport data page
// on a white lid, found first by its face photo and code lines only, comes
// back whole with the margin; a sheet with a narrow tab keeps its tab at every angle the crop
// accepts, on a white lid and a dark bed, one frame a page or several. From
// the drawn truth: every pixel of a document lies inside one frame, and the
// frame is the document's size (with the margins of a paper the lid hides)
// within 1.5 mm at its angle within 0.15 degree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "multicrop/MCDHiddenPaper.h"
#include "multicrop/MCDPipeline.h"
#include "testing/MultiCropSupport.h"

namespace {
namespace glasscover {

constexpr double kSizeMm = 1.5;     // a frame's side against the document's
constexpr double kAngleDeg = 0.15;  // a frame's angle against the document's
// A frame holds whole pixels inside its sides, and the lid shows through a
// paper's rim pixels: the paper's very edge may lie this far beyond it (no
// ink lies so near the edge).
constexpr double kRimMm = 0.5;

// Every drawn document has a frame of its own that holds all of it, at its
// size and angle; marginMm[i] (none past its end) on every side of document
// i, whose paper's edge the lid hides.
void ExpectEveryDocumentFramed(const std::vector<std::string> &words, int dpi, int reportedLid,
                               const std::string &what, const std::vector<double> &marginMm = {}) {
  const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
  mcdtest::SizesResult r(page, dpi, reportedLid);
  ASSERT_EQ(r.rc, 0) << what;
  const int n = mcdtest::TruthCount(page);
  ASSERT_EQ(r.count, n) << what;
  const double mm = dpi / 25.4;
  for (int i = 0; i < n; ++i) {
    const std::vector<double> t = mcdtest::DocTruth(page, i);
    double off = 0;
    const int k = mcdtest::Nearest(r, page, i, &off);
    ASSERT_GE(k, 0) << what;
    const double margin = size_t(i) < marginMm.size() ? 2 * marginMm[size_t(i)] : 0;
    EXPECT_LE(mcdtest::FarthestOutside(words, dpi, i, r, k) / mm, kRimMm) << what << " doc " << i;
    EXPECT_NEAR(double(r.angles[k]), t[4] * 180 / M_PI, kAngleDeg) << what << " doc " << i;
    EXPECT_NEAR(double(r.widths[k]) / mm, t[2] / mm + margin, kSizeMm) << what << " doc " << i;
    EXPECT_NEAR(double(r.heights[k]) / mm, t[3] / mm + margin, kSizeMm) << what << " doc " << i;
  }
}

std::vector<std::string> Page(int dpi, const std::string &bed, const std::vector<std::string> &keys) {
  std::vector<std::string> w{"dpi=" + std::to_string(dpi), "page_w=170", "page_h=170", "bed=" + bed, "seed=3"};
  w.insert(w.end(), keys.begin(), keys.end());
  return w;
}

// A tabbed sheet 3.5 x 5.5 in (its tab of 0.35 in along 40-55 % of its right
// side counted in the width), turned deg, at the middle of the page.
std::string TabbedSheet(double deg) { return "doc0=85,85,88.9,139.7," + std::to_string(deg) + ",tab"; }

// The white lid shows a divider of coloured card (white paper is not found
// there); the dark bed a light one.
struct Lid {
  const char *bed;
  std::vector<std::string> keys;  // levels of the lid and the sheet
  int reported;                   // the lid's level the run is told
};
const Lid kWhiteLid{"white", {"bed_level=242", "paper=120"}, 255};
const Lid kDarkBed{"black", {"bed_level=20", "paper=225"}, 0};

// One frame a page, as the flatbed backend crops: crop word 0x21, a deskewed
// cut-out filled with the lid's level.
constexpr int kOneFrameOption = 0;
constexpr uint8_t kOneFrameCrop = 0x21;

}  // namespace glasscover
}  // namespace

// A pale data page (paper 14 levels under the lid, a guilloche, a face photo,
// text and two code lines) is marked by its photo and code lines only; the
// glass around those frames shows the rest of the page, and the frame grows
// to the page and, its faint edge no edge the crop sees, the margin past it.
// Beside a dark photo, each keeps a frame of its own.
TEST(MultiCropGlassCover, PalePassportPageComesBackWhole) {
  struct Case {
    int dpi;
    std::vector<std::string> docs;
  };
  const Case cases[] = {
      {150, {"doc0=85,70,125,88,-2,passport"}},
      {300, {"doc0=85,70,125,88,-2,passport"}},
      {150, {"doc0=85,60,125,88,-2,passport", "doc1=85,135,80,50,4,darkphoto"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> keys{"bed_level=242", "paper=228", "ink=60"};
    keys.insert(keys.end(), c.docs.begin(), c.docs.end());
    glasscover::ExpectEveryDocumentFramed(glasscover::Page(c.dpi, "white", keys), c.dpi, 255,
                                          std::to_string(c.dpi) + " dpi, " + std::to_string(c.docs.size()) + " docs",
                                          {kMCDContentMarginMm});
  }
}

// Several frames a page (the sizes-and-angles run): the tabbed sheet's frame
// holds its tab from -15 to 15 degrees on both lids.
TEST(MultiCropGlassCover, TabStaysWithItsSheetSeveralFrames) {
  struct Case {
    const glasscover::Lid *lid;
    int dpi;
    double deg;
  };
  std::vector<Case> cases;
  for (const glasscover::Lid *lid : {&glasscover::kWhiteLid, &glasscover::kDarkBed}) {
    for (double deg : {-15.0, -10.0, -5.0, 0.0, 5.0, 10.0, 15.0}) cases.push_back({lid, 150, deg});
    cases.push_back({lid, 300, 12.0});
  }
  for (const Case &c : cases) {
    std::vector<std::string> keys = c.lid->keys;
    keys.push_back(glasscover::TabbedSheet(c.deg));
    glasscover::ExpectEveryDocumentFramed(glasscover::Page(c.dpi, c.lid->bed, keys), c.dpi, c.lid->reported,
                                          std::string(c.lid->bed) + " " + std::to_string(c.dpi) + " dpi at " +
                                              std::to_string(c.deg));
  }
}

// One frame a page: the deskewed cut-out is the sheet's size with its tab,
// at its angle, and holds all of the sheet's pixels.
TEST(MultiCropGlassCover, TabStaysWithItsSheetOneFrame) {
  const int dpi = 150;
  const double mm = dpi / 25.4;
  for (const glasscover::Lid *lid : {&glasscover::kWhiteLid, &glasscover::kDarkBed}) {
    const bool white = lid == &glasscover::kWhiteLid;
    const uint8_t fill = white ? 242 : 20;
    for (double deg : {-15.0, -10.0, 0.0, 10.0, 15.0}) {
      std::vector<std::string> keys = lid->keys;
      keys.push_back(glasscover::TabbedSheet(deg));
      const std::vector<std::string> words = glasscover::Page(dpi, lid->bed, keys);
      const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
      const std::string what = std::string(lid->bed) + " at " + std::to_string(deg);
      const mcdtest::SizesResult r(page, dpi, lid->reported, glasscover::kOneFrameOption, glasscover::kOneFrameCrop,
                                   fill);
      ASSERT_EQ(r.rc, 0) << what;
      ASSERT_EQ(r.count, 1) << what;
      const std::vector<double> t = mcdtest::DocTruth(page, 0);
      EXPECT_NEAR(double(r.angles[0]), deg, glasscover::kAngleDeg) << what;
      EXPECT_NEAR(double(r.widths[0]) / mm, t[2] / mm, glasscover::kSizeMm) << what;
      EXPECT_NEAR(double(r.heights[0]) / mm, t[3] / mm, glasscover::kSizeMm) << what;
      // The sheet's pixels: those nearer its level than the lid's. All of its
      // drawn area but a rim of partly covered pixels is in the cut-out.
      const int sheet = white ? 120 : 225, mid = (sheet + fill) / 2;
      uint64_t in = 0;
      const uint64_t pixels = r.widths[0] * r.heights[0];
      for (uint64_t p = 0; p < pixels; ++p) in += white ? r.images[0][p] < mid : r.images[0][p] > mid;
      const double tabMm = 8.89, bodyW = t[2] / mm - tabMm, h = t[3] / mm;
      const double area = (bodyW * h + tabMm * 0.15 * h) * mm * mm, rim = 2 * (t[2] + t[3]);
      EXPECT_GE(double(in), area - rim) << what;
    }
  }
}
