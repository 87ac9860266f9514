// Edge partition of one traced document: the phases in order, and the common
// entry and end of the call.
#include "multicrop/MCDEdgeInternal.h"
#include "multicrop/MCDLog.h"

int MCDDetectEdgePartition(const MCDEdgeRequest &a) {
  uint64_t start = 0;
  MCD_ENTER(3, "MCDDetect", "  ");
  MDBG(3, "", "", "\n  [%s:%d]  \n  (serial_num) : %d\n", PM_SOURCE_FILE, __LINE__, a.serial_num);
  MGetTickCount(&start);
  // Progress marks go to the log: front-ends write image data to standard output.
  MDBG(3, "", "", "\n[%s]\n", "DetectEdge in");

  McdEdge e;
  if (mcdFindEdgePoints(a, &e) != 0) {
    a.crop.str_x[a.serial_num] = a.crop.str_y[a.serial_num] = kMCDNoBoxStart;
    a.crop.end_x[a.serial_num] = a.crop.end_y[a.serial_num] = kMCDNoBoxEnd;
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
    if (a.marking.backgroundColor == 0) {
      const int s = a.serial_num;
      const McdFrameBox cut{.theta = a.shape.theta_final[s],
                            .str_x = a.crop.str_x[s],
                            .str_y = a.crop.str_y[s],
                            .end_x = a.crop.end_x[s],
                            .end_y = a.crop.end_y[s]};
      mcdBlackRefine(a, &e);
      mcdDarkBedOwnSides(a, e, cut);
    } else mcdGrayRefine(a, &e);
  }
  mcdKeepProtrusions(a, e);
  MCD_TIME(start);
  MCD_LEAVE(3, "MCDDetect", "  ");
  MDBG(3, "", "", "\n[%s]\n", "DetectEdge out");
  return 0;
}
