/*
 * Checks the threshold entry DoVistrel from its small steps up to whole pages, and lThreshold, the
 * export in front of it. The first tests pin single decisions at their limits; the later ones
 * build a record, run a page and look at the bits, the record and the status. Generated pages are
 * scored against a mask made from the same arguments. Output buffers are mostly filled with a
 * known byte beforehand, so that missing and stray writes both show. Some tests change the globals
 * nDebugLevel and DebugPath or the OpenMP team size, which must be put back before the next test
 * runs.
 */
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/RunTool.h"
#include "core/PMDebug.h"
#include "support/FailingHeap.h"
#include "core/PMMemory.h"
#include "threshold/DTThreshold.h"
#include "threshold/DTVistrel2.h"
#include "threshold/testing/ThresholdSupport.h"

// Declared by hand with C linkage, so the signature here has to match the export's definition; the
// linker would not notice a difference. The output goes in as the address of a pointer, and the
// tests pass one that already points to a buffer.
extern "C" long lThreshold(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus);

namespace {

TEST(DoVistrelSteps, ResolutionClass) {
  const struct {
    uint16_t xres;
    int k;
  } cases[] = {{100, 2}, {249, 2}, {250, 3}, {499, 3}, {500, 4}, {899, 4}, {900, 8}, {1200, 8}};
  // The cases sit on both sides of each limit: 249 and 250, 499 and 500, 899 and 900. A comparison
  // that is off by one changes a result.
  for (const auto &c : cases) EXPECT_EQ(dt::ResolutionFactor(c.xres), c.k) << c.xres;
}

TEST(DoVistrelSteps, GlobalThreshold) {
  const struct {
    uint8_t m, m2;
    int T;
  } cases[] = {{200, 100, 128}, {90, 60, 75}, {200, 0, 100}, {90, 90, 90}, {90, 200, 90}, {200, 201, 128}};
  // The result is the midpoint of the two values, but at most 128: 90 and 60 give 75, while 200
  // and 100 would give 150 and are held at 128. When the second value is the larger one it is
  // ignored, so 90 and 200 give 90, and 200 and 201 give 200, again held at 128.
  for (const auto &c : cases) EXPECT_EQ(dt::GlobalThreshold(c.m, c.m2), c.T) << int(c.m) << "," << int(c.m2);
}

TEST(DoVistrelSteps, EdgeClass) {
  struct Case {
    int64_t h;
    int strong, weak, want;
  } cases[] = {
      {2, 5, 0, 30},   // too few rows
      {10, 0, 0, 30},  // empty map: ratio 0
      {10, 3, 0, 1},   // all strong: ratio is the count
      {10, 1, 3, 30},  // 1/3
      {10, 1, 2, 40},  // 1/2
      {10, 2, 3, 40},  // 2/3
      {10, 2, 2, 1},   // 1
  };
  for (const Case &c : cases) {
    const int64_t w = 10;
    // The map is always 12 rows high, whatever row count the call is told. With a count of 2 the
    // marks in row 2 lie below the part in use, and the answer is 30.
    std::vector<uint8_t> e(size_t(w * 12), 0);
    // Row 0 and column 0 are not counted.
    e[0] = 0xE0;
    e[size_t(w * 3)] = 0xE0;
    int i = 0;
    // Strong cells alternate between two codes, 0x40 and 0x04, so both must count alike. The marks
    // start at column 1, since column 0 is skipped.
    for (int s = 0; s < c.strong; s++, i++) e[size_t(w * 2 + 1 + i)] = s & 1 ? 0x04 : 0x40;
    for (int k = 0; k < c.weak; k++, i++) e[size_t(w * 2 + 1 + i)] = 0xA8;
    int result = 0;
    dt::GetEdgeClass(e.data(), &result, w, c.h);
    // The class follows from strong divided by weak: 1/3 gives 30, 1/2 and 2/3 give 40, and 1 or
    // more gives 1. With no weak cells there is nothing to divide by and the strong count itself
    // serves as the ratio, so 3 and 0 give 1.
    EXPECT_EQ(result, c.want) << c.strong << "/" << c.weak;
  }
}

TEST(DoVistrel, RecordDefaultsAndOutputSize) {
  std::vector<uint8_t> page(1001 * 40, 230);
  NIDATA ni = dttest::Record(1001, 40, 1, 300);
  // Zero asks the call to choose the row length. It takes 1001 / 8 = 125 whole bytes, so the last
  // pixel column is dropped and the reported width is 1000.
  ni.OutImage.BW.BytesPerLine = 0;
  // The 8 bytes after the last row are a guard and have to stay 0x11.
  std::vector<uint8_t> out(125 * 40 + 8, 0x11);
  long status = 7;
  ASSERT_EQ(DoVistrel(out.data(), page.data(), &ni, 40, &status, 0), 0);
  EXPECT_EQ(status, 7);  // not written on success
  EXPECT_EQ(uint32_t(ni.OutImage.BW.DyThreshold), 20u);
  EXPECT_EQ(uint32_t(ni.OutImage.BW.BytesPerLine), 125u);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), 1000u);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageHeight), 40u);
  for (size_t i = 0; i < 125 * 40; i++) ASSERT_EQ(out[i], 0xFF) << i;
  for (size_t i = 125 * 40; i < out.size(); i++) EXPECT_EQ(out[i], 0x11);

  ni = dttest::Record(64, 40, 1, 300);
  ni.OutImage.OutMode = NI_MODE_GRAY;  // bit 0 clear: no bilevel page
  std::fill(out.begin(), out.end(), 0x11);
  ASSERT_EQ(DoVistrel(out.data(), page.data(), &ni, 40, &status, 0), 0);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), 64u);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageHeight), 40u);
  for (uint8_t b : out) ASSERT_EQ(b, 0x11);
}

// A bilevel result reports the page's own width, not BytesPerLine x 8, and the
// bits of its rows after that width are white, whatever the bilevel fill byte of
// the record says (a black fill gave a black stripe down a G4 page's right edge).
TEST(DoVistrel, BilevelWidthAndWhitePadBits) {
  const struct {
    const char *name;
    uint8_t method;  // BW.Mode
    uint32_t width;
    uint16_t bytesPerLine;
    uint32_t reported;
  } cases[] = {
      {"3 pad bits", 0, 2325, 291, 2325},
      {"a pad byte more", 0, 13, 3, 13},
      {"no pad bits", 0, 16, 2, 16},
      {"rows shorter than the page", 0, 1001, 125, 1000},
      {"second method, 3 pad bits", 10, 2325, 291, 2325},
  };
  constexpr uint32_t kLines = 40;
  for (const auto &c : cases) {
    // Paper with a dark bar down the middle.
    std::vector<uint8_t> page(size_t(c.width) * kLines, 230);
    // The bar gives the page some ink; its four columns start at a third of the width.
    for (uint32_t y = 0; y < kLines; y++)
      for (uint32_t x = c.width / 3; x < c.width / 3 + 4; x++) page[size_t(y) * c.width + x] = 20;
    NIDATA ni = dttest::Record(c.width, kLines, 1, 300);
    ni.OutImage.BW.Mode = c.method;
    ni.OutImage.BW.BytesPerLine = c.bytesPerLine;
    ni.OutImage.BW.BackgroundColor = 0;  // black bilevel fill
    // The buffer starts as all black, so a white pad bit can only come from the call.
    std::vector<uint8_t> out(size_t(c.bytesPerLine) * kLines, 0x00);
    long status = 0;
    ASSERT_EQ(DoVistrel(out.data(), page.data(), &ni, long(kLines), &status, 0), 0) << c.name;
    EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), c.reported) << c.name;
    EXPECT_EQ(uint32_t(ni.OutImage.ImageHeight), kLines) << c.name;
    // The range covers the bits between the reported width and the row's end. 2325 pixels in 291
    // bytes leave bits 2325 to 2327, 13 pixels in 3 bytes leave 11 bits, and where the width fills
    // the row the loop does not run.
    for (uint32_t y = 0; y < kLines; y++)
      for (uint32_t x = c.reported; x < 8u * c.bytesPerLine; x++)
        ASSERT_TRUE(out[size_t(y) * c.bytesPerLine + x / 8] >> (7 - x % 8) & 1) << c.name << " " << x << "," << y;
  }
}

struct TruthCase {
  const char *paper;
  int channels;
  int dpi;
  int width, height;
};

TEST(DoVistrel, GeneratorPagesAgainstTheirTruth) {
  // The resolutions reach each class of ResolutionFactor: 200 dpi gives 2, 300 gives 3, 600 gives
  // 4 and 1200 gives 8.
  const TruthCase cases[] = {
      {"white", 1, 200, 700, 900},      {"gradient", 1, 200, 700, 900}, {"colour", 3, 200, 700, 900},
      {"white", 3, 300, 800, 900},      {"gradient", 3, 300, 800, 900}, {"colour", 1, 300, 800, 900},
      {"gradient", 1, 600, 1000, 1000}, {"colour", 3, 600, 1000, 1000}, {"white", 1, 1200, 1200, 1200},
  };
  for (const TruthCase &c : cases) {
    std::map<std::string, std::string> args = {{"width", std::to_string(c.width)},
                                               {"height", std::to_string(c.height)},
                                               {"channels", std::to_string(c.channels)},
                                               {"dpi", std::to_string(c.dpi)},
                                               {"paper", c.paper},
                                               {"ink", "80"},
                                               {"seed", "7"}};
    const qvpnm::Image page = dttest::Generate("text", args);
    // Nothing else in the arguments changes, so the mask has the same text in the same places as
    // the page.
    args["output"] = "mask";
    const qvpnm::Image mask = dttest::Generate("text", args);
    ASSERT_GT(page.width, 0);
    const dttest::Result r = dttest::Run(page, uint16_t(c.dpi));
    ASSERT_EQ(r.msg, 0);
    const dttest::Score s = dttest::Judge(r.bits, r.ni.OutImage.BW.BytesPerLine, mask);
    SCOPED_TRACE(std::string(c.paper) + " " + std::to_string(c.channels) + "ch " + std::to_string(c.dpi) + " dpi");
    EXPECT_GE(s.f, 0.90);
    EXPECT_EQ(s.farBlack, 0);
  }
}

// ImageMagick's local adaptive threshold on the same pages: ours is not worse.
TEST(DoVistrel, NotWorseThanImageMagicksLocalThreshold) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick's convert not installed";
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/pmdtimXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (int dpi : {200}) {  // where a fixed window suits the page least
    std::map<std::string, std::string> args = {
        {"width", "480"}, {"height", "560"}, {"dpi", std::to_string(dpi)}, {"paper", "gradient"}, {"ink", "80"}};
    const qvpnm::Image page = dttest::Generate("text", args);
    args["output"] = "mask";
    const qvpnm::Image mask = dttest::Generate("text", args);
    const std::string in = std::string(dir) + "/page.pgm", out = std::string(dir) + "/lat.pbm";
    ASSERT_TRUE(qvpnm::Write(in, page));
    // The rival compares each pixel with the mean of a 25 by 25 window, less an offset of 8
    // percent. One thread is enough for a page this small.
    const qvtest::ToolResult t = qvtest::runTool({"convert", "-limit", "thread", "1", in, "-lat", "25x25-8%", out});
    ASSERT_EQ(t.status, 0) << t.err;
    qvpnm::Image lat;
    ASSERT_TRUE(qvpnm::Read(out, &lat));
    ASSERT_EQ(lat.bits, 1);
    // PBM's 1 is black, the library's white.
    std::vector<uint8_t> bits(lat.data);
    // Both results go through the same judge, which expects the library's polarity, so the bits
    // are turned over first.
    for (uint8_t &b : bits) b = uint8_t(~b);
    const dttest::Score theirs = dttest::Judge(bits, lat.stride(), mask);
    const dttest::Result r = dttest::Run(page, uint16_t(dpi));
    const dttest::Score ours = dttest::Judge(r.bits, r.ni.OutImage.BW.BytesPerLine, mask);
    // A gap of up to 0.02 still passes; the claim is that ours is not clearly worse, not that it
    // wins.
    EXPECT_GE(ours.f, theirs.f - 0.02) << dpi << " dpi: ours " << ours.f << ", ImageMagick " << theirs.f;
    unlink(in.c_str());
    unlink(out.c_str());
  }
  rmdir(dir);
}

// The export hands the page to the same entry: equal bits.
TEST(DoVistrel, ThroughTheExport) {
  const qvpnm::Image page = dttest::Generate(
      "text", {{"width", "600"}, {"height", "700"}, {"dpi", "300"}, {"paper", "gradient"}, {"channels", "3"}});
  const dttest::Result direct = dttest::Run(page, 300);
  ASSERT_EQ(direct.msg, 0);
  NIDATA ni = dttest::Record(600, 700, 3, 300);
  std::vector<uint8_t> out(direct.bits.size(), 0x5A);
  void *des = out.data();
  // The export writes 0 here on success. DoVistrel itself leaves the status alone in that case, so
  // the start value of 1 tells the two apart.
  long status = 1;
  EXPECT_EQ(lThreshold(const_cast<uint8_t *>(page.data.data()), &des, &ni, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  // The caller's buffer is used as it is, and the pointer must not be swapped for another one.
  EXPECT_EQ(des, out.data());
  EXPECT_EQ(out, direct.bits);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), 600u);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageHeight), 700u);
}

TEST(DoVistrel, SourceIsReadOnlyAndRowsMayBePadded) {
  // A page full of 128s keeps its checksum; padded rows give the packed result.
  std::vector<uint8_t> flat(300 * 200, 128);
  const std::vector<uint8_t> before = flat;
  ASSERT_EQ(dttest::Run(flat.data(), 300, 200, 1, 300).msg, 0);
  EXPECT_EQ(flat, before);

  const qvpnm::Image page =
      dttest::Generate("text", {{"width", "500"}, {"height", "400"}, {"dpi", "200"}, {"channels", "3"}});
  const dttest::Result packed = dttest::Run(page, 200);
  // 13 spare bytes make a row 1513 bytes long, which is no multiple of 3. Code that worked out the
  // row length from the width would drift further off with each row.
  const uint32_t stride = 500 * 3 + 13;
  std::vector<uint8_t> padded(size_t(stride) * 400, 0);
  for (int y = 0; y < 400; y++) memcpy(&padded[size_t(y) * stride], page.row(y), 500 * 3);
  const std::vector<uint8_t> copy = padded;
  const dttest::Result r = dttest::Run(padded.data(), 500, 400, 3, 200, stride);
  ASSERT_EQ(r.msg, 0);
  EXPECT_EQ(r.bits, packed.bits);
  EXPECT_EQ(padded, copy);
}

TEST(DoVistrel, CallersBackgroundColorIsLeftAsGiven) {
  // The page's own background estimate steers the thresholds but belongs to the
  // call: the caller's record keeps the colour it passed.
  const qvpnm::Image text =
      dttest::Generate("text", {{"width", "600"}, {"height", "500"}, {"dpi", "300"}, {"channels", "1"}});
  // The flat pages of 8 and 250 are paired with backgrounds far from their own gray, so an
  // estimate written back to the record would differ from the value passed in.
  std::vector<uint8_t> black(600 * 500, 8), white(600 * 500, 250);
  struct Case {
    const uint8_t *page;
    uint8_t background;
  } const cases[] = {{text.data.data(), 0},   {text.data.data(), 128}, {text.data.data(), 255},
                     {black.data(), 255},     {black.data(), 128},     {white.data(), 0},
                     {white.data(), 128}};
  for (const Case &c : cases) {
    NIDATA ni = dttest::Record(600, 500, 1, 300);
    ni.InImage.BackgroundColor = c.background;
    std::vector<uint8_t> out(75 * 500, 0);
    long status = 0;
    ASSERT_EQ(DoVistrel(out.data(), c.page, &ni, 500, &status, 0), 0);
    EXPECT_EQ(int(ni.InImage.BackgroundColor), int(c.background)) << (c.page == text.data.data() ? "text" : "flat");
  }
}

TEST(DoVistrel, SmallPagesStayInsideTheirBuffers) {
  const struct {
    uint32_t w, h;
    uint16_t dpi;
  } cases[] = {{1, 1, 300},  {5, 5, 300},   {17, 3, 300},   {3, 40, 300},   {2480, 15, 300}, {8, 17, 300},
               {9, 12, 200}, {12, 24, 600}, {24, 47, 1200}, {40, 64, 1200}, {16, 2, 100}};
  for (const auto &c : cases) {
    for (int channels : {1, 3}) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(channels) + "ch");
      // Exactly sized source (heap, so the sanitizer sees every stray read).
      std::unique_ptr<uint8_t[]> src(new uint8_t[size_t(c.w) * c.h * channels]);
      // 37 is odd, so the pattern runs through all 256 values before it repeats, which gives even
      // tiny pages strong contrasts.
      for (size_t i = 0; i < size_t(c.w) * c.h * channels; i++) src[i] = uint8_t((i * 37) % 256);
      NIDATA ni = dttest::Record(c.w, c.h, channels, c.dpi);
      const size_t bpl = ni.OutImage.BW.BytesPerLine, size = bpl * c.h;
      std::vector<uint8_t> a(size + 16, 0x00), b(size + 16, 0xFF);
      // Copied before the first run, because a call fills in fields of its record and the second
      // run has to start from the same one.
      NIDATA nb = ni;
      long status = 0;
      ASSERT_EQ(DoVistrel(a.data(), src.get(), &ni, long(c.h), &status, 0), 0);
      // Same page, opposite fill. A byte that the call failed to write would be 0x00 in one buffer
      // and 0xFF in the other, and the comparison below would find it.
      ASSERT_EQ(DoVistrel(b.data(), src.get(), &nb, long(c.h), &status, 0), 0);
      // Every output byte written (two fills agree), the guard bytes untouched.
      EXPECT_TRUE(std::equal(a.begin(), a.begin() + long(size), b.begin()));
      for (size_t i = size; i < size + 16; i++) {
        EXPECT_EQ(a[i], 0x00);
        EXPECT_EQ(b[i], 0xFF);
      }
    }
  }
}

TEST(DoVistrel, AllocationFailureLeavesNothingBehind) {
  const uint32_t savedLevel = nDebugLevel;
  nDebugLevel = PM_DBG_MEMORY;
  std::vector<uint8_t> page(200 * 150, 200);
  // Dark pixels at each seventh place keep the page from being flat.
  for (size_t i = 0; i < page.size(); i += 7) page[i] = 20;
  // Work image, result image, sample plane, reduced image, edge map.
  for (int n = 1; n <= 5; n++) {
    // The export must hand on the same error and status as the entry and must not keep a block of
    // its own.
    for (int through : {0, 1}) {
      // Usage is counted from zero for each round, so the check at its end speaks of this run
      // alone.
      MemoryUsage_Reset();
      // Moves the failure one allocation further each round, so that each exit has to free what
      // the earlier steps took.
      qvtest::FailingHeap heap(n - 1);
      ASSERT_TRUE(heap.installed());
      NIDATA ni = dttest::Record(200, 150, 1, 300);
      std::vector<uint8_t> out(25 * 150, 0x3C);
      long status = 0, msg;
      if (through) {
        void *des = out.data();
        msg = lThreshold(page.data(), &des, &ni, nullptr, &status);
      } else {
        msg = DoVistrel(out.data(), page.data(), &ni, 150, &status, 0);
      }
      EXPECT_EQ(msg, ERR_LOWMEMORY) << n;
      EXPECT_EQ(status, SS_LOWMEMORY) << n;
      // A failed call must not leave half a page behind: the output still has its fill.
      for (uint8_t b : out) ASSERT_EQ(b, 0x3C) << n;
      EXPECT_EQ(MemoryUsage_Current(), 0u) << n;
      EXPECT_EQ(heap.live(), 0) << n;
    }
  }
  nDebugLevel = savedLevel;
}

// The second mode: its work block, then the flood stack of the flat regions.
TEST(DoVistrel, SecondModeAllocationFailureRestoresTheRecord) {
  const uint32_t savedLevel = nDebugLevel;
  nDebugLevel = PM_DBG_MEMORY;
  const qvpnm::Image page = dttest::Generate(
      "text", {{"width", "320"}, {"height", "240"}, {"dpi", "300"}, {"paper", "gradient"}, {"seed", "5"}});
  for (int n = 1; n <= 2; n++) {
    MemoryUsage_Reset();
    qvtest::FailingHeap heap(n - 1);
    ASSERT_TRUE(heap.installed());
    NIDATA ni = dttest::Record(320, 240, 1, 300);
    ni.OutImage.BW.Mode = 10;
    // An odd value that is easy to recognise: if the call's own estimate of the background stayed
    // in the record, the 9 would be gone.
    ni.InImage.BackgroundColor = 9;
    std::vector<uint8_t> out(40 * 240, 0x3C);
    long status = 0;
    // The flood stack is only taken on the flat-region road.
    dt::Vistrel2Hooks hooks;
    hooks.noLabelling = true;
    // The first failure can be reached through the plain entry. The second needs the hook, because
    // without it the run may never ask for the flood stack.
    const long msg = n == 1 ? DoVistrel(out.data(), page.data.data(), &ni, 240, &status, 0)
                            : dt::DoVistrel2Hooked(out.data(), page.data.data(), &ni, &status, 0, hooks);
    EXPECT_EQ(msg, ERR_LOWMEMORY) << n;
    EXPECT_EQ(status, SS_LOWMEMORY) << n;
    // The unary plus turns the field into a plain value before the macro takes it by reference,
    // and makes the one-byte colour print as a number. 320 and 240 show that no margins are left
    // in the record.
    EXPECT_EQ(+ni.InImage.Pixel, 320u);
    EXPECT_EQ(+ni.InImage.Line, 240u);
    EXPECT_EQ(+ni.InImage.BackgroundColor, 9);
    for (uint8_t b : out) ASSERT_EQ(b, 0x3C) << n;
    EXPECT_EQ(MemoryUsage_Current(), 0u) << n;
    EXPECT_EQ(heap.live(), 0) << n;
  }
  nDebugLevel = savedLevel;
}

// Reads a whole file as bytes. A file that does not exist gives an empty string, which suits the
// log checks: a search in it finds nothing, as the cases without log lines expect.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DoVistrel, BadInputIsRefused) {
  enum Fault { Samples4, Bits16, ShortStride, Mode10TooSmall };
  struct Case {
    Fault fault;
    long msg, status;
    bool logsIn, logsOut;
    bool pageCheck;  // the export's page check gives the same answer before the entry runs
  } cases[] = {
      {Samples4, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED, false, true, false},
      {Bits16, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED, true, true, true},
      {ShortStride, ERR_BADVALUE, SS_ILLEGALDATA, true, true, true},
      {Mode10TooSmall, ERR_NOTAVAILABLE, SS_ILLEGALDATA, false, false, false},
  };
  char dir[] = "/tmp/pmdtXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const uint32_t savedLevel = nDebugLevel;
  for (const Case &c : cases)
    for (int through : {0, 1}) {
      SCOPED_TRACE(std::to_string(int(c.fault)) + (through ? " export" : " entry"));
      // The page is big enough for the largest record in the table, 256 bytes in each of 16 rows.
      std::vector<uint8_t> page(64 * 4 * 16, 90), out(8 * 16, 0x3C);
      NIDATA ni = dttest::Record(64, 16, 1, 300);
      switch (c.fault) {
        case Samples4:
          ni.InImage.ScanMode = NI_MODE_RGBA;
          ni.InImage.BitsPerPixel = 32;
          ni.InImage.SamplePerPixel = 4;
          ni.InImage.BytesPerLine = 256;
          break;
        case Bits16:
          ni.InImage.BitsPerPixel = 16;
          ni.InImage.BytesPerLine = 128;
          break;
        case ShortStride:
          // One byte short of the 64 that a row of gray pixels needs.
          ni.InImage.BytesPerLine = 63;
          break;
        case Mode10TooSmall:  // the second mode's window is 16 at 300 dpi
          ni.OutImage.BW.Mode = 10;
          ni.InImage.Line = 15;
          break;
      }
      // Taken after the fault is put in, so the later comparison shows what the call changed and
      // not what the switch did.
      const NIDATA before = ni;
      const std::string log = std::string(dir) + "/DebugLog.Log";
      // The log is removed before each run; a line left from an earlier case could otherwise
      // satisfy the search.
      unlink(log.c_str());
      nDebugLevel = 1;
      snprintf(DebugPath, sizeof DebugPath, "%s/", dir);
      long status = 0, msg;
      if (through) {
        void *des = out.data();
        msg = lThreshold(page.data(), &des, &ni, nullptr, &status);
      } else {
        msg = DoVistrel(out.data(), page.data(), &ni, 99, &status, 0);
      }
      // Logging is switched off again before the checks, so the globals are back in place even if
      // one of them ends the test.
      nDebugLevel = savedLevel;
      DebugPath[0] = '\0';
      EXPECT_EQ(msg, c.msg);
      EXPECT_EQ(status, c.status);
      // A refused record has to come back byte for byte, without defaults filled in.
      EXPECT_EQ(memcmp(&ni, &before, sizeof ni), 0);
      for (uint8_t b : out) ASSERT_EQ(b, 0x3C);
      const std::string text = ReadAll(log);
      // When the export's page check refuses the page first, DoVistrel does not run and neither of
      // its log lines may appear. Through the plain entry the flags from the table apply
      // unchanged.
      const bool entryRuns = !(through && c.pageCheck);
      EXPECT_EQ(text.find("DoVistrel In") != std::string::npos, c.logsIn && entryRuns);
      const std::string outLine = "DoVistrel out: " + std::to_string(c.msg) + ", status: " + std::to_string(c.status);
      EXPECT_EQ(text.find(outLine) != std::string::npos, c.logsOut && entryRuns) << text;
      unlink(log.c_str());
    }
  rmdir(dir);
}

TEST(DoVistrel, DebugImages) {
  char dir[] = "/tmp/pmdtimgXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const uint32_t savedLevel = nDebugLevel;
  // Image dumps and the log are separate bits of the level, and this test needs both.
  nDebugLevel = PM_DBG_IMAGES | 1;
  snprintf(DebugPath, sizeof DebugPath, "%s/", dir);
  // A dark gray page at 1200 dpi takes the curve: the work image is dumped too.
  std::vector<uint8_t> page(64 * 80, 100);
  const dttest::Result r = dttest::Run(page.data(), 64, 80, 1, 1200, 0);
  nDebugLevel = savedLevel;
  DebugPath[0] = '\0';
  EXPECT_EQ(r.msg, 0);
  for (const char *name : {"dynamic_in.tif", "dynamic_bw.tif", "dynamic_gray1.tif"}) {
    const std::string path = std::string(dir) + "/" + name;
    EXPECT_EQ(access(path.c_str(), R_OK), 0) << name;
    // The files must exist in any case; their size is checked only where tiffinfo is installed.
    if (qvtest::haveTool("tiffinfo")) {
      const qvtest::ToolResult t = qvtest::runTool({"tiffinfo", path});
      EXPECT_EQ(t.status, 0) << name << t.err;
      EXPECT_NE(t.out.find("Image Width: 64 Image Length: 80"), std::string::npos) << name << t.out;
    }
    unlink(path.c_str());
  }
  const std::string log = std::string(dir) + "/DebugLog.Log";
  const std::string text = ReadAll(log);
  EXPECT_NE(text.find("\n0:[lThreshold:"), std::string::npos);
  EXPECT_NE(text.find("] ConvertNdpiGamma in"), std::string::npos);
  unlink(log.c_str());
  // This dump may or may not be there, so the result of the removal is not looked at.
  for (const char *extra : {"dropbw_out.tif"}) unlink((std::string(dir) + "/" + extra).c_str());
  // rmdir works on an empty directory only, so success also shows that no file was written beyond
  // those removed above.
  EXPECT_EQ(rmdir(dir), 0);
}

TEST(DoVistrel, ThreadsGetTheirOneThreadResults) {
  const qvpnm::Image a = dttest::Generate(
      "text", {{"width", "800"}, {"height", "900"}, {"dpi", "300"}, {"paper", "gradient"}, {"seed", "3"}});
  const qvpnm::Image b = dttest::Generate("text", {{"width", "700"},
                                                   {"height", "1000"},
                                                   {"dpi", "200"},
                                                   {"paper", "colour"},
                                                   {"channels", "3"},
                                                   {"border", "40"},
                                                   {"backing", "30"},
                                                   {"seed", "4"}});
  // The references are made one after the other, before any other thread runs.
  const dttest::Result ra = dttest::Run(a, 300), rb = dttest::Run(b, 200);
  ASSERT_EQ(ra.msg, 0);
  ASSERT_EQ(rb.msg, 0);
  // The two pages differ in size, resolution, channels and paper, so state shared between calls
  // would be likely to spoil one of them. Three rounds give the threads more chances to overlap.
  for (int round = 0; round < 3; round++) {
    dttest::Result ta, tb;
    // Each thread writes to a result of its own, and both are joined before the results are read.
    std::thread t1([&] { ta = dttest::Run(a, 300); });
    std::thread t2([&] { tb = dttest::Run(b, 200); });
    t1.join();
    t2.join();
    EXPECT_EQ(ta.bits, ra.bits);
    EXPECT_EQ(tb.bits, rb.bits);
    EXPECT_EQ(int(tb.ni.InImage.BackgroundColor), int(rb.ni.InImage.BackgroundColor));
  }
  // Nor does the OpenMP team size change anything.
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const dttest::Result one = dttest::Run(a, 300);
  omp_set_num_threads(4);
  const dttest::Result four = dttest::Run(a, 300);
  // The setting outlives the test, so the old value is put back before the results are compared.
  omp_set_num_threads(saved);
  EXPECT_EQ(one.bits, ra.bits);
  EXPECT_EQ(four.bits, ra.bits);
}

}  // namespace
