#include "NorvexImageRecords.h"

#include <cstdio>
#include <cstring>

#include "NorvexDebug.h"
#include "NorvexGlobals.h"
#include "NorvexThreadLog.h"
#include "toolkit/COMLuma.h"

namespace {

uint8_t scanTypeOf(::source_mode mode) {
  switch (mode) {
    case QV_ADF: return 1;
    case QV_ADF_DUPLEX:
    case QV_MERGE_TWO_SIDES: return 2;
    case QV_ADF_REAR: return 3;
    default: return 0;
  }
}

uint8_t luminance(unsigned r, unsigned g, unsigned b) {
  return uint8_t(kLumaMilli.Trunc(r, g, b));
}

// Computed in 32 bits; a 16-bit field cannot hold more than 65535.
uint16_t capWidth(uint32_t width) { return uint16_t(width > 65535u ? 65535u : width); }

}  // namespace

void InitialNiData(Norvex_Scanner *s, NIDATA *pNidata, Image_Info imageInfo) {
  const char *prefix = ThreadLogPrefix();
  DBG(5, "%s=>InitialNiData()", prefix);
  std::memset(pNidata, 0, sizeof *pNidata);
  std::snprintf(pNidata->Model, sizeof pNidata->Model, "%04X%04X", unsigned(g_nPid) & 0xFFFF,
                unsigned(g_nVid) & 0xFFFF);
  NIINIMAGE &in = pNidata->InImage;
  in.ScanType = scanTypeOf(s->source_mode);
  in.CurPages = uint16_t(s->page + 1);
  switch (imageInfo.BitsPerPixel) {
    case 24: in.ScanMode = 4; in.SamplePerPixel = 3; break;
    case 8: in.ScanMode = 2; in.SamplePerPixel = 1; break;
    case 1: in.ScanMode = 1; in.SamplePerPixel = 1; break;
    default: break;
  }
  in.BitsPerPixel = uint8_t(imageInfo.BitsPerPixel);
  in.XRes = imageInfo.Resolution;
  in.YRes = imageInfo.Resolution;
  in.Pixel = imageInfo.Width;
  in.Line = imageInfo.Height;
  in.BytesPerLine = imageInfo.BytesPerLine;
  const bool feeder = in.ScanType != 0;
  if (g_bNewQvApi) {
    const DEVICEABILITY_VER200 &ab = s->newAbility;
    if (feeder) {
      in.BackgroundColor = s->bFrontScan
                               ? luminance(ab.FrontADFBackground_R, ab.FrontADFBackground_G, ab.FrontADFBackground_B)
                               : luminance(ab.RearADFBackground_R, ab.RearADFBackground_G, ab.RearADFBackground_B);
    }
    const uint32_t maxWidth = feeder ? ab.ADFMaxWidth : ab.FlatbedMaxWidth;
    in.ScanTypeMaxWidth = capWidth(uint32_t(uint64_t(imageInfo.Resolution) * maxWidth / 300u));
  } else {
    const SCANNERABILITYEX &ax = s->ability_ex;
    if (feeder) in.BackgroundColor = (ax.bBackgroundColor == 0 || (ax.bBackgroundColor & 1)) ? 255 : 0;
    const uint32_t maxWidth = feeder ? ax.ADFMaxWidth : ax.FlatbedMaxWidth;
    in.ScanTypeMaxWidth = capWidth(uint32_t(maxWidth) * s->scanParam.wXRes / 300u);
  }
  DBG(5, "%s<=InitialNiData()", prefix);
}

void InitialImageInfo(Norvex_Scanner *s, Image_Info *pImageInfo) {
  const char *prefix = ThreadLogPrefix();
  DBG(5, "%s=>InitialImageInfo()", prefix);
  if (pImageInfo) {
    std::memset(pImageInfo, 0, sizeof *pImageInfo);
    if (g_bNewQvApi) {
      const SCANPARAMETER_VER200 &p = s->newScanParam;
      pImageInfo->Width = p.PixelNum;
      pImageInfo->Height = p.LineNum;
      pImageInfo->BytesPerLine = p.BytesPerLine;
      pImageInfo->BitsPerPixel = p.BitsPerPixel;
      pImageInfo->Resolution = p.XRes;
    } else {
      const SCANPARAMETER &p = s->scanParam;
      pImageInfo->Width = p.dwPixelNum;
      pImageInfo->Height = p.dwLineNum;
      // Rounded up: a floored stride is too short for a bilevel width not a multiple of 8.
      pImageInfo->BytesPerLine = DWORD((uint64_t(p.dwPixelNum) * p.byBitsPerPixel + 7) / 8);
      pImageInfo->BitsPerPixel = p.byBitsPerPixel;
      pImageInfo->Resolution = p.wXRes;
    }
  }
  DBG(5, "%s<=InitialImageInfo()", prefix);
}
