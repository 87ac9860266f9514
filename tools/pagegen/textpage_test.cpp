/*
 * Tests the text generator by making the same page twice, once as a gray page and once as its ink
 * mask, and comparing them pixel by pixel. This works because equal arguments and seed give equal
 * glyphs.
 */
#include <gtest/gtest.h>

#include <string>

#include "PageGen.h"

namespace {

// Uses EXPECT because ASSERT needs a function returning void; on failure the page comes back as it
// is.
pagegen::Page Make(std::map<std::string, std::string> args) {
  pagegen::Page p;
  std::string err;
  EXPECT_TRUE(pagegen::Generate("text", pagegen::Args(std::move(args)), &p, &err)) << err;
  return p;
}

// The mask is the page's ink: dark where it says ink, paper elsewhere.
TEST(TextPage, MaskMatchesThePage) {
  // Blur is off, since it would mix ink and paper along the strokes and break the limits below.
  std::map<std::string, std::string> args = {{"width", "300"},      {"height", "260"}, {"dpi", "200"},
                                             {"paper", "gradient"}, {"blur", "0"},     {"seed", "5"}};
  const pagegen::Page page = Make(args);
  args["output"] = "mask";
  const pagegen::Page mask = Make(args);
  ASSERT_EQ(mask.image.bits, 1);
  long inked = 0;
  for (int y = 0; y < 260; y++)
    for (int x = 0; x < 300; x++) {
      const bool ink = mask.image.row(y)[x / 8] & (0x80 >> (x % 8));
      inked += ink;
      const int v = page.image.row(y)[x];
      // Ink is at most 30 + 25 for a stroke's edge + 6 noise = 61; paper is at least 246 - 100 of
      // shading - 6 = 140.
      if (ink)
        ASSERT_LE(v, 30 + 25 + 6) << x << "," << y;
      else
        ASSERT_GE(v, 246 - 100 - 6) << x << "," << y;
    }
  EXPECT_GT(inked, 1000);
  EXPECT_EQ(std::to_string(inked), page.truth.at("inked"));
  EXPECT_EQ(Make(args).image.data, mask.image.data);  // the seed decides
}

TEST(TextPage, RefusesBadKeys) {
  pagegen::Page p;
  EXPECT_FALSE(pagegen::Generate("text", pagegen::Args(std::map<std::string, std::string>{{"paper", "cloth"}}), &p));
  EXPECT_FALSE(pagegen::Generate("text", pagegen::Args(std::map<std::string, std::string>{{"channels", "2"}}), &p));
}

}  // namespace
