/*
 * Checks the histogram helpers on small hand-made histograms whose peaks, valleys and smoothed
 * values can be worked out by hand. The chart is tested twice, first by probing single pixels in
 * memory, then by dumping it to disk and reading it back through ImageMagick. The dump test
 * redirects the global debug path and level, so it saves both and puts them back.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <cstring>

#include "core/PMDebug.h"
#include "core/Pixmend.h"
#include "toolkit/IMGHistPeaks.h"
#include "toolkit/testing/ToolkitSupport.h"

TEST(HistPeaks, PlateauPeakAndHighest) {
  int32_t h[256] = {};
  // A flat top counts as one peak at its middle, (11 + 13) / 2 = 12, while the highest position is
  // its first bin, 11.
  h[11] = h[12] = h[13] = 5;
  int32_t peaks[IMG_HIST_MAX_PEAKS], n = 0, top = -1;
  imgFindHistogramPeaks(h, peaks, &n, &top);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(peaks[0], 12);
  EXPECT_EQ(top, 11);

  int32_t r[256];
  // The last bin counts as a peak although no fall follows it.
  for (int i = 0; i < 256; ++i) r[i] = i;  // rising to the last bin
  imgFindHistogramPeaks(r, peaks, &n, &top);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(peaks[0], 255);
  EXPECT_EQ(top, 255);

  // Two peaks: the higher one wins the highest position, the NULL form works too.
  int32_t t[256] = {};
  t[20] = 3;
  t[100] = 9;
  // Bins 100 and 101 tie, and their middle, 100.5, rounds down to 100.
  t[101] = 9;
  t[200] = 4;
  imgFindHistogramPeaks(t, peaks, &n, &top);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(peaks[0], 20);
  EXPECT_EQ(peaks[1], 100);
  EXPECT_EQ(peaks[2], 200);
  EXPECT_EQ(top, 100);
  imgFindHistogramPeaks(t, peaks, &n, nullptr);
  EXPECT_EQ(n, 3);

  // The most peaks a histogram can have fits the peak array.
  int32_t alt[256];
  // Ones at bins 0, 2, ... 254 make 128 separate peaks and fill the array exactly.
  for (int i = 0; i < 256; ++i) alt[i] = (i % 2) ? 0 : 1;
  imgFindHistogramPeaks(alt, peaks, &n, &top);
  EXPECT_EQ(n, 128);
}

TEST(HistPeaks, ValleysRangeAndArgMax) {
  int32_t h[256] = {};
  for (int i = 0; i < 256; ++i) h[i] = 50;
  for (int i = 40; i <= 44; ++i) h[i] = 2;
  // The ramp falls leftwards from 25 at bin 60 to 10 at bin 45, then drops to the floor of 2 in
  // bins 40 to 44, whose middle is 42.
  for (int i = 45; i <= 60; ++i) h[i] = 10 + (i - 45);
  EXPECT_EQ(imgHistogramValleyLeft(h, 60), 42);
  int32_t m[256] = {};
  for (int i = 0; i < 256; ++i) m[255 - i] = h[i];  // mirror image
  EXPECT_EQ(imgHistogramValleyRight(m, 255 - 60), 255 - 42);
  int32_t fall[256];
  for (int i = 0; i < 256; ++i) fall[i] = 300 - i;
  EXPECT_EQ(imgHistogramValleyRight(fall, 10), 255);  // no rise: the lowest position
  // Going left from bin 10 the counts rise at once, so the start itself is the valley.
  EXPECT_EQ(imgHistogramValleyLeft(fall, 10), 10);

  int32_t z[256] = {};
  EXPECT_EQ(imgHistogramArgMax(z), 0);
  // No bin is numbered -7, so a stray write to either output would show.
  int32_t first = -7, last = -7;
  imgHistogramRange(z, &first, &last);
  EXPECT_EQ(first, -7);
  EXPECT_EQ(last, -7);
  z[30] = 4;
  z[31] = 9;
  z[90] = 9;
  z[200] = 1;
  // Bins 31 and 90 both hold 9; the lower index wins.
  EXPECT_EQ(imgHistogramArgMax(z), 31);
  imgHistogramRange(z, &first, &last);
  EXPECT_EQ(first, 30);
  EXPECT_EQ(last, 200);
}

TEST(HistPeaks, Smoothing) {
  int32_t c[256];
  for (int i = 0; i < 256; ++i) c[i] = 77;
  imgSmoothHistogram(c, 5);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(c[i], 77);
  // One pass from the previous values, end bins by thirds.
  std::mt19937 rng(5);
  int32_t h[256], want[256];
  for (int i = 0; i < 256; ++i) h[i] = int32_t(rng() % 100000);
  // The expected values must be computed first, because smoothing overwrites h.
  want[0] = (2 * h[0] + h[1]) / 3;
  want[255] = (2 * h[255] + h[254]) / 3;
  for (int i = 1; i < 255; ++i) want[i] = (h[i - 1] + 2 * h[i] + h[i + 1]) >> 2;
  imgSmoothHistogram(h, 1);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(h[i], want[i]) << i;
}

TEST(HistPeaks, ChartBarsAndMarks) {
  int32_t h[256] = {};
  h[100] = 1000;
  // Half the highest count gives a bar about half the chart's height, standing on row 255.
  h[50] = 500;
  std::vector<uint8_t> rgb(256 * 256 * 3, 0);
  imgDrawHistogramChart(h, rgb.data());
  auto px = [&](int x, int row) { return &rgb[(row * 256 + x) * 3]; };
  // The highest bar is full height and topped by a red cross.
  EXPECT_EQ(px(100, 0)[0], 255);
  EXPECT_EQ(px(100, 0)[1], 0);
  // Red marks and white bars both have red at 255, so the green byte tells them apart.
  EXPECT_EQ(px(100, 200)[1], 255);  // white bar below the mark
  EXPECT_EQ(px(97, 0)[0], 255);     // horizontal stroke
  EXPECT_EQ(px(96, 0)[0], 0);
  // Half height bar.
  EXPECT_EQ(px(50, 255)[1], 255);
  EXPECT_EQ(px(50, 140)[1], 255);
  EXPECT_EQ(px(50, 128)[0], 255);  // its red cross spans rows 126 .. 132
  EXPECT_EQ(px(50, 128)[1], 0);
  EXPECT_EQ(px(50, 125)[0], 0);
  // An empty histogram draws nothing.
  int32_t z[256] = {};
  std::vector<uint8_t> blank(256 * 256 * 3, 0);
  imgDrawHistogramChart(z, blank.data());
  for (uint8_t b : blank) ASSERT_EQ(b, 0);
}

TEST(HistPeaks, ChartDumpOpensInImageMagick) {
  if (!tktest::haveTool("convert")) GTEST_SKIP() << "ImageMagick convert not installed";
  tktest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string tif = dir.File("hist_chart.tif"), ppm = dir.File("hist_chart.ppm");
  dir.File("DebugLog.Log");
  int32_t h[256] = {};
  // A parabola over bins 61 to 119, 900 high at bin 90, plus a lone bar gives the chart varied
  // content.
  for (int i = 0; i < 256; ++i) h[i] = (i - 90) * (i - 90) < 900 ? 900 - (i - 90) * (i - 90) : 0;
  h[200] = 300;
  std::vector<uint8_t> want(256 * 256 * 3, 0);
  imgDrawHistogramChart(h, want.data());

  const uint32_t savedWord = nDebugLevel;
  char savedPath[sizeof DebugPath];
  std::memcpy(savedPath, DebugPath, sizeof DebugPath);
  const std::string folder = tif.substr(0, tif.rfind('/'));
  // Strictly less leaves room for the terminating zero that strcpy adds.
  ASSERT_LT(folder.size(), sizeof DebugPath);
  std::strcpy(DebugPath, folder.c_str());
  nDebugLevel = PM_DBG_IMAGES;
  // EXPECT rather than ASSERT, so that a failure still reaches the two lines restoring the
  // globals.
  EXPECT_EQ(imgDumpHistogramChart(h, "hist_chart.tif"), ERR_SUCCESS);
  nDebugLevel = savedWord;
  std::memcpy(DebugPath, savedPath, sizeof DebugPath);

  ASSERT_EQ(tktest::runTool({"convert", tif, ppm}), 0);
  int w = 0, hh = 0, ch = 0;
  std::vector<uint8_t> got;
  ASSERT_TRUE(tktest::readPnm(ppm, w, hh, ch, got));
  EXPECT_EQ(w, 256);
  EXPECT_EQ(hh, 256);
  EXPECT_EQ(ch, 3);
  EXPECT_TRUE(got == want);
}
