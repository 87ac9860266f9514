// Stage plans of the model object: the chains that turn the device's (IO)
// lines back into the application's (AP) format.
#include <cstring>

#include "device/CScannerManagerScannerItem.h"
#include "base/QvDbg.h"
#include "job/CScanner.h"
#include "job/StagePlanRecords.h"

namespace {

// Fixed colour-to-gray weights.
constexpr double kWeightR = 0.212671, kWeightG = 0.71516, kWeightB = 0.072169;
// Upper limit in pixels for the background plate, tested before its 64-bit width is narrowed to a
// DWORD.
constexpr DWORD kMaxStageWidth = 65535;

// The list stores the record's address, not a copy, so a record must outlive the list's use, and
// two entries sharing one record would see the same values.
void Add(QvStageList &list, DWORD type, void *record) {
  if (list.dwCount >= 8) return;  // the plans never reach eight stages
  list.Entries[list.dwCount].dwType = type;
  list.Entries[list.dwCount].pParameter = record;
  ++list.dwCount;
}

// Zeroing the records matters as much as emptying the list: PlanCutAndScale and PlanIRUVBackground
// leave blUseYRateFraction unset when scaling by length and count on it being 0 here.
void Clear(QvStageList &list, QvStagePlanRecords &rec) {
  memset(&list, 0, sizeof(list));
  memset(&rec, 0, sizeof(rec));
}

// The scanner item's YCC weights.
void YccWeights(void *item, double *r, double *g, double *b) {
  // Without an item the three weights become 0 rather than staying unset.
  auto *it = static_cast<CScannerManagerScannerItem *>(item);
  *r = it ? it->dColorWeight[0] : 0;
  *g = it ? it->dColorWeight[1] : 0;
  *b = it ? it->dColorWeight[2] : 0;
}

void AddToGray(QvStageList &list, QvStagePlanRecords &rec, bool sixteen, const SCANPARAMETER_VER200 &a) {
  CImageProcess_ColorToGrayParameter &g = sixteen ? rec.toGray16 : rec.toGray8;
  // The application's width is right here because any cut and scale entries come earlier in the
  // list.
  g.Pixel = a.PixelNum;
  g.CofficientR = kWeightR;
  g.CofficientG = kWeightG;
  g.CofficientB = kWeightB;
  g.ColorFilter = a.ColorFilter;
  Add(list, sixteen ? IP_C24ToG16 : IP_C24ToG8, &g);
}

void AddToYcc(QvStageList &list, QvStagePlanRecords &rec, void *item, const SCANPARAMETER_VER200 &a) {
  rec.toYcc.Pixel = a.PixelNum;
  YccWeights(item, &rec.toYcc.fYCCRPart, &rec.toYcc.fYCCGPart, &rec.toYcc.fYCCBPart);
  Add(list, IP_C24ToR2YCC, &rec.toYcc);
}

void AddWidth(QvStageList &list, QvStagePlanRecords &rec, const SCANPARAMETER_VER200 &a) {
  // Bytes of a line without padding. A 1-bit line of 2480 pixels packs to 310 bytes; if the
  // application wants 312, the stage appends two zero bytes.
  const DWORD packed = DWORD(uint64_t(a.BitsPerPixel) * a.PixelNum / 8);
  if (a.BytesPerLine == packed) return;
  rec.width.dwSrcBytesPerLine = packed;
  rec.width.dwDstBytesPerLine = a.BytesPerLine;
  rec.width.bPaddingValue = 0;
  Add(list, IP_ModifyWidth, &rec.width);
}

// Background plans compare image kinds.
DWORD BackgroundKind(DWORD mode) {
  // Folds modes that differ only in their upper bits into one kind, so 0x3000004 and 0x5000004
  // compare as equal. Modes not listed pass unchanged, which PlanBackground needs for its test on
  // 0x1000004.
  switch (mode) {
  case 0x6000002: return 2;
  case 0x3000004:
  case 0x4000004:
  case 0x5000004: return 4;
  case 0x7000000: return 0;
  case 0x7000001: return 1;
  case 0x7000003: return 3;
  case 0x7000005: return 5;
  default: return mode;
  }
}

}  // namespace

bool CScanner::HalftoneIndex(bool countTest, BYTE *index) const {
  const SCANPARAMETER_VER200 &a = APScanParameter.Ver200;
  // DitherIndex counts from 1, and 0 selects no halftone. On a false return *index is not written,
  // so callers must not use it.
  if (a.DitherIndex == 0) return false;
  if (GetFeature(QV_FEATURE_DRIVER_HALFTONE)) {
    // With the count test, the driver's own tables accept 1 to 5, which become table indexes 0 to
    // 4.
    if (countTest && a.DitherIndex > 5) return false;
    *index = BYTE(a.DitherIndex - 1);
    return true;
  }
  // The device's table: a count byte, then its pattern numbers.
  const DWORD pos = QvReadBE16(InquiryData.abyData + kInqHalftoneTableAt);
  // Both the count byte and the entry to be read must lie inside the inquiry data, as the position
  // itself comes from the device.
  if (pos >= QV_INQUIRY_SIZE || pos + DWORD(a.DitherIndex) >= QV_INQUIRY_SIZE) {
    DbgPrintf(1, "Halftone table outside the inquiry data: %u", unsigned(pos));
    return false;
  }
  if (countTest && InquiryData.abyData[pos] < a.DitherIndex) return false;
  // Entries follow the count byte, so the 1-based DitherIndex needs no adjustment. A pattern
  // number of 16 or more falls back to 0.
  const BYTE pattern = InquiryData.abyData[pos + a.DitherIndex];
  *index = pattern >= 16 ? 0 : pattern;
  return true;
}

// Adds at most one stage, and none unless the application wants 1 bit per pixel. Mode 5 is handled
// only for background plans; PlanIRUVSides adds its error diffusion itself.
void CScanner::PlanBilevel(QvStageList &list, QvStagePlanRecords &rec, bool background, bool countTest) {
  const SCANPARAMETER_VER200 &a = APScanParameter.Ver200;
  if (a.BitsPerPixel != 1) return;
  if (a.ScanMode == 0) {
    rec.lineart.Pixel = a.PixelNum;
    rec.lineart.bThreshold = 128;
    Add(list, IP_G8ToLineart, &rec.lineart);
  } else if (a.ScanMode == 1) {
    BYTE index;
    if (!HalftoneIndex(countTest, &index)) return;
    rec.halftone.Pixel = a.PixelNum;
    rec.halftone.blCustomHalftoneTable = 0;
    rec.halftone.bTableIndex = index;
    Add(list, IP_G8ToHalftone, &rec.halftone);
  } else if (a.ScanMode == 5 && background) {
    rec.errorDiffusion.Pixel = a.PixelNum;
    Add(list, IP_G8ToErrorDiffusion, &rec.errorDiffusion);
  }
}

// The cut and rescale that open both side plans. The derivation may round the
// width up on a native resolution; without cutting it again the lines would be
// wider than the application's. Returns the scale's stage type, 0 for none.
DWORD CScanner::PlanCutAndScale(QvStagePlanRecords &rec, bool colour, DWORD m, bool byRate) {
  const SCANPARAMETER_VER200 &n = NewScanParameter.Ver200;
  const SCANPARAMETER_VER200 &a = APScanParameter.Ver200;
  DWORD width = n.PixelNum;
  if (dwCutLeft || dwCutRight || dwCutTop) {
    // The cut stage works in whole bytes, so for 1-bit data eight pixels count as one unit: a left
    // margin of 16 pixels becomes 2.
    const DWORD unit = n.BitsPerPixel == 1 ? 8 : 1;
    rec.cut.blColor = colour;
    rec.cut.blDelayCutTop = 0;
    rec.cut.Pixel = n.PixelNum / unit;
    rec.cut.dwCutLeft = dwCutLeft / unit;
    rec.cut.dwCutRight = dwCutRight / unit;
    rec.cut.dwCutTop = dwCutTop;
    Add(FrontStages, IP_CutImage, &rec.cut);
    // Stays in pixels, unlike the cut record, because the scale stage derives its line bytes from
    // pixels and bits.
    width = n.PixelNum - dwCutLeft - dwCutRight;
  }
  if (!blRescale) return 0;
  CImageProcess_ScaleParameter &s = rec.scale;
  s.dwSrcWidth = width;
  s.dwDestWidth = a.PixelNum;
  s.dwBitsPerPixel = n.BitsPerPixel;
  // With no usable page length the vertical scale goes by resolution: 300 lines per inch in and
  // 200 out turn 300 input lines into 200.
  if (dwLineCount == 0xFFFFFFFFu || byRate) {
    s.blUseYRateFraction = 1;
    s.dwYRateFraction[0] = a.YRes;
    s.dwYRateFraction[1] = n.YRes;
  } else {
    // Padded lines are not counted as source, so the real lines alone map onto LineNum.
    s.dwSrcLength = dwLineCount - dwPaddedLines;
    s.dwDestLength = a.LineNum;
  }
  // Bilinear scaling accepts only 8 and 24 bits per pixel and blends neighbours, so these modes
  // take the nearest scaler, which also handles 1 bit.
  const bool bilevel = m == 0 || m == 1 || m == 3 || m == 5;
  const DWORD type = bilevel || !blQualityMode ? IP_NearestScale : IP_BiLinearScale;
  Add(FrontStages, type, &s);
  return type;
}

void CScanner::PlanSides(void *item) {
  QvStagePlanRecords &rec = pStageParameters->front;
  Clear(FrontStages, rec);
  const SCANPARAMETER_VER200 &n = NewScanParameter.Ver200;
  const SCANPARAMETER_VER200 &a = APScanParameter.Ver200;
  DWORD m = n.ScanMode;
  // Drops the upper mode byte, so 0x1000004 is planned as plain colour 4 and the YCC branch below
  // cannot match.
  if (GetFeature(QV_FEATURE_HIDE_JPEG)) m &= 0xFFFFFF;

  PlanCutAndScale(rec, m == 4, m, false);
  if (a.ScanMode != m && a.BitsPerPixel != n.BitsPerPixel) {
    bool colour24 = m == 4 && n.BitsPerPixel == 24;
    // YCC data is first expanded to 24-bit colour, after which the branches below serve both kinds
    // of source.
    if (m == 0x1000004 && n.BitsPerPixel == 16) {
      CImageProcess_YCCToColorParameter &y = rec.yccToColour;
      y.Pixel = a.PixelNum;
      YccWeights(item, &y.fYCCRPart, &y.fYCCGPart, &y.fYCCBPart);
      y.blApplyGamma = 0;
      Add(FrontStages, IP_QuernYCC422ToC24, &y);
      colour24 = true;
    }
    if (colour24) {
      if (a.ScanMode == 4 || a.BitsPerPixel == 24) {
      } else if (a.ScanMode == 2 && a.BitsPerPixel == 16) {
        AddToGray(FrontStages, rec, true, a);
      } else if (a.Compression == 0x0102 && a.BitsPerPixel == 12) {
        AddToYcc(FrontStages, rec, item, a);
      } else {
        // The bilevel stages take 8-bit gray, so colour reaches 1 bit in two steps: gray first,
        // then threshold or halftone.
        AddToGray(FrontStages, rec, false, a);
        if (a.ScanMode != 2 && a.BitsPerPixel != 8) PlanBilevel(FrontStages, rec, false, true);
      }
    } else if (m == 2 && n.BitsPerPixel == 8) {
      if (a.ScanMode != 2 && a.BitsPerPixel != 8) PlanBilevel(FrontStages, rec, false, true);
    }
  }
  // Has to come last, since it computes the packed line from the application's final pixel format.
  AddWidth(FrontStages, rec, a);
}

// Width of the background plate as the device reads it; false (status set)
// when it is wider than a stage can take.
bool CScanner::BackgroundPlateWidth(uint64_t *width) {
  const SCANPARAMETER_VER200 &n = NewScanParameter.Ver200;
  const DWORD b = n.ScanMode > 7 ? 16 : PixelBoundaryOf(n.ScanMode, n.BitsPerPixel);
  if (GetFeature(QV_FEATURE_BACKGROUND_IO_WIDTH)) {
    *width = n.PixelNum / b * b;
  } else {
    const BYTE *q = InquiryData.abyData;
    // The width is a three-byte big-endian value, scaled by XRes / 300 and rounded down to the
    // boundary: 2600 at 200 dpi gives 1733, and 1728 with a boundary of 16.
    const uint64_t maxWidth =
        (uint64_t(q[kInqAdfMaxWidth]) << 16) | (uint64_t(q[kInqAdfMaxWidth + 1]) << 8) | q[kInqAdfMaxWidth + 2];
    *width = maxWidth * n.XRes / 300 / b * b;
  }
  if (*width > kMaxStageWidth) {
    DbgPrintf(1, "Background width %llu is too large", (unsigned long long)*width);
    SetLastStatus(IP_ERR_PARAMETER);
    return false;
  }
  return true;
}

void CScanner::PlanBackground(void *item) {
  QvStagePlanRecords &rec = pStageParameters->background;
  Clear(BackgroundStages, rec);
  const SCANPARAMETER_VER200 &n = NewScanParameter.Ver200;
  const SCANPARAMETER_VER200 &a = APScanParameter.Ver200;
  uint64_t width;
  // On failure the list stays empty and the status is already set.
  if (!BackgroundPlateWidth(&width)) return;
  if (width != a.PixelNum) {
    CImageProcess_ScaleParameter &s = rec.scale;
    s.dwSrcWidth = DWORD(width);
    // Equal lengths keep the number of background lines; only the width is scaled.
    s.dwSrcLength = s.dwDestLength = n.byBackgroundLines;
    s.dwDestWidth = a.PixelNum;
    s.blUseYRateFraction = 0;
    s.dwBitsPerPixel = n.BitsPerPixel;
    Add(BackgroundStages, IP_NearestScale, &s);
  }
  const DWORD nk = BackgroundKind(n.ScanMode), ak = BackgroundKind(a.ScanMode);
  const bool apGray = ak == 2 || a.BitsPerPixel == 8;
  if (nk != ak && n.BitsPerPixel != a.BitsPerPixel) {
    if (nk == 4 && n.BitsPerPixel == 24) {
      if (ak == 4 && a.BitsPerPixel == 48) {
        rec.toC48.Pixel = a.PixelNum;
        Add(BackgroundStages, IP_C24ToC48, &rec.toC48);
      } else if (ak == 2 && a.BitsPerPixel == 16) {
        AddToGray(BackgroundStages, rec, true, a);
      } else if (ak == 0x1000004 && a.BitsPerPixel == 12 && a.Compression == 0) {
        AddToYcc(BackgroundStages, rec, item, a);
      } else {
        // Also the first step for bilevel output, which PlanBilevel completes unless the
        // application wants gray.
        AddToGray(BackgroundStages, rec, false, a);
        if (!apGray) PlanBilevel(BackgroundStages, rec, true, true);
      }
    } else if (nk == 2 && n.BitsPerPixel == 8) {
      if (!apGray) PlanBilevel(BackgroundStages, rec, true, true);
    }
  }
  // Stands outside the conversion test, so 24-bit colour output gets this stage even when device
  // and application formats agree.
  if (ak == 4 && a.BitsPerPixel == 24) {
    rec.colourUnpack.Pixel = a.PixelNum;
    Add(BackgroundStages, IP_BackgroundColorUnpack, &rec.colourUnpack);
  }
}

void CScanner::PlanIRUVSides(void *) {
  QvStagePlanRecords &rec = pStageParameters->front;
  QvStagePlanRecords &ir = pStageParameters->iruv;
  Clear(FrontStages, rec);
  Clear(IRUVStages, ir);
  const SCANPARAMETER_VER200 &n = NewScanParameter.Ver200;
  const SCANPARAMETER_VER200 &a = APScanParameter.Ver200;
  const DWORD m = n.ScanMode;
  // The light-source bits above the mode still leave a colour cut; in a
  // continuous batch the page length is not known, so the scale goes by rate.
  const bool continuousBatch = (n.CtrlMode & 4) && !(n.CtrlMode & 1);
  const DWORD type = PlanCutAndScale(rec, (m & 0xFFFFFF) == 4, m, continuousBatch);
  // The planes reuse the sides' scaler type and sizes, so their geometry matches. They need a
  // record of their own because their depth is 8 bits whatever the sides use.
  if (type) {
    ir.scale = rec.scale;
    ir.scale.dwBitsPerPixel = 8;
    Add(IRUVStages, type, &ir.scale);
  }
  if ((m == 0xA000004 && a.ScanMode == 0xA000002) || (m == 0x8000004 && a.ScanMode == 0x8000002)) {
    AddToGray(FrontStages, rec, false, a);
  } else if (m == 2 && a.ScanMode != 2) {
    if (a.ScanMode == 5) {
      // Added directly because PlanBilevel ignores mode 5 for sides.
      rec.errorDiffusion.Pixel = a.PixelNum;
      Add(FrontStages, IP_G8ToErrorDiffusion, &rec.errorDiffusion);
    } else if (a.ScanMode == 0 || a.ScanMode == 1) {
      // Here the halftone index is not compared with the table's count, unlike in PlanSides; the
      // bounds check on the inquiry data still applies.
      PlanBilevel(FrontStages, rec, false, false);
    }
  }
  AddWidth(FrontStages, rec, a);
}

void CScanner::PlanIRUVBackground(void *) {
  QvStagePlanRecords &rec = pStageParameters->background;
  Clear(BackgroundStages, rec);
  const SCANPARAMETER_VER200 &n = NewScanParameter.Ver200;
  const SCANPARAMETER_VER200 &a = APScanParameter.Ver200;
  uint64_t width;
  if (!BackgroundPlateWidth(&width)) return;
  if (width != a.PixelNum) {
    CImageProcess_ScaleParameter &s = rec.scale;
    s.dwSrcWidth = DWORD(width);
    s.dwSrcLength = s.dwDestLength = n.byBackgroundLines;
    s.dwDestWidth = a.PixelNum;
    s.dwBitsPerPixel = n.BitsPerPixel;
    Add(BackgroundStages, IP_NearestScale, &s);
  }
  auto kind = [](DWORD mode) {
    // Ignores the upper mode byte, so 0xA000004 counts as 4, and treats 6 and 7 like gray 2.
    const DWORD k = mode & 0xFFFFFF;
    return k == 6 || k == 7 ? 2u : k;
  };
  const DWORD nk = kind(n.ScanMode), ak = kind(a.ScanMode);
  // A conversion is planned only when both the kind and the depth differ; otherwise the scale
  // entry, if any, is the whole plan.
  if (nk == ak || n.BitsPerPixel == a.BitsPerPixel) return;
  if (nk == 4 && n.BitsPerPixel == 24) {
    if (ak == 2 && a.BitsPerPixel == 8) AddToGray(BackgroundStages, rec, false, a);
  } else if (nk == 2 && n.BitsPerPixel == 8) {
    if (ak != 2 && a.BitsPerPixel != 8) PlanBilevel(BackgroundStages, rec, true, true);
  }
}
