/*
 * Checks the two pure helpers of the filter, the thread bound and the page header check, with
 * tables of cases built on one synthetic header. No printer, raster stream or thread is involved.
 */
#include "filter_job.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a header that passes CheckPageHeader for sizes in range, so each case can spoil a single
// thing.
cups_page_header2_t Header(unsigned w, unsigned h, unsigned bpp) {
  cups_page_header2_t hd;
  memset(&hd, 0, sizeof hd);
  hd.cupsWidth = w;
  hd.cupsHeight = h;
  hd.cupsBitsPerPixel = bpp;
  hd.cupsBytesPerLine = (w * bpp + 7) / 8;
  hd.HWResolution[0] = hd.HWResolution[1] = 600;
  return hd;
}

TEST(PageThreadBound, FollowsAvailableMemory) {
  const uint64_t a4 = 4960ull * 7016;  // pixels of an A4 page at 600 dpi
  // The memory is pixels x bytes per pixel x 2 x threads, the 2 because only half is used. One
  // byte less than needed for 3 threads gives 2, and no memory at all still gives 1.
  struct Case {
    uint64_t memory;
    unsigned colorMode;
    int threads;
  } cases[] = {
      {0, 0, 1},                 {a4 * 2 * 2 * 3, 0, 3}, {a4 * 2 * 2 * 3 - 1, 0, 2},
      {a4 * 2 * 2 * 100, 0, 5},  {a4 * 11 * 2 * 2, 1, 2}, {a4 * 11 * 2 * 2 - 1, 1, 1},
      {~0ull, 0, 5},
  };
  for (const Case& c : cases) {
    cups_page_header2_t h = Header(4960, 7016, 8);
    h.cupsInteger[4] = c.colorMode;
    EXPECT_EQ(PageThreadBound(&h, c.memory), c.threads) << c.memory << " mode " << c.colorMode;
  }
  // Zero pixels must not lead to a division by zero.
  cups_page_header2_t empty = Header(0, 0, 8);
  EXPECT_GE(PageThreadBound(&empty, 1000), 1);
}

TEST(CheckPageHeader, AcceptsConsistentHeadersOnly) {
  struct Case {
    const char* name;
    void (*change)(cups_page_header2_t*);
    bool ok;
  } cases[] = {
      {"gray", nullptr, true},
      {"bilevel", [](cups_page_header2_t* h) { *h = Header(4961, 7016, 1); }, true},
      {"colour", [](cups_page_header2_t* h) { *h = Header(4961, 7016, 24); }, true},
      {"no width", [](cups_page_header2_t* h) { *h = Header(0, 10, 8); }, false},
      {"no height", [](cups_page_header2_t* h) { *h = Header(10, 0, 8); }, false},
      {"too wide", [](cups_page_header2_t* h) { *h = Header(kMaxPagePixels + 1, 10, 8); }, false},
      {"too tall", [](cups_page_header2_t* h) { *h = Header(10, kMaxPagePixels + 1, 8); }, false},
      {"no bits", [](cups_page_header2_t* h) { h->cupsBitsPerPixel = 0; }, false},
      {"line length", [](cups_page_header2_t* h) { h->cupsBytesPerLine += 1; }, false},
      {"no resolution", [](cups_page_header2_t* h) { h->HWResolution[1] = 0; }, false},
  };
  // Each case starts from a fresh valid 8-bit header; a null change leaves it as it is.
  for (const auto& c : cases) {
    cups_page_header2_t h = Header(4960, 7016, 8);
    if (c.change) c.change(&h);
    EXPECT_EQ(CheckPageHeader(h) != FALSE, c.ok) << c.name;
  }
}

}  // namespace
