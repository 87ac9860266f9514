// The committed tables are the generator's output, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/RunTool.h"
#include "support/TestFiles.h"

namespace {

std::string ReadText(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(HalftoneTables, MatchTheirGenerator) {
  const std::string dir = std::string(QV_SOURCE_DIR) + "/common/halftone";
  qvtest::TempDir out("qv_halftone");
  ASSERT_FALSE(out.path().empty());
  const auto r = qvtest::runTool({"/usr/bin/python3", dir + "/make_halftone_tables.py", out.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *name : {"DriverHalftonePatterns.cpp", "BackendHalftonePatterns.cpp", "PrinterHalftoneScreens.cpp"})
    EXPECT_EQ(ReadText(out.file(name)), ReadText(dir + "/" + name)) << name;
}

}  // namespace
