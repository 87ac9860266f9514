// G4 coding: the fixed vectors, run codes, and libtiff as the oracle on pages
// made at test time (its raw strip, and decoding our TIFF back).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RunTool.h"
#include "blankpage/BPG4Coding.h"
#include "blankpage/BPModule.h"
#include "blankpage/testing/BlankPageSupport.h"
#include "core/PMTiff.h"

namespace {

using bptest::BwPage;

// The result of one encode call. bits counts the code up to the end of EOFB, without the 0 bits
// that fill the last byte, so it can be up to 7 below bytes.size() * 8.
struct Coded {
  long rc = -1;
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;
};

// Copies the code into a vector and frees the encoder's block at once, so tests need not own it.
// When the encoder fails, bytes stays empty and rc carries the error.
Coded encode(const BwPage &p) {
  Coded c;
  uint8_t *code = nullptr;
  uint64_t n = 0;
  c.rc = bpG4EncodePage(p.data.data(), p.w, p.h, p.bpl, &code, &n, &c.bits);
  if (c.rc == 0) {
    c.bytes.assign(code, code + n);
    FreeMemory(code);
  }
  return c;
}

// Reads the bits in the order G4BitWriter stores them, high bit of each byte first, and bits must
// not exceed 8 * bytes.size(). The bytes 80 08 00 80 with 25 bits give "1" followed by the 24 bits
// of EOFB.
std::string bitString(const std::vector<uint8_t> &bytes, uint64_t bits) {
  std::string s;
  for (uint64_t i = 0; i < bits; ++i) s += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

// The 12-bit kEol code twice, as PutEofb writes it after the last row. These 24 bits are part of
// every expected length below.
const std::string kEofb = "000000000001000000000001";

// --- fixed vectors -------------------------------------------------------

struct Vector {
  const char *name;
  BwPage page;
  uint64_t bits;
  std::vector<uint8_t> bytes;  // empty: only the length is fixed
};

// BwPage::run takes the row first and then the start column, while set takes x before y. White
// 16x2 costs one V0 a row plus EOFB: 1 + 1 + 24 = 26 bits. Black 16x2 costs 3 + 8 + 10 for row 0
// (horizontal, white 0, black 16), two V0 for row 1 and 24, which is 47.
std::vector<Vector> vectors() {
  std::vector<Vector> v;
  v.push_back({"white 16x2", BwPage(16, 2), 26, {0xC0, 0x04, 0x00, 0x40}});
  BwPage black(16, 2);
  black.run(0, 0, 16, true), black.run(1, 0, 16, true);
  v.push_back({"black 16x2", black, 47, {0x26, 0xA0, 0xBE, 0x00, 0x20, 0x02}});
  v.push_back({"one white pixel", BwPage(1, 1), 25, {0x80, 0x08, 0x00, 0x80}});
  BwPage one(1, 1);
  one.set(0, 0, true);
  v.push_back({"one black pixel", one, 38, {}});
  BwPage r1(16, 1);
  r1.run(0, 5, 10, true);
  v.push_back({"white 5 black 10 white 1", r1, 39, {}});
  BwPage r2(16, 1);
  r2.run(0, 14, 2, true);
  v.push_back({"white 14 black 2", r2, 35, {}});
  // This page reaches all three mode kinds. Rows 0 to 2 cost 1 bit each, row 3 costs 11 for
  // horizontal mode plus 1, row 4 a pass and a V0 (5), row 5 1, row 6 21, row 7 19 (horizontal,
  // white 16, black 0) and rows 8 to 11 1 each. That is 65 bits, and EOFB makes it 89.
  BwPage p12(16, 12);
  p12.run(3, 3, 5, true);
  p12.run(6, 0, 16, true);
  v.push_back({"16x12", p12, 89, {}});
  return v;
}

TEST(G4Coding, FixedVectors) {
  for (const Vector &v : vectors()) {
    SCOPED_TRACE(v.name);
    const Coded c = encode(v.page);
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(c.bits, v.bits);
    // The byte count is the bit count rounded up, so 47 bits must come back as 6 bytes.
    EXPECT_EQ(c.bytes.size(), (v.bits + 7) / 8);
    if (!v.bytes.empty()) {
      EXPECT_EQ(c.bytes, v.bytes);
    }
  }
  // The black pixel and the 16-pixel rows, bit by bit.
  BwPage one(1, 1);
  one.set(0, 0, true);
  const Coded c = encode(one);
  // Horizontal mode, white run 0, black run 1. The row ends black, so the first-row rule adds no
  // closing V0 before EOFB.
  EXPECT_EQ(bitString(c.bytes, c.bits), "001" "00110101" "010" + kEofb);
  BwPage r2(16, 1);
  r2.run(0, 14, 2, true);
  const Coded c2 = encode(r2);
  EXPECT_EQ(bitString(c2.bytes, c2.bits), "001" "110100" "11" + kEofb);
}

// Run codes with make-up, extended make-up and runs past 2560, in a one-row
// page of white r and black 4 (or white 2 and black r).
TEST(G4Coding, RunCodes) {
  struct Case {
    int run;
    bool black;
    const char *code;
  } cases[] = {
      {63, false, "00110100"},
      {64, false, "11011" "00110101"},
      {1728, false, "010011011" "00110101"},
      {1792, false, "00000001000" "00110101"},
      {2560, false, "000000011111" "00110101"},
      {2623, false, "000000011111" "00110100"},
      {2624, false, "000000011111" "11011" "00110101"},
      {5119, false, "000000011111" "000000011110" "00110100"},
      {5120, false, "000000011111" "000000011111" "00110101"},
      {63, true, "000001100111"},
      {64, true, "0000001111" "0000110111"},
      {1728, true, "0000001100101" "0000110111"},
      {1792, true, "00000001000" "0000110111"},
      {2560, true, "000000011111" "0000110111"},
      {2623, true, "000000011111" "000001100111"},
      {2624, true, "000000011111" "0000001111" "0000110111"},
      {5119, true, "000000011111" "000000011110" "000001100111"},
      {5120, true, "000000011111" "000000011111" "0000110111"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.run) + (k.black ? " black" : " white"));
    // The tested run and its short partner fill the row exactly and the row ends black, so no V0
    // follows and only one horizontal mode is coded. For run 5119 PutRun takes off 2560 once,
    // leaving 2559; 2559 / 64 = 39 selects the make-up code for 2496, and 63 is left for the
    // terminating code.
    BwPage p(k.black ? k.run + 2 : k.run + 4, 1);
    std::string expect;
    if (k.black) {
      p.run(0, 2, k.run, true);
      // A row that starts white must code its white run first, so the black case carries a white
      // run of 2 ("0111") before the code under test.
      expect = std::string("001") + "0111" + k.code;
    } else {
      p.run(0, k.run, 4, true);
      // Here the white run is the one under test, and "011" is the black run of 4 behind it.
      expect = std::string("001") + k.code + "011";
    }
    const Coded c = encode(p);
    EXPECT_EQ(bitString(c.bytes, c.bits), expect + kEofb);
  }
}

// A row equal to the row above costs one V0 per changing element plus one.
TEST(G4Coding, RepeatedRows) {
  for (int width : {1, 2, 3, 4, 13, 100}) {
    BwPage row0(width, 1);
    // Integer division makes this three black and three white pixels in turn, starting black, so
    // the first change sits at column 0.
    for (int x = 0; x < width; ++x) row0.set(x, 0, (x * 7 / 3) % 2 == 0);
    // Taking off EOFB leaves the cost of row 0 alone, which is also the offset where the repeated
    // rows start in the nine-row page.
    const uint64_t first = encode(row0).bits - 24;
    int changes = 0;
    // Counts changes as findChanges does, with the pixel before column 0 taken as white. Width 4
    // has changes at 0 and 3, so each repeat costs 3 bits: two for the changes and one V0 at the
    // row's end.
    for (int x = 0; x < width; ++x) changes += row0.black(x, 0) != (x > 0 && row0.black(x - 1, 0));
    BwPage page(width, 9);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < width; ++x) page.set(x, y, row0.black(x, 0));
    const Coded c = encode(page);
    EXPECT_EQ(c.bits, first + 8u * (changes + 1) + 24) << width;
    EXPECT_EQ(std::string(bitString(c.bytes, c.bits), first, 8u * (changes + 1)),
              std::string(8u * (changes + 1), '1'));
  }
}

// Rows are read bytesPerLine apart; the padding never yields pixels.
TEST(G4Coding, PaddedRowsCodeAsUnpadded) {
  BwPage tight = bptest::generated("bp_runs", {{"width", "37"}, {"height", "11"}, {"seed", "5"}});
  // 37 pixels need 5 bytes, but the rows lie 9 apart. Columns 37 to 39 share the fifth byte and
  // reach the coder's word, where findChanges stops at the width; columns 40 to 71 lie in bytes
  // that LoadPackedRow does not read.
  BwPage padded(37, 11, 9);
  for (int y = 0; y < 11; ++y) {
    for (int x = 0; x < 37; ++x) padded.set(x, y, tight.black(x, y));
    for (int x = 37; x < 72; ++x) padded.set(x, y, y % 2);  // garbage beyond the width
  }
  EXPECT_EQ(encode(tight).bytes, encode(padded).bytes);
}

// --- libtiff as the oracle -------------------------------------------------

class G4Oracle : public bptest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!qvtest::haveTool("tiffcp") || !qvtest::haveTool("tifftopnm") || !qvtest::haveTool("tiffinfo"))
      GTEST_SKIP() << "libtiff-tools or netpbm missing";
  }

  // Row 0 has a black run starting in its last three pixels: libtiff codes it
  // as VL1 to VL3 where the first-row rule keeps horizontal mode.
  static bool firstRowDiffers(const BwPage &p) {
    // Above row 0 the coder assumes a white row, so b1 is the width, and a run starting 1 to 3
    // pixels before it is within reach of a vertical mode. Width 20 checks columns 17 to 19; up to
    // width 3 the whole row is checked. Only the start of a run counts, not its continuation.
    for (int x = p.w > 3 ? p.w - 3 : 0; x < p.w; ++x)
      if (p.black(x, 0) && (x == 0 || !p.black(x - 1, 0))) return true;
    return false;
  }

  // libtiff's G4 strip of the same page.
  std::string libtiffStrip(const BwPage &p) {
    const qvpnm::Image img = p.pbm();  // 1 bits black: libtiff codes 0 as white
    const std::string in = dir + "/in.tif", out = dir + "/ref.tif";
    EXPECT_EQ(SaveTiffFile(img.data.data(), p.w, p.h, int(img.stride()), 1, 1, 300, 300, in.c_str()), 0);
    // One strip of p.h rows keeps the whole page in a single code stream, which is what
    // bpG4EncodePage produces and what makes the bytes comparable.
    const auto r = qvtest::runTool({"tiffcp", "-c", "g4", "-r", std::to_string(p.h), in, out});
    EXPECT_EQ(r.status, 0) << r.err;
    const bptest::TiffFile t = bptest::parseTiff(bptest::readFile(out));
    EXPECT_TRUE(t.ok);
    // Tag 259 is the TIFF compression field, and 4 means T.6. This proves that the reference
    // really is G4 before its bytes are trusted as the expected result.
    EXPECT_EQ(t.fields.at(259), 4u);
    return t.strip;
  }

  // Our TIFF output decoded by tifftopnm.
  qvpnm::Image decodeTiff(const std::vector<uint8_t> &tiff, const std::string &name) {
    const std::string path = dir + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(tiff.data()), tiff.size());
    const auto r = qvtest::runTool({"tifftopnm", path});
    qvpnm::Image img;
    std::string err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(qvpnm::Parse(std::vector<uint8_t>(r.out.begin(), r.out.end()), &img, &err)) << err;
    return img;
  }

  std::vector<uint8_t> tiffOf(const BwPage &p) {
    const Coded c = encode(p);
    // The head and the code share one buffer, so it needs PM_TIFF_HEAD_SIZE bytes in front of the
    // code.
    std::vector<uint8_t> out(PM_TIFF_HEAD_SIZE + c.bytes.size());
    EXPECT_EQ(SaveG4TiffFile(c.bytes.data(), p.w, p.h, int32_t(p.bpl), 1, 1, 300, 300, nullptr, out.data(),
                             uint32_t(c.bytes.size())),
              0);
    return out;
  }

  // Compares a page in two ways: its raw stream with libtiff's, and its TIFF decoded back with the
  // source pixels. An ASSERT that fails here leaves only this helper, so the calling test goes on
  // with its next page.
  void check(const BwPage &p, const std::string &what) {
    SCOPED_TRACE(what + " " + std::to_string(p.w) + "x" + std::to_string(p.h));
    const Coded c = encode(p);
    ASSERT_EQ(c.rc, 0);
    const std::string ours(c.bytes.begin(), c.bytes.end());
    // Where row 0 would be coded differently by libtiff, unequal bytes are legitimate, and the
    // decoded pixels below are the only proof.
    const bool sameBytes = !firstRowDiffers(p);
    if (sameBytes) {
      EXPECT_TRUE(ours == libtiffStrip(p)) << "raw stream differs from libtiff's";
    }
    const qvpnm::Image back = decodeTiff(tiffOf(p), "ours.tif");
    ASSERT_EQ(back.width, p.w);
    ASSERT_EQ(back.height, p.h);
    ASSERT_EQ(back.bits, 1);
    int wrong = 0;
    // In a one-bit PNM a set bit is black and the first pixel is the high bit, so each bit
    // compares directly with black(). Differences are counted so that a bad page gives one failure
    // instead of one per pixel.
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) wrong += bool((back.row(y)[x / 8] >> (7 - x % 8)) & 1) != p.black(x, y);
    EXPECT_EQ(wrong, 0) << "decoded page differs";
  }
};

TEST_F(G4Oracle, TinyPages) {
  // The fixed seed gives the same 21 pages on every run. At these widths any black pixel in row 0
  // makes firstRowDiffers true, so such pages are checked by decoding alone.
  pagegen::Rng rng(7);
  for (int w = 1; w <= 3; ++w)
    for (int h = 1; h <= 7; ++h) {
      BwPage p(w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.set(x, y, rng.Next() & 1);
      check(p, "tiny");
    }
  for (int w = 1; w <= 4; ++w) {  // every row pattern of widths 1 to 4, row by row
    BwPage p(w, 1 << w);
    // Bit x of the row number decides pixel x, so width 4 gives 16 rows from 0000 to 1111. Row 0
    // is white, which keeps the byte comparison with libtiff switched on.
    for (int y = 0; y < (1 << w); ++y)
      for (int x = 0; x < w; ++x) p.set(x, y, (y >> x) & 1);
    check(p, "all patterns");
  }
}

TEST_F(G4Oracle, RunsDitherAndOddWidths) {
  // A width of 1733 leaves room for runs of 1728 and more, the longest that the make-up codes of a
  // single colour cover.
  check(bptest::generated("bp_runs", {{"width", "1733"}, {"height", "40"}, {"max_run", "3000"}, {"seed", "3"}}),
        "long runs");
  check(bptest::generated("bp_runs", {{"width", "257"}, {"height", "60"}, {"max_run", "9"}, {"seed", "4"}}),
        "short runs");
  check(bptest::generated("bp_dither", {{"width", "333"}, {"height", "50"}, {"percent", "50"}}), "dither");
  check(bptest::generated("bp_dither", {{"width", "64"}, {"height", "64"}, {"percent", "90"}}), "dark dither");
  // 63, 65 and 129 sit beside the coder's 64-pixel word borders: 65 and 129 leave one pixel in the
  // last word, 63 leaves its only word one short.
  for (int w : {5, 12, 63, 65, 129})
    check(bptest::generated("bp_runs", {{"width", std::to_string(w)}, {"height", "17"}, {"max_run", "7"}}),
          "odd width");
  // Row 0 with a black run in its last three pixels: both decode alike.
  BwPage tail(20, 3);
  tail.run(0, 18, 2, true);
  tail.run(1, 3, 5, true);
  // Guards the purpose of this page: with a run starting at column 18 of 20 the byte comparison
  // must be skipped. If this stopped holding, check would test something else.
  ASSERT_TRUE(firstRowDiffers(tail));
  check(tail, "black run at the end of row 0");
}

TEST_F(G4Oracle, A4TextPage) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  const std::string pbm = dir + "/text.pbm";
  std::vector<std::string> argv = {"convert", "-size", "2480x3508", "xc:white", "-pointsize", "40"};
  // Thirty baselines 104 pixels apart run from 200 to 3216, inside the page height of 3508.
  for (int line = 0; line < 30; ++line) {
    argv.push_back("-annotate");
    argv.push_back("+150+" + std::to_string(200 + line * 104));
    argv.push_back("Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog 0123456789");
  }
  argv.insert(argv.end(), {"-monochrome", pbm});
  const auto r = qvtest::runTool(argv, 120);
  ASSERT_EQ(r.status, 0) << r.err;
  qvpnm::Image img;
  ASSERT_TRUE(qvpnm::Read(pbm, &img));
  check(BwPage::FromPbm(img), "A4 text");
}

TEST_F(G4Oracle, TiffinfoShowsTheContainer) {
  const BwPage p = bptest::generated("bp_text", {{"width", "300"}, {"height", "120"}, {"glyph", "12"}});
  const std::vector<uint8_t> tiff = tiffOf(p);
  const std::string path = dir + "/info.tif";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(tiff.data()), tiff.size());
  const auto r = qvtest::runTool({"tiffinfo", path});
  ASSERT_EQ(r.status, 0) << r.err;
  // Checks the head fields through an independent reader. "min-is-white" matters because the coder
  // treats 1 as black; the other value would show the page inverted.
  for (const char *text : {"Image Width: 300 Image Length: 120", "Bits/Sample: 1", "CCITT Group 4",
                           "min-is-white", "Samples/Pixel: 1", "Resolution: 300, 300"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

}  // namespace
