// Array helpers. Byte sizes are computed in 64 bits; a size the allocator's
// 32-bit argument cannot hold fails like an allocation instead of wrapping.
#include "core/PMArray2D.h"

#include "core/PMMemory.h"

namespace {

// Returns 1 on success and 0 on failure, and writes *out only on success. The limit is tested by
// division, before the multiplication: for 8-byte elements 536870911 still fits, while one more
// would need 2^32 bytes and be cut to 0 by the cast.
template <typename T>
int allocArray(uint64_t n, T **out) {
  if (!out || n > UINT32_MAX / sizeof(T)) return 0;
  void *p = AllocateMemory(nullptr, static_cast<uint32_t>(n * sizeof(T)), PM_ALLOC_ZERO);
  if (!p) return 0;
  *out = static_cast<T *>(p);
  return 1;
}

// Receives a copy of the pointer, so the caller's variable keeps the old address and must not be
// used or freed again. The result is 1 in every case.
template <typename T>
int freeArray(T *p) {
  FreeMemory(p);
  return 1;
}

// The row area is padded to the element alignment so that rows of 8-byte
// elements stay aligned where pointers are 4 bytes.
template <typename T>
uint64_t rowAreaBytes(uint64_t rows) {
  // With 4-byte pointers and 8-byte alignment, 3 rows take 12 bytes and are rounded up to 16.
  const uint64_t a = alignof(T) > alignof(T *) ? alignof(T) : alignof(T *);
  return (rows * sizeof(T *) + a - 1) / a * a;
}

// Puts the row table and the cells in one block, so freeing the table pointer releases both. With
// 8-byte pointers, 2 rows of 3 int32 values take 16 + 24 = 40 bytes, and row 1 starts at byte 28.
template <typename T>
int allocArray2D(uint64_t rows, uint64_t columns, T ***out) {
  // Bounding both sides also keeps the row area's size from overflowing 64 bits.
  if (!out || rows > UINT32_MAX || columns > UINT32_MAX) return 0;
  const uint64_t head = rowAreaBytes<T>(rows);
  uint64_t cells, total;
  if (__builtin_mul_overflow(rows, columns, &cells) || __builtin_mul_overflow(cells, sizeof(T), &total) ||
      __builtin_add_overflow(total, head, &total) || total > UINT32_MAX)
    return 0;
  auto *block = static_cast<uint8_t *>(AllocateMemory(nullptr, static_cast<uint32_t>(total), PM_ALLOC_ZERO));
  if (!block) return 0;
  T **table = reinterpret_cast<T **>(block);
  T *data = reinterpret_cast<T *>(block + head);
  for (uint64_t r = 0; r < rows; ++r) table[r] = data + r * columns;
  *out = table;
  return 1;
}

// Builds a row table over a window of a buffer that stays the caller's. Only the table is
// allocated, so the buffer must outlive the view and is not released with it.
template <typename T>
int createView(T *base, uint64_t bufferRows, uint64_t bufferColumns, T ***out, uint64_t rows, uint64_t columns,
               uint64_t firstRow, uint64_t firstColumn) {
  if (!out || !base) return 0;
  uint64_t held, wanted;
  if (__builtin_mul_overflow(bufferRows, bufferColumns, &held) || __builtin_mul_overflow(rows, columns, &wanted))
    return 0;
  if (held < wanted) return 0;
  // The last element of the window must lie inside the buffer as well.
  if (rows > 0 && columns > 0) {
    // One past the window's last element. In a 4 x 5 buffer, a 2 x 3 window at row 2, column 1
    // ends at 3 * 5 + 1 + 3 = 19 of 20 and passes; at column 3 it would end at 21 and is refused.
    // Empty windows skip this, since rows - 1 would wrap at 0.
    uint64_t end;
    if (__builtin_add_overflow(firstRow, rows - 1, &end) || __builtin_mul_overflow(end, bufferColumns, &end) ||
        __builtin_add_overflow(end, firstColumn, &end) || __builtin_add_overflow(end, columns, &end) || end > held)
      return 0;
  }
  if (rows > UINT32_MAX / sizeof(T *)) return 0;  // checked before the multiply: it could wrap
  void *p = AllocateMemory(nullptr, static_cast<uint32_t>(rows * sizeof(T *)), PM_ALLOC_ZERO);
  if (!p) return 0;
  T **table = static_cast<T **>(p);
  // Rows are bufferColumns elements apart, whatever the window's width.
  for (uint64_t r = 0; r < rows; ++r) table[r] = base + (firstRow + r) * bufferColumns + firstColumn;
  *out = table;
  return 1;
}

}  // namespace

// Plain typed names over the templates, which are local to this file; another element type needs
// its own line here.
int AllocUInt64Array(uint64_t n, uint64_t **out) { return allocArray(n, out); }
int AllocInt64Array(uint64_t n, int64_t **out) { return allocArray(n, out); }
int AllocInt16Array(uint64_t n, int16_t **out) { return allocArray(n, out); }
int AllocInt32Array(uint64_t n, int32_t **out) { return allocArray(n, out); }
int AllocDoubleArray(uint64_t n, double **out) { return allocArray(n, out); }
int AllocCharArray(uint64_t n, char **out) { return allocArray(n, out); }
int AllocByteArray(uint64_t n, uint8_t **out) { return allocArray(n, out); }

// These take the address of the caller's pointer; a null address is treated like a null array.
int FreeUInt64Array(uint64_t **p) { return freeArray(p ? *p : nullptr); }
int FreeInt64Array(int64_t **p) { return freeArray(p ? *p : nullptr); }
int FreeInt16Array(int16_t **p) { return freeArray(p ? *p : nullptr); }
int FreeInt32Array(int32_t **p) { return freeArray(p ? *p : nullptr); }
int FreeDoubleArray(double **p) { return freeArray(p ? *p : nullptr); }
int FreeCharArray(char **p) { return freeArray(p ? *p : nullptr); }
int FreeByteArray(uint8_t **p) { return freeArray(p ? *p : nullptr); }

// The table counts towards the 32-bit limit too, so 65536 x 65536 fails even for bytes.
int AllocUInt64Array2D(uint64_t rows, uint64_t columns, uint64_t ***out) { return allocArray2D(rows, columns, out); }
int AllocInt32Array2D(uint64_t rows, uint64_t columns, int32_t ***out) { return allocArray2D(rows, columns, out); }
int AllocInt64Array2D(uint64_t rows, uint64_t columns, int64_t ***out) { return allocArray2D(rows, columns, out); }
int AllocDoubleArray2D(uint64_t rows, uint64_t columns, double ***out) { return allocArray2D(rows, columns, out); }
int AllocByteArray2D(uint64_t rows, uint64_t columns, uint8_t ***out) { return allocArray2D(rows, columns, out); }

// One release is enough, as the table starts the block. The same call fits a view, where it frees
// the table and leaves the viewed buffer alone.
int FreeUInt64Array2D(uint64_t ***p) { return freeArray(p ? *p : nullptr); }
int FreeInt32Array2D(int32_t ***p) { return freeArray(p ? *p : nullptr); }
int FreeInt64Array2D(int64_t ***p) { return freeArray(p ? *p : nullptr); }
int FreeDoubleArray2D(double ***p) { return freeArray(p ? *p : nullptr); }
int FreeByteArray2D(uint8_t ***p) { return freeArray(p ? *p : nullptr); }

// The unnamed int argument has no effect on the view.
int CreateInt64Array2DView(int64_t *base, uint64_t bufferRows, uint64_t bufferColumns, int64_t ***out, uint64_t rows,
                           uint64_t columns, int, uint64_t firstRow, uint64_t firstColumn) {
  return createView(base, bufferRows, bufferColumns, out, rows, columns, firstRow, firstColumn);
}
// For image lines with padding, bufferColumns has to be the full line length in bytes, or the rows
// drift.
int CreateByteArray2DView(uint8_t *base, uint64_t bufferRows, uint64_t bufferColumns, uint8_t ***out, uint64_t rows,
                          uint64_t columns, int, uint64_t firstRow, uint64_t firstColumn) {
  return createView(base, bufferRows, bufferColumns, out, rows, columns, firstRow, firstColumn);
}
// Sizes and offsets count elements, not bytes: 5 buffer columns put the rows 20 bytes apart.
int CreateInt32Array2DView(int32_t *base, uint64_t bufferRows, uint64_t bufferColumns, int32_t ***out, uint64_t rows,
                           uint64_t columns, int, uint64_t firstRow, uint64_t firstColumn) {
  return createView(base, bufferRows, bufferColumns, out, rows, columns, firstRow, firstColumn);
}
