// Module frame: result mapping, quality byte, id reset, the own-codec dispatch
// of the exports, and the header and EXIF information operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "jpeg/JPGJpeg.h"
#include "jpeg/JPGJpegLib.h"
#include "jpeg/testing/LibJpegSupport.h"

namespace {

// Checks the JPEG exports against fixed answer codes, against the own codec's direct decode and
// against outside tools such as djpeg and exiftool. Decode takes the window and the facts by
// reference so that a test can write them as braced lists whose addresses stay valid for the call.
// Images come from cjpegImage or makeImage, pass through an export and are compared as bytes,
// pixels or texts. The ids come from one pool shared by the tests in a process, so a test that
// leaves an id open disturbs the count of free ids in EncoderChecksAndOutput.
long Decode(uint8_t *id, const uint8_t *jfif, unsigned long size, const JpgDecodeWindow &win, uint8_t **image,
            const JpgDecodedFacts &facts, long *status) {
  return jpgDecoder(id, jfif, size, &win, image, &facts, status);
}

TEST(JpegModule, ResultMapping) {
  // Results of zero or more map to message 0 and status 0. The row -301 pairs message 0 with an
  // error status, so a caller has to look at both values to notice it.
  struct Case {
    int result;
    long msg, status;
  };
  const Case cases[] = {{1, 0, 0},
                        {0, 0, 0},
                        {5, 0, 0},
                        {-2, ERR_BADVALUE, SS_ILLEGALDATA},
                        {-3, ERR_PROCESSFAIL, SS_FAIL},
                        {-4, ERR_NOTSUPPORT, SS_ILLEGALDATA},
                        {-6, ERR_NOTAVAILABLE, SS_FAIL},
                        {-9, ERR_LOWMEMORY, SS_LOWMEMORY},
                        {-10, ERR_BADVALUE, SS_BADVALUE},
                        {-301, 0, SS_ILLEGALDATA},
                        {-302, ERR_NOTAVAILABLE, SS_ILLEGALDATA},
                        {-5, ERR_UNKNOWN, SS_ILLEGALDATA},
                        {-8, ERR_UNKNOWN, SS_ILLEGALDATA}};
  for (const Case &c : cases) {
    // 99 is not an expected status, so a success row passes only when the function really writes
    // 0.
    long status = 99;
    EXPECT_EQ(jpgGetPMMessage(c.result, &status), c.msg) << c.result;
    EXPECT_EQ(status, c.status) << c.result;
    // The status pointer may be null, and the message must come out the same without it.
    EXPECT_EQ(jpgGetPMMessage(c.result, nullptr), c.msg);
  }
}

TEST(JpegModule, QualityByte) {
  // The low four bits of the byte index this table: 0x8F picks entry 15, which is 98. The upper
  // bits choose the sampling, and 0x8F answers 32 just as 0x0F does, so the top bit changes
  // neither value. 0x40 answers 255, and the encoder test expects a refusal for that byte.
  const int qualities[16] = {20, 25, 30, 35, 40, 46, 51, 56, 61, 66, 72, 77, 82, 87, 92, 98};
  for (int q = 0; q < 16; ++q) EXPECT_EQ(jpgQualityOfByte(q), qualities[q]);
  EXPECT_EQ(jpgSamplingOfByte(0x0F), 32);
  EXPECT_EQ(jpgSamplingOfByte(0x1F), 0);
  EXPECT_EQ(jpgSamplingOfByte(0x2F), 16);
  EXPECT_EQ(jpgSamplingOfByte(0x3F), 48);
  EXPECT_EQ(jpgSamplingOfByte(0x40), 255);
  EXPECT_EQ(jpgSamplingOfByte(0x8F), 32);
  EXPECT_EQ(jpgQualityOfByte(0x8F), 98);
}

// Reference decode that bypasses the exports and calls the own codec directly. The output holds
// exactly bpl times height bytes, so bpl must fit the pixel format: 75 pixels of 4 bytes need 300.
std::vector<uint8_t> ownDecode(const std::vector<uint8_t> &jpeg, long bits, long seq, long bpl) {
  int id = 0;
  JpgHeaderFacts f = {};
  EXPECT_EQ(PMJPGWriteJFIF(&id, jpeg.data(), jpeg.size(), 0, &f), JPGMsg_Ok);
  std::vector<uint8_t> out((size_t)bpl * f.height);
  EXPECT_EQ(PMJPGJpegDecoder(&id, out.data(), bits, seq, bpl), JPGMsg_Ok);
  PMJPGResetJpeg(&id);
  return out;
}

// Windows of 16 lines concatenated equal the whole decode, which equals the own
// codec's; the id stays open between windows and after a whole decode.
TEST(JpegDispatch, WindowsEqualTheWholeDecode) {
  auto jpeg = jpgtest::cjpegImage(75, 53, 3, {"-sample", "2x2"});
  const std::vector<uint8_t> want = ownDecode(jpeg, 32, 5, 300);
  uint8_t id = 0;
  // A null buffer pointer asks the decoder to allocate the image; the test then owns it and has to
  // pass it to FreeMemory.
  uint8_t *whole = nullptr;
  long bits, w, h, bpl, xr = 0, yr = 0, status = 1;
  ASSERT_EQ(Decode(&id, jpeg.data(), jpeg.size(), {0, 0, 5}, &whole, {&bits, &w, &h, &bpl, &xr, &yr}, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(bits, 32);
  EXPECT_EQ(bpl, 300);
  std::vector<uint8_t> got(whole, whole + bpl * h);
  // Counting the equal leading bytes makes a failure print the offset of the first difference
  // rather than two whole images.
  size_t diff = 0;
  while (diff < got.size() && got[diff] == want[diff]) ++diff;
  EXPECT_EQ(diff, want.size());
  EXPECT_EQ(id, 0);  // the last line was decoded: the id went back

  std::vector<uint8_t> joined;
  // With 53 lines the windows start at 0, 16, 32 and 48. The image and its size are passed again
  // each time, while the position is carried by the open id.
  for (long y = 0; y < h; y += 16) {
    uint8_t *strip = nullptr;
    ASSERT_EQ(
        Decode(&id, jpeg.data(), jpeg.size(), {y, 16, 5}, &strip, {&bits, &w, &h, &bpl, nullptr, nullptr}, &status), 0)
        << y;
    // The last window asks for 16 lines but holds 53 - 48 = 5, so only those rows may be copied
    // from the strip.
    const long n = y + 16 <= h ? 16 : h - y;
    joined.insert(joined.end(), strip, strip + n * bpl);
    FreeMemory(strip);
    // The id must stay open while lines remain and return to 0 with the final one: after the
    // window at 32 the end is 48, still below 53, and after the window at 48 it is 64.
    EXPECT_EQ(id != 0, y + 16 < h) << y;
  }
  EXPECT_EQ(joined, want);
  FreeMemory(whole);
}

TEST(JpegDispatch, WindowRules) {
  auto jpeg = jpgtest::cjpegImage(40, 36, 1, {"-grayscale"});
  long bits, w, h, bpl, status = 0;
  // One byte per gray pixel, 40 times 36. Passing this buffer instead of null lets the test see
  // that failures neither free nor replace it.
  std::vector<uint8_t> own(40 * 36, 0xAB);
  uint8_t *buf = own.data();
  uint8_t id = 0;
  // 20 lines that stop short of the last line, and a whole image from line 16.
  EXPECT_EQ(Decode(&id, jpeg.data(), jpeg.size(), {0, 20, 0}, &buf, {&bits, &w, &h, &bpl, nullptr, nullptr}, &status),
            ERR_BADVALUE);
  EXPECT_EQ(status, -1007);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(buf, own.data());  // the caller's buffer is never freed
  ASSERT_EQ(Decode(&id, jpeg.data(), jpeg.size(), {0, 16, 0}, &buf, {&bits, &w, &h, &bpl, nullptr, nullptr}, &status),
            0);
  EXPECT_EQ(Decode(&id, jpeg.data(), jpeg.size(), {16, 0, 0}, &buf, {&bits, &w, &h, &bpl, nullptr, nullptr}, &status),
            ERR_BADVALUE);
  // 20 lines that reach the last line are accepted.
  ASSERT_EQ(Decode(&id, jpeg.data(), jpeg.size(), {0, 16, 0}, &buf, {&bits, &w, &h, &bpl, nullptr, nullptr}, &status),
            0);
  EXPECT_EQ(Decode(&id, jpeg.data(), jpeg.size(), {16, 20, 0}, &buf, {&bits, &w, &h, &bpl, nullptr, nullptr}, &status),
            0);
  EXPECT_EQ(id, 0);
  // At the height: nothing decoded, success.
  ASSERT_EQ(Decode(&id, jpeg.data(), jpeg.size(), {0, 16, 0}, &buf, {&bits, &w, &h, &bpl, nullptr, nullptr}, &status),
            0);
  EXPECT_EQ(Decode(&id, jpeg.data(), jpeg.size(), {36, 16, 0}, &buf, {&bits, &w, &h, &bpl, nullptr, nullptr}, &status),
            0);
  // Drops any id that is still open. Without this the next call could continue an existing decode
  // instead of meeting a zero id.
  jpgReset(&id, 0);
  // A later window without an open id.
  EXPECT_EQ(Decode(&id, jpeg.data(), jpeg.size(), {16, 16, 0}, &buf, {&bits, &w, &h, &bpl, nullptr, nullptr}, &status),
            ERR_NOTAVAILABLE);
  EXPECT_EQ(status, -1015);
  // Bad arguments.
  EXPECT_EQ(
      Decode(nullptr, jpeg.data(), jpeg.size(), {0, 0, 0}, &buf, {&bits, &w, &h, &bpl, nullptr, nullptr}, &status),
      ERR_BADVALUE);
  EXPECT_EQ(status, -1013);
  // One missing output address is enough for a refusal, and it gives the same status as a missing
  // id address. An empty input gives a different one, -1007.
  EXPECT_EQ(Decode(&id, jpeg.data(), jpeg.size(), {0, 0, 0}, &buf, {nullptr, &w, &h, &bpl, nullptr, nullptr}, &status),
            ERR_BADVALUE);
  EXPECT_EQ(status, -1013);
  EXPECT_EQ(Decode(&id, jpeg.data(), 0, {0, 0, 0}, &buf, {&bits, &w, &h, &bpl, nullptr, nullptr}, &status),
            ERR_BADVALUE);
  EXPECT_EQ(status, -1007);
  // Not a JPEG.
  std::vector<uint8_t> junk(64, 0x11);
  // Just the sign is checked here; what counts is that a failed start leaves no id behind and the
  // caller's buffer pointer unchanged.
  EXPECT_LT(Decode(&id, junk.data(), junk.size(), {0, 0, 0}, &buf, {&bits, &w, &h, &bpl, nullptr, nullptr}, &status),
            0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(buf, own.data());
}

TEST(JpegDispatch, EncoderChecksAndOutput) {
  const long w = 50, h = 30;
  auto px = jpgtest::makeImage(w, h, 3, 2);
  // Each row spoils one argument of an otherwise valid request: the sampling bits, the channel
  // sequence, a depth that does not fit sequence 1, the width, and a line size of 149 where 50
  // pixels of 3 bytes need 150.
  struct Case {
    long quality, seq, bits, width, bpl;
    long msg, status;
  };
  const Case cases[] = {{0x40, 1, 24, w, w * 3, ERR_BADVALUE, SS_ILLEGALDATA},
                        {0x0A, 6, 24, w, w * 3, ERR_NOTSUPPORT, SS_BADMODE},
                        {0x0A, 1, 16, w, w * 3, ERR_NOTSUPPORT, SS_BADMODE},
                        {0x0A, 1, 24, 0, w * 3, ERR_BADVALUE, SS_ILLEGALDATA},
                        {0x0A, 1, 24, w, w * 3 - 1, ERR_BADVALUE, SS_ILLEGALDATA}};
  for (const Case &c : cases) {
    uint8_t *out = nullptr;
    unsigned long size = 7;
    long status = 0;
    // The request takes the bits before the sequence, the reverse of the order in Case, so the
    // fields are named one by one.
    const JpgEncodeRequest request{0, c.quality, c.bits, c.seq, c.width, h, c.bpl, 300, 300};
    EXPECT_EQ(jpgEncoder(px.data(), &request, &out, &size, &status), c.msg);
    EXPECT_EQ(status, c.status);
    // A refused request must leave no buffer, since this loop would never free one.
    EXPECT_EQ(out, nullptr);
  }
  uint8_t *out = nullptr;
  long status = 5;
  const JpgEncodeRequest request{0, 0x0A, 24, 1, w, h, w * 3, 300, 300};
  EXPECT_EQ(jpgEncoder(nullptr, &request, &out, nullptr, &status), ERR_BADVALUE);
  EXPECT_EQ(status, 5);  // no size pointer: the status is not written
  unsigned long size = 0;
  // With a size pointer present, a null request does write the status, unlike the call before it.
  EXPECT_EQ(jpgEncoder(px.data(), nullptr, &out, &size, &status), ERR_BADVALUE);
  EXPECT_EQ(status, SS_BADVALUE);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(jpgEncoder(px.data(), &request, &out, &size, &status), 0);
  std::vector<uint8_t> jpeg(out, out + size);
  FreeMemory(out);
  jpgtest::ToolResult r = jpgtest::runTool({"djpeg", "-pnm"}, jpeg);
  EXPECT_EQ(r.status, 0);
  // An empty error stream means that djpeg decoded the file without a warning.
  EXPECT_EQ(r.err, "");
  // Every id went back.
  int free = 0;
  // The id is set to 0 before each request, so every pass takes a new one until the pool is used
  // up. A refused or finished encode that kept its id would bring the count below 64. The reset
  // afterwards gives back the ids taken here.
  for (int id; jpgAssignImageId(&(id = 0)) == JPGMsg_Ok;) ++free;
  EXPECT_EQ(free, 64);
  jpgReset(nullptr, 1);
}

TEST(JpegInfo, HeaderFacts) {
  // One restart interval per MCU row makes each row a strip. With 8 by 8 units, 50 pixels round up
  // to 7 units and 33 lines to 5 rows, which gives 35 units in 5 strips of 7.
  auto gray = jpgtest::cjpegImage(50, 33, 1, {"-grayscale", "-restart", "1"});
  JpgHeaderFacts f = {};
  long status = 1;
  ASSERT_EQ(jpgGetJFIFImageInfo(gray.data(), gray.size(), &f, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(f.bitsPerPixel, 8);
  EXPECT_EQ(f.width, 50);
  EXPECT_EQ(f.height, 33);
  EXPECT_EQ(f.mcuWidth, 8);
  EXPECT_EQ(f.mcuHeight, 8);
  EXPECT_EQ(f.mcuCount, 7 * 5);
  EXPECT_EQ(f.stripMCUCount, 7);
  EXPECT_EQ(f.stripCount, 5);
  // Both outputs are optional, so the call can serve as a plain validity check.
  EXPECT_EQ(jpgGetJFIFImageInfo(gray.data(), gray.size(), nullptr, nullptr), 0);
  EXPECT_EQ(jpgGetJFIFImageInfo(nullptr, 10, &f, &status), ERR_BADVALUE);
  EXPECT_EQ(status, -1013);
  EXPECT_EQ(f.bitsPerPixel, 0);
  EXPECT_EQ(f.width, 0) << "an unread header answers all zero";
  EXPECT_EQ(jpgGetJFIFImageInfo(gray.data(), 0, nullptr, &status), ERR_BADVALUE);
  EXPECT_EQ(status, -1007);
}

// EXIF texts: written in place into an encoder's buffer, read back by us and
// by exiftool, cut at 256 bytes, absent texts left out.
TEST(JpegInfo, ExifTextsRoundTrip) {
  auto jpeg = jpgtest::cjpegImage(32, 32, 3, {});
  char info[512];
  // The filler shows that absent texts are written as empty strings and not just left alone.
  // Software occupies bytes 0 to 255 and Artist bytes 256 to 511.
  std::memset(info, 0x77, sizeof info);
  long status = 1;
  ASSERT_EQ(jpgReadEXIFImageInfo(jpeg.data(), jpeg.size(), info, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(info[0], 0);
  EXPECT_EQ(info[256], 0);

  std::memset(info, 0, sizeof info);
  std::string software(300, 'S');
  std::memcpy(info, software.data(), 256);  // a full field without a terminator
  std::strcpy(info + 256, "Scan Operator");
  // In place, as after the encoder: the buffer carries the reserve.
  std::vector<uint8_t> buf(jpeg.size() + JPG_EXIF_RESERVE);
  std::memcpy(buf.data(), jpeg.data(), jpeg.size());
  // A destination that is not null selects writing in place. The buffer needs JPG_EXIF_RESERVE
  // bytes beyond the image, because the texts make the file longer.
  uint8_t *dst = buf.data();
  unsigned long size = 0;
  ASSERT_EQ(jpgWriteEXIFImageInfo(buf.data(), jpeg.size(), &dst, &size, info, &status), 0);
  EXPECT_EQ(dst, buf.data());
  EXPECT_GT(size, jpeg.size());
  std::vector<uint8_t> withExif(buf.begin(), buf.begin() + (long)size);

  char back[512];
  ASSERT_EQ(jpgReadEXIFImageInfo(withExif.data(), withExif.size(), back, &status), 0);
  // A full field has no terminator, so the string is built from its length; reading it as a C
  // string would run on into Artist.
  EXPECT_EQ(std::string(back, 256), std::string(256, 'S'));
  EXPECT_STREQ(back + 256, "Scan Operator");
  jpgtest::ToolResult r = jpgtest::runTool({"exiftool", "-s3", "-Software", "-Artist"}, withExif);
  // The comparison is skipped where exiftool is not installed; the read back above still covers
  // the texts there.
  if (r.status != -1 || jpgtest::haveTool("exiftool")) {
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), std::string(256, 'S') + "\nScan Operator\n");
  }
  // Adding the texts must not alter the coded image, so both files have to decode to identical
  // pixels.
  EXPECT_EQ(jpgtest::djpeg(withExif).px, jpgtest::djpeg(jpeg).px);

  // Into a new buffer, with an empty Artist.
  std::memset(info + 256, 0, 256);
  // Null selects a newly allocated result, which is released with FreeMemory after copying.
  uint8_t *fresh = nullptr;
  ASSERT_EQ(jpgWriteEXIFImageInfo(jpeg.data(), jpeg.size(), &fresh, &size, info, &status), 0);
  std::vector<uint8_t> softwareOnly(fresh, fresh + size);
  FreeMemory(fresh);
  r = jpgtest::runTool({"exiftool", "-s3", "-Artist"}, softwareOnly);
  if (jpgtest::haveTool("exiftool")) {
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "");
  }

  EXPECT_EQ(jpgReadEXIFImageInfo(nullptr, 10, back, &status), ERR_BADVALUE);
  EXPECT_EQ(status, -1013);
  EXPECT_EQ(jpgReadEXIFImageInfo(jpeg.data(), 0, back, &status), ERR_BADVALUE);
  EXPECT_EQ(status, -1007);
  EXPECT_EQ(jpgWriteEXIFImageInfo(jpeg.data(), jpeg.size(), nullptr, &size, info, &status), ERR_BADVALUE);
  EXPECT_EQ(status, -1013);
  fresh = nullptr;
  EXPECT_EQ(jpgWriteEXIFImageInfo(jpeg.data(), 0, &fresh, &size, info, &status), ERR_BADVALUE);
  EXPECT_EQ(fresh, nullptr);
}

// A reset releases ids in both codecs; with the flag 0 and a byte holding 0 it
// releases nothing.
TEST(JpegModule, ResetReleasesBothCodecs) {
  // Starts from an empty pool, because the exact numbers expected below depend on it.
  jpgReset(nullptr, 1);
  uint8_t a = 0, b = 0, none = 0;
  ASSERT_EQ(jpgAssign(&a, nullptr), 0);
  ASSERT_EQ(jpgAssign(&b, nullptr), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  jpgReset(&none, 0);
  uint8_t c = 0;
  ASSERT_EQ(jpgAssign(&c, nullptr), 0);
  // Number 3 proves that the reset with a zero byte left 1 and 2 in use.
  EXPECT_EQ(c, 3);
  jpgReset(&a, 0);
  EXPECT_EQ(a, 0);
  ASSERT_EQ(jpgAssign(&a, nullptr), 0);
  // The freed number 1 is handed out again, ahead of the unused 4.
  EXPECT_EQ(a, 1);
  jpgReset(nullptr, 1);
  // Flag 1 released all ids without being given them, so numbering starts at 1 although b and c
  // were not returned singly.
  ASSERT_EQ(jpgAssign(&a, nullptr), 0);
  EXPECT_EQ(a, 1);
  jpgReset(nullptr, 1);
}

}  // namespace
