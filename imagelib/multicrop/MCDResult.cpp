// The process-wide result record, its release functions and the fixed-size stage.
#include <cstdio>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "multicrop/MCDDetect.h"
#include "multicrop/MCDPipeline.h"

// Holds the shared result record, reads angles out of it, and brings a set of cropped documents to
// one fixed output size. The fixed-size stage works on the arrays passed to it, not on the record:
// it builds a complete new set of images, widths and heights, and only then releases the old set
// and hands over the new one. A failure on the way therefore leaves the caller's set as it was,
// still owned by the caller.
MultiCropResult g_MultiCropResult = {};

int MCDGetAngle(float *out, int index) {
  const MultiCropResult &r = g_MultiCropResult;
  // Valid indices end at MCD_OutNumber - 1; on a refusal *out keeps its value.
  if (!out || !r.MCD_pAngle || index < 0 || index >= r.MCD_OutNumber) return -1;
  *out = r.MCD_pAngle[index];
  return 0;
}

int MCDFreeSizeArray(uint64_t **pp) { return MCDFreeAndClear(pp); }
int MCDFreePointArray(int64_t **pp) { return MCDFreeAndClear(pp); }
int MCDFreeAngleArray(float **pp) { return MCDFreeAndClear(pp); }

// The images go before the array that holds their pointers. The count must cover every image,
// since those past it would lose their last pointer with the array.
int MCDFreeImageArray(uint8_t ***pp, int count) {
  if (!pp || !*pp) return 0;
  for (int i = 0; i < count; ++i) MCDFreeAndClear(&(*pp)[i]);
  return MCDFreeAndClear(pp);
}

namespace {

// Document i is logged as "out<i+1>.raw"; the pattern goes on past the twentieth.
void DocName(int i, char *out, size_t size) { snprintf(out, size, "out%d.raw", i + 1); }

// b is bytes a pixel. Scan mode 2 takes the gray background level, the other modes the colour one.
void FillBackground(uint8_t *canvas, uint64_t pixels, int b, const NIDATA *pNi) {
  const NICOLOR &c = pNi->OutImage.Color;
  if (pNi->InImage.ScanMode == 2) {
    memset(canvas, pNi->OutImage.Gray.BackgroundColor, pixels * b);
  } else if (c.BackgroundColorR == c.BackgroundColorG && c.BackgroundColorG == c.BackgroundColorB) {
    memset(canvas, c.BackgroundColorR, pixels * b);
  } else {
    // Unequal channels cannot be set by memset. Only the first three bytes of a pixel are written,
    // so with b = 4 the fourth keeps the canvas's zero.
    for (uint64_t p = 0; p < pixels; ++p) {
      uint8_t *q = canvas + p * b;
      q[0] = c.BackgroundColorR;
      if (b >= 3) {
        q[1] = c.BackgroundColorG;
        q[2] = c.BackgroundColorB;
      }
    }
  }
}

}  // namespace

int MCDFixSize(uint8_t ***pOutImage, uint64_t **pOutWidth, uint64_t **pOutHeight, int count, int b,
               const NIDATA *pNi, const MCDFixSizeBox *box0) {
  const uint64_t W = pNi->OutImage.ImageWidth, H = pNi->OutImage.ImageHeight;
  int same = 0;
  for (int j = 0; j < count; ++j)
    if ((*pOutWidth)[j] == W && (*pOutHeight)[j] == H) ++same;
  // One document of another size is enough to rebuild them all; a count of 0 also returns here.
  if (same == count) return 0;

  uint8_t **images = static_cast<uint8_t **>(AllocateMemory64(nullptr, uint64_t(count) * sizeof(uint8_t *), PM_ALLOC_ZERO));
  uint64_t *widths = static_cast<uint64_t *>(AllocateMemory64(nullptr, uint64_t(count) * 8, PM_ALLOC_ZERO));
  uint64_t *heights = static_cast<uint64_t *>(AllocateMemory64(nullptr, uint64_t(count) * 8, PM_ALLOC_ZERO));
  // Releases only the new set. The image array starts zeroed, so entries not yet reached are null
  // when the whole count is walked.
  auto fail = [&](const char *what) {
    PMLOG(PM_DBG_ALWAYS, "Memory allocate fail (%s) !\n", what);
    MCDFreeImageArray(&images, count);
    MCDFreeSizeArray(&widths);
    MCDFreeSizeArray(&heights);
    return 2;
  };
  if (!images) return fail("*pOutImage");
  if (!widths) return fail("pOutWidth");
  if (!heights) return fail("pOutHeight");

  for (int j = 0; j < count; ++j) {
    widths[j] = W;
    heights[j] = H;
    uint8_t *canvas = static_cast<uint8_t *>(AllocateMemory64(nullptr, H * W * uint64_t(b), PM_ALLOC_ZERO));
    if (!canvas) return fail("*(*pOutImage+i)");
    images[j] = canvas;
    FillBackground(canvas, H * W, b, pNi);
    MDBG_IMG(1, canvas, int(W), int(H), int(W * b), b == 1 ? 2 : 4, pNi->InImage.XRes, pNi->InImage.YRes,
             "MCD_out_t2.tiff");

    // The row step stays that of the whole source image even when the box below narrows the part
    // copied.
    const uint64_t stride = (*pOutWidth)[j] * uint64_t(b);
    long left = 0, top = 0;
    uint64_t sw = (*pOutWidth)[j], sh = (*pOutHeight)[j];
    if (box0 && j == 0) {
      left = box0->left;
      top = box0->top;
      sw = uint64_t(box0->width);
      sh = uint64_t(box0->height);
    }
    const uint8_t *src = (*pOutImage)[j];
    if (src) {
      const uint8_t *start = src + uint64_t(top) * stride + uint64_t(left) * b;
      // Centred across but aligned at the top: surplus rows are dropped from the bottom, and
      // missing ones leave background there.
      const uint64_t rows = H < sh ? H : sh;
      for (uint64_t y = 0; y < rows; ++y) {
        // Width 100 into 60 skips (100 - 60) / 2 = 20 source columns; 40 into 60 starts at canvas
        // column 10. An odd difference puts the extra column on the right.
        if (W < sw)
          memcpy(canvas + y * W * b, start + y * stride + (sw - W) / 2 * b, W * b);
        else
          memcpy(canvas + (y * W + (W - sw) / 2) * b, start + y * stride, sw * b);
      }
    }
    char name[32];
    DocName(j, name, sizeof name);
    MDBG(2, "", "", "\n[%s:%d] \n%s width_FixSize: %d \n%s height_FixSize: %d \n", PM_SOURCE_FILE,
         __LINE__, name, int(W), name, int(H));
    char dump[48];
    snprintf(dump, sizeof dump, "MCD_out_%d.tif", j);
    MDBG_IMG(1, canvas, int(W), int(H), int(W * b), b == 1 ? 2 : 4, pNi->InImage.XRes, pNi->InImage.YRes, dump);
  }
  // Released only now that every canvas is filled, because the copies above read from these
  // arrays.
  MCDFreeImageArray(pOutImage, count);
  MCDFreeSizeArray(pOutWidth);
  MCDFreeSizeArray(pOutHeight);
  *pOutImage = images;
  *pOutWidth = widths;
  *pOutHeight = heights;
  return 0;
}
