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

// Codes of this entry, and whether the engine resets.
struct EntryResult {
  long msg = 0;     // message code (0: none)
  long status = 0;  // status code
  bool reset = false;
};

EntryResult Refused(long status, long msg, bool reset) {
  CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
  return EntryResult{.msg = msg, .status = status, .reset = reset};
}

// The engine's image and the final one. The engine's buffer keeps the strides
// of the size the feed reported; its image may come back smaller.
struct ReadSizes {
  long engW = 0, engH = 0;      // the engine's image, pixels and lines
  long finalW = 0, finalH = 0;  // the image handed out, pixels and lines
  int64_t engStride = 0;        // bytes an engine row
  int64_t engIRStride = 0;      // bytes an engine infrared row
  int px = 1;                   // bytes a pixel
  bool direct = false;          // the engine writes into the final buffer
};

// The output buffers of one read.
struct ReadBuffers {
  uint8_t *dst = nullptr, *ir = nullptr;        // the final image and its infrared
  uint8_t *ownDst = nullptr, *ownIR = nullptr;  // those of them this read allocated
  uint8_t *engDst = nullptr, *engIR = nullptr;  // where the engine writes
};

// The engine's own image and infrared, when it does not write in place.
struct EngineBuffers {
  CDCBuffer<uint8_t> image, ir;
};

// What the library layer answered besides its image.
struct EngineAnswer {
  int result = 0;
  long pad[3] = {255, 255, 255};  // pad colour, red, green, blue
  long padDoc = 0;                // 1: pad with noise around the pad colour
  long outW = 0, outH = 0;        // the image written, pixels and lines
  long cut = 0;                   // 1: the document has cut corners
  uint8_t irPad = 255;            // infrared pad level
};

// Steps 2-3: the feed this read pairs with, and the request's arguments.
EntryResult CheckRequest(const CDCReadRequest &q, uint8_t *const *pSrc, uint8_t **pDst, const ReadSizes &z,
                         int feedSide) {
  const int side = cdcGetInputInfo()->nIsRearSide == 1 ? 1 : 0;
  if (z.engW < 1 || z.engH < 1 || side != feedSide) return Refused(SS_ILLEGALDATA, ERR_BADVALUE, true);
  if (!pDst || !pSrc || !q.dstHeight || !q.dstWidth) return Refused(SS_BADVALUE, ERR_BADVALUE, true);
  if (q.bitsPerPixel != 8 && q.bitsPerPixel != 24 && q.bitsPerPixel != 32)
    return Refused(SS_BADMODE, ERR_NOTSUPPORT, true);
  if (q.height < 1 || q.width < 1 || q.xResolution < 1 || q.yResolution < 1 ||
      int64_t(q.srcBytesPerLine) < (int64_t(q.bitsPerPixel) * q.width + 7) / 8)
    return Refused(SS_ILLEGALDATA, ERR_BADVALUE, true);
  if ((q.irSrcBytesPerLine >= q.width && !q.irSrc) || (q.irSrcBytesPerLine < q.width && q.irSrc)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Bad q.irSrc.");
    return EntryResult{.msg = ERR_BADVALUE, .status = SS_ILLEGALDATA, .reset = true};
  }
  return EntryResult{};
}

// Steps 4-5: the final size (the caller's fixed size, else the feed's) and the
// output's pixel layout.
EntryResult SetFinalLayout(const CDCReadRequest &q, ReadSizes *z) {
  if (q.doFixedSizeCrop) {
    // The sizes are multiplied in 64 bits below: bounded first, so that the
    // product cannot wrap to a small buffer.
    if (*q.dstWidth < 1 || *q.dstHeight < 1 || *q.dstWidth > INT_MAX || *q.dstHeight > INT_MAX) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters. q.doFixedSizeCrop=%d, q.dstWidth[0]=%d, q.dstHeight[0]=%d",
             q.doFixedSizeCrop, int(*q.dstWidth), int(*q.dstHeight));
      return EntryResult{.msg = ERR_BADVALUE, .status = SS_ILLEGALDATA, .reset = true};
    }
    z->finalW = *q.dstWidth, z->finalH = *q.dstHeight;
  } else {
    z->finalW = z->engW, z->finalH = z->engH;
  }
  if ((q.bitsPerPixel == 8 && q.dstChannelSeq != 0) || q.dstChannelSeq < 0 || q.dstChannelSeq > 5)
    return Refused(SS_BADMODE, ERR_NOTSUPPORT, false);
  z->px = cdcPixelBytesOfSeq(q.dstChannelSeq);
  z->engStride = int64_t(z->engW) * z->px, z->engIRStride = z->engW;
  z->direct = z->finalW >= z->engW && z->finalH >= z->engH && !q.doFixedSizeCrop;
  return EntryResult{};
}

// Step 6: the final buffers (the caller's or ours) and, unless the engine
// writes in place, its own; false when memory runs out.
bool PrepareBuffers(const CDCReadRequest &q, uint8_t **pDst, const ReadSizes &z, ReadBuffers *b, EngineBuffers *work) {
  const int64_t finalStride = int64_t(z.finalW) * z.px;
  const uint64_t lines = uint64_t(std::max(z.engH, z.finalH));
  bool allocated = false;
  b->dst = OutputBuffer(pDst, uint64_t(std::max(z.engStride, finalStride)) * lines, &allocated);
  if (allocated) b->ownDst = b->dst;
  const bool wantIR = q.irSrc && q.irDst;
  if (b->dst && wantIR) {
    b->ir = OutputBuffer(q.irDst, uint64_t(std::max(z.engW, z.finalW)) * lines, &allocated);
    if (allocated) b->ownIR = b->ir;
  }
  if (!b->dst || (wantIR && !b->ir) || (!z.direct && !work->image.Allocate(uint64_t(z.engStride) * uint64_t(z.engH))) ||
      (!z.direct && wantIR && !work->ir.Allocate(uint64_t(z.engW) * uint64_t(z.engH)))) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(z.engStride * z.engH));
    return false;
  }
  b->engDst = z.direct ? b->dst : work->image.get();
  b->engIR = z.direct ? b->ir : work->ir.get();
  return true;
}

// Step 7: the library layer writes the engine's image.
EngineAnswer RunEngine(const CDCReadRequest &q, uint8_t *const *pSrc, uint8_t *const *pSrcReq, const ReadSizes &z,
                       const ReadBuffers &b, long *docType) {
  EngineAnswer a;
  CDCStripRead read = StripReadOf(q);
  read.dstBytesPerLine = z.engStride, read.irDst = b.engIR, read.irDstBytesPerLine = b.engIR ? z.engW : 0;
  read.dstPadValue = a.pad, read.irDstPadValue = &a.irPad, read.doPadDocBGColor = &a.padDoc;
  read.detectedDocType = docType, read.dstWidth = &a.outW, read.dstHeight = &a.outH, read.haveCutCorners = &a.cut;
  a.result = PMReadCDCImage_2D(pSrc, pSrcReq, b.engDst, &read);
  return a;
}

// Success without an image: never hand out unwritten memory. The strip
// itself where it has the output's layout, else the pad colour. The records
// come by value: the byte stores of the pixel loops then cannot alias them.
void FillUnwritten(const CDCReadRequest &q, uint8_t *const *pSrc, const ReadSizes z, const EngineAnswer a,
                   const ReadBuffers b) {
  const int px = z.px;
  const bool strip =
      z.engW == q.width && z.engH == q.height && px * 8 == q.bitsPerPixel && q.srcChannelSeq == q.dstChannelSeq;
  for (long y = 0; y < z.engH; y++) {
    uint8_t *row = b.engDst + y * z.engStride;
    if (strip) {
      std::memcpy(row, pSrc[y], size_t(z.engStride));
    } else {
      for (long x = 0; x < z.engW; x++)
        for (int k = 0; k < px; k++) row[x * px + k] = k < 3 ? uint8_t(a.pad[k]) : 0;
    }
  }
  if (b.engIR) std::memset(b.engIR, 255, size_t(z.engW * z.engH));
}

// Where the engine's image sits in the final one: centred horizontally,
// top-aligned, cut evenly on both sides where the final image is narrower.
struct Placement {
  long left;   // first final column of the image
  long from;   // first engine column taken
  long copyW;  // columns taken
  bool Covers(long x, long y, long engH) const { return y < engH && x >= left && x < left + copyW; }
};

Placement PlacementOf(const ReadSizes &z) {
  return Placement{.left = z.finalW > z.engW ? (z.finalW - z.engW) / 2 : 0,
                   .from = z.finalW < z.engW ? (z.engW - z.finalW) / 2 : 0,
                   .copyW = std::min(z.engW, z.finalW)};
}

// The final image from the engine's, padded in the pad colour (with noise
// where the pad follows the document's background). By value as above.
void AssembleImage(const ReadSizes z, const EngineAnswer a, const int off[4], const uint8_t *srcImg, uint8_t *dst) {
  const Placement at = PlacementOf(z);
  const int px = z.px;
  const int64_t finalStride = int64_t(z.finalW) * px;
  for (long y = 0; y < z.finalH; y++) {
    uint8_t *row = dst + y * finalStride;
    for (long x = 0; x < z.finalW; x++) {
      uint8_t *p = row + x * px;
      if (at.Covers(x, y, z.engH)) {
        std::memcpy(p, srcImg + y * z.engStride + (x - at.left + at.from) * px, size_t(px));
      } else if (px == 1) {
        p[0] = uint8_t(std::clamp<long>(a.pad[0] + (a.padDoc ? cdcPadNoise(int(y), int(x), 0, 6) : 0), 0, 255));
      } else {
        for (int k = 0; k < 3; k++)
          p[off[k]] = uint8_t(std::clamp<long>(a.pad[k] + (a.padDoc ? cdcPadNoise(int(y), int(x), k, 6) : 0), 0, 255));
        if (px == 4) p[off[3]] = 0;
      }
    }
  }
}

void AssembleIR(const ReadSizes z, uint8_t irPad, const uint8_t *srcIR, uint8_t *ir) {
  const Placement at = PlacementOf(z);
  for (long y = 0; y < z.finalH; y++)
    for (long x = 0; x < z.finalW; x++)
      ir[y * z.finalW + x] = at.Covers(x, y, z.engH) ? srcIR[y * z.engIRStride + x - at.left + at.from] : irPad;
}

// Step 8: the final image where it differs from the engine's.
EntryResult AssembleFinal(const CDCReadRequest &q, const ReadSizes &z, const EngineAnswer &a, const ReadBuffers &b) {
  const int64_t finalStride = int64_t(z.finalW) * z.px;
  if (z.direct && finalStride == z.engStride && z.finalH == z.engH) return EntryResult{};
  int off[4] = {0, 1, 2, 3};
  if (z.px > 1 && cdcGetRGBChannelSequence(z.px, q.dstChannelSeq, off) != CDC_OK)
    return EntryResult{.msg = ERR_NOTAVAILABLE, .status = SS_FAIL};
  // Rearranging inside one buffer: the engine's image is taken aside first.
  std::vector<uint8_t> aside;
  if (z.direct) aside.assign(b.engDst, b.engDst + z.engStride * z.engH);
  AssembleImage(z, a, off, z.direct ? aside.data() : b.engDst, b.dst);
  if (q.irSrc && q.irDst) {
    std::vector<uint8_t> asideIR;
    if (z.direct) asideIR.assign(b.engIR, b.engIR + z.engIRStride * z.engH);
    AssembleIR(z, a.irPad, z.direct ? asideIR.data() : b.engIR, b.ir);
  }
  return EntryResult{};
}

// Steps 2-8 of a read: the final image in b, its size in z.
EntryResult ReadInto(const CDCReadRequest &q, uint8_t *const *pSrc, uint8_t *const *pSrcReq, uint8_t **pDst,
                     int feedSide, ReadSizes *z, ReadBuffers *b, long *docType) {
  EntryResult e = CheckRequest(q, pSrc, pDst, *z, feedSide);
  if (e.msg == 0) e = SetFinalLayout(q, z);
  if (e.msg != 0) return e;
  EngineBuffers work;
  if (!PrepareBuffers(q, pDst, *z, b, &work))
    return EntryResult{.msg = ERR_LOWMEMORY, .status = SS_LOWMEMORY, .reset = true};
  const bool noOutput = cdcGetCDCInfo()->IsNoOutput != 0;  // the library then writes no image
  const EngineAnswer a = RunEngine(q, pSrc, pSrcReq, *z, *b, docType);
  const int r = a.result;
  bool dropSize = false;
  MapResult(r, true, &e.msg, &e.status, &dropSize);
  if (r < 1) e.reset = true;
  if (r == CDC_NO_EDGE || r == CDC_ERR_NO_OUTPUT || (r >= 1 && noOutput)) {
    FillUnwritten(q, pSrc, *z, a, *b);
  } else if (r >= 1) {
    if (!q.doFixedSizeCrop) z->finalW = a.outW, z->finalH = a.outH;
    z->engW = a.outW, z->engH = a.outH;
  } else {
    z->finalW = z->finalH = 0;
    return e;
  }
  const EntryResult assembled = AssembleFinal(q, *z, a, *b);
  if (assembled.msg != 0) e.msg = assembled.msg, e.status = assembled.status;
  return e;
}

}  // namespace

extern "C" long cdcReadImage_2D(uint8_t *const *pSrc, uint8_t *const *pSrcReq, uint8_t **pDst,
                                const CDCReadRequest *pReq) {
  CDCLOG(CDC_LOG_ENTRY, "In");
  if (!pReq || !pReq->status) return ERR_BADVALUE;
  const CDCReadRequest &q = *pReq;
  ReadSizes z;
  cdcGetDstSize(&z.engW, &z.engH);
  const int feedSide = cdcGetDstSide();
  // A read consumes the last feed's size and side.
  cdcSetDstSize(0, 0);
  ReadBuffers b;
  long docType = 0;
  const EntryResult e = ReadInto(q, pSrc, pSrcReq, pDst, feedSide, &z, &b, &docType);

  // 9. Failure resets the engine; an output we allocated goes again.
  if (e.msg != 0) {
    if (b.ownDst) {
      CDCLOG(CDC_LOG_MEMORY, "In: Free memory-*pDst=%p", (void *)b.ownDst);
      FreeMemory(b.ownDst);
      *pDst = nullptr;
    }
    if (b.ownIR) {
      FreeMemory(b.ownIR);
      *q.irDst = nullptr;
    }
    z.finalW = z.finalH = 0;
  }
  if (e.reset) {
    CDCLOG(CDC_LOG_ENTRY, "Reset CDC function.");
    PMResetCDC();
  }
  // 10. Outputs.
  if (q.detectedDocType) *q.detectedDocType = docType;
  if (q.dstWidth) *q.dstWidth = z.finalW;
  if (q.dstHeight) *q.dstHeight = z.finalH;
  *q.status = e.status;
  cdcSetSwitchBgMode(0);
  cdcSetPageMode(0);
  CDCLOG(CDC_LOG_ENTRY, "MSGOut: %d", int(e.msg));
  return e.msg;
}
