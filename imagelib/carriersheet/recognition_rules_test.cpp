// Thresholds and skip rules of the recognisers, on crafted cell rows and
// generated samples.
#include <cstring>
#include <string>
#include <vector>

#include "PageGen.h"
#include "carriersheet/CDCSRecognition.h"
#include "core/PMAngle.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "testing/CarrierSheetSupport.h"

using namespace cdcstest;
using namespace cdcs;

namespace {

struct RuleSample {
  pagegen::Page lum, edge;
  int Truth(const char *key) const { return std::stoi(lum.truth.at(key)); }
};

RuleSample Make(std::map<std::string, std::string> keys) {
  RuleSample s;
  std::string err;
  EXPECT_TRUE(pagegen::Generate("carriersheet", pagegen::Args(keys), &s.lum, &err)) << err;
  keys["plane"] = "edge";
  EXPECT_TRUE(pagegen::Generate("carriersheet", pagegen::Args(keys), &s.edge, &err)) << err;
  return s;
}

void Load(RuleSample &s, int side) {
  cdcSelectCSInfo(1);
  CDCInfo *I = cdcGetCDCInfo();
  I->SampleWidth = s.lum.image.width, I->SampleHeight = s.lum.image.height, I->SampleResolution = 100;
  I->pSmpImageLum = s.lum.image.data.data(), I->nSmpStep = s.lum.image.width;
  I->pEdgeOrigin = s.edge.image.data.data(), I->nEdgeStep = s.edge.image.width;
  I->nBorderPos_T_X = s.Truth("border_t_x"), I->nBorderPos_T_Y = s.Truth("border_t_y");
  I->nBorderPos_L_X = s.Truth("border_l_x"), I->nBorderPos_R_X = s.Truth("border_r_x");
  CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
  bg->nDoGetBackground[side] = 1, bg->backgroundVal[side] = s.Truth("background");
}

// Outputs start at a marker, so a test sees which were written.
struct Out {
  int code = 77, invert = 77, black = 77, lx = 77, ly = 77, rx = 77, ry = 77;
  double ptn = 77;
  bool Untouched() const {
    return code == 77 && invert == 77 && black == 77 && lx == 77 && ly == 77 && rx == 77 && ry == 77 && ptn == 77;
  }
};

// The outputs through the recognisers' record and back, markers kept.
template <typename Call>
int Through(Out *o, Call call) {
  CDCSRecognised f{o->code, o->invert, o->lx, o->ly, o->rx, o->ry, o->ptn};
  const int r = call(&f);
  o->code = f.nIsCarrierSheet, o->invert = f.nIsCSInvert, o->lx = f.nCSLeftX, o->ly = f.nCSLeftY;
  o->rx = f.nCSRightX, o->ry = f.nCSRightY, o->ptn = f.dCSPtnHeight;
  return r;
}

int RunT12(int side, int duplex, int type, Out *o) {
  const CDCSRecognitionCall c{0, side, duplex, type};
  return Through(o, [&](CDCSRecognised *f) { return cdcsCSRecognition_T1T2(&c, f); });
}
int RunT34(int side, int duplex, int cap, Out *o) {
  return Through(o, [&](CDCSRecognised *f) { return cdcsCSRecognition_T3T4(side, duplex, cap, f); });
}
int RunT5(int side, int duplex, int cap, Out *o) {
  const CDCSRecognitionCall c{0, side, duplex, cap};
  return Through(o, [&](CDCSRecognised *f) { return cdcsCSRecognition_T5(&c, f); });
}
int RunT6(int side, int cap, double w, double h, Out *o) {
  const CDCSRecognitionCall c{0, side, 0, cap};
  return Through(o, [&](CDCSRecognised *f) { return cdcsCSRecognition_T6(&c, w, h, &o->black, f); });
}

}  // namespace

TEST(RecognitionRules, MarksAndTransitionsWindows) {
  struct Case {
    const Family *fam;
    int marks, transitions;
    bool pass;
  } cases[] = {
      {&kFamilyT1T2, 6, 0, true},  {&kFamilyT1T2, 27, 15, true}, {&kFamilyT1T2, 5, 0, false},
      {&kFamilyT1T2, 28, 0, false}, {&kFamilyT1T2, 10, 16, false}, {&kFamilyT5, 27, 15, true},
      {&kFamilyT5, 28, 3, false},  {&kFamilyT5, 10, 16, false},   {&kFamilyT6, 28, 12, true},
      {&kFamilyT6, 29, 0, false},  {&kFamilyT6, 10, 13, false},   {&kFamilyT6, 5, 0, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Plausible(*c.fam, LineCounts{c.marks, c.transitions}), c.pass)
        << c.fam->name << " marks " << c.marks << " transitions " << c.transitions;
}

// A crafted sample line: light cells at the given indexes on a dark row.
TEST(RecognitionRules, CellLineCountsMarksTransitionsAndLongRuns) {
  const int W = 400, H = 20;
  std::vector<uint8_t> lum(W * H, 40);
  std::vector<int> offsets(W, 0), cells(64, 0);
  Frame F;
  F.W = W, F.H = H, F.R = 100, F.s = 0, F.c = 1, F.t = 0, F.lum = lum.data(), F.lumStep = W, F.offset = offsets.data();
  const int64_t pitch = 51200;  // an eighth inch at 100 dpi, in 1/4096 pixel
  auto light = [&](int cell) {
    for (int y = 0; y < H; y++)
      for (int x = cell * 125 / 10; x < (cell + 1) * 125 / 10; x++) lum[y * W + x] = 230;
  };
  for (int c : {2, 5, 9}) light(c);
  for (int c = 12; c < 21; c++) light(c);  // a run of nine: one mark too many
  CellRow row{cells.data(), 31};
  LineCounts n;
  SampleLine(F, &row, pitch, 0.0, 1.0, 2, 68, false, &n);
  EXPECT_EQ(n.marks, 3 + 9 - 1);
  EXPECT_EQ(n.transitions, 4);
  EXPECT_EQ(row.Get(2), 1);
  EXPECT_EQ(row.Get(3), -1);
  EXPECT_EQ(row.Get(-1), 0);  // outside the sampled cells
  EXPECT_EQ(row.Get(31), 0);
}

// Cell rows that match the type-1 template with a chosen number of flipped
// gap-row cells give best scores just at and above the thresholds.
TEST(RecognitionRules, BestScoreThresholds) {
  struct Case {
    const Family *fam;
    int firstCell, flips;
    int best;
    bool found;
  } cases[] = {
      {&kFamilyT1T2, 0, 15, 101, false}, {&kFamilyT1T2, 0, 14, 103, true},
      {&kFamilyT1T2, 1, 15, 99, false},  {&kFamilyT1T2, 1, 14, 101, true},
  };
  for (const Case &c : cases) {
    const int E = 80, shift = 5;
    std::vector<int> r0(E + 96, 0), r1(E + 96, 0);
    for (int q = 0; q < 68; q++) {
      r0[shift + q] = c.fam->tpl[0][q] ? c.fam->tpl[0][q] : -1;
      r1[shift + q] = c.fam->tpl[1][q] ? c.fam->tpl[1][q] : -1;
    }
    // Flip -1 cells of the gap row far from the marks: each costs 2.
    for (int k = 0, q = 10; k < c.flips; q++)
      if (c.fam->tpl[1][q] == -1) r1[shift + q] = 1, k++;
    const CellRow rows[2] = {{r0.data(), E + 96}, {r1.data(), E + 96}};
    const Match m = MatchTemplate(*c.fam, rows, E, c.firstCell, true);
    EXPECT_EQ(m.best, c.best);
    EXPECT_EQ(m.shift, shift);
    EXPECT_EQ(m.inverted, 0);
    EXPECT_EQ(SheetFound(*c.fam, m.best, c.firstCell), c.found) << c.best;
  }
  EXPECT_FALSE(SheetFound(kFamilyT5, 100, 0));
  EXPECT_TRUE(SheetFound(kFamilyT5, 101, 0));
  EXPECT_FALSE(SheetFound(kFamilyT6, 34, 0));
  EXPECT_TRUE(SheetFound(kFamilyT6, 35, 0));
}

using RulesTest = LayerTest;

TEST_F(RulesTest, CropFailedSkipsEveryRecogniser) {
  RuleSample s = Make({{"type", "1"}});
  Load(s, 0);
  cdcGetCDCInfo()->nRestartPage[0] = 1;
  Out o[4];
  EXPECT_EQ(RunT12(0, 0, 1, &o[0]), 1);
  EXPECT_EQ(RunT34(0, 0, 5, &o[1]), 1);
  EXPECT_EQ(RunT5(0, 0, 0x11, &o[2]), 1);
  EXPECT_EQ(RunT6(0, 0x20, 3, 5, &o[3]), 1);
  for (const Out &x : o) EXPECT_TRUE(x.Untouched());
  EXPECT_EQ(cdcGetCDCInfo()->nBorderPos_T_Y, s.Truth("border_t_y"));
}

TEST_F(RulesTest, TypeWordsAndCapabilities) {
  RuleSample s = Make({{"type", "1"}});
  Load(s, 0);
  Out zero, four, t5a, t5b;
  EXPECT_EQ(RunT12(0, 0, 0, &zero), 1);
  EXPECT_EQ(zero.code, 1);  // type 0 is type 1
  EXPECT_EQ(RunT12(0, 0, 4, &four), 1);
  EXPECT_TRUE(four.Untouched());
  EXPECT_EQ(RunT5(0, 0, 0x01, &t5a), 1);
  EXPECT_EQ(RunT5(0, 0, 0x10, &t5b), 1);
  EXPECT_TRUE(t5a.Untouched());
  EXPECT_TRUE(t5b.Untouched());
  Out t34, t6;
  EXPECT_EQ(RunT34(0, 0, 0x04, &t34), 1);
  EXPECT_TRUE(t34.Untouched());
  EXPECT_EQ(RunT6(0, 0x1F, 3, 5, &t6), 1);
  EXPECT_TRUE(t6.Untouched());
}

// On the rear of a duplex sheet whose front was no sleeve nothing is written.
TEST_F(RulesTest, RearOfANonSleeveFront) {
  RuleSample s = Make({{"type", "1"}});
  Load(s, 1);
  Out a, b, c;
  a.code = b.code = c.code = 0;
  EXPECT_EQ(RunT12(1, 1, 1, &a), 1);
  EXPECT_EQ(RunT34(1, 1, 5, &b), 1);
  EXPECT_EQ(RunT5(1, 1, 0x11, &c), 1);
  for (Out *o : {&a, &b, &c}) {
    o->code = 77;
    EXPECT_TRUE(o->Untouched());
  }
  // The front found a sleeve: the rear is recognised.
  Out d;
  d.code = 1;
  EXPECT_EQ(RunT12(1, 1, 1, &d), 1);
  EXPECT_EQ(d.code, 1);
}

TEST_F(RulesTest, TypeSixSizeWindow) {
  RuleSample s = Make({{"type", "6"}});
  Load(s, 0);
  struct Case {
    double w, h;
    bool considered;
  } cases[] = {{3.712, 6.072, true}, {3.713, 5.0, false}, {3.0, 6.073, false}, {0, 5, false}, {3, 0, false}};
  for (const Case &c : cases) {
    Out o;
    EXPECT_EQ(RunT6(0, 0x20, c.w, c.h, &o), 1);
    if (c.considered) {
      EXPECT_EQ(o.code, 32) << c.w << " x " << c.h;
    } else {
      EXPECT_TRUE(o.Untouched()) << c.w << " x " << c.h;
    }
  }
}

// A gap level of 96 reads the pattern inverted with threshold 283 - 96 = 187:
// dark marks of 67 (188 inverted) count, marks of 68 (187) do not; at 95 the
// band is dark and its dark marks are no marks.
TEST_F(RulesTest, LightBandThreshold) {
  struct Case {
    int band, mark, code, black;
  } cases[] = {{96, 67, 32, 1}, {96, 68, 0, 0}, {95, 20, 0, 0}};
  for (const Case &c : cases) {
    ResetLayer();
    RuleSample s = Make({{"type", "6"}, {"light", "1"}, {"band", std::to_string(c.band)}, {"mark", std::to_string(c.mark)}});
    Load(s, 0);
    Out o;
    EXPECT_EQ(RunT6(0, 0x20, 3.5, 2.4, &o), 1);
    EXPECT_EQ(o.code, c.code) << c.band << "/" << c.mark;
    EXPECT_EQ(o.black, c.black) << c.band << "/" << c.mark;
    if (c.code) {
      EXPECT_EQ(o.invert, 0);
    }
  }
}

// Types 3 and 4 need a sample wider than six inches across the skew: at
// exactly 600 columns the projection is never built.
TEST_F(RulesTest, BarSampleWidthLimit) {
  const uint32_t word = 0x20000000u;  // memory accounting only
  for (int W : {600, 601}) {
    ResetLayer();
    RuleSample s = Make({{"type", "0"}, {"width", std::to_string(W)}});
    Load(s, 0);
    SetDebugState(word, nullptr);
    MemoryUsage_Reset();
    Out o;
    EXPECT_EQ(RunT34(0, 0, 8, &o), 1);
    const uint32_t peak = MemoryUsage_Max();
    SetDebugState(0, nullptr);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.invert, 0);
    EXPECT_EQ(o.ptn, 0.475);
    // The offsets alone, or the offsets and the projection of W + 16 columns.
    if (W == 600) {
      EXPECT_LT(peak, 600u * 4 + 616u * 4);
    } else {
      EXPECT_GE(peak, 601u * 4 + 617u * 4);
    }
  }
}

// A skew so steep that the cell rows would not fit the allocator: -9, every
// output but the band height cleared, also after the second pass.
TEST_F(RulesTest, WorkingMemoryTooLargeGivesMinusNine) {
  RuleSample s = Make({{"type", "1"}});
  Load(s, 0);
  cdcGetCDCInfo()->dAngleLast[0] = 1.5707963267948966 / kTruncatedRadiansPerDegree;
  Out a, b;
  EXPECT_EQ(RunT12(0, 0, 1, &a), -9);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.lx, 0);
  EXPECT_EQ(a.ptn, 77);
  EXPECT_EQ(RunT6(0, 0x20, 3, 5, &b), -9);
  EXPECT_EQ(b.black, 0);
  EXPECT_EQ(b.ptn, 77);
}

// On a black bed a band as dark as the bed (20) moves down once by the
// difference between the measured and the nominal band height: a top reported
// 0.3 inch too high still finds the marks. A band of 30 is no retry, and with
// no edge at the sheet's top the second pass finds nothing either.
TEST_F(RulesTest, BlackBedRetryMovesTheBand) {
  for (int band : {20, 30}) {
    ResetLayer();
    RuleSample s = Make({{"type", "1"}, {"bed", "black"}, {"band", std::to_string(band)}});
    Load(s, 0);
    cdcGetCDCInfo()->nBorderPos_T_Y -= 30;
    Out o;
    EXPECT_EQ(RunT12(0, 0, 1, &o), 1);
    if (band == 20) {
      EXPECT_EQ(o.code, 1);
      EXPECT_NEAR(o.ptn, 0.835, 0.001);
      EXPECT_NEAR(cdcGetCDCInfo()->nBorderPos_T_Y, s.Truth("top_y"), 2);
    } else {
      EXPECT_EQ(o.code, 0);
    }
  }
}

// Types 3 and 4 at a skew near a quarter turn: no sheet, at once.
TEST_F(RulesTest, BarRecogniserAtASteepSkew) {
  RuleSample s = Make({{"type", "3"}});
  Load(s, 0);
  cdcGetCDCInfo()->dAngleLast[0] = 1.5707963267948966 / kTruncatedRadiansPerDegree;
  Out o;
  EXPECT_EQ(RunT34(0, 0, 5, &o), 1);
  EXPECT_EQ(o.code, 0);
}

// The band-and-cells recognisers at a skew near a quarter turn, either side of
// it: no sheet, at once (the band window would span millions of rows).
TEST_F(RulesTest, CellRecognisersAtASteepSkew) {
  for (double angle : {89.9, 90.1}) {
    ResetLayer();
    RuleSample s = Make({{"type", "1"}});
    Load(s, 0);
    cdcGetCDCInfo()->dAngleLast[0] = angle;
    Out a, b, c;
    EXPECT_EQ(RunT12(0, 0, 1, &a), 1);
    EXPECT_EQ(a.code, 0) << angle;
    EXPECT_EQ(RunT5(0, 0, 0x11, &b), 1);
    EXPECT_EQ(b.code, 0) << angle;
    EXPECT_EQ(RunT6(0, 0x20, 3, 5, &c), 1);
    EXPECT_EQ(c.code, 0) << angle;
  }
}

// A sample so wide that the offset table's size does not fit 32 bits: -9
// before anything is allocated or read.
TEST_F(RulesTest, BarRecogniserSampleBeyondTheAllocator) {
  uint8_t pixel[4] = {};
  cdcSelectCSInfo(1);
  CDCInfo *I = cdcGetCDCInfo();
  I->SampleWidth = 0x40000001, I->SampleHeight = 1, I->SampleResolution = 100;
  I->pSmpImageLum = pixel, I->nSmpStep = I->SampleWidth;
  I->pEdgeOrigin = pixel, I->nEdgeStep = I->SampleWidth;
  Out o;
  EXPECT_EQ(RunT34(0, 0, 5, &o), -9);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.ptn, 77);
}

// At a quarter turn the top's row at the reference column lies far outside
// the sample, on either side of it; the recognisers still answer no sheet.
TEST_F(RulesTest, TopAtAQuarterTurnStaysInRange) {
  for (double sign : {1.0, -1.0})
    for (int dx : {-10, 10})
      for (int topY : {-5, 5}) {
        ResetLayer();
        RuleSample s = Make({{"type", "3"}});
        Load(s, 0);
        CDCInfo *I = cdcGetCDCInfo();
        I->dAngleLast[0] = sign * 1.5707963267948966 / kTruncatedRadiansPerDegree;
        I->nBorderPos_L_X = I->nBorderPos_R_X = 400;  // reference column 200
        I->nBorderPos_T_X = 200 + dx, I->nBorderPos_T_Y = topY;
        Out o;
        EXPECT_EQ(RunT34(0, 0, 5, &o), 1);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(I->nBorderPos_T_Y, topY);
      }
}
