// The lid model of a page: measured on a gray working page's edge band, or
// taken from a colour page's rule.
#include "multicrop/MCDLidModel.h"

#include "LidColour.h"
#include "multicrop/MCDPipeline.h"

namespace {

// Whether a level the glass showed names the lid reported: the dark bed's
// report (below qvlevels::kDarkLidBelow, sent as 0) names every dark level;
// another lid the levels within qvlevels::kLidAgreeLevels of it.
bool AgreesWithReport(int level, int reported) {
  if (reported < qvlevels::kDarkLidBelow) return level < qvlevels::kDarkLidBelow;
  return qvlevels::GlassAgreesWithReport(level, reported);
}

MCDLidModel ReportedLid(int reported) {
  const uint8_t neutral = uint8_t(reported);
  return MCDLidModel{.found = false,
                     .source = MCDLidSource::Report,
                     .level = reported,
                     .shownLevel = reported,
                     .rgb = {neutral, neutral, neutral}};
}

}  // namespace

MCDLidModel MCDGrayLidModel(const uint8_t *gray, uint64_t width, uint64_t height, uint16_t resX, uint16_t resY,
                            int reported) {
  if (!gray || width > UINT32_MAX || height > UINT32_MAX) return ReportedLid(reported);
  const qvlevels::GlassPixels glass{.width = uint32_t(width),
                                    .height = uint32_t(height),
                                    .xRes = resX,
                                    .yRes = resY,
                                    .step = 1,
                                    .offset = 0,
                                    .channels = 1};
  const auto rowAt = [&](uint32_t y) { return gray + uint64_t(y) * width; };
  const qvlevels::LidColour band = qvlevels::MeasureGlassLid(rowAt, glass);
  if (!band.found || !AgreesWithReport(band.level, reported)) return ReportedLid(reported);
  return MCDLidModel{.found = true,
                     .source = MCDLidSource::EdgeBand,
                     .level = band.level,
                     .shownLevel = band.level,
                     .rgb = {band.rgb[0], band.rgb[1], band.rgb[2]}};
}

MCDLidModel MCDColourLidModel(const MCDColourRule &rule, int reported) {
  if (!rule.fromLid) return ReportedLid(reported);
  return MCDLidModel{.found = rule.onEdges,
                     .source = rule.onEdges ? MCDLidSource::EdgeBand
                               : rule.onPage  ? MCDLidSource::PageColour
                                              : MCDLidSource::Report,
                     .level = rule.level,
                     .shownLevel = qvlevels::LumaOf(rule.lid[0], rule.lid[1], rule.lid[2]),
                     .rgb = {rule.lid[0], rule.lid[1], rule.lid[2]}};
}

MCDLidModel MCDMovedLidModel(const MCDLidModel &lid, int workingLevel) {
  MCDLidModel moved = lid;
  moved.level = workingLevel;
  return moved;
}
