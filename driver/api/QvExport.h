// The boundary of the QV functions: their low-memory and general failure codes.
#pragma once
#include "base/ExportGuard.h"
#include "base/QvStatus.h"

template <typename F>
long QvExport(F body) noexcept {
  return GuardedExport(-VORL_ALLOCATE_MEMORY_FAILED, -VORL_SYSTEM_ERROR, body);
}
