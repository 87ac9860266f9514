// Automatic resolution of long pages.
#include "geometry/ARAutoResolution.h"

#include <cstring>
#include <memory>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMPixel.h"
#include "toolkit/PMScaling.h"

namespace {

struct Free {
  void operator()(uint8_t *p) const { FreeMemory(p); }
};
using Block = std::unique_ptr<uint8_t, Free>;

// Gray copy of a 24-bit page with the record's colour filter; 8-bit pages are copied.
Block toGray(const uint8_t *src, long w, long h, long bits, NIDATA *ni, long *err) {
  Block gray(static_cast<uint8_t *>(AllocateMemory64(nullptr, static_cast<uint64_t>(w) * h, 0)));
  if (!gray) return *err = ERR_LOWMEMORY, nullptr;
  NIDATA work = *ni;  // Color2Gray reads the sizes and bits from a record
  work.InImage.Pixel = static_cast<uint32_t>(w);
  work.InImage.Line = static_cast<uint32_t>(h);
  work.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
  *err = Color2Gray(gray.get(), src, &work);
  return *err ? nullptr : std::move(gray);
}

}  // namespace

extern "C" long ARAutoResolution(const uint8_t *pSrc, long lWidth, long lHeight, uint16_t wResolution,
                                 long lBitsPerPixel, long lPage, uint8_t **pOut, uint32_t *pOutWidth,
                                 uint32_t *pOutHeight, uint16_t wOutMode, NIDATA *pNi, int64_t *pChosen) {
  if (const auto d = ARAutoResolutionDouble().get())
    return d(pSrc, lWidth, lHeight, wResolution, lBitsPerPixel, lPage, pOut, pOutWidth, pOutHeight, wOutMode, pNi,
             pChosen);
  uint64_t tick = 0;
  MGetTickCount(&tick);
  if (!pSrc || !pOut || !pOutWidth || !pOutHeight || !pNi || !pChosen || lWidth <= 0 || lHeight <= 0 ||
      wResolution == 0 || lWidth > INT32_MAX / 3 || lHeight > INT32_MAX)
    return ERR_BADVALUE;
  if (pNi->OutImage.Option != 0) pNi->OutImage.Option = 0;
  const bool sourceOk = lBitsPerPixel == 8 || lBitsPerPixel == 24;
  if ((wOutMode != 1 && wOutMode != 2 && wOutMode != 4) || !sourceOk) {
    PMLOG(0x80000001, "Unsupported output mode %d for a %d-bit page.\n", wOutMode, static_cast<int>(lBitsPerPixel));
    return ERR_NOTSUPPORT;
  }
  const bool longPage = static_cast<double>(lHeight) * 25.4 >= static_cast<double>(wResolution) * 157;
  const int64_t target = longPage ? 200 : 300;
  *pChosen = target;
  const int64_t ow = static_cast<int64_t>(lWidth) * target / wResolution;
  const int64_t oh = static_cast<int64_t>(lHeight) * target / wResolution;
  const int32_t w = static_cast<int32_t>(lWidth), h = static_cast<int32_t>(lHeight);
  long err = 0;
  switch (wOutMode) {
    case 1: {
      Block gray = toGray(pSrc, lWidth, lHeight, lBitsPerPixel, pNi, &err);
      if (!gray) return err;
      uint8_t *scaled = nullptr;
      err = PMScaling(gray.get(), w, h, w, 2, &scaled, static_cast<int32_t>(ow), static_cast<int32_t>(oh),
                      static_cast<int32_t>(ow), 2, 8, PM_SCALE_BILINEAR);
      Block scaledBlock(scaled);
      if (err) return err;
      const uint64_t row = (static_cast<uint64_t>(ow) + 7) / 8;
      const bool own = *pOut == nullptr;
      if (own) *pOut = static_cast<uint8_t *>(AllocateMemory64(nullptr, row * static_cast<uint64_t>(oh), 0));
      if (!*pOut) return ERR_LOWMEMORY;
      Gray2BW(*pOut, scaled, static_cast<uint32_t>(oh), static_cast<uint32_t>(ow), static_cast<uint32_t>(row), 128,
              255);
      pNi->OutImage.BW.BytesPerLine = static_cast<uint32_t>(row);
      break;
    }
    case 2: {
      Block gray;
      const uint8_t *from = pSrc;
      if (lBitsPerPixel == 24) {
        gray = toGray(pSrc, lWidth, lHeight, 24, pNi, &err);
        if (!gray) return err;
        from = gray.get();
      }
      err = PMScaling(from, w, h, w, 2, pOut, static_cast<int32_t>(ow), static_cast<int32_t>(oh),
                      static_cast<int32_t>(ow), 2, 8, PM_SCALE_BILINEAR);
      if (err) return err;
      break;
    }
    default:
      if (lBitsPerPixel == 8) {
        // A gray page cannot become colour: an unchanged copy at 300 dpi.
        const uint64_t size = static_cast<uint64_t>(lWidth) * static_cast<uint64_t>(lHeight);
        if (!*pOut) *pOut = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, 0));
        if (!*pOut) return ERR_LOWMEMORY;
        std::memcpy(*pOut, pSrc, size);
        *pOutWidth = static_cast<uint32_t>(lWidth);
        *pOutHeight = static_cast<uint32_t>(lHeight);
        *pChosen = 300;
        return ERR_NOTSUPPORT;
      }
      err = PMScaling(pSrc, w, h, w * 3, 4, pOut, static_cast<int32_t>(ow), static_cast<int32_t>(oh),
                      static_cast<int32_t>(ow * 3), 4, 24, PM_SCALE_BILINEAR);
      if (err) return err;
      break;
  }
  *pOutWidth = static_cast<uint32_t>(ow);
  *pOutHeight = static_cast<uint32_t>(oh);
  uint64_t end = 0;
  MGetTickCount(&end);
  PMLOG(0x80000002, "AutoResolution %d dpi, %d x %d, %d ms\n", static_cast<int>(target), static_cast<int>(ow),
        static_cast<int>(oh), static_cast<int>(end - tick));
  return 0;
}
