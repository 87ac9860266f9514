// Image-id interface: id table under concurrent use, windowed decoding rules
// and the EXIF text reader and writer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "jpeg/JPGJpegLib.h"
#include "jpeg/testing/JpegSupport.h"

namespace {

// Encodes a generated image with tightly packed lines, at quality 75 and 200 dpi. It uses EXPECT
// because the ASSERT macros need a function that returns void.
std::vector<uint8_t> ownLibJpeg(long w, long h, long bits, long sampling = 0) {
  auto px = jpgtest::makeImage((int)w, (int)h, (int)(bits / 8));
  int id = 0;
  unsigned long size = 0;
  const JpgEncodeSetup setup{0, sampling, 75, bits, bits == 8 ? 0 : 1, w, h, 200, 200};
  EXPECT_EQ(PMJPGJpegEncoderImage(&id, px.data(), w * bits / 8, &setup, &size), JPGMsg_Ok);
  std::vector<uint8_t> out(size);
  EXPECT_EQ(PMJPGReadJFIF(&id, out.data(), size), JPGMsg_Ok);
  return out;
}

// Opens for decoding, not for information only, so a success leaves an id that the test must use
// up or reset.
int openDecoder(const std::vector<uint8_t> &j, int *id, JpgHeaderFacts *facts = nullptr) {
  return PMJPGWriteJFIF(id, j.data(), j.size(), 0, facts);
}

// Counts the free ids by taking them until none is left, then gives them back. Any id a test has
// leaked makes the result smaller than 64.
int freeIds() {
  std::vector<int> held;
  for (;;) {
    int id = 0;
    if (jpgAssignImageId(&id) != JPGMsg_Ok) break;
    held.push_back(id);
  }
  for (int id : held) PMJPGResetJpeg(&id);
  return (int)held.size();
}

TEST(ImageIds, SixtyFourIdsThenBusy) {
  std::vector<int> ids(JPG_MAX_IMAGE_ID, 0);
  for (auto &id : ids) ASSERT_EQ(jpgAssignImageId(&id), JPGMsg_Ok);
  int extra = 0;
  EXPECT_EQ(jpgAssignImageId(&extra), JPGMsg_NoFreeId);
  EXPECT_EQ(extra, 0);
  // Minus one resets the whole table, and the variable itself comes back as 0.
  int all = -1;
  EXPECT_EQ(PMJPGResetJpeg(&all), JPGMsg_Ok);
  EXPECT_EQ(all, 0);
  EXPECT_EQ(freeIds(), JPG_MAX_IMAGE_ID);
  // A number outside 1 to 64 is accepted by the reset and only set to 0.
  int outside = 100;
  EXPECT_EQ(PMJPGResetJpeg(&outside), JPGMsg_Ok);
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(PMJPGResetJpeg(nullptr), JPGMsg_Ok);
  EXPECT_EQ(jpgAssignImageId(nullptr), JPGMsg_BadParam);
}

// Eight threads make 800 decodes in total against 64 ids, so ids that were not given back would
// soon run out. The expected pixels come from a decode made before the threads start.
TEST(ImageIds, ConcurrentAssignmentAndDecoding) {
  auto jpeg = ownLibJpeg(64, 48, 24, 48);
  std::vector<uint8_t> expect(64 * 48 * 3);
  {
    int id = 0;
    ASSERT_EQ(openDecoder(jpeg, &id), JPGMsg_Ok);
    ASSERT_EQ(PMJPGJpegDecoder(&id, expect.data(), 24, 1, 64 * 3), JPGMsg_Ok);
  }
  // The threads count failures here and the main thread checks the sum after joining them.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        int id = 0;
        if (openDecoder(jpeg, &id) != JPGMsg_Ok) {
          ++failures;
          continue;
        }
        std::vector<uint8_t> px(expect.size());
        // Decoding the whole image must also release the id, hence the check for 0.
        if (PMJPGJpegDecoder(&id, px.data(), 24, 1, 64 * 3) != JPGMsg_Ok || px != expect || id != 0) ++failures;
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(freeIds(), JPG_MAX_IMAGE_ID);
}

TEST(ImageIds, InformationOnlyTakesNoId) {
  auto jpeg = ownLibJpeg(100, 37, 24, 48);
  JpgHeaderFacts f = {};
  // Preset to a value the reader would not report, so the 0 expected below proves that the field
  // was written.
  f.stripMCUCount = -1;
  EXPECT_EQ(PMJPGWriteJFIF(nullptr, jpeg.data(), jpeg.size(), 1, &f), JPGMsg_Ok);
  EXPECT_EQ(f.bitsPerPixel, 24);
  EXPECT_EQ(f.width, 100);
  EXPECT_EQ(f.height, 37);
  EXPECT_EQ(f.xResolution, 200);
  // 100 pixels need 7 MCUs of 16 and 37 lines need 3, each rounded up, which makes 21.
  EXPECT_EQ(f.mcuCount, 7 * 3);
  EXPECT_EQ(f.stripCount, 1);
  EXPECT_EQ(f.stripMCUCount, 0);
  EXPECT_EQ(f.mcuWidth, 16);
  EXPECT_EQ(freeIds(), JPG_MAX_IMAGE_ID);
  // Keeping the stream needs a place for the id, so a null pointer is allowed only for
  // information.
  EXPECT_EQ(PMJPGWriteJFIF(nullptr, jpeg.data(), jpeg.size(), 0, &f), JPGMsg_BadParam);
  int id = 0;
  EXPECT_EQ(PMJPGGetJFIFInfo(&id, &f), JPGMsg_WrongState);
}

// Decodes the same gray image once whole and once in windows of 16, 16 and 5 lines, and expects
// equal pixels.
TEST(WindowedDecode, WindowRulesAndRelease) {
  auto gray = ownLibJpeg(100, 37, 8);
  std::vector<uint8_t> whole(100 * 37), parts(100 * 37);
  int id = 0;
  ASSERT_EQ(openDecoder(gray, &id), JPGMsg_Ok);
  ASSERT_EQ(PMJPGJpegDecoder(&id, whole.data(), 8, 0, 100), JPGMsg_Ok);
  ASSERT_EQ(openDecoder(gray, &id), JPGMsg_Ok);
  ASSERT_EQ(PMJPGJpegDecoderStrip(&id, parts.data(), 8, 0, 0, 16, 100), JPGMsg_Ok);
  ASSERT_NE(id, 0);
  JpgHeaderFacts f = {};
  // The header facts remain available between two windows.
  EXPECT_EQ(PMJPGGetJFIFInfo(&id, &f), JPGMsg_Ok);
  ASSERT_EQ(PMJPGJpegDecoderStrip(&id, parts.data() + 1600, 8, 0, 16, 16, 100), JPGMsg_Ok);
  ASSERT_EQ(PMJPGJpegDecoderStrip(&id, parts.data() + 3200, 8, 0, 32, 5, 100), JPGMsg_Ok);
  EXPECT_EQ(id, 0) << "the window with the last line releases the id";
  EXPECT_EQ(parts, whole);

  struct Bad {
    const char *name;
    long bits, seq, posY, lines, stride;
    int result;
  } cases[] = {
      {"24 lines not reaching the end", 8, 0, 0, 24, 100, JPGMsg_BadParam},
      {"line one byte short", 8, 0, 0, 16, 99, JPGMsg_BadParam},
      {"start not a multiple of 16", 8, 0, 8, 16, 100, JPGMsg_BadParam},
      {"start past the end", 8, 0, 48, 16, 100, JPGMsg_BadParam},
      {"16 bits", 16, 0, 0, 16, 200, JPGMsg_BadParam},
      {"sequence 6", 8, 6, 0, 16, 100, JPGMsg_BadParam},
      {"colour from gray", 24, 1, 0, 16, 300, JPGMsg_NotSupported},
  };
  // Large enough for the widest case, 100 pixels of 24 bits on 37 lines.
  std::vector<uint8_t> buf(300 * 37);
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each refused call releases its id, so every case opens the stream anew.
    ASSERT_EQ(openDecoder(gray, &id), JPGMsg_Ok);
    EXPECT_EQ(PMJPGJpegDecoderStrip(&id, buf.data(), c.bits, c.seq, c.posY, c.lines, c.stride), c.result);
    EXPECT_EQ(id, 0);
  }
  auto colour = ownLibJpeg(32, 16, 24);
  ASSERT_EQ(openDecoder(colour, &id), JPGMsg_Ok);
  EXPECT_EQ(PMJPGJpegDecoderStrip(&id, buf.data(), 8, 0, 0, 16, 32), JPGMsg_NotSupported);
  EXPECT_EQ(id, 0);
  // The refused call above left the id at 0, which no longer names an image.
  EXPECT_EQ(PMJPGJpegDecoder(&id, buf.data(), 8, 0, 32), JPGMsg_WrongState);
  EXPECT_EQ(PMJPGJpegDecoderStrip(nullptr, buf.data(), 8, 0, 0, 16, 32), JPGMsg_BadParam);
}

TEST(WindowedDecode, RestartIntervalsAreReported) {
  if (!jpgtest::haveTool("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  // The project's own encoder sets the restart interval to 0, so the stream comes from cjpeg; 2B
  // asks for a restart marker after every 2 MCUs.
  auto r = jpgtest::runTool({"cjpeg", "-restart", "2B"}, jpgtest::makePnm(48, 32, 3, jpgtest::makeImage(48, 32, 3)));
  ASSERT_EQ(r.status, 0);
  int id = 0;
  JpgHeaderFacts facts = {};
  ASSERT_EQ(openDecoder(r.out, &id, &facts), JPGMsg_Ok);
  EXPECT_GT(facts.stripMCUCount, 0);
  // Nothing was decoded, so the id has to be given back by hand.
  PMJPGResetJpeg(&id);
}

// APP1 with an EXIF directory holding Software and Artist texts.
std::vector<uint8_t> exifSegment(bool motorola, const std::string &software, const std::string &artist) {
  jpgtest::TiffBytes tiff(motorola);
  auto &t = tiff.bytes;
  tiff.w16(2);
  // Offset of the first text from the start of the TIFF data: 8 bytes of header, 2 for the entry
  // count, two entries of 12 and 4 for the next directory, 38 in all.
  uint32_t data = 8 + 2 + 24 + 4;
  std::vector<uint8_t> values;
  for (auto *txt : {&software, &artist}) {
    tiff.w16(txt == &software ? 305 : 315);
    tiff.w16(2);
    // The TIFF count includes the terminating zero, so "Bo" counts 3 and fits into the entry,
    // padded to 4 bytes.
    uint32_t count = (uint32_t)txt->size() + 1;
    tiff.w32(count);
    if (count <= 4) {
      uint8_t v[4] = {};
      std::memcpy(v, txt->c_str(), txt->size());
      t.insert(t.end(), v, v + 4);
    } else {
      tiff.w32(data + (uint32_t)values.size());
      values.insert(values.end(), txt->c_str(), txt->c_str() + count);
    }
  }
  tiff.w32(0);
  t.insert(t.end(), values.begin(), values.end());
  std::vector<uint8_t> seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  seg.insert(seg.end(), t.begin(), t.end());
  // The length field is big-endian in either TIFF byte order, and counts itself but not the two
  // marker bytes.
  seg[2] = (uint8_t)((seg.size() - 2) >> 8);
  seg[3] = (uint8_t)(seg.size() - 2);
  return seg;
}

std::vector<uint8_t> withApp1(std::vector<uint8_t> j, const std::vector<uint8_t> &seg) {
  j.insert(j.begin() + 20, seg.begin(), seg.end());  // behind SOI and the 18-byte APP0
  return j;
}

TEST(ExifTexts, ReadsBothByteOrdersAndShortValues) {
  auto base = ownLibJpeg(16, 16, 8);
  for (bool motorola : {true, false}) {
    SCOPED_TRACE(motorola);
    auto j = withApp1(base, exifSegment(motorola, "Scan Utility 2.1", "Bo"));
    char rec[JPG_EXIF_RECORD];
    // The filler shows what the reader touches: the texts compare equal only if it zeroes the rest
    // of their fields.
    std::memset(rec, 'x', sizeof(rec));
    ASSERT_EQ(PMJPGReadEXIFImageInfo(rec, j.data(), j.size()), JPGMsg_Ok);
    EXPECT_STREQ(rec, "Scan Utility 2.1");
    EXPECT_STREQ(rec + JPG_EXIF_TEXT, "Bo");
  }
  // A first APP1 that is not EXIF leaves the record as passed.
  std::string xmp = "http://ns.adobe.com/xap/1.0/ some XMP data follows here";
  std::vector<uint8_t> seg(4 + xmp.size());
  seg[0] = 0xFF;
  seg[1] = 0xE1;
  // The text is short enough for the low length byte alone, yet longer than the reader's minimum,
  // so that the Exif signature decides.
  seg[3] = (uint8_t)(xmp.size() + 2);
  std::memcpy(seg.data() + 4, xmp.data(), xmp.size());
  auto j = withApp1(base, seg);
  char rec[JPG_EXIF_RECORD];
  std::memset(rec, 'x', sizeof(rec));
  EXPECT_EQ(PMJPGReadEXIFImageInfo(rec, j.data(), j.size()), JPGMsg_Ok);
  EXPECT_EQ(rec[0], 'x');
  // An entry whose value lies outside the segment is damaged data.
  auto bad = exifSegment(true, "A text longer than four", "");
  // Index 31 skips 10 bytes up to the TIFF data, 8 of header, 2 of count, 8 of tag, type and
  // count, and 3 high offset bytes. The offset becomes 240, while the TIFF data is only 62 bytes
  // long.
  bad[10 + 8 + 2 + 8 + 3] = 0xF0;  // value offset of the first entry
  j = withApp1(base, bad);
  EXPECT_EQ(PMJPGReadEXIFImageInfo(rec, j.data(), j.size()), JPGMsg_DamagedHeader);
  EXPECT_EQ(PMJPGReadEXIFImageInfo(rec, base.data(), 0), JPGMsg_BadParam);
  // Dropping the first two bytes removes the SOI marker.
  std::vector<uint8_t> noSoi(base.begin() + 2, base.end());
  EXPECT_EQ(PMJPGReadEXIFImageInfo(rec, noSoi.data(), noSoi.size()), JPGMsg_DamagedHeader);
}

TEST(ExifTexts, WriterReplacesTheSegmentAndWorksInPlace) {
  auto base = withApp1(ownLibJpeg(16, 16, 24), exifSegment(false, "Old writer", "Old artist"));
  char rec[JPG_EXIF_RECORD] = {};
  std::strcpy(rec, "New writer");
  std::strcpy(rec + JPG_EXIF_TEXT, "Eve");
  // The output can grow by one new APP1, so the buffer has that much extra room.
  std::vector<uint8_t> separate(base.size() + JPG_EXIF_APP1_MAX);
  unsigned long size = 0;
  ASSERT_EQ(PMJPGWriteEXIFImageInfo(rec, base.data(), base.size(), separate.data(), &size), JPGMsg_Ok);
  separate.resize(size);
  std::vector<uint8_t> inPlace(base);
  inPlace.resize(base.size() + JPG_EXIF_APP1_MAX);
  unsigned long size2 = 0;
  // Source and destination are the same buffer; the source size stays that of the stream, without
  // the extra room.
  ASSERT_EQ(PMJPGWriteEXIFImageInfo(rec, inPlace.data(), base.size(), inPlace.data(), &size2), JPGMsg_Ok);
  inPlace.resize(size2);
  EXPECT_EQ(inPlace, separate);
  char back[JPG_EXIF_RECORD] = {};
  ASSERT_EQ(PMJPGReadEXIFImageInfo(back, separate.data(), separate.size()), JPGMsg_Ok);
  EXPECT_STREQ(back, "New writer");
  EXPECT_STREQ(back + JPG_EXIF_TEXT, "Eve");
  int app1 = 0;
  // Entropy-coded data has a zero byte stuffed behind 0xFF, so this pair occurs there only as a
  // real marker.
  for (size_t i = 0; i + 1 < separate.size(); ++i) app1 += separate[i] == 0xFF && separate[i + 1] == 0xE1;
  EXPECT_EQ(app1, 1) << "the old EXIF segment is dropped";
  // Without a record: a plain copy.
  std::vector<uint8_t> copy(base.size());
  // The old EXIF segment stays too, since only a new record replaces it.
  ASSERT_EQ(PMJPGWriteEXIFImageInfo(nullptr, base.data(), base.size(), copy.data(), &size), JPGMsg_Ok);
  EXPECT_EQ(size, base.size());
  EXPECT_EQ(copy, base);
  // A 256-character text fills its field without a terminator.
  std::memset(rec, 's', JPG_EXIF_TEXT);
  std::vector<uint8_t> longText(base.size() + JPG_EXIF_APP1_MAX);
  ASSERT_EQ(PMJPGWriteEXIFImageInfo(rec, base.data(), base.size(), longText.data(), &size), JPGMsg_Ok);
  std::memset(back, 0, sizeof(back));
  ASSERT_EQ(PMJPGReadEXIFImageInfo(back, longText.data(), size), JPGMsg_Ok);
  // Compared by length, because a string comparison would run on into the Artist field.
  EXPECT_EQ(std::string(back, JPG_EXIF_TEXT), std::string(JPG_EXIF_TEXT, 's'));
  EXPECT_EQ(PMJPGWriteEXIFImageInfo(rec, base.data(), base.size(), nullptr, &size), JPGMsg_BadParam);
}

}  // namespace
