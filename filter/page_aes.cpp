/*
 * Encrypts and decrypts page frames with AES in CBC mode, and holds the key and IV they use.
 * MakeKey expands a key into round keys and sets the chaining block; Encrypt and Decrypt then run
 * the block functions and move that chaining block forward, so a state must be keyed before use
 * and keyed again for each new message. EncryptionAES and DecryptionAES wrap this for whole
 * buffers, adding and removing the padding. The substitution tables are computed once and shared,
 * while the stored key pair is guarded by a mutex.
 */
#include "page_aes.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "filter_log.h"
#include "page_memory.h"
#include "stopwatch.h"

namespace {

// Doubles x in GF(2^8): when the top bit is shifted out, 0x1B folds it back in. 0x57 gives 0xAE,
// and 0x80 gives 0x1B.
constexpr BYTE Xtime(BYTE x) { return static_cast<BYTE>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication, with XOR as the addition. For 0x80 times 3, r takes 0x80, a
// becomes 0x1B, and r ends as 0x9B.
constexpr BYTE GfMul(BYTE a, BYTE b) {
  BYTE r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = Xtime(a);
    b >>= 1;
  }
  return r;
}

struct Tables {
  BYTE sbox[256];
  BYTE inv[256];
  Tables() : sbox(), inv() {
    // S-box: multiplicative inverse in GF(2^8) followed by the affine map.
    for (int i = 0; i < 256; ++i) {
      // Zero has no inverse and keeps x at 0, so sbox[0] becomes 0x63.
      BYTE x = 0;
      if (i)
        for (int j = 1; j < 256; ++j)
          if (GfMul(static_cast<BYTE>(i), static_cast<BYTE>(j)) == 1) {
            x = static_cast<BYTE>(j);
            break;
          }
      BYTE s = x;
      // XORs x with its left rotations by 1 to 4 bits. For x = 1 this gives 0x1F, and the constant
      // below makes it 0x7C.
      for (int k = 1; k < 5; ++k) s ^= static_cast<BYTE>((x << k) | (x >> (8 - k)));
      sbox[i] = static_cast<BYTE>(s ^ 0x63);
    }
    // The S-box is a permutation, so this fills every entry of inv.
    for (int i = 0; i < 256; ++i) inv[sbox[i]] = static_cast<BYTE>(i);
  }
};

// The function-local static is built on the first call, and the language makes that safe when
// several threads arrive together.
const Tables& T() {
  static const Tables t;
  return t;
}

uint32_t SubWord(uint32_t w) {
  const BYTE* s = T().sbox;
  return static_cast<uint32_t>(s[w >> 24]) << 24 | static_cast<uint32_t>(s[(w >> 16) & 0xFF]) << 16 |
         static_cast<uint32_t>(s[(w >> 8) & 0xFF]) << 8 | s[w & 0xFF];
}

// The state is stored by columns, with row r of column c at 4 * c + r, and the high byte of each
// key word goes to row 0. XOR undoes itself, so both directions use this.
void AddRoundKey(BYTE st[16], const uint32_t* k) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) st[4 * c + r] ^= static_cast<BYTE>(k[c] >> (24 - 8 * r));
}

// Built-in page key and IV; replaced by the PPD settings when given.
std::mutex gKeyLock;
// Exactly 16 characters with no terminator, so these arrays must be handled by length and never as
// C strings.
char gPageKey[kPageKeyLength] = {'Q', 'v', 'G', 'd', 'i', 'P', 'a', 'g', 'e', 'K', 'e', 'y', '-', '0', '0', '1'};
char gPageIV[kPageKeyLength] = {'N', 'o', 'r', 'v', 'e', 'x', 'P', 'a', 'g', 'e', 'I', 'V', '-', '0', '0', '1'};

}  // namespace

int MakeKey(AesState* state, const BYTE* key, const BYTE* chain, int keylength, int blocksize) {
  if (!state || !key || !chain || blocksize != 16 ||
      (keylength != 16 && keylength != 24 && keylength != 32))
    return -2;
  const int nk = keylength / 4;
  // A 16-byte key gives 10 rounds and 44 words; a 32-byte key gives 14 rounds and 60 words, which
  // fills ek and dk exactly.
  state->rounds = nk + 6;
  const int total = 4 * (state->rounds + 1);
  for (int i = 0; i < nk; ++i)
    state->ek[i] = static_cast<uint32_t>(key[4 * i]) << 24 | static_cast<uint32_t>(key[4 * i + 1]) << 16 |
                   static_cast<uint32_t>(key[4 * i + 2]) << 8 | key[4 * i + 3];
  BYTE rcon = 1;
  for (int i = nk; i < total; ++i) {
    uint32_t t = state->ek[i - 1];
    if (i % nk == 0) {
      t = SubWord((t << 8) | (t >> 24)) ^ (static_cast<uint32_t>(rcon) << 24);
      rcon = Xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Only 32-byte keys get this extra substitution, halfway through each group of eight words.
      t = SubWord(t);
    }
    state->ek[i] = state->ek[i - nk] ^ t;
  }
  // Decryption uses the same keys from the last round backwards.
  for (int r = 0; r <= state->rounds; ++r)
    for (int c = 0; c < 4; ++c) state->dk[4 * r + c] = state->ek[4 * (state->rounds - r) + c];
  memcpy(state->chain, chain, 16);
  state->m_bKeyInit = true;
  return 1;
}

void EncryptBlock(const AesState* s, const BYTE in[16], BYTE out[16]) {
  const BYTE* sb = T().sbox;
  BYTE st[16];
  memcpy(st, in, 16);
  AddRoundKey(st, s->ek);
  for (int round = 1; round <= s->rounds; ++round) {
    BYTE t[16];
    // SubBytes and ShiftRows: row r moves left by r columns.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) t[4 * c + r] = sb[st[4 * ((c + r) % 4) + r]];
    // The last round has no column mixing, and DecryptBlock skips its inverse in the same round.
    if (round != s->rounds) {
      for (int c = 0; c < 4; ++c) {
        BYTE* col = t + 4 * c;
        // The old column is saved first, since each new byte depends on all four old ones.
        // Xtime(a1) ^ a1 below is three times a1.
        const BYTE a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = static_cast<BYTE>(Xtime(a0) ^ Xtime(a1) ^ a1 ^ a2 ^ a3);
        col[1] = static_cast<BYTE>(a0 ^ Xtime(a1) ^ Xtime(a2) ^ a2 ^ a3);
        col[2] = static_cast<BYTE>(a0 ^ a1 ^ Xtime(a2) ^ Xtime(a3) ^ a3);
        col[3] = static_cast<BYTE>(Xtime(a0) ^ a0 ^ a1 ^ a2 ^ Xtime(a3));
      }
    }
    memcpy(st, t, 16);
    AddRoundKey(st, s->ek + 4 * round);
  }
  memcpy(out, st, 16);
}

void DecryptBlock(const AesState* s, const BYTE in[16], BYTE out[16]) {
  const BYTE* isb = T().inv;
  BYTE st[16];
  memcpy(st, in, 16);
  AddRoundKey(st, s->dk);
  for (int round = 1; round <= s->rounds; ++round) {
    BYTE t[16];
    // InvShiftRows and InvSubBytes: row r moves right by r columns.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) t[4 * ((c + r) % 4) + r] = isb[st[4 * c + r]];
    // The key is added before the inverse mixing, which is why dk can hold the plain encryption
    // keys in reverse order. Swapping the two steps would need transformed keys.
    AddRoundKey(t, s->dk + 4 * round);
    if (round != s->rounds) {
      for (int c = 0; c < 4; ++c) {
        BYTE* col = t + 4 * c;
        const BYTE a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = static_cast<BYTE>(GfMul(a0, 14) ^ GfMul(a1, 11) ^ GfMul(a2, 13) ^ GfMul(a3, 9));
        col[1] = static_cast<BYTE>(GfMul(a0, 9) ^ GfMul(a1, 14) ^ GfMul(a2, 11) ^ GfMul(a3, 13));
        col[2] = static_cast<BYTE>(GfMul(a0, 13) ^ GfMul(a1, 9) ^ GfMul(a2, 14) ^ GfMul(a3, 11));
        col[3] = static_cast<BYTE>(GfMul(a0, 11) ^ GfMul(a1, 13) ^ GfMul(a2, 9) ^ GfMul(a3, 14));
      }
    }
    memcpy(st, t, 16);
  }
  memcpy(out, st, 16);
}

void Xor(BYTE* buff, const BYTE* chain) {
  for (int i = 0; i < 16; ++i) buff[i] ^= chain[i];
}

// Each block is copied before output is written, so in and out may be the same buffer. The last
// cipher block stays in the chain, so a further call continues the same message.
int Encrypt(AesState* s, const BYTE* in, BYTE* out, size_t n) {
  if (!s || !s->m_bKeyInit || n == 0 || n % 16) return -2;
  for (size_t i = 0; i < n; i += 16) {
    BYTE b[16];
    memcpy(b, in + i, 16);
    Xor(b, s->chain);
    EncryptBlock(s, b, out + i);
    memcpy(s->chain, out + i, 16);
  }
  return 1;
}

int Decrypt(AesState* s, const BYTE* in, BYTE* out, size_t n) {
  if (!s || !s->m_bKeyInit || n == 0 || n % 16) return -2;
  for (size_t i = 0; i < n; i += 16) {
    BYTE c[16];
    // Saves the cipher block, which decrypting in place would overwrite and the next block needs
    // for its chaining.
    memcpy(c, in + i, 16);
    DecryptBlock(s, c, out + i);
    Xor(out + i, s->chain);
    memcpy(s->chain, c, 16);
  }
  return 1;
}

int EncryptionAES(const char* strSrc, int len_src, const char* strKey, const char* strIv, char** strDes,
                  int* len_des) {
  if (!strSrc || !strKey || !strIv || !strDes || !len_des || len_src < 0) {
    if (len_des) *len_des = 0;
    return -2;
  }
  Stopwatch clock;
  // Always adds 1 to 16 bytes: length 15 becomes 16, while 16 becomes 32 and 0 becomes 16.
  const size_t L = (static_cast<size_t>(len_src) / 16 + 1) * 16;
  BYTE* buf = PageMalloc(page_step::kCipher, L);
  if (!buf) return -3;
  memcpy(buf, strSrc, static_cast<size_t>(len_src));
  // Each added byte holds the number of bytes added, so 13 source bytes are followed by three
  // bytes of value 3.
  memset(buf + len_src, static_cast<int>(L - static_cast<size_t>(len_src)), L - static_cast<size_t>(len_src));
  AesState st{};
  MakeKey(&st, reinterpret_cast<const BYTE*>(strKey), reinterpret_cast<const BYTE*>(strIv), 16, 16);
  Encrypt(&st, buf, buf, L);
  memset(&st, 0, sizeof st);
  *strDes = reinterpret_cast<char*>(buf);
  *len_des = static_cast<int>(L);
  LOG("using %4.2f second", clock.Seconds());
  return 1;
}

int DecryptionAES(const char* strSrc, int len_src, const char* strKey, const char* strIv, char** strDes,
                  int* len_des) {
  if (!strSrc || !strKey || !strIv || !strDes || !len_des || len_src <= 0) {
    if (len_des) *len_des = 0;
    return -2;
  }
  BYTE* buf = static_cast<BYTE*>(calloc(static_cast<size_t>(len_src), 1));
  if (!buf) return -3;
  AesState st{};
  MakeKey(&st, reinterpret_cast<const BYTE*>(strKey), reinterpret_cast<const BYTE*>(strIv), 16, 16);
  // Also catches lengths that are not a multiple of 16, which Decrypt refuses.
  if (Decrypt(&st, reinterpret_cast<const BYTE*>(strSrc), buf, static_cast<size_t>(len_src)) != 1) {
    free(buf);
    *len_des = 0;
    return -2;
  }
  int len = len_src;
  const int p = buf[len - 1];
  if (p >= 1 && p <= 22) {
    bool ok = p <= len;
    // Compares backwards from the end: with a last byte of 3, the final three bytes must all be 3.
    for (int i = 0; ok && i < p; ++i) ok = buf[len - 1 - i] == p;
    if (!ok) {
      memset(buf, 0, static_cast<size_t>(len_src));
      free(buf);
      *len_des = 0;
      return -7;
    }
    memset(buf + len - p, 0, static_cast<size_t>(p));
    len -= p;
  }
  *strDes = reinterpret_cast<char*>(buf);
  *len_des = len;
  return 1;
}

// A null argument leaves that half unchanged; otherwise 16 bytes are read whatever the text's
// length. One lock covers both copies, so a reader cannot get the key of one call with the IV of
// another.
void SetPageCipherKey(const char* key, const char* iv) {
  std::lock_guard<std::mutex> lock(gKeyLock);
  if (key) memcpy(gPageKey, key, kPageKeyLength);
  if (iv) memcpy(gPageIV, iv, kPageKeyLength);
}

void GetPageCipherKey(char key[kPageKeyLength], char iv[kPageKeyLength]) {
  std::lock_guard<std::mutex> lock(gKeyLock);
  memcpy(key, gPageKey, kPageKeyLength);
  memcpy(iv, gPageIV, kPageKeyLength);
}
