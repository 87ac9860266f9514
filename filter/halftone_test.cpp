/*
 * Checks halftoning from the choice of a screen to the finished 1-bit page. The first tests call
 * the selection, gamma and table parts alone; the later ones build a gray page in a Slot, set the
 * job's features with SetUpJob, run ApplyHalftone and inspect the bits. A set bit is white and a
 * clear one is printed. ApplyHalftone replaces the slot's page, so a page serves for one
 * successful run. The last test covers GrayToLineart on a plain buffer.
 */
#include "halftone.h"

#include <algorithm>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "HalftoneTables.h"
#include "job_state.h"
#include "testing/PageSupport.h"

namespace {

using pagetest::Slot;

// Sets the inputs that SelectHalftoneType reads. DriverFeature and Feature[0] are overwritten
// whole, so bits set earlier are lost.
void SetUpJob(JobInfo* j, unsigned res, bool scale1200, int mode8, bool a3, bool kt9, bool lsu) {
  j->inheader.HWResolution[0] = res;
  j->SCALE1200 = scale1200;
  j->inheader.cupsInteger[8] = mode8;
  j->DriverFeature = (a3 ? DF_A3 : 0) | (kt9 ? DF_CHIP_VARIANT : 0);
  j->Feature[0] = lsu ? CAP0_LSU : 0;
}

// Besides the plain choices, the cases pin the edges: 300 dpi is treated as 600, the scale flag
// without mode 2 changes nothing at 600 dpi, A3 goes before the other features, and 720 or 2400
// dpi ends in type 0.
TEST(HalftoneChoice, TableFollowsResolutionAndFeatures) {
  struct Case {
    unsigned res;
    bool scale1200;
    int mode8;
    bool a3, kt9, lsu;
    int type;
    const char* table;
  } cases[] = {
      {600, false, 0, false, false, false, 1, "FINE_TAry_128"},
      {300, false, 0, false, false, false, 1, "FINE_TAry_128"},
      {600, true, 0, false, false, false, 1, "FINE_TAry_128"},
      {600, false, 0, false, false, true, 2, "LSU_106_Q83"},
      {600, false, 0, true, false, true, 5, "Tamber_106"},
      {600, true, 2, false, false, false, 3, "Sorrel2_212"},
      {600, true, 2, true, false, false, 4, "Tamber_212"},
      {600, true, 2, false, true, true, 8, "A4_LSU_600_212LPI"},
      {600, true, 2, false, true, false, 3, "Sorrel2_212"},
      {1200, false, 0, true, false, false, 6, "Tamber_1200_160"},
      {1200, false, 0, false, false, false, 7, "KT9_A4_1200_106LPI"},
      {1200, true, 0, false, true, true, 8, "A4_LSU_600_212LPI"},
      {720, false, 0, false, false, false, 0, "FINE_TAry_128"},
      {2400, false, 0, false, false, true, 0, "FINE_TAry_128"},
  };
  for (const Case& c : cases) {
    Slot s;
    SetUpJob(&s.job, c.res, c.scale1200, c.mode8, c.a3, c.kt9, c.lsu);
    const int type = SelectHalftoneType(&s.job);
    EXPECT_EQ(type, c.type) << c.res << " dpi";
    EXPECT_STREQ(HalftoneScreenOf(type, c.a3).name, c.table) << c.res << " dpi";
  }
  // The gamma offsets: only types 1 and 2 off A3, and type 8.
  EXPECT_FLOAT_EQ(HalftoneScreenOf(1, false).fixVal, 0.3f);
  EXPECT_FLOAT_EQ(HalftoneScreenOf(1, true).fixVal, 0.0f);
  EXPECT_FLOAT_EQ(HalftoneScreenOf(2, false).fixVal, 0.3f);
  EXPECT_FLOAT_EQ(HalftoneScreenOf(0, false).fixVal, 0.0f);
  EXPECT_FLOAT_EQ(HalftoneScreenOf(8, true).fixVal, 1.0f);
  // An unknown type falls back to the default table instead of failing.
  EXPECT_EQ(HalftoneScreenOf(42, false).table, FINE_TAry_128);
}

TEST(HalftoneGamma, DensityTwoIsIdentityAndCurvesAreMonotone) {
  BYTE g[256];
  BuildGammaTable(2, 0.0f, g);
  // Density 2 has exponent 1.0, so rounding must bring back the index itself.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(g[i], i);
  // Densities -1 and 10 lie outside the table and check the clamping at both ends.
  for (int d = -1; d <= 10; ++d) {
    BuildGammaTable(d, 0.3f, g);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[255], 255);
    for (int i = 1; i < 256; ++i) EXPECT_GE(g[i], g[i - 1]) << "density " << d;
  }
  BYTE lo[256], hi[256];
  BuildGammaTable(0, 0.0f, lo);
  BuildGammaTable(9, 0.0f, hi);
  // Entry 128 is 194 at density 0 and 1 at density 9. The lower value gives the higher threshold,
  // which fewer samples reach.
  EXPECT_GT(lo[128], hi[128]);  // a higher density darkens
}

// What is known of one table: its side n, its lowest and highest cell, and the first eight cells
// of its first two rows.
struct TableInfo {
  const char* name;
  const BYTE* t;
  int n;
  int lo, hi;
  std::vector<int> row0, row1;
};

std::vector<TableInfo> Tables() {
  return {
      {"FINE_TAry_128", FINE_TAry_128, 128, 0, 254, {67, 51, 59, 114, 190, 206, 198, 143}, {35, 3, 19, 98, 222, 254, 238, 159}},
      {"Sorrel2_212", Sorrel2_212, 64, 0, 255, {7, 49, 254, 153, 13, 62, 245, 134}, {23, 82, 216, 111, 32, 95, 190, 97}},
      {"Tamber_212", Tamber_212, 64, 0, 255, {0, 52, 246, 201, 3, 75, 240, 186}, {13, 111, 228, 158, 27, 133, 219, 137}},
      {"Tamber_106", Tamber_106, 64, 1, 255, {6, 22, 86, 224, 248, 232, 168, 29}, {14, 46, 110, 200, 240, 208, 144, 53}},
      {"LSU_106_Q83", LSU_106_Q83, 64, 0, 255, {1, 8, 90, 248, 253, 249, 199, 14}, {4, 36, 127, 233, 250, 240, 172, 46}},
      {"Tamber_1200_160", Tamber_1200_160, 64, 1, 255, {1, 7, 54, 239, 255, 255, 255, 253}, {5, 21, 92, 238, 255, 255, 255, 251}},
      {"KT9_A4_1200_106LPI", KT9_A4_1200_106LPI, 64, 1, 255, {1, 2, 20, 52, 100, 200, 232, 246}, {4, 10, 26, 60, 106, 188, 220, 242}},
      {"A4_LSU_600_212LPI", A4_LSU_600_212LPI, 64, 0, 255, {0, 58, 255, 231, 0, 95, 251, 221}, {5, 145, 245, 197, 18, 172, 239, 175}},
  };
}

TEST(HalftoneTables, KnownRowsAndValueRange) {
  for (const TableInfo& ti : Tables()) {
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(ti.t[c], ti.row0[c]) << ti.name;
      // The second row starts n cells in, so a wrong side length shows up here.
      EXPECT_EQ(ti.t[ti.n + c], ti.row1[c]) << ti.name;
    }
    std::set<int> values(ti.t, ti.t + ti.n * ti.n);
    EXPECT_EQ(*values.begin(), ti.lo) << ti.name;
    EXPECT_EQ(*values.rbegin(), ti.hi) << ti.name;
    // As many distinct values as the range is long means no level is missing: 0 to 254 needs 255
    // of them.
    EXPECT_EQ(static_cast<int>(values.size()), ti.hi - ti.lo + 1) << ti.name << ": every level used";
  }
}

// An 8-bit page of one gray level, 64 x 64 (a whole 64-tile, half a 128-tile).
std::unique_ptr<Slot> GrayPage(BYTE level, DWORD w = 128, DWORD h = 128) {
  // By default the page is 128 x 128, which holds one 128-cell tile or four 64-cell tiles.
  auto s = std::make_unique<Slot>();
  s->SetPage(std::vector<BYTE>(static_cast<size_t>(w) * h, level), w, h, w);
  s->job.inheader.HWResolution[0] = 600;
  // Density 2 adds no curve of its own, so only the screen's offset can bend the cells.
  s->job.inheader.cupsInteger[11] = 2;
  return s;
}

int WhiteBits(const JobInfo& j) {
  int n = 0;
  // Counts over pagesize, which includes row padding. The 128-pixel pages used here have none, as
  // 16 bytes is already a multiple of four.
  for (size_t i = 0; i < j.pagesize; ++i) n += __builtin_popcount(j.lpbuf[i]);
  return n;
}

// Thresholds lie between 1 and 254 whatever the curve, so white and black must come out without a
// single stray dot. The setups lead to types 1, 2, 8, 6, 7 and 4.
TEST(Halftone, WhiteAndBlackPagesAreSolid) {
  struct Setup {
    unsigned res;
    bool scale1200;
    int mode8;
    bool a3, kt9, lsu;
  } setups[] = {{600, false, 0, false, false, false}, {600, false, 0, false, false, true},
                {600, true, 2, false, true, true},    {1200, false, 0, true, false, false},
                {1200, false, 0, false, false, false}, {600, true, 2, true, false, false}};
  for (const Setup& st : setups)
    for (int density : {0, 2, 9}) {
      auto white = GrayPage(255), black = GrayPage(0);
      for (Slot* s : {white.get(), black.get()}) {
        SetUpJob(&s->job, st.res, st.scale1200, st.mode8, st.a3, st.kt9, st.lsu);
        // Replaces the density set by GrayPage, taking in both ends of the gamma table.
        s->job.inheader.cupsInteger[11] = density;
        ASSERT_TRUE(ApplyHalftone(&s->job));
        EXPECT_EQ(s->job.linebyte, 16u);
        EXPECT_EQ(s->job.pagesize, 16u * 128);
      }
      EXPECT_EQ(WhiteBits(white->job), 128 * 128) << st.res << " density " << density;
      EXPECT_EQ(WhiteBits(black->job), 0) << st.res << " density " << density;
    }
}

TEST(Halftone, CoverageRisesWithDarkness) {
  for (int type = 1; type <= 8; ++type) {
    const HalftoneScreen sc = HalftoneScreenOf(type, false);
    // Starts below zero so that the white page, with nothing printed, passes the first comparison.
    int lastPrinted = -1;
    // Steps of 5 from 255 end exactly on 0, so the last count is that of a black page.
    for (int level = 255; level >= 0; level -= 5) {
      // A new page for each level, because the run before has turned its page into 1-bit data.
      auto sp = GrayPage(static_cast<BYTE>(level));
      Slot& s = *sp;
      // Drive the chosen table directly through its selection features.
      switch (type) {
        case 1: SetUpJob(&s.job, 600, false, 0, false, false, false); break;
        case 2: SetUpJob(&s.job, 600, false, 0, false, false, true); break;
        case 3: SetUpJob(&s.job, 600, true, 2, false, false, false); break;
        case 4: SetUpJob(&s.job, 600, true, 2, true, false, false); break;
        case 5: SetUpJob(&s.job, 600, false, 0, true, false, true); break;
        case 6: SetUpJob(&s.job, 1200, false, 0, true, false, false); break;
        case 7: SetUpJob(&s.job, 1200, false, 0, false, false, false); break;
        case 8: SetUpJob(&s.job, 600, true, 2, false, true, true); break;
      }
      // Guards the switch above: with a wrong feature set, the test would measure another screen
      // than the one it names.
      ASSERT_EQ(SelectHalftoneType(&s.job), type);
      ASSERT_TRUE(ApplyHalftone(&s.job));
      const int printed = 128 * 128 - WhiteBits(s.job);
      EXPECT_GE(printed, lastPrinted) << sc.name << " level " << level;
      lastPrinted = printed;
    }
    EXPECT_EQ(lastPrinted, 128 * 128) << sc.name;
  }
}

TEST(Halftone, ThresholdIsInverseOfCellValue) {
  // Density 2 without offset (A3 printer, type 1): a cell of value v prints
  // its pixel exactly for samples below 255 - v (never above 254, at least 1).
  for (int level : {1, 50, 128, 200, 254}) {
    auto sp = GrayPage(static_cast<BYTE>(level));
    Slot& s = *sp;
    // The A3 flag takes the offset of type 1 to 0, and GrayPage has set density 2, so the curve is
    // the identity.
    SetUpJob(&s.job, 600, false, 0, true, false, false);
    ASSERT_TRUE(ApplyHalftone(&s.job));
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) {
        // The page is exactly one tile in size, so page coordinates index the cells directly.
        const int v = FINE_TAry_128[y * 128 + x];
        // The same limits as in ApplyHalftone, worked out without the gamma table. A cell of 200
        // gives 55: level 50 is printed and level 128 stays white.
        const int t = v >= 254 ? 1 : v == 0 ? 254 : 255 - v;
        const bool white = s.job.lpbuf[y * 16 + x / 8] & (0x80 >> (x % 8));
        ASSERT_EQ(white, level >= t) << "x " << x << " y " << y << " level " << level;
      }
  }
}

TEST(Halftone, TileIsAnchoredAtTopLeftAndRowsPadToFourBytes) {
  // 40 pixels wide: 1-bit rows of 8 bytes, the padding bytes stay 0.
  Slot s;
  // Narrower than the tile, so the threshold row is cut short. The white page makes each of the 40
  // pixel bits 1, and any set bit after them would be padding.
  s.SetPage(std::vector<BYTE>(40 * 4, 255), 40, 4, 40);
  s.job.inheader.HWResolution[0] = 600;
  s.job.inheader.cupsInteger[11] = 2;
  ASSERT_TRUE(ApplyHalftone(&s.job));
  // 40 bits fill 5 bytes, rounded up to a multiple of four.
  EXPECT_EQ(s.job.linebyte, 8u);
  for (int y = 0; y < 4; ++y) {
    for (int b = 0; b < 5; ++b) EXPECT_EQ(s.job.lpbuf[y * 8 + b], 0xFF);
    for (int b = 5; b < 8; ++b) EXPECT_EQ(s.job.lpbuf[y * 8 + b], 0);
  }
}

TEST(Halftone, TonerSaveUsesDensityTwo) {
  auto ap = GrayPage(128), bp = GrayPage(128);
  Slot &a = *ap, &b = *bp;
  // Density 9 would darken the page strongly, so equal pages show that the flag overrides it.
  a.job.inheader.cupsInteger[11] = 9;
  a.job.inheader.cupsInteger[0] = 1;  // toner save
  b.job.inheader.cupsInteger[11] = 2;
  ASSERT_TRUE(ApplyHalftone(&a.job));
  ASSERT_TRUE(ApplyHalftone(&b.job));
  EXPECT_EQ(a.Page(), b.Page());
}

TEST(Halftone, FailuresLeaveThePage) {
  // This slot has had no page set, so the run must stop at the argument check.
  Slot empty;
  EXPECT_FALSE(ApplyHalftone(&empty.job));
  auto sp = GrayPage(100);
  Slot& s = *sp;
  const auto before = s.Page();
  // The flag is global and is read before each row, so this run stops at the first one. It must be
  // cleared again, or later runs would be cancelled too.
  gCancelJob = 1;
  EXPECT_FALSE(ApplyHalftone(&s.job));
  gCancelJob = 0;
  EXPECT_EQ(s.Page(), before);
  // The row length must still match the gray page, or the slot would be described wrongly.
  EXPECT_EQ(s.job.linebyte, 128u);
}

TEST(GrayToLineart, ThresholdIsStrict) {
  Slot s;
  // Values around the threshold: 79 and 80 stay 0, 81 becomes 1.
  std::vector<BYTE> page = {80, 81, 0, 255, 79, 80, 81, 200, 81, 81, 81, 81, 81, 81, 81, 81};
  s.SetPage(page, 8, 2, 8);
  // A copy, because the result overwrites the buffer passed in.
  std::vector<BYTE> buf = page;
  ASSERT_TRUE(GrayToLineart(&s.job, buf.data(), 80));
  EXPECT_EQ(buf[0], 0x53);  // 0101 0011
  // The second row follows at once: a row of 8 pixels takes one byte, without padding to four.
  EXPECT_EQ(buf[1], 0xFF);
}

}  // namespace
