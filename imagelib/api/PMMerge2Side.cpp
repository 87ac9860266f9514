// Two-side merge export: front and rear of one duplex sheet cropped, deskewed
// and joined by the merge module; NIDATA and the once-read settings become its
// 87 arguments. The crop engine is held for the whole call.
#include <climits>
#include <cstring>

#include "cdc/CDC.h"
#include "core/PMPageCheck.h"
#include "api/PMCropInterface.h"
#include "core/PMDebug.h"
#include "api/PMExportFrame.h"
#include "api/PMLibrary.h"
#include "core/PMMemory.h"
#include "core/PMPageLayout.h"
#include "core/PMSettings.h"

#define M2S_LOG(fmt, ...) \
  MDBG(0x80000001, "", "", "[%s:%d] %s " fmt, PM_SOURCE_FILE, __LINE__, "Merge2Side", ##__VA_ARGS__)

namespace {

long channelSeqOfOutMode(int mode, long fallback) {
  switch (mode) {
    case 8: return 2;
    case 16: return 5;
    case NI_MODE_RGB: return 1;
    default: return fallback;
  }
}

// Bytes the buffer check reads of one side.
int sideExtent(const NIINIMAGE &in) {
  const uint64_t row = (uint64_t(in.BitsPerPixel) * in.Pixel + 7) / 8;
  const uint64_t n = (in.Line ? uint64_t(in.Line) - 1 : 0) * in.BytesPerLine + row;
  return n <= INT_MAX ? int(n) : 0;
}

void dumpSide(const void *src, const NIDATA *ni, const char *suffix) {
  if (!src) return;
  const NIINIMAGE &in = ni->InImage;
  char name[64];
  if (PMDumpName(name, sizeof name, "M2S", in.CurPages, suffix))
    PMDumpImage(src, in.Pixel, in.Line, in.BytesPerLine, in.ScanMode & NI_MODE_MASK, ni, name);
}

// Orientation of the sides: angles in degrees, summed, never reduced.
struct Turns {
  // Flags deskew and found; front, rear and rotation angles, degrees
  int deskew = 0, found = 0, front = 0, rear = 0, rotation = 0;
};

Turns orientation(const void *front, const void *rear, const NIDATA &ni) {
  const NIOUTIMAGE &out = ni.OutImage;
  const bool own = (out.Merge2Side & 0x20) != 0;
  Turns t;
  switch (out.Merge2Side & 0x06) {
    case 0x02: t.rear = 90; break;
    case 0x04: t.rear = 270; break;
    case 0x06: t.rear = 180; break;
    default: break;
  }
  switch (out.Rotate) {
    case 1: t.deskew = 1; break;
    case 3:
    case 4:
    case 5: {
      t.deskew = 1, t.found = 1;
      const int angle = out.Rotate == 3 ? 90 : out.Rotate == 4 ? 270 : 180;
      (own ? t.front : t.rotation) = angle;
      break;
    }
    case 2:
    case 6: {
      t.deskew = out.Rotate == 2 ? 1 : 0;
      const PMDetectAngleFunc detect = PMGetOrientationDetector();
      if (!detect) break;
      auto run = [&](const void *side, int *value) {
        M2S_LOG("AO: DetectAngle In\n");
        long a = -1;
        const AODetectRequest req = PMDetectRequestOf(side, ni, 1);
        const long r = detect(&req, &a, nullptr, nullptr);
        M2S_LOG("AO: DetectAngle Out\n");
        const bool good = r >= 0 && a >= 0;
        if (good) *value = int(-((a / 128) % 360));
        return good;
      };
      if (!own) {
        int v = 0;
        if (run(front, &v)) t.rotation = v, t.found = 1;
      } else {
        const bool f = run(front, &t.front);
        const bool r = run(rear, &t.rear);
        t.found = (f || r) ? 1 : 0;
      }
      break;
    }
    default: break;
  }
  return t;
}

}  // namespace

namespace {
PMMergeState initialMergeState() {
  PMMergeState s;
  s.settings.adaptiveMode = 1;
  s.settings.fillBadPixels = 1;
  return s;
}
}  // namespace

PMMergeState &PMMerge2SideState() {
  static PMMergeState state = initialMergeState();
  return state;
}

void PMMerge2SideResetState() { PMMerge2SideState() = initialMergeState(); }

namespace {

// The export's arguments.
struct MergeCall {
  void *front, *rear;  // the sides (pSrc, pSrc2)
  void **des;          // the caller's output (the *pDes rule holds)
  NIDATA *ni;          // the sides' record
};

void logSheetFlags(const void *rear, const NIOUTIMAGE &out) {
  M2S_LOG("In: pSrc2=%p\n", rear);
  M2S_LOG("In: pNi->OutImage.AutoCrop=0x%X, pNi->OutImage.Rotate=%d\n", out.AutoCrop, out.Rotate);
  M2S_LOG("In: pNi->OutImage.Merge2Side=0x%X, pNi->OutImage.EdgeCleanup=0x%X\n", out.Merge2Side, out.EdgeCleanup);
}

// The export's entry checks in the order it answers them (pSrc2 is the
// frame's second input).

// The rear side's memory self-test, after the front's in the record check;
// it reads nothing of a record that misstates its page.
bool rearSelfTest(PMFrame &f) {
  const int bytes = PMProbeBytes(f.ni->InImage, false) ? sideExtent(f.ni->InImage) : 0;
  f.msg = MemoryAllocationTest(static_cast<const uint8_t *>(f.second.page), 1, bytes, &f.status);
  return f.msg >= 0;
}

// No buffer at all: the engine and both sides start over, answered 0.
bool resetMergeWithoutBuffers(PMFrame &f) {
  if (f.src || f.second.page || f.des) return true;
  M2S_LOG("Reset.\n");
  PMCropStartOver();
  f.msg = 0, f.status = 0;
  return false;
}

bool needNoOffset(PMFrame &f) {
  const NIINIMAGE &in = f.ni->InImage;
  if (in.x != 0) return PMFrameRefuse(f, ERR_NOTSUPPORT, SS_ILLEGALDATA, "pNi->InImage.x", in.x);
  if (in.y != 0) return PMFrameRefuse(f, ERR_NOTSUPPORT, SS_ILLEGALDATA, "pNi->InImage.y", in.y);
  return true;
}

bool needBothSidesAndOutput(PMFrame &f) { return PMFrameNeedsBuffers(f) && PMFrameNeedsSecond(f); }

// The engine sizes pixels by the depth and orders them by the mode; the
// sides' rows lie at the larger of BytesPerLine and the packed row.
bool needSheetPage(PMFrame &f) { return PMFrameNeedsPage(f, PM_PAGE_ANY_COLOUR, true); }

// The engine runs over each side and the merged sheet: three times its work.
bool needMergeWork(PMFrame &f) {
  constexpr uint64_t kEngineRuns = 3;
  const uint64_t run = CDCWorkBytes(f.ni->InImage.Pixel, f.ni->InImage.Line, f.ni->InImage.XRes);
  return PMFrameNeedsWorkWithin(f, run > UINT64_MAX / kEngineRuns ? UINT64_MAX : run * kEngineRuns);
}

// The carrier-sheet type is read once, before the merge bit is looked at.
bool needMergeBit(PMFrame &f) {
  PMMergeState &st = PMMerge2SideState();
  if (!st.sheetTypeGiven) {
    uint32_t type = 0;
    ReadDeviceValue(nullptr, "M2SSHEETTYPE", &type, 0, sizeof type);
    m2sSetCarrierSheetType(1, type);
    st.sheetTypeGiven = true;
  }
  const int merge = f.ni->OutImage.Merge2Side;
  return (merge & 0x01) || PMFrameRefuse(f, ERR_BADVALUE, SS_FAIL, "pNi->OutImage.Merge2Side", merge);
}

// First sheet of a job (1 or 0), then the settings (read before the flags
// that use them, so that the first sheet of the process sees them too).
int readSheetSettings(PMMergeState &st, const NIDATA &ni) {
  PMCropSettings &s = st.settings;
  const NIOUTIMAGE &out = ni.OutImage;
  const int firstSheet = (!st.settingsRead || GetInitializeStatus() < 1) ? 1 : (ni.InImage.CurPages <= 2 ? 1 : 0);
  if (firstSheet) {
    // The first library version that reads OutImage.BadPixelRemoval: major, minor, release, build.
    constexpr int kBadPixelMajor = 1, kBadPixelMinor = 2, kBadPixelRelease = 66, kBadPixelBuild = 0;
    if (CheckLibraryVersion(kBadPixelMajor, kBadPixelMinor, kBadPixelRelease, kBadPixelBuild) > 0) {
      s.fillBadPixels = out.BadPixelRemoval & 0x01;
      s.badAdaptive[0] = s.badAdaptive[1] = (out.BadPixelRemoval & 0x02) ? 1 : 0;
    }
    if (!st.settingsRead) {
      char section[sizeof ni.Model + PM_DEVICE_TEXT_MAX + 1];
      PMSettingsSection(&ni, section, sizeof section);
      PMCropReadSettings(s, section);
      PMSettingsReader{section}.flag("M2SResetSettings", &st.resetSettings);
      st.settingsRead = true;
    }
  }
  return firstSheet;
}

// The output's fill for its depth: the background the caller gave.
void fillOf(const NIDATA &ni, uint8_t fill[3]) {
  const NIOUTIMAGE &out = ni.OutImage;
  fill[0] = fill[1] = fill[2] = 255;
  if (ni.InImage.BitsPerPixel == 1) {
    fill[0] = fill[1] = fill[2] = out.BW.BackgroundColor;
  } else if (ni.InImage.BitsPerPixel == 8) {
    fill[0] = fill[1] = fill[2] = out.Gray.BackgroundColor;
  } else if (ni.InImage.BitsPerPixel == 24) {
    fill[0] = out.Color.BackgroundColorR, fill[1] = out.Color.BackgroundColorG;
    fill[2] = out.Color.BackgroundColorB;
  }
}

// Rear-side flip of the sheet: whether the front is kept unflipped, turning
// the angles where the sides are turned instead.
int noFlipOf(const NIOUTIMAGE &out, int checkCarrierSheet, Turns *t) {
  if (!(out.Merge2Side & 0x80)) return 0;
  const bool own = (out.Merge2Side & 0x20) != 0;
  if (own && checkCarrierSheet) return 1;
  if (own || (out.Merge2Side & 0x40)) {
    if (t->found) t->rotation += 180;
    return 1;
  }
  t->front += 180, t->rear += 180;
  if (t->found) t->rotation += 180;
  return 0;
}

// Both sides' pending marks, and the output's size in the record after a merge:
// a failed merge leaves the caller's sizes as they were.
void handBackMerge(long msg, bool resetSettings, NIDATA &ni, long dstBpl, long dstW, long dstH) {
  if (msg >= 0 && !resetSettings) {
    cdcSetImagePending(0);
    cdcSetImagePending(1);
  } else {
    cdcClearImagePending(0);
    cdcClearImagePending(1);
  }
  if (msg < 0) return;
  NIOUTIMAGE &out = ni.OutImage;
  if (ni.InImage.BitsPerPixel == 1) out.BW.BytesPerLine = static_cast<uint16_t>(dstBpl < 0 ? 0 : dstBpl);
  out.ImageWidth = static_cast<uint32_t>(dstW < 0 ? 0 : dstW);
  out.ImageHeight = static_cast<uint32_t>(dstH < 0 ? 0 : dstH);
}

// The scanner's vendor and product ids, read from the model text's hex fields.
void modelIds(const NIDATA &ni, uint16_t *vid, uint16_t *pid) {
  char model[sizeof ni.Model + 1];
  std::memcpy(model, ni.Model, sizeof ni.Model);
  model[sizeof ni.Model] = 0;
  *vid = static_cast<uint16_t>(PMHexField(model, 4));
  *pid = static_cast<uint16_t>(PMHexField(model, 0));
}

// A job's first sheet (or a reset) gives both sides the job's background and
// bad-pixel settings and drops what the engine held of an earlier sheet.
void startSideSettings(const PMCropSettings &s) {
  for (int side = 0; side < 2; ++side)
    cdcAdjustBgSettings(side, s.bgSteps[0], s.bgSteps[1], s.bgSteps[2], s.bgSteps[3], s.bgSteps[4]);
  for (int side = 0; side < 2; ++side) cdcSetBadPixelsSettings(side, s.badAdaptive[side], s.badRegionThr[side]);
  cdcClearImagePending(0);
  cdcClearImagePending(1);
}

// The merge of an accepted sheet by the module, and the output's size into
// the caller's record.
long mergeSheet(const MergeCall &c, long *dstBpl, long *status) {
  NIINIMAGE &in = c.ni->InImage;
  NIOUTIMAGE &out = c.ni->OutImage;
  PMMergeState &st = PMMerge2SideState();
  const int mode = in.ScanMode & NI_MODE_MASK;

  // Formats and flags.
  const long srcSeq = PMChannelSeqOfMode(mode);
  if (out.OutMode == 0) out.OutMode = static_cast<uint8_t>(mode);
  const long dstSeq = in.BitsPerPixel == 8 ? srcSeq : channelSeqOfOutMode(out.OutMode & NI_MODE_MASK, srcSeq);
  const int enableBG = (in.BackgroundColor < 64 || in.BackgroundColor > 239) ? 1 : 0;
  const int bgColor = enableBG ? in.BackgroundColor : 0;
  uint16_t wVID = 0, wPID = 0;
  modelIds(*c.ni, &wVID, &wPID);
  const int doCrop = out.AutoCrop & 0x01;
  int cropReferFront = (doCrop && !(out.AutoCrop & 0x40)) ? 1 : 0;
  const int cropWithin = ((out.AutoCrop & 0x02) && out.Rotate == 0) ? 1 : 0;
  const int fixedSize = PMFixedSizeRequested(*c.ni) ? 1 : 0;
  const int checkCarrierSheet = (out.AutoCrop & 0x10) ? 0 : 1;

  Turns t = orientation(c.front, c.rear, *c.ni);
  if (in.ScanType != 2) {
    *status = SS_ILLEGALDATA;
    return ERR_NOTSUPPORT;
  }
  const int firstSheet = readSheetSettings(st, *c.ni);
  const PMCropSettings &s = st.settings;
  const int deskewReferFront = (cropReferFront && t.deskew) ? 1 : 0;
  int switchBackground = s.switchBackground;
  int deskewRefer = deskewReferFront;
  if (!t.deskew || !doCrop) switchBackground = 1, cropReferFront = 0, deskewRefer = 0;
  const int notTopAligned = ((out.AutoCrop & 0x80) || s.notTopAligned) ? 1 : 0;
  const int noFlip = noFlipOf(out, checkCarrierSheet, &t);

  const PMEdgeModes edge = PMEdgeModesOf(out.EdgeCleanup, s);
  const PMMargins g = PMMarginsOf(*c.ni, s);
  uint8_t fill[3];
  fillOf(*c.ni, fill);

  if (firstSheet || st.resetSettings) startSideSettings(s);
  const uint64_t row = (uint64_t(in.BitsPerPixel) * in.Pixel + 7) / 8;
  const long bytesPerLine = long(row > uint64_t(in.BytesPerLine) ? row : uint64_t(in.BytesPerLine));
  const int userBG = s.userDefinedBGColor ? 1 : (in.BackgroundType & 0x01);
  const int nonuniformBG = s.nonuniformBlackBG ? 1 : ((in.BackgroundType >> 1) & 0x01);
  const int bottomOnly = s.detectBGOnBottomOnly ? 1 : ((in.BackgroundType >> 2) & 0x01);
  long badA = 0, badB = 0, dstW = long(out.ImageWidth), dstH = long(out.ImageHeight);
  const long(&sf)[4] = s.shadow[0];  // top, left, right, bottom
  const long(&sr)[4] = s.shadow[1];
  constexpr int kWholePages = 1;    // nIsPageMode: each side is read as one page
  constexpr int kNoShadowKept = 0;  // nKeepShadow: the shadows are cut with the crop
  const M2SMergeTwoSidesArgs r{
      .wVID = wVID,
      .wPID = wPID,
      .pSrcA = static_cast<const uint8_t *>(c.front),
      .pSrcB = static_cast<const uint8_t *>(c.rear),
      .pDst = reinterpret_cast<uint8_t **>(c.des),
      .nAdaptiveMode = s.adaptiveMode,
      .nIsFirstScan = st.resetSettings ? 1 : firstSheet,
      .nDoCrop = doCrop,
      .nDoCropReferFront = cropReferFront,
      .nDoCropWithinImage = cropWithin,
      .nDisableCropWithCornersT_F = s.disableCornersT[0],
      .nDisableCropWithCornersB_F = s.disableCornersB[0],
      .nDisableCropWithCornersT_R = s.disableCornersT[1],
      .nDisableCropWithCornersB_R = s.disableCornersB[1],
      .nDoDeskew = t.deskew,
      .nDoDeskewReferFront = deskewRefer,
      .nCheckCarrierSheet = checkCarrierSheet,
      .nIsA5Sheet = (out.AutoCrop & 0x08) ? 0 : 1,
      .nDoVerticalMerge = (out.Merge2Side & 0x80) ? 1 : 0,
      .nDisableSideRecognize = (out.Merge2Side & 0x08) ? 1 : 0,
      .nDoSideInvert = ((out.Merge2Side & 0x18) == 0x18) ? 1 : 0,
      .nIsNotTopAlignedDoc = notTopAligned,
      .nDoSwitchBackground = switchBackground,
      .nDoSetPaddedColor = edge.setPadded,
      .nDoFillBadPixels = s.fillBadPixels,
      .nDoErodeDarkBorder = edge.erodeDark,
      .nDetectDocType = edge.detectDocType,
      .nIsPageMode = kWholePages,
      .nDoUseIREdgeOnly = kEngineIREdgeOnly,
      .nIsDummyImage = s.isDummyImage,
      .nEnableBGColor = enableBG,
      .nBGColorA = bgColor,
      .nBGColorB = bgColor,
      .nUserDefinedBGColor = userBG,
      .nNonuniformBlackBG = nonuniformBG,
      .nDoUseBgLum = s.useBackgroundLum,
      .nDoDetectBGOnBottomOnly = bottomOnly,
      .nKeepShadow = kNoShadowKept,
      .nFrontRotateAngle = t.front,
      .nRearRotateAngle = t.rear,
      .nFrontVerticalNoFlip = noFlip,
      .nGetRotateAngle = t.found,
      .nRotateAngle = t.rotation,
      .lShadow_F_Top = sf[0],
      .lShadow_F_Bottom = sf[3],
      .lShadow_F_Left = sf[1],
      .lShadow_F_Right = sf[2],
      .lShadow_R_Top = sr[0],
      .lShadow_R_Bottom = sr[3],
      .lShadow_R_Left = sr[1],
      .lShadow_R_Right = sr[2],
      .lDetectSideRange_F = s.detectSideRange[0],
      .lDetectSideRange_R = s.detectSideRange[1],
      .lBitsPerPixel = in.BitsPerPixel,
      .lSrcChannelSeq = srcSeq,
      .lDstChannelSeq = dstSeq,
      .lWidth = long(in.Pixel),
      .lHeight = long(in.Line),
      .lBytesPerLine = bytesPerLine,
      .lXResolution = in.XRes,
      .lYResolution = in.YRes,
      .pIRSrcA = nullptr,
      .pIRSrcB = nullptr,
      .pIRDst = nullptr,
      .lIRSrcBytesPerLine = kEngineNoIRBytesPerLine,
      .plIRDstBytesPerLine = nullptr,
      .lResolutionUnit = kEngineMarginUnitDpi,
      .lExtraCrop_Top = g.extraT,
      .lExtraCrop_Bottom = g.extraB,
      .lExtraCrop_Left = g.extraL,
      .lExtraCrop_Right = g.extraR,
      .lExtraCropCompensationDocMax = s.extraCompensationDocMax,
      .lExtraCropCompensation = s.extraCompensation,
      .lEdgeFill_Top = g.edgeT,
      .lEdgeFill_Bottom = g.edgeB,
      .lEdgeFill_Left = g.edgeL,
      .lEdgeFill_Right = g.edgeR,
      .byFillR = fill[0],
      .byFillG = fill[1],
      .byFillB = fill[2],
      .nDoFixedSizeCrop = fixedSize,
      .plBadPixelsCountA = &badA,
      .plBadPixelsCountB = &badB,
      .plDstWidth = &dstW,
      .plDstHeight = &dstH,
      .plDstBytesPerLine = dstBpl,
      .plStatus = status,
  };
  const long msg = m2sMergeTwoSides(&r);
  handBackMerge(msg, st.resetSettings, *c.ni, *dstBpl, dstW, dstH);
  return msg;
}

void dumpMergeOutput(const MergeCall &c, long msg, long dstBpl) {
  if (msg < 0 || !*c.des) return;
  const NIOUTIMAGE &out = c.ni->OutImage;
  M2S_LOG("Out: OutImage.ImageWidth=%d, OutImage.ImageHeight=%d\n", int(out.ImageWidth), int(out.ImageHeight));
  char name[64];
  if (dstBpl > 0 && PMDumpName(name, sizeof name, "M2S", c.ni->InImage.CurPages, ".tif"))
    PMDumpImage(*c.des, out.ImageWidth, out.ImageHeight, uint64_t(dstBpl), out.OutMode & NI_MODE_MASK, c.ni, name);
}

}  // namespace

extern "C" PM_EXPORT long Merge2Side(void *pSrc, void **pDes, pLNIDATA pNi, void *pSrc2, long *pStatus) try {
  PMFrame f = PMFrameOf(__func__, nullptr, pSrc, pDes, pNi);
  f.second.page = pSrc2;
  f.window = false;
  {
    PMEngineHold hold("Merge2Side");
    if (PMFrameEnterChecks(f, {PMFrameNeedsRecord, rearSelfTest, resetMergeWithoutBuffers, needNoOffset,
                               needBothSidesAndOutput, PMFrameNeedsGrayOrColor, needSheetPage, needMergeBit,
                               needMergeWork})) {
      logSheetFlags(pSrc2, pNi->OutImage);
      dumpSide(pSrc, pNi, "_pSrc1.tif");
      dumpSide(pSrc2, pNi, "_pSrc2.tif");
      const MergeCall call{.front = pSrc, .rear = pSrc2, .des = pDes, .ni = pNi};
      long dstBpl = 0;
      f.msg = mergeSheet(call, &dstBpl, &f.status);
      dumpMergeOutput(call, f.msg, dstBpl);
    }
    if (f.msg < 0) hold.reset();
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

#undef M2S_LOG
