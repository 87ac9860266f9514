// Entries of the JPEG codec exports through the export frame: the record, the
// stream's size and the self-test, the reset of a call without buffers, then
// the export's own refusals, each log line naming the field refused. The work
// is the bodies' in jpegentries/.
#include "api/PMJpegEntries.h"

#include <climits>

#include "api/PMExportFrame.h"
#include "core/PMDebug.h"
#include "core/PMExportFailure.h"
#include "core/PMMemory.h"
#include "core/PMPageCheck.h"
#include "jpeg/JPGJpeg.h"
#include "jpeg/Jpeg.h"
#include "jpegentries/PMJpegCodecEntries.h"

// A line of the export the frame serves, under the frame's source name.
#define ENTRY_LOG(f, fmt, ...) \
  MDBG(0x80000001, "", "", "[%s:%d] %s " fmt, (f).source, __LINE__, (f).func, ##__VA_ARGS__)

namespace {

// The output's Compression value that asks for JPEG.
constexpr int kJpegCompression = 2;

// One codec export's call as it arrived, named for its log lines.
struct CodecEntry {
  const char *func;    // the export's name
  const char *source;  // the source name the log lines carry
  void *pSrc;
  void **pDes;
  NIDATA *pNi;
  unsigned long *pulSize;  // decoder: the stream's bytes; encoder: bytes written
  long *pStatus;
};

// The stream's size pointer travels as the frame's second input.
unsigned long *sizeOf(const PMFrame &f) { return static_cast<unsigned long *>(const_cast<void *>(f.second)); }

PMFrame codecFrame(const CodecEntry &e, const char *tag) {
  PMFrame f = PMFrameOf(e.func, tag, e.pSrc, e.pDes, e.pNi);
  f.source = e.source;
  f.second = e.pulSize;
  return f;
}

// Decoder: a source comes with its size (a missing record is the record check's).
bool needStreamSize(PMFrame &f) {
  if (!f.ni || !f.src || f.second) return true;
  return PMFrameRefuse(f, ERR_BADVALUE, SS_BADVALUE, "pulJpegSize", 0);
}

// The self-test reads the stream's last byte (high debug levels), which the
// page does not measure.
bool probeStream(PMFrame &f) {
  const unsigned long size = f.second ? *sizeOf(f) : 0;
  f.msg = MemoryAllocationTest(static_cast<const uint8_t *>(f.src), 1, size <= INT_MAX ? static_cast<int>(size) : 0,
                               &f.status);
  return f.msg == 0;
}

// A window of lines is a multiple of 16; a later window without a count is one line.
bool needWholeWindows(PMFrame &f) {
  const NIOUTIMAGE &out = f.ni->OutImage;
  const long lines = (out.Jpeg.JPEGDecodeLines == 0 && out.Jpeg.JPEGDecodePosY > 0) ? 1 : out.Jpeg.JPEGDecodeLines;
  if (lines % 16 == 0) return true;
  return PMFrameRefuse(f, ERR_BADVALUE, SS_ILLEGALDATA, "pNi->OutImage.Jpeg.JPEGDecodeLines", out.Jpeg.JPEGDecodeLines);
}

// Encoder: the size of the stream written goes through pulJFIFSize (a missing
// record is the record check's).
bool needSizeOutput(PMFrame &f) {
  if (!f.ni || f.second) return true;
  return PMFrameRefuse(f, ERR_BADVALUE, SS_BADVALUE, "pulJFIFSize", 0);
}

// The output's compression for the page's depth is JPEG.
bool needJpegCompression(PMFrame &f) {
  const int bits = f.ni->InImage.BitsPerPixel;
  const NIOUTIMAGE &out = f.ni->OutImage;
  if (bits == 8 && out.Gray.Compression != kJpegCompression)
    return PMFrameRefuse(f, ERR_BADVALUE, SS_BADMODE, "pNi->OutImage.Gray.Compression", out.Gray.Compression);
  if ((bits == 24 || bits == 32) && out.Color.Compression != kJpegCompression)
    return PMFrameRefuse(f, ERR_BADVALUE, SS_BADMODE, "pNi->OutImage.Color.Compression", out.Color.Compression);
  return true;
}

bool needCodedDepth(PMFrame &f) {
  const int bits = f.ni->InImage.BitsPerPixel;
  if (bits == 8 || bits == 24 || bits == 32) return true;
  return PMFrameRefuse(f, ERR_NOTSUPPORT, SS_NOTSUPPORT, "pNi->InImage.BitsPerPixel", bits);
}

// The coder reads pixels of the mode's depth, rows at the region's stride.
bool needEncodablePage(PMFrame &f) {
  const NIINIMAGE &in = f.ni->InImage;
  const PMPageRule rule{PM_PAGE_ANY_COLOUR, 0, 0};
  const PMPageFault fault = PMCheckStridedPage(in, rule, true);
  if (fault == PMPageFault::None) return true;
  const bool layout = PMPageFaultIsLayout(fault);
  f.status = layout ? SS_NOTSUPPORT : SS_ILLEGALDATA;
  PMLogPageRefusal(f.func, in, rule, fault);
  f.msg = layout ? ERR_NOTSUPPORT : ERR_BADVALUE;
  return false;
}

// Neither buffer: the record's slot is released and the call succeeds.
void releaseSlot(PMFrame &f, const char *coder) {
  ENTRY_LOG(f, "Reset Jpeg %s.\n", coder);
  jpgReset(&f.ni->OutImage.InternalUse, 0);
}

long decode(const CodecEntry &e) {
  jpgDecoderRun();
  PMFrame f = codecFrame(e, nullptr);
  f.noProbe = true;
  if (PMFrameEnterChecks(f, {needStreamSize, PMFrameNeedsRecord, probeStream})) {
    const pmjpeg::CodecCall call{e.source, e.pSrc, e.pDes, e.pNi, e.pulSize};
    const uint16_t page = pmjpeg::DecoderDumpPage(call);
    if (!e.pSrc && !e.pDes) releaseSlot(f, "Decoder");
    else if (needWholeWindows(f) && PMFrameNeedsSource(f)) f.msg = pmjpeg::Decode(call, page, &f.status);
  }
  const long msg = PMFrameLeave(f, e.pStatus);
  jpgDecoderStop();
  return msg;
}

long encode(const CodecEntry &e) {
  jpgEncoderRun();
  PMFrame f = codecFrame(e, "JpegEN");  // the tag names the source page's dump
  if (PMFrameEnterChecks(f, {needSizeOutput, PMFrameNeedsRecord})) {
    f.tag = nullptr;  // the output is JFIF, not a page to dump
    if (!e.pSrc && !e.pDes) {
      releaseSlot(f, "Encoder");
    } else if (PMFrameNeedsBuffers(f) && PMFrameNeedsGrayOrColor(f)) {
      *e.pulSize = 0;
      if (needJpegCompression(f) && needCodedDepth(f) && needEncodablePage(f))
        f.msg = pmjpeg::Encode(pmjpeg::CodecCall{e.source, e.pSrc, e.pDes, e.pNi, e.pulSize}, &f.status);
    }
  }
  f.tag = nullptr;
  const long msg = PMFrameLeave(f, e.pStatus);
  jpgEncoderStop();
  return msg;
}

}  // namespace

namespace pmjpeg {

long JpegDecoder(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJpegSize,
                 long *pStatus) try {
  return decode(CodecEntry{__func__, source, pSrc, pDes, pNi, pulJpegSize, pStatus});
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

long JpegEncoder(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJFIFSize,
                 long *pStatus) try {
  return encode(CodecEntry{__func__, source, pSrc, pDes, pNi, pulJFIFSize, pStatus});
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

long JpegDecoderEXIF(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo,
                     unsigned long *pulJpegSize, long *pStatus) try {
  MDBG(0x80000001, "", "", "[%s:%d] %s In: pSrc=%p, pDes=%p, pNi=%p, pEXIFImageInfo=%p, pulJpegSize=%p\n", source,
       __LINE__, __func__, pSrc, static_cast<void *>(pDes), static_cast<void *>(pNi), pEXIFImageInfo,
       static_cast<void *>(pulJpegSize));
  long status = 0;
  // The stream goes through the decoder's own entry, logged as the decoder.
  long msg = decode(CodecEntry{"JpegDecoder", source, pSrc, pDes, pNi, pulJpegSize, &status});
  if (msg == 0 && pSrc && pulJpegSize && pEXIFImageInfo)
    msg = jpgReadEXIFImageInfo(static_cast<const uint8_t *>(pSrc), *pulJpegSize, pEXIFImageInfo, &status);
  if (pStatus) *pStatus = status;
  MDBG(0x80000001, "", "", "[%s:%d] %s Out: Msg=%d, Status=%d\n", source, __LINE__, __func__, static_cast<int>(msg),
       static_cast<int>(status));
  return msg;
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

long JpegEncoderEXIF(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo,
                     unsigned long *pulJFIFSize, long *pStatus) try {
  MDBG(0x80000001, "", "", "[%s:%d] %s In: pSrc=%p, pDes=%p, pNi=%p, pEXIFImageInfo=%p, pulJFIFSize=%p\n", source,
       __LINE__, __func__, pSrc, static_cast<void *>(pDes), static_cast<void *>(pNi), pEXIFImageInfo,
       static_cast<void *>(pulJFIFSize));
  long status = 0;
  // The page goes through the encoder's own entry, logged as the encoder.
  long msg = encode(CodecEntry{"JpegEncoder", source, pSrc, pDes, pNi, pulJFIFSize, &status});
  if (msg == 0 && pDes && *pDes && pulJFIFSize && pEXIFImageInfo) {
    // In place: the encoders leave room behind the stream for the segment.
    auto **jfif = reinterpret_cast<uint8_t **>(pDes);
    msg = jpgWriteEXIFImageInfo(*jfif, *pulJFIFSize, jfif, pulJFIFSize, pEXIFImageInfo, &status);
  }
  if (pStatus) *pStatus = status;
  MDBG(0x80000001, "", "", "[%s:%d] %s Out: Msg=%d, Status=%d\n", source, __LINE__, __func__, static_cast<int>(msg),
       static_cast<int>(status));
  return msg;
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

}  // namespace pmjpeg
