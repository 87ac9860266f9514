// The angle of print on a paper as light as the lid, on drawn glasses: text
// read to the pixel at several resolutions, and print of no shape of its own.
#include "multicrop/MCDPrintAngle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "multicrop/testing/DrawnGlass.h"

namespace {

constexpr int kPrintLid = 242, kPrintPaper = 246, kPrintInk = 40;

MCDPrintAngle PrintAngleOn(const drawnglass::Glass &g) {
  const MCDGlassImage glass{.gray = g.page.image.data.data(),
                            .width = uint64_t(g.page.image.width),
                            .height = uint64_t(g.page.image.height),
                            .pxPerMm = g.dpi / kMCDMmPerInch};
  const MCDLid lid = MCDLidOfGlass(glass, kPrintLid);
  const MCDGlassPieceAxes axes{.slackMm = kMCDFrameSlackMm, .borderMm = 2, .scale = kMCDSameScale};
  return MCDPrintAngleOf(glass, lid, axes);
}

drawnglass::Sheet PaperAt(double deg, const std::vector<drawnglass::InkBox> &ink) {
  return drawnglass::Sheet{.cx = 100, .cy = 140, .w = 148, .h = 210, .deg = deg, .paper = kPrintPaper, .ink = ink};
}

}  // namespace

// Lines of text on a paper as light as the lid: the least box of their
// outline lies at the paper's angle, read to the pixel at 75, 150 and 300 dpi,
// also with a stroke over the paper's corner or along its first line, and
// either way round.
TEST(MCDPrintAngle, TextLinesGiveThePapersAngle) {
  const std::vector<drawnglass::InkBox> text = drawnglass::Glyphs(10, 10, 138, 200, 4.5);
  std::vector<drawnglass::InkBox> corner = text, topLine = text;
  corner.push_back(drawnglass::InkBox{.u0 = 0, .v0 = 0, .u1 = 25, .v1 = 6});
  topLine.push_back(drawnglass::InkBox{.u0 = 9.5, .v0 = 9.5, .u1 = 138.5, .v1 = 14});
  struct Case {
    const char *what;
    const std::vector<drawnglass::InkBox> &ink;
    double deg;
    int dpi;
  };
  const Case cases[] = {{"text", text, 2, 75},         {"text", text, 2, 150},    {"text", text, 2, 300},
                        {"text", text, -3.5, 150},     {"corner", corner, 2, 75}, {"corner", corner, 2, 150},
                        {"top line", topLine, 2, 150}, {"text", text, 0, 150}};
  for (const Case &c : cases) {
    const int dpi = c.dpi;
    const std::string what =
        std::string(c.what) + " at " + std::to_string(c.deg) + " degrees, " + std::to_string(dpi) + " dpi";
    const MCDPrintAngle a =
        PrintAngleOn(drawnglass::Draw(216, 297, dpi, kPrintLid, 3, kPrintInk, {PaperAt(c.deg, c.ink)}));
    ASSERT_TRUE(a.found) << what << ": fill " << a.fill;
    EXPECT_NEAR(a.angle * 180 / M_PI, c.deg, 0.1) << what;
  }
}

// Print of no shape of its own (strokes along a diagonal, a signature's) and a
// paper turned past the angles sought give no angle; the detection's stands.
TEST(MCDPrintAngle, NoBoxOfItsOwn) {
  std::vector<drawnglass::InkBox> strokes;
  for (int i = 0; i < 12; ++i)
    strokes.push_back(
        drawnglass::InkBox{.u0 = 20.0 + 8 * i, .v0 = 60.0 + 6 * i, .u1 = 26.0 + 8 * i, .v1 = 62.0 + 6 * i});
  EXPECT_FALSE(PrintAngleOn(drawnglass::Draw(216, 297, 150, kPrintLid, 3, kPrintInk, {PaperAt(0, strokes)})).found);
  const std::vector<drawnglass::InkBox> text = drawnglass::Glyphs(10, 10, 138, 200, 4.5);
  EXPECT_FALSE(PrintAngleOn(drawnglass::Draw(216, 297, 150, kPrintLid, 3, kPrintInk, {PaperAt(20, text)})).found);
  EXPECT_FALSE(PrintAngleOn(drawnglass::Draw(216, 297, 150, kPrintLid, 3, kPrintInk, {})).found);  // an empty glass
}
