/*
 * Checks page records from end to end: a bit pattern is put into a slot, ImageCompress replaces it
 * by a record, and the data is decoded again and compared with the pattern. The jbgtopbm, pbmtojbg
 * and openssl tools serve as independent references, so an error shared by encoder and decoder
 * would still show. Other tests drive the growing buffer, the decoder's size limit and the
 * checksums' refusals directly. Tests that change the spooling flag or the cipher key put the old
 * value back, as both outlive a single page.
 */
#include "page_compress.h"

// The JBIG library's header has no C++ linkage block of its own.
extern "C" {
#include <jbig.h>
}

#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "job_state.h"
#include "page_aes.h"
#include "printer_page.h"
#include "testing/PageSupport.h"

namespace {

using pagetest::Slot;

// A 1-bit page (set bit = dot) of w x h with some text-like content.
std::vector<BYTE> BitPage(DWORD w, DWORD h, unsigned seed, int kind) {
  // Rows hold w / 8 bytes, so w must be a multiple of 8.
  std::vector<BYTE> v(w / 8 * h, 0);
  std::mt19937 gen(seed);
  for (size_t i = 0; i < v.size(); ++i) {
    switch (kind) {
      case 0: v[i] = 0; break;
      case 1: v[i] = 0xFF; break;
      case 2: v[i] = static_cast<BYTE>(gen()); break;
      // Dots fill 3 rows of every 9 and 4 bytes of every 7, with two bits forced on in each, which
      // leaves gaps like those between lines of text. The fixed seed makes each run the same.
      default: v[i] = (i / (w / 8)) % 9 < 3 && (i % 7) < 4 ? static_cast<BYTE>(gen() | 0x18) : 0; break;
    }
  }
  return v;
}

void MakeSlot(Slot* s, const std::vector<BYTE>& bits, DWORD w, DWORD h, BYTE f0, BYTE f1, DWORD feature) {
  s->SetPage(bits, w, h, w / 8);
  s->job.Feature[0] = f0;
  s->job.Feature[1] = f1;
  s->job.DriverFeature = feature;
  // Toner saving depends on the resolution, and the dot count expected in its test holds for 600
  // dpi.
  s->job.inheader.HWResolution[0] = 600;
}

// The 20-byte image header the printer gets without the chip variant.
std::string Bih(DWORD w, DWORD h, int options) {
  // Width, height and stripe length are big-endian, so a width of 256 reads 00 00 01 00. The
  // height appears twice because Encode makes the whole page one stripe.
  std::string b(20, '\0');
  b[2] = 1;
  for (int i = 0; i < 4; ++i) {
    b[4 + i] = static_cast<char>(w >> (24 - 8 * i));
    b[8 + i] = static_cast<char>(h >> (24 - 8 * i));
    b[12 + i] = static_cast<char>(h >> (24 - 8 * i));
  }
  b[19] = static_cast<char>(options);
  return b;
}

std::string Data(const JobInfo& j) {
  // outLen does not count the prefix, so it is the exact length of what follows it.
  return std::string(reinterpret_cast<const char*>(j.lpbuf) + kPageRecordPrefix, j.outLen);
}

DWORD LE32(const std::string& s, size_t at) {
  // Each char goes through BYTE first; where char is signed, a byte such as 0xAA would otherwise
  // spread its sign over the upper bits.
  return static_cast<DWORD>(static_cast<BYTE>(s[at])) | static_cast<DWORD>(static_cast<BYTE>(s[at + 1])) << 8 |
         static_cast<DWORD>(static_cast<BYTE>(s[at + 2])) << 16 |
         static_cast<DWORD>(static_cast<BYTE>(s[at + 3])) << 24;
}

DWORD Popcount(const std::vector<BYTE>& v) {
  DWORD n = 0;
  for (BYTE b : v) n += static_cast<DWORD>(__builtin_popcount(b));
  return n;
}

// Decodes a whole image entity with jbgtopbm; the bitmap rows are packed.
std::vector<BYTE> DecodeWithTool(pagetest::TempDir& dir, const std::string& bie, size_t* w, size_t* h) {
  // Numbers the files so that repeated calls in one directory don't overwrite each other's.
  static int n = 0;
  const std::string in = dir.File("p" + std::to_string(n) + ".jbg"), out = dir.File("p" + std::to_string(n) + ".pbm");
  ++n;
  pagetest::WriteFile(in, bie.data(), bie.size());
  std::vector<BYTE> bits;
  // A failure of the tool or of the read gives an empty bitmap, which can't equal an expected
  // page.
  if (pagetest::RunTool({"jbgtopbm", in, out}) != 0 || !pagetest::ReadPbm(out, &bits, w, h)) return {};
  return bits;
}

TEST(PageRecord, JbigDecodesToThePageAndMatchesTheReferenceEncoder) {
  REQUIRE_TOOL("jbgtopbm");
  REQUIRE_TOOL("pbmtojbg");
  pagetest::TempDir dir;
  const DWORD w = 256, h = 96;
  for (int kind = 0; kind < 4; ++kind)
    for (bool chip : {false, true}) {
      const auto bits = BitPage(w, h, 10 + kind, kind);
      Slot s;
      MakeSlot(&s, bits, w, h, 0, 0, chip ? DF_CHIP_VARIANT : 0);
      ImageCompress(&s.job);
      ASSERT_TRUE(s.job.recordReady);
      EXPECT_EQ(s.job.lpbuf[0], 0x1B);
      EXPECT_EQ(s.job.lpbuf[1], 'E');
      EXPECT_EQ(s.job.blackDots, Popcount(bits)) << kind;
      EXPECT_EQ(s.job.CompressSize, s.job.outLen);
      // These are the values of JBG_LRLTWO and JBG_TPBON, written out so that the header byte is
      // checked against fixed numbers.
      const int options = chip ? 64 : 8;
      const std::string data = Data(s.job);
      // With the chip variant the header is sent; else the data starts with the stripe.
      const std::string bie = chip ? data : Bih(w, h, options) + data;
      if (chip) {
        // Compares the header the encoder wrote with the one built by hand; without the chip
        // variant it is dropped, and Bih supplies it for decoding.
        EXPECT_EQ(data.substr(0, 20), Bih(w, h, options));
      }
      size_t dw = 0, dh = 0;
      const auto decoded = DecodeWithTool(dir, bie, &dw, &dh);
      ASSERT_EQ(dw, w);
      ASSERT_EQ(dh, h);
      EXPECT_EQ(decoded, bits) << "kind " << kind << " chip " << chip;
      EXPECT_EQ(Popcount(decoded), s.job.blackDots);
      if (kind == 0) {
        EXPECT_EQ(s.job.blackDots, 0u);
      }
      if (kind == 1) {
        // All black means one dot for each bit of the page.
        EXPECT_EQ(s.job.blackDots, w * h);
      }

      // Byte-exact against the reference encoder on the decoded page.
      const std::string pbm = dir.File("ref" + std::to_string(kind) + (chip ? "c" : "n") + ".pbm");
      const std::string ref = dir.File("ref" + std::to_string(kind) + (chip ? "c" : "n") + ".jbg");
      // The decoded page equals the original bits by now, so the reference encoder starts from the
      // same image.
      pagetest::WritePbm(pbm, decoded.data(), w, h, w / 8);
      // The options match Encode: no resolution layers, order 0, the same option bits and one
      // stripe of the full height.
      ASSERT_EQ(pagetest::RunTool({"pbmtojbg", "-q", "-o", "0", "-p", std::to_string(options), "-s",
                                   std::to_string(h), "-m", "0", pbm, ref}),
                0);
      EXPECT_EQ(pagetest::ReadFile(ref), bie) << "kind " << kind << " chip " << chip;
    }
}

TEST(PageRecord, ChecksumVariantsFollowTheData) {
  REQUIRE_TOOL("jbgtopbm");
  pagetest::TempDir dir;
  const DWORD w = 64, h = 64;
  auto bits = BitPage(w, h, 3, 3);
  // Distinct corner values show the order in which the chip variant's checksum packs them.
  bits[0] = 0x12;
  bits[7] = 0x34;
  bits[63 * 8] = 0x56;
  bits[64 * 8 - 1] = 0x78;
  // Sampling sum: rows 0 and 32 at columns 0 and 32 mod 8, and the last byte.
  const DWORD sampled = bits[0] + bits[32 * 8 + 0] + bits[64 * 8 - 1];
  for (bool chip : {false, true}) {
    Slot s;
    MakeSlot(&s, bits, w, h, CAP0_CHECKSUM, 0, chip ? DF_CHIP_VARIANT : 0);
    ImageCompress(&s.job);
    const std::string data = Data(s.job);
    ASSERT_GT(data.size(), 4u);
    // The checksum is the last four bytes, after the JBIG data, and is cut off again before
    // decoding.
    const DWORD sum = LE32(data, data.size() - 4);
    EXPECT_EQ(s.job.CompressSize, data.size());
    EXPECT_EQ(sum, chip ? 0x12345678u : sampled);
    size_t dw = 0, dh = 0;
    const std::string jbig = data.substr(0, data.size() - 4);
    const auto decoded = DecodeWithTool(dir, chip ? jbig : Bih(w, h, 8) + jbig, &dw, &dh);
    // The plain checksum only reads the page, so without the chip variant the decoded bits must be
    // unchanged.
    auto expect = bits;
    if (chip) expect[0] = expect[7] = expect[63 * 8] = expect[64 * 8 - 1] = 0xAA;  // marked corners
    EXPECT_EQ(decoded, expect);
  }
}

TEST(PageRecord, RawDataAndSpooledRawData) {
  const DWORD w = 64, h = 32;
  const auto bits = BitPage(w, h, 4, 3);
  Slot s;
  // The checksum bit is set on purpose, to show that raw data overrides it.
  MakeSlot(&s, bits, w, h, CAP0_RAW_DATA | CAP0_CHECKSUM, 0, 0);
  ImageCompress(&s.job);
  EXPECT_EQ(Data(s.job), std::string(bits.begin(), bits.end()));  // no checksum when raw
  // While spooling, raw pages keep JBIG with its header for decoding later.
  gSaveToFile = 1;
  Slot t;
  MakeSlot(&t, bits, w, h, CAP0_RAW_DATA, 0, 0);
  ImageCompress(&t.job);
  // The flag is global, so it is cleared before any expectation is checked.
  gSaveToFile = 0;
  const std::string data = Data(t.job);
  EXPECT_EQ(data.substr(0, 20), Bih(w, h, 8));
  std::vector<BYTE> back(bits.size());
  EXPECT_EQ(Tarvo_BIEDecoding(back.data(), reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(back.size()), static_cast<DWORD>(data.size())),
            0);
  EXPECT_EQ(back, bits);
  // A truncated entity is reported and leaves the image alone.
  std::vector<BYTE> untouched(bits.size(), 0x5A);
  // 25 bytes are the 20-byte header and only five bytes of data, so the decoder can't finish.
  EXPECT_NE(Tarvo_BIEDecoding(untouched.data(), reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(untouched.size()), 25),
            0);
  EXPECT_EQ(untouched, std::vector<BYTE>(bits.size(), 0x5A));
}

// An entity of the same bits in each of planes bit planes, as the JBIG library
// writes it (the filter's own entities are one plane).
std::vector<BYTE> EntityOfPlanes(DWORD width, DWORD rows, std::vector<BYTE>* bits, unsigned planes) {
  std::vector<BYTE> entity;
  // Each plane pointer refers to the same bitmap, so one page of bits is enough for any number of
  // planes.
  std::vector<unsigned char*> planePointers(planes, bits->data());
  struct jbg_enc_state s;
  jbg_enc_init(&s, width, rows, static_cast<int>(planes), planePointers.data(),
               [](unsigned char* start, size_t len, void* out) {
                 static_cast<std::vector<BYTE>*>(out)->insert(static_cast<std::vector<BYTE>*>(out)->end(), start,
                                                              start + len);
               },
               &entity);
  jbg_enc_layers(&s, 0);
  jbg_enc_options(&s, 0, JBG_TPBON, rows, 0, 0);
  jbg_enc_out(&s);
  jbg_enc_free(&s);
  return entity;
}

// The decoder takes an image as large as the printers' largest page (both
// planes of a black-and-red page, in rows or in bit planes) and refuses a
// larger one, counting every bit plane its header names.
TEST(PageRecord, DecoderRefusesImagesLargerThanThePrintersPage) {
  struct Case {
    const char* name;
    DWORD width, rows;
    unsigned planes;  // bit planes of the entity
    bool decoded;
  } const cases[] = {
      {"widest row", kMaxPageWidthDots, 8, 1, true},
      {"one dot wider", kMaxPageWidthDots + 1, 8, 1, false},
      {"rows of both planes of the longest page", 8, kMaxPageRows, 1, true},
      {"one row longer", 8, kMaxPageRows + 1, 1, false},
      {"two bit planes of the longest page", 8, kMaxPlaneRows, 2, true},
      {"two bit planes one row longer", 8, kMaxPlaneRows + 1, 2, false},
      {"three bit planes of the longest page", 8, kMaxPlaneRows, 3, false},
  };
  for (const Case& c : cases) {
    // Rounds up, so a width that is not a multiple of 8 still gets whole bytes: 9 dots take 2.
    const size_t rowBytes = (c.width + 7) / 8;
    std::vector<BYTE> bits(rowBytes * c.rows, 0);
    for (size_t i = 0; i < bits.size(); i += 3) bits[i] = 0x81;
    std::vector<BYTE> entity;
    if (c.planes == 1) {
      GrowBuffer one;
      DWORD length = 0, blocks = 0;
      // Offset 0 and a kept header make the buffer hold a complete entity from its first byte,
      // ready for the decoder.
      Tarvo_JBIGCompression(c.width, c.rows, bits.data(), &one, 0, &length, &blocks, 0, JBG_TPBON, 0);
      ASSERT_FALSE(one.failed) << c.name;
      entity.assign(one.p, one.p + length);
      // GrowBuffer has no destructor, so the memory is released by hand once the bytes are copied.
      free(one.p);
    } else {
      entity = EntityOfPlanes(c.width, c.rows, &bits, c.planes);
    }
    // The filler differs from the pattern, so an image that was refused can't pass for a decoded
    // one.
    std::vector<BYTE> back(bits.size(), 0x5A);
    const int rc = Tarvo_BIEDecoding(back.data(), entity.data(), static_cast<DWORD>(back.size()),
                                     static_cast<DWORD>(entity.size()));
    EXPECT_EQ(rc, c.decoded ? 0 : kBieLargerThanPrinterPage) << c.name;
    // Accepted images come back bit for bit; for several planes the first is compared, the one
    // Decode copies.
    EXPECT_EQ(back == bits, c.decoded) << c.name;
  }
}

TEST(PageRecord, EncryptedFrameDecryptsToDataAndChecksum) {
  REQUIRE_TOOL("openssl");
  pagetest::TempDir dir;
  const char key[] = "Frame-Test-Key-1", iv[] = "Frame-Test-IV-02";
  char oldKey[16], oldIv[16];
  // The key and IV are shared by all pages, so the current ones are saved and put back once both
  // records are made.
  GetPageCipherKey(oldKey, oldIv);
  SetPageCipherKey(key, iv);
  const DWORD w = 128, h = 64;
  const auto bits = BitPage(w, h, 5, 3);
  Slot plain, framed;
  MakeSlot(&plain, bits, w, h, CAP0_CHECKSUM, 0, 0);
  // The two slots differ only in the encryption bit, so the plain record is exactly what the frame
  // should decrypt to.
  MakeSlot(&framed, bits, w, h, CAP0_CHECKSUM, CAP1_SSL, 0);
  ImageCompress(&plain.job);
  ImageCompress(&framed.job);
  SetPageCipherKey(oldKey, oldIv);
  const std::string clear = Data(plain.job), frame = Data(framed.job);
  EXPECT_EQ(framed.job.CompressSize, clear.size());  // the size before encryption
  const DWORD len = LE32(frame, 0);
  // Padding adds 1 to 16 bytes, even to a full block: 32 and 33 bytes both become 48.
  EXPECT_EQ(len, (clear.size() / 16 + 1) * 16);
  ASSERT_EQ(frame.size(), 4 + len);
  const std::string in = dir.File("frame.bin"), out = dir.File("frame.out");
  // The length word in the first four bytes is not encrypted, so it is left out of the file.
  pagetest::WriteFile(in, frame.data() + 4, len);
  // The openssl command takes the key and IV as hex digits, two for each byte.
  auto hex = [](const char* t) {
    std::string s;
    char b[3];
    for (int i = 0; i < 16; ++i) {
      snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(t[i]));
      s += b;
    }
    return s;
  };
  ASSERT_EQ(pagetest::RunTool({"openssl", "enc", "-d", "-aes-128-cbc", "-K", hex(key), "-iv", hex(iv), "-in", in,
                               "-out", out}),
            0);
  // The tool removes the padding, so the match covers the JBIG data and the checksum behind it.
  EXPECT_EQ(pagetest::ReadFile(out), clear);
}

TEST(PageRecord, TonerSavingBeforeCounting) {
  const DWORD w = 64, h = 32;
  const auto bits = BitPage(w, h, 0, 1);  // all black
  Slot s;
  MakeSlot(&s, bits, w, h, 0, CAP1_SW_TONERSAVE, 0);
  s.job.inheader.cupsInteger[0] = 1;
  ImageCompress(&s.job);
  // 0x99 has four of its eight bits set, so half the dots remain; a count taken before toner
  // saving would give all of them.
  EXPECT_EQ(s.job.blackDots, w * h / 2);  // 0xFF becomes 0x99 at 600 dpi
  Slot off;
  // Here cupsInteger[0] is not set, which shows that the capability bit alone does not thin the
  // page.
  MakeSlot(&off, bits, w, h, 0, CAP1_SW_TONERSAVE, 0);
  ImageCompress(&off.job);
  EXPECT_EQ(off.job.blackDots, w * h);
}

TEST(PageRecord, OutputGrowsBeyondItsFirstSize) {
  // The callback makes room for every block; nothing is written past the buffer.
  GrowBuffer out;
  // Reserve rounds this up to 4096 bytes, still far too few for the large block below.
  ASSERT_TRUE(out.Reserve(10));
  DWORD len = 0, count = 0;
  JbigOutContext ctx{&out, 34, &len, &count, 1};
  std::vector<unsigned char> block(20, 0x11);
  OutJBIGData(block.data(), block.size(), &ctx);  // header: dropped
  EXPECT_EQ(len, 0u);
  std::vector<unsigned char> big(100000, 0x22);
  // Needs 34 + 100000 bytes, so the buffer grows in several steps from 4096 to 131776.
  OutJBIGData(big.data(), big.size(), &ctx);
  OutJBIGData(big.data(), 7, &ctx);
  EXPECT_EQ(len, 100007u);
  // The dropped header counts as a call, though it adds nothing to the length.
  EXPECT_EQ(count, 3u);
  EXPECT_GE(out.size, 34u + 100007u);
  // The byte at the offset comes from the second block, so the header was overwritten.
  EXPECT_EQ(out.p[34], 0x22);
  free(out.p);
}

TEST(Checksum, EdgeCases) {
  Slot s;
  // With no page set, the two functions report it differently: one by a fixed marker value, the
  // other by 0.
  EXPECT_EQ(DataPatternChkSum_new(&s.job), 0xAABBCCDDu);
  EXPECT_EQ(DataPatternChkSum(&s.job), 0u);
  // Four dots give 4 / 8 = 0 bytes a row, which must be refused before the row offset is taken
  // modulo that number.
  s.SetPage(std::vector<BYTE>(4, 1), 4, 1, 1);  // narrower than a byte
  EXPECT_EQ(DataPatternChkSum(&s.job), 0u);
}

}  // namespace
