// The backend's own page operations against ImageMagick, byte for byte, on random gray,
// colour and bilevel pages of odd sizes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "PnmImage.h"
#include "support/RunTool.h"

namespace {

namespace fs = std::filesystem;

// A page format under test. The extension also names the output files, so it decides which format
// convert writes.
struct Kind {
  const char *ext;
  int channels, bits;
};
// The tests pick entries by index: 0 is gray, 1 colour, 2 bilevel.
const Kind kKinds[] = {{"pgm", 1, 8}, {"ppm", 3, 8}, {"pbm", 1, 1}};

// Gives each test a folder of its own and the helpers to make, read and compare pages there.
class FrameOps : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here covers every test of the fixture, also those that compare with Python instead of
    // convert.
    if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
    char tmpl[] = "/tmp/qv-frame-ops-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // Runs after a skip too, when no folder was made and dir is still empty.
    if (!dir.empty()) fs::remove_all(dir);
  }

  // Fills a page from a fixed seed, so a failure can be repeated. The path depends only on the
  // extension: a second page of the same kind overwrites the first.
  std::string randomPage(const Kind &k, int w, int h, unsigned seed) {
    qvpnm::Image img = qvpnm::Make(w, h, k.channels, k.bits);
    std::mt19937 gen(seed);
    for (auto &b : img.data) b = uint8_t(gen());
    // Random bytes would set the padding as well. For a width of 13 the mask 0xF8 keeps the five
    // real pixels of the last byte.
    if (k.bits == 1 && (w & 7))  // PBM padding bits are 0
      for (int y = 0; y < h; ++y) img.row(y)[img.stride() - 1] &= uint8_t(0xFF00u >> (w & 7));
    const std::string path = dir + "/in." + k.ext;
    EXPECT_TRUE(qvpnm::Write(path, img));
    return path;
  }

  qvpnm::Image read(const std::string &path) {
    qvpnm::Image img;
    std::string err;
    // Does not stop the test: a page that cannot be read comes back after the failure is recorded,
    // and the size checks of the caller follow.
    EXPECT_TRUE(qvpnm::Read(path, &img, &err)) << path << ": " << err;
    return img;
  }

  // Runs our operation and convert with the given options; the pages must be identical.
  void expectSame(const Kind &k, const std::string &in, std::vector<std::string> ours,
                  const std::vector<std::string> &theirs) {
    const std::string a = dir + "/ours." + k.ext, b = dir + "/theirs." + k.ext;
    // The tool wants the operation before the two paths and its arguments after them, so ours is
    // split: {"border", "5", ...} becomes border IN OUT 5 and so on.
    std::vector<std::string> argv{QV_FRAME_OPS, ours[0], in, a};
    argv.insert(argv.end(), ours.begin() + 1, ours.end());
    const auto r1 = qvtest::runTool(argv);
    // A fatal check leaves only this helper; the calling loop goes on with its next case.
    ASSERT_EQ(r1.status, 0) << r1.err;
    std::vector<std::string> cargv{"convert", in};
    cargv.insert(cargv.end(), theirs.begin(), theirs.end());
    cargv.push_back(b);
    const auto r2 = qvtest::runTool(cargv);
    ASSERT_EQ(r2.status, 0) << r2.err;
    const qvpnm::Image x = read(a), y = read(b);
    // Shape is compared before content, so a wrong size is reported as such and not as differing
    // pixels.
    ASSERT_EQ(x.width, y.width);
    ASSERT_EQ(x.height, y.height);
    ASSERT_EQ(x.channels, y.channels);
    ASSERT_EQ(x.bits, y.bits);
    EXPECT_TRUE(x.data == y.data) << ours[0] << " differs from convert on a " << k.ext << " page";
  }
  std::string dir;
};

TEST_F(FrameOps, TurnsMirrorAndInversionMatchImageMagick) {
  struct Op {
    std::vector<std::string> ours, theirs;
  };
  // Each entry pairs our operation with the convert options that give the same page.
  const Op ops[] = {{{"rotate90"}, {"-rotate", "90"}},   {{"rotate180"}, {"-rotate", "180"}},
                    {{"rotate270"}, {"-rotate", "270"}}, {{"mirror"}, {"-flop"}},
                    {{"invert"}, {"-negate"}}};
  unsigned seed = 1;
  for (const Kind &k : kKinds) {
    // Bilevel quarter turns keep whole bytes of rows: heights a multiple of 8 there.
    const int h = k.bits == 1 ? 24 : 23;
    // Neither width is a multiple of 8, so bilevel rows end in a partly used byte.
    for (const int w : {13, 37}) {
      // One page serves all operations of a size; the seed moves on only with the next page.
      const std::string in = randomPage(k, w, h, seed++);
      for (const Op &op : ops) {
        SCOPED_TRACE(std::string(k.ext) + " " + std::to_string(w) + "x" + std::to_string(h) + " " + op.ours[0]);
        expectSame(k, in, op.ours, op.theirs);
      }
    }
  }
}

TEST_F(FrameOps, BorderMatchesImageMagick) {
  unsigned seed = 100;
  for (const Kind &k : kKinds) {
    // The bilevel width is a multiple of 8, so with a band of whole bytes the bordered rows have
    // no padding either.
    const std::string in = randomPage(k, k.bits == 1 ? 24 : 19, 11, seed++);
    SCOPED_TRACE(k.ext);
    if (k.bits == 1) {
      // The band is taken up to whole bytes: 5 pixels give 8.
      expectSame(k, in, {"border", "5", "255", "255", "255"}, {"-bordercolor", "white", "-border", "8"});
    } else if (k.channels == 1) {
      // On gray pages the first of the three colour values is the border level; the others are 0
      // to show that they do not count.
      expectSame(k, in, {"border", "5", "10", "0", "0"}, {"-bordercolor", "rgb(10,10,10)", "-border", "5"});
    } else {
      // Three different values, so exchanged channels would show.
      expectSame(k, in, {"border", "5", "10", "200", "30"}, {"-bordercolor", "rgb(10,200,30)", "-border", "5"});
    }
  }
}

TEST_F(FrameOps, ConversionsMatchNumpy) {
  if (system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) GTEST_SKIP() << "python3-numpy is not installed";
  struct Case {
    Kind kind;
    std::vector<std::string> args;
  };
  // Each conversion gets the kind of page it reads: colour for colortogray and dropout, gray for
  // graytobw, bilevel for bwtogray. The threshold of 1 tries the low end of the range.
  const Case cases[] = {{kKinds[1], {"colortogray"}}, {kKinds[1], {"dropout", "1"}}, {kKinds[1], {"dropout", "3"}},
                        {kKinds[0], {"graytobw", "128"}}, {kKinds[0], {"graytobw", "1"}},
                        {kKinds[2], {"bwtogray"}}};
  unsigned seed = 300;
  for (const Case &c : cases) {
    const std::string in = randomPage(c.kind, 29, 17, seed++);
    const std::string out = dir + "/out.pnm";
    std::vector<std::string> argv{QV_FRAME_OPS, c.args[0], in, out};
    argv.insert(argv.end(), c.args.begin() + 1, c.args.end());
    const auto r = qvtest::runTool(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    // The script gets the operation, both files and the same arguments, works out the expected
    // page itself and reports through its exit status.
    std::vector<std::string> check{"/usr/bin/python3", QV_CHECK_CONVERSION, c.args[0], in, out};
    check.insert(check.end(), c.args.begin() + 1, c.args.end());
    const auto k = qvtest::runTool(check);
    EXPECT_EQ(k.status, 0) << c.args[0] << ": " << k.err;
  }
}

TEST_F(FrameOps, EnlargementMatchesScipyWithinOneLevel) {
  if (system("/usr/bin/python3 -c 'import scipy.ndimage' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-scipy is not installed";
  struct Case {
    Kind kind;
    int w, h;
    const char *from, *to;
  };
  // Odd factors too: 200 to 300 dpi and 75 to 300 dpi.
  const Case cases[] = {{kKinds[0], 23, 17, "200", "300"}, {kKinds[1], 19, 11, "200", "300"},
                        {kKinds[0], 9, 7, "75", "300"}, {kKinds[1], 10, 6, "150", "600"}};
  unsigned seed = 500;
  // Collects the file pairs of all cases, so Python and scipy are started once.
  std::vector<std::string> check{"/usr/bin/python3", QV_CHECK_CONVERSION, "enlarge"};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.kind.ext) + " " + c.from + " to " + c.to);
    // Taken before randomPage advances the seed, so the kept file's number is the seed that made
    // it: 500 for the first case.
    const std::string n = std::to_string(seed);
    const std::string in = randomPage(c.kind, c.w, c.h, seed++), kept = dir + "/in" + n + "." + c.kind.ext;
    // The next page of the same kind would overwrite this one before the script, run after the
    // loop, has read it.
    fs::rename(in, kept);
    const std::string out = dir + "/out" + n + "." + c.kind.ext;
    const auto r = qvtest::runTool({QV_FRAME_OPS, "resolution", kept, out, c.from, c.to});
    ASSERT_EQ(r.status, 0) << r.err;
    const qvpnm::Image img = read(out);
    // Sizes round down: 23 x 17 from 200 to 300 dpi gives 34 x 25.
    EXPECT_EQ(img.width, c.w * atoi(c.to) / atoi(c.from));
    EXPECT_EQ(img.height, c.h * atoi(c.to) / atoi(c.from));
    check.insert(check.end(), {kept, out});
  }
  const auto k = qvtest::runTool(check);
  EXPECT_EQ(k.status, 0) << k.err;
}

TEST_F(FrameOps, BilevelTurnOfAnUnevenHeightKeepsWholeBytes) {
  // 13 rows: 8 are turned, the width becomes 8.
  const std::string in = randomPage(kKinds[2], 11, 13, 7);
  const std::string out = dir + "/out.pbm";
  // Checked by size alone. convert would keep all 13 rows, so its page could not be compared with
  // this one.
  ASSERT_EQ(qvtest::runTool({QV_FRAME_OPS, "rotate90", in, out}).status, 0);
  const qvpnm::Image img = read(out);
  EXPECT_EQ(img.width, 8);
  EXPECT_EQ(img.height, 11);
}

}  // namespace
