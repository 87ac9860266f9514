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
  int32_t nCount;                       // number of codes (values in byHuffVal)
  uint8_t byBits[16];                   // codes per length 1..16 bits
  uint8_t byHuffVal[256];               // symbols in code order
  uint16_t wHuffCode[256];              // code per position, right-aligned
  uint8_t byHuffSize[256];              // code length per position, bits
  uint8_t byCodeIndex[256];             // position of each symbol (encoder)
  uint8_t byFirstIndex[17];             // first position per count of leading 1 bits; filled, never read
  int32_t nShortCodes;                  // positions with codes of up to 8 bits; filled, never read
  uint8_t byLookup[256];                // top 8 stream bits -> position of a code up to 8 bits long; 255 for none
  // Canonical decode of codes longer than 8 bits: per length, the largest code
  // (-1 when none) and the position of that length's first code minus its code.
  int32_t nMaxCode[18];
  int32_t nValOffset[18];               // per length: first position minus first code
  // AC codes whose extra bits end within the top JPG_FAST_BITS stream bits, by
  // those bits: value << 8 | run << 4 | bits taken; 0 for the others.
  int16_t nFastAC[1 << JPG_FAST_BITS];
};

// Encoder workspace of one segment: four 8x8 blocks per component.
struct JPGWORK {
  int32_t nCoef[4][256];                // coefficients of up to four blocks per component, 64 each
  int32_t nBlocks[4];                   // blocks per component in one MCU
};

// One entropy-coded segment (restart interval), without byte stuffing.
struct JPGECS {
  uint8_t *pData;                       // coded bytes of the segment
  uint32_t nSize;  // capacity while filled, data length once closed
  uint32_t nBytePos;                    // byte position of the reader or writer
  uint32_t nBitPos;                     // bit position within that byte
  int32_t nMCUCount;                    // MCUs decoded from this segment so far
  JPGWORK *pWork;  // encoder only; decoder segments carry none
  int32_t nBorrowed;  // pData lies inside the buffer of an earlier segment
  int32_t nDCPred[4];                   // DC predictor per component
  JPGECS *pNext;                        // next segment; null after the last
};

struct JPGINFO {
  uint8_t *pJFIF;                       // the whole stream (encoder output)
  int32_t nJFIFSize;                    // bytes in pJFIF
  int32_t nCompactMode;                 // flag from the caller; stored, never read
  JPGECS *pFirstECS;                    // first segment of the chain
  JPGECS *pCurrentECS;                  // segment being filled; the decoder's append cursor
  int32_t nECSCount;                    // segments in the chain
  int32_t nECSIndex;                    // segment the sequential decoder is in, counted from 0
  int32_t nDRI;                         // restart interval, MCUs; 0 for none
  int32_t nChannels;                    // bytes per pixel of the caller's buffer (1, 3 or 4)
  int32_t nChannelSeq;                  // order of R, G, B in the caller's pixels, 0 to 5
  int32_t nComponents;                  // components in the frame (1 or 3)
  int32_t nPrecision;                   // bits per sample (8 only)
  int32_t nWidth, nHeight;              // pixels, lines
  int32_t nResolutionX, nResolutionY;   // dots per inch
  int32_t nAdobeRGB;                    // 1: Adobe segment with no colour transform (components are R, G, B)
  int32_t nSOFMarker;                   // SOF marker byte (0xC0 baseline); 0 until one is read
  uint8_t byHSampling[4], byVSampling[4];  // sampling factors per component
  uint8_t byHRatio[4], byVRatio[4];     // MCU size over each component's sampling factor, per component
  int32_t nMCUWidth, nMCUHeight;        // pixels
  uint8_t byQuantTbIndex[4];            // quantisation table per component, 0 to 3
  JPGQUANTTB *pQuantTb[4];              // quantisation tables by index
  uint8_t byDCTbIndex[4];               // DC table per component, 0 to 3
  JPGHUFFTB *pDCHuffTb[4];              // DC tables by index
  uint8_t byACTbIndex[4];               // AC table per component, 0 to 3
  JPGHUFFTB *pACHuffTb[4];              // AC tables by index
  uint8_t *pZeroPositionTb;             // 256-entry zero-position table of the decoder
  // Sequential decoding (no restart interval): next MCU of the image.
  int64_t nNextMCU;                     // MCU index, counted from 0
  int32_t nStripLines;                  // unused: never set nor read
};

// State of the JFIF strip joiner.
struct JFIFINTERNAL {
  uint8_t *pJFIFMem;                    // the joiner's own buffer (null when the caller gave pJFIF)
  int32_t nHasHeader;                   // flag: the first strip brought its own header
  int32_t nRSTCount;                    // strips appended while a restart interval is set
  int32_t nHeightPos;                   // stream offset of the SOF height field; 0 for none
  int32_t nDRINumPos;                   // stream offset of the DRI interval field; 0 for none
  int32_t nFinished;                    // flag: the header is written; no more strips
};

struct JFIF {
  uint8_t *pJFIF;                       // the joined stream (inside in.pJFIFMem once finished)
  int32_t nJFIFSize;                    // bytes in the stream
  int32_t nJFIFMemSize;                 // bytes of the buffer
  int32_t nBitPerPixel;                 // 8 gray or 24 colour
  int32_t nWidth;                       // pixels
  int32_t nHeight;                      // lines of the whole image
  int32_t nHeightStrip;                 // lines per strip
  int32_t nResolutionX, nResolutionY;   // dots per inch
  int32_t nSampling;                    // chroma subsampling: 0 none, 16 2x1, 32 1x2, 48 2x2
  int32_t nDRI;                         // restart interval, MCUs: 0 none; else reset from the strip height
  int32_t nIsZigzagSorted;              // flag: the tables are in zigzag order already
  const uint8_t *pLumaTable;            // 64 luminance quantisation values
  const uint8_t *pChromaTable;          // 64 chrominance quantisation values; null for gray
  int32_t nEncoderColorTransform;       // 1: the strip's Adobe segment is kept (no JFIF APP0)
  JFIFINTERNAL in;                      // the joiner's own state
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
