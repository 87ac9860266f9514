// The libusb stand-ins load in place of the real libraries and list the emulated scanners.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RunTool.h"

namespace {

// Runs argv with the extra environment entries through env(1): no shell involved.
qvtest::ToolResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // env takes the NAME=value entries before the program name and adds them to the inherited
  // environment, so PATH and the rest still reach the program.
  std::vector<std::string> a = {"env"};
  a.insert(a.end(), env.begin(), env.end());
  a.insert(a.end(), argv.begin(), argv.end());
  return qvtest::runTool(a);
}

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qvemu-standin-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    write("a.scn", "serial SNA001\n");
    write("b.scn", "serial SNB002\nmodel QZ58B\n");
    // The order sets the addresses: numbering starts at 2, so a.scn becomes 001/002 and b.scn
    // 001/003 in the probes' output.
    env_ = {"LD_LIBRARY_PATH=" QVEMU_STANDIN_DIR, "QV_EMU_SCENARIO=" + dir_ + "/a.scn:" + dir_ + "/b.scn"};
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so a test that creates another file name must add it
    // here. Names that don't exist are harmless, since the result of remove is ignored.
    for (const char* f : {"a.scn", "b.scn", "c.scn", "log", "log.1", "log.2"}) std::remove((dir_ + "/" + f).c_str());
    rmdir(dir_.c_str());
  }
  std::string read_file(const char* name) {
    std::ifstream f(dir_ + "/" + name);
    // A file that can't be opened reads as an empty string, so a missing log shows up as a failed
    // comparison in the test.
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  void write(const char* name, const char* text) {
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // probe starts.
    std::ofstream(dir_ + "/" + name) << text;
  }
  static std::string ids() {
    char b[16];
    std::snprintf(b, sizeof b, "%04x:%04x", QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID);
    return b;
  }
  std::string dir_;
  std::vector<std::string> env_;
};

// ldd resolves libraries with the same LD_LIBRARY_PATH the probes run with, so its "soname =>
// path" line shows which file a probe would load.
TEST_F(StandIn, LddResolvesBothLibrariesToTheStandIns) {
  struct Case {
    const char* program;
    const char* soname;
  } cases[] = {{QVEMU_PROBE01, "libusb-0.1.so.4"}, {QVEMU_PROBE10, "libusb-1.0.so.0"}};
  for (auto& c : cases) {
    qvtest::ToolResult r = run({"ldd", c.program}, env_);
    if (!qvtest::haveTool("ldd")) GTEST_SKIP() << "ldd is not installed";
    std::string want = std::string(c.soname) + " => " + QVEMU_STANDIN_DIR + "/" + c.soname;
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
  }
}

// The stand-ins define the calls the transports use, and nothing but the library interface.
TEST(StandInExports, OnlyTheLibraryInterface) {
  if (!qvtest::haveTool("nm")) GTEST_SKIP() << "nm is not installed";
  struct Case {
    const char* file;
    const char* prefix;
    std::vector<std::string> needed;
  } cases[] = {
      {QVEMU_STANDIN_DIR "/libusb-0.1.so.4", "usb_",
       {"usb_init", "usb_get_busses", "usb_find_busses", "usb_find_devices", "usb_open", "usb_close",
        "usb_set_configuration", "usb_claim_interface", "usb_release_interface", "usb_get_string_simple",
        "usb_control_msg", "usb_bulk_write", "usb_bulk_read", "usb_interrupt_read", "usb_busses"}},
      {QVEMU_STANDIN_DIR "/libusb-1.0.so.0", "libusb_",
       {"libusb_init", "libusb_exit", "libusb_get_device_list", "libusb_free_device_list",
        "libusb_get_device_descriptor", "libusb_get_bus_number", "libusb_get_device_address", "libusb_open",
        "libusb_close", "libusb_get_string_descriptor_ascii"}},
  };
  for (auto& c : cases) {
    qvtest::ToolResult r = qvtest::runTool({"nm", "-D", "--defined-only", c.file});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    std::set<std::string> names;
    while (std::getline(in, line)) {
      // The symbol name is the last field of an nm line, after the address and type letter.
      std::string name = line.substr(line.rfind(' ') + 1);
      EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << c.file << ": " << name;
      names.insert(name);
    }
    for (auto& n : c.needed) EXPECT_TRUE(names.count(n)) << c.file << " lacks " << n;
  }
}

// Covers the path from scenario file to probe output: address, ids and strings for both devices,
// and for the first one also the reply to a real command.
TEST_F(StandIn, LibUsb01ListsBothScannersAndCarriesCommands) {
  qvtest::ToolResult r = run({QVEMU_PROBE01}, env_);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Inquiry head: 5 bytes (version 2, length 336) and the 3 status bytes with the control id 0x0001.
  EXPECT_NE(r.out.find("001/002 " + ids() + " vendor=NORVEX product=QZ58 serial=SNA001 inquiry=0000020150000100"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("001/003 " + ids() + " vendor=NORVEX product=QZ58B serial=SNB002"), std::string::npos)
      << r.out;
}

TEST_F(StandIn, LibUsb01CommandLogAndRefusedClaims) {
  // The second device refuses its interface claim, while the first, from a.scn, works normally in
  // the same run.
  write("c.scn", "serial SNC003\nusb-claimed\n");
  std::vector<std::string> env = {"LD_LIBRARY_PATH=" QVEMU_STANDIN_DIR,
                                   "QV_EMU_SCENARIO=" + dir_ + "/a.scn:" + dir_ + "/c.scn",
                                   "QV_EMU_LOG=" + dir_ + "/log"};
  qvtest::ToolResult r = run({QVEMU_PROBE01}, env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The probe sends its command only after a successful claim, so a refused claim ends as a failed
  // inquiry.
  EXPECT_NE(r.out.find("serial=SNC003 inquiry=failed"), std::string::npos) << r.out;
  // The first device logs to the plain name and the second to the name with ".1", as neither
  // scenario sets a log path.
  std::string log = read_file("log");
  EXPECT_NE(log.find("note usb claim_interface 0\n"
                     "cmd=1 op=inquiry cdb=e20001000000000000000500 ctrl=0001 type=0 len=5 control=0 status=0 sense=-\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(read_file("log.1"), "note usb claim_interface 0\n");  // the refused claim, and no command
}

// A stall longer than the host's read time-out: the reads in between time out and the data
// stays; a slow device (read-delay) behaves the same on every image read.
TEST_F(StandIn, LibUsb01StallHoldsTheDataBack) {
  // D1003 is the 1000 image bytes and 3 status bytes arriving in one read. With a 300 ms stall and
  // a 100 ms time-out, two reads run out and the third gets everything; a 100 ms stall under a
  // 1000 ms time-out shows no T at all. With drop, the read fails with -5 and the exchange returns
  // -1.
  struct Case {
    const char* scenario;
    const char* timeout;
    const char* want;
  } cases[] = {
      {"sheet front=flat:7\nfault stall sheet=1 at=0 ms=300\n", "100", "read T T D1003 status 0"},
      {"read-delay 250\nsheet front=flat:7\n", "100", "read T T D1003 status 0"},
      {"sheet front=flat:7\nfault stall sheet=1 at=0 ms=100\n", "1000", "read D1003 status 0"},
      {"sheet front=flat:7\nfault stall sheet=1 at=0 ms=100 drop\n", "1000", "read E-5 status -1"},
  };
  for (auto& c : cases) {
    // The same file is rewritten for each case; that works because each probe run is a new process
    // that loads its scenario afresh.
    write("c.scn", c.scenario);
    qvtest::ToolResult r = run({QVEMU_PROBE01, "scan", c.timeout},
                               {"LD_LIBRARY_PATH=" QVEMU_STANDIN_DIR, "QV_EMU_SCENARIO=" + dir_ + "/c.scn"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The prefix also requires the window and reserve commands to have ended with status 0, so a
    // failure there isn't taken for a read problem.
    EXPECT_NE(r.out.find(std::string("window 0 reserve 0 ") + c.want), std::string::npos) << c.scenario << r.out;
  }
}

// This probe sends no scanner commands, so the test covers enumeration and strings only. The
// addresses are the same as through libusb-0.1.
TEST_F(StandIn, LibUsb10ListsBothScanners) {
  qvtest::ToolResult r = run({QVEMU_PROBE10}, env_);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("001/002 " + ids() + " vendor=NORVEX product=QZ58 serial=SNA001"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("001/003 " + ids() + " vendor=NORVEX product=QZ58B serial=SNB002"), std::string::npos)
      << r.out;
}

}  // namespace
