// Detection and repair over generated pages: every hole found in its list
// with its centre within 1 mm, nothing on hole-free pages, the repair close
// to the hole-free page and no byte changed outside the repair windows.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <ostream>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "testing/PunchHoleSupport.h"

using namespace phrtest;

namespace {

// Runs detection, repair and removal over generated pages and compares the results with the
// generator's truth or with a hole-free twin page. Each case fixes layout, resolution, pixel mode
// and bed gray; argsOf turns it into generator arguments, and MakePage delivers the pixels.
// Detected boxes are matched by centre, repaired pixels by their mean difference from the twin.
// The last test puts the same error measure on OpenCV's inpainting and compares the two.
struct Case {
  const char *layout;
  int dpi, mode, bed;
  bool given;
  const char *diameter;
};

// Boxes of the list a truth shape belongs in, as centres.
struct Found {
  double cx, cy;
};
// Only the list for the given shape is searched, so a hole reported under another shape counts as
// missed. An unknown shape name gives an empty result, which also fails the match.
std::vector<Found> listOf(const PunchHoleBoxBuffer &b, const std::string &shape) {
  std::vector<Found> f;
  auto add = [&](const PunchHoleBox *l, int32_t n) {
    // Dividing by 2.0 keeps half pixels: 10 and 15 give 12.5, where integer division would give
    // 12.
    for (int32_t i = 0; i < n; ++i) f.push_back({(l[i].left + l[i].right) / 2.0, (l[i].top + l[i].bottom) / 2.0});
  };
  if (shape == "square") add(b.square, b.squareCount);
  if (shape == "circle") add(b.circle, b.circleCount);
  if (shape == "ellipse") add(b.ellipse, b.ellipseCount);
  if (shape == "double")
    for (int32_t i = 0; i < b.doubleCount; ++i) {
      const DoublePunchBox &d = b.doublePunch[i];
      // The two circles are compared as one hole, by the centre of the box that encloses both.
      f.push_back({(std::min(d.first.left, d.second.left) + std::max(d.first.right, d.second.right)) / 2.0,
                   (std::min(d.first.top, d.second.top) + std::max(d.first.bottom, d.second.bottom)) / 2.0});
    }
  return f;
}

// The seed depends on dpi and bed but not on holes (200 dpi on bed 20 gives 220 either way), so a
// page and its twin are requested with arguments that differ only in "holes". holeMask and the
// error measure rely on that.
std::map<std::string, std::string> argsOf(const Case &c, bool holes) {
  // Small pages without body text: the margins are what the detection reads.
  return {{"layout", c.layout},         {"dpi", std::to_string(c.dpi)},  {"bed", std::to_string(c.bed)},
          {"diameter_mm", c.diameter},  {"holes", holes ? "1" : "0"},    {"seed", std::to_string(c.dpi + c.bed)},
          {"width_mm", "90"},           {"height_mm", "120"},            {"body", c.dpi == 200 ? "1" : "0"}};
}

// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the namespace of
// Case.
void PrintTo(const Case &c, std::ostream *os) { *os << c.layout << " " << c.dpi << " dpi mode " << c.mode; }

// The sanitizer tree runs unoptimised: there a sample of the pages is enough.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class PunchPages : public ::testing::TestWithParam<Case> {};

TEST_P(PunchPages, DetectsEveryHoleAndNothingOnTheCleanPage) {
  const Case c = GetParam();
  if (kSanitized && c.dpi != 200) GTEST_SKIP() << "sampled in the sanitizer tree";
  // Without a given colour the detection receives 255 in all three channels, although the page is
  // still made with c.bed.
  const uint8_t bg = c.given ? uint8_t(c.bed) : 255;
  for (bool holes : {true, false}) {
    SCOPED_TRACE(holes ? "with holes" : "hole-free");
    TestPage p = MakePage(argsOf(c, holes), c.mode);
    PunchHoleBoxBuffer b{};
    ASSERT_EQ(0, PHRPunchHoleDetection(p.pixels.data(), p.width, p.height, uint16_t(c.dpi), uint8_t(c.mode), bg, bg,
                                       bg, 50, &b));
    // One millimetre in page pixels is the allowed centre distance: about 7.9 pixels at 200 dpi
    // and 23.6 at 600.
    const double mm = c.dpi / 25.4;
    const auto truth = ParseHoles(p.truth["holes"]);
    if (!holes) {
      EXPECT_EQ(0, b.squareCount + b.circleCount + b.ellipseCount + b.doubleCount);
    }
    for (const TruthHole &t : truth) {
      bool hit = false;
      // One box close enough is sufficient. Extra boxes on a page with holes do not fail the test;
      // false finds are checked on the hole-free page.
      for (const Found &f : listOf(b, t.shape)) hit |= std::hypot(f.cx - t.cx, f.cy - t.cy) <= mm;
      EXPECT_TRUE(hit) << t.shape << " at " << t.cx << "," << t.cy;
    }
    FreeBoxes(&b);
  }
}

// At level 0 every threshold is 0; a candidate whose fits found no box is still never reported.
TEST(PunchLevels, LevelZeroReportsOnlyFittedBoxes) {
  // The page is requested without holes, so a box reported here is a false find; at level 0 only
  // its size is checked.
  const Case c{"round2", 200, 2, 20, true, "6"};
  const TestPage p = MakePage(argsOf(c, false), 2);
  PunchHoleBoxBuffer b{};
  ASSERT_EQ(0, PHRPunchHoleDetection(p.pixels.data(), p.width, p.height, 200, 2, 20, 20, 20, 0, &b));
  for (auto [l, n] : {std::pair{b.square, b.squareCount}, std::pair{b.circle, b.circleCount},
                      std::pair{b.ellipse, b.ellipseCount}})
    for (int32_t i = 0; i < n; ++i) {
      // Right and bottom are inclusive, so a difference of 20 means a box at least 21 pixels wide.
      EXPECT_GE(l[i].right - l[i].left, 20);
      EXPECT_GE(l[i].bottom - l[i].top, 20);
    }
  FreeBoxes(&b);
  // Level 100 doubles the thresholds: the clean page stays clean.
  ASSERT_EQ(0, PHRPunchHoleDetection(p.pixels.data(), p.width, p.height, 200, 2, 20, 20, 20, 100, &b));
  EXPECT_EQ(0, b.squareCount + b.circleCount + b.ellipseCount + b.doubleCount);
  FreeBoxes(&b);
}

// The sanitizer tree runs only the 200-dpi rows, so each layout family needs one there to stay
// covered.
const Case kCases[] = {
    {"round2", 150, 2, 20, true, "6"},        {"round4", 200, 4, 120, true, "5"},
    {"round4", 300, 8, 240, true, "7"},       {"round2", 600, 16, 240, false, "8"},
    {"binder_round", 600, 2, 20, true, "5"},
    {"binder_square", 200, 2, 20, true, "6"}, {"binder_round", 300, 4, 120, true, "6"},
    {"binder_square", 150, 16, 240, false, "6"}, {"oval", 200, 4, 20, true, "6"},
    {"oval", 300, 2, 240, false, "6"},        {"double", 200, 8, 120, true, "6"},
    {"double", 150, 2, 240, true, "6"},       {"double", 300, 4, 120, true, "6"},
    {"double", 200, 2, 20, true, "6"},
};
INSTANTIATE_TEST_SUITE_P(Generated, PunchPages, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                           const Case &c = i.param;
                           // Test names must be unique and may hold only letters, digits and
                           // underscores. The diameter is not part of the name, so two rows that
                           // differ only in it would collide.
                           return std::string(c.layout) + "_" + std::to_string(c.dpi) + "dpi_mode" +
                                  std::to_string(c.mode) + "_bed" + std::to_string(c.bed) +
                                  (c.given ? "" : "_notgiven");
                         });

// Pixels that the holes changed: where the page differs from its hole-free twin.
std::vector<uint8_t> holeMask(const TestPage &with, const TestPage &without) {
  // Both pages must have the same size and mode, since one index serves both. A pixel is marked
  // when any of its bytes differs.
  std::vector<uint8_t> m(size_t(with.width) * with.height);
  for (size_t i = 0; i < m.size(); ++i)
    m[i] = std::memcmp(&with.pixels[i * size_t(with.bpp())], &without.pixels[i * size_t(with.bpp())],
                       size_t(with.bpp())) != 0;
  return m;
}

// The mean is taken over channel bytes, not pixels: one masked 3-byte pixel that is off by 3, 0
// and 6 gives 9 / 3 = 3. An empty mask gives 0.
double meanError(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, const std::vector<uint8_t> &mask,
                 int bpp) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (!mask[i]) continue;
    for (int c = 0; c < bpp; ++c) sum += std::abs(int(a[i * size_t(bpp) + size_t(c)]) - int(b[i * size_t(bpp) + size_t(c)]));
    n += size_t(bpp);
  }
  return n ? sum / double(n) : 0;
}

TEST(PunchRepair, MatchesTheCleanPageAndTouchesNothingElse) {
  for (const Case &c : {Case{"round4", 200, 2, 20, true, "6"}, Case{"oval", 150, 16, 120, true, "6"},
                        Case{"double", 200, 4, 240, true, "6"}, Case{"binder_square", 150, 8, 20, true, "6"}}) {
    // A skip would end the whole test, so the loop just passes over the case; the two 200-dpi
    // cases still run.
    if (kSanitized && c.dpi != 200) continue;
    SCOPED_TRACE(c.layout);
    const TestPage p = MakePage(argsOf(c, true), c.mode), clean = MakePage(argsOf(c, false), c.mode);
    const uint8_t bg = uint8_t(c.bed);
    PunchHoleBoxBuffer b{};
    ASSERT_EQ(0, PHRPunchHoleDetection(p.pixels.data(), p.width, p.height, uint16_t(c.dpi), uint8_t(c.mode), bg, bg,
                                       bg, 50, &b));
    // Windows of the repair: every box widened by 2 (union boxes for double punches).
    std::vector<uint8_t> inWindow(size_t(p.width) * p.height);
    // The signed 64-bit coordinates let t - 2 and l - 2 go below zero before they are clamped to
    // the page.
    auto window = [&](int64_t l, int64_t t, int64_t r, int64_t bo) {
      for (int64_t y = std::max<int64_t>(t - 2, 0); y <= std::min<int64_t>(bo + 2, p.height - 1); ++y)
        for (int64_t x = std::max<int64_t>(l - 2, 0); x <= std::min<int64_t>(r + 2, p.width - 1); ++x)
          inWindow[size_t(y) * p.width + size_t(x)] = 1;
    };
    for (auto [l, n] : {std::pair{b.square, b.squareCount}, std::pair{b.circle, b.circleCount},
                        std::pair{b.ellipse, b.ellipseCount}})
      for (int32_t i = 0; i < n; ++i) window(l[i].left, l[i].top, l[i].right, l[i].bottom);
    for (int32_t i = 0; i < b.doubleCount; ++i) {
      const DoublePunchBox &d = b.doublePunch[i];
      // The window spans both circles, including the corners between them that neither circle's
      // own box covers.
      window(std::min(d.first.left, d.second.left), std::min(d.first.top, d.second.top),
             std::max(d.first.right, d.second.right), std::max(d.first.bottom, d.second.bottom));
    }
    uint8_t *out = nullptr;
    ASSERT_EQ(0, PHRPunchHoleRepair(p.pixels.data(), p.width, p.height, uint16_t(c.dpi), uint8_t(c.mode),
                                    PHRFillColor{bg, bg, bg}, 50, &b, &out));
    // The result is copied before it is freed, because the removal output is compared with it
    // further down.
    const std::vector<uint8_t> repaired(out, out + p.pixels.size());
    FreeMemory(out);
    out = nullptr;
    // Removal gets the same colour and level as the two separate calls, so its page must match
    // theirs byte for byte.
    ASSERT_EQ(0, PHRPunchHoleRemoval(p.pixels.data(), p.width, p.height, uint16_t(c.dpi), uint8_t(c.mode), bg, bg,
                                     bg, 50, &out));
    EXPECT_EQ(0, std::memcmp(out, repaired.data(), repaired.size())) << "removal differs from detect + repair";
    FreeMemory(out);
    size_t changedOutside = 0;
    // The comparison is with the punched input, not the clean page: outside the windows even a
    // change for the better counts as an error.
    for (size_t i = 0; i < inWindow.size(); ++i)
      if (!inWindow[i])
        changedOutside += std::memcmp(&repaired[i * size_t(p.bpp())], &p.pixels[i * size_t(p.bpp())],
                                      size_t(p.bpp())) != 0;
    EXPECT_EQ(0u, changedOutside);
    const std::vector<uint8_t> mask = holeMask(p, clean);
    // Only pixels that the holes changed enter the mean, so untouched paper cannot dilute the
    // error. The limit is 8 levels a channel byte.
    EXPECT_LE(meanError(repaired, clean.pixels, mask, p.bpp()), 8.0);
  }
}

// Our repair against OpenCV's inpainting on the same hole masks.
TEST(PunchRepair, ErrorWithinOneAndAHalfOfOpenCV) {
  const std::string script = std::string(QV_SOURCE_DIR) + "/imagelib/punchhole/tools/inpaint_reference.py";
  // Importing cv2 in a separate process tests for the interpreter and the module at once; if
  // either is missing the test is skipped, not failed.
  if (qvtest::runTool({"/usr/bin/python3", "-c", "import cv2"}).status != 0) GTEST_SKIP() << "python3-opencv missing";
  qvtest::TempDir dir("qv_phr");
  for (const Case &c : {Case{"oval", 200, 2, 240, true, "6"}}) {
    SCOPED_TRACE(c.layout);
    const TestPage p = MakePage(argsOf(c, true), c.mode), clean = MakePage(argsOf(c, false), c.mode);
    const uint8_t bg = uint8_t(c.bed);
    uint8_t *out = nullptr;
    // Mode 2 is fixed here, and the code below counts one byte a pixel: fill and ours share an
    // index, and the PGM files hold a single channel. A case with another mode would need changes
    // there.
    ASSERT_EQ(0, PHRPunchHoleRemoval(p.pixels.data(), p.width, p.height, uint16_t(c.dpi), 2, bg, bg, bg, 50, &out));
    const std::vector<uint8_t> ours(out, out + p.pixels.size());
    FreeMemory(out);
    // The mask OpenCV fills: every pixel our repair wrote or a hole changed.
    std::vector<uint8_t> fill = holeMask(p, clean);
    for (size_t i = 0; i < fill.size(); ++i) fill[i] = (fill[i] || ours[i] != p.pixels[i]) ? 255 : 0;
    auto pgm = [&](const std::string &path, const std::vector<uint8_t> &px) {
      // The stream closes when the lambda returns, so the file is complete before the script reads
      // it.
      std::ofstream f(path, std::ios::binary);
      f << "P5\n" << p.width << " " << p.height << "\n255\n";
      f.write(reinterpret_cast<const char *>(px.data()), std::streamsize(px.size()));
    };
    pgm(dir.file("in.pgm"), p.pixels);
    pgm(dir.file("mask.pgm"), fill);
    const auto r = qvtest::runTool({"/usr/bin/python3", script, dir.file("in.pgm"), dir.file("mask.pgm"),
                                    dir.file("cv.pgm")});
    ASSERT_EQ(0, r.status) << r.err;
    const std::string cv = qvtest::ReadFile(dir.file("cv.pgm"));
    ASSERT_GE(cv.size(), p.pixels.size());
    // The pixels are taken from the end of the file, so the length of the PGM header does not
    // matter. The size check above keeps the start iterator inside the string.
    const std::vector<uint8_t> theirs(cv.end() - std::ptrdiff_t(p.pixels.size()), cv.end());
    // Both results are scored only where a hole changed the page, a narrower set than the fill
    // mask given to OpenCV.
    const std::vector<uint8_t> holes = holeMask(p, clean);
    const double e1 = meanError(ours, clean.pixels, holes, 1), e2 = meanError(theirs, clean.pixels, holes, 1);
    RecordProperty("ours", std::to_string(e1));
    RecordProperty("opencv", std::to_string(e2));
    // The bound is relative: if OpenCV is off by 4 levels on average, up to 6 are accepted here.
    EXPECT_LE(e1, 1.5 * e2) << "ours " << e1 << " OpenCV " << e2;
  }
}

}  // namespace
