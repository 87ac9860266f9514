// Baseline encoder core: colour transform, chroma decimation, fast integer
// forward DCT, quantisation and Huffman coding into a segment (no stuffing).
#include <cstring>

#include "core/PMDebug.h"
#include "jpeg/JPGCodec.h"
#include "core/PMLuma.h"

// Turns the pixels of one MCU into Huffman-coded bits. jpgCreateRGBToYCbCr fills the colour lookup
// tables, the jpgSampling functions put level-shifted samples into work->nCoef, and jpgEncodeMCU
// transforms, quantises and codes those blocks in place. jpgSetBuffer pads pixel windows that end
// inside an MCU. The byte position, bit position and DC predictors belong to the caller and carry
// the state from one call to the next. Quantiser and Huffman tables must be ready before coding
// starts.
void jpgCreateRGBToYCbCr(int32_t *RY, int32_t *RCb, int32_t *RCr, int32_t *GY, int32_t *GCb, int32_t *GCr,
                         int32_t *BY, int32_t *BCb, int32_t *BCr, int nShift) {
  const double one = (double)(1 << nShift);
  auto fix = [one](double k) { return (int32_t)(k * one + 0.5); };
  const int32_t off = 128 << nShift;
  const int32_t kRY = fix(kLumaBt601Float.r), kRCb = fix(-0.16876), kRCr = fix(0.5);
  const int32_t kGY = fix(kLumaBt601Float.g), kGCb = fix(-0.33124), kGCr = fix(-0.41868);
  const int32_t kBY = fix(kLumaBt601Float.b), kBCb = fix(0.5), kBCr = fix(-0.08132);
  for (int i = 0; i < 256; ++i) {
    RY[i] = i * kRY;
    RCb[i] = i * kRCb;
    RCr[i] = i * kRCr;
    GY[i] = i * kGY;
    GCb[i] = i * kGCb;
    GCr[i] = i * kGCr;
    BY[i] = i * kBY;
    // The offset sits in the blue tables alone, so each chroma sum receives it once. For white at
    // nShift 16, Cb is 255 * (-11059 - 21707 + 32768) + 8388608 = 8389118, which shifts down to
    // 128.
    BCb[i] = i * kBCb + off;
    BCr[i] = i * kBCr + off;
  }
}

namespace {

// Block origins of component i inside the MCU, in coding order.
int blockOrigins(int hr, int vr, int mcuW, int mcuH, int ox[4], int oy[4]) {
  int n = 0;
  // A block spans 8 * hr by 8 * vr pixels of the MCU. In a 16x16 MCU a component with ratios 1 and
  // 1 gets four blocks, at (0,0), (8,0), (0,8) and (8,8), and one with ratios 2 and 2 gets a
  // single block.
  const bool right = 8 * hr < mcuW, down = 8 * vr < mcuH;
  ox[n] = 0, oy[n++] = 0;
  if (right) ox[n] = 8 * hr, oy[n++] = 0;
  if (down) ox[n] = 0, oy[n++] = 8 * vr;
  if (right && down) ox[n] = 8 * hr, oy[n++] = 8 * vr;
  return n;
}

}  // namespace

// Takes every hr-th pixel of every vr-th row without averaging. Subtracting 128 centres the
// samples on zero for the transform.
void jpgSampling_C1(const uint8_t *pMCU, JPGWORK *work, const JpgSampling &s) {
  int ox[4], oy[4];
  const int hr = s.byHRatio[0], vr = s.byVRatio[0];
  const int n = blockOrigins(hr, vr, s.nMCUWidth, s.nMCUHeight, ox, oy);
  const int p0 = s.pos ? s.pos[0] : 0;
  for (int k = 0; k < n; ++k) {
    int32_t *dst = work->nCoef[0] + 64 * k;
    for (int y = 0; y < 8; ++y) {
      const uint8_t *row = pMCU + (size_t)(oy[k] + y * vr) * s.nStride + (size_t)ox[k] * s.nBytesPerPixel + p0;
      for (int x = 0; x < 8; ++x) dst[y * 8 + x] = (int32_t)row[x * hr * s.nBytesPerPixel] - 128;
    }
  }
}

void jpgSampling_C3(const uint8_t *pMCU, JPGWORK *work, const JpgSampling &s) {
  const int pr = s.pos[0], pg = s.pos[1], pb = s.pos[2];
  const int shift = s.nShift;  // held here: the coefficient stores below could alias the record
  for (int i = 0; i < s.nComponents; ++i) {
    int ox[4], oy[4];
    const int hr = s.byHRatio[i], vr = s.byVRatio[i];
    const int n = blockOrigins(hr, vr, s.nMCUWidth, s.nMCUHeight, ox, oy);
    const int32_t *tr = s.tabs->r[i], *tg = s.tabs->g[i], *tb = s.tabs->b[i];
    const int step = hr * s.nBytesPerPixel;
    for (int k = 0; k < n; ++k) {
      int32_t *dst = work->nCoef[i] + 64 * k;
      for (int y = 0; y < 8; ++y) {
        const uint8_t *px = pMCU + (size_t)(oy[k] + y * vr) * s.nStride + (size_t)ox[k] * s.nBytesPerPixel;
        int32_t *d = dst + y * 8;
        // Untransformed RGB bypasses the tables: component i is read straight from the channel at
        // pos[i].
        if (s.nAdobeRGB == 1) {
          const int pi = s.pos[i];
          for (int x = 0; x < 8; ++x, px += step) d[x] = (int32_t)px[pi] - 128;
        } else {
          for (int x = 0; x < 8; ++x, px += step) d[x] = ((tr[px[pr]] + tg[px[pg]] + tb[px[pb]]) >> shift) - 128;
        }
      }
    }
  }
}

// Copies a window and fills the rest of its MCUs from the edge, so that the padding adds no sharp
// step for the transform to code. A width of 17 padded to 32 repeats pixel 16 in columns 17 to 31.
void jpgSetBuffer(const uint8_t *src, uint8_t *dst, int nBits, int nBytesPerPixel, int nWidth, int nLines,
                  int nSrcStride, int nPadWidth, int nPadLines, int nDstStride) {
  const size_t rowBytes = ((size_t)nBits * nBytesPerPixel * nWidth + 7) / 8;
  for (int y = 0; y < nLines; ++y) {
    uint8_t *d = dst + (size_t)y * nDstStride;
    std::memcpy(d, src + (size_t)y * nSrcStride, rowBytes);
    if (nWidth > 0) {
      // The whole last pixel is repeated, so that no padding byte is left unset.
      const uint8_t *last = d + (size_t)(nWidth - 1) * nBytesPerPixel;
      for (int x = nWidth; x < nPadWidth; ++x) std::memcpy(d + (size_t)x * nBytesPerPixel, last, nBytesPerPixel);
    }
  }
  // Each padding row copies the one above it. Starting at 1 even with no source lines keeps y - 1
  // from going below row 0.
  for (int y = nLines > 0 ? nLines : 1; y < nPadLines; ++y)
    std::memcpy(dst + (size_t)y * nDstStride, dst + (size_t)(y - 1) * nDstStride, nDstStride);
}

namespace {

// Bit writer: most significant bit first, the partial last byte padded with 0.
struct BitWriter {
  uint8_t *d;                           // output bytes
  uint32_t p;                           // byte position
  uint64_t acc;                         // bits not yet written, right-aligned
  int nb;                               // bits in acc
  BitWriter(uint8_t *data, uint32_t pos, uint32_t bit) : d(data), p(pos), acc(0), nb((int)bit) {
    // Takes back the bits an earlier writer left in the unfinished byte: with bit 3, the top three
    // bits of d[p] go into acc.
    if (nb) acc = d[p] >> (8 - nb);
  }
  inline void put(uint32_t v, int n) {
    // Bits already written are not cleared from acc; the cast to one byte below drops them. There
    // is no capacity check here, so room must be reserved before coding.
    acc = (acc << n) | (v & ((1u << n) - 1));
    nb += n;
    while (nb >= 8) {
      nb -= 8;
      d[p++] = (uint8_t)(acc >> nb);
    }
  }
  void finish(uint32_t *pBytePos, uint32_t *pBitPos) {
    // The partial byte is stored but p stays on it, so that the next writer can resume in the same
    // byte.
    if (nb) d[p] = (uint8_t)(acc << (8 - nb));
    *pBytePos = p;
    *pBitPos = (uint32_t)nb;
  }
};

inline int bitLength(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

inline void emitAC(BitWriter &bw, const int32_t *block, const uint16_t *codes, const uint8_t *sizes,
                   const uint8_t *codeIndex) {
  int last = 63;
  while (last > 0 && block[pZz2Org[last]] == 0) --last;
  int run = 0;
  for (int k = 1; k <= last; ++k) {
    int32_t v = block[pZz2Org[k]];
    if (v == 0) {
      ++run;
      continue;
    }
    // A symbol holds a run of at most 15, so longer ones are split: 20 zeros give one 0xF0 code
    // for 16 and leave a run of 4.
    while (run > 15) {
      int i = codeIndex[0xF0];
      bw.put(codes[i], sizes[i]);
      run -= 16;
    }
    uint32_t mag = (uint32_t)(v < 0 ? -v : v);
    int s = bitLength(mag);
    // The symbol joins run and magnitude size: a run of 4 before the value 5, which needs 3 bits,
    // is 0x43.
    int i = codeIndex[(run << 4) | s];
    bw.put(codes[i], sizes[i]);
    // Negative values are sent as the low s bits of v - 1: for -5 that is -6, whose low three bits
    // are 010, the complement of 101 for 5.
    bw.put((uint32_t)(v < 0 ? v - 1 : v), s);
    run = 0;
  }
  // The end-of-block code stands for all trailing zeros, and is left out when coefficient 63
  // itself was coded.
  if (last < 63) {
    int i = codeIndex[0x00];
    bw.put(codes[i], sizes[i]);
  }
}

// Multipliers are in units of 1/256, so 181 means about 0.707. The product is formed in 64 bits so
// that it cannot overflow before the shift.
inline int64_t mul8(int32_t x, int32_t k) { return ((int64_t)x * k) >> 8; }

// Fast integer forward DCT in place, rows then columns.
void fdct(int32_t *b) {
  for (int pass = 0; pass < 2; ++pass) {
    const int step = pass == 0 ? 1 : 8;
    const int next = pass == 0 ? 8 : 1;
    for (int n = 0; n < 8; ++n) {
      int32_t *d = b + n * next;
      int32_t tmp0 = d[0] + d[7 * step], tmp7 = d[0] - d[7 * step];
      int32_t tmp1 = d[step] + d[6 * step], tmp6 = d[step] - d[6 * step];
      int32_t tmp2 = d[2 * step] + d[5 * step], tmp5 = d[2 * step] - d[5 * step];
      int32_t tmp3 = d[3 * step] + d[4 * step], tmp4 = d[3 * step] - d[4 * step];
      int32_t t10 = tmp0 + tmp3, t13 = tmp0 - tmp3, t11 = tmp1 + tmp2, t12 = tmp1 - tmp2;
      // Results are not normalised. After both passes the DC value is the plain sum of the 64
      // samples, eight times the standard DCT's, so the divisors given to quantise have to take up
      // the scale.
      d[0] = t10 + t11;
      d[4 * step] = t10 - t11;
      int32_t z1 = (int32_t)mul8(t12 + t13, 181);
      d[2 * step] = t13 + z1;
      d[6 * step] = t13 - z1;
      int32_t u10 = tmp4 + tmp5, u11 = tmp5 + tmp6, u12 = tmp6 + tmp7;
      int32_t z5 = (int32_t)mul8(u10 - u12, 98);
      int32_t z2 = (int32_t)mul8(u10, 139) + z5;
      int32_t z4 = (int32_t)mul8(u12, 334) + z5;
      int32_t z3 = (int32_t)mul8(u11, 181);
      int32_t z11 = tmp7 + z3, z13 = tmp7 - z3;
      d[5 * step] = z13 + z2;
      d[3 * step] = z13 - z2;
      d[step] = z11 + z4;
      d[7 * step] = z11 - z4;
    }
  }
}

// Quotients truncated toward zero; negative ones reduced by one. AC values
// stay within the 10-bit magnitudes the typical tables can code.
void quantise(int32_t *b, const int32_t *div) {
  for (int i = 0; i < 64; ++i) {
    int32_t q = b[i] / div[i];
    if (q < 0) --q;
    if (i) q = q > 1023 ? 1023 : (q < -1023 ? -1023 : q);
    b[i] = q;
  }
}

}  // namespace

void jpgPutStreamWord(uint32_t value, int nBits, uint8_t *data, uint32_t *pBytePos, uint32_t *pBitPos) {
  if (nBits <= 0) return;
  BitWriter bw(data, *pBytePos, *pBitPos);
  // At most 16 bits go out per call; of a wider request only the low 16 are written.
  bw.put(value, nBits > 16 ? 16 : nBits);
  bw.finish(pBytePos, pBitPos);
}

void jpgEncodingHuff(uint8_t *data, uint32_t *pBytePos, uint32_t *pBitPos, const int32_t *block,
                     const uint16_t *codes, const uint8_t *sizes, const uint8_t *codeIndex) {
  BitWriter bw(data, *pBytePos, *pBitPos);
  emitAC(bw, block, codes, sizes, codeIndex);
  bw.finish(pBytePos, pBitPos);
}

void jpgEncodeMCU(uint8_t **ppData, uint32_t *pBytePos, uint32_t *pBitPos, const JPGINFO *info, JPGWORK *work,
                  int32_t *pDCPred) {
  BitWriter bw(*ppData, *pBytePos, *pBitPos);
  for (int c = 0; c < info->nComponents; ++c) {
    const int32_t *div = info->pQuantTb[info->byQuantTbIndex[c]]->nScaled;
    const JPGHUFFTB *dc = info->pDCHuffTb[info->byDCTbIndex[c]];
    const JPGHUFFTB *ac = info->pACHuffTb[info->byACTbIndex[c]];
    for (int k = 0; k < work->nBlocks[c]; ++k) {
      int32_t *b = work->nCoef[c] + 64 * k;
      fdct(b);
      quantise(b, div);
      int32_t diff = b[0] - pDCPred[c];
      // The predictor is the quantised DC, the same value a decoder rebuilds. It runs on through
      // all blocks of the component and into the next MCU.
      pDCPred[c] = b[0];
      int s = bitLength((uint32_t)(diff < 0 ? -diff : diff));
      int i = dc->byCodeIndex[s];
      bw.put(dc->wHuffCode[i], dc->byHuffSize[i]);
      // A step from 10 to 7 gives diff -3 and size 2, followed by the low two bits of -4, which
      // are 00.
      if (s) bw.put((uint32_t)(diff < 0 ? diff - 1 : diff), s);
      emitAC(bw, b, ac->wHuffCode, ac->byHuffSize, ac->byCodeIndex);
    }
  }
  bw.finish(pBytePos, pBitPos);
}

namespace {
void fillHuff(JPGHUFFTB *tb, const uint8_t *bits, const uint8_t *vals) {
  if (!tb) return;
  // This also zeroes wHuffCode and byHuffSize, which are not filled here; they must be derived
  // before the table can code anything.
  std::memset(tb, 0, sizeof(*tb));
  std::memcpy(tb->byBits, bits, 16);
  int n = 0;
  for (int i = 0; i < 16; ++i) n += bits[i];
  tb->nCount = n;
  std::memcpy(tb->byHuffVal, vals, n);
  // Inverts byHuffVal, so that the coder goes from a symbol to its code's place without a search.
  for (int k = 0; k < n; ++k) tb->byCodeIndex[tb->byHuffVal[k]] = (uint8_t)k;
}
}  // namespace

int jpgInitBaselineDCTHuffmanTb(JPGHUFFTB **pDC, JPGHUFFTB **pAC) {
  if (!pDC || !pAC) {
    MDBG(0x80000001, "", "", "[%s:%d] %s Error!!MSGOut: %d\n", "JPGEncoder", __LINE__, __func__, JPGMsg_BadParam);
    return JPGMsg_BadParam;
  }
  fillHuff(pDC[0], jpgStdDCLumaBits, jpgStdDCLumaVal);
  fillHuff(pDC[1], jpgStdDCChromaBits, jpgStdDCChromaVal);
  fillHuff(pAC[0], jpgStdACLumaBits, jpgStdACLumaVal);
  fillHuff(pAC[1], jpgStdACChromaBits, jpgStdACChromaVal);
  return JPGMsg_Ok;
}

int jpgInitBaselineDCTQuantTb(JPGQUANTTB **pQuant, int lQuality) {
  if (!pQuant) {
    MDBG(0x80000001, "", "", "[%s:%d] %s Error!!MSGOut: %d\n", "JPGEncoder", __LINE__, __func__, JPGMsg_BadParam);
    return JPGMsg_BadParam;
  }
  const int b = lQuality + 1;
  float S;
  if (b > 128) {
    // The last branch evaluated at b = 128, about 305.04, so the scale stays level for higher
    // qualities.
    S = (float)(128 - 90) * 6 / 10 * 12 + 31.44f;
  } else if (b < 0) {
    S = (float)b;
  } else if (b <= 50) {
    float t = (float)b * 0.021f / 50 * 50;
    S = t * t;
  } else if (b <= 75) {
    S = (float)(lQuality - 49) * 0.045f / 25 * 32 + 1;
  } else if (b <= 90) {
    S = (float)(lQuality - 74) * 1.5f / 15 * 20 + 1.44f;
  } else {
    S = (float)(b - 90) * 6 / 10 * 12 + 31.44f;
  }
  // S divides the base table, so a larger scale means finer steps. At quality 100 S is 110.64 and
  // o is 109, and a base entry of 16 becomes 125 / 110.64, cut to 1.
  const int o = S > 1 ? (int)S - 1 : 0;
  const uint8_t *base[2] = {jpgStdLumaQuant, jpgStdChromaQuant};
  for (int k = 0; k < 2; ++k) {
    if (!pQuant[k]) continue;
    for (int i = 0; i < 64; ++i) {
      int t;
      if (S > 0) {
        float inv = 1.0f / S;
        float f = (float)(o + base[k][i]) * inv;
        // Converting a float beyond the int range is undefined, so such quotients are capped
        // first.
        t = f >= 2147483520.0f ? 0x7FFFFFFF : (int)f;
      } else {
        t = 0;  // a scale of zero or below gives the finest table
      }
      const int z = pZz2Org[i];
      if (z <= 6)
        t = (int)((float)t * 0.9f + 0.5f);
      else if (z <= 15)
        t = (int)((float)t * 0.95f + 0.5f);
      // Entries are written as single bytes and later divide, hence the range 1 to 255.
      pQuant[k]->byQuant[i] = (uint8_t)(t > 255 ? 255 : (t <= 0 ? 1 : t));
    }
  }
  return JPGMsg_Ok;
}
