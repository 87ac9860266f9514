// scanimage -L through SANE's dll backend: the backend in the staging folder, the
// emulated USB scanners of the libusb stand-ins and the scan-link emulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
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

  qvtest::ToolResult listDevices() { return scanimage({"-L"}); }

  // Runs scanimage with the test's environment (set only around the run).
  qvtest::ToolResult scanimage(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {NORVEX_SCANIMAGE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  }

  // Starts a program with the test's environment; standard error to /dev/null when quiet.
  pid_t spawn(const std::vector<std::string> &args, bool quiet) {
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
      const std::string kv = *e;
      env[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
    }
    for (auto &e : env_) {
      if (e.second.empty()) env.erase(e.first);
      else env[e.first] = e.second;
    }
    std::vector<std::string> envText;
    for (auto &e : env) envText.push_back(e.first + "=" + e.second);
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (auto &e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Runs a program with the test's environment (set only around the run).
  qvtest::ToolResult run(const std::vector<std::string> &argv) {
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
    std::map<std::string, std::string> env;  // a later entry wins
    for (auto &e : env_) env[e.first] = e.second;
    for (auto &e : env) {
      const char *old = getenv(e.first.c_str());
      saved.emplace_back(e.first, std::make_pair(old != nullptr, std::string(old ? old : "")));
      if (e.second.empty()) unsetenv(e.first.c_str());
      else setenv(e.first.c_str(), e.second.c_str(), 1);
    }
    qvtest::ToolResult r = qvtest::runTool(argv, 120);
    for (auto &s : saved) {
      if (s.second.first) setenv(s.first.c_str(), s.second.second.c_str(), 1);
      else unsetenv(s.first.c_str());
    }
    return r;
  }

  // An empty scenario path starts the emulator's default device.
  void startEmulator(const std::string &scenarioPath, const std::string &home, std::vector<std::string> extra = {}) {
    const std::string portFile = root_ + "/port";
    std::vector<std::string> args = {QV_EMULATOR, "--home", home, "--port-file", portFile, "--idle-timeout", "60"};
    if (!scenarioPath.empty()) args.insert(args.begin() + 1, {"--scenario", scenarioPath});
    args.insert(args.end(), extra.begin(), extra.end());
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
      line("libusb:001:002", "Norvex, Inc.", kDisplay, "sheetfed scanner"),
      line("libusb:001:003", "Norvex, Inc.", kDisplay, "sheetfed scanner"),
      line("libusb:001:004", "Norvex, Inc.", "QZ60", "Scanner"),
      line("libusb:001:005", canon, "Foreign One", "Scanner"),
  };
  EXPECT_EQ(lines(r.out), want) << r.err;
}

// scanimage -A: group headers and option lines, and the option lines of the given names.
struct OptionListing {
  int groups = 0, options = 0;
  std::map<std::string, std::string> lines;
};

OptionListing parseListing(const std::string &out) {
  OptionListing l;
  for (const std::string &line : lines(out)) {
    if (line.size() > 3 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ' && line.back() == ':') ++l.groups;
    if (line.compare(0, 5, "    -") == 0) {
      ++l.options;
      const std::string name = line.substr(4, line.find_first_of(" [", 4) - 4);
      l.lines[name] = line;
    }
  }
  return l;
}

// Two options of a scanner whose first source is a feeder source have a capability
// word of only the inactive bit, which scanimage does not list.
constexpr int kListedOptions = 112;
const char kUsbScenario[] = "serial A1\n";

TEST_F(ScanImage, OptionsOfTheUsbScanner) {
  env_.push_back({"QV_EMU_SCENARIO", scenario("a.scn", kUsbScenario)});
  qvtest::ToolResult r = scanimage({"-d", "norvex_qz58:libusb:001:002", "-A"});
  ASSERT_EQ(r.status, 0) << r.err;
  const OptionListing l = parseListing(r.out);
  EXPECT_EQ(l.groups, 20) << r.out;
  EXPECT_EQ(l.options, kListedOptions) << r.out;
  EXPECT_EQ(l.lines.at("--mode"), "    --mode Lineart|Gray|Color|Auto Color Detection [Color]");
  EXPECT_EQ(l.lines.at("--resolution"), "    --resolution 75..1200dpi (in steps of 1) [300]");
  EXPECT_EQ(l.lines.at("--source"), "    --source ADF Duplex|ADF Front|Merge Two Sides [ADF Duplex]");
  EXPECT_EQ(l.lines.at("--serial-number"), "    --serial-number <string> [A1] [read-only]");
  EXPECT_EQ(r.err.find("rounded"), std::string::npos) << r.err;  // defaults sit inside their ranges
}

TEST_F(ScanImage, OptionsSetFromTheCommandLine) {
  env_.push_back({"QV_EMU_SCENARIO", scenario("a.scn", kUsbScenario)});
  qvtest::ToolResult r = scanimage({"-d", "norvex_qz58:libusb:001:002", "--mode", "Gray", "--resolution", "5000",
                                    "--source", "ADF Front", "-A"});
  ASSERT_EQ(r.status, 0) << r.err;
  const OptionListing l = parseListing(r.out);
  EXPECT_NE(l.lines.at("--mode").find("[Gray]"), std::string::npos);
  EXPECT_NE(l.lines.at("--resolution").find("[1200]"), std::string::npos);  // clamped
  EXPECT_NE(l.lines.at("--source").find("[ADF Front]"), std::string::npos);
  EXPECT_NE(l.lines.at("--gray_doc_type").find("[Document]"), std::string::npos);
  // Binarization applies to black-and-white output only; named in colour mode it is kept
  // for when it applies. A scanner fact stays read-only.
  qvtest::ToolResult kept =
      scanimage({"-d", "norvex_qz58:libusb:001:002", "--mode", "Color", "--binarization", "Diffusion", "-A"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(parseListing(kept.out).lines.at("--binarization").find("[Diffusion]"), std::string::npos);
  qvtest::ToolResult refused =
      scanimage({"-d", "norvex_qz58:libusb:001:002", "--serial-number", "X", "-A"});
  EXPECT_NE(refused.status, 0);
}

// scanimage's notice about its default output format is its only line on standard error
// when every option default lies on its option's steps.
std::vector<std::string> warnings(const std::string &err) {
  std::vector<std::string> out;
  for (const std::string &l : lines(err))
    if (l != "Output format is not set, using pnm as a default.") out.push_back(l);
  return out;
}

TEST_F(ScanImage, DefaultsOfEachDeviceKindNeedNoRounding) {
  const struct {
    const char *kind, *scenario, *source;
  } kinds[] = {
      {"feeder with duplex", "serial A1\n", "ADF Duplex"},
      {"flatbed and feeder", "serial F1\ninquiry 55 0x34\ninquiry 57 0x51\nflatbed flat:100\n", "Flatbed"},
  };
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.kind);
    env_.push_back({"QV_EMU_SCENARIO", scenario("kind.scn", k.scenario)});
    qvtest::ToolResult r = scanimage({"-d", "norvex_qz58:libusb:001:002", "-A"});
    env_.pop_back();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(parseListing(r.out).lines.at("--source").find(std::string("[") + k.source + "]"), std::string::npos);
    EXPECT_EQ(warnings(r.err), std::vector<std::string>{}) << r.err;
  }
}

// A free TCP port of the loopback interface.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// Device names from remote clients reach the backend through saned: an over-long name
// is refused and the next request of the same client is served.
TEST_F(ScanImage, RemoteNamesThroughSaned) {
  if (access(NORVEX_SANED, X_OK) != 0) GTEST_SKIP() << "saned is not installed";
  writeFile(config_ + "/saned.conf", "127.0.0.1\n");
  env_.push_back({"QV_EMU_SCENARIO", scenario("a.scn", kUsbScenario)});
  const int port = freePort();
  ASSERT_GT(port, 0);
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
  for (auto &e : env_) {
    const char *old = getenv(e.first.c_str());
    saved.emplace_back(e.first, std::make_pair(old != nullptr, std::string(old ? old : "")));
    if (e.second.empty()) unsetenv(e.first.c_str());
    else setenv(e.first.c_str(), e.second.c_str(), 1);
  }
  std::vector<std::string> args = {NORVEX_SANED, "-l", "-e", "-o", "-b", "127.0.0.1", "-p", std::to_string(port)};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t saned = 0;
  const int spawned = posix_spawn(&saned, NORVEX_SANED, nullptr, nullptr, argv.data(), environ);
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    if (it->second.first) setenv(it->first.c_str(), it->second.second.c_str(), 1);
    else unsetenv(it->first.c_str());
  }
  ASSERT_EQ(spawned, 0);
  qvtest::ToolResult r;
  for (int i = 0; i < 50; ++i) {  // until saned listens
    r = qvtest::runTool({"/usr/bin/python3", SANE_NET_CLIENT, std::to_string(port),
                         "norvex_qz58:" + std::string(300, 'A') + ":1:2", "norvex_qz58:libusb:001:002"},
                        60);
    if (r.status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int status = 0;
  for (int i = 0; i < 100 && waitpid(saned, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (waitpid(saned, &status, WNOHANG) == 0) {
    kill(saned, SIGTERM);
    waitpid(saned, &status, 0);
  }
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{"316 4", "26 0"}));  // INVAL, then GOOD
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

const std::string kUsbLine = line("libusb:001:002", "Norvex, Inc.", kDisplay, "sheetfed scanner");
const std::string kNetLine = "device `norvex_qz58:netscan:3A5C:2ECD' is a NORVEX QZ58 Document Scanner";

TEST_F(ScanLinkScanImage, ListedBesideTheUsbScanner) {
  qvtest::ToolResult r = listDevices();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> want = {kUsbLine, kNetLine};
  EXPECT_EQ(lines(r.out), want) << r.err;
}

// Every connection to the network scanner costs the endpoint's one-second settling
// pause before the next one, so a listing connects once (its device check's driver start)
// and an open twice (the device check of the list it builds first, then the device
// itself); an open after a listing in the same process adds only the device's own.
TEST_F(ScanLinkScanImage, ConnectsOncePerDriverStart) {
  stopEmulator();
  const std::string log = root_ + "/links.log";
  std::remove((root_ + "/port").c_str());
  startEmulator(scenario("net.scn", "serial NET01\nvendor NORVEX\nmodel QZ58\nlog " + log + "\n"), home_);
  auto connections = [&] {
    std::istringstream in(readFile(log));
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l == "note link connection opened";
    return n;
  };
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int connections;
  } cases[] = {
      {"listing", {NORVEX_SCANIMAGE, "-L"}, 1},
      {"open", {NORVEX_SCANIMAGE, "-d", "norvex_qz58:netscan:3A5C:2ECD", "-A"}, 2},
      {"listing, then open", {"/usr/bin/python3", OPEN_CLIENT, "norvex_qz58:netscan:3A5C:2ECD", "list"}, 2},
  };
  const bool pythonSane = qvtest::runTool({"/usr/bin/python3", "-c", "import sane"}).status == 0;
  for (const Case &c : cases) {
    if (c.args[0] != NORVEX_SCANIMAGE && !pythonSane) continue;  // python3-sane missing
    const int before = connections();
    qvtest::ToolResult r = run(c.args);
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(connections() - before, c.connections) << c.what;
  }
}

// A network scanner that is busy (by its greeting, or held by another front-end) is
// reported busy; one that no longer answers is an I/O error, not an unknown name.
TEST_F(ScanLinkScanImage, BusyOrLostScannerIsReportedSo) {
  enum class Peer { kEmulator, kHeldByAnother, kStopped };
  struct Case {
    const char *what;
    std::string scenario;
    Peer peer;
    const char *status;  // scanimage's words for the open's status
  } cases[] = {
      {"greets busy", "greeting BUSY\n", Peer::kEmulator, "Device busy"},
      {"held by another front-end", "serial NET01\nvendor NORVEX\nmodel QZ58\n", Peer::kHeldByAnother,
       "Device busy"},
      {"nothing listening", "serial NET01\nvendor NORVEX\nmodel QZ58\n", Peer::kStopped, "Error during device I/O"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    stopEmulator();
    std::remove((root_ + "/port").c_str());
    startEmulator(scenario("net.scn", c.scenario), home_);
    int other = -1;
    if (c.peer == Peer::kHeldByAnother) {
      other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(std::stoi(readFile(root_ + "/port"))));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(connect(other, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
      char greeting[64];
      ASSERT_GT(recv(other, greeting, sizeof greeting, 0), 0);
    }
    if (c.peer == Peer::kStopped) stopEmulator();  // the device file still names its port
    qvtest::ToolResult r = scanimage({"-d", "norvex_qz58:netscan:3A5C:2ECD", "-A"});
    if (other >= 0) close(other);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(std::string("open of device norvex_qz58:netscan:3A5C:2ECD failed: ") + c.status),
              std::string::npos)
        << r.err;
  }
}

// The emulator's one-line file rewritten as editors on other systems save it: the
// driver and the backend both still find the scanner.
TEST_F(ScanLinkScanImage, ListedFromAFileInAnyJsonWhitespace) {
  auto layout = [&](const std::string &indent, const std::string &eol) {
    std::string out;
    for (char c : xrl_) {
      if (c == '{') out += "{" + eol + indent;
      else if (c == '}') out += eol + "}" + eol;
      else if (c == ',') out += "," + eol + indent;
      else out += c;
    }
    return out;
  };
  const std::string file = home_ + "/Documents/XRL/XRL.json";
  for (const auto &l : {std::make_pair("\t", "\n"), std::make_pair("  ", "\r\n"), std::make_pair("\t", "\r\n")}) {
    const std::string text = layout(l.first, l.second);
    SCOPED_TRACE(text);
    writeFile(file, text);
    qvtest::ToolResult r = listDevices();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{kUsbLine, kNetLine})) << r.err;
  }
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
      {"zero bytes after the text", xrl_ + std::string(64, '\0'), "", false},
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
    if (!c.withoutEntry) {
      EXPECT_NE(r.out.find(kUsbLine), std::string::npos) << c.what;
    }
    fs::remove_all(home);
  }
}

TEST_F(ScanLinkScanImage, OptionsOfTheNetworkScanner) {
  qvtest::ToolResult r = scanimage({"-d", "norvex_qz58:netscan:3A5C:2ECD", "-A"});
  ASSERT_EQ(r.status, 0) << r.err;
  const OptionListing l = parseListing(r.out);
  EXPECT_EQ(l.groups, 20);
  EXPECT_EQ(l.options, kListedOptions);
  EXPECT_EQ(l.lines.at("--mode"), "    --mode Lineart|Gray|Color|Auto Color Detection [Color]");
  EXPECT_EQ(l.lines.at("--resolution"), "    --resolution 75..1200dpi (in steps of 1) [300]");
  EXPECT_EQ(l.lines.at("--source"), "    --source ADF Duplex|ADF Front|Merge Two Sides [ADF Duplex]");
  EXPECT_EQ(l.lines.at("--serial-number"), "    --serial-number <string> [NET01] [read-only]");  // picked by serial
  // A name whose prefix is longer than any link type is no device.
  qvtest::ToolResult bad = scanimage({"-d", "norvex_qz58:" + std::string(300, 'A') + ":1:2", "-A"});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("Invalid argument"), std::string::npos) << bad.err;
}

// The emulator as a new user starts it, with no scenario: listed, opened and scanned
// with the backend's defaults.
TEST_F(ScanImage, DefaultEmulatorScansAPage) {
  env_.push_back({"QV_EMU_SCENARIO", scenario("usb.scn", "serial USB01\n")});
  const std::string log = root_ + "/default.log";
  startEmulator("", home_, {"--log", log});
  qvtest::ToolResult list = listDevices();
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find(kNetLine), std::string::npos) << list.out;
  const std::string page = root_ + "/page.pnm";
  qvtest::ToolResult r = scanimage({"-d", "norvex_qz58:netscan:3A5C:2ECD", "-o", page});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string head = readFile(page).substr(0, 2);
  EXPECT_EQ(head, "P6");
  qvtest::ToolResult id = qvtest::runTool({"identify", "-format", "%w %h %[fx:mean]", page}, 60);
  ASSERT_EQ(id.status, 0) << id.err;
  int w = 0, h = 0;
  double mean = 0;
  std::istringstream(id.out) >> w >> h >> mean;
  EXPECT_GT(w, 2000);  // a letter-wide white sheet at 300 dpi
  EXPECT_GT(h, 2000);
  EXPECT_GT(mean, 0.8) << id.out;
  EXPECT_NE(readFile(log).find("page sheet=1 side=front"), std::string::npos);
}

// ---- scanning the scan-link emulator

struct Pnm {
  std::string magic;
  int width = 0, height = 0;
  std::string pixels;
};

// A P4, P5 or P6 file (comments allowed in the header, as scanimage writes them).
Pnm readPnm(const std::string &path) {
  const std::string d = readFile(path);
  Pnm p;
  size_t pos = 0;
  std::vector<std::string> fields;
  const size_t wanted = d.compare(0, 2, "P4") == 0 ? 3 : 4;
  while (fields.size() < wanted && pos < d.size()) {
    while (pos < d.size() && isspace((unsigned char)d[pos])) ++pos;
    if (pos < d.size() && d[pos] == '#') {
      pos = d.find('\n', pos);
      continue;
    }
    size_t end = pos;
    while (end < d.size() && !isspace((unsigned char)d[end])) ++end;
    fields.push_back(d.substr(pos, end - pos));
    pos = end;
  }
  if (fields.size() < wanted) return p;
  p.magic = fields[0];
  p.width = std::stoi(fields[1]);
  p.height = std::stoi(fields[2]);
  p.pixels = d.substr(pos + 1);
  return p;
}

void writePnm(const std::string &path, const std::string &magic, int w, int h, const std::string &pixels) {
  std::ofstream(path, std::ios::binary) << magic << "\n" << w << " " << h << "\n255\n" << pixels;
}

// A page where every byte differs from its neighbours.
std::string noisePixels(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = char(seed >> 16);
  }
  return s;
}

const char kNetDevice[] = "norvex_qz58:netscan:3A5C:2ECD";
// Raw output: no crop, identity gamma (and no colour matching on colour pages).
const std::vector<std::string> kRaw = {"--autocropdeskew=no", "--gamma-table", "[0]0-[255]255"};
const std::vector<std::string> kRawColour = {"--color-match-type", "None"};

// A window edge a little past whole inches, so that the 0.001 mm rounding of the
// front-end leaves whole dots.
std::string mm(double inches) { return std::to_string(inches * 25.4 + 0.01); }

enum class Link { Network, Usb };

// The emulated scanner over either link: the scan-link emulator or the test libusb.
class EmulatedScan : public ScanImage, public ::testing::WithParamInterface<Link> {
 protected:
  // Starts the scanner with the given sheets (scenario lines; later lines win).
  void device(const std::string &sheets) {
    stopEmulator();
    log_ = root_ + "/emu.log";
    std::remove(log_.c_str());
    const std::string text =
        "serial EMU01\nvendor NORVEX\nmodel QZ58\nlog " + log_ + "\n" + sheets;
    if (GetParam() == Link::Usb) {
      env_.push_back({"QV_EMU_SCENARIO", scenario("usb.scn", text)});
      name_ = "norvex_qz58:libusb:001:002";
    } else {
      std::remove((root_ + "/port").c_str());
      startEmulator(scenario("net.scn", text), home_);
      name_ = kNetDevice;
    }
  }
  // scanimage on the scanner with a window of inches x inches at dpi.
  qvtest::ToolResult scan(const std::string &source, const std::string &mode, int dpi, double inches,
                          std::vector<std::string> extra) {
    std::vector<std::string> args = {"-d", name_, "--source", source, "--mode", mode, "--resolution",
                                     std::to_string(dpi), "-x", mm(inches), "-y", mm(inches)};
    args.insert(args.end(), extra.begin(), extra.end());
    return scanimage(args);
  }
  std::string log_, name_;
};

INSTANTIATE_TEST_SUITE_P(Links, EmulatedScan, ::testing::Values(Link::Network, Link::Usb),
                         [](const ::testing::TestParamInfo<Link> &i) {
                           return i.param == Link::Usb ? std::string("Usb") : std::string("Network");
                         });

TEST_P(EmulatedScan, RawPagesEqualTheirSource) {
  struct Case {
    const char *mode;
    int dpi;
    const char *magic;
    int channels;
    std::vector<std::string> extra;
  } cases[] = {
      {"Color", 300, "P6", 3, kRawColour},
      {"Color", 150, "P6", 3, kRawColour},
      {"Gray", 150, "P5", 1, {"--gray_doc_type", "Normal"}},
      {"Gray", 300, "P5", 1, {"--gray_doc_type", "Normal"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.dpi));
    const int side = c.dpi;  // one inch
    const std::string src = root_ + "/src.pnm";
    const std::string pixels = noisePixels(size_t(side) * side * c.channels, unsigned(c.dpi + c.channels));
    writePnm(src, c.magic, side, side, pixels);
    device("sheet front=file:" + src + "\n");
    std::vector<std::string> extra = kRaw;
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    extra.insert(extra.end(), {"-o", root_ + "/out.pnm"});
    qvtest::ToolResult r = scan("ADF Front", c.mode, c.dpi, 1.0, extra);
    ASSERT_EQ(r.status, 0) << r.err;
    const Pnm out = readPnm(root_ + "/out.pnm");
    EXPECT_EQ(out.magic, c.magic);
    EXPECT_EQ(out.width, side);
    EXPECT_EQ(out.height, side);
    EXPECT_TRUE(out.pixels == pixels) << "the page differs from its source";
  }
}

// Lineart of a two-level page: the source's pixels thresholded (1 = black), as wide as the
// page (lines are padded to whole bytes, the pad bits are no pixels).
TEST_P(EmulatedScan, LineartOfATwoLevelPage) {
  std::string pixels(150 * 150, '\0');
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 150; ++x) pixels[size_t(y) * 150 + size_t(x)] = ((x / 10 + y / 10) % 2) ? 0 : char(255);
  const std::string src = root_ + "/two.pgm";
  writePnm(src, "P5", 150, 150, pixels);
  device("sheet front=file:" + src + "\n");
  qvtest::ToolResult r = scan("ADF Front", "Lineart", 150, 1.0, {"--autocropdeskew=no", "--format=pnm", "-o", root_ + "/out.pbm"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Pnm out = readPnm(root_ + "/out.pbm");
  ASSERT_EQ(out.magic, "P4");
  ASSERT_EQ(out.width, 150);
  ASSERT_EQ(out.height, 150);
  const size_t bpl = size_t(out.width + 7) / 8;
  ASSERT_EQ(out.pixels.size(), bpl * 150);
  int wrong = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 150; ++x) {
      const int bit = (static_cast<unsigned char>(out.pixels[y * bpl + x / 8]) >> (7 - x % 8)) & 1;
      wrong += bit != (pixels[size_t(y) * 150 + size_t(x)] == 0);
    }
  EXPECT_EQ(wrong, 0);
}

// Cropped lineart is as wide as gray of the same sheet, and its right-most columns are
// the page's, not black pad bits; also despeckled.
TEST_P(EmulatedScan, LineartAsWideAsGray) {
  bool padded = false;
  for (const int dpi : {150, 300}) {
    SCOPED_TRACE(dpi);
    device("sheet front=skew:0\n");
    qvtest::ToolResult r = scan("ADF Front", "Gray", dpi, 4.0, {"-o", root_ + "/gray.pnm"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Pnm gray = readPnm(root_ + "/gray.pnm");
    ASSERT_EQ(gray.magic, "P5");
    padded = padded || gray.width % 8 != 0;
    for (const bool despeckle : {false, true}) {
      SCOPED_TRACE(despeckle ? "despeckled" : "plain");
      std::vector<std::string> extra = {"--format=pnm", "-o", root_ + "/line.pbm"};
      if (despeckle) extra.insert(extra.end(), {"--despeckle=yes", "--despeckle-ratio", "2"});
      device("sheet front=skew:0\n");
      r = scan("ADF Front", "Lineart", dpi, 4.0, extra);
      ASSERT_EQ(r.status, 0) << r.err;
      const Pnm line = readPnm(root_ + "/line.pbm");
      ASSERT_EQ(line.magic, "P4");
      EXPECT_EQ(line.width, gray.width);
      EXPECT_EQ(line.height, gray.height);
      const size_t bpl = size_t(line.width + 7) / 8;
      ASSERT_EQ(line.pixels.size(), bpl * size_t(line.height));
      // The sheet's edge is paper: the last two columns are white on most lines.
      long black = 0;
      for (int y = 0; y < line.height; ++y)
        for (int x = line.width - 2; x < line.width; ++x)
          black += (static_cast<unsigned char>(line.pixels[size_t(y) * bpl + size_t(x) / 8]) >> (7 - x % 8)) & 1;
      EXPECT_LT(black, line.height / 10);
    }
  }
  EXPECT_TRUE(padded) << "no page width leaves pad bits: the sizes do not test the frame width";
}

// Gray with a custom drop colour on a red form filled in with dark-blue ink: the ink stays
// dark and the form goes, also when the colour match flattens the paper to white (the
// default) and whichever order the colour match and the mode were set in.
TEST_P(EmulatedScan, GrayDropoutKeepsTheInk) {
  struct Case {
    const char *name;
    int noise;
    std::vector<std::string> before;  // options given before --mode
  } cases[] = {
      {"flat paper, defaults", 0, {}},
      {"flat paper, no colour match set first", 0, {"--color-match-type", "None"}},
      {"noisy paper, defaults", 2, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = root_ + "/form.ppm";
    const qvtest::ToolResult g = qvtest::runTool({QV_PAGEGEN, "colour_form", src, "width=300", "height=300",
                                                  "paper=255,255,255", "form=215,40,40", "ink=25,35,110", "stroke=3",
                                                  "noise=" + std::to_string(c.noise)});
    ASSERT_EQ(g.status, 0) << g.err;
    device("sheet front=file:" + src + "\n");
    std::vector<std::string> args = {"-d", name_, "--source", "ADF Front"};
    args.insert(args.end(), c.before.begin(), c.before.end());
    args.insert(args.end(), {"--mode", "Gray", "--resolution", "150", "-x", mm(2.0), "-y", mm(2.0),
                             "--autocropdeskew=no", "--color-dropout", "Custom", "--color-dropout-custom-color-red",
                             "215", "--color-dropout-custom-color-green", "40", "--color-dropout-custom-color-blue",
                             "40", "-o", root_ + "/out.pnm"});
    qvtest::ToolResult r = scanimage(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Pnm page = readPnm(src), out = readPnm(root_ + "/out.pnm");
    ASSERT_EQ(out.magic, "P5");
    ASSERT_EQ(out.width, 300);
    ASSERT_EQ(out.height, 300);
    long ink = 0, inkDark = 0, form = 0, formWhite = 0;
    for (size_t i = 0; i < size_t(300) * 300; ++i) {
      const auto *p = reinterpret_cast<const unsigned char *>(page.pixels.data()) + 3 * i;
      const int v = static_cast<unsigned char>(out.pixels[i]);
      if (p[0] == 25 && p[1] == 35 && p[2] == 110) ++ink, inkDark += v <= 100;
      if (p[0] == 215 && p[1] == 40 && p[2] == 40) ++form, formWhite += v >= 230;
    }
    ASSERT_GT(ink, 1000);
    ASSERT_GT(form, 1000);
    EXPECT_GE(inkDark, ink * 95 / 100);
    EXPECT_GE(formWhite, form * 95 / 100);
  }
}

// Defaults: the document tone curve, then gamma 1.8, computed by an independent oracle.
TEST_P(EmulatedScan, DefaultColourToneByOracle) {
  const std::string src = root_ + "/src.ppm", want = root_ + "/want.ppm";
  writePnm(src, "P6", 150, 150, noisePixels(150 * 150 * 3, 7));
  device("sheet front=file:" + src + "\n");
  qvtest::ToolResult r = scan("ADF Front", "Color", 150, 1.0, {"--autocropdeskew=no", "-o", root_ + "/out.pnm"});
  ASSERT_EQ(r.status, 0) << r.err;
  qvtest::ToolResult o = qvtest::runTool({"/usr/bin/python3", TONE_ORACLE, src, want});
  ASSERT_EQ(o.status, 0) << o.err;
  const Pnm got = readPnm(root_ + "/out.pnm"), exp = readPnm(want);
  EXPECT_EQ(got.width, 150);
  EXPECT_EQ(got.height, 150);
  EXPECT_TRUE(got.pixels == exp.pixels) << "the default tone differs from the oracle";
}

TEST_P(EmulatedScan, BatchOfDuplexSheetsInSheetOrder) {
  std::string sheets;
  for (int i = 0; i < 5; ++i)
    sheets += "sheet front=flat:" + std::to_string(20 + 40 * i) + " rear=flat:" + std::to_string(40 + 40 * i) + "\n";
  device(sheets);
  std::vector<std::string> extra = kRaw;
  extra.insert(extra.end(), {"--gray_doc_type", "Normal", "--batch=" + root_ + "/p%d.pnm"});
  qvtest::ToolResult r = scan("ADF Duplex", "Gray", 150, 1.0, extra);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Batch terminated, 10 pages scanned"), std::string::npos) << r.err;
  for (int page = 1; page <= 10; ++page) {
    const Pnm p = readPnm(root_ + "/p" + std::to_string(page) + ".pnm");
    ASSERT_EQ(p.pixels.size(), 150u * 150u) << page;
    EXPECT_EQ(p.pixels, std::string(p.pixels.size(), char(20 + 20 * (page - 1)))) << "page " << page;
  }
  EXPECT_FALSE(fs::exists(root_ + "/p11.pnm"));
}


// The log's lines of the given operations and data types ("media", "read 111", ...),
// in order, each cut to its operation, type and sent bytes.
std::vector<std::string> commandsOf(const std::string &log, const std::set<std::string> &wanted) {
  std::vector<std::string> out;
  const std::regex line(" op=(\\S+) cdb=\\S+ ctrl=\\S+ type=(\\d+) .*?( out=(\\S+))?$");
  for (const std::string &l : lines(log)) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    const std::string op = m[1], typed = op + " " + m[2].str();
    if (wanted.count(op)) out.push_back(op);
    else if (wanted.count(typed)) out.push_back(typed + (m[4].matched ? " " + m[4].str() : ""));
  }
  return out;
}

// An empty feeder is out of documents at once: the feeder is asked for paper once,
// not polled while paper might come.
TEST_P(EmulatedScan, EmptyFeederIsOutOfDocumentsAtOnce) {
  device("fault no-paper\n");
  qvtest::ToolResult r = scan("ADF Front", "Color", 150, 1.0, {"-o", root_ + "/out.pnm"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("out of documents"), std::string::npos) << r.err;
  EXPECT_EQ(commandsOf(readFile(log_), {"media"}), std::vector<std::string>{"media"}) << readFile(log_);
}

// Cases where the link makes no difference: the test libusb only (a network run costs
// seconds of the backend's link check).
class UsbScan : public EmulatedScan {};
INSTANTIATE_TEST_SUITE_P(Link, UsbScan, ::testing::Values(Link::Usb),
                         [](const ::testing::TestParamInfo<Link> &) { return std::string("Usb"); });

// The device actions reach the scanner: a calibration that calls for it checks the feeder,
// then runs the device's passes; the eject releases the sheet in the chosen direction;
// the feeder sensor reads the media check.
TEST_P(UsbScan, DeviceActionsReachTheScanner) {
  // Request calibration (88 bits 6 and 1), eject on request (92 bit 5).
  const std::string able = "inquiry 88 0x7E\ninquiry 92 0x31\ncalibration-loop passes=2 busy=1\n";
  const std::set<std::string> actions = {"media", "read 111", "send 96", "read 109", "send 153"};
  struct Case {
    const char *name, *scenario;
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> commands;
  } cases[] = {
      {"calibration", "sheet front=blank\n", {"--manual-calibration"}, true,
       {"media", "read 111", "send 96 0000000800000000", "read 109", "read 109"}},
      {"calibration without paper", "fault no-paper\n", {"--manual-calibration"}, false, {"media"}},
      {"eject", "sheet front=blank\n", {"--eject-paper"}, true, {"send 153 00000102000000"}},
      {"eject to the opposite side", "sheet front=blank\n", {"--eject-paper-opposite-side=yes", "--eject-paper"}, true,
       {"send 153 00000101000000"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    device(able + c.scenario);
    std::vector<std::string> args = {"-d", name_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("-n");
    qvtest::ToolResult r = scanimage(args);
    EXPECT_EQ(r.status == 0, c.ok) << r.err;
    if (!c.ok) {
      EXPECT_NE(r.err.find("out of documents"), std::string::npos) << r.err;
    }
    EXPECT_EQ(commandsOf(readFile(log_), actions), c.commands) << readFile(log_);
  }
  for (const auto &feeder : {std::make_pair("sheet front=blank\n", "[1]"), std::make_pair("fault no-paper\n", "[0]")}) {
    device(able + feeder.first);
    qvtest::ToolResult r = scanimage({"-d", name_, "-A"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("--get-adf-status <int> ") + feeder.second + " [read-only]"), std::string::npos)
        << r.out;
  }
}

// scanimage sets the left edge at once and the right edge (left plus width) after all
// options, in whatever order they were given; a width past the edge is cut to it.
TEST_P(UsbScan, AreaEdgesInEitherOrder) {
  struct Case {
    std::vector<std::string> area;
    int width;
  } cases[] = {
      {{"-l", "100", "-x", "50"}, 295},
      {{"-x", "50", "-l", "100"}, 295},
      {{"-l", "200", "-x", "50"}, 94},
      {{"-l", "0", "-x", "0"}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.area[0] + " " + c.area[1] + " " + c.area[2] + " " + c.area[3]);
    device("sheet front=blank\n");
    const std::string out = root_ + "/area.pnm";
    std::remove(out.c_str());
    std::vector<std::string> args = {"-d", name_, "--source", "ADF Front", "--mode", "Gray", "--resolution", "150",
                                     "-y", "20", "-o", out};
    args.insert(args.end(), kRaw.begin(), kRaw.end());
    args.insert(args.end(), c.area.begin(), c.area.end());
    qvtest::ToolResult r = scanimage(args);
    if (c.width == 0) {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find("Invalid argument"), std::string::npos) << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const Pnm p = readPnm(out);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, 118);
  }
}

TEST_P(EmulatedScan, ScanimageSelfTest) {
  device("sheet front=pattern repeat=40\n");
  qvtest::ToolResult r = scan("ADF Front", "Color", 150, 0.5, {"--autocropdeskew=no", "-T"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("FAIL"), std::string::npos) << r.err;
}

// Seconds a scanimage run may take to end after it is told to: a hang limit, far
// above its cost on a loaded machine.
constexpr int kHangLimitSeconds = 120;

// Waits for a child to end; SIGKILL after the bound. True when it ended by itself.
bool awaitChild(pid_t pid, int seconds, int *status) {
  const auto t0 = std::chrono::steady_clock::now();
  pid_t done = 0;
  while ((done = waitpid(pid, status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == pid) return true;
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return false;
}

// kill -INT during a stalled sheet: scanimage ends soon, the device's sheet is released
// and the next run scans normally.
TEST_P(EmulatedScan, InterruptDuringAStalledSheet) {
  // The driver reads a cancelled sheet to its end so that the device ejects it: the
  // stall is shorter than the time scanimage gets.
  device("sheet front=flat:90\nsheet front=flat:120\nfault stall sheet=1 ms=5000\n");
  std::vector<std::string> args = {NORVEX_SCANIMAGE, "-d", name_, "--source", "ADF Front", "--resolution",
                                   "150", "-x", mm(1), "-y", mm(1), "-o", root_ + "/cancelled.pnm"};
  for (auto &e : env_) {
    if (e.second.empty()) unsetenv(e.first.c_str());
    else setenv(e.first.c_str(), e.second.c_str(), 1);
  }
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, NORVEX_SCANIMAGE, nullptr, nullptr, argv.data(), environ), 0);
  // Into the stalled read: the window is set, then the image reads start.
  auto windowSet = [&] { return readFile(log_).find("op=window") != std::string::npos; };
  for (int i = 0; i < 2400 && !windowSet(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int status = 0;
  // Without the window the interrupt would land elsewhere and prove nothing.
  if (!windowSet()) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the scan never set its window";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  kill(pid, SIGINT);
  ASSERT_TRUE(awaitChild(pid, kHangLimitSeconds, &status)) << "scanimage did not end after SIGINT";
  EXPECT_NE(readFile(log_).find("op=release"), std::string::npos);
  // Over USB each run has a fresh device of its own: it gets the second sheet's paper.
  if (GetParam() == Link::Usb) device("sheet front=flat:120\n");
  std::vector<std::string> extra = kRaw;
  extra.insert(extra.end(), {"--gray_doc_type", "Normal", "-o", root_ + "/next.pnm"});
  qvtest::ToolResult r = scan("ADF Front", "Gray", 150, 1.0, extra);
  ASSERT_EQ(r.status, 0) << r.err;
  const Pnm p = readPnm(root_ + "/next.pnm");
  EXPECT_TRUE(p.pixels == std::string(150 * 150, char(120))) << "the next page differs";
}

// Multi-feed on sheet 2 with ultrasonic detection and stop: page 1 is saved, scanimage
// reports the jam, the job log names sheet 2.
TEST_P(EmulatedScan, MultiFeedStopKeepsThePageBefore) {
  // Inquiry byte 89 bit 0: ultrasonic detection.
  device("inquiry 89 0x5F\nsheet front=flat:60\nsheet front=flat:90\nsheet front=flat:120\nfault multifeed sheet=2\n");
  std::vector<std::string> extra = kRaw;
  extra.insert(extra.end(), {"--gray_doc_type", "Normal", "--ultrasonic", "Enable", "--stop-scanning-after-multifeed=yes",
                             "--batch=" + root_ + "/p%d.pnm"});
  qvtest::ToolResult r = scan("ADF Front", "Gray", 150, 1.0, extra);
  EXPECT_NE(r.err.find("Document feeder jammed"), std::string::npos) << r.err;
  const Pnm p = readPnm(root_ + "/p1.pnm");
  EXPECT_TRUE(p.pixels == std::string(150 * 150, char(60))) << "page 1 differs";
  EXPECT_FALSE(fs::exists(root_ + "/p2.pnm"));
  EXPECT_EQ(readFile(home_ + "/MultiFeed_norvex_qz58.log"), "Multi-Feed Page Number: 2\nMulti-Feed Count: 1\n");
}

// Split pages through scanimage: a vertical split of a gray page gives two files, the
// left and right halves of the source.
TEST_P(EmulatedScan, VerticalSplitGivesBothHalves) {
  const std::string src = root_ + "/src.pgm";
  const std::string pixels = noisePixels(150 * 150, 11);
  writePnm(src, "P5", 150, 150, pixels);
  device("sheet front=file:" + src + "\n");
  std::vector<std::string> extra = kRaw;
  extra.insert(extra.end(), {"--gray_doc_type", "Normal", "--split-image", "Vertical", "--batch=" + root_ + "/p%d.pnm"});
  qvtest::ToolResult r = scan("ADF Front", "Gray", 150, 1.0, extra);
  EXPECT_NE(r.err.find("Batch terminated, 2 pages scanned"), std::string::npos) << r.err;
  for (int part = 0; part < 2; ++part) {
    const Pnm p = readPnm(root_ + "/p" + std::to_string(part + 1) + ".pnm");
    ASSERT_EQ(p.width, 75) << part;
    ASSERT_EQ(p.height, 150) << part;
    std::string want;
    for (int y = 0; y < 150; ++y) want += pixels.substr(size_t(y) * 150 + size_t(part) * 75, 75);
    EXPECT_TRUE(p.pixels == want) << "half " << part << " differs";
  }
}

// The flatbed holds one page a job: --batch gets one page, then out of documents.
TEST_P(EmulatedScan, FlatbedOnePageThenNoDocuments) {
  // Device type with a flatbed (word 54), scan methods flatbed, front and duplex (word 56).
  device("inquiry 55 0x34\ninquiry 57 0x51\nflatbed flat:100\n");
  std::vector<std::string> extra = kRaw;
  extra.insert(extra.end(), {"--gray_doc_type", "Normal", "--batch=" + root_ + "/p%d.pnm"});
  qvtest::ToolResult r = scan("Flatbed", "Gray", 150, 1.0, extra);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Batch terminated, 1 page scanned"), std::string::npos) << r.err;
  const Pnm p = readPnm(root_ + "/p1.pnm");
  EXPECT_TRUE(p.pixels == std::string(150 * 150, char(100))) << "the page differs";
  EXPECT_FALSE(fs::exists(root_ + "/p2.pnm"));
}

// JPEG transfer: a model of the JPEG family in the driver's device table (a private
// staging folder with that driver) makes the driver ask the device for JPEG and
// hand the backend the decoded lines. Each page is djpeg's decoding of the stream
// the emulator served and within 35 dB PSNR of its source.
TEST_P(EmulatedScan, JpegTransferNearTheSource) {
  const std::string stage = root_ + "/stage", lib = stage + "/norvex_qz58";
  fs::create_directories(lib);
  // A copy: the backend finds its folder of libraries from its own file's real path.
  fs::copy_file(fs::canonical(fs::path(NORVEX_STAGE_DIR) / "libsane-norvex_qz58.so.1"),
                stage + "/libsane-norvex_qz58.so.1");
  for (const auto &e : fs::directory_iterator(fs::path(NORVEX_STAGE_DIR) / "norvex_qz58")) {
    const bool driver = e.path().filename() == fs::path(QVDRV_JPEG_MODEL).filename();
    fs::create_symlink(driver ? fs::path(QVDRV_JPEG_MODEL) : fs::canonical(e.path()), fs::path(lib) / e.path().filename());
  }
  env_.push_back({"LD_LIBRARY_PATH", stage + ":" + QVEMU_STANDIN_DIR});
  struct Case {
    const char *mode, *magic, *source, *device;
    int channels, pages;
  } cases[] = {
      {"Color", "P6", "ADF Front", "", 3, 1},
      {"Gray", "P5", "ADF Front", "", 1, 1},
      // Duplex JPEG needs each side in packets of its own (the link makes no
      // difference to the layout: over USB only, the network run costs seconds).
      {"Color", "P6", "ADF Duplex", "duplex-mode 6\n", 3, 2},
  };
  for (const Case &c : cases) {
    if (c.pages > 1 && GetParam() != Link::Usb) continue;
    SCOPED_TRACE(std::string(c.mode) + " " + c.source);
    std::vector<std::string> sides;
    for (int page = 0; page < c.pages; ++page) {
      const std::string src = root_ + "/src" + std::to_string(page) + ".pnm";
      const std::string seed = "seed=" + std::to_string(page + 3);
      // Photo-like colour and gradient-paper text: what a 35 dB bound means on real pages.
      const qvtest::ToolResult g =
          c.channels == 3 ? qvtest::runTool({QV_PAGEGEN, "photo", src, "width=300", "height=300", "channels=3", seed})
                          : qvtest::runTool({QV_PAGEGEN, "text", src, "width=300", "height=300", "channels=1",
                                             "dpi=300", "paper=gradient", seed});
      ASSERT_EQ(g.status, 0) << g.err;
      sides.push_back(src);
    }
    device(std::string(c.device) + "sheet front=file:" + sides[0] + (c.pages > 1 ? " rear=file:" + sides[1] : "") +
           "\n");
    std::vector<std::string> extra = kRaw;
    if (c.channels == 3) extra.insert(extra.end(), kRawColour.begin(), kRawColour.end());
    else extra.insert(extra.end(), {"--gray_doc_type", "Normal"});
    extra.push_back("--batch=" + root_ + "/p%d.pnm");
    qvtest::ToolResult r = scan(c.source, c.mode, 300, 1.0, extra);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Batch terminated, " + std::to_string(c.pages) + " page"), std::string::npos) << r.err;
    // The job sent its own quantisation tables: the driver chose JPEG transfer.
    EXPECT_TRUE(std::regex_search(readFile(log_), std::regex(" op=send cdb=\\S+ ctrl=\\S+ type=139 "))) << log_;
    for (int page = 0; page < c.pages; ++page) {
      SCOPED_TRACE("page " + std::to_string(page + 1));
      const std::string out = root_ + "/p" + std::to_string(page + 1) + ".pnm";
      const std::string served = log_ + ".sheet1-" + (page ? "rear" : "front") + ".jpg";
      const Pnm got = readPnm(out);
      EXPECT_EQ(got.magic, c.magic);
      EXPECT_EQ(got.width, 300);
      EXPECT_EQ(got.height, 300);
      ASSERT_EQ(got.pixels.size(), size_t(got.width) * size_t(got.height) * size_t(c.channels));
      // The page is the served stream's. The driver decodes with libjpeg, loaded
      // beside its own file as installed; without it the image library's decoder
      // (fast integer inverse DCT, truncating colour conversion) is within 3 levels.
      const qvtest::ToolResult d = qvtest::runTool({"djpeg", "-pnm", "-outfile", root_ + "/served.pnm", served});
      ASSERT_EQ(d.status, 0) << served << d.err;
      const Pnm decoded = readPnm(root_ + "/served.pnm");
      ASSERT_EQ(decoded.pixels.size(), got.pixels.size());
      int worst = 0;
      for (size_t i = 0; i < got.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(static_cast<unsigned char>(got.pixels[i])) -
                                         int(static_cast<unsigned char>(decoded.pixels[i]))));
      EXPECT_LE(worst, NORVEX_DRIVER_LIBJPEG ? 0 : 3) << "the page is not the served stream's";
      const qvtest::ToolResult psnr = qvtest::runTool({"compare", "-metric", "PSNR", sides[size_t(page)], out, "null:"});
      EXPECT_GE(atof(psnr.err.c_str()), 35.0) << psnr.err;
    }
  }
  // scanimage's own checks of frames and reads, on JPEG-transferred pages.
  if (GetParam() == Link::Usb) {
    device("sheet front=pattern repeat=40\n");
    qvtest::ToolResult r = scan("ADF Front", "Color", 150, 0.5, {"--autocropdeskew=no", "-T"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("FAIL"), std::string::npos) << r.err;
    EXPECT_TRUE(std::regex_search(readFile(log_), std::regex(" op=send cdb=\\S+ ctrl=\\S+ type=139 "))) << log_;
  }
}

// ---- Feeding: sheets the scanner feeds against pages the front-end gets.

// The sheets the emulated scanner fed: the sheet numbers of its manifest lines.
unsigned fedSheets(const std::string &log) {
  std::set<int> sheets;
  const std::regex page(R"(^page sheet=(\d+) )");
  for (const std::string &l : lines(readFile(log))) {
    std::smatch m;
    if (std::regex_search(l, m, page) && m[1] != "0") sheets.insert(std::stoi(m[1]));
  }
  return unsigned(sheets.size());
}

// A count the backend's job log gives ("NAME : N"), -1 when it is missing.
int jobLogCount(const std::string &home, const std::string &name) {
  std::smatch m;
  const std::string text = readFile(home + "/Additional_Scan_Result.log");
  if (!std::regex_search(text, m, std::regex("(^|\n)" + name + " : (\\d+)\n"))) return -1;
  return std::stoi(m[2]);
}


// A stack of twenty short sheets, each of its own gray level (sheet n: 10 n).
std::string stackOfTwenty() {
  std::string sheets;
  for (int n = 1; n <= 20; ++n) sheets += "sheet front=flat:" + std::to_string(10 * n) + " height=2\n";
  return sheets;
}

// One page without --batch from a stack of twenty: the job feeds no sheet that the
// front-end does not get, whatever the settings users reach for, and its log says so.
TEST_P(EmulatedScan, SinglePageScanFeedsOneSheet) {
  struct Case {
    const char *name;
    int dpi;
    std::vector<std::string> options;
  } cases[] = {
      {"defaults at 300 dpi", 300, {}},
      {"defaults at 150 dpi", 150, {}},
      {"no crop", 300, {"--autocropdeskew=no", "-x", mm(2), "-y", mm(2)}},
      {"cache mode None", 300, {"--cachemode", "None"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    device(stackOfTwenty());
    fs::remove(home_ + "/Additional_Scan_Result.log");
    std::vector<std::string> args = {"-d", name_, "--source", "ADF Front", "--resolution", std::to_string(c.dpi),
                                     "-o", root_ + "/p.pnm"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    qvtest::ToolResult r = scanimage(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(root_ + "/p.pnm"));
    const unsigned fed = fedSheets(log_);
    EXPECT_GE(fed, 1u);
    EXPECT_LE(fed, 2u) << "sheets fed for one page";
    EXPECT_EQ(jobLogCount(home_, "FedSheets"), int(fed));
    EXPECT_EQ(jobLogCount(home_, "DeliveredSheets"), 1);
  }
}

// SIGINT at seeded moments of an eight-sheet batch: at most the sheet being read is
// fed beyond the pages saved, and the job ends without picking another.
TEST_P(EmulatedScan, InterruptedBatchLeavesNoSheetUnscanned) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    device("sheet front=pattern height=2 repeat=8\n");
    for (int n = 1; n <= 9; ++n) fs::remove(root_ + "/b" + std::to_string(n) + ".pnm");
    std::vector<std::string> args = {NORVEX_SCANIMAGE, "-d", name_, "--source", "ADF Front", "--mode", "Gray",
                                     "--resolution", "150", "--batch=" + root_ + "/b%d.pnm"};
    const pid_t pid = spawn(args, true);
    ASSERT_NE(pid, 0);
    // The moment: a seeded number of sheets into the batch, then a seeded pause.
    std::minstd_rand pick(seed);
    const unsigned sheet = 1 + pick() % 6;
    for (int i = 0; i < 2400 && fedSheets(log_) < sheet; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(pick() % 400));
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_TRUE(awaitChild(pid, kHangLimitSeconds, &status)) << "scanimage did not end after SIGINT";
    unsigned saved = 0;
    while (fs::exists(root_ + "/b" + std::to_string(saved + 1) + ".pnm")) ++saved;
    const unsigned fed = fedSheets(log_);
    EXPECT_LE(fed, saved + 1) << fed << " sheets fed, " << saved << " pages saved";
    EXPECT_NE(readFile(log_).find("op=release"), std::string::npos);
  }
}

// python3-sane's scan() and then multi_scan() on one stack: every sheet once, in order.
TEST_P(EmulatedScan, PythonScanThenMultiScanGetsEverySheet) {
  if (qvtest::runTool({"/usr/bin/python3", "-c", "import sane, PIL"}).status != 0)
    GTEST_SKIP() << "python3-sane is not installed";
  device(stackOfTwenty());
  std::vector<std::string> args = {"/usr/bin/python3", FEEDER_CLIENT, name_, "scan-then-batch", "source=ADF Front",
                                   "mode=Gray", "resolution=150", "autocropdeskew=0", "gray_doc_type=Normal",
                                   "br_x=" + mm(1), "br_y=" + mm(1)};
  qvtest::ToolResult r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> pages = lines(r.out);
  ASSERT_EQ(pages.size(), 20u) << r.out << r.err;
  int previous = -1;
  for (const std::string &p : pages) {
    const int level = std::stoi(p.substr(p.find("first=") + 6));
    EXPECT_GT(level, previous) << p << ": a sheet out of order";
    previous = level;
  }
  EXPECT_EQ(fedSheets(log_), 20u);
}

// A read-ahead the user asks for (cache mode "Memory Size" of their own) still runs:
// with page 1 held by the front-end, later sheets are fed meanwhile.
TEST_P(EmulatedScan, AskedReadAheadFeedsAhead) {
  if (qvtest::runTool({"/usr/bin/python3", "-c", "import sane, PIL"}).status != 0)
    GTEST_SKIP() << "python3-sane is not installed";
  device(stackOfTwenty());
  const std::string release = root_ + "/release";
  std::vector<std::string> args = {"/usr/bin/python3", FEEDER_CLIENT, name_, "hold:" + release,
                                   "source=ADF Front", "mode=Gray", "resolution=150", "autocropdeskew=0",
                                   "br_x=" + mm(1), "br_y=" + mm(1), "cachemode=Memory Size",
                                   "cachemode_use_default=0", "cachemode_value=64"};
  const pid_t pid = spawn(args, false);
  ASSERT_NE(pid, 0);
  for (int i = 0; i < 1200 && fedSheets(log_) < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  const unsigned fed = fedSheets(log_);
  writeFile(release, "");
  int status = 0;
  ASSERT_TRUE(awaitChild(pid, kHangLimitSeconds, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GE(fed, 3u) << "no read-ahead while page 1 was held";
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
