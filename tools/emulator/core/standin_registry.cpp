/*
 * Builds the process-wide list of emulated devices from environment variables. The first call to
 * standin_devices() splits the scenario list, loads each file, fills in defaults for sheets and
 * log path, and stores an EmuDevice; later calls return the same vector. A file that is refused is
 * reported on stderr and skipped.
 */
#include "standin_registry.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "usb_descriptors.h"

namespace qvemu {

std::vector<EmuDevice*>& standin_devices() {
  // Built once; lives for the whole process (the host may call in from exit handlers).
  static std::vector<EmuDevice*>* devices = [] {
    auto* v = new std::vector<EmuDevice*>;
    const char* list = std::getenv("QV_EMU_SCENARIO");
    const char* log = std::getenv("QV_EMU_LOG");
    std::vector<std::string> files;
    if (list && *list) {
      std::stringstream ss(list);
      std::string f;
      // Empty segments don't count towards the 16 files kept: "/a::/b" gives two.
      while (std::getline(ss, f, ':'))
        if (!f.empty() && files.size() < 16) files.push_back(f);
    } else {
      files.push_back(std::string());
    }
    for (auto& f : files) {
      Scenario s;
      std::string err;
      if (!f.empty() && f[0] != '/') {
        std::fprintf(stderr, "qv-emulator stand-in: scenario paths must be absolute: %s\n", f.c_str());
        continue;
      }
      if (!f.empty() && !load_scenario(f, &s, &err)) {
        std::fprintf(stderr, "qv-emulator stand-in: %s\n", err.c_str());
        continue;
      }
      if (s.sheets.empty()) s.sheets.push_back(SheetPlan{});
      if (s.log_path.empty() && log && *log)
        s.log_path = v->empty() ? std::string(log) : std::string(log) + "." + std::to_string(v->size());
      auto* e = new EmuDevice;
      e->device_desc = device_descriptor(s);
      e->config_desc = config_descriptor(s);
      e->configuration = s.usb_unconfigured ? 0 : 1;
      e->address = uint8_t(v->size() + 2);
      // Comes after the descriptors and configuration, which read s; the move hands the scenario's
      // contents to the Device.
      e->dev = std::make_unique<Device>(std::move(s));
      v->push_back(e);
    }
    return v;
  }();
  return *devices;
}

}  // namespace qvemu
