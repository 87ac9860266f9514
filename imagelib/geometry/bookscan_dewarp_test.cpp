// Book-scan dewarping: page grids and the resampled pages against
// ImageMagick's perspective distortion of the same pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PageGen.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "geometry/BookScan.h"
#include "toolkit/IMGConvert.h"
#include "toolkit/testing/MagickCheck.h"

namespace {

// Generates a book spread with known page corners, dewarps it and compares each page with
// ImageMagick's perspective distortion of the same page; the grids and the resampling then get
// tests of their own on straight pages. Analyse repeats the steps that come before dewarping,
// since bscDewarpImage takes the binding line and the edge map as input. That call yields the
// pixels and a layout telling where each page sits in the output, and the comparisons index the
// result through this layout.
struct DewarpCase {
  const char *binding;
  double tilt;
  int channels, dpi;
};

// Both images are one byte a pixel and ww x wh; the line is in work-image coordinates, not those
// of the scan.
struct Analysed {
  std::vector<uint8_t> work, edges;
  int ww = 0, wh = 0;
  BscLine line{};
};

// Steps 4 to 6 of the correction: work image, binding line, edge map and side.
Analysed Analyse(const qvpnm::Image &img, int dpi) {
  Analysed a;
  const int mode = img.channels == 3 ? 4 : 2;
  // The work image is brought down to 100 dpi: 1400 pixels at 200 dpi become 700. Scans of 100 dpi
  // or less keep their size, so nothing is enlarged.
  a.ww = dpi > 100 ? int(img.width * 100L / dpi) : img.width;
  a.wh = dpi > 100 ? int(img.height * 100L / dpi) : img.height;
  uint8_t *out = nullptr;
  EXPECT_EQ(imgResizeBilinear(img.data.data(), img.width, img.height, mode, a.ww, a.wh, 2, &out), 0);
  a.work.assign(out, out + size_t(a.ww) * a.wh);
  FreeMemory(out);
  // Order matters: the line is found on the work image, the edge map is built from it as well, and
  // bscMarkSide comes last because it takes both the filled map and the line.
  EXPECT_EQ(bscDetectBindingLine(a.work.data(), a.ww, a.wh, &a.line), 0);
  a.edges.assign(a.work.size(), 0);
  bscBuildEdgeMap(a.work.data(), a.ww, a.wh, a.edges.data());
  bscMarkSide(a.edges.data(), a.ww, a.wh, a.line);
  return a;
}

class BookScanDewarp : public ::testing::TestWithParam<DewarpCase> {};

TEST_P(BookScanDewarp, PagesMatchAPerspectiveDistortion) {
  REQUIRE_CONVERT(convert);
  const DewarpCase c = GetParam();
  const bool vertical = std::string(c.binding) == "vertical";
  pagegen::Page page;
  ASSERT_TRUE(pagegen::Generate(
      "book_spread",
      pagegen::Args(std::map<std::string, std::string>{{"dpi", std::to_string(c.dpi)},
                                                       {"channels", std::to_string(c.channels)},
                                                       {"binding", c.binding},
                                                       {"tilt", std::to_string(c.tilt)},
                                                       {"pages", "1"},
                                                       {"bed", "150"},
                                                       {"ink", "90"},
                                                       {"blocks", "3"},
                                                       {"soften", std::to_string(c.dpi / 50)},
                                                       {"inch_width", vertical ? "7" : "5"},
                                                       {"inch_height", vertical ? "5" : "7"}}),
      &page));
  const qvpnm::Image &img = page.image;
  const int mode = img.channels == 3 ? 4 : 2;
  const Analysed a = Analyse(img, c.dpi);
  ASSERT_EQ(a.line.steep, vertical ? 1 : 0);
  BscLayout layout{};
  // The scan's size over the work image's in 1/1024 steps: 200 dpi gives 2048, 150 gives 1536, and
  // up to 100 dpi it is 1024, the factor 1, matching the size rule in Analyse.
  const int64_t scale = c.dpi > 100 ? int64_t(c.dpi) * 1024 / 100 : 1024;
  BscResult dewarped{mode, nullptr, 0, 0};
  ASSERT_EQ(bscDewarpImage({img.data.data(), img.width, img.height, mode}, {a.edges.data(), a.ww, a.wh, a.line}, scale,
                           &dewarped, &layout),
            0);
  uint8_t *out = dewarped.pixels;
  const uint32_t ow = dewarped.width, oh = dewarped.height;
  const int ch = img.channels;
  std::vector<uint8_t> result(out, out + size_t(ow) * oh * ch);
  FreeMemory(out);

  // The entry gives the same image.
  uint8_t *viaEntry = nullptr;
  uint32_t ew = 0, eh = 0;
  ASSERT_EQ(BSCBookScanCorrection(img.data.data(), img.width, img.height, mode, mode, c.dpi, BSC_DEWARP, &viaEntry,
                                  &ew, &eh),
            0);
  EXPECT_EQ(ew, ow);
  EXPECT_EQ(eh, oh);
  EXPECT_EQ(std::memcmp(viaEntry, result.data(), result.size()), 0);
  FreeMemory(viaEntry);

  magick_check::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string in = dir.File("spread.pnm");
  ASSERT_TRUE(qvpnm::Write(in, img));
  for (int k = 0; k < 2; ++k) {
    const int p = layout.p[k], q = layout.q[k];
    ASSERT_GT(p, 0);
    ASSERT_GT(q, 0);
    double cx[4], cy[4];
    const char *names[4] = {"tl", "tr", "bl", "br"};
    for (int i = 0; i < 4; ++i)
      std::sscanf(page.truth.at("page" + std::to_string(k) + "." + names[i]).c_str(), "%lf,%lf", &cx[i], &cy[i]);
    char spec[256];
    // Each page corner is sent to a corner of a p x q image, so the reference has the size of the
    // dewarped page whatever its proportions. ImageMagick puts the centre of pixel i at i + 0.5,
    // hence the half added to the corners.
    std::snprintf(spec, sizeof spec, "%.2f,%.2f 0,0  %.2f,%.2f %d,0  %.2f,%.2f 0,%d  %.2f,%.2f %d,%d", cx[0] + 0.5,
                  cy[0] + 0.5, cx[1] + 0.5, cy[1] + 0.5, p, cx[2] + 0.5, cy[2] + 0.5, q, cx[3] + 0.5, cy[3] + 0.5, p,
                  q);
    const std::string ref = dir.File("page" + std::to_string(k) + ".pnm");
    const std::string viewport = std::to_string(p) + "x" + std::to_string(q) + "+0+0";
    ASSERT_EQ(qvtest::runTool({convert, in, "-virtual-pixel", "black", "-define", "distort:viewport=" + viewport,
                               "-distort", "Perspective", spec, "+repage", "-depth", "8",
                               (ch == 1 ? "pgm:" : "ppm:") + ref})
                  .status,
              0);
    qvpnm::Image expected;
    std::string err;
    ASSERT_TRUE(qvpnm::Read(ref, &expected, &err)) << err;
    ASSERT_EQ(expected.width, p);
    ASSERT_EQ(expected.height, q);
    double diff = 0;
    for (int y = 0; y < q; ++y)
      for (int x = 0; x < p; ++x)
        for (int c2 = 0; c2 < ch; ++c2) {
          // The reference starts at 0, 0 while the page sits inside the spread, so its place in
          // the layout is added; the bounds are checked before indexing.
          const int ox = layout.x0[k] + x, oy = layout.y0[k] + y;
          ASSERT_LT(ox, int(ow));
          ASSERT_LT(oy, int(oh));
          diff += std::abs(int(result[(size_t(oy) * ow + ox) * ch + c2]) - int(expected.row(y)[size_t(x) * ch + c2]));
        }
    // The mean difference over all samples may reach 8 of 255 levels, which leaves room for two
    // different resamplers and small errors in the corners found.
    EXPECT_LE(diff / (double(p) * q * ch), 8.0) << "page " << k << " " << p << " x " << q;
  }
}

// googletest accepts no minus sign in a name, so the sign becomes a word: tilt -2 gives
// horizontalMinus2DegGray150.
std::string DewarpName(const ::testing::TestParamInfo<DewarpCase> &i) {
  const DewarpCase &c = i.param;
  return std::string(c.binding) + (c.tilt < 0 ? "Minus" : "") + std::to_string(int(std::fabs(c.tilt))) + "Deg" +
         (c.channels == 3 ? "Rgb" : "Gray") + std::to_string(c.dpi);
}

INSTANTIATE_TEST_SUITE_P(BookScan, BookScanDewarp,
                         ::testing::Values(DewarpCase{"vertical", 3, 3, 200}, DewarpCase{"vertical", 0, 1, 100},
                                           DewarpCase{"horizontal", -2, 1, 150},
                                           DewarpCase{"horizontal", 2, 3, 100}),
                         DewarpName);

// Straight pages either side of a vertical line: page 0's last grid column and
// page 1's first lie on the line and span the same rows.
TEST(BookScanGrids, StraightPagesMeetOnTheBindingLine) {
  pagegen::Page page;
  ASSERT_TRUE(pagegen::Generate("book_spread",
                                pagegen::Args(std::map<std::string, std::string>{
                                    {"dpi", "100"}, {"pages", "1"}, {"inch_width", "4.4"}, {"inch_height", "3.4"}}),
                                &page));
  // At 100 dpi the work image has the page's own size, so ww and wh can describe the source too
  // and the scale is 1024, the factor 1.
  const Analysed a = Analyse(page.image, 100);
  ASSERT_EQ(a.line.steep, 1);
  BscLayout layout{};
  BscResult dewarped{2, nullptr, 0, 0};
  ASSERT_EQ(bscDewarpImage({page.image.data.data(), a.ww, a.wh, 2}, {a.edges.data(), a.ww, a.wh, a.line}, 1024,
                           &dewarped, &layout),
            0);
  FreeMemory(dewarped.pixels);
  const uint32_t oh = dewarped.height;
  const BscPoint *g0 = layout.grids, *g1 = layout.grids + BSC_GRID_POINTS;
  // Grid points are stored column by column, 17 to a column, so 16 * 17 + k is row k of page 0's
  // last column and plain k is row k of page 1's first.
  for (int k = 0; k <= 16; ++k) {
    const BscPoint &a0 = g0[16 * 17 + k], &a1 = g1[k];
    EXPECT_NEAR(a0.x, a1.x, 1) << k;
    EXPECT_NEAR(a0.y, a1.y, 1) << k;
    // The x at which a * x + b * y + c = 0 for this row; the 64-bit product keeps large
    // coefficients from overflowing.
    EXPECT_NEAR(a0.x, (-int64_t(a.line.b) * a0.y - a.line.c) / a.line.a, 1) << k;
  }
  EXPECT_EQ(layout.y0[0], 0);
  EXPECT_EQ(layout.y0[1], 0);  // E = 0: both pages on the top row
  EXPECT_EQ(int(oh), std::max(layout.q[0], layout.q[1]));
}

// Two upright 20 x 16 pages side by side whose grids meet: E = 0.
void UprightGrid(BscPoint *g, int x0, int y0, int w, int h) {
  for (int j = 0; j < 17; ++j)
    for (int k = 0; k < 17; ++k) g[j * 17 + k] = {x0 + j * (w - 1) / 16, y0 + k * (h - 1) / 16};
}

TEST(BookScanResample, PlacementAndOutsideSource) {
  const int w = 40, h = 16;
  std::vector<uint8_t> src(size_t(w) * h);
  // Values run from 10 to 10 + 39 + 75 = 124, so nothing wraps in a byte, and a 0 in the output
  // marks a place that took no source pixel.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src[size_t(y) * w + x] = uint8_t(10 + x + 5 * y);
  // Unit grid steps: each page copies its 17 x 17 source pixels; page 1's
  // first column is page 0's last, so the gap E is 0.
  BscPoint grids[2 * BSC_GRID_POINTS];
  UprightGrid(grids, 0, 0, 17, 17);
  UprightGrid(grids + BSC_GRID_POINTS, 16, 0, 17, 17);
  const BscImage image{src.data(), w, h, 2};
  BscResult dewarped{2, nullptr, 0, 0};
  BscLayout layout{};
  ASSERT_EQ(bscDewarpPages(image, 1, {grids, {17, 17}, {17, 17}}, &dewarped, &layout), 0);
  uint8_t *out = dewarped.pixels;
  const uint32_t ow = dewarped.width, oh = dewarped.height;
  EXPECT_EQ(ow, 34u);
  EXPECT_EQ(oh, 17u);  // max(q1 + 0, q0)
  EXPECT_EQ(layout.x0[1], 17);
  EXPECT_EQ(layout.y0[1], 0);
  for (int y = 0; y < 16; ++y) {
    EXPECT_EQ(out[y * 34 + 7], src[size_t(y) * w + 7]);
    // Page 1 starts at output column 17 but at source column 16, so the shared column appears in
    // both pages.
    EXPECT_EQ(out[y * 34 + 17 + 5], src[size_t(y) * w + 16 + 5]);
  }
  EXPECT_EQ(out[16 * 34 + 3], 0);  // row 16 lies below the 16-row source
  FreeMemory(out);

  // A page grid reaching past the source: within one pixel the first row and
  // column repeat, further out the pixels stay 0; a 16-row page has bands of one row.
  BscPoint g[BSC_GRID_POINTS];
  // Steps stay one pixel, so output (x, y) samples source (x - 4, y - 1).
  UprightGrid(g, -4, -1, 17, 17);
  std::vector<uint8_t> o(size_t(17) * 16, 0);
  bscWarpPage(image, g, {17, 16, 0, 0}, {o.data(), 17, 16, 2});
  EXPECT_EQ(o[0], 0);               // source (-4, -1)
  EXPECT_EQ(o[3 * 17 + 0], 0);      // source x = -4
  EXPECT_EQ(o[3 * 17 + 3], src[size_t(2) * w + 0]);  // x = -1: the first column
  EXPECT_EQ(o[0 * 17 + 5], src[1]);  // y = -1: the first row
  // A gray source gives a colour page nothing; colour to gray blends.
  std::vector<uint8_t> rgb(size_t(w) * h * 3, 0), outRgb(size_t(17) * 16 * 3, 0), outGray(size_t(17) * 16, 0);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 200, rgb[i + 1] = 100, rgb[i + 2] = 40;
  bscWarpPage(image, g, {17, 16, 0, 0}, {outRgb.data(), 17, 16, 4});
  EXPECT_EQ(std::count(outRgb.begin(), outRgb.end(), 0), std::ptrdiff_t(outRgb.size()));
  bscWarpPage({rgb.data(), w, h, 4}, g, {17, 16, 0, 0}, {outGray.data(), 17, 16, 2});
  // The weights 10, 19 and 3 add up to 32, hence the shift by 5: 4020 >> 5 = 125. The source pixel
  // here is (4, 4), well inside the image.
  EXPECT_EQ(outGray[5 * 17 + 8], (10 * 200 + 19 * 100 + 3 * 40) >> 5);
}

}  // namespace
