// Character decoding of the zone: position alphabets, the slot of one read
// position, the 0/O completion, the filler fallback and the name parts.
#pragma once
#include <cstdint>

#include "recognition/MRDFields.h"

extern const char MRDAlnumAlphabet[];   // "?0-9A-Z<", 38 classes
extern const char MRDDigitAlphabet[];   // "?0-9<", 12 classes
extern const char MRDLetterAlphabet[];  // "?A-Z<", 28 classes

// Classifier mode of an alphabet's network group (3, 4, 5).
int32_t MRDAlphabetMode(MRDAlphabet alphabet);
// Character of a class, "?" for class 0 and classes beyond the alphabet.
char MRDAlphabetChar(MRDAlphabet alphabet, uint32_t cls);

// Completes a slot whose candidate classes, scores, votes and count the
// classifier wrote: candidate characters, the 0/O completion when asked, the
// answer's character and the unique flag.
void MRDFinishSlot(MRDCharSlot *slot, MRDAlphabet alphabet, uint32_t answerClass, double answerScore,
                   bool zeroOCompletion);
// The filler fallback of the personal-number check digit, from the letter lead's answer.
void MRDFillerFallback(MRDCharSlot *slot, uint32_t letterClass, double letterScore);

struct MRDNamePart {
  int32_t length;      // positions
  MRDCharSlot *first;  // its first position
  uint8_t flag;        // flag: every position read without doubt
};

// Cuts a name at its fillers; parts has room for (n + 1) / 2 entries. Returns the part count.
int32_t MRDSplitNameParts(MRDCharSlot *slots, int32_t n, MRDNamePart *parts);

// A run of positions of one line read with one alphabet.
struct MRDPositionRun {
  uint8_t line;          // data line, 0 first
  uint8_t first, last;   // positions, inclusive
  MRDAlphabet alphabet;  // characters they may hold
  bool zeroO;            // a read 0 (or O) also offers the other as a candidate
};
// Position tables of the forms; the visa's runs end at the line length.
extern const MRDPositionRun MRDPassportRuns[];
extern const int32_t MRDPassportRunCount;
extern const MRDPositionRun MRDIdCardRuns[];
extern const int32_t MRDIdCardRunCount;
// Visa runs for a line length of 44 or 36 (0 runs for other lengths); out has room for 16.
int32_t MRDVisaRuns(int32_t lineLength, MRDPositionRun *out);
