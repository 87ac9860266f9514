/*
 * Checks that GuardedExport passes a body's result through and turns each kind of exception into
 * the right one of its two codes.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "base/ExportGuard.h"

namespace exportguard_test {

constexpr long kLow = -1, kFailure = -2;

long Returns() { return 7; }
long ThrowsBadAlloc() { throw std::bad_alloc(); }
// A length_error is not a bad_alloc, so it must give the general code, not the low-memory one.
long ThrowsLength() { throw std::length_error("length"); }
long ThrowsRuntime() { throw std::runtime_error("runtime"); }
long ThrowsInt() { throw 5; }

}  // namespace exportguard_test

using namespace exportguard_test;

TEST(ExportGuardMapping, ResultOrTheCodeOfWhatWasThrown) {
  const struct {
    long (*body)();
    long want;
  } cases[] = {{Returns, 7}, {ThrowsBadAlloc, kLow}, {ThrowsLength, kFailure}, {ThrowsRuntime, kFailure},
               {ThrowsInt, kFailure}};
  for (const auto &c : cases) EXPECT_EQ(GuardedExport(kLow, kFailure, c.body), c.want);
}
