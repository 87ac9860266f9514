// qv_rastergen's command line: --help asks for the usage, and an output name
// that starts with '-' (an option mistyped) is refused rather than written.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ProgramRun.h"
#include "common/RunTool.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(Rastergen, HelpAndOutputNamesThatLookLikeOptions) {
  TempDir dir;
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // The tool writes relative names into the folder it runs in.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;  // on standard error
    const char* written;  // the file made, or null
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: qv_rastergen OUT", nullptr},
      {{"-h"}, 0, "usage: qv_rastergen OUT", nullptr},
      {{}, 2, "usage: qv_rastergen OUT", nullptr},
      {{"--help", "pages=2"}, 2, "output name --help starts with '-'", nullptr},
      {{"-o"}, 2, "output name -o starts with '-'", nullptr},
      {{"./--help"}, 0, "", "--help"},
      {{"page.ras", "pages=2"}, 0, "", "page.ras"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {QV_RASTERGEN_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string what = c.args.empty() ? "no argument" : c.args[0];
    const qvtool::ToolResult r = qvtool::runTool(argv, 60);
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << what;
    for (const char* name : {"--help", "-h", "-o", "page.ras"})
      EXPECT_EQ(Exists(name), c.written && std::string(c.written) == name) << what << " and " << name;
    if (c.written) unlink(c.written);
  }
  EXPECT_EQ(chdir(here), 0);
}

}  // namespace
