// The command-line tools on Halvern-side pages: qv-pagegen writes them,
// qv-pmtool decides them as blank_page does in-process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/RunTool.h"
#include "blankpage/testing/BlankPageSupport.h"

namespace {

const std::string kPageGen = std::string(QV_BINARY_DIR) + "/tools/pagegen/qv-pagegen";
const std::string kPmTool = std::string(QV_BINARY_DIR) + "/tools/pmtool/qv-pmtool";

class BPTools : public bptest::TempDirTest {};

TEST_F(BPTools, HalvernDecisionAndGroundLevel) {
  if (access(kPageGen.c_str(), X_OK) != 0 || access(kPmTool.c_str(), X_OK) != 0)
    GTEST_SKIP() << "qv-pagegen or qv-pmtool not built";
  const struct {
    const char *kind, *bits, *file, *result;
  } cases[] = {{"a", "24", "/a.ppm", "result=1\n"}, {"c", "8", "/c.pgm", "result=0\n"}};
  for (const auto &c : cases) {
    const std::string page = dir + c.file;
    qvtest::ToolResult t =
        qvtest::runTool({kPageGen, "bp_scan", page, std::string("kind=") + c.kind, "dpi=200", std::string("bits=") + c.bits});
    ASSERT_EQ(t.status, 0) << t.err;
    t = qvtest::runTool({kPmTool, "blankpage", page, "halvern=1", "threshold=50", "xres=200"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out, c.result) << c.kind;
  }
  // A gray page of 150 x 120 whose last byte is light: that level at once.
  const std::string flat = dir + "/flat.pgm";
  qvpnm::Image img = qvpnm::Make(150, 120, 1, 8);
  std::fill(img.data.begin(), img.data.end(), uint8_t(201));
  ASSERT_TRUE(qvpnm::Write(flat, img));
  const qvtest::ToolResult t = qvtest::runTool({kPmTool, "bpground", flat});
  EXPECT_EQ(t.out, "level=201\nnew_high=120\nspread=-1\n");
}

}  // namespace
