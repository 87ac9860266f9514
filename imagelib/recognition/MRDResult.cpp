/*
 * Resets and releases the caller's result record: initialising wipes pointers without freeing
 * them, so it suits a fresh record, while terminating frees the three arrays and nulls them.
 */
#include "recognition/MRDResult.h"

#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"

int MRDDataInitialize(MRDResult *result) {
  // The record is byte-packed, so + 1 lands right behind checkRequest; result must not be null
  // here.
  std::memset(reinterpret_cast<uint8_t *>(result) + 1, 0, sizeof(MRDResult) - 1);
  MDBG(0x80000001, "", "", "[%s:%d] MRD data Initialize.\n", PM_SOURCE_FILE, __LINE__);
  return 0;
}

int MRDDataTerminal(MRDResult *result) {
  if (!result) return 0;  // no record: nothing to release
  result->formCode = 0;
  // Slots only point into entries and nameParts, so they are cleared, not freed.
  std::memset(result->slots, 0, sizeof result->slots);
  if (result->characters) FreeMemory(result->characters);
  if (result->entries) FreeMemory(result->entries);
  if (result->nameParts) FreeMemory(result->nameParts);
  result->characters = nullptr;
  result->entries = nullptr;
  result->nameParts = nullptr;
  MDBG(0x80000001, "", "", "[%s:%d] MRD data Terminal.\n", PM_SOURCE_FILE, __LINE__);
  return 0;
}

int MRDFreeMemory(MRDResult *result) {
  MDBG(0x80000001, "", "", "[%s:%d] %s MRD Free Memory Start\n", PM_SOURCE_FILE, __LINE__, __func__);
  MRDDataTerminal(result);
  MDBG(0x80000001, "", "", "[%s:%d] %s MRD Free Memory End\n", PM_SOURCE_FILE, __LINE__, __func__);
  return 0;
}

int MRDCheckResult(MRDResult *) { return 0; }
