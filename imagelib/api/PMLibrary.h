// Process-wide state of the library's start and stop: the start count, the
// device the library serves, the orientation hooks, the firm-variant switch,
// the version and the product-dependent defaults.
#pragma once
#include <cstddef>
#include <cstdint>

#include "api/PMDocOps.h"
#include "core/PMDouble.h"
#include "core/PMProductSettings.h"
#include "core/PMSettings.h"
#include "core/Pixmend.h"
#include "orientation/Orientation.h"

// 1 once the debug word and folder were set (SetDebugMode or the first start).
extern int32_t nPMSetDebugMode;

// Starts not yet matched by a stop; below 1 the library runs as never started.
long GetInitializeStatus();

#define PM_DEVICE_TEXT_MAX 24
// Device id text given at start ("vid_%04X&pid_%04X"), empty when none; out holds size bytes.
void PMGetLibraryDevice(char *out, size_t size);
// Settings section of a record: its Model text, or the library's device when Model is empty.
void PMSettingsSection(const NIDATA *ni, char *out, size_t size);

// Orientation hooks, installed by the first start and removed by the last stop.
typedef AODetectAngleFunc PMDetectAngleFunc;
typedef long (*PMAOCompanionFunc)(void);
PMDetectAngleFunc PMGetOrientationDetector();
PMAOCompanionFunc PMGetOrientationCompanion();
// The detector's request for a page the record describes; angleType 0 answers
// in the detector's units, 1 in 1/128 degree. On i386 a size past LONG_MAX
// turns negative, and the detector refuses it as it refuses a page too large.
inline AODetectRequest PMDetectRequestOf(const void *page, const NIDATA &ni, long angleType) {
  const NIINIMAGE &in = ni.InImage;
  const auto &ao = ni.OutImage.AO;
  return AODetectRequest{.pixels = static_cast<const uint8_t *>(page),
                         .bitsPerPixel = in.BitsPerPixel,
                         .width = static_cast<long>(in.Pixel),
                         .height = static_cast<long>(in.Line),
                         .bytesPerLine = static_cast<long>(in.BytesPerLine),
                         .xResolution = in.XRes,
                         .angleType = angleType,
                         .aoMode = ao.AOMode,
                         .areaLeft = ao.AreaLeft,
                         .areaTop = ao.AreaTop,
                         .areaRight = ao.AreaRight,
                         .areaBottom = ao.AreaBottom};
}


// State the exports keep between calls (dump page numbers, settings read once),
// reset by the last stop so that the next start finds the library as never started.
void PMFormLinesResetState();
void PMColorExportsResetState();
void PMGeometryExportsResetState();
void PMCropInterfaceResetState();
// Held value of ContFormPaper: CFPDisableCutting, read once per process.
int PMContFormDisableCutting();
// Forgets the value and that the settings were read (tests).
void PMResetContFormSettings();
void PMMerge2SideResetState();

// Version: "1.2.202.0".
long GetVersionText(long len, char *buf);
// 1 when the library's version is a.b.c.d or higher, 0 when lower, -1 when unreadable.
int CheckLibraryVersion(int a, int b, int c, int d);

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&INT_EdgeCleanup)> &INT_EdgeCleanupDouble();
PMDouble<decltype(&INT_DeskewCrop)> &INT_DeskewCropDouble();
PMDouble<decltype(&AutoOrientation)> &AutoOrientationDouble();
PMDouble<decltype(&PMGetOrientationDetector)> &PMGetOrientationDetectorDouble();
