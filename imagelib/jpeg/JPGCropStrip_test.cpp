// Strip-wise and whole-page crop: window, placement, strips against the whole
// page, JFIF cuts and the hand-out's end.
#include <gtest/gtest.h>

#include <cmath>

#include "support/FailingHeap.h"
#include "core/PMMemory.h"
#include "jpeg/JPGCrop.h"
#include "jpeg/JPGJpeg.h"
#include "jpeg/testing/JpegCropSupport.h"

using namespace croptest;

namespace {

// The call sites build `run` and `out` as braced temporaries. They live until the end of the full
// call expression, so handing their addresses on is valid here, but the callee must not keep them.
long StripOf(const JpgCropRun &run, jpgCropRecord *r, long maxStrip, const JpgCropAnswers &out, long *lines) {
  return JPGZIZuziCropStrip(&run, r, maxStrip, &out, lines);
}

long WholeOf(const JpgCropRun &run, const JpgCropPage &page, const JpgCropAnswers &out) {
  return JPGZIZuziCrop(&run, &page, &out);
}

// Raw records split every 256 lines, so that a small page has several.
const JpgCropEdition kSmallRecords{256, 65408, 65408, 0x2000001ull, 0x400400u, 0x400000u, 42.0};

// One hand-out of the strip crop. `lines` counts the rows of this strip alone, while `width`,
// `height` and `bpl` are the answers as they stood after the call.
struct Strip {
  Bytes data;
  long lines = 0, width = 0, height = 0, bpl = 0;
  unsigned long jfif = 0;
};

// The page store is reset before and after each test, and the edition goes back to null in
// TearDown, so a test that installs kSmallRecords does not change how the next one splits its
// records.
struct CropStrip : ::testing::Test {
  void SetUp() override { jpgPMReset(nullptr, 1); }
  void TearDown() override {
    jpgPMReset(nullptr, 1);
    jpgCropSetEdition(nullptr);
  }
  uint8_t id = 0;
  long status = 0;

  // Fed in pieces of `piece` lines.
  void storeRaw(const Bytes &px, int w, int h, int ch, int res, int piece = 100) {
    // Resetting by id lets one test store a page again after an earlier run has handed it out.
    jpgPMReset(&id, 0);
    ASSERT_EQ(jpgPMAssignedImageId(&id, &status), 0);
    for (int y = 0; y < h; y += piece) {
      // The last piece takes what is left: 65720 lines in pieces of 65520 come as 65520 and then
      // 200.
      const int n = h - y < piece ? h - y : piece;
      // Bits are 8 per channel, the channel sequence is 0 for grey and 1 for colour, and rows are
      // packed without padding, w * ch bytes each.
      ASSERT_EQ(croptest::SetInput(
                    &id, 0,
                    {0, 0, 0, 0, 0, px.data() + (size_t)y * w * ch, 0, ch * 8, ch == 1 ? 0 : 1, w, n, w * ch, res, res},
                    &status),
                0);
    }
    ASSERT_EQ(jpgPMFinishInput(&id, 0, 0, 0, &status), 0);
  }
  void storeJpeg(const std::vector<Bytes> &strips) {
    jpgPMReset(&id, 0);
    ASSERT_EQ(jpgPMAssignedImageId(&id, &status), 0);
    // Each strip goes in as a separate JFIF stream with its byte size; the raw geometry fields
    // stay 0.
    for (auto &s : strips)
      ASSERT_EQ(croptest::SetInput(&id, 0, {1, 0, 0, 0, 0, s.data(), s.size(), 0, 0, 0, 0, 0, 0, 0}, &status), 0);
    ASSERT_EQ(jpgPMFinishInput(&id, 0, 0, 0, &status), 0);
  }
  // Every strip of the page, until the status is 0.
  std::vector<Strip> strips(long crop, long fixedW, long fixedH, long outJpeg, long desSeq = 1, long quality = 0x0C,
                            long maxStrip = 0) {
    std::vector<Strip> out;
    const long pad[3] = {10, 20, 30};
    // These three are both arguments and answers: they carry the fixed size into the first call,
    // and later calls get back what the previous one wrote. The line size must be non-zero for a
    // fixed size to count, hence four bytes for each pixel.
    long w = fixedW, h = fixedH, bpl = fixedW ? fixedW * 4 : 0;
    // The bound keeps a status stuck at SS_MORESTRIPS from hanging the test.
    for (int guard = 0; guard < 100; ++guard) {
      // A null pointer for every call makes the crop allocate the strip's buffer, which is copied
      // and freed below.
      uint8_t *des = nullptr;
      Strip s;
      long st = 0;
      long r = StripOf({1, crop, fixedW != 0, jpgPMRecord(id)->nIsJpeg, outJpeg, quality, desSeq, pad}, jpgPMRecord(id),
                       maxStrip, {&des, &s.jfif, &w, &h, &bpl, &st}, &s.lines);
      EXPECT_EQ(r, 0);
      s.width = w, s.height = h, s.bpl = bpl;
      if (des) {
        // A JFIF strip is measured by its reported size, a raw one by its own line count times the
        // line size, not by the page height.
        const size_t n = outJpeg ? s.jfif : (size_t)s.lines * bpl;
        s.data.assign(des, des + n);
        FreeMemory(des);
      }
      out.push_back(s);
      // SS_MORESTRIPS is the only status that continues the loop; whatever else ends it has to be
      // 0, also after a failed call.
      if (r != 0 || st != SS_MORESTRIPS) {
        EXPECT_EQ(st, 0);
        break;
      }
    }
    return out;
  }
};

// Joining makes sense for raw strips, whose rows follow on from each other. JFIF strips are
// complete streams and are decoded one at a time instead.
Bytes stack(const std::vector<Strip> &s) {
  Bytes all;
  for (auto &x : s) all.insert(all.end(), x.data.begin(), x.data.end());
  return all;
}

struct Whole {
  long r = 0, status = 0, w = 0, h = 0, bpl = 0;
  unsigned long jfif = 0;
  Bytes data;
};

// Runs the whole-page crop with the same padding and quality as the strip helper. With `inPlace`
// set, source and destination are the same buffer, which takes the crop through its copy or
// re-encode path.
Whole whole(const Bytes &src, bool jpeg, int bits, int seq, int w, int h, int res, long crop, long fixedW, long fixedH,
            long outJpeg, long desSeq = 1, uint8_t *inPlace = nullptr) {
  Whole o;
  const long pad[3] = {10, 20, 30};
  o.w = fixedW, o.h = fixedH, o.bpl = fixedW ? fixedW * 4 : 0;
  uint8_t *des = inPlace;
  o.r = WholeOf({1, crop, fixedW != 0, jpeg, outJpeg, 0x0C, desSeq, pad},
                {inPlace ? inPlace : src.data(), src.size(), bits, seq, w, h, w * bits / 8, res, res},
                {&des, &o.jfif, &o.w, &o.h, &o.bpl, &o.status});
  if (des) {
    const size_t n = outJpeg ? o.jfif : (size_t)o.h * o.bpl;
    o.data.assign(des, des + n);
    // A pointer that differs from `inPlace` was allocated by the crop and is freed here; the
    // in-place buffer belongs to the caller.
    if (des != inPlace) FreeMemory(des);
  }
  return o;
}

TEST_F(CropStrip, StripsStackedEqualTheWholePageCrop) {
  jpgCropSetEdition(&kSmallRecords);
  const int w = 600, h = 900, res = 200;
  const Rect content{100, 150, 450, 700};
  for (int ch : {1, 3}) {
    SCOPED_TRACE(ch);
    Bytes page = makePage(w, h, ch, content);
    storeRaw(page, w, h, ch, res);
    // With fewer records the strips could not show that rows join correctly across record borders.
    ASSERT_GT(jpgPMRecord(id)->nImageStripNum, 2);
    auto s = strips(1, 0, 0, 0, ch == 1 ? 0 : 3);
    ASSERT_GE(s.size(), 2u);
    const jpgCropRecord &r = *jpgPMRecord(id);
    // The window may be larger than the content but must not cut into it; the check on the width
    // below makes sure it is not simply the full page.
    EXPECT_LE(r.nLeft, content.x0);
    EXPECT_LE(r.nTop, content.y0);
    EXPECT_GE(r.nRight, content.x1);
    EXPECT_GE(r.nBottom, content.y1);
    EXPECT_LT(r.nRight - r.nLeft, w - 50) << "the white margin is cut";
    long lines = 0;
    for (auto &x : s) lines += x.lines;
    // No row may be lost or handed out twice at a strip border, so the strip heights add up to the
    // window height exactly.
    EXPECT_EQ(lines, r.nBottom - r.nTop);
    Whole o = whole(page, false, ch * 8, 1, w, h, res, 1, 0, 0, 0, ch == 1 ? 0 : 3);
    ASSERT_EQ(o.r, 0);
    EXPECT_EQ(o.h, lines);
    EXPECT_EQ(o.w, r.nRight - r.nLeft);
    EXPECT_TRUE(stack(s) == o.data);
    // Blue and red change places on the way to sequence 3.
    if (ch == 3) {
      // Byte 2 of the first output pixel is compared with byte 0 of the source pixel at the
      // window's top left corner, found at (nTop * w + nLeft) * 3.
      EXPECT_EQ(o.data[2], page[((size_t)r.nTop * w + r.nLeft) * 3 + 0]);
    }
  }
}

TEST_F(CropStrip, JfifStripsGiveTheSameWindowAsTheirDecodedPage) {
  if (!jpgtest::haveTool("cjpeg") || !jpgtest::haveTool("djpeg"))
    GTEST_SKIP() << "cjpeg or djpeg is not installed; they make and decode the JFIF strips";
  jpgCropSetEdition(&kSmallRecords);
  const int w = 400, h = 640, res = 150;
  Bytes page = makePage(w, h, 1, {60, 200, 300, 520});
  std::vector<Bytes> js;
  Bytes decoded;
  // 640 lines make ten strips of 64. As 64 is a multiple of the 8-line block, each strip is coded
  // without filler rows.
  for (int y = 0; y < h; y += 64) {
    js.push_back(cjpeg(w, 64, 1, rows(page, w, 1, y, 64)));
    jpgtest::Pnm d;
    ASSERT_TRUE(djpeg(js.back(), &d, nullptr, {"-dct", "fast", "-nosmooth"}));  // the own decoder's IDCT
    decoded.insert(decoded.end(), d.px.begin(), d.px.end());
  }
  storeJpeg(js);
  ASSERT_GT(jpgPMRecord(id)->nImageStripNum, 1);
  auto s = strips(1, 0, 0, 0, 0);
  // The decoded rows go in as a raw grey page, so both crops start from the same pixels and the
  // results can be compared byte for byte.
  Whole o = whole(decoded, false, 8, 0, w, h, res, 1, 0, 0, 0, 0);
  ASSERT_EQ(o.r, 0);
  EXPECT_TRUE(stack(s) == o.data);
  // JPEG output: one decodable stream per strip, heights adding up.
  storeJpeg(js);
  auto j = strips(1, 0, 0, 1, 0);
  long total = 0;
  for (auto &x : j) {
    // A hand-out may carry no lines, and then there is no stream to decode.
    if (x.lines == 0) continue;
    jpgtest::Pnm d;
    ASSERT_TRUE(djpeg(x.data, &d));
    EXPECT_EQ(d.height, x.lines);
    EXPECT_EQ(d.width, o.w);
    total += x.lines;
  }
  EXPECT_EQ(total, o.h);
}

TEST_F(CropStrip, FixedSizePlacementWithOddDifferences) {
  const int w = 300, h = 200, res = 100;
  Bytes page = makePage(w, h, 3, {0, 0, w, h});
  struct Case {
    int dw, dh;
  };
  // The page is 300 x 200. The first case pads it to 305 x 203, the second cuts it to 295 x 197;
  // odd differences show which side gets the extra pixel.
  for (Case c : {Case{5, 3}, Case{-5, -3}}) {
    SCOPED_TRACE(c.dw);
    storeRaw(page, w, h, 3, res);
    const long W = w + c.dw, H = h + c.dh;
    auto s = strips(0, W, H, 0, 2);
    const jpgCropRecord &r = *jpgPMRecord(id);
    Bytes out = stack(s);
    ASSERT_EQ(out.size(), (size_t)W * H * 4);
    if (c.dw > 0) {
      // A surplus of 5 columns is halved downwards: 2 on the left and 3 on the right, so the page
      // covers columns 2 to 301 and padding shows at 0, 1 and 302 to 304.
      EXPECT_EQ(r.nDesImageLeft, 2);
      EXPECT_EQ(r.nDesImageRight, 2 + w);
      // Pad pixels on both sides, the extra one on the right.
      for (int x : {0, 1, (int)W - 3, (int)W - 2, (int)W - 1})
        EXPECT_EQ(out[(size_t)x * 4], x < 2 || x >= 2 + w ? 10 : page[(x - 2) * 3]) << x;
      EXPECT_EQ(out[2 * 4 + 1], page[1]);
    } else {
      // Five columns too many are cut as 2 on the left and 3 on the right, leaving source columns
      // 2 to 296.
      EXPECT_EQ(r.nLeft, 2);
      EXPECT_EQ(r.nRight, 2 + W);
      EXPECT_EQ(out[0], page[2 * 3]);
      EXPECT_EQ(out[((size_t)W - 1) * 4], page[((size_t)W - 1 + 2) * 3]);
    }
    const size_t lastRow = (size_t)(H - 1) * W * 4;
    if (c.dh > 0) {
      // Vertically nothing is centred: the 3 surplus rows lie below the page. Bytes 0 and 2 take
      // the first and third pad values.
      EXPECT_EQ(out[lastRow + 2 * 4], 10) << "pad rows below";
      EXPECT_EQ(out[lastRow + 2 * 4 + 2], 30);
    } else {
      // The last output row is source row 196, the same index as in the output, so all 3 surplus
      // rows went from the bottom. Its first pixel is source column 2.
      EXPECT_EQ(out[lastRow + 2 * 4 * 0], page[((size_t)(H - 1) * w + (c.dw > 0 ? 0 : 2)) * 3]) << "cut at the bottom";
    }
    Whole o = whole(page, false, 24, 1, w, h, res, 0, W, H, 0, 2);
    ASSERT_EQ(o.r, 0);
    EXPECT_TRUE(o.data == out);
  }
}

TEST_F(CropStrip, JfifCutContinuesWithoutALostLine) {
  jpgCropSetEdition(&kJpgCropDriver);  // records of up to 65520 lines, JFIF strips cut at 64000
  // One record holds 65520 lines and the second the remaining 200. The first is longer than a JFIF
  // strip may be and has to be cut at 64000.
  const int w = 16, h = 65520 + 200;
  Bytes page((size_t)w * h);
  // Each row has its own brightness on a sine wave, so a lost or repeated line shifts the pattern
  // and lowers the PSNR. Values run from 28 to at most 243 and do not wrap in a byte.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) page[(size_t)y * w + x] = (uint8_t)(128 + 100 * std::sin(y / 3.0) + x);
  storeRaw(page, w, h, 1, 4000, 65520);
  ASSERT_EQ(jpgPMRecord(id)->nImageStripNum, 2);
  auto s = strips(0, 0, 0, 1, 0, 0x0F, 65520);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].lines, 64000);
  // 65520 - 64000 = 1520 lines are left in the first record. They form a strip of their own and
  // are not filled up from the second record.
  EXPECT_EQ(s[1].lines, 1520);
  EXPECT_EQ(s[2].lines, 200);
  long y = 0;
  // `y` is the page line each strip starts on: 0, 64000 and 65520. Comparing with exactly these
  // rows proves that a cut neither skips nor repeats a line.
  for (auto &x : s) {
    jpgtest::Pnm d;
    ASSERT_TRUE(djpeg(x.data, &d));
    ASSERT_EQ(d.height, x.lines);
    EXPECT_GT(psnr(d.px, rows(page, w, 1, (int)y, (int)x.lines)), 35.0) << y;
    y += x.lines;
  }
  // A call after the page is complete hands out nothing.
  uint8_t *des = nullptr;
  // The answers start at values other than the expected 0, so the checks prove that the call wrote
  // them.
  unsigned long size = 9;
  long lines = 9, W = 0, H = 0, bpl = 0, st = 5;
  EXPECT_EQ(StripOf({1, 0, 0, 0, 1, 0, 0, nullptr}, jpgPMRecord(id), 65520, {&des, &size, &W, &H, &bpl, &st}, &lines),
            0);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(des, nullptr);
}

TEST_F(CropStrip, ArgumentsAndQualityByte) {
  Bytes page = makePage(64, 64, 1, {8, 8, 56, 56});
  storeRaw(page, 64, 64, 1, 100);
  uint8_t *des = nullptr;
  unsigned long size = 0;
  long lines = 0, W = 0, H = 0, bpl = 0, st = 0;
  jpgCropRecord *r = jpgPMRecord(id);
  // The first field is the thread count; less than 1 is refused.
  EXPECT_EQ(StripOf({0, 0, 0, 0, 0, 0, 0, nullptr}, r, 0, {&des, &size, &W, &H, &bpl, &st}, &lines), ERR_BADVALUE);
  EXPECT_EQ(st, SS_ILLEGALDATA);
  EXPECT_EQ(StripOf({1, 0, 0, 0, 0, 0, 0, nullptr}, nullptr, 0, {&des, &size, &W, &H, &bpl, &st}, &lines),
            ERR_BADVALUE);
  // Bit 0x40 in the quality byte is refused for JPEG output only.
  EXPECT_EQ(StripOf({1, 0, 0, 0, 1, 0x40, 0, nullptr}, r, 0, {&des, &size, &W, &H, &bpl, &st}, &lines), ERR_BADVALUE);
  EXPECT_EQ(st, SS_ILLEGALDATA);
  // A refused call must not move the page position; the raw call below therefore still gets all 64
  // lines.
  EXPECT_EQ(r->nNowPosOfPage, 0);
  EXPECT_EQ(StripOf({1, 0, 0, 0, 0, 0x40, 0, nullptr}, r, 0, {&des, &size, &W, &H, &bpl, &st}, &lines), 0)
      << "raw output ignores the quality byte";
  EXPECT_EQ(lines, 64);
  FreeMemory(des);
}

// A strip that fails after its raw buffer was allocated leaves no block in
// pDes[0], as the whole-page crop does.
TEST_F(CropStrip, FailedStripReleasesTheBufferItAllocated) {
  if (!jpgtest::haveTool("cjpeg")) GTEST_SKIP() << "cjpeg is not installed; it makes the stored JFIF strip";
  storeJpeg({cjpeg(64, 64, 1, makePage(64, 64, 1, {8, 8, 56, 56}))});
  jpgCropImage *img = jpgPMRecord(id)->pFirst;
  ASSERT_NE(img, nullptr);
  // In a SOF segment the two width bytes follow the two height bytes, high byte first, so offset 3
  // is the low byte of the width: 64 becomes 72 while the record keeps 64.
  img->pMemory[img->nSofHeightPos + 3] = 72;  // the stream no longer matches the page's width
  uint8_t *des = nullptr;
  unsigned long size = 0;
  long lines = 0, W = 0, H = 0, bpl = 0, st = 0;
  EXPECT_LT(StripOf({1, 0, 0, 1, 0, 0, 0, nullptr}, jpgPMRecord(id), 0, {&des, &size, &W, &H, &bpl, &st}, &lines), 0);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(des, nullptr);
  // Reached with a block only if the check above failed; the test then does not leak it.
  if (des) FreeMemory(des);
}

// A raw strip whose buffer cannot be had comes 512 lines shorter at a time, the
// next strip going on from there; none is allocated when even the shortest fails.
TEST_F(CropStrip, RawStripShrinksWhenItsBufferCannotBeHad) {
  const int w = 64, h = 3000;
  const Bytes page = jpgtest::makeImage(w, h, 1, 7);
  storeRaw(page, w, h, 1, 200, 500);
  // The run without a memory limit is the reference: one strip with all 3000 lines. It uses the
  // page up, so the page is stored again for each limited run.
  const std::vector<Strip> plain = strips(0, 0, 0, 0);
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(plain[0].lines, h);
  storeRaw(page, w, h, 1, 200, 500);
  {
    // Room for 2,480 lines and the 16 spare ones, not for 2,992.
    qvtest::FailingHeap heap(-1, uint64_t(2496) * w);
    ASSERT_TRUE(heap.installed());
    const std::vector<Strip> shrunk = strips(0, 0, 0, 0);
    ASSERT_EQ(shrunk.size(), 2u);
    EXPECT_EQ(shrunk[0].lines, 2480);
    EXPECT_EQ(shrunk[1].lines, h - 2480);
    EXPECT_EQ(stack(shrunk), plain[0].data);
    // Checked while the heap is still installed and after the helper has freed its strips, so a
    // block left over here was leaked by the crop.
    EXPECT_EQ(heap.live(), 0);
  }
  storeRaw(page, w, h, 1, 200, 500);
  {
    // Steps of 512 give 2992, 2480, 1968 and 1456 lines, all above 1000 rows. 944 lines would fit,
    // so the expected failure also fixes that shrinking stops before that length.
    qvtest::FailingHeap heap(-1, uint64_t(1000) * w);
    ASSERT_TRUE(heap.installed());
    uint8_t *des = nullptr;
    unsigned long size = 0;
    long lines = 0, W = 0, H = 0, bpl = 0, st = 0;
    EXPECT_EQ(StripOf({1, 0, 0, 0, 0, 0, 1, nullptr}, jpgPMRecord(id), 0, {&des, &size, &W, &H, &bpl, &st}, &lines),
              ERR_LOWMEMORY);
    EXPECT_EQ(st, SS_LOWMEMORY);
    EXPECT_EQ(des, nullptr);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(heap.live(), 0);
  }
}

// A fixed size whose row does not fit the output's line size is a wrong
// argument like a zero one: the page comes out unplaced.
TEST_F(CropStrip, OversizedFixedWidthDisablesThePlacement) {
  // Four bytes for each pixel make a row of 0x100000004 bytes, which would wrap to 4 in 32 bits.
  const long huge = 0x40000001;
  Bytes page = makePage(64, 64, 3, {8, 8, 56, 56});
  storeRaw(page, 64, 64, 3, 100);
  std::vector<Strip> s = strips(0, huge, 64, 0);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].width, 64);
  EXPECT_EQ(s[0].lines, 64);
  Whole o = whole(page, false, 24, 1, 64, 64, 100, 0, huge, 64, 0);
  EXPECT_EQ(o.r, 0);
  EXPECT_EQ(o.w, 64);
}

TEST(CropWhole, InPlaceLongRawPageIsReadThroughJfif) {
  const int w = 64, res = 10;
  // At 10 lines per inch these are 31.9 and 32.0 inches, one on each side of the limit of 32 at
  // which the crop re-encodes instead of copying.
  for (int h : {319, 320}) {
    SCOPED_TRACE(h);
    Bytes page = jpgtest::makeImage(w, h, 1, 3);
    // The result overwrites `buf`, so `page` stays as the reference.
    Bytes buf = page;
    Whole o = whole(page, false, 8, 0, w, h, res, 0, 0, 0, 0, 0, buf.data());
    ASSERT_EQ(o.r, 0);
    ASSERT_EQ(o.data.size(), page.size());
    if (h < 320) {
      EXPECT_TRUE(o.data == page) << "copied";
    } else {
      // JPEG is lossy: a result identical to the source would mean the page was copied after all,
      // and the PSNR bounds the loss.
      EXPECT_FALSE(o.data == page) << "through JPEG";
      EXPECT_GT(psnr(o.data, page), 30.0);
    }
  }
}

TEST(CropWhole, TooLargeOutputsFailWithoutLeavingABuffer) {
  // One line more than the 65520 a JFIF output may have. Raw input has no such height check, so
  // the page passes the arguments and fails once its layout is known.
  Bytes page((size_t)8 * 65521, 128);
  Whole o = whole(page, false, 8, 0, 8, 65521, 4000, 0, 0, 0, 1, 0);
  EXPECT_EQ(o.r, ERR_NOTSUPPORT);
  EXPECT_EQ(o.status, SS_ILLEGALDATA);
  EXPECT_TRUE(o.data.empty());
  Bytes small((size_t)8 * 16, 128);
  // Here the requested width of 65536 is itself over the limit of 65535 and is refused with the
  // arguments, hence the different status.
  o = whole(small, false, 8, 0, 8, 16, 100, 0, 65536, 16, 1, 0);
  EXPECT_EQ(o.r, ERR_NOTSUPPORT);
  EXPECT_EQ(o.status, SS_BITSUNSUPPORTED);
}

TEST(CropWhole, JfifInJfifOutDecodes) {
  if (!jpgtest::haveTool("cjpeg") || !jpgtest::haveTool("djpeg"))
    GTEST_SKIP() << "cjpeg or djpeg is not installed; djpeg checks that the cropped JFIF decodes";
  const int w = 320, h = 300;
  Bytes page = makePage(w, h, 3, {40, 50, 280, 260});
  uint8_t *enc = nullptr;
  unsigned long size = 0;
  long st = 0;
  const JpgEncodeRequest request{0, 0x0C, 24, 1, w, h, w * 3, 150, 150};
  ASSERT_EQ(jpgEncoder(page.data(), &request, &enc, &size, &st), 0);
  Bytes j(enc, enc + size);
  FreeMemory(enc);
  // For JFIF input the width, height and bit depth are passed as 0, since they are read from the
  // stream.
  Whole o = whole(j, true, 0, 1, 0, 0, 150, 1, 0, 0, 1, 1);
  ASSERT_EQ(o.r, 0) << o.status;
  jpgtest::Pnm d;
  std::string err;
  ASSERT_TRUE(djpeg(o.data, &d, &err));
  // djpeg may decode a damaged stream and merely warn, so its messages have to be empty as well.
  EXPECT_EQ(err, "");
  EXPECT_EQ(d.width, o.w);
  EXPECT_EQ(d.height, o.h);
  EXPECT_LT(o.w, w);
  EXPECT_LT(o.h, h);
}

}  // namespace

namespace {

// The same crops with libjpeg doing the coding: the segments' sampling and
// the joined stream's restart interval must agree.
TEST_F(CropStrip, LibjpegCodesTheSameStrips) {
  if (!jpgtest::haveTool("djpeg"))
    GTEST_SKIP() << "djpeg is not installed; it decodes both coders' strips for comparison";
  const int w = 300, h = 400, res = 150;
  for (int ch : {1, 3}) {
    SCOPED_TRACE(ch);
    Bytes page = makePage(w, h, ch, {30, 40, 270, 360});
    // The first round runs with libjpeg loaded. It is unloaded again before the page is stored a
    // second time, so that the own codec makes the second set of strips.
    jpgLibJPEGLoadLibrary(PM_LIBJPEG62, nullptr);
    ASSERT_TRUE(jpgPMIsLibJPEGLoaded());
    storeRaw(page, w, h, ch, res);
    auto lj = strips(1, 0, 0, 1, 1, 0x2C);
    jpgLibJPEGFreeLibrary();
    jpgLibJPEGRestoreUseMark();
    storeRaw(page, w, h, ch, res);
    auto own = strips(1, 0, 0, 1, 1, 0x2C);
    ASSERT_EQ(lj.size(), own.size());
    for (size_t k = 0; k < lj.size(); ++k) {
      if (lj[k].lines == 0) continue;
      jpgtest::Pnm a, b;
      std::string err;
      ASSERT_TRUE(djpeg(lj[k].data, &a, &err));
      EXPECT_EQ(err, "");
      ASSERT_TRUE(djpeg(own[k].data, &b));
      EXPECT_EQ(a.height, lj[k].lines);
      // Two coders need not round alike, so the decoded pixels are compared by PSNR and not for
      // equality.
      EXPECT_GT(psnr(a.px, b.px), 30.0);
    }
  }
}

}  // namespace
