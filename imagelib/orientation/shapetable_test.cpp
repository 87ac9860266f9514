// The built-in shape table: its layout, and the generator still producing it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/RunTool.h"
#include "PnmImage.h"
#include "orientation/AOShape.h"
#include "orientation/testing/TracedPage.h"

namespace {

// Checks the built-in shape templates from three sides: the stored rows keep the table's rules, a
// freshly drawn letter gets a descriptor close to a reference row, and the tools that build the
// table give repeatable output. The last two depend on outside programs or fonts and skip without
// them, so a skip proves nothing about the table. Temporary files are deleted before the results
// are compared, so a failed comparison leaves none behind.
std::string readFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(ShapeTable, ListsHoldTheirHoleCountAndSaneLimits) {
  const AOShapeState *st = AOShapeGlobalState();
  int total = 0;
  for (int g = 0; g < AO_SHAPE_GROUPS; ++g) {
    int inGroup = 0;
    for (int k = 0; k < AO_SHAPE_LISTS; ++k) {
      const AOShapeTemplate *list = st->group[g].TemplateList[k];
      const int n = st->group[g].TemplateCount[k];
      // An empty list must be a null pointer and a filled one must not, so either field tells
      // whether there are templates.
      EXPECT_EQ(list == nullptr, n == 0);
      for (int i = 0; i < n; ++i) {
        const AOShapeTemplate &t = list[i];
        SCOPED_TRACE(std::string(t.Label) + " " + std::to_string(t.CodePoint));
        // The list index is the hole count, so a template in the wrong list breaks this rule.
        EXPECT_EQ(t.HoleCount, k);
        EXPECT_EQ(t.Descriptor[0], 10000u);
        double norm = 0;
        for (uint32_t d : t.Descriptor) norm += double(d) * d;
        // Exact comparison of doubles works here because sums of whole squares of this size are
        // represented without rounding.
        EXPECT_EQ(t.DescriptorNorm, norm);
        EXPECT_GE(t.ResidualLimit, 2000);
        EXPECT_GE(t.DistanceLimit, 126u);
        EXPECT_LE(t.AspectMin, t.AspectMax);
        // The limit lies in 60 to 65000 or is exactly 10000000; anything between those, such as
        // 70000, fails.
        EXPECT_TRUE(t.PolarLimit >= 60 && (t.PolarLimit <= 65000 || t.PolarLimit == 10000000));
        EXPECT_TRUE(t.StartSide == 0 || t.StartSide == 1);
        EXPECT_EQ(t.PolarProfile[0], t.StartSide ? 0 : 32);  // the start point's own angle
        EXPECT_NE(memchr(t.Label, 0, sizeof t.Label), nullptr);
      }
      inGroup += n;
    }
    EXPECT_GT(inGroup, 0) << "group " << g;
    total += inGroup;
  }
  EXPECT_GT(total, 0);
}

TEST(ShapeTable, DescriptorScaleAgreesWithTheReferenceRow) {
  // A capital C of Liberation Sans Bold at 100 pixels (drawn by ImageMagick)
  // lies inside the reference row's residual limit: our descriptors have the
  // scale of the original table's.
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  char dir[] = "/tmp/ao-scale-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/c.pgm";
  const qvtest::ToolResult r =
      qvtest::runTool({"convert", "-font", "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
                       "-pointsize", "100", "-density", "72", "-bordercolor", "white", "-border", "8", "label:C",
                       "-depth", "8", out});
  qvpnm::Image img;
  // The conditions are evaluated in order, so the image is read only after convert succeeded, and
  // its format is looked at only after a good read.
  const bool read = r.status == 0 && qvpnm::Read(out, &img) && img.channels == 1 && img.bits == 8;
  std::remove(out.c_str());
  // rmdir removes only an empty directory, so the picture has to go first.
  rmdir(dir);
  if (!read) GTEST_SKIP() << "cannot draw the letter: " << r.err;
  TracedPage page;
  page.trace(img.data.data(), img.width, img.height);
  // The letter must give exactly one outer contour, since only items[0] is described below.
  ASSERT_EQ(page.outer.count, 1);
  AOShapeTemplate cand, ref;
  std::memset(&cand, 0, sizeof cand);
  // Fields that are not set below stay zero; the reference gets only its descriptor and norm.
  std::memset(&ref, 0, sizeof ref);
  ASSERT_EQ(AOShapeDescribe(page.outer.items[0].points, page.outer.items[0].count, &cand), 0);
  const uint32_t row[16] = {10000, 1634, 1064, 41, 303, 181, 262, 287, 192, 55, 81, 67, 34, 21, 37, 17};
  std::memcpy(ref.Descriptor, row, sizeof row);
  // The sum of the squares of the row above: 10000 squared is 100000000 and the other fifteen
  // values add 4133510.
  ref.DescriptorNorm = 104133510;
  AOShapeBest best{};
  // With a list of one template the best match can only be the reference, so best.residual is the
  // distance to that row.
  ASSERT_EQ(AOShapeNearestTemplate(&ref, 1, &cand, &best), 0);
  EXPECT_LT(best.residual, 716103.490102);
}

// A sample's block buffer holds only its own ink: a smaller sample after a
// larger one gives the same record as alone.
TEST(ShapeTable, ToolTracesEachSampleAlone) {
  const std::string pmtool = std::string(QV_BINARY_DIR) + "/tools/pmtool/qv-pmtool";
  if (std::strlen(QV_TEST_EMULATOR) != 0) GTEST_SKIP() << "runs the host tool";
  if (access(pmtool.c_str(), X_OK) != 0) GTEST_SKIP() << "qv-pmtool not built";
  // Builds one record: a text header with the side given twice, then nine equal cells of side x
  // side raw bytes. Side 40 gives 9 x 1600 = 14400 bytes after the newline.
  auto sample = [](int side, int radius) {
    std::string s = "S 0 20013 T " + std::to_string(side) + " " + std::to_string(side) + "\n";
    for (int cell = 0; cell < 9; ++cell)
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          // Doubled coordinates keep the centre of an even side in whole numbers: for side 40 it
          // lies between pixels 19 and 20, where dx is -1 and 1. With radius 10 the ring covers r2
          // from 100 to 400, which is 5 to 10 pixels from the centre.
          const int dx = 2 * x - side + 1, dy = 2 * y - side + 1, r2 = dx * dx + dy * dy;
          s += char(r2 <= 4 * radius * radius && r2 >= radius * radius ? 255 : 0);  // a ring
        }
    return s;
  };
  auto build = [&](const std::string &input) {
    char path[] = "/tmp/ao-samples-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return std::string("mkstemp");
    const bool wrote = write(fd, input.data(), input.size()) == ssize_t(input.size());
    // Writing left the offset at the end, and the duplicated descriptor shares that offset, so
    // without the rewind the tool would read nothing.
    lseek(fd, 0, SEEK_SET);
    // The tool reads its samples on standard input.
    const int saved = dup(0);
    dup2(fd, 0);
    const qvtest::ToolResult r = qvtest::runTool({pmtool, "shape-templates", "build"}, 120);
    // Standard input is restored before returning, because later calls and tests run in the same
    // process.
    dup2(saved, 0);
    close(saved);
    close(fd);
    unlink(path);
    // A failure comes back as text that does not start with "T ", so the caller's first check
    // stops and prints the reason.
    return wrote && r.status == 0 ? r.out : "failed: " + r.err;
  };
  const std::string small = sample(40, 10), alone = build(small);
  ASSERT_EQ(alone.substr(0, 2), "T ") << alone;
  // The larger sample goes first, so any of its ink left in a buffer would change the record of
  // the smaller one.
  const std::string both = build(sample(120, 40) + small);
  const size_t second = both.find('\n');
  ASSERT_NE(second, std::string::npos) << both;
  // Each record is one line of output, so the text after the first newline must equal the small
  // sample's whole output.
  EXPECT_EQ(both.substr(second + 1), alone);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines these macros for sanitizer builds; a constant lets the test use them in an ordinary
// condition and skip at run time.
constexpr bool kShapeSanitized = true;
#else
constexpr bool kShapeSanitized = false;
#endif

TEST(ShapeTable, GeneratorStillProducesTheCommittedFile) {
  // The data check needs one tree: the plain one (qv-pmtool under a
  // sanitizer takes minutes; an emulated one cannot run beside python).
  if (std::strlen(QV_TEST_EMULATOR) != 0 || kShapeSanitized) GTEST_SKIP() << "checked in the plain build tree";
  const std::string src = std::string(QV_SOURCE_DIR) + "/imagelib/orientation/";
  const std::string pmtool = std::string(QV_BINARY_DIR) + "/tools/pmtool/qv-pmtool";
  if (access(pmtool.c_str(), X_OK) != 0) GTEST_SKIP() << "qv-pmtool not built";
  const std::string committed = readFile(src + "AOShapeTemplates.inc");
  char dir[] = "/tmp/ao-shapes-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/AOShapeTemplates.inc";
  const qvtest::ToolResult r = qvtest::runTool(
      {"/usr/bin/python3", src + "tools/make_shape_templates.py", "build", pmtool, src + "AOShapeSelection.txt", out},
      300);
  // Read before the file is deleted. If the script wrote nothing this is an empty string, which
  // the status check below keeps from being compared.
  const std::string fresh = readFile(out);
  std::remove(out.c_str());
  rmdir(dir);
  if (r.status != 0) GTEST_SKIP() << "the template script cannot run here: " << r.err;
  // Versions and font hashes stand in the comment lines before the column list.
  auto head = [](const std::string &s) { return s.substr(0, s.find("// Label,")); };
  if (head(fresh) != head(committed))
    GTEST_SKIP() << "fonts or versions differ from the committed file's:\n" << head(fresh) << "\n" << head(committed);
  // Once the heads agree the inputs are the same, so any difference left comes from the generator
  // or from an edited table.
  EXPECT_EQ(fresh, committed);
}

}  // namespace
