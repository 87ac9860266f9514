// Usage: bench_orientation [PAGES=100] [CJK=60]
// Renders PAGES A4 text pages (Liberation, DejaVu and Nimbus fonts, 9-14 pt,
// 200 and 300 dpi, bilevel, gray and colour, one and two columns) and CJK
// pages (Chinese, Japanese, Korean pseudo-text in fonts the shape templates
// were not made from, 9-12 pt, 200 and 300 dpi), turns each
// by 0, 90, 180 and 270 degrees clockwise (as `convert -rotate` does), and runs
// DetectAngle in process on one thread and tesseract --psm 0 on the same files
// (OMP_THREAD_LIMIT=1, one process for the whole list).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/ScratchDir.h"
#include "PnmImage.h"
#include "core/PMMemory.h"
#include "core/PMPixel.h"
#include "core/Pixmend.h"
#include "orientation/AOModule.h"
#include "orientation/Orientation.h"
#include "support/RunTool.h"

namespace {

struct Page {
  std::string path;
  long dpi;
  int turn;  // clockwise degrees
  bool cjk;
};

// The score of one engine on one set of pages. The counts come from add, while ms is filled
// directly by main, with one time for each page.
struct Tally {
  int correct = 0, wrong = 0, undecided = 0;
  std::vector<double> ms;
  // Takes both angles in whole clockwise degrees and wants an exact match. A negative answer means
  // that the engine gave none, so it counts apart from the wrong ones.
  void add(int answer, int want) {
    if (answer < 0) ++undecided;
    else if (answer == want) ++correct;
    else ++wrong;
  }
  // Sorts a copy, so ms keeps its page order. With an even number of times the median is the upper
  // of the two middle ones. The percentages divide by total, which main keeps from being zero by
  // skipping an empty set.
  void print(const char *name, int total) const {
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    std::printf("%-10s correct %d (%.1f%%) wrong %d (%.1f%%) undecided %d  median %.1f ms\n", name, correct,
                100.0 * correct / total, wrong, 100.0 * wrong / total, undecided, s.empty() ? 0 : s[s.size() / 2]);
  }
};

}  // namespace

int main(int argc, char **argv) {
  // Text that is not a number gives 0 here, which leaves the Latin set empty and out of the
  // report.
  const int count = argc > 1 ? std::atoi(argv[1]) : 100;
  const int cjkCount = argc > 2 ? std::atoi(argv[2]) : 60;
  if (AOReservedEntry() != 0) return 1;  // links the detector from the static library
  // Up to some GB of pages: gone however the benchmark ends.
  const benchsupport::ScratchDir scratch("ao-bench-");
  if (scratch.path().empty()) return 1;
  const std::string dir = scratch.path();
  const char *fonts[] = {"sans", "serif", "dejavu", "dejavuserif", "nimbus"};
  const char *kinds[] = {"bw", "gray", "rgb"};
  std::vector<std::string> argvPy = {"/usr/bin/python3", std::string(QV_SOURCE_DIR) + "/tests/orientation/make_text_pages.py",
                                     dir};
  // An upright page as the script renders it. Each one becomes four entries in pages, one for each
  // turn.
  struct Original {
    std::string path;
    long dpi;
    bool cjk;
  };
  std::vector<Original> originals;
  // The properties follow from the index, so a run can be repeated with the same pages. Page 7 is
  // "page7:dejavu:10:200:gray:2:a4": font 7 % 5 = 2, 9 + 7 % 6 = 10 pt, odd so 200 dpi, kind 7 % 3
  // = 1, and 1 + (7 / 7) % 2 = 2 columns.
  for (int i = 0; i < count; ++i) {
    const long dpi = i % 2 ? 200 : 300;
    const char *kind = kinds[i % 3];
    const std::string name = "page" + std::to_string(i);
    argvPy.push_back(name + ":" + fonts[i % 5] + ":" + std::to_string(9 + i % 6) + ":" + std::to_string(dpi) + ":" +
                     kind + ":" + std::to_string(1 + (i / 7) % 2) + ":a4");
    // The suffix has to agree with the kind asked for above, because the file is opened by this
    // name later.
    originals.push_back({dir + "/" + name + (kind[0] == 'b' ? ".pbm" : kind[0] == 'g' ? ".pgm" : ".ppm"), dpi, false});
  }
  const char *scripts[] = {"zh", "ja", "ko"};
  // The divisors make the properties change at different paces, so that each script meets
  // different resolutions and kinds. Page 7 is Japanese (7 % 3 = 1), 9 + 3 % 4 = 12 pt, 300 dpi (7
  // / 3 = 2, even), gray (7 / 6 = 1) and in two columns.
  for (int i = 0; i < cjkCount; ++i) {
    const long dpi = (i / 3) % 2 ? 200 : 300;
    const char *kind = kinds[(i / 6) % 3];
    const std::string name = "cjk" + std::to_string(i);
    argvPy.push_back(name + ":" + scripts[i % 3] + ":" + std::to_string(9 + (i / 2) % 4) + ":" + std::to_string(dpi) +
                     ":" + kind + ":" + std::to_string(1 + (i / 5) % 2) + ":a4");
    originals.push_back({dir + "/" + name + (kind[0] == 'b' ? ".pbm" : kind[0] == 'g' ? ".pgm" : ".ppm"), dpi, true});
  }
  std::fprintf(stderr, "rendering %d + %d pages...\n", count, cjkCount);
  if (qvtest::runTool(argvPy, 3600).status != 0) return 1;
  std::vector<Page> pages;
  std::ofstream list(dir + "/list.txt");
  for (const auto &o : originals) {
    qvpnm::Image img;
    if (!qvpnm::Read(o.path, &img)) return 1;
    const int bpp = img.bits == 1 ? 1 : 8 * img.channels;
    for (int turn = 0; turn < 360; turn += 90) {
      // The rotation hands back its own buffer, stride and size; width and height change places at
      // 90 and 270 degrees. Its angle is in 1/128 degree, so a clockwise turn of 90 is passed as
      // 270 * 128 = 34560, and the remainder keeps turn 0 at 0 instead of a full circle.
      uint8_t *out = nullptr;
      long stride = 0, w = 0, h = 0;
      // A clockwise turn is the counter-clockwise one of 360 - turn.
      RotateImageByAngle(img.data.data(), &out, bpp, img.width, img.height, long(img.stride()), &stride, &w, &h,
                         ((360 - turn) % 360) * 128);
      qvpnm::Image t = qvpnm::Make(int(w), int(h), img.channels, img.bits);
      // Goes row by row because the two strides may differ; only the bytes that a row of t holds
      // are taken.
      for (long y = 0; y < h; ++y) std::copy(out + y * stride, out + y * stride + t.stride(), t.row(int(y)));
      FreeMemory(out);
      const std::string path = o.path + "." + std::to_string(turn) + (img.bits == 1 ? ".pbm" : img.channels == 1 ? ".pgm" : ".ppm");
      qvpnm::Write(path, t);
      // pages and the list file grow in step. The page numbers in tesseract's output are used as
      // indexes into pages, so an entry must never go into just one of them.
      pages.push_back({path, o.dpi, turn, o.cjk});
      list << path << "\n";
    }
  }
  // Writes out what is still buffered, since tesseract opens this file by name while the stream
  // object is still alive.
  list.close();
  Tally ours[2], tess[2];  // Latin, CJK
  // Reading the file stays outside the clock, so the time is that of detection alone. The
  // tesseract time further down includes its start and its file reading.
  for (const Page &p : pages) {
    qvpnm::Image img;
    qvpnm::Read(p.path, &img);
    // Stays negative if the call sets no angle, and the page then counts as undecided.
    long angle = -1;
    const auto t0 = std::chrono::steady_clock::now();
    const AODetectRequest req{img.data.data(),
                              img.bits == 1 ? 1 : 8 * img.channels,
                              img.width,
                              img.height,
                              long(img.stride()),
                              p.dpi,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0};
    DetectAngle(&req, &angle, nullptr, nullptr);
    ours[p.cjk].ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // The answer is in 1/128 degree as well: 34560 / 128 = 270, compared with the clockwise turn
    // of the page.
    ours[p.cjk].add(angle < 0 ? -1 : int(angle / 128), p.turn);
  }
  setenv("OMP_THREAD_LIMIT", "1", 1);
  std::fprintf(stderr, "tesseract on %zu pages...\n", pages.size());
  const auto t0 = std::chrono::steady_clock::now();
  const qvtest::ToolResult r = qvtest::runTool({"tesseract", dir + "/list.txt", "stdout", "--psm", "0"}, 7200);
  const double tessMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // A page for which the output has no rotation line keeps -1 and counts as undecided.
  std::vector<int> answers(pages.size(), -1);
  std::istringstream in(r.out);
  std::string line;
  int pageNo = -1;
  while (std::getline(in, line)) {
    // The offsets 13 and 8 are the lengths of the two prefixes. A rotation line belongs to the
    // last page number seen, and is dropped if there was none or if it lies outside pages.
    // Tesseract names the turn that sets the page upright, so "Rotate: 270" means a page turned by
    // 90, and 0 stays 0 through the remainder.
    if (line.rfind("Page number: ", 0) == 0) pageNo = std::atoi(line.c_str() + 13);
    if (line.rfind("Rotate: ", 0) == 0 && pageNo >= 0 && size_t(pageNo) < pages.size())
      answers[pageNo] = (360 - std::atoi(line.c_str() + 8)) % 360;
  }
  for (size_t i = 0; i < pages.size(); ++i) tess[pages[i].cjk].add(answers[i], pages[i].turn);
  // One process reads the whole list, so there is no time for a single page, only this mean with
  // the start-up spread over it.
  const double tessMean = tessMs / double(pages.size());
  std::vector<double> all;
  for (int set = 0; set < 2; ++set) {
    const int n = set ? 4 * cjkCount : 4 * count;
    if (n == 0) continue;
    // Fills in the mean for every page, so the column that print calls a median shows the mean for
    // tesseract.
    tess[set].ms.assign(size_t(n), tessMean);
    std::printf("%s pages %d (%d rendered x 4 turns)\n", set ? "CJK" : "Latin", n, n / 4);
    ours[set].print("DetectAngle", n);
    tess[set].print("tesseract", n);
    all.insert(all.end(), ours[set].ms.begin(), ours[set].ms.end());
  }
  // Pools the Latin and CJK times, so the larger set weighs more in this median. A ratio above 1
  // means that DetectAngle is the faster one.
  std::sort(all.begin(), all.end());
  if (!all.empty())
    std::printf("time ratio (tesseract mean / DetectAngle median): %.1f\n", tessMean / all[all.size() / 2]);
  return 0;
}
