// Tone tables and colour matching.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "NorvexGlobals.h"
#include "NorvexTone.h"

namespace {

// Bitwise reflected CRC-32. The term 0u - (c & 1) is all ones when the low bit is set and zero
// otherwise, so the polynomial is mixed in without a branch.
uint32_t toneCrc32(const unsigned char *p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::vector<unsigned char> table(int b, int k, int g) {
  std::vector<unsigned char> t(256);
  BuildGammaTable(t.data(), b, k, g);
  return t;
}

// Pins the three built-in curves by checksum: changing a single entry fails here, so a deliberate
// change needs a new checksum too.
TEST(Tone, CurvesAsTyped) {
  EXPECT_EQ(toneCrc32(g_DocumentCurve, 256), 0x25CD108Cu);
  EXPECT_EQ(toneCrc32(g_PhotoCurve, 256), 0xA0BCD92Eu);
  EXPECT_EQ(toneCrc32(g_MixCurve, 256), 0x94E6C8ADu);
}

// The word-wide table loops against the plain byte loops: lengths around the word and
// triple blocks, starts off the word boundary, a different table for every channel.
TEST(Tone, TableLoopsMatchThePlainLoops) {
  std::mt19937 gen(7);
  unsigned char tables[3][256];
  for (auto &t : tables)
    for (auto &v : t) v = static_cast<unsigned char>(gen());
  const unsigned char *const triple[3] = {tables[0], tables[1], tables[2]};
  std::vector<unsigned char> page(1200);
  for (auto &b : page) b = static_cast<unsigned char>(gen());
  // The largest case, start 5 with 1195 bytes, ends exactly at the page's 1200 bytes.
  for (const size_t start : {0, 1, 3, 5})
    for (const size_t bytes :
         {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 23, 24, 25, 26, 47, 48, 49, 50, 71, 73, 1001, 1195}) {
      SCOPED_TRACE("start " + std::to_string(start) + " bytes " + std::to_string(bytes));
      auto one = page, three = page, plainOne = page, plainThree = page;
      MapBytes(one.data() + start, bytes, tables[1]);
      MapTriples(three.data() + start, bytes, triple);
      for (size_t i = start; i < start + bytes; ++i) plainOne[i] = tables[1][plainOne[i]];
      // An incomplete triple at the end stays unmapped: 26 bytes make 8 triples and leave 2 bytes
      // as they were. Comparing whole pages also catches a write before the start or past the
      // length.
      for (size_t i = start; i + 3 <= start + bytes; i += 3)
        for (int c = 0; c < 3; ++c) plainThree[i + c] = tables[c][plainThree[i + c]];
      ASSERT_EQ(one, plainOne);
      ASSERT_EQ(three, plainThree);
    }
}

// The vector lookup against the byte loop, where the processor has it: lengths
// around its 192-byte groups, starts off the vector boundary, a different table a
// channel; the bytes past its groups are left for the byte loop.
TEST(Tone, VectorTriplesMatchTheByteLoop) {
  if (!HasVbmiLookup()) GTEST_SKIP() << "no AVX-512 VBMI here";
  std::mt19937 gen(11);
  unsigned char tables[3][256];
  for (auto &t : tables)
    for (auto &v : t) v = static_cast<unsigned char>(gen());
  const unsigned char *const triple[3] = {tables[0], tables[1], tables[2]};
  std::vector<unsigned char> page(4000);
  for (auto &b : page) b = static_cast<unsigned char>(gen());
  for (const size_t start : {0, 1, 3, 63})
    for (const size_t bytes : {0, 2, 191, 192, 193, 383, 384, 385, 576, 3001}) {
      SCOPED_TRACE("start " + std::to_string(start) + " bytes " + std::to_string(bytes));
      auto wide = page, plain = page;
      // The return value is the number of bytes handled, whole groups only: 3001 bytes give 15
      // groups, so 2880. The scalar loop runs over just that many, so the comparison also proves
      // that the tail was not touched.
      const uint64_t done = MapTriplesVbmi(wide.data() + start, bytes, triple);
      EXPECT_EQ(done, bytes / 192 * 192);
      MapTriplesScalar(plain.data() + start, done, triple);
      ASSERT_EQ(wide, plain);
    }
}

TEST(Tone, GammaTableCases) {
  const auto id = table(0, 0, 100);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(id[i], i);
  // The last argument is gamma in hundredths: 255 * (128/255)^(1/1.8) is about 173.9, which rounds
  // to 174.
  EXPECT_EQ(table(0, 0, 180)[128], 174);
  // A positive second argument cuts that many levels off both ends and stretches the rest. With
  // 100 the ramp runs from 100 to 155, so entry 127 is 27 * 255 / 55, or 125. A negative one
  // narrows the output instead, here to 100 through 155.
  const auto c = table(0, 100, 100);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(c[i], 0) << i;
  EXPECT_EQ(c[127], 125);
  for (int i = 155; i < 256; ++i) EXPECT_EQ(c[i], 255) << i;
  const auto n = table(0, -100, 100);
  EXPECT_EQ(n[0], 100);
  EXPECT_EQ(n[255], 155);
  const auto b = table(20, 0, 100);
  EXPECT_EQ(b[0], 20);
  for (int i = 235; i < 256; ++i) EXPECT_EQ(b[i], 255);
  EXPECT_EQ(table(0, 0, 65536), std::vector<unsigned char>(256, 0)) << "gamma 0 in 16 bits";
  EXPECT_EQ(table(0, 127, 100)[200], 255) << "no ramp left";
}

TEST(Tone, HighlightTableKeepsTheDarkAndWhitensTheTop) {
  unsigned char t[256];
  BuildHighlightTable(t, 128, 212);
  for (int i = 0; i <= 128; ++i) ASSERT_EQ(t[i], i);
  for (int i = 212; i < 256; ++i) ASSERT_EQ(t[i], 255) << i;
  // The ramp climbs 127 levels over 84 entries, about 1.5 each, so rounded steps are 1 or 2.
  for (int i = 129; i < 212; ++i) {
    EXPECT_GT(t[i], t[i - 1]) << i;
    EXPECT_LE(t[i] - t[i - 1], 2) << "no level jumps, " << i;
  }
  // Entry 170 is 42 steps above 128, halfway up the ramp. The added 42 is half the divisor and
  // rounds to nearest: 63.5 becomes 64, giving 192.
  EXPECT_EQ(t[170], 128 + (42 * 127 + 42) / 84);
}

// Checks which curves are combined and in what order. With both flags off the null user curves are
// accepted, and the second argument alone picks gamma 100 or 180.
TEST(Tone, ApiTableOrder) {
  const int savedGray = g_bAPSetGamma, savedRgb = g_bAPSetRGBGamma;
  g_bAPSetGamma = g_bAPSetRGBGamma = 0;
  std::vector<unsigned char> out(256);
  BuildAPIGammaTable(out.data(), 0, nullptr, nullptr, 0, 0);
  EXPECT_EQ(out, table(0, 0, 100));
  BuildAPIGammaTable(out.data(), 1, nullptr, nullptr, 0, 0);
  EXPECT_EQ(out, table(0, 0, 180));
  // Front-end curve last: U[D[E[i]]] with an inverting user curve, clamped.
  std::vector<SANE_Word> gray(256), rgb(256);
  // The second curve passes 255 from entry 56 on, which exercises the clamp: entry 100 holds 300
  // and must come out as 255.
  for (int i = 0; i < 256; ++i) gray[i] = 255 - i, rgb[i] = i + 200;
  g_bAPSetGamma = 1;
  BuildAPIGammaTable(out.data(), 1, gray.data(), rgb.data(), 20, 10);
  const auto d = table(0, 0, 180), e = table(20, 10, 100);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], 255 - d[e[i]]) << i;
  g_bAPSetRGBGamma = 1;
  // With both flags set and a second argument of 0, the result follows the rgb curve alone; the
  // inverting gray curve would have put 255 at entry 0.
  BuildAPIGammaTable(out.data(), 0, gray.data(), rgb.data(), 0, 0);
  EXPECT_EQ(out[0], 200);
  EXPECT_EQ(out[100], 255);
  g_bAPSetGamma = savedGray, g_bAPSetRGBGamma = savedRgb;
}

// A colour-matching library in the test: records the calls, maps through the curves.
std::vector<std::string> g_log;
// Filled by adjust and read by convert2, so the converted page shows which curves were handed
// over, provided adjust is called first.
unsigned char g_curve[3][256];
int g_profileAnswer = 0;
int setProfile(const char *path, const char *second, int intent, int in, int out) {
  g_log.push_back("SetProfile " + std::string(path) + (second ? " second" : "") + " " + std::to_string(intent) + " " +
                  std::to_string(in) + " " + std::to_string(out));
  return g_profileAnswer;
}
int setIntent(int intent, int in, int out) {
  g_log.push_back("SetIntent " + std::to_string(intent) + " " + std::to_string(in) + " " + std::to_string(out));
  return 0;
}
int adjust(double a, double b, double c, unsigned char *r, unsigned char *g, unsigned char *bl, int n) {
  g_log.push_back("Adjust " + std::to_string(a + b + c) + " " + std::to_string(n));
  std::memcpy(g_curve[0], r, 256), std::memcpy(g_curve[1], g, 256), std::memcpy(g_curve[2], bl, 256);
  return 0;
}
// Handles three bytes a pixel and no row padding. Each byte is read before its own position is
// written, so source and destination may be the same buffer.
int convert2(unsigned char *src, unsigned char *dst, int pixels) {
  g_log.push_back("Convert2 " + std::to_string(pixels) + (src == dst ? " in place" : ""));
  for (int i = 0; i < 3 * pixels; ++i) dst[i] = g_curve[i % 3][src[i]];
  return 0;
}

// Puts the recording functions into the global function table for each test and restores the old
// table afterwards, which also happens when an assertion ends a test early.
class ColorMatch : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = g_Cm;
    g_Cm.QV_Icc_SetProfile = reinterpret_cast<void *>(setProfile);
    g_Cm.QV_Icc_SetIntent = reinterpret_cast<void *>(setIntent);
    g_Cm.QV_Icc_Adjust = reinterpret_cast<void *>(adjust);
    g_Cm.QV_Icc_Convert2 = reinterpret_cast<void *>(convert2);
    g_log.clear();
    g_profileAnswer = 0;
    // Each row has 6 bytes of pixels and 2 of padding, so a test can tell whether the padding was
    // changed.
    page.resize(2 * 8);  // 2 pixels, stride 8
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<unsigned char>(i * 37);
  }
  void TearDown() override { g_Cm = saved; }
  ColorMatchFns saved;
  std::vector<unsigned char> page;
  Image_Info info{2, 2, 8, 24, 300};
};

// This mode maps all 16 bytes, padding included. The empty log proves that none of the library
// functions was called, although they were available.
TEST_F(ColorMatch, DocumentModeIsTheCurveWithoutTheLibrary) {
  auto expect = page;
  for (auto &b : expect) b = g_DocumentCurve[b];
  EXPECT_EQ(DoColorMatch("/x.icc", 1, page.data(), &info, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(page, expect);
  EXPECT_TRUE(g_log.empty());
}

// Modes 2 and 3 differ in the curve and in the numbers given to the library. The log fixes the
// call order: profile, intent, curves, then one in-place conversion of 2 pixels for each row. The
// expected page changes only the first 6 bytes of a row, so padding must survive here.
TEST_F(ColorMatch, PhotoAndMixThroughTheLibrary) {
  struct Case {
    int mode;
    const unsigned char *curve;
    std::string profile;
  };
  for (const Case &c :
       {Case{2, g_PhotoCurve, "SetProfile /p.icc 0 0 34"}, Case{3, g_MixCurve, "SetProfile /p.icc 3 0 36"}}) {
    g_log.clear();
    auto before = page, expect = page;
    for (int y = 0; y < 2; ++y)
      for (int i = 0; i < 6; ++i) expect[y * 8 + i] = c.curve[before[y * 8 + i]];
    ASSERT_EQ(DoColorMatch("/p.icc", c.mode, page.data(), &info, nullptr, nullptr, nullptr), 0);
    const std::string intent = c.mode == 2 ? "0" : "3", space = c.mode == 2 ? "34" : "36";
    EXPECT_EQ(g_log, (std::vector<std::string>{c.profile, "SetIntent " + intent + " 0 " + space, "Adjust 0.000000 256",
                                               "Convert2 2 in place", "Convert2 2 in place"}));
    EXPECT_EQ(page, expect);
    // Restored so that both modes start from the same bytes.
    page = before;
  }
}

// An answer of 65535 counts as a refusal: the single log entry shows that work stops after
// SetProfile, before a byte is converted. An empty function table gives the same -1 and also
// leaves the page alone.
TEST_F(ColorMatch, RejectedProfileLeavesThePage) {
  g_profileAnswer = 65535;
  const auto before = page;
  EXPECT_EQ(DoColorMatch("/bad.icc", 2, page.data(), &info, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(page, before);
  EXPECT_EQ(g_log.size(), 1u);
  g_Cm = ColorMatchFns{};
  EXPECT_EQ(DoColorMatch("/p.icc", 3, page.data(), &info, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(page, before);
}

}  // namespace
