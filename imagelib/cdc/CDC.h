// Entries of the crop and deskew engine: the engine's scalars and resets, the
// continuous feed and read, and the crop information of a page.
#pragma once

#include <cstdint>

#include "cdc/CDCCont.h"
#include "cdc/CDCCropDeskewInfo.h"
#include "cdc/CDCEngine.h"
#include "cdc/CDCRead.h"

// Bytes the engine holds at once for a width x height page at `resolution`
// dpi besides the page and its result: its working planes at 100 dpi (at
// least the engine's lowest resolution), a row pointer a page row and a
// mask byte a page pixel. In 64 bits; UINT64_MAX where the planes or the
// page's pixels alone pass the library's working memory.
uint64_t CDCWorkBytes(uint32_t width, uint32_t height, uint16_t resolution);
