// JFIF writer: joins the compressed strips of one page (bare entropy-coded data
// or complete small JPEG streams; 1-bit strips as a bilevel stream) into one
// stream with restart markers and a kept or generated header, and computes the
// quantisation tables and restart interval sent to the scanner.
//
// Shared by the driver and the backend: it calls nothing outside the C and C++
// libraries except the log hook its user sets (none by default). The build
// option QVJFIF_COMMENT_TEXT sets the identification text of the comment segment.
#ifndef QVJFIF_WRITER_H
#define QVJFIF_WRITER_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  JTJMSG_Ok = 1,
  JTJMSG_WrongArg = -1,
  JTJMSG_FileError = -2,
  JTJMSG_NotSupport = -3,
  JTJMSG_WrongCallingSequence = -4,
  JTJMSG_MemoryException = -5,
  JTJMSG_Reduplication = -6,
  JTJMSG_Error = -7,
  JTJMSG_InvalidMCUCount = -8,
};

enum {
  JTJSampling_444orGray = 0,
  JTJSampling_422 = 1,
  JTJSampling_4H2H2 = 2,
  JTJSampling_411 = 3,
};

enum {
  JTJEncoderColor_Default = 0,  // APP0 "JFIF"
  JTJEncoderColor_Unknown = 1,  // APP14 "Adobe"
};

typedef struct JFIFINTERNAL {
  unsigned char *pJFIFMem;  // the buffer the writer allocated
  int nHasHeader;           // the first strip was a complete JPEG stream
  int nRSTCount;            // strips appended while restart markers are in use
  int nHeightPos;           // offset of the kept frame header's height field
  int nDRINumPos;           // offset of the kept DRI segment's interval field
} JFIFINTERNAL;

// Zero-filled by the caller before the first call; QVJFIFFree zero-fills it again.
typedef struct JFIF {
  unsigned char *pJFIF;  // start of the output stream
  int nJFIFSize;
  int nJFIFMemSize;
  int nBitPerPixel;  // 1, 8 or 24
  int nWidth;
  int nHeight;
  int nHeightStrip;
  int nResolutionX;
  int nResolutionY;
  int nSampling;
  int nDRI;
  int nIsZigzagSorted;
  unsigned char *pLumaTable;
  unsigned char *pChromaTable;
  int nEncoderColorTransform;
  JFIFINTERNAL in;
} JFIF;

void PutWordBuffer(unsigned short value, unsigned char *buffer);
int QVJFIFGetQuantTb(int nSize, int nChannels, int nSampling, int nDocWidth, int nDocHeight,
                     unsigned char *pLumaTable, unsigned char *pChromaTable);
int QVJFIFGetQuantTbQuality(int nQuality, int nSampling, int nChannels, unsigned char *pLumaTable,
                            unsigned char *pChromaTable);
int QVJFIFGetQuantTbPM(int nQuality, unsigned char *pLumaTable, unsigned char *pChromaTable);
int QVJFIFGetDRI(int nSampling, int nBitPerPixel, int nWidth, int nHeightStrip, int *pnDRI);
int QVJFIFWrite(JFIF *pJFIF, unsigned char *pECSData, int nECSDataSize, int nDoWriteHeader);
void QVJFIFFree(JFIF *pJFIF);

// Log hook: receives one formatted line. Null (the start) logs nothing.
typedef void (*QVJFIFLogHook)(const char *format, va_list args);
void QVJFIFSetLogHook(QVJFIFLogHook hook);

#ifdef __cplusplus
}
#endif

#endif
