// G4 TIFF container and SaveBWToG4Tiff: refusals, layout, size bytes, the
// caller's *pDes, allocation failures and the debug file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/RunTool.h"
#include "blankpage/BPModule.h"
#include "blankpage/testing/BlankPageSupport.h"
#include "blankpage/BlankPage.h"
#include "core/PMTiff.h"

namespace {

using bptest::BwPage;

// Checks G4 output at two levels: SaveG4TiffFile, which puts a 168-byte header before a finished
// strip, and SaveBWToG4Tiff, which codes a bilevel page, hands the result back through the
// caller's pointer and stores its size in three bytes of NIDATA. The container tests read header
// fields at fixed offsets. The encoder tests share a fixture and use static allocation hooks that
// count frees of one watched block or make a chosen allocation fail, so the hooks must be set up
// before a call and removed afterwards.
const std::vector<uint8_t> kWhite16x2 = {0xC0, 0x04, 0x00, 0x40};

// Reads little-endian fields. The top byte is widened to unsigned first, because shifting an int
// left by 24 could run into the sign bit.
uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// --- container ---------------------------------------------------------------

class G4Container : public bptest::TempDirTest {};

TEST_F(G4Container, RefusalsWriteNothing) {
  const uint8_t data[4] = {1, 2, 3, 4};
  struct Case {
    const uint8_t *data;
    int w, h, bpl;
    uint16_t bits, samples;
    int rc;
  } cases[] = {
      {data, 0, 1, 1, 1, 1, ERR_BADVALUE},   {data, 1, 0, 1, 1, 1, ERR_BADVALUE},
      {data, 1, 1, 0, 1, 1, ERR_BADVALUE},   {nullptr, 1, 1, 1, 1, 1, ERR_BADVALUE},
      {data, 1, 1, 1, 4, 1, ERR_NOTSUPPORT}, {data, 1, 1, 1, 1, 2, ERR_NOTSUPPORT},
      {data, 0, 1, 1, 4, 2, ERR_BADVALUE},  // size tests come first
  };
  const std::string path = dir + "/refused.tif";
  for (const Case &c : cases) {
    // The 0xAA fill makes a write visible, even one that only clears the header area.
    std::vector<uint8_t> out(PM_TIFF_HEAD_SIZE + 4, 0xAA);
    EXPECT_EQ(SaveG4TiffFile(c.data, c.w, c.h, c.bpl, c.bits, c.samples, 300, 300, path.c_str(), out.data(), 4),
              c.rc);
    EXPECT_EQ(out, std::vector<uint8_t>(PM_TIFF_HEAD_SIZE + 4, 0xAA));
    EXPECT_FALSE(bptest::exists(path));
  }
}

TEST_F(G4Container, ExamplePageAndFile) {
  std::vector<uint8_t> data(12345);
  // As 7 is odd, the pattern passes through all 256 byte values before it repeats, so a strip
  // copied a few bytes off would not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  std::vector<uint8_t> out(PM_TIFF_HEAD_SIZE + data.size(), 0xAA);
  const std::string path = dir + "/page.tif";
  ASSERT_EQ(SaveG4TiffFile(data.data(), 2480, 3508, 310, 1, 1, 300, 300, path.c_str(), out.data(), 12345), 0);
  // 168 + 12345 = 12513. The header is 8 bytes, an entry count of 2, eleven entries of 12 and a
  // next-directory offset of 4, which makes 146; two rationals of 8 and six bytes for
  // BitsPerSample bring it to 168.
  ASSERT_EQ(out.size(), 12513u);
  const uint8_t *o = out.data();
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(o), 2), "II");
  EXPECT_EQ(get16(o + 2), 42);
  EXPECT_EQ(get32(o + 4), 8u);
  EXPECT_EQ(get16(o + 8), 11);
  const uint16_t tags[11] = {254, 256, 257, 258, 259, 262, 273, 277, 279, 282, 283};
  const uint16_t types[11] = {4, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5};
  // For type 5, a rational, the value is an offset: 146 and 154 are where the two resolutions lie.
  // The 168 for tag 273 is the strip offset, directly after the header.
  const uint32_t values[11] = {0, 2480, 3508, 1, 4, 0, 168, 1, 12345, 146, 154};
  for (int i = 0; i < 11; ++i) {
    const uint8_t *e = o + 10 + 12 * i;
    EXPECT_EQ(get16(e), tags[i]);
    EXPECT_EQ(get16(e + 2), types[i]);
    EXPECT_EQ(get32(e + 4), 1u);
    // A 16-bit value (type 3) takes the first half of the four-byte value field, and the other
    // half must be zero.
    EXPECT_EQ(types[i] == 3 ? get16(e + 8) : get32(e + 8), values[i]) << tags[i];
    if (types[i] == 3) {
      EXPECT_EQ(get16(e + 10), 0);
    }
  }
  EXPECT_EQ(get32(o + 142), 0u);
  EXPECT_EQ(get32(o + 146), 300u);
  EXPECT_EQ(get32(o + 150), 1u);
  EXPECT_EQ(get32(o + 154), 300u);
  EXPECT_EQ(get32(o + 158), 1u);
  // A single BitsPerSample value fits in its entry, so the room for three samples stays zero.
  EXPECT_EQ(std::vector<uint8_t>(o + 162, o + 168), std::vector<uint8_t>(6, 0));
  EXPECT_EQ(std::vector<uint8_t>(o + 168, o + out.size()), data);
  EXPECT_EQ(bptest::readFile(path), std::string(out.begin(), out.end()));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The stored width is the smaller of the given width and the whole pixels a row can hold, bpl * 8
// / bits. 300 bytes hold 2400 pixels, so 2480 is cut to 2400; 311 bytes hold 2488, so 2481 stays;
// 250 bytes at 24 bits hold 83.
TEST_F(G4Container, ImageWidthRuleAndRgbLayout) {
  const uint8_t data[1] = {0};
  std::vector<uint8_t> out(PM_TIFF_HEAD_SIZE + 1);
  struct Case {
    int w, bpl;
    uint16_t bits;
    uint32_t stored;
  } cases[] = {{2480, 300, 1, 2400}, {2481, 311, 1, 2481}, {2480, 310, 1, 2480}, {100, 250, 24, 83},
               {100, 300, 24, 100}};
  for (const Case &c : cases) {
    ASSERT_EQ(SaveG4TiffFile(data, c.w, 5, c.bpl, c.bits, c.bits == 24 ? 3 : 1, 200, 100, nullptr, out.data(), 1),
              0);
    EXPECT_EQ(get32(out.data() + 22 + 8), c.stored) << c.w << " " << c.bpl;
  }
  // 24 bits: BitsPerSample counts 3 at offset 162, RGB.
  const uint8_t *e = out.data() + 46;
  // The buffer still holds the last case, a 24-bit one. Entry 3 starts at 10 + 3 * 12 = 46 and
  // entry 5 at 70. Three 16-bit values need six bytes, more than the entry's four, so it stores
  // their offset.
  EXPECT_EQ(get32(e + 4), 3u);
  EXPECT_EQ(get32(e + 8), 162u);
  EXPECT_EQ(get16(out.data() + 70 + 8), 2);
  EXPECT_EQ(get16(out.data() + 162), 8);
  EXPECT_EQ(get16(out.data() + 164), 8);
  EXPECT_EQ(get16(out.data() + 166), 8);
  EXPECT_EQ(get32(out.data() + 146), 200u);
  EXPECT_EQ(get32(out.data() + 154), 100u);
}

TEST_F(G4Container, UnwritablePathsStillBuildTheContainer) {
  const uint8_t data[4] = {9, 8, 7, 6};
  std::vector<uint8_t> out(PM_TIFF_HEAD_SIZE + 4);
  // The file is secondary to the buffer: when it cannot be opened the call still returns 0, and
  // the strip must be complete in memory.
  EXPECT_EQ(SaveG4TiffFile(data, 16, 2, 2, 1, 1, 300, 300, (dir + "/no/such/dir.tif").c_str(), out.data(), 4), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.end() - 4, out.end()), std::vector<uint8_t>(data, data + 4));
  // A symbolic link at the path is not followed.
  const std::string target = dir + "/target", link = dir + "/link.tif";
  { std::ofstream(target) << "keep"; }
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(SaveG4TiffFile(data, 16, 2, 2, 1, 1, 300, 300, link.c_str(), out.data(), 4), 0);
  EXPECT_EQ(bptest::readFile(target), "keep");
}

// --- SaveBWToG4Tiff -----------------------------------------------------------

using bptest::Hooks;

class G4Encoder : public bptest::TempDirTest {
 protected:
  NIDATA ni{};
  // Three different nonzero bytes let a test tell an untouched size from one that was written or
  // cleared.
  void SetUp() override {
    TempDirTest::SetUp();
    ni.OutImage.BW.G4SizeHighByte = 0x11;
    ni.OutImage.BW.G4SizeMedianByte = 0x22;
    ni.OutImage.BW.G4SizeLowByte = 0x33;
  }
  // The hooks are static, so they are removed here too, in case a failed ASSERT left a test before
  // its own cleanup.
  void TearDown() override {
    Hooks::remove();
    TempDirTest::TearDown();
  }
  std::vector<uint8_t> sizeBytes() const {
    return {ni.OutImage.BW.G4SizeHighByte, ni.OutImage.BW.G4SizeMedianByte, ni.OutImage.BW.G4SizeLowByte};
  }
  // Codes a page with its own row length unless bpl is given. Width and height go in by address,
  // so local copies keep the page unchanged.
  long run(const BwPage &p, uint8_t compression, uint8_t **pDes, long bpl = -1) {
    ni.OutImage.BW.Compression = compression;
    uint32_t w = uint32_t(p.w), h = uint32_t(p.h);
    return SaveBWToG4Tiff(p.data.data(), &w, &h, bpl < 0 ? long(p.bpl) : bpl, 300, 200, &ni, pDes);
  }
  // A library block holding the page, as the callers pass it.
  static uint8_t *libraryCopy(const BwPage &p) {
    auto *b = static_cast<uint8_t *>(AllocateMemory(nullptr, uint32_t(p.data.size()), 0));
    memcpy(b, p.data.data(), p.data.size());
    return b;
  }
};

TEST_F(G4Encoder, RefusedSettingsChangeNothing) {
  const BwPage page(16, 2);
  const std::vector<uint8_t> before = sizeBytes();
  uint8_t *des = libraryCopy(page);
  uint8_t *const old = des;
  // Only 1 (TIFF container) and 2 (bare G4 code) are accepted, so these values lie on both sides
  // of that range.
  for (uint8_t compression : {0, 3, 255}) {
    EXPECT_EQ(run(page, compression, &des), ERR_NOTSUPPORT);
    EXPECT_EQ(des, old);
  }
  struct Bad {
    int w, h;
    long bpl;
    bool nullPage;
  } bad[] = {{0, 2, 2, false}, {16, 0, 2, false}, {16, 2, 1, false}, {16, 2, 2, true}, {17, 2, 2, false}};
  // Each case breaks one rule: zero width, zero height, a row too short, or no page. 16 pixels
  // need 2 bytes a row, so 1 is refused; 17 pixels need 3, so 2 is refused.
  for (const Bad &b : bad) {
    ni.OutImage.BW.Compression = 2;
    uint32_t w = uint32_t(b.w), h = uint32_t(b.h);
    EXPECT_EQ(SaveBWToG4Tiff(b.nullPage ? nullptr : page.data.data(), &w, &h, b.bpl, 300, 300, &ni, &des),
              ERR_BADVALUE);
    EXPECT_EQ(des, old);
  }
  EXPECT_EQ(sizeBytes(), before);
  EXPECT_EQ(memcmp(des, page.data.data(), page.data.size()), 0);
  FreeMemory(des);
}

TEST_F(G4Encoder, RawAndTiffOutputWithSizeBytes) {
  const BwPage page(16, 2);
  Hooks::install();
  uint8_t *des = libraryCopy(page);
  Hooks::watched = des;
  ASSERT_EQ(run(page, 2, &des), 0);
  EXPECT_EQ(Hooks::watchedFrees, 1);  // the caller's page, released once
  // Each white row equals the white line assumed above the page and codes as a single 1 bit. Two
  // of them and the 24-bit end mark make 26 bits, padded with zeros to 4 bytes.
  EXPECT_EQ(std::vector<uint8_t>(des, des + 4), kWhite16x2);
  EXPECT_EQ(sizeBytes(), (std::vector<uint8_t>{0, 0, 4}));
  EXPECT_TRUE(PMIsLibraryBlock(des));

  uint8_t *tiff = libraryCopy(page);
  Hooks::watched = tiff;
  Hooks::watchedFrees = 0;
  ASSERT_EQ(run(page, 1, &tiff), 0);
  EXPECT_EQ(Hooks::watchedFrees, 1);
  // The size bytes count the whole output, so the container adds its header: 168 + 4 = 172.
  EXPECT_EQ(sizeBytes(), (std::vector<uint8_t>{0, 0, 172}));
  const bptest::TiffFile t = bptest::parseTiff(std::string(tiff, tiff + 172));
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.fields.at(256), 16u);
  EXPECT_EQ(t.fields.at(257), 2u);
  EXPECT_EQ(t.fields.at(259), 4u);
  EXPECT_EQ(t.fields.at(262), 0u);
  EXPECT_EQ(t.fields.at(273), 168u);
  EXPECT_EQ(t.fields.at(279), 4u);
  EXPECT_EQ(t.strip, std::string(kWhite16x2.begin(), kWhite16x2.end()));
  EXPECT_EQ(get32(tiff + 146), 300u);
  EXPECT_EQ(get32(tiff + 154), 200u);
  FreeMemory(des);
  FreeMemory(tiff);
}

TEST_F(G4Encoder, CallerBuffersAndNullDestination) {
  const BwPage page = bptest::generated("bp_runs", {{"width", "100"}, {"height", "30"}});
  uint8_t *des = nullptr;
  ASSERT_EQ(run(page, 2, &des), 0);
  ASSERT_NE(des, nullptr);
  // The high byte can be left out, because so small a page codes to far less than 65536 bytes.
  const uint32_t size = uint32_t(ni.OutImage.BW.G4SizeMedianByte) << 8 | ni.OutImage.BW.G4SizeLowByte;
  std::vector<uint8_t> first(des, des + size);
  FreeMemory(des);
  // A buffer of the caller's own (not the library's) is left to the caller.
  std::vector<uint8_t> own(page.data);
  uint8_t *ownPtr = own.data();
  ASSERT_EQ(run(page, 2, &ownPtr), 0);
  EXPECT_NE(ownPtr, own.data());
  EXPECT_EQ(std::vector<uint8_t>(ownPtr, ownPtr + size), first);
  EXPECT_EQ(own, page.data);
  FreeMemory(ownPtr);
}

TEST_F(G4Encoder, LargeSizesSpreadOverThreeBytes) {
  NIDATA n{};
  // 70000 = 1 * 65536 + 17 * 256 + 112, which gives a different value in each byte.
  bpSetG4Size(&n, 70000);
  EXPECT_EQ(n.OutImage.BW.G4SizeHighByte, 1);
  EXPECT_EQ(n.OutImage.BW.G4SizeMedianByte, 17);
  EXPECT_EQ(n.OutImage.BW.G4SizeLowByte, 112);
  bpSetG4Size(&n, 0x1234567);  // 16 MiB and more keep the low 24 bits
  EXPECT_EQ(n.OutImage.BW.G4SizeHighByte, 0x23);
  const BwPage page = bptest::generated("bp_dither", {{"width", "800"}, {"height", "400"}});
  uint8_t *des = nullptr;
  ASSERT_EQ(run(page, 1, &des), 0);
  const uint32_t size =
      uint32_t(ni.OutImage.BW.G4SizeHighByte) << 16 | uint32_t(ni.OutImage.BW.G4SizeMedianByte) << 8 |
      ni.OutImage.BW.G4SizeLowByte;
  // Above 65535 the high byte must be in use, so the sum below checks all three bytes on real
  // output.
  EXPECT_GT(size, 65536u);
  EXPECT_EQ(bptest::parseTiff(std::string(des, des + size)).strip.size() + 168, size);
  FreeMemory(des);
}

TEST_F(G4Encoder, EveryAllocationFailureLeavesTheCallerWhole) {
  const BwPage page = bptest::generated("bp_dither", {{"width", "97"}, {"height", "300"}});
  for (uint8_t compression : {1, 2}) {
    Hooks::install();
    uint8_t *des = libraryCopy(page);
    // Counted after libraryCopy, so that the page's own allocation is not taken for one of the
    // encoder's.
    const int before = Hooks::allocations;
    Hooks::watched = des;
    ASSERT_EQ(run(page, compression, &des), 0);
    const int needed = Hooks::allocations - before;
    ASSERT_GE(needed, 3);  // rows, code (grown at least once here), output
    FreeMemory(des);
    // The clean run gave the number of allocations, and each of them now fails once, on a new
    // page. The pointer, the page and the size bytes may change only after the last allocation has
    // succeeded.
    for (int k = 1; k <= needed; ++k) {
      SCOPED_TRACE(k);
      des = libraryCopy(page);
      uint8_t *const old = des;
      const std::vector<uint8_t> sizes = sizeBytes();
      Hooks::watched = des;
      Hooks::watchedFrees = 0;
      // The counter runs on from round to round, so the failing allocation is given relative to
      // its present value.
      Hooks::failAt = Hooks::allocations + k;
      EXPECT_EQ(run(page, compression, &des), ERR_LOWMEMORY);
      Hooks::failAt = 0;
      EXPECT_EQ(des, old);
      EXPECT_EQ(Hooks::watchedFrees, 0);
      EXPECT_EQ(sizeBytes(), sizes);
      EXPECT_EQ(memcmp(des, page.data.data(), page.data.size()), 0);
      FreeMemory(des);
    }
    Hooks::remove();
  }
}

TEST_F(G4Encoder, DebugFileOnlyWithDebugImagesInTheDebugFolder) {
  const std::string work = dir + "/work", debug = dir + "/debug";
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(debug.c_str(), 0700), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Working in an empty folder reveals a debug file written to a relative path: it would land here
  // and fail the listDir check at the end.
  ASSERT_EQ(chdir(work.c_str()), 0);
  const BwPage page(16, 2);
  uint8_t *des = nullptr;
  // 0x40000000 is the bit that turns image files on; without it no G4 file may appear even though
  // a debug folder is set.
  debugInto(0x7, debug);  // logging without images
  ASSERT_EQ(run(page, 1, &des), 0);
  FreeMemory(des);
  des = nullptr;
  EXPECT_FALSE(bptest::exists(debug + "/Image_G4test.tif"));
  debugInto(0x40000000 | 0x7, debug);
  ASSERT_EQ(run(page, 1, &des), 0);
  const std::string file = bptest::readFile(debug + "/Image_G4test.tif");
  // The debug file is the same 172 bytes that the caller receives, header included.
  EXPECT_EQ(file, std::string(des, des + 172));
  struct stat st;
  ASSERT_EQ(stat((debug + "/Image_G4test.tif").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char *dump : {"BP_BinaryImg.tif", "BP_BinaryImg2.tif", "BP_pGrayG4.tif", "BP_pBWG4.tif"})
    EXPECT_TRUE(bptest::exists(debug + "/" + dump)) << dump;
  FreeMemory(des);
  EXPECT_TRUE(bptest::listDir(work).empty());
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(LibraryBlocks, LiveBlockQuery) {
  int onStack = 0;
  EXPECT_FALSE(PMIsLibraryBlock(&onStack));
  EXPECT_FALSE(PMIsLibraryBlock(nullptr));
  void *p = AllocateMemory(nullptr, 16, 0);
  EXPECT_TRUE(PMIsLibraryBlock(p));
  void *q = AllocateMemory(p, 1 << 20, 0);  // grown: the new block is the live one
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(PMIsLibraryBlock(q));
  // Growing may keep the block in place, and then p is still live, so the old address is tested
  // only if it changed.
  if (q != p) {
    EXPECT_FALSE(PMIsLibraryBlock(p));
  }
  FreeMemory(q);
  EXPECT_FALSE(PMIsLibraryBlock(q));
}

// The encoder keeps no state: pages coded on several threads at once come out
// as coded one at a time.
TEST(G4Threads, ConcurrentPagesCodeAlike) {
  std::vector<BwPage> pages;
  for (int i = 0; i < 4; ++i)
    pages.push_back(bptest::generated("bp_runs", {{"width", "500"}, {"height", "80"}, {"seed", std::to_string(i + 1)}}));
  auto code = [](const BwPage &p) {
    NIDATA ni{};
    ni.OutImage.BW.Compression = 2;
    uint32_t w = uint32_t(p.w), h = uint32_t(p.h);
    uint8_t *out = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda returns a
    // vector.
    EXPECT_EQ(SaveBWToG4Tiff(p.data.data(), &w, &h, long(p.bpl), 300, 300, &ni, &out), 0);
    const size_t n = size_t(ni.OutImage.BW.G4SizeMedianByte) << 8 | ni.OutImage.BW.G4SizeLowByte;
    std::vector<uint8_t> v(out, out + n);
    FreeMemory(out);
    return v;
  };
  // The results have their full size before the threads start, so each thread assigns its own
  // element and the outer vector never moves.
  std::vector<std::vector<uint8_t>> alone, together(4);
  for (const BwPage &p : pages) alone.push_back(code(p));
  std::vector<std::thread> threads;
  // The index is captured by value, since the loop goes on changing i while the threads run. The
  // pages are only read.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { together[i] = code(pages[i]); });
  for (auto &t : threads) t.join();
  EXPECT_EQ(alone, together);
}

}  // namespace
