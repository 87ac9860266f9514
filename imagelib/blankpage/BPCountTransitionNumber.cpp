// Quadrant measure of the gray measure: lines laid into each quadrant's corner
// region, windows counted at the points that are not background.
#include "blankpage/BPTransition.h"

int32_t GrayCountTransitionNumber(BPMeasureContext *ctx, const uint8_t *vec, uint64_t width, uint64_t high,
                                  int32_t background, uint8_t limit_point, uint8_t gray_point, int32_t cordMode,
                                  int32_t user_define, int32_t no_check1, int32_t back, double line, uint64_t h_ref,
                                  uint64_t w_ref, uint64_t area, int32_t jump, long istr, long iend, long jstr,
                                  long jend, int32_t free) {
  const bpmeasure::QuadArgs a{vec,   width,  high,  background, limit_point, gray_point, cordMode, user_define,
                              no_check1, back, line, h_ref, w_ref, area, jump, istr, iend, jstr, jend};
  return bpmeasure::CountTransitionNumber<bpmeasure::GrayPx>(ctx, a, free);
}
