#include "transport/XrlDeviceFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <memory>
#include <string>

#include "BoundedFile.h"
#include "base/QvDbg.h"
#include "transport/mJSONParser.h"

namespace {

// A device file is a few hundred bytes; anything far larger is not one.
constexpr uint64_t kMaxFileSize = 64 * 1024;
constexpr size_t kLogPiece = 64;

// Copies a text value into a record field; a value that does not fit is refused.
template <size_t N>
bool CopyText(char (&dst)[N], const char *key, const char *value, std::string *why) {
  size_t n = strlen(value);
  if (n >= N) {
    *why = std::string(key) + " is longer than " + std::to_string(N - 1) + " characters";
    return false;
  }
  memcpy(dst, value, n + 1);
  return true;
}

// A number of the file within [0, max]; "0x" may lead a hexadecimal one.
bool ToNumber(const char *key, const char *value, int base, unsigned long max, unsigned long *out,
              std::string *why) {
  errno = 0;
  char *end = nullptr;
  unsigned long v = strtoul(value, &end, base);
  if (end == value || errno == ERANGE || v > max || value[0] == '-') {
    *why = std::string(key) + " = " + value + " is out of range";
    return false;
  }
  *out = v;
  return true;
}

// The link connects to a dotted IPv4 address only: a host name is never looked up.
bool IsIpv4Address(const char *key, const char *value, std::string *why) {
  in_addr address;
  if (inet_pton(AF_INET, value, &address) == 1) return true;
  *why = std::string(key) + " = " + value + " is not a dotted IPv4 address";
  return false;
}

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

bool XrlDeviceFilePath(char *path, size_t size) {
  const char *home = getenv("HOME");
  if (!home || !size) return false;
  int n = snprintf(path, size, "%s/Documents/XRL/XRL.json", home);
  return n > 0 && size_t(n) < size;
}

bool ParseXrlDeviceText(const char *src, size_t length, XrlDeviceEntry *entry, std::string *reason) {
  std::string unused;
  std::string &why = reason ? *reason : unused;
  why.clear();
  const size_t bom = Utf8BomLength(src, length);
  src += bom;
  length -= bom;
  // The text up to the first NUL, terminated.
  const size_t n = strnlen(src, length);
  std::unique_ptr<char[]> text(new char[n + 1]);
  memcpy(text.get(), src, n);
  text[n] = '\0';

  mJSONParser json;
  long errorAt = 0;
  if (!json.Load(text.get(), &errorAt)) {
    DbgPrintf(1, " jsonParser Load fail , error index = %d", int(errorAt));
    why = n == 0 ? "it holds no text"
                 : "it is no complete JSON object (reading stopped at byte " + std::to_string(errorAt + long(bom)) +
                       " of " + std::to_string(n + bom) + ")";
    return false;
  }

  static const char *const kKeys[] = {"VendorName", "ProductName", "SerialNo", "VID",
                                      "PID",        "IpAddr",      "ScSiPort"};
  XrlDeviceEntry e;
  memset(&e, 0, sizeof(e));
  unsigned long number = 0;
  for (const char *key : kKeys) {
    char *value = nullptr;
    int type = 0;
    if (!json.GetKeyValue(key, &value, &type)) {
      DbgPrintf(1, " jsonParser Error Get - %s", key);
      why = std::string("it has no ") + key;
      return false;
    }
    bool ok = true;
    if (!strcmp(key, "VendorName")) {
      ok = CopyText(e.szVendorName, key, value, &why);
    } else if (!strcmp(key, "ProductName")) {
      ok = CopyText(e.szProductName, key, value, &why);
    } else if (!strcmp(key, "SerialNo")) {
      ok = CopyText(e.szSerialNo, key, value, &why);
    } else if (!strcmp(key, "VID")) {
      ok = ToNumber(key, value, 16, 0xFFFF, &number, &why);
      e.wVID = WORD(number);
    } else if (!strcmp(key, "PID")) {
      ok = ToNumber(key, value, 16, 0xFFFF, &number, &why);
      e.wPID = WORD(number);
    } else if (!strcmp(key, "IpAddr")) {
      ok = CopyText(e.szIpAddr, key, value, &why) && IsIpv4Address(key, value, &why);
    } else {
      ok = ToNumber(key, value, 10, 0xFFFF, &number, &why);
      if (ok && number == 0) {
        why = std::string(key) + " = " + value + " is no TCP port";
        ok = false;
      }
      e.wPort = WORD(number);
    }
    if (!ok) {
      DbgPrintf(1, " jsonParser Error Get - %s", why.c_str());
      return false;
    }
  }
  char *value = nullptr;
  int type = 0;
  if (json.GetKeyValue("DeviceType", &value, &type)) e.lDeviceType = strtol(value, nullptr, 10);

  DbgPrintf(1, " jsonParser Get - VendorName = %s", e.szVendorName);
  DbgPrintf(1, " jsonParser Get - ProductName = %s", e.szProductName);
  DbgPrintf(1, " jsonParser Get - SerialNo = %s", e.szSerialNo);
  DbgPrintf(1, " jsonParser Get - VID = %d", int(e.wVID));
  DbgPrintf(1, " jsonParser Get - PID = %d", int(e.wPID));
  DbgPrintf(1, " jsonParser Get - IpAddr = %s", e.szIpAddr);
  DbgPrintf(1, " jsonParser Get - ScSiPort = %d", int(e.wPort));
  DbgPrintf(1, " jsonParser Get - DeviceType = %d", int(e.lDeviceType));
  *entry = e;
  return true;
}

bool ReadXrlDeviceFile(XrlDeviceEntry *entry) {
  char path[4096];
  if (!XrlDeviceFilePath(path, sizeof(path))) {
    DbgPrintf(1, " can't find HOME path !!");
    return false;
  }
  DbgPrintf(1, "json file path = %s , content as below", path);
  std::string text, reason;
  const FileRead read = ReadBoundedFile(path, kMaxFileSize, &text, &reason);
  if (read != FileRead::kRead) {
    DbgPrintf(1, " json open file fail");
    DbgPrintf(1, " json file %s refused: %s", path, reason.c_str());
    return false;
  }
  if (text.empty()) {
    DbgPrintf(1, " json file empty");
    DbgPrintf(1, " json file %s refused: it is empty", path);
    return false;
  }
  std::string why;
  if (!ParseXrlDeviceText(text.data(), text.size(), entry, &why)) {
    DbgPrintf(1, " json file %s refused: %s", path, why.c_str());
    return false;
  }
  // Logged only once checked: the file is the user's, its bytes anything.
  LogContent(text.c_str(), text.size());
  return true;
}

void FillXrlDeviceRecord(const XrlDeviceEntry &e, QvDrvDeviceInformation *record) {
  memset(record, 0, sizeof(*record));
  record->LinkType = QV_LINK_VIRTUAL;
  record->Block.Usb.wVID = e.wVID;
  record->Block.Usb.wPID = e.wPID;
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
