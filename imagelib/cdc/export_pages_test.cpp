// Generated pages end to end through the crop exports: the output's size
// against the truth, its remaining skew by leptonica, and its interior
// against the generator's upright document.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "testing/CdcExportSupport.h"

#if defined(_OPENMP)
#include <omp.h>
#endif
#if defined(CDC_HAVE_LEPTONICA)
#include <leptonica/allheaders.h>
#endif

namespace {
using namespace cdctest;

struct ExportPageCase {
  const char *paper;
  int dpi, channels;
  const char *plate;
  double angle;
  int rotate;  // OutImage.Rotate: 1 none, 3 → 90, 4 → 270, 5 → 180
  int turns;   // clockwise quarter turns that stand the output as fed
  double minPsnr;
};

void PrintTo(const ExportPageCase &c, std::ostream *os) {
  *os << c.paper << " " << c.dpi << " dpi " << c.channels << " ch " << c.plate << " " << c.angle << " deg rotate "
      << c.rotate;
}

std::string ExportFmt(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", v);
  return b;
}

pagegen::Page Generate(const ExportPageCase &c, double angle, const char *noise) {
  pagegen::Page p = Doc({{"paper", c.paper}, {"dpi", std::to_string(c.dpi)}, {"channels", std::to_string(c.channels)},
                         {"plate", c.plate}, {"angle", ExportFmt(angle)}, {"noise", noise}, {"margin_in", "0.3"},
                         {"top_in", "0.4"}});
  // Odd first and last rows: the plate is scanned area, not a run to skip.
  for (int k = 0; k < p.image.channels; k++) {
    p.image.row(0)[k] ^= 0x80;
    p.image.row(p.image.height - 1)[k] ^= 0x80;
  }
  return p;
}

#if defined(CDC_HAVE_LEPTONICA)
double LeptonicaSkew(const CropOutput &o) {
  PIX *pix = pixCreate(int(o.width), int(o.height), 8);
  for (long y = 0; y < o.height; y++) {
    l_uint32 *line = pixGetData(pix) + size_t(y) * size_t(pixGetWpl(pix));
    for (long x = 0; x < o.width; x++) SET_DATA_BYTE(line, x, o.pixels[size_t(y * o.width + x) * o.bpp]);
  }
  PIX *bin = pixThresholdToBinary(pix, 128);
  l_float32 skew = 99, conf = 0;
  pixFindSkew(bin, &skew, &conf);
  pixDestroy(&bin);
  pixDestroy(&pix);
  return skew;
}
#endif

// The sanitizer trees run unoptimised and the i386 tree under an emulator:
// there the 200-dpi pages are enough.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSampled = true;
#else
constexpr bool kSampled = sizeof(void *) == 4;
#endif

class ExportPageTest : public EngineTest, public ::testing::WithParamInterface<ExportPageCase> {};

TEST_P(ExportPageTest, CropDeskewAndTurn) {
  const ExportPageCase c = GetParam();
  if (kSampled && c.dpi != 200) GTEST_SKIP() << "sampled in this tree";
  const pagegen::Page p = Generate(c, c.angle, "2");
  const Packed s = Pack(p.image, c.channels, 1);
  CropOutput o = WholePage(s, c.dpi, uint8_t(c.rotate));
  ASSERT_EQ(o.msg, 0);
  ASSERT_EQ(o.status, 0);
  // The document's angle comes back with the sign the page was turned by.
  EXPECT_NEAR(o.angle, -c.angle, 0.1001);
  double tlx, tly, trx, try_, blx, bly;
  ASSERT_EQ(std::sscanf(p.truth.at("corner_tl").c_str(), "%lf,%lf", &tlx, &tly), 2);
  ASSERT_EQ(std::sscanf(p.truth.at("corner_tr").c_str(), "%lf,%lf", &trx, &try_), 2);
  ASSERT_EQ(std::sscanf(p.truth.at("corner_bl").c_str(), "%lf,%lf", &blx, &bly), 2);
  const double step = 0.02 * c.dpi;
  const double trueW = std::hypot(trx - tlx, try_ - tly) - 2 * step, trueH = std::hypot(blx - tlx, bly - tly) - 2 * step;
  long w = 0, h = 0;
  const std::vector<uint8_t> upright = QuarterTurns(o.pixels, o.width, o.height, o.bpp, c.turns, &w, &h);
  // The found edges lie up to a working pixel and a quarter (dpi / 100 each)
  // outside the true ones on each side: along a turned edge its stairs on the
  // working image spread over two lines, and the outer line is taken.
  EXPECT_NEAR(w, trueW, 1.0 + 2.5 * c.dpi / 100.0);
  EXPECT_NEAR(h, trueH, 1.0 + 2.5 * c.dpi / 100.0);
  // The generator's document without noise, turned by what is left of the
  // angle after the engine's deskew (the angle's accuracy is held above):
  // its centre against the output's centre.
  const pagegen::Page ref = Generate(c, c.angle + double(o.angle), "0");
  double cx = 0, cy = 0;
  for (const char *k : {"corner_tl", "corner_tr", "corner_br", "corner_bl"}) {
    double x, y;
    ASSERT_EQ(std::sscanf(ref.truth.at(k).c_str(), "%lf,%lf", &x, &y), 2);
    cx += x / 4, cy += y / 4;
  }
  const Packed r = Pack(ref.image, c.channels, 1);
  const double psnr = BestPsnr(upright, w, h, o.bpp, r, cx - double(w) / 2, cy - double(h) / 2,
                               std::lround(0.05 * c.dpi), 3);
  EXPECT_GE(psnr, c.minPsnr);
#if defined(CDC_HAVE_LEPTONICA)
  CropOutput standing = o;
  standing.pixels = upright, standing.width = w, standing.height = h;
  EXPECT_LE(std::fabs(LeptonicaSkew(standing)), 0.15);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ExportPageTest,
    ::testing::Values(ExportPageCase{"A5", 200, 1, "white", 0.0, 1, 0, 30}, ExportPageCase{"A5", 200, 3, "gray", 4.5, 3, 3, 30},
                      ExportPageCase{"A5", 300, 1, "black", -8.0, 5, 2, 30}, ExportPageCase{"A4", 300, 3, "white", 2.0, 4, 1, 30},
                      ExportPageCase{"A4", 200, 1, "gray", 10.0, 1, 0, 30},
                      ExportPageCase{"A5", 600, 1, "white", -3.0, 1, 0, 30}),
    [](const ::testing::TestParamInfo<ExportPageCase> &i) {
      return std::string(i.param.paper) + "_" + std::to_string(i.param.dpi) + "dpi_" + i.param.plate + "_" +
             std::to_string(i.index);
    });

// Pages turned by small angles on the dark plate: the angle comes back within
// half of its 0.1-degree step, nothing of the turn is left in the output, and
// no plate shows along any edge of it.
struct TurnCase {
  const char *paper;
  int dpi, channels;
  double angle;
  // Lines of plate allowed along an edge: none, except where at 200 dpi the
  // left side of a turned page is found up to two working pixels outside the
  // document (its stairs on the 100-dpi sample), more than the 0.02-inch
  // inward step takes back.
  int plate;
};

void PrintTo(const TurnCase &c, std::ostream *os) {
  *os << c.paper << " " << c.dpi << " dpi " << c.channels << " ch " << c.angle << " deg, plate " << c.plate;
}

class TurnedPageTest : public EngineTest, public ::testing::WithParamInterface<TurnCase> {};

// Pixels of one output line darker than halfway between plate and paper,
// leaving out `skip` pixels at both of its ends.
long DarkAlong(const CropOutput &o, bool column, long at, long skip) {
  long dark = 0;
  const long n = column ? o.height : o.width;
  for (long i = skip; i < n - skip; i++) {
    const long x = column ? at : i, y = column ? i : at;
    dark += o.pixels[size_t(y * o.width + x) * size_t(o.bpp)] < 128;
  }
  return dark;
}

TEST_P(TurnedPageTest, AngleWithinHalfAStepAndNoPlateAtTheEdges) {
  const TurnCase c = GetParam();
  if (kSampled && c.dpi != 200) GTEST_SKIP() << "sampled in this tree";
  const ExportPageCase k{c.paper, c.dpi, c.channels, "black", c.angle, 1, 0, 0};
  const pagegen::Page p = Generate(k, c.angle, "2");
  const CropOutput o = WholePage(Pack(p.image, c.channels, 1), c.dpi, 1);
  ASSERT_EQ(o.msg, 0);
  ASSERT_EQ(o.status, 0);
  ASSERT_GT(o.width, 0);
  ASSERT_GT(o.height, 0);
  EXPECT_NEAR(-o.angle, c.angle, 0.05 + 1e-4);
#if defined(CDC_HAVE_LEPTONICA)
  EXPECT_LE(std::fabs(LeptonicaSkew(o)), 0.08);
#endif
  const long in = c.plate;
  EXPECT_EQ(DarkAlong(o, true, in, in), 0) << "left";
  EXPECT_EQ(DarkAlong(o, true, o.width - 1 - in, in), 0) << "right";
  EXPECT_EQ(DarkAlong(o, false, in, in), 0) << "top";
  EXPECT_EQ(DarkAlong(o, false, o.height - 1 - in, in), 0) << "bottom";
}

INSTANTIATE_TEST_SUITE_P(
    Angles, TurnedPageTest,
    ::testing::Values(TurnCase{"A4", 300, 1, 0.5, 0}, TurnCase{"A4", 300, 1, -0.5, 0}, TurnCase{"A5", 200, 1, 1.0, 2},
                      TurnCase{"A5", 200, 3, -1.0, 2}, TurnCase{"A4", 200, 1, 1.5, 0}, TurnCase{"A5", 300, 1, -2.0, 0},
                      TurnCase{"A4", 300, 1, 3.0, 0}, TurnCase{"A4", 300, 3, -3.0, 0}, TurnCase{"A5", 200, 3, 3.7, 2},
                      TurnCase{"A4", 150, 1, -3.7, 0}, TurnCase{"A5", 300, 1, 5.0, 0}, TurnCase{"A4", 200, 1, -5.0, 0}),
    [](const ::testing::TestParamInfo<TurnCase> &i) {
      return std::string(i.param.paper) + "_" + std::to_string(i.param.dpi) + "dpi_" + std::to_string(i.index);
    });

}  // namespace

namespace {
using namespace cdctest;

class ExportThreadsTest : public EngineTest {};

// Whole pages cropped from two threads at once come out as from one thread:
// feed and read of a page run as one unit. Also on one and on eight OpenMP
// threads.
TEST_F(ExportThreadsTest, SameOutputsFromTwoThreadsAndAnyThreadCount) {
  Packed pages[2];
  const char *angles[2] = {"3.5", "-6"};
  for (int k = 0; k < 2; k++) {
    pagegen::Page p = Doc({{"paper", "card"}, {"dpi", "200"}, {"channels", "3"}, {"plate", "black"},
                           {"angle", angles[k]}});
    pages[k] = Pack(p.image, 3, 1);
  }
  CropOutput alone[2];
  for (int k = 0; k < 2; k++) {
    alone[k] = WholePage(pages[k], 200, 3);
    ASSERT_EQ(alone[k].msg, 0);
    ASSERT_GT(alone[k].pixels.size(), 0u);
  }
  std::vector<int> mismatches(2, 0);
  auto loop = [&](int k) {
    for (int i = 0; i < 3; i++) {
      const CropOutput o = WholePage(pages[k], 200, 3);
      if (o.msg != 0 || o.width != alone[k].width || o.height != alone[k].height || o.pixels != alone[k].pixels)
        mismatches[size_t(k)]++;
    }
  };
  std::thread a(loop, 0), b(loop, 1);
  a.join();
  b.join();
  EXPECT_EQ(mismatches[0], 0);
  EXPECT_EQ(mismatches[1], 0);
#if defined(_OPENMP)
  const int saved = omp_get_max_threads();
  for (int threads : {1, 8}) {
    omp_set_num_threads(threads);
    const CropOutput o = WholePage(pages[1], 200, 3);
    EXPECT_TRUE(o.pixels == alone[1].pixels) << threads << " threads";
  }
  omp_set_num_threads(saved);
#endif
}

}  // namespace
