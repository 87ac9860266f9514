// Test support: a private folder for settings, logs and dumps, the library
// stopped and its debug state cleared around every test, the modules' recording
// doubles in place for it.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestFiles.h"
#include "core/PMDebug.h"
#include "api/PMLibrary.h"
#include "core/PMMemory.h"
#include "core/PMSettings.h"
#include "api/testing/ModuleRecorder.h"

namespace pmtest {

inline constexpr auto &removeTree = qvtest::RemoveTree;

inline constexpr auto &readFile = qvtest::ReadFile;

// A packed record's field by value: gtest binds its arguments to references,
// which a misaligned field must not be.
template <class T>
T field(T value) {
  return value;
}

inline bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// One row of a refusal table: a page record that misstates its page, and the
// status the export answers.
struct MisstatedPage {
  const char *name;
  uint8_t mode, bits;
  uint32_t width, lines, bytesPerLine;
  long status;
};

// The TIFF files in a folder (the library's image dumps).
inline std::vector<std::string> tiffFiles(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *d = opendir(folder.c_str())) {
    while (const dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tif") == 0) names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

class LibraryTest : public ::testing::Test {
 protected:
  std::string dir;

  // At least one stop: a stop at count 0 does the last stop's work again, so
  // what an earlier test left running or counted is gone.
  static void stopAll() {
    do TerminateLib();
    while (GetInitializeStatus() > 0);
  }

  void SetUp() override {
    char tmpl[] = "/tmp/pmframeXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    stopAll();
    nPMSetDebugMode = 0;
    nDebugLevel = 0;
    DebugPath[0] = '\0';
    MDBGResetNames();
    SetPixmendINIPath(dir.c_str());
    Install();
  }

  void TearDown() override {
    stopAll();
    Restore();
    nDebugLevel = 0;
    DebugPath[0] = '\0';
    nPMSetDebugMode = 0;
    SetPixmendINIPath(nullptr);
    removeTree(dir);
  }

  void writeIni(const std::string &text) const { std::ofstream(dir + "/Pixmend.ini") << text; }

  // Logs and dumps into the test folder.
  void debugInto(uint32_t word) const {
    nDebugLevel = word;
    snprintf(DebugPath, sizeof DebugPath, "%s/", dir.c_str());
    nPMSetDebugMode = 1;
  }
};

// A page record of an unpadded page.
inline NIDATA Page(uint32_t width, uint32_t lines, uint8_t mode, uint8_t bits, uint16_t dpi) {
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = mode;
  ni.InImage.BitsPerPixel = bits;
  ni.InImage.SamplePerPixel = static_cast<uint8_t>(bits >= 24 ? bits / 8 : 1);
  ni.InImage.Pixel = width;
  ni.InImage.Line = lines;
  ni.InImage.BytesPerLine = (width * bits + 7) / 8;
  ni.InImage.XRes = ni.InImage.YRes = dpi;
  return ni;
}

}  // namespace pmtest
