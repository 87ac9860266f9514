// Shared by the hostile-record walks: the export list of the modules, memory
// that ends at an inaccessible page, and the runner that makes each call in a
// child process with a time limit.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hostile {

// What a child reports through its exit code.
enum ChildCode { kDone = 0, kAcceptedRefused = 10, kNoMap = 11, kNoted = 12 };

// One call: run() makes it in the child and returns a ChildCode.
struct Call {
  std::string exportName;
  std::string recordName;
  std::function<int()> run;
};

// Exports named in the exports.txt of every module under IMAGELIB_DIR.
std::vector<std::string> exportList(const std::string &imagelib);

// `bytes` of fresh zero memory whose last byte sits just before an
// inaccessible page, so a read past them faults at once; NULL when it cannot
// be mapped. Never released: each call runs in its own child.
uint8_t *mapGuarded(uint64_t bytes);

// Runs the calls kParallel at a time, each in a child that first starts the
// library (`start`, may be NULL). A child is a hang once it has used
// `cpuLimitSeconds` of CPU time, which a loaded machine does not stretch, or,
// blocked without running, once kWallPerCpu times as long has passed. Prints
// one line per failure and a closing count; returns the number of failures.
int runCalls(const std::vector<Call> &calls, long (*start)(const char *), unsigned cpuLimitSeconds);

}  // namespace hostile
