// Working planes of the colour searches: a bordered single plane (mask or
// region map) and the RGB and LCC triples at a reduced resolution. Blocks come
// zero-filled from the retrying allocator and are released with the object.
#pragma once
#include <cstdint>

constexpr int32_t kBgpPlaneBorder = 8;

// One zero-filled plane with kBgpPlaneBorder pixels on every side.
class BGPBorderedPlane {
 public:
  BGPBorderedPlane() = default;
  BGPBorderedPlane(const BGPBorderedPlane &) = delete;
  BGPBorderedPlane &operator=(const BGPBorderedPlane &) = delete;
  ~BGPBorderedPlane();
  // False (logged) when the block cannot be had.
  bool allocate(int32_t width, int32_t height);
  void release();
  uint8_t *origin() const { return origin_; }
  int64_t bytesPerLine() const { return bpl_; }

 private:
  uint8_t *block_ = nullptr;   // the allocation, border included
  uint8_t *origin_ = nullptr;  // first pixel inside the border
  int64_t bpl_ = 0;            // bytes a row, border included
};

// RGB and LCC triples of one size plus a single plane, all with the same stride.
class BGPColourPlanes {
 public:
  BGPColourPlanes() = default;
  BGPColourPlanes(const BGPColourPlanes &) = delete;
  BGPColourPlanes &operator=(const BGPColourPlanes &) = delete;
  ~BGPColourPlanes();
  bool allocate(int32_t width, int32_t height);
  // The triples go once detection is done; the single plane stays.
  void releaseTriples();
  // Debug images of the triples and the single plane at level 7.
  void dump(int32_t resolution) const;

  uint8_t *rgb[3] = {};  // R, G, B planes at origin, bytesPerLine() a row
  uint8_t *lcc[3] = {};  // L, C1, C2 planes at origin, bytesPerLine() a row
  uint8_t *single() const { return single_.origin(); }
  int32_t bytesPerLine() const { return int32_t(single_.bytesPerLine()); }

 private:
  uint8_t *rgbBlock_ = nullptr;     // the allocation of the RGB triple
  uint8_t *lccBlock_ = nullptr;     // the allocation of the LCC triple
  BGPBorderedPlane single_;         // the single plane, which sets the stride
  int32_t width_ = 0, height_ = 0;  // pixels; width_ is stored but never read
};
