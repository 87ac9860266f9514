// Building the caller's record from the readings of every field: one pass
// sizes the arrays, a second fills them in entry order.
#pragma once
#include <cstdint>

#include "recognition/MRDFields.h"
#include "recognition/MRDResult.h"

// A name part keeps at most this many readings: candidate products grow past any memory.
#define MRD_NAME_READINGS_MAX 4096

enum MRDReadingKind {
  MRD_READ_SLOTS,         // one reading: the slots' own characters
  MRD_READ_COMBINATIONS,  // one reading per combination row
  MRD_READ_CANDIDATES,    // every combination of the slots' candidates (a name part)
  MRD_READ_TEXT,          // count texts of length characters, back to back
};

// The readings of one field, in the record's entry order. Slot 0 marks a name part.
struct MRDReadingSource {
  int32_t slot;              // result slot the readings fill
  int32_t type;              // field type reported with them
  int32_t length;            // characters a reading
  MRDReadingKind kind;       // where the readings come from
  int64_t count;             // readings
  const MRDCharSlot *slots;  // per-position candidates (slots, candidates)
  const MRDCandidate *rows;  // combination rows (combinations)
  const char *text;          // count readings of length characters (text)
};

// Field with a check or a search: confirmed, single, its combinations, or nothing.
MRDReadingSource MRDFieldSource(int32_t slot, int32_t type, const MRDCharSlot *slots, int32_t length,
                                const MRDAlternatives &alt);
// Sex: one reading when valid.
MRDReadingSource MRDSexSource(int32_t slot, int32_t type, const MRDCharSlot *sex, bool valid);
// Name part: the product of its candidate counts, at most MRD_NAME_READINGS_MAX (logged).
MRDReadingSource MRDNamePartSource(int32_t type, const MRDCharSlot *slots, int32_t length);
// Writes reading n of a source (length characters, no terminator).
void MRDWriteReading(const MRDReadingSource &src, int64_t n, char *out);

// Entry total and character total (lengths plus one 0 byte per entry); ERR_LOWMEMORY when they do not fit 32 bits.
int MRDCountReadings(const MRDReadingSource *sources, int32_t n, int32_t *entries, int32_t *characters);
// Fills the record's arrays and slots; 0, or ERR_LOWMEMORY with no arrays and cleared slots.
int MRDBuildResult(MRDResult *result, int32_t formCode, const MRDReadingSource *sources, int32_t n);
