// The boundary of the edition's exports: the image library's low-memory and
// unspecified-failure codes.
#pragma once
#include "base/ExportGuard.h"
#include "core/Pixmend.h"

template <typename F>
long EditionExport(F body) noexcept {
  return GuardedExport(ERR_LOWMEMORY, ERR_UNKNOWN, body);
}
