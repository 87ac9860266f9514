// Usage: bench_orientation [PAGES=100]
// Renders PAGES A4 text pages (Liberation, DejaVu and Nimbus fonts, 9-14 pt,
// 200 and 300 dpi, bilevel, gray and colour, one and two columns), turns each
// by 0, 90, 180 and 270 degrees clockwise (as `convert -rotate` does), and runs
// DetectAngle in process on one thread and tesseract --psm 0 on the same files
// (OMP_THREAD_LIMIT=1, one process for the whole list).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PnmImage.h"
#include "frame/PMMemory.h"
#include "frame/PMModuleEntries.h"
#include "frame/PMPixel.h"
#include "orientation/AOModule.h"
#include "tests/support/RunTool.h"

namespace {

struct Page {
  std::string path;
  long dpi;
  int turn;  // clockwise degrees
};

struct Tally {
  int correct = 0, wrong = 0, undecided = 0;
  std::vector<double> ms;
  void add(int answer, int want) {
    if (answer < 0) ++undecided;
    else if (answer == want) ++correct;
    else ++wrong;
  }
  void print(const char *name, int total) const {
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    std::printf("%-10s correct %d (%.1f%%) wrong %d (%.1f%%) undecided %d  median %.1f ms\n", name, correct,
                100.0 * correct / total, wrong, 100.0 * wrong / total, undecided, s.empty() ? 0 : s[s.size() / 2]);
  }
};

}  // namespace

int main(int argc, char **argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100;
  if (AOReservedEntry() != 0) return 1;  // links the detector from the static library
  char tmpl[] = "/tmp/ao-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const char *fonts[] = {"sans", "serif", "dejavu", "dejavuserif", "nimbus"};
  const char *kinds[] = {"bw", "gray", "rgb"};
  std::vector<std::string> argvPy = {"/usr/bin/python3", std::string(QV_SOURCE_DIR) + "/tests/orientation/make-text-pages.py",
                                     dir};
  std::vector<std::pair<std::string, long>> originals;
  for (int i = 0; i < count; ++i) {
    const long dpi = i % 2 ? 200 : 300;
    const char *kind = kinds[i % 3];
    const std::string name = "page" + std::to_string(i);
    argvPy.push_back(name + ":" + fonts[i % 5] + ":" + std::to_string(9 + i % 6) + ":" + std::to_string(dpi) + ":" +
                     kind + ":" + std::to_string(1 + (i / 7) % 2) + ":a4");
    originals.push_back({dir + "/" + name + (kind[0] == 'b' ? ".pbm" : kind[0] == 'g' ? ".pgm" : ".ppm"), dpi});
  }
  std::fprintf(stderr, "rendering %d pages...\n", count);
  if (qvtest::runTool(argvPy, 3600).status != 0) return 1;
  std::vector<Page> pages;
  std::ofstream list(dir + "/list.txt");
  for (const auto &o : originals) {
    qvpnm::Image img;
    if (!qvpnm::Read(o.first, &img)) return 1;
    const int bpp = img.bits == 1 ? 1 : 8 * img.channels;
    for (int turn = 0; turn < 360; turn += 90) {
      uint8_t *out = nullptr;
      long stride = 0, w = 0, h = 0;
      // A clockwise turn is the counter-clockwise one of 360 - turn.
      RotateImageByAngle(img.data.data(), &out, bpp, img.width, img.height, long(img.stride()), &stride, &w, &h,
                         ((360 - turn) % 360) * 128);
      qvpnm::Image t = qvpnm::Make(int(w), int(h), img.channels, img.bits);
      for (long y = 0; y < h; ++y) std::copy(out + y * stride, out + y * stride + t.stride(), t.row(int(y)));
      FreeMemory(out);
      const std::string path = o.first + "." + std::to_string(turn) + (img.bits == 1 ? ".pbm" : img.channels == 1 ? ".pgm" : ".ppm");
      qvpnm::Write(path, t);
      pages.push_back({path, o.second, turn});
      list << path << "\n";
    }
  }
  list.close();
  Tally ours, tess;
  for (const Page &p : pages) {
    qvpnm::Image img;
    qvpnm::Read(p.path, &img);
    long angle = -1;
    const auto t0 = std::chrono::steady_clock::now();
    DetectAngle(img.data.data(), &angle, img.bits == 1 ? 1 : 8 * img.channels, img.width, img.height,
                long(img.stride()), p.dpi, nullptr, nullptr, 0, 0, 0, 0, 0, 0);
    ours.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ours.add(angle < 0 ? -1 : int(angle / 128), p.turn);
  }
  setenv("OMP_THREAD_LIMIT", "1", 1);
  std::fprintf(stderr, "tesseract on %zu pages...\n", pages.size());
  const auto t0 = std::chrono::steady_clock::now();
  const qvtest::ToolResult r = qvtest::runTool({"tesseract", dir + "/list.txt", "stdout", "--psm", "0"}, 7200);
  const double tessMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::vector<int> answers(pages.size(), -1);
  std::istringstream in(r.out);
  std::string line;
  int pageNo = -1;
  while (std::getline(in, line)) {
    if (line.rfind("Page number: ", 0) == 0) pageNo = std::atoi(line.c_str() + 13);
    if (line.rfind("Rotate: ", 0) == 0 && pageNo >= 0 && size_t(pageNo) < pages.size())
      answers[pageNo] = (360 - std::atoi(line.c_str() + 8)) % 360;
  }
  for (size_t i = 0; i < pages.size(); ++i) tess.add(answers[i], pages[i].turn);
  tess.ms.assign(pages.size(), tessMs / double(pages.size()));
  std::printf("pages %zu (%d rendered x 4 turns)\n", pages.size(), count);
  ours.print("DetectAngle", int(pages.size()));
  tess.print("tesseract", int(pages.size()));
  std::vector<double> s = ours.ms;
  std::sort(s.begin(), s.end());
  std::printf("time ratio (tesseract mean / DetectAngle median): %.1f\n", tess.ms[0] / s[s.size() / 2]);
  qvtest::runTool({"rm", "-rf", dir});
  return 0;
}
