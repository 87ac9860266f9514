// Colour-page measure: its parameter sets; the stages are shared with the
// gray measure.
#include "blankpage/BPThreshold.h"
#include "blankpage/BPTransition.h"

// The colour measure's second line share, as a multiple of the first as given:
// in the 351-599 dpi band and outside it.
constexpr double kLine2OfLineMiddleBand = 2;
constexpr double kLine2OfLineOtherBands = 5;

BPMeasureParams bpColorParams(double gamma, uint32_t resolution, double threshold) {
  BPMeasureParams p;
  p.jump = resolution < 300 ? 1 : 2;
  p.limit_point = 137;
  const bool middle = resolution >= 351 && resolution <= 599;
  if (gamma == 1.0) {
    p.point = 70, p.ink_point = 140, p.back = 135;
    p.line = middle ? bpScaledLineShare(threshold, 7) : threshold;
    p.line2 = (middle ? kLine2OfLineMiddleBand : kLine2OfLineOtherBands) * threshold;
    p.Intline2 = bpTruncate32(p.line2 * 65536);
  } else {
    p.point = 65, p.ink_point = 180, p.back = 165;
    p.line = middle ? 0.007 : 0.01;
    p.line2 = middle ? 0.02 : 0.05;
    p.Intline2 = middle ? 1310 : 3276;
  }
  return p;
}

int32_t color(BPMeasureContext *ctx, const BPMeasurePage &page, const BPMeasureSettings &settings) {
  BPMeasureContext local;
  if (!ctx) ctx = &local, local.area = {0, static_cast<long>(page.high) - 1, 0, static_cast<long>(page.width) - 1};
  return bpmeasure::Measure<bpmeasure::ColorPx>(ctx, "color", page, settings);
}
