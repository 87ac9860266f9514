// Descriptions after library calls, frame alignment and in-place JPEG decoding.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "NorvexBinding.h"
#include "NorvexFrameFormat.h"
#include "NorvexGlobals.h"
#include "PnmImage.h"
#include "support/RunTool.h"

namespace {

// Applies one library answer to its own copy of the start description, so no case builds on the
// one before. The record is zeroed first, which leaves every field not set here at 0.
Image_Info updated(uint16_t mode, uint32_t w, uint32_t h, uint16_t bwStride, Image_Info start) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.OutImage.OutMode = mode;
  ni.OutImage.ImageWidth = w;
  ni.OutImage.ImageHeight = h;
  ni.OutImage.BW.BytesPerLine = bwStride;
  UpdateImageInfo(&ni, &start);
  return start;
}

TEST(FrameFormat, UpdateImageInfoByOutputMode) {
  const Image_Info start{100, 50, 300, 24, 300};
  // Mode 4 with no size: the old 100 pixels stay, and the line is worked out again as 100 x 3 =
  // 300 bytes.
  Image_Info i = updated(4, 0, 0, 0, start);
  EXPECT_EQ(i.Width, 100u);
  EXPECT_EQ(i.BytesPerLine, 300u);
  i = updated(2, 33, 20, 0, start);
  EXPECT_EQ(i.BitsPerPixel, 8);
  EXPECT_EQ(i.BytesPerLine, 33u);
  EXPECT_EQ(i.Height, 20u);
  // 1001 bits fill 125 bytes and one bit of the next, hence 126.
  i = updated(1, 1001, 0, 0, start);
  EXPECT_EQ(i.BitsPerPixel, 1);
  EXPECT_EQ(i.BytesPerLine, 126u) << "rounded up";
  i = updated(1, 1001, 0, 130, start);
  EXPECT_EQ(i.BytesPerLine, 130u);
  EXPECT_EQ(i.Width, 1001u);
  // 125 bytes hold 125 x 8 = 1000 pixels, one fewer than the width asked for.
  i = updated(1, 1001, 0, 125, start);
  EXPECT_EQ(i.BytesPerLine, 125u);
  EXPECT_EQ(i.Width, 1000u) << "a short line shrinks the width";
  // 0x82 matches none of the handled modes: the size is taken over, but depth and line length
  // stay, so the line is still 300 bytes and not 77 x 3 = 231.
  i = updated(0x82, 77, 66, 0, start);
  EXPECT_EQ(i.Width, 77u);
  EXPECT_EQ(i.Height, 66u);
  EXPECT_EQ(i.BitsPerPixel, 24);
  EXPECT_EQ(i.BytesPerLine, 300u);
}

TEST(FrameFormat, PixelBoundary) {
  auto s = std::make_unique<Norvex_Scanner>();
  std::memset(s.get(), 0, sizeof *s);
  // The driver generation is shared by the whole test program, so it is put back at the end. The
  // checks in between are EXPECTs, which do not leave the test early and skip that.
  const DriverGeneration saved = BoundGeneration();
  SelectDriverGeneration(DriverGeneration::Qv);
  // Three different bounds, so that a mix-up between the modes shows.
  s->newAbility.LineartPixelBound = 32, s->newAbility.GrayPixelBound = 8, s->newAbility.ColorPixelBound = 4;
  s->c_mode = QV_THRESHOLDED;
  EXPECT_EQ(get_pixel_boundary(s.get()), 32);
  s->c_mode = QV_GRAYSCALE;
  EXPECT_EQ(get_pixel_boundary(s.get()), 8);
  s->c_mode = QV_TRUECOLOR;
  EXPECT_EQ(get_pixel_boundary(s.get()), 4);
  // The mode is still true colour, which alone would give 4; the answer 8 shows that the streams
  // take precedence over it.
  s->page_settings.MultistreamInternal = 0x01 | 0x02;  // black and white and gray streams
  EXPECT_EQ(get_pixel_boundary(s.get()), 8);
  s->page_settings.MultistreamInternal = 0x01 | 0x40;
  EXPECT_EQ(get_pixel_boundary(s.get()), 4);
  // The older generation answers from ability_ex, so the gray bound becomes 16 although newAbility
  // still says 8.
  SelectDriverGeneration(DriverGeneration::Legacy);
  s->ability_ex.GrayPixelBound = 16;
  // The streams must be cleared again, or the 0x40 bit would keep choosing the colour bound.
  s->page_settings.MultistreamInternal = 0;
  s->c_mode = QV_GRAYSCALE;
  EXPECT_EQ(get_pixel_boundary(s.get()), 16);
  SelectDriverGeneration(saved);
}

// The image library of the build, bound directly.
class RawJpeg : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT leaves this method at once, and TearDown still runs; lib and dir
  // therefore tell it how far the set-up came.
  void SetUp() override {
    if (!qvtest::haveTool("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
    if (std::string(NORVEX_PIXMEND).empty()) GTEST_SKIP() << "no image library in this build";
    // Saved before lib is set: a non-null lib then means that there is a table to restore.
    saved = g_Pm;
    lib = dlopen(NORVEX_PIXMEND, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    g_Pm = PixmendFns{};
    BindPixmend(lib, &g_Pm);
    unsigned int word = 0;
    ASSERT_GE(g_Pm.g_InitializeLibEx(nullptr, &word), 0);
    // mkdtemp writes the final name into this array, so it cannot be a string constant.
    char tmpl[] = "/tmp/qv-rawjpeg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    if (lib) {
      // The library is shut down through its own table before the old one returns, and unloaded
      // last, since the table's functions live in it.
      g_Pm.g_TerminateLib();
      g_Pm = saved;
      dlclose(lib);
    }
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // Makes a JPEG of a generated page with the external cjpeg tool. A failed step is only recorded,
  // because ASSERT cannot be used in a function that returns a value; the result may then be
  // empty.
  std::vector<unsigned char> jpegOf(int w, int h, int channels) {
    qvpnm::Image img = qvpnm::Make(w, h, channels);
    // The fixed seed gives the same page on each run. The pixels are a ramp that wraps at 256,
    // with noise of 0 to 8 on top.
    std::mt19937 gen(3);
    for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<unsigned char>((i / 7) * 5 + gen() % 9);
    const std::string in = dir + "/page.pnm", out = dir + "/page.jpg";
    EXPECT_TRUE(qvpnm::Write(in, img));
    const auto r = qvtest::runTool({"cjpeg", "-quality", "90", "-outfile", out, in});
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream f(out, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  PixmendFns saved;
  void *lib = nullptr;
  std::string dir;
};

TEST_F(RawJpeg, DecodesInPlaceLikeTheLibrary) {
  for (const int channels : {1, 3}) {
    // At 37 pixels a line has 37 or 111 bytes, neither a multiple of four, so lines padded to four
    // bytes would not pass for packed ones.
    const int w = 37, h = 21;
    const auto jpeg = jpegOf(w, h, channels);
    ASSERT_FALSE(jpeg.empty());
    // The library's own answer on the same file.
    const JpegInfo ji{channels == 3 ? 24 : 8, unsigned(w), unsigned(h), unsigned(w * channels), 300};
    unsigned long size = jpeg.size();
    void *expect = nullptr;
    long detail = 0;
    ASSERT_EQ(PM_JpegDecoder(const_cast<unsigned char *>(jpeg.data()), &size, &expect, ji, &detail), 0);
    const size_t raw = size_t(w) * h * channels;
    // JPEG at the end of what the buffer holds, with room for the raw page behind it.
    std::vector<unsigned char> mem(64 + raw + 16, 0xEE);
    ScanTransferBuffer buf{};
    buf.pBuffer = mem.data();
    // With 64 bytes in front, the raw page of 777 bytes (gray) or 2331 (colour) ends exactly at
    // the stated size: the tightest fit that must still succeed.
    buf.dwBufferSize = unsigned(mem.size() - 16);  // the last 16 bytes are a guard
    ASSERT_LE(64 + jpeg.size(), buf.dwBufferSize);
    std::memcpy(mem.data() + 64, jpeg.data(), jpeg.size());
    // The decoder finds the JPEG by counting back from pData, so pData must stand just behind its
    // last byte.
    buf.pData = mem.data() + 64 + jpeg.size();
    const JPEGRAWINFO info{unsigned(w), unsigned(h), unsigned(w * channels), 300, unsigned(channels == 3 ? 24 : 8)};
    long status = -1;
    ASSERT_EQ(DoRawJpegDecode(nullptr, &buf, info, unsigned(jpeg.size()), &status), 1);
    // The end is measured from where the JPEG began: 64 + 777 = 841 for gray, 64 + 2331 = 2395 for
    // colour.
    EXPECT_EQ(buf.pData, mem.data() + 64 + raw);
    EXPECT_EQ(std::memcmp(mem.data() + 64, expect, raw), 0);
    for (size_t i = mem.size() - 16; i < mem.size(); ++i) ASSERT_EQ(mem[i], 0xEE);
    PM_FreeMemory(expect);
  }
}

TEST_F(RawJpeg, TruncatedOrCrampedDataFailsInsideTheBuffer) {
  const int w = 37, h = 21;
  const auto jpeg = jpegOf(w, h, 3);
  const JPEGRAWINFO info{unsigned(w), unsigned(h), unsigned(w * 3), 300, 24};
  // Truncated stream.
  std::vector<unsigned char> mem(jpeg.size() + size_t(w) * h * 3 + 16, 0xEE);
  ScanTransferBuffer buf{};
  buf.pBuffer = mem.data();
  buf.dwBufferSize = unsigned(mem.size() - 16);
  // The first third of the stream, in a buffer with ample room for the 2331 raw bytes: lack of
  // room cannot be why this call fails.
  const size_t cut = jpeg.size() / 3;
  std::memcpy(mem.data(), jpeg.data(), cut);
  buf.pData = mem.data() + cut;
  long status = 0;
  EXPECT_EQ(DoRawJpegDecode(nullptr, &buf, info, unsigned(cut), &status), 0);
  for (size_t i = mem.size() - 16; i < mem.size(); ++i) ASSERT_EQ(mem[i], 0xEE);
  // A whole stream in a buffer without room for the raw page.
  std::vector<unsigned char> small(jpeg.size() + 16, 0xEE);
  buf.pBuffer = small.data();
  // The stated size ends with the JPEG, so the room for the raw page is just the JPEG's own
  // length.
  buf.dwBufferSize = unsigned(jpeg.size());
  std::memcpy(small.data(), jpeg.data(), jpeg.size());
  buf.pData = small.data() + jpeg.size();
  EXPECT_EQ(DoRawJpegDecode(nullptr, &buf, info, unsigned(jpeg.size()), &status), 0);
  // After a failure pData still marks the end of the JPEG.
  EXPECT_EQ(buf.pData, small.data() + jpeg.size());
  for (size_t i = jpeg.size(); i < small.size(); ++i) ASSERT_EQ(small[i], 0xEE);
  // A size beyond what the buffer holds.
  EXPECT_EQ(DoRawJpegDecode(nullptr, &buf, info, unsigned(jpeg.size() + 1), &status), 0);
}

// A stream of another size or depth than the page description the device reported: the
// raw copy must not read past the library's image (nor leave a wrong page).
TEST_F(RawJpeg, StreamOfAnotherSizeThanTheDescriptionFails) {
  const int w = 37, h = 21;
  const auto jpeg = jpegOf(w, h, 1);
  struct Case {
    // The JPEG is 37x21 gray. The descriptions claim three times the height, twice the width, or
    // 24 bits, each calling for more bytes than the 777 the image has.
    unsigned width, height, bpp;
  } cases[] = {{unsigned(w), unsigned(h) * 3, 8}, {unsigned(w) * 2, unsigned(h), 8}, {unsigned(w), unsigned(h), 24}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bpp));
    const size_t raw = size_t(c.width) * c.height * (c.bpp / 8);
    // Room for the whole claimed page, so the mismatch and not the buffer size must stop the copy.
    std::vector<unsigned char> mem(jpeg.size() + raw, 0xEE);
    std::memcpy(mem.data(), jpeg.data(), jpeg.size());
    ScanTransferBuffer buf{};
    buf.pBuffer = mem.data();
    buf.dwBufferSize = unsigned(mem.size());
    buf.pData = mem.data() + jpeg.size();
    // The line length agrees with the claimed width and depth; only the stream contradicts the
    // description.
    const JPEGRAWINFO info{c.width, c.height, unsigned(c.width * (c.bpp / 8)), 300, c.bpp};
    long status = 0;
    EXPECT_EQ(DoRawJpegDecode(nullptr, &buf, info, unsigned(jpeg.size()), &status), 0);
    EXPECT_EQ(buf.pData, mem.data() + jpeg.size());
  }
}

}  // namespace
