// JFIF strip joiner: wraps JPEG strips made elsewhere (libjpeg streams or raw
// entropy-coded strips) into one stream, with restart markers between strips
// and the header written last into a reserve at the front.
#include <cstring>

#include "core/PMDebug.h"
#include "jpeg/JPGCodec.h"

namespace {

// Builds one JPEG stream over repeated jpgJFIFWrite calls, with all progress kept in the JFIF
// record. The first call gets a buffer if the caller gave none and starts the data behind the
// reserve. Each strip is then stripped of what must not repeat and handed to appendData, which
// keeps the stream ending in EOI. A call with bLast set runs finish, which either builds a full
// header from the record's fields or patches the header kept from the first strip. After that the
// record refuses more strips until jpgJFIFFree clears it.
const char kJfifWriteLogName[] = "JPGJFIFWrite";
#define JLOG(level, fmt, ...) MDBG(level, "", "", fmt, kJfifWriteLogName, __LINE__, __func__, ##__VA_ARGS__)

// Must hold the largest header finish can build. With four DHT segments of at most 183 bytes (732)
// and 257 bytes for SOS, DRI, SOF, two DQT, COM, APP0 and SOI, that is 989 bytes. Back has no
// bounds check, so recount before adding a segment.
constexpr int kReserve = 1024;
// The joiner's COM signature: exactly 56 bytes.
const char kJoinerSignature[] = "Pixmend JFIF strip joiner 1.0: restart-marked strips    ";
// frontParts passes the length 56 as a literal, so a signature of another length would be cut or
// read past its end.
static_assert(sizeof(kJoinerSignature) == 57, "signature is 56 bytes plus NUL");

// Two ownership modes: in.pJFIFMem is a buffer allocated here, which may be replaced by a larger
// one; without it pJFIF is the caller's buffer with a fixed capacity of nJFIFMemSize. Fetch the
// pointer again after ensure, which may have moved the stream.
uint8_t *base(JFIF *j) { return j->in.pJFIFMem ? j->in.pJFIFMem : j->pJFIF; }

// Room for n more bytes behind the stream.
int ensure(JFIF *j, int64_t n) {
  // Strict comparison plus one spare byte: with 1024 bytes used and n = 100 the capacity must be
  // at least 1126.
  if ((int64_t)j->nJFIFMemSize > (int64_t)j->nJFIFSize + 1 + n) return JPGMsg_Ok;
  // A caller's buffer cannot be reallocated, so running out of room there is an error.
  if (!j->in.pJFIFMem) {
    JLOG(0x80000001, "[%s:%d] %s Error!!Wrong calling sequence.\n");
    return JPGMsg_WrongState;
  }
  // Growing by 2 MiB more than asked keeps a run of small strips from reallocating on each call.
  // The cap below keeps the size within the int32_t fields.
  int64_t want = (int64_t)j->nJFIFMemSize + n + 2 * JPG_MIB;
  if (want > 0x7FFFFFF0) return JPGMsg_NoMemory;
  auto *p = static_cast<uint8_t *>(jpgAllocateRetry(nullptr, (uint32_t)want));
  if (!p) {
    JLOG(0x80000001, "[%s:%d] %s Error!!MSGOut: %d, Allocate size: %d\n", JPGMsg_NoMemory, (int)want);
    return JPGMsg_NoMemory;
  }
  std::memcpy(p, j->in.pJFIFMem, (size_t)j->nJFIFSize);
  jpgFree(j->in.pJFIFMem);
  // Both pointers move together; a pJFIF left on the old block would dangle.
  j->in.pJFIFMem = j->pJFIF = p;
  j->nJFIFMemSize = (int32_t)want;
  return JPGMsg_Ok;
}

// End of the first (or last) EOI within the last 256 bytes, or the size.
int findEOI(const uint8_t *s, int size, bool last, bool include) {
  // Searching just the tail keeps the cost fixed and ignores EOIs further in: for 1000 bytes the
  // scan starts at 744.
  int from = size > 256 ? size - 256 : 0;
  int hit = -1;
  for (int i = from; i + 1 < size; ++i) {
    if (s[i] == 0xFF && s[i + 1] == 0xD9) {
      hit = i;
      if (!last) break;
    }
  }
  if (hit < 0) return size;
  return include ? hit + 2 : hit;
}

// Kept part of a first strip's header, copied behind the reserve.
int copyFirstHeader(JFIF *j, const uint8_t *s, int end) {
  uint8_t *out = base(j);
  int p = 2;  // behind SOI
  // Bounds where a segment may start, not where it ends. Whatever lies behind the stopping point
  // is copied unparsed along with the scan data.
  const int limit = end < 1020 ? end : 1020;
  while (p + 4 <= limit) {
    if (s[p] != 0xFF) {
      ++p;
      continue;
    }
    int m = s[p + 1];
    if (m == 0xFF) {
      ++p;
      continue;
    }
    // Stuffed zeros, RSTn and SOI carry no length field, so the two bytes after them must not be
    // read as one.
    if (m == 0x00 || (m >= 0xD0 && m <= 0xD8)) {
      p += 2;
      continue;
    }
    int len = (int)jpgBe16(s + p + 2);
    if (len < 2 || p + 2 + len > end) break;
    const int segEnd = p + 2 + len;
    if (m == 0xDA) break;
    // APP0, APP1, COM and APP14 are left out because frontParts writes its own front segments; an
    // APP14 is remembered so that an Adobe segment is written instead of the JFIF one.
    const bool drop = m == 0xE0 || m == 0xE1 || m == 0xFE || m == 0xEE;
    if (m == 0xEE) j->nEncoderColorTransform = 1;
    if (!drop) {
      const int at = j->nJFIFSize;
      // Offset of the interval value in the output, behind two marker and two length bytes; finish
      // patches it there.
      if (m == 0xDD && len >= 4) j->in.nDRINumPos = at + 4;
      if (m == 0xC0 && len >= 8) {
        const uint8_t *f = s + p + 4;
        // Precision times component count: 8 * 3 = 24 for colour, 8 * 1 = 8 for grey.
        j->nBitPerPixel = f[0] * f[5];
        j->nWidth = (int32_t)jpgBe16(f + 3);
        j->nHeightStrip = (int32_t)jpgBe16(f + 1);
        // With restart intervals in use the caller's nHeight stands for the whole image and is
        // kept.
        if (j->nDRI == 0) j->nHeight = j->nHeightStrip;
        // Behind marker, length and the precision byte.
        j->in.nHeightPos = at + 5;
        j->nSampling = 0;
        if (f[5] == 3 && len >= 11) {
          // Sampling factors of the first component, horizontal in the high nibble; the codes are
          // those finish turns back into factors.
          switch (f[7]) {
            case 0x21: j->nSampling = 16; break;
            case 0x12: j->nSampling = 32; break;
            case 0x22: j->nSampling = 48; break;
            default: j->nSampling = 0; break;
          }
        }
      }
      std::memcpy(out + at, s + p, (size_t)(segEnd - p));
      j->nJFIFSize += segEnd - p;
    }
    p = segEnd;
  }
  return p;  // the scan header and the data follow from here
}

// Start of the data behind the first SOS of a later strip.
int dataBehindSOS(const uint8_t *s, int size) {
  int p = 2;
  while (p + 4 <= size) {
    if (s[p] != 0xFF || s[p + 1] == 0xFF || s[p + 1] == 0x00 || (s[p + 1] >= 0xD0 && s[p + 1] <= 0xD8)) {
      ++p;
      continue;
    }
    int len = (int)jpgBe16(s + p + 2);
    // A broken length gives up the search and treats everything behind SOI as data, as does a
    // strip without SOS.
    if (len < 2 || p + 2 + len > size) return 2;
    if (s[p + 1] == 0xDA) return p + 2 + len;
    p += 2 + len;
  }
  return 2;
}

int appendData(JFIF *j, const uint8_t *s, int n) {
  int r = ensure(j, (int64_t)n + 2);
  if (r != JPGMsg_Ok) return r;
  uint8_t *out = base(j);
  // The EOI left by the previous strip becomes the separator. The second strip turns it into RST0
  // (count 1), the ninth into RST7 and the tenth into RST0 again, as the marker number runs modulo
  // 8. Without a restart interval the EOI is removed and the data abut.
  if (j->nJFIFSize >= kReserve + 2 && out[j->nJFIFSize - 2] == 0xFF && out[j->nJFIFSize - 1] == 0xD9) {
    if (j->in.nRSTCount >= 1 && j->nDRI != 0)
      out[j->nJFIFSize - 1] = (uint8_t)(0xD0 + ((j->in.nRSTCount - 1) & 7));
    else
      j->nJFIFSize -= 2;
  }
  std::memcpy(out + j->nJFIFSize, s, (size_t)n);
  j->nJFIFSize += n;
  // Restores the rule that the stream ends in EOI, which the next call relies on; ensure counted
  // these two bytes.
  if (n < 2 || s[n - 2] != 0xFF || s[n - 1] != 0xD9) {
    out[j->nJFIFSize++] = 0xFF;
    out[j->nJFIFSize++] = 0xD9;
  }
  if (j->nDRI != 0) ++j->in.nRSTCount;
  return JPGMsg_Ok;
}

// Header writer that fills the reserve from its end towards the front.
struct Back {
  uint8_t *mem;                         // the stream buffer
  int pos;                              // offset of the header's start, bytes; moves towards 0
  void bytes(const void *b, int n) {
    pos -= n;
    std::memcpy(mem + pos, b, (size_t)n);
  }
  // The length field counts itself but not the marker: the 56-byte signature gets length 58 and
  // moves pos by 60.
  void segment(int marker, const uint8_t *payload, int n) {
    uint8_t h[4] = {0xFF, (uint8_t)marker, (uint8_t)((n + 2) >> 8), (uint8_t)(n + 2)};
    pos -= n + 4;
    std::memcpy(mem + pos, h, 4);
    if (n) std::memcpy(mem + pos + 4, payload, (size_t)n);
  }
};

// Called last, since it puts SOI at the very front; the stream then reads SOI, APP0 or APP14, COM.
void frontParts(JFIF *j, Back &b) {
  b.segment(0xFE, reinterpret_cast<const uint8_t *>(kJoinerSignature), 56);
  if (j->nEncoderColorTransform == 1) {
    static const uint8_t adobe[12] = {'A', 'd', 'o', 'b', 'e', 0, 0, 0, 0, 0, 0, 0};
    b.segment(0xEE, adobe, 12);
  } else {
    // The last byte set here is the density unit, 1 for dots per inch; the two resolutions follow,
    // and the zeros left at the end mean no thumbnail.
    uint8_t app0[14] = {'J', 'F', 'I', 'F', 0, 1, 0, 1};
    jpgPutWordBuffer((uint32_t)j->nResolutionX, app0 + 8);
    jpgPutWordBuffer((uint32_t)j->nResolutionY, app0 + 10);
    b.segment(0xE0, app0, 14);
  }
  static const uint8_t soi[2] = {0xFF, 0xD8};
  b.bytes(soi, 2);
}

// cls holds the table class in its high nibble (0 DC, 1 AC) and the table id in the low one. The
// sum of the 16 counts gives the number of values, which must not exceed 162.
void dhtSegment(Back &b, int cls, const uint8_t *bits, const uint8_t *vals) {
  uint8_t pl[1 + 16 + 162];
  int n = 0;
  for (int i = 0; i < 16; ++i) n += bits[i];
  pl[0] = (uint8_t)cls;
  std::memcpy(pl + 1, bits, 16);
  std::memcpy(pl + 17, vals, (size_t)n);
  b.segment(0xC4, pl, 17 + n);
}

void dqtSegment(Back &b, int id, const uint8_t *table, bool zigzagSorted) {
  uint8_t pl[65];
  pl[0] = (uint8_t)id;
  // DQT stores its entries in zigzag order, so a table in another order is permuted through
  // pZz2Org.
  for (int k = 0; k < 64; ++k) pl[1 + k] = zigzagSorted ? table[k] : table[pZz2Org[k]];
  b.segment(0xDB, pl, 65);
}

// The interval to write; *fail gets a jpgJFIFGetDRI failure that still lets
// the old value be written.
int restartInterval(JFIF *j, int *fail) {
  *fail = JPGMsg_Ok;
  // Without a strip height nothing can be computed and the record's value stands, possibly still
  // -1.
  if (j->nHeightStrip <= 0) return j->nDRI;
  int dri = 0;
  int r = jpgJFIFGetDRI(j->nSampling, j->nBitPerPixel, j->nWidth, j->nHeightStrip, &dri);
  if (r == JPGMsg_Ok && dri > 0) j->nDRI = dri;
  if (r != JPGMsg_Ok) *fail = r;
  return j->nDRI;
}

int finish(JFIF *j) {
  JLOG(0x80000003, "[%s:%d] %s Write JFIF header...\n");
  if (j->nJFIFSize < kReserve) {
    JLOG(0x80000001, "[%s:%d] %s Error!!Wrong calling sequence.\n");
    return JPGMsg_WrongState;
  }
  uint8_t *mem = base(j);
  Back b{mem, kReserve};
  int fail = JPGMsg_Ok;
  // Raw strips bring no tables, so they must have been coded with the jpgStd Huffman tables
  // written below.
  if (!j->in.nHasHeader) {
    const bool colour = j->nBitPerPixel == 24;
    if ((j->nBitPerPixel != 8 && !colour) || !j->pLumaTable ||
        (j->nSampling != 0 && j->nSampling != 16 && j->nSampling != 32 && j->nSampling != 48)) {
      JLOG(0x80000001, "[%s:%d] %s Error!!Wrong parameters.\n");
      return JPGMsg_BadParam;
    }
    int dri = j->nDRI;
    if (dri != 0) {
      dri = restartInterval(j, &fail);
      // A failed computation is fatal while nDRI is still -1; with a usable old value the header
      // is completed and the failure returned at the end.
      if (fail != JPGMsg_Ok && j->nDRI < 0) return fail;
      if (dri < 0) {
        JLOG(0x80000001, "[%s:%d] %s Error!!Wrong parameters.\n");
        return JPGMsg_BadParam;
      }
    }
    // Written back to front: SOS, DRI, DHT, SOF, DQT, then the front parts.
    const uint8_t sosColour[10] = {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    const uint8_t sosGray[6] = {1, 1, 0x00, 0, 63, 0};
    if (colour)
      b.segment(0xDA, sosColour, 10);
    else
      b.segment(0xDA, sosGray, 6);
    if (dri != 0) {
      uint8_t v[2];
      jpgPutWordBuffer((uint32_t)dri, v);
      b.segment(0xDD, v, 2);
    }
    if (colour) {
      dhtSegment(b, 0x11, jpgStdACChromaBits, jpgStdACChromaVal);
      dhtSegment(b, 0x01, jpgStdDCChromaBits, jpgStdDCChromaVal);
    }
    dhtSegment(b, 0x10, jpgStdACLumaBits, jpgStdACLumaVal);
    dhtSegment(b, 0x00, jpgStdDCLumaBits, jpgStdDCLumaVal);
    static const uint8_t factors[4] = {0x11, 0x21, 0x12, 0x22};
    // Precision, height, width, components, then per component: id, sampling factors, table.
    uint8_t sof[15] = {8, 0, 0, 0, 0, 1, 1, 0, 0, 2, 0x11, 1, 3, 0x11, 1};
    sof[5] = colour ? 3 : 1;
    // Codes 0, 16, 32 and 48 index 0x11, 0x21, 0x12 and 0x22.
    sof[7] = factors[j->nSampling / 16];
    jpgPutWordBuffer((uint32_t)j->nHeight, sof + 1);
    jpgPutWordBuffer((uint32_t)j->nWidth, sof + 3);
    b.segment(0xC0, sof, colour ? 15 : 9);
    dqtSegment(b, 0, j->pLumaTable, j->nIsZigzagSorted != 0);
    if (colour && j->pChromaTable) dqtSegment(b, 1, j->pChromaTable, j->nIsZigzagSorted != 0);
    frontParts(j, b);
  } else {
    // The copied SOF holds the height of the first strip alone; a zero nHeight leaves it so.
    if (j->nHeight > 0 && j->in.nHeightPos > 0) jpgPutWordBuffer((uint32_t)j->nHeight, mem + j->in.nHeightPos);
    // One strip contains no joining marker, hence the count of two.
    if (j->nDRI != 0 && j->in.nRSTCount >= 2) {
      if (j->in.nDRINumPos > 0 && jpgBe16(mem + j->in.nDRINumPos) != 0) {
        jpgPutWordBuffer((uint32_t)j->nDRI, mem + j->in.nDRINumPos);
      } else {
        int dri = restartInterval(j, &fail);
        if (fail != JPGMsg_Ok && j->nDRI < 0) return fail;
        if (j->in.nDRINumPos > 0) {
          jpgPutWordBuffer((uint32_t)dri, mem + j->in.nDRINumPos);
        } else {
          uint8_t v[2];
          jpgPutWordBuffer((uint32_t)dri, v);
          // Lands directly before the copied segments, thus ahead of SOS.
          b.segment(0xDD, v, 2);
        }
      }
    }
    frontParts(j, b);
  }
  const int headerStart = b.pos;
  j->nJFIFSize -= headerStart;
  // An own buffer is not shifted: pJFIF moves into it, while in.pJFIFMem stays the address to
  // free. A caller's buffer must start with the stream, so there the data slide down over the
  // unused reserve.
  if (j->in.pJFIFMem) {
    j->pJFIF = j->in.pJFIFMem + headerStart;
  } else {
    std::memmove(j->pJFIF, j->pJFIF + headerStart, (size_t)j->nJFIFSize);
  }
  j->in.nFinished = 1;
  return fail;
}

}  // namespace

int jpgJFIFGetDRI(int nSampling, int nBitPerPixel, int nWidth, int nHeightStrip, int *pnDRI) {
  int r = JPGMsg_Ok;
  int64_t v = 0;
  if (nBitPerPixel == 1) {
    JLOG(0x80000001, "[%s:%d] %s Error!!Wrong parameters.\n");
    r = JPGMsg_NotSupported;
  } else if ((nBitPerPixel != 8 && nBitPerPixel != 24) || nWidth <= 0 || nHeightStrip <= 0 || nHeightStrip % 16 ||
             !pnDRI) {
    JLOG(0x80000001, "[%s:%d] %s Error!!Wrong parameters.\n");
    r = JPGMsg_BadParam;
  } else {
    // MCUs in one strip, with partial ones at the right edge counted whole: width 1000, strip
    // height 64 and sampling 48 give 4 * 63 = 252.
    const int64_t h8 = (nHeightStrip + 7) / 8, h16 = (nHeightStrip + 15) / 16;
    const int64_t w8 = (nWidth + 7) / 8, w16 = (nWidth + 15) / 16;
    if (nBitPerPixel == 8 || nSampling == 0)
      v = h8 * w8;
    else if (nSampling == 32)
      v = h16 * w8;
    else if (nSampling == 16)
      v = h8 * w16;
    else if (nSampling == 48)
      v = h16 * w16;
    else
      r = JPGMsg_BadParam;
    // DRI has a 16-bit field.
    if (r == JPGMsg_Ok && v > 65535) {
      JLOG(0x80000001, "[%s:%d] %s Error!!Wrong parameters.\n");
      r = JPGMsg_BadParam;
    }
  }
  // An interval that is too large is still reported next to the error; other failures store 0.
  if (pnDRI) *pnDRI = (r == JPGMsg_Ok || v > 65535) ? (int)v : 0;
  JLOG(0x80000003, "[%s:%d] %s Out: Msg=%d\n", r);
  return r;
}

int jpgJFIFWrite(JFIF *j, const uint8_t *pStrip, int nStripSize, int bLast) {
  // nDRI may be 0 for no restart markers or -1 to have the interval computed in finish.
  if (bLast < 0 || !j || j->nWidth < 1 || j->nWidth > 65535 || j->nHeight < 0 || j->nHeight > 65535 ||
      j->nDRI < -1 || j->nDRI > 65535 || (nStripSize > 0 && !pStrip)) {
    JLOG(0x80000001, "[%s:%d] %s Error!!Wrong parameters.\n");
    return JPGMsg_BadParam;
  }
  if (j->in.nFinished) {
    JLOG(0x80000001, "[%s:%d] %s Error!!Wrong calling sequence.\n");
    return JPGMsg_WrongState;
  }
  if (nStripSize < 0) nStripSize = 0;
  if (!j->in.pJFIFMem && !j->pJFIF) {
    int64_t mem;
    if (nStripSize < 1) {
      mem = (int64_t)nStripSize + 6 * JPG_MIB;
    } else {
      const int64_t C = (j->nWidth + 7) / 8;
      // A height below 32, including an unknown 0, is taken as 256 block rows.
      const int64_t R = (j->nHeight >= 32) ? (j->nHeight + 7) / 8 : 256;
      // For 2480 x 3508 pixels, 439 * 310 / 135000 + 1 = 2, so twice the strip size plus 2 MiB; a
      // low guess is mended by ensure.
      mem = (R * C / 135000 + 1) * nStripSize + 2 * JPG_MIB;
      if (mem < 4 * JPG_MIB) mem = 4 * JPG_MIB;
    }
    if (mem > 0x7FFFFFF0) mem = (int64_t)nStripSize + 6 * JPG_MIB;
    auto *p = static_cast<uint8_t *>(jpgAllocateRetry(nullptr, (uint32_t)mem));
    if (!p) {
      JLOG(0x80000001, "[%s:%d] %s Error!!MSGOut: %d, Allocate size: %d\n", JPGMsg_NoMemory, (int)mem);
      return JPGMsg_NoMemory;
    }
    j->in.pJFIFMem = j->pJFIF = p;
    j->nJFIFMemSize = (int32_t)mem;
    j->nJFIFSize = 0;
  }
  int r = ensure(j, (j->nJFIFSize == 0 ? kReserve : 0) + (int64_t)nStripSize + 2);
  if (r != JPGMsg_Ok) return r;
  const uint8_t *s = pStrip;
  int n = nStripSize;
  const bool header = n > 3 && s[0] == 0xFF && s[1] == 0xD8 && s[2] == 0xFF;
  if (j->nJFIFSize == 0) {
    JLOG(0x80000003, "[%s:%d] %s Reset pJFIF->pJFIF buffer...\n");
    std::memset(base(j), 0, kReserve);
    j->nJFIFSize = kReserve;
    if (header) {
      j->in.nHasHeader = 1;
      // The first strip keeps its EOI and loses anything behind it.
      const int end = findEOI(s, n, false, true);
      const int from = copyFirstHeader(j, s, end);
      s += from;
      n = end - from;
    }
  } else if (header) {
    // Later strips give up their headers, so their tables must match those of the first.
    const int from = dataBehindSOS(s, n);
    const int end = findEOI(s, n, true, false);
    s += from;
    n = end > from ? end - from : 0;
  }
  if (n > 0 || pStrip) {
    JLOG(0x80000003, "[%s:%d] %s Copy Jpeg data into output JFIF buffer...\n");
    r = appendData(j, s, n);
    if (r != JPGMsg_Ok) return r;
  }
  if (!bLast) return JPGMsg_Ok;
  return finish(j);
}

// Frees the buffer allocated here, not a caller's, and zeroes the settings too, so they must be
// filled in again before reuse.
void jpgJFIFFree(JFIF *j) {
  if (!j) return;
  jpgFree(j->in.pJFIFMem);
  std::memset(j, 0, sizeof(*j));
}

#undef JLOG
