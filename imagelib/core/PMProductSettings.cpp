// Product-dependent defaults, read by id. The getter writes exactly the
// caller's slot: callers pass fields of packed records.
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/PMDebug.h"
#include "core/PMProductSettings.h"

namespace {

// Bytes are indexed by the setting id itself, so ids without a setting leave unused gaps in the
// array.
struct ProductSettings {
  uint8_t bytes[42];     // 8-bit settings by id
  double geometry[5];    // ids 35-39
};

ProductSettings defaults() {
  ProductSettings s{};
  s.bytes[1] = 20;
  s.bytes[2] = 25;
  s.bytes[3] = 0;
  s.bytes[4] = 0;
  s.bytes[5] = 50;
  s.bytes[6] = 50;
  s.bytes[8] = 37;
  s.bytes[40] = 20;
  s.bytes[41] = 0;
  s.geometry[0] = 2.0;
  s.geometry[1] = 2.0;
  s.geometry[2] = 2.0;
  s.geometry[3] = 2.0;
  s.geometry[4] = 12.7;
  return s;
}

std::mutex g_mutex;
ProductSettings g_settings = defaults();

// Ids 7 and 9 to 34 match neither range of the getter, so the caller's slot keeps its old content.
bool isByteSetting(int id) { return (id >= 1 && id <= 6) || id == 8 || id == 40 || id == 41; }

}  // namespace

long GetProductSetting(const void *, const char *, int id, void *pOut) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (id == 0) {
    // Handled before the null check, so a reset works without an output slot; the lock keeps a
    // reader from copying half-reset values.
    g_settings = defaults();
    return 0;
  }
  if (!pOut) return 0;
  if (isByteSetting(id)) {
    memcpy(pOut, &g_settings.bytes[id], 1);
  } else if (id >= 35 && id <= 39) {
    // A byte copy, because a double inside a packed record may be unaligned. Id 39 reads
    // geometry[4], 12.7.
    memcpy(pOut, &g_settings.geometry[id - 35], sizeof(double));
  }
  return 0;
}

namespace {
std::atomic<int> g_firmVariant{0};
}  // namespace

int PMFirmVariant() { return g_firmVariant.load(); }
void PMSetFirmVariant(int on) { g_firmVariant.store(on ? 1 : 0); }
