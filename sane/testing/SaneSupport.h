// Shared set-up of the backend's in-process tests: a private settings folder, home
// folder and backend folder (with the test drivers linked in by model name), and the
// backend's state reset between tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/TestFiles.h"
#include "../NorvexDeviceList.h"
#include "../NorvexEntry.h"
#include "../NorvexGlobals.h"

namespace sanetest {

namespace fs = std::filesystem;

inline constexpr auto &readFile = qvtest::ReadFile;

inline void writeFile(const std::string &path, const std::string &text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// Opens the writing end of a pipe after a few seconds, so that a reader blocked on the
// pipe goes on (and its test fails) instead of hanging the test program.
class PipeRescue {
 public:
  explicit PipeRescue(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
  ~PipeRescue() {
    stop_ = true;
    thread_.join();
  }
  bool rescued() const { return rescued_; }

 private:
  void run() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (stop_) return;
    rescued_ = true;
    const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
  }
  std::string path_;
  std::atomic<bool> stop_{false}, rescued_{false};
  std::thread thread_;
};

// Models the test drivers are linked in as.
constexpr char kQvModel[] = "QVDOUBLE";
constexpr char kLegacyModel[] = "LEGACY";

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/norvex-sane-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    config_ = root_ + "/cfg";
    home_ = root_ + "/home";
    backend_ = root_ + "/backend/";
    fs::create_directories(config_);
    fs::create_directories(home_);
    fs::create_directories(backend_ + "norvex_qz58");
    fs::create_symlink(NORVEX_QV_DOUBLE, backend_ + "norvex_qz58/" + kQvModel + "_x64.so.1.0");
    fs::create_symlink(NORVEX_LEGACY_DRIVER, backend_ + "norvex_qz58/" + kLegacyModel + "_x64.so.1.0");
    saveEnv("SANE_CONFIG_DIR", config_);
    saveEnv("HOME", home_);
    saveEnv("NORVEX_QV_SCENARIO", root_ + "/qv.scn");
    saveEnv("NORVEX_LEGACY_SCENARIO", root_ + "/legacy.scn");
    writeFile(root_ + "/qv.scn", "log " + qvLog() + "\n");
    writeFile(root_ + "/legacy.scn", "log " + legacyLog() + "\n");
    ASSERT_EQ(NorvexInit(nullptr, nullptr), SANE_STATUS_GOOD);
    snprintf(g_szBackendCurrentPath, sizeof g_szBackendCurrentPath, "%s", backend_.c_str());
    ResetNetworkCheckCache();
  }

  void TearDown() override {
    NorvexExit();
    ResetNetworkCheckCache();
    for (auto &e : savedEnv_) {
      if (e.second.first) setenv(e.first.c_str(), e.second.second.c_str(), 1);
      else unsetenv(e.first.c_str());
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void saveEnv(const std::string &name, const std::string &value) {
    const char *old = getenv(name.c_str());
    savedEnv_.emplace_back(name, std::make_pair(old != nullptr, std::string(old ? old : "")));
    setenv(name.c_str(), value.c_str(), 1);
  }

  void writeDeviceList(const std::string &text) { writeFile(config_ + "/DeviceList_norvex_qz58.conf", text); }
  // The image library beside the QV double, listed as the one scanner; false
  // (and the test skipped) in a build without the library.
  bool useLibraryWithQvDouble() {
    if (std::string(NORVEX_PIXMEND).empty()) return false;
    fs::create_symlink(NORVEX_PIXMEND, backend_ + "norvex_qz58/libPixmend.so_x64_1.0_norvex_qz58");
    writeDeviceList(std::string("\"") + kQvModel + "\" 3A5C 2ECD \"Document Scanner\" \"Double\"\n");
    return true;
  }
  void writeXrl(const std::string &text) { writeFile(home_ + "/Documents/XRL/XRL.json", text); }
  // The scan-link file a network open needs (the double's default serial number),
  // unless the test wrote its own.
  void ensureXrl() {
    if (!fs::exists(home_ + "/Documents/XRL/XRL.json"))
      writeXrl("{\n  \"VendorName\": \"NORVEX\",\n  \"ProductName\": \"NetOne\",\n  \"SerialNo\": \"DOUBLE0001\",\n"
               "  \"VID\": \"0x3A5C\",\n  \"PID\": \"0x2ECD\",\n  \"IpAddr\": \"127.0.0.1\",\n  \"ScSiPort\": 9100\n}\n");
  }
  void writeQvScenario(const std::string &text) { writeFile(root_ + "/qv.scn", "log " + qvLog() + "\n" + text); }
  void writeLegacyScenario(const std::string &text) {
    writeFile(root_ + "/legacy.scn", "log " + legacyLog() + "\n" + text);
  }
  std::string qvLog() const { return root_ + "/qv.log"; }
  std::string legacyLog() const { return root_ + "/legacy.log"; }

  // Names of the devices get-devices lists, in order.
  std::vector<std::string> listedNames() {
    const SANE_Device **list = nullptr;
    EXPECT_EQ(NorvexGetDevices(&list, SANE_FALSE), SANE_STATUS_GOOD);
    std::vector<std::string> names;
    for (int i = 0; list && list[i]; ++i) names.push_back(list[i]->name);
    return names;
  }

  std::string root_, config_, home_, backend_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> savedEnv_;
};

}  // namespace sanetest
