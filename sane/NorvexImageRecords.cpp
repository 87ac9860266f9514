/*
 * Turns the scanner's state and a page description into the records an image library reads, and
 * works out lid levels and blank-page sizes. Both record fillers clear their target first, so a
 * field without a matching case stays 0. Values that depend on the device, such as widths and
 * backgrounds, are asked of the driver that Driver() returns, so one must be selected beforehand.
 */
#include "NorvexImageRecords.h"
#include "LidColour.h"

#include <cstdio>
#include <cstring>

#include "NorvexDebug.h"
#include "NorvexDriver.h"
#include "NorvexGlobals.h"
#include "NorvexThreadLog.h"

namespace {

// InitialNiData takes a nonzero result as a feeder page, so this choice also decides which width
// and background are asked for.
uint8_t scanTypeOf(::source_mode mode) {
  switch (mode) {
    case QV_ADF: return 1;
    case QV_ADF_DUPLEX:
    case QV_MERGE_TWO_SIDES: return 2;
    case QV_ADF_REAR: return 3;
    default: return 0;
  }
}

// Computed in 32 bits; a 16-bit field cannot hold more than 65535.
uint16_t capWidth(uint32_t width) { return uint16_t(width > 65535u ? 65535u : width); }

}  // namespace

void InitialNiData(Norvex_Scanner *s, NIDATA *pNidata, Image_Info imageInfo) {
  const char *prefix = ThreadLogPrefix();
  DBG(5, "%s=>InitialNiData()", prefix);
  std::memset(pNidata, 0, sizeof *pNidata);
  // The mask keeps each id to four digits; a negative int would otherwise print eight and spoil
  // the fixed layout.
  std::snprintf(pNidata->Model, sizeof pNidata->Model, "%04X%04X", unsigned(g_nPid) & 0xFFFF,
                unsigned(g_nVid) & 0xFFFF);
  NIINIMAGE &in = pNidata->InImage;
  in.ScanType = scanTypeOf(s->source_mode);
  in.CurPages = uint16_t(s->page + 1);
  switch (imageInfo.BitsPerPixel) {
    case 24: in.ScanMode = 4; in.SamplePerPixel = 3; break;
    case 8: in.ScanMode = 2; in.SamplePerPixel = 1; break;
    case 1: in.ScanMode = 1; in.SamplePerPixel = 1; break;
    // ScanMode and SamplePerPixel stay 0 for other depths, while BitsPerPixel is still recorded.
    default: break;
  }
  in.BitsPerPixel = uint8_t(imageInfo.BitsPerPixel);
  in.XRes = imageInfo.Resolution;
  in.YRes = imageInfo.Resolution;
  in.Pixel = imageInfo.Width;
  in.Line = imageInfo.Height;
  in.BytesPerLine = imageInfo.BytesPerLine;
  const bool feeder = in.ScanType != 0;
  const NorvexDriver &driver = Driver();
  if (feeder) in.BackgroundColor = uint8_t(driver.FeederBackground(s));
  in.ScanTypeMaxWidth = capWidth(driver.MaxWidthAt(s, feeder, imageInfo.Resolution));
  DBG(5, "%s<=InitialNiData()", prefix);
}

uint8_t LidLevelOf(int bgSetting, int deviceLevel) {
  constexpr int kWhiteLid = 255, kBlackLid = 0;
  // Clamping comes before the comparisons, so the later cast to a byte cannot wrap.
  const int device = deviceLevel < 0 ? 0 : deviceLevel > 255 ? 255 : deviceLevel;
  switch (bgSetting) {
    // A reported 243 is kept, while 28 contradicts the white setting and gives 255.
    case 0: return uint8_t(device >= qvlevels::kWhiteLidFrom ? device : kWhiteLid);
    case 1: return uint8_t(kBlackLid);
    default: return uint8_t(device < qvlevels::kDarkLidBelow ? kBlackLid : device);
  }
}

uint8_t FlatbedLidLevel(const Norvex_Scanner *s) {
  return LidLevelOf(s->page_settings.BgSetting, Driver().FlatbedBackground(s));
}

void InitialImageInfo(Norvex_Scanner *s, Image_Info *pImageInfo) {
  const char *prefix = ThreadLogPrefix();
  DBG(5, "%s=>InitialImageInfo()", prefix);
  if (pImageInfo) {
    std::memset(pImageInfo, 0, sizeof *pImageInfo);
    Driver().JobImageInfo(s, pImageInfo);
  }
  DBG(5, "%s<=InitialImageInfo()", prefix);
}

uint32_t BlankSizeForResolution(uint32_t sizeAt300, unsigned dpi) {
  if (dpi == 0) return sizeAt300;
  // The product is formed in 64 bits and divided last: 3072 at 150 dpi gives 460800 / 300 = 1536.
  // Above 300 dpi the result can exceed 32 bits, so it is capped.
  const uint64_t scaled = uint64_t(sizeAt300) * dpi / kBlankSizeReferenceDpi;
  return scaled > UINT32_MAX ? UINT32_MAX : uint32_t(scaled);
}
