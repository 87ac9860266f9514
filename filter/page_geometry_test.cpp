/*
 * Checks page geometry against hand-worked numbers, noise pages and an external image tool.
 * Scaling and placement tests build a job in a Slot, run one step and compare both the job's
 * fields and its bytes. Rotation tests rely on turns that undo themselves and on a pixel-by-pixel
 * formula. The cancel flag, the paper list and the backup page header are global, so tests that
 * change them have to put them back.
 */
#include "page_geometry.h"

#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "job_state.h"
#include "testing/PageSupport.h"
#include "paper.h"

namespace {

using pagetest::Slot;

// A fixed seed gives the same bytes on every run, so a failure can be repeated.
std::vector<BYTE> Noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<BYTE> v(n);
  for (auto& b : v) b = static_cast<BYTE>(gen());
  return v;
}

TEST(BmpStride, RoundsToFourBytes) {
  EXPECT_EQ(GetBMPBytesPerLine(1, 1), 4u);
  // 33 pixels need 5 bytes, which round up to 8, while 64 pixels fill 8 exactly.
  EXPECT_EQ(GetBMPBytesPerLine(1, 33), 8u);
  EXPECT_EQ(GetBMPBytesPerLine(1, 64), 8u);
  EXPECT_EQ(GetBMPBytesPerLine(4, 9), 8u);
  EXPECT_EQ(GetBMPBytesPerLine(8, 4961), 4964u);
  EXPECT_EQ(GetBMPBytesPerLine(24, 5), 16u);
  // 16 bits is not a handled depth, so the answer is 0 and not a guess.
  EXPECT_EQ(GetBMPBytesPerLine(16, 5), 0u);
  // Past 16 bits: a 70000-pixel colour row once wrapped to 4480 bytes and the page ran past its buffer.
  EXPECT_EQ(GetBMPBytesPerLine(24, 70000), 210000u);
  EXPECT_EQ(GetBMPBytesPerLine(8, 70000), 70000u);
}

TEST(ScaleImage, FullSizeAddsTwoAndClamps) {
  // The values lie on both sides of the cap: 253 + 2 just reaches 255, while 254 and 255 would
  // pass it.
  const std::vector<BYTE> src = {0, 10, 250, 253, 254, 255, 128, 1, 77};
  std::vector<BYTE> dst(9, 0xEE);
  // At full size every sample falls on a source pixel with fraction 0, so the constant 2 is the
  // only change.
  ASSERT_EQ(ScaleImage(src.data(), 3, 3, 3, dst.data(), 3, 1000, 1000, 8), 3);
  for (size_t i = 0; i < src.size(); ++i) EXPECT_EQ(dst[i], std::min(255, src[i] + 2)) << i;
  // Colour samples are scaled per byte.
  std::vector<BYTE> rgb = {0, 100, 255, 7, 8, 9};
  std::vector<BYTE> out(6);
  ASSERT_EQ(ScaleImage(rgb.data(), 2, 1, 1, out.data(), 2, 1000, 1000, 24), 1);
  EXPECT_EQ(out, (std::vector<BYTE>{2, 102, 255, 9, 10, 11}));
}

TEST(ScaleImage, DoublingAndHalvingUniformAreas) {
  std::vector<BYTE> black(16 * 16, 0), white(16 * 16, 255);
  std::vector<BYTE> big(32 * 32, 0x55), small(8 * 8, 0x55);
  ASSERT_EQ(ScaleImage(black.data(), 16, 16, 16, big.data(), 32, 2000, 2000, 8), 32);
  // Black has nothing to lose by truncation, so exactly the added 2 is left.
  for (BYTE b : big) ASSERT_EQ(b, 2);
  ASSERT_EQ(ScaleImage(black.data(), 16, 16, 16, small.data(), 8, 500, 500, 8), 8);
  for (BYTE b : small) ASSERT_EQ(b, 2);
  // Each of the four weighted terms is truncated: a white sample taken
  // between four source pixels loses 4 and gains 2 (still white to the screens).
  ASSERT_EQ(ScaleImage(white.data(), 16, 16, 16, big.data(), 32, 2000, 2000, 8), 32);
  // Only odd rows and odd columns lie between four pixels. With a fraction on one axis alone, the
  // terms give 127 and then 254, and adding 2 reaches the cap of 255. Row and column 31 are pulled
  // back to source index 15, so they lose one fraction and also stay 255.
  for (size_t i = 0; i < big.size(); ++i) ASSERT_EQ(big[i], (i / 32) % 2 && i % 2 && i % 32 != 31 && i / 32 != 31 ? 254 : 255) << i;
  ASSERT_EQ(ScaleImage(white.data(), 16, 16, 16, small.data(), 8, 500, 500, 8), 8);
  // At half size every sample sits between four pixels, for example at 0.5 and 2.5, so no target
  // pixel reaches 255.
  for (BYTE b : small) ASSERT_EQ(b, 254);
  // Halving samples halfway between two source pixels: 0 and 200 give 100 + 2.
  std::vector<BYTE> bars(4, 0);
  bars[1] = bars[3] = 200;
  std::vector<BYTE> half(2);
  ASSERT_EQ(ScaleImage(bars.data(), 4, 1, 1, half.data(), 2, 500, 1000, 8), 1);
  EXPECT_EQ(half[0], 102);
}

TEST(ScaleImage, RowLimitAndCancel) {
  std::vector<BYTE> src(10 * 10, 0), dst(10 * 20, 255);
  // Ten lines at ratio 2000 would give 20 rows, but the last argument stops at 5. The 50 bytes
  // written become 2 and the rest must keep 255.
  EXPECT_EQ(ScaleImage(src.data(), 10, 10, 10, dst.data(), 10, 1000, 2000, 8, 5), 5);
  for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], i < 50 ? 2 : 255);
  EXPECT_EQ(ScaleImage(nullptr, 10, 10, 10, dst.data(), 10, 1000, 1000, 8), 0);
  std::fill(dst.begin(), dst.end(), 255);
  gCancelJob = 1;
  // The return value is left unchecked because it still reports all 10 rows after a cancel. The
  // untouched target is the proof.
  ScaleImage(src.data(), 10, 10, 10, dst.data(), 10, 1000, 1000, 8);
  // The flag is global, so leaving it set would stop the scaling in later tests.
  gCancelJob = 0;
  for (BYTE b : dst) ASSERT_EQ(b, 255);  // stopped before the first row
}

// Builds a page with one byte per pixel and line bytes equal to the width, which DoScaling insists
// on.
std::unique_ptr<Slot> GrayPage(DWORD w, DWORD h, unsigned res, int ratio, bool scale1200) {
  auto s = std::make_unique<Slot>();
  s->SetPage(Noise(static_cast<size_t>(w) * h, w + h), w, h, w);
  s->job.inheader.HWResolution[0] = res;
  s->job.inheader.cupsInteger[7] = ratio;
  s->job.inheader.cupsBitsPerPixel = 8;
  s->job.SCALE1200 = scale1200;
  return s;
}

TEST(DoScaling, ResolutionAndPercentage) {
  struct Case {
    unsigned res;
    int ratio;
    bool scale1200;
    DWORD w, h;  // expected
    // True where DoScaling has nothing to do and must leave every byte alone. At 300 dpi and 50
    // percent the ratio works out to 100 and the size stays 64 by 96, but the pixels still pass
    // through the scaler, so it is false there.
    bool untouched;
  } cases[] = {
      {600, 100, false, 64, 96, true},   {600, 0, true, 64, 96, true},
      {300, 0, false, 128, 192, false},  {1200, 100, true, 32, 48, false},
      {1200, 100, false, 64, 96, true},  {1200, 50, false, 32, 48, false},
      {600, 50, false, 32, 48, false},   {300, 50, false, 64, 96, false},
      {600, 97, false, 62, 93, false},
  };
  // At 97 percent the sizes are cut, not rounded: 64 gives 62.08, so 62, and 96 gives 93.12, so
  // 93.
  for (const Case& c : cases) {
    auto s = GrayPage(64, 96, c.res, c.ratio, c.scale1200);
    const auto before = s->Page();
    ASSERT_TRUE(DoScaling(&s->job));
    EXPECT_EQ(s->job.page_width, c.w) << c.res << " " << c.ratio;
    EXPECT_EQ(s->job.page_height, c.h) << c.res << " " << c.ratio;
    EXPECT_EQ(s->job.linebyte, c.w);
    if (c.untouched) {
      EXPECT_EQ(s->Page(), before) << c.res << " " << c.ratio;
    }
  }
}

// Puts a white plane directly above a black one, so blending across the border would show.
TEST(DoScaling, TwoPlanesScaleEachPlane) {
  auto s = GrayPage(32, 64, 300, 0, false);
  s->job.inheader.cupsInteger[4] = 1;
  std::vector<BYTE> page(32 * 64, 255);
  std::fill(page.begin() + 32 * 32, page.end(), 0);  // red plane black
  s->SetPage(page, 32, 64, 32);
  ASSERT_TRUE(DoScaling(&s->job));
  EXPECT_EQ(s->job.page_width, 64u);
  EXPECT_EQ(s->job.page_height, 128u);
  const auto out = s->Page();
  EXPECT_EQ(out[0], 255);
  // This is the last byte of the first plane. If both planes were scaled as one image, its row
  // would be mixed with the black row below it.
  EXPECT_EQ(out[64 * 64 - 1], 255);
  EXPECT_EQ(out[64 * 64], 2);
  EXPECT_EQ(out[64 * 128 - 1], 2);
}

TEST(DoScaling, RefusesAbsurdSizes) {
  // One million percent is over the limit of 100000.
  auto s = GrayPage(64, 64, 600, 1000000, false);
  EXPECT_FALSE(DoScaling(&s->job));
  // The header field is unsigned, so -50 is stored as 4294967246 and is refused by the same upper
  // limit.
  auto t = GrayPage(64, 64, 600, -50, false);
  EXPECT_FALSE(DoScaling(&t->job));
}

// The tests below read and change the global paper list and backup header, so the list is reset
// before and after each test and the header is cleared afterwards.
class WholePage : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPaperList();
    // With every row enabled, the listed sizes take the branch that ignores the media limits.
    for (auto& row : gPaperFormat) row.enable = 1;
  }
  void TearDown() override {
    ResetPaperList();
    memset(&ginheader_bak, 0, sizeof ginheader_bak);
  }
};

// Repeats the rounding on its own, so that an error in RoundUp32 does not cancel out in the
// comparison.
uint64_t Align32(uint64_t v) { return (v + 31) / 32 * 32; }

TEST_F(WholePage, PrintableAreaOfEveryPaperAndPlacement) {
  struct Mode {
    unsigned res;
    bool scale1200, a3;
  } modes[] = {{300, false, false}, {600, false, true}, {1200, true, true}, {1200, false, false}};
  for (const PAPERFORMAT& row : gPaperFormat)
    for (const Mode& m : modes) {
          // Whole pages are large: every row is laid out at 600 dpi, A3 and
          // A6 in every mode; the area formula is checked for every row and mode.
          if (m.res != 600 && row.paper_type != 1 && row.paper_type != 4) {
            uint64_t pw = 0, ph = 0;
            // The limits 595 and 842 must have no effect here: listed paper larger than that still
            // gets its full area.
            PrintableArea(row.w, row.h, static_cast<int>(m.res), 595, 842, &pw, &ph);
            ASSERT_EQ(pw, static_cast<uint64_t>(row.w - 24) * m.res / 72) << row.paper_name;
            ASSERT_EQ(ph, static_cast<uint64_t>(row.h - 24) * m.res / 72) << row.paper_name;
            continue;
          }
          const unsigned res = m.res;
          const bool scale1200 = m.scale1200, a3 = m.a3;
          auto s = GrayPage(96, 64, res, 0, scale1200);
          const auto before = s->Page();
          // DoWholePage reads the paper size from the job's header only with DF_A3 set, so the
          // size is written to whichever header the mode will use.
          cups_page_header2_t& paper = a3 ? s->job.inheader : ginheader_bak;
          paper.PageSize[0] = static_cast<unsigned>(row.w);
          paper.PageSize[1] = static_cast<unsigned>(row.h);
          s->job.DriverFeature = a3 ? DF_A3 : 0;
          ASSERT_TRUE(DoWholePage(&s->job));
          // The resolution the page is laid out at: 300 is raised to 600, and 1200 stays unless
          // scale1200 is set.
          const unsigned r = scale1200 ? 600 : std::max(res, 600u);
          const uint64_t w = Align32(static_cast<uint64_t>(row.w - 24) * r / 72);
          const uint64_t h = Align32(static_cast<uint64_t>(row.h - 24) * r / 72);
          ASSERT_EQ(s->job.page_width, w) << row.paper_name << " " << res;
          ASSERT_EQ(s->job.page_height, h) << row.paper_name << " " << res;
          ASSERT_EQ(s->job.linebyte, w);
          ASSERT_EQ(s->job.pagesize, w * h);
          // The old page sits in the top-left corner, the rest is white.
          const BYTE* p = s->job.lpbuf;
          for (size_t y = 0; y < 64; ++y)
            ASSERT_EQ(memcmp(p + y * w, before.data() + y * 96, 96), 0) << row.paper_name << " row " << y;
          // Column 96 is the first one right of the old page. It is checked one row further than
          // the page to include the corner.
          for (size_t y = 0; y < 65; ++y) ASSERT_EQ(p[y * w + 96], 255) << row.paper_name;
          // Row 64 is the first below the old page. Every third byte is enough of a sample.
          for (size_t x = 0; x < w; x += 3) ASSERT_EQ(p[64 * w + x], 255) << row.paper_name;
          ASSERT_EQ(p[w * h - 1], 255);
        }
}

TEST_F(WholePage, ExampleRowAndCustomPaper) {
  // A 144-point-wide paper at 600 dpi: 1000 pixels, aligned 1024.
  uint64_t w = 0, h = 0;
  // The fixture has enabled this row, so the changed size counts as listed.
  gPaperFormat[0].w = 144;
  gPaperFormat[0].h = 200;
  PrintableArea(144, 200, 600, 595, 842, &w, &h);
  EXPECT_EQ(w, 1000u);
  // 176 * 600 / 72 is 1466.67, and the fraction is dropped.
  EXPECT_EQ(h, 1466u);
  ResetPaperList();  // nothing enabled: every size is custom
  PrintableArea(1000, 1000, 600, 595, 842, &w, &h);  // too large: the largest printable area
  EXPECT_EQ(w, static_cast<uint64_t>((595.0f - 24) * 600 / 72));
  EXPECT_EQ(h, static_cast<uint64_t>((842.0f - 24) * 600 / 72));
  PrintableArea(300, 400, 600, 595, 842, &w, &h);  // fits: its own size
  EXPECT_EQ(w, 2300u);
  EXPECT_EQ(h, 3133u);
  // 10 - 24 is negative, so both sides fall back to 1, which later aligns to 32.
  PrintableArea(10, 10, 600, 595, 842, &w, &h);  // smaller than the margins
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(h, 1u);
}

// A paper width of 35 points gives 91 pixels, aligned to 96, so the stride stays the same and the
// buffer is kept. Heights of 39 and 27 points give 125 and 25 rows, aligned to 128 and 32, which
// covers growing and shrinking from 64.
TEST_F(WholePage, TwoPlanesGrowAndShrinkInPlace) {
  // 96 pixels wide already: the rows stay, the red plane moves.
  for (unsigned paperH : {39u, 27u}) {
    const DWORD w = 96, h = 64;
    std::vector<BYTE> page(w * h * 2);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<BYTE>(i < w * h ? 10 : 200);
    // Distinct last bytes show whether a plane was moved or copied one byte short when the area
    // grows.
    page[w * h - 1] = 11;       // last byte of the black plane
    page[w * h * 2 - 1] = 201;  // last byte of the red plane
    Slot s;
    s.SetPage(page, w, h * 2, w);
    s.job.inheader.HWResolution[0] = 600;
    s.job.inheader.cupsBitsPerPixel = 8;
    s.job.inheader.cupsInteger[4] = 1;
    // Large limits let a paper size outside the list keep its own area.
    s.job.MaxMediaWidth = s.job.MaxMediaHeight = 2000;
    ginheader_bak.PageSize[0] = 35;
    ginheader_bak.PageSize[1] = paperH;
    ASSERT_TRUE(DoWholePage(&s.job));
    const DWORD ah = paperH == 39 ? 128 : 32;
    ASSERT_EQ(s.job.page_width, w);
    ASSERT_EQ(s.job.page_height, ah * 2);
    const auto out = s.Page();
    for (DWORD k = 0; k < 2; ++k)
      for (DWORD y = 0; y < ah; ++y)
        for (DWORD x = 0; x < w; ++x) {
          // Rows below the old 64 must be white in both planes. When shrinking, no such row exists
          // and the marked last bytes are cut off too.
          BYTE want = y < h ? (k ? 200 : 10) : 255;
          if (y == h - 1 && x == w - 1) want = k ? 201 : 11;
          ASSERT_EQ(out[(k * ah + y) * w + x], want) << paperH << " plane " << k << " y " << y;
        }
  }
}

TEST(Rotation, HalfTurnAndMirrorAreTheirOwnInverse) {
  // Five rows of 1 or 7 bytes make an odd total with a middle byte, while 64 bytes make an even
  // one.
  for (size_t bytes : {size_t(1), size_t(7), size_t(64)}) {
    auto page = Noise(bytes * 5, 3);
    auto v = page;
    Transpose_1BPP180(v.data(), static_cast<long>(bytes), 5);
    EXPECT_NE(v, page);
    Transpose_1BPP180(v.data(), static_cast<long>(bytes), 5);
    EXPECT_EQ(v, page);
  }
  // An odd byte count: the middle byte is only bit-reversed.
  std::vector<BYTE> three = {0x01, 0x80, 0xF0};
  Transpose_1BPP180(three.data(), 3, 1);
  // The outer bytes change places and are reversed: 0xF0 becomes 0x0F in front and 0x01 becomes
  // 0x80 at the end. The middle 0x80 becomes 0x01.
  EXPECT_EQ(three, (std::vector<BYTE>{0x0F, 0x01, 0x80}));

  Slot s;
  const auto page = Noise(8 * 32, 4);
  s.SetPage(page, 64, 32, 8);
  DoMirror(&s.job);
  EXPECT_NE(s.Page(), page);
  DoMirror(&s.job);
  EXPECT_EQ(s.Page(), page);
}

// The highest bit of a byte is the leftmost pixel.
bool PackedBit(const std::vector<BYTE>& p, size_t stride, size_t x, size_t y) {
  return p[y * stride + x / 8] & (0x80 >> (x % 8));
}

TEST(Rotation, QuarterTurnMovesEveryPixel) {
  // The turned page is 24 pixels wide and 40 rows high, so its rows take 3 bytes.
  const size_t w = 40, h = 24, stride = 5, dstride = 3;
  const auto src = Noise(stride * h, 5);
  std::vector<BYTE> dst(w * dstride, 0);
  MISC_1BPP90(src.data(), dst.data(), stride, dstride, w, h);
  // Target pixel (c, x) must equal source pixel (x, h - 1 - c), which is a clockwise turn.
  for (size_t x = 0; x < w; ++x)
    for (size_t c = 0; c < h; ++c) ASSERT_EQ(PackedBit(dst, dstride, c, x), PackedBit(src, stride, x, h - 1 - c));
  // Four quarter turns of a square page restore it.
  const size_t n = 32, ns = 4;
  const auto sq = Noise(ns * n, 6);
  std::vector<BYTE> a = sq, b(ns * n);
  // The turn cannot be done in place, so each result is swapped into a to be the next source, and
  // the final page ends up there.
  for (int i = 0; i < 4; ++i) {
    MISC_1BPP90(a.data(), b.data(), ns, ns, n, n);
    a.swap(b);
  }
  EXPECT_EQ(a, sq);
}

// The decoded page turned by ImageMagick equals our turn.
TEST(Rotation, MatchesImageMagick) {
  REQUIRE_TOOL("convert");
  pagetest::TempDir dir;
  // Both sides are multiples of 8, so neither the page nor its turned copy has padding bits that
  // could differ between the two programs.
  const size_t w = 64, h = 48, stride = 8;
  const auto page = Noise(stride * h, 7);
  const std::string in = dir.File("in.pbm");
  pagetest::WritePbm(in, page.data(), w, h, stride);

  struct Op {
    // The second word is null for an operation without a value.
    const char* args[2];
    std::vector<BYTE> ours;
    size_t w, h;
  };
  std::vector<Op> ops;
  {
    auto v = page;
    Transpose_1BPP180(v.data(), stride, h);
    ops.push_back({{"-rotate", "180"}, v, w, h});
  }
  {
    Slot s;
    s.SetPage(page, w, h, stride);
    DoMirror(&s.job);
    ops.push_back({{"-flop", nullptr}, s.Page(), w, h});
  }
  {
    std::vector<BYTE> v(w * (h / 8));
    MISC_1BPP90(page.data(), v.data(), stride, h / 8, w, h);
    // Width and height change places after a quarter turn.
    ops.push_back({{"-rotate", "90"}, v, h, w});
  }
  for (const Op& op : ops) {
    // Both -rotate operations write to the same file name, so each result has to be read before
    // the next operation runs.
    const std::string out = dir.File(std::string("out") + op.args[0] + ".pbm");
    std::vector<std::string> args = {"convert", in, op.args[0]};
    if (op.args[1]) args.push_back(op.args[1]);
    args.push_back(out);
    ASSERT_EQ(pagetest::RunTool(args), 0);
    std::vector<BYTE> theirs;
    size_t tw = 0, th = 0;
    ASSERT_TRUE(pagetest::ReadPbm(out, &theirs, &tw, &th));
    EXPECT_EQ(tw, op.w);
    EXPECT_EQ(th, op.h);
    EXPECT_EQ(theirs, op.ours) << op.args[0];
  }
}

}  // namespace
