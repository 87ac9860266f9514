// The backend's settings files: looked for in the SANE_CONFIG_DIR folders (a colon
// list; a trailing colon adds the default folders), else in "/etc/sane.d" and then
// "/usr/local/etc/sane.d". Relative folders are skipped: nothing is read from the
// working directory.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

constexpr char kDeviceListFileName[] = "DeviceList_norvex_qz58.conf";
constexpr char kDriverInfoFileName[] = "DriverInfo_norvex.conf";

std::vector<std::string> NorvexConfigFolders();

// Opens the first file of that name in the folders above (read-only, close-on-exec);
// null when none opens.
FILE *NorvexOpenConfigFile(const char *name);
