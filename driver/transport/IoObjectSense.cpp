// Sense data of a failed command, turned into a driver status.
#include <cstring>

#include "transport/IoObject.h"
#include "base/QvDbg.h"
#include "base/QvStatus.h"

namespace {

struct SensePair {
  WORD wAscAscq;  // additional sense code (high byte) and qualifier (low byte)
  long lStatus;   // the driver status it stands for
};

// Pairs 0x0000 and 0x0006 are absent because SenseStatus hands them to the sense key first. The
// QV_STATUS_* values are entered without a minus sign and are compared in that same form by
// ReadImage. Several pairs may share a status, as 0x8001 and 0x8009 do.
const SensePair kSensePairs[] = {
    {0x1502, -VORL_FB_HOME_SENSOR_ERR},
    {0x1504, -VORL_LOCK_ERROR},
    {0x1505, -VORL_ULTRASONIC_ERROR},
    {0x1A00, -VORL_PARAMETER_CHECK_ERROR},
    {0x2000, -VORL_PARAMETER_CHECK_ERROR},
    {0x2600, -VORL_PARAMETER_CHECK_ERROR},
    {0x2601, -VORL_PARAMETER_CHECK_ERROR},
    {0x2602, -VORL_PARAMETER_CHECK_ERROR},
    {0x2C02, -VORL_PARAMETER_CHECK_ERROR},
    {0x4401, -VORL_FB_DRAM_ERR},
    {0x4402, -VORL_ADF_DRAM_ERR},
    {0x4403, -VORL_WRITE_NVM_ERROR},
    {0x6001, -VORL_FB_LAMP_ERR},
    {0x6002, -VORL_ADF_LAMP_ERR},
    {0x6003, -VORL_ADF_REAR_LAMP_ERR},
    {0x6200, -VORL_HOME_SENSOR_ERROR},
    {0x8001, -VORL_PAPER_JAM},
    {0x8002, -VORL_ADF_COVER_OPEN},
    {0x8003, -VORL_NO_PAPER_IN_ADF},
    {0x8004, -VORL_END_OF_PAGE},
    {0x8005, -VORL_MULTI_FEED},
    {0x8007, -VORL_FB_COVER_OPEN},
    {0x8009, -VORL_PAPER_JAM},
    {0x8015, -VORL_PICK_UP_ROLLER_ERROR},
    {0x8016, QV_STATUS_EOP_MULTI_FEED},
    {0x801C, -VORL_SKEW_ERROR},
    {0x801D, -VORL_ADF_NEXT_PAGE_MISS_FEED},
    {0x8021, -VORL_BLANK_PAPER},
    {0x8022, -VORL_END_OF_FILE},
    {0x8023, QV_STATUS_SENSE_8023},
    {0x8024, QV_STATUS_SENSE_8024},
    {0x8025, -VORL_STAPLE_DETECTED},
    {0x8026, -VORL_END_OF_SCAN},
    {0x9000, -VORL_SCANNER_BUSY},
    {0xA001, -VORL_SCANNER_BUSY},
};

// Keys without a case, 0 among them, give 0, which ProcessSense treats as success.
long SenseKeyStatus(BYTE key) {
  switch (key) {
  case 2:
    return -VORL_SCANNER_WARM_UP;
  case 3:
  case 4:
  case 6:
  case 9:
    return -VORL_HANDSHAKE_TIMEOUT;
  case 5:
    return -VORL_PARAMETER_CHECK_ERROR;
  case 11:
    return -VORL_READ_ABORT;
  default:
    return 0;
  }
}

}  // namespace

// ASC 0x80 with ASCQ 0x05 forms 0x8005 and gives -VORL_MULTI_FEED, whatever the key. A pair
// missing from the table is an error even when the key is 0.
long IoObject::SenseStatus(BYTE senseKey, BYTE asc, BYTE ascq) {
  const WORD pair = WORD((asc << 8) | ascq);
  if (pair == 0x0000 || pair == 0x0006) return SenseKeyStatus(senseKey & 0x0F);
  for (const SensePair &p : kSensePairs)
    if (p.wAscAscq == pair) return p.lStatus;
  return -VORL_UNKNOW_ERROR;
}

bool IoObject::ProcessSense() {
  DbgPrintf(1, "=>IoObject::ProcessSense() ");
  const BYTE *s = abySense;
  // The top bit is masked off, so 0xF0 is accepted like 0x70. With any code other than 0x70 or
  // 0x7F the last status stays as it was and decides the result.
  const BYTE code = s[4] & 0x7F;
  WORD pair = 0;
  if (code == 0x70 || code == 0x7F) {
    pair = WORD((s[7] << 8) | s[8]);
    SetLastStatus(0);
    SetLastStatus(SenseStatus(s[5] & 0x0F, s[7], s[8]));
  }
  const long status = GetLastStatus();
  const bool ret = status == 0;
  if (ret) {
    // Clearing on success keeps the figures of an earlier page end from being taken for current
    // ones.
    memset(&PageValues, 0, sizeof(PageValues));
  } else {
    // The fields are filled for every nonzero status, not just page ends. Bytes 00 00 10 00 at
    // offset 9 mean 4096 valid bytes, which ReadImage limits to its block size. The last field
    // ends at byte 40, inside the 44 bytes of sense data.
    PageValues.dwSenseInfo = QvReadBE32(s + 9);
    PageValues.dwImageWidth = QvReadBE32(s + 19);
    PageValues.dwImageHeight = QvReadBE32(s + 23);
    PageValues.dwImageSize = QvReadBE32(s + 27);
    PageValues.wImageJPEGDRI = QvReadBE16(s + 31);
    PageValues.dwImageBytesPerLine = QvReadBE32(s + 33);
    PageValues.dwImageScanMode = QvReadBE32(s + 37);
  }
  DbgPrintf(1, "FW Sense data -- ASC & ASCQ=%x sense errorcode=%d, LLD long-error=%i", pair, s[4],
            int(status));
  // This condition affects logging only; a page end combined with a multi-feed has its values
  // stored as well but not printed.
  if (status == -VORL_END_OF_PAGE || status == -VORL_END_OF_FILE || status == -VORL_END_OF_SCAN ||
      status == -VORL_BLANK_PAPER) {
    DbgPrintf(1, "FW -- dwSenseInfo = %d", int(PageValues.dwSenseInfo));
    DbgPrintf(1, "FW -- dwImageSize = %d", int(PageValues.dwImageSize));
    DbgPrintf(1, "FW -- dwImageWidth = %d", int(PageValues.dwImageWidth));
    DbgPrintf(1, "FW -- dwImageHeight = %d", int(PageValues.dwImageHeight));
    DbgPrintf(1, "FW -- wImageJPEGDRI = %d", int(PageValues.wImageJPEGDRI));
    DbgPrintf(1, "FW -- dwImageScanMode = 0x%04x", unsigned(PageValues.dwImageScanMode));
  }
  DbgPrintf(1, "<=IoObject::ProcessSense() Ret=%d", ret);
  return ret;
}
