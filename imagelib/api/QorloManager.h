// Opt-in usage upload: one HTTP/1.1 POST of a block of data to the upload
// service of a configured host. Nothing is sent unless a host is configured
// in Pixmend.ini or the caller names an address; every failure is logged and
// swallowed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/Pixmend.h"

#define QORLO_HOST_MAX 200        // longest configured host text
#define QORLO_TOKEN_LEN 64        // lower-case hex digits of the bearer token
#define QORLO_DEFAULT_PORT 18080
#define QORLO_DEFAULT_TIMEOUT_MS 5000
#define QORLO_TIMEOUT_MIN_MS 100
#define QORLO_TIMEOUT_MAX_MS 60000
#define QORLO_ANSWER_SIZE 1024

// Upload settings of section [Pixmend]: UploadHost, UploadPort, UploadToken and
// UploadTimeoutMs. Read by the first start; until then no host and no token.
void QorloReadSettings();
// Back to no host, no token, the default port and time limit.
void QorloResetSettings();

void Qorlo_UploadData(const void *pBody, int BodyLen, const char *szLog, const char *szFile, const char *szIP,
                      unsigned short wPort);
// 4 and the address bytes for a dotted IPv4 text ("1..2.3" is 1.0.2.3), else 0.
int Qorlo_ParseIPv4(const char *text, uint8_t out[4]);
// Keeps A-Z, a-z, 0-9, '_', '-' and '.'; dst holds strlen(src) + 1 bytes.
void Qorlo_FilterName(const char *src, char *dst);
// Connects (to the address bytes and port when addrLen is 4, else to the
// configured host and port), sends the whole request, receives at most
// answerSize - 1 bytes into answer (terminated) and closes; each step bounded
// by UploadTimeoutMs. The result of close, or -1 when nothing was opened.
int Qorlo_Send(const char *request, uint64_t requestLen, char *answer, size_t answerSize, const uint8_t *addr,
               int addrLen, unsigned short port);

// The configured host text and port; false when no host is configured.
bool QorloConfiguredHost(char *host, size_t size, unsigned short *port);
// The time limit of connect, send and receive in milliseconds.
int QorloTimeoutMs();
// Copies the valid token into out (QORLO_TOKEN_LEN + 1 bytes); false when there is none.
bool QorloToken(char *out);

// Log line of the module: level 0x80000001, "[QorloManager:line] ".
#define QORLO_LOG(fmt, ...) MDBG(0x80000001u, "", "", "[%s:%d] " fmt, "QorloManager", __LINE__, ##__VA_ARGS__)
