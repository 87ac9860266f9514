// Automatic colour dropout: the gray conversion, merge and column range as
// tables, the channel levels, the drop-colour engine, the colour decision on
// injected records, and whole generated forms (fast mode, primary channels),
// the channel-only shortcut against ImageMagick and the tone path against numpy.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "PageGen.h"
#include "PnmImage.h"
#include "color/ACDDecision.h"
#include "color/ACDDropColor.h"
#include "color/ACDHelpers.h"
#include "color/testing/ColorSupport.h"
#include "core/PMMemory.h"
#include "bgp/BGP.h"
#include "color/Color.h"

namespace {

using namespace acd;

// Tests colour dropout from single helpers up to whole calls. The helper tests compare tables of
// exact values; the page tests generate a form, run the dropout through RunDropout and measure
// with Share how many pixels of one source colour came out white or dark. Record supplies the
// zeroed image record that each test then adjusts. Two page tests compare every byte with an
// outside reference, ImageMagick or the Python script named here. Tests that replace the colour
// detection hold a Restore, and output buffers allocated by the library are released with
// FreeMemory.
const std::string kReference = std::string(QV_SOURCE_DIR) + "/imagelib/color/colordrop_reference.py";

// Describes a 24-bit RGB page at 300 dpi whose rows are packed without padding, matching the
// generated images. Fields a test does not set stay 0.
NIDATA Record(uint32_t w, uint32_t h, uint16_t outMode = NI_MODE_GRAY) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.SamplePerPixel = 3;
  ni.InImage.Pixel = w;
  ni.InImage.Line = h;
  ni.InImage.BytesPerLine = 3 * w;
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.OutMode = outMode;
  return ni;
}

// Clears the replaced colour detection in its destructor, so the next test gets the real one even
// when an ASSERT leaves the test early.
struct Restore {
  ~Restore() { BGPColorDetectionDouble().set(nullptr); }
};

TEST(AutoDropHelpers, Color2Gray) {
  // Two pixels, (10, 255, 254) and (100, 20, 30). With weights 3, 6, 1 the first gives 1814 / 10,
  // so 181, and the second 450 / 10, so 45.
  const uint8_t px[] = {10, 255, 254, 100, 20, 30};
  struct Case {
    int filter, wr, wg, wb;
    std::array<uint8_t, 2> expect;
  } cases[] = {
      {2, 1, 0, 0, {255, 20}},                                        // the filter wins over the weights
      {0, 3, 6, 1, {uint8_t((30 + 1530 + 254) / 10), uint8_t((300 + 120 + 30) / 10)}},
      {0, 0, 1, 0, {255, 21}},                                        // G + 1, 255 stays
      {0, 1, 0, 0, {10, 100}},
      {0, 0, 0, 1, {255, 32}},                                        // B + 2, above 253 white
      {0, 1, 1, 2, {uint8_t((10 + 255 + 508) / 4), uint8_t((100 + 20 + 60) / 4)}},
  };
  for (const Case &c : cases) {
    NIDATA ni = Record(2, 1);
    ni.OutImage.Gray.ColorFilter = uint8_t(c.filter);
    // The third byte is a guard: a two-pixel row must leave it at 0xEE.
    uint8_t out[3] = {0, 0, 0xEE};
    EXPECT_EQ(AutoColorDropout_Color2Gray(out, px, c.wr, c.wg, c.wb, &ni), 0);
    EXPECT_EQ(out[0], c.expect[0]) << c.filter << c.wr << c.wg << c.wb;
    EXPECT_EQ(out[1], c.expect[1]) << c.filter << c.wr << c.wg << c.wb;
    EXPECT_EQ(out[2], 0xEE);
  }
}

TEST(AutoDropHelpers, MergeAndColumnRange) {
  // The lighter value of each pair wins, and the light end turns white: 250 and 245 become 255,
  // while 244 stays.
  const uint8_t a[] = {10, 245, 100, 200}, b[] = {250, 0, 120, 244};
  uint8_t m[4];
  AutoColorDropout_MergeLighter(a, 2, 2, b, m);
  EXPECT_EQ(m[0], 255);
  EXPECT_EQ(m[1], 255);
  EXPECT_EQ(m[2], 120);
  EXPECT_EQ(m[3], 244);
  // A range has to be wide enough to count. In 40 columns, 12 to 21 is 10 wide and falls back to
  // the full width, while 12 to 22 is 11 wide and is kept. No document at all also gives the full
  // width.
  struct Case {
    int from, to;  // document columns [from, to] of a 40-wide mask
    int xs, xe;
  } cases[] = {{0, 39, 0, 39}, {8, 30, 8, 30}, {15, 22, 0, 39}, {-1, -1, 0, 39}, {12, 21, 0, 39}, {12, 22, 12, 22}};
  for (const Case &c : cases) {
    std::vector<uint8_t> mask(40 * 3, 255);
    // Only the middle of the three rows holds the document, so a search that looks at the first or
    // last row alone would miss it.
    for (int y = 0; y < 3; ++y)
      for (int x = c.from; x >= 0 && x <= c.to; ++x) mask[y * 40 + x] = y == 1 ? 0 : 255;
    // Starts at a value no case expects, so a result that was not written shows up.
    int32_t xs = -5, xe = -5;
    AutoColorDropout_SimpleCropMask(mask.data(), 40, 3, 50, &xs, &xe);
    EXPECT_EQ(xs, c.xs) << c.from << ".." << c.to;
    EXPECT_EQ(xe, c.xe) << c.from << ".." << c.to;
  }
  // Colour variant: background 200; a dark column 5 and 30 hold the document.
  std::vector<uint8_t> rgb(40 * 2 * 3, 200);
  for (int y = 0; y < 2; ++y)
    for (int x : {5, 30}) std::memset(&rgb[3 * (y * 40 + x)], 20, 3);
  NIDATA ni = Record(40, 2);
  // Has to match the page's filler of 200, against which the two dark columns stand out.
  ni.InImage.BackgroundColor = 200;
  int32_t xs = 0, xe = 0;
  AutoColorDropout_SimpleCrop(rgb.data(), 40, 2, 50, &xs, &xe, &ni);
  EXPECT_EQ(xs, 5);
  EXPECT_EQ(xe, 30);
}

// A one-row image whose three channels take the given values, each `count` times.
std::vector<uint8_t> Levels(std::vector<std::pair<int, int>> valueCounts, int *width) {
  std::vector<uint8_t> rgb;
  // The runs follow each other along the row in the order given. The mask test below relies on
  // this to cover exactly the first value.
  for (auto [v, n] : valueCounts)
    for (int i = 0; i < n; ++i) rgb.insert(rgb.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
  *width = int(rgb.size() / 3);
  return rgb;
}

TEST(AutoDropLevels, Cases) {
  // Each histogram is a one-row gray page, so the three channels must agree on the expected level.
  // In the first case the 700 dark text pixels must not pull the level away from the 40000 paper
  // pixels at 240.
  struct Case {
    const char *name;
    std::vector<std::pair<int, int>> hist;
    int expect;
  } cases[] = {
      {"white paper, black text", {{240, 40000}, {20, 700}}, 240},
      {"two peaks at 60 and 200 of equal width", {{60, 30000}, {200, 30000}}, 200},
      {"dark levels, dark modes", {{25, 40000}, {30, 30000}}, 180},
      {"dark page, 20001 or more at 255: the spike mark", {{40, 40000}, {255, 25000}}, 255},
      {"one-bin spike between low neighbours", {{100, 2000}, {101, 30000}, {102, 2000}, {180, 9000}}, 180},
  };
  for (const Case &c : cases) {
    int w = 0;
    const std::vector<uint8_t> rgb = Levels(c.hist, &w);
    int32_t r = 0, g = 0, b = 0;
    // The image is w pixels wide and one line high, and the column range covers it whole.
    EXPECT_EQ(GetMaxChannelLevels(rgb.data(), w, 1, &r, &g, &b, 0, w, nullptr, 0), 0);
    EXPECT_EQ(r, c.expect) << c.name;
    EXPECT_EQ(g, c.expect) << c.name;
    EXPECT_EQ(b, c.expect) << c.name;
  }
  // A noiseless or clipped paper sits on one level: it is the paper, not a spike,
  // whether it is white or tinted and whatever else the page holds.
  struct Colour {
    const char *name;
    std::vector<std::pair<std::array<uint8_t, 3>, int>> pixels;
    std::array<int32_t, 3> expect;
  } colours[] = {
      {"flat tinted paper, red form, blue ink", {{{245, 240, 225}, 40000}, {{215, 40, 40}, 3000}, {{25, 30, 120}, 2000}},
       {245, 240, 225}},
      {"flat cream paper, black text", {{{250, 235, 200}, 30000}, {{20, 20, 20}, 1500}}, {250, 235, 200}},
      {"flat gray-blue paper alone", {{{200, 210, 230}, 25000}}, {200, 210, 230}},
  };
  for (const Colour &c : colours) {
    std::vector<uint8_t> rgb;
    for (const auto &[px, n] : c.pixels)
      for (int i = 0; i < n; ++i) rgb.insert(rgb.end(), px.begin(), px.end());
    const int w = int(rgb.size() / 3);
    int32_t r = 0, g = 0, b = 0;
    EXPECT_EQ(GetMaxChannelLevels(rgb.data(), w, 1, &r, &g, &b, 0, w, nullptr, 0), 0);
    EXPECT_EQ((std::array<int32_t, 3>{r, g, b}), c.expect) << c.name;
  }
  // Mask path: the most common unmasked value; everything masked: -10000.
  int w = 0;
  const std::vector<uint8_t> rgb = Levels({{90, 5}, {150, 3}}, &w);
  std::vector<uint8_t> mask(size_t(w), 0);
  // Masks the five pixels at 90, leaving three at 150. Without the mask 90 would be the most
  // common value.
  for (int i = 0; i < 5; ++i) mask[size_t(i)] = 255;
  int32_t r = 0, g = 0, b = 0;
  GetMaxChannelLevels(rgb.data(), w, 1, &r, &g, &b, 0, w, mask.data(), 1);
  EXPECT_EQ(r, 150);
  std::fill(mask.begin(), mask.end(), 255);
  GetMaxChannelLevels(rgb.data(), w, 1, &r, &g, &b, 0, w, mask.data(), 1);
  EXPECT_EQ(r, -10000);
  EXPECT_EQ(b, -10000);
}

// The entry is zeroed first, so fields other than the colour are 0.
DropColorEntry Colour(int r, int g, int b) {
  DropColorEntry e{};
  e.R = uint8_t(r), e.G = uint8_t(g), e.B = uint8_t(b);
  return e;
}

struct EngineRun {
  long r = 0;
  DropLimits lim;
  std::vector<uint8_t> out;
};

// Runs the drop-colour engine once on a page at 300 dpi and returns result, limits and output
// together. paper and keep are int arrays, so a test can pass colours outside 0 to 255.
EngineRun Engine(const std::vector<uint8_t> &rgb, int w, int h, std::vector<DropColorEntry> list, int paper[3],
                 int keep[3], uint32_t s, uint8_t dropThreshold = 20, uint8_t adv = 0) {
  EngineRun e;
  NIDATA ni = Record(uint32_t(w), uint32_t(h));
  ni.OutImage.Gray.DropThreshold = dropThreshold;
  ni.OutImage.Gray.AdvDrop = adv;
  // The fill value shows whether the engine wrote to the output; the first case below expects to
  // find it again.
  e.out.assign(size_t(w) * h, 0xEE);
  uint8_t *o = e.out.data();
  long status = 0;
  const DropRequest req = {
      1, nullptr, 254, list.data(), int32_t(list.size()), {paper[0], paper[1], paper[2]}, {keep[0], keep[1], keep[2]},
      s};
  e.r = DoDropColor(rgb.data(), w, h, 300, req, &o, &ni, &status, &e.lim);
  return e;
}

// Paper with a band of red and a band of black.
std::vector<uint8_t> Bands(int w, int h) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *p = &rgb[3 * (size_t(y) * w + x)];
      if (x < w / 5)
        p[0] = 230, p[1] = 40, p[2] = 40;
      else if (x < w / 5 + 3)
        p[0] = p[1] = p[2] = 0;
      else
        p[0] = 245, p[1] = 240, p[2] = 230;
    }
  return rgb;
}

TEST(AutoDropEngine, Cases) {
  int paper[3] = {245, 240, 230}, black[3] = {0, 0, 0};
  const std::vector<uint8_t> page = Bands(50, 8);
  // Only the paper colour: nothing to drop, output untouched.
  EngineRun e = Engine(page, 50, 8, {Colour(245, 240, 230)}, paper, black, 0);
  // The result 1 stands for nothing dropped, as opposed to 0 for a finished page.
  EXPECT_EQ(e.r, 1);
  EXPECT_EQ(e.out[0], 0xEE);
  // Seven colours are refused; none too.
  EXPECT_EQ(Engine(page, 50, 8, std::vector<DropColorEntry>(7, Colour(1, 2, 3)), paper, black, 0).r, ERR_NOTSUPPORT);
  // The keep colour on the line through paper and drop colour gives no plane.
  int onLine[3] = {245 - 2 * 15, 240 - 2 * 200, 230 - 2 * 190};  // paper - 2 (paper - red)... clipped below
  (void)onLine;
  // Twice the way from paper to red: 245 - 2 * 15 = 215, 240 - 2 * 200 = -160 and 230 - 2 * 190 =
  // -150. The negative values are intended, as only the direction of the line matters.
  int keepRed[3] = {215, -160, -150};
  EXPECT_EQ(Engine(page, 50, 8, {Colour(230, 40, 40)}, paper, keepRed, 0).r, 1);
  // Red dropped: red and paper white, black dark.
  e = Engine(page, 50, 8, {Colour(230, 40, 40)}, paper, black, 0, 10);
  // Stops on failure, because the checks below read the output.
  ASSERT_EQ(e.r, 0);
  EXPECT_EQ(e.lim.planes, 1);
  EXPECT_EQ(e.out[0], 255);         // red
  EXPECT_EQ(e.out[49], 255);        // paper
  EXPECT_EQ(e.out[10], 0);          // black
  // Sensitivity 15 takes 31 off every value between 31 and 255.
  const EngineRun plain = Engine(page, 50, 8, {Colour(230, 40, 40)}, paper, black, 15, 10);
  const EngineRun dark = Engine(page, 50, 8, {Colour(230, 40, 40)}, paper, black, 15, 20);
  for (size_t i = 0; i < plain.out.size(); ++i) {
    const int v = plain.out[i];
    EXPECT_EQ(dark.out[i], v > 31 && v < 255 ? v - 31 : v) << i;
  }
  // Offset mapping: Max + min - dist, limited to 0..255.
  const EngineRun offset = Engine(page, 50, 8, {Colour(230, 40, 40)}, paper, black, 0, 20, 0x20);
  // Paper has distance 0 from itself, so it comes out at max + min, cut off at 255.
  EXPECT_EQ(offset.out[49], uint8_t(std::min(255, offset.lim.max + offset.lim.min)));
  // Black lies farther from the paper than the paper itself, so it must come out darker.
  EXPECT_LT(offset.out[10], offset.out[49]);
  // A page of black: no valley (min 11), the top level at black's distance.
  std::vector<uint8_t> inky(50 * 8 * 3, 0);
  const EngineRun capped = Engine(inky, 50, 8, {Colour(230, 40, 40)}, paper, black, 0, 10);
  EXPECT_EQ(capped.lim.min, 11);
  // The top level may fall short of the cap by up to 4 but must not exceed it.
  EXPECT_LE(capped.lim.max, capped.lim.cap);
  EXPECT_GE(capped.lim.max, capped.lim.cap - 4);
}

// Builds a detection record as if a region of one colour had been found. For (220, 40, 50) LCC
// becomes 103, 213 and 81, and the ratio 21300 / 81 gives 262.
BGPColorRecord Rec(int ratio, int r, int g, int b, int featureType = 1) {
  BGPColorRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.lRegionSizeRatio = ratio;
  rec.lFeatureType = featureType;
  rec.RGB[0] = uint8_t(r), rec.RGB[1] = uint8_t(g), rec.RGB[2] = uint8_t(b);
  rec.LCC[0] = (r + g + b) / 3;
  rec.LCC[1] = (r - b) / 2 + 128;
  rec.LCC[2] = (2 * g - r - b) / 4 + 128;
  // LCC[2] is at least 1, reached for r = b = 255 and g = 0, so the division is defined for every
  // colour.
  rec.lC1C2Ratio = rec.LCC[1] * 100 / rec.LCC[2];
  // Gives each component a small range around its value, 3 below and 4 above.
  for (int k = 0; k < 3; ++k) rec.lLCCRangeL[k] = rec.LCC[k] - 3, rec.lLCCRangeH[k] = rec.LCC[k] + 4;
  return rec;
}

TEST(AutoDropDecision, InjectedRecords) {
  // White paper: nothing neutralised, the red region is dropped.
  {
    const Paper p = PaperOf(240, 238, 236);
    // The first record stands for the paper with the largest share, the second for the printed red
    // form.
    BGPColorRecord rec[] = {Rec(80, 240, 238, 236, 2), Rec(10, 220, 40, 50)};
    EXPECT_EQ(NeutraliseRecords(p, rec, 2), 0);
    const Decision d = Decide(1, 0, p, 0, rec, 2);
    // Stops here when the list has another length, since its first entry is read next.
    ASSERT_EQ(d.count, 1);
    EXPECT_EQ(d.list[0].R, 220);
    EXPECT_TRUE(d.twoPass);
    EXPECT_EQ(d.pass2Count, 5);
  }
  // Pink paper: the red regions are shades of the paper and stay.
  {
    const Paper p = PaperOf(250, 190, 200);
    BGPColorRecord rec[] = {Rec(80, 250, 190, 200), Rec(10, 220, 60, 70)};
    // The number of neutralised records is passed on to Decide, so this call has to come first; it
    // also changes the records in place.
    const int pc = NeutraliseRecords(p, rec, 2);
    EXPECT_EQ(pc, 1);
    const Decision d = Decide(1, 0, p, pc, rec, 2);
    EXPECT_FALSE(d.twoPass);  // no red left: the reference table, one pass
    EXPECT_EQ(d.list[0].R, 255);
    EXPECT_EQ(d.list[0].G, 29);
  }
  // A dark region on the line from the paper to black is neutralised.
  {
    const Paper p = PaperOf(240, 220, 160);
    // (120, 110, 80) is exactly half of the paper (240, 220, 160), so it lies on the line to
    // black. The blue record is well away from that line.
    BGPColorRecord rec[] = {Rec(80, 240, 220, 160), Rec(10, 120, 110, 80), Rec(5, 40, 60, 200)};
    NeutraliseRecords(p, rec, 3);
    EXPECT_EQ(rec[1].lFeatureType, kNeutral);
    // Neutralising replaces the stored colour by a gray, hence equal red and blue.
    EXPECT_EQ(rec[1].RGB[0], rec[1].RGB[2]);
    EXPECT_NE(rec[2].lFeatureType, kNeutral);
    // Uses a fresh record, because the colour in rec[1] has just been overwritten.
    EXPECT_LE(DistanceToBlack(p, Rec(1, 120, 110, 80).RGB), 29);
    EXPECT_GT(DistanceToBlack(p, rec[2].RGB), 29);
  }
  // A region of ratio 1 is only taken by the lenient pass's dominance rule.
  {
    const Paper p = PaperOf(240, 240, 240);
    // The gray record has three times the share of the blue one. The single entry in the list must
    // still be the blue.
    BGPColorRecord rec[] = {Rec(90, 240, 240, 240, 2), Rec(3, 100, 100, 100, 2), Rec(1, 60, 70, 200)};
    const Decision d = Decide(3, 0, p, 0, rec, 3);
    ASSERT_EQ(d.count, 1);
    EXPECT_EQ(d.list[0].B, 200);
  }
  // Channel 5 with equal red and green sums drops the class met first.
  {
    const Paper p = PaperOf(240, 240, 240);
    // Green and red have the same share of 10. Green stands first in the array, and that alone
    // makes it the expected class.
    BGPColorRecord rec[] = {Rec(70, 240, 240, 240, 2), Rec(10, 60, 170, 60), Rec(10, 220, 40, 50)};
    const Decision d = Decide(5, 2, p, 0, rec, 3);
    EXPECT_FALSE(d.tone);
    EXPECT_EQ(d.cls, kGreen);
    EXPECT_EQ(d.keep[0], 10);
    EXPECT_EQ(d.keep[2], 30);
    EXPECT_FALSE(d.twoPass);  // fast
  }
  // Channel 5 without colour: the tone path.
  {
    const Paper p = PaperOf(240, 240, 240);
    // Paper and black text only: neither record offers a colour to drop.
    BGPColorRecord rec[] = {Rec(90, 240, 240, 240, 2), Rec(1, 10, 10, 10, 2)};
    EXPECT_TRUE(Decide(5, 0, p, 0, rec, 2).tone);
  }
}

// Gray output of the automatic dropout: the share of pixels of one exact
// colour at 230 or more (want white) or 100 or less (want dark).
double Share(const qvpnm::Image &page, const uint8_t *gray, std::array<int, 3> rgb, bool white) {
  long n = 0, ok = 0;
  for (size_t i = 0; i < size_t(page.width) * page.height; ++i) {
    const uint8_t *p = &page.data[3 * i];
    // Only exact matches count, so blended edges and pixels altered by noise are left out of the
    // share.
    if (p[0] != rgb[0] || p[1] != rgb[1] || p[2] != rgb[2]) continue;
    ++n;
    ok += white ? gray[i] >= 230 : gray[i] <= 100;
  }
  // A colour that does not occur gives 0, so a check for at least 0.95 fails instead of passing on
  // an empty set.
  return n ? double(ok) / double(n) : 0.0;
}

// The page record of a 300 dpi call on page (3 bytes a pixel).
AutoColorDropoutPage DropoutPage(const qvpnm::Image &page, long channel, long speed, const uint8_t *colourList,
                                 const uint8_t *ir = nullptr) {
  // The record only points into page, the colour list and the infrared image, so they must outlive
  // the call. The infrared size is filled in even when there is no such image.
  AutoColorDropoutPage in;
  in.src = page.data.data(), in.width = page.width, in.height = page.height, in.bytesPerLine = 3 * page.width;
  in.ir = ir, in.irWidth = page.width, in.irHeight = page.height;
  in.xRes = 300, in.channel = channel, in.speed = speed, in.colourList = colourList;
  return in;
}

// Runs one automatic dropout without a colour list and writes the resulting size back to the
// record. On success the caller owns *des and has to free it.
long RunDropout(const qvpnm::Image &page, NIDATA *ni, long channel, long speed, uint8_t **des,
                const uint8_t *ir = nullptr) {
  long status = 0;
  // The exports pass the record's output size, through aligned copies.
  uint32_t w = ni->OutImage.ImageWidth, h = ni->OutImage.ImageHeight;
  const AutoColorDropoutPage in = DropoutPage(page, channel, speed, nullptr, ir);
  const long r = AutoColorDropout(&in, des, &w, &h, ni, &status);
  ni->OutImage.ImageWidth = w;
  ni->OutImage.ImageHeight = h;
  return r;
}

TEST(AutoDropout, FastPrimaryChannelsOnForms) {
  // Each channel is tried with a strong and a pale or dark form colour on grained paper. The last
  // two cases repeat a red and a blue form without noise.
  struct Case {
    long channel;
    const char *form;
    std::array<int, 3> rgb;
    const char *noise;
  } cases[] = {
      {1, "255,29,19", {255, 29, 19}, "6"},   {1, "226,158,143", {226, 158, 143}, "6"},
      {2, "30,160,40", {30, 160, 40}, "6"},   {2, "47,120,30", {47, 120, 30}, "6"},
      {3, "34,106,168", {34, 106, 168}, "6"}, {3, "100,170,180", {100, 170, 180}, "6"},
      // Noiseless tinted paper: one flat level, which must still come out white.
      {1, "220,40,50", {220, 40, 50}, "0"},   {3, "34,106,168", {34, 106, 168}, "0"},
  };
  for (const Case &c : cases) {
    const qvpnm::Image page = colortest::Page("colour_form", {{"width", "320"},
                                                              {"height", "240"},
                                                              {"paper", "245,240,225"},
                                                              {"noise", c.noise},
                                                              {"form", c.form},
                                                              {"thick", "3"},
                                                              {"stroke", "3"}});
    NIDATA ni = Record(320, 240);
    ni.OutImage.Gray.AdvDrop = 0x41;
    // The channel goes into the record as well as into the call, so that both name the same one.
    ni.OutImage.Gray.ColorFilter = uint8_t(c.channel);
    ni.OutImage.Gray.DropThreshold = 10;
    // Starts as null because the dropout allocates the output itself.
    uint8_t *des = nullptr;
    ASSERT_EQ(RunDropout(page, &ni, c.channel, 2, &des), 0) << c.form;
    ASSERT_NE(des, nullptr);
    // The form must vanish and the black text must stay. Checking both rules out a page that is
    // simply all white or all dark.
    EXPECT_GE(Share(page, des, c.rgb, true), 0.95) << c.form;
    EXPECT_GE(Share(page, des, {0, 0, 0}, false), 0.95) << c.form;
    // Noise alters the paper's values, so its exact colour can be looked up only on the noiseless
    // pages.
    if (std::string(c.noise) == "0") {
      EXPECT_GE(Share(page, des, {245, 240, 225}, true), 0.95) << c.form << " paper";
    }
    // The unary plus makes a plain value: EXPECT_EQ takes references, which should not bind to a
    // possibly unaligned record field.
    EXPECT_EQ(+ni.OutImage.ImageWidth, 320u);
    FreeMemory(des);
  }
}

TEST(AutoDropout, BilevelRowsCoverEveryPixel) {
  const qvpnm::Image page = colortest::Page("colour_form", {{"width", "203"}, {"height", "60"}, {"form", "255,29,19"}});
  NIDATA ni = Record(203, 60, NI_MODE_BW);
  ni.OutImage.BW.AdvDrop = 0x41;
  ni.OutImage.BW.ColorFilter = 1;
  uint8_t *des = nullptr;
  ASSERT_EQ(RunDropout(page, &ni, 1, 2, &des), 0);
  // 25 bytes hold only 200 pixels, so a 26th is needed for 201 to 203.
  EXPECT_EQ(+ni.OutImage.BW.BytesPerLine, 26);  // 203 pixels: the last 3 are kept
  EXPECT_EQ(+ni.OutImage.ImageWidth, 203u);
  // Confirms that the block comes from the library's allocator, which makes FreeMemory the right
  // way to release it.
  EXPECT_EQ(PMIsLibraryBlock(des), 1);
  FreeMemory(des);
}

TEST(AutoDropout, ChannelOnlyShortcutEqualsImageMagick) {
  // Without the tool there is no reference, so the test is skipped and not failed.
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  const qvpnm::Image page = colortest::Page("colour_form", {{"width", "90"}, {"height", "40"}, {"form", "40,190,60"}});
  colortest::ScratchDir dir;
  const std::string in = dir.File("page.ppm"), ref = dir.File("g.pgm");
  ASSERT_TRUE(qvpnm::Write(in, page));
  // Extracts the green channel unchanged. The shortcut on channel 2 has to deliver the same bytes,
  // with no threshold or stretch in between.
  const qvtest::ToolResult t = qvtest::runTool({"convert", in, "-channel", "G", "-separate", ref});
  ASSERT_EQ(t.status, 0) << t.err;
  qvpnm::Image expect;
  ASSERT_TRUE(qvpnm::Read(ref, &expect));
  NIDATA ni = Record(90, 40);
  ni.OutImage.Gray.AdvDrop = 0x49;
  ni.OutImage.Gray.ColorFilter = 2;
  uint8_t *des = nullptr;
  ASSERT_EQ(RunDropout(page, &ni, 2, 2, &des), 0);
  EXPECT_EQ(std::vector<uint8_t>(des, des + 90 * 40), expect.data);
  FreeMemory(des);
}

// Stands in for the colour detection: it reports success with no records, which leads the decision
// to the tone path whatever the page shows.
long NoColours(long *pCount, long, BGPColorRecord *, const BGPEntryPage *, const BGPDetectSettings *, long *) {
  *pCount = 0;
  return 0;
}

TEST(AutoDropout, TonePathAgreesWithNumpy) {
  // Declared before the double is set, so each way out of the test clears it.
  Restore restore;
  BGPColorDetectionDouble().set(NoColours);
  const qvpnm::Image page = colortest::Page(
      "colour_form", {{"width", "120"}, {"height", "80"}, {"rule", "0"}, {"paper", "200,210,220"}});
  colortest::ScratchDir dir;
  const std::string in = dir.File("page.ppm"), ref = dir.File("tone.pgm");
  ASSERT_TRUE(qvpnm::Write(in, page));
  // The script gets 220 as its level, the highest channel of the paper colour (200, 210, 220).
  const qvtest::ToolResult t = qvtest::runTool({"/usr/bin/python3", kReference, "stretch", in, ref, "220"});
  ASSERT_EQ(t.status, 0) << t.err;
  qvpnm::Image expect;
  ASSERT_TRUE(qvpnm::Read(ref, &expect));
  NIDATA ni = Record(120, 80);
  ni.OutImage.Gray.AdvDrop = 0x81;
  ni.OutImage.Gray.ColorFilter = 5;
  uint8_t *des = nullptr;
  ASSERT_EQ(RunDropout(page, &ni, 5, 0, &des), 0);
  // Compares the whole image byte for byte, so the stretch has to round exactly as the script
  // does.
  EXPECT_EQ(std::vector<uint8_t>(des, des + 120 * 80), expect.data);
  // Was set to 5 before the call; the tone path sets it back to 0.
  EXPECT_EQ(ni.OutImage.Gray.ColorFilter, 0);
  FreeMemory(des);
  // No paper level (an infrared image that masks the whole page): all white.
  std::vector<uint8_t> ir(120 * 80, 255);
  ni = Record(120, 80);
  ni.OutImage.Gray.AdvDrop = 0x81;
  // The old buffer has been freed, so the pointer is cleared before the next call allocates again.
  des = nullptr;
  ASSERT_EQ(RunDropout(page, &ni, 5, 0, &des, ir.data()), 0);
  // ASSERT stops at the first wrong pixel, where EXPECT could report up to 9600 of them.
  for (size_t i = 0; i < 120 * 80; ++i) ASSERT_EQ(des[i], 255) << i;
  FreeMemory(des);
}

TEST(AutoDropout, RefusalsLeaveTheOutput) {
  const qvpnm::Image page = colortest::Page("colour_form", {{"width", "16"}, {"height", "8"}});
  NIDATA ni = Record(16, 8);
  uint8_t *des = nullptr;
  // The channels 6 and 0 are refused, each side of the range 1 to 5 that the other tests use.
  EXPECT_EQ(RunDropout(page, &ni, 6, 2, &des), ERR_NOTSUPPORT);
  EXPECT_EQ(RunDropout(page, &ni, 0, 2, &des), ERR_NOTSUPPORT);
  ni.OutImage.OutMode = 0;
  EXPECT_EQ(RunDropout(page, &ni, 1, 2, &des), ERR_NOTSUPPORT);
  // Checked after three refusals in a row: none of them may have allocated an output.
  EXPECT_EQ(des, nullptr);
  // A valid mode again, so the next refusal can only come from the empty page.
  ni.OutImage.OutMode = NI_MODE_GRAY;
  long status = 0;
  uint32_t w = 0, h = 0;
  AutoColorDropoutPage empty = DropoutPage(page, 1, 2, nullptr);
  // Stride and infrared width follow the width of 0, so the record is consistent and only its
  // emptiness is left to refuse.
  empty.width = 0, empty.height = 8, empty.bytesPerLine = 0, empty.irWidth = 0, empty.irHeight = 8;
  EXPECT_EQ(AutoColorDropout(&empty, &des, &w, &h, &ni, &status), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(des, nullptr);
}

}  // namespace

namespace {

TEST(AutoDropout, QualityAndAutomaticChannelOnForms) {
  colortest::OmpTeam team(2);  // the detection's many small parallel loops
  // Speed 0 is the quality mode and 2 the fast one. The same red form runs with a named channel
  // and with the automatic channel 5, which has to find the colour by detection.
  struct Case {
    long channel, speed;
    const char *form;
    std::array<int, 3> rgb;
    const char *noise, *stamp;
  } cases[] = {
      {1, 0, "220,40,50", {220, 40, 50}, "4", "0"},
      {5, 0, "220,40,50", {220, 40, 50}, "4", "0"},
      {5, 2, "60,170,60", {60, 170, 60}, "4", "0"},
      // Noiseless tinted paper with a dark-blue stamp: the paper still comes out white.
      {5, 0, "220,40,50", {220, 40, 50}, "0", "60"},
      {5, 2, "220,40,50", {220, 40, 50}, "0", "60"},
  };
  for (const Case &c : cases) {
    const qvpnm::Image page = colortest::Page("colour_form", {{"width", "240"},
                                                              {"height", "200"},
                                                              {"paper", "245,240,225"},
                                                              {"noise", c.noise},
                                                              {"form", c.form},
                                                              {"thick", "3"},
                                                              {"stroke", "3"},
                                                              {"stamp", c.stamp},
                                                              {"stamp_color", "25,30,120"}});
    // At 100 dpi the colour detection works on a small page as on a whole one.
    NIDATA ni = Record(240, 200);
    ni.InImage.XRes = ni.InImage.YRes = 100;
    // The flag value goes with the speed passed to the call: 0x81 for 0, 0x41 for 2.
    ni.OutImage.Gray.AdvDrop = c.speed == 0 ? 0x81 : 0x41;
    ni.OutImage.Gray.ColorFilter = uint8_t(c.channel);
    ni.OutImage.Gray.DropThreshold = 10;
    uint8_t *des = nullptr;
    ASSERT_EQ(RunDropout(page, &ni, c.channel, c.speed, &des), 0) << c.channel << "/" << c.speed;
    ASSERT_NE(des, nullptr);
    EXPECT_GE(Share(page, des, c.rgb, true), 0.95) << c.channel << "/" << c.speed;
    EXPECT_GE(Share(page, des, {0, 0, 0}, false), 0.95) << c.channel << "/" << c.speed;
    // As before, only a noiseless page keeps the paper's exact colour, so only there can its
    // whiteness be measured.
    if (std::string(c.noise) == "0") {
      EXPECT_GE(Share(page, des, {245, 240, 225}, true), 0.95) << c.channel << "/" << c.speed << " paper";
    }
    FreeMemory(des);
  }
}

// Red form, dark-blue ink, fast automatic channel: the form goes and the ink stays
// whether the paper is one flat level (a colour match clips it to 255) or grained.
TEST(AutoDropout, AutomaticChannelKeepsBlueInkOnAnyPaper) {
  struct Case {
    const char *paper, *noise;
  } cases[] = {{"255,255,255", "0"}, {"252,252,252", "0"}, {"250,250,250", "3"}};
  for (const Case &c : cases) {
    const qvpnm::Image page = colortest::Page("colour_form", {{"width", "400"},
                                                              {"height", "300"},
                                                              {"paper", c.paper},
                                                              {"noise", c.noise},
                                                              {"form", "255,43,43"},
                                                              {"ink", "64,76,191"},
                                                              {"thick", "3"},
                                                              {"stroke", "3"}});
    NIDATA ni = Record(400, 300);
    ni.InImage.XRes = ni.InImage.YRes = 100;
    ni.OutImage.Gray.AdvDrop = 0x41;
    // Channel 5 leaves the choice to the detection, which has to decide for the red form although
    // the page also holds blue.
    ni.OutImage.Gray.ColorFilter = 5;
    ni.OutImage.Gray.DropThreshold = 10;
    uint8_t *des = nullptr;
    ASSERT_EQ(RunDropout(page, &ni, 5, 2, &des), 0) << c.paper;
    ASSERT_NE(des, nullptr);
    // Form and ink are measured separately, so a failure tells whether too little or too much was
    // dropped.
    EXPECT_GE(Share(page, des, {255, 43, 43}, true), 0.95) << c.paper << " form";
    // The ink's own blue value is 191, so an output taken straight from the blue channel would
    // miss the limit of 100.
    EXPECT_GE(Share(page, des, {64, 76, 191}, false), 0.95) << c.paper << " ink";
    FreeMemory(des);
  }
}

}  // namespace

namespace {

// Through the frame's exports: the automatic road of AdvColorDrop2 and the
// custom road of AdvColorDrop3 reach these workers.
TEST(AutoDropout, ThroughTheExports) {
  const qvpnm::Image page =
      colortest::Page("colour_form", {{"width", "240"}, {"height", "160"}, {"form", "255,29,19"}, {"stroke", "3"}});
  NIDATA ni = Record(240, 160);
  ni.OutImage.Gray.AdvDrop = 0x41;
  ni.OutImage.Gray.ColorFilter = 1;
  ni.OutImage.Gray.DropThreshold = 10;
  // A null pointer leaves the allocation to the first export; the second call below passes the
  // test's own buffer instead.
  void *des = nullptr;
  // Starts at 1, so the 0 expected after the call shows that the export has written it.
  long status = 1;
  // The export takes a non-const source pointer, hence the cast on the test page.
  ASSERT_EQ(AdvColorDrop2(const_cast<uint8_t *>(page.data.data()), &des, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  ASSERT_NE(des, nullptr);
  EXPECT_GE(Share(page, static_cast<uint8_t *>(des), {255, 29, 19}, true), 0.95);
  EXPECT_GE(Share(page, static_cast<uint8_t *>(des), {0, 0, 0}, false), 0.95);
  EXPECT_EQ(+ni.OutImage.ImageWidth, 240u);
  FreeMemory(des);

  NIDATA cn = Record(240, 160);
  cn.OutImage.Gray.AdvDrop = 1;
  cn.OutImage.Gray.ColorFilter = 4;
  cn.OutImage.Gray.BackgroundLevel = 255;
  cn.OutImage.Gray.Mode = 2;
  CustomColorEntry e[1];
  // Clears the fields that are not set below, so that they do not hold stray values.
  memset(e, 0, sizeof e);
  e[0].Drop_R = 255, e[0].Drop_G = 29, e[0].Drop_B = 19, e[0].Tolerance = 20, e[0].BackgroundLevel = 255;
  // Holds a pointer to e and the number of entries, so e has to stay alive until the call returns.
  CustomColorStructure cs{e, 1};
  std::vector<uint8_t> out(240 * 160);
  // This buffer belongs to the vector, so it must not go to FreeMemory afterwards.
  des = out.data();
  ASSERT_EQ(AdvColorDrop3(const_cast<uint8_t *>(page.data.data()), &des, &cn, &cs, &status), 0);
  EXPECT_GE(Share(page, out.data(), {255, 29, 19}, true), 0.95);
  EXPECT_GE(Share(page, out.data(), {0, 0, 0}, false), 0.95);
}

}  // namespace

namespace {

TEST(AutoDropout, CustomColourList) {
  // A noisy paper, as a scanner delivers it.
  const qvpnm::Image page = colortest::Page("colour_form", {{"width", "240"},
                                                            {"height", "160"},
                                                            {"paper", "245,240,225"},
                                                            {"noise", "5"},
                                                            {"form", "230,40,40"},
                                                            {"stamp", "30"},
                                                            {"stamp_color", "40,60,220"},
                                                            {"stroke", "3"}});
  // The list goes in as a bare pointer to RGB triples, and 255, 255, 255 marks its end. One colour
  // and two colours are accepted; six are refused with an error.
  struct Case {
    std::vector<uint8_t> list;
    long result;
    bool blueWhite;
  } cases[] = {
      {{230, 40, 40, 255, 255, 255}, 0, false},
      {{230, 40, 40, 40, 60, 220, 255, 255, 255}, 0, true},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, ERR_BADVALUE, false},  // six colours
  };
  for (const Case &c : cases) {
    NIDATA ni = Record(240, 160);
    ni.OutImage.Gray.DropThreshold = 20;
    uint8_t *des = nullptr;
    long status = 0;
    uint32_t w = 0, h = 0;
    // Only the list's address is stored, and c.list lives through the whole pass, so it is still
    // valid during the call.
    const AutoColorDropoutPage in = DropoutPage(page, 4, 2, c.list.data());
    const long r = AutoColorDropout(&in, &des, &w, &h, &ni, &status);
    ASSERT_EQ(r, c.result);
    // A refused list leaves no output behind, so there is nothing to measure or free in that case.
    if (r != 0) {
      EXPECT_EQ(des, nullptr);
      continue;
    }
    // The record asked for 20; with a colour list the call replaces it by 10.
    EXPECT_EQ(ni.OutImage.Gray.DropThreshold, 10);
    EXPECT_GE(Share(page, des, {230, 40, 40}, true), 0.95);
    EXPECT_GE(Share(page, des, {0, 0, 0}, false), 0.95);
    // Works both ways: the blue stamp has to turn white when its colour is in the list and must
    // not when only red is.
    EXPECT_EQ(Share(page, des, {40, 60, 220}, true) >= 0.95, c.blueWhite);
    FreeMemory(des);
  }
  // A neutral colour alone: the tone path.
  Restore restore;
  // Set only now, so the cases above ran with the real detection.
  BGPColorDetectionDouble().set(NoColours);
  NIDATA ni = Record(240, 160);
  // One gray, which has no hue to separate from the paper, followed by the end mark.
  const uint8_t gray[] = {128, 128, 128, 255, 255, 255};
  uint8_t *des = nullptr;
  long status = 0;
  uint32_t w = 0, h = 0;
  const AutoColorDropoutPage in = DropoutPage(page, 4, 2, gray);
  ASSERT_EQ(AutoColorDropout(&in, &des, &w, &h, &ni, &status), 0);
  EXPECT_EQ(ni.OutImage.Gray.ColorFilter, 0);
  FreeMemory(des);
}

}  // namespace
