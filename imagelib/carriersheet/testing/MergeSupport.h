// Test support: the merge's argument record over test sides.
#pragma once
#include "CarrierSheetSupport.h"

namespace cdcstest {
inline uint8_t *RowOf(const Side &s, int y) { return s.rows[size_t(y)]; }
inline int StrideOf(const Side &s) { return s.stride; }
inline int BppOf(const Side &s) { return s.bpp; }
}  // namespace cdcstest

#include "carriersheet/M2SMergeArgs.h"

namespace m2stest {
using m2sargs::MergeArgs;
}  // namespace m2stest
