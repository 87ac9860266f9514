// The largest page the printers print: the PPD's largest paper (MaxMediaWidth
// x MaxMediaHeight) at its highest Resolution choice. The filter makes no larger
// page from the PPD's sizes and resolutions; the decoders of its pages (the
// raw-data spool path, qvgditopbm) refuse one before allocating anything for
// it. printer_page_test checks these numbers against the PPD.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t kPointsPerInch = 72;
constexpr uint32_t kLargestPaperWidthPoints = 842;    // the PPD's MaxMediaWidth
constexpr uint32_t kLargestPaperHeightPoints = 1224;  // the PPD's MaxMediaHeight
constexpr uint32_t kHighestResolutionDpi = 1200;      // the PPD's highest Resolution

// Dots of a length in points at the highest resolution, a part dot counted whole.
constexpr uint32_t DotsAtHighestResolution(uint32_t points) {
  return (points * kHighestResolutionDpi + kPointsPerInch - 1) / kPointsPerInch;
}

// Dots a row. A page turned for long-edge feed has that edge across the
// printer, which is never wider than the widest paper; two bits a dot at 600
// dpi make no more dots a row than one bit at 1200.
constexpr uint32_t kMaxPageWidthDots = DotsAtHighestResolution(kLargestPaperWidthPoints);
// Rows of one colour plane.
constexpr uint32_t kMaxPlaneRows = DotsAtHighestResolution(kLargestPaperHeightPoints);
// A black-and-red page carries its red plane under its black one.
constexpr uint32_t kMaxColourPlanes = 2;
constexpr uint32_t kMaxPageRows = kMaxPlaneRows * kMaxColourPlanes;

// Empty when a page of widthDots x rows (the rows of its planes together)
// fits the largest page; otherwise the reason it is refused.
std::string PrinterPageRefusal(uint64_t widthDots, uint64_t rows, unsigned planes);
