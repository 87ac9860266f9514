// A scripted scan-link endpoint for tests: listens on a loopback port, takes
// connections one after the other and runs a script on each. Written from the
// wire format (52-byte headers, most significant byte first), not from the
// driver's client.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

struct LinkRequest {
  uint32_t command = 0, seq = 0, devid = 0, direction = 0, endpoint = 0;
  uint16_t code = 0;
  uint32_t flags = 0, length = 0;
  uint8_t setup[8] = {};
  std::vector<uint8_t> data;  // what followed an out request
};

inline uint32_t Be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void PutBe32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

class LinkPeer {
public:
  using Script = std::function<void(LinkPeer &, int fd)>;

  LinkPeer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LinkPeer() {
    Join();
    close(fd_);
  }
  uint16_t port() const { return port_; }

  // Serves the scripts on successive connections, on a thread of its own.
  void Serve(std::vector<Script> scripts) {
    Join();
    thread_ = std::thread([this, scripts] {
      for (const Script &s : scripts) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        s(*this, c);
        close(c);
      }
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  static bool ReadAll(int fd, void *buf, size_t n) {
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (n) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 10000) <= 0) return false;
      ssize_t r = recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  static bool SendAll(int fd, const void *buf, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    while (n) {
      ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  static bool Greet(int fd, const std::string &text) { return SendAll(fd, text.data(), text.size()); }

  // The next request; an out request's data is read too.
  static bool Next(int fd, LinkRequest *r) {
    uint8_t h[52];
    if (!ReadAll(fd, h, sizeof h)) return false;
    r->command = Be32(h);
    r->seq = Be32(h + 4);
    r->devid = Be32(h + 8);
    r->direction = Be32(h + 12);
    r->endpoint = Be32(h + 16);
    r->code = uint16_t(h[20] << 8 | h[21]);
    r->flags = Be32(h + 24);
    r->length = Be32(h + 28);
    memcpy(r->setup, h + 44, 8);
    r->data.clear();
    if (r->direction == 0 && r->length) {
      r->data.resize(r->length);
      if (!ReadAll(fd, r->data.data(), r->length)) return false;
    }
    return true;
  }
  static bool Reply(int fd, const LinkRequest &q, uint32_t status, uint32_t actual,
                    const std::vector<uint8_t> &data, int64_t seq = -1) {
    uint8_t h[52] = {};
    PutBe32(h, 3);
    PutBe32(h + 4, seq < 0 ? q.seq : uint32_t(seq));
    PutBe32(h + 8, q.devid);
    PutBe32(h + 12, q.direction);
    PutBe32(h + 16, q.endpoint);
    PutBe32(h + 24, status);
    PutBe32(h + 28, actual);
    return SendAll(fd, h, sizeof h) && (data.empty() || SendAll(fd, data.data(), data.size()));
  }

  std::vector<LinkRequest> requests;  // filled by scripts that keep them

private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace qvtest
