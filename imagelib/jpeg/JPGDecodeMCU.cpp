// Entropy decoding, dequantisation and the fast integer IDCT of one MCU,
// written into an interleaved tile with subsampled components replicated.
#include <cstring>

#include "frame/PMDebug.h"
#include "jpeg/JPGCodec.h"

namespace {

inline uint64_t load64be(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// The 32 stream bits at byte p, bit b.
inline uint32_t window(const uint8_t *d, uint32_t p, uint32_t b) { return (uint32_t)((load64be(d + p) << b) >> 32); }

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

// M(x, K) = (x * K) >> 8, arithmetic shift, no rounding.
inline int64_t mul(int64_t x, int64_t k) { return (x * k) >> 8; }

// Fast integer IDCT of one dequantised block into 8-bit samples.
void idct(const int32_t *coef, const int32_t *q, uint8_t *out) {
  int64_t ws[64];
  for (int c = 0; c < 8; ++c) {
    const int32_t *in = coef + c;
    const int32_t *qc = q + c;
    if ((in[8] | in[16] | in[24] | in[32] | in[40] | in[48] | in[56]) == 0) {
      int64_t dc = (int64_t)in[0] * qc[0];
      for (int r = 0; r < 8; ++r) ws[r * 8 + c] = dc;
      continue;
    }
    int64_t t0 = (int64_t)in[0] * qc[0], t1 = (int64_t)in[16] * qc[16];
    int64_t t2 = (int64_t)in[32] * qc[32], t3 = (int64_t)in[48] * qc[48];
    int64_t t10 = t0 + t2, t11 = t0 - t2, t13 = t1 + t3;
    int64_t t12 = mul(t1 - t3, 362) - t13;
    int64_t e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
    int64_t t4 = (int64_t)in[8] * qc[8], t5 = (int64_t)in[24] * qc[24];
    int64_t t6 = (int64_t)in[40] * qc[40], t7 = (int64_t)in[56] * qc[56];
    int64_t z13 = t6 + t5, z10 = t6 - t5, z11 = t4 + t7, z12 = t4 - t7;
    int64_t o7 = z11 + z13, o11 = mul(z11 - z13, 362), z5 = mul(z10 + z12, 473);
    int64_t o10 = mul(z12, 277) - z5, o12 = mul(z10, -669) + z5;
    int64_t o6 = o12 - o7, o5 = o11 - o6, o4 = o10 + o5;
    ws[0 * 8 + c] = e0 + o7;
    ws[1 * 8 + c] = e1 + o6;
    ws[2 * 8 + c] = e2 + o5;
    ws[3 * 8 + c] = e3 - o4;
    ws[4 * 8 + c] = e3 + o4;
    ws[5 * 8 + c] = e2 - o5;
    ws[6 * 8 + c] = e1 - o6;
    ws[7 * 8 + c] = e0 - o7;
  }
  for (int r = 0; r < 8; ++r) {
    const int64_t *w = ws + r * 8;
    uint8_t *o = out + r * 8;
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      int64_t s = (w[0] >> 5) + 128;
      std::memset(o, s < 0 ? 0 : (s > 255 ? 255 : (int)s), 8);
      continue;
    }
    int64_t t10 = w[0] + w[4], t11 = w[0] - w[4], t13 = w[2] + w[6];
    int64_t t12 = mul(w[2] - w[6], 362) - t13;
    int64_t e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
    int64_t z13 = w[5] + w[3], z10 = w[5] - w[3], z11 = w[1] + w[7], z12 = w[1] - w[7];
    int64_t o7 = z11 + z13, o11 = mul(z11 - z13, 362), z5 = mul(z10 + z12, 473);
    int64_t o10 = mul(z12, 277) - z5, o12 = mul(z10, -669) + z5;
    int64_t o6 = o12 - o7, o5 = o11 - o6, o4 = o10 + o5;
    int64_t v[8] = {e0 + o7, e1 + o6, e2 + o5, e3 - o4, e3 + o4, e2 - o5, e1 - o6, e0 - o7};
    for (int i = 0; i < 8; ++i) {
      int64_t s = (v[i] >> 5) + 128;
      o[i] = (uint8_t)(s < 0 ? 0 : (s > 255 ? 255 : s));
    }
  }
}

int damaged(const char *step) {
  MDBG(0x80000001, "", "", "[%s:%d] %s Error!!Damaged Jpeg data. MSGOut: %d\n", "JPGDecodeMCU", __LINE__, step,
       JPGMsg_DamagedData);
  return JPGMsg_DamagedData;
}

}  // namespace

int jpgDecodeMCU(JPGECS *pECS, uint32_t *pBytePos, uint32_t *pBitPos, const JPGINFO *info, uint8_t *pOut,
                 int nStride, int nMCUWidth, int32_t *pDCPred) {
  const uint8_t *d = pECS->pData;
  const uint32_t len = pECS->nSize;
  uint32_t p = *pBytePos, b = *pBitPos;
  const int nc = info->nComponents;
  int32_t coef[64];
  uint8_t blk[64];
  int result = JPGMsg_Ok;
  for (int c = 0; c < nc && result == JPGMsg_Ok; ++c) {
    const int H = info->byHSampling[c], V = info->byVSampling[c];
    const int hr = info->byHRatio[c], vr = info->byVRatio[c];
    const JPGHUFFTB *dc = info->pDCHuffTb[info->byDCTbIndex[c]];
    const JPGHUFFTB *ac = info->pACHuffTb[info->byACTbIndex[c]];
    const int32_t *q = info->pQuantTb[info->byQuantTbIndex[c]]->nScaled;
    for (int j = 0; j < H * V; ++j) {
      std::memset(coef, 0, sizeof(coef));
      // DC
      if (p >= len) {
        result = damaged("jpgDecodingDCFirst");
        break;
      }
      uint32_t w = window(d, p, b);
      int i = decodeSymbol(dc, w);
      if (i < 0) {
        result = damaged("jpgDecodingDCFirst");
        break;
      }
      b += dc->byHuffSize[i];
      p += b >> 3;
      b &= 7;
      int s = dc->byHuffVal[i];
      if (s > 15) {
        result = damaged("jpgDecodingDCFirst");
        break;
      }
      if (s > 0) {
        w = window(d, p, b);
        int32_t v = extend(w >> (32 - s), s);
        b += s;
        p += b >> 3;
        b &= 7;
        pDCPred[c] = (int32_t)((uint32_t)pDCPred[c] + (uint32_t)v);
      }
      coef[0] = (int16_t)pDCPred[c];
      // AC
      int k = 1;
      while (k < 64 && p < len) {
        w = window(d, p, b);
        i = ac->byLookup[w >> 24];
        if (i == 255) {
          if ((w >> 16) == 0xFFFF || (i = decodeSymbol(ac, w)) < 0) {
            result = damaged("jpgDecodingHuff");
            break;
          }
        }
        int l = ac->byHuffSize[i];
        int r = ac->byHuffVal[i];
        if (r == 0) {
          b += l;
          p += b >> 3;
          b &= 7;
          break;
        }
        if (r == 0xF0) {
          k += 16;
          b += l;
          p += b >> 3;
          b &= 7;
          continue;
        }
        int size = r & 15, run = r >> 4;
        if (k + run > 63) {
          result = damaged("jpgDecodingHuff");
          break;
        }
        int32_t v = 0;
        if (size) v = extend((w << l) >> (32 - size), size);
        coef[pZz2Org[k + run]] = v;
        k += run + 1;
        b += l + size;
        p += b >> 3;
        b &= 7;
      }
      if (result != JPGMsg_Ok) break;
      idct(coef, q, blk);
      // Placement, replicating subsampled components.
      const int ox = 8 * (j % H) * hr, oy = 8 * (j / H) * vr;
      for (int r = 0; r < 8; ++r) {
        uint8_t *row = pOut + (size_t)(oy + r * vr) * nStride + (size_t)ox * nc + c;
        const uint8_t *src = blk + r * 8;
        if (hr == 1) {
          for (int x = 0; x < 8; ++x) row[x * nc] = src[x];
        } else {
          for (int x = 0; x < 8; ++x) row[(2 * x) * nc] = row[(2 * x + 1) * nc] = src[x];
        }
        for (int rep = 1; rep < vr; ++rep) {
          uint8_t *dst = row + (size_t)rep * nStride;
          for (int x = 0; x < 8 * hr; ++x) dst[x * nc] = row[x * nc];
        }
      }
    }
  }
  (void)nMCUWidth;
  *pBytePos = p;
  *pBitPos = b;
  return result;
}
