// The committed fuzz seeds are what the seed script makes.
#include <gtest/gtest.h>

#include <string>

#include "support/RunTool.h"
#include "support/TestFiles.h"

// Runs the seed script into a temporary directory and compares seven named files with the
// committed ones, so a change to the script needs its seeds regenerated.
TEST(PunchSeeds, ScriptReproducesTheCommittedCorpus) {
  qvtest::TempDir dir("qv_phseed");
  const std::string here = std::string(QV_SOURCE_DIR) + "/imagelib/punchhole/fuzz/";
  const auto r = qvtest::runTool({"/usr/bin/python3", here + "make_repair_seeds.py", dir.path()});
  ASSERT_EQ(0, r.status) << r.err;
  for (const char *name : {"found_gray", "found_rgb", "found_argb", "edge_rgba", "big_box", "bad_counts", "mode_1"}) {
    const std::string made = qvtest::ReadFile(dir.file(name));
    // Two empty strings would compare equal below, so emptiness is checked first.
    EXPECT_FALSE(made.empty()) << name;
    EXPECT_EQ(qvtest::ReadFile(here + "repair/" + name), made) << name;
  }
}
