/*
 * Checks the cipher at three levels: single blocks and CBC against published examples, then padded
 * frames by round trip and with the openssl tool. It also covers refused arguments, a frame with
 * broken padding, and storing the page key pair. The hex helpers turn the examples into bytes and
 * results back into comparable text.
 */
#include "page_aes.h"

#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "testing/PageSupport.h"

namespace {

// Takes two digits at a time and drops an odd last one, so "0a1" yields the single byte 0x0a.
std::vector<BYTE> Hex(const std::string& s) {
  std::vector<BYTE> v;
  for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(static_cast<BYTE>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return v;
}

std::string ToHex(const BYTE* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

TEST(Aes, CipherExamplesOfTheStandard) {
  // AES-128, -192 and -256 examples of FIPS-197 appendix C.
  const auto plain = Hex("00112233445566778899aabbccddeeff");
  struct Case {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case& c : cases) {
    const auto key = Hex(c.key);
    AesState st{};
    // The block functions do not use the chaining block, so a zero IV has no effect on these
    // results.
    BYTE iv[16] = {};
    ASSERT_EQ(MakeKey(&st, key.data(), iv, static_cast<int>(key.size()), 16), 1);
    BYTE out[16], back[16];
    EncryptBlock(&st, plain.data(), out);
    EXPECT_EQ(ToHex(out, 16), c.cipher) << key.size();
    DecryptBlock(&st, out, back);
    EXPECT_EQ(ToHex(back, 16), ToHex(plain.data(), 16));
  }
  AesState st{};
  BYTE k[16] = {}, iv[16] = {};
  // A 20-byte key and a 24-byte block are both refused, each tried with the other argument valid.
  EXPECT_EQ(MakeKey(&st, k, iv, 20, 16), -2);
  EXPECT_EQ(MakeKey(&st, k, iv, 16, 24), -2);
}

TEST(Aes, CbcExampleOfSp80038a) {
  // CBC-AES128.Encrypt, F.2.1.
  const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  const auto plain = Hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const std::string cipher =
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
  AesState st{};
  ASSERT_EQ(MakeKey(&st, key.data(), iv.data(), 16, 16), 1);
  std::vector<BYTE> out(64);
  ASSERT_EQ(Encrypt(&st, plain.data(), out.data(), 64), 1);
  EXPECT_EQ(ToHex(out.data(), 64), cipher);
  // Encrypt left the last cipher block in the chain, so the state is keyed again to restore the
  // IV. Without this the first decrypted block would be wrong.
  ASSERT_EQ(MakeKey(&st, key.data(), iv.data(), 16, 16), 1);
  std::vector<BYTE> back(64);
  ASSERT_EQ(Decrypt(&st, out.data(), back.data(), 64), 1);
  EXPECT_EQ(back, plain);
  EXPECT_EQ(Encrypt(&st, plain.data(), out.data(), 15), -2);
  EXPECT_EQ(Encrypt(&st, plain.data(), out.data(), 0), -2);
  // A zeroed state has m_bKeyInit false, so a valid length must still be refused.
  AesState unset{};
  EXPECT_EQ(Encrypt(&unset, plain.data(), out.data(), 16), -2);
}

// Both texts have exactly 16 characters before the terminator, as AES-128 needs.
const char kKey[] = "TestKey-0123456!";
const char kIv[] = "TestIV-ABCDEFGH!";

// The lengths sit on both sides of block limits. A full block such as 16 must grow to 32, or the
// reader could not tell padding from data.
TEST(Aes, PaddedFrameLengths) {
  struct Case {
    int len, padded;
  } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 48}};
  for (const Case& c : cases) {
    std::string src(static_cast<size_t>(c.len), 'x');
    char* enc = nullptr;
    int n = 0;
    ASSERT_EQ(EncryptionAES(src.data(), c.len, kKey, kIv, &enc, &n), 1);
    EXPECT_EQ(n, c.padded);
    char* dec = nullptr;
    int m = 0;
    ASSERT_EQ(DecryptionAES(enc, n, kKey, kIv, &dec, &m), 1);
    EXPECT_EQ(m, c.len);
    EXPECT_EQ(std::string(dec, static_cast<size_t>(m)), src);
    free(enc);
    free(dec);
  }
  // Starts at a nonzero value, so the 0 expected below proves that the failing call reset the
  // length.
  int n = 5;
  char* enc = nullptr;
  EXPECT_EQ(EncryptionAES(nullptr, 4, kKey, kIv, &enc, &n), -2);
  EXPECT_EQ(n, 0);
  // A frame whose padding does not match.
  std::vector<char> bad(16, 0);
  AesState st{};
  MakeKey(&st, reinterpret_cast<const BYTE*>(kKey), reinterpret_cast<const BYTE*>(kIv), 16, 16);
  std::vector<BYTE> plain(16, 0);
  // The last byte claims three padding bytes, but only two hold 3 and byte 13 is 0. Encrypt is
  // called directly because EncryptionAES would add valid padding after these bytes.
  plain[15] = 3;
  plain[14] = 3;
  Encrypt(&st, plain.data(), reinterpret_cast<BYTE*>(bad.data()), 16);
  char* dec = nullptr;
  int m = 0;
  EXPECT_EQ(DecryptionAES(bad.data(), 16, kKey, kIv, &dec, &m), -7);
}

// An outside implementation reads the frames, which catches errors that a round trip through our
// own code would hide. openssl removes the padding itself, so its output must equal the source.
TEST(Aes, OpensslDecryptsOurFrames) {
  REQUIRE_TOOL("openssl");
  pagetest::TempDir dir;
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 gen(9);
  // 16 forces a whole block of padding, and 4099 leaves 3 bytes in its last block.
  for (int len : {1, 16, 1000, 4099}) {
    std::string src(static_cast<size_t>(len), '\0');
    for (char& ch : src) ch = static_cast<char>(gen());
    char* enc = nullptr;
    int n = 0;
    ASSERT_EQ(EncryptionAES(src.data(), len, kKey, kIv, &enc, &n), 1);
    const std::string in = dir.File("c" + std::to_string(len)), out = dir.File("p" + std::to_string(len));
    pagetest::WriteFile(in, enc, static_cast<size_t>(n));
    free(enc);
    ASSERT_EQ(pagetest::RunTool({"openssl", "enc", "-d", "-aes-128-cbc", "-K",
                                 ToHex(reinterpret_cast<const BYTE*>(kKey), 16), "-iv",
                                 ToHex(reinterpret_cast<const BYTE*>(kIv), 16), "-in", in, "-out", out}),
              0);
    EXPECT_EQ(pagetest::ReadFile(out), src);
  }
}

TEST(Aes, PageKeySetting) {
  char key[16], iv[16], key0[16], iv0[16];
  // The key pair is global to the process, so the old one is saved here and put back at the end
  // for other tests.
  GetPageCipherKey(key0, iv0);
  SetPageCipherKey(kKey, kIv);
  GetPageCipherKey(key, iv);
  // The copied key has no terminator, so the length is passed explicitly.
  EXPECT_EQ(std::string(key, 16), kKey);
  EXPECT_EQ(std::string(iv, 16), kIv);
  SetPageCipherKey(key0, iv0);
}

}  // namespace
