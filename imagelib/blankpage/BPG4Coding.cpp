// Row loading and changing elements of the T.6 coder. A row becomes 64-bit
// words of black bits; changes are found a word at a time with a shift and an
// exclusive or, so white stretches cost one step per 64 pixels.
#include "blankpage/BPG4Coding.h"

#include <cstring>

#include "blankpage/BPMeasure.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"

namespace bp {

G4RowCoder::~G4RowCoder() {
  if (block_) FreeMemory(block_);
}

bool G4RowCoder::Init(int32_t width) {
  if (width < 1 || block_) return false;
  width_ = width;
  words_ = (static_cast<uint64_t>(width) + 63) / 64;
  const uint64_t listBytes = (static_cast<uint64_t>(width) + 4) * sizeof(int32_t);
  const uint64_t size = words_ * 8 + 2 * listBytes;
  block_ = AllocateMemory64(nullptr, size, PM_ALLOC_ZERO);
  if (!block_) return false;
  auto *p = static_cast<uint8_t *>(block_);
  black_ = reinterpret_cast<uint64_t *>(p);
  cur_ = reinterpret_cast<int32_t *>(p + words_ * 8);
  ref_ = reinterpret_cast<int32_t *>(p + words_ * 8 + listBytes);
  // The row above the first is white.
  ref_[0] = ref_[1] = width_;
  nRef_ = 0;
  first_ = true;
  return true;
}

void G4RowCoder::LoadPackedRow(const uint8_t *row) {
  const uint64_t bytes = (static_cast<uint64_t>(width_) + 7) / 8;
  const uint64_t whole = bytes / 8;
  for (uint64_t k = 0; k < whole; ++k) {
    uint64_t v;
    memcpy(&v, row + 8 * k, 8);
    black_[k] = ~__builtin_bswap64(v);
  }
  if (whole < words_) {
    uint64_t v = 0;
    for (uint64_t i = whole * 8; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(~row[i])) << (56 - 8 * (i - whole * 8));
    black_[whole] = v;
  }
  findChanges();
}

void G4RowCoder::LoadGrayRow(const uint8_t *row, int threshold) {
  const int32_t w = width_;
  for (uint64_t k = 0; k < words_; ++k) {
    const int32_t x0 = static_cast<int32_t>(k * 64);
    const int32_t n = w - x0 < 64 ? w - x0 : 64;
    uint64_t v = 0;
    for (int32_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(row[x0 + i] < threshold) << (63 - i);
    black_[k] = v;
  }
  findChanges();
}

// Changing elements below the width; bits past the width are never reported.
void G4RowCoder::findChanges() {
  int32_t n = 0;
  uint64_t carry = 0;  // the pixel before pixel 0 is white
  const int64_t w = width_;
  for (uint64_t k = 0; k < words_; ++k) {
    const uint64_t v = black_[k];
    uint64_t ch = v ^ ((v >> 1) | (carry << 63));
    carry = v & 1;
    while (ch) {
      const int p = __builtin_clzll(ch);
      const int64_t x = static_cast<int64_t>(k) * 64 + p;
      if (x >= w) break;
      cur_[n++] = static_cast<int32_t>(x);
      ch &= ~(0x8000000000000000ull >> p);
    }
  }
  cur_[n] = cur_[n + 1] = width_;
  nCur_ = n;
}

// Every mode consumes a change of one of the rows or ends the row; a mode costs
// at most 3 bits and two runs, a run at most 25 bits plus 12 per 2560 pixels.
uint64_t G4RowCoder::RowBitBound() const {
  const uint64_t modes = static_cast<uint64_t>(nCur_) + static_cast<uint64_t>(first_ ? 0 : nRef_) + 2;
  return modes * 53 + 12 * (static_cast<uint64_t>(width_) / 2560 + 2) + 8;
}

}  // namespace bp

// Size estimate over the content area of a row-pointer page: each row of the
// area as levels (1 white) through the same coder the encoder uses.
bool DoG4Coding(uint8_t **BWgray, uint64_t width, uint64_t high, uint64_t ReferenceSize, const BPContentArea &area,
                bool *ok) {
  constexpr const char *kPrefix = "      ";
  uint64_t t0 = 0;
  MGetTickCount(&t0);
  if (ok) *ok = true;
  MDBG(3, "", kPrefix, "->[%s:%d] %s in\n", PM_SOURCE_FILE, __LINE__, "DoG4Coding");
  const int64_t h = static_cast<int64_t>(high > INT32_MAX ? INT32_MAX : high);
  const int64_t w = static_cast<int64_t>(width > INT32_MAX ? INT32_MAX : width);
  const int64_t r0 = area.istr < 0 ? 0 : area.istr, r1 = area.iend > h ? h : area.iend;
  const int64_t c0 = area.jstr < 0 ? 0 : area.jstr, c1 = area.jend > w ? w : area.jend;
  uint64_t total = 0;
  if (BWgray && r0 < r1 && c0 < c1) {
    const int32_t cols = static_cast<int32_t>(c1 - c0);
    bp::G4RowCoder coder;
    uint8_t *levels = static_cast<uint8_t *>(AllocateMemory64(nullptr, static_cast<uint64_t>(cols), PM_ALLOC_ZERO));
    if (!levels || !coder.Init(cols)) {
      if (levels) FreeMemory(levels);
      if (ok) *ok = false;
      MDBG(3, "", kPrefix, "<-[%s:%d] %s out\n", PM_SOURCE_FILE, __LINE__, "DoG4Coding");
      return false;
    }
    bp::G4BitCounter counter;
    for (int64_t y = r0; y < r1; ++y) {
      const uint8_t *row = BWgray[y] + c0;
      for (int32_t x = 0; x < cols; ++x) levels[x] = row[x] == 1 ? 255 : 0;
      coder.LoadGrayRow(levels, 128);
      coder.CodeRow(counter);
    }
    FreeMemory(levels);
    total = counter.bits;
  }
  MDBG(9, "", kPrefix, "[%s:%d] TolCodeNum=%d\n", PM_SOURCE_FILE, __LINE__, static_cast<int>(total));
  MDBG(3, "", kPrefix, "<-[%s:%d] %s out\n", PM_SOURCE_FILE, __LINE__, "DoG4Coding");
  uint64_t now = 0;
  MGetTickCount(&now);
  MDBG(0x80000000, "", kPrefix, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__, static_cast<long>(now - t0));
  return total < ReferenceSize;
}
