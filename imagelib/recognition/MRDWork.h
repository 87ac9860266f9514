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
  double centreX, centreY;  // strip coordinates
  int32_t width, height;    // pixels
  uint8_t narrow;  // kind byte of the two-line segmentation; 1 also marks a narrow box
  int32_t firstPartner, lastPartner;  // first and last box of the other line across from it (-1: none)
  double regular;                     // 1 when its neighbours sit at the regular pitch, else 0
  int32_t topOffset, bottomOffset;    // blank rows above the ink (negated) and below it, pixels; moved centreY
};

struct MRDLine {
  MRDCharBox *boxes;  // one per strip column
  int32_t boxCount;   // cells of the matched template
  int32_t first, last;  // -1 while the line is not found
  char text[MRD_LINE_CHARS];            // characters read, no terminator
  MRDCharBox *ordered[MRD_LINE_CHARS];  // the line's boxes from first on (null past the end)
};

// Fields of the form blocks: the read positions, the check digit's position
// where the field has one, and what the checks found.
template <int N>
struct MRDField {
  MRDCharSlot chars[N];  // the positions
  MRDAlternatives alt;  // alt.confirmed: check passed, or every position unanimous
};
template <int N>
struct MRDCheckedField {
  MRDCharSlot chars[N];  // the positions
  MRDCharSlot check;     // the check digit
  MRDAlternatives alt;   // what the check found
};
struct MRDSexField {
  MRDCharSlot slot;  // the position
  uint8_t valid;     // flag: read without doubt as 'M', 'F' or '<'
};
template <int N>
struct MRDNameField {
  MRDCharSlot chars[N];   // the positions
  int32_t length;         // positions in use
  int32_t partCount;      // entries of parts
  MRDNamePart parts[N];   // the name's parts
  uint8_t valid;          // flag: every part read without doubt
};

struct MRDPassportFields {
  MRDCharSlot code[2];           // document code
  MRDField<3> state;             // issuing state
  MRDNameField<39> name;         // holder's name
  MRDCheckedField<9> docNumber;  // document number
  MRDField<3> nationality;       // nationality
  MRDCheckedField<6> birth;      // birth date, YYMMDD
  MRDSexField sex;               // sex
  MRDCheckedField<6> expiry;     // expiry date, YYMMDD
  MRDCheckedField<14> personal;  // personal number
  MRDCharSlot composite;         // composite check digit
  uint8_t compositePassed;       // flag: the composite check passed
  uint8_t allValid;              // flag: every field checked out
  int32_t matchCount;            // rows of matches in use
  // document number, nationality, birth, expiry, personal number
  int32_t matches[MRD_COMPOSITE_MATCHES_MAX][MRD_COMPOSITE_FIELDS_MAX];
};

struct MRDVisaFields {
  int32_t lineLength;  // 44 or 36
  MRDCharSlot code[2];           // document code
  MRDField<3> state;             // issuing state
  MRDNameField<39> name;  // name.length 39 or 31
  MRDCheckedField<9> docNumber;  // document number
  MRDField<3> nationality;       // nationality
  MRDCheckedField<6> birth;      // birth date, YYMMDD
  MRDSexField sex;               // sex
  MRDCheckedField<6> expiry;     // expiry date, YYMMDD
  MRDField<16> optional;         // optional data
  int32_t optionalLength;  // 16 or 8
  uint8_t allValid;              // flag: every field checked out
};

struct MRDIdCardFields {
  MRDCharSlot code[2];           // document code
  MRDField<3> state;             // issuing state
  MRDCheckedField<9> docNumber;  // document number
  MRDField<15> optional1;        // optional data of the first line
  MRDCheckedField<6> birth;      // birth date, YYMMDD
  MRDSexField sex;               // sex
  MRDCheckedField<6> expiry;     // expiry date, YYMMDD
  MRDField<3> nationality;       // nationality
  MRDField<11> optional2;        // optional data of the second line
  MRDCharSlot composite;         // composite check digit
  uint8_t compositePassed;       // flag: the composite check passed
  int32_t matchCount;            // rows of matches in use
  // birth, expiry, nationality, optional data 2 (the fifth unused)
  int32_t matches[MRD_COMPOSITE_MATCHES_MAX][MRD_COMPOSITE_FIELDS_MAX];
  MRDNameField<30> name;  // holder's name
  uint8_t allValid;       // flag: every field checked out
};

struct MRDWork {
  MRDLine lines[3];  // the zone's lines, top first
  int32_t formCode;  // MRD_FORM_*
  int32_t charTotal, entryTotal;  // of the result, set by MRDCountResult
  MRDPassportFields passport;  // filled for a passport
  MRDVisaFields visa;          // filled for a visa
  MRDIdCardFields idCard;      // filled for an identity card
};

// Box fields that follow from the four edges.
inline void MRDSetBoxGeometry(MRDCharBox *b) {
  b->width = b->right - b->left + 1;
  b->height = b->bottom - b->top + 1;
  b->centreX = (b->left + b->right) * 0.5;
  b->centreY = (b->top + b->bottom) * 0.5;
}
