// Custom dropout of up to three caller-chosen colours at once.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

namespace adrop {
// colour: the five leading bytes of a CustomColorEntry (R, G, B, tolerance,
// background level).
long MultiDropOutGray(const uint8_t *src, uint8_t *dst, NIDATA *ni, const uint8_t *colour);
long MultiDropOutBW(const uint8_t *src, uint8_t *dst, NIDATA *ni, const uint8_t *colour);
// Removes the (0, 0, 0) entries of the first min(DropNum, 3) entries as
// the entry operation does; returns the number of usable colours.
int CompactColours(CustomColorStructure *custom);
}  // namespace adrop
