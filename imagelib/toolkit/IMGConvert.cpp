// Range masks, bilevel packing and the nine layout conversions. The
// expanding conversions walk backwards so that they can run in place.
#include "toolkit/IMGConvert.h"

#include "core/Pixmend.h"
#include "toolkit/IMGAlloc.h"

namespace {

// Must run before the casts to uint64_t, which would turn a negative size into a huge count.
bool badSize(int width, int height) { return width <= 0 || height <= 0; }

// Mask of pixels that pass: allocated zero-filled, ORed into an existing
// buffer, or written over the start of the source when out is NULL.
template <int Bpp, class Pass>
long buildMask(uint8_t *src, int width, int height, uint8_t bit, uint8_t **out, Pass pass) {
  if (badSize(width, height)) return ERR_BADVALUE;
  const uint64_t n = uint64_t(width) * uint64_t(height);
  if (!out) {
    // Walking forwards works in place because the target index i is at or before the source index
    // i * Bpp: with 3 bytes per pixel, pixel 2 is read from bytes 6 to 8 and written to byte 2.
    // Failing pixels are set to 0 here, since the old bytes are pixel data.
    for (uint64_t i = 0; i < n; ++i) src[i] = pass(src + i * Bpp) ? bit : 0;
    return ERR_SUCCESS;
  }
  if (!*out) {
    *out = static_cast<uint8_t *>(toolkit::allocBytes(n, PM_ALLOC_ZERO));
    if (!*out) return ERR_LOWMEMORY;
  }
  uint8_t *dst = *out;
  // Failing pixels are left alone, so calls with different bits can build up several masks in one
  // buffer. This is also why a new buffer must start zeroed.
  for (uint64_t i = 0; i < n; ++i)
    if (pass(src + i * Bpp)) dst[i] |= bit;
  return ERR_SUCCESS;
}

}  // namespace

// A pixel passes when its three channels all lie within their ranges, both ends included. A
// channel whose low exceeds its high lets nothing pass.
long imgMaskRGBRange(uint8_t *rgb, int width, int height, const imgRGBRange &range, uint8_t bit, uint8_t **out) {
  return buildMask<3>(rgb, width, height, bit, out, [&range](const uint8_t *p) {
    return p[0] >= range.rLow && p[0] <= range.rHigh && p[1] >= range.gLow && p[1] <= range.gHigh &&
           p[2] >= range.bLow && p[2] <= range.bHigh;
  });
}

long imgMaskRGBGrayRange(uint8_t *rgb, int width, int height, uint8_t low, uint8_t high, uint8_t bit,
                         uint8_t **out) {
  return buildMask<3>(rgb, width, height, bit, out, [=](const uint8_t *p) {
    // The range applies to the weighted gray level, not to the separate channels.
    uint8_t g = imgGrayOf(p[0], p[1], p[2]);
    return g >= low && g <= high;
  });
}

long imgMaskGrayRange(uint8_t *gray, int width, int height, uint8_t low, uint8_t high, uint8_t bit,
                      uint8_t **out) {
  return buildMask<1>(gray, width, height, bit, out, [=](const uint8_t *p) { return *p >= low && *p <= high; });
}

long imgBilevelToMask(uint8_t *bits, int width, int height, int bytesPerRow, int polarity, uint8_t **out) {
  // Rows may carry padding but must hold the width: 9 pixels need at least 2 bytes.
  if (badSize(width, height) || bytesPerRow < (width + 7) / 8) return ERR_BADVALUE;
  // With nonzero polarity a set bit becomes 0xFF; with zero polarity it becomes 0x00.
  const uint8_t on = polarity ? 0xFF : 0x00, off = polarity ? 0x00 : 0xFF;
  const uint64_t stride = uint64_t(bytesPerRow), w = uint64_t(width);
  if (!out || *out == bits) {
    // Expand from the last pixel backwards: a pixel is written at or after its
    // own source byte, so nothing unread is overwritten while rows are no
    // wider in bytes than in pixels.
    if (stride > w) return ERR_BADVALUE;
    // For width 10, stride 2 and height 2, the first step reads byte 3 and writes byte 19; the
    // last reads and writes byte 0. The decrement inside the test lets the unsigned counters stop
    // at zero.
    for (uint64_t y = uint64_t(height); y-- > 0;) {
      const uint8_t *row = bits + y * stride;
      for (uint64_t x = w; x-- > 0;) {
        // Bit 7 is the leftmost pixel: x = 2 shifts by 5, so 0xA0 gives 1. The bit is taken before
        // the write because source and target byte can coincide.
        const bool set = (row[x >> 3] >> (7 - (x & 7))) & 1;
        bits[y * w + x] = set ? on : off;
      }
    }
    return ERR_SUCCESS;
  }
  // No zero fill is needed, as the loop below assigns each of the w * height bytes.
  if (!*out) {
    *out = static_cast<uint8_t *>(toolkit::allocBytes(w * uint64_t(height), 0));
    if (!*out) return ERR_LOWMEMORY;
  }
  uint8_t *dst = *out;
  for (uint64_t y = 0; y < uint64_t(height); ++y) {
    const uint8_t *row = bits + y * stride;
    uint8_t *o = dst + y * w;
    for (uint64_t x = 0; x < w; ++x) o[x] = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? on : off;
  }
  return ERR_SUCCESS;
}

long imgMaskToBilevel(uint8_t *pixels, int width, int height, int polarity, uint8_t **out) {
  if (badSize(width, height)) return ERR_BADVALUE;
  const uint64_t w = uint64_t(width), outRow = (w + 7) / 8;
  uint8_t *dst = pixels;  // packing forwards never overtakes the pixels still to be read
  if (out) {
    if (!*out) {
      *out = static_cast<uint8_t *>(toolkit::allocBytes(outRow * uint64_t(height), 0));
      if (!*out) return ERR_LOWMEMORY;
    }
    dst = *out;
  }
  // Bits are gathered as set for 0xFF pixels, then the whole byte is flipped when polarity is
  // zero.
  const uint8_t invert = polarity ? 0x00 : 0xFF;
  for (uint64_t y = 0; y < uint64_t(height); ++y) {
    const uint8_t *row = pixels + y * w;
    uint8_t *o = dst + y * outRow;
    for (uint64_t g = 0; g < outRow; ++g) {
      uint8_t byte = 0;
      // The last group may be short: width 10 gives groups of 8 and 2. Its unused low bits stay 0
      // before the flip, so they end up as 1 when polarity is zero.
      const uint64_t n = (w - g * 8 < 8) ? w - g * 8 : 8;
      // Pixel k supplies its own bit 7 - k, so the input should be 0x00 or 0xFF; a value of 0x01
      // would count just at k = 7.
      for (uint64_t k = 0; k < n; ++k) byte |= row[g * 8 + k] & (0x80u >> k);
      o[g] = byte ^ invert;
    }
  }
  return ERR_SUCCESS;
}

namespace {

// Tells whether *out equal to the source also counts as in place. Expanding conversions depend on
// it, because it decides the direction of the walk.
enum class InPlace { WhenNull, WhenNullOrSource };

// One conversion from SrcBpp to DstBpp bytes per pixel. When writing in place
// with an expanding conversion, pixels are walked from the last to the first.
template <int SrcBpp, int DstBpp, class Fn>
long convert(uint8_t *src, int width, int height, uint8_t **out, InPlace rule, bool zeroAlloc, Fn fn) {
  if (badSize(width, height)) return ERR_BADVALUE;
  const uint64_t n = uint64_t(width) * uint64_t(height);
  // out is tested first so that a null pointer is not dereferenced.
  bool inPlace = !out || (rule == InPlace::WhenNullOrSource && *out == src);
  uint8_t *dst = src;
  if (!inPlace) {
    if (!*out) {
      *out = static_cast<uint8_t *>(toolkit::allocBytes(toolkit::byteSize(n, DstBpp), zeroAlloc ? PM_ALLOC_ZERO : 0));
      if (!*out) return ERR_LOWMEMORY;
    }
    dst = *out;
  }
  auto one = [&](uint64_t i) {
    uint8_t px[4] = {0, 0, 0, 0};  // the pixel is read whole before its target is written
    for (int c = 0; c < SrcBpp; ++c) px[c] = src[i * SrcBpp + c];
    fn(px, dst + i * DstBpp, inPlace);
  };
  // Two RGB pixels growing to four bytes show why: pixel 1 moves from bytes 3-5 to 4-7, then pixel
  // 0 from 0-2 to 0-3. Forwards, pixel 0 would overwrite byte 3 before pixel 1 was read. The
  // buffer must have room for n * DstBpp bytes.
  if (DstBpp > SrcBpp && inPlace) {
    for (uint64_t i = n; i-- > 0;) one(i);
  } else {
    for (uint64_t i = 0; i < n; ++i) one(i);
  }
  return ERR_SUCCESS;
}

}  // namespace

long imgRGBToGray(uint8_t *p, int w, int h, uint8_t **out) {
  return convert<3, 1>(p, w, h, out, InPlace::WhenNull, false,
                       [](const uint8_t *s, uint8_t *d, bool) { d[0] = imgGrayOf(s[0], s[1], s[2]); });
}

long imgRGBToXRGB(uint8_t *p, int w, int h, uint8_t **out) {
  return convert<3, 4>(p, w, h, out, InPlace::WhenNullOrSource, true, [](const uint8_t *s, uint8_t *d, bool inPlace) {
    if (inPlace) d[0] = 0;  // a separate target keeps its own x byte
    d[1] = s[0];
    d[2] = s[1];
    d[3] = s[2];
  });
}

long imgRGBToRGBX(uint8_t *p, int w, int h, uint8_t **out) {
  return convert<3, 4>(p, w, h, out, InPlace::WhenNullOrSource, true, [](const uint8_t *s, uint8_t *d, bool inPlace) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    // In place this byte still holds old colour data, such as the red of pixel 1 for pixel 0. A
    // separate target is left as it was, and an allocated one is already zero.
    if (inPlace) d[3] = 0;
  });
}

long imgXRGBToGray(uint8_t *p, int w, int h, uint8_t **out) {
  return convert<4, 1>(p, w, h, out, InPlace::WhenNull, false,
                       [](const uint8_t *s, uint8_t *d, bool) { d[0] = imgGrayOf(s[1], s[2], s[3]); });
}

long imgXRGBToRGB(uint8_t *p, int w, int h, uint8_t **out) {
  return convert<4, 3>(p, w, h, out, InPlace::WhenNull, false, [](const uint8_t *s, uint8_t *d, bool) {
    d[0] = s[1];
    d[1] = s[2];
    d[2] = s[3];
  });
}

long imgXRGBToRGBX(uint8_t *p, int w, int h, uint8_t **out) {
  return convert<4, 4>(p, w, h, out, InPlace::WhenNullOrSource, false, [](const uint8_t *s, uint8_t *d, bool) {
    d[0] = s[1];
    d[1] = s[2];
    d[2] = s[3];
    // The x byte moves to the end. In place d[0] has already replaced it, so this relies on s
    // being the copy made in convert.
    d[3] = s[0];
  });
}

long imgRGBXToGray(uint8_t *p, int w, int h, uint8_t **out) {
  return convert<4, 1>(p, w, h, out, InPlace::WhenNull, false,
                       [](const uint8_t *s, uint8_t *d, bool) { d[0] = imgGrayOf(s[0], s[1], s[2]); });
}

long imgRGBXToRGB(uint8_t *p, int w, int h, uint8_t **out) {
  return convert<4, 3>(p, w, h, out, InPlace::WhenNull, false, [](const uint8_t *s, uint8_t *d, bool) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  });
}

long imgRGBXToXRGB(uint8_t *p, int w, int h, uint8_t **out) {
  return convert<4, 4>(p, w, h, out, InPlace::WhenNullOrSource, false, [](const uint8_t *s, uint8_t *d, bool) {
    // The reverse byte rotation of imgXRGBToRGBX, so applying both restores the pixel, x byte
    // included.
    d[0] = s[3];
    d[1] = s[0];
    d[2] = s[1];
    d[3] = s[2];
  });
}
