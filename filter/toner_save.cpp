/*
 * Thins, counts and widens the dots of a 1-bit page. Thinning looks each byte up in one of two
 * 256-entry maps, built on first use and shared by the page pass and the single-byte functions.
 * The page pass overwrites the slot's buffer, so a count or a widening done afterwards sees the
 * thinned dots. Widening leaves its input alone and returns a new buffer.
 */
#include "toner_save.h"

#include <cstdlib>
#include <cstring>

#include "filter_log.h"
#include "page_memory.h"
#include "stopwatch.h"

namespace {

struct ByteMap {
  BYTE v[256];
};

// Bytes in the first list are replaced by the entry at the same index in the second. The rules
// then run in order, each on the result of the one before: 0xE7 is in no list, the first rule
// makes it 0x87 and the fourth 0x84.
ByteMap Make1200Map() {
  static const BYTE from[] = {0x0F, 0x1E, 0x1F, 0x3C, 0x3E, 0x3F, 0x78, 0x7C,
                              0x7E, 0xEF, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
  static const BYTE to[] = {0x09, 0x12, 0x11, 0x24, 0x22, 0x30, 0x48, 0x44,
                            0x60, 0x43, 0x90, 0x88, 0xC0, 0xC2, 0xC3};
  // Thinning rules: when all bits of the first mask are set, clear the second.
  static const BYTE rule[6][2] = {{0xE0, 0x60}, {0x70, 0x30}, {0x0E, 0x06},
                                  {0x07, 0x03}, {0x28, 0x10}, {0x1C, 0x08}};
  ByteMap m;
  for (int i = 0; i < 256; ++i) {
    BYTE b = static_cast<BYTE>(i);
    for (size_t k = 0; k < sizeof from; ++k)
      if (b == from[k]) {
        b = to[k];
        break;
      }
    for (const auto& r : rule)
      if ((b & r[0]) == r[0]) b = static_cast<BYTE>(b & ~r[1]);
    m.v[i] = b;
  }
  return m;
}

// Only the value 3 depends on its place in the byte: it stays whole in the high half and loses its
// lowest bit in the low half, so 0x33 becomes 0x32.
BYTE Nibble600(BYTE n, bool high) {
  switch (n) {
    case 0x3: return high ? 0x3 : 0x2;
    case 0x6:
    case 0x7: return 0x4;
    case 0xC:
    case 0xE: return 0x8;
    case 0xF: return 0x9;
    default: return n;
  }
}

ByteMap Make600Map() {
  ByteMap m;
  // The halves are thinned separately and joined again: 0x7E gives 4 from the 7 and 8 from the E,
  // so 0x48.
  for (int i = 0; i < 256; ++i)
    m.v[i] = static_cast<BYTE>(Nibble600(static_cast<BYTE>(i >> 4), true) << 4 |
                               Nibble600(static_cast<BYTE>(i & 0xF), false));
  return m;
}

// Set bits of a 64-bit word (portable: no popcount instruction assumed).
inline uint64_t Bits64(uint64_t x) {
  // Neighbouring counts are added in fields of 2, 4 and then 8 bits. The multiplication sums the
  // eight byte counts into the top byte, where the largest total, 64, fits.
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return (x * 0x0101010101010101ull) >> 56;
}

const ByteMap& Map1200() {
  static const ByteMap m = Make1200Map();
  return m;
}
const ByteMap& Map600() {
  static const ByteMap m = Make600Map();
  return m;
}

}  // namespace

BYTE TonerSave1200(BYTE b) { return Map1200().v[b]; }
BYTE TonerSave600(BYTE b) { return Map600().v[b]; }

void Prnt_SimulateTonerSaving(JobInfo* lpJob) {
  Stopwatch clock;
  int resolution = static_cast<int>(lpJob->inheader.HWResolution[0]);
  if (resolution < 600) resolution = 600;
  // A page with SCALE1200 set takes the 600 map even if its header says 1200. Otherwise only
  // exactly 1200 selects the 1200 map.
  const int resolutionID = lpJob->SCALE1200 ? 600 : resolution;
  LOG("In");
  LOG("SCALE1200 = %d", lpJob->SCALE1200);
  LOG("resolution = %d", resolution);
  LOG("resolutionID = %d", resolutionID);
  const ByteMap& m = resolutionID == 1200 ? Map1200() : Map600();
  size_t len = static_cast<size_t>(lpJob->linebyte) * lpJob->page_height;
  // The pass stops at the buffer's end if the page's dimensions claim more bytes than it has.
  if (len > lpJob->lpbufSize) len = lpJob->lpbufSize;
  BYTE* p = lpJob->lpbuf;
  if (p)
    for (size_t i = 0; i < len; ++i) p[i] = m.v[p[i]];
  LOG("Out, Using %f sec", clock.Seconds());
}

DWORD Prnt_CountBlackDots(const unsigned char* inbuf, long ByteNo) {
  LOG("Start, ByteNo = %ld", ByteNo);
  if (!inbuf || ByteNo <= 0) return 0;
  const size_t n = static_cast<size_t>(ByteNo);
  uint64_t dots = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    // Copying allows a buffer of any alignment, and the byte order of the word does not affect a
    // count of bits.
    memcpy(&w, inbuf + i, 8);
    dots += Bits64(w);
  }
  // Up to seven bytes remain after the whole words.
  for (; i < n; ++i) dots += Bits64(inbuf[i]);
  LOG("Out");
  return static_cast<DWORD>(dots);
}

BYTE* Prnt_AdjustData(const BYTE* data, long length) {
  Stopwatch clock;
  LOG("In");
  if (!data || length <= 0) return nullptr;
  uint16_t wide[256];
  for (int i = 0; i < 256; ++i) {
    unsigned out[2] = {0, 0};
    for (int half = 0; half < 2; ++half) {
      const unsigned nib = half == 0 ? (i >> 4) : (i & 0xF);
      // Bit k moves to bit 2k + 1, the upper one of its pair, and the lower one stays 0: input
      // 0x01 gives the bytes 0x00 0x02.
      for (int k = 0; k < 4; ++k)
        if (nib & (1u << k)) out[half] |= 1u << (2 * k + 1);
    }
    // Byte 2i from the high half, byte 2i + 1 from the low half.
    const BYTE pair[2] = {static_cast<BYTE>(out[0]), static_cast<BYTE>(out[1])};
    // The pair is copied into and out of the table as bytes, so its order in memory is the same on
    // any machine.
    memcpy(&wide[i], pair, 2);
  }
  BYTE* out = PageMalloc(page_step::kTwoBit, static_cast<size_t>(length) * 2);
  if (!out) return nullptr;
  for (long i = 0; i < length; ++i) memcpy(out + 2 * i, &wide[data[i]], 2);
  LOG("Using %f sec", clock.Seconds());
  LOG("Out");
  return out;
}

// The caller owns the table and releases it with free(); null means that the allocation failed.
// Entry i is the number of set bits in i, 0 to 8.
BYTE* Prnt_CreateBkDotsTbl() {
  Stopwatch clock;
  LOG("In");
  BYTE* t = static_cast<BYTE*>(malloc(256));
  if (!t) return nullptr;
  for (int i = 0; i < 256; ++i) t[i] = static_cast<BYTE>(__builtin_popcount(static_cast<unsigned>(i)));
  LOG("Out, using = %f", clock.Seconds());
  return t;
}
