// The job start: the actual source, the device's scan record, the gamma block, the job
// in the driver, the page set-up with its buffers and the device's own image processing.
#include <errno.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HugePages.h"
#include "NorvexConvert.h"
#include "NorvexDebug.h"
#include "NorvexDriver.h"
#include "NorvexEntry.h"
#include "NorvexFrameFormat.h"
#include "NorvexGlobals.h"
#include "NorvexImageOps.h"
#include "NorvexJobLog.h"
#include "NorvexLibraryStep.h"
#include "NorvexOptionTable.h"
#include "NorvexPageChain.h"
#include "NorvexScanJob.h"
#include "NorvexStatus.h"
#include "NorvexTone.h"

namespace norvexscan {
namespace {

// Builds four tables of 256 bytes: from the gray vector alone, then from gray together with the
// red, green and blue vectors. Brightness and contrast go from percent to a scale of 127, cut
// toward zero: 50 becomes 63 (from 63.5), -100 becomes -127. The computed tables end up in
// GammaTable_bak, while the caller's block leaves here as a straight line.
void BuildGammaBlock(Norvex_Scanner *s, unsigned char block[1024]) {
  const int b = int(SANE_UNFIX(s->val[OPT_BRIGHTNESS].w) * 127 / 100);
  const int c = int(SANE_UNFIX(s->val[OPT_CONTRAST].w) * 127 / 100);
  int useDefault = 1;
  if (s->c_mode != QV_THRESHOLDED) useDefault = g_bAPSetGamma ? 0 : (g_bAPSetRGBGamma ? 0 : 1);
  DBG(3, "g_bAPSetGamma = %d, g_bAPSetRGBGamma = %d", g_bAPSetGamma, g_bAPSetRGBGamma);
  memset(block, 0, 1024);
  memset(s->GammaTable_bak, 0, sizeof s->GammaTable_bak);
  const SANE_Word *gray = s->val[OPT_GAMMA_VECTOR].wa;
  BuildAPIGammaTable(block, useDefault, gray, gray, b, c);
  BuildAPIGammaTable(block + 256, useDefault, gray, s->val[OPT_GAMMA_VECTOR_R].wa, b, c);
  BuildAPIGammaTable(block + 512, useDefault, gray, s->val[OPT_GAMMA_VECTOR_G].wa, b, c);
  BuildAPIGammaTable(block + 768, useDefault, gray, s->val[OPT_GAMMA_VECTOR_B].wa, b, c);
  // The copy has to be taken before the loop below fills block with 0 to 255, or the computed
  // tables would be gone.
  memcpy(s->GammaTable_bak, block, 1024);
  g_bSetGamma10 = 1;
  DBG(3, "g_bSetGamma10 = %d", g_bSetGamma10);
  // The device always works linearly; the backend applies the tables to each frame.
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 256; ++i) block[t * 256 + i] = (unsigned char)i;
}

// Turns the chosen source into one the scan record can name. A two-side merge scans as duplex.
// Automatic asks the feeder for paper and takes the flatbed without any; with paper it is duplex
// when the device supports it and the option asks for it, otherwise the front side. Another value
// from QV_AUTOMATIC up falls back to the flatbed.
source_mode actualSource(Norvex_Scanner *s) {
  source_mode m = match_source_mode(s->hw, s->val[OPT_SOURCE].s);
  if (m == QV_MERGE_TWO_SIDES) m = QV_ADF_DUPLEX;
  if (m == QV_AUTOMATIC) {
    const bool paper = Driver().FeederHasPaper();
    m = !paper ? QV_NORMAL
        : (g_bSupportDuplex && ValueIs(s, OPT_AUTO_SCAN_SOURCE_SETTING, "ADF Duplex")) ? QV_ADF_DUPLEX
                                                                                       : QV_ADF;
  }
  if (m >= QV_AUTOMATIC) m = QV_NORMAL;
  DBG(3, "<=GetActualSourceMode(), mode = %d", int(m));
  return m;
}

// Lays out the streams as pairs of bits: the front at 0x01, 0x04 and 0x10 for black and white,
// gray and colour, the rear one bit higher. A gray duplex job with no extra stream gives 0x04 |
// 0x08 = 0x0C, a rear-only colour job 0x20. A mode without a case of its own counts as colour.
unsigned char multistreamBits(Norvex_Scanner *s) {
  const uint8_t list = s->page_settings.MultistreamListMode;
  unsigned char front = 0x10;
  switch (s->c_mode) {
    case QV_THRESHOLDED: front = 0x01; break;
    case QV_GRAYSCALE: front = list == QV_MULTISTREAM_Gray_BW ? 0x05 : 0x04; break;
    case QV_TRUECOLOR:
      front = list == QV_MULTISTREAM_Color_Gray      ? 0x14
              : list == QV_MULTISTREAM_Color_BW      ? 0x11
              : list == QV_MULTISTREAM_Color_Gray_BW ? 0x15
                                                     : 0x10;
      break;
    default: front = 0x10; break;
  }
  unsigned char bits = 0;
  if (s->source_mode != QV_ADF_REAR) bits |= front;
  if (s->source_mode == QV_ADF_REAR || s->source_mode == QV_ADF_DUPLEX) bits |= front << 1;
  return bits;
}

// The device's scan record for the job. INVAL for an empty area.
SANE_Status BuildNewScanParameter(Norvex_Scanner *s, bool scanColour) {
  DBG(3, "=>BuildNewScanParameter()");
  SCANPARAMETER_VER200 p;
  memset(&p, 0, sizeof p);
  // Sizes at BaseRes dots per inch.
  const DEVICEABILITY_VER200 a = Driver().Ability(s);
  // The device scans at 600 at most, whatever was asked; startJob keeps the asked resolution in
  // nRealRes. Descreening scans at one of two steps: 200 becomes 300, and 300 or more becomes 600.
  // The device's minimum is applied first, so it can lift a low request to the higher step.
  int res = ScanResolution(s);
  if (res < a.MinimumRes) res = a.MinimumRes;
  if (s->val[OPT_DESCREEN].w) res = res < 300 ? 300 : 600;
  else if (res > 600) res = 600;
  SANE_Word tlx = s->val[OPT_TL_X].w, tly = s->val[OPT_TL_Y].w, brx = s->val[OPT_BR_X].w, bry = s->val[OPT_BR_Y].w;
  const bool fullArea = !ScanAreaFromOptions(s);
  if (fullArea) {
    tlx = s->hw->x_range.min, brx = s->hw->x_range.max;
    tly = s->hw->y_range.min, bry = s->hw->y_range.max;
  }
  const bool flatbed = s->source_mode == QV_NORMAL;
  const DWORD maxWidth = flatbed ? a.FlatbedMaxWidth : a.ADFMaxWidth;
  const uint32_t base = a.BaseRes ? a.BaseRes : 300;
  if (ValueIs(s, OPT_SOURCE, "Automatic")) {
    // The area was chosen for the larger of flatbed and feeder: cut it to the one used.
    auto units = [&](SANE_Word from, SANE_Word to) {
      // Rounding to 0.001 mm first removes the loss of the fixed-point form. 215.9 mm is stored as
      // 14149222 / 65536 = 215.899994, which at a base of 300 would come to 2549.9999 units
      // instead of 2550.
      return (std::round(SANE_UNFIX(to) * 1000) / 1000 - std::round(SANE_UNFIX(from) * 1000) / 1000) * base / 25.4;
    };
    auto fixedOf = [&](DWORD u) { return SANE_Word(std::trunc(u * 25.4 / base * 65536.0)); };
    const double width = units(tlx, brx), height = units(tly, bry);
    const DWORD wMax = flatbed ? a.FlatbedMaxWidth : a.ADFMaxWidth, hMax = flatbed ? a.FlatbedMaxLength : a.ADFMaxLength;
    const bool otherWider = flatbed ? a.ADFMaxWidth > a.FlatbedMaxWidth : a.FlatbedMaxWidth > a.ADFMaxWidth;
    const bool otherLonger = flatbed ? (a.ADFMaxLength > a.FlatbedMaxLength || s->val[OPT_LONG_PAPER_SCAN].w)
                                     : a.FlatbedMaxLength > a.ADFMaxLength;
    DBG(3, "dwCurrentWidth = %u", unsigned(width));
    DBG(3, "dwCurrentHeight = %u", unsigned(height));
    if (otherWider && width > wMax) tlx = 0, brx = fixedOf(wMax);
    if (otherLonger && height > hMax) tly = 0, bry = fixedOf(hMax);
  }
  const long left = dotsOf(tlx, res), top = dotsOf(tly, res);
  long right = dotsOf(brx, res), bottom = dotsOf(bry, res);
  const uint64_t widthBase = right > left ? uint64_t(right - left) * base / res : 0;  // before the overscan
  // Overscan: a cropped feeder page (or a merge) is scanned past its edges.
  double overTop = 0, overBottom = 0, overLeft = 0, overRight = 0;
  if ((s->val[OPT_AUTO_CROP_DESKEW].w && !flatbed && !PreviewScan(s)) || s->page_settings.MergeTwoSides) {
    if (s->bSupportVertOverScan) {
      overTop = SANE_UNFIX(s->hw->overscan_top_range.max);
      overBottom = SANE_UNFIX(s->hw->overscan_bottom_range.max);
      // Each edge is cut to whole lines on its own: 3.2 mm at both ends at 300 dots per inch adds
      // 37 + 37 = 74 lines, not 75. Only the far edge moves, so Top and Left below still come from
      // the chosen area.
      bottom += long(std::trunc(overTop * res / 25.4)) + long(std::trunc(overBottom * res / 25.4));
    }
    if (s->bSupportHorzOverScan) {
      overLeft = SANE_UNFIX(s->hw->overscan_left_range.max);
      overRight = SANE_UNFIX(s->hw->overscan_right_range.max);
      right += long(std::trunc(overLeft * res / 25.4)) + long(std::trunc(overRight * res / 25.4));
    }
  }
  auto tune = [&](double mm) {
    // Sign and magnitude, not two's complement: the low 15 bits hold dots at the optical
    // resolution and the top bit marks a negative length. At 600 dots per inch 25.4 mm gives
    // 0x0258 and -25.4 mm gives 0x8258.
    const WORD v = WORD(std::trunc(std::fabs(mm) / 25.4 * a.OpticalRes)) & 0x7FFF;
    return WORD(mm < 0 ? v | 0x8000 : v);
  };
  const int bound = pixelBoundary(s);
  const long width = right - left;
  p.Version = 200;
  p.Size = sizeof p;
  p.BaseRes = WORD(base);
  p.XRes = p.YRes = WORD(res);
  // Rounded down to a multiple of the pixel boundary: with a boundary of 8, 2551 dots become 2544.
  // A width below one boundary becomes 0 and is refused further down.
  p.PixelNum = width > 0 ? DWORD(width - width % bound) : 0;
  p.LineNum = bottom > top ? DWORD(bottom - top) : 0;
  p.Left = DWORD(std::trunc(std::round(SANE_UNFIX(tlx) * 1000) / 1000 * base / 25.4));
  if (s->bCenterAlignment) {
    DBG(3, "center image turn on");
    // Centres the area as it was before the overscan and replaces the left edge from the options.
    // With a maximum of 2592 and an area of 2400 units Left is 96.
    p.Left = DWORD(std::trunc(std::fabs(double(maxWidth) - double(widthBase)) * 0.5));
  }
  p.Top = DWORD(std::trunc(std::round(SANE_UNFIX(tly) * 1000) / 1000 * base / 25.4));
  p.Width = width > 0 ? DWORD(uint64_t(width) * base / res) : 0;
  p.Length = DWORD(uint64_t(base) * p.LineNum / res);
  DBG(3, "c_mode = %d", int(s->c_mode));
  DBG(3, "scan_color_mode = %d", scanColour ? 2 : 1);
  // Width and Length are tested as well, since the conversion to base units can reach 0 where the
  // dots do not: one line at 600 dots per inch is 0 units at a base of 300. newScanParam is left
  // untouched on this way out.
  if (!p.PixelNum || !p.LineNum || !p.Width || !p.Length) {
    DBG(3, "<=BuildNewScanParameter(), ret = %d", 0);
    return SANE_STATUS_INVAL;
  }
  p.BytesPerLine = scanColour ? 3 * p.PixelNum : p.PixelNum;
  p.ScanMode = scanColour ? 4 : 2;
  p.BitsPerPixel = scanColour ? 24 : 8;
  switch (s->source_mode) {
    case QV_NORMAL: p.ScanMethod = 0; break;
    case QV_ADF: p.ScanMethod = 1; break;
    case QV_TRANSPARENT: p.ScanMethod = 2; break;
    case QV_ADF_DUPLEX: p.ScanMethod = 4; break;
    case QV_ADF_REAR: p.ScanMethod = 5; break;
    default: p.ScanMethod = 0; break;
  }
  p.Highlight = 255;
  p.Threshold = 128;
  const Norvex_PageSettings &adv = s->page_settings;
  // The lowest matching colour wins and ends the loop, as the record holds one filter. Dropouts
  // with AdvanceDrop set are passed over here; deriveJobFacts asks for a colour scan for them
  // instead.
  for (int colour = QV_DROPOUT_RED; colour <= QV_DROPOUT_BLUE && !p.ColorFilter; ++colour)
    if ((adv.Gray.ColorDropOut == colour && !adv.Gray.AdvanceDrop) ||
        (adv.BW.ColorDropOut == colour && !adv.BW.AdvanceDrop))
      p.ColorFilter = BYTE(colour);
  // The limit on mode 2 keeps the shifted size within 32 bits: 4095 << 20 is 4293918720, and 4096
  // would need a 33rd bit. A larger size leaves both cache fields at 0.
  if (!flatbed && adv.CacheMode.Mode == 1) {
    p.CacheMode = 1;
    p.CacheSize = adv.CacheMode.PageNumber;
  } else if (!flatbed && adv.CacheMode.Mode == 2 && adv.CacheMode.MemorySize <= 4095) {
    p.CacheSize = adv.CacheMode.MemorySize << 20;
  }
  if (overTop != 0 || overBottom != 0) p.TuneScanLengthTop = tune(overTop), p.TuneScanLengthBottom = tune(overBottom);
  if (overLeft != 0 || overRight != 0) p.TuneScanLengthLeft = tune(overLeft), p.TuneScanLengthRight = tune(overRight);
  // Length detection: the area's length plus the option's inches (or one more line).
  if (!flatbed && !fullArea && !ValueIs(s, OPT_ADDITIONAL_LENGTH_DETECTION, "Disable")) {
    const double extra = SANE_UNFIX(s->val[OPT_ADDITIONAL_LENGTH_DETECTION_LENGTH].w);
    if (extra == 0) {
      p.DetectFeedLength = p.Length + 1;
    } else {
      // With top 0, bottom 254 mm, a base of 300 and 0.5 extra inches, length is 3000 units and
      // the result (10 + 0.5) * 300 = 3150.
      const double topMm = std::round(SANE_UNFIX(tly) * 1000) / 1000, botMm = std::round(SANE_UNFIX(bry) * 1000) / 1000;
      const double length = std::trunc(botMm * base / 25.4 - topMm * base / 25.4);
      p.DetectFeedLength = DWORD(std::trunc((length / base + extra) * base));
    }
  }
  if (s->val[OPT_EJECT_TO_OPPOSITE].w) p.ExtParam0 |= 0x0001;
  if (LongPaperScan(s)) p.ExtParam0 |= 0x0400;
  if (s->val[OPT_STOP_EJECT_AFTER_SCAN_LENGTH].w) p.ExtParam0 |= 0x8000, p.CtrlMode |= 0x0001;
  // Page mode: the driver feeds the next sheet only when its page is asked for.
  if (s->val[OPT_PREVIEW].w || FeedsOnRequest(s)) p.CtrlMode |= 0x0001;
  if (!fullArea) p.CtrlMode |= 0x0002;
  if (strcmp(s->val[OPT_ULTRASONIC].s, "Enable") == 0) {
    p.UltrasonicSensitivity = s->page_settings.UltrasonicSensitivity;
    p.ExtParam0 |= 0x0008;
    if (s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED].w) {
      const bool ask = adv.StopScanMultifeedMode == QV_STOP_SCAN_AFTER_MULTIFEED_MODE_ASK;
      p.ExtParam0 |= ask ? 0x0010 : 0x0020;
      if (ask && (a.ShowSelectionsLCD & 0x8000)) p.ShowSelectionsLCD |= 0x8000;
    }
  }
  if (ValueIs(s, OPT_ADDITIONAL_LENGTH_DETECTION, "Enable") && p.DetectFeedLength != 0) {
    DBG(3, "enable paper length detection");
    if (s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED].w) {
      const bool ask = adv.StopScanMultifeedMode == QV_STOP_SCAN_AFTER_MULTIFEED_MODE_ASK;
      p.ExtParam0 |= ask ? 0x0010 : 0x0020;
      if (ask) p.ShowSelectionsLCD |= 0x8000;
    }
  }
  s->newScanParam = p;
  DBG(3, "PixelNum = %u, LineNum = %u, XRes = %u, ScanMode = 0x%X, ScanMethod = %u", unsigned(p.PixelNum),
      unsigned(p.LineNum), unsigned(p.XRes), unsigned(p.ScanMode), unsigned(p.ScanMethod));
  DBG(3, "<=BuildNewScanParameter(), ret = %d", 1);
  return SANE_STATUS_GOOD;
}

// Per-job page set-up: buffers, the device's parameters and tables.
SANE_Status SetParameterAndAllocBuffer(Norvex_Scanner *s, const unsigned char gamma[1024]) {
  DBG(3, "=>SetParameterAndAllocBuffer()");
  SCANPARAMETER_VER200 *param = &s->newScanParam;
  norvexlog::JobLogStart(strcmp(s->val[OPT_ULTRASONIC].s, "Enable") == 0 ||
                             strcmp(s->val[OPT_ADDITIONAL_LENGTH_DETECTION].s, "Enable") == 0,
                         s->val[OPT_PATCH_CODE_DETECTION].w != 0);
  const uint64_t bpp = param->BitsPerPixel;
  // When the device scans coarser than was asked, the size is that of the page at the asked
  // resolution. A colour page of 5100 by 6600 dots scanned at 600 for 1200 needs 10200 * 13200 * 3
  // = 403920000 bytes. The factors are widened to 64 bits before they are multiplied.
  uint64_t size;
  if (param->XRes >= s->nRealRes)
    size = uint64_t(param->PixelNum) * bpp / 8 * param->LineNum;
  else
    size = (uint64_t(param->LineNum) * s->nRealRes / param->XRes) * (bpp / 8) *
           (uint64_t(param->PixelNum) * s->nRealRes / param->XRes);
  if (g_bScannerSupportJpegScan) size += 4096;
  if (allocPageBuffer(&s->driver_buffer, size) != SANE_STATUS_GOOD) {
    DBG(1, "AllocDriverBuffer failed!");
    return SANE_STATUS_NO_MEM;
  }
  if (allocPageBuffer(&s->ip_buffer, s->driver_buffer.dwBufferSize) != SANE_STATUS_GOOD) {
    DBG(1, "AllocIPBuffer failed!");
    return SANE_STATUS_NO_MEM;
  }
  g_bMaxNumScanTransferBuffer = (LongPaperScan(s) || s->nRealRes > 600) ? 1 : kMaxScanTransferBuffers;
  // A two-side merge holds a front while its rear arrives.
  if (s->page_settings.MergeTwoSides && g_bMaxNumScanTransferBuffer < 2) g_bMaxNumScanTransferBuffer = 2;
  for (int i = 0; i < g_bMaxNumScanTransferBuffer; ++i) {
    ScanTransferBuffer &b = g_ScanTransferBuffer[i];
    // The block and its size are carried over the clearing of the record, so a buffer from an
    // earlier job is used again and grows only when it is too small.
    unsigned char *old = b.pBuffer;
    const unsigned oldSize = b.dwBufferSize;
    memset(&b, 0, sizeof b);
    b.pBuffer = old;
    b.dwBufferSize = oldSize;
    if (b.dwBufferSize < size) {
      // On failure realloc leaves the old block valid and b still points to it, so it is not lost.
      // When there is no block yet the pointer is null and this is a plain allocation.
      auto *p = static_cast<unsigned char *>(realloc(b.pBuffer, size ? size : 1));
      if (!p) {
        DBG(1, "AllocScanTransferBuffer failed!");
        return SANE_STATUS_NO_MEM;
      }
      qvmem::AdviseHugePages(p, size);
      b.pBuffer = p;
      b.dwBufferSize = unsigned(size);
    }
    b.pData = b.pBuffer;
  }
  // The device's own image processing is asked for anew for each job.
  g_SWImageProcess_Crop = g_SWImageProcess_AutoOrientation = g_SWImageProcess_Rotate = 1;
  const SANE_Status set = Driver().SetUpPage(s, gamma);
  if (set != SANE_STATUS_GOOD) return set;
  s->raw_info.Width = param->PixelNum;
  s->raw_info.Height = param->LineNum;
  s->raw_info.BytesPerLine = param->BytesPerLine;
  s->raw_info.BitsPerPixel = param->BitsPerPixel;
  s->raw_info.Resolution = param->XRes;
  DBG(3, "<=SetParameterAndAllocBuffer(), status = %s", "SANE_STATUS_GOOD");
  return SANE_STATUS_GOOD;
}

// The job's own facts beside its settings from the options (GetAllSetting), once the
// source is known: JPEG transfer, the streams the page yields and flatbed multi-crop.
// true when the scanner sends colour for the page operations.
bool deriveJobFacts(Norvex_Scanner *s) {
  Norvex_PageSettings &job = s->page_settings;
  job.JpegTransferInfo = {};
  job.JpegTransferInfo.Quality = 50;
  g_bScannerSupportJpegScan = Driver().SendsJpeg(s) ? 1 : 0;
  job.JpegTransferInfo.JpegScan = job.JpegTransferInfo.DoJpegDecode = uint8_t(g_bScannerSupportJpegScan);
  job.MultistreamInternal = multistreamBits(s);
  DBG(3, "<=InitMultiStreamInternalMode(), MultistreamInternal = 0x%X", job.MultistreamInternal);
  // 0x30 covers the colour bits of both sides, 0x10 for the front and 0x20 for the rear. The other
  // conditions ask for colour input even when the page itself is to be gray or black and white.
  const bool colour = (job.MultistreamInternal & 0x30) != 0 || job.Gray.AdvanceDrop || job.BW.AdvanceDrop ||
                      job.FrontAutoColorDetection || job.BackAutoColorDetection;
  DBG(3, "<=GetIPColorMode(), mode = %d", colour ? 2 : 1);
  job.FlatbedMultiCrop = s->val[OPT_AUTO_CROP_DESKEW].w && s->val[OPT_FLATBED_MULTICROP].w &&
                                 s->source_mode == QV_NORMAL && !PreviewScan(s)
                             ? 1
                             : 0;
  return colour;
}

}  // namespace

// True for a job off the flatbed with cache mode 0, or with mode 2 and no memory size.
// BuildNewScanParameter then turns on page mode.
bool FeedsOnRequest(const Norvex_Scanner *s) {
  const auto &cache = s->page_settings.CacheMode;
  return s->source_mode != QV_NORMAL && (cache.Mode == 0 || (cache.Mode == 2 && cache.MemorySize == 0));
}

// In duplex the sides are paired and an odd one counts as a full sheet: 5 sides are 3 sheets.
unsigned SheetsOfSides(unsigned sides) { return g_ThreadSettings.duplex ? (sides + 1) / 2 : sides; }

// The steps run in the order they depend on each other: the settings, the source, the facts
// derived from both, the scan record, the driver's job, then the buffers sized from that record.
// The first failure ends the start with its status.
SANE_Status startJob(Norvex_Scanner *s) {
  DBG(2, "== New Scan Job ==");
  // Without its page calls a job would wait for pages that never come.
  if (!Driver().CanScan()) return SANE_STATUS_UNSUPPORTED;
  SANE_Status st = NorvexGetParameters(s, nullptr);
  if (st != SANE_STATUS_GOOD) return st;
  GetAllSetting(s);
  s->source_mode = actualSource(s);
  // A long page keeps no spare beside it (an earlier job's would stay for the whole job).
  if (LongPaperScan(s)) ReleaseSparePage();
  // Centring applies to the feeder only.
  s->bCenterAlignment = s->source_mode != QV_NORMAL && s->val[OPT_CENTER_ALIGNMENT].w ? 1 : 0;
  DBG(3, "Cache Mode = %d", s->page_settings.CacheMode.Mode);
  DBG(3, "ImageCount = %u", s->page_settings.CacheMode.ImageCount);
  // Kept apart from the scan record, whose resolution may be capped at 600;
  // SetParameterAndAllocBuffer needs the uncapped value for its sizes.
  s->nRealRes = WORD(ScanResolution(s));
  DBG(3, "RealRes = [ %d ]", s->nRealRes);
  const bool colour = deriveJobFacts(s);
  st = BuildNewScanParameter(s, colour);
  if (st != SANE_STATUS_GOOD) return st;
  unsigned char gamma[1024];
  BuildGammaBlock(s, gamma);
  st = Driver().StartJob(s);
  if (st != SANE_STATUS_GOOD) return st;
  s->start_scan_job = SANE_TRUE;
  s->page = 0;
  s->first_page_scan = SANE_TRUE;
  s->dwMultiFeedCount = s->dwPatchCodeCount = s->dwBlankPageCount = 0;
  s->job_scan_page = 0;
  s->scan_page_in_thread = 0;
  s->bFrontScan = s->source_mode != QV_ADF_REAR;
  s->bRemainOutputMode = 0;
  s->bIsSplitImage_FirstPart = 1;
  st = SetParameterAndAllocBuffer(s, gamma);
  if (st != SANE_STATUS_GOOD) return st;
  DBG(3, "[ Page %u ]", s->page);
  // Comes last, so that the counters, the scan record and the buffers are ready before the thread
  // starts.
  return startDataThread(s);
}

}  // namespace norvexscan
