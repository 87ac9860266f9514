// Debug copies of a calibration in the driver's save directory: what the
// device measured, and the gains sent back. Written only with a debug level.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/QvTypes.h"

constexpr size_t kCalDescriptionSize = 36;
// Description bytes, then the width and the row count of what follows (u32 LE each).
constexpr size_t kCalDumpHeaderSize = 44;

struct CalibrationLayout {
  const BYTE *description;  // the device's description block, kCalDescriptionSize bytes
  DWORD bytesPerSample;     // bytes of one sample, 1 or 2
  DWORD width;              // samples of one row (W)
  DWORD lines;              // rows of samples (L)
  bool three;               // three-channel: L / 3 rows of 3 x W samples
};

// Level 2 and above: "CaliRaw.txt", "Cali.Raw" and "CaliH.Raw".
void DumpCalibrationSamples(const CalibrationLayout &l, const BYTE *samples);
// Level 1 and above: "CaliR.Raw", "CaliG.Raw", "CaliB.Raw" (three-channel with
// per-colour blocks) and "CaliF.Raw". gains: one plane of W, or three.
void DumpCalibrationGains(const CalibrationLayout &l, const WORD *gains, bool perColour);
