#include <gtest/gtest.h>

#include <omp.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "multicrop/testing/MCDChainSupport.h"
#include "multicrop/MCDBoundaryInternal.h"
#include "multicrop/MCDDetect.h"
#include "multicrop/testing/MultiCropSupport.h"
#include "../blankpage/testing/BlankPageSupport.h"

namespace {

struct Page {
  pagegen::Page page;
  std::vector<uint8_t> gray;
};

Page MakePage(const std::vector<std::string> &words) {
  Page p;
  p.page = mcdtest::Generate("multicrop_page", words);
  p.gray = mcdtest::Gray(p.page);
  return p;
}

mcdchain::Options BedOptions(const std::string &bed, int dpi) {
  mcdchain::Options o;
  o.resolution = dpi;
  if (bed == "white") o.bed = {255, 20};
  if (bed == "gray") o.bed = {140, 0};
  return o;
}

// Each found document matched to the truth document with the nearest centre.
void ExpectMatchesTruth(const Page &p, const mcdchain::Result &r, int dpi, const std::string &what) {
  int truthCount = 0;
  while (p.page.truth.count("doc" + std::to_string(truthCount))) ++truthCount;
  ASSERT_EQ(r.code, 0) << what;
  ASSERT_EQ(int(r.docs.size()), truthCount) << what;
  for (const auto &d : r.docs) {
    const double c = std::cos(d.theta), s = std::sin(d.theta);
    const double fx = (d.str_x + d.end_x) / 2.0, fy = (d.str_y + d.end_y) / 2.0;
    const double cx = fx * c - fy * s, cy = fx * s + fy * c;  // crop-box centre on the page
    int best = -1;
    double bestDist = 1e18;
    for (int i = 0; i < truthCount; ++i) {
      const auto t = mcdtest::DocTruth(p.page, i);
      const double dist = std::hypot(t[0] - cx, t[1] - cy);
      if (dist < bestDist) bestDist = dist, best = i;
    }
    const auto t = mcdtest::DocTruth(p.page, best);
    const double mm = dpi / 25.4;
    if (getenv("MCD_SHOW"))
      printf("%s doc %d: angle err %.3f deg, w err %.2f mm, h err %.2f mm\n", what.c_str(), best,
             (d.theta - t[4]) * 180 / M_PI, (d.end_x - d.str_x - t[2]) / mm, (d.end_y - d.str_y - t[3]) / mm);
    // With several documents the edge partition keeps the sides of its label
    // fits (up to ~2 mm inside); at 100 dpi its angle search steps 0.001 rad,
    // on a test area the pipeline's 2x2 averaging scaler made.
    EXPECT_NEAR(d.theta * 180 / M_PI, t[4] * 180 / M_PI, 0.2) << what << " doc " << best;
    EXPECT_NEAR((d.end_x - d.str_x) / mm, t[2] / mm, 2.5) << what << " doc " << best;
    EXPECT_NEAR((d.end_y - d.str_y) / mm, t[3] / mm, 2.5) << what << " doc " << best;
    EXPECT_GE(d.min_x, 0);
    EXPECT_GE(d.min_y, 0);
    EXPECT_LT(d.max_x, p.page.image.width);
    EXPECT_LT(d.max_y, p.page.image.height);
  }
}

TEST(McdBoundary, GeneratedPagesEndToEnd) {
  struct Case {
    std::string bed;
    int dpi;
    std::vector<std::string> docs;
  };
  const std::vector<Case> cases = {
      {"black", 100, {"doc0=60,50,80,55,3"}},
      {"black", 200, {"doc0=60,50,80,55,-7", "doc1=170,120,60,90,12"}},
      {"black", 300, {"docs=4", "angle_max=15", "seed=21"}},
      {"black", 150, {"docs=8", "angle_max=15", "seed=4"}},
      {"black", 600, {"doc0=60,50,85.6,54,-15", "page_w=120", "page_h=100"}},
      {"black", 300, {"doc0=45,30,86,54,0", "doc1=200,150,54,86,5"}},
      {"black", 200, {"doc0=40,30,80,60,0", "doc1=150,120,70,50,2"}},  // first one touching the border
      {"gray", 300, {"doc0=60,50,80,55,4", "doc1=170,130,70,60,-9"}},
      {"gray", 200, {"doc0=60,50,80,55,-2"}},
  };
  for (const Case &c : cases) {
    // Later words win: a case may set its own page size.
    std::vector<std::string> words{"dpi=" + std::to_string(c.dpi), "page_w=250", "page_h=200", "bed=" + c.bed,
                                   "content=flat", "seed=5"};
    if (c.bed == "gray") words.push_back("bed_level=110");
    words.insert(words.end(), c.docs.begin(), c.docs.end());
    const Page p = MakePage(words);
    auto o = BedOptions(c.bed, c.dpi);
    if (c.bed == "gray") o.bed.backgroundColor = 110;
    const auto r = mcdchain::Detect(p.gray.data(), p.page.image.width, p.page.image.height, o);
    ExpectMatchesTruth(p, r, c.dpi, c.bed + " " + std::to_string(c.dpi) + " " + c.docs[0]);
  }
}


std::vector<std::string> Words(int dpi, const std::string &bed, std::vector<std::string> docs) {
  std::vector<std::string> w{"dpi=" + std::to_string(dpi), "page_w=200", "page_h=150", "bed=" + bed, "content=flat",
                             "seed=9"};
  w.insert(w.end(), docs.begin(), docs.end());
  return w;
}

TEST(McdBoundary, NoDocumentLeavesEveryListEmpty) {
  std::vector<uint8_t> erosion(60 * 40, 0), label(60 * 40, 0), raw(60 * 40, 10);
  mcdchain::Call c;
  c.raw = raw.data(), c.rawW = 60, c.rawH = 40, c.scale = raw.data(), c.scaleW = 60, c.scaleH = 40;
  for (bool white : {false, true}) {
    c.option = white ? 20 : 0;
    c.ni.InImage.BackgroundColor = white ? 255 : 0;
    mcdchain::Lists l;
    l.count = 7;
    EXPECT_EQ(c.Run(erosion.data(), 60, 40, label.data(), &l), 1);
    EXPECT_EQ(l.count, 0);
    EXPECT_TRUE(l.allEmpty());
    // Label image: 255 everywhere.
    EXPECT_EQ(std::count(label.begin(), label.end(), 255), long(label.size()));
  }
}

// Card halves (a 5 mm stripe and 36 mm of the rest, 85 mm high, 12 mm apart)
// are one card at 2 mm. With the merge off the stripe stays a document of its
// own until the 10 mm size filter drops it, so only the wide half is left.
TEST(McdBoundary, CardHalvesMerge) {
  const Page p = MakePage(Words(300, "black", {"doc0=40,50,5,85,0", "doc1=72.5,50,36,85,0"}));
  for (double between : {2.0, 0.0}) {
    auto o = BedOptions("black", 300);
    o.betweenMm = between;
    const auto r = mcdchain::Detect(p.gray.data(), p.page.image.width, p.page.image.height, o);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(int(r.docs.size()), 1) << between;
    const double mm = 300 / 25.4;
    EXPECT_NEAR((r.docs[0].end_x - r.docs[0].str_x) / mm, between == 0 ? 36 : 53, 2.5);
    EXPECT_NEAR((r.docs[0].end_y - r.docs[0].str_y) / mm, 85, 2.5);
  }
}

TEST(McdBoundary, SingleDocumentModeGivesTheUnion) {
  const Page p =
      MakePage(Words(100, "black", {"doc0=40,40,50,40,0", "doc1=130,40,50,40,0", "doc2=80,110,60,40,0"}));
  auto o = BedOptions("black", 100);
  o.singleDoc = 1;
  const auto r = mcdchain::Detect(p.gray.data(), p.page.image.width, p.page.image.height, o);
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.docs.size(), 1u);
  const double mm = 100 / 25.4;
  EXPECT_NEAR(r.docs[0].end_x - r.docs[0].str_x, 140 * mm, 2.5 * mm);
  EXPECT_NEAR(r.docs[0].end_y - r.docs[0].str_y, 110 * mm, 2.5 * mm);
}

// Adjustments beyond the page stop at the rotated page's extent.
TEST(McdBoundary, CropAdjustmentIsHeldInsideThePage) {
  const Page p = MakePage(Words(100, "black", {"doc0=100,75,80,55,4"}));
  auto o = BedOptions("black", 100);
  const auto plain = mcdchain::Detect(p.gray.data(), p.page.image.width, p.page.image.height, o);
  o.adjLeft = o.adjRight = o.adjTop = o.adjBottom = 100000;
  const auto r = mcdchain::Detect(p.gray.data(), p.page.image.width, p.page.image.height, o);
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.docs.size(), 1u);
  ASSERT_EQ(plain.docs.size(), 1u);
  const auto &d = r.docs[0];
  const double c = std::cos(d.theta), s = std::sin(d.theta), W = p.page.image.width, H = p.page.image.height;
  const int xs[4] = {0, int(W * c), int(W * c + H * s), int(H * s)};
  const int ys[4] = {0, int(-W * s), int(H * c - W * s), int(H * c)};
  EXPECT_EQ(d.str_x, *std::min_element(xs, xs + 4));
  EXPECT_EQ(d.end_x, *std::max_element(xs, xs + 4));
  EXPECT_EQ(d.str_y, *std::min_element(ys, ys + 4));
  EXPECT_EQ(d.end_y, *std::max_element(ys, ys + 4));
  // The box itself stays inside the page.
  EXPECT_GE(d.min_x, 0);
  EXPECT_LT(d.max_x, W);
  EXPECT_GE(d.min_y, 0);
  EXPECT_LT(d.max_y, H);
}

// A white-bed call on a 300-dpi page with the label of its layout as the closed mark image.
struct WhiteCall {
  Page p;
  std::vector<uint8_t> erosion, label;
  long lw = 0, lh = 0;
  mcdchain::Call c;
  explicit WhiteCall(const std::vector<std::string> &docs) {
    const auto words = Words(300, "white", docs);
    p = MakePage(words);
    const pagegen::Page lab = mcdtest::Generate("multicrop_label", words);
    lw = lab.image.width + 2, lh = lab.image.height + 2;
    erosion.assign(size_t(lw * lh), 0), label.assign(erosion.size(), 0);
    for (int y = 0; y < lab.image.height; ++y)
      for (int x = 0; x < lab.image.width; ++x)
        erosion[size_t((y + 1) * lw + x + 1)] = lab.image.row(y)[x] != 255 ? 255 : 0;
    c.ratioX = c.ratioY = 3;
    c.option = 20, c.resX = c.resY = 300;
    c.ni.InImage.BackgroundColor = 255;
    c.raw = p.gray.data(), c.rawW = p.page.image.width, c.rawH = p.page.image.height;
    c.level = 250, c.upper = 255, c.lower = 240;
  }
  int Run(mcdchain::Lists *l) { return c.Run(erosion.data(), int(lw), int(lh), label.data(), l); }
};

// The adjustments come in working pixels: a white-lid page scaled down from a
// fine scan moves its side by them as any other page does (the run turns the
// caller's page pixels into working ones, and back with the boxes).
TEST(McdBoundary, AdjustmentsAreWorkingPixelsOnAScaledWhiteLid) {
  const WhiteCall page({"doc0=100,75,80,55,0"});
  auto run = [&](int white, int adjLeft, mcdchain::Lists *l) {
    WhiteCall w = page;
    w.c.raw = w.p.gray.data();
    w.c.white = white, w.c.adjLeft = adjLeft;
    return w.Run(l);
  };
  for (const int white : {1, 0}) {
    // The same call unadjusted (with IsWhiteBackground 1 the partition measures at 600 dpi).
    mcdchain::Lists plain, moved;
    ASSERT_EQ(run(white, 0, &plain), 0);
    ASSERT_EQ(run(white, 5, &moved), 0);
    ASSERT_EQ(plain.count, 1);
    ASSERT_EQ(moved.count, 1);
    EXPECT_EQ(plain.str_x[0] - moved.str_x[0], 5) << white;
    EXPECT_EQ(plain.end_x[0], moved.end_x[0]) << white;
  }
}

// Drawn documents at 100 dpi on a black bed (label = page + frame).
struct Drawn {
  long w, h, lw, lh;
  std::vector<uint8_t> raw, erosion, label;
  mcdchain::Call c;
  Drawn(long w_, long h_) : w(w_), h(h_), lw(w_ + 2), lh(h_ + 2) {
    raw.assign(size_t(w * h), 10);
    erosion.assign(size_t(lw * lh), 0), label.assign(erosion.size(), 0);
    c.raw = raw.data(), c.rawW = w, c.rawH = h, c.scale = raw.data(), c.scaleW = w, c.scaleH = h;
    c.level = 10;
  }
  void Rect(long x0, long y0, long x1, long y1) {
    for (long y = y0; y <= y1; ++y)
      for (long x = x0; x <= x1; ++x) erosion[size_t((y + 1) * lw + x + 1)] = 255, raw[size_t(y * w + x)] = 230;
  }
  int Run(mcdchain::Lists *l) { return c.Run(erosion.data(), int(lw), int(lh), label.data(), l); }
};

// Dark objects in the 7 mm border strip go; one pixel above 40 on a middle line keeps them.
TEST(McdBoundary, BorderStripObjects) {
  for (int gray : {40, 41}) {
    Drawn d(200, 150);
    d.Rect(3, 40, 18, 119);  // 16 x 80 at the left border, bright on the raw page
    std::vector<uint8_t> scale(d.raw.size(), 10);
    for (long y = 40; y < 120; ++y)
      for (long x = 3; x < 19; ++x) scale[size_t(y * d.w + x)] = 40;
    // Label rows 41..120: the middle row 80 is page row 79.
    if (gray == 41) scale[size_t(79 * d.w + 5)] = 41;
    d.c.scale = scale.data();
    // Adjustments make the strip object big enough for the size filter;
    // single-document mode lets its short boundary pass the tracing.
    d.c.adjLeft = d.c.adjRight = d.c.adjTop = d.c.adjBottom = 40;
    d.c.singleDoc = 1;
    mcdchain::Lists l;
    EXPECT_EQ(d.Run(&l), gray == 40 ? 1 : 0) << gray;
    EXPECT_EQ(l.count, gray == 40 ? 0 : 1);
  }
}

// ID-card mode on a dark bed: a speck of 26 x 26 or less goes only when some
// box has card proportions. Specks pass the tracing in single-document mode,
// where they would widen the union.
TEST(McdBoundary, IdCardSpecks) {
  for (bool card : {true, false}) {
    Drawn d(500, 400);
    if (card)
      d.Rect(60, 60, 396, 271);  // 85.6 x 54 mm at 100 dpi
    else
      d.Rect(60, 60, 209, 159);
    d.Rect(440, 340, 465, 365);  // 26 x 26 steps across
    d.c.option = 20, d.c.singleDoc = 1;
    mcdchain::Lists l;
    ASSERT_EQ(d.Run(&l), 0) << card;
    ASSERT_EQ(l.count, 1);
    if (card) {
      EXPECT_NEAR(l.end_x[0] - l.str_x[0], 337, 6);
      EXPECT_NEAR(l.end_y[0] - l.str_y[0], 212, 6);
      EXPECT_LT(l.max_x[0], 420) << "the speck is gone";
    } else {
      EXPECT_GE(l.max_x[0], 440) << "the union reaches the speck";
    }
  }
}

// A crop box of exactly 10 mm (39 px at 100 dpi, truncated) is dropped; 40 px stays.
TEST(McdBoundary, TenMillimetreFilter) {
  for (int width : {39, 40}) {
    Drawn d(200, 330);
    d.Rect(50, 50, 50 + width - 1, 279);  // tall enough for the minimum boundary length
    mcdchain::Lists l;
    EXPECT_EQ(d.Run(&l), width == 39 ? 1 : 0) << width;
    if (l.count == 1) {
      EXPECT_EQ(l.end_x[0] - l.str_x[0], width);
    }
  }
}

// The merge distance is the setting less 1.1 mm from 1.1 mm on: 3.0 acts as
// 1.9 mm (7 px at 100 dpi), 4.0 as 2.9 mm (11 px); the documents lie 9 px apart.
TEST(McdBoundary, MergeDistance) {
  for (double between : {0.0, 1.0, 3.0, 4.0}) {
    Drawn d(500, 300);
    d.Rect(50, 80, 249, 179), d.Rect(259, 80, 418, 179);
    d.c.betweenMm = between;
    mcdchain::Lists l;
    ASSERT_EQ(d.Run(&l), 0);
    if (between == 0) {
      ASSERT_EQ(l.count, 2);
      EXPECT_EQ(l.str_x[1] - l.end_x[0], 9) << "the measured gap";
    }
    EXPECT_EQ(l.count, between == 4.0 ? 1 : 2) << between;
  }
}

// Every allocation of a run failing in turn: result 2, no list left behind.
// Lists of a few documents held in vectors, seen through McdLists.
struct SmallLists {
  std::vector<int> max_x, max_y, min_x, min_y, color, str_x, str_y, end_x, end_y;
  std::vector<double> theta, slope, intercept, point_x, point_y;
  int *p[9];
  double *d[5];
  McdLists l;
  // Boxes {x0, y0, x1, y1}; crop boxes the same, labels 1, 2, ...; corners and
  // lines numbered by document.
  explicit SmallLists(const std::vector<std::array<int, 4>> &boxes) {
    const int n = int(boxes.size());
    for (int i = 0; i < n; ++i) {
      min_x.push_back(boxes[i][0]), min_y.push_back(boxes[i][1]), max_x.push_back(boxes[i][2]),
          max_y.push_back(boxes[i][3]);
      color.push_back(i + 1), theta.push_back(0.01 * i);
      for (int k = 0; k < 4; ++k)
        point_x.push_back(10 * i + k), point_y.push_back(10 * i + k), slope.push_back(i), intercept.push_back(i);
    }
    str_x = min_x, str_y = min_y, end_x = max_x, end_y = max_y;
    std::vector<int> *ints[9] = {&max_x, &max_y, &min_x, &min_y, &color, &str_x, &str_y, &end_x, &end_y};
    std::vector<double> *dbl[5] = {&theta, &slope, &intercept, &point_x, &point_y};
    for (int k = 0; k < 9; ++k) p[k] = ints[k]->data();
    for (int k = 0; k < 5; ++k) d[k] = dbl[k]->data();
    l = McdLists{&p[0], &p[1], &p[2], &p[3], &p[4], &d[0], &d[1], &d[2], &d[3], &d[4], &p[5], &p[6], &p[7], &p[8]};
    l.n = n;
  }
  std::vector<int> labels() const { return std::vector<int>(color.begin(), color.begin() + l.n); }
  // Documents left, by the theta each was given (0.01 x its first index).
  std::vector<int> docs() const {
    std::vector<int> v;
    for (int i = 0; i < l.n; ++i) v.push_back(int(std::lround(theta[size_t(i)] * 100)));
    return v;
  }
};

// Containment of label boxes before the edge partition, one pixel of slack:
// the inner box goes, of equal boxes the later.
TEST(McdBoundary, FirstContainmentPass) {
  const struct {
    std::vector<std::array<int, 4>> boxes;
    std::vector<int> labels;
  } rows[] = {
      {{{10, 10, 50, 50}, {10, 10, 50, 50}}, {1}},                       // equal: the later goes
      {{{10, 10, 50, 50}, {9, 11, 51, 49}}, {1}},                        // equal within a pixel
      {{{10, 10, 50, 50}, {8, 10, 50, 50}}, {2}},                        // two pixels wider: the earlier inside
      {{{10, 10, 50, 50}, {8, 12, 50, 50}}, {1, 2}},                     // overlapping, neither inside
      {{{20, 20, 30, 30}, {10, 10, 50, 50}}, {2}},                       // the earlier inside the later
      {{{10, 10, 50, 50}, {20, 20, 30, 30}, {60, 10, 90, 50}}, {1, 3}},  // a hole
      {{{0, 0, 10, 10}, {5, 20, 15, 30}}, {1, 2}},
  };
  for (const auto &r : rows) {
    SmallLists s(r.boxes);
    mcdDropContainedBoxes(s.l);
    EXPECT_EQ(s.labels(), r.labels);
    // The boxes moved with their labels.
    for (int i = 0; i < s.l.n; ++i) EXPECT_EQ(s.min_x[size_t(i)], r.boxes[size_t(s.color[size_t(i)] - 1)][0]);
  }
}

// A document the edge partition could not measure (crop box -1000/-10000) is
// gone from every list that moves with documents; lines keep their order.
TEST(McdBoundary, FailedMeasurementIsRemoved) {
  SmallLists s({{10, 10, 50, 50}, {60, 10, 90, 50}, {10, 60, 50, 90}});
  s.str_x[1] = s.str_y[1] = -1000;
  s.end_x[1] = s.end_y[1] = -10000;
  s.end_y[2] = s.str_y[2] - 1;  // end above start: failed too
  mcdDropFailedDocs(s.l);
  EXPECT_EQ(s.docs(), std::vector<int>({0}));
  SmallLists t({{10, 10, 50, 50}, {60, 10, 90, 50}, {10, 60, 50, 90}});
  t.str_x[0] = -1000, t.end_x[0] = -10000;
  mcdDropFailedDocs(t.l);
  ASSERT_EQ(t.docs(), std::vector<int>({1, 2}));
  EXPECT_EQ(std::vector<int>(t.str_x.begin(), t.str_x.begin() + 2), std::vector<int>({60, 10}));
  EXPECT_EQ(std::vector<int>(t.max_y.begin(), t.max_y.begin() + 2), std::vector<int>({50, 90}));
  EXPECT_EQ(t.point_x[0], 10);  // corners of document 1 now first
  EXPECT_EQ(t.point_y[7], 23);
  EXPECT_EQ(t.slope[0], 0);  // lines stay where the edge partition wrote them
  // An empty box (start equal to end) is not a failure.
  SmallLists u({{10, 10, 10, 10}});
  mcdDropFailedDocs(u.l);
  EXPECT_EQ(u.l.n, 1);
}

// The second pass works on crop boxes and moves whole documents.
TEST(McdBoundary, SecondContainmentPass) {
  SmallLists s({{100, 100, 200, 200}, {0, 0, 300, 300}, {400, 0, 500, 100}, {401, 1, 499, 101}});
  // Label boxes say nothing here: only crop boxes count.
  std::fill(s.min_x.begin(), s.min_x.end(), 0), std::fill(s.max_x.begin(), s.max_x.end(), 1000);
  mcdDropContainedCropBoxes(s.l);
  EXPECT_EQ(s.docs(), std::vector<int>({1, 2}));
  EXPECT_EQ(s.point_x[0], 10);
}

TEST(McdBoundary, AllocationFailures) {
  const Page p = MakePage(Words(100, "black", {"doc0=35,30,40,25,2", "doc1=75,60,40,25,-3", "page_w=110", "page_h=90"}));
  auto o = BedOptions("black", 100);
  const auto good = mcdchain::Detect(p.gray.data(), p.page.image.width, p.page.image.height, o);
  ASSERT_EQ(good.code, 0);
  ASSERT_EQ(good.docs.size(), 2u);
  // The chain's own allocations come before the call's; count them all.
  bptest::Hooks::install();
  mcdchain::Detect(p.gray.data(), p.page.image.width, p.page.image.height, o);
  const int total = bptest::Hooks::allocations;
  bptest::Hooks::remove();
  int failedInCall = 0;
  for (int k = 1; k <= total; ++k) {
    bptest::Hooks::install();
    bptest::Hooks::failAt = k;
    const auto r = mcdchain::Detect(p.gray.data(), p.page.image.width, p.page.image.height, o);
    bptest::Hooks::remove();
    if (r.code == -1) continue;  // the scaler's allocation
    EXPECT_EQ(r.code, 2) << "allocation " << k;
    EXPECT_TRUE(r.docs.empty());
    ++failedInCall;
  }
  EXPECT_GE(failedInCall, 15);  // contour buffer, five box lists, nine result lists
}

TEST(McdBoundary, QuietAndIndependentOfTheThreadCount) {
  const Page p = MakePage(Words(200, "black", {"docs=3", "angle_max=15"}));
  const auto o = BedOptions("black", 200);
  std::vector<mcdchain::Result> results;
  const int before = omp_get_max_threads();
  fflush(stdout);
  const int saved = dup(1);
  FILE *tmp = tmpfile();
  ASSERT_NE(tmp, nullptr);
  dup2(fileno(tmp), 1);
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    results.push_back(mcdchain::Detect(p.gray.data(), p.page.image.width, p.page.image.height, o));
  }
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  omp_set_num_threads(before);
  EXPECT_EQ(ftell(tmp), 0L) << "standard output written";
  fclose(tmp);
  ASSERT_EQ(results[0].code, 0);
  ASSERT_EQ(results[0].docs.size(), results[1].docs.size());
  for (size_t i = 0; i < results[0].docs.size(); ++i) {
    const auto &a = results[0].docs[i], &b = results[1].docs[i];
    EXPECT_EQ(std::vector<int>({a.str_x, a.str_y, a.end_x, a.end_y, a.min_x, a.min_y, a.max_x, a.max_y}),
              std::vector<int>({b.str_x, b.str_y, b.end_x, b.end_y, b.min_x, b.min_y, b.max_x, b.max_y}));
    EXPECT_EQ(a.theta, b.theta);
  }
}

}  // namespace
