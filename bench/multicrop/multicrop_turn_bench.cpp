// Turned multi-crop outputs, one thread: option 13 on an A4 300 dpi colour page
// with three documents, laid on the glass in each of McBenchCases' ways, the
// first case beside ImageMagick's -crop and -rotate 90 of the same boxes
// (whole processes; goal ratio at most 0.1), and the quarter turn of the
// whole page against memcpy of the same bytes (fastest of at least 25 runs
// each, warmed buffers; goal speed at least 0.25).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../support/OneThread.h"
#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "PageGen.h"
#include "PnmImage.h"
#include "core/PMDebug.h"
#include "McBenchPage.h"
#include "multicrop/MCDPipeline.h"
#include "multicrop/MCDTurn.h"

namespace {

template <class F>
double Time(int runs, F f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    if (!f()) return -1;
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  return MedianOf(t);
}

}  // namespace

int main(int argc, char **argv) {
  const McBenchArgs args(argc, argv);
  const int runs = args.runs;
  if (!benchsupport::RunOnOneThread(argv)) return 1;  // one thread, before the runtime starts
  nDebugLevel = 0;
  McBenchPages pages;
  if (!pages.Make()) return 1;
  pagegen::Page &p = pages.black;
  const uint64_t w = uint64_t(p.image.width), h = uint64_t(p.image.height), bytes = w * h * 3;

  // The quarter turn beside memcpy of the same bytes: both buffers touched
  // first, the two timed in turn, and the fastest of many runs kept, so that
  // page faults and neighbours' bursts on this shared machine drop out.
  std::vector<uint8_t> dst(bytes, 1);
  const uint8_t *src = p.image.data.data();
  MCDTurn(src, w, h, 3, MCDTurnKind::Clockwise, dst.data());
  memcpy(dst.data(), src, bytes);
  const int turnRuns = std::max(runs, 25);
  double turn = 1e300, copy = 1e300;
  for (int i = 0; i < turnRuns; ++i) {
    const auto a = std::chrono::steady_clock::now();
    MCDTurn(src, w, h, 3, MCDTurnKind::Clockwise, dst.data());
    const auto b = std::chrono::steady_clock::now();
    memcpy(dst.data(), src, bytes);
    const auto c = std::chrono::steady_clock::now();
    turn = std::min(turn, std::chrono::duration<double, std::milli>(b - a).count());
    copy = std::min(copy, std::chrono::duration<double, std::milli>(c - b).count());
  }
  if (dst[bytes / 2] != src[bytes / 2]) return 1;  // the copy is used
  std::printf("page %llux%llu, 300 dpi colour\n", (unsigned long long)w, (unsigned long long)h);
  std::printf("quarter turn %.2f ms, memcpy %.2f ms: speed %.3f of memcpy (goal >= 0.25)\n", turn, copy,
              turn > 0 ? copy / turn : 0.0);

  const std::vector<McBenchRow> rows = TimeMcBenchCases(pages, 13, runs);
  if (!PrintMcBenchRows(13, rows)) return 1;
  if (!args.reference) return 0;
  const double ours = rows[0].ms;
  if (!qvtest::haveTool("convert")) {
    std::printf("ImageMagick reference not run (convert missing)\n");
    return 0;
  }
  qvtest::TempDir dir("qv_mcturn");
  qvpnm::Write(dir.file("page.ppm"), p.image);
  const std::vector<std::string> crops = TruthCropGeometries(p);
  const double theirs = Time(runs, [&] {
    for (size_t k = 0; k < crops.size(); ++k) {
      const auto r = qvtest::runTool({"convert", dir.file("page.ppm"), "-crop", crops[k], "+repage", "-rotate", "90",
                                      dir.file("doc" + std::to_string(k) + ".ppm")},
                                     600);
      if (r.status != 0) return false;
    }
    return true;
  });
  if (theirs <= 0) {
    std::printf("ImageMagick reference failed\n");
    return 0;
  }
  std::printf("ImageMagick (crop, rotate 90; processes): %.1f ms\n", theirs);
  std::printf("ratio ours/ImageMagick: %.3f (goal <= 0.1)\n", ours / theirs);
  return 0;
}
