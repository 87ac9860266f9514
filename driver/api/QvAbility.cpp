// The device's abilities as the caller's record, from the inquiry data the
// model object keeps, and the device's current condition.
#include <cstring>
#include <strings.h>

#include "device/DeviceDescription.h"
#include "base/QvDbg.h"
#include "api/QvDriver.h"
#include "api/QvExport.h"
#include "job/CScanner.h"

namespace {

// Readers of inquiry data; every position lies inside the 1157 bytes.
struct Inquiry {
  const BYTE *d;
  BYTE B(size_t i) const { return i < QV_INQUIRY_SIZE ? d[i] : 0; }
  WORD W(size_t i) const { return WORD((B(i) << 8) | B(i + 1)); }
  DWORD T(size_t i) const { return (DWORD(B(i)) << 16) | (DWORD(B(i + 1)) << 8) | B(i + 2); }
  bool Bit(size_t i, int bit) const { return (B(i) >> bit) & 1; }
};

// "when bit x is set, set bit a, else bit b", under a condition.
DWORD Pick(bool condition, bool choice, DWORD a, DWORD b) {
  return condition ? (choice ? a : b) : 0;
}

// A count byte at an inquiry position and the bytes that follow it, at most 8.
BYTE CopyCounted(const Inquiry &q, WORD position, BYTE *out) {
  if (position == 0 || position >= QV_INQUIRY_SIZE) return 0;
  BYTE n = q.B(position);
  if (n > 8) n = 8;
  for (BYTE i = 0; i < n; ++i) out[i] = q.B(size_t(position) + 1 + i);
  return n;
}

DWORD Capability0(const Inquiry &q) {
  DWORD c = 0;
  if (q.Bit(89, 0)) c |= 0x1;
  if (q.Bit(90, 4)) c |= 0x2;
  c |= Pick(q.Bit(98, 6), q.Bit(98, 7), 0x8, 0x4);
  if (q.Bit(98, 5)) c |= 0x10;
  if (q.Bit(98, 4)) c |= 0x20;
  c |= Pick(q.Bit(98, 3), q.Bit(98, 2), 0x80, 0x40);
  c |= Pick(q.Bit(98, 1), q.Bit(98, 0), 0x200, 0x100);
  c |= Pick(q.Bit(99, 7), q.Bit(99, 6), 0x800, 0x400);
  c |= Pick(q.Bit(99, 5), q.Bit(99, 4), 0x2000, 0x1000);
  c |= Pick(q.Bit(99, 3), q.Bit(99, 2), 0x8000, 0x4000);
  c |= Pick(q.Bit(99, 1), q.Bit(99, 0), 0x20000, 0x10000);
  c |= Pick(q.Bit(100, 7), q.Bit(100, 6), 0x80000, 0x40000);
  c |= Pick(q.Bit(100, 5), q.Bit(100, 4), 0x200000, 0x100000);
  c |= Pick(q.Bit(101, 7), q.Bit(101, 6), 0x800000, 0x400000);
  c |= Pick(q.Bit(100, 3), q.Bit(100, 2), 0x2000000, 0x1000000);
  c |= Pick(q.Bit(100, 1), q.Bit(100, 0), 0x8000000, 0x4000000);
  c |= Pick(q.Bit(101, 3), q.Bit(101, 2), 0x80000000u, 0x40000000);
  return c;
}

DWORD Capability1(const Inquiry &q) {
  struct Row {
    BYTE byte, bit;
    DWORD value;
  };
  static const Row kRows[] = {
      {88, 7, 0x1},      {88, 6, 0x2},      {88, 5, 0x4},      {88, 2, 0x8},
      {88, 1, 0x10},     {89, 7, 0x20},     {89, 6, 0x40},     {89, 3, 0x80},
      {89, 4, 0x100},    {89, 1, 0x200},    {89, 2, 0x400},    {90, 5, 0x800},
      {90, 3, 0x1000},   {96, 4, 0x2000},   {91, 6, 0x10000},  {96, 3, 0x20000},
      {96, 2, 0x40000},  {91, 1, 0x80000},  {91, 0, 0x100000}, {92, 7, 0x200000},
      {92, 6, 0x400000}, {97, 7, 0x20000000}, {97, 6, 0x40000000}, {97, 5, 0x80000000u},
  };
  DWORD c = 0;
  for (const Row &r : kRows)
    if (q.Bit(r.byte, r.bit)) c |= r.value;
  if (q.Bit(91, 5) && !q.Bit(91, 6)) c |= 0x8000;
  c |= DWORD(q.B(92) & 0x3F) << 23;
  return c;
}

DWORD Capability2(const Inquiry &q) {
  DWORD c = 0;
  if (q.Bit(125, 5)) c |= 0x8000000;
  if (q.Bit(125, 3)) c |= 0x40000000;
  if (q.Bit(90, 7)) c |= 0x20000000;
  if (q.Bit(125, 4)) c |= 0x10000000;
  if (q.Bit(97, 3) && q.Bit(120, 2) && q.Bit(125, 6)) c |= 0x4000000;
  c |= Pick(q.Bit(102, 1), q.Bit(102, 0), 0x2000000, 0x1000000);
  c |= Pick(q.Bit(102, 3), q.Bit(102, 2), 0x800000, 0x400000);
  if (q.Bit(120, 1)) c |= 0x200000;
  c |= Pick(q.Bit(101, 1), q.Bit(100, 0), 0x100000, 0x80000);
  if (q.Bit(120, 0)) c |= 0x40000;
  if (q.Bit(120, 2)) c |= 0x20000;
  if (q.Bit(120, 3)) c |= 0x10000;
  if (q.Bit(97, 0)) c |= 0x8000;
  if (q.Bit(97, 1)) c |= 0x4000;
  if (q.Bit(97, 2)) c |= 0x2000;
  if (q.Bit(97, 3)) c |= 0x1000;
  c |= DWORD(q.B(102) >> 4) << 8;
  c |= DWORD(q.B(90) & 0x07);
  c |= DWORD((q.B(91) >> 2) & 0x07) << 4;
  return c;
}

DWORD Capability3(const Inquiry &q, const BYTE *eat) {
  DWORD c = 0;
  const BYTE e6 = eat[6];
  if (e6 & 0x08) c |= 0x80;
  if (e6 & 0x10) c |= 0x40;
  if (e6 & 0x20) c |= 0x20;
  if (e6 & 0x80) c |= 0x10;
  if (e6 & 0x40) c |= 0x8;
  if (e6 & 0x01) c |= 0x4;
  c |= Pick(q.Bit(125, 1), q.Bit(125, 0), 0x2, 0x1);
  return c;
}

// The NUL-ended text at an inquiry position, cut at the end of the data.
size_t TextAt(const Inquiry &q, WORD position, const char **text) {
  static const char kEmpty[] = "";
  if (position == 0 || position >= QV_INQUIRY_SIZE) {
    *text = kEmpty;
    return 0;
  }
  *text = reinterpret_cast<const char *>(q.d + position);
  return strnlen(*text, QV_INQUIRY_SIZE - position);
}

}  // namespace

long Inquiry2ToScannerDeviceAbility200(CScannerManagerScannerItem *item, void **ppAbility) {
  CScanner *model = item->pScanner;
  QV_InquiryData_UNION inquiry;
  QV_InquiryData_VER2_EAT eat;
  model->GetInquiryData(&inquiry);
  memset(&eat, 0, sizeof(eat));
  const Inquiry q{inquiry.abyData};
  if (q.Bit(125, 7)) model->GetInquiryDataEAT(&eat);

  // The five texts, in record order.
  const char *texts[5];
  size_t lengths[5];
  lengths[0] = TextAt(q, q.W(8), &texts[0]);
  lengths[1] = TextAt(q, q.W(10), &texts[1]);
  lengths[2] = TextAt(q, q.W(12), &texts[2]);
  // The port texts of the transport: the link's interface name and the device's id text.
  QvDrvDeviceInformation port = item->pIoObject->GetDeviceInformation();
  CDeviceDescription::FillDeviceName(&port);
  const char *portType = LinkInterfaceName(port.LinkType);
  const char *portAddress = port.szDeviceName;
  if (model->GetFeature(QV_FEATURE_PORT_AS_USB) && strncasecmp(portType, "usb", 3) == 0) {
    portType = "USB";
    portAddress = "USB";
  } else if (model->GetFeature(QV_FEATURE_PORT_AS_USB) && strncasecmp(portType, "virtual", 7) == 0) {
    portType = "virtual";
    portAddress = "USB";
  }
  texts[3] = portType;
  texts[4] = portAddress;
  lengths[3] = strlen(portType);
  lengths[4] = strnlen(portAddress, sizeof(port.szDeviceName));

  const bool allocate = *ppAbility == nullptr;
  DEVICEABILITY_VER200 *a;
  char *buffers[5] = {};
  if (allocate) {
    a = static_cast<DEVICEABILITY_VER200 *>(NewRecord(sizeof(DEVICEABILITY_VER200)));
    bool failed = a == nullptr;
    for (int i = 0; i < 5 && !failed; ++i) {
      buffers[i] = static_cast<char *>(NewRecord(lengths[i] + 1));
      failed = buffers[i] == nullptr;
    }
    if (failed) {
      DbgPrintf(1, "memory allocation failed : %s", "device ability");
      for (char *b : buffers) DeleteRecord(b);
      DeleteRecord(a);
      return -VORL_ALLOCATE_MEMORY_FAILED;
    }
    memset(a, 0, sizeof(*a));
  } else {
    a = static_cast<DEVICEABILITY_VER200 *>(*ppAbility);
    buffers[0] = a->pVendorName;
    buffers[1] = a->pModelName;
    buffers[2] = a->pFWVersion;
    buffers[3] = a->pPortType;
    buffers[4] = a->pPortAddress;
    memset(a, 0, sizeof(*a));
  }
  for (int i = 0; i < 5; ++i) {
    if (!buffers[i]) continue;
    memcpy(buffers[i], texts[i], lengths[i]);
    buffers[i][lengths[i]] = '\0';
  }
  a->pVendorName = buffers[0];
  a->pModelName = buffers[1];
  a->pFWVersion = buffers[2];
  a->pPortType = buffers[3];
  a->pPortAddress = buffers[4];

  a->Version = QV_RECORD_VERSION;
  a->Size = sizeof(DEVICEABILITY_VER200);
  a->BaseRes = q.W(16);
  a->FlatbedMaxWidth = q.T(18);
  a->FlatbedMaxLength = q.T(21);
  a->ADFMaxWidth = q.T(24);
  a->ADFMaxLength = q.T(27);
  a->XPAMaxWidth = q.T(30);
  a->XPAMaxLength = q.T(33);
  a->FlatbedMinWidth = q.W(36);
  a->FlatbedMinLength = q.W(38);
  a->ADFMinWidth = q.W(40);
  a->ADFMinLength = q.W(42);
  a->XPAMinWidth = q.W(44);
  a->XPAMinLength = q.W(46);
  const WORD longPage = q.W(48);
  a->LongPageLengthIndex = longPage ? q.B(longPage) : 0;
  a->ImageType = q.T(51);
  if (model->GetFeature(QV_FEATURE_HIDE_JPEG)) a->ImageType &= ~DWORD(0x1000 | 0x10000);
  a->DeviceType = q.W(54);
  a->ScanMethod = q.W(56);
  a->OpticalRes = q.W(58);
  a->ADFMotorRes = q.W(60);
  a->FlatbedMotorRes = q.W(62);
  a->ResolutionIndex = 0;
  a->HalftoneNum = CopyCounted(q, q.W(66), a->HalftoneIndex);
  a->ErrorDiffusionNum = CopyCounted(q, q.W(68), a->DiffusionIndex);
  const bool fixedBounds = model->GetFeature(QV_FEATURE_FIXED_PIXEL_BOUND);
  a->LineartPixelBound = fixedBounds ? 8 : q.B(70);
  a->GrayPixelBound = fixedBounds ? 1 : q.B(71);
  a->ColorPixelBound = fixedBounds ? 1 : q.B(72);
  a->HalftonePixelBound = fixedBounds ? 8 : q.B(73);
  a->DiffusionPixelBound = fixedBounds ? 8 : q.B(74);
  a->Gray4bitsPixelBound = fixedBounds ? 2 : q.B(75);
  a->ButtonFunctionNumber = q.B(76);
  a->UltraSonicSensorCount = q.B(77);
  a->Reserved2[0] = fixedBounds ? 1 : (q.B(78) ? q.B(78) : a->GrayPixelBound);
  a->Reserved2[1] = fixedBounds ? 1 : (q.B(79) ? q.B(79) : a->ColorPixelBound);
  a->YCbCrCapability = q.B(93);
  a->MinimumRes = model->GetFeature(QV_FEATURE_MIN_RES_75) ? 75 : q.W(94);
  a->FrontADFBackground_R = q.B(103);
  a->FrontADFBackground_G = q.B(104);
  a->FrontADFBackground_B = q.B(105);
  a->RearADFBackground_R = q.B(106);
  a->RearADFBackground_G = q.B(107);
  a->RearADFBackground_B = q.B(108);
  a->FlatbedBackground_R = q.B(109);
  a->FlatbedBackground_G = q.B(110);
  a->FlatbedBackground_B = q.B(111);
  a->ApplyLearningData = q.Bit(97, 4) ? 1 : 0;
  a->ScannerCapability0 = Capability0(q);
  a->ScannerCapability1 = Capability1(q);
  a->ScannerCapability2 = Capability2(q);
  a->ScannerCapability3 = Capability3(q, eat.abyData);
  a->ScannerCapability4 = 0;
  a->ShowSelectionsLCD = q.W(121);
  a->Consumables = q.W(123);
  a->SlaveOpticalRes = WORD((eat.abyData[2] << 8) | eat.abyData[3]);
  a->SlaveResolutionIndex = 0;
  if (allocate) *ppAbility = a;
  return 0;
}

extern "C" long QVGetDeviceAbility(DWORD, HDevice *pHDevice, void **ppAbility) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVGetDeviceAbility -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    long ret;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item)
      ret = -VORL_NOT_FOUND_SCANNER;
    else if (!ppAbility)
      ret = -VORL_PARAMETER_CHECK_ERROR;
    else
      ret = Inquiry2ToScannerDeviceAbility200(item, ppAbility);
    DbgPrintf(1, "<= QVGetDeviceAbility ret=%d", int(ret));
    return ret;
  });
}

extern "C" long QVDeviceStatus(DWORD, HDevice *pHDevice) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVDeviceStatus -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (item->blJobRunning) {
      ret = -VORL_SCANNER_BUSY;
    } else {
      IoBracket bracket(item);
      if (!bracket.Ok()) {
        ret = ItemError(item);
      } else if (!item->pIoObject->RequestSense(1)) {
        ret = TransportError(item);
        if (ret == 0) ret = -VORL_SYSTEM_ERROR;
      }
    }
    DbgPrintf(1, "<= QVDeviceStatus ret=%d", int(ret));
    return ret;
  });
}
