/*
 * Tests the platform helpers at their edges: number parsing, moves and fills longer than one
 * internal step, clock and sleep, the allocation calls and bounded text copies.
 */
#include "platform.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

TEST(Str2Int, LeadingDigitsOnly) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"4up", 4}, {"12", 12}, {"-3", 0}, {"", 0}, {"x1", 0}, {"007", 7},
               {"99999999999999", 0x7FFFFFFF}, {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(str2Int(c.text), c.value) << (c.text ? c.text : "null");
}

// Moves larger than one step, in both overlap directions.
TEST(MoveMemory, OverlappingBlocksOfManySteps) {
  // The move takes four steps and overlaps itself, so going in the wrong direction would read
  // bytes already overwritten. The byte pattern repeats every 256, and 70001 is no multiple of
  // that, so misplaced data shows.
  const size_t n = 200000, shift = 70001;
  std::vector<unsigned char> buf(n + shift);
  std::iota(buf.begin(), buf.end(), 0);
  std::vector<unsigned char> expect(buf);
  std::copy(buf.begin(), buf.begin() + n, expect.begin() + shift);
  MoveMemory(buf.data() + shift, buf.data(), n);
  EXPECT_EQ(buf, expect);

  // Refilled because the first move changed buf; this one runs with the destination below the
  // source.
  std::iota(buf.begin(), buf.end(), 0);
  expect = buf;
  std::copy(buf.begin() + shift, buf.end(), expect.begin());
  CopyMemory(buf.data(), buf.data() + shift, n);
  EXPECT_EQ(buf, expect);
}

TEST(FillMemory, UsesLowByteOverManySteps) {
  std::vector<unsigned char> buf(130001, 7);
  // Takes steps of 60000, 60000 and 10000 bytes; the last byte is left out to reveal a fill that
  // runs too far.
  FillMemory(buf.data(), buf.size() - 1, 0x1AB);
  for (size_t i = 0; i + 1 < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAB) << i;
  EXPECT_EQ(buf.back(), 7);
  ZeroMemory(buf.data(), 10);
  EXPECT_EQ(buf[9], 0);
}

TEST(Platform, MemoryAndClock) {
  EXPECT_GT(getTotalSystemMemory(), 0u);
  DWORD a = GetTickCount();
  Sleep(2);
  DWORD b = GetTickCount();
  // Subtracting as DWORD stays right when the tick count wraps between the two calls.
  EXPECT_GE(static_cast<DWORD>(b - a), 2u);
  void* h = GlobalAlloc(0, 16);
  EXPECT_EQ(GlobalLock(h), h);
  EXPECT_TRUE(GlobalUnlock(h));
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_FALSE(GlobalUnlock(nullptr));
}

TEST(CopyText, BoundsAndTerminates) {
  char buf[4];
  CopyText(buf, sizeof buf, "abcdef");
  EXPECT_STREQ(buf, "abc");
  // buf still holds "abc" here, so an empty result proves the terminator was written.
  CopyText(buf, sizeof buf, nullptr);
  EXPECT_STREQ(buf, "");
}

}  // namespace
