// Confirming G4 code statistics of the Halvern-side decision: the page made
// bilevel block by block, then a two-dimensional code length counted with
// its own rules (it is an estimate set against its own limits, not T.6).
#include <cmath>
#include <cstring>

#include "blankpage/BPG4Coding.h"
#include "blankpage/BPMeasure.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"

namespace {


struct Plane {
  uint8_t *p = nullptr;  // owned plane, freed with the record
  ~Plane() {
    if (p) FreeMemory(p);
  }
};

// Bits of a white and then a black run as the T.4 tables give them.
uint32_t runBits(uint32_t white, uint32_t black) {
  bp::G4BitCounter c;
  bp::PutRun(c, white, false);
  bp::PutRun(c, black, true);
  return static_cast<uint32_t>(c.bits);
}

// next[x]: first column >= x whose value is v (w when none), for v 0 and 1.
void nextOf(const uint8_t *row, int32_t w, int32_t *next0, int32_t *next1) {
  next0[w] = next1[w] = w;
  for (int32_t x = w - 1; x >= 0; --x) {
    next0[x] = row[x] == 0 ? x : next0[x + 1];
    next1[x] = row[x] != 0 ? x : next1[x + 1];
  }
}

}  // namespace

int32_t bpStatisticsBlockSide(long w, long h) {
  const long m = w < h ? w : h;
  return m > 1000 ? static_cast<int32_t>(m / 150) : 10;
}

bool bpStatisticsBlank(uint32_t g4Code, long w, long h) {
  if (w > 999 || h > 999) return g4Code <= 24575;
  if (w > 500 || h > 500) return g4Code <= 16383;
  return static_cast<uint64_t>(g4Code) < static_cast<uint64_t>(w) * static_cast<uint64_t>(h) / 10;
}

void bpStatisticsThreshold(const uint8_t *page, int32_t w, int32_t h, int32_t groundLevel, uint8_t *plane) {
  const int32_t B = bpStatisticsBlockSide(w, h);
  const int64_t A = static_cast<int64_t>(B) * B;
  const int dev2 = groundLevel > 159 ? 20 : 10;
  int32_t hist[256] = {};
  // Rows below the page read and write the last row, columns right of it the last column.
  auto rowAt = [&](int32_t y) { return static_cast<uint64_t>(y < h ? y : h - 1) * static_cast<uint64_t>(w); };
  auto colAt = [&](int32_t x) { return static_cast<uint64_t>(x < w ? x : w - 1); };
  for (int32_t y = 0; y < h; y += B) {
    if (y == h - 1) {
      memset(plane + rowAt(y), 255, static_cast<size_t>(w));
      continue;
    }
    for (int32_t x = 0; x < w; x += B) {
      int64_t sum = 0, sq = 0;
      int mn = 999, mx = 0;
      for (int32_t i = 0; i < B; ++i) {
        const uint64_t r = rowAt(y + i);
        for (int32_t j = 0; j < B; ++j) {
          const int v = page[r + colAt(x + j)];
          sum += v;
          sq += v * v;
          if (v < mn) mn = v;
          if (v > mx) mx = v;
        }
      }
      const int64_t M = sum / A;
      const double S = std::sqrt(static_cast<double>(A * M * M - 2 * M * sum + sq) / static_cast<double>(A));
      // Both content rules ask for a deviation above 10: a quieter block needs no quartiles.
      bool content = false;
      int q1 = 0, q3 = 0;
      if (S > 10) {
        for (int32_t i = 0; i < B; ++i) {
          const uint64_t r = rowAt(y + i);
          for (int32_t j = 0; j < B; ++j) ++hist[page[r + colAt(x + j)]];
        }
        int64_t run = 0;
        for (int v = mn; v <= mx; ++v) {
          run += hist[v];
          hist[v] = 0;
          // A quartile on level 0 counts as not found and comes out at level 1.
          if (q1 == 0 && run >= A / 4) q1 = v > 0 ? v : 1;
          if (q3 == 0 && run >= 3 * A / 4) q3 = v > 0 ? v : 1;
        }
        content = ((mx - mn) + (q3 - q1) > 200) || (S > dev2 && M < 200);
      }
      const int64_t th = q3 - q1 > 49 ? M - 9 : M - 19;
      for (int32_t i = 0; i < B; ++i) {
        const uint64_t r = rowAt(y + i);
        for (int32_t j = 0; j < B; ++j) {
          const uint64_t o = r + colAt(x + j);
          plane[o] = content && page[o] < th ? 0 : 255;
        }
      }
    }
  }
}

uint32_t bpStatisticsCount(const uint8_t *plane, int32_t w, int32_t h) {
  if (w < 1 || h < 2) return 0;
  // Four next-change tables of w + 1 entries: coding row and reference row.
  Plane block;
  block.p = static_cast<uint8_t *>(AllocateMemory64(nullptr, 4 * (static_cast<uint64_t>(w) + 1) * 4, PM_ALLOC_ZERO));
  if (!block.p) return UINT32_MAX;
  int32_t *cod0 = reinterpret_cast<int32_t *>(block.p), *cod1 = cod0 + w + 1, *ref0 = cod1 + w + 1,
          *ref1 = ref0 + w + 1;
  uint64_t g4 = 0;
  nextOf(plane, w, ref0, ref1);
  for (int32_t y = 1; y < h; ++y) {
    const uint8_t *cod = plane + static_cast<uint64_t>(y) * w;
    nextOf(cod, w, cod0, cod1);
    int32_t a0 = -1, scan = 0;
    int c = 0;
    bool change = false;
    for (;;) {
      if (scan >= w) break;
      const int32_t a1 = (c == 0 ? cod1 : cod0)[scan];  // first coding pixel not of colour c
      if (a1 >= w) break;
      change = true;
      const int32_t b1 = (c == 0 ? ref1 : ref0)[a0 + 1];
      if (b1 >= w) {
        g4 += 4;
        break;
      }
      const int32_t b2 = b1 + 1 <= w ? (c == 0 ? ref0 : ref1)[b1 + 1] : w;  // back to colour c
      if (b2 < w && b2 > a1) {
        g4 += 4;
        a0 = b2;
        scan = b2 + 1;
        continue;
      }
      const int32_t d = a1 > b1 ? a1 - b1 : b1 - a1;
      if (d <= 3) {
        static const int kVertical[4] = {1, 3, 6, 7};
        g4 += kVertical[d];
        a0 = a1;
        c = cod[a1];
        scan = a1 + 1;
        continue;
      }
      const int32_t a2 = a1 + 1 <= w ? (cod[a1] ? cod0 : cod1)[a1 + 1] : w;
      g4 += 3 + runBits(static_cast<uint32_t>(a1 - a0), static_cast<uint32_t>(a2 - a1));
      if (a2 >= w) break;
      a0 = a2;
      c = cod[a2];
      scan = a2 + 1;
    }
    if (!change) g4 += 1;
    int32_t *t0 = ref0, *t1 = ref1;
    ref0 = cod0, ref1 = cod1, cod0 = t0, cod1 = t1;
  }
  return g4 > UINT32_MAX - 1 ? UINT32_MAX - 1 : static_cast<uint32_t>(g4);
}

int32_t statistics(const uint8_t *output, const long *w, const long *h, int32_t resolution, uint16_t mode,
                   int32_t groundLevel) {
  uint64_t t0 = 0, stage = 0;
  MGetTickCount(&t0);
  auto timeLine = [](uint64_t since) {
    uint64_t now = 0;
    MGetTickCount(&now);
    MDBG(0x80000000, "", kBPLogIndentStep, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__,
         static_cast<long>(now - since));
    return now;
  };
  MDBG(3, "", kBPLogIndentStep, "->[%s:%d] %s in\n", PM_SOURCE_FILE, __LINE__, "statistics");
  if (!output || !w || !h || *w < 1 || *h < 1 || *w > INT32_MAX || *h > INT32_MAX) return ERR_BADVALUE;
  const int32_t W = static_cast<int32_t>(*w), H = static_cast<int32_t>(*h);
  const uint64_t n = static_cast<uint64_t>(W) * static_cast<uint64_t>(H);
  MDBG(6, "", kBPLogIndentStep, "[%s:%d] output[128]=%d\n%26sw=%ld\n%26sh=%ld\n%22s    resolution=%d\n%26smode=%d\n",
       PM_SOURCE_FILE, __LINE__, n > 128 ? output[128] : 0, kBPLogIndentStep, *w, kBPLogIndentStep, *h, kBPLogIndentStep, resolution, kBPLogIndentStep,
       mode);
  Plane plane;
  plane.p = static_cast<uint8_t *>(AllocateMemory64(nullptr, n, PM_ALLOC_ZERO));
  if (!plane.p) {
    MDBG(3, "", kBPLogIndentStep, "<-[%s:%d] %s out(OutofMemory)\n", PM_SOURCE_FILE, __LINE__, "statistics");
    return BP_LOWMEMORY;
  }
  stage = t0;
  bpStatisticsThreshold(output, W, H, groundLevel, plane.p);
  stage = timeLine(stage);
  for (uint64_t i = 0; i < n; ++i) plane.p[i] = plane.p[i] == 0;  // 1 dark, 0 light
  stage = timeLine(stage);
  const uint32_t g4Code = bpStatisticsCount(plane.p, W, H);
  if (g4Code == UINT32_MAX) {
    MDBG(3, "", kBPLogIndentStep, "<-[%s:%d] %s out(OutofMemory)\n", PM_SOURCE_FILE, __LINE__, "statistics");
    return BP_LOWMEMORY;
  }
  timeLine(stage);
  MDBG(9, "", kBPLogIndentStep, "[%s:%d] a1=%d,a2=%d,b1=%d,b2=%d,g4Code=%d\n", PM_SOURCE_FILE, __LINE__, -1, -1, -1, -1,
       static_cast<int>(g4Code));
  const bool blank = bpStatisticsBlank(g4Code, *w, *h);
  MDBG(3, "", kBPLogIndentStep, "<-[%s:%d] %s out\n", PM_SOURCE_FILE, __LINE__, "statistics");
  timeLine(t0);
  return blank ? BP_BLANK : BP_NOT_BLANK;
}
