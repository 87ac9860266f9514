// Rectangles of interest around groups of edge pixels: the edge image is reduced
// to its outlines (edge minus its closed-then-eroded self), outline pixels are
// grouped by 8-neighbourhood, groups are filtered by size and density, merged
// when close, and the survivors are handed out with a margin.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "toolkit/COMImageProcess.h"
#include "toolkit/COMLog.h"

namespace {

constexpr uint16_t kDumpLevel = 10;
constexpr int32_t kFirstRegions = 512;
constexpr int32_t kRegionStep = 256;
constexpr int32_t kPointStep = 256;

struct Region {
  int32_t count;     // points held
  int32_t capacity;  // points the block has room for
  int32_t *points;  // capacity x values, then capacity y values
  int32_t minX, maxX, minY, maxY;  // max values one past the last column / row

  int32_t *xs() const { return points; }
  int32_t *ys() const { return points + capacity; }
  int32_t width() const { return maxX - minX; }
  int32_t height() const { return maxY - minY; }
};

// Float settings times the resolution, truncated after adding 0.5; kept in range.
int64_t Scaled(float value, float factor) {
  const float v = value * factor + 0.5f;
  if (std::isnan(v)) return 0;
  if (v >= 9.0e18f) return std::numeric_limits<int64_t>::max();
  if (v <= -9.0e18f) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

class RegionTable {
 public:
  ~RegionTable() {
    for (int32_t i = 0; i < n_; ++i) FreeMemoryInternal(r_[i].points);
    if (r_) FreeMemoryInternal(r_);
  }
  bool Init() { return Reserve(kFirstRegions); }
  int32_t size() const { return n_; }
  Region &operator[](int32_t i) { return r_[i]; }
  uint32_t failedBytes() const { return failed_; }

  bool Add(int32_t x, int32_t y) {
    if (n_ == cap_ && !Reserve(cap_ + kRegionStep)) return false;
    Region &g = r_[n_];
    g = Region{.count = 0, .capacity = 0, .points = nullptr, .minX = x, .maxX = x + 1, .minY = y, .maxY = y + 1};
    if (!Grow(g, kPointStep)) return false;
    ++n_;
    Append(g, x, y);
    return true;
  }

  // Appends a point, growing the point arrays by 256 when full.
  bool AddPoint(Region &g, int32_t x, int32_t y) {
    if (g.count == g.capacity && !Grow(g, g.capacity + kPointStep)) return false;
    Append(g, x, y);
    if (x < g.minX)
      g.minX = x;
    else if (x >= g.maxX)
      g.maxX = x + 1;
    if (y < g.minY)
      g.minY = y;
    else if (y >= g.maxY)
      g.maxY = y + 1;
    return true;
  }

  // Moves j's points into q and removes j.
  bool Merge(int32_t j, int32_t q) {
    Region &a = r_[j], &b = r_[q];
    if (b.count + a.count > b.capacity && !Grow(b, b.capacity + a.count)) return false;
    for (int32_t i = 0; i < a.count; ++i) Append(b, a.xs()[i], a.ys()[i]);
    if (a.minX < b.minX) b.minX = a.minX;
    if (a.maxX > b.maxX) b.maxX = a.maxX;
    if (a.minY < b.minY) b.minY = a.minY;
    if (a.maxY > b.maxY) b.maxY = a.maxY;
    Remove(j);
    return true;
  }

  // The last region takes the removed one's slot.
  void Remove(int32_t i) {
    FreeMemoryInternal(r_[i].points);
    r_[i] = r_[n_ - 1];
    r_[n_ - 1] = Region{};
    --n_;
  }

 private:
  static void Append(Region &g, int32_t x, int32_t y) {
    g.xs()[g.count] = x;
    g.ys()[g.count] = y;
    ++g.count;
  }

  bool Grow(Region &g, int64_t capacity) {
    const uint64_t bytes = static_cast<uint64_t>(capacity) * 2 * sizeof(int32_t);
    int32_t *p = nullptr;
    if (capacity <= std::numeric_limits<int32_t>::max() && bytes <= std::numeric_limits<uint32_t>::max())
      p = static_cast<int32_t *>(comAllocateRetry(nullptr, static_cast<uint32_t>(bytes)));
    if (!p) {
      failed_ = static_cast<uint32_t>(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max()));
      return false;
    }
    if (g.points) {
      std::memcpy(p, g.xs(), static_cast<size_t>(g.count) * sizeof(int32_t));
      std::memcpy(p + capacity, g.ys(), static_cast<size_t>(g.count) * sizeof(int32_t));
      FreeMemoryInternal(g.points);
    }
    g.points = p;
    g.capacity = static_cast<int32_t>(capacity);
    return true;
  }

  bool Reserve(int32_t capacity) {
    const uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(Region);
    Region *p = nullptr;
    if (bytes <= std::numeric_limits<uint32_t>::max())
      p = static_cast<Region *>(comAllocateRetry(nullptr, static_cast<uint32_t>(bytes)));
    if (!p) {
      failed_ = static_cast<uint32_t>(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max()));
      return false;
    }
    std::memset(static_cast<void *>(p), 0, bytes);
    if (r_) {
      std::memcpy(static_cast<void *>(p), r_, static_cast<size_t>(n_) * sizeof(Region));
      FreeMemoryInternal(r_);
    }
    r_ = p;
    cap_ = capacity;
    return true;
  }

  Region *r_ = nullptr;  // the regions
  int32_t n_ = 0;        // regions in use, a count
  int32_t cap_ = 0;      // room in r_, regions
  uint32_t failed_ = 0;  // size of the allocation that failed, bytes (0 none)
};

inline bool Within(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v < hi; }

// Regions whose boxes come within md of each other and that hold a pair of points
// at most md apart on both axes.
bool Near(const Region &j, const Region &q, int64_t md) {
  const bool xs = Within(j.minX, q.minX - md, q.maxX + md) || Within(j.maxX, q.minX - md, q.maxX + md);
  const bool ys = Within(j.minY, q.minY - md, q.maxY + md) || Within(j.maxY, q.minY - md, q.maxY + md);
  if (!xs || !ys) return false;
  for (int32_t a = 0; a < j.count; ++a)
    for (int32_t b = 0; b < q.count; ++b)
      if (std::llabs(static_cast<int64_t>(j.xs()[a]) - q.xs()[b]) <= md &&
          std::llabs(static_cast<int64_t>(j.ys()[a]) - q.ys()[b]) <= md)
        return true;
  return false;
}

}  // namespace

int32_t comGetROIFromEdge_C1M(int32_t *count, COMRect **rects, int32_t maxCount, const uint8_t *edge,
                              uint8_t *copy, int32_t width, int32_t height, int32_t stride, int32_t copyStride,
                              const COMRegionLimits &limits) {
  COM_LOG_IN(kComLogFilter);
  if (count) *count = 0;
  const float r = static_cast<float>(limits.resolution);
  const int64_t md = Scaled(limits.mergeDistance, r), mn = Scaled(limits.minSize, r), mx = Scaled(limits.maxSize, r);
  const int64_t ma = Scaled(limits.maxArea, r * r);
  // Rows must not overlap: the work mask is height rows of stride bytes.
  if (width < 1 || !edge || stride < 1 || stride < width || height < 1 || limits.resolution < 50) {
    COM_LOG_OUT(kComLogFilter);
    return COM_BADPARAM;
  }

  const uint64_t maskBytes = static_cast<uint64_t>(height) * static_cast<uint64_t>(stride);
  uint8_t *work = nullptr;
  if (maskBytes <= std::numeric_limits<uint32_t>::max())
    work = static_cast<uint8_t *>(comAllocateRetry(nullptr, static_cast<uint32_t>(maskBytes)));
  if (!work) {
    COM_LOG_NOMEM(maskBytes);
    COM_LOG_OUT(kComLogFilter);
    return COM_NOMEMORY;
  }
  std::memset(work, 0, maskBytes);
  struct WorkGuard {
    uint8_t *p;  // the work mask, freed at scope end
    ~WorkGuard() { FreeMemoryInternal(p); }
  } workGuard{work};

  RegionTable regions;
  if (!regions.Init()) {
    COM_LOG_NOMEM(regions.failedBytes());
    COM_LOG_OUT(kComLogFilter);
    return COM_NOMEMORY;
  }

  // Outlines: edge - erode(close(edge)).
  int32_t rc = comClose3x3_C1M(edge, work, nullptr, width, height, stride, stride, 0, 4);
  if (rc >= 1) rc = comErode3x3_C1M(work, work, nullptr, width, height, stride, stride, 0, 2);
  if (rc >= 1) rc = comSub_M(edge, work, nullptr, work, 1, width, height, {stride, stride, 0, stride});
  if (rc < 1) {
    COM_LOG_OUT(kComLogFilter);
    return rc;
  }
  MDBG_IMG(kDumpLevel, work, width, height, stride, 2, limits.resolution, limits.resolution, "PMCOM_GetROI_pEdge.tif");

  auto outOfMemory = [&]() {
    COM_LOG_NOMEM(regions.failedBytes());
    COM_LOG_OUT(kComLogFilter);
    return COM_NOMEMORY;
  };

  // Group outline pixels: a pixel joins the most recent region holding one of its
  // eight neighbours, else starts a region.
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *row = work + static_cast<int64_t>(y) * stride;
    for (int32_t x = 0; x < width; ++x) {
      if (!row[x]) continue;
      int32_t hit = -1;
      for (int32_t i = regions.size() - 1; i >= 0 && hit < 0; --i) {
        const Region &g = regions[i];
        if (x < g.minX - 1 || x > g.maxX || y < g.minY - 1 || y > g.maxY) continue;
        for (int32_t p = g.count - 1; p >= 0; --p)
          if (std::abs(x - g.xs()[p]) <= 1 && std::abs(y - g.ys()[p]) <= 1) {
            hit = i;
            break;
          }
      }
      if (hit >= 0 ? !regions.AddPoint(regions[hit], x, y) : !regions.Add(x, y)) return outOfMemory();
    }
  }

  // Too large or too sparse.
  for (int32_t i = regions.size() - 1; i >= 0; --i) {
    const Region &g = regions[i];
    const int64_t w = g.width(), h = g.height();
    const int64_t density = (w < 1 || h < 1) ? 0 : (static_cast<int64_t>(g.count) * 1024 / w) / h;
    if (h >= mx || w >= mx || density < limits.minDensity) regions.Remove(i);
  }

  // Merge each region into the first lower one it comes close to.
  for (int32_t j = regions.size() - 1; j >= 1; --j) {
    for (int32_t q = j - 1; q >= 0; --q) {
      if (!Near(regions[j], regions[q], md)) continue;
      if (!regions.Merge(j, q)) return outOfMemory();
      break;
    }
  }

  // Keep the regions of acceptable size, in the order visited.
  const uint64_t keptBytes = static_cast<uint64_t>(regions.size() > 0 ? regions.size() : 1) * sizeof(COMRect);
  COMRect *kept = static_cast<COMRect *>(comAllocateRetry(nullptr, static_cast<uint32_t>(keptBytes)));
  if (!kept) {
    COM_LOG_NOMEM(keptBytes);
    COM_LOG_OUT(kComLogFilter);
    return COM_NOMEMORY;
  }
  struct KeptGuard {
    COMRect *p;  // the kept rectangles, freed at scope end
    ~KeptGuard() { FreeMemoryInternal(p); }
  } keptGuard{kept};
  int32_t keptCount = 0;
  for (int32_t i = regions.size() - 1; i >= 0; --i) {
    const Region &g = regions[i];
    const int64_t w = g.width(), h = g.height();
    if (mn <= w && w < mx && mn <= h && h < mx && w * h < ma)
      kept[keptCount++] = COMRect{g.minX, g.minY, g.width(), g.height()};
    else
      regions.Remove(i);
  }

  if (copy && copyStride >= width) {
    for (int32_t i = 0; i < keptCount; ++i) {
      const COMRect &k = kept[i];
      for (int64_t y = k.y; y < static_cast<int64_t>(k.y) + k.height; ++y)
        std::memcpy(copy + y * copyStride + k.x, edge + y * stride + k.x, static_cast<size_t>(k.width));
    }
  }

  if (count && rects && keptCount >= 1) {
    int32_t n = keptCount;
    if (maxCount > 0 && maxCount < n) n = maxCount;
    if (!*rects) {
      const uint32_t bytes = static_cast<uint32_t>(n) * sizeof(COMRect);
      *rects = static_cast<COMRect *>(comAllocateRetry(nullptr, bytes));
      if (!*rects) {
        COM_LOG_NOMEM(bytes);
        COM_LOG_OUT(kComLogFilter);
        return COM_NOMEMORY;
      }
      std::memset(static_cast<void *>(*rects), 0, bytes);
    }
    const int64_t mg = Scaled(limits.margin, r);
    for (int32_t i = 0; i < n; ++i) {
      int64_t x = kept[i].x - mg, y = kept[i].y - mg;
      int64_t w = kept[i].width + 2 * mg, h = kept[i].height + 2 * mg;
      if (x < 0) {
        w += x;
        x = 0;
      }
      if (y < 0) {
        h += y;
        y = 0;
      }
      if (x + w > width) w = width - x;
      if (y + h > height) h = height - y;
      (*rects)[i] = COMRect{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                            static_cast<int32_t>(h)};
    }
    *count = n;
  }
  COM_LOG_OUT(kComLogFilter);
  return COM_OK;
}
