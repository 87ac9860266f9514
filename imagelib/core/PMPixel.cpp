// Frame pixel helpers. Sizes and offsets are computed in 64 bits; the
// converters never read past inBytes of a source row.
#include "core/PMPixel.h"

#include <cmath>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "core/PMLuma.h"

namespace {

// One row: whole groups of 8 pixels, then the rest of the row padded with the
// background's bit, then background bytes up to outBytes. step: bytes a pixel.
void rowToBits(uint8_t *out, const uint8_t *in, uint32_t pixels, int step, uint32_t outBytes, uint8_t threshold,
               uint8_t background) {
  // A row of 10 pixels has one whole group and a rest of 2. The loop also stops at outBytes, so a
  // source row wider than the output is cut there.
  const uint32_t groups = pixels / 8;
  uint32_t o = 0;
  const uint8_t *p = in;
  for (; o < groups && o < outBytes; ++o, p += 8 * step) {
    unsigned b = 0;
    for (int k = 0; k < 8; ++k) b = (b << 1) | (p[k * step] >= threshold ? 1u : 0u);
    out[o] = static_cast<uint8_t>(b);
  }
  // The output row is already full; going on would write the closing byte into the next row.
  if (o >= outBytes) return;
  // The closing byte holds background bits, not the background value. With threshold 128 and
  // background 200 its padding bits are 1, while the whole bytes after it are 200.
  const unsigned bgBit = background >= threshold ? 1u : 0u;
  const uint32_t rest = pixels - 8 * groups;
  unsigned b = 0;
  // The test k < rest comes first, so no pixel past the row is read. For a multiple of 8 pixels
  // rest is 0, and this byte consists of background bits alone.
  for (uint32_t k = 0; k < 8; ++k) b = (b << 1) | (k < rest ? (p[k * step] >= threshold ? 1u : 0u) : bgBit);
  out[o++] = static_cast<uint8_t>(b);
  if (o < outBytes) memset(out + o, background, outBytes - o);
}

// Swaps the two halves, then pairs of bits, then neighbouring bits: 0xC1 becomes 0x83. Turning a
// bilevel row around needs this as well as the reversed byte order.
uint8_t reverseBits(uint8_t v) {
  v = static_cast<uint8_t>((v & 0xF0) >> 4 | (v & 0x0F) << 4);
  v = static_cast<uint8_t>((v & 0xCC) >> 2 | (v & 0x33) << 2);
  return static_cast<uint8_t>((v & 0xAA) >> 1 | (v & 0x55) << 1);
}

// The first pixel sits in the top bit: column 10 is byte 1, shifted right by 5.
inline int bitAt(const uint8_t *row, uint64_t column) { return (row[column >> 3] >> (7 - (column & 7))) & 1; }

}  // namespace

long Color2BW(uint8_t *dst, const uint8_t *src, uint32_t lines, uint32_t inBytes, uint32_t outBytes,
              uint8_t threshold, uint8_t background, uint8_t filter) {
  PMLOG(1, "In: length=%d, inbytes=%d, outbytes=%d, threshold=%d, BackgroundColor=%d, filter=%d\n",
        static_cast<int>(lines), static_cast<int>(inBytes), static_cast<int>(outBytes), threshold, background,
        filter);
  // A missing buffer is not reported: the call returns 0 like a success and writes nothing.
  if (!dst || !src) return 0;
  const int channel = filter == 2 ? 1 : filter == 3 ? 2 : 0;
  // One or two bytes left over at the row's end are no pixel and are dropped. This also keeps src
  // + channel inside the row, since the last pixel is complete in all three channels.
  const uint32_t pixels = inBytes / 3;
  // y is 64 bits wide so that the row offsets do not wrap at 4 GB.
  for (uint64_t y = 0; y < lines; ++y)
    rowToBits(dst + y * outBytes, src + y * inBytes + channel, pixels, 3, outBytes, threshold, background);
  PMLOG(1, "Out: Success\n");
  return 0;
}

long Gray2BW(uint8_t *dst, const uint8_t *src, uint32_t lines, uint32_t inBytes, uint32_t outBytes,
             uint8_t threshold, uint8_t background) {
  PMLOG(1, "In: length=%d, inbytes=%d, outbytes=%d, threshold=%d, BackgroundColor=%d\n", static_cast<int>(lines),
        static_cast<int>(inBytes), static_cast<int>(outBytes), threshold, background);
  if (!dst || !src) return 0;
  for (uint64_t y = 0; y < lines; ++y)
    rowToBits(dst + y * outBytes, src + y * inBytes, inBytes, 1, outBytes, threshold, background);
  const uint64_t dumpWidth = static_cast<uint64_t>(outBytes) * 8;
  // The dump takes int sizes, and its width is the whole output row in bits, padding included.
  // Beyond INT32_MAX only the dump is left out; the conversion is already done.
  if (dumpWidth <= INT32_MAX && lines <= INT32_MAX)
    MDBG_IMG(0, dst, static_cast<int>(dumpWidth), static_cast<int>(lines), static_cast<int>(outBytes), 1, 200, 200,
             "dropbw_out.tif");
  PMLOG(1, "Out: Success\n");
  return 0;
}

long Color2Gray(uint8_t *dst, const uint8_t *src, NIDATA *ni) {
  if (!ni || !src) return ERR_BADVALUE;
  const uint8_t filter = ni->OutImage.Gray.ColorFilter;
  // Source and result are both walked as one run of Pixel x Line pixels; BytesPerLine is not
  // consulted, so the caller must pass rows without padding.
  const uint64_t count = uint64_t(ni->InImage.Pixel) * ni->InImage.Line;
  PMLOG(1, "In: filter=%d, lines=%d, pixels=%d\n", filter, static_cast<int>(ni->InImage.Line),
        static_cast<int>(ni->InImage.Pixel));
  // Without a dst this path still returns 0 but leaves the output size unset, unlike 24-bit input,
  // where a missing dst is an error.
  if (ni->InImage.BitsPerPixel == 8) {
    if (dst) {
      // dst may be the source itself; memcpy must not be given overlapping blocks.
      if (dst != src) memcpy(dst, src, count);
      ni->OutImage.ImageWidth = ni->InImage.Pixel;
      ni->OutImage.ImageHeight = ni->InImage.Line;
    }
    PMLOG(1, "Out: Success - 8 bit input so bypass\n");
    return 0;
  }
  // Three bytes a pixel are read; other depths would be read past their end.
  if (ni->InImage.BitsPerPixel != 24) return ERR_NOTSUPPORT;
  if (!dst) return ERR_ILLEGALINPUTBUFFER;
  if (filter == 0) {
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t *p = src + 3 * i;
      dst[i] = static_cast<uint8_t>(kLumaTenths.Trunc(p[0], p[1], p[2]));
    }
  } else {
    const int channel = filter == 2 ? 1 : filter == 3 ? 2 : 0;
    for (uint64_t i = 0; i < count; ++i) dst[i] = src[3 * i + channel];
  }
  ni->OutImage.ImageWidth = ni->InImage.Pixel;
  ni->OutImage.ImageHeight = ni->InImage.Line;
  PMLOG(1, "Out: Success\n");
  return 0;
}

void BuildToneTable(uint8_t table[256], int brightness, int contrast, uint8_t highlight, uint8_t shadow,
                    uint16_t gamma, int invert) {
  if (!table) return;
  // 64-bit steps: the same results as 32-bit ones on the 0..200 scale, no overflow beyond it.
  int64_t t[256];
  for (int i = 0; i < 256; ++i) t[i] = i;
  // Maps 0..200 to -127..127 with 100 as 0: a brightness of 150 gives (19050 - 12700) / 100 = 63.
  // Contrast is scaled the same way below.
  const int64_t bo = (static_cast<int64_t>(brightness) * 127 - 12700) / 100;
  const int64_t co = (static_cast<int64_t>(contrast) * 127 - 12700) / 100;
  uint8_t aux[256];
  int64_t lo, top;
  if (co < 0) {
    // Lowered contrast squeezes the scale towards the middle. At co = -127 the factor is 1, so 0
    // becomes 127 and 255 becomes 255 / 255 + 127 = 128. The table is applied after the highlight
    // and shadow ramp.
    for (int i = 0; i < 256; ++i) aux[i] = static_cast<uint8_t>((i * (2 * co + 255)) / 255 - co);
    lo = shadow;
    top = 255 - highlight;
  } else {
    // Raised contrast moves both ends of the ramp inwards. Contrast 150 with highlight 255 and
    // shadow 0 gives a shift of 63, so lo and top are both 63 and the ramp spans r = 129 entries
    // up to end = 192.
    const int64_t shift = ((static_cast<int64_t>(highlight) - shadow) * co) / 255;
    lo = shadow + shift;
    top = 255 - highlight + shift;
  }
  // r equals end - lo, the length of the ramp and the divisor of the loops below.
  const int64_t r = 255 - lo - top;
  const int64_t end = 255 - top;  // first index of the white run
  if (lo >= 0) {
    for (int64_t i = 0; i < 256 && i < lo; ++i) t[i] = 0;
    if (top >= 0) {
      // A highlight at or below the shadow leaves no ramp and r may be 0 or less. The division is
      // then skipped, and the table steps from black to white at lo.
      if (lo < end)
        for (int64_t k = 0; k < r; ++k) t[lo + k] = (255 * k) / r;
      for (int64_t i = lo < end ? end : lo; i < 256; ++i) t[i] = 255;
    } else {
      // With top below 0 the white end lies beyond the table, so the ramp is cut at entry 255. r
      // is positive here, because lo is at most 255 whenever the loop runs.
      for (int64_t k = 0; lo + k < 256; ++k) t[lo + k] = (255 * k) / r;
    }
  } else {
    const int64_t last = top >= 0 ? end : 256;
    for (int64_t i = 0; i < 256; ++i)
      t[i] = i < last ? static_cast<uint8_t>((255 * i) / r - lo) : 255;
  }
  // Must come before the brightness shift: aux is indexed by a byte, and the shift would otherwise
  // be squeezed along with the tones.
  if (co < 0)
    for (int i = 0; i < 256; ++i) t[i] = aux[static_cast<uint8_t>(t[i])];
  if (bo != 0)
    for (int i = 0; i < 256; ++i) {
      // Clamped before the gamma step, which narrows each entry to a byte; 300 would otherwise
      // come out as 44.
      const int64_t v = t[i] + bo;
      t[i] = v < 0 ? 0 : v > 255 ? 255 : v;
    }
  // Gamma 0 would divide by zero below. The table is all 0 instead, even when invert is set.
  if (gamma == 0) {
    memset(table, 0, 256);
    return;
  }
  // Gamma is in hundredths: 180 gives an exponent of about 0.56, which lifts the middle tones,
  // while 0 and 255 keep their values.
  const float p = 100.0f / static_cast<float>(gamma);
  for (int i = 0; i < 256; ++i) {
    const float v = static_cast<float>(static_cast<uint8_t>(t[i])) / 255.0f;
    // Adding 0.5 rounds to the nearest level. Inversion follows last, so it mirrors the finished
    // curve.
    const int out = static_cast<int>(std::pow(static_cast<double>(v), static_cast<double>(p)) * 255.0 + 0.5);
    table[i] = static_cast<uint8_t>(invert ? 255 - out : out);
  }
}

long RotateImageByAngle(const uint8_t *src, uint8_t **pDst, int bitsPerPixel, long width, long height,
                        long bytesPerLine, long *outBytesPerLine, long *outWidth, long *outHeight, int angle) {
  if (!src || !pDst || width <= 0 || height <= 0 || bytesPerLine <= 0) return ERR_BADVALUE;
  const bool quarter = angle == PM_ANGLE_90 || angle == PM_ANGLE_270;
  const bool served = (angle == 0 || angle == PM_ANGLE_180 || quarter) &&
                      (bitsPerPixel == 1 || bitsPerPixel == 8 || bitsPerPixel == 24);
  const bool inPlace = *pDst == src;
  // Unserved angles leave an in-place source as it is.
  if (!served && inPlace) return 0;
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  const uint64_t bpl = static_cast<uint64_t>(bytesPerLine);
  const uint64_t px = static_cast<uint64_t>(bitsPerPixel / 8);
  // Quarter turns of 8 and 24 bits read whole rows of width pixels.
  if (served && quarter && bitsPerPixel != 1 && bpl < w * px) return ERR_BADVALUE;
  // 1-bit quarter turns use whole groups of 8 rows; an image of fewer rows
  // is one group padded with 0 bits (else it would come out 0 pixels wide).
  const uint64_t groups1 = h < 8 ? 1 : h / 8;
  // Twenty 1-bit rows of 5 bytes make 2 groups, 2 x 5 x 8 = 80 bytes; a 90 turn leaves out the
  // last 4 source rows, a 270 turn the first 4. For the other quarter turns bpl * h is enough,
  // because bpl is at least w * px.
  const uint64_t workSize = (served && quarter && bitsPerPixel == 1) ? groups1 * bpl * 8 : bpl * h;
  // In place the result must fit the source: not so for a padded group.
  if (inPlace && workSize > bpl * h) return ERR_BADVALUE;
  const uint64_t allocSize = workSize ? workSize : 1;

  uint8_t *out;
  // An in-place turn needs a separate block, as source pixels would be overwritten before they are
  // read. Otherwise *pDst is replaced only when the allocation succeeds.
  if (inPlace) {
    out = static_cast<uint8_t *>(AllocateMemory64(nullptr, allocSize, PM_ALLOC_ZERO));
  } else {
    out = static_cast<uint8_t *>(AllocateMemory64(*pDst, allocSize, PM_ALLOC_ZERO));
    if (out) *pDst = out;
  }
  if (!out) {
    PMLOG(1, "Allocate %d bytes memory fail!\n", static_cast<int>(workSize));
    return SS_LOWMEMORY;
  }
  // An unserved angle or depth with its own destination still gets a block of bpl * h bytes and
  // the result 0, but no pixels are copied and the three output sizes are not written.
  if (!served) return 0;

  uint64_t oBpl = bpl, oW = w, oH = h;
  if (angle == 0) {
    memcpy(out, src, workSize);
  } else if (angle == PM_ANGLE_180) {
    // Whole bytes are mirrored, so the padding bits of the source move to the front of the row.
    // The width therefore covers the full stride: 10 pixels in 2 bytes come out 16 wide, with the
    // 6 padding bits first.
    if (bitsPerPixel == 1) oW = 8 * bpl;
    const uint64_t n = bitsPerPixel == 24 ? bpl / 3 : bpl;
    for (uint64_t y = 0; y < h; ++y) {
      const uint8_t *s = src + (h - 1 - y) * bpl;
      uint8_t *o = out + y * bpl;
      if (bitsPerPixel == 8) {
        for (uint64_t i = 0; i < n; ++i) o[i] = s[n - 1 - i];
      } else if (bitsPerPixel == 24) {
        for (uint64_t i = 0; i < n; ++i) memcpy(o + 3 * i, s + 3 * (n - 1 - i), 3);
      } else {
        for (uint64_t i = 0; i < n; ++i) o[i] = reverseBits(s[n - 1 - i]);
      }
    }
  } else if (bitsPerPixel != 1) {
    oW = h;
    oH = w;
    // Output rows are packed, whatever padding the source rows had.
    oBpl = h * px;
    const bool ccw = angle == PM_ANGLE_90;
    // Tiles keep the rows read and written in cache.
    constexpr uint64_t kTile = 16;
    for (uint64_t ty = 0; ty < h; ty += kTile) {
      const uint64_t yEnd = ty + kTile < h ? ty + kTile : h;
      for (uint64_t tx = 0; tx < w; tx += kTile) {
        const uint64_t xEnd = tx + kTile < w ? tx + kTile : w;
        for (uint64_t sy = ty; sy < yEnd; ++sy) {
          const uint8_t *s = src + sy * bpl;
          // Source row sy lands in output column sy (90) or h-1-sy (270).
          uint8_t *o = out + (ccw ? sy : h - 1 - sy) * px;
          for (uint64_t sx = tx; sx < xEnd; ++sx) {
            // For 90 the source's last column becomes the first output row, so the top right pixel
            // lands top left. For 270 the first column becomes the first row, read from the bottom
            // up.
            uint8_t *d = o + (ccw ? w - 1 - sx : sx) * oBpl;
            if (px == 1) {
              *d = s[sx];
            } else {
              d[0] = s[3 * sx];
              d[1] = s[3 * sx + 1];
              d[2] = s[3 * sx + 2];
            }
          }
        }
      }
    }
  } else {
    const uint64_t groups = groups1;
    const uint64_t used = h < 8 ? h : 8;  // source rows per group
    oBpl = groups;
    // A padded group reports only its real rows as pixels: 5 source rows give one byte a row but a
    // width of 5.
    oW = h < 8 ? h : 8 * groups;
    // Every bit of the stride becomes an output row, padding bits included, which is why the
    // height is 8 * bpl and not width.
    oH = 8 * bpl;
    const bool ccw = angle == PM_ANGLE_90;
    for (uint64_t g = 0; g < groups; ++g) {
      // Eight source rows give one byte of every output row.
      const uint8_t *rows[8] = {};
      // A 270 turn takes its rows from the bottom of the source up. Entries past used stay null
      // and give the 0 bits of a padded group.
      for (uint64_t m = 0; m < used; ++m) rows[m] = ccw ? src + (8 * g + m) * bpl : src + (h - 1 - (8 * g + m)) * bpl;
      for (uint64_t r = 0; r < oH; ++r) {
        const uint64_t column = ccw ? oH - 1 - r : r;
        unsigned b = 0;
        for (int m = 0; m < 8; ++m) b = (b << 1) | (rows[m] ? static_cast<unsigned>(bitAt(rows[m], column)) : 0u);
        out[r * oBpl + g] = static_cast<uint8_t>(b);
      }
    }
  }
  // The three outputs are optional; a null pointer is skipped.
  if (outBytesPerLine) *outBytesPerLine = static_cast<long>(oBpl);
  if (outWidth) *outWidth = static_cast<long>(oW);
  if (outHeight) *outHeight = static_cast<long>(oH);
  if (inPlace) {
    // The result fits the caller's block, since a larger workSize was refused before anything was
    // allocated.
    memcpy(*pDst, out, workSize);
    FreeMemory(out);
  }
  return 0;
}

void ReverseString(char *text, uint16_t length) {
  if (!text || length < 1) return;
  // The two ends walk towards each other and a middle byte stays put. Length 0 has to return
  // earlier, because length - 1 would wrap to 65535.
  for (uint16_t i = 0, j = static_cast<uint16_t>(length - 1); i < j; ++i, --j) {
    const char c = text[i];
    text[i] = text[j];
    text[j] = c;
  }
}

long ReportNotSupported(char *text, void *, long *status) {
  static const char kNotice[] = "This code does not support this not Windows OS.";
  // The copy is of fixed size and text carries no length, so a longer notice would overrun buffers
  // sized for 48 bytes. The build stops if the wording changes its length.
  static_assert(sizeof kNotice == 48, "notice length");
  if (text) memcpy(text, kNotice, sizeof kNotice);
  if (status) *status = SS_NOTSUPPORT;
  return 0;
}

long PMChannelSeqOfMode(int mode) {
  switch (mode) {
    case NI_MODE_RGB: return CS_RGB;
    case NI_MODE_RGBA: return CS_RGBA;
    case NI_MODE_ARGB: return CS_ARGB;
    default: return CS_RGB0;
  }
}
