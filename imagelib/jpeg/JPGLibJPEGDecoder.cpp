// Strip decoding through libjpeg's memory source, one line per call, under a
// slot of ids 1 to 8.
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "jpeg/JPGLibJPEGCall.h"

namespace {

// Decodes a JPEG held in memory into caller-chosen channel orders, a strip at a time. Initialize
// takes an id, reads the header and starts decompression; ReadStrip may then be called repeatedly,
// and Finish ends the decode and gives the id back. Between calls the state lives in ljSlot under
// the slot's lock, and the input bytes must stay readable because libjpeg's memory source does not
// copy them. libjpeg calls run through jpgLJRun and jpgLJCheck, and a failure after the id was
// taken releases it, so the caller must then start again with Initialize.
long bitsOfSeq(long seq) {
  if (seq == CS_RGBA || seq == CS_BGRA || seq == CS_ARGB) return 32;
  if (seq == CS_RGB || seq == CS_BGR) return 24;
  return 8;
}

// jpeg_std_error fills the whole manager with defaults, so the two hooks have to be set after it.
// The object needs its manager before CreateDecompress, which can already fail through it.
void installErrorHooks(JPGLJError &err, jpeg_error_mgr **dst) {
  LibJPEG.std_error(&err.mgr);
  err.mgr.error_exit = jpgLibJPEGError_Exit;
  err.mgr.output_message = jpgLibJPEGError_Message;
  *dst = &err.mgr;
}

void reportOutput(const JPGLJSlot &s, long *plBitsPerPixel, long *plWidth, long *plHeight, long *plResolutionX,
                  long *plResolutionY) {
  // The depth follows the sequence delivered to the caller, not libjpeg's own output: CS_BGRA
  // reports 32 although libjpeg produces 3 bytes per pixel.
  const long bits = bitsOfSeq(s.channelSeq);
  if (plBitsPerPixel) *plBitsPerPixel = bits;
  if (plWidth) *plWidth = s.jds.output_width;
  if (plHeight) *plHeight = s.jds.output_height;
  PMLOG(0x80000004, "Out: plBitsPerPixel[0]=%d\n", static_cast<int>(bits));
  PMLOG(0x80000004, "Out: plWidth[0]=%d\n", static_cast<int>(s.jds.output_width));
  PMLOG(0x80000004, "Out: plHeight[0]=%d\n", static_cast<int>(s.jds.output_height));
  // Resolution is reported only when both addresses are given.
  if (plResolutionX && plResolutionY) {
    // Unit 1 is dots per inch and is copied. Unit 2 is dots per centimetre and is converted with
    // rounding: 118 * 2.54 + 0.5 = 300.22, stored as 300. With other units the caller's values
    // stay as they were, so they should be preset.
    if (s.jds.density_unit == 1) {
      *plResolutionX = s.jds.X_density;
      *plResolutionY = s.jds.Y_density;
    } else if (s.jds.density_unit == 2) {
      *plResolutionX = static_cast<long>(s.jds.X_density * 2.54 + 0.5);
      *plResolutionY = static_cast<long>(s.jds.Y_density * 2.54 + 0.5);
    }
    PMLOG(0x80000004, "Out: plResolutionX[0]=%d\n", static_cast<int>(*plResolutionX));
    PMLOG(0x80000004, "Out: plResolutionY[0]=%d\n", static_cast<int>(*plResolutionY));
  }
}

}  // namespace

extern "C" {

// The steps form a chain in which each runs only if ok still holds, and the first failure fixes
// msg and status. The shared ending then either hands the id back or releases it.
long jpgLibJPEGDecoderInitialize(uint8_t *pbyId, const uint8_t *pbyJFIF, unsigned long ulJFIFSize,
                                 long lChannelSeq, long *plBitsPerPixel, long *plWidth, long *plHeight,
                                 long *plResolutionX, long *plResolutionY, long *pStatus) {
  PMLOG(0x80000002, "In: pbyJFIF=%p, ulJFIFSize=%lu, lChannelSeq=%ld\n", static_cast<const void *>(pbyJFIF),
        ulJFIFSize, lChannelSeq);
  if (!jpgPMIsLibJPEGLoaded()) {
    PMLOG(0x80000001, "Error!!LibJPEG isn't loaded.\n");
    return jpgLJRefuse(pbyId, pStatus, ERR_NOTAVAILABLE, SS_FAIL);
  }
  if (!pbyJFIF || ulJFIFSize == 0) {
    PMLOG(0x80000001, "Error!!Bad value: pbyJFIF=%p, ulJFIFSize=%u\n", static_cast<const void *>(pbyJFIF),
          static_cast<unsigned>(ulJFIFSize));
    return jpgLJRefuse(pbyId, pStatus, ERR_BADVALUE, SS_ILLEGALDATA);
  }
  if (lChannelSeq < 0 || lChannelSeq > 5) {
    PMLOG(0x80000001, "Error!!Bad value: lChannelSeq=%d\n", static_cast<int>(lChannelSeq));
    return jpgLJRefuse(pbyId, pStatus, ERR_BADVALUE, SS_ILLEGALDATA);
  }
  if (!pbyId) {
    PMLOG(0x80000001, "Error!!Illegal image Id address: pbyId=%p\n", static_cast<void *>(pbyId));
    return jpgLJRefuse(pbyId, pStatus, ERR_UNKNOWN, SS_FAIL);
  }
  if (*pbyId > JPG_LJ_MAX_ID) {
    PMLOG(0x80000001, "Error!!Illegal image Id: byId=%d\n", *pbyId);
    return jpgLJRefuse(pbyId, pStatus, ERR_UNKNOWN, SS_FAIL);
  }
  // An id from an earlier decode is given up first, so the new image never continues in an old
  // slot.
  if (*pbyId) jpgReset(pbyId, 0);
  long status = 0;
  // Ids come from the pool shared with the own codec, which is why the number received can be too
  // high for a libjpeg slot.
  long msg = jpgAssign(pbyId, &status);
  if (msg < 0) return jpgLJRefuse(pbyId, pStatus, msg, status);
  const int id = *pbyId;
  if (id > JPG_LJ_MAX_ID) {
    // Only the own codec works under the higher ids.
    PMLOG(0x80000001, "Error!!Illegal image Id: byId=%d\n", id);
    jpgReset(pbyId, 0);
    return jpgLJRefuse(pbyId, pStatus, ERR_UNKNOWN, SS_FAIL);
  }
  // Held until the function returns, so the release in jpgLJFinishCall also happens under the
  // lock.
  std::lock_guard<std::recursive_mutex> lock(jpgSlotLock(id));
  JPGLJSlot &s = ljSlot[id];
  PMLOG(0x80000005, "Set variables: Id=%d\n", id);
  // Clears what the last user of this slot left, including the line position, before the slot is
  // marked as a decoder.
  jpgLJClearSlot(id);
  s.coderType = JPG_CODER_DECODER;

  PMLOG(0x80000005, "Set LibJPEG_jpeg_std_error()\n");
  installErrorHooks(s.jdsErr, &s.jds.err);
  PMLOG(0x80000005, "Set LibJPEG_jpeg_CreateDecompress()\n");
  bool ok = jpgLJCheck(s, jpgLJRun(s.jdsErr, [&] {
    // The version and structure size let libjpeg refuse a library whose layout differs from the
    // header used here.
    LibJPEG.CreateDecompress(&s.jds, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  }), &msg, &status);
  if (ok) {
    s.bufferSize = ulJFIFSize;
    PMLOG(0x80000005, "Set LibJPEG_jpeg_mem_src()\n");
    // libjpeg keeps this pointer and reads from it during later strip calls.
    ok = jpgLJCheck(s, jpgLJRun(s.jdsErr, [&] { LibJPEG.mem_src(&s.jds, pbyJFIF, ulJFIFSize); }), &msg, &status);
  }
  if (ok) {
    PMLOG(0x80000005, "Set LibJPEG_jpeg_read_header()\n");
    int header = 0;
    // TRUE demands an image: a stream with tables alone raises an error through the hook instead
    // of returning normally.
    ok = jpgLJCheck(s, jpgLJRun(s.jdsErr, [&] { header = LibJPEG.read_header(&s.jds, TRUE); }), &msg, &status);
    if (ok && header != JPEG_HEADER_OK) {
      PMLOG(0x80000001, "Error!!Wrong jpeg format.\n");
      status = SS_FAIL, msg = ERR_NOTAVAILABLE, ok = false;
    }
  }
  if (ok) {
    // The output colour space must be chosen after the header is read and before decompression
    // starts, because the start fixes output_components from it.
    if (s.jds.num_components == 1) {
      s.jds.out_color_space = JCS_GRAYSCALE;
    } else if (s.jds.num_components == 3 || s.jds.num_components == 4) {
      s.jds.out_color_space = JCS_RGB;
    } else {
      PMLOG(0x80000001, "Error!!Unsupported jpeg format.\n");
      status = SS_BADMODE, msg = ERR_NOTSUPPORT, ok = false;
    }
  }
  if (ok) {
    PMLOG(0x80000005, "LibJPEG_jpeg_start_decompress: Id=%d\n", id);
    // A FALSE result without an error means that libjpeg could not get enough data, and it is
    // treated as a broken file.
    boolean started = FALSE;
    ok = jpgLJCheck(s, jpgLJRun(s.jdsErr, [&] { started = LibJPEG.start_decompress(&s.jds); }), &msg, &status);
    if (ok && !started) {
      PMLOG(0x80000001, "Error!!Wrong jpeg format.\n");
      status = SS_ILLEGALDATA, msg = ERR_NOTAVAILABLE, ok = false;
    }
  }
  if (ok) {
    PMLOG(0x80000005, "Check image info: Id=%d\n", id);
    // The output dimensions and component count are valid only after the start, so these checks
    // cannot move up.
    if (s.jds.data_precision != 8 || (s.jds.output_components != 1 && s.jds.output_components != 3)) {
      PMLOG(0x80000001, "Error!!Unsupported jpeg format.\n");
      status = SS_BADMODE, msg = ERR_NOTSUPPORT, ok = false;
    } else if (s.jds.output_width == 0 || s.jds.output_height == 0) {
      PMLOG(0x80000001, "Error!!Wrong jpeg image size.\n");
      status = SS_ILLEGALDATA, msg = ERR_BADVALUE, ok = false;
    }
  }
  if (ok) {
    PMLOG(0x80000005, "Output information: Id=%d\n", id);
    // The requested order is adapted to the image. A gray file asked for with sequence 5 is
    // delivered as CS_RGB0 with 8 bits, and a colour file asked for with CS_RGB0 becomes CS_RGB
    // with 24 bits. ReadStrip uses this stored value, so callers should size lines from the
    // reported depth.
    s.channelSeq = lChannelSeq;
    if (s.jds.out_color_space == JCS_GRAYSCALE)
      s.channelSeq = CS_RGB0;
    else if (s.channelSeq == CS_RGB0)
      s.channelSeq = CS_RGB;
    reportOutput(s, plBitsPerPixel, plWidth, plHeight, plResolutionX, plResolutionY);
  }
  // jpgLJFinishCall looks only at msg, so a failed chain must carry a negative one or the id would
  // be handed back as usable.
  if (!ok && msg >= 0) msg = ERR_UNKNOWN;
  return jpgLJFinishCall(pbyId, id, msg, status, pStatus);
}

// Continues at the slot's line position and advances it, so strips must be read in order; going
// back needs a new Initialize. Reading the last line does not release the id; Finish does.
long jpgLibJPEGDecoderReadStrip(uint8_t *pbyId, uint8_t **pbyBuffer, long lLinesNum, long lBytesPerLine,
                                long *pStatus) {
  if (!jpgPMIsLibJPEGLoaded()) {
    PMLOG(0x80000001, "Error!!LibJPEG isn't loaded.\n");
    return jpgLJRefuse(pbyId, pStatus, ERR_NOTAVAILABLE, SS_FAIL);
  }
  // The false argument means that a bad buffer is refused without releasing the id, so the caller
  // can repeat the call.
  JPGLJStripCall call = jpgLJOpenStripCall(pbyId, pbyBuffer, lLinesNum, lBytesPerLine, JPG_CODER_DECODER, false,
                                           pStatus);
  if (call.refused) return call.answer;
  const int id = call.id;
  JPGLJSlot &s = ljSlot[id];
  long msg = 0, status = 0;
  const long height = s.jds.output_height;
  // A count of 0 stands for the whole image, but only before the first line has been read; later
  // it stays 0.
  long lines = (lLinesNum > 0 || s.imagePosY > 0) ? lLinesNum : height;
  // Limits the strip to what is left: with 100 lines and position 96, a request for 16 becomes 4.
  if (lines > height - s.imagePosY) lines = height - s.imagePosY;
  if (lines < 0) lines = 0;
  const long seq = s.channelSeq;
  if (seq < 0 || seq > 5) {
    PMLOG(0x80000001, "Error!!Unsupported image: lljChannelSeq[byId]=%d\n", static_cast<int>(seq));
    return jpgLJFinishCall(pbyId, id, ERR_NOTSUPPORT, SS_BADMODE, pStatus);
  }
  // A one-component row has one byte per pixel, so just the one-byte layout can take it.
  if (s.jds.output_components == 1 && seq != CS_RGB0) {
    PMLOG(0x80000001, "Error!!Unsupported image: lBitsPerPixel=%d\n", 8);
    return jpgLJFinishCall(pbyId, id, ERR_NOTSUPPORT, SS_BADMODE, pStatus);
  }
  const JPGLJLayout lay = jpgLJLayoutOf(seq);
  const uint64_t width = s.jds.output_width;
  // Sequence 5 with 75 pixels needs 300 bytes, so 299 is refused. Unlike a bad buffer, this
  // failure releases the id.
  if (static_cast<uint64_t>(lBytesPerLine) < width * lay.size) {
    PMLOG(0x80000001, "Error!!Bad value: lBytesPerLine=%d\n", static_cast<int>(lBytesPerLine));
    return jpgLJFinishCall(pbyId, id, ERR_BADVALUE, SS_ILLEGALDATA, pStatus);
  }
  // Nothing left to read is a success: the buffer is not touched or allocated, and the id stays
  // open.
  if (lines == 0) return jpgLJFinishCall(pbyId, id, 0, 0, pStatus);
  // Remembers whether the buffer was made here, since only such a buffer may be freed on failure.
  uint8_t *allocated = nullptr;
  if (!*pbyBuffer) {
    // The product is formed in 64 bits and compared with the limit before any memory is requested.
    const uint64_t size = static_cast<uint64_t>(lines) * static_cast<uint64_t>(lBytesPerLine);
    if (size <= JPG_MAX_DECODE_BYTES) allocated = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, 0));
    if (!allocated) {
      PMLOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %u\n", ERR_LOWMEMORY, static_cast<unsigned>(size));
      return jpgLJFinishCall(pbyId, id, ERR_LOWMEMORY, SS_LOWMEMORY, pStatus);
    }
    *pbyBuffer = allocated;
  }
  uint8_t *temp = nullptr;
  // libjpeg delivers packed RGB. Orders from CS_RGBA on need their bytes moved or a fourth one
  // added, so they go through a one-line buffer; gray and plain RGB are decoded straight into the
  // output.
  if (seq >= CS_RGBA) {
    temp = static_cast<uint8_t *>(AllocateMemory64(nullptr, width * 3, 0));
    if (!temp) {
      PMLOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %d\n", ERR_LOWMEMORY, static_cast<int>(width * 3));
      if (allocated) {
        FreeMemory(allocated);
        *pbyBuffer = nullptr;
      }
      return jpgLJFinishCall(pbyId, id, ERR_LOWMEMORY, SS_LOWMEMORY, pStatus);
    }
  }
  PMLOG(0x80000005, "DecoderReadStrip: Id=%d\n", id);
  // k counts lines within this buffer, while imagePosY counts them in the image and lasts across
  // calls.
  for (long k = 0; k < lines && s.imagePosY < height; ++k) {
    uint8_t *out = *pbyBuffer + static_cast<uint64_t>(k) * static_cast<uint64_t>(lBytesPerLine);
    JSAMPROW row = temp ? temp : out;
    JDIMENSION got = 0;
    const bool ran = jpgLJRun(s.jdsErr, [&] { got = LibJPEG.read_scanlines(&s.jds, &row, 1); });
    if (!jpgLJCheck(s, ran, &msg, &status)) break;
    // No line without an error ends the strip with a warning status. msg stays 0, so the lines
    // already written and the id are kept.
    if (got != 1) {
      PMLOG(0x80000001, "Warning!!Wrong jpeg length.\n");
      status = SS_ILLEGALDATA;
      break;
    }
    // Counted after the line has arrived, so a failed read does not move the position.
    ++s.imagePosY;
    if (temp) {
      for (uint64_t x = 0; x < width; ++x) {
        // Spreads R, G and B by the layout's offsets. For sequence 5 the values 10, 20, 30 become
        // 0, 10, 20, 30; for sequence 3 they become 30, 20, 10.
        uint8_t *px = out + x * lay.size;
        px[lay.r] = temp[x * 3];
        px[lay.g] = temp[x * 3 + 1];
        px[lay.b] = temp[x * 3 + 2];
        if (lay.pad >= 0) px[lay.pad] = 0;
      }
    }
  }
  FreeMemoryInternal(temp);
  // A failed strip gives back its own allocation and resets the pointer; a buffer supplied by the
  // caller keeps the lines decoded so far.
  if (msg < 0 && allocated) {
    FreeMemory(allocated);
    *pbyBuffer = nullptr;
  }
  return jpgLJFinishCall(pbyId, id, msg, status, pStatus);
}

// Ends the decode and releases the slot even when libjpeg reports an error, so the id must not be
// used again whatever the answer.
long jpgLibJPEGDecoderFinish(uint8_t *pbyId, long *pStatus) {
  if (!jpgPMIsLibJPEGLoaded()) {
    PMLOG(0x80000001, "Error!!LibJPEG isn't loaded.\n");
    return jpgLJRefuse(pbyId, pStatus, ERR_NOTAVAILABLE, SS_FAIL);
  }
  if (!pbyId) {
    PMLOG(0x80000001, "Error!!Illegal image Id address: pbyId=%p\n", static_cast<void *>(pbyId));
    if (pStatus) *pStatus = SS_FAIL;
    return ERR_UNKNOWN;
  }
  const int id = *pbyId;
  // No open decode counts as success, so cleanup code may call this without checking the id.
  if (id == 0) {
    if (pStatus) *pStatus = 0;
    return 0;
  }
  if (id > JPG_LJ_MAX_ID) {
    PMLOG(0x80000001, "Error!!Illegal image Id: byId=%d\n", id);
    return jpgLJRefuse(pbyId, pStatus, ERR_UNKNOWN, SS_FAIL);
  }
  std::lock_guard<std::recursive_mutex> lock(jpgSlotLock(id));
  JPGLJSlot &s = ljSlot[id];
  long msg = 0, status = 0;
  PMLOG(0x80000005, "Finish decompression: Id=%d\n", id);
  // A slot held by another kind of coder is not finished as a decoder, but the reset below still
  // releases it.
  if (s.coderType == JPG_CODER_DECODER) {
    boolean done = TRUE;
    // libjpeg raises an error if scanlines are still unread, so stopping early arrives here
    // through the hook.
    const bool ran = jpgLJRun(s.jdsErr, [&] { done = LibJPEG.finish_decompress(&s.jds); });
    bool ok = jpgLJCheck(s, ran, &msg, &status);
    if (ok && ran && !done) {
      PMLOG(0x80000001, "Error!!Illegal image Id address: pbyId=%p\n", static_cast<void *>(pbyId));
      status = SS_FAIL, msg = ERR_UNKNOWN;
    }
    // The reset below destroys the object and releases the slot in every case.
  }
  PMLOG(0x80000004, "Out: pbyId[0]=%d\n", id);
  jpgReset(pbyId, 0);
  if (pStatus) *pStatus = status;
  return msg;
}

// With an open id the facts come from the slot and the input is ignored. With id 0 the input is
// opened just long enough to read them, and the caller's id stays 0.
long jpgLibJPEGDecoderGetImageInfo(uint8_t *pbyId, const uint8_t *pbyJFIF, unsigned long ulJFIFSize,
                                   long *plBitsPerPixel, long *plWidth, long *plHeight, long *plResolutionX,
                                   long *plResolutionY, long *pStatus) {
  if (!jpgPMIsLibJPEGLoaded()) {
    PMLOG(0x80000001, "Error!!LibJPEG isn't loaded.\n");
    if (pStatus) *pStatus = SS_FAIL;
    return ERR_NOTAVAILABLE;
  }
  if (!pbyId || *pbyId > JPG_LJ_MAX_ID) {
    PMLOG(0x80000001, "Error!!Illegal image Id address: pbyId=%p\n", static_cast<void *>(pbyId));
    if (pStatus) *pStatus = SS_FAIL;
    return ERR_UNKNOWN;
  }
  const int id = *pbyId;
  if (id == 0) {
    if (!pbyJFIF || ulJFIFSize == 0) {
      PMLOG(0x80000001, "Error!!Bad value: pbyJFIF=%p, ulJFIFSize=%u\n", static_cast<const void *>(pbyJFIF),
            static_cast<unsigned>(ulJFIFSize));
      if (pStatus) *pStatus = SS_ILLEGALDATA;
      return ERR_BADVALUE;
    }
    uint8_t temp = 0;
    long status = 0;
    // CS_RGB0 makes the depth follow the file: 8 bits for gray, 24 for colour.
    long msg = jpgLibJPEGDecoderInitialize(&temp, pbyJFIF, ulJFIFSize, CS_RGB0, plBitsPerPixel, plWidth, plHeight,
                                           plResolutionX, plResolutionY, &status);
    // A failed Initialize has already set the id to 0, so only a successful one is released here.
    if (temp) jpgReset(&temp, 0);
    if (pStatus) *pStatus = status;
    return msg;
  }
  std::lock_guard<std::recursive_mutex> lock(jpgSlotLock(id));
  const JPGLJSlot &s = ljSlot[id];
  PMLOG(0x80000005, "Output information: Id=%d\n", id);
  long msg = 0, status = 0;
  // The decompress object holds meaningful sizes only in a slot that was opened as a decoder.
  if (s.coderType != JPG_CODER_DECODER) {
    PMLOG(0x80000001, "Error!!Unsupported image: plBitsPerPixel[0]=%d\n", 0);
    status = SS_BADMODE, msg = ERR_NOTSUPPORT;
  } else {
    // The values are written before the range checks, so the caller receives them even when the
    // size is then refused.
    reportOutput(s, plBitsPerPixel, plWidth, plHeight, plResolutionX, plResolutionY);
    if (s.jds.output_width == 0 || s.jds.output_width > 65535) {
      PMLOG(0x80000001, "Error!!Unsupported image: plWidth[0]=%d\n", static_cast<int>(s.jds.output_width));
      status = SS_BADMODE, msg = ERR_NOTSUPPORT;
    } else if (s.jds.output_height == 0 || s.jds.output_height > 65535) {
      PMLOG(0x80000001, "Error!!Unsupported image: plHeight[0]=%d\n", static_cast<int>(s.jds.output_height));
      status = SS_BADMODE, msg = ERR_NOTSUPPORT;
    }
  }
  if (pStatus) *pStatus = status;
  return msg;
}

}  // extern "C"

long jpgLibJPEGDecoderPosition(int id) {
  if (id < 1 || id > JPG_LJ_MAX_ID) return -1;
  std::lock_guard<std::recursive_mutex> lock(jpgSlotLock(id));
  return ljSlot[id].coderType == JPG_CODER_DECODER ? ljSlot[id].imagePosY : -1;
}
