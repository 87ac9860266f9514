/*
 * Offers the emulated device to a host over a loopback TCP socket. After a greeting, the host
 * sends fixed-size request headers, and each one is handled to its end before the next is read:
 * descriptor reads, commands and bulk data out, or data in. The Device holds the state that lasts
 * between requests, such as pending data and stalls. LinkListener owns the listening socket, while
 * serve_link_connection takes over the accepted one and closes it on each way out.
 */
#include "link_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "usb_descriptors.h"

namespace qvemu {
namespace {

enum : uint16_t { kCodeBulk = 9, kCodeDescriptor = 11, kCodeCommand = 23 };

// Largest transfer one request may ask for (the driver asks for at most 128 KiB).
constexpr uint32_t kMaxLinkTransfer = 16u << 20;

// Fills the buffer completely or fails. *eof is set only if the peer closed before the first byte,
// which lets the caller tell a normal end between requests from a cut one. idle_ms limits each
// wait, not the whole transfer.
bool recv_all(int fd, uint8_t* p, size_t n, int idle_ms, bool* eof) {
  *eof = false;
  size_t got = 0;
  while (got < n) {
    pollfd pfd{fd, POLLIN, 0};
    int pr = poll(&pfd, 1, idle_ms);
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) return false;
    ssize_t r = recv(fd, p + got, n - got, 0);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) {
      *eof = r == 0 && got == 0;
      return false;
    }
    got += size_t(r);
  }
  return true;
}

// Waits out a stall; false when the host hangs up meanwhile (a cancelled transfer), so a
// long stall never keeps the connection, or the next one, waiting.
bool stall_wait(int fd, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (rest.count() <= 0) return true;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, int(rest.count()));
    if (r < 0 && errno == EINTR) continue;
    // Zero means the full stall has passed; a negative result is a poll failure.
    if (r <= 0) return r == 0;
    if (p.revents & (POLLHUP | POLLERR)) return false;
    uint8_t b;
    // An orderly close also shows as readable, and only a read of 0 bytes tells it from data.
    // MSG_PEEK leaves the byte in place for the next request header.
    ssize_t n = recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    // The host sent more meanwhile: the stall ends and the exchange goes on.
    return true;
  }
}

bool send_all(int fd, const uint8_t* p, size_t n) {
  while (n) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would kill
    // the process. A send that times out also ends here as a failure.
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

struct Header {
  uint32_t command, seq, devid, direction, endpoint;
  uint16_t code;
  uint32_t flags, length;
  uint8_t setup[8];
};

// Bytes 22-23 and 32-43 of the header are not read. The setup bytes end at offset 52, so the
// caller's buffer must hold at least that much.
Header parseHeader(const uint8_t* h) {
  Header r;
  r.command = be32(h);
  r.seq = be32(h + 4);
  r.devid = be32(h + 8);
  r.direction = be32(h + 12);
  r.endpoint = be32(h + 16);
  r.code = be16(h + 20);
  r.flags = be32(h + 24);
  r.length = be32(h + 28);
  std::memcpy(r.setup, h + 44, 8);
  return r;
}

// actual is the count reported in the header and n the bytes that follow it; they differ when a
// descriptor is padded. Fields not set here go out as zero.
bool reply(int fd, const Header& q, uint32_t actual, const uint8_t* data, size_t n) {
  uint8_t h[kLinkHeader] = {};
  put32(h, 3);
  put32(h + 4, q.seq);
  put32(h + 8, q.devid);
  put32(h + 12, q.direction);
  put32(h + 16, q.endpoint);
  put16(h + 20, q.code);
  put32(h + 28, actual);
  return send_all(fd, h, sizeof h) && (n == 0 || send_all(fd, data, n));
}

}  // namespace

LinkListener::~LinkListener() {
  if (fd_ >= 0) close(fd_);
}

bool LinkListener::open(uint16_t port, std::string* err) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd_ < 0) {
    *err = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0) {
    *err = std::string("bind: ") + std::strerror(errno);
    return false;
  }
  socklen_t len = sizeof a;
  // With port 0 the kernel picks a free port, so the real number is read back.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  return true;
}

// Returns -1 on a timeout as well as on failure. An interrupted poll starts again with the full
// timeout.
int LinkListener::accept_one(int timeout_ms) {
  pollfd pfd{fd_, POLLIN, 0};
  int pr;
  do pr = poll(&pfd, 1, timeout_ms);
  while (pr < 0 && errno == EINTR);
  if (pr <= 0) return -1;
  int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c >= 0) {
    int one = 1;
    // reply sends header and data separately; without this the data could be held back until the
    // header is acknowledged.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return c;
}

// Returns true when the host closes between requests, and also after a busy refusal, a dropped
// stall or a short reply. A bad header, a timeout, a failed send or a close in mid-transfer gives
// false.
bool serve_link_connection(int fd, Device& dev, int idle_ms) {
  const Scenario& sc = dev.scenario();
  std::string greeting = sc.greeting;
  if (greeting.empty()) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%x&%x&%s", sc.usb_vendor, sc.usb_product, sc.serial.c_str());
    greeting = buf;
  }
  // A peer that stops reading must not hold the emulator forever.
  timeval tv{idle_ms / 1000, (idle_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  dev.note("link connection opened");
  // A link that comes before the endpoint settled from the last one is turned away.
  const long since = dev.ms_since_link_closed();
  if (sc.link_settle_ms > 0 && since >= 0 && since < sc.link_settle_ms) {
    dev.note("link opened " + std::to_string(since) + " ms after the last closed: busy");
    send_all(fd, reinterpret_cast<const uint8_t*>("BUSY"), 4);
    close(fd);
    return true;
  }
  bool ok = send_all(fd, reinterpret_cast<const uint8_t*>(greeting.data()), greeting.size());
  Bytes buf;
  while (ok) {
    uint8_t h[kLinkHeader];
    bool eof;
    if (!recv_all(fd, h, sizeof h, idle_ms, &eof)) {
      ok = eof;
      break;
    }
    Header q = parseHeader(h);
    // Checked before the length sizes any buffer.
    if (q.command != 1 || q.length > kMaxLinkTransfer) {
      dev.note("link: bad request header");
      ok = false;
      break;
    }
    if (q.code == kCodeDescriptor) {
      uint8_t type = q.setup[3];
      // A USB setup packet holds the wanted length low byte first: 0x12 0x00 is 18.
      uint32_t want = uint32_t(q.setup[6]) | uint32_t(q.setup[7]) << 8;
      Bytes d = type == 1 ? device_descriptor(sc) : type == 2 ? config_descriptor(sc) : Bytes();
      uint32_t actual = std::min<uint32_t>(want, uint32_t(d.size()));
      // The host gets as many bytes as it asked for: an 18-byte descriptor asked for with 64 is
      // sent with actual 18 and 46 zeros behind it. An unknown type gives actual 0 and zeros only.
      d.resize(want, 0);
      ok = reply(fd, q, actual, d.data(), d.size());
      continue;
    }
    if (q.direction == 0) {  // command or bulk out: the data follows the header
      // A mismatch is only noted; the data is still read, which keeps the stream aligned on the
      // next header.
      if ((q.code == kCodeCommand) != (q.endpoint == 0) ||
          (q.code == kCodeBulk && q.endpoint != (kEpBulkOut & 0x0F))) {
        dev.note("link: out transfer to an unexpected endpoint");
      }
      uint32_t left = q.length;
      bool first = true;
      // first makes the loop run once for a zero length too, so the device still sees an empty
      // transfer. Longer data goes in pieces of up to 1 MiB: 2.5 MiB makes three writes.
      while (ok && (left || first)) {
        size_t chunk = std::min<uint32_t>(left, 1u << 20);
        buf.resize(chunk);
        if (chunk && !recv_all(fd, buf.data(), chunk, idle_ms, &eof)) {
          ok = false;
          break;
        }
        if (q.code == kCodeCommand) {
          // A command is passed on only if it fits whole in one piece; a longer one is read and
          // acknowledged but not run.
          if (first && chunk == left) dev.command(buf.data(), chunk);
        } else {
          dev.write(buf.data(), chunk);
        }
        first = false;
        left -= uint32_t(chunk);
      }
      if (ok) ok = reply(fd, q, q.length, nullptr, 0);
      continue;
    }
    // Bulk or interrupt in: exactly the length asked for follows the reply header.
    Stall st = dev.take_stall();
    if (st.ms > 0 && !stall_wait(fd, st.ms)) {
      dev.note("link: host closed the connection during a stall");
      ok = false;
      break;
    }
    // Leaves without a reply, so the host sees the connection close in place of its data.
    if (st.drop) {
      dev.note("link: stalled transfer dropped");
      break;
    }
    buf.assign(q.length, 0);
    // With no data due, a 20-byte read is taken as a button poll; otherwise the same length is an
    // ordinary read.
    if (dev.pending() == 0 && !dev.awaiting_data() && q.length == 20) {
      uint8_t b[20];
      dev.link_button_block(b);
      std::memcpy(buf.data(), b, 20);
      ok = reply(fd, q, q.length, buf.data(), buf.size());
      continue;
    }
    size_t got = 0;
    bool broken = false;
    while (got < q.length) {
      long r = dev.read(buf.data() + got, q.length - got);
      if (r < 0) broken = true;
      if (r <= 0) break;
      got += size_t(r);
    }
    if (broken) {
      // Sends only the bytes that were read, with their count, and then closes.
      reply(fd, q, uint32_t(got), buf.data(), got);
      dev.note("link: short reply, connection closed");
      break;
    }
    if (got < q.length) dev.note("link: bulk-in asked for more than the device had");
    // A device that runs out early still gets a full-length reply: the rest stays zero from the
    // assign above, and the header reports the whole length.
    ok = reply(fd, q, q.length, buf.data(), buf.size());
  }
  dev.reset_link();
  dev.note("link connection closed");
  close(fd);
  // Comes after the close, so the settle time checked at the next connection does not start early.
  dev.mark_link_closed();
  return ok;
}

}  // namespace qvemu
