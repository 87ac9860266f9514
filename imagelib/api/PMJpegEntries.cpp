// Entries of the JPEG exports through the export frame. The coders: the
// record, the stream's size and the self-test, the reset of a call without
// buffers, then the export's own refusals. The crops: the reset of a call
// without a record, the self-test over the inputs, the page's origin and the
// input as stated. Each refusal's log line names the field refused; the work is
// the bodies' in jpegentries/.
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
  void *pSrc;          // the stream (decoder) or page (encoder)
  void **pDes;         // the caller's output
  NIDATA *pNi;         // the page's record
  unsigned long *pulSize;  // decoder: the stream's bytes; encoder: bytes written
  long *pStatus;           // the caller's status word
};

PMFrame codecFrame(const CodecEntry &e, const char *tag) {
  PMFrame f = PMFrameOf(e.func, tag, e.pSrc, e.pDes, e.pNi);
  f.source = e.source;
  f.second.jpegSize = e.pulSize;
  return f;
}

// Decoder: a source comes with its size (a missing record is the record check's).
bool needStreamSize(PMFrame &f) {
  if (!f.ni || !f.src || f.second.jpegSize) return true;
  return PMFrameRefuse(f, ERR_BADVALUE, SS_BADVALUE, "pulJpegSize", 0);
}

// The self-test reads the stream's last byte (high debug levels), which the
// page does not measure.
bool probeStream(PMFrame &f) {
  const unsigned long size = f.second.jpegSize ? *f.second.jpegSize : 0;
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
  if (!f.ni || f.second.jpegSize) return true;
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

// A page the record misstates: a layout the coders do not read (mode, depth,
// samples) is not supported, another misstatement is illegal data.
bool refusePage(PMFrame &f, const PMPageRule &rule, PMPageFault fault) {
  const bool layout = PMPageFaultIsLayout(fault);
  f.status = layout ? SS_NOTSUPPORT : SS_ILLEGALDATA;
  PMLogPageRefusal(f.func, f.ni->InImage, rule, fault);
  f.msg = layout ? ERR_NOTSUPPORT : ERR_BADVALUE;
  return false;
}

// The coder reads pixels of the mode's depth, rows at the region's stride.
bool needEncodablePage(PMFrame &f) {
  const PMPageRule rule{PM_PAGE_ANY_COLOUR, 0, 0};
  const PMPageFault fault = PMCheckStridedPage(f.ni->InImage, rule, true);
  return fault == PMPageFault::None || refusePage(f, rule, fault);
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
    const pmjpeg::CodecCall call{
        .source = e.source, .pSrc = e.pSrc, .pDes = e.pDes, .pNi = e.pNi, .pulSize = e.pulSize};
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
        f.msg = pmjpeg::Encode(
            pmjpeg::CodecCall{.source = e.source, .pSrc = e.pSrc, .pDes = e.pDes, .pNi = e.pNi, .pulSize = e.pulSize},
            &f.status);
    }
  }
  f.tag = nullptr;
  const long msg = PMFrameLeave(f, e.pStatus);
  jpgEncoderStop();
  return msg;
}

// The crop's call rides in the frame's second input.
const pmjpeg::CropCall &cropOf(const PMFrame &f) { return *f.second.cropCall; }

// Without a record every slot of the export's kind is reset, and the call succeeds.
bool cropRecordOrReset(PMFrame &f) {
  if (f.ni) return true;
  pmjpeg::ResetCrops(cropOf(f));
  f.msg = 0, f.status = 0;
  return false;
}

int asCount(uint64_t n) { return n <= INT_MAX ? static_cast<int>(n) : 0; }

// The self-test reads the last byte of the block and of the next page's first
// lines (high debug levels), as the record counts them.
bool probeCropInputs(PMFrame &f) {
  const pmjpeg::JpegCropRequest &r = cropOf(f).request;
  const NIINIMAGE &in = f.ni->InImage;
  f.msg =
      MemoryAllocationTest(static_cast<const uint8_t *>(r.pSrc), 1,
                           asCount(pmjpeg::CropInputBytes(in, r.ulSrcJFIFSize, static_cast<long>(in.Line))), &f.status);
  if (f.msg == 0 && r.pSrcRequest)
    f.msg = MemoryAllocationTest(static_cast<const uint8_t *>(r.pSrcRequest), 1,
                                 asCount(pmjpeg::CropInputBytes(in, r.ulSrcRequestJFIFSize, r.lSrcRequestLines)),
                                 &f.status);
  return f.msg == 0;
}

// The page starts at the source's start; several documents are not cut from a
// simplex page.
bool needWholeCropPage(PMFrame &f) {
  const NIINIMAGE &in = f.ni->InImage;
  const NIOUTIMAGE &out = f.ni->OutImage;
  if (in.x != 0) return PMFrameRefuse(f, ERR_NOTSUPPORT, SS_ILLEGALDATA, "pNi->InImage.x", in.x);
  if (in.y != 0) return PMFrameRefuse(f, ERR_NOTSUPPORT, SS_ILLEGALDATA, "pNi->InImage.y", in.y);
  if (in.ScanType == 0 && (out.AutoCrop & 0x80))
    return PMFrameRefuse(f, ERR_NOTSUPPORT, SS_ILLEGALDATA, "pNi->OutImage.AutoCrop (simplex)", out.AutoCrop);
  return true;
}

// The record states the input the crop reads; without a source there is none.
bool needCropInputAsStated(PMFrame &f) {
  if (!f.src) return true;
  const PMPageFault fault = pmjpeg::CropInputFault(f.ni->InImage, f.src, cropOf(f).request.ulSrcJFIFSize);
  return fault == PMPageFault::None || refusePage(f, PMPageRule{PM_PAGE_ANY_COLOUR, 0, 0}, fault);
}

long crop(const pmjpeg::CropCall &call) {
  const pmjpeg::JpegCropRequest &r = call.request;
  PMFrame f = PMFrameOf(call.name, nullptr, r.pSrc, r.pDes, r.pNi);
  f.source = call.source;
  f.second.cropCall = &call;
  f.noProbe = true;
  if (PMFrameEnterChecks(
          f, {cropRecordOrReset, PMFrameNeedsRecord, probeCropInputs, needWholeCropPage, needCropInputAsStated}))
    f.msg = pmjpeg::Crop(call, &f.status);
  else if (f.ni) pmjpeg::ReleaseCropSlot(call);  // a refused call ends the page
  return PMFrameLeave(f, r.pStatus);
}

}  // namespace

namespace pmjpeg {

long JpegDecoder(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJpegSize,
                 long *pStatus) try {
  return decode(CodecEntry{.func = __func__,
                           .source = source,
                           .pSrc = pSrc,
                           .pDes = pDes,
                           .pNi = pNi,
                           .pulSize = pulJpegSize,
                           .pStatus = pStatus});
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

long JpegEncoder(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJFIFSize,
                 long *pStatus) try {
  return encode(CodecEntry{.func = __func__,
                           .source = source,
                           .pSrc = pSrc,
                           .pDes = pDes,
                           .pNi = pNi,
                           .pulSize = pulJFIFSize,
                           .pStatus = pStatus});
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
  long msg = decode(CodecEntry{.func = "JpegDecoder",
                               .source = source,
                               .pSrc = pSrc,
                               .pDes = pDes,
                               .pNi = pNi,
                               .pulSize = pulJpegSize,
                               .pStatus = &status});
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
  long msg = encode(CodecEntry{.func = "JpegEncoder",
                               .source = source,
                               .pSrc = pSrc,
                               .pDes = pDes,
                               .pNi = pNi,
                               .pulSize = pulJFIFSize,
                               .pStatus = &status});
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

long JpegCropEx(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo,
                unsigned long *pulDesJFIFSize, long *pStatus, unsigned long ulSrcJFIFSize, long *plDesStripHeight) try {
  JpegCropRequest request{};
  request.pSrc = pSrc, request.ulSrcJFIFSize = ulSrcJFIFSize;
  request.pDes = pDes, request.pulDesJFIFSize = pulDesJFIFSize, request.plDesStripHeight = plDesStripHeight;
  request.pNi = pNi, request.pDocInfo = pDocInfo, request.pStatus = pStatus;
  return crop(CropCall{source, __func__, false, request});
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

long JpegCropContEx(const char *source, const JpegCropRequest &request) try {
  return crop(CropCall{source, __func__, true, request});
} catch (...) {
  return PMExportFailure(__func__, request.pStatus);
}

}  // namespace pmjpeg

#undef ENTRY_LOG
