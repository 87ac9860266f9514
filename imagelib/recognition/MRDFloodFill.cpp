// Two passes: provisional labels per run start, joined by union-find (a root is
// always the smallest label of its group), then objects numbered in ascending
// order of their smallest label and measured.
#include "recognition/MRDFloodFill.h"

#include <cstring>
#include <initializer_list>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "recognition/MRDNetwork.h"

namespace {

// Follows the links from l to the root, the entry that is its own parent, then walks the same path
// again and points each entry straight at that root. Later lookups of those labels are short,
// which matters because the measuring pass calls this for each foreground pixel.
int32_t Find(int32_t *parent, int32_t l) {
  int32_t root = l;
  while (parent[root] != root) root = parent[root];
  while (parent[l] != root) {
    const int32_t next = parent[l];
    parent[l] = root;
    l = next;
  }
  return root;
}

// Hangs the larger root under the smaller, so links lead to lower labels and cannot form a cycle.
// Two labels already in one group share a root, and nothing is written.
void Join(int32_t *parent, int32_t a, int32_t b) {
  a = Find(parent, a);
  b = Find(parent, b);
  if (a < b)
    parent[b] = a;
  else if (b < a)
    parent[a] = b;
}

}  // namespace

int MRDFloodFillCreate(MRDFloodFillContext *ctx, int32_t width, int32_t height) {
  // Null pointers let MRDFloodFillRelease clean up after a partial allocation. A context that
  // still holds buffers has to be released before this call, because its pointers are dropped
  // here.
  std::memset(ctx, 0, sizeof *ctx);
  // A row holds at most (width + 1) / 2 separate runs, and entry 0 stays spare because label 0
  // means background: 7 x 5 gives 5 * 4 + 1 = 21. The 64-bit arithmetic lets the test below see
  // sizes beyond int32.
  const int64_t capacity = static_cast<int64_t>(height) * ((static_cast<int64_t>(width) + 1) / 2) + 1;
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (width < 1 || height < 1 || capacity > 0x7fffffff) {
    MDBG(0x80000001, "", "", "[%s:%d] Error! MRD floodfill Allocate memory fail.\n", PM_SOURCE_FILE, __LINE__);
    return ERR_LOWMEMORY;
  }
  ctx->capacity = static_cast<int32_t>(capacity);
  ctx->objects = static_cast<MRDObject *>(AllocateMemory64(nullptr, capacity * sizeof(MRDObject), 0));
  ctx->labelMap = static_cast<int32_t *>(AllocateMemory64(nullptr, pixels * 4, 0));
  ctx->parent = static_cast<int32_t *>(AllocateMemory64(nullptr, capacity * 4, 0));
  ctx->objectOf = static_cast<int32_t *>(AllocateMemory64(nullptr, capacity * 4, 0));
  if (!ctx->objects || !ctx->labelMap || !ctx->parent || !ctx->objectOf) {
    MDBG(0x80000001, "", "", "[%s:%d] Error! MRD floodfill Allocate memory fail.\n", PM_SOURCE_FILE, __LINE__);
    MRDFloodFillRelease(ctx);
    return ERR_LOWMEMORY;
  }
  ctx->width = width;
  ctx->height = height;
  return 0;
}

void MRDFloodFillRelease(MRDFloodFillContext *ctx) {
  for (void *p : {static_cast<void *>(ctx->objects), static_cast<void *>(ctx->labelMap),
                  static_cast<void *>(ctx->parent), static_cast<void *>(ctx->objectOf)})
    if (p) FreeMemory(p);
  std::memset(ctx, 0, sizeof *ctx);
}

// Moves a record from the free list to the tail of the used list. A null prev or next marks an end
// of the free list, so freeHead or freeTail moves in place of a neighbour's link; the record must
// therefore still be in the free list.
void MRDFloodFillTakeObject(MRDObject *record, MRDFloodFillContext *ctx) {
  if (record->prev)
    record->prev->next = record->next;
  else
    ctx->freeHead = record->next;
  if (record->next)
    record->next->prev = record->prev;
  else
    ctx->freeTail = record->prev;
  record->prev = ctx->usedTail;
  record->next = nullptr;
  if (ctx->usedTail)
    ctx->usedTail->next = record;
  else
    ctx->usedHead = record;
  ctx->usedTail = record;
}

void MRDFloodFillLabel(MRDFloodFillContext *ctx, const uint8_t *image, int32_t width, int32_t height, uint8_t mask) {
  if (width != ctx->width || height != ctx->height || !ctx->labelMap) return;
  const int32_t cap = ctx->capacity;
  ctx->usedHead = ctx->usedTail = nullptr;
  ctx->objectCount = 0;
  for (int32_t i = 0; i < cap; ++i) {
    MRDObject &o = ctx->objects[i];
    o.label = 0;
    o.pixelCount = 0;
    // The box starts inside out, so the first pixel measured sets left and top whatever its
    // position.
    o.left = width;
    o.top = height;
    o.right = 0;
    o.bottom = 0;
    o.width = o.height = 0;
    o.prev = i > 0 ? &ctx->objects[i - 1] : nullptr;
    o.next = i + 1 < cap ? &ctx->objects[i + 1] : nullptr;
  }
  ctx->freeHead = &ctx->objects[0];
  ctx->freeTail = &ctx->objects[cap - 1];
  int32_t *map = ctx->labelMap;
  int32_t *parent = ctx->parent;
  std::memset(map, 0, static_cast<size_t>(width) * height * 4);

  // A new label starts only at a run start with no foreground above: never more than the runs.
  int32_t next = 1;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *row = image + static_cast<int64_t>(y) * width;
    int32_t *cur = map + static_cast<int64_t>(y) * width;
    const int32_t *up = y > 0 ? cur - width : nullptr;
    for (int32_t x = 0; x < width; ++x) {
      if (!(row[x] & mask)) continue;
      int32_t label = 0;
      // The first labelled neighbour supplies the pixel's label and a different later one is only
      // joined to it, so the stored label need not be a root until the measuring pass.
      auto see = [&](int32_t n) {
        if (!n) return;
        if (!label)
          label = n;
        else if (n != label)
          Join(parent, label, n);
      };
      // In scan order only these three neighbours and the left one are labelled yet; the other
      // four meet this pixel when their own turn comes.
      if (up) {
        if (x > 0) see(up[x - 1]);
        see(up[x]);
        if (x + 1 < width) see(up[x + 1]);
      }
      if (x > 0) see(cur[x - 1]);
      if (!label) {
        label = next++;
        parent[label] = label;
      }
      cur[x] = label;
    }
  }

  // Objects in ascending order of their smallest label.
  int32_t *objectOf = ctx->objectOf;
  // Only roots get an object number, so objectOf has to be indexed through Find. With labels 1, 2,
  // 3 and 2 joined to 1, label 1 becomes object 1 and label 3 object 2.
  for (int32_t l = 1; l < next; ++l) {
    if (Find(parent, l) != l) continue;
    const int32_t k = ++ctx->objectCount;
    objectOf[l] = k;
    MRDObject *rec = &ctx->objects[k];
    MRDFloodFillTakeObject(rec, ctx);
    rec->label = l;
  }

  for (int32_t y = 0; y < height; ++y) {
    int32_t *cur = map + static_cast<int64_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      if (!cur[x]) continue;
      const int32_t root = Find(parent, cur[x]);
      cur[x] = root;
      MRDObject &o = ctx->objects[objectOf[root]];
      o.pixelCount++;
      if (x < o.left) o.left = x;
      if (x > o.right) o.right = x;
      if (y < o.top) o.top = y;
      if (y > o.bottom) o.bottom = y;
    }
  }
  for (MRDObject *o = ctx->usedHead; o; o = o->next) {
    o->width = o->right - o->left + 1;
    o->height = o->bottom - o->top + 1;
  }
}
