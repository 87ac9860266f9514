/*
 * Keeps a scanner's inquiry data, NVM data and feature bits, and derives from them
 * NewScanParameter, a working copy of APScanParameter with adjusted background lines, pixels and
 * line count. TransformScanParameter drives this: first the parameters, then the image and
 * background stage plans, whose lists GetImageProcessVariable hands out. The boundaries come from
 * the inquiry data, so SetInquiryData belongs before a derivation; GetTransferSize and
 * GetLineBoundary read NewScanParameter and so belong after it. CJuniper is a model made of a
 * feature list and a few settings.
 */
#include "job/CScanner.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "device/CScannerManagerScannerItem.h"
#include "base/QvDbg.h"
#include "job/StagePlanRecords.h"

namespace {
// One bit per feature code, rounded up to whole bytes: 9 codes would take 2 bytes.
constexpr size_t kFeatureBytes = (QV_FEATURE_COUNT + 7) / 8;

// A boundary byte of the inquiry data; 0 counts as 1.
DWORD Boundary(const BYTE *q, size_t i) { return q[i] ? q[i] : 1; }
}  // namespace

CScanner::CScanner(const Device_Features *list) { InitObject(list); }

CScanner::~CScanner() = default;

// The zeroed counts make the getters report empty chains until a plan fills them.
void CScanner::ClearStageLists() {
  memset(&FrontStages, 0, sizeof(FrontStages));
  memset(&BackgroundStages, 0, sizeof(BackgroundStages));
  memset(&IRUVStages, 0, sizeof(IRUVStages));
}

void CScanner::InitObject(const Device_Features *list) {
  memset(&InquiryData, 0, sizeof(InquiryData));
  memset(&InquiryDataEAT, 0, sizeof(InquiryDataEAT));
  memset(NVMData100, 0, sizeof(NVMData100));
  memset(NVMData200, 0, sizeof(NVMData200));
  memset(&APScanParameter, 0, sizeof(APScanParameter));
  memset(&NewScanParameter, 0, sizeof(NewScanParameter));
  memset(APHWImageProcParm, 0, sizeof(APHWImageProcParm));
  bNVMVersion = 0;
  blHWProcessSet = blMayDeform = blCalibrationFlag = 0;
  dwDefaultTransferSize = 0x10000;
  blQualityMode = 1;
  blR2EOPFlag = 0;
  dwLineCount = dwOriginalLength = dwPaddedLines = 0;
  blRescale = 0;
  dwDuplexMode = 0;
  wDeMuxDuplex = 0;
  dwDuplexMultiFeedStyle = 0;
  dwCutLeft = dwCutRight = dwCutTop = 0;
  pStageParameters.reset(new QvStageRecords());
  ClearStageLists();
  pFeatureBits.reset();
  // Without a list there are no bits at all, and GetFeature answers false for each code.
  if (!list) return;
  pFeatureBits.reset(new BYTE[kFeatureBytes]());
  // The list ends at the first zero code. Code 10 sets bit 2 of byte 1; a code beyond the bit
  // array is passed over.
  for (const Device_Features *f = list; *f != 0; ++f)
    if (*f < QV_FEATURE_COUNT) pFeatureBits[*f / 8] |= BYTE(1u << (*f % 8));
}

// Has to run after InitObject, which would put the transfer size back to 0x10000.
void CScanner::SetModelDefaults(DWORD duplexMode) {
  dwDefaultTransferSize = 0x40000;
  blQualityMode = 1;
  blR2EOPFlag = 0;
  dwDuplexMode = duplexMode;
}

bool CScanner::GetFeature(Device_Features code) const {
  if (!pFeatureBits || code >= QV_FEATURE_COUNT) return false;
  return (pFeatureBits[code / 8] >> (code % 8)) & 1;
}

bool CScanner::SetInquiryData(const BYTE *inquiry, const BYTE *eat) {
  if (!inquiry) return false;
  if (inquiry[kInqVersion] != 2) {
    DbgPrintf(1, "Error , not support inquiry version: %d", inquiry[kInqVersion]);
    return false;
  }
  // The data states its own length, cut here to the size of the store. The caller's buffer must
  // hold that many bytes, and a shorter block leaves the rest of the store as it was.
  DWORD length = QvReadBE16(inquiry + kInqLength);
  if (length > QV_INQUIRY_SIZE) length = QV_INQUIRY_SIZE;
  memcpy(InquiryData.abyData, inquiry, length);
  if (eat) memcpy(InquiryDataEAT.abyData, eat, QV_EAT_SIZE);
  return true;
}

void CScanner::GetInquiryData(QV_InquiryData_UNION *out) const { *out = InquiryData; }

void CScanner::GetInquiryDataEAT(QV_InquiryData_VER2_EAT *out) const { *out = InquiryDataEAT; }

bool CScanner::SetNVMData(const BYTE *nvm, BYTE version, WORD size) {
  // The hundreds digit picks the layout: version 205 gives 2 and fills NVMData200. Any other digit
  // is still recorded, but nothing is copied and the call fails.
  bNVMVersion = BYTE(version / 100);
  if (bNVMVersion == 1) {
    memcpy(NVMData100, nvm, size < sizeof(NVMData100) ? size : sizeof(NVMData100));
    return true;
  }
  if (bNVMVersion == 2) {
    memcpy(NVMData200, nvm, size < sizeof(NVMData200) ? size : sizeof(NVMData200));
    return true;
  }
  return false;
}

// Side 0 sets both entries, 1 the first and 2 the second; other values change nothing.
void CScanner::SetAPHWImageProcParm(const HWIMAGEPROCPARAMETER_UNION *p, int side) {
  if (side == 0 || side == 1) APHWImageProcParm[0] = *p;
  if (side == 0 || side == 2) APHWImageProcParm[1] = *p;
}

void CScanner::GetAPHWImageProcParm(HWIMAGEPROCPARAMETER_UNION *out, int index) const {
  *out = APHWImageProcParm[index == 1 ? 1 : 0];
}

// ---- IO derivation

void CScanner::TransformScanParameter(void *item) {
  // Must come first: it overwrites NewScanParameter as a whole, so anything planned into it
  // earlier would be lost.
  InitializeNewScanParameter();
  InitializeImageVariables(item);
  InitializeBackgroundVariables(item);
}

// Starting again from APScanParameter keeps a repeated derivation from padding an already padded
// count.
void CScanner::BeginDerivation() {
  NewScanParameter = APScanParameter;
  dwPaddedLines = dwCutLeft = dwCutRight = 0;
  dwLineCount = NewScanParameter.Ver200.LineNum;
  dwOriginalLength = NewScanParameter.Ver200.Length;
}

void CScanner::ResetBackgroundLines() {
  if (!GetFeature(QV_FEATURE_RESET_BACKGROUND_LINES)) return;
  SCANPARAMETER_VER200 &io = NewScanParameter.Ver200;
  if (io.byBackgroundLines == 0) {
    // The top byte of ScanMode selects the default: 1 and 2 get two lines, 0 and values above 7
    // get one, and 3 to 7 keep zero. Mode 0xA000004 has 10 there and gets one line.
    const DWORD v = io.ScanMode >> 24;
    if (v == 1 || v == 2) io.byBackgroundLines = 2;
    else if (v == 0 || v > 7) io.byBackgroundLines = 1;
    DbgPrintf(1, "Reset Background Line to %d", io.byBackgroundLines);
  } else if (io.byBackgroundLines > 100) {
    io.byBackgroundLines = 100;
    DbgPrintf(1, "Reset Background Line to %d", io.byBackgroundLines);
  }
}

void CScanner::FinishDerivation() {
  const DWORD boundary = GetLineBoundary();
  // An unknown length (all ones) is not rounded, nor a count the rounding
  // would wrap to a few lines.
  const DWORD pad = dwLineCount % boundary ? boundary - dwLineCount % boundary : 0;
  // With a boundary of 8, 100 lines leave a remainder of 4, so 4 are added and the count becomes
  // 104. The sum is taken in 64 bits so that the wrap can be seen.
  if (pad && uint64_t(dwLineCount) + pad <= 0xFFFFFFFFu) {
    dwPaddedLines = pad;
    dwLineCount += pad;
  }
  SCANPARAMETER_VER200 &io = NewScanParameter.Ver200;
  // Only LineNum carries the padding; Length stays as it came from APScanParameter.
  if (!(io.LineNum == 0xFFFFFFFFu && io.Length == 0xFFFFFFFFu)) {
    io.LineNum = dwLineCount;
    io.Length = dwOriginalLength;
  }
}

void CScanner::InitializeNewScanParameter() {
  BeginDerivation();
  ResetBackgroundLines();
  SCANPARAMETER_VER200 &io = NewScanParameter.Ver200;
  // Only the low 24 bits name the kind of image here, so modes with a top byte are fitted too.
  if (GetFeature(QV_FEATURE_FIXED_PIXEL_BOUND) && (io.ScanMode & 0xFFFFFF) <= 7) {
    const DWORD b = PixelBoundaryOf(io.ScanMode & 0xFFFFFF, io.BitsPerPixel);
    if (io.PixelNum % b) {
      // The new count comes from the width, not from the old PixelNum. XRes 300, Width 2550 and a
      // boundary of 16 give 2550 pixels, rounded up to 2560; at 24 bits that is 7680 bytes a line.
      const uint64_t pixels = uint64_t(io.XRes) * io.Width / 300;
      const uint64_t f = (pixels + b - 1) / b * b;
      io.PixelNum = DWORD(f);
      io.BytesPerLine = DWORD(f * io.BitsPerPixel / 8);
    }
  }
  FinishDerivation();
}

void CScanner::InitializeImageVariables(void *item) { PlanSides(item); }

void CScanner::InitializeBackgroundVariables(void *item) { PlanBackground(item); }

// Sides 0 and 1 share the front list, 2 and 3 the background list; any other side gets a zero
// count and a null list.
void CScanner::GetImageProcessVariable(DWORD side, DWORD *count, CImageProcess_InitializeParameter **list) {
  if (side <= 1) {
    *count = FrontStages.dwCount;
    *list = FrontStages.Entries;
  } else if (side <= 3) {
    *count = BackgroundStages.dwCount;
    *list = BackgroundStages.Entries;
  } else {
    *count = 0;
    *list = nullptr;
  }
}

void CScanner::GetIRUVImageProcessVariable(DWORD *count, CImageProcess_InitializeParameter **list) {
  *count = IRUVStages.dwCount;
  *list = IRUVStages.Entries;
}

// ---- model questions

DWORD CScanner::GetTransferSize() const {
  const SCANPARAMETER_VER200 &io = NewScanParameter.Ver200;
  const DWORD t = dwDefaultTransferSize;
  const DWORD v = io.ScanMode >> 24;
  // These top-byte values skip the scaling by pixel depth below.
  if ((v >= 3 && v <= 7) || v == 11 || v == 12) return io.XRes == 1200 ? 0x80000 : t;
  // The default size is meant for 24 bits a pixel and shrinks or grows with the depth: 8 bits and
  // 0x40000 give 87381 bytes.
  const DWORD q = DWORD(io.BitsPerPixel) * t / 24;
  if (GetFeature(QV_FEATURE_PLAIN_TRANSFER_SIZE)) return q;
  const WORD m = io.ScanMethod;
  if ((m == 1 || m == 4 || m == 5) && (io.CtrlMode & 4) && !(io.CtrlMode & 1) &&
      !GetFeature(QV_FEATURE_LIFT_CONTINUOUS_LIMIT)) {
    // Bytes in one inch of lines, capped at the default size. One-bit lines of 2560 pixels at YRes
    // 200 make 320 * 200 = 64000 bytes, while 8-bit ones at 300 make 768000 and are cut to
    // 0x40000.
    const uint64_t inch = uint64_t(io.BitsPerPixel) * io.PixelNum / 8 * io.YRes;
    return inch < t ? DWORD(inch) : t;
  }
  return q;
}

// Compares the whole ScanMode, top byte included, so an unlisted combination gets 1. The result is
// never 0, which lets FinishDerivation divide by it.
DWORD CScanner::GetLineBoundary() const {
  const SCANPARAMETER_VER200 &io = NewScanParameter.Ver200;
  const BYTE *q = InquiryData.abyData;
  switch (io.ScanMode) {
  case 0:
  case 3: return Boundary(q, kInqLineBoundLineart);
  case 1: return Boundary(q, kInqLineBoundHalftone);
  case 2:
  case 6:
  case 7:
    if (io.BitsPerPixel == 4) return Boundary(q, kInqLineBoundGray4);
    if (io.BitsPerPixel == 8) return Boundary(q, kInqLineBoundGray8);
    return 1;
  case 4: return Boundary(q, kInqLineBoundColour);
  case 5: return Boundary(q, kInqLineBoundDiffusion);
  case 0x3000004:
  case 0x4000004:
  case 0x5000004: return Boundary(q, kInqLineBoundJpegColour);
  case 0x6000002: return Boundary(q, kInqLineBoundJpegGray);
  default: return 1;
  }
}

// Expects the kind without its top byte. Gray of any depth but 4 shares one boundary, unlike the
// line boundary, where 16-bit gray gets 1.
DWORD CScanner::PixelBoundaryOf(DWORD kind, BYTE bitsPerPixel) const {
  const BYTE *q = InquiryData.abyData;
  switch (kind) {
  case 0:
  case 3: return Boundary(q, kInqPixelBoundLineart);
  case 1: return Boundary(q, kInqPixelBoundHalftone);
  case 4: return Boundary(q, kInqPixelBoundColour);
  case 5: return Boundary(q, kInqPixelBoundDiffusion);
  case 2:
  case 6:
  case 7: return bitsPerPixel == 4 ? Boundary(q, kInqPixelBoundGray4) : Boundary(q, kInqPixelBoundGray);
  default: return 1;
  }
}

// Asks the scanner attached to the item, not this object. Modes above 7, which include those with
// a top byte, get 16 before the item is even looked at; an item without a scanner gives 1.
DWORD CScanner::GetPixelBoundaryFWSide(void *item, const SCANPARAMETER_UNION *p) {
  if (p->Ver200.ScanMode > 7) return 16;
  auto *it = static_cast<CScannerManagerScannerItem *>(item);
  if (!it || !it->pScanner) return 1;
  return it->pScanner->PixelBoundaryOf(p->Ver200.ScanMode, p->Ver200.BitsPerPixel);
}

DWORD CScanner::GetPixelBoundaryAPSide(void *item, const SCANPARAMETER_UNION *p) {
  auto *it = static_cast<CScannerManagerScannerItem *>(item);
  if (it && it->pScanner && it->pScanner->GetFeature(QV_FEATURE_FIXED_PIXEL_BOUND)) {
    // These values keep a line on whole bytes: 8 one-bit pixels or 2 four-bit pixels fill one
    // byte, and deeper pixels need no grouping.
    switch (p->Ver200.ScanMode) {
    case 0:
    case 1:
    case 3:
    case 5: return 8;
    case 2:
    case 6:
    case 7:
    case 0x6000002: return p->Ver200.BitsPerPixel == 4 ? 2 : 1;
    default: return 1;
    }
  }
  return GetPixelBoundaryFWSide(item, p);
}

// The flag counts only for a model with the by-flag feature; a model with neither feature answers
// false whatever the flag holds.
bool CScanner::IsR2EOPStyle() const {
  if (GetFeature(QV_FEATURE_R2EOP_ALWAYS)) return true;
  if (GetFeature(QV_FEATURE_R2EOP_BY_FLAG)) return blR2EOPFlag != 0;
  return false;
}

void CScanner::GetDeMuxDuplexInformation(BYTE *unitIsLines, DWORD *size) const {
  *unitIsLines = 0;
  *size = 0;
}

// Leaves the gamma table as the caller filled it.
void CScanner::AdjustSendingGammaTable(BYTE *, BYTE, DWORD, const SCANPARAMETER_UNION *) {}

// ---- the table's product

namespace {
// Order does not matter, but the end entry must stay last, as InitObject reads up to it. The fixed
// pixel boundary is not listed, so PixelNum is left as given and GetPixelBoundaryAPSide falls back
// to the FW side's answer.
const Device_Features kJuniperFeatures[] = {QV_FEATURE_RESET_BACKGROUND_LINES,
                                            QV_FEATURE_CALIBRATE_EACH_SHEET,
                                            QV_FEATURE_CONTINUOUS_READ,
                                            QV_FEATURE_BACKGROUND_IO_WIDTH,
                                            QV_FEATURE_LISTED_36,
                                            QV_FEATURE_NEXT_PAGE_READ_AHEAD,
                                            QV_FEATURE_DEMUX_BLOCK_PAIR,
                                            QV_FEATURE_INVERT_BILEVEL_PADDING,
                                            QV_FEATURE_PAGE_MODE_WAIT,
                                            QV_FEATURE_LIST_END};
}

CJuniper::CJuniper() : CJuniper(kJuniperFeatures) {}

// The base constructor has already run InitObject, so the defaults set here, such as the 0x40000
// transfer size, remain.
CJuniper::CJuniper(const Device_Features *list) : CScanner(list) { SetModelDefaults(0); }

// The caller owns the new object.
CScanner *CJuniper::Create() { return new CJuniper(); }

// The size is counted in lines and is zero until wDeMuxDuplex is set after construction.
void CJuniper::GetDeMuxDuplexInformation(BYTE *unitIsLines, DWORD *size) const {
  *unitIsLines = 1;
  *size = wDeMuxDuplex;
}
