// One scan-link session captured on the loopback interface with tshark: the request and
// reply headers and their sequence numbers, read back by a small parser of the capture.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "test_host.h"
#include "support/RunTool.h"
#include "test_link_client.h"
#include "test_link_server.h"

namespace qvemu {
namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// TCP payloads of one connection, by direction, put back in sequence order.
struct Streams {
  Bytes to_server, to_client;
};

// Reads a classic pcap file (Ethernet, Linux cooked v1 or v2 link types) and returns the
// streams of the connection between client_port and port.
bool parse_capture(const std::string& path, uint16_t port, uint16_t client_port, Streams* out, std::string* err) {
  std::ifstream f(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (file.size() < 24) { *err = "capture too short"; return false; }
  uint32_t magic = le32(file.data());
  if (magic != 0xA1B2C3D4u && magic != 0xA1B23C4Du) { *err = "not a little-endian pcap file"; return false; }
  uint32_t link = le32(&file[20]);
  bool seen = false;
  std::map<uint32_t, Bytes> seg[2];  // [0] to server, [1] to client, by TCP sequence number
  for (size_t pos = 24; pos + 16 <= file.size();) {
    uint32_t incl = le32(&file[pos + 8]);
    if (pos + 16 + incl > file.size() || incl > 1u << 20) break;
    const uint8_t* p = &file[pos + 16];
    size_t n = incl;
    pos += 16 + incl;
    size_t l2;
    uint16_t proto;
    if (link == 1 && n >= 14) { l2 = 14; proto = be16(p + 12); }
    else if (link == 113 && n >= 16) { l2 = 16; proto = be16(p + 14); }
    else if (link == 276 && n >= 20) { l2 = 20; proto = be16(p); }
    else continue;
    if (proto != 0x0800 || n < l2 + 20) continue;
    const uint8_t* ip = p + l2;
    size_t ihl = size_t(ip[0] & 15) * 4;
    size_t ip_len = be16(ip + 2);
    if (ip[9] != 6 || ip_len > n - l2 || ihl + 20 > ip_len) continue;
    const uint8_t* tcp = ip + ihl;
    uint16_t sport = be16(tcp), dport = be16(tcp + 2);
    uint32_t seq = be32(tcp + 4);
    size_t thl = size_t(tcp[12] >> 4) * 4;
    if (ihl + thl > ip_len) continue;
    size_t len = ip_len - ihl - thl;
    int dir;
    if (dport == port) dir = 0;
    else if (sport == port) dir = 1;
    else continue;
    uint16_t peer = dir == 0 ? sport : dport;
    if (peer != client_port) continue;
    seen = true;
    if (len == 0) continue;
    seg[dir][seq] = Bytes(tcp + thl, tcp + thl + len);
  }
  if (!seen) { *err = "no packets of the session"; return false; }
  for (int d = 0; d < 2; ++d) {
    Bytes& s = d == 0 ? out->to_server : out->to_client;
    uint32_t next = seg[d].empty() ? 0 : seg[d].begin()->first;
    for (auto& kv : seg[d]) {
      if (kv.first != next) { *err = "gap in the captured stream"; return false; }
      s.insert(s.end(), kv.second.begin(), kv.second.end());
      next = kv.first + uint32_t(kv.second.size());
    }
  }
  return true;
}

class Capture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    if (!file_.empty()) std::remove(file_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  // Starts tshark on lo for the port, printing a line per packet besides writing the file.
  bool start_tshark(uint16_t port, std::string* why) {
    if (!qvtest::haveTool("tshark")) { *why = "tshark is not installed"; return false; }
    char tmpl[] = "/tmp/qvemu-capture-XXXXXX";
    if (!mkdtemp(tmpl)) { *why = "no temporary folder"; return false; }
    dir_ = tmpl;
    file_ = dir_ + "/session.pcap";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) { *why = "pipe"; return false; }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<std::string> args = {"tshark", "-i", "lo", "-f", "tcp port " + std::to_string(port), "-F", "pcap",
                                     "-w", file_, "-P", "-l", "-T", "fields", "-e", "tcp.srcport", "-e",
                                     "tcp.dstport"};
    std::vector<char*> av;
    for (auto& a : args) av.push_back(&a[0]);
    av.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "tshark", &fa, nullptr, av.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) { close(fds[0]); pid_ = 0; *why = "tshark did not start"; return false; }
    fd_ = fds[0];
    reader_ = std::thread([this] {
      char buf[512];
      for (;;) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> l(mu_);
        text_.append(buf, size_t(n));
      }
      std::lock_guard<std::mutex> l(mu_);
      ended_ = true;
    });
    return true;
  }
  // Waits (at most 30 s) until tshark has printed a packet of the given client port.
  bool seen(uint16_t client_port, int timeout_ms) {
    // Lines are "source port<TAB>destination port".
    std::string as_src = "\n" + std::to_string(client_port) + "\t", as_dst = "\t" + std::to_string(client_port) + "\n";
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      {
        std::lock_guard<std::mutex> l(mu_);
        std::string t = "\n" + text_;
        if (t.find(as_src) != std::string::npos || t.find(as_dst) != std::string::npos) return true;
        if (ended_) return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string output() {
    std::lock_guard<std::mutex> l(mu_);
    return text_;
  }
  bool exited() {
    std::lock_guard<std::mutex> l(mu_);
    return ended_;
  }
  void stop_tshark() {
    kill(pid_, SIGINT);
    int status;
    for (int i = 0; i < 600; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  pid_t pid_ = 0;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::string text_;
  bool ended_ = false;
  std::string dir_, file_;
};

TEST_F(Capture, HeadersAndSequenceNumbersOfOneSession) {
  Scenario sc;
  sc.serial = "CAP01";
  ServerThread srv(sc);
  ASSERT_TRUE(srv.start());
  std::string why;
  if (!start_tshark(srv.port(), &why)) GTEST_SKIP() << why;
  // Knock until tshark shows a packet: then the capture runs. It stops at once when it may not.
  bool live = false;
  for (int i = 0; i < 60 && !live && !exited(); ++i) {
    LinkClient knock;
    ASSERT_TRUE(knock.connect_to(srv.port()));
    knock.greeting();
    uint16_t p = knock.local_port();
    knock.close_link();
    live = seen(p, 500);
  }
  if (!live) GTEST_SKIP() << "capture not possible here: " << output();

  // The session: discovery's three descriptor reads, then a command with data in and its status,
  // and a send with data out and its status.
  Bytes inq = cdb(kOpInquiry);
  inq[10] = 5;
  uint16_t session_port;
  {
    LinkClient c;
    ASSERT_TRUE(c.connect_to(srv.port()));
    session_port = c.local_port();
    ASSERT_FALSE(c.greeting().empty());
    Bytes d;
    uint32_t actual;
    ASSERT_TRUE(c.descriptor(1, 18, &d, &actual));
    ASSERT_TRUE(c.descriptor(2, 9, &d, &actual));
    ASSERT_TRUE(c.descriptor(2, 39, &d, &actual));
    ASSERT_TRUE(c.command(inq));
    ASSERT_TRUE(c.bulk_in(5, &d));
    ASSERT_TRUE(c.bulk_in(3, &d));
    ASSERT_TRUE(c.command(send_cdb(259, 8)));
    ASSERT_TRUE(c.bulk_out(Bytes{0, 0, 1, 4, 0, 0, 0, 1}));
    ASSERT_TRUE(c.bulk_in(3, &d));
  }
  // A last connection behind the session: once tshark shows it, the session is in the file.
  {
    LinkClient c;
    ASSERT_TRUE(c.connect_to(srv.port()));
    c.greeting();
    uint16_t p = c.local_port();
    c.close_link();
    ASSERT_TRUE(seen(p, 30000)) << output();
  }
  stop_tshark();
  srv.stop();

  Streams st;
  std::string err;
  ASSERT_TRUE(parse_capture(file_, srv.port(), session_port, &st, &err)) << err;

  // Expected requests: direction, endpoint, transfer code, length.
  struct Req {
    uint32_t dir, ep;
    uint16_t code;
    uint32_t len;
  } want[] = {{1, 0, 11, 18}, {1, 0, 11, 9}, {1, 0, 11, 39}, {0, 0, 23, 12}, {1, 1, 9, 5},
              {1, 1, 9, 3},   {0, 0, 23, 12}, {0, 2, 9, 8},  {1, 1, 9, 3}};
  const size_t count = sizeof want / sizeof want[0];
  // Client to server: 52-byte request headers, each followed by its out data.
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    ASSERT_LE(pos + 52, st.to_server.size()) << "request " << i;
    const uint8_t* h = &st.to_server[pos];
    EXPECT_EQ(be32(h), 1u);
    EXPECT_EQ(be32(h + 4), i + 1) << "request sequence number";
    EXPECT_EQ(be32(h + 8), 1u);
    EXPECT_EQ(be32(h + 12), want[i].dir);
    EXPECT_EQ(be32(h + 16), want[i].ep);
    EXPECT_EQ(be16(h + 20), want[i].code);
    EXPECT_EQ(be32(h + 24), 2u);
    EXPECT_EQ(be32(h + 28), want[i].len);
    if (want[i].code == 11) {
      EXPECT_EQ(h[44], 0x80);
      EXPECT_EQ(h[45], 0x06);
      EXPECT_EQ(le16(h + 50), want[i].len);
    } else {
      EXPECT_EQ(Bytes(h + 44, h + 52), (Bytes{0x40, 0x04, 0, 0, 0, 0, 0x0C, 0}));
    }
    pos += 52 + (want[i].dir == 0 ? want[i].len : 0);
  }
  EXPECT_EQ(pos, st.to_server.size());
  // Server to client: the greeting, then a reply header per request, with the in data behind it.
  std::string greeting(reinterpret_cast<const char*>(st.to_client.data()),
                       std::min<size_t>(st.to_client.size(), 64));
  char expect[64];
  std::snprintf(expect, sizeof expect, "%x&%x&CAP01", QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID);
  ASSERT_EQ(greeting.substr(0, std::strlen(expect)), expect);
  pos = std::strlen(expect);
  for (size_t i = 0; i < count; ++i) {
    ASSERT_LE(pos + 52, st.to_client.size()) << "reply " << i;
    const uint8_t* h = &st.to_client[pos];
    EXPECT_EQ(be32(h), 3u);
    EXPECT_EQ(be32(h + 4), i + 1) << "reply sequence number";
    EXPECT_EQ(be32(h + 28), want[i].len) << "actual length";
    pos += 52 + (want[i].dir == 1 ? want[i].len : 0);
  }
  EXPECT_EQ(pos, st.to_client.size());
}

}  // namespace
}  // namespace qvemu
