// The glyph template table: building, releasing, the profile rules and the
// generated samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orientation/AOModule.h"
#include "support/RunTool.h"

namespace {

// Checks the glyph table that AOGetTemplates builds from kAOGlyphSamples, then the samples
// themselves and the script that generates them. The table is shared by the whole process: mode 0
// builds it or returns the existing one, mode 1 releases it, and the other modes tried here return
// whatever is present. The fixture therefore releases it before and after each test, so that no
// test depends on what ran earlier. The last test runs the script into a temporary directory and
// compares bytes, but skips where Python, fonts or library versions do not match.
class Templates : public ::testing::Test {
 protected:
  void SetUp() override { AOGetTemplates(1); }
  void TearDown() override { AOGetTemplates(1); }
};

TEST_F(Templates, BuildReleaseAndOtherModes) {
  EXPECT_EQ(AOGetTemplates(2), nullptr);
  EXPECT_EQ(AOGetTemplates(-1), nullptr);
  EXPECT_EQ(AOGetTemplates(1), nullptr);
  AOGlyphTemplate *t = AOGetTemplates(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(AOGetTemplates(0), t);
  EXPECT_EQ(AOGetTemplates(2), t);
  EXPECT_EQ(AOGetTemplates(-1), t);
  // The bytes are copied out now because t no longer points to a live table after the release. The
  // later memcmp covers whole records, so a rebuild must repeat every byte.
  std::vector<uint8_t> first(reinterpret_cast<uint8_t *>(t),
                             reinterpret_cast<uint8_t *>(t) + sizeof(AOGlyphTemplate) * AO_TEMPLATES);
  EXPECT_EQ(AOGetTemplates(1), nullptr);
  EXPECT_EQ(AOGetTemplates(1), nullptr);
  EXPECT_EQ(AOGetTemplates(2), nullptr);
  AOGlyphTemplate *again = AOGetTemplates(0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::memcmp(again, first.data(), first.size()), 0);
}

TEST_F(Templates, RecordsFollowTheProfileRules) {
  const AOGlyphTemplate *t = AOGetTemplates(0);
  ASSERT_NE(t, nullptr);
  // Indexed by the weight itself, 0 to 20. The ASSERT on the range has to come before the
  // increment, or a bad weight would write outside the array.
  int weights[21] = {};
  for (int i = 0; i < AO_TEMPLATES; ++i) {
    const AOGlyphTemplate &r = t[i];
    SCOPED_TRACE(r.Name);
    EXPECT_STREQ(r.Name, kAOGlyphSamples[i].name);
    EXPECT_LE(std::strlen(r.Name), 19u);
    for (size_t k = std::strlen(r.Name); k < sizeof(r.Name); ++k) EXPECT_EQ(r.Name[k], 0);
    ASSERT_TRUE(r.Weight >= 0 && r.Weight <= 20 && r.Weight % 5 == 0);
    ++weights[r.Weight];
    for (int set = 2; set < 4; ++set)
      for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 22; ++j) ASSERT_EQ(r.Profile[set][k][j], 0);
    // k ^ 1 swaps the two profiles of a pair, so a lower limit in one set comes from the upper
    // limit in the other: 10 in profile 1 of set 0 becomes 99 - 10 = 89 in profile 0 of set 1.
    for (int k = 0; k < 8; ++k)
      for (int j = 0; j < 22; ++j) ASSERT_EQ(r.Profile[1][k][j], 99 - r.Profile[0][k ^ 1][j]);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(r.Profile[0][k][21], -1);
      EXPECT_EQ(r.Profile[1][k][21], 100);
      // A sample outline has 20 points, so element 20 repeats element 0 and closes the ring, while
      // element 21 holds an end value.
      EXPECT_EQ(r.Profile[0][k][0], r.Profile[0][k][20]);
    }
    EXPECT_EQ(r.Profile[0][4][0], -1);
    EXPECT_EQ(r.Profile[0][5][0], 101);
    EXPECT_EQ(r.Profile[1][4][0], -2);
    EXPECT_EQ(r.Profile[1][5][21], 100);
    for (int set = 0; set < 2; ++set)
      for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 22; ++j) {
          const int v = r.Profile[set][k][j];
          // Sample coordinates run from 0 to 99. The first four profiles may go 10 beyond that
          // range and the last four 20.
          if (k < 4) EXPECT_TRUE(v >= -10 && v <= 109) << v;
          else EXPECT_TRUE(v >= -20 && v <= 119) << v;
        }
  }
  // The loop admits just these five weights, so the counts add up to the table size, 61. Adding a
  // template or changing a weight means changing them.
  EXPECT_EQ(weights[20], 3);
  EXPECT_EQ(weights[10], 6);
  EXPECT_EQ(weights[5], 8);
  EXPECT_EQ(weights[0], 7);
  EXPECT_EQ(weights[15], 37);
  EXPECT_EQ(t[17].Weight, 0);  // NUM_8_MICR
  // Worked values of NUM_7_ARIAL, elements 0, 1, 20, 21.
  const AOGlyphTemplate &seven = t[4];
  // Profiles 0 and 1 lie 10 either side of a coordinate: -10 and 10 around 0, then 11 and 31
  // around 21.
  const int idx[4] = {0, 1, 20, 21};
  const int xwl[4] = {-10, 11, -10, -1}, xwh[4] = {10, 31, 10, -1}, xpl[4] = {-1, -20, -20, -1},
            xph[4] = {101, 41, 42, 101}, s1xwl[4] = {89, 68, 89, 100}, s1xpl[4] = {-2, 58, 57, -2};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(seven.Profile[0][0][idx[k]], xwl[k]);
    EXPECT_EQ(seven.Profile[0][1][idx[k]], xwh[k]);
    EXPECT_EQ(seven.Profile[0][4][idx[k]], xpl[k]);
    EXPECT_EQ(seven.Profile[0][5][idx[k]], xph[k]);
    EXPECT_EQ(seven.Profile[1][0][idx[k]], s1xwl[k]);
    EXPECT_EQ(seven.Profile[1][4][idx[k]], s1xpl[k]);
  }
}

TEST(GlyphSamples, EveryRowHasTheSampleProperties) {
  for (const AOGlyphSample &s : kAOGlyphSamples) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.y[0], 0);
    int minX = 100, maxX = -1, maxY = -1;
    for (int k = 0; k < 20; ++k) {
      ASSERT_TRUE(s.x[k] >= 0 && s.x[k] <= 99 && s.y[k] >= 0 && s.y[k] <= 99);
      // Point 0 is the leftmost of the points in the top row, which fixes where an outline starts.
      if (s.y[k] == 0) {
        EXPECT_GE(s.x[k], s.x[0]);
      }
      minX = std::min(minX, s.x[k]);
      maxX = std::max(maxX, s.x[k]);
      maxY = std::max(maxY, s.y[k]);
    }
    long area2 = 0;
    // This is the shoelace sum, twice the signed area; % 20 joins the last point to the first. The
    // square (0,0), (9,0), (9,9), (0,9) gives +162, and walked the other way it gives -162.
    for (int k = 0; k < 20; ++k) area2 += long(s.x[k]) * s.y[(k + 1) % 20] - long(s.x[(k + 1) % 20]) * s.y[k];
    EXPECT_GT(area2, 0);  // clockwise with y downwards
    int step = 0;
    for (int k = 0; k < 19; ++k)
      step = std::max({step, std::abs(s.x[k + 1] - s.x[k]), std::abs(s.y[k + 1] - s.y[k])});
    // The closing gap may exceed the largest step between neighbours by at most 19, so an outline
    // that stops well short of its start fails.
    EXPECT_LE(std::max(std::abs(s.x[0] - s.x[19]), std::abs(s.y[0] - s.y[19])), step + 19);
    EXPECT_GE(maxX - minX, 50);  // the samples spread over the box
    EXPECT_GE(maxY, 50);
  }
}

// A file that cannot be opened gives an empty string, so a missing file looks the same as an empty
// one.
std::string readGlyphFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(GlyphSamples, ScriptStillProducesTheCommittedFile) {
  const std::string src = std::string(QV_SOURCE_DIR) + "/imagelib/orientation/";
  const std::string committed = readGlyphFile(src + "AOGlyphSamples.inc");
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/ao-samples-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/AOGlyphSamples.inc";
  const qvtest::ToolResult r = qvtest::runTool({"/usr/bin/python3", src + "tools/make_glyph_samples.py", out}, 120);
  const std::string fresh = readGlyphFile(out);
  // The output is already in memory, so it is removed before the status check and a skip leaves
  // nothing behind. rmdir needs the directory to be empty.
  std::remove(out.c_str());
  rmdir(dir);
  if (r.status != 0) GTEST_SKIP() << "the sample script cannot run here: " << r.err;
  // Font hashes and Pillow/FreeType versions stand in the first four lines.
  auto head = [](const std::string &s) {
    size_t p = 0;
    // With fewer than four line ends p becomes npos, and substr then returns the whole text.
    for (int i = 0; i < 4 && p != std::string::npos; ++i) p = s.find('\n', p + 1);
    return s.substr(0, p);
  };
  if (head(fresh) != head(committed))
    GTEST_SKIP() << "fonts or versions differ from the committed file's:\n" << head(fresh) << "\n" << head(committed);
  EXPECT_EQ(fresh, committed);
}

}  // namespace
