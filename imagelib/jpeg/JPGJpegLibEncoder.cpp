// Strip encoder of the image-id interface: opens an encoder on an id, codes
// the image window by window into one segment and assembles the JFIF stream.
#include <cstring>
#include <mutex>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "jpeg/JPGJpegLib.h"

namespace {

// Both macros pass the log name, line and function first, so a format has to begin with [%s:%d] %s
// and the caller's own arguments fill only what follows.
#define TRACE(fmt, ...) MDBG(0x80000003, "", "", fmt, kJpegLibLogName, __LINE__, __func__, ##__VA_ARGS__)
#define FAIL(fmt, ...) MDBG(0x80000001, "", "", fmt, kJpegLibLogName, __LINE__, __func__, ##__VA_ARGS__)

// Fixed-point bits of the RGB-to-YCbCr tables.
constexpr int kYccTableShift = 12;

// The tables are built once behind call_once, so encoders running on several threads share one
// copy that is only read afterwards. Their shift has to equal the nShift handed to the sampling
// functions, which is why both use kYccTableShift.
const JPGColorTables &colorTables() {
  static JPGColorTables t;
  static std::once_flag once;
  std::call_once(once, [] {
    jpgCreateRGBToYCbCr(t.r[0], t.r[1], t.r[2], t.g[0], t.g[1], t.g[2], t.b[0], t.b[1], t.b[2], kYccTableShift);
  });
  return t;
}

// Gives zeroed memory, or leaves the slot null and returns false. Nothing is released here on
// failure; tables already made stay in the record.
template <typename T>
bool allocTable(T **slot) {
  *slot = static_cast<T *>(jpgAllocateRetry(nullptr, sizeof(T)));
  if (*slot) std::memset(*slot, 0, sizeof(T));
  return *slot != nullptr;
}

// Height 0 passes here on purpose of the two callers' different rules: PMJPGJpegEncoder turns it
// into 65535, PMJPGJpegEncoderImage refuses it afterwards.
int checkSetup(long sampling, long quality, long bits, long seq, long width, long height) {
  if (sampling != 0 && sampling != 16 && sampling != 32 && sampling != 48) return JPGMsg_BadParam;
  // The cast turns a negative quality into a huge value, so one comparison covers both ends of 0
  // to 100.
  if ((unsigned long)quality > 100) return JPGMsg_BadParam;
  if (bits != 8 && bits != 24 && bits != 32) return JPGMsg_NotSupported;
  if (width > 65535 || seq < 0 || seq > 5 || height > 65535) return JPGMsg_NotSupported;
  if (height < 0 || width < 1) return JPGMsg_BadParam;
  return JPGMsg_Ok;
}

// Expects a zeroed record that is already attached to its id. On failure it returns with the
// record half filled, and the caller's reset of the id does the cleaning up.
int setupRecord(JPGINFO *info, long compact, long sampling, long quality, long bits, long seq, long width,
                long height, long xres, long yres) {
  info->nCompactMode = compact != 0;
  info->nChannels = (int32_t)(bits / 8);
  info->nChannelSeq = (int32_t)seq;
  info->nPrecision = 8;
  info->nWidth = (int32_t)width;
  info->nHeight = (int32_t)height;
  info->nResolutionX = (int32_t)xres;
  info->nResolutionY = (int32_t)yres;
  info->nSOFMarker = 0xC0;
  const bool gray = info->nChannels == 1;
  info->nComponents = gray ? 1 : 3;
  info->nAdobeRGB = (info->nChannels == 3 && seq == 0) ? 1 : 0;
  for (int c = 0; c < info->nComponents; ++c) {
    // The sampling code holds two bits per component, horizontal above vertical, with component 0
    // in bits 5 and 4. Code 48 (binary 110000) gives 2x2 for component 0 and 1x1 for the others;
    // 32 doubles only horizontally, 16 only vertically.
    const int shift = 4 - 2 * c;
    info->byHSampling[c] = gray ? 1 : (uint8_t)((sampling >> (shift + 1) & 1) ? 2 : 1);
    info->byVSampling[c] = gray ? 1 : (uint8_t)((sampling >> shift & 1) ? 2 : 1);
    // Both chroma components share table set 1, so two sets serve three components.
    const uint8_t set = c == 0 ? 0 : 1;
    info->byQuantTbIndex[c] = info->byDCTbIndex[c] = info->byACTbIndex[c] = set;
  }
  int maxH = 1, maxV = 1;
  for (int c = 0; c < info->nComponents; ++c) {
    if (info->byHSampling[c] > maxH) maxH = info->byHSampling[c];
    if (info->byVSampling[c] > maxV) maxV = info->byVSampling[c];
  }
  // An MCU spans 8 pixels per sampling step of the largest component: 16x16 for code 48, 8x8 for
  // code 0 or gray.
  info->nMCUWidth = 8 * maxH;
  info->nMCUHeight = 8 * maxV;
  for (int c = 0; c < info->nComponents; ++c) {
    // The ratio tells how many pixels one sample covers in each direction. With code 48 it is 1
    // for component 0 and 2 for the chroma components.
    info->byHRatio[c] = (uint8_t)(maxH / info->byHSampling[c]);
    info->byVRatio[c] = (uint8_t)(maxV / info->byVSampling[c]);
  }
  const int sets = gray ? 1 : 2;
  for (int k = 0; k < sets; ++k) {
    if (!allocTable(&info->pQuantTb[k]) || !allocTable(&info->pDCHuffTb[k]) || !allocTable(&info->pACHuffTb[k])) {
      FAIL("[%s:%d] %s Error!!ID=%d, MSGOut: %d, Allocate size: %d\n", 0, JPGMsg_NoMemory, (int)sizeof(JPGHUFFTB));
      return JPGMsg_NoMemory;
    }
  }
  // The raw quantization and Huffman values must be in place before the build calls below work on
  // them.
  jpgInitBaselineDCTQuantTb(info->pQuantTb, (int)quality);
  jpgInitBaselineDCTHuffmanTb(info->pDCHuffTb, info->pACHuffTb);
  for (int k = 0; k < 4; ++k) {
    // Unused slots are still null from the zeroed record: gray fills only slot 0, colour slots 0
    // and 1.
    if (info->pQuantTb[k]) jpgBuildQuantTb(0, info->pQuantTb[k], 11);
    if (info->pDCHuffTb[k]) jpgBuildHuffTb(info->pDCHuffTb[k]);
    if (info->pACHuffTb[k]) jpgBuildHuffTb(info->pACHuffTb[k]);
  }
  info->pFirstECS = jpgAllocateFirstECS(&info->nECSCount, 2 * JPG_MIB, JPG_MIB);
  if (!info->pFirstECS) {
    FAIL("[%s:%d] %s Error!!ID=%d, MSGOut: %d, Allocate ECS\n", 0, JPGMsg_NoMemory);
    return JPGMsg_NoMemory;
  }
  // The work area hangs on the segment, so the segment has to exist first. Its block counts per
  // MCU are 4, 1 and 1 for code 48, and 0 for components the image does not have.
  if (!allocTable(&info->pFirstECS->pWork)) return JPGMsg_NoMemory;
  for (int c = 0; c < 4; ++c)
    info->pFirstECS->pWork->nBlocks[c] = c < info->nComponents ? info->byHSampling[c] * info->byVSampling[c] : 0;
  info->pCurrentECS = info->pFirstECS;
  info->nDRI = 0;
  return JPGMsg_Ok;
}

// Codes the MCU rows that start in lines [posY, end) of the image.
int encodeRows(JPGINFO *info, const uint8_t *buf, long posY, long end, long stride) {
  int32_t pos[4];
  int r = jpgGetRGBChannelSequence(info->nChannels, info->nChannelSeq, pos);
  if (r != JPGMsg_Ok) return r;
  // Rounded up, so a partly filled MCU at the right edge counts: width 100 with 16-pixel MCUs
  // gives 7 MCUs and an aligned width of 112.
  const int mcusPerRow = (info->nWidth + info->nMCUWidth - 1) / info->nMCUWidth;
  const int alignedW = mcusPerRow * info->nMCUWidth;
  const JPGColorTables *tabs = info->nComponents == 3 ? &colorTables() : nullptr;
  JPGECS *e = info->pFirstECS;
  int blocks = 0;
  for (int c = 0; c < info->nComponents; ++c) blocks += e->pWork->nBlocks[c];
  // The need is computed in whole MCU rows: 7 MCUs of 6 blocks each reserve 42 times
  // JPG_BLOCK_MAX_BYTES, plus 16 spare bytes.
  const uint32_t rowNeed = (uint32_t)mcusPerRow * blocks * JPG_BLOCK_MAX_BYTES + 16;
  uint8_t *work = nullptr;
  const size_t workSize = (size_t)info->nMCUHeight * alignedW * info->nChannels;
  // Rounds up to the next MCU row. writeStrip lets only multiples of 16 through and MCU rows are 8
  // or 16 lines high, so the first row is posY itself.
  long y0 = ((posY + info->nMCUHeight - 1) / info->nMCUHeight) * info->nMCUHeight;
  for (; y0 < end; y0 += info->nMCUHeight) {
    const uint8_t *src = buf + (size_t)(y0 - posY) * stride;
    const uint8_t *rows = src;
    long rowStride = stride;
    // The sampling functions read whole MCUs, so a row that is too narrow or too short goes
    // through an aligned work buffer. Otherwise the caller's lines are read in place. With 37
    // lines and 16-line MCUs the row at 32 has only 5 lines.
    if (info->nWidth % info->nMCUWidth || y0 + info->nMCUHeight > end) {
      // Allocated for the first row that needs it and reused by later rows of this call; each way
      // out after this point has to free it.
      if (!work) {
        work = static_cast<uint8_t *>(jpgAllocateRetry(nullptr, (uint32_t)workSize));
        if (!work) {
          FAIL("[%s:%d] %s Error!!ID=%d, MSGOut: %d, Allocate size: %d\n", 0, JPGMsg_NoMemory, (int)workSize);
          return JPGMsg_NoMemory;
        }
        std::memset(work, 0, workSize);
      }
      const int lines = (int)((end - y0) < info->nMCUHeight ? (end - y0) : info->nMCUHeight);
      jpgSetBuffer(src, work, 8, info->nChannels, info->nWidth, lines, (int)stride, alignedW, info->nMCUHeight, alignedW * info->nChannels);
      rows = work;
      rowStride = (long)alignedW * info->nChannels;
    }
    // Room for the worst case of the whole row before it is coded.
    r = jpgReserveECS(e, rowNeed);
    if (r != JPGMsg_Ok) {
      FAIL("[%s:%d] %s Error!!ID=%d, MSGOut: %d, Allocate size: %d\n", 0, r, (int)rowNeed);
      jpgFree(work);
      return r;
    }
    const JpgSampling sampling{.nAdobeRGB = info->nAdobeRGB,
                               .nBytesPerPixel = info->nChannels,
                               .pos = pos,
                               .nStride = (int)rowStride,
                               .nComponents = info->nComponents == 1 ? 1 : 3,
                               .nMCUWidth = info->nMCUWidth,
                               .nMCUHeight = info->nMCUHeight,
                               .tabs = tabs,
                               .nShift = kYccTableShift,
                               .byHRatio = info->byHRatio,
                               .byVRatio = info->byVRatio};
    for (int x = 0; x < info->nWidth; x += info->nMCUWidth) {
      const uint8_t *mcu = rows + (size_t)x * info->nChannels;
      if (info->nComponents == 1)
        jpgSampling_C1(mcu, e->pWork, sampling);
      else
        jpgSampling_C3(mcu, e->pWork, sampling);
      // Byte position, bit position and DC predictions live in the segment, not in this function,
      // so the next strip continues the same bit stream in the middle of a byte if need be.
      jpgEncodeMCU(&e->pData, &e->nBytePos, &e->nBitPos, info, e->pWork, e->nDCPred);
    }
  }
  jpgFree(work);
  return JPGMsg_Ok;
}

// Strips have to arrive from top to bottom, since each call appends its MCUs to the one bit
// stream. Errors are only returned here; PMJPGWriteStrip resets the id for them.
int writeStrip(int *pnJPGImageId, const uint8_t *pBuffer, long lPosY, long lLinesNum, long lBytesPerLine,
               unsigned long *pulJFIFSize) {
  JPGINFO *info = jpgImageRecord(*pnJPGImageId);
  if (!info) return JPGMsg_WrongState;
  // Cleared before the checks, so a first strip that fails leaves no old size behind.
  if (lPosY < 1 && pulJFIFSize) *pulJFIFSize = 0;
  const long W = info->nWidth, H = info->nHeight;
  if (W < 1 || W > 65535 || H < 1 || H > 65535) return JPGMsg_NotSupported;
  if (!pBuffer) return JPGMsg_BadParam;
  // The step of 16 holds for 8-line MCUs too, which keeps the rule independent of the sampling
  // code.
  if (lPosY < 0 || lPosY > H - 1 || lPosY % 16) return JPGMsg_BadParam;
  if (lLinesNum < 0 || lLinesNum > H) return JPGMsg_BadParam;
  const long end = lPosY + lLinesNum < H ? lPosY + lLinesNum : H;
  // Only the strip that reaches the last line may have an odd number of lines. For height 37, 24
  // lines from 0 are refused, while 5 lines from 32 are accepted.
  if (lLinesNum % 16 && end < H) return JPGMsg_BadParam;
  if (!pulJFIFSize) return JPGMsg_BadParam;
  int32_t pos[4];
  int r = jpgGetRGBChannelSequence(info->nChannels, info->nChannelSeq, pos);
  if (r != JPGMsg_Ok) return r;
  // The segment is gone once the last strip is coded, so a further strip on the same id ends here.
  if (!info->pFirstECS || info->nECSCount < 1 || !info->pFirstECS->pWork) return JPGMsg_WrongState;
  if (lBytesPerLine < W * info->nChannels) return JPGMsg_BadParam;
  if (lPosY == 0) info->nDRI = 0;
  r = encodeRows(info, pBuffer, lPosY, end, lBytesPerLine);
  if (r != JPGMsg_Ok) return r;
  // Until the last line is in, the stream is not assembled and the size is not set.
  if (end < H) return JPGMsg_Ok;
  JPGECS *e = info->pFirstECS;
  // A begun byte counts as a whole one: 1000 bytes and 3 bits make 1001. This must be set before
  // the stream is assembled.
  e->nSize = e->nBytePos + (e->nBitPos > 0 ? 1 : 0);
  r = jpgWriteJFIFInfo(info);
  if (r != JPGMsg_Ok) return r;
  *pulJFIFSize = (unsigned long)info->nJFIFSize;
  // The finished stream is fetched from pJFIF, so the segment can go. Both pointers refer to it
  // and are cleared together to leave none dangling.
  jpgFreeECS(info->pFirstECS);
  info->pFirstECS = info->pCurrentECS = nullptr;
  info->nECSCount = info->nECSIndex = 0;
  return JPGMsg_Ok;
}

}  // namespace

// The setup is checked before an id is taken. Every failure after the null check resets the id in
// *pnJPGImageId, even one the caller passed in with a refused setup.
int PMJPGJpegEncoder(int *pnJPGImageId, long lCompactMode, long lJpgSampling, long lQuality, long bitsPerPixel,
                     long channelSeq, long width, long height, long xResolution, long yResolution) {
  TRACE("[%s:%d] %s In\n");
  if (!pnJPGImageId) return JPGMsg_BadParam;
  int r = checkSetup(lJpgSampling, lQuality, bitsPerPixel, channelSeq, width, height);
  if (r == JPGMsg_Ok) {
    // With height 0 the image counts as 65535 lines, so the stream is completed only by a strip
    // that reaches that line.
    if (height == 0) height = 65535;
    r = jpgAssignImageId(pnJPGImageId);
  }
  if (r == JPGMsg_Ok) {
    auto *info = static_cast<JPGINFO *>(jpgAllocateRetry(nullptr, sizeof(JPGINFO)));
    if (!info) {
      FAIL("[%s:%d] %s Error!!ID=%d, MSGOut: %d, Allocate size: %d\n", *pnJPGImageId, JPGMsg_NoMemory,
           (int)sizeof(JPGINFO));
      r = JPGMsg_NoMemory;
    } else {
      std::memset(info, 0, sizeof(*info));
      jpgResetJpeg(info);
      // Attached before it is filled, so that a failure in setupRecord leaves the record with its
      // id and the reset below reaches it.
      jpgAttachImageRecord(*pnJPGImageId, info);
      r = setupRecord(info, lCompactMode, lJpgSampling, lQuality, bitsPerPixel, channelSeq, width, height,
                      xResolution, yResolution);
    }
  }
  if (r != JPGMsg_Ok) {
    FAIL("[%s:%d] %s Error!!ID=%d, MSGOut: %d\n", *pnJPGImageId, r);
    PMJPGResetJpeg(pnJPGImageId);
    return r;
  }
  TRACE("[%s:%d] %s Out: pnJPGImageId[0]=%d\n", *pnJPGImageId);
  return JPGMsg_Ok;
}

// A failed strip ends the whole encoding, because the id is reset; the caller has to open a new
// encoder. After the last strip the id stays held for PMJPGReadJFIF.
int PMJPGWriteStrip(int *pnJPGImageId, const uint8_t *pBuffer, long lPosY, long lLinesNum, long lBytesPerLine,
                    unsigned long *pulJFIFSize) {
  TRACE("[%s:%d] %s In: lPosY=%d\n", (int)lPosY);
  if (!pnJPGImageId) return JPGMsg_BadParam;
  int r = writeStrip(pnJPGImageId, pBuffer, lPosY, lLinesNum, lBytesPerLine, pulJFIFSize);
  if (r != JPGMsg_Ok) {
    FAIL("[%s:%d] %s Error!!ID=%d, MSGOut: %d\n", *pnJPGImageId, r);
    PMJPGResetJpeg(pnJPGImageId);
    if (pulJFIFSize) *pulJFIFSize = 0;
    return r;
  }
  TRACE("[%s:%d] %s MSGOut: %d\n", r);
  return r;
}

// The buffer must hold as many lines as the record's height, which is 65535 if the encoder was
// opened with height 0. The two early returns leave the id as it is.
int PMJPGWriteImage(int *pnJPGImageId, const uint8_t *pBuffer, long lBytesPerLine, unsigned long *pulJFIFSize) {
  if (!pnJPGImageId) return JPGMsg_BadParam;
  JPGINFO *info = jpgImageRecord(*pnJPGImageId);
  if (!info) return JPGMsg_WrongState;
  return PMJPGWriteStrip(pnJPGImageId, pBuffer, 0, info->nHeight, lBytesPerLine, pulJFIFSize);
}

// pSetup is read without a null check and must point to a setup. On success the id holds the
// finished stream until PMJPGReadJFIF fetches it.
int PMJPGJpegEncoderImage(int *pnJPGImageId, const uint8_t *pBuffer, long lBytesPerLine, const JpgEncodeSetup *pSetup,
                          unsigned long *pulJFIFSize) {
  const JpgEncodeSetup &e = *pSetup;
  if (pulJFIFSize) *pulJFIFSize = 0;
  if (!pnJPGImageId) return JPGMsg_BadParam;
  int r = pBuffer ? checkSetup(e.lJpgSampling, e.lQuality, e.bitsPerPixel, e.channelSeq, e.width, e.height)
                  : JPGMsg_BadParam;
  if (r == JPGMsg_Ok && (e.height < 1 || e.width < 1)) r = JPGMsg_BadParam;
  if (r == JPGMsg_Ok && !pulJFIFSize) r = JPGMsg_BadParam;
  if (r == JPGMsg_Ok)
    r = PMJPGJpegEncoder(pnJPGImageId, e.lCompactMode, e.lJpgSampling, e.lQuality, e.bitsPerPixel, e.channelSeq,
                         e.width, e.height, e.xResolution, e.yResolution);
  if (r == JPGMsg_Ok) r = PMJPGWriteImage(pnJPGImageId, pBuffer, lBytesPerLine, pulJFIFSize);
  // Also covers arguments refused above, before an encoder was opened.
  if (r != JPGMsg_Ok) {
    PMJPGResetJpeg(pnJPGImageId);
    if (pulJFIFSize) *pulJFIFSize = 0;
  }
  return r;
}

// Fetches the stream once: the id is reset whatever the result, so a buffer that is too small
// loses the image. ulJFIFSize is the room in pJFIF and may exceed the size reported by the last
// strip.
int PMJPGReadJFIF(int *pnJPGImageId, uint8_t *pJFIF, unsigned long ulJFIFSize) {
  TRACE("[%s:%d] %s In: ulJFIFSize=%ld\n", (long)ulJFIFSize);
  if (!pnJPGImageId) return JPGMsg_BadParam;
  JPGINFO *info = jpgImageRecord(*pnJPGImageId);
  int r = JPGMsg_Ok;
  // There is no stream before the last strip has been written.
  if (!info || !info->pJFIF || info->nJFIFSize == 0)
    r = JPGMsg_WrongState;
  else if (!pJFIF || ulJFIFSize < (unsigned long)info->nJFIFSize)
    r = JPGMsg_BadParam;
  else
    std::memcpy(pJFIF, info->pJFIF, (size_t)info->nJFIFSize);
  PMJPGResetJpeg(pnJPGImageId);
  TRACE("[%s:%d] %s MSGOut: %d\n", r);
  return r;
}

#undef TRACE
#undef FAIL
