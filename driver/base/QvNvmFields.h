/* The fields every generation's non-volatile memory record holds, in the
 * device's order (128 bytes, host byte order): the driver's NVMDATA_VER100 and
 * NVMDATA_VER200 put them behind their headers, the older generation's NVMDATA
 * is these fields alone. `spare` names the byte after FormalName by its offset
 * in the record. Plain C; used inside #pragma pack(1). */
#ifndef QV_NVM_FIELDS_H
#define QV_NVM_FIELDS_H

#include "base/QvTypes.h"

#define QV_NVM_FIELDS_SIZE 128

#define QV_NVM_FIELDS(spare)       \
  DWORD PadScanCount;              \
  DWORD ADFSingleModeScanCount;    \
  DWORD ADFDuplexModeScanCount;    \
  DWORD FlatbedScanCount;          \
  WORD LeadingEdgeFlatbed;         \
  WORD SideEdgeFlatbed;            \
  WORD LeadingEdgeADFFrontPage;    \
  WORD SideEdgeADFFrontPage;       \
  WORD LeadingEdgeADFRearPage;     \
  WORD SideEdgeADFRearPage;        \
  WORD BornMonth;                  \
  WORD BornDay;                    \
  WORD BornYear;                   \
  WORD FirstScanMonth;             \
  WORD FirstScanDay;               \
  WORD FirstScanYear;              \
  WORD VerticalMagnification;      \
  WORD HorizontalMagnification;    \
  BYTE CCDType;                    \
  BYTE ScanSpeed;                  \
  BYTE SN[24];                     \
  WORD PowerSavingTime;            \
  BYTE Reserved;                   \
  DWORD RollerCount;               \
  DWORD MultifeedCount;            \
  DWORD JamCount;                  \
  BYTE ReserveForFirmware;         \
  BYTE IdentifyInfo[16];           \
  BYTE FormalName[16];             \
  BYTE spare;                      \
  BYTE PreFeed;                    \
  BYTE PreFeedTime;                \
  BYTE FunctionIndex;              \
  WORD PowerOffTime;               \
  DWORD PowerOnTime;

/* Offsets of the fields within the block; a record that holds the block at
 * `start` asserts its layout with QV_NVM_FIELDS_ASSERT(record, start). */
#define QV_NVM_FIELDS_ASSERT(record, start)                                                  \
  QV_STATIC_ASSERT(offsetof(record, PadScanCount) == (start), #record " PadScanCount");      \
  QV_STATIC_ASSERT(offsetof(record, BornMonth) == (start) + 28, #record " BornMonth");       \
  QV_STATIC_ASSERT(offsetof(record, CCDType) == (start) + 44, #record " CCDType");           \
  QV_STATIC_ASSERT(offsetof(record, SN) == (start) + 46, #record " SN");                     \
  QV_STATIC_ASSERT(offsetof(record, RollerCount) == (start) + 73, #record " RollerCount");   \
  QV_STATIC_ASSERT(offsetof(record, IdentifyInfo) == (start) + 86, #record " IdentifyInfo"); \
  QV_STATIC_ASSERT(offsetof(record, FormalName) == (start) + 102, #record " FormalName");    \
  QV_STATIC_ASSERT(offsetof(record, PreFeed) == (start) + 119, #record " PreFeed");          \
  QV_STATIC_ASSERT(offsetof(record, PowerOffTime) == (start) + 122, #record " PowerOffTime"); \
  QV_STATIC_ASSERT(offsetof(record, PowerOnTime) == (start) + 124, #record " PowerOnTime")

#endif
