// The backend's default tone steps on a generated A4 300 dpi colour page (the document
// curve of colour matching, then a gamma 1.8 table, in one joined pass as the frame runs
// them; also as two passes, byte by byte and as plain byte loops) and a 90 degree turn, beside
// ImageMagick on the same page in the same run: "convert page.ppm clut.ppm -clut" with
// the same combined table, and "convert page.ppm -rotate 90". ImageMagick is timed as a
// whole process, one thread; its plain read and write of the page is printed too, so
// its own share can be told apart. Prints median times and the ratios ours /
// ImageMagick (the goal is at most 1).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/ScratchDir.h"
#include "NorvexImageOps.h"
#include "NorvexTone.h"
#include "PageGen.h"
#include "support/MedianTime.h"
#include "support/RunTool.h"

namespace {

using qvtest::MedianMs;

// ImageMagick on the page, whole process; -1 when it cannot run.
double Magick(int runs, std::vector<std::string> args) {
  args.insert(args.begin(), {"convert", "-limit", "thread", "1"});
  bool ok = true;
  const double ms = MedianMs(runs, [&] { ok = ok && qvtest::runTool(args).status == 0; });
  return ok ? ms : -1;
}

void Report(const char *name, double ours, double magick) {
  std::printf("%-22s %8.1f ms   ImageMagick %8.1f ms   ratio %.2f\n", name, ours, magick,
              magick > 0 ? ours / magick : 0.0);
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  pagegen::Page p;
  std::string err;
  if (!pagegen::Generate("photo", pagegen::Args({{"width", "2480"}, {"height", "3508"}, {"kind", "mixed"},
                                                 {"channels", "3"}, {"blobs", "6"}}),
                         &p, &err)) {
    std::fprintf(stderr, "sane_frame_bench: %s\n", err.c_str());
    return 1;
  }
  const qvpnm::Image &page = p.image;
  const Image_Info info{DWORD(page.width), DWORD(page.height), DWORD(page.stride()), 24, 300};

  // The combined table: the document curve, then gamma 1.8.
  unsigned char gamma[256], table[256];
  BuildGammaTable(gamma, 0, 0, 180);
  for (int i = 0; i < 256; ++i) table[i] = gamma[g_DocumentCurve[i]];

  std::vector<unsigned char> work(page.data);
  const unsigned char *const gammas[3] = {gamma, gamma, gamma}, *const joined[3] = {table, table, table};
  // As the frame runs them by default: the curve joined with the channels' gamma tables.
  const double tone = MedianMs(runs, [&] {
    work = page.data;
    MapTriples(work.data(), work.size(), joined);
  });
  // Two passes (a frame whose curve cannot wait): colour matching, then the gamma tables.
  const double twoPasses = MedianMs(runs, [&] {
    work = page.data;
    DoColorMatch(nullptr, 1, work.data(), &info, nullptr, nullptr, nullptr);
    MapTriples(work.data(), work.size(), gammas);
  });
  // The joined pass byte by byte, as on a processor without the vector lookup.
  const double byteLoop = MedianMs(runs, [&] {
    work = page.data;
    MapTriplesScalar(work.data(), work.size(), joined);
  });
  // The two passes as plain byte loops.
  const double plainPasses = MedianMs(runs, [&] {
    work = page.data;
    for (unsigned char &b : work) b = g_DocumentCurve[b];
    for (size_t i = 0; i + 2 < work.size(); i += 3)
      for (int c = 0; c < 3; ++c) work[i + c] = gammas[c][work[i + c]];
  });
  const double copy = MedianMs(runs, [&] { work = page.data; });
  const double turn = MedianMs(runs, [&] {
    work = page.data;
    Image_Info i = info;
    RotateCW90Image(work.data(), &i);
  });

  // Removed however the benchmark ends.
  const benchsupport::ScratchDir scratch("qvsanebench");
  if (scratch.path().empty()) return 1;
  const char *dir = scratch.path().c_str();
  const std::string in = std::string(dir) + "/page.ppm", clut = std::string(dir) + "/clut.ppm",
                    out = std::string(dir) + "/out.ppm";
  qvpnm::Image lut = qvpnm::Make(256, 1, 3);
  for (int i = 0; i < 256; ++i) lut.data[3 * i] = lut.data[3 * i + 1] = lut.data[3 * i + 2] = table[i];
  double mClut = -1, mTurn = -1, mPlain = -1;
  if (qvpnm::Write(in, page) && qvpnm::Write(clut, lut)) {
    mPlain = Magick(runs, {in, out});
    mClut = Magick(runs, {in, clut, "-clut", out});
    mTurn = Magick(runs, {in, "-rotate", "90", out});
  }
  unlink(in.c_str());
  unlink(clut.c_str());
  unlink(out.c_str());
  rmdir(dir);
  std::printf("A4 300 dpi colour page, %d runs (our times include a %.1f ms page copy)\n", runs, copy);
  Report("curve + gamma 1.8", tone, mClut);
  std::printf("%-22s %8.1f ms   (x%.2f of the joined pass)\n", "  as two passes", twoPasses, twoPasses / tone);
  std::printf("%-22s %8.1f ms   (x%.2f)\n", "  as plain byte loops", plainPasses, plainPasses / tone);
  std::printf("%-22s %8.1f ms   (x%.2f)\n", "  joined, byte by byte", byteLoop, byteLoop / tone);
  Report("rotate 90", turn, mTurn);
  std::printf("%-22s %8s      ImageMagick %8.1f ms   (read and write only)\n", "", "", mPlain);
  return 0;
}
