// Composition against ImageMagick: every front, rear and orientation turn,
// horizontal and vertical, with and without front no-flip and side swap, gray
// and colour sides of odd sizes; destination orders 1 to 5 as the same
// reference with the channel bytes permuted.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "PnmImage.h"
#include "testing/CarrierSheetSupport.h"

using namespace cdcstest;

namespace {

struct Case {
  int a1, a2, o;
  bool vertical, noFlip, swap;
  std::string file;
};

// Copies through the row pointers, so the side's stride need not equal its width times its bytes
// per pixel.
qvpnm::Image ToPnm(const Side &s) {
  qvpnm::Image img = qvpnm::Make(s.width, s.height, s.bpp);
  for (int y = 0; y < s.height; y++) std::memcpy(img.row(y), s.rows[y], size_t(s.width) * s.bpp);
  return img;
}

// All cases of one side format in one convert run.
std::vector<Case> Cases(const std::string &dir, const std::string &tag) {
  std::vector<Case> cases;
  // No-flip varies only for vertical merges, as MagickArgs ignores it in horizontal ones: 3
  // layouts x 2 swaps x 64 angle triples make 384 cases. The orientation must stay the innermost
  // loop, because MagickArgs takes the cases in fours that differ in nothing else.
  for (int vertical = 0; vertical < 2; vertical++)
    for (int noFlip = 0; noFlip < 1 + vertical; noFlip++)
      for (int swap = 0; swap < 2; swap++)
        for (int a1 = 0; a1 < 360; a1 += 90)
          for (int a2 = 0; a2 < 360; a2 += 90)
            for (int o = 0; o < 360; o += 90)
              cases.push_back({a1, a2, o, vertical == 1, noFlip == 1, swap == 1,
                               dir + "/" + tag + std::to_string(cases.size()) + ".ppm"});
  return cases;
}

// Builds one command line that keeps the front and rear as images 0 and 1 throughout. Each group
// of four cases adds the two turned sides as images 2 and 3, appends them once, writes the four
// orientations and drops what it added.
std::vector<std::string> MagickArgs(const std::vector<Case> &cases, const std::string &front,
                                    const std::string &rear, const std::string &fill) {
  std::vector<std::string> a = {"convert", front, rear};
  // Cases that share the turned sides share one append.
  for (size_t i = 0; i < cases.size(); i += 4) {
    // The group's first case has orientation 0, so the append is its reference without another
    // turn.
    const Case &c = cases[i];
    // The first side is the rear when swapped; in a vertical merge it turns a
    // further half turn unless no-flip.
    int t1 = c.swap ? c.a2 : c.a1;
    const int t2 = c.swap ? c.a1 : c.a2;
    // The half turn goes to whichever side comes first, after the swap: a first side at 270 is
    // turned by 90.
    if (c.vertical && !c.noFlip) t1 = (t1 + 180) % 360;
    a.insert(a.end(), {"(", "-clone", c.swap ? "1" : "0", "-rotate", std::to_string(t1), ")"});
    a.insert(a.end(), {"(", "-clone", c.swap ? "0" : "1", "-rotate", std::to_string(t2), ")"});
    // This parenthesis stays open until the group's last arguments, so the append is the current
    // image for the turns that follow. Gravity puts the narrower side at the left or the shorter
    // one at the top, and the fill colour covers the rest.
    a.insert(a.end(), {"(", "-clone", "2,3", "-background", fill, "-gravity", c.vertical ? "west" : "north",
                       c.vertical ? "-append" : "+append"});
    // Turns of 90, 180 and 270 degrees, each made on a copy that is deleted once written, so the
    // next one starts from the unturned append again.
    for (size_t k = 1; k < 4; k++)
      a.insert(a.end(), {"(", "+clone", "-rotate", std::to_string(cases[i + k].o), "-write", cases[i + k].file,
                         "+delete", ")"});
    // Deleting images 2 and 3 brings the list back to the two sources; otherwise the next group's
    // clone indexes would pick this group's sides.
    a.insert(a.end(), {"-write", c.file, "+delete", ")", "-delete", "2,3"});
  }
  // convert needs an output at the end; null: discards the two sources still in the list.
  a.push_back("null:");
  return a;
}

void RunFormat(int spp, int w1, int h1, int w2, int h2) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  qvtest::TempDir dir("cdcs_magick");
  const Side f = MakeSide(w1, h1, spp, 5, 1), r = MakeSide(w2, h2, spp, 6, 2);
  ASSERT_TRUE(qvpnm::Write(dir.file("front.pnm"), ToPnm(f)));
  ASSERT_TRUE(qvpnm::Write(dir.file("rear.pnm"), ToPnm(r)));
  // Gray sides take three equal levels, so the colour given to convert is the same gray as the
  // merge's padding.
  const int fill[3] = {spp == 1 ? 77 : 12, spp == 1 ? 77 : 200, spp == 1 ? 77 : 93};
  char fillText[40];
  std::snprintf(fillText, sizeof fillText, "rgb(%d,%d,%d)", fill[0], fill[1], fill[2]);
  const std::vector<Case> cases = Cases(dir.path(), spp == 1 ? "g" : "c");
  const qvtest::ToolResult tr =
      qvtest::runTool(MagickArgs(cases, dir.file("front.pnm"), dir.file("rear.pnm"), fillText), 120);
  ASSERT_EQ(tr.status, 0) << tr.err;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file + " a1=" + std::to_string(c.a1) + " a2=" + std::to_string(c.a2) + " o=" +
                 std::to_string(c.o) + " v=" + std::to_string(c.vertical) + " noflip=" +
                 std::to_string(c.noFlip) + " swap=" + std::to_string(c.swap));
    qvpnm::Image ref;
    std::string err;
    ASSERT_TRUE(qvpnm::Read(c.file, &ref, &err)) << err;
    // Gray sides: the single-channel read; colour: orders 1 to 5.
    const std::vector<int> orders = spp == 1 ? std::vector<int>{0} : std::vector<int>{1, 2, 3, 4, 5};
    for (int order : orders) {
      CDCSState &st = cdcsState();
      // Starts from a fresh info for each order, so no setting of the previous case carries over.
      st.info = CDCSInfo{};
      st.info.nDoMerge = 1;
      st.info.nSamplesPerPixel = spp, st.info.nChannelSeq = 0;
      st.info.nFrontAngle = c.a1, st.info.nRearAngle = c.a2, st.info.nOrientationAngle = c.o;
      st.info.nFrontVerticalNoFlip = c.noFlip, st.info.IsCSInvert = c.swap;
      st.info.nDoSetPaddedColor = 1;
      st.info.byFillR = fill[0], st.info.byFillG = fill[1], st.info.byFillB = fill[2];
      ASSERT_EQ(Store(0, f), 1);
      ASSERT_EQ(Store(1, r), 1);
      // The layout takes the sides in merge order, so a swapped case passes the rear first, just
      // as MagickArgs clones it first.
      const int first = c.swap ? 1 : 0;
      ASSERT_EQ(cdcsGetCSSize(&st.info, &st.image[first], &st.image[1 - first], &st.merge, c.vertical), 1);
      // The sizes must agree before the pixels are compared: the buffer and both loops below are
      // sized from the reference.
      ASSERT_EQ(st.merge.nWidth, ref.width);
      ASSERT_EQ(st.merge.nHeight, ref.height);
      const int dbpp = spp == 1 ? 1 : (order == 2 || order == 4 || order == 5) ? 4 : 3;
      // Five spare bytes a line make the stride differ from the packed row, so a merge that
      // ignored the given stride would put its lines in the wrong place.
      const long bpl = long(ref.width) * dbpp + 5;
      // 0xCD is 205, which is none of the fill levels used here, so padding left unwritten shows
      // up as a difference.
      std::vector<uint8_t> out(size_t(bpl) * ref.height, 0xCD);
      ASSERT_EQ(PMReadCDCSMergeImage(out.data(), nullptr, order, bpl, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
                1);
      int off[4] = {0, 1, 2, 3};
      // off[0] to off[2] become the byte positions of red, green and blue in the output pixel,
      // while the reference is in plain RGB order.
      if (dbpp > 1) cdcGetRGBChannelSequence(dbpp, order, off);
      long diff = 0;
      for (int y = 0; y < ref.height; y++)
        for (int x = 0; x < ref.width; x++) {
          const uint8_t *q = ref.row(y) + size_t(x) * ref.channels;
          const uint8_t *p = out.data() + size_t(y) * bpl + size_t(x) * dbpp;
          // A reference read back with one channel serves all three colours. The fourth byte of
          // 32-bit orders is not compared here; AlphaPaddingIsZero looks at it in the padding.
          for (int ch = 0; ch < (dbpp == 1 ? 1 : 3); ch++)
            if (p[off[ch]] != q[ref.channels == 1 ? 0 : ch]) diff++;
        }
      ASSERT_EQ(diff, 0) << "order " << order;
    }
  }
}

}  // namespace

using MagickMergeTest = LayerTest;

// The sizes differ in both directions, so either layout leaves padding: unturned side by side they
// give 66 x 41, with 18 padded lines below the front.
TEST_F(MagickMergeTest, GraySidesMatchAppendAndRotate) { RunFormat(1, 37, 23, 29, 41); }

TEST_F(MagickMergeTest, ColourSidesMatchAppendAndRotate) { RunFormat(3, 37, 23, 29, 41); }

// Sides over several tiles of a turned side each way.
TEST_F(MagickMergeTest, LargeColourSidesMatchAppendAndRotate) { RunFormat(3, 413, 217, 229, 401); }

// The alpha byte of the padding is 0; the image's own pixels keep their colour.
TEST_F(MagickMergeTest, AlphaPaddingIsZero) {
  const Side f = MakeSide(5, 3, 3, 1), r = MakeSide(4, 6, 3, 2);
  CDCSState &st = cdcsState();
  st.info.nDoMerge = 1, st.info.nSamplesPerPixel = 3, st.info.nDoSetPaddedColor = 1;
  st.info.byFillR = st.info.byFillG = st.info.byFillB = 250;
  ASSERT_EQ(Store(0, f), 1);
  ASSERT_EQ(Store(1, r), 1);
  ASSERT_EQ(cdcsGetCSSize(&st.info, &st.image[0], &st.image[1], &st.merge, 0), 1);
  // Widths 5 + 4 at 4 bytes a pixel, by the taller side's 6 lines; the 36 passed below is the same
  // 9 x 4 bytes a line.
  std::vector<uint8_t> out(9 * 4 * 6, 0xCD);
  ASSERT_EQ(PMReadCDCSMergeImage(out.data(), nullptr, 5, 36, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 1);
  const uint8_t *pad = out.data() + 5 * 36 + 2 * 4;  // front band below the front image (ARGB)
  EXPECT_EQ(pad[0], 0);
  EXPECT_EQ(pad[1], 250);
}
