/*
 * Exercises the TIFF writer and reader, the debug dump macros and the form line writer slots
 * against real files in a temporary directory. The layout tests compare fixed byte offsets of the
 * written head. The others pass files through outside tools or back through the reader and compare
 * rows with the padding removed. The dump tests work through the process-wide debug word and path,
 * which the fixture resets after each test. Helpers read multi-byte values in host order, and the
 * expected bytes are those of a little-endian host.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "core/PMTiff.h"
#include "core/QLServices.h"

namespace {

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, not
// an error.
std::string readTiffBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// stat follows symbolic links, so a link whose target is missing counts as absent.
bool tiffExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Copies instead of casting, because directory fields need not be aligned: a LONG value sits at
// offset 18, for example. The caller must keep the whole field inside the string.
uint16_t at16(const std::string &f, size_t o) {
  uint16_t v;
  memcpy(&v, f.data() + o, 2);
  return v;
}
uint32_t at32(const std::string &f, size_t o) {
  uint32_t v;
  memcpy(&v, f.data() + o, 4);
  return v;
}

// A test image with a padded stride: every byte differs from its neighbours.
struct Image {
  int width, lines, stride, mode, bits, samples;
  std::vector<uint8_t> data;
  Image(int w, int h, int m) : width(w), lines(h), mode(m) {
    bits = m == 1 ? 1 : (m == 2 ? 8 : 24);
    samples = m == 4 ? 3 : 1;
    // Five bytes beyond the packed row, so a writer that ignores the stride shifts every later
    // row. For 45 bilevel pixels: (45 + 7) / 8 = 6, stride 11.
    stride = (w * bits + 7) / 8 + 5;
    data.resize(static_cast<size_t>(stride) * h);
    // Neighbours differ by 37, or by 38 where i / 7 steps, modulo 256.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + i / 7);
  }
  int rowBytes() const { return (width * bits + 7) / 8; }
  // The row bytes without padding; unused low bits of a bilevel row cleared.
  std::vector<uint8_t> packed() const {
    std::vector<uint8_t> out;
    for (int y = 0; y < lines; ++y) {
      const uint8_t *row = data.data() + static_cast<size_t>(y) * stride;
      out.insert(out.end(), row, row + rowBytes());
      // At width 45 the last byte holds 45 % 8 = 5 pixels, so the mask is 0xFF << 3 = 0xF8 and the
      // three low bits are cleared. A width divisible by 8 has no spare bits and is left alone.
      if (bits == 1 && width % 8) out.back() &= static_cast<uint8_t>(0xFF << (8 - width % 8));
    }
    return out;
  }
};

// Pixels of a PNM file as packed rows (bilevel in TIFF order: 1 is white).
bool parsePnm(const std::string &pnm, int *w, int *h, std::vector<uint8_t> *pixels) {
  std::istringstream in(pnm);
  std::string magic;
  int maxval = 1;
  in >> magic >> *w >> *h;
  // A P4 header has no maximum value; reading one would eat pixel data.
  if (magic != "P4") in >> maxval;
  // Exactly one whitespace byte ends the header. Skipping more could drop pixels whose value
  // happens to be a blank or newline.
  in.get();
  if (!in || (magic != "P4" && maxval != 255)) return false;
  std::string rest(std::istreambuf_iterator<char>(in), {});
  pixels->assign(rest.begin(), rest.end());
  // PBM stores black as 1, the opposite of the files written here. The inversion also turns zero
  // padding bits into ones, which the caller must mask.
  if (magic == "P4")
    for (auto &b : *pixels) b = static_cast<uint8_t>(~b);
  return true;
}

// Gives each test its own empty directory and puts the global debug state back, so no test depends
// on the order they run in.
class Tiff : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array.
    char tmpl[] = "/tmp/pmtiffXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    nDebugLevel = 0;
    DebugPath[0] = '\0';
    QLSetSaveImageExCallback(nullptr);
    std::string cmd;
    // rmdir removes only an empty directory, so a file name newly used by a test has to be added
    // here. unlink removes a symbolic link itself, not its target.
    for (const char *n : {"a.tif", "b.tif", "c.tif", "raw.bin", "0007_q.tif", "_q.tif", "q.tif", "DebugLog.Log"})
      unlink((dir + "/" + n).c_str());
    rmdir(dir.c_str());
  }
  std::string path(const char *name) const { return dir + "/" + name; }
};

TEST_F(Tiff, FixedLayout) {
  // Three RGB pixels take 9 of the 12 bytes in a row, so two rows give a strip of 18 bytes after
  // the 168-byte head.
  std::vector<uint8_t> rgb(2 * 12, 9);
  ASSERT_EQ(SaveTiffFile(rgb.data(), 3, 2, 12, 24, 3, 300, 200, path("a.tif").c_str()), 0);
  std::string f = readTiffBytes(path("a.tif"));
  ASSERT_EQ(f.size(), 168u + 18u);  // the last 3 bytes of each source row are not written
  EXPECT_EQ(f.substr(0, 2), "II");
  EXPECT_EQ(at16(f, 2), 42);
  EXPECT_EQ(at32(f, 4), 8u);
  EXPECT_EQ(at16(f, 8), 11);
  const uint16_t tags[11] = {254, 256, 257, 258, 259, 262, 273, 277, 279, 282, 283};
  const uint16_t types[11] = {4, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5};
  const uint32_t counts[11] = {1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1};
  const uint32_t values[11] = {0, 3, 2, 162, 1, 2, 168, 3, 18, 146, 154};
  for (int i = 0; i < 11; ++i) {
    // An entry is 12 bytes: tag, type, count, then the value at +8. Eleven of them from offset 10
    // end at 142, where the offset of the next directory follows.
    const size_t e = 10 + 12 * i;
    EXPECT_EQ(at16(f, e), tags[i]);
    EXPECT_EQ(at16(f, e + 2), types[i]) << tags[i];
    EXPECT_EQ(at32(f, e + 4), counts[i]) << tags[i];
    // A single SHORT fills the first two bytes of the four-byte value field and the rest must be
    // zero. Three SHORTs need six bytes, so for RGB the field holds the offset 162 instead.
    if (types[i] == 3 && counts[i] == 1) {
      EXPECT_EQ(at16(f, e + 8), values[i]) << tags[i];
      EXPECT_EQ(at16(f, e + 10), 0) << tags[i];
    } else {
      EXPECT_EQ(at32(f, e + 8), values[i]) << tags[i];
    }
  }
  // Zero ends the chain of directories. The resolutions follow as numerator and denominator pairs
  // at 146 and 154.
  EXPECT_EQ(at32(f, 142), 0u);
  EXPECT_EQ(at32(f, 146), 300u);
  EXPECT_EQ(at32(f, 150), 1u);
  EXPECT_EQ(at32(f, 154), 200u);
  EXPECT_EQ(at16(f, 162), 8);
  EXPECT_EQ(at16(f, 166), 8);
}

TEST_F(Tiff, StoredWidthAndRefusals) {
  std::vector<uint8_t> bits(3 * 3, 0xAA);
  ASSERT_EQ(SaveTiffFile(bits.data(), 20, 3, 3, 1, 1, 200, 200, path("a.tif").c_str()), 0);
  std::string f = readTiffBytes(path("a.tif"));
  // Entry offsets are 10 + 12 * index: 22 is the width, 70 the photometric value and 106 the strip
  // byte count; + 8 reaches the value.
  EXPECT_EQ(at32(f, 22 + 8), 20u);
  EXPECT_EQ(at32(f, 106 + 8), 9u);
  EXPECT_EQ(at16(f, 70 + 8), 1);  // black is zero
  // Twenty bilevel pixels need 3 bytes but the row has 2, so the stored width drops to 16 and the
  // strip to 2 * 3 = 6 bytes.
  ASSERT_EQ(SaveTiffFile(bits.data(), 20, 3, 2, 1, 1, 200, 200, path("a.tif").c_str()), 0);
  f = readTiffBytes(path("a.tif"));
  EXPECT_EQ(at32(f, 22 + 8), 16u);
  EXPECT_EQ(at32(f, 106 + 8), 6u);

  EXPECT_EQ(SaveTiffFile(bits.data(), 2, 2, 2, 8, 2, 200, 200, path("b.tif").c_str()), ERR_NOTSUPPORT);
  EXPECT_EQ(SaveTiffFile(bits.data(), 2, 2, 2, 16, 1, 200, 200, path("b.tif").c_str()), ERR_NOTSUPPORT);
  EXPECT_EQ(SaveTiffFile(bits.data(), 2, 0, 2, 8, 1, 200, 200, path("b.tif").c_str()), ERR_BADVALUE);
  EXPECT_EQ(SaveTiffFile(nullptr, 2, 2, 2, 8, 1, 200, 200, path("b.tif").c_str()), ERR_BADVALUE);
  // The refusals above must come before the file is created. The symbolic link made further down
  // also needs this name to be free.
  EXPECT_FALSE(tiffExists(path("b.tif")));
  EXPECT_EQ(SaveTiffFileByColorMode(bits.data(), 2, 2, 2, 8, 200, path("b.tif").c_str()), ERR_BADVALUE);
  // An unwritable place reports success; only the log tells.
  EXPECT_EQ(SaveTiffFile(bits.data(), 2, 2, 2, 8, 1, 200, 200, (dir + "/no/such/x.tif").c_str()), 0);
  // A symbolic link in the dump's place is not followed.
  ASSERT_EQ(symlink(path("c.tif").c_str(), path("b.tif").c_str()), 0);
  SaveTiffFile(bits.data(), 2, 2, 2, 8, 1, 200, 200, path("b.tif").c_str());
  EXPECT_FALSE(tiffExists(path("c.tif")));
}

TEST_F(Tiff, OutsideToolsReadEveryMode) {
  for (const char *tool : {"tiffinfo", "tiffdump", "tifftopnm"})
    if (!qvtest::haveTool(tool)) GTEST_SKIP() << tool << " is missing";
  for (int mode : {1, 2, 4}) {
    SCOPED_TRACE(mode);
    // Width 45 leaves three unused bits in a bilevel row; 37 gives rows of 37 gray or 111 RGB
    // bytes, neither a multiple of four.
    Image img(mode == 1 ? 45 : 37, 11, mode);
    ASSERT_EQ(SaveTiffFileByColorMode(img.data.data(), img.width, img.lines, img.stride, mode, 300,
                                      path("a.tif").c_str()),
              0);
    auto info = qvtest::runTool({"tiffinfo", path("a.tif")});
    EXPECT_EQ(info.status, 0) << info.err;
    // tiffinfo can warn and still exit with 0, so its error output has to be empty too.
    EXPECT_EQ(info.err, "");  // no warning
    EXPECT_NE(info.out.find("Image Width: " + std::to_string(img.width)), std::string::npos) << info.out;

    auto dump = qvtest::runTool({"tiffdump", path("a.tif")});
    EXPECT_EQ(dump.status, 0);
    EXPECT_NE(dump.out.find("Directory 0: offset 8 (0x8) next 0 (0)"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("StripOffsets (273) LONG (4) 1<168>"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("StripByteCounts (279) LONG (4) 1<" + std::to_string(img.rowBytes() * img.lines) + ">"),
              std::string::npos);
    EXPECT_NE(dump.out.find(mode == 4 ? "BitsPerSample (258) SHORT (3) 3<8 8 8>"
                                      : "BitsPerSample (258) SHORT (3) 1<" + std::to_string(img.bits) + ">"),
              std::string::npos)
        << dump.out;

    auto pnm = qvtest::runTool({"tifftopnm", "-quiet", path("a.tif")});
    ASSERT_EQ(pnm.status, 0) << pnm.err;
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(parsePnm(pnm.out, &w, &h, &pixels));
    EXPECT_EQ(w, img.width);
    EXPECT_EQ(h, img.lines);
    std::vector<uint8_t> want = img.packed();
    if (mode == 1 && img.width % 8)  // PBM pads with zero bits, inverted above
      for (int y = 0; y < img.lines; ++y) pixels[(y + 1) * img.rowBytes() - 1] &= static_cast<uint8_t>(0xFF << (8 - img.width % 8));
    EXPECT_EQ(pixels, want);
  }
}

TEST_F(Tiff, ReadsBackOwnAndConvertedFiles) {
  for (int mode : {1, 2, 4}) {
    SCOPED_TRACE(mode);
    Image img(29, 7, mode);
    // The two resolutions differ, so swapping them on writing or reading would show.
    ASSERT_EQ(SaveTiffFile(img.data.data(), img.width, img.lines, img.stride, img.bits, img.samples, 150, 75,
                           path("a.tif").c_str()),
              0);
    std::vector<std::string> files = {path("a.tif")};
    // Without tiffcp only the library's own file is read back. The large -r value keeps all seven
    // lines in one strip, and -B writes big-endian, which makes the reader swap bytes.
    if (qvtest::haveTool("tiffcp")) {
      // One uncompressed strip, also in the other byte order.
      ASSERT_EQ(qvtest::runTool({"tiffcp", "-c", "none", "-r", "100000", path("a.tif"), path("b.tif")}).status, 0);
      ASSERT_EQ(qvtest::runTool({"tiffcp", "-B", "-c", "none", "-r", "100000", path("a.tif"), path("c.tif")}).status,
                0);
      files.push_back(path("b.tif"));
      files.push_back(path("c.tif"));
    }
    for (const auto &file : files) {
      NIDATA ni;
      memset(&ni, 0, sizeof ni);
      uint8_t *pixels = nullptr;
      ASSERT_EQ(ReadTiffFile(file.c_str(), &ni, &pixels), 0) << file;
      EXPECT_EQ(ni.InImage.Pixel, 29u);
      EXPECT_EQ(ni.InImage.Line, 7u);
      EXPECT_EQ(ni.InImage.XRes, 150);
      EXPECT_EQ(ni.InImage.YRes, 75);
      EXPECT_EQ(ni.InImage.ScanMode, mode);
      EXPECT_EQ(ni.InImage.BitsPerPixel, img.bits);
      EXPECT_EQ(ni.InImage.SamplePerPixel, img.samples);
      EXPECT_EQ(ni.InImage.BytesPerLine, static_cast<uint32_t>(img.rowBytes()));
      std::vector<uint8_t> got(pixels, pixels + img.rowBytes() * img.lines), want = img.packed();
      // Width 29 uses 29 % 8 = 5 bits of the last byte. The other three are masked because the
      // source's padding bits may come through the file unchanged.
      if (mode == 1)
        for (int y = 0; y < img.lines; ++y) got[(y + 1) * img.rowBytes() - 1] &= static_cast<uint8_t>(0xFF << 3);
      EXPECT_EQ(got, want) << file;
      FreeMemory(pixels);
    }
  }
}

TEST_F(Tiff, BadFilesGetAnError) {
  Image img(29, 7, 2);
  ASSERT_EQ(SaveTiffFile(img.data.data(), 29, 7, img.stride, 8, 1, 150, 150, path("a.tif").c_str()), 0);
  const std::string good = readTiffBytes(path("a.tif"));
  // Overwrites the first `bytes` bytes at `at` in a copy of the good file. With two bytes, the low
  // half of `v` is what lands there on a little-endian host.
  auto patched = [&](size_t at, uint32_t v, int bytes) {
    std::string f = good;
    memcpy(&f[at], &v, bytes);
    return f;
  };
  // Each case damages one thing in a valid 29 by 7 gray file. The patch offsets are an entry's
  // start plus 8 for its value: 34 is the line count, 58 the compression, 82 the strip offset, 118
  // the X resolution. The last case patches + 4, the count, so three depths no longer fit in the
  // value field.
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header only", good.substr(0, 8)},
      {"bad mark", "XX" + good.substr(2)},
      {"bad magic", patched(2, 43, 2)},
      {"directory past the end", patched(4, 0x7FFFFFF0, 4)},
      {"truncated directory", good.substr(0, 60)},
      {"truncated pixels", good.substr(0, good.size() - 1)},
      {"strip past the end", patched(82 + 8, 0xFFFFFF00u, 4)},
      {"one pixel wide", patched(22 + 8, 1, 4)},
      {"huge lines", patched(34 + 8, 0x7FFFFFFF, 4)},
      {"huge width", patched(22 + 8, 0xFFFFFFFF, 4)},
      {"compressed", patched(58 + 8, 5, 2)},
      {"deflate", patched(58 + 8, 8, 2)},
      {"no lines", patched(34 + 8, 0, 4)},
      {"resolution past the end", patched(118 + 8, 0xFFFFFFF0u, 4)},
      {"bits offset past the end", patched(46 + 4, 3, 4)},
  };
  for (const auto &c : cases) {
    std::ofstream(path("b.tif"), std::ios::binary) << c.bytes;
    NIDATA ni;
    memset(&ni, 0, sizeof ni);
    uint8_t *pixels = nullptr;
    EXPECT_EQ(ReadTiffFile2(path("b.tif").c_str(), &ni, &pixels), -1) << c.what;
    // A failed read must leave the caller's pointer null, so there is no buffer to release.
    EXPECT_EQ(pixels, nullptr) << c.what;
  }
  NIDATA ni;
  uint8_t *pixels = nullptr;
  EXPECT_EQ(ReadTiffFile(path("none.tif").c_str(), &ni, &pixels), -1);
  EXPECT_EQ(ReadTiffFile(path("a.tif").c_str(), nullptr, &pixels), -1);
}

TEST_F(Tiff, DumpsOnlyWhenTheWordAsks) {
  snprintf(DebugPath, sizeof DebugPath, "%s", dir.c_str());
  std::vector<uint8_t> gray(10 * 4, 77);
  // A dump needs bit 0x40000000 in the word and a level no higher than its low part: with
  // 0x40000003 level 3 is written and 5 is not. Mode 8 writes nothing even at level 0. In the RGB
  // case a 10-byte row holds only three whole pixels, fewer than the ten asked for.
  struct Case {
    uint32_t word;
    uint16_t level;
    int mode;
    bool written;
  } cases[] = {
      {0x40000003, 3, 2, true},  {0x40000003, 5, 2, false}, {0x00000003, 3, 2, false},
      {0x40000003, 0, 8, false}, {0x40000000, 0, 1, true},  {0x40000003, 3, 4, true},
  };
  for (const auto &c : cases) {
    // Removes the previous case's file, which would otherwise pass for a new one.
    unlink(path("a.tif").c_str());
    nDebugLevel = c.word;
    MDBG_IMG(c.level, gray.data(), 10, 4, 10, c.mode, 200, 200, "a.tif");
    EXPECT_EQ(tiffExists(path("a.tif")), c.written) << std::hex << c.word << " " << c.level << " " << c.mode;
  }
  // The row-pointer dump writes the same file as the contiguous one.
  nDebugLevel = 0x40000003;
  std::vector<uint8_t *> rows;
  for (int y = 0; y < 4; ++y) rows.push_back(gray.data() + 10 * y);
  MDBG_IMG(1, gray.data(), 10, 4, 10, 2, 200, 200, "a.tif");
  MDBG_IMG_2D(1, rows.data(), 10, 4, 10, 2, 200, 200, "b.tif");
  EXPECT_EQ(readTiffBytes(path("a.tif")), readTiffBytes(path("b.tif")));
  struct stat st;
  ASSERT_EQ(stat(path("a.tif").c_str(), &st), 0);
  // Dumps are readable and writable by their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const char raw[] = "\xff\xd8 jpeg";
  nDebugLevel = 0x40000001;
  // The level carries a high bit that the word lacks, so nothing is written; plain level 1 passes.
  // The length 7 leaves out the string's terminating zero.
  MDBG_RAWLv(0x80000001, raw, 7, "raw.bin");
  EXPECT_FALSE(tiffExists(path("raw.bin")));
  MDBG_RAWLv(1, raw, 7, "raw.bin");
  EXPECT_EQ(readTiffBytes(path("raw.bin")), std::string(raw, 7));
  unlink(path("raw.bin").c_str());
  nDebugLevel = 0x00000001;
  MDBG_RAWLv(1, raw, 7, "raw.bin");
  EXPECT_FALSE(tiffExists(path("raw.bin")));
}

// The running count is also the return value, so a result of 1 shows that the call reached this
// writer for the first time.
long g_customCalls = 0;
long customWriter(const void *, int, int, int, int, int, int, const char *) { return ++g_customCalls; }

TEST_F(Tiff, FormLineWriterSlots) {
  EXPECT_EQ(QLGetSaveImageExCallback(), &QLDefaultSaveImageEx);
  EXPECT_EQ(QLGetSaveImageCallback(), &QLDefaultSaveImage);
  // Setting a slot returns the writer now in force, not the previous one. Null brings the default
  // back.
  EXPECT_EQ(QLSetSaveImageExCallback(customWriter), &customWriter);
  EXPECT_EQ(QLGetSaveImageExCallback()(nullptr, 0, 0, 0, 0, 0, 0, ""), 1);
  EXPECT_EQ(QLSetSaveImageExCallback(nullptr), &QLDefaultSaveImageEx);
  EXPECT_EQ(QLSetSaveImageCallback(nullptr), &QLDefaultSaveImage);

  // Here the path ends in a slash, while the dump test gives it without one; both must lead into
  // the directory.
  snprintf(DebugPath, sizeof DebugPath, "%s/", dir.c_str());
  std::vector<uint8_t> gray(8 * 3, 5);
  // The kind chooses the file name: 1 keeps it, 2 puts an underscore in front, 4 and 8 prefix the
  // number argument padded to four digits, so 7 gives 0007_q.tif.
  struct Case {
    int kind, bits;
    const char *file;
  } cases[] = {{1, 8, "q.tif"}, {2, 8, "_q.tif"}, {4, 24, "0007_q.tif"}, {8, 1, "0007_q.tif"}};
  for (const auto &c : cases) {
    // Kinds 4 and 8 share a file name, so the earlier file must go before the check means
    // anything.
    unlink(path(c.file).c_str());
    EXPECT_EQ(QLDefaultSaveImageEx(gray.data(), 2, 3, 100, c.bits, c.kind, 7, "q.tif"), 0);
    EXPECT_TRUE(tiffExists(path(c.file))) << c.kind;
  }
  unlink(path("q.tif").c_str());
  // A depth of 16 bits still returns 0; only the absent file shows that nothing was saved.
  EXPECT_EQ(QLDefaultSaveImageEx(gray.data(), 2, 3, 100, 16, 1, 7, "q.tif"), 0);
  EXPECT_FALSE(tiffExists(path("q.tif")));
}

}  // namespace
