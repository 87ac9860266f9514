// The filter program with one step of the page path made to run out of
// memory, for the tests: QVFILTER_REFUSE_ALLOCATION=STEP refuses every
// allocation of that step (a name of page_memory.h), STEP@N only its Nth
// (counted from 1 over the whole job, in whatever order the page threads ask).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filter_job.h"
#include "page_memory.h"

namespace {

std::string gStep;
unsigned long gOnlyNth = 0;  // 0: every allocation of the step
std::atomic<unsigned long> gSeen{0};

bool RefuseStep(const char* step, size_t) {
  if (gStep != step) return false;
  const unsigned long n = ++gSeen;
  return gOnlyNth == 0 || n == gOnlyNth;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* refused = getenv("QVFILTER_REFUSE_ALLOCATION")) {
    gStep = refused;
    const size_t at = gStep.find('@');
    if (at != std::string::npos) {
      gOnlyNth = strtoul(gStep.c_str() + at + 1, nullptr, 10);
      gStep.resize(at);
    }
    SetPageAllocationRefuserForTest(RefuseStep);
  }
  return RunFilter(argc, argv);
}
