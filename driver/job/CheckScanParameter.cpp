/*
 * Compares the application's stored scan parameters with the device's inquiry bytes, its extended
 * table and the model's features. Each check function returns null to accept or a text giving the
 * reason for refusal. The entry point runs mode, method, resolution and boundary in that order,
 * then line count and eject direction, and skips the remaining checks after a failure, so the log
 * names just the first one.
 */
#include "job/CheckScanParameter.h"

#include <cstring>

#include "device/CScannerManagerScannerItem.h"
#include "device/QvInquiryMap.h"
#include "base/QvDbg.h"
#include "job/CScanner.h"

namespace {

// Borrows its pointers: q and eat point into locals of CheckScanParameter, so a Device must not
// outlive that call.
struct Device {
  const BYTE *q;          // the inquiry bytes
  const BYTE *eat;        // the extended ability table
  const CScanner *model;  // the model object
  bool Bit(QvBit b) const { return b.In(q); }
  bool Has(QvWordBits b) const { return b.In(q); }
  // Inquiry words are stored high byte first: bytes 02 58 at i and i + 1 read as 600.
  WORD W(size_t i) const { return WORD((q[i] << 8) | q[i + 1]); }
  bool Colour() const { return kInqColourKinds.In(q) || Bit(kInqColour); }
  bool Gray() const { return kInqGrayKinds.In(q) != 0; }
};

const char *CheckMode(const Device &d, const SCANPARAMETER_VER200 &p) {
  const DWORD mode = p.ScanMode;
  // Two separate ranges are accepted, 0 to 4 and 129 to 132; 128, for example, is refused.
  const bool jpegQuality = p.Compression <= 4 || (p.Compression >= 129 && p.Compression <= 132);
  switch (mode) {
  case 0: return d.Bit(kInqLineart) ? nullptr : "Not support Lineart (threshold control)";
  case 1: return d.Bit(kInqHalftone) ? nullptr : "Not support Halftone";
  case 2: return d.Gray() ? nullptr : "Not support Gray";
  case 3: return d.Bit(kInqLineartDynamic) ? nullptr : "Not support Lineart (Dynamic threshold)";
  case 4: return d.Colour() ? nullptr : "Not support color";
  case 5: return d.Bit(kInqDiffusion) ? nullptr : "Not support Error Diffusion";
  case 6: return d.Has(kInqInfrared) ? nullptr : "Not support IR";
  case 7: return d.Has(kInqUltraviolet) ? nullptr : "Not support UV";
  case 0x1000004:
  case 0x2000004: {
    const CScanner *m = d.model;
    // Any one of the features or inquiry bits passes this first gate. The 4:2:2 and 4:2:0 modes
    // then still need their own inquiry bit, whatever the model features say.
    const bool ycc = m->GetFeature(QV_FEATURE_YCC_SUPPORT_E) || m->GetFeature(QV_FEATURE_YCC_SUPPORT_A) ||
                     m->GetFeature(QV_FEATURE_YCC_SUPPORT_B) || m->GetFeature(QV_FEATURE_YCC_SUPPORT_C) ||
                     m->GetFeature(QV_FEATURE_YCC_SUPPORT_D) || d.Bit(kInqYcc) || d.Bit(kInqYcc420);
    if (!ycc) return "Not support YCC";
    if (mode == 0x1000004 && !d.Bit(kInqYcc422)) return "Not support YCC422";
    if (mode == 0x2000004 && !d.Bit(kInqYcc420)) return "Not support YCC420";
    return p.Compression == 0 ? nullptr : "Not support YCC compression argument";
  }
  case 0x3000004:
  case 0x4000004:
  case 0x5000004:
  case 0x6000002:
    if (!d.model->GetFeature(QV_FEATURE_HIDE_JPEG)) return "Not supported JPEG";
    if (mode != 0x6000002 && !d.Bit(kInqJpegColour) && p.BitsPerPixel != 24) return "Not supported JPEG(Color mode)";
    if (mode == 0x6000002 && !d.Bit(kInqJpegGray) && p.BitsPerPixel != 8) return "Not supported JPEG(Gray mode)";
    return jpegQuality ? nullptr : "Not support Jpeg compression argument";
  case 0x7000000:
  case 0x7000003: return d.Bit(kInqJbigLineart) ? nullptr : "Not support JBIG Lineart";
  case 0x7000001: return d.Bit(kInqJbigHalftone) ? nullptr : "Not support JBIG Halftone";
  case 0x7000005: return d.Bit(kInqJbigDiffusion) ? nullptr : "Not support JBIG ErrorDiffusion";
  case 0x8000002:
  case 0x8000004:
  case 0x9000002:
  case 0x9000004: {
    // The high byte picks the extra plane (8 infrared, 9 ultraviolet) and the low byte the normal
    // image (2 gray, 4 colour). 0x9000002 therefore needs ultraviolet and gray.
    const bool ir = mode < 0x9000000;
    if (!d.Has(ir ? kInqInfrared : kInqUltraviolet)) return ir ? "Not support with IR" : "Not support with UV";
    if ((mode & 0xFF) == 2) return d.Gray() ? nullptr : "Not support Gray";
    return d.Colour() ? nullptr : "Not support color";
  }
  case 0x8000007:
  case 0x9000006:
  case 0xA000002:
  case 0xA000004:
    // These modes need both planes. Only the two 0xA modes carry a further gray or colour demand;
    // the other two pass once both planes are present.
    if (!d.Has(kInqInfrared) || !d.Has(kInqUltraviolet)) return "Not support with IR+UV";
    if (mode == 0xA000002) return d.Gray() ? nullptr : "Not support Gray";
    if (mode == 0xA000004) return d.Colour() ? nullptr : "Not support color";
    return nullptr;
  default:
    return "Unknown scan mode";
  }
}

const char *CheckMethod(const Device &d, const SCANPARAMETER_VER200 &p) {
  // Indexed by ScanMethod; methods 2 and 3 share one ability, as do 4 and 5. The range test below
  // must stay first, because it guards the array index.
  static const QvWordBits kMethods[6] = {kInqFlatbedMethod,      kInqFeederTypes,  kInqTransparencyMethod,
                                         kInqTransparencyMethod, kInqDuplexMethod, kInqDuplexMethod};
  if (p.ScanMethod >= 6 || !d.Has(kMethods[p.ScanMethod])) return "Device does not support this scan method";
  return nullptr;
}

const char *CheckResolution(const Device &d, const SCANPARAMETER_VER200 &p) {
  static const char kMax[] = "Resolution exceed device's Maxmum resolution";
  // Method 0 is measured against the flatbed motor, the others against the ADF motor. The no-limit
  // feature lifts the maximum for those others only.
  if (p.ScanMethod == 0) {
    WORD maxX = d.W(kInqOpticalRes);
    const WORD slave = WORD((d.eat[kEatSlaveOpticalRes] << 8) | d.eat[kEatSlaveOpticalRes + 1]);
    // The slave value replaces the optical limit only when the extended table exists, the value is
    // nonzero and its valid bits are set. It affects X alone.
    if (d.Bit(kInqHasExtTable) && slave && d.Has(kInqSlaveResValid)) maxX = slave;
    if (p.XRes > maxX || p.YRes > d.W(kInqFlatbedMotorRes)) return kMax;
  } else if (!d.model->GetFeature(QV_FEATURE_NO_MAX_RES_LIMIT) &&
             (p.XRes > d.W(kInqOpticalRes) || p.YRes > d.W(kInqAdfMotorRes))) {
    return kMax;
  }
  const WORD minimum = d.model->GetFeature(QV_FEATURE_MIN_RES_75) ? 75 : d.W(kInqMinimumRes);
  if (p.XRes < minimum || p.YRes < minimum) return "Resolution exceed device's Minimum resolution";
  if (p.XRes != p.YRes && !d.Bit(kInqXYResMayDiffer)) return "Device does not support X/Y resolution different";
  return nullptr;
}

const char *CheckBoundary(const Device &d, const SCANPARAMETER_VER200 &p) {
  const DWORD mode = p.ScanMode;
  const bool gray4 = p.BitsPerPixel == 4;
  DWORD b = 0;
  // With the fixed rule, widths are multiples of 8 for modes 0, 1, 3 and 5, and of 2 for 4-bit
  // gray. Other modes keep b at 0 and go unchecked.
  if (d.model->GetFeature(QV_FEATURE_FIXED_PIXEL_BOUND)) {
    if (mode == 0 || mode == 1 || mode == 3 || mode == 5) b = 8;
    else if ((mode == 2 || mode == 6 || mode == 7 || mode == 0x6000002) && gray4) b = 2;
  } else {
    switch (mode) {
    case 0:
    case 3: b = d.q[kInqPixelBoundLineart]; break;
    case 1: b = d.q[kInqPixelBoundHalftone]; break;
    case 2:
    case 6:
    case 7: b = gray4 ? d.q[kInqPixelBoundGray4] : d.q[kInqPixelBoundGray]; break;
    case 0x6000002: b = d.q[kInqPixelBoundGray]; break;
    case 4:
    case 0x3000004:
    case 0x4000004:
    case 0x5000004: b = d.q[kInqPixelBoundColour]; break;
    case 5: b = d.q[kInqPixelBoundDiffusion]; break;
    default: break;
    }
  }
  // Zero means no boundary rule, and testing it first also avoids a division by zero. With b = 8,
  // a width of 2552 passes and 2550 leaves 6, so it is refused.
  if (b && p.PixelNum % b != 0) return "Pixel boundary is error";
  return nullptr;
}

}  // namespace

int CheckScanParameter(CScannerManagerScannerItem *item) {
  const CScanner *model = item->pScanner;
  QV_InquiryData_UNION inquiry;
  QV_InquiryData_VER2_EAT eat;
  model->GetInquiryData(&inquiry);
  // Cleared first, so a device without the extended table reads a slave resolution of 0.
  memset(&eat, 0, sizeof(eat));
  if (kInqHasExtTable.In(inquiry.abyData)) model->GetInquiryDataEAT(&eat);
  SCANPARAMETER_UNION u;
  model->GetAPScanParameter(&u);
  const SCANPARAMETER_VER200 &p = u.Ver200;
  const Device d{inquiry.abyData, eat.abyData, model};

  const char *error = CheckMode(d, p);
  if (!error) error = CheckMethod(d, p);
  if (!error) error = CheckResolution(d, p);
  if (!error) error = CheckBoundary(d, p);
  // Only method 4 has this limit. Counts with the top bit set are refused, except 0xFFFFFFFF,
  // which is let through.
  if (!error && p.ScanMethod == 4 && p.LineNum >= 0x80000000u && p.LineNum != 0xFFFFFFFFu)
    error = "Line count is too large";
  // The low three bits hold the requested direction and 0 asks for none. Direction n is tested at
  // bit n - 1 of the device's mask, so 3 needs mask bit 4.
  const DWORD eject = p.ExtParam0 & 7;
  if (!error && eject && !((kInqEjectDirections.In(d.q) >> (eject - 1)) & 1))
    error = "FW not support this direction of paper eject";
  if (error) {
    DbgPrintf(1, "Check Scan Parameter error = %s", error);
    return 0;
  }
  return 1;
}
