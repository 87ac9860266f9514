// Blocks of the library's allocator, owned: released with FreeMemory.
#pragma once
#include <memory>

#include "core/Pixmend.h"

struct GeoFreeMemory {
  void operator()(void *p) const { FreeMemory(p); }
};
template <typename T>
using GeoBlock = std::unique_ptr<T, GeoFreeMemory>;
