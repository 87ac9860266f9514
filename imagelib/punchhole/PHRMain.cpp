// Punch-hole entries: detection into the caller's box buffer, repair from
// such a buffer, and detection with repair in one call.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

#include "core/PMDebug.h"
#include "core/PMPageCheck.h"
#include "punchhole/PHRModule.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/IMGConvert.h"
#include "toolkit/IMGNeighbourhood.h"

namespace {

// The 0 for an unsupported mode is what checkInput tests. Keep the modes the same as in layoutOf
// of PHRHoleRepair.cpp, or an image would be copied here and then returned unrepaired.
int bytesPerPixel(uint8_t mode) {
  switch (mode) {
    case 2: return 1;
    case 4: return 3;
    case 8:
    case 16: return 4;
    default: return 0;
  }
}

void logParameters(const char *start, uint32_t width, uint32_t height, uint16_t resolution, uint8_t mode, uint8_t r,
                   uint8_t g, uint8_t b, int32_t level) {
  MDBG(PHR_LOG, "", "", "[%s:%d] %s", "PHRMain", __LINE__, start);
  MDBG(PHR_LOG, "", "", "[%s:%d] ImageWidth = %d\n", "PHRMain", __LINE__, int(width));
  MDBG(PHR_LOG, "", "", "[%s:%d] ImageHeight = %d\n", "PHRMain", __LINE__, int(height));
  MDBG(PHR_LOG, "", "", "[%s:%d] Resolution = %d\n", "PHRMain", __LINE__, int(resolution));
  MDBG(PHR_LOG, "", "", "[%s:%d] SrcColorMode = %d\n", "PHRMain", __LINE__, int(mode));
  MDBG(PHR_LOG, "", "", "[%s:%d] BGColorR = %d\n", "PHRMain", __LINE__, int(r));
  MDBG(PHR_LOG, "", "", "[%s:%d] BGColorG = %d\n", "PHRMain", __LINE__, int(g));
  MDBG(PHR_LOG, "", "", "[%s:%d] BGColorB = %d\n", "PHRMain", __LINE__, int(b));
  MDBG(PHR_LOG, "", "", "[%s:%d] SensitiveLevel = %d\n", "PHRMain", __LINE__, int(level));
}

// text must be a string literal, since it is joined to the format at compile time, and a percent
// sign in it would be read as a conversion. __LINE__ is that of the place of use.
#define PHR_MSG(text) MDBG(PHR_LOG, "", "", "[%s:%d] " text, "PHRMain", __LINE__)

// Checks shared by the entries; ERR_BADVALUE before anything is allocated.
int32_t checkInput(const uint8_t *src, uint32_t width, uint32_t height, uint16_t resolution, uint8_t mode) {
  if (!bytesPerPixel(mode)) {
    PHR_MSG("Error! Bad value of source image color mode.\n");
    return ERR_BADVALUE;
  }
  // Resolution 0 would be a division by zero in detect, and the INT32_MAX limit lets width and
  // height be cast to int for the resize calls.
  if (!src || width == 0 || height == 0 || resolution < 1 || width > INT32_MAX || height > INT32_MAX) {
    PHR_MSG("Error! Bad value of input.\n");
    return ERR_BADVALUE;
  }
  return PHR_OK;
}

// The detection's lists in working pixels, then mapped to source pixels.
struct Detected {
  toolkit::OwnedArray<HoleRecord> circle, square, ellipse;  // owned arrays of PHR_MAX_HOLES records
  toolkit::OwnedArray<DoublePunchRecord> doublePunch;       // owned array of PHR_MAX_HOLES pairs
  // Valid while this object lives: PHRPunchHoleRemoval hands these pointers to the repair, whereas
  // PHRPunchHoleDetection copies the boxes out.
  PHRHoleLists lists{};                     // views of the arrays above with their counts
};

// k is the scale times 1024, which the shift by 10 takes out again; mg then widens the box on all
// four sides. The result may lie outside the page, and clampWindow cuts it when the hole is
// repaired.
void mapBox(int32_t *l, int32_t *t, int32_t *r, int32_t *b, int64_t k, int32_t mg) {
  *l = int32_t(((k * *l) >> 10) - mg);
  *t = int32_t(((k * *t) >> 10) - mg);
  *r = int32_t(((k * *r) >> 10) + mg);
  *b = int32_t(((k * *b) >> 10) + mg);
}

}  // namespace

// Rewrites the records in place, so a second call would scale them again. At resolution 300, k is
// 1536: with mg 14, a span from 100 to 120 becomes 150 - 14 = 136 to 180 + 14 = 194.
void PHRMapToSource(PHRHoleLists *l, uint16_t resolution, int32_t mg) {
  const int64_t k = int64_t(resolution) * 1024 / 200;
  for (auto [list, n] : {std::pair{l->circle, l->circleCount}, std::pair{l->square, l->squareCount},
                         std::pair{l->ellipse, l->ellipseCount}})
    for (int32_t i = 0; i < n; ++i) mapBox(&list[i].left, &list[i].top, &list[i].right, &list[i].bottom, k, mg);
  for (int32_t i = 0; i < l->doubleCount; ++i) {
    DoublePunchRecord &d = l->doublePunch[i];
    mapBox(&d.left1, &d.top1, &d.right1, &d.bottom1, k, mg);
    mapBox(&d.left2, &d.top2, &d.right2, &d.bottom2, k, mg);
  }
}

namespace {

// Steps shared by the detection and the removal: planes, edge mask,
// candidates, classification and the mapping back to source pixels.
int32_t detect(const uint8_t *src, uint32_t width, uint32_t height, uint16_t resolution, uint8_t mode, uint8_t bgR,
               uint8_t bgG, uint8_t bgB, int32_t level, Detected *out) {
  // Detection works at a resolution of 200: a page of 2480 x 3508 pixels at 300 becomes 1653 x
  // 2338, fractions dropped. The work size is checked before anything is allocated here.
  const int64_t w200 = int64_t(width) * 200 / resolution, h200 = int64_t(height) * 200 / resolution;
  if (PHRDetectionWorkBytes(width, height, resolution, mode) > kPMWorkMaxBytes) {
    PHR_MSG("Error! Allocate memory fail.\n");
    return ERR_LOWMEMORY;
  }
  const uint8_t bgGray = phrGrayOf(bgR, bgG, bgB);
  const int32_t given = phrBackgroundGiven(bgR, bgG, bgB);
  PHR_MSG("Preprocess start.\n");
  // The lists are allocated and given zero counts before the early return for tiny pages, so
  // PHR_OK comes with four usable arrays even when no hole was looked for.
  out->circle.reset(toolkit::allocArray<HoleRecord>(PHR_MAX_HOLES, 0));
  out->square.reset(toolkit::allocArray<HoleRecord>(PHR_MAX_HOLES, 0));
  out->ellipse.reset(toolkit::allocArray<HoleRecord>(PHR_MAX_HOLES, 0));
  out->doublePunch.reset(toolkit::allocArray<DoublePunchRecord>(PHR_MAX_HOLES, 0));
  if (!out->circle || !out->square || !out->ellipse || !out->doublePunch) {
    PHR_MSG("Error! Allocate memory fail.\n");
    return ERR_LOWMEMORY;
  }
  out->lists = {.circle = out->circle.get(),
                .square = out->square.get(),
                .ellipse = out->ellipse.get(),
                .doublePunch = out->doublePunch.get(),
                .circleCount = 0,
                .squareCount = 0,
                .ellipseCount = 0,
                .doubleCount = 0};
  // A page smaller than the bands plus a hole has no margin holes to find.
  if (w200 < 3 || h200 < 3) return PHR_OK;
  // A resolution below 200 enlarges the page, so sides that passed checkInput can still outgrow
  // int32_t here.
  if (w200 > INT32_MAX || h200 > INT32_MAX) {
    PHR_MSG("Error! Allocate memory fail.\n");
    return ERR_LOWMEMORY;
  }
  const int32_t w = int32_t(w200), h = int32_t(h200);
  const uint64_t n = uint64_t(w) * uint64_t(h);
  toolkit::OwnedArray<uint8_t> bgPlane(toolkit::allocArray<uint8_t>(n, PM_ALLOC_ZERO));
  toolkit::OwnedArray<uint8_t> colorPlane(toolkit::allocArray<uint8_t>(n, PM_ALLOC_ZERO));
  toolkit::OwnedArray<uint8_t> bridged(toolkit::allocArray<uint8_t>(n, PM_ALLOC_ZERO));
  // Not zeroed, unlike the others, because the resize or the gray conversion below supplies its
  // contents.
  toolkit::OwnedArray<uint8_t> gray(toolkit::allocArray<uint8_t>(n, 0));
  toolkit::OwnedArray<uint8_t> mask(toolkit::allocArray<uint8_t>(n, PM_ALLOC_ZERO));
  if (!bgPlane || !colorPlane || !bridged || !gray || !mask) {
    PHR_MSG("Error! Allocate memory fail.\n");
    return ERR_LOWMEMORY;
  }
  // Holds bare pointers to the planes above and must not outlive them. The band limits mark an
  // inner box PHR_BAND pixels in from each page edge.
  const PHRPlaneSet ps{.colorMode = mode,
                       .background = {.gray = bgGray, .r = bgR, .g = bgG, .b = bgB, .given = given},
                       .planes = {.color = colorPlane.get(), .bg = bgPlane.get(), .bridged = bridged.get()},
                       .band = {.top = PHR_BAND, .bottom = h - PHR_BAND, .left = PHR_BAND, .right = w - PHR_BAND}};
  if (mode == 2) {
    uint8_t *g = gray.get();
    if (imgResizeNearest(src, int(width), int(height), 2, w, h, 2, &g) != 0) {
      PHR_MSG("Error! Allocate memory fail.\n");
      return ERR_LOWMEMORY;
    }
    PHRMarkBackground(gray.get(), w, h, mode, ps);
  } else {
    // Target mode 4 gives three bytes a pixel for modes 4, 8 and 16 alike, hence n * 3. The buffer
    // belongs to this block, so it is released before the edge mask and contour steps.
    toolkit::OwnedArray<uint8_t> rgb(toolkit::allocArray<uint8_t>(n * 3, 0));
    uint8_t *p = rgb.get();
    if (!rgb || imgResizeNearest(src, int(width), int(height), mode, w, h, 4, &p) != 0) {
      PHR_MSG("Error! Allocate memory fail.\n");
      return ERR_LOWMEMORY;
    }
    PHRMarkBackground(rgb.get(), w, h, mode, ps);
    uint8_t *g = gray.get();
    // Up to a background gray of 70 the plain conversion is enough; from 71 on the gray plane
    // comes from a call that is also handed the plane set.
    if (bgGray <= 70) {
      if (imgRGBToGray(rgb.get(), w, h, &g) != 0) return ERR_LOWMEMORY;
    } else if (PHRMakeGrayAndColorPlane(rgb.get(), w, h, &g, ps) != 0) {
      return ERR_LOWMEMORY;
    }
  }
  if (PHRMakeEdgeMask(gray.get(), w, h, bgGray, mask.get()) != 0) return ERR_LOWMEMORY;
  const imgInnerBox inner = {ps.band.top, ps.band.bottom, ps.band.left, ps.band.right};
  // Dilating and then eroding with the same settings closes small breaks. The opposite order would
  // remove thin marks instead.
  imgDilateMargins(mask.get(), w, h, 1, 1, PHR_EDGE, nullptr, inner);
  imgErodeMargins(mask.get(), w, h, 1, 1, PHR_EDGE, nullptr, inner);
  // Runs after the closing and only for middle background grays: 71 and 179 are bridged, 70 and
  // 180 are not.
  if (bgGray >= 71 && bgGray <= 179) PHRBridgeGaps(mask.get(), w, h, ps);
  PHR_MSG("Preprocess end\n");

  SketchContour ws{};
  long rc = scInitSketchContour(&ws, intptr_t(n), 1024, 1024);
  if (rc != 0) return int32_t(rc);
  // Declared after scInitSketchContour has succeeded, so a failed start returns without the free
  // call, while each return below releases the workspace.
  struct WsGuard {
    SketchContour *ws;  // freed on return
    ~WsGuard() { scFreeSketchContour(ws); }
  } guard{&ws};
  rc = PHRTraceCandidates(mask.get(), w, h, ps, &ws);
  if (rc != 0) return int32_t(rc);

  PHR_MSG("Create buffer start.\n");
  CircleTemplate tpl;
  if (tpl.Build(w) != 0) {
    PHR_MSG("Error! Allocate memory fail.\n");
    return ERR_LOWMEMORY;
  }
  PHR_MSG("Create buffer end.\n");
  PHR_MSG("Hole detection start.\n");
  // Values outside 0 to 100 are pulled to the nearer end instead of being refused: -5 becomes 0
  // and 140 becomes 100.
  const int32_t lv = level < 0 ? 0 : level > 100 ? 100 : level;
  rc = PHRHoleDetect(gray.get(), mask.get(), w, h, bgGray, lv, ws, tpl, &out->lists, ps);
  if (rc != 0) {
    PHR_MSG("Error! Hole detection memory no enough.\n");
    return int32_t(rc);
  }
  const PHRHoleLists &l = out->lists;
  if (l.squareCount > 0) MDBG(PHR_LOG, "", "", "[%s:%d] Detected %d SquareHole.\n", "PHRMain", __LINE__, l.squareCount);
  if (l.circleCount > 0) MDBG(PHR_LOG, "", "", "[%s:%d] Detected %d CircleHole.\n", "PHRMain", __LINE__, l.circleCount);
  if (l.ellipseCount > 0)
    MDBG(PHR_LOG, "", "", "[%s:%d] Detected %d EllipseHole.\n", "PHRMain", __LINE__, l.ellipseCount);
  if (l.doubleCount > 0)
    MDBG(PHR_LOG, "", "", "[%s:%d] Detected %d DoublePunchHole.\n", "PHRMain", __LINE__, l.doubleCount);
  PHR_MSG("Hole detection end.\n");
  // Must come last: the steps above work in pixels at resolution 200, while the callers need
  // source pixels. An error return leaves the records unmapped, so the lists are meant for use
  // after PHR_OK.
  PHRMapToSource(&out->lists, resolution, phrBoxMargin(resolution, bgGray));
  return PHR_OK;
}

// The output image: the caller's buffer or a new one, holding a copy of the source.
uint8_t *outputCopy(const uint8_t *src, uint64_t bytes, uint8_t **pDes) {
  uint8_t *des = *pDes;
  if (!des) {
    des = static_cast<uint8_t *>(toolkit::allocBytes(bytes, 0));
    if (!des) return nullptr;
    *pDes = des;
  }
  std::memcpy(des, src, size_t(bytes));
  return des;
}

}  // namespace

// Counts the pixel planes of detect: five of one byte for mode 2, and three bytes more for the RGB
// copy in the other modes. A product beyond 64 bits becomes UINT64_MAX instead of wrapping to a
// small number that would pass the limit check.
uint64_t PHRDetectionWorkBytes(uint32_t width, uint32_t height, uint16_t resolution, uint8_t mode) {
  const uint64_t n = PMPixelsAtResolution(width, height, resolution, 200);
  const uint64_t planes = mode == 2 ? 5 : 8;
  return n > UINT64_MAX / planes ? UINT64_MAX : planes * n;
}

// At resolution 300 a background gray above 70 gives 14 and a darker one 5. Results of 2 or less
// are raised to 3, as at resolution 100 with a dark background, where 1.97 truncates to 1.
int32_t phrBoxMargin(uint16_t resolution, uint8_t bgGray) {
  const int32_t mg = int32_t(double(resolution) * (bgGray > 70 ? 1.2 : 0.5) / 25.4);
  return mg <= 2 ? 3 : mg;
}

// On success the caller owns the four arrays, which are nonnull even with zero counts, as
// PHRPunchHoleRepair requires; that function frees them. Pointers already in *boxes are
// overwritten without being freed, so do not pass a buffer that still owns arrays. If detect
// fails, *boxes is not touched.
int32_t PHRPunchHoleDetection(const uint8_t *src, uint32_t width, uint32_t height, uint16_t resolution,
                              uint8_t mode, uint8_t bgR, uint8_t bgG, uint8_t bgB, int32_t level,
                              PunchHoleBoxBuffer *boxes) {
  // A function installed here takes over the whole call with the arguments as given, ahead of
  // logging and checks. The other two entries start the same way.
  if (const auto d = PHRPunchHoleDetectionDouble().get())
    return d(src, width, height, resolution, mode, bgR, bgG, bgB, level, boxes);
  logParameters("Punch Hole Detection start.\n", width, height, resolution, mode, bgR, bgG, bgB, level);
  int32_t rc = checkInput(src, width, height, resolution, mode);
  if (rc == PHR_OK && !boxes) {
    PHR_MSG("Error! Bad value of input.\n");
    rc = ERR_BADVALUE;
  }
  if (rc != PHR_OK) return rc;
  Detected d;
  rc = detect(src, width, height, resolution, mode, bgR, bgG, bgB, level, &d);
  if (rc == PHR_OK) {
    PHR_MSG("Hole repair change start.\n");
    std::memset(boxes, 0, sizeof(*boxes));
    toolkit::OwnedArray<PunchHoleBox> sq(toolkit::allocArray<PunchHoleBox>(PHR_MAX_HOLES, 0));
    toolkit::OwnedArray<PunchHoleBox> ci(toolkit::allocArray<PunchHoleBox>(PHR_MAX_HOLES, 0));
    toolkit::OwnedArray<PunchHoleBox> el(toolkit::allocArray<PunchHoleBox>(PHR_MAX_HOLES, 0));
    toolkit::OwnedArray<DoublePunchBox> dp(toolkit::allocArray<DoublePunchBox>(PHR_MAX_HOLES, 0));
    // All four must exist before any is released into *boxes. On failure the owners free what was
    // allocated and *boxes stays zeroed.
    if (!sq || !ci || !el || !dp) {
      PHR_MSG("Error! Allocate memory fail.\n");
      rc = ERR_LOWMEMORY;
    } else {
      const PHRHoleLists &l = d.lists;
      auto copy = [](PunchHoleBox *to, const HoleRecord *from, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
          to[i] = {.left = from[i].left, .top = from[i].top, .right = from[i].right, .bottom = from[i].bottom};
      };
      copy(sq.get(), l.square, l.squareCount);
      copy(ci.get(), l.circle, l.circleCount);
      copy(el.get(), l.ellipse, l.ellipseCount);
      for (int32_t i = 0; i < l.doubleCount; ++i) {
        const DoublePunchRecord &r = l.doublePunch[i];
        dp.get()[i] = {{r.left1, r.top1, r.right1, r.bottom1}, {r.left2, r.top2, r.right2, r.bottom2}};
      }
      boxes->square = sq.release();
      boxes->circle = ci.release();
      boxes->ellipse = el.release();
      boxes->doublePunch = dp.release();
      boxes->squareCount = l.squareCount;
      boxes->circleCount = l.circleCount;
      boxes->ellipseCount = l.ellipseCount;
      boxes->doubleCount = l.doubleCount;
      PHR_MSG("Hole repair change end.\n");
    }
  }
  PHR_MSG("Punch Hole Detection End.\n");
  return rc;
}

// Repairs the holes in boxes without detecting again; level is just logged. Once the output image
// exists, the four arrays are freed whether or not the repair succeeds. The earlier error returns
// leave them with the caller.
int32_t PHRPunchHoleRepair(const uint8_t *src, uint32_t width, uint32_t height, uint16_t resolution, uint8_t mode,
                           const PHRFillColor &fill, int32_t level, PunchHoleBoxBuffer *boxes, uint8_t **pDes) {
  if (const auto d = PHRPunchHoleRepairDouble().get())
    return d(src, width, height, resolution, mode, fill, level, boxes, pDes);
  logParameters("Punch Hole Detection start.\n", width, height, resolution, mode, fill.r, fill.g, fill.b, level);
  if (!boxes || !boxes->square || !boxes->circle || !boxes->ellipse || !boxes->doublePunch) {
    PHR_MSG("Error! Box Buffer is NULL.\n");
    return PHR_NOBUFFER;
  }
  int32_t rc = checkInput(src, width, height, resolution, mode);
  if (rc != PHR_OK) return rc;
  // The counts must be in range because the boxes are copied into stack arrays of PHR_MAX_HOLES
  // entries.
  auto bad = [](int32_t n) { return n < 0 || n > PHR_MAX_HOLES; };
  if (!pDes || bad(boxes->squareCount) || bad(boxes->circleCount) || bad(boxes->ellipseCount) ||
      bad(boxes->doubleCount)) {
    PHR_MSG("Error! Bad value of input.\n");
    return ERR_BADVALUE;
  }
  const uint64_t bytes = uint64_t(width) * height * uint64_t(bytesPerPixel(mode));
  // Must be read before outputCopy, which sets *pDes and so hides who supplied the buffer.
  const bool ownOutput = *pDes == nullptr;
  uint8_t *des = outputCopy(src, bytes, pDes);
  if (!des) {
    PHR_MSG("Error! Allocate memory fail.\n");
    return ERR_LOWMEMORY;
  }
  HoleRecord circle[PHR_MAX_HOLES], square[PHR_MAX_HOLES], ellipse[PHR_MAX_HOLES];
  DoublePunchRecord dbl[PHR_MAX_HOLES];
  auto copy = [](HoleRecord *to, const PunchHoleBox *from, int32_t n) {
    // The repair does not read score, so 0 serves as filler.
    for (int32_t i = 0; i < n; ++i)
      to[i] = {.left = from[i].left, .top = from[i].top, .right = from[i].right, .bottom = from[i].bottom, .score = 0};
  };
  copy(circle, boxes->circle, boxes->circleCount);
  copy(square, boxes->square, boxes->squareCount);
  copy(ellipse, boxes->ellipse, boxes->ellipseCount);
  for (int32_t i = 0; i < boxes->doubleCount; ++i) {
    const DoublePunchBox &b = boxes->doublePunch[i];
    dbl[i] = {.left1 = b.first.left,
              .top1 = b.first.top,
              .right1 = b.first.right,
              .bottom1 = b.first.bottom,
              .left2 = b.second.left,
              .top2 = b.second.top,
              .right2 = b.second.right,
              .bottom2 = b.second.bottom,
              .score = 0};
  }
  const PHRHoleSet holes = {.circle = circle,
                            .circleCount = boxes->circleCount,
                            .square = square,
                            .squareCount = boxes->squareCount,
                            .doublePunch = dbl,
                            .doubleCount = boxes->doubleCount,
                            .ellipse = ellipse,
                            .ellipseCount = boxes->ellipseCount};
  rc = PHRRepairHoles({.image = des, .width = width, .height = height, .resolution = resolution, .mode = mode},
                      phrGrayOf(fill.r, fill.g, fill.b), holes);
  // PHRRepairHoles reports failure before it changes any pixel, so a buffer supplied by the caller
  // then holds a plain copy of the source.
  if (rc != PHR_OK && ownOutput) {  // a failed call hands out no new image
    FreeMemory(*pDes);
    *pDes = nullptr;
  }
  PHR_MSG("Punch Hole Detection End.\n");
  FreeMemory(boxes->square);
  FreeMemory(boxes->circle);
  FreeMemory(boxes->ellipse);
  FreeMemory(boxes->doublePunch);
  return rc;
}

// The output image is made after detection has succeeded, so a failed detection leaves *pDes
// alone. With no holes found the result is a plain copy of the source.
int32_t PHRPunchHoleRemoval(const uint8_t *src, uint32_t width, uint32_t height, uint16_t resolution, uint8_t mode,
                            uint8_t bgR, uint8_t bgG, uint8_t bgB, int32_t level, uint8_t **pDes) {
  if (const auto d = PHRPunchHoleRemovalDouble().get())
    return d(src, width, height, resolution, mode, bgR, bgG, bgB, level, pDes);
  logParameters("Punch Hole Removel start.\n", width, height, resolution, mode, bgR, bgG, bgB, level);
  int32_t rc = checkInput(src, width, height, resolution, mode);
  if (rc == PHR_OK && !pDes) {
    PHR_MSG("Error! Bad value of input.\n");
    rc = ERR_BADVALUE;
  }
  if (rc != PHR_OK) return rc;
  Detected d;
  rc = detect(src, width, height, resolution, mode, bgR, bgG, bgB, level, &d);
  if (rc == PHR_OK) {
    PHR_MSG("Hole repair start.\n");
    const uint64_t bytes = uint64_t(width) * height * uint64_t(bytesPerPixel(mode));
    const bool ownOutput = *pDes == nullptr;
    uint8_t *des = outputCopy(src, bytes, pDes);
    if (!des) {
      PHR_MSG("Error! Allocate memory fail.\n");
      rc = ERR_LOWMEMORY;
    } else {
      // l points into d, which lives to the end of the function, so the records go to the repair
      // without being copied.
      const PHRHoleLists &l = d.lists;
      const PHRHoleSet holes = {.circle = l.circle,
                                .circleCount = l.circleCount,
                                .square = l.square,
                                .squareCount = l.squareCount,
                                .doublePunch = l.doublePunch,
                                .doubleCount = l.doubleCount,
                                .ellipse = l.ellipse,
                                .ellipseCount = l.ellipseCount};
      rc = PHRRepairHoles({.image = des, .width = width, .height = height, .resolution = resolution, .mode = mode},
                          phrGrayOf(bgR, bgG, bgB), holes);
      if (rc != PHR_OK && ownOutput) {  // a failed call hands out no new image
        FreeMemory(*pDes);
        *pDes = nullptr;
      }
      PHR_MSG("Hole repair end.\n");
    }
  }
  PHR_MSG("Punch Hole Removal End.\n");
  return rc;
}

#undef PHR_MSG
