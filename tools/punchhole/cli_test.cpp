// qv-punchhole end to end on a generated page: the boxes it prints, and the
// repaired page measured against the hole-free page with netpbm's pnmpsnr.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "PageGen.h"

namespace {

double psnr(const std::string &a, const std::string &b) {
  const auto r = qvtest::runTool({"pnmpsnr", "-machine", a, b});
  EXPECT_EQ(0, r.status) << r.err;
  return std::strtod(r.out.c_str(), nullptr);
}

TEST(QvPunchhole, RemovesTheHolesOfAGeneratedPage) {
  if (!qvtest::haveTool("pnmpsnr")) GTEST_SKIP() << "netpbm missing";
  qvtest::TempDir dir("qv_phcli");
  for (const char *holes : {"1", "0"}) {
    pagegen::Page p;
    ASSERT_TRUE(pagegen::Generate("punchhole", pagegen::Args({{"layout", "round4"}, {"dpi", "150"}, {"channels", "3"},
                                                             {"bed", "20"}, {"holes", holes},
                                                             {"width_mm", "90"}, {"height_mm", "120"}, {"body", "0"}}),
                                  &p));
    ASSERT_TRUE(qvpnm::Write(dir.file(std::string("page") + holes + ".ppm"), p.image));
  }
  const std::string in = dir.file("page1.ppm"), clean = dir.file("page0.ppm"), out = dir.file("out.ppm");
  const auto det = qvtest::runTool({QV_PUNCHHOLE_TOOL, "detect", in, "--dpi", "150", "--bg", "20,20,20"});
  ASSERT_EQ(0, det.status) << det.err;
  EXPECT_NE(std::string::npos, det.out.find("circle=4\n")) << det.out;
  EXPECT_NE(std::string::npos, det.out.find("result=0\n"));
  for (const char *cmd : {"remove", "repair"}) {
    const auto r = qvtest::runTool({QV_PUNCHHOLE_TOOL, cmd, in, out, "--dpi", "150", "--bg", "20,20,20"});
    ASSERT_EQ(0, r.status) << r.err;
    // pnmpsnr prints one value per channel; the first is enough here.
    EXPECT_GT(psnr(out, clean), psnr(in, clean) + 10) << cmd;
  }
  EXPECT_EQ(2, qvtest::runTool({QV_PUNCHHOLE_TOOL, "remove", in}).status);
}

}  // namespace
