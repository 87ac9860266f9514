// Test helper: drives a Device the way the driver's exchange does (command, data, 3 status bytes).
#pragma once
#include <cstring>

#include "device.h"

namespace qvemu {

struct Exchange {
  Bytes data;
  // Starts as 0xFF so that status bytes which never arrive stay distinguishable from a zero
  // status.
  uint8_t status[3] = {0xFF, 0xFF, 0xFF};
  uint16_t ctrl() const { return be16(status); }
};

// The control id sits in bytes 1 and 2; ctrl() reads the same field from the reply, so a test can
// match the two.
inline Bytes cdb(uint8_t op, uint16_t ctrl = 0x1234) {
  Bytes c(12, 0);
  c[0] = op;
  put16(&c[1], ctrl);
  return c;
}

inline Bytes read_cdb(uint16_t type, uint32_t size) {
  Bytes c = cdb(kOpRead);
  put16(&c[3], type);
  put32(&c[7], size);
  return c;
}

inline Bytes send_cdb(uint16_t type, uint32_t size) {
  Bytes c = cdb(kOpSend);
  put16(&c[3], type);
  put32(&c[7], size);
  return c;
}

// The length is a 24-bit field at bytes 8 to 10, unlike the 32-bit size at byte 7 in read and send
// commands.
inline Bytes window_cdb(uint32_t len) {
  Bytes c = cdb(kOpSetWindow);
  put24(&c[8], len);
  return c;
}

// Loops because a read may return fewer bytes than asked. When data ends early, it is cut to what
// came and the status is still read, so a short transfer can be checked together with its status.
inline Exchange exchange_in(Device& d, const Bytes& c, size_t n) {
  Exchange e;
  d.command(c.data(), c.size());
  e.data.resize(n);
  size_t got = 0;
  while (got < n) {
    long r = d.read(e.data.data() + got, n - got);
    if (r <= 0) break;
    got += size_t(r);
  }
  e.data.resize(got);
  size_t s = 0;
  while (s < 3) {
    long r = d.read(e.status + s, 3 - s);
    if (r <= 0) break;
    s += size_t(r);
  }
  return e;
}

inline Exchange exchange_out(Device& d, const Bytes& c, const Bytes& data) {
  Exchange e;
  d.command(c.data(), c.size());
  if (!data.empty()) d.write(data.data(), data.size());
  size_t s = 0;
  while (s < 3) {
    long r = d.read(e.status + s, 3 - s);
    if (r <= 0) break;
    s += size_t(r);
  }
  return e;
}

inline Bytes request_sense(Device& d) { return exchange_in(d, [] { Bytes c = cdb(kOpRequestSense); c[10] = 44; return c; }(), 44).data; }

// Needs a block of at least 9 bytes; check the size first if the exchange may have come back
// short.
inline uint16_t sense_code(const Bytes& s) { return uint16_t(s[7] << 8 | s[8]); }

// A 96-byte set-window block.
struct WindowSetup {
  uint16_t xres = 300, yres = 300;
  uint32_t pixels = 100, lines = 50;
  uint32_t composition = 0x10;  // gray 8
  int bits = 8;
  uint16_t method = 1;
  uint8_t compression = 0, variant = 0, jpeg_arg = 0;
  uint8_t feed = 0;
};

inline Bytes window_block(const WindowSetup& w) {
  Bytes b(96, 0);
  uint8_t* p = b.data();
  put16(p, 0x1234);
  p[2] = 2;
  put16(p + 3, 96);
  put16(p + 5, 300);
  // Width and length are in 1/300 inch: 100 pixels at 300 dpi give 100, at 600 dpi 50. The
  // resolutions must not be zero.
  put32(p + 15, w.pixels * 300 / w.xres);
  put32(p + 19, w.lines * 300 / w.yres);
  put16(p + 23, w.xres);
  put16(p + 25, w.yres);
  put32(p + 27, w.pixels);
  put32(p + 31, w.lines);
  // Bytes per line, multiplied in 64 bits so that wide lines don't overflow: 8 bits x 100 pixels /
  // 8 = 100.
  put32(p + 35, uint32_t(uint64_t(w.bits) * w.pixels / 8));
  put32(p + 39, w.composition);
  put16(p + 43, w.method);
  p[45] = w.compression;
  p[46] = w.variant;
  p[47] = w.jpeg_arg;
  p[62] = w.feed;
  p[63] = 0x04;
  return b;
}

}  // namespace qvemu
