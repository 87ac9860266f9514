// Decode and encode speed of the own JPEG codec on an A4 page at 300 dpi
// (2480 x 3508, 4:2:0 and 4:4:4), one thread, beside libjpeg-turbo's scalar
// path (JSIMD_FORCENONE=1 djpeg -dct fast / cjpeg -dct fast, whole process,
// same input). Prints megapixels per second and the ratio; the goal for the
// decoder is at least 0.8 of libjpeg-turbo's scalar speed.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "jpeg/JPGJpegLib.h"
#include "jpeg/testing/JpegSupport.h"

namespace {

const int kW = 2480, kH = 3508, kRuns = 5;

double seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// A scanned page: white paper, lines of dark glyph strokes, a colour photo.
std::vector<uint8_t> page() {
  std::vector<uint8_t> px((size_t)kW * kH * 3);
  uint32_t s = 1;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      s = s * 1103515245u + 12345u;
      int n = (int)((s >> 16) & 7) - 4;
      uint8_t *p = &px[((size_t)y * kW + x) * 3];
      int r = 246 + n, g = 244 + n, b = 238 + n;
      const bool photo = y > 2200 && y < 3200 && x > 300 && x < 2180;
      if (photo) {
        r = 40 + (x * 180) / kW + ((y / 40) % 2) * 20 + n * 2;
        g = 90 + ((y - 2200) * 120) / 1000 + n * 2;
        b = 200 - ((x + y) % 300) / 3 + n * 2;
      } else if (y > 300 && y < 2100 && x > 250 && x < 2230 && (y % 60) < 34) {
        const int cx = (x * 7 + (y / 60) * 13) % 37, cy = y % 60;
        if ((cx < 4 || (cy > 12 && cy < 16) || (cx > 20 && cx < 24)) && cx < 30) r = g = b = 25 + n;
      }
      p[0] = (uint8_t)std::clamp(r, 0, 255);
      p[1] = (uint8_t)std::clamp(g, 0, 255);
      p[2] = (uint8_t)std::clamp(b, 0, 255);
    }
  }
  return px;
}

double bestTool(const std::vector<std::string> &argv) {
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    auto t = std::chrono::steady_clock::now();
    auto r = jpgtest::runTool(argv);
    double s = seconds(t);
    if (r.status != 0) {
      std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.err.c_str());
      return 0;
    }
    best = std::min(best, s);
  }
  return best;
}

double bestDecode(const std::vector<uint8_t> &jpeg, std::vector<uint8_t> &out) {
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    auto t = std::chrono::steady_clock::now();
    int id = 0;
    long bpp, w, h;
    if (PMJPGWriteJFIF(&id, jpeg.data(), jpeg.size(), 0, &bpp, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr) != JPGMsg_Ok ||
        PMJPGJpegDecoder(&id, out.data(), 24, 1, (long)kW * 3) != JPGMsg_Ok) {
      std::fprintf(stderr, "own decoder failed\n");
      return 0;
    }
    best = std::min(best, seconds(t));
  }
  return best;
}

double bestEncode(const std::vector<uint8_t> &px, long sampling, size_t *bytes) {
  double best = 1e9;
  std::vector<uint8_t> out;
  for (int i = 0; i < kRuns; ++i) {
    auto t = std::chrono::steady_clock::now();
    int id = 0;
    unsigned long size = 0;
    if (PMJPGJpegEncoderImage(&id, px.data(), 0, sampling, 85, 24, 1, kW, kH, (long)kW * 3, 300, 300, &size) !=
        JPGMsg_Ok) {
      std::fprintf(stderr, "own encoder failed\n");
      return 0;
    }
    out.resize(size);
    PMJPGReadJFIF(&id, out.data(), size);
    best = std::min(best, seconds(t));
    *bytes = size;
  }
  return best;
}

}  // namespace

int main() {
  if (!jpgtest::haveTool("cjpeg") || !jpgtest::haveTool("djpeg")) {
    std::fprintf(stderr, "cjpeg/djpeg missing (libjpeg-turbo-progs)\n");
    return 1;
  }
  omp_set_num_threads(1);
  const double mp = (double)kW * kH / 1e6;
  auto px = page();
  jpgtest::TempDir dir;
  const std::string ppm = dir.file("page.ppm");
  jpgtest::writeFile(ppm, jpgtest::makePnm(kW, kH, 3, px));
  std::vector<uint8_t> out((size_t)kW * kH * 3);
  std::printf("A4 page %dx%d (%.2f MP), one thread, best of %d; libjpeg-turbo scalar = JSIMD_FORCENONE=1, whole "
              "process\n",
              kW, kH, mp, kRuns);
  std::printf("%-8s %-7s %12s %12s %8s\n", "layout", "task", "own MP/s", "turbo MP/s", "ratio");
  double worstDecodeRatio = 1e9;
  for (auto layout : {std::pair<const char *, long>{"4:2:0", 48}, {"4:4:4", 0}}) {
    const std::string jpgFile = dir.file(std::string("page") + (layout.second ? "420" : "444") + ".jpg");
    auto r = jpgtest::runTool({"cjpeg", "-dct", "fast", "-quality", "85", "-sample",
                               layout.second ? "2x2" : "1x1", "-outfile", jpgFile, ppm});
    if (r.status != 0) return 1;
    std::vector<uint8_t> jpeg;
    {
      FILE *f = std::fopen(jpgFile.c_str(), "rb");
      if (!f) return 1;
      uint8_t buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) jpeg.insert(jpeg.end(), buf, buf + n);
      std::fclose(f);
    }
    const double ownDec = bestDecode(jpeg, out);
    const double turboDec = bestTool({"djpeg", "-dct", "fast", "-outfile", "/dev/null", jpgFile});
    size_t ownBytes = 0;
    const double ownEnc = bestEncode(px, layout.second, &ownBytes);
    const double turboEnc = bestTool({"cjpeg", "-dct", "fast", "-quality", "85", "-sample",
                                      layout.second ? "2x2" : "1x1", "-outfile", "/dev/null", ppm});
    if (!ownDec || !turboDec || !ownEnc || !turboEnc) return 1;
    const double decRatio = turboDec / ownDec, encRatio = turboEnc / ownEnc;
    worstDecodeRatio = std::min(worstDecodeRatio, decRatio);
    std::printf("%-8s %-7s %12.1f %12.1f %7.2fx\n", layout.first, "decode", mp / ownDec, mp / turboDec, decRatio);
    std::printf("%-8s %-7s %12.1f %12.1f %7.2fx   (%zu bytes own, input %zu bytes)\n", layout.first, "encode",
                mp / ownEnc, mp / turboEnc, encRatio, ownBytes, jpeg.size());
  }
  std::printf("decoder goal: >= 0.80x libjpeg-turbo scalar; worst decode ratio %.2fx: %s\n", worstDecodeRatio,
              worstDecodeRatio >= 0.8 ? "met" : "NOT met");
  return 0;
}
