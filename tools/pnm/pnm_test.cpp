/*
 * Checks that encoding and parsing are inverse for the three page kinds, and that malformed input
 * is refused with a reason.
 */
#include <gtest/gtest.h>

#include "PnmImage.h"

namespace {

TEST(Pnm, RoundTripsEachKind) {
  // Width 13 gives the 1-bit rows padding bits, which must survive too.
  for (auto kind : {std::pair<int, int>{1, 1}, {1, 8}, {3, 8}}) {
    qvpnm::Image img = qvpnm::Make(13, 5, kind.first, kind.second);
    for (size_t i = 0; i < img.data.size(); i++) img.data[i] = uint8_t(i * 37);
    qvpnm::Image back;
    ASSERT_TRUE(qvpnm::Parse(qvpnm::Encode(img), &back));
    EXPECT_EQ(back.width, 13);
    EXPECT_EQ(back.channels, kind.first);
    EXPECT_EQ(back.bits, kind.second);
    EXPECT_EQ(back.data, img.data);
  }
}

TEST(Pnm, RefusesBadFiles) {
  // In order: empty, text format, too few pixels, wrong maxval, zero width, oversized width.
  const char *bad[] = {"", "P3\n1 1\n255\n0 0 0", "P5\n2 2\n255\n\x01", "P5\n2 2\n65535\n12345678",
                       "P5\n0 2\n255\n", "P5\n99999999999 1\n255\n"};
  for (const char *s : bad) {
    std::string text(s);
    qvpnm::Image img;
    std::string err;
    EXPECT_FALSE(qvpnm::Parse(std::vector<uint8_t>(text.begin(), text.end()), &img, &err)) << text;
    EXPECT_FALSE(err.empty());
  }
}

}  // namespace
