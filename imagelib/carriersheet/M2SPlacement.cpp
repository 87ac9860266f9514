// Output placement of the merge module: the engine's image centred across the
// destination, top-aligned, the rest padded with the fill colour (and noise).
#include <algorithm>
#include <cstring>

#include "carriersheet/CDCSLog.h"
#include "carriersheet/M2S.h"
#include "cdc/CDCCarrierSheet.h"

namespace m2s {

int PrepareTarget(uint8_t **pDst, int64_t W, int64_t H, int64_t W0, int64_t H0, int bpp, Target *t) {
  *t = Target{};
  const int64_t D = bpp * W, E = bpp * W0;
  const int64_t stride = std::max(D, E);
  const uint64_t big = uint64_t(stride) * uint64_t(std::max(H, H0));
  uint8_t *const old = *pDst;
  if (old && !PMIsLibraryBlock(old)) t->callerOld = old;
  if (!old || t->callerOld) {
    // A new block; a caller's buffer of unknown size is never written.
    void *b = AllocateMemory64(nullptr, big, 0);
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
    void *b = AllocateMemory64(nullptr, big, 0);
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
  if (p.W < 1 || p.H < 1) return 0;
  const int B = p.bytesPerPixel;
  const bool inPlace = p.engine == p.dst && p.E == p.D && p.W == p.W0 && p.H == p.H0;
  const bool irInPlace = !p.irDst || (p.irEngine == p.irDst && p.irE == p.irW && p.W == p.W0 && p.H == p.H0);
  if (inPlace && irInPlace) return 0;
  const uint64_t work = uint64_t(p.E) + uint64_t(p.D) + uint64_t(p.irDst ? p.irE + p.irW : 0);
  uint8_t *mem = static_cast<uint8_t *>(work <= 0xFFFFFFFFull ? AllocateMemoryInternal(nullptr, uint32_t(work), 0) : nullptr);
  if (!mem) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(work));
    return ERR_LOWMEMORY;
  }
  uint8_t *rowCopy = mem, *tmpl = mem + p.E, *irCopy = tmpl + p.D, *irTmpl = irCopy + (p.irDst ? p.irE : 0);
  const bool sizesDiffer = p.W != p.W0 || p.H != p.H0;
  int off[4] = {0, 1, 2, 3};
  if (sizesDiffer) {
    if (B == 1) {
      std::memset(tmpl, int(p.fill[0] & 0xFF), size_t(p.D));
    } else {
      if (cdcGetRGBChannelSequence(B, p.lDstChannelSeq, off) != 1 || !cdcRGBOffsetsInPixel(B, off)) {
        FreeMemoryInternal(mem);
        return ERR_NOTAVAILABLE;
      }
      for (int64_t x = 0; x < p.W; x++) {
        uint8_t *px = tmpl + x * B;
        if (B == 4) px[off[3]] = 0;
        px[off[0]] = uint8_t(p.fill[0]), px[off[1]] = uint8_t(p.fill[1]), px[off[2]] = uint8_t(p.fill[2]);
      }
    }
    if (p.irDst) std::memset(irTmpl, p.irFill, size_t(p.irW));
  } else if (B > 1) {
    cdcGetRGBChannelSequence(B, p.lDstChannelSeq, off);
  }
  const auto noisy = [&](uint8_t *row, int64_t from, int64_t to) {
    if (!p.noise) return;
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
  const int64_t srcX = p.W < p.W0 ? (p.W0 - p.W) / 2 : 0;
  const int64_t dstX = p.W < p.W0 ? 0 : (p.W - p.W0) / 2;
  const int64_t span = std::min(p.W, p.W0);
  if (!inPlace) {
    for (int64_t y = 0; y < p.H; y++) {
      uint8_t *d = p.dst + y * p.D;
      if (y < p.H0) {
        std::memcpy(rowCopy, p.engine + y * p.E, size_t(p.W0 * B));
        std::memcpy(d + dstX * B, rowCopy + srcX * B, size_t(span * B));
        if (dstX > 0) {
          std::memcpy(d, tmpl, size_t(dstX * B));
          noisy(d, 0, dstX);
        }
        if (dstX + span < p.W) {
          std::memcpy(d + (dstX + span) * B, tmpl + (dstX + span) * B, size_t((p.W - dstX - span) * B));
          noisy(d, dstX + span, p.W);
        }
      } else {
        std::memcpy(d, tmpl, size_t(p.W * B));
        noisy(d, 0, p.W);
      }
    }
  }
  if (p.irDst && !irInPlace) {
    for (int64_t y = 0; y < p.H; y++) {
      uint8_t *d = p.irDst + y * p.irW;
      if (y < p.H0) {
        std::memcpy(irCopy, p.irEngine + y * p.irE, size_t(p.W0));
        std::memcpy(d + dstX, irCopy + srcX, size_t(span));
        if (dstX > 0) std::memcpy(d, irTmpl, size_t(dstX));
        if (dstX + span < p.W) std::memcpy(d + dstX + span, irTmpl + dstX + span, size_t(p.W - dstX - span));
      } else {
        std::memcpy(d, irTmpl, size_t(p.W));
      }
    }
  }
  CDCSLOG(CDCS_LOG_MEMORY, "In: Free memory-pPadMem=%p", (void *)mem);
  FreeMemoryInternal(mem);
  return 0;
}

}  // namespace m2s
