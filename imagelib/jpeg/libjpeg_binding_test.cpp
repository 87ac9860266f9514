// Run-time libjpeg binding and its strip codec: loading, the use mark, the
// error hook, strip decoding and encoding against djpeg and cjpeg.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "core/PMMemory.h"
#include "jpeg/JPGLibJPEGSlots.h"
#include "jpeg/testing/LibJpegSupport.h"

namespace {

using jpgtest::LibJpegTest;

// The steps build on each other: nothing loaded, two loads that fail, one that succeeds, then
// further loads that must change nothing. The first call unloads whatever an earlier test left,
// since a load does nothing while a library is bound.
TEST(LibJpegBinding, LoadRefusesMissingFilesAndIncompleteLibraries) {
  jpgLibJPEGFreeLibrary();
  // The 99 shows that the call writes the status itself. A failed load also reports 0, so only
  // jpgPMIsLibJPEGLoaded tells what happened.
  long status = 99;
  EXPECT_EQ(jpgLibJPEGLoadLibrary("/nonexistent/libjpeg-turbo.so", &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(jpgPMIsLibJPEGLoaded(), 0);
  // A file that opens but lacks entry points must leave none of them bound, or later code could
  // call into a library that counts as not loaded.
  EXPECT_EQ(jpgLibJPEGLoadLibrary(PM_STUB_INCOMPLETE, nullptr), 0);
  EXPECT_EQ(jpgPMIsLibJPEGLoaded(), 0);
  EXPECT_EQ(LibJPEG.mem_dest, nullptr);

  jpgLibJPEGLoadLibrary(PM_LIBJPEG62, nullptr);
  ASSERT_EQ(jpgPMIsLibJPEGLoaded(), 1);
  // Kept to compare addresses: had the second load replaced the library, read_scanlines would
  // point elsewhere.
  auto *bound = LibJPEG.read_scanlines;
  // A second load keeps the library that is loaded.
  jpgLibJPEGLoadLibrary(PM_STUB_FAILING, nullptr);
  EXPECT_EQ(LibJPEG.read_scanlines, bound);
  jpgLibJPEGLoadLibrary(nullptr, nullptr);
  EXPECT_EQ(jpgPMIsLibJPEGLoaded(), 1);
  jpgLibJPEGFreeLibrary();
  EXPECT_EQ(jpgPMIsLibJPEGLoaded(), 0);
  EXPECT_EQ(LibJPEG.read_scanlines, nullptr);
}

TEST(LibJpegBinding, DefaultFileName) {
  char buf[260];
  // Filled with 'x' so that an empty string after the refusal must have been written by the call.
  // The name has 13 characters and needs 14 bytes with its end mark, so 13 fails and 14 succeeds.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(jpgLibJPEGGetLibraryFileName(buf, 13), 0);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(jpgLibJPEGGetLibraryFileName(buf, 14), 1);
  EXPECT_STREQ(buf, "libjpeg.so.62");
  EXPECT_EQ(jpgLibJPEGGetLibraryFileName(buf, sizeof buf), 1);
  EXPECT_EQ(jpgLibJPEGGetLibraryFileName(nullptr, 260), 0);
}

// jpgDoRunLibJPEG can only clear the mark, never set it. The restore at the start gives a known
// state, and the one at the end keeps later tests from finding the library switched off.
TEST(LibJpegBinding, UseMarkClearsOnceAndStaysCleared) {
  jpgLibJPEGRestoreUseMark();
  EXPECT_EQ(jpgDoRunLibJPEG(0), 1);
  EXPECT_EQ(jpgDoRunLibJPEG(1), 0);
  EXPECT_EQ(jpgDoRunLibJPEG(1), 0);
  EXPECT_EQ(jpgDoRunLibJPEG(0), 0);
  jpgLibJPEGRestoreUseMark();
}

// The hook's codes by libjpeg message number, recorded in the failing slot.
TEST(LibJpegBinding, ErrorHookRecordsCodesByMessageNumber) {
  struct Case {
    int number;
    long msg, status;
  };
  // Each row gives a libjpeg message number and the pair of codes the hook must leave in the slot.
  // A message code of 0 with status -1007 is a warning, and numbers such as 53 and 200 leave both
  // at 0.
  const Case cases[] = {{21, -4004, -1015}, {1, -4002, -1014}, {12, -4002, -1014}, {20, -4005, -1015},
                        {54, -4005, -1015}, {9, -4003, -1015}, {125, -4003, -1015}, {67, 0, -1007},
                        {118, 0, -1007},    {53, 0, 0},        {128, 0, 0},        {200, 0, 0}};
  jpgLibJPEGLoadLibrary(PM_LIBJPEG62, nullptr);
  ASSERT_EQ(jpgPMIsLibJPEGLoaded(), 1);
  for (const Case &c : cases) {
    // Any slot would do. The hook gets only the address of the libjpeg object and has to find the
    // slot that contains it, so the object is the one inside ljSlot and not a local copy.
    JPGLJSlot &s = ljSlot[3];
    std::memset(&s.jds, 0, sizeof s.jds);
    // std_error fills the slot's own error manager. It has to run before msg_code is set, because
    // it resets that field.
    LibJPEG.std_error(&s.jdsErr.mgr);
    s.jds.err = &s.jdsErr.mgr;
    s.msgCode = s.statusCode = 0;
    s.jdsErr.mgr.msg_code = c.number;
    // volatile, because the variable may change between setjmp and longjmp, and a plain local
    // would then have no defined value.
    volatile bool returned = false;
    // The hook is expected to leave through longjmp, which brings control back here with a value
    // other than 0. If it came back as a normal call, returned would become true.
    if (setjmp(s.jdsErr.jump) == 0) {
      jpgLibJPEGError_Exit(reinterpret_cast<j_common_ptr>(&s.jds));
      returned = true;
    }
    EXPECT_FALSE(returned) << c.number;
    EXPECT_EQ(s.msgCode, c.msg) << c.number;
    EXPECT_EQ(s.statusCode, c.status) << c.number;
    // Clears the slot again, because the loop at the end expects a message code of 0 in each slot,
    // this one included.
    s.msgCode = s.statusCode = 0;
    std::memset(&s.jds, 0, sizeof s.jds);
    std::memset(&s.jdsErr, 0, sizeof s.jdsErr);
  }
  // An object that belongs to no slot: nothing recorded anywhere.
  jpeg_decompress_struct stray{};
  JPGLJError err{};
  LibJPEG.std_error(&err.mgr);
  stray.err = &err.mgr;
  err.mgr.msg_code = 21;
  // No setjmp was done for this object, so the hook must simply return. Jumping through err.jump
  // would be undefined.
  jpgLibJPEGError_Exit(reinterpret_cast<j_common_ptr>(&stray));
  for (int id = 1; id <= 64; ++id) EXPECT_EQ(ljSlot[id].msgCode, 0);
  jpgLibJPEGFreeLibrary();
}

TEST(LibJpegSlots, EncoderBufferIsSizedAhead) {
  // The raw sizes are 30,000 and 300,000,000 bytes. The small image still gets 4,000,000, while
  // the large one gets 35 percent of its raw size.
  EXPECT_EQ(jpgLJEncoderBufferSize(24, 100, 100), 4000000u);
  EXPECT_EQ(jpgLJEncoderBufferSize(24, 10000, 10000), 105000000u);
}

// name becomes the last part of the test's name, so it may hold only letters and digits; options
// go to cjpeg and choose the kind of stream.
struct DecodeCase {
  const char *name;
  int channels;
  std::vector<std::string> options;
};

// Serves both the parameterised test and the plain TEST_F tests that follow. The latter have no
// parameter, so they must not call GetParam.
class LibJpegDecode : public LibJpegTest, public ::testing::WithParamInterface<DecodeCase> {};

// Whole decode and 16-line strips equal plain djpeg byte for byte.
TEST_P(LibJpegDecode, EqualsDjpeg) {
  const DecodeCase &c = GetParam();
  // 203 is not a multiple of 8 or 16, so the last block of each line is only partly used and a
  // decoder that hands out the block's width would be noticed.
  auto jpeg = jpgtest::cjpegImage(203, 40, c.channels, c.options);
  jpgtest::Pnm want = jpgtest::djpeg(jpeg);
  ASSERT_EQ(want.height, 40);

  uint8_t id = 0;
  long bits = 0, w = 0, h = 0, xr = -1, yr = -1, status = 1;
  ASSERT_EQ(jpgLibJPEGDecoderInitialize(&id, jpeg.data(), jpeg.size(), 1, &bits, &w, &h, &xr, &yr, &status), 0);
  EXPECT_GE(id, 1);
  EXPECT_LE(id, JPG_LJ_MAX_ID);
  EXPECT_EQ(bits, c.channels == 1 ? 8 : 24);
  EXPECT_EQ(w, 203);
  EXPECT_EQ(h, 40);
  // 614 bytes for colour, where the line itself has 609. The copy below takes only the 609, so
  // strides that were mixed up would shift the rows against djpeg's.
  const long bpl = w * bits / 8 + 5;  // a stride wider than the line
  std::vector<uint8_t> got;
  std::vector<long> strips;
  for (;;) {
    uint8_t *buf = nullptr;
    long before = jpgLibJPEGDecoderPosition(id);
    ASSERT_EQ(jpgLibJPEGDecoderReadStrip(&id, &buf, 16, bpl, &status), 0);
    // The number of lines comes from the change of position, since the read returns only a code.
    // At the end it still returns 0 with no progress, and that ends the loop; a buffer may exist
    // even then and is freed.
    long n = jpgLibJPEGDecoderPosition(id) - before;
    if (n == 0) {
      FreeMemory(buf);
      break;
    }
    strips.push_back(n);
    for (long y = 0; y < n; ++y) got.insert(got.end(), buf + y * bpl, buf + y * bpl + w * bits / 8);
    FreeMemory(buf);
  }
  // 40 lines in requests of 16 leave a last strip of 8, which must be reported as 8.
  EXPECT_EQ(strips, (std::vector<long>{16, 16, 8}));
  EXPECT_EQ(got, want.px);
  ASSERT_EQ(jpgLibJPEGDecoderFinish(&id, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(id, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, LibJpegDecode,
                         ::testing::Values(DecodeCase{"Gray", 1, {"-grayscale"}},
                                           DecodeCase{"Color420", 3, {"-sample", "2x2"}},
                                           DecodeCase{"Color444Restart", 3, {"-sample", "1x1", "-restart", "2"}},
                                           DecodeCase{"Progressive", 3, {"-progressive"}}),
                         [](const auto &info) { return std::string(info.param.name); });

// Channel sequences place R, G, B and the zero pad by the layout table; gray
// data stays one byte a pixel whatever sequence is asked.
TEST_F(LibJpegDecode, ChannelSequencesAndGray) {
  auto color = jpgtest::cjpegImage(37, 9, 3, {"-sample", "1x1"});
  const std::vector<uint8_t> rgb = jpgtest::djpeg(color).px;
  struct Case {
    long seq, bits;
    int r, g, b, pad, size;
  };
  // r, g, b and pad are byte offsets within a pixel of size bytes. A pad of -1 marks the
  // three-byte layout, which has no spare byte to check.
  const Case cases[] = {{2, 32, 0, 1, 2, 3, 4}, {3, 24, 2, 1, 0, -1, 3}, {4, 32, 2, 1, 0, 3, 4}, {5, 32, 1, 2, 3, 0, 4}};
  for (const Case &c : cases) {
    uint8_t id = 0;
    long bits = 0, w = 0, h = 0;
    ASSERT_EQ(jpgLibJPEGDecoderInitialize(&id, color.data(), color.size(), c.seq, &bits, &w, &h, nullptr, nullptr,
                                          nullptr),
              0);
    EXPECT_EQ(bits, c.bits);
    uint8_t *buf = nullptr;
    // A line count of 0 asks for all remaining lines. The stride has no padding here, so pixel i
    // starts at i * size across line ends.
    ASSERT_EQ(jpgLibJPEGDecoderReadStrip(&id, &buf, 0, w * c.size, nullptr), 0);
    for (long i = 0; i < w * h; ++i) {
      ASSERT_EQ(buf[i * c.size + c.r], rgb[i * 3]) << c.seq << " " << i;
      ASSERT_EQ(buf[i * c.size + c.g], rgb[i * 3 + 1]);
      ASSERT_EQ(buf[i * c.size + c.b], rgb[i * 3 + 2]);
      if (c.pad >= 0) {
        ASSERT_EQ(buf[i * c.size + c.pad], 0);
      }
    }
    FreeMemory(buf);
    EXPECT_EQ(jpgLibJPEGDecoderFinish(&id, nullptr), 0);
  }
  auto gray = jpgtest::cjpegImage(37, 9, 1, {"-grayscale"});
  uint8_t id = 0;
  long bits = 0, w = 0, h = 0;
  // Sequence 2 would give 32 bits for colour. On a gray stream the call has to report 8, and the
  // stride of w bytes relies on that.
  ASSERT_EQ(jpgLibJPEGDecoderInitialize(&id, gray.data(), gray.size(), 2, &bits, &w, &h, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(bits, 8);
  uint8_t *buf = nullptr;
  ASSERT_EQ(jpgLibJPEGDecoderReadStrip(&id, &buf, 0, w, nullptr), 0);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + w * h), jpgtest::djpeg(gray).px);
  FreeMemory(buf);
  // Read to its end already: a further whole-image request reads nothing.
  buf = nullptr;
  long status = 1;
  EXPECT_EQ(jpgLibJPEGDecoderReadStrip(&id, &buf, 0, w, &status), 0);
  EXPECT_EQ(status, 0);
  FreeMemory(buf);
  EXPECT_EQ(jpgLibJPEGDecoderFinish(&id, nullptr), 0);
}

TEST_F(LibJpegDecode, DensityInCentimetresIsReportedInInches) {
  auto jpeg = jpgtest::cjpegImage(16, 16, 1, {"-grayscale"});
  // Makes sure that the JFIF segment comes first, so that bytes 13 to 17 really are its unit and
  // density fields.
  ASSERT_EQ(std::memcmp(&jpeg[6], "JFIF", 5), 0);
  jpeg[13] = 2;  // units
  // Unit 2 means dots per centimetre: 118 * 2.54 = 299.72, reported as 300.
  jpeg[14] = 0, jpeg[15] = 118;
  jpeg[16] = 0, jpeg[17] = 118;
  uint8_t id = 0;
  long bits, w, h, xr = 0, yr = 0;
  ASSERT_EQ(jpgLibJPEGDecoderInitialize(&id, jpeg.data(), jpeg.size(), 0, &bits, &w, &h, &xr, &yr, nullptr), 0);
  EXPECT_EQ(xr, 300);
  EXPECT_EQ(yr, 300);
  // A decoder finished before its last line: a warning, and the slot is gone.
  long status = 0;
  EXPECT_EQ(jpgLibJPEGDecoderFinish(&id, &status), 0);
  EXPECT_EQ(status, -1007);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(jpgLibJPEGDecoderPosition(1), -1);
}

TEST_F(LibJpegDecode, RefusalsReleaseTheSlot) {
  auto jpeg = jpgtest::cjpegImage(16, 16, 1, {"-grayscale"});
  long status = 0;
  // 9 names no open decoder. Initialize, ReadStrip and Finish refuse it with codes of their own
  // and set it to 0, so the test sets it anew before each call.
  uint8_t id = 9;
  EXPECT_EQ(jpgLibJPEGDecoderInitialize(&id, jpeg.data(), jpeg.size(), 0, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, &status),
            -4000);
  EXPECT_EQ(status, -1015);
  EXPECT_EQ(id, 0);
  uint8_t *buf = nullptr;
  id = 9;
  EXPECT_EQ(jpgLibJPEGDecoderReadStrip(&id, &buf, 16, 16, &status), -4005);
  EXPECT_EQ(id, 0);
  id = 9;
  EXPECT_EQ(jpgLibJPEGDecoderFinish(&id, &status), -4000);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(jpgLibJPEGDecoderInitialize(&id, jpeg.data(), jpeg.size(), 6, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, &status),
            -4003);
  EXPECT_EQ(status, -1007);
  EXPECT_EQ(jpgLibJPEGDecoderInitialize(&id, nullptr, 10, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &status),
            -4003);

  // Data that is no JPEG: libjpeg's error comes back as a failure.
  std::vector<uint8_t> junk(100, 0x55);
  // Only the sign is checked, because the code depends on which message libjpeg raises for bytes
  // without a JPEG start marker.
  EXPECT_LT(jpgLibJPEGDecoderInitialize(&id, junk.data(), junk.size(), 0, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, &status),
            0);
  EXPECT_EQ(id, 0);

  // A stride too short for the line fails and releases the slot.
  long bits, w, h;
  ASSERT_EQ(jpgLibJPEGDecoderInitialize(&id, jpeg.data(), jpeg.size(), 0, &bits, &w, &h, nullptr, nullptr, nullptr),
            0);
  // The failing read sets id to 0, so the number is kept to ask afterwards whether the slot itself
  // was released.
  const uint8_t open = id;
  // 15 bytes for a line of 16 gray pixels.
  EXPECT_EQ(jpgLibJPEGDecoderReadStrip(&id, &buf, 16, w - 1, &status), -4003);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(jpgLibJPEGDecoderPosition(open), -1);

  // Not loaded.
  jpgLibJPEGFreeLibrary();
  EXPECT_EQ(jpgLibJPEGDecoderInitialize(&id, jpeg.data(), jpeg.size(), 0, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, &status),
            -4005);
  EXPECT_EQ(status, -1015);
}

// Every libjpeg slot taken: the ninth decoder is refused and leaves nothing held.
TEST_F(LibJpegDecode, NoMoreThanEightSlots) {
  auto jpeg = jpgtest::cjpegImage(16, 16, 1, {"-grayscale"});
  uint8_t ids[9] = {};
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(jpgLibJPEGDecoderInitialize(&ids[i], jpeg.data(), jpeg.size(), 0, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr),
              0);
  long status = 0;
  EXPECT_EQ(jpgLibJPEGDecoderInitialize(&ids[8], jpeg.data(), jpeg.size(), 0, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, &status),
            -4000);
  EXPECT_EQ(ids[8], 0);
  for (int i = 0; i < 8; ++i) jpgLibJPEGDecoderFinish(&ids[i], nullptr);
  // After the eight are finished a new decoder gets id 1 again. That shows both that finishing
  // frees a slot and that the search starts from the lowest one.
  ASSERT_EQ(jpgLibJPEGDecoderInitialize(&ids[0], jpeg.data(), jpeg.size(), 0, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr),
            0);
  EXPECT_EQ(ids[0], 1);
  jpgLibJPEGDecoderFinish(&ids[0], nullptr);
}

class LibJpegEncode : public LibJpegTest {
 protected:
  // Runs one image through Initialize, WriteStrip and Finish. lines may differ from h to give too
  // few or too many. An empty vector stands for a failed Finish; the library's buffer is freed in
  // either case.
  std::vector<uint8_t> encode(const std::vector<uint8_t> &px, long quality, long seq, long bits, long w, long h,
                              long lines, long *status) {
    uint8_t id = 0;
    EXPECT_EQ(jpgLibJPEGEncoderInitialize(&id, quality, seq, bits, w, h, 300, 200, status), 0);
    const long bpl = w * bits / 8;
    EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&id, px.data(), lines, bpl, status), 0);
    uint8_t *out = nullptr;
    unsigned long size = 0;
    long msg = jpgLibJPEGEncoderFinish(&id, &out, &size, status);
    EXPECT_EQ(id, 0);
    std::vector<uint8_t> v;
    if (msg == 0 && out) v.assign(out, out + size);
    FreeMemory(out);
    return v;
  }
};

// The quantisation tables equal cjpeg's at the mapped quality, the sampling
// follows the quality byte, and djpeg reads the stream cleanly.
TEST_F(LibJpegEncode, TablesMatchCjpegAndDjpegReadsIt) {
  struct Case {
    long byte;
    int quality;
    std::pair<int, int> sampling;
  };
  // The low half of the byte sets the quality in steps of 5.2 from 20: 0, 5, 10 and 15 give 20,
  // 46, 72 and 98. The high half picks the luma sampling, where 0 and 8 both give 2 x 1.
  const Case cases[] = {{0x0F, 98, {2, 1}}, {0x3F, 98, {2, 2}}, {0x10, 20, {1, 1}}, {0x25, 46, {1, 2}},
                        {0x8A, 72, {2, 1}}};
  const long w = 120, h = 50;
  auto px = jpgtest::makeImage(w, h, 3, 7);
  for (const Case &c : cases) {
    long status = 1;
    auto ours = encode(px, c.byte, 1, 24, w, h, h, &status);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(ours.empty());
    auto ref = jpgtest::cjpegImage(w, h, 3, {"-quality", std::to_string(c.quality), "-baseline"}, 7);
    auto qa = jpgtest::quantTables(ours), qb = jpgtest::quantTables(ref);
    EXPECT_EQ(qa[0], qb[0]) << c.byte;
    EXPECT_EQ(qa[1], qb[1]) << c.byte;
    EXPECT_EQ(jpgtest::lumaSampling(ours), c.sampling) << c.byte;
    jpgtest::ToolResult r = jpgtest::runTool({"djpeg", "-pnm"}, ours);
    EXPECT_EQ(r.status, 0);
    // djpeg reports damaged data as text on its error output, so an empty err is part of the check
    // beside the exit status.
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(ours[13], 1);  // dots per inch
    // JFIF densities are two bytes, high byte first: 300 is stored as 1 and 44. Different values
    // across and down, 300 and 200 from encode, would expose a swap.
    EXPECT_EQ(ours[14] << 8 | ours[15], 300);
    EXPECT_EQ(ours[16] << 8 | ours[17], 200);
  }
}

// Encoding a 32-bit source with each sequence equals encoding the same pixels
// as plain RGB; gray goes through unchanged.
TEST_F(LibJpegEncode, ChannelSequencesGatherRGB) {
  const long w = 33, h = 17;
  auto rgb = jpgtest::makeImage(w, h, 3, 3);
  long status = 0;
  auto want = encode(rgb, 0x0B, 1, 24, w, h, h, &status);
  struct Case {
    long seq, bits;
    int r, g, b, size;
  };
  const Case cases[] = {{2, 32, 0, 1, 2, 4}, {3, 24, 2, 1, 0, 3}, {4, 32, 2, 1, 0, 4}, {5, 32, 1, 2, 3, 4}};
  for (const Case &c : cases) {
    // The 0xEE stays in the unused byte of the four-byte layouts. Were it read as a colour, the
    // stream would differ from the one made from plain RGB.
    std::vector<uint8_t> px((size_t)w * h * c.size, 0xEE);
    for (long i = 0; i < w * h; ++i) {
      px[i * c.size + c.r] = rgb[i * 3];
      px[i * c.size + c.g] = rgb[i * 3 + 1];
      px[i * c.size + c.b] = rgb[i * 3 + 2];
    }
    EXPECT_EQ(encode(px, 0x0B, c.seq, c.bits, w, h, h, &status), want) << c.seq;
  }
  auto gray = jpgtest::makeImage(w, h, 1, 3);
  auto g = encode(gray, 0x1B, 0, 8, w, h, h, &status);
  jpgtest::Pnm back = jpgtest::djpeg(g);
  EXPECT_EQ(back.channels, 1);
  EXPECT_EQ(back.width, w);
}

TEST_F(LibJpegEncode, ShortAndEmptyImages) {
  const long w = 64, h = 100;
  auto px = jpgtest::makeImage(w, h, 3, 5);
  long status = 0;
  // Only 60 of the 100 declared lines are written. Finish still delivers a stream and reports the
  // shortage as status -1007.
  auto shortImage = encode(px, 0x0A, 1, 24, w, h, 60, &status);
  EXPECT_EQ(status, -1007);
  EXPECT_FALSE(shortImage.empty());
  // Lines beyond the height are dropped.
  auto full = encode(px, 0x0A, 1, 24, w, 50, 100, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(jpgtest::djpeg(full).height, 50);

  uint8_t id = 0;
  ASSERT_EQ(jpgLibJPEGEncoderInitialize(&id, 0x0A, 1, 24, w, h, 300, 300, nullptr), 0);
  uint8_t *out = nullptr;
  unsigned long size = 0;
  // With no line written there is nothing to complete: unlike the short image this is a failure,
  // with no output, and the slot is released all the same.
  EXPECT_EQ(jpgLibJPEGEncoderFinish(&id, &out, &size, &status), -4003);
  EXPECT_EQ(status, -1007);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(id, 0);
}

TEST_F(LibJpegEncode, Refusals) {
  struct Case {
    long quality, seq, bits, w, h;
    long msg, status;
  };
  // The rows cover the quality byte, the sequence, a depth that does not fit the sequence, and the
  // size. 0x40 is refused although the larger 0x8A is accepted above, so the byte has no simple
  // upper limit. A height of 70,000 does not fit JPEG's 16-bit size field.
  const Case cases[] = {{0x40, 1, 24, 8, 8, -4003, -1007}, {0x0A, 6, 24, 8, 8, -4003, -1007},
                        {0x0A, 1, 8, 8, 8, -4002, -1006},  {0x0A, 0, 16, 8, 8, -4002, -1006},
                        {0x0A, 1, 24, 0, 8, -4003, -1007}, {0x0A, 1, 24, 8, 70000, -4003, -1007}};
  for (const Case &c : cases) {
    // A start value other than 0 shows that a refused call clears the id.
    uint8_t id = 3;
    long status = 0;
    EXPECT_EQ(jpgLibJPEGEncoderInitialize(&id, c.quality, c.seq, c.bits, c.w, c.h, 300, 300, &status), c.msg);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(id, 0);
  }
  uint8_t id = 9;
  long status = 0;
  uint8_t line[24] = {};
  EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&id, line, 1, 24, &status), -4005);
  id = 9;
  uint8_t *out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(jpgLibJPEGEncoderFinish(&id, &out, &size, &status), -4000);
  id = 0;
  // Writing no lines succeeds even with id 0, which names no encoder, so callers may pass on an
  // empty strip.
  EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&id, line, 0, 24, &status), 0);
}

// A libjpeg whose scanline calls fail: -4004 from the line it fails on, and the
// slot is released.
TEST(LibJpegFailing, ScanlineFailureReportsProcessFail) {
  // A loaded library would be kept, so it has to go before the failing one can be bound. The slots
  // are emptied as well, so that none is left from another test.
  jpgLibJPEGFreeLibrary();
  jpgReset(nullptr, 1);
  jpgLibJPEGLoadLibrary(PM_STUB_FAILING, nullptr);
  ASSERT_EQ(jpgPMIsLibJPEGLoaded(), 1);
  auto jpeg = jpgtest::cjpegImage(40, 40, 3, {});
  uint8_t id = 0;
  long bits, w, h, status = 0;
  ASSERT_EQ(jpgLibJPEGDecoderInitialize(&id, jpeg.data(), jpeg.size(), 1, &bits, &w, &h, nullptr, nullptr, nullptr),
            0);
  uint8_t *buf = nullptr;
  // The first 16 lines still come through; the failure falls into the second strip. This shows
  // that an error in the middle of an image is reported by the call that meets it.
  EXPECT_EQ(jpgLibJPEGDecoderReadStrip(&id, &buf, 16, w * 3, &status), 0);
  FreeMemory(buf);
  // Null again, so that the check after the failed read shows that no buffer was left to the
  // caller.
  buf = nullptr;
  EXPECT_EQ(jpgLibJPEGDecoderReadStrip(&id, &buf, 16, w * 3, &status), -4004);
  EXPECT_EQ(status, -1015);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(buf, nullptr);

  auto px = jpgtest::makeImage(40, 40, 3);
  ASSERT_EQ(jpgLibJPEGEncoderInitialize(&id, 0x0A, 1, 24, 40, 40, 300, 300, nullptr), 0);
  EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&id, px.data(), 40, 120, &status), -4004);
  EXPECT_EQ(id, 0);
  // The slots are reset while the library that served them is still loaded, and only then is it
  // closed. Unloading it also lets a later test bind the real one.
  jpgReset(nullptr, 1);
  jpgLibJPEGFreeLibrary();
}

}  // namespace
