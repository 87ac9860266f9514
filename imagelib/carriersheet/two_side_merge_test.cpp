// Two-side merge: refusals, output formats, fixed sizes, placement, buffers
// and allocation failures, the small module entries.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "blankpage/testing/BlankPageSupport.h"
#include "core/Pixmend.h"
#include "testing/MergeSupport.h"

using namespace cdcstest;
using m2stest::MergeArgs;

namespace {

using MergeTest = LayerTest;

// Uniform side of one colour (three samples), so merged halves are easy to check.
Side Plain(int w, int h, int bpp, uint8_t r, uint8_t g, uint8_t b) {
  // The generated content is painted over; only the padding bytes after each row keep 0xEE, so a
  // merge that strayed into them would show a foreign value.
  Side s = MakeSide(w, h, bpp, 1);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t *p = s.rows[y] + x * bpp;
      p[0] = r;
      if (bpp > 1) p[1] = g, p[2] = b;
      if (bpp > 3) p[3] = 77;
    }
  return s;
}

// Each case starts from a valid pair of 20 x 10 sides with three samples and breaks one thing, so
// the refusal belongs to that edit alone. 59 bytes a line, for example, is one short of the 20 * 3
// = 60 a row needs.
TEST_F(MergeTest, Refusals) {
  const Side a = MakeSide(20, 10, 3, 1), b = MakeSide(20, 10, 3, 2);
  const Side g = MakeSide(20, 10, 1, 3);
  std::vector<uint8_t> ir(200, 9);
  struct Case {
    const char *name;
    void (*edit)(MergeArgs &, const Side &, const std::vector<uint8_t> &);
    long msg, status;
  } cases[] = {
      {"8-bit source with order 1",
       [](MergeArgs &m, const Side &s, const std::vector<uint8_t> &) { m.Sides(s, s), m.lDstChannelSeq = 1; },
       ERR_BADVALUE, SS_ILLEGALDATA},
      {"order 6", [](MergeArgs &m, const Side &, const std::vector<uint8_t> &) { m.lDstChannelSeq = 6; }, ERR_BADVALUE,
       SS_ILLEGALDATA},
      {"16 bits", [](MergeArgs &m, const Side &, const std::vector<uint8_t> &) { m.lBitsPerPixel = 16; },
       ERR_NOTSUPPORT, SS_BADMODE},
      {"no rear", [](MergeArgs &m, const Side &, const std::vector<uint8_t> &) { m.rowsB.clear(); }, ERR_BADVALUE,
       SS_ILLEGALDATA},
      {"short lines", [](MergeArgs &m, const Side &, const std::vector<uint8_t> &) { m.lBytesPerLine = 59; },
       ERR_BADVALUE, SS_ILLEGALDATA},
      {"no resolution", [](MergeArgs &m, const Side &, const std::vector<uint8_t> &) { m.lYResolution = 0; },
       ERR_BADVALUE, SS_ILLEGALDATA},
      {"IR line size without images",
       [](MergeArgs &m, const Side &, const std::vector<uint8_t> &) { m.lIRSrcBytesPerLine = 20; }, ERR_BADVALUE,
       SS_ILLEGALDATA},
      {"IR front only",
       [](MergeArgs &m, const Side &, const std::vector<uint8_t> &i) { m.irA = i.data(), m.lIRSrcBytesPerLine = 20; },
       ERR_BADVALUE, SS_ILLEGALDATA},
      {"fixed size 0 x 0 after both sides",
       [](MergeArgs &m, const Side &, const std::vector<uint8_t> &) { m.nDoFixedSizeCrop = 1; }, ERR_BADVALUE,
       SS_ILLEGALDATA},
  };
  for (const Case &c : cases) {
    // A fresh record each time keeps one case's edit from reaching the next.
    MergeArgs m;
    m.Sides(a, b);
    c.edit(m, g, ir);
    EXPECT_EQ(m.Call(), c.msg) << c.name;
    EXPECT_EQ(m.status, c.status) << c.name;
    // A refusal hands back no block and zero sizes, so there is nothing to free here.
    EXPECT_EQ(m.dst, nullptr) << c.name;
    EXPECT_EQ(m.w, 0) << c.name;
    EXPECT_EQ(m.bpl, 0) << c.name;
    EXPECT_EQ(cdcGetPageMode(), 0) << c.name;
  }
  MergeArgs m;
  m.Sides(a, b);
  // Without a place for the status the call can report only through its return value.
  m.nullStatus = true;
  EXPECT_EQ(m.Call(), ERR_BADVALUE);
  EXPECT_EQ(m.status, 12345);  // not written
  // The contiguous form checks its sources first.
  MergeArgs n;
  n.Sides(a, b);
  n.contB = nullptr;
  EXPECT_EQ(n.Call(true), ERR_BADVALUE);
  EXPECT_EQ(n.status, -1013);
}

TEST_F(MergeTest, OutputFormats) {
  // No sample value occurs twice, so a swapped side or channel shows up.
  const Side a = Plain(20, 10, 3, 200, 100, 50), b = Plain(20, 10, 3, 10, 20, 30);
  struct Case {
    long order;
    int bytes;
  } cases[] = {{0, 1}, {1, 3}, {3, 3}, {2, 4}, {4, 4}, {5, 4}};
  for (const Case &c : cases) {
    for (bool contiguous : {false, true}) {
      MergeArgs m;
      m.Sides(a, b);
      m.lDstChannelSeq = c.order;
      ASSERT_EQ(m.Call(contiguous), 0) << c.order;
      EXPECT_EQ(m.status, 0);
      EXPECT_EQ(m.w, 40);
      EXPECT_EQ(m.h, 10);
      EXPECT_EQ(m.bpl, 40 * c.bytes) << c.order;
      EXPECT_EQ(m.irDstBpl, 0);
      ASSERT_NE(m.dst, nullptr);
      EXPECT_TRUE(PMIsLibraryBlock(m.dst));
      int off[4] = {0, 1, 2, 3};
      // off gives the byte of red, green and blue within a pixel for this order, so the same
      // checks serve every colour layout; one-byte output needs no sequence.
      if (c.bytes > 1) cdcGetRGBChannelSequence(c.bytes, c.order, off);
      // The rear starts 20 pixels after the front: byte 60 of a three-byte row, byte 80 of a
      // four-byte one.
      const uint8_t *front = m.dst + 5 * m.bpl, *rear = front + 20 * c.bytes;
      if (c.bytes == 1) {
        // 59.8 + 58.7 + 5.7 + 0.5 = 124.7, cut to 124: the gray value is the rounded luma of the
        // front.
        EXPECT_EQ(front[0], uint8_t(0.299 * 200 + 0.587 * 100 + 0.114 * 50 + 0.5));
      } else {
        EXPECT_EQ(front[off[0]], 200);
        EXPECT_EQ(front[off[2]], 50);
        EXPECT_EQ(rear[off[0]], 10);
        EXPECT_EQ(rear[off[1]], 20);
      }
      FreeMemory(m.dst);
    }
  }
}

TEST_F(MergeTest, FixedSizesCropAndPad) {
  // Front columns 0..19 hold x, rear columns hold 100 + x: the merged row is 0..19, 100..119.
  Side a = MakeSide(20, 6, 1, 1), b = MakeSide(20, 6, 1, 2);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 20; x++) a.rows[y][x] = uint8_t(x), b.rows[y][x] = uint8_t(100 + x);
  // The width is cropped or padded around the middle: 30 of 40 columns drops 5 on each side, 50
  // adds 5 on each side, and 41 puts its odd column on the right. Height 9 adds rows 6 to 8 below;
  // height 3 cannot show which rows stay, as all rows are alike.
  struct Case {
    long w, h;
    int firstCol;  // merged column at destination column 0, or -n: n padding columns first
  } cases[] = {{40, 6, 0}, {30, 6, 5}, {50, 6, -5}, {40, 3, 0}, {41, 9, 0}};
  for (const Case &c : cases) {
    MergeArgs m;
    m.Sides(a, b);
    m.lDstChannelSeq = 0;
    // The merged values end at 119, so padding of 250 cannot pass for content.
    m.byFillR = m.byFillG = m.byFillB = 250;
    // w and h go in as the wanted size and come back as the size made.
    m.nDoFixedSizeCrop = 1, m.w = c.w, m.h = c.h;
    ASSERT_EQ(m.Call(), 0) << c.w << "x" << c.h;
    EXPECT_EQ(m.w, c.w);
    EXPECT_EQ(m.h, c.h);
    EXPECT_EQ(m.bpl, c.w);
    const auto merged = [](int col) { return col < 20 ? col : 100 + col - 20; };
    for (long y = 0; y < c.h; y++)
      for (long x = 0; x < c.w; x++) {
        const long col = c.firstCol >= 0 ? x + c.firstCol : x + c.firstCol;
        // At width 50, x = 0 gives column -5 and x = 45 gives column 40, both padding; x = 25
        // gives column 20, the first rear column, which holds 100.
        const int expect = (y >= 6 || col < 0 || col >= 40) ? 250 : merged(int(col));
        ASSERT_EQ(m.dst[y * m.bpl + x], expect) << c.w << "x" << c.h << " at " << x << "," << y;
      }
    FreeMemory(m.dst);
  }
}

TEST_F(MergeTest, VerticalMergeAndRearTurn) {
  Side a = MakeSide(20, 6, 1, 1), b = MakeSide(20, 6, 1, 2);
  // Each rear pixel has its own value, 100 to 219, which still fits a byte, so one sample tells
  // which source pixel landed there.
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 20; x++) a.rows[y][x] = uint8_t(x), b.rows[y][x] = uint8_t(100 + x + 20 * y);
  MergeArgs m;
  m.Sides(a, b);
  m.lDstChannelSeq = 0;
  m.nRearRotateAngle = 180;
  ASSERT_EQ(m.Call(), 0);
  ASSERT_EQ(m.w, 40);
  // Column 20 of the first row opens the rear half and must now hold the source's last pixel, 219;
  // unturned it would be 100.
  EXPECT_EQ(m.dst[20], 100 + 19 + 20 * 5);  // the rear turned by a half-turn
  FreeMemory(m.dst);
  MergeArgs v;
  v.Sides(a, b);
  v.lDstChannelSeq = 0;
  // Stacked sides keep the width of 20 and add their heights, 6 + 6 = 12.
  v.nDoVerticalMerge = 1, v.nFrontVerticalNoFlip = 1;
  ASSERT_EQ(v.Call(), 0);
  EXPECT_EQ(v.w, 20);
  EXPECT_EQ(v.h, 12);
  FreeMemory(v.dst);
}

TEST_F(MergeTest, CallerBuffers) {
  const Side a = Plain(20, 10, 3, 1, 2, 3), b = Plain(20, 10, 3, 4, 5, 6);
  // A library block too small is grown.
  MergeArgs m;
  m.Sides(a, b);
  // The merged page needs 40 * 3 * 10 = 1200 bytes, so 16 cannot hold it. Growing may move the
  // block, which is why only m.dst is read and freed afterwards.
  m.dst = static_cast<uint8_t *>(AllocateMemory(nullptr, 16, 0));
  ASSERT_EQ(m.Call(), 0);
  ASSERT_TRUE(PMIsLibraryBlock(m.dst));
  // Offset 1197 of 1200 is the first sample of the last pixel, so the rear reaches the end of the
  // page.
  EXPECT_EQ(m.dst[39 * 3 + 9 * 120], 4);
  EXPECT_EQ(m.dst[0], 1);
  FreeMemory(m.dst);
  // A buffer of the caller's own is left untouched; a new block comes back.
  std::vector<uint8_t> mine(8, 0xAB);
  MergeArgs n;
  n.Sides(a, b);
  n.dst = mine.data();
  ASSERT_EQ(n.Call(), 0);
  EXPECT_NE(n.dst, mine.data());
  EXPECT_TRUE(PMIsLibraryBlock(n.dst));
  EXPECT_EQ(mine, std::vector<uint8_t>(8, 0xAB));
  FreeMemory(n.dst);
  // A failing call gives the caller's pointer back.
  MergeArgs f;
  f.Sides(a, b);
  f.dst = mine.data();
  // Width and height are still 0, so the fixed-size request is refused, as in Refusals.
  f.nDoFixedSizeCrop = 1;
  EXPECT_EQ(f.Call(), ERR_BADVALUE);
  EXPECT_EQ(f.dst, mine.data());
}

TEST_F(MergeTest, FailingAllocationsReleaseWhatTheCallMade) {
  const Side a = Plain(20, 10, 3, 1, 2, 3), b = Plain(20, 10, 3, 4, 5, 6);
  bptest::Hooks::install();
  int fails = 0;
  // Round n makes the n-th allocation fail. A call that succeeds all the same never got as far as
  // n allocations, and its block is freed as usual.
  for (int n = 1; n < 8; n++) {
    bptest::Hooks::install();
    bptest::Hooks::failAt = n;
    MergeArgs m;
    m.Sides(a, b);
    // 50 x 12 is larger than the merged 40 x 10 both ways, so the call has to pad as well as
    // merge.
    m.nDoFixedSizeCrop = 1, m.w = 50, m.h = 12;
    const long msg = m.Call();
    if (msg == 0) {
      FreeMemory(m.dst);
      continue;
    }
    fails++;
    EXPECT_EQ(msg, ERR_LOWMEMORY) << n;
    EXPECT_EQ(m.status, -1012) << n;
    EXPECT_EQ(m.dst, nullptr) << n;
    EXPECT_EQ(m.w, 0) << n;
  }
  bptest::Hooks::remove();
  // Guards against a loop in which no allocation failed and the checks above never ran.
  EXPECT_GE(fails, 1);
}

TEST_F(MergeTest, PlacementPadsWithNoiseAndAlphaZero) {
  // Engine image 4 x 2 of BGRA, destination 8 x 3: padding left, right, below.
  std::vector<uint8_t> eng(4 * 4 * 2, 9), dst(8 * 4 * 3, 0xCC);
  // Fills close to both ends of the byte range: noise that took 2 below 0 or 253 above 255 and
  // wrapped would land far outside the limit of 6 checked below.
  for (long fillR : {2L, 253L}) {
    const long fill[3] = {fillR, 128, 253};
    // Three values are drawn from a known seed and the seed is set again, so the same three must
    // come after Place; a draw or a new seed left behind by it would change them.
    srand(7);
    const int before[3] = {rand(), rand(), rand()};
    srand(7);
    const m2s::Placement p{.out = {.pixels = dst.data(), .width = 8, .height = 3, .stride = 32},
                           .engine = {.pixels = eng.data(), .width = 4, .height = 2, .stride = 16},
                           .layout = {.bytesPerPixel = 4, .lDstChannelSeq = 4},
                           .pad = {.fill = fill, .noise = true, .irLevel = 0},
                           .ir = {.dst = nullptr, .dstStride = 0, .readOut = nullptr, .readOutStride = 0}};
    ASSERT_EQ(m2s::Place(p), 0);
    EXPECT_EQ(rand(), before[0]);  // the host's sequence goes on untouched
    EXPECT_EQ(rand(), before[1]);
    EXPECT_EQ(rand(), before[2]);
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 8; x++) {
        const uint8_t *px = &dst[size_t(y) * 32 + size_t(x) * 4];
        // The engine image sits at the top, (8 - 4) / 2 = 2 columns in, so columns 2 to 5 of rows
        // 0 and 1 are content and the rest is padding.
        if (y < 2 && x >= 2 && x < 6) {
          EXPECT_EQ(px[0], 9);
          continue;
        }
        EXPECT_EQ(px[3], 0) << x << "," << y;  // alpha
        const int r = px[2], g = px[1], b = px[0];
        EXPECT_LE(std::abs(r - int(fillR)), 6);
        EXPECT_LE(std::abs(g - 128), 6);
        EXPECT_LE(std::abs(b - 253), 6);
        EXPECT_LE(b, 255);
      }
  }
  // Equal sizes in place: nothing is touched.
  std::vector<uint8_t> same(16, 5);
  const long fill[3] = {0, 0, 0};
  // out and engine name the same memory and size, so there is no padding to fill and the noise
  // setting must have no effect.
  const m2s::Placement q{.out = {.pixels = same.data(), .width = 4, .height = 1, .stride = 16},
                         .engine = {.pixels = same.data(), .width = 4, .height = 1, .stride = 16},
                         .layout = {.bytesPerPixel = 4, .lDstChannelSeq = 4},
                         .pad = {.fill = fill, .noise = true, .irLevel = 0},
                         .ir = {.dst = nullptr, .dstStride = 0, .readOut = nullptr, .readOutStride = 0}};
  EXPECT_EQ(m2s::Place(q), 0);
  EXPECT_EQ(same, std::vector<uint8_t>(16, 5));
}

TEST_F(MergeTest, SmallEntries) {
  // 300 times the factor gives 18 for 0.06 and 12 for 0.04. The expected fill drops by 6 once
  // -extra reaches that length (12 does, 11 does not), and a fill of 10 ends at 6, not 4.
  struct Fill {
    long fill, extra;
    double f;
    long expect;
  } fills[] = {{20, -20, 0.06, 14}, {10, -20, 0.06, 6}, {20, -10, 0.06, 20}, {20, -12, 0.04, 14},
               {20, -11, 0.04, 20}, {6, -20, 0.06, 6},  {20, 0, 0.06, 20}};
  for (const Fill &c : fills) EXPECT_EQ(m2s::AdjustEdgeFill(c.fill, c.extra, 300, c.f), c.expect) << c.fill;
  EXPECT_EQ(m2sSetCarrierSheetType(1, 5), 5u);
  EXPECT_EQ(m2sSetCarrierSheetType(0, 9), 5u);  // only reads
  EXPECT_EQ(m2sSetCarrierSheetType(1, 64), 0u);
  // Set to 5 again so that the 0 after the next call comes from that call and is not left over
  // from type 64.
  EXPECT_EQ(m2sSetCarrierSheetType(1, 5), 5u);
  EXPECT_EQ(m2sSetCarrierSheetType(1, unsigned(-1)), 0u);
  EXPECT_EQ(m2sSetCarrierSheetType(-1, 3), 0u);
  struct Map {
    int r;
    long msg, status;
  } maps[] = {{-10, ERR_BADVALUE, SS_BADVALUE},   {-9, ERR_LOWMEMORY, SS_LOWMEMORY},
              {-8, ERR_BADVALUE, SS_ILLEGALDATA}, {-5, ERR_BADVALUE, SS_ILLEGALDATA},
              {-4, ERR_NOTSUPPORT, SS_BADMODE},   {-3, ERR_PROCESSFAIL, SS_FAIL},
              {-2, ERR_BADVALUE, SS_ILLEGALDATA}, {-1, ERR_BADVALUE, SS_ILLEGALDATA},
              {0, ERR_BADVALUE, SS_ILLEGALDATA},  {-102, ERR_BADVALUE, SS_ILLEGALDATA}};
  for (const Map &c : maps) {
    long msg = 1, status = 1;
    m2s::MapResult(c.r, &msg, &status);
    EXPECT_EQ(msg, c.msg) << c.r;
    EXPECT_EQ(status, c.status) << c.r;
  }
  // 17 rather than 1 shows that the stored number comes back as it is, not reduced to yes or no.
  cdcsState().info.IsCarrierSheet = 17;
  EXPECT_EQ(m2sIsCarrierSheet(), 17);
  // Both modes are set first, so that the zeros read after the reset are its work.
  cdcSetPageMode(1);
  cdcSetSwitchBgMode(1);
  m2sResetM2S();
  EXPECT_EQ(m2sIsCarrierSheet(), 0);
  EXPECT_EQ(cdcGetPageMode() + cdcGetSwitchBgMode(), 0);
  EXPECT_EQ(cdcGetSelectedCSInfo(), 0);
}

}  // namespace
