// Building the caller's record: reading order, totals and allocation failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/FailingHeap.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "recognition/MRDResultBuild.h"

namespace {

// The record is packed: its fields are read by value, never bound to references.
template <class T>
T buildVal(T v) {
  return v;
}

// Builds a slot whose candidates are the characters of c in order, each with class 1. The first
// one also becomes the slot's own character, and unique is set for exactly one candidate. An empty
// string gives '?' with class 0 and no candidates, the slot that nothing could be read from.
MRDCharSlot cands(const std::string &c) {
  MRDCharSlot s{};
  for (size_t k = 0; k < c.size(); ++k) s.candChars[k] = static_cast<uint8_t>(c[k]), s.candClasses[k] = 1;
  s.candCount = static_cast<int32_t>(c.size());
  s.ch = c.empty() ? '?' : static_cast<uint8_t>(c[0]);
  s.cls = c.empty() ? 0 : 1;
  s.unique = c.size() == 1;
  return s;
}

// One slot per character, each with a single candidate, so such a field has just one possible
// reading.
std::vector<MRDCharSlot> text(const std::string &t) {
  std::vector<MRDCharSlot> v;
  for (char c : t) v.push_back(cands(std::string(1, c)));
  return v;
}

// Expands a source into strings in reading order. Each string is sized beforehand because
// MRDWriteReading writes length characters and no terminator; a count of 0 gives an empty list.
std::vector<std::string> readings(const MRDReadingSource &src) {
  std::vector<std::string> v;
  for (int64_t n = 0; n < src.count; ++n) {
    std::string s(static_cast<size_t>(src.length), ' ');
    MRDWriteReading(src, n, &s[0]);
    v.push_back(s);
  }
  return v;
}

TEST(MrzResultBuild, NamePartReadingsInOrder) {
  const MRDCharSlot part[4] = {cands("AB"), cands("C"), cands("DEF"), cands("G")};
  const MRDReadingSource src = MRDNamePartSource(102, part, 4);
  // The first position varies fastest. With candidate counts 2, 1, 3, 1, reading 3 takes 3 % 2 = 1
  // (B), then C, then 3 / 2 = 1 (E), then G: "BCEG".
  EXPECT_EQ(readings(src),
            (std::vector<std::string>{"ACDG", "BCDG", "ACEG", "BCEG", "ACFG", "BCFG"}));
  EXPECT_EQ(MRDNamePartSource(102, part, 0).count, 1);  // an empty part reads as ""
  const MRDCharSlot hole[2] = {cands("A"), cands("")};
  // One position without candidates makes the product zero, so the whole part has no reading.
  EXPECT_EQ(MRDNamePartSource(102, hole, 2).count, 0);
  // Two candidates on 39 positions: 5.5e11 readings, of which the first 4,096 stay.
  std::vector<MRDCharSlot> wide(39, cands("OQ"));
  const MRDReadingSource capped = MRDNamePartSource(102, wide.data(), 39);
  EXPECT_EQ(capped.count, MRD_NAME_READINGS_MAX);
  std::string last(39, ' ');
  // 4095 is twelve binary ones: the first twelve positions take their second candidate Q, and the
  // other 27 stay at O.
  MRDWriteReading(capped, 4095, &last[0]);
  EXPECT_EQ(last, std::string(12, 'Q') + std::string(27, 'O'));
}

TEST(MrzResultBuild, FieldReadings) {
  const auto doc = text("L898902C3");
  MRDAlternatives alt{};
  alt.confirmed = 1;
  EXPECT_EQ(readings(MRDFieldSource(1, 103, doc.data(), 9, alt)), (std::vector<std::string>{"L898902C3"}));
  // Unconfirmed, no combinations: no entry.
  alt.confirmed = 0;
  EXPECT_EQ(MRDFieldSource(1, 103, doc.data(), 9, alt).count, 0);
  // Rows lie back to back, one candidate per character, so six candidates are two readings of
  // length 3.
  MRDCandidate rows[6] = {{'U', 1, 1}, {'T', 1, 1}, {'O', 1, 1}, {'D', 1, 1}, {'E', 1, 1}, {'U', 1, 1}};
  alt.combinations = rows;
  alt.count = 2;
  // The slots themselves would read "L89", so this result can only come from the rows.
  EXPECT_EQ(readings(MRDFieldSource(5, 101, doc.data(), 3, alt)), (std::vector<std::string>{"UTO", "DEU"}));
  alt.single = 1;
  alt.count = 1;
  EXPECT_EQ(readings(MRDFieldSource(5, 101, doc.data(), 3, alt)), (std::vector<std::string>{"UTO"}));
  const MRDCharSlot x = cands("X");
  // The flag decides alone: X is the slot's only candidate and still gives no reading.
  EXPECT_EQ(MRDSexSource(3, 106, &x, false).count, 0);
}

TEST(MrzResultBuild, TotalsAndRecord) {
  const auto state = text("UTO"), doc = text("L898902C3"), birth = text("740812");
  MRDAlternatives ok{};
  ok.confirmed = 1;
  const MRDCharSlot part[2] = {cands("AB"), cands("C")};
  const MRDReadingSource sources[] = {MRDFieldSource(5, 101, state.data(), 3, ok), MRDNamePartSource(102, part, 2),
                                      MRDFieldSource(1, 103, doc.data(), 9, ok),
                                      MRDFieldSource(2, 105, birth.data(), 6, ok)};
  int32_t entries = 0, chars = 0;
  ASSERT_EQ(MRDCountReadings(sources, 1, &entries, &chars), 0);
  ASSERT_EQ(MRDCountReadings(sources + 2, 2, &entries, &chars), 0);
  // One 0 byte is counted per entry: (9 + 1) + (6 + 1) = 17.
  EXPECT_EQ(chars, 17);
  const MRDReadingSource three[] = {sources[0], sources[2], sources[3]};
  ASSERT_EQ(MRDCountReadings(three, 3, &entries, &chars), 0);
  EXPECT_EQ(entries, 3);
  // The three-character state adds 4 to the 17.
  EXPECT_EQ(chars, 21);

  MRDResult r{};
  // Five entries result, in source order: UTO, AC, BC, L898902C3, 740812.
  ASSERT_EQ(MRDBuildResult(&r, 6001, sources, 4), 0);
  EXPECT_EQ(buildVal(r.formCode), 6001);
  EXPECT_EQ(buildVal(r.slots[0].count), 1);
  // Slot 0 leads to the name parts rather than to an entry; each part then points at its own first
  // entry.
  EXPECT_EQ(buildVal(r.slots[0].pointer), static_cast<void *>(buildVal(r.nameParts)));
  EXPECT_EQ(buildVal(r.nameParts[0].count), 2);
  // UTO is entry 0, so the part's two readings start at entry 1.
  EXPECT_EQ(buildVal(r.nameParts[0].first), buildVal(r.entries) + 1);
  EXPECT_STREQ(r.entries[0].text, "UTO");
  EXPECT_STREQ(r.entries[2].text, "BC");
  EXPECT_EQ(buildVal(r.entries[3].type), 103);
  EXPECT_EQ(buildVal(r.entries[3].length), 9);
  EXPECT_STREQ(static_cast<MRDResultEntry *>(r.slots[2].pointer)->text, "740812");
  // A slot that no source fills keeps count 0 and a null pointer.
  EXPECT_EQ(buildVal(r.slots[4].count), 0);
  EXPECT_EQ(buildVal(r.slots[4].pointer), static_cast<void *>(nullptr));
  MRDFreeMemory(&r);
}

TEST(MrzResultBuild, AllocationFailureLeavesNoArrays) {
  const auto state = text("UTO");
  MRDAlternatives ok{};
  ok.confirmed = 1;
  const MRDCharSlot part[1] = {cands("A")};
  const MRDReadingSource sources[] = {MRDFieldSource(5, 101, state.data(), 3, ok), MRDNamePartSource(102, part, 1)};
  // The record has three arrays, and the name part among the sources makes the third one needed,
  // so the three rounds fail one allocation each.
  for (int failAt = 0; failAt < 3; ++failAt) {
    qvtest::FailingHeap heap(failAt);
    // Without the failing heap in place, the expectations below would prove nothing.
    ASSERT_TRUE(heap.installed());
    MRDResult r{};
    EXPECT_EQ(MRDBuildResult(&r, 6001, sources, 2), ERR_LOWMEMORY) << failAt;
    EXPECT_EQ(buildVal(r.characters), nullptr);
    EXPECT_EQ(buildVal(r.entries), nullptr);
    EXPECT_EQ(buildVal(r.nameParts), nullptr);
    for (const MRDResultSlot &s : r.slots) EXPECT_TRUE(s.count == 0 && s.pointer == nullptr);
    // Null pointers alone could hide a leak; this checks that arrays obtained before the failure
    // were given back.
    EXPECT_EQ(heap.live(), 0) << failAt;
  }
}

}  // namespace
