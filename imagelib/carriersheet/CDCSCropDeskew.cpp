// Crop and deskew inside a carrier sheet: the document's own borders below the
// sleeve's band, the minimum sizes, the extra crop and the conversion to image
// pixels. Works on the engine's carrier-sheet set, selected by the caller.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "carriersheet/CDCSCrop.h"
#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSModule.h"
#include "cdc/CDCCarrierSheet.h"
#include "core/PMAngle.h"
#include "core/PMDebugImage.h"

namespace {

inline int Tr(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int(v);
}
inline int Rd(double v) { return cdcsRound(v); }

// Row offset of column x from a point at column x0 on a line of fixed slope T.
inline int SkewRow(int64_t dx, int64_t T) { return int((dx * T + 2048) >> 12); }

struct Point {
  int x;  // column, sample pixels
  int y;  // row, sample pixels
};

// The four border points and the bottom shift, kept to fall back on.
struct Borders {
  Point top, left, right, bottom;  // border points, sample pixels
  double bottomShift;              // inches the bottom was moved
};

Borders Keep(const CDCInfo &I) {
  return {.top = {.x = I.nBorderPos_T_X, .y = I.nBorderPos_T_Y},
          .left = {.x = I.nBorderPos_L_X, .y = I.nBorderPos_L_Y},
          .right = {.x = I.nBorderPos_R_X, .y = I.nBorderPos_R_Y},
          .bottom = {.x = I.nBorderPos_B_X, .y = I.nBorderPos_B_Y},
          .bottomShift = I.dBottomShift};
}
void Restore(CDCInfo &I, const Borders &b) {
  I.nBorderPos_T_X = b.top.x, I.nBorderPos_L_X = b.left.x, I.nBorderPos_R_X = b.right.x, I.nBorderPos_B_X = b.bottom.x;
  I.nBorderPos_T_Y = b.top.y, I.nBorderPos_L_Y = b.left.y, I.nBorderPos_R_Y = b.right.y, I.nBorderPos_B_Y = b.bottom.y;
  I.dBottomShift = b.bottomShift;
}

// A border point of the engine record, changed in place.
struct PointRef {
  int &x;  // column, sample pixels
  int &y;  // row, sample pixels
};
struct BorderRefs {
  PointRef top, left, right, bottom;  // the four border points
};
BorderRefs BorderPointsOf(CDCInfo &I) {
  return {.top = {.x = I.nBorderPos_T_X, .y = I.nBorderPos_T_Y},
          .left = {.x = I.nBorderPos_L_X, .y = I.nBorderPos_L_Y},
          .right = {.x = I.nBorderPos_R_X, .y = I.nBorderPos_R_Y},
          .bottom = {.x = I.nBorderPos_B_X, .y = I.nBorderPos_B_Y}};
}

void LogBorders(const CDCInfo &I) {
  CDCSLOG(CDCS_LOG_VALUE, "Out: Cropping-Info->nBorderPos_T_X=%d", I.nBorderPos_T_X);
  CDCSLOG(CDCS_LOG_VALUE, "Out: Cropping-Info->nBorderPos_T_Y=%d", I.nBorderPos_T_Y);
  CDCSLOG(CDCS_LOG_VALUE, "Out: Cropping-Info->nBorderPos_L_X=%d", I.nBorderPos_L_X);
  CDCSLOG(CDCS_LOG_VALUE, "Out: Cropping-Info->nBorderPos_L_Y=%d", I.nBorderPos_L_Y);
  CDCSLOG(CDCS_LOG_VALUE, "Out: Cropping-Info->nBorderPos_R_X=%d", I.nBorderPos_R_X);
  CDCSLOG(CDCS_LOG_VALUE, "Out: Cropping-Info->nBorderPos_R_Y=%d", I.nBorderPos_R_Y);
  CDCSLOG(CDCS_LOG_VALUE, "Out: Cropping-Info->nBorderPos_B_X=%d", I.nBorderPos_B_X);
  CDCSLOG(CDCS_LOG_VALUE, "Out: Cropping-Info->nBorderPos_B_Y=%d", I.nBorderPos_B_Y);
}

double Dist(int x0, int y0, int x1, int y1) { return std::hypot(double(x1) - x0, double(y1) - y0); }

// Mean luminance of the box rows [y0, y0 + rows) x columns [x0, x0 + w),
// cut at the image; the pixel sum and count are added.
void BoxSum(const CDCInfo &I, int x0, int w, int y0, int rows, int64_t *sum, int64_t *n) {
  const int W = I.SampleWidth, H = I.SampleHeight;
  for (int y = std::max(0, y0); y < std::min(H, y0 + rows); y++) {
    const uint8_t *row = I.pSmpImageLum + size_t(y) * size_t(I.nSmpStep);
    for (int x = std::max(0, x0); x < std::min(W, x0 + w); x++) *sum += row[x], ++*n;
  }
}

// The state of one crop inside the sleeve, step to step.
// The page's skew; sine, cosine and tangent are of the turn back (-deg).
struct Skew {
  double deg = 0;  // skew, degrees
  double sin = 0;  // sine of -deg
  double cos = 1;  // cosine of -deg
  double tan = 0;  // tangent of -deg
};

struct SheetCrop {
  // The sample image the crop runs on.
  struct Sample {
    int dpi = 1;     // sample resolution
    int width = 0;   // pixels
    int height = 0;  // rows
  };
  // This side's values of the engine's background record, under this layer's names.
  struct Backing {
    bool measured = false;   // flag: the backing level was measured
    int level = 0;           // the backing's level, 0-255
    int sideDiff = 0;        // level step off the backing that marks the document
    int skipSides = 0;       // flag: no measurement beside the document
    int skipWithBottom = 0;  // flag: with skipSides, the bottom is still cropped
    int edgeMode = 0;        // the black-background edge rule's side mode
  };
  // Lengths the steps are held to.
  struct Reach {
    int minShadow = 0;        // the least shadow a dark bed shows, sample pixels
    int skewSearch = 0;       // the skew search's length, sample pixels
    double longestSheet = 0;  // the longest document the sleeve holds, inches
  };
  // Which edges are searched.
  struct Sides {
    int blackEdge = 0;  // flag: black-background edges instead of the plain edge map
    int top = 0;        // flag: the top is searched
    int left = 1;       // flag: the left side is searched
    int right = 1;      // flag: the right side is searched
    int bottom = 1;     // flag: the bottom is searched (else held to the assumed length)
  };
  // Working copies, released at the end of the call.
  struct Buffers {
    uint8_t *edgeBackup = nullptr;  // the engine's edge map, put back at the end
    int *compBorder = nullptr;      // compensated borders: top, left, right, bottom
    size_t edgeBytes = 0;           // size of edgeBackup, bytes
    uint64_t compBytes = 0;         // size of compBorder, bytes
  };
  // The sheet's level beside the document.
  struct Beside {
    int level = -1;    // measured level 0-255, -1: none
    int lumCheck = 0;  // flag: sides near that level get checked
  };
  // Edge-map bits the searches look for.
  struct EdgeBits {
    uint8_t topBottom = 0;  // of the top and bottom
    uint8_t sides = 0;      // of the left and right
  };
  // The sleeve's band and the side points against it.
  struct Band {
    int leftEndX = 0, leftEndY = 0;    // the band's left end, sample pixels
    int rightEndX = 0, rightEndY = 0;  // the band's right end, sample pixels
    bool leftTrusted = true;           // flag: the left point lay inside the band's reach
    bool rightTrusted = true;          // flag: the right point lay inside the band's reach
  };
  // What the side search started from and found.
  struct Found {
    int leftBefore = 0, rightBefore = 0;  // the side columns before the side search, sample pixels
    int shadow[4] = {0, 0, 0, 0};         // shadows: top, left, right, bottom, sample pixels
  };

  const CDCSCropRequest &req;   // the caller's request
  CDCInfo &I;                   // the engine's record of the strip
  const CDCBackgroundInfo &bg;  // the engine's record of the backing
  int side;                     // 0 front, 1 rear
  double *pExtraLength;         // inches of document below the sleeve's reach, or null
  Sample sample{};              // the sample image's size and resolution
  Backing backing{};            // the backing as the engine measured it
  Reach reach{};                // lengths the steps are held to
  Borders kept{};               // the border points on entry, to fall back on
  Sides crop{};                 // which edges are searched
  Skew skew{};                  // the page skew the searches follow
  int result = CDCS_OK;         // the call's result code
  bool measured = false;  // the shadows and final size were applied
  Buffers work{};         // working copies of this call
  Beside beside{};        // the sheet's level beside the document
  EdgeBits edgeBits{};    // edge-map bits the searches look for
  Band band{};            // the sleeve's band and the side points against it
  Found found{};          // what the side search started from and found

  void SetAngle(double deg) {
    skew.deg = deg;
    skew.sin = std::sin(-deg * kTruncatedRadiansPerDegree), skew.cos = std::cos(-deg * kTruncatedRadiansPerDegree),
    skew.tan = skew.sin / skew.cos;
  }
  void Fail(int code) {
    I.nRestartPage[side] = 1;
    result = code;
  }
};

// Long documents get a longer skew search.
constexpr double kLongDocument = 6.0;  // inches
constexpr float kLongSkewSearch = 1.44f, kShortSkewSearch = 0.96f;  // inches of straight edge the skew vote takes
// The sleeve of type 32 holds a card; the others a page.
constexpr double kCardSleeveMaxLength = 4.07, kPageSleeveMaxLength = 12.59;  // inches

void SetUpSheetCrop(SheetCrop *run) {
  const CDCInfo &I = run->I;
  const CDCBackgroundInfo &bg = run->bg;
  const int side = run->side;
  run->sample = {.dpi = std::max(1, I.SampleResolution), .width = I.SampleWidth, .height = I.SampleHeight};
  run->backing = {.measured = bg.nDoGetBackground[side] != 0,
                  .level = bg.backgroundVal[side],
                  .sideDiff = bg.backgroundLumDiff[side],
                  .skipSides = bg.nDoDetectSideDiff[side],
                  .skipWithBottom = bg.nDoDetectSide[side],
                  .edgeMode = bg.nDoDetectSideDiff[side]};
  const double docLen = double(I.nDocPos_Bottom - I.nDocPos_Top) / run->sample.dpi;
  const bool veryDarkBacking = run->backing.measured && run->backing.level <= cdccrop::kVeryDarkBackingMax;
  run->reach = {.minShadow = veryDarkBacking ? Rd(cdccrop::kMinKeptShadowIn * run->sample.dpi) : 0,
                .skewSearch = Tr(run->sample.dpi *
                                 (docLen >= kLongDocument ? double(kLongSkewSearch) : double(kShortSkewSearch))),
                .longestSheet = run->req.nCSType == 32 ? kCardSleeveMaxLength : kPageSleeveMaxLength};
}

// Which edges to look for: a black sheet or a document not at the top needs
// its top searched.
void ChooseCropSides(SheetCrop *run) {
  const CDCSCropRequest &q = run->req;
  if (q.nCSType == 32 && !(q.nIsBlackSheet && q.nIsNotTopAlignedDoc)) {
    run->crop.blackEdge = 0;
    run->crop.top = q.nIsNotTopAlignedDoc ? 1 : 0;
  } else {
    run->crop.blackEdge = q.nIsBlackSheet ? 1 : 0;
    run->crop.top = (q.nIsNotTopAlignedDoc || q.nIsBlackSheet) ? 1 : 0;
  }
}

// False when there is nothing to crop inside (merge without a sheet, a rear
// side that takes the front's crop, a black sheet on a black bed).
bool ClaimSheetCrop(SheetCrop *run) {
  const CDCSCropRequest &q = run->req;
  CDCInfo &I = run->I;
  if (q.nCSType) {
    I.nBorderPos_L_X = I.nSideCropPos_L_X;
    I.nBorderPos_R_X = I.nSideCropPos_R_X;
  } else if (q.nIsMergeMode) {
    return false;
  }
  if (q.nIsRearSide && I.DoCropReferFront && I.nCSTerminateState == 0) {
    if (run->pExtraLength) *run->pExtraLength = cdcsState().info.dFrontExtraLength;
    I.nRestartPage[1] = I.nRestartPage[0];
    return false;
  }
  if (q.nIsBlackSheet && !(q.nCSType & 0x20) && run->backing.measured && run->backing.level <= 24) return false;
  return true;
}

// Keeps the engine's edge map to put back at the end and keeps only its
// direction bits; a zeroed buffer for the compensated borders.
bool BackUpEdges(SheetCrop *run) {
  CDCInfo &I = run->I;
  if (!I.pEdge || !I.pEdgeOrigin) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! - No CDCInfo.pEdge.");
    run->Fail(CDCS_ERR_SEQUENCE);
    return false;
  }
  run->work.edgeBytes = size_t(std::max(0, I.nEdgeSize));
  run->work.edgeBackup =
      run->work.edgeBytes ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(run->work.edgeBytes))) : nullptr;
  if (!run->work.edgeBackup) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(run->work.edgeBytes));
    run->Fail(CDCS_ERR_MEMORY);
    return false;
  }
  std::memcpy(run->work.edgeBackup, I.pEdge, run->work.edgeBytes);
  for (int y = 0; y < run->sample.height; y++) {
    uint8_t *row = I.pEdgeOrigin + size_t(y) * size_t(I.nEdgeStep);
    for (int x = 0; x < run->sample.width; x++) row[x] &= 0xF0;
  }
  run->work.compBytes = (uint64_t(std::max(0, run->sample.width)) + uint64_t(std::max(0, run->sample.height))) * 8;
  run->work.compBorder = run->work.compBytes <= 0xFFFFFFFFull && run->work.compBytes
                             ? static_cast<int *>(cdcAllocateRetry(nullptr, uint32_t(run->work.compBytes)))
                             : nullptr;
  if (!run->work.compBorder) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(run->work.compBytes));
    run->Fail(CDCS_ERR_MEMORY);
    return false;
  }
  run->edgeBits.topBottom = run->req.nHasIRImage ? 0xE0 : 0x40,
  run->edgeBits.sides = run->req.nHasIRImage ? 0xF0 : 0x50;
  return true;
}

// The sheet's level beside the document, from boxes above and below the
// bottom in the middle, and whether sides near that level get checked.
void MeasureBesideDocument(SheetCrop *run) {
  CDCInfo &I = run->I;
  const int R = run->sample.dpi;
  const int bw = Rd(0.1 * R), u2 = Rd(0.2 * R), u5 = Rd(0.05 * R), u8 = Rd(0.08 * R), u02 = Rd(0.02 * R);
  if (run->sample.width > 2 * bw + 2 * u2 && I.pSmpImageLum) {
    const int midX = run->sample.width / 2;
    const int yM = I.nBorderPos_B_Y + Rd((double(midX) - I.nBorderPos_B_X) * run->skew.tan);
    const int lx0 = midX - u2 - bw, rx0 = midX + u2;
    int64_t sum1 = 0, n1 = 0, sum2 = 0, n2 = 0;
    bool second = false;
    if (run->crop.bottom) {
      const int y1 = yM - u5 - u8;
      BoxSum(I, lx0, bw, y1, u5, &sum1, &n1);
      BoxSum(I, rx0, bw, y1, u5, &sum1, &n1);
      const int y2 = yM + u8;
      if (y2 + u5 <= run->sample.height) {
        BoxSum(I, lx0, bw, y2, u5, &sum2, &n2), BoxSum(I, rx0, bw, y2, u5, &sum2, &n2);
        second = n2 > 0;
      } else if (run->sample.height - yM > u02) {
        BoxSum(I, lx0, bw, run->sample.height - u02, u02, &sum2, &n2),
            BoxSum(I, rx0, bw, run->sample.height - u02, u02, &sum2, &n2);
        second = n2 > 0;
      }
    } else {
      BoxSum(I, lx0, bw, yM + u8, u5, &sum1, &n1);
      BoxSum(I, rx0, bw, yM + u8, u5, &sum1, &n1);
    }
    if (n1) {
      run->beside.level = Rd(double(sum1) / double(n1));
      if (second && (run->beside.level > 192 ||
                     (run->backing.measured && run->beside.level >= run->backing.level + run->backing.sideDiff)))
        run->beside.level = Rd(double(sum2) / double(n2));
    }
  }
  if (run->beside.level >= 0) {
    if (run->backing.measured) {
      run->beside.lumCheck = std::abs(run->backing.level - run->beside.level) < 64 ? 1 : run->req.nIsBlackSheet ? 1 : 0;
    } else {
      run->beside.lumCheck = 1;
    }
  } else if (!run->backing.measured) {
    run->beside.lumCheck = 1;
  }
  if (run->band.leftTrusted || run->band.rightTrusted) {
    int cl = run->band.leftTrusted ? run->crop.left : 1, cr = run->band.rightTrusted ? run->crop.right : 1;
    cdcsCheckCSBackground(&I, run->beside.lumCheck, run->beside.level < 0 ? 0 : run->beside.level,
                          run->backing.sideDiff + 20, run->band.leftTrusted ? &cl : nullptr,
                          run->band.rightTrusted ? &cr : nullptr, nullptr, nullptr, Rd(0.06 * R), Rd(0.05 * R));
    run->crop.left = cl, run->crop.right = cr;
  }
  CDCSLOG(CDCS_LOG_VALUE, "Out: nDoCropLeft=%d", run->crop.left);
  CDCSLOG(CDCS_LOG_VALUE, "Out: nDoCropRight=%d", run->crop.right);
}

// The assumed document length below the band: an A5 page, or the longest
// the sleeve holds.
int AssumedLength(const SheetCrop &run) {
  const CDCInfo &I = run.I;
  const int R = run.sample.dpi;
  const Skew &k = run.skew;
  const auto rowAt = [&](int l) {
    return I.nBorderPos_T_Y + Rd(k.cos * l) + Rd((double(I.nBorderPos_B_X) + Rd(l * k.sin) - I.nBorderPos_T_X) * k.tan);
  };
  const int l6 = Rd(6.2 * R), lm = Rd(run.reach.longestSheet * R);
  if (rowAt(l6) >= rowAt(lm)) return lm;
  int Lp;
  const int tol = Rd(Rd(0.2 * R) / std::fabs(k.cos));
  if (I.nBorderPos_B_Y < rowAt(l6) - tol || (I.nBorderPos_B_Y < rowAt(l6) + tol && run.req.nIsA5Sheet)) Lp = l6;
  else Lp = lm;
  if (rowAt(l6) < run.sample.height && double(run.sample.height - rowAt(l6)) / R >= 4) Lp = lm;
  return Lp;
}

// Top below the band; the sides' points inside the band's reach and
// whether each side is cropped; the bottom held to the assumed length.
// False when what is left is too short a document.
bool PlaceInsideBand(SheetCrop *run) {
  const CDCSCropRequest &q = run->req;
  CDCInfo &I = run->I;
  run->band.leftEndX = q.nCSLeftX, run->band.leftEndY = q.nCSLeftY, run->band.rightEndX = q.nCSRightX,
  run->band.rightEndY = q.nCSRightY;
  if (!q.nCSType) return true;
  const BorderRefs p = BorderPointsOf(I);
  const int R = run->sample.dpi, W = run->sample.width;
  const Skew &k = run->skew;
  const int bh = Rd(R * q.dPatternHeight);
  p.top.x -= Rd(k.sin * bh);
  p.top.y += Rd(bh * k.cos);
  if (Tr(Dist(p.top.x, p.top.y, p.bottom.x, p.bottom.y)) < Tr(double(1.2f) * R)) {
    CDCSLOG(CDCS_LOG_ERROR, "Warning!! Too small document.");
    run->Fail(2);
    return false;
  }
  const int Lp = AssumedLength(*run);
  // Left and right points inside the band's reach.
  const int e = Rd(0.2 * R), hb = bh / 2, xs = Rd(k.sin * (Lp - e));
  const auto bottomLimit = [&](int x) {
    return p.top.y + Tr((Lp - e) * k.cos + 0.5) + Rd((double(x) + xs - p.top.x) * k.tan);
  };
  const auto topLine = [&](int x) { return p.top.y - Rd((double(p.top.x) - x) * k.tan); };
  const auto fixPoint = [&](int &px, int &py, int altX, int altY, int &shifted, bool &trusted) {
    const int top = topLine(px);
    if (py < top || py >= bottomLimit(px)) {
      px = altX, py = altY;
      trusted = false;
    } else if (py - top < hb) {
      const int d = hb + Rd(std::abs(py - top) * k.cos);
      px -= Rd(k.sin * d);
      py += Rd(d * k.cos);
      shifted -= Rd(k.sin * d);
    }
  };
  fixPoint(p.left.x, p.left.y, I.nTopCropPos_L_X, I.nTopCropPos_L_Y, I.nBottomCropPos_L_X, run->band.leftTrusted);
  fixPoint(p.right.x, p.right.y, I.nTopCropPos_R_X, I.nTopCropPos_R_Y, I.nBottomCropPos_R_X, run->band.rightTrusted);
  if (q.nIsRearSide && q.nIsDuplex) {
    run->band.leftEndX = q.nMirrorOffset + W - q.nCSRightX, run->band.leftEndY = q.nCSRightY;
    run->band.rightEndX = q.nMirrorOffset + W - q.nCSLeftX, run->band.rightEndY = q.nCSLeftY;
  }
  const int aa = Rd(0.3 * R);
  const bool pass = q.nIsBlackBackground && q.nDoBlackBGPassCrop;
  run->crop.left = !run->band.leftTrusted ? 1
                   : pass                 ? 0
                                          : (p.left.x < run->band.leftEndX + Rd(k.cos * aa) -
                                            Rd((double(p.left.y) - Rd(aa * k.sin) - run->band.leftEndY) * k.tan));
  run->crop.right = !run->band.rightTrusted ? 1
                    : pass                  ? 0
                                            : (p.right.x >= run->band.rightEndX - Rd(k.cos * aa) -
                                               Rd((double(p.right.y) + Rd(aa * k.sin) - run->band.rightEndY) * k.tan));
  const int yL = bottomLimit(p.bottom.x);
  if (p.bottom.y < yL) {
    run->crop.bottom = 0;
    if (run->pExtraLength) *run->pExtraLength = double(yL - p.bottom.y) / R;
  } else {
    I.dBottomShift += double(p.bottom.y - yL) / R;
    p.bottom.y = yL;
    run->crop.bottom = 1;
  }
  // The sheet beside the document.
  if (run->backing.skipSides) {
    if (run->backing.skipWithBottom) run->crop.bottom = 1;
  } else {
    MeasureBesideDocument(run);
  }
  return true;
}

// Black-background edges on a black sheet or a dark level beside the
// document; false when the search failed.
bool BlackBackgroundEdges(SheetCrop *run) {
  CDCInfo &I = run->I;
  const int R = run->sample.dpi;
  const bool darkLevel = run->beside.level >= 0 && run->backing.measured && run->beside.level <= 90;
  if (!run->crop.blackEdge && !darkLevel) return true;
  int B, N, mode, margin;
  if (run->crop.blackEdge) {
    margin = Rd(0.06 * R);
    B = darkLevel ? run->beside.level : 64, N = darkLevel ? run->backing.sideDiff + 20 : 6, mode = 1;
  } else {
    margin = Rd(std::max(run->req.dDetectSideRange, 0.06) * R);
    B = run->beside.level, N = run->backing.sideDiff + 20, mode = run->backing.edgeMode;
  }
  const CdcBlackEdgeRule rule{.detectSideDiff = mode, .sideRange = margin, .level = B, .noise = N, .mark = 1};
  const CdcRoiMask mask{I.pROIOrigin, I.nROIStep, 255, 0};
  const int r = cdcGetBlackBackgroundEdge(&rule, &mask, I.pSmpImageLum, I.nSmpStep, I.pEdgeOrigin, I.nEdgeStep,
                                          run->sample.width, run->sample.height);
  if (r > 0) {
    MDBG_IMG(5, I.pEdgeOrigin, run->sample.width, run->sample.height, I.nEdgeStep, 2, R, R,
             "PMCDC_CDCS_edge_BlackCS.tif");
    return true;
  }
  run->Fail(r < 1 ? r : run->result);
  return false;
}

// The sleeve's edges out of the edge map; a black sheet or a document not at
// the top measures its skew again on what is left.
void ClearSleeveEdges(SheetCrop *run) {
  CDCInfo &I = run->I;
  const int R = run->sample.dpi;
  CDCSEdgeClear clear{};
  clear.pLum = I.pSmpImageLum, clear.pEdgeMap = I.pEdgeOrigin;
  clear.nWidth = run->sample.width, clear.nHeight = run->sample.height, clear.nLumBytesPerLine = I.nSmpStep,
  clear.nEdgeBytesPerLine = I.nEdgeStep;
  clear.dAngle = run->skew.deg, clear.nResolution = R;
  clear.nCropLeft = run->crop.left, clear.nCropRight = run->crop.right, clear.nCropBottom = run->crop.bottom;
  const int bx[4] = {I.nBorderPos_T_X, I.nBorderPos_L_X, I.nBorderPos_R_X, I.nBorderPos_B_X};
  const int by[4] = {I.nBorderPos_T_Y, I.nBorderPos_L_Y, I.nBorderPos_R_Y, I.nBorderPos_B_Y};
  std::memcpy(clear.nBorderX, bx, sizeof bx);
  std::memcpy(clear.nBorderY, by, sizeof by);
  clear.nLeftX = run->band.leftEndX, clear.nLeftY = run->band.leftEndY, clear.nRightX = run->band.rightEndX;
  clear.nRightY = run->band.rightEndY;
  clear.nLumCheck = run->beside.lumCheck, clear.nBgLevel = run->beside.level < 0 ? 0 : run->beside.level;
  clear.nTolerance = run->backing.sideDiff + 32;
  cdcsCSRemoveEdge(&clear);
  MDBG_IMG(5, I.pEdgeOrigin, run->sample.width, run->sample.height, I.nEdgeStep, 2, R, R, "PMCDC_CDCS_edge.tif");
  if (run->crop.blackEdge || run->req.nIsNotTopAlignedDoc) {
    double got = run->skew.deg;
    if (cdcGetSkewedAngle(run->edgeBits.topBottom, &I, Tr(0.05 * R), &got, 2, 3, 0.1f, run->reach.skewSearch))
      run->SetAngle(got);
  }
}

// The engine's top or bottom search inside the sleeve: the centre skipped,
// the compensated border into comp.
CdcEdgeSearch SheetEdgeSearch(const SheetCrop &run, const cdccrop::DeskewLengths &L, int minHits, const int *comp) {
  CdcEdgeSearch e = cdccrop::MakeEdgeSearch(L, minHits);
  e.edgeMask = run.edgeBits.topBottom;
  e.nDoKeepShadow = run.I.DoKeepShadow;
  e.dTan = run.skew.tan;
  e.nSkipCentre = 1;
  e.pnCompBorder = comp;
  return e;
}

// Sides, then top and bottom, with the engine's own tuning for a sheet;
// false when a search failed.
bool CropEdges(SheetCrop *run) {
  CDCInfo &I = run->I;
  const CDCBackgroundInfo &bg = run->bg;
  const int R = run->sample.dpi;
  const cdccrop::DeskewLengths L = cdccrop::MakeDeskewLengths(
      {.image =
           {.dpi = R, .heightPx = run->sample.height, .docTopRow = I.nDocPos_Top, .docBottomRow = I.nDocPos_Bottom},
       .backing = {.measured = run->backing.measured ? 1 : 0, .level = run->backing.level},
       .mode = {
           .carrierSheet = 1, .detectHorizontal = bg.nDoDetectHorizontal[run->side], .pageMode = 0, .firstStrip = 1}});
  const int u12 = Rd(0.12 * R);
  run->found.leftBefore = I.nBorderPos_L_X, run->found.rightBefore = I.nBorderPos_R_X;
  if (run->crop.bottom) {
    if (run->crop.left) run->found.leftBefore = I.nBottomCropPos_L_X;
    else if (I.nBottomCropPos_L_X - I.nBorderPos_L_X >= u12)
      run->crop.left = 1, run->found.leftBefore = I.nBottomCropPos_L_X;
    if (run->crop.right) run->found.rightBefore = I.nBottomCropPos_R_X;
    else if (I.nBorderPos_R_X - I.nBottomCropPos_R_X >= u12)
      run->crop.right = 1, run->found.rightBefore = I.nBottomCropPos_R_X;
  }
  std::memset(run->work.compBorder, 0, size_t(run->work.compBytes));
  const int *compT = run->work.compBorder, *compL = compT + run->sample.width, *compR = compL + run->sample.height,
            *compB = compR + run->sample.height;
  int found[4] = {run->crop.top, run->crop.left, run->crop.right, run->crop.bottom};
  int *shadow = run->found.shadow;
  int resL = 1, resR = 1;
  const int keepSide = I.DoKeepShadow ? 1 : 0;
  CdcSideSearch sideSearch = cdccrop::MakeSideSearch(L);
  sideSearch.edgeMask = run->edgeBits.sides;
  sideSearch.nSkipShadow = keepSide;
  sideSearch.dAngle = run->skew.deg;
  sideSearch.dTan = run->skew.tan;
  CdcSideSearch leftSearch = sideSearch, rightSearch = sideSearch;
  leftSearch.pnCompBorder = compL;
  rightSearch.pnCompBorder = compR;
  if (run->crop.left) resL = cdcCroppingLeft(&I, &found[1], &shadow[1], &leftSearch);
  if (run->crop.right) resR = cdcCroppingRight(&I, &found[2], &shadow[2], &rightSearch);
  CDCSLOG(CDCS_LOG_VALUE, "Ing: Cropping-Info->nBorderPos_L_X=%d", I.nBorderPos_L_X);
  CDCSLOG(CDCS_LOG_VALUE, "Ing: Cropping-Info->nBorderPos_L_Y=%d", I.nBorderPos_L_Y);
  CDCSLOG(CDCS_LOG_VALUE, "Ing: Cropping-Info->nBorderPos_R_X=%d", I.nBorderPos_R_X);
  CDCSLOG(CDCS_LOG_VALUE, "Ing: Cropping-Info->nBorderPos_R_Y=%d", I.nBorderPos_R_Y);
  int r = std::min(resL, resR);
  CdcCornerSearch corners = cdccrop::MakeCornerSearch(L);
  corners.nDoDetectHorizontal = bg.nDoDetectHorizontal[run->side];
  corners.nSkipCornerShadow = keepSide;
  corners.dCos = run->skew.cos;
  if (run->crop.top) {
    CdcEdgeSearch topSearch = SheetEdgeSearch(*run, L, L.topMinHits, compT);
    const int rt = cdcCroppingTop(&I, found, shadow, &topSearch, &corners);
    r = std::min(r, rt);
  }
  if (run->crop.bottom) {
    CdcEdgeSearch bottomSearch = SheetEdgeSearch(*run, L, L.tbMinHits, compB);
    const int rb = cdcCroppingBottom(&I, found, shadow, &bottomSearch, &corners);
    r = std::min(r, rb);
  } else {
    const CdcBottomCornerRule rule{run->skew.tan, cdccrop::kTiltFractionBits, L.edgeWindow, L.bottomCornerMinRun};
    const int rb = cdcDetectBottomCorner(run->edgeBits.topBottom, &I, found, I.pEdgeOrigin, run->sample.width,
                                         run->sample.height, I.nEdgeStep, &rule);
    r = std::min(r, rb);
  }
  if (r < 1) {
    run->Fail(r);
    return false;
  }
  return true;
}

// Outside check: a side that hardly moved inward may have found the sleeve.
void CheckOutside(SheetCrop *run) {
  CDCInfo &I = run->I;
  int &LX = I.nBorderPos_L_X, &RX = I.nBorderPos_R_X;
  const int near = Rd(0.12 * run->sample.dpi) + Rd(0.05 * run->sample.dpi);
  if (!run->backing.skipSides && run->beside.lumCheck) {
    int chkL = run->crop.left && LX - run->found.leftBefore < near,
        chkR = run->crop.right && run->found.rightBefore - RX < near;
    int outL = chkL, outR = chkR;
    if (chkL || chkR)
      cdcsCheckCSBackground(&I, 1, run->beside.level < 0 ? 0 : run->beside.level, run->backing.sideDiff + 20, &chkL,
                            &chkR, &outL, &outR, Rd(0.06 * run->sample.dpi), Rd(0.05 * run->sample.dpi));
    CDCSLOG(CDCS_LOG_VALUE, "Out: nDoCheckLeft=%d", chkL);
    CDCSLOG(CDCS_LOG_VALUE, "Out: nDoCheckOutLeft=%d", outL);
    CDCSLOG(CDCS_LOG_VALUE, "Out: nDoCheckRight=%d", chkR);
    CDCSLOG(CDCS_LOG_VALUE, "Out: nDoCheckOutRight=%d", outR);
    if (run->crop.left && LX - run->found.leftBefore < near && !outL) LX = run->found.leftBefore;
    if (run->crop.right && run->found.rightBefore - RX < near && !outR) RX = run->found.rightBefore;
  }
  CDCSLOG(CDCS_LOG_VALUE, "Ing: Cropping-Info->nBorderPos_T_X=%d", I.nBorderPos_T_X);
  CDCSLOG(CDCS_LOG_VALUE, "Ing: Cropping-Info->nBorderPos_T_Y=%d", I.nBorderPos_T_Y);
  CDCSLOG(CDCS_LOG_VALUE, "Ing: Cropping-Info->nBorderPos_B_X=%d", I.nBorderPos_B_X);
  CDCSLOG(CDCS_LOG_VALUE, "Ing: Cropping-Info->nBorderPos_B_Y=%d", I.nBorderPos_B_Y);
}

// The region of interest along the found borders on a switched background.
void SetBorderROI(SheetCrop *run, int shT, int shB) {
  CDCInfo &I = run->I;
  const int R = run->sample.dpi;
  const double margin = run->req.nHasIRImage ? 0.0 : 0.02;
  const int X[4] = {I.nBorderPos_T_X, I.nBorderPos_L_X, I.nBorderPos_R_X, I.nBorderPos_B_X};
  const int Y[4] = {I.nBorderPos_T_Y, I.nBorderPos_L_Y, I.nBorderPos_R_Y, I.nBorderPos_B_Y};
  const int lr[4] = {0, run->crop.left, run->crop.right, 0}, tb[4] = {run->crop.top, 0, 0, run->crop.bottom};
  const double t = run->skew.tan;
  CdcRoiPlanes roi{};
  roi.fill = 0, roi.pEdgeOrigin = I.pEdgeOrigin, roi.nEdgeStep = I.nEdgeStep;
  roi.pROIOrigin = I.pROIOrigin, roi.nROIStep = I.nROIStep;
  roi.nWidth = run->sample.width, roi.nHeight = run->sample.height, roi.nResolution = R, roi.dMargin = margin;
  roi.edgeMask = run->edgeBits.sides;
  int r1 = cdcSetROIBorders(&roi, t, lr, X, Y);
  roi.edgeMask = run->edgeBits.topBottom;
  int r2 = r1 < 1 ? r1 : cdcSetROIBorders(&roi, t, tb, X, Y);
  CdcRoiShadows shadows{};
  shadows.pLum = I.pSmpImageLum, shadows.nLumStep = I.nSmpStep;
  shadows.nNoIR = run->req.nHasIRImage ? 0 : 1, shadows.nDarkLimit = run->backing.level + 6;
  shadows.nShadowT = shT, shadows.nShadowB = shB;
  roi.edgeMask = 241;
  if (r1 < 1 || r2 < 1) {
    run->Fail(std::min(r1, r2));
    return;
  }
  if (r1 > 1) CDCSLOG(CDCS_LOG_ERROR, "Warning!! - Reset LR warning. Continue...");
  if (r2 > 1) CDCSLOG(CDCS_LOG_ERROR, "Warning!! - Reset TB warning. Continue...");
  if (r1 > 1 && r2 > 1) {
    CDCSLOG(CDCS_LOG_ERROR, "Warning!! - Reset warning. Continue...");
  } else if (cdcFillROIBorders(&roi, &shadows) <= 0) {
    I.nRestartPage[run->side] = 1;
  }
  MDBG_IMG(5, I.pROIOrigin, run->sample.width, run->sample.height + I.SmpHeightMemDiff, I.nROIStep, 2, R, R,
           "PMCDC_BorderROI_CDCS.tif");
}

// Shadows, region of interest, final size.
void FinishBorders(SheetCrop *run) {
  CDCInfo &I = run->I;
  const int R = run->sample.dpi;
  const BorderRefs p = BorderPointsOf(I);
  const int *shadow = run->found.shadow;
  const Borders &kept = run->kept;
  run->measured = true;
  const auto choose = [&](int det, int cfg) {
    if (std::abs(det) < std::abs(cfg) &&
        ((det >= run->reach.minShadow && cfg > 0) || (det <= -run->reach.minShadow && cfg < 0)))
      return cfg;
    return det;
  };
  const int cfgT = run->crop.top ? Tr(R * I.dShadowT) : 0, cfgB = run->crop.bottom ? Tr(R * I.dShadowB) : 0;
  const int cfgL = run->crop.left ? Tr(R * I.dShadowL) : 0, cfgR = run->crop.right ? Tr(R * I.dShadowR) : 0;
  int shT = cfgT, shB = cfgB, shL = cfgL, shR = cfgR;
  if (!I.DoKeepShadow) {
    shT = run->crop.top ? choose(shadow[0], cfgT) : 0;
    shB = run->crop.bottom ? choose(shadow[3], cfgB) : 0;
    shL = !run->crop.left ? 0 : p.left.x <= Rd(0.02 * R) ? cfgL : choose(shadow[1], cfgL);
    shR = !run->crop.right ? 0 : run->sample.width - p.right.x <= Rd(0.02 * R) ? cfgR : choose(shadow[2], cfgR);
  }
  if ((run->result == CDCS_ERR_PARAM || run->result > 0) && I.nSwitchBackground && I.pEdgeOrigin && I.pROIOrigin)
    SetBorderROI(run, shT, shB);
  if (Tr(Dist(p.top.x, p.top.y, p.bottom.x, p.bottom.y)) < Tr(1.2 * R)) {
    p.top.x = kept.top.x, p.bottom.x = kept.bottom.x, p.top.y = kept.top.y, p.bottom.y = kept.bottom.y;
    I.dBottomShift = kept.bottomShift;
  } else {
    p.top.y += Tr(0.04 * R);
    if (run->crop.top) p.top.y -= shT;
    if (run->crop.bottom) {
      p.bottom.y += shB - Tr(0.02 * R);
      I.dBottomShift += double(Tr(0.02 * R) - shB) / R;
    }
  }
  if (run->crop.left || run->crop.right) {
    if (Dist(p.left.x, p.left.y, p.right.x, p.right.y) < R) {
      p.left.x = kept.left.x, p.right.x = kept.right.x, p.left.y = kept.left.y, p.right.y = kept.right.y;
    } else {
      if (run->crop.left) p.left.x += Tr(0.02 * R) - shL;
      if (run->crop.right) p.right.x -= Tr(0.02 * R) - shR;
    }
  }
}

}  // namespace

extern "C" {

void cdcsCheckCSBackground(CDCInfo *pInfo, int nEnable, int nBgLevel, int nMinDiff, int *pnCheckLeft,
                           int *pnCheckRight, int *pnCheckOutLeft, int *pnCheckOutRight, int nOffset, int nLength) {
  CDCSLOG(CDCS_LOG_ENTRY, "In");
  if (!nEnable || !pInfo || !pInfo->pSmpImageLum) return;
  const CDCInfo &I = *pInfo;
  const int W = I.SampleWidth, H = I.SampleHeight;
  const uint8_t *roi = I.pROIOrigin && I.nROIStep > 0 ? I.pROIOrigin : nullptr;
  const auto side = [&](int x0, int y0, int dir, int *pIn, int *pOut) {
    int64_t sumIn = 0, nIn = 0, sumOut = 0, nOut = 0;
    for (int y = y0; y < y0 + 5; y++) {
      if (y < 0 || y >= H) continue;
      const uint8_t *row = I.pSmpImageLum + size_t(y) * size_t(I.nSmpStep);
      const uint8_t *mrow = roi ? roi + size_t(y) * size_t(I.nROIStep) : nullptr;
      for (int m = 0; m < nLength; m++) {
        const int64_t xi = int64_t(x0) + dir * (int64_t(nOffset) + m);
        const int64_t xo = int64_t(x0) - dir * (int64_t(nOffset) + m);
        if (xi >= 0 && xi < W && (!mrow || mrow[xi])) sumIn += row[xi], nIn++;
        if (xo >= 0 && xo < W && (!mrow || mrow[xo])) sumOut += row[xo], nOut++;
      }
    }
    if (nIn && std::abs(nBgLevel - int(sumIn / nIn)) >= nMinDiff) *pIn = 0;
    if (nOut && std::abs(nBgLevel - int(sumOut / nOut)) >= nMinDiff && pOut) *pOut = 0;
  };
  if (pnCheckLeft && *pnCheckLeft) side(I.nBorderPos_L_X, I.nBorderPos_L_Y, 1, pnCheckLeft, pnCheckOutLeft);
  if (pnCheckRight && *pnCheckRight) side(I.nBorderPos_R_X, I.nBorderPos_R_Y, -1, pnCheckRight, pnCheckOutRight);
  CDCSLOG(CDCS_LOG_ENTRY, "Out");
}

// Places of the four border points in an edge-clear request's lists.
constexpr int kTopPoint = 0, kLeftPoint = 1, kRightPoint = 2, kBottomPoint = 3;

void cdcsCSRemoveEdge(const CDCSEdgeClear *pClear) {
  const CDCSEdgeClear &q = *pClear;
  uint8_t *const pEdgeMap = q.pEdgeMap;
  const uint8_t *const pLum = q.pLum;
  if (!pEdgeMap || q.nWidth < 1 || q.nHeight < 1) return;
  // locals: W, H, R (pixels, dpi) are the names the edge-clearing formulas below are written in.
  const int W = q.nWidth, H = q.nHeight, R = q.nResolution;
  const int64_t T = Rd(std::tan(-q.dAngle * kTruncatedRadiansPerDegree) * 4096);
  const int u4 = Rd(0.04 * R), u8 = Rd(0.08 * R), u20 = Rd(0.2 * R);
  const int mid = W / 2;
  const bool lum = q.nLumCheck && pLum;
  const auto row = [&](int y) { return pEdgeMap + size_t(y) * size_t(q.nEdgeBytesPerLine); };
  const auto lrow = [&](int y) { return pLum + size_t(y) * size_t(q.nLumBytesPerLine); };
  // Bits 0x30 of a pixel close to the background level go.
  const auto fade = [&](int y, int x) {
    uint8_t &e = row(y)[x];
    if ((e & 0x30) && std::abs(int(lrow(y)[x]) - q.nBgLevel) < q.nTolerance) e &= uint8_t(~0x30);
  };
  const int leftX0 =
      (q.nCropLeft
           ? std::max(q.nLeftX - SkewRow(int64_t(q.nBorderY[kLeftPoint]) - q.nLeftY, T), q.nBorderX[kLeftPoint]) + u8
           : q.nBorderX[kLeftPoint] - u20);
  const int rightX0 = (q.nCropRight ? std::min(q.nBorderX[kRightPoint],
                                               q.nRightX - SkewRow(int64_t(q.nBorderY[kRightPoint]) - q.nRightY, T)) -
                                          u8
                                    : q.nBorderX[kRightPoint] + u20);
  const auto topSection = [&]() {
    const int y0 = q.nBorderY[kTopPoint] + u4;
    for (int x = 0; x < W; x++) {
      const int64_t lim = std::min<int64_t>(H, int64_t(y0) + SkewRow(int64_t(x) - q.nBorderX[kTopPoint], T));
      for (int64_t y = 0; y < lim; y++) row(int(y))[x] = 0;
    }
  };
  const auto bottomSection = [&]() {
    if (!q.nCropBottom) return;
    const int y0 = q.nBorderY[kBottomPoint] - u4;
    for (int x = 0; x < W; x++) {
      const int64_t from = std::max<int64_t>(0, int64_t(y0) + SkewRow(int64_t(x) - q.nBorderX[kBottomPoint], T) + 1);
      for (int64_t y = from; y < H; y++) row(int(y))[x] = 0;
    }
  };
  // The side lines run down the skew: a row y lies at column x0 - ((y - y0) T) >> 12.
  const auto leftSection = [&]() {
    for (int y = 0; y < H; y++) {
      const int64_t c = int64_t(leftX0) - SkewRow(int64_t(y) - q.nBorderY[kLeftPoint], T);
      if (c < 0) continue;
      const int last = int(std::min<int64_t>(c, W - 1));
      std::memset(row(y), 0, size_t(last) + 1);
      if (lum)
        for (int x = last + 1; x < mid; x++) fade(y, x);
    }
  };
  const auto rightSection = [&]() {
    for (int y = 0; y < H; y++) {
      const int64_t c = std::max<int64_t>(0, int64_t(rightX0) - SkewRow(int64_t(y) - q.nBorderY[kRightPoint], T));
      if (c < W) std::memset(row(y) + c, 0, size_t(W - c));
      if (lum)
        for (int64_t x = std::min<int64_t>(c, W) - 1; x >= mid; x--) fade(y, int(x));
    }
  };
  // The cleared parts meet at the corners: one after another, the result
  // does not depend on timing.
  topSection();
  leftSection();
  rightSection();
  bottomSection();
}

int cdcsSetCSParameters(int nIsRearSide, int nCSType, int nCSInvert, int nIsMergeMode, int nDarkBorderMode,
                        const uint8_t *pSideFlags, double dMergeMargin, int nWidth, int nHeight,
                        int *pnRequestHeight) {
  (void)nCSInvert;
  CDCSLOG(CDCS_LOG_ENTRY, "In");
  CDCInfo &I = *cdcGetCDCInfo();
  const int side = nIsRearSide ? 1 : 0;
  const int R = std::max(1, I.SampleResolution);
  const double minTB = nCSType ? double(0.9f) : double(0.8f);
  const double minLR = nCSType ? 1.0 : double(0.8f);
  const int B = nIsMergeMode ? Tr(R * dMergeMargin) : 0;
  const Borders kept = Keep(I);
  const double a = I.dAngleLast[side];
  const double s = std::sin(-a * kTruncatedRadiansPerDegree), c = std::cos(-a * kTruncatedRadiansPerDegree), t = s / c;
  int result = CDCS_OK;
  int request = 0;
  // innerLeft: the left point's working column counts from its inner boundary (see
  // the engine's own conversion of a turned page's points).
  const auto toImage = [&](int innerLeft) {
    int *xs[4] = {&I.nBorderPos_T_X, &I.nBorderPos_L_X, &I.nBorderPos_R_X, &I.nBorderPos_B_X};
    int *ys[4] = {&I.nBorderPos_T_Y, &I.nBorderPos_L_Y, &I.nBorderPos_R_Y, &I.nBorderPos_B_Y};
    for (int k = 0; k < 4; k++) {
      *xs[k] = Rd((*xs[k] + (k == 1 ? innerLeft : 0)) * double(I.fScaleX));
      *ys[k] = Rd((double(*ys[k]) - I.nScaleOriginPos) * double(I.fScaleY));
    }
  };
  const BorderRefs p = BorderPointsOf(I);
  const auto widen = [&](int zt, int zs, double unit) {
    p.top.y -= zt, p.top.x += zs, p.left.x -= zt, p.left.y -= zs, p.right.x += zt, p.right.y += zs, p.bottom.x -= zs,
        p.bottom.y += zt;
    I.dBottomShift -= zt / unit;
  };
  if (nIsRearSide && I.DoCropReferFront && I.nCSTerminateState == 0) {
    if (nCSType) {
      p.top.x = nWidth - I.nFrontBorderPos_T_X, p.top.y = I.nFrontBorderPos_T_Y;
      p.right.x = nWidth - I.nFrontBorderPos_L_X, p.right.y = I.nFrontBorderPos_L_Y;
      p.left.x = nWidth - I.nFrontBorderPos_R_X, p.left.y = I.nFrontBorderPos_R_Y;
      p.bottom.x = nWidth - I.nFrontBorderPos_B_X, p.bottom.y = I.nFrontBorderPos_B_Y;
      I.dBottomShift = I.dFrontBottomShift;
      request = I.nFrontRequestHeightLast;
      I.nRestartPage[1] = I.nRestartPage[0];
    } else {
      toImage(0);
    }
    if (B > 0) {
      const double fx = double(I.fScaleX);
      widen(Rd(c * fx * B), Rd(s * fx * B), R * fx);
    }
  } else {
    do {
      if (nDarkBorderMode == 3 || nDarkBorderMode == 4) {
        CDCSLOG(CDCS_LOG_CALL, "cdcCutDarkBorder");
        int flags[4] = {0, 0, 0, 0}, cut[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4 && pSideFlags; k++) flags[k] = pSideFlags[k];
        const int r = cdcCutDarkBorder(nDarkBorderMode == 4 ? 1 : 0, &I, flags, cut, 12, a);
        if (r < 1) {
          I.nRestartPage[side] = 1;
          Restore(I, kept);
          result = r;
          break;
        }
        p.top.y += cut[0], p.left.x += cut[1], p.right.x -= cut[2], p.bottom.y -= cut[3];
      }
      const int W = I.SampleWidth, H = I.SampleHeight;
      const bool lengthOK = Tr(Dist(p.top.x, p.top.y, p.bottom.x, p.bottom.y)) >= Tr(minTB * R);
      if (lengthOK) {
        const int te = Tr(I.dExtraCropT * R), be = Tr(I.dExtraCropB * R);
        if (int64_t(te) + p.bottom.y + be - p.top.y >= Tr(minTB * R)) {
          p.top.y -= Rd(te * c), p.top.x += Rd(te * s), p.bottom.x -= Rd(be * s);
          const int bc = Rd(be * c);
          p.bottom.y += bc;
          I.dBottomShift -= double(bc) / R;
        }
        if (a >= 0) p.top.y = std::max(p.top.y, Rd(p.top.x * t));
        else p.top.y = std::max(p.top.y, Rd((double(p.top.x) - W + 1) * t));
        const double bx = a >= 0 ? double(p.bottom.x) - W + 1 : double(p.bottom.x);
        p.bottom.y = std::min(p.bottom.y, Rd(bx * t + (H - 1)));
      }
      const bool widthOK = Tr(Dist(p.left.x, p.left.y, p.right.x, p.right.y)) >= Tr(minLR * R);
      if (widthOK) {
        const int le = Tr(I.dExtraCropL * R), re = Tr(I.dExtraCropR * R);
        if (int64_t(le) + p.right.x + re - p.left.x >= Tr(minLR * R)) {
          p.left.x -= Rd(le * c), p.left.y -= Rd(le * s), p.right.x += Rd(re * c), p.right.y += Rd(re * s);
        }
        if (a >= 0) {
          p.left.x = std::max(p.left.x, Rd((double(p.left.y) - H + 1) * -t));
          p.right.x = std::min(p.right.x, Rd(p.right.y * -t + (W - 1)));
        } else {
          p.left.x = std::max(p.left.x, Rd(p.left.y * -t));
          p.right.x = std::min(p.right.x, Rd((double(p.right.y) - H + 1) * -t + (W - 1)));
        }
      }
      if (lengthOK && widthOK) {
        I.nRestartPage[side] = 0;
      } else {
        I.nRestartPage[side] = 1;
        CDCSLOG(CDCS_LOG_ERROR, "Warning!! Too small document.");
        if (!lengthOK) {
          p.top.x = kept.top.x, p.bottom.x = kept.bottom.x, p.top.y = kept.top.y, p.bottom.y = kept.bottom.y;
          I.dBottomShift = kept.bottomShift;
        }
        if (!widthOK)
          p.left.x = kept.left.x, p.right.x = kept.right.x, p.left.y = kept.left.y, p.right.y = kept.right.y;
        result = 2;
      }
      if (B > 0) widen(Rd(c * B), Rd(s * B), R);
      toImage(!nCSType && I.DoDeskew && a != 0 && I.nRestartPage[side] == 0 ? 1 : 0);
      if (I.nRestartPage[side] == 0) cdcFindBottomCorner(a, &I, &request, nWidth, nHeight);
    } while (false);
  }
  if (pnRequestHeight) *pnRequestHeight = request;
  if (!nIsRearSide && I.DoCropReferFront) {
    I.nFrontBorderPos_T_X = p.top.x, I.nFrontBorderPos_L_X = p.left.x, I.nFrontBorderPos_R_X = p.right.x,
    I.nFrontBorderPos_B_X = p.bottom.x;
    I.nFrontBorderPos_T_Y = p.top.y, I.nFrontBorderPos_L_Y = p.left.y, I.nFrontBorderPos_R_Y = p.right.y,
    I.nFrontBorderPos_B_Y = p.bottom.y;
    I.dFrontBottomShift = I.dBottomShift;
    I.nFrontRequestHeightLast = request;
  }
  CDCSLOG(CDCS_LOG_VALUE, "Out: Deskewing-Angle=%f", a);
  LogBorders(I);
  CDCSLOG(CDCS_LOG_VALUE, "Out: nRequestHeight=%d", request);
  CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", result);
  return result;
}

int cdcsCSCropDeskew(const CDCSCropRequest *pReq, double *pExtraLength) {
  CDCInfo &I = *cdcGetCDCInfo();
  const CDCBackgroundInfo &bg = *cdcGetBackgroundInfo();
  SheetCrop run{.req = *pReq, .I = I, .bg = bg, .side = pReq->nIsRearSide ? 1 : 0, .pExtraLength = pExtraLength};
  SetUpSheetCrop(&run);
  CDCSLOG(CDCS_LOG_ENTRY, "In");
  run.kept = Keep(I);
  if (pExtraLength) *pExtraLength = 0;
  ChooseCropSides(&run);
  run.skew.deg = I.dAngleLast[run.side];
  run.SetAngle(run.skew.deg);
  if (ClaimSheetCrop(&run) && BackUpEdges(&run) && PlaceInsideBand(&run) && BlackBackgroundEdges(&run)) {
    ClearSleeveEdges(&run);
    if (CropEdges(&run)) {
      CheckOutside(&run);
      FinishBorders(&run);
    }
  }
  if (run.work.edgeBackup) {
    std::memcpy(I.pEdge, run.work.edgeBackup, run.work.edgeBytes);
    CDCSLOG(CDCS_LOG_MEMORY, "In: Free memory-pEdgeBackup=%p", (void *)run.work.edgeBackup);
    FreeMemoryInternal(run.work.edgeBackup);
  }
  if (run.work.compBorder) {
    CDCSLOG(CDCS_LOG_MEMORY, "In: Free memory-pCompBorder=%p", (void *)run.work.compBorder);
    FreeMemoryInternal(run.work.compBorder);
  }
  const int side = run.side;
  if (I.nRestartPage[side] && !run.measured) Restore(I, run.kept);
  if (run.crop.blackEdge && !I.nRestartPage[side]) I.dAngleLast[side] = run.skew.deg;
  if (!pReq->nIsRearSide && I.DoCropReferFront && pExtraLength) cdcsState().info.dFrontExtraLength = *pExtraLength;
  LogBorders(I);
  CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", run.result);
  return run.result;
}

}  // extern "C"
