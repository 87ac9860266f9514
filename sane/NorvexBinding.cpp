/*
 * Loads a scanner driver library and fills tables of function pointers from it by name.
 * LoadDriverLibrary gives a handle, BindDriver looks in it for QVInitializeDriver and fills the
 * matching table, and Driver then returns that generation's driver object. One flag carries the
 * choice between these calls, so binding comes before Driver is used.
 */
#include "NorvexBinding.h"

#include <dlfcn.h>

#include <cctype>
#include <cstring>
#include <string>

#include "NorvexDebug.h"
#include "NorvexDriver.h"
#include "NorvexGlobals.h"

namespace {
// 1 when the bound driver offers the QV interface, 0 for the older function set. Set
// only while no job runs (open, under the binding lock); the job's threads read it.
int g_bNewQvApi = 0;
}  // namespace

// The flag is set first because both binds follow it: one table gets the handle, the other null,
// which clears it. A null handle clears both and selects Legacy.
void BindDriver(void *h) {
  g_bNewQvApi = h && dlsym(h, "QVInitializeDriver") != nullptr;
  BindQvDriver(g_bNewQvApi ? h : nullptr, &g_Qv);
  BindLegacyDriver(g_bNewQvApi ? nullptr : h, &g_Legacy);
}

DriverGeneration BoundGeneration() { return g_bNewQvApi ? DriverGeneration::Qv : DriverGeneration::Legacy; }

void SelectDriverGeneration(DriverGeneration g) { g_bNewQvApi = g == DriverGeneration::Qv; }

const NorvexDriver &Driver() { return g_bNewQvApi ? QvDriver() : LegacyDriver(); }

// Clearing first leaves no pointer from an earlier library; a name dlsym cannot find gives a null
// entry.
void BindQvDriver(void *h, QvDriverFns *fns) {
  *fns = QvDriverFns{};
  if (!h) return;
#define NORVEX_BIND(name) fns->name = reinterpret_cast<decltype(fns->name)>(dlsym(h, #name));
  NORVEX_QV_FUNCTIONS(NORVEX_BIND)
#undef NORVEX_BIND
}

void BindLegacyDriver(void *h, LegacyDriverFns *fns) {
  *fns = LegacyDriverFns{};
  if (!h) return;
#define NORVEX_BIND(result, name, params) fns->name = reinterpret_cast<decltype(fns->name)>(dlsym(h, #name));
  NORVEX_LEGACY_FUNCTIONS(NORVEX_BIND)
#undef NORVEX_BIND
}

void BindPixmend(void *h, PixmendFns *fns) {
  *fns = PixmendFns{};
  if (!h) return;
#define NORVEX_BIND(name) fns->g_##name = reinterpret_cast<decltype(fns->g_##name)>(dlsym(h, #name));
  NORVEX_PM_DECLARED(NORVEX_BIND)
  NORVEX_PM_OPERATIONS(NORVEX_BIND)
#undef NORVEX_BIND
}

bool IsSafeModelName(const char *name) {
  // A slash fails the character test below, so a name adds no folder level; ".." is refused
  // anywhere, even in "a..b".
  if (!name || !*name || strstr(name, "..")) return false;
  for (const char *p = name; *p; ++p)
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != '.' && *p != '_' && *p != '-') return false;
  return true;
}

void *LoadDriverLibrary(const char *model) {
  if (!IsSafeModelName(model)) {
    DBG(1, "model name [ %s ] cannot name a driver file", model ? model : "");
    return nullptr;
  }
  const std::string dir = g_szBackendCurrentPath;
  const std::string fixed = std::string("/usr/local/lib64/sane/") + kBackendName + "/" + model;
  std::string tries[4];
  int n = 0;
  // Versioned names go before plain ones, and within each pair the backend's own folder before the
  // fixed one; with dir empty, two tries remain.
  if (!dir.empty()) tries[n++] = dir + kBackendName + "/" + model + "_x64.so.1.0";
  tries[n++] = fixed + "_x64.so.1.0";
  if (!dir.empty()) tries[n++] = dir + kBackendName + "/" + model + "_x64.so";
  tries[n++] = fixed + "_x64.so";
  for (int i = 0; i < n; ++i) {
    void *h = dlopen(tries[i].c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (h || i == n - 1) DBG(3, "dlopen(hDLL<%p>), %s", h, tries[i].c_str());
    if (h) return h;
  }
  return nullptr;
}
