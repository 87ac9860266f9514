// The exports' whole-image and windowed decode, and whole-image encode, through
// the own codec's image-id interface.
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "jpeg/JPGJpeg.h"
#include "jpeg/JPGJpegLib.h"

namespace {

void releaseOwn(int *id) {
  if (*id) PMJPGResetJpeg(id);
  *id = 0;
}

}  // namespace

extern "C" {

long jpgDecoder(uint8_t *pbyImageId, const uint8_t *pJFIF, unsigned long ulJFIFSize, const JpgDecodeWindow *pWindow,
                uint8_t **pImage, const JpgDecodedFacts *pFacts, long *pStatus) {
  const JpgDecodeWindow &win = *pWindow;
  const JpgDecodedFacts &facts = *pFacts;
  long status = 0, msg = 0;
  if (!pbyImageId) {
    PMLOG(0x80000001, "Error!!Bad value: pbyImageId=%p\n", static_cast<void *>(pbyImageId));
    if (pStatus) *pStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  const int inId = *pbyImageId;
  PMLOG(0x80000002, "In: ID=%d, ulJFIFSize=%lu, lPosY=%ld, lStripLines=%ld, lRGBChannelSeq=%ld\n", inId, ulJFIFSize,
        win.lPosY, win.lStripLines, win.lRGBChannelSeq);
  if (!pImage || !pJFIF || !facts.plWidth || !facts.plBitsPerPixel || !facts.plBytesPerLine || !facts.plHeight) {
    PMLOG(0x80000001, "Error!!ID=%d, Bad value: pJFIF=%p, pImage=%p\n", inId, static_cast<const void *>(pJFIF),
          static_cast<void *>(pImage));
    PMLOG(0x80000001, "Error!!ID=%d, Bad value: plBitsPerPixel=%p, plWidth=%p\n", inId,
          static_cast<void *>(facts.plBitsPerPixel), static_cast<void *>(facts.plWidth));
    PMLOG(0x80000001, "Error!!ID=%d, Bad value: plHeight=%p, plBytesPerLine=%p\n", inId,
          static_cast<void *>(facts.plHeight), static_cast<void *>(facts.plBytesPerLine));
    if (pStatus) *pStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  if (win.lPosY < 0 || ulJFIFSize == 0 || win.lStripLines < 0) {
    PMLOG(0x80000001, "Error!!ID=%d, Bad value: ulJFIFSize=%d, lPosY=%d\n", inId, static_cast<int>(ulJFIFSize),
          static_cast<int>(win.lPosY));
    PMLOG(0x80000001, "Error!!ID=%d, Bad value: lStripLines=%d\n", inId, static_cast<int>(win.lStripLines));
    if (pStatus) *pStatus = SS_ILLEGALDATA;
    return ERR_BADVALUE;
  }

  int id = inId;
  long bits = 0, width = 0, height = 0, xRes = 0, yRes = 0;
  int r;
  if (win.lPosY == 0)
    r = PMJPGWriteJFIF(&id, pJFIF, ulJFIFSize, 0, &bits, &width, &height, &xRes, &yRes, nullptr, nullptr, nullptr,
                       nullptr, nullptr);
  else
    r = PMJPGGetJFIFInfo(&id, &bits, &width, &height, &xRes, &yRes, nullptr, nullptr, nullptr, nullptr, nullptr);
  msg = jpgGetPMMessage(r, &status);

  long outBits = 8, seq = 0, bytesPerLine = 0;
  uint8_t *allocated = nullptr;
  if (msg >= 0) {
    if (bits == 24 || bits == 32) {
      if (win.lRGBChannelSeq == CS_RGBA || win.lRGBChannelSeq == CS_BGRA || win.lRGBChannelSeq == CS_ARGB)
        outBits = 32, seq = win.lRGBChannelSeq;
      else if (win.lRGBChannelSeq == CS_BGR) outBits = 24, seq = CS_BGR;
      else
        outBits = 24, seq = CS_RGB;
    }
    bytesPerLine = (outBits * width + 7) / 8;
    if ((bits != 8 && bits != 24 && bits != 32) || width < 1 || width > 65535 || height < 1 || height > 65535) {
      PMLOG(0x80000001, "Error!!ID=%d, Wrong Jpeg calling sequence.\n", id);
      status = SS_FAIL, msg = ERR_NOTAVAILABLE;
    }
  }
  if (msg >= 0 && win.lPosY < height) {
    const bool whole = win.lStripLines == 0 || win.lStripLines >= height;
    const bool reachesEnd = win.lPosY + win.lStripLines >= height;
    if ((whole && win.lPosY != 0) || (!whole && !reachesEnd && win.lStripLines % 16 != 0)) {
      PMLOG(0x80000001, "Error!!ID=%d, Wrong Jpeg decoding lines: lPosY=%d, lStripLines=%d\n", id,
            static_cast<int>(win.lPosY), static_cast<int>(win.lStripLines));
      status = SS_ILLEGALDATA, msg = ERR_BADVALUE;
    }
    const long lines = whole ? height : (reachesEnd ? height - win.lPosY : win.lStripLines);
    if (msg >= 0 && !*pImage) {
      const uint64_t size = static_cast<uint64_t>(lines) * static_cast<uint64_t>(bytesPerLine);
      // The own codec leaves the fourth byte of a pixel alone: it reads 0.
      if (size <= JPG_MAX_DECODE_BYTES)
        allocated = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, outBits == 32 ? PM_ALLOC_ZERO : 0));
      if (!allocated) {
        PMLOG(0x80000001, "Error!!ID=%d, MSGOut: %d, Allocate size: %d\n", id, ERR_LOWMEMORY,
              static_cast<int>(size));
        status = SS_LOWMEMORY, msg = ERR_LOWMEMORY;
      } else {
        *pImage = allocated;
      }
    }
    if (msg >= 0) {
      long decodeStatus = 0;
      msg = jpgGetPMMessage(PMJPGJpegDecoderStrip(&id, *pImage, outBits, seq, win.lPosY, lines, bytesPerLine),
                            &decodeStatus);
      if (decodeStatus) status = decodeStatus;
      if (msg < 0 && allocated) {
        FreeMemory(allocated);
        *pImage = nullptr;
      }
    }
    if (msg >= 0 && win.lPosY + win.lStripLines >= height) releaseOwn(&id);
  }
  if (msg >= 0) {
    *facts.plBitsPerPixel = outBits;
    *facts.plWidth = width;
    *facts.plHeight = height;
    *facts.plBytesPerLine = bytesPerLine;
    if (facts.plXResolution) *facts.plXResolution = xRes;
    if (facts.plYResolution) *facts.plYResolution = yRes;
  } else {
    releaseOwn(&id);
  }
  *pbyImageId = static_cast<uint8_t>(id);
  PMLOG(0x80000004, "Out: ID=%d, Msg=%d, Status=%d\n", id, static_cast<int>(msg), static_cast<int>(status));
  if (pStatus) *pStatus = status;
  return msg;
}

long jpgEncoder(const uint8_t *pImage, uint8_t **pJFIF, long lCompactMode, long lQuality, long lBitsPerPixel,
                long lChannelSeq, long lWidth, long lHeight, long lBytesPerLine, long lXResolution,
                long lYResolution, unsigned long *pulJFIFSize, long *pStatus) {
  const int sampling = jpgSamplingOfByte(lQuality);
  const int quality = jpgQualityOfByte(lQuality);
  long status = 0, msg = 0;
  if (lChannelSeq < 0 || lChannelSeq > 5) {
    PMLOG(0x80000001, "Error!!Bad value: lChannelSeq=%d\n", static_cast<int>(lChannelSeq));
    if (pStatus) *pStatus = SS_BADMODE;
    return ERR_NOTSUPPORT;
  }
  if (!pulJFIFSize) {
    PMLOG(0x80000001, "Error!!Bad value\n");
    return ERR_BADVALUE;
  }
  if (!pJFIF || !pImage) {
    PMLOG(0x80000001, "Error!!Bad value: pImage=%p, pJFIF=%p\n", static_cast<const void *>(pImage),
          static_cast<void *>(pJFIF));
    status = SS_BADVALUE, msg = ERR_BADVALUE;
  } else if (lWidth < 1 || lHeight < 1 || lBytesPerLine < lBitsPerPixel * lWidth / 8) {
    PMLOG(0x80000001, "Error!!Bad value: lWidth=%d, lHeight=%d, lBytesPerLine=%d\n", static_cast<int>(lWidth),
          static_cast<int>(lHeight), static_cast<int>(lBytesPerLine));
    status = SS_ILLEGALDATA, msg = ERR_BADVALUE;
  } else if (sampling == 255) {
    PMLOG(0x80000001, "Error!!Bad value: lPMJpgSampling=%d, lPMQuality=%d\n", sampling, quality);
    status = SS_ILLEGALDATA, msg = ERR_BADVALUE;
  } else if (lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) {
    PMLOG(0x80000001, "Error!!Bad value: lBitsPerPixel=%d\n", static_cast<int>(lBitsPerPixel));
    status = SS_BADMODE, msg = ERR_NOTSUPPORT;
  }
  if (msg < 0) {
    if (pStatus) *pStatus = status;
    return msg;
  }
  int id = 0;
  unsigned long length = 0;
  msg = jpgGetPMMessage(PMJPGJpegEncoder(&id, lCompactMode ? 1 : 0, sampling, quality, lBitsPerPixel, lChannelSeq,
                                         lWidth, lHeight, lXResolution, lYResolution),
                        &status);
  if (msg >= 0) msg = jpgGetPMMessage(PMJPGWriteImage(&id, pImage, lBytesPerLine, &length), &status);
  if (msg >= 0 && length == 0) status = SS_ILLEGALDATA, msg = ERR_UNKNOWN;
  uint8_t *allocated = nullptr;
  if (msg >= 0 && !*pJFIF) {
    const uint64_t size = static_cast<uint64_t>(length) + JPG_EXIF_RESERVE;
    allocated = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, 0));
    if (!allocated) {
      PMLOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %d\n", ERR_LOWMEMORY, static_cast<int>(size));
      status = SS_LOWMEMORY, msg = ERR_LOWMEMORY;
    } else {
      *pJFIF = allocated;
    }
  }
  if (msg >= 0) {
    msg = jpgGetPMMessage(PMJPGReadJFIF(&id, *pJFIF, length), &status);
    if (msg < 0 && allocated) {
      FreeMemory(allocated);
      *pJFIF = nullptr;
    }
  }
  *pulJFIFSize = msg >= 0 ? length : 0;
  releaseOwn(&id);
  if (pStatus) *pStatus = status;
  return msg;
}

}  // extern "C"
