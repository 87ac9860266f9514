/*
 * Turns option values into image-library requests and makes the call through the function pointers
 * in the global table g_Pm. A wrapper that takes a NIDATA reads the page's description from
 * InImage, writes the request to OutImage and hands the same record to the library. Most requests
 * start from a zeroed OutImage, so nothing carries over from the previous operation; PM_lThreshold
 * and PM_JpegCrop build on what the caller left there. The helpers at the top hold the field
 * groups that several requests share. A null pointer in g_Pm ends a wrapper with
 * PM_MISSING_EXPORT, so the table has to be filled before real work starts.
 */
#include "NorvexPmWrappers.h"

#include <cstdio>
#include <cstring>

#include "NorvexGlobals.h"

namespace {

// Only the request half is zeroed; Model and InImage keep describing the page across a chain of
// operations.
void clearOut(NIDATA *ni) { std::memset(&ni->OutImage, 0, sizeof ni->OutImage); }

// For operations whose result keeps the page's own mode: OutMode has to be set again after the
// clear, or it would be sent as 0.
void clearWithInputMode(NIDATA *ni) {
  clearOut(ni);
  ni->OutImage.OutMode = ni->InImage.ScanMode;
}

// One value goes to gray and to all three colour channels, so the colour is always neutral. The
// bilevel field is written only on request and otherwise keeps its value, which is 0 after a
// clear.
void setBackgrounds(NIOUTIMAGE &out, uint8_t value, bool bilevel) {
  if (bilevel) out.BW.BackgroundColor = value;
  out.Gray.BackgroundColor = value;
  out.Color.BackgroundColorR = out.Color.BackgroundColorG = out.Color.BackgroundColorB = value;
}

// Gray and colour are both filled, so the caller need not know which of the two the page's mode
// will use.
void setJpegOutput(NIOUTIMAGE &out, uint8_t quality) {
  out.Gray.Compression = out.Color.Compression = 2;
  out.Gray.JPEGQuality = out.Color.JPEGQuality = quality;
}

// A packed bilevel row holds every pixel: rounded up, not floored.
uint16_t bilevelStride(const NIDATA *ni) { return uint16_t(((ni->InImage.Pixel & 0xFFFFu) + 7u) / 8u); }

// multiCrop counts only for scan type 0. Types 1 and 3, for example, give the plain document crop
// whatever the flag says.
uint8_t autoCropFor(const NIDATA *ni, bool multiCrop) {
  switch (ni->InImage.ScanType) {
    case 0: return multiCrop ? NI_CROP_SEVERAL | NI_CROP_DOCUMENT : NI_CROP_FLATBED | NI_CROP_DOCUMENT;
    case 2: return NI_CROP_REAR_ALONE | NI_CROP_DOCUMENT;
    default: return NI_CROP_DOCUMENT;
  }
}

// Clears nothing itself: the bad-pixel bit is only ever added, so a caller that wants it off must
// start from a cleared OutImage. The background is taken from InImage, so a wrapper with its own
// background choice has to apply it after this call.
void setCropFields(NIDATA *ni, unsigned char bRotate, unsigned char bAOMode, const AdjCrop &adj,
                   int bEnableBadPixelRemoval, bool multiCrop) {
  NIOUTIMAGE &out = ni->OutImage;
  out.AutoCrop = autoCropFor(ni, multiCrop);
  out.AdjCrop.Left = adj.Left;
  out.AdjCrop.Top = adj.Top;
  out.AdjCrop.Right = adj.Right;
  out.AdjCrop.Bottom = adj.Bottom;
  out.Rotate = bRotate;
  out.AO.AOMode = bAOMode;
  setBackgrounds(out, ni->InImage.BackgroundColor, false);
  if (bEnableBadPixelRemoval) out.BadPixelRemoval |= 0x01;
}

// Bit 0x01 is set in every result; mode 0 adds 0x40, mode 1 adds 0x80 and other modes add nothing.
uint8_t advDropFlags(unsigned char bAdvDropMode) {
  return bAdvDropMode == 0 ? 0x41 : bAdvDropMode == 1 ? 0x81 : 0x01;
}

}  // namespace

// Expands to a return from the wrapper itself, so it must stand before the first use of the
// pointer. The name is pasted onto g_ and has to match the table's member, not the wrapper.
#define PM_REQUIRE(fn) \
  if (!g_Pm.g_##fn) return PM_MISSING_EXPORT

long PM_InitializeLibEx(unsigned int *pdwStatus) {
  PM_REQUIRE(InitializeLibEx);
  return g_Pm.g_InitializeLibEx(nullptr, pdwStatus);
}

long PM_InitializeLibEx2(unsigned int *pdwStatus, int nVID, int nPID) {
  // The text takes 17 characters and its terminator. Masking both ids to 16 bits keeps each at
  // four digits, since a negative int would otherwise print as eight and be cut off.
  PM_REQUIRE(InitializeLibEx2);
  char id[20] = {};
  std::snprintf(id, sizeof id, "vid_%04X&pid_%04X", unsigned(nVID) & 0xFFFF, unsigned(nPID) & 0xFFFF);
  return g_Pm.g_InitializeLibEx2(nullptr, id, nullptr, nullptr, pdwStatus);
}

long PM_TerminateLib() {
  PM_REQUIRE(TerminateLib);
  return g_Pm.g_TerminateLib();
}

long PM_FreeMemory(void *ptr) {
  PM_REQUIRE(FreeMemory);
  return g_Pm.g_FreeMemory(ptr);
}

// Works on a NIDATA of its own, so no page record is touched. The library gets the expected
// geometry in InImage, and the same fields are read back after the call.
long PM_JpegDecoder(void *pJpegData, unsigned long *pJPEGSize, void **pRawBuffer, JpegInfo info, long *pStatus,
                   JpegInfo *pDecoded) {
  PM_REQUIRE(JpegDecoder);
  NIDATA local;
  std::memset(&local, 0, sizeof local);
  NIINIMAGE &in = local.InImage;
  // A depth of 1 is requested as 8-bit gray, just like 8. Any other depth than 1, 8 or 24 leaves
  // mode, depth and samples at 0.
  if (info.nBPP == 24) {
    in.ScanMode = 4, in.BitsPerPixel = 24, in.SamplePerPixel = 3;
  } else if (info.nBPP == 1 || info.nBPP == 8) {
    in.ScanMode = 2, in.BitsPerPixel = 8, in.SamplePerPixel = 1;
  }
  in.Pixel = info.nWidth;
  in.Line = info.nHeight;
  in.BytesPerLine = info.nJPEGBytesPerLine;
  in.XRes = in.YRes = uint16_t(info.nDPI);
  const long ret = g_Pm.g_JpegDecoder(pJpegData, pRawBuffer, &local, pJPEGSize, pStatus);
  // Copied whatever the result is, so the caller must check the return value before using the
  // geometry. Fields the library did not change come back as they were sent.
  if (pDecoded)
    *pDecoded = JpegInfo{.nBPP = in.BitsPerPixel,
                         .nWidth = in.Pixel,
                         .nHeight = in.Line,
                         .nJPEGBytesPerLine = in.BytesPerLine,
                         .nDPI = in.XRes};
  return ret;
}

// Thresholds with a fixed level of 128 and a dynamic level from nSensitivity, which is cut to its
// low 8 bits: 256 would be sent as 0.
long PM_lThreshold(void *pInData, void **pOutData, NIDATA *pNidata, int nSensitivity, long *pStatus) {
  PM_REQUIRE(lThreshold);
  NIOUTIMAGE &out = pNidata->OutImage;  // kept: the caller's request stands
  out.OutMode = 1;
  out.BW.Mode = 1;
  out.BW.ColorFilter = 0;
  out.BW.BWThreshold = 128;
  out.BW.DyThreshold = uint8_t(nSensitivity);
  // 1001 pixels need (1001 + 7) / 8 = 126 bytes; flooring would give 125 and lose the last pixel.
  // Only the low 16 bits of the width count.
  out.BW.BytesPerLine = bilevelStride(pNidata);
  return g_Pm.g_lThreshold(pInData, pOutData, pNidata, nullptr, pStatus);
}

long PM_GrayQuality(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bMode, unsigned char bThreshold,
                    long *pStatus) {
  PM_REQUIRE(GrayQuality);
  clearOut(pNidata);
  NIOUTIMAGE &out = pNidata->OutImage;
  out.OutMode = 2;
  out.Gray.Mode = bMode;
  out.Gray.BackgroundColor = 255;
  // Level 0 is never sent: it is raised to 1.
  out.Gray.BackgroundLevel = bThreshold ? bThreshold : 1;
  return g_Pm.g_GrayQuality(pInData, pOutData, pNidata, nullptr, pStatus);
}

// Two ways to judge a page: mode 0 sends the caller's threshold and no reference size, mode 1
// sends the image size with a fixed threshold of 50 and ignores nBlankThreshold. Any other mode
// sends zeros for both. No output image is asked for.
long PM_BlankPageDetection(void *pInData, NIDATA *pNidata, int nMode, unsigned char nBlankThreshold,
                           unsigned int dwImageSize, long *pStatus) {
  PM_REQUIRE(BlankPageDetection);
  clearOut(pNidata);
  NIOUTIMAGE &out = pNidata->OutImage;
  if (nMode == 0) {
    out.RefBlankSize = 0;
    out.BlankThreshold = nBlankThreshold;
  } else if (nMode == 1) {
    out.RefBlankSize = dwImageSize;
    out.BlankThreshold = 50;
  }
  return g_Pm.g_BlankPageDetection(pInData, nullptr, pNidata, nullptr, pStatus);
}

long PM_PunchHoleRemoval(void *pInData, void **pOutData, NIDATA *pNidata, long *pStatus) {
  PM_REQUIRE(PunchHoleRemoval);
  clearWithInputMode(pNidata);
  pNidata->OutImage.HoleRemoval = 1;
  return g_Pm.g_PunchHoleRemoval(pInData, pOutData, pNidata, nullptr, pStatus);
}

// Only the orientation mode is set; Rotate stays 0 from the clear, unlike in the crop requests,
// which carry both.
long PM_AutoOrientation(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bAOMode, long *pStatus) {
  PM_REQUIRE(AutoOrientation);
  clearWithInputMode(pNidata);
  pNidata->OutImage.AO.AOMode = bAOMode;
  return g_Pm.g_AutoOrientation(pInData, pOutData, pNidata, nullptr, pStatus);
}

long PM_DeskewCrop(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bRotate, unsigned char bAOMode,
                   AdjCrop adjcrop, int bEnableBadPixelRemoval, int bFlatbedMultiCrop, int bBgMode, long *pStatus) {
  // Cleared before the export is looked up, so the caller's earlier request is gone even when
  // PM_MISSING_EXPORT comes back.
  clearOut(pNidata);
  PM_REQUIRE(DeskewCrop);
  NIOUTIMAGE &out = pNidata->OutImage;
  out.OutMode = pNidata->InImage.ScanMode;
  setCropFields(pNidata, bRotate, bAOMode, adjcrop, bEnableBadPixelRemoval, bFlatbedMultiCrop != 0);
  // Must follow setCropFields, which has just written the page's own background to gray and
  // colour. Modes 0 to 2 overwrite it; any other mode keeps it, with the bilevel background left
  // at 0.
  switch (bBgMode) {
    case 0: setBackgrounds(out, 255, true); break;
    case 1: setBackgrounds(out, 0, true); break;
    case 2:
      out.EdgeCleanup |= 0x02;
      // A tenth of an inch in pixels, each axis with its own resolution: 300 dpi across and 200
      // dpi down give 30 at the left and right and 20 at the top and bottom. Fractions are
      // dropped.
      out.Edge.Top = out.Edge.Bottom = uint16_t(pNidata->InImage.YRes * 0.1);
      out.Edge.Left = out.Edge.Right = uint16_t(pNidata->InImage.XRes * 0.1);
      setBackgrounds(out, 255, true);
      break;
    default: break;
  }
  return g_Pm.g_DeskewCrop(pInData, pOutData, pNidata, nullptr, pStatus);
}

long PM_DoDespeckle(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char nRatio, unsigned char nDotsNumber,
                    long *pStatus) {
  PM_REQUIRE(DoDespeckle);
  clearWithInputMode(pNidata);
  NINOISE &noise = pNidata->OutImage.Noise;
  noise.isZeroBlack = 1;
  noise.ratio = nRatio;
  noise.dotsNumber = nDotsNumber;
  return g_Pm.g_DoDespeckle(pInData, pOutData, pNidata, nullptr, pStatus);
}

long PM_AdvColorDrop2(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bTargetBPP, int mode,
                      unsigned char bAdvDropMode, unsigned char bDropThreshold, unsigned char bCustomDropColorR,
                      unsigned char bCustomDropColorG, unsigned char bCustomDropColorB, long *pStatus) {
  clearOut(pNidata);
  PM_REQUIRE(AdvColorDrop2);
  // Lives on the stack, so it is valid only during the call. The wanted colour fills the first
  // three bytes, the other three stay at 255.
  unsigned char custom[6] = {bCustomDropColorR, bCustomDropColorG, bCustomDropColorB, 255, 255, 255};
  NIOUTIMAGE &out = pNidata->OutImage;
  // Modes outside 1 to 5 are sent as filter 0 rather than cut to a byte.
  const uint8_t filter = (mode >= 1 && mode <= 5) ? uint8_t(mode) : 0;
  // The target depth decides which half of the request is filled. A depth other than 8 or 1 fills
  // neither, and the call goes out with OutMode 0.
  if (bTargetBPP == 8) {
    out.OutMode = 2;
    out.Gray.Mode = 0;
    out.Gray.AdvDrop = advDropFlags(bAdvDropMode);
    out.Gray.ColorFilter = filter;
    out.Gray.BackgroundColor = 255;
    out.Gray.BackgroundLevel = 247;
    out.Gray.DropThreshold = bDropThreshold;
  } else if (bTargetBPP == 1) {
    out.OutMode = 1;
    out.BW.Mode = 0;
    out.BW.AdvDrop = advDropFlags(bAdvDropMode);
    out.BW.ColorFilter = filter;
    out.BW.BackgroundColor = 255;
    out.BW.BWThreshold = 128;
    out.BW.DropThreshold = bDropThreshold;
    out.BW.BytesPerLine = bilevelStride(pNidata);
  }
  return g_Pm.g_AdvColorDrop2(pInData, pOutData, pNidata, mode == QV_DROPOUT_CUSTOM ? custom : nullptr, pStatus);
}

long PM_JpegCrop(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bOutJpegQuality,
                 unsigned long dwInputSize, unsigned long *pDestJpegSize, int bJpegOut, int bCrop,
                 unsigned char bRotate, unsigned char bAOMode, AdjCrop adjcrop, int bEnableBadPixelRemoval,
                 long *pDesStripHeight, long *pStatus) {
  PM_REQUIRE(JpegCrop);
  // Built once per page and reused for its strips: nothing is cleared.
  NIOUTIMAGE &out = pNidata->OutImage;
  // Read before the next line marks the input as JPEG. That mark stays in the caller's record
  // after the call.
  out.OutMode = pNidata->InImage.ScanMode;
  pNidata->InImage.ScanMode |= 0x80;
  if (bJpegOut) {
    out.OutMode |= 0x80;
    setJpegOutput(out, bOutJpegQuality);
  }
  // Without bCrop the crop fields keep what the record already holds.
  if (bCrop) setCropFields(pNidata, bRotate, bAOMode, adjcrop, bEnableBadPixelRemoval, false);
  return g_Pm.g_JpegCrop(pInData, pOutData, pNidata, pDestJpegSize, pStatus, dwInputSize, pDesStripHeight);
}

long PM_JpegEncoder(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bOutJpegQuality,
                    unsigned long *pDestJpegSize, long *pStatus) {
  PM_REQUIRE(JpegEncoder);
  clearOut(pNidata);
  NIOUTIMAGE &out = pNidata->OutImage;
  // Added, not or-ed, so ScanMode must arrive without the 0x80 bit: 4 becomes 0x84.
  out.OutMode = uint16_t(pNidata->InImage.ScanMode + 0x80);
  setJpegOutput(out, bOutJpegQuality);
  return g_Pm.g_JpegEncoder(pInData, pOutData, pNidata, pDestJpegSize, pStatus);
}

long PM_BackgroundProcess(void *pInData, void **pOutData, NIDATA *pNidata, int bBGProcessType,
                          unsigned char bSensitivity, int bBGMode, int bBGFillMode, unsigned char bFillColorGray,
                          unsigned char bFillColorR, unsigned char bFillColorG, unsigned char bFillColorB,
                          long *pStatus) {
  // Type 0 means there is nothing to do and shares the answer of a missing export. The record is
  // not touched in either case.
  if (!g_Pm.g_BackgroundProcess || bBGProcessType == 0) return PM_MISSING_EXPORT;
  clearWithInputMode(pNidata);
  NIOUTIMAGE &out = pNidata->OutImage;
  // Changes the input half too, and the caller's record keeps the 255 after the call.
  pNidata->InImage.BackgroundColor = 255;
  out.Mask = bSensitivity;
  setBackgrounds(out, 255, false);
  if (bBGProcessType == 1) {
    out.BackgroundSmooth = bBGMode == 1 ? 0x31 : 0x30;
  } else if (bBGProcessType == 2) {
    // Fill mode 0 sends the caller's colours with 0xF1, and mode 1 sends 0xF3 with the background
    // left at 255. Other fill modes send 0xF1 with 255.
    out.BackgroundSmooth = 0xF1;
    if (bBGFillMode == 0) {
      out.Gray.BackgroundColor = bFillColorGray;
      out.Color.BackgroundColorR = bFillColorR;
      out.Color.BackgroundColorG = bFillColorG;
      out.Color.BackgroundColorB = bFillColorB;
    } else if (bBGFillMode == 1) {
      out.BackgroundSmooth = 0xF3;
    }
  }
  return g_Pm.g_BackgroundProcess(pInData, pOutData, pNidata, nullptr, pStatus);
}

long PM_SwitchBackground(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bColor, long *pStatus) {
  PM_REQUIRE(SwitchBackground);
  clearWithInputMode(pNidata);
  setBackgrounds(pNidata->OutImage, bColor, false);
  return g_Pm.g_SwitchBackground(pInData, pOutData, pNidata, nullptr, pStatus);
}

long PM_AutoColorDetection(void *pInData, void **pOutData, NIDATA *pNidata, int bwSensitivity, int bMode,
                           long *pStatus) {
  PM_REQUIRE(AutoColorDetection);
  clearOut(pNidata);
  NIOUTIMAGE &out = pNidata->OutImage;
  out.OutMode = bMode == 1 ? 0xC000 : 0x8000;
  // Limited to 1..99 before the cast; casting first would turn 300 into 44 instead of 99.
  out.ACThreshold = uint8_t(bwSensitivity < 1 ? 1 : bwSensitivity > 99 ? 99 : bwSensitivity);
  return g_Pm.g_AutoColorDetection(pInData, pOutData, pNidata, nullptr, pStatus);
}

long PM_EdgeCleanup(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bFillColor_R,
                    unsigned char bFillColor_G, unsigned char bFillColor_B, unsigned short wLength, long *pStatus) {
  PM_REQUIRE(EdgeCleanup);
  clearWithInputMode(pNidata);
  NIOUTIMAGE &out = pNidata->OutImage;
  out.EdgeCleanup = 1;
  out.Edge.Left = out.Edge.Top = out.Edge.Right = out.Edge.Bottom = wLength;
  out.Color.BackgroundColorR = bFillColor_R;
  out.Color.BackgroundColorG = bFillColor_G;
  out.Color.BackgroundColorB = bFillColor_B;
  // Gray and bilevel have a single value, so they take the red part. A fill that is not neutral
  // therefore looks different on gray and colour pages.
  out.Gray.BackgroundColor = out.BW.BackgroundColor = bFillColor_R;
  return g_Pm.g_EdgeCleanup(pInData, pOutData, pNidata, nullptr, pStatus);
}

long PM_BookScanCorrection(void *pInData, void **pOutData, NIDATA *pNidata, long *pStatus) {
  PM_REQUIRE(BookScanCorrection);
  clearWithInputMode(pNidata);
  return g_Pm.g_BookScanCorrection(pInData, pOutData, pNidata, nullptr, pStatus);
}

long PM_FormLineRemoval(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bMode,
                        short sLineLengthIn300DPI, long *pStatus) {
  PM_REQUIRE(FormLinesRemoval);
  clearWithInputMode(pNidata);
  pNidata->OutImage.FormLineRemoval.byteLineTypeBeRemoved = bMode;
  pNidata->OutImage.FormLineRemoval.sLinePixelLengthIn300Dpi = sLineLengthIn300DPI;
  return g_Pm.g_FormLinesRemoval(pInData, pOutData, pNidata, nullptr, pStatus);
}

long PM_PatchCode(void *pInData, NIDATA *pNidata, long *pStatus) {
  PM_REQUIRE(PatchCode);
  clearOut(pNidata);
  return g_Pm.g_PatchCode(pInData, nullptr, pNidata, nullptr, pStatus);
}

long PM_Merge2Side(void *pFrontData, void *pRearData, void **pOutData, NIDATA *pNidata, int bMergeMode,
                   unsigned char bRotate, unsigned char bAOMode, AdjCrop adjcrop, int bEnableBadPixelRemoval,
                   long *pStatus) {
  PM_REQUIRE(Merge2Side);
  clearWithInputMode(pNidata);
  setCropFields(pNidata, bRotate, bAOMode, adjcrop, bEnableBadPixelRemoval, false);
  static const uint8_t kMerge[4] = {0x01, 0xC1, 0x07, 0x81};
  // A merge mode outside 0 to 3 is not rejected: the field stays 0 from the clear and the call is
  // still made.
  if (bMergeMode >= 0 && bMergeMode <= 3) pNidata->OutImage.Merge2Side = kMerge[bMergeMode];
  // The rear page travels in the argument slot where most other calls pass null. One NIDATA
  // describes both sides.
  return g_Pm.g_Merge2Side(pFrontData, pOutData, pNidata, pRearData, pStatus);
}

long PM_GetMultipleImage(void **pOutData, NIDATA *pNidata, long *pStatus) {
  PM_REQUIRE(GetMultipleImage);
  clearWithInputMode(pNidata);
  // No input page is passed, so the images have to come from what the library already holds.
  return g_Pm.g_GetMultipleImage(nullptr, pOutData, pNidata, nullptr, pStatus);
}

#undef PM_REQUIRE
