// The checks and the result of whole forms, on work records filled as the
// decoders would from given zone texts (a classifier double: every position
// read unanimously unless a test gives it several candidates).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/FailingHeap.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "recognition/MRDForms.h"

namespace {

// Fills work records from given zone texts, runs a form's two check passes on them and compares
// the readings handed out in the result. Form places each character through set, which finds the
// slot by the form's spans and lets vote write the candidates in the alphabet of that position.
// check then cuts the name and runs the passes, after which MRDTransformData builds the result
// that readings and names unpack. Fields of the packed result go through formVal, because the test
// macros take their arguments by reference.
template <class T>
T formVal(T v) {
  return v;
}

// Looks the position up in the form's run table, which for a visa is first built for its line
// length. Outside every run the answer is the alphanumeric alphabet and zeroO stays as the caller
// set it, so it must be initialised.
MRDAlphabet alphabetAt(int32_t form, int32_t line, int32_t pos, bool *zeroO) {
  MRDPositionRun visa[16];
  const MRDPositionRun *runs = form == MRD_FORM_PASSPORT ? MRDPassportRuns : form == MRD_FORM_IDCARD ? MRDIdCardRuns : visa;
  const int32_t n = form == MRD_FORM_PASSPORT ? MRDPassportRunCount
                    : form == MRD_FORM_IDCARD ? MRDIdCardRunCount
                                              : MRDVisaRuns(form == MRD_FORM_VISA_LONG ? 44 : 36, visa);
  for (int32_t r = 0; r < n; ++r)
    if (runs[r].line == line && pos >= runs[r].first && pos <= runs[r].last) {
      *zeroO = runs[r].zeroO;
      return runs[r].alphabet;
    }
  return MRD_ALPHA_ALNUM;
}

// Inverts MRDAlphabetChar by trying the classes in turn; 0 means the alphabet does not hold the
// character.
uint32_t formClassOf(char c, MRDAlphabet a) {
  for (uint32_t k = 1; k < 40; ++k)
    if (MRDAlphabetChar(a, k) == c) return k;
  return 0;
}

// A slot read by five networks voting for the candidates (first the most votes).
void vote(MRDCharSlot *s, const std::string &cands, MRDAlphabet a) {
  // Wipes the earlier reading, since tests call set again on slots the constructor has already
  // filled.
  std::memset(s, 0, sizeof *s);
  const int32_t n = static_cast<int32_t>(cands.size());
  for (int32_t k = 0; k < n; ++k) {
    s->candClasses[k] = formClassOf(cands[static_cast<size_t>(k)], a);
    // The votes add up to five: "8B" gives 4 and 1, hence scores of 0.8 and 0.2. More than five
    // candidates would leave the first without a vote.
    s->candVotes[k] = k == 0 ? 5 - (n - 1) : 1;
    s->candScores[k] = s->candVotes[k] / 5.0;
  }
  s->candCount = n;
  // Comes last because it works from the finished candidate list, with the first candidate as the
  // slot's own reading.
  MRDFinishSlot(s, a, s->candClasses[0], s->candScores[0], false);
}

// Owns the work record and releases it at the end, along with the lists the passes hang on it.
// Each form keeps its slots in a different part of the record, so the form given must match the
// lines.
struct Form {
  std::unique_ptr<MRDWork> work = std::make_unique<MRDWork>();
  int32_t form;

  Form(int32_t f, const std::vector<std::string> &lines) : form(f) {
    MRDClearWork(work.get());
    work->formCode = f;
    if (f == MRD_FORM_VISA_LONG || f == MRD_FORM_VISA_SHORT) {
      // Set before any slot is looked up, as the spans are asked for with this record. The
      // optional data starts at 28, which leaves 16 characters of 44 or 8 of 36.
      work->visa.lineLength = f == MRD_FORM_VISA_LONG ? 44 : 36;
      work->visa.optionalLength = f == MRD_FORM_VISA_LONG ? 16 : 8;
    }
    // Every position given must lie in one of the form's spans, because set writes through the
    // pointer that slot returns.
    for (size_t l = 0; l < lines.size(); ++l)
      for (size_t p = 0; p < lines[l].size(); ++p) set(static_cast<int>(l), static_cast<int>(p), lines[l].substr(p, 1));
  }
  ~Form() { MRDReleaseWork(work.get()); }

  // Translates a place in the printed line into the field's own slot by its distance from the
  // start of the span; null if no span covers it.
  MRDCharSlot *slot(int line, int pos) {
    MRDSpan spans[MRD_SPANS_MAX];
    const int32_t n = MRDFormSpans(work.get(), form, spans);
    for (int32_t i = 0; i < n; ++i)
      if (spans[i].line == line && pos >= spans[i].first && pos < spans[i].first + spans[i].count)
        return spans[i].slots + (pos - spans[i].first);
    return nullptr;
  }
  void set(int line, int pos, const std::string &cands) {
    bool zeroO = false;
    vote(slot(line, pos), cands, alphabetAt(form, line, pos, &zeroO));
  }
  // The name parts as the decoder cuts them, then both passes.
  void check() {
    // The parts must be cut before the passes, which check the name by them. The passes' return
    // values are dropped here, so a test of failures has to call them itself.
    MRDWork &w = *work;
    if (form == MRD_FORM_PASSPORT) {
      w.passport.name.partCount = MRDSplitNameParts(w.passport.name.chars, 39, w.passport.name.parts);
      MRDPRF(&w);
      MRDPRSF(&w);
    } else if (form == MRD_FORM_IDCARD) {
      w.idCard.name.partCount = MRDSplitNameParts(w.idCard.name.chars, 30, w.idCard.name.parts);
      MRDIDCRF(&w);
      MRDIDCRSF(&w);
    } else {
      // 39 characters on the long visa, 31 on the short one.
      w.visa.name.partCount = MRDSplitNameParts(w.visa.name.chars, w.visa.lineLength - 5, w.visa.name.parts);
      MRDVRF(&w);
      MRDVRSF(&w);
    }
  }
};

// Takes each text by its stored length, so fillers at the end count as part of the reading.
std::vector<std::string> readings(const MRDResult &r, int slot) {
  std::vector<std::string> out;
  const MRDResultSlot s = r.slots[slot];
  const auto *e = static_cast<const MRDResultEntry *>(s.pointer);
  for (int32_t i = 0; i < s.count; ++i) out.emplace_back(e[i].text, static_cast<size_t>(e[i].length));
  return out;
}

// Slot 0 differs from the others: it points to name parts, and each part has its own list of
// readings.
std::vector<std::vector<std::string>> names(const MRDResult &r) {
  std::vector<std::vector<std::string>> out;
  const auto *parts = static_cast<const MRDResultNamePart *>(r.slots[0].pointer);
  for (int32_t p = 0; p < r.slots[0].count; ++p) {
    out.emplace_back();
    for (int32_t i = 0; i < parts[p].count; ++i)
      out.back().emplace_back(parts[p].first[i].text, static_cast<size_t>(parts[p].first[i].length));
  }
  return out;
}

// The standard's specimens (with a nationality of the table).
const std::string kTd3[2] = {"P<NLDERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<",
                             "L898902C36NLD7408122F1204159ZE184226B<<<<<10"};
const std::string kTd1[3] = {"I<NLDD231458907<<<<<<<<<<<<<<<", "7408122F1204159NLD<<<<<<<<<<<6",
                             "ERIKSSON<<ANNA<MARIA<<<<<<<<<<"};

using Strings = std::vector<std::string>;

TEST(MrzForms, PassportSpecimenReadsWhole) {
  Form f(MRD_FORM_PASSPORT, {kTd3[0], kTd3[1]});
  f.check();
  EXPECT_EQ(f.work->passport.allValid, 1);
  MRDResult r{};
  // Tests that read entryTotal or charTotal call this first; the others build the result without
  // it.
  MRDCountResult(f.work.get());
  ASSERT_EQ(MRDTransformData(&r, *f.work), 0);
  EXPECT_EQ(formVal(r.formCode), MRD_FORM_PASSPORT);
  EXPECT_EQ(readings(r, 5), Strings{"NLD"});
  EXPECT_EQ(names(r), (std::vector<Strings>{{"ERIKSSON"}, {"ANNA"}, {"MARIA"}}));
  EXPECT_EQ(readings(r, 1), Strings{"L898902C3"});
  EXPECT_EQ(readings(r, 6), Strings{"NLD"});
  EXPECT_EQ(readings(r, 2), Strings{"740812"});
  EXPECT_EQ(readings(r, 3), Strings{"F"});
  EXPECT_EQ(readings(r, 4), Strings{"120415"});
  EXPECT_EQ(readings(r, 8), Strings{"ZE184226B<<<<<"});
  EXPECT_EQ(readings(r, 10), Strings{kTd3[1]});
  // Entry order: state, name parts, document number, nationality, birth, sex, expiry, personal number, line.
  std::vector<int32_t> types;
  for (int32_t i = 0; i < f.work->entryTotal; ++i) types.push_back(r.entries[i].type);
  EXPECT_EQ(types, (std::vector<int32_t>{101, 102, 102, 102, 103, 104, 105, 106, 107, 108, 109}));
  // The eleven texts hold 103 characters, and one more is counted for each, 114 in all.
  EXPECT_EQ(f.work->charTotal, 3 + 8 + 4 + 5 + 9 + 3 + 6 + 1 + 6 + 14 + 44 + 11);
  MRDFreeMemory(&r);
}

TEST(MrzForms, FieldRowsFromCandidates) {
  Form f(MRD_FORM_PASSPORT, {kTd3[0], kTd3[1]});
  // Issuing state G / GU / Y: GGY stands twice in the table.
  f.set(0, 2, "G");
  // U gets one vote of five, yet it still counts as a possible reading.
  f.set(0, 3, "GU");
  f.set(0, 4, "Y");
  // Nationality D with two fillers: no code of the table.
  f.set(1, 11, "<");
  f.set(1, 12, "<");
  f.set(1, 10, "D");
  // Birth read unanimously but failing its check digit.
  f.set(1, 19, "3");
  // Sex X.
  f.set(1, 20, "X");
  // The document number's "8" might be a "B": only one reading passes.
  f.set(1, 1, "8B");
  // B is worth 11 against 8, so at weight 3 the sum goes from 316 to 325 and would need the digit
  // 5 instead of the printed 6.
  f.check();
  const MRDPassportFields &p = f.work->passport;
  // 740812 sums to 122 and needs a 2. With a single candidate at each position there is nothing
  // else to try, so no combinations are listed.
  EXPECT_EQ(p.birth.alt.count, 0);
  EXPECT_EQ(p.birth.alt.combinations, nullptr);
  EXPECT_EQ(p.sex.valid, 0);
  EXPECT_EQ(p.allValid, 0);
  MRDResult r{};
  ASSERT_EQ(MRDTransformData(&r, *f.work), 0);
  // Codes that occur twice are handed out twice; a caller must not expect distinct readings.
  EXPECT_EQ(readings(r, 5), (Strings{"GGY", "GUY", "GGY"}));
  EXPECT_EQ(readings(r, 6), Strings{});
  EXPECT_EQ(readings(r, 2), Strings{});
  EXPECT_EQ(readings(r, 3), Strings{});
  EXPECT_EQ(readings(r, 1), Strings{"L898902C3"});
  // No composite: nationality has no reading to take part with.
  EXPECT_EQ(readings(r, 10), Strings{});
  MRDFreeMemory(&r);
}

TEST(MrzForms, EmptyNameIsValid) {
  Form f(MRD_FORM_PASSPORT, {"P<NLD" + std::string(39, '<'), kTd3[1]});
  f.check();
  // Thirty-nine fillers give no parts, which counts as a valid name and does not spoil allValid.
  // The result then holds a null pointer, so the count has to be looked at first.
  EXPECT_EQ(f.work->passport.name.partCount, 0);
  EXPECT_EQ(f.work->passport.name.valid, 1);
  EXPECT_EQ(f.work->passport.allValid, 1);
  MRDResult r{};
  ASSERT_EQ(MRDTransformData(&r, *f.work), 0);
  EXPECT_EQ(formVal(r.slots[0].count), 0);
  EXPECT_EQ(formVal(r.nameParts), nullptr);
  MRDFreeMemory(&r);
}

TEST(MrzForms, IdCardCompositeIgnoresLineOne) {
  Form f(MRD_FORM_IDCARD, {kTd1[0], kTd1[1], kTd1[2]});
  f.set(0, 8, "3");  // D23145890 read as D23345890: its check fails
  f.check();
  const MRDIdCardFields &c = f.work->idCard;
  // The changed character has weight 7, so the sum goes from 207 to 221 and the digit from 7 to 1.
  EXPECT_EQ(c.docNumber.alt.confirmed, 0);
  EXPECT_EQ(c.compositePassed, 1);
  EXPECT_EQ(c.matchCount, 1);
  MRDCountResult(f.work.get());
  MRDResult r{};
  ASSERT_EQ(MRDTransformData(&r, *f.work), 0);
  EXPECT_EQ(readings(r, 9), Strings{});
  EXPECT_EQ(readings(r, 10), Strings{kTd1[1]});
  // Optional data made up of fillers alone is still a reading at full length, unlike an empty
  // name.
  EXPECT_EQ(readings(r, 7), Strings{"<<<<<<<<<<<<<<<"});
  EXPECT_EQ(readings(r, 8), Strings{"<<<<<<<<<<<"});
  EXPECT_EQ(names(r), (std::vector<Strings>{{"ERIKSSON"}, {"ANNA"}, {"MARIA"}}));
  // Identity-card order: the name parts come last.
  EXPECT_EQ(r.entries[0].type, 301);
  EXPECT_EQ(r.entries[f.work->entryTotal - 1].type, 310);
  MRDFreeMemory(&r);
}

TEST(MrzForms, ShortVisaOptionalData) {
  Form f(MRD_FORM_VISA_SHORT, {"V<NLDERIKSSON<<ANNA<MARIA<<<<<<<<<<<", "L8988901C4XXX4009078F9612109ZE1<<<<<"});
  f.set(1, 30, "1I");  // no check: both readings stand
  f.check();
  MRDResult r{};
  ASSERT_EQ(MRDTransformData(&r, *f.work), 0);
  EXPECT_EQ(formVal(r.formCode), MRD_FORM_VISA_SHORT);
  // The reading with more votes comes first.
  EXPECT_EQ(readings(r, 8), (Strings{"ZE1<<<<<", "ZEI<<<<<"}));
  EXPECT_EQ(readings(r, 1), Strings{"L8988901C"});
  EXPECT_EQ(readings(r, 6), Strings{"XXX"});
  // Visas carry no composite digit, so this slot stays empty.
  EXPECT_EQ(readings(r, 10), Strings{});
  EXPECT_EQ(f.work->visa.allValid, 0);  // the optional data was not unanimous
  MRDFreeMemory(&r);
}

TEST(MrzForms, AllocationFailuresLeaveNothing) {
  // Moves the failing allocation along step by step, so that the search, the building of the
  // result and a run without failure can each be met.
  for (int failAt = 0; failAt < 8; ++failAt) {
    Form f(MRD_FORM_PASSPORT, {kTd3[0], kTd3[1]});
    f.set(1, 1, "8B");
    f.set(1, 30, "E3");
    f.set(0, 3, "TI");
    // Installed after the form is filled, so only allocations of the passes and the result are
    // counted.
    qvtest::FailingHeap heap(failAt);
    ASSERT_TRUE(heap.installed());
    // Repeats the steps of check to get hold of the search's return value.
    f.work->passport.name.partCount = MRDSplitNameParts(f.work->passport.name.chars, 39, f.work->passport.name.parts);
    MRDPRF(f.work.get());
    const int searched = MRDPRSF(f.work.get());
    MRDResult r{};
    // After a failed search the result is not built and stays zeroed; -1 merely marks that.
    const int built = searched == 0 ? MRDTransformData(&r, *f.work) : -1;
    if (searched != 0) {
      EXPECT_EQ(searched, ERR_LOWMEMORY);
      EXPECT_EQ(heap.live(), 0) << failAt;  // every list of the form released
    } else if (built != 0) {
      EXPECT_EQ(built, ERR_LOWMEMORY);
      // A build that fails halfway must leave no pointer or count in the record, or the release
      // below would act on stale ones.
      EXPECT_EQ(formVal(r.characters), nullptr);
      EXPECT_EQ(formVal(r.entries), nullptr);
      EXPECT_EQ(formVal(r.nameParts), nullptr);
      for (const MRDResultSlot &s : r.slots) EXPECT_TRUE(s.count == 0 && s.pointer == nullptr);
    } else {
      EXPECT_EQ(readings(r, 1), Strings{"L898902C3"});
    }
    MRDFreeMemory(&r);
    // Released while the test heap is still in place, so its live count can be checked. Form's
    // destructor releases the same record again, which therefore has to be harmless.
    MRDReleaseWork(f.work.get());
    EXPECT_EQ(heap.live(), 0) << failAt;
  }
}

}  // namespace
