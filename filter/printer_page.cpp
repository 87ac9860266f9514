/*
 * Checks a page's width and total rows against the largest page and words the refusal, keeping no
 * state.
 */
#include "printer_page.h"

std::string PrinterPageRefusal(uint64_t widthDots, uint64_t rows, unsigned planes) {
  // Clamped to 1..2: planes 0 allows 20400 rows, planes 3 allows 40800.
  const unsigned counted = planes < 1 ? 1 : planes > kMaxColourPlanes ? kMaxColourPlanes : planes;
  const uint64_t maxRows = static_cast<uint64_t>(kMaxPlaneRows) * counted;
  if (widthDots <= kMaxPageWidthDots && rows <= maxRows) return std::string();
  return "page of " + std::to_string(widthDots) + " x " + std::to_string(rows) +
         " dots is larger than the printers print (" + std::to_string(kMaxPageWidthDots) + " x " +
         std::to_string(kMaxPlaneRows) + " dots a colour plane at " + std::to_string(kHighestResolutionDpi) +
         " dpi)";
}
