// The colour detection's counting and marking steps against their plain
// per-pixel forms, on odd sizes, stretches that cross eight-byte groups and
// the sample values at either end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bgp/BGPCommon.h"
#include "testing/BgpSupport.h"

namespace bgpplain {

// A small deterministic generator (the host's rand stays untouched).
struct Noise {
  uint32_t state;
  uint8_t next() {
    state = state * 1664525u + 1013904223u;
    return uint8_t(state >> 24);
  }
};

// How a case's mask is drawn.
enum class MaskKind {
  kAll,       // every pixel holds the value
  kNone,      // none does
  kSpeckled,  // pixels hold it at random
  kBars,      // runs of 1..19 pixels that start and end anywhere in an eight-byte group
  kAlternate  // every other pixel: more stretches a row than are gathered at once
};

// Planes of one case: samples at random with the end values 0 and 255 in
// runs, and the mask.
struct Page {
  int32_t width, height, bpl;
  std::vector<uint8_t> planes[6], mask;
  const uint8_t *p[6];

  Page(int32_t w, int32_t h, MaskKind kind, uint8_t value, uint32_t seed) : width(w), height(h), bpl(w + 5) {
    Noise noise{seed};
    for (auto &plane : planes) {
      plane.resize(size_t(bpl) * h);
      for (auto &v : plane) {
        const uint8_t r = noise.next();
        v = r < 40 ? 0 : r > 215 ? 255 : r < 60 ? uint8_t(value ^ 1) : noise.next();
      }
    }
    for (int k = 0; k < 6; ++k) p[k] = planes[k].data();
    mask.resize(size_t(bpl) * h);
    const uint8_t other = uint8_t(value + 1);
    for (int32_t y = 0; y < h; ++y) {
      int32_t bar = 0;
      bool in = (y & 1) != 0;
      for (int32_t x = 0; x < bpl; ++x) {
        bool hit = false;
        switch (kind) {
          case MaskKind::kAll: hit = true; break;
          case MaskKind::kNone: hit = false; break;
          case MaskKind::kSpeckled: hit = noise.next() < 128; break;
          case MaskKind::kAlternate: hit = ((x + y) & 1) == 0; break;
          case MaskKind::kBars:
            if (bar-- <= 0) {
              bar = 1 + noise.next() % 19;
              in = !in;
            }
            hit = in;
            break;
        }
        // Past the width the mask holds the value too: it must not be read.
        mask[size_t(y) * bpl + x] = hit || x >= w ? value : other;
      }
    }
  }
};

struct HistogramCase {
  const char *name;
  int32_t width, height;
  MaskKind kind;
  uint8_t value;
};

const HistogramCase kHistogramCases[] = {
    {"one pixel", 1, 1, MaskKind::kAll, 255},
    {"under a group", 7, 3, MaskKind::kSpeckled, 255},
    {"one group", 8, 2, MaskKind::kAll, 255},
    {"a group and one", 9, 5, MaskKind::kBars, 0},
    {"odd width, all", 301, 7, MaskKind::kAll, 255},
    {"odd width, none", 301, 7, MaskKind::kNone, 255},
    {"speckled, value 0", 133, 9, MaskKind::kSpeckled, 0},
    {"bars, value 254", 517, 6, MaskKind::kBars, 254},
    {"alternate, wide", 1031, 4, MaskKind::kAlternate, 255},
    {"bars, tall", 23, 61, MaskKind::kBars, 17},
};

// The plain form: one test and one count per pixel and plane.
std::vector<int32_t> PlainHistogram(const Page &page, int n, uint8_t value) {
  std::vector<int32_t> h(size_t(n) * 256, 0);
  for (int32_t y = 0; y < page.height; ++y)
    for (int32_t x = 0; x < page.width; ++x) {
      const size_t i = size_t(y) * page.bpl + x;
      if (page.mask[i] != value) continue;
      for (int k = 0; k < n; ++k) ++h[size_t(k) * 256 + page.planes[k][i]];
    }
  return h;
}

TEST(BgpPlainForm, ImageHistogramsCountAsThePlainLoop) {
  for (const HistogramCase &c : kHistogramCases) {
    SCOPED_TRACE(c.name);
    const Page page(c.width, c.height, c.kind, c.value, uint32_t(c.width * 131 + c.height));
    for (int32_t channels : {1, 3}) {
      bgptest::Slot slots[6];
      int32_t *h[6];
      for (int k = 0; k < 6; ++k) h[k] = slots[k].h();
      const int32_t noBlur[3] = {0, 0, 0};
      ASSERT_EQ(bgpGetImageHistogram(
                    BGPHistogramSource{page.p, page.p + 3, page.mask.data(), c.value, channels, c.width, c.height,
                                       page.bpl, page.bpl},
                    BGPHistogramTargets{1, h, h + 3, noBlur, noBlur, 1, 0}),
                BGP_OK);
      const std::vector<int32_t> want = PlainHistogram(page, 6, c.value);
      for (int32_t k = 0; k < 6; ++k) {
        if (k % 3 >= channels) continue;
        for (int v = 0; v < 256; ++v)
          ASSERT_EQ(h[k][v], want[size_t(k) * 256 + v]) << "channels " << channels << " plane " << k << " bin " << v;
      }
    }
    // One plane, added to what the histogram held.
    bgptest::Slot one;
    one.h()[0] = 5, one.h()[255] = 7;
    ASSERT_EQ(bgpGetHistogram(page.p[2], page.mask.data(), one.h(), c.value, c.width, c.height, page.bpl, page.bpl),
              BGP_OK);
    std::vector<int32_t> want(256, 0);
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        if (page.mask[size_t(y) * page.bpl + x] == c.value) ++want[page.planes[2][size_t(y) * page.bpl + x]];
    want[0] += 5, want[255] += 7;
    for (int v = 0; v < 256; ++v) ASSERT_EQ(one.h()[v], want[size_t(v)]) << "bin " << v;
  }
}

}  // namespace bgpplain
