/*
 * Describes each field's possible readings as a source and writes all of them into a result
 * record. The source functions only work out how many readings there are and where their
 * characters lie; they copy nothing, so the slots and rows must outlive the build. MRDBuildResult
 * totals the sources, allocates the arrays once, then has MRDWriteReading produce the text.
 * Counting and writing must agree on count and length, since the arrays have no slack.
 */
#include "recognition/MRDResultBuild.h"

#include <climits>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

// A confirmed field has one reading, taken straight from its slots. Otherwise the readings are the
// rows of alternatives, or just the first row when alt.single is set. With neither, count stays 0
// and the field ends up empty.
MRDReadingSource MRDFieldSource(int32_t slot, int32_t type, const MRDCharSlot *slots, int32_t length,
                                const MRDAlternatives &alt) {
  MRDReadingSource s{.slot = slot,
                     .type = type,
                     .length = length,
                     .kind = MRD_READ_SLOTS,
                     .count = 0,
                     .slots = slots,
                     .rows = alt.combinations,
                     .text = nullptr};
  if (alt.confirmed) {
    s.count = 1;
  } else if (alt.combinations && alt.count >= 1) {
    s.kind = MRD_READ_COMBINATIONS;
    s.count = alt.single ? 1 : alt.count;
  }
  return s;
}

MRDReadingSource MRDSexSource(int32_t slot, int32_t type, const MRDCharSlot *sex, bool valid) {
  return MRDReadingSource{.slot = slot,
                          .type = type,
                          .length = 1,
                          .kind = MRD_READ_SLOTS,
                          .count = valid ? 1 : 0,
                          .slots = sex,
                          .rows = nullptr,
                          .text = nullptr};
}

// The count is the product of the candidates per position: 2, 3 and 1 candidates give 6 readings.
// A position without candidates makes it 0, while a length of 0 leaves one empty reading.
MRDReadingSource MRDNamePartSource(int32_t type, const MRDCharSlot *slots, int32_t length) {
  MRDReadingSource s{.slot = 0,
                     .type = type,
                     .length = length,
                     .kind = MRD_READ_CANDIDATES,
                     .count = 1,
                     .slots = slots,
                     .rows = nullptr,
                     .text = nullptr};
  bool capped = false;
  for (int32_t p = 0; p < length && s.count > 0; ++p) {
    s.count *= MRDSlotCandidateCount(slots[p]);
    // Capping after every factor keeps the product small, however long the part is.
    if (s.count > MRD_NAME_READINGS_MAX) {
      s.count = MRD_NAME_READINGS_MAX;
      capped = true;
    }
  }
  if (capped)
    MDBG(0x80000001, "", "", "[%s:%d] MRD name part of %d characters keeps its first %d readings.\n",
         PM_SOURCE_FILE, __LINE__, length, MRD_NAME_READINGS_MAX);
  return s;
}

// Writes reading n, which must lie in 0 to count - 1, as exactly src.length characters; the caller
// adds the terminating 0.
void MRDWriteReading(const MRDReadingSource &src, int64_t n, char *out) {
  switch (src.kind) {
    case MRD_READ_SLOTS:
      for (int32_t p = 0; p < src.length; ++p) out[p] = static_cast<char>(src.slots[p].ch);
      break;
    case MRD_READ_COMBINATIONS:
      // Rows lie back to back, so row n starts at n * length.
      for (int32_t p = 0; p < src.length; ++p) out[p] = static_cast<char>(src.rows[n * src.length + p].ch);
      break;
    case MRD_READ_CANDIDATES: {
      // Position 0 varies fastest; a capped part stops before the products overflow.
      int64_t stride = 1;
      // Treats n as a number with one digit per position. With 2 and 3 candidates, n = 3 picks 3 %
      // 2 = 1, then (3 / 2) % 3 = 1. Once stride exceeds n, the remaining positions take candidate
      // 0. k cannot be 0 here, because such a part has no readings.
      for (int32_t p = 0; p < src.length; ++p) {
        const int32_t k = MRDSlotCandidateCount(src.slots[p]);
        const int64_t pick = stride > n ? 0 : (n / stride) % k;
        out[p] = static_cast<char>(src.slots[p].candChars[pick]);
        if (stride <= n) stride *= k;
      }
      break;
    }
    case MRD_READ_TEXT:
      std::memcpy(out, src.text + n * src.length, static_cast<size_t>(src.length));
      break;
  }
}

int MRDCountReadings(const MRDReadingSource *sources, int32_t n, int32_t *entries, int32_t *characters) {
  int64_t e = 0, c = 0;
  for (int32_t i = 0; i < n; ++i) {
    e += sources[i].count;
    // The + 1 is each reading's terminating 0: 6 readings of 3 characters take 24 bytes.
    c += sources[i].count * (static_cast<int64_t>(sources[i].length) + 1);
  }
  // The record stores its counts as int32_t, so larger totals are refused as lack of memory.
  if (e > INT32_MAX || c > INT32_MAX) {
    *entries = *characters = 0;
    return ERR_LOWMEMORY;
  }
  *entries = static_cast<int32_t>(e);
  *characters = static_cast<int32_t>(c);
  return 0;
}

// The record must come in initialised: its old pointers are overwritten on success and freed on
// failure. The form code is set in both cases.
int MRDBuildResult(MRDResult *result, int32_t formCode, const MRDReadingSource *sources, int32_t n) {
  int32_t entryTotal = 0, charTotal = 0, partTotal = 0;
  int rc = MRDCountReadings(sources, n, &entryTotal, &charTotal);
  for (int32_t i = 0; i < n; ++i) partTotal += sources[i].slot == 0;
  result->formCode = formCode;
  if (rc == 0) {
    result->characters = static_cast<uint8_t *>(AllocateMemory64(nullptr, static_cast<uint64_t>(charTotal), PM_ALLOC_ZERO));
    result->entries = static_cast<MRDResultEntry *>(
        AllocateMemory64(nullptr, static_cast<uint64_t>(entryTotal) * sizeof(MRDResultEntry), PM_ALLOC_ZERO));
    if (partTotal > 0)
      result->nameParts = static_cast<MRDResultNamePart *>(
          AllocateMemory64(nullptr, static_cast<uint64_t>(partTotal) * sizeof(MRDResultNamePart), PM_ALLOC_ZERO));
    // A null pointer counts as failure only if something was to be stored; with no readings at
    // all, empty arrays are valid.
    if ((charTotal > 0 && !result->characters) || (entryTotal > 0 && !result->entries) ||
        (partTotal > 0 && !result->nameParts))
      rc = ERR_LOWMEMORY;
  }
  if (rc != 0) {
    if (result->characters) FreeMemory(result->characters);
    if (result->entries) FreeMemory(result->entries);
    if (result->nameParts) FreeMemory(result->nameParts);
    result->characters = nullptr;
    result->entries = nullptr;
    result->nameParts = nullptr;
    std::memset(result->slots, 0, sizeof result->slots);
    return ERR_LOWMEMORY;
  }
  char *text = reinterpret_cast<char *>(result->characters);
  MRDResultEntry *entry = result->entries;
  int32_t part = 0;
  for (int32_t i = 0; i < n; ++i) {
    const MRDReadingSource &src = sources[i];
    // Readings of one source are contiguous in entries, so a first pointer and a count describe
    // them. A source without readings gets null and 0.
    MRDResultEntry *first = src.count > 0 ? entry : nullptr;
    for (int64_t r = 0; r < src.count; ++r) {
      *entry++ = MRDResultEntry{src.type, src.length, text};
      MRDWriteReading(src, r, text);
      text[src.length] = 0;
      text += src.length + 1;
    }
    if (src.slot == 0) {
      // Name parts keep the order of the sources, and a part without readings still takes its
      // place.
      result->nameParts[part++] = MRDResultNamePart{static_cast<int32_t>(src.count), first};
    } else if (src.slot > 0 && src.slot < MRD_RESULT_SLOTS) {
      // For a slot number outside the table the readings are stored, but no slot leads to them.
      result->slots[src.slot] = MRDResultSlot{static_cast<int32_t>(src.count), first};
    }
  }
  // Slot 0 counts parts, not readings, and leads to nameParts, which in turn lead to the entries.
  if (partTotal > 0) result->slots[0] = MRDResultSlot{partTotal, result->nameParts};
  return 0;
}
