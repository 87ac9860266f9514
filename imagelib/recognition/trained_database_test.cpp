// The generated classifier database: it loads, its networks compute what the
// generator's numpy computes, it reads held-out renders, and the generator is
// still the one that made it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/PMSettings.h"
#include "recognition/MRDClassify.h"
#include "recognition/MRDDatabase.h"
#include "support/RunTool.h"

namespace {

const std::string kTrainedDataDir = std::string(QV_SOURCE_DIR) + "/imagelib/recognition/data";
const std::string kScript = std::string(QV_SOURCE_DIR) + "/scripts/mrz_database.py";

std::vector<uint8_t> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Cursor {
  const std::vector<uint8_t> &bytes;
  size_t pos = 0;
  bool Take(void *to, size_t n) {
    if (bytes.size() - pos < n) return false;
    std::memcpy(to, bytes.data() + pos, n);
    pos += n;
    return true;
  }
  bool Done() const { return pos == bytes.size(); }
};

std::string TempPath(const char *stem) {
  char tmpl[64];
  std::snprintf(tmpl, sizeof tmpl, "/tmp/%sXXXXXX", stem);
  const int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  return tmpl;
}

class MRDTrainedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPixmendINIPath(kTrainedDataDir.c_str());
    MRTDReaderTerminal();
    ASSERT_EQ(0, MRTDReaderInitialize());
  }
  void TearDown() override {
    MRTDReaderTerminal();
    SetPixmendINIPath(nullptr);
  }
};

TEST_F(MRDTrainedDatabase, ForwardPassEqualsNumpy) {
  const std::string out = TempPath("pmmrdfwd");
  const qvtest::ToolResult r =
      qvtest::runTool({"/usr/bin/python3", kScript, "--forward", kTrainedDataDir + "/" MRD_DATABASE_NAME, out});
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<uint8_t> bytes = ReadAll(out);
  unlink(out.c_str());
  Cursor c{bytes};
  MRDBank &bank = MRDGetBank();
  std::lock_guard lock(bank.mutex);
  int cases = 0;
  while (!c.Done()) {
    int32_t k = 0, n = 0;
    double input[256];
    ASSERT_TRUE(c.Take(&k, 4) && c.Take(input, sizeof input) && c.Take(&n, 4));
    ASSERT_TRUE(k >= 0 && k < MRD_NETWORKS);
    MRDNetwork *net = bank.entries[k];
    ASSERT_EQ(n, net->last->outSize);
    std::vector<double> want(static_cast<size_t>(n));
    ASSERT_TRUE(c.Take(want.data(), want.size() * sizeof(double)));
    MRDForward(net, input);
    for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(want[i], net->last->output[i], 1e-12) << "network " << k << " output " << i;
    ++cases;
  }
  EXPECT_EQ(9, cases);
}

// Lines rendered with seeds the training never saw; kinds: clean whole cells,
// degraded, and scanned (drawn at a scan's resolution, scaled and turned level
// by the reader's steps, cut around the ink as the reader cuts).
TEST_F(MRDTrainedDatabase, ReadsHeldOutCells) {
  const std::string out = TempPath("pmmrdheld");
  const qvtest::ToolResult r = qvtest::runTool({"/usr/bin/python3", kScript, "--heldout", out}, 120);
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<uint8_t> bytes = ReadAll(out);
  unlink(out.c_str());
  Cursor c{bytes};
  int right[3][3] = {}, total[3][3] = {};
  MRDBank &bank = MRDGetBank();
  std::lock_guard lock(bank.mutex);
  while (!c.Done()) {
    int32_t head[5];
    ASSERT_TRUE(c.Take(head, sizeof head));
    const int32_t group = head[0], kind = head[1], w = head[2], h = head[3], count = head[4];
    ASSERT_TRUE(group >= 0 && group < 3 && kind >= 0 && kind < 3 && w > 0 && h > 0 && w < 4096 && h < 4096);
    std::vector<uint8_t> image(static_cast<size_t>(w) * h);
    ASSERT_TRUE(c.Take(image.data(), image.size()));
    for (int32_t i = 0; i < count; ++i) {
      int32_t cell[5];
      ASSERT_TRUE(c.Take(cell, sizeof cell));
      uint32_t cls = 0, cand[MRD_CANDIDATES_MAX];
      double score = 0, candScores[MRD_CANDIDATES_MAX];
      int32_t votes[MRD_CANDIDATES_MAX], candCount = 0;
      MRDClassifyCell(image.data(), w, h, cell[0], cell[1], cell[2], cell[3], &cls, &score, cand, candScores, votes,
                      &candCount, &bank.lead[group], bank.entries, static_cast<uint8_t>(3 + group));
      right[group][kind] += cls == static_cast<uint32_t>(cell[4]);
      total[group][kind]++;
    }
  }
  for (int g = 0; g < 3; ++g)
    for (int k = 0; k < 3; ++k) {
      ASSERT_GT(total[g][k], 100);
      const double rate = static_cast<double>(right[g][k]) / total[g][k];
      EXPECT_GE(rate, k == 0 ? 0.99 : 0.95) << "group " << g << " kind " << k;
    }
}

// The committed file is the generator's: the generator reads it back with the
// layer shapes it writes, and a short run of every stage gives the recorded
// digest (the whole run takes minutes: scripts/mrz_database.py OUT, then cmp).
TEST(MRDDatabaseGenerator, ShortRunDigest) {
  const qvtest::ToolResult r = qvtest::runTool({"/usr/bin/python3", kScript, "--digest"}, 120);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("6dcc5d196fce522e2358ee5a1da038e5c9098df16cbeef01715f9d525c0c3ce1\n", r.out);
}

// Every mode of the generator reaches the build with its settings (the training
// is replaced by a stub: only the dispatch is under test).
TEST(MRDDatabaseGenerator, ModesReachTheBuild) {
  const std::string probe =
      "import importlib.util, os, sys, tempfile\n"
      "spec = importlib.util.spec_from_file_location('gen', sys.argv[1])\n"
      "gen = importlib.util.module_from_spec(spec)\n"
      "spec.loader.exec_module(gen)\n"
      "gen.build = lambda lines, epochs: b'%d %d' % (lines, epochs)\n"
      "d = tempfile.mkdtemp()\n"
      "full, quick = os.path.join(d, 'full'), os.path.join(d, 'quick')\n"
      "assert gen.main([full]) == 0 and gen.main(['--quick', quick]) == 0\n"
      "assert gen.main(['--check', full]) == 0 and gen.main(['--check', quick]) == 1\n"
      "print(open(full, 'rb').read().decode(), open(quick, 'rb').read().decode())\n"
      "os.remove(full); os.remove(quick); os.rmdir(d)\n";
  const qvtest::ToolResult r = qvtest::runTool({"/usr/bin/python3", "-c", probe, kScript}, 120);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("320 8 48 2\n", r.out);
}

}  // namespace
