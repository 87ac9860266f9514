/*
 * Matches the requested mode and depth against the device's, and doubles odd line boundaries: 5
 * becomes 10, 8 stays.
 */
#include "job/YccJobStart.h"

bool YccJobServed(const SCANPARAMETER_VER200 &ap, const SCANPARAMETER_VER200 &io) {
  return YccMode(io.ScanMode) && ap.ScanMode == io.ScanMode && ap.BitsPerPixel == io.BitsPerPixel;
}

DWORD YccReadLines(DWORD ioScanMode, DWORD lineBoundary) {
  if (!YccMode(ioScanMode)) return lineBoundary;
  return lineBoundary % 2 ? 2 * lineBoundary : lineBoundary;  // lcm with 2
}
