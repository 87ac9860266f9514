// The JPEG codec exports' bodies past their entry checks: whole-image and strip
// decoding and encoding. libjpeg does the work while it is loaded and usable;
// the library's own codec takes over when it fails. Each log line names the
// source its edition gives.
#include "jpegentries/PMJpegCodecEntries.h"

#include <atomic>
#include <climits>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMPageLayout.h"
#include "core/PMPixel.h"
#include "jpeg/JPGJpeg.h"

// A log line of the calling function: `source` is its parameter.
#define ENTRY_LOG(level, fmt, ...) MDBG((level), "", "", "[%s:%d] %s " fmt, source, __LINE__, __func__, ##__VA_ARGS__)

namespace {

// Page number of the decoder's dumps when the record carries none.
std::atomic<uint16_t> g_decoderPage{0};

// Filled by whichever decoder ran and copied into the record by putGeometry. A resolution of 0
// means none was found.
struct Geometry {
  // Bits per pixel, px, lines, bytes per line, dpi
  long bits = 0, width = 0, height = 0, bytesPerLine = 0, xRes = 0, yRes = 0;
};

// The dump call takes a 32-bit size, so a longer stream is skipped rather than cut short by the
// cast.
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
  // A stream without a resolution leaves the caller's XRes and YRes as they were.
  if (g.xRes > 0) in.XRes = static_cast<uint16_t>(g.xRes);
  if (g.yRes > 0) in.YRes = static_cast<uint16_t>(g.yRes);
  ni->OutImage.ImageWidth = in.Pixel;
  ni->OutImage.ImageHeight = in.Line;
  // Saved first because each branch below rewrites ScanMode as a whole, and the 0x80 flag has to
  // survive that.
  const uint8_t jpegBit = in.ScanMode & 0x80;
  if (g.bits == 8) {
    in.SamplePerPixel = 1;
    in.ScanMode = jpegBit | NI_MODE_GRAY;
  } else if (g.bits == 24) {
    in.SamplePerPixel = 3;
    in.ScanMode = jpegBit | NI_MODE_RGB;
  } else if (g.bits == 32) {
    // The depth alone can't tell RGBA from ARGB, so the mode the caller asked for in OutMode is
    // recorded.
    in.SamplePerPixel = 4;
    in.ScanMode = jpegBit | (ni->OutImage.OutMode & NI_MODE_MASK);
  }
}

// libjpeg path of one decode call. false: the call goes to the own codec
// (msg and status say why libjpeg gave up); true: msg and status are final.
bool decodeWithLibJpeg(const char *source, const uint8_t *src, uint8_t **des, NIDATA *ni, unsigned long size,
                       Geometry *g, long *msg, long *status) {
  NIOUTIMAGE &out = ni->OutImage;
  // The slot lives in the caller's record and carries the decoder from one strip call to the next,
  // so the same record must come back for every strip of a page.
  uint8_t &slot = out.InternalUse;
  const long posY = out.Jpeg.JPEGDecodePosY;
  if (posY == 0) {
    // Position 0 starts a new page: whatever an unfinished earlier decode left in the slot is
    // dropped first.
    jpgReset(&slot, 0);
    *msg = jpgLibJPEGDecoderInitialize(&slot, src, size, PMChannelSeqOfMode(out.OutMode & NI_MODE_MASK), &g->bits,
                                       &g->width, &g->height, &g->xRes, &g->yRes, status);
    if (*msg < 0) {
      // Only ERR_PROCESSFAIL is reported through jpgDoRunLibJPEG(1); other errors just hand this
      // page to the own codec.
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
    // After one strip of 16 lines pos is 16, so a call with JPEGDecodePosY 32 is refused, and so
    // is a repeat of position 8.
    if (*msg >= 0 && pos != posY) {
      // libjpeg hands lines out in order only.
      ENTRY_LOG(0x80000001, "Error!!Wrong calling sequence: JPEGDecodePosY=%d, lines read=%d\n", static_cast<int>(posY),
                static_cast<int>(pos));
      *msg = ERR_NOTAVAILABLE, *status = SS_FAIL;
    }
    // Returning true keeps the own codec out of a page that libjpeg has begun; the slot is
    // cleared, so the page has to start again at position 0.
    if (*msg < 0) {
      jpgLibJPEGDecoderFinish(&slot, nullptr);
      slot = 0;
      return true;
    }
    // The resolution was not asked for again above; the values stored by the first strip are
    // carried over so that putGeometry writes them back unchanged.
    g->xRes = ni->InImage.XRes;
    g->yRes = ni->InImage.YRes;
  }
  // Bits are rounded up to whole bytes: 101 px at 24 bits give (2424 + 7) / 8 = 303.
  g->bytesPerLine = (g->width * g->bits + 7) / 8;
  long lines = out.Jpeg.JPEGDecodeLines == 0 ? g->height : out.Jpeg.JPEGDecodeLines;
  // The last strip may be shorter than asked: with height 100, position 96 and 16 lines requested,
  // 4 are read.
  if (lines > g->height - posY) lines = g->height - posY;
  long readStatus = 0;
  *msg = jpgLibJPEGDecoderReadStrip(&slot, des, lines, g->bytesPerLine, &readStatus);
  // Kept apart so that a clean read doesn't wipe a status set by the initialisation.
  if (readStatus) *status = readStatus;
  // Tests the requested count, not the clamped one; 96 + 16 >= 100 ends the page just as an exact
  // fit would.
  const bool lastStrip = out.Jpeg.JPEGDecodeLines == 0 || posY + out.Jpeg.JPEGDecodeLines >= g->height;
  if (*msg < 0 || lastStrip) {
    long finishStatus = 0;
    // The lines are already delivered, so a failure here is only logged and *msg keeps the result
    // of the read.
    const long finished = jpgLibJPEGDecoderFinish(&slot, &finishStatus);
    if (finished == ERR_PROCESSFAIL)
      ENTRY_LOG(0x80000001, "Warning!! LibJpeg Finish stage throws exception. Ignore!! Msg=%d, Status=%d\n",
                static_cast<int>(finished), static_cast<int>(finishStatus));
    // Zero marks the slot as free, also for the own codec, which gets the same slot if this call
    // falls back.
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
  // The whole image is written in one call, so the slot is local and no encoder state reaches the
  // record.
  uint8_t id = 0;
  *msg = jpgLibJPEGEncoderInitialize(&id, quality, seq, in.BitsPerPixel, in.Pixel, in.Line, in.XRes, in.YRes, status);
  if (*msg >= 0) *msg = jpgLibJPEGEncoderWriteStrip(&id, region, in.Line, stride, status);
  if (*msg >= 0) {
    *msg = jpgLibJPEGEncoderFinish(&id, reinterpret_cast<uint8_t **>(des), size, status);
    // Treated as success at this point; Encode still reports ERR_UNKNOWN if the size turns out to
    // be 0.
    if (*msg == ERR_PROCESSFAIL) {
      ENTRY_LOG(0x80000001, "Warning!! LibJpeg Finish stage throws exception. Ignore!! Msg=%d, Status=%d\n",
                static_cast<int>(*msg), static_cast<int>(*status));
      *msg = 0;
    }
  }
  // Runs before the result is examined, so the slot is released on success and on each failure
  // alike.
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

// Gray has no channel order and gets CS_RGB0; a mode other than RGBA or ARGB counts as plain RGB,
// whatever the depth.
long channelSeqForEncoding(const NIINIMAGE &in) {
  if (in.BitsPerPixel == 8) return CS_RGB0;
  const int mode = in.ScanMode & NI_MODE_MASK;
  return mode == NI_MODE_RGBA ? CS_RGBA : (mode == NI_MODE_ARGB ? CS_ARGB : CS_RGB);
}

}  // namespace

// After this, a decode whose record has no page number is dumped as page 0 again.
void PMJpegExportsResetState() { g_decoderPage = 0; }

namespace pmjpeg {

// Picks the page number for the dumps of one decode call. The result is handed to Decode, so the
// source and the decoded image carry the same number. Later strips return CurPages and leave the
// counter alone.
uint16_t DecoderDumpPage(const CodecCall &call) {
  const char *const source = call.source;
  NIDATA *const pNi = call.pNi;
  const NIOUTIMAGE &out = pNi->OutImage;
  const unsigned long size = call.pulSize ? *call.pulSize : 0;
  ENTRY_LOG(0x80000001, "In: JPEGDecodePosY=%d, JPEGDecodeLines=%d, InternalUse=%d, OutMode=%d\n",
            out.Jpeg.JPEGDecodePosY, out.Jpeg.JPEGDecodeLines, out.InternalUse, out.OutMode);
  uint16_t page = pNi->InImage.CurPages;
  if (call.pSrc && size && out.Jpeg.JPEGDecodePosY == 0) {
    if ((nDebugLevel & PM_DBG_LEVEL_MASK) > 4 && size <= UINT32_MAX)
      MDBG_RAWLv(0, call.pSrc, static_cast<uint32_t>(size), "PMJpegDE_Current_pSrc.jpg");
    // A numbered record reseeds the counter: page 7 is dumped as 7 and leaves 8 for the next
    // record that has no number.
    if (page) g_decoderPage = page;
    page = g_decoderPage.fetch_add(1);
    dumpJpeg("JpegDE", page, call.pSrc, size, "_pSrc.jpg");
  }
  return page;
}

// Without pDes only the header is read; otherwise libjpeg is tried first and the own codec takes
// what it declines. Each path fills g, and the record is updated from it in one place. pulSize
// must not be null here, unlike in DecoderDumpPage.
long Decode(const CodecCall &call, uint16_t page, long *status) {
  const char *const source = call.source;
  NIOUTIMAGE &out = call.pNi->OutImage;
  const long posY = out.Jpeg.JPEGDecodePosY;
  const unsigned long size = *call.pulSize;
  const auto *src = static_cast<const uint8_t *>(call.pSrc);
  Geometry g;
  long msg = 0;
  if (!call.pDes) {
    JpgHeaderFacts header = {};
    msg = jpgGetJFIFImageInfo(src, size, &header, status);
    g.bits = header.bitsPerPixel, g.width = header.width, g.height = header.height;
    g.xRes = header.xResolution, g.yRes = header.yResolution;
    g.bytesPerLine = (g.width * g.bits + 7) / 8;
  } else {
    bool done = false;
    // Asked on every call, since a failure reported earlier with argument 1 may have changed the
    // answer.
    if (jpgDoRunLibJPEG(0))
      done = decodeWithLibJpeg(source, src, reinterpret_cast<uint8_t **>(call.pDes), call.pNi, size, &g, &msg, status);
    if (!done) {
      *status = 0;
      // The position goes along because later strips of a page the own codec began also arrive
      // here, after decodeWithLibJpeg has found no libjpeg position for the slot.
      const JpgDecodeWindow window{posY, out.Jpeg.JPEGDecodeLines, PMChannelSeqOfMode(out.OutMode & NI_MODE_MASK)};
      const JpgDecodedFacts facts{.plBitsPerPixel = &g.bits,
                                  .plWidth = &g.width,
                                  .plHeight = &g.height,
                                  .plBytesPerLine = &g.bytesPerLine,
                                  .plXResolution = &g.xRes,
                                  .plYResolution = &g.yRes};
      msg = jpgDecoder(&out.InternalUse, src, size, &window, reinterpret_cast<uint8_t **>(call.pDes), &facts, status);
    }
  }
  // After a failure g may be only partly filled, so the record keeps its old geometry.
  const bool decoded = msg >= 0;
  if (decoded) putGeometry(call.pNi, g);
  ENTRY_LOG(0x80000001, "Out: pNi->InImage.BitsPerPixel=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d\n",
            call.pNi->InImage.BitsPerPixel, static_cast<int>(call.pNi->InImage.Pixel),
            static_cast<int>(call.pNi->InImage.Line));
  // Only a whole-page call is dumped: a strip buffer holds fewer than g.height rows, and the dump
  // would read past its end.
  if (call.pDes && decoded && *call.pDes && posY == 0 && out.Jpeg.JPEGDecodeLines == 0) {
    char name[64];
    if (PMDumpName(name, sizeof name, "JpegDE", page, "_pDes.tif"))
      PMDumpImage(*call.pDes, g.width, g.height, g.bytesPerLine, g.bits == 8 ? NI_MODE_GRAY : NI_MODE_RGB, call.pNi,
                  name);
  }
  return msg;
}

// Encodes the region the record describes in one call, through libjpeg or, when that declines, the
// own codec. The record's OutImage is updated only after a result of 0.
long Encode(const CodecCall &call, long *status) {
  const char *const source = call.source;
  const NIINIMAGE &in = call.pNi->InImage;
  NIOUTIMAGE &out = call.pNi->OutImage;
  long msg = 0;
  const long quality = in.BitsPerPixel == 8 ? out.Gray.JPEGQuality : out.Color.JPEGQuality;
  const long seq = channelSeqForEncoding(in);
  const uint64_t stride = PMStride(in);
  // The offset moves the start to the first pixel of the region, while rows still advance by the
  // stride of the full image.
  const auto *region = static_cast<const uint8_t *>(call.pSrc) + PMRegionOffset(in);
  bool done = false;
  // Checked before the casts to long below; done is set so that neither encoder sees such a
  // stride.
  if (stride > LONG_MAX / 2) {
    *status = SS_ILLEGALDATA, msg = ERR_BADVALUE, done = true;
  } else if (jpgDoRunLibJPEG(0)) {
    done = encodeWithLibJpeg(source, region, call.pDes, call.pNi, quality, seq, static_cast<long>(stride), call.pulSize,
                             &msg, status);
  }
  if (!done) {
    *status = 0;
    // On i386 a size past LONG_MAX turns negative: the encoder refuses it.
    const JpgEncodeRequest request{.lCompactMode = (out.OutMode & 0x2000) ? 1 : 0,
                                   .lQuality = quality,
                                   .lBitsPerPixel = in.BitsPerPixel,
                                   .lChannelSeq = seq,
                                   .lWidth = static_cast<long>(in.Pixel),
                                   .lHeight = static_cast<long>(in.Line),
                                   .lBytesPerLine = static_cast<long>(stride),
                                   .lXResolution = in.XRes,
                                   .lYResolution = in.YRes};
    msg = jpgEncoder(region, &request, reinterpret_cast<uint8_t **>(call.pDes), call.pulSize, status);
  }
  if (msg == 0) {
    // Bits are added, not replaced: OutMode 0x2002 with ScanMode 2 becomes 0x2082, so the compact
    // flag 0x2000 stays set.
    out.OutMode |= in.ScanMode | 0x80;
    out.ImageWidth = in.Pixel;
    out.ImageHeight = in.Line;
    // An encoder can report success and still deliver nothing; this turns it into an error, and
    // the dump below is skipped.
    if (*call.pulSize == 0) {
      *status = SS_FAIL;
      ENTRY_LOG(0x80000001, "Error!!Wrong Jpeg size: pulJFIFSize[0]=0x%d", 0);
      msg = ERR_UNKNOWN;
    }
  }
  ENTRY_LOG(0x80000001, "Out: OutImage.ImageWidth=%d, OutImage.ImageHeight=%d, ulJFIFSize=%ld\n",
            static_cast<int>(out.ImageWidth), static_cast<int>(out.ImageHeight), static_cast<long>(*call.pulSize));
  if (msg == 0) dumpJpeg("JpegEN", in.CurPages, *call.pDes, *call.pulSize, "_pDes.jpg");
  return msg;
}

}  // namespace pmjpeg

#undef ENTRY_LOG
