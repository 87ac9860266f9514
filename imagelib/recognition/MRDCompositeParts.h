// The fields and single positions of the data line that the composite check
// covers, as the searches and the rebuilt lines take them.
#pragma once
#include "recognition/MRDWork.h"

struct MRDCompositeParts {
  MRDCompositeField fields[MRD_COMPOSITE_FIELDS_MAX];
  int32_t fieldCount;
  MRDCompositeFixed fixed[6];
  int32_t fixedCount;
};

// Passport line 2: document number, nationality, birth, expiry, personal number.
inline MRDCompositeParts MRDPassportCompositeParts(const MRDPassportFields &f) {
  return MRDCompositeParts{{{f.docNumber.chars, 9, 0, MRD_ALPHA_ALNUM, &f.docNumber.alt},
                            {f.nationality.chars, 3, 10, MRD_ALPHA_LETTER, &f.nationality.alt},
                            {f.birth.chars, 6, 13, MRD_ALPHA_DIGIT, &f.birth.alt},
                            {f.expiry.chars, 6, 21, MRD_ALPHA_DIGIT, &f.expiry.alt},
                            {f.personal.chars, 14, 28, MRD_ALPHA_ALNUM, &f.personal.alt}},
                           5,
                           {{&f.docNumber.check, 9, MRD_ALPHA_DIGIT},
                            {&f.birth.check, 19, MRD_ALPHA_DIGIT},
                            {&f.sex.slot, 20, MRD_ALPHA_LETTER},
                            {&f.expiry.check, 27, MRD_ALPHA_DIGIT},
                            {&f.personal.check, 42, MRD_ALPHA_DIGIT},
                            {&f.composite, 43, MRD_ALPHA_DIGIT}},
                           6};
}

// Identity-card line 2: birth, expiry, nationality, optional data 2.
inline MRDCompositeParts MRDIdCardCompositeParts(const MRDIdCardFields &f) {
  return MRDCompositeParts{{{f.birth.chars, 6, 0, MRD_ALPHA_DIGIT, &f.birth.alt},
                            {f.expiry.chars, 6, 8, MRD_ALPHA_DIGIT, &f.expiry.alt},
                            {f.nationality.chars, 3, 15, MRD_ALPHA_LETTER, &f.nationality.alt},
                            {f.optional2.chars, 11, 18, MRD_ALPHA_ALNUM, &f.optional2.alt}},
                           4,
                           {{&f.birth.check, 6, MRD_ALPHA_DIGIT},
                            {&f.sex.slot, 7, MRD_ALPHA_LETTER},
                            {&f.expiry.check, 14, MRD_ALPHA_DIGIT},
                            {&f.composite, 29, MRD_ALPHA_DIGIT}},
                           4};
}
