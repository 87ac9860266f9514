// The read phase's automatic edge clean (dark-border erosion) through the
// continuous crop exports, on generated skewed pages on a black plate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/CdcExportSupport.h"

namespace {
using namespace cdctest;

std::string EdgesFmt(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", v);
  return b;
}

// One page through DeskewCropCont and GetDeskewCropContImage.
CropOutput FeedAndReadEdges(const Packed &s, int dpi, uint8_t edgeCleanup, int adj, int edge) {
  long status = 0, request = 0;
  DeskewCropCont(nullptr, nullptr, nullptr, nullptr, &status, &request);
  NIDATA ni = PageRecord(s, dpi, 1);
  ni.OutImage.EdgeCleanup = edgeCleanup;
  ni.OutImage.AdjCrop = {int16_t(adj), int16_t(adj), int16_t(adj), int16_t(adj)};
  ni.OutImage.Edge = {uint16_t(edge), uint16_t(edge), uint16_t(edge), uint16_t(edge)};
  void *des = nullptr;
  uint8_t *src = const_cast<uint8_t *>(s.data.data());
  CropOutput o;
  o.msg = DeskewCropCont(src, &des, &ni, nullptr, &o.status, &request);
  if (o.msg != 0) return o;
  o.msg = GetDeskewCropContImage(src, &des, &ni, nullptr, &o.status, 0);
  TakeImage(des, ni, s.bpp, &o);
  return o;
}

// Pixels of luminance below 64 (the plate's darkness) within `band` pixels of
// an edge of the output.
long PlateDarkNearEdges(const CropOutput &o, long band) {
  long n = 0;
  for (long y = 0; y < o.height; y++)
    for (long x = 0; x < o.width; x++) {
      if (x >= band && y >= band && x < o.width - band && y < o.height - band) continue;
      const uint8_t *p = &o.pixels[size_t(y * o.width + x) * size_t(o.bpp)];
      const int lum = o.bpp == 1 ? p[0] : (306 * p[0] + 601 * p[1] + 117 * p[2]) >> 10;
      if (lum < 64) n++;
    }
  return n;
}

// Pixels farther than `inner` from every edge that differ between two outputs
// of the same size.
long InnerDifferences(const CropOutput &a, const CropOutput &b, long inner) {
  long n = 0;
  for (long y = inner; y < a.height - inner; y++)
    for (long x = inner; x < a.width - inner; x++) {
      const size_t at = size_t(y * a.width + x) * size_t(a.bpp);
      if (!std::equal(&a.pixels[at], &a.pixels[at] + a.bpp, &b.pixels[at])) n++;
    }
  return n;
}

class ReadEdgeTest : public EngineTest {};

// A crop widened by AdjCrop leaves a band of the black plate, 8 pixels deep,
// along every edge; EDGE_AUTOMODE with a range beyond that band paints it with
// the document's colour in the read and leaves the inside alone.
TEST_F(ReadEdgeTest, AutomaticEdgeCleanLeavesNoPlateBand) {
  struct Case {
    int channels;
    double angle;
    int edge;  // OutImage.Edge on every side, pixels: the clean's range
    bool sampled;
  } cases[] = {{1, -3.0, 15, false}, {3, 2.0, 15, true}, {3, -1.5, 30, false}};
  const int dpi = 150, widen = 8;
  for (const Case &c : cases) {
    if (kSampledTree && !c.sampled) continue;
    SCOPED_TRACE(testing::Message() << c.channels << " channels, angle " << c.angle << ", edge " << c.edge);
    pagegen::Page p = Doc({{"paper", "A5"}, {"dpi", std::to_string(dpi)}, {"channels", std::to_string(c.channels)},
                           {"plate", "black"}, {"angle", EdgesFmt(c.angle)}, {"noise", "3"}, {"margin_in", "0.3"},
                           {"top_in", "0.4"}});
    Packed s = Pack(p.image, c.channels, c.channels == 3 ? 1 : 0);
    CropOutput plain = FeedAndReadEdges(s, dpi, 0, widen, c.edge), cleaned = FeedAndReadEdges(s, dpi, 0x02, widen, c.edge);
    ASSERT_EQ(plain.msg, 0);
    ASSERT_EQ(cleaned.msg, 0);
    ASSERT_EQ(cleaned.width, plain.width);
    ASSERT_EQ(cleaned.height, plain.height);
    // The band is there without the clean (text lies 0.4 inch inside).
    const long band = dpi / 10;
    EXPECT_GT(PlateDarkNearEdges(plain, band), 2 * (plain.width + plain.height));
    EXPECT_EQ(PlateDarkNearEdges(cleaned, band), 0);
    EXPECT_EQ(InnerDifferences(plain, cleaned, dpi / 4), 0);
  }
}

}  // namespace
