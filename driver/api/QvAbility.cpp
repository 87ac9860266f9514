// The device's abilities as the caller's record, from the inquiry data the
// model object keeps, and the device's current condition.
#include <cstring>
#include <strings.h>

#include "device/DeviceDescription.h"
#include "base/QvDbg.h"
#include "api/QvDriver.h"
#include "api/QvExport.h"
#include "device/QvInquiryMap.h"
#include "job/CScanner.h"

namespace {

// Readers of inquiry data; every position lies inside the 1157 bytes.
struct Inquiry {
  // Borrowed, not owned: the inquiry union it points into has to outlive this reader and the text
  // pointers taken from it.
  const BYTE *d;  // the inquiry bytes
  // A position past the data reads as 0, so a position the device itself reports can be followed
  // without a check at each use.
  BYTE B(size_t i) const { return i < QV_INQUIRY_SIZE ? d[i] : 0; }
  // High byte first: bytes 0x01, 0x2C give 300. At the last position the missing low byte reads as
  // 0.
  WORD W(size_t i) const { return WORD((B(i) << 8) | B(i + 1)); }
  DWORD T(size_t i) const { return (DWORD(B(i)) << 16) | (DWORD(B(i + 1)) << 8) | B(i + 2); }
  // Goes to the raw bytes without the range check of B, so the bit's position must lie inside the
  // inquiry data.
  bool Bit(QvBit b) const { return b.In(d); }
};

// "when bit x is set, set bit a, else bit b", under a condition.
DWORD Pick(bool condition, bool choice, DWORD a, DWORD b) {
  // A false condition yields neither bit. With byte 98 at 0x40 the result is 0x4; with 0xC0 the
  // choice bit is set too and 0x8 replaces it.
  return condition ? (choice ? a : b) : 0;
}

// A count byte at an inquiry position and the bytes that follow it, at most 8.
BYTE CopyCounted(const Inquiry &q, WORD position, BYTE *out) {
  // Position 0 means the device has no such table.
  if (position == 0 || position >= QV_INQUIRY_SIZE) return 0;
  BYTE n = q.B(position);
  // The clamped count is also the one returned, so the record's count matches the entries filled:
  // a table announcing 12 gives 8.
  if (n > 8) n = 8;
  for (BYTE i = 0; i < n; ++i) out[i] = q.B(size_t(position) + 1 + i);
  return n;
}

DWORD Row(const BYTE *data, const QvCapabilityRow &r) {
  return Pick(r.when.In(data), r.choice.In(data), r.set, r.clear);
}

// N comes from the table's own type, so a row added to a map table is picked up without a change
// here.
template <size_t N> DWORD Rows(const BYTE *data, const QvCapabilityRow (&rows)[N]) {
  DWORD c = 0;
  for (const QvCapabilityRow &r : rows) c |= Row(data, r);
  return c;
}

DWORD Capability1(const Inquiry &q) {
  DWORD c = Rows(q.d, kCapability1Rows);
  // The gate bit counts only while the blocking bit is clear, which a when/choice row cannot
  // express.
  if (q.Bit(kCapability1Gate) && !q.Bit(kCapability1GateBlock)) c |= kCapability1GateValue;
  // Widened before the shift, so a field that reaches the top bits stays in unsigned arithmetic.
  c |= DWORD(kCapability1Field.In(q.d)) << kCapability1FieldShift;
  return c;
}

DWORD Capability2(const Inquiry &q) {
  DWORD c = Rows(q.d, kCapability2Rows);
  // One missing bit of the list drops the whole value; there is no partial result.
  bool all = true;
  for (const QvBit &b : kCapability2AllOf) all = all && q.Bit(b);
  if (all) c |= kCapability2AllOfValue;
  for (const auto &f : kCapability2Fields) c |= DWORD(f.field.In(q.d)) << f.shift;
  return c;
}

// Draws on two sources: the extended table for the rows, and the plain inquiry for one more. A
// zeroed table leaves just the inquiry's part.
DWORD Capability3(const Inquiry &q, const BYTE *eat) {
  return Rows(eat, kCapability3Rows) | Row(q.d, kCapability3InquiryRow);
}

// The NUL-ended text at an inquiry position, cut at the end of the data.
size_t TextAt(const Inquiry &q, WORD position, const char **text) {
  // Static, so the pointer handed out stays valid after the return.
  static const char kEmpty[] = "";
  if (position == 0 || position >= QV_INQUIRY_SIZE) {
    *text = kEmpty;
    return 0;
  }
  *text = reinterpret_cast<const char *>(q.d + position);
  // A text that runs to the end of the data has no NUL, so callers must copy by this length. At
  // position 1150 at most 7 bytes remain.
  return strnlen(*text, QV_INQUIRY_SIZE - position);
}

}  // namespace

// Fills the ability record in one of two ways: a null *ppAbility gets a new record with five new
// text buffers, otherwise the caller's record is refilled and its own buffers are kept. The texts
// are located and measured first, because their lengths size the allocations. Expects a valid item
// and a non-null ppAbility, which the exported call checks.
long Inquiry2ToScannerDeviceAbility200(CScannerManagerScannerItem *item, void **ppAbility) {
  CScanner *model = item->pScanner;
  QV_InquiryData_UNION inquiry;  // the device's inquiry data
  QV_InquiryData_VER2_EAT eat;   // its extended ability table
  model->GetInquiryData(&inquiry);
  // Stays zero when the device announces no table, which makes the values derived from it 0
  // further down.
  memset(&eat, 0, sizeof(eat));
  const Inquiry q{inquiry.abyData};
  if (q.Bit(kInqHasExtTable)) model->GetInquiryDataEAT(&eat);

  // The five texts, in record order.
  const char *texts[5];
  size_t lengths[5];
  // The inquiry word holds the position of the text, not the text itself; the same goes for the
  // model and firmware texts.
  lengths[0] = TextAt(q, q.W(kInqVendorTextAt), &texts[0]);
  lengths[1] = TextAt(q, q.W(kInqModelTextAt), &texts[1]);
  lengths[2] = TextAt(q, q.W(kInqFirmwareTextAt), &texts[2]);
  // The port texts of the transport: the link's interface name and the device's id text.
  QvDrvDeviceInformation port = item->pIoObject->GetDeviceInformation();
  CDeviceDescription::FillDeviceName(&port);
  const char *portType = LinkInterfaceName(port.LinkType);
  const char *portAddress = port.szDeviceName;
  // Compares only the first three letters, ignoring case, so a longer interface name starting with
  // usb is also reported as plain USB.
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
  // Bounded by the name field, which may be filled to its end; the literal USB stops at its own
  // NUL.
  lengths[4] = strnlen(portAddress, sizeof(port.szDeviceName));

  const bool allocate = *ppAbility == nullptr;
  DEVICEABILITY_VER200 *a;
  // Starts out null so that the failure path below never passes on an unset pointer.
  char *buffers[5] = {};
  if (allocate) {
    a = static_cast<DEVICEABILITY_VER200 *>(NewRecord(sizeof(DEVICEABILITY_VER200)));
    bool failed = a == nullptr;
    for (int i = 0; i < 5 && !failed; ++i) {
      buffers[i] = static_cast<char *>(NewRecord(lengths[i] + 1));
      failed = buffers[i] == nullptr;
    }
    // *ppAbility is still null here, so the caller sees no half-built record.
    if (failed) {
      DbgPrintf(1, "memory allocation failed : %s", "device ability");
      for (char *b : buffers) DeleteRecord(b);
      DeleteRecord(a);
      return -VORL_ALLOCATE_MEMORY_FAILED;
    }
    memset(a, 0, sizeof(*a));
  } else {
    a = static_cast<DEVICEABILITY_VER200 *>(*ppAbility);
    // The five pointers are saved before the memset wipes the record that holds them.
    buffers[0] = a->pVendorName;
    buffers[1] = a->pModelName;
    buffers[2] = a->pFWVersion;
    buffers[3] = a->pPortType;
    buffers[4] = a->pPortAddress;
    memset(a, 0, sizeof(*a));
  }
  for (int i = 0; i < 5; ++i) {
    // A caller may leave a text pointer null; that text is then left out and the pointer stays
    // null.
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
  a->BaseRes = q.W(kInqBaseRes);
  // Maximum sizes are 24-bit values in the inquiry, the minimum sizes below 16-bit ones.
  a->FlatbedMaxWidth = q.T(kInqFlatbedMaxWidth);
  a->FlatbedMaxLength = q.T(kInqFlatbedMaxLength);
  a->ADFMaxWidth = q.T(kInqAdfMaxWidth);
  a->ADFMaxLength = q.T(kInqAdfMaxLength);
  a->XPAMaxWidth = q.T(kInqXpaMaxWidth);
  a->XPAMaxLength = q.T(kInqXpaMaxLength);
  a->FlatbedMinWidth = q.W(kInqFlatbedMinWidth);
  a->FlatbedMinLength = q.W(kInqFlatbedMinLength);
  a->ADFMinWidth = q.W(kInqAdfMinWidth);
  a->ADFMinLength = q.W(kInqAdfMinLength);
  a->XPAMinWidth = q.W(kInqXpaMinWidth);
  a->XPAMinLength = q.W(kInqXpaMinLength);
  const WORD longPage = q.W(kInqLongPageTableAt);
  // Just the table's count byte is taken; position 0 means no table and gives 0.
  a->LongPageLengthIndex = longPage ? q.B(longPage) : 0;
  a->ImageType = q.T(kInqImageType);
  // Removes the JPEG bit for such a model even when its inquiry reports it.
  if (model->GetFeature(QV_FEATURE_HIDE_JPEG)) a->ImageType &= ~kInqImageTypeJpeg;
  a->DeviceType = q.W(kInqDeviceType);
  a->ScanMethod = q.W(kInqScanMethods);
  a->OpticalRes = q.W(kInqOpticalRes);
  a->ADFMotorRes = q.W(kInqAdfMotorRes);
  a->FlatbedMotorRes = q.W(kInqFlatbedMotorRes);
  a->ResolutionIndex = 0;
  a->HalftoneNum = CopyCounted(q, q.W(kInqHalftoneTableAt), a->HalftoneIndex);
  a->ErrorDiffusionNum = CopyCounted(q, q.W(kInqDiffusionTableAt), a->DiffusionIndex);
  const bool fixedBounds = model->GetFeature(QV_FEATURE_FIXED_PIXEL_BOUND);
  a->LineartPixelBound = fixedBounds ? 8 : q.B(kInqPixelBoundLineart);
  a->GrayPixelBound = fixedBounds ? 1 : q.B(kInqPixelBoundGray);
  a->ColorPixelBound = fixedBounds ? 1 : q.B(kInqPixelBoundColour);
  a->HalftonePixelBound = fixedBounds ? 8 : q.B(kInqPixelBoundHalftone);
  a->DiffusionPixelBound = fixedBounds ? 8 : q.B(kInqPixelBoundDiffusion);
  a->Gray4bitsPixelBound = fixedBounds ? 2 : q.B(kInqPixelBoundGray4);
  a->ButtonFunctionNumber = q.B(kInqButtonFunctions);
  a->UltraSonicSensorCount = q.B(kInqUltrasonicSensors);
  // A zero byte falls back to the gray bound, so GrayPixelBound must be set before this line; the
  // next line depends on ColorPixelBound in the same way.
  a->Reserved2[0] = fixedBounds ? 1 : (q.B(kInqReservedBound0) ? q.B(kInqReservedBound0) : a->GrayPixelBound);
  a->Reserved2[1] = fixedBounds ? 1 : (q.B(kInqReservedBound1) ? q.B(kInqReservedBound1) : a->ColorPixelBound);
  a->YCbCrCapability = q.B(kInqYccCapability);
  a->MinimumRes = model->GetFeature(QV_FEATURE_MIN_RES_75) ? 75 : q.W(kInqMinimumRes);
  a->FrontADFBackground_R = q.B(kInqFrontBackground);
  a->FrontADFBackground_G = q.B(kInqFrontBackground + 1);
  a->FrontADFBackground_B = q.B(kInqFrontBackground + 2);
  a->RearADFBackground_R = q.B(kInqRearBackground);
  a->RearADFBackground_G = q.B(kInqRearBackground + 1);
  a->RearADFBackground_B = q.B(kInqRearBackground + 2);
  a->FlatbedBackground_R = q.B(kInqFlatbedBackground);
  a->FlatbedBackground_G = q.B(kInqFlatbedBackground + 1);
  a->FlatbedBackground_B = q.B(kInqFlatbedBackground + 2);
  a->ApplyLearningData = q.Bit(kInqApplyLearningData) ? 1 : 0;
  a->ScannerCapability0 = Rows(q.d, kCapability0Rows);
  a->ScannerCapability1 = Capability1(q);
  a->ScannerCapability2 = Capability2(q);
  a->ScannerCapability3 = Capability3(q, eat.abyData);
  a->ScannerCapability4 = 0;
  a->ShowSelectionsLCD = q.W(kInqLcdSelections);
  a->Consumables = q.W(kInqConsumables);
  // Read straight from the table, high byte first: 0x04, 0xB0 give 1200.
  a->SlaveOpticalRes = WORD((eat.abyData[kEatSlaveOpticalRes] << 8) | eat.abyData[kEatSlaveOpticalRes + 1]);
  a->SlaveResolutionIndex = 0;
  // Handed over last, when the record is complete.
  if (allocate) *ppAbility = a;
  return 0;
}

// An unknown handle is reported before a null ppAbility. A null *ppAbility is valid and asks for a
// new record.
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

// Asks the device for its condition unless a job is running; then the answer is busy and the
// device is left alone.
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
      // Lives to the end of this block, so the request and the reading of its error both happen
      // inside the bracket.
      IoBracket bracket(item);
      if (!bracket.Ok()) {
        ret = ItemError(item);
      } else if (!item->pIoObject->RequestSense(1)) {
        ret = TransportError(item);
        // A failed request must not look like success when the transport has no error code to
        // give.
        if (ret == 0) ret = -VORL_SYSTEM_ERROR;
      }
    }
    DbgPrintf(1, "<= QVDeviceStatus ret=%d", int(ret));
    return ret;
  });
}
