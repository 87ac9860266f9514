// Test helper: a small client of the scan-link protocol, written apart from the driver's.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bytes.h"

namespace qvemu {

// Holds one loopback connection and runs requests on it one after another, each a 52-byte header
// with optional data, then a 52-byte reply.
class LinkClient {
 public:
  ~LinkClient() { close_link(); }
  bool connect_to(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // The port of this end of the connection, which the system picked in connect().
  uint16_t local_port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  void close_link() {
    if (fd_ >= 0) close(fd_);
    // Makes a second call do nothing, so the destructor may run after an explicit close.
    fd_ = -1;
  }
  // Takes whatever one recv delivers within 5 seconds, at most 126 bytes; a time-out or a closed
  // connection gives an empty string.
  std::string greeting() {
    char buf[127] = {};
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return std::string();
    ssize_t n = recv(fd_, buf, 126, 0);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }
  // One request; for in transfers `in` receives exactly len bytes after the reply header.
  // no_reply: the header goes out and nothing is awaited (a host that gives up).
  bool request(uint32_t dir, uint32_t ep, uint16_t code, uint32_t len, const uint8_t* setup, const uint8_t* out,
               Bytes* in, uint32_t* actual = nullptr, bool no_reply = false) {
    uint8_t h[52] = {};
    put32(h, 1);
    // Incremented before use, so the first request carries 1; last_reply_seq can be compared with
    // seq afterwards.
    put32(h + 4, ++seq);
    put32(h + 8, 1);
    put32(h + 12, dir);
    put32(h + 16, ep);
    put16(h + 20, code);
    put32(h + 24, 2);
    put32(h + 28, len);
    static const uint8_t cmd_setup[8] = {0x40, 0x04, 0, 0, 0, 0, 0x0C, 0};
    // A null setup sends the vendor request used for commands, on bulk transfers too.
    std::memcpy(h + 44, setup ? setup : cmd_setup, 8);
    if (!send_all(h, 52) || (out && !send_all(out, len))) return false;
    if (no_reply) return true;
    uint8_t r[52];
    if (!recv_all(r, 52) || be32(r) != 3) return false;
    last_reply_seq = be32(r + 4);
    // Stored before the data is awaited, so the caller has the count even if the read below fails.
    if (actual) *actual = be32(r + 28);
    if (in) {
      in->resize(len);
      return recv_all(in->data(), len);
    }
    return true;
  }
  bool descriptor(uint8_t type, uint16_t len, Bytes* out, uint32_t* actual) {
    // The descriptor type is the high byte of the value field and the length goes low byte first:
    // 300 becomes 0x2C, 0x01.
    uint8_t setup[8] = {0x80, 0x06, 0x00, type, 0, 0, uint8_t(len), uint8_t(len >> 8)};
    return request(1, 0, 11, len, setup, nullptr, out, actual);
  }
  bool command(const Bytes& cdb) { return request(0, 0, 23, 12, nullptr, cdb.data(), nullptr); }
  bool bulk_out(const Bytes& d) { return request(0, 2, 9, uint32_t(d.size()), nullptr, d.data(), nullptr); }
  bool bulk_in(uint32_t n, Bytes* d) { return request(1, 1, 9, n, nullptr, nullptr, d); }
  // A reply sent later stays in the socket, and the next request() would read it as its own.
  bool bulk_in_request_only(uint32_t n) { return request(1, 1, 9, n, nullptr, nullptr, nullptr, nullptr, true); }

  uint32_t seq = 0;
  uint32_t last_reply_seq = 0;

 private:
  bool send_all(const uint8_t* p, size_t n) {
    while (n) {
      // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
      // SIGPIPE that would end the test program.
      ssize_t r = send(fd_, p, n, MSG_NOSIGNAL);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  bool recv_all(uint8_t* p, size_t n) {
    while (n) {
      pollfd pf{fd_, POLLIN, 0};
      // The 10 seconds apply to each wait, not to the whole block.
      if (poll(&pf, 1, 10000) <= 0) return false;
      ssize_t r = recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  int fd_ = -1;
};

}  // namespace qvemu
