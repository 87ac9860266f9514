/*
 * Checks the paper rectangle and backing level found on a dark-backed page, a uniformly bright
 * page and a page of unsupported depth. Detect builds the record, runs the detector and gathers
 * its outputs in an Edge. The rectangle starts at -1 and the peaks at -7, so a test can tell an
 * output that was never written from a computed one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "threshold/DTThreshold.h"
#include "threshold/testing/ThresholdSupport.h"

namespace {

struct Edge {
  int64_t result;
  dt::Rect rc{-1, -1, -1, -1};
  int background;
  int peaks[10], levels[11];
};

Edge Detect(const qvpnm::Image &page, uint16_t dpi, int given, uint8_t bits = 0) {
  NIDATA ni = dttest::Record(uint32_t(page.width), uint32_t(page.height), page.channels, dpi);
  ni.InImage.BackgroundColor = uint8_t(given);
  if (bits) ni.InImage.BitsPerPixel = bits;
  dt::Context ctx;
  dt::SetContrastStep(ctx, 20);
  const int k = dt::MeanFactor(dpi);
  std::vector<uint8_t> samples(size_t(page.height / k + 1) * size_t(page.width / k + 1) + 16, 0);
  Edge e;
  for (int &p : e.peaks) p = -7;
  e.result = dt::DetectPaperEdge({page.data.data(), page.width, page.height, k}, samples.data(), &ni, &e.rc, 0, e.peaks,
                                 e.levels, ctx);
  // The detector reports the backing through the record, so this is read after the call: a given 0
  // comes back as 30 on the dark-backed page.
  e.background = ni.InImage.BackgroundColor;
  return e;
}

TEST(DetectPaperEdge, PaperOnADarkBacking) {
  // Paper from 60 to 840 x 60 to 1140 on a backing of 30; samples every 6 pixels.
  for (int channels : {1, 3}) {
    const qvpnm::Image page = dttest::Generate("text", {{"width", "900"},
                                                        {"height", "1200"},
                                                        {"dpi", "300"},
                                                        {"border", "60"},
                                                        {"backing", "30"},
                                                        {"channels", std::to_string(channels)}});
    const Edge e = Detect(page, 300, 0);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.background, 30);
    // A tolerance of 7 is one sample step of 6 plus a pixel; the top edge is allowed two steps.
    EXPECT_NEAR(double(e.rc.left), 60, 7);
    EXPECT_NEAR(double(e.rc.top), 60, 12);
    EXPECT_NEAR(double(e.rc.right), 840, 7);
    EXPECT_NEAR(double(e.rc.bottom), 1140, 7);
  }
}

TEST(DetectPaperEdge, BrightPageWithoutOffBandPairsIsWhole) {
  qvpnm::Image page = qvpnm::Make(600, 400, 1);
  for (uint8_t &v : page.data) v = 200;
  const Edge e = Detect(page, 300, 200);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.background, 200);
  EXPECT_EQ(e.rc.left, 0);
  EXPECT_EQ(e.rc.top, 0);
  // The width counts in whole steps of 6, and 600 is a multiple. The height 400 is not, yet the
  // bottom is expected at 400 and not at 396.
  EXPECT_EQ(e.rc.right, 600 / 6 * 6 - 6 + 6);  // W' = 600
  EXPECT_EQ(e.rc.bottom, 400);
}

TEST(DetectPaperEdge, UnsupportedDepthWritesNothing) {
  qvpnm::Image page = qvpnm::Make(60, 40, 1);
  const Edge e = Detect(page, 300, 0, 16);
  EXPECT_EQ(e.result, ERR_NOTSUPPORT);
  EXPECT_EQ(e.rc.left, -1);
  EXPECT_EQ(e.peaks[0], -7);
}

}  // namespace
