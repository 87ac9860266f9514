// Region labelling. Provisional labels are joined with a union-find whose
// roots are always the smallest label of their class, so that classes number
// in raster order of their first pixels. A workspace is reused only when its
// label map and records are large enough in both dimensions.
#include "toolkit/IMGRegionLabel.h"

#include <cstring>

#include "core/Pixmend.h"
#include "toolkit/IMGAlloc.h"

namespace {

// Records a width x height image can need: one region per run at most.
uint64_t recordsFor(int64_t width, int64_t height) { return uint64_t(height) * uint64_t((width + 1) / 2) + 1; }

bool sizeOk(int width, int height) { return width > 0 && height > 0; }

int32_t findRoot(int32_t *parent, int32_t x) {
  int32_t r = x;
  while (parent[r] != r) r = parent[r];
  while (parent[x] != r) {  // path compression
    int32_t next = parent[x];
    parent[x] = r;
    x = next;
  }
  return r;
}

void unite(int32_t *parent, int32_t a, int32_t b) {
  a = findRoot(parent, a);
  b = findRoot(parent, b);
  if (a < b) parent[b] = a;
  else if (b < a) parent[a] = b;
}

}  // namespace

long imgInitRegionLabels(imgRegionLabels *ws, int width, int height) {
  std::memset(ws, 0, sizeof *ws);
  if (!sizeOk(width, height)) return ERR_BADVALUE;
  const uint64_t cap = recordsFor(width, height);
  if (cap > INT32_MAX) return ERR_LOWMEMORY;
  ws->records = toolkit::allocArray<imgRegionRecord>(cap, PM_ALLOC_ZERO);
  ws->labelMap = toolkit::allocArray<int32_t>(uint64_t(width) * uint64_t(height), PM_ALLOC_ZERO);
  if (!ws->records || !ws->labelMap) {
    toolkit::freeBytes(ws->records);
    toolkit::freeBytes(ws->labelMap);
    std::memset(ws, 0, sizeof *ws);
    return ERR_LOWMEMORY;
  }
  ws->width = width;
  ws->height = height;
  ws->capacity = int32_t(cap);
  ws->count = 0;
  return ERR_SUCCESS;
}

void imgFreeRegionLabels(imgRegionLabels *ws) {
  toolkit::freeBytes(ws->maskRecords);
  toolkit::freeBytes(ws->records);
  toolkit::freeBytes(ws->labelMap);
  std::memset(ws, 0, sizeof *ws);
}

long imgLabelRegions(const uint8_t *pixels, int width, int height, uint8_t value, imgRegionLabels *ws) {
  if (!sizeOk(width, height)) return ERR_BADVALUE;
  const int64_t w = width, h = height;
  const uint64_t needed = recordsFor(w, h);
  if (needed > INT32_MAX) return ERR_LOWMEMORY;
  // Provisional labels start only at runs, so `needed` bounds them as well.
  int32_t *parent = toolkit::allocArray<int32_t>(needed * 2, 0);
  if (!parent) return ERR_LOWMEMORY;
  int32_t *regionOf = parent + needed;

  const bool reuse = ws->labelMap && ws->records && ws->width >= width && ws->height >= height &&
                     uint64_t(ws->capacity) >= needed;
  if (!reuse) {
    imgFreeRegionLabels(ws);
    long rc = imgInitRegionLabels(ws, width, height);
    if (rc != ERR_SUCCESS) {
      FreeMemory(parent);
      return rc;
    }
  }
  ws->count = 0;
  ws->width = width;
  ws->height = height;
  int32_t *map = ws->labelMap;
  std::memset(map, 0, size_t(w * h) * sizeof(int32_t));

  // Pass 1: provisional labels, joined with every labelled neighbour above and to the left.
  int32_t next = 1;
  parent[0] = 0;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t *row = pixels + y * w;
    int32_t *lab = map + y * w;
    const int32_t *above = y > 0 ? map + (y - 1) * w : nullptr;
    for (int64_t x = 0; x < w; ++x) {
      if (row[x] != value) continue;
      int32_t n[4], k = 0;
      if (above) {
        if (x > 0 && above[x - 1]) n[k++] = above[x - 1];
        if (above[x]) n[k++] = above[x];
        if (x + 1 < w && above[x + 1]) n[k++] = above[x + 1];
      }
      if (x > 0 && lab[x - 1]) n[k++] = lab[x - 1];
      if (k == 0) {
        parent[next] = next;
        lab[x] = next++;
        continue;
      }
      lab[x] = n[0];
      for (int i = 1; i < k; ++i)
        if (n[i] != n[0]) unite(parent, n[0], n[i]);
    }
  }

  // Number the classes: a root is the smallest label of its class, met first.
  int32_t count = 0;
  regionOf[0] = 0;
  for (int32_t l = 1; l < next; ++l) {
    int32_t r = findRoot(parent, l);
    regionOf[l] = (r == l) ? ++count : regionOf[r];
  }
  ws->count = count;
  // Only the records of this image's regions are reset: the capacity is sized for the worst case.
  for (int32_t k = 1; k <= count; ++k)
    ws->records[k] = imgRegionRecord{.label = 0,
                                     .left = width,
                                     .top = height,
                                     .right = 0,
                                     .bottom = 0,
                                     .regionWidth = 0,
                                     .regionHeight = 0,
                                     .area = 0,
                                     .firstX = -1,
                                     .firstY = -1};

  // Pass 2: final numbers and the records.
  for (int64_t y = 0; y < h; ++y) {
    int32_t *lab = map + y * w;
    for (int64_t x = 0; x < w; ++x) {
      if (!lab[x]) continue;
      const int32_t k = regionOf[lab[x]];
      lab[x] = k;
      imgRegionRecord &r = ws->records[k];
      if (r.area == 0) {
        r.firstX = int32_t(x);
        r.firstY = int32_t(y);
      }
      if (x < r.left) r.left = int32_t(x);
      if (x > r.right) r.right = int32_t(x);
      if (y < r.top) r.top = int32_t(y);
      if (y > r.bottom) r.bottom = int32_t(y);
      ++r.area;
    }
  }
  for (int32_t k = 1; k <= count; ++k) {
    imgRegionRecord &r = ws->records[k];
    r.label = k;
    r.regionWidth = r.right - r.left + 1;
    r.regionHeight = r.bottom - r.top + 1;
  }
  FreeMemory(parent);
  return ERR_SUCCESS;
}

namespace {

// One kind of region (mask or background) during run labelling.
struct RunKind {
  imgRegionRecord **records;  // the kind's record array
  int32_t *count, *capacity;  // its records used and room, counts
  int32_t base;  // label of record i is i + base
};

bool ensureRoom(RunKind &k) {
  if (*k.count < *k.capacity) return true;
  const uint64_t cap = uint64_t(*k.capacity) + 2048;
  if (cap > INT32_MAX) return false;
  auto *grown = toolkit::allocArray<imgRegionRecord>(cap, PM_ALLOC_ZERO);
  if (!grown) return false;
  if (*k.records) {
    std::memcpy(grown, *k.records, size_t(*k.count) * sizeof(imgRegionRecord));
    FreeMemory(*k.records);
  }
  *k.records = grown;
  *k.capacity = int32_t(cap);
  return true;
}

// A record is a root when its label names itself; otherwise its label names its parent.
int32_t rootOf(RunKind &k, int32_t label) {
  imgRegionRecord *r = *k.records;
  int32_t root = label;
  while (r[root - k.base].label != root) root = r[root - k.base].label;
  while (r[label - k.base].label != root) {  // shorten the chain for later look-ups
    int32_t parent = r[label - k.base].label;
    r[label - k.base].label = root;
    label = parent;
  }
  return root;
}

void extend(imgRegionRecord &r, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t area) {
  if (left < r.left) r.left = left;
  if (top < r.top) r.top = top;
  if (right > r.right) r.right = right;
  if (bottom > r.bottom) r.bottom = bottom;
  r.regionWidth = r.right - r.left + 1;
  r.regionHeight = r.bottom - r.top + 1;
  r.area += area;
}

// Labels the run [a, b] of row y; the previous row's labels of this kind from a - 1 to b + 1 join it.
bool labelRun(RunKind &k, int32_t *map, int64_t w, int64_t y, int64_t a, int64_t b, bool (*ofKind)(int32_t)) {
  int32_t root = 0;
  if (y > 0) {
    const int32_t *above = map + (y - 1) * w;
    const int64_t from = a > 0 ? a - 1 : 0, to = b + 1 < w ? b + 1 : w - 1;
    for (int64_t x = from; x <= to; ++x) {
      const int32_t l = above[x];
      if (!l || !ofKind(l)) continue;
      const int32_t r = rootOf(k, l);
      if (!root) {
        root = r;
      } else if (r != root) {
        // Keep the smaller root; the other chain points at it from now on.
        const int32_t keep = r < root ? r : root, drop = r < root ? root : r;
        imgRegionRecord &d = (*k.records)[drop - k.base];
        extend((*k.records)[keep - k.base], d.left, d.top, d.right, d.bottom, d.area);
        d.label = keep;
        root = keep;
      }
    }
  }
  const int32_t len = int32_t(b - a + 1);
  if (!root) {
    if (!ensureRoom(k)) return false;
    const int32_t i = (*k.count)++;
    imgRegionRecord &r = (*k.records)[i];
    r = imgRegionRecord{};
    r.label = i + k.base;
    r.left = int32_t(a);
    r.right = int32_t(b);
    r.top = r.bottom = int32_t(y);
    r.regionWidth = len;
    r.regionHeight = 1;
    r.area = len;
    r.firstX = int32_t(a);
    r.firstY = int32_t(y);
    root = r.label;
  } else {
    extend((*k.records)[root - k.base], int32_t(a), int32_t(y), int32_t(b), int32_t(y), len);
  }
  int32_t *row = map + y * w;
  for (int64_t x = a; x <= b; ++x) row[x] = root;
  return true;
}

bool isMaskLabel(int32_t l) { return l > 0 && uint32_t(l) < IMG_LABEL_BACKGROUND; }
bool isBackgroundLabel(int32_t l) { return uint32_t(l) >= IMG_LABEL_BACKGROUND; }

// Points every pixel at its root and keeps only the root records, in order.
void compact(RunKind &k, int32_t *map, int64_t n, bool (*ofKind)(int32_t)) {
  const int32_t count = *k.count;
  if (count == 0) return;
  imgRegionRecord *r = *k.records;
  // Parents always precede their children, so one ascending walk resolves every root.
  for (int32_t i = 0; i < count; ++i)
    if (r[i].label != i + k.base) r[i].label = r[r[i].label - k.base].label;
  for (int64_t i = 0; i < n; ++i)
    if (map[i] && ofKind(map[i])) map[i] = r[map[i] - k.base].label;
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i)
    if (r[i].label == i + k.base) r[kept++] = r[i];
  *k.count = kept;
}

}  // namespace

long imgLabelMaskRuns(const uint8_t *pixels, int width, int height, uint32_t flags, uint8_t mask,
                      imgRegionLabels *ws) {
  if (!sizeOk(width, height)) return ERR_BADVALUE;
  const int64_t w = width, h = height, n = w * h;
  if (!ws->labelMap || ws->width < width || ws->height < height) {
    int32_t *map = toolkit::allocArray<int32_t>(uint64_t(n), PM_ALLOC_ZERO);
    if (!map) return ERR_LOWMEMORY;
    toolkit::freeBytes(ws->labelMap);
    ws->labelMap = map;
    ws->width = width;
    ws->height = height;
  } else {
    std::memset(ws->labelMap, 0, size_t(n) * sizeof(int32_t));  // no stale labels from an earlier image
  }
  ws->maskCount = 0;
  ws->count = 0;
  RunKind fg{&ws->maskRecords, &ws->maskCount, &ws->maskCapacity, 1};
  RunKind bg{&ws->records, &ws->count, &ws->capacity, int32_t(IMG_LABEL_BACKGROUND)};
  const bool doMask = flags & IMG_LABEL_MASK_REGIONS, doBackground = flags & IMG_LABEL_BACKGROUND;
  int32_t *map = ws->labelMap;

  for (int64_t y = 0; y < h; ++y) {
    const uint8_t *row = pixels + y * w;
    for (int64_t x = 0; x < w;) {
      const bool on = (row[x] & mask) != 0;
      int64_t end = x;
      while (end + 1 < w && ((row[end + 1] & mask) != 0) == on) ++end;
      bool ok = true;
      if (on && doMask) ok = labelRun(fg, map, w, y, x, end, isMaskLabel);
      if (!on && doBackground) ok = labelRun(bg, map, w, y, x, end, isBackgroundLabel);
      if (!ok) return ERR_LOWMEMORY;
      x = end + 1;
    }
  }
  if (doMask) compact(fg, map, n, isMaskLabel);
  if (doBackground) compact(bg, map, n, isBackgroundLabel);
  return ERR_SUCCESS;
}
