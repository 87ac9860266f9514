// Colour pages on the flatbed judged in colour, single crop and multi-crop:
// a colour near the lid in one channel but far from it in another is print,
// not lid. A white-bordered photo with a light-blue sky along its top on the
// white lid, and one with a blue caption in its border; a white card with a
// dark-blue band along one side on the gray lid, mid-glass and in the glass's
// corner; saturated red, green and blue at a card's edge on both lids. The same prints in neutral gray frame as
// before. From the drawn truth: every print pixel lies inside one frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "multicrop/MCDPipeline.h"
#include "testing/MultiCropSupport.h"

namespace {
namespace colourlid {

constexpr double kPi = 3.14159265358979323846;
// The crop's words: the flatbed single crop (one frame a page) and the
// multi-crop as the backend asks it (no flatbed bit), both handing out sizes
// and corners (the frames' places on the glass).
constexpr uint32_t kSingleCrop = 0x21, kMultiCrop = 0x80;
constexpr int kSizesAndCorners = 20;
// Print that runs to an edge the crop sees (a card's edge on the gray lid,
// the print's own edge inside a border as white as the lid) may lie past the
// frame by the glass check's half millimetre and half its cell, as paper may
// on the single crop's gray lid: the frame keeps to the edge it finds.
constexpr double kPrintRimMm = 0.75;
// Where the lid hides the paper's edge the frame holds the print with 3 mm
// on every side, less the glass check's half-millimetre cell.
constexpr double kHiddenEdgeMarginMm = 2.5;
// Per-channel noise of the scanner, levels either way: a gray lid's
// texture shows more of it.
constexpr int kWhiteLidNoise = 3, kGrayLidNoise = 8;

struct Rgb {
  int r, g, b;
};

// Print on a document: a box in its frame (mm from its top-left corner),
// coloured `top` at its top row and `bottom` at its bottom row.
struct Print {
  double u0, v0, u1, v1;
  Rgb top, bottom;
};

struct Document {
  double cx, cy, w, h, degrees;  // mm; the top side falls to the right for positive angles
  Rgb paper;
  std::vector<Print> print;
};

struct Glass {
  double wMm, hMm;
  int dpi;
  int lid;    // neutral lid level in the scan
  int reported;  // the lid's level as the scanner reports it
  int noise;  // levels either way, every channel on its own
  std::vector<Document> docs;
};

uint32_t Hash(uint32_t x) {
  x ^= x >> 16, x *= 0x7feb352d, x ^= x >> 15, x *= 0x846ca68b, x ^= x >> 16;
  return x;
}

int Clamp(int v) { return std::min(255, std::max(0, v)); }

// The document's colour at frame point (u, v), mm from its top-left corner.
Rgb ColourAt(const Document &d, double u, double v) {
  for (const Print &p : d.print) {
    if (u < p.u0 || u >= p.u1 || v < p.v0 || v >= p.v1) continue;
    const double t = (v - p.v0) / (p.v1 - p.v0);
    return Rgb{int(std::lround(p.top.r + t * (p.bottom.r - p.top.r))),
               int(std::lround(p.top.g + t * (p.bottom.g - p.top.g))),
               int(std::lround(p.top.b + t * (p.bottom.b - p.top.b)))};
  }
  return d.paper;
}

// The glass as a 24-bit page: the lid and the documents, each pixel the mean
// of four samples, then the scanner's noise on every channel.
pagegen::Page Draw(const Glass &g) {
  const double ppm = g.dpi / 25.4;
  struct Turn {
    double co, si;
  };
  std::vector<Turn> turns;
  for (const Document &d : g.docs) turns.push_back(Turn{std::cos(d.degrees * kPi / 180), std::sin(d.degrees * kPi / 180)});
  pagegen::Page page;
  page.image = qvpnm::Make(int(g.wMm * ppm), int(g.hMm * ppm), 3, 8);
  for (int y = 0; y < page.image.height; ++y) {
    uint8_t *row = page.image.row(y);
    for (int x = 0; x < page.image.width; ++x) {
      int sum[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        const double px = (x + 0.25 + 0.5 * (k & 1)) / ppm, py = (y + 0.25 + 0.5 * (k >> 1)) / ppm;
        Rgb c{g.lid, g.lid, g.lid};
        for (size_t i = 0; i < g.docs.size(); ++i) {
          const Document &d = g.docs[i];
          const double u = (px - d.cx) * turns[i].co + (py - d.cy) * turns[i].si + d.w / 2;
          const double v = -(px - d.cx) * turns[i].si + (py - d.cy) * turns[i].co + d.h / 2;
          if (u >= 0 && u < d.w && v >= 0 && v < d.h) c = ColourAt(d, u, v);
        }
        sum[0] += c.r, sum[1] += c.g, sum[2] += c.b;
      }
      for (int ch = 0; ch < 3; ++ch) {
        const uint32_t i = uint32_t((y * page.image.width + x) * 3 + ch);
        row[3 * x + ch] = uint8_t(Clamp((sum[ch] + 2) / 4 + int(Hash(i) % uint32_t(2 * g.noise + 1)) - g.noise));
      }
    }
  }
  return page;
}

// How far (page pixels) the farthest corner of document d's print lies
// past the side of the one frame that holds it best; less than zero when all
// of it lies inside, by the least distance to a side.
double PrintBeyond(const Glass &g, const Document &d, const mcdtest::SizesResult &r) {
  const double ppm = g.dpi / 25.4;
  const double a = d.degrees * kPi / 180, co = std::cos(a), si = std::sin(a);
  double best = 1e300;
  for (int k = 0; k < r.count; ++k) {
    const double fa = double(r.angles[k]) * kPi / 180, fc = std::cos(fa), fs = std::sin(fa);
    const double fx = r.xs ? double(r.xs[k]) : 0, fy = r.ys ? double(r.ys[k]) : 0;
    double beyond = -1e300;
    for (const Print &p : d.print)
      for (const double u : {p.u0, p.u1})
        for (const double v : {p.v0, p.v1}) {
          const double du = u - d.w / 2, dv = v - d.h / 2;
          const double x = (d.cx + du * co - dv * si) * ppm - fx, y = (d.cy + du * si + dv * co) * ppm - fy;
          const double fu = x * fc + y * fs, fv = -x * fs + y * fc;
          beyond = std::max({beyond, -fu, fu - double(r.widths[k]), -fv, fv - double(r.heights[k])});
        }
    best = std::min(best, beyond);
  }
  return best;
}

// The frames of the page under the crop word: each document's print lies
// in one of them at least leastInsideMm inside its sides: past them by
// kPrintRimMm at most by default, a margin where the paper's edge is hidden.
void ExpectPrintFramed(const Glass &g, uint32_t word, double leastInsideMm = -kPrintRimMm) {
  SCOPED_TRACE(word == kSingleCrop ? "single crop" : "multi-crop");
  const pagegen::Page page = Draw(g);
  const mcdtest::SizesResult r(page, g.dpi, g.reported, kSizesAndCorners, word);
  ASSERT_EQ(r.rc, 0);
  ASSERT_GE(r.count, 1);
  for (size_t i = 0; i < g.docs.size(); ++i)
    EXPECT_LE(PrintBeyond(g, g.docs[i], r) / (g.dpi / 25.4), -leastInsideMm) << "document " << i << ", mm";
}

// The white lid, and the gray lid as a scan shows it: a few levels above the
// scanner's report.
constexpr int kWhiteLid = 242, kGrayLidReported = 128, kGrayLidScanned = 135;

}  // namespace colourlid
}  // namespace

// A 6 x 4 in photo whose 4 mm border is as white as the lid, its sky light
// blue along the top (far from the lid in red, near it in blue), a landscape
// below; and the same photo with a neutral gray sky. The lid hides the
// photo's edge: its picture keeps a margin on every side.
TEST(ColourLid, SkyAlongAPhotosTopOnTheWhiteLid) {
  using namespace colourlid;
  constexpr double kW = 152.4, kH = 101.6, kBorder = 4, kHorizon = 40;
  const Print blueSky{kBorder, kBorder, kW - kBorder, kHorizon, {150, 190, 235}, {220, 235, 235}};
  const Print graySky{kBorder, kBorder, kW - kBorder, kHorizon, {170, 170, 170}, {220, 220, 220}};
  const Print land{kBorder, kHorizon, kW - kBorder, kH - kBorder, {60, 110, 45}, {90, 70, 40}};
  struct Case {
    const Print *sky;
    double degrees;
    int dpi;
  };
  const Case cases[] = {{&blueSky, 0, 150}, {&blueSky, 2, 150},  {&blueSky, -3, 300}, {&blueSky, 0, 300},
                        {&blueSky, 6, 300}, {&graySky, 2, 150},  {&graySky, -3, 300}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.sky == &blueSky ? "blue" : "gray") << " sky at " << c.degrees
                                    << " degrees, " << c.dpi << " dpi");
    const Glass g{.wMm = 190,
                  .hMm = 150,
                  .dpi = c.dpi,
                  .lid = kWhiteLid,
                  .reported = kWhiteLid,
                  .noise = kWhiteLidNoise,
                  .docs = {Document{.cx = 95,
                                    .cy = 75,
                                    .w = kW,
                                    .h = kH,
                                    .degrees = c.degrees,
                                    .paper = {kWhiteLid, kWhiteLid, kWhiteLid},
                                    .print = {*c.sky, land}}}};
    for (const uint32_t word : {kSingleCrop, kMultiCrop}) ExpectPrintFramed(g, word, kHiddenEdgeMarginMm);
  }
}

// A 6 x 4 in photo whose 4 mm border is as white as the lid, dark to its
// picture's edges, a line of blue letters in the border below it (their
// descenders 0.25 mm above the paper's edge). Nothing shows the paper's edge
// but the caption, parted from the picture by the lid: the picture and the
// caption keep a margin on every side.
TEST(ColourLid, BlueCaptionInAPhotosBorderOnTheWhiteLid) {
  using namespace colourlid;
  constexpr double kW = 152.4, kH = 101.6, kBorder = 4;
  constexpr Rgb kBlue{35, 55, 150};
  const Print land{kBorder, kBorder, kW - kBorder, kH - kBorder, {60, 90, 45}, {90, 70, 40}};
  // Letters 1.2 mm wide with an x-height of 1.8 mm every 1.6 mm across the
  // middle 60 %, every third with a 0.3 mm descender 0.8 mm long.
  std::vector<Print> photo{land};
  constexpr double kDescentEnd = kH - 0.25, kBodyBottom = kDescentEnd - 0.8, kBodyTop = kBodyBottom - 1.8;
  int k = 0;
  for (double u = 0.2 * kW; u + 1.2 <= 0.8 * kW; u += 1.6, ++k) {
    photo.push_back(Print{u, kBodyTop, u + 1.2, kBodyBottom, kBlue, kBlue});
    if (k % 3 == 0) photo.push_back(Print{u, kBodyBottom, u + 0.3, kDescentEnd, kBlue, kBlue});
  }
  struct Case {
    double degrees;
    int dpi;
  };
  for (const Case &c : {Case{0, 150}, Case{-3, 150}}) {
    SCOPED_TRACE(testing::Message() << c.degrees << " degrees, " << c.dpi << " dpi");
    const Glass g{.wMm = 190,
                  .hMm = 150,
                  .dpi = c.dpi,
                  .lid = kWhiteLid,
                  .reported = kWhiteLid,
                  .noise = kWhiteLidNoise,
                  .docs = {Document{.cx = 95,
                                    .cy = 75,
                                    .w = kW,
                                    .h = kH,
                                    .degrees = c.degrees,
                                    .paper = {kWhiteLid, kWhiteLid, kWhiteLid},
                                    .print = photo}}};
    for (const uint32_t word : {kSingleCrop, kMultiCrop}) ExpectPrintFramed(g, word, kHiddenEdgeMarginMm);
  }
}

// A white card at 2 degrees on the gray lid with a band of print 2-6 mm deep
// along one side (dark blue, whose blue lies near the lid's level; or neutral
// gray 63), mid-glass and with a corner about 3 mm from the glass's corner.
TEST(ColourLid, DarkBlueBandAlongACardOnTheGrayLid) {
  using namespace colourlid;
  constexpr double kW = 85.6, kH = 54;
  struct Band {
    const char *name;
    Rgb colour;
  };
  const Band bands[] = {{"dark blue", {40, 60, 140}}, {"gray", {63, 63, 63}}};
  const Print text{20, 20, 65, 34, {30, 30, 30}, {30, 30, 30}};  // well inside the band
  enum Side { kTop, kRight, kBottom, kLeft };
  const char *const sideNames[] = {"top", "right", "bottom", "left"};
  struct Case {
    Side side;
    double depthMm;
    bool inCorner;
  };
  const Case cases[] = {{kTop, 2, false}, {kRight, 4, false}, {kBottom, 6, false}, {kLeft, 2, false},
                        {kTop, 6, true},  {kLeft, 4, true},   {kRight, 2, true}};
  for (const Case &c : cases)
    for (const Band &b : bands) {
      SCOPED_TRACE(testing::Message() << b.name << " band " << c.depthMm
                                      << " mm along the " << sideNames[c.side]
                                      << (c.inCorner ? " in the corner" : " mid-glass"));
      const double d = c.depthMm;
      const Rgb &ink = b.colour;
      const Print p = c.side == kTop      ? Print{0, 0, kW, d, ink, ink}
                      : c.side == kRight  ? Print{kW - d, 0, kW, kH, ink, ink}
                      : c.side == kBottom ? Print{0, kH - d, kW, kH, ink, ink}
                                          : Print{0, 0, d, kH, ink, ink};
      const Glass g{.wMm = 150,
                    .hMm = 120,
                    .dpi = 150,
                    .lid = kGrayLidScanned,
                    .reported = kGrayLidReported,
                    .noise = kGrayLidNoise,
                    .docs = {Document{.cx = c.inCorner ? 4 + kW / 2 : 70,
                                      .cy = c.inCorner ? 5 + kH / 2 : 60,
                                      .w = kW,
                                      .h = kH,
                                      .degrees = 2,
                                      .paper = {236, 236, 236},
                                      .print = {p, text}}}};
      for (const uint32_t word : {kSingleCrop, kMultiCrop}) ExpectPrintFramed(g, word);
    }
}

// Saturated red, green and blue along a card's edge, as bright in one channel
// as the lid (on the white lid a card as white as the lid with text inside,
// on the gray lid a white card), and neutral gray there.
TEST(ColourLid, SaturatedColourAtACardsEdge) {
  using namespace colourlid;
  constexpr double kW = 85.6, kH = 54, kBand = 5;
  const Print text{20, 18, 70, 36, {30, 30, 30}, {30, 30, 30}};
  struct Case {
    const char *what;
    bool whiteLid;
    Rgb band;
  };
  const Case cases[] = {
      {"red on the white lid", true, {240, 30, 30}},    {"green on the white lid", true, {30, 236, 30}},
      {"blue on the white lid", true, {30, 30, 240}},   {"gray on the white lid", true, {30, 30, 30}},
      {"red on the gray lid", false, {135, 15, 15}},    {"green on the gray lid", false, {15, 135, 15}},
      {"blue on the gray lid", false, {15, 15, 135}},   {"gray on the gray lid", false, {15, 15, 15}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int paper = c.whiteLid ? kWhiteLid : 236;
    const Glass g{.wMm = 150,
                  .hMm = 120,
                  .dpi = 150,
                  .lid = c.whiteLid ? kWhiteLid : kGrayLidScanned,
                  .reported = c.whiteLid ? kWhiteLid : kGrayLidReported,
                  .noise = c.whiteLid ? kWhiteLidNoise : kGrayLidNoise,
                  .docs = {Document{.cx = 70,
                                    .cy = 60,
                                    .w = kW,
                                    .h = kH,
                                    .degrees = 3,
                                    .paper = {paper, paper, paper},
                                    .print = {text, Print{kW - kBand, 0, kW, kH, c.band, c.band}}}}};
    for (const uint32_t word : {kSingleCrop, kMultiCrop}) ExpectPrintFramed(g, word);
  }
}

// Pastel papers alone on the white lid: pink, green and blue sheets 28-32
// levels off the lid in one channel, within the white lid's marking contrast
// in every channel and in luma, which their hue tells from the lid. The
// multi-crop frames each at its size and angle, the single crop turns a
// sheet by its angle. Light gray sheets as far off in every channel show no
// hue: the marking takes none, and the glass rule frames each with the margin.
TEST(ColourLid, PastelPapersAloneOnTheWhiteLid) {
  using namespace colourlid;
  constexpr double kW = 70, kH = 50, kSizeMm = 1.5, kAngleDegrees = 0.15;
  const Rgb pink{246, 214, 228}, green{214, 242, 222}, blue{214, 230, 250}, lightGray{214, 214, 214};
  const auto sheet = [&](double cx, double cy, double degrees, Rgb paper) {
    return Document{.cx = cx, .cy = cy, .w = kW, .h = kH, .degrees = degrees, .paper = paper, .print = {}};
  };
  const auto glass = [&](std::vector<Document> docs) {
    return Glass{.wMm = 190, .hMm = 150, .dpi = 150, .lid = kWhiteLid, .reported = kWhiteLid,
                 .noise = kWhiteLidNoise, .docs = std::move(docs)};
  };
  const double ppm = 150 / 25.4;
  struct Case {
    const char *what;
    Glass g;
    uint32_t word;
  };
  const Case cases[] = {
      {"three pastels, multi-crop",
       glass({sheet(50, 40, 3, pink), sheet(140, 45, -2, green), sheet(95, 110, 1, blue)}), kMultiCrop},
      {"a blue pastel at 2 degrees, single crop", glass({sheet(95, 75, 2, blue)}), kSingleCrop},
      {"a pink pastel at -2 degrees, single crop", glass({sheet(95, 75, -2, pink)}), kSingleCrop},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const mcdtest::SizesResult r(Draw(c.g), c.g.dpi, c.g.reported, kSizesAndCorners, c.word);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.count, int(c.g.docs.size()));
    for (const Document &d : c.g.docs) {
      int k = 0;  // the frame nearest the sheet's angle
      for (int j = 1; j < r.count; ++j)
        if (std::abs(r.angles[j] - d.degrees) < std::abs(r.angles[k] - d.degrees)) k = j;
      EXPECT_NEAR(r.angles[k], d.degrees, kAngleDegrees);
      EXPECT_NEAR(double(r.widths[k]) / ppm, kW, kSizeMm);
      EXPECT_NEAR(double(r.heights[k]) / ppm, kH, kSizeMm);
    }
  }
  // Neutral sheets as far from the lid show no hue and the marking takes
  // neither: each is marks off the lid no frame holds, a frame of its own at
  // angle 0 holding its sheet with the 3 mm margin.
  const Glass gray = glass({sheet(50, 40, 3, lightGray), sheet(140, 45, -2, lightGray)});
  const mcdtest::SizesResult r(Draw(gray), gray.dpi, gray.reported, kSizesAndCorners, kMultiCrop);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.count, 2);
  for (int k = 0; k < 2; ++k) {
    const double degrees = r.xs[k] < 95 * ppm ? 3 : -2, a = degrees * M_PI / 180;
    const double w = kW * std::cos(a) + kH * std::abs(std::sin(a)), h = kW * std::abs(std::sin(a)) + kH * std::cos(a);
    EXPECT_EQ(r.angles[k], 0);
    EXPECT_NEAR(double(r.widths[k]) / ppm, w + 6, 1.0) << "frame " << k;
    EXPECT_NEAR(double(r.heights[k]) / ppm, h + 6, 1.0) << "frame " << k;
  }
}
