// The device manager. Its process-wide control identifier travels in bytes 1
// and 2 of every device command; each transport object copies it when built.
#pragma once
#include <atomic>

#include "io/QvTypes.h"

class CScannerManager {
public:
  static WORD GetCtrlID() { return CtrlID.load(std::memory_order_relaxed); }
  static void SetCtrlID(WORD id) { CtrlID.store(id, std::memory_order_relaxed); }

private:
  static std::atomic<WORD> CtrlID;
};
