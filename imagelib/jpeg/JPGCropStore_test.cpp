// Page store of the crop pipelines: ids, joining JFIF strips, raw lines and
// compact mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "core/Pixmend.h"
#include "jpeg/JPGCrop.h"
#include "jpeg/testing/JpegCropSupport.h"

using namespace croptest;

namespace {

struct CropStore : ::testing::Test {
  // The records are shared by the whole process, so each test clears them all first; the first
  // assignment in a test then gives id 1.
  void SetUp() override { jpgPMReset(nullptr, 1); }
  void TearDown() override {
    jpgPMReset(nullptr, 1);
    // Removes the edition override, so that a test which sets one does not change the line limits
    // of the next.
    jpgCropSetEdition(nullptr);
  }
  uint8_t id = 0;
  long status = 0;
  // Works on the fixture's id and status, so a refused input can be seen as id falling back to 0.
  long feedJpeg(const Bytes &j) {
    return croptest::SetInput(&id, 0, {1, 0, 0, 0, 0, j.data(), j.size(), 0, 0, 0, 0, 0, 0, 0}, &status);
  }
  // The byte size is passed as 0: the extent follows from the height and the pitch, so px has to
  // hold h lines of pitch bytes. One resolution serves both directions.
  long feedRaw(const Bytes &px, int w, int h, int bits, int pitch, int yres, int compact = 0, int seq = 0) {
    return croptest::SetInput(&id, 0, {0, 0, compact, 0, 0, px.data(), 0, bits, seq, w, h, pitch, yres, yres}, &status);
  }
};

TEST_F(CropStore, NineAssignsLeaveTheNinthBusy) {
  uint8_t ids[9] = {};
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(jpgPMAssignedImageId(&ids[i], &status), 0);
    // Ids are handed out from 1 upwards, so the eighth call gets 8 and uses up the last one.
    EXPECT_EQ(ids[i], i + 1);
  }
  EXPECT_EQ(jpgPMAssignedImageId(&ids[8], &status), ERR_UNKNOWN);
  EXPECT_EQ(status, SS_FAIL);
  // The failed call hands out nothing, and the caller's id stays 0.
  EXPECT_EQ(ids[8], 0);
  EXPECT_EQ(jpgPMAssignedImageId(nullptr, &status), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(status, SS_BADVALUE);
}

TEST_F(CropStore, ResetCases) {
  ASSERT_EQ(jpgPMAssignedImageId(&id, &status), 0);
  ASSERT_EQ(id, 1);
  jpgPMReset(nullptr, 0);  // nothing
  EXPECT_TRUE(jpgPMIsBusy(1));
  uint8_t nine = 9;
  jpgPMReset(&nine, 0);
  // An id out of range is left alone, not set to 0, and the record of id 1 is not touched.
  EXPECT_EQ(nine, 9);
  EXPECT_TRUE(jpgPMIsBusy(1));
  jpgPMReset(&id, 0);
  EXPECT_EQ(id, 0);
  EXPECT_FALSE(jpgPMIsBusy(1));
  // Assigning over a held id releases it first.
  uint8_t a = 0, b = 0;
  jpgPMAssignedImageId(&a, &status);
  jpgPMAssignedImageId(&b, &status);
  // With a holding 1, the lowest free id is 2. The next call for a releases 1 before it searches,
  // so a gets 1 again rather than 3.
  EXPECT_EQ(b, 2);
  jpgPMAssignedImageId(&a, &status);
  EXPECT_EQ(a, 1);
}

TEST_F(CropStore, TwoThreadsNeverShareAnId) {
  // A second book of who holds which id, kept apart from the store's own flags. The exchange from
  // 0 fails only when the other thread has marked the same id.
  std::atomic<int> owner[JPG_CROP_MAX_ID + 1];
  for (auto &o : owner) o = 0;
  std::atomic<bool> clash{false};
  auto work = [&](int me) {
    for (int i = 0; i < 3000; ++i) {
      uint8_t mine = 0;
      long st = 0;
      if (jpgPMAssignedImageId(&mine, &st) != 0) continue;
      int expect = 0;
      if (!owner[mine].compare_exchange_strong(expect, me)) clash = true;
      // The mark is cleared before the id is released. The other way round, the other thread could
      // get the id at once, meet the old mark and report a false clash.
      owner[mine] = 0;
      jpgPMReset(&mine, 0);
    }
  };
  std::thread t1(work, 1), t2(work, 2);
  t1.join();
  t2.join();
  EXPECT_FALSE(clash);
}

// Two 64-line strips of one page joined into one record, checked with the
// outside tools, for plain strips, strips with an EXIF thumbnail, and strips
// with their own restart intervals.
enum class Fixture { Plain, Thumbnail, Restart };

struct JoinCase : CropStore, ::testing::WithParamInterface<Fixture> {};

// Goes through files because exiftool takes the thumbnail from a path and edits the strip in
// place. A failed write or edit returns empty bytes for the caller to check.
Bytes withThumbnail(const Bytes &jpg, const Bytes &thumb) {
  jpgtest::TempDir dir;
  std::string f = dir.file("strip.jpg"), t = dir.file("thumb.jpg");
  if (!jpgtest::writeFile(f, jpg) || !jpgtest::writeFile(t, thumb)) return {};
  auto r = jpgtest::runTool({"exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + t, f});
  if (r.status != 0) return {};
  auto c = jpgtest::runTool({"cat", f});
  return c.out;
}

TEST_P(JoinCase, StripsJoinIntoOneValidStream) {
  for (const char *tool : {"cjpeg", "djpeg", "jpeginfo", "exiftool"})
    if (!jpgtest::haveTool(tool)) GTEST_SKIP() << tool << " is not installed; it makes or checks the joined stream";
  const int w = 200, h = 128;
  Bytes px = jpgtest::makeImage(w, h, 3, 7);
  std::vector<std::string> args;
  // cjpeg counts this interval in MCU rows, so each strip carries a restart marker after every row
  // of MCUs.
  if (GetParam() == Fixture::Restart) args = {"-restart", "1"};
  Bytes s1 = cjpeg(w, 64, 3, rows(px, w, 3, 0, 64), args), s2 = cjpeg(w, 64, 3, rows(px, w, 3, 64, 64), args);
  ASSERT_FALSE(s1.empty());
  if (GetParam() == Fixture::Thumbnail) {
    Bytes thumb = cjpeg(20, 20, 3, jpgtest::makeImage(20, 20, 3, 3));
    s1 = withThumbnail(s1, thumb);
    s2 = withThumbnail(s2, thumb);
    ASSERT_FALSE(s1.empty());
    ASSERT_NE(std::search(s1.begin(), s1.end(), thumb.begin(), thumb.begin() + 4), s1.end());
  }
  ASSERT_EQ(jpgPMAssignedImageId(&id, &status), 0);
  ASSERT_EQ(feedJpeg(s1), 0) << status;
  ASSERT_EQ(feedJpeg(s2), 0) << status;
  ASSERT_EQ(jpgPMFinishInput(&id, 0, 0, 0, &status), 0);
  jpgCropRecord &r = *jpgPMRecord(id);
  // Equal width and equal height let the second strip join the first, so there is one record with
  // a strip count of 2 and the summed height.
  ASSERT_EQ(r.nImageStripNum, 1);
  EXPECT_EQ(r.nImageHeight, 128);
  jpgCropImage *img = image(id, 0);
  EXPECT_EQ(img->nStripCount, 2);
  Bytes joined = stored(img);
  // The offset counts from the segment's length field: two length bytes and the precision byte
  // stand before the height.
  EXPECT_EQ(segmentField(joined, 0xC0, 3), 128);
  // A width of 200 makes 13 MCUs a row and 64 lines make 4 rows, so 52. Plain strips need a
  // restart at the seam, because the second strip was coded with fresh predictors; strips with
  // their own interval keep 13.
  const int mcusPerStrip = ((w + 15) / 16) * (64 / 16);
  EXPECT_EQ(segmentField(joined, 0xDD, 2), GetParam() == Fixture::Restart ? (w + 15) / 16 : mcusPerStrip);

  auto info = jpgtest::runTool({"jpeginfo", "-c"}, joined);
  EXPECT_EQ(info.status, 0) << std::string(info.out.begin(), info.out.end());
  jpgtest::Pnm whole, a, b;
  std::string err;
  // The first decode, with default options, checks that djpeg has nothing to complain about.
  ASSERT_TRUE(djpeg(joined, &whole, &err));
  EXPECT_EQ(err, "");
  // Smooth upsampling would blend chroma across the seam, which two separate decodes cannot do.
  // Without it the joined page must equal the stacked strips pixel for pixel.
  ASSERT_TRUE(djpeg(joined, &whole, nullptr, {"-nosmooth"}));
  ASSERT_TRUE(djpeg(s1, &a, nullptr, {"-nosmooth"}));
  ASSERT_TRUE(djpeg(s2, &b, nullptr, {"-nosmooth"}));
  Bytes stacked = a.px;
  stacked.insert(stacked.end(), b.px.begin(), b.px.end());
  EXPECT_EQ(whole.height, 128);
  EXPECT_TRUE(whole.px == stacked);
}

INSTANTIATE_TEST_SUITE_P(CropJoin, JoinCase, ::testing::Values(Fixture::Plain, Fixture::Thumbnail, Fixture::Restart));

TEST_F(CropStore, TallerStripStartsARecordShorterOneClosesIt) {
  if (!jpgtest::haveTool("cjpeg")) GTEST_SKIP() << "cjpeg is not installed; it makes the strips of differing heights";
  const int w = 64;
  Bytes px = jpgtest::makeImage(w, 512, 1, 2);
  Bytes s64 = cjpeg(w, 64, 1, rows(px, w, 1, 0, 64)), s96 = cjpeg(w, 96, 1, rows(px, w, 1, 0, 96)),
        s32 = cjpeg(w, 32, 1, rows(px, w, 1, 0, 32)),
        sRst = cjpeg(w, 64, 1, rows(px, w, 1, 0, 64), {"-restart", "2"});
  ASSERT_EQ(jpgPMAssignedImageId(&id, &status), 0);
  ASSERT_EQ(feedJpeg(s64), 0);
  ASSERT_EQ(feedJpeg(s64), 0);
  ASSERT_EQ(feedJpeg(s96), 0);
  // The record was started by 64-line strips, so the 96-line one cannot join and starts the second
  // record.
  EXPECT_EQ(jpgPMRecord(id)->nImageStripNum, 2) << "taller than the record's strips";
  ASSERT_EQ(feedJpeg(s96), 0);
  ASSERT_EQ(feedJpeg(s32), 0);
  EXPECT_EQ(jpgPMRecord(id)->nImageStripNum, 2) << "a shorter strip joins";
  EXPECT_EQ(image(id, 1)->nIsClosed, 1) << "and closes";
  // The 32-line strip before this one closed the record, so even a strip of the same height has to
  // start the third.
  ASSERT_EQ(feedJpeg(s32), 0);
  EXPECT_EQ(jpgPMRecord(id)->nImageStripNum, 3);
  // A strip with restart markers of another interval does not join; after it
  // a plain strip starts a record again.
  jpgPMReset(&id, 0);
  ASSERT_EQ(jpgPMAssignedImageId(&id, &status), 0);
  ASSERT_EQ(feedJpeg(s64), 0);
  ASSERT_EQ(feedJpeg(sRst), 0);
  ASSERT_EQ(feedJpeg(s64), 0);
  EXPECT_EQ(jpgPMRecord(id)->nImageStripNum, 3);
  // The page height sums over the records, here three of 64 lines.
  EXPECT_EQ(jpgPMRecord(id)->nImageHeight, 192);
}

TEST_F(CropStore, RefusedInputResetsTheId) {
  if (!jpgtest::haveTool("cjpeg"))
    GTEST_SKIP() << "cjpeg is not installed; it makes the refused and accepted JFIF inputs";
  Bytes gray = cjpeg(64, 64, 1, jpgtest::makeImage(64, 64, 1));
  Bytes wide = cjpeg(80, 64, 1, jpgtest::makeImage(80, 64, 1));
  // 4096 bytes cover each raw shape in the table, for example 64 lines of pitch 64 or 64 lines of
  // pitch 48.
  Bytes raw(64 * 64, 128);
  struct Case {
    const char *name;
    // The first step is the accepted input that sets the page's kind, width or depth; null means
    // the refused input comes first.
    std::function<long(CropStore &)> first, second;
    long msg, st;
  };
  const Bytes shortJ(gray.begin(), gray.begin() + 255);
  std::vector<Case> cases = {
      {"255 bytes", nullptr, [&](CropStore &t) { return t.feedJpeg(shortJ); }, ERR_BADVALUE, SS_ILLEGALDATA},
      {"other width", [&](CropStore &t) { return t.feedJpeg(gray); }, [&](CropStore &t) { return t.feedJpeg(wide); },
       ERR_BADVALUE, SS_ILLEGALDATA},
      {"raw after JFIF", [&](CropStore &t) { return t.feedJpeg(gray); },
       [&](CropStore &t) { return t.feedRaw(raw, 64, 64, 8, 64, 300); }, ERR_BADVALUE, SS_ILLEGALDATA},
      {"JFIF after raw", [&](CropStore &t) { return t.feedRaw(raw, 64, 64, 8, 64, 300); },
       [&](CropStore &t) { return t.feedJpeg(gray); }, ERR_BADVALUE, SS_ILLEGALDATA},
      {"raw other depth", [&](CropStore &t) { return t.feedRaw(raw, 64, 64, 8, 64, 300); },
       [&](CropStore &t) { return t.feedRaw(raw, 16, 64, 24, 48, 300); }, ERR_BADVALUE, SS_ILLEGALDATA},
      {"raw 16 bits", nullptr, [&](CropStore &t) { return t.feedRaw(raw, 32, 64, 16, 64, 300); }, ERR_NOTSUPPORT,
       SS_NOTSUPPORT},
      {"raw pitch short", nullptr, [&](CropStore &t) { return t.feedRaw(raw, 64, 64, 8, 63, 300); }, ERR_BADVALUE,
       SS_ILLEGALDATA},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Starting over for each case makes the id 1 again, which the busy check at the end of the
    // loop relies on.
    jpgPMReset(nullptr, 1);
    id = 0;
    ASSERT_EQ(jpgPMAssignedImageId(&id, &status), 0);
    if (c.first) {
      ASSERT_EQ(c.first(*this), 0);
    }
    EXPECT_EQ(c.second(*this), c.msg);
    EXPECT_EQ(status, c.st);
    // A refusal does more than return an error: it takes the caller's id and frees the record, so
    // the page cannot be continued.
    EXPECT_EQ(id, 0);
    EXPECT_FALSE(jpgPMIsBusy(1));
  }
  uint8_t big = 9;
  EXPECT_EQ(croptest::SetInput(&big, 0, {1, 0, 0, 0, 0, gray.data(), gray.size(), 0, 0, 0, 0, 0, 0, 0}, &status),
            ERR_UNKNOWN);
  // An id out of range is refused without being changed, unlike the refusals above.
  EXPECT_EQ(big, 9);
  EXPECT_EQ(jpgPMFinishInput(nullptr, 0, 0, 0, &status), ERR_UNKNOWN);
}

TEST_F(CropStore, RawStripsKeepTheirOwnPitch) {
  ASSERT_EQ(jpgPMAssignedImageId(&id, &status), 0);
  const int w = 10;
  Bytes a(4 * 12), b(3 * 16);
  // Ten image bytes a line carry the line's number, 1 to 4 here and 11 to 13 in the second strip;
  // the padding is 0xEE.
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i % 12 < w ? 1 + i / 12 : 0xEE);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i % 16 < w ? 11 + i / 16 : 0xEE);
  ASSERT_EQ(feedRaw(a, w, 4, 8, 12, 300), 0);
  ASSERT_EQ(feedRaw(b, w, 3, 8, 16, 300), 0);
  jpgCropRecord &r = *jpgPMRecord(id);
  EXPECT_EQ(r.nImageStripNum, 1);
  EXPECT_EQ(r.nImageHeight, 7);
  // The first strip's pitch stays the record's pitch, so the 16-byte lines are stored as 12-byte
  // ones and the page takes 7 * 12 = 84 bytes.
  EXPECT_EQ(r.nImageWidthStep, 12);
  Bytes got = stored(r.pFirst);
  ASSERT_EQ(got.size(), 7u * 12);
  // Column 9 is the last image byte of a line, next to the padding.
  for (int y = 0; y < 7; ++y) EXPECT_EQ(got[y * 12 + 9], y < 4 ? 1 + y : 11 + (y - 4)) << y;
}

TEST_F(CropStore, CompactModeKeepsWholeSegmentsAndATail) {
  if (!jpgtest::haveTool("djpeg")) GTEST_SKIP() << "djpeg is not installed; it checks that the compact record decodes";
  const int w = 1000, h = 5000;
  Bytes px = jpgtest::makeImage(w, h, 1, 5);
  ASSERT_EQ(jpgPMAssignedImageId(&id, &status), 0);
  // Feeds 1000 lines at a time, so the segment limit falls inside the fifth strip.
  for (int y = 0; y < h; y += 1000) ASSERT_EQ(feedRaw(rows(px, w, 1, y, 1000), w, 1000, 8, w, 300, 1), 0);
  jpgCropRecord &r = *jpgPMRecord(id);
  // Width 1000 makes 125 blocks a row; 65535 / 125 gives 524 rows, which is 4192 lines.
  EXPECT_EQ(r.nTailHeightMax, 4192);
  EXPECT_EQ(r.nImageHeight, 4192);
  // The 5000 - 4192 lines left over wait raw in the tail, and the image height leaves them out
  // until the input is finished.
  EXPECT_EQ(r.nTailHeight, 808);
  EXPECT_EQ(r.nIsJpeg, 1);
  ASSERT_EQ(jpgPMFinishInput(&id, 0, 0, 0, &status), 0);
  EXPECT_EQ(r.nImageHeight, 5000);
  EXPECT_EQ(r.pTailBuffer, nullptr);
  ASSERT_EQ(r.nImageStripNum, 1);
  // Finishing codes the tail and joins it to the first segment as a second strip, in the same
  // record.
  EXPECT_EQ(image(id, 0)->nStripCount, 2);
  jpgtest::Pnm out;
  ASSERT_TRUE(djpeg(stored(image(id, 0)), &out));
  EXPECT_EQ(out.height, 5000);
  // The JPEG coding is lossy, so the pixels are compared by noise level and not for equality.
  EXPECT_GT(psnr(out.px, px), 30.0);
}

TEST_F(CropStore, RawPageSwitchesToCompactAt32Inches) {
  if (!jpgtest::haveTool("djpeg")) GTEST_SKIP() << "djpeg is not installed; it checks that the compact record decodes";
  const int w = 100, strip = 1200;
  Bytes px = jpgtest::makeImage(w, 8 * strip, 1, 9);
  ASSERT_EQ(jpgPMAssignedImageId(&id, &status), 0);
  // 32 inches at 300 lines per inch are 9600 lines. Seven strips make 8400 and stay raw; the
  // eighth reaches the limit.
  for (int k = 0; k < 7; ++k) ASSERT_EQ(feedRaw(rows(px, w, 1, k * strip, strip), w, strip, 8, w, 300), 0);
  jpgCropRecord &r = *jpgPMRecord(id);
  EXPECT_EQ(r.nIsJpeg, 0);
  EXPECT_EQ(r.nImageHeight, 8400);
  ASSERT_EQ(feedRaw(rows(px, w, 1, 7 * strip, strip), w, strip, 8, w, 300), 0);  // reaches 9600
  // For width 100 the tail may hold 40320 lines, so all 9600 wait there and are coded only when
  // the input is finished.
  EXPECT_EQ(r.nTailHeight, 9600);
  EXPECT_EQ(r.nImageWidth, w);
  ASSERT_EQ(jpgPMFinishInput(&id, 0, 0, 0, &status), 0);
  EXPECT_EQ(r.nIsJpeg, 1);
  EXPECT_EQ(r.nImageHeight, 9600);
  jpgtest::Pnm out;
  ASSERT_TRUE(djpeg(stored(r.pFirst), &out));
  EXPECT_GT(psnr(out.px, px), 30.0);
}

TEST_F(CropStore, CompactTailKeepsThirtyTwoBitLines) {
  if (!jpgtest::haveTool("djpeg")) GTEST_SKIP() << "djpeg is not installed; it checks that the compact tail decodes";
  const int w = 40, h = 64;
  Bytes rgb = jpgtest::makeImage(w, h, 3, 4), bgra((size_t)w * h * 4 + 8 * h);
  // Eight padding bytes follow each line, so the pitch is 168 while the pixels take 160.
  const int pitch = w * 4 + 8;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) bgra[(size_t)y * pitch + x * 4 + 2 - c] = rgb[((size_t)y * w + x) * 3 + c];
  ASSERT_EQ(jpgPMAssignedImageId(&id, &status), 0);
  ASSERT_EQ(feedRaw(bgra, w, h, 32, pitch, 300, 1, 4), 0);
  ASSERT_EQ(jpgPMFinishInput(&id, 0, 0, 0, &status), 0);
  jpgtest::Pnm out;
  ASSERT_TRUE(djpeg(stored(jpgPMRecord(id)->pFirst), &out));
  ASSERT_EQ(out.channels, 3);
  EXPECT_GT(psnr(out.px, rgb), 28.0);
}

TEST_F(CropStore, RecordLineLimitFollowsTheEdition) {
  // 65400 lines and then 16 more make 65416, which needs two records under the library's limit but
  // fits in one under the driver's.
  const int w = 8, first = 65400;
  Bytes px((size_t)w * first, 200);
  for (const JpgCropEdition *e : {&kJpgCropLibrary, &kJpgCropDriver}) {
    jpgCropSetEdition(e);
    jpgPMReset(nullptr, 1);
    id = 0;
    ASSERT_EQ(jpgPMAssignedImageId(&id, &status), 0);
    // At 4000 lines per inch the page is about 16 inches long, which keeps it below the 32-inch
    // switch to compact mode.
    ASSERT_EQ(feedRaw(px, w, first, 8, w, 4000), 0);
    ASSERT_EQ(feedRaw(px, w, 16, 8, w, 4000), 0);
    EXPECT_EQ(jpgPMRecord(id)->nImageStripNum, e == &kJpgCropLibrary ? 2 : 1);
  }
}

}  // namespace
