// Decoding of read positions: candidates, the 0/O completion, the filler
// fallback, name parts and the position tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognition/MRDDecode.h"

namespace {

// A class and the number of networks that chose it; voted divides by the networks that answered,
// so 3 votes of 4 score 0.75.
struct Vote {
  uint32_t cls;
  int32_t votes;
};

// The slot as the classifier leaves it for a vote of five networks.
MRDCharSlot voted(const std::vector<Vote> &v, int32_t networks = 5) {
  MRDCharSlot s{};
  for (size_t j = 0; j < v.size(); ++j) {
    s.candClasses[j] = v[j].cls;
    s.candVotes[j] = v[j].votes;
    s.candScores[j] = static_cast<double>(v[j].votes) / networks;
  }
  s.candCount = static_cast<int32_t>(v.size());
  return s;
}

// The position in the alphabet is the class, so alnum('O') gives 25 and letter('<') gives 27.
uint32_t alnum(char c) { return static_cast<uint32_t>(std::string(MRDAlnumAlphabet).find(c)); }
uint32_t letter(char c) { return static_cast<uint32_t>(std::string(MRDLetterAlphabet).find(c)); }

TEST(MrzDecode, ZeroOCompletion) {
  // O three votes, D one, of four answering networks.
  MRDCharSlot s = voted({{alnum('O'), 3}, {alnum('D'), 1}}, 4);
  // The score of 0.75 passed in must not survive: adding 0 raises the total from 4 to 5 votes, so
  // O falls to 3/5.
  MRDFinishSlot(&s, MRD_ALPHA_ALNUM, alnum('O'), 0.75, true);
  ASSERT_EQ(s.candCount, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(s.candChars), 3), "OD0");
  EXPECT_DOUBLE_EQ(s.candScores[0], 3.0 / 5);
  EXPECT_DOUBLE_EQ(s.candScores[1], 1.0 / 5);
  // The added 0 ties with D at one vote and stays last, as candidates are not sorted again.
  EXPECT_DOUBLE_EQ(s.candScores[2], 1.0 / 5);
  EXPECT_EQ(s.ch, 'O');
  EXPECT_DOUBLE_EQ(s.score, 0.6);
  EXPECT_EQ(s.unique, 0);

  // All five read "0".
  s = voted({{alnum('0'), 5}});
  MRDFinishSlot(&s, MRD_ALPHA_ALNUM, alnum('0'), 1.0, true);
  ASSERT_EQ(s.candCount, 2);
  EXPECT_EQ(s.candChars[1], 'O');
  // The added candidate needs the matching class as well as the character, since later steps work
  // on classes.
  EXPECT_EQ(s.candClasses[1], 25u);
  EXPECT_DOUBLE_EQ(s.candScores[0], 5.0 / 6);
  EXPECT_DOUBLE_EQ(s.candScores[1], 1.0 / 6);
  EXPECT_EQ(s.ch, '0');
  EXPECT_EQ(s.unique, 0);

  // Without the completion (a date, or neither letter present) the answer stays.
  const struct {
    MRDAlphabet a;
    std::vector<Vote> v;
    uint32_t answer;
    bool completion;
    char ch;
    int32_t count;
    uint8_t unique;
  } rows[] = {{MRD_ALPHA_DIGIT, {{1, 5}}, 1, false, '0', 1, 1},
              {MRD_ALPHA_ALNUM, {{alnum('0'), 4}, {alnum('O'), 1}}, alnum('0'), true, '0', 2, 0},
              {MRD_ALPHA_ALNUM, {{alnum('A'), 5}}, alnum('A'), true, 'A', 1, 1},
              {MRD_ALPHA_LETTER, {{0, 0}}, 0, false, '?', 1, 0}};
  // The second row already holds both 0 and O, so nothing is added and the count stays 2. The last
  // row has one candidate but is not unique, because its answer is class 0.
  for (const auto &r : rows) {
    s = voted(r.v);
    MRDFinishSlot(&s, r.a, r.answer, 1.0, r.completion);
    EXPECT_EQ(s.ch, r.ch);
    EXPECT_EQ(s.candCount, r.count);
    EXPECT_EQ(s.unique, r.unique);
  }
  // s still holds the last row here, the vote without a reading.
  EXPECT_EQ(s.candChars[0], '?');
}

TEST(MrzDecode, FillerFallback) {
  MRDCharSlot s{};
  MRDFillerFallback(&s, letter('<'), 0.9);
  // The letter score of 0.9 goes to the slot, while its only candidate gets 1.0.
  EXPECT_EQ(s.ch, '<');
  EXPECT_EQ(s.cls, 11u);
  EXPECT_EQ(s.unique, 1);
  EXPECT_EQ(s.candCount, 1);
  EXPECT_DOUBLE_EQ(s.candScores[0], 1.0);
  // The filler counts as 0 in check digit sums. This depends on the class having been translated
  // to the digit alphabet's 11.
  EXPECT_EQ(MRDCheckValue(MRD_ALPHA_DIGIT, s.cls), 0);
  // Reusing the filled slot shows that a failed fallback also wipes the earlier answer.
  MRDFillerFallback(&s, letter('K'), 0.9);
  EXPECT_EQ(s.ch, '?');
  EXPECT_EQ(s.cls, 0u);
  EXPECT_EQ(s.unique, 0);
  // A score of 0 means no answer, even when the class is the filler's.
  MRDFillerFallback(&s, letter('<'), 0.0);
  EXPECT_EQ(s.ch, '?');
}

// Builds finished slots from text. A '?' gets score 0, which is what makes the splitter treat it
// as unread rather than as a letter or a filler.
std::vector<MRDCharSlot> name(const std::string &t) {
  std::vector<MRDCharSlot> v;
  for (char c : t) {
    MRDCharSlot s{};
    s.cls = c == '?' ? 0 : letter(c);
    s.score = c == '?' ? 0.0 : 1.0;
    s.ch = static_cast<uint8_t>(c);
    v.push_back(s);
  }
  return v;
}

TEST(MrzDecode, NameParts) {
  const struct {
    std::string text;  // the 39 name positions from line position 5
    std::vector<std::pair<int, int>> parts;  // first line position, length
  } rows[] = {
      {"SMITH<<JOHN" + std::string(28, '<'), {{5, 5}, {12, 4}}},
      {"SM?TH<<JOHN" + std::string(28, '<'), {{5, 5}, {12, 4}}},  // unread stays inside
      {std::string(34, '<') + "ABCDE", {{39, 5}}},                // closes at the last position
      {std::string(39, '<'), {}},
      {"A<B<C<D<E<F<G<H<I<J<K<L<M<N<O<P<Q<R<S<T", {}},
  };
  for (const auto &r : rows) {
    auto slots = name(r.text);
    // (39 + 1) / 2 = 20 parts at most, reached when letters and fillers alternate.
    MRDNamePart parts[20];
    const int32_t n = MRDSplitNameParts(slots.data(), 39, parts);
    std::vector<std::pair<int, int>> got;
    // Adding 5 turns an index within the name into a line position, the unit used in the table.
    for (int32_t i = 0; i < n; ++i) got.push_back({static_cast<int>(parts[i].first - slots.data()) + 5, parts[i].length});
    // Picks out the alternating row by its first two characters. Its parts are not listed, so only
    // their number is checked: 20 letters with 19 fillers between them.
    if (r.text[1] == '<' && r.text[0] == 'A') {
      EXPECT_EQ(n, 20);  // the most a 39-position name gives
    } else {
      EXPECT_EQ(got, r.parts) << r.text;
    }
  }
}

TEST(MrzDecode, PositionTables) {
  // Draws a line as one letter per position: X for alphanumeric with the 0/O completion, A without
  // it, D for digits and L for letters.
  auto cover = [](const MRDPositionRun *runs, int32_t n, int line) {
    std::string s;
    for (int32_t i = 0; i < n; ++i)
      if (runs[i].line == line)
        for (int p = runs[i].first; p <= runs[i].last; ++p) {
          // The string's length is the next position expected, so a gap, an overlap or runs out of
          // order fail here.
          EXPECT_EQ(static_cast<int>(s.size()), p);
          s += runs[i].alphabet == MRD_ALPHA_ALNUM ? (runs[i].zeroO ? 'X' : 'A') : runs[i].alphabet == MRD_ALPHA_DIGIT ? 'D' : 'L';
        }
    return s;
  };
  EXPECT_EQ(cover(MRDPassportRuns, MRDPassportRunCount, 1), "XXXXXXXXXDLLLDDDDDDDLDDDDDDDXXXXXXXXXXXXXXDD");
  EXPECT_EQ(cover(MRDIdCardRuns, MRDIdCardRunCount, 0), "LLLLLXXXXXXXXXDXXXXXXXXXXXXXXX");
  EXPECT_EQ(cover(MRDIdCardRuns, MRDIdCardRunCount, 1), "DDDDDDDLDDDDDDDLLLXXXXXXXXXXXD");
  MRDPositionRun visa[16];
  const int32_t n = MRDVisaRuns(36, visa);
  EXPECT_EQ(cover(visa, n, 1), "XXXXXXXXXDLLLDDDDDDDLDDDDDDDXXXXXXXX");  // optional data 28-35
  EXPECT_EQ(cover(visa, n, 0).size(), 36u);
  // Lengths other than 44 and 36 return 0 and leave the array as it was.
  EXPECT_EQ(MRDVisaRuns(0, visa), 0);
  EXPECT_EQ(MRDVisaRuns(50, visa), 0);
}

}  // namespace
