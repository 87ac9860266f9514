// The committed tables are the generator's output, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "support/RunTool.h"
#include "support/TestFiles.h"

namespace {

TEST(HalftoneTables, MatchTheirGenerator) {
  const std::string dir = std::string(QV_SOURCE_DIR) + "/common/halftone";
  // The generator gets this scratch folder as its output argument, so the committed tables stay as
  // they are for the comparison.
  qvtest::TempDir out("qv_halftone");
  ASSERT_FALSE(out.path().empty());
  const auto r = qvtest::runTool({"/usr/bin/python3", dir + "/make_halftone_tables.py", out.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // EXPECT rather than ASSERT, so one run names each of the three files that differs.
  for (const char *name : {"DriverHalftonePatterns.cpp", "BackendHalftonePatterns.cpp", "PrinterHalftoneScreens.cpp"})
    EXPECT_EQ(qvtest::ReadFile(out.file(name)), qvtest::ReadFile(dir + "/" + name)) << name;
}

}  // namespace
