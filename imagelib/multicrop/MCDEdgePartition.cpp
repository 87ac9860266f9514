// Edge partition of one traced document: the phases in order, and the common
// entry and end of the call.
#include "multicrop/MCDEdgeInternal.h"
#include "multicrop/MCDLog.h"

int MCDDetectEdgePartition(const uint8_t *label_image, long label_width, long label_height, int *max_x,
                           int *max_y, int *min_x, double ScaleRatio_X, double ScaleRatio_Y, double left_reduce,
                           double up_reduce, double right_reduce, double down_reduce, int *min_y, int serial_num,
                           const int *area_color, double *theta_final, double *point_x, double *point_y,
                           int *str_x, int *str_y, int *end_x, int *end_y, double *slope, double *intercept,
                           int option, uint16_t resolution_X, uint16_t resolution_Y, const uint8_t *raw_image,
                           long raw_width, long raw_height, int64_t, uint8_t background_in, uint8_t flag_doc_mode,
                           int mark_mode, int background_level, int IsIDCard, const NIDATA *pNi,
                           int Diff_gradient_upper, int Diff_gradient, int flag_min_contour) {
  uint64_t start = 0;
  MCD_ENTER(3, "MCDDetect", "  ");
  MDBG(3, "", "", "\n  [%s:%d]  \n  (serial_num) : %d\n", PM_SOURCE_FILE, __LINE__, serial_num);
  MGetTickCount(&start);
  // Progress marks go to the log: front-ends write image data to standard output.
  MDBG(3, "", "", "\n[%s]\n", "DetectEdge in");

  const McdEdgeArgs a{label_image, label_width, label_height, max_x, max_y, min_x, min_y, ScaleRatio_X,
                      ScaleRatio_Y, left_reduce, up_reduce, right_reduce, down_reduce, serial_num, area_color,
                      theta_final, point_x, point_y, str_x, str_y, end_x, end_y, slope, intercept, option,
                      resolution_X, resolution_Y, raw_image, raw_width, raw_height, background_in, flag_doc_mode,
                      mark_mode, background_level, IsIDCard, pNi ? pNi->InImage.BackgroundColor : 0,
                      Diff_gradient_upper, Diff_gradient, flag_min_contour};
  McdEdge e;
  if (mcdFindEdgePoints(a, &e) != 0) {
    str_x[serial_num] = str_y[serial_num] = -1000;
    end_x[serial_num] = end_y[serial_num] = -10000;
    MCD_LEAVE(3, "MCDDetect", "  ");
    MCD_TIME(start);
    return -1;
  }
  mcdCorrectBox(a, &e);
  mcdEdgeWidths(&e);
  mcdFitSides(a, &e);
  mcdPointsToRaw(a, &e);
  mcdSideAngles(&e);
  mcdAnglePhase(a, &e);
  if (mcdCropPhase(a, &e) == 0) {
    if (a.backgroundColor == 0)
      mcdBlackRefine(a, &e);
    else
      mcdGrayRefine(a, &e);
  }
  MCD_TIME(start);
  MCD_LEAVE(3, "MCDDetect", "  ");
  MDBG(3, "", "", "\n[%s]\n", "DetectEdge out");
  return 0;
}
