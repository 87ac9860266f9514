// Module entry of the read phase: checks, output buffers, the fixed-size
// assembly and the codes.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "cdc/CDCBuffer.h"
#include "cdc/CDCCont.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCOutput.h"
#include "cdc/CDCRead.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace {

int PixelBytes(long seq) { return seq == 0 ? 1 : ((seq == 1 || seq == 3) ? 3 : 4); }

// Library result → message and status of this entry.
void MapResult(int r, bool haveSize, long *msg, long *status, bool *dropSize) {
  *dropSize = false;
  if (r == CDC_NO_EDGE || r == CDC_ERR_NO_OUTPUT) {
    if (haveSize) {
      *msg = 0, *status = 0;
    } else {
      *msg = ERR_NOTAVAILABLE, *status = SS_FAIL, *dropSize = true;
    }
  } else if (r == CDC_NOT_PROCESSED) {
    *msg = 0, *status = SS_NOTFOUND;
  } else if (r >= 0) {
    *msg = 0, *status = 0;
  } else if (r == CDC_ERR_PARAM) {
    *msg = ERR_BADVALUE, *status = SS_ILLEGALDATA;
  } else if (r == CDC_ERR_FAIL) {
    *msg = ERR_PROCESSFAIL, *status = SS_FAIL;
  } else if (r == CDC_ERR_FORMAT) {
    *msg = ERR_NOTSUPPORT, *status = SS_NOTSUPPORT;
  } else if (r == CDC_ERR_MEMORY) {
    *msg = ERR_LOWMEMORY, *status = SS_LOWMEMORY;
  } else if (r == CDC_ERR_VALUE) {
    *msg = ERR_BADVALUE, *status = SS_BADVALUE;
  } else {
    *msg = ERR_UNKNOWN, *status = SS_ILLEGALDATA, *dropSize = true;
  }
}

// An output buffer of `bytes`: the caller's own as given, a block of ours
// grown, or a new one (allocated tells the caller's failure path to free it).
uint8_t *OutputBuffer(uint8_t **slot, uint64_t bytes, bool *allocated) {
  *allocated = false;
  if (!cdcFits32(bytes)) return nullptr;
  if (*slot && !PMIsLibraryBlock(*slot)) return *slot;
  const bool fresh = *slot == nullptr;
  uint8_t *p = static_cast<uint8_t *>(cdcAllocateRetryExt(*slot, uint32_t(bytes)));
  if (!p) return nullptr;
  *slot = p;
  *allocated = fresh;
  return p;
}

}  // namespace

extern "C" long cdcReadImage_2D(uint8_t *const *pSrc, uint8_t *const *pSrcReq, uint8_t **pDst, long lSrcBitsPerPixel,
                                long lSrcChannelSeq, long lDstChannelSeq, long lSrcWidth, long lSrcHeight,
                                long lSrcHeightReq, long lSrcBytesPerLine, long lXResolution, long lYResolution,
                                const uint8_t *pIRSrc, const uint8_t *pIRSrcReq, uint8_t **pIRDst,
                                long lIRSrcBytesPerLine, int nDoFixedSizeCrop, long *plDetectedDocType,
                                long *plDstWidth, long *plDstHeight, long *plStatus) {
  CDCLOG(CDC_LOG_ENTRY, "In");
  if (!plStatus) return ERR_BADVALUE;
  long msg = 0, status = 0;
  bool reset = false;
  long engW = 0, engH = 0, finalW = 0, finalH = 0, docType = 0;
  cdcGetDstSize(&engW, &engH);
  const int feedSide = cdcGetDstSide();
  // A read consumes the last feed's size and side.
  cdcSetDstSize(0, 0);
  uint8_t *ownDst = nullptr, *ownIR = nullptr;

  do {
    // 2. Feed and read pair.
    const int side = cdcGetInputInfo()->nIsRearSide == 1 ? 1 : 0;
    if (engW < 1 || engH < 1 || side != feedSide) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      status = SS_ILLEGALDATA, msg = ERR_BADVALUE, reset = true;
      break;
    }
    // 3. Arguments.
    if (!pDst || !pSrc || !plDstHeight || !plDstWidth) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      status = SS_BADVALUE, msg = ERR_BADVALUE, reset = true;
      break;
    }
    if (lSrcBitsPerPixel != 8 && lSrcBitsPerPixel != 24 && lSrcBitsPerPixel != 32) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      status = SS_BADMODE, msg = ERR_NOTSUPPORT, reset = true;
      break;
    }
    if (lSrcHeight < 1 || lSrcWidth < 1 || lXResolution < 1 || lYResolution < 1 ||
        int64_t(lSrcBytesPerLine) < (int64_t(lSrcBitsPerPixel) * lSrcWidth + 7) / 8) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      status = SS_ILLEGALDATA, msg = ERR_BADVALUE, reset = true;
      break;
    }
    if ((lIRSrcBytesPerLine >= lSrcWidth && !pIRSrc) || (lIRSrcBytesPerLine < lSrcWidth && pIRSrc)) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Bad pIRSrc.");
      status = SS_ILLEGALDATA, msg = ERR_BADVALUE, reset = true;
      break;
    }
    // 4. Fixed size.
    if (nDoFixedSizeCrop) {
      // The sizes are multiplied in 64 bits below: bounded first, so that the
      // product cannot wrap to a small buffer.
      if (*plDstWidth < 1 || *plDstHeight < 1 || *plDstWidth > INT_MAX || *plDstHeight > INT_MAX) {
        CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters. nDoFixedSizeCrop=%d, plDstWidth[0]=%d, plDstHeight[0]=%d",
               nDoFixedSizeCrop, int(*plDstWidth), int(*plDstHeight));
        status = SS_ILLEGALDATA, msg = ERR_BADVALUE, reset = true;
        break;
      }
      finalW = *plDstWidth, finalH = *plDstHeight;
    } else {
      finalW = engW, finalH = engH;
    }
    // 5. Destination format.
    if ((lSrcBitsPerPixel == 8 && lDstChannelSeq != 0) || lDstChannelSeq < 0 || lDstChannelSeq > 5) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      status = SS_BADMODE, msg = ERR_NOTSUPPORT;
      break;
    }
    // 6. Output buffers.
    const int px = PixelBytes(lDstChannelSeq);
    const int64_t engStride = int64_t(engW) * px, engIRStride = engW;
    int64_t finalStride = int64_t(finalW) * px;
    const bool direct = finalW >= engW && finalH >= engH && !nDoFixedSizeCrop;
    bool allocated = false;
    uint8_t *dst = OutputBuffer(pDst, uint64_t(std::max(engStride, finalStride)) * uint64_t(std::max(engH, finalH)),
                                &allocated);
    if (allocated) ownDst = dst;
    const bool wantIR = pIRSrc && pIRDst;
    uint8_t *ir = nullptr;
    if (dst && wantIR) {
      ir = OutputBuffer(pIRDst, uint64_t(std::max(engW, finalW)) * uint64_t(std::max(engH, finalH)), &allocated);
      if (allocated) ownIR = ir;
    }
    CDCBuffer<uint8_t> work, workIR;
    if (!dst || (wantIR && !ir) || (!direct && !work.Allocate(uint64_t(engStride) * uint64_t(engH))) ||
        (!direct && wantIR && !workIR.Allocate(uint64_t(engW) * uint64_t(engH)))) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(engStride * engH));
      status = SS_LOWMEMORY, msg = ERR_LOWMEMORY, reset = true;
      break;
    }
    uint8_t *engDst = direct ? dst : work.get();
    uint8_t *engIR = direct ? ir : workIR.get();
    // 7. The library layer.
    long pad[3] = {255, 255, 255}, padDoc = 0, outW = 0, outH = 0, cut = 0;
    const bool noOutput = cdcGetCDCInfo()->IsNoOutput != 0;  // the library then writes no image
    uint8_t irPad = 255;
    const int r = PMReadCDCImage_2D(pSrc, pSrcReq, engDst, pad, 8, lSrcBitsPerPixel / 8, lSrcChannelSeq,
                                    lDstChannelSeq, lSrcWidth, lSrcHeight, lSrcHeightReq, lSrcBytesPerLine,
                                    engStride, pIRSrc, pIRSrcReq, engIR, &irPad, pIRSrc ? lIRSrcBytesPerLine : 0,
                                    engIR ? engW : 0, &padDoc, &docType, &outW, &outH, &cut);
    bool dropSize = false;
    MapResult(r, true, &msg, &status, &dropSize);
    if (r < 1) reset = true;
    // Success without an image: never hand out unwritten memory.
    if (r == CDC_NO_EDGE || r == CDC_ERR_NO_OUTPUT || (r >= 1 && noOutput)) {
      const bool strip = engW == lSrcWidth && engH == lSrcHeight && px * 8 == lSrcBitsPerPixel &&
                         lSrcChannelSeq == lDstChannelSeq;
      for (long y = 0; y < engH; y++) {
        uint8_t *row = engDst + y * engStride;
        if (strip) {
          std::memcpy(row, pSrc[y], size_t(engStride));
        } else {
          for (long x = 0; x < engW; x++)
            for (int k = 0; k < px; k++) row[x * px + k] = k < 3 ? uint8_t(pad[k]) : 0;
        }
      }
      if (engIR) std::memset(engIR, 255, size_t(engW * engH));
    } else if (r >= 1) {
      if (!nDoFixedSizeCrop) finalW = outW, finalH = outH;
      engW = outW, engH = outH;
      finalStride = int64_t(finalW) * px;
    } else {
      finalW = finalH = 0;
      break;
    }
    // 8. Final image: centred horizontally, top-aligned.
    if (!direct || finalStride != engStride || finalH != engH) {
      int off[4] = {0, 1, 2, 3};
      if (px > 1 && cdcGetRGBChannelSequence(px, lDstChannelSeq, off) != CDC_OK) {
        msg = ERR_NOTAVAILABLE, status = SS_FAIL;
        break;
      }
      std::vector<uint8_t> tmp;
      const uint8_t *srcImg = engDst;
      if (direct) {  // rearranging inside one buffer: take the engine's image aside
        tmp.assign(engDst, engDst + engStride * engH);
        srcImg = tmp.data();
      }
      const long left = finalW > engW ? (finalW - engW) / 2 : 0;
      const long from = finalW < engW ? (engW - finalW) / 2 : 0;
      const long copyW = std::min(engW, finalW);
      for (long y = 0; y < finalH; y++) {
        uint8_t *row = dst + y * finalStride;
        for (long x = 0; x < finalW; x++) {
          uint8_t *p = row + x * px;
          const bool image = y < engH && x >= left && x < left + copyW;
          if (image) {
            std::memcpy(p, srcImg + y * engStride + (x - left + from) * px, size_t(px));
          } else if (px == 1) {
            p[0] = uint8_t(std::clamp<long>(pad[0] + (padDoc ? cdcPadNoise(int(y), int(x), 0, 6) : 0), 0, 255));
          } else {
            for (int k = 0; k < 3; k++)
              p[off[k]] = uint8_t(std::clamp<long>(pad[k] + (padDoc ? cdcPadNoise(int(y), int(x), k, 6) : 0), 0, 255));
            if (px == 4) p[off[3]] = 0;
          }
        }
      }
      if (wantIR) {
        std::vector<uint8_t> tmpIR;
        const uint8_t *srcIR = engIR;
        if (direct) {
          tmpIR.assign(engIR, engIR + engIRStride * engH);
          srcIR = tmpIR.data();
        }
        for (long y = 0; y < finalH; y++)
          for (long x = 0; x < finalW; x++)
            ir[y * finalW + x] =
                (y < engH && x >= left && x < left + copyW) ? srcIR[y * engIRStride + x - left + from] : irPad;
      }
    }
  } while (false);

  // 9. Failure resets the engine; an output we allocated goes again.
  if (msg != 0) {
    if (ownDst) {
      CDCLOG(CDC_LOG_MEMORY, "In: Free memory-*pDst=%p", (void *)ownDst);
      FreeMemory(ownDst);
      *pDst = nullptr;
    }
    if (ownIR) {
      FreeMemory(ownIR);
      *pIRDst = nullptr;
    }
    finalW = finalH = 0;
  }
  if (reset) {
    CDCLOG(CDC_LOG_ENTRY, "Reset CDC function.");
    PMResetCDC();
  }
  // 10. Outputs.
  if (plDetectedDocType) *plDetectedDocType = docType;
  if (plDstWidth) *plDstWidth = finalW;
  if (plDstHeight) *plDstHeight = finalH;
  *plStatus = status;
  cdcSetSwitchBgMode(0);
  cdcSetPageMode(0);
  CDCLOG(CDC_LOG_ENTRY, "MSGOut: %d", int(msg));
  return msg;
}
