/*
 * Brings a page description in line with what an image-library call returned, and turns a JPEG in
 * a transfer buffer into raw pixels at the same place. UpdateImageInfo sets size, depth and line
 * length in that order, because the line length follows from the other two; KeepPixelWidth can
 * then take padding bits back out of the width. DoRawJpegDecode treats pData as the end of the
 * data held: on entry the end of the JPEG, on success the end of the raw page.
 */
#include "NorvexFrameFormat.h"

#include <cstring>

#include "NorvexDebug.h"
#include "NorvexDriver.h"
#include "NorvexGlobals.h"
#include "NorvexImageOps.h"
#include "NorvexThreadLog.h"

void UpdateImageInfo(const NIDATA *record, Image_Info *info) {
  DBG(5, "%s=>UpdateImageInfo()", ThreadLogPrefix());
  const NIOUTIMAGE &out = record->OutImage;
  // A zero size in the record keeps the description's own value.
  if (out.ImageWidth) info->Width = out.ImageWidth;
  if (out.ImageHeight) info->Height = out.ImageHeight;
  switch (out.OutMode) {
    case 4:
      info->BitsPerPixel = 24;
      break;
    case 2:
      info->BitsPerPixel = 8;
      break;
    case 1:
      info->BitsPerPixel = 1;
      break;
    default:
      return;  // JPEG or automatic-colour answers keep depth and line length
  }
  const uint64_t need = PackedRowBytes(info->Width, info->BitsPerPixel);
  // The packed length is the default; only the 1-bit mode looks at the record's line length, and a
  // longer one, such as 130 bytes for 1001 pixels, is kept as padding.
  uint64_t stride = need;
  if (out.OutMode == 1 && out.BW.BytesPerLine) {
    stride = out.BW.BytesPerLine;
    // A line too short for its width would slant the page: keep what the line holds.
    if (stride < need) info->Width = static_cast<DWORD>(stride * 8);
  }
  info->BytesPerLine = static_cast<DWORD>(stride);
}

void KeepPixelWidth(Image_Info *info, DWORD pixels) {
  // The width can only shrink: 1008 bits reported for a 1001-pixel page become 1001, and the
  // 126-byte line stays.
  if (info->BitsPerPixel != 1 || pixels == 0 || pixels >= info->Width) return;
  if (PackedRowBytes(pixels, 1) > info->BytesPerLine) return;  // the line no longer holds them
  info->Width = pixels;
}

int get_pixel_boundary(const Norvex_Scanner *s) {
  const DEVICEABILITY_VER200 a = Driver().Ability(s);
  const int lineart = a.LineartPixelBound, gray = a.GrayPixelBound, colour = a.ColorPixelBound;
  const uint8_t streams = s->page_settings.MultistreamInternal;
  if (streams == 0) {
    if (s->c_mode == QV_THRESHOLDED) return lineart;
    if (s->c_mode == QV_GRAYSCALE) return gray;
    return colour;
  }
  // A lone 0x01 stream gets the gray bound too, not the lineart one.
  return (streams & (0x30 | 0x40 | 0x80)) ? colour : gray;  // a colour stream among them
}

int DoRawJpegDecode(Norvex_Scanner *, ScanTransferBuffer *buf, JPEGRAWINFO jpegInfo, unsigned int nJPEGSize,
                    long *pStatus) {
  const char *prefix = ThreadLogPrefix();
  DBG(5, "%s=>DoRawJpegDecode()", prefix);
  // The size check below returns with *pStatus still 0, so failure shows in the return value.
  long detail = 0;
  *pStatus = 0;
  // A pData ahead of pBuffer wraps to a huge value here, so the next test refuses it as well.
  const uint64_t used = uint64_t(buf->pData - buf->pBuffer);
  if (nJPEGSize == 0 || nJPEGSize > used || used > buf->dwBufferSize) {
    DBG(1, "%sERROR: JPEG size %u outside the buffer", prefix, nJPEGSize);
    return 0;
  }
  unsigned char *start = buf->pData - nJPEGSize;
  unsigned long size = nJPEGSize;
  void *raw = nullptr;
  const JpegInfo info{.nBPP = int(jpegInfo.nBPP),
                      .nWidth = jpegInfo.nWidth,
                      .nHeight = jpegInfo.nHeight,
                      .nJPEGBytesPerLine = jpegInfo.nJPEGBytesPerLine,
                      .nDPI = int(jpegInfo.nDPI)};
  JpegInfo got{};
  const long ret = PM_JpegDecoder(start, &size, &raw, info, &detail, &got);
  const uint64_t rawSize = uint64_t(jpegInfo.nWidth) * jpegInfo.nHeight * (jpegInfo.nBPP == 24 ? 3 : 1);
  // Room counts from the JPEG's first byte, because the raw page overwrites the JPEG.
  const uint64_t room = uint64_t(buf->dwBufferSize) - uint64_t(start - buf->pBuffer);
  *pStatus = detail;
  if (ret != 0 || !raw) {
    DBG(1, "%sERROR: !pRawData", prefix);
    if (raw) PM_FreeMemory(raw);
    return 0;
  }
  // The copy below reads the page description's size from the library's image: a
  // stream of another size than the description would be read past its end.
  const bool sameDepth = jpegInfo.nBPP == 24 ? got.nBPP == 24 : got.nBPP == 8;
  if (got.nWidth != jpegInfo.nWidth || got.nHeight != jpegInfo.nHeight || !sameDepth) {
    DBG(1, "%sERROR: JPEG of %ux%u for a page of %ux%u", prefix, got.nWidth, got.nHeight, jpegInfo.nWidth,
        jpegInfo.nHeight);
    PM_FreeMemory(raw);
    return 0;
  }
  if (rawSize == 0 || rawSize > room) {
    DBG(1, rawSize ? "%sERROR: raw page larger than its buffer" : "%sERROR: nRawSize == 0", prefix);
    PM_FreeMemory(raw);
    return 0;
  }
  std::memcpy(start, raw, size_t(rawSize));
  // pData moves only on success; a failed call leaves it at the end of the JPEG.
  buf->pData = start + rawSize;
  PM_FreeMemory(raw);
  return 1;
}
