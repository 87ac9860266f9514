// Two-dimensional T.6 coding of bilevel rows, worked on run lists: each row is
// reduced to its changing elements and coded against the row above. One coder
// serves the encoder (bits written) and the size tests (bits only counted).
#pragma once
#include <cstdint>

#include "blankpage/BPG4Tables.h"

namespace bp {

// Bit sink that only counts.
struct G4BitCounter {
  uint64_t bits = 0;  // bits coded, a count
  void Put(G4Code c) { bits += c.length; }
};

// Bit sink writing the code most significant bit first into a buffer that the
// caller keeps large enough (G4RowCoder::RowBitBound bits per row).
struct G4BitWriter {
  uint8_t *out = nullptr;  // output bytes, sized by the caller
  uint64_t bytes = 0;  // whole bytes written
  uint64_t acc = 0;    // bits not yet written, low end
  int pending = 0;     // bits in acc not yet written
  void Put(G4Code c) {
    acc = (acc << c.length) | c.bits;
    pending += c.length;
    while (pending >= 8) {
      pending -= 8;
      out[bytes++] = static_cast<uint8_t>(acc >> pending);
    }
  }
  uint64_t Bits() const { return bytes * 8 + static_cast<uint64_t>(pending); }
  // Completes the last byte with 0 bits.
  void Flush() {
    if (pending > 0) out[bytes++] = static_cast<uint8_t>(acc << (8 - pending));
    pending = 0;
  }
};

// Holds the changing elements of the current and the reference row.
class G4RowCoder {
 public:
  G4RowCoder() = default;
  ~G4RowCoder();
  G4RowCoder(const G4RowCoder &) = delete;
  G4RowCoder &operator=(const G4RowCoder &) = delete;

  // false when the working rows cannot be allocated.
  bool Init(int32_t width);

  // Loads the next row: a packed row (set bit white, first pixel in the high bit)...
  void LoadPackedRow(const uint8_t *row);
  // ...or a row of levels, black where the level is below threshold.
  void LoadGrayRow(const uint8_t *row, int threshold);

  // Codes the loaded row (the first row by the first-row rule, every other
  // against the row loaded before it) into sink.
  template <class Sink>
  void CodeRow(Sink &sink);

  // Bound of the bits CodeRow may produce for the loaded row.
  uint64_t RowBitBound() const;
  // Changing elements of the loaded row (for tests).
  int32_t Changes() const { return nCur_; }

  static void PutEofb(G4BitWriter &w) {
    w.Put(kEol);
    w.Put(kEol);
  }

 private:
  void findChanges();
  template <class Sink>
  void codeFirstRow(Sink &sink);
  template <class Sink>
  void codeRow(Sink &sink);

  int32_t width_ = 0;          // row width, pixels
  uint64_t words_ = 0;         // 64-bit words a loaded row
  uint64_t *black_ = nullptr;  // loaded row, bit 63 of word 0 is pixel 0, 1 black
  int32_t *cur_ = nullptr;     // changing elements, then width_ twice
  int32_t *ref_ = nullptr;     // changing elements of the row before, then width_ twice
  int32_t nCur_ = 0, nRef_ = 0;  // changing elements of the loaded and the reference row, counts
  bool first_ = true;            // no row coded yet: the first-row rule applies
  void *block_ = nullptr;        // one allocation holding black_, cur_ and ref_
};

// Code of a run of r pixels of one colour: make-up codes, then the terminating code.
template <class Sink>
inline void PutRun(Sink &sink, uint32_t r, bool black) {
  const G4Code *term = black ? kBlackTerminating : kWhiteTerminating;
  const G4Code *makeUp = black ? kBlackMakeUp : kWhiteMakeUp;
  for (; r >= 2560; r -= 2560) sink.Put(kExtendedMakeUp[12]);
  if (r >= 64) {
    const uint32_t m = r / 64;
    sink.Put(m <= 27 ? makeUp[m - 1] : kExtendedMakeUp[m - 28]);
  }
  sink.Put(term[r % 64]);
}

template <class Sink>
void G4RowCoder::CodeRow(Sink &sink) {
  if (first_)
    codeFirstRow(sink);
  else
    codeRow(sink);
  first_ = false;
  int32_t *t = ref_;
  ref_ = cur_;
  cur_ = t;
  nRef_ = nCur_;
}

// The first row: horizontal mode only, closed by V0 when it ends white.
template <class Sink>
void G4RowCoder::codeFirstRow(Sink &sink) {
  int32_t a0 = 0;
  for (int32_t i = 0; i < nCur_; i += 2) {
    const int32_t a1 = cur_[i], a2 = cur_[i + 1];
    sink.Put(kHorizontal);
    PutRun(sink, static_cast<uint32_t>(a1 - a0), false);
    PutRun(sink, static_cast<uint32_t>(a2 - a1), true);
    a0 = a2;
  }
  if (a0 < width_) sink.Put(kVertical[3]);
}

template <class Sink>
void G4RowCoder::codeRow(Sink &sink) {
  const int32_t w = width_;
  const int32_t *cur = cur_, *ref = ref_;
  int32_t a0 = -1, ia = 0, ib = 0;
  int c = 0;  // colour of a0: 0 white, 1 black
  while (a0 < w) {
    while (cur[ia] <= a0) ++ia;
    const int32_t a1 = cur[ia];
    // b1: first reference change right of a0 to the colour opposite c; change i
    // turns to black when i is even.
    while (ib > 0 && ref[ib - 1] > a0) --ib;
    while (ref[ib] <= a0 || (ib & 1) != c) ++ib;
    const int32_t b1 = ref[ib];
    const int32_t b2 = b1 < w ? ref[ib + 1] : w;
    if (b2 < a1) {
      sink.Put(kPass);
      a0 = b2;
      continue;
    }
    const int32_t d = a1 - b1;
    if (d >= -3 && d <= 3) {
      sink.Put(kVertical[d + 3]);
      a0 = a1;
      c ^= 1;
      continue;
    }
    const int32_t a2 = a1 < w ? cur[ia + 1] : w;
    sink.Put(kHorizontal);
    PutRun(sink, static_cast<uint32_t>(a1 - (a0 < 0 ? 0 : a0)), c != 0);
    PutRun(sink, static_cast<uint32_t>(a2 - a1), c == 0);
    a0 = a2;
  }
}

}  // namespace bp
