// The boundary of every extern "C" export of the driver: nothing thrown inside
// crosses into the caller's C code. A failed allocation answers with the
// export's low-memory code, anything else with its general failure code.
#pragma once
#include <new>

template <typename F>
long GuardedExport(long lowMemory, long failure, F body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return lowMemory;
  } catch (...) {
    return failure;
  }
}
