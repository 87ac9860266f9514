// Image-id table of the own codec and its strip decoder. Several threads of a
// process (the driver's decode and encode threads, the backend) use ids at
// once, so assignment and release are serialised by one lock.
#include <climits>
#include <cstring>
#include <mutex>

#include <omp.h>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "jpeg/JPGJpegLib.h"

namespace {

// A format given to TRACE or FAIL must begin with "[%s:%d] %s", because the file name, line and
// function are inserted ahead of its own arguments.
#define TRACE(fmt, ...) MDBG(0x80000003, "", "", fmt, kJpegLibLogName, __LINE__, __func__, ##__VA_ARGS__)
#define FAIL(fmt, ...) MDBG(0x80000001, "", "", fmt, kJpegLibLogName, __LINE__, __func__, ##__VA_ARGS__)

// jpegId holds the record and pnJpegId marks the id as taken. Both are needed: between assignment
// and attachment an id is taken but has no record yet. Entry 0 is never assigned, since 0 means no
// id.
JPGINFO *jpegId[JPG_MAX_IMAGE_ID + 1];
int pnJpegId[JPG_MAX_IMAGE_ID + 1];
int nLibraryHasReset;
// Guards the two tables, not the records, which are decoded without it. One id must therefore not
// be decoded and released at the same time. The lock is not recursive, so PMJPGResetJpeg must not
// be called while holding it.
std::mutex idLock;

// jpgResetJpeg works on the record's fields and so has to run before the block is freed.
void freeRecord(JPGINFO *info) {
  if (!info) return;
  jpgResetJpeg(info);
  FreeMemoryInternal(info);
}

// Caller holds idLock.
void releaseEntryLocked(int id) {
  // Frees the record and the slot together; a pointer obtained earlier from jpgImageRecord is dead
  // afterwards.
  freeRecord(jpegId[id]);
  jpegId[id] = nullptr;
  pnJpegId[id] = 0;
}

JPGINFO *newRecord() {
  auto *info = static_cast<JPGINFO *>(jpgAllocateRetry(nullptr, sizeof(JPGINFO)));
  if (!info) return nullptr;
  // Zeroed before jpgResetJpeg, which would otherwise work on random field contents.
  std::memset(info, 0, sizeof(*info));
  jpgResetJpeg(info);
  return info;
}

// Fixed-point bits of the YCbCr-to-RGB conversion.
constexpr int kYccShift = 12;

// Rounds up, for a non-negative and b positive: 100 lines in MCUs of 16 give 115 / 16 = 7 rows.
inline long ceilDiv(long a, long b) { return (a + b - 1) / b; }

// The facts of an opened stream; a negative value reads as 0.
void fillInfo(const JPGINFO *info, JpgHeaderFacts *facts) {
  auto nonNegative = [](long v) { return v < 0 ? 0 : v; };
  facts->bitsPerPixel = nonNegative((long)info->nComponents * info->nPrecision);
  facts->width = nonNegative(info->nWidth);
  facts->height = nonNegative(info->nHeight);
  facts->xResolution = nonNegative(info->nResolutionX);
  facts->yResolution = nonNegative(info->nResolutionY);
  long mcus = 0;
  // The test avoids a division by zero when no MCU size is known; the count then stays 0. A 100 by
  // 100 page with 16 by 16 MCUs gives 7 * 7 = 49.
  if (info->nMCUWidth >= 1 && info->nMCUHeight >= 1)
    mcus = ceilDiv(info->nHeight, info->nMCUHeight) * ceilDiv(info->nWidth, info->nMCUWidth);
  facts->mcuCount = nonNegative(mcus);
  facts->stripCount = nonNegative(info->nECSCount);
  facts->stripMCUCount = nonNegative(info->nDRI);
  facts->mcuWidth = nonNegative(info->nMCUWidth);
  facts->mcuHeight = nonNegative(info->nMCUHeight);
}

// Where decoded MCUs go: straight into the caller's window, or through a tile
// when the MCU crosses the image edge or the window.
struct Window {
  const JPGINFO *info;  // the stream's header facts
  uint8_t *buf;         // the window's output rows
  long stride;          // bytes from one output row to the next
  long posY, end;       // lines [posY, end)
  int mcusPerRow;       // MCUs across the page
  int64_t total;        // MCUs of the page
  // Where R, G and B go when MCUs are converted as they are decoded; null
  // when the whole window is converted afterwards.
  const int32_t *rgbPos;
};

// Both calls move the segment's byte and bit position and its DC predictors, so the MCUs of a
// segment must be decoded once each and in stream order.
int decodeMCU(const Window &w, JPGECS *e, uint8_t *out, int stride) {
  if (w.rgbPos) return jpgDecodeMCUToRGB(e, &e->nBytePos, &e->nBitPos, w.info, out, stride, w.rgbPos, e->nDCPred);
  return jpgDecodeMCU(e, &e->nBytePos, &e->nBitPos, w.info, out, stride, w.info->nMCUWidth, e->nDCPred);
}

// Finds the MCU's place from its number. On a page 100 pixels wide with 16 by 16 MCUs there are 7
// per row, so MCU 20 lies at y0 = 32, x0 = 96 and crosses the right edge.
int decodeOne(const Window &w, JPGECS *e, int64_t m) {
  const JPGINFO *info = w.info;
  const int64_t y0 = (m / w.mcusPerRow) * info->nMCUHeight;
  const int x0 = (int)(m % w.mcusPerRow) * info->nMCUWidth;
  const bool direct = y0 >= w.posY && y0 + info->nMCUHeight <= w.end && x0 + info->nMCUWidth <= info->nWidth;
  // Room for an MCU of at most 16 by 16 pixels with 3 components.
  uint8_t tile[16 * 16 * 3];
  if (direct) {
    uint8_t *out = w.buf + (size_t)(y0 - w.posY) * w.stride + (size_t)x0 * info->nComponents;
    return decodeMCU(w, e, out, (int)w.stride);
  }
  // An MCU above the window is decoded too, since the following ones depend on its bit position
  // and predictors; the copy loop below then has no lines to copy.
  int r = decodeMCU(w, e, tile, info->nMCUWidth * info->nComponents);
  if (r != JPGMsg_Ok) return r;
  const int64_t ya = y0 > w.posY ? y0 : w.posY;
  const int64_t yb = y0 + info->nMCUHeight < w.end ? y0 + info->nMCUHeight : w.end;
  // Cuts the copy at the page edge: x0 = 96 on a 100-pixel page with 3 components leaves 4 * 3 =
  // 12 bytes per line.
  const int cols = (x0 + info->nMCUWidth <= info->nWidth ? info->nMCUWidth : info->nWidth - x0) * info->nComponents;
  for (int64_t y = ya; y < yb; ++y)
    std::memcpy(w.buf + (size_t)(y - w.posY) * w.stride + (size_t)x0 * info->nComponents, tile + (size_t)(y - y0) * info->nMCUWidth * info->nComponents, cols);
  return JPGMsg_Ok;
}

// One restart interval: MCUs [first + done, limit) up to the window's end.
int decodeInterval(const Window &w, JPGECS *e, int64_t first, int64_t limit) {
  const int mh = w.info->nMCUHeight;
  // An interval may span two windows, and nMCUCount remembers how far it came. With first 12 and 2
  // MCUs done, decoding resumes at 14.
  for (int64_t m = first + e->nMCUCount; m < limit; ++m) {
    if ((m / w.mcusPerRow) * mh >= w.end) break;
    int r = decodeOne(w, e, m);
    if (r != JPGMsg_Ok) return r;
    // Counted only after success, so the count covers decoded MCUs alone.
    ++e->nMCUCount;
  }
  return JPGMsg_Ok;
}

// No restart interval: one MCU sequence over the chain, resumed where the
// previous window stopped.
int decodeSequential(const Window &w, JPGINFO *info) {
  // Walks back to the segment in use when the previous window ended. Since the position only moves
  // forward, lines already passed cannot be decoded again from this record.
  JPGECS *e = info->pFirstECS;
  for (int i = 0; e && i < info->nECSIndex; ++i) e = e->pNext;
  const int mh = info->nMCUHeight;
  while (e && info->nNextMCU < w.total && (info->nNextMCU / w.mcusPerRow) * mh < w.end) {
    // A used-up segment hands over to the next without advancing the MCU number. The last segment
    // is kept, so e does not become null here.
    if (e->nBytePos >= e->nSize && e->pNext && info->nECSIndex + 1 < info->nECSCount) {
      e = e->pNext;
      ++info->nECSIndex;
      continue;
    }
    int r = decodeOne(w, e, info->nNextMCU);
    if (r != JPGMsg_Ok) return r;
    ++e->nMCUCount;
    ++info->nNextMCU;
  }
  return JPGMsg_Ok;
}

}  // namespace

// The lock covers the lookup only; the returned pointer stays valid until the id is released or
// given another record. Null also comes back for an id that is taken but has no record yet.
JPGINFO *jpgImageRecord(int id) {
  if (id < 1 || id > JPG_MAX_IMAGE_ID) return nullptr;
  std::lock_guard<std::mutex> g(idLock);
  return jpegId[id];
}

// Takes ownership of info in every case: if the id is out of range or not taken, the record is
// freed, and the caller must not touch it again.
void jpgAttachImageRecord(int id, JPGINFO *info) {
  std::lock_guard<std::mutex> g(idLock);
  if (id < 1 || id > JPG_MAX_IMAGE_ID || !pnJpegId[id]) {
    freeRecord(info);
    return;
  }
  // Attaching the same record again must not free it.
  if (jpegId[id] != info) freeRecord(jpegId[id]);
  jpegId[id] = info;
}

// Releases one id, or the whole table for -1, and sets the caller's id to 0. An id out of range
// releases nothing, and a null pointer is accepted.
int PMJPGResetJpeg(int *pnJPGImageId) {
  if (!pnJPGImageId) {
    MDBG(0x80000004, "", "", "[%s:%d] %s Message: null image Id pointer.\n", kJpegLibLogName, __LINE__, __func__);
    return JPGMsg_Ok;
  }
  MDBG(0x80000004, "", "", "[%s:%d] %s In: pnJPGImageId[0]=%d\n", kJpegLibLogName, __LINE__, __func__, *pnJPGImageId);
  {
    std::lock_guard<std::mutex> g(idLock);
    if (*pnJPGImageId == -1) {
      for (int i = 0; i <= JPG_MAX_IMAGE_ID; ++i) releaseEntryLocked(i);
    } else if (*pnJPGImageId >= 0 && *pnJPGImageId <= JPG_MAX_IMAGE_ID) {
      releaseEntryLocked(*pnJPGImageId);
    }
    nLibraryHasReset = 1;
  }
  *pnJPGImageId = 0;
  return JPGMsg_Ok;
}

// Drops the image held by the incoming id before searching, so the id must be 0 or a valid one; -1
// would clear the images of all threads.
int jpgAssignImageId(int *pnJPGImageId) {
  if (!pnJPGImageId) return JPGMsg_BadParam;
  PMJPGResetJpeg(pnJPGImageId);
  // The lock is dropped between passes so that another thread can release an id meanwhile. After
  // 1000 full passes the call gives up.
  for (int pass = 0; pass < 1000; ++pass) {
    std::lock_guard<std::mutex> g(idLock);
    for (int id = 1; id <= JPG_MAX_IMAGE_ID; ++id) {
      if (pnJpegId[id]) continue;
      // Marked under the same lock as the test, so two threads cannot get the same id.
      pnJpegId[id] = 1;
      freeRecord(jpegId[id]);
      jpegId[id] = nullptr;
      *pnJPGImageId = id;
      return JPGMsg_Ok;
    }
  }
  FAIL("[%s:%d] %s Error!!Busy...MSGOut: %d\n", JPGMsg_NoFreeId);
  return JPGMsg_NoFreeId;
}

// Parses the stream into a private record and takes an id only when that succeeded, so a bad
// header costs no slot. In info-only mode the id may be null and is left alone; otherwise a
// failure releases the image it held.
int PMJPGWriteJFIF(int *pnJPGImageId, const uint8_t *pJFIF, unsigned long ulJFIFSize, int nDoReadInfoOnly,
                   JpgHeaderFacts *pFacts) {
  TRACE("[%s:%d] %s In: ulJFIFSize=%ld\n", (long)ulJFIFSize);
  // The size limit keeps the later cast to 32 bits exact.
  if ((!pnJPGImageId && !nDoReadInfoOnly) || !pJFIF || !ulJFIFSize || ulJFIFSize > 0xFFFFFF00ul) {
    FAIL("[%s:%d] %s Error!!MSGOut: %d\n", JPGMsg_BadParam);
    if (pnJPGImageId && !nDoReadInfoOnly) PMJPGResetJpeg(pnJPGImageId);
    return JPGMsg_BadParam;
  }
  JPGINFO *info = newRecord();
  if (!info) {
    FAIL("[%s:%d] %s Error!!ID=%d, MSGOut: %d, Allocate size: %d\n", pnJPGImageId ? *pnJPGImageId : 0,
         JPGMsg_NoMemory, (int)sizeof(JPGINFO));
    if (!nDoReadInfoOnly) PMJPGResetJpeg(pnJPGImageId);
    return JPGMsg_NoMemory;
  }
  int r = jpgReadJFIFInfo(info, pJFIF, (uint32_t)ulJFIFSize, nDoReadInfoOnly);
  // Filled before the result is checked, so the facts are written even when parsing fails.
  if (pFacts) fillInfo(info, pFacts);
  if (nDoReadInfoOnly) {
    freeRecord(info);
    TRACE("[%s:%d] %s MSGOut: %d\n", r);
    return r;
  }
  if (r < 1) {
    freeRecord(info);
    PMJPGResetJpeg(pnJPGImageId);
    FAIL("[%s:%d] %s Error!!ID=%d, MSGOut: %d\n", 0, r);
    return r;
  }
  r = jpgAssignImageId(pnJPGImageId);
  if (r != JPGMsg_Ok) {
    freeRecord(info);
    return r;
  }
  info->pCurrentECS = info->pFirstECS;
  info->nNextMCU = 0;
  // Attached last, once the start position is set, so that a lookup by id cannot find a
  // half-prepared record.
  jpgAttachImageRecord(*pnJPGImageId, info);
  TRACE("[%s:%d] %s Out: pnJPGImageId[0]=%d\n", *pnJPGImageId);
  return JPGMsg_Ok;
}

// An id outside 1 to 64 is a wrong state, while one in range without a record is a bad parameter.
// Neither case changes the caller's id.
int PMJPGGetJFIFInfo(int *pnJPGImageId, JpgHeaderFacts *pFacts) {
  if (!pnJPGImageId) return JPGMsg_BadParam;
  if (*pnJPGImageId < 1 || *pnJPGImageId > JPG_MAX_IMAGE_ID) return JPGMsg_WrongState;
  if (!pFacts) return JPGMsg_BadParam;
  JPGINFO *info = jpgImageRecord(*pnJPGImageId);
  if (!info) return JPGMsg_BadParam;
  fillInfo(info, pFacts);
  return JPGMsg_Ok;
}

namespace {

// Checks the window against the page, decodes the MCUs that touch it, and converts the colours
// unless that happened during decoding. The position kept in the record lets the next window
// continue.
int decodeWindow(JPGINFO *info, uint8_t *pBuffer, long bits, long seq, long posY, long lines, long stride) {
  if (bits != 8 && bits != 24 && bits != 32) return JPGMsg_BadParam;
  if (seq < 0 || seq > 5) return JPGMsg_BadParam;
  if (!info || !info->pFirstECS || info->nECSCount == 0 || !info->pZeroPositionTb) return JPGMsg_WrongState;
  info->nChannels = (int32_t)(bits / 8);
  // Order 0 counts as 1 for colour output; grey keeps it.
  info->nChannelSeq = (seq == 0 && info->nChannels > 1) ? 1 : (int32_t)seq;
  if (!((info->nComponents == 1 && info->nChannels == 1) ||
        (info->nComponents == 3 && (info->nChannels == 3 || info->nChannels == 4))))
    return JPGMsg_NotSupported;
  const long W = info->nWidth, H = info->nHeight;
  if (!pBuffer || stride < W * info->nChannels) return JPGMsg_BadParam;
  // Starting on a multiple of 16 keeps a window from beginning inside an MCU row of 8 or 16 lines.
  if (posY < 0 || posY >= H || posY % 16) return JPGMsg_BadParam;
  if (lines < 0 || lines > H) return JPGMsg_BadParam;
  // Cuts the last window to the page: 100 lines with posY 96 and 16 lines give end 100. Only such
  // a window may have a line count off the 16-line grid.
  const long end = posY + lines < H ? posY + lines : H;
  if (lines % 16 && end < H) return JPGMsg_BadParam;
  // Three-byte RGB is converted MCU by MCU, while the samples are in cache.
  int32_t rgbPos[4];
  // The positions must lie below 3 because the pixel has three bytes. Four-byte output, grey and
  // streams with nAdobeRGB 1 take the separate conversion at the end.
  const bool fused = info->nComponents == 3 && info->nChannels == 3 && info->nAdobeRGB != 1 &&
                     info->nPrecision == 8 && jpgGetRGBChannelSequence(3, info->nChannelSeq, rgbPos) == JPGMsg_Ok &&
                     rgbPos[0] < 3 && rgbPos[1] < 3 && rgbPos[2] < 3;
  Window w{.info = info,
           .buf = pBuffer,
           .stride = stride,
           .posY = posY,
           .end = end,
           .mcusPerRow = (int)ceilDiv(W, info->nMCUWidth),
           .total = 0,
           .rgbPos = fused ? rgbPos : nullptr};
  if (w.mcusPerRow < 1) return JPGMsg_BadParam;
  w.total = (int64_t)ceilDiv(H, info->nMCUHeight) * w.mcusPerRow;

  int status = JPGMsg_Ok;
  // JPEG resets the DC predictors and starts on a byte boundary at each restart, so intervals can
  // be decoded independently and in parallel.
  if (info->nDRI > 0) {
    const int n = info->nECSCount;
    // One block serves both arrays, with the pointers first so that the ints behind them are
    // aligned. For 1000 segments with 8-byte pointers it takes 12,000 bytes.
    const uint64_t bytes = (uint64_t)(sizeof(JPGECS *) + sizeof(int)) * (uint64_t)n;
    if (bytes > 0xFFFFFF00u) return JPGMsg_NoMemory;
    auto **segs = static_cast<JPGECS **>(jpgAllocateRetry(nullptr, (uint32_t)bytes));
    if (!segs) return JPGMsg_NoMemory;
    int *results = reinterpret_cast<int *>(segs + n);
    int count = 0;
    for (JPGECS *e = info->pFirstECS; e && count < n; e = e->pNext) segs[count++] = e;
    const int64_t dri = info->nDRI;
    // For posY 32, end 48, MCU height 16 and 7 MCUs per row, the window covers MCUs 14 to 20. With
    // 4 MCUs per interval, intervals 3 to 5 (MCUs 12 to 23) are picked.
    const int64_t firstRow = (int64_t)(posY / info->nMCUHeight) * w.mcusPerRow;
    // Only the intervals that reach into the window are handed to threads, and
    // no more threads than intervals are woken for a narrow window.
    const int64_t endMCU = ceilDiv(end, info->nMCUHeight) * w.mcusPerRow;
    int from = count, to = 0;
    for (int k = 0; k < count; ++k) {
      const int64_t first = k * dri;
      if (first >= w.total || first >= endMCU) break;
      if (first + dri <= firstRow) continue;
      if (from == count) from = k;
      to = k + 1;
    }
    // Intervals outside the window are not decoded, and their result must not read as a failure.
    for (int k = 0; k < count; ++k) results[k] = JPGMsg_Ok;
    const int active = to > from ? to - from : 0;
    const int threads = active < omp_get_max_threads() ? active : omp_get_max_threads();
    // Every interval is decoded even after a failure, and the first failure
    // in stream order is reported, so nothing depends on the thread count.
#pragma omp parallel for schedule(static) num_threads(threads > 1 ? threads : 1) if (threads > 1)
    for (int k = from; k < to; ++k) {
      const int64_t first = k * dri;
      // The last interval can be short: with 49 MCUs in all and 4 per interval, interval 12 ends
      // at 49 instead of 52.
      int64_t limit = first + dri;
      if (limit > w.total) limit = w.total;
      results[k] = decodeInterval(w, segs[k], first, limit);
    }
    for (int k = 0; k < count && status == JPGMsg_Ok; ++k) status = results[k];
    // results lies in the same block, so it is freed only after the scan above.
    FreeMemoryInternal(segs);
  } else {
    status = decodeSequential(w, info);
  }
  if (status <= 0 || fused) return status;
  const int rows = (int)(end - posY);
  // Source and destination are the same buffer with the same stride. The stride was checked
  // against the output channels, so a line has room when 3 components become 4 channels.
  const JpgConversion conversion{.nAdobeRGB = info->nAdobeRGB,
                                 .nBits = info->nPrecision,
                                 .nSrcChannels = info->nComponents,
                                 .nDstChannels = info->nChannels,
                                 .nChannelSeq = info->nChannelSeq,
                                 .nSrcWidth = (int)W,
                                 .nSrcHeight = rows,
                                 .nSrcStride = (int)stride,
                                 .nDstWidth = (int)W,
                                 .nDstHeight = rows,
                                 .nDstStride = (int)stride,
                                 .nShift = kYccShift};
  return jpgConvertYCbCrToRGB(pBuffer, pBuffer, conversion);
}

}  // namespace

// Decodes one window and releases the id after the last line or on any failure, refused arguments
// included. The caller sees this as an id of 0.
int PMJPGJpegDecoderStrip(int *pnJPGImageId, uint8_t *pBuffer, long lImgBitsPerPixel, long lImgChannelSeq,
                          long lPosY, long lLinesNum, long lBytesPerLine) {
  TRACE("[%s:%d] %s In: lPosY=%d\n", (int)lPosY);
  if (!pnJPGImageId) return JPGMsg_BadParam;
  // The stride is cast to int further down; -1 makes decodeWindow refuse a larger one.
  if (lBytesPerLine > INT_MAX) lBytesPerLine = -1;
  JPGINFO *info = jpgImageRecord(*pnJPGImageId);
  int r = decodeWindow(info, pBuffer, lImgBitsPerPixel, lImgChannelSeq, lPosY, lLinesNum, lBytesPerLine);
  if (r < 1) {
    FAIL("[%s:%d] %s Error!!ID=%d, MSGOut: %d\n", *pnJPGImageId, r);
    PMJPGResetJpeg(pnJPGImageId);
    return r;
  }
  // nHeight is read before the reset frees the record. info is not null here, since decodeWindow
  // fails without one.
  if (lPosY + lLinesNum >= info->nHeight) PMJPGResetJpeg(pnJPGImageId);
  TRACE("[%s:%d] %s MSGOut: %d\n", r);
  return r;
}

// Decodes the page as one window, so success also releases the id. The height comes from the
// record, and pBuffer must hold that many lines.
int PMJPGJpegDecoder(int *pnJPGImageId, uint8_t *pBuffer, long lImgBitsPerPixel, long lImgChannelSeq,
                     long lBytesPerLine) {
  if (!pnJPGImageId) return JPGMsg_BadParam;
  JPGINFO *info = jpgImageRecord(*pnJPGImageId);
  if (!info) return JPGMsg_WrongState;
  return PMJPGJpegDecoderStrip(pnJPGImageId, pBuffer, lImgBitsPerPixel, lImgChannelSeq, 0, info->nHeight,
                               lBytesPerLine);
}

#undef TRACE
#undef FAIL
