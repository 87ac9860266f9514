// Own baseline JPEG codec: records, tables and the functions shared by the
// decoder, the encoder, the stream assembly and the image-id interface.
#pragma once
#include <cstddef>
#include <cstdint>

#include "jpeg/Jpeg.h"

// Results of every codec function.
enum : int {
  JPGMsg_Ok = 1,
  JPGMsg_BadParam = -2,
  JPGMsg_NotSupported = -4,
  JPGMsg_WrongState = -6,
  JPGMsg_NoFreeId = -8,
  JPGMsg_NoMemory = -9,
  JPGMsg_DamagedData = -301,
  JPGMsg_DamagedHeader = -302,
};

// Bytes readable behind the data of every segment buffer: the bit reader loads
// 8 bytes at a time at any position below the data length.
constexpr uint32_t JPG_DATA_PAD = 8;
constexpr uint32_t JPG_MIB = 1u << 20;

struct JPGQUANTTB {
  uint8_t byQuant[64];  // natural order
  int32_t nScaled[64];  // decoder multipliers (shift 12) or encoder divisors (shift 11)
};

// Stream bits of the decoder's one-step AC look-up: codes of up to 8 bits
// with their extra bits; 11 takes most coefficients of text and photo areas.
constexpr int JPG_FAST_BITS = 11;

struct JPGHUFFTB {
  int32_t nCount;
  uint8_t byBits[16];
  uint8_t byHuffVal[256];
  uint16_t wHuffCode[256];
  uint8_t byHuffSize[256];
  uint8_t byCodeIndex[256];
  uint8_t byFirstIndex[17];
  int32_t nShortCodes;
  uint8_t byLookup[256];
  // Canonical decode of codes longer than 8 bits: per length, the largest code
  // (-1 when none) and the position of that length's first code minus its code.
  int32_t nMaxCode[18];
  int32_t nValOffset[18];
  // AC codes whose extra bits end within the top JPG_FAST_BITS stream bits, by
  // those bits: value << 8 | run << 4 | bits taken; 0 for the others.
  int16_t nFastAC[1 << JPG_FAST_BITS];
};

// Encoder workspace of one segment: four 8x8 blocks per component.
struct JPGWORK {
  int32_t nCoef[4][256];
  int32_t nBlocks[4];
};

// One entropy-coded segment (restart interval), without byte stuffing.
struct JPGECS {
  uint8_t *pData;
  uint32_t nSize;  // capacity while filled, data length once closed
  uint32_t nBytePos;
  uint32_t nBitPos;
  int32_t nMCUCount;
  JPGWORK *pWork;  // encoder only; decoder segments carry none
  int32_t nBorrowed;  // pData lies inside the buffer of an earlier segment
  int32_t nDCPred[4];
  JPGECS *pNext;
};

struct JPGINFO {
  uint8_t *pJFIF;
  int32_t nJFIFSize;
  int32_t nCompactMode;
  JPGECS *pFirstECS;
  JPGECS *pCurrentECS;
  int32_t nECSCount;
  int32_t nECSIndex;
  int32_t nDRI;
  int32_t nChannels;
  int32_t nChannelSeq;
  int32_t nComponents;
  int32_t nPrecision;
  int32_t nWidth, nHeight;
  int32_t nResolutionX, nResolutionY;
  int32_t nAdobeRGB;
  int32_t nSOFMarker;
  uint8_t byHSampling[4], byVSampling[4];
  uint8_t byHRatio[4], byVRatio[4];
  int32_t nMCUWidth, nMCUHeight;
  uint8_t byQuantTbIndex[4];
  JPGQUANTTB *pQuantTb[4];
  uint8_t byDCTbIndex[4];
  JPGHUFFTB *pDCHuffTb[4];
  uint8_t byACTbIndex[4];
  JPGHUFFTB *pACHuffTb[4];
  uint8_t *pZeroPositionTb;
  // Sequential decoding (no restart interval): next MCU of the image.
  int64_t nNextMCU;
  // Strip encoder: next image line expected and the strip height.
  int32_t nStripLines;
};

// State of the JFIF strip joiner.
struct JFIFINTERNAL {
  uint8_t *pJFIFMem;
  int32_t nHasHeader;
  int32_t nRSTCount;
  int32_t nHeightPos;
  int32_t nDRINumPos;
  int32_t nFinished;
};

struct JFIF {
  uint8_t *pJFIF;
  int32_t nJFIFSize;
  int32_t nJFIFMemSize;
  int32_t nBitPerPixel;
  int32_t nWidth;
  int32_t nHeight;
  int32_t nHeightStrip;
  int32_t nResolutionX, nResolutionY;
  int32_t nSampling;
  int32_t nDRI;
  int32_t nIsZigzagSorted;
  const uint8_t *pLumaTable;
  const uint8_t *pChromaTable;
  int32_t nEncoderColorTransform;
  JFIFINTERNAL in;
};

// Fixed tables.
extern const uint8_t pZz2Org[64 + 16];  // zigzag -> natural; 16 guard entries map to 63
extern const uint8_t pRangeBYTE[384];   // 64 zeros, 0..255, 64 x 255
extern const int16_t jpgAANScale[64];
extern const uint8_t jpgStdLumaQuant[64], jpgStdChromaQuant[64];
extern const uint8_t jpgStdDCLumaBits[16], jpgStdDCLumaVal[12];
extern const uint8_t jpgStdDCChromaBits[16], jpgStdDCChromaVal[12];
extern const uint8_t jpgStdACLumaBits[16], jpgStdACLumaVal[162];
extern const uint8_t jpgStdACChromaBits[16], jpgStdACChromaVal[162];

inline uint8_t jpgClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Allocation: internal buffers never reach the caller's hooks.
void *jpgAllocateRetry(void *p, uint32_t n);
void *jpgAllocateRetryExt(void *p, uint32_t n);
void jpgFree(void *p);

int jpgGetRGBChannelSequence(int nChannels, int nChannelSeq, int32_t pos[4]);
int jpgBuildQuantTb(int flag, JPGQUANTTB *tb, int shift);
int jpgBuildHuffTb(JPGHUFFTB *tb);
int jpgSortHuffTb(JPGHUFFTB *tb);
int jpgBuildZeroPositionTable(int flag, uint8_t *table);
// Table sanity: counts fit 256 positions and the canonical codes fit their lengths.
bool jpgHuffTbValid(const JPGHUFFTB *tb);

uint8_t *jpgAllocateECSData(uint8_t *old, uint32_t nUsed, uint32_t *pnCapacity, uint32_t nSize,
                            uint32_t nGrow);
JPGECS *jpgAllocateFirstECS(int32_t *pnCount, uint32_t nSize, uint32_t nGrow);
JPGECS *jpgAllocateECS(int32_t *pnCount, JPGECS *pCur, uint32_t *pnBytes, uint32_t *pnBits,
                       uint32_t nSize, uint32_t nGrow);
void jpgFreeECS(JPGECS *ecs);
// Grows a segment being written so that at least nNeed bytes stay free.
int jpgReserveECS(JPGECS *ecs, uint32_t nNeed);

int jpgJFIFGetDRI(int nSampling, int nBitPerPixel, int nWidth, int nHeightStrip, int *pnDRI);
int jpgJFIFWrite(JFIF *pJFIF, const uint8_t *pStrip, int nStripSize, int bLast);
void jpgJFIFFree(JFIF *pJFIF);
void jpgPutWordBuffer(uint32_t value, uint8_t *out);

// One decoded strip of a page for the document-extent statistics.
struct JpgPositionStrip {
  const uint8_t *pData;             // the strip's first line
  int nBits;                        // bits per channel (8 only)
  int nChannels;                    // 1, 3 or 4
  int nChannelSeq;                  // channel order, 0 to 5
  int nWidth;                       // pixels per line
  int nHeight;                      // lines of the whole page
  int nStride;                      // bytes from one line to the next
  int nResolutionX, nResolutionY;   // dots per inch
  int nLinePos;                     // page line of the strip's first line
  int nStripLines;                  // lines in the strip
  int nGap;                         // a pixel is compared with the one this many lines lower
};
// The counters the statistics add to (pBackground may be null: no profile).
struct JpgPositionHits {
  int32_t *pColumnHits;  // per column
  int32_t *pLineHits;    // per page line
  int32_t *pBackground;  // per column: the background profile, -1 where it is not background
};
int jpgPositionHistogram(const JpgPositionStrip &strip, const JpgPositionHits &hits);
int jpgGetPosition(const int32_t *pHist, int nLength, int nHalfWindow, int nThreshold, int nMinExtent,
                   int *nPos1, int *nPos2);

// Decoder.
int jpgIsBigEndian();
uint32_t jpgGetWord_LittleEndian(const uint8_t *d, uint32_t *pos, uint32_t size);
uint32_t jpgGetWord_BigEndian(const uint8_t *d, uint32_t *pos, uint32_t size);
uint32_t jpgGetDWord_LittleEndian(const uint8_t *d, uint32_t *pos, uint32_t size);
uint32_t jpgGetDWord_BigEndian(const uint8_t *d, uint32_t *pos, uint32_t size);
uint32_t jpgGetStreamDWord_LittleEndian(const uint8_t *d, uint32_t pos, uint32_t bit);

void jpgResetJpeg(JPGINFO *pInfo);
int jpgReadJFIFInfo(JPGINFO *pInfo, const uint8_t *pJFIF, uint32_t ulJFIFSize, int nDoReadInfoOnly);
int jpgReadJpegTag(const uint8_t *data, uint32_t *pos, uint32_t size);
int jpgReadJpegTagSize(const uint8_t *data, uint32_t *pos, uint32_t *pLength, uint32_t size);
// Fast integer IDCT of one dequantised block (natural order, each value within
// +-65535) into 8 rows of 8 samples `stride` bytes apart. jpgIdct is the SSE2
// form where the target has it and gives the same bytes as jpgIdctScalar.
void jpgIdctScalar(const int32_t *in, uint8_t *out, int stride);
void jpgIdct(const int32_t *in, uint8_t *out, int stride);
bool jpgIdctIsSimd();
int jpgDecodeMCU(JPGECS *pECS, uint32_t *pBytePos, uint32_t *pBitPos, const JPGINFO *pInfo, uint8_t *pOut,
                 int nStride, int nMCUWidth, int32_t *pDCPred);
// One MCU of a three-component image straight into 3-byte pixels: R, G and B
// at offsets pos[0..2], as jpgDecodeMCU and jpgConvertYCbCrToRGB (shift 12)
// give them together.
int jpgDecodeMCUToRGB(JPGECS *pECS, uint32_t *pBytePos, uint32_t *pBitPos, const JPGINFO *pInfo, uint8_t *pOut,
                      int nStride, const int32_t *pos, int32_t *pDCPred);
// n pixels from Y, Cb and Cr rows into 3-byte pixels at offsets pos[0..2],
// with jpgConvertYCbCrToRGB's arithmetic at shift 12.
void jpgYccRowToRGB(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out, int n, const int32_t *pos);
// What jpgConvertYCbCrToRGB converts: the rows' layout on both sides.
struct JpgConversion {
  int nAdobeRGB;                                // 1: components are R, G, B already
  int nBits;                                    // bits per channel
  int nSrcChannels, nDstChannels;               // components in, bytes per pixel out
  int nChannelSeq;                              // the caller's channel order
  int nSrcWidth, nSrcHeight, nSrcStride;        // pixels, rows, bytes per row
  int nDstWidth, nDstHeight, nDstStride;        // pixels, rows, bytes per row
  int nShift;                                   // fixed-point bits of the tables
};
int jpgConvertYCbCrToRGB(const uint8_t *pSrc, uint8_t *pDst, const JpgConversion &c);


// Encoder.
void jpgCreateRGBToYCbCr(int32_t *RY, int32_t *RCb, int32_t *RCr, int32_t *GY, int32_t *GCb, int32_t *GCr,
                         int32_t *BY, int32_t *BCb, int32_t *BCr, int nShift);
struct JPGColorTables {
  int32_t r[3][256], g[3][256], b[3][256];  // per source colour: Y, Cb, Cr
};
// How the pixels of an MCU row are laid out and sampled into blocks.
struct JpgSampling {
  int nAdobeRGB;                // 1: components are R, G, B as they are (no colour transform)
  int nBytesPerPixel;           // of the source rows
  const int32_t *pos;           // byte offsets of R, G and B in a pixel
  int nStride;                  // bytes from one pixel row to the next
  int nComponents;              // 1 gray, 3 colour
  int nMCUWidth, nMCUHeight;    // pixels
  const JPGColorTables *tabs;   // RGB to YCbCr tables
  int nShift;                   // fixed-point bits of the tables
  const uint8_t *byHRatio;      // per component: horizontal sampling factor
  const uint8_t *byVRatio;      // per component: vertical sampling factor
};
void jpgSampling_C1(const uint8_t *pMCU, JPGWORK *work, const JpgSampling &s);
void jpgSampling_C3(const uint8_t *pMCU, JPGWORK *work, const JpgSampling &s);
void jpgSetBuffer(const uint8_t *src, uint8_t *dst, int nBits, int nBytesPerPixel, int nWidth, int nLines,
                  int nSrcStride, int nPadWidth, int nPadLines, int nDstStride);
void jpgEncodeMCU(uint8_t **ppData, uint32_t *pBytePos, uint32_t *pBitPos, const JPGINFO *pInfo, JPGWORK *work,
                  int32_t *pDCPred);
void jpgEncodingHuff(uint8_t *data, uint32_t *pBytePos, uint32_t *pBitPos, const int32_t *block,
                     const uint16_t *codes, const uint8_t *sizes, const uint8_t *codeIndex);
void jpgPutStreamWord(uint32_t value, int nBits, uint8_t *data, uint32_t *pBytePos, uint32_t *pBitPos);
int jpgInitBaselineDCTHuffmanTb(JPGHUFFTB **pDC, JPGHUFFTB **pAC);
int jpgInitBaselineDCTQuantTb(JPGQUANTTB **pQuant, int lQuality);
int jpgWriteEXIFAPP1(const char *texts, uint8_t *buf, uint32_t *pos);
int jpgWriteJFIFInfo(JPGINFO *pInfo);
// Largest APP1 segment jpgWriteEXIFAPP1 writes.
constexpr uint32_t JPG_EXIF_APP1_MAX = 558;
// Worst case of one coded 8x8 block: 64 codes of at most 16 + 11 bits.
constexpr uint32_t JPG_BLOCK_MAX_BYTES = 224;

// Big-endian 16-bit value at p (marker lengths and fields).
inline uint32_t jpgBe16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }
// Inverse-transform output (5 fraction bits, level-shifted) as a clamped sample.
inline uint8_t jpgSample(int32_t v) {
  int32_t s = (v >> 5) + 128;
  return (uint8_t)(s < 0 ? 0 : (s > 255 ? 255 : s));
}
