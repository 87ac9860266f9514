// The doubles of this module's entries that tests of its callers put in place.
#include "punchhole/PunchHole.h"

PMDouble<decltype(&PHRPunchHoleDetection)> &PHRPunchHoleDetectionDouble() {
  static PMDouble<decltype(&PHRPunchHoleDetection)> d;
  return d;
}

PMDouble<decltype(&PHRPunchHoleRepair)> &PHRPunchHoleRepairDouble() {
  static PMDouble<decltype(&PHRPunchHoleRepair)> d;
  return d;
}

PMDouble<decltype(&PHRPunchHoleRemoval)> &PHRPunchHoleRemovalDouble() {
  static PMDouble<decltype(&PHRPunchHoleRemoval)> d;
  return d;
}
