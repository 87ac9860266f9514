// Zero-filled 1-D and 2-D arrays from the library allocator. A 2-D array is one
// block: the row pointers first, then the rows, so one release frees it all.
// Results: 1 success, 0 failed allocation (the caller's pointer is untouched).
#pragma once
#include <cstdint>

int AllocUInt64Array(uint64_t n, uint64_t **out);
int AllocInt64Array(uint64_t n, int64_t **out);
int AllocInt16Array(uint64_t n, int16_t **out);
int AllocInt32Array(uint64_t n, int32_t **out);
int AllocDoubleArray(uint64_t n, double **out);
int AllocCharArray(uint64_t n, char **out);
int AllocByteArray(uint64_t n, uint8_t **out);

// Release the block the caller's variable holds; the variable is not cleared.
int FreeUInt64Array(uint64_t **p);
int FreeInt64Array(int64_t **p);
int FreeInt16Array(int16_t **p);
int FreeInt32Array(int32_t **p);
int FreeDoubleArray(double **p);
int FreeCharArray(char **p);
int FreeByteArray(uint8_t **p);

int AllocUInt64Array2D(uint64_t rows, uint64_t columns, uint64_t ***out);
int AllocInt32Array2D(uint64_t rows, uint64_t columns, int32_t ***out);
int AllocInt64Array2D(uint64_t rows, uint64_t columns, int64_t ***out);
int AllocDoubleArray2D(uint64_t rows, uint64_t columns, double ***out);
int AllocByteArray2D(uint64_t rows, uint64_t columns, uint8_t ***out);

int FreeUInt64Array2D(uint64_t ***p);
int FreeInt32Array2D(int32_t ***p);
int FreeInt64Array2D(int64_t ***p);
int FreeDoubleArray2D(double ***p);
int FreeByteArray2D(uint8_t ***p);

// Row pointers into a window of an existing bufferRows x bufferColumns buffer;
// released with the matching Free...Array2D. 0 when the window does not fit.
int CreateInt64Array2DView(int64_t *base, uint64_t bufferRows, uint64_t bufferColumns, int64_t ***out, uint64_t rows,
                           uint64_t columns, int unused, uint64_t firstRow, uint64_t firstColumn);
int CreateByteArray2DView(uint8_t *base, uint64_t bufferRows, uint64_t bufferColumns, uint8_t ***out, uint64_t rows,
                          uint64_t columns, int unused, uint64_t firstRow, uint64_t firstColumn);
int CreateInt32Array2DView(int32_t *base, uint64_t bufferRows, uint64_t bufferColumns, int32_t ***out, uint64_t rows,
                           uint64_t columns, int unused, uint64_t firstRow, uint64_t firstColumn);
