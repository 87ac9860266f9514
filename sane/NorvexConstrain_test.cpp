// The option-value constraint helper.
#include <gtest/gtest.h>

#include <cstring>

#include "NorvexConstrain.h"

namespace {

const SANE_Range kStepped = {10, 100, 15};  // 10, 25, 40, 55, 70, 85, 100
// A step of 0 means clamping only, with no rounding.
const SANE_Range kOpen = {-5, 5, 0};
const SANE_Range kOffGrid = {0, 10, 3};  // 0, 3, 6, 9; 10 is the maximum but no step
// The leading 4 is the count of the words that follow, not a value.
const SANE_Word kWords[] = {4, 75, 150, 300, 600};
const SANE_String_Const kModes[] = {"Lineart", "Gray", "Color", nullptr};

// Builds an integer option with a range or a word list; the range is taken if both are given, and
// with neither the option has no constraint. A larger size makes it an array.
SANE_Option_Descriptor wordOption(const SANE_Range *range, const SANE_Word *list, SANE_Int size = sizeof(SANE_Word)) {
  SANE_Option_Descriptor d{};
  d.type = SANE_TYPE_INT;
  d.size = size;
  if (range) {
    d.constraint_type = SANE_CONSTRAINT_RANGE;
    d.constraint.range = range;
  } else if (list) {
    d.constraint_type = SANE_CONSTRAINT_WORD_LIST;
    d.constraint.word_list = list;
  }
  return d;
}

// One input with its expected result; each row sets either range or list and leaves the other
// null.
struct WordCase {
  const SANE_Range *range;
  const SANE_Word *list;
  SANE_Word in, out;
  bool inexact;
};

// Covers rounding on both sides of a half step, clamping at both ends and the nearest list word.
// In kOffGrid, 10 gives (10 + 1) / 3 = 3 steps and so lands on 9, not on the maximum.
TEST(SaneConstrain, WordsOfRangesAndLists) {
  const WordCase cases[] = {
      {&kStepped, nullptr, 40, 40, false},  {&kStepped, nullptr, 47, 40, true},   {&kStepped, nullptr, 48, 55, true},
      {&kStepped, nullptr, 0, 10, true},    {&kStepped, nullptr, 1000, 100, true}, {&kOpen, nullptr, -9, -5, true},
      {&kOpen, nullptr, 3, 3, false},       {&kOffGrid, nullptr, 10, 9, true},     {&kOffGrid, nullptr, 8, 9, true},
      {nullptr, kWords, 300, 300, false},   {nullptr, kWords, 200, 150, true},     {nullptr, kWords, 250, 300, true},
      {nullptr, kWords, 10000, 600, true},  {nullptr, kWords, -3, 75, true},
  };
  for (const WordCase &c : cases) {
    SANE_Option_Descriptor d = wordOption(c.range, c.list);
    SANE_Word v = c.in;
    SANE_Word info = 0;
    EXPECT_EQ(NorvexConstrainValue(&d, &v, &info), SANE_STATUS_GOOD) << c.in;
    EXPECT_EQ(v, c.out) << c.in;
    EXPECT_EQ((info & SANE_INFO_INEXACT) != 0, c.inexact) << c.in;
  }
}

// 26 gives (16 + 7) / 15 = 1 step, so 25, and 999 clamps to 100. One INEXACT flag stands for the
// whole array, though the first word did not change.
TEST(SaneConstrain, RangeAppliesToEveryWordOfAnArray) {
  SANE_Option_Descriptor d = wordOption(&kStepped, nullptr, 3 * sizeof(SANE_Word));
  SANE_Word v[3] = {10, 26, 999};
  SANE_Word info = 0;
  EXPECT_EQ(NorvexConstrainValue(&d, v, &info), SANE_STATUS_GOOD);
  EXPECT_EQ(v[0], 10);
  EXPECT_EQ(v[1], 25);
  EXPECT_EQ(v[2], 100);
  EXPECT_TRUE(info & SANE_INFO_INEXACT);
}

// A match ignoring case is rewritten in the list's spelling and reported as inexact.
TEST(SaneConstrain, StringListsExactOrIgnoringCase) {
  struct Case {
    const char *in, *out;
    SANE_Status status;
    bool inexact;
  } cases[] = {
      {"Gray", "Gray", SANE_STATUS_GOOD, false},
      {"gray", "Gray", SANE_STATUS_GOOD, true},
      {"COLOR", "Color", SANE_STATUS_GOOD, true},
      {"Gra", "Gra", SANE_STATUS_INVAL, false},  // no prefix matching
      {"Halftone", "Halftone", SANE_STATUS_INVAL, false},
      {"", "", SANE_STATUS_INVAL, false},
  };
  for (const Case &c : cases) {
    SANE_Option_Descriptor d{};
    d.type = SANE_TYPE_STRING;
    d.size = 16;
    d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    d.constraint.string_list = kModes;
    char v[16] = {};
    strcpy(v, c.in);
    SANE_Word info = 0;
    EXPECT_EQ(NorvexConstrainValue(&d, v, &info), c.status) << c.in;
    // Checked for refused texts too: they must come back unchanged.
    EXPECT_STREQ(v, c.out);
    EXPECT_EQ((info & SANE_INFO_INEXACT) != 0, c.inexact) << c.in;
  }
}

// The descriptor has no constraint, so only the check on the type can refuse 2 and -1.
TEST(SaneConstrain, BooleansAreZeroOrOne) {
  SANE_Option_Descriptor d{};
  d.type = SANE_TYPE_BOOL;
  d.size = sizeof(SANE_Word);
  for (SANE_Word v : {0, 1}) EXPECT_EQ(NorvexConstrainValue(&d, &v, nullptr), SANE_STATUS_GOOD);
  for (SANE_Word v : {2, -1}) EXPECT_EQ(NorvexConstrainValue(&d, &v, nullptr), SANE_STATUS_INVAL);
}

// A null info drops only the report, and 47 is still corrected to 40; a null value or descriptor
// is refused.
TEST(SaneConstrain, NullInfoAndValue) {
  SANE_Option_Descriptor d = wordOption(&kStepped, nullptr);
  SANE_Word v = 47;
  EXPECT_EQ(NorvexConstrainValue(&d, &v, nullptr), SANE_STATUS_GOOD);
  EXPECT_EQ(v, 40);
  EXPECT_EQ(NorvexConstrainValue(&d, nullptr, nullptr), SANE_STATUS_INVAL);
  EXPECT_EQ(NorvexConstrainValue(nullptr, &v, nullptr), SANE_STATUS_INVAL);
}

}  // namespace
