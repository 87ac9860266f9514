// The device's hardware image-process block (crop and deskew, rotation,
// orientation and the other processes a device can do itself).
#pragma once
#include "device/CScannerManagerScannerItem.h"
#include "base/QvDriverRecords.h"

constexpr WORD kHWProcessDataType = 152;
constexpr DWORD kHWProcessBlockSize = 68;
// Side codes of the block.
constexpr WORD kHWProcessBothOrFront = 0;
constexpr WORD kHWProcessRear = 1;

// Lays one record out as the device reads it; a zero record gives the reset block.
void BuildHWProcessBlock(const HWIMAGEPROCPARAMETER_VER200 &record, WORD side, BYTE block[kHWProcessBlockSize]);

// Sends the application's records at the job start: one block, two for a duplex
// job whose sides differ, the rear record alone for a rear-side job. Nothing when
// the application gave none. False with lLastStatus left to the caller on a failed send.
bool SendHWProcessBlocks(CScannerManagerScannerItem *item, DWORD ioScanMethod);
