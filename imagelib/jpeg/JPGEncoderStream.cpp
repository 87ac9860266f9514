// Stream assembly of the own encoder: JFIF header, tables, byte stuffing and
// restart markers, and the EXIF APP1 segment with the two library texts.
#include <cstring>

#include "core/PMDebug.h"
#include "jpeg/JPGCodec.h"

namespace {

// Builds the bytes of a finished JPEG file around coded segments. jpgWriteJFIFInfo measures the
// segment chain, allocates one buffer owned by the info record, and writes the headers, the
// stuffed segments and the end marker into it in a single pass. jpgWriteEXIFAPP1 works separately,
// appending to a caller's buffer at the caller's position. Both advance a cursor through putWord
// and putDWord, which store the high byte first.
const char kEncoderLogName[] = "JPGEncoderStream";
// The writer's COM signature: exactly 57 bytes.
const char kEncoderSignature[] = "Pixmend baseline JPEG encoder 1.0, sequential DCT/Huffman";
static_assert(sizeof(kEncoderSignature) == 58, "signature is 57 bytes plus NUL");

void putWord(uint8_t *b, uint32_t *pos, uint32_t v) {
  b[(*pos)++] = (uint8_t)(v >> 8);
  b[(*pos)++] = (uint8_t)v;
}
void putDWord(uint8_t *b, uint32_t *pos, uint32_t v) {
  putWord(b, pos, v >> 16);
  putWord(b, pos, v & 0xFFFF);
}

// A completely filled slot has no terminating NUL, so the scan ends at the slot's 256 bytes.
size_t textLength(const char *t) {
  size_t n = 0;
  while (n < 256 && t[n]) ++n;
  return n;
}

}  // namespace

// Takes two 256-byte text slots lying one after the other. An empty text gets no entry, and with
// both empty a directory of zero entries is still written. No buffer size is passed, so the caller
// must provide room for the whole segment.
int jpgWriteEXIFAPP1(const char *texts, uint8_t *buf, uint32_t *pos) {
  if (!texts || !buf || !pos) {
    MDBG(0x80000001, "", "", "[%s:%d] %s Error!!MSGOut: %d\n", kEncoderLogName, __LINE__, __func__, JPGMsg_BadParam);
    return JPGMsg_BadParam;
  }
  const char *txt[2] = {texts, texts + 256};
  // Software and Artist, in ascending order as TIFF requires of directory entries.
  const uint16_t tags[2] = {305, 315};
  size_t len[2] = {textLength(txt[0]), textLength(txt[1])};
  int n = (len[0] > 0) + (len[1] > 0);
  uint32_t start = *pos, p = start;
  buf[p++] = 0xFF;
  buf[p++] = 0xE1;
  uint32_t lenPos = p;
  p += 2;
  std::memcpy(buf + p, "Exif\0\0", 6);
  p += 6;
  // Offsets inside the TIFF data count from here, not from the start of the segment or buffer.
  const uint32_t tiff = p;
  std::memcpy(buf + p, "MM\0\x2A", 4);
  p += 4;
  putDWord(buf, &p, 8);
  putWord(buf, &p, (uint32_t)n);
  // Values of more than 4 bytes follow the directory; shorter ones sit in the entry.
  uint32_t dataOff = 8 + 2 + 12 * (uint32_t)n + 4;
  // With both texts present the directory ends 8 + 2 + 24 + 4 = 38 bytes after tiff, where the
  // first long text goes. dataPos and dataOff name the same place in two ways and must advance
  // together.
  uint32_t dataPos = tiff + dataOff;
  for (int k = 0; k < 2; ++k) {
    if (!len[k]) continue;
    // The count includes the NUL, so three characters still fit in the entry and four do not.
    uint32_t count = (uint32_t)len[k] + 1;
    putWord(buf, &p, tags[k]);
    putWord(buf, &p, 2);
    putDWord(buf, &p, count);
    if (count <= 4) {
      uint8_t v[4] = {0, 0, 0, 0};
      std::memcpy(v, txt[k], len[k]);
      std::memcpy(buf + p, v, 4);
      p += 4;
    } else {
      putDWord(buf, &p, dataOff);
      std::memcpy(buf + dataPos, txt[k], len[k]);
      buf[dataPos + len[k]] = 0;
      dataPos += count;
      dataOff += count;
    }
  }
  putDWord(buf, &p, 0);
  p = dataPos;
  // The length covers its own two bytes but not the marker, and can only be filled in now that the
  // texts are placed.
  uint32_t segLen = p - lenPos;
  putWord(buf, &lenPos, segLen);
  *pos = p;
  (void)start;
  return JPGMsg_Ok;
}

int jpgWriteJFIFInfo(JPGINFO *info) {
  if (!info) {
    MDBG(0x80000001, "", "", "[%s:%d] %s Error!!MSGOut: %d\n", kEncoderLogName, __LINE__, __func__, JPGMsg_BadParam);
    return JPGMsg_BadParam;
  }
  if (info->nECSCount <= 0 || !info->pFirstECS) {
    MDBG(0x80000001, "", "", "[%s:%d] %s Error!!MSGOut: %d\n", kEncoderLogName, __LINE__, __func__, JPGMsg_WrongState);
    return JPGMsg_WrongState;
  }
  // The old stream is released and its fields cleared first, so an early return cannot leave a
  // dangling pointer.
  jpgFree(info->pJFIF);
  info->pJFIF = nullptr;
  info->nJFIFSize = 0;
  // Exact size: header, then every segment with one byte per 0xFF stuffed and its marker.
  uint64_t need = 2 + 18 + 61 + 4 * 69 + 2 + 8 + 3 * 4 + 8 * (2 + 19 + 256) + 6 + 2 + 6 + 2 * 4 + 2;
  // The header part of the sum allows for four quantiser tables, eight Huffman tables of 256
  // symbols and four components; only the segments are counted byte by byte.
  int segs = 0;
  for (const JPGECS *e = info->pFirstECS; e && segs < info->nECSCount; e = e->pNext, ++segs) {
    // The writing loop below ends at the same empty segment. The two conditions must agree, or the
    // buffer would not match what is written.
    if (e != info->pFirstECS && e->nSize == 0) break;
    uint64_t ff = 0;
    for (const uint8_t *q = e->pData, *end = e->pData + e->nSize;
         (q = static_cast<const uint8_t *>(std::memchr(q, 0xFF, end - q))) != nullptr; ++q)
      ++ff;
    need += e->nSize + ff + 2;
  }
  if (need > 0x7FFFFFF0u) {
    MDBG(0x80000001, "", "", "[%s:%d] %s Error!!MSGOut: %d, Allocate ECS\n", kEncoderLogName, __LINE__, __func__,
         JPGMsg_NoMemory);
    return JPGMsg_NoMemory;
  }
  auto *b = static_cast<uint8_t *>(jpgAllocateRetry(nullptr, (uint32_t)need));
  if (!b) {
    MDBG(0x80000001, "", "", "[%s:%d] %s Error!!MSGOut: %d, Allocate ECS\n", kEncoderLogName, __LINE__, __func__,
         JPGMsg_NoMemory);
    return JPGMsg_NoMemory;
  }
  info->pJFIF = b;
  uint32_t p = 0;
  b[p++] = 0xFF;
  b[p++] = 0xD8;
  if (info->nAdobeRGB == 1) {
    b[p++] = 0xFF;
    b[p++] = 0xEE;
    putWord(b, &p, 14);
    // The final zero byte is the transform flag, telling a decoder that the components are RGB
    // rather than YCbCr.
    std::memcpy(b + p, "Adobe\0\0\0\0\0\0\0", 12);
    p += 12;
  } else {
    b[p++] = 0xFF;
    b[p++] = 0xE0;
    putWord(b, &p, 16);
    // The last byte sets the density unit to dots per inch for the two resolutions that follow.
    std::memcpy(b + p, "JFIF\0\x01\x00\x01", 8);
    p += 8;
    putWord(b, &p, (uint32_t)info->nResolutionX & 0xFFFF);
    putWord(b, &p, (uint32_t)info->nResolutionY & 0xFFFF);
    b[p++] = 0;
    b[p++] = 0;
  }
  b[p++] = 0xFF;
  b[p++] = 0xFE;
  putWord(b, &p, 59);
  std::memcpy(b + p, kEncoderSignature, 57);
  p += 57;
  for (int k = 0; k < 4; ++k) {
    if (!info->pQuantTb[k]) continue;
    b[p++] = 0xFF;
    b[p++] = 0xDB;
    putWord(b, &p, 67);
    b[p++] = (uint8_t)k;
    // byQuant is in natural order, while the file carries the table in zigzag order.
    for (int z = 0; z < 64; ++z) b[p++] = info->pQuantTb[k]->byQuant[pZz2Org[z]];
  }
  if (info->nSOFMarker == 0) {
    // The bytes written so far stay in pJFIF, with their size, although the call reports an error.
    info->nJFIFSize = (int32_t)p;
    MDBG(0x80000001, "", "", "[%s:%d] %s Error!!MSGOut: %d\n", kEncoderLogName, __LINE__, __func__, JPGMsg_BadParam);
    return JPGMsg_BadParam;
  }
  const int nc = info->nComponents;
  b[p++] = 0xFF;
  b[p++] = (uint8_t)info->nSOFMarker;
  putWord(b, &p, 8 + 3 * (uint32_t)nc);
  b[p++] = (uint8_t)info->nPrecision;
  putWord(b, &p, (uint32_t)info->nHeight);
  putWord(b, &p, (uint32_t)info->nWidth);
  b[p++] = (uint8_t)nc;
  for (int c = 0; c < nc; ++c) {
    b[p++] = (uint8_t)(c + 1);
    b[p++] = (uint8_t)(info->byHSampling[c] << 4 | info->byVSampling[c]);
    b[p++] = info->byQuantTbIndex[c];
  }
  for (int cls = 0; cls < 2; ++cls) {
    for (int k = 0; k < 4; ++k) {
      const JPGHUFFTB *tb = cls ? info->pACHuffTb[k] : info->pDCHuffTb[k];
      if (!tb) continue;
      b[p++] = 0xFF;
      b[p++] = 0xC4;
      putWord(b, &p, 19 + (uint32_t)tb->nCount);
      b[p++] = (uint8_t)(cls << 4 | k);
      std::memcpy(b + p, tb->byBits, 16);
      p += 16;
      std::memcpy(b + p, tb->byHuffVal, tb->nCount);
      p += tb->nCount;
    }
  }
  // A single segment has no restart markers, so no interval is announced.
  if (info->nECSCount > 1 && info->nDRI > 0) {
    b[p++] = 0xFF;
    b[p++] = 0xDD;
    putWord(b, &p, 4);
    putWord(b, &p, (uint32_t)info->nDRI);
  }
  b[p++] = 0xFF;
  b[p++] = 0xDA;
  putWord(b, &p, 6 + 2 * (uint32_t)nc);
  b[p++] = (uint8_t)nc;
  for (int c = 0; c < nc; ++c) {
    b[p++] = (uint8_t)(c + 1);
    b[p++] = (uint8_t)(info->byDCTbIndex[c] << 4 | info->byACTbIndex[c]);
  }
  // Baseline has one scan over coefficients 0 to 63 with no successive approximation.
  b[p++] = 0;
  b[p++] = 63;
  b[p++] = 0;
  int k = 0;
  for (const JPGECS *e = info->pFirstECS; e && k < info->nECSCount; e = e->pNext, ++k) {
    if (k > 0) {
      if (e->nSize == 0) break;
      b[p++] = 0xFF;
      // Restart numbers cycle through eight values: segment 1 is preceded by 0xD0, segment 8 by
      // 0xD7 and segment 9 by 0xD0 again.
      b[p++] = (uint8_t)(0xD0 + ((k - 1) & 7));
    }
    const uint8_t *s = e->pData, *end = e->pData + e->nSize;
    while (s < end) {
      const uint8_t *ff = static_cast<const uint8_t *>(std::memchr(s, 0xFF, end - s));
      // Each piece runs up to and including a 0xFF, then a zero is added so that it cannot be read
      // as a marker: 12 FF 34 becomes 12 FF 00 34.
      const uint8_t *stop = ff ? ff + 1 : end;
      std::memcpy(b + p, s, stop - s);
      p += (uint32_t)(stop - s);
      if (ff) b[p++] = 0x00;
      s = stop;
    }
  }
  b[p++] = 0xFF;
  b[p++] = 0xD9;
  info->nJFIFSize = (int32_t)p;
  return JPGMsg_Ok;
}
