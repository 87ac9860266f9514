// Geometry stages: cut margins and top lines, mirror, pad, force a line width,
// pass through. Pixel values are not touched.
#include <algorithm>
#include <vector>

#include "job/ImageProcessStages.h"

namespace {

// Applies row-by-row geometry to a page that arrives in blocks. Init checks the parameters where a
// stage has any to check, and Do works out the lines in its input, claims output space and copies
// row by row. Only the cut carries state from one block to the next: its work record counts the
// rows seen, so a top margin can span several blocks, and Reset has to clear that count before
// another page starts. In the other stages an output line depends on its own input line alone, so
// their Reset functions are empty.
struct CutImageWork : StageWorkBase {
  uint32_t seen = 0;                        // rows of the page so far
  uint64_t left = 0, kept = 0, source = 0;  // bytes: cut on the left, kept, of an input row
  std::vector<BYTE> ring;  // delayed cut: dwCutTop kept lines
  uint64_t ringSize = 0, writeOffset = 0, readOffset = 0;  // bytes of the ring; its write and read offsets
};

}  // namespace

void InitCutImage(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_CutImageParameter>(s);
  const uint64_t bpp = p->blColor ? 3 : 1;
  // The strict comparison leaves at least one pixel per row, and the 64-bit sum keeps two large
  // margins from wrapping past the test.
  if (!StageCheck(s, uint64_t(p->dwCutLeft) + p->dwCutRight < p->Pixel)) return;
  if (!StageNewWork<CutImageWork>(s, IP_ERR_MEMORY)) return;
  auto *w = Work<CutImageWork>(s);
  // Margins are given in pixels, the work record holds bytes: a colour row of 100 pixels cut by 10
  // and 5 gives left 30, kept 255, source 300.
  w->left = p->dwCutLeft * bpp;
  w->kept = (uint64_t(p->Pixel) - p->dwCutLeft - p->dwCutRight) * bpp;
  w->source = uint64_t(p->Pixel) * bpp;
  // A ringSize left at 0 is what tells DoCutImage to drop the top rows directly.
  if (p->blDelayCutTop && p->dwCutTop) {
    if (!StageFits(s, w->kept, p->dwCutTop)) return;
    w->ringSize = w->kept * p->dwCutTop;
    w->ring.resize(static_cast<size_t>(w->ringSize));
  }
}
void ResetCutImage(CImageProcess_StageInformation *s) {
  auto *w = Work<CutImageWork>(s);
  w->seen = 0;
  // The ring's old bytes may stay, because nothing is read from it until dwCutTop rows of the new
  // page have been written.
  w->writeOffset = w->readOffset = 0;
}
void TerminateCutImage(CImageProcess_StageInformation *) {}
void DoCutImage(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_CutImageParameter>(s);
  auto *w = Work<CutImageWork>(s);
  const uint64_t lines = StageInputLines(s, w->source);
  if (!StageOutput(s, lines * w->kept)) return;
  uint64_t produced = 0;
  for (uint64_t y = 0; y < lines; ++y) {
    const BYTE *in = s->pIn + y * w->source + w->left;
    // Row number within the page, not the block. With dwCutTop 3 and blocks of two rows, the first
    // block yields nothing and the second only its last row.
    const uint64_t seen = uint64_t(w->seen) + y;
    if (w->ringSize == 0) {
      if (seen >= p->dwCutTop) memcpy(s->pOut + produced++ * w->kept, in, static_cast<size_t>(w->kept));
      continue;
    }
    // The delayed cut emits the row from dwCutTop rows earlier, so the page loses its last rows
    // instead of its first. With dwCutTop 2, row 2 sends out row 0. Reading must come before the
    // write below, since both offsets then point at the same slot.
    if (seen >= p->dwCutTop) {
      memcpy(s->pOut + produced++ * w->kept, w->ring.data() + w->readOffset, static_cast<size_t>(w->kept));
      w->readOffset += w->kept;
      if (w->readOffset >= w->ringSize) w->readOffset = 0;
    }
    memcpy(w->ring.data() + w->writeOffset, in, static_cast<size_t>(w->kept));
    w->writeOffset += w->kept;
    if (w->writeOffset >= w->ringSize) w->writeOffset = 0;
  }
  w->seen += static_cast<uint32_t>(lines);
  // Space was claimed for all input lines; the length now shrinks to the rows really produced,
  // which can be none.
  s->qwOutLength = produced * w->kept;
}

void InitHorizontalMirror(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_HorizontalMirrorParameter>(s);
  StageCheck(s, p->dwPixelPerLine > 0 && p->dwBytePerPixel > 0);
}
void ResetHorizontalMirror(CImageProcess_StageInformation *) {}
void DoHorizontalMirror(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_HorizontalMirrorParameter>(s);
  const uint64_t bpp = p->dwBytePerPixel, width = p->dwPixelPerLine, line = bpp * width;
  const uint64_t lines = StageInputLines(s, line);
  if (!StageOutput(s, lines * line)) return;
  for (uint64_t y = 0; y < lines; ++y) {
    const BYTE *in = s->pIn + y * line;
    BYTE *out = s->pOut + y * line;
    // Whole pixels move, so the bytes inside a pixel keep their order. In a line of 4 pixels,
    // pixel 0 lands at position 3.
    for (uint64_t x = 0; x < width; ++x) memcpy(out + (width - 1 - x) * bpp, in + x * bpp, static_cast<size_t>(bpp));
  }
}

void InitLeftRightPadding(CImageProcess_StageInformation *s) {
  StageCheck(s, StageParam<CImageProcess_LeftRightPaddingParameter>(s)->dwSourceBytesPerLine > 0);
}
void ResetLeftRightPadding(CImageProcess_StageInformation *) {}
void DoLeftRightPadding(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_LeftRightPaddingParameter>(s);
  const uint64_t src = p->dwSourceBytesPerLine;
  const uint64_t dst = uint64_t(p->dwLeftPaddingBytes) + src + p->dwRightPaddingBytes;
  const uint64_t lines = StageInputLines(s, src);
  if (!StageOutputLines(s, lines, dst)) return;
  for (uint64_t y = 0; y < lines; ++y) {
    BYTE *out = s->pOut + y * dst;
    memset(out, p->bPaddingValue, p->dwLeftPaddingBytes);
    memcpy(out + p->dwLeftPaddingBytes, s->pIn + y * src, static_cast<size_t>(src));
    memset(out + p->dwLeftPaddingBytes + src, p->bPaddingValue, p->dwRightPaddingBytes);
  }
}

void InitModifyWidth(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_ModifyWidthParameter>(s);
  StageCheck(s, p->dwSrcBytesPerLine > 0 && p->dwDstBytesPerLine > 0);
}
void ResetModifyWidth(CImageProcess_StageInformation *) {}
void DoModifyWidth(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_ModifyWidthParameter>(s);
  const uint64_t src = p->dwSrcBytesPerLine, dst = p->dwDstBytesPerLine;
  const uint64_t lines = StageInputLines(s, src);
  if (!StageOutputLines(s, lines, dst)) return;
  // Lines change at their right end only: from 10 to 12 bytes two padding bytes are added, from 12
  // to 10 the last two are dropped.
  const uint64_t copy = std::min(src, dst);
  for (uint64_t y = 0; y < lines; ++y) {
    BYTE *out = s->pOut + y * dst;
    memcpy(out, s->pIn + y * src, static_cast<size_t>(copy));
    if (dst > copy) memset(out + copy, p->bPaddingValue, static_cast<size_t>(dst - copy));
  }
}

void InitNoProcessing(CImageProcess_StageInformation *) {}
void ResetNoProcessing(CImageProcess_StageInformation *) {}
void DoNoProcessing(CImageProcess_StageInformation *s) {
  if (!StageOutput(s, s->qwInLength)) return;
  if (s->qwInLength) memcpy(s->pOut, s->pIn, static_cast<size_t>(s->qwInLength));
}
