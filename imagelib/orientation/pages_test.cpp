// End to end: rendered text pages turned by ImageMagick come back upright
// through DetectAngle and RotateImageByAngle, as AutoOrientation turns them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "PnmImage.h"
#include "core/PMMemory.h"
#include "orientation/Orientation.h"
#include "core/PMPixel.h"
#include "orientation/AOModule.h"

namespace {

// Renders text pages, turns each by 0, 90, 180 and 270 degrees, detects the angle, turns the page
// back and compares it with the rendered one. The suite setup draws the pages once into a shared
// temporary directory and notes why that failed; the setup of each test turns such a failure into
// a skip. Blank, black and noise images are built in memory and need no outside tool.
struct PageCase {
  const char *page;  // name:font:pt:dpi:kind for the page script
  const char *file;
  long dpi;
};

// The file suffix and the resolution repeat parts of the page string and must change with it:
// "p2:serif:12:200:bw" goes with p2.pbm and 200.
const PageCase kPages[] = {
    {"p1:sans:10:300:gray", "p1.pgm", 300}, {"p2:serif:12:200:bw", "p2.pbm", 200},
    {"p3:sans:11:300:rgb", "p3.ppm", 300},  {"p4:serif:10:300:bw", "p4.pbm", 300},
    {"p5:sans:12:200:gray", "p5.pgm", 200}, {"p6:serif:11:200:rgb", "p6.ppm", 200},
    // Chinese, Japanese and Korean in fonts the shape templates were not made from.
    {"c1:zh:10:300:gray", "c1.pgm", 300},   {"c2:ja:12:200:bw", "c2.pbm", 200},
    {"c3:ko:9:300:gray", "c3.pgm", 300},
};

// Bits per pixel: 1 for a bilevel image, 8 for one grey channel, 24 for three channels.
int bitsOf(const qvpnm::Image &img) { return img.bits == 1 ? 1 : 8 * img.channels; }

long detect(const qvpnm::Image &img, long dpi, long *angle) {
  // Filled by position, so the values must keep the field order of AODetectRequest.
  const AODetectRequest req{
      img.data.data(), bitsOf(img), img.width, img.height, long(img.stride()), dpi, 0, 0, 0, 0, 0, 0};
  return DetectAngle(&req, angle, nullptr, nullptr);
}

class Pages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name into its argument, which therefore has to be a writable
    // array.
    char tmpl[] = "/tmp/ao-pages-XXXXXX";
    // dir_ stays empty here, and that alone makes SetUp skip, with an empty reason.
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(QV_SOURCE_DIR) + "/tests/orientation/make_text_pages.py", dir_};
    for (const PageCase &p : kPages) argv.push_back(p.page);
    const qvtest::ToolResult r = qvtest::runTool(argv, 300);
    if (r.status != 0) why_ = "page script failed: " + r.err;
  }
  static void TearDownTestSuite() {
    // An empty dir_ means no directory was created, so there is nothing to delete.
    if (dir_.empty()) return;
    qvtest::runTool({"rm", "-rf", dir_});
  }
  void SetUp() override {
    if (dir_.empty() || !why_.empty()) GTEST_SKIP() << why_;
    if (!qvtest::haveTool("convert") || !qvtest::haveTool("compare")) GTEST_SKIP() << "ImageMagick missing";
  }
  static std::string dir_, why_;
};
std::string Pages::dir_, Pages::why_;

TEST_F(Pages, QuarterTurnsComeBackUpright) {
  // Indexed by the clockwise quarter turns given to convert; the detected angle names the turn
  // already applied.
  const long expected[4] = {0, PM_ANGLE_90, PM_ANGLE_180, PM_ANGLE_270};
  for (const PageCase &p : kPages) {
    const std::string original = dir_ + "/" + p.file;
    for (int turn = 0; turn < 4; ++turn) {
      SCOPED_TRACE(std::string(p.file) + " turned " + std::to_string(turn * 90));
      const std::string turned = dir_ + "/turned-" + p.file, back = dir_ + "/back-" + p.file;
      ASSERT_EQ(qvtest::runTool({"convert", original, "-rotate", std::to_string(turn * 90), turned}).status, 0);
      qvpnm::Image img;
      ASSERT_TRUE(qvpnm::Read(turned, &img));
      // A start value outside the expected answers shows when the call leaves the angle unwritten.
      long angle = 12345;
      ASSERT_EQ(detect(img, p.dpi, &angle), 0);
      EXPECT_EQ(angle, expected[turn]);
      uint8_t *out = nullptr;
      long stride = 0, w = 0, h = 0;
      // A negative angle means no decision. It is passed as 0, so a failed expectation above still
      // leads to a valid turn.
      ASSERT_EQ(RotateImageByAngle(img.data.data(), &out, bitsOf(img), img.width, img.height, long(img.stride()),
                                   &stride, &w, &h, angle < 0 ? 0 : int(angle)),
                0);
      qvpnm::Image upright = qvpnm::Make(int(w), int(h), img.channels, img.bits);
      // The two strides may differ, so rows are copied one by one, each with the byte length of
      // the PNM row.
      for (long y = 0; y < h; ++y)
        std::copy(out + y * stride, out + y * stride + upright.stride(), upright.row(int(y)));
      // The turned buffer belongs to the caller and is released once its rows are copied.
      FreeMemory(out);
      qvpnm::Image want;
      ASSERT_TRUE(qvpnm::Read(original, &want));
      EXPECT_TRUE(upright.width == want.width && upright.height == want.height && upright.data == want.data);
      if (turn != 3) continue;
      // ImageMagick agrees that the page came back (once a page: it is slow).
      ASSERT_TRUE(qvpnm::Write(back, upright));
      // The AE metric counts differing pixels and compare prints it on standard error, hence the
      // check of err; "null:" drops the difference picture.
      const qvtest::ToolResult cmp = qvtest::runTool({"compare", "-metric", "AE", back, original, "null:"});
      EXPECT_EQ(cmp.err, "0");
    }
  }
}

TEST(PagesWithoutText, BlankAndBlackGiveNoDecisionNoiseAnswers) {
  const struct {
    int channels, bits;
    uint8_t fill;
  } kinds[] = {{1, 8, 255}, {1, 8, 0}, {3, 8, 255}, {1, 1, 0}, {1, 1, 0xFF}};
  for (const auto &k : kinds) {
    qvpnm::Image img = qvpnm::Make(1200, 1400, k.channels, k.bits);
    std::fill(img.data.begin(), img.data.end(), k.fill);
    long angle = 12345;
    EXPECT_EQ(detect(img, 300, &angle), 0);
    EXPECT_EQ(angle, -1) << k.channels << " " << k.bits << " " << int(k.fill);
  }
  // The fixed seed repeats the same noise in each run.
  std::mt19937 rng(11);
  for (int bits : {1, 8}) {
    qvpnm::Image noise = qvpnm::Make(900, 1300, 1, bits);
    for (uint8_t &b : noise.data) b = uint8_t(rng());
    long angle = 12345;
    EXPECT_EQ(detect(noise, 300, &angle), 0);
    // Noise has no right answer, so the test only asks for success and one of the defined results.
    EXPECT_TRUE(angle == -1 || angle == 0 || angle == PM_ANGLE_90 || angle == PM_ANGLE_180 ||
                angle == PM_ANGLE_270);
  }
}

}  // namespace
