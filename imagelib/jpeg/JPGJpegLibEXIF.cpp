// EXIF texts (Software, Artist) of a JFIF buffer: read from the first EXIF
// APP1 segment, or written as a new APP1 behind the JFIF/Adobe segment.
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "jpeg/JPGJpegLib.h"

namespace {

struct Segment {
  int marker;                           // marker byte (0xE0 for APP0...)
  uint32_t start, end;  // from the 0xFF of the marker to behind the payload
};

// Position behind the first SOI, or 0 when there is none.
uint32_t findSOI(const uint8_t *d, uint32_t size) {
  uint32_t pos = 0, len = 0;
  for (;;) {
    int tag = jpgReadJpegTagSize(d, &pos, &len, size);
    if (tag == 0xD8) return pos;
    if (tag == -1) return 0;
  }
}

// Next header segment at or after pos; false at SOS, EOI, the end of the data
// or a segment that runs past it.
bool nextHeaderSegment(const uint8_t *d, uint32_t size, uint32_t *pos, Segment *seg) {
  for (;;) {
    uint32_t len = 0;
    int tag = jpgReadJpegTagSize(d, pos, &len, size);
    if (tag == -1 || tag == 0xD9 || tag == 0xDA) return false;
    if (tag == 0xD8 || tag == 0x00 || (tag >= 0xD0 && tag <= 0xD7) || tag == 0x01) continue;
    if (len < 2 || (uint64_t)*pos + len > size) return false;
    seg->marker = tag;
    seg->start = *pos - 2;
    seg->end = *pos + len;
    *pos = seg->end;
    return true;
  }
}

}  // namespace

int PMJPGReadEXIFImageInfo(char *pEXIFImageInfo, const uint8_t *pJFIF, unsigned long ulJFIFSize) {
  if (!pEXIFImageInfo || !pJFIF || !ulJFIFSize || ulJFIFSize > 0xFFFFFF00ul) return JPGMsg_BadParam;
  const uint32_t size = (uint32_t)ulJFIFSize;
  uint32_t pos = findSOI(pJFIF, size);
  if (!pos) {
    MDBG(0x80000001, "", "", "[%s:%d] %s Error!!MSGOut: %d\n", kJpegLibLogName, __LINE__, __func__, JPGMsg_DamagedHeader);
    return JPGMsg_DamagedHeader;
  }
  Segment seg{};
  bool found = false;
  while (nextHeaderSegment(pJFIF, size, &pos, &seg)) {
    if (seg.marker == 0xE1) {
      found = true;
      break;
    }
  }
  if (!found || seg.end - seg.start - 2 <= 17 || seg.end >= size) return JPGMsg_Ok;
  const uint8_t *pl = pJFIF + seg.start + 4;
  if (std::memcmp(pl, "Exif\0\0", 6) != 0) return JPGMsg_Ok;
  const uint8_t *t = pl + 6;
  const uint32_t tlen = seg.end - (seg.start + 4 + 6);
  uint32_t (*word)(const uint8_t *, uint32_t *, uint32_t);
  uint32_t (*dword)(const uint8_t *, uint32_t *, uint32_t);
  if (std::memcmp(t, "II\x2A\0", 4) == 0) {
    word = jpgGetWord_BigEndian;
    dword = jpgGetDWord_BigEndian;
  } else if (std::memcmp(t, "MM\0\x2A", 4) == 0) {
    word = jpgGetWord_LittleEndian;
    dword = jpgGetDWord_LittleEndian;
  } else {
    return JPGMsg_Ok;
  }
  uint32_t p = 4;
  const uint32_t ifd = dword(t, &p, tlen);
  if (ifd > tlen || tlen - ifd < 2) return JPGMsg_DamagedHeader;
  p = ifd;
  const uint32_t n = word(t, &p, tlen);
  for (uint32_t i = 0; i < n; ++i) {
    if (p > tlen || tlen - p < 12) return JPGMsg_DamagedHeader;
    uint32_t e = p;
    p += 12;
    const uint32_t tag = word(t, &e, tlen);
    if (tag != 305 && tag != 315) continue;
    e += 2;
    const uint32_t count = dword(t, &e, tlen);
    // TIFF: a value of at most 4 bytes sits in the entry itself.
    uint32_t from = count <= 4 ? e : dword(t, &e, tlen);
    if (from > tlen || tlen - from < count) return JPGMsg_DamagedHeader;
    char *field = pEXIFImageInfo + (tag == 305 ? 0 : JPG_EXIF_TEXT);
    std::memset(field, 0, JPG_EXIF_TEXT);
    std::memcpy(field, t + from, count < (uint32_t)JPG_EXIF_TEXT ? count : (uint32_t)JPG_EXIF_TEXT);
  }
  return JPGMsg_Ok;
}

int PMJPGWriteEXIFImageInfo(const char *pEXIFImageInfo, const uint8_t *pJFIFSrc, unsigned long ulJFIFSizeSrc,
                            uint8_t *pJFIFDst, unsigned long *pulJFIFSizeDst) {
  if (!pJFIFSrc || !ulJFIFSizeSrc || !pJFIFDst || !pulJFIFSizeDst || ulJFIFSizeSrc > 0xFFFFFF00ul)
    return JPGMsg_BadParam;
  const uint32_t size = (uint32_t)ulJFIFSizeSrc;
  const uint8_t *src = pJFIFSrc;
  uint8_t *copy = nullptr;
  if (pJFIFDst == pJFIFSrc) {
    copy = static_cast<uint8_t *>(jpgAllocateRetry(nullptr, size));
    if (!copy) {
      MDBG(0x80000001, "", "", "[%s:%d] %s Error!!MSGOut: %d, Allocate size: %d\n", kJpegLibLogName, __LINE__, __func__,
           JPGMsg_NoMemory, (int)size);
      return JPGMsg_NoMemory;
    }
    std::memcpy(copy, pJFIFSrc, size);
    src = copy;
  }
  uint32_t front = findSOI(src, size);
  if (!front) {
    jpgFree(copy);
    return JPGMsg_DamagedHeader;
  }
  Segment seg{};
  uint32_t pos = front;
  while (nextHeaderSegment(src, size, &pos, &seg)) {
    if (seg.marker == 0xE0 || seg.marker == 0xEE) {
      front = seg.end;
      break;
    }
  }
  uint32_t out = 0;
  std::memmove(pJFIFDst, src, front);
  out = front;
  uint32_t dropStart = front, dropEnd = front;
  if (pEXIFImageInfo) {
    int r = jpgWriteEXIFAPP1(pEXIFImageInfo, pJFIFDst, &out);
    if (r != JPGMsg_Ok) {
      jpgFree(copy);
      return r;
    }
    pos = front;
    while (nextHeaderSegment(src, size, &pos, &seg)) {
      if (seg.marker == 0xE1) {
        dropStart = seg.start;
        dropEnd = seg.end;
        break;
      }
    }
  }
  // Whatever lies between the front part and a dropped APP1 is kept.
  std::memcpy(pJFIFDst + out, src + front, dropStart - front);
  out += dropStart - front;
  std::memcpy(pJFIFDst + out, src + dropEnd, size - dropEnd);
  out += size - dropEnd;
  *pulJFIFSizeDst = out;
  jpgFree(copy);
  return JPGMsg_Ok;
}
