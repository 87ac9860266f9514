/*
 * Tests the characters read for the fields of a machine readable zone and, where a reading is
 * ambiguous, lists the candidate combinations that fit. The confirm functions judge the slots' own
 * readings and return a verdict without storing it. MRDSearchField combines the candidates and
 * leaves its rows in an MRDAlternatives, whose list MRDReleaseAlternatives frees.
 * MRDCompositeSearch comes after both: it needs every field confirmed or supplied with rows, and
 * looks for choices whose joint sum meets the composite digit. MRDCompositeLine then writes one
 * such match as text.
 */
#include "recognition/MRDFields.h"

#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace {

const int32_t kWeights[3] = {7, 3, 1};

// Classes: alphanumeric "?0-9A-Z<", digits "?0-9<", letters "?A-Z<".
const uint32_t kFillerClass[3] = {37, 11, 27};

// k must lie within the slot's candidate lists. The votes are not carried over.
void copyCandidate(const MRDCharSlot &s, int32_t k, MRDCandidate *out) {
  out->ch = s.candChars[k];
  out->cls = s.candClasses[k];
  out->score = s.candScores[k];
}

// Depth-first walk over the candidates, first position outermost.
struct CheckedWalk {
  const MRDCharSlot *slots;  // the field's positions
  int32_t n;                 // positions
  const int32_t *weights;    // check weight of each position
  MRDAlphabet alphabet;      // characters the field may hold
  int32_t checkValue;        // the read check digit's value
  MRDCandidate *rows;        // passing combinations, n a row
  int64_t room;              // rows held
  int32_t *count;            // rows in use
  // Its 32 entries are the reason MRDSearchChecked refuses longer fields.
  int32_t chosen[32];        // candidate taken at each position so far

  // sum holds the weighted values of the positions before p. The last position varies fastest, and
  // a slot without candidates ends its branch, so such a field yields no rows.
  void run(int32_t p, int64_t sum) {
    if (p == n) {
      if (!MRDSumMatches(sum, checkValue) || *count >= room) return;
      MRDCandidate *row = rows + static_cast<int64_t>(*count) * n;
      for (int32_t i = 0; i < n; ++i) copyCandidate(slots[i], chosen[i], &row[i]);
      ++*count;
      return;
    }
    const int32_t k = MRDSlotCandidateCount(slots[p]);
    for (int32_t c = 0; c < k; ++c) {
      chosen[p] = c;
      run(p + 1, sum + static_cast<int64_t>(weights[p]) * MRDCheckValue(alphabet, slots[p].candClasses[c]));
    }
  }
};

}  // namespace

// Both alphabets with letters give a letter the same value: L is class 22 in the alphanumeric one,
// 22 - 1 = 21, and class 12 in the letter one, 12 + 9 = 21.
int32_t MRDCheckValue(MRDAlphabet alphabet, uint32_t cls) {
  if (cls == 0) return -1;
  // The filler class lies just past each range below, so without this line it would come out as -1
  // instead of 0.
  if (cls == kFillerClass[alphabet]) return 0;
  switch (alphabet) {
    case MRD_ALPHA_ALNUM:
      return cls <= 36 ? static_cast<int32_t>(cls) - 1 : -1;
    case MRD_ALPHA_DIGIT:
      return cls <= 10 ? static_cast<int32_t>(cls) - 1 : -1;
    case MRD_ALPHA_LETTER:
      return cls <= 26 ? static_cast<int32_t>(cls) + 9 : -1;
  }
  return -1;
}

int32_t MRDCharValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c == '<') return 0;
  return -1;
}

// For L898902C3 the products are 147, 24, 9, 56, 27, 0, 14, 36 and 3; their sum 316 gives digit 6.
// An empty text gives 0.
int32_t MRDCheckDigit(const char *text, int32_t length) {
  int64_t sum = 0;
  for (int32_t i = 0; i < length; ++i) {
    const int32_t v = MRDCharValue(text[i]);
    if (v < 0) return -1;
    sum += static_cast<int64_t>(kWeights[i % 3]) * v;
  }
  return static_cast<int32_t>(sum % 10);
}

// The table is a run of three-character codes without separators, so code i starts at 3 * i. The
// argument needs no terminator.
bool MRDIsCountryCode(const char code[3]) {
  for (int32_t i = 0; i < MRDCountryCodeCount; ++i)
    if (std::memcmp(MRDCountryCodes + 3 * i, code, 3) == 0) return true;
  return false;
}

// Six slots of six candidates give 46656; a seventh would make 279936 and returns -1. A slot
// without candidates makes the product 0, and no slots at all give 1.
int64_t MRDCandidateProduct(const MRDCharSlot *slots, int32_t n) {
  int64_t product = 1;
  for (int32_t i = 0; i < n; ++i) {
    if (slots[i].candCount < 0 || slots[i].candCount > MRD_SLOT_CANDIDATES) return -1;
    product *= slots[i].candCount;
    // Tested after each factor, so the product cannot grow beyond ten times the limit before the
    // loop ends.
    if (product > MRD_COMBINATIONS_MAX) return -1;
  }
  return product;
}

// The table is the outer loop, so rows come in table order and a code listed twice gives its rows
// twice. Characters are compared, not classes.
void MRDMatchCountry(const MRDCharSlot slots[3], MRDCandidate *rows, int64_t room, int32_t *count) {
  *count = 0;
  const int32_t k0 = MRDSlotCandidateCount(slots[0]), k1 = MRDSlotCandidateCount(slots[1]),
                k2 = MRDSlotCandidateCount(slots[2]);
  for (int32_t code = 0; code < MRDCountryCodeCount; ++code) {
    const char *c = MRDCountryCodes + 3 * code;
    for (int32_t a = 0; a < k0; ++a) {
      if (slots[0].candChars[a] != static_cast<uint8_t>(c[0])) continue;
      for (int32_t b = 0; b < k1; ++b) {
        if (slots[1].candChars[b] != static_cast<uint8_t>(c[1])) continue;
        for (int32_t d = 0; d < k2; ++d) {
          if (slots[2].candChars[d] != static_cast<uint8_t>(c[2])) continue;
          if (*count >= room) return;
          MRDCandidate *row = rows + static_cast<int64_t>(*count) * 3;
          copyCandidate(slots[0], a, &row[0]);
          copyCandidate(slots[1], b, &row[1]);
          copyCandidate(slots[2], d, &row[2]);
          ++*count;
        }
      }
    }
  }
}

void MRDSearchChecked(const MRDCharSlot *slots, int32_t n, const MRDCharSlot *check, const int32_t *weights,
                      MRDAlphabet alphabet, MRDCandidate *rows, int64_t room, int32_t *count) {
  *count = 0;
  // The walk keeps its choices in an array of 32. Outside 1 to 32 positions the search reports no
  // rows.
  if (n <= 0 || n > 32) return;
  // The check slot counts with its own class only; its other candidates are not tried. check must
  // not be null.
  CheckedWalk walk{.slots = slots,
                   .n = n,
                   .weights = weights,
                   .alphabet = alphabet,
                   .checkValue = MRDCheckValue(MRD_ALPHA_DIGIT, check->cls),
                   .rows = rows,
                   .room = room,
                   .count = count,
                   .chosen = {}};
  walk.run(0, 0);
}

// This and the next two fix the length and alphabet for MRDSearchChecked. MRDSearchField calls
// that function directly, so a change made here does not reach it.
void MRDSearchDocNumber(const MRDCharSlot slots[9], const MRDCharSlot *check, const int32_t weights[9],
                        MRDCandidate *rows, int64_t room, int32_t *count) {
  MRDSearchChecked(slots, 9, check, weights, MRD_ALPHA_ALNUM, rows, room, count);
}

// The slots must carry digit classes: class 11 is the filler here but the letter A in the
// alphanumeric alphabet.
void MRDSearchDate(const MRDCharSlot slots[6], const MRDCharSlot *check, const int32_t weights[6],
                   MRDCandidate *rows, int64_t room, int32_t *count) {
  MRDSearchChecked(slots, 6, check, weights, MRD_ALPHA_DIGIT, rows, room, count);
}

void MRDSearchPersonalNumber(const MRDCharSlot slots[14], const MRDCharSlot *check, const int32_t weights[14],
                             MRDCandidate *rows, int64_t room, int32_t *count) {
  MRDSearchChecked(slots, 14, check, weights, MRD_ALPHA_ALNUM, rows, room, count);
}

// Reads the row number as a mixed-radix number with position 0 as its lowest digit. With 2, 1 and
// 2 candidates, row 2 takes candidate 2 % 2 = 0 at position 0 and (2 / 2) % 2 = 1 at position 2.
// count should be the product of the candidate counts, or rows repeat or go missing.
void MRDEnumerateCombinations(const MRDCharSlot *slots, MRDCandidate *rows, int64_t count, int32_t n) {
  for (int64_t r = 0; r < count; ++r) {
    int64_t stride = 1;
    for (int32_t p = 0; p < n; ++p) {
      const int32_t k = MRDSlotCandidateCount(slots[p]);
      // Guards the remainder above from a division by zero.
      if (k == 0) return;
      copyCandidate(slots[p], static_cast<int32_t>((r / stride) % k), &rows[r * n + p]);
      stride *= k;
    }
  }
}

// The check digit must be unanimous, but a field position only has to be read: an ambiguous one
// counts with its first-choice class. The weights restart at 7 with each field.
bool MRDConfirmChecked(const MRDCharSlot *slots, int32_t n, const MRDCharSlot &check, MRDAlphabet alphabet) {
  if (!MRDSlotRead(check)) return false;
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (slots[i].cls == 0) return false;
    sum += static_cast<int64_t>(kWeights[i % 3]) * MRDCheckValue(alphabet, slots[i].cls);
  }
  return MRDSumMatches(sum, MRDCheckValue(MRD_ALPHA_DIGIT, check.cls));
}

// A filler is worth 0, so fourteen of them sum to 0 and agree with a check of 0 or "<", but not
// with 1.
bool MRDConfirmPersonalNumber(const MRDCharSlot slots[14], const MRDCharSlot &check) {
  if (!MRDSlotRead(check)) return false;
  int64_t sum = 0;
  int32_t nonFiller = 0;
  for (int32_t i = 0; i < 14; ++i) {
    if (slots[i].cls == 0) return false;
    sum += static_cast<int64_t>(kWeights[i % 3]) * MRDCheckValue(MRD_ALPHA_ALNUM, slots[i].cls);
    if (slots[i].ch != '<') ++nonFiller;
  }
  return MRDSumMatches(sum, MRDCheckValue(MRD_ALPHA_DIGIT, check.cls)) || (nonFiller == 0 && check.ch == '<');
}

// All three positions must be unanimous; an ambiguous one is left to MRDMatchCountry.
bool MRDConfirmCountry(const MRDCharSlot slots[3]) {
  if (!MRDSlotRead(slots[0]) || !MRDSlotRead(slots[1]) || !MRDSlotRead(slots[2])) return false;
  const char code[3] = {static_cast<char>(slots[0].ch), static_cast<char>(slots[1].ch),
                        static_cast<char>(slots[2].ch)};
  return MRDIsCountryCode(code);
}

bool MRDSexValid(const MRDCharSlot &s) { return s.unique == 1 && (s.ch == '<' || s.ch == 'F' || s.ch == 'M'); }

bool MRDAllUnique(const MRDCharSlot *slots, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (slots[i].unique != 1) return false;
  return true;
}

// Clearing the pointer and count makes a second release harmless. The two flags keep their values.
void MRDReleaseAlternatives(MRDAlternatives *alt) {
  if (alt->combinations) FreeMemory(alt->combinations);
  alt->combinations = nullptr;
  alt->count = 0;
}

// alt must hold no list on entry, because its pointer is overwritten without being freed. When
// nothing is found alt stays untouched, so the caller has to clear it beforehand.
int MRDSearchField(MRDFieldKind kind, const MRDCharSlot *slots, int32_t n, const MRDCharSlot *check,
                   MRDAlternatives *alt) {
  // Fields with a check digit may have at most these 14 positions.
  static const int32_t weights[14] = {7, 3, 1, 7, 3, 1, 7, 3, 1, 7, 3, 1, 7, 3};
  const int64_t product = MRDCandidateProduct(slots, n);
  if (product < 0) {
    MDBG(0x80000001, "", "", "[%s:%d] MRD field of %d positions has too many combinations.\n", PM_SOURCE_FILE,
         __LINE__, n);
    // Not an error for the caller, but if the field is also unconfirmed, MRDCompositeSearch will
    // answer ERR_NOTSUPPORT.
    return 0;
  }
  // With one combination there is no other reading to try, and with 0 some position has no
  // candidate.
  if (product <= 1) return 0;
  // A country code stands at most twice in the table.
  const int64_t room = kind == MRD_FIELD_COUNTRY ? 2 * product : product;
  const uint64_t rowBytes = sizeof(MRDCandidate) * static_cast<uint64_t>(n);
  MRDCandidate *scratch =
      static_cast<MRDCandidate *>(AllocateMemory64(nullptr, rowBytes * static_cast<uint64_t>(room), PM_ALLOC_ZERO));
  if (!scratch) return ERR_LOWMEMORY;
  int32_t found = 0;
  switch (kind) {
    case MRD_FIELD_COUNTRY:
      MRDMatchCountry(slots, scratch, room, &found);
      break;
    case MRD_FIELD_DOCNUMBER:
    case MRD_FIELD_PERSONAL:
      MRDSearchChecked(slots, n, check, weights, MRD_ALPHA_ALNUM, scratch, room, &found);
      break;
    case MRD_FIELD_DATE:
      MRDSearchChecked(slots, n, check, weights, MRD_ALPHA_DIGIT, scratch, room, &found);
      break;
    case MRD_FIELD_OPTIONAL:
      // Every combination stands; the scratch is the list.
      MRDEnumerateCombinations(slots, scratch, product, n);
      // Ownership passes to alt, so this path must not reach the FreeMemory below. The product is
      // at most MRD_COMBINATIONS_MAX and fits 32 bits.
      alt->combinations = scratch;
      alt->count = static_cast<int32_t>(product);
      alt->single = 0;
      return 0;
  }
  int rc = 0;
  // The scratch has room for every combination; the list that is kept is cut to the rows found.
  if (found >= 1) {
    MRDCandidate *list = static_cast<MRDCandidate *>(
        AllocateMemory64(nullptr, rowBytes * static_cast<uint64_t>(found), PM_ALLOC_ZERO));
    if (!list) {
      rc = ERR_LOWMEMORY;
    } else {
      std::memcpy(list, scratch, rowBytes * static_cast<uint64_t>(found));
      alt->combinations = list;
      alt->count = found;
      alt->single = found == 1;
    }
  }
  FreeMemory(scratch);
  return rc;
}

// The 7, 3, 1 cycle skips the zeros instead of counting them: position 9 has 7, positions 10 to 12
// have 0, and position 13 goes on with 3.
const int32_t MRDPassportCompositeWeights[43] = {7, 3, 1, 7, 3, 1, 7, 3, 1, 7, 0, 0, 0, 3, 1, 7, 3, 1, 7, 3, 0, 1,
                                                 7, 3, 1, 7, 3, 1, 7, 3, 1, 7, 3, 1, 7, 3, 1, 7, 3, 1, 7, 3, 1};
// The cycle pauses in the same way at position 7 and at 15 to 17: position 14 has 3 and position
// 18 goes on with 1.
const int32_t MRDIdCardCompositeWeights[29] = {7, 3, 1, 7, 3, 1, 7, 0, 3, 1, 7, 3, 1, 7, 3,
                                               0, 0, 0, 1, 7, 3, 1, 7, 3, 1, 7, 3, 1, 7};

int32_t MRDCompositeDigit(const char *line, const int32_t *weights, int32_t n) {
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Skipped before the character is looked up, so an unreadable one outside the composite does
    // no harm.
    if (weights[i] == 0) continue;
    const int32_t v = MRDCharValue(line[i]);
    if (v < 0) return -1;
    sum += static_cast<int64_t>(weights[i]) * v;
  }
  return static_cast<int32_t>(sum % 10);
}

namespace {

struct CompositeWalk {
  const MRDCompositeField *fields;               // the fields searched
  int32_t fieldCount;                            // entries of fields
  const int32_t *weights;                        // check weight of each line position
  int32_t lineLength;                            // characters of the data line
  int32_t compositeValue;                        // the read composite digit's value
  int32_t (*matches)[MRD_COMPOSITE_FIELDS_MAX];  // choices of each match found
  int32_t *matchCount;                           // rows of matches in use
  int32_t chosen[MRD_COMPOSITE_FIELDS_MAX];      // choice of each field so far (-1: confirmed)
  int64_t base;  // the fixed positions' share of the sum
  bool full;  // flag: matches is full, the walk stops

  // Weighted sum of one field under one choice. A choice of -1 takes the slots' own classes,
  // otherwise the classes of that row. Positions outside the line or with weight 0 add nothing.
  int64_t fieldSum(int32_t f, int32_t choice) const {
    const MRDCompositeField &fd = fields[f];
    int64_t sum = 0;
    for (int32_t p = 0; p < fd.length; ++p) {
      const int32_t at = fd.linePos + p;
      if (at < 0 || at >= lineLength || weights[at] == 0) continue;
      const uint32_t cls = choice < 0 ? fd.slots[p].cls : fd.alt->combinations[static_cast<int64_t>(choice) * fd.length + p].cls;
      sum += static_cast<int64_t>(weights[at]) * MRDCheckValue(fd.alphabet, cls);
    }
    return sum;
  }

  // Takes one choice for each field in turn and tests the total after the last. The last field
  // varies fastest.
  void run(int32_t f, int64_t sum) {
    if (full) return;
    if (f == fieldCount) {
      if (!MRDSumMatches(sum, compositeValue)) return;
      if (*matchCount >= MRD_COMPOSITE_MATCHES_MAX) {
        // The list is full; the rest of the walk cannot add to it.
        MDBG(0x80000001, "", "", "[%s:%d] MRD composite matches beyond %d dropped.\n", PM_SOURCE_FILE, __LINE__,
             MRD_COMPOSITE_MATCHES_MAX);
        // Set by the match after the last that fits, so exactly MRD_COMPOSITE_MATCHES_MAX matches
        // neither log nor stop the walk.
        full = true;
        return;
      }
      for (int32_t i = 0; i < fieldCount; ++i) matches[*matchCount][i] = chosen[i];
      ++*matchCount;
      return;
    }
    const MRDCompositeField &fd = fields[f];
    // A confirmed field has one choice, its own reading, even if it also holds combinations.
    if (fd.alt->confirmed) {
      chosen[f] = -1;
      run(f + 1, sum + fieldSum(f, -1));
      return;
    }
    for (int32_t r = 0; r < fd.alt->count && !full; ++r) {
      chosen[f] = r;
      run(f + 1, sum + fieldSum(f, r));
    }
  }
};

}  // namespace

// A return of 0 only says that the search ran; whether anything matched is told by matchCount.
int MRDCompositeSearch(const MRDCompositeField *fields, int32_t fieldCount, const MRDCompositeFixed *fixed,
                       int32_t fixedCount, const MRDCharSlot &composite, const int32_t *weights, int32_t lineLength,
                       int32_t matches[][MRD_COMPOSITE_FIELDS_MAX], int32_t *matchCount) {
  *matchCount = 0;
  if (fieldCount > MRD_COMPOSITE_FIELDS_MAX) return ERR_NOTSUPPORT;
  // Checked for every field before the walk, which reads the rows without testing the pointer
  // again.
  for (int32_t f = 0; f < fieldCount; ++f) {
    const MRDAlternatives *alt = fields[f].alt;
    if (!alt->confirmed && (!alt->combinations || alt->count < 1)) {
      MDBG(0x80000001, "", "", "[%s:%d] MRD Not support.\n", PM_SOURCE_FILE, __LINE__);
      return ERR_NOTSUPPORT;
    }
  }
  int64_t base = 0;
  for (int32_t i = 0; i < fixedCount; ++i) {
    const int32_t at = fixed[i].linePos;
    // An entry at or past lineLength, such as the composite digit itself, may stand in the list
    // without entering the sum.
    if (at >= 0 && at < lineLength && weights[at] != 0)
      base += static_cast<int64_t>(weights[at]) * MRDCheckValue(fixed[i].alphabet, fixed[i].slot->cls);
  }
  CompositeWalk walk{.fields = fields,
                     .fieldCount = fieldCount,
                     .weights = weights,
                     .lineLength = lineLength,
                     .compositeValue = MRDCheckValue(MRD_ALPHA_DIGIT, composite.cls),
                     .matches = matches,
                     .matchCount = matchCount,
                     .chosen = {},
                     .base = base,
                     .full = false};
  walk.run(0, base);
  return 0;
}

// Positions are written without a range check, so line must reach past the largest one. No
// terminator is added, and positions that no entry covers keep their content.
void MRDCompositeLine(const MRDCompositeField *fields, int32_t fieldCount, const MRDCompositeFixed *fixed,
                      int32_t fixedCount, const int32_t *match, char *line) {
  for (int32_t f = 0; f < fieldCount; ++f) {
    const MRDCompositeField &fd = fields[f];
    for (int32_t p = 0; p < fd.length; ++p)
      line[fd.linePos + p] = static_cast<char>(
          match[f] < 0 ? fd.slots[p].ch : fd.alt->combinations[static_cast<int64_t>(match[f]) * fd.length + p].ch);
  }
  for (int32_t i = 0; i < fixedCount; ++i) line[fixed[i].linePos] = static_cast<char>(fixed[i].slot->ch);
}
