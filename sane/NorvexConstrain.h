// Brings an option value inside its descriptor's constraint. Ranges round to the
// nearest step counted from the minimum and clamp; word lists take the nearest word;
// string lists accept an entry exactly or equal ignoring case (stored in the list's
// spelling); booleans accept 0 and 1 only. SANE_INFO_INEXACT is set in *info whenever
// the value changed. INVAL for a value that cannot be brought inside.
#pragma once

#include <sane/sane.h>

SANE_Status NorvexConstrainValue(const SANE_Option_Descriptor *opt, void *value, SANE_Word *info);
