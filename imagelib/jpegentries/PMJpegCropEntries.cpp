// The JPEG crop exports' bodies past their entry checks: the page's crop slot
// and the calling order of the crop pipelines (store the input, finish it, crop
// and hand out). Each log line names the source its edition gives.
#include "jpegentries/PMJpegCropEntries.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "core/PMPageCheck.h"
#include "core/PMPageLayout.h"
#include "core/PMPixel.h"
#include "jpeg/JPGCrop.h"
#include "jpeg/JPGCropCore.h"
#include "jpeg/JPGJpeg.h"
#include "jpeg/Jpeg.h"
#include "jpegentries/PMJpegCodecEntries.h"

namespace {

// Per export pair: page counters of the two sides and call counters by slot.
struct CropCounters {
  std::atomic<int> pages[2];            // pages counted per side (0 front, 1 rear)
  std::atomic<int> calls[9];            // calls counted per slot 0-8
  void clear() {
    for (auto &p : pages) p = 0;
    for (auto &c : calls) c = 0;
  }
};
CropCounters g_wholePage, g_strips;

int sideOf(const NIINIMAGE &in) {
  switch (in.ScanType) {
    case 3: return 1;
    case 2: return (in.CurPages % 2 == 0) ? 1 : 0;
    default: return 0;
  }
}

void releaseSlot(const char *source, CropCounters &c, NIDATA *ni) {
  uint8_t &slot = ni->OutImage.InternalUse;
  MDBG(0x80000001, "", "", "[%s:%d] %s Function resets. PMJPGImageId=%d\n", source, __LINE__, __func__, slot);
  if (slot <= 8) c.calls[slot] = 0;
  c.pages[sideOf(ni->InImage)] = 0;
  jpgPMReset(&slot, 0);
}

// Raw input is read by the mode's depth and samples, rows BytesPerLine apart.
// JPEG input carries its own geometry; a mode the record names must still
// agree with the stream's depth.
PMPageFault inputFault(const NIINIMAGE &in, bool jfifIn) {
  const PMPageRule rule{PM_PAGE_ANY_COLOUR, 0, 0};
  if (!jfifIn) return PMCheckPage(in, rule);
  const int mode = in.ScanMode & NI_MODE_MASK;
  if (mode == 0 || in.BitsPerPixel == 0) return PMPageFault::None;
  if (PMBitsOfMode(mode) == 0 || !(rule.modes & static_cast<unsigned>(mode))) return PMPageFault::Mode;
  return PMBitsOfMode(mode) == in.BitsPerPixel ? PMPageFault::None : PMPageFault::Depth;
}

// Keeps each input of the page in the debug folder as a JPEG (raw input is
// encoded first), counted per side.
void saveInput(const char *source, CropCounters &c, const char *name, bool strips, long side, void *pSrc,
               unsigned long jfifSize, const NIINIMAGE &in) {
  if (!pSrc || !(nDebugLevel & PM_DBG_IMAGES) || (nDebugLevel & 0x0F) != 0x0F) return;
  MDBG(0x80000001, "", "", "[%s:%d] %s In: Saving pSrc images...\n", source, __LINE__, name);
  const int count = ++c.pages[side];
  char file[64];
  std::snprintf(file, sizeof file, "%s_%04ld(%04d)_pSrc.jpg", strips ? "PMJpegCropCont" : "PMJpegCrop", side + 1,
                count % 10000);
  if (in.ScanMode & 0x80) {
    // The stream through its end marker: the caller's length may claim more.
    const uint64_t stream = jpgcrop::jfifLength(static_cast<const uint8_t *>(pSrc), jfifSize);
    if (stream <= UINT32_MAX) MDBG_RAWLv(0, pSrc, static_cast<uint32_t>(stream), file);
  } else {
    NIDATA tmp;
    std::memset(&tmp, 0, sizeof tmp);
    tmp.Size = sizeof tmp;
    tmp.InImage = in;
    tmp.OutImage.OutMode = in.BitsPerPixel == 8 ? 2 : 4;
    tmp.OutImage.Gray.Compression = tmp.OutImage.Color.Compression = 2;
    tmp.OutImage.Gray.JPEGQuality = tmp.OutImage.Color.JPEGQuality = 12;
    void *jpeg = nullptr;
    unsigned long size = 0;
    long st = 0;
    // The page passed the crop's check; the record asks for JPEG at its depth.
    if (pmjpeg::Encode(pmjpeg::CodecCall{.source = source, .pSrc = pSrc, .pDes = &jpeg, .pNi = &tmp, .pulSize = &size},
                       &st) == 0 &&
        jpeg && size <= UINT32_MAX)
      MDBG_RAWLv(0, jpeg, static_cast<uint32_t>(size), file);
    if (jpeg) FreeMemory(jpeg);
  }
  MDBG(0x80000001, "", "", "[%s:%d] %s Out: Saved pSrc images...\n", source, __LINE__, name);
}

long crop(const pmjpeg::CropCall &call, CropCounters &c, long *pStatus) {
  const pmjpeg::JpegCropRequest &r = call.request;
  long msg = 0, status = 0;
  NIINIMAGE &in = r.pNi->InImage;
  NIOUTIMAGE &out = r.pNi->OutImage;
  MDBG(0x80000001, "", "", "[%s:%d] %s In: pSrc=%p, pSrcRequest=%p, pDes=%p, pNi=%p\n", call.source, __LINE__,
       call.name, r.pSrc, r.pSrcRequest, static_cast<void *>(r.pDes), static_cast<void *>(r.pNi));
  MDBG(0x80000001, "", "", "[%s:%d] %s In: pNi->OutImage.AutoCrop=0x%X, pNi->OutImage.Rotate=%d\n", call.source,
       __LINE__, call.name, out.AutoCrop, out.Rotate);
  bool release = !r.pSrc && !r.pDes;  // neither buffer: the page ends, its slot is freed
  const bool jfifIn = (in.ScanMode & 0x80) != 0;
  const int bits = in.BitsPerPixel;
  const bool jpegOut =
      bits == 8 ? out.Gray.Compression == 2 : ((bits == 24 || bits == 32) && out.Color.Compression == 2);
  const uint8_t quality = jpegOut ? (bits == 8 ? out.Gray.JPEGQuality : out.Color.JPEGQuality) : 0;
  if (!jpegOut && (out.OutMode & 0x80)) {
    MDBG(0x80000001, "", "",
         "[%s:%d] %s Warning!! lIsJpegOutput=%d, but pNi->OutImage.OutMode=%d has set with JPEGACCESS. Remove "
         "JPEGACCESS setting.\n",
         call.source, __LINE__, call.name, 0, out.OutMode);
    out.OutMode = static_cast<uint16_t>(out.OutMode & ~0x80);
  }
  if (r.pulDesJFIFSize) *r.pulDesJFIFSize = 0;
  if (r.plDesStripHeight) *r.plDesStripHeight = 0;
  saveInput(call.source, c, call.name, call.strips, sideOf(in), r.pSrc, r.ulSrcJFIFSize, in);
  uint8_t &slot = out.InternalUse;
  const long rear = sideOf(in);
  if (msg == 0 && !release) {
    if (slot == 0 || (!call.strips && slot > 8)) {
      if (slot > 8) slot = 0;
      msg = jpgPMAssignedImageId(&slot, &status);
      MDBG(0x80000001, "", "", "[%s:%d] %s PMJPGImageId, ptr=%p, Id=%d\n", call.source, __LINE__, call.name,
           static_cast<void *>(&slot), slot);
      if (msg < 0) release = true;
    }
  }
  const bool compact = (out.OutMode & 0x2000) != 0;
  bool onePass = false;
  if (msg == 0 && !release && r.pSrc) {
    const int calls = slot <= 8 ? ++c.calls[slot] : 1;
    onePass = r.pDes && calls == 1 && !(out.AutoCrop & 0x04);
    if (!onePass) {
      const long seq =
          bits == 8 ? 0 : (jfifIn ? 1 : ((in.ScanMode & 0x7F) == 8 ? 2 : ((in.ScanMode & 0x7F) == 16 ? 5 : 1)));
      JpgCropInput input{};
      input.isJpeg = jfifIn, input.compact = compact, input.jpegOut = jpegOut, input.quality = quality;
      input.src = static_cast<const uint8_t *>(r.pSrc), input.size = r.ulSrcJFIFSize;
      input.bits = bits, input.seq = seq;
      input.width = in.Pixel, input.height = in.Line, input.pitch = in.BytesPerLine;
      input.xres = in.XRes, input.yres = in.YRes;
      msg = jpgPMSetInput(&slot, rear, &input, &status);
      if (msg < 0) release = true;
    }
  }
  if (msg == 0 && !release && r.pDes) {
    if (slot >= 1 && slot <= 8) msg = jpgPMFinishInput(&slot, rear, jpegOut, quality, &status);
    if (msg < 0) {
      release = true;
    } else if (onePass) {
      JpgCropRequest req{};
      req.lIsContScan = call.strips ? 1 : 0;
      req.lDoDirectJpegOutput = (compact || jfifIn) && jpegOut;
      req.pSrc = r.pSrc, req.ulSrcJFIFSize = r.ulSrcJFIFSize;
      if (call.strips) {
        req.pSrcRequest = r.pSrcRequest, req.ulSrcRequestJFIFSize = r.ulSrcRequestJFIFSize;
        req.lSrcRequestLines = r.lSrcRequestLines;
      }
      req.pNi = r.pNi, req.pDocInfo = r.pDocInfo;
      msg = jpgPMJpegCrop(&req, r.pDes, r.pulDesJFIFSize, &status);
      if (r.plDesStripHeight) *r.plDesStripHeight = msg < 0 ? 0 : static_cast<long>(out.ImageHeight);
      release = true;
    } else {
      long lines = 0;
      JpgCropRequest req{};
      req.lIsContScan = call.strips ? 1 : 0;
      req.pSrcRequest = r.pSrcRequest, req.ulSrcRequestJFIFSize = r.ulSrcRequestJFIFSize;
      req.lSrcRequestLines = r.lSrcRequestLines;
      req.pNi = r.pNi, req.pDocInfo = r.pDocInfo;
      msg = jpgPMJpegCropStrip(&req, r.pDes, r.pulDesJFIFSize, &lines, &status);
      if (r.plDesStripHeight) *r.plDesStripHeight = lines;
      // The page ends with any answer but "more strips".
      if (msg < 0 || status != SS_MORESTRIPS) release = true;
    }
  } else if (msg < 0) {
    release = true;
  }
  if (release) releaseSlot(call.source, c, r.pNi);
  *pStatus = status;
  return msg;
}

}  // namespace

namespace pmjpeg {

uint64_t CropInputBytes(const NIINIMAGE &in, unsigned long jfifSize, long rawLines) {
  if (in.ScanMode & 0x80) return jfifSize;
  // The input check comes after the self-test: nothing of lines the record
  // misstates is counted, so none of them is read.
  if (rawLines < 1 || inputFault(in, false) != PMPageFault::None) return 0;
  return static_cast<uint64_t>(rawLines - 1) * in.BytesPerLine +
         (static_cast<uint64_t>(in.BitsPerPixel) * in.Pixel + 7) / 8;
}

PMPageFault CropInputFault(NIINIMAGE &in, const void *src, unsigned long jfifSize) {
  const bool jfifIn = (in.ScanMode & 0x80) != 0;
  if (jfifIn && in.BitsPerPixel == 0 && jfifSize) {
    JpgHeaderFacts facts = {};
    long st = 0;
    if (jpgGetJFIFImageInfo(static_cast<const uint8_t *>(src), jfifSize, &facts, &st) >= 0)
      in.BitsPerPixel = static_cast<uint8_t>(facts.bitsPerPixel);
  }
  return inputFault(in, jfifIn);
}

void ResetCrops(const CropCall &call) {
  MDBG(0x80000001, "", "", "[%s:%d] %s Reset all.\n", call.source, __LINE__, call.name);
  (call.strips ? g_strips : g_wholePage).clear();
  jpgPMReset(nullptr, 1);
}

void ReleaseCropSlot(const CropCall &call) {
  releaseSlot(call.source, call.strips ? g_strips : g_wholePage, call.request.pNi);
}

long Crop(const CropCall &call, long *status) { return crop(call, call.strips ? g_strips : g_wholePage, status); }

}  // namespace pmjpeg
