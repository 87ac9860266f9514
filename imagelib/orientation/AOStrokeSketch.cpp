// Debug sketches of the stroke path: stroke classes, match boxes and marked
// stroke sections painted over the gray image. The canvases exist only while
// debug images are on, since the dump is their only use.
#include <cstdio>
#include <cstring>

#include "core/PMArray2D.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "orientation/AOModule.h"
#include "orientation/AOStrokeOps.h"

namespace {

struct Rgb {
  uint8_t r, g, b;  // levels 0-255
};

// The two process-wide canvases; used under the detector's run lock.
struct SketchCanvases {
  uint8_t *classes = nullptr;                    // stroke class sketch
  int32_t classesStride = 0, classesHeight = 0;  // its row bytes and rows
  uint8_t *match = nullptr;                      // match sketch
  int32_t matchStride = 0, matchHeight = 0;      // its row bytes and rows
};
// A null canvas pointer means there is no canvas; the stored sizes count only while the pointer is
// set.
SketchCanvases g_canvas;

// Holds the run lock for a scope, so the early returns of the sketch functions release it too.
struct RunLock {
  RunLock() { AOLockRun(); }
  ~RunLock() { AOUnlockRun(); }
};

bool ImagesOn() { return (nDebugLevel.load() & PM_DBG_IMAGES) != 0; }

// Takes three bytes per pixel and returns null for an empty size or a failed allocation. The
// product is formed in 64 bits: 30000 by 30000 pixels need 2.7 billion bytes, more than an int32_t
// can hold.
uint8_t *NewCanvas(int32_t stride, int32_t height) {
  uint8_t *c = nullptr;
  if (stride <= 0 || height <= 0 || !AllocByteArray(3ull * uint64_t(stride) * uint64_t(height), &c)) return nullptr;
  return c;
}

// Clearing the pointer makes a second release harmless and lets the next sketch see that it must
// allocate again.
void Release(uint8_t **c) {
  if (*c) FreeByteArray(c);
  *c = nullptr;
}

void Dump(const uint8_t *canvas, int32_t width, int32_t height, int32_t stride, const char *name) {
  // Canvas rows are stride pixels apart even when the picture is narrower, so the row length in
  // bytes is 3 * stride.
  MDBG_IMG(0, canvas, width, height, 3 * stride, 4, 200, 200, name);
}

// Drops points outside the canvas, so callers can pass boxes and strokes that reach over its
// border. The column limit is the stride, not the image width. With stride 100, row 2 and column 5
// give pixel 205, at byte 615.
void Paint(uint8_t *canvas, int32_t stride, int32_t height, int64_t r, int64_t c, Rgb colour) {
  if (r < 0 || c < 0 || r >= height || c >= stride) return;
  uint8_t *p = canvas + (r * stride + c) * 3;
  p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
}

// The canvas must use the same stride as the image, since one offset serves both. Columns from
// width up to the stride keep their former content.
void CopyGray(uint8_t *canvas, const uint8_t *image, int32_t width, int32_t height, int32_t stride) {
  for (int64_t r = 0; r < height; ++r)
    for (int64_t c = 0; c < width && c < stride; ++c) {
      const uint8_t g = image[r * stride + c];
      uint8_t *p = canvas + (r * stride + c) * 3;
      p[0] = p[1] = p[2] = g;
    }
}

Rgb ClassColour(uint8_t ori) {
  switch (ori) {
    case AO_ORI_HORIZONTAL: return {255, 0, 0};
    case AO_ORI_VERTICAL: return {0, 255, 0};
    case AO_ORI_LEFT_FALL: return {0, 0, 255};
    case AO_ORI_RIGHT_FALL: return {255, 255, 0};
    case 255: return {128, 128, 128};
    default: return {255, 0, 255};
  }
}

}  // namespace

// Mode 1 just frees the canvas, and does so before the debug switch is looked at, so memory is
// returned even after images were turned off. Mode 2 picks the other output folder; the remaining
// modes draw in the same way.
void SketchStrokeClasses(const uint8_t *image, const AOStroke *set, int32_t count, int32_t width, int32_t height,
                         int32_t stride, int32_t number, int32_t mode) {
  RunLock lock;
  if (mode == 1) {
    Release(&g_canvas.classes);
    return;
  }
  if (!ImagesOn() || stride <= 0 || height <= 0) return;
  char name[64];
  std::snprintf(name, sizeof name, mode == 2 ? "SketchS/%dstoke.tif" : "Sketch/%dstoke.tif", number);
  SketchCanvases &k = g_canvas;
  // The canvas is reused while both dimensions fit and otherwise replaced by one of the new size.
  // A 100 by 50 canvas asked for 80 by 60 becomes 80 by 60.
  if (!k.classes || stride > k.classesStride || height > k.classesHeight) {
    Release(&k.classes);
    k.classes = NewCanvas(stride, height);
    // After a failed allocation the pointer is null, so the next call tries again whatever the
    // stored sizes say.
    if (!k.classes) return;
    k.classesStride = stride;
    k.classesHeight = height;
  }
  // White covers the padding columns that CopyGray skips; they appear in the dump, which is stride
  // pixels wide.
  std::memset(k.classes, 255, 3 * size_t(stride) * size_t(height));
  CopyGray(k.classes, image, width, height, stride);
  for (int32_t i = 0; i < count; ++i) {
    const AOStroke &s = set[i];
    const int32_t n = s.count < 0 ? 0 : (s.count > AO_STROKE_POINTS ? AO_STROKE_POINTS : s.count);
    for (int32_t j = 0; j < n; ++j) Paint(k.classes, stride, height, s.list_x[j], s.list_y[j], ClassColour(s.ori));
  }
  Dump(k.classes, stride, height, stride, name);
}

// Boxes gather on one canvas: mode 0 adds a box, mode 1 writes the picture and frees it. The gray
// background comes from the call that creates the canvas, and images passed later are ignored
// until mode 1 has released it.
void SketchMatchBox(const uint8_t *image, int32_t top, int32_t left, int32_t bottom, int32_t right, int32_t width,
                    int32_t height, int32_t stride, int32_t mode, int32_t colour) {
  RunLock lock;
  SketchCanvases &k = g_canvas;
  const Rgb c = colour == 1 ? Rgb{255, 0, 0} : colour == 2 ? Rgb{0, 255, 0} : colour == 4 ? Rgb{255, 255, 0}
                                                                                          : Rgb{0, 0, 255};
  // Creation does not depend on the mode, so mode 1 without an earlier box dumps the plain gray
  // image. Once the canvas exists, painting and release go on even if debug images are turned off.
  if (!k.match && ImagesOn()) {
    k.match = NewCanvas(stride, height);
    if (k.match) {
      k.matchStride = stride;
      k.matchHeight = height;
      CopyGray(k.match, image, width, height, stride);
    }
  }
  if (mode == 0 && k.match && bottom >= top) {
    for (int64_t x = left; x <= right; ++x) {
      Paint(k.match, k.matchStride, k.matchHeight, top, x, c);
      Paint(k.match, k.matchStride, k.matchHeight, bottom, x, c);
    }
    // The corners are already painted by the two horizontal sides. The 64-bit counter keeps top +
    // 1 from overflowing.
    for (int64_t y = int64_t(top) + 1; y < bottom; ++y) {
      Paint(k.match, k.matchStride, k.matchHeight, y, left, c);
      Paint(k.match, k.matchStride, k.matchHeight, y, right, c);
    }
  } else if (mode == 1 && k.match) {
    Dump(k.match, k.matchStride, k.matchHeight, k.matchStride, "match.tif");
    Release(&k.match);
  }
}

// Paints pixels with a nonzero mask red and the others gray; mask and image share one stride. The
// canvas is local and freed here, so the shared canvases and their lock are not involved.
void DrawStrokeSection(const uint8_t *image, const uint8_t *mask, int32_t width, int32_t height, int32_t stride) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "DrawStrokeSection");
  uint8_t *canvas = ImagesOn() ? NewCanvas(stride, height) : nullptr;
  if (canvas) {
    for (int64_t r = 0; r < height; ++r)
      for (int64_t c = 0; c < width && c < stride; ++c) {
        const int64_t o = r * stride + c;
        uint8_t *p = canvas + o * 3;
        if (mask[o] != 0)
          p[0] = 255, p[1] = p[2] = 0;
        else
          p[0] = p[1] = p[2] = image[o];
      }
    Dump(canvas, width, height, stride, "strokeSection.tif");
    Release(&canvas);
  }
  MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "DrawStrokeSection");
}
