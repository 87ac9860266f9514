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

pagegen::Page flatbedPage(const std::string &doc, const std::string &color = "0") {
  pagegen::Page p;
  std::string err;
  EXPECT_TRUE(pagegen::Generate("multicrop_page",
                                pagegen::Args(std::map<std::string, std::string>{{"dpi", "254"},
                                                                                 {"page_w", "120"},
                                                                                 {"page_h", "160"},
                                                                                 {"bed", "white"},
                                                                                 {"bed_level", "243"},
                                                                                 {"noise", "0"},
                                                                                 {"text_margin", "10"},
                                                                                 {"color", color},
                                                                                 {"doc0", doc}}),
                                &p, &err))
      << err;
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
