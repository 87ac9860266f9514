/* The driver's exported QV interface. Plain C. Every function returns 0 or a
 * negative VORL_ status. */
#ifndef QV_DRIVER_API_H
#define QV_DRIVER_API_H

#include "base/QvDriverRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gives the shared status back as 0 or a negative VORL_ code, as the other functions here do. The
   application identifier passed first is part of the signature throughout, also where a function
   makes no use of it. */
QV_EXPORT long QVInitializeDriver(DWORD APID);
QV_EXPORT long QVTerminateDriver(DWORD APID);
QV_EXPORT long QVMemFree(DWORD APID, void *record);
QV_EXPORT long QVGetDeviceList(DWORD APID, DEVLIST **ppList, unsigned long *pCount);
QV_EXPORT long QVInitializeDevice(DWORD APID, const char *deviceId, HDevice *pHDevice);
QV_EXPORT long QVTerminateDevice(DWORD APID, HDevice *pHDevice);
QV_EXPORT long QVGetDeviceAbility(DWORD APID, HDevice *pHDevice, void **ppAbility);
QV_EXPORT long QVDeviceStatus(DWORD APID, HDevice *pHDevice);
QV_EXPORT long QVSetParameter(DWORD APID, HDevice *pHDevice, SCANPARAMETER_VER200 *pParameter);
QV_EXPORT long QVSetHWProcess(DWORD APID, HDevice *pHDevice, HWIMAGEPROCPARAMETER_VER200 *pParameter,
                              DWORD side);
QV_EXPORT long QVSetGamma(DWORD APID, HDevice *pHDevice, BYTE *table, DWORD size, DWORD bits,
                          DWORD filter, DWORD head);
QV_EXPORT long QVStartJob(DWORD APID, HDevice *pHDevice);
/* One page: the callback receives the page in blocks of blockSize bytes (0: the
   whole page per call) on the driver's delivery thread. */
QV_EXPORT long QVStartScan(DWORD APID, HDevice *pHDevice, ImageBackFunc callback, long blockSize);
/* QVStartScan with a destination lent for the page (see QV_PAGE_DESTINATION):
   with blockSize 0 an uncompressed page without planes is read straight into
   it; any other page, or a null destination, goes as with QVStartScan. */
QV_EXPORT long QVStartScanInto(DWORD APID, HDevice *pHDevice, ImageBackFunc callback, long blockSize,
                               const QV_PAGE_DESTINATION *pDestination);
/* Ends the page; ctrl 1 cancels the job. */
QV_EXPORT long QVStopScan(DWORD APID, HDevice *pHDevice, long ctrl);
QV_EXPORT long QVStopJob(DWORD APID, HDevice *pHDevice);
QV_EXPORT long QVSensorStatus(DWORD APID, HDevice *pHDevice, long *pSensor, BYTE *pValue, int type);
QV_EXPORT long QVReleasePaper(DWORD APID, HDevice *pHDevice, long dir, long pages, long extraSetting);
QV_EXPORT long QVRequestImageInfo(DWORD APID, HDevice *pHDevice, void **ppInfo);
QV_EXPORT long QVReadNVMData(DWORD APID, HDevice *pHDevice, void **ppData, long Tag, long *pReserved);
QV_EXPORT long QVWriteNVMData(DWORD APID, HDevice *pHDevice, long Tag, long Type, void *pData,
                              long WriteToDevice);
QV_EXPORT long QVTestNVM(DWORD APID, HDevice *pHDevice);
QV_EXPORT long QVInitializeNVM(DWORD APID, HDevice *pHDevice, NVMINITPARAMETER_VER200 *pParameter);
/* The buffer must hold count elements of dataType. A read clears it and fills as much as the value
   has, so a short value ends in zeros; a longer one is cut without an error. A tag the driver does
   not know reads as zeros or writes nothing, and returns 0 in both cases. */
QV_EXPORT long QVGeneralOperation(DWORD APID, HDevice *pHDevice, BYTE operation, DWORD tag,
                                  DWORD dataType, DWORD count, void *pData);
QV_EXPORT long QVGetImprinterAbility(DWORD APID, HDevice *pHDevice, void **ppAbility);
QV_EXPORT long QVSetImprinterParameter(DWORD APID, HDevice *pHDevice, ImprinterParameter *pParameter,
                                       BYTE *counterSymbols, BYTE *printImage, BYTE *dateTimeSymbols,
                                       BYTE *multiPages);

QV_EXPORT long QVResetCalibrationData(DWORD APID, HDevice *pHDevice, DWORD *pPasses);
QV_EXPORT long QVDoCalibrationData(DWORD APID, HDevice *pHDevice);
QV_EXPORT long QVSendRawDataControl(DWORD APID, HDevice *pHDevice, RAWDATACONTROL_VER200 *pControl);
QV_EXPORT long QVShadingCalibration(DWORD APID, HDevice *pHDevice, BYTE value);
QV_EXPORT long QVSendControlRawData(DWORD APID, HDevice *pHDevice, CONTROLRAWDATA_VER200 *pRequest,
                                    CONTROLRAWDATARESULT_VER200 *pResult);
QV_EXPORT long QVReadFlashRAMInfo(DWORD APID, HDevice *pHDevice, FLASHRAMINFO_VER200 *pInfo);
QV_EXPORT long QVReadFlashRAMData(DWORD APID, HDevice *pHDevice, BYTE *buffer, DWORD length);
QV_EXPORT long QVReadRawData(DWORD APID, HDevice *pHDevice, BYTE *buffer, DWORD length);
QV_EXPORT long QVSCSICommand(DWORD APID, HDevice *pHDevice, SCSICOMMAND_PARAMETER parameter);
QV_EXPORT long QVUSBBypass(DWORD APID, HDevice *pHDevice, USBBYPASS_PARAMETER parameter, BYTE *data);
QV_EXPORT long QVIOLock(DWORD APID, HDevice *pHDevice);
QV_EXPORT long QVIOUnlock(DWORD APID, HDevice *pHDevice);
/* If *ppButton is null, a record is allocated and handed to the application, which can pass the
   same pointer again in later calls. While a job runs the record comes back zeroed with 0, not
   with a busy code. */
QV_EXPORT long QVReadPushButton(DWORD APID, HDevice *pHDevice, void **ppButton);
/* Refused with the busy code while a job runs. A null buffer is accepted only with length 0. */
QV_EXPORT long QVReadUltraSonicRawData(DWORD APID, HDevice *pHDevice, BYTE *buffer, DWORD length);
/* First step of a host image transfer: it fixes the byte count that the QVSendImageData calls may
   add up to, so it has to come before them. */
QV_EXPORT long QVSendImageInfo(DWORD APID, HDevice *pHDevice, SENDIMAGEINFORMATION_VER200 *pInfo);
/* Starts the collection of image bytes afresh; call it before the first QVSendImageData of an
   image. */
QV_EXPORT long QVStartSend(DWORD APID, HDevice *pHDevice);
/* May be called repeatedly, the blocks being joined in call order. A block that would exceed the
   described image is refused whole. */
QV_EXPORT long QVSendImageData(DWORD APID, HDevice *pHDevice, BYTE *data, long size);
QV_EXPORT long QVStopSend(DWORD APID, HDevice *pHDevice);
/* With a null callback the returned image is discarded, and the call blocks until the device
   thread has ended or a long time-out has passed. */
QV_EXPORT long QVStartRead(DWORD APID, HDevice *pHDevice, ImageBackFunc callback, long blockSize);
/* Pairs with QVStartRead. It also puts the device's item back to ordinary scanning, so leaving it
   out would make the next scan run as a read-back. */
QV_EXPORT long QVStopRead(DWORD APID, HDevice *pHDevice);

#ifdef __cplusplus
}
#endif

#endif
