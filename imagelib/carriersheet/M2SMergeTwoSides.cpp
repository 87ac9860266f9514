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

}  // namespace

extern "C" {

long m2sMergeTwoSides_2D(M2S_MERGE_ARGS(uint8_t *const *)) {
  CDCSLOG(CDCS_LOG_IO, "In");
  m2s::ModesOff modes;
  CDCSLOG(CDCS_LOG_IO, "In: nSwitchBgMode=%d, nCDCPageMode=%d, CarrierSheetType=%d", cdcGetSwitchBgMode(),
          cdcGetPageMode(), int(m2s::state().nCarrierSheetType));
  CDCSLOG(CDCS_LOG_IO, "In: lWidth=%ld, lHeight=%ld, lBytesPerLine=%ld, lBitsPerPixel=%ld", lWidth, lHeight,
          lBytesPerLine, lBitsPerPixel);
  CDCSLOG(CDCS_LOG_IO, "In: lSrcChannelSeq=%ld, lDstChannelSeq=%ld, lXResolution=%ld, lYResolution=%ld",
          lSrcChannelSeq, lDstChannelSeq, lXResolution, lYResolution);

  CDCSSettings cs{};
  cs.nIsDuplex = 1;
  cs.nRearRotateAngle = nRearRotateAngle;
  cs.CarrierSheetType = m2s::state().nCarrierSheetType;
  cs.nFrontVerticalNoFlip = nFrontVerticalNoFlip ? 1 : 0;
  cs.nFrontRotateAngle = nFrontRotateAngle;
  cs.nGetRotateAngle = nGetRotateAngle;

  const long unit = lResolutionUnit;
  const long fillT = m2s::AdjustEdgeFill(lEdgeFill_Top, lExtraCrop_Top, unit, 0.06);
  const long fillL = m2s::AdjustEdgeFill(lEdgeFill_Left, lExtraCrop_Left, unit, 0.04);
  const long fillR = m2s::AdjustEdgeFill(lEdgeFill_Right, lExtraCrop_Right, unit, 0.04);
  const long fillB = m2s::AdjustEdgeFill(lEdgeFill_Bottom, lExtraCrop_Bottom, unit, 0.06);
  if (fillT != lEdgeFill_Top) CDCSLOG(CDCS_LOG_IO, "In: Adjust EdgeFill range: lEdgeFill_Top=%d", int(fillT));
  if (fillL != lEdgeFill_Left) CDCSLOG(CDCS_LOG_IO, "In: Adjust EdgeFill range: lEdgeFill_Left=%d", int(fillL));
  if (fillR != lEdgeFill_Right) CDCSLOG(CDCS_LOG_IO, "In: Adjust EdgeFill range: lEdgeFill_Right=%d", int(fillR));
  if (fillB != lEdgeFill_Bottom) CDCSLOG(CDCS_LOG_IO, "In: Adjust EdgeFill range: lEdgeFill_Bottom=%d", int(fillB));

  const MergeSwitches switches{.checkCarrierSheet = nCheckCarrierSheet,
                               .notTopAligned = nIsNotTopAlignedDoc,
                               .crop = nDoCrop,
                               .deskew = nDoDeskew,
                               .cropWithinImage = nDoCropWithinImage,
                               .keepShadow = nKeepShadow,
                               .switchBackground = nDoSwitchBackground,
                               .pageMode = nIsPageMode,
                               .useBgLum = nDoUseBgLum,
                               .deskewReferFront = nDoDeskewReferFront,
                               .verticalMerge = nDoVerticalMerge,
                               .erodeDarkBorder = nDoErodeDarkBorder,
                               .a5Sheet = nIsA5Sheet,
                               .fillBadPixels = nDoFillBadPixels,
                               .cropReferFront = nDoCropReferFront,
                               .disableSideRecognize = nDisableSideRecognize,
                               .sideInvert = nDoSideInvert,
                               .irEdgeOnly = nDoUseIREdgeOnly,
                               .bgOnBottomOnly = nDoDetectBGOnBottomOnly};
  CDCFeedSettings tmpl{};
  tmpl.caller.vendorId = wVID, tmpl.caller.productId = wPID;
  tmpl.caller.internalSettings = 1;
  tmpl.caller.adaptiveMode = nAdaptiveMode ? 1 : 0;
  tmpl.caller.firstDoc = nIsFirstScan ? 1 : 0;
  tmpl.mode.bits = long(MergeOptions(switches));
  tmpl.mode.unitDpi = unit;
  tmpl.padding.setColour = nDoSetPaddedColor;
  tmpl.padding.red = byFillR, tmpl.padding.green = byFillG, tmpl.padding.blue = byFillB;
  tmpl.mode.orientationDeg = nRotateAngle;
  tmpl.extraCrop.top = lExtraCrop_Top, tmpl.extraCrop.left = lExtraCrop_Left;
  tmpl.extraCrop.right = lExtraCrop_Right, tmpl.extraCrop.bottom = lExtraCrop_Bottom;
  tmpl.extraCrop.compensationDocMax = lExtraCropCompensationDocMax;
  tmpl.extraCrop.compensation = lExtraCropCompensation;
  tmpl.edgeFill.top = fillT, tmpl.edgeFill.left = fillL, tmpl.edgeFill.right = fillR, tmpl.edgeFill.bottom = fillB;
  tmpl.docType.detect = (nDoDetectDocType & 3) == 1 ? 1 : (nDoDetectDocType & 3) == 3 ? 3 : 0;

  const SideFormat format{.width = lWidth,
                          .height = lHeight,
                          .bytesPerLine = lBytesPerLine,
                          .bitsPerPixel = lBitsPerPixel,
                          .srcSeq = lSrcChannelSeq,
                          .dstSeq = lDstChannelSeq,
                          .xRes = lXResolution,
                          .yRes = lYResolution,
                          .irA = pIRSrcA,
                          .irB = pIRSrcB,
                          .irBytesPerLine = lIRSrcBytesPerLine};
  long msg = ERR_SUCCESS, status = SS_SUCCESS;
  CDCBadPixelInfo badA{}, badB{};
  badA.lInitialized = badB.lInitialized = 1;
  MergeOutput o;
  bool failed = true;
  const int bits = m2s::DstBits(lDstChannelSeq);
  do {
    const bool pointersGiven = plStatus && pSrcB && pSrcA && plDstWidth && pDst && plDstHeight;
    if (!ValidFormat(format, bits, pointersGiven, &msg, &status)) break;

    // Front side.
    CDCFeedSettings set = tmpl;
    set.mode.bits |= (nDisableCropWithCornersT_F ? 0x100000 : 0) | (nDisableCropWithCornersB_F ? 0x200000 : 0);
    CDCSideSettings side{};
    side.nIsRearSide = 0;
    side.lShadow_Top = lShadow_F_Top, side.lShadow_Left = lShadow_F_Left;
    side.lShadow_Right = lShadow_F_Right, side.lShadow_Bottom = lShadow_F_Bottom;
    side.lDetectSideRange = lDetectSideRange_F;
    side.nIsDummyImage = nIsDummyImage ? 1 : 0;
    PMCDCSetDefaultBackgroundColor(8, nEnableBGColor, nBGColorA, nUserDefinedBGColor, nNonuniformBlackBG);
    FeedResult fed;
    int r =
        FeedSide({.sheet = &cs, .set = &set, .side = &side, .rows = pSrcA, .ir = pIRSrcA, .bad = &badA}, format, &fed);
    if (r <= 0) {
      m2s::MapResult(r, &msg, &status);
      break;
    }
    // Rear side.
    set = tmpl;
    set.mode.bits |= (nDisableCropWithCornersT_R ? 0x100000 : 0) | (nDisableCropWithCornersB_R ? 0x200000 : 0);
    side.nIsRearSide = 1;
    side.lShadow_Top = lShadow_R_Top, side.lShadow_Left = lShadow_R_Left;
    side.lShadow_Right = lShadow_R_Right, side.lShadow_Bottom = lShadow_R_Bottom;
    side.lDetectSideRange = lDetectSideRange_R;
    PMCDCSetDefaultBackgroundColor(8, nEnableBGColor, nBGColorB, nUserDefinedBGColor, nNonuniformBlackBG);
    r = FeedSide({.sheet = &cs, .set = &set, .side = &side, .rows = pSrcB, .ir = pIRSrcB, .bad = &badB}, format, &fed);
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
    const bool withIR = pIRDst && pIRSrcA && pIRSrcB && PMCheckHasCDCSMergeIRImage();
    const OutputRequest request{.dst = pDst,
                                .irDst = pIRDst,
                                .withIR = withIR,
                                .dstBpp = bits / 8,
                                .fixedSize = nDoFixedSizeCrop,
                                .fixedW = *plDstWidth,
                                .fixedH = *plDstHeight};
    r = ReadAndPlace(request, format, fed, &o, &msg, &status);
    if (r <= 0) break;
    msg = ERR_SUCCESS, status = r == 2 ? SS_NOTFOUND : SS_SUCCESS;
    failed = false;
  } while (false);

  if (o.gray) FreeMemoryInternal(o.gray);
  if (pDst) m2s::ReleaseTarget(pDst, &o.out, failed, "pDst");
  if (pIRDst) m2s::ReleaseTarget(pIRDst, &o.irOut, failed, "pIRDst");
  if (failed || !o.out.engine) o.W = o.H = o.D = o.irW = 0;
  if (plDstWidth) *plDstWidth = o.W;
  if (plDstHeight) *plDstHeight = o.H;
  if (plDstBytesPerLine) *plDstBytesPerLine = o.D;
  if (plIRDstBytesPerLine) *plIRDstBytesPerLine = o.irW;
  if (plBadPixelsCountA) *plBadPixelsCountA = badA.lBadPixelsCount;
  if (plBadPixelsCountB) *plBadPixelsCountB = badB.lBadPixelsCount;
  CDCSLOG(CDCS_LOG_IO, "Out: *plDstWidth=%d", int(o.W));
  CDCSLOG(CDCS_LOG_IO, "Out: *plDstHeight=%d", int(o.H));
  CDCSLOG(CDCS_LOG_IO, "Out: *plDstBytesPerLine=%d", int(o.D));
  if (plStatus) *plStatus = status;
  CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", int(msg));
  return msg;
}

long m2sMergeTwoSides(M2S_MERGE_ARGS(const uint8_t *)) {
  if (const auto d = m2sMergeTwoSidesDouble().get())
    return d(wVID, wPID, pSrcA, pSrcB, pDst, nAdaptiveMode, nIsFirstScan, nDoCrop, nDoCropReferFront,
             nDoCropWithinImage, nDisableCropWithCornersT_F, nDisableCropWithCornersB_F, nDisableCropWithCornersT_R,
             nDisableCropWithCornersB_R, nDoDeskew, nDoDeskewReferFront, nCheckCarrierSheet, nIsA5Sheet,
             nDoVerticalMerge, nDisableSideRecognize, nDoSideInvert, nIsNotTopAlignedDoc, nDoSwitchBackground,
             nDoSetPaddedColor, nDoFillBadPixels, nDoErodeDarkBorder, nDoDetectDocType, nIsPageMode, nDoUseIREdgeOnly,
             nIsDummyImage, nEnableBGColor, nBGColorA, nBGColorB, nUserDefinedBGColor, nNonuniformBlackBG, nDoUseBgLum,
             nDoDetectBGOnBottomOnly, nKeepShadow, nFrontRotateAngle, nRearRotateAngle, nFrontVerticalNoFlip,
             nGetRotateAngle, nRotateAngle, lShadow_F_Top, lShadow_F_Bottom, lShadow_F_Left, lShadow_F_Right,
             lShadow_R_Top, lShadow_R_Bottom, lShadow_R_Left, lShadow_R_Right, lDetectSideRange_F, lDetectSideRange_R,
             lBitsPerPixel, lSrcChannelSeq, lDstChannelSeq, lWidth, lHeight, lBytesPerLine, lXResolution, lYResolution,
             pIRSrcA, pIRSrcB, pIRDst, lIRSrcBytesPerLine, plIRDstBytesPerLine, lResolutionUnit, lExtraCrop_Top,
             lExtraCrop_Bottom, lExtraCrop_Left, lExtraCrop_Right, lExtraCropCompensationDocMax, lExtraCropCompensation,
             lEdgeFill_Top, lEdgeFill_Bottom, lEdgeFill_Left, lEdgeFill_Right, byFillR, byFillG, byFillB,
             nDoFixedSizeCrop, plBadPixelsCountA, plBadPixelsCountB, plDstWidth, plDstHeight, plDstBytesPerLine,
             plStatus);
  CDCSLOG(CDCS_LOG_IO, "In");
  long status = SS_SUCCESS, msg;
  uint8_t **rowsA = nullptr, **rowsB = nullptr;
  if (!pSrcA || !pSrcB || lBytesPerLine < 1 || lHeight < 1) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    msg = ERR_BADVALUE, status = SS_BADVALUE;
  } else {
    const uint64_t size = uint64_t(lHeight) * sizeof(uint8_t *);
    if (size <= 0xFFFFFFFFull) {
      rowsA = static_cast<uint8_t **>(AllocateMemoryInternal(nullptr, uint32_t(size), 0));
      rowsB = static_cast<uint8_t **>(AllocateMemoryInternal(nullptr, uint32_t(size), 0));
    }
    if (!rowsA || !rowsB) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
      msg = ERR_LOWMEMORY, status = SS_LOWMEMORY;
    } else {
      for (long i = 0; i < lHeight; i++) {
        rowsA[i] = const_cast<uint8_t *>(pSrcA) + size_t(i) * size_t(lBytesPerLine);
        rowsB[i] = const_cast<uint8_t *>(pSrcB) + size_t(i) * size_t(lBytesPerLine);
      }
      msg = m2sMergeTwoSides_2D(
          wVID, wPID, rowsA, rowsB, pDst, nAdaptiveMode, nIsFirstScan, nDoCrop, nDoCropReferFront,
          nDoCropWithinImage, nDisableCropWithCornersT_F, nDisableCropWithCornersB_F, nDisableCropWithCornersT_R,
          nDisableCropWithCornersB_R, nDoDeskew, nDoDeskewReferFront, nCheckCarrierSheet, nIsA5Sheet,
          nDoVerticalMerge, nDisableSideRecognize, nDoSideInvert, nIsNotTopAlignedDoc, nDoSwitchBackground,
          nDoSetPaddedColor, nDoFillBadPixels, nDoErodeDarkBorder, nDoDetectDocType, nIsPageMode, nDoUseIREdgeOnly,
          nIsDummyImage, nEnableBGColor, nBGColorA, nBGColorB, nUserDefinedBGColor, nNonuniformBlackBG, nDoUseBgLum,
          nDoDetectBGOnBottomOnly, nKeepShadow, nFrontRotateAngle, nRearRotateAngle, nFrontVerticalNoFlip,
          nGetRotateAngle, nRotateAngle, lShadow_F_Top, lShadow_F_Bottom, lShadow_F_Left, lShadow_F_Right,
          lShadow_R_Top, lShadow_R_Bottom, lShadow_R_Left, lShadow_R_Right, lDetectSideRange_F, lDetectSideRange_R,
          lBitsPerPixel, lSrcChannelSeq, lDstChannelSeq, lWidth, lHeight, lBytesPerLine, lXResolution, lYResolution,
          pIRSrcA, pIRSrcB, pIRDst, lIRSrcBytesPerLine, plIRDstBytesPerLine, lResolutionUnit, lExtraCrop_Top,
          lExtraCrop_Bottom, lExtraCrop_Left, lExtraCrop_Right, lExtraCropCompensationDocMax, lExtraCropCompensation,
          lEdgeFill_Top, lEdgeFill_Bottom, lEdgeFill_Left, lEdgeFill_Right, byFillR, byFillG, byFillB,
          nDoFixedSizeCrop, plBadPixelsCountA, plBadPixelsCountB, plDstWidth, plDstHeight, plDstBytesPerLine,
          &status);
    }
  }
  if (rowsA) FreeMemoryInternal(rowsA);
  if (rowsB) FreeMemoryInternal(rowsB);
  if (plStatus) {
    *plStatus = status;
    CDCSLOG(CDCS_LOG_IO, "Out: *plStatus=%d", int(status));
  }
  CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", int(msg));
  return msg;
}

}  // extern "C"
