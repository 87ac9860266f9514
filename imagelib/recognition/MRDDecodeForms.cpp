// The three zone decoders: every position of the form read with its
// alphabet's network group into the slot of its field.
#include <cstring>
#include <initializer_list>

#include "core/PMDebug.h"
#include "recognition/MRDClassify.h"
#include "recognition/MRDDatabase.h"
#include "recognition/MRDForms.h"
#include "recognition/MRDLog.h"

// Maps line positions to the slots of the form's fields. The spans point into work, so they last
// only as long as it does, and out needs room for the 14 spans of a passport. Within each line
// they join without gaps: the passport's second line adds up to 9+1+3+6+1+1+6+1+14+1+1 = 44. An
// unknown form gives 0 spans.
int32_t MRDFormSpans(MRDWork *work, int32_t form, MRDSpan *out) {
  int32_t n = 0;
  auto add = [&](int line, int first, int count, MRDCharSlot *slots) {
    out[n++] = MRDSpan{static_cast<uint8_t>(line), static_cast<uint8_t>(first), static_cast<uint8_t>(count), slots};
  };
  switch (form) {
    case MRD_FORM_PASSPORT: {
      MRDPassportFields &f = work->passport;
      add(0, 0, 2, f.code);
      add(0, 2, 3, f.state.chars);
      add(0, 5, 39, f.name.chars);
      add(1, 0, 9, f.docNumber.chars);
      // Check digits have a slot of their own beside the field's characters, hence a span of one.
      add(1, 9, 1, &f.docNumber.check);
      add(1, 10, 3, f.nationality.chars);
      add(1, 13, 6, f.birth.chars);
      add(1, 19, 1, &f.birth.check);
      add(1, 20, 1, &f.sex.slot);
      add(1, 21, 6, f.expiry.chars);
      add(1, 27, 1, &f.expiry.check);
      add(1, 28, 14, f.personal.chars);
      add(1, 42, 1, &f.personal.check);
      add(1, 43, 1, &f.composite);
      break;
    }
    case MRD_FORM_VISA_LONG:
    case MRD_FORM_VISA_SHORT: {
      MRDVisaFields &f = work->visa;
      const int32_t L = f.lineLength;
      // Must come before the subtractions below: a shorter length could turn negative and wrap
      // when narrowed to eight bits. Length 44 gives a name of 39 and optional data of 16, length
      // 36 gives 31 and 8.
      if (L != 44 && L != 36) return 0;
      add(0, 0, 2, f.code);
      add(0, 2, 3, f.state.chars);
      add(0, 5, L - 5, f.name.chars);
      add(1, 0, 9, f.docNumber.chars);
      add(1, 9, 1, &f.docNumber.check);
      add(1, 10, 3, f.nationality.chars);
      add(1, 13, 6, f.birth.chars);
      add(1, 19, 1, &f.birth.check);
      add(1, 20, 1, &f.sex.slot);
      add(1, 21, 6, f.expiry.chars);
      add(1, 27, 1, &f.expiry.check);
      add(1, 28, L - 28, f.optional.chars);
      break;
    }
    case MRD_FORM_IDCARD: {
      MRDIdCardFields &f = work->idCard;
      add(0, 0, 2, f.code);
      add(0, 2, 3, f.state.chars);
      add(0, 5, 9, f.docNumber.chars);
      add(0, 14, 1, &f.docNumber.check);
      add(0, 15, 15, f.optional1.chars);
      add(1, 0, 6, f.birth.chars);
      add(1, 6, 1, &f.birth.check);
      add(1, 7, 1, &f.sex.slot);
      add(1, 8, 6, f.expiry.chars);
      add(1, 14, 1, &f.expiry.check);
      add(1, 15, 3, f.nationality.chars);
      add(1, 18, 11, f.optional2.chars);
      add(1, 29, 1, &f.composite);
      // The name fills the third line, unlike the other forms, where it follows the state on the
      // first.
      add(2, 0, 30, f.name.chars);
      break;
    }
    default:
      break;
  }
  return n;
}

namespace {

// Finds the slot by offset within its span: position 15 of a passport's second line lies in the
// span starting at 13, so it is the third birth character. Returns null for a position that no
// span covers.
MRDCharSlot *slotAt(const MRDSpan *spans, int32_t n, int32_t line, int32_t pos) {
  for (int32_t i = 0; i < n; ++i)
    if (spans[i].line == line && pos >= spans[i].first && pos < spans[i].first + spans[i].count)
      return spans[i].slots + (pos - spans[i].first);
  return nullptr;
}

// Borrows the strip and the bank without owning either. Its creator must hold the bank's mutex for
// as long as it reads.
struct Reader {
  const uint8_t *gray;    // gray strip, levels 0-255
  int32_t stride, height;  // bytes a row, rows
  MRDBank &bank;           // the networks that read

  // One position: the group's vote, candidates and the 0/O completion.
  void Read(const MRDCharBox &b, MRDAlphabet alphabet, bool zeroO, MRDCharSlot *slot) {
    // Candidates of an earlier read must not survive, as the classifier may fill fewer places this
    // time.
    std::memset(slot, 0, sizeof *slot);
    const int32_t mode = MRDAlphabetMode(alphabet);
    uint32_t cls = 0;
    double score = 0;
    // Modes 3, 4 and 5 select leads 0, 1 and 2; for letters that is lead 2, which shares network
    // 13.
    MRDClassifyCell(MRDCell{.image = gray,
                            .stride = stride,
                            .height = height,
                            .left = b.left,
                            .top = b.top,
                            .right = b.right,
                            .bottom = b.bottom},
                    {&bank.lead[mode - 3], bank.entries}, static_cast<uint8_t>(mode), &cls, &score,
                    {slot->candClasses, slot->candScores, slot->candVotes, &slot->candCount});
    MRDFinishSlot(slot, alphabet, cls, score, zeroO);
  }
  // The letter lead alone, for the filler fallback.
  void ReadFiller(const MRDCharBox &b, MRDCharSlot *slot) {
    uint32_t cls = 0;
    double score = 0;
    // Only class and score are wanted, so no candidate arrays are passed. Lead 2 answers in letter
    // classes even at a digit position, which is why the fallback translates the class.
    MRDClassifyCell(MRDCell{.image = gray,
                            .stride = stride,
                            .height = height,
                            .left = b.left,
                            .top = b.top,
                            .right = b.right,
                            .bottom = b.bottom},
                    {&bank.lead[2], bank.entries}, 1, &cls, &score, {nullptr, nullptr, nullptr, nullptr});
    MRDFillerFallback(slot, cls, score);
  }
};

// Reads the runs of a form; the passport's personal-number check digit falls
// back to the letter lead when no digit network answers.
void decodeRuns(const uint8_t *gray, int32_t stride, int32_t height, MRDWork *work, int32_t form,
                const MRDPositionRun *runs, int32_t runCount, bool fillerFallback) {
  MRDSpan spans[MRD_SPANS_MAX];
  const int32_t spanCount = MRDFormSpans(work, form, spans);
  MRDBank &bank = MRDGetBank();
  // Held over the whole form, so that no other thread can release or reload the networks between
  // two positions.
  std::lock_guard lock(bank.mutex);
  // Tested under the lock. Without a loaded database, slots and line text stay as they were.
  if (bank.loaded != 1) return;
  Reader reader{gray, stride, height, bank};
  for (int32_t r = 0; r < runCount; ++r) {
    const MRDPositionRun &run = runs[r];
    MRDLine &line = work->lines[run.line];
    for (int32_t pos = run.first; pos <= run.last; ++pos) {
      MRDCharSlot *slot = slotAt(spans, spanCount, run.line, pos);
      const MRDCharBox *box = line.ordered[pos];
      // A position without a box is skipped, leaving its slot and its text untouched.
      if (!slot || !box) continue;
      reader.Read(*box, run.alphabet, run.zeroO, slot);
      // Position 42 of the second line is the check digit of the personal number. The second read
      // replaces the whole slot, so it has to come before the text is copied from it.
      if (fillerFallback && run.line == 1 && pos == 42 && slot->cls == 0) reader.ReadFiller(*box, slot);
      line.text[pos] = static_cast<char>(slot->ch);
    }
  }
}

template <int N>
void splitName(MRDNameField<N> &name, int32_t length) {
  // Needs the slots already read, because parts are cut by class and score. The parts point into
  // name.chars, so they are valid only while that array stays in place.
  name.length = length;
  name.partCount = MRDSplitNameParts(name.chars, length, name.parts);
}

}  // namespace

// Clears the results of an earlier document first, then reads, then cuts the name. The validity
// flags are only reset here, not decided.
int MRDDecodePassport(const uint8_t *gray, int32_t stride, int32_t height, MRDWork *work) {
  MRDPassportFields &f = work->passport;
  f.name.partCount = 0;
  // The list holds pointers so that the assignment reaches the fields themselves and not copies.
  for (auto *a : {&f.state.alt, &f.docNumber.alt, &f.nationality.alt, &f.birth.alt, &f.expiry.alt, &f.personal.alt})
    *a = MRDAlternatives{};
  f.sex.valid = f.name.valid = f.compositePassed = f.allValid = 0;
  f.matchCount = 0;
  decodeRuns(gray, stride, height, work, MRD_FORM_PASSPORT, MRDPassportRuns, MRDPassportRunCount, true);
  // The name runs from position 5 to 43, which is 39 positions.
  splitName(f.name, 39);
  MRD_LOG("MRD PRD action success.\n");
  return 0;
}

// Expects the line length in the visa fields to be set beforehand, since it decides both the runs
// and the spans.
int MRDDecodeVisa(const uint8_t *gray, int32_t stride, int32_t height, MRDWork *work) {
  MRDVisaFields &f = work->visa;
  f.name.partCount = 0;
  for (auto *a : {&f.state.alt, &f.docNumber.alt, &f.nationality.alt, &f.birth.alt, &f.expiry.alt, &f.optional.alt})
    *a = MRDAlternatives{};
  f.sex.valid = f.name.valid = f.allValid = 0;
  MRDPositionRun runs[16];
  const int32_t runCount = MRDVisaRuns(f.lineLength, runs);
  // With any other length nothing is read and the part count stays 0.
  if (runCount > 0) {
    // One form value serves both visas, because MRDFormSpans goes by the line length.
    decodeRuns(gray, stride, height, work, MRD_FORM_VISA_LONG, runs, runCount, false);
    splitName(f.name, f.lineLength - 5);
  }
  MRD_LOG("MRD VRD action success.\n");
  return 0;
}

int MRDDecodeIDCard(const uint8_t *gray, int32_t stride, int32_t height, MRDWork *work) {
  MRDIdCardFields &f = work->idCard;
  f.name.partCount = 0;
  for (auto *a : {&f.state.alt, &f.docNumber.alt, &f.optional1.alt, &f.birth.alt, &f.expiry.alt, &f.nationality.alt,
                  &f.optional2.alt})
    *a = MRDAlternatives{};
  f.sex.valid = f.name.valid = f.compositePassed = f.allValid = 0;
  f.matchCount = 0;
  // No filler fallback: its position, 42, lies beyond these lines of 30.
  decodeRuns(gray, stride, height, work, MRD_FORM_IDCARD, MRDIdCardRuns, MRDIdCardRunCount, false);
  splitName(f.name, 30);
  MRD_LOG("MRD IDCRD action success.\n");
  return 0;
}
