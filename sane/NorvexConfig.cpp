/*
 * Builds the ordered list of settings folders from SANE_CONFIG_DIR and the defaults, and reads a
 * named file from the first folder that has it. The list is built again on each read, so a changed
 * environment takes effect at the next one.
 */
#include "NorvexConfig.h"

#include <cstdlib>

#include "BoundedFile.h"
#include "NorvexDebug.h"

// With "/a:b:" the result is "/a", then both defaults: "b" is relative and dropped, and the last
// colon adds the defaults. A list of relative folders without that colon gives no folders.
std::vector<std::string> NorvexConfigFolders() {
  static const char *const kDefaults[] = {"/etc/sane.d", "/usr/local/etc/sane.d"};
  std::vector<std::string> folders;
  const char *env = getenv("SANE_CONFIG_DIR");
  bool addDefaults = true;
  if (env && *env) {
    std::string list = env;
    addDefaults = list.back() == ':';
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      std::string dir = list.substr(start, end - start);
      if (!dir.empty() && dir[0] == '/') folders.push_back(dir);
      start = end + 1;
    }
  }
  if (addDefaults)
    for (const char *d : kDefaults) folders.emplace_back(d);
  return folders;
}

bool NorvexReadConfigFile(const char *name, uint64_t maxBytes, std::string *text) {
  for (const std::string &dir : NorvexConfigFolders()) {
    const std::string path = dir + "/" + name;
    std::string reason;
    switch (ReadBoundedFile(path.c_str(), maxBytes, text, &reason)) {
      case FileRead::kRead:
        DBG(3, "settings file %s", path.c_str());
        return true;
      case FileRead::kMissing:
        continue;
      case FileRead::kRefused:
        // The first file found is the one meant: a refused one hands over to no other.
        DBG(1, "settings file %s refused: %s", path.c_str(), reason.c_str());
        return false;
    }
  }
  return false;
}
