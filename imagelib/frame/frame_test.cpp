/*
 * Checks that memory requested with PM_ALLOC_ZERO reads as zeros and that freeing it, or null,
 * returns 0.
 */
#include <gtest/gtest.h>
#include "frame/PMMemory.h"

TEST(Allocator, ZeroFillsOnRequest) {
  auto *p = static_cast<unsigned char *>(AllocateMemory(nullptr, 100, PM_ALLOC_ZERO));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(FreeMemory(p), 0);
  EXPECT_EQ(FreeMemory(nullptr), 0);
}
