/*
 * Loads and releases the process-wide bank of recognition networks behind two exported entry
 * points. Both take the bank's mutex before they call the unlocked workers, so the loaded flag,
 * the networks and the lead copies change together. An exception ends at the entry point and
 * becomes the value of PMExportFailure.
 */
#include <cstring>

#include "core/PMExportFailure.h"
#include "core/PMDebug.h"
#include "recognition/MRDDatabase.h"

MRDBank &MRDGetBank() {
  static MRDBank bank;
  // This initialiser runs once, on the first call, and points each entry at its network; a
  // concurrent first caller waits until it is done.
  static const bool linked = [] {
    for (int k = 0; k < MRD_NETWORKS; ++k) bank.entries[k] = &bank.networks[k];
    return true;
  }();
  (void)linked;
  return bank;
}

int MRDInitialize(const char *name) {
  MRDBank &bank = MRDGetBank();
  if (bank.loaded != 1) {
    const int rc = MRDLoadNetworks(name);
    if (rc != 0) {
      bank.loaded = 0;
      MDBG(0x80000001, "", "", "[%s:%d] MRD Initialize failed.\n", PM_SOURCE_FILE, __LINE__);
      return rc;
    }
    bank.loaded = 1;
    // Shallow copies: the leads share their layers with networks 3, 8 and 13 and own nothing, so
    // they must not be freed on their own.
    bank.lead[0] = bank.networks[3];
    bank.lead[1] = bank.networks[8];
    bank.lead[2] = bank.networks[13];
  }
  MDBG(0x80000001, "", "", "[%s:%d] MRD Initialize Success.\n", PM_SOURCE_FILE, __LINE__);
  return 0;
}

void MRDTerminal() {
  MRDBank &bank = MRDGetBank();
  for (MRDNetwork &net : bank.networks) {
    MRDFreeNetwork(&net);
    MDBG(0x80000001, "", "", "[%s:%d] MRD RD success.\n", PM_SOURCE_FILE, __LINE__);
  }
  // The leads shared the released layers.
  std::memset(bank.lead, 0, sizeof bank.lead);
  bank.loaded = 0;
  MDBG(0x80000001, "", "", "[%s:%d] MRD Terminal finish.\n", PM_SOURCE_FILE, __LINE__);
}

extern "C" PM_EXPORT long MRTDReaderInitialize(void) try {
  MRDBank &bank = MRDGetBank();
  std::lock_guard lock(bank.mutex);
  const int rc = MRDInitialize(MRD_DATABASE_NAME);
  if (rc != 0)
    MDBG(0x80000001, "", "", "[%s:%d] %s MRD database load in failed, error is %d\n", PM_SOURCE_FILE, __LINE__,
         __func__, rc);
  return rc;
} catch (...) {
  return PMExportFailure(__func__, nullptr);
}

extern "C" PM_EXPORT long MRTDReaderTerminal(void) try {
  if (const auto d = MRTDReaderTerminalDouble().get()) return d();
  MRDBank &bank = MRDGetBank();
  std::lock_guard lock(bank.mutex);
  MRDTerminal();
  MDBG(0x80000001, "", "", "[%s:%d] %s MRD database free buffer Success\n", PM_SOURCE_FILE, __LINE__, __func__);
  return 0;
} catch (...) {
  return PMExportFailure(__func__, nullptr);
}
