// Fixed-width edge clean-up: the page copied and its four margins painted
// with the background colour.
#include <algorithm>
#include <cstring>

#include "color/FCleanup.h"
#include "core/Pixmend.h"

namespace {

// Copies a page and paints its four margins with the background colour, row by row. Fit first cuts
// overlapping margins to the page; rows inside the top or bottom margin are then painted whole,
// the others at both ends. Bilevel rows go through PaintBits, which works on single bits, and 8,
// 24 and 32-bit rows through PaintPixels. Other depths return once the copy is made and the output
// size is written.
struct Margins {
  int64_t left, top, right, bottom;     // px (left, right) and lines (top, bottom) to clean
};

// Margins that overlap share the page between them.
Margins Fit(const NIDATA &ni) {
  const NIEDGE &e = ni.OutImage.Edge;
  Margins m{e.Left, e.Top, e.Right, e.Bottom};
  const int64_t pixels = ni.InImage.Pixel, lines = ni.InImage.Line;
  // On a page of 101 pixels, left 80 and right 40 become 50 and 51, which together cover the width
  // exactly.
  if (m.left + m.right > pixels) {
    m.left = pixels / 2;
    m.right = pixels - m.left;
  }
  if (m.top + m.bottom > lines) {
    m.top = lines / 2;
    m.bottom = lines - m.top;
  }
  return m;
}

void PaintBits(uint8_t *row, int64_t bpl, int64_t left, int64_t right, bool white, bool full) {
  const uint8_t fill = white ? 0xFF : 0x00;
  if (full) {
    std::memset(row, fill, size_t(bpl));
    return;
  }
  // Clamping to the bits of the row keeps the fills and the masked bytes inside it.
  left = std::min(left, bpl * 8);
  right = std::min(right, bpl * 8);
  auto paint = [&](uint8_t &byte, uint8_t mask) { byte = white ? uint8_t(byte | mask) : uint8_t(byte & ~mask); };
  std::memset(row, fill, size_t(left / 8));
  // The high bit is the leftmost pixel: left 11 fills one byte, then paints mask 0xE0 in the next.
  if (left % 8) paint(row[left / 8], uint8_t(0xFF00 >> (left % 8)));
  std::memset(row + bpl - right / 8, fill, size_t(right / 8));
  // Mirror case: right 11 fills the last byte and paints mask 0x07 in the one before it.
  if (right % 8) paint(row[bpl - right / 8 - 1], uint8_t((1u << (right % 8)) - 1));
}

void PaintPixels(uint8_t *row, int64_t from, int64_t count, int size, int offset, const uint8_t *colour) {
  for (int64_t x = from; x < from + count; ++x) {
    uint8_t *p = row + x * size + offset;
    if (size == 1) {
      p[0] = colour[0];
    } else {
      p[0] = colour[0], p[1] = colour[1], p[2] = colour[2];
    }
  }
}

}  // namespace

long DoEdgeCleanup(const uint8_t *src, uint8_t *dst, NIDATA *pNi, long *pStatus) {
  if (!dst || !src || !pNi) {
    if (pStatus) *pStatus = SS_BADVALUE;
    return ERR_LOWMEMORY;
  }
  NIDATA &ni = *pNi;
  const int64_t lines = ni.InImage.Line, bpl = ni.InImage.BytesPerLine;
  // Copying comes first, since painting works on dst alone; equal pointers mean the page is
  // painted in place.
  if (src != dst) std::memmove(dst, src, size_t(lines * bpl));
  ni.OutImage.ImageHeight = ni.InImage.Line;
  ni.OutImage.ImageWidth = ni.InImage.Pixel;
  const int bits = ni.InImage.BitsPerPixel;
  if (bits == 1) ni.OutImage.BW.BytesPerLine = uint16_t(bpl);
  if (bits != 1 && bits != 8 && bits != 24 && bits != 32) return 0;
  const Margins m = Fit(ni);
  // Bilevel paint has two values: a background of 128 or more sets the bits, a lower one clears
  // them.
  const bool white = ni.OutImage.BW.BackgroundColor >= 128;
  const int size = bits == 1 ? 0 : bits / 8;
  // ARGB pages keep their leading alpha byte; the colour bytes follow it.
  const int offset = bits == 32 && (ni.InImage.ScanMode & NI_MODE_ARGB) ? 1 : 0;
  uint8_t colour[3] = {ni.OutImage.Color.BackgroundColorR, ni.OutImage.Color.BackgroundColorG,
                       ni.OutImage.Color.BackgroundColorB};
  if (bits == 8) colour[0] = ni.OutImage.Gray.BackgroundColor;
  // Whole pixels only: bytes past the last whole pixel of a row keep the copy.
  const int64_t rowPixels = size ? bpl / size : 0;
  for (int64_t y = 0; y < lines; ++y) {
    uint8_t *row = dst + y * bpl;
    const bool full = y < m.top || y >= lines - m.bottom;
    if (bits == 1) {
      PaintBits(row, bpl, m.left, m.right, white, full);
    } else if (full) {
      PaintPixels(row, 0, rowPixels, size, offset, colour);
    } else {
      // A margin wider than the row's whole pixels is cut to them, so neither call leaves the row.
      const int64_t left = std::min(m.left, rowPixels), right = std::min(m.right, rowPixels);
      PaintPixels(row, 0, left, size, offset, colour);
      PaintPixels(row, rowPixels - right, right, size, offset, colour);
    }
  }
  return 0;
}
