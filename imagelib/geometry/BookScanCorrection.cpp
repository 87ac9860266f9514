// Book-scan correction: work image, binding line, shadow removal and
// dewarping of an open-book spread, with the copy and conversion rules.
#include <cstring>
#include <memory>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMPageCheck.h"
#include "core/Pixmend.h"
#include "geometry/GeoBlock.h"
#include "geometry/BookScan.h"
#include "toolkit/IMGConvert.h"
#include "toolkit/SCSketchContour.h"

#define BSCLOG(level, ...) MDBG((level), "", "", __VA_ARGS__)
// Fills the %s and %d that open each message, with the line where the message is written.
#define BSC_AT "BSCBookScanCorrection", __LINE__

namespace {

using Converter = long (*)(uint8_t *, int, int, uint8_t **);

// The shared converter of a mode pair, NULL when the pair is refused or equal.
Converter converter(long from, long to) {
  // Packs both modes into one number, so 16 to 8 is 1608. No entry starts from gray, so gray to
  // colour is refused.
  switch (from * 100 + to) {
    case 402: return imgRGBToGray;
    case 408: return imgRGBToRGBX;
    case 416: return imgRGBToXRGB;
    case 802: return imgRGBXToGray;
    case 804: return imgRGBXToRGB;
    case 816: return imgRGBXToXRGB;
    case 1602: return imgXRGBToGray;
    case 1604: return imgXRGBToRGB;
    case 1608: return imgXRGBToRGBX;
    default: return nullptr;
  }
}

// Copies or converts the source into *out (allocated when NULL). A same-mode
// copy onto the source itself is skipped: the caller works in place.
long deliver(const uint8_t *src, int width, int height, long from, long to, uint8_t **out) {
  // Widened before multiplying, so the product is not computed in int.
  const uint64_t pixels = uint64_t(width) * height;
  if (from == to) {
    if (*out == src) return 0;
    if (!*out) *out = static_cast<uint8_t *>(AllocateMemory64(nullptr, pixels * bscBytesPerPixel(to), 0));
    if (!*out) return BSCLOG(0x80000001, "[%s:%d] Error! Allocate memory fail.\n", BSC_AT), ERR_LOWMEMORY;
    std::memcpy(*out, src, pixels * bscBytesPerPixel(to));
    return 0;
  }
  const Converter fn = converter(from, to);
  // A conversion onto its own source would overrun it or read what it wrote.
  if (!fn || *out == src) {
    BSCLOG(0x80000001, "[%s:%d] Error! Not support input value of SrcColorMode:%d and DesColorMode:%d.\n", BSC_AT,
           int(from), int(to));
    return ERR_BADVALUE;
  }
  const long err = fn(const_cast<uint8_t *>(src), width, height, out);
  // Whatever the converter reports, the caller sees ERR_LOWMEMORY.
  if (err) BSCLOG(0x80000001, "[%s:%d] Error! Allocate memory fail.\n", BSC_AT);
  return err ? ERR_LOWMEMORY : 0;
}

// Gray work image of at most 100 dpi; *owned tells whether it must be freed.
long workImage(const uint8_t *src, int width, int height, long mode, long resolution, const uint8_t **work,
               bool *owned, int *ww, int *wh) {
  uint8_t *out = nullptr;
  long err = 0;
  *owned = true;
  // The test for more than 100 dpi is repeated by reduced in correct and by BSCWorkBytes; all
  // three must agree, or the gains and grids would be scaled for a work image of another size.
  if (resolution > 100) {
    *ww = int(int64_t(width) * 100 / resolution);
    *wh = int(int64_t(height) * 100 / resolution);
    // A side of 2 pixels at 300 dpi comes to 0. This is no error: correct takes the null work
    // image as a spread without a binding line.
    if (*ww < 1 || *wh < 1) {
      *owned = false;
      *work = nullptr;  // too small to carry a binding line
      return 0;
    }
    err = imgResizeBilinear(src, width, height, int(mode), *ww, *wh, 2, &out);
  } else {
    *ww = width, *wh = height;
    // A gray source of low resolution serves as its own work image, so it is borrowed and must not
    // be freed.
    if (mode == 2) {
      *owned = false;
      *work = src;
      return 0;
    }
    // Only modes 4, 8 and 16 get this far, because the entry checked the mode and gray returned
    // above; each has a converter to gray.
    err = converter(mode, 2)(const_cast<uint8_t *>(src), width, height, &out);
  }
  if (err || !out) {
    FreeMemory(out);
    return BSCLOG(0x80000001, "[%s:%d] Error! Allocate memory fail.\n", BSC_AT), ERR_LOWMEMORY;
  }
  *work = out;
  return 0;
}

// Line and edges are found on the small work image, then gains and grids are scaled up and applied
// at source size. With shadow removal alone the result goes into *ppDes or a buffer made for it;
// with dewarping it is always a new buffer.
long correct(const uint8_t *src, int width, int height, long srcMode, long desMode, long resolution, unsigned mode,
             uint8_t **ppDes, uint32_t *pOutWidth, uint32_t *pOutHeight) {
  const uint8_t *work = nullptr;
  bool ownWork = false;
  int ww = 0, wh = 0;
  long err = workImage(src, width, height, srcMode, resolution, &work, &ownWork, &ww, &wh);
  if (err) return err;
  // Holds null for a borrowed work image, so the caller's source is not released with it.
  const GeoBlock<uint8_t> workHold(ownWork ? const_cast<uint8_t *>(work) : nullptr);
  const bool reduced = resolution > 100;

  BscLine line{};
  // A spread without a binding line still succeeds: it is delivered at its own size, only copied
  // or converted.
  if (!work || bscDetectBindingLine(work, ww, wh, &line) != 0) {
    BSCLOG(0x80000001, "[%s:%d] Error! Can not detect the binding line.\n", BSC_AT);
    *pOutWidth = uint32_t(width);
    *pOutHeight = uint32_t(height);
    return deliver(src, width, height, srcMode, desMode, ppDes);
  }
  // With a work image the resolution is at most 100 x width: no overflow.
  const int64_t scale = reduced ? int64_t(resolution) * 1024 / 100 : 1024;
  const uint64_t n = uint64_t(ww) * wh;
  // Zeroed because bscBuildEdgeMap writes edge pixels only and bscMarkSide ORs its bit into what
  // is there.
  GeoBlock<uint8_t> edges(static_cast<uint8_t *>(AllocateMemory64(nullptr, n, PM_ALLOC_ZERO)));
  if (!edges) return BSCLOG(0x80000001, "[%s:%d] Error! Allocate memory fail.\n", BSC_AT), ERR_LOWMEMORY;
  bscBuildEdgeMap(work, ww, wh, edges.get());
  bscMarkSide(edges.get(), ww, wh, line);
  BSCLOG(0x80000003, "[%s:%d] Checked! Preprocess done.\n", BSC_AT);

  GeoBlock<uint8_t> copy;  // the corrected working copy when dewarping follows
  // The copy between the two steps is gray for gray output and mode 4 for any colour; modes 8 and
  // 16 are left to the dewarping.
  const long copyMode = desMode == 2 ? 2 : 4;
  if (mode & BSC_SHADOW_REMOVAL) {
    uint8_t *maskRaw = nullptr;
    if ((err = bscPrepareMask(edges.get(), ww, wh, &maskRaw)) != 0) return err;
    GeoBlock<uint8_t> mask(maskRaw);
    int32_t *gainRaw = nullptr;
    err = bscComputeShadowGain(work, ww, wh, mask.get(), line, &gainRaw);
    // Takes ownership before err is tested, so a table left by a failed call is released as well.
    GeoBlock<int32_t> gain(gainRaw);
    if (err) return err;
    // Not needed once the gains exist; released before the source-size image is allocated.
    mask.reset();
    uint8_t *target = nullptr;
    long targetMode = desMode;
    // Tells a buffer allocated below from one the caller brought, which must not be freed on
    // failure.
    uint8_t *const before = *ppDes;
    if (mode & BSC_DEWARP) {
      targetMode = copyMode;
      // Starting from a null target gives a private copy, so the source stays unchanged even when
      // the caller passed it as the output. Gray to colour is refused here, in deliver, when
      // shadow removal is on.
      err = deliver(src, width, height, srcMode, copyMode, &target);
      copy.reset(target);
    } else {
      // If *ppDes is the source itself and the modes are equal, nothing is copied and the gains
      // are applied to the source in place.
      err = deliver(src, width, height, srcMode, desMode, ppDes);
      target = *ppDes;
    }
    if (err == 0)
      err = bscScaleSmoothApply(gain.get(), ww, wh, reduced, line, target, width, height, int(targetMode));
    if (err) {
      // Nothing half-done goes back: a buffer made here is released.
      if (!(mode & BSC_DEWARP) && *ppDes != before) FreeMemory(*ppDes), *ppDes = before;
      return err;
    }
    if (!(mode & BSC_DEWARP)) {
      *pOutWidth = uint32_t(width);
      *pOutHeight = uint32_t(height);
      BSCLOG(0x80000003, "[%s:%d] Checked! Shadow removal done.\n", BSC_AT);
      BSCLOG(0x80000003, "[%s:%d] Checked! Dewarping done.\n", BSC_AT);
      return 0;
    }
  }
  BSCLOG(0x80000003, "[%s:%d] Checked! Shadow removal done.\n", BSC_AT);

  // The dewarping reads the shadow-corrected copy if there is one, otherwise the source, each with
  // its own colour mode.
  const uint8_t *image = copy ? copy.get() : src;
  const long imageMode = copy ? copyMode : srcMode;
  BscResult dewarped{int(desMode), nullptr, 0, 0};
  err = bscDewarpImage({image, int(width), int(height), int(imageMode)}, {edges.get(), ww, wh, line}, scale, &dewarped,
                       nullptr);
  // The result replaces *ppDes at the end; a buffer the caller had there is neither filled nor
  // freed on this path.
  uint8_t *out = dewarped.pixels;
  uint32_t ow = dewarped.width, oh = dewarped.height;
  if (err == 1) {
    // A page without outline: the spread goes back as it stands.
    BSCLOG(0x80000001, "[%s:%d] Error! Can not find the page outline, dewarping skipped.\n", BSC_AT);
    // The corrected copy already has the mode asked for, so it is handed over; release keeps the
    // block from freeing what the caller now owns.
    if (copy && imageMode == desMode) {
      out = copy.release();
    } else if ((err = deliver(image, width, height, imageMode, desMode, &out)) != 0) {
      return err;
    }
    ow = uint32_t(width), oh = uint32_t(height);
  } else if (err) {
    return err;
  }
  *ppDes = out;
  *pOutWidth = ow;
  *pOutHeight = oh;
  BSCLOG(0x80000003, "[%s:%d] Checked! Dewarping done.\n", BSC_AT);
  return 0;
}

}  // namespace

// Returns 1 for a spread whose pages cannot be outlined, which correct answers with the undewarped
// image; other non-zero values are real errors. The work map and line are in work pixels, src is
// at source size, and scale joins the two.
long bscDewarpImage(const BscImage &src, const BscEdgeMap &work, int64_t scale, BscResult *out, BscLayout *layout) {
  if (work.width < 3 || work.height < 3) return 1;  // the tracer needs a 3 x 3 image
  const uint64_t n = uint64_t(work.width) * work.height;
  // The tracer gets its own map with the edge bit alone, since the side bits would count as
  // content; the original is still needed for the grids.
  GeoBlock<uint8_t> copy(static_cast<uint8_t *>(AllocateMemory64(nullptr, n, 0)));
  if (!copy) return BSCLOG(0x80000001, "[%s:%d] Error! Allocate memory fail.\n", BSC_AT), ERR_LOWMEMORY;
  for (uint64_t i = 0; i < n; ++i) copy.get()[i] = work.edges[i] & BSC_EDGE;
  SketchContour ws{};
  long err = scInitSketchContour(&ws, intptr_t(n), 1024, 1024);
  if (err == 0) err = scSketchContour(copy.get(), work.width, work.height, 1, &ws);
  if (err) {
    // Freed whether the set-up or the tracing failed.
    scFreeSketchContour(&ws);
    return err;
  }
  // A failed angle search is only logged; the grids are then built from whatever the array holds,
  // zero unless the search wrote to it.
  int32_t angles[2] = {0, 0};
  if (bscDetectPageAngles(work.width, work.height, work.line, &ws, angles) != 0)
    BSCLOG(0x80000002, "[%s:%d] Warnning! Can not get page angle.\n", BSC_AT);
  BscPoint grids[2 * BSC_GRID_POINTS];
  BscPages pages{grids, {0, 0}, {0, 0}};
  const long grid =
      bscBuildPageGrids(work.width, work.height, work.edges, &ws, work.line, angles, grids, pages.width, pages.height);
  // The grids are the last step to read the contours, and freeing them here covers both ways out
  // below.
  scFreeSketchContour(&ws);
  if (grid != 0) return 1;
  // Turns work pixels into source pixels in 1/1024 steps: 300 dpi gives 3072, so 100 becomes 300.
  // Results round down: 110 dpi gives 1126, and 1000 becomes 1099. The products are 64-bit.
  if (scale != 1024) {
    for (int k = 0; k < 2; ++k)
      pages.width[k] = int32_t((pages.width[k] * scale) >> 10),
      pages.height[k] = int32_t((pages.height[k] * scale) >> 10);
    for (BscPoint &g : grids) g.x = int32_t((g.x * scale) >> 10), g.y = int32_t((g.y * scale) >> 10);
  }
  // Copied after the scaling, so the layout shows the grids at source size.
  if (layout) std::memcpy(layout->grids, grids, sizeof grids);
  return bscDewarpPages(src, work.line.steep, pages, out, layout);
}

// Estimates the working memory from the size of the work image: 1000 x 800 pixels at 100 dpi give
// 5600000 bytes.
uint64_t BSCWorkBytes(uint32_t width, uint32_t height, uint16_t resolution) {
  constexpr uint64_t kBytesPerWorkPixel = 7;
  constexpr uint16_t kWorkDpi = 100;  // the work image's largest resolution
  const uint64_t n = resolution > kWorkDpi ? PMPixelsAtResolution(width, height, resolution, kWorkDpi)
                                           : uint64_t(width) * height;
  // Tested by division before multiplying, so a huge page reports UINT64_MAX instead of a wrapped,
  // small figure.
  return n > UINT64_MAX / kBytesPerWorkPixel ? UINT64_MAX : kBytesPerWorkPixel * n;
}

extern "C" long BSCBookScanCorrection(const uint8_t *pSrc, long width, long height, long srcColorMode,
                                      long desColorMode, long resolution, long mode, uint8_t **pDes,
                                      uint32_t *pWidth, uint32_t *pHeight) {
  // An installed double takes over before any check or message.
  if (const auto d = BSCBookScanCorrectionDouble().get())
    return d(pSrc, width, height, srcColorMode, desColorMode, resolution, mode, pDes, pWidth, pHeight);
  BSCLOG(0x80000001, "[%s:%d] Book Scan Correction start.\n", BSC_AT);
  // Checking both modes first means that the steps below see only 2, 4, 8 or 16.
  if (!bscBytesPerPixel(srcColorMode)) {
    BSCLOG(0x80000001, "[%s:%d] Warning! Not support source image color mode: %d.\n", BSC_AT, int(srcColorMode));
    return ERR_BADVALUE;
  }
  if (!bscBytesPerPixel(desColorMode)) {
    BSCLOG(0x80000001, "[%s:%d] Warning! Not support destination image color mode: %d.\n", BSC_AT,
           int(desColorMode));
    return ERR_BADVALUE;
  }
  // The resampler has no gray-to-colour variant.
  if (srcColorMode == 2 && desColorMode != 2 && !(mode & BSC_SHADOW_REMOVAL) && (mode & BSC_DEWARP)) {
    BSCLOG(0x80000001, "[%s:%d] Error! Not support input value of SrcColorMode:%d and DesColorMode:%d.\n", BSC_AT,
           int(srcColorMode), int(desColorMode));
    return ERR_BADVALUE;
  }
  // Other bits in mode are ignored, but at least one of these two must be set.
  if (!(mode & (BSC_SHADOW_REMOVAL | BSC_DEWARP))) {
    BSCLOG(0x80000001, "[%s:%d] Warning! Without assigning any Book Scan Correction processing mode.\n", BSC_AT);
    return ERR_BADVALUE;
  }
  // Sizes the toolkit takes as int, a work image the fill indexes in 32 bits.
  if (!pSrc || !pDes || !pWidth || !pHeight || width < 1 || height < 1 || width > 0x7FFFFFF ||
      height > 0x7FFFFFF || uint64_t(width) * height > 0x3FFFFFFF || resolution < 1) {
    BSCLOG(0x80000001, "[%s:%d] Warning! Bad image: %ld x %ld at %ld dpi.\n", BSC_AT, width, height, resolution);
    return ERR_BADVALUE;
  }
  // Width and height passed the limits above, so narrowing them to int loses nothing.
  const long result = correct(pSrc, int(width), int(height), srcColorMode, desColorMode, resolution,
                              unsigned(mode), pDes, pWidth, pHeight);
  BSCLOG(0x80000001, "[%s:%d] Book Scan Correction end.\n", BSC_AT);
  return result;
}

#undef BSCLOG
#undef BSC_AT
