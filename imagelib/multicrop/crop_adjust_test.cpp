// The caller's crop adjustments on the flatbed, single crop and multi-crop on
// every lid: a side moved in stays where the adjustment puts it (the glass
// checks do not take the strip it cuts off for something the frame left
// out), a side moved out grows by its adjustment, at every resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/PMMemory.h"
#include "multicrop/MCDPipeline.h"
#include "testing/MultiCropSupport.h"

namespace {
namespace cropadjust {

constexpr int kDpi = 150;
constexpr double kPxPerMm = kDpi / 25.4;
// The sizes-and-corners export under the backend's crop words: one frame a
// page, or several.
constexpr int kSizesAndCorners = 20;
constexpr uint32_t kSingleCrop = 0x21, kMultiCrop = 0x81;
// A side from where its document's side moved by the adjustment puts it, mm.
constexpr double kSideMm = 0.75;

struct Adjust {
  double top, bottom, left, right;  // mm, negative in
};

// How the page reaches the run: its resolution, and the bands it comes in
// (0: one buffer).
struct Scan {
  int dpi, bands;
};

// The run's results with the caller's adjustments (page pixels, truncated as
// the backend turns millimetres into dots).
struct AdjustedRun {
  int rc = -1, count = 0;
  uint8_t **images = nullptr;
  uint64_t *widths = nullptr, *heights = nullptr;
  float *angles = nullptr;
  int64_t *xs = nullptr, *ys = nullptr;

  AdjustedRun(const pagegen::Page &page, int bed, uint32_t autoCrop, const Adjust &adj,
              const Scan &scan = Scan{.dpi = kDpi, .bands = 0}) {
    std::vector<uint8_t> pixels(page.image.data.begin(), page.image.data.end());
    const uint64_t w = uint64_t(page.image.width), h = uint64_t(page.image.height);
    NIDATA ni = mcdtest::Record(bed);
    ni.InImage.ScanMode = 2;
    ni.OutImage.OutMode = 2;
    ni.InImage.XRes = ni.InImage.YRes = uint16_t(scan.dpi);
    ni.OutImage.AutoCrop = autoCrop;
    MultiCropDeskewArgs run = mcdtest::SizesRun(w, h, pixels.data(), 2, scan.dpi, uint8_t(bed), &ni, &images,
                                                &widths, &heights, &count, &angles, &xs, &ys);
    run.option = kSizesAndCorners, run.IsAutoCrop = autoCrop;
    const double pxPerMm = scan.dpi / 25.4;
    run.AdjCrop_Top = int(adj.top * pxPerMm), run.AdjCrop_Bottom = int(adj.bottom * pxPerMm);
    run.AdjCrop_Left = int(adj.left * pxPerMm), run.AdjCrop_Right = int(adj.right * pxPerMm);
    // Bands as the angle-detection export hands them: no page buffer, the
    // last band takes the rows left.
    std::vector<MULTIBANDIMAGE> bands(size_t(scan.bands));
    for (size_t k = 0; k < bands.size(); ++k) {
      const uint64_t row = h * k / bands.size(), next = h * (k + 1) / bands.size();
      bands[k] = MULTIBANDIMAGE{.pData = pixels.data() + row * w, .unLines = uint32_t(next - row), .Reserved = {}};
    }
    if (!bands.empty()) run.pInImage = nullptr, run.pBand = bands.data(), run.BandNum = int64_t(bands.size());
    rc = MultiCropDeskew(&run);
  }
  ~AdjustedRun() {
    MCDFreeImageArray(&images, count);
    MCDFreeSizeArray(&widths);
    MCDFreeSizeArray(&heights);
    MCDFreeAngleArray(&angles);
    MCDFreePointArray(&xs);
    MCDFreePointArray(&ys);
  }
  AdjustedRun(const AdjustedRun &) = delete;
  AdjustedRun &operator=(const AdjustedRun &) = delete;
};

// How far frame k's centre lies from truth document t's, pixels.
double CentreOff(const AdjustedRun &r, int k, const std::vector<double> &t) {
  const double a = double(r.angles[k]) * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double w = double(r.widths[k]), h = double(r.heights[k]);
  return std::hypot(double(r.xs[k]) + w / 2 * c - h / 2 * s - t[0], double(r.ys[k]) + w / 2 * s + h / 2 * c - t[1]);
}

// How far each side of frame k (top, bottom, left, right) lies past the same
// side of truth document t, in the document's axes, mm; less than zero inside.
std::vector<double> SideReach(const AdjustedRun &r, int k, const std::vector<double> &t) {
  const double fa = double(r.angles[k]) * M_PI / 180, fc = std::cos(fa), fs = std::sin(fa);
  const double w = double(r.widths[k]), h = double(r.heights[k]);
  const double us[4] = {0, w, w, 0}, vs[4] = {0, 0, h, h};
  const double a = t[4], c = std::cos(a), s = std::sin(a);
  double u0 = 1e300, u1 = -1e300, v0 = 1e300, v1 = -1e300;
  for (int j = 0; j < 4; ++j) {
    const double x = double(r.xs[k]) + us[j] * fc - vs[j] * fs - t[0];
    const double y = double(r.ys[k]) + us[j] * fs + vs[j] * fc - t[1];
    const double u = x * c + y * s, v = -x * s + y * c;
    u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
  }
  return {(-v0 - t[3] / 2) / kPxPerMm, (v1 - t[3] / 2) / kPxPerMm, (-u0 - t[2] / 2) / kPxPerMm,
          (u1 - t[2] / 2) / kPxPerMm};
}

}  // namespace cropadjust
}  // namespace

// Cards of 90 x 55 mm, turned, on the gray lid, the dark bed and the white
// lid: with every side moved in, each frame's sides lie where the adjustment
// puts them; with sides moved out, each frame is the card's size grown by them.
TEST(FlatbedCropAdjust, EachSideWhereTheAdjustmentPutsIt) {
  using cropadjust::Adjust;
  constexpr Adjust kTopIn{-5, 0, 0, 0}, kEveryIn{-5, -2, -3, -4}, kOut{2.5, 1.3, 2.0, 0};  // across, more than the size's tolerance
  struct Case {
    const char *what;
    const char *bed;  // pagegen's bed
    int level, reported;
    uint32_t crop;
    bool two;  // two cards, else one
    Adjust adjust;
  };
  const Case cases[] = {
      {"gray lid, single crop, top in", "gray", 128, 128, cropadjust::kSingleCrop, false, kTopIn},
      {"gray lid, single crop, every side in", "gray", 128, 128, cropadjust::kSingleCrop, false, kEveryIn},
      {"gray lid, multi-crop, every side in", "gray", 128, 128, cropadjust::kMultiCrop, true, kEveryIn},
      {"dark bed, single crop, every side in", "black", 28, 0, cropadjust::kSingleCrop, false, kEveryIn},
      {"dark bed, multi-crop, every side in", "black", 28, 0, cropadjust::kMultiCrop, true, kEveryIn},
      {"white lid, single crop, every side in", "white", 242, 242, cropadjust::kSingleCrop, false, kEveryIn},
      {"white lid, multi-crop, every side in", "white", 242, 242, cropadjust::kMultiCrop, true, kEveryIn},
      {"gray lid, single crop, sides out", "gray", 128, 128, cropadjust::kSingleCrop, false, kOut},
      {"dark bed, multi-crop, sides out", "black", 28, 0, cropadjust::kMultiCrop, true, kOut},
  };
  for (const Case &c : cases) {
    // White cards on the gray lid and the dark bed, dark ones on the white lid.
    const std::string card = c.level >= 200 ? ",90,55,2,card" : ",90,55,2,whitecard,238";
    const std::string second = c.level >= 200 ? ",90,55,-3,card" : ",90,55,-3,whitecard,238";
    std::vector<std::string> words{"dpi=" + std::to_string(cropadjust::kDpi),
                                   "page_w=200",
                                   "page_h=180",
                                   std::string("bed=") + c.bed,
                                   "bed_level=" + std::to_string(c.level),
                                   "seed=3",
                                   "doc0=60,50" + card};
    if (c.two) words.push_back("doc1=135,130" + second);
    const pagegen::Page page = mcdtest::Generate("multicrop_page", words);
    const cropadjust::AdjustedRun r(page, c.reported, c.crop, c.adjust);
    ASSERT_EQ(r.rc, 0) << c.what;
    const int docs = mcdtest::TruthCount(page);
    ASSERT_EQ(r.count, docs) << c.what;
    ASSERT_TRUE(r.angles && r.xs && r.ys) << c.what;
    const double grows[4] = {c.adjust.top, c.adjust.bottom, c.adjust.left, c.adjust.right};
    const bool in = c.adjust.top <= 0 && c.adjust.bottom <= 0 && c.adjust.left <= 0 && c.adjust.right <= 0;
    for (int i = 0; i < docs; ++i) {
      const std::vector<double> t = mcdtest::DocTruth(page, i);
      int k = 0;
      for (int j = 1; j < r.count; ++j)
        if (cropadjust::CentreOff(r, j, t) < cropadjust::CentreOff(r, k, t)) k = j;
      const std::string at = std::string(c.what) + ", card " + std::to_string(i + 1);
      EXPECT_NEAR(double(r.widths[k]) / cropadjust::kPxPerMm, 90 + c.adjust.left + c.adjust.right,
                  2 * cropadjust::kSideMm)
          << at;
      EXPECT_NEAR(double(r.heights[k]) / cropadjust::kPxPerMm, 55 + c.adjust.top + c.adjust.bottom,
                  2 * cropadjust::kSideMm)
          << at;
      // The export's first corner stays where the detection put it for a
      // side moved out: the sides are judged where they move in.
      if (!in) continue;
      const std::vector<double> reach = cropadjust::SideReach(r, k, t);
      for (int side = 0; side < 4; ++side)
        EXPECT_NEAR(reach[size_t(side)], grows[side], cropadjust::kSideMm) << at << ", side " << side;
    }
  }
}

// Sides moved out on pages the run works at 300 dpi (1200 dpi in one buffer,
// 600 dpi in bands) and on pages it works at their own resolution (600 and
// 400 dpi in one buffer): each frame grows by the millimetres asked, on every
// lid, single crop and multi-crop. A small glass keeps the fine pages cheap.
TEST(FlatbedCropAdjust, SidesMovedOutByTheMillimetresAskedAtEveryResolution) {
  using cropadjust::Adjust;
  using cropadjust::Scan;
  constexpr Adjust kNone{0, 0, 0, 0}, kOut{2.0, 1.0, 1.5, 0.5};
  // The asked growth against the frame's: the millimetres truncated to dots,
  // the working pixel's rounding, each side's return to page pixels, and a
  // side placed a fraction of a millimetre short that reaches its document's
  // edge in the plain frame only.
  constexpr double kGrowthMm = 0.4;
  struct Lid {
    const char *what;
    const char *bed;  // pagegen's bed
    int level, reported;
    const char *card;  // pagegen's card, a light one on dark lids
  };
  const Lid lids[] = {{"white lid", "white", 242, 242, "card"},
                      {"gray lid", "gray", 128, 128, "whitecard,238"},
                      {"dark bed", "black", 28, 0, "whitecard,238"}};
  const Scan scans[] = {{.dpi = 1200, .bands = 0}, {.dpi = 600, .bands = 3}, {.dpi = 600, .bands = 0},
                        {.dpi = 400, .bands = 0}};
  for (const Lid &lid : lids)
    for (const Scan &scan : scans) {
      const pagegen::Page page = mcdtest::Generate(
          "multicrop_page", {"dpi=" + std::to_string(scan.dpi), "page_w=72", "page_h=52", std::string("bed=") + lid.bed,
                             "bed_level=" + std::to_string(lid.level), "seed=5",
                             std::string("doc0=36,26,44,28,2,") + lid.card});
      const double pxPerMm = scan.dpi / 25.4;
      for (const uint32_t crop : {cropadjust::kSingleCrop, cropadjust::kMultiCrop}) {
        const std::string at = std::string(lid.what) + ", " + std::to_string(scan.dpi) + " dpi" +
                               (scan.bands ? " in bands" : "") +
                               (crop == cropadjust::kSingleCrop ? ", single crop" : ", multi-crop");
        const cropadjust::AdjustedRun plain(page, lid.reported, crop, kNone, scan);
        const cropadjust::AdjustedRun moved(page, lid.reported, crop, kOut, scan);
        ASSERT_EQ(plain.rc, 0) << at;
        ASSERT_EQ(moved.rc, 0) << at;
        ASSERT_EQ(plain.count, 1) << at;
        ASSERT_EQ(moved.count, 1) << at;
        EXPECT_NEAR((double(moved.widths[0]) - double(plain.widths[0])) / pxPerMm, kOut.left + kOut.right, kGrowthMm)
            << at;
        EXPECT_NEAR((double(moved.heights[0]) - double(plain.heights[0])) / pxPerMm, kOut.top + kOut.bottom,
                    kGrowthMm)
            << at;
      }
    }
}
