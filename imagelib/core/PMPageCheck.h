// One check of a caller's page record before any module reads the page: the
// image mode, the depth and the samples a pixel agree, the row length holds
// the row's pixels (0 reads as the packed row where rows are strided), the
// page is not empty and its byte size fits the library's allocator, and the
// resolution lies in the range the operation works in. The page is Pixel x
// Line pixels from the start of the source (x and y are not read). A refusal
// touches nothing; each export maps it onto its own codes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/Pixmend.h"

// Sets of image modes (the mode codes are single bits).
#define PM_PAGE_GRAY_OR_RGB (NI_MODE_GRAY | NI_MODE_RGB)
#define PM_PAGE_ANY_COLOUR (NI_MODE_GRAY | NI_MODE_RGB | NI_MODE_RGBA | NI_MODE_ARGB)
#define PM_PAGE_COLOUR (NI_MODE_RGB | NI_MODE_RGBA | NI_MODE_ARGB)

// Largest page in bytes: the allocator takes 32-bit sizes.
constexpr uint64_t kPMPageMaxBytes = UINT32_MAX;
// Largest working memory of one call in bytes: the blocks an operation holds
// at once besides the caller's page. An operation whose working memory a
// record's width and height alone could push past it refuses the record up
// front with its out-of-memory code instead of growing with the machine.
constexpr uint64_t kPMWorkMaxBytes = kPMPageMaxBytes;

enum class PMPageFault {
  None,
  Mode,        // mode not among the operation's modes
  Depth,       // BitsPerPixel is not the mode's depth
  Samples,     // SamplePerPixel is not the mode's count
  Empty,       // Pixel or Line is 0
  Stride,      // BytesPerLine shorter than the row's pixels
  Size,        // the page's bytes exceed kPMPageMaxBytes
  Resolution,  // XRes outside the operation's range
};

struct PMPageRule {
  unsigned modes;   // set of NI_MODE_* codes accepted (JPEG bit removed first)
  uint16_t minRes;  // XRes range; maxRes 0: not checked
  uint16_t maxRes;                      // dpi
};

// Depth of an image mode: 1, 8, 24 or 32 bits; 0 for no known mode.
int PMBitsOfMode(int mode);
// Samples a pixel of an image mode: 1, 3 or 4; 0 for no known mode.
int PMSamplesOfMode(int mode);
// (Pixel x BitsPerPixel + 7) / 8, in 64 bits.
uint64_t PMPageRowBytes(const NIINIMAGE &in);
// Bytes of `planes` working planes of a byte a pixel of the Pixel x Line
// page, in 64 bits: what an operation that expands the page to bytes holds.
uint64_t PMPageByteMapBytes(const NIINIMAGE &in, uint32_t planes);
// Pixels of a width x height page scanned at `resolution` dpi once scaled to
// `target` dpi, in 64 bits; UINT64_MAX where a side passes 2^32 (over any
// limit), 0 for resolution 0.
uint64_t PMPixelsAtResolution(uint32_t width, uint32_t height, uint16_t resolution, uint16_t target);
// Bytes from the start of the source to the end of the Pixel x Line page,
// rows at the larger of BytesPerLine and the packed row; window: the page
// starts x pixels and y rows into the source.
uint64_t PMPageExtent(const NIINIMAGE &in, bool window);
// The extent is past kPMPageMaxBytes: no operation reads such a page.
inline bool PMPageOverLimit(const NIINIMAGE &in, bool window) { return PMPageExtent(in, window) > kPMPageMaxBytes; }
// The first fault of the record under the rule, in the order of PMPageFault.
PMPageFault PMCheckPage(const NIINIMAGE &in, const PMPageRule &rule);
// PMCheckPage for an operation that reads rows at the larger of BytesPerLine
// and the packed row: BytesPerLine 0 stands for the packed row, any other
// BytesPerLine must hold the row (the caller's buffer is no larger than it
// says); the extent from the start of the source (window: from x and y) must
// fit the limit.
PMPageFault PMCheckStridedPage(const NIINIMAGE &in, const PMPageRule &rule, bool window);
// The status of a refused page where an export names no code of its own:
// a mode, depth or sample count it does not take is SS_BITSUNSUPPORTED, any
// other fault SS_ILLEGALDATA; 0 for None.
long PMPageFaultStatus(PMPageFault f);
// The fault describes how pixels are laid out (Mode, Depth or Samples) rather
// than how many there are.
inline bool PMPageFaultIsLayout(PMPageFault f) {
  return f == PMPageFault::Mode || f == PMPageFault::Depth || f == PMPageFault::Samples;
}
// The refused field and why, for the refusal's log line ("BytesPerLine 12
// shorter than the row of 40 bytes"); empty for None. Returns out.
const char *PMPageFaultText(const NIINIMAGE &in, const PMPageRule &rule, PMPageFault f, char *out, size_t size);
// The refusal's log line of a page check, naming the refused field.
void PMLogPageRefusal(const char *func, const NIINIMAGE &in, const PMPageRule &rule, PMPageFault fault);
