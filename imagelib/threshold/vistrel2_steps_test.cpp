// Steps of the second mode on small fixtures with known answers.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "threshold/DTVistrel2.h"
#include "testing/ThresholdSupport.h"

namespace {

TEST(GraySubArea2BW, ThresholdAndWidths) {
  // Threshold 65 splits the decision codes: 0, 32, 64 dark; 129, 164, 255 light.
  const uint8_t codes[8] = {0, 32, 64, 129, 164, 255, 64, 129};
  uint8_t bits = 0;
  // Pixels are packed with the first one in the highest bit and light as 1. Three dark, three
  // light, one dark and one light give 00011101, which is 0x1D.
  dt::GraySubArea2BW(&bits, codes, 1, 8, 1, 65, 255, nullptr, 0);
  EXPECT_EQ(bits, 0x1D);

  struct Case {
    // 2483 pixels are 310 full bytes and 3 pixels over. With 310 bytes a row those 3 pixels are
    // cut off; with 311 they take the top of the last byte and the 5 bits after them come out as
    // 1, so that byte is 0xFF too.
    int64_t outbytes, written;
  } cases[] = {{310, 310}, {311, 311}};  // the last byte: 3 light pixels, then white pad bits
  const int64_t width = 2483, m = 2, lines = 2;
  // The source has a margin of m pixels on each side, so its rows lie 2483 + 4 = 2487 bytes apart.
  // The margin is the last argument of the call and does not show up in the output.
  std::vector<uint8_t> in(size_t((width + 2 * m) * (lines + 2 * m)), 200);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.outbytes);
    std::vector<uint8_t> out(size_t(c.outbytes * lines + 1), 0x11);
    dt::GraySubArea2BW(out.data(), in.data(), lines, width, c.outbytes, 128, 255, nullptr, int(m));
    for (int64_t y = 0; y < lines; y++)
      for (int64_t j = 0; j < c.outbytes; j++) EXPECT_EQ(out[size_t(y * c.outbytes + j)], j < c.written ? 0xFF : 0x11);
    EXPECT_EQ(out.back(), 0x11);
  }
  uint8_t untouched = 0x5A;
  // With zero lines nothing may be written, although the row length says one byte.
  dt::GraySubArea2BW(&untouched, in.data(), 0, width, 1, 128, 255, nullptr, 0);
  EXPECT_EQ(untouched, 0x5A);
}

TEST(PixelDecision, TablesAndRows) {
  int32_t t299[256], t287[256];
  dt::BuildDecisionTables(0, t299, t287);
  EXPECT_EQ(t299[255], 254);
  EXPECT_EQ(t287[255], 243);
  // The rows below rest on the tables built with 20, so this call has to come after the one with
  // 0.
  dt::BuildDecisionTables(20, t299, t287);
  EXPECT_EQ(t299[128], 119);
  EXPECT_EQ(t287[128], 113);

  struct Row {
    int g, M, E, V;
    uint8_t want;
  } rows[] = {
      {100, 200, 77, 254, 100},  {200, 50, 77, 128, 200},   // region level keeps gray
      {10, 200, 254, 255, 255},                             // background, white region
      {95, 200, 254, 127, 64},   {96, 200, 254, 127, 164},  // the 95 / 96 split
      {130, 200, 254, 120, 164}, {100, 200, 254, 101, 64},  // against the level
      {118, 128, 77, 60, 0},     {119, 128, 77, 60, 129},   // T299[128] = 119
      {112, 128, 129, 60, 0},    {113, 128, 129, 60, 129},  // T287[128] = 113
      {120, 128, 129, 255, 255}, {120, 128, 129, 127, 129}, {120, 128, 129, 121, 32},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.g << " " << r.M << " " << r.E << " " << r.V);
    // Several rows differ by a single gray step, so a shifted comparison shows at once. With 128
    // in the second place, 118 is under the table entry 119 and gives 0, while 119 is not and
    // gives 129.
    EXPECT_EQ(dt::DecidePixel(r.g, r.M, r.E, r.V, t299, t287), r.want);
  }
}

// A dark pixel among light ones, on a page where everything else is light.
TEST(PixelDecision, IsolatedDarkPixelIsRemoved) {
  const int m = 2, s = 1;
  // The planes work, cls and reg have a margin of m on all sides, and gray has none. Column 5 of
  // page row 4 is therefore work[6 * 16 + 7] but gray[4 * 12 + 5].
  const int64_t W = 12, H = 8, wp = W + 2 * m, tw = W + 2 * m;
  std::vector<uint8_t> work(size_t(wp * (H + 2 * m)), 200), cls(size_t(tw * (H + 2 * m)), 254), reg(cls.size(), 255),
      gray(size_t(W * H), 7);
  // The means have the side margins but no rows above or below the page, so their row 0 is page
  // row 0.
  std::vector<uint32_t> means(size_t(wp * H), 200);
  int32_t t299[256], t287[256];
  dt::BuildDecisionTables(20, t299, t287);
  // The right bound is exclusive, so the rectangle covers columns 2 to 9. Column 5 has neighbours
  // inside it on both sides; the right neighbour of column 9 is already outside.
  const int64_t left = 2, right = 10;
  // Two dark pixels: in the middle and in the last column of the rectangle.
  for (int64_t y = 0; y < H; y++) reg[size_t((m + y) * tw + m + 5)] = 255;
  reg[size_t((m + 4) * tw + m + 5)] = 150;
  work[size_t((m + 4) * wp + m + 5)] = 20;
  reg[size_t((m + 4) * tw + m + 9)] = 150;
  work[size_t((m + 4) * wp + m + 9)] = 20;
  // Gray must start as a copy of the page, because columns outside the rectangle are expected to
  // keep what they held: columns 1 and 10 are still 200 at the end.
  for (int64_t y = 0; y < H; y++) memcpy(&gray[size_t(y * W)], &work[size_t((m + y) * wp + m)], W);
  dt::DecideIn in{work.data(), means.data(), gray.data(), cls.data(), reg.data(), t299, t287,
                  left,        right,        W,           wp,         tw,         m,    s};
  dt::ProcessThresholdFast(in, 1, H - 1);
  EXPECT_EQ(gray[size_t(4 * W + 5)], 255);  // was 64
  EXPECT_EQ(gray[size_t(4 * W + 9)], 64);   // last column: never a centre
  EXPECT_EQ(gray[size_t(4 * W + 1)], 200);  // left of the rectangle: a copy
  EXPECT_EQ(gray[size_t(4 * W + 10)], 200);
}

TEST(AroundPixelValue, MatchesABoxSum) {
  std::mt19937 rng(5);
  for (int m : {4, 6, 10}) {
    const int N = 2 * m;
    const int64_t W = 37, rows = 9, wp = W + 2 * m;
    std::vector<uint8_t> src(size_t(wp * (rows + N)));
    for (uint8_t &v : src) v = uint8_t(rng());
    std::vector<uint32_t> sums(size_t((N + rows + 1) * wp));
    dt::AroundPixelValue(src.data(), sums.data(), wp, m, rows);
    for (int64_t r = 0; r < rows; r++)
      for (int64_t X = 0; X < W; X++) {
        // Page pixel (X, r) of a strip whose source starts m rows above it.
        uint32_t S = 0;
        // With the margin, the page pixel sits at (X + m, r + m), so the box is not centred on it:
        // it takes m - 1 pixels to the left and above, and m to the right and below. For m = 4
        // that is 3 before and 4 after, 8 by 8 in all.
        for (int64_t y = r + 1; y <= r + N; y++)
          for (int64_t x = X + 1; x <= X + N; x++) S += src[size_t(y * wp + x)];
        // The comparison is exact, so the step has to drop the remainder of the division as this
        // one does. The sum fits easily in 32 bits: for m = 10 it is at most 400 * 255 = 102000.
        ASSERT_EQ(sums[size_t(r * wp + m + X)], S / uint32_t(N * N)) << m << " " << r << " " << X;
      }
  }
}

TEST(EdgeMaps, FlatAreaThresholds) {
  const int64_t tw = 80, th = 70, m = 4;
  std::vector<uint8_t> P(size_t((tw + 1) * (th + 1)), 200), E(2 * P.size()), F(2 * P.size());
  const int levels[12] = {0, 128, 0, 0, 0, 0, 0, 0, 0, 200};
  dt::EdgeStageIn in{P.data(), E.data(), F.data(), tw, th, m, m, tw - m, th - m, 20, levels};
  const dt::EdgeStageOut out = dt::EdgeStage(in);
  EXPECT_EQ(out.t33base, 4);
  EXPECT_EQ(out.t55base, 254);
  EXPECT_FALSE(out.direct);
  EXPECT_EQ(out.t33, 4);
  EXPECT_EQ(E[size_t(10 * tw + 10)], 254);

  // The direct method needs two things at once, a first argument that reaches 40 and levels[9]
  // below 64. Each of the two refused calls misses one of them by a single step.
  const int switchOn[12] = {0, 128, 0, 0, 0, 0, 0, 0, 0, 63};
  const int switchOff[12] = {0, 128, 0, 0, 0, 0, 0, 0, 0, 64};
  EXPECT_TRUE(dt::DirectMethod(40, switchOn));
  EXPECT_FALSE(dt::DirectMethod(40, switchOff));
  EXPECT_FALSE(dt::DirectMethod(39, switchOn));
}

TEST(EdgeMaps, LoneEdgePixelIsCleared) {
  const int64_t tw = 20, th = 20;
  std::vector<uint8_t> C(size_t(tw * th), 0), F(C.size(), 0), P(C.size(), 60);
  C[size_t(8 * tw + 8)] = 200;                                                        // alone
  C[size_t(3 * tw + 14)] = C[size_t(3 * tw + 15)] = 200;                              // a pair: one neighbour each
  C[size_t(13 * tw + 12)] = C[size_t(13 * tw + 13)] = C[size_t(13 * tw + 14)] = 200;  // a run of three
  dt::ClassMap(C.data(), F.data(), P.data(), tw, 2, 2, 18, 18, 30, 30);
  EXPECT_EQ(C[size_t(8 * tw + 8)], 254);
  EXPECT_EQ(C[size_t(3 * tw + 14)], 254);
  EXPECT_EQ(C[size_t(3 * tw + 15)], 254);
  // The outer pixels of the run have one set neighbour, just like the pixels of the pair, yet they
  // end as 77. The difference is the middle pixel with its two neighbours, so a pixel's own
  // neighbour count does not settle its fate.
  for (int x = 12; x <= 14; x++) EXPECT_EQ(C[size_t(13 * tw + x)], 77);
  EXPECT_EQ(C[size_t(0 * tw + 0)], 254);  // centres left of and above the area
  EXPECT_EQ(C[size_t(5 * tw + 5)], 254);
}

TEST(Reduction, BandsLeftoversAndColours) {
  // 9 rows by 4: two thumbnail rows, row 8 only at full resolution; width 10:
  // two blocks, the two right-most pixels in no block.
  NIDATA ni = dttest::Record(10, 9, 1, 600);
  const int e = 2;
  ni.InImage.Pixel = 10 + 2 * e;
  std::vector<uint8_t> src(90);
  // Each source byte holds its own index, so a value in the result tells where it came from: 80 is
  // row 8, column 0.
  for (size_t i = 0; i < src.size(); i++) src[i] = uint8_t(i);
  // 10 / 4 leaves 2 whole blocks; with the margins a thumbnail row has 6 bytes.
  const int64_t b = 10 / 4 + 2 * e;
  std::vector<uint8_t> buf(size_t(14 * 10), 0xEE), thumb(size_t(b * 4), 0xEE);
  dt::ReduceGray4(buf.data(), src.data(), thumb.data(), b, 9, 10, e, &ni, 0, 2);
  // Columns 0 and 13 belong to the margin. They repeat the first and last pixel of the row, and
  // row 8 needs them too although it feeds no block.
  EXPECT_EQ(buf[size_t(8 * 14 + 0)], 80);
  EXPECT_EQ(buf[size_t(8 * 14 + 13)], 89);
  EXPECT_EQ(buf[size_t(9 * 14)], 0xEE);
  // Block 0 of band 0: rows 0..3, columns 0..3.
  EXPECT_EQ(thumb[size_t(e)], (0 + 1 + 2 + 3 + 10 + 11 + 12 + 13 + 20 + 21 + 22 + 23 + 30 + 31 + 32 + 33) / 16);
  EXPECT_EQ(thumb[0], thumb[size_t(e)]);
  EXPECT_EQ(thumb[size_t(b - 1)], thumb[size_t(e + 1)]);
  // The two blocks sum to 264 and 904. Their exact means, 16.5 and 56.5, are cut to 16 and 56 and
  // not rounded up.
  EXPECT_EQ(thumb[size_t(b + e)], (40 + 41 + 42 + 43 + 50 + 51 + 52 + 53 + 60 + 61 + 62 + 63 + 70 + 71 + 72 + 73) / 16);
  EXPECT_EQ(thumb[size_t(2 * b)], 0xEE);

  NIDATA rgb = dttest::Record(2, 2, 3, 200);
  rgb.InImage.Pixel = 2 + 2 * e;
  // Four equal pixels make the block mean the same as the gray of one pixel, so the check comes
  // down to how c turns three samples into one gray.
  const uint8_t px[12] = {100, 200, 50, 100, 200, 50, 100, 200, 50, 100, 200, 50};
  for (int c : {0, 2}) {
    std::vector<uint8_t> b2(12), t2(5);
    dt::ReduceGray2(b2.data(), px, t2.data(), 1 + 2 * e, 2, 2, e, &rgb, c, 0);
    EXPECT_EQ(b2[size_t(e)], c == 0 ? 155 : 200);
    EXPECT_EQ(t2[size_t(e)], c == 0 ? 155 : 200);
  }
}

// The paper rectangle's bottom is exclusive; at the page's last row the margin
// row below is not filled yet (zero) and must not reach the page histogram.
TEST(PageHistogram, CountsThePaperRowsOnly) {
  const int e = 2, k = 1;
  const int64_t W = 16, H = 12, P = W + 2 * e;
  NIDATA ni = dttest::Record(uint32_t(W), uint32_t(H), 1, 150);
  ni.InImage.Pixel += 2 * e;
  ni.InImage.Line += 2 * e;
  ni.InImage.BackgroundColor = 230;
  const std::vector<uint8_t> src(size_t(W * H), 100);
  std::vector<uint8_t> buf(size_t(P * (H + 2 * e)), 0), thumb(buf.size(), 0);
  struct Case {
    int64_t bottom;  // paper rows 0 .. bottom - 1
  } cases[] = {{H}, {H - 3}};
  for (const Case &c : cases) {
    int peaks[12] = {0}, levels[12] = {0};
    dt::ThumbnailLevels got;
    dt::Context ctx;
    const dt::Rect rc{0, 0, W, c.bottom};
    dt::BuildThumbnail({buf.data(), thumb.data(), e, k}, src.data(), &ni, peaks, levels, 9, &rc, &got, ctx);
    const uint32_t counted = got.counted;
    const uint8_t threshold = got.grayThreshold;
    // The rule counts rows top .. bottom; a bottom row inside the page is
    // counted, the margin below the page is not.
    const int64_t rows = std::min(c.bottom + 1, H);
    // A rectangle ending at 12 counts 16 * 12 = 192 pixels, since its extra row would lie in the
    // margin. One ending at 9 counts 16 * 10 = 160.
    EXPECT_EQ(counted, uint32_t(W * rows)) << "bottom " << c.bottom;
    EXPECT_EQ(threshold, 100) << "bottom " << c.bottom;
  }
}

TEST(SeparateBackground, MarksAndBlockValues) {
  // Plane of 8 x 6 cells over a 16 x 12 thumbnail with margin 2, k = 1.
  const int e = 2, k = 1;
  // A plane cell stands for 2 by 2 thumbnail pixels, so a thumbnail row is 16 pixels and two
  // margins of 2, 20 bytes in all.
  const int64_t NC = 8, NR = 6, b = 2 * NC + 2 * e;
  NIDATA ni = dttest::Record(uint32_t(2 * NC), uint32_t(2 * NR), 1, 150);
  ni.InImage.Pixel += 2 * e;
  ni.InImage.Line += 2 * e;
  ni.InImage.BackgroundColor = 230;
  // The thumbnail is 128 throughout, so the mean that replaces the lone mark would itself look
  // like a mark. This forces the step to store 129.
  std::vector<uint8_t> thumb(size_t(b * (2 * NR + 2 * e + 1)), 128), gray(size_t(NC * (NR + 1)), 200),
      level(gray.size(), 0);
  gray[size_t(2 * NC + 2)] = 128;  // single: replaced
  // A group of 2 by 2 marks, unlike the lone one, has to survive and be carried over into the
  // level plane.
  gray[size_t(2 * NC + 5)] = gray[size_t(2 * NC + 6)] = gray[size_t(3 * NC + 5)] = gray[size_t(3 * NC + 6)] = 128;
  const int peaks[12] = {20, 230, 256}, levels[12] = {100, 200, 256, 0, 0, 0, 0, 0, 0, 230};
  dt::Context ctx;
  ctx.ContrastStep = 20;
  ctx.HalfContrastStep = 10;
  dt::SeparateBackground(gray.data(), level.data(), {thumb.data(), b, k, e}, &ni, peaks, levels, 10, ctx);
  EXPECT_EQ(gray[size_t(2 * NC + 2)], 129);  // block mean 128 stored as 129
  EXPECT_EQ(gray[size_t(2 * NC + 5)], 128);
  EXPECT_EQ(gray[size_t(3 * NC + 6)], 128);
  EXPECT_EQ(level[size_t(2 * NC + 5)], 128);
  EXPECT_NE(level[size_t(2 * NC + 2)], 128);
}

TEST(LevelPlane, RefineAndEdgeNeighbours) {
  const int64_t n = 5, rows = 5;
  std::vector<uint8_t> A(size_t(n * rows), 255), S(A.size());
  dt::RefineLevelPlane(A.data(), S.data(), n, rows);
  EXPECT_EQ(A[size_t(2 * n + 2)], 254);  // code 0
  EXPECT_EQ(A[0], 128);
  EXPECT_EQ(A[size_t(2 * n)], 128);
  std::vector<uint8_t> B(A.size(), 60);
  B[size_t(2 * n + 2)] = 255;
  dt::RefineLevelPlane(B.data(), S.data(), n, rows);
  EXPECT_EQ(B[size_t(2 * n + 2)], 60);  // code 255: not marked, the level spreads in

  const int64_t w = 5, d = 5;
  std::vector<uint8_t> E(size_t(w * d), 254), T(E.size());
  // The cell in row 2, column 2 has one edge to its right and another above it, so its code shows
  // which is tried first.
  E[size_t(2 * w + 3)] = 77;
  E[size_t(1 * w + 2)] = 129;
  dt::MarkEdgeNeighbours(E.data(), T.data(), w, d);
  EXPECT_EQ(E[size_t(2 * w + 2)], 64);  // right before upper
  EXPECT_EQ(E[size_t(2 * w + 1)], 4);   // upper-right
  EXPECT_EQ(E[0], 254);                 // the frame stays
}

TEST(FlatRegion, LevelRules) {
  EXPECT_EQ(dt::FlatNewLevel(10, 40, 0, 1000), 15);
  EXPECT_EQ(dt::FlatNewLevel(60, 60, 0, 1000), 61);
  EXPECT_EQ(dt::FlatNewLevel(200, 60, 0, 1000), 127);
  EXPECT_EQ(dt::FlatNewLevel(150, 60, 0, 1000), 150);
  // Set against the call before it, this one changes just the third argument, from 0 to 600, and
  // that alone turns 150 into 127.
  EXPECT_EQ(dt::FlatNewLevel(150, 60, 600, 1000), 127);
  EXPECT_EQ(dt::FlatNewLevel(300, 60, 0, 1000), 127);  // saturates, then the white rule

  dt::FlatStats st;
  st.Ne = 200;
  // Sums are written as count times mean, so the means are 90 and 200. The expected 120 lies
  // halfway between 90 and 150; once Lmin is under both means, the result is 90 itself.
  st.Se = 200 * 90;
  st.Nb = 100;
  st.Sb = 100 * 200;
  st.Lmin = 150;
  EXPECT_EQ(dt::FlatRegionLevel(st, 20, 100), 120);  // Me < Lmin < Mb
  st.Lmin = 80;
  EXPECT_EQ(dt::FlatRegionLevel(st, 20, 100), 90);
}

// A one-cell-wide serpentine of 50,000 cells, flooded on a 64 KiB stack.
struct Serpentine {
  int64_t n = 1001, rows = 101;
  std::vector<uint8_t> level, scratch, gray, edge;
  // The flood keeps its open cells here and not on the thread's stack. The test gives it one entry
  // per cell of the plane.
  std::vector<uint32_t> stack;
  dt::FlatStats st;
  int64_t cells = 0, relevelled = 0;
};

// Thread body: measures the region from cell (0, 0), then gives it level 90. It makes no checks
// itself; the results go into the struct and the test reads them after the join, so no lock is
// needed.
void *Flood(void *arg) {
  Serpentine &s = *static_cast<Serpentine *>(arg);
  const int e = 0;
  const dt::FlatRect rc{0, 0, s.n, s.rows};
  const dt::FlatPlanes planes = {
      s.scratch.data(), s.gray.data(), s.edge.data(), s.level.data(), s.n, s.rows, 2 * s.n, e, s.stack.data()};
  // The path cells of 50 are below the 60 passed here and the walls of 128 above it. This pass
  // must leave the 50s in the level plane, as the next call floods that plane from the same cell.
  dt::MeasureFlatRegion(planes, 0, 0, 60, rc, &s.st);
  dt::RelevelFlatRegion(s.level.data(), s.n, 0, 0, 90, 60, rc, s.stack.data());
  for (uint8_t v : s.level) s.relevelled += v == 90;
  return nullptr;
}

TEST(FlatRegion, DeepSerpentineOnASmallStack) {
  Serpentine s;
  s.level.assign(size_t(s.n * s.rows), 128);
  for (int64_t y = 0; y < s.rows; y += 2) {
    for (int64_t x = 0; x < s.n - 1; x++) s.level[size_t(y * s.n + x)] = 50;
    // Links between the rows change sides by turns: column 999 after row 0, column 0 after row 2.
    // This makes one long path without a short cut, of 51 * 1000 + 50 = 51050 cells.
    if (y + 1 < s.rows) s.level[size_t((y + 1) * s.n + ((y / 2) % 2 ? 0 : s.n - 2))] = 50;
  }
  for (uint8_t v : s.level) s.cells += v == 50;
  ASSERT_GE(s.cells, 50000);
  s.scratch = s.level;
  s.gray.assign(s.level.size(), 70);
  // The edge plane has twice the cells in both directions, hence the factor 4.
  s.edge.assign(size_t(4 * s.n * s.rows), 77);
  s.stack.resize(s.level.size());
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 65536 bytes for 51050 cells leave little more than one byte a cell, so a flood that called
  // itself per cell would overflow. If this size were refused, the run would prove nothing.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, Flood, &s), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  // Equality means that no cell was missed or counted twice.
  EXPECT_EQ(int64_t(s.st.Nb + s.st.Ne), s.cells);
  EXPECT_EQ(uint64_t(s.st.Sb) + s.st.Se, uint64_t(70) * uint64_t(s.cells));
  EXPECT_EQ(s.relevelled, s.cells);
}

}  // namespace
