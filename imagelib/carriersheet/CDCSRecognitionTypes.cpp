// The recognisers of sleeve types 1 and 2, 5 and 6: their templates, skip
// rules and second passes.
#include <initializer_list>

#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSRecognition.h"

namespace cdcs {
namespace {

// Holds the templates and limits of three pattern families and the entry points that run them. An
// entry point first applies its skip rules, which leave pFound untouched, then lets CellPass write
// straight into pFound through a record of pointers. If pass 0 does not satisfy it, it calls
// itself with a copy of the call set to pass 1, and what that pass writes replaces the first
// answers. On the rear of a duplex scan, types 1, 2 and 5 read an earlier result from pFound
// before overwriting it, so the front has to be done first.
struct Tpl {
  int8_t v[68];  // a cell's weight in the score: 1, 0 or -1
};

// The zeros are applied last and win over a cell listed in both. Cells from n on stay 0, and a
// listed cell must be below 68, as nothing checks it.
Tpl Make(int n, std::initializer_list<int> ones, std::initializer_list<int> zeros) {
  Tpl t{};
  for (int i = 0; i < n; i++) t.v[i] = -1;
  for (int i : ones) t.v[i] = 1;
  for (int i : zeros) t.v[i] = 0;
  return t;
}

// These two templates have 66 and 65 cells that are not 0, so a perfect read scores 131, or 129
// when type 2 leaves out cell 0.
const Tpl kT12Bar = Make(68, {6, 29, 52, 63, 64, 65, 66, 67}, {61, 62});
const Tpl kT12Gap = Make(68, {61}, {60, 62, 63});
// A key gives cell, weight and line. The weights add up to 13, the highest K this family can
// reach.
const Key kT12Keys[] = {{6, 2, 0}, {29, 2, 0}, {52, 2, 0}, {63, 2, 0}, {64, 2, 0}, {65, 1, 0}, {66, 1, 0}, {67, 1, 0}};

const Tpl kT5First = Make(68, {6, 28, 50}, {0, 2, 10, 15, 65, 67});
const Tpl kT5Second = Make(68, {13, 14, 17, 18, 19}, {0, 6, 12, 16, 61, 67});
// The last four keys lie on the second line. The weights add up to 11 and kA is 9, so a shift can
// lose just one point.
const Key kT5Keys[] = {{6, 2, 0}, {28, 2, 0}, {50, 2, 0}, {14, 2, 1}, {17, 1, 1}, {18, 1, 1}, {19, 1, 1}};

const Tpl kT6First = Make(24, {5, 16, 17, 18, 20, 21, 22}, {15, 19, 23});
const Tpl kT6Second = Make(24, {16, 17, 18, 19, 20, 21, 22}, {15, 23});
// The weights add up to 8 and kA is 7, so a shift counts only when every key earns its full
// weight.
const Key kT6Keys[] = {{5, 2, 0}, {17, 2, 0}, {20, 1, 0}, {21, 1, 0}, {22, 2, 0}};

bool CropFailed(int side) { return cdcGetCDCInfo()->nRestartPage[side ? 1 : 0] != 0; }

}  // namespace

// The record points at the tables above and does not copy them; nKeys must match the length of the
// key table, since ScoreShift trusts it.
const Family kFamilyT1T2 = {.name = "cdcsCSRecognition_T1T2",
                            .cells = 68,
                            .tpl = {kT12Bar.v, kT12Gap.v},
                            .keys = kT12Keys,
                            .nKeys = 8,
                            .rowExtra = 96,
                            .edgeInches = 2.0,
                            .gapDepth = 0.61,
                            .thrAdd = 28,
                            .thrMax = 180,
                            .blackSheet = false,
                            .depth = {0.345, 0.69},
                            .neighbours = false,
                            .marksMax = 27,
                            .transMax = 15,
                            .kA = 7,
                            .kB = 9,
                            .slack = 6,
                            .foundAbove = 101,
                            .forwardIsInvert = false,
                            .rightAdd = 0.093,
                            .snap = true};
// A forward match is reported as inverted here, and without the snap the ends stay where the
// matched shift puts them.
const Family kFamilyT5 = {.name = "cdcsCSRecognition_T5",
                          .cells = 68,
                          .tpl = {kT5First.v, kT5Second.v},
                          .keys = kT5Keys,
                          .nKeys = 7,
                          .rowExtra = 96,
                          .edgeInches = 2.0,
                          .gapDepth = 0.392,
                          .thrAdd = 24,
                          .thrMax = 180,
                          .blackSheet = false,
                          .depth = {0.236, 0.472},
                          .neighbours = true,
                          .marksMax = 27,
                          .transMax = 15,
                          .kA = 9,
                          .kB = 11,
                          .slack = 6,
                          .foundAbove = 100,
                          .forwardIsInvert = true,
                          .rightAdd = 0.093,
                          .snap = false};
// With this thrMax the gap level never ends the pass. It is the one family that accepts a black
// sheet, where the mirrored match is not tried. At shift 0 without skew the right end lies at 24 *
// 0.125 - 0.087 = 2.913 inches before the snap.
const Family kFamilyT6 = {.name = "cdcsCSRecognition_T6",
                          .cells = 24,
                          .tpl = {kT6First.v, kT6Second.v},
                          .keys = kT6Keys,
                          .nKeys = 5,
                          .rowExtra = 52,
                          .edgeInches = 1.4565,
                          .gapDepth = 0.471,
                          .thrAdd = 28,
                          .thrMax = INT32_MAX,
                          .blackSheet = true,
                          .depth = {0.335, 0.551},
                          .neighbours = false,
                          .marksMax = 28,
                          .transMax = 12,
                          .kA = 7,
                          .kB = 9,
                          .slack = 1,
                          .foundAbove = 34,
                          .forwardIsInvert = false,
                          .rightAdd = -0.087,
                          .snap = true};

}  // namespace cdcs

using namespace cdcs;

namespace {

// Type 6 looks only at a document smaller than this.
constexpr double kCardMaxWidth = 3.713, kCardMaxHeight = 6.073;  // inches

// The pointers lead into f, so f must outlive the pass. A null pCheckIsBlackSheet means that the
// black-sheet answer is neither written nor logged.
Outputs OutputsOf(CDCSRecognised *f, int *pCheckIsBlackSheet) {
  return {.pIsCarrierSheet = &f->nIsCarrierSheet,
          .pIsCSInvert = &f->nIsCSInvert,
          .pCheckIsBlackSheet = pCheckIsBlackSheet,
          .pCSLeftX = &f->nCSLeftX,
          .pCSLeftY = &f->nCSLeftY,
          .pCSRightX = &f->nCSRightX,
          .pCSRightY = &f->nCSRightY,
          .pCSPtnHeight = &f->dCSPtnHeight};
}

// Takes the call by value, so the caller's record keeps its pass. Pass 1 also stops the recursion,
// as a further pass is started from pass 0 alone.
CDCSRecognitionCall SecondPass(CDCSRecognitionCall call) {
  call.nPass = 1;
  return call;
}

}  // namespace

extern "C" {

int cdcsCSRecognition_T1T2(const CDCSRecognitionCall *pCall, CDCSRecognised *pFound) {
  const int nSide = pCall->nSide, nType = pCall->nCapability;
  CDCSLOG(CDCS_LOG_ENTRY, "In");
  if (CropFailed(nSide)) return CDCS_OK;
  // Capability 0 means no restriction and runs as type 1; otherwise one of the two low bits is
  // needed: 0x20 is skipped, 0x21 runs.
  if (nType != 0 && (nType & 3) == 0) {
    CDCSLOG(CDCS_LOG_STEP, "Skip the recognition of Type 1 & 2 of Carrier sheet.");
    return CDCS_OK;
  }
  if (nSide && pCall->nIsDuplex && pFound->nIsCarrierSheet == 0) return CDCS_OK;
  // Type 2 leaves cell 0 out and lies 0.197 inch further left.
  const bool type2 = nType != 0 && (nType & 1) == 0;
  const Outputs o = OutputsOf(pFound, nullptr);
  PassResult r;
  int result = CellPass(kFamilyT1T2, pCall->nPass, nSide, type2 ? 2 : 1, type2 ? 1 : 0, type2 ? -0.197 : 0, o, &r);
  CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", result);
  const bool rearDuplex = nSide && pCall->nIsDuplex;
  // On the rear of a duplex scan a code found without a band edge is not enough: pass 1 runs as
  // well and its answers count.
  if (pCall->nPass == 0 && (r.code == 0 || (rearDuplex && !r.bandFound))) {
    const CDCSRecognitionCall second = SecondPass(*pCall);
    result = cdcsCSRecognition_T1T2(&second, pFound);
  }
  return result;
}

int cdcsCSRecognition_T5(const CDCSRecognitionCall *pCall, CDCSRecognised *pFound) {
  const int nSide = pCall->nSide;
  CDCSLOG(CDCS_LOG_ENTRY, "In");
  if (CropFailed(nSide)) return CDCS_OK;
  // Both bits are needed, so 0x10 alone is skipped, and so is 0, unlike for types 1 and 2.
  if ((pCall->nCapability & 0x11) != 0x11) {
    CDCSLOG(CDCS_LOG_STEP, "Skip the recognition of Type 5 of Carrier sheet.");
    return CDCS_OK;
  }
  if (nSide && pCall->nIsDuplex && pFound->nIsCarrierSheet == 0) return CDCS_OK;
  const Outputs o = OutputsOf(pFound, nullptr);
  PassResult r;
  int result = CellPass(kFamilyT5, pCall->nPass, nSide, 17, 0, 0, o, &r);
  CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", result);
  const bool rearDuplex = nSide && pCall->nIsDuplex;
  if (pCall->nPass == 0 && (r.code == 0 || (rearDuplex && !r.bandFound))) {
    const CDCSRecognitionCall second = SecondPass(*pCall);
    result = cdcsCSRecognition_T5(&second, pFound);
  }
  return result;
}

int cdcsCSRecognition_T6(const CDCSRecognitionCall *pCall, double dDocWidth, double dDocHeight, int *pCheckIsBlackSheet,
                         CDCSRecognised *pFound) {
  const int nSide = pCall->nSide;
  CDCSLOG(CDCS_LOG_ENTRY, "In");
  if (!(pCall->nCapability & 0x20)) {
    CDCSLOG(CDCS_LOG_STEP, "Skip the recognition of Type 6 of Carrier sheet.");
    return CDCS_OK;
  }
  if (CropFailed(nSide)) return CDCS_OK;
  // Written as one positive test, so that a zero, negative or NaN size also ends here with pFound
  // unchanged.
  if (!(dDocWidth > 0 && dDocWidth < kCardMaxWidth && dDocHeight > 0 && dDocHeight < kCardMaxHeight)) return CDCS_OK;
  // The front's result is not consulted.
  const Outputs o = OutputsOf(pFound, pCheckIsBlackSheet);
  PassResult r;
  int result = CellPass(kFamilyT6, pCall->nPass, nSide, 32, 0, 0, o, &r);
  CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", result);
  // Stricter than the other types: a missing band edge calls for pass 1 on either side, even when
  // a code was found.
  if (pCall->nPass == 0 && (r.code == 0 || !r.bandFound)) {
    const CDCSRecognitionCall second = SecondPass(*pCall);
    result = cdcsCSRecognition_T6(&second, dDocWidth, dDocHeight, pCheckIsBlackSheet, pFound);
  }
  return result;
}

}  // extern "C"
