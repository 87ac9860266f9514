// Tests against the emulator's test libusb-0.1. The stand-in is chosen with
// LD_LIBRARY_PATH, which counts only when a program starts, so a test runs
// itself again as a child with the stand-in library and the scenarios; the
// child does the device-side checks, the parent reads the command log.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../../tests/support/RunTool.h"
#include "../../../tests/support/TestFiles.h"

namespace qvtest {

inline const std::string kStandInDir = QV_EMULATOR_STANDIN_DIR;

using qvtest::ReadFile;  // one copy for all tests

inline bool InStandInChild() { return getenv("QV_IO_STANDIN_CHILD") != nullptr; }

inline void RunInStandInChild(const std::string &test, const std::string &scenarios, const std::string &log) {
  if (access((kStandInDir + "/libusb-0.1.so.4").c_str(), R_OK) != 0) GTEST_SKIP() << "stand-in not built";
  std::vector<std::string> argv = {"env", "LD_LIBRARY_PATH=" + kStandInDir, "QV_IO_STANDIN_CHILD=1",
                                   "QV_EMU_SCENARIO=" + scenarios, "QV_EMU_LOG=" + log};
  // The i386 tests run under an emulator, and so must the child.
  std::istringstream emulator(QV_TEST_EMULATOR);
  for (std::string word; emulator >> word;) argv.push_back(word);
  // /proc/self/exe of env would be env itself: name this program instead.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  argv.push_back(self);
  argv.push_back("--gtest_filter=" + test);
  auto r = runTool(argv, 120);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace qvtest
