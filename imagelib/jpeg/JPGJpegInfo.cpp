// Header facts of a JPEG in memory without decoding it, and the EXIF Software
// and Artist texts read from or inserted into it.
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "jpeg/JPGJpeg.h"
#include "jpeg/JPGJpegLib.h"

namespace {

// Copies one text field: up to its terminating zero, at most 256 bytes.
void copyText(char *dst, const char *src) {
  // Clearing the field first leaves zeros behind a short text: "abc" gives 3 bytes and 253 zeros.
  // A text of 256 bytes or more fills the field and has no terminator.
  std::memset(dst, 0, JPG_EXIF_TEXT);
  std::memcpy(dst, src, strnlen(src, JPG_EXIF_TEXT));
}

}  // namespace

extern "C" {

// Uses the info-only mode of PMJPGWriteJFIF with a null id, so no slot of the id table is taken
// and the temporary record is gone on return. It therefore works even when all ids are busy.
long jpgGetJFIFImageInfo(const uint8_t *pJFIF, unsigned long ulJFIFSize, JpgHeaderFacts *pFacts, long *pStatus) {
  long status = 0, msg = 0;
  PMLOG(0x80000002, "In: pJFIF=%p, ulJFIFSize=%lu\n", static_cast<const void *>(pJFIF), ulJFIFSize);
  // Zeroed up front so that a refused argument hands out zeros instead of leaving old values in
  // *pFacts.
  JpgHeaderFacts facts = {};
  if (!pJFIF) {
    PMLOG(0x80000001, "Error!!ID=0, Bad value: pJFIF=%p\n", static_cast<const void *>(pJFIF));
    status = SS_BADVALUE, msg = ERR_BADVALUE;
  } else if (ulJFIFSize == 0) {
    PMLOG(0x80000001, "Error!!ID=0, Bad value: ulJFIFSize=%d\n", 0);
    status = SS_ILLEGALDATA, msg = ERR_BADVALUE;
  } else {
    msg = jpgGetPMMessage(PMJPGWriteJFIF(nullptr, pJFIF, ulJFIFSize, 1, &facts), &status);
  }
  PMLOG(0x80000004, "Out: bits=%d, width=%d, height=%d, xres=%d, yres=%d, MCUs=%d, strips=%d\n",
        static_cast<int>(facts.bitsPerPixel), static_cast<int>(facts.width), static_cast<int>(facts.height),
        static_cast<int>(facts.xResolution), static_cast<int>(facts.yResolution), static_cast<int>(facts.mcuCount),
        static_cast<int>(facts.stripCount));
  if (pFacts) *pFacts = facts;
  if (pStatus) *pStatus = status;
  return msg;
}

// pInfo must have room for 512 bytes, two fields of 256. It is written only on success.
long jpgReadEXIFImageInfo(const uint8_t *pJFIF, unsigned long ulJFIFSize, void *pInfo, long *pStatus) {
  long status = 0, msg = 0;
  if (!pInfo || !pJFIF) {
    PMLOG(0x80000001, "Error!!Bad pointer.\n");
    status = SS_BADVALUE, msg = ERR_BADVALUE;
  } else if (ulJFIFSize == 0) {
    PMLOG(0x80000001, "Error!!Bad value.\n");
    status = SS_ILLEGALDATA, msg = ERR_BADVALUE;
  } else {
    // The codec fills this local record first, so a failed read leaves the caller's texts as they
    // were.
    char work[JPG_EXIF_RECORD];
    std::memset(work, 0, sizeof work);
    msg = jpgGetPMMessage(PMJPGReadEXIFImageInfo(work, pJFIF, ulJFIFSize), &status);
    if (msg >= 0) {
      char *out = static_cast<char *>(pInfo);
      // The work record's fields need not end in a zero byte.
      std::memcpy(out, work, JPG_EXIF_TEXT);
      // The second text sits at the fixed offset 256, however short the first one is.
      std::memcpy(out + JPG_EXIF_TEXT, work + JPG_EXIF_TEXT, JPG_EXIF_TEXT);
    }
  }
  if (pStatus) *pStatus = status;
  return msg;
}

// Writes a copy of the stream with the two texts into *pJFIFDst. A block allocated here passes to
// the caller on success and is freed on failure; a block the caller brought is never freed. Once
// the pointers are accepted, each failure sets *pulJFIFSizeDst to 0.
long jpgWriteEXIFImageInfo(const uint8_t *pJFIFSrc, unsigned long ulJFIFSizeSrc, uint8_t **pJFIFDst,
                           unsigned long *pulJFIFSizeDst, const void *pInfo, long *pStatus) {
  long status = 0, msg = 0;
  if (!pJFIFDst || !pJFIFSrc || !pInfo || !pulJFIFSizeDst) {
    PMLOG(0x80000001, "Error!!Bad value: pJFIFSrc=%p, pJFIFDst=%p, pulJFIFSizeDst=%p\n",
          static_cast<const void *>(pJFIFSrc), static_cast<void *>(pJFIFDst), static_cast<void *>(pulJFIFSizeDst));
    if (pStatus) *pStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  if (ulJFIFSizeSrc == 0) {
    PMLOG(0x80000001, "Error!!Bad value.\n");
    *pulJFIFSizeDst = 0;
    if (pStatus) *pStatus = SS_ILLEGALDATA;
    return ERR_BADVALUE;
  }
  uint8_t *allocated = nullptr;
  // The inserted segment makes the result longer than the source, hence the reserve: 1,000,000
  // bytes get a block of 5,194,304. A caller's own block needs room for the segment as well,
  // because its capacity is not passed on.
  if (!*pJFIFDst) {
    const uint64_t size = static_cast<uint64_t>(ulJFIFSizeSrc) + JPG_EXIF_RESERVE;
    allocated = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, 0));
    if (!allocated) {
      PMLOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %d\n", ERR_LOWMEMORY, static_cast<int>(size));
      *pulJFIFSizeDst = 0;
      if (pStatus) *pStatus = SS_LOWMEMORY;
      return ERR_LOWMEMORY;
    }
    *pJFIFDst = allocated;
  }
  // The texts go through a zeroed record, so bytes behind a terminator in pInfo do not reach the
  // codec.
  char work[JPG_EXIF_RECORD];
  std::memset(work, 0, sizeof work);
  copyText(work, static_cast<const char *>(pInfo));
  copyText(work + JPG_EXIF_TEXT, static_cast<const char *>(pInfo) + JPG_EXIF_TEXT);
  unsigned long length = 0;
  // The length goes to a local first, and the caller's size is set from it only on success.
  msg = jpgGetPMMessage(PMJPGWriteEXIFImageInfo(work, pJFIFSrc, ulJFIFSizeSrc, *pJFIFDst, &length), &status);
  if (msg >= 0) {
    *pulJFIFSizeDst = length;
    PMLOG(0x80000004, "Out: *pulJFIFSizeDst=%ld\n", static_cast<long>(length));
  } else {
    *pulJFIFSizeDst = 0;
    // Without clearing *pJFIFDst the caller would keep a pointer to freed memory.
    if (allocated) {
      FreeMemory(allocated);
      *pJFIFDst = nullptr;
    }
  }
  if (pStatus) *pStatus = status;
  return msg;
}

}  // extern "C"
