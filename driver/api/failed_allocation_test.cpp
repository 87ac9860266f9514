// Every QV function answers a failed allocation anywhere beneath it with a
// result code: nothing thrown reaches the caller's C code.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "api/testing/DriverFixture.h"
#include "support/FailingNew.h"

namespace export_guard_test {

using namespace qvtest;

// One exported function with a call that needs nothing but a handle. The lambdas build their
// records anew each time, so repeated runs start from the same input.
struct ExportCase {
  const char *name;
  bool opened;  // run on an open device (else on a driver not started)
  std::function<long(HDevice &)> call;
};

const DWORD kApid = 0x00001234;  // the fixture's

// The order of the entries does not matter, because the test sets up its scanner and driver again
// for each run of each entry.
const ExportCase kExports[] = {
    {"QVInitializeDriver", false, [](HDevice &) { return QVInitializeDriver(kApid); }},
    {"QVGetDeviceList", true,
     [](HDevice &) {
       // A null list makes the driver allocate the head, the nodes and their texts, which gives
       // this call many allocations that can fail.
       DEVLIST *list = nullptr;
       unsigned long count = 0;
       return QVGetDeviceList(kApid, &list, &count);
     }},
    {"QVInitializeDevice", true,
     [](HDevice &) {
       // The result goes into a second handle so that the one from the case's own open is not
       // overwritten. The null id selects the first device, which is open already.
       HDevice other = 0;
       return QVInitializeDevice(kApid, nullptr, &other);
     }},
    {"QVTerminateDevice", true, [](HDevice &h) { return QVTerminateDevice(kApid, &h); }},
    {"QVGetDeviceAbility", true,
     [](HDevice &h) {
       void *record = nullptr;
       return QVGetDeviceAbility(kApid, &h, &record);
     }},
    {"QVDeviceStatus", true, [](HDevice &h) { return QVDeviceStatus(kApid, &h); }},
    {"QVRequestImageInfo", true,
     [](HDevice &h) {
       void *record = nullptr;
       return QVRequestImageInfo(kApid, &h, &record);
     }},
    {"QVReadNVMData", true,
     [](HDevice &h) {
       void *record = nullptr;
       return QVReadNVMData(kApid, &h, &record, 0, nullptr);
     }},
    {"QVTestNVM", true, [](HDevice &h) { return QVTestNVM(kApid, &h); }},
    {"QVGeneralOperation", true,
     [](HDevice &h) {
       // Tag 1 with type 7 and count 1 returns one 16-bit value, so a WORD is large enough.
       WORD value = 0;
       return QVGeneralOperation(kApid, &h, QV_GENERAL_READ, 1, 7, 1, &value);
     }},
    {"QVGetImprinterAbility", true,
     [](HDevice &h) {
       void *record = nullptr;
       return QVGetImprinterAbility(kApid, &h, &record);
     }},
    {"QVStartJob", true, [](HDevice &h) { return QVStartJob(kApid, &h); }},
    {"QVStopJob", true, [](HDevice &h) { return QVStopJob(kApid, &h); }},
    {"QVSensorStatus", true,
     [](HDevice &h) {
       long sensor = 0;
       BYTE value[64] = {};
       return QVSensorStatus(kApid, &h, &sensor, value, 0);
     }},
    {"QVReadPushButton", true,
     [](HDevice &h) {
       void *record = nullptr;
       return QVReadPushButton(kApid, &h, &record);
     }},
    {"QVReadFlashRAMInfo", true,
     [](HDevice &h) {
       FLASHRAMINFO_VER200 info;
       memset(&info, 0, sizeof(info));
       return QVReadFlashRAMInfo(kApid, &h, &info);
     }},
    {"QVIOLock", true, [](HDevice &h) { return QVIOLock(kApid, &h); }},
    {"QVIOUnlock", true, [](HDevice &h) { return QVIOUnlock(kApid, &h); }},
    {"QVSetParameter", true,
     [](HDevice &h) {
       SCANPARAMETER_VER200 p;
       memset(&p, 0, sizeof(p));
       p.Version = 200;
       p.Size = sizeof(p);
       return QVSetParameter(kApid, &h, &p);
     }},
    {"QVSetHWProcess", true,
     [](HDevice &h) {
       HWIMAGEPROCPARAMETER_VER200 p;
       memset(&p, 0, sizeof(p));
       p.Version = 200;
       p.Size = sizeof(p);
       return QVSetHWProcess(kApid, &h, &p, 0);
     }},
    {"QVSetGamma", true,
     [](HDevice &h) {
       BYTE table[256];
       // Each value maps to itself, so the table is a straight line of 256 one-byte entries.
       for (int i = 0; i < 256; ++i) table[i] = BYTE(i);
       return QVSetGamma(kApid, &h, table, sizeof(table), 8, 0, 0);
     }},
    {"QVWriteNVMData", true,
     [](HDevice &h) {
       DWORD value = 7;
       return QVWriteNVMData(kApid, &h, 4, 3, &value, 1);
     }},
    {"QVInitializeNVM", true,
     [](HDevice &h) {
       NVMINITPARAMETER_VER200 p;
       memset(&p, 0, sizeof(p));
       p.Version = 200;
       p.Size = sizeof(p);
       return QVInitializeNVM(kApid, &h, &p);
     }},
    {"QVSetImprinterParameter", true,
     [](HDevice &h) {
       ImprinterParameter p;
       memset(&p, 0, sizeof(p));
       return QVSetImprinterParameter(kApid, &h, &p, nullptr, nullptr, nullptr, nullptr);
     }},
    {"QVResetCalibrationData", true,
     [](HDevice &h) {
       DWORD passes = 0;
       return QVResetCalibrationData(kApid, &h, &passes);
     }},
    {"QVSendRawDataControl", true,
     [](HDevice &h) {
       RAWDATACONTROL_VER200 c;
       memset(&c, 0, sizeof(c));
       c.Version = 200;
       return QVSendRawDataControl(kApid, &h, &c);
     }},
    {"QVSendControlRawData", true,
     [](HDevice &h) {
       CONTROLRAWDATA_VER200 request;
       memset(&request, 0, sizeof(request));
       request.Version = 200;
       request.Size = sizeof(request);
       CONTROLRAWDATARESULT_VER200 result;
       memset(&result, 0, sizeof(result));
       return QVSendControlRawData(kApid, &h, &request, &result);
     }},
    {"QVReadRawData", true,
     [](HDevice &h) {
       BYTE buffer[64] = {};
       return QVReadRawData(kApid, &h, buffer, sizeof(buffer));
     }},
    {"QVReadUltraSonicRawData", true,
     [](HDevice &h) {
       BYTE buffer[64] = {};
       return QVReadUltraSonicRawData(kApid, &h, buffer, sizeof(buffer));
     }},
    {"QVSendImageInfo", true,
     [](HDevice &h) {
       SENDIMAGEINFORMATION_VER200 i;
       memset(&i, 0, sizeof(i));
       i.Version = 200;
       i.Size = sizeof(i);
       i.ImageMode = 1;
       // An image of 8 x 8 pixels at 8 bits takes 64 bytes.
       i.ImageWidth = i.ImageHeight = 8;
       i.BitsPerPixel = 8;
       return QVSendImageInfo(kApid, &h, &i);
     }},
    {"QVStartSend", true, [](HDevice &h) { return QVStartSend(kApid, &h); }},
    {"QVSendImageData", true,
     [](HDevice &h) {
       // No image information was sent and no send was started before this call, since each case
       // gets a newly opened device. Any code that is not positive is accepted for it.
       BYTE data[64] = {};
       return QVSendImageData(kApid, &h, data, sizeof(data));
     }},
    {"QVStopSend", true, [](HDevice &h) { return QVStopSend(kApid, &h); }},
    {"QVStopRead", true, [](HDevice &h) { return QVStopRead(kApid, &h); }},
    {"QVMemFree", true, [](HDevice &) { return QVMemFree(kApid, nullptr); }},
    {"QVTerminateDriver", true, [](HDevice &) { return QVTerminateDriver(kApid); }},
};

class ExportGuard : public DriverTest {};

}  // namespace export_guard_test

using namespace export_guard_test;

// Each allocation of each call fails in turn, until a call runs through
// without reaching the failing one.
TEST_F(ExportGuard, EveryAllocationFailureOfAnExportGivesACode) {
  long lowMemory = 0;
  for (const ExportCase &c : kExports) {
    // The number n picks the allocation that fails, counted from 0. A call that makes three
    // allocations has failures at n = 0, 1 and 2; at n = 3 nothing fires and the loop ends.
    for (long n = 0;; ++n) {
      // The loop has no other upper limit, so this stops a call whose allocations never run out.
      ASSERT_LT(n, 10000) << c.name;
      // Both lists are emptied, otherwise each round would add one more scanner and the open could
      // pick one from an earlier round. The driver was terminated at the end of the previous round
      // and no longer uses them.
      FakeScanners().clear();
      scanners.clear();
      Add();
      HDevice h = 0;
      if (c.opened) h = Open();
      long result = 0;
      bool fired = false;
      {
        // The failure is armed after the open, so only allocations of the call itself are counted.
        // The inner scope ends it before the second call and the terminate, which must be able to
        // allocate normally. The flag is copied out because the object is gone after the brace.
        qvtest::FailingNew failing(n);
        result = c.call(h);
        fired = failing.fired();
      }
      // Nothing the failed call held stays held: the call runs again.
      c.call(h);
      // Terminating in each round gives the cases marked as not opened a driver that is not
      // started. It comes before the break, so the last round of a case is cleaned up too.
      QVTerminateDriver(kAPID);
      if (!fired) break;
      // A failed allocation may be absorbed, which gives 0, or reported as another negative code,
      // so the test only rules out positive results.
      EXPECT_LE(result, 0) << c.name << " allocation " << n;
      if (result == -VORL_ALLOCATE_MEMORY_FAILED) ++lowMemory;
    }
  }
  // At least one call must have named the memory failure. Without this the test would also pass if
  // no allocation had ever failed.
  EXPECT_GT(lowMemory, 0);
}
