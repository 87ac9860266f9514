#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "PageGen.h"

namespace {

TEST(PageGen, FlatPageHasItsRectangle) {
  pagegen::Args a(std::map<std::string, std::string>{{"width", "20"}, {"height", "10"}, {"rect_x", "2"}, {"rect_y", "3"}, {"rect_width", "4"},
                   {"rect_height", "5"}});
  pagegen::Page p;
  ASSERT_TRUE(pagegen::Generate("flat", a, &p));
  EXPECT_EQ(p.image.row(3)[2], 0);
  EXPECT_EQ(p.image.row(2)[2], 255);
  EXPECT_EQ(p.image.row(7)[5], 0);
  EXPECT_EQ(p.image.row(8)[5], 255);
  EXPECT_EQ(p.truth["rect"], "2,3,4,5");
}

TEST(PageGen, RefusesUnknownNamesAndBadSizes) {
  pagegen::Page p;
  std::string err;
  EXPECT_FALSE(pagegen::Generate("no-such-page", pagegen::Args(), &p, &err));
  EXPECT_FALSE(pagegen::Generate("flat", pagegen::Args(std::map<std::string, std::string>{{"width", "0"}}), &p, &err));
}

}  // namespace

namespace {

// A stream cut into windows: each window lists the documents reaching into
// it, with corners in window rows and the lines still needed below it.
TEST(PageGen, StreamWindowsCarryTheirTruth) {
  const std::string docs = "3.0:2.0:0:0.5;4.0:3.0:3.0:0.6";
  auto window = [&](long from, long to) {
    pagegen::Page p;
    std::string err;
    EXPECT_TRUE(pagegen::Generate("cdc_stream",
                                  pagegen::Args(std::map<std::string, std::string>{
                                      {"dpi", "100"}, {"docs", docs}, {"rows_from", std::to_string(from)},
                                      {"rows_to", std::to_string(to)}}),
                                  &p, &err))
        << err;
    return p;
  };
  pagegen::Page all = window(0, 100000);
  const long total = std::stol(all.truth["stream_height"]);
  EXPECT_EQ(all.image.height, total);
  EXPECT_EQ(all.truth["docs"], "2");
  EXPECT_EQ(all.truth["doc0_below"], "0");
  // The first document's top edge lies 0.5 inch down, its bottom 2 inches lower.
  EXPECT_EQ(all.truth["doc0_corners"], "98.00,50.00 398.00,50.00 398.00,250.00 98.00,250.00");
  pagegen::Page top = window(0, 200);
  EXPECT_EQ(top.image.height, 200);
  EXPECT_EQ(top.truth["docs"], "1");
  EXPECT_EQ(top.truth["doc0_below"], "50");
  pagegen::Page second = window(300, total);
  EXPECT_EQ(second.truth["docs"], "1");
  EXPECT_EQ(second.truth.count("doc0_corners"), 0u);
  EXPECT_EQ(second.truth["doc1_below"], "0");
  // Rows of a window are the stream's rows.
  EXPECT_EQ(std::memcmp(second.image.row(10), all.image.row(310), size_t(all.image.width)), 0);
  pagegen::Page p;
  EXPECT_FALSE(pagegen::Generate("cdc_stream", pagegen::Args(std::map<std::string, std::string>{{"docs", "1:1"}}), &p));
}

}  // namespace

namespace {

// A card's corners are rounded (the corner pixel shows the bed) and its
// page-axis box is the rounded shape's, not the sharp rectangle's.
TEST(PageGen, CardsHaveRoundedCornersAndTheirBox) {
  auto make = [](const std::string &doc) {
    pagegen::Page p;
    std::string err;
    EXPECT_TRUE(pagegen::Generate("multicrop_page",
                                  pagegen::Args(std::map<std::string, std::string>{{"dpi", "254"},
                                                                                   {"page_w", "120"},
                                                                                   {"page_h", "90"},
                                                                                   {"bed", "white"},
                                                                                   {"bed_level", "243"},
                                                                                   {"noise", "0"},
                                                                                   {"doc0", doc}}),
                                  &p, &err))
        << err;
    return p;
  };
  // 10 pixels per millimetre; the card spans x 172..1028, y 180..720.
  const pagegen::Page flat = make("60,45,85.6,54,0,card");
  EXPECT_EQ(flat.truth.at("doc0_box"), "172,180,1028,720");
  EXPECT_EQ(flat.image.row(181)[173], 243);  // inside the rectangle, outside the rounding
  EXPECT_EQ(flat.image.row(400)[173], 80);   // body on the left edge
  EXPECT_EQ(flat.image.row(300)[600], 190);  // light panel
  // Turned by 30 degrees the rounding takes r (cos + sin - 1) off each side.
  const pagegen::Page turned = make("60,45,85.6,54,30,card");
  const double c = std::cos(30 * 3.14159265358979323846 / 180), s = std::sin(30 * 3.14159265358979323846 / 180);
  const double ex = 428 * c + 270 * s - 31.8 * (c + s - 1);
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  ASSERT_EQ(std::sscanf(turned.truth.at("doc0_box").c_str(), "%lf,%lf,%lf,%lf", &x0, &y0, &x1, &y1), 4);
  EXPECT_NEAR(x1 - x0, 2 * ex, 1e-6);
  EXPECT_NEAR(x0, 600 - ex, 1e-6);
}

}  // namespace

namespace {

pagegen::Page flatbedPage(const std::string &doc, const std::string &color = "0",
                          const std::map<std::string, std::string> &more = {}) {
  pagegen::Page p;
  std::string err;
  std::map<std::string, std::string> keys{{"dpi", "254"},   {"page_w", "120"},    {"page_h", "160"},
                                          {"bed", "white"}, {"bed_level", "243"}, {"noise", "0"},
                                          {"text_margin", "10"}, {"color", color},  {"doc0", doc}};
  for (const auto &k : more) keys[k.first] = k.second;
  EXPECT_TRUE(pagegen::Generate("multicrop_page", pagegen::Args(keys), &p, &err)) << err;
  return p;
}

// The pale kinds: a sheet's own paper level, its tab (the lid beside it), and the
// tinted sheet's colour of the paper's luminance. 10 pixels per millimetre.
TEST(PageGen, PaleKindsTheirPaperAndShape) {
  // A 80 x 120 mm tabbed sheet centred at (60, 80): x 200..1000, y 200..1400; its tab
  // 8.89 mm deep on the right side along y 680..860.
  const pagegen::Page tab = flatbedPage("60,80,80,120,0,tabbed,190");
  EXPECT_EQ(tab.image.row(700)[950], 190);   // the tab
  EXPECT_EQ(tab.image.row(300)[950], 243);   // the lid beside it
  EXPECT_EQ(tab.image.row(1300)[950], 243);
  EXPECT_EQ(tab.image.row(300)[900], 190);   // the body beside the tab
  EXPECT_EQ(tab.image.row(800)[250], 190);   // the 10 mm margin
  EXPECT_EQ(tab.truth.at("doc0_box"), "200,200,1000,1400");
  const pagegen::Page tinted = flatbedPage("60,80,80,120,0,tinted,220", "1");
  const uint8_t *px = tinted.image.row(800) + 3 * 250;
  EXPECT_EQ(px[0], 236);
  EXPECT_EQ(px[1], 222);
  EXPECT_EQ(px[2], 168);
  const pagegen::Page pass = flatbedPage("60,80,110,80,0,passport,240");
  int lo = 255, hi = 0;
  for (int x = 60; x < 1140; ++x) {  // along the top edge
    const int v = pass.image.row(415)[x];
    lo = std::min(lo, v), hi = std::max(hi, v);
  }
  EXPECT_EQ(lo, 240 - 12);  // the guilloche on the page's own paper
  EXPECT_EQ(hi, 240);
  std::string err;
  pagegen::Page bad;
  EXPECT_FALSE(pagegen::Generate("multicrop_page", pagegen::Args(std::map<std::string, std::string>{{"doc0", "60,80,80,120,0,text,300"}}), &bad, &err));
}

}  // namespace

namespace {

// A colour pixel of a page drawn with color=1.
pagegen::Rgb colourAt(const pagegen::Page &p, int x, int y) {
  const uint8_t *px = p.image.row(y) + 3 * x;
  return pagegen::Rgb{.r = px[0], .g = px[1], .b = px[2]};
}

// The page's rows and columns that hold ink (darker than level) in the box x0..x1, y0..y1.
struct InkBox {
  int top = -1, bottom = -1, left = -1, right = -1;
};
InkBox inkIn(const pagegen::Page &p, int x0, int y0, int x1, int y1, int level) {
  InkBox b;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (p.image.row(y)[x] < level) {
        if (b.top < 0) b.top = y;
        b.bottom = y;
        b.left = b.left < 0 ? x : std::min(b.left, x);
        b.right = std::max(b.right, x);
      }
  return b;
}

// Letters run to the document's own margin on every side, their ascenders
// above the first line's x-height and descenders below the last's. 10 pixels
// per millimetre; the 80 x 60 mm page spans x 200..1000, y 500..1100.
TEST(PageGen, LettersRunToTheirMargin) {
  const pagegen::Page p = flatbedPage("60,80,80,60,0,glyphs,246", "0", {{"doc0_margin", "1.5"}});
  const InkBox ink = inkIn(p, 200, 500, 999, 1099, 160);
  EXPECT_EQ(ink.top, 515);  // the first line's ascenders at 1.5 mm
  EXPECT_GE(ink.bottom, 1099 - 15 - 1);
  EXPECT_LE(ink.bottom, 1099 - 15);
  EXPECT_GE(ink.left, 215);
  EXPECT_LE(ink.left, 215 + 8);  // the lines centred: less than a letter's pitch left over
  EXPECT_LE(ink.right, 1000 - 15);
  // Stems alone above the x-height (0.9 mm), outlines below it.
  const auto inked = [&](int y) {
    int n = 0;
    for (int x = 200; x < 1000; ++x) n += p.image.row(y)[x] < 160;
    return n;
  };
  EXPECT_GT(inked(519), 0);
  EXPECT_GT(inked(525), 4 * inked(519));  // the x-height's top stroke
  // The layout's text margin where the document names none.
  const InkBox wide = inkIn(flatbedPage("60,80,80,60,0,glyphs,246"), 200, 500, 999, 1099, 160);
  EXPECT_EQ(wide.top, 600);
}

// A receipt's barcode: 86 bars across one row, down to the bottom margin.
TEST(PageGen, ReceiptHasItsBarcode) {
  // 80 x 100 mm at the middle: x 200..1000, y 300..1300; bars end at 1300 - 15.
  const pagegen::Page p = flatbedPage("60,80,80,100,0,receipt,246", "0", {{"doc0_margin", "1.5"}});
  const uint8_t *row = p.image.row(1250);
  int bars = 0;
  for (int x = 201; x < 1000; ++x) bars += row[x] < 160 && row[x - 1] >= 160;
  EXPECT_EQ(bars, 86);
  EXPECT_EQ(inkIn(p, 200, 1200, 999, 1299, 160).bottom, 1284);
  EXPECT_EQ(inkIn(p, 200, 300, 999, 1299, 160).top, 315);  // letters above it from the top margin
}

// A photo's border is its paper level; just inside it the sky is light blue in
// colour and its luma in gray; hills below.
TEST(PageGen, SkyPhotoHasItsBorderAndSky) {
  // 100 x 60 mm at the middle: x 100..1100, y 500..1100; the border 4 mm.
  const pagegen::Page c = flatbedPage("60,80,100,60,0,skyphoto,243", "1");
  const pagegen::Rgb border = colourAt(c, 600, 520);
  EXPECT_EQ(border.r, 247);  // the layout's slight tint of 243, as the lid's
  EXPECT_EQ(border.g, 243);
  EXPECT_EQ(border.b, 239);
  const pagegen::Rgb sky = colourAt(c, 600, 542);
  EXPECT_NEAR(sky.r, 150, 3);
  EXPECT_NEAR(sky.g, 190, 3);
  EXPECT_EQ(sky.b, 239);
  const pagegen::Rgb hills = colourAt(c, 600, 1000);
  EXPECT_LT(std::max({hills.r, hills.g, hills.b}), 140);
  const pagegen::Page g = flatbedPage("60,80,100,60,0,skyphoto,243");
  EXPECT_EQ(g.image.row(520)[600], 243);
  EXPECT_EQ(g.image.row(542)[600], (sky.r * 299 + sky.g * 587 + sky.b * 114 + 500) / 1000);
}

// A borderless photo: its sky is doc<i>_sky's first colour at its top edge,
// fading evenly to the second at the horizon; no border; its luma in gray.
TEST(PageGen, BorderlessPhotoSkyFadesFromItsTopEdge) {
  // 100 x 60 mm at the middle: x 100..1100, y 500..1100; the horizon 24 mm down.
  const std::map<std::string, std::string> sky{{"doc0_sky", "232,240,252,120,168,228"}};
  const pagegen::Page c = flatbedPage("60,80,100,60,0,borderless", "1", sky);
  const pagegen::Rgb top = colourAt(c, 600, 500), mid = colourAt(c, 600, 620), hills = colourAt(c, 600, 1000);
  EXPECT_NEAR(top.r, 232, 1);
  EXPECT_NEAR(top.g, 240, 1);
  EXPECT_NEAR(top.b, 252, 1);
  EXPECT_NEAR(mid.r, 176, 2);  // halfway to the horizon
  EXPECT_NEAR(mid.g, 204, 2);
  EXPECT_NEAR(mid.b, 240, 2);
  EXPECT_LT(std::max({hills.r, hills.g, hills.b}), 140);
  EXPECT_EQ(flatbedPage("60,80,100,60,0,borderless", "0", sky).image.row(620)[600],
            (mid.r * 299 + mid.g * 587 + mid.b * 114 + 500) / 1000);
  pagegen::Page bad;
  const std::map<std::string, std::string> short_sky{{"doc0", "60,80,100,60,0,borderless"}, {"doc0_sky", "1,2,3"}};
  EXPECT_FALSE(pagegen::Generate("multicrop_page", pagegen::Args(short_sky), &bad));
}

// A band of colour along one side, its own colour in colour and its luma in
// gray, on any kind; a gutter's shadow darkens a book page's left side.
TEST(PageGen, BandAndGutterAlongASide) {
  // An 80 x 60 mm card: x 200..1000, y 500..1100.
  const std::map<std::string, std::string> band{{"doc0_band", "40,60,140,4,left"}};
  const pagegen::Page c = flatbedPage("60,80,80,60,0,whitecard,238", "1", band);
  const pagegen::Rgb in = colourAt(c, 220, 800), past = colourAt(c, 260, 800);
  EXPECT_EQ(in.r, 40);
  EXPECT_EQ(in.g, 60);
  EXPECT_EQ(in.b, 140);
  EXPECT_EQ(past.g, 238);
  EXPECT_EQ(flatbedPage("60,80,80,60,0,whitecard,238", "0", band).image.row(800)[220], 63);
  const pagegen::Page book = flatbedPage("60,80,80,60,0,book,246", "0", {{"doc0_margin", "30"}});
  EXPECT_LT(book.image.row(800)[201], 70);
  EXPECT_EQ(book.image.row(800)[990], 246);
  EXPECT_LT(book.image.row(800)[230], book.image.row(800)[300]);
}

// A signature: blue ink near the lower right, plain paper elsewhere.
TEST(PageGen, SignatureInBlueInk) {
  // 100 x 140 mm: x 100..1100, y 100..1500; margin 10 mm.
  const pagegen::Page p = flatbedPage("60,80,100,140,0,signature,246", "1");
  int blue = 0, x0 = 1 << 30, y0 = 1 << 30;
  for (int y = 100; y < 1500; ++y)
    for (int x = 100; x < 1100; ++x) {
      const pagegen::Rgb c = colourAt(p, x, y);
      if (c.b - c.r > 60) ++blue, x0 = std::min(x0, x), y0 = std::min(y0, y);
    }
  EXPECT_GT(blue, 2000);
  EXPECT_GE(x0, 1100 - 100 - 500 - 1);  // its 50 mm end at the right margin
  EXPECT_GT(y0, 1500 - 100 - 140 - 70);  // 14 mm over the bottom margin, its wave 7 mm high
}

// A photo's caption: blue letters in its bottom border, within the box its
// truth gives, descenders to 0.25 mm of the paper's edge; the same on a sky
// photo; refused on other kinds.
TEST(PageGen, CaptionInAPhotosBorder) {
  // 100 x 60 mm at the middle: x 100..1100, y 500..1100; the border 4 mm, the
  // caption's box x 300..900, y 1062.5..1097.5.
  const std::map<std::string, std::string> caption{{"doc0_caption", "35,55,150"}};
  const pagegen::Page p = flatbedPage("60,80,100,60,0,photo,243", "1", caption);
  InkBox blue;
  for (int y = 1060; y < 1100; ++y)
    for (int x = 100; x < 1100; ++x) {
      const pagegen::Rgb c = colourAt(p, x, y);
      if (c.r != 35 || c.b != 150) continue;
      blue.top = blue.top < 0 ? y : blue.top, blue.bottom = y;
      blue.left = blue.left < 0 ? x : std::min(blue.left, x), blue.right = std::max(blue.right, x);
    }
  EXPECT_GE(blue.top, 1062);
  EXPECT_EQ(blue.bottom, 1096);  // a descender to 0.25 mm of the edge (pixel 1096 ends at 59.7 mm)
  EXPECT_GE(blue.left, 300);
  EXPECT_LE(blue.right, 900);
  EXPECT_GT(blue.right - blue.left, 500);
  EXPECT_NE(p.truth.at("json").find("\"caption\":[20,56.25,80,59.75]"), std::string::npos) << p.truth.at("json");
  const pagegen::Page sky = flatbedPage("60,80,100,60,0,skyphoto,243", "1", caption);
  for (int y = 1060; y < 1100; ++y)  // the bottom border: a sky photo's caption as a photo's
    ASSERT_TRUE(std::equal(p.image.row(y), p.image.row(y) + 3 * 1200, sky.image.row(y))) << "row " << y;
  const pagegen::Page plain = flatbedPage("60,80,100,60,0,photo,243", "1");
  EXPECT_EQ(colourAt(plain, 600, 1090).b, 239);  // no caption: the border's paper
  std::string err;
  pagegen::Page bad;
  EXPECT_FALSE(pagegen::Generate("multicrop_page",
                                 pagegen::Args(std::map<std::string, std::string>{{"doc0", "60,80,100,60,0,text"},
                                                                                  {"doc0_caption", "35,55,150"}}),
                                 &bad, &err));
}

// Dust lies on the bed, listed in the truth; the documents' truth is the same
// as without it.
TEST(PageGen, DustOnTheBed) {
  const std::string card = "60,40,30,20,0,flat,200";
  const pagegen::Page plain = flatbedPage(card);
  const pagegen::Page dusty = flatbedPage(card, "0", {{"dust", "100,140,2,40;10,150,1,60"}});
  EXPECT_EQ(dusty.image.row(1400)[1000], 40);
  EXPECT_EQ(dusty.image.row(1500)[100], 60);
  EXPECT_EQ(dusty.image.row(1400)[1015], 243);  // 1 mm from its centre: past its edge
  EXPECT_EQ(dusty.truth.at("doc0"), plain.truth.at("doc0"));
  EXPECT_NE(dusty.truth.at("json").find("\"dust\":[[1000,1400,20],[100,1500,10]]"), std::string::npos);
  EXPECT_EQ(plain.truth.at("json").find("dust"), std::string::npos);
}

// A bed of a colour of its own: that colour in colour, its luma in gray and in
// the truth; documents laid over it as on any bed.
TEST(PageGen, BedOfAColour) {
  const std::map<std::string, std::string> mat{{"bed_rgb", "90,110,170"}};
  const pagegen::Page c = flatbedPage("60,80,80,60,0,whitecard,238", "1", mat);
  const pagegen::Rgb bed = colourAt(c, 50, 50), card = colourAt(c, 600, 800);
  EXPECT_EQ(bed.r, 90);
  EXPECT_EQ(bed.g, 110);
  EXPECT_EQ(bed.b, 170);
  EXPECT_EQ(card.g, 238);
  EXPECT_EQ(flatbedPage("60,80,80,60,0,whitecard,238", "0", mat).image.row(50)[50], 111);
  EXPECT_EQ(c.truth.at("bed_level"), "111");
}

// A highlighter's stroke scales the paper and print under it by its colour:
// over the top-left corner (a triangle of 30 mm legs), or along the first line
// of text; its luma in gray; the truth names it.
TEST(PageGen, HighlighterStroke) {
  // 80 x 60 mm: x 200..1000, y 500..1100; its text from 10 mm in, the first line 10-12.5 mm down.
  const std::map<std::string, std::string> corner{{"doc0_highlight", "255,240,90,corner"}};
  const pagegen::Page c = flatbedPage("60,80,80,60,0,text,246", "1", corner);
  const pagegen::Rgb over = colourAt(c, 220, 520), past = colourAt(c, 600, 520);
  EXPECT_EQ(over.r, 246);
  EXPECT_EQ(over.g, 232);
  EXPECT_EQ(over.b, 87);
  EXPECT_EQ(past.b, 242);  // the layout's slight tint of the paper
  EXPECT_EQ(colourAt(c, 200 + 160, 500 + 160).b, 242);  // past the triangle's long side (u + v = 32 mm)
  EXPECT_EQ(flatbedPage("60,80,80,60,0,text,246", "0", corner).image.row(520)[220], 220);
  EXPECT_EQ(c.truth.at("doc0_highlight"), "255,240,90,corner");
  const pagegen::Page t = flatbedPage("60,80,80,60,0,text,246", "1", {{"doc0_highlight", "255,240,90,topline"}});
  EXPECT_EQ(colourAt(t, 500, 597).b, 87);   // over the paper just above the first line
  EXPECT_EQ(colourAt(t, 500, 642).b, 242);  // between the first and second lines
  EXPECT_EQ(colourAt(t, 290, 610).b, 242);  // left of the text
}

// Stamps: a picture in colour inside 2 mm of the paper; a perforated one's
// edges bitten by round holes (the bed shows through), one at each corner,
// its truth the whole sheet's; the straight one has none. 10 pixels per mm.
TEST(PageGen, StampsWithAndWithoutPerforations) {
  // A 30 x 25 mm stamp at the middle: x 450..750, y 675..925.
  const pagegen::Page perf = flatbedPage("60,80,30,25,0,perfstamp,245", "1");
  const pagegen::Page plain = flatbedPage("60,80,30,25,0,stamp,245", "1");
  EXPECT_EQ(colourAt(plain, 460, 700).g, 245);            // the margin
  const pagegen::Rgb ground = colourAt(plain, 480, 700);  // the picture's ground, the first ink
  EXPECT_EQ(ground.r, 200);
  EXPECT_EQ(ground.g, 45);
  EXPECT_EQ(ground.b, 55);
  EXPECT_EQ(colourAt(plain, 600, 770).b, 150);  // the light oval
  // The holes: at each corner and evenly along each side (30 mm: 17 steps of 1.76 mm).
  EXPECT_EQ(colourAt(perf, 450, 675).g, 243);  // the corner pixel shows the bed
  EXPECT_EQ(colourAt(plain, 450, 675).g, 245);
  int bitten = 0;
  for (int x = 450; x < 750; ++x) bitten += colourAt(perf, x, 676).g == 243;
  EXPECT_GT(bitten, 17 * 8);  // a hole a millimetre wide at each of 18 places, the corners' half
  EXPECT_LT(bitten, 18 * 10 + 1);
  EXPECT_EQ(colourAt(perf, 600, 681).g, 245);  // past the holes' depth: the margin
  EXPECT_EQ(perf.truth.at("doc0"), plain.truth.at("doc0"));
  EXPECT_EQ(perf.truth.at("doc0_box"), "450,675,750,925");
  EXPECT_EQ(flatbedPage("60,80,30,25,0,stamp,245", "0").image.row(700)[480],
            (200 * 299 + 45 * 587 + 55 * 114 + 500) / 1000);
}

// An instant photo: its frame of paper 4.5 mm at the sides, 6 mm at the top,
// 21 mm at the bottom; the picture's sky fades from doc<i>_sky's first colour at
// the picture's top edge.
TEST(PageGen, InstantPhotoFramesItsPicture) {
  // 80 x 100 mm at the middle: x 200..1000, y 300..1300; the picture x 245..955, y 360..1090.
  const pagegen::Page p = flatbedPage("60,80,80,100,0,instant,246", "1", {{"doc0_sky", "200,215,235,90,130,200"}});
  EXPECT_EQ(colourAt(p, 600, 355).g, 246);   // the top of the frame
  EXPECT_EQ(colourAt(p, 240, 700).g, 246);   // its left side
  EXPECT_EQ(colourAt(p, 600, 1100).g, 246);  // its deep bottom
  const pagegen::Rgb top = colourAt(p, 600, 360);
  EXPECT_NEAR(top.r, 200, 1);
  EXPECT_NEAR(top.g, 215, 1);
  EXPECT_NEAR(top.b, 235, 1);
  EXPECT_LT(std::max({colourAt(p, 600, 1050).r, colourAt(p, 600, 1050).g}), 140);  // hills
}

// A border: a band of one colour along all four sides.
TEST(PageGen, BorderAlongEverySide) {
  // 80 x 60 mm: x 200..1000, y 500..1100; the border 3 mm.
  const pagegen::Page p = flatbedPage("60,80,80,60,0,borderless", "1", {{"doc0_band", "10,10,10,3,all"}});
  for (const auto &at :
       {std::make_pair(210, 800), std::make_pair(990, 800), std::make_pair(600, 510), std::make_pair(600, 1090)})
    EXPECT_EQ(colourAt(p, at.first, at.second).g, 10) << at.first << "," << at.second;
  EXPECT_NE(colourAt(p, 240, 800).g, 10);  // the picture inside it
}

// A night photo's lit front: its colour over the box it names, the dark ground
// round it, or over its outline only; refused off a night photo or past its edge.
TEST(PageGen, NightPhotoWithALitFront) {
  // 100 x 60 mm at the middle: x 100..1100, y 500..1100; the front x 300..700, y 700..900.
  const std::map<std::string, std::string> lit{{"doc0_lit", "20,20,60,40"}};
  const pagegen::Page p = flatbedPage("60,80,100,60,0,nightphoto", "1", lit);
  const pagegen::Rgb front = colourAt(p, 500, 800), below = colourAt(p, 500, 905);
  EXPECT_EQ(front.r, 235);
  EXPECT_EQ(front.g, 215);
  EXPECT_EQ(front.b, 140);
  EXPECT_NE(below.r, 235);  // the ground, or a light
  // A lit sign: the box's outline only, 1 mm wide.
  const pagegen::Page sign = flatbedPage("60,80,100,60,0,nightphoto", "1", {{"doc0_lit", "20,20,60,40,1"}});
  EXPECT_EQ(colourAt(sign, 305, 800).b, 140);
  EXPECT_EQ(colourAt(sign, 500, 705).b, 140);
  EXPECT_NE(colourAt(sign, 500, 800).b, 140);
  pagegen::Page bad;
  for (const auto &keys : std::vector<std::map<std::string, std::string>>{
           {{"doc0", "60,80,100,60,0,borderless"}, {"doc0_lit", "20,20,60,40"}},
           {{"doc0", "60,80,100,60,0,nightphoto"}, {"doc0_lit", "20,20,120,40"}},
           {{"doc0", "60,80,100,60,0,nightphoto"}, {"doc0_lit", "20,20,10,40"}},
           {{"doc0", "60,80,100,60,0,nightphoto"}, {"doc0_lit", "20,20,60,40,0"}}})
    EXPECT_FALSE(pagegen::Generate("multicrop_page", pagegen::Args(keys), &bad)) << keys.at("doc0_lit");
}

TEST(PageGen, RefusesBadMarksKeys) {
  const std::vector<std::map<std::string, std::string>> bad = {
      {{"doc0_band", "40,60,140,4,middle"}}, {{"doc0_band", "40,60,300,4,top"}}, {{"doc0_band", "40,60,140,0,top"}},
      {{"doc0_margin", "101"}},              {{"doc0_margin", "nan"}},           {{"dust", "10,10,0,40"}},
      {{"dust", "10,10,2,256"}},             {{"dust", "10,10,2"}},              {{"dust", "nan,10,2,40"}},
      {{"bed_rgb", "90,110"}},               {{"bed_rgb", "90,110,256"}},
      {{"doc0_highlight", "255,240,90,middle"}}, {{"doc0_highlight", "255,240,256,corner"}},
      {{"doc0_sky", "1,2,3,4,5,6"}},  // a sky on a kind that has none
      {{"dust", "10,201,2,40"}}};  // the page is 200 mm tall
  for (const auto &more : bad) {
    std::map<std::string, std::string> keys{{"doc0", "60,80,80,60,0,glyphs,246"}};
    keys.insert(more.begin(), more.end());
    pagegen::Page p;
    std::string err;
    EXPECT_FALSE(pagegen::Generate("multicrop_page", pagegen::Args(keys), &p, &err)) << more.begin()->second;
  }
}

}  // namespace

namespace {

// A crayon drawing: its strokes run off every edge of the paper, in colour,
// the paper's grain showing through the wax; paper elsewhere.
TEST(PageGen, CrayonStrokesRunOffEveryEdge) {
  // 100 x 60 mm at the middle: x 100..1100, y 500..1100, 10 pixels a millimetre.
  const pagegen::Page p = flatbedPage("60,80,100,60,0,crayon,246", "1");
  const auto isWax = [&](int x, int y) {
    const pagegen::Rgb c = colourAt(p, x, y);  // the paper: 246 slightly tinted, (250, 246, 242)
    return !(c.r == 250 && c.g == 246 && c.b == 242);
  };
  // The pixels a fifth of a millimetre inside each edge: top, bottom, left, right.
  const struct {
    int x0, y0, dx, dy, n;
  } edges[] = {{100, 502, 1, 0, 1000}, {100, 1097, 1, 0, 1000}, {102, 500, 0, 1, 600}, {1097, 500, 0, 1, 600}};
  for (const auto &e : edges) {
    int wax = 0;
    for (int k = 0; k < e.n; ++k) wax += isWax(e.x0 + k * e.dx, e.y0 + k * e.dy);
    // A stroke 5 mm wide reaches the edge, its grain bare in one cell of six.
    EXPECT_GE(wax, 30) << "edge at " << e.x0 << "," << e.y0;
    EXPECT_LT(wax, e.n / 2) << "edge at " << e.x0 << "," << e.y0;
  }
  int bare = 0, inked = 0;
  for (int x = 100; x < 1100; ++x)
    for (int y = 500; y < 1100; y += 7) inked += isWax(x, y), bare += !isWax(x, y);
  EXPECT_GT(bare, inked);  // paper between the strokes
}

}  // namespace
