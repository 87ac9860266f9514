/*
 * Allocates and frees image planes with a margin on all sides, and writes them out as debug
 * images. Each block is kept by its start for freeing, while users get a pointer to the first
 * pixel inside the margin. The single plane is allocated first because its stride fixes the layout
 * of the two blocks that hold three colour planes each.
 */
#include "bgp/BGPPlanes.h"

#include <cstring>

#include "bgp/BGPCommon.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"

namespace {

uint8_t *allocateZeroed(uint64_t bytes) {
  uint8_t *p = static_cast<uint8_t *>(bgpAllocateRetry(nullptr, bytes));
  if (!p)
    BGP_LOG_NOMEM(bytes);
  else
    std::memset(p, 0, size_t(bytes));
  return p;
}

uint64_t borderedBytes(int64_t bpl, int32_t height) { return uint64_t(bpl) * (uint64_t(height) + 2 * kBgpPlaneBorder); }

}  // namespace

BGPBorderedPlane::~BGPBorderedPlane() { release(); }

bool BGPBorderedPlane::allocate(int32_t width, int32_t height) {
  release();
  bpl_ = int64_t(width) + 2 * kBgpPlaneBorder;
  block_ = allocateZeroed(borderedBytes(bpl_, height));
  if (!block_) return false;
  // Skips the top border rows and then the left border: a width of 100 gives a stride of 116 and
  // an offset of 8 * 116 + 8 = 936 bytes.
  origin_ = block_ + kBgpPlaneBorder * bpl_ + kBgpPlaneBorder;
  return true;
}

void BGPBorderedPlane::release() {
  FreeMemoryInternal(block_);
  block_ = origin_ = nullptr;
}

BGPColourPlanes::~BGPColourPlanes() { releaseTriples(); }

bool BGPColourPlanes::allocate(int32_t width, int32_t height) {
  releaseTriples();
  width_ = width;
  height_ = height;
  if (!single_.allocate(width, height)) return false;
  const int64_t bpl = single_.bytesPerLine();
  const uint64_t planeBytes = borderedBytes(bpl, height);
  rgbBlock_ = allocateZeroed(3 * planeBytes);
  if (!rgbBlock_) return false;
  lccBlock_ = allocateZeroed(3 * planeBytes);
  if (!lccBlock_) return false;
  const int64_t origin = kBgpPlaneBorder * bpl + kBgpPlaneBorder;
  // The pointers are set only once both blocks exist, so after a failed call they are all null,
  // although single() may already be valid. Blocks obtained before the failure stay owned and go
  // with the next release.
  for (int c = 0; c < 3; ++c) {
    rgb[c] = rgbBlock_ + c * planeBytes + origin;
    lcc[c] = lccBlock_ + c * planeBytes + origin;
  }
  return true;
}

void BGPColourPlanes::releaseTriples() {
  FreeMemoryInternal(rgbBlock_);
  FreeMemoryInternal(lccBlock_);
  rgbBlock_ = lccBlock_ = nullptr;
  for (int c = 0; c < 3; ++c) rgb[c] = lcc[c] = nullptr;
}

void BGPColourPlanes::dump(int32_t resolution) const {
  static const char *const kRgbNames[3] = {"PMBGP_C_RGBImage0.tif", "PMBGP_C_RGBImage1.tif", "PMBGP_C_RGBImage2.tif"};
  static const char *const kLccNames[3] = {"PMBGP_C_LCCImage0.tif", "PMBGP_C_LCCImage1.tif", "PMBGP_C_LCCImage2.tif"};
  const int bpl = bytesPerLine();
  for (int c = 0; c < 3; ++c)
    if (rgb[c]) MDBG_IMG(7, rgb[c], bpl, height_, bpl, 2, resolution, resolution, kRgbNames[c]);
  for (int c = 0; c < 3; ++c)
    if (lcc[c]) MDBG_IMG(7, lcc[c], bpl, height_, bpl, 2, resolution, resolution, kLccNames[c]);
  MDBG_IMG(7, single(), bpl, height_, bpl, 2, resolution, resolution, "PMBGP_C_BGROI.tif");
}
