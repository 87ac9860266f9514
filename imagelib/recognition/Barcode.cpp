// Barcode engine bridge: page to bitmap, engine call, engine block to the
// library's result array.
#include "recognition/Barcode.h"

#include <cstring>
#include <vector>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMPixel.h"
#include "core/PMMemory.h"
#include "toolkit/COMCommon.h"

// Carries one page through an optional outside barcode engine. BarcodeDetectionMain checks its
// arguments, has BarcodeBuildBitmap make a temporary bitmap and hands that to the decoder if one
// is installed, or else to the detector. A decoder's packed block goes through parseBlock into
// entries that still point into the block, and convertBlock copies them into memory the caller
// owns before the block is released. The detector gets the caller's result and status pointers
// directly. The engine pointers are plain globals read without a lock, so engines have to be
// installed before detections start.
BarcodeDecodeFn g_pfnBarcodeDecode = nullptr;
BarcodeDetectFn g_pfnBarcodeDetect = nullptr;

// Replaces both entries at once, so installing one engine with NULL for the other drops the other.
void BarcodeSetEngine(BarcodeDecodeFn decode, BarcodeDetectFn detect) {
  g_pfnBarcodeDecode = decode;
  g_pfnBarcodeDetect = detect;
}

namespace {

constexpr uint32_t kHeaderSize = 40;

void put16(uint8_t *p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Block fields follow texts of any length without padding, so they may be unaligned and are copied
// out rather than read through a cast pointer.
int32_t get32(const uint8_t *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One decoded entry of an engine block.
struct Entry {
  uint32_t type;          // symbology code of the engine
  const uint8_t *text;    // decoded bytes inside the block
  int32_t length;         // bytes of text
  std::vector<float> xy;  // outline points x, y, pixels
};

// Entries of an engine block; false for a negative count, length or point count.
bool parseBlock(const uint8_t *block, std::vector<Entry> *entries) {
  const int32_t count = get32(block);
  if (count < 0) return false;
  const uint8_t *p = block + 4;
  for (int32_t i = 0; i < count; ++i) {
    Entry e;
    std::memcpy(&e.type, p, 4);
    e.length = get32(p + 4);
    if (e.length < 0) return false;
    // Points into the block and has no terminator, so the block must outlive the entry.
    e.text = p + 8;
    p += 8 + static_cast<size_t>(e.length);
    const int32_t points = get32(p);
    if (points < 0) return false;
    p += 4;
    e.xy.resize(static_cast<size_t>(points) * 2);
    if (points) std::memcpy(e.xy.data(), p, e.xy.size() * sizeof(float));
    p += e.xy.size() * sizeof(float);
    entries->push_back(std::move(e));
  }
  return true;
}

// Box of a point list: the first point, the last later point on its row
// (width) and the last later point on its column (height).
void boxOf(const Entry &e, BarcodeResult *r) {
  // Coordinates are compared after truncation, but sizes are subtracted as floats first: from 10.7
  // to 110.0 is 99.3, stored as 99. Without a matching later point the size stays 0.
  const size_t n = e.xy.size() / 2;
  if (n == 0) return;
  r->x = static_cast<int32_t>(e.xy[0]);
  r->y = static_cast<int32_t>(e.xy[1]);
  for (size_t i = 1; i < n; ++i) {
    if (static_cast<int32_t>(e.xy[2 * i + 1]) == r->y) r->width = static_cast<int32_t>(e.xy[2 * i] - e.xy[0]);
    if (static_cast<int32_t>(e.xy[2 * i]) == r->x) r->high = static_cast<int32_t>(e.xy[2 * i + 1] - e.xy[1]);
  }
}

// The engine block as the caller's result array; false when memory ran out.
bool convertBlock(const std::vector<Entry> &entries, uint8_t **pResult) {
  const uint64_t size = 4 + sizeof(BarcodeResult) * static_cast<uint64_t>(entries.size());
  // A pointer the library did not allocate is left alone and a fresh array is made; a library
  // block is offered to the allocator for reuse.
  void *old = *pResult && PMIsLibraryBlock(*pResult) ? *pResult : nullptr;
  auto *array = static_cast<uint8_t *>(AllocateMemory64(old, size, PM_ALLOC_ZERO));
  if (!array) return false;
  *pResult = array;
  const int32_t count = static_cast<int32_t>(entries.size());
  std::memcpy(array, &count, 4);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry &e = entries[i];
    BarcodeResult r{};
    r.type = e.type;
    // The extra zeroed byte terminates the text, so an empty text becomes an empty string, not
    // NULL.
    r.text = static_cast<char *>(AllocateMemory64(nullptr, static_cast<uint64_t>(e.length) + 1, PM_ALLOC_ZERO));
    if (!r.text) {
      // Hand back an empty array rather than texts the caller would not free.
      for (size_t j = 0; j < i; ++j) {
        BarcodeResult done;
        std::memcpy(&done, array + 4 + j * sizeof(BarcodeResult), sizeof done);
        FreeMemory(done.text);
      }
      std::memset(array, 0, 4);
      return false;
    }
    std::memcpy(r.text, e.text, static_cast<size_t>(e.length));
    boxOf(e, &r);
    MDBG(1, "", "", "Barcode result: %d : %s, (%d, %d), width:%d, high:%d\n", static_cast<int>(r.type), r.text,
         r.x, r.y, r.width, r.high);
    // Records start at byte 4 and are packed, which leaves their text pointers unaligned; hence
    // the copy.
    std::memcpy(array + 4 + i * sizeof(BarcodeResult), &r, sizeof r);
  }
  return true;
}

}  // namespace

// The result is one block of header, colour table and rows, which the caller releases with
// FreeMemory. A size above 0 goes with a non-null return.
uint8_t *BarcodeBuildBitmap(const uint8_t *pSrc, const NIDATA *pNi, uint64_t *pSize) {
  *pSize = 0;
  const NIINIMAGE &in = pNi->InImage;
  const uint32_t bits = in.BitsPerPixel;
  if (bits != 1 && bits != 8 && bits != 24 && bits != 32) return nullptr;
  const uint32_t outBits = bits == 32 ? 24 : bits;
  const uint64_t width = in.Pixel;  // read once: the per-pixel stores below could alias the record
  // Rounds up to whole bytes: 1001 one-bit pixels take 1008 / 8 = 126 bytes.
  const uint64_t srcPacked = (width * bits + 7) / 8, outPacked = (width * outBits + 7) / 8;
  const uint64_t srcStride = in.BytesPerLine > srcPacked ? in.BytesPerLine : srcPacked;
  // 32-bit rows are repacked: their stride follows the 24-bit row.
  const uint64_t stride = ((bits == 32 ? outPacked : srcStride) + 3) / 4 * 4;
  const uint32_t colours = outBits <= 8 ? (1u << outBits) : 0;
  const uint64_t image = stride * in.Line;
  const uint64_t size = kHeaderSize + 4ull * colours + image;
  if (image > UINT32_MAX) return nullptr;
  // Zero filling supplies the row padding, the fourth byte of the table entries and the header
  // fields not set below, among them compression 0 (none).
  auto *dib = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, PM_ALLOC_ZERO));
  if (!dib) return nullptr;
  put32(dib, kHeaderSize);
  put32(dib + 4, static_cast<uint32_t>(width));
  put32(dib + 8, in.Line);
  put16(dib + 12, 1);
  put16(dib + 14, outBits);
  put32(dib + 20, static_cast<uint32_t>(image));
  // Dots per inch become pixels per metre: 200 * 39.37 + 0.5 is 7874.5, stored as 7874.
  put32(dib + 24, static_cast<uint32_t>(in.XRes * 39.37 + 0.5));
  put32(dib + 28, static_cast<uint32_t>(in.YRes * 39.37 + 0.5));
  uint8_t *table = dib + kHeaderSize;
  if (outBits == 8) {
    put32(dib + 32, 256);
    for (uint32_t i = 0; i < 256; ++i) table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = uint8_t(i);
  } else if (outBits == 1) {
    put32(dib + 32, 2);
    put32(dib + 36, 2);
    // Entry 0 stays black and entry 1 becomes white, so a set page bit means white.
    table[4] = table[5] = table[6] = 255;
  }
  uint8_t *pixels = table + 4 * colours;
  int32_t offsets[4] = {0, 1, 2, 3};
  if (bits == 32)
    comGetRGBChannelSequence(4, static_cast<uint32_t>(PMChannelSeqOfMode(in.ScanMode & NI_MODE_MASK)), offsets);
  for (uint64_t y = 0; y < in.Line; ++y) {
    const uint8_t *s = pSrc + y * srcStride;
    // Bitmap rows run bottom-up: source row 0 lands in the last row of the block.
    uint8_t *d = pixels + (in.Line - 1 - y) * stride;
    if (bits <= 8) {
      std::memcpy(d, s, outPacked);
    } else {
      const uint32_t step = bits / 8;
      for (uint64_t x = 0; x < width; ++x, s += step, d += 3) {
        d[0] = s[offsets[2]];  // blue
        d[1] = s[offsets[1]];
        d[2] = s[offsets[0]];  // red
      }
    }
  }
  *pSize = size;
  return dib;
}

extern "C" long BarcodeDetectionMain(const uint8_t *pSrc, uint8_t **pResult, NIDATA *pNi,
                                     const BARCODEREGION *pRegion, long *pStatus) {
  if (const auto d = BarcodeDetectionMainDouble().get()) return d(pSrc, pResult, pNi, pRegion, pStatus);
  MDBG(1, "", "", "[%s:%d] In\n", PM_SOURCE_FILE, __LINE__);
  const BARCODEREGION *region = pRegion;
  if (!pSrc || !pResult || !pNi || !region) {
    if (pStatus) *pStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  MDBG(1, "", "", "[line:%d] Recognize Barcode : Type=%d, X=%d, Y=%d, Pixel=%d, Line=%d, Param=%d\n", __LINE__,
       static_cast<int>(region->Type), static_cast<int>(region->X), static_cast<int>(region->Y),
       static_cast<int>(region->Pixel), static_cast<int>(region->Line), static_cast<int>(region->Param));
  const NIINIMAGE &in = pNi->InImage;
  const int mode = in.BitsPerPixel == 1 ? 1 : in.BitsPerPixel == 8 ? 2 : 4;
  if (in.BitsPerPixel != 32)
    MDBG_IMG(0, pSrc, static_cast<int>(in.Pixel), static_cast<int>(in.Line), static_cast<int>(in.BytesPerLine),
             mode, in.XRes, in.YRes, "barcode_in.tif");
  uint64_t size = 0;
  uint8_t *dib = BarcodeBuildBitmap(pSrc, pNi, &size);
  if (!dib) {
    if (pStatus) *pStatus = SS_LOWMEMORY;
    return ERR_LOWMEMORY;
  }
  // Stays success when no engine is installed or the block is empty or malformed; the caller's
  // result and status are then untouched.
  long msg = ERR_SUCCESS;
  if (g_pfnBarcodeDecode) {
    uint64_t sizeWord = size;
    // The edges lie just past the region: X 4 with Pixel 50 gives 54.
    const int64_t right = region->Pixel == -1 ? in.Pixel : int64_t{region->X} + region->Pixel;
    const int64_t bottom = region->Line == -1 ? in.Line : int64_t{region->Y} + region->Line;
    void *block = g_pfnBarcodeDecode(dib, size, 0, region->X, region->Y, static_cast<int32_t>(right),
                                     static_cast<int32_t>(bottom), static_cast<uint32_t>(region->Type), &sizeWord,
                                     240, "", "", 20);
    if (block) {
      std::vector<Entry> entries;
      if (parseBlock(static_cast<const uint8_t *>(block), &entries) &&
          !convertBlock(entries, pResult)) {
        if (pStatus) *pStatus = SS_LOWMEMORY;
        msg = ERR_LOWMEMORY;
      }
      // Released after conversion because the entries' texts point into it.
      FreeMemory(block);
    }
  } else if (g_pfnBarcodeDetect) {
    // Reached when no decoder is installed; a decoder that finds nothing does not fall through to
    // here.
    msg = g_pfnBarcodeDetect(dib, pResult, pNi, region, pStatus);
  }
  FreeMemory(dib);
  MDBG(1, "", "", "[%s:%d] out \n\n", PM_SOURCE_FILE, __LINE__);
  return msg;
}
