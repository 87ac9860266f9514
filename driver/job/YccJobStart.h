// The YCC side of a job's start (transfer variants 1 and 2 of the scan mode's
// top byte): the device sends subsampled luma and chroma in line pairs.
#pragma once

#include "base/QvDriverRecords.h"

// A YCC transfer variant of a scan mode.
inline bool YccMode(DWORD scanMode) { return (scanMode >> 24) == 1 || (scanMode >> 24) == 2; }

// A YCC job is served when the application asked the variant the device
// sends: its lines reach the application as they are.
bool YccJobServed(const SCANPARAMETER_VER200 &ap, const SCANPARAMETER_VER200 &io);

// Lines of one device read: the model's line boundary, in whole line pairs
// for a YCC transfer.
DWORD YccReadLines(DWORD ioScanMode, DWORD lineBoundary);
