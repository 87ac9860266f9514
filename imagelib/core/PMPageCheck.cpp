#include "core/PMPageCheck.h"

namespace {

// The image modes with their depth and samples a pixel.
struct ModeDepth {
  int mode;
  int bits;
  int samples;
};
constexpr ModeDepth kModeDepth[] = {
    {NI_MODE_BW, 1, 1}, {NI_MODE_GRAY, 8, 1}, {NI_MODE_RGB, 24, 3}, {NI_MODE_RGBA, 32, 4}, {NI_MODE_ARGB, 32, 4},
};

bool resolutionOutside(const NIINIMAGE &in, const PMPageRule &rule) {
  return rule.maxRes != 0 && (in.XRes < rule.minRes || in.XRes > rule.maxRes);
}

}  // namespace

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

uint64_t PMPageRowBytes(const NIINIMAGE &in) {
  return (static_cast<uint64_t>(in.Pixel) * in.BitsPerPixel + 7) / 8;
}

uint64_t PMPageExtent(const NIINIMAGE &in, bool window) {
  const uint64_t bits = in.BitsPerPixel;
  const uint64_t x = window ? in.x : 0, y = window ? in.y : 0;
  const uint64_t row = ((x + in.Pixel) * bits + 7) / 8;
  const uint64_t packed = (static_cast<uint64_t>(in.Pixel) * bits + 7) / 8;
  const uint64_t stride = packed > in.BytesPerLine ? packed : in.BytesPerLine;
  const uint64_t rows = y + (in.Line ? in.Line - 1 : 0);
  return rows * stride + row;
}

PMPageFault PMCheckPage(const NIINIMAGE &in, const PMPageRule &rule) {
  const int mode = in.ScanMode & NI_MODE_MASK;
  const int bits = PMBitsOfMode(mode);
  if (bits == 0 || !(rule.modes & static_cast<unsigned>(mode))) return PMPageFault::Mode;
  if (in.BitsPerPixel != bits) return PMPageFault::Depth;
  if (in.SamplePerPixel != PMSamplesOfMode(mode)) return PMPageFault::Samples;
  if (in.Pixel == 0 || in.Line == 0) return PMPageFault::Empty;
  const uint64_t row = PMPageRowBytes(in);
  if (in.BytesPerLine < row) return PMPageFault::Stride;
  if (static_cast<uint64_t>(in.BytesPerLine) * (in.Line - 1) + row > kPMPageMaxBytes) return PMPageFault::Size;
  if (resolutionOutside(in, rule)) return PMPageFault::Resolution;
  return PMPageFault::None;
}

PMPageFault PMCheckStridedPage(const NIINIMAGE &in, const PMPageRule &rule, bool window) {
  NIINIMAGE packed = in;
  if (packed.BytesPerLine == 0) packed.BytesPerLine = static_cast<uint32_t>(PMPageRowBytes(in));
  const PMPageFault f = PMCheckPage(packed, rule);
  if (f != PMPageFault::None) return f;
  return PMPageOverLimit(in, window) ? PMPageFault::Size : PMPageFault::None;
}

long PMPageFaultStatus(PMPageFault f) {
  if (f == PMPageFault::None) return 0;
  return PMPageFaultIsLayout(f) ? SS_BITSUNSUPPORTED : SS_ILLEGALDATA;
}
