// The JPEG exports' bodies: whole-image and strip decoding, encoding and their
// EXIF forms. libjpeg does the work while it is loaded and usable; the library's
// own codec takes over when it fails. The image library and the driver's
// edition of it export these under the same names; each log line names the
// source its edition gives.
#include "jpegentries/PMJpegCodecEntries.h"

#include <atomic>
#include <climits>

#include "core/PMPageCheck.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMExportFailure.h"
#include "core/PMMemory.h"
#include "core/PMPageLayout.h"
#include "core/PMPixel.h"
#include "jpeg/JPGJpeg.h"

// A log line of the calling function: `source` is its parameter.
#define ENTRY_LOG(level, fmt, ...) MDBG((level), "", "", "[%s:%d] %s " fmt, source, __LINE__, __func__, ##__VA_ARGS__)

namespace {

// Page number of the decoder's dumps when the record carries none.
std::atomic<uint16_t> g_decoderPage{0};

struct Geometry {
  long bits = 0, width = 0, height = 0, bytesPerLine = 0, xRes = 0, yRes = 0;
};

void dumpJpeg(const char *tag, uint16_t page, const void *data, unsigned long size, const char *suffix) {
  if (!(nDebugLevel & PM_DBG_IMAGES) || !data || size == 0 || size > UINT32_MAX) return;
  char name[64];
  if (PMDumpName(name, sizeof name, tag, page, suffix)) MDBG_RAWLv(0, data, static_cast<uint32_t>(size), name);
}

// Writes what the decode found into the record.
void putGeometry(NIDATA *ni, const Geometry &g) {
  NIINIMAGE &in = ni->InImage;
  in.Pixel = static_cast<uint32_t>(g.width);
  in.Line = static_cast<uint32_t>(g.height);
  in.BitsPerPixel = static_cast<uint8_t>(g.bits);
  in.BytesPerLine = static_cast<uint32_t>(g.bytesPerLine);
  if (g.xRes > 0) in.XRes = static_cast<uint16_t>(g.xRes);
  if (g.yRes > 0) in.YRes = static_cast<uint16_t>(g.yRes);
  ni->OutImage.ImageWidth = in.Pixel;
  ni->OutImage.ImageHeight = in.Line;
  const uint8_t jpegBit = in.ScanMode & 0x80;
  if (g.bits == 8) {
    in.SamplePerPixel = 1;
    in.ScanMode = jpegBit | NI_MODE_GRAY;
  } else if (g.bits == 24) {
    in.SamplePerPixel = 3;
    in.ScanMode = jpegBit | NI_MODE_RGB;
  } else if (g.bits == 32) {
    in.SamplePerPixel = 4;
    in.ScanMode = jpegBit | (ni->OutImage.OutMode & NI_MODE_MASK);
  }
}

// libjpeg path of one decode call. false: the call goes to the own codec
// (msg and status say why libjpeg gave up); true: msg and status are final.
bool decodeWithLibJpeg(const char *source, const uint8_t *src, uint8_t **des, NIDATA *ni, unsigned long size,
                       Geometry *g, long *msg, long *status) {
  NIOUTIMAGE &out = ni->OutImage;
  uint8_t &slot = out.InternalUse;
  const long posY = out.Jpeg.JPEGDecodePosY;
  const long want = out.Jpeg.JPEGDecodeLines;
  if (posY == 0) {
    jpgReset(&slot, 0);
    *msg = jpgLibJPEGDecoderInitialize(&slot, src, size, PMChannelSeqOfMode(out.OutMode & NI_MODE_MASK), &g->bits,
                                       &g->width, &g->height, &g->xRes, &g->yRes, status);
    if (*msg < 0) {
      if (*msg == ERR_PROCESSFAIL) {
        jpgDoRunLibJPEG(1);
        ENTRY_LOG(0x80000001, "LibJpeg throws exception. Turn to use ZIZuzi. Msg=%d, Status=%d\n",
                  static_cast<int>(*msg), static_cast<int>(*status));
      }
      return false;
    }
  } else {
    const long pos = jpgLibJPEGDecoderPosition(slot);
    if (pos < 0) return false;  // the page is decoded by the own codec
    *msg = jpgLibJPEGDecoderGetImageInfo(&slot, nullptr, 0, &g->bits, &g->width, &g->height, nullptr, nullptr, status);
    if (*msg >= 0 && pos != posY) {
      // libjpeg hands lines out in order only.
      ENTRY_LOG(0x80000001, "Error!!Wrong calling sequence: JPEGDecodePosY=%d, lines read=%d\n", static_cast<int>(posY),
                static_cast<int>(pos));
      *msg = ERR_NOTAVAILABLE, *status = SS_FAIL;
    }
    if (*msg < 0) {
      jpgLibJPEGDecoderFinish(&slot, nullptr);
      slot = 0;
      return true;
    }
    g->xRes = ni->InImage.XRes;
    g->yRes = ni->InImage.YRes;
  }
  g->bytesPerLine = (g->width * g->bits + 7) / 8;
  long lines = want == 0 ? g->height : want;
  if (lines > g->height - posY) lines = g->height - posY;
  long readStatus = 0;
  *msg = jpgLibJPEGDecoderReadStrip(&slot, des, lines, g->bytesPerLine, &readStatus);
  if (readStatus) *status = readStatus;
  const bool lastStrip = want == 0 || posY + want >= g->height;
  if (*msg < 0 || lastStrip) {
    long finishStatus = 0;
    const long finished = jpgLibJPEGDecoderFinish(&slot, &finishStatus);
    if (finished == ERR_PROCESSFAIL)
      ENTRY_LOG(0x80000001, "Warning!! LibJpeg Finish stage throws exception. Ignore!! Msg=%d, Status=%d\n",
                static_cast<int>(finished), static_cast<int>(finishStatus));
    slot = 0;
  }
  if (*msg >= 0) return true;
  if (posY > 0) return true;  // a later strip cannot start over
  if (*msg == ERR_PROCESSFAIL) {
    jpgDoRunLibJPEG(1);
    ENTRY_LOG(0x80000001, "LibJpeg throws exception. Turn to use ZIZuzi. Msg=%d, Status=%d\n", static_cast<int>(*msg),
              static_cast<int>(*status));
  }
  return false;
}

// libjpeg path of one encode call; false: the own codec takes it.
bool encodeWithLibJpeg(const char *source, const uint8_t *region, void **des, NIDATA *ni, long quality, long seq,
                       long stride, unsigned long *size, long *msg, long *status) {
  const NIINIMAGE &in = ni->InImage;
  uint8_t id = 0;
  *msg = jpgLibJPEGEncoderInitialize(&id, quality, seq, in.BitsPerPixel, in.Pixel, in.Line, in.XRes, in.YRes, status);
  if (*msg >= 0) *msg = jpgLibJPEGEncoderWriteStrip(&id, region, in.Line, stride, status);
  if (*msg >= 0) {
    *msg = jpgLibJPEGEncoderFinish(&id, reinterpret_cast<uint8_t **>(des), size, status);
    if (*msg == ERR_PROCESSFAIL) {
      ENTRY_LOG(0x80000001, "Warning!! LibJpeg Finish stage throws exception. Ignore!! Msg=%d, Status=%d\n",
                static_cast<int>(*msg), static_cast<int>(*status));
      *msg = 0;
    }
  }
  jpgReset(&id, 0);
  if (*msg >= 0) return true;
  if (*msg == ERR_PROCESSFAIL) {
    jpgDoRunLibJPEG(1);
    ENTRY_LOG(0x80000001, "LibJpeg throws exception. Turn to use ZIZuzi. Msg=%d, Status=%d\n", static_cast<int>(*msg),
              static_cast<int>(*status));
  }
  *size = 0;
  return false;
}

long channelSeqForEncoding(const NIINIMAGE &in) {
  if (in.BitsPerPixel == 8) return CS_RGB0;
  const int mode = in.ScanMode & NI_MODE_MASK;
  return mode == NI_MODE_RGBA ? CS_RGBA : (mode == NI_MODE_ARGB ? CS_ARGB : CS_RGB);
}

}  // namespace

void PMJpegExportsResetState() { g_decoderPage = 0; }

namespace pmjpeg {

long JpegDecoder(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJpegSize,
                 long *pStatus) try {
  ENTRY_LOG(0x80000001, "In\n");
  jpgDecoderRun();
  long msg = 0, status = 0;
  if (!pNi || (pSrc && !pulJpegSize)) {
    ENTRY_LOG(0x80000001, "In: pSrc=%p, pDes=%p, pNi=%p, pulJpegSize=%p\n", pSrc, static_cast<void *>(pDes),
              static_cast<void *>(pNi), static_cast<void *>(pulJpegSize));
    ENTRY_LOG(0x80000001, "Error!!Bad value: pNi=%p, pulJpegSize=%p\n", static_cast<void *>(pNi),
              static_cast<void *>(pulJpegSize));
    if (pStatus) *pStatus = SS_BADVALUE;
    jpgDecoderStop();
    return ERR_BADVALUE;
  }
  const unsigned long size = pulJpegSize ? *pulJpegSize : 0;
  const auto *src = static_cast<const uint8_t *>(pSrc);
  msg = MemoryAllocationTest(src, 1, size <= INT_MAX ? static_cast<int>(size) : 0, &status);
  NIOUTIMAGE &out = pNi->OutImage;
  const long posY = out.Jpeg.JPEGDecodePosY;
  ENTRY_LOG(0x80000001, "In: pSrc=%p, pDes=%p, pNi=%p, pulJpegSize=%p\n", pSrc, static_cast<void *>(pDes),
            static_cast<void *>(pNi), static_cast<void *>(pulJpegSize));
  ENTRY_LOG(0x80000001, "In: JPEGDecodePosY=%d, JPEGDecodeLines=%d, InternalUse=%d, OutMode=%d\n",
            out.Jpeg.JPEGDecodePosY, out.Jpeg.JPEGDecodeLines, out.InternalUse, out.OutMode);
  uint16_t page = pNi->InImage.CurPages;
  if (msg == 0 && pSrc && size && posY == 0) {
    if ((nDebugLevel & PM_DBG_LEVEL_MASK) > 4)
      MDBG_RAWLv(0, pSrc, static_cast<uint32_t>(size), "PMJpegDE_Current_pSrc.jpg");
    if (page) g_decoderPage = page;
    page = g_decoderPage.fetch_add(1);
    dumpJpeg("JpegDE", page, pSrc, size, "_pSrc.jpg");
  }
  Geometry g;
  bool decoded = false;
  if (msg != 0) {
    // The self-test failed.
  } else if (!pSrc && !pDes) {
    ENTRY_LOG(0x80000001, "Reset Jpeg Decoder.\n");
    jpgReset(&out.InternalUse, 0);
  } else {
    const long lines = (out.Jpeg.JPEGDecodeLines == 0 && posY > 0) ? 1 : out.Jpeg.JPEGDecodeLines;
    if (lines % 16 != 0) {
      status = SS_ILLEGALDATA;
      ENTRY_LOG(0x80000001, "Error!!Wrong Jpeg decoding lines: Jpeg.JPEGDecodeLines=0x%d\n", out.Jpeg.JPEGDecodeLines);
      msg = ERR_BADVALUE;
    } else if (!pSrc) {
      status = SS_ILLEGALINPUTBUFFER;
      ENTRY_LOG(0x80000001, "Error!!Parameters: pSrc=%p, pulJpegSize=%p\n", pSrc, static_cast<void *>(pulJpegSize));
      msg = ERR_ILLEGALINPUTBUFFER;
    } else if (!pDes) {
      JpgHeaderFacts header = {};
      msg = jpgGetJFIFImageInfo(src, size, &header, &status);
      g.bits = header.bitsPerPixel, g.width = header.width, g.height = header.height;
      g.xRes = header.xResolution, g.yRes = header.yResolution;
      g.bytesPerLine = (g.width * g.bits + 7) / 8;
      decoded = msg >= 0;
    } else {
      bool done = false;
      if (jpgDoRunLibJPEG(0))
        done = decodeWithLibJpeg(source, src, reinterpret_cast<uint8_t **>(pDes), pNi, size, &g, &msg, &status);
      if (!done) {
        status = 0;
        const JpgDecodeWindow window{posY, out.Jpeg.JPEGDecodeLines, PMChannelSeqOfMode(out.OutMode & NI_MODE_MASK)};
        const JpgDecodedFacts facts{&g.bits, &g.width, &g.height, &g.bytesPerLine, &g.xRes, &g.yRes};
        msg = jpgDecoder(&out.InternalUse, src, size, &window, reinterpret_cast<uint8_t **>(pDes), &facts, &status);
      }
      decoded = msg >= 0;
    }
  }
  if (decoded) putGeometry(pNi, g);
  ENTRY_LOG(0x80000001, "Out: pNi->InImage.BitsPerPixel=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d\n",
            pNi->InImage.BitsPerPixel, static_cast<int>(pNi->InImage.Pixel), static_cast<int>(pNi->InImage.Line));
  if (pDes) {
    ENTRY_LOG(0x80000001, "Out: *pDes=%p\n", *pDes);
    if (decoded && *pDes && posY == 0 && out.Jpeg.JPEGDecodeLines == 0) {
      char name[64];
      if (PMDumpName(name, sizeof name, "JpegDE", page, "_pDes.tif"))
        PMDumpImage(*pDes, g.width, g.height, g.bytesPerLine, g.bits == 8 ? NI_MODE_GRAY : NI_MODE_RGB, pNi, name);
    }
  }
  if (pStatus) *pStatus = status;
  jpgDecoderStop();
  ENTRY_LOG(0x80000001, "Out: Msg=%d, Status=%d\n", static_cast<int>(msg), static_cast<int>(status));
  return msg;
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

long JpegEncoder(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJFIFSize,
                 long *pStatus) try {
  ENTRY_LOG(0x80000001, "In\n");
  jpgEncoderRun();
  long msg = 0, status = 0;
  if (pNi) {
    const uint64_t bytes = PMRegionByteCount(pNi->InImage);
    msg = MemoryAllocationTest(static_cast<const uint8_t *>(pSrc), 1, bytes <= INT_MAX ? static_cast<int>(bytes) : 0,
                               &status);
  }
  ENTRY_LOG(0x80000001, "In: pSrc=%p, pDes=%p, pNi=%p, pulJFIFSize=%p\n", pSrc, static_cast<void *>(pDes),
            static_cast<void *>(pNi), static_cast<void *>(pulJFIFSize));
  if (!pulJFIFSize || !pNi) {
    ENTRY_LOG(0x80000001, "Error!!Bad value: pNi=%p, pulJFIFSize=%p\n", static_cast<void *>(pNi),
              static_cast<void *>(pulJFIFSize));
    if (pStatus) *pStatus = SS_BADVALUE;
    jpgEncoderStop();
    return ERR_BADVALUE;
  }
  NIINIMAGE &in = pNi->InImage;
  NIOUTIMAGE &out = pNi->OutImage;
  if (msg == 0 && pSrc) {
    char name[64];
    if (PMDumpName(name, sizeof name, "JpegEN", in.CurPages, "_pSrc.tif"))
      PMDumpImage(pSrc, static_cast<uint64_t>(in.x) + in.Pixel, static_cast<uint64_t>(in.y) + in.Line, PMStride(in),
                  in.ScanMode & NI_MODE_MASK, pNi, name);
    ENTRY_LOG(0x80000001, "In: ScanMode=%d, BitsPerPixel=%d, x=%d, y=%d, Pixel=%d, Line=%d, BytesPerLine=%d\n",
              in.ScanMode, in.BitsPerPixel, in.x, in.y, static_cast<int>(in.Pixel), static_cast<int>(in.Line),
              static_cast<int>(in.BytesPerLine));
  }
  const int mode = in.ScanMode & NI_MODE_MASK;
  if (msg != 0) {
    // The self-test failed.
  } else if (!pSrc && !pDes) {
    ENTRY_LOG(0x80000001, "Reset Jpeg Encoder.\n");
    jpgReset(&out.InternalUse, 0);
  } else if (!pSrc || !pDes) {
    status = SS_ILLEGALINPUTBUFFER;
    ENTRY_LOG(0x80000001, "Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", pSrc, static_cast<void *>(pDes));
    msg = ERR_ILLEGALINPUTBUFFER;
  } else if (mode <= NI_MODE_BW) {
    status = SS_BADMODE;
    ENTRY_LOG(0x80000001, "Error!!Bad value: pNi->InImage.ScanMode=%d\n", in.ScanMode);
    msg = ERR_BADVALUE;
  } else {
    *pulJFIFSize = 0;
    long quality = 0;
    if (in.BitsPerPixel == 8 && out.Gray.Compression != 2) {
      status = SS_BADMODE;
      ENTRY_LOG(0x80000001, "Error!!Bad value: pNi->OutImage.Gray.Compression=%d\n", out.Gray.Compression);
      msg = ERR_BADVALUE;
    } else if ((in.BitsPerPixel == 24 || in.BitsPerPixel == 32) && out.Color.Compression != 2) {
      status = SS_BADMODE;
      ENTRY_LOG(0x80000001, "Error!!Bad value: pNi->OutImage.Color.Compression=%d\n", out.Color.Compression);
      msg = ERR_BADVALUE;
    } else if (in.BitsPerPixel != 8 && in.BitsPerPixel != 24 && in.BitsPerPixel != 32) {
      status = SS_NOTSUPPORT;
      ENTRY_LOG(0x80000001, "Error!!Not supported: pNi->InImage.BitsPerPixel=%d\n", in.BitsPerPixel);
      msg = ERR_NOTSUPPORT;
    } else if (const PMPageFault fault = PMCheckStridedPage(in, PMPageRule{PM_PAGE_ANY_COLOUR, 0, 0}, true);
               fault != PMPageFault::None) {
      // The coder reads pixels of the mode's depth, rows at the region's stride.
      status = PMPageFaultIsLayout(fault) ? SS_NOTSUPPORT : SS_ILLEGALDATA;
      ENTRY_LOG(0x80000001, "Error!!Bad value: ScanMode=%d, BitsPerPixel=%d, Pixel=%u, Line=%u\n", in.ScanMode,
                in.BitsPerPixel, static_cast<unsigned>(in.Pixel), static_cast<unsigned>(in.Line));
      msg = status == SS_NOTSUPPORT ? ERR_NOTSUPPORT : ERR_BADVALUE;
    } else {
      quality = in.BitsPerPixel == 8 ? out.Gray.JPEGQuality : out.Color.JPEGQuality;
      const long seq = channelSeqForEncoding(in);
      const uint64_t stride = PMStride(in);
      const auto *region = static_cast<const uint8_t *>(pSrc) + PMRegionOffset(in);
      bool done = false;
      if (stride > LONG_MAX / 2) {
        status = SS_ILLEGALDATA, msg = ERR_BADVALUE, done = true;
      } else if (jpgDoRunLibJPEG(0)) {
        done = encodeWithLibJpeg(source, region, pDes, pNi, quality, seq, static_cast<long>(stride), pulJFIFSize, &msg,
                                 &status);
      }
      if (!done) {
        status = 0;
        const JpgEncodeRequest request{(out.OutMode & 0x2000) ? 1 : 0, quality, in.BitsPerPixel, seq, in.Pixel, in.Line,
                                       static_cast<long>(stride),      in.XRes, in.YRes};
        msg = jpgEncoder(region, &request, reinterpret_cast<uint8_t **>(pDes), pulJFIFSize, &status);
      }
      if (msg == 0) {
        out.OutMode |= in.ScanMode | 0x80;
        out.ImageWidth = in.Pixel;
        out.ImageHeight = in.Line;
        if (*pulJFIFSize == 0) {
          status = SS_FAIL;
          ENTRY_LOG(0x80000001, "Error!!Wrong Jpeg size: pulJFIFSize[0]=0x%d", 0);
          msg = ERR_UNKNOWN;
        }
      }
    }
  }
  ENTRY_LOG(0x80000001, "Out: OutImage.ImageWidth=%d, OutImage.ImageHeight=%d, ulJFIFSize=%ld\n",
            static_cast<int>(out.ImageWidth), static_cast<int>(out.ImageHeight), static_cast<long>(*pulJFIFSize));
  if (pDes) {
    ENTRY_LOG(0x80000001, "Out: *pDes=%p\n", *pDes);
    if (msg == 0) dumpJpeg("JpegEN", in.CurPages, *pDes, *pulJFIFSize, "_pDes.jpg");
  }
  if (pStatus) *pStatus = status;
  jpgEncoderStop();
  ENTRY_LOG(0x80000001, "Out: Msg=%d, Status=%d\n", static_cast<int>(msg), static_cast<int>(status));
  return msg;
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

long JpegDecoderEXIF(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo,
                     unsigned long *pulJpegSize, long *pStatus) try {
  ENTRY_LOG(0x80000001, "In: pSrc=%p, pDes=%p, pNi=%p, pEXIFImageInfo=%p, pulJpegSize=%p\n", pSrc,
            static_cast<void *>(pDes), static_cast<void *>(pNi), pEXIFImageInfo, static_cast<void *>(pulJpegSize));
  long status = 0;
  long msg = 0;
  if (pNi && pulJpegSize)
    msg = MemoryAllocationTest(static_cast<const uint8_t *>(pSrc), 1,
                               *pulJpegSize <= INT_MAX ? static_cast<int>(*pulJpegSize) : 0, &status);
  if (msg == 0) msg = JpegDecoder(source, pSrc, pDes, pNi, pulJpegSize, &status);
  if (msg == 0 && pSrc && pulJpegSize && pEXIFImageInfo)
    msg = jpgReadEXIFImageInfo(static_cast<const uint8_t *>(pSrc), *pulJpegSize, pEXIFImageInfo, &status);
  if (pStatus) *pStatus = status;
  ENTRY_LOG(0x80000001, "Out: Msg=%d, Status=%d\n", static_cast<int>(msg), static_cast<int>(status));
  return msg;
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

long JpegEncoderEXIF(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo,
                     unsigned long *pulJFIFSize, long *pStatus) try {
  ENTRY_LOG(0x80000001, "In: pSrc=%p, pDes=%p, pNi=%p, pEXIFImageInfo=%p, pulJFIFSize=%p\n", pSrc,
            static_cast<void *>(pDes), static_cast<void *>(pNi), pEXIFImageInfo, static_cast<void *>(pulJFIFSize));
  long status = 0;
  long msg = 0;
  if (pNi) {
    const uint64_t bytes = PMRegionByteCount(pNi->InImage);
    msg = MemoryAllocationTest(static_cast<const uint8_t *>(pSrc), 1, bytes <= INT_MAX ? static_cast<int>(bytes) : 0,
                               &status);
  }
  if (msg == 0) msg = JpegEncoder(source, pSrc, pDes, pNi, pulJFIFSize, &status);
  if (msg == 0 && pDes && *pDes && pulJFIFSize && pEXIFImageInfo) {
    // In place: the encoders leave room behind the stream for the segment.
    auto **jfif = reinterpret_cast<uint8_t **>(pDes);
    msg = jpgWriteEXIFImageInfo(*jfif, *pulJFIFSize, jfif, pulJFIFSize, pEXIFImageInfo, &status);
  }
  if (pStatus) *pStatus = status;
  ENTRY_LOG(0x80000001, "Out: Msg=%d, Status=%d\n", static_cast<int>(msg), static_cast<int>(status));
  return msg;
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

}  // namespace pmjpeg
