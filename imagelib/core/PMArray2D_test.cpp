/*
 * Checks the array allocators by their results: the layout and zero fill of 2-D blocks, sizes that
 * must be refused, 1-D arrays, and views into a caller's buffer. One template covers the 2-D
 * element types, and a table of cases drives the byte views. Refusals are checked on both the
 * result and the output pointer, which must stay as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/PMArray2D.h"
#include "core/PMMemory.h"

namespace array2d_test {

template <typename T, typename Alloc, typename Free>
void checkOneBlock(Alloc alloc, Free release) {
  T **a = nullptr;
  ASSERT_EQ(alloc(3, 5, &a), 1);
  ASSERT_NE(a, nullptr);
  for (int r = 0; r < 3; ++r) {
    // The rows start behind the pointer table, so its size affects their alignment: three 4-byte
    // pointers take 12 bytes, not a multiple of 8.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a[r]) % alignof(T), 0u);
    if (r) {
      EXPECT_EQ(a[r] - a[r - 1], 5);  // rows follow each other in the block
    }
    for (int c = 0; c < 5; ++c) EXPECT_EQ(a[r][c], T{0});
  }
  EXPECT_GT(reinterpret_cast<uintptr_t>(a[0]), reinterpret_cast<uintptr_t>(a));
  // The last element of the last row, so a block sized too short would be overrun here.
  a[2][4] = T{1};
  EXPECT_EQ(release(&a), 1);
}

TEST(Arrays2D, OneZeroFilledBlockPerType) {
  checkOneBlock<uint8_t>(AllocByteArray2D, FreeByteArray2D);
  checkOneBlock<int32_t>(AllocInt32Array2D, FreeInt32Array2D);
  checkOneBlock<int64_t>(AllocInt64Array2D, FreeInt64Array2D);
  checkOneBlock<uint64_t>(AllocUInt64Array2D, FreeUInt64Array2D);
  checkOneBlock<double>(AllocDoubleArray2D, FreeDoubleArray2D);
}

TEST(Arrays2D, SizesThatDoNotFitAreRefused) {
  // A made-up address, never dereferenced: a null start could not tell an untouched pointer from a
  // cleared one.
  uint8_t **a = reinterpret_cast<uint8_t **>(uintptr_t{0x1234});
  EXPECT_EQ(AllocByteArray2D(70000, 70000, &a), 0);  // 4.9e9 bytes: would wrap in 32 bits
  EXPECT_EQ(a, reinterpret_cast<uint8_t **>(uintptr_t{0x1234}));
  double **d = nullptr;
  EXPECT_EQ(AllocDoubleArray2D(uint64_t{1} << 33, 1, &d), 0);
  uint8_t *b = nullptr;
  // The low 32 bits of this size are 0, so a narrowed count would pass for an empty request, which
  // succeeds.
  EXPECT_EQ(AllocByteArray(uint64_t{1} << 32, &b), 0);
  int64_t *w = nullptr;
  EXPECT_EQ(AllocInt64Array(uint64_t{1} << 30, &w), 0);  // 8 GiB
  EXPECT_EQ(w, nullptr);
}

TEST(Arrays1D, ZeroFilled) {
  int16_t *s = nullptr;
  ASSERT_EQ(AllocInt16Array(100, &s), 1);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(s[i], 0);
  EXPECT_EQ(FreeInt16Array(&s), 1);
  char *c = nullptr;
  ASSERT_EQ(AllocCharArray(10, &c), 1);
  FreeCharArray(&c);
  double *d = nullptr;
  ASSERT_EQ(AllocDoubleArray(10, &d), 1);
  EXPECT_EQ(d[9], 0.0);
  FreeDoubleArray(&d);
  uint64_t *u = nullptr;
  ASSERT_EQ(AllocUInt64Array(1, &u), 1);
  FreeUInt64Array(&u);
  int32_t *i32 = nullptr;
  ASSERT_EQ(AllocInt32Array(0, &i32), 1);
  FreeInt32Array(&i32);
}

TEST(Views, RowPointersIntoAWindow) {
  std::vector<int32_t> buf(6 * 10);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<int32_t>(i);
  int32_t **v = nullptr;
  // The window starts at row 2, column 5, so its first element is 2 * 10 + 5 = 25 and its last is
  // 4 * 10 + 8 = 48.
  ASSERT_EQ(CreateInt32Array2DView(buf.data(), 6, 10, &v, 3, 4, 3, 2, 5), 1);
  EXPECT_EQ(v[0][0], 25);
  EXPECT_EQ(v[2][3], 48);
  FreeInt32Array2D(&v);

  // With 60 elements the last valid index is 59. The fourth case would reach 5 * 10 + 8 + 3 = 61,
  // the fifth ends on 5 * 10 + 9 = 59.
  struct Case {
    const char *what;
    uint64_t rows, columns, firstRow, firstColumn;
    int result;
  } cases[] = {
      {"whole buffer", 6, 10, 0, 0, 1},
      {"more elements than the buffer", 7, 10, 0, 0, 0},
      {"window past the last row", 3, 10, 4, 0, 0},
      {"window past the last column on the last row", 1, 4, 5, 8, 0},
      {"last element exactly at the end", 2, 4, 4, 6, 1},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> bytes(60);
    uint8_t **b = nullptr;
    EXPECT_EQ(CreateByteArray2DView(bytes.data(), 6, 10, &b, c.rows, c.columns, 3, c.firstRow, c.firstColumn), c.result)
        << c.what;
    if (c.result) {
      EXPECT_EQ(b[0], bytes.data() + c.firstRow * 10 + c.firstColumn) << c.what;
      FreeByteArray2D(&b);
    } else {
      EXPECT_EQ(b, nullptr) << c.what;
    }
  }
  // A window of no columns reads nothing, but its row table must still be
  // sized without wrapping.
  {
    uint8_t byte = 0;
    uint8_t **b = nullptr;
    // With 8-byte pointers the table needs 2^64 + 8 bytes, which would wrap to 8, room for one row
    // pointer.
    EXPECT_EQ(CreateByteArray2DView(&byte, 1, 1, &b, (uint64_t{1} << 61) + 1, 0, 3, 0, 0), 0);
    EXPECT_EQ(b, nullptr);
  }
  std::vector<int64_t> wide(4);
  int64_t **w = nullptr;
  ASSERT_EQ(CreateInt64Array2DView(wide.data(), 2, 2, &w, 2, 2, 3, 0, 0), 1);
  EXPECT_EQ(w[1], wide.data() + 2);
  FreeInt64Array2D(&w);
}

}  // namespace array2d_test
