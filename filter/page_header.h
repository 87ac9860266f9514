// Raster page header values as the filter uses them.
#pragma once

#include <cstdint>
#include <cstring>

#include <cups/raster.h>

// Copies one job prints: at least one, at most CUPS's own limit.
constexpr unsigned kMinCopies = 1;
constexpr unsigned kMaxCopies = 9999;

// The header fields typed as enums arrive as any 32-bit number. Each is read
// as a number and left holding a defined value:
//   yes/no fields (cups_bool_t): any non-zero value is yes (1), as in CUPS;
//   AdvanceMedia, CutMedia, Jog: an unknown value is "none" (0);
//   LeadingEdge: an unknown value is the top edge (0);
//   Orientation: an unknown value is portrait (0);
//   cupsColorOrder: an unknown value is chunked (0);
//   cupsColorSpace: a value above the last known space is gray (CUPS_CSPACE_W).
// NumCopies 0 becomes 1; above kMaxCopies it becomes kMaxCopies, and the
// result tells whether it did.
bool NormalizePageHeader(cups_page_header2_t* h);

// Whether the page asks for two-sided printing: the one test of Duplex,
// non-zero as in CUPS. Read as a number, so any header may be asked.
inline bool IsDuplex(const cups_page_header2_t& h) {
  uint32_t v;
  memcpy(&v, &h.Duplex, sizeof v);
  return v != 0;
}
