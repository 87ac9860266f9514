// Rounding of the module's measures to whole pixels.
#pragma once
#include <cmath>

// v + 0.5 truncated toward zero: halves up for the positive measures.
inline int cdcRoundHalfUp(double v) { return int(v + 0.5); }
// The nearest whole number, halves away from zero.
inline int cdcRoundNearest(double v) { return int(std::lround(v)); }
