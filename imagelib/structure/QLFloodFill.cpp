// Scan-line flood fill: runs left and right of each seed, neighbours above and
// below (and diagonally past a run's ends) become the seeds of the next pass.
#include "structure/QLFloodFill.h"

#include <utility>

#include "structure/QLMemory.h"
#include "structure/QLRecords.h"

namespace {

// Owner of the blocks a raw fill allocates in mode 8. Mode 1 grows its lists under the caller's
// key instead, so releasing this owner at the end leaves the caller's lists alone.
QL_OWNER_KEY(kFillRaw);

// A seed list; grow() resizes it to a capacity in points, keeping its points.
struct SeedList {
  // count never exceeds capacity: probe() grows the list before it appends. Both are in points,
  // while grow takes bytes, so each caller of grow converts and then updates capacity itself.
  ContourPoint *points = nullptr;       // the seeds
  int64_t capacity = 0;  // points
  int32_t count = 0;                    // seeds in the list
  // Writes the block's address back through points because growing may move it; a non-zero result
  // ends the fill.
  int32_t (*grow)(void *ctx, uint64_t bytes, ContourPoint **points) = nullptr;
  void *ctx = nullptr;                  // passed to grow
};

struct RecordCtx {
  int32_t pool;                         // memory pool
  QLBuffer *record;                     // the list's record
};

// Takes the address from the record again after the call, whatever the result, so that the seed
// list follows the record when its data moves.
int32_t growRecord(void *ctx, uint64_t bytes, ContourPoint **points) {
  auto *c = static_cast<RecordCtx *>(ctx);
  const int32_t rc = QLGrowRecord(c->pool, c->record, bytes, 0);
  *points = static_cast<ContourPoint *>(c->record->data);
  return rc;
}

// block and size point at the caller's own variables or at locals of the raw fill, so growth in
// mode 1 is visible to the caller afterwards.
struct RawCtx {
  int32_t pool;                         // memory pool
  void **block;                         // the list's block
  int32_t *size;                        // its size, bytes
  QLOwnerKey key;                       // owner the block is grown under
};

// Resizes the block under its owner and stores address and size back together, so the two stay in
// step.
int32_t growRaw(void *ctx, uint64_t bytes, ContourPoint **points) {
  auto *c = static_cast<RawCtx *>(ctx);
  // The size is reported in an int32, so a larger request is not attempted and ends like a failed
  // allocation.
  void *p = bytes <= INT32_MAX ? QLAllocate(c->pool, *c->block, uint32_t(bytes), QL_ALLOC_ZERO, c->key) : nullptr;
  if (!p) {
    // After a failure the old block is given up too, and the pointer and size are cleared, so the
    // caller is not left with a stale address.
    if (*c->block) QLFreeBlock(c->pool, *c->block);
    *c->block = nullptr;
    *c->size = 0;
    *points = nullptr;
    return QL_LOWMEMORY;
  }
  *c->block = p;
  *c->size = int32_t(bytes);
  *points = static_cast<ContourPoint *>(p);
  return QL_SUCCESS;
}

// Step 2: room for 2 x width points.
int32_t prepare(SeedList *l, int32_t width) {
  // Two points per column, since a painted pixel adds at most one seed above and one below: width
  // 9 asks for 18 points. As width is at least 1, run() has room for its first seed.
  const int64_t want = 2 * int64_t(width);
  // A list that is already large enough is used as it stands, so lists kept between fills are not
  // grown again.
  if (l->points && l->capacity >= want) return QL_SUCCESS;
  const int32_t rc = l->grow(l->ctx, uint64_t(want) * sizeof(ContourPoint), &l->points);
  if (rc != QL_SUCCESS) return rc;
  l->capacity = want;
  return QL_SUCCESS;
}

// Fills one region for a given pixel test. The fill value itself must not match: painting is what
// takes a pixel out of the region, and without that the passes would not end. The entry points
// check this before they build a Filler.
template <class Match>
class Filler {
 public:
  Filler(uint8_t *data, int64_t stride, int32_t w, int32_t h, uint8_t fill, Match match)
      : data_(data), stride_(stride), w_(w), h_(h), fill_(fill), match_(match) {}

  // The seed must match and cur must hold at least one point. Each pass consumes cur while probe()
  // collects into next_; the fill ends with the first pass that adds no seed. On an error the
  // box's width and height are not set.
  int32_t run(int32_t sx, int32_t sy, QLRegionBox *box, SeedList *cur, SeedList *nxt) {
    box_ = box;
    box->left = box->right = sx;
    box->top = box->bottom = sy;
    box->pixelCount = 0;
    cur->points[0] = ContourPoint{sx, sy};
    cur->count = 1;
    nxt->count = 0;
    next_ = nxt;
    for (;;) {
      for (int32_t i = 0; i < cur->count; ++i) {
        const int32_t rc = fillPoint(cur->points[i].x, cur->points[i].y);
        if (rc != QL_SUCCESS) return rc;
      }
      // Emptied before the swap, because this list collects the seeds of the following pass.
      cur->count = 0;
      if (next_->count == 0) break;
      // Exchanges the two pointers, not the points, so a list that grew keeps its larger block.
      std::swap(cur, next_);
    }
    box->width = box->right - box->left + 1;
    box->height = box->bottom - box->top + 1;
    return QL_SUCCESS;
  }

 private:
  uint8_t *at(int32_t x, int32_t y) const { return data_ + int64_t(y) * stride_ + x; }
  bool matches(int32_t x, int32_t y) const { return match_(*at(x, y)); }

  // Appends the matching neighbours above and below (x, y); true when any was.
  int32_t probe(int32_t x, int32_t y, bool *appended) {
    // The row is tested before the pixel is read, so nothing above the first or below the last
    // line is touched.
    const bool up = y > 0 && matches(x, y - 1);
    const bool down = y + 1 < h_ && matches(x, y + 1);
    *appended = up || down;
    if (!*appended) return QL_SUCCESS;
    const int32_t n = int32_t(up) + int32_t(down);
    SeedList *l = next_;
    // Growing by two points per column is enough for the one or two points added here. With width
    // 9, 17 seeds and 2 more do not fit in 18, so the capacity becomes 36.
    if (l->capacity < int64_t(l->count) + n) {
      const int64_t cap = l->capacity + 2 * int64_t(w_);
      const int32_t rc = l->grow(l->ctx, uint64_t(cap) * sizeof(ContourPoint), &l->points);
      if (rc != QL_SUCCESS) return rc;
      l->capacity = cap;
    }
    if (up) {
      l->points[l->count++] = ContourPoint{x, y - 1};
      // The box can grow when the seed is queued, before it is painted, because a queued pixel
      // matches and so belongs to the region.
      if (box_->top > y - 1) box_->top = y - 1;
    }
    if (down) {
      l->points[l->count++] = ContourPoint{x, y + 1};
      if (box_->bottom < y + 1) box_->bottom = y + 1;
    }
    return QL_SUCCESS;
  }

  // Painting comes before probing and makes the pixel stop matching, so it is counted once even
  // when several seeds lead to it.
  int32_t paint(int32_t x, int32_t y) {
    *at(x, y) = fill_;
    ++box_->pixelCount;
    bool unused;
    return probe(x, y, &unused);
  }

  int32_t fillPoint(int32_t sx, int32_t sy) {
    // The same pixel can be queued more than once, from neighbouring runs or as a diagonal; by the
    // second time it is painted and is skipped here.
    if (!matches(sx, sy)) return QL_SUCCESS;
    int32_t rc;
    bool appended;
    for (int32_t x = sx;;) {  // left run
      if ((rc = paint(x, sy)) != QL_SUCCESS) return rc;
      // Tested before the step left, so x does not go below 0.
      if (x == 0) {
        box_->left = 0;
        break;
      }
      --x;
      if (!matches(x, sy)) {
        // x is now the first pixel that does not match, and its upper and lower neighbours touch
        // the run's end diagonally. Probing them makes the fill 8-connected.
        if ((rc = probe(x, sy, &appended)) != QL_SUCCESS) return rc;
        // With a run painted from column 3, x is 2: the box reaches 2 when a diagonal neighbour
        // was queued there, otherwise 3.
        const int32_t l = appended ? x : x + 1;
        if (l < box_->left) box_->left = l;
        break;
      }
    }
    // The left run has painted the seed already, so this one starts beside it.
    int32_t x = sx + 1;  // right run
    // The box needs no update here: its right side took in this column at the start or when the
    // seed was queued.
    if (x >= w_) return QL_SUCCESS;
    while (matches(x, sy)) {
      if ((rc = paint(x, sy)) != QL_SUCCESS) return rc;
      if (x == w_ - 1) {
        box_->right = w_ - 1;
        return QL_SUCCESS;
      }
      ++x;
    }
    // The mirror of the left end: a run painted up to column 5 stops at x = 6, and the box reaches
    // 6 if a diagonal was queued, else 5.
    if ((rc = probe(x, sy, &appended)) != QL_SUCCESS) return rc;
    const int32_t r = appended ? x : x - 1;
    if (r > box_->right) box_->right = r;
    return QL_SUCCESS;
  }

  uint8_t *data_;                       // the image's first line
  int64_t stride_;                      // bytes from one line to the next
  int32_t w_, h_;                       // px, lines
  uint8_t fill_;                        // value written into filled pixels
  Match match_;                         // which pixels belong to the region
  QLRegionBox *box_ = nullptr;          // box and count of the region being filled
  SeedList *next_ = nullptr;            // seed list the next row's seeds go to
};

// The modes in which a record can be grown; fillRecords() refuses others before a pixel changes.
bool listModeOk(const QLBuffer *b) { return b->mode == QL_MODE_TRACKED || b->mode == QL_MODE_HEAP; }

// Binds the two records to seed lists, gives both their starting room and runs the fill. The
// callers have checked the seed and the fill value.
template <class Match>
int32_t fillRecords(int32_t pool, QLImage *image, int32_t sx, int32_t sy, uint8_t fill, QLRegionBox *region,
                    QLBuffer *current, QLBuffer *next, Match match) {
  RecordCtx cc{pool, current}, nc{pool, next};
  SeedList cur, nxt;
  int32_t rc = QL_SUCCESS;
  for (auto [list, ctx] : {std::pair<SeedList *, RecordCtx *>{&cur, &cc}, {&nxt, &nc}}) {
    if (!listModeOk(ctx->record)) return QL_NODATA;
    list->points = static_cast<ContourPoint *>(ctx->record->data);
    // Record capacities are in bytes. An empty record gives 0 points, which makes prepare()
    // allocate.
    list->capacity = ctx->record->capacity > 0 ? ctx->record->capacity / int64_t(sizeof(ContourPoint)) : 0;
    list->grow = growRecord;
    list->ctx = ctx;
    if ((rc = prepare(list, image->width)) != QL_SUCCESS) return rc;
  }
  Filler<Match> f(image->data, image->bytesPerLine, image->width, image->height, fill, match);
  rc = f.run(sx, sy, region, &cur, &nxt);
  // Also done when the fill failed, so no leftover seeds remain in the records; their capacity
  // stays for the next call.
  current->count = next->count = 0;
  return rc;
}

// Must come before outside() and before the seed is read, as both use the image.
bool badCall(const QLImage *image, int32_t sx, int32_t sy, const QLRegionBox *region, const QLBuffer *current,
             const QLBuffer *next) {
  return !image || !image->data || !region || !current || !next || image->width < 1 || image->height < 1;
}

bool outside(const QLImage *image, int32_t sx, int32_t sy) {
  return sx < 0 || sy < 0 || sx >= image->width || sy >= image->height;
}

}  // namespace

int32_t QLFloodFillMasked(int32_t pool, QLImage *image, int32_t seedX, int32_t seedY, uint8_t mask, uint8_t fill,
                          QLRegionBox *region, QLBuffer *current, QLBuffer *next) {
  if (badCall(image, seedX, seedY, region, current, next) || outside(image, seedX, seedY)) return QL_PARAERROR;
  // A fill value with a bit of the mask would still match after painting. For mask 1, fill 17 is
  // refused and 16 is accepted.
  if (fill & mask) return QL_NODATA;
  if (!(image->data[int64_t(seedY) * image->bytesPerLine + seedX] & mask)) return QL_SEEDREFUSED;
  return fillRecords(pool, image, seedX, seedY, fill, region, current, next,
                     [mask](uint8_t v) { return (v & mask) != 0; });
}

int32_t QLFloodFillEqual(int32_t pool, QLImage *image, int32_t seedX, int32_t seedY, uint8_t fill,
                         QLRegionBox *region, QLBuffer *current, QLBuffer *next) {
  if (badCall(image, seedX, seedY, region, current, next) || outside(image, seedX, seedY)) return QL_PARAERROR;
  // Read before filling and captured by value, because the seed pixel is soon overwritten.
  const uint8_t value = image->data[int64_t(seedY) * image->bytesPerLine + seedX];
  if (value == fill) return QL_SEEDREFUSED;
  return fillRecords(pool, image, seedX, seedY, fill, region, current, next,
                     [value](uint8_t v) { return v == value; });
}

int32_t QLFloodFillEqualRaw(int32_t pool, uint8_t *pixels, int32_t width, int32_t height, int32_t seedX, int32_t seedY,
                            uint8_t fill, QLRegionBox *region, const QLFillLists &lists, QLOwnerKey key) {
  if (!pixels || !region || width < 1 || height < 1 || seedX < 0 || seedY < 0 || seedX >= width || seedY >= height)
    return QL_PARAERROR;
  if (lists.mode != 1 && lists.mode != 8) return QL_PARAERROR;
  if (lists.mode == 1 && (!lists.currentBlock || !lists.currentSize || !lists.nextBlock || !lists.nextSize))
    return QL_PARAERROR;
  const uint8_t value = pixels[int64_t(seedY) * width + seedX];
  if (value == fill) return QL_NOTHING;
  void *tmpBlocks[2] = {nullptr, nullptr};
  int32_t tmpSizes[2] = {0, 0};
  const bool temporary = lists.mode == 8;
  // Decides which blocks outlive the call: those under key stay with the caller, those under
  // kFillRaw are released at the return.
  const QLOwnerKey owner = temporary ? kFillRaw : key;
  RawCtx cc{pool, temporary ? &tmpBlocks[0] : lists.currentBlock, temporary ? &tmpSizes[0] : lists.currentSize, owner};
  RawCtx nc{pool, temporary ? &tmpBlocks[1] : lists.nextBlock, temporary ? &tmpSizes[1] : lists.nextSize, owner};
  SeedList cur, nxt;
  int32_t rc = QL_SUCCESS;
  for (auto [list, ctx] : {std::pair<SeedList *, RawCtx *>{&cur, &cc}, {&nxt, &nc}}) {
    list->points = static_cast<ContourPoint *>(*ctx->block);
    list->capacity = *ctx->size > 0 ? *ctx->size / int64_t(sizeof(ContourPoint)) : 0;
    list->grow = growRaw;
    list->ctx = ctx;
    // If the second list cannot be prepared in mode 1, the first stays with the caller at its new
    // size; temporaries are released.
    if ((rc = prepare(list, width)) != QL_SUCCESS) return QLFreeOwnerAndReturn(pool, rc, kFillRaw);
  }
  auto match = [value](uint8_t v) { return v == value; };
  // Rows of the raw buffer have no padding, so width is also the stride.
  Filler<decltype(match)> f(pixels, width, width, height, fill, match);
  rc = f.run(seedX, seedY, region, &cur, &nxt);
  return QLFreeOwnerAndReturn(pool, rc, kFillRaw);
}
