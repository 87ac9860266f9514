// The fields and single positions of the data line that the composite check
// covers, as the searches and the rebuilt lines take them.
#pragma once
#include "recognition/MRDWork.h"

// Describes a data line as runs of slots to search plus single positions, each with its place in
// the line and its alphabet. One builder per document layout fills it from the parsed fields, and
// together the entries cover each position of the line exactly once. The alt and slot entries
// point into the fields structure passed in, so that structure must outlive the result and must
// not be a temporary.
struct MRDCompositeParts {
  // Only the first fieldCount entries are filled; the passport layout needs room for five.
  MRDCompositeField fields[MRD_COMPOSITE_FIELDS_MAX];  // fields searched
  int32_t fieldCount;                                  // entries of fields
  // Sized for the passport's six; the identity card fills four and leaves the rest zeroed, so
  // loops must stop at fixedCount.
  MRDCompositeFixed fixed[6];                          // single positions read from their slots
  int32_t fixedCount;                                  // entries of fixed
};

// Passport line 2: document number, nationality, birth, expiry, personal number.
inline MRDCompositeParts MRDPassportCompositeParts(const MRDPassportFields &f) {
  // The runs take 9 + 3 + 6 + 6 + 14 = 38 positions and the single slots 9, 19, 20, 27, 42 and 43,
  // which makes 44. Changing a length or linePos means moving its neighbours too, or positions
  // overlap or stay empty.
  return MRDCompositeParts{
      .fields =
          {{.slots = f.docNumber.chars,
            .length = 9,
            .linePos = 0,
            .alphabet = MRD_ALPHA_ALNUM,
            .alt = &f.docNumber.alt},
           {.slots = f.nationality.chars,
            .length = 3,
            .linePos = 10,
            .alphabet = MRD_ALPHA_LETTER,
            .alt = &f.nationality.alt},
           {.slots = f.birth.chars, .length = 6, .linePos = 13, .alphabet = MRD_ALPHA_DIGIT, .alt = &f.birth.alt},
           {.slots = f.expiry.chars, .length = 6, .linePos = 21, .alphabet = MRD_ALPHA_DIGIT, .alt = &f.expiry.alt},
           {.slots = f.personal.chars,
            .length = 14,
            .linePos = 28,
            .alphabet = MRD_ALPHA_ALNUM,
            .alt = &f.personal.alt}},
      .fieldCount = 5,
      .fixed = {{.slot = &f.docNumber.check, .linePos = 9, .alphabet = MRD_ALPHA_DIGIT},
                {.slot = &f.birth.check, .linePos = 19, .alphabet = MRD_ALPHA_DIGIT},
                {.slot = &f.sex.slot, .linePos = 20, .alphabet = MRD_ALPHA_LETTER},
                {.slot = &f.expiry.check, .linePos = 27, .alphabet = MRD_ALPHA_DIGIT},
                {.slot = &f.personal.check, .linePos = 42, .alphabet = MRD_ALPHA_DIGIT},
                {.slot = &f.composite, .linePos = 43, .alphabet = MRD_ALPHA_DIGIT}},
      .fixedCount = 6};
}

// Identity-card line 2: birth, expiry, nationality, optional data 2.
inline MRDCompositeParts MRDIdCardCompositeParts(const MRDIdCardFields &f) {
  // Here 6 + 6 + 3 + 11 = 26 positions lie in runs, and 6, 7, 14 and 29 are single, 30 in all.
  // Positions count from 0, so the optional data fills 18 to 28 and the composite digit follows at
  // 29.
  return MRDCompositeParts{
      .fields =
          {{.slots = f.birth.chars, .length = 6, .linePos = 0, .alphabet = MRD_ALPHA_DIGIT, .alt = &f.birth.alt},
           {.slots = f.expiry.chars, .length = 6, .linePos = 8, .alphabet = MRD_ALPHA_DIGIT, .alt = &f.expiry.alt},
           {.slots = f.nationality.chars,
            .length = 3,
            .linePos = 15,
            .alphabet = MRD_ALPHA_LETTER,
            .alt = &f.nationality.alt},
           {.slots = f.optional2.chars,
            .length = 11,
            .linePos = 18,
            .alphabet = MRD_ALPHA_ALNUM,
            .alt = &f.optional2.alt}},
      .fieldCount = 4,
      .fixed = {{.slot = &f.birth.check, .linePos = 6, .alphabet = MRD_ALPHA_DIGIT},
                {.slot = &f.sex.slot, .linePos = 7, .alphabet = MRD_ALPHA_LETTER},
                {.slot = &f.expiry.check, .linePos = 14, .alphabet = MRD_ALPHA_DIGIT},
                {.slot = &f.composite, .linePos = 29, .alphabet = MRD_ALPHA_DIGIT}},
      .fixedCount = 4};
}
