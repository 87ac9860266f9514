// Dark-border cut on a 100-dpi working image: a white document with dark
// bands of known depth inside its edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cdc/CDCCrop.h"

namespace {

// Runs the cut on synthetic pages whose dark bands have a known depth, so each expected value can
// be worked out by hand. DarkDoc describes an upright document, DarkPage paints it and fills in
// the crop points, and the table test compares all four sides. The other tests cover a rotated
// page painted pixel by pixel, the side flags, and the calls that must be refused without touching
// the output.
constexpr int kCutW = 700, kCutH = 900, kCutR = 100;

struct DarkDoc {
  int x0 = 100, y0 = 100, x1 = 600, y1 = 800;  // document, right and bottom excluded
  int bandT = 0, bandL = 0, bandR = 0, bandB = 0;
  bool pointAbove = false;  // the top point 5 rows above the image
};

// info holds a bare pointer into img, so a copied page would still read the pixels of the
// original.
struct DarkPage {
  std::vector<uint8_t> img = std::vector<uint8_t>(kCutW * kCutH, 255);
  CDCInfo info;
  explicit DarkPage(const DarkDoc &d) {
    std::memset(&info, 0, sizeof info);
    for (int y = d.y0; y < d.y1; y++)
      for (int x = d.x0; x < d.x1; x++) {
        // The bands lie inside the document rectangle. Their level 40 is below the cut's limit of
        // 136, while the paper at 230 and the surroundings at 255 are above it.
        const bool dark = y < d.y0 + d.bandT || y >= d.y1 - d.bandB || x < d.x0 + d.bandL || x >= d.x1 - d.bandR;
        img[y * kCutW + x] = dark ? 40 : 230;
      }
    info.pSmpImageOrg = img.data();
    info.nSmpStep = kCutW;
    info.SampleWidth = kCutW;
    info.SampleHeight = kCutH;
    info.SampleResolution = kCutR;
    // Without skew any point on an edge describes its line, so the middle of each edge serves as
    // the crop point.
    const int cx = (d.x0 + d.x1) / 2, cy = (d.y0 + d.y1) / 2;
    info.nBorderPos_T_X = cx;
    info.nBorderPos_T_Y = d.pointAbove ? -5 : d.y0;
    info.nBorderPos_L_X = d.x0;
    info.nBorderPos_L_Y = cy;
    // x1 is excluded, so the last document column is one less; the inward walk has to start on the
    // document itself.
    info.nBorderPos_R_X = d.x1 - 1;
    info.nBorderPos_R_Y = cy;
    info.nBorderPos_B_X = cx;
    info.nBorderPos_B_Y = d.y1 - 1;
  }
};

// expect follows the output order: top, left, right, bottom.
struct CutCase {
  const char *name;
  DarkDoc doc;
  int expect[4];
};

TEST(CDCCutDarkBorder, CutSizes) {
  auto doc = [](int t, int l, int r, int b) {
    DarkDoc d;
    d.bandT = t, d.bandL = l, d.bandR = r, d.bandB = b;
    return d;
  };
  DarkDoc aboveImage = doc(0, 0, 0, 0);
  aboveImage.y0 = 0;
  aboveImage.pointAbove = true;
  DarkDoc narrow = doc(6, 6, 0, 0);
  narrow.x1 = 150;  // 0.3-inch insets leave no interval on top and bottom
  // At 100 dpi 2 rows are skipped and 20 are read. A band of 20 leaves no light row and gives 21,
  // limited to 12; a band of 15 gives 16, also limited to 12. With the top point at -5, five rows
  // lie off the image, so 2 + 3 + 1 = 6.
  const CutCase cases[] = {
      {"no band", doc(0, 0, 0, 0), {0, 0, 0, 0}},
      {"bands of 6 rows: skipped rows, counted rows and one", doc(6, 6, 6, 6), {7, 7, 7, 7}},
      {"band as deep as the skipped rows", doc(2, 0, 0, 2), {0, 0, 0, 0}},
      {"band deeper than 0.12 inch", doc(20, 0, 15, 0), {12, 0, 12, 0}},
      {"cells off the image count as dark", aboveImage, {6, 0, 0, 0}},
      {"no interval on top: cut 0, the sides still measured", narrow, {0, 7, 0, 0}},
  };
  for (const auto &c : cases) {
    DarkPage p(c.doc);
    // No valid cut is negative, so an entry that was not written shows up as -1.
    int cut[4] = {-1, -1, -1, -1};
    EXPECT_EQ(cdcCutDarkBorder(0, &p.info, nullptr, cut, 12, 0.0), 1) << c.name;
    for (int k = 0; k < 4; k++) EXPECT_EQ(cut[k], c.expect[k]) << c.name << " side " << k;
  }
}

// A 5 x 7 inch document turned by 3 degrees with 6-row bands inside every edge:
// each side follows the skewed line and is cut by the band, within a row.
TEST(CDCCutDarkBorder, SkewedDocument) {
  const double a = 3.0 * 3.14159265358979 / 180.0, cs = std::cos(a), sn = std::sin(a);
  const double cx = 350, cy = 450, hw = 250, hh = 350;
  std::vector<uint8_t> img(kCutW * kCutH, 255);
  for (int y = 0; y < kCutH; y++)
    for (int x = 0; x < kCutW; x++) {
      // Rotates the pixel back into the document's own axes, u across and v down, where the bands
      // are plain distances from the edges; at() below does the inverse.
      const double u = (x - cx) * cs - (y - cy) * sn, v = (x - cx) * sn + (y - cy) * cs;
      if (std::fabs(u) >= hw || std::fabs(v) >= hh) continue;
      img[y * kCutW + x] = (hw - std::fabs(u) < 6 || hh - std::fabs(v) < 6) ? 40 : 230;
    }
  auto at = [&](double u, double v, int *x, int *y) {
    *x = int(std::lround(cx + u * cs + v * sn));
    *y = int(std::lround(cy - u * sn + v * cs));
  };
  CDCInfo info;
  std::memset(&info, 0, sizeof info);
  info.pSmpImageOrg = img.data();
  info.nSmpStep = info.SampleWidth = kCutW;
  info.SampleHeight = kCutH;
  info.SampleResolution = kCutR;
  // In this turn the top right corner is the highest point and the top left one the leftmost, so
  // each crop point is a corner here.
  at(hw, -hh, &info.nBorderPos_T_X, &info.nBorderPos_T_Y);
  at(-hw, -hh, &info.nBorderPos_L_X, &info.nBorderPos_L_Y);
  at(hw, hh, &info.nBorderPos_R_X, &info.nBorderPos_R_Y);
  at(-hw, hh, &info.nBorderPos_B_X, &info.nBorderPos_B_Y);
  int cut[4] = {-1, -1, -1, -1};
  ASSERT_EQ(cdcCutDarkBorder(0, &info, nullptr, cut, 12, 3.0), 1);
  // One row of tolerance absorbs the rounding of the corners and of the skewed line to whole
  // pixels.
  for (int k = 0; k < 4; k++) EXPECT_NEAR(cut[k], 7, 1) << "side " << k;
  // Without the skew the straight lines leave the band after a few rows.
  ASSERT_EQ(cdcCutDarkBorder(0, &info, nullptr, cut, 12, 0.0), 1);
  // An unskewed row crosses a 6-pixel band over about 6 / sin 3° = 115 pixels, short of the
  // 150-pixel run this page size requires.
  for (int k = 0; k < 4; k++) EXPECT_LT(cut[k], 6) << "side " << k;
}

TEST(CDCCutDarkBorder, SideFlags) {
  DarkDoc d;
  d.bandT = d.bandL = d.bandR = d.bandB = 6;
  DarkPage p(d);
  // Only left and bottom are measured; top and right must be written as 0, not left at -1.
  const int flags[4] = {0, 1, 0, 1};
  int cut[4] = {-1, -1, -1, -1};
  EXPECT_EQ(cdcCutDarkBorder(1, &p.info, flags, cut, 12, 0.0), 1);
  EXPECT_EQ(cut[0], 0);
  EXPECT_EQ(cut[1], 7);
  EXPECT_EQ(cut[2], 0);
  EXPECT_EQ(cut[3], 7);
}

TEST(CDCCutDarkBorder, RefusedArguments) {
  DarkDoc d;
  DarkPage p(d);
  int cut[4] = {-7, -7, -7, -7};
  EXPECT_EQ(cdcCutDarkBorder(0, nullptr, nullptr, cut, 12, 0.0), -2);
  EXPECT_EQ(cdcCutDarkBorder(1, &p.info, nullptr, cut, 12, 0.0), -2);
  EXPECT_EQ(cdcCutDarkBorder(0, &p.info, nullptr, nullptr, 12, 0.0), -2);
  p.info.SampleHeight = 79;  // under 0.8 inch
  EXPECT_EQ(cdcCutDarkBorder(0, &p.info, nullptr, cut, 12, 0.0), 2);
  p.info.SampleHeight = kCutH;
  p.info.pSmpImageOrg = nullptr;
  EXPECT_EQ(cdcCutDarkBorder(0, &p.info, nullptr, cut, 12, 0.0), 2);
  EXPECT_EQ(cut[0], -7);  // not written
  // In order: skipped rows, depth, fraction bits, passes, required run, largest cut.
  const CdcCutRule rule{2, 20, 12, 2, 10, 12};
  // Start and end are both 5, an empty interval: success with cut 0.
  const CdcCutSide empty{0, 0, 5, 5, 0.0, 1, 1, kCutW, kCutW, kCutH};
  EXPECT_EQ(cdcCutBorderIndep(cut, p.img.data(), &empty, &rule), 1);
  EXPECT_EQ(cut[0], 0);
  cut[0] = -7;
  // The step along the side is 0, which is refused before a pixel is read; the -7 set above must
  // survive.
  const CdcCutSide noStep{0, 0, 0, 5, 0.0, 1, 0, kCutW, kCutW, kCutH};
  EXPECT_EQ(cdcCutBorderIndep(cut, p.img.data(), &noStep, &rule), -2);
  const CdcCutSide side{0, 0, 0, 5, 0.0, 1, 1, kCutW, kCutW, kCutH};
  const CdcCutRule noDepth{2, 0, 12, 2, 10, 12};
  EXPECT_EQ(cdcCutBorderIndep(cut, p.img.data(), &side, &noDepth), -2);
  EXPECT_EQ(cut[0], -7);
}

}  // namespace
