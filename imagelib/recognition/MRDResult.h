// The caller's record of a zone reading: byte-packed, the same on 32 and 64 bits
// apart from the pointer widths.
#pragma once
#include <cstddef>
#include <cstdint>

#define MRD_FORM_PASSPORT 6001
#define MRD_FORM_VISA_LONG 6002
#define MRD_FORM_VISA_SHORT 6003
#define MRD_FORM_IDCARD 6004
#define MRD_RESULT_SLOTS 11

#pragma pack(push, 1)
struct MRDResultEntry {
  int32_t type;    // field type code
  int32_t length;  // without the 0 byte
  char *text;      // into the record's character buffer
};

struct MRDResultNamePart {
  int32_t count;          // readings of the part
  MRDResultEntry *first;  // its first reading
};

struct MRDResultSlot {
  int32_t count;  // entries the pointer leads to
  void *pointer;  // slot 0: MRDResultNamePart array; slots 1-10: first MRDResultEntry
};

struct MRDResult {
  uint8_t checkRequest;  // the caller's; never written by the library
  uint64_t reserved0;                     // unused, zero
  uint32_t reserved1;                     // unused, zero
  int32_t formCode;                       // MRD_FORM_*
  MRDResultSlot slots[MRD_RESULT_SLOTS];  // one per field: 0 name parts, 1-10 the other fields
  MRDResultEntry *entries;                // every reading, owned
  MRDResultNamePart *nameParts;           // the name's parts, owned
  uint8_t *characters;                    // text of every reading, 0-terminated each, owned
};
#pragma pack(pop)

static_assert(sizeof(MRDResultEntry) == 8 + sizeof(void *), "entry layout");
static_assert(sizeof(MRDResultNamePart) == 4 + sizeof(void *), "name-part layout");
static_assert(sizeof(MRDResultSlot) == 4 + sizeof(void *), "slot layout");
static_assert(offsetof(MRDResult, formCode) == 13, "result head");
static_assert(offsetof(MRDResult, slots) == 17, "result slots");
static_assert(sizeof(MRDResult) == (sizeof(void *) == 8 ? 173 : 117), "result layout");

// Clears everything after the check-request byte without releasing; 0.
int MRDDataInitialize(MRDResult *result);
// Releases the arrays and clears form and slots; safe on a cleared record and twice.
int MRDDataTerminal(MRDResult *result);
int MRDFreeMemory(MRDResult *result);
int MRDCheckResult(MRDResult *result);
