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
#include <string>
#include <thread>
#include <vector>

#include "common/ProgramRun.h"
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

// The endpoint's pause between links: a link opened sooner than the scenario's
// link-settle after the last greeted one closed is greeted busy.
TEST(Link, ALinkBeforeTheSettleIsGreetedBusy) {
  struct Case {
    const char* scenario;
    bool busy;
  } cases[] = {
      {"serial SN1\nlink-settle 60000\n", true},
      {"serial SN1\n", false},  // no pause asked for
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.scenario);
    ServerThread srv(linkScenario(k.scenario));
    ASSERT_TRUE(srv.start());
    {
      LinkClient c;
      ASSERT_TRUE(c.connect_to(srv.port()));
      EXPECT_EQ(c.greeting(), identification("SN1"));
    }
    for (int i = 0; i < 2; ++i) {  // every link within the pause
      LinkClient c;
      ASSERT_TRUE(c.connect_to(srv.port()));
      EXPECT_EQ(c.greeting(), k.busy ? "BUSY" : identification("SN1"));
    }
  }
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

// The program in a home folder of its own; stopped at the end if still running.
class EmulatorProgram {
 public:
  // Longest wait for the port file or the program's end: a hang limit, far above a
  // start that reads a scenario of the most sheets on a loaded machine.
  static constexpr auto kHangLimit = std::chrono::minutes(5);

  ~EmulatorProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  const TempDir& home() const { return home_; }
  std::string port_file() const { return home_.File("port"); }

  bool start(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {QVEMU_PROGRAM, "--port-file", port_file(), "--home", home_.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> av;
    for (auto& a : args) av.push_back(&a[0]);
    av.push_back(nullptr);
    return posix_spawn(&pid_, QVEMU_PROGRAM, nullptr, nullptr, av.data(), environ) == 0;
  }

  // The port once the port file names one, checked every millisecond; empty when
  // the program ended first.
  std::string wait_port() {
    const auto until = std::chrono::steady_clock::now() + kHangLimit;
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream f(port_file());
      std::string port_text;
      std::getline(f, port_text);
      if (!port_text.empty()) return port_text;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return std::string();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::string();
  }

  // The exit status; -1 when the program did not end by itself within the limit.
  int wait_exit() {
    const auto until = std::chrono::steady_clock::now() + kHangLimit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return -1;
  }

 private:
  TempDir home_;
  pid_t pid_ = 0;
};

// The program itself: port file, device file in HOME, one connection.
TEST(Program, WritesPortAndDeviceFileAndServes) {
  EmulatorProgram emu;
  ASSERT_TRUE(emu.start({"--connections", "1", "--idle-timeout", "30"}));
  const std::string port_text = emu.wait_port();
  ASSERT_FALSE(port_text.empty());
  const std::string xrl = emu.home().File("Documents/XRL/XRL.json");
  const std::string json = ReadFileText(xrl);
  EXPECT_NE(json.find("\"ScSiPort\": " + port_text), std::string::npos) << json;
  EXPECT_NE(json.find("\"IpAddr\": \"127.0.0.1\""), std::string::npos);
  EXPECT_EQ(json.find('\t'), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(xrl.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    LinkClient c;
    ASSERT_TRUE(c.connect_to(uint16_t(std::stoi(port_text))));
    EXPECT_EQ(c.greeting(), identification("QV0000001"));
  }
  EXPECT_EQ(emu.wait_exit(), 0) << "the emulator did not stop after its one connection";
}

// A host connects as soon as the port is named and counts a greeting that is long in
// coming as a scanner busy with another link: the device, with its log open, is built
// before the port file and the device file name the port, also for a feeder of the
// most sheets a scenario takes (seconds of work on a loaded machine).
TEST(Program, NamesItsPortOnlyOnceItCanGreet) {
  EmulatorProgram emu;
  const std::string scenario = emu.home().File("full.scn"), log = emu.home().File("full.log");
  WriteFileText(scenario, "serial QVS-FULL\nlog " + log + "\nsheet front=gradient rear=gradient:v repeat=100000\n");
  ASSERT_TRUE(emu.start({"--scenario", scenario, "--connections", "1", "--idle-timeout", "30"}));
  const std::string port_text = emu.wait_port();
  ASSERT_FALSE(port_text.empty());
  struct stat st;
  EXPECT_EQ(stat(log.c_str(), &st), 0) << "the port file came before the device was built";
  {
    LinkClient c;
    ASSERT_TRUE(c.connect_to(uint16_t(std::stoi(port_text))));
    EXPECT_EQ(c.greeting(), identification("QVS-FULL"));
  }
  EXPECT_EQ(emu.wait_exit(), 0);
}

}  // namespace
}  // namespace qvemu
