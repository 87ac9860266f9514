// The scan-link direct transport: a scanner behind a scan-link endpoint on the
// network, described by the user's device file and reached over TCP.
#pragma once
#include <memory>

#include "transport/CXRClient_DIRECTLINK.h"
#include "transport/IoObject.h"

struct XrlDeviceEntry;

class CXRIO_DIRECTLINK : public IoObject {
public:
  // Largest configuration descriptor that discovery reads.
  static constexpr WORD kMaxConfigurationLength = 4096;

  explicit CXRIO_DIRECTLINK(WORD ctrlId = 0) : IoObject(ctrlId) {}
  ~CXRIO_DIRECTLINK() override;

  // The device of the device file, when its endpoint answers as that device;
  // the array (one record or none) is released with delete[]. The device
  // manager matches the record the device answered with; no filter applies here.
  static void GetDeviceList(QvDrvDeviceInformation **list, unsigned long *count, IoDeviceFilter accept);
  static IoObject *Create(const QvDrvDeviceInformation *info, WORD ctrlId);
  // While held, a listing keeps its checked link and the next create for the
  // same record takes it over instead of connecting again; releasing the hold
  // closes a link nobody took (with the endpoint's settling pause).
  static void HoldDiscoveredLinks(bool hold);
  // Connects, checks the greeting and reads the descriptors for the record's
  // pipes and transfer limit. The link is closed unless links are held.
  static bool DiscoverDevice(const XrlDeviceEntry &entry, QvDrvDeviceInformation *record);
  // Why the last listing found no device although the device file describes one:
  // the link's failure as a driver status (CXRClient_DIRECTLINK::GetConnectFailure),
  // 0 when it found the device or there is no device file.
  static long ListingFailure();
  // Finds the scanner interface's endpoint numbers in a configuration.
  static void ParseConfiguration(const BYTE *config, DWORD length, BYTE numInterfaces,
                                 BYTE *bulkIn, BYTE *bulkOut, BYTE *interruptIn);

  bool InitializeDevice(const QvDrvDeviceInformation *info) override;
  bool TerminateDevice() override;
  bool CheckDevice() override { return true; }
  bool GetButtonStatus(BYTE *report) override;

  CXRClient_DIRECTLINK *GetClient() const { return pClient.get(); }

protected:
  bool CarrierSend(IoPhase phase, const BYTE *data, DWORD length) override;
  bool CarrierReceive(IoPhase phase, BYTE *data, DWORD length) override;
  const char *IoName() const override { return "CXRIO_DIRECTLINK"; }

private:
  std::unique_ptr<CXRClient_DIRECTLINK> pClient;  // the link client
  bool blConnected = false;                       // the link is connected
  bool Reconnect();
  // The opened record's pipes, transfer limit and cancel flag, into the client.
  void TakeLinkSettings();
  // What the device was opened with: a broken transfer (a cancel) costs the
  // connection, and the next command makes a new one.
  QvDrvDeviceInformation Opened{};
};
