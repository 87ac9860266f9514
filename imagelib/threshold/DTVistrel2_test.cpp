// Second mode on whole generator pages: truth, restored records, strips, threads.
#include <gtest/gtest.h>

#include <thread>

#include "threshold/DTVistrel2.h"
#include "testing/ThresholdSupport.h"

namespace {

// The output starts as 0xA5, so a byte the run leaves unwritten is neither all black nor all
// white. The message code is returned unchecked: callers assert it, which lets this function run
// inside a thread.
dttest::Result Run2(const qvpnm::Image &page, uint16_t dpi, const dt::Vistrel2Hooks &hooks = dt::Vistrel2Hooks()) {
  dttest::Result r;
  r.ni = dttest::Record(uint32_t(page.width), uint32_t(page.height), page.channels, dpi);
  r.ni.OutImage.BW.Mode = 10;
  r.bits.assign(size_t(r.ni.OutImage.BW.BytesPerLine) * page.height, 0xA5);
  r.msg = dt::DoVistrel2Hooked(r.bits.data(), page.data.data(), &r.ni, &r.status, 0, hooks);
  return r;
}

// With the seed fixed, a page and its mask show the same glyphs as long as both calls get equal
// arguments; the mask call adds only the output argument.
qvpnm::Image Text(const char *paper, int channels, int dpi, int w, int h, bool mask = false, const char *ink = "80",
                  const char *blur = "0") {
  std::map<std::string, std::string> args = {{"width", std::to_string(w)},
                                             {"height", std::to_string(h)},
                                             {"channels", std::to_string(channels)},
                                             {"dpi", std::to_string(dpi)},
                                             {"paper", paper},
                                             {"ink", ink},
                                             {"seed", "7"},
                                             {"blur", blur}};
  if (mask) args["output"] = "mask";
  return dttest::Generate("text", args);
}

struct PageCase {
  const char *paper;
  int channels, dpi, width, height;
};

TEST(DoVistrel2, TextPagesAgainstTheirTruth) {
  // Pages with many small text regions at low resolution need more labels than
  // granted and take the flat-region road (labels false).
  const PageCase cases[] = {
      {"white", 1, 150, 600, 700},   {"white", 1, 200, 696, 900},  {"gradient", 1, 300, 800, 900},
      {"colour", 3, 300, 800, 900},  {"white", 3, 400, 896, 1000}, {"gradient", 1, 600, 1000, 1000},
      {"white", 1, 800, 1200, 1200},
  };
  // One entry for each row of cases, in the same order. index is counted by hand at the end of the
  // loop, so a new page needs an entry in both arrays.
  const bool labels[] = {false, false, true, false, true, true, true};
  int index = 0;
  for (const PageCase &c : cases) {
    SCOPED_TRACE(std::string(c.paper) + " " + std::to_string(c.channels) + "ch " + std::to_string(c.dpi) + " dpi");
    const qvpnm::Image page = Text(c.paper, c.channels, c.dpi, c.width, c.height);
    const qvpnm::Image mask = Text(c.paper, c.channels, c.dpi, c.width, c.height, true);
    ASSERT_GT(page.width, 0);
    for (bool flat : {false, true}) {
      SCOPED_TRACE(flat ? "flat regions" : "labelled regions");
      dt::Vistrel2Hooks hooks;
      // New for each run: the hook reports labelling by writing 1, so a 0 left here means the
      // flat-region road made the region map.
      int labelled = 0;
      hooks.noLabelling = flat;
      hooks.labelled = &labelled;
      const dttest::Result r = Run2(page, uint16_t(c.dpi), hooks);
      ASSERT_EQ(r.msg, 0);
      EXPECT_EQ(labelled, flat ? 0 : int(labels[index]));
      const dttest::Score s = dttest::Judge(r.bits, r.ni.OutImage.BW.BytesPerLine, mask);
      EXPECT_GE(s.f, 0.90);
      EXPECT_EQ(s.farBlack, 0);
    }
    index++;
  }
}

qvpnm::Image Paper(int dpi, int level, int channels, const char *paper = "white") {
  return dttest::Generate("text", {{"width", "400"},
                                   {"height", "300"},
                                   {"channels", std::to_string(channels)},
                                   {"dpi", std::to_string(dpi)},
                                   {"paper", paper},
                                   {"glyphs", "0"},
                                   {"paperlevel", std::to_string(level)},
                                   {"seed", "11"}});
}

TEST(DoVistrel2, PaperWithoutTextHasNoBlackPixel) {
  for (int dpi : {150, 200, 300, 400, 600, 800})
    for (int level : {246, 200})
      for (int channels : {1, 3}) {
        SCOPED_TRACE(testing::Message() << dpi << " dpi, paper " << level << ", " << channels << " ch");
        const dttest::Result r = Run2(Paper(dpi, level, channels), uint16_t(dpi));
        ASSERT_EQ(r.msg, 0);
        // A set bit is white. Comparing whole bytes with 0xFF also catches bytes never written,
        // which would still hold 0xA5.
        for (uint8_t b : r.bits) ASSERT_EQ(b, 0xFF);
      }
}

// A paper page (230) with a dark bar (60) over [x0, x1) x [y0, y1) and a line
// of text (30) in rows textTop .. textTop + 9, columns 50 .. 399.
struct Bar {
  int x0, y0, x1, y1;
};
// Nothing is clipped: the bar must lie inside the page, W must be at least 400 and H at least
// textTop + 10. The text is one solid block, drawn last, so it replaces the bar where they
// overlap.
qvpnm::Image BarPage(int W, int H, Bar bar, int textTop) {
  qvpnm::Image p;
  p.width = W, p.height = H;
  p.data.assign(size_t(W) * H, 230);
  for (int y = bar.y0; y < bar.y1; y++)
    for (int x = bar.x0; x < bar.x1; x++) p.data[size_t(y) * W + x] = 60;
  for (int y = textTop; y < textTop + 10; y++)
    for (int x = 50; x < 400; x++) p.data[size_t(y) * W + x] = 30;
  return p;
}

// Bits run from the most significant down: x = 10 is byte 1 shifted right by 5. The result is 1
// for white and 0 for black; x must fall in a packed byte.
int Bit(const dttest::Result &r, int x, int y) {
  const size_t bpl = r.ni.OutImage.BW.BytesPerLine;
  return (r.bits[size_t(y) * bpl + size_t(x / 8)] >> (7 - x % 8)) & 1;
}

// At 300 dpi (reduction 3) a page 633 wide reduces to 211 columns: the last
// lies past the region map's pairs of columns. A dark bar ending at the page's
// edge comes out there as it does when it ends 9 columns in (labelled regions).
TEST(DoVistrel2, LastColumnOfAnOddReducedWidthHasItsRegionLevel) {
  // 633 / 3 = 211, so pairs of columns cover 0 to 209 and column 210 stands alone. The gap of 9 is
  // three whole reduced columns, so both bars meet the reduction's grid in the same phase.
  const int W = 633, H = 600, bar = 40, gap = 9;
  auto page = [&](int end) { return BarPage(W, H, {end - bar, 100, end, 500}, 150); };
  int labelled = 0;
  dt::Vistrel2Hooks hooks;
  hooks.labelled = &labelled;
  const dttest::Result edge = Run2(page(W), 300, hooks), inside = Run2(page(W - gap), 300, hooks);
  ASSERT_EQ(labelled, 1);
  ASSERT_EQ(edge.msg, 0);
  ASSERT_EQ(inside.msg, 0);
  // Only whole bytes are packed: the bar's last column is not. Further in,
  // the page's margin changes the local means, and with them the edge's width.
  for (int y = 120; y < 480; y += 40)
    for (int k = 2; k <= 6; k++)
      EXPECT_EQ(Bit(edge, W - k, y), Bit(inside, W - gap - k, y)) << "row " << y << ", bar column " << k;
}

// On the flat-region road a dark bar reaching a side of the page comes out as
// it does 12 pixels in: the level plane's outer cells are decided as their
// neighbours are, not as white. 633 wide so that the packed bytes reach the
// last map column.
TEST(DoVistrel2, FlatRegionsReachThePageSides) {
  enum Side { kRight, kLeft, kTop };
  // At reduction 3 a gap of 12 pixels is four reduced columns, or two half-resolution cells. The
  // moved bar keeps its position within both grids, so its pixels can be compared one to one.
  const int W = 633, H = 600, bar = 40, gap = 12;
  auto page = [&](Side side, int off) {
    // Starts as a 300 x 300 square; the side chosen then cuts one axis to 40 pixels. With off 0
    // the bar touches that side of the page.
    Bar b{150, 150, 450, 450};
    if (side == kRight) b.x1 = W - off, b.x0 = b.x1 - bar;
    if (side == kLeft) b.x0 = off, b.x1 = b.x0 + bar;
    if (side == kTop) b.y0 = off, b.y1 = b.y0 + bar;
    return BarPage(W, H, b, 250);
  };
  dt::Vistrel2Hooks hooks;
  hooks.noLabelling = true;
  for (Side side : {kRight, kLeft, kTop}) {
    SCOPED_TRACE(side == kRight ? "right" : side == kLeft ? "left" : "top");
    const dttest::Result edge = Run2(page(side, 0), 300, hooks), inside = Run2(page(side, gap), 300, hooks);
    ASSERT_EQ(edge.msg, 0);
    ASSERT_EQ(inside.msg, 0);
    for (int along = 170; along < 430; along += 40)
      for (int k = 0; k < 12; k++) {
        // (x, y) lies k pixels in from the side and (dx, dy) leads inward to the same point of the
        // moved bar. On the right, k = 3 compares column 629 with 617.
        int x = along, y = along, dx = 0, dy = 0;
        if (side == kRight) x = W - 1 - k, dx = -gap;
        if (side == kLeft) x = k, dx = gap;
        if (side == kTop) y = k, dy = gap;
        if (x >= 8 * (W / 8)) continue;  // only whole bytes are packed
        EXPECT_EQ(Bit(edge, x, y), Bit(inside, x + dx, y + dy)) << "at " << along << ", " << k << " from the side";
      }
  }
}

// Each limit is tried from both sides. N is twice m in each row, but N and s can change
// separately: 350 widens the window with the reduction still 3, 750 raises the reduction with the
// window still 20.
TEST(DoVistrel2, ResolutionTable) {
  struct Row {
    uint16_t xres;
    int N, m, s;
  } rows[] = {{100, 8, 4, 1},   {199, 8, 4, 1},   {200, 12, 6, 2},  {249, 12, 6, 2},
              {250, 16, 8, 3},  {349, 16, 8, 3},  {350, 18, 9, 3},  {449, 18, 9, 3},
              {450, 20, 10, 4}, {749, 20, 10, 4}, {750, 20, 10, 6}, {1200, 20, 10, 6}};
  for (const Row &r : rows) {
    const dt::V2Geometry g = dt::Vistrel2Geometry(r.xres);
    EXPECT_EQ(g.N, r.N) << r.xres;
    EXPECT_EQ(g.m, r.m) << r.xres;
    EXPECT_EQ(g.s, r.s) << r.xres;
  }
}

// The smallest page accepted is N x N: 18 x 18 passes at 449 dpi, while at 450 dpi N is 20 and one
// side of 19 is enough for a refusal. A refusal leaves record and output as they came.
TEST(DoVistrel2, PagesSmallerThanTheWindowAreRefused) {
  struct Case {
    uint16_t dpi;
    uint32_t w, h;
    bool ok;
  } cases[] = {{449, 18, 18, true}, {450, 19, 40, false}, {450, 40, 19, false}, {450, 20, 20, true},
               {150, 7, 30, false}, {150, 8, 8, true},    {800, 20, 20, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " " << c.w << "x" << c.h);
    std::vector<uint8_t> page(size_t(c.w) * c.h, 230), out(size_t((c.w + 7) / 8) * c.h, 0x3C);
    NIDATA ni = dttest::Record(c.w, c.h, 1, c.dpi);
    ni.OutImage.BW.Mode = 10;
    const NIDATA before = ni;
    long status = 0;
    const long msg = DoVistrel(out.data(), page.data(), &ni, long(c.h), &status, 0);
    if (c.ok) {
      EXPECT_EQ(msg, 0);
      EXPECT_EQ(status, 0);
    } else {
      EXPECT_EQ(msg, ERR_NOTAVAILABLE);
      EXPECT_EQ(status, SS_ILLEGALDATA);
      EXPECT_EQ(memcmp(&ni, &before, sizeof ni), 0);
      for (uint8_t b : out) ASSERT_EQ(b, 0x3C);
    }
    // Checked for both outcomes, because a run uses InImage.Pixel for the width of the work page
    // with its margins and has to put the page's own width back. The unary plus hands the macro a
    // value instead of a reference to the record's field.
    EXPECT_EQ(+ni.InImage.Pixel, c.w);
    EXPECT_EQ(+ni.InImage.Line, c.h);
    EXPECT_EQ(+ni.InImage.BackgroundColor, before.InImage.BackgroundColor);
  }
}

// Tiny and odd pages at every resolution: exact-size buffers, so the sanitizer
// tree sees any read or write outside them.
TEST(DoVistrel2, SmallPagesStayInsideTheirBuffers) {
  uint32_t seed = 1;
  for (uint16_t dpi : {150, 200, 300, 400, 600, 800}) {
    const int N = dt::Vistrel2Geometry(dpi).N;
    const uint32_t sizes[][2] = {{uint32_t(N), uint32_t(N)},
                                 {uint32_t(N + 1), uint32_t(N + 3)},
                                 {uint32_t(N + 9), uint32_t(N)},
                                 {uint32_t(3 * N + 5), uint32_t(2 * N + 1)}};
    for (const auto &sz : sizes)
      for (int channels : {1, 3}) {
        SCOPED_TRACE(testing::Message() << dpi << " dpi " << sz[0] << "x" << sz[1] << " " << channels);
        std::vector<uint8_t> page(size_t(sz[0]) * sz[1] * channels);
        // The seed steps modulo 2^32 and runs on from page to page, so the noise varies yet
        // repeats from run to run. The shift comes before the or: a top byte with its high bit set
        // gives 128 to 255.
        for (uint8_t &v : page) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24 | 0x80);
        for (size_t i = 0; i < page.size(); i += 5) page[i] = 30;
        NIDATA ni = dttest::Record(sz[0], sz[1], channels, dpi);
        ni.OutImage.BW.Mode = 10;
        std::vector<uint8_t> out(size_t(ni.OutImage.BW.BytesPerLine) * sz[1]);
        long status = 0;
        EXPECT_EQ(DoVistrel(out.data(), page.data(), &ni, long(sz[1]), &status, 0), 0);
        EXPECT_EQ(+ni.InImage.Pixel, sz[0]);
      }
  }
}

// 24-bit pixels whose mode word says RGBA are three bytes a pixel: the page
// reads like the same page marked RGB, never past its last row.
TEST(DoVistrel2, DepthDecidesThePixelSize) {
  const qvpnm::Image page = Text("white", 3, 300, 300, 301);
  const dttest::Result rgb = Run2(page, 300);
  ASSERT_EQ(rgb.msg, 0);
  dttest::Result rgba;
  rgba.ni = dttest::Record(300, 301, 3, 300);
  rgba.ni.OutImage.BW.Mode = 10;
  // ScanMode has to change between Record and the call, so Run2 cannot be used. The page holds 300
  // x 301 x 3 = 270,900 bytes; four bytes a pixel would mean reading 361,200.
  rgba.ni.InImage.ScanMode = 8;
  rgba.bits.assign(size_t(rgba.ni.OutImage.BW.BytesPerLine) * 301, 0xA5);
  rgba.msg = dt::DoVistrel2Hooked(rgba.bits.data(), page.data.data(), &rgba.ni, &rgba.status, 0, dt::Vistrel2Hooks());
  EXPECT_EQ(rgba.msg, 0);
  EXPECT_EQ(rgba.bits, rgb.bits);
}

TEST(DoVistrel2, RecordAfterTheRun) {
  const qvpnm::Image page = Text("gradient", 1, 300, 400, 320);
  for (int bitOut : {1, 0})
    for (int zeroBytes : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "out bit " << bitOut << ", BytesPerLine 0: " << zeroBytes);
      NIDATA ni = dttest::Record(400, 320, 1, 300);
      ni.OutImage.BW.Mode = 10;
      ni.InImage.BackgroundColor = 17;
      if (!bitOut) ni.OutImage.OutMode = 0;
      // The run has to replace the zero by 400 / 8 = 50, so the buffer below is sized by that
      // number and not from the record.
      if (zeroBytes) ni.OutImage.BW.BytesPerLine = 0;
      std::vector<uint8_t> out(size_t(50) * 320, 0x3C);
      // A successful run leaves the caller's status alone; 5 is only a value to recognise.
      long status = 5;
      ASSERT_EQ(DoVistrel(out.data(), page.data.data(), &ni, 320, &status, 0), 0);
      EXPECT_EQ(status, 5);
      EXPECT_EQ(+ni.InImage.Pixel, 400u);
      EXPECT_EQ(+ni.InImage.Line, 320u);
      EXPECT_EQ(+ni.InImage.BackgroundColor, 17);
      EXPECT_EQ(+ni.OutImage.BW.BytesPerLine, 50);
      EXPECT_EQ(+ni.OutImage.ImageHeight, 320u);
      EXPECT_EQ(+ni.OutImage.ImageWidth, 400u);  // 8 * BytesPerLine, or W
      if (!bitOut) {
        for (uint8_t b : out) ASSERT_EQ(b, 0x3C);
      }
    }
}

TEST(DoVistrel2, StripsDoNotShow) {
  const PageCase cases[] = {{"gradient", 1, 300, 800, 900}, {"colour", 3, 200, 600, 500}, {"white", 1, 600, 800, 700}};
  for (const PageCase &c : cases) {
    SCOPED_TRACE(std::string(c.paper) + " " + std::to_string(c.dpi));
    const qvpnm::Image page = Text(c.paper, c.channels, c.dpi, c.width, c.height);
    const dttest::Result plain = Run2(page, uint16_t(c.dpi));
    dt::Vistrel2Hooks small;
    small.smallSums = true;
    const dttest::Result strips = Run2(page, uint16_t(c.dpi), small);
    // At 300 dpi the window is 16 pixels, more than a strip of 13 rows, so the means there need
    // rows outside their strip. The 900-row page takes at least 70 strips. smallSums stays set
    // from the run before.
    small.maxStripRows = 13;
    const dttest::Result low = Run2(page, uint16_t(c.dpi), small);
    ASSERT_EQ(plain.msg, 0);
    ASSERT_EQ(strips.msg, 0);
    ASSERT_EQ(low.msg, 0);
    EXPECT_EQ(strips.bits, plain.bits);
    EXPECT_EQ(low.bits, plain.bits);
  }
}

// The two pages differ in size, channels and resolution, so working state shared between calls
// would mix unlike data and could change the bits. The results made one after the other serve as
// the reference.
TEST(DoVistrel2, ThreadsGetTheirOneThreadResults) {
  const qvpnm::Image a = Text("gradient", 1, 300, 800, 900);
  const qvpnm::Image b = Text("colour", 3, 200, 696, 800);
  const dttest::Result ra = Run2(a, 300), rb = Run2(b, 200);
  ASSERT_EQ(ra.msg, 0);
  ASSERT_EQ(rb.msg, 0);
  for (int round = 0; round < 2; round++) {
    // Each result is written by one thread and read after both joins, so the test adds no race of
    // its own.
    dttest::Result ta, tb;
    std::thread t1([&] { ta = Run2(a, 300); });
    std::thread t2([&] { tb = Run2(b, 200); });
    t1.join();
    t2.join();
    EXPECT_EQ(ta.bits, ra.bits);
    EXPECT_EQ(tb.bits, rb.bits);
  }
}

}  // namespace
