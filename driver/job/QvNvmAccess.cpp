// The scanner's non-volatile memory below the QV functions: record layout,
// byte order and the device reads and writes of whole records and tags.
#include "job/QvNvm.h"

#include <cstring>

#include "base/QvDbg.h"
#include "base/QvStatus.h"
#include "device/QvItemCalls.h"
#include "job/CScanner.h"

namespace {

// Decides how a field is byte-swapped and how it is logged; U8 and TEXT have no byte order.
enum FieldKind { U8, U16, U32, TEXT };

struct NvmField {
  const char *name;  // key of the log line
  WORD offset;       // in NVMDATA_VER100; one further on in NVMDATA_VER200
  BYTE kind;         // FieldKind
  BYTE length;       // TEXT only
};

// Every field from PadScanCount to PowerOnTime.
const NvmField kCommonFields[] = {
    {"PadScanCount", 4, U32, 0},
    {"ADFSingleModeScanCount", 8, U32, 0},
    {"ADFDuplexModeScanCount", 12, U32, 0},
    {"FlatbedScanCount", 16, U32, 0},
    {"LeadingEdgeFletbed", 20, U16, 0},
    {"SideEdgeFletbed", 22, U16, 0},
    {"LeadingEgdeADFFrontPage", 24, U16, 0},
    {"SideEdgeADFFrontPage", 26, U16, 0},
    {"LeadingEdgeADFRearPage", 28, U16, 0},
    {"SideEdgeADFRearPage", 30, U16, 0},
    {"BornMonth", 32, U16, 0},
    {"BornDay", 34, U16, 0},
    {"BornYear", 36, U16, 0},
    {"FirstScanMonth", 38, U16, 0},
    {"FirstScanDay", 40, U16, 0},
    {"FirstScanYear", 42, U16, 0},
    {"VerticalMagnification", 44, U16, 0},
    {"HorizontalMagnification", 46, U16, 0},
    {"CCDType", 48, U8, 0},
    {"ScanSpeed", 49, U8, 0},
    {"SN", 50, TEXT, 24},
    {"PowerSavingTime", 74, U16, 0},
    {"Reserved", 76, U8, 0},
    {"RollerCount", 77, U32, 0},
    {"MultifeedCount", 81, U32, 0},
    {"JamCount", 85, U32, 0},
    {"ReserveForFirmware", 89, U8, 0},
    {"IdentifyInfo", 90, TEXT, 16},
    {"FormalName", 106, TEXT, 16},
    {nullptr, 122, U8, 0},  // byte122 / byte123
    {"PreFeed", 123, U8, 0},
    {"PreFeedTime", 124, U8, 0},
    {"FunctionIndex", 125, U8, 0},
    {"PowerOffTime", 126, U16, 0},
    {"PowerOnTime", 128, U32, 0},
};

// Fields of NVMDATA_VER200 only, at their own offsets.
const NvmField kVersion2Fields[] = {
    {"ReverseRollerCount", 133, U32, 0},  {"PickupRollerCount", 137, U32, 0},
    {"PadLife", 141, U32, 0},             {"ReverseRollerLife", 145, U32, 0},
    {"PickupRollerLife", 149, U32, 0},    {"ERPSettingTime", 153, U16, 0},
    {"ADFRollerLife", 155, U32, 0},       {"FrictionRollerCount", 159, U32, 0},
    {"FrictionRollerLife", 163, U32, 0},  {"LowInkCartridgeWarning", 167, U8, 0},
    {"CleanCounter", 168, U32, 0},
};

// Reverses the bytes in place, so 12 34 56 78 becomes 78 56 34 12 and a second call restores it.
// Other kinds are left alone.
void SwapField(BYTE *p, BYTE kind) {
  if (kind == U16) {
    std::swap(p[0], p[1]);
  } else if (kind == U32) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
  }
}

// Swaps every number of a record between device and host order (a swap
// either way); version 1 or 2.
void SwapRecord(BYTE *r, BYTE version) {
  // Size takes one byte in version 1 and two in version 2, which moves the common fields on by
  // one: PadScanCount is at 4 or at 5.
  const WORD shift = version == 2 ? 1 : 0;
  SwapField(r, U16);  // CtrlID
  if (version == 2) SwapField(r + 3, U16);  // Size
  for (const NvmField &f : kCommonFields) SwapField(r + f.offset + shift, f.kind);
  if (version == 2)
    for (const NvmField &f : kVersion2Fields) SwapField(r + f.offset, f.kind);
}

// Copied bytewise because version 2 puts many numbers at odd offsets, where a direct WORD access
// could be misaligned.
WORD ReadHost16(const BYTE *p) {
  WORD v;
  memcpy(&v, p, 2);
  return v;
}

DWORD ReadHost32(const BYTE *p) {
  DWORD v;
  memcpy(&v, p, 4);
  return v;
}

void LogField(const BYTE *r, const NvmField &f, WORD shift, BYTE version) {
  const BYTE *p = r + f.offset + shift;
  // The nameless field is logged by its position, which the shift moves from 122 to 123.
  const char *name = f.name ? f.name : (version == 2 ? "byte123" : "byte122");
  switch (f.kind) {
  case U8:
    DbgPrintf(1, "NVMData.%s = %i", name, int(p[0]));
    break;
  case U16:
    DbgPrintf(1, "NVMData.%s = %i", name, int(ReadHost16(p)));
    break;
  case U32:
    DbgPrintf(1, "NVMData.%s = %i", name, int(ReadHost32(p)));
    break;
  default:
    // The text fills a fixed width and may have no terminator, so the precision stops the print at
    // the field's end.
    DbgPrintf(1, "NVMData.%s = %.*s", name, int(f.length), reinterpret_cast<const char *>(p));
    break;
  }
}

// Logs a host-order record of version 1 or 2.
void LogRecord(const BYTE *r, BYTE version) {
  // The version comes as an argument because r[2] holds the application's 100 or 200 by the time a
  // record is logged.
  const WORD shift = version == 2 ? 1 : 0;
  DbgPrintf(1, "NVMData.CtrlID = %i", int(ReadHost16(r)));
  DbgPrintf(1, "NVMData.Version = %i", int(r[2]));
  DbgPrintf(1, "NVMData.Size = %i", int(version == 2 ? ReadHost16(r + 3) : r[3]));
  for (const NvmField &f : kCommonFields) LogField(r, f, shift, version);
  if (version == 2)
    for (const NvmField &f : kVersion2Fields) LogField(r, f, 0, version);
}

struct TagInfo {
  BYTE size;   // bytes of the value
  BYTE kind;   // U8 (nothing to convert), U16, U32
  BYTE count;  // numbers of that kind
};

// Size 0 marks an unknown tag, which the tag read refuses. A count of 0 means there is nothing to
// swap.
TagInfo TagOf(long tag) {
  switch (tag) {
  case 1:
  case 2:
    return {16, U8, 0};
  case 3:
    return {6, U16, 3};
  case 6:
  case 7:
  case 16:
    return {2, U16, 1};
  case 8:
  case 9:
  case 20:
  case 22:
    return {1, U8, 0};
  case 4:
  case 5:
  case 10:
  case 11:
  case 12:
  case 13:
  case 14:
  case 15:
  case 17:
  case 18:
  case 19:
  case 21:
    return {4, U32, 1};
  default:
    return {0, U8, 0};
  }
}

// Value bytes a tag write takes from the caller, by Type; 0 for an unknown Type.
DWORD TypeSize(long type) {
  // Indexed by Type; entry 0 is a filler, as the range check starts at 1.
  static const BYTE kSizes[] = {0, 1, 2, 4, 16, 24, 6};
  return type >= 1 && type <= 6 ? kSizes[type] : 0;
}

// Swaps the numbers that lie wholly within the available bytes. For tag 3, three U16 values, 4
// available bytes give two swaps, since the third would need 6.
void SwapTagValue(BYTE *value, DWORD available, const TagInfo &t) {
  const DWORD width = t.kind == U16 ? 2 : t.kind == U32 ? 4 : 0;
  for (DWORD i = 0; width && i < t.count && (i + 1) * width <= available; ++i)
    SwapField(value + i * width, t.kind);
}

}  // namespace

DWORD NVMTagValueSize(long tag) { return TagOf(tag).size; }

DWORD NVMRecordSize(BYTE version) {
  // Any version but 2 gets the version 1 size, so callers check the version first.
  return version == 2 ? sizeof(NVMDATA_VER200) : sizeof(NVMDATA_VER100);
}

long InternalReadNVMData_Full(CScannerManagerScannerItem *item, BYTE *buffer, BYTE *version,
                              WORD *size) {
  DbgPrintf(1, "=> InternalReadNVMData_Full");
  IoObject *io = item->pIoObject;
  long ret = 0;
  BYTE record[QV_NVM_BUFFER_SIZE];
  memset(record, 0, sizeof(record));
  BYTE major = 0;
  DWORD length = 0;
  // The header is read first, alone, to learn the version and length that the second read depends
  // on.
  if (!io->Read(record, QV_INQUIRY_HEADER_SIZE, QV_NVM_DATA_TYPE)) {
    ret = TransportError(item);
  } else {
    major = record[2];
    // Still in device order here: version 1 has its length in byte 3, version 2 big-endian in
    // bytes 3 and 4.
    length = major == 1 ? record[3] : QvReadBE16(record + 3);
    if (major != 1 && major != 2) {
      DbgPrintf(1, "FW return unknowed version.");
      ret = -VORL_PARAMETER_CHECK_ERROR;
    }
  }
  if (ret == 0) {
    DbgPrintf(1, "FW NVM version = %d , size = %d", int(major), int(length));
    // The record lands in a buffer of fixed size; a device never gets more room.
    if (length > QV_NVM_BUFFER_SIZE) length = QV_NVM_BUFFER_SIZE;
    // The second read starts at the record's beginning again, so it must cover at least the
    // header. The size reported to the caller is this bounded length: a device that states 600
    // gives 512.
    if (length < QV_INQUIRY_HEADER_SIZE) length = QV_INQUIRY_HEADER_SIZE;
    // Cleared again so that fields beyond a short record read as zero.
    memset(record, 0, sizeof(record));
    if (!io->Read(record, length, QV_NVM_DATA_TYPE)) ret = TransportError(item);
  }
  if (ret == 0) {
    SwapRecord(record, major);
    // The device numbers versions 1 and 2, the application 100 and 200. CheckSendUserNVMData
    // expects the latter form when the record comes back.
    record[2] = BYTE(major * 100);
    LogRecord(record, major);
    memcpy(buffer, record, QV_NVM_BUFFER_SIZE);
    *version = BYTE(major * 100);
    *size = WORD(length);
  }
  DbgPrintf(1, "<= InternalReadNVMData_Full ret=%d", int(ret));
  return ret;
}

long InternalReadNVMData_Tag(CScannerManagerScannerItem *item, long tag, BYTE *buffer,
                             WORD *length) {
  DbgPrintf(1, "=> InternalReadNVMData_Tag");
  long ret = 0;
  const TagInfo t = TagOf(tag);
  // Tags above 10 exist from version 2 on, so a version 1 scanner is never asked for them.
  if (tag > 10 && item->pScanner->GetNVMVersion() == 1) {
    DbgPrintf(1, "Not support version 2 tag.");
    ret = -VORL_PARAMETER_CHECK_ERROR;
  } else if (t.size == 0) {
    ret = -VORL_PARAMETER_CHECK_ERROR;
  } else {
    // Four bytes precede the value, and 16 is the largest size TagOf gives.
    BYTE reply[4 + 16];
    memset(reply, 0, sizeof(reply));
    // The tag is selected through the data type: tag 1 is read as 256, tag 22 as 277. Tag writes
    // use the same codes.
    if (!item->pIoObject->Read(reply, t.size + 4u, WORD(255 + tag))) {
      ret = TransportError(item);
    } else {
      memcpy(buffer, reply + 4, t.size);
      SwapTagValue(buffer, t.size, t);
      *length = t.size;
    }
  }
  DbgPrintf(1, "<= InternalReadNVMData_Tag ret=%d", int(ret));
  return ret;
}

bool CheckSendUserNVMData(const BYTE *record, BYTE cachedVersion) {
  DbgPrintf(1, "=> CheckSendUserNVMData");
  bool ok = false;
  const BYTE version = record[2];
  // The record must be of the scanner's own version: a cached 2 accepts 200 and refuses 100.
  if (version != BYTE(cachedVersion * 100)) {
    DbgPrintf(1, " Version not match!");
  } else if (version == 100 || version == 200) {
    LogRecord(record, BYTE(version / 100));
    ok = true;
  } else {
    DbgPrintf(1, "Not support user version = %d", int(version));
  }
  DbgPrintf(1, "<= CheckSendUserNVMData ret=%d", ok ? 1 : 0);
  return ok;
}

long InternalWriteNVMData_Full_WithDTQ(CScannerManagerScannerItem *item, const BYTE *record,
                                       BYTE version, WORD dtq) {
  DbgPrintf(1, "=> WriteNVMDataInternal");
  long ret = 0;
  if (version != 1 && version != 2) {
    ret = -VORL_PARAMETER_CHECK_ERROR;
  } else {
    // A copy, because the swap works in place and the caller's record must stay in host order. It
    // has room for the larger version.
    BYTE device[sizeof(NVMDATA_VER200)];
    memset(device, 0, sizeof(device));
    memcpy(device, record, NVMRecordSize(version));
    SwapRecord(device, version);
    BYTE block[263];
    memset(block, 0, sizeof(block));
    memcpy(block, device, 2);  // CtrlID, now big-endian
    block[2] = version;
    DWORD length;
    if (version == 1) {
      // 6 leading bytes and 128 of fields. The DTQ goes in between Size and the fields, so these
      // move from offset 4 in the record to 6 in the block; the 128 bytes run from PadScanCount to
      // the end of PowerOnTime.
      length = 134;
      block[3] = BYTE(length);
      QvWriteBE16(block + 4, dtq);
      memcpy(block + 6, device + 4, 128);
    } else {
      // 7 leading bytes and 256 of fields, which start at 5 in the record and at 7 in the block.
      // The length no longer fits one byte and is written as 01 07.
      length = 263;
      QvWriteBE16(block + 3, WORD(length));
      QvWriteBE16(block + 5, dtq);
      memcpy(block + 7, device + 5, 256);
    }
    if (!item->pIoObject->Send(block, length, QV_NVM_WRITE_DATA_TYPE)) ret = TransportError(item);
  }
  DbgPrintf(1, "<= WriteNVMDataInternal ret=%d", int(ret));
  return ret;
}

long InternalWriteNVMData_Tag(CScannerManagerScannerItem *item, long tag, long type,
                              const BYTE *value) {
  if (tag > 10 && item->pScanner->GetNVMVersion() == 1) {
    DbgPrintf(1, "Not support version 2 tag.");
    return -VORL_PARAMETER_CHECK_ERROR;
  }
  // The byte count follows the caller's Type, not the tag, so value must hold as many bytes as
  // that Type says.
  const DWORD size = TypeSize(type);
  if (size == 0) {
    DbgPrintf(1, "Unknow Type.");
    return -VORL_PARAMETER_CHECK_ERROR;
  }
  // 24 is the largest size TypeSize returns.
  BYTE block[4 + 24];
  memset(block, 0, sizeof(block));
  block[2] = 1;
  block[3] = BYTE(size);
  memcpy(block + 4, value, size);
  // Here the tag decides what is swapped, within the Type's size: tag 3 with Type 6 swaps three
  // U16 values in 6 bytes. A tag unknown to TagOf has its bytes sent as given.
  SwapTagValue(block + 4, size, TagOf(tag));
  if (!item->pIoObject->Send(block, size + 4, WORD(255 + tag))) return TransportError(item);
  return 0;
}

// ---- exported functions
