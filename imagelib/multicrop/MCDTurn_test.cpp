// Quarter and half turns: the corner mapping, every pixel size, and whole
// images against ImageMagick's -rotate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PnmImage.h"
#include "multicrop/MCDTurn.h"
#include "support/RunTool.h"
#include "support/TestFiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes TurnPattern(uint64_t w, uint64_t h, int p) {
  Bytes b(w * h * uint64_t(p));
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + i / 13);
  return b;
}

}  // namespace

TEST(MCDTurn, CornersAndSizes) {
  // A 100 x 50 crop: anticlockwise puts its top-right pixel at the top-left and
  // its top-left at the bottom-left; clockwise puts its bottom-left at the top-left.
  const uint64_t w = 100, h = 50;
  for (int p : {1, 3, 4}) {
    const Bytes src = TurnPattern(w, h, p);
    auto at = [&](const Bytes &b, uint64_t width, uint64_t x, uint64_t y) {
      return Bytes(b.begin() + long((y * width + x) * uint64_t(p)), b.begin() + long((y * width + x + 1) * uint64_t(p)));
    };
    Bytes dst(src.size());
    MCDTurn(src.data(), w, h, p, MCDTurnKind::Anticlockwise, dst.data());
    EXPECT_EQ(at(dst, h, 0, 0), at(src, w, w - 1, 0)) << p;
    EXPECT_EQ(at(dst, h, 0, w - 1), at(src, w, 0, 0)) << p;
    EXPECT_EQ(at(dst, h, h - 1, w - 1), at(src, w, 0, h - 1)) << p;
    MCDTurn(src.data(), w, h, p, MCDTurnKind::Clockwise, dst.data());
    EXPECT_EQ(at(dst, h, 0, 0), at(src, w, 0, h - 1)) << p;
    EXPECT_EQ(at(dst, h, h - 1, 0), at(src, w, 0, 0)) << p;
    MCDTurn(src.data(), w, h, p, MCDTurnKind::Half, dst.data());
    EXPECT_EQ(at(dst, w, 0, 0), at(src, w, w - 1, h - 1)) << p;
    EXPECT_EQ(at(dst, w, w - 1, h - 1), at(src, w, 0, 0)) << p;
    MCDTurn(src.data(), w, h, p, MCDTurnKind::Copy, dst.data());
    EXPECT_EQ(dst, src) << p;
    // Four quarter turns either way, or two half turns, give the source back.
    for (MCDTurnKind k : {MCDTurnKind::Anticlockwise, MCDTurnKind::Clockwise, MCDTurnKind::Half}) {
      Bytes a = src, b(src.size());
      uint64_t cw = w, ch = h;
      const int turns = k == MCDTurnKind::Half ? 2 : 4;
      for (int t = 0; t < turns; ++t) {
        MCDTurn(a.data(), cw, ch, p, k, b.data());
        if (k != MCDTurnKind::Half) std::swap(cw, ch);
        a.swap(b);
      }
      EXPECT_EQ(a, src) << p << " kind " << int(k);
    }
  }
  // One row and one column; nothing written for an empty image.
  const Bytes row = {1, 2, 3};
  Bytes out(3);
  MCDTurn(row.data(), 3, 1, 1, MCDTurnKind::Anticlockwise, out.data());
  EXPECT_EQ(out, (Bytes{3, 2, 1}));
  MCDTurn(row.data(), 3, 1, 1, MCDTurnKind::Clockwise, out.data());
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
  MCDTurn(row.data(), 0, 1, 1, MCDTurnKind::Half, nullptr);
}

TEST(MCDTurn, AgreesWithImageMagick) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  qvtest::TempDir dir;
  struct Case {
    MCDTurnKind kind;
    const char *degrees;
  } cases[] = {{MCDTurnKind::Anticlockwise, "270"}, {MCDTurnKind::Clockwise, "90"}, {MCDTurnKind::Half, "180"}};
  // Sizes that are not multiples of the tile, one of them across several
  // tiles each way; gray and RGB.
  const struct {
    uint64_t w, h;
  } sizes[] = {{203, 131}, {603, 37}};
  for (const auto &sz : sizes)
    for (int channels : {1, 3}) {
      qvpnm::Image in = qvpnm::Make(int(sz.w), int(sz.h), channels);
      in.data = TurnPattern(sz.w, sz.h, channels);
      const std::string file = dir.file(channels == 1 ? "in.pgm" : "in.ppm");
      ASSERT_TRUE(qvpnm::Write(file, in));
      for (const Case &k : cases) {
        const qvtest::ToolResult r =
            qvtest::runTool({"convert", file, "-rotate", k.degrees, channels == 1 ? "pgm:-" : "ppm:-"});
        ASSERT_EQ(r.status, 0) << r.err;
        qvpnm::Image im;
        ASSERT_TRUE(qvpnm::Parse(Bytes(r.out.begin(), r.out.end()), &im));
        Bytes ours(in.data.size());
        MCDTurn(in.data.data(), sz.w, sz.h, channels, k.kind, ours.data());
        EXPECT_EQ(ours, im.data) << sz.w << "x" << sz.h << " " << channels << " " << k.degrees;
      }
    }
}

TEST(MCDTurn, OrientationWindows) {
  struct Case {
    int64_t v;
    MCDTurnKind turn;
  } quarter[] = {{11520, MCDTurnKind::Anticlockwise}, {11647, MCDTurnKind::Anticlockwise},
                 {11648, MCDTurnKind::Copy},          {34560, MCDTurnKind::Clockwise},
                 {23040, MCDTurnKind::Half},          {23167, MCDTurnKind::Half},
                 {-1, MCDTurnKind::Copy},             {0, MCDTurnKind::Copy}};
  for (const Case &k : quarter) EXPECT_EQ(MCDTurnOfOrientation(k.v), k.turn) << k.v;
  // Whole degrees x 128 corrected by the skew: 90 degrees at -0.05 rad gives 92.
  struct Deg {
    int64_t v;
    double angle;
    int64_t r;
    MCDTurnKind turn;
  } degrees[] = {{90 * 128, -0.05, 92, MCDTurnKind::Anticlockwise},
                 {135 * 128, 0, 135, MCDTurnKind::Copy},
                 {134 * 128 + 127, 0, 134, MCDTurnKind::Anticlockwise},
                 {270 * 128, 0.02, 268, MCDTurnKind::Clockwise},
                 {180 * 128, 0, 180, MCDTurnKind::Half},
                 {45 * 128, 0, 45, MCDTurnKind::Copy},
                 {-1, 0, 0, MCDTurnKind::Copy},
                 {0, 0.1, -5, MCDTurnKind::Copy}};
  for (const Deg &k : degrees) {
    int64_t r = 7;
    EXPECT_EQ(MCDTurnOfDegrees(k.v, k.angle, &r), k.turn) << k.v;
    EXPECT_EQ(r, k.r) << k.v;
  }
}
