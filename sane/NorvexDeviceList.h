// The scanners the backend offers: USB devices named in the device-list file, and the
// scan-link scanner of "$HOME/Documents/XRL/XRL.json" whose serial number checks out.
#pragma once

#include <string>

#include "NorvexBinding.h"
#include "NorvexRecords.h"

// Rebuilds g_pDeviceList, g_pDeviceListEx and g_NumOfDevices. NO_MEM when the USB pass
// could not grow the lists (the count is then 0), else GOOD.
SANE_Status UpdateScannerList();

// Releases both device lists and sets the count to 0.
void FreeDeviceLists();

// 1 when the device-list file has an entry for the identifiers, after filling
// devModelName, devType and devDisplayName; else 0.
int GetConnectedScannerName(Device_NameInfo *pNameInfo, UINT nVid, UINT nPid);

// Parses one device-list line; false unless it is an entry with model and identifiers.
bool ParseDeviceListLine(const char *line, Device_NameInfo *info, UINT *vid, UINT *pid);

// The vendor name shown for a USB vendor identifier ("Norvex, Inc." for the maker's and
// when no identifier file names it).
std::string UsbVendorName(UINT vid);

// Reads the scan-link file through the reader the driver shares (XrlDeviceText.h): true
// with *info when the file is there and its scanner can be offered. Otherwise false,
// with *refusal (when given) saying why ("" when there is no file); the refusal is
// logged with the file's name.
bool ReadXrlFile(const char *path, XRL_Device_Info *info, std::string *refusal = nullptr);
// The scanner of a scan-link file's text: true with *info when it can be offered, else
// false with *refusal saying why.
bool XrlInfoFromText(const std::string &text, XRL_Device_Info *info, std::string *refusal);
// Why the scanner of a scan-link file's text cannot be offered; "" when it can.
std::string XrlRefusal(const std::string &text);


// Forgets the last successful serial check (tests; a new process starts without one).
void ResetNetworkCheckCache();

// The name QVInitializeDevice takes for the scanner of the scan-link file: the driver's
// node with the file's serial number; when the driver lists no scan-link scanner, the
// name it gives one ("virtual:0x3A5C:0x2ECD:SERIAL"), which it answers as not found,
// busy or out of reach; "" (the driver's first device) when the driver cannot list.
// False when the driver lists a scan-link scanner with another serial number.
bool PickNetworkNode(const QvDriverFns &qv, const XRL_Device_Info &xrl, std::string *id);
