// The colour detection's counting and marking steps against their plain
// per-pixel forms, on odd sizes, stretches that cross eight-byte groups and
// the sample values at either end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bgp/BGPCommon.h"
#include "testing/BgpSupport.h"

namespace bgpplain {

// A small deterministic generator (the host's rand stays untouched).
struct Noise {
  uint32_t state;
  uint8_t next() {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods;
    // with an odd factor and an odd increment the lowest bit merely alternates.
    return uint8_t(state >> 24);
  }
};

// How a case's mask is drawn.
enum class MaskKind {
  kAll,        // every pixel holds the value
  kNone,       // none does
  kSpeckled,   // pixels hold it at random
  kBars,       // runs of 1..19 pixels that start and end anywhere in an eight-byte group
  kAlternate,  // every other pixel
  kGroups      // groups of eight holding it and groups without it in turn: more
               // stretches a row than are gathered at once
};

// Planes of one case: samples at random with the end values 0 and 255 in
// runs, and the mask.
struct Page {
  // The stride is five bytes more than the width, so code that mistakes one for the other reads
  // the wrong samples from the second row on.
  int32_t width, height, bpl;
  // Planes 0..2 are handed over as RGB and 3..5 as LCC. Their samples are unrelated noise, as
  // counting needs no true conversion.
  std::vector<uint8_t> planes[6], mask;
  // Points into the planes' own buffers, so a copied Page would still point at the buffers of the
  // one it was copied from.
  const uint8_t *p[6];

  // Draws the planes first and the mask after them from one generator, so the same size, value and
  // seed give the same planes whichever kind of mask follows.
  Page(int32_t w, int32_t h, MaskKind kind, uint8_t value, uint32_t seed) : width(w), height(h), bpl(w + 5) {
    Noise noise{seed};
    for (auto &plane : planes) {
      plane.resize(size_t(bpl) * h);
      for (auto &v : plane) {
        const uint8_t r = noise.next();
        // 40 of 256 draws give 0, 40 give 255 and 20 give the value with its lowest bit flipped,
        // 254 for 255. Other samples take a second draw, as reusing r would confine them to
        // 60..215.
        v = r < 40 ? 0 : r > 215 ? 255 : r < 60 ? uint8_t(value ^ 1) : noise.next();
      }
    }
    // Taken once the resizing is over, since a resize may move a plane's buffer.
    for (int k = 0; k < 6; ++k) p[k] = planes[k].data();
    mask.resize(size_t(bpl) * h);
    const uint8_t other = uint8_t(value + 1);
    for (int32_t y = 0; y < h; ++y) {
      int32_t bar = 0;
      // The countdown starts at zero, so the first pixel of a row with bars flips this at once:
      // even rows open with a run that holds the value, odd rows with one that does not.
      bool in = (y & 1) != 0;
      for (int32_t x = 0; x < bpl; ++x) {
        bool hit = false;
        switch (kind) {
          case MaskKind::kAll: hit = true; break;
          case MaskKind::kNone: hit = false; break;
          case MaskKind::kSpeckled: hit = noise.next() < 128; break;
          case MaskKind::kAlternate: hit = ((x + y) & 1) == 0; break;
          case MaskKind::kGroups: hit = ((x >> 3) & 1) == 0; break;
          case MaskKind::kBars:
            if (bar-- <= 0) {
              bar = 1 + noise.next() % 19;
              in = !in;
            }
            hit = in;
            break;
        }
        // Past the width the mask holds the value too: it must not be read.
        mask[size_t(y) * bpl + x] = hit || x >= w ? value : other;
      }
    }
  }
};

struct HistogramCase {
  const char *name;
  int32_t width, height;
  MaskKind kind;
  uint8_t value;
};

// Widths of 7, 8 and 9 sit around one eight-byte group. At 4133 pixels the groups in turn make 259
// separate stretches a row, the last one the five pixels from column 4128.
const HistogramCase kHistogramCases[] = {
    {"one pixel", 1, 1, MaskKind::kAll, 255},
    {"under a group", 7, 3, MaskKind::kSpeckled, 255},
    {"one group", 8, 2, MaskKind::kAll, 255},
    {"a group and one", 9, 5, MaskKind::kBars, 0},
    {"odd width, all", 301, 7, MaskKind::kAll, 255},
    {"odd width, none", 301, 7, MaskKind::kNone, 255},
    {"speckled, value 0", 133, 9, MaskKind::kSpeckled, 0},
    {"bars, value 254", 517, 6, MaskKind::kBars, 254},
    {"alternate, wide", 1031, 4, MaskKind::kAlternate, 255},
    {"bars, tall", 23, 61, MaskKind::kBars, 17},
    {"groups in turn, wide", 4133, 2, MaskKind::kGroups, 255},
};

// The plain form: one test and one count per pixel and plane.
std::vector<int32_t> PlainHistogram(const Page &page, int n, uint8_t value) {
  // The n histograms lie end to end, 256 bins each: sample 3 of plane 2 counts in element 2 * 256
  // + 3 = 515.
  std::vector<int32_t> h(size_t(n) * 256, 0);
  for (int32_t y = 0; y < page.height; ++y)
    for (int32_t x = 0; x < page.width; ++x) {
      const size_t i = size_t(y) * page.bpl + x;
      if (page.mask[i] != value) continue;
      for (int k = 0; k < n; ++k) ++h[size_t(k) * 256 + page.planes[k][i]];
    }
  return h;
}

// Checks two entry points against per-pixel counts: the one that fills histograms for up to six
// planes, and the one that counts a single plane into a histogram already in use.
TEST(BgpPlainForm, ImageHistogramsCountAsThePlainLoop) {
  for (const HistogramCase &c : kHistogramCases) {
    SCOPED_TRACE(c.name);
    // The seed depends on the size alone, so the two 301 x 7 cases have the same planes and differ
    // in the mask.
    const Page page(c.width, c.height, c.kind, c.value, uint32_t(c.width * 131 + c.height));
    for (int32_t channels : {1, 3}) {
      bgptest::Slot slots[6];
      int32_t *h[6];
      for (int k = 0; k < 6; ++k) h[k] = slots[k].h();
      const int32_t noBlur[3] = {0, 0, 0};
      ASSERT_EQ(bgpGetImageHistogram(BGPHistogramSource{.rgbPlanes = page.p,
                                                        .lccPlanes = page.p + 3,
                                                        .mask = page.mask.data(),
                                                        .maskValue = c.value,
                                                        .channels = channels,
                                                        .width = c.width,
                                                        .height = c.height,
                                                        .planeBpl = page.bpl,
                                                        .maskBpl = page.bpl},
                                     BGPHistogramTargets{.clear = 1,
                                                         .rgbHists = h,
                                                         .lccHists = h + 3,
                                                         .rgbLevels = noBlur,
                                                         .lccLevels = noBlur,
                                                         .blurAll = 1,
                                                         .blurThreshold = 0}),
                BGP_OK);
      const std::vector<int32_t> want = PlainHistogram(page, 6, c.value);
      for (int32_t k = 0; k < 6; ++k) {
        // With one channel, planes 0 and 3 are compared, the first of each triple; the others are
        // left unchecked.
        if (k % 3 >= channels) continue;
        for (int v = 0; v < 256; ++v)
          ASSERT_EQ(h[k][v], want[size_t(k) * 256 + v]) << "channels " << channels << " plane " << k << " bin " << v;
      }
    }
    // One plane, added to what the histogram held.
    bgptest::Slot one;
    // The end bins start at 5 and 7. A call that cleared the histogram first would lose them and
    // miss the sums expected below.
    one.h()[0] = 5, one.h()[255] = 7;
    ASSERT_EQ(bgpGetHistogram(page.p[2], page.mask.data(), one.h(), c.value, c.width, c.height, page.bpl, page.bpl),
              BGP_OK);
    std::vector<int32_t> want(256, 0);
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        if (page.mask[size_t(y) * page.bpl + x] == c.value) ++want[page.planes[2][size_t(y) * page.bpl + x]];
    want[0] += 5, want[255] += 7;
    for (int v = 0; v < 256; ++v) ASSERT_EQ(one.h()[v], want[size_t(v)]) << "bin " << v;
  }
}

// One marking rule. A channel accepts samples from val - rangeL to val + rangeH, both ends
// included; with select at 0, 1 or 2 the other two channels' numbers are ignored.
struct MarkCase {
  const char *name;
  int32_t select;  // 0..2 one channel, 3 all
  int32_t val[3], rangeL[3], rangeH[3];
  bool copy;
  // Pixels of the source map that hold srcValue are candidates; accepted ones get mark in the
  // destination map.
  uint8_t srcValue, mark;
  int32_t minCount;
  bool ratioTest;
};

// The bands may leave the byte range or be empty: 250 with 4 and 20 is 246..270, 300 with 2 and 2
// is 298..302, which no sample meets, and 120 with -10 and -11 is 130..109. A minimum of 1 << 30
// is beyond the pixel count of the pages used here.
const MarkCase kMarkCases[] = {
    {"all three, middle bands", 3, {120, 128, 128}, {40, 30, 30}, {40, 30, 30}, true, 255, 254, 1, false},
    {"bands past both ends", 3, {10, 250, 128}, {20, 4, 200}, {3, 20, 200}, true, 255, 254, 1, false},
    {"one-value bands at the ends", 3, {0, 255, 128}, {0, 0, 128}, {0, 0, 127}, false, 255, 3, 1, false},
    {"channel 1 alone", 1, {0, 60, 0}, {0, 59, 0}, {0, 0, 0}, false, 255, 7, 1, false},
    {"channel 2 alone, upper end", 2, {0, 0, 250}, {0, 0, 5}, {0, 0, 9}, true, 255, 254, 1, false},
    {"an empty band", 3, {120, 300, 128}, {40, 2, 30}, {40, 2, 30}, true, 255, 254, 1, false},
    {"a reversed band", 0, {120, 0, 0}, {-10, 0, 0}, {-11, 0, 0}, false, 255, 9, 1, false},
    {"too few: nothing marked", 3, {120, 128, 128}, {40, 30, 30}, {40, 30, 30}, false, 255, 4, 1 << 30, false},
    {"too few after the copy", 3, {120, 128, 128}, {40, 30, 30}, {40, 30, 30}, true, 255, 254, 1 << 30, false},
    {"value 0 is the candidate", 3, {128, 128, 128}, {128, 128, 128}, {127, 127, 127}, false, 0, 200, 1, false},
    {"the mark is the candidate's value", 3, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, true, 255, 255, 1, false},
    {"ratio test", 3, {128, 128, 128}, {128, 128, 128}, {127, 127, 127}, true, 255, 254, 1, true},
};

// The plain form of a marking: candidates tested pixel by pixel, the map
// put back from a copy when there are too few.
int32_t PlainMark(const Page &page, const MarkCase &c, const std::vector<uint8_t> &src, std::vector<uint8_t> *dst) {
  // Copies width bytes a row and leaves the destination's padding alone, so the whole-buffer
  // comparison in the test also catches a copy of full strides.
  if (c.copy)
    for (int32_t y = 0; y < page.height; ++y)
      std::copy_n(src.begin() + y * page.bpl, page.width, dst->begin() + y * page.bpl);
  // Saved after the copy, so a marking with too few hits falls back to the copied map, not to what
  // the destination held on entry.
  const std::vector<uint8_t> before = *dst;
  auto accepts = [&](int k, int32_t v) { return c.val[k] - c.rangeL[k] <= v && v <= c.val[k] + c.rangeH[k]; };
  int32_t n = 0;
  for (int32_t y = 0; y < page.height; ++y)
    for (int32_t x = 0; x < page.width; ++x) {
      const size_t i = size_t(y) * page.bpl + x;
      if (src[i] != c.srcValue) continue;
      // A candidate that already carries the mark counts as a hit without a band test. When the
      // mark equals the candidates' value after a copy, each candidate takes this path.
      if ((*dst)[i] == c.mark) {
        ++n;
        continue;
      }
      bool ok = true;
      for (int k = 0; k < 3; ++k)
        if (c.select == 3 || c.select == k) ok = ok && accepts(k, page.planes[k][i]);
      if (ok && c.ratioTest && c.select == 3) {
        // Integer percentage of plane 1 over plane 2, accepted from 89 to 101. Over 128, a sample
        // of 114 gives 89 and passes while 113 gives 88 and fails; a zero divisor gives 9999,
        // which fails.
        const int32_t q = page.planes[2][i] ? page.planes[1][i] * 100 / page.planes[2][i] : 9999;
        ok = std::abs(95 - q) <= 6;
      }
      if (ok) {
        (*dst)[i] = c.mark;
        ++n;
      }
    }
  if (n < c.minCount) {
    *dst = before;
    n = 0;
  }
  return n;
}

// Runs each rule on several page sizes, with one thread and with three, and expects the bytes and
// the count that PlainMark gives.
TEST(BgpPlainForm, MarkingMarksAsThePlainLoop) {
  const int32_t sizes[][2] = {{1, 1}, {15, 3}, {16, 2}, {17, 5}, {47, 4}, {301, 9}};
  for (const MarkCase &c : kMarkCases) {
    SCOPED_TRACE(c.name);
    for (const auto &size : sizes) {
      SCOPED_TRACE(size[0]);
      // The page's mask serves as the source map, so its runs are runs of candidates, and the
      // bytes past the width look like candidates too.
      const Page page(size[0], size[1], MaskKind::kBars, c.srcValue, uint32_t(size[0] * 7 + size[1]));
      // The destination starts with marks, candidates' values and others.
      std::vector<uint8_t> start(page.mask.size());
      Noise noise{uint32_t(size[0])};
      for (auto &v : start) {
        const uint8_t r = noise.next();
        v = r < 60 ? c.mark : r < 120 ? c.srcValue : r;
      }
      std::vector<uint8_t> want = start, got = start;
      const int32_t wantCount = PlainMark(page, c, page.mask, &want);
      BGPCOIInfo coi{};
      coi.SelectChannel = c.select;
      for (int k = 0; k < 3; ++k) coi.Val[k] = c.val[k], coi.RangeL[k] = c.rangeL[k], coi.RangeH[k] = c.rangeH[k];
      int32_t count = -1;
      for (int threads : {1, 3}) {
        // Marking changes the map in place, so each thread count has to start from the same bytes.
        got = start;
        bgptest::WithThreads(threads, [&] {
          // A fatal assertion leaves just the lambda it stands in, so the comparisons after it
          // still run.
          ASSERT_EQ(bgpMarkTargetColor(BGPMarkMaps{.planes = page.p,
                                                   .srcMap = page.mask.data(),
                                                   .dstMap = got.data(),
                                                   .width = page.width,
                                                   .height = page.height,
                                                   .planeBpl = page.bpl,
                                                   .srcBpl = page.bpl,
                                                   .dstBpl = page.bpl},
                                       BGPMarkRule{.copy = c.copy ? 1 : 0,
                                                   .srcValue = c.srcValue,
                                                   .coi = &coi,
                                                   .ratioTest = c.ratioTest ? 1 : 0,
                                                   .ratioTarget = 95,
                                                   .ratioTolerance = 6,
                                                   .mark = c.mark,
                                                   .minCount = c.minCount},
                                       &count),
                    BGP_OK);
        });
        EXPECT_EQ(count, wantCount) << threads << " threads";
        // Compares full strides, so a byte changed past the width fails as well.
        EXPECT_EQ(got, want) << threads << " threads";
      }
    }
  }
}

#if defined(__SSE2__)
// The vector rows against the plain rows on every start and end near a
// sixteen-pixel group, so the tails take the plain form from any offset.
TEST(BgpPlainForm, VectorMarkRowsGiveThePlainBytes) {
  const Page page(77, 1, MaskKind::kSpeckled, 255, 5);
  std::vector<uint8_t> start(size_t(page.bpl));
  Noise noise{9};
  for (auto &v : start) v = noise.next() < 50 ? 254 : noise.next();
  for (const MarkCase &c : kMarkCases) {
    if (c.ratioTest) continue;  // the plain form's alone
    SCOPED_TRACE(c.name);
    BGPMarkRowTest test{};
    for (int k = 0; k < 3; ++k) {
      test.planes[k] = page.p[k];
      test.tested[k] = c.select == 3 || c.select == k;
      const int32_t lo = c.val[k] - c.rangeL[k], hi = c.val[k] + c.rangeH[k];
      // Has to be worked out on the unclamped ends: 298..302 would clamp to 255..255 and accept
      // 255. An empty band on an untested channel does not count.
      test.noneInBand = test.noneInBand || (test.tested[k] && (lo > 255 || hi < 0 || lo > hi));
      test.lo[k] = uint8_t(std::clamp(lo, 0, 255));
      test.hi[k] = uint8_t(std::clamp(hi, 0, 255));
    }
    // Fixed values that fit the mask and the start row above; the cases supply just their channels
    // and bands here.
    test.srcValue = 255;
    test.mark = 254;
    for (int32_t begin : {0, 1, 15, 16, 17}) {
      for (int32_t end = begin; end <= page.width; ++end) {
        // The row functions read the old marks from start and write to a map of their own. Both
        // outputs begin as zeros and are compared whole, so a write outside begin..end by one of
        // them shows up.
        std::vector<uint8_t> plain(start.size(), 0), vector(start.size(), 0);
        const int32_t a = bgpMarkRowPlain(test, page.mask.data(), start.data(), plain.data(), begin, end);
        const int32_t b = bgpMarkRowVector(test, page.mask.data(), start.data(), vector.data(), begin, end);
        ASSERT_EQ(a, b) << begin << ".." << end;
        ASSERT_EQ(plain, vector) << begin << ".." << end;
        // Without an output map the row is just counted, and the count has to be the same.
        ASSERT_EQ(bgpMarkRowVector(test, page.mask.data(), start.data(), nullptr, begin, end), a);
      }
    }
  }
}

// More hits than a byte lane holds (255 rounds of sixteen) are all counted.
TEST(BgpPlainForm, VectorMarkRowCountsPastItsLanes) {
  // 300 full rounds and a tail of five pixels, 4805 in all, each of them a hit: the band is 0..255
  // and no pixel carries the mark yet.
  const int32_t width = 16 * 300 + 5;
  std::vector<uint8_t> src(size_t(width), 255), start(size_t(width), 0), plane(size_t(width), 128);
  BGPMarkRowTest test{};
  for (int k = 0; k < 3; ++k) test.planes[k] = plane.data(), test.tested[k] = true, test.lo[k] = 0, test.hi[k] = 255;
  test.srcValue = 255;
  test.mark = 1;
  EXPECT_EQ(bgpMarkRowVector(test, src.data(), start.data(), nullptr, 0, width), width);
}
#endif

// Every (R, B) pair beside G at the ends and the middle, and every G beside
// R and B at theirs: the sums and differences at both ends of their ranges.
struct RgbRows {
  std::vector<uint8_t> rgb[3];
  RgbRows() {
    // Nine values, so the loops give 9 * 65536 + 81 * 256 = 610560 pixels. Some colours occur in
    // both parts, which does no harm.
    const int ends[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
    for (int g : ends)
      for (int r = 0; r < 256; ++r)
        for (int b = 0; b < 256; ++b) Add(r, g, b);
    for (int r : ends)
      for (int b : ends)
        for (int g = 0; g < 256; ++g) Add(r, g, b);
  }
  void Add(int r, int g, int b) {
    rgb[0].push_back(uint8_t(r)), rgb[1].push_back(uint8_t(g)), rgb[2].push_back(uint8_t(b));
  }
};

#if defined(__SSE2__)
TEST(BgpPlainForm, VectorLccRowsGiveThePlainBytes) {
  const RgbRows rows;
  const int32_t n = int32_t(rows.rgb[0].size());
  const uint8_t *const in[3] = {rows.rgb[0].data(), rows.rgb[1].data(), rows.rgb[2].data()};
  std::vector<uint8_t> plain[3], vector[3];
  for (int c = 0; c < 3; ++c) plain[c].assign(size_t(n), 0), vector[c].assign(size_t(n), 0);
  uint8_t *const p[3] = {plain[0].data(), plain[1].data(), plain[2].data()};
  uint8_t *const v[3] = {vector[0].data(), vector[1].data(), vector[2].data()};
  // Ends that leave every tail length, from an odd start.
  for (int32_t end : {n, n - 1, n - 7, n - 15}) {
    bgpLCCRowPlain(in, p, 3, end);
    bgpLCCRowVector(in, v, 3, end);
    for (int c = 0; c < 3; ++c) ASSERT_EQ(plain[c], vector[c]) << "channel " << c << " end " << end;
  }
}
#endif

struct ReduceCase {
  const char *name;
  int32_t width, height;  // source pixels at 300 dpi
  int32_t targetRes;      // dpi of the planes
  bool fill;              // masked-out pixels take a masked-in neighbour's colour
};

// At 50 dpi 102 x 13 becomes 17 x 2, and at 100 dpi 301 x 29 becomes 100 x 9, as the divisions
// round down.
const ReduceCase kReduceCases[] = {
    {"one reduced pixel", 6, 6, 50, false},       {"a sixteen-pixel group and one", 102, 13, 50, true},
    {"odd width at 100 dpi", 301, 29, 100, true}, {"same size", 47, 11, 300, false},
    {"same size with fill", 47, 11, 300, true},
};

// The reduced LCC planes hold, pixel by pixel, the LCC of the reduced RGB
// planes, with the mask's holes filled or not.
TEST(BgpPlainForm, ReducedLccPlanesAreTheirRgbPlanesConverted) {
  const RgbRows colours;
  for (const ReduceCase &c : kReduceCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> page(size_t(c.width) * c.height * 3), mask(size_t(c.width) * c.height);
    Noise noise{uint32_t(c.width)};
    for (size_t i = 0; i < page.size() / 3; ++i) {
      const size_t pick = size_t(noise.next()) * 977 + noise.next();
      for (int k = 0; k < 3; ++k) page[i * 3 + size_t(k)] = colours.rgb[k][pick % colours.rgb[0].size()];
      mask[i] = noise.next() < 170 ? 255 : 0;
    }
    const int32_t w = c.width * c.targetRes / 300, h = c.height * c.targetRes / 300, bpl = w + 3;
    std::vector<uint8_t> planes[6], reduced(size_t(bpl) * h);
    uint8_t *r[3], *l[3];
    for (int k = 0; k < 6; ++k) planes[k].assign(size_t(bpl) * h, 0);
    for (int k = 0; k < 3; ++k) r[k] = planes[k].data(), l[k] = planes[k + 3].data();
    BGPReduceOptions options = bgpReduceOptions(c.fill);
    // Set after bgpReduceOptions has filled the options, so it replaces whatever blur strength
    // that call chose.
    options.blurStrength = 0;
    int32_t count = 0;
    ASSERT_EQ(
        bgpScaleToRGBLCC(BGPPageIn{.pixels = page.data(),
                                   .bitsPerSample = 8,
                                   .samplesPerPixel = 3,
                                   .channelSeq = 1,
                                   .width = c.width,
                                   .height = c.height,
                                   .bytesPerLine = c.width * 3,
                                   .xRes = 300,
                                   .yRes = 300},
                         mask.data(),
                         BGPMapGrid{.width = c.width, .height = c.height, .bpl = c.width, .xRes = 300, .yRes = 300},
                         BGPReducedPlanes{.rgb = r,
                                          .lcc = l,
                                          .mask = reduced.data(),
                                          .width = w,
                                          .height = h,
                                          .planeBpl = bpl,
                                          .maskBpl = bpl,
                                          .res = c.targetRes},
                         options, &count),
        BGP_OK);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = size_t(y) * bpl + x;
        // Converts the reduced pixel on its own and expects exact equality; an LCC plane averaged
        // from LCC samples of the full page could differ by rounding.
        const uint8_t rgb[3] = {r[0][i], r[1][i], r[2][i]};
        uint8_t want[3];
        bgpRGBToLCC(rgb, want);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(l[k][i], want[k]) << "channel " << k << " at " << x << "," << y;
      }
  }
}

}  // namespace bgpplain
