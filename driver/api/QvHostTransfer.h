// The host image transfer's parts used outside its exported functions.
#pragma once
#include "device/CScannerManagerScannerItem.h"
#include "api/QvDriverApi.h"

// The device's mode code of an image mode and pixel depth (0: none).
DWORD SendImageModeCode(DWORD imageMode, BYTE bitsPerPixel);
// Copies a version-200 record; false (logged) for any other version.
bool TransToUnionSendImageInfo(SENDIMAGEINFORMATION_UNION *pUnion, const SENDIMAGEINFORMATION_VER200 *pInfo);
