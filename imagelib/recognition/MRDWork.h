// Records of the zone reader shared by its stages: character boxes, zone lines
// and the working record of one detection.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"
#include "recognition/MRDDecode.h"

#define MRD_ERR_NOT_FOUND ERR_NOTSUPPORT
#define MRD_LINE_CHARS 44

struct MRDCharBox {
  int32_t left, right, top, bottom;  // inclusive, strip coordinates
  double centreX, centreY;
  int32_t width, height;
  uint8_t narrow;  // kind byte of the two-line segmentation; 1 also marks a narrow box
  int32_t firstPartner, lastPartner;
  double regular;
  int32_t topOffset, bottomOffset;
};

struct MRDLine {
  MRDCharBox *boxes;  // one per strip column
  int32_t boxCount;   // cells of the matched template
  int32_t first, last;  // -1 while the line is not found
  char text[MRD_LINE_CHARS];
  MRDCharBox *ordered[MRD_LINE_CHARS];
};

// Fields of the form blocks: the read positions, the check digit's position
// where the field has one, and what the checks found.
template <int N>
struct MRDField {
  MRDCharSlot chars[N];
  MRDAlternatives alt;  // alt.confirmed: check passed, or every position unanimous
};
template <int N>
struct MRDCheckedField {
  MRDCharSlot chars[N];
  MRDCharSlot check;
  MRDAlternatives alt;
};
struct MRDSexField {
  MRDCharSlot slot;
  uint8_t valid;
};
template <int N>
struct MRDNameField {
  MRDCharSlot chars[N];
  int32_t length;  // positions in use
  int32_t partCount;
  MRDNamePart parts[N];
  uint8_t valid;
};

struct MRDPassportFields {
  MRDCharSlot code[2];
  MRDField<3> state;
  MRDNameField<39> name;
  MRDCheckedField<9> docNumber;
  MRDField<3> nationality;
  MRDCheckedField<6> birth;
  MRDSexField sex;
  MRDCheckedField<6> expiry;
  MRDCheckedField<14> personal;
  MRDCharSlot composite;
  uint8_t compositePassed;
  uint8_t allValid;
  int32_t matchCount;
  // document number, nationality, birth, expiry, personal number
  int32_t matches[MRD_COMPOSITE_MATCHES_MAX][MRD_COMPOSITE_FIELDS_MAX];
};

struct MRDVisaFields {
  int32_t lineLength;  // 44 or 36
  MRDCharSlot code[2];
  MRDField<3> state;
  MRDNameField<39> name;  // name.length 39 or 31
  MRDCheckedField<9> docNumber;
  MRDField<3> nationality;
  MRDCheckedField<6> birth;
  MRDSexField sex;
  MRDCheckedField<6> expiry;
  MRDField<16> optional;
  int32_t optionalLength;  // 16 or 8
  uint8_t allValid;
};

struct MRDIdCardFields {
  MRDCharSlot code[2];
  MRDField<3> state;
  MRDCheckedField<9> docNumber;
  MRDField<15> optional1;
  MRDCheckedField<6> birth;
  MRDSexField sex;
  MRDCheckedField<6> expiry;
  MRDField<3> nationality;
  MRDField<11> optional2;
  MRDCharSlot composite;
  uint8_t compositePassed;
  int32_t matchCount;
  // birth, expiry, nationality, optional data 2 (the fifth unused)
  int32_t matches[MRD_COMPOSITE_MATCHES_MAX][MRD_COMPOSITE_FIELDS_MAX];
  MRDNameField<30> name;
  uint8_t allValid;
};

struct MRDWork {
  MRDLine lines[3];
  int32_t formCode;
  int32_t charTotal, entryTotal;  // of the result, set by MRDCountResult
  MRDPassportFields passport;
  MRDVisaFields visa;
  MRDIdCardFields idCard;
};

// Box fields that follow from the four edges.
inline void MRDSetBoxGeometry(MRDCharBox *b) {
  b->width = b->right - b->left + 1;
  b->height = b->bottom - b->top + 1;
  b->centreX = (b->left + b->right) * 0.5;
  b->centreY = (b->top + b->bottom) * 0.5;
}
