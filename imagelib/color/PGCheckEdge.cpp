// Uniform margin bands along the four sides of the working copy (a scanner
// margin at the bottom is whitened before the histogram is counted).
#include <atomic>

#include "color/PGLog.h"
#include "color/PGPhotoGray.h"
#include "core/PMMemory.h"

namespace {

std::atomic<int> g_isCrop{0};

// Most frequent of 26 bins of width 10 along a line; ties go to the lowest bin.
uint8_t modeBin(const uint8_t *p, uint64_t count, uint64_t step) {
  uint64_t bins[26] = {};
  for (uint64_t i = 0; i < count; ++i) ++bins[p[i * step] / 10];
  int best = 0;
  for (int b = 1; b < 26; ++b)
    if (bins[b] > bins[best]) best = b;
  return uint8_t(best);
}

struct Side {
  int colour = 0, marked = -1;          // levels 0-255 (10-level bins) inside the edge and of the band; marked -1 none
  uint64_t shift = 0;                   // band width, px of the working copy; 0 none
};

Side walk(const uint8_t *list, uint64_t q) {
  Side s;
  for (uint64_t i = 3; q > 3 && i < q; ++i) {
    const uint64_t next = i + 1 < q - 1 ? i + 1 : q - 1;
    const int d = int(list[i]) - int(list[next]);
    if (d > 2 || d < -2) {
      s.marked = 10 * list[i];
      s.colour = 10 * list[next];
      s.shift = next;
      return s;
    }
  }
  s.colour = q ? 10 * list[q - 1] : 0;
  return s;
}

}  // namespace

extern "C" void SetCrop(int set) {
  PGLOG(3, "set=%d\n", set);
  g_isCrop.store(set);
  PGLOG(3, "%s out(IsCrop=%d)\n", __func__, g_isCrop.load());
}

int PGIsCrop() { return g_isCrop.load(); }

void CheckEdge(const uint8_t *work, uint64_t h, uint64_t w, PGEdges *e) {
  *e = PGEdges();
  const uint64_t qh = h / 4, qw = w / 4;
  uint8_t *buf = static_cast<uint8_t *>(AllocateMemory64(nullptr, 2 * (qh + qw) + 1, PM_ALLOC_ZERO));
  if (!buf || !work) {  // no lists: no bands
    PGLOG(3, "<-%s out(low memory)\n", __func__);
    if (buf) FreeMemory(buf);
    return;
  }
  uint8_t *lists[4] = {buf, buf + qh, buf + 2 * qh, buf + 2 * qh + qw};  // top, bottom, left, right
  for (uint64_t i = 3; i < qh; ++i) {
    lists[0][i] = modeBin(work + i * w, w, 1);
    lists[1][i] = modeBin(work + (h - 1 - i) * w, w, 1);
  }
  for (uint64_t i = 3; i < qw; ++i) {
    lists[2][i] = modeBin(work + i, h, w);
    lists[3][i] = modeBin(work + (w - 1 - i), h, w);
  }
  Side s[4] = {walk(lists[0], qh), walk(lists[1], qh), walk(lists[2], qw), walk(lists[3], qw)};
  int maxI = 0, minI = 0, maxV = 0, minV = 256;
  for (int k = 0; k < 4; ++k) {
    const int16_t c = int16_t(s[k].colour);
    if (c > maxV) maxV = c, maxI = k;
    if (c < minV) minV = c, minI = k;
  }
  int mainColor = s[0].colour;
  if (maxI != minI) {
    int sum = 0;
    for (int k = 0; k < 4; ++k)
      if (k != maxI && k != minI) sum += s[k].colour;
    mainColor = sum / 2;
  }
  int markedSum = 0, marks = 0;
  for (Side &side : s) {
    if (side.marked >= mainColor - 40 && side.marked <= mainColor + 30) {
      side.marked = -1;
      side.shift = 0;
    }
    if (side.marked != -1) markedSum += side.marked, ++marks;
  }
  e->mainColor = uint8_t(mainColor);
  e->markedColor = uint8_t(marks ? markedSum / marks : mainColor);
  if (PGIsCrop() != 1) {
    e->top = s[0].shift;
    e->down = s[1].shift;
    e->left = s[2].shift;
    e->right = s[3].shift;
  }
  FreeMemory(buf);
  PGLOG(3, "ShiftPixelTop=%d,ShiftPixelDown=%d,ShiftPixelLeft=%d,ShiftPixelRight=%d,MainColor=%d,MarkedColor=%d\n",
        int(e->top), int(e->down), int(e->left), int(e->right), e->mainColor, e->markedColor);
}
