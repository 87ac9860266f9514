// Automatic resolution: pages of at least 157 mm scanned at 300 dpi become
// 200 dpi, in the output mode asked for (1 bilevel, 2 gray, 4 colour).
#pragma once
#include <cstdint>

#include "core/Pixmend.h"
#include "geometry/Geometry.h"

