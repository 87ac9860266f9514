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
  WORD wVersion;             /* record version, as the driver fills it */
  WORD wSize;                /* record size, bytes */
  DWORD dwScannerCapability; /* capability bits; read, not used (SCANNERABILITYEX holds them) */
  WORD wFlatbedMaxWidth;     /* flatbed width, px at 300 dpi; not used */
  WORD wFlatbedMaxLength;    /* flatbed length, px at 300 dpi; not used */
  WORD wADFMaxWidth;         /* feeder width, px at 300 dpi; not used */
  WORD wADFMaxLength;        /* feeder length, px at 300 dpi; not used */
  WORD wOpticalRes;          /* optical resolution, dpi; not used */
  WORD wScanMethod;          /* source bits as in SCANNERABILITYEX; not used */
  BYTE byHalftoneNum;        /* halftone patterns; not used */
  BYTE Reserved[23];         /* unused */
} SCANNERABILITY;

typedef struct SCANNERABILITYEX {
  WORD wVersion;                /* record version, as the driver fills it */
  WORD wSize;                   /* record size, bytes */
  char ModelName[20];           /* model name, text (its first 19 bytes are used) */
  char FirmwareVersion[8];      /* firmware version, 8 characters, not terminated */
  DWORD ScannerCapability;      /* bit 8 calibrates on request, 10 long pages, 14 power saving */
  DWORD ScannerCapability2;     /* bit 22 horizontal over-scan, 26 ultrasonic sensor, 30 manual calibration */
  DWORD DriverFunctionSupport2; /* bit 7 vertical over-scan, bit 19 calibration waits while busy */
  DWORD ScannerCapability3;     /* bit 3 pre-feed; bits 9 and 11 both: power-off time */
  WORD FlatbedMaxWidth;         /* flatbed width, px at 300 dpi */
  WORD FlatbedMaxLength;        /* flatbed length, px at 300 dpi */
  WORD ADFMaxWidth;             /* feeder width, px at 300 dpi */
  WORD ADFMaxLength;            /* feeder length, px at 300 dpi */
  WORD OpticalRes;              /* optical resolution, dpi */
  WORD ScanMethod;              /* source bits: 0x04 duplex, 0x08 transparency, 0x20/0x80 flatbed, 0x10/0x40 feeder */
  BYTE HalftoneNum;             /* halftone patterns, numbered from 1 */
  BYTE LineartPixelBound;       /* pixels a lineart line is a multiple of */
  BYTE GrayPixelBound;          /* pixels a gray line is a multiple of */
  BYTE ColorPixelBound;         /* pixels a colour line is a multiple of */
  BYTE bBackgroundColor; /* feeder background: 0 or bit 0 set = white, else black */
  BYTE YCbCrCapability;  /* bit 0x08: the feeder can send its pages as JPEG */
  BYTE Reserved[76];     /* unused */
} SCANNERABILITYEX;

/* The fields of NVMDATA_VER100 without its 4-byte header. */
typedef struct NVMDATA {
  QV_NVM_FIELDS(byte118)
} NVMDATA;

typedef struct SCANPARAMETER {
  WORD wVersion;           /* record version, 100 */
  WORD wSize;              /* record size, bytes */
  WORD wXRes;              /* horizontal resolution, dpi */
  WORD wYRes;              /* vertical resolution, dpi */
  DWORD dwLeft;            /* area left edge, px at 300 dpi */
  DWORD dwTop;             /* area top edge, px at 300 dpi */
  DWORD dwWidth;           /* area width, px at 300 dpi */
  DWORD dwLength;          /* area length, px at 300 dpi */
  DWORD dwPixelNum;        /* pixels per line at wXRes */
  DWORD dwLineNum;         /* lines of the page at wYRes */
  DWORD dwBytesPerLine;    /* bytes per line */
  BYTE byScanMode;         /* scan mode as SCANPARAMETER_VER200.ScanMode; 8: YCbCr 4:2:2 JPEG */
  BYTE byBitsPerPixel;     /* bits per pixel */
  WORD wScanMethod;        /* source as SCANPARAMETER_VER200.ScanMethod */
  WORD wCompression;       /* 0 none, 1 JPEG */
  signed char cBrightness; /* brightness; the backend leaves it 0 */
  signed char cContrast;   /* contrast; the backend leaves it 0 */
  BYTE byThreshold;        /* lineart threshold, as SCANPARAMETER_VER200.Threshold */
  BYTE byColorFilter;      /* colour filter, as SCANPARAMETER_VER200.ColorFilter */
  BYTE byInvert;           /* invert; the backend leaves it 0 */
  BYTE byDitherIndex;      /* dither pattern; the backend leaves it 0 */
  BYTE byJpegQuality;      /* JPEG quality with wCompression 1 (the backend sends 50) */
  DWORD dwExtParam;        /* as SCANPARAMETER_VER200.ExtParam0 */
  BYTE Reserved[16];       /* unused, 0 */
} SCANPARAMETER;

typedef struct IO_STATUS {
  DWORD dwReadSize;  /* bytes read (ReadScanEx2: JPEG bytes) */
  DWORD dwFrontSize; /* front side bytes read (ReadScanEx) */
  DWORD dwRearSize;  /* rear side bytes read; not used (no rear buffer) */
  BYTE blFrontEOP;   /* 1: the front page ended */
  BYTE blRearEOP;    /* 1: the rear page ended; not used */
  BYTE blEOF;        /* 1: no more pages; not used */
  BYTE Reserved0;    /* unused */
  long long lStatus; /* driver status, 8 bytes in both builds; not used */
  BYTE Reserved[12]; /* unused */
} IO_STATUS;

/* ReadScanEx2: Base.dwReadSize bytes of JPEG data came, dwHeight lines of the page with
 * them; Base.blFrontEOP ends the page. */
typedef struct IO_STATUS2 {
  IO_STATUS Base;       /* the read's counts and page ends */
  DWORD dwWidth;        /* page width, px; not used */
  DWORD dwHeight;       /* lines of the page that came with this read */
  DWORD dwImageSize;    /* page size, bytes; not used */
  DWORD dwBytesPerLine; /* bytes per line; not used */
  DWORD dwScanMode;     /* scan mode; not used */
  WORD wJPEGDRI;        /* JPEG restart interval, MCUs; not used */
  BYTE Reserved[22];    /* unused */
} IO_STATUS2;

typedef struct BatchScanParameter {
  DWORD dwJobPages;         /* images read ahead (cache mode 0), 0: the default */
  DWORD dwCacheSize;        /* as SCANPARAMETER_VER200.CacheSize */
  DWORD dwDetectFeedLength; /* as SCANPARAMETER_VER200.DetectFeedLength */
  WORD wCtrlMode;           /* as SCANPARAMETER_VER200.CtrlMode */
  BYTE byCacheMode;         /* as SCANPARAMETER_VER200.CacheMode */
  BYTE byMultifeed;         /* 1: multi-feed detection on */
  BYTE Reserved[16];        /* unused, 0 */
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
