// The command-line tools on a threshold page: qv-pagegen writes it, qv-pmtool
// binarizes it as the entry does in-process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/RunTool.h"
#include "threshold/testing/ThresholdSupport.h"

namespace {

const std::string kPageGen = std::string(QV_BINARY_DIR) + "/tools/pagegen/qv-pagegen";
const std::string kPmTool = std::string(QV_BINARY_DIR) + "/tools/pmtool/qv-pmtool";

TEST(ThresholdTools, PmToolMatchesTheEntry) {
  if (access(kPageGen.c_str(), X_OK) != 0 || access(kPmTool.c_str(), X_OK) != 0)
    GTEST_SKIP() << "qv-pagegen or qv-pmtool not built";
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/pmdttoolXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string page = std::string(dir) + "/page.ppm", out = std::string(dir) + "/out.pbm";
  // A width of 301 is not a multiple of 8: rows take (301 + 7) / 8 = 38 bytes, the row size used
  // in the comparison below, with 5 pixels in the last byte.
  qvtest::ToolResult t = qvtest::runTool(
      {kPageGen, "text", page, "width=301", "height=250", "dpi=200", "channels=3", "paper=colour", "seed=9"});
  ASSERT_EQ(t.status, 0) << t.err;
  t = qvtest::runTool({kPmTool, "dovistrel", page, out, "dpi=200"});
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find("result=0\n"), std::string::npos) << t.out;
  qvpnm::Image in, pbm;
  ASSERT_TRUE(qvpnm::Read(page, &in));
  ASSERT_TRUE(qvpnm::Read(out, &pbm));
  const dttest::Result r = dttest::Run(in, 200);
  ASSERT_EQ(r.msg, 0);
  // A set bit is black in a PBM but white in the library's rows, so the raw PBM bit is compared
  // with Black, which inverts.
  for (int y = 0; y < 250; y++)
    for (int x = 0; x < 301; x++)
      ASSERT_EQ(bool(pbm.row(y)[x / 8] & (0x80 >> (x % 8))), dttest::Black(r.bits, 38, x, y)) << x << "," << y;
  t = qvtest::runTool({kPmTool, "paperedge", page, "dpi=200"});
  EXPECT_EQ(t.status, 0);
  EXPECT_NE(t.out.find("result=0\nleft="), std::string::npos) << t.out;
  // rmdir removes only an empty directory, so the files, including the page's .truth companion, go
  // first.
  unlink(page.c_str());
  unlink((page + ".truth").c_str());
  unlink(out.c_str());
  rmdir(dir);
}

}  // namespace
