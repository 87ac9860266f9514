/*
 * Turns an application's scan request into the parameters the device is driven with, varied per
 * scanner model. The classes below CModelScanner hand a feature list and a QvModelDerivation up to
 * it, and its InitializeNewScanParameter reads both to choose resolution, mode, JPEG transfer and
 * width. Those steps work on the shared NewScanParameter, so a later step sees the mode an earlier
 * one wrote. What the chosen resolution and rounded width leave to undo goes into blRescale,
 * dwCutLeft and dwCutRight. Two models also reshape their gamma table through MakeSpecialGamma,
 * and the table at the end pairs class names with Create functions.
 */
#include "job/ScannerModels.h"

#include <cmath>
#include <cstring>

#include "base/QvDbg.h"

namespace {

// Feature lists, ending with the list end.
const Device_Features kSpruce[] = {QV_FEATURE_RESET_BACKGROUND_LINES, QV_FEATURE_LISTED_9,
                                   QV_FEATURE_CALIBRATE_EACH_SHEET, QV_FEATURE_CONTINUOUS_READ,
                                   QV_FEATURE_BACKGROUND_IO_WIDTH, QV_FEATURE_LISTED_36,
                                   QV_FEATURE_NEXT_PAGE_READ_AHEAD, QV_FEATURE_DEMUX_BLOCK_PAIR,
                                   QV_FEATURE_INVERT_BILEVEL_PADDING, QV_FEATURE_PAGE_MODE_WAIT,
                                   QV_FEATURE_CANCEL_AT_ONCE, QV_FEATURE_LISTED_62, QV_FEATURE_LIST_END};
// Equals kSpruce without QV_FEATURE_INVERT_BILEVEL_PADDING and QV_FEATURE_LISTED_62. The list end
// has to stay last, because the array is passed on as a bare pointer with no length.
const Device_Features kRowan[] = {QV_FEATURE_RESET_BACKGROUND_LINES, QV_FEATURE_LISTED_9,
                                  QV_FEATURE_CALIBRATE_EACH_SHEET, QV_FEATURE_CONTINUOUS_READ,
                                  QV_FEATURE_BACKGROUND_IO_WIDTH, QV_FEATURE_LISTED_36, QV_FEATURE_NEXT_PAGE_READ_AHEAD,
                                  QV_FEATURE_DEMUX_BLOCK_PAIR, QV_FEATURE_PAGE_MODE_WAIT, QV_FEATURE_CANCEL_AT_ONCE,
                                  QV_FEATURE_LIST_END};
// Relative to kSpruce this adds QV_FEATURE_COLOR_DROP and leaves out QV_FEATURE_CANCEL_AT_ONCE and
// QV_FEATURE_LISTED_62.
const Device_Features kColorDrop[] = {QV_FEATURE_RESET_BACKGROUND_LINES, QV_FEATURE_LISTED_9,
                                      QV_FEATURE_CALIBRATE_EACH_SHEET, QV_FEATURE_CONTINUOUS_READ,
                                      QV_FEATURE_BACKGROUND_IO_WIDTH, QV_FEATURE_COLOR_DROP, QV_FEATURE_LISTED_36,
                                      QV_FEATURE_NEXT_PAGE_READ_AHEAD, QV_FEATURE_DEMUX_BLOCK_PAIR,
                                      QV_FEATURE_INVERT_BILEVEL_PADDING, QV_FEATURE_PAGE_MODE_WAIT,
                                      QV_FEATURE_LIST_END};
const Device_Features kMaple[] = {QV_FEATURE_RESET_BACKGROUND_LINES, QV_FEATURE_CALIBRATE_EACH_SHEET,
                                  QV_FEATURE_CONTINUOUS_READ, QV_FEATURE_BACKGROUND_IO_WIDTH, QV_FEATURE_LISTED_36,
                                  QV_FEATURE_NEXT_PAGE_READ_AHEAD, QV_FEATURE_DEMUX_BLOCK_PAIR,
                                  QV_FEATURE_INVERT_BILEVEL_PADDING, QV_FEATURE_PAGE_MODE_WAIT,
                                  QV_FEATURE_ONE_STACK_PER_JOB, QV_FEATURE_LIST_END};
// Ten classes share this list, so an edit here reaches all of them. QV_FEATURE_HIDE_JPEG is what
// lets the derivation move colour and gray pages to JPEG modes; QV_FEATURE_FIXED_PIXEL_BOUND makes
// it recompute a width that is off the boundary even when nothing was substituted.
const Device_Features kOak[] = {QV_FEATURE_RESET_BACKGROUND_LINES, QV_FEATURE_LISTED_9, QV_FEATURE_CALIBRATE_EACH_SHEET,
                                QV_FEATURE_CONTINUOUS_READ, QV_FEATURE_CONTINUOUS_SET_WINDOW,
                                QV_FEATURE_BACKGROUND_IO_WIDTH, QV_FEATURE_CAL_THREE_CHANNEL_BY_FLAG,
                                QV_FEATURE_FIXED_PIXEL_BOUND, QV_FEATURE_READ_NVM_AT_START, QV_FEATURE_PAGE_MODE_WAIT,
                                QV_FEATURE_CANCEL_AT_ONCE, QV_FEATURE_JPEG_FIXED_LENGTH, QV_FEATURE_HIDE_JPEG,
                                QV_FEATURE_MIN_RES_75, QV_FEATURE_LIST_END};
// kOak without QV_FEATURE_HIDE_JPEG: the derivation then keeps modes 4 and 2 as they are, even if
// the inquiry reports JPEG.
const Device_Features kAlder[] = {QV_FEATURE_RESET_BACKGROUND_LINES, QV_FEATURE_LISTED_9,
                                  QV_FEATURE_CALIBRATE_EACH_SHEET, QV_FEATURE_CONTINUOUS_READ,
                                  QV_FEATURE_CONTINUOUS_SET_WINDOW, QV_FEATURE_BACKGROUND_IO_WIDTH,
                                  QV_FEATURE_CAL_THREE_CHANNEL_BY_FLAG, QV_FEATURE_FIXED_PIXEL_BOUND,
                                  QV_FEATURE_READ_NVM_AT_START, QV_FEATURE_PAGE_MODE_WAIT, QV_FEATURE_CANCEL_AT_ONCE,
                                  QV_FEATURE_JPEG_FIXED_LENGTH, QV_FEATURE_MIN_RES_75, QV_FEATURE_LIST_END};
// QV_FEATURE_DRIVER_ERROR_DIFFUSION makes the derivation replace scan mode 5 by 8-bit mode 2. Mode
// 1 is left alone, as the halftone feature is not listed.
const Device_Features kIlex[] = {QV_FEATURE_RESET_BACKGROUND_LINES, QV_FEATURE_LISTED_9,
                                 QV_FEATURE_CALIBRATE_EACH_SHEET, QV_FEATURE_CONTINUOUS_READ,
                                 QV_FEATURE_CONTINUOUS_SET_WINDOW, QV_FEATURE_BACKGROUND_IO_WIDTH,
                                 QV_FEATURE_CAL_THREE_CHANNEL_BY_FLAG, QV_FEATURE_FIXED_PIXEL_BOUND,
                                 QV_FEATURE_READ_NVM_AT_START, QV_FEATURE_DRIVER_ERROR_DIFFUSION,
                                 QV_FEATURE_PAGE_MODE_WAIT, QV_FEATURE_CANCEL_AT_ONCE, QV_FEATURE_IRUV_WINDOW_BITS,
                                 QV_FEATURE_MIN_RES_75, QV_FEATURE_LIST_END};
// kOak plus QV_FEATURE_DRIVER_HALFTONE, which replaces scan mode 1 by 8-bit mode 2, and
// QV_FEATURE_INVERT_BILEVEL_PADDING.
const Device_Features kHazel[] = {QV_FEATURE_RESET_BACKGROUND_LINES, QV_FEATURE_LISTED_9,
                                  QV_FEATURE_CALIBRATE_EACH_SHEET, QV_FEATURE_CONTINUOUS_READ,
                                  QV_FEATURE_CONTINUOUS_SET_WINDOW, QV_FEATURE_BACKGROUND_IO_WIDTH,
                                  QV_FEATURE_CAL_THREE_CHANNEL_BY_FLAG, QV_FEATURE_FIXED_PIXEL_BOUND,
                                  QV_FEATURE_READ_NVM_AT_START, QV_FEATURE_DRIVER_HALFTONE,
                                  QV_FEATURE_INVERT_BILEVEL_PADDING, QV_FEATURE_PAGE_MODE_WAIT,
                                  QV_FEATURE_CANCEL_AT_ONCE, QV_FEATURE_JPEG_FIXED_LENGTH, QV_FEATURE_HIDE_JPEG,
                                  QV_FEATURE_MIN_RES_75, QV_FEATURE_LIST_END};
const Device_Features kTeak[] = {QV_FEATURE_RESET_BACKGROUND_LINES, QV_FEATURE_LISTED_9,
                                 QV_FEATURE_CALIBRATE_EACH_SHEET, QV_FEATURE_CONTINUOUS_READ,
                                 QV_FEATURE_CONTINUOUS_SET_WINDOW, QV_FEATURE_BACKGROUND_IO_WIDTH,
                                 QV_FEATURE_CAL_THREE_CHANNEL_BY_FLAG, QV_FEATURE_FIXED_PIXEL_BOUND,
                                 QV_FEATURE_READ_NVM_AT_START, QV_FEATURE_DRIVER_HALFTONE, QV_FEATURE_PAGE_MODE_WAIT,
                                 QV_FEATURE_CANCEL_AT_ONCE, QV_FEATURE_JPEG_FIXED_LENGTH, QV_FEATURE_HIDE_JPEG,
                                 QV_FEATURE_MIN_RES_75, QV_FEATURE_LIST_END};
// No QV_FEATURE_FIXED_PIXEL_BOUND here, so a page at a native resolution keeps its pixel count;
// the width is recomputed only after a resolution substitution.
const Device_Features kCedar[] = {QV_FEATURE_RESET_BACKGROUND_LINES, QV_FEATURE_LISTED_9,
                                  QV_FEATURE_CALIBRATE_EACH_SHEET, QV_FEATURE_CONTINUOUS_READ,
                                  QV_FEATURE_BACKGROUND_IO_WIDTH, QV_FEATURE_LISTED_36, QV_FEATURE_NEXT_PAGE_READ_AHEAD,
                                  QV_FEATURE_DEMUX_BLOCK_PAIR, QV_FEATURE_INVERT_BILEVEL_PADDING,
                                  QV_FEATURE_PAGE_MODE_WAIT, QV_FEATURE_CANCEL_AT_ONCE, QV_FEATURE_MIN_RES_75,
                                  QV_FEATURE_JPEG_HEADER_FOR_DECODE, QV_FEATURE_LIST_END};

// Both values end in mode 4 once the top byte is masked off, so the pixel boundary lookup treats
// them alike.
constexpr DWORD kJpegColour = 0x4000004, kJpegColourLarch = 0x5000004;

// Covers the plain case only: width rounded up, JPEG allowed, no infrared/ultraviolet. Classes
// that deviate spell out their own QvModelDerivation.
QvModelDerivation Map(int map, DWORD jpeg = kJpegColour) {
  return QvModelDerivation{
      .nResolutionMap = map, .dwJpegColourMode = jpeg, .blIRUV = false, .blNoJpeg = false, .eWidth = QvWidthRule::Up};
}
const QvModelDerivation kIRUVMap7{
    .nResolutionMap = 7, .dwJpegColourMode = kJpegColour, .blIRUV = true, .blNoJpeg = true, .eWidth = QvWidthRule::Up};

// A resolution map: the IO X and Y resolution for the AP one; false when the
// AP resolution is one the model scans natively.
bool MapResolution(int map, DWORD ap, WORD *x, WORD *y) {
  // Returning true lets each map be a single conditional expression. On a false return x and y
  // stay unwritten, so the caller may read them only after true.
  auto set = [&](DWORD xr, DWORD yr) {
    *x = WORD(xr);
    *y = WORD(yr);
    return true;
  };
  // Each map first lets its native resolutions through, then tests rising thresholds, so the order
  // of the comparisons matters. A request above the highest entry falls to that entry: 700 under
  // map 1 becomes 600 by 600.
  switch (map) {
  case 1:
    if (ap == 200 || ap == 300 || ap == 600) return false;
    return ap < 200 ? set(200, 200) : ap < 300 ? set(300, 300) : set(600, 600);
  case 2:
    if (ap == 300 || ap == 600 || ap == 1200) return false;
    // X and Y may differ: 200 or less is scanned at 300 by 200, while 250 gives 300 by 300 and 700
    // gives 1200 by 1200.
    return ap <= 200 ? set(300, 200) : ap < 300 ? set(300, 300) : ap < 600 ? set(600, 600) : set(1200, 1200);
  case 3:
    if (ap == 200 || ap == 600 || ap == 1200) return false;
    return ap <= 300 ? set(300, 200) : ap < 600 ? set(600, 600) : set(1200, 1200);
  case 4:
    if (ap == 300 || ap == 600 || ap == 1200) return false;
    return ap < 300 ? set(300, 300) : ap < 600 ? set(600, 600) : set(1200, 1200);
  case 5:
    if (ap == 300 || ap == 600) return false;
    return ap <= 200 ? set(200, 200) : ap < 300 ? set(300, 300) : set(600, 600);
  case 6:
    if (ap == 200 || ap == 600) return false;
    // The one map that answers 300 with a lower resolution in both directions, 200 by 200; 400
    // goes up to 600 by 600.
    return ap <= 300 ? set(200, 200) : set(600, 600);
  case 7:
    if (ap == 300 || ap == 600) return false;
    return ap < 300 ? set(300, 300) : set(600, 600);
  default: return false;
  }
}

// The debug settings switch that keeps the device's raw (non-JPEG) transfer.
bool ScanRealRaw() { return QvDbgSwitch("LLDScanRealRaw"); }

}  // namespace

// ---- levels table

void MakeSpecialGamma(const BYTE *src, BYTE *dst, float gamma, int brightness, int low, int high, int c) {
  // s counts the levels at the dark end that become 0, h those at the bright end that become 255.
  // With low 0, high 220 and c 0: d is 255, s is 0 and h is 35, so levels from 220 up turn white
  // and level 110 becomes 110 * 255 / 220 = 127.
  const int d = 255 - 2 * low;
  const int s = low + c * d / 255;
  const int h = low + (255 - high) * d / 255;
  // Written as a negated comparison so that a NaN is replaced as well as zero and negative values,
  // before gamma is used as a divisor.
  if (!(gamma > 0)) gamma = 1;
  BYTE t[256];
  for (int i = 0; i < 256; ++i) {
    // The middle range is empty unless 255 - s - h > 0: no division by zero.
    int v = i < s ? 0 : i >= 255 - h ? 255 : (i - s) * 255 / (255 - s - h);
    // Brightness is added after the stretch, so it also lifts levels the shadow cut set to 0; the
    // clamp keeps the result a valid index into src.
    v += brightness;
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    t[i] = BYTE(int(powf(float(v) / 255.0f, 1.0f / gamma) * 255.0f + 0.5f));
  }
  // t picks arbitrary positions of src, so dst must not overlap it: an in-place call would read
  // entries already replaced. Both arrays need 256 entries.
  for (int j = 0; j < 256; ++j) dst[j] = src[t[j]];
}

// ---- derivation of the model classes

CModelScanner::CModelScanner(const Device_Features *list, const QvModelDerivation &d, DWORD duplexMode)
    : CScanner(list), derivation(d) {
  SetModelDefaults(duplexMode);
}

void CModelScanner::GetDeMuxDuplexInformation(BYTE *unitIsLines, DWORD *size) const {
  *unitIsLines = 1;
  *size = wDeMuxDuplex;
}

// The order is resolution, driver halftoning, infrared/ultraviolet, JPEG, then width. Mode 1 on a
// model with QV_FEATURE_DRIVER_HALFTONE becomes mode 2 first, and can then become 0x6000002 if the
// inquiry has the gray JPEG bit. The width comes last because its boundary depends on the final
// mode and depth.
void CModelScanner::InitializeNewScanParameter() {
  BeginDerivation();
  ResetBackgroundLines();
  SCANPARAMETER_VER200 &io = NewScanParameter.Ver200;
  const SCANPARAMETER_VER200 &ap = APScanParameter.Ver200;

  blRescale = 0;
  // Any substitution forces the width to be recomputed below, as the old pixel count belongs to
  // the old resolution or mode.
  bool substituted = false;
  WORD x, y;
  if (MapResolution(derivation.nResolutionMap, ap.XRes, &x, &y)) {
    io.XRes = x;
    io.YRes = y;
    // Set even when the mapped figures equal the request: 200 under map 5 yields 200 by 200 and
    // still counts as rescaled.
    blRescale = 1;
    substituted = true;
  }

  if ((io.ScanMode == 1 && GetFeature(QV_FEATURE_DRIVER_HALFTONE)) ||
      (io.ScanMode == 5 && GetFeature(QV_FEATURE_DRIVER_ERROR_DIFFUSION))) {
    io.ScanMode = 2;
    io.BitsPerPixel = 8;
    io.DitherIndex = 0;
    substituted = true;
  }
  if (derivation.blIRUV) {
    if (io.ScanMode == 6 || io.ScanMode == 0x8000002) {
      io.ScanMode = 0x8000004;
      io.BitsPerPixel = 24;
      substituted = true;
    } else if (io.ScanMode == 0x8000007 || io.ScanMode == 0x9000006 || io.ScanMode == 0xA000002) {
      io.ScanMode = 0xA000004;
      io.BitsPerPixel = 24;
      substituted = true;
    }
  }

  // Four conditions must agree before JPEG is used: the derivation permits it, the feature is
  // listed, the debug switch is off, and the inquiry bit for colour or gray is set.
  if (!derivation.blNoJpeg && GetFeature(QV_FEATURE_HIDE_JPEG) && !ScanRealRaw()) {
    if (io.ScanMode == 4 && InquiryBit(kInqJpegColour)) {
      io.ScanMode = derivation.dwJpegColourMode;
      io.BitsPerPixel = 24;
      io.Compression = 0x0084;
      substituted = true;
    } else if (io.ScanMode == 2 && InquiryBit(kInqJpegGray)) {
      io.ScanMode = 0x6000002;
      io.BitsPerPixel = 8;
      io.Compression = 0x0084;
      substituted = true;
    }
  }

  // The mask drops the top byte, so 0x6000002 is looked up as mode 2. Infrared/ultraviolet models
  // take the boundary from the requested mode, not from the 24-bit mode substituted above.
  const DWORD b = derivation.blIRUV ? PixelBoundaryOf(ap.ScanMode & 0xFFFFFF, ap.BitsPerPixel)
                                    : PixelBoundaryOf(io.ScanMode & 0xFFFFFF, io.BitsPerPixel);
  if ((GetFeature(QV_FEATURE_FIXED_PIXEL_BOUND) && io.PixelNum % b) || substituted) {
    // Width is in 1/300 inch, so 1000 at 200 dpi gives 200000 / 300 = 666 pixels. The 64-bit
    // product avoids overflow for large widths.
    const uint64_t exact = uint64_t(io.XRes) * io.Width / 300;
    // BirchSide rounds up like Up. With a boundary of 8, 1001 becomes 1008, or 1000 under Down.
    const uint64_t f = derivation.eWidth == QvWidthRule::Down ? exact / b * b : (exact + b - 1) / b * b;
    const uint64_t old = io.PixelNum;
    if (derivation.eWidth == QvWidthRule::BirchSide) {
      // ADF scans get the extra pixels on the left, flatbed scans on the right.
      DWORD &side = io.ScanMethod != 0 ? dwCutLeft : dwCutRight;
      // After a resolution change the surplus is measured against the exact width, since the old
      // pixel count is at another resolution. 1001 rounded to 1008 adds 7.
      if (blRescale) side += DWORD(f - exact);
      else if (f < old) blRescale = 1;
      else side += DWORD(f - old);
    } else if (!blRescale) {
      // Testing f < old first also keeps the unsigned subtraction from wrapping. A page already
      // marked for rescaling gets no cut on this path.
      if (f < old) blRescale = 1;
      else dwCutRight += DWORD(f - old);
    }
    io.PixelNum = DWORD(f);
    io.BytesPerLine = DWORD(f * io.BitsPerPixel / 8);
    // 0xFFFFFFFF marks an unknown page length; scaling it would turn the marker into an ordinary,
    // wrong line count.
    if (dwOriginalLength != 0xFFFFFFFFu) dwLineCount = DWORD(uint64_t(io.YRes) * dwOriginalLength / 300);
  }
  FinishDerivation();
}

// CIlex and CPine plan their own chains for the infrared/ultraviolet channel.
void CModelScanner::InitializeImageVariables(void *item) {
  if (derivation.blIRUV) PlanIRUVSides(item);
  else PlanSides(item);
}

void CModelScanner::InitializeBackgroundVariables(void *item) {
  if (derivation.blIRUV) PlanIRUVBackground(item);
  else PlanBackground(item);
}

// ---- the classes

#define QV_JUNIPER_CHILD(Name, List)                         \
  Name::Name() : CJuniper(List) {}                           \
  Name::Name(const Device_Features *list) : CJuniper(list) {} \
  CScanner *Name::Create() { return new Name(); }

QV_JUNIPER_CHILD(CSpruce, kSpruce)
QV_JUNIPER_CHILD(CRowan, kRowan)
QV_JUNIPER_CHILD(CMaple_OneStackOfPaperPerJob, kMaple)

CJuniper_HalvernColorDrop::CJuniper_HalvernColorDrop() : CJuniper(kColorDrop) {}
CScanner *CJuniper_HalvernColorDrop::Create() { return new CJuniper_HalvernColorDrop(); }

// Rewrites one byte of each of 256 entries in place. Filter 1, colour modes and sizes other than
// 256 or 512 leave the table untouched.
void CJuniper_HalvernColorDrop::AdjustSendingGammaTable(BYTE *table, BYTE, DWORD size,
                                                        const SCANPARAMETER_UNION *io) {
  const DWORD filter = io->Ver200.ColorFilter;
  const DWORD mode = io->Ver200.ScanMode;
  if (filter < 1 || filter > 3 || (size != 256 && size != 512)) return;
  const bool bilevel = mode == 0 || mode == 1 || mode == 3 || mode == 5;
  const bool gray = mode == 2 || mode == 0x6000002;
  if ((!bilevel && !gray) || filter == 1) return;
  // 1 for a 256-byte table, 2 for a 512-byte one, where the first byte of each pair is reshaped
  // and the second kept.
  const DWORD step = size / 256;
  BYTE src[256], dst[256];
  for (int i = 0; i < 256; ++i) src[i] = table[i * step];
  // The dropped colour is lifted to white: levels above the highlight cut are
  // white, a bilevel page is brightened besides. Levels are 8-bit.
  constexpr float kLinearGamma = 1.0f;    // no gamma curve
  constexpr int kBilevelBrightness = 30;  // levels added on a bilevel page
  constexpr int kGrayBrightness = 0;      // none on a gray page
  constexpr int kBlackFromZero = 0;       // low and shadow point: black stays at level 0
  // Highlight points, 8-bit levels: for filter 2, else for filter 3.
  const int bilevelHigh = filter == 2 ? 160 : 168;
  const int grayHigh = filter == 2 ? 220 : 232;
  if (bilevel)
    MakeSpecialGamma(src, dst, kLinearGamma, kBilevelBrightness, kBlackFromZero, bilevelHigh, kBlackFromZero);
  else MakeSpecialGamma(src, dst, kLinearGamma, kGrayBrightness, kBlackFromZero, grayHigh, kBlackFromZero);
  for (int i = 0; i < 256; ++i) table[i * step] = dst[i];
}

COak::COak() : COak(kOak, Map(1)) {}
// The 7 is the duplex mode that this constructor gives every class built on COak.
COak::COak(const Device_Features *list, const QvModelDerivation &d) : CModelScanner(list, d, 7) {}
CScanner *COak::Create() { return new COak(); }

// The two-argument constructor passes list and derivation on unchanged, so the most derived class
// decides. That is why CLarch_DPI200with300X300 uses map 4 although its base defaults to map 2.
#define QV_OAK_CHILD(Name, Base, List, Derivation)                                      \
  Name::Name() : Base(List, Derivation) {}                                              \
  Name::Name(const Device_Features *list, const QvModelDerivation &d) : Base(list, d) {} \
  CScanner *Name::Create() { return new Name(); }

QV_OAK_CHILD(COak_DPI200with300X200, COak, kOak, Map(2))
QV_OAK_CHILD(CAlder, COak_DPI200with300X200, kAlder, Map(2))
QV_OAK_CHILD(CLarch, COak_DPI200with300X200, kOak, Map(2, kJpegColourLarch))
QV_OAK_CHILD(CLarch_DPI200with300X300, COak_DPI200with300X200, kOak, Map(4, kJpegColourLarch))
QV_OAK_CHILD(COak_DPI300with300X200, COak, kOak, Map(3))
QV_OAK_CHILD(CIlex, COak, kIlex, kIRUVMap7)
QV_OAK_CHILD(CHazel, COak, kHazel, Map(5))
QV_OAK_CHILD(CPine, COak, kIlex, kIRUVMap7)

#define QV_MODEL_CHILD(Name, List, Derivation)                                                   \
  Name::Name() : CModelScanner(List, Derivation, 7) {}                                           \
  Name::Name(const Device_Features *list, const QvModelDerivation &d) : CModelScanner(list, d, 7) {} \
  CScanner *Name::Create() { return new Name(); }

QV_MODEL_CHILD(CWillow, kOak, Map(1))
QV_MODEL_CHILD(CYew, kOak, Map(1))
QV_MODEL_CHILD(CYew_DPI300with200X200, kOak, Map(6))
QV_MODEL_CHILD(CPoplar, kOak, Map(4))

CBirch::CBirch()
    : CPoplar(kOak, QvModelDerivation{.nResolutionMap = 2,
                                      .dwJpegColourMode = kJpegColour,
                                      .blIRUV = false,
                                      .blNoJpeg = false,
                                      .eWidth = QvWidthRule::BirchSide}) {}
CBirch::CBirch(const Device_Features *list, const QvModelDerivation &d) : CPoplar(list, d) {}
CScanner *CBirch::Create() { return new CBirch(); }

CTeak::CTeak() : COak(kTeak, Map(1)) {}
CScanner *CTeak::Create() { return new CTeak(); }

void CTeak::AdjustSendingGammaTable(BYTE *table, BYTE, DWORD size, const SCANPARAMETER_UNION *io) {
  // 256 entries of two bytes; the second byte of each is reshaped.
  if (io->Ver200.ScanMode != 2 || size < 512) return;
  // Indexed directly by the filter number; entry 0 only fills the gap. Filter 2 cuts at 71 and
  // adds 21, so level 35 becomes 35 * 255 / 71 + 21 = 146.
  static const int kHigh[4] = {0, 105, 71, 75}, kBright[4] = {0, 31, 21, 15};
  const DWORD filter = io->Ver200.ColorFilter;
  if (filter < 1 || filter > 3) return;
  BYTE src[256], dst[256];
  for (int i = 0; i < 256; ++i) src[i] = table[2 * i + 1];
  MakeSpecialGamma(src, dst, 1, kBright[filter], 0, kHigh[filter], 0);
  for (int i = 0; i < 256; ++i) table[2 * i + 1] = dst[i];
}

CCedar::CCedar()
    : CCedar(kCedar, QvModelDerivation{.nResolutionMap = 7,
                                       .dwJpegColourMode = kJpegColour,
                                       .blIRUV = false,
                                       .blNoJpeg = true,
                                       .eWidth = QvWidthRule::Down}) {}
// Duplex mode 0 here, against 7 for the COak family.
CCedar::CCedar(const Device_Features *list, const QvModelDerivation &d) : CModelScanner(list, d, 0) {}
CScanner *CCedar::Create() { return new CCedar(); }

// Differs from the CCedar default only in rounding the width up instead of down.
CSumac::CSumac()
    : CCedar(kCedar, QvModelDerivation{.nResolutionMap = 7,
                                       .dwJpegColourMode = kJpegColour,
                                       .blIRUV = false,
                                       .blNoJpeg = true,
                                       .eWidth = QvWidthRule::Up}) {}
CScanner *CSumac::Create() { return new CSumac(); }

// Edits the caller's buffer before storing it, so the buffer must be writable and reach both JPEG
// bytes.
bool CSumac::SetInquiryData(BYTE *inquiry) {
  if (!inquiry) return false;
  inquiry[kInqJpegGray.byte] &= BYTE(~kInqJpegGray.Mask());
  inquiry[kInqJpegColour.byte] &= BYTE(~kInqJpegColour.Mask());
  return CScanner::SetInquiryData(inquiry, nullptr);
}

#define QV_CLASS_ENTRY(Name) {#Name, Name::Create}
// A class missing its own Create would still compile here, picking up the inherited one and
// building its base under the wrong name.
const QvModelClass kQvModelClasses[] = {
    QV_CLASS_ENTRY(CJuniper), QV_CLASS_ENTRY(CSpruce), QV_CLASS_ENTRY(CRowan),
    QV_CLASS_ENTRY(CJuniper_HalvernColorDrop), QV_CLASS_ENTRY(CMaple_OneStackOfPaperPerJob),
    QV_CLASS_ENTRY(COak), QV_CLASS_ENTRY(COak_DPI200with300X200), QV_CLASS_ENTRY(CAlder),
    QV_CLASS_ENTRY(CLarch), QV_CLASS_ENTRY(CLarch_DPI200with300X300), QV_CLASS_ENTRY(COak_DPI300with300X200),
    QV_CLASS_ENTRY(CIlex), QV_CLASS_ENTRY(CHazel), QV_CLASS_ENTRY(CPine), QV_CLASS_ENTRY(CTeak),
    QV_CLASS_ENTRY(CWillow), QV_CLASS_ENTRY(CYew), QV_CLASS_ENTRY(CYew_DPI300with200X200),
    QV_CLASS_ENTRY(CPoplar), QV_CLASS_ENTRY(CBirch), QV_CLASS_ENTRY(CCedar), QV_CLASS_ENTRY(CSumac),
};
// The header declares the array without a bound, so other sources cannot apply sizeof and need
// this count.
const size_t kQvModelClassCount = sizeof(kQvModelClasses) / sizeof(kQvModelClasses[0]);
// Adding a class means raising this number and adding a row to the ClassTable test, which compares
// its own row count.
static_assert(sizeof(kQvModelClasses) / sizeof(kQvModelClasses[0]) == 22, "22 model classes");

#undef QV_JUNIPER_CHILD
#undef QV_OAK_CHILD
#undef QV_MODEL_CHILD
#undef QV_CLASS_ENTRY
