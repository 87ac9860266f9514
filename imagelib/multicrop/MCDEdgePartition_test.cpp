#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "multicrop/MCDDetect.h"
#include "multicrop/MCDEdgeInternal.h"
#include "multicrop/testing/MultiCropSupport.h"

namespace {

// Per-document arrays of one call (document 0).
struct Result {
  int ret = 0;
  int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  int str_x = 0, str_y = 0, end_x = 0, end_y = 0;
  double theta = 0;
  double px[4] = {}, py[4] = {}, slope[4] = {}, intercept[4] = {};
};

struct Call {
  std::vector<uint8_t> label, raw;
  long lw = 0, lh = 0, rw = 0, rh = 0;
  double ratio = 1, left = 0, up = 0, right = 0, down = 0;
  int option = 0, resolution = 100, color = 1;
  uint8_t backgroundIn = 0, docMode = 0;
  int markMode = 0, level = 10, idCard = 0, bedColor = 0, upper = 0, lower = 0, minContour = 0;

  // Box of the label pixels that are not 255.
  void BoxFromLabel(Result *r) const {
    r->min_x = r->min_y = 1 << 30, r->max_x = r->max_y = -1;
    for (long y = 0; y < lh; ++y)
      for (long x = 0; x < lw; ++x)
        if (label[y * lw + x] != 255)
          r->min_x = std::min(r->min_x, int(x)), r->max_x = std::max(r->max_x, int(x)),
          r->min_y = std::min(r->min_y, int(y)), r->max_y = std::max(r->max_y, int(y));
  }
  Result Run(Result r) const {
    r.ret = MCDDetectEdgePartition(MCDEdgeRequest{
        .labels = {.image = label.data(), .width = lw, .height = lh, .area_color = &color},
        .area = {.ScaleRatio_X = ratio,
                 .ScaleRatio_Y = ratio,
                 .left_reduce = left,
                 .up_reduce = up,
                 .right_reduce = right,
                 .down_reduce = down},
        .raw = {.image = raw.data(),
                .width = rw,
                .height = rh,
                .resolution_X = uint16_t(resolution),
                .resolution_Y = uint16_t(resolution)},
        .serial_num = 0,
        .box = {.max_x = &r.max_x, .max_y = &r.max_y, .min_x = &r.min_x, .min_y = &r.min_y},
        .crop = {.str_x = &r.str_x, .str_y = &r.str_y, .end_x = &r.end_x, .end_y = &r.end_y},
        .shape =
            {.theta_final = &r.theta, .point_x = r.px, .point_y = r.py, .slope = r.slope, .intercept = r.intercept},
        .run = {.option = option,
                .background_in = backgroundIn,
                .flag_doc_mode = docMode,
                .IsIDCard = idCard,
                .flag_min_contour = minContour},
        .marking = {.mark_mode = markMode,
                    .background_level = level,
                    .backgroundColor = bedColor,
                    .Diff_gradient_upper = upper,
                    .Diff_gradient = lower}});
    return r;
  }
  Result Run() const {
    Result r;
    BoxFromLabel(&r);
    return Run(r);
  }
};

// A single generated document: label image at 100 dpi, raw page at 100 x ratio dpi.
Call Generated(const std::string &doc, int ratio, const std::string &bed = "black", int bedLevel = 10) {
  const std::vector<std::string> words{"doc0=" + doc, "dpi=" + std::to_string(100 * ratio), "page_w=100",
                                       "page_h=80", "bed=" + bed, "bed_level=" + std::to_string(bedLevel),
                                       "content=flat", "seed=3"};
  const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
  const pagegen::Page label = mcdtest::Generate("multicrop_label", words);
  Call c;
  c.raw = mcdtest::Gray(page);
  c.rw = page.image.width, c.rh = page.image.height;
  c.label = label.image.data;
  c.lw = label.image.width, c.lh = label.image.height;
  c.ratio = ratio;
  c.resolution = 100 * ratio;
  c.level = bedLevel;
  return c;
}

}  // namespace

TEST(McdEdgePartition, GeneratedDocumentsGiveAngleCornersAndCropBox) {
  for (int ratio : {1, 3, 6}) {
    for (double deg : {-10.0, -4.0, -1.0, 0.0, 3.0, 7.0, 10.0}) {
      if (ratio == 6 && deg != 0 && deg != 7) continue;  // a few whole 600-dpi pages
      char doc[64];
      std::snprintf(doc, sizeof doc, "50,40,80,55,%g", deg);
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << " angle " << deg);
      const std::vector<std::string> words{"doc0=" + std::string(doc), "dpi=" + std::to_string(100 * ratio)};
      const Call c = Generated(doc, ratio);
      const Result r = c.Run();
      ASSERT_EQ(r.ret, 0);
      const double mm = 100 * ratio / 25.4;
      const double truthAngle = deg * M_PI / 180;
      // This is the partition without its last phase: the angle comes from
      // the 100-dpi label fits (their stairs bias a side by up to ~0.003 rad,
      // and below 1 degree they may give no angle at all) and each side goes
      // through its innermost edge point, up to ~2 mm inside. The raw-image
      // angle search and side refinement of the last phase tighten both.
      EXPECT_NEAR(r.theta, truthAngle, 0.004);
      const double sizeTol = 2;
      EXPECT_NEAR(r.end_x - r.str_x, 80 * mm, sizeTol * mm);
      EXPECT_NEAR(r.end_y - r.str_y, 55 * mm, sizeTol * mm);
      // Truth corners; the partition numbers its corners from the sides it
      // fitted, so each corner is matched to the nearest true one.
      const double cx = 50 * mm, cy = 40 * mm, hw = 40 * mm, hh = 27.5 * mm;
      const double us[4] = {-hw, hw, hw, -hw}, vs[4] = {-hh, -hh, hh, hh};
      for (int k = 0; k < 4; ++k) {
        double best = 1e9;
        for (int t = 0; t < 4; ++t) {
          const double tx = cx + us[t] * std::cos(truthAngle) - vs[t] * std::sin(truthAngle);
          const double ty = cy + us[t] * std::sin(truthAngle) + vs[t] * std::cos(truthAngle);
          best = std::min(best, std::hypot(r.px[k] - tx, r.py[k] - ty));
        }
        EXPECT_LE(best, 1.5 * mm) << "corner " << k;
      }
      if (getenv("MCD_SHOW"))
        printf("ratio %d deg %g theta err %f w %d h %d\n", ratio, deg, r.theta - truthAngle, r.end_x - r.str_x,
               r.end_y - r.str_y);
    }
  }
}

namespace {

// Label and raw images of the same size (ratio 1) with filled rectangles.
struct PartitionDrawn {
  Call c;
  PartitionDrawn(long w, long h, int bed = 10) {
    c.lw = c.rw = w, c.lh = c.rh = h;
    c.label.assign(w * h, 255);
    c.raw.assign(w * h, uint8_t(bed));
    c.level = bed;
  }
  void Rect(int x0, int y0, int x1, int y1, uint8_t label = 1, uint8_t paper = 230) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) c.label[y * c.lw + x] = label, c.raw[y * c.rw + x] = paper;
  }
  MCDEdgeRequest Args(Result *r) const {
    MCDEdgeRequest a{};
    a.labels.image = c.label.data(), a.labels.width = c.lw, a.labels.height = c.lh;
    a.box.max_x = &r->max_x, a.box.max_y = &r->max_y, a.box.min_x = &r->min_x, a.box.min_y = &r->min_y;
    a.area.ScaleRatio_X = a.area.ScaleRatio_Y = c.ratio;
    a.area.left_reduce = c.left, a.area.up_reduce = c.up, a.area.right_reduce = c.right, a.area.down_reduce = c.down;
    a.labels.area_color = &c.color;
    a.shape.theta_final = &r->theta, a.shape.point_x = r->px, a.shape.point_y = r->py;
    a.crop.str_x = &r->str_x, a.crop.str_y = &r->str_y, a.crop.end_x = &r->end_x, a.crop.end_y = &r->end_y;
    a.shape.slope = r->slope, a.shape.intercept = r->intercept;
    a.run.option = c.option;
    a.raw.resolution_X = a.raw.resolution_Y = uint16_t(c.resolution);
    a.raw.image = c.raw.data(), a.raw.width = c.rw, a.raw.height = c.rh;
    a.run.background_in = c.backgroundIn, a.run.flag_doc_mode = c.docMode;
    a.marking.mark_mode = c.markMode, a.marking.background_level = c.level, a.run.IsIDCard = c.idCard;
    a.marking.backgroundColor = c.bedColor;
    return a;
  }
};

}  // namespace

// A single document on a black bed (document mode 2): the last phase measures
// angle and sides on the raw page.
TEST(McdEdgePartition, BlackBedRefinementOfASingleDocument) {
  for (int ratio : {1, 3, 6}) {
    for (double deg : {-10.0, -1.0, 0.0, 3.0, 7.0}) {
      if (ratio == 6 && deg != 0 && deg != 7) continue;
      char doc[64];
      std::snprintf(doc, sizeof doc, "50,40,80,55,%g", deg);
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << " angle " << deg);
      Call c = Generated(doc, ratio);
      c.docMode = 2;
      const Result r = c.Run();
      ASSERT_EQ(r.ret, 0);
      const double mm = 100 * ratio / 25.4;
      EXPECT_NEAR(r.theta, deg * M_PI / 180, 0.002);
      EXPECT_NEAR(r.end_x - r.str_x, 80 * mm, 1 * mm);
      EXPECT_NEAR(r.end_y - r.str_y, 55 * mm, 1 * mm);
      // The corners are the box turned back into the page.
      const double cx = 50 * mm, cy = 40 * mm;
      EXPECT_NEAR(0.25 * (r.px[0] + r.px[1] + r.px[2] + r.px[3]), cx, 1 * mm);
      EXPECT_NEAR(0.25 * (r.py[0] + r.py[1] + r.py[2] + r.py[3]), cy, 1 * mm);
    }
  }
}

// The same on a gray bed: the points are sampled against the background band.
TEST(McdEdgePartition, GrayBedRefinementOfASingleDocument) {
  for (double deg : {-6.0, 0.0, 4.0}) {
    char doc[64];
    std::snprintf(doc, sizeof doc, "50,40,80,55,%g", deg);
    SCOPED_TRACE(testing::Message() << "angle " << deg);
    Call c = Generated(doc, 3, "gray", 110);
    c.docMode = 2, c.bedColor = 110, c.lower = 90, c.upper = 130;
    const Result r = c.Run();
    ASSERT_EQ(r.ret, 0);
    const double mm = 300 / 25.4;
    EXPECT_NEAR(r.theta, deg * M_PI / 180, 0.002);
    EXPECT_NEAR(r.end_x - r.str_x, 80 * mm, 1 * mm);
    EXPECT_NEAR(r.end_y - r.str_y, 55 * mm, 1 * mm);
    EXPECT_NEAR(0.25 * (r.px[0] + r.px[1] + r.px[2] + r.px[3]), 50 * mm, 1 * mm);
    EXPECT_NEAR(0.25 * (r.py[0] + r.py[1] + r.py[2] + r.py[3]), 40 * mm, 1 * mm);
  }
}

TEST(McdEdgePartition, BlackBedRefinementKeepsOrSkips) {
  // Several documents (mode 0): a document away from the border keeps the box
  // of the corners; the raw refinement replaces it only near the margins.
  {
    const Call c = Generated("50,40,80,55,3", 3);
    const Result full = c.Run();
    ASSERT_EQ(full.ret, 0);
    // The crop phase alone, on the same input.
    Result r;
    c.BoxFromLabel(&r);
    Call copy = c;
    PartitionDrawn view(1, 1);
    view.c = copy;
    MCDEdgeRequest a = view.Args(&r);
    McdEdge e;
    ASSERT_EQ(mcdFindEdgePoints(a, &e), 0);
    mcdCorrectBox(a, &e);
    mcdEdgeWidths(&e);
    mcdFitSides(a, &e);
    mcdPointsToRaw(a, &e);
    mcdSideAngles(&e);
    mcdAnglePhase(a, &e);
    mcdCropPhase(a, &e);
    EXPECT_EQ(full.str_x, r.str_x);
    EXPECT_EQ(full.end_y, r.end_y);
    EXPECT_EQ(full.theta, r.theta);
  }
  // No bright pixel in the window: no samples, the sides stay those of the corners.
  {
    PartitionDrawn d(160, 120);
    d.Rect(20, 20, 119, 99, 1, 10);  // a label without a visible document
    d.c.docMode = 2;
    const Result r = d.c.Run();
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(r.str_x, 20);
    EXPECT_EQ(r.end_x, 120);
  }
}

TEST(McdEdgePartition, EdgePointsAndFits) {
  // An axis-parallel rectangle: its four straight stretches are sampled.
  {
    PartitionDrawn d(160, 120);
    d.Rect(20, 20, 119, 99);
    Result r;
    d.c.BoxFromLabel(&r);
    const MCDEdgeRequest a = d.Args(&r);
    McdEdge e;
    ASSERT_EQ(mcdFindEdgePoints(a, &e), 0);
    EXPECT_EQ(e.pt_x[0], 20);
    EXPECT_EQ(e.pt2_x[0], 119);
    EXPECT_EQ(e.pt_y[0], 20);
    mcdCorrectBox(a, &e);
    mcdEdgeWidths(&e);
    for (int i : {0, 1, 3, 4, 6, 7, 9, 10}) EXPECT_EQ(e.edge_width[i], 0) << i;
    mcdFitSides(a, &e);
    EXPECT_EQ(e.flag_pt[0], 2);
    EXPECT_EQ(e.flag_pt[1], 4);
    EXPECT_EQ(e.flag_pt[2], 7);
    EXPECT_EQ(e.flag_pt[3], 9);
    EXPECT_EQ(e.slope[0], 0);
    EXPECT_EQ(e.intercept[0], 20);
    EXPECT_EQ(e.slope[1], 1000);
    EXPECT_EQ(e.intercept[1], 119);
  }
  // A box one row high: the first search range is empty.
  {
    PartitionDrawn d(60, 40);
    d.Rect(10, 10, 40, 10);
    Result r;
    d.c.BoxFromLabel(&r);
    r = d.c.Run(r);
    EXPECT_EQ(r.ret, -1);
    EXPECT_EQ(r.str_x, -1000);
    EXPECT_EQ(r.str_y, -1000);
    EXPECT_EQ(r.end_x, -10000);
    EXPECT_EQ(r.end_y, -10000);
  }
  // With flag_doc_mode set, another document's pixels count.
  for (uint8_t mode : {0, 1}) {
    PartitionDrawn d(120, 80);
    d.Rect(10, 10, 49, 60, 1);
    d.Rect(60, 10, 70, 30, 2);
    d.c.docMode = mode;
    Result r;
    r.min_x = 10, r.max_x = 70, r.min_y = 10, r.max_y = 60;
    McdEdge e;
    ASSERT_EQ(mcdFindEdgePoints(d.Args(&r), &e), 0);
    EXPECT_EQ(e.pt2_x[0], mode ? 70 : 49);
  }
  // A blob whose border segments are all 40 or shorter: four empty fits.
  {
    PartitionDrawn d(100, 100);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x)
        if ((x - 50) * (x - 50) + (y - 50) * (y - 50) <= 30 * 30) d.c.label[y * 100 + x] = 1;
    Result r;
    d.c.BoxFromLabel(&r);
    const MCDEdgeRequest a = d.Args(&r);
    McdEdge e;
    ASSERT_EQ(mcdFindEdgePoints(a, &e), 0);
    mcdCorrectBox(a, &e);
    mcdEdgeWidths(&e);
    for (int i = 0; i < 12; ++i) ASSERT_LE(e.edge_width[i], 40) << i;
    mcdFitSides(a, &e);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(e.flag_pt[k], 0);
      EXPECT_EQ(e.slope[k], 0);
      EXPECT_EQ(e.error[k], 15);
    }
  }
}

TEST(McdEdgePartition, BorderCorrectionOne) {
  // The searches cannot produce these points themselves; the correction is
  // driven with them directly: the right side is rebuilt from (pt2_x[0], 2).
  PartitionDrawn d(100, 60);
  Result r;
  r.min_x = 5, r.max_x = 80, r.min_y = 1, r.max_y = 50;
  const MCDEdgeRequest a = d.Args(&r);
  McdEdge e;
  e.L = 5, e.R = 80, e.T = 1, e.B = 50;
  e.pt_x[1] = 80, e.pt_y[1] = 1, e.pt2_x[0] = 60, e.pt2_y[0] = 2, e.pt2_x[1] = 80, e.pt2_y[1] = 2;
  e.pt_x[2] = 78, e.pt_y[2] = 50;
  mcdCorrectBox(a, &e);
  EXPECT_EQ(e.pt_x[1], 60);
  EXPECT_EQ(e.pt_y[1], 2);
  EXPECT_EQ(e.pt2_x[1], 78);
  EXPECT_EQ(e.pt2_y[1], 50);
  EXPECT_EQ(r.max_x, 60);
}

TEST(McdEdgePartition, RawPoints) {
  // Edge test on the black band [0, 50].
  EXPECT_FALSE(mcdPassesEdgeTest(40, 10, 0, 50));
  EXPECT_TRUE(mcdPassesEdgeTest(60, 10, 0, 50));
  EXPECT_TRUE(mcdPassesEdgeTest(48, 10, 0, 50));
  // A point on the label border with left_reduce 10 and ratio 4 goes to raw x 4.
  {
    PartitionDrawn d(100, 100);
    d.c.raw.assign(400 * 400, 10);
    d.c.rw = d.c.rh = 400;
    d.c.ratio = 4, d.c.left = 10;
    Result r;
    const MCDEdgeRequest a = d.Args(&r);
    McdEdge e;
    for (int k = 0; k < 4; ++k) e.pt_x[k] = e.pt2_x[k] = 1, e.pt_y[k] = e.pt2_y[k] = 20;
    mcdPointsToRaw(a, &e);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(e.pt_x[k], 4);
  }
  // Documents of gray 40 stay at the scaled position, gray 60 moves the point.
  for (int paper : {40, 60}) {
    PartitionDrawn d(100, 100);
    d.Rect(47, 40, 99, 99, 1, uint8_t(paper));
    Result r;
    McdEdge e;
    e.pt_x[0] = 50, e.pt_y[0] = 40;  // window columns 47..52, rows 37..42
    mcdPointsToRaw(d.Args(&r), &e);
    if (paper == 40) {
      EXPECT_EQ(e.pt_x[0], 50);
    } else {
      EXPECT_EQ(e.pt_x[0], 52);  // the sixth position of the run
      EXPECT_EQ(e.pt_y[0], 40);
    }
  }
  // At 30 dpi the run limit is 0: pt2[2] is the first qualifying position.
  {
    PartitionDrawn d(60, 60);
    d.Rect(20, 0, 59, 59, 1, 200);
    d.c.resolution = 30;
    Result r;
    McdEdge e;
    e.pt2_x[2] = 20, e.pt2_y[2] = 30;
    mcdPointsToRaw(d.Args(&r), &e);
    EXPECT_EQ(e.pt2_x[2], 20);
    EXPECT_EQ(e.pt2_y[2], 31);
  }
  // Slope products of neighbouring sides.
  {
    McdEdge e;
    const double slopes[4] = {0.5, -2, 1000, 0.005};
    std::copy(slopes, slopes + 4, e.slope);
    mcdSideAngles(&e);
    EXPECT_EQ(e.multi[0], -1);
    EXPECT_EQ(e.multi[2], -1);
    EXPECT_EQ(e.theta[2], 0);
    e.slope[3] = 0.01;
    mcdSideAngles(&e);
    EXPECT_EQ(e.multi[2], 10);
  }
}

TEST(McdEdgePartition, CropBox) {
  // An axis-parallel rectangle: box lines, case 1, end_x = max_x + 1; at the
  // page's last column end_x stays W - 1.
  for (int right : {119, 159}) {
    SCOPED_TRACE(right);
    PartitionDrawn d(160, 120);
    d.Rect(20, 20, right, 99);
    const Result r = d.c.Run();
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(r.theta, 0);
    EXPECT_EQ(r.str_x, 20);
    EXPECT_EQ(r.end_x, right == 159 ? 159 : right + 1);
    EXPECT_EQ(r.str_y, 20);
    EXPECT_EQ(r.end_y, 100);
  }
  // A corner far outside the page: angle 0 and the sharpened box.
  {
    PartitionDrawn d(160, 120);
    d.Rect(20, 20, 119, 99);
    Result r;
    d.c.BoxFromLabel(&r);
    r.theta = 0.05;
    const MCDEdgeRequest a = d.Args(&r);
    McdEdge e;
    e.lines_from_angle = true;
    const double slopes[4] = {0.01, 0.0101, 0.01, -100}, icpt[4] = {10, 5, 100, 2000};
    std::copy(slopes, slopes + 4, e.slope);
    std::copy(icpt, icpt + 4, e.intercept);
    mcdCropPhase(a, &e);
    EXPECT_EQ(r.theta, 0);
    EXPECT_EQ(r.str_x, 20);
    EXPECT_EQ(r.end_x, 120);
    EXPECT_EQ(r.px[0], 119);
    EXPECT_EQ(r.py[2], 99);
  }
  // Option 20 on a light bed: the box snaps to the page border near the margins.
  {
    PartitionDrawn d(160, 120, 200);
    d.Rect(3, 10, 150, 116, 1, 250);
    d.c.option = 20, d.c.bedColor = 200, d.c.level = 200;
    d.c.Run();
    const Result r = d.c.Run();
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(r.theta, 0);
    EXPECT_EQ(r.str_x, 0);
    EXPECT_EQ(r.str_y, 10);
    EXPECT_EQ(r.end_x, 150);
    EXPECT_EQ(r.end_y, 119);
  }
}

TEST(McdEdgePartition, IdCardFit) {
  struct Case {
    double length;  // mm
    bool grows;
  } cases[] = {{80, true}, {76, false}, {83, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    char doc[64];
    std::snprintf(doc, sizeof doc, "50,40,%g,48,0", c.length);
    Call call = Generated(doc, 3);
    call.idCard = 1, call.markMode = 1, call.docMode = 1;
    const Result r = call.Run();
    ASSERT_EQ(r.ret, 0);
    const double mm = 300 / 25.4;
    if (c.grows) {
      EXPECT_NEAR(r.end_x - r.str_x, int(300 * 3.3858267716535435), 2);
      EXPECT_NEAR(r.end_y - r.str_y, int(300 * 2.125984251968504), 2);
      EXPECT_NEAR(0.5 * (r.str_x + r.end_x), 50 * mm, 3);
    } else {
      EXPECT_NEAR(r.end_x - r.str_x, c.length * mm, 1 * mm);
      EXPECT_NEAR(r.end_y - r.str_y, 48 * mm, 1 * mm);
    }
  }
}

TEST(McdEdgePartition, RandomInputsStayInsideTheBuffers) {
  std::mt19937 rng(21);
  for (int n = 0; n < 400; ++n) {
    const long lw = 3 + rng() % 60, lh = 3 + rng() % 60;
    const int ratio = 1 + rng() % 4;
    Call c;
    c.lw = lw, c.lh = lh, c.rw = lw * ratio + rng() % 5, c.rh = lh * ratio + rng() % 5;
    c.label.resize(lw * lh);
    c.raw.resize(c.rw * c.rh);
    const int shapes = rng() % 4;
    std::fill(c.label.begin(), c.label.end(), 255);
    for (auto &v : c.raw) v = uint8_t(rng() % 4 ? rng() % 40 : rng());
    for (int s = 0; s < shapes; ++s) {
      const long x0 = rng() % lw, y0 = rng() % lh, x1 = x0 + rng() % (lw - x0), y1 = y0 + rng() % (lh - y0);
      for (long y = y0; y <= y1; ++y)
        for (long x = x0; x <= x1; ++x) c.label[y * lw + x] = rng() % 8 ? 1 : uint8_t(rng());
    }
    c.ratio = ratio;
    c.left = double(rng() % 20) - 5, c.up = double(rng() % 20) - 5, c.right = rng() % 10, c.down = rng() % 10;
    c.resolution = 30 + rng() % 600;
    c.option = rng() % 3 == 0 ? 20 : (rng() % 2 ? 2 : 0);
    c.bedColor = rng() % 2 ? 0 : int(rng() % 256);
    c.level = rng() % 256;
    c.docMode = rng() % 2, c.markMode = rng() % 2, c.idCard = rng() % 2, c.minContour = rng() % 2;
    c.backgroundIn = uint8_t(rng() % 3 == 0 ? 0 : rng());
    c.lower = int(rng() % 200), c.upper = c.lower + int(rng() % 60);
    Result r;
    r.min_x = rng() % lw, r.min_y = rng() % lh;
    r.max_x = r.min_x + rng() % (lw - r.min_x), r.max_y = r.min_y + rng() % (lh - r.min_y);
    r = c.Run(r);
    EXPECT_TRUE(r.ret == 0 || r.ret == -1);
  }
}

TEST(McdEdgePartition, DocumentsRunningIntoTheLeftBorder) {
  // A straight document cut by the left page border of a black bed keeps its
  // side on the border and its angle 0 (the first estimate, a step from the
  // middle of the angles of near-best score, is kept; the end of that
  // stretch lies 0.023 rad off here).
  for (int bed : {0}) {
    SCOPED_TRACE(bed);
    PartitionDrawn d(200, 150, bed ? bed : 10);
    d.Rect(0, 30, 120, 110, 1, 230);
    d.c.docMode = 2;
    d.c.bedColor = bed, d.c.lower = bed - 20, d.c.upper = bed + 20;
    const Result r = d.c.Run();
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(r.theta, 0);
    EXPECT_EQ(r.str_x, 0);
    EXPECT_NEAR(r.end_x, 120, 2);
    EXPECT_NEAR(r.str_y, 30, 2);
    EXPECT_NEAR(r.end_y, 110, 2);
  }
}

// Gray bed, one document square to the page: the corners are the crop box's
// and the box is the crop box; a document running off the left border starts at 0.
TEST(McdEdgePartition, GrayBedSquareDocuments) {
  struct Case {
    const char *doc;
    bool onBorder;
  } cases[] = {{"50,40,80,55,0", false}, {"38,40,80,55,0", true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.doc);
    Call c = Generated(k.doc, 3, "gray", 110);
    c.docMode = 2, c.bedColor = 110, c.lower = 90, c.upper = 130;
    const Result r = c.Run();
    ASSERT_EQ(r.ret, 0);
    ASSERT_EQ(r.theta, 0);
    std::vector<std::pair<double, double>> corners, want{{double(r.str_x), double(r.str_y)},
                                                         {double(r.str_x), double(r.end_y)},
                                                         {double(r.end_x), double(r.str_y)},
                                                         {double(r.end_x), double(r.end_y)}};
    for (int i = 0; i < 4; ++i) corners.push_back({r.px[i], r.py[i]});
    std::sort(corners.begin(), corners.end()), std::sort(want.begin(), want.end());
    EXPECT_EQ(corners, want);
    EXPECT_EQ(std::vector<int>({r.min_x, r.min_y, r.max_x, r.max_y}),
              std::vector<int>({r.str_x, r.str_y, r.end_x, r.end_y}));
    if (k.onBorder) {
      EXPECT_EQ(r.str_x, 0);
    }
  }
}
