// Page sources rendered in the device's data layouts; PNM files written by netpbm when present.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "page.h"
#include "support/RunTool.h"

namespace qvemu {
namespace {

Bytes render(const std::string& source, int kind, int bits, uint32_t w = 16, uint32_t h = 4) {
  Geometry g;
  g.pixels = w;
  g.lines = h;
  g.kind = kind;
  g.bits = bits;
  Bytes out;
  std::string err;
  PageSource src;
  src.text = source;
  EXPECT_TRUE(render_page(src, g, nullptr, &out, &err)) << err;
  return out;
}

TEST(Page, LayoutsOfEachKind) {
  struct Case {
    const char* source;
    int kind, bits;
    size_t size;
    Bytes first;
  } cases[] = {
      {"flat:10,20,30", kColour, 24, 16 * 3 * 4, {10, 20, 30, 10}},
      {"flat:10,20,30", kColour, 48, 16 * 6 * 4, {10, 10, 20, 20, 30, 30}},
      {"flat:200", kGray, 8, 16 * 4, {200, 200}},
      {"flat:200", kGray, 16, 32 * 4, {200, 200}},
      {"flat:0", kLineart, 1, 2 * 4, {0xFF, 0xFF}},
      {"flat:255", kLineart, 1, 2 * 4, {0x00, 0x00}},
  };
  for (auto& c : cases) {
    Bytes b = render(c.source, c.kind, c.bits);
    ASSERT_EQ(b.size(), c.size) << c.source;
    EXPECT_EQ(Bytes(b.begin(), b.begin() + long(c.first.size())), c.first) << c.source;
  }
  Bytes g4 = render("flat:255", kGray, 4);
  EXPECT_EQ(g4[0], 0xFF);
}

TEST(Page, GradientRunsAcrossTheLine) {
  Bytes b = render("gradient", kGray, 8, 256, 2);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[255], 255);
  EXPECT_EQ(b[256], 0);
  Bytes v = render("gradient:v", kGray, 8, 4, 256);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[4 * 255], 255);
}

TEST(Page, SkewedDocumentOnADarkBackground) {
  Bytes b = render("skew:5", kGray, 8, 300, 300);
  EXPECT_LT(b[0], 64);              // corner: background
  EXPECT_GT(b[150 * 300 + 150], 128);  // centre: document
}

// The line-by-line stream serves the same bytes as the whole page, from any position.
TEST(Page, StreamsServeAnyRangeOfThePage) {
  for (const char* source : {"pattern", "pattern:7", "gradient:v", "skew:3", "flat:1,2,3"}) {
    for (int kind : {kGray, kColour, kLineart}) {
      Geometry g;
      g.pixels = 37;
      g.lines = 23;
      g.kind = kind;
      g.bits = kind == kColour ? 24 : kind == kGray ? 8 : 1;
      Bytes whole = render(source, kind, g.bits, g.pixels, g.lines);
      PageSource src;
      src.text = source;
      std::unique_ptr<PageStream> s;
      std::string err;
      ASSERT_TRUE(open_page_stream(src, g, nullptr, &s, &err)) << err;
      ASSERT_EQ(s->size(), whole.size());
      // Odd-sized pieces that cross lines, then a step back.
      Bytes got(whole.size());
      for (uint64_t pos = 0, step = 1; pos < got.size(); pos += step, step = step * 3 % 101 + 1)
        s->copy(pos, got.data() + pos, size_t(std::min<uint64_t>(step, got.size() - pos)));
      EXPECT_EQ(got, whole) << source << " kind " << kind;
      Bytes again(10);
      s->copy(3, again.data(), 10);
      EXPECT_EQ(again, Bytes(whole.begin() + 3, whole.begin() + 13)) << source;
    }
  }
}

// A pattern page changes from line to line and with the seed: shifted or repeated blocks show.
TEST(Page, PatternLinesDifferFromEachOther) {
  Bytes a = render("pattern", kGray, 8, 64, 8), b = render("pattern:1", kGray, 8, 64, 8);
  EXPECT_NE(a, b);
  for (size_t y = 1; y < 8; ++y) {
    EXPECT_NE(Bytes(a.begin() + long(y * 64), a.begin() + long(y * 64 + 64)), Bytes(a.begin(), a.begin() + 64));
    EXPECT_NE(Bytes(a.begin() + long(y * 64 + 1), a.begin() + long(y * 64 + 64)),
              Bytes(a.begin() + long(y * 64), a.begin() + long(y * 64 + 63)));
  }
}

// Two sides in blocks: whole pairs, then the longer side's rest.
TEST(Page, InterleavedStreamAlternatesBlocks) {
  Bytes f = {1, 2, 3, 4, 5, 6, 7}, r = {11, 12, 13};
  auto s = interleave_streams(bytes_stream(f), bytes_stream(r), 2);
  ASSERT_EQ(s->size(), 10u);
  Bytes got(10);
  for (size_t i = 0; i < 10; ++i) s->copy(i, &got[i], 1);
  EXPECT_EQ(got, (Bytes{1, 2, 11, 12, 3, 4, 13, 5, 6, 7}));
  Bytes whole(10);
  s->copy(0, whole.data(), 10);
  EXPECT_EQ(whole, got);
}

// Duplex mode 3: a short last pair's front piece is padded with zeros to a whole block.
TEST(Page, PaddedInterleavedStreamFillsTheShortLastPair) {
  Bytes f = {1, 2, 3, 4, 5}, r = {11, 12, 13, 14, 15};
  uint64_t filler = 0;
  auto s = interleave_streams_padded(bytes_stream(f), bytes_stream(r), 3, &filler);
  EXPECT_EQ(filler, 1u);
  ASSERT_EQ(s->size(), 11u);
  Bytes got(11);
  s->copy(0, got.data(), 11);
  EXPECT_EQ(got, (Bytes{1, 2, 3, 11, 12, 13, 4, 5, 0, 14, 15}));
  auto whole = interleave_streams_padded(bytes_stream(Bytes{1, 2}), bytes_stream(Bytes{3, 4}), 2, &filler);
  EXPECT_EQ(filler, 0u);
  EXPECT_EQ(whole->size(), 4u);
}

TEST(Page, BadSourcesAreRefused) {
  for (const char* source : {"flat:300", "flat:1,2", "skew:90", "pattern:x", "file:/nonexistent.pnm", "file:relative.pnm", "checker"}) {
    Geometry g;
    g.pixels = 8;
    g.lines = 8;
    Bytes out;
    std::string err;
    PageSource src;
    src.text = source;
    EXPECT_FALSE(render_page(src, g, nullptr, &out, &err)) << source;
    EXPECT_FALSE(err.empty());
  }
}

TEST(Page, LookUpTablesApplyPerChannel) {
  uint8_t inv[256];
  for (int i = 0; i < 256; ++i) inv[i] = uint8_t(255 - i);
  const uint8_t* lut[3] = {inv, nullptr, nullptr};
  Geometry g;
  g.pixels = 2;
  g.lines = 1;
  g.kind = kColour;
  g.bits = 24;
  PageSource src;
  src.text = "flat:10,20,30";
  Bytes out;
  std::string err;
  ASSERT_TRUE(render_page(src, g, lut, &out, &err));
  EXPECT_EQ(out, (Bytes{245, 20, 30, 245, 20, 30}));
}

// A colour filter makes a one-channel page of that channel alone: a red form under the
// red filter reads as paper, so gray and lineart scans drop it.
TEST(Page, ColourFilterReadsOneChannel) {
  struct Case {
    int filter, kind, bits;
    Bytes want;
  } cases[] = {
      {0, kGray, 8, {95, 95}},  // weighted gray
      {1, kGray, 8, {215, 215}},
      {2, kGray, 8, {40, 40}},
      {3, kGray, 8, {60, 60}},
      {7, kGray, 8, {95, 95}},  // no filter of that number
      {1, kLineart, 1, {0x00}},  // red reads white
      {2, kLineart, 1, {0xC0}},  // green reads black
  };
  for (const Case& c : cases) {
    Geometry g;
    g.pixels = 2;
    g.lines = 1;
    g.kind = c.kind;
    g.bits = c.bits;
    g.filter = c.filter;
    PageSource src;
    src.text = "flat:215,40,60";
    Bytes out;
    std::string err;
    ASSERT_TRUE(render_page(src, g, nullptr, &out, &err)) << err;
    EXPECT_EQ(out, c.want) << "filter " << c.filter << " kind " << c.kind;
  }
}

// A page from a PNM file, scaled to the window: binary gray, binary colour, binary
// bilevel and plain text files.
TEST(Page, PnmFilesAreScaledToTheWindow) {
  char path[] = "/tmp/qvemu-page-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    std::string text;
    Bytes want;  // gray of the 4 x 2 page
  } cases[] = {
      {std::string("P5\n2 1\n255\n") + char(0) + char(200), {0, 0, 200, 200, 0, 0, 200, 200}},
      {std::string("P6\n1 1\n255\n") + char(255) + char(0) + char(0), Bytes(8, 76)},
      {"P2\n# comment\n2 1\n15\n0 15\n", {0, 0, 255, 255, 0, 0, 255, 255}},
      {"P1\n2 1\n1 0\n", {0, 0, 255, 255, 0, 0, 255, 255}},
      // Two rows of twelve pixels (two bytes, four bits of padding), of which columns
      // 0, 3, 6 and 9 reach the window.
      {std::string("P4\n12 2\n") + char(0x80) + char(0x40) + char(0x12) + char(0x00),
       {0, 255, 255, 0, 255, 0, 0, 255}},
  };
  for (auto& c : cases) {
    std::ofstream(path, std::ios::binary) << c.text;
    Geometry g;
    g.pixels = 4;
    g.lines = 2;
    PageSource src;
    src.text = std::string("file:") + path;
    Bytes out;
    std::string err;
    ASSERT_TRUE(render_page(src, g, nullptr, &out, &err)) << err;
    EXPECT_EQ(out, c.want) << c.text.substr(0, 2);
  }
  for (const char* broken : {"P5\n2 1\n255\n", "P7\n1 1\n255\n", "P5\n0 1\n255\n", "P5\n2 1\n70000\n"}) {
    std::ofstream(path, std::ios::binary) << broken;
    RgbImage img;
    std::string err;
    EXPECT_FALSE(read_pnm(path, &img, &err)) << broken;
  }
  std::remove(path);
}

// Files written by netpbm read back as the tool made them.
TEST(Page, NetpbmFilesReadBack) {
  if (!qvtest::haveTool("pgmramp") || !qvtest::haveTool("ppmmake")) GTEST_SKIP() << "netpbm is not installed";
  char path[] = "/tmp/qvemu-netpbm-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  qvtest::ToolResult ramp = qvtest::runTool({"pgmramp", "-lr", "256", "2"});
  ASSERT_EQ(ramp.status, 0) << ramp.err;
  std::ofstream(path, std::ios::binary) << ramp.out;
  RgbImage img;
  std::string err;
  ASSERT_TRUE(read_pnm(path, &img, &err)) << err;
  ASSERT_EQ(img.width, 256u);
  ASSERT_EQ(img.height, 2u);
  for (uint32_t x = 0; x < 256; x += 51) EXPECT_EQ(img.rgb[x * 3], x) << x;
  qvtest::ToolResult red = qvtest::runTool({"ppmmake", "rgb:ff/00/80", "3", "2"});
  ASSERT_EQ(red.status, 0) << red.err;
  std::ofstream(path, std::ios::binary) << red.out;
  ASSERT_TRUE(read_pnm(path, &img, &err)) << err;
  EXPECT_EQ(Bytes(img.rgb.begin(), img.rgb.begin() + 3), (Bytes{255, 0, 128}));
  std::remove(path);
}

}  // namespace
}  // namespace qvemu
