// Field checks of the zone reader: check digits against an independent
// reference, the country table, the candidate searches and the result record.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "core/PMMemory.h"
#include "recognition/MRDFields.h"
#include "recognition/MRDResult.h"

namespace {

const std::string kFieldsDir = QV_SOURCE_DIR "/imagelib/recognition";

// Mirror of MRDCheckValue's class numbering, written out again so that the tests do not lean on
// the code they check. The letter A is class 11 among alphanumerics and 1 among letters.
uint32_t fieldClassOf(char c, MRDAlphabet a) {
  if (c == '<') return a == MRD_ALPHA_ALNUM ? 37 : a == MRD_ALPHA_DIGIT ? 11 : 27;
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 1);
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(a == MRD_ALPHA_ALNUM ? c - 'A' + 11 : c - 'A' + 1);
  return 0;
}

// A slot read unanimously as its first candidate; the others follow it.
MRDCharSlot slot(const std::string &cands, MRDAlphabet a = MRD_ALPHA_ALNUM) {
  MRDCharSlot s{};
  for (size_t k = 0; k < cands.size(); ++k) {
    s.candChars[k] = static_cast<uint8_t>(cands[k]);
    s.candClasses[k] = fieldClassOf(cands[k], a);
    // Scores fall by 0.1 for each candidate, so a copied score shows which candidate it came from.
    s.candScores[k] = 1.0 - 0.1 * k;
    s.candVotes[k] = 1;
  }
  s.candCount = static_cast<int32_t>(cands.size());
  s.ch = s.candChars[0];
  s.cls = s.candClasses[0];
  // A second candidate makes the slot ambiguous, and MRDSlotRead then refuses it.
  s.unique = cands.size() == 1;
  return s;
}

std::vector<MRDCharSlot> slots(const std::string &text, MRDAlphabet a = MRD_ALPHA_ALNUM) {
  std::vector<MRDCharSlot> v;
  for (char c : text) v.push_back(slot(std::string(1, c), a));
  return v;
}

std::string rowText(const MRDCandidate *row, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(row[i].ch);
  return s;
}

// The rows lie end to end in one array, so row r starts at r * n.
std::vector<std::string> listText(const MRDAlternatives &alt, int n) {
  std::vector<std::string> v;
  for (int r = 0; r < alt.count; ++r) v.push_back(rowText(alt.combinations + r * n, n));
  return v;
}

// Runs each reference field through both routes, as text by MRDCheckDigit and as classes by
// MRDConfirmChecked, so the character values and the class values cannot drift apart.
TEST(MrzCheckDigits, AgreeWithIndependentReference) {
  const qvtest::ToolResult r = qvtest::runTool({"/usr/bin/python3", kFieldsDir + "/mrz_check_reference.py", "65"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string kind, text, digit;
  int fields = 0, lines = 0;
  // Each output line is read as three words split at white space.
  while (in >> kind >> text >> digit) {
    const int32_t want = digit[0] - '0';
    if (kind == "field") {
      ++fields;
      EXPECT_EQ(MRDCheckDigit(text.data(), static_cast<int32_t>(text.size())), want) << text;
      // Six characters are taken for a date and get digit classes; the other lengths are
      // alphanumeric.
      const bool dateField = text.size() == 6;
      const MRDAlphabet a = dateField ? MRD_ALPHA_DIGIT : MRD_ALPHA_ALNUM;
      const auto field = slots(text, a);
      const MRDCharSlot good = slot(digit, MRD_ALPHA_DIGIT);
      // The next digit up, with 9 wrapping to 0, is certain to differ from the right one.
      const MRDCharSlot bad = slot(std::string(1, static_cast<char>('0' + (want + 1) % 10)), MRD_ALPHA_DIGIT);
      EXPECT_TRUE(MRDConfirmChecked(field.data(), static_cast<int32_t>(field.size()), good, a)) << text;
      EXPECT_FALSE(MRDConfirmChecked(field.data(), static_cast<int32_t>(field.size()), bad, a)) << text;
    } else {
      ++lines;
      const bool td3 = kind == "td3";
      EXPECT_EQ(MRDCompositeDigit(text.data(), td3 ? MRDPassportCompositeWeights : MRDIdCardCompositeWeights,
                                  td3 ? 43 : 29),
                want)
          << text;
    }
  }
  // Without these counts a script that printed nothing would pass.
  EXPECT_EQ(fields, 600);
  EXPECT_EQ(lines, 100);
}

TEST(MrzCheckDigits, SpecimenAndFillerCases) {
  const auto doc = slots("L898902C3");
  EXPECT_TRUE(MRDConfirmChecked(doc.data(), 9, slot("6", MRD_ALPHA_DIGIT), MRD_ALPHA_ALNUM));
  EXPECT_FALSE(MRDConfirmChecked(doc.data(), 9, slot("5", MRD_ALPHA_DIGIT), MRD_ALPHA_ALNUM));
  // A check slot that was not read unanimously confirms nothing.
  EXPECT_FALSE(MRDConfirmChecked(doc.data(), 9, slot("65", MRD_ALPHA_DIGIT), MRD_ALPHA_ALNUM));
  // Only the class is cleared. The character stays 0, yet the field must fail, which shows that
  // the class decides.
  auto unread = doc;
  unread[4].cls = 0;
  EXPECT_FALSE(MRDConfirmChecked(unread.data(), 9, slot("6", MRD_ALPHA_DIGIT), MRD_ALPHA_ALNUM));

  const auto fillers = slots(std::string(14, '<'));
  // Fourteen fillers sum to 0, which both "<" and 0 stand for as a check.
  EXPECT_TRUE(MRDConfirmPersonalNumber(fillers.data(), slot("<", MRD_ALPHA_DIGIT)));
  EXPECT_TRUE(MRDConfirmPersonalNumber(fillers.data(), slot("0", MRD_ALPHA_DIGIT)));
  EXPECT_FALSE(MRDConfirmPersonalNumber(fillers.data(), slot("1", MRD_ALPHA_DIGIT)));
}

// Covers the ends of the ranges, the fillers and, for digits and letters, the first class past the
// filler.
TEST(MrzCheckValues, Tables) {
  const struct {
    MRDAlphabet a;
    uint32_t cls;
    int32_t value;
  } rows[] = {{MRD_ALPHA_ALNUM, 0, -1},  {MRD_ALPHA_ALNUM, 1, 0},   {MRD_ALPHA_ALNUM, 10, 9},
              {MRD_ALPHA_ALNUM, 11, 10}, {MRD_ALPHA_ALNUM, 36, 35}, {MRD_ALPHA_ALNUM, 37, 0},
              {MRD_ALPHA_DIGIT, 0, -1},  {MRD_ALPHA_DIGIT, 10, 9},  {MRD_ALPHA_DIGIT, 11, 0},
              {MRD_ALPHA_DIGIT, 12, -1}, {MRD_ALPHA_LETTER, 1, 10}, {MRD_ALPHA_LETTER, 26, 35},
              {MRD_ALPHA_LETTER, 27, 0}, {MRD_ALPHA_LETTER, 28, -1}};
  for (const auto &r : rows) EXPECT_EQ(MRDCheckValue(r.a, r.cls), r.value) << r.a << " " << r.cls;
}

// Compares the script's output with the source file byte by byte, so an edit of the table by hand
// fails here. The file is opened as binary to keep line ends unchanged.
TEST(MrzCountryCodes, ScriptStillWritesTheTable) {
  const qvtest::ToolResult r =
      qvtest::runTool({"/usr/bin/python3", QV_SOURCE_DIR "/scripts/mrz_country_codes.py"});
  ASSERT_EQ(r.status, 0) << r.err;
  FILE *f = fopen((kFieldsDir + "/MRDCountryCodes.cpp").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string committed;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) committed.append(buf, n);
  fclose(f);
  EXPECT_EQ(r.out, committed);
  EXPECT_EQ(MRDCountryCodeCount, 283);
  // 283 codes of three characters make 849, and the last one starts at 282 * 3 = 846.
  EXPECT_EQ(std::strlen(MRDCountryCodes), 849u);
  EXPECT_EQ(std::string(MRDCountryCodes, 3), "ABW");
  EXPECT_EQ(std::string(MRDCountryCodes + 846, 3), "ZAR");
  EXPECT_TRUE(MRDIsCountryCode("D<<") == false);
  EXPECT_TRUE(MRDIsCountryCode("DEU"));
}

TEST(MrzFieldSearch, Rows) {
  MRDAlternatives alt{};
  // GGY stands twice in the table.
  const MRDCharSlot country[3] = {slot("G"), slot("GU"), slot("Y")};
  // The product is 2, so the search has room for 4 rows and the three matches fit. They come in
  // table order, which puts GUY between the two GGY.
  ASSERT_EQ(MRDSearchField(MRD_FIELD_COUNTRY, country, 3, nullptr, &alt), 0);
  EXPECT_EQ(listText(alt, 3), (std::vector<std::string>{"GGY", "GUY", "GGY"}));
  EXPECT_EQ(alt.single, 0);
  MRDReleaseAlternatives(&alt);

  // The second candidate makes the product 2, so the table is really searched and the empty result
  // is not the early return.
  const MRDCharSlot german[3] = {slot("DO"), slot("<"), slot("<")};
  // Needed before each search, since one that finds nothing leaves alt as it was.
  alt = {};
  ASSERT_EQ(MRDSearchField(MRD_FIELD_COUNTRY, german, 3, nullptr, &alt), 0);
  EXPECT_EQ(alt.count, 0);
  EXPECT_EQ(alt.combinations, nullptr);

  // A unanimous date failing its check has one combination: nothing to search.
  const auto date = slots("740812", MRD_ALPHA_DIGIT);
  const MRDCharSlot wrong = slot("1", MRD_ALPHA_DIGIT);
  EXPECT_FALSE(MRDConfirmChecked(date.data(), 6, wrong, MRD_ALPHA_DIGIT));
  alt = {};
  // The date sums to 122 and wants a 2, so a check of 1 fails; the product of 1 then returns
  // before any list is allocated.
  ASSERT_EQ(MRDSearchField(MRD_FIELD_DATE, date.data(), 6, &wrong, &alt), 0);
  EXPECT_EQ(alt.count, 0);
  EXPECT_EQ(alt.combinations, nullptr);

  // An ambiguous document number: only the specimen passes its check.
  auto doc = slots("L898902C3");
  // Two doubtful positions give four combinations with the sums 316, 325, 498 and 507. Only the
  // first ends in the check digit 6.
  doc[1] = slot("8B");
  doc[6] = slot("2S");
  const MRDCharSlot six = slot("6", MRD_ALPHA_DIGIT);
  alt = {};
  ASSERT_EQ(MRDSearchField(MRD_FIELD_DOCNUMBER, doc.data(), 9, &six, &alt), 0);
  EXPECT_EQ(listText(alt, 9), (std::vector<std::string>{"L898902C3"}));
  EXPECT_EQ(alt.single, 1);
  // The 2 is the first candidate of position 6, so its score of 1.0 must have come along with it.
  EXPECT_EQ(alt.combinations[6].score, 1.0);
  MRDReleaseAlternatives(&alt);

  // Optional data keeps every combination, position 0 varying fastest.
  const MRDCharSlot opt[3] = {slot("AB"), slot("<"), slot("12", MRD_ALPHA_ALNUM)};
  alt = {};
  ASSERT_EQ(MRDSearchField(MRD_FIELD_OPTIONAL, opt, 3, nullptr, &alt), 0);
  // The product is 2 * 1 * 2 = 4, and without a check digit all four rows stay.
  EXPECT_EQ(listText(alt, 3), (std::vector<std::string>{"A<1", "B<1", "A<2", "B<2"}));
  MRDReleaseAlternatives(&alt);
}

TEST(MrzFieldSearch, HugeProductIsNotSearched) {
  // Six candidates on fourteen positions: 7.8e10 rows would wrap a 32-bit product.
  std::vector<MRDCharSlot> personal(14, slot("0OQDU8"));
  // The seventh position already takes the product past the limit, so the loop stops there.
  EXPECT_EQ(MRDCandidateProduct(personal.data(), 14), -1);
  const MRDCharSlot check = slot("0", MRD_ALPHA_DIGIT);
  MRDAlternatives alt{};
  // Too many combinations count as nothing found, not as an error.
  ASSERT_EQ(MRDSearchField(MRD_FIELD_PERSONAL, personal.data(), 14, &check, &alt), 0);
  EXPECT_EQ(alt.count, 0);
  EXPECT_EQ(alt.combinations, nullptr);
  personal.resize(6);
  EXPECT_EQ(MRDCandidateProduct(personal.data(), 6), 46656);
  // Refused on the count itself, before the multiplication.
  personal[0].candCount = 11;  // beyond the slot's lists
  EXPECT_EQ(MRDCandidateProduct(personal.data(), 6), -1);
}

TEST(MrzFieldChecks, SexAndUnanimity) {
  const struct {
    const char *cands;
    bool valid;
  } rows[] = {{"M", true}, {"F", true}, {"<", true}, {"X", false}, {"MF", false}};
  // X is unanimous but not an accepted character; MF holds two accepted ones but is ambiguous.
  for (const auto &r : rows) EXPECT_EQ(MRDSexValid(slot(r.cands, MRD_ALPHA_LETTER)), r.valid) << r.cands;
  const MRDCharSlot ok[3] = {slot("D"), slot("E"), slot("U")};
  const MRDCharSlot unsure[3] = {slot("D"), slot("EF"), slot("U")};
  EXPECT_TRUE(MRDConfirmCountry(ok));
  EXPECT_FALSE(MRDConfirmCountry(unsure));
  EXPECT_TRUE(MRDAllUnique(ok, 3));
  EXPECT_FALSE(MRDAllUnique(unsure, 3));
  // An empty run has no position that could fail.
  EXPECT_TRUE(MRDAllUnique(ok, 0));
}

TEST(MrzResultRecord, InitializeAndRelease) {
  MRDResult r;
  // Filled with a non-zero pattern so that any byte the initialization misses shows up.
  std::memset(&r, 0xEE, sizeof r);
  r.checkRequest = 1;
  EXPECT_EQ(MRDDataInitialize(&r), 0);
  EXPECT_EQ(r.checkRequest, 1);  // the caller's byte
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&r);
  // Starts at 1 because checkRequest is the first byte and belongs to the caller.
  for (size_t i = 1; i < sizeof r; ++i) ASSERT_EQ(raw[i], 0) << i;

  r.formCode = MRD_FORM_PASSPORT;
  // Taken from AllocateMemory because MRDFreeMemory is to release them.
  r.entries = static_cast<MRDResultEntry *>(AllocateMemory(nullptr, 2 * sizeof(MRDResultEntry), PM_ALLOC_ZERO));
  r.characters = static_cast<uint8_t *>(AllocateMemory(nullptr, 8, PM_ALLOC_ZERO));
  r.nameParts = static_cast<MRDResultNamePart *>(AllocateMemory(nullptr, sizeof(MRDResultNamePart), PM_ALLOC_ZERO));
  // The slots repeat pointers already held in entries and nameParts, so these two blocks can be
  // reached twice but may be freed only once.
  r.slots[1] = {1, r.entries};
  r.slots[0] = {1, r.nameParts};
  EXPECT_EQ(MRDFreeMemory(&r), 0);
  EXPECT_EQ(r.checkRequest, 1);
  for (size_t i = 1; i < sizeof r; ++i) ASSERT_EQ(raw[i], 0) << i;
  // A cleared record, and a second release, are harmless.
  EXPECT_EQ(MRDFreeMemory(&r), 0);
  EXPECT_EQ(MRDDataTerminal(&r), 0);
  EXPECT_EQ(MRDCheckResult(&r), 0);
}

}  // namespace
