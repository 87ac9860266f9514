// Page input of the crop pipelines: JFIF strips joined into one stream per
// strip record (restart markers between the strips), raw lines stored as they
// come, and compact mode, which encodes raw lines into JFIF segments at once.
#include <cstring>
#include <vector>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "jpeg/JPGCodec.h"
#include "jpeg/JPGCrop.h"
#include "jpeg/JPGCropCore.h"
#include "jpeg/JPGJpeg.h"

namespace {

// Stores the low 16 bits, high byte first, as JPEG header fields want them: 3300 (0x0CE4) becomes
// 0C E4. Higher bits are dropped silently.
inline void putBe16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Where the parts of one JFIF strip lie. Segments are walked by their lengths,
// as the decoder reads them, so that markers inside an APP1 thumbnail never
// count; the entropy-coded data ends at the stream's EOI, and whatever the
// caller counts past it is never read.
struct JfifLayout {
  uint64_t sofHeightPos = 0;            // offset of the SOF height field, bytes
  uint64_t driPos = 0;  // 0: no DRI segment
  uint64_t sosPos = 0, sosEnd = 0, dataEnd = 0;  // offsets: SOS marker, behind SOS, end of the coded data
  std::vector<uint8_t> key;  // SOF (height cleared), DQT, DHT and SOS segments
};

// Walks the header segments up to the first SOS and fills L. True means that a baseline SOF came
// before the SOS, so sofHeightPos, sosPos, sosEnd and dataEnd are all set; false may leave L half
// filled, so callers must then drop it.
bool scanJfif(const uint8_t *d, uint64_t n, JfifLayout &L) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  uint64_t p = 2;
  bool sof = false;
  while (p < n) {
    // A marker may be preceded by several FF fill bytes. The loop below skips them all, and ff is
    // then the last one, directly in front of the tag; the field offsets further down count from
    // there.
    if (d[p] != 0xFF) return false;
    while (p < n && d[p] == 0xFF) ++p;
    if (p >= n) return false;
    const uint64_t ff = p - 1;
    const uint8_t tag = d[p++];
    // TEM, RST0 to RST7 and SOI stand alone without a length field, so reading a length here would
    // lose the walk.
    if (tag == 0x01 || (tag >= 0xD0 && tag <= 0xD8)) continue;
    // EOI before any SOS means there is no image data to join. The second test keeps the two
    // length bytes inside the buffer.
    if (tag == 0xD9 || p + 2 > n) return false;
    // The length counts its own two bytes but not the marker, so p + len is the next marker and
    // any value below 2 is malformed.
    const uint64_t len = jpgBe16(d + p);
    if (len < 2 || p + len > n) return false;
    const uint64_t end = p + len;
    // Strips may share one header only if frame, Huffman tables, quantisation tables and scan
    // parameters agree. APPn, COM and DRI segments stay out of the key; the restart interval is
    // compared separately in storeJfif.
    const bool keyed = tag == 0xC0 || tag == 0xC4 || tag == 0xDB || tag == 0xDA;
    if (keyed) {
      const size_t at = L.key.size();
      L.key.push_back(tag);
      L.key.insert(L.key.end(), d + p, d + end);
      if (tag == 0xC0) {
        // A shorter SOF could not hold precision, height, width and component count, and the
        // height bytes cleared below might lie outside the key.
        if (len < 8) return false;
        // In the key, the tag is at +0, the length at +1, the precision at +3 and the height at +4
        // and +5. Clearing the height lets a shorter last strip still match its page, while a
        // different width does not.
        L.key[at + 4] = L.key[at + 5] = 0;  // the height
      }
    }
    if (tag == 0xC0) {
      sof = true;
      // From the FF: marker 2 bytes, length 2, precision 1, so the height starts at +5.
      L.sofHeightPos = ff + 5;
    } else if (tag >= 0xC1 && tag <= 0xCF && tag != 0xC4 && tag != 0xC8 && tag != 0xCC) {
      return false;  // only baseline streams join
    } else if (tag == 0xDD) {
      // A DRI segment is always 4 long: the length itself and a 16-bit interval, which lies at +4
      // from the FF.
      if (len != 4) return false;
      L.driPos = ff + 4;
    } else if (tag == 0xDA) {
      // Without a SOF there is no height field to patch when strips are joined, so such a stream
      // is refused.
      if (!sof) return false;
      L.sosPos = ff;
      L.sosEnd = end;
      const uint64_t length = jpgcrop::jfifLength(d, n);
      const bool eoi = length >= end + 2 && d[length - 2] == 0xFF && d[length - 1] == 0xD9;
      // With an EOI in place, dataEnd points at its FF, so the coded data excludes it; without
      // one, the data runs to the end of the buffer. Either way dataEnd is not below sosEnd, which
      // storeJfif needs for its subtraction.
      L.dataEnd = eoi ? length - 2 : n;
      return true;
    }
    p = end;
  }
  return false;
}

// Renumbers the restart markers in data[0, n) from *next onwards.
void renumberRestarts(uint8_t *data, uint64_t n, int32_t *next) {
  // In entropy-coded data a literal FF is followed by a stuffed 00, so FF with D0 to D7 can only
  // be a restart marker. The counter is passed by pointer so that it carries on from strip to
  // strip.
  uint64_t i = 0;
  while (i + 1 < n) {
    // The search leaves out the last byte, so data[i + 1] is within the buffer on a hit.
    const void *hit = std::memchr(data + i, 0xFF, n - 1 - i);
    if (!hit) break;
    i = static_cast<uint64_t>(static_cast<uint8_t *>(const_cast<void *>(hit)) - data);
    const uint8_t c = data[i + 1];
    // A run of FF is fill. Advancing by one byte only lets the last FF of the run pair up with the
    // marker code behind it.
    if (c == 0xFF) {
      ++i;
      continue;
    }
    // Restart numbers run modulo 8, so after RST7 comes RST0 again. The marker is rewritten in
    // place and the data keeps its length.
    if (c >= 0xD0 && c <= 0xD7) data[i + 1] = static_cast<uint8_t>(0xD0 + ((*next)++ & 7));
    i += 2;
  }
}

// Describes the page from its first block. It leaves nInputKind and the tail fields alone, since
// flushTail can get here through storeJfif while the tail is in use.
void initRecord(jpgCropRecord &r, bool isJpeg, long direct, long compact, long seq, long bits, long width,
                long pitch, long xres, long yres) {
  r.nIsJpeg = isJpeg;
  r.nDoDirectJpegOut = direct ? 1 : (compact && isJpeg);
  // JPEG pages get sequence 0 for 8-bit grey and 1 for everything else; raw pages keep the
  // caller's value.
  r.nChannelSeq = static_cast<int32_t>(isJpeg ? (bits != 8) : seq);
  r.nChannels = static_cast<int32_t>(bits / 8);
  r.nDepth = 8;
  // Starts at zero because storeJfif and storeRaw add the lines of each block themselves, the
  // first one included.
  r.nImageHeight = 0;
  r.nImageWidthStep = static_cast<int32_t>(pitch);
  r.nImageWidth = static_cast<int32_t>(width);
  r.nResolutionX = static_cast<int32_t>(xres);
  r.nResolutionY = static_cast<int32_t>(yres);
  r.nImageStripNum = r.nTop = r.nLeft = r.nRight = r.nBottom = 0;
  r.nDesWidth = r.nDesHeight = r.nDesBytesPerLine = r.nNowPosOfImage = 0;
}

// Returns null for a page without images. Only the last image can still grow; earlier ones are not
// looked at again when input is joined.
jpgCropImage *lastImage(jpgCropRecord &r) {
  jpgCropImage *p = r.pFirst;
  while (p && p->pNext) p = p->pNext;
  return p;
}

// Joins one JFIF segment into the id's page.
void storeJfif(int id, const uint8_t *src, uint64_t size, const JpgHeaderFacts &f, const JfifLayout &L, long direct,
               long compact, jpgcrop::Result &res) {
  // Either opens a new image with a copy of the strip's header, or appends the coded data to the
  // last open image behind a restart marker. The decoder resets its DC prediction at that marker,
  // which is why separately encoded strips can follow each other in one scan.
  jpgCropRecord &r = *jpgPMRecord(id);
  PMLOG(0x80000009, "Check if need to create a new image...\n");
  const int32_t lines = static_cast<int32_t>(f.height);
  const bool mcuFits = f.mcuCount >= 1 && f.mcuCount <= 65535;
  // A strip without restart intervals counts as a single interval that covers all its MCUs.
  const long interval = f.stripMCUCount > 0 ? f.stripMCUCount : f.mcuCount;
  jpgCropImage *last = lastImage(r);
  if (last && !last->nIsClosed) {
    const bool sameTables = last->nHeaderKeySize == L.key.size() &&
                            std::memcmp(last->pHeaderKey, L.key.data(), L.key.size()) == 0;
    // Restart markers must fall at equal distances, so the strip has to use the image's interval.
    // A single shorter strip may still end the stream: with nDRI 400, a strip of 200 MCUs is
    // accepted, and since 200 % 400 is not 0 the image is closed behind it.
    const bool fitsInterval = interval == last->nDRI || (f.stripCount <= 1 && f.mcuCount < last->nDRI);
    if (!sameTables || !fitsInterval || last->nLines + lines > jpgCropEdition().nRecordLinesMax)
      last->nIsClosed = 1;
  }
  // The DRI field has 16 bits, so a strip with more than 65535 MCUs cannot serve as one interval
  // and gets an image of its own.
  const bool isNew = !last || last->nIsClosed || !mcuFits;
  if (!r.pFirst)
    initRecord(r, true, direct, compact, 0, f.bitsPerPixel, f.width, f.bitsPerPixel * f.width / 8, f.xResolution,
               f.yResolution);
  // The spare 64 bytes cover what is added to the strip: at most 6 bytes for an inserted DRI
  // segment and 2 for the EOI.
  const int64_t need = static_cast<int64_t>(size) + 64;
  jpgCropImage *img = nullptr;
  if (isNew) {
    img = jpgPMCreateImage(static_cast<uint8_t>(id), need, nullptr);
    if (img && !L.key.empty()) {
      // The key is kept with the image so that later strips can be compared with the header that
      // was really stored.
      img->pHeaderKey = static_cast<uint8_t *>(jpgAllocateRetry(nullptr, static_cast<uint32_t>(L.key.size())));
      if (img->pHeaderKey) {
        std::memcpy(img->pHeaderKey, L.key.data(), L.key.size());
        img->nHeaderKeySize = static_cast<uint32_t>(L.key.size());
      }
    }
    if (img && !img->pHeaderKey) img = nullptr;  // the record is released with the id
  } else if (jpgPMDoJpegResize(last, need)) {
    img = last;
  }
  if (!img) {
    PMLOG(0x80000001, "Low memory. Size = %lld.\n", static_cast<long long>(need));
    res.set(ERR_LOWMEMORY, SS_LOWMEMORY);
    return;
  }
  uint8_t *m = img->pMemory;
  if (isNew) {
    // No DRI in the strip: one is inserted directly before the SOS. The SOF lies further ahead, so
    // sofHeightPos stays valid. With 16x16 MCUs, a strip of 1600 x 64 pixels has 100 * 4 = 400
    // MCUs, and the interval becomes 400.
    if (!L.driPos) {
      std::memcpy(m, src, L.sosPos);
      img->nImageSize = static_cast<int64_t>(L.sosPos);
      if (mcuFits) {
        uint8_t dri[6] = {0xFF, 0xDD, 0x00, 0x04, 0, 0};  // marker, length, then the interval in MCUs
        jpgPutWordBuffer(static_cast<uint32_t>(f.mcuCount), dri + 4);
        std::memcpy(m + img->nImageSize, dri, 6);
        img->nImageSize += 6;
        img->nDRI = static_cast<int32_t>(f.mcuCount);
      }
      std::memcpy(m + img->nImageSize, src + L.sosPos, L.sosEnd - L.sosPos);
      img->nImageSize += static_cast<int64_t>(L.sosEnd - L.sosPos);
    } else {
      std::memcpy(m, src, L.sosEnd);
      img->nImageSize = static_cast<int64_t>(L.sosEnd);
      img->nDRI = static_cast<int32_t>(f.stripMCUCount);
      // An interval of 0 switches restarts off. The existing field is overwritten with the strip's
      // MCU count, so that the marker put between two strips falls where the decoder expects it.
      if (mcuFits && f.stripMCUCount == 0) {
        putBe16(m + L.driPos, static_cast<uint32_t>(f.mcuCount));
        img->nDRI = static_cast<int32_t>(f.mcuCount);
      }
    }
    img->nSofHeightPos = static_cast<int64_t>(L.sofHeightPos);
    img->nRstNext = 0;
  } else {
    // The image ends in FF D9. Turning the D9 into the next restart code makes the old EOI the
    // joint between the strips. If the first strip held RST0 and RST1, the joint becomes RST2 and
    // the new strip's own RST0 becomes RST3.
    m[img->nImageSize - 1] = static_cast<uint8_t>(0xD0 + (img->nRstNext++ & 7));
  }
  const uint64_t data = L.dataEnd - L.sosEnd;
  std::memcpy(m + img->nImageSize, src + L.sosEnd, data);
  // Must run after the joint has taken its number, since both draw on nRstNext.
  renumberRestarts(m + img->nImageSize, data, &img->nRstNext);
  img->nImageSize += static_cast<int64_t>(data);
  // Each call leaves a complete stream with its EOI, so the image can be decoded at any time and
  // the next join finds the D9 as its last byte.
  m[img->nImageSize++] = 0xFF;
  m[img->nImageSize++] = 0xD9;
  if (img->nLines == 0) img->nFirstLines = lines;
  img->nLines += lines;
  // The header was copied from the first strip and states only that strip's height; it is patched
  // to the total after every join.
  putBe16(m + img->nSofHeightPos, static_cast<uint32_t>(img->nLines));
  ++img->nStripCount;
  // Only a segment that ends on a restart interval and on an MCU row can be
  // followed by another one.
  if (!mcuFits || img->nDRI < 1 || f.mcuCount % img->nDRI != 0 || (f.mcuHeight > 0 && lines % f.mcuHeight != 0))
    img->nIsClosed = 1;
  if (isNew) ++r.nImageStripNum;
  r.nImageHeight += lines;
}

// One input block of a page side, as jpgPMSetInput receives it.
// Stores raw lines, row by row with their own pitch.
void storeRaw(int id, const JpgCropInput &b, jpgcrop::Result &res) {
  // Lines are laid out with the pitch of the page's first block, whatever pitch later blocks have.
  // That gives the whole image one row distance, which convertToCompact relies on when it reads
  // the lines back.
  jpgCropRecord &r = *jpgPMRecord(id);
  PMLOG(0x80000009, "Check if need to create a new image...\n");
  jpgCropImage *last = lastImage(r);
  if (last && !last->nIsClosed && last->nLines + b.height > jpgCropEdition().nRecordLinesMax) last->nIsClosed = 1;
  const bool isNew = !last || last->nIsClosed;
  // Has to come before nImageWidthStep is read below, because it sets the record's pitch on the
  // first block.
  if (!r.pFirst) initRecord(r, false, b.direct, 0, b.seq, b.bits, b.width, b.pitch, b.xres, b.yres);
  const int64_t recPitch = r.nImageWidthStep;
  const int64_t need = static_cast<int64_t>(b.height) * recPitch;
  jpgCropImage *img = isNew ? jpgPMCreateImage(static_cast<uint8_t>(id), need, nullptr)
                            : (jpgPMDoJpegResize(last, need) ? last : nullptr);
  if (!img) {
    PMLOG(0x80000001, "Low memory. Size = %lld.\n", static_cast<long long>(need));
    res.set(ERR_LOWMEMORY, SS_LOWMEMORY);
    return;
  }
  // If the page has pitch 3004 and this block 3000, each row gets 3000 bytes copied and 4 zeroed;
  // a block with a wider pitch loses only the bytes beyond the page's pitch.
  const int64_t copy = b.pitch < recPitch ? b.pitch : recPitch;
  // nLines still excludes this block here, so it gives the first free row.
  uint8_t *dst = img->pMemory + static_cast<int64_t>(img->nLines) * recPitch;
  for (long y = 0; y < b.height; ++y, dst += recPitch) {
    std::memcpy(dst, b.src + static_cast<int64_t>(y) * b.pitch, static_cast<size_t>(copy));
    if (copy < recPitch) std::memset(dst + copy, 0, static_cast<size_t>(recPitch - copy));
  }
  img->nImageSize += need;
  if (img->nLines == 0) img->nFirstLines = static_cast<int32_t>(b.height);
  img->nLines += static_cast<int32_t>(b.height);
  if (isNew) ++r.nImageStripNum;
  r.nImageHeight += static_cast<int32_t>(b.height);
}

// Channel sequence the tail keeps: blue-first colour is turned red-first on
// copying, since the encoder reads red first.
long tailSeq(long seq) { return seq == 3 ? 1 : (seq == 4 ? 2 : seq); }

// Copies only the pixel bytes, rounded up to whole bytes; padding at the end of the tail row is
// left as it is. Red and blue are swapped in the copy, so the caller's buffer stays untouched.
void copyTailRow(uint8_t *dst, const uint8_t *src, long bits, long seq, long width) {
  const size_t row = static_cast<size_t>((static_cast<int64_t>(width) * bits + 7) / 8);
  std::memcpy(dst, src, row);
  if (seq == 3 || seq == 4) {
    const int bpp = static_cast<int>(bits / 8);
    for (long x = 0; x < width; ++x) std::swap(dst[x * bpp], dst[x * bpp + 2]);
  }
}

void analyseJfif(const uint8_t *src, uint64_t size, JpgHeaderFacts &f, JfifLayout &L, jpgcrop::Result &res);

// Encodes the tail's lines as one segment and joins it to the page.
void flushTail(int id, long jpegOut, uint8_t quality, long direct, long compact, jpgcrop::Result &res) {
  // Runs the encoder's output through analyseJfif and storeJfif like a strip from outside, so tail
  // segments are joined by the same rules.
  jpgCropRecord &r = *jpgPMRecord(id);
  const long lines = r.nTailHeight;
  // The tail counts as empty from here on, whether or not encoding succeeds; the line count lives
  // on in the local variable.
  r.nTailHeight = 0;
  if (lines < 1) return;
  // nTailChannelSeq keeps the input's own order because later rows still need it for swapping;
  // only the encoder gets the converted value.
  const long bits = r.nTailBits, seq = tailSeq(r.nTailChannelSeq);
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = bits == 8 ? 2 : (seq == 2 ? 8 : (seq == 5 ? 16 : 4));
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
  ni.InImage.SamplePerPixel = bits == 8 ? 1 : (ni.InImage.ScanMode == 4 ? 3 : 4);
  ni.InImage.Pixel = static_cast<uint32_t>(r.nImageWidth);
  ni.InImage.ScanTypeMaxWidth = static_cast<uint16_t>(r.nImageWidth);
  ni.InImage.XRes = static_cast<uint16_t>(r.nResolutionX);
  ni.InImage.YRes = static_cast<uint16_t>(r.nResolutionY);
  ni.InImage.Line = static_cast<uint32_t>(lines);
  // Rows in the tail are nTailPitch apart, which may be more than the pixel bytes.
  ni.InImage.BytesPerLine = static_cast<uint32_t>(r.nTailPitch);
  ni.OutImage.OutMode = bits == 8 ? 2 : 4;
  ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = 2;
  // The caller's quality counts only when JPEG output is wanted; otherwise the segments are stored
  // with quality 30.
  ni.OutImage.Gray.JPEGQuality = ni.OutImage.Color.JPEGQuality = jpegOut ? quality : 30;
  void *seg = nullptr;
  unsigned long segSize = 0;
  long status = 0;
  long msg = jpgCropCalls().encoder(r.pTailBuffer, &seg, &ni, &segSize, &status);
  if (msg < 0) {
    PMLOG(0x80000001, "Error!!Jpeg encoder failed: Out=%d, Status=%d\n", static_cast<int>(msg),
          static_cast<int>(status));
    res.set(msg, status);
  } else if (!seg || segSize == 0) {
    PMLOG(0x80000001, "Error!!Jpeg encoder failed: Out=%d, Status=%d\n", static_cast<int>(msg),
          static_cast<int>(status));
  } else {
    JpgHeaderFacts f = {};
    JfifLayout L;
    analyseJfif(static_cast<const uint8_t *>(seg), segSize, f, L, res);
    if (!res.failed()) storeJfif(id, static_cast<const uint8_t *>(seg), segSize, f, L, direct, compact, res);
    if (res.failed())
      PMLOG(0x80000001, "Error!!Jpeg encoder failed: Out=%d, Status=%d\n", static_cast<int>(res.msg),
            static_cast<int>(res.status));
    PMLOG(0x80000009, "Do convert to Jpeg. Now strip: byId=%d, jpgCrop[byId].nTailHeight=%d\n", id,
          r.nTailHeight);
  }
  // storeJfif has copied what it needs, so the encoder's buffer is released on every path that
  // produced one.
  if (seg) FreeMemory(seg);
}

// Sets up the tail in the layout of the page's first raw input.
bool ensureTail(int id, long width, long xres, long yres, jpgcrop::Result &res) {
  // Does nothing if the tail exists, so it may be called for every block. nTailBits and nTailPitch
  // must be set beforehand, as setInput and convertToCompact do.
  jpgCropRecord &r = *jpgPMRecord(id);
  if (r.pTailBuffer) return true;
  // With no image stored yet, initRecord has not run, so the page description is filled in here;
  // appendTail and flushTail read the width and resolution from it.
  if (!r.pFirst) {
    r.nChannels = r.nTailBits == 8 ? 1 : 3;
    r.nChannelSeq = r.nTailBits == 8 ? 0 : 1;
    r.nDepth = 8;
    r.nResolutionX = static_cast<int32_t>(xres);
    r.nResolutionY = static_cast<int32_t>(yres);
    r.nImageWidth = static_cast<int32_t>(width);
    r.nImageWidthStep = static_cast<int32_t>(width) * r.nChannels;
  }
  r.nTailHeight = 0;
  r.nTailHeightMax = jpgPMTailHeightMax(static_cast<int32_t>(width));
  // Computed in 64 bits because the allocator takes a 32-bit size; a product that does not fit is
  // treated like a failed allocation instead of being cut short.
  const uint64_t size = static_cast<uint64_t>(r.nTailHeightMax + 16) * static_cast<uint64_t>(r.nTailPitch);
  r.pTailBuffer = size <= 0xFFFFFFFFull ? static_cast<uint8_t *>(jpgAllocateRetry(nullptr, static_cast<uint32_t>(size)))
                                        : nullptr;
  if (!r.pTailBuffer) {
    PMLOG(0x80000001, "Low memory. Size = %llu.\n", static_cast<unsigned long long>(size));
    res.set(ERR_LOWMEMORY, SS_LOWMEMORY);
    return false;
  }
  return true;
}

void appendTail(int id, const uint8_t *src, long height, long pitch, long jpegOut, uint8_t quality, long compact,
                jpgcrop::Result &res) {
  // Rows go in one at a time and the tail is flushed as soon as it is full, so a block may be
  // higher than the tail. With room for 256 rows, a block of 600 causes two flushes and leaves 88
  // rows waiting. A failed flush ends the loop.
  jpgCropRecord &r = *jpgPMRecord(id);
  for (long y = 0; y < height && !res.failed(); ++y) {
    copyTailRow(r.pTailBuffer + static_cast<int64_t>(r.nTailHeight) * r.nTailPitch,
                src + static_cast<int64_t>(y) * pitch, r.nTailBits, r.nTailChannelSeq, r.nImageWidth);
    if (++r.nTailHeight >= r.nTailHeightMax) flushTail(id, jpegOut, quality, jpegOut != 0, compact, res);
  }
}

// The raw lines stored so far become JFIF segments and a tail: the page
// starts anew under the same id, in compact mode.
void convertToCompact(int id, long jpegOut, uint8_t quality, long compact, jpgcrop::Result &res) {
  PMLOG(0x80000009, "Do convert to Jpeg. Previous strips.\n");
  jpgCropRecord &r = *jpgPMRecord(id);
  // The copy takes over the image list; after the memset the record no longer knows those images,
  // and this function must free them.
  const jpgCropRecord old = r;
  std::memset(&r, 0, sizeof r);  // the id stays busy
  // Only the input kind, the tail layout and the width are carried over. Line and strip counts
  // restart at zero, as storeJfif counts the same lines again when they come back encoded.
  r.nInputKind = 2;
  r.nTailBits = old.nTailBits;
  r.nTailChannelSeq = old.nTailChannelSeq;
  r.nTailPitch = old.nTailPitch;
  r.nImageWidth = old.nImageWidth;
  jpgCropImage *kept = old.pFirst;
  if (ensureTail(id, old.nImageWidth, old.nResolutionX, old.nResolutionY, res)) {
    for (jpgCropImage *p = kept; p && !res.failed(); p = p->pNext) {
      if (!p->pMemory || p->nLines < 1 || old.nImageWidthStep < 1) {
        PMLOG(0x80000001, "Error!!Illegal input parameters.\n");
        res.set(ERR_NOTAVAILABLE, SS_ILLEGALPARAM);
        break;
      }
      PMLOG(0x80000009, "Do convert to Jpeg. Previous strips: byId=%d, nHeightStripNow=%d\n", id, p->nLines);
      // Stored rows lie nImageWidthStep apart and still have the input's channel order, so they
      // pass through the tail exactly like new input.
      appendTail(id, p->pMemory, p->nLines, old.nImageWidthStep, jpegOut, quality, compact, res);
    }
  }
  // Runs after failures too, since nothing else refers to the old images any more. The next
  // pointer is read before its node is freed.
  while (kept) {
    jpgCropImage *next = kept->pNext;
    jpgFree(kept->pMemory);
    jpgFree(kept->pHeaderKey);
    jpgFree(kept);
    kept = next;
  }
}

// Success is shown only by res staying clear, so callers must test res.failed() before they use f
// or L.
void analyseJfif(const uint8_t *src, uint64_t size, JpgHeaderFacts &f, JfifLayout &L, jpgcrop::Result &res) {
  long status = 0;
  long msg = jpgGetJFIFImageInfo(src, size, &f, &status);
  if (msg < 0) {
    PMLOG(0x80000001, "Error!! Out=%d, Status=%d\n", static_cast<int>(msg), static_cast<int>(status));
    res.set(msg, status);
    return;
  }
  if (f.bitsPerPixel != 8 && f.bitsPerPixel != 24 && f.bitsPerPixel != 32) {
    PMLOG(0x80000001, "Error!!Bad value: BitsPerPixel=%d\n", static_cast<int>(f.bitsPerPixel));
    res.set(ERR_NOTSUPPORT, SS_NOTSUPPORT);
  } else if (f.width < 1 || f.height < 1 || f.xResolution < 1 || f.yResolution < 1) {
    PMLOG(0x80000001, "Error!!Illegal input parameters.\n");
    res.set(ERR_BADVALUE, SS_ILLEGALDATA);
  } else {
    PMLOG(0x80000009, "Detect tag of JFIF\n");
    if (!scanJfif(src, size, L)) {
      PMLOG(0x80000001, "Error!!Unsupport Jpeg image format.\n");
      res.set(ERR_NOTSUPPORT, SS_ILLEGALDATA);
    }
  }
}

// nInputKind fixes what a page may receive: 0 is still open, 1 takes JFIF strips, 2 takes raw
// lines. The first accepted block sets it, and a block of the other kind is then refused.
void setInput(int id, const JpgCropInput &b, jpgcrop::Result &res) {
  jpgCropRecord &r = *jpgPMRecord(id);
  if (!b.src) {
    PMLOG(0x80000001, "Error!!Illegal input buffer: pSrc=%p, ulSrcJFIFSize=%lu\n", static_cast<const void *>(b.src),
          b.size);
    res.set(ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER);
    return;
  }
  if (b.isJpeg) {
    if (b.size < 256) {
      PMLOG(0x80000001, "Error!!Illegal input buffer: pSrc=%p, ulSrcJFIFSize=%lu\n", static_cast<const void *>(b.src),
            b.size);
      res.set(ERR_BADVALUE, SS_ILLEGALDATA);
      return;
    }
    JpgHeaderFacts f = {};
    JfifLayout L;
    analyseJfif(b.src, b.size, f, L, res);
    if (res.failed()) return;
    // A stream that gives only an aspect ratio keeps the caller's resolution.
    if (jpgcrop::densityUnits(b.src, b.size) == 0 && b.xres >= 1 && b.yres >= 1)
      f.xResolution = b.xres, f.yResolution = b.yres;
    // Strips of one page must agree in width and channel count; the height is free to differ.
    if (r.nInputKind == 2 || (r.pFirst && (f.width != r.nImageWidth || f.bitsPerPixel / 8 != r.nChannels))) {
      PMLOG(0x80000001, "Error!!Illegal input parameters.\n");
      res.set(ERR_BADVALUE, SS_ILLEGALDATA);
      return;
    }
    r.nInputKind = 1;
    // The record is sized by the stream through its EOI, not by the length given.
    const uint64_t used = L.dataEnd + 2 <= b.size ? L.dataEnd + 2 : b.size;
    storeJfif(id, b.src, used, f, L, b.direct, b.compact, res);
    return;
  }
  if (b.bits != 8 && b.bits != 24 && b.bits != 32) {
    PMLOG(0x80000001, "Error!!Bad value: BitsPerPixel=0x%d\n", static_cast<int>(b.bits));
    res.set(ERR_NOTSUPPORT, SS_NOTSUPPORT);
    return;
  }
  // The pitch must hold a full row: 1000 pixels of 24 bits need at least 3000 bytes. copyTailRow
  // depends on this, as it reads a full row from the source and writes one into a tail whose pitch
  // comes from the first block.
  if (b.height < 1 || b.width < 1 || b.width > 65535 || b.xres < 1 || b.yres < 1 ||
      b.pitch < static_cast<int64_t>(b.width) * b.bits / 8) {
    PMLOG(0x80000001, "Error!!Illegal input parameters.\n");
    res.set(ERR_BADVALUE, SS_ILLEGALDATA);
    return;
  }
  if (r.nInputKind == 1 || (r.nInputKind == 2 && (b.width != r.nImageWidth || b.bits != r.nTailBits))) {
    PMLOG(0x80000001, "Error!!Illegal input parameters.\n");
    res.set(ERR_BADVALUE, SS_ILLEGALDATA);
    return;
  }
  if (r.nInputKind == 0) {
    r.nInputKind = 2;
    r.nTailBits = static_cast<int32_t>(b.bits);
    r.nTailChannelSeq = static_cast<int32_t>(b.seq);
    // The first block's pitch becomes the tail's row distance for the whole page; later blocks may
    // have another pitch, which is used only for reading them.
    r.nTailPitch = static_cast<int32_t>(b.pitch);
    r.nImageWidth = static_cast<int32_t>(b.width);
  }
  // Once a page is compact it stays so, even if the caller no longer asks for it: raw lines cannot
  // be added to a record that holds JPEG data.
  const bool inCompact = r.pTailBuffer || (r.pFirst && r.nIsJpeg);
  if (!inCompact) {
    // A raw page whose height reaches 32 times the vertical resolution turns compact by itself. At
    // yres 300 that is 9600 lines: 9000 stored lines plus a block of 600 switch over, a block of
    // 599 does not.
    const bool reaches32 = static_cast<double>(r.nImageHeight + b.height) / static_cast<double>(b.yres) >= 32.0;
    if (!b.compact && !reaches32) {
      storeRaw(id, b, res);
      return;
    }
    // With nothing stored there is nothing to convert, and the block goes straight into a new
    // tail.
    const bool first = r.pFirst == nullptr;
    PMLOG(0x80000009, "Compact Mode! nIsFirst=%d\n", first ? 1 : 0);
    if (!first) convertToCompact(id, b.jpegOut, b.quality, b.compact, res);
    if (res.failed()) return;
    PMLOG(0x80000009, "Do convert to Jpeg. Now strip.\n");
  }
  // After a conversion the tail already exists, and it may hold rows of the earlier strips; this
  // block is appended behind them, which keeps the lines in order.
  if (ensureTail(id, b.width, b.xres, b.yres, res))
    appendTail(id, b.src, b.height, b.pitch, b.jpegOut, b.quality, b.compact, res);
}

}  // namespace

extern "C" {

long jpgPMSetInput(uint8_t *pbyId, long lIsRearSide, const JpgCropInput *pIn, long *pStatus) {
  const JpgCropInput &in = *pIn;
  PMLOG(0x80000002,
        "In: pbyId=%p, IsRearSide=%d, IsJpeg=%d, DoDirectJpegOut=%d, IsCompactMode=%d, IsJpegOut=%d, Quality=%d\n",
        static_cast<void *>(pbyId), static_cast<int>(lIsRearSide), static_cast<int>(in.isJpeg),
        static_cast<int>(in.direct), static_cast<int>(in.compact), static_cast<int>(in.jpegOut), in.quality);
  PMLOG(0x80000003, "In: pSrc=%p, ulSrcJFIFSize=%lu, Bits=%d, Seq=%d, W=%d, H=%d, Step=%d, XRes=%d, YRes=%d\n",
        static_cast<const void *>(in.src), in.size, static_cast<int>(in.bits), static_cast<int>(in.seq),
        static_cast<int>(in.width), static_cast<int>(in.height), static_cast<int>(in.pitch), static_cast<int>(in.xres),
        static_cast<int>(in.yres));
  jpgcrop::Result res;
  if (!pbyId || *pbyId > JPG_CROP_MAX_ID) {
    if (!pbyId)
      PMLOG(0x80000001, "Error!!Illegal image Id address: pbyId=%p\n", static_cast<void *>(pbyId));
    else
      PMLOG(0x80000001, "Error!!Illegal image Id: byId=%d\n", *pbyId);
    if (pStatus) *pStatus = SS_FAIL;
    return ERR_UNKNOWN;
  }
  // Work is done on a copy of the id. After a failure the whole page is reset, not just the last
  // block, and the caller receives the id as the reset leaves it.
  uint8_t id = *pbyId;
  setInput(id, in, res);
  if (res.failed()) {
    PMLOG(0x80000001, "Reset JpegCrop: IsRearSide=%d, msg=%d, lStatus=%d\n", static_cast<int>(lIsRearSide),
          static_cast<int>(res.msg), static_cast<int>(res.status));
    jpgPMReset(&id, 0);
  }
  *pbyId = id;
  if (pStatus) *pStatus = res.status;
  return res.msg;
}

// Call once a page's last block is in: lines still waiting in the tail are in no image until they
// are flushed here. Pages without a tail, such as JFIF input or plain raw lines, pass through
// unchanged.
long jpgPMFinishInput(uint8_t *pbyId, long lIsRearSide, long lIsJpegOut, uint8_t byJpegQuality, long *pStatus) {
  if (!pbyId || *pbyId > JPG_CROP_MAX_ID) {
    if (!pbyId)
      PMLOG(0x80000001, "Error!!Illegal image Id: pbyId=%p\n", static_cast<void *>(pbyId));
    else
      PMLOG(0x80000001, "Error!!Illegal image Id: byId=%d\n", *pbyId);
    if (pStatus) *pStatus = SS_FAIL;
    return ERR_UNKNOWN;
  }
  uint8_t id = *pbyId;
  jpgCropRecord &r = *jpgPMRecord(id);
  jpgcrop::Result res;
  if (r.pTailBuffer && r.nTailHeight >= 1) {
    flushTail(id, lIsJpegOut, byJpegQuality, lIsJpegOut != 0, 1, res);
    if (res.failed())
      PMLOG(0x80000001, "Error!!Input failed: Out=%d, Status=%d\n", static_cast<int>(res.msg),
            static_cast<int>(res.status));
  }
  // The tail is released on success and failure alike, and its pointer cleared before a possible
  // reset, so that the reset finds no tail in the record.
  jpgFree(r.pTailBuffer);
  r.pTailBuffer = nullptr;
  r.nTailHeightMax = r.nTailHeight = 0;
  if (res.failed()) {
    PMLOG(0x80000001, "Reset JpegCrop: IsRearSide=%d, msg=%d, lStatus=%d\n", static_cast<int>(lIsRearSide),
          static_cast<int>(res.msg), static_cast<int>(res.status));
    jpgPMReset(&id, 0);
  }
  *pbyId = id;
  if (pStatus) *pStatus = res.status;
  return res.msg;
}

}  // extern "C"
