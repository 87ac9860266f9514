/*
 * Settles the lid level for the "Automatic" crop in two steps. GlassEdgeLevel vets the image
 * record and measures the page's edge band, and AutomaticLidLevel weighs that result against the
 * scanner's report, with -1 passing between them as "no evidence".
 */
#include "NorvexGlassLid.h"

#include <cstdlib>

#include "LidColour.h"
#include "NorvexImageRecords.h"

int GlassEdgeLevel(const uint8_t *data, const NIINIMAGE &in) {
  // Raw 8-bit gray or 24-bit RGB rows only (not JPEG data, not bilevel).
  const unsigned channels = in.ScanMode == NI_MODE_GRAY && in.BitsPerPixel == 8      ? 1u
                            : in.ScanMode == NI_MODE_RGB && in.BitsPerPixel == 24 ? 3u
                                                                                      : 0u;
  if (!data || channels == 0) return -1;
  // The product is taken in 64 bits so a wide page can't wrap past the check: 601 gray pixels in a
  // 600-byte row give -1.
  if (uint64_t(in.Pixel) * channels > in.BytesPerLine) return -1;
  const qvlevels::GlassPixels glass{.width = in.Pixel,
                                    .height = in.Line,
                                    .xRes = in.XRes,
                                    .yRes = in.YRes,
                                    .step = channels,
                                    .offset = 0,
                                    .channels = channels};
  const auto rowAt = [&](uint32_t y) { return data + uint64_t(y) * in.BytesPerLine; };
  return qvlevels::MeasureGlassLid(rowAt, glass).level;
}

uint8_t AutomaticLidLevel(int deviceLevel, int glassLevel) {
  // Test for -1 first, so that it is never compared as a level.
  const bool glassDiffers = glassLevel >= 0 && !qvlevels::GlassAgreesWithReport(glassLevel, deviceLevel);
  return LidLevelOf(QV_BG_SETTING_MODE_AUTO, glassDiffers ? glassLevel : deviceLevel);
}
