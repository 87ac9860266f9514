/* Records and functions of the printer status-monitor library "Velmon.so".
 * The library is built apart from the filter: every record here is byte-packed
 * and its layout is fixed on every pointer width. Plain C, so that a monitor
 * written in C can include it. */
#ifndef QV_VELMON_H
#define QV_VELMON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELMON_MAX_PRINTERS 70
#define PRINT_QUERY_CAPABILITY 13

#define SDK_Read 0
#define SDK_Write 1
#define Read_None 0
#define Write_JobID 1
#define Write_CancelReady 2
#define Write_AccDiaType 8

/* The values index SuppliesInfo.UsageRemain and the last one sizes that array. Another entry would
   make the record 4 bytes longer and fail its size check. */
enum enumUsageRemain {
  USAGE_REMAIN_NONE = 0,
  USAGE_REMAIN_DUPLEX = 1,
  USAGE_REMAIN_SORTER = 2,
  USAGE_REMAIN_FUSER = 3,
  USAGE_REMAIN_CARTRIDGE = 4,
  USAGE_REMAIN_TONER_COLLECTOR = 5,
  USAGE_REMAIN_DRUM = 6,
  USAGE_REMAIN_QUOTA = 7,
  USAGE_REMAIN_DEADLINE = 8,
  USAGE_REMAIN_REDCARTRIDGE = 9,
  USAGE_REMAIN_REDDRUM = 10,
  USAGE_REMAIN_COUNT = 11
};

#pragma pack(push, 1)

/* 128 + 128 + 1024 = 1280 bytes. */
typedef struct PrinterAttribute {
  char PrinterName[128];
  char PortName[128];
  char Reserved[1024];
} PrinterAttribute;

typedef struct PrinterCapability {
  uint8_t Feature[2];
  uint8_t Reserved[1024];
} PrinterCapability;

/* The size is 4 + 512 * 4 + 3 * 4 + 1020 = 3084 bytes. A field added in place of reserved bytes
   has to take exactly its own size from them. */
typedef struct pErrorInfo {
  int32_t ErrNum;
  int32_t code[512];
  int32_t usbPrnStatus;
  int32_t errNumCheck;
  int32_t CancelJob;
  char Reserved[1020];
} pErrorInfo;

typedef struct SuppliesInfo {
  int32_t UsageRemain[USAGE_REMAIN_COUNT];
  char Reserved[1024];
} SuppliesInfo;

typedef struct SMMachineCap {
  int32_t supportNone;
  int32_t supportQuota;
  int32_t supportDeadline;
  int32_t supportFuser;
} SMMachineCap;

/* Two status records of equal layout follow each other: the first starts at 256 + 256 + 8 = 520,
   and the supplies at 520 + 2 * 3084 = 6688. Growth of either nested type therefore moves what
   comes after it and changes the records that contain this one. */
typedef struct SMPrinterInfo {
  char PrinterName[256];
  char Port[256];
  int32_t modelID;
  int32_t EnableQuery;
  pErrorInfo status;
  pErrorInfo status_old;
  SuppliesInfo supplies;
  int32_t SnmpV2Check;
  SMMachineCap capability;
} SMPrinterInfo;

/* The printer's record starts after three 4-byte numbers, at 12, which puts Title at 12 + 7776 =
   7788. */
typedef struct SMCancelJobStruc {
  int32_t JobID;
  int32_t CancelReady;
  int32_t CancelSignal;
  SMPrinterInfo PInfo;
  char Title[256];
  char Message[256];
} SMCancelJobStruc;

/* The shorter record comes first, at offset 0, so its fields have the same offsets in both. The
   account fields start at 8300; with 29-byte arrays and no padding, AccPwd lies at 8300 + 4 + 29 =
   8333. */
typedef struct SMMemDataEx {
  SMCancelJobStruc job;
  int32_t AccDialogType;
  char AccID[29];
  char AccPwd[29];
  char Reserved[2048];
} SMMemDataEx;

#pragma pack(pop)

#ifdef __cplusplus
/* C++ and C11 spell the compile-time assertion differently; the macro lets both languages check
   the same list. */
#define VELMON_SIZE_CHECK(cond, text) static_assert(cond, text)
#else
#define VELMON_SIZE_CHECK(cond, text) _Static_assert(cond, text)
#endif
/* A changed layout stops the build here instead of making the two sides read different bytes.
   Sizes alone would miss two fields swapped within a record, so some offsets are checked as well. */
VELMON_SIZE_CHECK(sizeof(PrinterAttribute) == 1280, "PrinterAttribute size");
VELMON_SIZE_CHECK(sizeof(PrinterCapability) == 1026, "PrinterCapability size");
VELMON_SIZE_CHECK(sizeof(pErrorInfo) == 3084, "pErrorInfo size");
VELMON_SIZE_CHECK(sizeof(SuppliesInfo) == 1068, "SuppliesInfo size");
VELMON_SIZE_CHECK(sizeof(SMPrinterInfo) == 7776, "SMPrinterInfo size");
VELMON_SIZE_CHECK(sizeof(SMCancelJobStruc) == 8300, "SMCancelJobStruc size");
VELMON_SIZE_CHECK(sizeof(SMMemDataEx) == 10410, "SMMemDataEx size");
VELMON_SIZE_CHECK(offsetof(SMCancelJobStruc, PInfo) == 12, "PInfo offset");
VELMON_SIZE_CHECK(offsetof(SMPrinterInfo, status) == 520, "status offset");
VELMON_SIZE_CHECK(offsetof(SMPrinterInfo, supplies) == 6688, "supplies offset");
VELMON_SIZE_CHECK(offsetof(SMCancelJobStruc, Title) == 7788, "Title offset");
VELMON_SIZE_CHECK(offsetof(SMMemDataEx, AccDialogType) == 8300, "AccDialogType offset");
VELMON_SIZE_CHECK(offsetof(SMMemDataEx, AccPwd) == 8333, "AccPwd offset");
#undef VELMON_SIZE_CHECK

/* The compiler cannot compare these types with the separately built library, so parameters and
   return types must be changed on both sides together. */
typedef int (*PFN_GetPrinterList_s)(PrinterAttribute* list, int max, int* count);
typedef int (*PFN_SendPrinterControl)(PrinterAttribute* printer, int code, void* buffer, int size);
typedef int (*PFN_QueryPrinterStatus)(PrinterAttribute* printer, pErrorInfo* status,
                                      SuppliesInfo* supplies);
typedef int (*PFN_WriteCancelPrinterJob)(PrinterAttribute* printer);
typedef int (*PFN_ReadWriteMemory)(int mode, int what, char* PrinterName,
                                   SMCancelJobStruc* record);
/* In C, void states that there are no parameters; empty brackets could leave them unspecified. */
typedef int (*PFN_IsPSMRunning)(void);
/* Unlike the call with the shorter record, this one also passes a size. */
typedef int (*PFN_ReadWriteMemoryEx)(int mode, int what, char* PrinterName, SMMemDataEx* record,
                                     int size);
typedef int (*PFN_WeakupNetPrinter)(char* PortName);

#ifdef __cplusplus
}
#endif

#endif
