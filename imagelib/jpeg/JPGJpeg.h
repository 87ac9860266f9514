// JPEG module: image ids and libjpeg slots, the dispatch of the exports to the
// own codec, the run-time libjpeg binding and its strip codec, and the header
// and EXIF information of a JPEG in memory. Results are the library's message
// codes; the status goes through pStatus when it is given.
#pragma once
#include <cstdint>

#include "jpeg/JPGHeaderFacts.h"
#include "jpeg/Jpeg.h"

// Codec quality of a quality byte's step (bits 0-3): 20 + 78 * step / 15.
// Sampling code of bits 4-5 (0 -> 32, 1 -> 0, 2 -> 16, 3 -> 48); 255 when bit 6 is set.
int jpgQualityOfByte(long lQuality);
int jpgSamplingOfByte(long lQuality);

// libjpeg works under ids 1 to 8 only; the own codec under all 64.
constexpr int JPG_LJ_MAX_ID = 8;
// Largest raw image a decode allocates: sizes come from the data's header.
constexpr uint64_t JPG_MAX_DECODE_BYTES = 1ull << 31;
// Reserve behind an encoded stream so that an EXIF segment fits in place.
constexpr unsigned long JPG_EXIF_RESERVE = 4194304ul;

extern "C" {

long jpgGetPMMessage(int nResult, long *pStatus);
long jpgAssign(uint8_t *pbyImageId, long *pStatus);
int jpgDoRunIntelJpeg(void);
void jpgEncoderRun(void);
void jpgDecoderRun(void);

// The part of a JPEG a decode reads.
struct JpgDecodeWindow {
  long lPosY;           // first line
  long lStripLines;     // lines from there, 0: to the end
  long lRGBChannelSeq;  // channel order of a colour output, 0 to 5
};

// What a decode answers about the image; any pointer may be null.
struct JpgDecodedFacts {
  long *plBitsPerPixel;                 // bits per pixel
  long *plWidth, *plHeight;             // pixels of the whole image
  long *plBytesPerLine;                 // of the decoded lines
  long *plXResolution, *plYResolution;  // dots per inch
};

// Decodes the window into *pImage (grown or handed back as the library's
// block); the id holds the open image between windows.
long jpgDecoder(uint8_t *pbyImageId, const uint8_t *pJFIF, unsigned long ulJFIFSize, const JpgDecodeWindow *pWindow,
                uint8_t **pImage, const JpgDecodedFacts *pFacts, long *pStatus);

// The lines an encode takes and how it encodes them.
struct JpgEncodeRequest {
  long lCompactMode;                // nonzero: the compact (smaller) stream
  long lQuality;                    // quality byte: step in bits 0-3, sampling in bits 4-5
  long lBitsPerPixel;               // 8, 24 or 32
  long lChannelSeq;                 // channel order of the lines, 0 to 5
  long lWidth, lHeight;             // pixels, lines
  long lBytesPerLine;               // of the source lines
  long lXResolution, lYResolution;  // dots per inch
};

// Encodes the whole image into *pJFIF (allocated as the library's block when
// null, with room behind for an EXIF segment).
long jpgEncoder(const uint8_t *pImage, const JpgEncodeRequest *pRequest, uint8_t **pJFIF, unsigned long *pulJFIFSize,
                long *pStatus);

// Run-time libjpeg strip codec (ids 1 to 8).
long jpgLibJPEGDecoderInitialize(uint8_t *pbyId, const uint8_t *pbyJFIF, unsigned long ulJFIFSize,
                                 long lChannelSeq, long *plBitsPerPixel, long *plWidth, long *plHeight,
                                 long *plResolutionX, long *plResolutionY, long *pStatus);
long jpgLibJPEGDecoderReadStrip(uint8_t *pbyId, uint8_t **pbyBuffer, long lLinesNum, long lBytesPerLine,
                                long *pStatus);
long jpgLibJPEGDecoderFinish(uint8_t *pbyId, long *pStatus);
long jpgLibJPEGDecoderGetImageInfo(uint8_t *pbyId, const uint8_t *pbyJFIF, unsigned long ulJFIFSize,
                                   long *plBitsPerPixel, long *plWidth, long *plHeight, long *plResolutionX,
                                   long *plResolutionY, long *pStatus);
long jpgLibJPEGEncoderInitialize(uint8_t *pbyId, long lQuality, long lChannelSeq, long lBitsPerPixel, long lWidth,
                                 long lHeight, long lResolutionX, long lResolutionY, long *pStatus);
long jpgLibJPEGEncoderWriteStrip(uint8_t *pbyId, const uint8_t *pbyBuffer, long lLinesNum, long lBytesPerLine,
                                 long *pStatus);
long jpgLibJPEGEncoderFinish(uint8_t *pbyId, uint8_t **pbyJFIF, unsigned long *pulJFIFBufferSize, long *pStatus);

// Header facts and EXIF texts (Software then Artist, 256 bytes each).
// *pFacts (may be null) is all zero when the header cannot be read.
long jpgGetJFIFImageInfo(const uint8_t *pJFIF, unsigned long ulJFIFSize, JpgHeaderFacts *pFacts, long *pStatus);
long jpgReadEXIFImageInfo(const uint8_t *pJFIF, unsigned long ulJFIFSize, void *pInfo, long *pStatus);
long jpgWriteEXIFImageInfo(const uint8_t *pJFIFSrc, unsigned long ulJFIFSizeSrc, uint8_t **pJFIFDst,
                           unsigned long *pulJFIFSizeDst, const void *pInfo, long *pStatus);
}

// Tests only: turn libjpeg use back on, as a fresh process has it.
void jpgLibJPEGRestoreUseMark();

// Lines an open libjpeg decoder slot has delivered; -1 when the id holds none.
long jpgLibJPEGDecoderPosition(int id);
// Encoder memory destination: 35 % of the raw image, at least 4,000,000 bytes.
uint64_t jpgLJEncoderBufferSize(long bits, long width, long height);
