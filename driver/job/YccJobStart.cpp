#include "job/YccJobStart.h"

bool YccJobServed(const SCANPARAMETER_VER200 &ap, const SCANPARAMETER_VER200 &io) {
  if (YccMode(io.ScanMode)) return ap.ScanMode == io.ScanMode || ap.ScanMode == 4;
  return YccMode(ap.ScanMode) && io.ScanMode == 4;
}

DWORD YccReadLines(DWORD ioScanMode, DWORD lineBoundary) {
  if (!YccMode(ioScanMode)) return lineBoundary;
  return lineBoundary % 2 ? 2 * lineBoundary : lineBoundary;  // lcm with 2
}
