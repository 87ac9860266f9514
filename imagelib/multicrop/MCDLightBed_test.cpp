// Flatbed multi-crop on a white lid, called the way the angle-detection export
// calls it (option 20, 2 mm margins, 12.7 mm merge distance, several
// documents, bed colour 255): dark photos and plastic cards are found and
// handed out with their page-axis boxes. The light-bed road ends each
// partition with angle 0 and the translated label box, so no skew comes back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/PMMemory.h"
#include "multicrop/MCDPipeline.h"
#include "testing/MultiCropSupport.h"

namespace {
namespace lightbed {

// One option-20 run on a generated page, with the export's arguments.
struct Run {
  int rc = -1, count = 0, index = 0;
  uint8_t **images = nullptr;
  uint64_t *widths = nullptr, *heights = nullptr;
  float *angles = nullptr;
  int64_t *xs = nullptr, *ys = nullptr;
  uint64_t pageW = 0, pageH = 0;

  Run(const pagegen::Page &page, int dpi) {
    const auto &img = page.image;
    std::vector<uint8_t> pixels(img.data.begin(), img.data.end());
    const int mode = img.channels == 3 ? 4 : 2;
    NIDATA ni = mcdtest::Record(255);
    ni.InImage.ScanMode = uint8_t(mode);
    ni.OutImage.OutMode = uint16_t(mode);
    ni.InImage.XRes = ni.InImage.YRes = uint16_t(dpi);
    ni.OutImage.AutoCrop = 0x80;
    pageW = uint64_t(img.width), pageH = uint64_t(img.height);
    MultiCropDeskewArgs run = mcdtest::SizesRun(pageW, pageH, pixels.data(), mode, dpi, 255, &ni, &images, &widths,
                                                &heights, &count, &angles, &xs, &ys);
    rc = MultiCropDeskew(&run);
  }
  ~Run() {
    MCDFreeImageArray(&images, count);
    MCDFreeSizeArray(&widths);
    MCDFreeSizeArray(&heights);
    MCDFreeAngleArray(&angles);
    MCDFreePointArray(&xs);
    MCDFreePointArray(&ys);
  }
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;
};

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

int TruthCount(const pagegen::Page &p) {
  int n = 0;
  while (p.truth.count("doc" + std::to_string(n))) ++n;
  return n;
}

// The result whose box lies nearest to truth box b (sum of the four side distances).
int Nearest(const Run &r, const std::vector<double> &b, double *off) {
  int best = -1;
  *off = 1e18;
  for (int k = 0; k < r.count; ++k) {
    const double x0 = double(r.xs[k]), y0 = double(r.ys[k]);
    const double x1 = x0 + double(r.widths[k]), y1 = y0 + double(r.heights[k]);
    const double d = std::fabs(x0 - b[0]) + std::fabs(y0 - b[1]) + std::fabs(x1 - b[2]) + std::fabs(y1 - b[3]);
    if (d < *off) *off = d, best = k;
  }
  return best;
}

std::vector<std::string> PageWords(int dpi, const std::vector<std::string> &docs, bool color = false) {
  std::vector<std::string> w{"dpi=" + std::to_string(dpi), "page_w=250", "page_h=200", "bed=white", "bed_level=243",
                             "seed=5", color ? "color=1" : "color=0"};
  w.insert(w.end(), docs.begin(), docs.end());
  return w;
}

}  // namespace lightbed
}  // namespace

TEST(MultiCropLightBed, DarkDocumentsComeBackWithTheirBoxesAndNoAngle) {
  struct Case {
    int dpi;
    bool color;
    std::vector<std::string> docs;
  };
  // Three documents in an L (each one widens the extent of those found before
  // it), or in a row; angles from -11 to 9 degrees.
  const std::vector<Case> cases = {
      {150, false, {"doc0=60,50,80,60,-11,darkphoto", "doc1=180,60,85.6,54,5,card", "doc2=70,150,90,60,9,darkphoto"}},
      {200, false, {"doc0=60,50,80,60,-11,darkphoto", "doc1=180,60,85.6,54,5,card", "doc2=70,150,90,60,9,darkphoto"}},
      {300, false, {"doc0=60,50,80,60,-11,darkphoto", "doc1=180,60,85.6,54,5,card", "doc2=70,150,90,60,9,darkphoto"}},
      {150, true, {"doc0=50,60,85.6,54,-7,card", "doc1=130,100,54,85.6,2,card", "doc2=205,140,70,50,-4,darkphoto"}},
      {200, false, {"doc0=50,100,85.6,54,9,card", "doc1=135,100,70,90,-2,darkphoto", "doc2=213,120,54,85.6,-9,card"}},
      {300, true, {"doc0=60,50,100,70,3,darkphoto", "doc1=185,60,85.6,54,-11,card", "doc2=90,155,85.6,54,0,card"}},
  };
  for (const Case &c : cases) {
    const pagegen::Page page = mcdtest::Generate("multicrop_page", lightbed::PageWords(c.dpi, c.docs, c.color));
    const std::string what = std::to_string(c.dpi) + " dpi " + c.docs[0];
    lightbed::Run r(page, c.dpi);
    ASSERT_EQ(r.rc, 0) << what;
    const int n = lightbed::TruthCount(page);
    ASSERT_EQ(r.count, n) << what;
    ASSERT_TRUE(r.widths && r.heights && r.xs && r.ys && r.angles) << what;
    // One label pixel is dpi / 100 page pixels; the box is the label box
    // translated, within two label pixels of the drawn shape. An axis-parallel
    // document gets no angle in the partition and keeps its box sharpened on the
    // page, where the lid (243) lies above the level band (90..130) and so counts
    // as document at the first line: each side lies one millimetre further out.
    const double ratio = c.dpi / 100.0;
    const int mm = int(c.dpi * 0.03937007874015748);
    for (int i = 0; i < n; ++i) {
      auto b = lightbed::TruthBox(page, i);
      if (mcdtest::DocTruth(page, i)[4] == 0) b[0] -= mm, b[1] -= mm, b[2] += mm, b[3] += mm;
      double off = 0;
      const int k = lightbed::Nearest(r, b, &off);
      ASSERT_GE(k, 0) << what;
      const double x0 = double(r.xs[k]), y0 = double(r.ys[k]);
      const double x1 = x0 + double(r.widths[k]), y1 = y0 + double(r.heights[k]);
      if (getenv("MCD_SHOW"))
        printf("%s doc %d: dx0 %.1f dy0 %.1f dx1 %.1f dy1 %.1f (ratio %.1f)\n", what.c_str(), i, x0 - b[0], y0 - b[1],
               x1 - b[2], y1 - b[3], ratio);
      EXPECT_EQ(r.angles[k], 0.0f) << what << " doc " << i;
      EXPECT_NEAR(x0, b[0], 2 * ratio) << what << " doc " << i;
      EXPECT_NEAR(y0, b[1], 2 * ratio) << what << " doc " << i;
      EXPECT_NEAR(x1, b[2], 2 * ratio) << what << " doc " << i;
      EXPECT_NEAR(y1, b[3], 2 * ratio) << what << " doc " << i;
    }
  }
}

// What the light-bed road cannot hand out, each by its own rule.
TEST(MultiCropLightBed, DocumentsTheLightBedRoadDoesNotSeparate) {
  struct Case {
    const char *what;
    std::vector<std::string> docs;
    int found;       // documents handed out
    int lost;        // truth document with no box of its own (-1: none)
    int mergedWith;  // truth document whose box swallowed the lost one (-1: none)
    bool wholePage;  // the page itself comes back
  };
  const Case cases[] = {
      // A trace is accepted only when it reaches outside the box of the traces
      // accepted before it: the fourth of a 2 x 2 layout lies inside the first three.
      {"2 x 2",
       {"doc0=60,50,80,60,-11,darkphoto", "doc1=180,60,85.6,54,5,card", "doc2=70,150,90,60,9,darkphoto",
        "doc3=180,150,85.6,54,-3,card"},
       3, 3, -1, false},
      // Every angle is 0, so two neighbours with tops and bottoms within 4 mm
      // and less than 11.6 mm apart pass the same-document merge whatever their skew.
      {"aligned neighbours", {"doc0=60,100,85.6,54,5,card", "doc1=155,100,85.6,54,-5,card"}, 1, 1, 0, false},
      // Marks are test-area pixels below 110: a card of level 100 is found, one of
      // level 120 leaves no mark and the page comes back whole.
      {"card at 100", {"doc0=60,60,85.6,54,4,card", "card_level=100"}, 1, -1, -1, false},
      {"light card", {"doc0=60,60,85.6,54,4,card", "card_level=120"}, 1, 0, -1, true},
  };
  for (const Case &c : cases) {
    const pagegen::Page page = mcdtest::Generate("multicrop_page", lightbed::PageWords(200, c.docs));
    lightbed::Run r(page, 200);
    ASSERT_EQ(r.rc, 0) << c.what;
    ASSERT_EQ(r.count, c.found) << c.what;
    const int n = lightbed::TruthCount(page);
    for (int i = 0; i < n; ++i) {
      const auto b = lightbed::TruthBox(page, i);
      double off = 0;
      const int k = lightbed::Nearest(r, b, &off);
      ASSERT_GE(k, 0) << c.what;
      if (i != c.lost && i != c.mergedWith) {
        EXPECT_LT(off, 8 * 2.0) << c.what << " doc " << i;
        continue;
      }
      EXPECT_GT(off, 8 * 2.0) << c.what << " doc " << i;
      if (i == c.mergedWith) {
        // One box spans both documents.
        const auto o = lightbed::TruthBox(page, c.lost);
        EXPECT_NEAR(double(r.xs[k]), std::min(b[0], o[0]), 4.0) << c.what;
        EXPECT_NEAR(double(r.xs[k] + int64_t(r.widths[k])), std::max(b[2], o[2]), 4.0) << c.what;
      }
    }
    if (c.wholePage) {
      // The no-document exit: the page itself, no angle, corner 0.
      EXPECT_EQ(r.widths[0], r.pageW) << c.what;
      EXPECT_EQ(r.heights[0], r.pageH) << c.what;
      EXPECT_EQ(r.xs[0], 0) << c.what;
      EXPECT_EQ(r.ys[0], 0) << c.what;
      EXPECT_EQ(r.angles[0], 0.0f) << c.what;
    }
  }
}

// A caller's cut at a handed-out box, checked pixel by pixel against the drawn
// documents: it holds the document but for a sliver at the start sides, and
// the document reaches every side of the cut.
TEST(MultiCropLightBed, CutAtTheBoxHoldsTheDrawnDocument) {
  const int dpi = 200;
  const std::vector<std::string> docs = {"doc0=60,50,80,60,-11,darkphoto", "doc1=180,60,85.6,54,5,card",
                                         "doc2=70,150,90,60,9,darkphoto"};
  const std::vector<std::string> words = lightbed::PageWords(dpi, docs);
  const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
  lightbed::Run r(page, dpi);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.count, 3);
  const long slack = 2 * dpi / 100;  // two label pixels
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> w = words;
    w.push_back("label_dpi=" + std::to_string(dpi));
    w.push_back("only=" + std::to_string(i));
    const pagegen::Page label = mcdtest::Generate("multicrop_label", w);
    ASSERT_EQ(label.image.width, page.image.width);
    double off = 0;
    const int k = lightbed::Nearest(r, lightbed::TruthBox(page, i), &off);
    ASSERT_GE(k, 0);
    const long x0 = long(r.xs[k]), y0 = long(r.ys[k]);
    const long x1 = x0 + long(r.widths[k]), y1 = y0 + long(r.heights[k]);
    long inside = 0, outside = 0;
    long top = y1, bottom = y0 - 1, left = x1, right = x0 - 1;  // document extent within the cut
    for (long y = 0; y < label.image.height; ++y)
      for (long x = 0; x < label.image.width; ++x) {
        if (label.image.row(int(y))[x] != uint8_t(i + 1)) continue;
        if (x < x0 || x >= x1 || y < y0 || y >= y1) {
          ++outside;
          continue;
        }
        ++inside;
        top = std::min(top, y), bottom = std::max(bottom, y), left = std::min(left, x), right = std::max(right, x);
      }
    if (getenv("MCD_SHOW"))
      printf("doc %d: %ld in, %ld out; sides %ld %ld %ld %ld\n", i, inside, outside, left - x0, top - y0, x1 - 1 - right,
             y1 - 1 - bottom);
    EXPECT_LT(outside * 1000, inside) << "doc " << i;
    EXPECT_LE(left - x0, slack) << "doc " << i;
    EXPECT_LE(top - y0, slack) << "doc " << i;
    EXPECT_LE(x1 - 1 - right, slack) << "doc " << i;
    EXPECT_LE(y1 - 1 - bottom, slack) << "doc " << i;
  }
}
