// The scan-link front door: greeting, descriptor reads, command and bulk transfers.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_host.h"
#include "test_link_client.h"
#include "test_link_server.h"
#include "usb_descriptors.h"

namespace qvemu {
namespace {

Scenario linkScenario(const std::string& text) {
  Scenario s;
  std::string err;
  EXPECT_TRUE(parse_scenario(text, &s, &err)) << err;
  return s;
}

std::string identification(const std::string& serial) {
  char b[64];
  std::snprintf(b, sizeof b, "%x&%x&%s", QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID, serial.c_str());
  return b;
}

TEST(Link, ListingThenOpenOnTwoConnections) {
  ServerThread srv(linkScenario("serial SN777\nbutton press=1 buttons=4,0,0,0,0 func=2\n"));
  ASSERT_TRUE(srv.start());
  {
    LinkClient c;
    ASSERT_TRUE(c.connect_to(srv.port()));
    EXPECT_EQ(c.greeting(), identification("SN777"));
    Bytes dev, head, conf;
    uint32_t actual = 0;
    ASSERT_TRUE(c.descriptor(1, 18, &dev, &actual));
    EXPECT_EQ(actual, 18u);
    EXPECT_EQ(dev[8] | dev[9] << 8, QV_USB_VENDOR_ID);
    EXPECT_EQ(dev[10] | dev[11] << 8, QV_USB_PRODUCT_ID);
    ASSERT_TRUE(c.descriptor(2, 9, &head, &actual));
    EXPECT_EQ(actual, 9u);
    uint16_t total = uint16_t(head[2] | head[3] << 8);
    ASSERT_TRUE(c.descriptor(2, total, &conf, &actual));
    EXPECT_EQ(actual, total);
    EXPECT_EQ(c.last_reply_seq, 3u);
    // One vendor-class interface with bulk in 1, bulk out 2, interrupt in 3.
    ASSERT_EQ(total, 9 + 9 + 3 * 7);
    EXPECT_EQ(conf[9 + 5], 0xFF);
    EXPECT_EQ(conf[18 + 2], 0x81);
    EXPECT_EQ(conf[25 + 2], 0x02);
    EXPECT_EQ(conf[32 + 2], 0x83);
    EXPECT_EQ(conf[32 + 3], 3);
  }
  LinkClient c;
  ASSERT_TRUE(c.connect_to(srv.port()));
  EXPECT_EQ(c.greeting(), identification("SN777"));
  Bytes inq = cdb(kOpInquiry);
  inq[10] = 5;
  Bytes data, status;
  ASSERT_TRUE(c.command(inq));
  ASSERT_TRUE(c.bulk_in(5, &data));
  ASSERT_TRUE(c.bulk_in(3, &status));
  EXPECT_EQ(data, (Bytes{0, 0, 2, 0x01, 0x50}));
  EXPECT_EQ(status, (Bytes{0x12, 0x34, 0}));
  ASSERT_TRUE(c.command(send_cdb(259, 8)));
  ASSERT_TRUE(c.bulk_out(Bytes{0, 0, 1, 4, 0, 0, 0, 9}));
  ASSERT_TRUE(c.bulk_in(3, &status));
  EXPECT_EQ(status[2], 0);
  EXPECT_EQ(c.last_reply_seq, c.seq);
  // With nothing pending a 20-byte bulk read is the button block: the report in bytes 4-11.
  Bytes buttons;
  ASSERT_TRUE(c.bulk_in(20, &buttons));
  EXPECT_EQ(Bytes(buttons.begin() + 4, buttons.begin() + 12), (Bytes{1, 4, 0, 0, 0, 0, 2, 0}));
  c.close_link();
  srv.stop();
  EXPECT_EQ(be32(&srv.device().nvm()[5]), 9u);
}

TEST(Link, PrinterInterfaceComesFirstWhenAsked) {
  ServerThread srv(linkScenario("printer-interface\n"));
  ASSERT_TRUE(srv.start());
  LinkClient c;
  ASSERT_TRUE(c.connect_to(srv.port()));
  c.greeting();
  Bytes head, conf;
  uint32_t actual;
  ASSERT_TRUE(c.descriptor(2, 9, &head, &actual));
  EXPECT_EQ(head[4], 2);
  ASSERT_TRUE(c.descriptor(2, uint16_t(head[2] | head[3] << 8), &conf, &actual));
  EXPECT_EQ(conf[9 + 5], 7);                  // printer class first
  EXPECT_EQ(conf[9 + 9 + 14 + 5], 0xFF);      // then the scanner
}

TEST(Link, PrinterOnlyConfiguration) {
  Scenario s;
  std::string err;
  ASSERT_TRUE(parse_scenario("printer-only\n", &s, &err));
  Bytes conf = config_descriptor(s);
  ASSERT_EQ(conf.size(), 9u + 9 + 2 * 7);
  EXPECT_EQ(conf[2], conf.size());
  EXPECT_EQ(conf[4], 1);
  EXPECT_EQ(conf[9 + 5], 7);
}

TEST(Link, GreetingOverride) {
  ServerThread srv(linkScenario("greeting BUSY_42\n"));
  ASSERT_TRUE(srv.start());
  LinkClient c;
  ASSERT_TRUE(c.connect_to(srv.port()));
  EXPECT_EQ(c.greeting(), "BUSY_42");
}

TEST(Link, ShortReplyBreaksTheConnection) {
  ServerThread srv(linkScenario("fault short-reply cmd=1\n"));
  ASSERT_TRUE(srv.start());
  LinkClient c;
  ASSERT_TRUE(c.connect_to(srv.port()));
  c.greeting();
  Bytes inq = cdb(kOpInquiry), data;
  inq[10] = 5;
  ASSERT_TRUE(c.command(inq));
  EXPECT_FALSE(c.bulk_in(5, &data));
}

TEST(Link, StalledReadArrivesLateOrBreaksTheLink) {
  for (bool drop : {false, true}) {
    ServerThread srv(linkScenario(std::string("sheet front=flat:7\nfault stall sheet=1 at=0 ms=50") +
                              (drop ? " drop\n" : "\n")));
    ASSERT_TRUE(srv.start());
    LinkClient c;
    ASSERT_TRUE(c.connect_to(srv.port()));
    c.greeting();
    Bytes st, data;
    ASSERT_TRUE(c.command(window_cdb(96)));
    ASSERT_TRUE(c.bulk_out(window_block(WindowSetup{})));
    ASSERT_TRUE(c.bulk_in(3, &st));
    ASSERT_TRUE(c.command(cdb(kOpReserveUnit)));
    ASSERT_TRUE(c.bulk_in(3, &st));
    ASSERT_TRUE(c.command(read_cdb(0, 1000)));
    if (drop) {
      EXPECT_FALSE(c.bulk_in(1000, &data));
      continue;
    }
    ASSERT_TRUE(c.bulk_in(1000, &data));
    EXPECT_EQ(data[999], 7);
    ASSERT_TRUE(c.bulk_in(3, &st));
    EXPECT_EQ(st[2], 0);
  }
}

// A host that gives up on a stalled read and hangs up frees the front door at once.
// The stall lasts two minutes: a door still shut after one was freed only by its end
// (a hang limit, far above the case's cost on a loaded machine).
TEST(Link, HangingUpEndsAStall) {
  ServerThread srv(linkScenario("sheet front=flat:7\nfault stall sheet=1 at=0 ms=120000\n"));
  ASSERT_TRUE(srv.start());
  const auto t0 = std::chrono::steady_clock::now();
  {
    LinkClient c;
    ASSERT_TRUE(c.connect_to(srv.port()));
    c.greeting();
    Bytes st;
    ASSERT_TRUE(c.command(window_cdb(96)));
    ASSERT_TRUE(c.bulk_out(window_block(WindowSetup{})));
    ASSERT_TRUE(c.bulk_in(3, &st));
    ASSERT_TRUE(c.command(cdb(kOpReserveUnit)));
    ASSERT_TRUE(c.bulk_in(3, &st));
    ASSERT_TRUE(c.command(read_cdb(0, 1000)));
    ASSERT_TRUE(c.bulk_in_request_only(1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  LinkClient next;
  ASSERT_TRUE(next.connect_to(srv.port()));
  EXPECT_FALSE(next.greeting().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::minutes(1));
}

// The program itself: port file, device file in HOME, one connection.
TEST(Program, WritesPortAndDeviceFileAndServes) {
  char tmpl[] = "/tmp/qvemu-home-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string home = tmpl, port_file = home + "/port";
  std::vector<std::string> args = {QVEMU_PROGRAM, "--port-file", port_file, "--home", home,
                                   "--connections", "1", "--idle-timeout", "30"};
  std::vector<char*> av;
  for (auto& a : args) av.push_back(&a[0]);
  av.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, QVEMU_PROGRAM, nullptr, nullptr, av.data(), environ), 0);
  std::string port_text;
  for (int i = 0; i < 400 && port_text.empty(); ++i) {
    std::ifstream f(port_file);
    std::getline(f, port_text);
    if (port_text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(port_text.empty());
  std::ifstream xrl(home + "/Documents/XRL/XRL.json");
  std::stringstream json;
  json << xrl.rdbuf();
  EXPECT_NE(json.str().find("\"ScSiPort\": " + port_text), std::string::npos) << json.str();
  EXPECT_NE(json.str().find("\"IpAddr\": \"127.0.0.1\""), std::string::npos);
  EXPECT_EQ(json.str().find('\t'), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((home + "/Documents/XRL/XRL.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    LinkClient c;
    ASSERT_TRUE(c.connect_to(uint16_t(std::stoi(port_text))));
    EXPECT_EQ(c.greeting(), identification("QV0000001"));
  }
  int status = 0;
  for (int i = 0; i < 400; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (i == 399) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the emulator did not stop after its one connection";
    }
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::remove((home + "/Documents/XRL/XRL.json").c_str());
  rmdir((home + "/Documents/XRL").c_str());
  rmdir((home + "/Documents").c_str());
  std::remove(port_file.c_str());
  rmdir(home.c_str());
}

}  // namespace
}  // namespace qvemu
