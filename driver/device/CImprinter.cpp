/*
 * Talks to a scanner's imprinter through records sent and read over the transport. Print settings
 * take two steps: StoreParameter checks the application's values and builds ready-to-send blocks
 * in memory, and InternalSetImprinterParameter later sends them with the current time and the
 * print positions. The enable flags link the two steps and decide which blocks go out.
 * FindImprinter has to run first, because byFound gates both the head check and the sending of
 * settings. When a transfer fails, the transport's status is copied into this object's last
 * status.
 */
#include "device/CImprinter.h"

#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>

#include "base/QvDbg.h"
#include "base/QvStatus.h"
#include "device/QvInquiryMap.h"

namespace {

constexpr WORD kInquiryType = 512, kInfoType = 513, kParameterType = 514, kMaskType = 515;
constexpr WORD kDateTimeBlockType = 516, kSymbolType = 517, kPrintImageType = 518;
constexpr WORD kClockType = 519, kHeadType = 524, kMotorType = 525;
// Application blocks larger than this are not imprinter data.
constexpr DWORD kMaxBlock = 1u << 24;

// Fills the 7-byte header: two zero bytes, a 1, then total as a big-endian 32-bit number. For the
// 39-byte parameter record this gives 00 00 01 00 00 00 27. The payload starts at offset 7.
void LongHeader(BYTE *r, DWORD total) {
  r[0] = r[1] = 0;
  r[2] = 1;
  QvWriteBE32(r + 3, total);
}

// Date-time formats each DateTimeType allows, one bit per format 0-7.
bool FormatAllowed(unsigned format, BYTE dateTimeType) {
  // Indexed by format, with bit n standing for DateTimeType n counted from 1. Format 2 holds bits
  // 3 and 6 (0x48): for type 3, 0x48 >> 3 is 9, whose low bit is set, so it is allowed; for type 4
  // the shift gives 4 and it is refused.
  static const BYTE kAllowedTypes[8] = {
      (1 << 1) | (1 << 3) | (1 << 4) | (1 << 6), (1 << 2) | (1 << 3) | (1 << 5) | (1 << 6),
      (1 << 3) | (1 << 6), (1 << 4) | (1 << 6), (1 << 5) | (1 << 6), (1 << 6), 0xFF, 0xFF};
  // Both limits are needed: format comes from a 4-bit field and can reach 15, past the end of the
  // table.
  if (format >= 8 || dateTimeType > 7) return false;
  return (kAllowedTypes[format] >> dateTimeType) & 1;
}

}  // namespace

CImprinter::CImprinter(IoObject *transport) : pIoObject(transport) {}

CImprinter::~CImprinter() = default;

bool CImprinter::SendRecord(BYTE *record, DWORD size, WORD type, const char *failure) {
  if (pIoObject->Send(record, size, type)) return true;
  SetLastStatus(pIoObject->GetLastStatus());
  if (failure) DbgPrintf(1, "%s", failure);
  return false;
}

// Sends a one-byte command as an 8-byte record, the value following the header. The head and motor
// switches both go through here.
bool CImprinter::SendSwitch(WORD type, BYTE value, const char *failure) {
  BYTE r[8];
  LongHeader(r, 8);
  r[7] = value;
  return SendRecord(r, sizeof(r), type, failure);
}

bool CImprinter::SendBlock(const Block &b, WORD type) {
  return SendRecord(b.data.get(), b.length, type, nullptr);
}

// The result tells whether the read worked, not whether an imprinter is there; ask IsFound for
// that. Clearing the record first means a failed read leaves zeros instead of an older answer.
bool CImprinter::FindImprinter() {
  DbgPrintf(1, "=>FindImprinter()");
  memset(abyInquiry, 0, sizeof(abyInquiry));
  bool ret = pIoObject->Read(abyInquiry, sizeof(abyInquiry), kInquiryType);
  if (!ret) SetLastStatus(pIoObject->GetLastStatus());
  byFound = ret && kImprinterFound.In(abyInquiry) ? 1 : 0;
  DbgPrintf(1, "ImprinterStatus = %d", int(byFound));
  DbgPrintf(1, "<=FindImprinter ret=%d", ret ? 1 : 0);
  return ret;
}

bool CImprinter::CheckImprinterHead() {
  bool ret = true;
  if (!byFound) {
    byHeadStatus = 0;
  } else {
    // Read into a local record so that a failed read leaves both the last good inquiry and the
    // previous head status unchanged.
    BYTE r[QV_IMPRINTER_RECORD_SIZE] = {};
    ret = pIoObject->Read(r, sizeof(r), kInquiryType);
    if (ret) {
      memcpy(abyInquiry, r, sizeof(r));
      byHeadStatus = kImprinterHeadReady.In(r) ? 1 : 0;
    } else {
      SetLastStatus(pIoObject->GetLastStatus());
    }
  }
  DbgPrintf(1, "ImprinterHeadStatus = %i", int(byHeadStatus));
  return ret;
}

bool CImprinter::EnableImprinterHead() {
  bool ret = SendSwitch(kHeadType, 1, "send enable imprinter head failure");
  if (ret) byHeadEnabled = 1;
  return ret;
}

bool CImprinter::DisableImprinterHead() {
  bool ret = SendSwitch(kHeadType, 0, "send disable imprinter head failure");
  if (ret) byHeadEnabled = 0;
  return ret;
}

// Does nothing when the motor already runs, so a prefire request made then has no effect. A failed
// send leaves the flag clear and the next call tries again.
bool CImprinter::StartImprinterMotor(bool prefire) {
  if (byMotorRunning) return true;
  DbgPrintf(1, "=>StartImprinterMotor -- Prefire = %d", prefire ? 1 : 0);
  bool ret = SendSwitch(kMotorType, prefire ? 1 : 5, "send start imprinter motor failure!!");
  byMotorRunning = ret ? 1 : 0;
  return ret;
}

bool CImprinter::StopImprinterMotor(bool check) {
  if (!byMotorRunning) return true;
  DbgPrintf(1, "=>StopImprinterMotor -- NeedCheck = %d", check ? 1 : 0);
  bool ret = SendSwitch(kMotorType, check ? 2 : 0, "send stop imprinter motor failure");
  // Cleared even when the send failed, so a later StartImprinterMotor sends its command again
  // instead of returning early.
  byMotorRunning = 0;
  return ret;
}

bool CImprinter::GetImprinterInfo(QV_Imprinter_Info_VER1 *out) {
  BYTE r[QV_IMPRINTER_RECORD_SIZE] = {};
  if (!pIoObject->Read(r, sizeof(r), kInfoType)) {
    SetLastStatus(pIoObject->GetLastStatus());
    return false;
  }
  QV_Imprinter_Info_VER1 info;
  // The raw copy brings over the single-byte fields; the multi-byte numbers are then rewritten
  // from their big-endian form. Their offsets in the record follow on: five 32-bit values from 3
  // to 22, the size at 23, four more from 26 to 41, then two 16-bit values at 42 and 44.
  memcpy(&info, r, sizeof(info));
  for (int i = 0; i < 5; ++i) info.dwValue[i] = QvReadBE32(r + 3 + 4 * i);
  info.wNVMSize = QvReadBE16(r + 23);
  for (int i = 0; i < 4; ++i) info.dwValue2[i] = QvReadBE32(r + 26 + 4 * i);
  info.wValue[0] = QvReadBE16(r + 42);
  info.wValue[1] = QvReadBE16(r + 44);
  Info = info;
  if (out) *out = info;
  return true;
}

// Drops the built blocks but not the enable flags. The sending code tests each block's data, so a
// dropped block is skipped.
void CImprinter::ClearAllData() {
  for (Block *b : {&MultiPage, &Symbol, &PrintImage, &DateTime}) {
    b->data.reset();
    b->length = 0;
  }
}

// Leaves the built blocks and bySettingsActive alone; those have their own calls.
void CImprinter::ClearEnableFlags() {
  byEnableAny = byEnableCounter = byEnablePrintImage = byEnableDateTime = 0;
  byDateTimeType = byEnableMultiPage = 0;
}

// Only raises enable flags and never lowers them, so flags from an earlier call stay in force
// unless ClearEnableFlags runs first. The pointers are read during the call only, as the symbols
// and images are copied into the blocks.
long CImprinter::StoreParameter(const ImprinterParameter &p, const BYTE *counterSymbols,
                                const BYTE *printImage, const BYTE *dateTimeSymbols,
                                const BYTE *multiPages) {
  // Replaces a block with a zero-filled one, so bytes not written later, such as offset 8 of the
  // symbol blocks, go out as 0. On failure the length is 0 too, keeping data and length in step.
  auto make = [](Block &b, DWORD length) {
    b.data.reset(new (std::nothrow) BYTE[length]());
    b.length = b.data ? length : 0;
    return b.data != nullptr;
  };
  if (p.EnableCounter) {
    byEnableAny = byEnableCounter = 1;
    dwCounterStartValue = p.dwCounterStartValue;
    dwCounterLength = p.CounterLength;
    dwCounterYPosition = p.dwCounterYPosition;
    byCounterControl = p.CounterControl;
  }
  if (p.EnablePrintImage) {
    byEnableAny = byEnablePrintImage = 1;
    dwPrintImageYPosition = p.dwPrintImageYPosition;
    // The size limit is tested before the 7 header bytes are added, so the sum cannot wrap. A size
    // of 0 is accepted without a pointer and yields a block of just the header.
    if (p.dwPrintImageSize > kMaxBlock || (p.dwPrintImageSize && !printImage)) return -VORL_PARAMETER_CHECK_ERROR;
    if (!make(PrintImage, 7 + p.dwPrintImageSize)) return -VORL_ALLOCATE_MEMORY_FAILED;
    LongHeader(PrintImage.data.get(), PrintImage.length);
    if (p.dwPrintImageSize) memcpy(PrintImage.data.get() + 7, printImage, p.dwPrintImageSize);
  }
  if (p.DateTimeType) {
    byEnableAny = byEnableDateTime = 1;
    // Kept counted from 0 for the page mask, while FormatAllowed below takes the application's
    // value counted from 1.
    byDateTimeType = BYTE(p.DateTimeType - 1);
    dwDateTimeYPosition = p.dwDateTimeYPosition;
    if (dateTimeSymbols) {
      DWORD sum = 0;
      for (BYTE s : p.DateTimeSymbolSize) sum += s;
      // 21 is the 7-byte header, two bytes, and six pairs of id and size; each unit of symbol size
      // adds two data bytes. Six symbols of size 8 give 21 + 2 * 48 = 117 bytes.
      if (!make(DateTime, 21 + 2 * sum)) return -VORL_ALLOCATE_MEMORY_FAILED;
      BYTE *d = DateTime.data.get();
      LongHeader(d, DateTime.length);
      d[7] = p.DateTimeSeparateSymbolDirection;
      for (int i = 0; i < 6; ++i) {
        d[9 + 2 * i] = p.DateTimeSymbolId[i];
        d[10 + 2 * i] = p.DateTimeSymbolSize[i];
      }
      memcpy(d + 21, dateTimeSymbols, 2 * sum);
    }
  }
  // The symbol block is built for the date-time as well as for the counter, so counterSymbols is
  // required for either one once a symbol size is not 0.
  if (byEnableCounter || byEnableDateTime) {
    DWORD sum = 0;
    for (BYTE s : p.CounterSymbolSize) sum += s;
    if (sum && !counterSymbols) return -VORL_PARAMETER_CHECK_ERROR;
    // Same layout as the date-time block but with ten pairs: 7 + 2 + 20 = 29 bytes before the
    // symbol data.
    if (!make(Symbol, 29 + 2 * sum)) return -VORL_ALLOCATE_MEMORY_FAILED;
    BYTE *d = Symbol.data.get();
    LongHeader(d, Symbol.length);
    d[7] = p.DigitNumberDirection;
    for (int i = 0; i < 10; ++i) {
      d[9 + 2 * i] = p.CounterSymbolId[i];
      d[10 + 2 * i] = p.CounterSymbolSize[i];
    }
    if (sum) memcpy(d + 29, counterSymbols, 2 * sum);
  }
  if (byEnableAny && p.EnableMultiPagesSetting) {
    byEnableMultiPage = 1;
    const DWORD n = p.dwMultiPagesSettingSize;
    if (n > kMaxBlock || (n && !multiPages)) return -VORL_PARAMETER_CHECK_ERROR;
    if (!make(MultiPage, 7 + n)) return -VORL_ALLOCATE_MEMORY_FAILED;
    LongHeader(MultiPage.data.get(), MultiPage.length);
    if (n) memcpy(MultiPage.data.get() + 7, multiPages, n);
    for (DWORD i = 0; i < n; ++i) {
      const BYTE b = multiPages[i];
      // Each page byte may only ask for items that are enabled. Byte 0x2A, for example, needs the
      // counter (0x02) and the date-time (0x08) in format 2, which passes for DateTimeType 3 or 6.
      const bool ok = (!(b & 0x01) || byEnablePrintImage) && (!(b & 0x02) || byEnableCounter) &&
                      (!(b & 0x08) || (byEnableDateTime && FormatAllowed(b >> 4, p.DateTimeType)));
      if (!ok) {
        DbgPrintf(1, "The datetime setting is out of the scope of the SetImprinterParameter defined.");
        return -VORL_PARAMETER_CHECK_ERROR;
      }
    }
  }
  // Reached only when every setting was accepted; an early return leaves the previous value.
  bySettingsActive = byEnableAny;
  return 0;
}

// Succeeds without sending when no imprinter was found. With nothing enabled it sends only a zero
// mask. Otherwise a failed record does not stop the ones after it, but makes the result false.
bool CImprinter::InternalSetImprinterParameter() {
  if (!byFound) return true;
  if (!byEnableAny) {
    BYTE mask[8];
    LongHeader(mask, 1);
    mask[7] = 0;
    return SendRecord(mask, sizeof(mask), kMaskType, nullptr);
  }
  bool ret = true;
  BYTE clock[14];
  LongHeader(clock, sizeof(clock));
  time_t now = time(nullptr);
  struct tm t;
  // Local time is taken at sending, not when the settings were stored. tm_year counts from 1900
  // and tm_mon from 0, hence the two additions.
  localtime_r(&now, &t);
  QvWriteBE16(clock + 7, WORD(t.tm_year + 1900));
  clock[9] = BYTE(t.tm_mon + 1);
  clock[10] = BYTE(t.tm_mday);
  clock[11] = BYTE(t.tm_hour);
  clock[12] = BYTE(t.tm_min);
  clock[13] = BYTE(t.tm_sec);
  ret &= SendRecord(clock, sizeof(clock), kClockType, nullptr);
  // The per-page mask takes the place of the single mask; just one of the two is sent.
  if (byEnableMultiPage && MultiPage.data) {
    ret &= SendBlock(MultiPage, kMaskType);
  } else {
    BYTE mask[8];
    LongHeader(mask, 1);
    // The date-time type sits above bit 3. Counter plus DateTimeType 3, stored as 2, gives 0x06 |
    // 0x08 | 0x20 = 0x2E.
    mask[7] = BYTE((byEnablePrintImage ? 0x01 : 0) | (byEnableCounter ? 0x06 : 0) |
                   (byEnableDateTime ? (0x08 | (byDateTimeType << 4)) : 0));
    ret &= SendRecord(mask, sizeof(mask), kMaskType, nullptr);
  }
  if ((byEnableCounter || byEnableDateTime) && Symbol.data) ret &= SendBlock(Symbol, kSymbolType);
  if (byEnablePrintImage && PrintImage.data) ret &= SendBlock(PrintImage, kPrintImageType);
  if (byEnableDateTime && DateTime.data) ret &= SendBlock(DateTime, kDateTimeBlockType);
  // Fields of items that are not enabled stay 0 in the record.
  BYTE parameter[39] = {};
  LongHeader(parameter, sizeof(parameter));
  if (byEnableCounter) {
    QvWriteBE32(parameter + 7, dwCounterStartValue);
    QvWriteBE32(parameter + 11, dwCounterLength);
    QvWriteBE32(parameter + 15, dwCounterYPosition);
    parameter[27] = byCounterControl;
  }
  if (byEnablePrintImage) QvWriteBE32(parameter + 19, dwPrintImageYPosition);
  if (byEnableDateTime) QvWriteBE32(parameter + 23, dwDateTimeYPosition);
  if (!SendRecord(parameter, sizeof(parameter), kParameterType, nullptr)) return false;
  return ret;
}
