#include "NorvexConvert.h"

#include <cstdlib>
#include <cstring>

#include "NorvexDebug.h"
#include "NorvexDriver.h"
#include "NorvexFrameFormat.h"
#include "NorvexGlobals.h"
#include "NorvexImageOps.h"
#include "NorvexImageRecords.h"
#include "NorvexLibraryStep.h"
#include "NorvexPmWrappers.h"
#include "NorvexStatus.h"
#include "NorvexTone.h"

namespace {

uint64_t pageBytes(const Image_Info &info) { return uint64_t(info.Height) * info.BytesPerLine; }

// A stopped step's status. The message code decides: the detail word of a failed call
// may be 0, and a failure must not come back as GOOD.
SANE_Status stopStatus(long ret) {
  long code = ret ? ret : -1;
  return GetSaneStatus(ERR_TYPE_PIXMEND, &code);
}

// Grows a buffer to `size` bytes, keeping its contents and the offset of pData.
SANE_Status growConvertBuffer(BUFFER *b, uint64_t size) {
  if (b->pBuffer && b->dwBufferSize >= size) return SANE_STATUS_GOOD;
  if (size > 0xFFFFFFFFu || size > SIZE_MAX) return SANE_STATUS_NO_MEM;
  if (b->libraryBlock && !norvexscan::ownLibraryBlock(b)) return SANE_STATUS_NO_MEM;
  const uint64_t offset = b->pData && b->pBuffer ? uint64_t(b->pData - b->pBuffer) : 0;
  auto *p = static_cast<unsigned char *>(std::realloc(b->pBuffer, size_t(size ? size : 1)));
  if (!p) return SANE_STATUS_NO_MEM;
  b->pBuffer = p;
  b->pData = p + (offset <= size ? offset : 0);
  b->dwBufferSize = unsigned(size);
  if (b->dwDataSize > size) b->dwDataSize = unsigned(size);
  return SANE_STATUS_GOOD;
}

}  // namespace

// The driver buffer and then the IP buffer hold at least `size` bytes.
SANE_Status GrowPageBuffers(Norvex_Scanner *s, uint64_t size) {
  if (s->ip_buffer.dwBufferSize >= size) return SANE_STATUS_GOOD;
  DBG(5, "Reallocate buffer");
  const SANE_Status status = growConvertBuffer(&s->driver_buffer, size);
  return status != SANE_STATUS_GOOD ? status : growConvertBuffer(&s->ip_buffer, size);
}

namespace {

// 24-bit to gray by the plain weights; gray and bilevel pages stay.
void plainGray(unsigned char *page, Image_Info *info) {
  if (info->BitsPerPixel == 24) ColorToGray(page, info);
}

// What binarizations fall back to while their library step is missing.
void plainBW(unsigned char *page, Image_Info *info) {
  plainGray(page, info);
  if (info->BitsPerPixel == 8) GrayToBW(page, info, 128);
}

SANE_Status toGray(Norvex_Scanner *s, Image_Info *info) {
  DBG(5, "bDestMode == Gray");
  if (info->BitsPerPixel == 1) return SANE_STATUS_GOOD;
  const auto &g = s->page_settings.Gray;
  if (g.AdvanceDrop) {
    DBG(5, "ADV Drop Color to Gray");
    LibraryStep(s, info, [&](void *page, void **out, NIDATA *ni, long *detail) {
      return PM_AdvColorDrop2(page, out, ni, 8, g.ColorDropOut, g.AdvanceDropMode, g.FilterThreshold, g.RedDropValue,
                              g.GreenDropValue, g.BlueDropValue, detail);
    });
  } else {
    if (info->BitsPerPixel == 24 && g.ColorDropOut) DropColorToGray(s->ip_buffer.pBuffer, info, g.ColorDropOut);
    DBG(5, "=>PM_GrayQuality(), GrayQuality = %d, Threshold = %d", g.GrayQuality, g.Threshold);
    const long ret = LibraryStep(s, info, [&](void *page, void **out, NIDATA *ni, long *detail) {
      return PM_GrayQuality(page, out, ni, g.GrayQuality, g.Threshold, detail);
    });
    if (ret != 0 && ret != PM_MISSING_EXPORT) return stopStatus(ret);
  }
  // Whatever the library did or could not do, the frame is gray.
  plainGray(s->ip_buffer.pBuffer, info);
  return SANE_STATUS_GOOD;
}

// Every byte of the page through a 256-entry tone table.
void applyToneTable(Norvex_Scanner *s, const Image_Info &info, const unsigned char table[256]) {
  MapBytes(s->ip_buffer.pBuffer, pageBytes(info), table);
}

// Brightness of the binarizations that work on gray levels here.
void adjustBrightness(Norvex_Scanner *s, const Image_Info &info) {
  const int b = int(s->page_settings.BW.Brightness) * 127 / 100;
  unsigned char table[256];
  BuildGammaTable(table, b, 0, 100);
  bool identity = true;
  for (int i = 0; i < 256 && identity; ++i) identity = table[i] == i;
  if (identity) return;
  DBG(5, "=>AdjustSrcData(), Brightness = %d, Contrast = %d, Gamma = %d, Size = %llu", b, 0, 100,
      (unsigned long long)pageBytes(info));
  applyToneTable(s, info, table);
}

// In its own colour's light a form reads a little below the paper, not as paper: a
// (210,40,40) form on paper of 250 reads 210. The dynamic threshold keeps a line whose
// block means fall its step below the paper, and whether a hairline fills whole blocks
// (2 pixels below 250 dpi, 3 up to 499) depends on the resolution: the form came back
// dashed at some resolutions. On a page whose colour was dropped, levels from
// kDropoutPaperLevel up are paper and the band above kDropoutKnee is stretched up to
// them; ink and any fixed threshold up to the knee see the levels they saw.
constexpr int kDropoutKnee = 128;
constexpr int kDropoutPaperLevel = 212;

// A gray page of which one colour channel was read (by the sensor's filter or by
// DropColorToGray): what is left of the dropped colour becomes paper before binarizing.
void whitenDroppedColour(Norvex_Scanner *s, const Image_Info &info) {
  const int colour = s->page_settings.BW.ColorDropOut;
  if (info.BitsPerPixel != 8 || colour < QV_DROPOUT_RED || colour > QV_DROPOUT_BLUE) return;
  DBG(5, "Dropped colour to paper, from level %d", kDropoutPaperLevel);
  unsigned char table[256];
  BuildHighlightTable(table, kDropoutKnee, kDropoutPaperLevel);
  applyToneTable(s, info, table);
}

// The pattern of "Halftone n" (binarization 2 to 6) on this device.
int halftonePattern(const Norvex_Scanner *s, int binarization) {
  return Driver().HalftonePattern(s, binarization - 2);
}

SANE_Status binarize(Norvex_Scanner *s, Image_Info *info) {
  auto &bw = s->page_settings.BW;
  unsigned char *page = s->ip_buffer.pBuffer;
  DBG(5, "Binarization, Method = %d", bw.Binarization);
  if (bw.Binarization == 0) {
    if (bw.Sensitivity == 0 || bw.Sensitivity > 30) bw.Sensitivity = 20;
    DBG(5, "Sensitivity = %d", bw.Sensitivity);
    const long ret = LibraryStep(s, info, [&](void *p, void **out, NIDATA *ni, long *detail) {
      return PM_lThreshold(p, out, ni, bw.Sensitivity, detail);
    });
    if (ret == PM_MISSING_EXPORT) plainBW(page, info);
    else if (ret != 0) return stopStatus(ret);
    return SANE_STATUS_GOOD;
  }
  adjustBrightness(s, *info);
  plainGray(page, info);
  long ret;
  if (bw.Binarization >= 2 && bw.Binarization <= 6) {
    ret = DoHalftone(page, info, halftonePattern(s, bw.Binarization));
  } else if (bw.Binarization == 7) {
    ret = DoHalftone(page, info, 16);
  } else {
    // 1, fixed processing; values no list offers binarize the same way.
    ret = GrayToBW(page, info, bw.Binarization == 1 ? bw.Threshold : 128);
  }
  return ret ? stopStatus(ret) : SANE_STATUS_GOOD;
}

SANE_Status toBW(Norvex_Scanner *s, Image_Info *info, bool *invert) {
  DBG(5, "bDestMode == BW");
  if (info->BitsPerPixel == 1) return SANE_STATUS_GOOD;
  const DWORD pixels = info->Width;
  const auto &bw = s->page_settings.BW;
  if (bw.AdvanceDrop) {
    DBG(5, "ADV Drop Color to BW");
    LibraryStep(s, info, [&](void *page, void **out, NIDATA *ni, long *detail) {
      return PM_AdvColorDrop2(page, out, ni, 1, bw.ColorDropOut, bw.AdvanceDropMode, bw.FilterThreshold,
                              bw.RedDropValue, bw.GreenDropValue, bw.BlueDropValue, detail);
    });
    plainBW(s->ip_buffer.pBuffer, info);
  } else {
    if (info->BitsPerPixel == 24 && bw.ColorDropOut) DropColorToGray(s->ip_buffer.pBuffer, info, bw.ColorDropOut);
    whitenDroppedColour(s, *info);
    const SANE_Status status = binarize(s, info);
    if (status != SANE_STATUS_GOOD) return status;
    plainBW(s->ip_buffer.pBuffer, info);
  }
  // Binarizing keeps the page's pixels: no pad bit becomes a column of the frame.
  KeepPixelWidth(info, pixels);
  const uint8_t formLines = s->page_settings.FormLineRemoval;
  if (formLines) {
    short length = 0;
    if (formLines == QV_FORMLINE_REMOVAL_HORIZONTAL || formLines == QV_FORMLINE_REMOVAL_VERTICAL)
      length = short(s->val[OPT_FORM_LINE_REMOVAL_LINE_LENGTH].w * 300 / 25.4);  // millimetres at 300 dpi
    const long ret = LibraryStep(s, info, [&](void *page, void **out, NIDATA *ni, long *detail) {
      return PM_FormLineRemoval(page, out, ni, formLines, length, detail);
    });
    if (ret != 0 && ret != PM_MISSING_EXPORT) return stopStatus(ret);
  }
  if (s->val[OPT_DESPECKLE].b) {
    const long ret = LibraryStep(s, info, [&](void *page, void **out, NIDATA *ni, long *detail) {
      return PM_DoDespeckle(page, out, ni, uint8_t(s->val[OPT_DESPECKLE_RATIO].w),
                            uint8_t(s->val[OPT_DESPECKLE_DOTSNUMBER].w), detail);
    });
    if (ret != 0 && ret != PM_MISSING_EXPORT) return stopStatus(ret);
  }
  *invert = true;
  return SANE_STATUS_GOOD;
}

SANE_Status cleanEdges(Norvex_Scanner *s, Image_Info *info) {
  const Norvex_PageSettings &a = s->page_settings;
  const uint16_t band = uint16_t(info->Resolution * a.EdgeFillRange / 25.4);  // millimetres to pixels
  const unsigned char c = a.EdgeFillColor;
  if (!a.EdgeExtend) {
    DBG(5, "=>PM_EdgeCleanup(), R = %d, G = %d, B = %d, wEdgeFillRangePixel = %d", c, c, c, band);
    LibraryStep(s, info, [&](void *page, void **out, NIDATA *ni, long *detail) {
      return PM_EdgeCleanup(page, out, ni, c, c, c, band, detail);
    });
    return SANE_STATUS_GOOD;
  }
  unsigned char *out = nullptr;
  Image_Info larger = *info;
  if (EdgeExtend(s->ip_buffer.pBuffer, &out, &larger, c, c, c, band) != 0) return SANE_STATUS_GOOD;
  DBG(5, "=>UpdateIpBufferWithImageInfo()");
  const uint64_t size = pageBytes(larger);
  const SANE_Status status = GrowPageBuffers(s, size);
  if (status == SANE_STATUS_GOOD) {
    std::memcpy(s->ip_buffer.pBuffer, out, size_t(size));
    *info = larger;
  }
  std::free(out);
  return status;
}

// The description is one the buffer holds: a known depth and whole rows.
bool describesBuffer(const Norvex_Scanner *s, const Image_Info &info) {
  const unsigned bits = info.BitsPerPixel;
  if (bits != 1 && bits != 8 && bits != 24) return false;
  if (info.BytesPerLine < PackedRowBytes(info.Width, bits)) return false;
  return s->ip_buffer.pBuffer && pageBytes(info) <= s->ip_buffer.dwBufferSize;
}

}  // namespace

SANE_Status ConvertImageFormat(Norvex_Scanner *s, Image_Info *info, unsigned char bDestMode) {
  DBG(5, "=>ConvertImageFormat()");
  if (!describesBuffer(s, *info)) {
    DBG(1, "ConvertImageFormat: the page description does not fit its buffer");
    return SANE_STATUS_INVAL;
  }
  SANE_Status status = SANE_STATUS_GOOD;
  bool invert = false;
  if (bDestMode & OUTPUT_COLOR) {
    DBG(5, "bDestMode == Color");
  } else if (bDestMode & OUTPUT_GRAY) {
    status = toGray(s, info);
  } else if (bDestMode & OUTPUT_BW) {
    status = toBW(s, info, &invert);
  }
  if (status == SANE_STATUS_GOOD && s->page_settings.EdgeCleanup) status = cleanEdges(s, info);
  s->ip_buffer.pData = s->ip_buffer.pBuffer;
  s->ip_buffer.dwDataSize = unsigned(pageBytes(*info));
  // Black is 1 in the delivered bilevel frame.
  if (status == SANE_STATUS_GOOD && invert) InvertImage(s->ip_buffer.pBuffer, s->ip_buffer.dwDataSize);
  DBG(5, "<=ConvertImageFormat(), status = %s", get_error_string(status));
  return status;
}
