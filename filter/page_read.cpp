#include "page_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "filter_log.h"
#include "stopwatch.h"
#include "page_color.h"
#include "page_geometry.h"
#include "page_memory.h"

namespace {

// Largest resolution a raster header may give.
constexpr unsigned kMaxResolution = 9600;

uint64_t CountNonWhite(const BYTE* p, size_t n) {
  // Eight bytes at a time: a byte is dark when its complement is not zero.
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
  uint64_t dark = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    memcpy(&x, p + i, 8);
    x = ~x;
    // One bit per dark byte, at bit 7 of it; multiply-add gathers them.
    const uint64_t marks = ((((x & kLow7) + kLow7) | x) & kHigh) >> 7;
    dark += (marks * 0x0101010101010101ull) >> 56;
  }
  for (; i < n; ++i) dark += p[i] != 0xFF;
  return dark;
}

thread_local const char* gPageReadFailure = nullptr;

BOOL Fail(const char* reason) {
  gPageReadFailure = reason;
  return FALSE;
}

// A K page carries ink amounts; the page path works on luminance.
void InvertRow(BYTE* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<BYTE>(~p[i]);
}

}  // namespace

const char* PageReadFailure() { return gPageReadFailure ? gPageReadFailure : "Page could not be read"; }

BOOL GetCUPSPageDataEx(JobInfo* lpJob, BOOL blank, DWORD* BlackDot) {
  Stopwatch clock;
  gPageReadFailure = nullptr;
  const cups_page_header2_t& h = lpJob->inheader;
  const unsigned bpp = h.cupsBitsPerPixel;
  const uint64_t pw = RoundUp32(h.cupsWidth), ph = RoundUp32(h.cupsHeight);
  const uint64_t linebyte = bpp * pw / 8;
  const uint64_t pagesize = ph * linebyte;
  const uint64_t planes = IsTwoPlane(lpJob) && bpp > 8 ? 2 : 1;
  LOG("page_width = %llu", static_cast<unsigned long long>(pw));
  LOG("page_height = %llu", static_cast<unsigned long long>(ph));
  LOG("lpJob->linebyte = %llu", static_cast<unsigned long long>(linebyte));
  LOG("pagesize = %llu bytes", static_cast<unsigned long long>(pagesize));
  if ((bpp != 8 && bpp != 24 && bpp != 32) || pw == 0 || ph == 0 || h.cupsBytesPerLine > linebyte ||
      h.HWResolution[0] == 0 || h.HWResolution[0] > kMaxResolution || pagesize * planes > kMaxPageBytes) {
    LOG("unsupported page: %u bits per pixel, %u x %u, %u bytes per line, %u dpi", bpp, h.cupsWidth,
        h.cupsHeight, h.cupsBytesPerLine, h.HWResolution[0]);
    return Fail("Unsupported raster page (bits per pixel, size or resolution)");
  }
  lpJob->page_width = static_cast<DWORD>(pw);
  lpJob->page_height = static_cast<DWORD>(ph);
  lpJob->linebyteLeft = static_cast<DWORD>(pw - h.cupsWidth);
  lpJob->linebyte = static_cast<DWORD>(linebyte);
  lpJob->pagesize = static_cast<DWORD>(pagesize);

  size_t got = 0;
  BYTE* page = AllocPageBuffer(page_step::kRasterPage, pagesize, &got);
  if (!page) {
    LOG("malloc error");
    return Fail("Not enough memory for the page");
  }
  SetPageBuffer(lpJob, page, got);

  // The page is white where no raster line lands: only those bytes are filled.
  unsigned rows = 0;
  if (!blank) {
    LOG("App data");
    const bool ink = h.cupsColorSpace == CUPS_CSPACE_K;
    for (; rows < h.cupsHeight; ++rows) {
      BYTE* row = page + static_cast<size_t>(rows) * linebyte;
      // A raster that ends inside the page cannot be printed as meant.
      if (cupsRasterReadPixels(lpJob->inras, row, h.cupsBytesPerLine) != h.cupsBytesPerLine) {
        LOG("raster data ends at line %u of %u", rows, h.cupsHeight);
        return Fail("Raster page data is truncated");
      }
      if (ink) InvertRow(row, h.cupsBytesPerLine);
      for (size_t x = h.cupsBytesPerLine; x < linebyte; ++x) row[x] = 0xFF;
    }
  }
  memset(page + static_cast<size_t>(rows) * linebyte, 0xFF, (ph - rows) * linebyte);
  if (!blank) {
    const uint64_t dark = CountNonWhite(page, pagesize);
    *BlackDot = static_cast<DWORD>(dark > 0xFFFFFFFFu ? 0xFFFFFFFFu : dark);
    LOG("Black dot = %u", *BlackDot);
  }

  BOOL rc = TRUE;
  if (bpp > 8) {
    if (IsTwoPlane(lpJob) && !Page_24BitProcessRedColor(lpJob)) {
      LOG("Page_24BitProcessRedColor fail!");
      return Fail("Red separation of the page failed");
    }
    if (!ImageToGray(lpJob)) return Fail("Gray conversion of the page failed");
  }
  if (!ImageCrop(lpJob)) {
    LOG("ImageCrop fail!");
    rc = Fail("Page crop failed");
  } else if (!DoScaling(lpJob)) {
    LOG("DoScaling fail!");
    rc = Fail("Page scaling failed");
  } else if (!DoWholePage(lpJob)) {
    LOG("DoWholePage fail!");
    rc = Fail("Page placement failed");
  } else {
    lpJob->flag |= SLOT_PASS1_DONE;
  }
  LOG("get CUPS data using %f sec, rc = %d", clock.Seconds(), rc);
  return rc;
}

BOOL ImageCrop(JobInfo* lpJob) {
  const cups_page_header2_t& h = lpJob->inheader;
  const uint64_t planes = IsTwoPlane(lpJob) ? 2 : 1;
  const int64_t cw = lpJob->page_width, ch = lpJob->page_height / planes;
  const int64_t r = h.HWResolution[0];
  const int64_t mx = std::max<int64_t>(h.Margins[0], 12) * 2 * r / 72;
  const int64_t my = std::max<int64_t>(h.Margins[1], 12) * 2 * r / 72;
  // A page no larger than its margins keeps one aligned block.
  const int64_t width = std::max<int64_t>((cw - mx + 31) / 32 * 32, 32);
  const int64_t height = std::max<int64_t>((ch - my + 31) / 32 * 32, 32);
  LOG("width = %lld", static_cast<long long>(width));
  LOG("height = %lld", static_cast<long long>(height));
  LOG("CUSP_Width = %lld", static_cast<long long>(cw));
  LOG("CUSP_Height = %lld", static_cast<long long>(ch));
  LOG("page_width = %u", lpJob->page_width);
  LOG("page_height = %u", lpJob->page_height);
  if (h.ImagingBoundingBox[0] != 0 || h.ImagingBoundingBox[1] != 0 || lpJob->linebyte != lpJob->page_width ||
      !lpJob->lpbuf)
    return TRUE;

  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
  const BYTE* src = lpJob->lpbuf;
  const size_t srcPlane = static_cast<size_t>(cw) * static_cast<size_t>(ch);
  const int64_t xMargin = (cw - width) / 2, yMargin = (ch - height) / 2;
  const bool zeroEdge = h.cupsInteger[3] == 1;

  if (!zeroEdge && xMargin >= 0 && yMargin >= 0) {
    // The window lies inside the page: move its rows to the front of the
    // same buffer (every row moves towards the start).
    LOG("crop process");
    LOG("xMargin = %lld", static_cast<long long>(xMargin));
    LOG("yMargin = %lld", static_cast<long long>(yMargin));
    BYTE* buf = lpJob->lpbuf;
    for (uint64_t k = 0; k < planes; ++k)
      for (int64_t y = 0; y < height; ++y) {
        BYTE* d = buf + k * plane + static_cast<size_t>(y * width);
        if (y + yMargin < ch)
          memmove(d, src + k * srcPlane + static_cast<size_t>((y + yMargin) * cw + xMargin),
                  static_cast<size_t>(width));
        else
          memset(d, 0xFF, static_cast<size_t>(width));
      }
    LOG("top half image finish");
    LOG("crop process finish");
  } else {
    BYTE* buf = PageMalloc(page_step::kCrop, plane * planes);
    if (!buf) return FALSE;
    memset(buf, 0xFF, plane * planes);
    if (zeroEdge) {
      LOG("ImageCrop:: scale process");
      const double xRate = static_cast<double>(width) / static_cast<double>(cw);
      const double yRate = static_cast<double>(height) / static_cast<double>(ch);
      LOG("xRate = %f", xRate);
      LOG("yRate = %f", yRate);
      for (uint64_t k = 0; k < planes; ++k)
        ScaleImage(src + k * srcPlane, static_cast<DWORD>(cw), static_cast<DWORD>(ch), static_cast<DWORD>(ch),
                   buf + k * plane, static_cast<DWORD>(width), static_cast<int>(xRate * 1000),
                   static_cast<int>(yRate * 1000), 8, static_cast<DWORD>(height));
      LOG("scale process finish");
    } else {
      LOG("crop process");
      LOG("xMargin = %lld", static_cast<long long>(xMargin));
      LOG("yMargin = %lld", static_cast<long long>(yMargin));
      // Window of the source inside the target, clipped to both.
      const int64_t x0 = std::max<int64_t>(0, -xMargin), x1 = std::min<int64_t>(width, cw - xMargin);
      const int64_t y0 = std::max<int64_t>(0, -yMargin), y1 = std::min<int64_t>(height, ch - yMargin);
      for (uint64_t k = 0; k < planes && x1 > x0; ++k)
        for (int64_t y = y0; y < y1; ++y)
          memcpy(buf + k * plane + y * width + x0, src + k * srcPlane + (y + yMargin) * cw + x0 + xMargin,
                 static_cast<size_t>(x1 - x0));
      LOG("crop process finish");
    }
    SetPageBuffer(lpJob, buf, plane * planes);
  }
  lpJob->page_width = lpJob->linebyte = static_cast<DWORD>(width);
  lpJob->page_height = static_cast<DWORD>(height * planes);
  lpJob->pagesize = static_cast<DWORD>(plane);
  LOG("Out");
  return TRUE;
}
