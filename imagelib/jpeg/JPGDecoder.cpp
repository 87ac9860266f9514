// Marker parser of the own baseline decoder: frame, tables and restart
// intervals of a JPEG held in memory, with the entropy-coded data copied into
// one segment per restart interval, byte stuffing removed.
#include <cstring>

#include "core/PMDebug.h"
#include "jpeg/JPGCodec.h"

namespace {
// Turns a JPEG in memory into a filled JPGINFO record that a decoder can work from.
// jpgReadJFIFInfo walks the markers and hands each payload to a reader for frame, Huffman,
// quantiser or scan data, and all of these write into the one record. A scan header sends control
// to collectECS, which consumes the coded bytes and gives the position back to the marker loop.
// Once the loop ends, the MCU size is derived from the sampling factors, and prepare checks the
// table selectors and completes the tables. The record has to go through jpgResetJpeg before a
// parse and again afterwards to release what was allocated.
const char kDecoderLogName[] = "JPGDecoder";
// Log name, line and function are passed ahead of the caller's own arguments, so a format has to
// begin with "[%s:%d] %s". The ## drops the comma when a message has no further arguments.
#define JLOG(level, fmt, ...) MDBG(level, "", "", fmt, kDecoderLogName, __LINE__, __func__, ##__VA_ARGS__)
}  // namespace

int jpgIsBigEndian() { return 0; }

// Takes the first byte as the high one, whatever the name says: bytes 01 1A give 0x011A = 282.
// When fewer than two bytes are left it returns 0 and moves *pos to size, so later reads through
// the same position also give 0.
uint32_t jpgGetWord_LittleEndian(const uint8_t *d, uint32_t *pos, uint32_t size) {
  uint32_t p = *pos;
  // p > size is tested first because size - p is unsigned and would wrap.
  if (p > size || size - p < 2) {
    *pos = size;
    return 0;
  }
  *pos = p + 2;
  return (uint32_t)d[p] << 8 | d[p + 1];
}

// Takes the first byte as the low one: bytes 1A 01 give 0x011A. Short input is handled as in the
// other word reader.
uint32_t jpgGetWord_BigEndian(const uint8_t *d, uint32_t *pos, uint32_t size) {
  uint32_t p = *pos;
  if (p > size || size - p < 2) {
    *pos = size;
    return 0;
  }
  *pos = p + 2;
  return (uint32_t)d[p + 1] << 8 | d[p];
}

// Four-byte form with the high byte first: 00 00 00 08 gives 8. A 0 can be data or a short read;
// only *pos == size hints at the latter.
uint32_t jpgGetDWord_LittleEndian(const uint8_t *d, uint32_t *pos, uint32_t size) {
  uint32_t p = *pos;
  if (p > size || size - p < 4) {
    *pos = size;
    return 0;
  }
  *pos = p + 4;
  return (uint32_t)d[p] << 24 | (uint32_t)d[p + 1] << 16 | (uint32_t)d[p + 2] << 8 | d[p + 3];
}

uint32_t jpgGetDWord_BigEndian(const uint8_t *d, uint32_t *pos, uint32_t size) {
  uint32_t p = *pos;
  if (p > size || size - p < 4) {
    *pos = size;
    return 0;
  }
  *pos = p + 4;
  return (uint32_t)d[p + 3] << 24 | (uint32_t)d[p + 2] << 16 | (uint32_t)d[p + 1] << 8 | d[p];
}

// Returns the 32 bits that start bit bits into d[pos]. It loads 40 bits and shifts the surplus
// out: with bit = 3 the shift is 5, and the cast drops the 3 leading bits. bit must not exceed 8,
// and d[pos + 4] must be readable, since nothing is checked here; the padding behind the collected
// data leaves room for such reads at its end.
uint32_t jpgGetStreamDWord_LittleEndian(const uint8_t *d, uint32_t pos, uint32_t bit) {
  uint64_t w = (uint64_t)d[pos] << 32 | (uint64_t)d[pos + 1] << 24 | (uint64_t)d[pos + 2] << 16 |
               (uint64_t)d[pos + 3] << 8 | d[pos + 4];
  return (uint32_t)(w >> (8 - bit));
}

// Frees what the record owns and returns it to the empty state. The pointers are handed to the
// free routines as they stand, so a new record must be zeroed before its first reset.
void jpgResetJpeg(JPGINFO *p) {
  if (!p) return;
  jpgFree(p->pJFIF);
  jpgFreeECS(p->pFirstECS);
  for (int i = 0; i < 4; ++i) {
    jpgFree(p->pQuantTb[i]);
    jpgFree(p->pDCHuffTb[i]);
    jpgFree(p->pACHuffTb[i]);
  }
  jpgFree(p->pZeroPositionTb);
  std::memset(p, 0, sizeof(*p));
  p->nMCUWidth = p->nMCUHeight = 8;
  // 255 marks a selector that no frame or scan header has set. Zero would pass for table 0,
  // whereas prepare refuses anything above 3.
  std::memset(p->byQuantTbIndex, 255, 4);
  std::memset(p->byDCTbIndex, 255, 4);
  std::memset(p->byACTbIndex, 255, 4);
}

// Finds the next 0xFF, skips the fill bytes behind it and returns the code byte, with *pos just
// after it: FF FF D9 gives 0xD9. Bytes ahead of the 0xFF are passed over silently. A stuffed FF 00
// comes back as 0, which callers have to tell from a marker. Without a complete marker the result
// is -1 and *pos is size.
int jpgReadJpegTag(const uint8_t *data, uint32_t *pos, uint32_t size) {
  uint32_t p = *pos;
  while (p < size) {
    const void *hit = std::memchr(data + p, 0xFF, size - p);
    if (!hit) break;
    p = (uint32_t)(static_cast<const uint8_t *>(hit) - data);
    uint32_t q = p + 1;
    while (q < size && data[q] == 0xFF) ++q;
    if (q >= size) break;
    *pos = q + 1;
    return data[q];
  }
  *pos = size;
  return -1;
}

// Like jpgReadJpegTag, but also peeks at the segment length. *pos stays on the length field, and
// the length counts its own two bytes. Start and end of image have no length, so *pLength remains
// 0 for them.
int jpgReadJpegTagSize(const uint8_t *data, uint32_t *pos, uint32_t *pLength, uint32_t size) {
  if (!data || !pos || size == 0) return -1;
  if (pLength) *pLength = 0;
  int tag = jpgReadJpegTag(data, pos, size);
  if (tag == 0xD8 || tag == 0xD9 || tag == -1) return tag;
  // The size < 2 test keeps the unsigned size - 2 from wrapping.
  if (size < 2 || *pos >= size - 2) return -1;
  if (pLength) *pLength = jpgBe16(data + *pos);
  return tag;
}

namespace {

// Appends a closed segment holding a copy of len bytes.
int appendSegment(JPGINFO *info, JPGECS **tail, const uint8_t *bytes, uint32_t len) {
  auto *e = static_cast<JPGECS *>(jpgAllocateRetry(nullptr, sizeof(JPGECS)));
  if (!e) return JPGMsg_NoMemory;
  std::memset(e, 0, sizeof(*e));
  // A segment made here owns its buffer: nBorrowed stays 0 from the memset. It is linked only
  // after both allocations succeed, so a failure leaves the list as it was.
  e->pData = static_cast<uint8_t *>(jpgAllocateRetry(nullptr, len + JPG_DATA_PAD));
  if (!e->pData) {
    jpgFree(e);
    return JPGMsg_NoMemory;
  }
  if (len) std::memcpy(e->pData, bytes, len);
  std::memset(e->pData + len, 0, JPG_DATA_PAD);
  e->nSize = len;
  if (*tail)
    (*tail)->pNext = e;
  else
    info->pFirstECS = e;
  *tail = e;
  ++info->nECSCount;
  return JPGMsg_Ok;
}

// Copies entropy-coded data from *pos, one segment per restart interval, up to
// EOI or DNL (left for the marker loop) or the end of the data. The data go
// into one buffer that the first new segment owns; the others point into it.
int collectECS(JPGINFO *info, const uint8_t *data, uint32_t size, uint32_t *pos) {
  // New segments go behind existing ones, because the marker loop calls this again when a restart
  // marker follows a DNL that interrupted the data.
  JPGECS *tail = info->pFirstECS;
  while (tail && tail->pNext) tail = tail->pNext;
  // Output never outgrows this size: source ranges are copied at most once and in order, while
  // stuffing and restart markers only shrink them.
  const uint32_t room = size - *pos;
  auto *buf = static_cast<uint8_t *>(jpgAllocateRetry(nullptr, room + JPG_DATA_PAD));
  if (!buf) return JPGMsg_NoMemory;
  uint32_t used = 0, start = 0;
  bool owned = false;
  auto copy = [&](uint32_t from, uint32_t to) {
    std::memcpy(buf + used, data + from, to - from);
    used += to - from;
  };
  // Ends the current interval at used. An interval without bytes makes no segment, so two restart
  // markers in a row count as one.
  auto close = [&]() -> int {
    if (used == start) return JPGMsg_Ok;
    auto *e = static_cast<JPGECS *>(jpgAllocateRetry(nullptr, sizeof(JPGECS)));
    if (!e) return JPGMsg_NoMemory;
    std::memset(e, 0, sizeof(*e));
    e->pData = buf + start;
    e->nSize = used - start;
    // Only the segment that starts at buf itself may free it; the later ones point into its middle
    // and are marked as borrowed.
    e->nBorrowed = owned ? 1 : 0;
    owned = true;
    if (tail)
      tail->pNext = e;
    else
      info->pFirstECS = e;
    tail = e;
    ++info->nECSCount;
    start = used;
    return JPGMsg_Ok;
  };
  uint32_t p = *pos;
  int r = JPGMsg_Ok;
  for (;;) {
    uint32_t q = p;
    int tag = jpgReadJpegTag(data, &q, size);
    // No marker is left, so the remaining bytes are taken as data. The position then equals size,
    // which ends the marker loop without an error there.
    if (tag == -1) {
      JLOG(0x80000001, "[%s:%d] %s Error!!Damaged Jpeg data\n");
      copy(p, size);
      p = size;
      break;
    }
    // q is behind the marker code; the fill run starts at the first 0xFF.
    uint32_t runStart = q - 2;
    while (runStart > p && data[runStart - 1] == 0xFF) --runStart;
    // Keeps one 0xFF and drops the zero and any fill bytes: 12 FF 00 34 becomes 12 FF 34.
    if (tag == 0x00) {
      copy(p, runStart + 1);
      p = q;
    } else if (tag >= 0xD0 && tag <= 0xD7) {
      copy(p, runStart);
      r = close();
      if (r != JPGMsg_Ok) break;
      p = q;
    } else if (tag == 0xD9 || tag == 0xDC) {
      // Stops in front of the marker, not behind it, so that the marker loop reads it again and
      // acts on it.
      copy(p, runStart);
      p = runStart;
      break;
    } else {
      JLOG(0x80000001, "[%s:%d] %s Error!!Damaged Jpeg data\n");
      // An unexpected marker does not end the scan; its bytes are kept as data and collecting goes
      // on.
      copy(p, q);
      p = q;
    }
  }
  if (r == JPGMsg_Ok) r = close();
  // Zeros follow the last segment only. Behind an earlier one lie the bytes of the next, so nSize
  // is what marks its end.
  std::memset(buf + used, 0, JPG_DATA_PAD);
  // With no segment made, nobody owns the buffer. Otherwise the first new segment does, even when
  // a later close failed, and freeing it here would leave the list dangling.
  if (!owned) jpgFree(buf);
  if (r != JPGMsg_Ok) return r;
  *pos = p;
  return JPGMsg_Ok;
}

// Resolution entries of the first IFD of an "Exif" APP1 payload.
int readExifResolution(JPGINFO *info, const uint8_t *pl, uint32_t len) {
  // 14 bytes are the 6-byte Exif identifier plus the 8-byte TIFF header. Offsets inside the block
  // count from the TIFF header, hence t and tlen.
  if (len < 14) return JPGMsg_DamagedHeader;
  const uint8_t *t = pl + 6;
  uint32_t tlen = len - 6;
  uint32_t (*word)(const uint8_t *, uint32_t *, uint32_t);
  uint32_t (*dword)(const uint8_t *, uint32_t *, uint32_t);
  if (t[0] == 'M' && t[1] == 'M' && t[2] == 0 && t[3] == 0x2A) {
    // "MM" data store the high byte first, which is the order the _LittleEndian readers take; "II"
    // gets the other pair.
    word = jpgGetWord_LittleEndian;
    dword = jpgGetDWord_LittleEndian;
  } else if (t[0] == 'I' && t[1] == 'I' && t[2] == 0x2A && t[3] == 0) {
    word = jpgGetWord_BigEndian;
    dword = jpgGetDWord_BigEndian;
  } else {
    // The caller ends the whole parse on -1.
    return -1;
  }
  uint32_t p = 4;
  uint32_t ifd = dword(t, &p, tlen);
  if (ifd > tlen || tlen - ifd < 2) return JPGMsg_DamagedHeader;
  p = ifd;
  uint32_t n = word(t, &p, tlen);
  // An IFD entry is 12 bytes: tag 2, type 2, count 4, value or offset 4. Checking the whole
  // directory here keeps the loop's reads inside the block.
  if ((uint64_t)n * 12 > tlen - p) return JPGMsg_DamagedHeader;
  for (uint32_t i = 0; i < n; ++i, p += 12) {
    uint32_t e = p;
    uint32_t tag = word(t, &e, tlen);
    if (tag != 282 && tag != 283) continue;
    // Skips type and count to reach the offset of the rational, two 4-byte numbers.
    e += 6;
    uint32_t off = dword(t, &e, tlen);
    if (off > tlen || tlen - off < 8) return JPGMsg_DamagedHeader;
    uint32_t num = dword(t, &off, tlen);
    uint32_t den = dword(t, &off, tlen);
    // The quotient is truncated: 722/10 gives 72. A zero denominator counts as 1.
    int32_t v = (int32_t)(den ? num / den : num);
    if (tag == 282)
      info->nResolutionX = v;
    else
      info->nResolutionY = v;
  }
  return JPGMsg_Ok;
}

// Accepts 8-bit frames with one or three components and sampling factors of 1 or 2. The payload
// needs 6 bytes plus 3 per component, 15 for a colour file. Height may still be 0 here, since a
// DNL marker can supply it later; the check for 0 comes after the marker loop.
int readFrame(JPGINFO *info, const uint8_t *pl, uint32_t len, int marker, bool libjpegInfo) {
  if (len < 6) return JPGMsg_DamagedHeader;
  if (pl[0] != 8) return JPGMsg_NotSupported;
  int nf = pl[5];
  if (nf != 1 && nf != 3) return JPGMsg_NotSupported;
  if (len < 6u + 3u * nf) return JPGMsg_DamagedHeader;
  info->nPrecision = 8;
  info->nHeight = (int32_t)jpgBe16(pl + 1);
  info->nWidth = (int32_t)jpgBe16(pl + 3);
  info->nComponents = nf;
  for (int c = 0; c < nf; ++c) {
    // High nibble horizontal, low nibble vertical: 0x21 means 2 across and 1 down.
    int h = pl[6 + 3 * c + 1] >> 4, v = pl[6 + 3 * c + 1] & 15;
    if (h < 1 || h > 2 || v < 1 || v > 2) return JPGMsg_NotSupported;
    info->byHSampling[c] = (uint8_t)h;
    info->byVSampling[c] = (uint8_t)v;
    info->byQuantTbIndex[c] = pl[6 + 3 * c + 2];
  }
  info->nSOFMarker = marker;
  // Other frame types pass only when libjpeg will do the decoding and just the facts are wanted.
  if (marker != 0xC0 && !libjpegInfo) {
    JLOG(0x80000001, "[%s:%d] %s Error!! Norvex JPEG only supports baseline Jpeg.\n");
    return JPGMsg_NotSupported;
  }
  return JPGMsg_Ok;
}

// One segment may define several tables, each with a class and slot byte, 16 counts and the
// symbols. 0x11 selects AC table 1. Redefining a slot reuses its memory, and the last definition
// wins.
int readDHT(JPGINFO *info, const uint8_t *pl, uint32_t len) {
  uint32_t p = 0;
  while (p < len) {
    int cls = pl[p];
    if (len - p - 1 < 16) return JPGMsg_DamagedHeader;
    int slot = cls & 15;
    if (slot > 3) return JPGMsg_DamagedHeader;
    JPGHUFFTB **pp = (cls >> 4) ? &info->pACHuffTb[slot] : &info->pDCHuffTb[slot];
    if (!*pp) {
      *pp = static_cast<JPGHUFFTB *>(jpgAllocateRetry(nullptr, sizeof(JPGHUFFTB)));
      if (!*pp) {
        JLOG(0x80000001, "[%s:%d] %s Error!!MSGOut: %d, Allocate size: %d\n", JPGMsg_NoMemory,
             (int)sizeof(JPGHUFFTB));
        return JPGMsg_NoMemory;
      }
    }
    JPGHUFFTB *tb = *pp;
    std::memset(tb, 0, sizeof(*tb));
    int count = 0;
    for (int i = 0; i < 16; ++i) {
      tb->byBits[i] = pl[p + 1 + i];
      count += tb->byBits[i];
    }
    p += 17;
    tb->nCount = count;
    // The counts can add up to 16 * 255 = 4080, so the sum is held against the bytes left, and the
    // table is validated, before symbols are copied.
    if ((uint32_t)count > len - p) return JPGMsg_DamagedHeader;
    if (!jpgHuffTbValid(tb)) return JPGMsg_DamagedHeader;
    std::memcpy(tb->byHuffVal, pl + p, count);
    p += count;
  }
  return JPGMsg_Ok;
}

int readDQT(JPGINFO *info, const uint8_t *pl, uint32_t len) {
  // A table takes 1 + 64 bytes, so a payload of 130 holds two. A high nibble other than 0 in the
  // first byte announces wider entries, which are refused below.
  if (len % 65) return JPGMsg_DamagedHeader;
  for (uint32_t p = 0; p < len; p += 65) {
    if (pl[p] > 15) return JPGMsg_NotSupported;
    int slot = pl[p] & 15;
    if (slot > 3) return JPGMsg_DamagedHeader;
    if (!info->pQuantTb[slot]) {
      info->pQuantTb[slot] = static_cast<JPGQUANTTB *>(jpgAllocateRetry(nullptr, sizeof(JPGQUANTTB)));
      if (!info->pQuantTb[slot]) {
        JLOG(0x80000001, "[%s:%d] %s Error!!MSGOut: %d, Allocate size: %d\n", JPGMsg_NoMemory,
             (int)sizeof(JPGQUANTTB));
        return JPGMsg_NoMemory;
      }
    }
    JPGQUANTTB *tb = info->pQuantTb[slot];
    std::memset(tb, 0, sizeof(*tb));
    // The file lists values in zigzag order; pZz2Org gives the place where each is stored.
    for (int k = 0; k < 64; ++k) tb->byQuant[pZz2Org[k]] = pl[p + 1 + k];
  }
  return JPGMsg_Ok;
}

int readScan(JPGINFO *info, const uint8_t *pl, uint32_t len) {
  if (len < 1) return JPGMsg_DamagedHeader;
  int ns = pl[0];
  // All components must come in a single scan. Table selectors are assigned by position in the
  // header; the component ids are not compared with the frame's.
  if (ns != info->nComponents) return JPGMsg_NotSupported;
  if (len < 4u + 2u * ns) return JPGMsg_DamagedHeader;
  for (int c = 0; c < ns; ++c) {
    info->byDCTbIndex[c] = pl[2 + 2 * c] >> 4;
    info->byACTbIndex[c] = pl[2 + 2 * c] & 15;
  }
  const uint8_t *t = pl + 1 + 2 * ns;
  // Baseline scans cover coefficients 0 to 63 in one pass without successive approximation.
  if (t[0] != 0 || t[1] != 63 || t[2] != 0) return JPGMsg_NotSupported;
  return JPGMsg_Ok;
}

// A scan header that libjpeg is left to decode: it lists one to all of the
// frame's components, with the spectral selection and approximation behind.
bool scanHeaderWhole(const JPGINFO *info, uint32_t len, const uint8_t *pl) {
  if (len < 1) return false;
  const uint32_t ns = pl[0];
  return ns >= 1 && ns <= (uint32_t)info->nComponents && len >= 4 + 2 * ns;
}

// Where the header read goes on behind a scan it leaves to libjpeg: the last
// 8 bytes, which hold the end marker, but never back into what it has read.
uint32_t skipToLastBytes(uint32_t size, uint32_t scanHeaderEnd) {
  // With size 1000, a scan header ending at 600 gives 992, and one ending at 995 gives 995.
  constexpr uint32_t kTailBytes = 8;
  const uint32_t tail = size > kTailBytes ? size - kTailBytes : 0;
  return tail > scanHeaderEnd ? tail : scanHeaderEnd;
}

// Tables for decoding: scaled quantisers and completed Huffman tables, every
// selector naming a defined table.
int prepare(JPGINFO *info) {
  // Needs the final MCU size. With 2x2 luminance the MCU is 16 wide, so chroma sampled 1x1 gets
  // ratio (16 / 8) / 1 = 2 and luminance gets 1.
  for (int c = 0; c < info->nComponents; ++c) {
    info->byHRatio[c] = (uint8_t)((info->nMCUWidth / 8) / info->byHSampling[c]);
    info->byVRatio[c] = (uint8_t)((info->nMCUHeight / 8) / info->byVSampling[c]);
    if (info->byQuantTbIndex[c] > 3 || !info->pQuantTb[info->byQuantTbIndex[c]] || info->byDCTbIndex[c] > 3 ||
        !info->pDCHuffTb[info->byDCTbIndex[c]] || info->byACTbIndex[c] > 3 ||
        !info->pACHuffTb[info->byACTbIndex[c]]) {
      JLOG(0x80000001, "[%s:%d] %s Error!!Damaged Jpeg header data. MSGOut: %d\n", JPGMsg_DamagedHeader);
      return JPGMsg_DamagedHeader;
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (info->pQuantTb[i]) jpgBuildQuantTb(0, info->pQuantTb[i], 12);
    if (info->pDCHuffTb[i]) jpgBuildHuffTb(info->pDCHuffTb[i]);
    if (info->pACHuffTb[i]) jpgBuildHuffTb(info->pACHuffTb[i]);
  }
  // The pointer is overwritten without being freed, so this may run only once between two resets.
  info->pZeroPositionTb = static_cast<uint8_t *>(jpgAllocateRetry(nullptr, 256));
  if (!info->pZeroPositionTb) {
    JLOG(0x80000001, "[%s:%d] %s Error!!MSGOut: %d, Allocate size: %d\n", JPGMsg_NoMemory, 256);
    return JPGMsg_NoMemory;
  }
  jpgBuildZeroPositionTable(0, info->pZeroPositionTb);
  info->pCurrentECS = info->pFirstECS;
  return JPGMsg_Ok;
}

}  // namespace

// Returns JPGMsg_Ok or an error code. Nothing is freed on failure; tables and segments stay in the
// record until the caller resets it. With nDoReadInfoOnly set, the tables are left unprepared and
// the record is not ready for decoding.
int jpgReadJFIFInfo(JPGINFO *info, const uint8_t *data, uint32_t size, int nDoReadInfoOnly) {
  if (!info || !data || size == 0) return JPGMsg_BadParam;
  const bool libjpegInfo = nDoReadInfoOnly && jpgDoRunLibJPEG(0);
  int result = JPGMsg_Ok;
  uint32_t pos = 0;
  bool ended = false;
  while (pos < size && !ended) {
    int tag = jpgReadJpegTag(data, &pos, size);
    if (tag == -1) {
      JLOG(0x80000001, "[%s:%d] %s Error!!Damaged Jpeg data. MSGOut: %d\n", JPGMsg_DamagedHeader);
      return JPGMsg_DamagedHeader;
    }
    // Codes outside this list are stepped over and the search resumes right behind them. That
    // covers start of image and stuffed zeros, and also 0xC8 and 0xCC.
    const bool hasLength = (tag >= 0xC0 && tag <= 0xCF && tag != 0xC8 && tag != 0xCC) || tag == 0xDA ||
                           tag == 0xDB || tag == 0xDC || tag == 0xDD || tag == 0xFE || (tag >= 0xE0 && tag <= 0xEF);
    if (!hasLength) {
      if (tag >= 0xD0 && tag <= 0xD7) {
        // Restart markers matter here only once a scan has produced segments, as when a DNL cut
        // the data; the rest of the data is then collected.
        if (info->pFirstECS) {
          int r = collectECS(info, data, size, &pos);
          if (r != JPGMsg_Ok) return r;
        }
      } else if (tag == 0xD9) {
        // Clears an APP1 complaint noted in result. Such a complaint is therefore returned only by
        // an info-only read that meets no end marker.
        result = JPGMsg_Ok;
        ended = true;
      }
      continue;
    }
    if (size - pos < 2) {
      JLOG(0x80000001, "[%s:%d] %s Error!!Damaged Jpeg data. MSGOut: %d\n", JPGMsg_DamagedHeader);
      return JPGMsg_DamagedHeader;
    }
    uint32_t len = jpgBe16(data + pos);
    // The sum is 64 bits wide so that a position near the 32-bit limit cannot wrap past the size
    // check.
    uint64_t end = (uint64_t)pos + len;
    if (len < 2 || end > size) {
      JLOG(0x80000001, "[%s:%d] %s Error!!Damaged Jpeg data. MSGOut: %d\n", JPGMsg_DamagedHeader);
      return JPGMsg_DamagedHeader;
    }
    const uint8_t *pl = data + pos + 2;
    uint32_t plen = len - 2;
    int r = JPGMsg_Ok;
    switch (tag) {
      case 0xC0:
      case 0xC1:
      case 0xC2:
      case 0xC3:
        r = readFrame(info, pl, plen, tag, libjpegInfo);
        break;
      case 0xC4:
        if (!libjpegInfo) r = readDHT(info, pl, plen);
        break;
      case 0xDB:
        if (!libjpegInfo) r = readDQT(info, pl, plen);
        break;
      case 0xDD:
        if (plen < 2) r = JPGMsg_DamagedHeader;
        else info->nDRI = (int32_t)jpgBe16(pl);
        break;
      case 0xDC:
        if (plen < 2) r = JPGMsg_DamagedHeader;
        else info->nHeight = (int32_t)jpgBe16(pl);
        break;
      case 0xE0:
        if (plen >= 12) {
          int units = pl[7];
          uint32_t x = jpgBe16(pl + 8), y = jpgBe16(pl + 10);
          if (units == 0 || units == 1) {
            info->nResolutionX = (int32_t)x;
            info->nResolutionY = (int32_t)y;
          } else if (units == 2) {
            // Unit 2 is dots per centimetre, turned into dots per inch and rounded: 118 gives
            // 299.72 + 0.5, stored as 300.
            info->nResolutionX = (int32_t)(x * 2.54 + 0.5);
            info->nResolutionY = (int32_t)(y * 2.54 + 0.5);
          }
        }
        // An APP0 segment resets the flag, so an APP14 counts only if it comes after the last
        // APP0.
        info->nAdobeRGB = 0;
        break;
      case 0xE1:
        if (plen >= 6 && std::memcmp(pl, "Exif\0", 5) == 0 && (pl[5] == 0 || pl[5] == 0xFF)) {
          int e = readExifResolution(info, pl, plen);
          if (e == -1) {
            JLOG(0x80000001, "[%s:%d] %s Error!!Damaged Jpeg data. MSGOut: %d\n", JPGMsg_DamagedHeader);
            return JPGMsg_DamagedHeader;
          }
          if (e != JPGMsg_Ok) result = JPGMsg_DamagedHeader;
        } else {
          JLOG(0x80000001, "[%s:%d] %s Error!!Damaged Jpeg data. MSGOut: %d\n", JPGMsg_DamagedHeader);
          result = JPGMsg_DamagedHeader;
        }
        break;
      case 0xEE:
        // The word covers pl[10] and pl[11], the latter being the transform code of an Adobe
        // segment. 00 00 sets the flag for untransformed RGB; 00 01 clears it.
        if (plen >= 12) info->nAdobeRGB = jpgBe16(pl + 10) == 0 ? 1 : 0;
        break;
      case 0xDA:
        // Also true when no frame header has been seen, since the marker is then still 0.
        // Component count and sampling are therefore known before readScan runs.
        if (info->nSOFMarker != 0xC0) {
          if (libjpegInfo && scanHeaderWhole(info, plen, pl)) {
            pos = skipToLastBytes(size, (uint32_t)end);
            continue;
          }
          JLOG(0x80000001, "[%s:%d] %s Error!! Norvex JPEG only supports baseline Jpeg.\n");
          return JPGMsg_NotSupported;
        }
        r = readScan(info, pl, plen);
        if (r != JPGMsg_Ok) break;
        // A later scan replaces the data of an earlier one.
        jpgFreeECS(info->pFirstECS);
        // Both pointers must be null before collecting: collectECS looks for its tail from
        // pFirstECS, and appendSegment below uses pCurrentECS as its tail.
        info->pFirstECS = info->pCurrentECS = nullptr;
        info->nECSCount = info->nECSIndex = 0;
        pos = (uint32_t)end;
        if (pos < size) {
          r = collectECS(info, data, size, &pos);
          if (r == JPGMsg_NoMemory)
            JLOG(0x80000001, "[%s:%d] %s Error!!MSGOut: %d, Allocate ECS\n", JPGMsg_NoMemory);
          // A scan without data still gets one empty segment, which the check after the loop
          // refuses if it stays the only one.
          if (r == JPGMsg_Ok && !info->pFirstECS) r = appendSegment(info, &info->pCurrentECS, nullptr, 0);
          info->pCurrentECS = info->pFirstECS;
        }
        if (r != JPGMsg_Ok) return r;
        continue;
      default:
        if ((tag >= 0xC5 && tag <= 0xCF)) {
          JLOG(0x80000001, "[%s:%d] %s Error!!MSGOut: %d\n", JPGMsg_NotSupported);
          return JPGMsg_NotSupported;
        }
        break;  // other APPn and COM: skipped by length
    }
    if (r != JPGMsg_Ok) {
      if (r == JPGMsg_DamagedHeader)
        JLOG(0x80000001, "[%s:%d] %s Error!!Damaged Jpeg header data. MSGOut: %d\n", r);
      else
        JLOG(0x80000001, "[%s:%d] %s Error!!MSGOut: %d\n", r);
      return r;
    }
    // Jumping by length keeps 0xFF bytes inside a payload from being taken for markers.
    pos = (uint32_t)end;
  }

  if (info->nComponents == 0 || info->nPrecision < 8 || info->nWidth == 0 || info->nHeight == 0) {
    JLOG(0x80000001, "[%s:%d] %s Error!!Damaged Jpeg header data. MSGOut: %d\n", JPGMsg_DamagedHeader);
    return JPGMsg_DamagedHeader;
  }
  // A single-component scan is never interleaved: its MCU is one block.
  if (info->nComponents == 1) info->byHSampling[0] = info->byVSampling[0] = 1;
  int maxH = 1, maxV = 1;
  for (int c = 0; c < info->nComponents; ++c) {
    if (info->byHSampling[c] > maxH) maxH = info->byHSampling[c];
    if (info->byVSampling[c] > maxV) maxV = info->byVSampling[c];
  }
  // The largest factors set the MCU: 2x1 sampling gives 16 by 8 pixels, 1x1 gives 8 by 8.
  info->nMCUWidth = 8 * maxH;
  info->nMCUHeight = 8 * maxV;
  // Leaves before the segment check, because a scan left to libjpeg collects no data.
  if (libjpegInfo) return result;
  if (!info->pFirstECS || info->nECSCount == 0 || (info->nECSCount == 1 && info->pFirstECS->nSize == 0)) {
    JLOG(0x80000001, "[%s:%d] %s Error!!Damaged Jpeg header data. No ECS data. MSGOut: %d\n",
         JPGMsg_DamagedHeader);
    return JPGMsg_DamagedHeader;
  }
  if (nDoReadInfoOnly) return result;
  int r = prepare(info);
  return r == JPGMsg_Ok ? JPGMsg_Ok : r;
}

#undef JLOG
