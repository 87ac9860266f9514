// Quadrant measure of the color measure: lines laid into each quadrant's corner
// region, windows counted at the points that are not background.
#include "blankpage/BPTransition.h"

int32_t ColorCountTransitionNumber(BPMeasureContext *ctx, const bpmeasure::QuadArgs &a, int32_t free) {
  return bpmeasure::CountTransitionNumber<bpmeasure::ColorPx>(ctx, a, free);
}
