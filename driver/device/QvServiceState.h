// What the service calls keep per device between calls: the calibration loop,
// the control exchange with its stored records, and the host image transfer.
// Part of the device's item, so zeroed when the item is set up.
#pragma once
#include "device/QvPageImage.h"
#include "base/QvTypes.h"

struct QvServiceState {
  BYTE abyRawDataControl[36];  // the caller's last RAWDATACONTROL_VER200
  BYTE abyShadingAnswer[36];   // the shading calibration's answer
  BYTE abyControlRequest[20];  // the last CONTROLRAWDATA_VER200 of version 200
  BYTE abyControlAnswer[36];   // the last answer of the control exchange
  int32_t blCalLockTaken;  // flag: the calibration holds the transport bracket open
  int32_t lCalPassesLeft;  // calibration passes the device still asks for, a count
  int32_t blCalFinished;   // flag: the device reported the calibration done (stored, not read)

  BYTE abySendImageInfo[36];    // the caller's SENDIMAGEINFORMATION_VER200
  BYTE abySendImageHeader[36];  // the image send record, sent at job start
  uint64_t qwSendImageBytes;    // its byte count
  BYTE *pSendData;              // pending image bytes (malloc'd)
  uint64_t qwSendDataSize;      // bytes at pSendData
  BYTE blReadBackMode;    // QVStartRead .. QVStopRead
  BYTE blReadBackNoScan;  // the same without a callback: the device keeps the image
  // The device's information on the image it kept (written by the device
  // thread before it ends; the delivery thread records the empty page apart).
  QvPageImage ReadBackImage;
};
