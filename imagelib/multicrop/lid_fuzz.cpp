// The flatbed crop on small glasses whose lid comes from the input: any
// reported level (dark, gray, pale, white) against any lid colour, gray or
// colour pages, one buffer or two bands, the single crop or the multi-crop,
// crop adjustments in and out, with a few documents laid on it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/PMDebug.h"
#include "multicrop/MCDPipeline.h"
#include "multicrop/MultiCrop.h"

namespace {

constexpr size_t kHeader = 12;    // bytes read before the documents
constexpr size_t kDocument = 8;   // bytes a document: box and colour
constexpr int kMostDocuments = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeader) return 0;
  nDebugLevel = 0;
  const uint64_t w = 40 + data[0] % 200 * 2, h = 40 + data[1] % 200 * 2;
  static const int kModes[] = {2, 4, 8, 16};
  const int mode = kModes[data[2] % 4];
  const uint16_t res = uint16_t(50 + data[3] % 101);
  const uint8_t reported = data[4];
  const uint8_t lid[3] = {data[5], data[6], data[7]};
  static const int kOptions[] = {0, 2, 20, 1};
  const int option = kOptions[data[8] % 4];
  static const uint32_t kCrops[] = {0x21, 0x81, 0xA1, 0};
  const uint32_t crop = kCrops[data[9] % 4];
  const bool banded = data[10] & 1;
  // The caller's crop adjustments, pixels: top and left one way, bottom and right the other.
  const int adjust = int(data[10] >> 1) - 64;
  const int noise = data[11] % 9;
  const int bpp = mode == 2 ? 1 : mode == 4 ? 3 : 4;
  const int first = mode == 16 ? 1 : 0;  // ARGB: red in the second byte
  std::vector<uint8_t> page(w * h * uint64_t(bpp));
  const auto put = [&](uint64_t x, uint64_t y, const uint8_t (&c)[3], int ripple) {
    uint8_t *p = &page[(y * w + x) * uint64_t(bpp)];
    if (bpp == 1) {
      p[0] = uint8_t(std::clamp(qvlevels::LumaOf(c[0], c[1], c[2]) + ripple, 0, 255));
      return;
    }
    for (int k = 0; k < 3; ++k) p[first + k] = uint8_t(std::clamp(int(c[k]) + ripple, 0, 255));
  };
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x) put(x, y, lid, noise ? int((x * 7 + y * 13) % uint64_t(2 * noise + 1)) - noise : 0);
  for (size_t at = kHeader, n = 0; at + kDocument <= size && n < kMostDocuments; at += kDocument, ++n) {
    const uint64_t x0 = data[at] * w / 256, y0 = data[at + 1] * h / 256;
    const uint64_t x1 = std::min(w, x0 + 1 + data[at + 2] * w / 256), y1 = std::min(h, y0 + 1 + data[at + 3] * h / 256);
    const uint8_t c[3] = {data[at + 4], data[at + 5], data[at + 6]};
    for (uint64_t y = y0; y < y1; ++y)
      for (uint64_t x = x0; x < x1; ++x) put(x, y, c, (data[at + 7] & 1) && ((x + y) & 1) ? -60 : 0);
  }
  NIDATA ni{};
  ni.InImage.ScanType = 0;
  ni.InImage.ScanMode = uint8_t(mode);
  ni.InImage.BitsPerPixel = uint8_t(8 * bpp);
  ni.InImage.SamplePerPixel = uint8_t(bpp);
  ni.InImage.Pixel = uint32_t(w), ni.InImage.Line = uint32_t(h);
  ni.InImage.XRes = ni.InImage.YRes = res;
  ni.InImage.BytesPerLine = uint32_t(w * uint64_t(bpp));
  ni.InImage.BackgroundColor = reported;
  ni.OutImage.OutMode = uint16_t(mode);
  ni.OutImage.AutoCrop = uint8_t(crop);
  MULTIBANDIMAGE band[2]{};
  band[0].pData = page.data(), band[0].unLines = uint32_t(h / 2);
  band[1].pData = page.data() + (h / 2) * w * uint64_t(bpp), band[1].unLines = uint32_t(h - h / 2);
  uint8_t **images = nullptr;
  uint64_t *widths = nullptr, *heights = nullptr;
  int count = 0;
  float *angles = nullptr;
  int64_t *xs = nullptr, *ys = nullptr;
  MultiCropDeskewArgs run;
  run.xsize = w, run.ysize = h, run.pInImage = page.data(), run.mode = mode;
  run.resolution_X = res, run.resolution_Y = res, run.option = option;
  run.IsAutoCrop = crop, run.background_in = reported, run.pNi = &ni;
  run.pBand = band, run.BandNum = banded ? 2 : 0;
  run.AdjCrop_Top = run.AdjCrop_Left = adjust, run.AdjCrop_Bottom = run.AdjCrop_Right = -adjust / 2;
  run.pOutImage = &images, run.pOutWidth = &widths, run.pOutHeight = &heights, run.DocOutNumber = &count;
  run.pAngle = &angles, run.pInXpoint = &xs, run.pInYpoint = &ys;
  run.pOutImageMirror = &images, run.pOutWidthMirror = &widths, run.pOutHeightMirror = &heights;
  MultiCropDeskew(&run);
  MCDFreeImageArray(&images, count);
  MCDFreeSizeArray(&widths);
  MCDFreeSizeArray(&heights);
  MCDFreeAngleArray(&angles);
  MCDFreePointArray(&xs);
  MCDFreePointArray(&ys);
  return 0;
}
