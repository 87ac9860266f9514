// Background switch of the read phase and the background compensation that
// follows a strip's output.
#pragma once
#include <cstdint>

#include "cdc/CDCEngine.h"

extern "C" {

// Blends the background measured in a band above the document's top into the
// side's background values (strips after the first, outside page mode, with
// an end-of-page gap above 0.35 inch). Results: 1 (updated or nothing to
// do), 103 no background band, -2, -9.
int cdcBgCompensation(CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo, uint8_t *const *ppSrc, int lBits,
                      int lChannels, int lChannelSeq, int lWidth, int lHeight, int lBytesPerLine);
}
