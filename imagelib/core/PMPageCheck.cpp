/*
 * Decides whether a page description is consistent and within limits before its pixels are used,
 * and turns the outcome into a status and a readable text. PMCheckPage compares the fields with a
 * mode table and the caller's rule and returns the first fault found; PMCheckStridedPage adds the
 * packed-row default and the window offset. The size helpers compute in 64 bits, so large pages
 * are measured rather than wrapped.
 */
#include "core/PMPageCheck.h"

#include <cstdio>

namespace {

// The image modes with their depth and samples a pixel.
struct ModeDepth {
  int mode;     // NI_MODE_*
  int bits;     // bits a pixel
  int samples;  // samples a pixel
};
constexpr ModeDepth kModeDepth[] = {
    {NI_MODE_BW, 1, 1}, {NI_MODE_GRAY, 8, 1}, {NI_MODE_RGB, 24, 3}, {NI_MODE_RGBA, 32, 4}, {NI_MODE_ARGB, 32, 4},
};

// Both bounds are inclusive. A maxRes of 0 switches the check off, minRes included.
bool resolutionOutside(const NIINIMAGE &in, const PMPageRule &rule) {
  return rule.maxRes != 0 && (in.XRes < rule.minRes || in.XRes > rule.maxRes);
}

}  // namespace

// The 0 for an unlisted mode is what PMCheckPage takes as an unknown mode.
int PMBitsOfMode(int mode) {
  for (const ModeDepth &p : kModeDepth)
    if (p.mode == mode) return p.bits;
  return 0;
}

int PMSamplesOfMode(int mode) {
  for (const ModeDepth &p : kModeDepth)
    if (p.mode == mode) return p.samples;
  return 0;
}

// Rounds up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
uint64_t PMPageRowBytes(const NIINIMAGE &in) {
  return (static_cast<uint64_t>(in.Pixel) * in.BitsPerPixel + 7) / 8;
}

uint64_t PMPageByteMapBytes(const NIINIMAGE &in, uint32_t planes) {
  return static_cast<uint64_t>(in.Pixel) * in.Line * planes;
}

// Multiplies before dividing, and each side is rounded down: 2480 x 3508 at 300 brought to 200
// gives 1653 x 2338. A resolution of 0 yields 0; a side beyond 32 bits yields UINT64_MAX, which
// exceeds any real limit.
uint64_t PMPixelsAtResolution(uint32_t width, uint32_t height, uint16_t resolution, uint16_t target) {
  if (resolution < 1) return 0;
  const uint64_t w = uint64_t(width) * target / resolution, h = uint64_t(height) * target / resolution;
  if (w > UINT32_MAX || h > UINT32_MAX) return UINT64_MAX;
  return w * h;
}

// Bytes from the buffer's start to the end of the last row, which counts only up to its last
// pixel. For 10 x 5 pixels of 24 bits with stride 40 that is 4 * 40 + 30 = 190; a window at x 2, y
// 3 makes it 7 * 40 + 36 = 316.
uint64_t PMPageExtent(const NIINIMAGE &in, bool window) {
  const uint64_t bits = in.BitsPerPixel;
  const uint64_t x = window ? in.x : 0, y = window ? in.y : 0;
  const uint64_t row = ((x + in.Pixel) * bits + 7) / 8;
  const uint64_t packed = (static_cast<uint64_t>(in.Pixel) * bits + 7) / 8;
  // A BytesPerLine of 0 or below the packed row falls back to the packed row.
  const uint64_t stride = packed > in.BytesPerLine ? packed : in.BytesPerLine;
  const uint64_t rows = y + (in.Line ? in.Line - 1 : 0);
  return rows * stride + row;
}

// The order matters: depth and samples are judged against a mode already known to be listed and
// allowed.
PMPageFault PMCheckPage(const NIINIMAGE &in, const PMPageRule &rule) {
  const int mode = in.ScanMode & NI_MODE_MASK;
  const int bits = PMBitsOfMode(mode);
  if (bits == 0 || !(rule.modes & static_cast<unsigned>(mode))) return PMPageFault::Mode;
  if (in.BitsPerPixel != bits) return PMPageFault::Depth;
  if (in.SamplePerPixel != PMSamplesOfMode(mode)) return PMPageFault::Samples;
  if (in.Pixel == 0 || in.Line == 0) return PMPageFault::Empty;
  const uint64_t row = PMPageRowBytes(in);
  if (in.BytesPerLine < row) return PMPageFault::Stride;
  // Line is at least 1 here because empty pages were refused above, so Line - 1 cannot wrap.
  if (static_cast<uint64_t>(in.BytesPerLine) * (in.Line - 1) + row > kPMPageMaxBytes) return PMPageFault::Size;
  if (resolutionOutside(in, rule)) return PMPageFault::Resolution;
  return PMPageFault::None;
}

PMPageFault PMCheckStridedPage(const NIINIMAGE &in, const PMPageRule &rule, bool window) {
  NIINIMAGE packed = in;
  // Filled in on a copy, leaving the caller's page as it is. A row too long for 32 bits is cut by
  // the cast, ends up shorter than the computed row and is refused by PMCheckPage.
  if (packed.BytesPerLine == 0) packed.BytesPerLine = static_cast<uint32_t>(PMPageRowBytes(in));
  const PMPageFault f = PMCheckPage(packed, rule);
  if (f != PMPageFault::None) return f;
  return PMPageOverLimit(in, window) ? PMPageFault::Size : PMPageFault::None;
}

long PMPageFaultStatus(PMPageFault f) {
  if (f == PMPageFault::None) return 0;
  return PMPageFaultIsLayout(f) ? SS_BITSUNSUPPORTED : SS_ILLEGALDATA;
}

// Returns the caller's buffer so that the call can stand inside a log statement. A text longer
// than the buffer is cut and still terminated; a null or zero-sized buffer is returned untouched.
const char *PMPageFaultText(const NIINIMAGE &in, const PMPageRule &rule, PMPageFault f, char *out, size_t size) {
  if (!out || size == 0) return out;
  const int mode = in.ScanMode & NI_MODE_MASK;
  const unsigned long long row = PMPageRowBytes(in);
  switch (f) {
    case PMPageFault::None: out[0] = '\0'; break;
    case PMPageFault::Mode:
      snprintf(out, size, "ScanMode %d not among the modes 0x%x", mode, rule.modes);
      break;
    case PMPageFault::Depth:
      snprintf(out, size, "BitsPerPixel %d not the %d bits of ScanMode %d", in.BitsPerPixel, PMBitsOfMode(mode), mode);
      break;
    case PMPageFault::Samples:
      snprintf(out, size, "SamplePerPixel %d not the %d samples of ScanMode %d", in.SamplePerPixel,
               PMSamplesOfMode(mode), mode);
      break;
    case PMPageFault::Empty:
      snprintf(out, size, "Pixel %u or Line %u is 0", static_cast<unsigned>(in.Pixel), static_cast<unsigned>(in.Line));
      break;
    case PMPageFault::Stride:
      snprintf(out, size, "BytesPerLine %u shorter than the row of %llu bytes", static_cast<unsigned>(in.BytesPerLine),
               row);
      break;
    case PMPageFault::Size:
      snprintf(out, size, "BytesPerLine %u x Line %u from x %d, y %d past the limit of %llu bytes",
               static_cast<unsigned>(in.BytesPerLine), static_cast<unsigned>(in.Line), in.x, in.y,
               static_cast<unsigned long long>(kPMPageMaxBytes));
      break;
    case PMPageFault::Resolution:
      snprintf(out, size, "XRes %d outside %u..%u", in.XRes, static_cast<unsigned>(rule.minRes),
               static_cast<unsigned>(rule.maxRes));
      break;
  }
  return out;
}
