// AES (FIPS-197) with cipher-block chaining for the encrypted page frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvtypes.h"

struct AesState {
  bool m_bKeyInit;
  int rounds;
  uint32_t ek[60];  // encryption round keys
  uint32_t dk[60];  // the same, in decryption order
  BYTE chain[16];   // CBC chaining block
};

// Key schedule for 16, 24 or 32-byte keys; blocks of 16 bytes only.
// Returns 1, or -2 for a bad argument.
int MakeKey(AesState* state, const BYTE* key, const BYTE* chain, int keylength, int blocksize);
void EncryptBlock(const AesState* state, const BYTE in[16], BYTE out[16]);
void DecryptBlock(const AesState* state, const BYTE in[16], BYTE out[16]);
void Xor(BYTE* buff, const BYTE* chain);
// CBC over n bytes; -2 when the key is not set or n is 0 or not a multiple of 16, else 1.
int Encrypt(AesState* state, const BYTE* in, BYTE* out, size_t n);
int Decrypt(AesState* state, const BYTE* in, BYTE* out, size_t n);

// PKCS#7-padded AES-128-CBC of len_src bytes. *strDes gets a malloc'd buffer.
// 1 success, -2 null argument, -3 no memory.
int EncryptionAES(const char* strSrc, int len_src, const char* strKey, const char* strIv, char** strDes,
                  int* len_des);
// The reverse; -7 when the padding does not match.
int DecryptionAES(const char* strSrc, int len_src, const char* strKey, const char* strIv, char** strDes,
                  int* len_des);

// Key and IV of the page frames: 16-character texts the printer shares. They
// come from the PPD attributes "qvPageKey" and "qvPageIV" when present,
// else the built-in defaults. Never logged.
constexpr int kPageKeyLength = 16;
void SetPageCipherKey(const char* key, const char* iv);
void GetPageCipherKey(char key[kPageKeyLength], char iv[kPageKeyLength]);
