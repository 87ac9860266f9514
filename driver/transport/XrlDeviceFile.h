// The scan-link device file: the one network scanner a user describes in
// "$HOME/Documents/XRL/XRL.json". Both scan-link transports read it.
#pragma once
#include <cstdint>
#include <string>

#include "base/QvDeviceInformation.h"

// USB control setup of a 12-byte device command, as both scan-link transports send it.
inline constexpr uint8_t kXrlCommandSetup[8] = {0x40, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00};

struct XrlDeviceEntry {
  char szVendorName[64];    // the file's vendor name, NUL-terminated
  char szProductName[64];   // the file's product name, NUL-terminated
  char szSerialNo[128];     // the scanner's serial number, NUL-terminated
  WORD wVID;                // USB vendor id
  WORD wPID;                // USB product id
  char szIpAddr[16];        // dotted IPv4 address, NUL-terminated
  WORD wPort;               // TCP port, 1..65535
  long lDeviceType;  // 0 when the file names none
};

// The file's path for the current HOME; false when HOME is unset or the
// path does not fit.
bool XrlDeviceFilePath(char *path, size_t size);

// Reads and checks the file: a regular file of at most 64 KiB, opened without
// blocking. False (with log lines, one naming the file and the reason at level 1)
// when HOME, the file, its syntax or a required key is missing, or a value does
// not fit: IpAddr must be a dotted IPv4 address, ScSiPort a port from 1 to 65535.
// A UTF-8 byte-order mark before the text is allowed.
bool ReadXrlDeviceFile(XrlDeviceEntry *entry);
// Reads an already loaded file text; *reason (when given) says why it is refused.
bool ParseXrlDeviceText(const char *text, size_t length, XrlDeviceEntry *entry, std::string *reason = nullptr);

// The record of a scan-link device: link type virtual, identifiers, names,
// address and port. The transport adds what it learnt from the device.
void FillXrlDeviceRecord(const XrlDeviceEntry &entry, QvDrvDeviceInformation *record);
