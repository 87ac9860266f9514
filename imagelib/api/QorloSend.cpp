// The upload's one connection: connect, send and receive each bounded by the
// configured time limit. MSG_NOSIGNAL on every send: the library lives inside
// scanner front-ends, and a peer that closes early must not kill the host process.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/PMDebug.h"
#include "api/QorloManager.h"

namespace {

using Clock = std::chrono::steady_clock;

// Never negative: poll takes a negative timeout as an endless wait, so a deadline already passed
// must become 0.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// First IPv4 address of the configured host (getaddrinfo: safe on any thread).
bool resolveConfigured(sockaddr_in *sa) {
  char host[QORLO_HOST_MAX + 1];
  unsigned short port = 0;
  if (!QorloConfiguredHost(host, sizeof host, &port)) {
    QORLO_LOG("no upload host configured\n");
    return false;
  }
  addrinfo hints{};
  // Restricting the lookup to AF_INET is what makes the cast of ai_addr to sockaddr_in below
  // valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo *list = nullptr;
  // Looked up without a service name, so the port in the result is not usable and is set from the
  // settings instead.
  const int rc = getaddrinfo(host, nullptr, &hints, &list);
  if (rc != 0 || !list) {
    QORLO_LOG("getaddrinfo failed: %d\n", rc);
    if (list) freeaddrinfo(list);
    return false;
  }
  memcpy(&sa->sin_addr, &reinterpret_cast<sockaddr_in *>(list->ai_addr)->sin_addr, sizeof sa->sin_addr);
  sa->sin_port = htons(port);
  freeaddrinfo(list);
  return true;
}

// Non-blocking connect finished with poll; 0 or the error number.
int connectWithin(int fd, const sockaddr_in &sa, int timeoutMs) {
  // The original flags are kept so that blocking mode can be put back after the connect; the send
  // and receive time limits of setTimeouts rely on a blocking socket.
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  int err = 0;
  if (connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
    err = errno;
    // EINPROGRESS is the normal answer of a non-blocking connect. Any other error skips the wait
    // and is returned as it is.
    if (err == EINPROGRESS) {
      const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
      pollfd p{fd, POLLOUT, 0};
      int ready;
      do {
        // The remaining time is worked out anew on each round, so repeated signals cannot stretch
        // the wait beyond timeoutMs.
        ready = poll(&p, 1, remainingMs(deadline));
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) return ETIMEDOUT;
      if (ready < 0) return errno;
      socklen_t len = sizeof err;
      // poll reports the socket as ready after a refused connection too; only SO_ERROR tells
      // whether the connect succeeded.
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
  }
  if (err == 0 && fcntl(fd, F_SETFL, flags) < 0) err = errno;
  return err;
}

// Splits the limit because tv_usec must stay below one million: 1500 ms becomes 1 s and 500000 us.
// From here on a blocked send or recv fails with EAGAIN once the limit has passed.
void setTimeouts(int fd, int timeoutMs) {
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Whole request, short sends continued until the time limit; 0 or the error number.
int sendAll(int fd, const char *data, uint64_t length, int timeoutMs, uint64_t *sent) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  *sent = 0;
  while (*sent < length) {
    const uint64_t left = length - *sent;
    // Each call offers at most 1 GiB, so a body near the int limit takes at least two sends.
    const size_t chunk = left > (1u << 30) ? (1u << 30) : static_cast<size_t>(left);
    const ssize_t n = send(fd, data + *sent, chunk, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR && remainingMs(deadline) > 0) continue;
      return errno;
    }
    *sent += static_cast<uint64_t>(n);
    // The clock matters only while bytes are left; a request completed right at the deadline still
    // counts as sent.
    if (*sent < length && remainingMs(deadline) == 0) return ETIMEDOUT;
  }
  return 0;
}

}  // namespace

// Once the socket is open the result is that of close, also after a failed connect or send, so 0
// does not mean that the request arrived. An answer buffer needs two bytes, one for data and one
// for the terminator.
int Qorlo_Send(const char *request, uint64_t requestLen, char *answer, size_t answerSize, const uint8_t *addr,
               int addrLen, unsigned short port) {
  if (!request || !answer || answerSize < 2) return -1;
  const int timeoutMs = QorloTimeoutMs();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (addrLen > 0 && addr) {
    // The bytes are already in network order, as they stood in the dotted text, so only the port
    // is converted.
    memcpy(&sa.sin_addr, addr, 4);
    sa.sin_port = htons(port);
  } else if (!resolveConfigured(&sa)) {
    return -1;
  }
  // SOCK_CLOEXEC keeps the connection from being inherited by programs the host process starts.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    QORLO_LOG("socket failed: %d\n", errno);
    return -1;
  }
  int err = connectWithin(fd, sa, timeoutMs);
  if (err != 0) {
    QORLO_LOG("connect failed: %d\n", err);
    return close(fd);
  }
  setTimeouts(fd, timeoutMs);
  uint64_t sent = 0;
  err = sendAll(fd, request, requestLen, timeoutMs, &sent);
  if (err != 0) {
    QORLO_LOG("send failed: %d\n", err);
    return close(fd);
  }
  QORLO_LOG("bytes sent: %llu\n", static_cast<unsigned long long>(sent));
  // Only errors such as EINTR lead to another attempt, five at most. The first piece received ends
  // the loop: the answer is just logged, so it is not collected to its end.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const ssize_t n = recv(fd, answer, answerSize - 1, 0);
    if (n > 0) {
      answer[n] = '\0';
      QORLO_LOG("bytes received: %d\n", static_cast<int>(n));
      QORLO_LOG("response: %s\n\n", answer);
      break;
    }
    const int e = n < 0 ? errno : 0;
    QORLO_LOG("recv failed: %d (%d)\n", e, attempt);
    // Peer closed, or the time limit passed: no second wait.
    if (n == 0 || e == EAGAIN || e == EWOULDBLOCK) break;
  }
  return close(fd);
}
