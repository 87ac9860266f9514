// Automatic resolution of long pages.
#include "geometry/ARAutoResolution.h"

#include <cstring>
#include <memory>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMPixel.h"
#include "geometry/GeoBlock.h"
#include "toolkit/PMScaling.h"

namespace {

// Gray copy of a 24-bit page with the record's colour filter; 8-bit pages are copied.
// A gray plane of packed rows, as the scaler takes it.
PMScalePlane grayPlane(int32_t width, int32_t height) {
  PMScalePlane plane{};
  plane.width = width;
  plane.height = height;
  plane.stride = width;  // one byte a pixel, no padding
  plane.mode = NI_MODE_GRAY;
  return plane;
}

// The caller's NIDATA is only read: sizes and bit depth go into a local copy, so the record passed
// in keeps its own values. An empty result means failure, with the reason in *err, so callers test
// the block and return err.
GeoBlock<uint8_t> toGray(const uint8_t *src, long w, long h, long bits, NIDATA *ni, long *err) {
  GeoBlock<uint8_t> gray(static_cast<uint8_t *>(AllocateMemory64(nullptr, static_cast<uint64_t>(w) * h, 0)));
  if (!gray) return *err = ERR_LOWMEMORY, nullptr;
  NIDATA work = *ni;  // Color2Gray reads the sizes and bits from a record
  work.InImage.Pixel = static_cast<uint32_t>(w);
  work.InImage.Line = static_cast<uint32_t>(h);
  work.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
  *err = Color2Gray(gray.get(), src, &work);
  // A conversion that failed drops the plane here, so a partly filled one never reaches the
  // scaler.
  return *err ? nullptr : std::move(gray);
}

// A page of 157 mm or more comes back at 200 dpi, a shorter one at 300.
int64_t chosenResolution(const ARRequest &req) {
  // Height in mm is height * 25.4 / resolution; both sides are multiplied by the resolution so
  // nothing is divided. At 300 dpi the limit is 47100: 1854 lines give 47091.6 and stay at 300,
  // 1855 give 47117 and go to 200.
  const bool longPage = static_cast<double>(req.height) * 25.4 >= static_cast<double>(req.resolution) * 157;
  return longPage ? 200 : 300;
}

}  // namespace

// Bytes of the temporary planes ARAutoResolution holds, without the output image. Bilevel keeps
// the gray and the scaled plane at once: a page of 30 x 1855 at 300 dpi needs 55650 + 20 * 1236 =
// 80370. Gray output needs a plane only for a 24-bit source, and colour needs none.
uint64_t ARWorkBytes(const ARRequest &req) {
  // Also keeps a zero resolution away from the divisions below.
  if (req.width <= 0 || req.height <= 0 || req.resolution == 0) return 0;
  const uint64_t pixels = static_cast<uint64_t>(req.width) * static_cast<uint64_t>(req.height);
  const uint64_t target = static_cast<uint64_t>(chosenResolution(req));
  // Each side is rounded down before the two are multiplied, exactly as ow and oh are in
  // ARAutoResolution; the figures must change together.
  const uint64_t scaled = (static_cast<uint64_t>(req.width) * target / req.resolution) *
                          (static_cast<uint64_t>(req.height) * target / req.resolution);
  if (req.outMode == 1) return pixels + scaled;
  return req.outMode == 2 && req.bitsPerPixel == 24 ? pixels : 0;
}

extern "C" long ARAutoResolution(const ARRequest *req, uint8_t **pOut, uint32_t *pOutWidth, uint32_t *pOutHeight,
                                 NIDATA *pNi, int64_t *pChosen) {
  // An installed double replaces the whole call, before any argument has been checked.
  if (const auto d = ARAutoResolutionDouble().get()) return d(req, pOut, pOutWidth, pOutHeight, pNi, pChosen);
  uint64_t tick = 0;
  MGetTickCount(&tick);
  // The width limit keeps the colour stride w * 3 within int32_t, and the height limit lets h be
  // narrowed without loss.
  if (!req || !req->pixels || !pOut || !pOutWidth || !pOutHeight || !pNi || !pChosen || req->width <= 0 ||
      req->height <= 0 || req->resolution == 0 || req->width > INT32_MAX / 3 || req->height > INT32_MAX)
    return ERR_BADVALUE;
  // Cleared before the mode check, so a page refused with ERR_NOTSUPPORT also leaves Option at 0.
  if (pNi->OutImage.Option != 0) pNi->OutImage.Option = 0;
  const bool sourceOk = req->bitsPerPixel == 8 || req->bitsPerPixel == 24;
  if ((req->outMode != 1 && req->outMode != 2 && req->outMode != 4) || !sourceOk) {
    PMLOG(0x80000001, "Unsupported output mode %d for a %d-bit page.\n", req->outMode,
          static_cast<int>(req->bitsPerPixel));
    return ERR_NOTSUPPORT;
  }
  // Reported before any work is done, so *pChosen is set even when a later step fails.
  const int64_t target = chosenResolution(*req);
  *pChosen = target;
  // Multiplying first keeps the precision, and the division rounds down: 1855 lines from 300 to
  // 200 dpi are 371000 / 300 = 1236.
  const int64_t ow = static_cast<int64_t>(req->width) * target / req->resolution;
  const int64_t oh = static_cast<int64_t>(req->height) * target / req->resolution;
  const int32_t w = static_cast<int32_t>(req->width), h = static_cast<int32_t>(req->height);
  long err = 0;
  switch (req->outMode) {
    case 1: {
      GeoBlock<uint8_t> gray = toGray(req->pixels, req->width, req->height, req->bitsPerPixel, pNi, &err);
      if (!gray) return err;
      uint8_t *scaled = nullptr;
      const PMScalePlane page = grayPlane(w, h), chosen = grayPlane(int32_t(ow), int32_t(oh));
      err = PMScaling(gray.get(), &page, &scaled, &chosen, 8, PM_SCALE_BILINEAR);
      // Takes ownership before err is looked at, so a plane left by a failed scaling is released
      // too. The raw pointer stays valid for Gray2BW until the case ends.
      GeoBlock<uint8_t> scaledBlock(scaled);
      if (err) return err;
      // Rows are padded to whole bytes: 13 pixels take 2.
      const uint64_t row = (static_cast<uint64_t>(ow) + 7) / 8;
      const bool own = *pOut == nullptr;
      // A buffer brought by the caller is used as it is and must hold row * oh bytes; otherwise
      // the one allocated here passes to the caller.
      if (own) *pOut = static_cast<uint8_t *>(AllocateMemory64(nullptr, row * static_cast<uint64_t>(oh), 0));
      if (!*pOut) return ERR_LOWMEMORY;
      Gray2BW(*pOut, scaled, static_cast<uint32_t>(oh), static_cast<uint32_t>(ow), static_cast<uint32_t>(row), 128,
              255);
      pNi->OutImage.BW.BytesPerLine = static_cast<uint32_t>(row);
      break;
    }
    case 2: {
      GeoBlock<uint8_t> gray;
      // An 8-bit page is scaled straight from the caller's pixels. For a 24-bit page this points
      // into gray, which is declared outside the if so that it outlives the scaling.
      const uint8_t *from = req->pixels;
      if (req->bitsPerPixel == 24) {
        gray = toGray(req->pixels, req->width, req->height, 24, pNi, &err);
        if (!gray) return err;
        from = gray.get();
      }
      const PMScalePlane page = grayPlane(w, h), chosen = grayPlane(int32_t(ow), int32_t(oh));
      err = PMScaling(from, &page, pOut, &chosen, 8, PM_SCALE_BILINEAR);
      if (err) return err;
      break;
    }
    // Only mode 4 arrives here, since the check above let through 1, 2 and 4.
    default:
      if (req->bitsPerPixel == 8) {
        // A gray page cannot become colour: an unchanged copy at 300 dpi.
        const uint64_t size = static_cast<uint64_t>(req->width) * static_cast<uint64_t>(req->height);
        if (!*pOut) *pOut = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, 0));
        if (!*pOut) return ERR_LOWMEMORY;
        std::memcpy(*pOut, req->pixels, size);
        *pOutWidth = static_cast<uint32_t>(req->width);
        *pOutHeight = static_cast<uint32_t>(req->height);
        *pChosen = 300;
        // Unlike the other refusals this one comes with a complete image and its sizes, so the
        // caller has to deal with *pOut despite the error code.
        return ERR_NOTSUPPORT;
      }
      PMScalePlane page{}, chosen{};
      page.width = w;
      page.height = h;
      page.stride = w * 3;
      page.mode = 4;
      chosen.width = static_cast<int32_t>(ow);
      chosen.height = static_cast<int32_t>(oh);
      chosen.stride = static_cast<int32_t>(ow * 3);
      chosen.mode = 4;
      err = PMScaling(req->pixels, &page, pOut, &chosen, 24, PM_SCALE_BILINEAR);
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
