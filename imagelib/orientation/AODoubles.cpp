// The doubles of this module's entries that tests of its callers put in place.
#include "orientation/Orientation.h"

PMDouble<decltype(&AOGetTemplates)> &AOGetTemplatesDouble() {
  static PMDouble<decltype(&AOGetTemplates)> d;
  return d;
}

PMDouble<decltype(&DetectAngle)> &DetectAngleDouble() {
  static PMDouble<decltype(&DetectAngle)> d;
  return d;
}
