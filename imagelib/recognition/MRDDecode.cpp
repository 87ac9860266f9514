/*
 * Turns classifier answers into characters and holds the tables that say which alphabet each line
 * position is read with. MRDFinishSlot completes a slot from its candidates, while
 * MRDFillerFallback rebuilds one from a letter answer. MRDSplitNameParts works on the class and
 * score of finished slots, so it has to run after them. Nothing here keeps state between calls;
 * results go into slots and arrays owned by the caller.
 */
#include "recognition/MRDDecode.h"

#include <cstring>

// The index in the string is the class number, so the order is fixed by the networks' outputs: '0'
// is 1, 'A' is 11, 'O' is 25 and '<' is 37.
const char MRDAlnumAlphabet[] = "?0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<";
const char MRDDigitAlphabet[] = "?0123456789<";
const char MRDLetterAlphabet[] = "?ABCDEFGHIJKLMNOPQRSTUVWXYZ<";

namespace {

const char *alphabetText(MRDAlphabet a) {
  return a == MRD_ALPHA_ALNUM ? MRDAlnumAlphabet : a == MRD_ALPHA_DIGIT ? MRDDigitAlphabet : MRDLetterAlphabet;
}

// These must follow the alphabets above. 'O' is 25 because '?' and ten digits take 0 to 10 and
// fourteen letters come before it.
const uint32_t kLetterFiller = 27, kDigitFiller = 11, kAlnumZero = 1, kAlnumO = 25;

}  // namespace

// Ties the mode to the enum's order; the decoder subtracts 3 again to pick the lead network.
int32_t MRDAlphabetMode(MRDAlphabet alphabet) { return 3 + static_cast<int32_t>(alphabet); }

char MRDAlphabetChar(MRDAlphabet alphabet, uint32_t cls) {
  const char *t = alphabetText(alphabet);
  // strlen leaves out the terminator, so '<' is the last class accepted: with digits, 11 gives '<'
  // and 12 gives '?'.
  return cls < std::strlen(t) ? t[cls] : '?';
}

void MRDFinishSlot(MRDCharSlot *slot, MRDAlphabet alphabet, uint32_t answerClass, double answerScore,
                   bool zeroOCompletion) {
  // The count bounds every loop below, so it is forced into the range of the candidate arrays
  // first.
  if (slot->candCount < 0) slot->candCount = 0;
  if (slot->candCount > MRD_SLOT_CANDIDATES) slot->candCount = MRD_SLOT_CANDIDATES;
  bool zero = false, oh = false;
  int64_t total = 0;
  for (int32_t j = 0; j < slot->candCount; ++j) {
    // A score of exactly 0 or class 0 means nothing was read. Such a candidate shows '?' but still
    // counts, and its votes still enter the total.
    const bool none = slot->candScores[j] == 0.0 || slot->candClasses[j] == 0;
    slot->candChars[j] = static_cast<uint8_t>(none ? '?' : MRDAlphabetChar(alphabet, slot->candClasses[j]));
    zero |= slot->candChars[j] == '0';
    oh |= slot->candChars[j] == 'O';
    total += slot->candVotes[j];
  }
  // Runs only when exactly one of 0 and O is present and a place is free; a full slot keeps its
  // scores and answer.
  if (zeroOCompletion && alphabet == MRD_ALPHA_ALNUM && zero != oh && slot->candCount < MRD_SLOT_CANDIDATES) {
    const int32_t k = slot->candCount++;
    slot->candChars[k] = zero ? 'O' : '0';
    slot->candClasses[k] = zero ? kAlnumO : kAlnumZero;
    slot->candVotes[k] = 1;
    // The added character gets one vote, and all scores are recomputed over the enlarged total.
    // Five votes for 0 become 5/6 for 0 and 1/6 for O.
    const double share = 1.0 / static_cast<double>(total + 1);
    answerClass = 0;
    answerScore = 0.0;
    for (int32_t j = 0; j <= k; ++j) {
      slot->candScores[j] = slot->candVotes[j] * share;
      // The strict comparison keeps the earlier candidate on a tie, so the added character cannot
      // displace an equal one that was read.
      if (slot->candScores[j] > answerScore) {
        answerScore = slot->candScores[j];
        answerClass = slot->candClasses[j];
      }
    }
  }
  slot->cls = answerClass;
  slot->score = answerScore;
  slot->ch = static_cast<uint8_t>(MRDAlphabetChar(alphabet, answerClass));
  // After a completion there are at least two candidates, so such a slot is not unique.
  slot->unique = answerClass != 0 && slot->candCount == 1;
}

// Clears the slot first, which drops whatever the digit networks left there. A letter filler,
// class 27, is stored as digit class 11 because later steps interpret the slot with the digit
// alphabet; any other letter leaves class 0.
void MRDFillerFallback(MRDCharSlot *slot, uint32_t letterClass, double letterScore) {
  std::memset(slot, 0, sizeof *slot);
  if (letterScore != 0.0 && letterClass == kLetterFiller) {
    slot->ch = '<';
    slot->cls = kDigitFiller;
    slot->score = letterScore;
    slot->unique = 1;
    slot->candCount = 1;
    slot->candChars[0] = '<';
    slot->candClasses[0] = kDigitFiller;
    slot->candScores[0] = 1.0;
    slot->candVotes[0] = 1;
  } else {
    slot->ch = '?';
  }
}

// Index open marks the start of the current part, -1 meaning none. "AB<C" opens at 0, closes at 2
// with length 2, reopens at 3 and is closed after the loop. Unread positions never open a part, so
// "?AB" starts at 1. The parts point into slots and do not copy them.
int32_t MRDSplitNameParts(MRDCharSlot *slots, int32_t n, MRDNamePart *parts) {
  int32_t count = 0, open = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (slots[i].score == 0.0) continue;  // unread: stays inside whatever part is open
    const bool filler = slots[i].cls == kLetterFiller;
    if (open < 0 && !filler) {
      open = i;
    } else if (open >= 0 && filler) {
      parts[count++] = MRDNamePart{i - open, slots + open, 0};
      open = -1;
    }
  }
  // A part reaching the last position has no filler to close it; unread positions at its end count
  // in its length.
  if (open >= 0) parts[count++] = MRDNamePart{n - open, slots + open, 0};
  return count;
}

// Runs of a line follow each other without gap or overlap. A date and its check digit share a run,
// such as 13 to 19, although they go to different fields.
const MRDPositionRun MRDPassportRuns[] = {
    {.line = 0, .first = 0, .last = 4, .alphabet = MRD_ALPHA_LETTER, .zeroO = false},
    {.line = 0, .first = 5, .last = 43, .alphabet = MRD_ALPHA_LETTER, .zeroO = false},
    {.line = 1, .first = 0, .last = 8, .alphabet = MRD_ALPHA_ALNUM, .zeroO = true},
    {.line = 1, .first = 9, .last = 9, .alphabet = MRD_ALPHA_DIGIT, .zeroO = false},
    {.line = 1, .first = 10, .last = 12, .alphabet = MRD_ALPHA_LETTER, .zeroO = false},
    {.line = 1, .first = 13, .last = 19, .alphabet = MRD_ALPHA_DIGIT, .zeroO = false},
    {.line = 1, .first = 20, .last = 20, .alphabet = MRD_ALPHA_LETTER, .zeroO = false},
    {.line = 1, .first = 21, .last = 27, .alphabet = MRD_ALPHA_DIGIT, .zeroO = false},
    {.line = 1, .first = 28, .last = 41, .alphabet = MRD_ALPHA_ALNUM, .zeroO = true},
    {.line = 1, .first = 42, .last = 43, .alphabet = MRD_ALPHA_DIGIT, .zeroO = false}};
const int32_t MRDPassportRunCount = sizeof MRDPassportRuns / sizeof MRDPassportRuns[0];

const MRDPositionRun MRDIdCardRuns[] = {
    {.line = 0, .first = 0, .last = 4, .alphabet = MRD_ALPHA_LETTER, .zeroO = false},
    {.line = 0, .first = 5, .last = 13, .alphabet = MRD_ALPHA_ALNUM, .zeroO = true},
    {.line = 0, .first = 14, .last = 14, .alphabet = MRD_ALPHA_DIGIT, .zeroO = false},
    {.line = 0, .first = 15, .last = 29, .alphabet = MRD_ALPHA_ALNUM, .zeroO = true},
    {.line = 1, .first = 0, .last = 6, .alphabet = MRD_ALPHA_DIGIT, .zeroO = false},
    {.line = 1, .first = 7, .last = 7, .alphabet = MRD_ALPHA_LETTER, .zeroO = false},
    {.line = 1, .first = 8, .last = 14, .alphabet = MRD_ALPHA_DIGIT, .zeroO = false},
    {.line = 1, .first = 15, .last = 17, .alphabet = MRD_ALPHA_LETTER, .zeroO = false},
    {.line = 1, .first = 18, .last = 28, .alphabet = MRD_ALPHA_ALNUM, .zeroO = true},
    {.line = 1, .first = 29, .last = 29, .alphabet = MRD_ALPHA_DIGIT, .zeroO = false},
    {.line = 2, .first = 0, .last = 29, .alphabet = MRD_ALPHA_LETTER, .zeroO = false}};
const int32_t MRDIdCardRunCount = sizeof MRDIdCardRuns / sizeof MRDIdCardRuns[0];

// The length is checked before anything is written to out. Nine runs are copied; for 36 the last
// one covers 28 to 35, and unlike the passport no digit run follows it.
int32_t MRDVisaRuns(int32_t lineLength, MRDPositionRun *out) {
  if (lineLength != 44 && lineLength != 36) return 0;
  const uint8_t last = static_cast<uint8_t>(lineLength - 1);
  const MRDPositionRun runs[] = {{.line = 0, .first = 0, .last = 4, .alphabet = MRD_ALPHA_LETTER, .zeroO = false},
                                 {.line = 0, .first = 5, .last = last, .alphabet = MRD_ALPHA_LETTER, .zeroO = false},
                                 {.line = 1, .first = 0, .last = 8, .alphabet = MRD_ALPHA_ALNUM, .zeroO = true},
                                 {.line = 1, .first = 9, .last = 9, .alphabet = MRD_ALPHA_DIGIT, .zeroO = false},
                                 {.line = 1, .first = 10, .last = 12, .alphabet = MRD_ALPHA_LETTER, .zeroO = false},
                                 {.line = 1, .first = 13, .last = 19, .alphabet = MRD_ALPHA_DIGIT, .zeroO = false},
                                 {.line = 1, .first = 20, .last = 20, .alphabet = MRD_ALPHA_LETTER, .zeroO = false},
                                 {.line = 1, .first = 21, .last = 27, .alphabet = MRD_ALPHA_DIGIT, .zeroO = false},
                                 {.line = 1, .first = 28, .last = last, .alphabet = MRD_ALPHA_ALNUM, .zeroO = true}};
  const int32_t n = sizeof runs / sizeof runs[0];
  std::memcpy(out, runs, sizeof runs);
  return n;
}
