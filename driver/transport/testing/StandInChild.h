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

#include "support/RunTool.h"
#include "support/SelfChild.h"
#include "support/TestFiles.h"

namespace qvtest {

inline const std::string kStandInDir = QV_EMULATOR_STANDIN_DIR;

using qvtest::ReadFile;  // one copy for all tests

inline bool InStandInChild() { return getenv("QV_IO_STANDIN_CHILD") != nullptr; }

inline void RunInStandInChild(const std::string &test, const std::string &scenarios, const std::string &log) {
  if (access((kStandInDir + "/libusb-0.1.so.4").c_str(), R_OK) != 0) GTEST_SKIP() << "stand-in not built";
  auto r = RunSelfInChild(test, {"LD_LIBRARY_PATH=" + kStandInDir, "QV_IO_STANDIN_CHILD=1",
                                 "QV_EMU_SCENARIO=" + scenarios, "QV_EMU_LOG=" + log});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace qvtest
