// Encoder output checked with outside readers: djpeg, jpeginfo, ImageMagick's
// identify and exiftool; tables compared with cjpeg's and the quality curve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "jpeg/JPGJpegLib.h"
#include "jpeg/testing/JpegSupport.h"

using jpgtest::runTool;

namespace {

// Encodes synthetic images through the PMJPG entry points and judges the streams by outside tools,
// by their parsed headers and by exact bytes. The encode helper runs the one-call path and returns
// the finished stream; headerSegments and huffmanTables take it apart, and meanError compares
// decoded pixels with the source. Tests that depend on a tool are skipped when it is absent.
// Several tests also follow the image id, which must drop to 0 once the stream is read or a call
// is refused.
std::vector<uint8_t> encode(const std::vector<uint8_t> &px, long w, long h, long bits, long seq, long sampling,
                            long quality, long stride = 0) {
  if (!stride) stride = w * bits / 8;
  int id = 0;
  unsigned long size = 0;
  const JpgEncodeSetup setup{0, sampling, quality, bits, seq, w, h, 300, 300};
  int r = PMJPGJpegEncoderImage(&id, px.data(), stride, &setup, &size);
  EXPECT_EQ(r, JPGMsg_Ok);
  if (r != JPGMsg_Ok) return {};
  // The buffer has exactly the size the encoder reported, so a size that is too small would
  // already fail in the read.
  std::vector<uint8_t> out(size);
  EXPECT_EQ(PMJPGReadJFIF(&id, out.data(), out.size()), JPGMsg_Ok);
  EXPECT_EQ(id, 0);
  return out;
}

// Segments of a stream up to SOS: marker -> payloads.
std::multimap<int, std::vector<uint8_t>> headerSegments(const std::vector<uint8_t> &j) {
  // Relies on each marker before the scan data having a length field, which holds once the two
  // bytes of SOI are skipped. The stored payload leaves out marker and length.
  std::multimap<int, std::vector<uint8_t>> segs;
  size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    int m = j[p + 1];
    size_t len = (size_t)j[p + 2] << 8 | j[p + 3];
    segs.emplace(m, std::vector<uint8_t>(j.begin() + (long)p + 4, j.begin() + (long)(p + 2 + len)));
    // Entropy-coded data follows SOS and has no length to step over.
    if (m == 0xDA) break;
    p += 2 + len;
  }
  return segs;
}

// Huffman tables of the DHT segments: class/id -> counts and symbols.
std::map<int, std::vector<uint8_t>> huffmanTables(const std::vector<uint8_t> &j) {
  std::map<int, std::vector<uint8_t>> t;
  auto segs = headerSegments(j);
  for (auto it = segs.lower_bound(0xC4); it != segs.upper_bound(0xC4); ++it) {
    const auto &d = it->second;
    // One DHT segment may hold several tables, each with an id byte, 16 counts and n symbols.
    // Splitting them lets streams compare equal however their tables are grouped.
    for (size_t p = 0; p + 17 <= d.size();) {
      size_t n = 0;
      for (int i = 0; i < 16; ++i) n += d[p + 1 + i];
      t[d[p]] = std::vector<uint8_t>(d.begin() + (long)p + 1, d.begin() + (long)(p + 17 + n));
      p += 17 + n;
    }
  }
  return t;
}

struct Layout {
  const char *name;
  long bits, seq, sampling;
  const char *factors;  // identify's jpeg:sampling-factor
};

// The sampling values show in the first component's factors: 16 halves chroma vertically, 32
// horizontally and 48 both ways. The rows also vary channel order and pixel size.
const Layout kLayouts[] = {
    {"gray", 8, 0, 0, "1x1"},
    {"ycc444", 24, 1, 0, "1x1,1x1,1x1"},
    {"ycc12", 24, 1, 16, "1x2,1x1,1x1"},
    {"ycc21", 24, 1, 32, "2x1,1x1,1x1"},
    {"ycc420", 24, 1, 48, "2x2,1x1,1x1"},
    {"rgb", 24, 0, 0, "1x1,1x1,1x1"},
    {"bgrx420", 32, 4, 48, "2x2,1x1,1x1"},
    {"xrgb21", 32, 5, 32, "2x1,1x1,1x1"},
};

// Pixels of a decoded RGB image compared with the source in its layout.
double meanError(const std::vector<uint8_t> &src, const Layout &l, const jpgtest::Pnm &dec) {
  // pos gives the byte of each decoded channel within a source pixel, so BGRX and XRGB sources
  // compare directly with RGB output.
  int32_t pos[4];
  const int n = (int)(l.bits / 8);
  jpgGetRGBChannelSequence(n, l.seq, pos);
  double total = 0;
  const long pixels = (long)dec.width * dec.height;
  for (long i = 0; i < pixels; ++i)
    for (int c = 0; c < dec.channels; ++c) total += std::abs(src[i * n + pos[c]] - dec.px[i * dec.channels + c]);
  return total / ((double)pixels * dec.channels);
}

TEST(Encoder, StreamsOpenInOutsideReaders) {
  if (!jpgtest::haveTool("djpeg") || !jpgtest::haveTool("jpeginfo") || !jpgtest::haveTool("identify"))
    GTEST_SKIP() << "djpeg, jpeginfo or identify missing";
  jpgtest::TempDir dir;
  // 1x1 and 17x9 leave most of their last MCU to padding, 100x37 ends inside an MCU in both
  // directions, and 640x480 fills its MCUs exactly.
  const int sizes[][2] = {{1, 1}, {17, 9}, {100, 37}, {640, 480}};
  for (auto &s : sizes) {
    for (const Layout &l : kLayouts) {
      SCOPED_TRACE(std::string(l.name) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1]));
      const int n = (int)(l.bits / 8);
      auto px = jpgtest::makeImage(s[0], s[1], n, (uint32_t)(s[0] + n));
      auto jpeg = encode(px, s[0], s[1], l.bits, l.seq, l.sampling, 90);
      ASSERT_FALSE(jpeg.empty());
      auto d = runTool({"djpeg", "-pnm"}, jpeg);
      EXPECT_EQ(d.status, 0);
      // Any text on the error stream counts as a failure, even if an image came out.
      EXPECT_EQ(d.err, "") << "djpeg warns";
      jpgtest::Pnm dec;
      ASSERT_TRUE(jpgtest::parsePnm(d.out, &dec));
      ASSERT_EQ(dec.width, s[0]);
      ASSERT_EQ(dec.height, s[1]);
      // Quantisation and chroma decimation lose detail, so a small mean error is allowed instead
      // of equality.
      EXPECT_LT(meanError(px, l, dec), 3.0);
      std::string path = dir.file(std::string(l.name) + std::to_string(s[0]) + ".jpg");
      ASSERT_TRUE(jpgtest::writeFile(path, jpeg));
      auto info = runTool({"jpeginfo", "-c", path});
      EXPECT_EQ(info.status, 0);
      const std::string verdict(info.out.begin(), info.out.end());
      EXPECT_NE(verdict.find(" OK"), std::string::npos) << verdict;
      EXPECT_EQ(verdict.find("WARNING"), std::string::npos) << verdict;
      if (s[0] == 100) {  // identify is slow; the factors do not depend on the size
        auto id = runTool({"identify", "-format", "%[jpeg:sampling-factor]", path});
        EXPECT_EQ(std::string(id.out.begin(), id.out.end()), l.factors);
      }
    }
  }
}

TEST(Encoder, WideNoisyColourRowGrowsTheSegment) {
  // One MCU row of a full-width noise image at quality 100 codes to more than
  // the segment's headroom, and stuffing adds a byte per 0xFF.
  if (!jpgtest::haveTool("djpeg")) GTEST_SKIP() << "djpeg missing";
  const long w = 65500, h = 20;  // djpeg's widest
  std::vector<uint8_t> px((size_t)(w * h * 3));
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  uint32_t s = 7;
  // The top byte is taken because the low bits of such a generator repeat after short periods.
  for (auto &b : px) b = (uint8_t)((s = s * 1664525u + 1013904223u) >> 24);
  auto jpeg = encode(px, w, h, 24, 1, 0, 100);
  ASSERT_GT(jpeg.size(), 3u * JPG_MIB);
  auto d = runTool({"djpeg", "-pnm"}, jpeg);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.err, "");
}

// The quantiser curve, written out independently in single precision.
std::vector<int> expectedQuant(const uint8_t *base, int q) {
  // Covers qualities 0 to 100 only; the encoder's branches for values outside that range have no
  // counterpart here.
  int b = q + 1;
  float S;
  if (b <= 50)
    S = ((float)b * 0.021f / 50 * 50) * ((float)b * 0.021f / 50 * 50);
  else if (b <= 75)
    S = (float)(q - 49) * 0.045f / 25 * 32 + 1;
  else if (b <= 90)
    S = (float)(q - 74) * 1.5f / 15 * 20 + 1.44f;
  else
    S = (float)(b - 90) * 6 / 10 * 12 + 31.44f;
  int o = S > 1 ? (int)S - 1 : 0;
  std::vector<int> out(64);
  for (int i = 0; i < 64; ++i) {
    // Multiplies by the reciprocal as the encoder does. A direct division may round differently,
    // and the cut to int would turn that into a whole step.
    int t = (int)((float)(o + base[i]) * (1.0f / S));
    int z = pZz2Org[i];
    if (z <= 6)
      t = (int)((float)t * 0.9f + 0.5f);
    else if (z <= 15)
      t = (int)((float)t * 0.95f + 0.5f);
    out[i] = t > 255 ? 255 : (t <= 0 ? 1 : t);
  }
  return out;
}

TEST(Encoder, QuantisationTablesFollowTheQualityCurve) {
  auto px = jpgtest::makeImage(16, 16, 3);
  // The curve changes branch on q + 1, so 74 and 75 fall on either side of one change and 89 and
  // 90 on either side of another, while 50 is the first value of the second branch.
  for (int q : {0, 20, 46, 50, 51, 74, 75, 89, 90, 98, 100}) {
    SCOPED_TRACE(q);
    auto jpeg = encode(px, 16, 16, 24, 1, 48, q);
    auto segs = headerSegments(jpeg);
    std::map<int, std::vector<int>> tables;
    for (auto it = segs.lower_bound(0xDB); it != segs.upper_bound(0xDB); ++it) {
      std::vector<int> natural(64);
      // Undoes the zigzag order of the file. Byte 0 of the payload is the table id, hence the 1 +
      // k.
      for (int k = 0; k < 64; ++k) natural[pZz2Org[k]] = it->second[1 + k];
      tables[it->second[0]] = natural;
    }
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0], expectedQuant(jpgStdLumaQuant, q));
    EXPECT_EQ(tables[1], expectedQuant(jpgStdChromaQuant, q));
    if (q == 75) {
      // At 75 the scale is 3.44 and the offset 2, so a base entry of 16 gives 18 / 3.44, cut to 5,
      // and 5 * 0.9 + 0.5 is 5 again.
      EXPECT_EQ(tables[0][0], 5);
    }
    if (q == 100) {
      EXPECT_EQ(tables[0][0], 1);
    }
  }
  JPGQUANTTB t0{}, t1{};
  // The null slots check that an encoder with fewer tables can pass the same array.
  JPGQUANTTB *slots[4] = {&t0, &t1, nullptr, nullptr};
  ASSERT_EQ(jpgInitBaselineDCTQuantTb(slots, -1), JPGMsg_Ok);
  // Quality -1 makes the scale 0. No entry may be below 1, so a sum of 2 proves that both are 1.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(t0.byQuant[i] + t1.byQuant[i], 2);
}

TEST(Encoder, HuffmanTablesAreTheTypicalOnesCjpegWrites) {
  if (!jpgtest::haveTool("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  auto px = jpgtest::makeImage(32, 16, 3);
  auto ref = runTool({"cjpeg", "-baseline"}, jpgtest::makePnm(32, 16, 3, px));
  ASSERT_EQ(ref.status, 0);
  // Without optimisation cjpeg writes the standard's typical tables, which makes its output a
  // reference that does not depend on this code.
  EXPECT_EQ(huffmanTables(encode(px, 32, 16, 24, 1, 48, 75)), huffmanTables(ref.out));
  auto gray = runTool({"cjpeg", "-grayscale", "-baseline"}, jpgtest::makePnm(32, 16, 3, px));
  auto ours = huffmanTables(encode(jpgtest::makeImage(32, 16, 1), 32, 16, 8, 0, 0, 75));
  EXPECT_EQ(ours, huffmanTables(gray.out));
  // Gray needs one DC and one AC table, so the chroma pair must not appear.
  EXPECT_EQ(ours.size(), 2u);
}

TEST(Encoder, AdobeMarkerForUntransformedRgb) {
  auto px = jpgtest::makeImage(16, 16, 3);
  // Channel sequence 0 with 24 bits keeps RGB as it is, while sequence 1 below goes through YCbCr.
  auto rgb = headerSegments(encode(px, 16, 16, 24, 0, 0, 75));
  auto ycc = headerSegments(encode(px, 16, 16, 24, 1, 0, 75));
  ASSERT_EQ(rgb.count(0xEE), 1u);
  EXPECT_EQ(rgb.count(0xE0), 0u);
  // The transform byte comes after the 5-byte name, a 2-byte version and two 2-byte flag words, at
  // index 11.
  EXPECT_EQ(rgb.find(0xEE)->second[11], 0) << "transform 0";
  EXPECT_EQ(ycc.count(0xEE), 0u);
  ASSERT_EQ(ycc.count(0xE0), 1u);
  const auto &app0 = ycc.find(0xE0)->second;
  // Five bytes of identifier and two of version put the density unit at index 7, with the
  // horizontal density after it.
  EXPECT_EQ(app0[7], 1);
  EXPECT_EQ(app0[8] << 8 | app0[9], 300);
}

TEST(Encoder, FlatMidGrayCodesZeroDifferenceAndEob) {
  // Each sample becomes 0 after the level shift of 128, so all coefficients and the DC difference
  // are 0 and the scan is a single byte.
  std::vector<uint8_t> px(64, 128);
  auto jpeg = encode(px, 8, 8, 8, 0, 0, 75);
  ASSERT_GE(jpeg.size(), 5u);
  // DC size 0 ("00"), EOB ("1010"), padded with zeros: 0010 1000.
  EXPECT_EQ(jpeg[jpeg.size() - 3], 0x28);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
}

TEST(Encoder, WindowsGiveTheSameStreamAsOneCall) {
  const long w = 100, h = 37;
  auto px = jpgtest::makeImage(w, h, 3);
  auto whole = encode(px, w, h, 24, 1, 48, 80);
  int id = 0;
  // 99 is a marker value that shows whether a call wrote to size at all.
  unsigned long size = 99;
  ASSERT_EQ(PMJPGJpegEncoder(&id, 0, 48, 80, 24, 1, w, h, 300, 300), JPGMsg_Ok);
  // Windows are 16 lines high because that is the MCU height with chroma halved vertically.
  ASSERT_EQ(PMJPGWriteStrip(&id, px.data(), 0, 16, w * 3, &size), JPGMsg_Ok);
  EXPECT_EQ(size, 0u) << "the first window clears the size";
  size = 99;
  ASSERT_EQ(PMJPGWriteStrip(&id, px.data() + 16 * w * 3, 16, 16, w * 3, &size), JPGMsg_Ok);
  EXPECT_EQ(size, 99u) << "a middle window leaves it";
  // 16 + 16 + 5 reaches the height of 37, so this window completes the stream and reports its
  // size.
  ASSERT_EQ(PMJPGWriteStrip(&id, px.data() + 32 * w * 3, 32, 5, w * 3, &size), JPGMsg_Ok);
  ASSERT_EQ(size, whole.size());
  std::vector<uint8_t> out(size);
  // One byte short: refused, and the id is gone.
  int copy = id;
  EXPECT_EQ(PMJPGReadJFIF(&copy, out.data(), size - 1), JPGMsg_BadParam);
  EXPECT_EQ(copy, 0);
  // id still holds the old number, since only the copy was cleared. The refused read must have
  // ended the stream itself, not just reset the variable.
  EXPECT_EQ(PMJPGReadJFIF(&id, out.data(), size), JPGMsg_WrongState);

  ASSERT_EQ(PMJPGJpegEncoder(&id, 0, 48, 80, 24, 1, w, h, 300, 300), JPGMsg_Ok);
  for (long y = 0; y < h; y += 16)
    ASSERT_EQ(PMJPGWriteStrip(&id, px.data() + y * w * 3, y, 16, w * 3, &size), JPGMsg_Ok);
  ASSERT_EQ(PMJPGReadJFIF(&id, out.data(), out.size()), JPGMsg_Ok);
  EXPECT_EQ(out, whole);
}

TEST(Encoder, RefusesBadArgumentsAndReleasesTheId) {
  auto px = jpgtest::makeImage(64, 64, 3);
  struct Bad {
    long sampling, quality, bits, seq, width, height, result;
  };
  // Each row has a single wrong field, so the result can be traced to that check.
  const Bad cases[] = {{8, 75, 24, 1, 64, 64, JPGMsg_BadParam},       {0, 101, 24, 1, 64, 64, JPGMsg_BadParam},
                       {0, -1, 24, 1, 64, 64, JPGMsg_BadParam},       {0, 75, 16, 1, 64, 64, JPGMsg_NotSupported},
                       {0, 75, 24, 1, 65536, 64, JPGMsg_NotSupported}, {0, 75, 24, 6, 64, 64, JPGMsg_NotSupported},
                       {0, 75, 24, 1, 0, 64, JPGMsg_BadParam},        {0, 75, 24, 1, 64, -1, JPGMsg_BadParam}};
  for (const Bad &b : cases) {
    int id = 0;
    // Assigning the id first gives the failing call something to release; starting from 0, the
    // check below would prove nothing.
    ASSERT_EQ(jpgAssignImageId(&id), JPGMsg_Ok);
    EXPECT_EQ(PMJPGJpegEncoder(&id, 0, b.sampling, b.quality, b.bits, b.seq, b.width, b.height, 0, 0), b.result);
    EXPECT_EQ(id, 0);
  }
  int id = 0;
  unsigned long size = 5;
  const JpgEncodeSetup setup{0, 0, 75, 24, 1, 64, 0, 0, 0};
  // The one-call path refuses a height of 0, which the windowed path below accepts.
  EXPECT_EQ(PMJPGJpegEncoderImage(&id, px.data(), 192, &setup, &size), JPGMsg_BadParam);
  EXPECT_EQ(size, 0u);
  // A height of 0 opens a 65535-line image; a window that is not a multiple
  // of 16 lines and does not reach the end is refused.
  ASSERT_EQ(PMJPGJpegEncoder(&id, 0, 0, 75, 24, 1, 64, 0, 0, 0), JPGMsg_Ok);
  EXPECT_EQ(jpgImageRecord(id)->nHeight, 65535);
  EXPECT_EQ(PMJPGWriteStrip(&id, px.data(), 0, 20, 192, &size), JPGMsg_BadParam);
  EXPECT_EQ(id, 0);
  // A further window after the last one: the stream is gone.
  ASSERT_EQ(PMJPGJpegEncoder(&id, 0, 0, 75, 24, 1, 64, 64, 0, 0), JPGMsg_Ok);
  ASSERT_EQ(PMJPGWriteImage(&id, px.data(), 192, &size), JPGMsg_Ok);
  // PMJPGWriteImage delivered every line and so finished the stream.
  EXPECT_EQ(PMJPGWriteStrip(&id, px.data(), 0, 16, 192, &size), JPGMsg_WrongState);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(size, 0u);
}

TEST(Encoder, ExifTextsReadBackWithExiftool) {
  if (!jpgtest::haveTool("exiftool")) GTEST_SKIP() << "exiftool missing";
  auto jpeg = encode(jpgtest::makeImage(40, 30, 3), 40, 30, 24, 1, 48, 75);
  // Zeroed, so that both texts end in a NUL and the rest of each slot is defined.
  char texts[JPG_EXIF_RECORD] = {};
  std::strcpy(texts, "Pixmend scanner page");
  std::strcpy(texts + JPG_EXIF_TEXT, "Ann");  // short enough to sit in its entry
  // The result is the old stream plus one APP1 segment, so this headroom is enough before the
  // resize to the real size.
  std::vector<uint8_t> out(jpeg.size() + JPG_EXIF_APP1_MAX);
  unsigned long size = 0;
  ASSERT_EQ(PMJPGWriteEXIFImageInfo(texts, jpeg.data(), jpeg.size(), out.data(), &size), JPGMsg_Ok);
  out.resize(size);
  jpgtest::TempDir dir;
  std::string path = dir.file("exif.jpg");
  ASSERT_TRUE(jpgtest::writeFile(path, out));
  // With -s3 exiftool prints bare values, one per line in the order asked, which allows an exact
  // comparison.
  auto r = runTool({"exiftool", "-s3", "-Software", "-Artist", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "Pixmend scanner page\nAnn\n");
  // The inserted segment must leave the picture readable as well.
  auto d = runTool({"djpeg", "-pnm"}, out);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.err, "");
}

}  // namespace
