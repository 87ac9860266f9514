// Feed and read of the continuous crop: NIDATA, the settings record and the
// page counter turned into the crop engine's (or the carrier-sheet road's)
// argument lists, the side's pending mark, the codes and the resets.
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>

#include "api/PMCropInterface.h"
#include "api/PMExportFrame.h"
#include "core/PMPageCheck.h"
#include "carriersheet/M2SCarrierSheetArgs.h"
#include "cdc/CDC.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"

#define CROP_LOG(fmt, ...) \
  MDBG(0x80000001, "", "", "[%s:%d] %s " fmt, PM_SOURCE_FILE, __LINE__, __func__, ##__VA_ARGS__)

int PMHexField(const char *text, int from) {
  int v = 0;
  for (int i = from; i < from + 4 && text[i]; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9')
      v = v * 16 + (c - '0');
    else if (c >= 'A' && c <= 'F')
      v = v * 16 + (c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      v = v * 16 + (c - 'a' + 10);
  }
  return v;
}

namespace {

// value × 300 / res, half up (edge fill) or half away from zero (extra crop).
long toUnitsHalfUp(long value, long res) {
  return res == 0 ? 0 : static_cast<long>(std::floor(static_cast<double>(value) * 300.0 / res + 0.5));
}
long toUnitsAwayFromZero(long value, long res) {
  return res == 0 ? 0 : std::lround(static_cast<double>(value) * 300.0 / res);
}

void dumpSource(const void *src, uint64_t lines, const NIDATA *ni, const char *suffix) {
  const NIINIMAGE &in = ni->InImage;
  char name[64];
  if (PMDumpName(name, sizeof name, "CDC", in.CurPages, suffix))
    PMDumpImage(src, static_cast<uint64_t>(in.x) + in.Pixel, lines, PMStride(in), in.ScanMode & NI_MODE_MASK, ni,
                name);
}

// Side of a page from ScanType (and the counter for duplex); -1: not sheet-fed.
int sideOf(int scanType, long pageNumber) {
  switch (scanType) {
    case 1: return 0;
    case 3: return 1;
    case 2: return (pageNumber % 2) ? 0 : 1;
    default: return -1;
  }
}

struct FixedSize {
  bool on = false;                      // flag: AutoCrop asks for a fixed output size
};

FixedSize fixedSizeMode(const NIDATA *ni) { return FixedSize{PMFixedSizeRequested(*ni)}; }

}  // namespace

// The engine sizes pixels by the mode and steps rows by the stride it is
// given: a depth or sample count that says otherwise would make an output
// larger than the caller's page, a short row would be read past its end.
bool PMCropPageFits(const NIINIMAGE &in, long *status) {
  const PMPageRule rule{PM_PAGE_ANY_COLOUR, 0, 0};
  const PMPageFault fault = PMCheckStridedPage(in, rule, true);
  if (fault == PMPageFault::None || fault == PMPageFault::Empty) return true;
  *status = fault == PMPageFault::Mode ? SS_BADMODE : PMPageFaultStatus(fault);
  PMLogPageRefusal(__func__, in, rule, fault);
  return false;
}

bool PMCropFrameNeedsPage(PMFrame &f) {
  if (PMCropPageFits(f.ni->InImage, &f.status)) return true;
  f.msg = ERR_BADVALUE;
  return false;
}

bool PMCropFrameNeedsEngineWork(PMFrame &f) {
  return PMFrameNeedsWorkWithin(f, CDCWorkBytes(f.ni->InImage.Pixel, f.ni->InImage.Line, f.ni->InImage.XRes));
}

bool PMFixedSizeRequested(const NIDATA &ni) {
  if (!(ni.OutImage.AutoCrop & 0x04)) return false;
  if (ni.OutImage.ImageWidth != 0 && ni.OutImage.ImageHeight != 0) return true;
  CROP_LOG("Warning!!Wrong parameter settings. pNi->OutImage.ImageWidth=%d, pNi->OutImage.ImageHeight=%d\n",
           static_cast<int>(ni.OutImage.ImageWidth), static_cast<int>(ni.OutImage.ImageHeight));
  CROP_LOG("Warning!!Disable fix size cropping mode.\n");
  return false;
}

PMEdgeModes PMEdgeModesOf(uint8_t edgeCleanup, const PMCropSettings &s) {
  PMEdgeModes e{1, 0, 0};
  if (edgeCleanup & 0x02) {
    if (edgeCleanup & 0x01) {
      CROP_LOG("Warning!! Don't support EDGE_AUTOMODE + EDGE_FIXMODE mode at the same time. Disable "
               "EDGE_AUTOMODE.\n");
    } else {
      e.setPadded = 2;
      if (edgeCleanup & 0x80) {
        e.erodeDark = 5;
      } else {
        e.erodeDark = 1;
        if (s.enableAutoTear) {
          CROP_LOG("Enable EDGE_AUTOTEARMODE by INI settings.\n");
          e.erodeDark = 5;
        }
      }
    }
  }
  e.detectDocType = (edgeCleanup & 0x04) ? ((edgeCleanup & 0x08) ? 3 : 1) : 0;
  if (s.detectIDCardBorder) e.detectDocType = 3;
  if (s.supportCropIDCardBorder && e.detectDocType == 3) e.detectDocType = 1;
  return e;
}

PMMargins PMMarginsOf(const NIDATA &ni, const PMCropSettings &s) {
  const NIINIMAGE &in = ni.InImage;
  const NIOUTIMAGE &out = ni.OutImage;
  PMMargins g;
  if (out.Edge.Top || out.Edge.Bottom || out.Edge.Left || out.Edge.Right) {
    g.edgeT = toUnitsHalfUp(out.Edge.Top, in.YRes);
    g.edgeB = toUnitsHalfUp(out.Edge.Bottom, in.YRes);
    g.edgeL = toUnitsHalfUp(out.Edge.Left, in.XRes);
    g.edgeR = toUnitsHalfUp(out.Edge.Right, in.XRes);
  } else {
    g.edgeT = s.edgeFill[0], g.edgeL = s.edgeFill[1], g.edgeR = s.edgeFill[2], g.edgeB = s.edgeFill[3];
  }
  g.extraT = s.extraTop + toUnitsAwayFromZero(out.AdjCrop.Top, in.YRes);
  g.extraB = s.extraBottom + toUnitsAwayFromZero(out.AdjCrop.Bottom, in.YRes);
  g.extraL = s.extraLeft + toUnitsAwayFromZero(out.AdjCrop.Left, in.XRes);
  g.extraR = s.extraRight + toUnitsAwayFromZero(out.AdjCrop.Right, in.XRes);
  return g;
}

long INT_DeskewCropCont(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus,
                        long *plSrcRequestLines, bool wholePage) {
  return INT_DeskewCropContMode(pSrc, pDes, pNi, pDocInfo, pStatus, plSrcRequestLines, wholePage, false);
}

namespace {

// The feed's steps log under the entry's name.
const char kFeedFunc[] = "INT_DeskewCropContMode";
#define FEED_LOG(fmt, ...) \
  MDBG(0x80000001, "", "", "[%s:%d] %s " fmt, PM_SOURCE_FILE, __LINE__, kFeedFunc, ##__VA_ARGS__)

// A feed's codes and the engine's answers.
struct FeedAnswer {
  long msg = 0;           // the engine's return code
  long status = 0;        // the engine's SS_ status
  float angle = 0;        // skew found, degrees, the engine's sign
  long badPixels = 0;     // bad pixels found, count
  long requestLines = 0;  // source lines the engine asks for next, rows
  long dstW = 0;          // output width, px
  long dstH = 0;          // output height, px
};

// Deskew on or off, and the turn to apply after it.
struct FeedRotation {
  int doDeskewing = 0;   // 1: straighten the page
  long orientation = 0;  // turn after the deskew, degrees
};

// Two-side inputs of the carrier-sheet road (all 0 for a plain crop or one side).
struct FeedTwoSides {
  int mergeMode = 0;             // 1: both sides merge into one image
  int verticalMerge = 0;         // 1: the rear goes below the front, not beside it
  int disableSideRecognize = 0;  // 1: the sides are taken as fed, not recognised
  int sideInvert = 0;            // 1: with recognition off, front and rear swap
  int frontRotate = 0;           // turn of the front side, degrees
  int rearRotate = 0;            // turn of the rear side, degrees
  int frontVerticalNoFlip = 0;   // 1: a vertical merge leaves the front unturned
};

// The page's pixels in the caller's buffer.
struct FeedSource {
  const uint8_t *first;  // the region's first byte
  long strideBytes;      // bytes from row to row
  long channelSeq;       // the engine's channel order for the scan mode
};

// The device the page came from, read from the record's model text.
struct FeedDevice {
  uint16_t vid;  // USB vendor id
  uint16_t pid;  // USB product id
};

// Which side of which sheet this feed is.
struct FeedSheet {
  int side;        // 0 front, 1 rear
  int isDuplex;    // 1: both sides of each sheet are scanned
  int isFirstDoc;  // 1: the job's first sheet
  int firstDoc;    // 1: the engine starts over (first sheet, or settings reset on every feed)
};

// What the engine crops, and which road it takes.
struct FeedCrop {
  bool plain;            // the crop engine alone, no carrier-sheet road
  int doCropping;        // 1: crop to the document
  int referFront;        // 1: the rear's crop follows the front's (duplex only)
  int cropWithin;        // 1: crop within the image (no turn asked)
  int deskewReferFront;  // 1: the rear's deskew follows the front's
};

// How the background behind the document is told apart.
struct FeedBackground {
  int enable;           // 1: the record gives the background's level
  int level;            // the background's gray level, 0-255 (0 when not given)
  int userDefined;      // 1: the user chose the background colour
  int nonuniformBlack;  // 1: a black background of uneven level
  int bottomOnly;       // 1: the background is looked for on the bottom edge only
};

// How the document lies in the carrier sheet.
struct FeedPlacement {
  int notTopAligned;  // 1: the document need not lie at the sheet's top
  int isA5Sheet;      // 1: the A5 carrier sheet
};

// The colour padded areas are filled with.
struct FeedFill {
  uint8_t r;  // red level, 0-255 (the gray level for gray pages)
  uint8_t g;  // green level, 0-255
  uint8_t b;  // blue level, 0-255
};

// The page's borders: fill, edge modes, margins and kept shadow.
struct FeedBorders {
  FeedFill fill;       // padding colour
  PMEdgeModes edge;    // padded colour, dark-border erosion and ID-card modes
  PMMargins margins;   // edge fill and extra crop, 1/300 inch
  const long *shadow;  // kept shadow top, left, right, bottom, 1/300 inch
};

// What one feed hands the engine, from the record, the settings and the page counter.
struct Feed {
  FeedSource source;          // the page's pixels
  FeedDevice device;          // the scanner's ids
  FeedSheet sheet;            // side and sheet
  FeedCrop crop;              // crop switches and road
  FeedRotation rotation;      // deskew and turn
  FeedBackground background;  // background detection
  FeedPlacement placement;    // the document in the carrier sheet
  FeedTwoSides twoSides;      // two-side merge inputs
  FeedBorders borders;        // fill, edges, margins, shadow
};

// The feed's flags beyond the record's lines the frame logs.
void logFeedRecord(const NIDATA &ni) {
  const NIOUTIMAGE &out = ni.OutImage;
  FEED_LOG("In: pNi->OutImage.AutoCrop=0x%X, pNi->OutImage.Rotate=%d\n", out.AutoCrop, out.Rotate);
  FEED_LOG("In: pNi->OutImage.Merge2Side=0x%X, pNi->OutImage.EdgeCleanup=0x%X\n", out.Merge2Side, out.EdgeCleanup);
}

// Rotate 1-5 deskew (3-5 with a fixed turn); 2 and 6 ask the orientation
// detector, when one is installed, for the page's turn.
FeedRotation feedRotationOf(const void *pSrc, const NIDATA &ni) {
  const NIOUTIMAGE &out = ni.OutImage;
  FeedRotation r;
  switch (out.Rotate) {
    case 1: r.doDeskewing = 1; break;
    case 2: r.doDeskewing = 1; break;
    case 3: r.doDeskewing = 1, r.orientation = 90; break;
    case 4: r.doDeskewing = 1, r.orientation = 270; break;
    case 5: r.doDeskewing = 1, r.orientation = 180; break;
    default: break;
  }
  if (out.Rotate == 2 || out.Rotate == 6) {
    const PMDetectAngleFunc detect = PMGetOrientationDetector();
    if (detect) {
      FEED_LOG("AO: DetectAngle In\n");
      long a = -1;
      const AODetectRequest req = PMDetectRequestOf(pSrc, ni, 1);
      const long found = detect(&req, &a, nullptr, nullptr);
      FEED_LOG("AO: DetectAngle Out\n");
      if (found >= 0 && a >= 0) r.orientation = -((a / 128) % 360);
    }
  }
  return r;
}

// The settings are read once a job, with the record's bad-pixel choice.
void readSettingsOnce(PMCropState &st, const NIDATA &ni, int side) {
  if (st.settingsRead) return;
  PMCropSettings &s = st.settings;
  s.fillBadPixels = ni.OutImage.BadPixelRemoval & 0x01;
  s.badAdaptive[side] = (ni.OutImage.BadPixelRemoval & 0x02) ? 1 : 0;
  char device[sizeof ni.Model + 1];
  PMModelText(&ni, device, sizeof device);
  PMCropReadSettings(s, device);
  st.settingsRead = true;
}

// Merge2Side: 0x01 merge, 0x08 sides as fed (0x10 swapped), 0x20 turn the
// side, 0x80 vertical merge (0x20 or 0x40: the front unflipped).
FeedTwoSides twoSidesOf(uint8_t merge2Side, int side, long orientation) {
  const bool merge = merge2Side & 0x01;
  const bool vertical = merge2Side & 0x80;
  const bool asFed = merge && (merge2Side & 0x08);
  const bool turn = merge2Side & 0x20;
  return FeedTwoSides{.mergeMode = merge ? 1 : 0,
                      .verticalMerge = vertical ? 1 : 0,
                      .disableSideRecognize = asFed ? 1 : 0,
                      .sideInvert = (asFed && (merge2Side & 0x10)) ? 1 : 0,
                      .frontRotate = (turn && side == 0) ? static_cast<int>(orientation) : 0,
                      .rearRotate = (turn && side != 0) ? static_cast<int>(orientation) : 0,
                      .frontVerticalNoFlip = (vertical && (merge2Side & 0x60)) ? 1 : 0};
}

FeedSource feedSourceOf(const void *pSrc, const NIINIMAGE &in) {
  return FeedSource{.first = static_cast<const uint8_t *>(pSrc) + PMRegionOffset(in),
                    .strideBytes = static_cast<long>(PMStride(in)),
                    .channelSeq = PMChannelSeqOfMode(in.ScanMode & NI_MODE_MASK)};
}

// The model text holds the product id in hex, then the vendor id.
FeedDevice feedDeviceOf(const NIDATA &ni) {
  char model[sizeof ni.Model + 1];
  std::memcpy(model, ni.Model, sizeof ni.Model);
  model[sizeof ni.Model] = 0;
  return FeedDevice{.vid = static_cast<uint16_t>(PMHexField(model, 4)),
                    .pid = static_cast<uint16_t>(PMHexField(model, 0))};
}

// A duplex job's first sheet is its first two images.
FeedSheet feedSheetOf(const NIINIMAGE &in, const PMCropState &st, int side) {
  const bool duplex = in.ScanType == 2;
  const bool first = duplex ? (st.imageNum == 1 || st.imageNum == 2) : st.imageNum == 1;
  return FeedSheet{.side = side,
                   .isDuplex = duplex ? 1 : 0,
                   .isFirstDoc = first ? 1 : 0,
                   .firstDoc = (st.settings.resetSettings || first) ? 1 : 0};
}

// The rear follows the front only in a duplex job.
FeedCrop feedCropOf(const NIOUTIMAGE &out, const FeedSheet &sheet, const FeedRotation &rotation) {
  const bool referFront = sheet.isDuplex && (out.AutoCrop & 0x01) && !(out.AutoCrop & 0x40);
  return FeedCrop{.plain = (out.AutoCrop & 0x10) != 0,
                  .doCropping = out.AutoCrop & 0x01,
                  .referFront = referFront ? 1 : 0,
                  .cropWithin = ((out.AutoCrop & 0x02) && out.Rotate == 0) ? 1 : 0,
                  .deskewReferFront = (referFront && rotation.doDeskewing) ? 1 : 0};
}

// A background level near black or white is the record's; one in between is not.
FeedBackground feedBackgroundOf(const NIINIMAGE &in, const PMCropSettings &s) {
  const bool given = in.BackgroundColor < 64 || in.BackgroundColor > 239;
  return FeedBackground{.enable = given ? 1 : 0,
                        .level = given ? in.BackgroundColor : 0,
                        .userDefined = s.userDefinedBGColor | (in.BackgroundType & 0x01),
                        .nonuniformBlack = s.nonuniformBlackBG | ((in.BackgroundType & 0x02) ? 1 : 0),
                        .bottomOnly = s.detectBGOnBottomOnly | ((in.BackgroundType & 0x04) ? 1 : 0)};
}

FeedFill feedFillOf(const NIDATA &ni) {
  const NIOUTIMAGE &out = ni.OutImage;
  if (ni.InImage.BitsPerPixel == 8)
    return FeedFill{.r = out.Gray.BackgroundColor, .g = out.Gray.BackgroundColor, .b = out.Gray.BackgroundColor};
  return FeedFill{.r = out.Color.BackgroundColorR, .g = out.Color.BackgroundColorG, .b = out.Color.BackgroundColorB};
}

// The feed's engine inputs. The settings are read here on the job's first feed.
Feed feedOf(const void *pSrc, const NIDATA &ni, PMCropState &st, int side, FeedRotation rotation) {
  readSettingsOnce(st, ni, side);
  const NIOUTIMAGE &out = ni.OutImage;
  const PMCropSettings &s = st.settings;
  const FeedSheet sheet = feedSheetOf(ni.InImage, st, side);
  const FeedCrop crop = feedCropOf(out, sheet, rotation);
  const bool twoSides = sheet.isDuplex && !crop.plain;
  return Feed{
      .source = feedSourceOf(pSrc, ni.InImage),
      .device = feedDeviceOf(ni),
      .sheet = sheet,
      .crop = crop,
      .rotation = rotation,
      .background = feedBackgroundOf(ni.InImage, s),
      .placement = FeedPlacement{.notTopAligned = s.notTopAligned | ((out.AutoCrop & 0x80) ? 1 : 0),
                                 .isA5Sheet = (out.AutoCrop & 0x08) ? 0 : 1},
      .twoSides = twoSides ? twoSidesOf(out.Merge2Side, side, rotation.orientation) : FeedTwoSides{},
      .borders = FeedBorders{.fill = feedFillOf(ni),
                             .edge = PMEdgeModesOf(out.EdgeCleanup, s),
                             .margins = PMMarginsOf(ni, s),
                             .shadow = s.shadow[side]},
  };
}

// A job's first feed (or every feed when the settings ask) gives both sides
// the background and bad-pixel settings and clears this side's pending mark.
void startSideIfFirst(const Feed &f, const PMCropSettings &s) {
  if (!f.sheet.isFirstDoc && !s.resetSettings) return;
  for (int k = 0; k < 2; ++k) {
    cdcAdjustBgSettings(k, s.bgSteps[0], s.bgSteps[1], s.bgSteps[2], s.bgSteps[3], s.bgSteps[4]);
    cdcSetBadPixelsSettings(k, s.badAdaptive[k], s.badRegionThr[k]);
  }
  cdcClearImagePending(f.sheet.side);
}

// What the plain feed and the carrier sheet ask of the crop engine alike.
CDCCropRequest cropRequestOf(const Feed &f, const PMCropSettings &s, const NIINIMAGE &in, FeedAnswer &a) {
  const int side = f.sheet.side;
  const PMMargins &g = f.borders.margins;
  return CDCCropRequest{
      .wVID = f.device.vid,
      .wPID = f.device.pid,
      .pSrc = f.source.first,
      .nIsRearSide = side,
      .nDoInternalSettings = kEngineInternalSettings,
      .nAdaptiveMode = s.adaptiveMode,
      .nIsFirstDoc = f.sheet.firstDoc,
      .nDoCropping = f.crop.doCropping,
      .nDoCropReferFront = f.crop.referFront,
      .nDoCropWithinImage = f.crop.cropWithin,
      .nDisableCropWithCornersT = s.disableCornersT[side],
      .nDisableCropWithCornersB = s.disableCornersB[side],
      .nDoDeskewing = f.rotation.doDeskewing,
      .nDoDeskewReferFront = f.crop.deskewReferFront,
      .nDoKeepShadow = s.keepShadow,
      .nDoSwitchBackground = s.switchBackground,
      .nDoSetPaddedColor = f.borders.edge.setPadded,
      .nDoFillBadPixels = s.fillBadPixels,
      .nDoErodeDarkBorder = f.borders.edge.erodeDark,
      .nDetectDocType = f.borders.edge.detectDocType,
      .nIsPageMode = s.pageMode,
      .nDoUseIREdgeOnly = kEngineIREdgeOnly,
      .nIsDummyImage = s.isDummyImage,
      .nEnableBGColor = f.background.enable,
      .nBGColor = f.background.level,
      .nUserDefinedBGColor = f.background.userDefined,
      .nNonuniformBlackBG = f.background.nonuniformBlack,
      .nDoUseBackgroundLum = s.useBackgroundLum,
      .nDoUseBackgroundChr = s.useBackgroundChr,
      .nDoDetectBGOnBottomOnly = f.background.bottomOnly,
      .lSrcBitsPerPixel = in.BitsPerPixel,
      .lSrcChannelSeq = f.source.channelSeq,
      .lSrcWidth = long(in.Pixel),
      .lSrcHeight = long(in.Line),
      .lSrcBytesPerLine = f.source.strideBytes,
      .lXResolution = in.XRes,
      .lYResolution = in.YRes,
      .pIRImage = nullptr,
      .lIRBytesPerLine = kEngineNoIRBytesPerLine,
      .lResolutionUnit = kEngineMarginUnitDpi,
      .lExtraCrop_Top = g.extraT,
      .lExtraCrop_Bottom = g.extraB,
      .lExtraCrop_Left = g.extraL,
      .lExtraCrop_Right = g.extraR,
      .lExtraCropCompensationDocMax = s.extraCompensationDocMax,
      .lExtraCropCompensation = s.extraCompensation,
      .lShadow_Top = f.borders.shadow[0],
      .lShadow_Bottom = f.borders.shadow[3],
      .lShadow_Left = f.borders.shadow[1],
      .lShadow_Right = f.borders.shadow[2],
      .lEdgeFill_Top = g.edgeT,
      .lEdgeFill_Bottom = g.edgeB,
      .lEdgeFill_Left = g.edgeL,
      .lEdgeFill_Right = g.edgeR,
      .lDetectSideRange = s.detectSideRange[side],
      .lOrientationAngle = f.rotation.orientation,
      .byFillR = f.borders.fill.r,
      .byFillG = f.borders.fill.g,
      .byFillB = f.borders.fill.b,
      .plBadPixelsCount = &a.badPixels,
      .pfSkewedAngle = &a.angle,
      .plSrcRequestLines = &a.requestLines,
      .plDstWidth = &a.dstW,
      .plDstHeight = &a.dstH,
      .plStatus = &a.status,
  };
}

long feedPlainCrop(const Feed &f, const PMCropSettings &s, const NIINIMAGE &in, FeedAnswer &a) {
  constexpr long kNoEndOfPageGapLines = 0;  // lines between the page's end and the next: the feed has none
  CDCContArgs r{cropRequestOf(f, s, in, a)};
  r.lEOPGap = kNoEndOfPageGapLines;
  return cdcCropDeskewCont(&r);
}

long feedCarrierSheet(const Feed &f, const PMCropSettings &s, const NIINIMAGE &in, FeedAnswer &a) {
  const FeedTwoSides &t = f.twoSides;
  M2SCarrierSheetArgs r{cropRequestOf(f, s, in, a)};
  r.nIsDuplex = f.sheet.isDuplex;
  r.nIsA5Sheet = f.placement.isA5Sheet;
  r.nIsNotTopAlignedDoc = f.placement.notTopAligned;
  r.nIsMergeMode = t.mergeMode;
  r.nIsVerticalMerge = t.verticalMerge;
  r.nDisableSideRecognize = t.disableSideRecognize;
  r.nDoSideInvert = t.sideInvert;
  r.nFrontRotateAngle = t.frontRotate;
  r.nRearRotateAngle = t.rearRotate;
  r.nFrontVerticalNoFlip = t.frontVerticalNoFlip;
  return m2sCarrierSheet(&r);
}

// The side's pending mark, the document info, the request lines and the output size.
void handBackFeed(const Feed &f, const PMCropSettings &s, bool fixedSize, NIDATA &ni, DOCUMENTINFO *pDocInfo,
                  long *plSrcRequestLines, FeedAnswer &a) {
  if (a.msg < 0 || s.resetSettings) cdcClearImagePending(f.sheet.side);
  else cdcSetImagePending(f.sheet.side);
  if (pDocInfo) {
    pDocInfo->fSkewedAngle = -a.angle;
    pDocInfo->wBadPixelsCount =
        static_cast<uint16_t>(a.badPixels <= 0 ? 0 : (a.badPixels > 0xFFFF ? 0xFFFF : a.badPixels));
  }
  *plSrcRequestLines = a.requestLines;
  if (a.msg < 0) return;
  if (fixedSize) {
    FEED_LOG("Out: Fixed Size Cropping mode.\n");
  } else {
    ni.OutImage.ImageWidth = static_cast<uint32_t>(a.dstW < 0 ? 0 : a.dstW);
    ni.OutImage.ImageHeight = static_cast<uint32_t>(a.dstH < 0 ? 0 : a.dstH);
  }
  const bool mergeFront = f.sheet.isDuplex && !f.crop.plain && f.twoSides.mergeMode && f.sheet.side == 0;
  if (mergeFront && m2sIsCarrierSheet()) {
    a.status = SS_BLANKPAGE;
    ni.OutImage.ImageWidth = ni.OutImage.ImageHeight = 0;
  }
}

// The continuous entries' frame: the engine held from the first check to
// every way out, and the arguments the frame itself does not carry.
struct CropFrame : PMFrame {
  CropFrame(const PMFrame &f, bool wholePage, bool switchBackground)
      : PMFrame(f), wholePage(wholePage), switchBackground(switchBackground) {}
  bool wholePage, switchBackground;  // the whole-page crop's engine modes, set under the hold
  std::optional<PMEngineHold> hold;     // the engine, held from the first check on
  long *lineCounter = nullptr;  // the feed's plSrcRequestLines
  void *request = nullptr;      // the read's request lines and their count
  long requestLines = 0;                // lines in request
};

CropFrame &cropFrame(PMFrame &f) { return static_cast<CropFrame &>(f); }

// The entries' checks in the order they answer them.

// The engine is held before anything is checked: another thread's page must
// not change it in between. Released on every way out, an exception's too.
bool holdEngine(PMFrame &f) {
  CropFrame &c = cropFrame(f);
  c.hold.emplace(f.func);
  if (c.wholePage) {
    cdcSetPageMode(1);
    cdcSetSwitchBgMode(c.switchBackground ? 1 : 0);
  }
  return true;
}

bool needLineCounter(PMFrame &f) {
  return cropFrame(f).lineCounter || PMFrameRefuse(f, ERR_BADVALUE, SS_BADVALUE, "plSrcRequestLines", 0);
}

// The job's page counter moves on every feed with a record, a reset's too. A whole
// page is cropped on its own, as its job's first sheet (the counter keeps only its
// duplex side): what the engine learnt from the pages before it must not change it.
bool countCropPage(PMFrame &f) {
  PMCropState &st = PMCropInterfaceState();
  const NIINIMAGE &in = f.ni->InImage;
  if (cropFrame(f).wholePage)
    st.imageNum = in.ScanType == 2 && in.CurPages % 2 == 0 ? 2 : 1;
  else
    st.imageNum = in.CurPages < 2 ? 1 : st.imageNum + 1;
  FEED_LOG("nImageNum=%d\n", static_cast<int>(st.imageNum));
  return true;
}

// Both buffers NULL: the engine and both sides start over, answered 0.
bool resetCropWithoutBuffers(PMFrame &f) {
  if (f.src || f.des) return true;
  FEED_LOG("Reset.\n");
  PMCropStartOver();
  f.msg = 0, f.status = 0;
  return false;
}

// The request lines' memory self-test, after the page's in the record check;
// nothing of them is probed for a record that misstates its page.
bool requestSelfTest(PMFrame &f) {
  const CropFrame &c = cropFrame(f);
  if (c.requestLines < 1) return true;
  const NIINIMAGE &in = f.ni->InImage;
  const uint64_t rowBytes = ((static_cast<uint64_t>(in.x) + in.Pixel) * in.BitsPerPixel + 7) / 8;
  const uint64_t bytes =
      PMProbeBytes(in, true) ? (static_cast<uint64_t>(c.requestLines) - 1) * in.BytesPerLine + rowBytes : 0;
  f.msg = MemoryAllocationTest(static_cast<const uint8_t *>(c.request), 1,
                               bytes <= INT_MAX ? static_cast<int>(bytes) : 0, &f.status);
  return f.msg >= 0;
}

// One feed of an accepted page: its dump, the carrier-sheet type, the
// rotation, the side and the engine's run; a refusal is left in a.
void feedAcceptedPage(void *pSrc, NIDATA &ni, DOCUMENTINFO *pDocInfo, long *plSrcRequestLines, FeedAnswer &a) {
  const NIINIMAGE &in = ni.InImage;
  PMCropState &st = PMCropInterfaceState();
  // Dumped only once the record is known to describe the caller's buffer.
  dumpSource(pSrc, static_cast<uint64_t>(in.y) + in.Line, &ni, "_pSrc.tif");
  if (!st.sheetTypeGiven) {
    // The stored device value answers 0 on this platform.
    m2sSetCarrierSheetType(1, 0);
    st.sheetTypeGiven = true;
  }
  const FixedSize fixed = fixedSizeMode(&ni);
  const FeedRotation rotation = feedRotationOf(pSrc, ni);
  const int side = sideOf(in.ScanType, st.imageNum);
  if (side < 0) {
    a.status = SS_ILLEGALDATA;
    a.msg = ERR_NOTSUPPORT;
    return;
  }
  const Feed f = feedOf(pSrc, ni, st, side, rotation);
  startSideIfFirst(f, st.settings);
  a.msg = f.crop.plain ? feedPlainCrop(f, st.settings, in, a) : feedCarrierSheet(f, st.settings, in, a);
  handBackFeed(f, st.settings, fixed.on, ni, pDocInfo, plSrcRequestLines, a);
}

// The read of an accepted page: the output's format, the road (plain crop,
// merged sheet, carrier sheet), the side's mark, the size and its dump.
long readAcceptedPage(void *pSrc, void **pDes, NIDATA *pNi, void *pSrcRequest, long lSrcRequestLines,
                      long *pStatus) {
  long msg = 0, &status = *pStatus;
  NIINIMAGE &in = pNi->InImage;
  NIOUTIMAGE &out = pNi->OutImage;
  const long requestLines = (pSrcRequest && lSrcRequestLines > 0) ? lSrcRequestLines : 0;
  const int mode = in.ScanMode & NI_MODE_MASK;
  if (pSrcRequest) dumpSource(pSrcRequest, static_cast<uint64_t>(requestLines), pNi, "_pSrcRequest.tif");
  if (out.OutMode == 0) out.OutMode = static_cast<uint16_t>(mode);
  const long srcSeq = PMChannelSeqOfMode(mode);
  long dstSeq = srcSeq, dstBits = in.BitsPerPixel;
  if (in.BitsPerPixel != 8) {
    switch (out.OutMode & NI_MODE_MASK) {
      case NI_MODE_RGB: dstSeq = CS_RGB, dstBits = 24; break;
      case NI_MODE_RGBA: dstSeq = CS_RGBA, dstBits = 32; break;
      case NI_MODE_ARGB: dstSeq = CS_ARGB, dstBits = 32; break;
      default: break;
    }
  }
  const int side = sideOf(in.ScanType, in.CurPages);
  if (side < 0) {
    status = SS_ILLEGALDATA;
    return ERR_NOTSUPPORT;
  }
  const bool plain = (out.AutoCrop & 0x10) != 0;
  const bool duplexCS = in.ScanType == 2 && !plain;
  const bool merged = duplexCS && (out.Merge2Side & 0x01) && m2sIsCarrierSheet();
  const FixedSize fixed = fixedSizeMode(pNi);
  const uint8_t *src = static_cast<const uint8_t *>(pSrc) + PMRegionOffset(in);
  const uint8_t *req =
      requestLines ? static_cast<const uint8_t *>(pSrcRequest) + (static_cast<uint64_t>(in.x) * in.BitsPerPixel + 7) / 8
                   : nullptr;
  long w = out.ImageWidth, h = out.ImageHeight, docType = 0;
  uint8_t **des = reinterpret_cast<uint8_t **>(pDes);
  // On i386 a size past LONG_MAX turns negative; both reads refuse a width or
  // height below 1.
  if (plain) {
    // A read pairs with the last feed of its own side.
    long fedW = 0, fedH = 0;
    cdcGetDstSize(&fedW, &fedH);
    if (fedW > 0 && fedH > 0 && cdcGetDstSide() != side) {
      CROP_LOG("Error!! Wrong calling procedure.\n");
      status = SS_ILLEGALDATA;
      msg = ERR_BADVALUE;
    } else {
      const CDCReadRequest readReq = {.bitsPerPixel = in.BitsPerPixel,
                                      .srcChannelSeq = srcSeq,
                                      .dstChannelSeq = dstSeq,
                                      .width = static_cast<long>(in.Pixel),
                                      .height = static_cast<long>(in.Line),
                                      .heightReq = requestLines,
                                      .srcBytesPerLine = static_cast<long>(PMStride(in)),
                                      .xResolution = in.XRes,
                                      .yResolution = in.YRes,
                                      .irSrc = nullptr,
                                      .irSrcReq = nullptr,
                                      .irDst = nullptr,
                                      .irSrcBytesPerLine = 0,
                                      .doFixedSizeCrop = fixed.on ? 1 : 0,
                                      .detectedDocType = &docType,
                                      .dstWidth = &w,
                                      .dstHeight = &h,
                                      .status = &status};
      msg = cdcReadImage(src, req, des, &readReq);
    }
  } else if (merged && side == 0) {
    status = SS_BLANKPAGE;
    if (!fixed.on) w = h = 0;
  } else if (merged) {
    msg = m2sCSReadMergedImage(des, dstBits, dstSeq, nullptr, fixed.on ? 1 : 0, &w, &h, &status);
  } else {
    M2SReadImageArgs sheetRead;
    sheetRead.pDst = des, sheetRead.lSrcBitsPerPixel = in.BitsPerPixel;
    sheetRead.lSrcChannelSeq = srcSeq, sheetRead.lDstChannelSeq = dstSeq;
    sheetRead.lSrcWidth = static_cast<long>(in.Pixel), sheetRead.lSrcHeight = static_cast<long>(in.Line);
    sheetRead.lSrcHeightReq = requestLines;
    sheetRead.lSrcBytesPerLine = static_cast<long>(PMStride(in));
    sheetRead.lXResolution = in.XRes, sheetRead.lYResolution = in.YRes;
    sheetRead.nDoFixedSizeCrop = fixed.on ? 1 : 0;
    sheetRead.plDetectedDocType = &docType, sheetRead.plDstWidth = &w, sheetRead.plDstHeight = &h;
    sheetRead.plStatus = &status;
    msg = m2sCSReadImage(src, req, &sheetRead);
  }
  // Fed and read: the side takes its next page.
  cdcClearImagePending(side);
  if (msg >= 0) {
    out.ImageWidth = static_cast<uint32_t>(w < 0 ? 0 : w);
    out.ImageHeight = static_cast<uint32_t>(h < 0 ? 0 : h);
    if (docType == 1) status = SS_TAIWANIDCARDFRONT;
    if (docType == 2) status = SS_TAIWANIDCARDREAR;
  }
  CROP_LOG("Out: OutImage.ImageWidth=%d, OutImage.ImageHeight=%d\n", static_cast<int>(out.ImageWidth),
           static_cast<int>(out.ImageHeight));
  CROP_LOG("Out: *pDes=%p\n", *pDes);
  if (msg >= 0 && *pDes && out.ImageWidth && out.ImageHeight) {
    char name[64];
    const int outMode = dstBits == 8 ? NI_MODE_GRAY : (dstBits == 24 ? NI_MODE_RGB : 0);
    if (PMDumpName(name, sizeof name, "CDC", in.CurPages, "_pDes.tif"))
      PMDumpImage(*pDes, out.ImageWidth, out.ImageHeight, (static_cast<uint64_t>(out.ImageWidth) * dstBits + 7) / 8,
                  outMode, pNi, name);
  }
  return msg;
}

}  // namespace

long INT_DeskewCropContMode(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus,
                            long *plSrcRequestLines, bool wholePage, bool switchBackground) {
  CropFrame c(PMFrameOf("DeskewCropCont", nullptr, pSrc, pDes, pNi), wholePage, switchBackground);
  c.lineCounter = plSrcRequestLines;
  if (PMFrameEnterChecks(c, {holdEngine, PMFrameNeedsRecord, needLineCounter, countCropPage, resetCropWithoutBuffers,
                             PMFrameNeedsSource, PMFrameNeedsGrayOrColor, PMCropFrameNeedsPage,
                             PMCropFrameNeedsEngineWork})) {
    logFeedRecord(*pNi);
    FeedAnswer a;
    feedAcceptedPage(pSrc, *pNi, pDocInfo, plSrcRequestLines, a);
    CROP_LOG("Out: pfSkewedAngle=%f, plSrcRequestLines=%d, OutImage.ImageWidth=%d, OutImage.ImageHeight=%d\n",
             static_cast<double>(a.angle), static_cast<int>(a.requestLines),
             static_cast<int>(pNi->OutImage.ImageWidth), static_cast<int>(pNi->OutImage.ImageHeight));
    c.msg = a.msg, c.status = a.status;
  }
  if (c.msg < 0) c.hold->reset();
  return PMFrameLeave(c, pStatus);
}

long INT_GetDeskewCropContImage(void *pSrc, void **pDes, NIDATA *pNi, void *pSrcRequest, long *pStatus,
                                long lSrcRequestLines, bool wholePage) {
  return INT_GetDeskewCropContImageMode(pSrc, pDes, pNi, pSrcRequest, pStatus, lSrcRequestLines, wholePage, false);
}

long INT_GetDeskewCropContImageMode(void *pSrc, void **pDes, NIDATA *pNi, void *pSrcRequest, long *pStatus,
                                    long lSrcRequestLines, bool wholePage, bool switchBackground) {
  CropFrame c(PMFrameOf("GetDeskewCropContImage", nullptr, pSrc, pDes, pNi), wholePage, switchBackground);
  c.request = pSrcRequest, c.requestLines = lSrcRequestLines;
  if (PMFrameEnterChecks(c, {holdEngine, PMFrameNeedsRecord, requestSelfTest, PMFrameNeedsBuffers,
                             PMFrameNeedsGrayOrColor, PMCropFrameNeedsPage, PMCropFrameNeedsEngineWork})) {
    CROP_LOG("In: pSrcRequest=%p, lSrcRequestLines=%d\n", pSrcRequest, static_cast<int>(lSrcRequestLines));
    c.msg = readAcceptedPage(pSrc, pDes, pNi, pSrcRequest, lSrcRequestLines, &c.status);
  }
  if (c.msg < 0) c.hold->reset();
  return PMFrameLeave(c, pStatus);
}

#undef CROP_LOG
#undef FEED_LOG
