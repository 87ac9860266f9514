/*
 * Exercises loading and releasing the classifier database, from files in a temporary settings
 * directory and from open streams. DbWriter builds the record bytes, Write puts them where the
 * loader looks, and MRTDReaderInitialize reads them into the process-wide bank, which the tests
 * then inspect directly. Because that bank outlives a single test, the fixture releases it before
 * and after each of its tests. The failure tests expect MRD_ERR_LOAD together with a bank in which
 * no network is left.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/PMSettings.h"
#include "recognition/MRDClassify.h"
#include "recognition/MRDDatabase.h"
#include "recognition/testing/DatabaseSupport.h"

namespace {

using mrdtest::DbWriter;

class MRDDatabaseTest : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/pmmrdXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    SetPixmendINIPath(dir.c_str());
    // A bank still loaded by an earlier test would make the next initialise return 0 without
    // reading this test's file.
    MRTDReaderTerminal();
  }
  void TearDown() override {
    MRTDReaderTerminal();
    SetPixmendINIPath(nullptr);
    // rmdir removes only an empty directory, so the database goes first. In a test that wrote no
    // file the unlink fails without consequence.
    unlink((dir + "/" MRD_DATABASE_NAME).c_str());
    rmdir(dir.c_str());
  }
  // The size is passed apart from the bytes so that a test can write just the front part of a
  // database.
  void Write(const std::vector<uint8_t> &bytes, size_t size) const {
    const std::string path = dir + "/" MRD_DATABASE_NAME;
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    if (size) {
      ASSERT_EQ(size, fwrite(bytes.data(), 1, size, f));
    }
    fclose(f);
    // The explicit mode makes the outcome independent of the umask: the loader refuses a file that
    // others may write.
    chmod(path.c_str(), 0600);
  }
  static void ExpectNothingLoaded() {
    MRDBank &bank = MRDGetBank();
    EXPECT_EQ(0, bank.loaded);
    for (const MRDNetwork &n : bank.networks) {
      EXPECT_EQ(nullptr, n.first);
      EXPECT_EQ(nullptr, n.labels);
      EXPECT_EQ(0, n.layerCount);
    }
  }
};

TEST_F(MRDDatabaseTest, LoadsAndReleases) {
  DbWriter w;
  w.Database();
  Write(w.bytes, w.bytes.size());
  ASSERT_EQ(0, MRTDReaderInitialize());
  MRDBank &bank = MRDGetBank();
  EXPECT_EQ(1, bank.loaded);
  for (int k = 0; k < MRD_NETWORKS; ++k) {
    EXPECT_EQ(3, bank.networks[k].layerCount);
    EXPECT_EQ(DbWriter::Outputs(k), bank.networks[k].last->outSize);
    // Labels are expected to equal their index, so a network with 38 outputs must hold 37 in
    // labels[37].
    EXPECT_EQ(DbWriter::Outputs(k) - 1, bank.networks[k].labels[DbWriter::Outputs(k) - 1]);
  }
  // Equal pointers show that a lead shares the storage of its network instead of owning a copy.
  EXPECT_EQ(bank.networks[3].first, bank.lead[0].first);
  EXPECT_EQ(bank.networks[8].labels, bank.lead[1].labels);
  EXPECT_EQ(bank.networks[13].last, bank.lead[2].last);

  // The loaded networks classify a cell by vote.
  std::vector<uint8_t> page(40 * 40, 255);
  // A black stroke one pixel wide, in column 20 from row 10 to 29, on a white page; the cell
  // passed below encloses it.
  for (int y = 10; y < 30; ++y) page[y * 40 + 20] = 0;
  uint32_t cls, cc[5];
  double score, cs[5];
  int32_t cv[5], count = 0;
  {
    std::lock_guard lock(bank.mutex);
    // Mode 3 goes with lead 0, the group of 38 classes. The checks below therefore bound the class
    // and do not ask for a particular character.
    MRDClassifyCell(page.data(), 40, 40, 14, 10, 26, 29, &cls, &score, cc, cs, cv, &count, &bank.lead[0],
                    bank.entries, 3);
  }
  EXPECT_GE(count, 1);
  EXPECT_LT(cls, 38u);

  // A second initialise reads nothing, even when the file is gone.
  unlink((dir + "/" MRD_DATABASE_NAME).c_str());
  // Returning 0 without a file shows that a loaded bank is left as it is.
  EXPECT_EQ(0, MRTDReaderInitialize());
  EXPECT_EQ(1, bank.loaded);
  EXPECT_EQ(0, MRTDReaderTerminal());
  ExpectNothingLoaded();
  EXPECT_EQ(0, MRTDReaderTerminal());  // nothing loaded: still fine
}

// Four layers are announced but three are kept. The skipped one must not disturb the size chain
// either: two maps of 16 x 16 pooled by 4 leave 2 * 4 * 4 = 32 values, the input count of the full
// layer.
TEST_F(MRDDatabaseTest, UnknownLayerKindIsPassedOver) {
  DbWriter w;
  for (int k = 0; k < 15; ++k) {
    w.Start(4);
    w.Conv(16, 16, 1, 2, 3, 2);
    w.Head(0x0800, 1, 2, 3, 4, 5);  // no known kind bit: head only
    w.Pool(1, 4);
    w.Full(32, DbWriter::Outputs(k), 4);
    w.Labels(DbWriter::Outputs(k));
  }
  Write(w.bytes, w.bytes.size());
  ASSERT_EQ(0, MRTDReaderInitialize());
  EXPECT_EQ(3, MRDGetBank().networks[14].layerCount);
}

TEST_F(MRDDatabaseTest, MissingOrUntrustedFileLoadsNothing) {
  EXPECT_EQ(MRD_ERR_LOAD, MRTDReaderInitialize());
  ExpectNothingLoaded();
  DbWriter w;
  w.Database();
  Write(w.bytes, w.bytes.size());
  // The bytes are those of a loadable database and only the mode differs, so the refusal comes
  // from the permissions.
  chmod((dir + "/" MRD_DATABASE_NAME).c_str(), 0666);  // others may write it
  EXPECT_EQ(MRD_ERR_LOAD, MRTDReaderInitialize());
  ExpectNothingLoaded();
}

TEST_F(MRDDatabaseTest, TruncatedInsideEveryFieldFails) {
  DbWriter w;
  w.Database();
  // Every field of the first network, of the first network of groups 1 and 2
  // and of the last one: cut at its start and one byte in.
  std::vector<size_t> cuts;
  // Relies on every network of Database() having the same number of fields; net * perNet is then
  // the index of that network's first field.
  const size_t perNet = w.fields.size() / 15;
  for (size_t net : {0, 5, 10, 14})
    for (size_t i = net * perNet; i < (net + 1) * perNet; ++i) {
      cuts.push_back(w.fields[i]);
      cuts.push_back(w.fields[i] + 1);
    }
  cuts.push_back(w.bytes.size() - 1);
  for (size_t cut : cuts) {
    // fmemopen may refuse a size of 0, so the empty stream comes from /dev/null.
    FILE *f = cut ? fmemopen(w.bytes.data(), cut, "rb") : fopen("/dev/null", "rb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(MRD_ERR_LOAD, MRDLoadNetworkStream(f)) << "cut at " << cut;
    fclose(f);
    ExpectNothingLoaded();
  }
  // The same through the file beside the settings.
  Write(w.bytes, w.fields[5 * perNet] + 1);
  // Networks 0 to 4 are complete in this file, so the load fails with five networks already read,
  // and these must be released too.
  EXPECT_EQ(MRD_ERR_LOAD, MRTDReaderInitialize());
  ExpectNothingLoaded();
}

TEST_F(MRDDatabaseTest, DamagedRecordsFail) {
  struct Case {
    const char *name;
    std::function<void(DbWriter &)> build;
  };
  // Puts the damage last: fourteen good networks are in memory when the case's own record is
  // reached. 28 is the output count expected of network 14.
  auto fourteenThen = [](const std::function<void(DbWriter &, int32_t)> &last) {
    return [last](DbWriter &w) {
      for (int k = 0; k < 14; ++k) w.Network(DbWriter::Outputs(k));
      last(w, 28);
    };
  };
  // Puts the damage first and still writes fourteen good networks after it, so the refusal cannot
  // be blamed on a short file.
  auto first = [](const std::function<void(DbWriter &, int32_t)> &bad) {
    return [bad](DbWriter &w) {
      bad(w, 38);
      for (int k = 1; k < 15; ++k) w.Network(DbWriter::Outputs(k));
    };
  };
  const Case cases[] = {
      {"fourteen networks", fourteenThen([](DbWriter &, int32_t) {})},
      {"wrong magic in network 15", fourteenThen([](DbWriter &w, int32_t out) {
         w.Raw("cnm", 3);
         w.Int(0);
         w.Int(3);
         w.Conv(16, 16, 1, 2, 3, 2);
         w.Pool(1, 4);
         w.Full(32, out, 4);
         w.Labels(out);
       })},
      {"pooling first", first([](DbWriter &w, int32_t out) {
         w.Start(2);
         w.Pool(1, 2);
         w.Full(256, out, 4);
         w.Labels(out);
       })},
      {"layer count 0", first([](DbWriter &w, int32_t out) {
         w.Start(0);
         w.Labels(out);
       })},
      {"layer count 10^9", first([](DbWriter &w, int32_t out) {
         w.Start(1000000000);
         w.Full(256, out, 4);
         w.Labels(out);
       })},
      {"channel mismatch", first([](DbWriter &w, int32_t out) {
         w.Start(3);
         w.Conv(16, 16, 1, 2, 3, 2);
         // The layer before yields 2 maps and this one claims 3. The 512 inputs further on fit 2 *
         // 16 * 16, which leaves the channel count as the only mismatch.
         w.Conv(16, 16, 3, 2, 3, 2);
         w.Full(512, out, 4);
         w.Labels(out);
       })},
      {"fully connected size mismatch", first([](DbWriter &w, int32_t out) {
         w.Start(2);
         w.Conv(16, 16, 1, 2, 3, 2);
         // The convolution yields 2 * 16 * 16 = 512 values, not 256.
         w.Full(256, out, 4);
         w.Labels(out);
       })},
      {"huge map count", first([](DbWriter &w, int32_t out) {
         w.Start(2);
         w.Head(0x1000, 16, 16, 1, 256, 0);
         // Written field by field, with no weights behind it. A map count of 0x7fffffff overflows
         // 32 bits as soon as it is multiplied by 2 or more.
         for (int32_t v : {0x7fffffff, 3, 3, 2}) w.Int(v);
         w.Full(256, out, 4);
         w.Labels(out);
       })},
      {"kernel larger than the input", first([](DbWriter &w, int32_t out) {
         w.Start(2);
         w.Conv(16, 16, 1, 1, 17, 2);
         w.Full(256, out, 4);
         w.Labels(out);
       })},
      {"first layer not 16 x 16 x 1", first([](DbWriter &w, int32_t out) {
         w.Start(1);
         w.Full(100, out, 4);
         w.Labels(out);
       })},
      {"wrong output count for the group", first([](DbWriter &w, int32_t) {
         w.Start(1);
         // Layer and labels agree on 12, so only a comparison with the 38 outputs of the first
         // group can reject this.
         w.Full(256, 12, 4);
         w.Labels(12);
       })},
      {"huge fully connected layer", first([](DbWriter &w, int32_t out) {
         w.Start(2);
         w.Full(256, 4096, 2);
         // The 4096 inputs match the layer before, but 4096 * 5000 needs 20,480,000 weights and
         // none follow.
         w.Head(0x4000, 0, 0, 0, 4096, 5000);
         w.Int(4);
         w.Labels(out);
       })},
      {"pooling window past the input", first([](DbWriter &w, int32_t out) {
         w.Start(3);
         w.Conv(16, 16, 1, 2, 3, 2);
         w.Pool(1, 17);
         w.Full(2, out, 4);
         w.Labels(out);
       })},
  };
  // The cases share one bank and one path: each Write truncates the previous file, and a failed
  // load must leave the bank ready for another attempt.
  for (const Case &c : cases) {
    DbWriter w;
    c.build(w);
    Write(w.bytes, w.bytes.size());
    EXPECT_EQ(MRD_ERR_LOAD, MRTDReaderInitialize()) << c.name;
    ExpectNothingLoaded();
  }
}

}  // namespace

namespace {

// The fuzzer's seed is a whole valid database of the smallest networks.
TEST(MRDDatabaseSeed, FuzzSeedLoads) {
  const std::string path = std::string(QV_SOURCE_DIR) + "/imagelib/recognition/fuzz/database/valid";
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  MRDBank &bank = MRDGetBank();
  // MRDTerminal needs the mutex held by its caller, so the lock spans loading, checking and
  // releasing. No fixture cleans up here.
  std::lock_guard lock(bank.mutex);
  EXPECT_EQ(0, MRDLoadNetworkStream(f));
  fclose(f);
  EXPECT_EQ(28, bank.networks[14].last->outSize);
  MRDTerminal();
}

}  // namespace
