#include <gtest/gtest.h>

#include <vector>

#include "recognition/MRDBlock.h"
#include "recognition/MRDZone.h"

namespace {

TEST(MRDProfile, SmoothingKeepsEmptyRows) {
  std::vector<uint32_t> v = {0, 8, 8, 0, 4, 100, 4}, scratch(v.size());
  MRDSmoothProfile(v.data(), scratch.data(), 1, static_cast<int32_t>(v.size()));
  // Rows 0 and 3 are empty and stay so; the ends weigh 2:1 over 3, the rest 1:2:1 over 4.
  EXPECT_EQ((std::vector<uint32_t>{0, 6, 6, 0, 27, 52, 36}), v);
  MRDSmoothProfile(v.data(), scratch.data(), 0, static_cast<int32_t>(v.size()));
  EXPECT_EQ(6u, v[1]);
}

TEST(MRDProfile, Peaks) {
  struct Case {
    std::vector<uint32_t> profile;
    std::vector<uint32_t> peaks;
  } cases[] = {
      {{0, 1, 5, 5, 5, 2, 0}, {3}},            // plateau 2..4: its middle
      {{0, 3, 1, 4, 0}, {1, 3}},               // two peaks
      {{0, 1, 2, 3}, {3}},                     // a rise to the end
      {{5, 5, 5}, {2}},                        // the rise at row 0 lasts to the end
      {{0, 0, 0}, {}},
      {{2, 1, 2, 2, 1}, {0, 2}},
  };
  for (const Case &c : cases) {
    std::vector<uint32_t> peaks(c.profile.size() + 1);
    int32_t n = -1;
    MRDFindProfilePeaks(c.profile.data(), static_cast<int32_t>(c.profile.size()), peaks.data(), &n);
    peaks.resize(static_cast<size_t>(n));
    EXPECT_EQ(c.peaks, peaks);
  }
}

TEST(MRDTemplates, Geometry) {
  MRDTemplateSet set;
  ASSERT_EQ(0, MRDBuildTemplates(&set));
  EXPECT_EQ(88, set.familyCount[0]);
  EXPECT_EQ(72, set.familyCount[1]);
  EXPECT_EQ(60, set.familyCount[2]);
  const MRDLineTemplate &first = set.templates[0];  // 44 cells over 704
  EXPECT_EQ(65, first.edgeCount);
  EXPECT_EQ(44, first.cellCount);
  EXPECT_EQ(724, first.span);
  EXPECT_EQ(16, first.pitch);
  EXPECT_EQ(9, first.edges[9]);
  EXPECT_EQ(10, first.edges[10]);
  EXPECT_EQ(26, first.edges[11]);
  EXPECT_EQ(714, first.edges[54]);
  EXPECT_EQ(723, first.edges[64]);
  EXPECT_EQ(18, first.centres[0]);
  EXPECT_EQ(26, first.edgeRecords[11].position);
  const MRDLineTemplate &visa = set.templates[88 + 71];  // 36 cells over 576 + 284
  EXPECT_EQ(860 / 36, visa.pitch);
  EXPECT_EQ(10 + static_cast<int32_t>(5 * (860.0 / 36)), visa.edges[15]);
  const MRDLineTemplate &card = set.templates[88 + 72 + 1];  // 30 cells over 484
  EXPECT_EQ(51, card.edgeCount);
  EXPECT_EQ(504, card.span);
  EXPECT_EQ(16, card.pitch);
  MRDFreeTemplates(&set);
}

std::vector<uint8_t> MarkerRow(int32_t width, int32_t pitch, int32_t ink) {
  std::vector<uint8_t> row(static_cast<size_t>(width), MRD_MARK);
  for (int32_t x = 0; x < width; ++x)
    if (x % pitch < ink) row[static_cast<size_t>(x)] = 0;
  return row;
}

TEST(MRDPitch, RegularRowsAndBounds) {
  const int32_t width = 400;
  std::vector<uint8_t> marker = MarkerRow(width, 20, 12);
  std::vector<uint8_t> page(static_cast<size_t>(width) * 3);
  for (int r = 0; r < 3; ++r) std::copy(marker.begin(), marker.end(), page.begin() + r * width);
  int32_t pitch = -1;
  EXPECT_EQ(0, MRDEstimatePitch(page.data(), width, 3, 0, 2, -1, &pitch));
  // Centres of like runs lie 20 apart and count in bin 21 (the distance plus
  // one); 20 is the first k whose bins k - 1 .. k + 1 hold them all. The
  // distances across the row change come out negative and are left out.
  EXPECT_EQ(20, pitch);
  // No run ends: nothing counted.
  std::vector<uint8_t> blank(static_cast<size_t>(width), 0);
  EXPECT_EQ(0, MRDEstimatePitch(blank.data(), width, 1, 0, -1, -1, &pitch));
  EXPECT_EQ(0, pitch);
  // Far more than 1000 runs: the first 1000 centres are kept, nothing is written past them.
  const int32_t wide = 5000;
  std::vector<uint8_t> many = MarkerRow(wide, 4, 2);
  EXPECT_EQ(0, MRDEstimatePitch(many.data(), wide, 1, 0, 0, 0, &pitch));
  EXPECT_EQ(4, pitch);
}

}  // namespace

namespace {

std::vector<uint8_t> Pattern(int32_t w, int32_t h) {
  std::vector<uint8_t> v(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>((i * 37) % 251);
  return v;
}

TEST(MRDStraighten, LevelLinesStayExceptTheLastRow) {
  const int32_t w = 30, h = 40;
  std::vector<uint8_t> gray = Pattern(w, h), bw(gray.size());
  for (size_t i = 0; i < bw.size(); ++i) bw[i] = gray[i] > 128 ? 255 : 0;
  const std::vector<uint8_t> g0 = gray, b0 = bw;
  std::vector<double> b1(w, 12.5), b2(w, 27.0);
  const double *bases[2] = {b1.data(), b2.data()};
  const double centres[2] = {12.5, 27.0};
  MRDStraightenLines(bw.data(), gray.data(), w, h, bases, centres, 2, true);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      EXPECT_EQ(y == h - 1 ? 0 : g0[i], gray[i]) << x << "," << y;
      EXPECT_EQ(y == h - 1 ? 0 : b0[i], bw[i]) << x << "," << y;
    }
}

TEST(MRDShear, NoPairedCharactersKeepsTheColumns) {
  const int32_t w = 50, h = 30;
  std::vector<uint8_t> gray = Pattern(w, h), bw(gray.size(), 0), marker(gray.size(), 0);
  for (int32_t y = 5; y < 12; ++y)
    for (int32_t x = 3; x < 45; x += 4) bw[static_cast<size_t>(y) * w + x] = 255;
  const std::vector<uint8_t> g0 = gray, b0 = bw;
  // No column of the centre rows is marked: one run reaching the last column, never recorded.
  ASSERT_EQ(0, MRDCorrectShear(marker.data(), gray.data(), bw.data(), w, h, 4, 12, 18, 26));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      EXPECT_EQ(x == w - 1 ? 0 : g0[i], gray[i]) << x << "," << y;
      EXPECT_EQ(x == w - 1 ? 0 : b0[i], bw[i]) << x << "," << y;
    }
  // The marker is laid again from the ink: empty columns of both lines' rows.
  EXPECT_EQ(0, marker[static_cast<size_t>(8) * w + 3]);
  EXPECT_EQ(MRD_MARK, marker[static_cast<size_t>(8) * w + 4]);
  EXPECT_EQ(MRD_MARK, marker[static_cast<size_t>(20) * w + 3]);
  EXPECT_EQ(0, marker[static_cast<size_t>(15) * w + 4]);
}

}  // namespace

namespace {

// A baseline that asks for a row just above the strip: the two taps would weigh
// rows 0 and 1 by 1.5 and -0.5 and wrap the byte; such rows come out 0.
TEST(MRDStraighten, RowsAboveTheStripAreEmpty) {
  const int32_t w = 4, h = 20;
  std::vector<uint8_t> gray(static_cast<size_t>(w) * h, 0), bw(gray.size(), 0);
  for (int32_t x = 0; x < w; ++x) gray[static_cast<size_t>(x)] = 200;  // row 0 light, row 1 dark
  std::vector<double> b1(w, 4.5), b2(w, 14.0);
  const double *bases[2] = {b1.data(), b2.data()};
  const double centres[2] = {5.0, 14.0};
  MRDStraightenLines(bw.data(), gray.data(), w, h, bases, centres, 2, true);
  for (int32_t x = 0; x < w; ++x) {
    EXPECT_EQ(0, gray[static_cast<size_t>(x)]);      // source row -0.5
    EXPECT_EQ(100, gray[static_cast<size_t>(w + x)]);  // source row 0.5
  }
}

}  // namespace
