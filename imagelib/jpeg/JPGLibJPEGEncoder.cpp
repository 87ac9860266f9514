// Strip encoding through libjpeg's memory destination, one line per call, under
// a slot of ids 1 to 8.
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "jpeg/JPGLibJPEGCall.h"

// Memory destination sized ahead at 35 % of the raw image, at least 4,000,000 bytes.
uint64_t jpgLJEncoderBufferSize(long bits, long width, long height) {
  // The first cast makes the product 64-bit, and the + 7 rounds a partial byte up. At 24 bits,
  // 1000 x 1000 pixels give 3,000,000 raw bytes and 1,050,000 after the factor, so the minimum
  // applies; it stops mattering above roughly 11.4 million raw bytes.
  const uint64_t raw = (static_cast<uint64_t>(bits) * width * height + 7) / 8;
  const uint64_t size = static_cast<uint64_t>(raw * 0.35);
  return size <= 3999999 ? 4000000 : size;
}

extern "C" {

// Checks the arguments first, then obtains an id, then builds the compressor inside that id's
// slot. A refused argument therefore never uses up a new slot. lQuality packs two settings, which
// the two helpers separate: chroma sampling and quality. On success the id in *pbyId is what the
// strip and finish calls work with.
long jpgLibJPEGEncoderInitialize(uint8_t *pbyId, long lQuality, long lChannelSeq, long lBitsPerPixel, long lWidth,
                                 long lHeight, long lResolutionX, long lResolutionY, long *pStatus) {
  const int sampling = jpgSamplingOfByte(lQuality);
  const int quality = jpgQualityOfByte(lQuality);
  PMLOG(0x80000002, "In: lQuality=%ld, lChannelSeq=%ld, lBitsPerPixel=%ld, lWidth=%ld, lHeight=%ld\n", lQuality,
        lChannelSeq, lBitsPerPixel, lWidth, lHeight);
  if (!jpgPMIsLibJPEGLoaded()) {
    PMLOG(0x80000001, "Error!!LibJPEG isn't loaded.\n");
    return jpgLJRefuse(pbyId, pStatus, ERR_NOTAVAILABLE, SS_FAIL);
  }
  if (lChannelSeq < 0 || lChannelSeq > 5) {
    PMLOG(0x80000001, "Error!!Bad value: lChannelSeq=%d\n", static_cast<int>(lChannelSeq));
    return jpgLJRefuse(pbyId, pStatus, ERR_BADVALUE, SS_ILLEGALDATA);
  }
  // One-component input goes with CS_RGB0 only; 24 and 32 bits are both compressed as three
  // components.
  if ((lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) ||
      (lBitsPerPixel == 8 && lChannelSeq != CS_RGB0)) {
    PMLOG(0x80000001, "Error!!Unsupported image: lBitsPerPixel=%d\n", static_cast<int>(lBitsPerPixel));
    return jpgLJRefuse(pbyId, pStatus, ERR_NOTSUPPORT, SS_BADMODE);
  }
  // libjpeg's own limit is 65500 pixels a side.
  if (lWidth < 1 || lHeight < 1 || lWidth > JPEG_MAX_DIMENSION || lHeight > JPEG_MAX_DIMENSION) {
    PMLOG(0x80000001, "Error!!Bad value: lWidth=%d, lHeight=%d\n", static_cast<int>(lWidth),
          static_cast<int>(lHeight));
    return jpgLJRefuse(pbyId, pStatus, ERR_BADVALUE, SS_ILLEGALDATA);
  }
  // 255 has to be turned away here: it has bits 32 and 16 set, so the factor code below would take
  // it for 2 x 2 sampling.
  if (sampling == 255) {
    PMLOG(0x80000001, "Error!!Bad value: lPMJpgSampling=%d, lPMQuality=%d\n", sampling, quality);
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
  // A nonzero id means the caller still holds a slot. It is given back before a new one is
  // requested, so starting again without finishing does not keep two slots occupied.
  if (*pbyId) jpgReset(pbyId, 0);
  long status = 0;
  long msg = jpgAssign(pbyId, &status);
  PMLOG(0x80000005, "nDoGetID=%d, byId=%d\n", static_cast<int>(msg), *pbyId);
  if (msg < 0) return jpgLJRefuse(pbyId, pStatus, msg, status);
  const int id = *pbyId;
  // jpgAssign may hand out ids beyond the range libjpeg slots use. Such an id is returned at once,
  // otherwise it would stay taken after the refusal.
  if (id > JPG_LJ_MAX_ID) {
    PMLOG(0x80000001, "Error!!Illegal image Id: byId=%d\n", id);
    jpgReset(pbyId, 0);
    return jpgLJRefuse(pbyId, pStatus, ERR_UNKNOWN, SS_FAIL);
  }
  // Held until the function returns, so no other thread sees a half-built compressor.
  std::lock_guard<std::recursive_mutex> lock(jpgSlotLock(id));
  JPGLJSlot &s = ljSlot[id];
  PMLOG(0x80000005, "Set variables: Id=%d\n", id);
  jpgLJClearSlot(id);
  // Strip and finish calls accept the slot only with this mark. It is set after the clear so that
  // the clear cannot undo it.
  s.coderType = JPG_CODER_ENCODER;
  const int components = lBitsPerPixel == 8 ? 1 : 3;

  // The error record must be complete before CreateCompress, which can already fail. std_error
  // fills in the defaults and the hooks then replace two of them; in the opposite order libjpeg's
  // own error_exit, which ends the process, would be back in force.
  LibJPEG.std_error(&s.jcsErr.mgr);
  s.jcsErr.mgr.error_exit = jpgLibJPEGError_Exit;
  s.jcsErr.mgr.output_message = jpgLibJPEGError_Message;
  s.jcs.err = &s.jcsErr.mgr;
  // Pattern for each libjpeg call here: jpgLJRun gets the error record that holds the jump target,
  // and jpgLJCheck turns the outcome into msg and status. The lambda contains just the call, so a
  // jump out of it skips no destructor of its own. Later steps run only while ok holds.
  bool ok = jpgLJCheck(s, jpgLJRun(s.jcsErr, [&] {
    LibJPEG.CreateCompress(&s.jcs, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
  }), &msg, &status);
  if (ok) {
    const uint64_t size = jpgLJEncoderBufferSize(lBitsPerPixel, lWidth, lHeight);
    // Sizes above 32 bits are treated as an allocation failure. 65500 x 65500 at 24 bits would ask
    // for about 4.5 billion bytes and ends in ERR_LOWMEMORY.
    s.ownBuffer = static_cast<uint8_t *>(size <= UINT32_MAX ? AllocateMemoryInternal(nullptr, size, 0) : nullptr);
    if (!s.ownBuffer) {
      PMLOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %u\n", ERR_LOWMEMORY, static_cast<unsigned>(size));
      status = SS_LOWMEMORY, msg = ERR_LOWMEMORY, ok = false;
    } else {
      // libjpeg keeps the addresses of buffer and bufferSize and writes through them when the
      // stream is finished, so both must live in the slot and not on the stack. If it outgrows the
      // block it puts its own pointer in buffer; ownBuffer still remembers ours for release.
      s.buffer = s.ownBuffer;
      s.bufferSize = size;
      ok = jpgLJCheck(s, jpgLJRun(s.jcsErr, [&] { LibJPEG.mem_dest(&s.jcs, &s.buffer, &s.bufferSize); }), &msg,
                      &status);
    }
  }
  if (ok) {
    // Size, component count and colour space must be in place before set_defaults, which derives
    // the file's colour space and the component table from them.
    s.jcs.image_width = static_cast<JDIMENSION>(lWidth);
    s.jcs.image_height = static_cast<JDIMENSION>(lHeight);
    s.jcs.input_components = components;
    s.jcs.in_color_space = lChannelSeq == CS_RGB0 ? JCS_GRAYSCALE : JCS_RGB;
    s.channelSeq = lChannelSeq;
    ok = jpgLJCheck(s, jpgLJRun(s.jcsErr, [&] { LibJPEG.set_defaults(&s.jcs); }), &msg, &status);
  }
  if (ok) {
    // Everything below has to follow set_defaults, which resets the density and creates comp_info.
    // Unit 1 means dots per inch.
    s.jcs.density_unit = 1;
    s.jcs.X_density = static_cast<UINT16>(lResolutionX);
    s.jcs.Y_density = static_cast<UINT16>(lResolutionY);
    // Bit 32 doubles the horizontal and bit 16 the vertical factor of the first component. With
    // the others at 1 x 1, both bits give 4:2:0, bit 32 alone 4:2:2, and neither 4:4:4.
    s.jcs.comp_info[0].h_samp_factor = (sampling & 32) ? 2 : 1;
    s.jcs.comp_info[0].v_samp_factor = (sampling & 16) ? 2 : 1;
    if (components == 3) {
      for (int c = 1; c < 3; ++c) {
        s.jcs.comp_info[c].h_samp_factor = 1;
        s.jcs.comp_info[c].v_samp_factor = 1;
      }
    }
    // TRUE limits the quantiser steps to 255, so the tables stay within baseline JPEG.
    ok = jpgLJCheck(s, jpgLJRun(s.jcsErr, [&] { LibJPEG.set_quality(&s.jcs, quality, TRUE); }), &msg, &status);
  }
  if (ok) {
    PMLOG(0x80000005, "LibJPEG_jpeg_start_compress: Id=%d\n", id);
    // TRUE has all tables written, so the stream can be decoded on its own.
    ok = jpgLJCheck(s, jpgLJRun(s.jcsErr, [&] { LibJPEG.start_compress(&s.jcs, TRUE); }), &msg, &status);
  }
  // A failed step for which no error code was recorded must still reach the caller as an error.
  if (!ok && msg >= 0) msg = ERR_UNKNOWN;
  return jpgLJFinishCall(pbyId, id, msg, status, pStatus);
}

// Feeds lines to the compressor in the order received, with imagePosY carrying the position from
// one call to the next, so strips must arrive from top to bottom. jpgLJOpenStripCall does the
// common checks and hands back the slot locked.
long jpgLibJPEGEncoderWriteStrip(uint8_t *pbyId, const uint8_t *pbyBuffer, long lLinesNum, long lBytesPerLine,
                                 long *pStatus) {
  if (!jpgPMIsLibJPEGLoaded()) {
    PMLOG(0x80000001, "Error!!LibJPEG isn't loaded.\n");
    return jpgLJRefuse(pbyId, pStatus, ERR_NOTAVAILABLE, SS_FAIL);
  }
  // An empty strip succeeds before the buffer or the id is looked at, and leaves the slot
  // untouched.
  if (lLinesNum < 1) {
    if (pStatus) *pStatus = 0;
    return 0;
  }
  // The true asks for the slot to be released on a null buffer or a line length that is not
  // positive. The slot's lock lives in call and is held until this function returns.
  JPGLJStripCall call = jpgLJOpenStripCall(pbyId, pbyBuffer, lLinesNum, lBytesPerLine, JPG_CODER_ENCODER, true,
                                           pStatus);
  if (call.refused) return call.answer;
  const int id = call.id;
  JPGLJSlot &s = ljSlot[id];
  const long seq = s.channelSeq;
  const JPGLJLayout lay = jpgLJLayoutOf(seq);
  const uint64_t width = s.jcs.image_width;
  // The line length is known to be positive by now, so the cast cannot wrap. At 4 bytes a pixel,
  // 1000 pixels need at least 4000 bytes; padding beyond that is allowed.
  if (static_cast<uint64_t>(lBytesPerLine) < width * lay.size) {
    PMLOG(0x80000001, "Error!!Bad value: lBytesPerLine=%d\n", static_cast<int>(lBytesPerLine));
    return jpgLJFinishCall(pbyId, id, ERR_BADVALUE, SS_ILLEGALDATA, pStatus);
  }
  uint8_t *temp = nullptr;
  // Orders from CS_RGBA up are repacked line by line to plain RGB in temp. Lower codes go to
  // libjpeg straight from the caller's memory, and temp stays null.
  if (seq >= CS_RGBA) {
    const uint64_t count = width * 3;
    // Rounds up to a multiple of 16 that is strictly larger: width 1000 gives 3000, then 3008;
    // width 16 gives 48, then 64.
    const uint64_t size = (count / 16 + 1) * 16;
    temp = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, 0));
    if (!temp) {
      PMLOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %d\n", ERR_LOWMEMORY, static_cast<int>(size));
      return jpgLJFinishCall(pbyId, id, ERR_LOWMEMORY, SS_LOWMEMORY, pStatus);
    }
  }
  PMLOG(0x80000005, "EncoderWriteStrip: Id=%d\n", id);
  long msg = 0, status = 0;
  const long height = s.jcs.image_height;
  // Lines beyond the image height are ignored without an error: at position 96 of 100, a strip of
  // 8 lines has 4 written.
  for (long k = 0; k < lLinesNum && s.imagePosY < height; ++k) {
    const uint8_t *in = pbyBuffer + static_cast<uint64_t>(k) * static_cast<uint64_t>(lBytesPerLine);
    if (temp) {
      for (uint64_t x = 0; x < width; ++x) {
        const uint8_t *px = in + x * lay.size;
        temp[x * 3] = px[lay.r];
        temp[x * 3 + 1] = px[lay.g];
        temp[x * 3 + 2] = px[lay.b];
      }
    }
    // libjpeg's row type is not const, but the compressor only reads the samples.
    JSAMPROW row = temp ? temp : const_cast<uint8_t *>(in);
    const bool ran = jpgLJRun(s.jcsErr, [&] { LibJPEG.write_scanlines(&s.jcs, &row, 1); });
    ++s.imagePosY;
    if (!jpgLJCheck(s, ran, &msg, &status)) break;
  }
  FreeMemoryInternal(temp);
  return jpgLJFinishCall(pbyId, id, msg, status, pStatus);
}

// Closes the stream, copies it to the caller and gives up the slot. If *pbyJFIF is null, a block
// is allocated and passed to the caller. Once the slot is locked, every path runs through the
// reset at the end, so the id cannot be used for another attempt.
long jpgLibJPEGEncoderFinish(uint8_t *pbyId, uint8_t **pbyJFIF, unsigned long *pulJFIFBufferSize, long *pStatus) {
  if (!jpgPMIsLibJPEGLoaded()) {
    PMLOG(0x80000001, "Error!!LibJPEG isn't loaded.\n");
    if (pStatus) *pStatus = SS_FAIL;
    return ERR_NOTAVAILABLE;
  }
  // Missing output pointers leave the slot as it is, so the call can be repeated with proper ones.
  if (!pbyJFIF || !pulJFIFBufferSize) {
    PMLOG(0x80000001, "Error!!Bad value: pbyJFIF=%p, pulJFIFBufferSize=%p\n", static_cast<void *>(pbyJFIF),
          static_cast<void *>(pulJFIFBufferSize));
    if (pStatus) *pStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  if (!pbyId) {
    PMLOG(0x80000001, "Error!!Illegal image Id address: pbyId=%p\n", static_cast<void *>(pbyId));
    if (pStatus) *pStatus = SS_FAIL;
    return ERR_UNKNOWN;
  }
  const int id = *pbyId;
  if (id > JPG_LJ_MAX_ID) {
    PMLOG(0x80000001, "Error!!Illegal image Id: byId=%d\n", id);
    if (pStatus) *pStatus = SS_FAIL;
    return ERR_UNKNOWN;
  }
  // Id 0 stands for no slot: there is nothing to finish, and the outputs are left alone.
  if (id == 0) {
    if (pStatus) *pStatus = 0;
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(jpgSlotLock(id));
  JPGLJSlot &s = ljSlot[id];
  long msg = 0, status = 0;
  uint8_t *allocated = nullptr;
  PMLOG(0x80000005, "Finish compression: Id=%d\n", id);
  // Needs an encoder slot with at least one line written. The refusal still goes on to the reset
  // below.
  if (s.coderType != JPG_CODER_ENCODER || s.imagePosY == 0 || s.jcs.image_height == 0) {
    PMLOG(0x80000001, "Error!!Bad value: ljJCS[byId].image_height=%d\n", static_cast<int>(s.jcs.image_height));
    status = SS_ILLEGALDATA, msg = ERR_BADVALUE;
  } else {
    // finish_compress raises an error when fewer lines than image_height have arrived. With 600 of
    // 1000 lines written, the height is lowered to 600 so that the stream can still be closed.
    if (s.imagePosY < static_cast<long>(s.jcs.image_height)) {
      PMLOG(0x80000001,
            "Warning!!Wrong jpeg length. byId=%d, lljImagePosY[byId]=%d, ljJCS[byId].image_height=%d\n", id,
            static_cast<int>(s.imagePosY), static_cast<int>(s.jcs.image_height));
      // The frame header already holds the full height: the stream ends after
      // the lines written, and readers see a short image.
      s.jcs.image_height = static_cast<JDIMENSION>(s.imagePosY);
      // Only the status tells of the missing lines; msg is still 0, so the stream is delivered.
      status = SS_ILLEGALDATA;
    }
    // buffer and bufferSize describe the finished stream only after this call has flushed it. They
    // belong to the slot, not to jcs, and so outlast the destroy and the memset.
    bool ok = jpgLJCheck(s, jpgLJRun(s.jcsErr, [&] { LibJPEG.finish_compress(&s.jcs); }), &msg, &status);
    if (ok) ok = jpgLJCheck(s, jpgLJRun(s.jcsErr, [&] { LibJPEG.destroy_compress(&s.jcs); }), &msg, &status);
    if (ok) {
      // Leaves no pointer into the destroyed object for the reset to find.
      std::memset(&s.jcs, 0, sizeof s.jcs);
      std::memset(&s.jcsErr, 0, sizeof s.jcsErr);
      PMLOG(0x80000005, "Output image buffer: Id=%d\n", id);
      if (s.buffer && s.bufferSize) {
        if (!*pbyJFIF) {
          // The block has JPG_EXIF_RESERVE spare bytes after the stream; the size reported to the
          // caller does not include them.
          const uint64_t size = static_cast<uint64_t>(s.bufferSize) + JPG_EXIF_RESERVE;
          allocated = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, 0));
          if (!allocated) {
            PMLOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %u\n", ERR_LOWMEMORY,
                  static_cast<unsigned>(size));
            status = SS_LOWMEMORY, msg = ERR_LOWMEMORY;
          } else {
            *pbyJFIF = allocated;
          }
        }
        if (msg >= 0) {
          std::memcpy(*pbyJFIF, s.buffer, s.bufferSize);
          *pulJFIFBufferSize = s.bufferSize;
        }
      }
    }
    if (!ok && msg >= 0) msg = ERR_UNKNOWN;
  }
  PMLOG(0x80000004, "Out: pbyId[0]=%d\n", id);
  // Must come after the memcpy, which reads from the slot's buffer.
  jpgReset(pbyId, 0);  // frees the slot buffers, ours and any libjpeg grew
  // Only a block allocated by this call is released, never one the caller supplied.
  if (msg < 0 && allocated) {
    FreeMemory(allocated);
    *pbyJFIF = nullptr;
  }
  if (pStatus) *pStatus = status;
  return msg;
}

}  // extern "C"
