// scanimage -L through SANE's dll backend: the backend in the staging folder, the
// emulated USB scanners of the libusb stand-ins and the scan-link emulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/RunTool.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string &path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::string &text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l))
    if (!l.empty()) out.push_back(l);
  return out;
}

// The vendor line of usb.ids, read independently of the backend.
std::string usbIdsVendor(const std::string &hex) {
  std::ifstream in("/usr/share/misc/usb.ids");
  std::string line, name;
  while (std::getline(in, line))
    if (line.compare(0, 4, hex) == 0 && line.size() > 6 && line[4] == ' ') name = line.substr(6);
  return name;
}

const std::string kDisplay = std::string("Norvex ") + QVDRV_MODEL_NAME;

class ScanImage : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/norvex-scanimage-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    config_ = root_ + "/cfg";
    home_ = root_ + "/home";
    fs::create_directories(home_);
    writeFile(config_ + "/dll.conf", "norvex_qz58\n");
    fs::copy_file(NORVEX_ETC_DIR "/DeviceList_norvex_qz58.conf", config_ + "/DeviceList_norvex_qz58.conf");
    env_ = {{"SANE_CONFIG_DIR", config_},
            {"LD_LIBRARY_PATH", std::string(NORVEX_STAGE_DIR) + ":" + QVEMU_STANDIN_DIR},
            {"HOME", home_},
            {"QV_EMU_LOG", ""},
            {"SANE_DEBUG_NORVEX_QZ58", ""},
            {"SANE_DEBUG_DLL", ""}};
  }

  void TearDown() override {
    stopEmulator();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string scenario(const std::string &name, const std::string &text) {
    const std::string path = root_ + "/" + name;
    writeFile(path, text);
    return path;
  }

  // Runs scanimage -L with the test's environment (set only around the run).
  qvtest::ToolResult listDevices() {
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
    std::map<std::string, std::string> env;  // a later entry wins
    for (auto &e : env_) env[e.first] = e.second;
    for (auto &e : env) {
      const char *old = getenv(e.first.c_str());
      saved.emplace_back(e.first, std::make_pair(old != nullptr, std::string(old ? old : "")));
      if (e.second.empty()) unsetenv(e.first.c_str());
      else setenv(e.first.c_str(), e.second.c_str(), 1);
    }
    qvtest::ToolResult r = qvtest::runTool({NORVEX_SCANIMAGE, "-L"}, 120);
    for (auto &s : saved) {
      if (s.second.first) setenv(s.first.c_str(), s.second.second.c_str(), 1);
      else unsetenv(s.first.c_str());
    }
    return r;
  }

  void startEmulator(const std::string &scenarioPath, const std::string &home) {
    const std::string portFile = root_ + "/port";
    std::vector<std::string> args = {QV_EMULATOR, "--scenario", scenarioPath, "--home", home,
                                     "--port-file", portFile, "--idle-timeout", "60"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&emulator_, QV_EMULATOR, nullptr, nullptr, argv.data(), environ), 0);
    for (int i = 0; i < 500 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(portFile));
  }

  void stopEmulator() {
    if (emulator_ <= 0) return;
    kill(emulator_, SIGTERM);
    int status = 0;
    waitpid(emulator_, &status, 0);
    emulator_ = 0;
  }

  std::string root_, config_, home_;
  std::vector<std::pair<std::string, std::string>> env_;
  pid_t emulator_ = 0;
};

std::string line(const std::string &name, const std::string &vendor, const std::string &model,
                 const std::string &type) {
  return "device `norvex_qz58:" + name + "' is a " + vendor + " " + model + " " + type;
}

TEST_F(ScanImage, UsbScannersOfTheDeviceList) {
  std::ofstream(config_ + "/DeviceList_norvex_qz58.conf", std::ios::app)
      << "\"QZ60\" 3A5C 2ECE\n\"FOREIGN\" 04A9 1234 \"Scanner\" \"Foreign One\"\n";
  const std::string canon = usbIdsVendor("04a9");
  ASSERT_FALSE(canon.empty()) << "usb.ids (package usb.ids) is needed";
  const std::string scns = scenario("a.scn", "serial A1\n") + ":" + scenario("b.scn", "serial B2\n") + ":" +
                           scenario("c.scn", "serial C3\nusb-id 0x3A5C 0x2ECE\n") + ":" +
                           scenario("d.scn", "serial D4\nusb-id 0x04A9 0x1234\n") + ":" +
                           scenario("e.scn", "serial E5\nusb-id 0x04A9 0x9999\n");  // not in the list
  env_.push_back({"QV_EMU_SCENARIO", scns});
  qvtest::ToolResult r = listDevices();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> want = {
      line("libusb:001:002", "Norvex, Inc.", kDisplay, "Document Scanner"),
      line("libusb:001:003", "Norvex, Inc.", kDisplay, "Document Scanner"),
      line("libusb:001:004", "Norvex, Inc.", "QZ60", "Scanner"),
      line("libusb:001:005", canon, "Foreign One", "Scanner"),
  };
  EXPECT_EQ(lines(r.out), want) << r.err;
}

class ScanLinkScanImage : public ScanImage {
 protected:
  void SetUp() override {
    ScanImage::SetUp();
    env_.push_back({"QV_EMU_SCENARIO", scenario("usb.scn", "serial USB01\n")});
    startEmulator(scenario("net.scn", "serial NET01\nvendor NORVEX\nmodel QZ58\n"), home_);
    xrl_ = readFile(home_ + "/Documents/XRL/XRL.json");
    ASSERT_NE(xrl_.find("\"NET01\""), std::string::npos);
  }
  std::string xrl_;
};

const std::string kUsbLine = line("libusb:001:002", "Norvex, Inc.", kDisplay, "Document Scanner");
const std::string kNetLine = "device `norvex_qz58:netscan:3A5C:2ECD' is a NORVEX QZ58 Document Scanner";

TEST_F(ScanLinkScanImage, ListedBesideTheUsbScanner) {
  qvtest::ToolResult r = listDevices();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> want = {kUsbLine, kNetLine};
  EXPECT_EQ(lines(r.out), want) << r.err;
}

TEST_F(ScanLinkScanImage, DebugLinesGoToStandardErrorOnly) {
  env_.push_back({"SANE_DEBUG_NORVEX_QZ58", "255"});
  qvtest::ToolResult r = listDevices();
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> want = {kUsbLine, kNetLine};
  EXPECT_EQ(lines(r.out), want);
  EXPECT_NE(r.err.find("[norvex_qz58] "), std::string::npos);
}

// The installed tree works as the staging folder does: the backend finds the driver in
// its own folder, the settings files sit in etc/sane.d.
TEST_F(ScanLinkScanImage, InstalledTreeListsBoth) {
  // DESTDIR keeps every file of the install, absolute folders included, in the test's tree.
  const std::string destdir = root_ + "/inst";
  setenv("DESTDIR", destdir.c_str(), 1);
  qvtest::ToolResult inst = qvtest::runTool({CMAKE_COMMAND, "--install", PROJECT_BINARY_DIR}, 300);
  unsetenv("DESTDIR");
  ASSERT_EQ(inst.status, 0) << inst.err;
  const std::string prefix = destdir + INSTALL_PREFIX;
  const std::string backendDir = prefix + "/" + INSTALL_LIBDIR + "/sane";
  const std::string etc = (std::string(INSTALL_PREFIX) == "/usr" ? destdir : prefix) + "/etc/sane.d";
  ASSERT_TRUE(fs::exists(backendDir + "/libsane-norvex_qz58.so.1"));
  ASSERT_TRUE(fs::exists(backendDir + "/norvex_qz58/" QVDRV_MODEL_NAME "_x64.so.1.0"));
  ASSERT_EQ(readFile(etc + "/dll.d/norvex_qz58"), "norvex_qz58\n");
  writeFile(etc + "/dll.conf", "");
  env_.push_back({"SANE_CONFIG_DIR", etc});
  env_.push_back({"LD_LIBRARY_PATH", backendDir + ":" + QVEMU_STANDIN_DIR});
  qvtest::ToolResult r = listDevices();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> want = {kUsbLine, kNetLine};
  EXPECT_EQ(lines(r.out), want) << r.err;
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(ScanLinkScanImage, LeftOut) {
  const std::string longHome = root_ + "/" + std::string(200 - root_.size() - 1, 'h');
  ASSERT_EQ(longHome.size(), 200u);
  struct Case {
    const char *what;
    std::string xrl;
    std::string home;
    bool withoutEntry;
  } cases[] = {
      {"serial differs", replaced(xrl_, "\"NET01\"", "\"NET02\""), "", false},
      {"serial differs in case", replaced(xrl_, "\"NET01\"", "\"net01\""), "", false},
      {"identifiers unquoted",
       replaced(replaced(xrl_, "\"VID\": \"0x3A5C\"", "\"VID\": 0x3A5C"), "\"PID\": \"0x2ECD\"", "\"PID\": 0x2ECD"), "",
       false},
      {"no device-list entry", xrl_, "", true},
      {"over-long serial", replaced(xrl_, "\"NET01\"", "\"NET01" + std::string(200, '1') + "\""), "", false},
      {"over-long vendor id", replaced(xrl_, "\"0x3A5C\"", "\"0x3A5C" + std::string(150, ' ') + "\""), "", false},
      {"200-character HOME", xrl_, longHome, false},
  };
  const std::string listFile = config_ + "/DeviceList_norvex_qz58.conf";
  const std::string list = readFile(listFile);
  for (const Case &c : cases) {
    const std::string home = c.home.empty() ? root_ + "/case-home" : c.home;
    writeFile(home + "/Documents/XRL/XRL.json", c.xrl);
    writeFile(listFile, c.withoutEntry ? "\"OTHER\" 3A5C 1111\n" : list);
    env_.push_back({"HOME", home});
    qvtest::ToolResult r = listDevices();
    env_.pop_back();
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out.find("netscan"), std::string::npos) << c.what << "\n" << r.out;
    if (!c.withoutEntry) EXPECT_NE(r.out.find(kUsbLine), std::string::npos) << c.what;
    fs::remove_all(home);
  }
}

// Every libusb name Debian's SANE library and scanimage bind is defined by the stand-in.
TEST(SaneLibusbStandIn, DefinesWhatScanimageBinds) {
  auto names = [](const std::vector<std::string> &args) {
    qvtest::ToolResult r = qvtest::runTool(args);
    std::set<std::string> out;
    std::istringstream in(r.out);
    std::string l;
    const std::regex sym(R"((?:^|\s)(libusb_[A-Za-z0-9_]+)(?:@\S*)?$)");
    while (std::getline(in, l)) {
      std::smatch m;
      if (std::regex_search(l, m, sym)) out.insert(m[1]);
    }
    return out;
  };
  std::set<std::string> wanted = names({"nm", "-D", "--undefined-only", NORVEX_LIBSANE});
  const std::set<std::string> fromTool = names({"nm", "-D", "--undefined-only", NORVEX_SCANIMAGE});
  wanted.insert(fromTool.begin(), fromTool.end());
  ASSERT_FALSE(wanted.empty());
  const std::set<std::string> defined = names({"nm", "-D", "--defined-only", QVEMU_USB10});
  for (const std::string &n : wanted) EXPECT_TRUE(defined.count(n)) << n << " is missing from the stand-in";
}

}  // namespace
