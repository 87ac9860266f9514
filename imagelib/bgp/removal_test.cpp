// Background removal steps: pre-scaling, mask fill and dilation, padding
// colour, colour snap and the remove-all fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bgp/BGPCommon.h"
#include "testing/BgpSupport.h"

namespace {

// Rows of digits to a mask (row stride = width).
std::vector<uint8_t> Mask(const std::vector<std::string> &rows) {
  // The rows are joined without a separator, so the strings of one mask need equal lengths for the
  // width to serve as stride.
  std::vector<uint8_t> m;
  for (const std::string &r : rows)
    for (char ch : r) m.push_back(uint8_t(ch - '0'));
  return m;
}

// Grows the pixels of value 0 by one step up, down, left and right, but not diagonally, and checks
// that one thread and two give the same mask.
TEST(BgpMaskDilation, GrowsByOneAxisPixel) {
  struct Case {
    const char *what;
    std::vector<std::string> in, out;
  };
  // Growth starts from the pixels that were 0 on entry: the single pixel becomes a plus of five.
  // If fresh zeros grew in the same pass, it would spread further.
  const std::vector<Case> cases = {
      {"single pixel", {"11111", "11111", "11011", "11111", "11111"}, {"11111", "11011", "10001", "11011", "11111"}},
      {"corners grow inwards", {"0111", "1111", "1111", "1110"}, {"0011", "0111", "1110", "1100"}},
      {"nothing to grow", {"111", "111", "111"}, {"111", "111", "111"}},
      // Height 6: mid = 3. A pixel on row 2 (mid - 1) and one on row 3 (mid).
      {"seam", {"1111", "1111", "1011", "1101", "1111", "1111"}, {"1111", "1011", "0001", "1000", "1101", "1111"}},
      {"seam, height 7", {"111", "111", "101", "111", "111", "111", "111"}, {"111", "101", "000", "101", "111", "111",
                                                                              "111"}},
  };
  for (const Case &c : cases)
    for (int threads : {1, 2}) {
      // The mask is changed in place, so each thread count gets a fresh one.
      std::vector<uint8_t> m = Mask(c.in);
      const int w = int(c.in[0].size()), h = int(c.in.size());
      bgptest::WithThreads(threads, [&] { ASSERT_EQ(bgpMaskDilation(m.data(), w, h, w, 0), BGP_OK); });
      EXPECT_EQ(m, Mask(c.out)) << c.what << ", " << threads << " threads";
    }
  // A wider stride: bytes past the width stay.
  std::vector<uint8_t> wide = {1, 0, 9, 1, 1, 9, 1, 1, 9};
  // The 0 at column 1 of the top row reaches its left neighbour and the pixel below. The 9s are
  // padding: they neither change nor take part.
  ASSERT_EQ(bgpMaskDilation(wide.data(), 2, 3, 3, 0), BGP_OK);
  EXPECT_EQ(wide, (std::vector<uint8_t>{0, 0, 9, 1, 0, 9, 1, 1, 9}));
  std::vector<uint8_t> two(4, 1);
  // Two refusals: a mask of two rows is too low, and a stride of 1 is shorter than the width of 2.
  EXPECT_EQ(bgpMaskDilation(two.data(), 2, 2, 2, 0), BGP_BADPARAM);
  EXPECT_EQ(bgpMaskDilation(two.data(), 2, 3, 1, 0), BGP_BADPARAM);
}

TEST(BgpMaskFillValue, RelabelsInPlaceOrIntoAnotherMask) {
  std::vector<uint8_t> m = {1, 2, 1, 3};
  // Relabelling 1 as 1 is accepted and changes nothing.
  ASSERT_EQ(bgpMaskFillValue(m.data(), m.data(), 4, 1, 4, 4, 1, 1), BGP_OK);
  EXPECT_EQ(m, (std::vector<uint8_t>{1, 2, 1, 3}));
  ASSERT_EQ(bgpMaskFillValue(m.data(), m.data(), 4, 1, 4, 4, 1, 7), BGP_OK);
  EXPECT_EQ(m, (std::vector<uint8_t>{7, 2, 7, 3}));
  std::vector<uint8_t> d = {9, 9, 9, 9};
  // With a separate destination just the matching pixels are written: m holds 7, 2, 7, 3 by now,
  // so d gets a 5 at its second byte and keeps its 9s elsewhere.
  ASSERT_EQ(bgpMaskFillValue(m.data(), d.data(), 4, 1, 4, 4, 2, 5), BGP_OK);
  EXPECT_EQ(d, (std::vector<uint8_t>{9, 5, 9, 9}));
  // A stride of 3 under a width of 4 is refused.
  EXPECT_EQ(bgpMaskFillValue(m.data(), d.data(), 4, 1, 3, 4, 2, 5), BGP_BADPARAM);
}

// Builds a record in use. The index is the label its pixels carry in the mask, the group ties
// records together, and the share is what group totals and size thresholds go by. C1 and C2 stay
// at the neutral 128, and the fields not set here, such as the LCC ranges, are zero.
BGPColorInfo Rec(int index, int group, int share, int L, int r = 100, int g = 100, int b = 100) {
  BGPColorInfo c{};
  c.lInUse = 1;
  c.lIndex = index;
  c.lColorIndex = group;
  c.lRegionSizeRatio = share;
  c.LCC[0] = L;
  c.LCC[1] = c.LCC[2] = 128;
  c.RGB[0] = r, c.RGB[1] = g, c.RGB[2] = b;
  return c;
}

// Holds what one bgpSetPaddingColor call reads and changes. A test fills the records, the count
// and the mask, calls Run and then looks at the same members, so a second Run carries on from the
// first one's results.
struct Padding {
  // Records start at slot 1; slot 0 is left empty by these tests.
  BGPColorInfo info[17] = {};
  std::vector<uint8_t> mask;
  int32_t n = 0, threshold = 10;
  // Unlike the colours given to the records, so a first component of 1 after a run shows that the
  // record took the fill.
  const int32_t fill[3] = {1, 2, 3};
  int32_t Run(int mode, int removeAll = 0, int pad = 0, int boost = 1) {
    // Sizes and adjustments go in pairs: a share of 95 is past 90 and takes 4 off the threshold,
    // 85 is past 80 and takes 2 off, and anything smaller takes 0 off.
    static const int32_t sizes[3] = {90, 80, 0}, adjust[3] = {-4, -2, 0};
    const BGPPaddingRules rules = {.mode = mode,
                                   .removeAll = removeAll,
                                   .darkPruning = 1,
                                   .toneBoost = boost,
                                   .padWithBG = pad,
                                   .fill = fill,
                                   .groupLimit = 1,
                                   .sizeThresholds = sizes,
                                   .adjustments = adjust};
    // The mask is passed as a single row, so its size is both width and stride. Count, records,
    // threshold and mask are all handed over for change.
    return bgpSetPaddingColor(rules, &n, info, &threshold, mask.data(), int32_t(mask.size()), 1, int32_t(mask.size()));
  }
};

TEST(BgpSetPaddingColor, DarkPruningWalk) {
  Padding p;
  // Two dark records of group 2 without a light partner; a light record of group 1.
  p.info[1] = Rec(1, 2, 10, 40);
  p.info[2] = Rec(2, 2, 10, 50);
  p.info[3] = Rec(3, 1, 60, 200);
  p.n = 3;
  // Labels follow lIndex, with record 1 on two separate pixels so that both have to be cleared; 0
  // belongs to no record.
  p.mask = {1, 2, 3, 1, 0};
  ASSERT_EQ(p.Run(0), BGP_OK);  // mode 0: no pruning
  EXPECT_EQ(p.n, 3);
  ASSERT_EQ(p.Run(2), BGP_OK);  // mode 2: no pruning either
  EXPECT_EQ(p.n, 3);
  ASSERT_EQ(p.Run(1, 1), BGP_OK);  // remove-all: pruning, then one padding colour
  // The first dark record goes; the second moves into its slot and survives this pass.
  ASSERT_EQ(p.n, 2);
  // The remaining records close up to slots 1 and 2 but keep their old indexes 2 and 3, so their
  // mask pixels need no relabelling.
  EXPECT_EQ(p.info[1].lIndex, 2);
  EXPECT_EQ(p.info[2].lIndex, 3);
  // Pixels of the pruned record become 255; the other labels and the 0 are untouched.
  EXPECT_EQ(p.mask, (std::vector<uint8_t>{255, 2, 3, 255, 0}));
  // padWithBG is off, so both survivors get the fill colour.
  for (int i = 1; i <= 2; ++i) EXPECT_EQ(p.info[i].RGB[0], 1);
  EXPECT_EQ(p.threshold, 10);  // remove-all changes no threshold
}

TEST(BgpSetPaddingColor, DominantGroupBoostAndThreshold) {
  // Equal totals: the lower group is dominant and pads with background.
  Padding p;
  // Groups 2 and 1 have a total of 40 each. Group 1 wins the tie, so both records end with its
  // colour 4, 5, 6, although its record stands in the second slot.
  p.info[1] = Rec(1, 2, 40, 200, 7, 8, 9);
  p.info[2] = Rec(2, 1, 40, 150, 4, 5, 6);
  p.n = 2;
  p.mask = {1, 2};
  ASSERT_EQ(p.Run(1, 1, 1), BGP_OK);
  EXPECT_EQ(p.info[1].RGB[0], 4);
  EXPECT_EQ(p.info[2].RGB[2], 6);

  // Tone boost: L above 168 by 1.05, L up to 79 by 0.95.
  Padding b;
  b.info[1] = Rec(1, 1, 95, 200, 250, 100, 0);
  b.info[2] = Rec(2, 2, 5, 50, 10, 100, 255);
  b.info[3] = Rec(3, 3, -1, 200, 250, 250, 250);  // negative share: no boost
  b.n = 3;
  b.mask = {1, 2, 3};
  ASSERT_EQ(b.Run(0), BGP_OK);
  // 250 * 1.05 is 262.5, which is capped at 255, and 100 * 1.05 is 105.
  EXPECT_EQ(b.info[1].RGB[0], 255);
  EXPECT_EQ(b.info[1].RGB[1], 105);
  // Fractions are dropped: 10 * 0.95 = 9.5 gives 9, and 255 * 0.95 = 242.25 gives 242.
  EXPECT_EQ(b.info[2].RGB[0], 9);
  EXPECT_EQ(b.info[2].RGB[2], 242);
  EXPECT_EQ(b.info[3].RGB[0], 250);
  EXPECT_EQ(b.threshold, 10);  // two groups with a share: no adjustment

  struct Adjust {
    int share, want;
  };
  // From a threshold of 10 and with a single group: 10 - 4 = 6, 10 - 2 = 8 and 10 - 0 = 10.
  for (const Adjust &a : {Adjust{95, 6}, Adjust{85, 8}, Adjust{50, 10}}) {
    Padding t;
    t.info[1] = Rec(1, 1, a.share, 200);
    t.n = 1;
    t.mask = {1};
    ASSERT_EQ(t.Run(0), BGP_OK);
    EXPECT_EQ(t.threshold, a.want) << a.share;
  }
  // No records: 1 at once, threshold unchanged.
  Padding none;
  none.mask = {0};
  ASSERT_EQ(none.Run(0), BGP_OK);
  EXPECT_EQ(none.threshold, 10);
}

TEST(BgpSetPaddingColor, ModeOneKeepsTheDominantGroup) {
  Padding p;
  // Group 4 has 50 + 20 = 70 against 10 for group 2, so the first record goes and the two after it
  // stay.
  p.info[1] = Rec(2, 2, 10, 200);
  p.info[2] = Rec(4, 4, 50, 220);
  p.info[3] = Rec(5, 4, 20, 210);
  p.n = 3;
  p.mask = {2, 4, 5, 5, 0, 255, 7};
  ASSERT_EQ(p.Run(1), BGP_OK);
  ASSERT_EQ(p.n, 2);
  // Here the survivors are renumbered from 1, index and group alike: old index 4 becomes 1 and 5
  // becomes 2. The mask has to follow, or its labels would name the wrong records.
  EXPECT_EQ(p.info[1].lIndex, 1);
  EXPECT_EQ(p.info[1].lColorIndex, 1);
  EXPECT_EQ(p.info[1].LCC[0], 220);
  EXPECT_EQ(p.info[2].lIndex, 2);
  EXPECT_EQ(p.info[2].LCC[0], 210);
  EXPECT_EQ(p.info[2].RGB[0], 1);
  EXPECT_EQ(p.info[3].lIndex, 0);  // slots past the count are cleared
  // The dropped record's label 2 becomes 255, while the new 2s come from label 5. Values without a
  // record, here 0, 255 and 7, pass through.
  EXPECT_EQ(p.mask, (std::vector<uint8_t>{255, 1, 2, 2, 0, 255, 7}));
}

// Colour snap of one page row (or a few) with a single record.
struct Snap {
  int w, h, res = 100;
  // Work is the image that decisions are taken on and src the page that is painted over. In fg a 0
  // keeps the source pixel and 255 lets it be painted; in labels 255 means no record.
  std::vector<uint8_t> src, dst, work, fg, labels;
  BGPColorInfo info[17] = {};
  int count = 1;
  int spp;
  // Level tolerances for L, C1 and C2. They widen a record's range, by 16 in L inside the page and
  // by 24 within the border band.
  int32_t inner[3] = {16, 4, 4}, band[3] = {24, 4, 4};
  bool fromSource = false;  // dst starts as junk and unpainted pixels take the source
  // Starts with a black page, no foreground and no labels, so a test sets just what it is about.
  // The work image has one sample for gray and three otherwise, even for a page of four.
  Snap(int width, int height, int samples) : w(width), h(height), spp(samples) {
    src.assign(size_t(w) * h * spp, 0);
    work.assign(size_t(w) * h * (spp == 1 ? 1 : 3), 0);
    fg.assign(size_t(w) * h, 255);
    labels.assign(size_t(w) * h, 255);
  }
  // Each call rebuilds dst, so results of an earlier Run have to be saved first. A work size left
  // at -1 means the page's own.
  int32_t Run(int workH = -1, int snapThreshold = 17, int workW = -1) {
    // The junk shows up wherever the snap leaves a byte unwritten; in the other mode dst has to
    // hold the page already, as unpainted pixels are left alone.
    if (fromSource)
      dst.assign(src.size(), 0x5A);
    else
      dst = src;
    const int wh = workH < 0 ? h : workH, ww = workW < 0 ? w : workW;
    const int wspp = spp == 1 ? 1 : 3;
    const BGPSnapPage page{.bitsPerSample = 8,
                           .samplesPerPixel = spp,
                           .channelSeq = 0,
                           .src = src.data(),
                           .dst = dst.data(),
                           .width = w,
                           .height = h,
                           .srcBpl = w * spp,
                           .dstBpl = w * spp,
                           .xRes = res,
                           .yRes = res};
    // The work resolution follows the height ratio: 2 work rows for 4 page rows at 100 dpi give 50
    // dpi.
    const BGPSnapWork snapWork{.pixels = work.data(),
                               .samplesPerPixel = wspp,
                               .channelSeq = 0,
                               .width = ww,
                               .height = wh,
                               .bpl = ww * wspp,
                               .res = workH < 0 ? res : res * wh / h};
    const BGPSnapMap foreground{.bytes = fg.data(), .width = w, .height = h, .bpl = w, .xRes = res, .yRes = res},
        labelMap{labels.data(), w, h, w, res, res};
    // Filled by position, so the order has to match BGPSnapTuning. The tolerance arrays are copied
    // in afterwards from the members, which a test may change before Run.
    BGPSnapTuning tuning{0.8f, 6, 2, snapThreshold, {}, {}, 64, 6};
    std::copy(inner, inner + 3, tuning.innerTolLevels);
    std::copy(band, band + 3, tuning.borderTolLevels);
    return bgpColorSnap(count, info, page, snapWork, foreground, labelMap, tuning, fromSource);
  }
};

// The defaults 0..256 leave C1 and C2 open to each byte value, so gray cases need to give just the
// L range.
void Range(BGPColorInfo *r, int l0, int h0, int l1 = 0, int h1 = 256, int l2 = 0, int h2 = 256) {
  r->lLCCRangeL[0] = l0, r->lLCCRangeH[0] = h0;
  r->lLCCRangeL[1] = l1, r->lLCCRangeH[1] = h1;
  r->lLCCRangeL[2] = l2, r->lLCCRangeH[2] = h2;
}

TEST(BgpColorSnap, GrayBorderBand) {
  // 200 x 200 at 100 dpi: the band reaches 80 pixels in from every side.
  Snap s(200, 200, 1);
  s.info[1] = Rec(1, 1, 90, 240, 240, 240, 240);
  Range(&s.info[1], 230, 250);
  std::fill(s.src.begin(), s.src.end(), 210);
  std::fill(s.work.begin(), s.work.end(), 210);
  ASSERT_EQ(s.Run(), BGP_OK);
  EXPECT_EQ(s.dst[100 * 200 + 10], 240);   // band: 230 - 24 <= 210
  EXPECT_EQ(s.dst[10 * 200 + 100], 240);
  EXPECT_EQ(s.dst[100 * 200 + 100], 210);  // inner: 230 - 16 > 210
  // The right edge is measured as 200 - 120 = 80 and still belongs to the band, while column 100
  // is 100 away from it.
  EXPECT_EQ(s.dst[100 * 200 + 120], 240);  // width - x <= 80
  // Foreground pixels are the source's.
  s.fg[10 * 200 + 10] = 0;
  // The work image still says 210 here, which the band would paint 240; the foreground mask takes
  // precedence and the page's own 3 has to come through.
  s.src[10 * 200 + 10] = 3;
  ASSERT_EQ(s.Run(), BGP_OK);
  EXPECT_EQ(s.dst[10 * 200 + 10], 3);
  // No records: the copy stays.
  s.count = 0;
  ASSERT_EQ(s.Run(), BGP_OK);
  EXPECT_EQ(s.dst, s.src);
}

TEST(BgpColorSnap, GrayLabelsAndDistances) {
  // One pixel decided between two records by distance in L. The label favours a record but does
  // not bind: at 185, record 2 is 85 levels off and record 1 is 55 off, and the label holds. At
  // 192 record 1 is down to 48 and wins.
  struct Case {
    const char *what;
    uint8_t label, work;
    int lIndex2, want;
  };
  // Record 1 L 240, record 2 L 100; both ranges wide.
  const Case cases[] = {
      {"no label, 55 levels", 255, 185, 2, 240},
      {"label 2 keeps record 2 against 55 levels", 2, 185, 2, 100},
      {"label 2 loses to 48 levels", 2, 192, 2, 240},
      {"no label, nothing within 64", 255, 170, 2, 170},
      {"label names the record by lIndex", 9, 185, 9, 100},
      {"label without a record is no label", 2, 185, 9, 240},
  };
  for (const Case &c : cases) {
    Snap s(1, 1, 1);
    s.count = 2;
    s.info[1] = Rec(1, 1, 50, 240, 240, 240, 240);
    s.info[2] = Rec(c.lIndex2, 2, 50, 100, 100, 100, 100);
    // With both ranges open, range tests decide nothing and the distances alone are at work. At
    // 170 both records are 70 levels away, beyond the 64 allowed, so the pixel stays.
    Range(&s.info[1], 0, 256);
    Range(&s.info[2], 0, 256);
    s.src[0] = c.work;
    s.work[0] = c.work;
    s.labels[0] = c.label;
    ASSERT_EQ(s.Run(), BGP_OK);
    EXPECT_EQ(s.dst[0], c.want) << c.what;
  }
}

TEST(BgpColorSnap, ColourRules) {
  // The cases come in pairs that differ in one record field: the first two in the ratio, the last
  // two in the feature type. That field alone turns painting on or off.
  struct Case {
    const char *what;
    uint8_t r, g, b;
    int L, C1, C2, ratio, feature;
    bool painted;
  };
  const Case cases[] = {
      // Magenta has C2 = 0 and ratio 9999.
      {"C2 = 0 against a normal ratio", 255, 0, 255, 170, 128, 0, 100, 0, false},
      {"C2 = 0 against 9999", 255, 0, 255, 170, 128, 0, 9999, 0, true},
      // A neutral pixel is class 2: a neutral record takes it with the wide tolerance.
      {"neutral pixel, neutral record", 128, 128, 128, 150, 128, 128, 100, 2, true},
      {"neutral pixel, chromatic record", 128, 128, 128, 150, 128, 128, 100, 1, false},
  };
  for (const Case &c : cases) {
    Snap s(1, 1, 3);
    BGPColorInfo &r = s.info[1];
    r = Rec(1, 1, 90, c.L, 7, 8, 9);
    // Rec leaves C1 and C2 neutral, so the case's own chroma has to be set after it.
    r.LCC[1] = c.C1, r.LCC[2] = c.C2;
    r.lC1C2Ratio = c.ratio;
    r.lFeatureType = c.feature;
    // The range is centred on the record's own colour, so the pixel is not turned away by L, C1 or
    // C2. The lower C2 end is held at 0, as 0 - 6 would be negative.
    Range(&r, c.L - 10, c.L + 10, c.C1 - 6, c.C1 + 7, std::max(0, c.C2 - 6), c.C2 + 7);
    s.src = {c.r, c.g, c.b};
    s.work = {c.r, c.g, c.b};
    ASSERT_EQ(s.Run(), BGP_OK);
    // A painted pixel takes the record's colour 7, 8, 9; an unpainted one keeps its own from the
    // copied page.
    EXPECT_EQ(s.dst[0], c.painted ? 7 : c.r) << c.what;
    EXPECT_EQ(s.dst[2], c.painted ? 9 : c.b) << c.what;
  }
}

TEST(BgpColorSnap, RepeatedRowsCopyThePreviousOutput) {
  // Page 1 x 4 at 100 dpi over a work image 1 x 2 at 50 dpi: rows 1, 2, 3 share work row 1.
  Snap s(1, 4, 1);
  s.info[1] = Rec(1, 1, 90, 200, 200, 200, 200);
  Range(&s.info[1], 190, 210);
  s.src = {50, 60, 70, 80};
  // 50 lies far below the record's 190..210, so row 0 stays as it is; 195 lies inside and is
  // painted.
  s.work = {50, 195};
  s.fg = {255, 255, 255, 0};
  ASSERT_EQ(s.Run(2), BGP_OK);
  // Row 1 is decided and painted; row 2 repeats it although its source differs;
  // row 3 is foreground.
  EXPECT_EQ(s.dst, (std::vector<uint8_t>{50, 200, 200, 80}));
}

// A snap that gives unpainted pixels the source matches one over a copied
// page: grained paper with foreground specks, two records, a work image of a
// half or a quarter of the page (runs of two or four columns, groups of as
// many rows).
TEST(BgpColorSnap, SourceUnpaintedMatchesACopiedPage) {
  for (int spp : {1, 3})
  for (int step : {2, 4}) {
    Snap s(90, 70, spp);
    s.count = 2;
    s.info[1] = Rec(1, 1, 60, 220, 230, 220, 210);
    s.info[2] = Rec(2, 2, 30, 150, 160, 150, 140);
    Range(&s.info[1], 205, 236);
    Range(&s.info[2], 135, 166);
    for (int i : {1, 2}) s.info[i].lC1C2Ratio = 100, s.info[i].lFeatureType = 2;  // neutral
    uint32_t seed = 12345;
    // A fixed seed and the upper bits of the state make the page the same in each run, so a
    // mismatch can be repeated.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    // Near-neutral paper, light on the left half and darker on the right.
    for (size_t p = 0; p < s.src.size() / spp; ++p) {
      const int base = p % 90 < 45 ? 200 + int(next() % 40) : 130 + int(next() % 40);
      for (int k = 0; k < spp; ++k) s.src[p * spp + k] = uint8_t(base + (spp == 1 ? 0 : int(next() % 3)));
    }
    // About one pixel in seven is foreground, which breaks up the runs of equal work columns. Such
    // pixels have to come from the source in both modes.
    for (size_t i = 0; i < s.fg.size(); ++i) s.fg[i] = next() % 7 == 0 ? 0 : 255;
    // About a third of the pixels are labelled 2 on both halves, so on the light half labels and
    // colours disagree.
    for (size_t i = 0; i < s.labels.size(); ++i) s.labels[i] = uint8_t(next() % 3 == 0 ? 2 : 255);
    // At step 4 the divisions give 22 x 17, which covers 88 x 68 page pixels; the last two columns
    // and rows fall past the whole steps.
    const int ww = 90 / step, wh = 70 / step, wspp = spp == 1 ? 1 : 3;
    s.work.assign(size_t(ww) * wh * wspp, 0);
    // Each work pixel is the top left page pixel of its block, not an average, so other pixels in
    // the block may differ from the one that decides for them.
    for (int y = 0; y < wh; ++y)
      for (int x = 0; x < ww; ++x)
        for (int k = 0; k < wspp; ++k)
          s.work[(size_t(y) * ww + x) * wspp + k] =
              s.src[(size_t(step * y) * s.w + step * x) * spp + (spp == 1 ? 0 : k)];
    ASSERT_EQ(s.Run(wh, 17, ww), BGP_OK);
    // Kept aside because the second Run fills dst with junk before it starts.
    const std::vector<uint8_t> copied = s.dst;
    EXPECT_NE(copied, s.src) << spp << ' ' << step;  // something was painted
    s.fromSource = true;
    ASSERT_EQ(s.Run(wh, 17, ww), BGP_OK);
    // Equality with the copied page also proves that no junk byte is left, apart from one that
    // happens to be right.
    EXPECT_EQ(s.dst, copied) << spp << ' ' << step;
  }
  // Four samples keep their fourth byte from dst: refused.
  Snap four(4, 4, 4);
  four.fromSource = true;
  four.work.assign(4 * 4 * 3, 0);
  EXPECT_EQ(four.Run(), BGP_BADPARAM);
}

TEST(BgpRemoveAllRegion, FillAndRestore) {
  const int32_t fill[3] = {10, 20, 30};
  // 4 x 4 RGBA page, mask 2 x 2 at half the resolution: rows and columns map 0, 1, 1, 1.
  std::vector<uint8_t> src(64), dst(64, 0xAB);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
  // The single 0 is foreground and maps to page pixel (0, 0) alone, so one pixel takes the source
  // and the other fifteen take the fill.
  const std::vector<uint8_t> mask = {0, 255, 255, 255};
  ASSERT_EQ(bgpRemoveAllRegion(fill,
                               BGPSnapPage{.bitsPerSample = 8,
                                           .samplesPerPixel = 4,
                                           .channelSeq = 2,
                                           .src = src.data(),
                                           .dst = dst.data(),
                                           .width = 4,
                                           .height = 4,
                                           .srcBpl = 16,
                                           .dstBpl = 16,
                                           .xRes = 100,
                                           .yRes = 100},
                               mask.data(), BGPMapGrid{.width = 2, .height = 2, .bpl = 2, .xRes = 50, .yRes = 50}),
            BGP_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint8_t *d = &dst[size_t(y) * 16 + x * 4];
      const uint8_t *sp = &src[size_t(y) * 16 + x * 4];
      if (x == 0 && y == 0) {
        EXPECT_EQ(d[0], sp[0]);
        EXPECT_EQ(d[2], sp[2]);
      } else {
        EXPECT_EQ(d[0], 10) << x << ',' << y;
        EXPECT_EQ(d[1], 20);
        EXPECT_EQ(d[2], 30);
      }
      // The fourth byte stays as dst had it, on the filled pixels and on the restored one alike.
      EXPECT_EQ(d[3], 0xAB) << "fourth byte " << x << ',' << y;
    }
  // All foreground: the source again; no foreground: only the fill.
  std::vector<uint8_t> gsrc = {1, 2, 3, 4}, gdst(4, 0);
  // A 1 stands for background here just as 255 does in the mask above.
  const std::vector<uint8_t> zeros(4, 0), ones(4, 1);
  ASSERT_EQ(bgpRemoveAllRegion(fill,
                               BGPSnapPage{.bitsPerSample = 8,
                                           .samplesPerPixel = 1,
                                           .channelSeq = 0,
                                           .src = gsrc.data(),
                                           .dst = gdst.data(),
                                           .width = 2,
                                           .height = 2,
                                           .srcBpl = 2,
                                           .dstBpl = 2,
                                           .xRes = 100,
                                           .yRes = 100},
                               zeros.data(), BGPMapGrid{.width = 2, .height = 2, .bpl = 2, .xRes = 100, .yRes = 100}),
            BGP_OK);
  EXPECT_EQ(gdst, gsrc);
  ASSERT_EQ(bgpRemoveAllRegion(fill,
                               BGPSnapPage{.bitsPerSample = 8,
                                           .samplesPerPixel = 1,
                                           .channelSeq = 0,
                                           .src = gsrc.data(),
                                           .dst = gdst.data(),
                                           .width = 2,
                                           .height = 2,
                                           .srcBpl = 2,
                                           .dstBpl = 2,
                                           .xRes = 100,
                                           .yRes = 100},
                               ones.data(), BGPMapGrid{.width = 2, .height = 2, .bpl = 2, .xRes = 100, .yRes = 100}),
            BGP_OK);
  // A gray page takes the first fill component, and the source bytes left by the call before are
  // all overwritten.
  EXPECT_EQ(gdst, std::vector<uint8_t>(4, 10));
  // One buffer for both is refused.
  EXPECT_EQ(bgpRemoveAllRegion(fill,
                               BGPSnapPage{.bitsPerSample = 8,
                                           .samplesPerPixel = 1,
                                           .channelSeq = 0,
                                           .src = gsrc.data(),
                                           .dst = gsrc.data(),
                                           .width = 2,
                                           .height = 2,
                                           .srcBpl = 2,
                                           .dstBpl = 2,
                                           .xRes = 100,
                                           .yRes = 100},
                               ones.data(), BGPMapGrid{.width = 2, .height = 2, .bpl = 2, .xRes = 100, .yRes = 100}),
            BGP_BADPARAM);
}

TEST(BgpScaleRGB, NearestAndNinePointAverage) {
  // Identity: target equal to both resolutions, nearest.
  std::vector<uint8_t> page(6 * 5);
  // The largest value is 29 * 7 = 203, so nothing wraps and the thirty bytes all differ; a
  // misplaced pixel cannot go unnoticed.
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 7);
  std::vector<uint8_t> out(page.size(), 0);
  // The last argument picks the method: 1 takes the nearest pixel, 0 averages nine points.
  ASSERT_EQ(
      bgpScaleRGB(BGPPageIn{.pixels = page.data(),
                            .bitsPerSample = 8,
                            .samplesPerPixel = 1,
                            .channelSeq = 0,
                            .width = 6,
                            .height = 5,
                            .bytesPerLine = 6,
                            .xRes = 150,
                            .yRes = 150},
                  out.data(),
                  BGPImageLayout{.samplesPerPixel = 1, .channelSeq = 0, .width = 6, .height = 5, .bpl = 6, .res = 150},
                  1),
      BGP_OK);
  EXPECT_EQ(out, page);

  // Average radius by resolution: one bright pixel at (cx + r, cy) adds 255 * 7282 >> 16 = 28 at (x, y).
  struct Radius {
    int res, r;
  };
  for (const Radius &c : {Radius{300, 1}, Radius{600, 2}, Radius{2400, 8}}) {
    const int W = 80, H = 80;
    std::vector<uint8_t> p(W * H, 0);
    // Page pixels for each output pixel: 2, 4 and 16, so the outputs are 40, 20 and 5 pixels wide.
    const int step = c.res / 150;
    // Output pixel (2, 2) samples page (2 * step, 2 * step) after rounding.
    const int cx = (2048 + 2 * (c.res * 4096 / 150)) >> 12;
    // Row and column of the centre are the same, as the page is square. The bright pixel is r to
    // the right of it, so a different radius would miss it and give 0 in place of 28.
    p[size_t(cx) * W + cx + c.r] = 255;
    std::vector<uint8_t> o(size_t(W / step) * (H / step), 0);
    ASSERT_EQ(bgpScaleRGB(BGPPageIn{.pixels = p.data(),
                                    .bitsPerSample = 8,
                                    .samplesPerPixel = 1,
                                    .channelSeq = 0,
                                    .width = W,
                                    .height = H,
                                    .bytesPerLine = W,
                                    .xRes = c.res,
                                    .yRes = c.res},
                          o.data(),
                          BGPImageLayout{.samplesPerPixel = 1,
                                         .channelSeq = 0,
                                         .width = W / step,
                                         .height = H / step,
                                         .bpl = W / step,
                                         .res = 150},
                          0),
              BGP_OK);
    EXPECT_EQ(o[size_t(2) * (W / step) + 2], 28) << c.res;
  }
  // Edge repeat: a flat page stays flat at every edge; a bright first column
  // counts twice in each row for output column 0.
  std::vector<uint8_t> edge(8 * 8, 9);
  for (int y = 0; y < 8; ++y) edge[size_t(y) * 8] = 90;
  std::vector<uint8_t> eo(4 * 4, 0);
  ASSERT_EQ(
      bgpScaleRGB(BGPPageIn{.pixels = edge.data(),
                            .bitsPerSample = 8,
                            .samplesPerPixel = 1,
                            .channelSeq = 0,
                            .width = 8,
                            .height = 8,
                            .bytesPerLine = 8,
                            .xRes = 300,
                            .yRes = 300},
                  eo.data(),
                  BGPImageLayout{.samplesPerPixel = 1, .channelSeq = 0, .width = 4, .height = 4, .bpl = 4, .res = 150},
                  0),
      BGP_OK);
  // 6 * 90 + 3 * 9 = 567, and 567 * 7282 >> 16 = 63. The factor is one ninth of 65536 rounded up;
  // rounded down to 7281, a flat page of 9 would come out as 8.
  EXPECT_EQ(eo[0], uint8_t(((6 * 90 + 3 * 9) * 7282) >> 16));  // columns -1 and 0 both read column 0
  // Output column 3 is centred on page column 6 and reads columns 5 to 7, all of them 9.
  EXPECT_EQ(eo[3], 9);

  // Four samples (A R G B) to three (R G B).
  const std::vector<uint8_t> argb = {200, 1, 2, 3, 200, 4, 5, 6};
  std::vector<uint8_t> rgb(6, 0);
  ASSERT_EQ(
      bgpScaleRGB(BGPPageIn{.pixels = argb.data(),
                            .bitsPerSample = 8,
                            .samplesPerPixel = 4,
                            .channelSeq = 5,
                            .width = 2,
                            .height = 1,
                            .bytesPerLine = 8,
                            .xRes = 100,
                            .yRes = 100},
                  rgb.data(),
                  BGPImageLayout{.samplesPerPixel = 3, .channelSeq = 1, .width = 2, .height = 1, .bpl = 6, .res = 100},
                  1),
      BGP_OK);
  // The leading 200 of each pixel is dropped and the other three keep their order.
  EXPECT_EQ(rgb, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  // The same call with a channelSeq of 2 on a target of three samples is refused.
  EXPECT_EQ(
      bgpScaleRGB(BGPPageIn{.pixels = argb.data(),
                            .bitsPerSample = 8,
                            .samplesPerPixel = 4,
                            .channelSeq = 5,
                            .width = 2,
                            .height = 1,
                            .bytesPerLine = 8,
                            .xRes = 100,
                            .yRes = 100},
                  rgb.data(),
                  BGPImageLayout{.samplesPerPixel = 3, .channelSeq = 2, .width = 2, .height = 1, .bpl = 6, .res = 100},
                  1),
      BGP_BADPARAM);
  // With the target's channelSeq back at 1, a target resolution of 49 is what gets this call
  // refused.
  EXPECT_EQ(bgpScaleRGB(
                BGPPageIn{.pixels = argb.data(),
                          .bitsPerSample = 8,
                          .samplesPerPixel = 4,
                          .channelSeq = 5,
                          .width = 2,
                          .height = 1,
                          .bytesPerLine = 8,
                          .xRes = 100,
                          .yRes = 100},
                rgb.data(),
                BGPImageLayout{.samplesPerPixel = 3, .channelSeq = 1, .width = 2, .height = 1, .bpl = 6, .res = 49}, 1),
            BGP_BADPARAM);
}

}  // namespace
