// The doubles of this module's entries that tests of its callers put in place.
#include "api/PMLibrary.h"

PMDouble<decltype(&INT_EdgeCleanup)> &INT_EdgeCleanupDouble() {
  static PMDouble<decltype(&INT_EdgeCleanup)> d;
  return d;
}

PMDouble<decltype(&INT_DeskewCrop)> &INT_DeskewCropDouble() {
  static PMDouble<decltype(&INT_DeskewCrop)> d;
  return d;
}

PMDouble<decltype(&AutoOrientation)> &AutoOrientationDouble() {
  static PMDouble<decltype(&AutoOrientation)> d;
  return d;
}

PMDouble<decltype(&PMGetOrientationDetector)> &PMGetOrientationDetectorDouble() {
  static PMDouble<decltype(&PMGetOrientationDetector)> d;
  return d;
}
