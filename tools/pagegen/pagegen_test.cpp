/*
 * Checks through the flat generator that pixels and truth agree, and that an unknown name or a
 * zero width is refused.
 */
#include <gtest/gtest.h>

#include "PageGen.h"

namespace {

TEST(PageGen, FlatPageHasItsRectangle) {
  pagegen::Args a(std::map<std::string, std::string>{{"width", "20"}, {"height", "10"}, {"rect_x", "2"}, {"rect_y", "3"}, {"rect_width", "4"},
                   {"rect_height", "5"}});
  pagegen::Page p;
  ASSERT_TRUE(pagegen::Generate("flat", a, &p));
  // The rectangle covers columns 2..5 and rows 3..7 (3 + 5 = 8 is excluded), so the probes sit on
  // both sides of its top and bottom edges.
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
