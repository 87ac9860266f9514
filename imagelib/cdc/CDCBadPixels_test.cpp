/*
 * Tests the search for stuck sensor columns and the fill that repairs them, on pages generated by
 * cdctest::Scan and packed into a chosen pixel layout by cdctest::Pack. The search tests read back
 * a group count, a mask of usable columns and a map of replacement columns, mostly through Detect.
 * The fill tests build their request with FillRequest and call the contiguous or the row-pointer
 * form; two of them compare the picture with the same page generated without streaks. Tables at
 * the end pin down the returned messages and status codes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/RunTool.h"
#include "cdc/CDCEngine.h"
#include "core/Pixmend.h"
#include "testing/CdcSupport.h"
#include "toolkit/testing/MagickCheck.h"

namespace {

// Per-column results of a search: mask is 0 for an unusable column, and map names the column to
// read in its place. Both start neutral, with mask 255 and each column mapped to itself.
struct Columns {
  std::vector<uint8_t> mask;
  std::vector<uint16_t> map;
  explicit Columns(int w) : mask(size_t(w), 255), map(size_t(w)) {
    for (int i = 0; i < w; i++) map[size_t(i)] = uint16_t(i);
  }
};

// The count starts at -1, which no test expects, so a search that returns without writing it fails
// the comparison.
struct Detection {
  int count = -1;
  Columns cols;
  explicit Detection(int w) : cols(w) {}
};

// Runs the search in page mode on an 8-bit scan at 300 dpi. The pixel size, width, height and
// stride come from the packed page, so a caller has to pass the same channel order it gave to
// Pack.
Detection Detect(const cdctest::Packed &p, int seq, int sideFlag = 1, int sideRange = 0) {
  Detection d(p.width);
  CdcBadPixelSearch search{};
  search.pageMode = 1, search.sideFlag = sideFlag, search.sideRange = sideRange;
  search.diffThreshold = 12, search.searchLimit = 300;
  const CdcScanView view{.layout = {.bits = 8,
                                    .bytesPerPixel = p.bpp,
                                    .channelSeq = seq,
                                    .width = p.width,
                                    .height = p.height,
                                    .stride = p.stride},
                         .xResolution = 300,
                         .yResolution = 300};
  cdcGetBadPixels_8u(&search, p.rows.data(), &view, d.cols.mask.data(), d.cols.map.data(), &d.count);
  return d;
}

// Stuck sensor columns on generated 300-dpi scans, gray and colour, on white,
// gray and black plates.
// A fill of a width x height image at res dots per inch, not adaptive, every zone alike.
CdcFillBadPixelRequest FillRequest(long bits, long srcSeq, long dstSeq, long width, long height, long srcLine,
                                   long res) {
  // Value-initialisation leaves the other fields zero; in particular doSetDstBytesPerLine stays
  // off unless a test sets it afterwards, as CodeTable does.
  CdcFillBadPixelRequest r{};
  r.srcBitsPerPixel = bits, r.srcChannelSeq = srcSeq, r.dstChannelSeq = dstSeq;
  r.width = width, r.height = height, r.srcBytesPerLine = srcLine;
  r.xResolution = r.yResolution = res;
  return r;
}

TEST(CDCBadPixels, StuckColumnsAreGroupedAndCounted) {
  struct Case {
    const char *what;
    const char *plate, *bad, *level;
    int groups;
    // Exact list, in ascending order. At 300 dpi the outward steps of 0.05 and 0.1 inch are 15 and
    // 30 columns: 40 brings in 25 and 10, while 570 brings in 585 only, because 600 is already off
    // the page.
    std::vector<int> unusable;
  } cases[] = {
      {"one column", "gray", "300:1", "250", 1, {300}},
      {"two columns wide", "gray", "300:2", "250", 1, {300, 301}},
      {"two columns three apart", "gray", "300:1,303:1", "250", 2, {300, 303}},
      {"dark column on white", "white", "200:1", "0", 1, {200}},
      {"bright column on black", "black", "420:1", "250", 1, {420}},
      // The side zones look one way only, so the pixels 0.05 and 0.1 inch
      // outwards of such a streak go with it; none of it is counted.
      {"within 0.2 inch of either side", "gray", "40:1,570:1", "250", 0, {10, 25, 40, 570, 585}},
      {"clean page", "gray", "", "250", 0, {}},
  };
  // The scan's channels and the bytes of a packed pixel differ on purpose: the last two formats
  // put three channels into four bytes. The expected columns are the same for each format.
  const struct {
    int channels, bpp, seq;
  } formats[] = {{1, 1, 0}, {3, 3, 3}, {3, 4, 5}, {3, 4, 2}};
  for (const Case &c : cases) {
    for (const auto &f : formats) {
      SCOPED_TRACE(std::string(c.what) + " bpp " + std::to_string(f.bpp) + " order " + std::to_string(f.seq));
      auto page = cdctest::Scan({{"width", "600"}, {"height", "300"}, {"plate", c.plate}, {"noise", "4"},
                                 {"channels", std::to_string(f.channels)}, {"bad", c.bad}, {"bad_level", c.level},
                                 {"seed", "7"}});
      auto p = cdctest::Pack(page.image, f.bpp, f.seq);
      Detection d = Detect(p, f.seq);
      EXPECT_EQ(d.count, c.groups);
      // Collected from left to right, so a single vector comparison catches a missed column as
      // well as a good one wrongly marked.
      std::vector<int> unusable;
      for (int x = 0; x < 600; x++)
        if (!d.cols.mask[size_t(x)]) unusable.push_back(x);
      EXPECT_EQ(unusable, c.unusable);
      // A replacement must itself be usable, or the fill would copy one streak into another. For
      // the streak at 300 and 301, column 300 may point to 298, 299 or 302, but not to 301.
      for (int x : unusable) {
        const int m = d.cols.map[size_t(x)];
        EXPECT_NE(d.cols.mask[size_t(m)], 0) << x;
        EXPECT_LE(std::abs(m - x), 2) << x;
      }
    }
  }
}

// Adaptive mode and raised zones ask more of a column before it counts as
// good; streaks are still found and a clean page stays clean.
TEST(CDCBadPixels, AdaptiveModeAndRegionMask) {
  // The region values are bit masks handed on as one byte. The last case combines both settings
  // with a streak two columns wide, which still has to count as one group.
  struct Case {
    int adaptive, region;
    const char *bad;
    int groups;
  } cases[] = {{1, 0, "300:1", 1}, {1, 0, "", 0}, {0, 0x10, "300:1", 1}, {0, 0xFF, "", 0}, {1, 0x0F, "150:2", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.adaptive) + "/" + std::to_string(c.region) + "/" + c.bad);
    auto page = cdctest::Scan({{"width", "600"}, {"height", "300"}, {"plate", "gray"}, {"noise", "4"},
                               {"bad", c.bad}, {"seed", "3"}});
    auto p = cdctest::Pack(page.image, 1, 0);
    Detection d(600);
    // Filled in by hand because Detect leaves adaptive and regionMask at zero; the threshold and
    // the search limit are the same as there.
    CdcBadPixelSearch search{};
    search.adaptive = c.adaptive, search.regionMask = uint8_t(c.region), search.pageMode = 1, search.sideFlag = 1;
    search.diffThreshold = 12, search.searchLimit = 300;
    const CdcScanView view{
        .layout = {.bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = 600, .height = 300, .stride = 600},
        .xResolution = 300,
        .yResolution = 300};
    cdcGetBadPixels_8u(&search, p.rows.data(), &view, d.cols.mask.data(), d.cols.map.data(), &d.count);
    EXPECT_EQ(d.count, c.groups);
  }
}

// Each page carries a streak at column 100, yet a strip with too few lines or columns must come
// back untouched. Both dimensions matter: 239 lines at full width and 239 columns at full height
// are each too small.
TEST(CDCBadPixels, SmallStripsAreNotExamined) {
  struct Case {
    int width, height;
  } cases[] = {{600, 31}, {600, 239}, {239, 300}};
  for (const Case &c : cases) {
    auto page = cdctest::Scan({{"width", std::to_string(c.width)}, {"height", std::to_string(c.height)},
                               {"plate", "gray"}, {"bad", "100:1"}});
    auto p = cdctest::Pack(page.image, 1, 0);
    Detection d = Detect(p, 0);
    // Expecting 0 rather than the initial -1 shows that the count is written even when the strip
    // is skipped.
    EXPECT_EQ(d.count, 0);
    for (uint8_t m : d.cols.mask) ASSERT_EQ(m, 255);
  }
}

// The streak at column 10 lies inside a side range of 20 columns. With the side flag it stays
// unusable; without the flag both its mask and its map entry must be back to neutral, since a
// reset mask with a stale map would still redirect the column.
TEST(CDCBadPixels, SideRangeIsUsableAgainWithoutTheSideFlag) {
  auto page = cdctest::Scan({{"width", "600"}, {"height", "300"}, {"plate", "gray"}, {"noise", "4"}, {"bad", "10:1"}});
  auto p = cdctest::Pack(page.image, 1, 0);
  Detection with = Detect(p, 0, 1, 20);
  EXPECT_EQ(with.cols.mask[10], 0);
  Detection without = Detect(p, 0, 0, 20);
  EXPECT_EQ(without.cols.mask[10], 255);
  EXPECT_EQ(without.cols.map[10], 10);
}

// Turns packed rows back into a gray or RGB image that can be written and compared. The stride
// skips line padding, and a fourth byte in a pixel is dropped because only the three colour
// offsets are read.
qvpnm::Image Unpack(const uint8_t *data, int w, int h, int stride, int bpp, int seq) {
  qvpnm::Image img = qvpnm::Make(w, h, bpp == 1 ? 1 : 3);
  int off[4] = {0, 1, 2, 3};
  if (bpp > 1) cdcGetRGBChannelSequence(bpp, seq, off);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint8_t *px = data + size_t(y) * size_t(stride) + size_t(x) * size_t(bpp);
      if (bpp == 1) {
        img.row(y)[x] = px[0];
      } else {
        for (int k = 0; k < 3; k++) img.row(y)[3 * x + k] = px[off[k]];
      }
    }
  return img;
}

// A page constant along its columns near the streaks: the filled page is the
// page without streaks, as ImageMagick's compare counts it.
TEST(CDCFillBadPixel, FilledPageEqualsTheStreakFreePage) {
  if (!qvtest::haveTool("compare")) GTEST_SKIP() << "ImageMagick compare is not installed";
  // Covers gray, an unchanged order, a conversion from three bytes to four and one from four bytes
  // to three.
  const struct {
    int channels, bits, srcSeq, dstSeq;
  } formats[] = {{1, 8, 0, 0}, {3, 24, 1, 1}, {3, 24, 3, 4}, {3, 32, 5, 3}};
  for (const auto &f : formats) {
    SCOPED_TRACE(std::to_string(f.bits) + "/" + std::to_string(f.srcSeq) + "->" + std::to_string(f.dstSeq));
    // The same keys generate both pages, with only "bad" added for the second, so the streaks are
    // the sole difference between them.
    std::map<std::string, std::string> keys{{"width", "640"}, {"height", "300"}, {"plate", "blocks"},
                                            {"channels", std::to_string(f.channels)}};
    auto clean = cdctest::Scan(keys);
    keys["bad"] = "64:1,192:2,320:1,323:1";
    auto streaked = cdctest::Scan(keys);
    const int srcBpp = f.bits / 8;
    auto p = cdctest::Pack(streaked.image, srcBpp, f.srcSeq);
    // A null destination asks the fill to allocate the output, which is why the test releases it
    // with FreeMemory once it has been unpacked.
    uint8_t *dst = nullptr;
    long count = -1, status = 1;
    const CdcFillBadPixelRequest req = FillRequest(f.bits, f.srcSeq, f.dstSeq, 640, 300, p.stride, 300);
    ASSERT_EQ(cdcFillBadPixel(&req, p.data.data(), &dst, &count, &status), 0);
    EXPECT_EQ(status, 0);
    // Groups are counted, not columns: the four streaks cover five columns, and the pair at 192
    // and 193 counts once.
    EXPECT_EQ(count, 4);
    // Output orders 1 and 3 take three bytes a pixel and the remaining colour order here takes
    // four, so order 4 gives lines of 640 * 4 = 2560 bytes.
    const int dstBpp = f.bits == 8 ? 1 : (f.dstSeq == 1 || f.dstSeq == 3 ? 3 : 4);
    qvpnm::Image out = Unpack(dst, 640, 300, 640 * dstBpp, dstBpp, f.dstSeq);
    FreeMemory(dst);
    magick_check::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string a = dir.File("filled.pnm"), b = dir.File("clean.pnm");
    ASSERT_TRUE(qvpnm::Write(a, out));
    ASSERT_TRUE(qvpnm::Write(b, clean.image));
    // The AE metric is the number of differing pixels, and compare prints it on the error stream;
    // "null:" discards the difference picture.
    auto r = qvtest::runTool({"compare", "-metric", "AE", a, b, "null:"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "0");
  }
}

// Presetting the destination to the source buffer selects filling in place. The pointer must come
// back unchanged, and the whole buffer is compared, so damage to a good column would show as well.
TEST(CDCFillBadPixel, InPlaceFillOfTheSameFormat) {
  auto page = cdctest::Scan({{"width", "640"}, {"height", "300"}, {"plate", "blocks"}, {"bad", "192:1"}});
  auto clean = cdctest::Scan({{"width", "640"}, {"height", "300"}, {"plate", "blocks"}});
  auto p = cdctest::Pack(page.image, 1, 0);
  uint8_t *dst = p.data.data();
  long count = 0, status = 1;
  const CdcFillBadPixelRequest req = FillRequest(8, 0, 0, 640, 300, 640, 300);
  ASSERT_EQ(cdcFillBadPixel_2D(&req, p.rows.data(), &dst, &count, &status), 0);
  EXPECT_EQ(dst, p.data.data());
  EXPECT_EQ(count, 1);
  EXPECT_EQ(p.data, clean.image.data);
}

// Checks the argument errors of the row-pointer form. All 20000 row pointers share one buffer of 3
// * 65536 bytes, enough for a line of the widest case, so the 4 GiB case needs no real image:
// 65536 * 4 * 20000 is 5242880000 bytes, above 4294967296.
TEST(CDCFillBadPixel, CodeTable) {
  std::vector<uint8_t> src(size_t(3 * 65536), 128);
  std::vector<uint8_t *> rows(20000, src.data());
  // A false flag passes a null pointer for that argument. The message is the returned value; the
  // status arrives through its pointer.
  struct Case {
    const char *what;
    bool rows, dstPtr, statusPtr;
    long bits, srcSeq, dstSeq, width, height, line, doSet, setLine, res;
    long message, status;
  } cases[] = {
      {"16-bit source", true, true, true, 16, 0, 0, 300, 300, 600, 0, 0, 300, ERR_NOTSUPPORT, SS_BADMODE},
      {"no status", true, true, false, 8, 0, 0, 300, 300, 300, 0, 0, 300, ERR_BADVALUE, 1},
      {"no source", false, true, true, 8, 0, 0, 300, 300, 300, 0, 0, 300, ERR_BADVALUE, SS_BADVALUE},
      {"no destination pointer", true, false, true, 8, 0, 0, 300, 300, 300, 0, 0, 300, ERR_BADVALUE, SS_BADVALUE},
      {"source order 6", true, true, true, 24, 6, 1, 300, 300, 900, 0, 0, 300, ERR_NOTSUPPORT, SS_BADMODE},
      {"width 0", true, true, true, 8, 0, 0, 0, 300, 300, 0, 0, 300, ERR_BADVALUE, SS_ILLEGALDATA},
      {"short source line", true, true, true, 24, 0, 1, 300, 300, 899, 0, 0, 300, ERR_BADVALUE, SS_ILLEGALDATA},
      {"short set line", true, true, true, 24, 0, 1, 300, 300, 900, 1, 899, 300, ERR_BADVALUE, SS_ILLEGALDATA},
      {"8-bit to colour", true, true, true, 8, 0, 1, 300, 300, 300, 0, 0, 300, ERR_NOTSUPPORT, SS_BADMODE},
      {"colour to order 0", true, true, true, 24, 0, 0, 300, 300, 900, 0, 0, 300, ERR_NOTSUPPORT, SS_BADMODE},
      {"resolution 49", true, true, true, 8, 0, 0, 300, 300, 300, 0, 0, 49, ERR_NOTSUPPORT, SS_NOTSUPPORT},
      {"output past 4 GiB", true, true, true, 24, 0, 4, 65536, 20000, 3 * 65536, 0, 0, 300, ERR_LOWMEMORY,
       SS_LOWMEMORY},
      {"nothing to fill", true, true, true, 8, 0, 0, 300, 300, 300, 0, 0, 300, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t *dst = nullptr;
    // Neither start value is a success result, so the row without a status pointer can expect its
    // 1 to survive.
    long count = -1, status = 1;
    CdcFillBadPixelRequest req = FillRequest(c.bits, c.srcSeq, c.dstSeq, c.width, c.height, c.line, c.res);
    req.doSetDstBytesPerLine = c.doSet, req.setDstBytesPerLine = c.setLine;
    long m = cdcFillBadPixel_2D(&req, c.rows ? rows.data() : nullptr, c.dstPtr ? &dst : nullptr, &count,
                                c.statusPtr ? &status : nullptr);
    EXPECT_EQ(m, c.message);
    EXPECT_EQ(status, c.status);
    // After an error the caller must own nothing. The count is checked only when a status pointer
    // was passed.
    if (m < 0) {
      EXPECT_EQ(dst, nullptr);  // freed when allocated here
      if (c.statusPtr) {
        EXPECT_EQ(count, 0);
      }
    }
    FreeMemory(dst);
  }
  // The contiguous form checks its own arguments first.
  long status = 1;
  uint8_t *dst = nullptr;
  const CdcFillBadPixelRequest tenLines = FillRequest(8, 0, 0, 10, 10, 10, 300);
  EXPECT_EQ(cdcFillBadPixel(&tenLines, nullptr, &dst, nullptr, &status), ERR_BADVALUE);
  EXPECT_EQ(status, -1013);
  const CdcFillBadPixelRequest noLines = FillRequest(8, 0, 0, 10, 0, 10, 300);
  EXPECT_EQ(cdcFillBadPixel(&noLines, src.data(), &dst, nullptr, nullptr), ERR_BADVALUE);
  // An in-place conversion to a larger pixel would run past the source.
  auto page = cdctest::Scan({{"width", "300"}, {"height", "300"}, {"channels", "3"}});
  auto p = cdctest::Pack(page.image, 3, 1);
  // The destination is the source again. Going from three to four bytes a pixel would turn 900
  // bytes of samples a line into 1200, so the call has to refuse.
  dst = p.data.data();
  const CdcFillBadPixelRequest toFourBytes = FillRequest(24, 1, 2, 300, 300, p.stride, 300);
  EXPECT_EQ(cdcFillBadPixel_2D(&toFourBytes, p.rows.data(), &dst, nullptr, &status), ERR_BADVALUE);
  EXPECT_EQ(status, -1007);
}

// Results 2, 102 and -102 share one status while the message stays 0. The with102 switch matters
// for 102, which turns into plain success when it is off.
TEST(CDCFillBadPixel, ResultTable) {
  struct Case {
    int result, with102;
    long message, status;
  } cases[] = {{2, 1, 0, -1024},
               {102, 1, 0, -1024},
               {-102, 1, 0, -1024},
               {102, 0, 0, 0},
               {1, 1, 0, 0},
               {0, 1, 0, 0},
               {-2, 1, ERR_BADVALUE, SS_ILLEGALDATA},
               {-3, 1, ERR_PROCESSFAIL, SS_FAIL},
               {-4, 1, ERR_NOTSUPPORT, SS_NOTSUPPORT},
               {-9, 1, ERR_LOWMEMORY, SS_LOWMEMORY},
               {-10, 1, ERR_BADVALUE, SS_BADVALUE},
               {-6, 1, ERR_UNKNOWN, SS_ILLEGALDATA}};
  for (const Case &c : cases) {
    // Starting both at 1 means the rows expecting 0 prove that the values were written.
    long m = 1, s = 1;
    cdcResultToMessage(c.result, c.with102, &m, &s);
    EXPECT_EQ(m, c.message) << c.result;
    EXPECT_EQ(s, c.status) << c.result;
  }
}

}  // namespace
