/*
 * Converts, turns, mirrors and frames whole pages in memory. Operations that change the layout
 * write the new sizes into the Image_Info, so the buffer and its record must travel together from
 * one call to the next. Depth reductions work in place from top to bottom, relying on output that
 * never gets ahead of the input still to be read. Turns use a scratch page or row, allocated
 * before the page is touched, so a failed allocation leaves page and record as they were.
 * EdgeExtend instead hands the caller a new page.
 */
#include "NorvexImageOps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Pixel 10 lands in byte 1 with mask 0x80 >> 2 = 0x20; the other seven bits keep their values.
inline void setBit(unsigned char *row, uint64_t x, bool on) {
  const unsigned char mask = static_cast<unsigned char>(0x80u >> (x & 7));
  if (on)
    row[x >> 3] |= mask;
  else
    row[x >> 3] &= static_cast<unsigned char>(~mask);
}

// Pads a bilevel row's bits past `width` with white.
void whitenTail(unsigned char *row, uint64_t width) {
  // A width of 12 sets the low four bits of byte 1 (0x0F). A multiple of 8 has no padding, and the
  // index would then point past the row.
  if (width & 7) row[width >> 3] |= static_cast<unsigned char>(0xFFu >> (width & 7));
}

// Returns null instead of throwing, so callers can answer with an error code. A request for 0
// bytes still gets one byte, which keeps null as the sign of failure.
std::unique_ptr<unsigned char[]> tryAlloc(uint64_t bytes) {
  // Where size_t has 32 bits, narrowing a larger size would allocate too little.
  if (bytes > SIZE_MAX) return nullptr;
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[bytes ? size_t(bytes) : 1]);
}

}  // namespace

// Subtracting from 255 flips all eight bits, so the same loop serves packed, gray and colour
// bytes. The size counts bytes, and row padding inside it is inverted too.
void InvertImage(unsigned char *pImage, uint64_t dwImageSize) {
  for (uint64_t i = 0; i < dwImageSize; ++i) pImage[i] = static_cast<unsigned char>(255 - pImage[i]);
}

long GrayToBW(unsigned char *pData, Image_Info *pInfo, int nThreshold) {
  const uint64_t w = pInfo->Width, h = pInfo->Height, in = pInfo->BytesPerLine;
  const uint64_t out = PackedRowBytes(w, 1);
  // The packed row never outruns the gray row it is read from, so in place is safe.
  for (uint64_t y = 0; y < h; ++y) {
    const unsigned char *src = pData + y * in;
    unsigned char *dst = pData + y * out;
    for (uint64_t bx = 0; bx < out; ++bx) {
      // The byte is gathered locally because in the first row dst[0] is also src[0]: a store
      // before all eight pixels are read would destroy input.
      unsigned char byte = 0;
      for (unsigned k = 0; k < 8; ++k) {
        const uint64_t x = bx * 8 + k;
        // The width test comes first, so no pixel past the row is read. A threshold of 0 makes
        // every pixel white, one of 256 every pixel black.
        const bool on = x >= w || src[x] >= nThreshold;  // past the width: white
        byte = static_cast<unsigned char>(byte | (on ? 0x80u >> k : 0));
      }
      dst[bx] = byte;
    }
  }
  pInfo->BitsPerPixel = 1;
  pInfo->BytesPerLine = static_cast<DWORD>(out);
  return 0;
}

// The caller must pass a 24-bit page, as the depth is not checked. Rows come out w bytes long
// without padding, and the weights add up to 10, so 255, 255, 255 stays 255.
long ColorToGray(unsigned char *pData, Image_Info *pInfo) {
  const uint64_t w = pInfo->Width, h = pInfo->Height, in = pInfo->BytesPerLine;
  for (uint64_t y = 0; y < h; ++y) {
    const unsigned char *src = pData + y * in;
    unsigned char *dst = pData + y * w;
    for (uint64_t x = 0; x < w; ++x)
      dst[x] = static_cast<unsigned char>((3u * src[3 * x] + 6u * src[3 * x + 1] + src[3 * x + 2]) / 10u);
  }
  pInfo->BitsPerPixel = 8;
  pInfo->BytesPerLine = static_cast<DWORD>(w);
  return 0;
}

long DropColorToGray(unsigned char *pData, Image_Info *pInfo, int mode) {
  // The page and record stay as they are here, yet the result is also 0; a caller learns from
  // BitsPerPixel whether a conversion took place.
  if (pInfo->BitsPerPixel != 24 || mode < QV_DROPOUT_RED || mode > QV_DROPOUT_BLUE) return 0;
  const uint64_t w = pInfo->Width, h = pInfo->Height, in = pInfo->BytesPerLine;
  // Mode 1, 2 or 3 becomes byte offset 0, 1 or 2 within the pixel.
  const unsigned keep = unsigned(mode - 1);
  for (uint64_t y = 0; y < h; ++y) {
    const unsigned char *src = pData + y * in;
    unsigned char *dst = pData + y * w;
    for (uint64_t x = 0; x < w; ++x) dst[x] = src[3 * x + keep];
  }
  pInfo->BitsPerPixel = 8;
  pInfo->BytesPerLine = static_cast<DWORD>(w);
  return 0;
}

// Needs a separate destination of width * height bytes, since each packed byte grows to as many as
// eight gray ones.
long BWToGray(unsigned char *pDest, const unsigned char *pSrc, uint16_t width, uint16_t height) {
  const uint64_t in = PackedRowBytes(width, 1);
  for (uint64_t y = 0; y < height; ++y)
    for (uint64_t x = 0; x < width; ++x) pDest[y * width + x] = PackedBitAt(pSrc + y * in, x) ? 255 : 0;
  return 0;
}

namespace {

// Gray or colour quarter turn into dst, tile by tile, so that both the rows read and
// the rows written stay in the cache.
template <unsigned Bpp>
void turnTiles(const unsigned char *src, uint64_t in, uint64_t w, uint64_t h, unsigned char *dst, uint64_t outStride,
               bool cw) {
  constexpr uint64_t kTile = 64;
  for (uint64_t y0 = 0; y0 < h; y0 += kTile) {
    const uint64_t y1 = std::min(h, y0 + kTile);
    for (uint64_t x0 = 0; x0 < w; x0 += kTile) {
      const uint64_t x1 = std::min(w, x0 + kTile);
      for (uint64_t x = x0; x < x1; ++x) {
        // Clockwise, source column x becomes row x and source line y becomes column h - 1 - y. On
        // a page 2 wide and 3 high, pixel (0, 0) goes to row 0, column 2; counter-clockwise it
        // goes to row 1, column 0.
        unsigned char *row = dst + (cw ? x : w - 1 - x) * outStride;
        for (uint64_t y = y0; y < y1; ++y) {
          const unsigned char *p = src + y * in + x * Bpp;
          unsigned char *q = row + (cw ? h - 1 - y : y) * Bpp;
          for (unsigned c = 0; c < Bpp; ++c) q[c] = p[c];
        }
      }
    }
  }
}

// Moves every pixel of the page to its place after a quarter turn; clockwise when cw.
long rotate90(unsigned char *pData, Image_Info *pInfo, bool cw) {
  const uint64_t w = pInfo->Width, in = pInfo->BytesPerLine;
  const unsigned bits = pInfo->BitsPerPixel;
  // Other depths also return 0, with nothing turned.
  if (bits != 1 && bits != 8 && bits != 24) return 0;
  // Bilevel: whole bytes of the new rows, so the turned page fits in the old one.
  const uint64_t h = bits == 1 ? pInfo->Height / 8 * 8 : pInfo->Height;
  // A bilevel page of 20 lines turns 16 of them into 2-byte rows; the remaining 4 lines are left
  // out.
  const uint64_t outStride = PackedRowBytes(h, bits);
  auto work = tryAlloc(w * outStride);
  if (!work) return IMAGEOP_NO_BUFFER;
  unsigned char *dst = work.get();
  if (bits == 1) {
    // The loop below sets white pixels and skips black ones, so the black must already be there.
    std::memset(dst, 0, size_t(w * outStride));
    for (uint64_t y = 0; y < h; ++y) {
      const unsigned char *src = pData + y * in;
      for (uint64_t x = 0; x < w; ++x) {
        if (!PackedBitAt(src, x)) continue;
        const uint64_t nx = cw ? h - 1 - y : y, ny = cw ? x : w - 1 - x;
        setBit(dst + ny * outStride, nx, true);
      }
    }
  } else if (bits == 8) {
    turnTiles<1>(pData, in, w, h, dst, outStride, cw);
  } else {
    turnTiles<3>(pData, in, w, h, dst, outStride, cw);
  }
  std::memcpy(pData, dst, size_t(w * outStride));
  // The sides change places, with Width taking the line count actually turned, which for a bilevel
  // page is the rounded one.
  pInfo->Width = static_cast<DWORD>(h);
  pInfo->Height = static_cast<DWORD>(w);
  pInfo->BytesPerLine = static_cast<DWORD>(outStride);
  return 0;
}

}  // namespace

long RotateCW90Image(unsigned char *pData, Image_Info *pInfo) { return rotate90(pData, pInfo, true); }
long RotateCCW90Image(unsigned char *pData, Image_Info *pInfo) { return rotate90(pData, pInfo, false); }

long MirrorImage(unsigned char *pData, Image_Info *pInfo) {
  const uint64_t w = pInfo->Width, h = pInfo->Height, stride = pInfo->BytesPerLine;
  switch (pInfo->BitsPerPixel) {
    case 8:
      for (uint64_t y = 0; y < h; ++y) std::reverse(pData + y * stride, pData + y * stride + w);
      break;
    case 24:
      for (uint64_t y = 0; y < h; ++y) {
        unsigned char *row = pData + y * stride;
        // Whole pixels change places channel by channel, so each keeps its byte order; reversing
        // the row's bytes would swap red and blue. An empty row starts with b at 0 because w - 1
        // would wrap.
        for (uint64_t a = 0, b = w ? w - 1 : 0; a < b; ++a, --b)
          for (unsigned c = 0; c < 3; ++c) std::swap(row[3 * a + c], row[3 * b + c]);
      }
      break;
    case 1: {
      // Only the row's Width pixels turn round; the padding stays behind them.
      std::vector<unsigned char> tmp(size_t(PackedRowBytes(w, 1)));
      for (uint64_t y = 0; y < h; ++y) {
        unsigned char *row = pData + y * stride;
        // Bits are only ever set below, so what the row before left must go first.
        std::fill(tmp.begin(), tmp.end(), 0);
        for (uint64_t x = 0; x < w; ++x)
          if (PackedBitAt(row, x)) setBit(tmp.data(), w - 1 - x, true);
        whitenTail(tmp.data(), w);
        std::memcpy(row, tmp.data(), tmp.size());
      }
      break;
    }
    default: break;
  }
  return 0;
}

// Swapping rows top to bottom and then mirroring each one takes pixel (x, y) to (w - 1 - x, h - 1
// - y). The sizes stay the same.
long Rotate180Image(unsigned char *pData, Image_Info *pInfo) {
  const uint64_t h = pInfo->Height, stride = pInfo->BytesPerLine;
  auto row = tryAlloc(stride);
  if (!row) return IMAGEOP_NO_BUFFER;
  // With an odd height the middle row has no partner and stays put; the mirroring still turns it
  // round.
  for (uint64_t i = 0; i < h / 2; ++i) {
    unsigned char *a = pData + i * stride, *b = pData + (h - 1 - i) * stride;
    std::memcpy(row.get(), a, size_t(stride));
    std::memcpy(a, b, size_t(stride));
    std::memcpy(b, row.get(), size_t(stride));
  }
  return MirrorImage(pData, pInfo);
}

// On success the caller owns *pOutData and releases it with free. On ERR_LOWMEMORY neither
// *pOutData nor the record has been changed.
long EdgeExtend(const unsigned char *pInData, unsigned char **pOutData, Image_Info *pInfo, unsigned char bFillColor_R,
                unsigned char bFillColor_G, unsigned char bFillColor_B, uint16_t wAddPixel) {
  // A bilevel band of 10 becomes 16, so rows can be copied by whole bytes without shifting bits.
  const uint64_t band = pInfo->BitsPerPixel == 1 ? (uint64_t(wAddPixel) + 7) / 8 * 8 : wAddPixel;
  const uint64_t nw = pInfo->Width + 2 * band, nh = pInfo->Height + 2 * band;
  const uint64_t rowBytes = PackedRowBytes(pInfo->Width, pInfo->BitsPerPixel);
  const uint64_t out = pInfo->BitsPerPixel == 1 ? std::max<uint64_t>(pInfo->BytesPerLine, rowBytes) + 2 * (band / 8) : PackedRowBytes(nw, pInfo->BitsPerPixel);
  // The order matters: once nh and out are known to fit in 32 bits, their product cannot overflow
  // 64.
  if (nw > 0xFFFFFFFFu || nh > 0xFFFFFFFFu || out > 0xFFFFFFFFu || nh * out > SIZE_MAX) return ERR_LOWMEMORY;
  const uint64_t bytes = nh * out;
  auto *page = static_cast<unsigned char *>(std::malloc(size_t(bytes ? bytes : 1)));
  if (!page) return ERR_LOWMEMORY;
  if (pInfo->BitsPerPixel == 24) {
    // A colour row is exactly 3 * nw bytes, so the triples stay aligned from row to row.
    for (uint64_t i = 0; i < bytes / 3; ++i) {
      page[3 * i] = bFillColor_R, page[3 * i + 1] = bFillColor_G, page[3 * i + 2] = bFillColor_B;
    }
  } else {
    std::memset(page, bFillColor_R, size_t(bytes));
  }
  const uint64_t offset = pInfo->BitsPerPixel == 1 ? band / 8 : band * (pInfo->BitsPerPixel / 8);
  // Copies rowBytes rather than the source stride, which keeps source padding out of the
  // right-hand band.
  for (uint64_t y = 0; y < pInfo->Height; ++y) std::memcpy(page + (y + band) * out + offset, pInData + y * pInfo->BytesPerLine, size_t(rowBytes));
  *pOutData = page;
  pInfo->Width = static_cast<DWORD>(nw);
  pInfo->Height = static_cast<DWORD>(nh);
  pInfo->BytesPerLine = static_cast<DWORD>(out);
  return 0;
}
