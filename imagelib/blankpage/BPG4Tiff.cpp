// G4 encoder as the bilevel-output operations use it: codes the page, hands
// the code back raw or inside a one-strip TIFF, and reports its size.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "blankpage/BPG4Coding.h"
#include "blankpage/BPModule.h"
#include "core/PMDebug.h"
#include "core/PMDebugFile.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "blankpage/BlankPage.h"
#include "core/PMTiff.h"

namespace {

constexpr const char *kDebugTiffName = "Image_G4test.tif";

// write may store fewer bytes than asked, so the loop advances by what was taken. A call
// interrupted by a signal is repeated with the same data, and any other error or a result of 0
// ends the loop as a failure. One call asks for at most 1 GiB.
bool writeFile(const char *path, const uint8_t *data, uint64_t size) {
  const int fd = PMOpenDebugFile(path, WriteStart::kEmpty);
  if (fd < 0) return false;
  bool ok = true;
  while (size > 0) {
    const ssize_t n = write(fd, data, static_cast<size_t>(size > (1u << 30) ? (1u << 30) : size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    data += n;
    size -= static_cast<uint64_t>(n);
  }
  // close stands left of the && so the descriptor is released even after a failed write, and an
  // error that only shows at closing counts as a failure too.
  return close(fd) == 0 && ok;
}

// Owns one block of the library allocator.
struct Block {
  // Setting p to null gives the block away without freeing it, as bpG4EncodePage does on success.
  // A copied Block would free the same memory twice, so a Block stays where it was declared.
  void *p = nullptr;  // the block, or NULL
  ~Block() {
    if (p) FreeMemory(p);
  }
  uint8_t *bytes() const { return static_cast<uint8_t *>(p); }
};

// Debug dumps of the encoder, made only while debug images are on: the page
// as levels (255/0), in coding colours (1 black), the first code bits one a
// byte and the code packed into a page-sized buffer.
void dumpEncoderImages(const uint8_t *page, int32_t w, int32_t h, uint64_t bytesPerLine, const uint8_t *code,
                       uint64_t codeBytes, int xRes, int yRes) {
  // Leaves before allocating, because the buffer below takes one byte for each pixel of the page.
  if (!(nDebugLevel & PM_DBG_IMAGES)) return;
  const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  Block gray;
  gray.p = AllocateMemory64(nullptr, pixels, PM_ALLOC_ZERO);
  if (!gray.p) return;
  uint8_t *g = gray.bytes();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      g[static_cast<uint64_t>(y) * w + x] =
          (page[y * bytesPerLine + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
  MDBG_IMG(0, g, w, h, w, 2, xRes, yRes, "BP_BinaryImg.tif");
  // Reworks the levels in place, so the first image must already be out: 255 (white) becomes 0 and
  // 0 (black) becomes 1.
  for (uint64_t i = 0; i < pixels; ++i) g[i] = g[i] ? 0 : 1;
  MDBG_IMG(0, g, w, h, w, 2, xRes, yRes, "BP_BinaryImg2.tif");
  // Pixel i shows code bit i, so the image holds at most the first w * h bits of the code, and
  // pixels past the code's end are 0.
  for (uint64_t i = 0; i < pixels; ++i) g[i] = i / 8 < codeBytes ? (code[i / 8] >> (7 - i % 8)) & 1 : 0;
  MDBG_IMG(0, g, w, h, w, 2, xRes, yRes, "BP_pGrayG4.tif");
  // A packed row of (w + 7) / 8 bytes is never longer than w bytes for w >= 1: width 1 takes 1
  // byte and width 16 takes 2. The packed image therefore fits the block of one byte a pixel.
  const uint64_t packedBytes = static_cast<uint64_t>(h) * ((static_cast<uint64_t>(w) + 7) / 8);
  memset(g, 0, static_cast<size_t>(pixels));  // the block holds pixels bytes, so they fit size_t
  memcpy(g, code, static_cast<size_t>(codeBytes < packedBytes ? codeBytes : packedBytes));
  if (packedBytes <= pixels) MDBG_IMG(0, g, w, h, static_cast<int>((w + 7) / 8), 1, xRes, yRes, "BP_pBWG4.tif");
}

}  // namespace

// Codes the rows in order, each against the one before, and ends with EOFB. A width below 1 makes
// Init fail and comes back as ERR_LOWMEMORY too. The three results are set only on success, and
// *code is then the caller's to release with FreeMemory.
long bpG4EncodePage(const uint8_t *page, int32_t width, int32_t height, uint64_t bytesPerLine, uint8_t **code,
                    uint64_t *bytes, uint64_t *bits) {
  bp::G4RowCoder coder;
  if (!coder.Init(width)) return ERR_LOWMEMORY;
  // Most pages code to a fraction of their packed size; the buffer grows when
  // a row could pass its end.
  uint64_t capacity = static_cast<uint64_t>(height) * ((static_cast<uint64_t>(width) + 7) / 8) / 4 + 256;
  // Limits only the first allocation to 64 MiB; the growth in the loop may go past it. A 2480 x
  // 3508 page starts with 310 * 3508 / 4 + 256 = 272126 bytes.
  if (capacity > (64u << 20)) capacity = 64u << 20;
  Block out;
  out.p = AllocateMemory64(nullptr, capacity, 0);
  if (!out.p) return ERR_LOWMEMORY;
  bp::G4BitWriter writer;
  writer.out = out.bytes();
  for (int32_t y = 0; y < height; ++y) {
    coder.LoadPackedRow(page + static_cast<uint64_t>(y) * bytesPerLine);
    // RowBitBound depends on the changes of the loaded row, so this comes after LoadPackedRow and
    // before CodeRow, whose writer does no bounds check. The 16 extra bytes cover the division
    // rounding down, up to 7 pending bits and the 3 bytes of EOFB after the last row.
    const uint64_t need = writer.bytes + coder.RowBitBound() / 8 + 16;
    if (need > capacity) {
      // At least doubling keeps the number of reallocations small on pages that code badly.
      const uint64_t grown = need > capacity * 2 ? need : capacity * 2;
      // The old block is passed in, and writer.bytes is kept, so the code written so far must
      // carry over. The result goes to p first: on failure out still owns the old block and its
      // destructor frees it.
      void *p = AllocateMemory64(out.p, grown, 0);
      if (!p) return ERR_LOWMEMORY;
      out.p = p;
      capacity = grown;
      // The block may have moved, so the writer needs the new address before the next Put.
      writer.out = out.bytes();
    }
    coder.CodeRow(writer);
  }
  bp::G4RowCoder::PutEofb(writer);
  *bits = writer.Bits();
  // The bit count is taken before this call, because Flush completes the last byte and clears
  // pending. A 26-bit code would otherwise count as 32.
  writer.Flush();
  *bytes = writer.bytes;
  *code = out.bytes();
  // Ownership has passed to the caller; without this the destructor of out would free the code
  // being returned.
  out.p = nullptr;
  return 0;
}

// Splits the size into three bytes, which hold values up to 16777215; higher bits are dropped.
// 70000 is stored as 1, 17 and 112.
void bpSetG4Size(NIDATA *pNi, uint64_t size) {
  pNi->OutImage.BW.G4SizeHighByte = static_cast<uint8_t>(size >> 16);
  pNi->OutImage.BW.G4SizeMedianByte = static_cast<uint8_t>(size >> 8);
  pNi->OutImage.BW.G4SizeLowByte = static_cast<uint8_t>(size);
}

// Builds a one-strip TIFF in out, which must have room for PM_TIFF_HEAD_SIZE + length bytes.
// image.data is the finished code, while the other fields describe the page it was made from. With
// a path the result is also written to disk, and a failure there is only logged and still returns
// 0.
int SaveG4TiffFile(const BPTiffImage &image, const char *path, uint8_t *out, uint32_t length) {
  if (image.widthPx < 1 || image.heightPx < 1 || image.bytesPerLine < 1 || !image.data || !out) return ERR_BADVALUE;
  if ((image.samplesPerPixel != 1 && image.samplesPerPixel != 3) ||
      (image.bitsPerPixel != 1 && image.bitsPerPixel != 8 && image.bitsPerPixel != 24))
    return ERR_NOTSUPPORT;
  const uint64_t storedWidth = PMTiffStoredWidth(image.widthPx, image.bytesPerLine, image.bitsPerPixel);
  PMTiffBuildHead(out, static_cast<uint32_t>(storedWidth), static_cast<uint32_t>(image.heightPx),
                  static_cast<int16_t>(image.bitsPerPixel), static_cast<int16_t>(image.samplesPerPixel), 4,
                  image.bitsPerPixel == 24 ? 2 : 0, length, image.xDpi, image.yDpi);
  memcpy(out + PM_TIFF_HEAD_SIZE, image.data, length);
  if (path && !writeFile(path, out, static_cast<uint64_t>(length) + PM_TIFF_HEAD_SIZE))
    MDBG(1, "", "", "[%s:%d] Save tiff file \"%s\" failed.\n", PM_SOURCE_FILE, __LINE__, path);
  return 0;
}

// Codes the page at image and replaces *pDes with a new block holding a TIFF (Compression 1) or
// the raw code (2), whose size goes into pNi. Every error return comes before *pDes and the size
// bytes change. An installed double takes over ahead of all argument checks.
extern "C" long SaveBWToG4Tiff(const uint8_t *image, uint32_t *pWidth, uint32_t *pHeight, long bytesPerLine,
                               long xRes, long yRes, NIDATA *pNi, uint8_t **pDes) {
  if (const auto d = SaveBWToG4TiffDouble().get())
    return d(image, pWidth, pHeight, bytesPerLine, xRes, yRes, pNi, pDes);
  MDBG(3, "", kBPLogIndentStep, "->[%s:%d] %s in\n", PM_SOURCE_FILE, __LINE__, "SaveBWToG4Tiff");
  if (!pWidth || !pHeight || !pNi || !pDes) return ERR_BADVALUE;
  const uint32_t w = *pWidth, h = *pHeight;
  const uint64_t rowBytes = (static_cast<uint64_t>(w) + 7) / 8;
  const uint64_t pageBytes = static_cast<uint64_t>(h) * static_cast<uint64_t>(bytesPerLine > 0 ? bytesPerLine : 0);
  // Read for the log before the arguments are checked, so it must itself cope with a null image
  // and a negative bytesPerLine, which counts as a page of 0 bytes.
  const int byte128 = image && pageBytes > 128 ? image[128] : 0;
  MDBG(6, "", kBPLogIndentStep, "[%s:%d] SrcBWRawData[128]=%d\n%26sw=%ld\n%26sh=%ld\n%22s    Xresolution=%d\n%26smode=%d\n",
       PM_SOURCE_FILE, __LINE__, byte128, kBPLogIndentStep, static_cast<long>(w), kBPLogIndentStep, static_cast<long>(h), kBPLogIndentStep,
       static_cast<int>(xRes), kBPLogIndentStep, 1);
  // A page the coder cannot read whole is refused before anything changes.
  if (!image || w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX || bytesPerLine < 0 ||
      static_cast<uint64_t>(bytesPerLine) < rowBytes)
    return ERR_BADVALUE;
  MDBG(6, "", kBPLogIndentStep,
       "[%s:%d] SrcBWRawData[128]=%d\n%26sw=%ld\n%26sh=%ld\n%22s    Xresolution=%d\n%26smode=%d,BytesPerLine=%d\n",
       PM_SOURCE_FILE, __LINE__, byte128, kBPLogIndentStep, static_cast<long>(w), kBPLogIndentStep, static_cast<long>(h), kBPLogIndentStep,
       static_cast<int>(xRes), kBPLogIndentStep, 1, static_cast<int>(bytesPerLine));
  const uint8_t compression = pNi->OutImage.BW.Compression;
  if (compression != 1 && compression != 2) return ERR_NOTSUPPORT;
  MDBG(6, "", kBPLogIndentStep, "[%s:%d] SrcBWRawData[128]=%d\n%26sw=%ld\n%26sh=%ld\n%22s    Xresolution=%d\n%26smode=%d\n",
       PM_SOURCE_FILE, __LINE__, byte128, kBPLogIndentStep, static_cast<long>(w), kBPLogIndentStep, static_cast<long>(h), kBPLogIndentStep,
       static_cast<int>(xRes), kBPLogIndentStep, 1);

  Block code;
  uint64_t codeBytes = 0, codeBits = 0;
  uint8_t *codePtr = nullptr;
  if (bpG4EncodePage(image, static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<uint64_t>(bytesPerLine),
                     &codePtr, &codeBytes, &codeBits) != 0)
    return ERR_LOWMEMORY;
  // Owned from here on, so each later return frees the code without a call of its own.
  code.p = codePtr;
  dumpEncoderImages(image, static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<uint64_t>(bytesPerLine),
                    codePtr, codeBytes, static_cast<int>(xRes), static_cast<int>(yRes));

  const uint64_t reported = compression == 1 ? codeBytes + PM_TIFF_HEAD_SIZE : codeBytes;
  // The TIFF length and the dump size are passed as 32-bit values below, so a larger result is
  // refused here.
  if (reported > UINT32_MAX) return ERR_LOWMEMORY;
  // The output exists before the caller's page is let go, so a failure loses nothing.
  auto *out = static_cast<uint8_t *>(AllocateMemory64(nullptr, reported, PM_ALLOC_ZERO));
  if (!out) return ERR_LOWMEMORY;
  if (compression == 2) {
    memcpy(out, codePtr, static_cast<size_t>(codeBytes));
  } else {
    const BPTiffImage tiff{
        .data = codePtr,
        .widthPx = static_cast<int32_t>(w),
        .heightPx = static_cast<int32_t>(h),
        .bytesPerLine = bytesPerLine > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytesPerLine),
        .bitsPerPixel = 1,
        .samplesPerPixel = 1,
        .xDpi = static_cast<int32_t>(xRes),
        .yDpi = static_cast<int32_t>(yRes),
    };
    // Cannot fail with these values: the page has at least one pixel and one byte a row, both
    // pointers are set, and 1 bit with 1 sample is supported. The null path means that no file is
    // written.
    SaveG4TiffFile(tiff, nullptr, out, static_cast<uint32_t>(codeBytes));
    MDBG_RAWLv(0, out, static_cast<uint32_t>(reported), kDebugTiffName);
  }
  bpSetG4Size(pNi, reported);
  // The callers pass their page as *pDes too; it is released only when the
  // allocator knows it as its own, and not read from here on.
  if (*pDes && PMIsLibraryBlock(*pDes)) FreeMemory(*pDes);
  *pDes = out;

  MDBG(6, "", kBPLogIndentStep,
       "[%s:%d] G4Size=%d\n\tpNi->OutImage.BW.G4SizeHighByte=%d\n\tpNi->OutImage.BW.G4SizeMedianByte=%d\n"
       "\tpNi->OutImage.BW.G4SizeLowByte=%d\n\tG4SizeWitheHeader=%d\n",
       PM_SOURCE_FILE, __LINE__, static_cast<int>(reported), pNi->OutImage.BW.G4SizeHighByte,
       pNi->OutImage.BW.G4SizeMedianByte, pNi->OutImage.BW.G4SizeLowByte,
       static_cast<int>(codeBytes + PM_TIFF_HEAD_SIZE));
  // The four positions are logged as a constant -1. g4Code is the exact number of code bits, with
  // EOFB but without the fill of the last byte.
  MDBG(9, "", kBPLogIndentStep, "[%s:%d] a1=%d,a2=%d,b1=%d,b2=%d,g4Code=%d\n", PM_SOURCE_FILE, __LINE__, -1, -1, -1, -1,
       static_cast<int>(codeBits));
  return 0;
}
