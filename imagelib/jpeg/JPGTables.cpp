// Fixed codec tables, table preparation and the channel-sequence codes.
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "jpeg/JPGCodec.h"

#include "jpeg/JPGStdTables.inc"

// Turns a zigzag position into a row-by-row index: position 2 is index 8, the start of the second
// row. The 16 extra entries keep a position that runs past 63 inside the block.
const uint8_t pZz2Org[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// round(2^14 * a(u) * a(v)), a(0) = 1, a(k) = sqrt(2) cos(k pi / 16).
const int16_t jpgAANScale[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692, 26722, 22725,
    17855, 12299, 6270,  21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  19266, 26722,
    25172, 22654, 19266, 15137, 10426, 5315,  16384, 22725, 21407, 19266, 16384, 12873, 8867,
    4520,  12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,  8867,  12299, 11585, 10426,
    8867,  6967,  4799,  2446,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247};

// Clamping by lookup, indexed with the value plus 64, for values from -64 to 319: -10 reads entry
// 54 and gives 0, 300 reads entry 364 and gives 255.
const uint8_t pRangeBYTE[384] = {
#define R4(n) (n), (n) + 1, (n) + 2, (n) + 3
#define R16(n) R4(n), R4((n) + 4), R4((n) + 8), R4((n) + 12)
#define Z16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
#define F16 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255
    Z16,      Z16,      Z16,      Z16,      R16(0),   R16(16),  R16(32),  R16(48),
    R16(64),  R16(80),  R16(96),  R16(112), R16(128), R16(144), R16(160), R16(176),
    R16(192), R16(208), R16(224), R16(240), F16,      F16,      F16,      F16};
#undef R4
#undef R16
#undef Z16
#undef F16

void *jpgAllocateRetry(void *p, uint32_t n) { return AllocateMemoryInternal(p, n, 0); }
void *jpgAllocateRetryExt(void *p, uint32_t n) { return AllocateMemory(p, n, 0); }
void jpgFree(void *p) {
  if (p) FreeMemoryInternal(p);
}

// Fills pos with the byte offsets of red, green, blue and the fourth channel within a pixel. For
// one channel all are 0, so code that reads three colours gets the same byte each time.
int jpgGetRGBChannelSequence(int nChannels, int nChannelSeq, int32_t pos[4]) {
  static const int32_t kPos[6][4] = {{0, 1, 2, 0}, {0, 1, 2, 0}, {0, 1, 2, 3},
                                     {2, 1, 0, 0}, {2, 1, 0, 3}, {1, 2, 3, 0}};
  if ((nChannels != 1 && nChannels != 3 && nChannels != 4) || !pos || nChannelSeq < 0 || nChannelSeq > 5) {
    MDBG(0x80000001, "", "", "[%s:%d] %s Error!! Wrong parameters.\n", "JPGTables", __LINE__,
         "jpgGetRGBChannelSequence");
    return JPGMsg_BadParam;
  }
  if (nChannels == 1) {
    pos[0] = pos[1] = pos[2] = pos[3] = 0;
  } else {
    std::memcpy(pos, kPos[nChannelSeq], sizeof(kPos[0]));
  }
  return JPGMsg_Ok;
}

// Multiplies each step by its scale factor and rounds to the nearest after the shift, which must
// be at least 1. With shift 12, step 3 and factor 22725: (68175 + 2048) >> 12 = 17.
int jpgBuildQuantTb(int, JPGQUANTTB *tb, int shift) {
  if (!tb) return JPGMsg_BadParam;
  for (int i = 0; i < 64; ++i)
    tb->nScaled[i] = (int32_t)((tb->byQuant[i] * (int32_t)jpgAANScale[i] + (1 << (shift - 1))) >> shift);
  return JPGMsg_Ok;
}

// Walks the lengths as the code assignment does and fails once a length has too many codes: three
// codes of length 1 give 3 > 2. The limit of 255 keeps entry numbers below 255, which byLookup
// uses for "no code".
bool jpgHuffTbValid(const JPGHUFFTB *tb) {
  int count = 0;
  uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    count += tb->byBits[len - 1];
    code += tb->byBits[len - 1];
    // The codes of one length must fit in that many bits.
    if (code > (1u << len)) return false;
    code <<= 1;
  }
  return count == tb->nCount && count <= 255;
}

// Records for each number of leading one bits the first entry whose code starts that way. Codes
// must already be in ascending order, so that equal counts are adjacent. For 00, 01, 100, 101, 110
// the starts are 0, 2 and 4, and unused counts hold 5.
int jpgSortHuffTb(JPGHUFFTB *tb) {
  if (!tb) {
    MDBG(0x80000001, "", "", "[%s:%d] %s Error!!MSGOut: %d\n", "JPGTables", __LINE__, "jpgSortHuffTb",
         JPGMsg_BadParam);
    return JPGMsg_BadParam;
  }
  int n = tb->nCount < 0 ? 0 : (tb->nCount > 256 ? 256 : tb->nCount);
  tb->byFirstIndex[0] = 0;
  for (int k = 1; k <= 16; ++k) tb->byFirstIndex[k] = (uint8_t)n;
  int prev = -1;
  for (int p = 0; p < n; ++p) {
    int len = tb->byHuffSize[p];
    int ones = 0;
    while (ones < len && (tb->wHuffCode[p] >> (len - 1 - ones) & 1)) ++ones;
    if (ones > 16) ones = 16;
    if (ones != prev) tb->byFirstIndex[ones] = (uint8_t)p;
    prev = ones;
  }
  return JPGMsg_Ok;
}

// Derives the codes from the counts in byBits, then the tables that find an entry from a code.
// byBits, byHuffVal and nCount must be filled beforehand. A null table is accepted as nothing to
// do.
int jpgBuildHuffTb(JPGHUFFTB *tb) {
  if (!tb) return JPGMsg_Ok;
  int n = 0;
  uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    // -1 lies below every code, so a length without codes never matches.
    tb->nMaxCode[len] = -1;
    tb->nValOffset[len] = 0;
    int cnt = tb->byBits[len - 1];
    if (cnt && n + cnt <= 256) {
      // Added to a code of this length, it gives the entry number. After two codes of length 2,
      // length 3 starts at code 4 with entry 2, so the offset is -2 and code 5 is entry 3.
      tb->nValOffset[len] = n - (int32_t)code;
      for (int i = 0; i < cnt; ++i, ++n, ++code) {
        tb->wHuffCode[n] = (uint16_t)code;
        tb->byHuffSize[n] = (uint8_t)len;
      }
      tb->nMaxCode[len] = (int32_t)code - 1;
    }
    code <<= 1;
  }
  tb->nMaxCode[0] = -1;
  // No code exceeds this, so a search through the lengths stops here at the latest.
  tb->nMaxCode[17] = 0x7FFFFFFF;
  jpgSortHuffTb(tb);
  std::memset(tb->byLookup, 255, sizeof(tb->byLookup));
  tb->nShortCodes = 0;
  for (int p = 0; p < n; ++p) {
    int len = tb->byHuffSize[p];
    if (len > 8) break;
    // Every 8-bit pattern that begins with the code points to its entry: code 100 fills 128 to
    // 159.
    uint32_t first = (uint32_t)tb->wHuffCode[p] << (8 - len);
    for (uint32_t k = 0; k < (1u << (8 - len)) && first + k < 256; ++k) tb->byLookup[first + k] = (uint8_t)p;
    tb->nShortCodes = p + 1;
  }
  const int nb = JPG_FAST_BITS;
  for (uint32_t x = 0; x < (1u << nb); ++x) {
    // 0 means the shortcut does not apply and the symbol has to be decoded the usual way.
    tb->nFastAC[x] = 0;
    const int p = tb->byLookup[x >> (nb - 8)];
    if (p == 255) continue;
    const int len = tb->byHuffSize[p], r = tb->byHuffVal[p], size = r & 15;
    // The value times 256 must fit the 16-bit entry.
    if (size == 0 || size > 7 || len + size > nb) continue;
    const int bits = (int)(x >> (nb - len - size)) & ((1 << size) - 1);
    // JPEG sign rule: a leading 0 bit means negative. With 3 bits, 101 is 5 and 010 is 2 - 8 + 1 =
    // -5.
    const int v = bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
    // Packs the value above the low byte, then the zero run, then the total bits used. Value -5,
    // run 1 and 8 bits give -1280 + 16 + 8 = -1256.
    tb->nFastAC[x] = (int16_t)(v * 256 + (r >> 4) * 16 + len + size);
  }
  return JPGMsg_Ok;
}

// Stores the number of leading one bits of each byte: 229 is 11100101 and gets 3. Byte 255 gets
// 255 instead of 8. A nonzero flag leaves the table as it is.
int jpgBuildZeroPositionTable(int flag, uint8_t *table) {
  if (!table) {
    MDBG(0x80000001, "", "", "[%s:%d] %s Error!!MSGOut: %d\n", "JPGTables", __LINE__,
         "jpgBuildZeroPositionTable", JPGMsg_BadParam);
    return JPGMsg_BadParam;
  }
  if (flag) return JPGMsg_Ok;
  for (int v = 0; v < 255; ++v) {
    int ones = 0;
    while (ones < 8 && (v >> (7 - ones) & 1)) ++ones;
    table[v] = (uint8_t)ones;
  }
  table[255] = 255;
  return JPGMsg_Ok;
}

// High byte first, the order JPEG uses; bits above the low 16 are dropped.
void jpgPutWordBuffer(uint32_t value, uint8_t *out) {
  out[0] = (uint8_t)(value >> 8);
  out[1] = (uint8_t)value;
}
