// Identity-card side detection on cards drawn by make_idcard_pages.py.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "PnmImage.h"
#include "recognition/DetectChinaIDCard.h"

namespace {

// Cards by spec ("front,turned,colour"), all drawn by one run of the script.
bool Cards(const std::vector<std::string> &specs, std::vector<qvpnm::Image> *imgs) {
  // A false return sends the callers to GTEST_SKIP, so a machine without this interpreter skips
  // the drawn cards and still runs the other tests.
  const std::string python = "/usr/bin/python3";
  if (access(python.c_str(), X_OK) != 0) return false;
  qvtest::TempDir dir("idcard");
  std::vector<std::string> argv = {python, std::string(QV_SOURCE_DIR) + "/imagelib/recognition/make_idcard_pages.py"};
  // Output file and spec go in as a pair, and the file is named by the index, so specs[i] comes
  // back below as (*imgs)[i].
  for (size_t i = 0; i < specs.size(); ++i) argv.insert(argv.end(), {dir.file(std::to_string(i) + ".pnm"), specs[i]});
  const qvtest::ToolResult r = qvtest::runTool(argv, 120);
  // A script that ran and failed is recorded as a test failure here, before the false return makes
  // the caller skip.
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status != 0) return false;
  imgs->resize(specs.size());
  for (size_t i = 0; i < specs.size(); ++i)
    if (!qvpnm::Read(dir.file(std::to_string(i) + ".pnm"), &(*imgs)[i])) return false;
  return true;
}

// pad: black bytes after each row, announced through BytesPerLine.
long Detect(const qvpnm::Image &img, size_t pad = 0) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = img.channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY;
  // A colour card 1000 pixels wide has rows of 3000 bytes; with a pad of 301 the stride is 3301,
  // which is no multiple of 4.
  const size_t row = size_t(img.width) * img.channels, stride = row + pad;
  std::vector<uint8_t> page(stride * size_t(img.height), 0);
  for (size_t y = 0; y < size_t(img.height); ++y)
    std::memcpy(page.data() + y * stride, img.data.data() + y * row, row);
  // Without padding the field keeps the 0 from the memset, so the detector is also run with no row
  // length given.
  if (pad) ni.InImage.BytesPerLine = uint32_t(stride);
  long status = 77;
  const long r = DetectChinaIDCardMain(page.data(), img.width, img.height, 200, &status, &ni);
  EXPECT_EQ(status, 77);  // never written
  return r;
}

}  // namespace

TEST(IDCard, SidesUprightAndTurned) {
  const std::vector<std::string> specs = {"front", "front,turned", "rear",  "rear,turned", "front,colour",
                                          "rear,turned,colour", "blank", "photo", "photo,colour"};
  // Paired with specs by index. Front and rear cards both expect 1 from DetectChinaIDCardMain;
  // which side was seen is tested on IDCardSide below.
  const long expected[] = {1, 1, 1, 1, 1, 1, 0, 0, 0};
  std::vector<qvpnm::Image> cards;
  if (!Cards(specs, &cards)) GTEST_SKIP() << "python3 with numpy missing";
  for (size_t i = 0; i < specs.size(); ++i) {
    ASSERT_EQ(cards[i].width, 1000);
    EXPECT_EQ(Detect(cards[i]), expected[i]) << specs[i];
    EXPECT_EQ(Detect(cards[i], 301), expected[i]) << specs[i] << ", padded rows";
  }
}

// The drawn mask satisfies the front table and the rear table upright, so the result 1 pins down
// that front wins when both pass.
TEST(IDCard, MaskPassingBothTablesIsFront) {
  std::vector<qvpnm::Image> masks;
  if (!Cards({"mask"}, &masks)) GTEST_SKIP() << "python3 with numpy missing";
  const qvpnm::Image &mask = masks[0];
  ASSERT_EQ(mask.width, 500);
  EXPECT_TRUE(IDCardPasses(mask.data.data(), 500, 315, 1, false));
  EXPECT_TRUE(IDCardPasses(mask.data.data(), 500, 315, 2, false));
  EXPECT_FALSE(IDCardPasses(mask.data.data(), 500, 315, 2, true));
  EXPECT_EQ(IDCardSide(mask.data.data(), 500, 315), 1);
}

TEST(IDCard, ReductionFactor) {
  EXPECT_EQ(IDCardReduction(1000, 630), 2);
  EXPECT_EQ(IDCardReduction(15000, 9000), 10);  // 30 becomes 10
  // The long side may be the height: 10000 / 500 = 20.
  EXPECT_EQ(IDCardReduction(9000, 10000), 20);
  EXPECT_EQ(IDCardReduction(500, 315), 1);
  // 501 pixels still give 1, so the factor does not go up as soon as the long side passes 500.
  EXPECT_EQ(IDCardReduction(300, 501), 1);
}

TEST(IDCard, SmallImagesAndRefusals) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = NI_MODE_GRAY;
  long status = 0;
  // Under the regions' reach after reduction: no card, nothing read outside the image (ASan).
  for (auto wh : {std::pair<long, long>{478, 400}, {600, 294}, {315, 500}, {1, 1}, {0, 0}}) {
    // The extra byte gives the 0 x 0 image a real pointer; an empty vector may return null, which
    // is the refusal tested further down.
    std::vector<uint8_t> img(static_cast<size_t>(wh.first * wh.second) + 1, 40);
    EXPECT_EQ(DetectChinaIDCardMain(img.data(), wh.first, wh.second, 200, &status, &ni), 0) << wh.first;
  }
  // A card-sized image of one level: every quadrant's threshold search stays at or above 0.
  std::vector<uint8_t> dark(500 * 315, 10);
  EXPECT_EQ(DetectChinaIDCardMain(dark.data(), 500, 315, 200, &status, &ni), 0);
  // One byte stands behind a claimed 15000 x 9000 image, so a read of the pixels before the
  // refusal would leave the buffer and show under ASan.
  uint8_t one = 0;
  ni.InImage.ScanMode = NI_MODE_RGBA;  // refused before anything is read or allocated
  EXPECT_EQ(DetectChinaIDCardMain(&one, 15000, 9000, 200, &status, &ni), ERR_NOTSUPPORT);
  // An additional bit beside the gray mode must be refused too, so the mode has to be compared as
  // a whole.
  ni.InImage.ScanMode = NI_MODE_GRAY | 0x80;
  EXPECT_EQ(DetectChinaIDCardMain(&one, 15000, 9000, 200, &status, &ni), ERR_NOTSUPPORT);
  ni.InImage.ScanMode = NI_MODE_GRAY;
  EXPECT_EQ(DetectChinaIDCardMain(nullptr, 500, 315, 200, &status, &ni), ERR_BADVALUE);
  EXPECT_EQ(DetectChinaIDCardMain(&one, -1, 315, 200, &status, &ni), ERR_BADVALUE);
}

TEST(IDCard, GrayFromColour) {
  // Two pixels of three bytes. With weights 3, 6, 1 they give 180 / 10 = 18 and 1200 / 10 = 120.
  const uint8_t px[6] = {10, 20, 30, 200, 100, 0};
  uint8_t out[2];
  DQColor2Gray(out, px, 3, 6, 1, 24, 0, 2, 1);
  EXPECT_EQ(out[0], (3 * 10 + 6 * 20 + 30) / 10);
  EXPECT_EQ(out[1], (3 * 200 + 6 * 100) / 10);
  // Filter 2 counts from 1, so it picks the middle byte of each pixel, 100 in the second one, and
  // the weights play no part.
  DQColor2Gray(out, px, 3, 6, 1, 24, 2, 2, 1);
  EXPECT_EQ(out[1], 100);
  DQColor2Gray(out, px, 0, 0, 0, 24, 0, 2, 1);  // no weights: the first byte, no division by 0
  EXPECT_EQ(out[1], 200);
}
