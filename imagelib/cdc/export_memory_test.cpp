// A long colour stream fed through the continuous exports in 1,000-line
// windows: the child process's peak memory stays within three windows and a
// fixed allowance, whatever the stream's length. The child is this program
// started afresh: a forked copy of a process whose OpenMP pool already exists
// would wait forever at its first parallel loop.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "support/SelfChild.h"
#include "testing/CdcExportSupport.h"

namespace {
using namespace cdctest;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr bool kEmulated = sizeof(void *) == 4;  // the i386 tree runs under an emulator

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Eight A4 documents with gaps: about 100 inches at 150 dpi.
const char kDocs[] =
    "8.27:11.69:1.5:0.5;8.27:11.69:-2:0.6;8.27:11.69:0.5:0.4;8.27:11.69:3:0.5;"
    "8.27:11.69:-1:0.5;8.27:11.69:2:0.4;8.27:11.69:-3:0.5;8.27:11.69:0:0.5";

// Runs in the child: 0 when the peak grew by less than the limit.
int FeedStream(long window) {
  pagegen::Page head;
  if (!pagegen::Generate("cdc_stream", pagegen::Args({{"dpi", "150"}, {"channels", "3"}, {"docs", kDocs},
                                                      {"rows_from", "0"}, {"rows_to", "1"}}),
                         &head))
    return 2;
  const long total = std::atol(head.truth.at("stream_height").c_str());
  const long windowBytes = long(head.image.width) * 3 * window;
  long status = 0, request = 0;
  DeskewCropCont(nullptr, nullptr, nullptr, nullptr, &status, &request);
  const long start = PeakKiB();
  uint16_t page = 1;
  for (long y = 0; y < total; page++) {
    const long lines = std::min(window, total - y);
    // The window and the lines below it that a feed may ask for.
    const long more = std::min(total - y - lines, 200L);
    pagegen::Page w;
    if (!pagegen::Generate("cdc_stream", pagegen::Args({{"dpi", "150"}, {"channels", "3"}, {"docs", kDocs},
                                                        {"rows_from", std::to_string(y)},
                                                        {"rows_to", std::to_string(y + lines + more)}}),
                           &w))
      return 2;
    const Packed s = Pack(w.image, 3, 1);
    w = pagegen::Page();  // the caller holds one copy of the window
    NIDATA ni = PageRecord(s, 150, 1, page);
    ni.InImage.Line = uint32_t(lines);
    void *des = nullptr;
    uint8_t *src = const_cast<uint8_t *>(s.data.data());
    if (DeskewCropCont(src, &des, &ni, nullptr, &status, &request) != 0) return 3;
    const long give = std::min(request, more);
    if (GetDeskewCropContImage(src, &des, &ni, give ? src + size_t(lines) * s.stride : nullptr,
                               &status, give) != 0)
      return 4;
    FreeMemory(des);
    y += lines + give;
  }
  const long grown = (PeakKiB() - start) * 1024;
  std::fprintf(stderr, "window %ld bytes, peak grew by %ld bytes over %d windows\n", windowBytes, grown, page - 1);
  // The caller's own window, three of the engine's and a fixed allowance.
  return grown < 4 * windowBytes + (16L << 20) ? 0 : 1;
}

TEST(ExportMemoryTest, LongStreamStaysWithinThreeWindows) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory hides the engine's";
  if (kEmulated) GTEST_SKIP() << "too slow under the emulator";
  constexpr const char *kChild = "QV_CDC_STREAM_CHILD";
  if (qvtest::InSelfChild(kChild)) {
    EXPECT_EQ(FeedStream(1000), 0);
    return;
  }
  // Two threads: each thread's allocator arena adds to the peak, so on many
  // cores the figure would measure the machine rather than the engine.
  const auto r = qvtest::RunSelfInChild("ExportMemoryTest.LongStreamStaysWithinThreeWindows",
                                        {std::string(kChild) + "=1", "OMP_NUM_THREADS=2"}, 300);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
