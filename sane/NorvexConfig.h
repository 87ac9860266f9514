// The backend's settings files: looked for in the SANE_CONFIG_DIR folders (a colon
// list; a trailing colon adds the default folders), else in "/etc/sane.d" and then
// "/usr/local/etc/sane.d". Relative folders are skipped: nothing is read from the
// working directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr char kDeviceListFileName[] = "DeviceList_norvex_qz58.conf";
constexpr char kDriverInfoFileName[] = "DriverInfo_norvex.conf";

std::vector<std::string> NorvexConfigFolders();

// Settings files are a few kilobytes; anything far larger is not one.
constexpr uint64_t kConfigFileLimit = 1024 * 1024;

// Reads the first file of that name in the folders above into *text: a regular file of
// at most maxBytes, opened without blocking. False when there is none, or when the first
// one found is refused (logged at level 1 with its path and the reason).
bool NorvexReadConfigFile(const char *name, uint64_t maxBytes, std::string *text);
