// The crop's threads: its large loops run on the library's kept workers, which
// sleep between pages and end once the pages stop, so no thread is left
// spinning (whatever wait policy libgomp was started with); and the output
// is the same bytes on any number of threads. The thread count is looked at in
// a child that is this program started afresh, with libgomp's spinning policy.
#include <dirent.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <string>

#include "core/PMWorkers.h"
#include "support/ProcessCounts.h"
#include "support/SelfChild.h"
#include "testing/CdcExportSupport.h"
#include "testing/CdcStripSupport.h"

namespace {
using namespace cdctest;

constexpr bool kSerialBuild =
#if defined(_OPENMP)
    false;
#else
    true;
#endif

int ThreadsOfThisProcess() {
  DIR *d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

Packed TiltedColourPage(int dpi) {
  const pagegen::Page p = Doc({{"paper", "A4"}, {"dpi", std::to_string(dpi)}, {"channels", "3"}, {"plate", "black"},
                               {"angle", "2.5"}, {"noise", "2"}, {"margin_in", "0.3"}, {"top_in", "0.4"}});
  return Pack(p.image, 3, 1);
}

// Restores the caller's OpenMP thread limit.
struct CropThreadLimit {
  explicit CropThreadLimit(int n) : saved(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~CropThreadLimit() { omp_set_num_threads(saved); }
  int saved;
};

class CropThreadsTest : public EngineTest {};

TEST_F(CropThreadsTest, SameBytesOnAnyNumberOfThreads) {
  const Packed page = TiltedColourPage(200);
  CropOutput one;
  {
    CropThreadLimit limit(1);
    one = WholePage(page, 200, 1);
  }
  ASSERT_EQ(one.msg, 0);
  ASSERT_GT(one.pixels.size(), 0u);
  for (int threads : {2, 8}) {
    SCOPED_TRACE(threads);
    CropThreadLimit limit(threads);
    EngineTest::ResetAll();
    const CropOutput o = WholePage(page, 200, 1);
    EXPECT_EQ(o.width, one.width);
    EXPECT_EQ(o.height, one.height);
    EXPECT_TRUE(o.pixels == one.pixels);
  }
}

TEST_F(CropThreadsTest, OnlySleepingWorkersBetweenPagesAndNoneAfter) {
  if (kSerialBuild) GTEST_SKIP() << "no threads in this build";
  constexpr const char *kChild = "QV_CDC_THREADS_CHILD";
  if (qvtest::InSelfChild(kChild)) {
    const Packed page = TiltedColourPage(200);
    ASSERT_EQ(ThreadsOfThisProcess(), 1);
    pmSetWorkerIdleLife(60000);  // a slow machine must not see them end between pages
    int kept = -1;
    for (int n = 0; n < 2; n++) {
      EngineTest::ResetAll();
      const CropOutput o = WholePage(page, 200, 1);
      ASSERT_EQ(o.msg, 0);
      // Only the library's workers wait for the next page (asleep), and the
      // second page reuses the first one's.
      EXPECT_EQ(ThreadsOfThisProcess(), 1 + pmWorkerThreads()) << "after page " << n + 1;
      EXPECT_GT(pmWorkerThreads(), 0);
      if (kept >= 0) {
        EXPECT_EQ(pmWorkerThreads(), kept);
      }
      kept = pmWorkerThreads();
    }
    // The library's last stop leaves none (PMWorkersPool covers their idle end).
    pmSetWorkerIdleLife(0);
    pmStopWorkers();
    EXPECT_EQ(qvtest::SettledThreadCount(1), 1);
    return;
  }
  const auto r = qvtest::RunSelfInChild("CropThreadsTest.OnlySleepingWorkersBetweenPagesAndNoneAfter",
                                        {std::string(kChild) + "=1", "OMP_WAIT_POLICY=active", "OMP_NUM_THREADS=4"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
