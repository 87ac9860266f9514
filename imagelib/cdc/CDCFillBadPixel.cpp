// Bad-pixel fill: copies an image into a destination (converting the pixel
// order when asked) and replaces every bad column by its map column.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cdc/CDCRound.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCState.h"
#include "core/PMTeam.h"

namespace {

// Levels a column may differ from a neighbour and still be like it, for the
// stand-alone fill (the feed derives its own from the background).
constexpr int kFillDiffThreshold = 12;

// Row pointers over a contiguous image, from the library heap.
uint8_t **RowPointers(const uint8_t *base, int64_t height, int64_t stride) {
  // The table holds pointers only, so its caller frees the table and never the rows. The allocator
  // takes a 32-bit byte count; a larger size skips the call and ends like a failed allocation, in
  // a null return.
  const uint64_t size = uint64_t(height) * sizeof(uint8_t *);
  auto **rows = cdcFits32(size) ? static_cast<uint8_t **>(cdcAllocateRetry(nullptr, uint32_t(size))) : nullptr;
  if (!rows) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
    return nullptr;
  }
  // The offset is computed in 64 bits because the image may exceed 2 GB. The const is cast off
  // since the same table also serves rows that get written.
  for (int64_t y = 0; y < height; y++) rows[y] = const_cast<uint8_t *>(base) + y * stride;
  return rows;
}

}  // namespace

extern "C" {

// The mask has one entry per column, not per pixel, so a column found bad is replaced over the
// full height. When dst is src[0] the copy is skipped and the fill works in place.
int PMFillBadPixel_2D(int adaptive, uint8_t regionMask, uint8_t *const *src, const CdcScanView *view, uint8_t *dst,
                      int dstBytesPerLine, long *plBadPixelsCount) {
  // Held in locals: the copy loops store through bytes, which would make them read the record again.
  const int width = view->layout.width, height = view->layout.height;
  CDCLOG(CDC_LOG_LIBRARY, "In");
  int count = 0;
  // Every exit runs through here, so a call rejected before the detection reports a count of 0.
  auto finish = [&](int r) {
    if (plBadPixelsCount) {
      *plBadPixelsCount = count;
      CDCLOG(CDC_LOG_LIBRARY, "Out: plBadPixelsCount[0]=%d", count);
    }
    CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", r);
    return r;
  };
  if (!src || !dst || height < 1 || width < 1 || view->layout.stride < 1 || dstBytesPerLine < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return finish(CDC_ERR_PARAM);
  }
  if (view->layout.bits != 8 || view->layout.channelSeq < 0 || view->layout.channelSeq > 5 ||
      (view->layout.bytesPerPixel != 1 && view->layout.bytesPerPixel != 3 && view->layout.bytesPerPixel != 4) ||
      view->xResolution <= 49 || view->yResolution <= 49) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return finish(CDC_ERR_FORMAT);
  }
  const int64_t rowBytes = int64_t(width) * view->layout.bytesPerPixel;
  // The map stores column numbers in 16 bits, so 65536 columns is the limit: the last index,
  // 65535, still fits.
  if (view->layout.stride < rowBytes || width > 65536) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return finish(CDC_ERR_PARAM);
  }
  // Own mask and map with guards, so the detection never reads outside.
  const int guard = std::max(8, cdcRoundHalfUp(double(view->xResolution)));
  // With 101 columns and a guard of 300 this gives 701 entries. The map then starts at byte 702
  // and the block takes 702 + 1402 = 2104 bytes.
  const uint64_t cols = uint64_t(width) + 2 * uint64_t(guard);
  // One block: the mask bytes, then the 16-bit map from an even offset.
  const uint64_t mapOffset = (cols + 1) & ~uint64_t(1);
  const uint64_t size = mapOffset + cols * sizeof(uint16_t);
  auto *block = cdcFits32(size) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(size))) : nullptr;
  if (!block) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
    return finish(CDC_ERR_MEMORY);
  }
  // Both pointers are moved past their left guard, so index 0 is image column 0 and indices from
  // -guard to width + guard - 1 are valid. Only block itself may be freed.
  uint8_t *mask = block + guard;
  uint16_t *map = reinterpret_cast<uint16_t *>(block + mapOffset) + guard;
  memset(block, 0, size_t(guard));
  // 255 marks a usable column and 0 a bad one. The guards are 0 too, so columns outside the image
  // do not count as usable.
  memset(mask, 255, size_t(width));
  memset(mask + width, 0, size_t(guard));
  // At first each column maps to itself and the guards to the nearest edge column: with 100
  // columns, -5 maps to 0 and 120 to 99.
  for (int64_t c = -guard; c < width + guard; c++) map[c] = uint16_t(std::clamp<int64_t>(c, 0, width - 1));

  CDCLOG(CDC_LOG_LIBRARY, "cdcGetBadPixels_8u");
  CdcBadPixelSearch search{};
  search.adaptive = adaptive, search.regionMask = regionMask, search.pageMode = 1, search.sideFlag = 1;
  search.diffThreshold = kFillDiffThreshold, search.searchLimit = cdcRoundHalfUp(double(view->xResolution));  // an inch
  cdcGetBadPixels_8u(&search, src, view, mask, map, &count);

  if (dst != src[0]) {
    // The row's padding past its last pixel is left as it was in the destination.
    const size_t n = size_t(std::min<int64_t>({dstBytesPerLine, view->layout.stride, rowBytes}));
#pragma omp parallel for schedule(static) num_threads(pmTeam(rowBytes * height))
    for (int y = 0; y < height; y++) memcpy(dst + int64_t(y) * dstBytesPerLine, src[y], n);
  }
  CDCLOG(CDC_LOG_LIBRARY, "Fill bad pixels");
  // Listing the bad columns once spares every row a walk over the whole mask, and lets the thread
  // count follow the real work: no bad columns, no pixels to move.
  std::vector<int> bad;
  for (int c = 0; c < width; c++)
    if (!mask[c]) bad.push_back(c);
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(bad.size()) * height))
  for (int y = 0; y < height; y++) {
    uint8_t *out = dst + int64_t(y) * dstBytesPerLine;
    for (int c : bad) {
      const int m = std::min<int>(map[c], width - 1);
      // The pixel is read from the source, so with separate buffers one replaced column cannot
      // feed another. In place both are the same row, and memmove stays valid even if a column
      // maps to itself.
      memmove(out + int64_t(c) * view->layout.bytesPerPixel, src[y] + int64_t(m) * view->layout.bytesPerPixel,
              size_t(view->layout.bytesPerPixel));
    }
  }
  CDC_FREE(block);
  return finish(CDC_OK);
}

int PMFillBadPixel(int adaptive, uint8_t regionMask, const uint8_t *src, const CdcScanView *view, uint8_t *dst,
                   int dstBytesPerLine, long *plBadPixelsCount) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  // Cleared before the checks, as the early returns below do not pass through the 2D function that
  // sets it.
  if (plBadPixelsCount) *plBadPixelsCount = 0;
  if (view->layout.height < 1 || !src || view->layout.stride < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  uint8_t **rows = RowPointers(src, view->layout.height, view->layout.stride);
  if (!rows) return CDC_ERR_MEMORY;
  const int r = PMFillBadPixel_2D(adaptive, regionMask, rows, view, dst, dstBytesPerLine, plBadPixelsCount);
  CDC_FREE(rows);
  return r;
}

// The source is first brought into the destination's format, then detection and fill run in place
// on the destination. If *pDst is null a buffer is allocated here; on success it passes to the
// caller, on an error finish frees it and sets *pDst back to null.
long cdcFillBadPixel_2D(const CdcFillBadPixelRequest *req, uint8_t *const *pSrc2D, uint8_t **pDst,
                        long *plBadPixelsCount, long *plStatus) {
  CDCLOG(CDC_LOG_ENTRY, "In");
  const struct {
    const char *name;
    long v;
  } args[] = {{"lAdaptiveMode", req->adaptiveMode},
              {"byRegionMask", long(req->regionMask)},
              {"lSrcBitsPerPixel", req->srcBitsPerPixel},
              {"lSrcChannelSeq", req->srcChannelSeq},
              {"lDstChannelSeq", req->dstChannelSeq},
              {"lWidth", req->width},
              {"lHeight", req->height},
              {"lSrcBytesPerLine", req->srcBytesPerLine},
              {"lDoSetDstBytesPerLine", req->doSetDstBytesPerLine},
              {"lSetDstBytesPerLine", req->setDstBytesPerLine},
              {"lResolutionX", req->xResolution},
              {"lResolutionY", req->yResolution}};
  for (const auto &a : args) CDCLOG(CDC_LOG_ENTRY, "In: %s=%ld", a.name, a.v);
  // This must come before finish is used, because finish writes *plStatus unconditionally.
  if (!plStatus) return ERR_BADVALUE;
  long message = ERR_SUCCESS, status = SS_SUCCESS, count = 0;
  bool allocatedHere = false;
  auto finish = [&]() {
    // Only a buffer allocated by this call is freed; one supplied by the caller survives an error,
    // possibly already overwritten.
    if (message < 0 && allocatedHere && pDst && *pDst) {
      CDCLOG(CDC_LOG_MEMORY, "In: Free memory-*pDst=%p", (void *)*pDst);
      FreeMemory(*pDst);
      *pDst = nullptr;
    }
    if (pDst) CDCLOG(CDC_LOG_ENTRY, "Out: *pDst=%p", pDst ? (void *)*pDst : nullptr);
    if (plBadPixelsCount) {
      *plBadPixelsCount = count;
      CDCLOG(CDC_LOG_ENTRY, "Out: plBadPixelsCount[0]=%ld", count);
    }
    *plStatus = status;
    CDCLOG(CDC_LOG_ENTRY, "Out: *plStatus=%ld", status);
    CDCLOG(CDC_LOG_ENTRY, "MSGOut: %ld", message);
    return message;
  };
  auto fail = [&](long m, long s) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    message = m;
    status = s;
    return finish();
  };
  if (!pSrc2D || !pDst) return fail(ERR_BADVALUE, SS_BADVALUE);
  if ((req->srcBitsPerPixel != 8 && req->srcBitsPerPixel != 24 && req->srcBitsPerPixel != 32) ||
      req->srcChannelSeq < 0 || req->srcChannelSeq > 5)
    return fail(ERR_NOTSUPPORT, SS_BADMODE);
  // Bytes in one source line: 24 bits and 101 pixels give (2424 + 7) >> 3 = 303.
  const int64_t minLine = (int64_t(req->srcBitsPerPixel) * req->width + 7) >> 3;
  if (req->width < 1 || req->height < 1 || req->width > 65536 || req->height > 0x7FFFFFFF ||
      req->srcBytesPerLine < minLine || req->xResolution > 0x7FFFFFFF || req->yResolution > 0x7FFFFFFF ||
      (req->doSetDstBytesPerLine && req->setDstBytesPerLine < minLine))
    return fail(ERR_BADVALUE, SS_ILLEGALDATA);
  long dstBits;
  // Gray stays gray and colour stays colour: an 8-bit source accepts only order 0, which the
  // colour branches below reject. The order alone decides between three and four bytes.
  if (req->srcBitsPerPixel == 8) {
    if (req->dstChannelSeq != 0) return fail(ERR_NOTSUPPORT, SS_BADMODE);
    dstBits = 8;
  } else if (req->dstChannelSeq == 1 || req->dstChannelSeq == 3) {
    dstBits = 24;
  } else if (req->dstChannelSeq == 2 || req->dstChannelSeq == 4 || req->dstChannelSeq == 5) {
    dstBits = 32;
  } else {
    return fail(ERR_NOTSUPPORT, SS_BADMODE);
  }
  const int srcBpp = int(req->srcBitsPerPixel / 8), dstBpp = int(dstBits / 8);
  const int64_t dstLine = req->doSetDstBytesPerLine ? req->setDstBytesPerLine : req->width * dstBpp;
  // The earlier test used the source's pixel size. Going from 24 to 32 bits at 100 pixels, a set
  // line of 350 passes the 300 needed there but fails the 400 needed here.
  if (dstLine < req->width * dstBpp || dstLine > 0x7FFFFFFF) return fail(ERR_BADVALUE, SS_ILLEGALDATA);
  const int width = int(req->width), height = int(req->height);

  int srcOff[4], dstOff[4];
  if (cdcGetRGBChannelSequence(srcBpp, req->srcChannelSeq, srcOff) != CDC_OK ||
      cdcGetRGBChannelSequence(dstBpp, req->dstChannelSeq, dstOff) != CDC_OK)
    return fail(ERR_BADVALUE, SS_ILLEGALDATA);

  // Only the first row's address is compared, so in-place use is recognised when the destination
  // starts exactly at source row 0.
  const bool inPlace = *pDst && *pDst == pSrc2D[0];
  const bool sameFormat = srcBpp == dstBpp && req->srcChannelSeq == req->dstChannelSeq;
  // In place, a larger pixel or line would run past the caller's rows.
  if (inPlace && (dstBpp > srcBpp || dstLine > req->srcBytesPerLine)) return fail(ERR_BADVALUE, SS_ILLEGALDATA);
  if (!*pDst) {
    const uint64_t size = uint64_t(height) * uint64_t(dstLine);
    *pDst = cdcFits32(size) ? static_cast<uint8_t *>(cdcAllocateRetryExt(nullptr, uint32_t(size))) : nullptr;
    if (!*pDst) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
      message = ERR_LOWMEMORY;
      status = SS_LOWMEMORY;
      return finish();
    }
    // Set only once the allocation has succeeded, so that later failures release the buffer.
    allocatedHere = true;
  }
  uint8_t *dst = *pDst;

  // One pixel of the source in the destination's order; the fourth sample only
  // exists in four-byte pixels.
  auto convertRow = [&](const uint8_t *s, uint8_t *d) {
    for (int x = 0; x < width; x++) {
      const uint8_t *ps = s + int64_t(x) * srcBpp;
      uint8_t *pd = d + int64_t(x) * dstBpp;
      // The fourth sample starts at 0, which is what a four-byte destination receives from a
      // three-byte source.
      uint8_t r, g, b, a = 0;
      if (srcBpp == 1) {
        r = g = b = ps[0];
      } else {
        r = ps[srcOff[0]];
        g = ps[srcOff[1]];
        b = ps[srcOff[2]];
        if (srcBpp == 4) a = ps[srcOff[3]];
      }
      // One-byte output comes only from one-byte input, where r, g and b are equal, so g is the
      // gray value itself.
      if (dstBpp == 1) {
        pd[0] = g;
        continue;
      }
      if (dstBpp == 4) pd[dstOff[3]] = a;
      pd[dstOff[0]] = r;
      pd[dstOff[1]] = g;
      pd[dstOff[2]] = b;
    }
  };
  if (!inPlace) {
    const size_t n = size_t(int64_t(width) * dstBpp);
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(width) * height))
    for (int y = 0; y < height; y++) {
      if (sameFormat)
        memcpy(dst + int64_t(y) * dstLine, pSrc2D[y], n);
      else
        convertRow(pSrc2D[y], dst + int64_t(y) * dstLine);
    }
  } else if (!sameFormat || req->doSetDstBytesPerLine) {
    // Converting in place goes through a separate buffer, row by row.
    std::vector<uint8_t> tmp(size_t(int64_t(width) * dstBpp));
    // Rows must go in ascending order on one thread. Going from 400 to 300 bytes a line, row 3
    // lands on bytes 900-1199, inside source row 2 at 800-1199, which has to be read by then.
    for (int y = 0; y < height; y++) {
      if (sameFormat)
        memcpy(tmp.data(), pSrc2D[y], tmp.size());
      else
        convertRow(pSrc2D[y], tmp.data());
      memcpy(dst + int64_t(y) * dstLine, tmp.data(), tmp.size());
    }
  }

  // Detection and fill work on the destination's rows, in its format.
  uint8_t **rows = RowPointers(dst, height, dstLine);
  // Stays in force if the row table cannot be allocated, so that case takes the same path to
  // finish as a failed fill.
  int r = CDC_ERR_MEMORY;
  if (rows) {
    const CdcScanView view{.layout = {.bits = 8,
                                      .bytesPerPixel = dstBpp,
                                      .channelSeq = int(req->dstChannelSeq),
                                      .width = width,
                                      .height = height,
                                      .stride = int(dstLine)},
                           .xResolution = int(std::min<long>(req->xResolution, 0x7FFFFFFF)),
                           .yResolution = int(std::min<long>(req->yResolution, 0x7FFFFFFF))};
    // The first row is dst itself, so the callee makes no copy. Its own checks still apply: a
    // resolution of 49 gets this far and is rejected there, after the conversion has been done.
    r = PMFillBadPixel_2D(int(req->adaptiveMode), req->regionMask, rows, &view, dst, int(dstLine), &count);
    CDC_FREE(rows);
  }
  // A failed fill reports no bad pixels, even if some were counted before it stopped.
  if (r < 0) count = 0;
  cdcResultToMessage(r, 1, &message, &status);
  return finish();
}

long cdcFillBadPixel(const CdcFillBadPixelRequest *req, const uint8_t *pSrc, uint8_t **pDst, long *plBadPixelsCount,
                     long *plStatus) {
  CDCLOG(CDC_LOG_ENTRY, "In");
  // A local status is passed on, so plStatus may be null here although the 2D function insists on
  // one.
  long status = SS_SUCCESS;
  if (plBadPixelsCount) *plBadPixelsCount = 0;
  if (req->height < 1 || req->height > 0x7FFFFFFF || !pSrc || req->srcBytesPerLine < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    if (plStatus) *plStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  uint8_t **rows = RowPointers(pSrc, req->height, req->srcBytesPerLine);
  if (!rows) {
    if (plStatus) *plStatus = SS_LOWMEMORY;
    return ERR_LOWMEMORY;
  }
  const long m = cdcFillBadPixel_2D(req, rows, pDst, plBadPixelsCount, &status);
  // Only the pointer table goes; the pixels still belong to the caller.
  CDC_FREE(rows);
  if (plStatus) *plStatus = status;
  return m;
}

}  // extern "C"
