// Debug TIFF writer and reader. The writer's layout is fixed so that dumps of
// every module look alike; the reader takes only what it can check against
// the file's size, so a truncated or hostile file gets -1, never a crash.
#include "core/PMTiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMDebugFile.h"
#include "core/PMMemory.h"

namespace {

constexpr uint32_t kStripOffset = PM_TIFF_HEAD_SIZE;
// The directory starts at byte 8: 2 count bytes, 11 entries of 12 bytes and a 4-byte end mark
// reach 8 + 2 + 132 + 4 = 146. Two 8-byte rationals follow, then three 16-bit sample depths at 162
// to 167. Adding a directory entry moves all three offsets.
constexpr uint32_t kXResOffset = 146, kYResOffset = 154, kBitsOffset = 162;

// Directory tags the writer sets, by their TIFF numbers.
enum TiffTag : uint16_t {
  kTagNewSubfileType = 254,
  kTagImageWidth = 256,
  kTagImageLength = 257,
  kTagBitsPerSample = 258,
  kTagCompression = 259,
  kTagPhotometric = 262,
  kTagStripOffsets = 273,
  kTagSamplesPerPixel = 277,
  kTagStripByteCounts = 279,
  kTagXResolution = 282,
  kTagYResolution = 283,
};
// Field types of a directory entry.
enum TiffType : uint16_t { kTypeShort = 3, kTypeLong = 4, kTypeRational = 5 };
constexpr uint32_t kOneValue = 1;   // values an entry holds
constexpr uint32_t kRgbValues = 3;  // bits of each of the three samples
constexpr uint32_t kFullImage = 0;  // NewSubfileType: a full-resolution image

// Both helpers write in the host's byte order, which the head's first two bytes announce. They
// copy bytes because the entries start at offset 10, where 32-bit fields are not aligned.
void put16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
void put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

// One 12-byte directory entry; SHORT values sit in the first two value bytes.
uint8_t *entry(uint8_t *p, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  put16(p, tag);
  put16(p + 2, type);
  put32(p + 4, count);
  // A single SHORT is left-justified in the value field. A 32-bit write would put it in the last
  // two bytes on a big-endian host, where a reader does not look for it.
  if (type == kTypeShort && count == kOneValue) {
    put16(p + 8, static_cast<uint16_t>(value));
    put16(p + 10, 0);
  } else {
    // Holds the value itself for a single LONG, but a file offset for rationals and for the three
    // sample depths.
    put32(p + 8, value);
  }
  return p + 12;
}

}  // namespace

// Gives the width in pixels that a row can really supply. With 100 pixels of 24 bits and 200 bytes
// per line, a row would need 300 bytes, so the result is 200 * 8 / 24 = 66. A row that is long
// enough keeps the full width, and negative inputs count as zero.
uint64_t PMTiffStoredWidth(int width, int bytesPerLine, int bits) {
  const uint64_t w = width > 0 ? static_cast<uint64_t>(width) : 0;
  const uint64_t bpl = bytesPerLine > 0 ? static_cast<uint64_t>(bytesPerLine) : 0;
  if (bits <= 0) return w;
  if (bpl < (static_cast<uint64_t>(bits) * w + 7) / 8) return bpl * 8 / static_cast<uint64_t>(bits);
  return w;
}

// Fills the whole head in memory and does no file access. The entries are laid down in ascending
// tag order, as TIFF requires, so a new one has to go in at its sorted place.
void PMTiffBuildHead(uint8_t *head, uint32_t width, uint32_t lines, int16_t bits, int16_t samples,
                     uint16_t compression, uint16_t photometric, uint32_t stripBytes, int xRes, int yRes) {
  memset(head, 0, PM_TIFF_HEAD_SIZE);
  head[0] = head[1] = IsBigEndian() ? 'M' : 'I';
  put16(head + 2, 42);
  put32(head + 4, 8);
  // The number of entries; it must match the entry calls below, or a reader looks for the end mark
  // in the wrong place.
  put16(head + 8, 11);
  uint8_t *e = head + 10;
  e = entry(e, kTagNewSubfileType, kTypeLong, kOneValue, kFullImage);
  e = entry(e, kTagImageWidth, kTypeLong, kOneValue, width);
  e = entry(e, kTagImageLength, kTypeLong, kOneValue, lines);
  // Three depths take 6 bytes and do not fit the 4-byte value field, so colour stores an offset; a
  // single depth is stored inline.
  e = bits == 24 ? entry(e, kTagBitsPerSample, kTypeShort, kRgbValues, kBitsOffset)
                 : entry(e, kTagBitsPerSample, kTypeShort, kOneValue, static_cast<uint32_t>(bits));
  e = entry(e, kTagCompression, kTypeShort, kOneValue, compression);
  e = entry(e, kTagPhotometric, kTypeShort, kOneValue, photometric);
  e = entry(e, kTagStripOffsets, kTypeLong, kOneValue, kStripOffset);
  e = entry(e, kTagSamplesPerPixel, kTypeShort, kOneValue, static_cast<uint32_t>(samples));
  e = entry(e, kTagStripByteCounts, kTypeLong, kOneValue, stripBytes);
  e = entry(e, kTagXResolution, kTypeRational, kOneValue, kXResOffset);
  e = entry(e, kTagYResolution, kTypeRational, kOneValue, kYResOffset);
  put32(e, 0);  // no further directory
  // A rational is a numerator followed by a denominator, so 300 dpi is stored as 300 and 1.
  put32(head + kXResOffset, static_cast<uint32_t>(xRes));
  put32(head + kXResOffset + 4, 1);
  put32(head + kYResOffset, static_cast<uint32_t>(yRes));
  put32(head + kYResOffset + 4, 1);
  if (bits == 24)
    for (int i = 0; i < 3; ++i) put16(head + kBitsOffset + 2 * i, 8);
}

namespace {

// Checks the arguments, builds the head, then writes head and rows as one uncompressed strip. Only
// unusable arguments give an error code: a file that cannot be opened or written is logged and the
// result is still 0, so a failed dump does not stop the caller.
long saveTiff(const void *data, int width, int lines, int bytesPerLine, int16_t bits, int16_t samples, int xRes,
              int yRes, const char *path) {
  if (!data || width < 1 || lines < 1 || bytesPerLine < 1) return ERR_BADVALUE;
  if ((samples != 1 && samples != 3) || (bits != 1 && bits != 8 && bits != 24)) return ERR_NOTSUPPORT;
  const uint64_t storedWidth = PMTiffStoredWidth(width, bytesPerLine, bits);
  // Never more than bytesPerLine, because the width was shortened to fit; the row loop therefore
  // stays inside each source row.
  const uint64_t rowBytes = (static_cast<uint64_t>(bits) * storedWidth + 7) / 8;
  const uint64_t stripBytes = rowBytes * static_cast<uint64_t>(lines);
  // Offsets and byte counts in the head are 32-bit, so the head and pixels together must stay
  // within that range. The sum is made in 64 bits and cannot wrap.
  if (stripBytes + kStripOffset > UINT32_MAX) return ERR_BADVALUE;  // beyond a classic TIFF

  uint8_t head[PM_TIFF_HEAD_SIZE];
  // Compression 1 means none. Photometric 2 is RGB; 1 means that zero is black, for gray and 1-bit
  // images.
  PMTiffBuildHead(head, static_cast<uint32_t>(storedWidth), static_cast<uint32_t>(lines), bits, samples, 1,
                  bits == 24 ? 2 : 1, static_cast<uint32_t>(stripBytes), xRes, yRes);

  FILE *f = path ? PMOpenDebugStream(path, WriteStart::kEmpty, "wb") : nullptr;
  if (!f) {
    MDBG(1, "", "", "[%s:%d] Save tiff file \"%s\" failed.\n", PM_SOURCE_FILE, __LINE__, path ? path : "");
    return 0;
  }
  setvbuf(f, nullptr, _IOFBF, 1 << 16);
  bool ok = fwrite(head, 1, sizeof head, f) == sizeof head;
  const auto *row = static_cast<const uint8_t *>(data);
  // Steps by the source stride but writes only the used bytes, which drops row padding: 10 pixels
  // of 24 bits in a 32-byte row write 30 bytes.
  for (int y = 0; ok && y < lines; ++y, row += bytesPerLine) ok = fwrite(row, 1, rowBytes, f) == rowBytes;
  // Closing comes first in the test so that it happens even after a failed write. It also flushes
  // the buffer, so its own failure counts as a failed save.
  if (fclose(f) != 0 || !ok)
    MDBG(1, "", "", "[%s:%d] Save tiff file \"%s\" failed.\n", PM_SOURCE_FILE, __LINE__, path);
  return 0;
}

// Turns a colour mode into depth and sample count, and uses the one resolution for both axes. The
// last argument selects which of the two public savers is called.
long saveByColorMode(const void *data, int width, int lines, int bytesPerLine, int16_t colorMode, int resolution,
                     const char *path, bool second) {
  int16_t bits, samples;
  switch (colorMode) {
    case NI_MODE_BW: bits = 1; samples = 1; break;
    case NI_MODE_GRAY: bits = 8; samples = 1; break;
    case NI_MODE_RGB: bits = 24; samples = 3; break;
    default: return ERR_BADVALUE;
  }
  return (second ? SaveTiffFile2 : SaveTiffFile)(data, width, lines, bytesPerLine, bits, samples, resolution,
                                                 resolution, path);
}

// File reader with the byte order of the file and a known size.
class TiffIn {
 public:
  // The size is taken once and the file stays owned by the caller. If the size is unknown it
  // becomes 0, which makes every later read of data fail.
  explicit TiffIn(FILE *f) : f_(f) {
    struct stat st;
    size_ = fstat(fileno(f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  bool swap = false;                    // flag: the file's byte order differs from the host's
  uint64_t size() const { return size_; }
  bool read(uint64_t at, void *out, size_t n) {
    // Subtracting from the size, rather than adding n to the position, keeps a huge offset from
    // wrapping past the check.
    if (at > size_ || n > size_ - at) return false;
    return fseek(f_, static_cast<long>(at), SEEK_SET) == 0 && fread(out, 1, n, f_) == n;
  }
  bool u16(uint64_t at, uint16_t *v) {
    if (!read(at, v, 2)) return false;
    if (swap) *v = __builtin_bswap16(*v);
    return true;
  }
  bool u32(uint64_t at, uint32_t *v) {
    if (!read(at, v, 4)) return false;
    if (swap) *v = __builtin_bswap32(*v);
    return true;
  }
  // Value i of a directory entry, inline or at its offset, as the entry's type.
  bool value(uint64_t entryAt, uint16_t type, uint32_t count, uint32_t i, uint32_t *v) {
    // Only SHORT (3) and LONG (4) are accepted; another type gives unit 0 and is refused.
    const uint32_t unit = type == 3 ? 2 : (type == 4 ? 4 : 0);
    if (!unit || i >= count) return false;
    uint64_t at = entryAt + 8;
    // Up to 4 bytes of values sit in the entry itself: two SHORTs are inline, three need 6 bytes
    // and are found through an offset. That offset comes from the file and is checked by the read
    // that uses it.
    if (static_cast<uint64_t>(unit) * count > 4) {
      uint32_t off;
      if (!u32(entryAt + 8, &off)) return false;
      at = off;
    }
    at += static_cast<uint64_t>(i) * unit;
    if (unit == 2) {
      uint16_t s;
      if (!u16(at, &s)) return false;
      *v = s;
      return true;
    }
    return u32(at, v);
  }

 private:
  FILE *f_;                             // the file
  uint64_t size_;                       // its size, bytes; 0 when unknown
};

// Walks the first directory, checks the collected values, then loads the pixels as one contiguous
// block. The record and the image pointer are set only after everything has succeeded, so on -1
// both are untouched. On success the caller owns the buffer, which comes from the library's
// allocator.
long readTiff(const char *path, NIDATA *ni, uint8_t **image) {
  if (!path || !ni || !image) return -1;
  FILE *f = fopen(path, "rbe");
  if (!f) return -1;
  // Closes the file on each of the many early returns.
  struct Closer {
    FILE *f;                            // closed when the reader ends
    ~Closer() { fclose(f); }
  } closer{f};
  TiffIn in(f);
  uint8_t mark[2];
  if (!in.read(0, mark, 2)) return -1;
  // The swap flag has to be settled before the first multi-byte read; the mark itself is two
  // single bytes and reads alike in either order.
  if (mark[0] == 'I' && mark[1] == 'I')
    in.swap = IsBigEndian() != 0;
  else if (mark[0] == 'M' && mark[1] == 'M')
    in.swap = IsBigEndian() == 0;
  else
    return -1;
  uint16_t magic;
  uint32_t dirAt;
  uint16_t entries;
  // The order of the tests matters: the directory offset must be read before the entry count it
  // points to.
  if (!in.u16(2, &magic) || magic != 42 || !in.u32(4, &dirAt) || !in.u16(dirAt, &entries)) return -1;

  uint32_t width = 0, lines = 0, samples = 0, bits = 0, dataAt = 0, xres = 0, yres = 0;
  bool haveData = false;
  for (uint32_t k = 0; k < entries; ++k) {
    // Entry k follows the 2-byte count; the sum is 64-bit, so a directory offset near 4 GiB does
    // not wrap.
    const uint64_t at = static_cast<uint64_t>(dirAt) + 2 + 12ull * k;
    uint16_t tag, type;
    uint32_t count;
    if (!in.u16(at, &tag) || !in.u16(at + 2, &type) || !in.u32(at + 4, &count)) return -1;
    switch (tag) {
      case 256:
        if (!in.value(at, type, count, 0, &width)) return -1;
        break;
      case 257:
        if (!in.value(at, type, count, 0, &lines)) return -1;
        break;
      case 258: {
        if (count == 0 || count > 4) return -1;
        // The number of depths serves as the sample count, and their sum as the bits per pixel:
        // three depths of 8 give 3 samples and 24 bits. With at most 4 depths of up to 32, the sum
        // stays within 128 and fits the record's byte.
        samples = count;
        bits = 0;
        for (uint32_t i = 0; i < count; ++i) {
          uint32_t b;
          if (!in.value(at, type, count, i, &b) || b > 32) return -1;
          bits += b;
        }
        break;
      }
      case 259: {
        uint32_t c;
        if (!in.value(at, type, count, 0, &c)) return -1;
        if (c != 1) {
          MDBG(1, "", "", "[%s:%d] %s Not support compression format.\n", PM_SOURCE_FILE, __LINE__, __func__);
          return -1;
        }
        break;
      }
      case 273:
        if (!in.value(at, type, count, 0, &dataAt)) return -1;
        haveData = true;
        break;
      case 282:
      case 283: {
        uint32_t off, num, den;
        // A rational takes 8 bytes, so the value field always holds an offset to it.
        if (type != 5 || !in.u32(at + 8, &off) || !in.u32(off, &num) || !in.u32(uint64_t{off} + 4, &den)) return -1;
        // The fraction is dropped and a zero denominator gives 0; the next line caps the result to
        // fit the record's 16-bit field.
        uint32_t r = den ? num / den : 0;
        (tag == 282 ? xres : yres) = r > 0xFFFF ? 0xFFFF : r;
        break;
      }
      default:
        break;
    }
  }
  if (width <= 1 || lines == 0 || samples == 0 || bits == 0 || !haveData) return -1;
  const uint64_t rowBytes = (static_cast<uint64_t>(bits) * width + 7) / 8;
  // The product may wrap when rowBytes exceeds 32 bits, but the next test refuses that case;
  // otherwise two 32-bit factors fit in 64 bits.
  const uint64_t total = rowBytes * lines;
  // The pixels must be in the file: this also bounds the allocation.
  if (rowBytes > UINT32_MAX || dataAt > in.size() || total > in.size() - dataAt) return -1;
  auto *buf = static_cast<uint8_t *>(AllocateMemory64(nullptr, total, PM_ALLOC_ZERO));
  if (!buf) return -1;
  if (!in.read(dataAt, buf, total)) {
    FreeMemory(buf);
    return -1;
  }
  ni->InImage.Pixel = width;
  ni->InImage.Line = lines;
  ni->InImage.SamplePerPixel = static_cast<uint8_t>(samples);
  ni->InImage.BitsPerPixel = static_cast<uint8_t>(bits);
  ni->InImage.XRes = static_cast<uint16_t>(xres);
  ni->InImage.YRes = static_cast<uint16_t>(yres);
  // One sample of 1 bit is black and white, one sample of another depth is gray, and two to four
  // samples count as RGB.
  ni->InImage.ScanMode = samples == 1 ? (bits == 1 ? NI_MODE_BW : NI_MODE_GRAY) : NI_MODE_RGB;
  ni->InImage.BytesPerLine = static_cast<uint32_t>(rowBytes);
  *image = buf;
  return 0;
}

}  // namespace

// Looks at the first byte in memory of the 16-bit value 1: it is 0 when the high byte comes first.
int IsBigEndian() {
  const uint16_t one = 1;
  uint8_t first;
  memcpy(&first, &one, 1);
  return first == 0 ? 1 : 0;
}

long SaveTiffFile(const void *data, int width, int lines, int bytesPerLine, int16_t bitsPerPixel,
                  int16_t samplesPerPixel, int xRes, int yRes, const char *path) {
  return saveTiff(data, width, lines, bytesPerLine, bitsPerPixel, samplesPerPixel, xRes, yRes, path);
}

long SaveTiffFile2(const void *data, int width, int lines, int bytesPerLine, int16_t bitsPerPixel,
                   int16_t samplesPerPixel, int xRes, int yRes, const char *path) {
  return saveTiff(data, width, lines, bytesPerLine, bitsPerPixel, samplesPerPixel, xRes, yRes, path);
}

long SaveTiffFileByColorMode(const void *data, int width, int lines, int bytesPerLine, int16_t colorMode,
                             int resolution, const char *path) {
  return saveByColorMode(data, width, lines, bytesPerLine, colorMode, resolution, path, false);
}

long SaveTiffFile2ByColorMode(const void *data, int width, int lines, int bytesPerLine, int16_t colorMode,
                              int resolution, const char *path) {
  return saveByColorMode(data, width, lines, bytesPerLine, colorMode, resolution, path, true);
}

long ReadTiffFile(const char *path, NIDATA *ni, uint8_t **image) { return readTiff(path, ni, image); }
long ReadTiffFile2(const char *path, NIDATA *ni, uint8_t **image) { return readTiff(path, ni, image); }
