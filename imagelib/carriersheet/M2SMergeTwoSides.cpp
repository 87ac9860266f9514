// Two-side merge of one duplex sheet: both sides through the carrier-sheet
// feed, the merged read-out into the caller's buffer or a new one, fitted to
// the requested size.
#include <algorithm>

#include "carriersheet/CDCSCrop.h"
#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSModule.h"
#include "carriersheet/M2S.h"
#include "core/PMLuma.h"

namespace {

// Switches of the option word both sides share (corner bits added per side),
// each 0 or not, as the caller gives them.
// The caller's switches of a two-side merge, each 0 or 1 unless noted.
struct MergeSwitches {
  int checkCarrierSheet;     // look for a carrier sheet
  int notTopAligned;         // the document may lie anywhere in the sleeve
  int crop;                  // crop to the document
  int deskew;                // straighten the document
  int cropWithinImage;       // crop without deskew keeps inside the image
  int keepShadow;            // keep the document's shadow
  int switchBackground;      // the backing is switched between the sides
  int pageMode;              // the page comes as one strip
  int useBgLum;              // find the document by the backing's luminance
  int deskewReferFront;      // the rear takes the front's skew
  int verticalMerge;         // the sides are joined one above the other
  int erodeDarkBorder;       // 0 .. 5: which dark-border erosion
  int a5Sheet;               // the sleeve holds an A5 page
  int fillBadPixels;         // fill the columns of bad pixels
  int cropReferFront;        // the rear takes the front's crop
  int disableSideRecognize;  // the sides are not told apart by the sheet's marks
  int sideInvert;            // with that, the sides are swapped
  int irEdgeOnly;            // edges from the infrared plane only
  int bgOnBottomOnly;        // the backing is found below the document only
};

uint32_t MergeOptions(const MergeSwitches &s) {
  uint32_t o = 0x400;
  if (s.checkCarrierSheet) o = s.notTopAligned ? 0x6000620u : 0x600u;
  if (s.crop) o |= 0x1;
  if (s.deskew) o |= 0x2;
  if (s.crop && s.cropWithinImage && !s.deskew) o |= 0x800000;
  if (s.keepShadow) o |= 0x4;
  if (s.switchBackground || cdcGetSwitchBgMode()) o |= 0x8;
  if (s.pageMode || cdcGetPageMode()) o |= 0x10;
  if (s.useBgLum) o |= 0x20;
  o |= 0x40;
  if (s.deskewReferFront) o |= 0x100;
  if (s.verticalMerge) o |= 0x800;
  switch (s.erodeDarkBorder) {
    case 1: o |= 0x1000; break;
    case 3: o |= 0x1000 | 0x8000; break;
    case 4: o |= 0x1000 | 0x400000; break;
    case 5: o |= 0x1000 | 0x20000000; break;
    default: break;
  }
  if (s.a5Sheet) o |= 0x2000;
  if (s.fillBadPixels) o |= 0x4000;
  if (s.cropReferFront) o |= 0x10000;
  if (s.disableSideRecognize) o |= 0x40000;
  if (s.disableSideRecognize && s.sideInvert) o |= 0x80000;
  o |= 0x10000000;
  if (s.irEdgeOnly) o |= 0x40000000;
  if (s.bgOnBottomOnly) o |= 0x80000000u;
  return o;
}

// Both sides' layout as the caller gives it.
struct SideFormat {
  long width, height;    // pixels, lines
  long bytesPerLine;     // of a side's row
  long bitsPerPixel;     // 8, 24 or 32
  long srcSeq, dstSeq;   // channel orders of the sides and of the output
  long xRes, yRes;       // dots per inch
  const uint8_t *irA, *irB;  // infrared planes of the sides, or null
  long irBytesPerLine;   // 0 without infrared
};

// False, with message and status set, when the sides cannot be merged.
bool ValidFormat(const SideFormat &f, int dstBits, bool pointersGiven, long *msg, long *status) {
  const char *error = nullptr;
  long m = ERR_BADVALUE, st = SS_ILLEGALDATA;
  if ((f.bitsPerPixel == 8 && f.dstSeq != 0) || dstBits == 0) {
    error = "Error!! Wrong parameters.";
  } else if (!pointersGiven) {
    error = "Error!! Wrong parameters - Null pointers.";
  } else if (f.bitsPerPixel != 8 && f.bitsPerPixel != 24 && f.bitsPerPixel != 32) {
    error = "Error!! Wrong parameters.", m = ERR_NOTSUPPORT, st = SS_BADMODE;
  } else if (f.height < 1 || f.width < 1 || f.xRes < 1 || f.yRes < 1 ||
             f.bytesPerLine < (int64_t(f.bitsPerPixel) * f.width + 7) / 8) {
    error = "Error!! Wrong parameters.";
  } else if ((f.irBytesPerLine > 0) != (f.irA != nullptr) || (f.irBytesPerLine > 0) != (f.irB != nullptr)) {
    error = "Error!! Wrong parameters - Bad pIRImage.";
  }
  if (!error) return true;
  CDCSLOG(CDCS_LOG_ERROR, "%s", error);
  *msg = m, *status = st;
  return false;
}

// What the feed of both sides leaves: whether a merged image waits, and its size.
struct FeedResult {
  long has = 0;                // 1 when a merged image waits
  long req = 0;                // lines the feed asks for next
  long width = 0, height = 0;  // pixels, lines
};

// One side through the carrier-sheet feed; its result (<= 0 a failure).
struct SideFeed {
  const CDCSSettings *sheet;    // the carrier sheet's settings
  const CDCFeedSettings *set;   // the feed's settings
  const CDCSideSettings *side;  // the side's settings
  uint8_t *const *rows;      // the side's row table
  const uint8_t *ir;         // its infrared plane, or null
  CDCBadPixelInfo *bad;      // its bad-pixel count, out
};

int FeedSide(const SideFeed &s, const SideFormat &f, FeedResult *r) {
  CDCSLOG(CDCS_LOG_CALL, "PMCarrierSheet_2D");
  CDCFeedStrip strip{};
  strip.depth = 8, strip.channels = f.bitsPerPixel / 8, strip.channelSeq = f.srcSeq;
  strip.width = f.width, strip.height = f.height, strip.bytesPerLine = f.bytesPerLine;
  strip.xResolution = f.xRes, strip.yResolution = f.yRes;
  strip.irImage = s.ir, strip.irBytesPerLine = f.irBytesPerLine, strip.badPixels = s.bad;
  strip.hasOutput = &r->has, strip.srcRequestLines = &r->req, strip.dstWidth = &r->width, strip.dstHeight = &r->height;
  return PMCarrierSheet_2D(s.sheet, s.set, s.side, s.rows, &strip);
}

// The merged output the caller asked for.
struct OutputRequest {
  uint8_t **dst, **irDst;  // the caller's buffers (the *pDes rule holds)
  bool withIR;             // an infrared output is made
  int dstBpp;              // output bytes per pixel
  int fixedSize;           // the output has the size given in fixedW x fixedH
  long fixedW, fixedH;     // pixels, lines
};

// The output as made, freed or handed over by FinishOutput.
struct MergeOutput {
  m2s::Target out, irOut;   // where the image and the infrared image go
  uint8_t *gray = nullptr;  // colour read-out of a gray output
  long W = 0, H = 0, D = 0, irW = 0;  // pixels, lines, bytes per line, infrared bytes per line
};

// The output's size: the merged image's, or the one the caller fixed. False
// (message and status set) when it cannot be made.
bool OutputSize(const OutputRequest &q, const FeedResult &fed, MergeOutput *o, long *msg, long *status) {
  o->W = fed.width, o->H = fed.height;
  if (q.fixedSize) {
    CDCSLOG(CDCS_LOG_IO, "In: FixedSizeCrop: nDoFixedSizeCrop=%d, plDstWidth[0]=%d, plDstHeight[0]=%d", q.fixedSize,
            int(q.fixedW), int(q.fixedH));
    if (q.fixedW < 1 || q.fixedH < 1) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters. nDoFixedSizeCrop=%d, plDstWidth[0]=%d, plDstHeight[0]=%d",
              q.fixedSize, int(q.fixedW), int(q.fixedH));
      *msg = ERR_BADVALUE, *status = SS_ILLEGALDATA;
      return false;
    }
    o->W = q.fixedW, o->H = q.fixedH;
  }
  // Sizes the allocator can hold: rows and total within 32 bits.
  if (uint64_t(std::max(o->W, fed.width)) * q.dstBpp * uint64_t(std::max(o->H, fed.height)) > 0xFFFFFFF0ull) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", 0u);
    *msg = ERR_LOWMEMORY, *status = SS_LOWMEMORY;
    return false;
  }
  return true;
}

// Colour read-out rows of w pixels turned to gray in place; rows move forward,
// never ahead of what is read.
void ToGrayInPlace(uint8_t *image, int64_t stride, int64_t w, int64_t h) {
  for (int64_t y = 0; y < h; y++) {
    const uint8_t *srow = image + y * stride;
    uint8_t *drow = image + y * w;
    for (int64_t x = 0; x < w; x++)
      drow[x] = uint8_t(kLumaBt601Float.Of(srow[3 * x], srow[3 * x + 1], srow[3 * x + 2]) + 0.5);
  }
}

// Reads the merged image into the output and places it at the output's size.
// The read's result, or 0 when a step failed (message and status set).
int ReadAndPlace(const OutputRequest &q, const SideFormat &f, FeedResult fed, MergeOutput *o, long *msg,
                 long *status) {
  if (!OutputSize(q, fed, o, msg, status)) return 0;
  if (m2s::PrepareTarget(q.dst, o->W, o->H, fed.width, fed.height, q.dstBpp, &o->out) != 0 ||
      (q.withIR && m2s::PrepareTarget(q.irDst, o->W, o->H, fed.width, fed.height, 1, &o->irOut) != 0)) {
    *msg = ERR_LOWMEMORY, *status = SS_LOWMEMORY;
    return 0;
  }
  long fill[3] = {0, 0, 0}, noise = 0;
  uint8_t irFill = 255;
  // Colour sides into a gray output: the read-out composes RGB, turned to
  // gray here before the placement.
  const bool toGray = q.dstBpp == 1 && f.bitsPerPixel != 8;
  if (toGray) {
    const uint64_t bytes = uint64_t(fed.width) * 3 * uint64_t(fed.height);
    o->gray = bytes <= 0xFFFFFFFFull ? static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, uint32_t(bytes), 0))
                                     : nullptr;
    if (!o->gray) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
      *msg = ERR_LOWMEMORY, *status = SS_LOWMEMORY;
      return 0;
    }
  }
  const long readSeq = toGray ? 1 : f.dstSeq;
  uint8_t *const readBuf = toGray ? o->gray : o->out.engine;
  const int64_t readStride = toGray ? int64_t(fed.width) * 3 : o->out.stride;
  CDCSLOG(CDCS_LOG_CALL, "PMReadCDCSMergeImage");
  const int r = PMReadCDCSMergeImage(readBuf, fill, readSeq, long(readStride), q.withIR ? o->irOut.engine : nullptr,
                                     &irFill, long(o->irOut.stride), &noise, &fed.width, &fed.height);
  if (r <= 0) {
    m2s::MapResult(r, msg, status);
    return 0;
  }
  int64_t engineStride = o->out.stride;
  const uint8_t *engine = o->out.engine;
  if (toGray) {
    ToGrayInPlace(o->gray, readStride, fed.width, fed.height);
    engine = o->gray, engineStride = fed.width;
    fill[0] = long(kLumaBt601Float.Of(fill[0], fill[1], fill[2]) + 0.5);
  }
  if (!q.fixedSize) o->W = fed.width, o->H = fed.height;
  o->D = o->W * q.dstBpp;
  o->irW = q.withIR ? o->W : 0;
  const m2s::Placement p{.out = {.pixels = *q.dst, .width = o->W, .height = o->H, .stride = o->D},
                         .engine = {.pixels = engine, .width = fed.width, .height = fed.height, .stride = engineStride},
                         .layout = {.bytesPerPixel = q.dstBpp, .lDstChannelSeq = f.dstSeq},
                         .pad = {.fill = fill, .noise = noise != 0, .irLevel = irFill},
                         .ir = {.dst = q.withIR ? *q.irDst : nullptr,
                                .dstStride = o->irW,
                                .readOut = q.withIR ? o->irOut.engine : nullptr,
                                .readOutStride = o->irOut.stride}};
  const int pr = m2s::Place(p);
  if (pr != 0) {
    *msg = pr, *status = pr == ERR_LOWMEMORY ? SS_LOWMEMORY : SS_FAIL;
    return 0;
  }
  return r;
}

// The merge's outputs and answers: the output blocks kept or released, the
// sizes, counts and codes written where the request points.
long HandBackMerge(const M2SMergeTwoSidesArgs &a, MergeOutput &o, bool failed, long badA, long badB, long msg,
                   long status) {
  if (o.gray) FreeMemoryInternal(o.gray);
  if (a.pDst) m2s::ReleaseTarget(a.pDst, &o.out, failed, "pDst");
  if (a.pIRDst) m2s::ReleaseTarget(a.pIRDst, &o.irOut, failed, "pIRDst");
  if (failed || !o.out.engine) o.W = o.H = o.D = o.irW = 0;
  if (a.plDstWidth) *a.plDstWidth = o.W;
  if (a.plDstHeight) *a.plDstHeight = o.H;
  if (a.plDstBytesPerLine) *a.plDstBytesPerLine = o.D;
  if (a.plIRDstBytesPerLine) *a.plIRDstBytesPerLine = o.irW;
  if (a.plBadPixelsCountA) *a.plBadPixelsCountA = badA;
  if (a.plBadPixelsCountB) *a.plBadPixelsCountB = badB;
  CDCSLOG(CDCS_LOG_IO, "Out: *plDstWidth=%d", int(o.W));
  CDCSLOG(CDCS_LOG_IO, "Out: *plDstHeight=%d", int(o.H));
  CDCSLOG(CDCS_LOG_IO, "Out: *plDstBytesPerLine=%d", int(o.D));
  if (a.plStatus) *a.plStatus = status;
  CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", int(msg));
  return msg;
}

}  // namespace

extern "C" {

long m2sMergeTwoSides_2D(uint8_t *const *pSrcA, uint8_t *const *pSrcB, const M2SMergeTwoSidesArgs *args) {
  if (!args) return ERR_BADVALUE;
  const M2SMergeTwoSidesArgs &a = *args;
  CDCSLOG(CDCS_LOG_IO, "In");
  m2s::ModesOff modes;
  CDCSLOG(CDCS_LOG_IO, "In: nSwitchBgMode=%d, nCDCPageMode=%d, CarrierSheetType=%d", cdcGetSwitchBgMode(),
          cdcGetPageMode(), int(m2s::state().nCarrierSheetType));
  CDCSLOG(CDCS_LOG_IO, "In: lWidth=%ld, lHeight=%ld, lBytesPerLine=%ld, lBitsPerPixel=%ld", a.lWidth, a.lHeight,
          a.lBytesPerLine, a.lBitsPerPixel);
  CDCSLOG(CDCS_LOG_IO, "In: lSrcChannelSeq=%ld, lDstChannelSeq=%ld, lXResolution=%ld, lYResolution=%ld",
          a.lSrcChannelSeq, a.lDstChannelSeq, a.lXResolution, a.lYResolution);

  CDCSSettings cs{};
  cs.nIsDuplex = 1;
  cs.nRearRotateAngle = a.nRearRotateAngle;
  cs.CarrierSheetType = m2s::state().nCarrierSheetType;
  cs.nFrontVerticalNoFlip = a.nFrontVerticalNoFlip ? 1 : 0;
  cs.nFrontRotateAngle = a.nFrontRotateAngle;
  cs.nGetRotateAngle = a.nGetRotateAngle;

  const long unit = a.lResolutionUnit;
  const long fillT = m2s::AdjustEdgeFill(a.lEdgeFill_Top, a.lExtraCrop_Top, unit, 0.06);
  const long fillL = m2s::AdjustEdgeFill(a.lEdgeFill_Left, a.lExtraCrop_Left, unit, 0.04);
  const long fillR = m2s::AdjustEdgeFill(a.lEdgeFill_Right, a.lExtraCrop_Right, unit, 0.04);
  const long fillB = m2s::AdjustEdgeFill(a.lEdgeFill_Bottom, a.lExtraCrop_Bottom, unit, 0.06);
  if (fillT != a.lEdgeFill_Top) CDCSLOG(CDCS_LOG_IO, "In: Adjust EdgeFill range: lEdgeFill_Top=%d", int(fillT));
  if (fillL != a.lEdgeFill_Left) CDCSLOG(CDCS_LOG_IO, "In: Adjust EdgeFill range: lEdgeFill_Left=%d", int(fillL));
  if (fillR != a.lEdgeFill_Right) CDCSLOG(CDCS_LOG_IO, "In: Adjust EdgeFill range: lEdgeFill_Right=%d", int(fillR));
  if (fillB != a.lEdgeFill_Bottom) CDCSLOG(CDCS_LOG_IO, "In: Adjust EdgeFill range: lEdgeFill_Bottom=%d", int(fillB));

  const MergeSwitches switches{.checkCarrierSheet = a.nCheckCarrierSheet,
                               .notTopAligned = a.nIsNotTopAlignedDoc,
                               .crop = a.nDoCrop,
                               .deskew = a.nDoDeskew,
                               .cropWithinImage = a.nDoCropWithinImage,
                               .keepShadow = a.nKeepShadow,
                               .switchBackground = a.nDoSwitchBackground,
                               .pageMode = a.nIsPageMode,
                               .useBgLum = a.nDoUseBgLum,
                               .deskewReferFront = a.nDoDeskewReferFront,
                               .verticalMerge = a.nDoVerticalMerge,
                               .erodeDarkBorder = a.nDoErodeDarkBorder,
                               .a5Sheet = a.nIsA5Sheet,
                               .fillBadPixels = a.nDoFillBadPixels,
                               .cropReferFront = a.nDoCropReferFront,
                               .disableSideRecognize = a.nDisableSideRecognize,
                               .sideInvert = a.nDoSideInvert,
                               .irEdgeOnly = a.nDoUseIREdgeOnly,
                               .bgOnBottomOnly = a.nDoDetectBGOnBottomOnly};
  CDCFeedSettings tmpl{};
  tmpl.caller.vendorId = a.wVID, tmpl.caller.productId = a.wPID;
  tmpl.caller.internalSettings = 1;
  tmpl.caller.adaptiveMode = a.nAdaptiveMode ? 1 : 0;
  tmpl.caller.firstDoc = a.nIsFirstScan ? 1 : 0;
  tmpl.mode.bits = long(MergeOptions(switches));
  tmpl.mode.unitDpi = unit;
  tmpl.padding.setColour = a.nDoSetPaddedColor;
  tmpl.padding.red = a.byFillR, tmpl.padding.green = a.byFillG, tmpl.padding.blue = a.byFillB;
  tmpl.mode.orientationDeg = a.nRotateAngle;
  tmpl.extraCrop.top = a.lExtraCrop_Top, tmpl.extraCrop.left = a.lExtraCrop_Left;
  tmpl.extraCrop.right = a.lExtraCrop_Right, tmpl.extraCrop.bottom = a.lExtraCrop_Bottom;
  tmpl.extraCrop.compensationDocMax = a.lExtraCropCompensationDocMax;
  tmpl.extraCrop.compensation = a.lExtraCropCompensation;
  tmpl.edgeFill.top = fillT, tmpl.edgeFill.left = fillL, tmpl.edgeFill.right = fillR, tmpl.edgeFill.bottom = fillB;
  tmpl.docType.detect = (a.nDetectDocType & 3) == 1 ? 1 : (a.nDetectDocType & 3) == 3 ? 3 : 0;

  const SideFormat format{.width = a.lWidth,
                          .height = a.lHeight,
                          .bytesPerLine = a.lBytesPerLine,
                          .bitsPerPixel = a.lBitsPerPixel,
                          .srcSeq = a.lSrcChannelSeq,
                          .dstSeq = a.lDstChannelSeq,
                          .xRes = a.lXResolution,
                          .yRes = a.lYResolution,
                          .irA = a.pIRSrcA,
                          .irB = a.pIRSrcB,
                          .irBytesPerLine = a.lIRSrcBytesPerLine};
  long msg = ERR_SUCCESS, status = SS_SUCCESS;
  CDCBadPixelInfo badA{}, badB{};
  badA.lInitialized = badB.lInitialized = 1;
  MergeOutput o;
  bool failed = true;
  const int bits = m2s::DstBits(a.lDstChannelSeq);
  do {
    const bool pointersGiven = a.plStatus && pSrcB && pSrcA && a.plDstWidth && a.pDst && a.plDstHeight;
    if (!ValidFormat(format, bits, pointersGiven, &msg, &status)) break;

    // Front side.
    CDCFeedSettings set = tmpl;
    set.mode.bits |= (a.nDisableCropWithCornersT_F ? 0x100000 : 0) | (a.nDisableCropWithCornersB_F ? 0x200000 : 0);
    CDCSideSettings side{};
    side.nIsRearSide = 0;
    side.lShadow_Top = a.lShadow_F_Top, side.lShadow_Left = a.lShadow_F_Left;
    side.lShadow_Right = a.lShadow_F_Right, side.lShadow_Bottom = a.lShadow_F_Bottom;
    side.lDetectSideRange = a.lDetectSideRange_F;
    side.nIsDummyImage = a.nIsDummyImage ? 1 : 0;
    PMCDCSetDefaultBackgroundColor(8, a.nEnableBGColor, a.nBGColorA, a.nUserDefinedBGColor, a.nNonuniformBlackBG);
    FeedResult fed;
    int r =
        FeedSide({.sheet = &cs, .set = &set, .side = &side, .rows = pSrcA, .ir = a.pIRSrcA, .bad = &badA}, format, &fed);
    if (r <= 0) {
      m2s::MapResult(r, &msg, &status);
      break;
    }
    // Rear side.
    set = tmpl;
    set.mode.bits |= (a.nDisableCropWithCornersT_R ? 0x100000 : 0) | (a.nDisableCropWithCornersB_R ? 0x200000 : 0);
    side.nIsRearSide = 1;
    side.lShadow_Top = a.lShadow_R_Top, side.lShadow_Left = a.lShadow_R_Left;
    side.lShadow_Right = a.lShadow_R_Right, side.lShadow_Bottom = a.lShadow_R_Bottom;
    side.lDetectSideRange = a.lDetectSideRange_R;
    PMCDCSetDefaultBackgroundColor(8, a.nEnableBGColor, a.nBGColorB, a.nUserDefinedBGColor, a.nNonuniformBlackBG);
    r = FeedSide({.sheet = &cs, .set = &set, .side = &side, .rows = pSrcB, .ir = a.pIRSrcB, .bad = &badB}, format, &fed);
    if (r <= 0) {
      m2s::MapResult(r, &msg, &status);
      break;
    }
    if (r != 1 || !fed.has) {
      if (r != 1) status = r == 2 ? SS_NOTFOUND : SS_SUCCESS;
      failed = false;
      break;
    }
    if (fed.width < 1 || fed.height < 1) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! No output image.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA;
      break;
    }
    const bool withIR = a.pIRDst && a.pIRSrcA && a.pIRSrcB && PMCheckHasCDCSMergeIRImage();
    const OutputRequest request{.dst = a.pDst,
                                .irDst = a.pIRDst,
                                .withIR = withIR,
                                .dstBpp = bits / 8,
                                .fixedSize = a.nDoFixedSizeCrop,
                                .fixedW = *a.plDstWidth,
                                .fixedH = *a.plDstHeight};
    r = ReadAndPlace(request, format, fed, &o, &msg, &status);
    if (r <= 0) break;
    msg = ERR_SUCCESS, status = r == 2 ? SS_NOTFOUND : SS_SUCCESS;
    failed = false;
  } while (false);

  return HandBackMerge(a, o, failed, badA.lBadPixelsCount, badB.lBadPixelsCount, msg, status);
}

long m2sMergeTwoSides(const M2SMergeTwoSidesArgs *args) {
  if (const auto d = m2sMergeTwoSidesDouble().get()) return d(args);
  if (!args) return ERR_BADVALUE;
  const M2SMergeTwoSidesArgs &a = *args;
  CDCSLOG(CDCS_LOG_IO, "In");
  long status = SS_SUCCESS, msg;
  uint8_t **rowsA = nullptr, **rowsB = nullptr;
  if (!a.pSrcA || !a.pSrcB || a.lBytesPerLine < 1 || a.lHeight < 1) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    msg = ERR_BADVALUE, status = SS_BADVALUE;
  } else {
    const uint64_t size = uint64_t(a.lHeight) * sizeof(uint8_t *);
    if (size <= 0xFFFFFFFFull) {
      rowsA = static_cast<uint8_t **>(AllocateMemoryInternal(nullptr, uint32_t(size), 0));
      rowsB = static_cast<uint8_t **>(AllocateMemoryInternal(nullptr, uint32_t(size), 0));
    }
    if (!rowsA || !rowsB) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
      msg = ERR_LOWMEMORY, status = SS_LOWMEMORY;
    } else {
      for (long i = 0; i < a.lHeight; i++) {
        rowsA[i] = const_cast<uint8_t *>(a.pSrcA) + size_t(i) * size_t(a.lBytesPerLine);
        rowsB[i] = const_cast<uint8_t *>(a.pSrcB) + size_t(i) * size_t(a.lBytesPerLine);
      }
      M2SMergeTwoSidesArgs inner = a;
      inner.plStatus = &status;
      msg = m2sMergeTwoSides_2D(rowsA, rowsB, &inner);
    }
  }
  if (rowsA) FreeMemoryInternal(rowsA);
  if (rowsB) FreeMemoryInternal(rowsB);
  if (a.plStatus) {
    *a.plStatus = status;
    CDCSLOG(CDCS_LOG_IO, "Out: *plStatus=%d", int(status));
  }
  CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", int(msg));
  return msg;
}

}  // extern "C"
