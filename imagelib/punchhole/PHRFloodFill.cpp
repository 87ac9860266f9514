// Removal from a hole-candidate map: its connected regions, found on a
// 200-dpi copy, are mapped back, widened and repaired by interpolation.
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/PMDebug.h"
#include "punchhole/PHRModule.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/IMGConvert.h"
#include "toolkit/IMGRegionLabel.h"

namespace {
#define FF_MSG(...) MDBG(PHR_LOG, "", "", "[%s:%d] " __VA_ARGS__)
}  // namespace

// level is only logged. candidates holds one byte per pixel at full page size. If *pDes is null,
// the output is allocated here and handed to the caller; otherwise the caller's buffer is filled
// and must hold width * height * bpp bytes. *pDes stays as it was on an error return.
int32_t PHRPunchHoleRemovalFloodFill(const PHRSourcePage &page, const uint8_t *candidates, PHRBackground bg,
                                     int32_t level, uint8_t **pDes) {
  FF_MSG("Punch Hole Removel start.\n", "PHRMain", __LINE__);
  FF_MSG("ImageWidth = %d\n", "PHRMain", __LINE__, int(page.width));
  FF_MSG("ImageHeight = %d\n", "PHRMain", __LINE__, int(page.height));
  FF_MSG("Resolution = %d\n", "PHRMain", __LINE__, int(page.resolution));
  FF_MSG("SrcColorMode = %d\n", "PHRMain", __LINE__, int(page.mode));
  FF_MSG("BGColorR = %d\n", "PHRMain", __LINE__, int(bg.r));
  FF_MSG("BGColorG = %d\n", "PHRMain", __LINE__, int(bg.g));
  FF_MSG("BGColorB = %d\n", "PHRMain", __LINE__, int(bg.b));
  FF_MSG("SensitiveLevel = %d\n", "PHRMain", __LINE__, int(level));
  const int bpp = page.mode == 2 ? 1 : page.mode == 4 ? 3 : (page.mode == 8 || page.mode == 16) ? 4 : 0;
  if (!bpp) {
    FF_MSG("Error! Bad value of source image color mode.\n", "PHRMain", __LINE__);
    return ERR_BADVALUE;
  }
  if (!page.pixels || !candidates || !pDes || page.width == 0 || page.height == 0 || page.resolution < 1 ||
      page.width > INT32_MAX || page.height > INT32_MAX) {
    FF_MSG("Error! Bad value of input.\n", "PHRMain", __LINE__);
    return ERR_BADVALUE;
  }
  // Scale from the 200-dpi copy back to the page, in 1/1024 steps. At 300 dpi k is 1536, so column
  // 100 of the copy maps to (100 * 1536) >> 10 = 150.
  const int64_t k = int64_t(page.resolution) * 1024 / 200;
  const int64_t w200 = int64_t(page.width) * 200 / page.resolution, h200 = int64_t(page.height) * 200 / page.resolution;
  // M is half a millimetre in pixels and R the dilation radius, both rounded down: at 300 dpi M is
  // 5 and R is 7.
  const int64_t M = int64_t(double(page.resolution) * 0.5 / 25.4), R = page.resolution / 40;
  const uint64_t full = uint64_t(page.width) * page.height;
  int32_t rc = PHR_OK;
  FF_MSG("Preprocess start.\n", "PHRMain", __LINE__);
  if (w200 < 1 || h200 < 1 || w200 > INT32_MAX || h200 > INT32_MAX) {
    // Nothing to label: the output is the source.
    const uint64_t bytes = full * uint64_t(bpp);
    if (!*pDes) *pDes = static_cast<uint8_t *>(toolkit::allocBytes(bytes, 0));
    if (!*pDes) return ERR_LOWMEMORY;
    std::memcpy(*pDes, page.pixels, size_t(bytes));
    return PHR_OK;
  }
  const int32_t w = int32_t(w200), h = int32_t(h200);
  const uint64_t small = uint64_t(w) * uint64_t(h);
  toolkit::OwnedArray<uint8_t> reduced(toolkit::allocArray<uint8_t>(small, 0));
  toolkit::OwnedArray<uint8_t> bilevel(toolkit::allocArray<uint8_t>(small, PM_ALLOC_ZERO));
  toolkit::OwnedArray<int32_t> labels(toolkit::allocArray<int32_t>(full, PM_ALLOC_ZERO));
  toolkit::OwnedArray<int32_t> dilated(toolkit::allocArray<int32_t>(full, PM_ALLOC_ZERO));
  // ws starts zeroed because the guard below hands it to imgFreeRegionLabels on every exit from
  // here, even when an earlier failure kept imgInitRegionLabels from running.
  imgRegionLabels ws{};
  struct Guard {
    imgRegionLabels *ws;  // freed on return
    ~Guard() { imgFreeRegionLabels(ws); }
  } guard{&ws};
  uint8_t *r = reduced.get();
  // The null tests come first, so the resize runs only with all four buffers present. Whatever
  // code the resize fails with, the caller gets ERR_LOWMEMORY.
  if (!reduced || !bilevel || !labels || !dilated ||
      imgResizeNearest(candidates, int(page.width), int(page.height), 2, w, h, 2, &r) != 0) {
    FF_MSG("Error! Allocate memory fail.\n", "PHRMain", __LINE__);
    rc = ERR_LOWMEMORY;
  }
  if (rc == PHR_OK) {
    for (uint64_t i = 0; i < small; ++i) bilevel.get()[i] = reduced.get()[i] > 128 ? 1 : 0;
    FF_MSG("Preprocess end\n", "PHRMain", __LINE__);
    // A failed init leaves rc at PHR_OK, so it is turned into ERR_LOWMEMORY below; a failed
    // labelling keeps its own code.
    if (imgInitRegionLabels(&ws, w, h) != 0 || (rc = int32_t(imgLabelRegions(bilevel.get(), w, h, 1, &ws))) != 0) {
      FF_MSG("FloodFill fail.\n", "PHRMain", __LINE__);
      if (rc == PHR_OK) rc = ERR_LOWMEMORY;
    }
  }
  toolkit::OwnedArray<LabelledHole> holes;
  uint8_t *des = nullptr;
  if (rc == PHR_OK) {
    FF_MSG("Create buffer start.\n", "PHRMain", __LINE__);
    holes.reset(toolkit::allocArray<LabelledHole>(PHR_MAX_HOLES, 0));
    FF_MSG("Create buffer end.\n", "PHRMain", __LINE__);
    FF_MSG("Hole repair start.\n", "PHRMain", __LINE__);
    des = *pDes ? *pDes : static_cast<uint8_t *>(toolkit::allocBytes(full * uint64_t(bpp), 0));
    if (!holes || !des) {
      // Only a buffer allocated here is freed; one supplied by the caller stays theirs.
      if (des && !*pDes) toolkit::freeBytes(des);
      FF_MSG("Error! Allocate memory fail.\n", "PHRMain", __LINE__);
      rc = ERR_LOWMEMORY;
    } else {
      *pDes = des;
      // The repair works on a copy of the source, so pixels it does not touch keep their original
      // values.
      std::memcpy(des, page.pixels, size_t(full * uint64_t(bpp)));
    }
  }
  if (rc == PHR_OK) {
    int32_t n = 0;
    // Records are read from index 1. Regions beyond PHR_MAX_HOLES accepted ones are left
    // unrepaired.
    for (int32_t i = 1; i <= ws.count && n < PHR_MAX_HOLES; ++i) {
      const imgRegionRecord &reg = ws.records[i];
      // A region touching the border of the reduced copy is not treated as a hole.
      if (reg.left == 0 || reg.top == 0 || reg.right == w - 1 || reg.bottom == h - 1) continue;
      // The margin M makes up for the precision lost in the reduction. With left = 100 at 300 dpi
      // the box starts at 150 - 5 = 145, clamped to the page.
      const int64_t l = std::max<int64_t>(((reg.left * k) >> 10) - M, 0);
      const int64_t t = std::max<int64_t>(((reg.top * k) >> 10) - M, 0);
      const int64_t rr = std::min<int64_t>(((reg.right * k) >> 10) + M, int64_t(page.width) - 1);
      const int64_t b = std::min<int64_t>(((reg.bottom * k) >> 10) + M, int64_t(page.height) - 1);
      for (int64_t y = t; y <= b; ++y)
        for (int64_t x = l; x <= rr; ++x) {
          const uint64_t o = uint64_t(y) * page.width + uint64_t(x);
          // The clamp matters at the far edge: a 301-pixel row at 300 dpi reduces to 200 columns,
          // yet x = 300 maps to column 200, one past the end.
          const int64_t sx = std::min<int64_t>(x * 200 / page.resolution, w - 1);
          const int64_t sy = std::min<int64_t>(y * 200 / page.resolution, h - 1);
          // The reduced map tells which region a pixel belongs to, while the full-size candidate
          // map keeps the outline sharp. The label test also keeps out neighbouring regions that
          // reach into this box.
          if (candidates[o] && ws.labelMap[sy * w + sx] == reg.label) labels.get()[o] = reg.label;
        }
      holes.get()[n++] = {
          .left = int32_t(l), .top = int32_t(t), .right = int32_t(rr), .bottom = int32_t(b), .label = reg.label};
    }
    for (int32_t i = 0; i < n; ++i) {
      LabelledHole &hole = holes.get()[i];
      // Growth is collected apart from hole, because the loops below still use the hole's own
      // bounds.
      struct {
        int64_t left, top, right, bottom;  // the hole's box grown by the dilation, pixels
      } grown{.left = hole.left, .top = hole.top, .right = hole.right, .bottom = hole.bottom};
      for (int64_t y = hole.top; y <= hole.bottom; ++y)
        for (int64_t x = hole.left; x <= hole.right; ++x) {
          if (labels.get()[uint64_t(y) * page.width + uint64_t(x)] != hole.label) continue;
          const int64_t x0 = std::max<int64_t>(x - R, 0), x1 = std::min<int64_t>(x + R, int64_t(page.width) - 1);
          const int64_t y0 = std::max<int64_t>(y - R, 0), y1 = std::min<int64_t>(y + R, int64_t(page.height) - 1);
          // Each labelled pixel sets a square of 2 * R + 1 pixels a side, 15 at 300 dpi. The map
          // holds 255 for all holes alike, so only labels tells them apart.
          for (int64_t yy = y0; yy <= y1; ++yy)
            for (int64_t xx = x0; xx <= x1; ++xx) dilated.get()[uint64_t(yy) * page.width + uint64_t(xx)] = 255;
          grown.left = std::min(grown.left, x0), grown.top = std::min(grown.top, y0);
          grown.right = std::max(grown.right, x1), grown.bottom = std::max(grown.bottom, y1);
        }
      // Another M is added so the box reaches past the dilated area. With the hole's leftmost
      // pixel at 150, R = 7 and M = 5, dilation reaches 143 and the box starts at 138.
      hole.left = int32_t(std::max<int64_t>(grown.left - M, 0));
      hole.top = int32_t(std::max<int64_t>(grown.top - M, 0));
      hole.right = int32_t(std::min<int64_t>(grown.right + M, int64_t(page.width) - 1));
      hole.bottom = int32_t(std::min<int64_t>(grown.bottom + M, int64_t(page.height) - 1));
    }
    PHRRepairLabelledHoles(des, labels.get(), dilated.get(), page.width, page.height, page.resolution, page.mode,
                           holes.get(), n);
    FF_MSG("Hole repair end.\n", "PHRMain", __LINE__);
  }
  FF_MSG("Punch Hole Removal End.\n", "PHRMain", __LINE__);
  return rc;
}

#undef FF_MSG
