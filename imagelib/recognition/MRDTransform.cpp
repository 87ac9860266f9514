// The readings of a checked work record, field by field in the entry order of
// its form, and the caller's record built from them.
#include <vector>

#include "core/Pixmend.h"
#include "recognition/MRDCompositeParts.h"
#include "recognition/MRDForms.h"
#include "recognition/MRDResultBuild.h"

namespace {

// Result slots shared by all forms: slot 8, for instance, takes type 108, 208 or 308. Slot 0 is
// missing because name parts fill it.
constexpr int32_t kSlotDoc = 1, kSlotBirth = 2, kSlotSex = 3, kSlotExpiry = 4, kSlotState = 5,
                  kSlotNation = 6, kSlotOptional1 = 7, kSlotPersonal = 8, kSlotCardDoc = 9, kSlotLines = 10;

// The readings of a work record; composite lines are rebuilt into lines.
struct Readings {
  // The sources point into the work record and into lines, so both must stay alive and unchanged
  // until the record is built.
  std::vector<MRDReadingSource> sources;  // one per field reading
  // Holds one set of lines only: filling it again could move the buffer and leave an earlier
  // source pointing at freed text.
  std::vector<char> lines;                // text of the rebuilt lines
};

// Each part becomes a source of its own, so its readings stay together and are not combined with
// those of other parts. A name without parts adds nothing.
template <int N>
void addName(Readings &r, int32_t type, const MRDNameField<N> &name) {
  for (int32_t i = 0; i < name.partCount; ++i)
    r.sources.push_back(MRDNamePartSource(type, name.parts[i].first, name.parts[i].length));
}

// Works for fields with and without a check digit, as both have chars and alt. The check digit
// itself is not part of the reading.
template <class F>
void addField(Readings &r, int32_t slot, int32_t type, const F &f, int32_t length) {
  r.sources.push_back(MRDFieldSource(slot, type, f.chars, length, f.alt));
}

// Rebuilds one composite line per row of matches and adds them all as a single text source;
// without matches that source has count 0.
void addLines(Readings &r, int32_t type, const MRDCompositeParts &parts, const int32_t (*matches)[MRD_COMPOSITE_FIELDS_MAX],
              int32_t count, int32_t length) {
  // A negative count would turn into a huge size in the assignment below, and one above the
  // maximum would read past the rows of matches.
  if (count < 0) count = 0;
  if (count > MRD_COMPOSITE_MATCHES_MAX) count = MRD_COMPOSITE_MATCHES_MAX;
  // Positions that MRDCompositeLine does not write stay '<'. Two matches of length 44 take 88
  // bytes, the second line starting at byte 44.
  r.lines.assign(static_cast<size_t>(count) * length, '<');
  for (int32_t m = 0; m < count; ++m)
    MRDCompositeLine(parts.fields, parts.fieldCount, parts.fixed, parts.fixedCount, matches[m],
                     r.lines.data() + static_cast<size_t>(m) * length);
  // The text pointer is taken after the buffer has its final size, since assign may move it.
  r.sources.push_back(MRDReadingSource{.slot = kSlotLines,
                                       .type = type,
                                       .length = length,
                                       .kind = MRD_READ_TEXT,
                                       .count = count,
                                       .slots = nullptr,
                                       .rows = nullptr,
                                       .text = r.lines.data()});
}

// The order of the calls is the order of the entries in the caller's record, so moving a line here
// changes what the caller sees. A form code not listed adds no sources.
void collect(const MRDWork &work, Readings &r) {
  switch (work.formCode) {
    case MRD_FORM_PASSPORT: {
      const MRDPassportFields &f = work.passport;
      addField(r, kSlotState, 101, f.state, 3);
      addName(r, 102, f.name);
      addField(r, kSlotDoc, 103, f.docNumber, 9);
      addField(r, kSlotNation, 104, f.nationality, 3);
      addField(r, kSlotBirth, 105, f.birth, 6);
      // Sex goes by its valid flag, as it has no alternatives to choose from.
      r.sources.push_back(MRDSexSource(kSlotSex, 106, &f.sex.slot, f.sex.valid));
      addField(r, kSlotExpiry, 107, f.expiry, 6);
      addField(r, kSlotPersonal, 108, f.personal, 14);
      addLines(r, 109, MRDPassportCompositeParts(f), f.matches, f.matchCount, 44);
      break;
    }
    case MRD_FORM_VISA_LONG:
    case MRD_FORM_VISA_SHORT: {
      const MRDVisaFields &f = work.visa;
      addField(r, kSlotState, 201, f.state, 3);
      addName(r, 202, f.name);
      addField(r, kSlotDoc, 203, f.docNumber, 9);
      addField(r, kSlotNation, 204, f.nationality, 3);
      addField(r, kSlotBirth, 205, f.birth, 6);
      r.sources.push_back(MRDSexSource(kSlotSex, 206, &f.sex.slot, f.sex.valid));
      addField(r, kSlotExpiry, 207, f.expiry, 6);
      // With any other length the optional data adds no source at all.
      if (f.optionalLength == 16 || f.optionalLength == 8) addField(r, kSlotPersonal, 208, f.optional, f.optionalLength);
      break;
    }
    case MRD_FORM_IDCARD: {
      const MRDIdCardFields &f = work.idCard;
      addField(r, kSlotState, 301, f.state, 3);
      addField(r, kSlotCardDoc, 302, f.docNumber, 9);
      addField(r, kSlotOptional1, 303, f.optional1, 15);
      addField(r, kSlotBirth, 304, f.birth, 6);
      r.sources.push_back(MRDSexSource(kSlotSex, 305, &f.sex.slot, f.sex.valid));
      addField(r, kSlotExpiry, 306, f.expiry, 6);
      addField(r, kSlotNation, 307, f.nationality, 3);
      addField(r, kSlotPersonal, 308, f.optional2, 11);
      addLines(r, 309, MRDIdCardCompositeParts(f), f.matches, f.matchCount, 30);
      // The name comes last on this form, after the composite lines, while the other forms have it
      // second.
      addName(r, 310, f.name);
      break;
    }
    default:
      break;
  }
}

}  // namespace

// Uses the same collection as MRDTransformData, so for an unchanged work record the totals match
// what is built later. When they cannot be counted, both become 0, so no half-set pair remains.
void MRDCountResult(MRDWork *work) {
  Readings r;
  collect(*work, r);
  if (MRDCountReadings(r.sources.data(), static_cast<int32_t>(r.sources.size()), &work->entryTotal,
                       &work->charTotal) != 0)
    work->entryTotal = work->charTotal = 0;
}

// The readings stay in scope until MRDBuildResult returns, which its sources depend on.
int MRDTransformData(MRDResult *result, const MRDWork &work) {
  try {
    Readings r;
    collect(work, r);
    return MRDBuildResult(result, work.formCode, r.sources.data(), static_cast<int32_t>(r.sources.size()));
  } catch (const std::bad_alloc &) {
    // Memory can run out while the sources are still being collected, before MRDBuildResult is
    // reached, so the form code is stored here for the caller.
    result->formCode = work.formCode;
    return ERR_LOWMEMORY;
  }
}
