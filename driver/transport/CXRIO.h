// The scan-link service transport: a scanner reached through a scan-link
// service on this machine. The device manager does not use it.
#pragma once
#include <cstdio>
#include <memory>

#include "transport/CXRClient.h"
#include "transport/IoObject.h"

class CXRIO : public IoObject {
public:
  // The suffix names the service's objects apart (tests).
  explicit CXRIO(const char *ipcSuffix = "", WORD ctrlId = 0) : IoObject(ctrlId) {
    snprintf(szSuffix, sizeof(szSuffix), "%s", ipcSuffix ? ipcSuffix : "");
  }
  ~CXRIO() override;

  // The device of the device file when accept takes it; the array (one record
  // or none) is released with delete[].
  static void GetDeviceList(QvDrvDeviceInformation **list, unsigned long *count, IoDeviceFilter accept);
  static IoObject *Create(const QvDrvDeviceInformation *info, WORD ctrlId);

  bool InitializeDevice(const QvDrvDeviceInformation *info) override;
  bool TerminateDevice() override;
  bool CheckDevice() override { return true; }
  bool GetButtonStatus(BYTE *report) override;

  CXRClient *GetClient() const { return pClient.get(); }

protected:
  bool CarrierSend(IoPhase phase, const BYTE *data, DWORD length) override;
  bool CarrierReceive(IoPhase phase, BYTE *data, DWORD length) override;
  const char *IoName() const override { return "CXRIO"; }

private:
  std::unique_ptr<CXRClient> pClient;  // the service client
  char szSuffix[64];                   // the service objects' name suffix (tests)
};
