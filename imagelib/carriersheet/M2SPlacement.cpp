// Output placement of the merge module: the engine's image centred across the
// destination, top-aligned, the rest padded with the fill colour (and noise).
#include <algorithm>
#include <cstring>

#include "carriersheet/CDCSLog.h"
#include "carriersheet/M2S.h"
#include "cdc/CDCCarrierSheet.h"

namespace m2s {

namespace {

// A new output block has room for a crop slightly larger than the one it is made for:
// the other side of a sheet, at its own skew, is a few pixels larger, and lands in the
// kept block instead of a fresh one. Room never written costs no memory.
constexpr uint64_t kNextCropRoomPerMille = 20;  // of the crop's bytes

// Bytes of a new block for a crop of `bytes`; within 32 bits, as the allocator takes.
uint64_t BlockBytesFor(uint64_t bytes) {
  const uint64_t room = bytes / 1000 * kNextCropRoomPerMille;
  return std::min<uint64_t>(bytes + room, UINT32_MAX);
}

}  // namespace

int PrepareTarget(uint8_t **pDst, int64_t W, int64_t H, int64_t W0, int64_t H0, int bpp, Target *t) {
  *t = Target{};
  const int64_t D = bpp * W, E = bpp * W0;
  const int64_t stride = std::max(D, E);
  const uint64_t big = uint64_t(stride) * uint64_t(std::max(H, H0));
  uint8_t *const old = *pDst;
  if (old && !PMIsLibraryBlock(old)) t->callerOld = old;
  if (!old || t->callerOld) {
    // A new block; a caller's buffer of unknown size is never written.
    void *b = AllocateMemory64(nullptr, BlockBytesFor(big), 0);
    if (!b) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(big));
      return ERR_LOWMEMORY;
    }
    *pDst = static_cast<uint8_t *>(b);
    t->allocated = true;
  } else if (PMLibraryBlockSize(old) < big) {
    // The library's own block, too small: replaced by a larger one. The side
    // read may lie in the old block (the in-place road), so it goes only when
    // the call has succeeded.
    void *b = AllocateMemory64(nullptr, BlockBytesFor(big), 0);
    if (!b) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(big));
      return ERR_LOWMEMORY;
    }
    *pDst = static_cast<uint8_t *>(b);
    t->allocated = true;
    t->callerOld = old;
    t->releaseOld = true;
  }
  t->engine = *pDst;
  t->stride = stride;
  return 0;
}

void ReleaseTarget(uint8_t **pDst, Target *t, bool failed, const char *name) {
  if (failed && t->allocated && *pDst) {
    CDCSLOG(CDCS_LOG_MEMORY, "In: Free memory-*%s=%p", name, (void *)*pDst);
    FreeMemory(*pDst);
    *pDst = t->callerOld;
  } else if (!failed && t->releaseOld && t->callerOld) {
    CDCSLOG(CDCS_LOG_MEMORY, "In: Free memory-*%s=%p", name, (void *)t->callerOld);
    FreeMemory(t->callerOld);
  }
  t->releaseOld = false;
  CDCSLOG(CDCS_LOG_MEMORY, "Out: *%s=%p", name, pDst ? (void *)*pDst : nullptr);
  t->allocated = false;
}

namespace {

inline uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// v - 6 + r % 13 for one channel value, with a fresh draw.
inline uint8_t Disturb(uint8_t v) { return Clamp(int(v) - 6 + NoiseNext() % 13); }

}  // namespace

int Place(const Placement &p) {
  if (p.out.width < 1 || p.out.height < 1) return 0;
  const int B = p.layout.bytesPerPixel;
  const bool inPlace = p.engine.pixels == p.out.pixels && p.engine.stride == p.out.stride &&
                       p.out.width == p.engine.width && p.out.height == p.engine.height;
  const bool irInPlace = !p.ir.dst || (p.ir.readOut == p.ir.dst && p.ir.readOutStride == p.ir.dstStride &&
                                       p.out.width == p.engine.width && p.out.height == p.engine.height);
  if (inPlace && irInPlace) return 0;
  const uint64_t work =
      uint64_t(p.engine.stride) + uint64_t(p.out.stride) + uint64_t(p.ir.dst ? p.ir.readOutStride + p.ir.dstStride : 0);
  uint8_t *mem = static_cast<uint8_t *>(work <= 0xFFFFFFFFull ? AllocateMemoryInternal(nullptr, uint32_t(work), 0) : nullptr);
  if (!mem) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(work));
    return ERR_LOWMEMORY;
  }
  uint8_t *rowCopy = mem, *tmpl = mem + p.engine.stride, *irCopy = tmpl + p.out.stride,
          *irTmpl = irCopy + (p.ir.dst ? p.ir.readOutStride : 0);
  const bool sizesDiffer = p.out.width != p.engine.width || p.out.height != p.engine.height;
  int off[4] = {0, 1, 2, 3};
  if (sizesDiffer) {
    if (B == 1) {
      std::memset(tmpl, int(p.pad.fill[0] & 0xFF), size_t(p.out.stride));
    } else {
      if (cdcGetRGBChannelSequence(B, p.layout.lDstChannelSeq, off) != 1 || !cdcRGBOffsetsInPixel(B, off)) {
        FreeMemoryInternal(mem);
        return ERR_NOTAVAILABLE;
      }
      for (int64_t x = 0; x < p.out.width; x++) {
        uint8_t *px = tmpl + x * B;
        if (B == 4) px[off[3]] = 0;
        px[off[0]] = uint8_t(p.pad.fill[0]), px[off[1]] = uint8_t(p.pad.fill[1]), px[off[2]] = uint8_t(p.pad.fill[2]);
      }
    }
    if (p.ir.dst) std::memset(irTmpl, p.pad.irLevel, size_t(p.ir.dstStride));
  } else if (B > 1) {
    cdcGetRGBChannelSequence(B, p.layout.lDstChannelSeq, off);
  }
  const auto noisy = [&](uint8_t *row, int64_t from, int64_t to) {
    if (!p.pad.noise) return;
    for (int64_t x = from; x < to; x++) {
      uint8_t *px = row + x * B;
      if (B == 1) {
        px[0] = Disturb(px[0]);
      } else {
        px[off[0]] = Disturb(px[off[0]]);
        px[off[1]] = Disturb(px[off[1]]);
        px[off[2]] = Disturb(px[off[2]]);
      }
    }
  };
  // Horizontal span: centre crop or centred padding.
  const int64_t srcX = p.out.width < p.engine.width ? (p.engine.width - p.out.width) / 2 : 0;
  const int64_t dstX = p.out.width < p.engine.width ? 0 : (p.out.width - p.engine.width) / 2;
  const int64_t span = std::min(p.out.width, p.engine.width);
  if (!inPlace) {
    for (int64_t y = 0; y < p.out.height; y++) {
      uint8_t *d = p.out.pixels + y * p.out.stride;
      if (y < p.engine.height) {
        std::memcpy(rowCopy, p.engine.pixels + y * p.engine.stride, size_t(p.engine.width * B));
        std::memcpy(d + dstX * B, rowCopy + srcX * B, size_t(span * B));
        if (dstX > 0) {
          std::memcpy(d, tmpl, size_t(dstX * B));
          noisy(d, 0, dstX);
        }
        if (dstX + span < p.out.width) {
          std::memcpy(d + (dstX + span) * B, tmpl + (dstX + span) * B, size_t((p.out.width - dstX - span) * B));
          noisy(d, dstX + span, p.out.width);
        }
      } else {
        std::memcpy(d, tmpl, size_t(p.out.width * B));
        noisy(d, 0, p.out.width);
      }
    }
  }
  if (p.ir.dst && !irInPlace) {
    for (int64_t y = 0; y < p.out.height; y++) {
      uint8_t *d = p.ir.dst + y * p.ir.dstStride;
      if (y < p.engine.height) {
        std::memcpy(irCopy, p.ir.readOut + y * p.ir.readOutStride, size_t(p.engine.width));
        std::memcpy(d + dstX, irCopy + srcX, size_t(span));
        if (dstX > 0) std::memcpy(d, irTmpl, size_t(dstX));
        if (dstX + span < p.out.width)
          std::memcpy(d + dstX + span, irTmpl + dstX + span, size_t(p.out.width - dstX - span));
      } else {
        std::memcpy(d, irTmpl, size_t(p.out.width));
      }
    }
  }
  CDCSLOG(CDCS_LOG_MEMORY, "In: Free memory-pPadMem=%p", (void *)mem);
  FreeMemoryInternal(mem);
  return 0;
}

}  // namespace m2s
