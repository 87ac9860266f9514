// The multi-crop benchmarks' common page: an A4 300 dpi colour page with three
// skewed documents, one MultiCropDeskew run on it, and the documents' boxes as
// ImageMagick crop geometries from the generator's truth. The cases lay the
// page on the beds and crop words that decide which glass checks follow the
// detection, so that each check's cost shows in some row.
#pragma once
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "PageGen.h"
#include "multicrop/MCDPipeline.h"

// One way of laying the bench page on the glass.
struct McBenchCase {
  const char *what;   // row name
  bool whiteLid;      // the documents on a white lid (else on a black bed)
  int reportedLid;    // the lid's level as the scanner reports it
  uint32_t autoCrop;  // crop word: 0x80 and 0x81 multi-crop, 0xa1 with the flatbed bit, 0x21 single crop
};

// The black bed with the multi-crop word runs no glass check: the first row
// is the benchmarks' original one. The others run, in turn, the white lid's
// check around the frames, the dark bed's growing of frames over the glass,
// and the single frame's guard on both beds.
inline const std::vector<McBenchCase> &McBenchCases() {
  static const std::vector<McBenchCase> cases = {
      {.what = "black bed, multi-crop", .whiteLid = false, .reportedLid = 0, .autoCrop = 0x80},
      {.what = "white lid, multi-crop", .whiteLid = true, .reportedLid = 243, .autoCrop = 0x81},
      {.what = "black bed, flatbed word", .whiteLid = false, .reportedLid = 0, .autoCrop = 0xa1},
      {.what = "black bed, single crop", .whiteLid = false, .reportedLid = 0, .autoCrop = 0x21},
      {.what = "white lid, single crop", .whiteLid = true, .reportedLid = 243, .autoCrop = 0x21},
  };
  return cases;
}

// The bench page on a black bed (text documents) or a white lid of 243
// (documents the lid shows dark: a card and two dark photos).
inline bool MakeMultiCropBenchPage(pagegen::Page *p, bool whiteLid = false) {
  pagegen::Args args;
  std::string err;
  std::vector<std::string> words{"dpi=300", "page_w=210", "page_h=297", "color=1"};
  if (whiteLid)
    words.insert(words.end(), {"bed=white", "bed_level=243", "doc0=60,60,85.6,54,4,card", "doc1=150,90,85,54,-6,darkphoto",
                               "doc2=100,200,150,100,3,darkphoto"});
  else
    words.insert(words.end(),
                 {"content=text", "doc0=60,60,85,54,4", "doc1=150,90,85,54,-6", "doc2=100,200,150,100,3"});
  args.Parse(words, &err);
  if (!pagegen::Generate("multicrop_page", args, p, &err)) {
    std::fprintf(stderr, "page generation failed: %s\n", err.c_str());
    return false;
  }
  return true;
}

// One run of the given option on the page laid as c; the documents found go
// to *docs, all results are released.
inline int RunMultiCropOnce(pagegen::Page &p, int option, int *docs, const McBenchCase &c = McBenchCases()[0]) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = ni.OutImage.OutMode = 4;
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.InImage.BackgroundColor = uint8_t(c.reportedLid);
  ni.OutImage.AutoCrop = uint8_t(c.autoCrop);
  uint8_t **images = nullptr;
  uint64_t *widths = nullptr, *heights = nullptr;
  float *angles = nullptr;
  int64_t *xs = nullptr, *ys = nullptr;
  int count = 0;
  MultiCropDeskewArgs mcd;
  mcd.xsize = uint64_t(p.image.width), mcd.ysize = uint64_t(p.image.height), mcd.pInImage = p.image.data.data();
  mcd.mode = 4, mcd.resolution_X = 300, mcd.resolution_Y = 300, mcd.up_reduce_mm = 2, mcd.down_reduce_mm = 2;
  mcd.left_reduce_mm = 2, mcd.right_reduce_mm = 2, mcd.option = option, mcd.back_R = 255, mcd.back_G = 255;
  mcd.back_B = 255, mcd.back_gray_out = 255, mcd.pOutImageMirror = &images, mcd.pOutWidthMirror = &widths;
  mcd.pOutHeightMirror = &heights, mcd.IsAutoCrop = c.autoCrop, mcd.background_in = uint8_t(c.reportedLid);
  mcd.pOutImage = &images, mcd.pOutWidth = &widths;
  mcd.pOutHeight = &heights, mcd.DocOutNumber = &count, mcd.pAngle = &angles, mcd.pNi = &ni, mcd.pInXpoint = &xs;
  mcd.pInYpoint = &ys;
  const int rc = MultiCropDeskew(&mcd);
  *docs = count;
  MCDFreeImageArray(&images, count);
  MCDFreeSizeArray(&widths);
  MCDFreeSizeArray(&heights);
  MCDFreeAngleArray(&angles);
  MCDFreePointArray(&xs);
  MCDFreePointArray(&ys);
  return rc;
}

// The pages of the cases (one on the black bed, one on the white lid), each
// drawn once.
struct McBenchPages {
  pagegen::Page black, white;
  bool Make() { return MakeMultiCropBenchPage(&black, false) && MakeMultiCropBenchPage(&white, true); }
  pagegen::Page &Of(const McBenchCase &c) { return c.whiteLid ? white : black; }
};

// A case's median times and what its last run gave.
struct McBenchRow {
  double ms;     // median wall time of one MultiCropDeskew, milliseconds
  double cpuMs;  // median CPU time of the process over it (one thread): steadier on a loaded machine
  int docs;      // documents handed out
  int rc;        // MultiCropDeskew's return (0 on success)
};

inline double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

inline double MedianOf(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Every case run `runs` times with the given option, the cases in turn within
// each round so that all of them meet the same load on a shared machine.
inline std::vector<McBenchRow> TimeMcBenchCases(McBenchPages &pages, int option, int runs) {
  const std::vector<McBenchCase> &cases = McBenchCases();
  std::vector<std::vector<double>> wall(cases.size()), cpu(cases.size());
  std::vector<McBenchRow> rows(cases.size(), McBenchRow{.ms = 0, .cpuMs = 0, .docs = 0, .rc = 0});
  for (int r = 0; r < runs; ++r)
    for (size_t k = 0; k < cases.size(); ++k) {
      const auto a = std::chrono::steady_clock::now();
      const double c = CpuMs();
      rows[k].rc = RunMultiCropOnce(pages.Of(cases[k]), option, &rows[k].docs, cases[k]);
      cpu[k].push_back(CpuMs() - c);
      wall[k].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
  for (size_t k = 0; k < cases.size(); ++k) rows[k].ms = MedianOf(wall[k]), rows[k].cpuMs = MedianOf(cpu[k]);
  return rows;
}

// Prints one line a case ("MultiCropDeskew option N, <case>: T ms, CPU C ms
// (D documents)"); false when a run failed.
inline bool PrintMcBenchRows(int option, const std::vector<McBenchRow> &rows) {
  bool ok = true;
  for (size_t k = 0; k < rows.size(); ++k) {
    std::printf("MultiCropDeskew option %d, %s: %.1f ms, CPU %.1f ms (%d documents)\n", option, McBenchCases()[k].what,
                rows[k].ms, rows[k].cpuMs, rows[k].docs);
    if (rows[k].rc != 0) std::fprintf(stderr, "MultiCropDeskew failed (%s): %d\n", McBenchCases()[k].what, rows[k].rc);
    ok = ok && rows[k].rc == 0;
  }
  return ok;
}

// The bench's arguments: a run count (5 by default) and "--no-reference" to
// leave out ImageMagick (for comparing builds, where only our figures count).
struct McBenchArgs {
  int runs = 5;
  bool reference = true;
  McBenchArgs(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], "--no-reference") == 0) reference = false;
      else runs = std::max(1, std::atoi(argv[i]));
  }
};

// The documents' upright bounding boxes ("WxH+X+Y") from the generator's truth.
inline std::vector<std::string> TruthCropGeometries(const pagegen::Page &p) {
  std::vector<std::string> crops;
  for (int i = 0; p.truth.count("doc" + std::to_string(i)); ++i) {
    std::vector<double> v;
    std::stringstream ss(p.truth.at("doc" + std::to_string(i)));
    for (std::string s; std::getline(ss, s, ',');) v.push_back(std::stod(s));
    const double c = std::fabs(std::cos(v[4])), s = std::fabs(std::sin(v[4]));
    const double bw = v[2] * c + v[3] * s, bh = v[2] * s + v[3] * c;
    char geo[64];
    std::snprintf(geo, sizeof geo, "%dx%d+%d+%d", int(bw), int(bh), int(v[0] - bw / 2), int(v[1] - bh / 2));
    crops.push_back(geo);
  }
  return crops;
}
