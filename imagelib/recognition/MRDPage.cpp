// The page stage of the zone reader: finds the side of the page that holds the
// zone from the character-like objects of its four margin bands, turns the page
// so that the zone lies level at the bottom and cuts the 200-row strip.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "recognition/MRDBlock.h"
#include "recognition/MRDFloodFill.h"
#include "recognition/MRDLog.h"
#include "recognition/MRDNetwork.h"
#include "recognition/MRDPreprocess.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Evidence gathered for one page margin: band 0 is the top, 1 the left, 2 the bottom and 3 the
// right. The object pointers lead into the flood fill context, so a band is of use only while that
// context lives.
struct Band {
  std::vector<MRDObject *> objects;  // the band's objects
  std::vector<uint8_t> valid;        // per object: 1 kept, 0 dropped as too close to another
  int32_t angleCount[180] = {};      // pairs in a row per whole degree, a count
  double angleSum[180] = {};         // their angles summed, degrees
  int32_t widths[100] = {};          // kept objects per width, pixels
  int32_t heights[100] = {};         // kept objects per height, pixels
  int64_t score = 0;                 // alike pairs in a row or a column, a count
};

double CX(const MRDObject *o) { return (o->left + o->right) * 0.5; }
double CY(const MRDObject *o) { return (o->top + o->bottom) * 0.5; }

// Side by side: one centre row strictly inside the other's rows.
bool SideBySide(const MRDObject *a, const MRDObject *b) {
  return (CY(a) > b->top && CY(a) < b->bottom) || (CY(b) > a->top && CY(b) < a->bottom);
}
// The SideBySide test turned by 90 degrees: one centre column strictly inside the other's columns.
bool Stacked(const MRDObject *a, const MRDObject *b) {
  return (CX(a) > b->left && CX(a) < b->right) || (CX(b) > a->left && CX(b) < a->right);
}

// Returns the middle of the three neighbouring bins with the largest sum, so sizes that differ by
// a pixel count together. With 4 objects at 20, 5 at 21 and 3 at 22 the sum 12 at 21 wins. A tie
// keeps the smaller size, and empty bins give 0.
int32_t Mode3(const int32_t bins[100]) {
  int32_t best = 0, at = 0;
  for (int32_t k = 1; k <= 98; ++k) {
    const int32_t s = bins[k - 1] + bins[k] + bins[k + 1];
    if (s > best) {
      best = s;
      at = k;
    }
  }
  return at;
}

// Removes ink too thin to survive an erosion: a line one pixel wide vanishes in the first pass and
// leaves nothing to grow back. The outermost rows and columns are never changed, and the image
// must hold only 0 and 255.
void Opening(Bytes &bw, int32_t width, int32_t height) {
  if (height < 3 || width < 3) return;
  for (int pass = 0; pass < 2; ++pass) {
    const uint8_t from = pass == 0 ? 255 : 0;  // erode ink, then grow it back
    // Each pass reads from a copy, so a pixel changed in this pass doesn't affect its neighbours
    // in the same pass.
    const Bytes copy = bw;
    for (int32_t y = 1; y < height - 1; ++y)
      for (int32_t x = 1; x < width - 1; ++x) {
        const int64_t i = static_cast<int64_t>(y) * width + x;
        if (copy[i] != from) continue;
        if (copy[i - 1] != from || copy[i + 1] != from || copy[i - width] != from || copy[i + width] != from)
          bw[i] = 255 - from;
      }
  }
}

// Turns the page so that the chosen band lies at the bottom.
void Orient(const Bytes &src, Bytes &dst, int32_t width, int32_t height, int band) {
  const int64_t n = static_cast<int64_t>(width) * height;
  dst.resize(static_cast<size_t>(n));
  if (band == 2) {
    dst = src;
  } else if (band == 0) {
    // Reversing the pixel order is a half turn, which brings the top band to the bottom.
    for (int64_t i = 0; i < n; ++i) dst[static_cast<size_t>(i)] = src[static_cast<size_t>(n - 1 - i)];
  } else {
    const int32_t newWidth = height;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        // Quarter turns: for band 1 the left column x = 0 lands in row width - 1, the bottom one,
        // and for band 3 the right column x = width - 1 does. The result is height wide and width
        // high.
        const int32_t row = band == 1 ? width - 1 - x : x, col = band == 1 ? y : height - 1 - y;
        dst[static_cast<size_t>(static_cast<int64_t>(row) * newWidth + col)] =
            src[static_cast<size_t>(static_cast<int64_t>(y) * width + x)];
      }
  }
}

// Copies into a block the caller releases with FreeMemory. At least one byte is requested, so null
// can be read as lack of memory.
uint8_t *Handed(const uint8_t *from, int64_t bytes) {
  auto *p = static_cast<uint8_t *>(AllocateMemory64(nullptr, static_cast<uint64_t>(std::max<int64_t>(bytes, 1)), 0));
  if (p && bytes > 0) std::memcpy(p, from, static_cast<size_t>(bytes));
  return p;
}

}  // namespace

// Sorts the character-sized objects of the cleaned page into four margin bands and scores each
// band by its pairs of alike objects in line; the highest score marks the zone's side. Returns 0,
// 1 when the page has no objects, or an error code, and sets side only on 0. On 0 bilevel also
// receives the cleaned image, with the interior blanked if that step ran and the specks removed.
int MRDFindZoneSide(const uint8_t *gray, uint8_t *bilevel, int32_t width, int32_t height, uint8_t threeLines,
                    MRDZoneSide *side) {
  if (MRDAdaptiveBinarize(gray, bilevel, width, height) != 0) {
    MRD_LOG("MRD BW preprocess fail.\n");
    return ERR_LOWMEMORY;
  }
  Bytes bw(bilevel, bilevel + static_cast<int64_t>(width) * height);
  // Blanks everything but a frame of 200 pixels: a page 1000 wide and 700 high loses columns 200
  // to 799 of rows 200 to 499. A side of 400 or less has no interior left to blank.
  if (!threeLines && width > 400 && height > 400)
    for (int32_t y = 200; y <= height - 201; ++y)
      std::memset(bw.data() + static_cast<int64_t>(y) * width + 200, 0, static_cast<size_t>(width - 400));
  Opening(bw, width, height);

  MRDFloodFillContext ctx{};
  if (int rc = MRDFloodFillCreate(&ctx, width, height)) {
    MRD_LOG("MRD Flood fill create buffer fail.\n");
    return rc;
  }
  struct Release {
    MRDFloodFillContext *c;  // released on return
    ~Release() { MRDFloodFillRelease(c); }
  } release{&ctx};
  MRDFloodFillLabel(&ctx, bw.data(), width, height, 255);
  if (ctx.objectCount == 0) {
    MRD_LOG("MRD Flood fill detect object fail.\n");
    return 1;
  }

  Band bands[4];
  // Objects are numbered from 1, so the loop includes objectCount itself.
  for (int32_t k = 1; k <= ctx.objectCount; ++k) {
    MRDObject *o = &ctx.objects[k];
    // The upper limit of 99 also keeps both sizes inside the 100 bins of Band, which are indexed
    // with them unchecked below.
    const bool candidate = o->width >= 6 && o->width <= 99 && o->height >= 6 && o->height <= 99;
    if (candidate) {
      // Tall objects can only join the top or bottom band and wide ones, as characters lying on
      // their side would be, only the left or right band. Equal width and height joins none.
      if (o->width < o->height) {
        const int32_t cy = (o->top + o->bottom) / 2;
        if (cy > 0 && cy < 200)
          bands[0].objects.push_back(o);
        else if (cy > height - 200 && cy < height)
          bands[2].objects.push_back(o);
      } else if (o->width > o->height) {
        const int32_t cx = (o->left + o->right) / 2;
        if (cx > 0 && cx < 200)
          bands[1].objects.push_back(o);
        else if (cx > width - 200 && cx < width)
          bands[3].objects.push_back(o);
      }
    } else if (o->pixelCount <= 24) {
      // Wipes specks of at most 24 pixels. The label test spares pixels of other objects that
      // reach into the same box.
      for (int32_t y = o->top; y <= o->bottom; ++y)
        for (int32_t x = o->left; x <= o->right; ++x) {
          const int64_t i = static_cast<int64_t>(y) * width + x;
          if (ctx.labelMap[i] == o->label) bw[static_cast<size_t>(i)] = 0;
        }
    }
  }

  int best = 0;
  int64_t bestScore = -1;
  for (int b = 0; b < 4; ++b) {
    Band &band = bands[b];
    const bool rows = b == 0 || b == 2;  // bands 0 and 2 hold upright lines
    const size_t n = band.objects.size();
    band.valid.assign(n, 1);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j) {
        const MRDObject *A = band.objects[i], *B = band.objects[j];
        int64_t gap;
        if (rows) {
          if (!SideBySide(A, B)) continue;
          gap = CX(B) > CX(A) ? B->left + 1 - A->right : A->left + 1 - B->right;
        } else {
          if (!Stacked(A, B)) continue;
          gap = CY(B) > CY(A) ? B->top + 1 - A->bottom : A->top + 1 - B->bottom;
        }
        // With A ending at column 20, a B starting at 22 gives 22 + 1 - 20 = 3 and both are
        // dropped; a start at 23 gives 4 and both stay. Overlapping objects go too. Pairs with an
        // already dropped object are still tested, so the outcome doesn't depend on the object
        // order.
        if (gap <= 3) band.valid[i] = band.valid[j] = 0;
      }
    for (size_t i = 0; i < n; ++i) {
      if (!band.valid[i]) continue;
      const MRDObject *A = band.objects[i];
      band.widths[A->width]++;
      band.heights[A->height]++;
      for (size_t j = i + 1; j < n; ++j) {
        if (!band.valid[j]) continue;
        const MRDObject *B = band.objects[j];
        const double rw = static_cast<double>(A->width) / B->width, rh = static_cast<double>(A->height) / B->height;
        // The limits are reciprocals, so swapping A and B gives the same answer. Widths of 20 and
        // 24 give 0.83 and pass, 20 and 26 give 0.77 and fail.
        if (!(rw > 0.8 && rw < 1.25 && rh > 0.8 && rh < 1.25)) continue;
        const bool along = rows ? SideBySide(A, B) : Stacked(A, B);
        const bool across = rows ? Stacked(A, B) : SideBySide(A, B);
        if (along) {
          // Centres lie on half pixels, so the small addend keeps the divisor from being 0 when
          // both share a column.
          double angle = std::atan((CY(A) - CY(B)) / (CX(A) - CX(B) + 0.00001)) * 180 / M_PI;
          // A line has no direction, so angles are folded into 0 to 180: -2 becomes 178.
          if (angle < 0) angle += 180;
          const int bin = std::clamp(static_cast<int>(angle), 0, 179);
          band.angleCount[bin]++;
          band.angleSum[bin] += angle;
          band.score++;
        } else if (across) {
          // Pairs across the line direction, such as characters of two zone lines above each
          // other, raise the score but say nothing about the skew.
          band.score++;
        }
      }
    }
    // The strict comparison gives a tie to the lower band number. Starting from -1, a page without
    // any pairs ends at band 0 with score 0.
    if (band.score > bestScore) {
      bestScore = band.score;
      best = b;
    }
  }
  const Band &zone = bands[best];
  side->band = best;
  side->charWidth = Mode3(zone.widths);
  side->charHeight = Mode3(zone.heights);
  side->skew = 0;
  int32_t top = 0;
  // The skew is the mean angle of the fullest whole-degree bin, the lowest one on a tie: 1.2, 1.4
  // and 1.6 share bin 1 and give 1.4. Without pairs it stays 0.
  for (int k = 0; k < 180; ++k)
    if (zone.angleCount[k] > top) {
      top = zone.angleCount[k];
      side->skew = zone.angleSum[k] / zone.angleCount[k];
    }
  // Bands 1 and 3 were measured before the quarter turn that Orient makes, so the sizes swap and
  // the angle moves by 90.
  if (best == 1 || best == 3) {
    side->skew += 90;
    std::swap(side->charWidth, side->charHeight);
  }
  // Brings the angle to at most 90 either way: a side band measured at 88 becomes 178 and then -2.
  if (side->skew > 90) side->skew -= 180;
  std::memcpy(bilevel, bw.data(), bw.size());
  return 0;
}

// Resets each line to "no boxes" as well, so a repeated call finds nothing to free. The box
// pointers must be null or valid on entry.
void MRDReleaseLines(MRDWork *work) {
  for (MRDLine &line : work->lines) {
    if (line.boxes) FreeMemory(line.boxes);
    line.boxes = nullptr;
    line.first = line.last = -1;
  }
}

// Converts the page to gray, finds the zone's side, turns and straightens the page, cuts the
// bottom strip and passes it to the block stage. A result of 0 doesn't prove that a strip exists:
// a page without objects, or one lower than the strip, also returns 0 with the three image
// pointers null. Otherwise the caller owns those images and the line box arrays.
int MRDPreprocessImage(const MRDSourcePage &page, uint8_t threeLines, MRDWork *work, const MRDPreprocessOutput &out) {
  (void)page.resolution;
  MRD_LOG("MRD preprocess image start.\n");
  *out.bilevelStrip = *out.grayStrip = *out.straightened = nullptr;
  for (MRDLine &line : work->lines) line.first = line.last = -1;
  int rc = 0;
  bool handedOut = false;
  // Declared outside the try so that the clean-up after it frees them on every path, an exception
  // included.
  uint8_t *rotated = nullptr, *rotatedGray = nullptr;
  try {
    const int64_t pixels = std::max<int64_t>(0, static_cast<int64_t>(page.width) * page.height);
    Bytes gray(static_cast<size_t>(pixels)), bw(static_cast<size_t>(pixels));
    if (page.width < 1 || page.height < 1 || (page.mode != 2 && page.mode != 4)) {
      MRD_LOG("MRD Not support image mode.\n");
      rc = MRD_ERR_NOT_FOUND;
    } else if (page.mode == 2) {
      std::memcpy(gray.data(), page.image, static_cast<size_t>(pixels));
    } else {
      for (int64_t i = 0; i < pixels; ++i) {
        const uint8_t *p = page.image + 3 * i;
        // The weights add up to 1, so the value fits a byte, and the fraction is cut off: 10, 20,
        // 31 gives 1 + 12 + 9.3 = 22.3, stored as 22.
        gray[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<int32_t>((0.1 * p[0] + 0.6 * p[1]) + 0.3 * p[2]));
      }
    }
    // Runs once; a break leads straight to the shared clean-up below.
    do {
      if (rc) break;
      MRDZoneSide side{};
      rc = MRDFindZoneSide(gray.data(), bw.data(), page.width, page.height, threeLines, &side);
      // A page without objects isn't treated as an error: rc goes back to 0 and the outputs stay
      // null.
      if (rc == 1) {
        rc = 0;
        break;
      }
      if (rc) break;
      const int best = side.band;
      int32_t charWidth = side.charWidth, charHeight = side.charHeight;

      Bytes orientedBw, orientedGray;
      Orient(bw, orientedBw, page.width, page.height, best);
      Orient(gray, orientedGray, page.width, page.height, best);
      const int32_t ow = (best == 1 || best == 3) ? page.height : page.width,
                    oh = (best == 1 || best == 3) ? page.width : page.height;

      MRD_LOG("MRD method Rotate Image.\n");

      int32_t sw = 0, sh = 0, gw = 0, gh = 0;
      rc = MRDRotateImage(orientedBw.data(), &rotated, ow, oh, &sw, &sh, side.skew);
      if (rc) {
        MRD_LOG("MRD Rotate src image fail is %d.\n", rc);
        break;
      }
      // Makes the image two-valued again if the rotation blended neighbouring pixels: 128 becomes
      // 0 and 129 becomes 255.
      for (int64_t i = 0; i < static_cast<int64_t>(sw) * sh; ++i) rotated[i] = rotated[i] >= 129 ? 255 : 0;
      rc = MRDRotateImage(orientedGray.data(), &rotatedGray, ow, oh, &gw, &gh, side.skew);
      if (rc) {
        MRD_LOG("MRD Rotate gray image fail is %d.\n", rc);
        break;
      }
      // A page lower than the strip has no zone to read.
      if (sh < MRD_STRIP_ROWS) break;
      MRD_LOG("MRD method Find goal seat.\n");
      const int64_t stripBytes = static_cast<int64_t>(sw) * MRD_STRIP_ROWS;
      // Offset of the last MRD_STRIP_ROWS rows, where the turn has put the zone. It serves both
      // images, as they had equal sizes and were rotated by the same angle.
      const int64_t skip = static_cast<int64_t>(sh - MRD_STRIP_ROWS) * sw;
      *out.bilevelStrip = Handed(rotated + skip, stripBytes);
      *out.grayStrip = Handed(rotatedGray + skip, stripBytes);
      for (MRDLine &line : work->lines) {
        line.boxes = static_cast<MRDCharBox *>(AllocateMemory64(nullptr, static_cast<uint64_t>(sw) * sizeof(MRDCharBox), 0));
        if (line.boxes) std::memset(line.boxes, 0, static_cast<size_t>(sw) * sizeof(MRDCharBox));
        line.first = line.last = -1;
      }
      if (!*out.bilevelStrip || !*out.grayStrip || !work->lines[0].boxes || !work->lines[1].boxes || !work->lines[2].boxes) {
        MRD_LOG("Error! Allocate memory fail.\n");
        rc = ERR_LOWMEMORY;
        break;
      }
      *out.straightened = rotatedGray;
      // The caller owns this image now, so the pointer is cleared to keep the clean-up from
      // freeing it.
      rotatedGray = nullptr;
      *out.straightWidth = gw;
      *out.straightHeight = gh;
      *out.stripWidth = sw;
      *out.stripHeight = MRD_STRIP_ROWS;
      // Set before the block stage; if that stage fails, the nonzero rc still has all outputs
      // released.
      handedOut = true;
      rc = MRDBlockPreprocess(*out.bilevelStrip, *out.grayStrip, sw, MRD_STRIP_ROWS, charWidth, charHeight, work, out.lineBoxes,
                              threeLines);
      if (rc) {
        MRD_LOG("MRD Block image fail is %d.\n", rc);
        break;
      }
      // The boxes come back in strip rows and are moved to rows of the straightened page: with sh
      // = 1500 and a 200-row strip, row 40 becomes 1340.
      for (int l = 0; l < (threeLines ? 3 : 2); ++l) {
        out.lineBoxes[4 * l + 2] += sh - MRD_STRIP_ROWS;
        out.lineBoxes[4 * l + 3] += sh - MRD_STRIP_ROWS;
      }
    } while (false);
  } catch (const std::bad_alloc &) {
    MRD_LOG("Error! Allocate memory fail.\n");
    rc = ERR_LOWMEMORY;
  }
  if (rotated) FreeMemory(rotated);
  if (rotatedGray) FreeMemory(rotatedGray);
  if (rc != 0 || !handedOut) {
    if (rc != 0) MRD_LOG("MRD preprocess image fail.\n");
    for (uint8_t **p : {out.bilevelStrip, out.grayStrip, out.straightened}) {
      if (*p) FreeMemory(*p);
      *p = nullptr;
    }
    MRDReleaseLines(work);
  }
  MRD_LOG("MRD preprocess image end.\n");
  return rc;
}
