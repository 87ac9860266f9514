// libjpeg binding and slot table shared by the binding, the strip codec and the
// id resets. A slot is used only by the caller that holds its id, under the
// slot's lock; the binding changes only at library start and stop.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include <jpeglib.h>

#include "jpeg/JPGJpeg.h"

static_assert(JPEG_LIB_VERSION == 62, "the binding speaks the version-62 interface");

struct JPGLJFunctions {
  decltype(&jpeg_std_error) std_error;
  decltype(&jpeg_CreateCompress) CreateCompress;
  decltype(&jpeg_stdio_dest) stdio_dest;
  decltype(&jpeg_set_defaults) set_defaults;
  decltype(&jpeg_set_quality) set_quality;
  decltype(&jpeg_start_compress) start_compress;
  decltype(&jpeg_write_scanlines) write_scanlines;
  decltype(&jpeg_finish_compress) finish_compress;
  decltype(&jpeg_destroy_compress) destroy_compress;
  decltype(&jpeg_CreateDecompress) CreateDecompress;
  decltype(&jpeg_stdio_src) stdio_src;
  decltype(&jpeg_read_header) read_header;
  decltype(&jpeg_start_decompress) start_decompress;
  decltype(&jpeg_read_scanlines) read_scanlines;
  decltype(&jpeg_finish_decompress) finish_decompress;
  decltype(&jpeg_destroy_decompress) destroy_decompress;
  decltype(&jpeg_mem_dest) mem_dest;
  decltype(&jpeg_mem_src) mem_src;
};

// The bound entry points; valid while jpgPMIsLibJPEGLoaded() answers 1.
extern JPGLJFunctions LibJPEG;

// libjpeg's error record followed by the jump back to the slot operation.
struct JPGLJError {
  jpeg_error_mgr mgr;                   // libjpeg's error manager
  jmp_buf jump;                         // where the error hook jumps back to
};

enum { JPG_CODER_NONE = 0, JPG_CODER_ENCODER = 1, JPG_CODER_DECODER = 2 };

struct JPGLJSlot {
  jpeg_decompress_struct jds;           // decoder object
  jpeg_compress_struct jcs;             // encoder object
  JPGLJError jdsErr, jcsErr;            // error records of the decoder and the encoder
  long msgCode;     // recorded by the error hook; 0 none
  long statusCode;  // recorded by the error hook; 0 none
  char lastErrorMsg[200];               // text of the last libjpeg message
  uint8_t *buffer;           // encoder output (ours, or libjpeg's once it grew)
  uint8_t *ownBuffer;        // the encoder buffer we allocated
  unsigned long bufferSize;  // encoder: capacity, then stream length; decoder: data length
  int coderType;                        // JPG_CODER_NONE, _ENCODER or _DECODER
  long imagePosY;                       // lines read or written so far
  long channelSeq;                      // channel order of the caller's pixels
};

extern JPGLJSlot ljSlot[65];
// One lock per id; recursive so that a slot operation may release its own slot.
std::recursive_mutex &jpgSlotLock(int id);

// Destroys and clears the libjpeg half of a slot; caller holds its lock.
void jpgLJClearSlot(int id);
// Error hooks installed in every libjpeg object of the module.
extern "C" void jpgLibJPEGError_Exit(j_common_ptr cinfo);
extern "C" void jpgLibJPEGError_Message(j_common_ptr cinfo);
