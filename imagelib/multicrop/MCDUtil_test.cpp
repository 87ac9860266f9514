/*
 * Checks the sort comparators through qsort and at their edge inputs, and that both release
 * helpers null the caller's pointer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/PMMemory.h"
#include "multicrop/MCDDetect.h"

TEST(McdUtil, ComparatorsOrderAsTheSortExpects) {
  double d[] = {3.0, -1.0, 2.5, 0.0};
  qsort(d, 4, sizeof(double), MCDCompareDouble);
  EXPECT_EQ(d[0], -1.0);
  EXPECT_EQ(d[1], 0.0);
  EXPECT_EQ(d[2], 2.5);
  EXPECT_EQ(d[3], 3.0);
  const double nan = std::nan(""), one = 1;
  // A NaN difference is neither above nor below zero, so the result falls through to 0.
  EXPECT_EQ(MCDCompareDouble(&nan, &one), 0);
  int v[] = {1, 7, 3};
  qsort(v, 3, sizeof(int), MCDCompareIntDescending);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[1], 3);
  EXPECT_EQ(v[2], 1);
  // The difference wraps in 32 bits.
  const int big = 2000000000, low = -2000000000;
  // 4000000000 wraps to -294967296, so the larger value sorts last here.
  EXPECT_EQ(MCDCompareIntDescending(&big, &low), 1);
}

TEST(McdUtil, ReleaseClearsThePointer) {
  void *p = AllocateMemory(nullptr, 64, PM_ALLOC_ZERO);
  ASSERT_NE(p, nullptr);
  // Takes the pointer's address, since the helper writes null through it.
  EXPECT_EQ(MCDFreeAndClear(&p), 0);
  EXPECT_EQ(p, nullptr);
  int *q = static_cast<int *>(AllocateMemory(nullptr, 64, PM_ALLOC_ZERO));
  EXPECT_EQ(MCDReleaseBuffer(&q), 0);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(MCDReleaseBuffer(&q), 0);  // an empty pointer is accepted
}
