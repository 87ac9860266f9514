// The NVM functions of the QV interface: whole records and single tags, read,
// written, tested and initialized.
#include <cstring>
#include <ctime>

#include "api/QvDriver.h"
#include "api/QvExport.h"
#include "base/QvDbg.h"
#include "device/CImprinter.h"
#include "device/QvInquiryMap.h"
#include "job/CScanner.h"
#include "job/QvNvm.h"

namespace {

// Moves NVM records between the caller and the device, whole for tag 0 and otherwise one tag at a
// time, after the tag and the scanner's inquiry bits have been checked. A record's version divided
// by 100 gives its layout; layout 2 keeps most fields used here one byte further on than layout 1,
// so offsets are written for layout 1 and shifted. The test and the initialization both read the
// full record, change a copy and write that back. Initialization then updates the imprinter's
// separate record too.
constexpr WORD kDateOffsetV1 = 32;  // BornMonth; six words up to FirstScanYear

// Copies bytes instead of storing through a WORD pointer, because layout 2 puts words at odd
// offsets such as 33. The value stays in host byte order, unlike the imprinter record's big-endian
// fields.
void WriteHost16(BYTE *p, WORD v) { memcpy(p, &v, 2); }

// Uses local time. The struct counts months from 0 and years from 1900, so tm_mon 0 with tm_year
// 100 becomes month 1 of year 2000.
void Today(WORD *month, WORD *day, WORD *year) {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  *month = WORD(t.tm_mon + 1);
  *day = WORD(t.tm_mday);
  *year = WORD(t.tm_year + 1900);
}

}  // namespace

// If *ppData is null a block is allocated for the caller; otherwise the caller's block must be
// large enough for the layout's record or the tag's data.
extern "C" long QVReadNVMData(DWORD, HDevice *pHDevice, void **ppData, long Tag, long *) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVReadNVMData -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    DbgPrintf(1, " Tag=%d", int(Tag));
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (static_cast<unsigned long>(Tag) > QV_NVM_MAX_TAG) {
      // The cast to unsigned turns a negative tag into a huge number, so one comparison rejects
      // both ends of the range.
      DbgPrintf(1, "Unknow Tag.");
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else if (!ppData) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else {
      const CScanner *model = item->pScanner;
      if (Tag == 0 && !model->InquiryBit(kInqNvmWholeRead)) {
        DbgPrintf(1, " Not support read whole NVRAM.");
        ret = -VORL_PARAMETER_CHECK_ERROR;
      } else if (Tag != 0 && !model->InquiryBit(kInqNvmTagRead)) {
        DbgPrintf(1, " Not support read specific tag NVRAM.");
        ret = -VORL_PARAMETER_CHECK_ERROR;
      }
      // Data land in this local buffer first, so a failed read changes neither the caller's block
      // nor *ppData.
      BYTE result[QV_NVM_BUFFER_SIZE];
      memset(result, 0, sizeof(result));
      DWORD length = 0;
      if (ret == 0) {
        IoBracket bracket(item);
        if (!bracket.Ok()) {
          ret = ItemError(item);
        } else if (Tag == 0) {
          BYTE version = 0;
          WORD size = 0;
          // A version of 200 gives layout 2, whose size NVMRecordSize then supplies. After a
          // failed read the length is computed but not used, because ret is no longer 0.
          ret = InternalReadNVMData_Full(item, result, &version, &size);
          // The caller's record has the layout's size, whatever the device reports.
          length = NVMRecordSize(BYTE(version / 100));
        } else {
          WORD n = 0;
          ret = InternalReadNVMData_Tag(item, Tag, result, &n);
          length = n;
        }
      }
      if (ret == 0 && !*ppData) {
        // Allocated only after a successful read, when the length is known, so no error path has a
        // block to give back.
        void *block = NewRecord(length);
        if (!block) {
          DbgPrintf(1, "memory allocation failed : %s", "NVM record");
          ret = -VORL_ALLOCATE_MEMORY_FAILED;
        } else {
          *ppData = block;
        }
      }
      if (ret == 0) memcpy(*ppData, result, length);
    }
    DbgPrintf(1, "<= QVReadNVMData ret=%d", int(ret));
    return ret;
  });
}

// Tag 0 writes the whole record and ignores Type; other tags pass Type on with the data. Both
// forms need their own inquiry bit.
extern "C" long QVWriteNVMData(DWORD, HDevice *pHDevice, long Tag, long Type, void *pData,
                               long WriteToDevice) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVWriteNVMData -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    DbgPrintf(1, " Tag=%ld Type=%d WriteToDevice=%d", Tag, int(Type), int(WriteToDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    const BYTE *data = static_cast<const BYTE *>(pData);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (static_cast<unsigned long>(Tag) > QV_NVM_MAX_TAG) {
      DbgPrintf(1, "Unknow Tag.");
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else if (!data) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else {
      const CScanner *model = item->pScanner;
      // The layout comes from the model's stored NVM version and not from a fresh read; the
      // caller's whole record is checked against it before the device is opened.
      const BYTE cached = item->pScanner->GetNVMVersion();
      if (Tag != 0 && !model->InquiryBit(kInqNvmTagWrite)) {
        DbgPrintf(1, " Not support write specific tag NVRAM.");
        ret = -VORL_PARAMETER_CHECK_ERROR;
      } else if (Tag == 0 && !model->InquiryBit(kInqNvmWholeWrite)) {
        DbgPrintf(1, " Not support write whole NVRAM.");
        ret = -VORL_PARAMETER_CHECK_ERROR;
      } else if (Tag == 0 && !CheckSendUserNVMData(data, cached)) {
        ret = -VORL_PARAMETER_CHECK_ERROR;
      } else {
        IoBracket bracket(item);
        if (!bracket.Ok())
          ret = ItemError(item);
        else if (Tag == 0)
          ret = InternalWriteNVMData_Full_WithDTQ(item, data, cached, QV_NVM_DTQ);
        else
          ret = InternalWriteNVMData_Tag(item, Tag, Type, data);
      }
    }
    DbgPrintf(1, "<= QVWriteNVMData ret=%d", int(ret));
    return ret;
  });
}

// Proves that the NVM can be written by storing today's date, reading it back and then restoring
// the first record. Nothing is written if the first read fails.
extern "C" long QVTestNVM(DWORD, HDevice *pHDevice) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> TestNVM -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else {
      IoBracket bracket(item);
      // a keeps the record as first read, b is the copy with the test dates, and c receives what
      // the device returns afterwards.
      BYTE a[QV_NVM_BUFFER_SIZE], b[QV_NVM_BUFFER_SIZE], c[QV_NVM_BUFFER_SIZE];
      memset(a, 0, sizeof(a));
      BYTE version = 0;
      WORD size = 0;
      if (!bracket.Ok()) {
        ret = ItemError(item);
      } else if ((ret = InternalReadNVMData_Full(item, a, &version, &size)) == 0) {
        const BYTE major = BYTE(version / 100);
        // The date words begin at byte 32 in layout 1 and at byte 33 in layout 2.
        const WORD dates = WORD(kDateOffsetV1 + (major == 2 ? 1 : 0));
        memcpy(b, a, sizeof(b));
        WORD month, day, year;
        Today(&month, &day, &year);
        // Two dates of three words lie side by side: in layout 1 the first fills bytes 32 to 37
        // and the second 38 to 43.
        for (int i = 0; i < 2; ++i) {
          WriteHost16(b + dates + 6 * i, month);
          WriteHost16(b + dates + 6 * i + 2, day);
          WriteHost16(b + dates + 6 * i + 4, year);
        }
        ret = InternalWriteNVMData_Full_WithDTQ(item, b, major, QV_NVM_DTQ);
        if (ret == 0) {
          memset(c, 0, sizeof(c));
          BYTE v2 = 0;
          WORD s2 = 0;
          ret = InternalReadNVMData_Full(item, c, &v2, &s2);
          // Only the 12 date bytes are compared, so a difference elsewhere in the record does not
          // fail the test.
          if (ret == 0 && memcmp(c + dates, b + dates, 12) != 0) ret = -VORL_UNKNOW_ERROR;
        }
        // The record as first read goes back in every case. When that fails the
        // test's dates stay in the device, so the call cannot succeed.
        long restored = InternalWriteNVMData_Full_WithDTQ(item, a, major, QV_NVM_DTQ);
        if (restored != 0) {
          DbgPrintf(1, "TestNVM: restoring the NVM record failed ret=%d", int(restored));
          ret = restored;
        }
      }
    }
    DbgPrintf(1, "<= TestNVM ret=%d", int(ret));
    return ret;
  });
}

// Builds a fresh record from zeros instead of editing the old one, so whatever is not set below is
// lost. The imprinter's record, in contrast, is read, patched and sent back.
extern "C" long QVInitializeNVM(DWORD, HDevice *pHDevice, NVMINITPARAMETER_VER200 *pParameter) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> InitializeNVM");
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (!pParameter) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else {
      BYTE sn[24] = {};
      BYTE ccdType = 0, functionIndex = 0;
      // With any other Version the parameter's fields are not read; initialization still goes on,
      // with a zero serial number and zero type and index.
      if (pParameter->Version == QV_RECORD_VERSION) {
        memcpy(sn, pParameter->SN, sizeof(sn));
        ccdType = pParameter->CCDType;
        functionIndex = pParameter->FunctionIndex;
      }
      IoBracket bracket(item);
      BYTE r[QV_NVM_BUFFER_SIZE];
      memset(r, 0, sizeof(r));
      BYTE version = 0;
      WORD size = 0;
      if (!bracket.Ok())
        ret = ItemError(item);
      else
        ret = InternalReadNVMData_Full(item, r, &version, &size);
      const BYTE major = item->pScanner->GetNVMVersion();
      WORD month, day, year;
      Today(&month, &day, &year);
      // For any other layout the scanner's record is left unwritten, but ret stays 0 and the
      // imprinter part below still runs.
      if (ret == 0 && (major == 1 || major == 2)) {
        const WORD shift = major == 2 ? 1 : 0;
        BYTE n[QV_NVM_BUFFER_SIZE];
        memset(n, 0, sizeof(n));
        // The version byte sits at offset 2 in both layouts, hence no shift; layout 2 is stored as
        // 200.
        n[2] = BYTE(major * 100);
        // The edge calibrations are the device's own; they survive.
        memcpy(n + 20 + shift, r + 20 + shift, 12);
        // Only the first of the two dates is set; the second, from byte 38 plus the shift, stays
        // zero from the memset.
        WriteHost16(n + 32 + shift, month);
        WriteHost16(n + 34 + shift, day);
        WriteHost16(n + 36 + shift, year);
        WriteHost16(n + 74 + shift, 15);
        // The 24 bytes fill offsets 50 to 73 and end right before the word at 74, so a longer
        // serial number would overwrite it.
        memcpy(n + 50 + shift, sn, sizeof(sn));
        n[48 + shift] = ccdType;
        n[125 + shift] = functionIndex;
        const bool offDefault = item->pScanner->InquiryBit(kInqNvmPowerOffDefault);
        WriteHost16(n + 126 + shift, offDefault ? 240 : 0);
        ret = InternalWriteNVMData_Full_WithDTQ(item, n, major, QV_NVM_DTQ);
      }
      if (ret == 0 && item->pImprinter && item->pImprinter->IsFound()) {
        QV_Imprinter_Info_VER1 info;
        if (!item->pImprinter->GetImprinterInfo(&info)) {
          ret = TransportError(item);
        } else {
          BYTE block[QV_IMPRINTER_NVM_BUFFER_SIZE];
          memset(block, 0, sizeof(block));
          // The sum is made as a DWORD, so even a wNVMSize of 65535 gives 65542 instead of
          // wrapping; the cap then keeps the transfer inside the block.
          DWORD length = DWORD(info.wNVMSize) + 7;
          if (length > sizeof(block)) length = sizeof(block);
          // Reading first preserves the bytes that are not patched below, because the same length
          // is sent back afterwards.
          if (!item->pIoObject->Read(block, length, 523)) {
            ret = TransportError(item);
          } else {
            QvWriteBE32(block + 17, 0);
            QvWriteBE32(block + 21, 0);
            QvWriteBE32(block + 25, 112500000);
            QvWriteBE16(block + 55, 0);
            QvWriteBE16(block + 57, 0);
            QvWriteBE16(block + 59, 0);
            // The serial number takes bytes 89 to 112, directly before the date words that start
            // at 113.
            memcpy(block + 89, sn, sizeof(sn));
            QvWriteBE16(block + 113, month);
            QvWriteBE16(block + 115, day);
            QvWriteBE16(block + 117, year);
            if (!item->pIoObject->Send(block, length, 523)) ret = TransportError(item);
          }
        }
      }
    }
    DbgPrintf(1, "<= InitializeNVM ret=%d", int(ret));
    return ret;
  });
}
