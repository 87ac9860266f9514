// The filter program with one step of the page path made to run out of
// memory, for the tests: QVFILTER_REFUSE_ALLOCATION=STEP refuses every
// allocation of that step (a name of page_memory.h), STEP@N only its Nth
// (counted from 1 over the whole job, in whatever order the page threads ask).
// QVFILTER_SHORT_EVERYWHERE=1: after each refusal the next C++ allocation of
// that thread fails too, as when memory is short for all; the failure's own
// log line meets it first. QVFILTER_LOG_FOLDER=PATH: the log folder.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "filter_job.h"
#include "filter_log.h"
#include "page_memory.h"

namespace {

std::string gStep;
unsigned long gOnlyNth = 0;  // 0: every allocation of the step
std::atomic<unsigned long> gSeen{0};
bool gShortEverywhere = false;
thread_local bool tRefuseNextNew = false;

bool RefuseStep(const char* step, size_t) {
  if (gStep != step) return false;
  const unsigned long n = ++gSeen;
  const bool refused = gOnlyNth == 0 || n == gOnlyNth;
  if (refused && gShortEverywhere) tRefuseNextNew = true;
  return refused;
}

}  // namespace

void* operator new(std::size_t size) {
  if (tRefuseNextNew) {
    tRefuseNextNew = false;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  if (const char* folder = getenv("QVFILTER_LOG_FOLDER")) SetLogFolder(folder);
  if (const char* shortEverywhere = getenv("QVFILTER_SHORT_EVERYWHERE"))
    gShortEverywhere = strcmp(shortEverywhere, "1") == 0;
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
