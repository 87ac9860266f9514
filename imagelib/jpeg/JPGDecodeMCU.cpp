// Entropy decoding, dequantisation and the IDCT of one MCU, written into an
// interleaved tile or, for conversion to RGB, into planes; subsampled
// components replicated.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/PMDebug.h"
#include "jpeg/JPGCodec.h"

namespace {

inline uint64_t load64be(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline int32_t extend(uint32_t v, int s) { return v < (1u << (s - 1)) ? (int32_t)v - (1 << s) + 1 : (int32_t)v; }

// Position of the code at the top of w, or -1.
inline int decodeSymbol(const JPGHUFFTB *tb, uint32_t w) {
  int i = tb->byLookup[w >> 24];
  if (i != 255) return i;
  for (int l = 9; l <= 16; ++l) {
    int32_t code = (int32_t)(w >> (32 - l));
    if (code <= tb->nMaxCode[l]) {
      int pos = tb->nValOffset[l] + code;
      return (pos >= 0 && pos < tb->nCount) ? pos : -1;
    }
  }
  return -1;
}

// Dequantised coefficients are held within +-2^16: valid streams stay far
// below (about 2^13), and the butterflies below then fit in 32 bits.
// The product fits in 32 bits: |v| < 2^15 and the scaled quantisers stay
// below 2^11.
inline int32_t dequant(int32_t v, int32_t q) {
  const int32_t x = v * q;
  return x > 65535 ? 65535 : (x < -65535 ? -65535 : x);
}

int damaged(const char *step) {
  MDBG(0x80000001, "", "", "[%s:%d] %s Error!!Damaged Jpeg data. MSGOut: %d\n", "JPGDecodeMCU", __LINE__, step,
       JPGMsg_DamagedData);
  return JPGMsg_DamagedData;
}

// One MCU into pOut: component c's samples `step` bytes apart from
// pOut + c * plane, rows nStride apart.
int decodeInto(JPGECS *pECS, uint32_t *pBytePos, uint32_t *pBitPos, const JPGINFO *info, uint8_t *pOut,
               int nStride, int step, int plane, int32_t *pDCPred) {
  const uint8_t *d = pECS->pData;
  const uint32_t len = pECS->nSize;
  uint32_t p = *pBytePos, b = *pBitPos;
  const int nc = info->nComponents;
  // Cleared once, and again after each block that went through the IDCT.
  // Sixteen vector stores: a memset of this size becomes rep stos, whose
  // start-up cost is paid once per call.
  typedef int32_t Zero4 __attribute__((vector_size(16), may_alias));
  alignas(16) int32_t coef[64];
  auto clear = [&coef] {
    Zero4 *v = reinterpret_cast<Zero4 *>(coef);
    const Zero4 z = {0, 0, 0, 0};
    v[0] = z, v[1] = z, v[2] = z, v[3] = z, v[4] = z, v[5] = z, v[6] = z, v[7] = z;
    v[8] = z, v[9] = z, v[10] = z, v[11] = z, v[12] = z, v[13] = z, v[14] = z, v[15] = z;
  };
  clear();
  uint8_t blk[64];
  int result = JPGMsg_Ok;
  for (int c = 0; c < nc && result == JPGMsg_Ok; ++c) {
    const int H = info->byHSampling[c], V = info->byVSampling[c];
    const int hr = info->byHRatio[c], vr = info->byVRatio[c];
    const JPGHUFFTB *dc = info->pDCHuffTb[info->byDCTbIndex[c]];
    const JPGHUFFTB *ac = info->pACHuffTb[info->byACTbIndex[c]];
    const int32_t *q = info->pQuantTb[info->byQuantTbIndex[c]]->nScaled;
    for (int j = 0; j < H * V; ++j) {
      // DC
      if (p >= len) {
        result = damaged("jpgDecodingDCFirst");
        break;
      }
      // The stream bits are held in a 64-bit register, reloaded only when
      // fewer than 32 are left: one coefficient (code and extra bits) takes at
      // most 31. The DC term is read from the first load.
      uint64_t pos = (uint64_t)p * 8 + b;
      const uint64_t endPos = (uint64_t)len * 8;
      uint64_t acc = load64be(d + p) << b;
      int avail = 64 - (int)b;
      uint32_t w = (uint32_t)(acc >> 32);
      int i = decodeSymbol(dc, w);
      if (i < 0) {
        result = damaged("jpgDecodingDCFirst");
        break;
      }
      const int dl = dc->byHuffSize[i], s = dc->byHuffVal[i];
      if (s > 15) {
        result = damaged("jpgDecodingDCFirst");
        break;
      }
      if (s > 0) {
        const int32_t v = extend((uint32_t)((acc << dl) >> (64 - s)), s);
        pDCPred[c] = (int32_t)((uint32_t)pDCPred[c] + (uint32_t)v);
      }
      acc <<= dl + s;
      avail -= dl + s;
      pos += dl + s;
      const int32_t dcq = dequant((int16_t)pDCPred[c], q[0]);
      // AC, dequantised as they are read.
      int k = 1;
      while (k < 64 && pos < endPos) {
        if (avail < 32) {
          acc = load64be(d + (pos >> 3)) << (pos & 7);
          avail = 64 - (int)(pos & 7);
        }
        const int fast = ac->nFastAC[acc >> (64 - JPG_FAST_BITS)];
        if (fast) {
          const int run = (fast >> 4) & 15, used = fast & 15;
          if (k + run > 63) {
            result = damaged("jpgDecodingHuff");
            break;
          }
          k += run;
          const int zz = pZz2Org[k++];
          coef[zz] = dequant(fast >> 8, q[zz]);
          acc <<= used;
          avail -= used;
          pos += used;
          continue;
        }
        w = (uint32_t)(acc >> 32);
        i = ac->byLookup[w >> 24];
        if (i == 255) {
          if ((w >> 16) == 0xFFFF || (i = decodeSymbol(ac, w)) < 0) {
            result = damaged("jpgDecodingHuff");
            break;
          }
        }
        const int l = ac->byHuffSize[i];
        const int r = ac->byHuffVal[i];
        if (r == 0) {
          pos += l;
          break;
        }
        if (r == 0xF0) {
          k += 16;
          acc <<= l;
          avail -= l;
          pos += l;
          continue;
        }
        const int size = r & 15, run = r >> 4;
        if (k + run > 63) {
          result = damaged("jpgDecodingHuff");
          break;
        }
        if (size) {
          const int zz = pZz2Org[k + run];
          coef[zz] = dequant(extend((w << l) >> (32 - size), size), q[zz]);
        }
        k += run + 1;
        acc <<= l + size;
        avail -= l + size;
        pos += l + size;
      }
      p = (uint32_t)(pos >> 3);
      b = (uint32_t)(pos & 7);
      if (result != JPGMsg_Ok) break;
      // Placement, replicating subsampled components.
      const int ox = 8 * (j % H) * hr, oy = 8 * (j / H) * vr;
      uint8_t *origin = pOut + (size_t)oy * nStride + (size_t)ox * step + (size_t)c * plane;
      // k still 1: no AC term was read. A block with only zero runs goes
      // through the IDCT, which gives the same flat samples.
      if (k == 1) {
        // Only a DC term: one flat value over the block and its copies.
        const uint8_t v = jpgSample(dcq);
        if (step == 1) {
          // Eight-byte stores: a memset of variable length becomes rep stos.
          const uint64_t v8 = v * 0x0101010101010101ull;
          for (int r = 0; r < 8 * vr; ++r)
            for (int x = 0; x < hr; ++x) std::memcpy(origin + (size_t)r * nStride + 8 * x, &v8, 8);
          continue;
        }
        for (int r = 0; r < 8 * vr; ++r) {
          uint8_t *row = origin + (size_t)r * nStride;
          for (int x = 0; x < 8 * hr; ++x) row[x * step] = v;
        }
        continue;
      }
      coef[0] = dcq;
      const bool direct = hr == 1 && vr == 1;
      jpgIdct(coef, direct && step == 1 ? origin : blk, direct && step == 1 ? nStride : 8);
      clear();
      if (direct && step == 1) continue;
#if defined(__SSE2__)
      if (step == 1 && hr == 2) {
        // Each sample doubled across, and each row repeated vr times.
        for (int r = 0; r < 8; ++r) {
          const __m128i s8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(blk + r * 8));
          const __m128i d = _mm_unpacklo_epi8(s8, s8);
          for (int rep = 0; rep < vr; ++rep)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(origin + (size_t)(r * vr + rep) * nStride), d);
        }
        continue;
      }
#endif
      for (int r = 0; r < 8; ++r) {
        uint8_t *row = origin + (size_t)(r * vr) * nStride;
        const uint8_t *src = blk + r * 8;
        if (hr == 1) {
          for (int x = 0; x < 8; ++x) row[x * step] = src[x];
        } else {
          for (int x = 0; x < 8; ++x) row[(2 * x) * step] = row[(2 * x + 1) * step] = src[x];
        }
        for (int rep = 1; rep < vr; ++rep) {
          uint8_t *dst = row + (size_t)rep * nStride;
          for (int x = 0; x < 8 * hr; ++x) dst[x * step] = row[x * step];
        }
      }
    }
  }
  *pBytePos = p;
  *pBitPos = b;
  return result;
}

}  // namespace

int jpgDecodeMCU(JPGECS *pECS, uint32_t *pBytePos, uint32_t *pBitPos, const JPGINFO *info, uint8_t *pOut,
                 int nStride, int nMCUWidth, int32_t *pDCPred) {
  (void)nMCUWidth;
  const int nc = info->nComponents;
  return decodeInto(pECS, pBytePos, pBitPos, info, pOut, nStride, nc, 1, pDCPred);
}

int jpgDecodeMCUToRGB(JPGECS *pECS, uint32_t *pBytePos, uint32_t *pBitPos, const JPGINFO *info, uint8_t *pOut,
                      int nStride, const int32_t *pos, int32_t *pDCPred) {
  // Three planes of the MCU at full resolution, then converted row by row.
  alignas(16) uint8_t planes[3 * 256];
  int r = decodeInto(pECS, pBytePos, pBitPos, info, planes, 16, 1, 256, pDCPred);
  if (r != JPGMsg_Ok) return r;
  const int mw = info->nMCUWidth, mh = info->nMCUHeight;
  for (int y = 0; y < mh; ++y)
    jpgYccRowToRGB(planes + 16 * y, planes + 256 + 16 * y, planes + 512 + 16 * y, pOut + (size_t)y * nStride, mw,
                   pos);
  return JPGMsg_Ok;
}
