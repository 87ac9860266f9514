// Skew angle on generated pages: the engine's measurement against the truth,
// and the generator's truth and sign against leptonica and ImageMagick.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#ifdef CDC_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

#include "support/RunTool.h"
#include "testing/CdcStripSupport.h"

namespace {
using namespace cdctest;

struct SkewCase {
  const char *paper;
  int dpi;
  int channels;
  const char *plate;
  double angle;
};

// Every angle, each on another size, resolution, colour and plate.
const SkewCase kCases[] = {
    {"A5", 150, 1, "white", 0.0},     {"A5", 200, 3, "gray", 0.3},     {"A4", 150, 1, "black", -0.3},
    {"A5", 300, 1, "vlinepairs", 1.2}, {"A5", 150, 3, "white", -1.2},  {"A4", 200, 1, "gray", 2.34},
    {"A5", 200, 3, "black", -2.34},   {"A5", 150, 1, "white", 4.5},    {"A5", 300, 3, "gray", -4.5},
    {"A4", 150, 3, "white", 9.8},     {"A5", 200, 1, "black", -9.8},   {"A5", 600, 1, "white", -2.34},
    {"A5", 150, 1, "vlinepairs", -4.5}, {"A4", 300, 1, "black", 1.2},
};

class SkewTest : public EngineTest, public ::testing::WithParamInterface<SkewCase> {};

std::map<std::string, std::string> Keys(const SkewCase &c) {
  char a[32];
  std::snprintf(a, sizeof a, "%.2f", c.angle);
  return {{"paper", c.paper},
          {"dpi", std::to_string(c.dpi)},
          {"channels", std::to_string(c.channels)},
          {"plate", c.plate},
          {"angle", a}};
}

// The case's page through the background measurement, the preprocessing and the angle.
StripResult MeasuredPage(const SkewCase &c, pagegen::Page *p) {
  *p = Doc(Keys(c));
  Packed s = Pack(p->image, c.channels, 0);
  MeasureBackground(s, c.dpi, c.channels, int(0.4 * c.dpi));
  return RunStrip(s, c.dpi, true);
}

TEST_P(SkewTest, AngleWithinATenthOfTheTruthAndTheOracles) {
  const SkewCase c = GetParam();
  pagegen::Page p;
  const StripResult r = MeasuredPage(c, &p);
  ASSERT_EQ(r.pre, CDC_OK);
  ASSERT_EQ(r.got, 1);
  const double truth = TruthReal(p, "angle");
  EXPECT_NEAR(r.angle, truth, 0.1 + 1e-6) << c.paper << " " << c.dpi << " " << c.plate;
  EXPECT_NEAR(r.angle * 10, std::round(r.angle * 10), 1e-4);
  if (truth == 0) {
    EXPECT_EQ(r.angle, 0.0);
  }
  // The first rectangle holds the document (within one working pixel).
  const CDCInfo *pInfo = cdcGetCDCInfo();
  for (const char *k : {"corner_tl", "corner_tr", "corner_br", "corner_bl"}) {
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(p.truth[k].c_str(), "%lf,%lf", &x, &y), 2);
    EXPECT_GE(x / pInfo->fScaleX, pInfo->nDocPos_Left - 1) << k;
    EXPECT_LE(x / pInfo->fScaleX, pInfo->nDocPos_Right + 1) << k;
    EXPECT_GE(y / pInfo->fScaleY, pInfo->nDocPos_Top - 1) << k;
    EXPECT_LE(y / pInfo->fScaleY, pInfo->nDocPos_Bottom + 1) << k;
  }
  // The generator's truth and sign, checked by outside tools on the same page.
  if (c.dpi > 300) return;  // the oracles at 600 dpi would only repeat the 300-dpi checks, slowly
#ifdef CDC_HAVE_LEPTONICA
  {
    PIX *pix = pixCreate(p.image.width, p.image.height, 8);
    for (int y = 0; y < p.image.height; y++) {
      const uint8_t *row = p.image.row(y);
      l_uint32 *line = pixGetData(pix) + size_t(y) * size_t(pixGetWpl(pix));
      for (int x = 0; x < p.image.width; x++)
        SET_DATA_BYTE(line, x, p.image.channels == 1 ? row[x] : (306 * row[3 * x] + 601 * row[3 * x + 1] + 116 * row[3 * x + 2]) >> 10);
    }
    // Dark text bars on the document are the foreground.
    PIX *bin = pixThresholdToBinary(pix, 128);
    l_float32 angle = 0, conf = 0;
    // pixFindSkew searches ±7 degrees; steeper pages need the wider sweep.
    const int ok = std::fabs(truth) < 6.5 ? pixFindSkew(bin, &angle, &conf)
                                          : pixFindSkewSweepAndSearch(bin, &angle, &conf, 4, 2, 12.0f, 1.0f, 0.01f);
    EXPECT_EQ(ok, 0);
    EXPECT_NEAR(angle, truth, 0.15) << "leptonica, " << c.plate;
    pixDestroy(&bin);
    pixDestroy(&pix);
  }
#endif
  // ImageMagick's deskew holds to small angles and dark text on light plates;
  // it is slow, so it checks the small white pages only.
  if (qvtest::haveTool("convert") && std::string(c.plate) == "white" && std::fabs(truth) < 5 && c.dpi <= 150) {
    char path[] = "/tmp/cdcskewXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string file = std::string(path) + (p.image.channels == 1 ? ".pgm" : ".ppm");
    ASSERT_TRUE(qvpnm::Write(file, p.image));
    auto r = qvtest::runTool({"convert", file, "-deskew", "40%", "-format", "%[deskew:angle]", "info:"});
    unlink(file.c_str());
    unlink(path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(std::strtod(r.out.c_str(), nullptr), truth, 0.15) << "ImageMagick, " << c.plate;
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, SkewTest, ::testing::ValuesIn(kCases));

// From a fifth of a degree to ten, either way: the measure within half a step.
// Pages turned about half a degree once read 0.3 (the pairs of the vote that
// are closer than one pixel of rise vote 0).
const SkewCase kFineCases[] = {
    {"A5", 100, 1, "black", 0.2},  {"A5", 150, 3, "gray", -0.2},   {"A5", 200, 1, "white", 0.3},
    {"A5", 150, 1, "black", -0.4}, {"A5", 100, 3, "white", 0.5},   {"A5", 150, 1, "gray", -0.5},
    {"A5", 200, 3, "black", 0.5},  {"A4", 150, 1, "white", 0.6},   {"A5", 300, 1, "black", -0.7},
    {"A5", 150, 3, "vlinepairs", 0.8}, {"A5", 100, 1, "gray", -1.0}, {"A5", 200, 1, "black", 1.5},
    {"A5", 150, 3, "white", -2.0}, {"A5", 100, 1, "black", 3.0},   {"A5", 150, 1, "gray", -5.0},
    {"A5", 200, 3, "white", 7.5},  {"A5", 150, 1, "black", -10.0},
};

class SkewFineTest : public EngineTest, public ::testing::WithParamInterface<SkewCase> {};

TEST_P(SkewFineTest, AngleWithinHalfAStep) {
  const SkewCase c = GetParam();
  pagegen::Page p;
  const StripResult r = MeasuredPage(c, &p);
  ASSERT_EQ(r.pre, CDC_OK);
  ASSERT_EQ(r.got, 1);
  EXPECT_NEAR(r.angle, TruthReal(p, "angle"), 0.05 + 1e-6) << c.paper << " " << c.dpi << " " << c.plate << " "
                                                           << c.angle;
}

INSTANTIATE_TEST_SUITE_P(Pages, SkewFineTest, ::testing::ValuesIn(kFineCases));

// A hand-made edge plane with margins, as the preprocessing leaves it.
struct EdgeInfo {
  std::vector<uint8_t> plane;
  CDCInfo info{};
  EdgeInfo(int W, int H) : plane(size_t(W + 32) * size_t(H + W / 2 + 32), 0) {
    info.pEdge = plane.data();
    info.nEdgeSize = int(plane.size());
    info.nEdgeStep = W + 32;
    info.pEdgeOrigin = plane.data() + (W + 33) * 16;
    info.SampleWidth = W;
    info.SampleHeight = H;
    info.SampleResolution = 100;
    info.nDocPos_Top = 1;
    info.nDocPos_Left = 1;
    info.nDocPos_Right = W - 1;
    info.nDocPos_Bottom = H - 1;
  }
  void Set(int x, int y) { info.pEdgeOrigin[int64_t(y) * info.nEdgeStep + x] = 0x40; }
  // A top edge from (x0, y0) to the right, turned by the engine's angle.
  void TopEdge(int x0, int x1, int y0, double angle) {
    for (int x = x0; x <= x1; x++) Set(x, y0 + int(std::lround(-(x - x0) * std::tan(angle * M_PI / 180))));
  }
};

TEST(SkewVotes, BorderLineCountsAtFifteenPercent) {
  // A level line over the whole width against a document edge turned -2
  // degrees over two thirds of it: in the first 0.06 inch the line does not
  // outvote the edge; further down it does.
  for (int lineRow : {3, 20}) {
    EdgeInfo e(600, 800);
    for (int x = 0; x < 600; x++) e.Set(x, lineRow);
    e.TopEdge(100, 500, 40, -2.0);
    double angle = 99;
    ASSERT_EQ(cdcGetSkewedAngle(0xF0, &e.info, 5, &angle, 2, 3, 0.1f, 108), 1);
    if (lineRow == 3)
      EXPECT_NEAR(angle, -2.0, 0.1);
    else
      EXPECT_EQ(angle, 0.0);
  }
  // Nothing to measure: no result and the angle left alone.
  EdgeInfo empty(600, 800);
  double angle = 7.5;
  EXPECT_EQ(cdcGetSkewedAngle(0xF0, &empty.info, 5, &angle, 2, 3, 0.1f, 108), 0);
  EXPECT_EQ(angle, 7.5);
}

// A straight edge drawn at a known angle: its pairs vote around the truth,
// and the angle comes back as the nearest step, not the step below it.
TEST(SkewVotes, DrawnEdgeGivesTheNearestStep) {
  for (double truth : {1.0, -1.0, 2.0, -3.0, 3.7, -4.4, 5.0}) {
    EdgeInfo e(600, 800);
    e.TopEdge(60, 540, 200, truth);
    double angle = 99;
    ASSERT_EQ(cdcGetSkewedAngle(0xF0, &e.info, 5, &angle, 2, 3, 0.1f, 108), 1) << truth;
    EXPECT_NEAR(angle, truth, 0.05 + 1e-6);
  }
}

// The quantising step is the caller's: a tiny one must not overflow the
// step count; the angle then stands unquantised, within the limits.
TEST(SkewVotes, TinyStepKeepsTheAngleInRange) {
  EdgeInfo e(600, 800);
  e.TopEdge(100, 500, 40, -2.0);
  double coarse = 99, fine = 99;
  ASSERT_EQ(cdcGetSkewedAngle(0xF0, &e.info, 5, &coarse, 2, 3, 0.1f, 108), 1);
  ASSERT_EQ(cdcGetSkewedAngle(0xF0, &e.info, 5, &fine, 2, 3, 1e-12f, 108), 1);
  EXPECT_NEAR(fine, coarse, 0.05);
  EXPECT_LE(std::fabs(fine), 45.0);
}

TEST(SkewVotes, TanMtxBinsAndBandTally) {
  // Bins of 1 degree: tangents of 0.5 and 1.5 degrees in 14-bit fixed point.
  const int nBins = 45;
  std::vector<int> tanMem(2 * nBins + 3), votes(2 * nBins + 3, 0);
  int *tan = tanMem.data() + nBins + 1, *v = votes.data() + nBins + 1;
  for (int k = 1; k <= nBins + 1; k++) {
    tan[k] = int(std::tan(k * M_PI / 180) * 16384 + 0.5);
    tan[-k] = -tan[k];
  }
  tan[0] = 0;
  // Three level points in the band: 3 pairs count as (int)(0.45 + 0.5) = 0.
  const int x[3] = {0, 100, 200}, y[3] = {-2, -2, -2};
  cdcGetTanMtx(x, y, 3, v, tan, nBins, 10, -6, 6);
  EXPECT_EQ(v[0], 0);
  // Out of the band they count whole; a rise of 1.5 degrees votes for bin 1.
  const int y2[3] = {-20, -20, int(std::lround(-20 + 200 * std::tan(1.5 * M_PI / 180)))};
  cdcGetTanMtx(x, y2, 3, v, tan, nBins, 10, -6, 6);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 1);  // 5 rows over 200 columns: 1.43 degrees
  EXPECT_EQ(v[2], 1);  // 5 rows over 100 columns: 2.86 degrees
  // Pairs closer than the gap do not vote.
  std::fill(votes.begin(), votes.end(), 0);
  cdcGetTanMtx(x, y2, 3, v, tan, nBins, 150, -6, 6);
  EXPECT_EQ(v[1], 1);
  EXPECT_EQ(v[0], 0);
  // Points in one column never divide by zero, even with no gap asked for.
  std::fill(votes.begin(), votes.end(), 0);
  const int same[2] = {7, 7}, rows[2] = {-10, -40};
  cdcGetTanMtx(same, rows, 2, v, tan, nBins, 0, -6, 6);
  EXPECT_EQ(std::count(votes.begin(), votes.end(), 0), long(votes.size()));
}

class SkewStripTest : public UsedBlocksTest {
 protected:
  // Preprocessing and angle of one page on kept blocks filled with fill,
  // returning the angle and the edge plane. The plane's block holds the
  // infrared edge plane after it, which a strip without infrared leaves
  // unwritten down to its last row: those bytes are what the block held.
  static double AngleWithThreads(const Packed &s, int dpi, int threads, uint8_t fill, std::vector<uint8_t> *plane) {
    EngineTest::ResetAll();
    KeepBlocksFilledWith(fill);
    omp_set_num_threads(threads);
    MeasureBackground(s, dpi, s.bpp, int(0.4 * dpi));
    StripResult r = RunStrip(s, dpi, true);
    EXPECT_EQ(r.got, 1);
    const CDCInfo *pInfo = cdcGetCDCInfo();
    plane->assign(pInfo->pEdge, pInfo->pEdge + pInfo->nEdgeSize);
    return r.angle;
  }
};

// One thread on zeroed blocks and eight on blocks an earlier page filled
// give the same angle and edges.
TEST_F(SkewStripTest, SameResultForOneAndEightThreadsAndHostRandUntouched) {
  pagegen::Page p = Doc({{"paper", "A5"}, {"dpi", "200"}, {"channels", "3"}, {"plate", "gray"}, {"angle", "-2.34"}});
  Packed s = Pack(p.image, 3, 0);
  std::vector<uint8_t> one, eight;
  const int before = omp_get_max_threads();
  const double a1 = AngleWithThreads(s, 200, 1, 0, &one);
  const double a8 = AngleWithThreads(s, 200, 8, 0xA5, &eight);
  omp_set_num_threads(before);
  EXPECT_EQ(a1, a8);
  EXPECT_TRUE(one == eight);
  // The host's rand sequence does not see the engine.
  srand(1234);
  const int first = rand(), second = rand();
  srand(1234);
  EXPECT_EQ(rand(), first);
  double angle = 0;
  cdcGetSkewedAngle(0xF0, cdcGetCDCInfo(), 5, &angle, 2, 3, 0.1f, 108);
  EXPECT_EQ(rand(), second);
}

TEST_F(SkewStripTest, DocumentTopInTheKeptLinesIsFoundInTheNextStrip) {
  const int dpi = 200;
  // One inch of plate above the document, so that neither rectangle's top is
  // held at the sample's first row.
  pagegen::Page whole = Doc({{"paper", "A5"}, {"dpi", "200"}, {"plate", "gray"}, {"angle", "1.2"}, {"top_in", "1.0"}});
  Packed all = Pack(whole.image, 1, 0);
  const int bgRows = int(0.4 * dpi);
  MeasureBackground(all, dpi, 1, bgRows);
  const StripResult one = RunStrip(all, dpi, true);
  ASSERT_EQ(one.got, 1);
  const CDCInfo ref = *cdcGetCDCInfo();

  // Strip 1 ends a little below the document's top corner, inside its kept lines.
  double tlx, tly, trx, try_;
  std::sscanf(whole.truth["corner_tl"].c_str(), "%lf,%lf", &tlx, &tly);
  std::sscanf(whole.truth["corner_tr"].c_str(), "%lf,%lf", &trx, &try_);
  const int cut = int(std::max(tly, try_)) + 20;
  EngineTest::ResetAll();
  Packed first = all;
  first.height = cut;
  first.rows.resize(size_t(cut));
  Packed second = all;
  second.height = all.height - cut;
  second.rows.assign(all.rows.begin() + cut, all.rows.end());
  MeasureBackground(first, dpi, 1, bgRows);
  CDCInputInfo *pIn = cdcGetInputInfo();
  ASSERT_EQ(cdcSetTopExImageNext(pIn, first.rows.data(), first.width, first.height, first.stride, nullptr, 0), CDC_OK);
  RunStrip(first, dpi, true);
  // The scan-information step moves the kept lines over for the next strip.
  pIn->pTopExImageA = pIn->pTopExImageANext;
  pIn->nTopExImageLines[0] = pIn->nTopExImageNextLines[0];
  pIn->pTopExImageANext = nullptr;
  pIn->nTopExImageNextLines[0] = 0;
  // No earlier document ends inside these kept lines.
  CDCInfo *pInfo = cdcGetCDCInfo();
  pInfo->nLastImageBottomLeftPos[0] = pInfo->nLastImageBottomPos[0] = -2 * pIn->nTopExImageLines[0];
  const StripResult two = RunStrip(second, dpi, false);
  ASSERT_EQ(two.got, 1);
  const int used = pIn->nTopLinesUsed;
  ASSERT_GT(used, cut - int(std::min(tly, try_)));
  // Sample row 0 of the second strip lies `used` source lines above its start.
  const double shift = (cut - used) / pInfo->fScaleY;
  EXPECT_NEAR(pInfo->nDocPos_Top + shift, ref.nDocPos_Top, 1.0);
  EXPECT_NEAR(pInfo->nDocPos_Left, ref.nDocPos_Left, 1.0);
  EXPECT_NEAR(pInfo->nDocPos_Right, ref.nDocPos_Right, 1.0);
  EXPECT_NEAR(two.angle, one.angle, 0.1 + 1e-6);
}

}  // namespace
