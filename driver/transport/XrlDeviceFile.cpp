/*
 * Turns the user's scan-link description into an entry and then into the record the transports
 * work with, and traces both steps in the driver log. Reading and filling are separate calls: the
 * record is filled from an entry that a successful read has delivered. The path is settled first,
 * and the shared reader does the parsing and supplies the reason for a refusal.
 */
#include "transport/XrlDeviceFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/QvDbg.h"

namespace {

constexpr size_t kLogPiece = 64;

// The shared reader's lines, in the driver log.
void LogLine(const char *line) { DbgPrintf(1, "%s", line); }

// Short texts go out in one call. Longer ones are split at newlines and then into pieces of at
// most kLogPiece, so a line of 150 characters becomes 64, 64 and 22. The inner loop runs at least
// once, which keeps an empty line as an empty log line.
void LogContent(const char *text, size_t length) {
  if (length < 65) {
    DbgPrintf(1, "%s", text);
    return;
  }
  const char *p = text, *end = text + length;
  while (p < end) {
    const char *nl = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
    const size_t line = nl ? size_t(nl - p) : size_t(end - p);
    size_t at = 0;
    do {
      size_t n = line - at < kLogPiece ? line - at : kLogPiece;
      DbgPrintf(1, "%.*s", int(n), p + at);
      at += n;
    } while (at < line);
    p += line + 1;
  }
}

}  // namespace

bool ReadXrlDeviceFile(XrlDeviceEntry *entry) {
  const std::string path = XrlDeviceFilePath();
  if (path.empty()) {
    DbgPrintf(1, " can't find HOME path !! (unset, relative or too long)");
    return false;
  }
  DbgPrintf(1, "json file path = %s , content as below", path.c_str());
  std::string text, reason;
  const FileRead read = ReadXrlDeviceText(path.c_str(), entry, &text, &reason, LogLine);
  if (read != FileRead::kRead) {
    if (read == FileRead::kMissing) DbgPrintf(1, " json open file fail");
    DbgPrintf(1, " json file %s refused: %s", path.c_str(), reason.c_str());
    return false;
  }
  // Logged only once checked: the file is the user's, its bytes anything.
  LogContent(text.c_str(), text.size());
  return true;
}

void FillXrlDeviceRecord(const XrlDeviceEntry &e, QvDrvDeviceInformation *record) {
  // Fields not set below, such as the endpoints and the transfer limit, stay zero until the
  // transport sets them.
  memset(record, 0, sizeof(*record));
  record->LinkType = QV_LINK_VIRTUAL;
  record->Block.Usb.wVID = e.wVID;
  record->Block.Usb.wPID = e.wPID;
  // These copies take the destination's full size, so each entry array must be at least that
  // large, with its terminator inside that size for the %s lines below.
  memcpy(record->szVendorName, e.szVendorName, sizeof(record->szVendorName));
  memcpy(record->szModelName, e.szProductName, sizeof(record->szModelName));
  memcpy(record->szSerialNumber, e.szSerialNo, sizeof(record->szSerialNumber));
  memcpy(record->szLinkAddress, e.szIpAddr, sizeof(record->szLinkAddress));
  record->wLinkPort = e.wPort;
  DbgPrintf(1, " device USB ID=%04X:%04X", e.wVID, e.wPID);
  DbgPrintf(1, " device info VendorName = %s", record->szVendorName);
  DbgPrintf(1, " device info ModelName = %s", record->szModelName);
  DbgPrintf(1, " device info SerialNumber = %s", record->szSerialNumber);
  DbgPrintf(1, " device info XR Address = %s", record->szLinkAddress);
  DbgPrintf(1, " device info XR Port = %d", int(record->wLinkPort));
}
