// Entries of the crop and deskew engine: the engine's scalars and resets, the
// continuous feed and read, and the crop information of a page.
#pragma once

#include "cdc/CDCCont.h"
#include "cdc/CDCCropDeskewInfo.h"
#include "cdc/CDCEngine.h"
#include "cdc/CDCRead.h"
