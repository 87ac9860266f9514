// The document operations the crop pipelines call, in this edition without
// detection: the page keeps its content; a fixed output size cuts or pads it
// around the horizontal centre, top-aligned.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "api/PMCropInterface.h"
#include "core/PMDebug.h"
#include "api/PMDocOps.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

// These entries log "./Interface.c" as their file; the file-name macro is
// restored at the end of this file.
#pragma push_macro("PM_SOURCE_FILE")
#undef PM_SOURCE_FILE
#define PM_SOURCE_FILE "./Interface.c"

namespace {

// The cast comes before the multiplication, so the product is formed in 64 bits whatever the width
// of the two fields.
uint64_t inputBytes(const NIINIMAGE &in) { return static_cast<uint64_t>(in.Line) * in.BytesPerLine; }

// Checks the source against the byte count the record describes. The test takes an int, so a count
// above INT_MAX is passed as 0. Callers treat a negative result as a refusal and hand on the
// status stored here.
long testSource(const void *src, const NIINIMAGE &in, long *status) {
  const uint64_t n = inputBytes(in);
  return MemoryAllocationTest(static_cast<const uint8_t *>(src), 1, n <= INT_MAX ? static_cast<int>(n) : 0, status);
}

// Serves every exit, success included: fail(pStatus, 0, 0) clears the caller's status and returns
// 0. A null pStatus is allowed.
long fail(long *pStatus, long status, long msg) {
  if (pStatus) *pStatus = status;
  return msg;
}

// Output size: the input's, unless a fixed size is asked for and given.
bool sizeOutput(NIDATA *ni) {
  NIOUTIMAGE &out = ni->OutImage;
  // Without bit 0x04, sizes left in the record by the caller are overwritten. Running this twice
  // on the same record gives the same sizes, so both halves of the crop can call it.
  if (!(out.AutoCrop & 0x04)) {
    out.ImageWidth = ni->InImage.Pixel;
    out.ImageHeight = ni->InImage.Line;
    return true;
  }
  if (out.ImageWidth && out.ImageHeight) return true;
  PMLOG(0x80000001, ": Error!!Wrong arugments. \n");
  return false;
}

// One output pixel of the background, in the record's channel order.
std::vector<uint8_t> backgroundPixel(const NIDATA &ni, int bytes) {
  std::vector<uint8_t> px(static_cast<size_t>(bytes), 0);
  if (bytes == 1) {
    px[0] = ni.OutImage.Gray.BackgroundColor;
    return px;
  }
  const NICOLOR &c = ni.OutImage.Color;
  // An ARGB pixel has its extra byte first, so the colours move up by one. Background 10, 20, 30
  // becomes 0, 10, 20, 30 in ARGB and 10, 20, 30, 0 in the other four-byte order; the extra byte
  // keeps the 0 it was created with.
  const bool argb = bytes == 4 && (ni.InImage.ScanMode & NI_MODE_MASK) == NI_MODE_ARGB;
  const int o = argb ? 1 : 0;
  px[o] = c.BackgroundColorR;
  px[o + 1] = c.BackgroundColorG;
  px[o + 2] = c.BackgroundColorB;
  return px;
}

}  // namespace

// First half of a crop: it settles the output size in the record and moves no pixels.
long INT_DeskewCropCont(void *pSrc, void **, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus,
                        long *plSrcRequestLines, bool) {
  if (!pNi) return fail(pStatus, SS_ILLEGALDATA, ERR_BADVALUE);
  long status = 0;
  // The source is tested before anything is written, so a refused source leaves the document
  // information and the output size as they were.
  const long msg = testSource(pSrc, pNi->InImage, &status);
  if (msg < 0) return fail(pStatus, status, msg);
  if (pDocInfo) std::memset(pDocInfo, 0, sizeof *pDocInfo);
  // With no detection, no further source lines are needed before the image can be made.
  if (plSrcRequestLines) *plSrcRequestLines = 0;
  if (!sizeOutput(pNi)) return fail(pStatus, SS_ILLEGALDATA, ERR_BADVALUE);
  return fail(pStatus, 0, 0);
}

// Second half: it makes the image. It repeats the source test and the sizing, so it also works
// without a preceding INT_DeskewCropCont.
long INT_GetDeskewCropContImage(void *pSrc, void **pDes, NIDATA *pNi, void *, long *pStatus, long, bool) {
  if (!pNi) return fail(pStatus, SS_ILLEGALDATA, ERR_BADVALUE);
  long status = 0;
  const NIINIMAGE &in = pNi->InImage;
  const long msg = testSource(pSrc, in, &status);
  if (msg < 0) return fail(pStatus, status, msg);
  if (!sizeOutput(pNi)) return fail(pStatus, SS_ILLEGALDATA, ERR_BADVALUE);
  const NIOUTIMAGE &out = pNi->OutImage;
  const int bits = in.BitsPerPixel;
  // With nothing to read or nowhere to write, the call succeeds and leaves *pDes alone; the sizes
  // are settled by then.
  if (!pSrc || !pDes || !in.Pixel || !in.Line || !out.ImageWidth || !out.ImageHeight || !bits)
    return fail(pStatus, 0, 0);
  const uint64_t inRow = (static_cast<uint64_t>(in.Pixel) * bits + 7) / 8;
  // The copy below steps through the source by BytesPerLine, so a stride shorter than one row of
  // pixels is refused.
  if (in.BytesPerLine < inRow) return fail(pStatus, SS_ILLEGALDATA, ERR_BADVALUE);
  // Output rows are packed: rounded up to whole bytes, with no further padding. A 1001-pixel row
  // at 1 bit takes 126 bytes.
  const uint64_t outRow = (static_cast<uint64_t>(out.ImageWidth) * bits + 7) / 8;
  const uint64_t outBytes = outRow * out.ImageHeight;
  // Writing over the source would read lines already overwritten.
  std::vector<uint8_t> copy;
  const uint8_t *src = static_cast<const uint8_t *>(pSrc);
  const bool inPlace = *pDes == pSrc;
  if (inPlace) {
    copy.assign(src, src + inputBytes(in));
    src = copy.data();
  }
  // A caller's own block is used as given; one of ours is grown to the output.
  const bool grow = !inPlace && *pDes && PMIsLibraryBlock(*pDes);
  if (!*pDes || grow || (inPlace && outBytes > inputBytes(in))) {
    // Only a library block is handed over for resizing. An in-place output that outgrows its
    // source gets a new block, and the source block is not freed here. *pDes changes only after
    // success, so it keeps its old value when memory runs out.
    void *block = AllocateMemory64(grow ? *pDes : nullptr, outBytes, 0);
    if (!block) {
      PMLOG(0x80000001, ": Error!!Low memory. \n");
      return fail(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
    }
    *pDes = block;
  }
  auto *dst = static_cast<uint8_t *>(*pDes);
  const int pxBytes = bits / 8;
  if (bits % 8 == 0 && pxBytes >= 1 && pxBytes <= 4) {
    const std::vector<uint8_t> bg = backgroundPixel(*pNi, pxBytes);
    for (uint64_t x = 0; x < out.ImageWidth; ++x) std::memcpy(dst + x * pxBytes, bg.data(), pxBytes);
  } else {
    std::memset(dst, bits == 1 ? 0 : 0xFF, outRow);
  }
  // Row 0 is the background template for all other rows, so this must run before any page content
  // is copied in.
  for (uint64_t y = 1; y < out.ImageHeight; ++y) std::memcpy(dst + y * outRow, dst, outRow);
  if (bits % 8 == 0 && pxBytes >= 1 && pxBytes <= 4) {
    const uint64_t w = std::min<uint64_t>(in.Pixel, out.ImageWidth);
    // At most one of the two offsets is nonzero. Input 1200 to output 1000 skips 100 source pixels
    // on the left; input 1 to output 3 leaves 1 background pixel there. An odd difference rounds
    // down, so the spare pixel falls on the right.
    const uint64_t srcX = in.Pixel > out.ImageWidth ? (in.Pixel - out.ImageWidth) / 2 : 0;
    const uint64_t dstX = out.ImageWidth > in.Pixel ? (out.ImageWidth - in.Pixel) / 2 : 0;
    const uint64_t lines = std::min<uint64_t>(in.Line, out.ImageHeight);
    for (uint64_t y = 0; y < lines; ++y)
      std::memcpy(dst + y * outRow + dstX * pxBytes, src + y * in.BytesPerLine + srcX * pxBytes, w * pxBytes);
  }
  return fail(pStatus, 0, 0);
}

// Runs both halves in order; the image is made only if the first half accepted the source and the
// size.
long INT_DeskewCrop(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus) {
  long msg = INT_DeskewCropCont(pSrc, pDes, pNi, pDocInfo, pStatus, nullptr, true);
  if (msg >= 0) msg = INT_GetDeskewCropContImage(pSrc, pDes, pNi, nullptr, pStatus, 0, true);
  return msg;
}

extern "C" long INT_EdgeCleanup(void *pSrc, void **pDes, NIDATA *pNi, void *, long *pStatus) {
  if (!pNi) return fail(pStatus, SS_ILLEGALDATA, ERR_BADVALUE);
  NIDATA &ni = *pNi;
  // The size is set before the pointers are checked, so a call without buffers still reports it.
  ni.OutImage.ImageWidth = ni.InImage.Pixel;
  ni.OutImage.ImageHeight = ni.InImage.Line;
  const int bits = ni.InImage.BitsPerPixel;
  if (!pSrc || !pDes || !ni.InImage.Pixel || !ni.InImage.Line || !bits) return fail(pStatus, 0, 0);
  const uint64_t row = (static_cast<uint64_t>(ni.InImage.Pixel) * bits + 7) / 8;
  // A BytesPerLine of 0, or one shorter than a row, is taken to mean packed source lines.
  const uint64_t stride = std::max<uint64_t>(row, ni.InImage.BytesPerLine);
  if (!*pDes) {
    *pDes = AllocateMemory64(nullptr, row * ni.InImage.Line, 0);
    if (!*pDes) {
      PMLOG(0x80000001, ": Error!!Low memory. \n");
      return fail(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
    }
  }
  // Lines are written packed even when the source stride is wider. A block the caller supplies is
  // not resized here, so it must hold row times Line bytes.
  if (*pDes != pSrc) {
    for (uint64_t y = 0; y < ni.InImage.Line; ++y)
      std::memcpy(static_cast<uint8_t *>(*pDes) + y * row, static_cast<const uint8_t *>(pSrc) + y * stride, row);
  }
  return fail(pStatus, 0, 0);
}

#pragma pop_macro("PM_SOURCE_FILE")
