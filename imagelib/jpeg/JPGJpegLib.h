// Image-id interface of the own JPEG codec: up to 64 images decoded or encoded
// strip by strip, each kept under a small integer id (1-64, 0 none) that the
// caller holds between calls. Results are the codec's JPGMsg_ codes.
#pragma once
#include <cstdint>

#include "jpeg/JPGCodec.h"
#include "jpeg/JPGHeaderFacts.h"

// Source name of the libjpeg layer's log lines.
constexpr char kJpegLibLogName[] = "JPGJpegLib";

constexpr int JPG_MAX_IMAGE_ID = 64;
// EXIF text record: Software (tag 305) then Artist (tag 315), 256 bytes each,
// inside a zero-filled work record of 576 bytes.
constexpr int JPG_EXIF_TEXT = 256;
constexpr int JPG_EXIF_RECORD = 576;

// Ids.
int jpgAssignImageId(int *pnJPGImageId);
int PMJPGResetJpeg(int *pnJPGImageId);  // -1: every id

// Decoding.
// Reads the header into *pFacts (may be null); unless nDoReadInfoOnly, keeps the
// stream under a new id for the strip decode.
int PMJPGWriteJFIF(int *pnJPGImageId, const uint8_t *pJFIF, unsigned long ulJFIFSize, int nDoReadInfoOnly,
                   JpgHeaderFacts *pFacts);
int PMJPGGetJFIFInfo(int *pnJPGImageId, JpgHeaderFacts *pFacts);
int PMJPGJpegDecoderStrip(int *pnJPGImageId, uint8_t *pBuffer, long lImgBitsPerPixel, long lImgChannelSeq,
                          long lPosY, long lLinesNum, long lBytesPerLine);
int PMJPGJpegDecoder(int *pnJPGImageId, uint8_t *pBuffer, long lImgBitsPerPixel, long lImgChannelSeq,
                     long lBytesPerLine);

// Encoding.
int PMJPGJpegEncoder(int *pnJPGImageId, long lCompactMode, long lJpgSampling, long lQuality, long bitsPerPixel,
                     long channelSeq, long width, long height, long xResolution, long yResolution);
int PMJPGWriteStrip(int *pnJPGImageId, const uint8_t *pBuffer, long lPosY, long lLinesNum, long lBytesPerLine,
                    unsigned long *pulJFIFSize);
int PMJPGWriteImage(int *pnJPGImageId, const uint8_t *pBuffer, long lBytesPerLine, unsigned long *pulJFIFSize);
// How an image is encoded.
struct JpgEncodeSetup {
  long lCompactMode;              // 1: the compact (smaller) stream
  long lJpgSampling;              // chroma sampling code
  long lQuality;                  // codec quality
  long bitsPerPixel;              // 8, 24 or 32
  long channelSeq;                // channel order of the lines
  long width, height;             // pixels
  long xResolution, yResolution;  // dots per inch
};
// The whole image of lBytesPerLine lines encoded at once under a new id.
int PMJPGJpegEncoderImage(int *pnJPGImageId, const uint8_t *pBuffer, long lBytesPerLine, const JpgEncodeSetup *pSetup,
                          unsigned long *pulJFIFSize);
int PMJPGReadJFIF(int *pnJPGImageId, uint8_t *pJFIF, unsigned long ulJFIFSize);

// EXIF texts of a JFIF buffer.
int PMJPGReadEXIFImageInfo(char *pEXIFImageInfo, const uint8_t *pJFIF, unsigned long ulJFIFSize);
int PMJPGWriteEXIFImageInfo(const char *pEXIFImageInfo, const uint8_t *pJFIFSrc, unsigned long ulJFIFSizeSrc,
                            uint8_t *pJFIFDst, unsigned long *pulJFIFSizeDst);

// Record of an id, or null (for the encoder half of the interface).
JPGINFO *jpgImageRecord(int id);
// Attaches a record to an assigned id; the id owns it afterwards.
void jpgAttachImageRecord(int id, JPGINFO *info);
