/* The older driver generation: its records and its 38 functions, bound by name when a
 * driver library has no QVInitializeDriver. The layouts are ours; the backend and the
 * test stand-in of that generation share this header. Results are booleans (non-zero
 * = success); after a failure GetLastStatusCode or GetScannerStatusEx gives the code. */
#ifndef NORVEX_LEGACY_DRIVER_API_H
#define NORVEX_LEGACY_DRIVER_API_H

#include <stddef.h>

#include "base/QvNvmFields.h"
#include "base/QvTypes.h"

typedef int LLD_BOOL;

#pragma pack(push, 1)

typedef struct SCANNERABILITY {
  WORD wVersion;
  WORD wSize;
  DWORD dwScannerCapability;
  WORD wFlatbedMaxWidth; /* pixels at 300 dpi */
  WORD wFlatbedMaxLength;
  WORD wADFMaxWidth;
  WORD wADFMaxLength;
  WORD wOpticalRes;
  WORD wScanMethod;
  BYTE byHalftoneNum;
  BYTE Reserved[23];
} SCANNERABILITY;

typedef struct SCANNERABILITYEX {
  WORD wVersion;
  WORD wSize;
  char ModelName[20];
  char FirmwareVersion[8];
  DWORD ScannerCapability;
  DWORD ScannerCapability2;
  DWORD DriverFunctionSupport2;
  DWORD ScannerCapability3;
  WORD FlatbedMaxWidth; /* pixels at 300 dpi */
  WORD FlatbedMaxLength;
  WORD ADFMaxWidth;
  WORD ADFMaxLength;
  WORD OpticalRes;
  WORD ScanMethod;
  BYTE HalftoneNum;
  BYTE LineartPixelBound;
  BYTE GrayPixelBound;
  BYTE ColorPixelBound;
  BYTE bBackgroundColor; /* feeder background: 0 or bit 0 set = white, else black */
  BYTE YCbCrCapability;  /* bit 0x08: the feeder can send its pages as JPEG */
  BYTE Reserved[76];
} SCANNERABILITYEX;

/* The fields of NVMDATA_VER100 without its 4-byte header. */
typedef struct NVMDATA {
  QV_NVM_FIELDS(byte118)
} NVMDATA;

typedef struct SCANPARAMETER {
  WORD wVersion;
  WORD wSize;
  WORD wXRes;
  WORD wYRes;
  DWORD dwLeft; /* pixels at 300 dpi */
  DWORD dwTop;
  DWORD dwWidth;
  DWORD dwLength;
  DWORD dwPixelNum;
  DWORD dwLineNum;
  DWORD dwBytesPerLine;
  BYTE byScanMode;
  BYTE byBitsPerPixel;
  WORD wScanMethod;
  WORD wCompression;
  signed char cBrightness;
  signed char cContrast;
  BYTE byThreshold;
  BYTE byColorFilter;
  BYTE byInvert;
  BYTE byDitherIndex;
  BYTE byJpegQuality;
  DWORD dwExtParam;
  BYTE Reserved[16];
} SCANPARAMETER;

typedef struct IO_STATUS {
  DWORD dwReadSize;
  DWORD dwFrontSize;
  DWORD dwRearSize;
  BYTE blFrontEOP;
  BYTE blRearEOP;
  BYTE blEOF;
  BYTE Reserved0;
  long long lStatus; /* fixed 8 bytes in both builds */
  BYTE Reserved[12];
} IO_STATUS;

/* ReadScanEx2: Base.dwReadSize bytes of JPEG data came, dwHeight lines of the page with
 * them; Base.blFrontEOP ends the page. */
typedef struct IO_STATUS2 {
  IO_STATUS Base;
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwImageSize;
  DWORD dwBytesPerLine;
  DWORD dwScanMode;
  WORD wJPEGDRI;
  BYTE Reserved[22];
} IO_STATUS2;

typedef struct BatchScanParameter {
  DWORD dwJobPages;
  DWORD dwCacheSize;
  DWORD dwDetectFeedLength;
  WORD wCtrlMode;
  BYTE byCacheMode;
  BYTE byMultifeed;
  BYTE Reserved[16];
} BatchScanParameter;

#pragma pack(pop)

QV_STATIC_ASSERT(sizeof(SCANNERABILITY) == 44, "SCANNERABILITY size");
QV_STATIC_ASSERT(sizeof(SCANNERABILITYEX) == 142, "SCANNERABILITYEX size");
QV_STATIC_ASSERT(offsetof(SCANNERABILITYEX, ScannerCapability) == 32, "SCANNERABILITYEX capability");
QV_STATIC_ASSERT(sizeof(NVMDATA) == 128, "NVMDATA size");
QV_STATIC_ASSERT(offsetof(NVMDATA, SN) == 46, "NVMDATA SN");
QV_NVM_FIELDS_ASSERT(NVMDATA, 0);
QV_STATIC_ASSERT(sizeof(SCANPARAMETER) == 69, "SCANPARAMETER size");
QV_STATIC_ASSERT(sizeof(IO_STATUS) == 36, "IO_STATUS size");
QV_STATIC_ASSERT(sizeof(IO_STATUS2) == 80, "IO_STATUS2 size");
QV_STATIC_ASSERT(sizeof(BatchScanParameter) == 32, "BatchScanParameter size");

/* X(result, name, parameters): the generation's functions in binding order. */
#define NORVEX_LEGACY_FUNCTIONS(X)                                                           \
  X(LLD_BOOL, InitializeDriver, (void))                                                      \
  X(LLD_BOOL, InitializeScanner, (void))                                                     \
  X(LLD_BOOL, GetScannerAbility, (SCANNERABILITY * pAbility))                                \
  X(LLD_BOOL, GetScannerAbilityEx, (SCANNERABILITYEX * pAbility))                            \
  X(LLD_BOOL, TerminateDriver, (void))                                                       \
  X(LLD_BOOL, ResetScanner, (void))                                                          \
  X(LLD_BOOL, SelectDevice, (const char *pDeviceId))                                         \
  X(LLD_BOOL, GetDeviceList, (void **ppList, DWORD *pCount))                                 \
  X(LLD_BOOL, DestroyDeviceList, (void *pList))                                              \
  X(LLD_BOOL, SwitchStrip, (BYTE strip))                                                     \
  X(DWORD, TuneScanLength, (WORD wTop, WORD wBottom, BYTE byMode))                           \
  X(LLD_BOOL, SetGammaTable, (BYTE * pTable, int channel, int size))                         \
  X(LLD_BOOL, SetScanParameter, (SCANPARAMETER * pParameter))                                \
  X(LLD_BOOL, GetADFStatus, (BYTE * pStatus))                                                \
  X(LLD_BOOL, StartScan, (void))                                                             \
  X(LLD_BOOL, ReadScan, (BYTE * pBuffer, DWORD dwSize, DWORD *pdwRead))                      \
  X(LLD_BOOL, ReadScanEx, (BYTE * pFront, BYTE *pRear, DWORD dwSize, IO_STATUS *pStatus))    \
  X(LLD_BOOL, GetEOPStatus, (BYTE * pStatus))                                                \
  X(LLD_BOOL, StopScan, (void))                                                              \
  X(void, DoCancel, (void))                                                                  \
  X(LLD_BOOL, ReadScanEx2, (BYTE * pFront, BYTE *pRear, DWORD dwSize, IO_STATUS2 *pStatus))  \
  X(LLD_BOOL, StartScanJob, (void))                                                          \
  X(LLD_BOOL, EndScanJob, (void))                                                            \
  X(LLD_BOOL, SetBatchScanParameter, (BatchScanParameter * pParameter))                      \
  X(LLD_BOOL, GetBackgroundRaster, (BYTE * pBuffer, DWORD dwSize))                           \
  X(LLD_BOOL, ReadNVMData, (NVMDATA * pData))                                                \
  X(LLD_BOOL, SetPowerSavingTime, (WORD wMinutes))                                           \
  X(LLD_BOOL, SendPowerOffTime, (WORD wMinutes))                                             \
  X(LLD_BOOL, WriteNVMData, (NVMDATA * pData))                                               \
  X(LLD_BOOL, GeneralOperation,                                                              \
    (BYTE operation, DWORD tag, DWORD dataType, DWORD count, void *pData))                   \
  X(LLD_BOOL, GetLastStatusCode, (void *pContext, long *pCode))                              \
  X(LLD_BOOL, GetScannerStatusEx, (void *pReserved1, void *pReserved2, void *pReserved3,    \
                                   DWORD *pCode))                                            \
  X(LLD_BOOL, GetScannerStatus, (DWORD * pCode))                                             \
  X(LLD_BOOL, SetNVRAMValue, (BYTE * pData, WORD wSize, BYTE byIndex))                       \
  X(LLD_BOOL, ResetCalibrationData, (WORD * pwPasses))                                       \
  X(LLD_BOOL, DoCalibrationData, (void))                                                     \
  X(LLD_BOOL, InitialButton, (void))                                                         \
  X(LLD_BOOL, ReadPushButton, (BYTE * pButtons))

#endif
