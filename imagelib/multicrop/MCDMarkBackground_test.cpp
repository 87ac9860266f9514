#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <vector>

#include "multicrop/MCDDetect.h"
#include "multicrop/testing/MultiCropSupport.h"

namespace {

struct Marked {
  int result = -9, level = -7, upper = -7, lower = -7;
  std::vector<uint8_t> mark;
};

// The marking of gray (w x h) on a bed reported as `bed`; the lid model the
// run hands it, or none (the test area measures its own).
Marked MarkGray(const std::vector<uint8_t> &gray, int w, int h, int bed, int markMode = 0, uint8_t fill = 0,
                const MCDLidModel *lid = nullptr) {
  Marked m;
  m.mark.assign(size_t(w + 2) * (h + 2), fill);
  NIDATA ni = mcdtest::Record(bed);
  MCDMarkLevels levels{m.level, m.upper, m.lower};
  m.result = MCDMarkBackground(gray.data(), w, h, m.mark.data(), markMode, &ni, &levels, lid);
  m.level = levels.threshold, m.upper = levels.upper, m.lower = levels.lower;
  return m;
}

uint8_t At(const Marked &m, int w, int x, int y) { return m.mark[size_t(y + 1) * (w + 2) + x + 1]; }

// Share of image pixels where the mark and the document mask disagree.
double Mismatch(const Marked &m, const pagegen::Page &label) {
  const int w = label.image.width, h = label.image.height;
  long bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bad += (At(m, w, x, y) == 255) != (label.image.row(y)[x] != 255);
  return double(bad) / (double(w) * h);
}

}  // namespace

// Gray beds are dark only between 80 and 130, so the pages keep their bed there.
TEST(McdMark, GeneratedPagesFollowTheBedAndTheDocuments) {
  const std::string kBorderedPhoto = "doc0=105,110,152.4,101.6,2,borderless", kCardBelow = "doc1=110,240,85.6,54,-3,card";
  struct Case {
    const char *bed;
    int seed;
    bool color;
    int level;                      // -1: the generator's choice
    std::vector<std::string> docs;  // empty: the generator's three
    double mismatch = 0.01;         // the share of pixels the mark may get wrong
  } cases[] = {{"black", 1, false, -1, {}}, {"black", 2, true, -1, {}}, {"black", 5, false, 30, {}},
               {"black", 7, false, 28, {}}, {"gray", 3, false, 105, {}}, {"gray", 4, true, 125, {}},
               // A dark card (80) beside a pale page on a gray lid (128): the
               // darkest peak is the card's, not the lid's.
               {"gray", 6, false, 128, {"doc0=80,65,125,88,-2,text,228", "doc1=160,250,85.6,54,-6,card"}},
               // A photo's 3 mm black border (12) round its picture, beside a
               // card, on the dark bed: the edges' dark side is the border's,
               // the bed is what the glass's edges show (the border, at the
               // bed's level, is left unmarked: 3 % of the page).
               {"black", 8, true, 28, {kBorderedPhoto, "doc0_band=12,12,14,3,all", kCardBelow}, 0.03},
               {"black", 9, false, 28, {kBorderedPhoto, "doc0_band=12,12,14,3,all", kCardBelow}, 0.03},
               // Two white pages over all but a millimetre of the glass's
               // edges: the edge band shows paper, no bed to lift the level to.
               {"black", 10, false, 28, {"doc0=76,148.5,150,295,0,text", "doc1=184,148.5,62,295,0,text"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bed + std::string(" seed ") + std::to_string(c.seed));
    std::vector<std::string> words{"bed=" + std::string(c.bed), "dpi=100", "content=text",
                                   "seed=" + std::to_string(c.seed), c.color ? "color=1" : "color=0"};
    if (c.docs.empty()) words.push_back("docs=3");
    words.insert(words.end(), c.docs.begin(), c.docs.end());
    if (!c.docs.empty()) words.insert(words.end(), {"page_w=216", "page_h=297"});
    if (c.level >= 0) words.push_back("bed_level=" + std::to_string(c.level));
    const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
    const pagegen::Page label = mcdtest::Generate("multicrop_label", words);
    ASSERT_GT(page.image.width, 0);
    ASSERT_GE(std::stoi(page.truth.at("docs")), 2);
    const int w = page.image.width, h = page.image.height, bed = std::stoi(page.truth.at("bed_level"));
    const bool gray = std::string(c.bed) == "gray";
    const Marked m = MarkGray(mcdtest::Gray(page), w, h, gray ? bed : 0);
    ASSERT_EQ(m.result, 0);
    if (gray) {
      EXPECT_LE(m.lower, bed);
      EXPECT_GE(m.upper, bed);
    } else {
      // The level sits above the bed's noise (the bed's level +-3): the
      // histogram peak below the sampled base plus 15, or the base plus 6.
      EXPECT_GT(m.level, bed + 3);
      EXPECT_LE(m.level, bed + 25);
      EXPECT_EQ(m.upper, -7);
      EXPECT_EQ(m.lower, -7);
    }
    EXPECT_LE(Mismatch(m, label), c.mismatch);
  }
}

TEST(McdMark, EdgeCases) {
  // A black bed of 20 with a bright square: every pass takes 21 samples of 20
  // and divides by 20, so the base is 21 and the level the bed peak + 15.
  {
    const int w = 100, h = 100;
    std::vector<uint8_t> g(w * h, 20);
    for (int y = 30; y < 70; ++y)
      for (int x = 30; x < 70; ++x) g[y * w + x] = 200;
    const Marked m = MarkGray(g, w, h, 0);
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(m.level, 35);
    EXPECT_EQ(m.upper, -7);  // untouched on a black bed
    EXPECT_EQ(m.lower, -7);
    EXPECT_EQ(At(m, w, 50, 50), 255);
    EXPECT_EQ(At(m, w, 30, 30), 0);  // a corner of the square is a lone-mark corner
    EXPECT_EQ(At(m, w, 31, 30), 255);
    EXPECT_EQ(At(m, w, 10, 10), 0);
  }
  // No edges, more than 2000 pixels at 0: base 5, the level 6 above it.
  {
    const int w = 60, h = 60;
    std::vector<uint8_t> g(w * h, 0);
    const Marked m = MarkGray(g, w, h, 0);
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(m.level, 11);
  }
  // No peak above 2000 among bins 1..69: 1, the mark image untouched.
  {
    const int w = 60, h = 60;
    std::vector<uint8_t> g(w * h, 200);
    const Marked m = MarkGray(g, w, h, 0, 0, 77);
    EXPECT_EQ(m.result, 1);
    EXPECT_EQ(m.level, -7);
    for (uint8_t v : m.mark) ASSERT_EQ(v, 77);
  }
  // Images narrower or lower than 12 give passes without pairs.
  {
    for (auto wh : {std::pair<int, int>{11, 11}, {11, 400}, {400, 11}, {1, 1}}) {
      std::vector<uint8_t> g(size_t(wh.first) * wh.second);
      for (size_t i = 0; i < g.size(); ++i) g[i] = (i % 3) ? 10 : 220;
      const Marked m = MarkGray(g, wh.first, wh.second, 0);
      EXPECT_TRUE(m.result == 0 || m.result == 1);
    }
  }
}

// A photo's black border (12) round a dark picture on a noisy gray lid
// (128 +-10): no edge has its dark side where a gray lid lies, and the
// border's histogram peak, sharper than the lid's, is no lid; the lid is
// what the glass's edges show, and the border is marked as document.
// Measured on the test area itself, as the run's model measures the working page.
namespace {

// A noisy gray lid (128 +-10) with a photo's black border (12) round a dark
// picture (60) over 50..550 x 100..500 of 600 x 600: no edge with a dark side.
std::vector<uint8_t> BorderedPhotoOnGrayLid(int w, int h) {
  std::vector<uint8_t> g(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g[y * w + x] = uint8_t(128 + (x * 7 + y * 13) % 21 - 10);
  for (int y = 100; y < 500; ++y)
    for (int x = 50; x < 550; ++x) {
      const bool border = y < 150 || y >= 450 || x < 100 || x >= 500;
      g[y * w + x] = border ? 12 : 60;
    }
  return g;
}

}  // namespace

TEST(McdMark, AGrayLidWithoutEdgesIsWhatTheGlassEdgesShow) {
  const int w = 600, h = 600;
  const std::vector<uint8_t> g = BorderedPhotoOnGrayLid(w, h);
  const Marked m = MarkGray(g, w, h, 128);
  ASSERT_EQ(m.result, 0);
  EXPECT_LE(m.lower, 118);
  EXPECT_GE(m.upper, 138);
  EXPECT_EQ(At(m, w, 20, 20), 0);      // the lid
  EXPECT_EQ(At(m, w, 300, 300), 255);  // the picture
  EXPECT_EQ(At(m, w, 75, 300), 255);   // the border
}

// The run hands the marking its lid model: on a gray lid without edges the
// model's level is the lid's, not the test area's own band (a model found at
// another level is kept where no histogram peak lies near it); a model that
// found nothing leaves the histogram to choose (the border's dark peak, which
// marks the lid as document). A model found is the lid's level also where a
// darker card's peak outnumbers the lid's.
TEST(McdMark, AGrayLidWithoutEdgesReadsTheModelHandedIn) {
  const int w = 600, h = 600;
  const std::vector<uint8_t> photo = BorderedPhotoOnGrayLid(w, h);
  // A large dark gray card (100 +-2) over 50..550 x 100..500 of a smooth
  // gray lid (128 +-2), its edge a ramp over 4 pixels (no edge step): its
  // peak outnumbers the lid's.
  std::vector<uint8_t> card(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int inside = std::min({x - 50, 549 - x, y - 100, 499 - y});
      const int level = inside < 0 ? 128 : 100 + std::max(0, 4 - inside) * 7;
      card[size_t(y) * w + x] = uint8_t(level + (x * 7 + y * 13) % 5 - 2);
    }
  const auto model = [](bool found, int level) {
    return MCDLidModel{.found = found,
                       .source = found ? MCDLidSource::EdgeBand : MCDLidSource::Report,
                       .level = level,
                       .shownLevel = level,
                       .rgb = {uint8_t(level), uint8_t(level), uint8_t(level)}};
  };
  const struct {
    const char *what;
    const std::vector<uint8_t> &page;
    MCDLidModel lid;
    int threshold;  // -1: not checked
    int lidMark, docMark;  // at 20, 20 (the lid) and 75, 300 (the border); -1: not checked
  } cases[] = {
      {"found at the band's level", photo, model(true, 128), -1, 0, 255},
      // No peak near 160: the marking keeps the model's level, and the glass
      // at 128 lies off it.
      {"found at another level: the model's", photo, model(true, 160), 160, 255, 255},
      {"not found: the histogram's dark peak", photo, model(false, 128), -1, 255, 0},
      {"found, a darker card outnumbering the lid", card, model(true, 128), -1, 0, 255},
  };
  for (const auto &c : cases) {
    const Marked m = MarkGray(c.page, w, h, 128, 0, 0, &c.lid);
    ASSERT_EQ(m.result, 0) << c.what;
    if (c.threshold >= 0) {
      EXPECT_EQ(m.level, c.threshold) << c.what;
    }
    EXPECT_EQ(At(m, w, 20, 20), c.lidMark) << c.what;
    if (c.docMark >= 0) {
      EXPECT_EQ(At(m, w, 75, 300), c.docMark) << c.what;
    }
  }
}

TEST(McdMark, LoneMarksAreCleared) {
  struct Case {
    int size;      // square of size x size bright pixels at (30, 30)
    int expected;  // marked pixels left
  } cases[] = {{1, 0}, {2, 0}, {3, 5}, {4, 12}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    const int w = 60, h = 60;
    std::vector<uint8_t> g(w * h, 10);
    for (int y = 30; y < 30 + c.size; ++y)
      for (int x = 30; x < 30 + c.size; ++x) g[y * w + x] = 200;
    const Marked m = MarkGray(g, w, h, 0);
    ASSERT_EQ(m.result, 0);
    int left = 0;
    for (uint8_t v : m.mark) left += v == 255;
    EXPECT_EQ(left, c.expected);
  }
}

TEST(McdMark, ResultsDoNotDependOnTheThreadCount) {
  const pagegen::Page page =
      mcdtest::Generate("multicrop_page", {"bed=black", "dpi=150", "docs=3", "content=text", "seed=8"});
  const int w = page.image.width, h = page.image.height;
  const std::vector<uint8_t> g = mcdtest::Gray(page);
  omp_set_num_threads(1);
  const Marked one = MarkGray(g, w, h, 0);
  omp_set_num_threads(4);
  const Marked four = MarkGray(g, w, h, 0);
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(one.result, 0);
  EXPECT_EQ(one.level, four.level);
  EXPECT_EQ(one.mark, four.mark);
}
