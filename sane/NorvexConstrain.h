// Brings an option value inside its descriptor's constraint. Ranges round to the
// nearest step counted from the minimum and clamp; word lists take the nearest word;
// string lists accept an entry exactly or equal ignoring case (stored in the list's
// spelling); booleans accept 0 and 1 only. SANE_INFO_INEXACT is set in *info whenever
// the value changed. INVAL for a value that cannot be brought inside.
#pragma once

#include <sane/sane.h>

SANE_Status NorvexConstrainValue(const SANE_Option_Descriptor *opt, void *value, SANE_Word *info);

// Steps of a range: the first value min + k * quant at or above `value`, the last at or
// below it, the nearest to it (each the value itself without a step or at or below `min`),
// and the lowest step at or above `min` of the steps that pass through `through`. Ranges
// built with them keep their defaults and maxima on the grid front-ends round to.
SANE_Word NorvexStepAtOrAbove(SANE_Word min, SANE_Word quant, SANE_Word value);
SANE_Word NorvexStepAtOrBelow(SANE_Word min, SANE_Word quant, SANE_Word value);
SANE_Word NorvexStepNearest(SANE_Word min, SANE_Word quant, SANE_Word value);
SANE_Word NorvexGridMinThrough(SANE_Word min, SANE_Word quant, SANE_Word through);
