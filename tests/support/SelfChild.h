// Runs one case of this test program again in a child process of its own:
// for cases that need a process without threads (a fork after the OpenMP pool
// exists leaves the child waiting on a pool it no longer has), or settings that
// count only when a program starts (LD_LIBRARY_PATH). The child is started
// through env with the environment words given; under QV_TEST_EMULATOR (the
// i386 tree) the emulator runs it.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "RunTool.h"

namespace qvtest {

// True in the child started by RunSelfInChild with the variable name set.
inline bool InSelfChild(const char *variable) { return getenv(variable) != nullptr; }

// Runs this program with --gtest_filter=test and the environment words
// ("NAME=value"); the result holds its exit status and output.
inline ToolResult RunSelfInChild(const std::string &test, const std::vector<std::string> &environment,
                                 int timeoutSeconds = 120) {
  std::vector<std::string> argv = {"env"};
  argv.insert(argv.end(), environment.begin(), environment.end());
#ifdef QV_TEST_EMULATOR
  std::istringstream emulator(QV_TEST_EMULATOR);
  for (std::string word; emulator >> word;) argv.push_back(word);
#endif
  // /proc/self/exe of env would be env itself: name this program instead.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return ToolResult{};
  self[n] = '\0';
  argv.push_back(self);
  argv.push_back("--gtest_filter=" + test);
  return runTool(argv, timeoutSeconds);
}

}  // namespace qvtest
