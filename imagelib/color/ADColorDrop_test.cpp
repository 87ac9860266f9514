// Colour dropout and keep: the HSV measures against Python's colorsys, the
// worker rules as one table, single-channel dropout against ImageMagick,
// bilevel dropout against numpy, form pages with ground truth, and the entry
// operations' status words and restored records (doubles of the entries they call).
#include <gtest/gtest.h>


#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/FailingHeap.h"
#include "support/RunTool.h"
#include "PageGen.h"
#include "PnmImage.h"
#include "color/ADColorDrop.h"
#include "color/ADHsv.h"
#include "color/testing/ColorSupport.h"
#include "core/PMMemory.h"
#include "color/Color.h"
#include "threshold/Threshold.h"

namespace {

using adrop::DegreePercent;

// The script's first argument picks the measure: "hsv" for the colour samples, "dominant" for the
// red filter.
const std::string kColorDropReference = std::string(QV_SOURCE_DIR) + "/imagelib/color/colordrop_reference.py";

// Zeroing first leaves the fields not named here at 0, among them AdvDrop, ColorFilter and
// OutImage.ImageWidth, so a test sets just what it is about. Lines are packed without padding: w *
// 3 bytes at 24 bits, w * 4 at 32.
NIDATA ColourRecord(uint32_t w, uint32_t h, int bits = 24) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = bits == 24 ? NI_MODE_RGB : NI_MODE_ARGB;
  ni.InImage.BitsPerPixel = uint8_t(bits);
  ni.InImage.SamplePerPixel = uint8_t(bits / 8);
  ni.InImage.Pixel = w;
  ni.InImage.Line = h;
  ni.InImage.BytesPerLine = w * uint32_t(bits / 8);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  // Rounded up to whole bytes: 203 pixels take (203 + 7) / 8 = 26 bytes, which is 208 bit
  // positions.
  ni.OutImage.BW.BytesPerLine = uint16_t((w + 7) / 8);
  ni.OutImage.BW.BWThreshold = 128;
  ni.OutImage.BW.BackgroundColor = 255;
  ni.OutImage.Gray.BackgroundLevel = 255;
  ni.OutImage.Gray.BackgroundColor = 255;
  // Mode 2 has no tone step, so gray output stays as the worker made it unless a test picks mode 0
  // or 1.
  ni.OutImage.Gray.Mode = 2;
  return ni;
}

// Takes the doubles out at the end of a test.
struct ModuleDoubles {
  // The doubles outlast the test that set them, so leaving one in place would redirect calls made
  // by later tests. As a destructor this also runs when an ASSERT leaves the test early.
  ~ModuleDoubles() {
    GDGrayDocumentDouble().set(nullptr);
    PGPhotoGrayDouble().set(nullptr);
    DTVistrelDouble().set(nullptr);
  }
};

// Each channel is sampled at 0, 15, ..., 255, which is 18 values and 18 * 18 * 18 = 5832 colours.
// The results are read back in the order the colours were written, so both loops must keep the
// order of rgb.
TEST(ColourHsv, DegreePercentAgreesWithColorsys) {
  colortest::ScratchDir dir;
  const std::string in = dir.File("rgb.txt"), out = dir.File("hsv.txt");
  std::vector<std::array<int, 3>> rgb;
  {
    // The inner scope closes the file before the script opens it; lines still buffered would be
    // missing from its input.
    std::ofstream f(in);
    for (int r = 0; r < 256; r += 15)
      for (int g = 0; g < 256; g += 15)
        for (int b = 0; b < 256; b += 15) {
          rgb.push_back({r, g, b});
          f << r << ' ' << g << ' ' << b << '\n';
        }
  }
  const qvtest::ToolResult t = qvtest::runTool({"/usr/bin/python3", kColorDropReference, "hsv", in, out});
  ASSERT_EQ(t.status, 0) << t.err;
  std::ifstream f(out);
  int checkedHue = 0;
  for (const auto &c : rgb) {
    double h, s, v;
    ASSERT_TRUE(f >> h >> s >> v);
    const adrop::HsvPercent p = DegreePercent(c[0], c[1], c[2]);
    EXPECT_NEAR(p.v, v, 1.0) << c[0] << "," << c[1] << "," << c[2];
    EXPECT_NEAR(p.s, s, 1.0) << c[0] << "," << c[1] << "," << c[2];
    // A gray has no hue, so samples with saturation 0 are compared by S and V alone.
    if (s > 0) {
      double d = std::fabs(p.h - h);
      // Hue is a circle: 359 against 1 differs by 358 on the number line, but by 360 - 358 = 2
      // degrees.
      if (d > 180) d = 360 - d;
      EXPECT_LE(d, 1.0) << c[0] << "," << c[1] << "," << c[2] << " ours " << p.h << " colorsys " << h;
      ++checkedHue;
    }
  }
  // 18 of the 5832 samples are gray, which leaves 5814 with a hue. The bound fails the test if the
  // hue comparison was skipped for a large part of them.
  EXPECT_GT(checkedHue, 5000);
}

TEST(ColourHsv, PercentEntryOfEqualChannels) {
  // Starting from -1, a result that the call leaves unwritten cannot pass for the expected 0.
  long h = -1, s = -1, v = -1;
  RGB2HSVPercent(128, 128, 128, &h, &s, &v);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 0);
  // 128 / 255 is 50.2 percent, expected as 50.
  EXPECT_EQ(v, 50);
  RGB2HSVPercent(0, 0, 255, &h, &s, &v);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(s, 100);
  EXPECT_EQ(v, 100);
}

// Hue runs over 1536 steps, 256 to each sixth of the circle: yellow is 256, green 512, blue 1024,
// magenta 1280. The table also pins the rounding of V: channel value 1 gives 0, 2 gives 1 and 128
// gives 127, while 255 stays 255.
TEST(ColourHsv, Steps1536) {
  struct Case {
    int r, g, b, h, s, v;
  } cases[] = {
      {255, 0, 0, 0, 255, 255},   {0, 255, 0, 512, 255, 255},  {0, 0, 255, 1024, 255, 255},
      {1, 1, 1, 0, 0, 0},         {2, 2, 2, 0, 0, 1},          {255, 255, 0, 256, 255, 255},
      {255, 0, 255, 1280, 255, 255}, {128, 64, 64, 0, 127, 127},
  };
  for (const Case &c : cases) {
    int h, s, v;
    adrop::RGB2HSV(c.r, c.g, c.b, &h, &s, &v);
    EXPECT_EQ(h, c.h) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(s, c.s) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(v, c.v) << c.r << "," << c.g << "," << c.b;
  }
}

// For the gray drop colour the V limits around it are checked, for pure red the hue window.
TEST(ColourHsv, DropRanges) {
  adrop::HsvRange r;
  adrop::GetDropHSVRange(128, 128, 128, 10, &r);
  EXPECT_EQ(r.byValueStart, 119);
  EXPECT_EQ(r.byValueEnd, 136);
  adrop::GetDropHSVRange(255, 0, 0, 20, &r);
  // A start above the end means that the window runs across hue 0: from 1489 to the top of the
  // circle and on from 0 to 46. So 1500 and 0 are inside and 512 is outside.
  EXPECT_EQ(r.wHueStart, 1489);
  EXPECT_EQ(r.wHueEnd, 46);
  EXPECT_TRUE(r.Contains(0, 255, 255));
  EXPECT_TRUE(r.Contains(1500, 255, 255));
  EXPECT_FALSE(r.Contains(512, 255, 255));
  // Tolerance 0 on a colour: start follows end, nothing is in the hue range.
  adrop::GetDropHSVRange(200, 100, 50, 0, &r);
  int h, s, v;
  adrop::RGB2HSV(200, 100, 50, &h, &s, &v);
  EXPECT_FALSE(r.Contains(h, s, v));
}

// One row of pixels through a gray or bilevel worker.
struct WorkerCase {
  const char *name;
  std::vector<std::array<uint8_t, 3>> pixels;
  // Runs after the defaults and the output size are in place, so it can override them.
  std::function<void(NIDATA &)> setup;
  long (*worker)(const uint8_t *, uint8_t *, NIDATA *);
  std::vector<int> expect;  // gray values, or the bilevel intermediate's 0/255 read from the packed bits
};

// Packs the pixels into one RGB row without padding and calls the worker directly. The output size
// is therefore set here, as no entry operation runs to fill it in.
std::vector<uint8_t> RunWorker(const WorkerCase &c) {
  const uint32_t w = uint32_t(c.pixels.size());
  std::vector<uint8_t> src;
  for (const auto &p : c.pixels) src.insert(src.end(), p.begin(), p.end());
  NIDATA ni = ColourRecord(w, 1);
  ni.OutImage.ImageWidth = w;
  ni.OutImage.ImageHeight = 1;
  c.setup(ni);
  // 0xEE marks bytes that the worker did not write; 64 bytes leave room behind the longest row,
  // which has 4 pixels.
  std::vector<uint8_t> out(64, 0xEE);
  // An ASSERT returns without a value, which a function with a result cannot do, so a failure is
  // recorded and the buffer is still returned.
  EXPECT_EQ(c.worker(src.data(), out.data(), &ni), 0) << c.name;
  return out;
}

// Filter 4 selects the custom drop colour. Background colour 250 differs from the 255 of a
// whitened pixel, so the expected values tell a dropped pixel from one that merely became white.
void GrayDrop(NIDATA &ni, int r, int g, int b, int tol) {
  ni.OutImage.Gray.ColorFilter = 4;
  ni.OutImage.Gray.RDropValue = uint8_t(r), ni.OutImage.Gray.GDropValue = uint8_t(g);
  ni.OutImage.Gray.BDropValue = uint8_t(b), ni.OutImage.Gray.DropTolerance = uint8_t(tol);
  ni.OutImage.Gray.BackgroundColor = 250;
}

TEST(ColourWorkers, EdgeCases) {
  using adrop::DropOutGray;
  using adrop::KeepOnGray;
  // A kept pixel is expected at its gray, (3R + 6G + B) / 10: (200,110,50) gives 1310 / 10 = 131.
  // With background level 200, gray 100 is stretched to 100 * 255 / 200 = 127 and gray 200 reaches
  // 255.
  const WorkerCase cases[] = {
      {"background level 0 whitens every kept pixel",
       {{10, 10, 10}, {100, 50, 20}},
       [](NIDATA &ni) { ni.OutImage.Gray.BackgroundLevel = 0; },
       DropOutGray,
       {255, 255}},
      {"level table stretches below the paper level",
       {{100, 100, 100}, {200, 200, 200}},
       [](NIDATA &ni) { ni.OutImage.Gray.BackgroundLevel = 200; },
       DropOutGray,
       {127, 255}},
      {"tolerance 0 on a colour that is not pure drops only its own hue",
       // (200,100,50): hue 20; (200,110,50): hue 24.
       {{200, 100, 50}, {100, 50, 25}, {200, 110, 50}},
       [](NIDATA &ni) { GrayDrop(ni, 200, 100, 50, 0); },
       DropOutGray,
       {250, 250, (3 * 200 + 6 * 110 + 50) / 10}},
      {"gray drop colour, tolerance 30: hues below 30 or from 330, V at least 60",
       {{200, 150, 150}, {200, 150, 170}, {200, 200, 150}, {100, 70, 70}},
       [](NIDATA &ni) { GrayDrop(ni, 128, 128, 128, 30); },
       DropOutGray,
       {250, 250, (3 * 200 + 6 * 200 + 150) / 10, (3 * 100 + 6 * 70 + 70) / 10}},
      {"drop hue 10, tolerance 20: hue 25 lies in the window",
       // (255,106,0): hue 25; (255,43,0): hue 10; (255,170,0): hue 40.
       {{255, 106, 0}, {255, 43, 0}, {255, 170, 0}},
       [](NIDATA &ni) { GrayDrop(ni, 255, 43, 0, 20); },
       DropOutGray,
       {250, 250, (3 * 255 + 6 * 170) / 10}},
      {"window across 0: hue 350 is 20 from hue 10",
       {{255, 0, 43}},
       [](NIDATA &ni) { GrayDrop(ni, 255, 43, 0, 20); },
       DropOutGray,
       {250}},
      {"pure red, tolerance 0: the red byte",
       {{17, 200, 3}, {240, 0, 0}},
       [](NIDATA &ni) { GrayDrop(ni, 255, 0, 0, 0); },
       DropOutGray,
       {17, 240}},
      {"pure yellow, tolerance 0: the window test",
       {{255, 255, 0}, {255, 0, 0}},
       [](NIDATA &ni) { GrayDrop(ni, 255, 255, 0, 0); },
       DropOutGray,
       {250, (3 * 255) / 10}},
      {"red filter, threshold 20",
       {{200, 150, 150}, {160, 150, 150}},
       [](NIDATA &ni) {
         // Red leads the other channels by 50 in the first pixel and by 10 in the second, so
         // threshold 20 parts them: the first turns white, the second keeps its gray, (480 + 900 +
         // 150) / 10 = 153.
         ni.OutImage.Gray.ColorFilter = 1;
         ni.OutImage.Gray.DropThreshold = 20;
       },
       DropOutGray,
       {255, (3 * 160 + 6 * 150 + 150) / 10}},
      {"filter 7 counts as blue",
       {{100, 100, 200}},
       [](NIDATA &ni) { ni.OutImage.Gray.ColorFilter = 7; },
       DropOutGray,
       {255}},
      {"keep red: red and dark stay, the rest is background",
       {{220, 30, 30}, {10, 10, 10}, {30, 200, 30}, {90, 80, 60}},
       [](NIDATA &ni) { GrayDrop(ni, 230, 40, 40, 20); },
       KeepOnGray,
       {(3 * 220 + 6 * 30 + 30) / 10, 10, 250, (3 * 90 + 6 * 80 + 60) / 10}},
  };
  for (const WorkerCase &c : cases) {
    const std::vector<uint8_t> out = RunWorker(c);
    for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(out[i], c.expect[i]) << c.name << ", pixel " << i;
    // Each case lists one expected value per pixel, so this index is the first byte behind the row
    // and must still hold the fill value.
    EXPECT_EQ(out[c.expect.size()], 0xEE) << c.name << ": wrote past the row";
  }
}

// The four pixels of a case land in the high half of one byte, leftmost pixel in the highest bit.
// At threshold 128 the first case reads black, white, black, white, as 127 falls below and 128
// does not: bits 0101, or 0x50.
TEST(ColourWorkers, BilevelRules) {
  struct Case {
    const char *name;
    std::vector<std::array<uint8_t, 3>> pixels;
    std::function<void(NIDATA &)> setup;
    long (*worker)(const uint8_t *, uint8_t *, NIDATA *);
    uint8_t expect;  // first packed byte, 1 = white
  } cases[] = {
      {"gray threshold",
       {{0, 0, 0}, {200, 200, 200}, {127, 127, 127}, {128, 128, 128}},
       [](NIDATA &) {},
       adrop::DropOutBW,
       0x50 | 0x0F},
      {"red filter: dominant red is white, the channel is binarized",
       {{200, 100, 100}, {140, 0, 200}, {20, 20, 20}, {130, 130, 130}},
       [](NIDATA &ni) {
         // Bits 1101, or 0xD0. The second pixel is not dominated by red but its red byte 140
         // reaches 128, so it is white; its gray, (420 + 0 + 200) / 10 = 62, would have made it
         // black.
         ni.OutImage.BW.ColorFilter = 1;
         ni.OutImage.BW.DropThreshold = 20;
       },
       adrop::DropOutBW,
       0xD0 | 0x0F},
      {"custom colour: in the window and S > 20, or V above BWThreshold",
       {{230, 40, 40}, {40, 40, 230}, {230, 230, 230}, {0, 0, 0}},
       [](NIDATA &ni) {
         // Bits 1110, or 0xE0: the first pixel is white through the window, the next two through
         // V, and black meets neither condition.
         ni.OutImage.BW.ColorFilter = 4;
         ni.OutImage.BW.RDropValue = 230, ni.OutImage.BW.GDropValue = 40, ni.OutImage.BW.BDropValue = 40;
         ni.OutImage.BW.DropTolerance = 20;
       },
       adrop::DropOutBW,
       0xE0 | 0x0F},
      {"keep: the colour, dark pixels and neutral ones (hue 0) black",
       {{230, 40, 40}, {40, 40, 230}, {230, 230, 230}, {0, 0, 0}},
       [](NIDATA &ni) {
         // Bits 0100, or 0x40: the same four pixels as in the case above, but here blue alone
         // turns white.
         ni.OutImage.BW.ColorFilter = 4;
         ni.OutImage.BW.RDropValue = 230, ni.OutImage.BW.GDropValue = 40, ni.OutImage.BW.BDropValue = 40;
         ni.OutImage.BW.DropTolerance = 20;
       },
       adrop::KeepOnBW,
       0x40 | 0x0F},
  };
  for (const Case &c : cases) {
    // Four source pixels give a packed line of (4 + 7) / 8 = 1 byte, while the output is 8
    // positions wide.
    NIDATA ni = ColourRecord(4, 1);
    ni.OutImage.ImageWidth = 8;
    ni.OutImage.ImageHeight = 1;
    c.setup(ni);
    std::vector<uint8_t> src;
    for (const auto &p : c.pixels) src.insert(src.end(), p.begin(), p.end());
    // The packed row is one byte long; the second byte shows a write past it.
    uint8_t out[2] = {0xEE, 0xEE};
    ASSERT_EQ(c.worker(src.data(), out, &ni), 0) << c.name;
    // Positions past the source's 4 pixels are white.
    EXPECT_EQ(out[0], c.expect) << c.name;
    EXPECT_EQ(out[1], 0xEE) << c.name;
  }
}

// Covers lines whose byte length does not match the pixel count, first longer than the output
// needs, then shorter.
TEST(ColourWorkers, ArgbAndWideLines) {
  // Two ARGB pixels a line, lines padded by one whole pixel that is skipped.
  const uint8_t src[] = {9, 255, 0, 0, 9, 0, 0, 255, 1, 2, 3, 4,   //
                         9, 0, 255, 0, 9, 10, 20, 30, 5, 6, 7, 8};
  NIDATA ni = ColourRecord(2, 2, 32);
  // 12 bytes are three ARGB pixels, of which the output takes two. A worker that stepped by pixel
  // count instead of BytesPerLine would start the second line at the padding pixel.
  ni.InImage.BytesPerLine = 12;
  ni.OutImage.ImageWidth = 2;
  ni.OutImage.ImageHeight = 2;
  // With pure red and tolerance 0 the output is a copy of one channel, so the expected 255, 0, 0,
  // 10 also show that the alpha byte 9 is skipped at the front of a pixel.
  GrayDrop(ni, 255, 0, 0, 0);  // the red byte
  uint8_t out[5] = {0, 0, 0, 0, 0xEE};
  ASSERT_EQ(adrop::DropOutGray(src, out, &ni), 0);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 10);
  EXPECT_EQ(out[4], 0xEE);
  // A source narrower than the output: the rest of each line is white.
  NIDATA narrow = ColourRecord(3, 1);
  // Pixel stays 3, so the output row has three bytes although the line holds 2 * 3 = 6. ImageWidth
  // is left at 0, as gray rows take their width from Pixel.
  narrow.InImage.BytesPerLine = 6;  // two source pixels
  narrow.OutImage.ImageHeight = 1;
  const uint8_t two[] = {0, 0, 0, 0, 0, 0};
  uint8_t g[4] = {1, 1, 1, 0xEE};
  ASSERT_EQ(adrop::DropOutGray(two, g, &narrow), 0);
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[1], 0);
  EXPECT_EQ(g[2], 255);
  EXPECT_EQ(g[3], 0xEE);
}

// Arguments that a test leaves out are up to the page generator; the map is taken by value so that
// it can be moved on.
qvpnm::Image FormPage(std::map<std::string, std::string> args) {
  return colortest::Page("colour_form", std::move(args));
}

// Checks the entry operation byte for byte against another program. Equality can be exact because
// the single-channel case copies the red byte, the level stays 255 and mode 2 adds no tone step.
TEST(ColourDrop, PureRedEqualsImageMagickRedChannel) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  const qvpnm::Image page = FormPage({{"width", "160"}, {"height", "96"}, {"paper", "250,245,230"}});
  colortest::ScratchDir dir;
  const std::string in = dir.File("page.ppm"), ref = dir.File("red.pgm");
  ASSERT_TRUE(qvpnm::Write(in, page));
  const qvtest::ToolResult t = qvtest::runTool({"convert", in, "-channel", "R", "-separate", ref});
  ASSERT_EQ(t.status, 0) << t.err;
  qvpnm::Image expect;
  ASSERT_TRUE(qvpnm::Read(ref, &expect));
  NIDATA ni = ColourRecord(uint32_t(page.width), uint32_t(page.height));
  ni.OutImage.OutMode = NI_MODE_GRAY;
  ni.OutImage.Gray.AdvDrop = 1;
  GrayDrop(ni, 255, 0, 0, 0);
  std::vector<uint8_t> out(size_t(page.width) * page.height);
  // Starts at a value other than the expected 0, so a status that was not written fails the check
  // below.
  long status = 1;
  ASSERT_EQ(DoAdvColorDrop(page.data.data(), out.data(), &ni, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, expect.data);
}

// A width of 203 is not a multiple of 8, so the last byte of each line is partly padding: 26 bytes
// hold 208 positions. The script's arguments 1, 25 and 140 must stay equal to ColorFilter,
// DropThreshold and BWThreshold set below.
TEST(ColourDrop, RedFilterBilevelAgreesWithNumpy) {
  const qvpnm::Image page = FormPage({{"width", "203"}, {"height", "64"}, {"form", "220,60,70"}});
  colortest::ScratchDir dir;
  const std::string in = dir.File("page.ppm"), ref = dir.File("bw.pgm");
  ASSERT_TRUE(qvpnm::Write(in, page));
  const qvtest::ToolResult t =
      qvtest::runTool({"/usr/bin/python3", kColorDropReference, "dominant", in, ref, "1", "25", "140"});
  ASSERT_EQ(t.status, 0) << t.err;
  qvpnm::Image expect;
  ASSERT_TRUE(qvpnm::Read(ref, &expect));
  NIDATA ni = ColourRecord(uint32_t(page.width), uint32_t(page.height));
  ni.OutImage.OutMode = NI_MODE_BW;
  ni.OutImage.BW.ColorFilter = 1;
  ni.OutImage.BW.DropThreshold = 25;
  ni.OutImage.BW.BWThreshold = 140;
  ni.OutImage.BW.AdvDrop = 1;
  const size_t bpl = ni.OutImage.BW.BytesPerLine;
  std::vector<uint8_t> out(bpl * page.height);
  long status = 1;
  ASSERT_EQ(DoAdvColorDrop(page.data.data(), out.data(), &ni, &status), 0);
  // The width reported for bilevel output is that of the packed line, 26 * 8 = 208, not the 203
  // pixels of the page.
  EXPECT_EQ(+ni.OutImage.ImageWidth, bpl * 8);
  EXPECT_EQ(+ni.OutImage.ImageHeight, uint32_t(page.height));
  int wrong = 0;
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) {
      // The leftmost pixel sits in the highest bit: x = 10 is in byte 1, shifted right by 7 - 2 =
      // 5.
      const int bit = (out[y * bpl + x / 8] >> (7 - x % 8)) & 1;
      // Mismatches are counted and checked once, so a wrong rule gives one failure and not
      // thousands. The loop stops at the page width and leaves the padding bits uncompared.
      wrong += bit != (expect.row(y)[x] == 255 ? 1 : 0);
    }
  EXPECT_EQ(wrong, 0);
}

// The share of pixels of one exact colour that satisfy pred in the output.
double Share(const qvpnm::Image &page, const std::vector<uint8_t> &gray, std::array<int, 3> rgb,
             std::function<bool(int)> pred) {
  long n = 0, ok = 0;
  for (size_t i = 0; i < gray.size(); ++i) {
    const uint8_t *p = &page.data[3 * i];
    // Exact matching leaves out blended edge pixels, if the page has them, which belong to neither
    // colour.
    if (p[0] != rgb[0] || p[1] != rgb[1] || p[2] != rgb[2]) continue;
    ++n;
    ok += pred(gray[i]) ? 1 : 0;
  }
  // A colour that is not on the page gives 0, which fails the 0.95 limits of the caller instead of
  // passing unnoticed.
  return n ? double(ok) / double(n) : 0.0;
}

// Judges whole pages by what became of the known colours: black text must stay dark, paper must be
// white, and the form's printing must vanish, or stay when keep is set.
TEST(ColourDrop, FormPrintingVanishesTextStays) {
  struct Case {
    const char *name;
    const char *form;
    std::array<int, 3> rgb;   // the form's colour
    std::array<int, 3> drop;  // the drop colour asked for
    int filter;  // 4 custom colour, 1 red, 3 blue
    int outMode;
    // 1 runs DoAdvColorKeep, 0 runs DoAdvColorDrop.
    int keep;
  } cases[] = {
      {"red form, pure red, gray", "230,40,40", {230, 40, 40}, {255, 0, 0}, 4, NI_MODE_GRAY, 0},
      {"orange form, custom colour, gray", "240,150,40", {240, 150, 40}, {240, 150, 40}, 4, NI_MODE_GRAY, 0},
      {"green form, custom colour, bilevel", "40,190,60", {40, 190, 60}, {40, 190, 60}, 4, NI_MODE_BW, 0},
      {"red form, red filter, gray", "230,60,60", {230, 60, 60}, {230, 60, 60}, 1, NI_MODE_GRAY, 0},
      {"blue form, blue filter, bilevel", "50,80,230", {50, 80, 230}, {50, 80, 230}, 3, NI_MODE_BW, 0},
      {"keep red: ruling and text stay, paper white", "230,40,40", {230, 40, 40}, {230, 40, 40}, 4, NI_MODE_GRAY, 1},
  };
  for (const Case &c : cases) {
    const qvpnm::Image page =
        FormPage({{"width", "300"}, {"height", "200"}, {"form", c.form}, {"paper", "245,243,235"}});
    NIDATA ni = ColourRecord(uint32_t(page.width), uint32_t(page.height));
    ni.OutImage.OutMode = uint16_t(c.outMode);
    NIGRAY &g = ni.OutImage.Gray;
    NIBW &b = ni.OutImage.BW;
    // Both records get the same settings, so a table row works for gray and bilevel output alike.
    g.AdvDrop = b.AdvDrop = 1;
    g.ColorFilter = b.ColorFilter = uint8_t(c.filter);
    g.DropThreshold = b.DropThreshold = 30;
    g.RDropValue = b.RDropValue = uint8_t(c.drop[0]);
    g.GDropValue = b.GDropValue = uint8_t(c.drop[1]);
    g.BDropValue = b.BDropValue = uint8_t(c.drop[2]);
    // A pure colour with tolerance 0 is the single-channel dropout.
    g.DropTolerance = b.DropTolerance = c.drop == std::array<int, 3>{255, 0, 0} ? 0 : 20;
    // The paper (245,243,235) has gray (735 + 1458 + 235) / 10 = 242, which lies above this level.
    g.BackgroundLevel = 230;
    // No tone step: the pixel workers alone.
    g.Mode = 2;
    b.BWThreshold = 128;
    const size_t n = size_t(page.width) * page.height;
    // Gray needs a byte per pixel, bilevel a packed line per row: for 300 x 200 that is 60000
    // bytes against 38 * 200 = 7600.
    std::vector<uint8_t> out(c.outMode == NI_MODE_GRAY ? n : size_t(b.BytesPerLine) * page.height);
    long status = 1;
    const long r = c.keep ? DoAdvColorKeep(page.data.data(), out.data(), &ni, &status)
                          : DoAdvColorDrop(page.data.data(), out.data(), &ni, &status);
    ASSERT_EQ(r, 0) << c.name;
    EXPECT_EQ(status, 0) << c.name;
    std::vector<uint8_t> gray(n);
    // Bilevel output is unpacked to 0 and 255, so that the same limits for dark and white judge
    // both kinds.
    if (c.outMode == NI_MODE_GRAY) {
      gray = out;
    } else {
      for (size_t y = 0; y < size_t(page.height); ++y)
        for (size_t x = 0; x < size_t(page.width); ++x)
          gray[y * page.width + x] = ((out[y * b.BytesPerLine + x / 8] >> (7 - x % 8)) & 1) ? 255 : 0;
    }
    auto white = [](int v) { return v >= 230; };
    auto dark = [](int v) { return v <= 100; };
    EXPECT_GE(Share(page, gray, {0, 0, 0}, dark), 0.95) << c.name;
    EXPECT_GE(Share(page, gray, {245, 243, 235}, white), 0.95) << c.name;
    // Keep turns the expectation round: the form's colour has to stay below the white limit. The
    // gray of (230,40,40) is (690 + 240 + 40) / 10 = 97.
    if (c.keep)
      EXPECT_GE(Share(page, gray, c.rgb, [](int v) { return v < 230; }), 0.95) << c.name;
    else
      EXPECT_GE(Share(page, gray, c.rgb, white), 0.95) << c.name;
  }
}

// Doubles of the tone and binarization steps: they record the page
// description they were called with.
struct Seen {
  // The doubles are plain functions without a context argument, so they report through this
  // global. The counters tell which steps ran and how often.
  int grayDocument = 0, photoGray = 0, vistrel = 0;
  NIINIMAGE in{};
  NIGRAY gray{};
  // Set by the test before the call; the doubles return them as the outcome of their step.
  long vistrelResult = 0, photoResult = 0;
} g_seen;

long GrayDocumentDouble(const uint8_t *, uint8_t *, NIDATA *ni, long, long, long, long, long) {
  ++g_seen.grayDocument;
  g_seen.in = ni->InImage;
  return 0;
}
// Gets no record, so it can report just that it was called.
long PhotoGrayDouble(uint8_t *, const uint8_t *, long, long) {
  ++g_seen.photoGray;
  return g_seen.photoResult;
}
long VistrelDouble(uint8_t *dst, const uint8_t *, NIDATA *ni, long, long *pStatus, long) {
  ++g_seen.vistrel;
  g_seen.in = ni->InImage;
  g_seen.gray = ni->OutImage.Gray;
  // A fill pattern shows that the step wrote straight into the caller's output: 5 bytes * 12 lines
  // = 60 bytes for the 40 x 12 page.
  memset(dst, 0x5A, ni->OutImage.BW.BytesPerLine * size_t(ni->InImage.Line));
  // No case expects 77, so it would show up if the binarization's own status reached the caller in
  // place of the one derived from the return value.
  if (pStatus) *pStatus = 77;
  return g_seen.vistrelResult;
}

// Runs each row through drop and keep with the later steps replaced, so their results can be
// chosen. Message and status are separate: ERR_NOTAVAILABLE is returned with status 0, while
// ERR_PROCESSFAIL comes with SS_BUFFEROVERWRITE.
TEST(ColourDrop, StatusWordsAndRestoredRecord) {
  ModuleDoubles restore;
  GDGrayDocumentDouble().set(GrayDocumentDouble);
  PGPhotoGrayDouble().set(PhotoGrayDouble);
  DTVistrelDouble().set(VistrelDouble);
  const qvpnm::Image page = FormPage({{"width", "40"}, {"height", "12"}});
  struct Case {
    const char *name;
    int outMode, bwMode, grayMode;
    long vistrel, photo;
    long expectMsg, expectStatus;
  } cases[] = {
      {"gray, document tone step", NI_MODE_GRAY, 0, 0, 0, 0, 0, 0},
      {"gray, photo step fails", NI_MODE_GRAY, 0, 1, 0, 1, ERR_NOTAVAILABLE, 0},
      {"dynamic threshold", NI_MODE_BW, 1, 1, 0, 0, 0, 0},
      {"binarization module failure", NI_MODE_BW, 1, 1, ERR_PROCESSFAIL, 0, ERR_PROCESSFAIL, SS_BUFFEROVERWRITE},
      {"binarization not built", NI_MODE_BW, 1, 1, ERR_NOTAVAILABLE, 0, ERR_NOTAVAILABLE, 0},
      {"no output kind", 0, 0, 0, 0, 0, 0, 0},
  };
  for (int keep = 0; keep < 2; ++keep)
    for (const Case &c : cases) {
      // Counters and recorded fields from the previous case would otherwise spoil the checks on
      // the number of calls.
      g_seen = Seen{};
      g_seen.vistrelResult = c.vistrel;
      g_seen.photoResult = c.photo;
      NIDATA ni = ColourRecord(40, 12);
      ni.OutImage.OutMode = uint16_t(c.outMode);
      ni.OutImage.BW.Mode = uint8_t(c.bwMode);
      ni.OutImage.BW.AdvDrop = 1;
      ni.OutImage.BW.ColorFilter = 4;
      // The BW and Gray records get different values on purpose (red 1 against 11, filter 4
      // against 2), so the checks below can tell which record a setting was taken from.
      ni.OutImage.BW.RDropValue = 1, ni.OutImage.BW.GDropValue = 2, ni.OutImage.BW.BDropValue = 3;
      ni.OutImage.BW.DropTolerance = 9;
      ni.OutImage.Gray.Mode = uint8_t(c.grayMode);
      ni.OutImage.Gray.AdvDrop = 1;
      ni.OutImage.Gray.ColorFilter = 2;
      ni.OutImage.Gray.BackgroundLevel = 201;
      ni.OutImage.Gray.BackgroundColor = 202;
      ni.OutImage.Gray.RDropValue = 11, ni.OutImage.Gray.DropTolerance = 13;
      const NIDATA before = ni;
      // 480 bytes hold the gray page, and so also the 60 bytes of the bilevel one.
      std::vector<uint8_t> out(40 * 12);
      long status = 12345;
      const long r = keep ? DoAdvColorKeep(page.data.data(), out.data(), &ni, &status)
                          : DoAdvColorDrop(page.data.data(), out.data(), &ni, &status);
      EXPECT_EQ(r, keep && c.outMode == NI_MODE_GRAY ? 0 : c.expectMsg) << c.name;  // keep: no tone step

      EXPECT_EQ(status, c.expectStatus) << c.name;
      // Everything but the output size is as the caller left it.
      NIDATA after = ni;
      // The output size is a result of the call, so it is levelled out before the bytes are
      // compared.
      after.OutImage.ImageWidth = before.OutImage.ImageWidth;
      after.OutImage.ImageHeight = before.OutImage.ImageHeight;
      // Comparing bytes covers fields that the test does not name, including any later added to
      // the record.
      EXPECT_EQ(memcmp(&after, &before, sizeof before), 0) << c.name;
      if (c.outMode == NI_MODE_BW) {
        EXPECT_EQ(g_seen.vistrel, 1) << c.name;
        // The three BW rows carry Gray.Mode 1, yet the document step has to run once: the dynamic
        // path does not pick its tone step by the caller's gray mode.
        EXPECT_EQ(g_seen.grayDocument, 1) << c.name;
        EXPECT_EQ(+g_seen.in.BitsPerPixel, 8) << c.name;
        EXPECT_EQ(g_seen.in.ScanMode, NI_MODE_GRAY) << c.name;
        EXPECT_EQ(+g_seen.in.BytesPerLine, 40u) << c.name;
        // The caller's gray mode and drop colour, the BW filter settings.
        EXPECT_EQ(g_seen.gray.Mode, 1) << c.name;
        EXPECT_EQ(g_seen.gray.RDropValue, 11) << c.name;
        EXPECT_EQ(g_seen.gray.ColorFilter, 4) << c.name;
        // The caller set 201; the binarization has to see 255, and the comparison above shows that
        // 201 was put back afterwards.
        EXPECT_EQ(g_seen.gray.BackgroundLevel, 255) << c.name;
        EXPECT_EQ(out[0], 0x5A) << c.name;
      } else if (c.outMode == NI_MODE_GRAY) {
        // The two gray rows use modes 0 and 1, which run one step each, so the sum is 1 for drop
        // whichever it was.
        EXPECT_EQ(g_seen.grayDocument + g_seen.photoGray, keep ? 0 : 1) << c.name;
        EXPECT_EQ(+ni.OutImage.ImageWidth, 40u) << c.name;
      } else {
        EXPECT_EQ(g_seen.grayDocument + g_seen.photoGray + g_seen.vistrel, 0) << c.name;
      }
    }
}

// Allocation failures through the caller's heap hooks.
TEST(ColourDrop, NoOutputOrNoMemory) {
  const qvpnm::Image page = FormPage({{"width", "16"}, {"height", "4"}});
  NIDATA ni = ColourRecord(16, 4);
  ni.OutImage.OutMode = NI_MODE_GRAY;
  long status = 0;
  // A missing output buffer is reported like a failed allocation, in the message as well as in the
  // status.
  EXPECT_EQ(DoAdvColorDrop(page.data.data(), nullptr, &ni, &status), ERR_LOWMEMORY);
  EXPECT_EQ(status, ERR_LOWMEMORY);
  std::vector<uint8_t> out(64);
  qvtest::FailingHeap heap(-1, 0);  // every allocation fails
  // Without the hooks the allocations below would succeed and the loop would test nothing.
  ASSERT_TRUE(heap.installed());
  for (int mode : {0, 1}) {  // fixed threshold: the intermediate; dynamic: the work page
    NIDATA bw = ColourRecord(16, 4);
    bw.OutImage.OutMode = NI_MODE_BW;
    bw.OutImage.BW.Mode = uint8_t(mode);
    const NIDATA before = bw;
    // Cleared in each round, so the error left by the previous mode cannot pass for this one's.
    status = 0;
    EXPECT_EQ(DoAdvColorKeep(page.data.data(), out.data(), &bw, &status), ERR_LOWMEMORY) << mode;
    EXPECT_EQ(status, ERR_LOWMEMORY) << mode;
    bw.OutImage.ImageWidth = before.OutImage.ImageWidth;
    bw.OutImage.ImageHeight = before.OutImage.ImageHeight;
    // The record has to be restored on the failing path too, apart from the output size.
    EXPECT_EQ(memcmp(&bw, &before, sizeof bw), 0) << mode;
  }
}

}  // namespace
