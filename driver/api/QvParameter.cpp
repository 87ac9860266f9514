// Scan parameters, hardware image processing and gamma tables as the caller
// sets them, and the image information of the last page.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/QvDbg.h"
#include "api/QvDriver.h"
#include "api/QvExport.h"
#include "device/QvInquiryMap.h"
#include "job/CScanner.h"
#include "job/CheckScanParameter.h"

namespace {

// Two values for the same pair of modes. QVSetParameter rewrites the first to the second before
// anything is logged by field, compared or stored.
constexpr DWORD kUVIR = 0x8000007;
constexpr DWORD kIRUV = 0x9000006;

// Prints the driver's own copy, after QVSetParameter has adjusted the scan mode, so the mode here
// can differ from the raw dump logged before it. The casts give the variadic call the types its
// format expects, whatever the width of the field.
void LogScanParameter(const SCANPARAMETER_VER200 &p) {
  DbgPrintf(1, "AP.ScanParameter.Size    = %i", int(p.Size));
  DbgPrintf(1, "AP.ScanParameter.BaseRes = %i", int(p.BaseRes));
  DbgPrintf(1, "AP.ScanParameter.Left    = %i", int(p.Left));
  DbgPrintf(1, "AP.ScanParameter.Top     = %i", int(p.Top));
  DbgPrintf(1, "AP.ScanParameter.Width   = %i", int(p.Width));
  DbgPrintf(1, "AP.ScanParameter.Length  = %i", int(p.Length));
  DbgPrintf(1, "AP.ScanParameter.XRes    = %i", int(p.XRes));
  DbgPrintf(1, "AP.ScanParameter.YRes    = %i", int(p.YRes));
  DbgPrintf(1, "AP.ScanParameter.PixelNum  = %i", int(p.PixelNum));
  DbgPrintf(1, "AP.ScanParameter.LineNum   = %i", int(p.LineNum));
  DbgPrintf(1, "AP.ScanParameter.BytesPerLine = %i", int(p.BytesPerLine));
  DbgPrintf(1, "AP.ScanParameter.ScanMode     = 0x%08X", unsigned(p.ScanMode));
  DbgPrintf(1, "AP.ScanParameter.ScanMethod   = %i", int(p.ScanMethod));
  DbgPrintf(1, "AP.ScanParameter.Compression  = 0x%04X", unsigned(p.Compression));
  DbgPrintf(1, "AP.ScanParameter.BitsPerPixel = %i", int(p.BitsPerPixel));
  DbgPrintf(1, "AP.ScanParameter.SpeedMode    = %i", int(p.SpeedMode));
  DbgPrintf(1, "AP.ScanParameter.Contrast     = %i", int(p.Contrast));
  DbgPrintf(1, "AP.ScanParameter.Brightness   = %i", int(p.Brightness));
  DbgPrintf(1, "AP.ScanParameter.DitherIndex  = %i", int(p.DitherIndex));
  DbgPrintf(1, "AP.ScanParameter.Highlight    = %i", int(p.Highlight));
  DbgPrintf(1, "AP.ScanParameter.Shadow       = %i", int(p.Shadow));
  DbgPrintf(1, "AP.ScanParameter.ColorFilter  = %i", int(p.ColorFilter));
  DbgPrintf(1, "AP.ScanParameter.Invert       = %i", int(p.Invert));
  DbgPrintf(1, "AP.ScanParameter.CtrlMode     = 0x%04x", unsigned(p.CtrlMode));
  // These three lines go into the log as a legend for the CtrlMode bits printed just above.
  DbgPrintf(1, "\t\t\t// Bit 2 : 0-off , 1-continuous");
  DbgPrintf(1, "\t\t\t// Bit 1 : 0-to EOP , 1-fix");
  DbgPrintf(1, "\t\t\t// Bit 0 : 0-batch , 1-page");
  DbgPrintf(1, "AP.ScanParameter.CacheMode    = %i", int(p.CacheMode));
  DbgPrintf(1, "AP.ScanParameter.CacheSize    = %i", int(p.CacheSize));
  DbgPrintf(1, "AP.ScanParameter.JobPages     = %i", int(p.JobPages));
  DbgPrintf(1, "AP.ScanParameter.DetectFeedLength  = %i", int(p.DetectFeedLength));
  DbgPrintf(1, "AP.ScanParameter.byBackgroundLines = %i", int(p.byBackgroundLines));
  DbgPrintf(1, "AP.ScanParameter.Threshold = %i", int(p.Threshold));
  DbgPrintf(1, "AP.ScanParameter.TuneScanLengthBottom = %i", int(p.TuneScanLengthBottom));
  DbgPrintf(1, "AP.ScanParameter.TuneScanLengthTop = %i", int(p.TuneScanLengthTop));
  DbgPrintf(1, "AP.ScanParameter.TuneScanLengthLeft = %i", int(p.TuneScanLengthLeft));
  DbgPrintf(1, "AP.ScanParameter.TuneScanLengthRight = %i", int(p.TuneScanLengthRight));
  DbgPrintf(1, "AP.ScanParameter.ExtParam0 = 0x%08X", unsigned(p.ExtParam0));
  DbgPrintf(1, "AP.ScanParameter.ExtParam1 = 0x%08X", unsigned(p.ExtParam1));
  DbgPrintf(1, "AP.ScanParameter.ExtParam2 = 0x%08X", unsigned(p.ExtParam2));
  DbgPrintf(1, "AP.ScanParameter.ExtParam3 = 0x%08X", unsigned(p.ExtParam3));
  DbgPrintf(1, "AP.ScanParameter.ExtParam4 = 0x%08X", unsigned(p.ExtParam4));
}

// A margin as the log shows it: sign-magnitude in its first byte.
int Margin(WORD value) {
  BYTE b;
  // Takes the byte at the lowest address, which is the low byte on a little-endian host; the other
  // byte is ignored. Bit 7 is the sign and the rest the size: 0x05 gives 5, 0x85 gives -5, and
  // 0x80 gives 0.
  memcpy(&b, &value, 1);
  return (b & 0x80) ? -int(b & 0x7F) : int(b & 0x7F);
}

// Only the four crop margins go through Margin, since they are sign-magnitude; a plain cast would
// show -5 as 133.
void LogHWParameter(const HWIMAGEPROCPARAMETER_VER200 &p) {
  DbgPrintf(1, "AP.HWImageProcParam.AutoColor              = %i", int(p.AutoColor));
  DbgPrintf(1, "AP.HWImageProcParam.BlurLevel              = %i", int(p.BlurLevel));
  DbgPrintf(1, "AP.HWImageProcParam.SharpenLevel           = %i", int(p.SharpenLevel));
  DbgPrintf(1, "AP.HWImageProcParam.RemoveBG               = %i", int(p.RemoveBG));
  DbgPrintf(1, "AP.HWImageProcParam.BlankDetect            = %i", int(p.BlankDetect));
  DbgPrintf(1, "AP.HWImageProcParam.Hori_MagSwitch         = %i", int(p.Hori_MagSwitch));
  DbgPrintf(1, "AP.HWImageProcParam.Ver_MagSwitch          = %i", int(p.Ver_MagSwitch));
  DbgPrintf(1, "AP.HWImageProcParam.WatermarkSwitch        = %i", int(p.WatermarkSwitch));
  DbgPrintf(1, "AP.HWImageProcParam.ImageMode              = %i", int(p.ImageMode));
  DbgPrintf(1, "AP.HWImageProcParam.AutoOrientation        = %i", int(p.AutoOrientation));
  DbgPrintf(1, "AP.HWImageProcParam.CropDeskew             = %i", int(p.CropDeskew));
  DbgPrintf(1, "AP.HWImageProcParam.Rotate                 = %i", int(p.Rotate));
  DbgPrintf(1, "AP.HWImageProcParam.ImageWidthResize       = %i", int(p.ImageWidthResize));
  DbgPrintf(1, "AP.HWImageProcParam.ImageHeightResize      = %i", int(p.ImageHeightResize));
  DbgPrintf(1, "AP.HWImageProcParam.CropDeskewMarginBottom = %i", Margin(p.CropDeskewMarginBottom));
  DbgPrintf(1, "AP.HWImageProcParam.CropDeskewMarginRight  = %i", Margin(p.CropDeskewMarginRight));
  DbgPrintf(1, "AP.HWImageProcParam.CropDeskewMarginTop    = %i", Margin(p.CropDeskewMarginTop));
  DbgPrintf(1, "AP.HWImageProcParam.CropDeskewMarginLeft   = %i", Margin(p.CropDeskewMarginLeft));
  DbgPrintf(1, "AP.HWImageProcParam.CropBgPaddingR         = %i", int(p.CropBgPaddingR));
  DbgPrintf(1, "AP.HWImageProcParam.CropBgPaddingG         = %i", int(p.CropBgPaddingG));
  DbgPrintf(1, "AP.HWImageProcParam.CropBgPaddingB         = %i", int(p.CropBgPaddingB));
  DbgPrintf(1, "AP.HWImageProcParam.EraseVerticalLine      = %i", int(p.EraseVerticalLine));
  DbgPrintf(1, "AP.HWImageProcParam.Descreen               = %i", int(p.Descreen));
  DbgPrintf(1, "AP.HWImageProcParam.ColorMatrix            = %i", int(p.ColorMatrix));
  DbgPrintf(1, "AP.HWImageProcParam.CropCarrierSheetMode   = %i", int(p.CropCarrierSheetMode));
}

}  // namespace

// Accepts one record version and copies it into the driver's union. On false the union is left
// untouched, so a caller must not read it. The copy length is fixed and does not follow p->Size,
// so p has to point to at least that many readable bytes.
bool TransToUnionScanParameter(SCANPARAMETER_UNION *u, const SCANPARAMETER_VER200 *p) {
  if (p->Version != QV_RECORD_VERSION) {
    DbgPrintf(1, "Not support version = %d", int(p->Version));
    return false;
  }
  // Raw bytes are copied rather than single fields, because QVSetParameter later compares whole
  // unions with memcmp.
  memcpy(u->abyRaw, p, sizeof(u->abyRaw));
  return true;
}

// Follows the same rules as TransToUnionScanParameter: the version is checked first, the length is
// fixed, and the union stays untouched on false.
bool TransToUnionHWImageProcParm(HWIMAGEPROCPARAMETER_UNION *u, const HWIMAGEPROCPARAMETER_VER200 *p) {
  if (p->Version != QV_RECORD_VERSION) {
    DbgPrintf(1, "Not support version = %d", int(p->Version));
    return false;
  }
  memcpy(u->abyRaw, p, sizeof(u->abyRaw));
  return true;
}

// Takes the caller's scan parameters. Outside a job they are stored in the scanner model and then
// checked; during a job they are only compared with the stored ones, and a difference is logged
// while the call still returns 0. The scanner is looked up before the pointer is tested, so an
// unknown handle is reported first even when the parameter is null too.
extern "C" long QVSetParameter(DWORD, HDevice *pHDevice, SCANPARAMETER_VER200 *pParameter) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVSetParameter -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (!pParameter) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else {
      // Declared outside the if below so that the bracket stays open to the end of this branch and
      // covers CheckScanParameter. With a job running it remains empty.
      std::unique_ptr<IoBracket> bracket;
      if (!item->blJobRunning) {
        bracket.reset(new IoBracket(item));
        // A failed bracket puts the item's error in ret, and the steps below, each guarded by ret
        // == 0, are skipped, so the unfilled union is not read.
        if (!bracket->Ok()) ret = ItemError(item);
      }
      SCANPARAMETER_UNION u;
      if (ret == 0) {
        DbgPrintf(1, "======= User set parameter version = %i =======", int(pParameter->Version));
        // The dump takes the smaller of the caller's Size and the structure's size, so a Size that
        // is too large cannot stretch it past the structure. It comes before the version test,
        // which puts a refused record in the log as well.
        DbgDump(1, pParameter, pParameter->Size < sizeof(*pParameter) ? pParameter->Size : sizeof(*pParameter));
        if (!TransToUnionScanParameter(&u, pParameter)) ret = -VORL_PARAMETER_CHECK_ERROR;
      }
      if (ret == 0) {
        // Done before the comparison and the store, so a caller that repeats the same kUVIR
        // parameters during a job still matches the stored copy, which holds kIRUV.
        if (u.Ver200.ScanMode == kUVIR) {
          DbgPrintf(1, " Set UV+IR as IR+UV !!");
          u.Ver200.ScanMode = kIRUV;
        }
        DbgPrintf(1, "======= Union version = %i =======", int(u.Ver200.Version));
        LogScanParameter(u.Ver200);
        CScanner *model = item->pScanner;
        if (item->blJobRunning) {
          SCANPARAMETER_UNION stored;
          model->GetAPScanParameter(&stored);
          if (memcmp(&stored, &u, sizeof(u)) == 0)
            DbgPrintf(1, "AP transfer same scan parameter, we bypass it");
          else
            DbgPrintf(1, "WARNING: AP transfer different scan parameter, we afread it will make error in the next steps.");
        } else {
          model->SetAPScanParameter(&u);
          // The check receives the item and not the union, so the parameters have to be set in the
          // model before it runs.
          if (!CheckScanParameter(item)) ret = -VORL_PARAMETER_CHECK_ERROR;
        }
      }
    }
    DbgPrintf(1, "<= QVSetParameter ret=%d", int(ret));
    return ret;
  });
}

// Takes the hardware image processing settings for one side or both: side 0 means both, 1 and 2 a
// single one. As with QVSetParameter, a running job turns the call into a comparison that only
// logs. Scanners without hardware image processing refuse it with a parameter error.
extern "C" long QVSetHWProcess(DWORD, HDevice *pHDevice, HWIMAGEPROCPARAMETER_VER200 *pParameter,
                               DWORD side) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVSetHWProcess -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    DbgPrintf(1, " Side=%d", int(side));
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    // Filled only when the conversion succeeds; the ret == 0 test further down keeps it from being
    // read otherwise.
    HWIMAGEPROCPARAMETER_UNION u;
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (side > 2 || !item->blHWImageProcess || !pParameter) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else {
      DbgPrintf(1, "======= User set HW process parameter version = %i =======", int(pParameter->Version));
      DbgDump(1, pParameter, pParameter->Size < sizeof(*pParameter) ? pParameter->Size : sizeof(*pParameter));
      if (!TransToUnionHWImageProcParm(&u, pParameter)) ret = -VORL_PARAMETER_CHECK_ERROR;
    }
    if (ret == 0) {
      DbgPrintf(1, "======= Union version = %i =======", int(u.Ver200.Version));
      LogHWParameter(u.Ver200);
      CScanner *model = item->pScanner;
      const HWIMAGEPROCPARAMETER_VER200 &p = u.Ver200;
      if (item->blJobRunning) {
        bool differs = false;
        for (int index = 0; index < 2; ++index) {
          // The getter counts sides from 0 while the caller and the setter count from 1, so index
          // 0 is skipped for side 2 and index 1 for side 1. Side 0 skips nothing, and one
          // differing side is enough for the warning.
          if ((index == 0 && side == 2) || (index == 1 && side == 1)) continue;
          HWIMAGEPROCPARAMETER_UNION stored;
          model->GetAPHWImageProcParm(&stored, index);
          if (memcmp(&stored, &u, sizeof(u)) != 0) differs = true;
        }
        if (differs)
          DbgPrintf(1, "WARNING: AP transfer different HW image process parameter, we afread it will make error in the next steps.");
        else
          DbgPrintf(1, "AP transfer same HW image process parameter, we bypass it");
      } else {
        // Decides the log text alone; the settings are stored either way. Crop margins and
        // background padding are not counted, as they only tune other options.
        const bool on = p.AutoColor || p.BlurLevel || p.SharpenLevel || p.RemoveBG || p.BlankDetect ||
                        p.Hori_MagSwitch || p.Ver_MagSwitch || p.WatermarkSwitch || p.ImageMode ||
                        p.AutoOrientation || p.CropDeskew || p.Rotate || p.ImageWidthResize ||
                        p.ImageHeightResize || p.EraseVerticalLine || p.Descreen || p.ColorMatrix ||
                        p.CropCarrierSheetMode;
        DbgPrintf(1, on ? " Turn on HW image process" : " Turn off HW image process");
        // Set even when every option is zero: it records that the caller has made a choice, not
        // that processing is on.
        model->blHWProcessSet = 1;
        // Side 0 passes both conditions and stores the same settings twice, once for each side.
        if (side != 2) model->SetAPHWImageProcParm(&u, 1);
        if (side != 1) model->SetAPHWImageProcParm(&u, 2);
        // The options that can change the size or shape of the image. CropDeskew raises the flag,
        // for example, while Descreen on its own does not.
        if (p.AutoColor || p.AutoOrientation || p.CropDeskew || p.Rotate || p.ImageWidthResize ||
            p.ImageHeightResize) {
          DbgPrintf(1, " May cause image deformed");
          model->blMayDeform = 1;
        }
      }
    }
    DbgPrintf(1, "<= QVSetHWProcess ret=%d", int(ret));
    return ret;
  });
}

// Stores one gamma table in the item's buffer, which has one block of wGammaHeadSize bytes per
// head, each divided into slots by filter 0 to 3. Head 0 is a wildcard for both heads, handled by
// calling itself with a concrete head and filter. Filter 0 is a wildcard only together with head
// 0; with head 1 or 2 it is a slot of its own.
long IntenalSetGamma(CScannerManagerScannerItem *item, const BYTE *table, DWORD size, DWORD bits,
                     DWORD filter, DWORD head) {
  DbgPrintf(1, "=> IntenalSetGamma");
  DbgPrintf(1, " Size=%d   bits=%d   Filter=%d   head=%d", int(size), int(bits), int(filter), int(head));
  long ret = 0;
  if (head == 0) {
    // With head 0, filter 0 becomes the range 1 to 3 and makes six calls, while filter 2 gives the
    // range 2 to 2 and makes two, one per head.
    const DWORD first = filter == 0 ? 1 : filter, last = filter == 0 ? 3 : filter;
    if (filter > 3) {
      DbgPrintf(1, "Illegal Filter =%d", int(filter));
      ret = -VORL_PARAMETER_CHECK_ERROR;
    }
    // Both loops test ret, so an illegal filter prevents them from starting and the first failing
    // call ends them.
    for (DWORD h = 1; h <= 2 && ret == 0; ++h)
      for (DWORD f = first; f <= last && ret == 0; ++f) ret = IntenalSetGamma(item, table, size, bits, f, h);
  } else if (head > 2) {
    DbgPrintf(1, "Illegal head =%d", int(head));
    ret = -VORL_PARAMETER_CHECK_ERROR;
  } else if (filter > 3) {
    DbgPrintf(1, "Illegal Filter =%d", int(filter));
    ret = -VORL_PARAMETER_CHECK_ERROR;
  } else if (!item->pGammaTable || size > DWORD(item->wGammaHeadSize) / 4) {
    // Limiting size to a quarter of a head keeps slot 3 inside its block: with 1024 bytes per head
    // and a size of 256, it covers bytes 768 to 1023.
    ret = -VORL_PARAMETER_CHECK_ERROR;
  } else {
    // The size also serves as the distance between slots, and QVSetGamma passes exactly a quarter
    // of the head size. With 1024 bytes per head, size 256, head 2 and filter 3, the offset is
    // 1024 + 768 = 1792.
    BYTE *target = item->pGammaTable + size_t(item->wGammaHeadSize) * (head - 1) + size_t(size) * filter;
    // An identical table is neither copied nor marked as a change. A different one during a job is
    // logged and dropped, and the result stays 0.
    if (memcmp(target, table, size) != 0) {
      if (item->blJobRunning) {
        DbgPrintf(1, "WARNING: GammaTable set different value in job");
      } else {
        memcpy(target, table, size);
        item->blGammaChanged = 1;
      }
    }
  }
  DbgPrintf(1, "<= IntenalSetGamma");
  return ret;
}

// Brings the caller's table to the device's entry width and passes it to IntenalSetGamma, which
// checks filter and head. The caller's bits value is only logged; the table's size decides whether
// it is converted.
extern "C" long QVSetGamma(DWORD, HDevice *pHDevice, BYTE *table, DWORD size, DWORD bits, DWORD filter,
                           DWORD head) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVSetGamma -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    DbgPrintf(1, " Size=%d   bits=%d   Filter=%d   head=%d", int(size), int(bits), int(filter), int(head));
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (!table || !item->pGammaTable) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else {
      const bool gamma16 = kInqGammaDepth.In(item->pScanner->InquiryBytes()) == kInqGamma16Bits;
      // The size of one filter's table in bytes, not entries: 1024 bytes per head give 256, which
      // is 256 entries of 8 bits or 128 of 16 bits.
      const DWORD n = DWORD(item->wGammaHeadSize) / 4;
      const DWORD deviceBits = gamma16 ? 16 : 8;
      // Owned at this level so that the converted table outlives the block that builds it and is
      // still valid when IntenalSetGamma reads it through use.
      std::unique_ptr<BYTE[]> converted;
      const BYTE *use = table;
      if (size != n) {
        // An 8-bit table for a device with 16-bit entries: each byte becomes the
        // low byte of a big-endian word. The caller's table holds n / 2 bytes;
        // a shorter one is refused rather than read past its end.
        if (!gamma16 || size < n / 2) {
          ret = -VORL_PARAMETER_CHECK_ERROR;
        } else {
          // The nothrow form turns a failed allocation into an error code instead of an exception.
          converted.reset(new (std::nothrow) BYTE[n]);
          if (!converted) {
            ret = -VORL_ALLOCATE_MEMORY_FAILED;
          } else {
            // With n = 512 this reads 256 bytes and writes 512; an input of 0x80 becomes 00 80.
            // Input beyond n / 2 bytes is not looked at.
            for (DWORD i = 0; i < n / 2; ++i) {
              converted[2 * i] = 0;
              converted[2 * i + 1] = table[i];
            }
            use = converted.get();
          }
        }
      }
      if (ret == 0) {
        DbgPrintf(1, " Transform *** Size=%d   bits=%d   Filter=%d   head=%d", int(n), int(deviceBits),
                  int(filter), int(head));
        // Passes the device's size and depth in place of the caller's, since the table in use has
        // that form by now.
        ret = IntenalSetGamma(item, use, n, deviceBits, filter, head);
      }
    }
    DbgPrintf(1, "<= QVSetGamma ret=%d", int(ret));
    return ret;
  });
}

// Reports the last page from what the item already holds. If *ppInfo is null a new record is
// handed out through it; otherwise the caller's own record is overwritten and must have room for
// the full version 200 structure.
extern "C" long QVRequestImageInfo(DWORD, HDevice *pHDevice, void **ppInfo) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVRequestImageInfo -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (!ppInfo) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else {
      if (!*ppInfo) {
        *ppInfo = NewRecord(sizeof(IMAGEINFORMATION_VER200));
        if (!*ppInfo) {
          DbgPrintf(1, "memory allocation failed : %s", "image information");
          ret = -VORL_ALLOCATE_MEMORY_FAILED;
        }
      }
      if (ret == 0) {
        auto *info = static_cast<IMAGEINFORMATION_VER200 *>(*ppInfo);
        // A read-back without a callback reports the image the device kept.
        const QvPageImage &page = item->Service.blReadBackNoScan ? item->Service.ReadBackImage : item->PageImage;
        // Clears the caller's old content first, so fields not assigned below read as zero.
        memset(info, 0, sizeof(*info));
        info->Version = QV_RECORD_VERSION;
        info->Size = sizeof(*info);
        info->Width = page.dwWidth;
        info->Height = page.dwHeight;
        info->ImageSize = page.dwImageSize;
        info->BytesPerLine = page.dwBytesPerLine;
        info->JPEGDRI = page.wJPEGDRI;
        // Turns the device's one-bit mode into the API's mode number, folding groups together: 8,
        // 16 and 32 become 2, and 64 to 512 become 4. The match is exact, so a value with two bits
        // set, such as 3, reaches the default.
        switch (page.dwScanModeBit) {
        case 1: info->ScanMode = 0; break;
        case 2: info->ScanMode = 1; break;
        case 4: info->ScanMode = 5; break;
        case 8: case 16: case 32: info->ScanMode = 2; break;
        case 64: case 128: case 256: case 512: info->ScanMode = 4; break;
        case 1024: info->ScanMode = 6; break;
        case 2048: info->ScanMode = 7; break;
        default:
          // ScanMode keeps the zero from memset here, and the call still succeeds; only the log
          // tells this case from mode bit 1.
          DbgPrintf(1, " FW return unknow mode =0x%08X", unsigned(page.dwScanModeBit));
          break;
        }
        DbgPrintf(1, "======= version = %i =======", int(info->Version));
        DbgPrintf(1, "ImageInformation.Size        = %i", int(info->Size));
        DbgPrintf(1, "ImageInformation.Width       = %i", int(info->Width));
        DbgPrintf(1, "ImageInformation.Height      = %i", int(info->Height));
        DbgPrintf(1, "ImageInformation.ImageSize   = %i", int(info->ImageSize));
        DbgPrintf(1, "ImageInformation.BytesPerLine= %i", int(info->BytesPerLine));
        DbgPrintf(1, "ImageInformation.ScanMode    = 0x%08X", unsigned(info->ScanMode));
        DbgPrintf(1, "ImageInformation.JPEGDRI     = %i", int(info->JPEGDRI));
      }
    }
    DbgPrintf(1, "<= QVRequestImageInfo ret=%d", int(ret));
    return ret;
  });
}
