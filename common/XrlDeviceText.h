// The scan-link device file: the one network scanner a user describes in
// "$HOME/Documents/XRL/XRL.json". The driver's transports and the SANE backend's
// device list read it through this one reader, so that a file the list refuses is
// never opened, and a file the list offers the driver opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "BoundedFile.h"
#include "mJSONParser.h"

// A device file is a few hundred bytes; anything far larger is not one.
constexpr uint64_t kXrlFileMaxBytes = 64 * 1024;
// The file's name, terminated, fits the 128-byte name fields it is copied into.
constexpr size_t kXrlPathMaxBytes = 128;

// "$HOME/Documents/XRL/XRL.json" for this user; "" when HOME is unset or relative (a
// relative one would read the working directory) or the name needs kXrlPathMaxBytes or more.
std::string XrlDeviceFilePath();

struct XrlDeviceEntry {
  char szVendorName[64];    // the file's vendor name, NUL-terminated
  char szProductName[64];   // the file's product name, NUL-terminated
  char szSerialNo[128];     // the scanner's serial number, NUL-terminated
  uint16_t wVID;            // USB vendor id
  uint16_t wPID;            // USB product id
  char szIpAddr[16];        // dotted IPv4 address, NUL-terminated
  uint16_t wPort;           // TCP port, 1..65535
  long lDeviceType;         // 0 when the file names none
};

// Checks a file's text: one JSON object (a UTF-8 byte-order mark before it allowed, no
// zero byte anywhere) with the strings VendorName, ProductName, SerialNo (not empty), VID and
// PID (hexadecimal, 16 bits) and IpAddr (a dotted IPv4 address) and the number ScSiPort (a
// port from 1 to 65535), each fitting its field; keys are matched whole. False with *reason (when given) saying why. The reader's lines
// go to `log` (when given).
bool ParseXrlDeviceText(const char *text, size_t length, XrlDeviceEntry *entry, std::string *reason = nullptr,
                        mJSONParser::LogLine log = nullptr);

// Reads the file at `path` (a regular file of at most kXrlFileMaxBytes, opened without
// blocking) and checks its text. kRead with *entry and the whole *text; kMissing when
// there is no file; kRefused with *reason otherwise.
FileRead ReadXrlDeviceText(const char *path, XrlDeviceEntry *entry, std::string *text, std::string *reason,
                           mJSONParser::LogLine log = nullptr);
