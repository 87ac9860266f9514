// The exports' whole-image and windowed decode, and whole-image encode, through
// the own codec's image-id interface.
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "jpeg/JPGJpeg.h"
#include "jpeg/JPGJpegLib.h"

namespace {

// An id of 0 means none is held, so the reset is skipped. Passing -1 here would clear the whole id
// table, because PMJPGResetJpeg treats it as "all".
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
  // The four size facts are required; the two resolutions may be null. These argument exits leave
  // *pbyImageId and an open image as they were.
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
  JpgHeaderFacts header = {};
  const int r = win.lPosY == 0 ? PMJPGWriteJFIF(&id, pJFIF, ulJFIFSize, 0, &header) : PMJPGGetJFIFInfo(&id, &header);
  msg = jpgGetPMMessage(r, &status);

  long outBits = 8, seq = 0, bytesPerLine = 0;
  uint8_t *allocated = nullptr;
  if (msg >= 0) {
    // Grey stays at 8 bits whatever order is asked. Colour gets 32 bits for the three four-byte
    // orders and 24 otherwise, with an order not named here falling back to CS_RGB.
    if (header.bitsPerPixel == 24 || header.bitsPerPixel == 32) {
      if (win.lRGBChannelSeq == CS_RGBA || win.lRGBChannelSeq == CS_BGRA || win.lRGBChannelSeq == CS_ARGB)
        outBits = 32, seq = win.lRGBChannelSeq;
      else if (win.lRGBChannelSeq == CS_BGR) outBits = 24, seq = CS_BGR;
      else
        outBits = 24, seq = CS_RGB;
    }
    // Lines are packed without padding: 101 pixels at 24 bits take 303 bytes.
    bytesPerLine = (outBits * header.width + 7) / 8;
    if ((header.bitsPerPixel != 8 && header.bitsPerPixel != 24 && header.bitsPerPixel != 32) || header.width < 1 ||
        header.width > 65535 || header.height < 1 || header.height > 65535) {
      PMLOG(0x80000001, "Error!!ID=%d, Wrong Jpeg calling sequence.\n", id);
      status = SS_FAIL, msg = ERR_NOTAVAILABLE;
    }
  }
  // A window starting at or past the last line decodes nothing, yet succeeds, answers the facts
  // and keeps the id.
  if (msg >= 0 && win.lPosY < header.height) {
    const bool whole = win.lStripLines == 0 || win.lStripLines >= header.height;
    const bool reachesEnd = win.lPosY + win.lStripLines >= header.height;
    if ((whole && win.lPosY != 0) || (!whole && !reachesEnd && win.lStripLines % 16 != 0)) {
      PMLOG(0x80000001, "Error!!ID=%d, Wrong Jpeg decoding lines: lPosY=%d, lStripLines=%d\n", id,
            static_cast<int>(win.lPosY), static_cast<int>(win.lStripLines));
      status = SS_ILLEGALDATA, msg = ERR_BADVALUE;
    }
    const long lines = whole ? header.height : (reachesEnd ? header.height - win.lPosY : win.lStripLines);
    if (msg >= 0 && !*pImage) {
      // The product is taken in 64 bits because the header alone can ask for about 17 GB (65535
      // lines of 65535 four-byte pixels). A block supplied by the caller must hold lines *
      // bytesPerLine.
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
      // Kept apart so that a zero status from the decode does not wipe one set while opening.
      long decodeStatus = 0;
      msg = jpgGetPMMessage(PMJPGJpegDecoderStrip(&id, *pImage, outBits, seq, win.lPosY, lines, bytesPerLine),
                            &decodeStatus);
      if (decodeStatus) status = decodeStatus;
      // Only a block allocated by this call is freed; a caller's block stays, possibly partly
      // written.
      if (msg < 0 && allocated) {
        FreeMemory(allocated);
        *pImage = nullptr;
      }
    }
    // The strip decoder has already set id to 0 after the last line, which makes this a no-op.
    // With lStripLines 0 the test is false and that earlier release is the one that counts.
    if (msg >= 0 && win.lPosY + win.lStripLines >= header.height) releaseOwn(&id);
  }
  if (msg >= 0) {
    *facts.plBitsPerPixel = outBits;
    *facts.plWidth = header.width;
    *facts.plHeight = header.height;
    *facts.plBytesPerLine = bytesPerLine;
    if (facts.plXResolution) *facts.plXResolution = header.xResolution;
    if (facts.plYResolution) *facts.plYResolution = header.yResolution;
  } else {
    releaseOwn(&id);
  }
  *pbyImageId = static_cast<uint8_t>(id);
  PMLOG(0x80000004, "Out: ID=%d, Msg=%d, Status=%d\n", id, static_cast<int>(msg), static_cast<int>(status));
  if (pStatus) *pStatus = status;
  return msg;
}

// One call does the whole encode: set up an id, encode to learn the length, provide a block, fetch
// the stream, release the id. No image stays open between calls.
long jpgEncoder(const uint8_t *pImage, const JpgEncodeRequest *pRequest, uint8_t **pJFIF, unsigned long *pulJFIFSize,
                long *pStatus) {
  if (!pRequest) {
    PMLOG(0x80000001, "Error!!Bad value: pRequest=%p\n", static_cast<const void *>(pRequest));
    if (pStatus) *pStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  const JpgEncodeRequest &req = *pRequest;
  // For lQuality 0x1A, step 10 gives quality 20 + 52 = 72 and sampling bits 1 give code 0.
  const int sampling = jpgSamplingOfByte(req.lQuality);
  const int quality = jpgQualityOfByte(req.lQuality);
  long status = 0, msg = 0;
  if (req.lChannelSeq < 0 || req.lChannelSeq > 5) {
    PMLOG(0x80000001, "Error!!Bad value: lChannelSeq=%d\n", static_cast<int>(req.lChannelSeq));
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
  } else if (req.lWidth < 1 || req.lHeight < 1 || req.lBytesPerLine < req.lBitsPerPixel * req.lWidth / 8) {
    PMLOG(0x80000001, "Error!!Bad value: lWidth=%d, lHeight=%d, lBytesPerLine=%d\n", static_cast<int>(req.lWidth),
          static_cast<int>(req.lHeight), static_cast<int>(req.lBytesPerLine));
    status = SS_ILLEGALDATA, msg = ERR_BADVALUE;
  } else if (sampling == 255) {
    PMLOG(0x80000001, "Error!!Bad value: lPMJpgSampling=%d, lPMQuality=%d\n", sampling, quality);
    status = SS_ILLEGALDATA, msg = ERR_BADVALUE;
  } else if (req.lBitsPerPixel != 8 && req.lBitsPerPixel != 24 && req.lBitsPerPixel != 32) {
    PMLOG(0x80000001, "Error!!Bad value: lBitsPerPixel=%d\n", static_cast<int>(req.lBitsPerPixel));
    status = SS_BADMODE, msg = ERR_NOTSUPPORT;
  }
  // Refused arguments leave *pJFIF and *pulJFIFSize unchanged; failures from here on set the size
  // to 0.
  if (msg < 0) {
    if (pStatus) *pStatus = status;
    return msg;
  }
  int id = 0;
  unsigned long length = 0;
  msg = jpgGetPMMessage(PMJPGJpegEncoder(&id, req.lCompactMode ? 1 : 0, sampling, quality, req.lBitsPerPixel,
                                         req.lChannelSeq, req.lWidth, req.lHeight, req.lXResolution, req.lYResolution),
                        &status);
  if (msg >= 0) msg = jpgGetPMMessage(PMJPGWriteImage(&id, pImage, req.lBytesPerLine, &length), &status);
  // A success without bytes counts as a failure, otherwise the caller would get a block holding
  // nothing but the reserve.
  if (msg >= 0 && length == 0) status = SS_ILLEGALDATA, msg = ERR_UNKNOWN;
  uint8_t *allocated = nullptr;
  // A 200,000-byte stream gets 4,394,304 bytes. A caller's own block must already hold the full
  // length, since no capacity is passed in.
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
  // The release waits until the stream has been fetched through the id, and runs after failures
  // too.
  releaseOwn(&id);
  if (pStatus) *pStatus = status;
  return msg;
}

}  // extern "C"
