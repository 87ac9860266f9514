// The transports end to end against the emulated scanner: over the network
// through its scan-link program, over USB through its test libusb-0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "transport/testing/StandInChild.h"
#include "device/CScannerManager.h"
#include "transport/CUsbIO.h"
#include "transport/CXRIO_DIRECTLINK.h"
#include "device/DeviceDescription.h"
#include "device/QvModelFactory.h"
#include "transport/IoObjectTable.h"
#include "base/QvIoSettings.h"
#include "base/QvStatus.h"

namespace {

// The log prints it as ctrl=2b6d; a command block carries it high byte first, 0x2B and then 0x6D.
const WORD kEmulatorCtrlId = 0x2B6D;
const std::string kEmulator = QV_EMULATOR_PROGRAM;
using qvtest::ReadFile;
using qvtest::InStandInChild;
using qvtest::RunInStandInChild;

// The command log's lines of answered commands: "op=... ctrl=... status=...".
std::vector<std::string> Commands(const std::string &log) {
  std::vector<std::string> ops;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    // Other log lines, such as the "note link" ones, are passed over.
    if (line.rfind("cmd=", 0) != 0) continue;
    auto field = [&](const char *key) {
      size_t at = line.find(std::string(" ") + key + "=");
      if (at == std::string::npos) return std::string();
      // The 2 covers the space before the key and the equals sign after it. For the last field of
      // a line the next find returns npos, and substr then takes everything up to the end.
      at += strlen(key) + 2;
      return line.substr(at, line.find(' ', at) - at);
    };
    ops.push_back(field("op") + " ctrl=" + field("ctrl") + " status=" + field("status"));
  }
  return ops;
}

// Points HOME at a fresh directory for the length of a test, so the device file is written and
// edited there and not in the user's own home. The destructor puts HOME back before it removes the
// directory; hadHome keeps an unset HOME apart from an empty one.
class TempHome {
public:
  TempHome() {
    // mkdtemp writes the final name over the six X, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qvemuXXXXXX";
    dir = mkdtemp(tmpl);
    const char *h = getenv("HOME");
    hadHome = h != nullptr;
    if (h) saved = h;
    setenv("HOME", dir.c_str(), 1);
  }
  ~TempHome() {
    if (hadHome) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
    qvtest::runTool({"rm", "-rf", dir});
  }
  std::string dir, saved;
  bool hadHome = false;
};

// The emulator's network program on a loopback port, writing the device file.
class EmulatorProcess {
public:
  // Starts the program with port 0 and learns the port it really got from the port file, so no
  // fixed port has to be free. When the program does not start, port stays 0 after the wait, which
  // the tests check before going on.
  EmulatorProcess(const std::string &home, const std::string &scenario) {
    portFile = home + "/port";
    log = home + "/commands.log";
    // Nothing of an earlier run may stand in for this one's.
    unlink(portFile.c_str());
    unlink(log.c_str());
    unlink((home + "/Documents/XRL/XRL.json").c_str());
    std::vector<std::string> argv = {kEmulator, "--port", "0", "--port-file", portFile, "--home", home,
                                     "--log", log, "--idle-timeout", "30"};
    if (!scenario.empty()) {
      const std::string path = home + "/scenario";
      // The unnamed stream closes at the end of this statement, so the scenario is complete on
      // disk before the child starts.
      std::ofstream(path) << scenario;
      argv.push_back("--scenario");
      argv.push_back(path);
    }
    // These pointers lead into the strings of argv, which must not change from here on. execv
    // needs the null at the end to find the last argument.
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      execv(args[0], args.data());
      // Reached only when execv fails. _exit keeps the child from running the test program's exit
      // handlers and from flushing its copied output buffers a second time.
      _exit(127);
    }
    // Waits for up to 1000 rounds of 10 ms, about 10 s. A failed read leaves port at 0, so a
    // missing or still empty file just means another round.
    for (int i = 0; i < 1000 && port == 0; ++i) {
      std::ifstream in(portFile);
      if (!(in >> port)) usleep(10000);
    }
  }
  ~EmulatorProcess() {
    // After a failed fork pid is -1, and kill(-1) would signal every process the user may signal.
    // Waiting for the child means it is gone before the next case deletes and reuses the same
    // files.
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status;
      waitpid(pid, &status, 0);
    }
  }
  std::vector<std::string> Log() const { return Commands(ReadFile(log)); }

  pid_t pid = -1;
  unsigned port = 0;
  std::string portFile, log;
};

// The device manager holds models as opaque objects it never calls: a token
// of this test stands in for the job layer's model classes.
struct StandInModels {
  StandInModels() { RegisterModelFactory({Create, Delete}); }
  ~StandInModels() { RegisterModelFactory({nullptr, nullptr}); }
  // The token is one char behind a foreign type, so it must never be dereferenced as a CScanner.
  // Delete casts it back first, to match the new char.
  static CScanner *Create() { return reinterpret_cast<CScanner *>(new char); }
  static void Delete(CScanner *model) { delete reinterpret_cast<char *>(model); }
};

class EmulatorLinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Skips the test when the program is not there or not executable. TearDown still runs after a
    // skip, so the settle delay is put back in that case too.
    if (access(kEmulator.c_str(), X_OK) != 0) GTEST_SKIP() << "emulator not built";
    CScannerManager::SetCtrlID(kEmulatorCtrlId);
    CXRClient_DIRECTLINK::SetSettleDelayForTest(0);
  }
  void TearDown() override { CXRClient_DIRECTLINK::SetSettleDelayForTest(1000); }
  TempHome home;
  StandInModels models;
};

TEST_F(EmulatorLinkTest, ListsOpensAndSpeaksToTheScanner) {
  EmulatorProcess emu(home.dir, "serial NX-42\nbutton press=1 buttons=3,0,0,0,0 func=2\n");
  ASSERT_NE(emu.port, 0u);
  QvDrvDeviceInformation *list = nullptr;
  unsigned long count = 0;
  CXRIO_DIRECTLINK::GetDeviceList(&list, &count, MatchDefaultDeviceArray);
  ASSERT_EQ(count, 1u);
  // The caller owns the array. Taking it over here frees it even when a later ASSERT leaves the
  // test early.
  std::unique_ptr<QvDrvDeviceInformation[]> owner(list);
  CDeviceDescription::FillDeviceName(list);
  char expected[64];
  snprintf(expected, sizeof(expected), "virtual:0x%04X:0x%04X:NX-42", unsigned(QV_USB_VENDOR_ID),
           unsigned(QV_USB_PRODUCT_ID));
  EXPECT_STREQ(list->szDeviceName, expected);
  EXPECT_TRUE(MatchDefaultDeviceArray(list));
  EXPECT_EQ(list->byBulkInEndpoint, 1);
  EXPECT_EQ(list->byBulkOutEndpoint, 2);
  EXPECT_EQ(list->byInterruptInEndpoint, 3);
  EXPECT_EQ(list->dwMaxTransferSize, 131072u);

  std::unique_ptr<IoObject> io(CXRIO_DIRECTLINK::Create(list, kEmulatorCtrlId));
  ASSERT_NE(io, nullptr);
  ASSERT_TRUE(io->IoLockStart());
  // 1157 and 7 are the sizes QvRecords.h gives the inquiry data and the extended ability table.
  std::vector<BYTE> inquiry(1157);
  BYTE table[7] = {};
  ASSERT_TRUE(io->Inquiry(inquiry.data(), DWORD(inquiry.size()), table, sizeof(table)));
  // Two bytes, high one first: 0x01 and 0x02 would give 258.
  const DWORD length = DWORD(inquiry[3]) << 8 | inquiry[4];
  EXPECT_GT(length, 128u);
  ASSERT_TRUE(io->RequestSense(0));
  BYTE report[7] = {};
  ASSERT_TRUE(io->GetButtonStatus(report));
  // The seven bytes follow the scenario's button line: the press flag, five button numbers, then
  // the function. So press=1, buttons=3,0,0,0,0 and func=2 come back as bytes 0, 1 and 6.
  EXPECT_EQ(report[0], 1);
  EXPECT_EQ(report[1], 3);
  EXPECT_EQ(report[6], 2);
  io.reset();

  char ctrl[16];
  snprintf(ctrl, sizeof(ctrl), "%04x", kEmulatorCtrlId);
  // One Inquiry call sends two inquiry commands, the second for the ability table. The button
  // query and the listing leave no cmd= line, so three entries are the whole log.
  const std::vector<std::string> want = {
      std::string("inquiry ctrl=") + ctrl + " status=0", std::string("inquiry ctrl=") + ctrl + " status=0",
      std::string("sense ctrl=") + ctrl + " status=0"};
  EXPECT_EQ(emu.Log(), want);
}

// A scanner that cannot be listed says why: busy (by its greeting, or by taking the
// connection while it serves another link), absent, or out of reach.
TEST_F(EmulatorLinkTest, GreetingsOtherThanTheDeviceListNothing) {
  enum class Peer { kEmulator, kHeldByAnother, kClosedPort };
  // busy_42 gives the same code as BUSY, so neither the letter case nor a number behind the word
  // matters. A greeting of unknown text counts as no scanner found, like NODEVICE.
  struct Case {
    const char *name;
    std::string scenario;
    std::string fileSerial;  // the device file's serial; empty: the emulator's own file
    Peer peer;
    long failure;  // of the listing and of a device refresh
  } cases[] = {
      {"busy", "greeting BUSY\n", "", Peer::kEmulator, -VORL_SCANNER_BUSY},
      {"busy with a number", "greeting busy_42\n", "", Peer::kEmulator, -VORL_SCANNER_BUSY},
      {"attached elsewhere", "greeting HAVEREALDEVICEPLUGIN\n", "", Peer::kEmulator, -VORL_SCANNER_BUSY},
      {"held by another front-end", "serial NX-42\n", "", Peer::kHeldByAnother, -VORL_SCANNER_BUSY},
      {"no scanner", "greeting NODEVICE\n", "", Peer::kEmulator, -VORL_NOT_FOUND_SCANNER},
      {"greeting of the longest text", "greeting " + std::string(125, 'Z') + "\n", "", Peer::kEmulator,
       -VORL_NOT_FOUND_SCANNER},
      {"other serial", "serial NX-42\n", "NX-43", Peer::kEmulator, -VORL_NOT_FOUND_SCANNER},
      {"nothing listening", "serial NX-42\n", "", Peer::kClosedPort, -VORL_SCANNER_CONNECT_FAILED},
  };
  // With the network link as the sole transport, the failure the manager reports can only be the
  // link's own, and no USB device of the test machine can slip into the count.
  const IoObjectEntry linkOnly[] = {IoObjects[1], {nullptr, nullptr, nullptr, nullptr}};
  // linkOnly lives on this test's stack, so the saved table has to go back before the test
  // returns.
  const IoObjectEntry *saved = SetTransportTable(linkOnly);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EmulatorProcess emu(home.dir, c.scenario);
    ASSERT_NE(emu.port, 0u);
    const std::string file = home.dir + "/Documents/XRL/XRL.json";
    std::string text = ReadFile(file);
    auto replace = [&](const std::string &from, const std::string &to) {
      const size_t at = text.find(from);
      // An ASSERT leaves only the lambda. It still marks the case as failed, so a text that is not
      // in the device file cannot pass for a successful edit.
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    };
    // The file now names NX-43 while the emulator still serves NX-42, so the link is reached but
    // the scanner is not the one listed.
    if (!c.fileSerial.empty()) replace("NX-42", c.fileSerial);
    int other = -1;  // the link another front-end holds
    if (c.peer == Peer::kHeldByAnother) {
      other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(emu.port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(connect(other, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
      char greeting[64];
      // Receiving the greeting proves the emulator has taken this connection. Without the wait the
      // manager might connect first and be served.
      ASSERT_GT(recv(other, greeting, sizeof(greeting), 0), 0);
    }
    if (c.peer == Peer::kClosedPort) {
      // A port that was free a moment ago: nothing listens there.
      const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof(a);
      // sin_port is still 0, so the system picks a free port. getsockname reads which one it was,
      // in network byte order, hence the ntohs below.
      ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
      ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&a), &size), 0);
      close(probe);
      replace(std::to_string(emu.port), std::to_string(ntohs(a.sin_port)));
    }
    std::ofstream(file) << text;
    {
      // Built only after the device file is rewritten, since the constructor's refresh already
      // does the listing the case is about. The manager and the transport class must then name the
      // same failure.
      CScannerManager manager;  // its refresh lists the link's device
      EXPECT_EQ(manager.GetItemCount(), 0u);
      EXPECT_EQ(manager.GetListingFailure(), c.failure);
      EXPECT_EQ(CXRIO_DIRECTLINK::ListingFailure(), c.failure);
    }
    // Closed only after the checks, as the emulator has to be held during the whole listing.
    if (other >= 0) close(other);
  }
  SetTransportTable(saved);
}

// Commands count from 1 and listing sends none, so cmd=2 is the second command of the Inquiry
// call, the ability table. The listing therefore still succeeds, and Inquiry fails as a whole
// although its first half was answered. All three faults end in the same code.
TEST_F(EmulatorLinkTest, BrokenRepliesGiveSystemError) {
  struct Case {
    const char *name;
    const char *fault;
  } cases[] = {
      {"reply stops halfway", "fault short-reply cmd=2\n"},
      {"wrong control id", "fault wrong-ctrl-id cmd=2\n"},
      {"undefined status", "fault bad-status cmd=2\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EmulatorProcess emu(home.dir, c.fault);
    ASSERT_NE(emu.port, 0u);
    QvDrvDeviceInformation *list = nullptr;
    unsigned long count = 0;
    CXRIO_DIRECTLINK::GetDeviceList(&list, &count, MatchDefaultDeviceArray);
    ASSERT_EQ(count, 1u);
    std::unique_ptr<QvDrvDeviceInformation[]> owner(list);
    std::unique_ptr<IoObject> io(CXRIO_DIRECTLINK::Create(list, kEmulatorCtrlId));
    ASSERT_NE(io, nullptr);
    std::vector<BYTE> inquiry(1157);
    BYTE table[7];
    ASSERT_TRUE(io->IoLockStart());
    EXPECT_FALSE(io->Inquiry(inquiry.data(), DWORD(inquiry.size()), table, sizeof(table)));
    EXPECT_EQ(io->GetLastStatus(), -VORL_SYSTEM_ERROR);
  }
}

// Lines of the emulator's log that begin with the text.
int CountLines(const std::string &log, const std::string &start) {
  std::istringstream in(log);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) n += line.rfind(start, 0) == 0;
  return n;
}

// A device refresh makes one connection to the network scanner: the listing's
// checked link carries on as the device's link. A listed device the driver does
// not serve gets its link closed at the end of the refresh.
TEST_F(EmulatorLinkTest, ARefreshConnectsOnce) {
  char serves[48];
  snprintf(serves, sizeof(serves), "usb-id 0x%04X 0x%04X\n", unsigned(QV_USB_VENDOR_ID), unsigned(QV_USB_PRODUCT_ID));
  struct Case {
    const char *name;
    std::string scenario;
    DWORD items;
  } cases[] = {
      {"device of the device table", std::string("serial NX-42\n") + serves, 1},
      {"device the driver does not serve", "serial NX-42\nusb-id 0x1234 0x5678\n", 0},
  };
  const IoObjectEntry linkOnly[] = {IoObjects[1], {nullptr, nullptr, nullptr, nullptr}};
  const IoObjectEntry *saved = SetTransportTable(linkOnly);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EmulatorProcess emu(home.dir, c.scenario);
    ASSERT_NE(emu.port, 0u);
    {
      // The inner scope ends the manager, and with it the link, before the log is searched for the
      // close.
      CScannerManager manager;
      ASSERT_EQ(manager.GetItemCount(), c.items);
      if (c.items) {
        // Borrowed from the manager's item: it is used only inside this scope and not deleted
        // here.
        IoObject *io = manager.GetFirstItem()->pIoObject;
        ASSERT_TRUE(io->IoLockStart());
        std::vector<BYTE> inquiry(1157);
        BYTE table[7] = {};
        EXPECT_TRUE(io->Inquiry(inquiry.data(), DWORD(inquiry.size()), table, sizeof(table)));
        io->IoLockEnd();
      }
    }
    // The emulator notes the close as soon as it reads the end of the link.
    for (int i = 0; i < 300 && CountLines(ReadFile(emu.log), "note link connection closed") == 0; ++i) usleep(10000);
    // Read once after a wait of up to 300 rounds of 10 ms, about 3 s, so the three counts below
    // judge the same text.
    const std::string log = ReadFile(emu.log);
    EXPECT_EQ(CountLines(log, "note link connection opened"), 1) << log;
    EXPECT_EQ(CountLines(log, "note link connection closed"), 1) << log;
    // The two commands come from the single Inquiry above. The refresh itself sends none, which
    // the 0 for the unserved device confirms.
    EXPECT_EQ(CountLines(log, "cmd="), c.items ? 2 : 0) << log;  // the inquiry and its ability table
  }
  SetTransportTable(saved);
}

class EmulatorUsbTest : public ::testing::Test {
protected:
  void SetUp() override {
    CScannerManager::SetCtrlID(kEmulatorCtrlId);
    // The last read of the fault test runs into this time-out. TearDown sets both values to 0 so
    // that later tests do not inherit it.
    QvSetIoTimeouts(500, 0);
  }
  void TearDown() override { QvSetIoTimeouts(0, 0); }
  std::string Scenario(const std::string &name, const std::string &text) {
    const std::string path = home.dir + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // Holds just the link type, the ids and the serial, without endpoints or transfer size, so
  // opening from it shows that those are enough to find the device.
  QvDrvDeviceInformation Record(const char *serial) {
    QvDrvDeviceInformation r{};
    r.LinkType = QV_LINK_USB;
    r.Block.Usb.wVID = QV_USB_VENDOR_ID;
    r.Block.Usb.wPID = QV_USB_PRODUCT_ID;
    snprintf(r.szSerialNumber, sizeof(r.szSerialNumber), "%s", serial);
    return r;
  }
  TempHome home;
};

TEST_F(EmulatorUsbTest, ListsAndSpeaksToTheScanners) {
  // The body has two sides. The parent writes the scenarios, runs this same test in a child by its
  // full name and then checks the logs; the child skips this block and does the device work.
  // Renaming the test means changing the name in the call too.
  if (!InStandInChild()) {
    std::string a = Scenario("a.scn", "serial USB-A\nvendor Norvex\nmodel QZ58\n"
                                      "button press=1 buttons=4,0,0,0,0 func=7\n");
    std::string b = Scenario("b.scn", "serial USB-B\nusb-unconfigured\nprinter-interface\n");
    const std::string log = home.dir + "/usb.log";
    RunInStandInChild("EmulatorUsbTest.ListsAndSpeaksToTheScanners", a + ":" + b, log);
    // Device A saw nothing but listing; B got the commands.
    const std::vector<std::string> none;
    // The child did ask A for its buttons, but such a query writes no cmd= line. Each device has
    // its own log: the first uses the given path, the second the path with .1 added.
    EXPECT_EQ(Commands(ReadFile(log)), none);
    char ctrl[16];
    snprintf(ctrl, sizeof(ctrl), "%04x", kEmulatorCtrlId);
    EXPECT_EQ(Commands(ReadFile(log + ".1")),
              (std::vector<std::string>{std::string("inquiry ctrl=") + ctrl + " status=0",
                                        std::string("inquiry ctrl=") + ctrl + " status=0",
                                        std::string("sense ctrl=") + ctrl + " status=0"}));
    return;
  }
  QvDrvDeviceInformation *list = nullptr;
  unsigned long count = 0;
  CUsbIO::GetDeviceList(&list, &count, MatchDefaultDeviceArray);
  ASSERT_EQ(count, 2u);
  std::unique_ptr<QvDrvDeviceInformation[]> owner(list);
  EXPECT_STREQ(list[0].szVendorName, "Norvex");
  EXPECT_STREQ(list[0].szModelName, "QZ58");
  EXPECT_STREQ(list[0].szSerialNumber, "USB-A");
  EXPECT_STREQ(list[1].szSerialNumber, "USB-B");
  CDeviceDescription::FillDeviceName(&list[1]);
  char expected[64];
  snprintf(expected, sizeof(expected), "usb:0x%04X:0x%04X:USB-B", unsigned(QV_USB_VENDOR_ID),
           unsigned(QV_USB_PRODUCT_ID));
  EXPECT_STREQ(list[1].szDeviceName, expected);

  // B is unconfigured with a printer interface in front of the scanner's.
  std::unique_ptr<IoObject> io(CUsbIO::Create(&list[1], kEmulatorCtrlId));
  ASSERT_NE(io, nullptr);
  ASSERT_TRUE(io->IoLockStart());
  std::vector<BYTE> inquiry(1157);
  BYTE table[7];
  ASSERT_TRUE(io->Inquiry(inquiry.data(), DWORD(inquiry.size()), table, sizeof(table)));
  EXPECT_GT(DWORD(inquiry[3]) << 8 | inquiry[4], 128u);
  ASSERT_TRUE(io->RequestSense(0));
  BYTE report[7];
  ASSERT_TRUE(io->GetButtonStatus(report));  // nothing pressed on B
  // The buffer was not cleared beforehand, so seven zeros show that the call filled the report
  // itself.
  EXPECT_EQ(std::vector<BYTE>(report, report + 7), std::vector<BYTE>(7, 0));
  io.reset();

  // Picks A by its serial alone, since both scanners share the same ids. The values 1, 4 and 7 are
  // those of a.scn, which proves the right device was opened. The button query is made here
  // without an IoLockStart.
  QvDrvDeviceInformation a = Record("USB-A");
  io.reset(CUsbIO::Create(&a, kEmulatorCtrlId));
  ASSERT_NE(io, nullptr);
  ASSERT_TRUE(io->GetButtonStatus(report));
  EXPECT_EQ(report[0], 1);
  EXPECT_EQ(report[1], 4);
  EXPECT_EQ(report[6], 7);
}

TEST_F(EmulatorUsbTest, UnplugStyleFaultsGiveTheirCodes) {
  if (!InStandInChild()) {
    // The fault hits the first command A receives, which is the RequestSense below.
    std::string a = Scenario("a.scn", "serial USB-A\nfault short-reply cmd=1\n");
    std::string b = Scenario("b.scn", "serial USB-HELD\nusb-claimed\n");
    RunInStandInChild("EmulatorUsbTest.UnplugStyleFaultsGiveTheirCodes", a + ":" + b,
                      home.dir + "/usb.log");
    return;
  }
  // Held by another program: not opened.
  QvDrvDeviceInformation held = Record("USB-HELD");
  // Built directly and not through Create, so there is still an object to ask for its status after
  // the open fails.
  CUsbIO blocked(kEmulatorCtrlId);
  EXPECT_FALSE(blocked.InitializeDevice(&held));
  // A USB scanner held elsewhere counts as not found, unlike the network link, where a held
  // scanner gives -VORL_SCANNER_BUSY.
  EXPECT_EQ(blocked.GetLastStatus(), -VORL_NOT_FOUND_SCANNER);

  QvDrvDeviceInformation a = Record("USB-A");
  std::unique_ptr<IoObject> io(CUsbIO::Create(&a, kEmulatorCtrlId));
  ASSERT_NE(io, nullptr);
  // A transfer that breaks.
  ASSERT_TRUE(io->IoLockStart());
  EXPECT_FALSE(io->RequestSense(0));
  EXPECT_EQ(io->GetLastStatus(), -VORL_SYSTEM_ERROR);
  // A device that has nothing more to send: the read runs into its time-out.
  BYTE block[12] = {QV_OP_INQUIRY, BYTE(kEmulatorCtrlId >> 8), BYTE(kEmulatorCtrlId), 0, 0, 0, 0, 0, 0, 0, 5, 0};
  BYTE data[64];
  // A new start has to succeed after the broken transfer: one failed command must not leave the
  // link unusable.
  ASSERT_TRUE(io->IoLockStart());
  EXPECT_FALSE(io->DoIo(block, data, sizeof(data), 0));
  // The time-out ends in the same code as the broken transfer, so a caller cannot tell the two
  // apart by the status.
  EXPECT_EQ(io->GetLastStatus(), -VORL_SYSTEM_ERROR);
}

}  // namespace
