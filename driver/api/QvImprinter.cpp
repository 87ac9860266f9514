// The imprinter's exported functions, and the imprinter's part of a job stop.
#include <cstring>

#include "device/CImprinter.h"
#include "base/QvDbg.h"
#include "api/QvDriver.h"
#include "api/QvExport.h"
#include "job/CScanner.h"

namespace {

// Reports the imprinter's abilities, stores and sends its print settings, and resets it when a job
// stops. Each entry point looks up the scanner item by handle, holds an IoBracket around the
// device traffic and turns a failed step into a negative code. Settings live in the item's
// CImprinter: old flags and data are cleared, StoreParameter takes the new ones, then
// InternalSetImprinterParameter passes them on. The application's scan parameters, read back from
// the item's CScanner, decide whether the head and motor are driven too, so they need to be set
// first.
constexpr WORD kTestPrintType = 178;

bool IsFeederMethod(WORD method) { return method == 1 || method == 4 || method == 5; }

void LogParameter(const ImprinterParameter &p) {
  DbgPrintf(1, " ImprinterParameter.EnableCounter = %d", int(p.EnableCounter));
  DbgPrintf(1, " ImprinterParameter.EnablePrintImage = %d", int(p.EnablePrintImage));
  DbgPrintf(1, " ImprinterParameter.CounterLength = %d", int(p.CounterLength));
  DbgPrintf(1, " ImprinterParameter.DigitNumberDirection = %d", int(p.DigitNumberDirection));
  DbgPrintf(1, " ImprinterParameter.dwCounterStartValue = %d", int(p.dwCounterStartValue));
  DbgPrintf(1, " ImprinterParameter.dwCounterYPosition = %d", int(p.dwCounterYPosition));
  DbgPrintf(1, " ImprinterParameter.dwPrintImageYPosition = %d", int(p.dwPrintImageYPosition));
  DbgPrintf(1, " ImprinterParameter.dwPrintImageSize = %d", int(p.dwPrintImageSize));
  DbgPrintf(1, " ImprinterParameter.DateTimeType = %d", int(p.DateTimeType));
  DbgPrintf(1, " ImprinterParameter.DateTimeSeparateSymbolDirection = %d", int(p.DateTimeSeparateSymbolDirection));
  DbgPrintf(1, " ImprinterParameter.dwDateTimeYPosition = %d", int(p.dwDateTimeYPosition));
  DbgPrintf(1, " ImprinterParameter.EnableMultiPagesSetting = %d", int(p.EnableMultiPagesSetting));
  DbgPrintf(1, " ImprinterParameter.dwMultiPagesSettingSize = %d", int(p.dwMultiPagesSettingSize));
  DbgPrintf(1, " ImprinterParameter.CounterControl = 0x%02x", unsigned(p.CounterControl));
}

}  // namespace

// With *ppAbility null a record is allocated and handed to the caller; otherwise the caller's
// block is filled and must hold a whole IMPRINTERABILITY_VER200. A scanner without an imprinter
// object gets the same code as an unknown handle.
extern "C" long QVGetImprinterAbility(DWORD, HDevice *pHDevice, void **ppAbility) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVGetImprinterAbility -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item || !item->pImprinter) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (!ppAbility) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else {
      IoBracket bracket(item);
      QV_Imprinter_Info_VER1 info;
      if (!bracket.Ok()) {
        ret = ItemError(item);
      } else if (!item->pImprinter->GetImprinterInfo(&info)) {
        ret = TransportError(item);
      } else {
        // Allocation waits until the device has answered, so a failed query leaves *ppAbility as
        // it was.
        if (!*ppAbility) {
          *ppAbility = NewRecord(sizeof(IMPRINTERABILITY_VER200));
          if (!*ppAbility) {
            DbgPrintf(1, "memory allocation failed : %s", "imprinter ability");
            ret = -VORL_ALLOCATE_MEMORY_FAILED;
          }
        }
        if (ret == 0) {
          auto *a = static_cast<IMPRINTERABILITY_VER200 *>(*ppAbility);
          memset(a, 0, sizeof(*a));
          a->Version = QV_RECORD_VERSION;
          a->Size = sizeof(*a);
          const BYTE *inquiry = item->pImprinter->InquiryRecord();
          // The two fields do not follow the inquiry record's order: InquiryBytes starts at its
          // byte 18, InquiryBytes2 at byte 14.
          memcpy(a->InquiryBytes, inquiry + 18, sizeof(a->InquiryBytes));
          memcpy(a->InquiryBytes2, inquiry + 14, sizeof(a->InquiryBytes2));
          // dwValue[0] is left out, so InfoValues[0] to [3] hold dwValue[1] to [4].
          for (int i = 0; i < 4; ++i) a->InfoValues[i] = info.dwValue[1 + i];
        }
      }
    }
    DbgPrintf(1, "<= QVGetImprinterAbility ret=%d", int(ret));
    return ret;
  });
}

// Replaces the whole setting rather than merging into it: an item the new parameter leaves out
// does not survive from an earlier call.
extern "C" long QVSetImprinterParameter(DWORD, HDevice *pHDevice, ImprinterParameter *pParameter,
                                        BYTE *counterSymbols, BYTE *printImage, BYTE *dateTimeSymbols,
                                        BYTE *multiPages) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVSetImprinterParameter -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item || !item->pImprinter) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (!pParameter) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else {
      CImprinter *imp = item->pImprinter;
      IoBracket bracket(item);
      // This runs before the bracket is tested, so even a call that cannot open the device drops
      // the stored settings.
      imp->ClearEnableFlags();
      imp->ClearAllData();
      if (!bracket.Ok()) {
        ret = ItemError(item);
      } else {
        LogParameter(*pParameter);
        ret = imp->StoreParameter(*pParameter, counterSymbols, printImage, dateTimeSymbols, multiPages);
        // A parameter that StoreParameter rejects is not sent, and its own error code is kept.
        if (ret == 0 && !imp->InternalSetImprinterParameter()) ret = TransportError(item);
        if (ret == 0 && imp->IsFound()) {
          SCANPARAMETER_UNION scan;
          item->pScanner->GetAPScanParameter(&scan);
          if ((scan.Ver200.ExtParam0 & 0x4000) && IsFeederMethod(scan.Ver200.ScanMethod)) {
            BYTE test[9] = {};
            test[2] = 1;
            test[4] = 9;
            // The chain is head on, block sent, head off, motor stopped; the first failing step
            // skips the rest and is reported as a transport error.
            bool ok = imp->EnableImprinterHead() && item->pIoObject->Send(test, sizeof(test), kTestPrintType) &&
                      imp->DisableImprinterHead() && imp->StopImprinterMotor(true);
            if (!ok) ret = TransportError(item);
          }
        }
        if (ret != 0) {
          // Whatever went wrong, the device is left with every item off.
          imp->ClearEnableFlags();
          imp->ClearAllData();
          imp->SetSettingsActive(false);
          // The result is ignored on purpose of keeping ret, which still holds the first error.
          imp->InternalSetImprinterParameter();
        }
      }
    }
    DbgPrintf(1, "<= QVSetImprinterParameter ret=%d", int(ret));
    return ret;
  });
}

// The job is ended before the imprinter is touched. The imprinter is reset even when ending the
// job failed, but the job's error wins: an imprinter failure is returned only when ret is still 0.
long InternalStopJob(DWORD, HDevice *pHDevice) {
  DbgPrintf(1, "=>QVStopJob -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
  long ret = 0;
  CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
  if (!item) {
    ret = -VORL_NOT_FOUND_SCANNER;
  } else {
    ret = EndRunningJob(item);
    CImprinter *imp = item->pImprinter;
    if (imp && imp->IsFound()) {
      IoBracket bracket(item);
      SCANPARAMETER_UNION scan;
      item->pScanner->GetAPScanParameter(&scan);
      bool ok = bracket.Ok();
      if (ok && IsFeederMethod(scan.Ver200.ScanMethod)) {
        // With the head on, bit 0x4000 leaves both head and motor alone, and without the bit both
        // are stopped. With the head off, only the motor is stopped.
        if (imp->HeadEnabled()) {
          if (!(scan.Ver200.ExtParam0 & 0x4000)) ok = imp->DisableImprinterHead() && imp->StopImprinterMotor(true);
        } else {
          ok = imp->StopImprinterMotor(true);
        }
      }
      if (ok) {
        imp->ClearEnableFlags();
        imp->ClearAllData();
        imp->SetSettingsActive(false);
        ok = imp->InternalSetImprinterParameter();
      }
      if (!ok && ret == 0) {
        // TransportError applies only if the bracket opened, since otherwise no command was tried.
        // Should ItemError then give 0, the system error keeps the failure from looking like
        // success.
        if (bracket.Ok()) TransportError(item);
        ret = ItemError(item);
        if (ret == 0) ret = -VORL_SYSTEM_ERROR;
      }
    }
  }
  DbgPrintf(1, "<=QVStopJob out = %i", int(ret));
  return ret;
}
