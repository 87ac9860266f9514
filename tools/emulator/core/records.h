// The device's fixed records: inquiry data, NVM record, general-operation records.
#pragma once
#include <map>

#include "bytes.h"
#include "scenario.h"

namespace qvemu {

constexpr size_t kInquiryLength = 336;
constexpr size_t kInquiryExtTable = 264;   // offset of the extended ability table

Bytes build_inquiry(const Scenario& s);
// NVM record in device order: version 1 (132 bytes) or 2 (262 bytes).
Bytes build_nvm(const Scenario& s);
// Readable records by data type (general operations, imprinter).
std::map<int, Bytes> build_records(const Scenario& s);

// NVM tag 1..22: offset of its field in a version-1 record (-1: kept outside the record) and size.
struct NvmTag {
  int v1_offset;
  int v2_offset;
  int size;
};
bool nvm_tag(int tag, NvmTag* out);

// Offset in the NVM record of the given version of a field at v1 offset off.
inline int nvm_offset(int version, int v1_offset) { return v1_offset + (version == 2 && v1_offset >= 4 ? 1 : 0); }

}  // namespace qvemu
