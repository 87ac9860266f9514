// Where a frame keeps to: small drawn glasses, each with the frame the
// marking leaves on it. On a white lid a photo whose border is as white as the
// lid with a caption in that border keeps to print parted by the lid, its
// paper hidden; a dark card, a tabbed sheet, two cards in one frame and a gray
// card printed to near its edge keep to paper edges the lid shows, a pale page
// 14 levels under the lid does not, though marked against the lid's noise. On a dark
// bed a frame on a photo's picture inside its black border keeps to no edge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "multicrop/MCDHiddenPaper.h"
#include "multicrop/MCDPipeline.h"
#include "testing/DrawnGlass.h"

namespace {
namespace hiddenpaper {

constexpr int kLid = 242, kLidNoise = 3, kInk = 40;
// The light-bed marking's level: 40 under the lid.
constexpr int kMarkLevel = kLid - kMCDLightBedContrast;
constexpr MCDLid kWhiteLid{.level = kLid, .tolerance = kMCDLidMinTolerance};
constexpr double kGlassMm = 120;

// A 90 x 60 mm photo: a dark picture inside a 4 mm border at the lid's level.
constexpr double kPhotoW = 90, kPhotoH = 60, kBorderMm = 4;
// A caption's letters in the bottom border: bodies 1 mm wide and 1.8 mm tall
// every 1.6 mm, every third with a 0.3 mm stem 0.8 mm below it to 0.25 mm
// above the paper's edge, across the middle 60 % of the photo.
std::vector<drawnglass::InkBox> Caption() {
  constexpr double kBodyBottom = kPhotoH - 0.25 - 0.8, kBodyTop = kBodyBottom - 1.8;
  std::vector<drawnglass::InkBox> letters;
  int k = 0;
  for (double u = 0.2 * kPhotoW; u + 1 <= 0.8 * kPhotoW; u += 1.6, ++k) {
    letters.push_back(drawnglass::InkBox{.u0 = u, .v0 = kBodyTop, .u1 = u + 1, .v1 = kBodyBottom});
    if (k % 3 == 0) letters.push_back(drawnglass::InkBox{.u0 = u, .v0 = kBodyBottom, .u1 = u + 0.3, .v1 = kPhotoH - 0.25});
  }
  return letters;
}

drawnglass::Sheet Photo(double deg, bool captioned) {
  std::vector<drawnglass::InkBox> ink{
      drawnglass::InkBox{.u0 = kBorderMm, .v0 = kBorderMm, .u1 = kPhotoW - kBorderMm, .v1 = kPhotoH - kBorderMm}};
  if (captioned)
    for (const drawnglass::InkBox &b : Caption()) ink.push_back(b);
  return drawnglass::Sheet{.cx = 60, .cy = 60, .w = kPhotoW, .h = kPhotoH, .deg = deg, .paper = kLid, .ink = ink};
}

drawnglass::Sheet Card(double cx, double cy, double deg, int paper, std::vector<drawnglass::InkBox> ink = {}) {
  return drawnglass::Sheet{.cx = cx, .cy = cy, .w = 50, .h = 30, .deg = deg, .paper = paper, .ink = ink};
}

// A box in a sheet's own frame, mm from its top-left corner.
struct Box {
  double u0, v0, u1, v1;
};

// The frame of a box of sheet s, turned with it, on a glass of dpi.
MCDGlassFrame FrameOf(const drawnglass::Sheet &s, const Box &b, int dpi) {
  const double mm = dpi / 25.4, a = s.deg * M_PI / 180, c = std::cos(a), sn = std::sin(a);
  const double us[4] = {b.u0, b.u1, b.u1, b.u0}, vs[4] = {b.v0, b.v0, b.v1, b.v1};
  MCDGlassFrame f{};
  for (int k = 0; k < 4; ++k) {
    const double du = us[k] - s.w / 2, dv = vs[k] - s.h / 2;
    f.x[k] = (s.cx + du * c - dv * sn) * mm, f.y[k] = (s.cy + du * sn + dv * c) * mm;
  }
  return f;
}

const char *NameOf(MCDPaperEdge e) {
  return e == MCDPaperEdge::Shown ? "shown" : e == MCDPaperEdge::PaperHidden ? "paper hidden" : "picture on hidden paper";
}

}  // namespace hiddenpaper
}  // namespace

// Each glass with the frame the marking leaves: on the picture and the
// caption (whole, or its descenders cut by half a millimetre, turned too),
// where the paper is hidden; on a dark picture alone (no caption: it shows as
// a dark card does), a dark card, a sheet with a tab, two cards side by side
// in one frame and a gray card's own edge, where the lid shows it; on a pale
// page found against the lid's noise, where its faint edge is no edge.
TEST(McdHiddenPaper, PrintPartedByTheLidAlongASideIsNoPapersEdge) {
  using namespace hiddenpaper;
  // The picture's sides and the caption's descenders, or a cut above them.
  const Box captioned{.u0 = kBorderMm, .v0 = kBorderMm, .u1 = kPhotoW - kBorderMm, .v1 = kPhotoH - 0.25};
  const Box cutCaption{.u0 = kBorderMm, .v0 = kBorderMm, .u1 = kPhotoW - kBorderMm, .v1 = kPhotoH - 0.75};
  const Box picture{.u0 = kBorderMm, .v0 = kBorderMm, .u1 = kPhotoW - kBorderMm, .v1 = kPhotoH - kBorderMm};
  const Box card{.u0 = 0, .v0 = 0, .u1 = 50, .v1 = 30};
  // A 30 x 40 mm sheet of paper 150 with a 6 x 8 mm tab on its right side.
  const drawnglass::Sheet body{.cx = 60, .cy = 60, .w = 30, .h = 40, .deg = 0, .paper = 150, .ink = {}};
  const drawnglass::Sheet tab{.cx = 78, .cy = 58, .w = 6, .h = 8, .deg = 0, .paper = 150, .ink = {}};
  const Box bodyAndTab{.u0 = 0, .v0 = 0, .u1 = 36, .v1 = 40};
  // Two cards side by side, framed as one: the first card's box reaches the second's far side.
  const Box twoCards{.u0 = 0, .v0 = 0, .u1 = 105, .v1 = 30};
  // Letters from 1.5 mm inside a gray card's edge; text on white paper.
  const std::vector<drawnglass::InkBox> nearTheEdge = drawnglass::Glyphs(1.5, 1.5, 48.5, 28.5, 4.5);
  struct Case {
    const char *what;
    int dpi;
    std::vector<drawnglass::Sheet> sheets;
    int framed;  // the sheet whose box the frame is
    Box box;
    MCDPaperEdge want;
    int markLevel = kMarkLevel;  // the level the marking took documents under
  };
  // Documents measured again against the lid's noise: the marking takes all
  // that lies more than the noise under the lid.
  constexpr int kNoiseMarkLevel = kLid - kMCDLidMinTolerance;
  const Case cases[] = {
      {"captioned photo", 150, {Photo(0, true)}, 0, captioned, MCDPaperEdge::PictureOnHiddenPaper},
      {"captioned photo at -3 degrees, descenders cut", 150, {Photo(-3, true)}, 0, cutCaption,
       MCDPaperEdge::PictureOnHiddenPaper},
      {"captioned photo at -3 degrees, descenders cut", 300, {Photo(-3, true)}, 0, cutCaption,
       MCDPaperEdge::PictureOnHiddenPaper},
      {"photo without a caption", 150, {Photo(0, false)}, 0, picture, MCDPaperEdge::Shown},
      {"dark card at 2 degrees", 150, {Card(60, 60, 2, 80)}, 0, card, MCDPaperEdge::Shown},
      {"sheet with a tab", 150, {body, tab}, 0, bodyAndTab, MCDPaperEdge::Shown},
      {"two dark cards in one frame", 150, {Card(30, 60, 0, 80), Card(85, 60, 0, 80)}, 0, twoCards,
       MCDPaperEdge::Shown},
      {"gray card printed to 1.5 mm of its edge", 150, {Card(60, 60, 0, 190, nearTheEdge)}, 0, card,
       MCDPaperEdge::Shown},
      {"white card printed to 1.5 mm of its edge", 150, {Card(60, 60, 0, 246, nearTheEdge)}, 0, card,
       MCDPaperEdge::PaperHidden},
      // A paper 14 levels under the lid, framed on its faint edge, shows no
      // edge the crop sees; one 52 levels under it does.
      {"pale page (228) marked against the lid's noise", 150, {Card(60, 60, -2, 228, nearTheEdge)}, 0, card,
       MCDPaperEdge::PaperHidden, kNoiseMarkLevel},
      {"pale page (228) marked against the lid's noise", 300, {Card(60, 60, -2, 228)}, 0, card,
       MCDPaperEdge::PaperHidden, kNoiseMarkLevel},
      {"gray card marked against the lid's noise", 150, {Card(60, 60, 0, 190, nearTheEdge)}, 0, card,
       MCDPaperEdge::Shown, kNoiseMarkLevel},
  };
  for (const Case &c : cases) {
    const std::string what = std::string(c.what) + " at " + std::to_string(c.dpi) + " dpi";
    const drawnglass::Glass g = drawnglass::Draw(kGlassMm, kGlassMm, c.dpi, kLid, kLidNoise, kInk, c.sheets);
    const MCDGlassImage glass{.gray = g.page.image.data.data(),
                              .width = uint64_t(g.page.image.width),
                              .height = uint64_t(g.page.image.height),
                              .pxPerMm = c.dpi / 25.4};
    const MCDGlassFrame frame = FrameOf(c.sheets[size_t(c.framed)], c.box, c.dpi);
    EXPECT_STREQ(NameOf(MCDPaperEdgeOf(glass, kWhiteLid, frame, c.markLevel)), NameOf(c.want)) << what;
  }
}

// On a dark bed (30): a frame keeps to no paper's edge where its document
// runs on past a side nearer the bed than an edge's contrast (a photo's black
// border round its picture, a dark paper framed short of its edge); a card
// framed at its edge, or short of it but standing off the bed, and a card
// touching another show theirs.
TEST(McdHiddenPaper, PaperNearTheBedsLevelPastASideIsHidden) {
  using namespace hiddenpaper;
  constexpr int kBed = 30, kBedNoise = 3, kPicture = 120;
  constexpr MCDLid kDarkBed{.level = kBed, .tolerance = kMCDLidMinTolerance};
  // A 90 x 60 mm photo whose 3 mm border (12) lies 18 levels under the bed.
  constexpr double kBlackBorderMm = 3;
  const drawnglass::Sheet blackBordered{
      .cx = 60, .cy = 60, .w = kPhotoW, .h = kPhotoH, .deg = 2, .paper = 12,
      .ink = {drawnglass::InkBox{.u0 = kBlackBorderMm, .v0 = kBlackBorderMm, .u1 = kPhotoW - kBlackBorderMm,
                                 .v1 = kPhotoH - kBlackBorderMm}}};
  const Box picture{.u0 = kBlackBorderMm, .v0 = kBlackBorderMm, .u1 = kPhotoW - kBlackBorderMm,
                    .v1 = kPhotoH - kBlackBorderMm};
  const Box card{.u0 = 0, .v0 = 0, .u1 = 50, .v1 = 30};
  const Box cardShort{.u0 = 1, .v0 = 1, .u1 = 49, .v1 = 29};
  struct Case {
    const char *what;
    std::vector<drawnglass::Sheet> sheets;
    Box box;  // the first sheet's frame
    bool hidden;
  };
  const Case cases[] = {
      {"photo with a black border, framed at its picture", {blackBordered}, picture, true},
      {"dark paper (60) framed 1 mm inside its edge", {Card(60, 60, 3, 60)}, cardShort, true},
      {"white card framed at its edge", {Card(60, 60, 3, 230)}, card, false},
      {"gray card (80) framed 1 mm inside its edge", {Card(60, 60, 3, 80)}, cardShort, false},
      {"white card touching another", {Card(35, 60, 0, 230), Card(85, 60, 0, 230)}, card, false},
  };
  for (const Case &c : cases) {
    const drawnglass::Glass g = drawnglass::Draw(kGlassMm, kGlassMm, 150, kBed, kBedNoise, kPicture, c.sheets);
    const MCDGlassImage glass{.gray = g.page.image.data.data(),
                              .width = uint64_t(g.page.image.width),
                              .height = uint64_t(g.page.image.height),
                              .pxPerMm = 150 / 25.4};
    EXPECT_EQ(MCDBedHidesPaper(glass, kDarkBed, FrameOf(c.sheets[0], c.box, 150)), c.hidden) << c.what;
  }
}
