// Lamp check, calibration, gamma tables and colour matrix against a device
// that answers reads from a table and keeps every block it receives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "support/TestFiles.h"
#include "device/CScannerManagerScannerItem.h"
#include "transport/IoObject.h"
#include "base/QvDbg.h"
#include "job/ScanSetup.h"
#include "job/ScannerModels.h"
#include "job/testing/FakeDevice.h"
#include "job/testing/ScannerSupport.h"

namespace {

// The item holds pointers to the device and model beside it, so a rig has to stay where it was
// built while the item is used.
struct SetupRig {
  FakeDevice device;
  std::unique_ptr<CScanner> model;
  CScannerManagerScannerItem item;
  std::vector<BYTE> gamma;

  // Takes ownership of m. The item is zeroed before its fields are set, so pGammaTable stays null
  // until Gamma is called. The weights are the ones behind the expected matrix words in the Matrix
  // test.
  explicit SetupRig(CScanner *m, std::vector<BYTE> q = TestInquiry()) : model(m) {
    memset(static_cast<void *>(&item), 0, sizeof(item));
    item.pIoObject = &device;
    item.pScanner = model.get();
    item.dColorWeight[0] = 0.299;
    item.dColorWeight[1] = 0.587;
    item.dColorWeight[2] = 0.114;
    EXPECT_TRUE(model->SetInquiryData(q.data(), nullptr));
  }
  // The application parameters go in before InitializeNewScanParameter, which prepares the new
  // parameters that the code under test reads.
  void Scan(DWORD mode, BYTE bpp, BYTE filter = 0) {
    SCANPARAMETER_UNION p = TestScan(mode, bpp, 300, 300, 300);
    p.Ver200.ColorFilter = filter;
    model->SetAPScanParameter(&p);
    model->InitializeNewScanParameter();
  }
  // Entry i of table n is n * 16 + i % 16, so the high half of a byte names its table: entry 18 of
  // table 4 is 0x42. Sizes other than 512 give 256 entries. The item points into gamma, so a later
  // growth of the vector can leave that pointer stale.
  void Gamma(DWORD entries) {
    const DWORD t = entries == 512 ? 512 : 256;
    gamma.assign(8 * t, 0);
    for (DWORD n = 0; n < 8; ++n)
      for (DWORD i = 0; i < t; ++i) gamma[n * t + i] = BYTE(n * 16 + i % 16);
    item.pGammaTable = gamma.data();
    item.wGammaHeadSize = WORD(4 * t);
  }
};

// ---- calibration reference

// Trimmed mean as the device expects it: of the first count - 1 values the
// h smallest and the t - h largest are dropped; the rest and the last value
// are averaged.
unsigned TrimmedMean(std::vector<unsigned short> v) {
  if (v.empty()) return 0;
  const size_t count = v.size(), t = (count - 1) / 3, h = t / 2;
  std::vector<unsigned short> head(v.begin(), v.end() - 1);
  std::sort(head.begin(), head.end());
  uint64_t sum = v.back();
  // With ten values t is 3 and h is 1: of the nine sorted ones, indexes 1 to 6 stay, and with the
  // last value that makes seven, which is count - t.
  for (size_t i = h; i < head.size() - (t - h); ++i) sum += head[i];
  return unsigned(sum / (count - t));
}

// States the gain by multiplication, apart from the shift in the code under test. The zero check
// belongs here because Calibrate raises a level of 0 to 1 before it asks for a gain.
WORD ReferenceGain(DWORD target, unsigned level) {
  if (level == 0) level = 1;
  const uint64_t g = uint64_t(target) * 0x400000 / level;
  return g <= 0x3FFF ? 0x4000 : g > 0xFFFF ? 0xFFFF : WORD(g);
}

struct CalCase {
  const char *name;
  DWORD mode;
  BYTE filter;
  WORD width;
  BYTE sample, lines, flags;
  WORD targets[3];
};

// Byte 8 stays 0, which asks for calibration; a test of the no-need answer sets it to 3
// afterwards.
std::vector<BYTE> Description(const CalCase &c) {
  std::vector<BYTE> d(36, 0);
  QvWriteBE16(d.data() + 4, c.width);
  d[6] = c.sample;
  d[7] = c.lines;
  d[9] = c.flags;
  for (int i = 0; i < 3; ++i) QvWriteBE16(d.data() + 13 + 2 * i, c.targets[i]);
  return d;
}

}  // namespace

TEST(ScanSetup, BubbleSort) {
  unsigned short none[1] = {77};
  EXPECT_EQ(0u, BubbleSort(none, 0));
  EXPECT_EQ(77, none[0]);
  unsigned short one[1] = {500};
  EXPECT_EQ(500u, BubbleSort(one, 1));
  // For two values t is 0, so nothing is moved or dropped, and 13 / 2 is cut to 6.
  unsigned short two[2] = {9, 4};
  EXPECT_EQ(6u, BubbleSort(two, 2));
  EXPECT_EQ(9, two[0]);
  unsigned short ten[10] = {50, 3, 900, 51, 52, 800, 49, 48, 53, 47};
  // t = 3, h = 1: 3 to the front, 900 and 800 next, the mean of the rest.
  EXPECT_EQ(unsigned((51 + 52 + 50 + 49 + 48 + 53 + 47) / 7), BubbleSort(ten, 10));
  EXPECT_EQ(3, ten[0]);
  EXPECT_EQ(900, ten[1]);
  EXPECT_EQ(800, ten[2]);
  EXPECT_EQ(47, ten[9]);
  // The fixed seed makes a failure repeatable. Lengths 1 to 39 take t from 0 to 12, with both odd
  // and even t for the split into smallest and largest.
  std::mt19937 rng(5);
  for (int n = 1; n < 40; ++n) {
    std::vector<unsigned short> v(n);
    for (auto &x : v) x = WORD(rng());
    std::vector<unsigned short> copy = v;
    EXPECT_EQ(TrimmedMean(v), BubbleSort(copy.data(), BYTE(n))) << n;
  }
}

TEST(ScanSetup, Calibration) {
  // Filter 0 in single mode uses the green target. 0x3FF is the largest target whose shift by 22
  // fits 32 bits, and 0x4000 goes past it. Flags 0x10 leaves bit 0 clear, so that case still sends
  // one block. The red target of 0 expects unity gains in all three blocks.
  const CalCase cases[] = {
      {"single 1-byte green", 2, 0, 40, 1, 9, 0, {0xC8, 0xD0, 0xE0}},
      {"single 2-byte red filter", 2, 1, 33, 2, 10, 0, {0xC8, 0xD0, 0xE0}},
      {"single blue filter", 2, 3, 16, 2, 4, 0, {0xC8, 0xD0, 0x3FF}},
      {"three-channel one block", 4, 0, 24, 2, 30, 0, {0xC8, 0xD0, 0xE0}},
      {"three-channel per colour", 4, 0, 24, 1, 9, 1, {0xC8, 0xD0, 0xE0}},
      {"three-channel bit 4", 4, 0, 8, 2, 12, 0x10, {0xC8, 0xD0, 0xE0}},
      {"three-channel red target 0", 4, 0, 8, 2, 12, 1, {0, 0xD0, 0xE0}},
      {"big target", 2, 0, 8, 2, 6, 0, {0, 0x4000, 0}},
  };
  std::mt19937 rng(11);
  for (const CalCase &c : cases) {
    SetupRig s(new CJuniper());
    s.Scan(c.mode, c.mode == 4 ? 24 : 8, c.filter);
    const bool three = c.mode == 4;
    const size_t samples = size_t(c.lines) * c.width;
    std::vector<BYTE> data(5 + samples * c.sample, 0);
    std::vector<unsigned short> value(samples);
    for (size_t i = 0; i < samples; ++i) {
      // Normal levels lie from 150 to 209, and about one sample in 13 is pushed to an extreme so
      // that the trimming has something to drop.
      unsigned v = 150 + rng() % 60;
      if (rng() % 13 == 0) v = rng() % 2 ? 0 : 255;  // outliers
      // The width divides the row length in three-channel mode too, so the same columns are dark
      // on each row. Two-byte samples keep a random low byte, which leaves their level below 256
      // rather than at 0.
      if (i % c.width == 3) v = 0;                    // a dead column: level 0
      if (c.sample == 1) {
        data[5 + i] = BYTE(v);
        value[i] = WORD(v << 8);
      } else {
        const WORD w = WORD(v * 256 + rng() % 256);
        data[5 + 2 * i] = BYTE(w);
        data[6 + 2 * i] = BYTE(w >> 8);
        value[i] = w;
      }
    }
    s.device.answers[96] = Description(c);
    s.device.answers[three ? 98 : 97] = data;
    ASSERT_EQ(1, DoCalibration(&s.item, nullptr)) << c.name;

    const size_t k = three ? 3u * c.width : c.width, perColumn = three ? c.lines / 3 : c.lines;
    std::vector<WORD> expect(k);
    for (size_t i = 0; i < k; ++i) {
      std::vector<unsigned short> column;
      for (size_t j = 0; j < perColumn; ++j) column.push_back(value[i + j * k]);
      const unsigned level = TrimmedMean(column);
      if (three) {
        expect[(i % 3) * c.width + i / 3] = c.targets[0] == 0 ? 0x4000 : ReferenceGain(c.targets[i % 3], level);
      } else {
        const WORD target = c.filter == 1 ? c.targets[0] : c.filter == 3 ? c.targets[2] : c.targets[1];
        expect[i] = ReferenceGain(target, level);
      }
    }
    const int blocks = three && (c.flags & 1) ? 3 : 1;
    ASSERT_EQ(size_t(blocks), s.device.received.size()) << c.name;
    for (int b = 0; b < blocks; ++b) {
      const std::vector<BYTE> &block = s.device.received[b].second;
      EXPECT_EQ(130, s.device.received[b].first);
      ASSERT_EQ(7u + 2u * c.width, block.size()) << c.name;
      // The head carries the high byte of the block length in its last byte. It is 0 for these
      // widths; a width of 125, with 7 + 2 * 125 = 257, would be the first to make it 1.
      EXPECT_EQ(std::vector<BYTE>({0, 0, 0, 0, 0, 0, BYTE((7 + 2 * c.width) >> 8)}),
                std::vector<BYTE>(block.begin(), block.begin() + 7));
      for (WORD i = 0; i < c.width; ++i)
        ASSERT_EQ(expect[b * c.width + i], WORD(block[7 + 2 * i] | (block[8 + 2 * i] << 8)))
            << c.name << " block " << b << " entry " << i;
    }
  }
}

// Calibration debug files: none without a debug level, the gains from level 1,
// the measured samples from level 2; each a new file of the user's alone, and
// a link planted in the save directory is not followed.
TEST(ScanSetup, CalibrationDebugFiles) {
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/qv-cali-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, save = dir + "/save/", conf = dir + "/Debug.conf", victim = dir + "/victim";
  ASSERT_EQ(0, mkdir(save.c_str(), 0700));
  {
    FILE *f = fopen(victim.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("keep", f);
    fclose(f);
  }
  const char *const kSamples[] = {"CaliRaw.txt", "Cali.Raw", "CaliH.Raw"};
  const char *const kGains[] = {"CaliR.Raw", "CaliG.Raw", "CaliB.Raw", "CaliF.Raw"};
  const struct {
    unsigned level;
    bool three;
  } cases[] = {{0, true}, {1, true}, {2, true}, {2, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + (c.three ? " three" : " single"));
    // Files of the previous round go first, or symlink would fail on the existing name and the
    // file checks would see old output.
    for (const char *n : kSamples) unlink((save + n).c_str());
    for (const char *n : kGains) unlink((save + n).c_str());
    ASSERT_EQ(0, symlink(victim.c_str(), (save + "CaliRaw.txt").c_str()));
    FILE *f = fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "DebugLevel %u\n", c.level);
    fclose(f);
    chmod(conf.c_str(), 0600);
    TerminateDbg();
    InitializeDbgFrom(conf.c_str(), save.c_str());

    // Three lines of four two-byte samples make 24 bytes. With three channels a column has one
    // sample, so the level is that sample.
    const CalCase cc{"", DWORD(c.three ? 4 : 2), 0, 4, 2, 3, 1, {0xC8, 0xD0, 0xE0}};
    SetupRig s(new CJuniper());
    s.Scan(cc.mode, c.three ? 24 : 8, 0);
    std::vector<BYTE> data(5 + 2 * 3 * 4);
    for (size_t i = 5; i < data.size(); ++i) data[i] = BYTE(i * 37);
    s.device.answers[96] = Description(cc);
    s.device.answers[c.three ? 98 : 97] = data;
    ASSERT_EQ(1, DoCalibration(&s.item, nullptr));
    TerminateDbg();

    const std::string samples(data.begin() + 5, data.end());
    const std::vector<BYTE> desc = Description(cc);
    for (const char *n : kSamples) {
      struct stat st;
      // lstat does not follow links, so the planted CaliRaw.txt counts as not made at levels 0 and
      // 1. At level 2 a regular file must have taken its place.
      const bool made = lstat((save + n).c_str(), &st) == 0 && S_ISREG(st.st_mode);
      EXPECT_EQ(c.level >= 2, made) << n;
      if (made) {
        EXPECT_EQ(0600u, st.st_mode & 0777) << n;
      }
    }
    for (const char *n : kGains) {
      const bool wanted = c.level >= 1 && (c.three || std::string(n) == "CaliF.Raw");
      struct stat st;
      const bool made = lstat((save + n).c_str(), &st) == 0 && S_ISREG(st.st_mode);
      EXPECT_EQ(wanted, made) << n;
      if (made) {
        EXPECT_EQ(0600u, st.st_mode & 0777) << n;
      }
    }
    EXPECT_EQ("keep", qvtest::ReadFile(victim));
    if (c.level >= 2) {
      EXPECT_EQ("BytesPerSample=2\nWidth=4\nLength=3\n", qvtest::ReadFile(save + "CaliRaw.txt"));
      EXPECT_EQ(samples, qvtest::ReadFile(save + "Cali.Raw"));
      const std::string h = qvtest::ReadFile(save + "CaliH.Raw");
      // The 44-byte head starts with the 36 description bytes. Three-channel samples follow as
      // read; single-channel ones are written three times, so 24 bytes grow to 72.
      ASSERT_EQ(44u + samples.size() * (c.three ? 1 : 3), h.size());
      EXPECT_EQ(std::string(desc.begin(), desc.end()), h.substr(0, 36));
      const std::string body = h.substr(44);
      if (c.three) {
        EXPECT_EQ(samples, body);
      } else {
        for (size_t i = 0; i < samples.size() / 2; ++i)
          for (int copy = 0; copy < 3; ++copy)
            ASSERT_EQ(samples.substr(2 * i, 2), body.substr(6 * i + 2 * copy, 2)) << i;
      }
    }
    if (c.level >= 1) {
      // The gains as sent: each colour's block after its 7-byte head.
      std::string sent;
      for (const auto &r : s.device.received) sent.append(r.second.begin() + 7, r.second.end());
      const std::string g = qvtest::ReadFile(save + "CaliF.Raw");
      ASSERT_EQ(44u + sent.size(), g.size());
      EXPECT_EQ(sent, g.substr(44));
      if (c.three) {
        EXPECT_EQ(sent.substr(0, 8), qvtest::ReadFile(save + "CaliR.Raw"));
      }
    }
  }
  qvtest::RemoveTree(dir);
}

// 1 over 255 gives 16448, or 0x4040, a gain between the clamps; 1 over 256 is exactly 0x4000, and
// 1 over 257 falls below it and is lifted.
TEST(ScanSetup, GainClamps) {
  // 64 over 16385 gives 0x3FFF, 4 over 256 gives 0x10000; a level of 0 counts as 1.
  struct Case {
    WORD target, level;
    WORD gain;
  } cases[] = {{64, 16385, 0x4000}, {4, 256, 0xFFFF}, {1, 0, 0xFFFF}, {1, 255, 0x4040}, {1, 256, 0x4000},
               {1, 257, 0x4000}, {0, 100, 0x4000}};
  for (const Case &c : cases) {
    SetupRig s(new CJuniper());
    s.Scan(2, 8, 0);
    // One column with one sample makes that sample the level, and without a filter the green
    // target applies.
    CalCase cc{"", 2, 0, 1, 2, 1, 0, {0, c.target, 0}};
    s.device.answers[96] = Description(cc);
    s.device.answers[97] = {0, 0, 0, 0, 0, BYTE(c.level), BYTE(c.level >> 8)};
    ASSERT_EQ(1, DoCalibration(&s.item, nullptr));
    ASSERT_EQ(1u, s.device.received.size());
    const auto &b = s.device.received[0].second;
    EXPECT_EQ(c.gain, WORD(b[7] | (b[8] << 8))) << c.target << "/" << c.level;
  }
}

// A refusal has to come before the sample read and before a send, so the expected reads hold type
// 96 alone and no block arrives. Two lines cannot fill one row of three channels: 2 / 3 leaves no
// sample per column.
TEST(ScanSetup, CalibrationRefusals) {
  struct Case {
    const char *name;
    DWORD mode;
    WORD width;
    BYTE sample, lines, noNeed;
    int result;
    int32_t status;
    std::vector<WORD> reads;
  } cases[] = {
      {"no need", 4, 8, 2, 9, 3, 1, 0, {96}},
      {"sample 3", 2, 8, 3, 9, 0, 0, -2020, {96}},
      {"sample 0", 2, 8, 0, 9, 0, 0, -2020, {96}},
      {"width 0", 2, 0, 2, 9, 0, 0, -2020, {96}},
      {"two lines of three channels", 4, 8, 2, 2, 0, 0, -2020, {96}},
  };
  for (const Case &c : cases) {
    SetupRig s(new CJuniper());
    s.Scan(c.mode, 24);
    CalCase cc{"", c.mode, 0, c.width, c.sample, c.lines, 0, {1, 1, 1}};
    std::vector<BYTE> d = Description(cc);
    d[8] = c.noNeed;
    s.device.answers[96] = d;
    s.item.lLastStatus = 0;
    EXPECT_EQ(c.result, DoCalibration(&s.item, nullptr)) << c.name;
    EXPECT_EQ(c.status, s.item.lLastStatus) << c.name;
    EXPECT_EQ(c.reads, s.device.reads) << c.name;
    EXPECT_TRUE(s.device.received.empty()) << c.name;
  }
  // The data read asks exactly the described size; a failed read or send gives 0.
  SetupRig s(new CJuniper());
  s.Scan(4, 24);
  CalCase cc{"", 4, 0, 8, 2, 9, 1, {1, 1, 1}};
  s.device.answers[96] = Description(cc);
  // The sample read asks for 149 bytes, 5 + 2 * 9 * 8; one byte more makes the answer fail, and
  // pop_back brings the size back.
  s.device.answers[98] = std::vector<BYTE>(5 + 2 * 9 * 8 + 1);
  EXPECT_EQ(0, DoCalibration(&s.item, nullptr));
  s.device.answers[98].pop_back();
  s.device.failSendAt = 1;
  EXPECT_EQ(0, DoCalibration(&s.item, nullptr));
  // Flag bit 0 would send three blocks; one received block shows that the failure stopped the
  // others.
  EXPECT_EQ(1u, s.device.received.size());
}

// State 1 is ready, and other values but 0 mean warming up. For 0 the status is -2041 with or
// without the switch-on block, which is sent just for a model whose inquiry has the bit set at
// byte 88.
TEST(ScanSetup, LampCheck) {
  struct Case {
    BYTE state;
    bool canSwitch;
    int result;
    int32_t status;
    bool sent;
  } cases[] = {{1, false, 1, 0, false},    {2, true, 0, -2009, false}, {255, false, 0, -2009, false},
               {0, false, 0, -2041, false}, {0, true, 0, -2041, true}};
  for (const Case &c : cases) {
    std::vector<BYTE> q = TestInquiry();
    if (c.canSwitch) q[88] = 0x20;
    SetupRig s(new CJuniper(), q);
    s.device.answers[160] = {0, 0, 0, 0, c.state};
    s.item.lLastStatus = 0;
    EXPECT_EQ(c.result, DoLightCheck(&s.item)) << int(c.state);
    EXPECT_EQ(c.status, s.item.lLastStatus) << int(c.state);
    ASSERT_EQ(c.sent ? 1u : 0u, s.device.received.size()) << int(c.state);
    if (c.sent) {
      EXPECT_EQ(160, s.device.received[0].first);
      EXPECT_EQ(std::vector<BYTE>({0, 0, 1, 5, 1}), s.device.received[0].second);
    }
  }
  // With no answer for type 160 the read fails, and the device object's own status is passed on.
  SetupRig s(new CJuniper());
  EXPECT_EQ(0, DoLightCheck(&s.item));
  EXPECT_EQ(-2003, s.item.lLastStatus);
}

// ---- gamma tables

TEST(ScanSetup, GammaTables) {
  // One feature per list, so that a case exercises one branch of the table choice; none leaves the
  // default branches.
  const Device_Features f43[] = {QV_FEATURE_GAMMA_TABLE4, QV_FEATURE_LIST_END},
                        f27[] = {QV_FEATURE_COLOR_DROP, QV_FEATURE_LIST_END},
                        f33[] = {QV_FEATURE_INVERT_GAMMA, QV_FEATURE_LIST_END},
                        f6[] = {QV_FEATURE_YCC_GAMMA_TABLE4, QV_FEATURE_LIST_END}, none[] = {QV_FEATURE_LIST_END};
  // With QV_FEATURE_GAMMA_TABLE4 a filtered gray scan still picks its channel from the filter:
  // filter 2 sends table 4 to channel 1. Colour drop does the reverse and sends one
  // filter-numbered table to three channels.
  struct Case {
    const char *name;
    const Device_Features *features;
    DWORD mode;
    BYTE filter;
    DWORD entries;
    std::vector<std::pair<BYTE, BYTE>> sent;  // channel, table
    bool inverted;
  } cases[] = {
      {"43 colour", f43, 4, 0, 256, {{0, 4}, {1, 4}, {2, 4}}, false},
      {"43 gray filter 2", f43, 2, 2, 256, {{1, 4}}, false},
      {"plain colour", none, 4, 0, 256, {{0, 1}, {1, 2}, {2, 3}}, false},
      {"plain gray no filter", none, 2, 0, 256, {{0, 1}, {1, 2}, {2, 3}}, false},
      {"plain gray filter 2", none, 2, 2, 256, {{1, 2}}, false},
      {"27 gray filter 3", f27, 2, 3, 256, {{0, 3}, {1, 3}, {2, 3}}, false},
      {"6 ycc", f6, 0x1000004, 0, 256, {{0, 4}, {1, 4}, {2, 4}}, false},
      {"33 inverted", f33, 2, 1, 256, {{0, 1}}, true},
      {"512 entries", none, 4, 0, 512, {{0, 1}, {1, 2}, {2, 3}}, false},
  };
  for (const Case &c : cases) {
    SetupRig s(new CScanner(c.features));
    s.Scan(c.mode, c.mode == 2 ? 8 : 24, c.filter);
    s.Gamma(c.entries);
    ASSERT_EQ(1, DoSendGammaTable(&s.item)) << c.name;
    ASSERT_EQ(c.sent.size(), s.device.received.size()) << c.name;
    const DWORD t = c.entries;
    for (size_t i = 0; i < c.sent.size(); ++i) {
      const auto &[type, block] = s.device.received[i];
      EXPECT_EQ(129, type);
      ASSERT_EQ(t + 8, block.size());
      // For 512 entries the length is 520, so bytes 3 and 4 are 2 and 8.
      EXPECT_EQ(std::vector<BYTE>({0, 0, 1, BYTE((t + 8) >> 8), BYTE(t + 8), 0, c.sent[i].first, 8}),
                std::vector<BYTE>(block.begin(), block.begin() + 8))
          << c.name;
      for (DWORD k = 0; k < t; ++k) {
        const BYTE stored = s.gamma[c.sent[i].second * t + k];
        ASSERT_EQ(c.inverted ? BYTE(255 - stored) : stored, block[8 + k]) << c.name << " " << k;
      }
    }
  }
  // A colour filter beyond the stored tables sends nothing.
  SetupRig s(new CScanner(nullptr));
  // Filter 9 would mean table 9 on channel 8, but the store ends at table 7.
  s.Scan(2, 8, 9);
  s.Gamma(256);
  EXPECT_EQ(0, DoSendGammaTable(&s.item));
  EXPECT_TRUE(s.device.received.empty());
  // A failed send stops the sequence.
  SetupRig f(new CScanner(nullptr));
  f.Scan(4, 24);
  f.Gamma(256);
  f.device.failSendAt = 1;
  EXPECT_EQ(0, DoSendGammaTable(&f.item));
  EXPECT_EQ(1u, f.device.received.size());
}

// The in-place inversion covers both heads of the store and nothing past it;
// twice gives the tables back. The inverted-scan query always says no.
TEST(ScanSetup, StoredTablesInvertInPlace) {
  for (DWORD entries : {256u, 512u}) {
    SetupRig s(new CScanner(nullptr));
    s.Gamma(entries);
    const std::vector<BYTE> stored = s.gamma;
    s.gamma.push_back(0x5A);  // a guard byte behind the store
    // push_back may have moved the vector's storage, so the item needs the new address.
    s.item.pGammaTable = s.gamma.data();
    DoInvertGammaTable(&s.item);
    for (size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(BYTE(255 - stored[i]), s.gamma[i]) << entries << " " << i;
    EXPECT_EQ(0x5A, s.gamma.back());
    DoInvertGammaTable(&s.item);
    EXPECT_EQ(stored, std::vector<BYTE>(s.gamma.begin(), s.gamma.end() - 1));
    EXPECT_EQ(0, IsInvertScan(&s.item));
  }
  CScannerManagerScannerItem empty;
  memset(static_cast<void *>(&empty), 0, sizeof(empty));
  DoInvertGammaTable(&empty);  // no store: nothing to do
  DoInvertGammaTable(nullptr);
}

TEST(ScanSetup, ColourDropGammaIsAppliedBeforeSending) {
  SetupRig s(new CJuniper_HalvernColorDrop());
  s.Scan(2, 8, 2);
  s.Gamma(256);
  ASSERT_EQ(1, DoSendGammaTable(&s.item));
  ASSERT_EQ(3u, s.device.received.size());  // feature 27: three channels of table 2
  const auto &b = s.device.received[0].second;
  // The colour-drop model stretches the table: entry 110 comes from stored entry 110 * 255 / 220 =
  // 127, and from 220 on stored entry 255 repeats. The expected bytes are read from the store
  // after the send, so the test also needs the store to be unchanged.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(s.gamma[2 * 256 + (i < 220 ? i * 255 / 220 : 255)], b[8 + i]) << i;
}

// ---- colour matrix

TEST(ScanSetup, MatrixWords) {
  // 4.25 loses its 4, as two bits hold the integer part; 0.9999 is cut to 999 thousandths; minus
  // zero gets no sign, since it is not below 0.
  struct Case {
    double x;
    WORD word;
  } cases[] = {{0, 0}, {-0.0, 0}, {4.25, 0x00FA}, {0.9999, 0x03E7}, {0.299, 0x012B}, {-0.5, 0x11F4}, {1.0, 0x0400}};
  for (const Case &c : cases) {
    const WORD w = ConvertDoubleToColorMatrixWord(c.x);
    // Reads the bytes in memory order, since the word's numeric value depends on the host.
    const BYTE *b = reinterpret_cast<const BYTE *>(&w);
    EXPECT_EQ(c.word, WORD((b[0] << 8) | b[1])) << c.x;
  }
}

// The words for the YCC mode follow from the rig's weights: 0.587 / 1.402 is 0.4186, cut to 418
// (0x1A2) and marked negative as 0x11A2. Colour and filtered gray get the identity, with 0x0400
// for 1.0; unfiltered gray repeats the weight row three times.
TEST(ScanSetup, Matrix) {
  struct Case {
    DWORD mode;
    BYTE filter;
    std::vector<WORD> words;
  } cases[] = {
      {0x1000004, 0, {0x012B, 0x024B, 0x0072, 0x01F4, 0x11A2, 0x1051, 0x10A8, 0x114B, 0x01F4}},
      {4, 0, {0x0400, 0, 0, 0, 0x0400, 0, 0, 0, 0x0400}},
      {2, 2, {0x0400, 0, 0, 0, 0x0400, 0, 0, 0, 0x0400}},
      {2, 0, {0x012B, 0x024B, 0x0072, 0x012B, 0x024B, 0x0072, 0x012B, 0x024B, 0x0072}},
  };
  for (const Case &c : cases) {
    SetupRig s(new CJuniper());
    s.Scan(c.mode, c.mode == 2 ? 8 : 24, c.filter);
    ASSERT_EQ(1, DoSendYCCMatrix(&s.item));
    ASSERT_EQ(1u, s.device.received.size());
    EXPECT_EQ(131, s.device.received[0].first);
    const std::vector<BYTE> &b = s.device.received[0].second;
    ASSERT_EQ(18u, b.size());
    std::vector<WORD> words;
    for (int i = 0; i < 9; ++i) words.push_back(WORD((b[2 * i] << 8) | b[2 * i + 1]));
    EXPECT_EQ(c.words, words) << std::hex << c.mode;
  }
}
