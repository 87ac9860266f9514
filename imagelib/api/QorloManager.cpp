// Usage upload: the request is built in one zero-filled buffer laid out as
// request | answer | filtered log type | filtered file name.
#include "api/QorloManager.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "api/PMExportFrame.h"

namespace {

// With a 200-character host, a token and a ten-digit length the fixed text comes to about 505
// bytes. A further header line therefore needs a larger value here, or Writer refuses the request
// and nothing is sent.
constexpr uint64_t kHeadroom = 512;  // fixed request text and a host of at most 200 characters
constexpr const char *kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.12; rv:53.0) Gecko/20100101 Firefox/53.0";
constexpr const char *kTokenShown = "<token>";

bool keptInName(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// Header lines as they go out, the bearer token replaced before anything is
// cut, so that no part of it reaches the log.
void logHeader(const char *request, uint64_t headerLen, const char *token) {
  // Works on a copy, because the request itself must still go out with the real token.
  std::string shown(request, static_cast<size_t>(headerLen));
  if (token) {
    const size_t at = shown.find(token);
    if (at != std::string::npos) shown.replace(at, QORLO_TOKEN_LEN, kTokenShown);
  }
  QORLO_LOG("request header:\n%.*s", static_cast<int>(shown.size() < 2047 ? shown.size() : 2047), shown.c_str());
}

// Appends texts to the request area; ok stays false once one did not fit.
struct Writer {
  char *out;                            // the request area
  uint64_t room;                        // its size, bytes
  uint64_t used = 0;                    // bytes written
  bool ok = true;                       // flag: every text fitted
  void put(const char *text) {
    const uint64_t n = strlen(text);
    // Asks for strictly more room than the text needs, so used stays below room and the
    // subtraction cannot wrap. After one refusal all later texts are refused too; otherwise a
    // short piece could still fit and leave a header with a hole in it.
    if (!ok || n >= room - used) {
      ok = false;
      return;
    }
    memcpy(out + used, text, static_cast<size_t>(n));
    used += n;
  }
};

}  // namespace

int Qorlo_ParseIPv4(const char *text, uint8_t out[4]) {
  if (!text || !text[0] || strnlen(text, 17) > 16) return 0;
  uint32_t value = 0;
  int dots = 0;
  uint8_t bytes[4] = {};
  for (const char *p = text; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<uint32_t>(*p - '0');
      if (value > 255) return 0;  // also keeps the sum from growing
    } else if (*p == '.') {
      // Three dots close the first three numbers; the fourth has no dot after it and is stored
      // below the loop.
      if (dots == 3) return 0;
      bytes[dots++] = static_cast<uint8_t>(value);
      value = 0;
    } else {
      return 0;
    }
  }
  if (dots != 3 || value > 255) return 0;
  bytes[3] = static_cast<uint8_t>(value);
  if (out) memcpy(out, bytes, 4);
  return 4;
}

// The result goes unescaped into the request line, so characters that would end or split it, such
// as space, '&', CR and LF, must go: "a b&c.txt" becomes "abc.txt". A null src gives an empty
// text.
void Qorlo_FilterName(const char *src, char *dst) {
  if (!dst) return;
  if (src)
    for (; *src; ++src)
      if (keptInName(*src)) *dst++ = *src;
  *dst = '\0';
}

void Qorlo_UploadData(const void *pBody, int BodyLen, const char *szLog, const char *szFile, const char *szIP,
                      unsigned short wPort) {
  QORLO_LOG("%s In\n", __func__);
  if (BodyLen < 0 || !pBody || !szFile || !szLog) {
    QORLO_LOG("input check failed\n");
    return;
  }
  uint8_t addr[4] = {};
  // A malformed address is treated like a missing one: addrLen stays 0, the configured host is
  // used and wPort is ignored.
  const int addrLen = szIP ? Qorlo_ParseIPv4(szIP, addr) : 0;
  QORLO_LOG("pBody = %p, BodyLen = %d, szLog = %p, szFile = %p, szIP = %s\n", pBody, BodyLen,
            static_cast<const void *>(szLog), static_cast<const void *>(szFile), addrLen == 4 ? szIP : "DEFAULT");

  char host[QORLO_HOST_MAX + 1] = "";
  unsigned short port = 0;
  if (addrLen == 4) {
    snprintf(host, sizeof host, "%s", szIP);
    port = wPort;
  } else if (!QorloConfiguredHost(host, sizeof host, &port)) {
    // Opt-in: without a configured host or a caller's address nothing leaves the machine.
    QORLO_LOG("no upload host configured, nothing sent\n");
    QORLO_LOG("%s Out\n", __func__);
    return;
  }

  const uint64_t body = static_cast<uint64_t>(BodyLen);
  // Lengths with the terminator. Filtering only removes characters, so the same sizes are enough
  // for the filtered copies at the end of the buffer.
  const uint64_t a = strlen(szLog) + 1;
  const uint64_t f = strlen(szFile) + 1;
  // Sums are made in 64 bits, so a BodyLen near the int limit does not overflow them.
  const uint64_t requestRoom = body + a + f + kHeadroom;
  const uint64_t total = requestRoom + QORLO_ANSWER_SIZE + a + f;
  char *buf = static_cast<char *>(AllocateMemory64(nullptr, total, PM_ALLOC_ZERO));
  if (!buf) {
    QORLO_LOG("allocation failed\n");
    QORLO_LOG("%s Out\n", __func__);
    return;
  }
  // These three point into buf, so only buf is freed, and not before Qorlo_Send has returned.
  char *answer = buf + requestRoom;
  char *logType = answer + QORLO_ANSWER_SIZE;
  char *fileName = logType + a;
  Qorlo_FilterName(szLog, logType);
  Qorlo_FilterName(szFile, fileName);

  char token[QORLO_TOKEN_LEN + 1];
  // Without a token the array stays unset; it is then neither formatted nor handed to logHeader,
  // and the empty authorization text adds no header line.
  const bool haveToken = QorloToken(token);
  char authorization[QORLO_TOKEN_LEN + 40] = "";
  if (haveToken) snprintf(authorization, sizeof authorization, "Authorization: Bearer %s\r\n", token);
  char numbers[64];
  snprintf(numbers, sizeof numbers, "%u", static_cast<unsigned>(port));
  char length[16];
  snprintf(length, sizeof length, "%d", BodyLen);
  // The body's bytes are held back from the writer, so whatever header it accepts leaves enough
  // room for the whole body behind it.
  Writer w{buf, requestRoom - body};
  const std::initializer_list<const char *> pieces = {
      "POST /debug/uploadlog?logtype=", logType, "&filename=", fileName, " HTTP/1.1\r\n",
      "Host: ", host, ":", numbers, "\r\n",
      authorization,
      "User-Agent: ", kUserAgent, "\r\n",
      "Content-Type: text/plain\r\n",
      "Content-length: ", length, "\r\n",
      "\r\n"};
  for (const char *piece : pieces)
    w.put(piece);
  const uint64_t header = w.used;
  if (w.ok) {
    // Copied by length and not through put, since the body may contain zero bytes; Content-length
    // carries the same BodyLen.
    memcpy(buf + header, pBody, static_cast<size_t>(body));
    const uint64_t nSend = header + body;
    QORLO_LOG("pSend = %p, nSend = %" PRIu64 ", nMax = %" PRIu64 ", pRecv = %p, nRecv = %d\n",
              static_cast<void *>(buf), nSend, requestRoom, static_cast<void *>(answer), QORLO_ANSWER_SIZE);
    logHeader(buf, header, haveToken ? token : nullptr);
    QORLO_LOG("szLog = %s, filtered = %s\n", szLog, logType);
    QORLO_LOG("szFile = %s, filtered = %s\n", szFile, fileName);
    // With addrLen 0 Qorlo_Send looks up the configured host itself and does not use port. The
    // result is dropped because failures are only logged.
    Qorlo_Send(buf, nSend, answer, QORLO_ANSWER_SIZE, addr, addrLen, port);
  } else {
    QORLO_LOG("request does not fit, nothing sent\n");
  }
  memset(token, 0, sizeof token);
  memset(authorization, 0, sizeof authorization);
  memset(buf, 0, static_cast<size_t>(w.used));  // the token is in the header
  FreeMemory(buf);
  QORLO_LOG("%s Out\n", __func__);
}

// The std::string in logHeader can throw, and an exception must not leave through the C interface,
// hence the catch around the whole body.
extern "C" PM_EXPORT void Qorlo_UploadData_Interface(const void *pBody, int BodyLen, char *szLog, char *szFile,
                                                     char *szIP, unsigned short wPort) try {
  PMLOG(1, "Qorlo_UploadData_Interface In\n");
  Qorlo_UploadData(pBody, BodyLen, szLog, szFile, szIP, wPort);
  PMLOG(1, "Qorlo_UploadData_Interface out\n");
} catch (...) {
  PMExportFailure(__func__, nullptr);
}
