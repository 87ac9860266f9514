// qv-merge compose end to end: a rear turned a quarter, orientation 180, as
// ImageMagick appends and rotates the same sides (compare -metric AE gives 0).
#include <gtest/gtest.h>

#include <string>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "PageGen.h"
#include "PnmImage.h"

namespace {

// Runs the qv-merge program on generated pages and judges it by exit status, printed text and the
// file it writes. Compose is held against ImageMagick pixel for pixel, merge and sheet against
// expected sizes with a tolerance, and a sheet run without crop or deskew against its own input
// bytes. Each case keeps its files in a temporary folder that is removed when the case ends.
// Without ImageMagick only the compose case is skipped.
qvpnm::Image Page(int w, int h, int seed) {
  qvpnm::Image img = qvpnm::Make(w, h, 3);
  // Without the i / 97 term the bytes would repeat every 256 samples. The cast keeps the low eight
  // bits: i = 100 with seed 1 gives 3100 + 7 + 1 = 3108, stored as 36.
  for (size_t i = 0; i < img.data.size(); i++) img.data[i] = uint8_t(i * 31 + seed * 7 + i / 97);
  return img;
}

TEST(QvMerge, ComposeMatchesImageMagick) {
  if (!qvtest::haveTool("convert") || !qvtest::haveTool("compare")) GTEST_SKIP() << "ImageMagick missing";
  qvtest::TempDir dir("qv_merge");
  const std::string f = dir.file("f.ppm"), r = dir.file("r.ppm"), out = dir.file("out.ppm"), ref = dir.file("ref.ppm");
  ASSERT_TRUE(qvpnm::Write(f, Page(31, 17, 1)));
  ASSERT_TRUE(qvpnm::Write(r, Page(13, 22, 2)));
  for (const char *vertical : {"0", "1"}) {
    // The rear becomes 22x13 when turned, so the sides span 53x17 side by side and 31x30 stacked,
    // and the smaller side leaves a strip for the fill. The three fill values differ, so swapped
    // channels show up there.
    const auto run = qvtest::runTool({QV_MERGE_TOOL, "compose", f, r, out, std::string("vertical=") + vertical,
                                      "rear=90", "orient=180", "fill=9,99,199", "order=3"});
    ASSERT_EQ(run.status, 0) << run.err;
    const bool v = vertical[0] == '1';
    // A vertical merge turns the front by 180 unless noflip is set, so the reference does too.
    // Gravity lines the sides up at the top or left edge, and the last rotation follows the append
    // because orient turns the merged page.
    const auto mk = qvtest::runTool({"convert", "(", f, "-rotate", v ? "180" : "0", ")", "(", r, "-rotate", "90", ")",
                                     "-background", "rgb(9,99,199)", "-gravity", v ? "west" : "north",
                                     v ? "-append" : "+append", "-rotate", "180", ref});
    ASSERT_EQ(mk.status, 0) << mk.err;
    // Order 3 writes BGR: swap back before comparing.
    qvpnm::Image img;
    ASSERT_TRUE(qvpnm::Read(out, &img));
    for (size_t i = 0; i + 2 < img.data.size(); i += 3) std::swap(img.data[i], img.data[i + 2]);
    ASSERT_TRUE(qvpnm::Write(out, img));
    const auto cmp = qvtest::runTool({"compare", "-metric", "AE", out, ref, dir.file("diff.ppm")});
    EXPECT_EQ(cmp.status, 0) << cmp.err;
    // compare prints its count of differing pixels on standard error, hence err and not out.
    EXPECT_EQ(cmp.err, "0") << vertical;
  }
  EXPECT_EQ(qvtest::runTool({QV_MERGE_TOOL, "compose", f}).status, 2);
}

// merge: two cards turned +-5 degrees on a black bed, cropped, deskewed and
// laid side by side; sheet: a type-1 sleeve is named and its document cut out.
TEST(QvMerge, MergeAndSheet) {
  qvtest::TempDir dir("qv_merge");
  const std::string f = dir.file("f.pgm"), r = dir.file("r.pgm"), s = dir.file("s.pgm"), out = dir.file("o.pgm");
  for (int k = 0; k < 2; k++) {
    pagegen::Page p;
    ASSERT_TRUE(pagegen::Generate("cdc_doc", pagegen::Args({{"paper", "card"}, {"plate", "black"},
                                                            {"angle", k ? "-5" : "5"}}),
                                  &p));
    ASSERT_TRUE(qvpnm::Write(k ? r : f, p.image));
  }
  const auto m = qvtest::runTool({QV_MERGE_TOOL, "merge", f, r, out, "dpi=200", "rear=180"});
  ASSERT_EQ(m.status, 0) << m.err;
  qvpnm::Image img;
  ASSERT_TRUE(qvpnm::Read(out, &img));
  // One card is 674 by 426 pixels, or 3.37 by 2.13 inches at 200 dpi; side by side only the width
  // doubles.
  EXPECT_NEAR(img.width, 2 * 674, 24);
  EXPECT_NEAR(img.height, 426, 12);
  pagegen::Page p;
  ASSERT_TRUE(pagegen::Generate("carriersheet", pagegen::Args({{"type", "1"}, {"dpi", "200"}, {"sheet_h", "7"},
                                                               {"doc_u", "2.5"}, {"doc_v", "0.835"}, {"doc_w", "4"},
                                                               {"doc_h", "5"}}),
                                &p));
  ASSERT_TRUE(qvpnm::Write(s, p.image));
  const auto c = qvtest::runTool({QV_MERGE_TOOL, "sheet", s, out, "dpi=200", "types=1"});
  ASSERT_EQ(c.status, 0) << c.err;
  // The blank after the 1 keeps a number such as 10 from matching.
  EXPECT_NE(c.out.find("type=1 "), std::string::npos) << c.out;
  ASSERT_TRUE(qvpnm::Read(out, &img));
  // A doc_w of 4 at 200 dpi gives 4 * 200 = 800 pixels.
  EXPECT_NEAR(img.width, 800, 24);
  EXPECT_EQ(qvtest::runTool({QV_MERGE_TOOL, "merge", f}).status, 2);
}

// sheet on a colour side read out as 32-bit pixels: a page of three samples
// cannot hold them, so nothing is written from the wrong line size.
TEST(QvMerge, SheetWritesOnlyWhatAPageHolds) {
  qvtest::TempDir dir("qv_merge_order");
  const std::string s = dir.file("c.ppm"), out = dir.file("o.ppm");
  qvpnm::Image img = qvpnm::Make(60, 40, 3);
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 180; x++) img.row(y)[x] = uint8_t(x + 3 * y);
  ASSERT_TRUE(qvpnm::Write(s, img));
  const auto ok = qvtest::runTool({QV_MERGE_TOOL, "sheet", s, out, "crop=0", "deskew=0", "order=1"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  qvpnm::Image back;
  ASSERT_TRUE(qvpnm::Read(out, &back));
  // With crop and deskew off and the source order kept, every byte has to come back unchanged.
  EXPECT_EQ(back.data, img.data);
  for (const char *order : {"order=2", "order=4", "order=5"}) {
    const auto c = qvtest::runTool({QV_MERGE_TOOL, "sheet", s, dir.file("x.ppm"), "crop=0", "deskew=0", order});
    // These orders give 60 * 4 = 240 bytes a line; WriteOut() divides by the width, gets 4 and
    // refuses.
    EXPECT_EQ(c.status, 1) << order;
    EXPECT_NE(c.err.find("write needs order 0, 1 or 3"), std::string::npos) << order << c.err;
  }
}

}  // namespace
