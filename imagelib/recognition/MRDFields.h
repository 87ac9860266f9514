// Field checks of the zone reader: check values of the three reading alphabets,
// ICAO 9303 check digits, the country table and the searches over the
// classifier's candidate characters.
#pragma once
#include <cstdint>

#define MRD_SLOT_CANDIDATES 10
// A field whose candidate product is larger is not searched: its rows would not fit.
#define MRD_COMBINATIONS_MAX 65536

// One candidate reading of a position: the head of every slot.
struct MRDCandidate {
  uint8_t ch;     // the character
  uint32_t cls;   // classifier class (0: "?")
  double score;   // share of the votes, 0-1
};

// One character position as the decoding leaves it; class 0 is "?".
struct MRDCharSlot {
  uint8_t ch;                                 // the character read ('?' when none)
  uint32_t cls;                               // its classifier class
  double score;                               // its share of the votes, 0-1 (0: unread)
  uint8_t unique;                             // flag: one candidate only, and read
  uint8_t candChars[MRD_SLOT_CANDIDATES];     // candidates: characters
  uint32_t candClasses[MRD_SLOT_CANDIDATES];  // candidates: classes
  double candScores[MRD_SLOT_CANDIDATES];     // candidates: share of the votes, 0-1
  int32_t candVotes[MRD_SLOT_CANDIDATES];     // candidates: votes, a count
  int32_t candCount;                          // candidates in use
};
// Candidates of the slot that its lists hold.
inline int32_t MRDSlotCandidateCount(const MRDCharSlot &s) {
  return s.candCount < 0 ? 0 : (s.candCount > MRD_SLOT_CANDIDATES ? MRD_SLOT_CANDIDATES : s.candCount);
}

// What the checks found for one field.
struct MRDAlternatives {
  uint8_t confirmed;           // flag: the read characters passed
  MRDCandidate *combinations;  // count rows of the field's length, AllocateMemory
  int32_t count;               // rows of combinations
  uint8_t single;              // flag: exactly one combination passed
};

enum MRDAlphabet { MRD_ALPHA_ALNUM = 0, MRD_ALPHA_DIGIT = 1, MRD_ALPHA_LETTER = 2 };

extern const int32_t MRDCountryCodeCount;
extern const char MRDCountryCodes[];

// Value of a class in an alphabet's check table; -1 for "?" and unknown classes.
int32_t MRDCheckValue(MRDAlphabet alphabet, uint32_t cls);
// Check value of a character as the standard gives it (digits, letters 10-35, "<" 0); -1 otherwise.
int32_t MRDCharValue(char c);
// Check digit of a text with the weights 7, 3, 1; -1 when a character has no value.
int32_t MRDCheckDigit(const char *text, int32_t length);
// Sum mod 10 with truncating division: a negative sum matches no check value.
inline bool MRDSumMatches(int64_t sum, int32_t checkValue) { return sum % 10 == checkValue; }

inline bool MRDSlotRead(const MRDCharSlot &s) { return s.unique == 1 && s.cls != 0; }
// 1 when the three characters are a code of the table.
bool MRDIsCountryCode(const char code[3]);

// Product of the candidate counts in 64 bits; -1 when it exceeds MRD_COMBINATIONS_MAX
// or a count is outside 0..MRD_SLOT_CANDIDATES.
int64_t MRDCandidateProduct(const MRDCharSlot *slots, int32_t n);

// The searches append rows of n candidates to rows (room for room rows) and set *count.
void MRDMatchCountry(const MRDCharSlot slots[3], MRDCandidate *rows, int64_t room, int32_t *count);
void MRDSearchChecked(const MRDCharSlot *slots, int32_t n, const MRDCharSlot *check, const int32_t *weights,
                      MRDAlphabet alphabet, MRDCandidate *rows, int64_t room, int32_t *count);
void MRDSearchDocNumber(const MRDCharSlot slots[9], const MRDCharSlot *check, const int32_t weights[9],
                        MRDCandidate *rows, int64_t room, int32_t *count);
void MRDSearchDate(const MRDCharSlot slots[6], const MRDCharSlot *check, const int32_t weights[6],
                   MRDCandidate *rows, int64_t room, int32_t *count);
void MRDSearchPersonalNumber(const MRDCharSlot slots[14], const MRDCharSlot *check, const int32_t weights[14],
                             MRDCandidate *rows, int64_t room, int32_t *count);
void MRDEnumerateCombinations(const MRDCharSlot *slots, MRDCandidate *rows, int64_t count, int32_t n);

// First-pass test of a field with a check digit over the slots' own readings.
bool MRDConfirmChecked(const MRDCharSlot *slots, int32_t n, const MRDCharSlot &check, MRDAlphabet alphabet);
// As above for the passport personal number (all fillers with a "<" check pass).
bool MRDConfirmPersonalNumber(const MRDCharSlot slots[14], const MRDCharSlot &check);
bool MRDConfirmCountry(const MRDCharSlot slots[3]);
bool MRDSexValid(const MRDCharSlot &s);
bool MRDAllUnique(const MRDCharSlot *slots, int32_t n);

enum MRDFieldKind { MRD_FIELD_COUNTRY, MRD_FIELD_DOCNUMBER, MRD_FIELD_DATE, MRD_FIELD_PERSONAL, MRD_FIELD_OPTIONAL };
// Second-pass search of one field: fills alt's combinations when the search finds
// rows. 0, or ERR_LOWMEMORY when a list cannot be allocated (alt then keeps none).
int MRDSearchField(MRDFieldKind kind, const MRDCharSlot *slots, int32_t n, const MRDCharSlot *check,
                   MRDAlternatives *alt);
void MRDReleaseAlternatives(MRDAlternatives *alt);

// Composite weights by line position (0 outside the composite): passport line 2
// (43 positions) and identity-card line 2 (29 positions, line 1 takes no part).
extern const int32_t MRDPassportCompositeWeights[43];
extern const int32_t MRDIdCardCompositeWeights[29];
// Composite digit of a data line's text by the weights; -1 when a weighted character has no value.
int32_t MRDCompositeDigit(const char *line, const int32_t *weights, int32_t n);

#define MRD_COMPOSITE_MATCHES_MAX 50
#define MRD_COMPOSITE_FIELDS_MAX 5

// A field of a data line taking part in the composite check.
struct MRDCompositeField {
  const MRDCharSlot *slots;    // the field's read characters
  int32_t length;              // characters
  int32_t linePos;             // first position in the data line
  MRDAlphabet alphabet;        // characters it may hold
  const MRDAlternatives *alt;  // its checked choices
};
// A single position read from its own slot (check digits, sex, composite digit).
struct MRDCompositeFixed {
  const MRDCharSlot *slot;  // the read character
  int32_t linePos;          // position in the data line
  MRDAlphabet alphabet;     // characters it may hold
};
// The composite search over the fields' choices (confirmed: index -1; else a
// combination row), first field outermost. Appends at most
// MRD_COMPOSITE_MATCHES_MAX matches (further ones are dropped and logged).
// 0, or ERR_NOTSUPPORT when a field has neither a confirmed reading nor combinations.
int MRDCompositeSearch(const MRDCompositeField *fields, int32_t fieldCount, const MRDCompositeFixed *fixed,
                       int32_t fixedCount, const MRDCharSlot &composite, const int32_t *weights, int32_t lineLength,
                       int32_t matches[][MRD_COMPOSITE_FIELDS_MAX], int32_t *matchCount);
// The data line of a match: fields from their chosen rows (or own characters for -1), the rest from their slots.
void MRDCompositeLine(const MRDCompositeField *fields, int32_t fieldCount, const MRDCompositeFixed *fixed,
                      int32_t fixedCount, const int32_t *match, char *line);
