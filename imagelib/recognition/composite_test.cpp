// Composite check of a data line over the fields' readings and combinations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognition/MRDFields.h"

namespace {

// Runs the composite search on hand-made fields and checks which combinations of readings it
// accepts. read turns text into slots of one candidate, rows lays out several readings of a field,
// and Passport ties both to their places in a line of 44. A test swaps an entry of alt to offer
// other readings, calls search, then turns a match back into text with line. Class numbers depend
// on the alphabet: a filler is 37, 11 or 27.
uint32_t classOf(char c, MRDAlphabet a) {
  if (c == '<') return a == MRD_ALPHA_ALNUM ? 37 : a == MRD_ALPHA_DIGIT ? 11 : 27;
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 1);
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(a == MRD_ALPHA_ALNUM ? c - 'A' + 11 : c - 'A' + 1);
  return 0;
}

// A character that classOf does not know gets class 0 and is not unique. Only candCount is set;
// the slot's candidate lists stay zero.
std::vector<MRDCharSlot> read(const std::string &t, MRDAlphabet a) {
  std::vector<MRDCharSlot> v;
  for (char c : t) {
    MRDCharSlot s{};
    s.ch = static_cast<uint8_t>(c);
    s.cls = classOf(c, a);
    s.unique = s.cls != 0;
    s.candCount = 1;
    v.push_back(s);
  }
  return v;
}

// Readings lie end to end without separators, so each must be as long as the field: of two
// document numbers, the second starts at element 9.
std::vector<MRDCandidate> rows(const std::vector<std::string> &texts, MRDAlphabet a) {
  std::vector<MRDCandidate> v;
  for (const auto &t : texts)
    for (char c : t) v.push_back(MRDCandidate{static_cast<uint8_t>(c), classOf(c, a), 1.0});
  return v;
}

// Passport line 2 of the standard's specimen: composite digit 0.
const std::string kLine = "L898902C36UTO7408122F1204159ZE184226B<<<<<10";

// fields and fixed point into this object's own vectors and alt, so a copy would still refer to
// the original. The same pointers let a test change alt after construction and have the next
// search see it.
struct Passport {
  std::vector<MRDCharSlot> line2 = read(kLine, MRD_ALPHA_DIGIT);
  std::vector<MRDCharSlot> doc, nat, birth, expiry, personal;
  MRDAlternatives alt[5] = {};
  std::vector<MRDCompositeField> fields;
  std::vector<MRDCompositeFixed> fixed;

  explicit Passport(const std::string &l) {
    line2 = read(l, MRD_ALPHA_DIGIT);
    doc = read(l.substr(0, 9), MRD_ALPHA_ALNUM);
    nat = read(l.substr(10, 3), MRD_ALPHA_LETTER);
    birth = read(l.substr(13, 6), MRD_ALPHA_DIGIT);
    expiry = read(l.substr(21, 6), MRD_ALPHA_DIGIT);
    personal = read(l.substr(28, 14), MRD_ALPHA_ALNUM);
    // The slot's class must fit the alphabet named in fixed: F is 6 either way, but a filler would
    // be 11 among digits and 27 among letters.
    line2[20] = read(l.substr(20, 1), MRD_ALPHA_LETTER)[0];
    for (auto &a : alt) a.confirmed = 1;
    fields = {{doc.data(), 9, 0, MRD_ALPHA_ALNUM, &alt[0]},
              {nat.data(), 3, 10, MRD_ALPHA_LETTER, &alt[1]},
              {birth.data(), 6, 13, MRD_ALPHA_DIGIT, &alt[2]},
              {expiry.data(), 6, 21, MRD_ALPHA_DIGIT, &alt[3]},
              {personal.data(), 14, 28, MRD_ALPHA_ALNUM, &alt[4]}};
    // Check digits of the four checked fields, then the composite digit. With the sex they make 6
    // places beside the fields' 38, which fills the line of 44.
    for (int p : {9, 19, 27, 42, 43}) fixed.push_back({&line2[p], p, MRD_ALPHA_DIGIT});
    fixed.push_back({&line2[20], 20, MRD_ALPHA_LETTER});
  }
  int search(int32_t (*m)[MRD_COMPOSITE_FIELDS_MAX], int32_t *n) {
    return MRDCompositeSearch(fields.data(), 5, fixed.data(), 6, line2[43], MRDPassportCompositeWeights, 43, m, n);
  }
  std::string line(const int32_t *match) {
    // Starts blank, so a place that neither a field nor a fixed slot fills shows up in the
    // comparison.
    std::string s(44, ' ');
    MRDCompositeLine(fields.data(), 5, fixed.data(), 6, match, &s[0]);
    return s;
  }
};

TEST(MrzComposite, PassportConfirmedLine) {
  Passport p(kLine);
  int32_t m[MRD_COMPOSITE_MATCHES_MAX][MRD_COMPOSITE_FIELDS_MAX], n = 0;
  ASSERT_EQ(p.search(m, &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(std::vector<int32_t>(m[0], m[0] + 5), (std::vector<int32_t>{-1, -1, -1, -1, -1}));
  EXPECT_EQ(p.line(m[0]), kLine);
  Passport wrong(kLine.substr(0, 43) + "1");
  // A sum that misses the digit is no error: the search returns 0 with an empty list.
  ASSERT_EQ(wrong.search(m, &n), 0);
  EXPECT_EQ(n, 0);
}

TEST(MrzComposite, CombinationRebuildsTheLine) {
  // The document number was misread; its combinations hold a wrong and the right reading.
  std::string misread = kLine;
  misread[5] = 'O';
  Passport p(misread);
  // O is worth 24 and 0 nothing, so at weight 1 row 1 shifts the sum's last digit by 4 and only
  // row 0 fits.
  auto combos = rows({"L898902C3", "L8989O2C3"}, MRD_ALPHA_ALNUM);
  p.alt[0] = MRDAlternatives{0, combos.data(), 2, 0};
  int32_t m[MRD_COMPOSITE_MATCHES_MAX][MRD_COMPOSITE_FIELDS_MAX], n = 0;
  ASSERT_EQ(p.search(m, &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(m[0][0], 0);
  EXPECT_EQ(p.line(m[0]), kLine);  // from row 0, not the slots' "O"

  // Neither confirmed nor given combinations, the field has no reading at all, and this does end
  // in an error.
  p.alt[0] = MRDAlternatives{};
  EXPECT_EQ(p.search(m, &n), -4002);
  EXPECT_EQ(n, 0);
}

TEST(MrzComposite, MatchListKeepsFifty) {
  // Sixty readings of the personal number with the same check value.
  Passport p(kLine);
  std::vector<std::string> texts(60, "ZE184226B<<<<<");
  auto combos = rows(texts, MRD_ALPHA_ALNUM);
  p.alt[4] = MRDAlternatives{0, combos.data(), 60, 0};
  int32_t m[MRD_COMPOSITE_MATCHES_MAX][MRD_COMPOSITE_FIELDS_MAX], n = 0;
  ASSERT_EQ(p.search(m, &n), 0);
  EXPECT_EQ(n, MRD_COMPOSITE_MATCHES_MAX);
  // The rows are taken in order, so the first fifty stay and the last match names row 49.
  EXPECT_EQ(m[49][4], 49);
}

TEST(MrzComposite, IdCardUsesLineTwoOnly) {
  const std::string l2 = "7408122F1204159UTO<<<<<<<<<<<6";
  auto line = read(l2, MRD_ALPHA_DIGIT);
  auto birth = read(l2.substr(0, 6), MRD_ALPHA_DIGIT), expiry = read(l2.substr(8, 6), MRD_ALPHA_DIGIT);
  auto nat = read(l2.substr(15, 3), MRD_ALPHA_LETTER), opt = read(l2.substr(18, 11), MRD_ALPHA_ALNUM);
  line[7] = read("F", MRD_ALPHA_LETTER)[0];
  MRDAlternatives alt[4] = {};
  for (auto &a : alt) a.confirmed = 1;
  const MRDCompositeField fields[4] = {{birth.data(), 6, 0, MRD_ALPHA_DIGIT, &alt[0]},
                                       {expiry.data(), 6, 8, MRD_ALPHA_DIGIT, &alt[1]},
                                       {nat.data(), 3, 15, MRD_ALPHA_LETTER, &alt[2]},
                                       {opt.data(), 11, 18, MRD_ALPHA_ALNUM, &alt[3]}};
  const MRDCompositeFixed fixed[4] = {{&line[6], 6, MRD_ALPHA_DIGIT},
                                      {&line[7], 7, MRD_ALPHA_LETTER},
                                      {&line[14], 14, MRD_ALPHA_DIGIT},
                                      {&line[29], 29, MRD_ALPHA_DIGIT}};
  int32_t m[MRD_COMPOSITE_MATCHES_MAX][MRD_COMPOSITE_FIELDS_MAX], n = 0;
  // Whatever line 1's document number reads, it has no part in the sum.
  ASSERT_EQ(MRDCompositeSearch(fields, 4, fixed, 4, line[29], MRDIdCardCompositeWeights, 29, m, &n), 0);
  EXPECT_EQ(n, 1);
}

}  // namespace
