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

// The library layer's read of the request's strip; the caller adds the
// output and where the answers go.
CDCStripRead StripReadOf(const CDCReadRequest &q) {
  CDCStripRead read{};
  read.depth = 8, read.channels = q.bitsPerPixel / 8;
  read.srcChannelSeq = q.srcChannelSeq, read.dstChannelSeq = q.dstChannelSeq;
  read.width = q.width, read.height = q.height, read.heightReq = q.heightReq;
  read.srcBytesPerLine = q.srcBytesPerLine;
  read.irSrc = q.irSrc, read.irSrcReq = q.irSrcReq, read.irSrcBytesPerLine = q.irSrc ? q.irSrcBytesPerLine : 0;
  return read;
}

}  // namespace

extern "C" long cdcReadImage_2D(uint8_t *const *pSrc, uint8_t *const *pSrcReq, uint8_t **pDst,
                                const CDCReadRequest *pReq) {
  CDCLOG(CDC_LOG_ENTRY, "In");
  if (!pReq || !pReq->status) return ERR_BADVALUE;
  const CDCReadRequest &q = *pReq;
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
    if (!pDst || !pSrc || !q.dstHeight || !q.dstWidth) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      status = SS_BADVALUE, msg = ERR_BADVALUE, reset = true;
      break;
    }
    if (q.bitsPerPixel != 8 && q.bitsPerPixel != 24 && q.bitsPerPixel != 32) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      status = SS_BADMODE, msg = ERR_NOTSUPPORT, reset = true;
      break;
    }
    if (q.height < 1 || q.width < 1 || q.xResolution < 1 || q.yResolution < 1 ||
        int64_t(q.srcBytesPerLine) < (int64_t(q.bitsPerPixel) * q.width + 7) / 8) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      status = SS_ILLEGALDATA, msg = ERR_BADVALUE, reset = true;
      break;
    }
    if ((q.irSrcBytesPerLine >= q.width && !q.irSrc) || (q.irSrcBytesPerLine < q.width && q.irSrc)) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Bad q.irSrc.");
      status = SS_ILLEGALDATA, msg = ERR_BADVALUE, reset = true;
      break;
    }
    // 4. Fixed size.
    if (q.doFixedSizeCrop) {
      // The sizes are multiplied in 64 bits below: bounded first, so that the
      // product cannot wrap to a small buffer.
      if (*q.dstWidth < 1 || *q.dstHeight < 1 || *q.dstWidth > INT_MAX || *q.dstHeight > INT_MAX) {
        CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters. q.doFixedSizeCrop=%d, q.dstWidth[0]=%d, q.dstHeight[0]=%d",
               q.doFixedSizeCrop, int(*q.dstWidth), int(*q.dstHeight));
        status = SS_ILLEGALDATA, msg = ERR_BADVALUE, reset = true;
        break;
      }
      finalW = *q.dstWidth, finalH = *q.dstHeight;
    } else {
      finalW = engW, finalH = engH;
    }
    // 5. Destination format.
    if ((q.bitsPerPixel == 8 && q.dstChannelSeq != 0) || q.dstChannelSeq < 0 || q.dstChannelSeq > 5) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      status = SS_BADMODE, msg = ERR_NOTSUPPORT;
      break;
    }
    // 6. Output buffers.
    const int px = PixelBytes(q.dstChannelSeq);
    const int64_t engStride = int64_t(engW) * px, engIRStride = engW;
    int64_t finalStride = int64_t(finalW) * px;
    const bool direct = finalW >= engW && finalH >= engH && !q.doFixedSizeCrop;
    bool allocated = false;
    uint8_t *dst = OutputBuffer(pDst, uint64_t(std::max(engStride, finalStride)) * uint64_t(std::max(engH, finalH)),
                                &allocated);
    if (allocated) ownDst = dst;
    const bool wantIR = q.irSrc && q.irDst;
    uint8_t *ir = nullptr;
    if (dst && wantIR) {
      ir = OutputBuffer(q.irDst, uint64_t(std::max(engW, finalW)) * uint64_t(std::max(engH, finalH)), &allocated);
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
    CDCStripRead read = StripReadOf(q);
    read.dstBytesPerLine = engStride, read.irDst = engIR, read.irDstBytesPerLine = engIR ? engW : 0;
    read.dstPadValue = pad, read.irDstPadValue = &irPad, read.doPadDocBGColor = &padDoc;
    read.detectedDocType = &docType, read.dstWidth = &outW, read.dstHeight = &outH, read.haveCutCorners = &cut;
    const int r = PMReadCDCImage_2D(pSrc, pSrcReq, engDst, &read);
    bool dropSize = false;
    MapResult(r, true, &msg, &status, &dropSize);
    if (r < 1) reset = true;
    // Success without an image: never hand out unwritten memory.
    if (r == CDC_NO_EDGE || r == CDC_ERR_NO_OUTPUT || (r >= 1 && noOutput)) {
      const bool strip =
          engW == q.width && engH == q.height && px * 8 == q.bitsPerPixel && q.srcChannelSeq == q.dstChannelSeq;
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
      if (!q.doFixedSizeCrop) finalW = outW, finalH = outH;
      engW = outW, engH = outH;
      finalStride = int64_t(finalW) * px;
    } else {
      finalW = finalH = 0;
      break;
    }
    // 8. Final image: centred horizontally, top-aligned.
    if (!direct || finalStride != engStride || finalH != engH) {
      int off[4] = {0, 1, 2, 3};
      if (px > 1 && cdcGetRGBChannelSequence(px, q.dstChannelSeq, off) != CDC_OK) {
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
      *q.irDst = nullptr;
    }
    finalW = finalH = 0;
  }
  if (reset) {
    CDCLOG(CDC_LOG_ENTRY, "Reset CDC function.");
    PMResetCDC();
  }
  // 10. Outputs.
  if (q.detectedDocType) *q.detectedDocType = docType;
  if (q.dstWidth) *q.dstWidth = finalW;
  if (q.dstHeight) *q.dstHeight = finalH;
  *q.status = status;
  cdcSetSwitchBgMode(0);
  cdcSetPageMode(0);
  CDCLOG(CDC_LOG_ENTRY, "MSGOut: %d", int(msg));
  return msg;
}
