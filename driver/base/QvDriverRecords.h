/* The records that cross the driver's QV interface. Plain C. Records are
 * byte-packed; those holding pointers differ between the i386 and the x86-64
 * build. */
#ifndef QV_DRIVER_RECORDS_H
#define QV_DRIVER_RECORDS_H

#include <stddef.h>

#include "base/QvNvmFields.h"
#include "base/QvTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long HDevice;

#define QV_RECORD_VERSION 200

#pragma pack(push, 1)

/* ---- device list */
typedef struct DEVNODE {
  char *DeviceName;   /* device name, text in a 256-byte buffer */
  char *VendorName;   /* vendor name, text in a 64-byte buffer */
  char *ModelName;    /* model name, text in a 64-byte buffer */
  char *SerialNumber; /* serial number, text in a 128-byte buffer */
  char *Interface;    /* link name ("usb", "scsi", "dualusb"), text in a 10-byte buffer */
  DWORD VID;          /* USB vendor id */
  DWORD PID;          /* USB product id */
  char *Address; /* always null */
  struct DEVNODE *pNext; /* next device; null after the last */
} DEVNODE;

typedef struct DEVLIST {
  WORD Version;   /* record version, 200 */
  DEVNODE *pNode; /* first device; null when none */
} DEVLIST;

#define QV_DEVNODE_NAME_SIZE 256
#define QV_DEVNODE_VENDOR_SIZE 64
#define QV_DEVNODE_MODEL_SIZE 64
#define QV_DEVNODE_SERIAL_SIZE 128
#define QV_DEVNODE_INTERFACE_SIZE 10

/* ---- device ability */
typedef struct DEVICEABILITY_VER200 {
  WORD Version;       /* record version, 200 */
  WORD Size;          /* record size, bytes */
  char *pVendorName;  /* vendor name, NUL-terminated text the driver allocates */
  char *pModelName;   /* model name, NUL-terminated text the driver allocates */
  char *pFWVersion;   /* firmware version, NUL-terminated text the driver allocates */
  char *pPortType;    /* link type text ("USB", "virtual", ...), allocated by the driver */
  char *pPortAddress; /* port's device name (or "USB"), allocated by the driver */
  WORD BaseRes;          /* dpi of the sizes below */
  DWORD FlatbedMaxWidth; /* the largest and smallest page of each source, 1/BaseRes inch */
  DWORD FlatbedMaxLength; /* (the same) */
  DWORD ADFMaxWidth;     /* (the same) */
  DWORD ADFMaxLength;    /* (the same) */
  DWORD XPAMaxWidth;     /* (the same) */
  DWORD XPAMaxLength;    /* (the same) */
  WORD FlatbedMinWidth;  /* (the same) */
  WORD FlatbedMinLength; /* (the same) */
  WORD ADFMinWidth;      /* (the same) */
  WORD ADFMinLength;     /* (the same) */
  WORD XPAMinWidth;      /* (the same) */
  WORD XPAMinLength;     /* (the same) */
  BYTE Reserved[2];         /* unused, 0 */
  BYTE LongPageLengthIndex; /* entries of the long page table (LONGPAGELENGTHINDEX, tag 28); 0: none */
  BYTE Reserved3[3];        /* unused, 0 */
  DWORD ImageType;          /* image type bits as the device reports them (some models hide JPEG, 0x11000) */
  DWORD DeviceType;         /* source bits: 0x20/0x80 flatbed, 0x04 duplex, 0x08 transparency, 0x10-0x40 feeder */
  DWORD ScanMethod; /* feeder scan method bits, read with DeviceType (0x40 duplex, 0x10/0x80 front, 0x20 rear) */
  WORD OpticalRes;       /* dpi of the sensor */
  WORD ADFMotorRes;      /* dpi of the feeder's motor */
  WORD FlatbedMotorRes;  /* dpi of the flatbed's motor */
  BYTE ResolutionIndex;
  BYTE HalftoneNum;          /* halftone patterns offered, a count */
  BYTE HalftoneIndex[8];     /* their numbers; the first HalftoneNum are used */
  BYTE ErrorDiffusionNum;    /* error-diffusion kinds offered, a count */
  BYTE DiffusionIndex[8];    /* their numbers; the first ErrorDiffusionNum are used */
  BYTE LineartPixelBound;     /* pixels a lineart line is a multiple of */
  BYTE GrayPixelBound;        /* pixels a gray line is a multiple of */
  BYTE ColorPixelBound;       /* pixels a colour line is a multiple of */
  BYTE HalftonePixelBound;    /* pixels a halftone line is a multiple of; not used by the backend */
  BYTE DiffusionPixelBound;   /* pixels an error-diffusion line is a multiple of; not used by the backend */
  BYTE Gray4bitsPixelBound;   /* pixels a 4-bit gray line is a multiple of; not used by the backend */
  BYTE ButtonFunctionNumber;  /* functions the buttons offer, count; not used by the backend */
  BYTE UltraSonicSensorCount; /* ultrasonic sensors, count; not used by the backend */
  BYTE Reserved2[2];          /* two further pixel bounds (the device's, else the gray and colour bounds) */
  BYTE YCbCrCapability;       /* the device's YCbCr abilities, device code; not used by the backend */
  WORD MinimumRes;       /* dpi */
  BYTE FrontADFBackground_R, FrontADFBackground_G, FrontADFBackground_B; /* front feeder background, RGB 0-255 */
  BYTE RearADFBackground_R, RearADFBackground_G, RearADFBackground_B;    /* rear feeder background, RGB 0-255 */
  BYTE FlatbedBackground_R, FlatbedBackground_G, FlatbedBackground_B;    /* flatbed lid colour, RGB 0-255 */
  BYTE ApplyLearningData;   /* 1: the device applies learning data; not used by the backend */
  BYTE Reserved0[10];       /* unused, 0 */
  DWORD ScannerCapability0; /* bit 0 ultrasonic sensor; bits 2-5, 10-31 hardware image processing abilities */
  DWORD ScannerCapability1; /* bits 1,4 calibration; 5,6 power saving, off; 12 pre-feed; 19,20 over-scan; 23,28 eject */
  DWORD ScannerCapability2; /* bit 2 asks after a multi-feed, 29 ultrasonic sensitivity */
  DWORD ScannerCapability3; /* further abilities from the inquiry; not used by the backend */
  DWORD ScannerCapability4; /* always 0 */
  WORD ShowSelectionsLCD;   /* bit 15: the panel can offer selections (asked after a multi-feed) */
  WORD Consumables;         /* consumables word as the device reports it; not used by the backend */
  WORD SlaveOpticalRes;
  BYTE SlaveResolutionIndex;
  BYTE Reserved1[57]; /* unused, 0 */
} DEVICEABILITY_VER200;

/* ---- scan parameters, hardware image processing, image information */
typedef struct SCANPARAMETER_VER200 {
  WORD Version;       /* QV_RECORD_VERSION */
  WORD Size;          /* bytes of the record */
  WORD BaseRes;       /* dpi of Left, Top, Width and Length (300) */
  BYTE Reserved[2];   /* reserved */
  DWORD Left;         /* the scan area, 1/BaseRes inch */
  DWORD Top;          /* (the same) */
  DWORD Width;        /* (the same) */
  DWORD Length;       /* (the same) */
  WORD XRes;          /* dpi across */
  WORD YRes;          /* dpi along */
  DWORD PixelNum;     /* px a row */
  DWORD LineNum;      /* rows; 0xFFFFFFFF: length unknown */
  DWORD BytesPerLine; /* bytes a row */
  DWORD ScanMode;     /* low 24 bits the mode, top byte its variant (YCC, JPEG, planes...) */
  WORD ScanMethod;    /* 0 flatbed, 1 feeder front, 4 duplex; 5 and 12 the rear channel */
  WORD Compression;   /* 0 none, 0x0084 JPEG; other codes go to the device as they are */
  BYTE BitsPerPixel;  /* bits a pixel */
  BYTE SpeedMode;     /* device speed mode, 0-7 (window byte 55, top 3 bits) */
  signed char Contrast;   /* -128..127, 0 neutral; sent offset by 128 */
  signed char Brightness; /* -128..127, 0 neutral; sent offset by 128 */
  BYTE DitherIndex;   /* halftone pattern, 1-based; 0 none */
  BYTE Highlight;     /* level mapped to white, 0-255 */
  BYTE Shadow;        /* level mapped to black, 0-255 */
  BYTE ColorFilter;   /* dropout colour, device code 0-15 */
  BYTE Invert;        /* flag: the device inverts the image */
  WORD CtrlMode; /* bit 0 page mode, bit 1 fixed length, bit 2 continuous */
  BYTE CacheMode;     /* how CacheSize counts: 0 bytes, 1 pages */
  DWORD CacheSize;    /* what the pipes may hold ahead; 0: the default */
  DWORD JobPages;     /* pages the job scans at most; 0: no limit */
  DWORD DetectFeedLength; /* longest feed, 1/BaseRes inch (the device gets its excess over Length); 0: not sent */
  BYTE byBackgroundLines; /* backing rows the device sends before a page, a count; 0: by the transfer */
  BYTE Threshold;     /* lineart threshold, level 0-255 */
  WORD TuneScanLengthBottom; /* over-scan past each side, optical pixels; bit 15 set: less */
  WORD TuneScanLengthTop;    /* (the same) */
  WORD TuneScanLengthLeft;   /* (the same) */
  WORD TuneScanLengthRight;  /* (the same) */
  WORD ShowSelectionsLCD; /* panel selections to offer (after a multi-feed), device bits */
  BYTE UltrasonicSensitivity; /* multi-feed sensor sensitivity, device level */
  BYTE ThinPaperMode; /* thin-paper feeding, device code 0-7 */
  BYTE Reserved1[10]; /* unused, 0 */
  DWORD ExtParam0;    /* hardware processing bits: skew, multi-feed and page handling (bits 0-17) */
  DWORD ExtParam1;    /* only logged */
  DWORD ExtParam2;    /* only logged */
  DWORD ExtParam3;    /* only logged */
  DWORD ExtParam4;    /* only logged */
} SCANPARAMETER_VER200;

typedef struct HWIMAGEPROCPARAMETER_VER200 {
  WORD Version;                /* record version, 200 */
  WORD Size;                   /* record size, bytes */
  BYTE AutoColor;              /* device colour detection switch; sent as is, the backend leaves it 0 */
  BYTE BlurLevel;              /* device blur level; sent as is, the backend leaves it 0 */
  BYTE SharpenLevel;           /* device sharpen level; sent as is, the backend leaves it 0 */
  BYTE RemoveBG;               /* device background removal switch; sent as is, the backend leaves it 0 */
  BYTE BlankDetect;            /* device blank page detection switch; sent as is, the backend leaves it 0 */
  BYTE Hori_MagSwitch;         /* 1: device corrects the horizontal magnification */
  BYTE Ver_MagSwitch;          /* 1: device corrects the vertical magnification */
  BYTE WatermarkSwitch;        /* device watermark switch; sent as is, the backend leaves it 0 */
  BYTE ImageMode;              /* device image mode; sent as is, the backend leaves it 0 */
  BYTE AutoOrientation;        /* 1: device turns the page upright */
  BYTE CropDeskew;             /* device crop and deskew mode; the backend sets 3 */
  WORD CropDeskewMarginBottom; /* crop margin, dots at XRes, bit 15 set: negative */
  WORD CropDeskewMarginRight;  /* as CropDeskewMarginBottom */
  WORD CropDeskewMarginTop;    /* as CropDeskewMarginBottom */
  WORD CropDeskewMarginLeft;   /* as CropDeskewMarginBottom */
  BYTE Rotate;                 /* device rotation: 0 none, 1 90, 2 180, 3 270 degrees */
  DWORD ImageWidthResize;      /* device resize width, sent as is (the backend leaves it 0) */
  DWORD ImageHeightResize;     /* device resize height, sent as is (the backend leaves it 0) */
  BYTE CropBgPaddingR;         /* crop fill colour, red 0-255; sent as is */
  BYTE CropBgPaddingG;         /* crop fill colour, green 0-255; sent as is */
  BYTE CropBgPaddingB;         /* crop fill colour, blue 0-255; sent as is */
  BYTE EraseVerticalLine;      /* device vertical line removal switch; sent as is */
  BYTE Descreen;               /* device descreen switch; sent as is */
  BYTE ColorMatrix;            /* device colour matrix switch; sent as is */
  BYTE CropCarrierSheetMode;   /* carrier sheet crop switch; logged and counted as "on", not sent */
  BYTE Reserved[93];           /* unused, 0 */
} HWIMAGEPROCPARAMETER_VER200;

typedef struct IMAGEINFORMATION_VER200 {
  WORD Version;       /* record version, 200 */
  WORD Size;          /* record size, bytes */
  DWORD Width;        /* page width, px */
  DWORD Height;       /* page height, lines */
  DWORD ImageSize;    /* page data size, bytes */
  DWORD BytesPerLine; /* bytes per line */
  DWORD ScanMode;     /* scan mode of the page, as SCANPARAMETER_VER200.ScanMode */
  WORD JPEGDRI;       /* JPEG restart interval of the page, MCUs (0: none) */
  BYTE Reserved[38];  /* unused, 0 */
} IMAGEINFORMATION_VER200;

/* ---- non-volatile memory (host byte order) */
typedef struct NVMDATA_VER100 {
  WORD CtrlID;  /* controller id, as the device returns it */
  BYTE Version; /* 100 */
  BYTE Size;    /* record size, bytes */
  QV_NVM_FIELDS(byte122)
} NVMDATA_VER100;

typedef struct NVMDATA_VER200 {
  WORD CtrlID;  /* controller id, as the device returns it */
  BYTE Version; /* 200 */
  WORD Size;    /* record size, bytes */
  QV_NVM_FIELDS(byte123)
  DWORD ReverseRollerCount;    /* reverse roller counter, device count; shown read-only, resettable */
  DWORD PickupRollerCount;     /* pick-up roller counter, device count; shown read-only, resettable */
  DWORD PadLife;               /* pad life, device value; only logged */
  DWORD ReverseRollerLife;     /* reverse roller life, device value; only logged */
  DWORD PickupRollerLife;      /* pick-up roller life, device value; only logged */
  WORD ERPSettingTime;         /* energy-saving time setting, device value; only logged */
  DWORD ADFRollerLife;         /* feeder roller life, device value; only logged */
  DWORD FrictionRollerCount;   /* friction roller counter, device count; only logged */
  DWORD FrictionRollerLife;    /* friction roller life, device value; only logged */
  BYTE LowInkCartridgeWarning; /* low ink warning switch, device value; only logged */
  DWORD CleanCounter;          /* cleaning counter, device count; only logged */
  BYTE Reserved1[90];          /* unused */
} NVMDATA_VER200;

typedef struct NVMINITPARAMETER_VER200 {
  WORD Version;       /* record version; other than 200: SN, CCDType, FunctionIndex taken as 0 */
  WORD Size;          /* record size, bytes */
  BYTE SN[24];        /* serial number to write, 24 bytes as they stand */
  BYTE Reserved0[19]; /* unused */
  BYTE CCDType;       /* sensor type code to write */
  BYTE Reserved1[6];  /* unused */
  BYTE FunctionIndex; /* function index to write */
} NVMINITPARAMETER_VER200;

/* ---- tagged general operation */
#define QV_GENERAL_READ 1
#define QV_GENERAL_WRITE 2
#define TAG_SEND_RESET 0x4014

typedef struct RESETPARAMETER {
  BYTE Level;       /* 0: stop the job, restart the device, send; 1: send (if the device has it) */
  BYTE Reserved[7]; /* sent to the device as they stand; 0 */
} RESETPARAMETER;

typedef struct LONGPAGELENGTHINDEX {
  BYTE Description;  /* scan mode of the entry, device code; only logged */
  BYTE ResDivideTen; /* resolution of the entry, dpi / 10 */
  DWORD Length;      /* longest page at that resolution, px */
} LONGPAGELENGTHINDEX;

/* ---- imprinter */
typedef struct ImprinterParameter {
  BYTE Reserved0[4];                    /* unused */
  BYTE EnableCounter;                   /* 1: print the counter */
  BYTE EnablePrintImage;                /* 1: print the image at dwPrintImageSize bytes from the caller */
  BYTE CounterLength;                   /* counter length, digits; sent to the device */
  BYTE DigitNumberDirection;            /* counter digit direction, device code; sent as is */
  BYTE CounterSymbolId[10];             /* counter symbol ids, device codes; sent as is */
  BYTE CounterSymbolSize[10];           /* size of each counter symbol, 2-byte units of the caller's symbol data */
  DWORD dwCounterStartValue;            /* counter's first value */
  DWORD dwCounterYPosition;             /* counter position down the page, device unit; sent as is */
  DWORD dwPrintImageYPosition;          /* image position down the page, device unit; sent as is */
  DWORD dwPrintImageSize;               /* caller's image data, bytes (bounded) */
  BYTE DateTimeType;                    /* 0: no date-time, else date-time format + 1 */
  BYTE DateTimeSeparateSymbolDirection; /* date-time separator direction, device code; sent as is */
  BYTE DateTimeSymbolId[6];             /* date-time symbol ids, device codes; sent as is */
  BYTE DateTimeSymbolSize[6];           /* size of each date-time symbol, 2-byte units of the caller's symbol data */
  DWORD dwDateTimeYPosition;            /* date-time position down the page, device unit; sent as is */
  BYTE EnableMultiPagesSetting;         /* 1: per-page print masks from the caller */
  DWORD dwMultiPagesSettingSize;        /* per-page masks, bytes (one byte per page; bounded) */
  BYTE CounterControl;                  /* counter control flags, device code; sent as is */
  BYTE Reserved1[28];                   /* unused */
} ImprinterParameter;

typedef struct IMPRINTERABILITY_VER200 {
  WORD Version;           /* record version, 200 */
  WORD Size;              /* record size, bytes */
  BYTE Reserved0;         /* unused, 0 */
  BYTE InquiryBytes[16];  /* the imprinter inquiry record's bytes 18-33 */
  BYTE Reserved1[16];     /* unused, 0 */
  BYTE InquiryBytes2[4];  /* its bytes 14-17 */
  BYTE Reserved2[4];      /* unused, 0 */
  DWORD InfoValues[4];    /* the information's numbers at 7, 11, 15 and 19 */
  BYTE Reserved3[60];     /* unused, 0 */
} IMPRINTERABILITY_VER200;

typedef struct QV_Imprinter_Info_VER1 {
  BYTE Header[3];    /* record header, as read */
  DWORD dwValue[5];  /* at 3, 7, 11, 15, 19 */
  WORD wNVMSize;     /* payload size of the imprinter's NVM block */
  BYTE Byte25;       /* as read, unused */
  DWORD dwValue2[4]; /* at 26, 30, 34, 38 */
  WORD wValue[2];    /* at 42, 44 */
  BYTE Rest[25];     /* as read, unused */
} QV_Imprinter_Info_VER1;

/* ---- service calls: calibration loop, control exchange, flash and raw reads */
typedef struct RAWDATACONTROL_VER200 {
  WORD Version; /* 200 */
  BYTE Data[34]; /* kept for the shading run: record bytes 4-11 start its request, 20 data format, 21 pass */
} RAWDATACONTROL_VER200;

typedef struct CONTROLRAWDATA_VER200 {
  WORD Version; /* 200 */
  WORD Size;    /* 20 */
  BYTE Request[16]; /* request sent to the device, first word in host order */
} CONTROLRAWDATA_VER200;

typedef struct CONTROLRAWDATARESULT_VER200 {
  WORD Version;      /* record version, 200 */
  WORD Size;         /* record size, bytes */
  WORD Value[5];     /* the device's answer words, host order (Value[0]: pixels of a raw line) */
  BYTE Reserved[22]; /* unused, 0 */
} CONTROLRAWDATARESULT_VER200;

typedef struct FLASHRAMINFO_VER200 {
  WORD Version;      /* record version, 200 */
  WORD Size;         /* record size, bytes */
  BYTE Kind[2];      /* record kind, always 1, 4 */
  BYTE Reserved0[4]; /* unused */
  DWORD Marker;   /* 0xAABBCC */
  DWORD DataSize; /* raw data to read, bytes */
  BYTE Reserved1[26]; /* unused */
} FLASHRAMINFO_VER200;

/* Pass-through records, handed over by value. */
typedef struct SCSICOMMAND_PARAMETER {
  BYTE *pCmd;         /* command bytes; logged, the pass itself does nothing */
  BYTE CmdSize;       /* command, bytes */
  DWORD CmdIOType;    /* command transfer type; logged only */
  BYTE *pData;        /* data bytes; logged only */
  DWORD DataSize;     /* data, bytes */
  DWORD DataIOType;   /* data transfer type; logged only */
  BYTE *pStatus;      /* status bytes; logged only */
  DWORD StatusSize;   /* status, bytes */
  DWORD StatusIOType; /* status transfer type; logged only */
} SCSICOMMAND_PARAMETER;

typedef struct USBBYPASS_PARAMETER {
  BYTE PipeType; /* 0 control, 1 bulk, 2 interrupt; others do nothing */
  union {
    struct {
      BYTE SetupPacket[8]; /* USB setup packet; logged only */
      DWORD dwDataSize;    /* data, bytes */
      DWORD dwTimeOut;     /* time-out, as given; handed on, the pass itself does nothing */
    } Control;
    struct {
      DWORD Direct;     /* bulk direction flag; handed on */
      DWORD dwDataSize; /* data, bytes */
      DWORD dwTimeOut;  /* time-out, as given; handed on, the pass itself does nothing */
    } Pipe;
    BYTE Raw[35]; /* the union's bytes */
  } u;
} USBBYPASS_PARAMETER;

/* ---- buttons and host image transfer */
typedef struct READBUTTONINDEX {
  BYTE PressState;     /* pressed state, device code */
  BYTE ButtonIndex[5]; /* button indexes, device codes */
  BYTE FuncNum;        /* function number, device code */
  BYTE Reserved[9];    /* 0 */
} READBUTTONINDEX;

typedef struct READBUTTONINDEX_VER200 {
  WORD Version; /* record version (200, or the device record's) */
  WORD Size; /* 20 */
  READBUTTONINDEX Button; /* the buttons */
} READBUTTONINDEX_VER200;

typedef struct SENDIMAGEINFORMATION_VER200 {
  WORD Version; /* 200 */
  WORD Size;    /* record size, bytes */
  DWORD ImageMode; /* 0 to 5 */
  DWORD ImageWidth;  /* image width, px */
  DWORD ImageHeight; /* image height, lines */
  BYTE BitsPerPixel; /* bits per pixel; with ImageMode picks the device's mode code */
  BYTE Reserved[19]; /* unused */
} SENDIMAGEINFORMATION_VER200;

typedef union SENDIMAGEINFORMATION_UNION {
  SENDIMAGEINFORMATION_VER200 Ver200; /* the record of version 200 */
  BYTE Raw[36];                       /* the record's bytes, whatever its version */
} SENDIMAGEINFORMATION_UNION;

#pragma pack(pop)

/* Status list handed to the image callback with every block: up to six driver
   status codes, 0 in unused entries. long is the build's width (48 / 88 bytes). */
typedef struct STATUSLIST_VER200 {
  WORD Version; /* 200 */
  WORD Size;    /* sizeof(STATUSLIST_VER200) */
  BYTE bReserved[4]; /* 0 */
  long Status[6];    /* driver status codes, 0 in unused entries */
  long lReserved[4]; /* 0 */
} STATUSLIST_VER200;

/* The application's image callback: one block of ptr/size with its line count,
   pixels per line and STATUSLIST_VER200. */
typedef long (*ImageBackFunc)(DWORD APID, void *HDevice, void *ptr, DWORD size, long lines, long pixels,
                              void *pStatusList);

/* A destination the application lends for one page (QVStartScanInto): the
   delivery reads the page's bytes straight into it and calls the image callback
   with ptr inside it, so the callback need not copy them. Written only on the
   delivery thread while the page is open (from QVStartScanInto to QVStopScan). */
typedef struct QV_PAGE_DESTINATION {
  BYTE *pBuffer;   /* the page's first byte goes here */
  uint64_t qwSize; /* bytes at pBuffer */
  /* Called on the delivery thread before a block that would not fit in the
     room left (a full destination is not grown: a block after it goes to the
     driver's own buffer): makes room for at least qwNeeded bytes from the
     page's first byte and gives the (possibly moved) destination in *ppBuffer
     and *pqwSize. 0 when it cannot; the page's further blocks then come from
     the driver's own buffer. Null: the destination cannot grow. */
  int (*pGrow)(void *pContext, uint64_t qwNeeded, BYTE **ppBuffer, uint64_t *pqwSize);
  void *pContext; /* handed to pGrow as it stands */
} QV_PAGE_DESTINATION;

/* ---- record layouts, checked for the build's pointer width */
QV_STATIC_ASSERT(sizeof(SCANPARAMETER_VER200) == 116, "SCANPARAMETER_VER200 size");
QV_STATIC_ASSERT(offsetof(SCANPARAMETER_VER200, ScanMode) == 40, "ScanMode");
QV_STATIC_ASSERT(offsetof(SCANPARAMETER_VER200, ScanMethod) == 44, "ScanMethod");
QV_STATIC_ASSERT(offsetof(SCANPARAMETER_VER200, CtrlMode) == 57, "CtrlMode");
QV_STATIC_ASSERT(offsetof(SCANPARAMETER_VER200, byBackgroundLines) == 72, "byBackgroundLines");
QV_STATIC_ASSERT(offsetof(SCANPARAMETER_VER200, ShowSelectionsLCD) == 82, "ShowSelectionsLCD");
QV_STATIC_ASSERT(offsetof(SCANPARAMETER_VER200, ExtParam0) == 96, "ExtParam0");
QV_STATIC_ASSERT(sizeof(HWIMAGEPROCPARAMETER_VER200) == 132, "HWIMAGEPROCPARAMETER_VER200 size");
QV_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_VER200, CropDeskewMarginBottom) == 15, "margins");
QV_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_VER200, ImageWidthResize) == 24, "ImageWidthResize");
QV_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_VER200, CropCarrierSheetMode) == 38, "CropCarrierSheetMode");
QV_STATIC_ASSERT(sizeof(IMAGEINFORMATION_VER200) == 64, "IMAGEINFORMATION_VER200 size");
QV_STATIC_ASSERT(offsetof(IMAGEINFORMATION_VER200, JPEGDRI) == 24, "JPEGDRI");
QV_STATIC_ASSERT(sizeof(NVMDATA_VER100) == 132, "NVMDATA_VER100 size");
QV_STATIC_ASSERT(offsetof(NVMDATA_VER100, SN) == 50, "NVM100 SN");
QV_STATIC_ASSERT(offsetof(NVMDATA_VER100, RollerCount) == 77, "NVM100 RollerCount");
QV_STATIC_ASSERT(offsetof(NVMDATA_VER100, IdentifyInfo) == 90, "NVM100 IdentifyInfo");
QV_STATIC_ASSERT(offsetof(NVMDATA_VER100, PowerOffTime) == 126, "NVM100 PowerOffTime");
QV_NVM_FIELDS_ASSERT(NVMDATA_VER100, 4);
QV_STATIC_ASSERT(sizeof(NVMDATA_VER200) == 262, "NVMDATA_VER200 size");
QV_STATIC_ASSERT(offsetof(NVMDATA_VER200, PadScanCount) == 5, "NVM200 PadScanCount");
QV_STATIC_ASSERT(offsetof(NVMDATA_VER200, BornMonth) == 33, "NVM200 BornMonth");
QV_STATIC_ASSERT(offsetof(NVMDATA_VER200, PowerOnTime) == 129, "NVM200 PowerOnTime");
QV_NVM_FIELDS_ASSERT(NVMDATA_VER200, 5);
QV_STATIC_ASSERT(offsetof(NVMDATA_VER200, ERPSettingTime) == 153, "NVM200 ERPSettingTime");
QV_STATIC_ASSERT(offsetof(NVMDATA_VER200, LowInkCartridgeWarning) == 167, "NVM200 LowInk");
QV_STATIC_ASSERT(offsetof(NVMDATA_VER200, Reserved1) == 172, "NVM200 Reserved1");
QV_STATIC_ASSERT(sizeof(NVMINITPARAMETER_VER200) == 55, "NVMINITPARAMETER_VER200 size");
QV_STATIC_ASSERT(offsetof(NVMINITPARAMETER_VER200, CCDType) == 47, "init CCDType");
QV_STATIC_ASSERT(offsetof(NVMINITPARAMETER_VER200, FunctionIndex) == 54, "init FunctionIndex");
QV_STATIC_ASSERT(sizeof(RESETPARAMETER) == 8, "RESETPARAMETER size");
QV_STATIC_ASSERT(sizeof(LONGPAGELENGTHINDEX) == 6, "LONGPAGELENGTHINDEX size");
QV_STATIC_ASSERT(sizeof(ImprinterParameter) == 96, "ImprinterParameter size");
QV_STATIC_ASSERT(offsetof(ImprinterParameter, dwCounterStartValue) == 28, "dwCounterStartValue");
QV_STATIC_ASSERT(offsetof(ImprinterParameter, DateTimeType) == 44, "DateTimeType");
QV_STATIC_ASSERT(offsetof(ImprinterParameter, dwDateTimeYPosition) == 58, "dwDateTimeYPosition");
QV_STATIC_ASSERT(offsetof(ImprinterParameter, CounterControl) == 67, "CounterControl");
QV_STATIC_ASSERT(sizeof(IMPRINTERABILITY_VER200) == 121, "IMPRINTERABILITY_VER200 size");
QV_STATIC_ASSERT(offsetof(IMPRINTERABILITY_VER200, InquiryBytes2) == 37, "ability bytes 37-40");
QV_STATIC_ASSERT(offsetof(IMPRINTERABILITY_VER200, InfoValues) == 45, "ability bytes 45-60");
QV_STATIC_ASSERT(sizeof(QV_Imprinter_Info_VER1) == 71, "QV_Imprinter_Info_VER1 size");
QV_STATIC_ASSERT(offsetof(QV_Imprinter_Info_VER1, wNVMSize) == 23, "imprinter NVM size");
QV_STATIC_ASSERT(offsetof(QV_Imprinter_Info_VER1, wValue) == 42, "imprinter words");

QV_STATIC_ASSERT(sizeof(RAWDATACONTROL_VER200) == 36, "RAWDATACONTROL_VER200 size");
QV_STATIC_ASSERT(sizeof(CONTROLRAWDATA_VER200) == 20, "CONTROLRAWDATA_VER200 size");
QV_STATIC_ASSERT(sizeof(CONTROLRAWDATARESULT_VER200) == 36, "CONTROLRAWDATARESULT_VER200 size");
QV_STATIC_ASSERT(sizeof(FLASHRAMINFO_VER200) == 44, "FLASHRAMINFO_VER200 size");
QV_STATIC_ASSERT(offsetof(FLASHRAMINFO_VER200, DataSize) == 14, "FLASHRAMINFO_VER200 DataSize");
QV_STATIC_ASSERT(sizeof(USBBYPASS_PARAMETER) == 36, "USBBYPASS_PARAMETER size");
QV_STATIC_ASSERT(offsetof(USBBYPASS_PARAMETER, u.Control.dwDataSize) == 9, "bypass control size");
QV_STATIC_ASSERT(offsetof(USBBYPASS_PARAMETER, u.Pipe.dwTimeOut) == 9, "bypass pipe time-out");
QV_STATIC_ASSERT(sizeof(READBUTTONINDEX) == 16, "READBUTTONINDEX size");
QV_STATIC_ASSERT(sizeof(READBUTTONINDEX_VER200) == 20, "READBUTTONINDEX_VER200 size");
QV_STATIC_ASSERT(sizeof(SENDIMAGEINFORMATION_VER200) == 36, "SENDIMAGEINFORMATION_VER200 size");
QV_STATIC_ASSERT(offsetof(SENDIMAGEINFORMATION_VER200, BitsPerPixel) == 16, "BitsPerPixel");

#if UINTPTR_MAX == 0xFFFFFFFFu
#define QV_PTR(i386, x64) (i386)
#else
#define QV_PTR(i386, x64) (x64)
#endif
QV_STATIC_ASSERT(sizeof(DEVLIST) == QV_PTR(6, 10), "DEVLIST size");
QV_STATIC_ASSERT(sizeof(DEVNODE) == QV_PTR(36, 64), "DEVNODE size");
QV_STATIC_ASSERT(offsetof(DEVNODE, VID) == QV_PTR(20, 40), "DEVNODE VID");
QV_STATIC_ASSERT(offsetof(DEVNODE, pNext) == QV_PTR(32, 56), "DEVNODE pNext");
QV_STATIC_ASSERT(sizeof(DEVICEABILITY_VER200) == QV_PTR(222, 242), "DEVICEABILITY_VER200 size");
QV_STATIC_ASSERT(offsetof(DEVICEABILITY_VER200, pModelName) == QV_PTR(8, 12), "pModelName");
QV_STATIC_ASSERT(offsetof(DEVICEABILITY_VER200, pPortAddress) == QV_PTR(20, 36), "pPortAddress");
QV_STATIC_ASSERT(offsetof(DEVICEABILITY_VER200, BaseRes) == QV_PTR(24, 44), "BaseRes");
QV_STATIC_ASSERT(offsetof(DEVICEABILITY_VER200, LongPageLengthIndex) == QV_PTR(64, 84), "LongPageLengthIndex");
QV_STATIC_ASSERT(offsetof(DEVICEABILITY_VER200, ImageType) == QV_PTR(68, 88), "ImageType");
QV_STATIC_ASSERT(offsetof(DEVICEABILITY_VER200, HalftoneNum) == QV_PTR(87, 107), "HalftoneNum");
QV_STATIC_ASSERT(offsetof(DEVICEABILITY_VER200, DiffusionIndex) == QV_PTR(97, 117), "DiffusionIndex");
QV_STATIC_ASSERT(offsetof(DEVICEABILITY_VER200, Reserved2) == QV_PTR(113, 133), "Reserved2");
QV_STATIC_ASSERT(offsetof(DEVICEABILITY_VER200, MinimumRes) == QV_PTR(116, 136), "MinimumRes");
QV_STATIC_ASSERT(offsetof(DEVICEABILITY_VER200, ApplyLearningData) == QV_PTR(127, 147), "ApplyLearningData");
QV_STATIC_ASSERT(offsetof(DEVICEABILITY_VER200, ScannerCapability0) == QV_PTR(138, 158), "ScannerCapability0");
QV_STATIC_ASSERT(offsetof(DEVICEABILITY_VER200, ShowSelectionsLCD) == QV_PTR(158, 178), "ShowSelectionsLCD");
QV_STATIC_ASSERT(offsetof(DEVICEABILITY_VER200, SlaveResolutionIndex) == QV_PTR(164, 184), "SlaveResolutionIndex");
QV_STATIC_ASSERT(sizeof(STATUSLIST_VER200) == QV_PTR(48, 88), "STATUSLIST_VER200 size");
QV_STATIC_ASSERT(offsetof(STATUSLIST_VER200, Status) == 8, "STATUSLIST_VER200 Status");
QV_STATIC_ASSERT(offsetof(STATUSLIST_VER200, lReserved) == QV_PTR(32, 56), "STATUSLIST_VER200 lReserved");
QV_STATIC_ASSERT(sizeof(SCSICOMMAND_PARAMETER) == QV_PTR(33, 45), "SCSICOMMAND_PARAMETER size");
QV_STATIC_ASSERT(offsetof(SCSICOMMAND_PARAMETER, CmdIOType) == QV_PTR(5, 9), "CmdIOType");
QV_STATIC_ASSERT(offsetof(SCSICOMMAND_PARAMETER, pData) == QV_PTR(9, 13), "pData");
QV_STATIC_ASSERT(offsetof(SCSICOMMAND_PARAMETER, pStatus) == QV_PTR(21, 29), "pStatus");
QV_STATIC_ASSERT(offsetof(SCSICOMMAND_PARAMETER, StatusIOType) == QV_PTR(29, 41), "StatusIOType");
QV_STATIC_ASSERT(sizeof(QV_PAGE_DESTINATION) == QV_PTR(20, 32), "QV_PAGE_DESTINATION size");
#undef QV_PTR

#ifdef __cplusplus
}
#endif

#endif
