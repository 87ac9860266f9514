// The device table: which of the devices the transports find this driver
// serves, and the id text each served device is named by.
#pragma once
#include "base/QvDeviceInformation.h"
#include "device/QvModelFactory.h"

// How device names of scan-link scanners begin ("virtual:0x3A5C:0x2ECD:SERIAL").
constexpr char kScanLinkNamePrefix[] = "virtual:";

class CDeviceDescription {
public:
  // The end entry: link type 0, no factory.
  CDeviceDescription();
  // A USB entry; a null name gives "?".
  CDeviceDescription(DWORD linkType, const char *name, ScannerFactory factory, WORD vid, WORD pid);
  // Any link type, with an information block and a serial number to match.
  CDeviceDescription(DWORD linkType, const char *name, ScannerFactory factory,
                     const QvDeviceInfoBlock &block, const char *serial);

  bool CheckMatch(const QvDrvDeviceInformation *record) const;
  // Writes the device id text into szDeviceName.
  static void FillDeviceName(QvDrvDeviceInformation *record);

  bool IsEnd() const { return dwLinkType == QV_LINK_NONE; }
  const char *GetName() const { return szName; }
  ScannerFactory GetFactory() const { return pfnCreate; }

private:
  char szName[64];           // the model's name, NUL-terminated
  QvDeviceInfoBlock Block;   // the ids a record must carry (USB: vendor and product)
  char szSerial[128];        // the serial number a record must carry; empty: any
  DWORD dwLinkType;          // QV_LINK_* the entry serves; QV_LINK_NONE: the end entry
  ScannerFactory pfnCreate;  // makes the model object; null in the end entry
};

// Ends with the end entry; constant while the library is loaded.
extern const CDeviceDescription DeviceConfigurationArray[];

// Tests only: replaces the device table (null restores the shipped one) and
// returns the earlier one.
const CDeviceDescription *SetDeviceTable(const CDeviceDescription *table);

// True when an entry of the device table accepts the record.
bool MatchDefaultDeviceArray(const QvDrvDeviceInformation *record);
// The first entry that accepts the record, or null.
const CDeviceDescription *FindDeviceDescription(const QvDrvDeviceInformation *record);
