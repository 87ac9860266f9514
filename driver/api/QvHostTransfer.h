// The host image transfer's parts used outside its exported functions.
#pragma once
#include "device/CScannerManagerScannerItem.h"
#include "api/QvDriverApi.h"

// The device's mode code of an image mode and pixel depth (0: none).
DWORD SendImageModeCode(DWORD imageMode, BYTE bitsPerPixel);
// Copies a version-200 record; false (logged) for any other version.
bool TransToUnionSendImageInfo(SENDIMAGEINFORMATION_UNION *pUnion, const SENDIMAGEINFORMATION_VER200 *pInfo);
// Job start: in read-back mode sends the image send record and the pending
// bytes, then empties them. False when a send failed (the transport's status stands).
bool SendPendingImage(CScannerManagerScannerItem *item);
// Read-back with fewer pending bytes than the image send record announces:
// the bytes are dropped (the job start refuses the read); false otherwise.
bool DropIncompleteImage(CScannerManagerScannerItem *item);
// Reads the device's information on a read-back image into the page image
// information (logged when the read fails; the job's packets still follow).
void ReadBackImageInformation(CScannerManagerScannerItem *item);
