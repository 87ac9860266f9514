// Bodies of the JPEG decoder and encoder exports past their entry checks,
// shared by the image library and the driver's edition of it; their entries
// (api/PMJpegEntries.h) check each call through the export frame first.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

namespace pmjpeg {

// One decoder or encoder call as its entry accepted it.
struct CodecCall {
  const char *source;      // the source name the log lines carry
  void *pSrc;              // decoder: the JFIF stream; encoder: the page
  void **pDes;             // the output, allocated here when *pDes is NULL
  NIDATA *pNi;             // the job's settings (given)
  unsigned long *pulSize;  // decoder: bytes of the stream (given with a source); encoder: bytes written
};

// Decoder: the page number of the call's dumps; a call with a stream that
// starts a page takes the next one and, at the image-dump level, keeps it.
uint16_t DecoderDumpPage(const CodecCall &call);
// Decoder, source given: the stream's facts into the record (no pDes) or a
// window of its lines into *pDes. Returns the answer, its status in *status.
long Decode(const CodecCall &call, uint16_t page, long *status);
// Encoder, buffers, mode, compression, depth and page accepted: the region
// as JFIF into *pDes. Returns the answer, its status in *status.
long Encode(const CodecCall &call, long *status);

}  // namespace pmjpeg

// Forgets the decoder's dump page number; the library's last stop calls it.
void PMJpegExportsResetState();
