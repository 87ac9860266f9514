// The field checks of each form: the first pass over the decoder's best
// readings, the second pass over the candidates, and the composite searches.
#include <initializer_list>

#include "core/PMDebug.h"
#include "core/Pixmend.h"
#include "recognition/MRDCompositeParts.h"
#include "recognition/MRDForms.h"
#include "recognition/MRDLog.h"

namespace {

// Tests each part without stopping at the first failure, so each part gets its own flag while one
// bad part clears valid for the whole name. A name with partCount 0 stays valid.
template <int N>
void checkName(MRDNameField<N> &name) {
  name.valid = 1;
  for (int32_t i = 0; i < name.partCount; ++i) {
    MRDNamePart &part = name.parts[i];
    part.flag = MRDAllUnique(part.first, part.length) ? 1 : 0;
    if (!part.flag) name.valid = 0;
  }
}

// The field's length comes from its type through N, so the call cannot disagree with the array.
// Only alt.confirmed is written; a date that fails here is left for the second pass to search.
template <int N>
void checkDate(MRDCheckedField<N> &f) {
  f.alt.confirmed = MRDConfirmChecked(f.chars, N, f.check, MRD_ALPHA_DIGIT);
}

// The composite digit over the fields' own readings (every field confirmed).
bool compositeOfReadings(const MRDCompositeParts &parts, const MRDCharSlot &composite, const int32_t *weights,
                         int32_t lineLength) {
  // Without a composite reading there is nothing to compare, so the result is false rather than a
  // match by default.
  if (!MRDSlotRead(composite)) return false;
  static const MRDAlternatives kOwn{1, nullptr, 0, 0};
  MRDCompositeParts own = parts;
  // Works on a local copy in which each field points to one shared constant without a candidate
  // list, so the search sees just the readings and the form's own findings stay untouched. This
  // presumes the fields were confirmed, which the callers test first.
  for (int32_t i = 0; i < own.fieldCount; ++i) own.fields[i].alt = &kOwn;
  // The matches are thrown away; only whether the search counted at least one decides the result.
  int32_t matches[MRD_COMPOSITE_MATCHES_MAX][MRD_COMPOSITE_FIELDS_MAX], count = 0;
  MRDCompositeSearch(own.fields, own.fieldCount, own.fixed, own.fixedCount, composite, weights, lineLength, matches,
                     &count);
  return count > 0;
}

// The question asked on both sides of the second pass: beforehand it spares a field the search,
// afterwards it decides whether the field counts towards allValid.
bool settled(const MRDAlternatives &a) { return a.confirmed || a.single; }

// One row of a form's search table. The pointers refer to slots and alternatives inside the
// MRDWork record and own nothing, so a const row still lets the search write its findings into the
// form.
struct Search {
  MRDFieldKind kind;         // which search the field takes
  MRDCharSlot *chars;        // the field's positions
  int32_t length;            // positions
  const MRDCharSlot *check;  // null: no check digit
  MRDAlternatives *alt;      // where the search's findings go
  bool searchUnreadCheck;    // flag: search even when the check digit was not read
};

// The second pass over a form's fields; 0 or ERR_LOWMEMORY after releasing every list.
int searchFields(MRDWork *work, int32_t form, const Search *fields, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const Search &s = fields[i];
    if (settled(*s.alt)) continue;
    // A field whose check digit was not read is passed over unless its row asks otherwise. It then
    // stays unsettled, and the form cannot come out with allValid set.
    if (s.check && !s.searchUnreadCheck && !MRDSlotRead(*s.check)) continue;
    if (MRDSearchField(s.kind, s.chars, s.length, s.check, s.alt) != 0) {
      MRD_LOG("Error! Allocate memory fail.\n");
      // Fields earlier in the table may already hold lists, so the whole form is released and the
      // caller has no partial result to free.
      MRDReleaseFormLists(work, form);
      return ERR_LOWMEMORY;
    }
  }
  return 0;
}

}  // namespace

// First pass for the passport: confirms each field from its readings alone and builds no candidate
// lists. Its confirmed and valid flags are the input of MRDPRSF, so it has to run first.
int MRDPRF(MRDWork *work) {
  MRDPassportFields &f = work->passport;
  f.state.alt.confirmed = MRDConfirmCountry(f.state.chars);
  f.nationality.alt.confirmed = MRDConfirmCountry(f.nationality.chars);
  checkName(f.name);
  f.docNumber.alt.confirmed = MRDConfirmChecked(f.docNumber.chars, 9, f.docNumber.check, MRD_ALPHA_ALNUM);
  checkDate(f.birth);
  checkDate(f.expiry);
  f.personal.alt.confirmed = MRDConfirmPersonalNumber(f.personal.chars, f.personal.check);
  f.sex.valid = MRDSexValid(f.sex.slot);
  // Cleared first, so the result stays 0 when an unconfirmed field keeps the composite check from
  // running.
  f.compositePassed = 0;
  if (f.docNumber.alt.confirmed && f.birth.alt.confirmed && f.expiry.alt.confirmed && f.personal.alt.confirmed)
    f.compositePassed = compositeOfReadings(MRDPassportCompositeParts(f), f.composite, MRDPassportCompositeWeights, 43);
  // Document number, birth, expiry and personal number are not named here because compositePassed
  // can be set only after all four were confirmed.
  f.allValid = f.compositePassed && f.state.alt.confirmed && f.name.valid && f.nationality.alt.confirmed && f.sex.valid;
  MRD_LOG("MRD PRF action success.\n");
  return 0;
}

// First pass for both visa lengths. There is no composite step, and allValid is not written here;
// MRDVRSF sets it.
int MRDVRF(MRDWork *work) {
  MRDVisaFields &f = work->visa;
  f.state.alt.confirmed = MRDConfirmCountry(f.state.chars);
  f.nationality.alt.confirmed = MRDConfirmCountry(f.nationality.chars);
  checkName(f.name);
  f.docNumber.alt.confirmed = MRDConfirmChecked(f.docNumber.chars, 9, f.docNumber.check, MRD_ALPHA_ALNUM);
  checkDate(f.birth);
  checkDate(f.expiry);
  f.sex.valid = MRDSexValid(f.sex.slot);
  // The optional data has no check digit, so it is confirmed by MRDAllUnique over optionalLength
  // positions, a length held in the record rather than fixed in the code.
  f.optional.alt.confirmed = MRDAllUnique(f.optional.chars, f.optionalLength);
  MRD_LOG("MRD VRF action success.\n");
  return 0;
}

// First pass for the card. The two optional fields have no check digit of their own and are
// confirmed by MRDAllUnique over 15 and 11 positions.
int MRDIDCRF(MRDWork *work) {
  MRDIdCardFields &f = work->idCard;
  f.state.alt.confirmed = MRDConfirmCountry(f.state.chars);
  f.docNumber.alt.confirmed = MRDConfirmChecked(f.docNumber.chars, 9, f.docNumber.check, MRD_ALPHA_ALNUM);
  f.optional1.alt.confirmed = MRDAllUnique(f.optional1.chars, 15);
  checkDate(f.birth);
  f.sex.valid = MRDSexValid(f.sex.slot);
  checkDate(f.expiry);
  f.nationality.alt.confirmed = MRDConfirmCountry(f.nationality.chars);
  f.optional2.alt.confirmed = MRDAllUnique(f.optional2.chars, 11);
  checkName(f.name);
  f.compositePassed = 0;
  // Only these three fields have to be confirmed before the composite is tried. An unconfirmed
  // document number does not stop it.
  if (f.birth.alt.confirmed && f.expiry.alt.confirmed && f.optional2.alt.confirmed)
    f.compositePassed = compositeOfReadings(MRDIdCardCompositeParts(f), f.composite, MRDIdCardCompositeWeights, 29);
  // The document number is listed separately because the composite condition above does not cover
  // it, while birth, expiry and optional2 are already implied by compositePassed.
  f.allValid = f.state.alt.confirmed && f.docNumber.alt.confirmed && f.compositePassed &&
               f.nationality.alt.confirmed && f.sex.valid && f.name.valid;
  MRD_LOG("MRD IDCRSF action success.\n");
  return 0;
}

// Searches with the fields' real alternatives, unlike the first pass, and keeps the matches and
// their count in the form. It must follow the field searches that fill those alternatives. The
// weights and the length 43 have to stay the same as in MRDPRF, or the two passes would test
// different sums.
int MRDPassportComposite(MRDWork *work) {
  MRDPassportFields &f = work->passport;
  const MRDCompositeParts parts = MRDPassportCompositeParts(f);
  return MRDCompositeSearch(parts.fields, parts.fieldCount, parts.fixed, parts.fixedCount, f.composite,
                            MRDPassportCompositeWeights, 43, f.matches, &f.matchCount);
}

// The card's counterpart, with the same dependence on finished field searches; its weights and
// length 29 must agree with those in MRDIDCRF.
int MRDIdCardComposite(MRDWork *work) {
  MRDIdCardFields &f = work->idCard;
  const MRDCompositeParts parts = MRDIdCardCompositeParts(f);
  return MRDCompositeSearch(parts.fields, parts.fieldCount, parts.fixed, parts.fixedCount, f.composite,
                            MRDIdCardCompositeWeights, 29, f.matches, &f.matchCount);
}

// Second pass for the passport: searches candidates for fields that MRDPRF left unconfirmed, then
// tries the composite over them. Name and sex have no row in the table, so their first-pass
// verdicts stand.
int MRDPRSF(MRDWork *work) {
  MRDPassportFields &f = work->passport;
  const Search fields[] = {
      {.kind = MRD_FIELD_COUNTRY,
       .chars = f.state.chars,
       .length = 3,
       .check = nullptr,
       .alt = &f.state.alt,
       .searchUnreadCheck = false},
      {.kind = MRD_FIELD_DOCNUMBER,
       .chars = f.docNumber.chars,
       .length = 9,
       .check = &f.docNumber.check,
       .alt = &f.docNumber.alt,
       .searchUnreadCheck = false},
      {.kind = MRD_FIELD_COUNTRY,
       .chars = f.nationality.chars,
       .length = 3,
       .check = nullptr,
       .alt = &f.nationality.alt,
       .searchUnreadCheck = false},
      {.kind = MRD_FIELD_DATE,
       .chars = f.birth.chars,
       .length = 6,
       .check = &f.birth.check,
       .alt = &f.birth.alt,
       .searchUnreadCheck = false},
      {.kind = MRD_FIELD_DATE,
       .chars = f.expiry.chars,
       .length = 6,
       .check = &f.expiry.check,
       .alt = &f.expiry.alt,
       .searchUnreadCheck = false},
      {.kind = MRD_FIELD_PERSONAL,
       .chars = f.personal.chars,
       .length = 14,
       .check = &f.personal.check,
       .alt = &f.personal.alt,
       .searchUnreadCheck = false},
  };
  // On failure the function returns before allValid is written, so that flag still holds the
  // first-pass value and the caller has to go by the return code.
  if (searchFields(work, MRD_FORM_PASSPORT, fields, sizeof fields / sizeof fields[0]) != 0) {
    MRD_LOG("MRD PRSF action fail.\n");
    return ERR_LOWMEMORY;
  }
  // Runs even when each field was already confirmed and no search took place, because the verdict
  // below reads matchCount. The return value is not used.
  MRDPassportComposite(work);
  bool all = f.name.valid && f.sex.valid && f.matchCount >= 1;
  // A field counts if it was confirmed or marked single, so one left with several candidates
  // blocks allValid even when the composite matched.
  for (const Search &s : fields) all = all && settled(*s.alt);
  f.allValid = all;
  MRD_LOG("MRD PRSF action success.\n");
  return 0;
}

int MRDVRSF(MRDWork *work) {
  MRDVisaFields &f = work->visa;
  // Saved before the searches, because the optional field has a row in the table and its
  // alternatives may change there. The verdict uses the first-pass answer.
  const bool optionalValid = f.optional.alt.confirmed;
  const Search fields[] = {
      {.kind = MRD_FIELD_COUNTRY,
       .chars = f.state.chars,
       .length = 3,
       .check = nullptr,
       .alt = &f.state.alt,
       .searchUnreadCheck = false},
      {.kind = MRD_FIELD_DOCNUMBER,
       .chars = f.docNumber.chars,
       .length = 9,
       .check = &f.docNumber.check,
       .alt = &f.docNumber.alt,
       .searchUnreadCheck = false},
      {.kind = MRD_FIELD_COUNTRY,
       .chars = f.nationality.chars,
       .length = 3,
       .check = nullptr,
       .alt = &f.nationality.alt,
       .searchUnreadCheck = false},
      {.kind = MRD_FIELD_DATE,
       .chars = f.birth.chars,
       .length = 6,
       .check = &f.birth.check,
       .alt = &f.birth.alt,
       .searchUnreadCheck = false},
      {.kind = MRD_FIELD_DATE,
       .chars = f.expiry.chars,
       .length = 6,
       .check = &f.expiry.check,
       .alt = &f.expiry.alt,
       .searchUnreadCheck = false},
      {.kind = MRD_FIELD_OPTIONAL,
       .chars = f.optional.chars,
       .length = f.optionalLength,
       .check = nullptr,
       .alt = &f.optional.alt,
       .searchUnreadCheck = false},
  };
  // The long form's constant serves short visas too, since MRDReleaseFormLists treats both the
  // same way.
  if (searchFields(work, MRD_FORM_VISA_LONG, fields, sizeof fields / sizeof fields[0]) != 0) {
    MRD_LOG("MRD VRSF action fail.\n");
    return ERR_LOWMEMORY;
  }
  bool all = f.name.valid && f.sex.valid && optionalValid;
  // Covers rows 0 to 4 only. Row 5 is the optional field, already judged through optionalValid, so
  // it has to remain last in the table; a row added before it needs a higher bound here.
  for (int32_t i = 0; i < 5; ++i) all = all && settled(*fields[i].alt);
  f.allValid = all;
  MRD_LOG("MRD VRSF action success.\n");
  return 0;
}

// Second pass for the card, run after MRDIDCRF. Its document number is the one row in these tables
// that is searched even with an unread check digit.
int MRDIDCRSF(MRDWork *work) {
  MRDIdCardFields &f = work->idCard;
  const Search fields[] = {
      {.kind = MRD_FIELD_COUNTRY,
       .chars = f.state.chars,
       .length = 3,
       .check = nullptr,
       .alt = &f.state.alt,
       .searchUnreadCheck = false},
      // Searched whatever its check digit reads: line 1 has no composite to fall back on.
      {.kind = MRD_FIELD_DOCNUMBER,
       .chars = f.docNumber.chars,
       .length = 9,
       .check = &f.docNumber.check,
       .alt = &f.docNumber.alt,
       .searchUnreadCheck = true},
      {.kind = MRD_FIELD_OPTIONAL,
       .chars = f.optional1.chars,
       .length = 15,
       .check = nullptr,
       .alt = &f.optional1.alt,
       .searchUnreadCheck = false},
      {.kind = MRD_FIELD_DATE,
       .chars = f.birth.chars,
       .length = 6,
       .check = &f.birth.check,
       .alt = &f.birth.alt,
       .searchUnreadCheck = false},
      {.kind = MRD_FIELD_DATE,
       .chars = f.expiry.chars,
       .length = 6,
       .check = &f.expiry.check,
       .alt = &f.expiry.alt,
       .searchUnreadCheck = false},
      {.kind = MRD_FIELD_COUNTRY,
       .chars = f.nationality.chars,
       .length = 3,
       .check = nullptr,
       .alt = &f.nationality.alt,
       .searchUnreadCheck = false},
      {.kind = MRD_FIELD_OPTIONAL,
       .chars = f.optional2.chars,
       .length = 11,
       .check = nullptr,
       .alt = &f.optional2.alt,
       .searchUnreadCheck = false},
  };
  if (searchFields(work, MRD_FORM_IDCARD, fields, sizeof fields / sizeof fields[0]) != 0) {
    MRD_LOG("MRD IDCRSF action fail.\n");
    return ERR_LOWMEMORY;
  }
  MRDIdCardComposite(work);
  bool all = f.name.valid && f.sex.valid && f.matchCount >= 1;
  // Goes over all seven rows, so both optional fields must be settled too; unlike on the visa, a
  // single candidate found by the search is enough for them.
  for (const Search &s : fields) all = all && settled(*s.alt);
  f.allValid = all;
  MRD_LOG("MRD IDCRSF action success.\n");
  return 0;
}

// Releases the alternatives of each field that has a row in the form's search table. A field added
// to a table has to be added here as well, or its list would outlive the form.
void MRDReleaseFormLists(MRDWork *work, int32_t form) {
  switch (form) {
    case MRD_FORM_PASSPORT: {
      MRDPassportFields &f = work->passport;
      for (MRDAlternatives *a :
           {&f.state.alt, &f.docNumber.alt, &f.nationality.alt, &f.birth.alt, &f.expiry.alt, &f.personal.alt})
        MRDReleaseAlternatives(a);
      break;
    }
    // Both visa lengths share one record, so one case serves them.
    case MRD_FORM_VISA_LONG:
    case MRD_FORM_VISA_SHORT: {
      MRDVisaFields &f = work->visa;
      for (MRDAlternatives *a :
           {&f.state.alt, &f.docNumber.alt, &f.nationality.alt, &f.birth.alt, &f.expiry.alt, &f.optional.alt})
        MRDReleaseAlternatives(a);
      break;
    }
    case MRD_FORM_IDCARD: {
      MRDIdCardFields &f = work->idCard;
      for (MRDAlternatives *a : {&f.state.alt, &f.docNumber.alt, &f.optional1.alt, &f.birth.alt, &f.expiry.alt,
                                 &f.nationality.alt, &f.optional2.alt})
        MRDReleaseAlternatives(a);
      break;
    }
    // A form value without a case holds no lists known here, and nothing is released.
    default:
      break;
  }
}
