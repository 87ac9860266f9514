// Common channel, conversion and nearest-neighbour scaling helpers shared by the
// document-edge detection and the page modules.
#include "toolkit/COMCommon.h"

#include <cstring>
#include <limits>

#include "core/PMMemory.h"
#include "toolkit/COMLog.h"
#include "core/PMTeam.h"

namespace {

constexpr uint32_t kLogTable = 0x80000006u;
constexpr uint32_t kLogImage = 0x80000004u;
constexpr int32_t kScaleShift = 12;
constexpr int32_t kScalePad = 16;

// Indexed by channel sequence, then by COM_CH_RED to COM_CH_EXTRA. In sequences 0, 1 and 3 the
// extra column repeats a colour's offset, so only 2, 4 and 5 locate a separate fourth byte.
const int32_t kSequenceOffsets[6][4] = {
    {0, 1, 2, 0}, {0, 1, 2, 0}, {0, 1, 2, 3}, {2, 1, 0, 0}, {2, 1, 0, 3}, {1, 2, 3, 0},
};

// A colour offset must lie inside the pixel: sequence 5 (ARGB) has its blue byte
// at 3 and so needs four channels.
bool SequenceFits(int32_t channels, uint32_t seq) { return channels != 3 || seq != 5; }

}  // namespace

// Walks the source in fixed point: each output entry adds one step, and the whole part of the
// position is the source index. A refused call writes nothing.
int32_t comGetPosition(int32_t *table, int32_t outRes, int32_t srcRes, int32_t outCount, int32_t srcCount,
                       int32_t pad, int32_t shift) {
  COM_LOG_IN(kLogTable);
  if (outCount < 1 || !table || pad < 0 || srcCount < 1 || shift < 0 || shift > 30) {
    COM_LOG_BADPARAM();
    return COM_BADPARAM;
  }
  // The shortcut also needs equal counts. With equal resolutions but different counts the step is
  // exactly one source pixel, so the table counts up from 0 and stays at the last source index
  // once the source runs out.
  if (outRes != 0 && outRes == srcRes && outCount == srcCount) {
    for (int32_t i = 0; i < outCount; ++i) table[i] = i;
  } else {
    const int64_t one = int64_t{1} << shift;
    const int64_t half = one >> 1;
    // Resolutions decide the step only when both are non-zero, which also keeps the division off
    // zero; otherwise the counts do. Stretching 100 entries to 300 at shift 12 gives 4096 * 100 /
    // 300 = 1365, and positions 2048, 3413, 4778 give indices 0, 0, 1.
    const int64_t step = (outRes != 0 && srcRes != 0) ? one * srcRes / outRes : one * srcCount / outCount;
    int64_t pos = half;
    for (int32_t i = 0; i < outCount; ++i, pos += step) {
      int64_t v = pos >> shift;
      // Starting half a pixel in rounds to the nearest index, so an enlargement can reach srcCount
      // near its end and has to be held at the last entry.
      if (v >= srcCount) v = srcCount - 1;
      if (v < 0) v = 0;  // a negative resolution must not index before the source
      table[i] = static_cast<int32_t>(v);
    }
  }
  for (int32_t k = 0; k < pad; ++k) {
    table[-1 - k] = table[0];
    table[outCount + k] = table[outCount - 1];
  }
  COM_LOG_OUT(kLogTable);
  return COM_OK;
}

// One channel sets only offsets[0]; three or four channels set all four entries, so the array
// needs room for four even for a three-byte pixel. Three channels with sequence 5 are accepted
// here, so callers that index pixels check SequenceFits first.
int32_t comGetRGBChannelSequence(int32_t channels, uint32_t lChannelSeq, int32_t offsets[4]) {
  COM_LOG_IN(kLogTable);
  if ((channels != 1 && channels != 3 && channels != 4) || !offsets || lChannelSeq > 5) {
    COM_LOG_BADPARAM();
    return COM_BADPARAM;
  }
  for (int32_t i = 0; i < channels; ++i) offsets[i] = i;
  if (channels >= 3) std::memcpy(offsets, kSequenceOffsets[lChannelSeq], sizeof kSequenceOffsets[0]);
  COM_LOG_OUT(kLogTable);
  return COM_OK;
}

void *comAllocateRetryExt(void *old, uint32_t size) { return AllocateMemory(old, size, 0); }

void *comAllocateRetry(void *old, uint32_t size) { return AllocateMemoryInternal(old, size, 0); }

namespace {

// Row copy of a one-channel image (nothing to do in place).
void CopyGrayRows(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t srcStride,
                  int32_t dstStride) {
  // memcpy may not be given overlapping ranges, so copying an image onto itself has to stop here.
  if (src == dst) return;
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(width) * height))
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(dst + static_cast<int64_t>(y) * dstStride, src + static_cast<int64_t>(y) * srcStride,
                static_cast<size_t>(width));
}

// Common gate of both converters. Strides are only required to be positive, so the caller must
// supply rows long enough for width pixels.
bool ConversionArgsOk(const uint8_t *src, const uint8_t *dst, int32_t bits, int32_t channels, uint32_t seq,
                      int32_t width, int32_t height, int32_t srcStride, int32_t dstStride) {
  return src && dst && bits == 8 && (channels == 1 || channels == 3 || channels == 4) && seq <= 5 &&
         SequenceFits(channels, seq) && height >= 1 && width >= 1 && dstStride >= 1 && srcStride >= 1;
}

}  // namespace

int32_t comConvertGraytoRGB(const uint8_t *src, uint8_t *dst, int32_t bitsPerChannel, int32_t dstChannels,
                            uint32_t lChannelSeq, int32_t width, int32_t height, int32_t srcStride,
                            int32_t dstStride) {
  COM_LOG_IN(kLogImage);
  if (!ConversionArgsOk(src, dst, bitsPerChannel, dstChannels, lChannelSeq, width, height, srcStride,
                        dstStride)) {
    COM_LOG_BADPARAM();
    COM_LOG_RESULT(kLogImage, COM_BADPARAM);
    return COM_BADPARAM;
  }
  if (dstChannels == 1) {
    CopyGrayRows(src, dst, width, height, srcStride, dstStride);
    COM_LOG_RESULT(kLogImage, COM_OK);
    return COM_OK;
  }
  int32_t off[4];
  const int32_t rc = comGetRGBChannelSequence(dstChannels, lChannelSeq, off);
  if (rc != COM_OK) {
    COM_LOG_RESULT(kLogImage, rc);
    return rc;
  }
  // All three get the same grey value, so the sequence only decides which byte of a four-channel
  // pixel is left alone: byte 0 for sequence 5, byte 3 for the others.
  const int32_t r = off[COM_CH_RED], g = off[COM_CH_GREEN], b = off[COM_CH_BLUE];
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(width) * height))
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = src + static_cast<int64_t>(y) * srcStride;
    uint8_t *d = dst + static_cast<int64_t>(y) * dstStride;
    for (int32_t x = 0; x < width; ++x, d += dstChannels) d[r] = d[g] = d[b] = s[x];
  }
  COM_LOG_RESULT(kLogImage, rc);
  return rc;
}

int32_t comConvertRGBtoGray(const uint8_t *src, uint8_t *dst, int32_t bitsPerChannel, int32_t srcChannels,
                            uint32_t lChannelSeq, int32_t width, int32_t height, int32_t srcStride,
                            int32_t dstStride) {
  COM_LOG_IN(kLogImage);
  if (!ConversionArgsOk(src, dst, bitsPerChannel, srcChannels, lChannelSeq, width, height, srcStride,
                        dstStride)) {
    COM_LOG_BADPARAM();
    COM_LOG_RESULT(kLogImage, COM_BADPARAM);
    return COM_BADPARAM;
  }
  if (srcChannels == 1) {
    CopyGrayRows(src, dst, width, height, srcStride, dstStride);
    COM_LOG_RESULT(kLogImage, COM_OK);
    return COM_OK;
  }
  int32_t off[4];
  // The result needs no test: ConversionArgsOk has already ruled out all that this call refuses.
  comGetRGBChannelSequence(srcChannels, lChannelSeq, off);
  int32_t wr[256], wg[256], wb[256];
  // Per-channel products are looked up rather than multiplied for each pixel. The weights add up
  // to 255, not 256, so white gives (65025 + 128) >> 8 = 254.
  for (int32_t i = 0; i < 256; ++i) {
    wr[i] = i * 76;
    wg[i] = i * 150;
    wb[i] = i * 29;
  }
  const int32_t r = off[COM_CH_RED], g = off[COM_CH_GREEN], b = off[COM_CH_BLUE];
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(width) * height))
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = src + static_cast<int64_t>(y) * srcStride;
    uint8_t *d = dst + static_cast<int64_t>(y) * dstStride;
    for (int32_t x = 0; x < width; ++x, s += srcChannels) {
      const int32_t v = (wr[s[r]] + wg[s[g]] + wb[s[b]] + 128) >> 8;
      d[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  COM_LOG_RESULT(kLogImage, COM_OK);
  return COM_OK;
}

// Builds one index table for columns and one for rows, then copies the pixel they select for each
// destination position, so the axes may scale by different factors.
int32_t comScaleRGB(const uint8_t *src, const COMImageLayout &from, uint8_t *dst, const COMImageLayout &to) {
  COM_LOG_IN(kLogImage);
  // A colour source needs a colour destination: a one-channel destination has no
  // place for green and blue.
  if (!src || !dst || (from.channels != 1 && from.channels != 3 && from.channels != 4) || from.channelSeq > 5 ||
      !SequenceFits(from.channels, from.channelSeq) || (to.channels != 1 && to.channels != 3) ||
      to.channelSeq > 1 || (from.channels > 1 && to.channels == 1) || from.width < 1 || from.height < 1 ||
      from.stride < 1 || to.width < 1 || to.height < 1 || to.stride < 1) {
    COM_LOG_BADPARAM();
    COM_LOG_RESULT(kLogImage, COM_BADPARAM);
    return COM_BADPARAM;
  }
  int32_t so[4], dof[4];
  int32_t rc = comGetRGBChannelSequence(from.channels, from.channelSeq, so);
  if (rc == COM_OK) rc = comGetRGBChannelSequence(to.channels, to.channelSeq, dof);
  if (rc != COM_OK) {
    COM_LOG_RESULT(kLogImage, rc);
    return rc;
  }

  // The two tables with their four pads take to.width + to.height + 64 entries, which this sum
  // always exceeds. It is formed in 64 bits because adding four 32-bit sizes can overflow.
  const uint64_t entries = static_cast<uint64_t>(from.width) + static_cast<uint64_t>(from.height) +
                           static_cast<uint64_t>(to.width) + static_cast<uint64_t>(to.height) + 128;
  const uint64_t bytes = entries * sizeof(int32_t);
  int32_t *block = nullptr;
  if (bytes <= std::numeric_limits<uint32_t>::max())
    block = static_cast<int32_t *>(comAllocateRetry(nullptr, static_cast<uint32_t>(bytes)));
  if (!block) {
    COM_LOG_NOMEM(bytes);
    COM_LOG_RESULT(kLogImage, COM_NOMEMORY);
    return COM_NOMEMORY;
  }
  // cols skips its left pad; rows skips the column entries, their right pad and its own left pad,
  // so the negative indices written by comGetPosition stay inside the block.
  int32_t *cols = block + kScalePad;
  int32_t *rows = cols + to.width + 2 * kScalePad;
  rc = comGetPosition(cols, to.resX, from.resX, to.width, from.width, kScalePad, kScaleShift);
  if (rc == COM_OK) rc = comGetPosition(rows, to.resY, from.resY, to.height, from.height, kScalePad, kScaleShift);
  if (rc != COM_OK) {
    FreeMemoryInternal(block);
    COM_LOG_RESULT(kLogImage, rc);
    return rc;
  }

  // A one-channel source writes one byte per pixel at d[x] whatever to.channels says, so a
  // three-channel destination has only the first to.width bytes of each line filled.
  if (from.channels == 1) {
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(to.width) * to.height))
    for (int32_t y = 0; y < to.height; ++y) {
      const uint8_t *s = src + static_cast<int64_t>(rows[y]) * from.stride;
      uint8_t *d = dst + static_cast<int64_t>(y) * to.stride;
      for (int32_t x = 0; x < to.width; ++x) d[x] = s[cols[x]];
    }
  } else {
    const int32_t sr = so[COM_CH_RED], sg = so[COM_CH_GREEN], sb = so[COM_CH_BLUE];
    const int32_t dr = dof[COM_CH_RED], dg = dof[COM_CH_GREEN], db = dof[COM_CH_BLUE];
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(to.width) * to.height))
    for (int32_t y = 0; y < to.height; ++y) {
      const uint8_t *s = src + static_cast<int64_t>(rows[y]) * from.stride;
      uint8_t *d = dst + static_cast<int64_t>(y) * to.stride;
      for (int32_t x = 0; x < to.width; ++x, d += to.channels) {
        // Only colour bytes travel; a fourth source byte is dropped. From sequence 4 to sequence
        // 1, bytes 1, 2, 3, 4 become 3, 2, 1.
        const uint8_t *p = s + static_cast<int64_t>(cols[x]) * from.channels;
        d[dr] = p[sr];
        d[dg] = p[sg];
        d[db] = p[sb];
      }
    }
  }
  FreeMemoryInternal(block);
  COM_LOG_RESULT(kLogImage, COM_OK);
  return COM_OK;
}
