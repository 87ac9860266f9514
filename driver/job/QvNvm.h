// The scanner's non-volatile memory: whole-record and tag reads and writes.
#pragma once
#include "device/CScannerManagerScannerItem.h"

constexpr DWORD QV_NVM_BUFFER_SIZE = 512;
constexpr DWORD QV_IMPRINTER_NVM_BUFFER_SIZE = 521;
constexpr WORD QV_NVM_DATA_TYPE = 105;
constexpr WORD QV_NVM_WRITE_DATA_TYPE = 133;
constexpr WORD QV_NVM_DTQ = 20;
constexpr long QV_NVM_MAX_TAG = 22;

// Reads the whole record into buffer (QV_NVM_BUFFER_SIZE bytes, zeroed by the
// caller) in host order; reports version 100 or 200 and the device's size.
// Runs inside its caller's bracket. Outputs stay unchanged on failure.
long InternalReadNVMData_Full(CScannerManagerScannerItem *item, BYTE *buffer, BYTE *version,
                              WORD *size);
// Reads one tag value: the value alone, in host order; *length its size.
long InternalReadNVMData_Tag(CScannerManagerScannerItem *item, long tag, BYTE *buffer,
                             WORD *length);
// record: an NVMDATA_VER100 (version 1) or NVMDATA_VER200 (version 2) in host order.
long InternalWriteNVMData_Full_WithDTQ(CScannerManagerScannerItem *item, const BYTE *record,
                                       BYTE version, WORD dtq);
long InternalWriteNVMData_Tag(CScannerManagerScannerItem *item, long tag, long type,
                              const BYTE *value);
bool CheckSendUserNVMData(const BYTE *record, BYTE cachedVersion);
// Size of a tag's value; 0 for an unknown tag.
DWORD NVMTagValueSize(long tag);
// Bytes of the application's record of a version (1 or 2).
DWORD NVMRecordSize(BYTE version);
