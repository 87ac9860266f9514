// The committed T.4 tables are what the generator script derives from libtiff.
#include <gtest/gtest.h>

#include <string>

#include "support/RunTool.h"
#include "blankpage/testing/BlankPageSupport.h"

namespace {

// Runs the Python generator into a temporary folder and requires its output to equal the committed
// table source byte for byte, so a change to only one of the two shows up. Without python3 or
// tiffcp the test is skipped.
class G4Tables : public bptest::TempDirTest {};

TEST_F(G4Tables, GeneratorReproducesTheCommittedFile) {
  const std::string python = "/usr/bin/python3";
  if (access(python.c_str(), X_OK) != 0 || !qvtest::haveTool("tiffcp")) GTEST_SKIP() << "python3 or tiffcp missing";
  const std::string folder = std::string(QV_SOURCE_DIR) + "/imagelib/blankpage";
  const std::string out = dir + "/BPG4Tables.cpp";
  const auto r = qvtest::runTool({python, folder + "/make_g4_tables.py", out}, 120);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bptest::readFile(out), bptest::readFile(folder + "/BPG4Tables.cpp"));
}

}  // namespace
