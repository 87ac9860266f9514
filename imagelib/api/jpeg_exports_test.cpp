// JPEG exports: libjpeg against djpeg and cjpeg, the own codec when libjpeg is
// switched off, absent or failing, strip windows, EXIF forms and bad input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/PMLibrary.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMSettings.h"
#include "core/Pixmend.h"
#include "jpeg/JPGJpeg.h"
#include "jpeg/JPGJpegLib.h"
#include "api/testing/GuardedBytes.h"
#include "jpeg/testing/LibJpegSupport.h"
#include "support/TestFiles.h"

namespace {

using jpgtest::Pnm;

// Which libjpeg the library sees during a test.
enum class Binding { System, BuildTreeLink, None, Incomplete, Failing, SwitchedOff };

void bind(Binding b) {
  jpgReset(nullptr, 1);
  jpgLibJPEGFreeLibrary();
  jpgLibJPEGRestoreUseMark();
  switch (b) {
    case Binding::System: jpgLibJPEGLoadLibrary(PM_LIBJPEG62, nullptr); break;
    case Binding::BuildTreeLink: jpgLibJPEGLoadLibrary(QV_BINARY_DIR "/imagelib/libjpeg-turbo.so", nullptr); break;
    case Binding::None: jpgLibJPEGLoadLibrary("/nonexistent-folder/libjpeg-turbo.so", nullptr); break;
    case Binding::Incomplete: jpgLibJPEGLoadLibrary(PM_STUB_INCOMPLETE, nullptr); break;
    case Binding::Failing: jpgLibJPEGLoadLibrary(PM_STUB_FAILING, nullptr); break;
    case Binding::SwitchedOff:
      jpgLibJPEGLoadLibrary(PM_LIBJPEG62, nullptr);
      jpgDoRunLibJPEG(1);
      break;
  }
  // Start-up marks a library that did not load as unusable.
  if (!jpgPMIsLibJPEGLoaded()) jpgDoRunLibJPEG(1);
}

class JpegExports : public ::testing::Test {
 protected:
  void TearDown() override { bind(Binding::None), jpgLibJPEGRestoreUseMark(); }

  static NIDATA decodeRecord(uint16_t outMode = NI_MODE_RGB) {
    NIDATA ni;
    std::memset(&ni, 0, sizeof ni);
    ni.Size = sizeof ni;
    ni.InImage.ScanMode = 0x80 | NI_MODE_RGB;
    ni.OutImage.OutMode = outMode;
    return ni;
  }

  // Whole decode through the export; the pixels packed without stride.
  static std::vector<uint8_t> decode(const std::vector<uint8_t> &jpeg, uint16_t outMode, long *msg = nullptr,
                                     NIDATA *out = nullptr) {
    NIDATA ni = decodeRecord(outMode);
    void *des = nullptr;
    unsigned long size = jpeg.size();
    long status = 1;
    long m = JpegDecoder(const_cast<uint8_t *>(jpeg.data()), &des, &ni, &size, &status);
    if (msg) *msg = m;
    if (out) *out = ni;
    std::vector<uint8_t> px;
    if (m == 0 && des) px.assign((uint8_t *)des, (uint8_t *)des + (size_t)ni.InImage.BytesPerLine * ni.InImage.Line);
    FreeMemory(des);
    return px;
  }

  static std::vector<uint8_t> ownDecode(const std::vector<uint8_t> &jpeg, long bits, long seq) {
    int id = 0;
    JpgHeaderFacts f = {};
    EXPECT_EQ(PMJPGWriteJFIF(&id, jpeg.data(), jpeg.size(), 0, &f), JPGMsg_Ok);
    const long bpl = (f.width * bits + 7) / 8;
    std::vector<uint8_t> out((size_t)bpl * f.height, 0);
    EXPECT_EQ(PMJPGJpegDecoder(&id, out.data(), bits, seq, bpl), JPGMsg_Ok);
    PMJPGResetJpeg(&id);
    return out;
  }

  static NIDATA encodeRecord(long w, long h, int bits, long quality) {
    NIDATA ni;
    std::memset(&ni, 0, sizeof ni);
    ni.Size = sizeof ni;
    ni.InImage.ScanMode = bits == 8 ? NI_MODE_GRAY : (bits == 32 ? NI_MODE_RGBA : NI_MODE_RGB);
    ni.InImage.BitsPerPixel = (uint8_t)bits;
    ni.InImage.SamplePerPixel = (uint8_t)(bits >= 24 ? bits / 8 : 1);
    ni.InImage.Pixel = (uint32_t)w;
    ni.InImage.Line = (uint32_t)h;
    ni.InImage.BytesPerLine = (uint32_t)(w * bits / 8);
    ni.InImage.XRes = ni.InImage.YRes = 300;
    ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = 2;
    ni.OutImage.Gray.JPEGQuality = ni.OutImage.Color.JPEGQuality = (uint8_t)quality;
    return ni;
  }

  static std::vector<uint8_t> encode(const std::vector<uint8_t> &px, NIDATA &ni, long *msg, long *status) {
    void *des = nullptr;
    unsigned long size = 0;
    *msg = JpegEncoder(const_cast<uint8_t *>(px.data()), &des, &ni, &size, status);
    std::vector<uint8_t> out;
    if (*msg == 0 && des) out.assign((uint8_t *)des, (uint8_t *)des + size);
    FreeMemory(des);
    return out;
  }
};

// With libjpeg the decode equals plain djpeg byte for byte; the build tree's
// link beside the library reaches the same file.
TEST_F(JpegExports, DecoderWithLibJpegEqualsDjpeg) {
  for (Binding b : {Binding::System, Binding::BuildTreeLink}) {
    bind(b);
    ASSERT_EQ(jpgPMIsLibJPEGLoaded(), 1);
    auto color = jpgtest::cjpegImage(301, 77, 3, {"-sample", "2x2"});
    auto gray = jpgtest::cjpegImage(129, 40, 1, {"-grayscale"});
    long msg = 1;
    NIDATA ni;
    EXPECT_EQ(decode(color, NI_MODE_RGB, &msg, &ni), jpgtest::djpeg(color).px);
    EXPECT_EQ(msg, 0);
    EXPECT_EQ(+ni.InImage.BitsPerPixel, 24);
    EXPECT_EQ(+ni.InImage.SamplePerPixel, 3);
    EXPECT_EQ(+ni.InImage.ScanMode, 0x80 | NI_MODE_RGB);
    EXPECT_EQ(+ni.OutImage.ImageWidth, 301u);
    EXPECT_EQ(+ni.InImage.BytesPerLine, 903u);
    EXPECT_EQ(+ni.OutImage.InternalUse, 0);
    EXPECT_EQ(decode(gray, NI_MODE_RGB, &msg, &ni), jpgtest::djpeg(gray).px);
    EXPECT_EQ(+ni.InImage.ScanMode, 0x80 | NI_MODE_GRAY);
    EXPECT_EQ(jpgDoRunLibJPEG(0), 1);
  }
}

// Several callers decode strip by strip at once, each in its own slot.
TEST_F(JpegExports, ConcurrentStripDecodes) {
  bind(Binding::System);
  auto jpeg = jpgtest::cjpegImage(120, 96, 3, {});
  const std::vector<uint8_t> want = jpgtest::djpeg(jpeg).px;
  std::vector<std::vector<uint8_t>> got(6);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] {
      NIDATA ni = decodeRecord();
      for (int y = 0; y < 96; y += 16) {
        ni.OutImage.Jpeg.JPEGDecodePosY = (uint16_t)y;
        ni.OutImage.Jpeg.JPEGDecodeLines = 16;
        void *des = nullptr;
        unsigned long size = jpeg.size();
        long status = 0;
        if (JpegDecoder(jpeg.data(), &des, &ni, &size, &status) != 0) return;
        got[t].insert(got[t].end(), (uint8_t *)des, (uint8_t *)des + 16 * 360);
        FreeMemory(des);
      }
    });
  }
  for (auto &th : threads) th.join();
  for (const auto &g : got) EXPECT_EQ(g, want);
}

// libjpeg switched off, absent or incomplete: the own codec answers.
TEST_F(JpegExports, DecoderWithoutLibJpegEqualsOwnCodec) {
  auto color = jpgtest::cjpegImage(150, 61, 3, {"-sample", "2x1", "-restart", "3"});
  for (Binding b : {Binding::SwitchedOff, Binding::None, Binding::Incomplete}) {
    bind(b);
    long msg = 1;
    EXPECT_EQ(decode(color, NI_MODE_RGB, &msg), ownDecode(color, 24, 1));
    EXPECT_EQ(msg, 0);
    EXPECT_EQ(decode(color, NI_MODE_ARGB, &msg), ownDecode(color, 32, 5));
  }
}

// Windows of 32 lines concatenated equal the whole decode, on either codec, and
// the record keeps one slot number from the first window to the last.
TEST_F(JpegExports, WindowsConcatenateToTheWholeDecode) {
  auto jpeg = jpgtest::cjpegImage(97, 200, 3, {});
  for (Binding b : {Binding::System, Binding::SwitchedOff}) {
    bind(b);
    const std::vector<uint8_t> whole = decode(jpeg, NI_MODE_RGBA);
    NIDATA ni = decodeRecord(NI_MODE_RGBA);
    std::vector<uint8_t> joined;
    uint8_t slot = 0;
    for (int y = 0; y < 200; y += 64) {
      ni.OutImage.Jpeg.JPEGDecodePosY = (uint16_t)y;
      ni.OutImage.Jpeg.JPEGDecodeLines = 64;
      void *des = nullptr;
      unsigned long size = jpeg.size();
      long status = 1;
      ASSERT_EQ(JpegDecoder(jpeg.data(), &des, &ni, &size, &status), 0) << y;
      EXPECT_EQ(status, 0);
      const int n = y + 64 <= 200 ? 64 : 200 - y;
      joined.insert(joined.end(), (uint8_t *)des, (uint8_t *)des + (size_t)n * ni.InImage.BytesPerLine);
      FreeMemory(des);
      if (y == 0) slot = ni.OutImage.InternalUse;
      if (y + 64 < 200) {
        EXPECT_NE(slot, 0);
        EXPECT_EQ(+ni.OutImage.InternalUse, slot);
      } else {
        EXPECT_EQ(+ni.OutImage.InternalUse, 0);
      }
    }
    EXPECT_EQ(joined, whole);
  }
}

TEST_F(JpegExports, DecoderRefusals) {
  bind(Binding::System);
  auto jpeg = jpgtest::cjpegImage(40, 64, 1, {"-grayscale"});
  struct Case {
    const char *name;
    uint16_t posY, lines;
    bool src, des, size;
    long msg, status;
  };
  const Case cases[] = {{"lines not a multiple of 16", 0, 24, true, true, true, -4003, -1007},
                        {"later line without a count", 16, 0, true, true, true, -4003, -1007},
                        {"no source", 0, 0, false, true, true, -4007, -1018},
                        {"no size", 0, 0, true, true, false, -4003, -1013}};
  for (const Case &c : cases) {
    NIDATA ni = decodeRecord();
    ni.OutImage.Jpeg.JPEGDecodePosY = c.posY;
    ni.OutImage.Jpeg.JPEGDecodeLines = c.lines;
    void *des = nullptr;
    unsigned long size = jpeg.size();
    long status = 0;
    EXPECT_EQ(JpegDecoder(c.src ? jpeg.data() : nullptr, c.des ? &des : nullptr, &ni, c.size ? &size : nullptr,
                          &status),
              c.msg)
        << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(des, nullptr) << c.name;
  }
  long status = 0;
  unsigned long size = jpeg.size();
  void *des = nullptr;
  EXPECT_EQ(JpegDecoder(jpeg.data(), &des, nullptr, &size, &status), -4003);
  EXPECT_EQ(status, -1013);

  // Header only: the geometry and no slot.
  NIDATA ni = decodeRecord();
  EXPECT_EQ(JpegDecoder(jpeg.data(), nullptr, &ni, &size, &status), 0);
  EXPECT_EQ(+ni.InImage.Pixel, 40u);
  EXPECT_EQ(+ni.InImage.Line, 64u);
  EXPECT_EQ(+ni.InImage.BitsPerPixel, 8);
  EXPECT_EQ(+ni.OutImage.InternalUse, 0);
}

// A progressive frame whose scan header is cut short, in the last 8 bytes of
// the stream: the header-only question ends and refuses it as the decode does.
TEST_F(JpegExports, HeaderOnlyRefusesWhatTheDecodeRefuses) {
  const std::string file =
      qvtest::ReadFile(std::string(QV_SOURCE_DIR) + "/imagelib/jpeg/fuzz-corpus/regress-progressive-scan-at-end.jpg");
  ASSERT_EQ(file.size(), 34u);
  std::vector<uint8_t> jpeg(file.begin(), file.end());
  for (Binding b : {Binding::System, Binding::SwitchedOff}) {
    bind(b);
    for (bool header : {true, false}) {
      SCOPED_TRACE(header ? "header only" : "decode");
      NIDATA ni = decodeRecord();
      void *des = nullptr;
      unsigned long size = jpeg.size();
      long status = 0;
      EXPECT_EQ(JpegDecoder(jpeg.data(), header ? nullptr : &des, &ni, &size, &status), ERR_NOTSUPPORT);
      EXPECT_EQ(des, nullptr);
    }
    JpgHeaderFacts facts = {};
    long status = 0;
    EXPECT_EQ(jpgGetJFIFImageInfo(jpeg.data(), jpeg.size(), &facts, &status), ERR_NOTSUPPORT);
  }
}

// A header that claims a huge image gets no allocation of that size.
TEST_F(JpegExports, HugeHeaderIsRefusedBeforeAllocation) {
  auto jpeg = jpgtest::cjpegImage(16, 16, 3, {});
  for (size_t p = 2; p + 9 < jpeg.size(); ++p) {
    if (jpeg[p] == 0xFF && jpeg[p + 1] == 0xC0) {
      jpeg[p + 5] = 0xEA, jpeg[p + 6] = 0x60;  // 60000 lines
      jpeg[p + 7] = 0xEA, jpeg[p + 8] = 0x60;  // of 60000 pixels
      break;
    }
  }
  for (Binding b : {Binding::System, Binding::SwitchedOff}) {
    bind(b);
    long msg = 0;
    decode(jpeg, NI_MODE_RGB, &msg);
    EXPECT_EQ(msg, ERR_LOWMEMORY);
  }
}

// A window that does not continue where the last one ended, or a later window
// without an open slot, is refused with -4005.
TEST_F(JpegExports, WindowsOutOfOrder) {
  auto jpeg = jpgtest::cjpegImage(40, 64, 1, {"-grayscale"});
  for (Binding b : {Binding::System, Binding::SwitchedOff}) {
    bind(b);
    NIDATA ni = decodeRecord();
    ni.OutImage.Jpeg.JPEGDecodeLines = 16;
    unsigned long size = jpeg.size();
    long status = 0;
    void *des = nullptr;
    ni.OutImage.Jpeg.JPEGDecodePosY = 16;
    EXPECT_EQ(JpegDecoder(jpeg.data(), &des, &ni, &size, &status), -4005);
    EXPECT_EQ(status, -1015);
    ni.OutImage.Jpeg.JPEGDecodePosY = 0;
    ASSERT_EQ(JpegDecoder(jpeg.data(), &des, &ni, &size, &status), 0);
    FreeMemory(des);
    des = nullptr;
    ni.OutImage.Jpeg.JPEGDecodePosY = 32;  // skips lines 16 to 31
    if (b == Binding::System) {
      EXPECT_EQ(JpegDecoder(jpeg.data(), &des, &ni, &size, &status), -4005);
      EXPECT_EQ(status, -1015);
      EXPECT_EQ(+ni.OutImage.InternalUse, 0);
    }
    FreeMemory(des);
    des = nullptr;
    // Neither buffer: the record's slot is released.
    ni.OutImage.Jpeg.JPEGDecodePosY = 0;
    ASSERT_EQ(JpegDecoder(jpeg.data(), &des, &ni, &size, &status), 0);
    FreeMemory(des);
    EXPECT_NE(+ni.OutImage.InternalUse, 0);
    EXPECT_EQ(JpegDecoder(nullptr, nullptr, &ni, &size, &status), 0);
    EXPECT_EQ(+ni.OutImage.InternalUse, 0);
  }
}

// libjpeg failing part-way: in the first window the own codec answers and
// libjpeg is given up for the process; in a later window the call fails.
TEST_F(JpegExports, FailingLibJpegFallsBack) {
  auto jpeg = jpgtest::cjpegImage(64, 64, 3, {});
  bind(Binding::Failing);
  ASSERT_EQ(jpgPMIsLibJPEGLoaded(), 1);
  NIDATA ni = decodeRecord();
  ni.OutImage.Jpeg.JPEGDecodeLines = 16;
  unsigned long size = jpeg.size();
  long status = 0;
  void *des = nullptr;
  ASSERT_EQ(JpegDecoder(jpeg.data(), &des, &ni, &size, &status), 0);
  FreeMemory(des);
  des = nullptr;
  ni.OutImage.Jpeg.JPEGDecodePosY = 16;
  EXPECT_EQ(JpegDecoder(jpeg.data(), &des, &ni, &size, &status), -4004);
  EXPECT_EQ(des, nullptr);
  EXPECT_EQ(+ni.OutImage.InternalUse, 0);
  EXPECT_EQ(jpgDoRunLibJPEG(0), 1);

  long msg = 1;
  EXPECT_EQ(decode(jpeg, NI_MODE_RGB, &msg), ownDecode(jpeg, 24, 1));
  EXPECT_EQ(msg, 0);
  EXPECT_EQ(jpgDoRunLibJPEG(0), 0);

  // The encoder falls back the same way.
  bind(Binding::Failing);
  auto px = jpgtest::makeImage(64, 64, 3);
  NIDATA enc = encodeRecord(64, 64, 24, 0x0A);
  auto out = encode(px, enc, &msg, &status);
  EXPECT_EQ(msg, 0);
  EXPECT_EQ(jpgDoRunLibJPEG(0), 0);
  jpgtest::ToolResult r = jpgtest::runTool({"djpeg", "-pnm"}, out);
  EXPECT_EQ(r.status, 0);
}

// The libjpeg encoder's tables are cjpeg's at the mapped quality; the own
// codec's stream decodes cleanly too; the record reports JPEG output.
TEST_F(JpegExports, EncoderWithAndWithoutLibJpeg) {
  const long w = 160, h = 48;
  auto px = jpgtest::makeImage(w, h, 3, 9);
  for (Binding b : {Binding::System, Binding::SwitchedOff}) {
    bind(b);
    for (long quality : {0x01L, 0x1CL, 0x0FL}) {
      NIDATA ni = encodeRecord(w, h, 24, quality);
      long msg = 1, status = 1;
      auto jpeg = encode(px, ni, &msg, &status);
      ASSERT_EQ(msg, 0);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(+ni.OutImage.OutMode, 0x80 | NI_MODE_RGB);
      EXPECT_EQ(+ni.OutImage.ImageWidth, (uint32_t)w);
      jpgtest::ToolResult r = jpgtest::runTool({"djpeg", "-pnm"}, jpeg);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      if (b == Binding::System) {
        auto ref = jpgtest::cjpegImage(w, h, 3, {"-quality", std::to_string(jpgQualityOfByte(quality))}, 9);
        EXPECT_EQ(jpgtest::quantTables(jpeg)[0], jpgtest::quantTables(ref)[0]) << quality;
        EXPECT_EQ(jpgtest::quantTables(jpeg)[1], jpgtest::quantTables(ref)[1]) << quality;
      }
    }
  }
  // A region of a wider 32-bit image in ARGB order.
  bind(Binding::System);
  std::vector<uint8_t> argb((size_t)(w + 8) * (h + 4) * 4, 0);
  NIDATA ni = encodeRecord(w, h, 32, 0x0A);
  ni.InImage.ScanMode = NI_MODE_ARGB;
  ni.InImage.x = 8;
  ni.InImage.y = 4;
  ni.InImage.BytesPerLine = (uint32_t)(w + 8) * 4;
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        argb[((size_t)(y + 4) * (w + 8) + x + 8) * 4 + 1 + c] = px[((size_t)y * w + x) * 3 + c];
  long msg = 1, status = 0;
  auto fromArgb = encode(argb, ni, &msg, &status);
  NIDATA plain = encodeRecord(w, h, 24, 0x0A);
  EXPECT_EQ(fromArgb, encode(px, plain, &msg, &status));
}

TEST_F(JpegExports, EncoderRefusals) {
  bind(Binding::System);
  auto px = jpgtest::makeImage(32, 32, 3);
  struct Case {
    const char *name;
    int bits;
    uint8_t mode, grayCompression, colorCompression, quality;
    long msg, status;
  };
  const Case cases[] = {{"quality byte with bit 6", 24, NI_MODE_RGB, 2, 2, 0x4A, -4003, -1007},
                        {"gray without JPEG compression", 8, NI_MODE_GRAY, 0, 2, 0x0A, -4003, -1006},
                        {"colour without JPEG compression", 24, NI_MODE_RGB, 2, 0, 0x0A, -4003, -1006},
                        {"one bit described as gray", 1, NI_MODE_GRAY, 2, 2, 0x0A, -4002, -1014},
                        {"bilevel mode", 8, NI_MODE_BW, 2, 2, 0x0A, -4003, -1006}};
  for (const Case &c : cases) {
    NIDATA ni = encodeRecord(32, 32, c.bits, c.quality);
    ni.InImage.ScanMode = c.mode;
    ni.OutImage.Gray.Compression = c.grayCompression;
    ni.OutImage.Color.Compression = c.colorCompression;
    long msg = 0, status = 0;
    auto out = encode(px, ni, &msg, &status);
    EXPECT_EQ(msg, c.msg) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_TRUE(out.empty());
  }
  NIDATA ni = encodeRecord(32, 32, 24, 0x0A);
  void *des = nullptr;
  unsigned long size = 0;
  long status = 0;
  EXPECT_EQ(JpegEncoder(px.data(), &des, &ni, nullptr, &status), -4003);
  EXPECT_EQ(status, -1013);
  EXPECT_EQ(JpegEncoder(nullptr, &des, &ni, &size, &status), -4007);
  EXPECT_EQ(status, -1018);
  EXPECT_EQ(JpegEncoder(nullptr, nullptr, &ni, &size, &status), 0);
}

// Records whose mode, depth, samples, size or row length disagree are refused
// before any coding, with either coder; row length 0 is read as packed rows.
TEST_F(JpegExports, EncoderRefusesPagesThatMisstateThemselves) {
  auto px = jpgtest::makeImage(32, 32, 4);
  struct Case {
    const char *name;
    uint8_t mode, bits;
    uint32_t width, lines, bytesPerLine;
    long msg, status;
  };
  const Case cases[] = {
      {"gray mode on colour pixels", NI_MODE_GRAY, 24, 32, 32, 96, -4002, -1014},
      {"colour mode on gray pixels", NI_MODE_RGB, 8, 32, 32, 32, -4002, -1014},
      {"colour mode on four bytes", NI_MODE_RGB, 32, 32, 32, 128, -4002, -1014},
      {"four-channel mode on three bytes", NI_MODE_ARGB, 24, 32, 32, 96, -4002, -1014},
      {"unknown mode", 0x20, 8, 32, 32, 32, -4002, -1014},
      {"row length short of the pixels", NI_MODE_GRAY, 8, 32, 32, 31, -4003, -1007},
      {"no pixels", NI_MODE_GRAY, 8, 0, 32, 32, -4003, -1007},
      {"no lines", NI_MODE_RGB, 24, 32, 0, 96, -4003, -1007},
      {"rows past the limit", NI_MODE_GRAY, 8, 32, 32, 0x7FFFFFFF, -4003, -1007},
  };
  for (Binding b : {Binding::System, Binding::None}) {
    bind(b);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      NIDATA ni = encodeRecord(32, 32, 8, 0x0A);
      ni.InImage.ScanMode = c.mode;
      ni.InImage.BitsPerPixel = c.bits;
      ni.InImage.SamplePerPixel = uint8_t(c.bits >= 24 ? c.bits / 8 : 1);
      ni.InImage.Pixel = c.width;
      ni.InImage.Line = c.lines;
      ni.InImage.BytesPerLine = c.bytesPerLine;
      long msg = 0, status = 0;
      EXPECT_TRUE(encode(px, ni, &msg, &status).empty());
      EXPECT_EQ(msg, c.msg);
      EXPECT_EQ(status, c.status);
      const uint32_t width = ni.OutImage.ImageWidth;
      EXPECT_EQ(width, 0u);
    }
  }
  // A gray page said to hold three samples a pixel.
  NIDATA gray = encodeRecord(32, 32, 8, 0x0A);
  gray.InImage.SamplePerPixel = 3;
  long msg = 1, status = 1;
  EXPECT_TRUE(encode(px, gray, &msg, &status).empty());
  EXPECT_EQ(msg, -4002);
  EXPECT_EQ(status, -1014);
  NIDATA ni = encodeRecord(32, 32, 24, 0x0A);
  ni.InImage.BytesPerLine = 0;
  msg = 1, status = 1;
  EXPECT_FALSE(encode(px, ni, &msg, &status).empty());
  EXPECT_EQ(msg, 0);
}

TEST_F(JpegExports, ExifFormsRoundTrip) {
  bind(Binding::System);
  auto px = jpgtest::makeImage(48, 32, 3);
  NIDATA ni = encodeRecord(48, 32, 24, 0x0A);
  char info[512] = {};
  std::strcpy(info, "Scanner Suite 2.1");
  std::strcpy(info + 256, "Front Desk");
  void *des = nullptr;
  unsigned long size = 0;
  long status = 1;
  ASSERT_EQ(JpegEncoderEXIF(px.data(), &des, &ni, info, &size, &status), 0);
  std::vector<uint8_t> jpeg((uint8_t *)des, (uint8_t *)des + size);
  FreeMemory(des);
  if (jpgtest::haveTool("exiftool")) {
    jpgtest::ToolResult r = jpgtest::runTool({"exiftool", "-s3", "-Software", "-Artist"}, jpeg);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "Scanner Suite 2.1\nFront Desk\n");
  }
  char back[512];
  std::memset(back, 0x55, sizeof back);
  NIDATA dec = decodeRecord();
  des = nullptr;
  ASSERT_EQ(JpegDecoderEXIF(jpeg.data(), &des, &dec, back, &size, &status), 0);
  FreeMemory(des);
  EXPECT_STREQ(back, "Scanner Suite 2.1");
  EXPECT_STREQ(back + 256, "Front Desk");
  EXPECT_EQ(JpegDecoderEXIF(jpeg.data(), &des, nullptr, back, &size, &status), -4003);
  EXPECT_EQ(status, -1013);
}

// Where faults meet, the first refusal in each export's order answers: the
// same code and status from the plain and the EXIF form, nothing handed out,
// and the encoder's size cleared only once the buffers and mode are accepted.
TEST_F(JpegExports, RefusalsInTheirOrderWhereFaultsMeet) {
  // Faults a codec export's call may carry, one or several at once.
  enum Fault : unsigned {
    kNoRecord = 1u << 0,
    kNoSource = 1u << 1,
    kNoOutput = 1u << 2,
    kNoSize = 1u << 3,        // the stream size's pointer
    kOddLines = 1u << 4,      // decode window not a multiple of 16 lines
    kEmptyStream = 1u << 5,   // the stream size says 0 bytes
    kCutStream = 1u << 6,     // the stream size ends inside the header
    kBilevel = 1u << 7,       // encoder: a bilevel page
    kNoCompression = 1u << 8, // encoder: the page's depth is not set to JPEG
    kShortRows = 1u << 9,     // encoder: BytesPerLine short of the row
    kOneBit = 1u << 10,       // encoder: a depth the coder does not take
  };
  bind(Binding::System);
  const auto jpeg = jpgtest::cjpegImage(40, 64, 1, {"-grayscale"});
  const auto px = jpgtest::makeImage(32, 32, 3);
  struct Case {
    const char *name;
    unsigned faults;
    long msg, status;
    bool sizeCleared;  // encoder: the size output was written 0
  };
  const Case decoderCases[] = {
      {"no record", kNoRecord, ERR_BADVALUE, SS_BADVALUE, false},
      {"no record, no source", kNoRecord | kNoSource, ERR_BADVALUE, SS_BADVALUE, false},
      {"no record, odd lines", kNoRecord | kOddLines, ERR_BADVALUE, SS_BADVALUE, false},
      {"no size", kNoSize, ERR_BADVALUE, SS_BADVALUE, false},
      {"no size, odd lines", kNoSize | kOddLines, ERR_BADVALUE, SS_BADVALUE, false},
      {"no source", kNoSource, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, false},
      {"no source, no size", kNoSource | kNoSize, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, false},
      {"odd lines", kOddLines, ERR_BADVALUE, SS_ILLEGALDATA, false},
      {"odd lines, no source", kOddLines | kNoSource, ERR_BADVALUE, SS_ILLEGALDATA, false},
      {"odd lines, no output", kOddLines | kNoOutput, ERR_BADVALUE, SS_ILLEGALDATA, false},
      {"odd lines, empty stream", kOddLines | kEmptyStream, ERR_BADVALUE, SS_ILLEGALDATA, false},
      {"neither buffer: a reset", kNoSource | kNoOutput, 0, 0, false},
      {"neither buffer, odd lines", kNoSource | kNoOutput | kOddLines, 0, 0, false},
      {"empty stream", kEmptyStream, ERR_BADVALUE, SS_ILLEGALDATA, false},
      {"empty stream, no output", kEmptyStream | kNoOutput, ERR_BADVALUE, SS_ILLEGALDATA, false},
      {"stream cut in its header", kCutStream, ERR_NOTAVAILABLE, SS_ILLEGALDATA, false},
      {"stream cut, no output", kCutStream | kNoOutput, ERR_NOTAVAILABLE, SS_ILLEGALDATA, false},
  };
  const Case encoderCases[] = {
      {"no record", kNoRecord, ERR_BADVALUE, SS_BADVALUE, false},
      {"no record, no source", kNoRecord | kNoSource, ERR_BADVALUE, SS_BADVALUE, false},
      {"no size", kNoSize, ERR_BADVALUE, SS_BADVALUE, false},
      {"no size, no source", kNoSize | kNoSource, ERR_BADVALUE, SS_BADVALUE, false},
      {"no size, bilevel", kNoSize | kBilevel, ERR_BADVALUE, SS_BADVALUE, false},
      {"no source", kNoSource, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, false},
      {"no output", kNoOutput, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, false},
      {"no output, bilevel", kNoOutput | kBilevel, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, false},
      {"neither buffer: a reset", kNoSource | kNoOutput, 0, 0, false},
      {"neither buffer, bilevel", kNoSource | kNoOutput | kBilevel, 0, 0, false},
      {"bilevel", kBilevel, ERR_BADVALUE, SS_BADMODE, false},
      {"bilevel, short rows", kBilevel | kShortRows, ERR_BADVALUE, SS_BADMODE, false},
      {"no compression", kNoCompression, ERR_BADVALUE, SS_BADMODE, true},
      {"no compression, short rows", kNoCompression | kShortRows, ERR_BADVALUE, SS_BADMODE, true},
      {"one bit, short rows", kOneBit | kShortRows, ERR_NOTSUPPORT, SS_NOTSUPPORT, true},
      {"short rows", kShortRows, ERR_BADVALUE, SS_ILLEGALDATA, true},
  };
  for (bool exif : {false, true}) {
    for (const Case &c : decoderCases) {
      SCOPED_TRACE(std::string(exif ? "JpegDecoderEXIF: " : "JpegDecoder: ") + c.name);
      NIDATA ni = decodeRecord();
      if (c.faults & kOddLines) ni.OutImage.Jpeg.JPEGDecodeLines = 24;
      unsigned long size = (c.faults & kEmptyStream) ? 0 : (c.faults & kCutStream) ? 12 : jpeg.size();
      void *src = (c.faults & kNoSource) ? nullptr : const_cast<uint8_t *>(jpeg.data());
      void *des = nullptr;
      void **pDes = (c.faults & kNoOutput) ? nullptr : &des;
      NIDATA *pNi = (c.faults & kNoRecord) ? nullptr : &ni;
      unsigned long *pSize = (c.faults & kNoSize) ? nullptr : &size;
      char info[512] = {};
      long status = 1;
      const long msg = exif ? JpegDecoderEXIF(src, pDes, pNi, info, pSize, &status)
                            : JpegDecoder(src, pDes, pNi, pSize, &status);
      EXPECT_EQ(msg, c.msg);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(des, nullptr);
    }
    for (const Case &c : encoderCases) {
      SCOPED_TRACE(std::string(exif ? "JpegEncoderEXIF: " : "JpegEncoder: ") + c.name);
      NIDATA ni = encodeRecord(32, 32, 24, 0x0A);
      if (c.faults & kBilevel) ni.InImage.ScanMode = NI_MODE_BW;
      if (c.faults & kNoCompression) ni.OutImage.Color.Compression = 0;
      if (c.faults & kShortRows) ni.InImage.BytesPerLine = 95;
      if (c.faults & kOneBit) ni.InImage.BitsPerPixel = 1;
      void *src = (c.faults & kNoSource) ? nullptr : const_cast<uint8_t *>(px.data());
      void *des = nullptr;
      void **pDes = (c.faults & kNoOutput) ? nullptr : &des;
      NIDATA *pNi = (c.faults & kNoRecord) ? nullptr : &ni;
      unsigned long size = 77;
      unsigned long *pSize = (c.faults & kNoSize) ? nullptr : &size;
      char info[512] = {};
      long status = 1;
      const long msg = exif ? JpegEncoderEXIF(src, pDes, pNi, info, pSize, &status)
                            : JpegEncoder(src, pDes, pNi, pSize, &status);
      EXPECT_EQ(msg, c.msg);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(des, nullptr);
      EXPECT_EQ(size, c.sizeCleared ? 0u : 77u);
    }
  }
}

// At the self-test's and the dumps' debug level the encoder reads no byte of
// a page its record misstates: gray rows called colour, said to lie twice
// their length apart, reach past the caller's buffer.
TEST_F(JpegExports, DebugLevelReadsNothingOfAMisstatedPage) {
  char tmpl[] = "/tmp/pmjpegprobeXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  uint8_t *src = pmtest::guardedBytes(32 * 32);
  ASSERT_NE(src, nullptr);
  EXPECT_EXIT(
      {
        SetDebugMode(PM_DBG_IMAGES | 9, dir.c_str());
        NIDATA ni = encodeRecord(32, 32, 8, 0x0A);
        ni.InImage.ScanMode = NI_MODE_RGB;
        ni.InImage.BytesPerLine = 64;
        void *des = nullptr;
        unsigned long size = 0;
        long status = 0;
        const long msg = JpegEncoder(src, &des, &ni, &size, &status);
        std::exit(msg == ERR_NOTSUPPORT && status == SS_NOTSUPPORT && des == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  qvtest::RemoveTree(dir);
}

// Start-up with the user's switch: no libjpeg, and the exports use the own codec.
TEST_F(JpegExports, StartUpSwitchDisablesLibJpeg) {
  bind(Binding::None);
  jpgLibJPEGRestoreUseMark();
  char tmpl[] = "/tmp/pmjpeginiXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::ofstream(dir + "/Pixmend.ini") << "[Pixmend]\nPMDisableLibJpeg=1\nPMLoadLibJpegWithDefaultName=1\n";
  SetPixmendINIPath(dir.c_str());
  ASSERT_EQ(InitializeLib(nullptr), 0);
  EXPECT_EQ(jpgPMIsLibJPEGLoaded(), 0);
  EXPECT_EQ(jpgDoRunLibJPEG(0), 0);
  auto jpeg = jpgtest::cjpegImage(50, 20, 3, {});
  EXPECT_EQ(decode(jpeg, NI_MODE_RGB), ownDecode(jpeg, 24, 1));
  TerminateLib();
  SetPixmendINIPath(nullptr);
  unlink((dir + "/Pixmend.ini").c_str());
  rmdir(dir.c_str());
}

TEST_F(JpegExports, CropExportsCheckTheirArguments) {
  long status = 1;
  EXPECT_EQ(JpegCropCont(nullptr, nullptr, nullptr, nullptr, &status, 0, nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(status, 0);
  NIDATA ni = encodeRecord(32, 32, 24, 0x0A);
  ni.InImage.ScanType = 0;
  ni.OutImage.AutoCrop = 0x81;
  uint8_t src[16] = {};
  void *des = nullptr;
  unsigned long size = 0;
  long height = 0;
  EXPECT_EQ(JpegCrop(src, &des, &ni, &size, &status, sizeof src, &height), -4002);
  EXPECT_EQ(status, -1007);
  EXPECT_EQ(+ni.OutImage.InternalUse, 0);
  ni.OutImage.AutoCrop = 0x01;
  ni.InImage.x = 4;
  EXPECT_EQ(JpegCropContEx(src, &des, &ni, nullptr, &size, &status, sizeof src, nullptr, 0, 0, &height), -4002);
  EXPECT_EQ(des, nullptr);
}

}  // namespace
