#include "XrlDeviceText.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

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

// A number of the file within [0, max], the whole value; "0x" may lead a hexadecimal one.
bool ToNumber(const char *key, const char *value, int base, unsigned long max, unsigned long *out,
              std::string *why) {
  errno = 0;
  char *end = nullptr;
  unsigned long v = strtoul(value, &end, base);
  if (end == value || *end) {
    *why = std::string(key) + " = " + value + " is not a number";
    return false;
  }
  if (errno == ERANGE || v > max || value[0] == '-') {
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

// A value is the text the reader returns: a string without its quotes or a number as
// written (a port or an id may be either). An object, an array, true, false or null is
// refused, not read as its text.
bool HasItsType(const char *key, const char *value, int type, std::string *why) {
  if (type == mJSONParser::TYPE_STRING || type == mJSONParser::TYPE_NUMBER) return true;
  *why = std::string(key) + " = " + value + " is not a JSON string or number";
  return false;
}

// One key's value into the entry; false with *why when it does not fit.
bool TakeValue(const char *key, const char *value, int type, XrlDeviceEntry *e, std::string *why) {
  if (!HasItsType(key, value, type, why)) return false;
  unsigned long number = 0;
  if (!strcmp(key, "VendorName")) return CopyText(e->szVendorName, key, value, why);
  if (!strcmp(key, "ProductName")) return CopyText(e->szProductName, key, value, why);
  if (!strcmp(key, "SerialNo")) {
    // The serial number is what names the scanner: without one there is none to open.
    if (!*value) *why = "SerialNo is empty";
    return *value && CopyText(e->szSerialNo, key, value, why);
  }
  if (!strcmp(key, "IpAddr")) return CopyText(e->szIpAddr, key, value, why) && IsIpv4Address(key, value, why);
  const bool id = !strcmp(key, "VID") || !strcmp(key, "PID");
  if (!ToNumber(key, value, id ? 16 : 10, 0xFFFF, &number, why)) return false;
  if (id) {
    (!strcmp(key, "VID") ? e->wVID : e->wPID) = uint16_t(number);
    return true;
  }
  if (number == 0) {
    *why = std::string(key) + " = " + value + " is no TCP port";
    return false;
  }
  e->wPort = uint16_t(number);
  return true;
}

}  // namespace

bool ParseXrlDeviceText(const char *src, size_t length, XrlDeviceEntry *entry, std::string *reason,
                        mJSONParser::LogLine log) {
  std::string unused;
  std::string &why = reason ? *reason : unused;
  why.clear();
  const size_t bom = Utf8BomLength(src, length);
  src += bom;
  length -= bom;
  // A zero byte is no JSON: a text that holds one is refused, not read up to it.
  if (const void *zero = memchr(src, '\0', length)) {
    why = "it holds a zero byte at byte " + std::to_string(static_cast<const char *>(zero) - src + long(bom));
    return false;
  }
  std::unique_ptr<char[]> text(new char[length + 1]);
  memcpy(text.get(), src, length);
  text[length] = '\0';

  mJSONParser json(log);
  long errorAt = 0;
  if (!json.Load(text.get(), &errorAt)) {
    mJSONParser::Write(log, " jsonParser Load fail , error index = %d", int(errorAt));
    why = length == 0 ? "it holds no text"
                      : "it is no complete JSON object (reading stopped at byte " +
                            std::to_string(errorAt + long(bom)) + " of " + std::to_string(length + bom) + ")";
    return false;
  }

  static const char *const kKeys[] = {"VendorName", "ProductName", "SerialNo", "VID",
                                      "PID",        "IpAddr",      "ScSiPort"};
  XrlDeviceEntry e;
  memset(&e, 0, sizeof(e));
  for (const char *key : kKeys) {
    char *value = nullptr;
    int type = 0;
    if (!json.GetKeyValue(key, &value, &type)) {
      mJSONParser::Write(log, " jsonParser Error Get - %s", key);
      why = std::string("it has no ") + key;
      return false;
    }
    if (!TakeValue(key, value, type, &e, &why)) {
      mJSONParser::Write(log, " jsonParser Error Get - %s", why.c_str());
      return false;
    }
  }
  char *value = nullptr;
  int type = 0;
  if (json.GetKeyValue("DeviceType", &value, &type)) e.lDeviceType = strtol(value, nullptr, 10);

  mJSONParser::Write(log, " jsonParser Get - VendorName = %s", e.szVendorName);
  mJSONParser::Write(log, " jsonParser Get - ProductName = %s", e.szProductName);
  mJSONParser::Write(log, " jsonParser Get - SerialNo = %s", e.szSerialNo);
  mJSONParser::Write(log, " jsonParser Get - VID = %d", int(e.wVID));
  mJSONParser::Write(log, " jsonParser Get - PID = %d", int(e.wPID));
  mJSONParser::Write(log, " jsonParser Get - IpAddr = %s", e.szIpAddr);
  mJSONParser::Write(log, " jsonParser Get - ScSiPort = %d", int(e.wPort));
  mJSONParser::Write(log, " jsonParser Get - DeviceType = %d", int(e.lDeviceType));
  *entry = e;
  return true;
}

std::string XrlDeviceFilePath() {
  const char *home = getenv("HOME");
  if (!home || home[0] != '/') return "";
  std::string path = std::string(home) + "/Documents/XRL/XRL.json";
  if (path.size() >= kXrlPathMaxBytes) return "";
  return path;
}

FileRead ReadXrlDeviceText(const char *path, XrlDeviceEntry *entry, std::string *text, std::string *reason,
                           mJSONParser::LogLine log) {
  const FileRead read = ReadBoundedFile(path, kXrlFileMaxBytes, text, reason);
  if (read != FileRead::kRead) return read;
  if (text->empty()) {
    *reason = "it is empty";
    return FileRead::kRefused;
  }
  if (!ParseXrlDeviceText(text->data(), text->size(), entry, reason, log)) return FileRead::kRefused;
  return FileRead::kRead;
}
