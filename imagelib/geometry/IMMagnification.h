// Magnification correction from chart data, and the chart measurement that
// produces that data. Both share the settings-file names and layout below.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/PMMemory.h"

namespace im {

// A block from AllocateMemory, released on scope exit.
struct FreeBlock {
  void operator()(void *p) const {
    if (p) FreeMemory(p);
  }
};
template <class T>
using Block = std::unique_ptr<T, FreeBlock>;

// Resolution class of the correction data: 150, 200, 300, 400 or 600; 0 for none.
int ResolutionClass(long resolution);

// Count-file values of one resolution.
struct CountData {
  // Grid columns and rows; standard block width and height, pixels; blocks, a count.
  int32_t xCnt = 0, yCnt = 0, sbcw = 0, sbch = 0, varCnt = 0;
};

// The six block tables of a block file, varCnt entries each (missing keys read 0).
enum Table { kBIX, kBIY, kBWX, kBHY, kHVD, kVVD, kTables };
struct BlockData {
  int32_t varCnt = 0;               // blocks, a count
  std::vector<int32_t> t[kTables];  // the six tables, varCnt entries each
};

// The caller's copies of the six tables, one entry a block (row by row).
struct BlockTables {
  int32_t *bix, *biy;  // block corner in the source, pixels
  int32_t *bwx, *bhy;  // block width and height, pixels
  int32_t *hvd, *vvd;  // columns and rows the block gains (or, negative, loses)
};

// File names: the count file and the block file of a resolution for the ADF or the flatbed.
const char *CountFileName(bool adf);
void BlockFileName(bool adf, int dpi, char *out, size_t size);

// Reads the count-file section of dpi; false when the file is missing (values left as they were).
bool ReadCountData(bool adf, int dpi, CountData *out);
// Reads the block file of dpi in one pass; false when the file is missing.
bool ReadBlockData(bool adf, int dpi, int32_t varCnt, BlockData *out);

// Writes the count-file section of dpi (other sections kept) and the block file
// into folder (ends with "/"). 0 or ERR_FILEACCESS.
long WriteCountData(const char *folder, int dpi, const CountData &counts);
long WriteBlockData(const char *folder, int dpi, const BlockData &data);

}  // namespace im

extern "C" {

// One 8-bit plane: the tables of the block file with the edge fix-ups of a
// width x height page. Always 0.
long IM_ReadIMPandVData(const im::BlockData *file, const im::BlockTables &tables, long xCnt, long yCnt, long width,
                        long height);

// Corrects one plane into out. 0 or ERR_LOWMEMORY.
long IM_Revision_OriImage(const uint8_t *src, uint8_t *out, long resolution, const im::CountData *counts,
                          long width, long height, long adf, long calculationLimitMode, const im::BlockData *file,
                          long imgSide);

// A 0 pixel at each block's output origin inside the plane.
void IM_PrintSCPointData(uint8_t *plane, long width, long height, const int64_t *outX, const int64_t *outY,
                         long count);

// 1 when the settings file of that name is found (INI folder, then the library's directory).
long IM_FileExists(const char *name);

}  // extern "C"
